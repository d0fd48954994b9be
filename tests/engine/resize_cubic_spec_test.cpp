// Cubic and Lanczos spec builders: checks, header and table layout, the
// position and weight vectors, the Lanczos tables and the MXCSR discipline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/numeric.h"
#include "engine/resize/lanczos_tables.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/resize_filter_model.h"

namespace kf::testing {
namespace {

// The method codes passed to BuildFilterSpec; kCubic is also the value stored in the spec's method
// field.
constexpr int32_t kCubic = 6, kLanczos = 16;

// Same level parameter, 0 to 5, forced at the start of each test.
class FilterSpecAtLevel : public ::testing::TestWithParam<int> {};

// Copies the axis's dstLen index entries into a vector, so a whole table can be compared with one
// EXPECT_EQ.
std::vector<int32_t> Indexes(const ResizeAxis& a) {
  return std::vector<int32_t>(a.indexTable, a.indexTable + a.dstLen);
}

TEST_P(FilterSpecAtLevel, HeaderAndTablesOfACubicSpec) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // 9 x 4 to 6 x 8 with B 0.25 and C 0.75. Along x, 9:6 reduces to periods 3 and 2; along y, 4:8
  // reduces to 1 and 2, as the period checks below expect.
  auto spec = BuildFilterSpec(kCubic, {9, 4}, {6, 8}, 0.25f, 0.75f);
  ASSERT_EQ(spec->status, 0);
  const ResizeSpec* s = spec->record();
  EXPECT_EQ(s->magic, 0x4B617389);
  EXPECT_EQ(s->workType, 13);
  EXPECT_EQ(s->method, 6);
  EXPECT_EQ(s->radiusX, 2);
  EXPECT_EQ(s->radiusY, 2);
  EXPECT_EQ(s->antialias, 0);
  EXPECT_EQ(s->borderLeft, 2);
  EXPECT_EQ(s->borderBottom, 2);
  EXPECT_EQ(s->weightFormat, 2);
  EXPECT_EQ(s->dstWidth, 6);
  EXPECT_EQ(s->srcHeight, 4);
  EXPECT_EQ(s->dataType, 1);
  EXPECT_EQ(s->cubicB, 0.25f);
  EXPECT_EQ(s->cubicC, 0.75f);
  EXPECT_EQ(s->lobes, 0);
  EXPECT_EQ(s->initBuffer, spec->init.data());
  EXPECT_EQ(s->axisX.srcPeriod, 3);
  EXPECT_EQ(s->axisX.dstPeriod, 2);
  EXPECT_EQ(s->axisY.srcPeriod, 1);
  EXPECT_EQ(s->axisY.dstPeriod, 2);
  EXPECT_EQ(s->axisX.fixedWeights, nullptr);
  EXPECT_EQ(s->axisY.auxTable, nullptr);
  // Tables in order: rows, columns, then the weights on 32-byte boundaries.
  EXPECT_EQ(reinterpret_cast<const void*>(s->axisY.indexTable), reinterpret_cast<const void*>(s + 1));
  EXPECT_EQ(s->axisX.indexTable, s->axisY.indexTable + 8);
  auto at = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  // The y weights start at the first 32-byte boundary after the x index table ends. They hold 8
  // rows x 4 taps = 32 floats, and the x weights begin at the next boundary after them.
  EXPECT_EQ(at(s->axisY.floatWeights), (at(s->axisX.indexTable + 6) + 31) & ~uintptr_t{31});
  EXPECT_EQ(at(s->axisX.floatWeights), (at(s->axisY.floatWeights + 32) + 31) & ~uintptr_t{31});
  // The init buffer holds the row fractions, then the column fractions.
  const float* fractions = reinterpret_cast<const float*>(spec->init.data());
  // The fractions fit x = (i + 0.5) * src / dst - 0.5. For rows 4 to 8, row 0 maps to -0.25, which
  // gives index -1 and fraction 0.75. For columns 9 to 6, column 0 maps to 0.25.
  EXPECT_EQ(fractions[0], 0.75f);
  EXPECT_EQ(fractions[8], 0.25f);
}

struct PositionCase {
  int32_t src, dst;
  std::vector<int32_t> index;
  float firstFraction, secondFraction;
  int32_t low, high;
};

TEST_P(FilterSpecAtLevel, PositionVectors) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  const PositionCase cases[] = {
      {4, 8, {-1, 0, 0, 1, 1, 2, 2, 3}, 0.75f, 0.25f, 3, 3},
      {8, 4, {0, 2, 4, 6}, 0.5f, 0.5f, 1, 1},
      {9, 6, {0, 1, 3, 4, 6, 7}, 0.25f, 0.75f, 1, 1},
      {5, 5, {0, 1, 2, 3, 4}, 0.0f, 0.0f, 1, 2},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.src << " -> " << c.dst);
    // The source height is 4, so the 4 row fractions come first in the init buffer. That is why
    // the column fractions are read from offset 4 below.
    auto spec = BuildFilterSpec(kCubic, {c.src, 4}, {c.dst, 4});
    ASSERT_EQ(spec->status, 0);
    const ResizeSpec* s = spec->record();
    EXPECT_EQ(Indexes(s->axisX), c.index);
    const float* fx = reinterpret_cast<const float*>(spec->init.data()) + 4;
    // Every case repeats with a destination period of at most 2, so even and odd positions each
    // carry one fraction. Example: 9 to 6 maps position 1 to 1.75, fraction 0.75.
    for (int32_t i = 0; i < c.dst; ++i)
      EXPECT_EQ(fx[i], i % 2 ? c.secondFraction : c.firstFraction) << i;
    EXPECT_EQ(s->axisX.lowBorderCount, c.low);
    EXPECT_EQ(s->axisX.highBorderCount, c.high);
  }
}

// Whole source coordinates that rounding can put a hair below the integer:
// levels 0 to 4 land on them, level 5 (one fused rounding) just below.
TEST_P(FilterSpecAtLevel, WholeCoordinatesOf333To777) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // 333:777 is 3:7, so position i maps to (i + 0.5) * 3 / 7 - 0.5. At i = 3 that is exactly 1, at
  // i = 10 it is 4, and at i = 598 it is 256.
  auto spec = BuildFilterSpec(kCubic, {333, 4}, {777, 4});
  ASSERT_EQ(spec->status, 0);
  const ResizeSpec* s = spec->record();
  const float* fx = reinterpret_cast<const float*>(spec->init.data()) + 4;
  const float* wx = s->axisX.floatWeights;
  const int32_t positions[] = {3, 10, 38, 150, 598};
  const int32_t whole[] = {1, 4, 16, 64, 256};
  for (int k = 0; k < 5; ++k) {
    const int32_t i = positions[k];
    SCOPED_TRACE(i);
    // Both branches put weight 1 on source pixel whole[k]. Level 5 puts it on the third tap of
    // index whole - 1 with fraction 1; other levels put it on the second tap of index whole with
    // fraction 0.
    if (GetParam() == 5) {
      EXPECT_EQ(s->axisX.indexTable[i], whole[k] - 1);
      EXPECT_EQ(fx[i], 1.0f);
      // The same weights on the same pixels: 0, k(1), k(0), k(1).
      EXPECT_EQ(wx[4 * i], 0.0f);
      EXPECT_EQ(wx[4 * i + 1], 0.0f);
      EXPECT_EQ(wx[4 * i + 2], 1.0f);
      EXPECT_EQ(wx[4 * i + 3], 0.0f);
    } else {
      EXPECT_EQ(s->axisX.indexTable[i], whole[k]);
      EXPECT_EQ(fx[i], 0.0f);
      EXPECT_EQ(wx[4 * i + 1], 1.0f);
    }
  }
}

TEST_P(FilterSpecAtLevel, CubicWeightVectors) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // 9 -> 6: fraction 0.25 at position 0.
  auto spec = BuildFilterSpec(kCubic, {9, 4}, {6, 4}, 0.0f, 0.5f);
  // The first four floats are destination column 0's taps, at fraction 0.25. They sum to exactly
  // 1.
  const float* w = spec->record()->axisX.floatWeights;
  EXPECT_EQ(w[0], -0.0703125f);
  EXPECT_EQ(w[1], 0.8671875f);
  EXPECT_EQ(w[2], 0.2265625f);
  EXPECT_EQ(w[3], -0.0234375f);
  // The general builder gives the same for (0, 0.5) when reached with a
  // B that only compares equal: -0.0 selects the specialised one, so use
  // equal lengths with (1, 0) and with (0, 0.5) instead.
  auto same = BuildFilterSpec(kCubic, {5, 5}, {5, 5}, 0.0f, 0.5f);
  const float* u = same->record()->axisX.floatWeights;
  // B = 0 at fraction 0 interpolates: all the weight falls on the centre pixel.
  EXPECT_EQ(std::vector<float>(u, u + 4), (std::vector<float>{0.0f, 1.0f, 0.0f, 0.0f}));
  // B = 1, C = 0 is the cubic B-spline. At fraction 0 it still spreads 1/6, 2/3, 1/6 over three
  // pixels.
  auto smooth = BuildFilterSpec(kCubic, {5, 5}, {5, 5}, 1.0f, 0.0f);
  const float* b = smooth->record()->axisX.floatWeights;
  EXPECT_FLOAT_EQ(b[0], 1.0f / 6);
  EXPECT_FLOAT_EQ(b[1], 2.0f / 3);
  EXPECT_FLOAT_EQ(b[2], 1.0f / 6);
  EXPECT_EQ(b[3], 0.0f);
  // Every builder's weights sum to 1 up to rounding.
  const float pairs[][2] = {{0, 0.5f}, {1, 0}, {0.5f, 0.3f}, {0.25f, 0.6f}};
  for (const auto& bc : pairs) {
    // 37 to 23 gives 23 columns of 4 weights each, summed one column at a time.
    auto any = BuildFilterSpec(kCubic, {37, 4}, {23, 4}, bc[0], bc[1]);
    const float* a = any->record()->axisX.floatWeights;
    for (int i = 0; i < 23; ++i)
      EXPECT_NEAR(a[4 * i] + a[4 * i + 1] + a[4 * i + 2] + a[4 * i + 3], 1.0, 1e-6) << i;
  }
}

TEST_P(FilterSpecAtLevel, LanczosWeightVectors) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // Fraction 0 (equal lengths) and 0.5 (8 -> 4).
  auto two0 = BuildFilterSpec(kLanczos, {6, 6}, {6, 6}, 0, 0, 2);
  const float* a = two0->record()->axisX.floatWeights;
  EXPECT_NEAR(a[1], 1.0f, 0x1p-22);
  EXPECT_EQ(a[3], 0.0f);
  // Three lobes give 6 taps, so the centre moves to the third tap and the sixth weight is 0.
  auto three0 = BuildFilterSpec(kLanczos, {6, 6}, {6, 6}, 0, 0, 3);
  const float* b = three0->record()->axisX.floatWeights;
  EXPECT_NEAR(b[2], 1.0f, 0x1p-22);
  EXPECT_EQ(b[5], 0.0f);
  auto twoHalf = BuildFilterSpec(kLanczos, {8, 8}, {4, 4}, 0, 0, 2);
  const float* c = twoHalf->record()->axisX.floatWeights;
  EXPECT_EQ(c[0], c[3]);
  EXPECT_EQ(c[1], c[2]);
  // Kernel values at distances 0.5 and 1.5, scaled so that the four taps sum to 1.
  EXPECT_NEAR(c[0], -1.0 / 16, 1e-7);
  EXPECT_NEAR(c[1], 9.0 / 16, 1e-7);
  auto threeHalf = BuildFilterSpec(kLanczos, {8, 8}, {4, 4}, 0, 0, 3);
  const float* d = threeHalf->record()->axisX.floatWeights;
  const double expected[] = {0.0244565, -0.1358696, 0.6114130, 0.6114130, -0.1358696, 0.0244565};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(d[k], expected[k], 2e-7) << k;
  // 41 to 29 with three lobes: each column's 6 weights are stored contiguously, so column i starts
  // at 6 * i.
  auto any = BuildFilterSpec(kLanczos, {41, 7}, {29, 7}, 0, 0, 3);
  const float* e = any->record()->axisX.floatWeights;
  for (int i = 0; i < 29; ++i) {
    float sum = 0;
    for (int k = 0; k < 6; ++k) sum += e[6 * i + k];
    EXPECT_NEAR(sum, 1.0f, 5e-7) << i;
  }
}

TEST_P(FilterSpecAtLevel, ChecksInOrderLeaveEverythingUntouched) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // Both buffers are filled with 0xEE. Only refused calls run inside the loop, so every byte must
  // still be 0xEE after it.
  std::vector<uint8_t> block(4096, 0xEE), init(1024, 0xEE);
  void* s = block.data();
  void* in = init.data();
  struct Case {
    EngineSize src, dst;
    int32_t lobes;
    EngineStatus cubic, lanczos;
  };
  // From the table: zero sizes give 1 before any sign check. Three lobes refuse a source side
  // below 6, while cubic accepts 5. Lobe counts 4 and 1 give -14, and for Lanczos this comes
  // before the too-small source of {2, 2}.
  const Case cases[] = {
      {{0, -1}, {4, 4}, 3, 1, 1},   {{4, 4}, {-1, 0}, 3, 1, 1},  {{-4, 4}, {4, 4}, 3, -6, -6},
      {{3, 8}, {4, 4}, 2, -6, -6},  {{8, 3}, {4, 4}, 3, -6, -6}, {{5, 8}, {4, 4}, 3, 0, -6},
      {{5, 8}, {4, 4}, 2, 0, 0},    {{4, 4}, {4, 4}, 4, 0, -14}, {{2, 2}, {4, 4}, 1, -6, -14},
  };
  const uint32_t before = GetMxcsr();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.src.width << "x" << c.src.height << " lobes " << c.lobes);
    // A null spec or init pointer gives -8 in every row, even with zero or negative sizes, so
    // pointers are checked first.
    EXPECT_EQ(ResampleInitCubic(c.src, c.dst, 0, 0.5f, nullptr, in), -8);
    EXPECT_EQ(ResampleInitCubic(c.src, c.dst, 0, 0.5f, s, nullptr), -8);
    EXPECT_EQ(ResampleInitLanczos(c.src, c.dst, c.lobes, nullptr, in), -8);
    if (c.cubic != 0) {
      EXPECT_EQ(ResampleInitCubic(c.src, c.dst, 0, 0.5f, s, in), c.cubic);
    }
    if (c.lanczos != 0) {
      EXPECT_EQ(ResampleInitLanczos(c.src, c.dst, c.lobes, s, in), c.lanczos);
    }
  }
  // Refused builds must leave MXCSR exactly as it was, sticky flags included.
  EXPECT_EQ(GetMxcsr(), before);
  for (uint8_t v : block) ASSERT_EQ(v, 0xEE);
  for (uint8_t v : init) ASSERT_EQ(v, 0xEE);
  // The successes of the table.
  EXPECT_EQ(ResampleInitCubic({5, 8}, {4, 4}, 0, 0.5f, s, in), 0);
  EXPECT_EQ(ResampleInitLanczos({4, 4}, {1, 1}, 2, s, in), 0);
}

// Flush-to-zero, the underflow mask and the underflow flag are the
// caller's again after a build; inexact raised meanwhile stays raised.
TEST_P(FilterSpecAtLevel, MxcsrIsRestored) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  const uint32_t original = GetMxcsr();
  // Starts are the default 0x1F80, that value with flush-to-zero (0x9F80), with the underflow mask
  // cleared (0x1780), and with the underflow flag already set (0x1F90).
  const uint32_t starts[] = {0x1F80, 0x9F80, 0x1780, 0x1F90};
  for (uint32_t start : starts) {
    SetMxcsr(start);
    auto cubic = BuildFilterSpec(kCubic, {37, 11}, {53, 7}, 0.0f, 0.5f);
    const uint32_t afterCubic = GetMxcsr();
    SetMxcsr(start);
    auto lanczos = BuildFilterSpec(kLanczos, {37, 11}, {53, 7}, 0, 0, 3);
    const uint32_t afterLanczos = GetMxcsr();
    // Restored before any expectation, so the test framework runs under the caller's control word.
    SetMxcsr(original);
    for (uint32_t after : {afterCubic, afterLanczos}) {
      // 0x8810 covers flush-to-zero, the underflow mask and the underflow flag. 0x7FC0 covers
      // denormals-are-zero, all six exception masks and the rounding control.
      EXPECT_EQ(after & 0x8810, start & 0x8810) << std::hex << start;
      EXPECT_EQ(after & 0x7FC0, start & 0x7FC0) << std::hex << start;
      EXPECT_TRUE(after & 0x20) << "inexact stays raised";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, FilterSpecAtLevel, ::testing::Range(0, 6));

TEST(LanczosTables, EntriesMatchTheKernel) {
  const double pi = 3.14159265358979323846;
  // The Lanczos kernel a * sin(pi x) * sin(pi x / a) / (pi x)^2. At x = 0 it takes the limit 1
  // rather than computing 0 / 0.
  auto kernel = [&](double x, int a) {
    if (x == 0) return 1.0;
    return a * std::sin(pi * x) * std::sin(pi * x / a) / (pi * x * pi * x);
  };
  const float* t2 = Lanczos2Table();
  const float* t3 = Lanczos3Table();
  // The lobes-2 table samples x = k / 200, 401 entries from 0 to 2. The lobes-3 table samples x =
  // k / 100, 301 entries from 0 to 3.
  for (int k = 0; k <= 400; ++k) ASSERT_NEAR(t2[k], kernel(k / 200.0, 2), 1e-7) << k;
  for (int k = 0; k <= 300; ++k) ASSERT_NEAR(t3[k], kernel(k / 100.0, 3), 1e-7) << k;
  EXPECT_NEAR(t2[1], 0.9999486, 1e-7);
  EXPECT_NEAR(t3[1], 0.9998172, 1e-7);
  EXPECT_NEAR(t2[259], -0.0864393, 1e-7);
  EXPECT_NEAR(t3[137], -0.1472550, 1e-7);
  // Entries 200 and 400 of the first table and 300 of the second lie at whole x, where the kernel
  // is zero.
  EXPECT_LE(std::fabs(t2[200]), 1e-16);
  EXPECT_LE(std::fabs(t2[400]), 1e-16);
  EXPECT_LE(std::fabs(t3[300]), 1e-16);
}

}  // namespace
}  // namespace kf::testing
