// The four-point cubic column: the weight table, the hand-written rows and
// the level cells on the worked values of their descriptions. (Random
// pictures against the scalar model: the table walk in remap_table_test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/status.h"
#include "engine/engine.h"
#include "engine/remap/cubic.h"
#include "engine/remap/cubic_weight_table.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/remap_harness.h"

namespace kf::testing {
namespace {

// Tests the four-point cubic remap column at every processor level the machine has. It first
// checks the weight table, then calls the hand-written rows and the dispatch-table cells on small
// pictures whose results are worked out by hand. RunCell and Replicate build a one-row call into a
// cell taken from RemapKernelTableForTesting, and KF_FOR_EACH_LEVEL runs a block once per
// available level. Later tests compare the vector cells with a plain integer sum, planar rows with
// interleaved ones, and whole multi-row calls with the scalar model from FindRemapModel; the last
// one goes through RemapImage4x8. Roi holds the region bounds passed to each cell: the whole image
// is {0, 0, w - 1, h - 1}, and the warp region {-1, -1, w, h} reaches one pixel past every side.
struct Roi {
  int x0, y0, x1, y1;
};

// Calls the cell of (level, group, row) on a source of w x h pixels of
// `stride` samples and one destination row, one pixel per point.
template <class S, class M = float>
std::vector<S> RunCell(int level, int group, int row, int stride, const std::vector<S>& src,
                       int w, int h, Roi roi, const std::vector<M>& xs, const std::vector<M>& ys,
                       std::vector<S> dst) {
  // The cell is picked by level, then group, row kind and the cubic column, so a wrong group or
  // row constant silently tests another kernel.
  const RemapKernelFn cell = RemapKernelTableForTesting(level).cell[group][row][RemapColumnCubic];
  const int n = static_cast<int>(xs.size());
  // Steps are in bytes. The source step covers w pixels of `stride` samples, and the destination
  // and both maps cover the n points of a single row (height 1). The last two arguments are the
  // largest column and row, w - 1 and h - 1.
  CallRemapCell(cell, RemapCellArgs{src.data(), static_cast<int32_t>(w * stride * sizeof(S)),
                                    dst.data(), static_cast<int32_t>(n * stride * sizeof(S)),
                                    xs.data(), static_cast<int32_t>(n * sizeof(M)), ys.data(),
                                    static_cast<int32_t>(n * sizeof(M)), n, 1, roi.x0, roi.y0,
                                    roi.x1, roi.y1, w - 1, h - 1});
  // dst is taken by value and returned, so its initial contents are the fill that channels or
  // points the cell does not write must keep.
  return dst;
}

// Repeats each sample `stride` times, so a one-channel picture becomes an interleaved one whose
// channels all hold the same value. For example, {10, 20} with stride 3 gives {10, 10, 10, 20, 20,
// 20}.
template <class S>
std::vector<S> Replicate(const std::vector<S>& c1, int stride) {
  std::vector<S> out;
  for (S v : c1)
    for (int c = 0; c < stride; ++c) out.push_back(v);
  return out;
}

// The trailing else takes the caller's braces as its body, so the block runs only on levels
// MachineHasLevel reports. A `continue` inside the block moves on to the next level.
#define KF_FOR_EACH_LEVEL(level)                        \
  for (int level = 0; level < kLevelCount; ++level)     \
    if (!MachineHasLevel(level)) {                      \
      std::printf("[ skip ] level %d: processor lacks it\n", level); \
    } else

// ---- The weight table -------------------------------------------------------

TEST(CubicWeightTable, TellingEntriesSumsAndRanges) {
  // k is a table index, w0 and w1 are the two entries stored there, and tap2 and tap3 are the
  // entries read at the mirrored index 1536 - k.
  struct Entry {
    int k, w0, w1, tap2, tap3;
  };
  // Index k is 512 times the position inside the four-pixel window. At 0, 512, 1024 and 1536 one
  // tap takes the whole 16384, and 768, the middle, gives the symmetric -1024, 9216, 9216, -1024.
  // Most rows sum to 16384 (256: 5120 + 15360 - 5120 + 1024), while 402 sums to 16385.
  const Entry entries[] = {{0, 16384, 0, 0, 0},           {1, 16325, 96, -48, 11},
                           {256, 5120, 15360, -5120, 1024}, {402, 1579, 17307, -3061, 560},
                           {512, 0, 16384, 0, 0},           {723, -1051, 10799, 7570, -934},
                           {768, -1024, 9216, 9216, -1024}, {1024, 0, 0, 16384, 0},
                           {1280, 1024, -5120, 15360, 5120}, {1302, 1046, -5170, 14690, 5818},
                           {1535, 11, -48, 96, 16325},      {1536, 0, 0, 0, 16384}};
  for (const Entry& e : entries) {
    EXPECT_EQ(CubicWeightTable[e.k].w0, e.w0) << e.k;
    EXPECT_EQ(CubicWeightTable[e.k].w1, e.w1) << e.k;
    // Taps 2 and 3 are not stored; they come from w1 and w0 at 1536 - k, so the table needs only
    // two columns for all four weights.
    EXPECT_EQ(CubicWeightTable[1536 - e.k].w1, e.tap2) << e.k;
    EXPECT_EQ(CubicWeightTable[1536 - e.k].w0, e.tap3) << e.k;
  }
  // The minimum and maximum start at 0, so the expected extremes must be of the right sign, which
  // they are.
  int low = 0, high = 0, other = 0, min0 = 0, max0 = 0, min1 = 0, max1 = 0;
  for (int k = 0; k <= 1536; ++k) {
    const int s = CubicWeightTable[k].w0 + CubicWeightTable[k].w1 +
                  CubicWeightTable[1536 - k].w1 + CubicWeightTable[1536 - k].w0;
    low += s == 16383;
    high += s == 16385;
    // Every position must sum to within one of 16384, and exactly 230 positions fall on each side.
    other += s != 16383 && s != 16384 && s != 16385;
    min0 = std::min<int>(min0, CubicWeightTable[k].w0);
    max0 = std::max<int>(max0, CubicWeightTable[k].w0);
    min1 = std::min<int>(min1, CubicWeightTable[k].w1);
    max1 = std::max<int>(max1, CubicWeightTable[k].w1);
  }
  EXPECT_EQ(low, 230);
  EXPECT_EQ(high, 230);
  EXPECT_EQ(other, 0);
  // The extremes come from the listed entries: -1051 at 723, 17307 at 402 and -5170 at 1302.
  EXPECT_EQ(min0, -1051);
  EXPECT_EQ(max0, 16384);
  EXPECT_EQ(min1, -5170);
  EXPECT_EQ(max1, 17307);
}

// ---- 8u hand-written rows ----------------------------------------------------

// The 8u normal cells (row loops over the hand-written rows) in C1 and, with
// the samples copied into every channel, C3, C4 and AC4.
void Expect8u(const std::vector<uint8_t>& img, int w, int h, float x, float y, int want,
              Roi roi = {-1, -1, -1, -1}) {
  // A negative x0 stands for "no region given" and is replaced by the whole image.
  if (roi.x0 < 0) roi = {0, 0, w - 1, h - 1};
  // Each row kind is paired with its samples per pixel. AC4 has four samples but is expected to
  // write only three.
  const std::pair<int, int> rows[] = {{RemapRow8uC1, 1}, {RemapRow8uC3, 3}, {RemapRow8uC4, 4},
                                      {RemapRow8uAC4, 4}};
  KF_FOR_EACH_LEVEL(level) {
    for (auto [row, stride] : rows) {
      const std::vector<uint8_t> out =
          RunCell<uint8_t>(level, RemapGroupNormal, row, stride, Replicate(img, stride), w, h,
                           roi, {x}, {y}, std::vector<uint8_t>(stride, 77));
      // The fourth AC4 channel must still hold the fill 77.
      const int written = row == RemapRow8uAC4 ? 3 : stride;
      for (int c = 0; c < stride; ++c)
        EXPECT_EQ(out[c], c < written ? want : 77)
            << "level " << level << " row " << row << " (" << x << ", " << y << ") channel " << c;
    }
  }
}

TEST(RemapCubic8uRows, WorkedValues) {
  {  // 30c + 7r in columns 1..4, rows 0..3 of an 8 x 8 image.
    // The window for (2.25, 1.75) starts at column trunc(2.25) - 1 = 1 and row 0, so it lies
    // wholly in the filled ramp. The weights reproduce a straight ramp, so the result is 30 * 2.25
    // + 7 * 1.75 = 79.75, stored as 80.
    std::vector<uint8_t> img(64, 0);
    for (int r = 0; r < 4; ++r)
      for (int c = 1; c <= 4; ++c) img[r * 8 + c] = static_cast<uint8_t>(30 * c + 7 * r);
    Expect8u(img, 8, 8, 2.25f, 1.75f, 80);
  }
  {  // Every row 10, 20, 40, 80, 160, 200, 220, 230: right and left edges.
    // At x = 6.5 the window is held inside the image at columns 4..7 (160, 200, 220, 230), with
    // position 2.5 and index 1280. The weights 1024, -5120, 15360, 5120 over 16384 give about
    // 225.6, stored as 226. At x = 7 the index is 1536, so only column 7 counts.
    const uint8_t row[8] = {10, 20, 40, 80, 160, 200, 220, 230};
    std::vector<uint8_t> img;
    for (int r = 0; r < 8; ++r) img.insert(img.end(), row, row + 8);
    Expect8u(img, 8, 8, 6.5f, 3.0f, 226);
    Expect8u(img, 8, 8, 0.25f, 3.0f, 12);
    Expect8u(img, 8, 8, 7.0f, 3.0f, 230);  // x = max: column max exactly
    Expect8u(img, 8, 8, 0.0f, 3.0f, 10);
  }
  {  // Saturation up and down.
    // The 2 x 2 block of 255 at the centre gets weight 9216 * 2 / 16384 = 1.125 on each axis, so
    // the sum passes 255 and saturates. In `down`, only column 0 is lit, and its weight at 1.5 is
    // -1024 / 16384, so the result falls below 0 and clamps to 0.
    const std::vector<uint8_t> up = {0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0};
    Expect8u(up, 4, 4, 1.5f, 1.5f, 255);
    const std::vector<uint8_t> down = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
    Expect8u(down, 4, 4, 1.5f, 1.0f, 0);
  }
}

// Position 1 + 1/1024 maps to index 512.5, which must round to 512 (exactly column 1). Position 1
// + 3/1024 maps to 513.5, which must round to 514, the same result as x at index 514 itself.
TEST(RemapCubic8uRows, IndexTiesGoToEven) {
  std::mt19937 rng(27);
  std::vector<uint8_t> img(16);
  for (auto& v : img) v = static_cast<uint8_t>(rng());
  // 512.5 -> 512: column 1 exactly; 513.5 -> 514, the value of 514 itself.
  Expect8u(img, 4, 4, 1.0f + 1.0f / 1024, 1.0f, img[4 + 1]);
  std::vector<uint8_t> at514(1);
  // The reference value at index 514 comes from level 0's C1 cell. Expect8u then demands it from
  // every level and row kind.
  at514 = RunCell<uint8_t>(0, RemapGroupNormal, RemapRow8uC1, 1, img, 4, 4, {0, 0, 3, 3},
                           {1.0f + 4.0f / 1024}, {1.0f}, {0});
  Expect8u(img, 4, 4, 1.0f + 3.0f / 1024, 1.0f, at514[0]);
}

// Every table index on both axes: C4 (vector) against a plain sum, its
// channels against C1, and the planar rows against both.
TEST(RemapCubic8uRows, EveryIndexMatchesThePlainSum) {
  using PlanarRow = void (*)(KF_REMAP_CUBIC_PLANAR_ARGS(uint8_t, uint8_t));
  // The planar rows are not in the cell table, so each level's function is named directly.
  const PlanarRow p4[kLevelCount] = {&l0::RemapRowCubic_8u_P4, &l1::RemapRowCubic_8u_P4,
                                     &l2::RemapRowCubic_8u_P4, &l3::RemapRowCubic_8u_P4,
                                     &l4::RemapRowCubic_8u_P4, &l5::RemapRowCubic_8u_P4};
  const PlanarRow p3[kLevelCount] = {&l0::RemapRowCubic_8u_P3, &l1::RemapRowCubic_8u_P3,
                                     &l2::RemapRowCubic_8u_P3, &l3::RemapRowCubic_8u_P3,
                                     &l4::RemapRowCubic_8u_P3, &l5::RemapRowCubic_8u_P3};
  std::mt19937 rng(1537);
  // n = 1537 gives one point for every table index, 0 through 1536.
  const int w = 4, h = 4, n = 1537;
  std::vector<uint8_t> img(w * h * 4);
  // A third of the samples are forced to 0 or 255 so that many sums reach both saturation ends.
  for (auto& v : img) v = static_cast<uint8_t>(rng() % 3 == 0 ? (rng() & 1) * 255 : rng());
  std::vector<float> xs(n), ys(n);
  for (int k = 0; k < n; ++k) {
    // x = k / 512 walks every index in order. (k * 7) % 1537 is a permutation of 0..1536, since 7
    // does not divide 1537 = 29 * 53, so y also visits every index, in a different order.
    xs[k] = static_cast<float>(k) / 512;
    ys[k] = static_cast<float>((k * 7) % n) / 512;
  }
  auto weights = [](int k, int wt[4]) {
    wt[0] = CubicWeightTable[k].w0;
    wt[1] = CubicWeightTable[k].w1;
    wt[2] = CubicWeightTable[1536 - k].w1;
    wt[3] = CubicWeightTable[1536 - k].w0;
  };
  std::vector<uint8_t> want(n * 4);
  for (int k = 0; k < n; ++k) {
    int wx[4], wy[4];
    weights(k, wx);
    weights((k * 7) % n, wy);
    for (int c = 0; c < 4; ++c) {
      int v = 0;
      for (int m = 0; m < 4; ++m) {
        int s = 0;
        // The x pass keeps 16384-scale sums and drops 8 bits. The y pass scales by 16384 again,
        // giving 2^20 in all, so adding 2^19 before the shift rounds halves up before clamping to
        // 0..255.
        for (int j = 0; j < 4; ++j) s += img[(m * w + j) * 4 + c] * wx[j];
        v += (s >> 8) * wy[m];
      }
      want[k * 4 + c] = static_cast<uint8_t>(std::clamp((v + 524288) >> 20, 0, 255));
    }
  }
  KF_FOR_EACH_LEVEL(level) {
    const std::vector<uint8_t> c4 = RunCell<uint8_t>(level, RemapGroupNormal, RemapRow8uC4, 4,
                                                     img, w, h, {0, 0, 3, 3}, xs, ys,
                                                     std::vector<uint8_t>(n * 4, 0));
    EXPECT_EQ(c4, want) << "level " << level;
    std::vector<uint8_t> planes[4], outPlanes[4];
    const uint8_t* src[4];
    uint8_t* dst[4];
    for (int c = 0; c < 4; ++c) {
      for (int p = 0; p < w * h; ++p) planes[c].push_back(img[p * 4 + c]);
      // Each channel run alone through the C1 cell must give the same bytes as that channel of the
      // C4 result.
      const std::vector<uint8_t> c1 = RunCell<uint8_t>(
          level, RemapGroupNormal, RemapRow8uC1, 1, planes[c], w, h, {0, 0, 3, 3}, xs, ys,
          std::vector<uint8_t>(n, 0));
      for (int k = 0; k < n; ++k) ASSERT_EQ(c1[k], want[k * 4 + c]) << level << " " << k;
      outPlanes[c].assign(n, 0);
      src[c] = planes[c].data();
      dst[c] = outPlanes[c].data();
    }
    // The planar rows take the plane pointers, a step of w bytes per plane, the points, the region
    // 0..3 and the largest column and row, 3 and 3.
    p4[level](src, w, dst, xs.data(), ys.data(), n, 0, 0, 3, 3, 3, 3);
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < n; ++k) ASSERT_EQ(outPlanes[c][k], want[k * 4 + c]) << level << " " << k;
    // P3 must not touch the fourth plane, so the plane is refilled with 9 and checked afterwards.
    outPlanes[3].assign(n, 9);
    p3[level](src, w, dst, xs.data(), ys.data(), n, 0, 0, 3, 3, 3, 3);
    EXPECT_EQ(outPlanes[3], std::vector<uint8_t>(n, 9));
  }
}

// Warp-style region: points up to one pixel beyond the image keep their
// window and clamp the table index; NaN is left alone.
TEST(RemapCubic8uRows, WarpRegionClampsTheIndex) {
  // Every row is 10, 20, 40, 80 and the region is the warp region {-1, -1, 4, 4}. x = -1 and -0.5
  // clamp the index to the first tap (10), and 3.5 and 4.0 clamp it to the last tap (80), even
  // with y = -1. A NaN in either map leaves the fill 5.
  const uint8_t row[4] = {10, 20, 40, 80};
  std::vector<uint8_t> img;
  for (int r = 0; r < 4; ++r) img.insert(img.end(), row, row + 4);
  const float nan = std::nanf("");
  const std::vector<float> xs = {-1.0f, -0.5f, 3.5f, 4.0f, nan, 1.0f};
  const std::vector<float> ys = {1.0f, 1.0f, 1.0f, -1.0f, 1.0f, nan};
  KF_FOR_EACH_LEVEL(level) {
    const std::vector<uint8_t> out =
        RunCell<uint8_t>(level, RemapGroupNormal, RemapRow8uC1, 1, img, 4, 4, {-1, -1, 4, 4}, xs,
                         ys, std::vector<uint8_t>(6, 5));
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 10, 80, 80, 5, 5})) << "level " << level;
  }
}

// ---- 32f and 16u hand-written rows -------------------------------------------

using FloatRow = void (*)(KF_REMAP_CUBIC_ROW_ARGS(float, float), int32_t, int32_t);
// Holds each level's 32f row, shared by the float tests below.
const FloatRow kRow32f[kLevelCount] = {&l0::RemapRowCubic_32f, &l1::RemapRowCubic_32f,
                                       &l2::RemapRowCubic_32f, &l3::RemapRowCubic_32f,
                                       &l4::RemapRowCubic_32f, &l5::RemapRowCubic_32f};

// The x weights of the 32f row at x (integer y, so wy = (0, 1, 0, 0)), read
// off one-hot pictures of w x 4.
std::vector<float> RowWeights32f(int level, int w, float x, Roi roi) {
  std::vector<float> out;
  // The window start follows the same clamp the expected results above rely on: trunc(x) - 1, held
  // to 0..w - 4.
  const int sx = std::clamp(static_cast<int>(std::trunc(x)) - 1, 0, w - 4);
  for (int tap = 0; tap < 4; ++tap) {
    std::vector<float> img(w * 4, 0.0f);
    // Only the window's tap `tap` is 1, on every row, so the output is that tap's x weight
    // whatever the y weights are.
    for (int r = 0; r < 4; ++r) img[r * w + sx + tap] = 1.0f;
    // -7 marks the output; any point the row skips would leave it there.
    float d = -7;
    const float y = 1.0f;
    // The two trailing counts are 1 for one-channel data. The interleaved test below passes 3, 3
    // for three channels.
    kRow32f[level](img.data(), w * 4, &d, &x, &y, 1, roi.x0, roi.y0, roi.x1, roi.y1, w - 1, 3, 1,
                   1);
    out.push_back(d);
  }
  return out;
}

TEST(RemapCubicFloatRows, WeightsAndExtrapolation) {
  KF_FOR_EACH_LEVEL(level) {
    // At x = 2.5 the window is columns 1..4 at position 1.5. At x = 8 in the warp region it stays
    // at 4..7 and extrapolates to -1, 4, -6, 4, which still sum to 1.
    EXPECT_EQ(RowWeights32f(level, 8, 2.5f, {0, 0, 7, 3}),
              (std::vector<float>{-0.06250001f, 0.5625f, 0.5625f, -0.0625f}));
    // The warp's region: x = max + 1 gives t = 3.
    EXPECT_EQ(RowWeights32f(level, 8, 8.0f, {-1, -1, 8, 4}),
              (std::vector<float>{-1.0f, 4.0f, -6.0f, 4.0f}));
    // x = max: 1.0 with 100 three columns to its left.
    std::vector<float> img(8 * 4, 0.0f);
    // A 1 at column 7 and 100 at column 4 test the tap-0 weight at the window's end. The result
    // 0.99999404 rather than 1 shows that weight is not exactly zero in float.
    for (int r = 0; r < 4; ++r) {
      img[r * 8 + 7] = 1.0f;
      img[r * 8 + 4] = 100.0f;
    }
    float d = 0;
    const float x = 7.0f, y = 1.0f;
    kRow32f[level](img.data(), 32, &d, &x, &y, 1, 0, 0, 7, 3, 7, 3, 1, 1);
    EXPECT_EQ(d, 0.99999404f) << "level " << level;
  }
}

TEST(RemapCubicFloatRows, Sixteen) {
  // Level 0's any-layout 16u row and the level rows of 1 to 5 agree here.
  using Row16 = void (*)(KF_REMAP_CUBIC_ROW_ARGS(uint16_t, uint16_t));
  // Level 0 has no separate C1 row. It runs the any-layout RemapRowCubic_16u with channel counts
  // 1, 1, while levels 1 to 5 run their C1 rows.
  const Row16 c1[kLevelCount] = {nullptr,
                                 &l1::RemapRowCubic_16u_C1, &l2::RemapRowCubic_16u_C1,
                                 &l3::RemapRowCubic_16u_C1, &l4::RemapRowCubic_16u_C1,
                                 &l5::RemapRowCubic_16u_C1};
  auto run = [&](int level, const std::vector<uint16_t>& img, int w, float x, float y, Roi roi) {
    uint16_t d = 11;
    if (level == 0)
      l0::RemapRowCubic_16u(img.data(), w * 2, &d, &x, &y, 1, roi.x0, roi.y0, roi.x1, roi.y1,
                            w - 1, 3, 1, 1);
    else
      c1[level](img.data(), w * 2, &d, &x, &y, 1, roi.x0, roi.y0, roi.x1, roi.y1, w - 1, 3);
    return static_cast<int>(d);
  };
  auto rows = [](std::vector<uint16_t> r) {
    std::vector<uint16_t> img;
    for (int k = 0; k < 4; ++k) img.insert(img.end(), r.begin(), r.end());
    return img;
  };
  KF_FOR_EACH_LEVEL(level) {
    const Roi all{0, 0, 3, 3};
    // The inner taps weigh 9216 each, so 4 * 18432 / 16384 = 4.5, which rounds to even as 4. The
    // same weights saturate the 65535 pair up, and the outer -1024 weights push the inverse pair
    // below 0.
    EXPECT_EQ(run(level, rows({0, 4, 4, 0}), 4, 1.5f, 1.0f, all), 4);  // 4.5, to even
    EXPECT_EQ(run(level, rows({0, 65535, 65535, 0}), 4, 1.5f, 2.0f, all), 65535);
    EXPECT_EQ(run(level, rows({65535, 0, 0, 65535}), 4, 1.5f, 2.0f, all), 0);
    const std::vector<uint16_t> ramp = rows({1000, 2000, 3000, 4000, 5000, 6000});
    // On the ramp 1000..6000 in the warp region, x = -0.5 extrapolates linearly to 500 and x = 6,
    // one past the last column, to 7000.
    EXPECT_EQ(run(level, ramp, 6, -0.5f, 2.0f, {-1, -1, 6, 4}), 500) << level;
    EXPECT_EQ(run(level, ramp, 6, 6.0f, 2.0f, {-1, -1, 6, 4}), 7000) << level;
  }
}

// The planar float and 16u rows write into each plane what the interleaved
// rows write into that channel (here with the warp's region).
TEST(RemapCubicFloatRows, PlanarEqualsInterleaved) {
  using FloatPlanar = void (*)(KF_REMAP_CUBIC_PLANAR_ARGS(float, float), int32_t);
  const FloatPlanar pn[kLevelCount] = {&l0::RemapRowCubic_32f_Pn, &l1::RemapRowCubic_32f_Pn,
                                       &l2::RemapRowCubic_32f_Pn, &l3::RemapRowCubic_32f_Pn,
                                       &l4::RemapRowCubic_32f_Pn, &l5::RemapRowCubic_32f_Pn};
  std::mt19937 rng(108);
  const int w = 7, h = 5, n = 64;
  std::uniform_real_distribution<float> sample(-50.0f, 300.0f), coord(-1.2f, 7.2f);
  std::vector<float> img(w * h * 3), xs(n), ys(n);
  for (auto& v : img) v = sample(rng);
  for (int k = 0; k < n; ++k) {
    // Every ninth x is a whole number, so those points fall exactly on table positions.
    xs[k] = k % 9 == 0 ? std::trunc(coord(rng)) : coord(rng);
    // The y coordinates are scaled to the height, keeping the same reach of about one pixel beyond
    // the edges.
    ys[k] = coord(rng) * (h - 1) / (w - 1);
  }
  std::vector<float> planes[3], out[3];
  const float* src[3];
  float* dst[3];
  for (int c = 0; c < 3; ++c) {
    for (int p = 0; p < w * h; ++p) planes[c].push_back(img[p * 3 + c]);
    src[c] = planes[c].data();
  }
  KF_FOR_EACH_LEVEL(level) {
    std::vector<float> inter(n * 3, -1.0f);
    // Three interleaved float channels give a source step of w * 3 * 4 bytes and channel counts 3,
    // 3.
    kRow32f[level](img.data(), w * 3 * 4, inter.data(), xs.data(), ys.data(), n, -1, -1, w, h,
                   w - 1, h - 1, 3, 3);
    for (int c = 0; c < 3; ++c) {
      out[c].assign(n, -1.0f);
      dst[c] = out[c].data();
    }
    // Each plane is a single-channel row of w floats, so the step is w * 4 bytes, with the channel
    // count 3.
    pn[level](src, w * 4, dst, xs.data(), ys.data(), n, -1, -1, w, h, w - 1, h - 1, 3);
    for (int k = 0; k < n; ++k)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(out[c][k], inter[k * 3 + c]) << "level " << level << " point " << k;
  }
  // 16u, level 0.
  std::vector<uint16_t> img16(w * h * 4), planes16[4], out16[4], inter16(n * 4, 3);
  for (auto& v : img16) v = static_cast<uint16_t>(rng());
  const uint16_t* src16[4];
  uint16_t* dst16[4];
  for (int c = 0; c < 4; ++c) {
    for (int p = 0; p < w * h; ++p) planes16[c].push_back(img16[p * 4 + c]);
    src16[c] = planes16[c].data();
    out16[c].assign(n, 3);
    dst16[c] = out16[c].data();
  }
  // Level 0's 16u row, interleaved four-channel with a step of w * 8 bytes, is compared with its
  // planar form at w * 2 bytes per plane.
  l0::RemapRowCubic_16u(img16.data(), w * 8, inter16.data(), xs.data(), ys.data(), n, -1, -1, w,
                        h, w - 1, h - 1, 4, 4);
  l0::RemapRowCubic_16u_Pn(src16, w * 2, dst16, xs.data(), ys.data(), n, -1, -1, w, h, w - 1,
                           h - 1, 4);
  for (int k = 0; k < n; ++k)
    for (int c = 0; c < 4; ++c) ASSERT_EQ(out16[c][k], inter16[k * 4 + c]) << "point " << k;
}

// ---- Level 0 block cells, level 1 to 5 rows -------------------------------------

TEST(RemapCubicCells, Level0BlockValues) {
  // Everything below, including the level loops, runs only when level 0 exists.
  if (!MachineHasLevel(0)) GTEST_SKIP();
  const std::vector<uint8_t> up = {0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0};
  const std::vector<uint8_t> down = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
  const Roi all{0, 0, 3, 3};
  // These are smooth-group cells. With the point inside the image they give the same saturated 255
  // and clamped 0 as the normal rows.
  EXPECT_EQ(RunCell<uint8_t>(0, RemapGroupSmooth, RemapRow8uC1, 1, up, 4, 4, all, {1.5f}, {1.0f},
                             {9})[0], 255);
  EXPECT_EQ(RunCell<uint8_t>(0, RemapGroupSmooth, RemapRow8uC1, 1, down, 4, 4, all, {1.5f},
                             {1.0f}, {9})[0], 0);
  // 16s: +-2.5 away from zero; 4.5 and -4.5 too (levels 1 to 5: to even).
  auto s16 = [&](int level, std::vector<int16_t> r, float x) {
    std::vector<int16_t> img;
    for (int k = 0; k < 4; ++k) img.insert(img.end(), r.begin(), r.end());
    return static_cast<int>(RunCell<int16_t>(level, RemapGroupNormal, RemapRow16sC1, 1, img, 4,
                                             4, all, {x}, {1.0f}, {9})[0]);
  };
  // Weights -1024, 9216, 9216, -1024 give (4096 + 36864) / 16384 = 2.5 here, and 8 * 9216 / 16384
  // = 4.5 below. Level 0 rounds both away from zero, to 3, -3, 5 and -5.
  EXPECT_EQ(s16(0, {-2, 2, 2, -2}, 1.5f), 3);
  EXPECT_EQ(s16(0, {2, -2, -2, 2}, 1.5f), -3);
  EXPECT_EQ(s16(0, {0, 0, 8, 0}, 1.5f), 5);
  EXPECT_EQ(s16(0, {0, 0, -8, 0}, 1.5f), -5);
  KF_FOR_EACH_LEVEL(level) {
    if (level == 0) continue;
    // Levels 1 to 5 round 4.5 to even, and saturate at the int16 ends.
    EXPECT_EQ(s16(level, {0, 0, 8, 0}, 1.5f), 4);
    EXPECT_EQ(s16(level, {0, 0, -8, 0}, 1.5f), -4);
    EXPECT_EQ(s16(level, {-32768, 32767, 32767, -32768}, 1.5f), 32767);
    EXPECT_EQ(s16(level, {32767, -32768, -32768, 32767}, 1.5f), -32768);
  }
  // A region from column 10: x = 10.2 reads column 9.
  std::vector<int16_t> wide(16 * 4, 0);
  // The window for x = 10.2 starts at trunc(10.2) - 1 = 9, left of the region's x0 = 10. So the
  // region does not clamp the window, and -48 is 1000 times the small negative tap-0 weight.
  for (int r = 0; r < 4; ++r) wide[r * 16 + 9] = 1000;
  KF_FOR_EACH_LEVEL(level) {
    EXPECT_EQ(RunCell<int16_t>(level, RemapGroupNormal, RemapRow16sC1, 1, wide, 16, 4,
                               {10, 0, 15, 3}, {10.2f}, {1.0f}, {0})[0], -48) << level;
  }
}

TEST(RemapCubicCells, SmoothBandPerLevelGroup) {
  // Edge 201, old 100, a = 0.5: level 0 halves up (151), levels 1-5 to even
  // (150); the edge row is trunc(7.8) = 7.
  std::vector<uint8_t> img(4 * 10, 0);
  // Pixel (3, 7) is the only nonzero sample. x = 3.5 lies half a pixel past the last column, so
  // the stored value blends edge 201 with the old 100 at a = 0.5, giving 150.5.
  img[7 * 4 + 3] = 201;
  std::vector<int16_t> img16(4 * 10, 0);
  // The 16s blend of -3 with -4 gives -3.5. Away-from-zero and to-even both round it to -4, so
  // every level agrees.
  img16[7 * 4 + 3] = -3;
  KF_FOR_EACH_LEVEL(level) {
    EXPECT_EQ(RunCell<uint8_t>(level, RemapGroupSmooth, RemapRow8uC1, 1, img, 4, 10,
                               {0, 0, 3, 9}, {3.5f}, {7.8f}, {100})[0], level == 0 ? 151 : 150);
    EXPECT_EQ(RunCell<int16_t>(level, RemapGroupSmooth, RemapRow16sC1, 1, img16, 4, 10,
                               {0, 0, 3, 9}, {3.5f}, {7.8f}, {-4})[0], -4);
  }
  // x = -0.71505386 from a region at column 0, E = 146, D = 239: the fused
  // multi-channel blend of levels 4 and 5 stores 213, everything else 212.
  const std::pair<int, int> rows[] = {{RemapRow8uC1, 1}, {RemapRow8uC3, 3}, {RemapRow8uC4, 4},
                                      {RemapRow8uAC4, 4}};
  KF_FOR_EACH_LEVEL(level) {
    if (level == 0) continue;
    for (auto [row, stride] : rows) {
      // All samples are 146, so the edge value is 146 wherever the window falls, and only the
      // blend with the old 239 decides the result.
      std::vector<uint8_t> src(4 * 4 * stride, 146);
      const uint8_t got = RunCell<uint8_t>(level, RemapGroupSmooth, row, stride, src, 4, 4,
                                           {0, 0, 3, 3}, {-0.71505386f}, {1.0f},
                                           std::vector<uint8_t>(stride, 239))[0];
      EXPECT_EQ(got, level >= 4 && stride > 1 ? 213 : 212) << level << " row " << row;
    }
  }
}

TEST(RemapCubicCells, Smooth32fValues) {
  KF_FOR_EACH_LEVEL(level) {
    if (level == 0) continue;
    const std::pair<int, int> rows[] = {{RemapRow32fC1, 1}, {RemapRow32fC3, 3},
                                        {RemapRow32fC4, 4}, {RemapRow32fAC4, 4}};
    for (auto [row, stride] : rows) {
      // All ones, x = max: 1 - 2^-24.
      const std::vector<float> ones(8 * 5 * stride, 1.0f);
      EXPECT_EQ(RunCell<float>(level, RemapGroupSmooth, row, stride, ones, 8, 5, {0, 0, 7, 4},
                               {7.0f}, {2.0f}, std::vector<float>(stride, 0))[0], 0.99999994f);
      // wx0 at x = max - 0.5, read off a one-hot column max - 3.
      std::vector<float> hot(8 * 5 * stride, 0.0f);
      // Column 4 is the window's first tap at x = 6.5, so the output is that tap's weight, and
      // some level 4 and 5 rows give it 2^-26 low.
      for (int r = 0; r < 5; ++r) hot[(r * 8 + 4) * stride] = 1.0f;
      const bool fusedW0 = level >= 4 && row != RemapRow32fC3;
      EXPECT_EQ(RunCell<float>(level, RemapGroupSmooth, row, stride, hot, 8, 5, {0, 0, 7, 4},
                               {6.5f}, {2.0f}, std::vector<float>(stride, 0))[0],
                fusedW0 ? 0.0625f - 0x1p-26f : 0.0625f) << level << " row " << row;
      // x = max + 1: a = 1, E + (D - E) with E = 1, D = 2^-30 stores 0.
      std::vector<float> e(8 * 5 * stride, 1.0f);
      // At a = 1 the blend computes E + (D - E). In float, 2^-30 - 1 rounds to -1, so the sum is 0
      // and not the old value 2^-30.
      EXPECT_EQ(RunCell<float>(level, RemapGroupSmooth, row, stride, e, 8, 5, {0, 0, 7, 4},
                               {8.0f}, {2.0f}, std::vector<float>(stride, 0x1p-30f))[0], 0.0f);
      // Corner, a = 0.625, E = 0, D = 8.
      std::vector<float> z(8 * 5 * stride, 0.0f);
      // The point lies 0.25 left of and 0.5 above the region's corner (1, 1). The blend weight
      // there is 0.625, so 0 + 8 * 0.625 = 5.
      EXPECT_EQ(RunCell<float>(level, RemapGroupSmooth, row, stride, z, 8, 5, {1, 1, 7, 4},
                               {0.75f}, {0.5f}, std::vector<float>(stride, 8.0f))[0], 5.0f);
    }
  }
}

// The wide steps of the 8u C4 and 32f C1 normal rows and the 8u C4 smooth
// row: long rows whose points scatter over the image and up to 1.5 pixels
// beyond it (with NaN and infinities among them), each point with its own
// window, under the warp region (normal) or the whole image (smooth) and
// under a smaller region, bit for bit with the model.
TEST(RemapCubicCells, WideStepsMatchTheModelPointByPoint) {
  const int w = 29, h = 13, n = 131, rows = 3;
  std::mt19937 rng(2718);
  std::vector<float> xs(n * rows), ys(n * rows);
  // The specials include NaN, infinities and the exact edges: -1, 0, w - 1 = 28, w = 29 and h - 1
  // = 12.
  const float special[] = {std::nanf(""), INFINITY, -INFINITY, -1.0f, 0.0f, 28.0f, 29.0f, 12.0f};
  for (int k = 0; k < n * rows; ++k) {
    xs[k] = std::uniform_real_distribution<float>(-1.5f, w + 0.5f)(rng);
    ys[k] = std::uniform_real_distribution<float>(-1.5f, h + 0.5f)(rng);
    // About one point in nine gets a special value in one of its two maps.
    if (rng() % 9 == 0) (rng() & 1 ? xs[k] : ys[k]) = special[rng() % 8];
  }
  // Eight NaN x values in a row give the wide step a block in which no point is written.
  for (int k = 40; k < 48; ++k) xs[k] = std::nanf("");  // a step with no point inside
  // The second row mostly inside the smaller region, so that whole steps of
  // the smooth row lie inside it.
  for (int k = n; k < 2 * n; ++k) {
    xs[k] = std::uniform_real_distribution<float>(3.0f, 20.0f)(rng);
    ys[k] = std::uniform_real_distribution<float>(2.0f, 9.0f)(rng);
    // x = 2.5 lies within one pixel left of the smaller region's x0 = 3, inside the smooth band.
    if (rng() % 29 == 0) xs[k] = 2.5f;  // in the band
  }
  struct Case {
    int group, row, samples;
    bool isFloat;
  };
  for (const Case c : {Case{RemapGroupNormal, RemapRow8uC4, 4, false},
                       Case{RemapGroupNormal, RemapRow32fC1, 1, true},
                       Case{RemapGroupSmooth, RemapRow8uC4, 4, false}}) {
    // The normal cells run under the warp region and the smooth cells under the whole image, and
    // both run again under {3, 2, 20, 9}.
    const Roi rois[] = {c.group == RemapGroupNormal ? Roi{-1, -1, w, h} : Roi{0, 0, w - 1, h - 1},
                        {3, 2, 20, 9}};
    const RemapFamilyModel* model = FindRemapModel(RemapColumnCubic, c.group);
    ASSERT_NE(model, nullptr);
    // es is the sample size in bytes, so the same byte buffers carry both 8u and 32f data.
    const int es = c.isFloat ? 4 : 1;
    std::vector<uint8_t> src(static_cast<size_t>(w) * h * c.samples * es);
    if (c.isFloat) {
      for (size_t k = 0; k < src.size() / 4; ++k) {
        const float v = std::uniform_real_distribution<float>(-50.0f, 300.0f)(rng);
        std::memcpy(&src[4 * k], &v, 4);
      }
    } else {
      for (auto& v : src) v = static_cast<uint8_t>(rng() % 4 == 0 ? (rng() & 1) * 255 : rng());
    }
    // Both outputs start filled with 0x5A, so points neither side writes still compare equal,
    // while stray writes show up.
    const std::vector<uint8_t> old(static_cast<size_t>(n) * rows * c.samples * es, 0x5A);
    for (const Roi& roi : rois) {
      KF_FOR_EACH_LEVEL(level) {
        std::vector<uint8_t> got = old, want = old;
        const int32_t dstStep = n * c.samples * es;
        // The map steps are n * 4 bytes, one float per point, across three rows.
        auto args = [&](std::vector<uint8_t>& dst) {
          return RemapCellArgs{src.data(), w * c.samples * es, dst.data(), dstStep, xs.data(),
                               n * 4, ys.data(), n * 4, n, rows, roi.x0, roi.y0, roi.x1, roi.y1,
                               w - 1, h - 1};
        };
        CallRemapCell(
            RemapKernelTableForTesting(level).cell[c.group][c.row][RemapColumnCubic], args(got));
        model->model(level, c.group, c.row, args(want));
        // memcmp demands bit-exact agreement, including on floats and on skipped points.
        EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size()))
            << "level " << level << " group " << c.group << " row " << c.row << " region "
            << roi.x0;
      }
    }
  }
}

TEST(RemapCubicCells, EntryReachesTheCubicCells) {
  // 8u C4 through RemapImage4x8 with code 4 and with 16 lowered (5 x 5 source).
  std::vector<uint8_t> src(5 * 5 * 4);
  // k * 37 wraps around in uint8_t, so neighbouring bytes differ and a wrong pixel or channel
  // shows up.
  for (size_t k = 0; k < src.size(); ++k) src[k] = static_cast<uint8_t>(k * 37);
  // Whole-number coordinates put every tap weight on a table end, so each point must copy source
  // pixel (2, 1) and then (1, 3) exactly.
  const float xs[2] = {2.0f, 1.0f}, ys[2] = {1.0f, 3.0f};
  for (int32_t code : {4, 16, 4 | static_cast<int32_t>(RemapSmoothEdge)}) {
    uint8_t dst[8] = {};
    EngineRect roi{0, 0, 5, 5};
    // The source step is 5 * 4 = 20 bytes, the maps hold two floats (8 bytes), and the destination
    // is 2 pixels of 4 bytes.
    EXPECT_EQ(RemapImage4x8(src.data(), EngineSize{5, 5}, 20, roi, xs, 8, ys, 8, dst, 8,
                            EngineSize{2, 1}, code),
              StatusOk);
    // Each code, including the smooth-edge one, must copy those pixels exactly; the message names
    // the failing code.
    EXPECT_EQ(0, std::memcmp(dst, &src[4 * (1 * 5 + 2)], 4)) << code;
    EXPECT_EQ(0, std::memcmp(dst + 4, &src[4 * (3 * 5 + 1)], 4)) << code;
  }
}

}  // namespace
}  // namespace kf::testing
