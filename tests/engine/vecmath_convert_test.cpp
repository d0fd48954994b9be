// Float-to-integer conversions: the entry point's vectors by level and
// mode, every member at every level against its group's scalar model (the
// results and MXCSR afterwards) over special and random inputs, counts and
// offsets, under several caller words; and the 64-bit shift.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/status.h"
#include "engine/vecmath/convert.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/vecmath_model.h"

namespace kf {
namespace {

using model::Bits;
using model::FromBits;

// Runs `call` under the caller word `word` and hands back MXCSR afterwards.
template <typename F>
uint32_t UnderWord(uint32_t word, F&& call) {
  // Saves the caller's word first, so whatever `word` the test sets never outlasts this helper.
  // MXCSR is read after `call` and before the restore, so the returned value is the state the call
  // left behind.
  const uint32_t original = _mm_getcsr();
  _mm_setcsr(word);
  call();
  const uint32_t after = _mm_getcsr();
  _mm_setcsr(original);
  return after;
}

// These are MXCSR words. 0x1F80 has every exception masked and rounds to nearest. 0x7F80 sets both
// rounding bits, which is toward zero. 0x5FC0 rounds up and adds DAZ (0x40). 0x1F81 is the default
// with the invalid flag already raised. 0x9F80 adds flush-to-zero (0x8000).
constexpr uint32_t kDefault = 0x1F80, kTowardZero = 0x7F80, kUpDaz = 0x5FC0, kInvalidSet = 0x1F81,
                   kFlushToZero = 0x9F80;
// Each model comparison below runs under every one of these five words, so the results and the
// MXCSR afterwards are checked across rounding modes, DAZ, FTZ and a pre-set flag.
constexpr uint32_t kCallerWords[] = {kDefault, kTowardZero, kUpDaz, kInvalidSet, kFlushToZero};

// Maps a level to the group whose scalar model it must match. Levels 4 and 5 give 4, level 1 gives
// 1, and levels 0, 2 and 3 give 0.
int GroupOf(int level) { return level >= 4 ? 4 : (level == 1 ? 1 : 0); }

// Fills `n` floats from a fixed seed, so a failure repeats. Each element draws one of four
// sources: a listed special, a random bit pattern (NaN payloads, denormals, huge values), a
// uniform value within ±70000, or a value in [-1, 1) scaled by 2^0 to 2^39.
std::vector<float> SpecialAndRandom(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  // The specials cover signed zeros, denormals, infinities, quiet NaNs of both signs, and a
  // signalling NaN. They include 2147483520 (the largest float below 2^31), 2^31 itself, and the
  // float just below -2^31. They also include ties such as 0.5 and 2.5, the float just below 0.5,
  // and the 8- and 16-bit bounds plus a half.
  const float specials[] = {0.0f, -0.0f, 1e-40f, -1e-40f, INFINITY, -INFINITY, NAN, -NAN,
                            FromBits(0x7F800001u), 2147483520.0f, 2147483648.0f, -2147483648.0f,
                            -2147483904.0f, 0.5f, -0.5f, 1.5f, 2.5f, -2.5f, 0.49999997f,
                            8388609.0f, 127.5f, -128.5f, 255.5f, 32767.5f, 65535.5f, -1.0f,
                            1e10f, -1e10f, 3e9f, 65534.5f};
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) {
    switch (rng() % 4) {
      case 0: v[i] = specials[rng() % (sizeof specials / sizeof specials[0])]; break;
      case 1: v[i] = FromBits(static_cast<uint32_t>(rng())); break;
      case 2: v[i] = std::uniform_real_distribution<float>(-70000.0f, 70000.0f)(rng); break;
      default:
        // Exponents up to 39 push many values past the int32 range, so saturation is hit often.
        v[i] = std::ldexp(std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng),
                          static_cast<int>(rng() % 40));
    }
  }
  return v;
}

// Counts run 1 through 33, then 100. The count 4097 is added only when not emulated.
std::vector<int> Counts() {
  std::vector<int> c;
  for (int n = 1; n <= 33; ++n) c.push_back(n);
  c.push_back(100);
  if (!testing::RunsEmulated()) c.push_back(4097);
  return c;
}

// ---- The entry point -----------------------------------------------------------------

TEST(VecmathConvert, EntryPointChecksFirst) {
  float x = 1.0f;
  int32_t y = 7;
  // ScopedCpuLevel forces the level for the loop body. It tests false when the machine lacks that
  // level, and the level is skipped.
  for (int level = 0; level < testing::kLevelCount; ++level) {
    testing::ScopedCpuLevel at(level);
    if (!at) continue;
    EXPECT_EQ(VectorConvert32fTo32s(nullptr, &y, 1, 0, 0), StatusNullPointer);
    // The null destination gives the null status even with count 0, so the pointer check must come
    // before the size check.
    EXPECT_EQ(VectorConvert32fTo32s(&x, nullptr, 0, 0, 0), StatusNullPointer);
    EXPECT_EQ(VectorConvert32fTo32s(&x, &y, 0, 0, 0), StatusSizeError);
    EXPECT_EQ(VectorConvert32fTo32s(&x, &y, -1, 1, 0), StatusSizeError);
    // `y` still holds 7, which shows that no failing call wrote to the destination.
    EXPECT_EQ(y, 7);
  }
}

// One input with its expected result at levels 0–3 and at levels 4–5. The two differ, for example,
// for NaN in modes 0 and 1.
struct EntryVector {
  float x;
  int32_t mode, scale;
  int32_t low, wide;  // levels 0-3, levels 4-5
};

TEST(VecmathConvert, EntryPointVectors) {
  const float twoTo127 = std::ldexp(1.0f, 127);
  // The rows show the modes: 0 truncates (2.9 gives 2), 1 rounds ties to even (2.5 gives 2), and
  // 2, like any other mode such as -1 or 7, rounds ties away from zero (2.5 gives 3). The scale
  // divides by 2^scale, so 20 with scale 3 is 2.5 and gives 2, 2, then 3. A negative scale
  // multiplies: 1.5 with scale -2 gives 6.
  const EntryVector vectors[] = {
      {2.9f, 0, 0, 2, 2}, {-2.9f, 0, 0, -2, -2}, {0.5f, 1, 0, 0, 0}, {1.5f, 1, 0, 2, 2},
      {2.5f, 1, 0, 2, 2}, {-2.5f, 1, 0, -2, -2}, {0.5f, 2, 0, 1, 1}, {2.5f, -1, 0, 3, 3},
      {-2.5f, 7, 0, -3, -3}, {0.49999997f, 2, 0, 0, 0}, {-0.5f, 2, 0, -1, -1},
      {8388609.0f, 2, 0, 8388609, 8388609},
      {2147483520.0f, 0, 0, 2147483520, 2147483520}, {2147483520.0f, 2, 0, 2147483520, 2147483520},
      {2147483648.0f, 0, 0, INT32_MAX, INT32_MAX}, {2147483648.0f, 1, 0, INT32_MAX, INT32_MAX},
      {2147483648.0f, 2, 0, INT32_MAX, INT32_MAX}, {-2147483648.0f, 1, 0, INT32_MIN, INT32_MIN},
      {-3e9f, 2, 0, INT32_MIN, INT32_MIN}, {INFINITY, 1, 0, INT32_MAX, INT32_MAX},
      {-INFINITY, 0, 0, INT32_MIN, INT32_MIN},
      {NAN, 0, 0, 0, INT32_MAX}, {NAN, 1, 0, 0, INT32_MAX}, {NAN, 2, 0, INT32_MAX, INT32_MAX},
      {-NAN, 1, 0, 0, INT32_MIN}, {-NAN, 2, 0, INT32_MIN, INT32_MIN},
      {20.0f, 0, 3, 2, 2}, {20.0f, 1, 3, 2, 2}, {20.0f, 2, 3, 3, 3}, {1.5f, 0, -2, 6, 6},
      {1.5f, 2, -2, 6, 6}, {5.0f, 2, 1, 3, 3}, {-5.0f, 2, 1, -3, -3},
      {twoTo127, 2, 127, 1, 0}, {1e30f, 1, 200, 0, 0}, {3.0f, 1, -200, INT32_MAX, INT32_MAX},
      {-3.0f, 2, -200, INT32_MIN, INT32_MIN}};
  for (int level = 0; level < testing::kLevelCount; ++level) {
    testing::ScopedCpuLevel at(level);
    if (!at) {
      std::printf("level %d: processor lacks it, skipped\n", level);
      continue;
    }
    for (const EntryVector& v : vectors) {
      // In a block of eight copies and alone, so both the vector and the
      // tail steps see it.
      std::vector<float> src(9, v.x);
      // Prefilling 12345 makes any element the call skipped stand out.
      std::vector<int32_t> dst(9, 12345);
      // A count of 9 is one block of eight plus a single leftover element.
      ASSERT_EQ(VectorConvert32fTo32s(src.data(), dst.data(), 9, v.mode, v.scale), StatusOk);
      int32_t expected = level >= 4 ? v.wide : v.low;
      if (level == 1 && v.scale == 127) expected = v.mode == 2 ? 1 : 0;  // factor 0 at level 1
      for (int i = 0; i < 9; ++i)
        EXPECT_EQ(dst[i], expected) << "x " << v.x << " mode " << v.mode << " scale " << v.scale
                                    << " level " << level << " at " << i;
    }
  }
}

TEST(VecmathConvert, EntryPointMatchesGroupModelAndMxcsr) {
  // The extreme scales INT32_MIN and INT32_MAX check how the factor saturates. 127 and ±200 sit
  // near and beyond the float exponent range.
  const int32_t scales[] = {0, 3, -2, 127, 200, -200, INT32_MIN, INT32_MAX};
  for (int level = 0; level < testing::kLevelCount; ++level) {
    testing::ScopedCpuLevel at(level);
    if (!at) continue;
    const int group = GroupOf(level);
    int cases = 0;
    for (int n : Counts()) {
      // Three extra inputs let `offset` reach 3 without reading past the end. The seed mixes `n`
      // and `level`, so each level sees different data.
      const std::vector<float> in = SpecialAndRandom(n + 3, static_cast<uint32_t>(n + 100 * level));
      for (int32_t mode : {0, 1, 2}) {
        for (int32_t scale : scales) {
          for (uint32_t word : kCallerWords) {
            // Under emulation only every seventh combination runs, and the counter spans all
            // loops.
            if (testing::RunsEmulated() && (++cases % 7) != 0) continue;
            // The source start shifts by 0 to 3 floats with `n` and `mode`, so unaligned starts
            // are covered too.
            const int offset = (n + mode) % 4;
            // Both buffers keep four guard elements before and after the written range, all
            // 0x5A5A5A5A. Comparing the whole vectors therefore also catches writes outside [4,
            // n+4).
            std::vector<int32_t> got(n + 8, 0x5A5A5A5A), want(n + 8, 0x5A5A5A5A);
            const uint32_t after = UnderWord(word, [&] {
              VectorConvert32fTo32s(in.data() + offset, got.data() + 4, n, mode, scale);
            });
            const uint32_t modelAfter = UnderWord(word, [&] {
              // Modes 0 and 1 use the scaled model with the level's group. Mode 2 uses the
              // half-away model, which distinguishes only group 4 from the rest, so level 1 shares
              // group 0 there.
              if (mode == 0 || mode == 1)
                model::ConvertScaled32s(group, in.data() + offset, want.data() + 4, n, mode, scale);
              else
                model::ConvertHalfAway32s(group == 4 ? 4 : 0, in.data() + offset, want.data() + 4,
                                          n, scale);
            });
            const std::string what = "level " + std::to_string(level) + " n " +
                                     std::to_string(n) + " mode " + std::to_string(mode) +
                                     " scale " + std::to_string(scale) + " word " +
                                     std::to_string(word);
            // Results are checked before MXCSR, so a wrong value is reported first.
            ASSERT_EQ(got, want) << what;
            ASSERT_EQ(after, modelAfter) << what;
          }
        }
      }
    }
  }
}

// The caller's word across a call with NaNs and out-of-range values.
TEST(VecmathConvert, CallerWordComesBack) {
  // Every element except 1.5 raises invalid on conversion: the NaNs, 3e9 and infinity.
  const float in[5] = {NAN, 3e9f, -NAN, 1.5f, INFINITY};
  int32_t out[5];
  for (int level = 0; level < testing::kLevelCount; ++level) {
    testing::ScopedCpuLevel at(level);
    if (!at) continue;
    for (int32_t mode : {0, 1, 2}) {
      const uint32_t after =
          UnderWord(kUpDaz, [&] { VectorConvert32fTo32s(in, out, 5, mode, 0); });
      // Levels 4 and up must return the word unchanged. Lower levels only promise the rounding
      // mode back, DAZ cleared and no new invalid flag.
      if (level >= 4) {
        EXPECT_EQ(after, kUpDaz) << level << " mode " << mode;  // exactly as before
      } else {
        EXPECT_EQ(after & 0x6000u, 0x4000u) << level;  // toward +infinity again
        EXPECT_EQ(after & 0x40u, 0u) << level;         // DAZ cleared on reload
        EXPECT_EQ(after & 1u, 0u) << level;            // no invalid flag leaks
      }
      // An invalid flag the caller already had must survive the call, whatever the level.
      const uint32_t withFlag =
          UnderWord(kInvalidSet, [&] { VectorConvert32fTo32s(in, out, 5, mode, 0); });
      EXPECT_EQ(withFlag & 1u, 1u) << "the caller's flag stays, level " << level;
    }
  }
}

// ---- The kernels of levels 0 to 3 ------------------------------------------------------

template <typename D>
using ScaledFn = void (*)(const float*, D*, int32_t, int32_t, int32_t);
// The half-away kernels take no mode argument, so mode 2 dispatches to them alone.
template <typename D>
using HalfAwayFn = void (*)(const float*, D*, int32_t, int32_t);

// Tells the narrow model the destination width (8 or 16) and signedness, which set its saturation
// bounds.
struct Narrow {
  int bits;
  bool isSigned;
};

// Checks one level's scaled and half-away kernels for one destination type against the narrow
// models. It checks the values, the guard bytes and MXCSR.
template <typename D>
void CheckNarrow(int level, Narrow kind, ScaledFn<D> scaled, HalfAwayFn<D> halfAway) {
  const int group = GroupOf(level);
  int cases = 0;
  for (int n : Counts()) {
    const std::vector<float> in = SpecialAndRandom(n + 3, static_cast<uint32_t>(n * 3 + level));
    for (int32_t mode : {0, 1, 2}) {
      for (int32_t scale : {0, 1, 3, -2, 127, -200, INT32_MIN}) {
        for (uint32_t word : kCallerWords) {
          // Only every third combination runs, or every 29th under emulation.
          if ((++cases % (testing::RunsEmulated() ? 29 : 3)) != 0) continue;
          // The source offset cycles 0 to 2 with `n`.
          const int off = n % 3;
          // Four 0x5A guards sit on each side of the written range. The model writes int32, so
          // `want` needs no guards.
          std::vector<D> got(n + 8, static_cast<D>(0x5A));
          std::vector<int32_t> want(n);
          const uint32_t after = UnderWord(word, [&] {
            if (mode == 2)
              halfAway(in.data() + off, got.data() + 4, n, scale);
            else
              scaled(in.data() + off, got.data() + 4, n, mode, scale);
          });
          const uint32_t modelAfter = UnderWord(word, [&] {
            if (mode == 2)
              model::ConvertHalfAwayNarrow(kind.bits, kind.isSigned, in.data() + off, want.data(),
                                           n, scale);
            else
              model::ConvertScaledNarrow(group, kind.bits, kind.isSigned, in.data() + off,
                                         want.data(), n, mode, scale);
          });
          const std::string what = "level " + std::to_string(level) + " bits " +
                                   std::to_string(kind.bits) + (kind.isSigned ? "s" : "u") +
                                   " n " + std::to_string(n) + " mode " + std::to_string(mode) +
                                   " scale " + std::to_string(scale) + " word " +
                                   std::to_string(word);
          // The kernel must not touch the four elements on either side of its range.
          for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(got[i], static_cast<D>(0x5A)) << what;
            ASSERT_EQ(got[n + 4 + i], static_cast<D>(0x5A)) << what;
          }
          for (int i = 0; i < n; ++i)
            ASSERT_EQ(static_cast<int32_t>(got[4 + i]), want[i]) << what << " at " << i
                                                                 << " x " << in[off + i];
          ASSERT_EQ(after, modelAfter) << what;
        }
      }
    }
  }
}

// Expands to a brace list in LevelKernels' field order. A reordered field or entry would silently
// pair the wrong kernel with a check.
#define KF_LEVEL_KERNELS(ns)                                                                 \
  {ns::ConvertFloatToIntScaled_32fTo8s, ns::ConvertFloatToIntScaled_32fTo8u,                \
   ns::ConvertFloatToIntScaled_32fTo16s, ns::ConvertFloatToIntScaled_32fTo16u,              \
   ns::ConvertFloatToIntHalfAway_32fTo8s, ns::ConvertFloatToIntHalfAway_32fTo8u,            \
   ns::ConvertFloatToIntHalfAway_32fTo16s, ns::ConvertFloatToIntHalfAway_32fTo16u,          \
   ns::ConvertFloatToIntScaled_32fTo32s, ns::ConvertFloatToIntHalfAway_32fTo32s,            \
   ns::ConvertFloatToIntHalfAway_64fTo32s, ns::ShiftInt64To32Scaled}

struct LevelKernels {
  ScaledFn<int8_t> s8s;
  ScaledFn<uint8_t> s8u;
  ScaledFn<int16_t> s16s;
  ScaledFn<uint16_t> s16u;
  HalfAwayFn<int8_t> h8s;
  HalfAwayFn<uint8_t> h8u;
  HalfAwayFn<int16_t> h16s;
  HalfAwayFn<uint16_t> h16u;
  ScaledFn<int32_t> s32s;
  HalfAwayFn<int32_t> h32s;
  void (*h64f)(const double*, int32_t*, int32_t, int32_t);
  void (*shift)(const int64_t*, int32_t*, int32_t, int32_t);
};
// Entry `i` holds level `i`'s kernels, and the loops below index this table by level.
const LevelKernels kKernels[4] = {KF_LEVEL_KERNELS(l0), KF_LEVEL_KERNELS(l1),
                                  KF_LEVEL_KERNELS(l2), KF_LEVEL_KERNELS(l3)};
// Only levels 0 to 2 have a scaled double member, so level 3 skips modes 0 and 1 below.
void (*const kScaled64f[3])(const double*, int32_t*, int32_t, int32_t, int32_t) = {
    l0::ConvertFloatToIntScaled_64fTo32s, l1::ConvertFloatToIntScaled_64fTo32s,
    l2::ConvertFloatToIntScaled_64fTo32s};

TEST(VecmathConvert, NarrowMembersMatchGroupModels) {
  for (int level = 0; level < 4; ++level) {
    // The kernels are called directly here rather than through the entry point, so only the
    // machine's support is checked.
    if (!testing::MachineHasLevel(level)) continue;
    const LevelKernels& k = kKernels[level];
    CheckNarrow<int8_t>(level, {8, true}, k.s8s, k.h8s);
    CheckNarrow<uint8_t>(level, {8, false}, k.s8u, k.h8u);
    CheckNarrow<int16_t>(level, {16, true}, k.s16s, k.h16s);
    CheckNarrow<uint16_t>(level, {16, false}, k.s16u, k.h16u);
  }
}

TEST(VecmathConvert, DoubleSourceMembersMatchGroupModels) {
  std::mt19937 rng(9);
  // The inputs include ties and near-misses around both int32 bounds, values that saturate, and
  // the largest double below 0.5. The list is then padded to 200 values with uniform draws within
  // ±5e9.
  std::vector<double> in = {0.0, -0.0, NAN, -NAN, INFINITY, -INFINITY, 2147483646.5,
                            2147483647.4, 2147483647.6, -2147483648.4, -2147483648.9,
                            -2147483649.0, -1e300, 1e300, 0.5, 2.5, -2.5, 0.49999999999999994};
  while (in.size() < 200) in.push_back(std::uniform_real_distribution<double>(-5e9, 5e9)(rng));
  for (int level = 0; level < 4; ++level) {
    if (!testing::MachineHasLevel(level)) continue;
    for (int32_t mode : {0, 1, 2}) {
      for (int32_t scale : {0, 1, -2, 2000, -2000}) {
        for (uint32_t word : kCallerWords) {
          if (mode != 2 && level == 3) continue;  // no scaled 64f member at level 3
          const int n = static_cast<int>(in.size());
          std::vector<int32_t> got(n), want(n);
          const uint32_t after = UnderWord(word, [&] {
            if (mode == 2)
              kKernels[level].h64f(in.data(), got.data(), n, scale);
            else
              kScaled64f[level](in.data(), got.data(), n, mode, scale);
          });
          const uint32_t modelAfter = UnderWord(word, [&] {
            if (mode == 2)
              model::ConvertHalfAway64f(in.data(), want.data(), n, scale);
            else
              model::ConvertScaled64f(GroupOf(level), in.data(), want.data(), n, mode, scale);
          });
          ASSERT_EQ(got, want) << "level " << level << " mode " << mode << " scale " << scale;
          ASSERT_EQ(after, modelAfter) << "level " << level << " mode " << mode;
        }
      }
    }
  }
}

TEST(VecmathConvert, KernelVectors) {
  for (int level = 0; level < 4; ++level) {
    if (!testing::MachineHasLevel(level)) continue;
    const LevelKernels& k = kKernels[level];
    // Each helper converts one element at scale 0 and widens the result to int32.
    auto h8s = [&](float x) { int8_t r; k.h8s(&x, &r, 1, 0); return int32_t{r}; };
    auto h8u = [&](float x) { uint8_t r; k.h8u(&x, &r, 1, 0); return int32_t{r}; };
    auto h16u = [&](float x) { uint16_t r; k.h16u(&x, &r, 1, 0); return int32_t{r}; };
    auto s8s = [&](float x, int mode) { int8_t r; k.s8s(&x, &r, 1, mode, 0); return int32_t{r}; };
    auto s8u = [&](float x, int mode) { uint8_t r; k.s8u(&x, &r, 1, mode, 0); return int32_t{r}; };
    auto s16u = [&](float x, int mode) {
      uint16_t r;
      k.s16u(&x, &r, 1, mode, 0);
      return int32_t{r};
    };
    // 126.5 rounds away from zero to 127, and -128.5 to -128. Both stay inside int8.
    EXPECT_EQ(h8s(126.5f), 127);
    EXPECT_EQ(h8s(-128.5f), -128);
    EXPECT_EQ(h8s(NAN), 127);
    EXPECT_EQ(h8s(0.49999997f), 1);  // the addition rounds in the caller's mode
    EXPECT_EQ(h8u(-0.6f), 0);
    EXPECT_EQ(h8u(254.5f), 255);
    EXPECT_EQ(h8u(NAN), 255);
    EXPECT_EQ(h16u(65534.5f), 65535);
    EXPECT_EQ(h16u(NAN), 0);
    EXPECT_EQ(h16u(INFINITY), 65535);
    EXPECT_EQ(s8s(127.5f, 1), 127);
    EXPECT_EQ(s8s(-1e10f, 1), -128);
    EXPECT_EQ(s8s(1e10f, 0), 127);
    EXPECT_EQ(s8u(NAN, 1), 0);  // NaN -> 0 wins over the bound repair
    EXPECT_EQ(s8u(3e9f, 1), 255);
    EXPECT_EQ(s16u(65535.5f, 1), 65535);
    EXPECT_EQ(s16u(-1.0f, 1), 0);
    EXPECT_EQ(s16u(3e9f, 0), 65535);
    double d = 2147483646.5;
    int32_t r;
    // 2147483646.5 rounds away from zero to 2147483647, which is INT32_MAX.
    k.h64f(&d, &r, 1, 0);
    EXPECT_EQ(r, INT32_MAX);
    d = -NAN;
    k.h64f(&d, &r, 1, 0);
    EXPECT_EQ(r, INT32_MAX);
  }
}

TEST(VecmathConvert, ScaleFactorStopsWithoutChangingTheResult) {
  for (int level = 0; level < 4; ++level) {
    if (!testing::MachineHasLevel(level)) continue;
    // ScaleFactorFloat returns 2^-scale in the low lane. For example, 3 gives 0.125 and -2 gives
    // 4.
    __m128 (*const factor[4])(int32_t) = {l0::ScaleFactorFloat, l1::ScaleFactorFloat,
                                          l2::ScaleFactorFloat, l3::ScaleFactorFloat};
    // Builds the factor under `word` and reads the low lane.
    auto f = [&](int32_t scale, uint32_t word) {
      float v = 0;
      UnderWord(word, [&] { v = _mm_cvtss_f32(factor[level](scale)); });
      return v;
    };
    EXPECT_EQ(f(3, kDefault), 0.125f);
    EXPECT_EQ(f(-2, kDefault), 4.0f);
    // 2^-149 is the smallest denormal. FTZ turns it into 0, as the next line shows.
    EXPECT_EQ(f(149, kDefault), std::ldexp(1.0f, -149));
    EXPECT_EQ(f(149, kFlushToZero), 0.0f);
    EXPECT_EQ(f(INT32_MAX, kDefault), 0.0f);
    // A huge negative scale overflows to infinity when rounding to nearest. Toward zero it stops
    // at the largest finite float.
    EXPECT_EQ(f(INT32_MIN, kDefault), INFINITY);
    EXPECT_EQ(f(INT32_MIN, kTowardZero), FromBits(0x7F7FFFFFu));
    // 0x5F80 rounds up, so the vanishing factor for INT32_MAX becomes the smallest denormal
    // instead of 0.
    EXPECT_EQ(f(INT32_MAX, 0x5F80), std::ldexp(1.0f, -149));  // toward +infinity
  }
}

TEST(VecmathConvert, ShiftInt64To32Scaled) {
  struct Case {
    int64_t v;
    // The cases show the shift divides by 2^scale, rounds ties away from zero and saturates. For
    // example, 3 gives 1.5, which becomes 2, and -1 with scale 2 gives -0.25, which becomes 0. A
    // negative scale shifts left: 5 with scale -3 gives 40.
    int32_t scale, want;
  } cases[] = {{3, 1, 2},
               {-3, 1, -2},
               {-1, 2, 0},
               {4294967293LL, 1, INT32_MAX},
               {4294967295LL, 1, INT32_MAX},
               {-4294967296LL, 1, INT32_MIN},
               {-4294967297LL, 1, INT32_MIN},
               {INT64_MAX, 32, INT32_MAX},
               {INT64_MIN, 32, INT32_MIN},
               {INT64_MAX, 63, 1},
               {INT64_MIN, 63, -1},
               {INT64_MAX, 200, 1},
               {(1LL << 62) - 1, 63, 0},
               {5, 0, 5},
               {5, -3, 40},
               {1LL << 40, 0, INT32_MAX},
               {-7, INT32_MIN, INT32_MIN},
               {0, INT32_MIN, 0}};
  for (int level = 0; level < 4; ++level) {
    if (!testing::MachineHasLevel(level)) continue;
    for (const Case& c : cases) {
      int32_t r = 0;
      kKernels[level].shift(&c.v, &r, 1, c.scale);
      EXPECT_EQ(r, c.want) << c.v << " scale " << c.scale << " level " << level;
    }
    // A block with out-of-range ends and in-range middles.
    const int64_t block[6] = {-(1LL << 40), 7, -7, 4294967294LL, 9, 1LL << 40};
    int32_t out[6];
    kKernels[level].shift(block, out, 6, 1);
    const int32_t want[6] = {INT32_MIN, 4, -4, INT32_MAX, 5, INT32_MAX};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], want[i]) << i;
  }
}

}  // namespace
}  // namespace kf
