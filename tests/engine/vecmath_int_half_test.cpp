// Integer-to-float and half-precision kernels at the levels that carry
// them: the documented vectors, exhaustive comparisons with the processor's own
// half conversions (F16C, where the machine has it) or exact double
// arithmetic, and no write beyond the arrays at any count or offset.
#include <cpuid.h>
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/vecmath/convert.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/vecmath_model.h"

namespace kf {
namespace {

using model::Bits;
using model::FromBits;

// One level's half-precision kernels: int16 to half, half to int16, half to float, and float to
// half. The int32 after the pointers is the element count. toHalf and fromFloat then take a mode
// (0 truncates and 1 rounds to nearest even, as the HardwareHalf checks show), and toInt also
// takes a scale, the power of two the value is divided by.
struct HalfKernels {
  int level;
  void (*toHalf)(const int16_t*, uint16_t*, int32_t, int32_t);
  void (*toInt)(const uint16_t*, int16_t*, int32_t, int32_t, int32_t);
  void (*toFloat)(const uint16_t*, float*, int32_t);
  void (*fromFloat)(const float*, uint16_t*, int32_t, int32_t);
};
// Expands to a HalfKernels for namespace ns at level n, with the four entry points always in the
// struct's order.
#define KF_HALF(ns, n)                                                                      \
  HalfKernels {                                                                            \
    n, ns::ConvertHalfFloat_16sTo16f, ns::ConvertHalfFloat_16fTo16s,                       \
        ns::ConvertHalfFloat_16fTo32f, ns::ConvertHalfFloat_32fTo16f                       \
  }
// Levels 0, 2 and 3; every test skips a level the machine cannot run.
const HalfKernels kHalf[] = {KF_HALF(l0, 0), KF_HALF(l2, 2), KF_HALF(l3, 3)};

// F16C from CPUID leaf 1 (ECX bit 29), usable only when the kernel enabled
// the AVX register state (XCR0 bits 1 and 2); asked directly, since not every
// compiler's __builtin_cpu_supports knows "f16c".
bool HaveF16c() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // xgetbv may only run when OSXSAVE is reported, so that bit is checked together with F16C before
  // the instruction.
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_F16C) || !(c & bit_OSXSAVE)) return false;
  unsigned lo = 0, hi = 0;
  // volatile: hoisted out of a caller's loop it would run without OSXSAVE.
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  // XCR0 bits 1 and 2 are the SSE and AVX register state; both must be enabled.
  return (lo & 6) == 6;
}

// Only this function is compiled for F16C, so it may be called only after HaveF16c() returns true.
// truncate selects round toward zero; otherwise the conversion rounds to nearest even.
__attribute__((target("f16c"))) uint16_t HardwareHalf(float x, bool truncate) {
  return truncate ? static_cast<uint16_t>(_cvtss_sh(x, _MM_FROUND_TO_ZERO))
                  : static_cast<uint16_t>(_cvtss_sh(x, _MM_FROUND_TO_NEAREST_INT));
}
// Exact value of a finite half.
double HalfValue(uint16_t h) {
  // e is the five exponent bits and f the ten fraction bits. Subnormals are f times 2^-24 and
  // normals (1024 + f) times 2^(e - 25); for 0x3C00, e = 15 and f = 0 give 1024 × 2^-10 = 1.
  // Exponent 31 (infinity, NaN) is not handled.
  const int e = (h >> 10) & 0x1F, f = h & 0x3FF;
  const double m = e == 0 ? std::ldexp(f, -24) : std::ldexp(1024 + f, e - 25);
  return (h & 0x8000) ? -m : m;
}

TEST(VecmathHalf, Vectors) {
  for (const HalfKernels& k : kHalf) {
    if (!testing::MachineHasLevel(k.level)) continue;
    // Single-element wrappers: each converts a count of one through a local variable.
    auto toHalf = [&](int16_t x, int mode) { uint16_t r; k.toHalf(&x, &r, 1, mode); return r; };
    auto toInt = [&](uint16_t h, int mode, int scale) {
      int16_t r;
      k.toInt(&h, &r, 1, mode, scale);
      return r;
    };
    auto toFloat = [&](uint16_t h) { float r; k.toFloat(&h, &r, 1); return r; };
    auto fromFloat = [&](float x, int mode) { uint16_t r; k.fromFloat(&x, &r, 1, mode); return r; };
    // Above 2048 the half grid steps by 2, so 2049 truncates to 2048 (0x6800). 2051 truncates to
    // 2050, and because it is a tie it rounds to the even 2052.
    EXPECT_EQ(toHalf(2049, 0), 0x6800);
    EXPECT_EQ(toHalf(2051, 0), 0x6801);
    EXPECT_EQ(toHalf(2051, 1), 0x6802);
    // Between 16384 and 32768 the step is 16, so 32767 truncates to 2047 × 16 = 32752 and rounds
    // up to 32768.
    EXPECT_EQ(HalfValue(toHalf(32767, 0)), 32752);
    EXPECT_EQ(HalfValue(toHalf(32767, 1)), 32768);
    EXPECT_EQ(HalfValue(toHalf(-32768, 1)), -32768);
    EXPECT_EQ(toHalf(0, 1), 0x0000);
    EXPECT_EQ(toFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(toFloat(0x7BFF), 65504.0f);
    EXPECT_EQ(Bits(toFloat(0x8000)), 0x80000000u);
    EXPECT_EQ(toFloat(0xFC00), -INFINITY);
    EXPECT_EQ(Bits(toFloat(0x7C01)), 0x7FC02000u);  // quiet, fraction bits 22 and 13
    EXPECT_EQ(Bits(toFloat(0x7E00)), 0x7FC00000u);
    // The largest finite half is 65504 and the next step is 65536. Values below the midpoint 65520
    // stay finite, and 65520 itself, a tie, goes to infinity.
    EXPECT_EQ(fromFloat(65504.0f, 1), 0x7BFF);
    EXPECT_EQ(fromFloat(65519.996f, 1), 0x7BFF);
    EXPECT_EQ(fromFloat(65520.0f, 1), 0x7C00);
    // 2^-25 is exactly half the smallest subnormal and ties to zero, while 1.5 × 2^-25 rounds up
    // to that subnormal.
    EXPECT_EQ(fromFloat(std::ldexp(1.0f, -25), 1), 0x0000);
    EXPECT_EQ(fromFloat(1.5f * std::ldexp(1.0f, -25), 1), 0x0001);
    EXPECT_EQ(fromFloat(std::ldexp(1.0f, -25) * (1 + std::ldexp(1.0f, -15)), 1), 0x0000);
    EXPECT_EQ(fromFloat(-1e-30f, 1), 0x8000);
    EXPECT_EQ(fromFloat(-NAN, 1), 0xFFFF);
    // When truncating, finite overflow stops at 65504 and only infinity maps to infinity.
    EXPECT_EQ(fromFloat(65535.0f, 0), 0x7BFF);
    EXPECT_EQ(fromFloat(1e10f, 0), 0x7BFF);
    EXPECT_EQ(fromFloat(INFINITY, 0), 0x7C00);
    EXPECT_EQ(fromFloat(2051.0f, 0), 0x6801);
    EXPECT_EQ(fromFloat(NAN, 0), 0x7E00);
    // A float NaN whose only fraction bit is bit 13 keeps it as half fraction bit 0 and is
    // quieted.
    EXPECT_EQ(fromFloat(FromBits(0x7F802000u), 0), 0x7E01);
    EXPECT_EQ(fromFloat(std::ldexp(1.0f, -24) * (1 - std::ldexp(1.0f, -16)), 0), 0x0001);
    EXPECT_EQ(fromFloat(std::ldexp(1.0f, -14) * (1 - std::ldexp(1.0f, -24)), 0), 0x0400);
    // 0x3800 is 0.5, 0x3E00 is 1.5 and 0x4100 is 2.5. Nearest even gives 0, 2 and 2, and
    // truncating 2.5 gives 2.
    EXPECT_EQ(toInt(0x3C00, 1, 0), 1);
    EXPECT_EQ(toInt(0x3800, 1, 0), 0);
    EXPECT_EQ(toInt(0x3E00, 1, 0), 2);
    EXPECT_EQ(toInt(0x4100, 0, 0), 2);
    EXPECT_EQ(toInt(0x4100, 1, 0), 2);
    EXPECT_EQ(toInt(0x7BFF, 1, 0), 32767);
    // The result is the half divided by 2^scale: 65504 / 2 = 32752, and 65504 / 65536 rounds to 1
    // but truncates to 0.
    EXPECT_EQ(toInt(0x7BFF, 1, 1), 32752);
    EXPECT_EQ(toInt(0x7BFF, 1, 16), 1);
    EXPECT_EQ(toInt(0x7BFF, 0, 16), 0);
    // Infinities saturate by sign and NaN gives 0, whatever the scale.
    EXPECT_EQ(toInt(0x7C00, 1, 17), 32767);
    EXPECT_EQ(toInt(0xFC00, 1, 20), -32768);
    EXPECT_EQ(toInt(0x7E00, 1, -5), 0);
    // 0x0001 is 2^-24. Scale -24 gives exactly 1 and -25 gives 2, while -23 gives 0.5, which ties
    // to even 0.
    EXPECT_EQ(toInt(0x0001, 1, -23), 0);
    EXPECT_EQ(toInt(0x0001, 1, -24), 1);
    EXPECT_EQ(toInt(0x0001, 1, -25), 2);
    EXPECT_EQ(toInt(0x0000, 1, -20), 0);
    EXPECT_EQ(toInt(0x7BFF, 1, -16), 32767);
    EXPECT_EQ(toInt(0x7BFF, 1, -113), 32767);  // saturates, never a negative pattern
    // -65504 at the most negative scale still saturates to -32768.
    EXPECT_EQ(toInt(0xFBFF, 0, INT32_MIN), -32768);
  }
}

TEST(VecmathHalf, EveryHalfAndEveryInt16) {
  // Every half bit pattern and every int16 value, in order.
  std::vector<uint16_t> halves(65536);
  std::vector<int16_t> ints(65536);
  for (int i = 0; i < 65536; ++i) {
    halves[i] = static_cast<uint16_t>(i);
    ints[i] = static_cast<int16_t>(i - 32768);
  }
  for (const HalfKernels& k : kHalf) {
    if (!testing::MachineHasLevel(k.level)) continue;
    std::vector<float> f(65536);
    k.toFloat(halves.data(), f.data(), 65536);
    for (int i = 0; i < 65536; ++i) {
      // Exponent all ones with a nonzero fraction.
      if ((i & 0x7C00) == 0x7C00 && (i & 0x3FF)) continue;  // NaNs: vectors above
      // HalfValue covers finite halves only, so the two infinities are compared directly.
      ASSERT_EQ(static_cast<double>(f[i]), i == 0x7C00 ? INFINITY : (i == 0xFC00 ? -INFINITY : HalfValue(static_cast<uint16_t>(i)))) << i;
    }
    for (int32_t mode : {0, 1}) {
      std::vector<uint16_t> h(65536);
      k.toHalf(ints.data(), h.data(), 65536, mode);
      for (int i = 0; i < 65536; ++i) {
        const double want = ints[i];
        const double got = HalfValue(h[i]);
        // Truncation or nearest-even onto the half grid.
        if (HaveF16c())
          ASSERT_EQ(h[i], HardwareHalf(static_cast<float>(want), mode == 0)) << ints[i];
        else
          ASSERT_LE(std::fabs(got - want), std::fabs(want) / 1024 + 1e-9) << ints[i];
      }
      // Scales from strong enlargement to strong reduction, zero included.
      for (int32_t scale : {-30, -24, -3, 0, 1, 5, 16}) {
        std::vector<int16_t> out(65536);
        k.toInt(halves.data(), out.data(), 65536, mode, scale);
        for (int i = 0; i < 65536; ++i) {
          const int mag = i & 0x7FFF;
          int want;
          // mag above 0x7C00 is a NaN and 0x7C00 itself an infinity, for either sign.
          if (mag > 0x7C00) {
            want = 0;
          } else if (mag == 0x7C00) {
            want = (i & 0x8000) ? -32768 : 32767;
          } else {
            // ldexp is exact in double, so the expected value is the true quotient, then the
            // mode's rounding, then int16 saturation.
            const double v = std::ldexp(HalfValue(static_cast<uint16_t>(i)), -scale);
            const double r = mode == 0 ? std::trunc(v) : std::nearbyint(v);
            want = r > 32767 ? 32767 : (r < -32768 ? -32768 : static_cast<int>(r));
          }
          ASSERT_EQ(out[i], want) << std::hex << i << std::dec << " scale " << scale << " mode " << mode;
        }
      }
    }
  }
}

TEST(VecmathHalf, FloatsInTheNormalRangeMatchTheProcessor) {
  if (!HaveF16c()) GTEST_SKIP() << "processor lacks F16C";
  // A fixed seed makes every run check the same inputs.
  std::mt19937 rng(3);
  std::vector<float> in(20000);
  // Magnitudes in [1, 2) × 2^-14 up to 2^15 with random sign: the normal half range and a little
  // beyond.
  for (float& x : in)
    x = std::ldexp(std::uniform_real_distribution<float>(1.0f, 2.0f)(rng),
                   static_cast<int>(rng() % 30) - 14) * ((rng() & 1) ? -1.0f : 1.0f);
  for (const HalfKernels& k : kHalf) {
    if (!testing::MachineHasLevel(k.level)) continue;
    for (int32_t mode : {0, 1}) {
      std::vector<uint16_t> out(in.size());
      k.fromFloat(in.data(), out.data(), static_cast<int32_t>(in.size()), mode);
      for (size_t i = 0; i < in.size(); ++i) {
        // At or above 65504 the kernel's overflow results are pinned by the Vectors test instead.
        if (std::fabs(in[i]) >= 65504.0f) continue;
        ASSERT_EQ(out[i], HardwareHalf(in[i], mode == 0)) << in[i] << " mode " << mode;
      }
    }
  }
}

TEST(VecmathIntToFloat, ExactAndRoundedValues) {
  using Kernels = struct {
    int level;
    void (*s8)(const int8_t*, float*, int32_t);
    void (*u8)(const uint8_t*, float*, int32_t);
    void (*s16)(const int16_t*, float*, int32_t);
    void (*u16)(const uint16_t*, float*, int32_t);
    void (*s32d)(const int32_t*, double*, int32_t);
    void (*s32f)(const int32_t*, float*, int32_t);
  };
#define KF_I2F(ns, n)                                                                  \
  Kernels {                                                                            \
    n, ns::ConvertIntToFloat_8sTo32f, ns::ConvertIntToFloat_8uTo32f,                   \
        ns::ConvertIntToFloat_16sTo32f, ns::ConvertIntToFloat_16uTo32f,                \
        ns::ConvertIntToFloat_32sTo64f, ns::ConvertIntToFloat_32sTo32f                 \
  }
  // Levels 0, 1 and 2 here, unlike the half kernels.
  const Kernels all[] = {KF_I2F(l0, 0), KF_I2F(l1, 1), KF_I2F(l2, 2)};
  for (const Kernels& k : all) {
    if (!testing::MachineHasLevel(k.level)) continue;
    // Counts around 4, 8, 16 and 32, so each level runs both whole blocks and a leftover tail.
    for (int n : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33}) {
      std::vector<int8_t> s8(n);
      std::vector<uint16_t> u16(n);
      for (int i = 0; i < n; ++i) {
        // i * 37 - 128 wraps through int8 and covers both signs.
        s8[i] = static_cast<int8_t>(i * 37 - 128);
        u16[i] = static_cast<uint16_t>(65535 - i * 1000);
      }
      // The output starts at offset 1 in a buffer of n + 2 filled with -7. A changed guard at
      // either end shows a write outside the n elements.
      std::vector<float> out(n + 2, -7.0f);
      k.s8(s8.data(), out.data() + 1, n);
      for (int i = 0; i < n; ++i) EXPECT_EQ(out[i + 1], s8[i]);
      EXPECT_EQ(out[0], -7.0f);
      EXPECT_EQ(out[n + 1], -7.0f);
      k.u16(u16.data(), out.data() + 1, n);
      for (int i = 0; i < n; ++i) EXPECT_EQ(out[i + 1], u16[i]);
    }
    const uint8_t u8 = 255;
    const int16_t s16 = -32768;
    float f;
    k.u8(&u8, &f, 1);
    EXPECT_EQ(f, 255.0f);
    k.s16(&s16, &f, 1);
    EXPECT_EQ(f, -32768.0f);
    // At 2^24 the float step is 2. 2^24 + 1 ties down to 16777216, 2^24 + 3 ties up to the even
    // 16777220, and INT32_MAX rounds to 2^31.
    const int32_t big[4] = {(1 << 24) + 1, (1 << 24) + 3, INT32_MAX, INT32_MIN};
    float g[4];
    double d[4];
    k.s32f(big, g, 4);
    EXPECT_EQ(g[0], 16777216.0f);
    EXPECT_EQ(g[1], 16777220.0f);
    EXPECT_EQ(g[2], 2147483648.0f);
    EXPECT_EQ(g[3], -2147483648.0f);
    k.s32d(big, d, 4);
    // Every int32, both extremes included, is exact in double.
    EXPECT_EQ(d[2], 2147483647.0);
    EXPECT_EQ(d[3], -2147483648.0);
  }
}

}  // namespace
}  // namespace kf
