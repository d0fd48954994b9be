// libFuzzer target: the vector math entry points and the sine and cosine
// forms of the records, at a processor level chosen by the bytes.
//
// The bytes choose the level, the call (float-to-int32 conversion, or one
// of the three sine/cosine forms), the count (zero and negative included),
// the rounding mode and scale (INT_MIN and INT_MAX included), the caller's
// MXCSR word and the float bit patterns; the sine destination may be the
// source array itself. Arrays have exactly the count's size, so any access
// beyond them is a heap overflow. Results and MXCSR afterwards must equal
// the scalar models of the tests.
#include <xmmintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/status.h"
#include "engine/engine.h"
#include "engine/vecmath/sincos.h"
#include "tests/engine/level_testing.h"
// The models are plain sources of the test program; compiled in here too.
#include "tests/engine/vecmath_model.cpp"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t U16() { return U8() | uint32_t{U8()} << 8; }
  uint32_t U32() { return U16() | U16() << 16; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

[[noreturn]] void Fail(const char* what, int32_t index) {
  std::fprintf(stderr, "fuzz_vecmath: %s (element %d)\n", what, index);
  std::abort();
}

constexpr uint32_t kWords[] = {0x1F80, 0x7F80, 0x5FC0, 0x1F81, 0x9F80, 0x3F80, 0x1FBF};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const int level = in.U8() % 6;
  if (!kf::testing::MachineHasLevel(level)) return 0;
  static int forced = -1;
  if (forced != level) {
    if (!kf::testing::ForceCpuLevel(level)) return 0;
    forced = level;
  }
  const int call = in.U8() % 4;
  const uint8_t sizeByte = in.U8();
  int32_t n = static_cast<int32_t>(in.U16() % 1100);
  if (sizeByte == 0xFF) n = -static_cast<int32_t>(n);
  const int32_t mode = static_cast<int8_t>(in.U8()) % 4;
  const uint8_t scalePick = in.U8();
  int32_t scale = static_cast<int32_t>(in.U32());
  if (scalePick % 4 == 0) scale = INT32_MIN;
  if (scalePick % 4 == 1) scale = INT32_MAX;
  if (scalePick % 4 == 2) scale = static_cast<int8_t>(scale);
  const uint32_t word = kWords[in.U8() % (sizeof kWords / sizeof kWords[0])];
  const bool inPlace = in.U8() & 1;

  const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
  std::unique_ptr<float[]> src(count ? new float[count] : nullptr);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t b = in.U32();
    std::memcpy(&src[i], &b, 4);
  }
  const std::vector<float> original(src.get(), src.get() + count);
  const uint32_t callerWord = _mm_getcsr();

  if (call == 0) {
    std::unique_ptr<int32_t[]> got(count ? new int32_t[count] : nullptr);
    std::vector<int32_t> want(count);
    _mm_setcsr(word);
    const int32_t st = VectorConvert32fTo32s(src.get(), got.get(), n, mode, scale);
    const uint32_t after = _mm_getcsr();
    if (n <= 0) {
      _mm_setcsr(callerWord);
      if (st != (n < 0 || count == 0 ? kf::StatusSizeError : kf::StatusOk) &&
          st != kf::StatusNullPointer)
        Fail("status of an empty call", n);
      return 0;
    }
    _mm_setcsr(word);
    const int group = level >= 4 ? 4 : (level == 1 ? 1 : 0);
    if (mode == 0 || mode == 1)
      kf::model::ConvertScaled32s(group, original.data(), want.data(), n, mode, scale);
    else
      kf::model::ConvertHalfAway32s(group == 4 ? 4 : 0, original.data(), want.data(), n, scale);
    const uint32_t modelAfter = _mm_getcsr();
    _mm_setcsr(callerWord);
    if (st != kf::StatusOk) Fail("status", 0);
    for (int32_t i = 0; i < n; ++i)
      if (got[i] != want[i]) Fail("conversion differs from the model", i);
    if (after != modelAfter) Fail("MXCSR afterwards differs from the model", 0);
    return 0;
  }

  const kf::SinCosRecord& record = kf::SinCosCpuRecord[level];
  const kf::SinCosFunction fn = call == 1 ? VectorSinCos32f : (call == 2 ? record.mid : record.high);
  const kf::model::SinCosForm form =
      call == 1 ? kf::model::SinCosForm::Low
                : (call == 2 ? kf::model::SinCosForm::Mid : kf::model::SinCosForm::High);
  std::unique_ptr<float[]> own(count && !inPlace ? new float[count] : nullptr);
  std::unique_ptr<float[]> cosine(count ? new float[count] : nullptr);
  float* sine = inPlace ? src.get() : own.get();
  _mm_setcsr(word);
  const int32_t st = fn(src.get(), sine, cosine.get(), n);
  const uint32_t after = _mm_getcsr();
  _mm_setcsr(callerWord);
  if (n <= 0) {
    if (st != kf::StatusSizeError) Fail("status of an empty call", n);
    return 0;
  }
  int32_t status = 0;
  for (int32_t i = 0; i < n; ++i) {
    float s, c;
    if (kf::model::SinCos(form, level >= 4, original[i], &s, &c) != 0) status = 19;
    if (kf::model::Bits(s) != kf::model::Bits(sine[i])) Fail("sine differs from the model", i);
    if (kf::model::Bits(c) != kf::model::Bits(cosine[i])) Fail("cosine differs from the model", i);
  }
  if (st != status) Fail("status", 0);
  if ((word & 0xFFC0) != 0x1F80) {
    if (after != word) Fail("MXCSR not restored", 0);
  } else if ((after & ~0x20u) != (word & ~0x3Fu)) {
    Fail("MXCSR flags not cleared", 0);
  }
  return 0;
}
