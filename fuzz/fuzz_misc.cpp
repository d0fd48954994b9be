// libFuzzer target: alpha composition, border copy, the pixel-row routines,
// the fill kernels and the float-array entry points at a forced level.
//
// The bytes choose the level, the function, sizes, steps (negative ones for
// the composition), borders, in-place forms, operation codes and element
// sizes, counts and offsets. Every buffer is a heap block of exactly the
// bytes the call may touch, and the gaps between rows are poisoned, so any
// read or write outside the promise is a finding; results are compared with
// plain models (border copy, rows, fills, arrays) or between the in-place
// and separate forms (composition).
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "engine/misc/row_routines.h"
#include "engine/vecmath/vector_arrays.h"
#include "tests/engine/level_testing.h"

namespace {

// This is the same sequential reader as in the other targets: past the end of the input, every
// read yields zero.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t U16() { return U8() | uint32_t{U8()} << 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The message names the check that failed. Aborting makes libFuzzer record the input as a crash.
void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_misc: %s\n", what);
  std::abort();
}

// rows x rowBytes bytes, `step` apart (|step| >= rowBytes), in one block of
// exactly the bytes they span; the gaps between rows are poisoned.
class Rows {
 public:
  // The block spans (rows - 1) * step + rowBytes bytes. For 3 rows of 8 bytes with a gap of 4, the
  // step is 12 and the block is 32 bytes, with bytes 8 to 11 and 20 to 23 poisoned. Nothing
  // follows the last row, so writing one byte past it leaves the heap block. rows must be at least
  // 1.
  Rows(int64_t rows, int64_t rowBytes, int64_t gap, uint8_t fill)
      : rows_(rows), rowBytes_(rowBytes), step_(rowBytes + gap),
        size_(static_cast<size_t>((rows - 1) * step_ + rowBytes)),
        block_(static_cast<uint8_t*>(std::malloc(size_))) {
    for (size_t i = 0; i < size_; ++i) block_[i] = static_cast<uint8_t>(fill + i * 7);
    for (int64_t r = 0; r + 1 < rows; ++r)
      ASAN_POISON_MEMORY_REGION(block_ + r * step_ + rowBytes, static_cast<size_t>(gap));
  }
  // The whole block is unpoisoned before it is freed, so the poisoned gaps do not outlive this
  // object.
  ~Rows() {
    ASAN_UNPOISON_MEMORY_REGION(block_, size_);
    std::free(block_);
  }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  uint8_t* Row(int64_t r) const { return block_ + r * step_; }
  int32_t step() const { return static_cast<int32_t>(step_); }
  // The rows' bytes, gaps left out.
  std::vector<uint8_t> Content() const {
    std::vector<uint8_t> v;
    for (int64_t r = 0; r < rows_; ++r) v.insert(v.end(), Row(r), Row(r) + rowBytes_);
    return v;
  }

 private:
  int64_t rows_, rowBytes_, step_;
  size_t size_;
  uint8_t* block_;
};

void FuzzCompose(Bytes& in) {
  const int32_t w = 1 + in.U8() % 48, h = 1 + in.U8() % 6;
  const uint8_t a = in.U8(), b = in.U8();
  // Operations 12 and 13 must be refused, and every operation below 12 must succeed.
  const uint32_t op = in.U8() % 14;  // 12 and 13 are refused
  const int g1 = in.U8() % 9, g2 = in.U8() % 9;
  const bool flip1 = in.U8() & 1;
  const int inPlace = in.U8() % 3;  // 0 separate, 1 on source 1, 2 on source 2
  Rows s1(h, 4 * w, g1, in.U8()), s2(h, 4 * w, g2, in.U8()), d(h, 4 * w, g1, 0);
  // When flip1 is set, source 1 starts at its last row with a negative step, so its rows are read
  // bottom-up.
  const uint8_t* p1 = flip1 ? s1.Row(h - 1) : s1.Row(0);
  const int32_t st1 = flip1 ? -s1.step() : s1.step();
  const EngineStatus separate = AlphaCompose4x8(p1, st1, a, s2.Row(0), s2.step(), b, d.Row(0), d.step(), {w, h}, op);
  if ((separate == 0) != (op < 12)) Fail("composition status");
  // In-place runs are only checked after a successful separate call. When source 1 is read
  // bottom-up, a top-down destination over the same rows would not match the separate result, so
  // that case is skipped.
  if (separate != 0 || inPlace == 0 || (inPlace == 1 && flip1)) return;
  Rows& target = inPlace == 1 ? s1 : s2;
  const std::vector<uint8_t> want = d.Content();
  // The destination is one of the two sources, so each row is read and overwritten in the same
  // call. The result must still equal the separate one.
  AlphaCompose4x8(p1, st1, a, s2.Row(0), s2.step(), b, target.Row(0), target.step(), {w, h}, op);
  if (target.Content() != want) Fail("in-place composition differs");
}

void FuzzBorder(Bytes& in) {
  const int32_t sw = 1 + in.U8() % 24, sh = 1 + in.U8() % 6;
  const int32_t top = in.U8() % 5, left = in.U8() % 9;
  // Now and then a destination too small or a negative border: refused.
  const int32_t dw = left + sw + static_cast<int32_t>(in.U8() % 9) - 1;
  const int32_t dh = top + sh + static_cast<int32_t>(in.U8() % 5) - 1;
  const int gap = (in.U8() % 3) * 4;
  const bool inPlace = in.U8() & 1;
  const bool valid = dw >= left + sw && dh >= top + sh;
  // dw or dh can reach 0, for example when left is 0, sw is 1 and the extra is 0. Rows needs at
  // least one row, so such inputs are dropped.
  if (dw <= 0 || dh <= 0) return;
  std::vector<uint32_t> src(static_cast<size_t>(sw) * sh);
  // Multiplying by 65537 repeats the 16 input bits in both halves of the pixel.
  for (auto& v : src) v = in.U16() * 65537u;
  Rows dst(dh, 4 * int64_t{dw}, gap, 0x5A);
  const std::vector<uint8_t> before = dst.Content();
  EngineStatus st;
  // In the in-place form, the image already sits at (top, left) inside the destination and is
  // passed as the source with step 0. An invalid size would not fit it, so that case is dropped.
  if (inPlace) {
    if (!valid) return;
    for (int32_t r = 0; r < sh; ++r)
      std::memcpy(dst.Row(top + r) + 4 * left, &src[static_cast<size_t>(r) * sw], 4 * static_cast<size_t>(sw));
    uint8_t* img = dst.Row(top) + 4 * left;
    st = CopyReplicateBorder4(img, 0, {sw, sh}, img, dst.step(), {dw, dh}, top, left);
  } else {
    Rows s(sh, 4 * int64_t{sw}, gap, 0);
    for (int32_t r = 0; r < sh; ++r)
      std::memcpy(s.Row(r), &src[static_cast<size_t>(r) * sw], 4 * static_cast<size_t>(sw));
    st = CopyReplicateBorder4(s.Row(0), s.step(), {sw, sh}, dst.Row(0), dst.step(), {dw, dh}, top, left);
  }
  if (!valid) {
    // A refused call must return -6 and leave every destination byte as it was.
    if (st != -6 || dst.Content() != before) Fail("border refusal");
    return;
  }
  if (st != 0) Fail("border status");
  for (int32_t r = 0; r < dh; ++r)
    for (int32_t c = 0; c < dw; ++c) {
      // Each destination pixel must equal the nearest source pixel, with row and column clamped
      // into the source. For example, with top 2, row 0 maps to source row 0, and any row past top
      // + sh - 1 maps to source row sh - 1.
      const int32_t sr = std::min(std::max(r - top, 0), sh - 1), sc = std::min(std::max(c - left, 0), sw - 1);
      if (std::memcmp(dst.Row(r) + 4 * c, &src[static_cast<size_t>(sr) * sw + sc], 4) != 0) Fail("border pixel");
    }
}

using FillFn = void (*)(const void*, void*, uint32_t, uint32_t);
using CopyRowFn = void (*)(const void*, void*, uint32_t, uint32_t);
using ChannelFn = void (*)(const uint8_t*, uint8_t*, uint32_t);
using Keep16Fn = void (*)(const uint16_t*, uint16_t*, uint32_t);
using MaskedFn = void (*)(const void*, void*, uint32_t, const uint8_t*);
// This builds an array of the levels 0 to 3 of one routine, indexed by level.
#define KF_PER_LEVEL(F) {&kf::l0::F, &kf::l1::F, &kf::l2::F, &kf::l3::F}
const int kFillSizes[] = {1, 2, 3, 4, 6, 8, 12, 16};
// Row m of this table holds the fill routines for the element size kFillSizes[m]. kSets and
// kCopies pair with kMaskedSizes in the same way.
const FillFn kFills[8][4] = {KF_PER_LEVEL(FillRowPattern<1>), KF_PER_LEVEL(FillRowPattern<2>),
                             KF_PER_LEVEL(FillRowPattern<3>), KF_PER_LEVEL(FillRowPattern<4>),
                             KF_PER_LEVEL(FillRowPattern<6>), KF_PER_LEVEL(FillRowPattern<8>),
                             KF_PER_LEVEL(FillRowPattern<12>), KF_PER_LEVEL(FillRowPattern<16>)};
const int kMaskedSizes[] = {1, 2, 3, 4, 6, 12};
const MaskedFn kSets[6][4] = {KF_PER_LEVEL(SetMaskedRow<1>), KF_PER_LEVEL(SetMaskedRow<2>),
                              KF_PER_LEVEL(SetMaskedRow<3>), KF_PER_LEVEL(SetMaskedRow<4>),
                              KF_PER_LEVEL(SetMaskedRow<6>), KF_PER_LEVEL(SetMaskedRow<12>)};
const MaskedFn kCopies[6][4] = {KF_PER_LEVEL(CopyMaskedRow<1>), KF_PER_LEVEL(CopyMaskedRow<2>),
                                KF_PER_LEVEL(CopyMaskedRow<3>), KF_PER_LEVEL(CopyMaskedRow<4>),
                                KF_PER_LEVEL(CopyMaskedRow<6>), KF_PER_LEVEL(CopyMaskedRow<12>)};
#undef KF_PER_LEVEL

// An exact heap block of n bytes (at least one, so the pointer is real).
struct Block {
  // A zero-byte request still allocates one byte, so the pointer is a real heap block, and any
  // access through it is an overflow.
  explicit Block(size_t n, uint8_t seed) : size(n), p(static_cast<uint8_t*>(std::malloc(n ? n : 1))) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 13);
  }
  ~Block() { std::free(p); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  size_t size;
  uint8_t* p;
};

void FuzzRows(Bytes& in, int level) {
  // A level above 3 has no table entry, so a random level from 0 to 3 replaces it. The test is
  // skipped if the machine lacks that level.
  if (level > 3) level = in.U8() % 4;
  if (!kf::testing::MachineHasLevel(level)) return;
  const int kind = in.U8() % 4;
  // count runs from 0 to 699, so empty rows are covered too.
  const uint32_t count = in.U16() % 700;
  uint8_t element[16];
  for (auto& e : element) e = in.U8();
  if (kind == 0 || kind == 1) {  // pattern fill, row copy
    const int m = in.U8() % 8, e = kFillSizes[m];
    const uint32_t streaming = in.U8() & 1;
    Block d(count, 1), pattern(static_cast<size_t>(e), 0);
    std::memcpy(pattern.p, element, static_cast<size_t>(e));
    if (kind == 0) {
      kFills[m][level](pattern.p, d.p, count, streaming);
      // Byte i must equal element[i % e]. With e = 3 and count 7, that is element bytes 0, 1, 2,
      // 0, 1, 2, 0. The streaming flag only changes how the routine writes, not the expected
      // bytes.
      for (uint32_t i = 0; i < count; ++i)
        if (d.p[i] != element[i % e]) Fail("pattern fill");
    } else {
      Block s(count, 9);
      const CopyRowFn copy[] = {&kf::l0::CopyRow, &kf::l1::CopyRow, &kf::l2::CopyRow, &kf::l3::CopyRow};
      copy[level](s.p, d.p, count, streaming);
      if (count && std::memcmp(s.p, d.p, count) != 0) Fail("row copy");
    }
  } else if (kind == 2) {  // masked set and copy
    const int m = in.U8() % 6, e = kMaskedSizes[m];
    const bool copy = in.U8() & 1;
    Block d(static_cast<size_t>(count) * e, 3), mask(count, 0), src(static_cast<size_t>(count) * e, 5),
        value(static_cast<size_t>(e), 0);
    std::memcpy(value.p, element, static_cast<size_t>(e));
    const uint8_t density = in.U8();
    // An element is set when (i * 37 + density) % 256 is below density, so density 0 sets none and
    // larger values set more. Set elements use the mask values 1 to 3, not only 1, so any nonzero
    // byte must count as set.
    for (uint32_t i = 0; i < count; ++i) mask.p[i] = static_cast<uint8_t>((i * 37 + density) % 256 < density ? 1 + i % 3 : 0);
    std::vector<uint8_t> want(d.p, d.p + d.size);
    for (uint32_t i = 0; i < count; ++i)
      if (mask.p[i]) std::memcpy(&want[static_cast<size_t>(i) * e], copy ? src.p + static_cast<size_t>(i) * e : value.p, static_cast<size_t>(e));
    (copy ? kCopies : kSets)[m][level](copy ? src.p : value.p, d.p, count, mask.p);
    if (!want.empty() && std::memcmp(want.data(), d.p, want.size()) != 0) Fail("masked row");
  } else {  // channel and keep-alpha copies
    const int which = in.U8() % 4;
    Block a(4 * static_cast<size_t>(count), 7), b(4 * static_cast<size_t>(count), 11);
    std::vector<uint8_t> want(b.p, b.p + b.size);
    const ChannelFn to[] = {&kf::l0::CopyToChannel4, &kf::l1::CopyToChannel4, &kf::l2::CopyToChannel4, &kf::l3::CopyToChannel4};
    const ChannelFn from[] = {&kf::l0::CopyFromChannel4, &kf::l1::CopyFromChannel4, &kf::l2::CopyFromChannel4, &kf::l3::CopyFromChannel4};
    const ChannelFn keep[] = {&kf::l0::CopyRowKeepAlpha4x8, &kf::l1::CopyRowKeepAlpha4x8, &kf::l2::CopyRowKeepAlpha4x8, &kf::l3::CopyRowKeepAlpha4x8};
    if (which == 0 && count) {
      // The channel run ends at the last pixel's channel byte.
      for (uint32_t i = 0; i < count; ++i) want[4 * static_cast<size_t>(i) + 1] = a.p[i];
      to[level](a.p, b.p + 1, count);
    } else if (which == 1) {
      // Byte 2 of each 4-byte pixel of a must arrive packed at b[i].
      for (uint32_t i = 0; i < count; ++i) want[i] = a.p[4 * static_cast<size_t>(i) + 2];
      from[level](a.p + 2, b.p, count);
    } else if (which == 2) {
      for (uint32_t p = 0; p < count; ++p) std::memcpy(&want[4 * static_cast<size_t>(p)], a.p + 4 * static_cast<size_t>(p), 3);
      // The first three bytes of each pixel come from a, and the fourth keeps b's value. The
      // length passed is the byte count, 4 * count.
      keep[level](a.p, b.p, 4 * count);
    } else {
      // values is count rounded down to a multiple of 4, and each 16-bit pixel takes 8 bytes, of
      // which the first 6 are copied. For example, count 10 gives values 8, which is 2 pixels and
      // 16 bytes.
      const uint32_t values = count & ~3u;
      for (uint32_t p = 0; p < values / 4; ++p) std::memcpy(&want[8 * static_cast<size_t>(p)], a.p + 8 * static_cast<size_t>(p), 6);
      const Keep16Fn keep16[] = {&kf::l0::CopyRowKeepAlpha4x16, &kf::l1::CopyRowKeepAlpha4x16, &kf::l2::CopyRowKeepAlpha4x16, &kf::l3::CopyRowKeepAlpha4x16};
      Block a16(2 * static_cast<size_t>(values), 7), b16(2 * static_cast<size_t>(values), 11);
      std::vector<uint8_t> want16(b16.p, b16.p + b16.size);
      for (uint32_t p = 0; p < values / 4; ++p) std::memcpy(&want16[8 * static_cast<size_t>(p)], a16.p + 8 * static_cast<size_t>(p), 6);
      uint16_t* dst16 = reinterpret_cast<uint16_t*>(b16.p);
      keep16[level](reinterpret_cast<const uint16_t*>(a16.p), dst16, values);
      if (values && std::memcmp(want16.data(), b16.p, want16.size()) != 0) Fail("keep alpha 16");
      return;
    }
    if (!want.empty() && std::memcmp(want.data(), b.p, want.size()) != 0) Fail("channel copy");
  }
}

void FuzzArrays(Bytes& in) {
  // n runs from -2 to 2997, so zero and negative lengths test refusal.
  const int32_t n = static_cast<int32_t>(in.U16() % 3000) - 2;
  const int op = in.U8() % 5;
  // off shifts the array 0 to 3 bytes from the start of the block, so misaligned addresses are
  // covered.
  const int off = in.U8() % 4;  // byte offset: odd addresses included
  float value;
  const uint32_t bits = in.U16() * 65537u;
  std::memcpy(&value, &bits, 4);
  // When n <= 0, the block holds only the off bytes, or one byte when off is 0. Any write at all
  // would then overflow it or change it.
  const size_t bytes = n > 0 ? 4 * static_cast<size_t>(n) : 0;
  Block d(bytes + off, 17);
  float* p = reinterpret_cast<float*>(d.p + off);  // handed on, never dereferenced here
  std::vector<uint8_t> before(d.p, d.p + d.size);
  EngineStatus st = 0;
  switch (op) {
    case 0: st = VectorSet32f(value, p, n); break;
    case 1: st = VectorZero32f(p, n); break;
    case 2: st = VectorAddC32f(value, p, n); break;
    case 3: st = VectorMulC32f(value, p, n); break;
    default: {
      float* a = VectorAlloc32f(n);
      // The allocation must return null exactly when n <= 0.
      if ((a == nullptr) != (n <= 0)) Fail("alloc");
      if (a) VectorSet32f(value, a, n);
      VectorFree(a);
      return;
    }
  }
  if (n <= 0) {
    // A refused call must return -6 and change no byte of the block.
    if (st != -6 || !std::equal(before.begin(), before.end(), d.p)) Fail("array refusal");
    return;
  }
  if (st != 0) Fail("array status");
  for (int32_t i = 0; i < n; ++i) {
    float x, y;
    std::memcpy(&x, &before[off + 4 * static_cast<size_t>(i)], 4);
    std::memcpy(&y, d.p + off + 4 * static_cast<size_t>(i), 4);
    // The model expects value for a set, 0 for zero, and x for add and multiply by default. Adding
    // 0 or multiplying by 1 must leave x untouched bit for bit. Multiplying by 0 must give +0 even
    // when x is NaN or infinite.
    float want = op == 0 ? value : op == 1 ? 0.0f : x;
    if (op == 2 && value != 0.0f) want = x + value;
    if (op == 3 && value != 1.0f) want = value == 0.0f ? 0.0f : x * value;
    // A NaN expectation accepts any NaN result. Every other expectation is compared bit for bit,
    // so -0 and +0 count as different.
    if (want != want ? y == y : std::memcmp(&want, &y, 4) != 0) Fail("array element");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  // If the chosen level cannot be forced, the default level is restored. FuzzRows then receives
  // whatever level is actually current.
  const int level = in.U8() % kf::testing::kLevelCount;
  if (!kf::testing::ForceCpuLevel(level)) kf::testing::RestoreCpuLevel();
  // One byte picks which of the four areas this input exercises, and the rest of the bytes feed
  // that routine.
  switch (in.U8() % 4) {
    case 0: FuzzCompose(in); break;
    case 1: FuzzBorder(in); break;
    case 2: FuzzRows(in, kf::testing::CurrentCpuLevel()); break;
    default: FuzzArrays(in); break;
  }
  return 0;
}
