// The bilinear column: the worked cases of the hand-written rows (every
// layout, planar and unchecked twins included), the level differences of the
// 16s, 64f and smooth cells, and the twins' agreement on random points.
// The table walk (remap_table_test.cpp) checks every cell against the model.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/remap/linear.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/remap_harness.h"

namespace kf::testing {
namespace {

// ---- The hand-written rows of every level -----------------------------------

template <class S>
struct HandRows {
  using Row = void (*)(const S*, int32_t, S*, const float*, const float*, int32_t, int32_t,
                       int32_t, int32_t, int32_t);
  using Unchecked = void (*)(const S*, int32_t, S*, const float*, const float*, int32_t,
                             int32_t, int32_t);
  using PlanarRow = void (*)(const void* const*, int32_t, void* const*, const float*,
                             const float*, int32_t, int32_t, int32_t, int32_t, int32_t);
  using PlanarUnchecked = void (*)(const void* const*, int32_t, void* const*, const float*,
                                   const float*, int32_t, int32_t, int32_t);
  Row row[4];  // C1, C3, C4, AC4
  Unchecked unchecked[4];
  PlanarRow planar[2];  // P3, P4
  PlanarUnchecked planarUnchecked[2];
};

#define KF_HAND_ROWS_OF(ns, T)                                                              \
  {{&ns::RemapRowLinear_##T##_C1, &ns::RemapRowLinear_##T##_C3, &ns::RemapRowLinear_##T##_C4, \
    &ns::RemapRowLinear_##T##_AC4},                                                         \
   {&ns::RemapRowLinearUnchecked_##T##_C1, &ns::RemapRowLinearUnchecked_##T##_C3,           \
    &ns::RemapRowLinearUnchecked_##T##_C4, &ns::RemapRowLinearUnchecked_##T##_AC4},         \
   {&ns::RemapRowLinear_##T##_P3, &ns::RemapRowLinear_##T##_P4},                            \
   {&ns::RemapRowLinearUnchecked_##T##_P3, &ns::RemapRowLinearUnchecked_##T##_P4}}
#define KF_HAND_ROWS_ALL(T)                                                                 \
  {KF_HAND_ROWS_OF(l0, T), KF_HAND_ROWS_OF(l1, T), KF_HAND_ROWS_OF(l2, T),                  \
   KF_HAND_ROWS_OF(l3, T), KF_HAND_ROWS_OF(l4, T), KF_HAND_ROWS_OF(l5, T)}

template <class S>
const HandRows<S>& HandRowsOf(int level) {
  static const HandRows<uint8_t> k8u[6] = KF_HAND_ROWS_ALL(8u);
  static const HandRows<uint16_t> k16u[6] = KF_HAND_ROWS_ALL(16u);
  static const HandRows<float> k32f[6] = KF_HAND_ROWS_ALL(32f);
  if constexpr (std::is_same_v<S, uint8_t>) return k8u[level];
  else if constexpr (std::is_same_v<S, uint16_t>) return k16u[level];
  else return k32f[level];
}

constexpr int kLayouts = 6;  // C1, C3, C4, AC4, P3, P4
constexpr int kStride[kLayouts] = {1, 3, 4, 4, 1, 1};
constexpr int kChannels[kLayouts] = {1, 3, 4, 3, 3, 4};
constexpr const char* kLayoutName[kLayouts] = {"C1", "C3", "C4", "AC4", "P3", "P4"};

using SampleFn = std::function<double(int col, int row, int channel)>;

// Every layout of one row kernel family on the same points. Sources and
// destinations are exactly their size, so a read past either end (or before
// the first sample) is caught under the address sanitizer. out[layout] holds
// 4 samples per pixel; a channel the layout lacks reads `fill`.
template <class S>
std::array<std::vector<S>, kLayouts> RunHand(int level, bool checked, int w, int h,
                                             const SampleFn& value, const std::vector<float>& xs,
                                             const std::vector<float>& ys, int32_t b0, int32_t b1,
                                             int32_t b2, int32_t b3, S fill) {
  const HandRows<S>& rows = HandRowsOf<S>(level);
  const int width = static_cast<int>(xs.size());
  std::array<std::vector<S>, kLayouts> out;
  for (int l = 0; l < kLayouts; ++l) {
    out[l].assign(static_cast<size_t>(width) * 4, fill);
    if (l < 4) {
      const int stride = kStride[l];
      std::vector<S> src(static_cast<size_t>(w) * h * stride);
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
          for (int k = 0; k < stride; ++k)
            src[(static_cast<size_t>(r) * w + c) * stride + k] = static_cast<S>(value(c, r, k));
      std::vector<S> dst(static_cast<size_t>(width) * stride, fill);
      const int32_t step = static_cast<int32_t>(w * stride * sizeof(S));
      if (checked)
        rows.row[l](src.data(), step, dst.data(), xs.data(), ys.data(), width, b0, b1, b2, b3);
      else
        rows.unchecked[l](src.data(), step, dst.data(), xs.data(), ys.data(), width, b2, b3);
      for (int j = 0; j < width; ++j)
        for (int k = 0; k < stride; ++k) out[l][j * 4 + k] = dst[j * stride + k];
    } else {
      const int planes = kChannels[l];
      std::vector<std::vector<S>> src(planes, std::vector<S>(static_cast<size_t>(w) * h));
      std::vector<std::vector<S>> dst(planes, std::vector<S>(width, fill));
      std::vector<const void*> sp(planes);
      std::vector<void*> dp(planes);
      for (int k = 0; k < planes; ++k) {
        for (int r = 0; r < h; ++r)
          for (int c = 0; c < w; ++c)
            src[k][static_cast<size_t>(r) * w + c] = static_cast<S>(value(c, r, k));
        sp[k] = src[k].data();
        dp[k] = dst[k].data();
      }
      const int32_t step = static_cast<int32_t>(w * sizeof(S));
      if (checked)
        rows.planar[l - 4](sp.data(), step, dp.data(), xs.data(), ys.data(), width, b0, b1, b2,
                           b3);
      else
        rows.planarUnchecked[l - 4](sp.data(), step, dp.data(), xs.data(), ys.data(), width, b2,
                                    b3);
      for (int j = 0; j < width; ++j)
        for (int k = 0; k < planes; ++k) out[l][j * 4 + k] = dst[k][j];
    }
  }
  return out;
}

// A 2 x 2 block (a b over c d), the same in every channel.
SampleFn Block(double a, double b, double c, double d) {
  return [=](int col, int row, int) { return row == 0 ? (col == 0 ? a : b) : (col == 0 ? c : d); };
}

// Expects each written channel of each pixel of the chosen layouts to hold
// want[j], and the unwritten ones to keep `fill`.
template <class S>
void ExpectLayouts(const std::array<std::vector<S>, kLayouts>& out, std::initializer_list<int> layouts,
                   const std::vector<S>& want, S fill, const std::string& what) {
  for (int l : layouts)
    for (size_t j = 0; j < want.size(); ++j)
      for (int k = 0; k < 4; ++k) {
        using Bits = std::conditional_t<sizeof(S) == 4, uint32_t, S>;
        const S expected = k < kChannels[l] ? want[j] : fill;
        const Bits got = std::bit_cast<Bits>(out[l][j * 4 + k]);
        EXPECT_EQ(got, std::bit_cast<Bits>(expected))
            << what << " " << kLayoutName[l] << " pixel " << j << " channel " << k;
      }
}

template <class Fn>
void ForEachLevel(Fn&& fn) {
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) {
      std::printf("[ note ] processor lacks level %d: skipped\n", level);
      continue;
    }
    SCOPED_TRACE("level " + std::to_string(level));
    fn(level);
  }
}

// Five copies of a point: four take the vector path of the 8u C4 row, one
// its ragged end.
std::vector<float> Five(float v) { return std::vector<float>(5, v); }

// ---- 8-bit rows ---------------------------------------------------------------

TEST(RemapLinearRows, EightBitWorkedCases) {
  struct Case {
    const char* what;
    double a, b, c, d;
    float x, y;
    int want;
  };
  const Case cases[] = {
      {"halfway 0 and 255", 0, 255, 0, 255, 0.5f, 0.f, 127},
      {"halfway 10 and 11", 10, 11, 10, 11, 0.5f, 0.f, 10},
      {"bias 33", 0, 1, 1, 1, 0.99f, 1.f - 33.f / 16384.f, 1},
      {"bias 34", 0, 1, 1, 1, 0.99f, 1.f - 34.f / 16384.f, 0},
      {"weight 64.5", 0, 255, 0, 255, 129.f / 32768.f, 0.f, 0},
      {"weight 65", 0, 255, 0, 255, 130.f / 32768.f, 0.f, 1},
      {"weight 257.5", 0, 255, 0, 255, 515.f / 32768.f, 0.f, 4},
      {"weight 257", 0, 255, 0, 255, 514.f / 32768.f, 0.f, 3},
      {"weights in y", 0, 0, 255, 255, 0.f, 515.f / 32768.f, 4},
      {"upper corner", 1, 2, 3, 4, 1.f, 1.f, 4},
  };
  ForEachLevel([&](int level) {
    for (const Case& k : cases) {
      const uint8_t fill = 77;
      const auto out = RunHand<uint8_t>(level, true, 2, 2, Block(k.a, k.b, k.c, k.d), Five(k.x),
                                        Five(k.y), 0, 0, 1, 1, fill);
      ExpectLayouts<uint8_t>(out, {0, 1, 2, 3, 4, 5},
                             std::vector<uint8_t>(5, static_cast<uint8_t>(k.want)), fill, k.what);
      // Without region test, the same inside the source.
      const auto un = RunHand<uint8_t>(level, false, 2, 2, Block(k.a, k.b, k.c, k.d), Five(k.x),
                                       Five(k.y), 0, 0, 1, 1, fill);
      ExpectLayouts<uint8_t>(un, {0, 1, 2, 3, 4, 5},
                             std::vector<uint8_t>(5, static_cast<uint8_t>(k.want)), fill, k.what);
    }
  });
}

// A one-column ROI: column c alone between its rows (3 above 7 gives 5);
// at column 0 nothing left of it is read. Other x leave the pixel alone.
TEST(RemapLinearRows, OneColumnRegionBlendsThatColumnAlone) {
  ForEachLevel([](int level) {
    for (int c : {0, 2}) {
      const SampleFn v = [c](int col, int row, int) {
        return col == c ? (row == 0 ? 3 : 7) : 200;
      };
      const std::vector<float> xs = {static_cast<float>(c), static_cast<float>(c) + 0.25f,
                                     static_cast<float>(c), static_cast<float>(c),
                                     static_cast<float>(c)};
      const std::vector<float> ys = {0.5f, 0.5f, 0.5f, 0.f, 1.f};
      const auto out8 = RunHand<uint8_t>(level, true, 3, 2, v, xs, ys, c, 0, c, 1, 9);
      ExpectLayouts<uint8_t>(out8, {0, 1, 2, 3, 4, 5}, {5, 9, 5, 3, 7}, 9, "8u");
      const auto out16 = RunHand<uint16_t>(level, true, 3, 2, v, xs, ys, c, 0, c, 1, 9);
      ExpectLayouts<uint16_t>(out16, {0, 1, 2, 3, 4, 5}, {5, 9, 5, 3, 7}, 9, "16u");
      const auto out32 = RunHand<float>(level, true, 3, 2, v, xs, ys, c, 0, c, 1, 9.f);
      ExpectLayouts<float>(out32, {0, 1, 2, 3, 4, 5}, {5.f, 9.f, 5.f, 3.f, 7.f}, 9.f, "32f");
    }
    // One row high at row 0, and a single pixel at the origin.
    const SampleFn rowv = [](int col, int row, int) { return row == 0 ? (col == 0 ? 3 : 7) : 200; };
    const auto r8 = RunHand<uint8_t>(level, true, 2, 2, rowv, {0.5f, 0.f}, {0.f, 0.f}, 0, 0, 1, 0, 9);
    ExpectLayouts<uint8_t>(r8, {0, 1, 2, 3, 4, 5}, {5, 3}, 9, "row 0");
    const auto p8 = RunHand<uint8_t>(level, true, 2, 2, rowv, {0.f, -0.f}, {0.f, 0.f}, 0, 0, 0, 0, 9);
    ExpectLayouts<uint8_t>(p8, {0, 1, 2, 3, 4, 5}, {3, 3}, 9, "pixel (0, 0)");
  });
}

TEST(RemapLinearRows, EightBitUncheckedBounds) {
  ForEachLevel([](int level) {
    // Column xmax = 1 holds 8 above 12: x = xmax and x = xmax + 0.75 give 10.
    const SampleFn v = [](int col, int row, int) { return col == 1 ? (row == 0 ? 8 : 12) : 100; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto un = RunHand<uint8_t>(level, false, 2, 2, v, {1.f, 1.75f, 1.5f, -1.f, 2.f, nan},
                               {0.5f, 0.5f, 1.5f, 0.5f, 0.5f, 0.5f}, 0, 0, 1, 1, 9);
    ExpectLayouts<uint8_t>(un, {0, 1, 2, 3, 4, 5}, {10, 10, 12, 9, 9, 9}, 9, "xmax");
    // -1 < x < 0 extrapolates: -128, kept as its low byte (C1, P3, P4) or
    // saturated (C3, C4, AC4).
    un = RunHand<uint8_t>(level, false, 2, 2, Block(0, 255, 0, 255), {-0.5f}, {0.f}, 0, 0, 1, 1,
                          9);
    ExpectLayouts<uint8_t>(un, {0, 4, 5}, {128}, 9, "low byte");
    ExpectLayouts<uint8_t>(un, {1, 2, 3}, {0}, 9, "saturated");
    // A source one column wide: x = 0 only.
    const SampleFn col = [](int, int row, int) { return row == 0 ? 3 : 7; };
    un = RunHand<uint8_t>(level, false, 1, 2, col, {0.f, 0.5f, -0.25f}, {0.5f, 0.5f, 0.5f}, 0, 0,
                          0, 1, 9);
    ExpectLayouts<uint8_t>(un, {0, 1, 2, 3, 4, 5}, {5, 9, 9}, 9, "one column");
  });
}

// Above 2^24 a float bound can round past roiXmax: the block still ends at
// the source's last column (the vector 8u C4 row and the generic one).
TEST(RemapLinearRows, BlocksStayInTheSourceAbove2To24) {
  if (RemapRunsEmulated()) GTEST_SKIP() << "a 134 MB source is too slow to fill under emulation";
  const int32_t w = (1 << 24) + 4;  // last column 2^24 + 3 rounds up to 2^24 + 4 as a float
  std::vector<uint8_t> src(static_cast<size_t>(w) * 4 * 2, 7);
  const float x = static_cast<float>(w - 1);
  ASSERT_GT(static_cast<double>(x), w - 1.0);
  const std::vector<float> xs(9, x), ys(9, 0.5f);
  ForEachLevel([&](int level) {
    std::vector<uint8_t> dst(9 * 4, 0);
    HandRowsOf<uint8_t>(level).row[2](src.data(), w * 4, dst.data(), xs.data(), ys.data(), 9, 0,
                                      0, w - 1, 1);
    std::vector<uint8_t> one(9, 0);
    HandRowsOf<uint8_t>(level).row[0](src.data() + 0, w, one.data(), xs.data(), ys.data(), 9, 0,
                                      0, w - 1, 1);
  });
}

// ---- Float and 16-bit rows ---------------------------------------------------

TEST(RemapLinearRows, FloatForms) {
  ForEachLevel([](int level) {
    const SampleFn v = Block(1.0, 1.0, 1.0, 3.0);
    const float y04 = 0.4f, y07 = 0.7f;
    const float c1 = std::bit_cast<float>(0x3FB33334u), diff = std::bit_cast<float>(0x3FB33333u);
    const float a = std::bit_cast<float>(0x3FD9999Au), b = std::bit_cast<float>(0x3FD99999u);
    for (bool checked : {true, false}) {
      const auto o = RunHand<float>(level, checked, 2, 2, v, {0.5f, 0.5f}, {y04, y04}, 0, 0, 1, 1, 0.f);
      // The unchecked C1 row takes its last pixel vertical-first.
      ExpectLayouts<float>(o, {0}, std::vector<float>(checked ? 2 : 1, c1), 0.f, "C1 0.4");
      ExpectLayouts<float>(o, {1, 2, 3, 4, 5}, {diff, diff}, 0.f, "difference 0.4");
      const auto l = RunHand<float>(level, checked, 2, 2, v, {0.5f, 0.5f, 0.5f}, {y07, y07, y07},
                                    0, 0, 1, 1, 0.f);
      ExpectLayouts<float>(l, {0}, checked ? std::vector<float>{a, a, a} : std::vector<float>{a, a, b},
                           0.f, "C1 0.7");
      ExpectLayouts<float>(l, {1, 2, 3, 4, 5}, {a, a, a}, 0.f, "difference 0.7");
      // On the upper bound, 1e8 beside 1.0: the difference form loses it.
      const auto u = RunHand<float>(level, checked, 2, 2, Block(1e8, 1.0, 1e8, 1.0), {1.f, 1.f},
                                    {0.f, 0.f}, 0, 0, 1, 1, 5.f);
      ExpectLayouts<float>(u, {0}, {1.f}, 5.f, "C1 bound");
      ExpectLayouts<float>(u, {1, 2, 3, 4, 5}, {0.f, 0.f}, 5.f, "difference bound");
    }
    // Outside the region, the pixel keeps its value; AC4's fourth sample too.
    const auto o = RunHand<float>(level, true, 2, 2, v, {1.0001f, 0.5f}, {0.5f, -0.001f}, 0, 0, 1,
                                  1, 6.f);
    ExpectLayouts<float>(o, {0, 1, 2, 3, 4, 5}, {6.f, 6.f}, 6.f, "outside");
  });
}

TEST(RemapLinearRows, SixteenBitForms) {
  ForEachLevel([](int level) {
    const SampleFn v = Block(55834, 44097, 27718, 5996);
    const std::vector<float> xs(3, 15.f / 32.f), ys(3, 1.f / 16.f);
    const auto c = RunHand<uint16_t>(level, true, 2, 2, v, xs, ys, 0, 0, 1, 1, 1);
    ExpectLayouts<uint16_t>(c, {0}, {48283, 48283, 48283}, 1, "checked C1");
    ExpectLayouts<uint16_t>(c, {1, 2, 3, 4, 5}, {48282, 48282, 48282}, 1, "checked difference");
    const auto u = RunHand<uint16_t>(level, false, 2, 2, v, xs, ys, 0, 0, 1, 1, 1);
    ExpectLayouts<uint16_t>(u, {0}, {48283, 48283, 48282}, 1, "unchecked C1");
    ExpectLayouts<uint16_t>(u, {1, 2, 3, 4, 5}, {48282, 48282, 48282}, 1, "unchecked difference");
    const auto h = RunHand<uint16_t>(level, false, 2, 2, Block(0, 0, 5, 5), std::vector<float>(3, 0.1f),
                                     std::vector<float>(3, 0.3f), 0, 0, 1, 1, 1);
    ExpectLayouts<uint16_t>(h, {0}, {2, 2, 1}, 1, "unchecked C1 halves");
    ExpectLayouts<uint16_t>(h, {1, 2, 3, 4, 5}, {2, 2, 2}, 1, "unchecked difference halves");
    // Ties to even: 0 and 1 at one half give 0, 1 and 2 give 2.
    const auto t = RunHand<uint16_t>(level, true, 3, 2, [](int col, int, int) { return col; },
                                     {0.5f, 1.5f}, {0.f, 0.f}, 0, 0, 2, 1, 7);
    ExpectLayouts<uint16_t>(t, {0, 1, 2, 3, 4, 5}, {0, 2}, 7, "ties");
    // A one-column ROI at column 2, rows 0 to 2: 1000 above 2000 at y = 1.25.
    const auto o = RunHand<uint16_t>(
        level, true, 3, 3, [](int col, int row, int) { return col == 2 ? 1000.0 * row : 9.0; },
        {2.f, 1.f}, {1.25f, 1.25f}, 2, 0, 2, 2, 7);
    ExpectLayouts<uint16_t>(o, {0, 1, 2, 3, 4, 5}, {1250, 7}, 7, "one column");
  });
}

// Without region test, points less than one pixel outside the source
// extrapolate: 32f as is, 16u keeping the low 16 bits; farther out, NaN and
// off column 0 of a one-column source leave the pixel alone.
TEST(RemapLinearRows, UncheckedFloatAndSixteenBitExtrapolate) {
  ForEachLevel([](int level) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> xs = {-0.5f, 1.5f, -1.f, 2.f, nan, 0.5f};
    const std::vector<float> ys = {0.f, 0.f, 0.f, 0.f, 0.f, 1.5f};
    const auto f = RunHand<float>(level, false, 2, 2, Block(0, 10, 0, 10), xs, ys, 0, 0, 1, 1, 3.f);
    ExpectLayouts<float>(f, {0, 1, 2, 3, 4, 5}, {-5.f, 15.f, 3.f, 3.f, 3.f, 5.f}, 3.f, "32f");
    const auto u = RunHand<uint16_t>(level, false, 2, 2, Block(0, 10, 0, 10), xs, ys, 0, 0, 1, 1, 3);
    ExpectLayouts<uint16_t>(u, {0, 1, 2, 3, 4, 5}, {65531, 15, 3, 3, 3, 5}, 3, "16u");
    const SampleFn col = [](int, int row, int) { return row == 0 ? 100.0 : 200.0; };
    const auto one = RunHand<float>(level, false, 1, 2, col, {0.f, -0.f, 0.25f}, {0.5f, 1.f, 0.5f},
                                    0, 0, 0, 1, 3.f);
    ExpectLayouts<float>(one, {0, 1, 2, 3, 4, 5}, {150.f, 200.f, 3.f}, 3.f, "one column");
  });
}

// Planar rows equal their interleaved twins channel by channel; unchecked
// rows equal the checked ones with region (0, 0, xmax, ymax) inside the
// source, but for the last pixel of the float and 16-bit C1 rows.
template <class S>
void CheckTwins(std::mt19937& rng) {
  ForEachLevel([&](int level) {
    for (int n = 0; n < 30; ++n) {
      const int w = 2 + static_cast<int>(rng() % 5), h = 2 + static_cast<int>(rng() % 5);
      std::vector<double> table(static_cast<size_t>(w) * h * 4);
      for (double& t : table)
        t = std::is_floating_point_v<S> ? static_cast<double>(rng() % 20001) / 100.0 - 100.0
                                        : static_cast<double>(rng() % (sizeof(S) == 1 ? 256 : 65536));
      const SampleFn v = [&](int c, int r, int k) { return table[(static_cast<size_t>(r) * w + c) * 4 + k]; };
      const int width = 1 + static_cast<int>(rng() % 12);
      std::uniform_real_distribution<float> ux(0.f, static_cast<float>(w - 1));
      std::uniform_real_distribution<float> uy(0.f, static_cast<float>(h - 1));
      std::vector<float> xs(width), ys(width);
      for (int j = 0; j < width; ++j) {
        xs[j] = rng() % 4 == 0 ? std::round(ux(rng)) : ux(rng);
        ys[j] = rng() % 4 == 0 ? std::round(uy(rng)) : uy(rng);
      }
      const int x0 = static_cast<int>(rng() % w), y0 = static_cast<int>(rng() % h);
      const int x1 = x0 + static_cast<int>(rng() % (w - x0)), y1 = y0 + static_cast<int>(rng() % (h - y0));
      const auto c = RunHand<S>(level, true, w, h, v, xs, ys, x0, y0, x1, y1, S(3));
      const auto whole = RunHand<S>(level, true, w, h, v, xs, ys, 0, 0, w - 1, h - 1, S(3));
      const auto u = RunHand<S>(level, false, w, h, v, xs, ys, 0, 0, w - 1, h - 1, S(3));
      for (int j = 0; j < width; ++j)
        for (int k = 0; k < 4; ++k) {
          const size_t at = static_cast<size_t>(j) * 4 + k;
          EXPECT_EQ(std::memcmp(&c[4][at], &c[1][at], sizeof(S)), 0) << "P3 " << j << " " << k;
          EXPECT_EQ(std::memcmp(&c[5][at], &c[2][at], sizeof(S)), 0) << "P4 " << j << " " << k;
          EXPECT_EQ(std::memcmp(&u[4][at], &u[1][at], sizeof(S)), 0) << "unchecked P3";
          EXPECT_EQ(std::memcmp(&u[5][at], &u[2][at], sizeof(S)), 0) << "unchecked P4";
          for (int l = 0; l < kLayouts; ++l) {
            if (l == 0 && j == width - 1 && sizeof(S) != 1) continue;
            EXPECT_EQ(std::memcmp(&u[l][at], &whole[l][at], sizeof(S)), 0)
                << kLayoutName[l] << " unchecked twin, pixel " << j << " channel " << k;
          }
        }
      if (::testing::Test::HasFailure()) return;
    }
  });
}

TEST(RemapLinearRows, PlanarAndUncheckedTwins) {
  std::mt19937 rng(26);
  CheckTwins<uint8_t>(rng);
  CheckTwins<uint16_t>(rng);
  CheckTwins<float>(rng);
}

// ---- Cells of the table: 16s, 64f and smooth -------------------------------------

// One cell of `level` on the map points; src is w x h pixels of `stride`
// samples, each sample value(col, row); dst starts as `old`.
template <class S, class M>
std::vector<S> RunCell(int level, int group, int row, int w, int h, const SampleFn& value,
                       const std::vector<M>& xs, const std::vector<M>& ys, int x0, int y0, int x1,
                       int y1, S old) {
  RemapRowShape sh;
  EXPECT_TRUE(RemapRowShapeOf(row, &sh));
  const RemapKernelFn cell = RemapKernelTableForTesting(level).cell[group][row][RemapColumnLinear];
  EXPECT_NE(cell, nullptr);
  std::vector<S> src(static_cast<size_t>(w) * h * sh.stride);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      for (int k = 0; k < sh.stride; ++k)
        src[(static_cast<size_t>(r) * w + c) * sh.stride + k] = static_cast<S>(value(c, r, k));
  const int width = static_cast<int>(xs.size());
  std::vector<S> dst(static_cast<size_t>(width) * sh.stride, old);
  if (cell != nullptr)
    CallRemapCell(cell, RemapCellArgs{src.data(), static_cast<int32_t>(w * sh.stride * sizeof(S)),
                                      dst.data(), static_cast<int32_t>(width * sh.stride * sizeof(S)),
                                      xs.data(), static_cast<int32_t>(width * sizeof(M)), ys.data(),
                                      static_cast<int32_t>(width * sizeof(M)), width, 1, x0, y0,
                                      x1, y1, w - 1, h - 1});
  // Channel 0 of each pixel; the others must agree, AC4's fourth keeps `old`.
  std::vector<S> out(width);
  for (int j = 0; j < width; ++j) {
    out[j] = dst[static_cast<size_t>(j) * sh.stride];
    for (int k = 1; k < sh.stride; ++k)
      EXPECT_EQ(dst[static_cast<size_t>(j) * sh.stride + k], k < sh.written ? out[j] : old)
          << "row " << row << " pixel " << j << " sample " << k;
  }
  return out;
}

constexpr int k16sRows[] = {RemapRow16sC1, RemapRow16sC3, RemapRow16sC4, RemapRow16sAC4};

TEST(RemapLinearCells, SignedSixteenBitRounding) {
  ForEachLevel([](int level) {
    for (int row : k16sRows)
      for (int group : {RemapGroupNormal, RemapGroupSmooth}) {
        const SampleFn v = [](int col, int, int) { return col - 3.0; };  // -3 .. 3
        const auto out = RunCell<int16_t, float>(level, group, row, 7, 2, v,
                                                 {0.5f, 4.5f, 5.5f, 6.f, 3.25f},
                                                 {0.f, 0.f, 0.f, 1.f, 0.f}, 0, 0, 6, 1, 99);
        EXPECT_EQ(out, (std::vector<int16_t>{-2, 2, 2, 3, 0})) << "group " << group;
        const auto ext = RunCell<int16_t, float>(
            level, group, row, 2, 2, Block(-32768, 32767, -32768, 32767), {0.5f}, {0.f}, 0, 0, 1, 1, 99);
        EXPECT_EQ(ext[0], 0);
      }
  });
}

// The fused steps of levels 4 and 5 change rare 16s results.
TEST(RemapLinearCells, SignedSixteenBitFusedSteps) {
  for (int level = 1; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (int row : k16sRows)
      for (int group : {RemapGroupNormal, RemapGroupSmooth}) {
        const SampleFn a = [](int col, int r, int) {
          return r == 1 ? (col == 0 ? 304.0 : -804.0) : r == 2 ? (col == 0 ? -801.0 : -475.0) : 0.0;
        };
        auto out = RunCell<int16_t, float>(level, group, row, 2, 3, a, {0.70484662f},
                                           {1.8119888f}, 0, 0, 1, 2, 99);
        EXPECT_EQ(out[0], level >= 4 ? -554 : -553) << "level " << level << " row " << row;
        const SampleFn b = [](int col, int r, int) {
          return r == 3 ? (col == 3 ? -879.0 : -58.0) : r == 4 ? (col == 3 ? 628.0 : 393.0) : 0.0;
        };
        out = RunCell<int16_t, float>(level, group, row, 5, 5, b, {3.3623192f}, {3.6661704f}, 0,
                                      0, 4, 4, 99);
        EXPECT_EQ(out[0], level >= 4 && row != RemapRow16sC1 ? 167 : 168)
            << "level " << level << " row " << row;
      }
  }
}

// Bounds: on the last column weight 1 on it; on roiXmax < W1 weight 0 on
// the next; just past roiXmax or NaN untouched.
TEST(RemapLinearCells, BoundsOfTheSixteenSignedAndDoubleCells) {
  ForEachLevel([](int level) {
    const SampleFn v = [](int col, int row, int) { return 10.0 * col + 100.0 * row; };
    for (int group : {RemapGroupNormal, RemapGroupSmooth}) {
      const auto last = RunCell<int16_t, float>(level, group, RemapRow16sC3, 4, 3, v,
                                                {3.f, 3.f}, {0.f, 2.f}, 0, 0, 3, 2, -7);
      EXPECT_EQ(last, (std::vector<int16_t>{30, 230}));
      const auto s = RunCell<int16_t, float>(level, group, RemapRow16sC3, 4, 3, v,
                                             {2.f, 2.001f, std::nanf("")}, {0.5f, 0.f, 0.f}, 0,
                                             0, 2, 2, -7);
      EXPECT_EQ(s[0], 70);
      // Normal edges: untouched; smooth: blended with the edge.
      if (group == RemapGroupNormal) {
        EXPECT_EQ(s[1], -7);
      }
      EXPECT_EQ(s[2], -7);
      const auto d = RunCell<double, double>(level, group, RemapRow64fC1, 4, 3, v,
                                             {3.0, 1.0, 2.0, 2.25}, {2.0, 1.0, 1.5, 0.5}, 0, 0, 3, 2, -7.0);
      EXPECT_EQ(d[0], 230.0);
      EXPECT_EQ(d[1], 110.0);
      EXPECT_EQ(d[2], 170.0);
      EXPECT_EQ(d[3], 72.5);
    }
  });
}

TEST(RemapLinearCells, SmoothEightBitLevels) {
  ForEachLevel([](int level) {
    for (int row : {RemapRow8uC1, RemapRow8uC3, RemapRow8uC4, RemapRow8uAC4}) {
      // 0 and 1 at one half: level 0 rounds halves up, the others to even.
      auto out = RunCell<uint8_t, float>(level, RemapGroupSmooth, row, 2, 2, Block(0, 1, 0, 1),
                                         {0.5f}, {0.f}, 0, 0, 1, 1, 9);
      EXPECT_EQ(out[0], level == 0 ? 1 : 0) << row;
      out = RunCell<uint8_t, float>(level, RemapGroupSmooth, row, 2, 2, Block(200, 100, 0, 0),
                                    {0.3f}, {0.f}, 0, 0, 1, 1, 9);
      EXPECT_EQ(out[0], 170) << row;
      out = RunCell<uint8_t, float>(level, RemapGroupSmooth, row, 2, 2, Block(0, 255, 0, 255),
                                    {0.5f}, {0.f}, 0, 0, 1, 1, 9);
      EXPECT_EQ(out[0], 128) << row;
      out = RunCell<uint8_t, float>(level, RemapGroupSmooth, row, 2, 2, Block(10, 20, 30, 40),
                                    {0.25f}, {0.5f}, 0, 0, 1, 1, 9);
      EXPECT_EQ(out[0], level == 0 ? 23 : 22) << row;
      // The band: a corner (a = 0.625) and ties of the blend.
      const SampleFn e = [](int col, int r, int) { return col == 1 && r == 1 ? 40 : 0; };
      out = RunCell<uint8_t, float>(level, RemapGroupSmooth, row, 3, 3, e, {0.75f}, {0.5f}, 1, 1,
                                    2, 2, 200);
      EXPECT_EQ(out[0], 140) << row;
      out = RunCell<uint8_t, float>(level, RemapGroupSmooth, row, 3, 3, e, {2.5f, 2.5f},
                                    {2.f, 2.f}, 1, 1, 2, 2, 5);
      EXPECT_EQ(out[0], level == 0 ? 3 : 2) << row;
      out = RunCell<uint8_t, float>(level, RemapGroupSmooth, row, 3, 3, e, {2.5f}, {2.f}, 1, 1,
                                    2, 2, 7);
      EXPECT_EQ(out[0], 4) << row;
    }
  });
}

// At a = 1 levels 1 to 5 store E + (D - E), which can differ from D.
TEST(RemapLinearCells, FloatBandAtFullWeight) {
  ForEachLevel([](int level) {
    const SampleFn e = [](int, int, int) { return 1.0; };
    const auto f = RunCell<float, float>(level, RemapGroupSmooth, RemapRow32fC3, 2, 2, e, {2.f},
                                         {0.5f}, 0, 0, 1, 1, 1e-8f);
    EXPECT_EQ(f[0], level == 0 ? 1e-8f : 0.f);
    const auto d = RunCell<double, double>(level, RemapGroupSmooth, RemapRow64fC4, 2, 2, e, {2.0},
                                           {0.5}, 0, 0, 1, 1, 1e-17);
    EXPECT_EQ(d[0], level == 0 ? 1e-17 : 0.0);
  });
}

// The level-4 normal 64f C1 slot is the level-3 cell.
TEST(RemapLinearCells, LevelFourDoubleC1IsTheLevelThreeCell) {
  EXPECT_EQ(RemapKernelTableForTesting(4).cell[RemapGroupNormal][RemapRow64fC1][RemapColumnLinear],
            &l3::RemapLinear_64f_C1);
  EXPECT_NE(RemapKernelTableForTesting(5).cell[RemapGroupNormal][RemapRow64fC1][RemapColumnLinear],
            &l3::RemapLinear_64f_C1);
}

// Sources wider than 32767 columns: the level-0 8u smooth cells take
// trunc(x) in single precision for the whole call (no 16.16 overflow).
TEST(RemapLinearCells, WideSourceLevelZeroSmoothEightBit) {
  const int w = 40000;
  const SampleFn v = [](int col, int, int) { return col % 251; };
  const std::vector<float> xs = {39998.5f, 0.5f}, ys = {0.5f, 0.f};
  const auto out = RunCell<uint8_t, float>(0, RemapGroupSmooth, RemapRow8uC1, w, 2, v, xs, ys, 0,
                                           0, w - 1, 1, 9);
  // (39998 % 251 = 89, 90) at one half: 89.5 to even; (0, 1): 0.5 to even.
  EXPECT_EQ(out, (std::vector<uint8_t>{90, 0}));
}

}  // namespace
}  // namespace kf::testing
