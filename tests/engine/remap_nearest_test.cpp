// The nearest-neighbour cells and the smooth band, on the cases whose result
// differs by level or sits on an edge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/remap/nearest.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/remap_harness.h"

namespace kf::testing {
namespace {

// Runs one cell of `level` on a single map point; src is one row per
// `srcRows` entry, dst one pixel.
template <class S, class M>
void RunPoint(int level, int group, int row, const std::vector<S>& src, int srcWidth,
              int srcHeight, int stride, M x, M y, int x0, int y0, int x1, int y1, S* pixel) {
  const RemapKernelFn cell = RemapKernelTableForTesting(level).cell[group][row][RemapColumnNearest];
  ASSERT_NE(cell, nullptr);
  CallRemapCell(cell, RemapCellArgs{src.data(), static_cast<int32_t>(srcWidth * stride * sizeof(S)),
                                    pixel, static_cast<int32_t>(stride * sizeof(S)), &x,
                                    static_cast<int32_t>(sizeof(M)), &y,
                                    static_cast<int32_t>(sizeof(M)), 1, 1, x0, y0, x1, y1,
                                    srcWidth - 1, srcHeight - 1});
}

// 0.49999997, the largest float below one half: x + 0.5 rounds to 1 in
// single precision. The level-0 smooth cells widen to double first.
TEST(RemapNearest, JustBelowAHalfPicksByPrecision) {
  const float x = std::nextafter(0.5f, 0.f);
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (int row : {RemapRow8uC1, RemapRow8uC4, RemapRow16uC1, RemapRow16sC3, RemapRow32fAC4}) {
      for (int group : {RemapGroupSmooth, RemapGroupNormal}) {
        RemapRowShape shape;
        ASSERT_TRUE(RemapRowShapeOf(row, &shape));
        VisitRemapRowTypes(row, [&](auto s, auto) {
          using S = decltype(s);
          std::vector<S> src(2 * 4);
          for (int k = 0; k < 4; ++k) {
            src[k] = static_cast<S>(10 + k);
            src[4 + k] = static_cast<S>(20 + k);
          }
          // Column 0 and 1 of one row, laid out in `stride` samples.
          std::vector<S> packed(2 * shape.stride);
          for (int c = 0; c < shape.stride; ++c) {
            packed[c] = static_cast<S>(10 + c);
            packed[shape.stride + c] = static_cast<S>(20 + c);
          }
          std::vector<S> pixel(shape.stride, S(0));
          RunPoint<S, float>(level, group, row, packed, 2, 1, shape.stride, x, 0.f, 0, 0, 1, 0,
                             pixel.data());
          const bool columnZero = level == 0 && group == RemapGroupSmooth;
          EXPECT_EQ(pixel[0], static_cast<S>(columnZero ? 10 : 20))
              << "level " << level << " group " << group << " row " << row;
        });
      }
    }
  }
}

TEST(RemapNearest, RoundsHalvesUpAndKeepsToTheRoi) {
  // 8u C1, one row 0..9; ROI columns 2..6.
  std::vector<uint8_t> src(10);
  for (int k = 0; k < 10; ++k) src[k] = static_cast<uint8_t>(100 + k);
  struct Case {
    float x;
    int want;  // column, or -1 for untouched
  };
  const Case normal[] = {{2.f, 2},       {6.f, 6},  {2.5f, 3},  {2.4999f, 2}, {6.25f, -1},
                         {1.999f, -1},   {-0.f, -1}, {NAN, -1}, {INFINITY, -1}, {-INFINITY, -1}};
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (const Case& k : normal) {
      uint8_t pixel = 7;
      RunPoint<uint8_t, float>(level, RemapGroupNormal, RemapRow8uC1, src, 10, 1, 1, k.x, 0.f, 2,
                               0, 6, 0, &pixel);
      EXPECT_EQ(pixel, k.want < 0 ? 7 : 100 + k.want) << "level " << level << " x " << k.x;
      // A NaN in the other map leaves it too.
      pixel = 7;
      RunPoint<uint8_t, float>(level, RemapGroupNormal, RemapRow8uC1, src, 10, 1, 1, k.x, NAN, 2,
                               0, 6, 0, &pixel);
      EXPECT_EQ(pixel, 7);
    }
    // -0.0 is inside a ROI that starts at column 0.
    uint8_t pixel = 7;
    RunPoint<uint8_t, float>(level, RemapGroupSmooth, RemapRow8uC1, src, 10, 1, 1, -0.f, 0.f, 0,
                             0, 6, 0, &pixel);
    EXPECT_EQ(pixel, 100);
  }
}

// The band rule on 8u, 16s and 32f: where level 0 (edge x w + old x a,
// halves up or away from zero) and levels 1 to 5 (edge + (old - edge) x a,
// ties to even) part.
TEST(RemapNearest, SmoothBandByLevel) {
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    const bool base = level == 0;
    // 8u C1, 3 x 5 source, ROI columns 1..2, rows 0..4: x = 0.5 is half a
    // pixel left of the ROI; y = 3.9 takes row 3 (truncated).
    std::vector<uint8_t> src(3 * 5, 0);
    src[3 * 3 + 1] = 2;
    uint8_t pixel = 3;
    RunPoint<uint8_t, float>(level, RemapGroupSmooth, RemapRow8uC1, src, 3, 5, 1, 0.5f, 3.9f, 1, 0,
                             2, 4, &pixel);
    EXPECT_EQ(pixel, base ? 3 : 2) << "level " << level;
    // On the outer edge of the band the old value stays; beyond, untouched.
    pixel = 3;
    RunPoint<uint8_t, float>(level, RemapGroupSmooth, RemapRow8uC1, src, 3, 5, 1, 0.f, 3.f, 1, 0,
                             2, 4, &pixel);
    EXPECT_EQ(pixel, 3);
    // Corner on the outer edge: edge weight 0.
    pixel = 3;
    RunPoint<uint8_t, float>(level, RemapGroupSmooth, RemapRow8uC1, src, 3, 5, 1, 0.f, 0.7f, 1, 1,
                             2, 4, &pixel);
    EXPECT_EQ(pixel, 3);

    // roiXmax + 0.3 with edge 100 and old 200 gives 130; x = 5.7 inside and
    // y = roiYmin - 0.2 takes column 5 (truncated, not rounded).
    std::vector<uint8_t> row(8 * 2, 0);
    row[8 + 3] = 100;
    row[8 + 5] = 50;
    pixel = 200;
    RunPoint<uint8_t, float>(level, RemapGroupSmooth, RemapRow8uC1, row, 8, 2, 1, 3.3f, 1.f, 0, 1,
                             3, 1, &pixel);
    EXPECT_EQ(pixel, 130) << "level " << level;
    pixel = 0;
    RunPoint<uint8_t, float>(level, RemapGroupSmooth, RemapRow8uC1, row, 8, 2, 1, 5.7f, 0.8f, 0, 1,
                             7, 1, &pixel);
    EXPECT_EQ(pixel, 40) << "level " << level;  // edge 50 x 0.8 + old 0 x 0.2

    // Corner: 8u C4 edge 200 over old 0, a = 0.75: 50 in every channel.
    std::vector<uint8_t> c4(4 * 4 * 4, 200);
    uint8_t px[4] = {0, 0, 0, 0};
    RunPoint<uint8_t, float>(level, RemapGroupSmooth, RemapRow8uC4, c4, 4, 4, 4, 3.5f, 3.5f, 0, 0,
                             3, 3, px);
    for (uint8_t v : px) EXPECT_EQ(v, 50) << "level " << level;

    // 16s: edge -2 over -3 at a = 0.5 gives -3 at level 0 (away from zero)
    // and -2 above (ties to even); edge -3 over -4 gives -4 everywhere.
    std::vector<int16_t> s16 = {-2, -3};
    int16_t p16 = -3;
    RunPoint<int16_t, float>(level, RemapGroupSmooth, RemapRow16sC1, s16, 2, 1, 1, -0.5f, 0.f, 0, 0,
                             0, 0, &p16);
    EXPECT_EQ(p16, base ? -3 : -2) << "level " << level;
    s16 = {-3, 0};
    p16 = -4;
    RunPoint<int16_t, float>(level, RemapGroupSmooth, RemapRow16sC1, s16, 2, 1, 1, -0.5f, 0.f, 0, 0,
                             0, 0, &p16);
    EXPECT_EQ(p16, -4) << "level " << level;

    // 32f one pixel out (a = 1): level 0 edge x 0 + old; above
    // edge + (old - edge), which loses old = 1 under edge = 1e8.
    std::vector<float> f = {1e8f, 0.f};
    float pf = 1.f;
    RunPoint<float, float>(level, RemapGroupSmooth, RemapRow32fC1, f, 2, 1, 1, -1.f, 0.f, 0, 0, 0,
                           0, &pf);
    EXPECT_EQ(pf, base ? 1.f : 0.f) << "level " << level;
  }
}

// Every cell keeps the fourth AC4 sample, copies NaN, -0.0 and infinities
// of a float source bit for bit, and writes nothing for an empty size.
TEST(RemapNearest, CopiesBitForBitAndKeepsAlpha) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (int group : {RemapGroupSmooth, RemapGroupNormal}) {
      std::vector<double> src = {nan, -0.0, INFINITY, 4.0};  // 64f AC4, one pixel
      double px[4] = {1, 2, 3, 5};
      RunPoint<double, double>(level, group, RemapRow64fAC4, src, 1, 1, 4, 0.0, 0.0, 0, 0, 0, 0,
                               px);
      EXPECT_TRUE(std::isnan(px[0]));
      EXPECT_TRUE(std::signbit(px[1]) && px[1] == 0.0);
      EXPECT_EQ(px[2], INFINITY);
      EXPECT_EQ(px[3], 5.0);
      std::vector<float> fs = {-0.f, NAN, 1.f, 2.f};
      float pf[4] = {9, 9, 9, 9};
      RunPoint<float, float>(level, group, RemapRow32fAC4, fs, 1, 1, 4, 0.f, 0.f, 0, 0, 0, 0, pf);
      EXPECT_TRUE(std::signbit(pf[0]));
      EXPECT_TRUE(std::isnan(pf[1]));
      EXPECT_EQ(pf[3], 9.f);
      // Width or height 0: nothing read, nothing written.
      const RemapKernelFn cell =
          RemapKernelTableForTesting(level).cell[group][RemapRow8uC4][RemapColumnNearest];
      uint8_t d[4] = {1, 2, 3, 4};
      const uint8_t s[4] = {9, 9, 9, 9};
      const float z = 0.f;
      CallRemapCell(cell, RemapCellArgs{s, 4, d, 4, &z, 4, &z, 4, 0, 1, 0, 0, 0, 0, 0, 0});
      CallRemapCell(cell, RemapCellArgs{s, 4, d, 4, &z, 4, &z, 4, 1, 0, 0, 0, 0, 0, 0, 0});
      CallRemapCell(cell, RemapCellArgs{s, 4, d, 4, &z, 4, &z, 4, -3, 1, 0, 0, 0, 0, 0, 0});
      EXPECT_EQ(d[0], 1);
      EXPECT_EQ(d[3], 4);
    }
  }
}

// Float bounds from 2^24 on: roiXmax 2^24 + 3 converts to 2^24 + 4, a point
// on that bound is inside, and its index would name the column past the
// image; the cells keep it on the last column (read through the exact-size
// source, which the sanitizer build guards).
TEST(RemapNearest, IndexStaysInTheRoiAboveTwoToThe24) {
  const int32_t w = (1 << 24) + 4;  // last column 2^24 + 3
  std::vector<uint8_t> src(static_cast<size_t>(w));
  src[w - 1] = 77;
  const float x = static_cast<float>(w - 1);
  ASSERT_EQ(x, 16777220.f);
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (int group : {RemapGroupSmooth, RemapGroupNormal}) {
      uint8_t pixel = 0;
      RunPoint<uint8_t, float>(level, group, RemapRow8uC1, src, w, 1, 1, x, 0.f, 0, 0, w - 1, 0,
                               &pixel);
      EXPECT_EQ(pixel, 77) << "level " << level << " group " << group;
    }
    // A smooth band point half a row below the ROI with x on the same
    // bound: the edge column is trunc(x), kept within the ROI.
    uint8_t pixel = 0;
    RunPoint<uint8_t, float>(level, RemapGroupSmooth, RemapRow8uC1, src, w, 1, 1, x, 0.5f, 0, 0,
                             w - 1, 0, &pixel);
    EXPECT_EQ(pixel, level == 0 ? 39 : 38) << "level " << level;  // 38.5: halves up, ties to even

  }
}

// The planar kernels equal their interleaved twins plane by plane.
TEST(RemapNearest, PlanarEqualsInterleaved) {
  using PlanarFn = decltype(&l0::RemapNearest_8u_P3);
  struct Level {
    PlanarFn p[6];  // 8u P3, 8u P4, 16u P3, 16u P4, 32f P3, 32f P4
  };
#define KF_PLANAR(ns)                                                                   \
  Level {                                                                               \
    {                                                                                   \
      ns::RemapNearest_8u_P3, ns::RemapNearest_8u_P4, ns::RemapNearest_16u_P3,          \
          ns::RemapNearest_16u_P4, ns::RemapNearest_32f_P3, ns::RemapNearest_32f_P4     \
    }                                                                                   \
  }
  const Level levels[kLevelCount] = {KF_PLANAR(l0), KF_PLANAR(l1), KF_PLANAR(l2),
                                     KF_PLANAR(l3), KF_PLANAR(l4), KF_PLANAR(l5)};
#undef KF_PLANAR
  std::mt19937 rng(9);
  const int w = 7, h = 5, dw = 9, dh = 4;
  std::vector<float> xs(dw * dh), ys(dw * dh);
  for (int k = 0; k < dw * dh; ++k) {
    xs[k] = std::uniform_real_distribution<float>(-2.f, 8.f)(rng);
    ys[k] = std::uniform_real_distribution<float>(-2.f, 6.f)(rng);
  }
  xs[3] = NAN;
  ys[5] = std::nextafter(0.5f, 0.f);
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    const RemapLevelTable& t = RemapKernelTableForTesting(level);
    for (int kind = 0; kind < 6; ++kind) {
      const int planes = kind % 2 == 0 ? 3 : 4;
      const int type = kind / 2;  // 0 8u, 1 16u, 2 32f
      const int sampleSize = type == 0 ? 1 : (type == 1 ? 2 : 4);
      const int row = type == 0 ? (planes == 3 ? RemapRow8uC3 : RemapRow8uC4)
                    : type == 1 ? (planes == 3 ? RemapRow16uC3 : RemapRow16uC4)
                                : (planes == 3 ? RemapRow32fC3 : RemapRow32fC4);
      std::vector<uint8_t> inter(static_cast<size_t>(w) * h * planes * sampleSize);
      for (auto& b : inter) b = static_cast<uint8_t>(rng());
      std::vector<std::vector<uint8_t>> srcPlanes(planes), dstPlanes(planes);
      std::vector<uint8_t> interDst(static_cast<size_t>(dw) * dh * planes * sampleSize);
      for (auto& b : interDst) b = static_cast<uint8_t>(rng());
      for (int p = 0; p < planes; ++p) {
        srcPlanes[p].resize(static_cast<size_t>(w) * h * sampleSize);
        dstPlanes[p].resize(static_cast<size_t>(dw) * dh * sampleSize);
        for (int k = 0; k < w * h; ++k)
          std::memcpy(&srcPlanes[p][k * sampleSize], &inter[(k * planes + p) * sampleSize],
                      sampleSize);
        for (int k = 0; k < dw * dh; ++k)
          std::memcpy(&dstPlanes[p][k * sampleSize], &interDst[(k * planes + p) * sampleSize],
                      sampleSize);
      }
      const void* sp[4];
      void* dp[4];
      for (int p = 0; p < planes; ++p) {
        sp[p] = srcPlanes[p].data();
        dp[p] = dstPlanes[p].data();
      }
      levels[level].p[kind](sp, w * sampleSize, dp, dw * sampleSize, xs.data(), dw * 4, ys.data(),
                            dw * 4, dw, dh, 1, 0, 5, 3, w - 1, h - 1);
      CallRemapCell(t.cell[RemapGroupNormal][row][RemapColumnNearest],
                    RemapCellArgs{inter.data(), w * planes * sampleSize, interDst.data(),
                                  dw * planes * sampleSize, xs.data(), dw * 4, ys.data(), dw * 4,
                                  dw, dh, 1, 0, 5, 3, w - 1, h - 1});
      for (int p = 0; p < planes; ++p)
        for (int k = 0; k < dw * dh; ++k)
          EXPECT_EQ(0, std::memcmp(&dstPlanes[p][k * sampleSize],
                                   &interDst[(k * planes + p) * sampleSize], sampleSize))
              << "level " << level << " kind " << kind << " plane " << p << " pixel " << k;
    }
  }
}

}  // namespace
}  // namespace kf::testing
