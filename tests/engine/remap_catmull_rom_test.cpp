// The Catmull-Rom column, normal edges: tap clamping and the block helpers
// of every level, and the cells' own cases (bounds, interior against border,
// rounding, saturation, subnormals, NaN, sizes, the entry point's call). The
// table walk (remap_table_test.cpp) checks every cell against the model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "engine/remap/catmull_rom_testing.h"
#include "engine/core/status.h"
#include "engine/remap/remap.h"
#include "engine/remap/remap_types.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/remap_harness.h"

namespace kf::testing {
namespace {

constexpr int32_t kNormal = RemapGroupNormal;
constexpr int kColumn = RemapColumnCatmullRom;

// ---- Tap clamping ------------------------------------------------------------

TEST(CatmullRomTaps, ClampTapIndices4AtEveryLevel) {
  struct Case {
    double x;
    int32_t taps[4];
  };
  const Case cases[] = {
      {0.3, {0, 0, 1, 2}},        {4.2, {3, 4, 5, 6}},  {8.5, {7, 8, 9, 9}},
      {9.0, {8, 9, 9, 9}},        {0.99999999, {0, 1, 2, 3}}, {-0.5, {0, 0, 1, 2}},
      {std::nan(""), {9, 0, 0, 0}}, {1e300, {9, 0, 0, 0}},   {-3e9, {9, 0, 0, 0}},
  };
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (const Case& c : cases) {
      int32_t taps[4] = {-7, -7, -7, -7};
      CatmullRomHelpersOfLevel(level).clampTapIndices4(c.x, 10, taps);
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(taps[k], c.taps[k]) << "level " << level << " x " << c.x << " tap " << k;
    }
  }
}

// ---- Block helpers -------------------------------------------------------------

// A 4x4 block, one channel, from rows of four values.
template <class S>
std::vector<S> Block4(const double rows[4][4]) {
  std::vector<S> b(16);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) b[j * 4 + i] = static_cast<S>(rows[j][i]);
  return b;
}
constexpr int32_t kXo[4] = {0, 1, 2, 3};
constexpr int32_t kYo[4] = {3, 1, 1, 1};

// Each helper of `level` on a contiguous 4x4 one-channel block: the clamped
// helper at every level, the contiguous one at level 0 too.
template <class S, class F, class Fn>
void ForEachHelper(int level, const CatmullRomHelpers& h, Fn&& fn) {
  if constexpr (std::is_same_v<S, uint8_t>) {
    fn([&](const S* b, S* d, int ch, int st, F fx, F fy) {
      h.clamped8u(b, 4 * st, st, d, ch, fx, fy, kXo, kYo);
    });
    if (level == 0)
      fn([&](const S* b, S* d, int ch, int st, F fx, F fy) { h.block8u(b, 4 * st, st, d, ch, fx, fy); });
  } else if constexpr (std::is_same_v<S, uint16_t>) {
    fn([&](const S* b, S* d, int ch, int st, F fx, F fy) {
      h.clamped16u(b, 8 * st, st, d, ch, fx, fy, kXo, kYo);
    });
    if (level == 0)
      fn([&](const S* b, S* d, int ch, int st, F fx, F fy) { h.block16u(b, 8 * st, st, d, ch, fx, fy); });
  } else if constexpr (std::is_same_v<S, int16_t>) {
    fn([&](const S* b, S* d, int ch, int st, F fx, F fy) {
      h.clamped16s(b, 8 * st, st, d, ch, fx, fy, kXo, kYo);
    });
    if (level == 0)
      fn([&](const S* b, S* d, int ch, int st, F fx, F fy) { h.block16s(b, 8 * st, st, d, ch, fx, fy); });
  } else if constexpr (std::is_same_v<S, float>) {
    fn([&](const S* b, S* d, int ch, int st, F fx, F fy) {
      h.clamped32f(b, 16 * st, st, d, ch, fx, fy, kXo, kYo);
    });
    if (level == 0)
      fn([&](const S* b, S* d, int ch, int st, F fx, F fy) { h.block32f(b, 16 * st, st, d, ch, fx, fy); });
  } else {
    fn([&](const S* b, S* d, int ch, int st, F fx, F fy) {
      h.clamped64f(b, 32 * st, st, d, ch, fx, fy, kXo, kYo);
    });
    if (level == 0)
      fn([&](const S* b, S* d, int ch, int st, F fx, F fy) { h.block64f(b, 32 * st, st, d, ch, fx, fy); });
  }
}

// The value of one block at (fx, fy) from every helper of every level.
template <class S, class F>
void ExpectBlock(const double rows[4][4], F fx, F fy, S want, const char* what) {
  const std::vector<S> b = Block4<S>(rows);
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    ForEachHelper<S, F>(level, CatmullRomHelpersOfLevel(level), [&](auto call) {
      S d[2] = {S(77), S(77)};
      call(b.data(), d, 1, 1, fx, fy);
      const bool bothNan = d[0] != d[0] && want != want;
      EXPECT_TRUE(d[0] == want || bothNan)
          << what << " level " << level << ": " << double(d[0]) << ", want " << double(want);
      EXPECT_EQ(d[1], S(77)) << what;
    });
  }
}

// Rows with taps (a, b, b, a) in row 1, zeros elsewhere: at fx = 0.5, fy = 0
// the total is 1.125 b - 0.125 a exactly.
template <class S>
void ExpectTie(double a, double b, S want, const char* what) {
  const double rows[4][4] = {{0, 0, 0, 0}, {a, b, b, a}, {0, 0, 0, 0}, {0, 0, 0, 0}};
  using F = std::conditional_t<std::is_same_v<S, double>, double, float>;
  ExpectBlock<S, F>(rows, F(0.5), F(0), want, what);
}

TEST(CatmullRomBlocks, WeightsAtZeroAndOneHalf) {
  // One tap set to 1 picks its weight out of the total.
  const double want[4] = {-0.0625, 0.5625, 0.5625, -0.0625};
  for (int k = 0; k < 4; ++k) {
    double rows[4][4] = {};
    rows[1][k] = 1;
    ExpectBlock<double, double>(rows, 0.5, 0.0, want[k], "x weight at 0.5");
    double cols[4][4] = {};
    cols[k][1] = 1;
    ExpectBlock<double, double>(cols, 0.0, 0.5, want[k], "y weight at 0.5");
    ExpectBlock<double, double>(cols, 0.0, 0.0, k == 1 ? 1.0 : 0.0, "y weight at 0");
  }
  // At fx = fy = 0 the tap (1, 1) itself.
  const double rows[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  ExpectBlock<uint8_t, float>(rows, 0.f, 0.f, 6, "tap (1, 1)");
  ExpectBlock<float, float>(rows, 0.f, 0.f, 6.f, "tap (1, 1)");
}

TEST(CatmullRomBlocks, StoreRules) {
  ExpectTie<uint8_t>(0, 255, 255, "8u 286.875");
  ExpectTie<uint8_t>(16, 228, 255, "8u 254.5");
  ExpectTie<uint8_t>(2, 0, 0, "8u -0.25");
  ExpectTie<uint8_t>(0, 4, 5, "8u 4.5 half up");
  ExpectTie<uint16_t>(0, 65535, 65535, "16u 73726.875");
  ExpectTie<uint16_t>(65535, 0, 0, "16u -8191.875");
  ExpectTie<int16_t>(2, -2, -3, "16s -2.5");
  ExpectTie<int16_t>(0, -1, -1, "16s -1.125");
  ExpectTie<int16_t>(-2, 2, 3, "16s 2.5");
  ExpectTie<int16_t>(32767, -32768, -32768, "16s -40959.875");
  ExpectTie<int16_t>(-32768, 32767, 32767, "16s 40958.875");
  // 32f: below the smallest normal float, +0.0 (even from a negative total).
  const float tiny = -1e-39f, smallest = std::ldexp(1.0f, -126);
  double rows[4][4] = {};
  rows[1][1] = tiny;
  ExpectBlock<float, float>(rows, 0.f, 0.f, 0.0f, "32f -1e-39");
  const std::vector<float> flushed = Block4<float>(rows);
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    float d = -1.f;
    CatmullRomHelpersOfLevel(level).clamped32f(flushed.data(), 16, 1, &d, 1, 0.f, 0.f, kXo, kYo);
    EXPECT_FALSE(std::signbit(d)) << "+0.0, level " << level;
  }
  rows[1][1] = smallest;
  ExpectBlock<float, float>(rows, 0.f, 0.f, smallest, "32f 2^-126");
  // A NaN total: 0 for integers, NaN for floats.
  rows[1][1] = std::nan("");
  ExpectBlock<float, float>(rows, 0.25f, 0.25f, std::numeric_limits<float>::quiet_NaN(),
                            "32f NaN");
}

TEST(CatmullRomBlocks, ConstantBlocksAndAc4) {
  std::mt19937 rng(28);
  std::uniform_real_distribution<float> frac(-1e-7f, 0.9999999f);
  for (int n = 0; n < 50; ++n) {
    const float fx = frac(rng), fy = frac(rng);
    double r8[4][4], r16[4][4], r16s[4][4];
    for (auto& row : r8) for (double& v : row) v = 201;
    for (auto& row : r16) for (double& v : row) v = 40001;
    for (auto& row : r16s) for (double& v : row) v = -12345;
    ExpectBlock<uint8_t, float>(r8, fx, fy, 201, "constant 8u");
    ExpectBlock<uint16_t, float>(r16, fx, fy, 40001, "constant 16u");
    ExpectBlock<int16_t, float>(r16s, fx, fy, -12345, "constant 16s");
  }
  for (float f : {0.f, 0.25f, 0.5f, 0.75f}) {
    double r[4][4];
    for (auto& row : r) for (double& v : row) v = 3.1f;
    ExpectBlock<float, float>(r, f, 0.75f - f, 3.1f, "constant 32f");
  }
  // AC4: three channels of four written, the fourth kept; zero channels
  // write nothing.
  std::vector<uint8_t> b(64);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13);
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    ForEachHelper<uint8_t, float>(level, CatmullRomHelpersOfLevel(level), [&](auto call) {
      uint8_t d[4] = {1, 2, 3, 4};
      call(b.data(), d, 3, 4, 0.f, 0.f);
      EXPECT_EQ(d[0], b[4 * 4 + 4]);
      EXPECT_EQ(d[2], b[4 * 4 + 6]);
      EXPECT_EQ(d[3], 4);
      uint8_t e[4] = {1, 2, 3, 4};
      call(b.data(), e, 0, 4, 0.3f, 0.3f);
      EXPECT_EQ(0, std::memcmp(e, "\1\2\3\4", 4));
    });
  }
}

// 64f totals fall into the groups {0, 3}, {1, 2}, {4, 5}.
TEST(CatmullRomBlocks, Clamped64fLevelGroups) {
  std::mt19937 rng(2828);
  std::uniform_real_distribution<double> value(-1000, 1000), frac(0, 1);
  int differ = 0;
  for (int n = 0; n < 200; ++n) {
    std::vector<double> b(16);
    for (double& v : b) v = value(rng);
    const double fx = frac(rng), fy = frac(rng);
    double got[kLevelCount];
    for (int level = 0; level < kLevelCount; ++level) {
      got[level] = std::nan("");
      if (MachineHasLevel(level))
        CatmullRomHelpersOfLevel(level).clamped64f(b.data(), 32, 1, &got[level], 1, fx, fy, kXo,
                                                   kYo);
    }
    auto same = [&](int a, int c) {
      if (!MachineHasLevel(a) || !MachineHasLevel(c)) return;
      EXPECT_EQ(0, std::memcmp(&got[a], &got[c], 8)) << "levels " << a << ", " << c;
    };
    same(0, 3);
    same(1, 2);
    same(4, 5);
    if (MachineHasLevel(1) && got[0] != got[1]) ++differ;
  }
  if (MachineHasLevel(1)) {
    EXPECT_GT(differ, 0) << "the rotated order never showed";
  }
}

// ---- Cells -------------------------------------------------------------------

// A one-row call of a cell of the Catmull-Rom column (normal group).
template <class S, class M>
void RunCell(int level, int row, const std::vector<S>& src, int w, int h, int stride,
             const std::vector<M>& xs, const std::vector<M>& ys, std::vector<S>& dst,
             int32_t x0 = 0, int32_t y0 = 0, int32_t x1 = -1, int32_t y1 = -1,
             int32_t height = 1) {
  const RemapKernelFn cell = RemapKernelTableForTesting(level).cell[kNormal][row][kColumn];
  ASSERT_NE(cell, nullptr);
  const int32_t n = static_cast<int32_t>(xs.size());
  CallRemapCell(cell, RemapCellArgs{src.data(), static_cast<int32_t>(w * stride * sizeof(S)),
                                    dst.data(), static_cast<int32_t>(n * stride * sizeof(S)),
                                    xs.data(), 0, ys.data(), 0, n, height, x0, y0,
                                    x1 < 0 ? w - 1 : x1, y1 < 0 ? h - 1 : y1, w - 1, h - 1});
}

// A W x 6 8u C1 source whose row 2 holds `row2` and whose other rows are 0.
std::vector<uint8_t> RowSource(int w, const std::vector<uint8_t>& row2) {
  std::vector<uint8_t> s(static_cast<size_t>(w) * 6, 0);
  std::memcpy(&s[2 * w], row2.data(), row2.size());
  return s;
}

// Interior halves go to even at levels 1 to 5 (level 0 rounds them up);
// border halves go up everywhere. ix = 1 and ix = W - 3 are interior, 0
// and W - 2 are not; a source 4 wide has the single interior column 1.
TEST(RemapCatmullRomCells, InteriorAgainstBorderRounding) {
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    // W = 10: columns 0..3 = 16 4 4 16 (2.5 at x = 1.5), 6..9 = 8 4 4 8 (3.5
    // at x = 7.5) ; x = 0.5 and 8.5 read border taps.
    const std::vector<uint8_t> src = RowSource(10, {16, 4, 4, 16, 0, 0, 8, 4, 4, 8});
    const std::vector<float> xs = {1.5f, 7.5f, 0.5f, 8.5f}, ys(4, 2.0f);
    std::vector<uint8_t> dst(4, 99);
    RunCell(level, RemapRow8uC1, src, 10, 6, 1, xs, ys, dst);
    EXPECT_EQ(dst[0], level == 0 ? 3 : 2) << "level " << level;
    EXPECT_EQ(dst[1], 4) << "level " << level;
    // 0.5: taps 0 0 1 2 = 16 16 4 4 -> -1 + 9 + 2.25 - 0.25 = 10
    EXPECT_EQ(dst[2], 10) << "level " << level;
    // 8.5: taps 7 8 9 9 = 4 4 8 8 -> -0.25 + 2.25 + 4.5 - 0.5 = 6
    EXPECT_EQ(dst[3], 6) << "level " << level;

    // A border tie: W = 10, y = 0.0 (iy 0, border): row 0 holds 0 4 4 0.
    std::vector<uint8_t> top(60, 0);
    top[0] = 0, top[1] = 4, top[2] = 4, top[3] = 0;
    std::vector<uint8_t> d1(1, 99);
    RunCell(level, RemapRow8uC1, top, 10, 6, 1, std::vector<float>{1.5f}, std::vector<float>{0.f},
            d1);
    EXPECT_EQ(d1[0], 5) << "border half up, level " << level;

    // W = 4: x = 1.5 interior (ties even), x = 2.5 border.
    std::vector<uint8_t> narrow(24, 0);
    narrow[8] = 16, narrow[9] = 4, narrow[10] = 4, narrow[11] = 16;
    std::vector<uint8_t> d2(2, 99);
    RunCell(level, RemapRow8uC1, narrow, 4, 6, 1, std::vector<float>{1.5f, 2.5f},
            std::vector<float>{2.f, 2.f}, d2);
    EXPECT_EQ(d2[0], level == 0 ? 3 : 2) << "level " << level;
    // 2.5: taps 1 2 3 3 = 4 4 16 16 -> -0.25 + 2.25 + 9 - 1 = 10
    EXPECT_EQ(d2[1], 10) << "level " << level;
  }
}

// 16-bit ties and saturation on the interior path.
TEST(RemapCatmullRomCells, SixteenBitTiesAndSaturation) {
  struct Case {
    int type;
    double a, b;  // row (a, b, b, a) at x = 1.5 on row 2 of a 10 x 6 source
    int want0;    // level 0 (halves away from zero)
    int want;     // levels 1 to 5 (ties to even)
  };
  const Case cases[] = {
      {RemapType16s, 0, 4, 5, 4},           {RemapType16s, 0, 12, 14, 14},
      {RemapType16s, 0, -4, -5, -4},        {RemapType16s, -32768, 32767, 32767, 32767},
      {RemapType16s, 32767, -32768, -32768, -32768},
      {RemapType16u, 0, 65535, 65535, 65535}, {RemapType16u, 65535, 0, 0, 0},
      {RemapType16u, 0, 4, 5, 4},
  };
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (const Case& c : cases) {
      auto run = [&](auto zero, int row) {
        using S = decltype(zero);
        std::vector<S> src(60, S(0));
        src[20] = static_cast<S>(c.a), src[21] = static_cast<S>(c.b),
        src[22] = static_cast<S>(c.b), src[23] = static_cast<S>(c.a);
        std::vector<S> dst(1, S(7));
        RunCell(level, row, src, 10, 6, 1, std::vector<float>{1.5f}, std::vector<float>{2.f},
                dst);
        EXPECT_EQ(int(dst[0]), level == 0 ? c.want0 : c.want)
            << "level " << level << " a " << c.a << " b " << c.b;
      };
      if (c.type == RemapType16s)
        run(int16_t{}, RemapRow16sC1);
      else
        run(uint16_t{}, RemapRow16uC1);
    }
  }
}

// 32f: a subnormal is kept on the interior path of levels 1 to 5 and
// flushed by the helpers (level 0, and the border).
TEST(RemapCatmullRomCells, Float32SubnormalsInsideAndOnTheBorder) {
  const float tiny = 1e-39f;
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    std::vector<float> src(60, 0.f);
    src[2 * 10 + 3] = tiny;  // interior (3, 2)
    src[0] = tiny;           // border (0, 0)
    std::vector<float> dst(2, 5.f);
    RunCell(level, RemapRow32fC1, src, 10, 6, 1, std::vector<float>{3.f, 0.f},
            std::vector<float>{2.f, 0.f}, dst);
    EXPECT_EQ(dst[0], level == 0 ? 0.f : tiny) << "level " << level;
    EXPECT_EQ(dst[1], 0.f) << "level " << level;
    EXPECT_FALSE(std::signbit(dst[1]));
  }
}

// Bounds are inclusive; beyond them, NaN in either map (the other inside or
// NaN), and empty sizes leave every pixel; W = 10 reads 8, 9, 9, 9 at 9.0.
TEST(RemapCatmullRomCells, BoundsNanAndSizes) {
  const float nan = std::nanf("");
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    std::vector<uint8_t> src(4 * 10 * 6);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 5 + 1);
    // ROI x 2..7, y 1..4.
    const std::vector<float> xs = {7.f, 2.f, 7.001f, 1.999f, nan, 3.f, nan, 4.f};
    const std::vector<float> ys = {4.f, 1.f, 2.f, 2.f, 2.f, nan, nan, 4.001f};
    std::vector<uint8_t> dst(4 * xs.size(), 0xAB);
    RunCell(level, RemapRow8uAC4, src, 10, 6, 4, xs, ys, dst, 2, 1, 7, 4);
    EXPECT_EQ(0, std::memcmp(&dst[0], &src[4 * (4 * 10 + 7)], 3)) << "level " << level;
    EXPECT_EQ(0, std::memcmp(&dst[4], &src[4 * (1 * 10 + 2)], 3)) << "level " << level;
    EXPECT_EQ(dst[3], 0xAB);  // AC4 keeps channel 3
    for (size_t k = 8; k < dst.size(); ++k) EXPECT_EQ(dst[k], 0xAB) << "level " << level << " " << k;

    // x = 9.0 on W = 10: column 9 itself; x = 8.0 (border) column 8.
    std::vector<uint8_t> d(8, 0);
    RunCell(level, RemapRow8uC4, src, 10, 6, 4, std::vector<float>{9.f, 8.f},
            std::vector<float>{3.f, 3.f}, d);
    EXPECT_EQ(0, std::memcmp(&d[0], &src[4 * (3 * 10 + 9)], 4));
    EXPECT_EQ(0, std::memcmp(&d[4], &src[4 * (3 * 10 + 8)], 4));

    // Width or height 0 or negative: nothing written.
    for (int32_t wdt : {0, -3}) {
      std::vector<uint8_t> e(4, 0x5A);
      const RemapKernelFn cell = RemapKernelTableForTesting(level).cell[kNormal][RemapRow8uC4][kColumn];
      const float x1 = 3.f;
      CallRemapCell(cell, RemapCellArgs{src.data(), 40, e.data(), 4, &x1, 0, &x1, 0, wdt, 1, 0, 0,
                                        9, 5, 9, 5});
      CallRemapCell(cell, RemapCellArgs{src.data(), 40, e.data(), 4, &x1, 0, &x1, 0, 1, wdt, 0, 0,
                                        9, 5, 9, 5});
      for (uint8_t b : e) EXPECT_EQ(b, 0x5A);
    }
  }
}

// Tap start just below an integer: 0.99999994 has ix 1 and a fraction of
// -2^-24; 1 - 2^-23 has ix 0 and 2 - 2^-23 has ix 1 with fraction
// 1 - 2^-23, so both are the pixel just left of the integer (no jump to the
// neighbour).
TEST(RemapCatmullRomCells, TapStartBelowAnInteger) {
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    std::vector<float> src(60);
    for (int i = 0; i < 60; ++i) src[i] = static_cast<float>((i % 10) * 10);
    const std::vector<float> xs = {std::nextafter(1.f, 0.f) , 1.f - std::ldexp(1.f, -23),
                                   2.f - std::ldexp(1.f, -23)};
    std::vector<float> dst(3, -1.f);
    RunCell(level, RemapRow32fC1, src, 10, 6, 1, xs, std::vector<float>(3, 2.f), dst);
    EXPECT_NEAR(dst[0], 10.f, 1e-4f) << "level " << level;
    EXPECT_NEAR(dst[1], 10.f, 1e-4f) << "level " << level;
    EXPECT_NEAR(dst[2], 20.f, 1e-4f) << "level " << level;
  }
}

// Code 6 without the smooth bit runs RemapCatmullRom_8u_C4 of the running
// level (its ties tell level 0 from the others).
TEST(RemapCatmullRomCells, EntryPointReachesItsLevelsCell) {
  std::vector<uint8_t> src(4 * 10 * 6, 0);
  for (int c = 0; c < 4; ++c) {
    src[4 * 20 + c] = 16, src[4 * 21 + c] = 4, src[4 * 22 + c] = 4, src[4 * 23 + c] = 16;
  }
  const float xs[2] = {1.5f, 4.25f}, ys[2] = {2.f, 2.5f};
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    uint8_t viaEntry[8], direct[8];
    std::memset(viaEntry, 0, 8);
    std::memset(direct, 0, 8);
    ASSERT_EQ(RemapImage4x8(src.data(), {10, 6}, 40, {0, 0, 10, 6}, xs, 8, ys, 8, viaEntry, 8,
                            {2, 1}, 6),
              StatusOk);
    CallRemapCell(RemapKernelTableForTesting(level).cell[kNormal][RemapRow8uC4][kColumn],
                  RemapCellArgs{src.data(), 40, direct, 8, xs, 8, ys, 8, 2, 1, 0, 0, 9, 5, 9, 5});
    EXPECT_EQ(0, std::memcmp(viaEntry, direct, 8)) << "level " << level;
    EXPECT_EQ(viaEntry[0], level == 0 ? 3 : 2) << "level " << level;
  }
}

// Long rows of interior points (whole vector blocks take the fast paths of
// the hot cells), with a few border and outside points mixed in, against
// the model at every level.
TEST(RemapCatmullRomCells, LongInteriorRowsMatchTheModel) {
  const RemapFamilyModel* family = FindRemapModel(kColumn, kNormal);
  ASSERT_NE(family, nullptr);
  std::mt19937 rng(2801);
  std::uniform_real_distribution<float> ux(1.f, 16.99f), uy(1.f, 8.99f);
  const int w = 20, h = 12, n = 203, rowsOut = 3;
  for (int row : {RemapRow8uC4, RemapRow8uAC4, RemapRow8uC1, RemapRow32fC1, RemapRow32fC4,
                  RemapRow32fC3, RemapRow32fAC4}) {
    RemapRowShape shape;
    ASSERT_TRUE(RemapRowShapeOf(row, &shape));
    std::vector<uint8_t> src(static_cast<size_t>(w) * h * shape.stride * shape.sampleSize);
    for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>(rng());
    if (shape.type == RemapType32f)
      for (size_t k = 0; k < src.size(); k += 4) {
        const float v = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 8.f;
        std::memcpy(&src[k], &v, 4);
      }
    std::vector<float> xs(static_cast<size_t>(n) * rowsOut), ys(xs.size());
    for (size_t k = 0; k < xs.size(); ++k) {
      xs[k] = ux(rng);
      ys[k] = uy(rng);
      if (k % 97 == 5) xs[k] = 0.25f;        // border
      if (k % 89 == 7) ys[k] = 11.f;         // border, last row
      if (k % 83 == 9) xs[k] = std::nanf("");  // outside
    }
    const int pixelBytes = shape.stride * shape.sampleSize;
    for (int level = 0; level < kLevelCount; ++level) {
      if (!MachineHasLevel(level)) continue;
      std::vector<uint8_t> dst(static_cast<size_t>(n) * rowsOut * pixelBytes, 0x3C);
      std::vector<uint8_t> want = dst;
      RemapCellArgs a{src.data(), w * pixelBytes, dst.data(), n * pixelBytes, xs.data(), 4 * n,
                      ys.data(),  4 * n,          n,          rowsOut,        0,         0,
                      w - 1,      h - 1,          w - 1,      h - 1};
      CallRemapCell(RemapKernelTableForTesting(level).cell[kNormal][row][kColumn], a);
      a.dst = want.data();
      family->model(level, kNormal, row, a);
      EXPECT_EQ(0, std::memcmp(dst.data(), want.data(), dst.size()))
          << "level " << level << " row " << row;
    }
  }
}

// ---- Sum order of the 8u interior ----------------------------------------------

// The interior weights of one axis, fused at levels 4 and 5, computed as the
// levels do (in float).
void FloatWeights(float t, bool fused, float w[4]) {
  const float u = 0.5f * t, v = t - 1.f, q = 3.f * (t * t);
  w[0] = -(v * (v * u));
  w[3] = t * (v * u);
  if (fused) {
    w[1] = std::fma(std::fma(-5.f, t, q), u, 1.f);
    w[2] = u * std::fma(-std::fma(3.f, t, -4.f), t, 1.f);
  } else {
    w[1] = (q - 5.f * t) * u + 1.f;
    w[2] = u * ((4.f * t - q) + 1.f);
  }
}

// An 8u point whose float total sits within a fraction of an ulp of k + 0.5
// rounds by its order of additions: a byte only differs between two float
// orders there. Points are tuned to that (by their x fraction, on a fine
// grid near x = 1) and run in long interior rows, so that the 8- and
// 16-point vector blocks, not the one-point tails, meet them.
TEST(RemapCatmullRomCells, NearHalfTotalsPinTheSumOrder) {
  const RemapFamilyModel* family = FindRemapModel(kColumn, kNormal);
  ASSERT_NE(family, nullptr);
  constexpr int w = 6, h = 120, perRow = 256, rowsOut = 4;
  constexpr int points = perRow * rowsOut;
  for (int row : {RemapRow8uC4, RemapRow8uAC4, RemapRow8uC1}) {
    RemapRowShape shape;
    ASSERT_TRUE(RemapRowShapeOf(row, &shape));
    const int stride = shape.stride;
    std::mt19937 rng(2828 + row);
    std::vector<uint8_t> src(static_cast<size_t>(w) * h * stride);
    for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
    std::uniform_real_distribution<float> uf(0.f, 0.99f);
    std::uniform_real_distribution<double> ux(1.0, 1.99);
    // Half of the points are tuned for the fused weights of levels 4 and 5,
    // half for the plain ones of levels 1 to 3.
    std::vector<float> xs, ys;
    for (int set = 0; set < 2; ++set) {
      const bool fused = set == 0;
      int found = 0;
      for (int tries = 0; found < points / 2 && tries < 40 * points; ++tries) {
        const int iy = 1 + static_cast<int>(rng() % (h - 3));
        const float y = static_cast<float>(iy) + uf(rng);
        float wy[4];
        FloatWeights(y - static_cast<float>(iy), fused, wy);
        const int c = tries % shape.written;
        const uint8_t* block = &src[(static_cast<size_t>(iy - 1) * w) * stride + c];
        // The exact total at the float weights of x (ix = 1).
        auto exact = [&](float x) {
          float wx[4];
          FloatWeights(x - 1.f, fused, wx);
          double v = 0;
          for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
              v += double(wy[r]) * double(wx[k]) * block[(r * w + k) * stride];
          return v;
        };
        double x = ux(rng);
        const double half = std::floor(exact(static_cast<float>(x))) + 0.5;
        if (half < 0.5 || half > 254.5) continue;
        for (int step = 0; step < 3 && x >= 1.0 && x <= 1.99; ++step) {
          const double v = exact(static_cast<float>(x)), dx = 1.0 / 4096;
          const double slope = (exact(static_cast<float>(x + dx)) - v) / dx;
          if (std::fabs(slope) < 1.0) break;
          x += (half - v) / slope;
        }
        if (!(x >= 1.0 && x <= 1.99)) continue;
        float best = static_cast<float>(x), bestGap = 1.f;
        float probe = best;
        for (int k = 0; k < 16; ++k) probe = std::nextafter(probe, 0.f);
        for (int k = 0; k < 33; ++k, probe = std::nextafter(probe, 2.f)) {
          const float gap = static_cast<float>(std::fabs(exact(probe) - half));
          if (gap < bestGap) bestGap = gap, best = probe;
        }
        if (bestGap > std::ldexp(1.f, -18)) continue;
        xs.push_back(best);
        ys.push_back(y);
        ++found;
      }
      ASSERT_EQ(found, points / 2) << "row " << row << ": the search ran out";
    }
    const int pixelBytes = stride;
    for (int level = 0; level < kLevelCount; ++level) {
      if (!MachineHasLevel(level)) continue;
      std::vector<uint8_t> dst(static_cast<size_t>(points) * pixelBytes, 0x3C);
      std::vector<uint8_t> want = dst;
      RemapCellArgs a{src.data(), w * pixelBytes, dst.data(), perRow * pixelBytes,
                      xs.data(),  4 * perRow,     ys.data(),  4 * perRow,
                      perRow,     rowsOut,        0,          0,
                      w - 1,      h - 1,          w - 1,      h - 1};
      CallRemapCell(RemapKernelTableForTesting(level).cell[kNormal][row][kColumn], a);
      a.dst = want.data();
      family->model(level, kNormal, row, a);
      int differ = 0;
      for (size_t k = 0; k < dst.size(); ++k) differ += dst[k] != want[k];
      EXPECT_EQ(differ, 0) << "level " << level << " row " << row;
    }
  }
}

}  // namespace
}  // namespace kf::testing
