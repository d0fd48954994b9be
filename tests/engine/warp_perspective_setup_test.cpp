// Set-up of perspective warps from 3x3 coefficients through the public
// entry points, at every level the machine runs: the checks and their
// order, the documented specs, and query/builder agreement on random and
// hostile arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/status.h"
#include "engine/engine.h"
#include "engine/warp/warp_spec.h"
#include "engine/warp/warp_testing.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/warp_setup_model.h"

namespace kf::testing {
namespace {

// Quiet NaN used as a coefficient that never trips the coefficient test (BuilderChecksInOrder) and
// as an odd cubic B/C value whose bits must be stored as given (FirstCubicCallStoresBAndC).
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Region record that Args starts with; the builders record it as no region (roiGiven 0), whatever
// the border, as IdentitySpec and the end of RegionsAndBorders check.
const EngineRect kNoRoi{-1073741824, -1073741824, 0x7FFFFFFF, 0x7FFFFFFF};
const double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Four border values passed to every builder call; with three channels the cubic builder copies
// the first three and leaves the fourth at 0.0, so borderValue[2] reads 30.
const double kBorder[4] = {10, 20, 30, 40};

// Runs each test once per level index from 0 to kLevelCount - 1 (see the instantiation at the
// end).
class PerspectiveSetupAtLevel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // level_ is built with the fixture, before SetUp runs, so its bool conversion tells whether
    // the processor has this level; without it the test is skipped rather than failed.
    if (!level_.operator bool()) GTEST_SKIP() << "processor lacks level " << GetParam();
  }
  ScopedCpuLevel level_{GetParam()};
};

// A spec block of the queried size, with a poisoned tail behind it.
struct Block {
  // Allocates the queried size plus 64 bytes, all set to 0xA5; a builder that writes past the size
  // it asked for changes the tail, which TailIntact then reports.
  explicit Block(int32_t size) : bytes(static_cast<size_t>(size) + 64, 0xA5), size(size) {}
  // Views the start of the byte vector as the spec header the builders fill.
  WarpSpec* spec() { return reinterpret_cast<WarpSpec*>(bytes.data()); }
  bool TailIntact() const {
    for (size_t i = static_cast<size_t>(size); i < bytes.size(); ++i)
      if (bytes[i] != 0xA5) return false;
    return true;
  }
  std::vector<uint8_t> bytes;
  int32_t size;
};

// One argument set that every builder accepts: a 16x12 source, a 20x14 destination, identity
// coefficients, border 7, four channels, cubic B 0.5 and C 0.3. Tests break one field at a time
// from here.
struct Args {
  EngineSize src{16, 12};
  EngineRect roi = kNoRoi;
  EngineSize dst{20, 14};
  int32_t dataType = 1;
  double coeffs[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  int32_t direction = 0;
  int32_t channels = 4;
  int32_t border = 7;
  int32_t smooth = 0;
  double b = 0.5, c = 0.3;
};

// The query takes no channel count, smooth flag or B and C, so changing those fields never alters
// its status.
EngineStatus Query(const Args& a, int32_t interpolation, int32_t* spec, int32_t* init) {
  return WarpPerspectiveQuerySizes(a.src, a.roi, a.dst, a.dataType, a.coeffs, interpolation,
                                   a.direction, a.border, spec, init);
}

// The 64 init bytes match the init size the query reports (IdentitySpec); being static, every
// cubic call in the process shares them.
EngineStatus Init(const Args& a, int32_t interpolation, void* spec) {
  alignas(64) static uint8_t init[64];
  // Interpolation 1 builds nearest and 2 bilinear; any other value, including 6 and the invalid
  // 99, goes to the cubic builder.
  switch (interpolation) {
    case 1:
      return WarpPerspectiveInitNearest(a.src, a.roi, a.dst, a.dataType, a.coeffs, a.direction,
                                        a.channels, a.border, kBorder, a.smooth, spec);
    case 2:
      return WarpPerspectiveInitLinear(a.src, a.roi, a.dst, a.dataType, a.coeffs, a.direction,
                                       a.channels, a.border, kBorder, a.smooth, spec);
    default:
      return WarpPerspectiveInitCubic(a.src, a.roi, a.dst, a.dataType, a.coeffs, a.direction,
                                      a.channels, a.b, a.c, a.border, kBorder, a.smooth, spec,
                                      init);
  }
}

// Each step repairs the argument that just failed and breaks the next one, so the expected
// statuses fix the order of checks: border, null pointers, destination size, region, data type,
// interpolation, direction, source size, coefficients.
TEST_P(PerspectiveSetupAtLevel, QueryChecksInOrder) {
  int32_t s = -1, i = -1;
  Args a;
  a.border = 0x12;
  // Both outputs null and interpolation 9, yet the bad border is reported first.
  EXPECT_EQ(Query(a, 9, nullptr, nullptr), StatusBorderError);
  a.border = 0x100;
  EXPECT_EQ(Query(a, 1, &s, &i), StatusBorderError);
  a.border = 7;
  EXPECT_EQ(Query(a, 1, &s, nullptr), StatusNullPointer);
  EXPECT_EQ(WarpPerspectiveQuerySizes(a.src, a.roi, a.dst, 1, nullptr, 1, 0, 7, &s, &i),
            StatusNullPointer);
  a.dst = {0, 5};
  // Interpolation 99 is invalid too, but the zero-width destination is reported before it.
  EXPECT_EQ(Query(a, 99, &s, &i), StatusSizeError);
  a.dst = {20, 14};
  a.roi = {-1, 0, 4, 4};
  EXPECT_EQ(Query(a, 99, &s, &i), StatusRectError);
  a.roi = {16, 0, 4, 4};
  EXPECT_EQ(Query(a, 99, &s, &i), StatusRectError);
  a.roi = {0, 0, 4, 0};
  EXPECT_EQ(Query(a, 99, &s, &i), StatusRectError);
  a.roi = kNoRoi;
  a.dataType = 19;
  EXPECT_EQ(Query(a, 99, &s, &i), StatusDataTypeError);
  a.dataType = 1;
  EXPECT_EQ(Query(a, 0, &s, &i), StatusInterpolationError);
  EXPECT_EQ(Query(a, 4, &s, &i), StatusInterpolationError);
  a.direction = 2;
  EXPECT_EQ(Query(a, 1, &s, &i), StatusDirectionError);
  a.direction = 0;
  a.src = {1, 12};
  // With the source 1 pixel wide and coeffs[8] zero, the size error wins; restoring the source on
  // the next step leaves the coefficient error.
  a.coeffs[8] = 0;
  EXPECT_EQ(Query(a, 1, &s, &i), StatusSizeError);
  a.src = {16, 12};
  EXPECT_EQ(Query(a, 1, &s, &i), StatusCoefficientError);
  // A refused query leaves both outputs at their starting -1.
  EXPECT_EQ(s, -1);
  EXPECT_EQ(i, -1);
}

TEST_P(PerspectiveSetupAtLevel, BuilderChecksInOrder) {
  alignas(8) uint8_t block[4096];
  // The 0x5C fill lets the loop after the coefficient error prove that no refused builder call
  // wrote to the block.
  std::memset(block, 0x5C, sizeof block);
  Args a;
  a.border = 2;
  EXPECT_EQ(Init(a, 1, nullptr), StatusBorderError);
  a.border = 7;
  EXPECT_EQ(Init(a, 1, nullptr), StatusNullPointer);
  // A 0x0 source with a negative region gives a size error, so size is checked before the region;
  // at 1x12 the same region gives a rect error.
  a.src = {0, 0};
  a.roi = {-5, 0, 1, 1};
  EXPECT_EQ(Init(a, 1, block), StatusSizeError);
  a.src = {1, 12};
  EXPECT_EQ(Init(a, 1, block), StatusRectError);
  a.roi = {0, 0, 1, 1};
  a.dataType = 2;
  EXPECT_EQ(Init(a, 1, block), StatusDataTypeError);
  a.dataType = 13;
  a.direction = -1;
  EXPECT_EQ(Init(a, 2, block), StatusDirectionError);
  a.direction = 1;
  a.border = 6;
  // Border 6 with null border values and two channels: the null pointer is reported before the
  // channel count.
  EXPECT_EQ(WarpPerspectiveInitLinear(a.src, a.roi, a.dst, 1, a.coeffs, 0, 2, 6, nullptr, 0, block),
            StatusNullPointer);
  a.channels = 2;
  EXPECT_EQ(Init(a, 2, block), StatusChannelCountError);
  a.channels = 3;
  a.smooth = 1;
  EXPECT_EQ(Init(a, 2, block), StatusUnsupportedMode);
  a.border = 0xF0;
  // Positional arguments: four channels, B and C 0, border 0xF0, null border values, smooth 1,
  // then a null init buffer; the null pointer comes before any check on smooth.
  EXPECT_EQ(WarpPerspectiveInitCubic(a.src, a.roi, a.dst, 1, a.coeffs, 0, 4, 0, 0, 0xF0, nullptr,
                                     1, block, nullptr),
            StatusNullPointer);
  // Width 1 even with a valid region; then the coefficients.
  EXPECT_EQ(Init(a, 6, block), StatusSizeError);
  a.src = {16, 12};
  // The second row is twice the first, so the matrix is singular and the builder refuses it.
  const double flat[9] = {1, 2, 0, 2, 4, 0, 0, 0, 1};
  std::memcpy(a.coeffs, flat, sizeof flat);
  EXPECT_EQ(Init(a, 6, block), StatusCoefficientError);
  for (uint8_t byte : block) ASSERT_EQ(byte, 0x5C) << "a refused call wrote the block";
  // Also singular: 1·(1·2 − 1·1) + 1·(0·1 − 1·1) = 0. The builder still returns a nonnegative
  // status, so a zero determinant alone is not what the coefficient test catches.
  const double singular[9] = {1, 0, 1, 0, 1, 1, 1, 1, 2};
  std::memcpy(a.coeffs, singular, sizeof singular);
  EXPECT_GE(Init(a, 6, block), 0);
  a.coeffs[8] = 1e-201;
  std::memcpy(a.coeffs, kIdentity, sizeof kIdentity);
  a.coeffs[8] = 1e-201;
  EXPECT_EQ(Init(a, 1, block), StatusCoefficientError);
  // A NaN never triggers the coefficient test: this one maps the source
  // to nothing.
  a.coeffs[8] = kNaN;
  // Restores the defaults the earlier steps changed so that the NaN is the only odd input left.
  a.roi = kNoRoi;
  a.direction = 0;
  a.border = 7;
  a.smooth = 0;
  int32_t s = 0, i = 0;
  EXPECT_EQ(Query(a, 2, &s, &i), StatusNoOverlap);
}

// Nearest over identity coefficients in both directions; a 16x12 source covers all of a 12x10
// destination.
TEST_P(PerspectiveSetupAtLevel, IdentitySpec) {
  for (int direction = 0; direction < 2; ++direction) {
    Args a;
    a.direction = direction;
    a.dst = {12, 10};
    int32_t size = 0, init = 0;
    ASSERT_EQ(Query(a, 1, &size, &init), 0);
    EXPECT_EQ(init, 64);
    // 72 bytes more than the 360 seen when nothing overlaps (MissingTheDestination).
    EXPECT_EQ(size, 360 + 8 * 9);
    Block blk(size);
    ASSERT_EQ(Init(a, 1, blk.spec()), 0);
    const WarpSpec& w = *blk.spec();
    EXPECT_TRUE(blk.TailIntact());
    EXPECT_EQ(w.magic, 0);
    EXPECT_EQ(w.srcRoiX, 0);
    EXPECT_EQ(w.srcRoiWidth, 16);
    EXPECT_EQ(w.srcRoiHeight, 12);
    EXPECT_EQ(w.roiGiven, 0);
    EXPECT_EQ(w.direction, direction);
    EXPECT_EQ(w.transformKind, 1);
    EXPECT_EQ(w.interpolation, 1);
    EXPECT_EQ(std::memcmp(w.coeffs, kIdentity, sizeof kIdentity), 0);
    EXPECT_EQ(w.firstRow, 0);
    EXPECT_EQ(w.lastRow, 9);
    EXPECT_EQ(w.outerSpans, nullptr);
    EXPECT_EQ(w.outerFirstRow, 0);
    EXPECT_EQ(w.outerLastRow, 0);
    // The span table starts at byte 336, right after the header, and holds one first/last pair per
    // destination row from firstRow to lastRow.
    ASSERT_EQ(reinterpret_cast<const uint8_t*>(w.spans), blk.bytes.data() + 336);
    for (int r = 0; r < 10; ++r) {
      EXPECT_EQ(w.spans[r].first, 0);
      EXPECT_EQ(w.spans[r].last, 11);
    }
    EXPECT_EQ(w.dstQuad[2], 0.0);
    EXPECT_EQ(w.storedWarning, 0);
  }
}

TEST_P(PerspectiveSetupAtLevel, MissingTheDestination) {
  Args a;
  // Shifts every source column 100 to the right, past the 20-pixel destination.
  a.coeffs[2] = 100;  // source to destination: far to the right
  int32_t size = 0, init = 0;
  EXPECT_EQ(Query(a, 1, &size, &init), StatusNoOverlap);
  // A no-overlap query still reports sizes: 360 for nearest and bilinear, 384 for cubic, so one
  // 384-byte block serves all three builders below.
  EXPECT_EQ(size, 360);
  EXPECT_EQ(init, 64);
  EXPECT_EQ(Query(a, 2, &size, &init), StatusNoOverlap);
  EXPECT_EQ(size, 360);
  EXPECT_EQ(Query(a, 6, &size, &init), StatusNoOverlap);
  EXPECT_EQ(size, 384);
  Block blk(size);
  // Nearest without a region: 0, with the rows empty; linear and cubic: 30.
  EXPECT_EQ(Init(a, 1, blk.spec()), 0);
  // An empty row range is firstRow -1 and lastRow -2, so lastRow − firstRow + 1 is 0.
  EXPECT_EQ(blk.spec()->firstRow, -1);
  EXPECT_EQ(blk.spec()->lastRow, -2);
  EXPECT_EQ(blk.spec()->storedWarning, 0);
  EXPECT_EQ(Init(a, 2, blk.spec()), StatusNoOverlap);
  EXPECT_EQ(blk.spec()->storedWarning, StatusNoOverlap);
  EXPECT_EQ(Init(a, 6, blk.spec()), StatusNoOverlap);
  EXPECT_EQ(blk.spec()->outerFirstRow, -1);
  EXPECT_EQ(blk.spec()->outerLastRow, -2);
  EXPECT_TRUE(blk.TailIntact());
  a.roi = {0, 0, 4, 4};
  EXPECT_EQ(Init(a, 1, blk.spec()), StatusNoOverlap);
  EXPECT_EQ(blk.spec()->storedWarning, StatusNoOverlap);
  // Replicate without a region: never 30.
  a.roi = kNoRoi;
  a.border = 1;
  EXPECT_EQ(Query(a, 1, &size, &init), 0);
}

TEST_P(PerspectiveSetupAtLevel, RegionsAndBorders) {
  Args a;
  // Starts at column 4 and asks for 20 columns of a 16-wide source, so the builder clips the width
  // to 16 − 4 = 12.
  a.roi = {4, 3, 20, 4};  // overhangs the right edge
  int32_t size = 0, init = 0;
  EXPECT_EQ(Query(a, 1, &size, &init), 0);  // the query never says 48
  Block blk(size);
  a.border = 0x16;
  // With a region, nearest turns border 0x16 into 0x17 and copies no border values (borderValue[0]
  // stays 0.0), and reports that status while the query reported 0.
  EXPECT_EQ(Init(a, 1, blk.spec()), StatusTileTruncated);
  const WarpSpec& w = *blk.spec();
  EXPECT_EQ(w.borderType, 0x17);
  EXPECT_EQ(w.srcRoiX, 4);
  EXPECT_EQ(w.srcRoiWidth, 12);
  EXPECT_EQ(w.srcRoiHeight, 4);
  EXPECT_EQ(w.roiGiven, 1);
  EXPECT_EQ(w.borderValue[0], 0.0);
  // Identity coefficients map region rows 3 to 6 onto destination rows 3 to 6 and columns 4 to 15
  // onto the same columns.
  EXPECT_EQ(w.firstRow, 3);
  EXPECT_EQ(w.lastRow, 6);
  EXPECT_EQ(w.spans[0].first, 4);
  EXPECT_EQ(w.spans[0].last, 15);
  // The cubic builder keeps a constant border with a region, and copies the
  // value; its outer table's result replaces the 48.
  a.border = 6;
  ASSERT_EQ(Query(a, 6, &size, &init), 0);
  // Sized by the cubic query with border 6, which is the border the cubic Init calls below use.
  Block cub(size);
  a.channels = 3;
  EXPECT_EQ(Init(a, 6, cub.spec()), 0);
  EXPECT_EQ(cub.spec()->borderType, 6);
  EXPECT_EQ(cub.spec()->borderValue[2], 30.0);
  EXPECT_EQ(cub.spec()->borderValue[3], 0.0);
  EXPECT_EQ(cub.spec()->cubicB, 0.5);
  EXPECT_EQ(cub.spec()->cubicC, 0.3);
  EXPECT_TRUE(cub.TailIntact());
  // Replicate with a region becomes transparent everywhere.
  a.border = 0x21;
  EXPECT_EQ(Init(a, 6, cub.spec()), 0);
  EXPECT_EQ(cub.spec()->borderType, 0x27);
  // The default region record is no region, whatever the border.
  a.roi = kNoRoi;
  a.border = 7;
  EXPECT_EQ(Init(a, 1, blk.spec()), 0);
  EXPECT_EQ(blk.spec()->roiGiven, 0);
}

TEST_P(PerspectiveSetupAtLevel, OuterTablesOfAConstantBorder) {
  // Destination larger than the source: the outer box, widened by 0.5, 1 or
  // 2 pixels, reaches that much further.
  Args a;
  // Source 8x6, last pixel (7, 5); widening by 0.5, 1 or 2 gives last columns 7.5→7, 8 and 9, and
  // last rows 5.5→5, 6 and 7, which is why outerLastRow is lastCol[k] − 2.
  a.src = {8, 6};
  a.dst = {20, 20};
  a.border = 6;
  // Interpolations nearest, bilinear and cubic, in the order of the widenings.
  const int widen[3] = {1, 2, 6};
  const int32_t lastCol[3] = {7, 8, 9};  // 7.5 -> 7, 8 -> 8, 9 -> 9
  for (int k = 0; k < 3; ++k) {
    int32_t size = 0, init = 0;
    ASSERT_EQ(Query(a, widen[k], &size, &init), 0);
    Block blk(size);
    ASSERT_EQ(Init(a, widen[k], blk.spec()), 0);
    const WarpSpec& w = *blk.spec();
    EXPECT_TRUE(blk.TailIntact());
    ASSERT_NE(w.outerSpans, nullptr);
    EXPECT_EQ(w.outerFirstRow, 0);
    EXPECT_EQ(w.outerLastRow, lastCol[k] - 2);
    EXPECT_EQ(w.outerSpans[0].first, 0);
    EXPECT_EQ(w.outerSpans[0].last, lastCol[k]);
    EXPECT_GE(w.firstRow, w.outerFirstRow);
    EXPECT_LE(w.lastRow, w.outerLastRow);
    // The outer table follows the inner one: 6 inner entries for nearest and bilinear, 4 for
    // cubic.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(w.outerSpans),
              blk.bytes.data() + 336 + 8 * (k == 2 ? 4 : 6));
  }
}

TEST_P(PerspectiveSetupAtLevel, DegenerateBoxes) {
  Args a;
  a.roi = {3, 2, 1, 5};  // one pixel wide
  a.border = 0xF0;
  int32_t size = 0, init = 0;
  EXPECT_EQ(Query(a, 6, &size, &init), StatusCoefficientError);
  // A fixed 400 bytes rather than a queried size, since the cubic query already refuses these
  // arguments.
  Block blk(400);
  EXPECT_EQ(Init(a, 6, blk.spec()), StatusNoOverlap);
  // The refused nearest call leaves the header that the cubic call had written all zero, which the
  // memcmp below checks.
  EXPECT_EQ(Init(a, 1, blk.spec()), StatusCoefficientError);
  // A cleared header, at every level: the flat box is degenerate before it
  // is mapped.
  const WarpSpec zero{};
  EXPECT_EQ(std::memcmp(blk.spec(), &zero, sizeof zero), 0);
  a.roi = {3, 2, 5, 1};  // one row
  EXPECT_EQ(Query(a, 2, &size, &init), StatusCoefficientError);
  // Cubic with a transparent border: the inner box's image covers nothing,
  // the outer box (the region itself) is degenerate.
  a.border = 0x17;
  EXPECT_EQ(Query(a, 6, &size, &init), StatusCoefficientError);
}

TEST_P(PerspectiveSetupAtLevel, FirstCubicCallStoresBAndC) {
  RestoreCpuLevel();
  Args a;
  int32_t size = 0, init = 0;
  ASSERT_EQ(Query(a, 6, &size, &init), StatusOk);
  Block blk(size);
  // Negative zero, NaN and a subnormal, with C their negation; the bytes are compared with memcmp
  // because == would treat -0.0 as 0.0 and fail on NaN.
  const double odd[3] = {-0.0, kNaN, 1e-310};
  for (double b : odd) {
    a.b = b;
    a.c = -b;
    ASSERT_GE(Init(a, 6, blk.spec()), 0);
    EXPECT_EQ(std::memcmp(&blk.spec()->cubicB, &a.b, 8), 0);
    EXPECT_EQ(std::memcmp(&blk.spec()->cubicC, &a.c, 8), 0);
  }
}

// The builders against the model of the level's group, bit for bit: rows,
// spans of both tables, the stored inverse and the smooth-edge quadrangle.
TEST_P(PerspectiveSetupAtLevel, BuildersEqualTheGroupModel) {
  // The level's helper table, passed to the model so that it follows the same group as the
  // builders.
  const WarpHelpers* h = WarpHelpersForTesting(GetParam());
  // Levels 4 and up are checked against the fused form of the model, lower levels against the
  // plain one.
  const bool fused = GetParam() >= 4;
  std::mt19937_64 rng(0xB0D1 + static_cast<unsigned>(GetParam()));
  std::uniform_real_distribution<double> u(-1, 1);
  const int32_t borders[] = {1, 6, 7, 0xF0, 0x16, 0x27, 0xF7, 0x46};
  // Fewer rounds when running under emulation.
  const int rounds = RunsEmulated() ? 200 : 2000;
  int compared = 0;
  for (int round = 0; round < rounds; ++round) {
    Args a;
    a.src = {2 + int32_t(rng() % 30), 2 + int32_t(rng() % 30)};
    a.dst = {1 + int32_t(rng() % 40), 1 + int32_t(rng() % 40)};
    // A region in one round of three; its width and height reach up to 3 past the source, so it
    // may overhang.
    const bool noRoi = rng() % 3 != 0;
    if (!noRoi)
      a.roi = {int32_t(rng() % uint32_t(a.src.width)), int32_t(rng() % uint32_t(a.src.height)),
               1 + int32_t(rng() % uint32_t(a.src.width + 3)),
               1 + int32_t(rng() % uint32_t(a.src.height + 3))};
    a.border = borders[rng() % 8];
    // The border's kind is its low four bits, with 0xF0 counting as 0; smooth edges are drawn at
    // random except for kinds 1 and 6, where smooth stays 0.
    const int32_t kind = a.border == 0xF0 ? 0 : a.border & 15;
    a.smooth = kind == 1 || kind == 6 ? 0 : int32_t(rng() % 2);
    a.direction = int32_t(rng() % 2);
    // A rotation by t scaled by s in [0.3, 2.3], a shift of up to 20 in each axis and perspective
    // terms of at most 0.05.
    const double s = 0.3 + 2 * std::fabs(u(rng)), t = 3.2 * u(rng);
    const double c[9] = {s * std::cos(t), -s * std::sin(t), 20 * u(rng), s * std::sin(t),
                         s * std::cos(t), 20 * u(rng), 0.05 * u(rng), 0.05 * u(rng), 1};
    std::memcpy(a.coeffs, c, sizeof c);
    const int32_t interpolation = (int32_t[]){1, 2, 6}[rng() % 3];
    // A fixed 1,936 bytes, zeroed, in place of a queried size, so table entries the builder leaves
    // unwritten read as zero in both tables.
    std::vector<uint8_t> block(336 + 8 * 200, 0);
    alignas(64) uint8_t init[64];
    EngineStatus st;
    if (interpolation == 1)
      st = WarpPerspectiveInitNearest(a.src, a.roi, a.dst, 1, a.coeffs, a.direction, 4, a.border,
                                      kBorder, a.smooth, block.data());
    else if (interpolation == 2)
      st = WarpPerspectiveInitLinear(a.src, a.roi, a.dst, 1, a.coeffs, a.direction, 4, a.border,
                                     kBorder, a.smooth, block.data());
    else
      st = WarpPerspectiveInitCubic(a.src, a.roi, a.dst, 1, a.coeffs, a.direction, 4, 0.5, 0.3,
                                    a.border, kBorder, a.smooth, block.data(), init);
    const auto m = fused ? warp_setup_model::PerspectiveModel<true>(
                               h, interpolation, a.src, noRoi, a.roi, a.dst, a.coeffs,
                               a.direction, a.border, a.smooth)
                         : warp_setup_model::PerspectiveModel<false>(
                               h, interpolation, a.src, noRoi, a.roi, a.dst, a.coeffs,
                               a.direction, a.border, a.smooth);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ASSERT_EQ(st, m.status);
    // Negative statuses are refusals with no spec to compare; warnings and 0 go on to the field
    // checks.
    if (st < 0) continue;
    ++compared;
    const WarpSpec& w = *reinterpret_cast<const WarpSpec*>(block.data());
    ASSERT_EQ(std::memcmp(w.coeffs, m.inverse, sizeof m.inverse), 0);
    ASSERT_EQ(w.borderType, m.borderType);
    ASSERT_EQ(w.firstRow, m.first);
    ASSERT_EQ(w.lastRow, m.last);
    const WarpSpan* table = reinterpret_cast<const WarpSpan*>(block.data() + 336);
    ASSERT_EQ(w.spans, table + m.spansOffset);
    for (size_t r = 0; r < m.table.size(); ++r) {
      ASSERT_EQ(table[r].first, m.table[r].first) << "row " << r;
      ASSERT_EQ(table[r].last, m.table[r].last) << "row " << r;
    }
    if (m.outer) {
      ASSERT_EQ(w.outerFirstRow, m.outerFirst);
      ASSERT_EQ(w.outerLastRow, m.outerLast);
      // The outer table must start right after the model's inner table.
      ASSERT_EQ(w.outerSpans, table + m.table.size());
      for (size_t r = 0; r < m.outerTable.size(); ++r) {
        ASSERT_EQ(w.outerSpans[r].first, m.outerTable[r].first) << "row " << r;
        ASSERT_EQ(w.outerSpans[r].last, m.outerTable[r].last) << "row " << r;
      }
    } else {
      ASSERT_EQ(w.outerSpans, nullptr);
    }
    ASSERT_EQ(std::memcmp(w.dstQuad, m.dstQuad, sizeof m.dstQuad), 0);
    ASSERT_EQ(w.orientation, m.orientation);
  }
  // At least a third of the rounds must reach the field checks, so that refusals do not make the
  // test pass without comparing anything.
  EXPECT_GT(compared, rounds / 3);
}

INSTANTIATE_TEST_SUITE_P(Levels, PerspectiveSetupAtLevel, ::testing::Range(0, kLevelCount));

}  // namespace
}  // namespace kf::testing
