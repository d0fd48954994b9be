// The 3-lobe Lanczos remap, smooth edges: the band's vectors at every level,
// the ROI's values against the normal-edge cells, and the NaN rule (the
// table walk of remap_table_test.cpp checks every cell against the model at
// random).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/remap/remap.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/remap_harness.h"

namespace kf::testing {
namespace {

constexpr int kW = 12, kH = 12;  // source size
struct Roi {
  int x0, y0, x1, y1;
};
constexpr Roi kRoi = {3, 3, 8, 8};

RemapKernelFn Cell(int level, int group, int row) {
  return RemapKernelTableForTesting(level).cell[group][row][RemapColumnLanczos];
}

// Calls one cell on a row of points; dst holds the old pixels.
template <class S, class M>
std::vector<S> RunSmoothCell(int level, int group, int row, int stride, const std::vector<S>& src,
                             const std::vector<M>& xs, const std::vector<M>& ys, std::vector<S> dst,
                             Roi roi = kRoi) {
  const int n = static_cast<int>(xs.size());
  const int32_t step = kW * stride * static_cast<int32_t>(sizeof(S));
  const int32_t mapStep = n * static_cast<int32_t>(sizeof(M));
  CallRemapCell(
      Cell(level, group, row),
      RemapCellArgs{src.data(), step, dst.data(), n * stride * static_cast<int32_t>(sizeof(S)),
                    xs.data(), mapStep, ys.data(), mapStep, n, 1, roi.x0, roi.y0, roi.x1, roi.y1,
                    kW - 1, kH - 1});
  return dst;
}

template <class S>
std::vector<S> Constant(int stride, S v) {
  return std::vector<S>(static_cast<size_t>(kW) * kH * stride, v);
}

// Every level's smooth cell of a row keeps the old pixel at a = 1 (band
// bounds inclusive, corners too) and blends with the given weights.
TEST(RemapLanczosSmooth, BandWeightsAndEdgePixel) {
  // Edge pixel values: 80 everywhere, 200 at (roiXmin + 2, roiYmax).
  std::vector<uint8_t> src = Constant<uint8_t>(4, 80);
  for (int c = 0; c < 4; ++c) src[(kRoi.y1 * kW + kRoi.x0 + 2) * 4 + c] = 200;
  const float x0 = kRoi.x0, x1 = kRoi.x1, y0 = kRoi.y0, y1 = kRoi.y1;
  struct Case {
    float x, y;
    int want;  // old pixel 160 (40 for the 200 edge)
  };
  const Case cases[] = {
      {x0 - 1, 5.5f, 160},           // band bound: a = 1
      {x1 + 1, y1 + 1, 160},         // corner on the bounds
      {x0 - 1, y0 - 0.5f, 160},      // corner, one axis on its bound: a = 1
      {x0 - 0.5f, y0 - 0.25f, 130},  // e = 0.375, a = 0.625
      {x0 - 0.5f, y0 - 0.5f, 140},   // a = 0.75
      {x0 + 2.7f, y1 + 0.25f, 160},  // edge (x0 + 2, y1) = 200, a = 0.25, old 40
  };
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (const Case& k : cases) {
      const uint8_t old = k.x == x0 + 2.7f ? 40 : 160;
      const auto out = RunSmoothCell<uint8_t, float>(level, RemapGroupSmooth, RemapRow8uC4, 4, src,
                                                     {k.x}, {k.y}, std::vector<uint8_t>(4, old));
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(out[c], k.want) << "level " << level << " (" << k.x << ", " << k.y << ")";
    }
  }
}

// Inside the ROI (bounds included) the smooth cells store what the normal
// cells store, bit for bit, for every type and layout at every level.
TEST(RemapLanczosSmooth, InsideTheRoiIsTheNormalValue) {
  std::mt19937 rng(31);
  const int n = 64;
  std::vector<float> xs(n), ys(n);
  for (int i = 0; i < n; ++i) {
    xs[i] = i < 4 ? (i % 2 ? float(kRoi.x0) : float(kRoi.x1))
                  : std::uniform_real_distribution<float>(kRoi.x0, kRoi.x1)(rng);
    ys[i] = std::uniform_real_distribution<float>(kRoi.y0, kRoi.y1)(rng);
  }
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (int row = 0; row < RemapRowCount; ++row) {
      if (Cell(level, RemapGroupSmooth, row) == nullptr) continue;
      RemapRowShape shape;
      ASSERT_TRUE(RemapRowShapeOf(row, &shape));
      VisitRemapRowTypes(row, [&](auto s, auto m) {
        using S = decltype(s);
        using M = decltype(m);
        std::vector<S> src = Constant<S>(shape.stride, S{});
        for (auto& v : src) v = static_cast<S>(rng() % 200);
        const std::vector<S> old(static_cast<size_t>(n) * shape.stride, S{7});
        const std::vector<M> mx(xs.begin(), xs.end()), my(ys.begin(), ys.end());
        const auto a =
            RunSmoothCell<S, M>(level, RemapGroupSmooth, row, shape.stride, src, mx, my, old);
        const auto b =
            RunSmoothCell<S, M>(level, RemapGroupNormal, row, shape.stride, src, mx, my, old);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(S)), 0)
            << "level " << level << " row " << row;
      });
    }
  }
}

// A one-pixel ROI: the pixel itself takes the Lanczos value, the rest of
// the square [c - 1, c + 1] x [r - 1, r + 1] blends pixel (c, r).
TEST(RemapLanczosSmooth, OnePixelRoi) {
  std::vector<uint8_t> src = Constant<uint8_t>(4, 10);
  for (int c = 0; c < 4; ++c) src[(6 * kW + 5) * 4 + c] = 110;
  const Roi one = {5, 6, 5, 6};
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    const auto out = RunSmoothCell<uint8_t, float>(
        level, RemapGroupSmooth, RemapRow8uC4, 4, src, {5.0f, 4.5f, 5.0f, 6.0f, 6.01f, 4.5f},
        {6.0f, 6.0f, 6.5f, 7.0f, 6.0f, 5.5f}, std::vector<uint8_t>(24, 50), one);
    const auto normal =
        RunSmoothCell<uint8_t, float>(level, RemapGroupNormal, RemapRow8uC4, 4, src, {5.0f}, {6.0f},
                                      std::vector<uint8_t>(4, 50), one);
    const int want[6] = {normal[0], 80, 80, 50, 50, 65};  // corner a = 0.75
    for (int p = 0; p < 6; ++p)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(out[p * 4 + c], want[p]) << level << " " << p;
  }
}

// Rounding of the blend: level 0 adds 0.5 in double (16s away from zero);
// levels 1 to 5 round ties to even.
TEST(RemapLanczosSmooth, BlendRounding) {
  const float xa = kRoi.x1 + 0.5f, xq = kRoi.x1 + 0.75f, y = 5.0f;  // a = 0.5, 0.75
  struct Case {
    int row;
    double edge, old;
    float x;
    double level0, rows;
  };
  const Case cases[] = {
      {RemapRow8uC4, 1, 2, xa, 2, 2},      {RemapRow8uC4, 2, 1, xa, 2, 2},
      {RemapRow8uC4, 5, 0, xa, 3, 2},      {RemapRow8uC4, 7, 0, xa, 4, 4},
      {RemapRow8uC1, 5, 0, xa, 3, 2},      {RemapRow16uC3, 5, 0, xa, 3, 2},
      {RemapRow16sC4, -1, -2, xa, -2, -2}, {RemapRow16sC4, -2, 3, xa, 1, 0},
      {RemapRow16sC4, 0, -3, xa, -2, -2},  {RemapRow16sC1, -5, 0, xa, -3, -2},
      {RemapRow16sC4, -7, 0, xa, -4, -4},  {RemapRow16sAC4, -5, 0, xq, -1, -1},
  };
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (const Case& k : cases) {
      RemapRowShape shape;
      ASSERT_TRUE(RemapRowShapeOf(k.row, &shape));
      VisitRemapRowTypes(k.row, [&](auto s, auto) {
        using S = decltype(s);
        const auto out =
            RunSmoothCell<S, float>(level, RemapGroupSmooth, k.row, shape.stride,
                                    Constant<S>(shape.stride, static_cast<S>(k.edge)), {k.x}, {y},
                                    std::vector<S>(shape.stride, static_cast<S>(k.old)));
        for (int c = 0; c < shape.written; ++c)
          EXPECT_EQ(out[c], level == 0 ? k.level0 : k.rows)
              << "level " << level << " row " << k.row << " E " << k.edge << " D " << k.old;
      });
    }
  }
}

// Floats: an infinite or NaN edge at e = 0 gives NaN; the rows' E + (D - E) a
// loses a small D next to a large E (E = 1, D = 1e-8, a = 1 stores 0).
TEST(RemapLanczosSmooth, FloatBlend) {
  const float x = kRoi.x0 - 1.0f, y = 5.0f;
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (float e : {std::numeric_limits<float>::infinity(), std::nanf("")}) {
      auto out = RunSmoothCell<float, float>(level, RemapGroupSmooth, RemapRow32fC1, 1,
                                             Constant<float>(1, e), {x}, {y}, {3.0f});
      EXPECT_TRUE(std::isnan(out[0])) << level;
      const auto d =
          RunSmoothCell<double, double>(level, RemapGroupSmooth, RemapRow64fC3, 3,
                                        Constant<double>(3, e), {x}, {y}, {3.0, 3.0, 3.0});
      for (double v : d) EXPECT_TRUE(std::isnan(v)) << level;
    }
    const auto f = RunSmoothCell<float, float>(level, RemapGroupSmooth, RemapRow32fC4, 4,
                                               Constant<float>(4, 1.0f), {x}, {y},
                                               std::vector<float>(4, 1e-8f));
    for (float v : f) EXPECT_EQ(v, level == 0 ? 1e-8f : 0.0f) << level;
    // 64f: 0.75 E + 0.25 D exactly.
    const auto d = RunSmoothCell<double, double>(level, RemapGroupSmooth, RemapRow64fAC4, 4,
                                                 Constant<double>(4, 4.0), {kRoi.x1 + 0.25}, {5.0},
                                                 {8.0, 8.0, 8.0, -9.0});
    EXPECT_EQ(d, (std::vector<double>{5.0, 5.0, 5.0, -9.0})) << level;
  }
}

// A NaN in either map, the other coordinate inside, in the band or beyond,
// leaves the pixel unchanged in every smooth cell at every level.
TEST(RemapLanczosSmooth, NanLeavesThePixel) {
  const float nan = std::nanf("");
  const std::vector<float> others = {5.0f, kRoi.x0 - 0.5f, kRoi.x1 + 1.0f, 100.0f, nan};
  std::vector<float> xs, ys;
  for (float o : others) {
    xs.insert(xs.end(), {nan, o});
    ys.insert(ys.end(), {o, nan});
  }
  const size_t n = xs.size();
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (int row = 0; row < RemapRowCount; ++row) {
      if (Cell(level, RemapGroupSmooth, row) == nullptr) continue;
      RemapRowShape shape;
      ASSERT_TRUE(RemapRowShapeOf(row, &shape));
      VisitRemapRowTypes(row, [&](auto s, auto m) {
        using S = decltype(s);
        using M = decltype(m);
        const std::vector<S> old(n * shape.stride, S{9});
        const std::vector<M> mx(xs.begin(), xs.end()), my(ys.begin(), ys.end());
        const auto out = RunSmoothCell<S, M>(level, RemapGroupSmooth, row, shape.stride,
                                             Constant<S>(shape.stride, S{1}), mx, my, old);
        EXPECT_EQ(out, old) << "level " << level << " row " << row;
      });
    }
  }
}

// Blend and interior values are bit-identical within a level group.
TEST(RemapLanczosSmooth, LevelGroupsAgree) {
  std::mt19937 rng(12);
  const int n = 400;
  std::vector<uint8_t> src8(kW * kH * 4), old8(n * 4);
  for (auto& v : src8) v = static_cast<uint8_t>(rng());
  for (auto& v : old8) v = static_cast<uint8_t>(rng());
  std::vector<float> src32(kW * kH * 3), old32(n * 3);
  for (auto& v : src32) v = std::uniform_real_distribution<float>(-1000.f, 1000.f)(rng);
  for (auto& v : old32) v = std::uniform_real_distribution<float>(-1000.f, 1000.f)(rng);
  std::vector<float> xs(n), ys(n);
  for (int i = 0; i < n; ++i) {  // mostly in the band
    xs[i] = std::uniform_real_distribution<float>(kRoi.x0 - 1.2f, kRoi.x1 + 1.2f)(rng);
    ys[i] = std::uniform_real_distribution<float>(kRoi.y0 - 1.2f, kRoi.y1 + 1.2f)(rng);
  }
  std::vector<uint8_t> ref8[2];
  std::vector<float> ref32[2];
  for (int level = 1; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    const int g = level >= 4 ? 1 : 0;
    const auto a =
        RunSmoothCell<uint8_t, float>(level, RemapGroupSmooth, RemapRow8uC4, 4, src8, xs, ys, old8);
    const auto b = RunSmoothCell<float, float>(level, RemapGroupSmooth, RemapRow32fC3, 3, src32, xs,
                                               ys, old32);
    if (ref8[g].empty()) {
      ref8[g] = a;
      ref32[g] = b;
      continue;
    }
    EXPECT_EQ(a, ref8[g]) << level;
    EXPECT_EQ(std::memcmp(b.data(), ref32[g].data(), b.size() * 4), 0) << level;
  }
}

// No rows: nothing is written; rows of no width: nothing either.
TEST(RemapLanczosSmooth, EmptyRectangles) {
  const std::vector<uint8_t> src = Constant<uint8_t>(4, 1);
  const float xs[3] = {5, 5, 5}, ys[3] = {5, 5, 5};
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (auto wh : {std::pair{3, 0}, std::pair{3, -2}, std::pair{0, 3}, std::pair{-1, 3}}) {
      uint8_t dst[12];
      std::memset(dst, 0xEE, sizeof dst);
      CallRemapCell(Cell(level, RemapGroupSmooth, RemapRow8uC4),
                    RemapCellArgs{src.data(), kW * 4, dst, 4, xs, 4, ys, 4, wh.first, wh.second, 0,
                                  0, kW - 1, kH - 1, kW - 1, kH - 1});
      for (uint8_t b : dst) EXPECT_EQ(b, 0xEE) << level;
    }
  }
}

}  // namespace
}  // namespace kf::testing
