// The Catmull-Rom column, smooth edges: the band blend's values and
// rounding per level, the band's geometry, points inside the ROI against
// the normal cell of the same level (bit for bit), and the entry point's
// call. The table walk (remap_table_test.cpp) checks every cell against the
// model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/status.h"
#include "engine/engine.h"
#include "engine/remap/remap.h"
#include "engine/remap/remap_types.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/remap_harness.h"

namespace kf::testing {
namespace {

constexpr int kSmooth = RemapGroupSmooth;
constexpr int kNormal = RemapGroupNormal;
constexpr int kColumn = RemapColumnCatmullRom;

struct Roi {
  int32_t x0, y0, x1, y1;
};

// One row of points through a cell of the column: source w x h, `stride`
// samples per pixel, destination as given (its old values are the blend's D).
template <class S, class M>
void RunCell(int level, int group, int row, const std::vector<S>& src, int w, int h, int stride,
             const std::vector<M>& xs, const std::vector<M>& ys, std::vector<S>& dst, Roi roi) {
  const RemapKernelFn cell = RemapKernelTableForTesting(level).cell[group][row][kColumn];
  ASSERT_NE(cell, nullptr);
  const int32_t n = static_cast<int32_t>(xs.size());
  CallRemapCell(cell, RemapCellArgs{src.data(), static_cast<int32_t>(w * stride * sizeof(S)),
                                    dst.data(), static_cast<int32_t>(n * stride * sizeof(S)),
                                    xs.data(), 0, ys.data(), 0, n, 1, roi.x0, roi.y0, roi.x1,
                                    roi.y1, w - 1, h - 1});
}

// ---- Blend values ------------------------------------------------------------

// One C1 band point: a source 20 x 4 whose pixel (10, 1) is E, the ROI
// x 10..15, y 1..2, the destination D. `a` 0.25 or 0.5 on one axis (x =
// 10 - a, y = 1), or a corner at 0.5 on both (then a = 0.75).
struct BlendCase {
  int type;
  double e, d;
  double a;        // 0.25, 0.5, or -1 for the corner
  double want0;    // level 0
  double want;     // levels 1 to 5
};

template <class S, class M>
double BlendOne(int level, int row, const BlendCase& c) {
  std::vector<S> src(80, S(0));
  src[1 * 20 + 10] = static_cast<S>(c.e);
  const M x = c.a < 0 ? M(9.5) : M(10) - static_cast<M>(c.a);
  const M y = c.a < 0 ? M(0.5) : M(1);
  std::vector<S> dst(1, static_cast<S>(c.d));
  RunCell<S, M>(level, kSmooth, row, src, 20, 4, 1, {x}, {y}, dst, {10, 1, 15, 2});
  return static_cast<double>(dst[0]);
}

TEST(RemapCatmullRomSmooth, BlendValuesAndRoundingByLevel) {
  const BlendCase cases[] = {
      {RemapType8u, 100, 200, 0.25, 125, 125},
      {RemapType8u, 100, 201, 0.5, 151, 150},
      {RemapType8u, 0, 200, -1, 150, 150},
      {RemapType8u, 10, 11, 0.5, 11, 10},
      {RemapType8u, 11, 10, 0.5, 11, 10},
      {RemapType8u, 9, 10, 0.5, 10, 10},
      {RemapType8u, 11, 12, 0.5, 12, 12},
      {RemapType16u, 1000, 3000, 0.25, 1500, 1500},
      {RemapType16u, 0, 40000, -1, 30000, 30000},
      {RemapType16u, 1001, 1002, 0.5, 1002, 1002},
      {RemapType16u, 1002, 1003, 0.5, 1003, 1002},
      {RemapType16s, -100, -201, 0.5, -151, -150},
      {RemapType16s, 100, -100, 0.25, 50, 50},
      {RemapType16s, 0, 5, 0.5, 3, 2},
      {RemapType16s, 0, -5, 0.5, -3, -2},
      {RemapType16s, 0, 3, 0.5, 2, 2},
      {RemapType32f, 100, 200, 0.25, 125, 125},
      {RemapType32f, 0, 200, -1, 150, 150},
      {RemapType64f, 0, 200, -1, 150, 150},
  };
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (const BlendCase& c : cases) {
      double got = 0;
      switch (c.type) {
        case RemapType8u: got = BlendOne<uint8_t, float>(level, RemapRow8uC1, c); break;
        case RemapType16u: got = BlendOne<uint16_t, float>(level, RemapRow16uC1, c); break;
        case RemapType16s: got = BlendOne<int16_t, float>(level, RemapRow16sC1, c); break;
        case RemapType32f: got = BlendOne<float, float>(level, RemapRow32fC1, c); break;
        default: got = BlendOne<double, double>(level, RemapRow64fC1, c); break;
      }
      EXPECT_EQ(got, level == 0 ? c.want0 : c.want)
          << "level " << level << " type " << c.type << " E " << c.e << " D " << c.d << " a "
          << c.a;
    }
  }
}

// The float a = 1 cancellation is kept: E + (D - E) x 1 is not D when D is
// lost beside E (levels 1 to 5; level 0 adds E x 0 + D x 1).
TEST(RemapCatmullRomSmooth, FloatCancellationAtTheOuterEdge) {
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    std::vector<float> s32(80, 0.f);
    s32[30] = 1.f;
    std::vector<float> d32(1, 1e-30f);
    RunCell<float, float>(level, kSmooth, RemapRow32fC1, s32, 20, 4, 1, {9.f}, {1.f}, d32,
                          {10, 1, 15, 2});
    EXPECT_EQ(d32[0], level == 0 ? 1e-30f : 0.f) << "level " << level;
    std::vector<double> s64(80, 0.0);
    s64[30] = 1e20;
    std::vector<double> d64(1, 0.1);
    RunCell<double, double>(level, kSmooth, RemapRow64fC1, s64, 20, 4, 1, {9.0}, {1.0}, d64,
                            {10, 1, 15, 2});
    EXPECT_EQ(d64[0], level == 0 ? 0.1 : 0.0) << "level " << level;
  }
}

// ---- Band geometry -----------------------------------------------------------

TEST(RemapCatmullRomSmooth, BandGeometry) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    // 8u C1, 20 x 4, columns hold 10 x column, ROI x 10..15, y 1..2.
    std::vector<uint8_t> src(80);
    for (int i = 0; i < 80; ++i) src[i] = static_cast<uint8_t>((i % 20) * 10);
    {
      // X0 - 1 keeps D (a = 1); X0 - 1.01, Y1 + 1.01 and NaN in either map
      // (the other inside, in the band, beyond or NaN) are untouched.
      const std::vector<float> xs = {9.f, 8.99f, 12.f, nan, 12.f, nan, nan, 9.5f, 30.f};
      const std::vector<float> ys = {1.f, 1.f, 3.01f, 1.5f, nan, 0.5f, nan, nan, nan};
      std::vector<uint8_t> dst(xs.size(), 201);
      RunCell(level, kSmooth, RemapRow8uC1, src, 20, 4, 1, xs, ys, dst, {10, 1, 15, 2});
      for (size_t k = 0; k < dst.size(); ++k)
        EXPECT_EQ(dst[k], 201) << "level " << level << " point " << k;
    }
    {
      // x = X0 is inside: the normal cell's value.
      std::vector<uint8_t> a(1, 7), b(1, 7);
      RunCell<uint8_t, float>(level, kSmooth, RemapRow8uC1, src, 20, 4, 1, {10.f}, {1.5f}, a,
                              {10, 1, 15, 2});
      RunCell<uint8_t, float>(level, kNormal, RemapRow8uC1, src, 20, 4, 1, {10.f}, {1.5f}, b,
                              {10, 1, 15, 2});
      EXPECT_EQ(a[0], 100) << "level " << level;
      EXPECT_EQ(a[0], b[0]) << "level " << level;
    }
    {
      // X0 = 0: x = -1 keeps D, x = -0.5 blends column 0; y = Y1 + 0.3
      // with x = 5.9 takes column 5 (trunc, not round) of row Y1.
      const std::vector<float> xs = {-1.f, -0.5f, 5.9f};
      const std::vector<float> ys = {1.f, 1.f, 2.3f};
      std::vector<uint8_t> dst(3, 200);
      RunCell(level, kSmooth, RemapRow8uC1, src, 20, 4, 1, xs, ys, dst, {0, 0, 9, 2});
      EXPECT_EQ(dst[0], 200) << "level " << level;
      EXPECT_EQ(dst[1], 100) << "level " << level;  // 0 x 0.5 + 200 x 0.5
      EXPECT_EQ(dst[2], 95) << "level " << level;  // 50 + 150 x 0.3 (column 6: 102)
    }
    {
      // 64f: x = 4.99999995 in the band's inside axis takes column 4 (no
      // 1e-7 there); the same x inside the ROI starts its taps at 5.
      std::vector<double> s(80);
      for (int i = 0; i < 80; ++i) s[i] = (i % 20) * 10.0;
      std::vector<double> dst(1, 90.0);
      RunCell<double, double>(level, kSmooth, RemapRow64fC1, s, 20, 4, 1, {4.99999995}, {2.5},
                              dst, {0, 0, 9, 2});
      EXPECT_EQ(dst[0], 65.0) << "level " << level;  // 40 + 50 x 0.5
    }
    {
      // A ROI smaller than the image: the edge pixel lies on the ROI's
      // bound (column 15, row 2), not beyond it. AC4 keeps sample 3.
      std::vector<uint8_t> s4(4 * 80);
      for (int i = 0; i < 4 * 80; ++i) s4[i] = static_cast<uint8_t>(((i / 4) % 20) * 10 + i % 4);
      std::vector<uint8_t> dst(8, 0);
      dst[3] = dst[7] = 0x77;
      RunCell<uint8_t, float>(level, kSmooth, RemapRow8uAC4, s4, 20, 4, 4, {15.5f, 16.f},
                              {2.5f, 2.f}, dst, {10, 1, 15, 2});
      // Corner 0.5, 0.5: a = 0.75, edge (15, 2) = 150 + c.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(dst[c], 38) << "level " << level;  // 37.5, 37.75, 38
      EXPECT_EQ(dst[3], 0x77);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(dst[4 + c], 0) << "level " << level;  // a = 1
      EXPECT_EQ(dst[7], 0x77);
    }
    {
      // Width or height 0 or negative: nothing written.
      for (int32_t n : {0, -3}) {
        std::vector<uint8_t> e(4, 0x5A);
        const RemapKernelFn cell =
            RemapKernelTableForTesting(level).cell[kSmooth][RemapRow8uC4][kColumn];
        const float x = 3.f;
        CallRemapCell(cell, RemapCellArgs{src.data(), 80, e.data(), 4, &x, 0, &x, 0, n, 1, 0,
                                          0, 9, 3, 9, 3});
        CallRemapCell(cell, RemapCellArgs{src.data(), 80, e.data(), 4, &x, 0, &x, 0, 1, n, 0,
                                          0, 9, 3, 9, 3});
        for (uint8_t b : e) EXPECT_EQ(b, 0x5A) << "level " << level;
      }
    }
  }
}

// A ROI bound above 2^24: roiXmax = 2^24 + 3 rounds to 2^24 + 4 as a float,
// so x = 2^24 + 4 passes as inside on its axis; its edge column stays on
// the ROI's last column (the next one lies past the image). The rows of
// this source overlap (step 8): a cell checks nothing and reads one pixel.
TEST(RemapCatmullRomSmooth, EdgeColumnKeptInTheRoiAbove2To24) {
  const int32_t last = (1 << 24) + 3;
  std::vector<uint8_t> src(static_cast<size_t>(8) + last + 1, 0);
  src[8 + static_cast<size_t>(last)] = 100;  // pixel (last, 1)
  const float x = 16777220.0f;               // 2^24 + 4
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    uint8_t dst = 200;
    const float y = 0.5f;
    CallRemapCell(RemapKernelTableForTesting(level).cell[kSmooth][RemapRow8uC1][kColumn],
                  RemapCellArgs{src.data(), 8, &dst, 1, &x, 4, &y, 4, 1, 1, 0, 1, last, 2, last,
                                2});
    EXPECT_EQ(dst, 150) << "level " << level;
  }
}

// ---- Inside points: the normal cell's bits -------------------------------------

// Random pictures and maps (runs inside the ROI, band points, NaN, beyond,
// and the tap-start points 0.5, 0.99999994, 5.5, 6.0 of a source 8 wide):
// every point inside the ROI gets exactly what the normal cell of the same
// level writes; every point beyond the band keeps its pixel.
TEST(RemapCatmullRomSmooth, InsidePointsEqualTheNormalCell) {
  std::mt19937 rng(2901);
  const int cases = RemapRunsEmulated() ? 2 : 12;
  for (int row = 0; row < RemapRowCount; ++row) {
    RemapRowShape shape;
    if (!RemapRowShapeOf(row, &shape)) continue;
    const int pixelBytes = shape.stride * shape.sampleSize;
    VisitRemapRowTypes(row, [&](auto s, auto m) {
      using S = decltype(s);
      using M = decltype(m);
      for (int n = 0; n < cases; ++n) {
        const int w = n == 0 ? 8 : 4 + static_cast<int>(rng() % 9);
        const int h = 4 + static_cast<int>(rng() % 9);
        const int32_t x0 = n == 0 ? 0 : static_cast<int32_t>(rng() % 3);
        const int32_t y0 = n == 0 ? 0 : static_cast<int32_t>(rng() % 3);
        const int32_t x1 = n == 0 ? w - 1 : w - 1 - static_cast<int32_t>(rng() % 2);
        const int32_t y1 = n == 0 ? h - 1 : h - 1 - static_cast<int32_t>(rng() % 2);
        const int dw = 1 + static_cast<int>(rng() % 48), dh = 3;
        std::vector<S> src(static_cast<size_t>(w) * h * shape.stride);
        for (auto& v : src) {
          if constexpr (std::is_integral_v<S>)
            v = static_cast<S>(rng());
          else
            v = static_cast<S>(static_cast<int>(rng() % 2001) - 1000) / S(8);
        }
        std::vector<M> xs(static_cast<size_t>(dw) * dh), ys(xs.size());
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (size_t k = 0; k < xs.size(); ++k) {
          const unsigned pick = rng() % 16;
          xs[k] = static_cast<M>(x0 + u(rng) * (x1 - x0));
          ys[k] = static_cast<M>(y0 + u(rng) * (y1 - y0));
          if (pick == 0) xs[k] = static_cast<M>(x0 - u(rng));
          if (pick == 1) ys[k] = static_cast<M>(y1 + u(rng));
          if (pick == 2) xs[k] = std::numeric_limits<M>::quiet_NaN();
          if (pick == 3) ys[k] = static_cast<M>(y0 - 1 - u(rng) - 0.01);
          if (pick == 4) xs[k] = static_cast<M>(x1), ys[k] = static_cast<M>(y1);
        }
        if (n == 0) {
          const M fixed[] = {M(0.5), M(0.99999994f), M(5.5), M(6.0), M(3.0), M(7.0)};
          for (size_t k = 0; k < std::size(fixed) && k < xs.size(); ++k) xs[k] = fixed[k];
        }
        std::vector<uint8_t> old(static_cast<size_t>(dw) * dh * pixelBytes);
        for (auto& b : old) b = static_cast<uint8_t>(rng());
        if constexpr (!std::is_integral_v<S>)
          for (size_t k = 0; k < old.size(); k += sizeof(S)) {
            const S v = static_cast<S>(rng() % 1000);
            std::memcpy(&old[k], &v, sizeof(S));
          }
        for (int level = 0; level < kLevelCount; ++level) {
          if (!MachineHasLevel(level)) continue;
          std::vector<uint8_t> smooth = old, normal = old;
          RemapCellArgs a{src.data(), w * pixelBytes, smooth.data(), dw * pixelBytes,
                          xs.data(),  dw * static_cast<int32_t>(sizeof(M)),
                          ys.data(),  dw * static_cast<int32_t>(sizeof(M)),
                          dw,         dh, x0, y0, x1, y1, w - 1, h - 1};
          CallRemapCell(RemapKernelTableForTesting(level).cell[kSmooth][row][kColumn], a);
          a.dst = normal.data();
          CallRemapCell(RemapKernelTableForTesting(level).cell[kNormal][row][kColumn], a);
          int failures = 0;
          for (int i = 0; i < dh && failures < 3; ++i)
            for (int j = 0; j < dw && failures < 3; ++j) {
              const ModelPointClass c = ModelClassify(level, kSmooth, a, xs[i * dw + j],
                                                      ys[i * dw + j]);
              const size_t at = (static_cast<size_t>(i) * dw + j) * pixelBytes;
              const uint8_t* want = c == ModelPointClass::Inside ? &normal[at]
                                    : c == ModelPointClass::Beyond ? &old[at]
                                                                   : nullptr;
              if (want == nullptr) continue;
              if (std::memcmp(&smooth[at], want, pixelBytes) != 0) {
                ++failures;
                ADD_FAILURE() << "level " << level << " row " << row << " case " << n
                              << " pixel (" << j << ", " << i << ") map (" << xs[i * dw + j]
                              << ", " << ys[i * dw + j] << ")";
              }
            }
        }
      }
    });
  }
}

// The levels agree within 1 on integer pictures: inside, band and beyond
// points of random maps (the menu of the table walk's coordinates is wider;
// here the band and the ROI's own edges are what matter).
TEST(RemapCatmullRomSmooth, LevelsAgreeWithinOne) {
  std::mt19937 rng(2902);
  const int w = 11, h = 9, dw = 37, dh = 4;
  const Roi roi{2, 1, 8, 7};
  for (int row : {RemapRow8uC4, RemapRow8uC1, RemapRow16uC3, RemapRow16sAC4}) {
    RemapRowShape shape;
    ASSERT_TRUE(RemapRowShapeOf(row, &shape));
    const int pixelBytes = shape.stride * shape.sampleSize;
    std::vector<uint8_t> src(static_cast<size_t>(w) * h * pixelBytes);
    for (auto& b : src) b = static_cast<uint8_t>(rng());
    std::vector<float> xs(static_cast<size_t>(dw) * dh), ys(xs.size());
    std::uniform_real_distribution<float> ux(0.5f, 9.5f), uy(-0.5f, 8.5f);
    for (size_t k = 0; k < xs.size(); ++k) xs[k] = ux(rng), ys[k] = uy(rng);
    std::vector<uint8_t> old(static_cast<size_t>(dw) * dh * pixelBytes);
    for (auto& b : old) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> first;
    for (int level = 0; level < kLevelCount; ++level) {
      if (!MachineHasLevel(level)) continue;
      std::vector<uint8_t> dst = old;
      CallRemapCell(RemapKernelTableForTesting(level).cell[kSmooth][row][kColumn],
                    RemapCellArgs{src.data(), w * pixelBytes, dst.data(), dw * pixelBytes,
                                  xs.data(), 4 * dw, ys.data(), 4 * dw, dw, dh, roi.x0, roi.y0,
                                  roi.x1, roi.y1, w - 1, h - 1});
      if (first.empty()) {
        first = dst;
        continue;
      }
      for (size_t k = 0; k < dst.size(); k += shape.sampleSize) {
        double a, b;
        if (shape.type == RemapType8u) {
          a = first[k], b = dst[k];
        } else if (shape.type == RemapType16u) {
          uint16_t p, q;
          std::memcpy(&p, &first[k], 2), std::memcpy(&q, &dst[k], 2);
          a = p, b = q;
        } else {
          int16_t p, q;
          std::memcpy(&p, &first[k], 2), std::memcpy(&q, &dst[k], 2);
          a = p, b = q;
        }
        ASSERT_LE(std::fabs(a - b), 1.0) << "level " << level << " row " << row << " sample "
                                         << k / shape.sampleSize;
      }
    }
  }
}

// A few inside values through the smooth cells: a flat 16s picture stays
// -2; 32f tap rows 0 0 0 1 at a half weigh -0.0625; integer points give the
// source sample.
TEST(RemapCatmullRomSmooth, InsideValues) {
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    std::vector<int16_t> flat(64, -2);
    std::vector<int16_t> d16(3, 9);
    RunCell<int16_t, float>(level, kSmooth, RemapRow16sC1, flat, 8, 8, 1, {5.5f, 0.25f, 7.f},
                            {3.3f, 6.9f, 0.f}, d16, {0, 0, 7, 7});
    for (int16_t v : d16) EXPECT_EQ(v, -2) << "level " << level;
    std::vector<float> src(64, 0.f);
    src[2 * 8 + 4] = 1.f;  // row 2, tap 3 of x = 2.5
    src[5 * 8 + 6] = 7.25f;
    std::vector<float> d32(2, 3.f);
    RunCell<float, float>(level, kSmooth, RemapRow32fC1, src, 8, 8, 1, {2.5f, 6.f}, {2.f, 5.f},
                          d32, {0, 0, 7, 7});
    EXPECT_EQ(d32[0], -0.0625f) << "level " << level;
    EXPECT_EQ(d32[1], 7.25f) << "level " << level;
  }
}

// Code 6 with bit 31 runs RemapCatmullRomSmooth_8u_C4 of the running level.
TEST(RemapCatmullRomSmooth, EntryPointReachesItsLevelsCell) {
  std::vector<uint8_t> src(4 * 10 * 6);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 3);
  // Inside, band (each side and a corner) and beyond, on a ROI 1..8 x 1..4.
  const float xs[6] = {1.5f, 4.25f, 0.5f, 8.75f, 0.25f, -3.f};
  const float ys[6] = {2.f, 2.5f, 3.f, 2.f, 0.5f, 2.f};
  const int32_t code = static_cast<int32_t>(6u | RemapSmoothEdge);
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    uint8_t viaEntry[24], direct[24];
    std::memset(viaEntry, 0x41, 24);
    std::memset(direct, 0x41, 24);
    ASSERT_EQ(RemapImage4x8(src.data(), {10, 6}, 40, {1, 1, 8, 4}, xs, 24, ys, 24, viaEntry, 24,
                            {6, 1}, code),
              StatusOk);
    CallRemapCell(RemapKernelTableForTesting(level).cell[kSmooth][RemapRow8uC4][kColumn],
                  RemapCellArgs{src.data(), 40, direct, 24, xs, 24, ys, 24, 6, 1, 1, 1, 8, 4, 9,
                                5});
    EXPECT_EQ(0, std::memcmp(viaEntry, direct, 24)) << "level " << level;
    EXPECT_NE(0, std::memcmp(viaEntry + 8, "\x41\x41\x41\x41", 4)) << "band point written";
    EXPECT_EQ(0, std::memcmp(viaEntry + 20, "\x41\x41\x41\x41", 4)) << "beyond kept";
  }
}

}  // namespace
}  // namespace kf::testing
