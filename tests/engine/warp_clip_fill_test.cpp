// Polygon clipping and rectangle fills of the warp family at every level the
// machine runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/status.h"
#include "engine/warp/warp_testing.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/warp_level_test.h"

namespace kf::testing {
namespace {

// Tests the warp helpers' polygon-to-rectangle clipper and their 4-byte rectangle fills, once for
// each machine level. Clip copies a vector into a fixed-size pair of lists, runs the clipper and
// reads back count vertices from the first list. The fill checks compare every byte of a padded
// buffer against an image built from the same geometry, under each plan. Chunked fills go through
// RecordPiece, which appends to the shared gPieces instead of writing, so each test clears it
// before calling. A separate test checks ChooseFillRect4Plan against a cache-size probe that
// succeeds and one that fails.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Adds nothing to WarpLevelTest; the instantiation below runs it with each parameter from 0 to
// kLevelCount - 1.
class WarpClipFillAtLevel : public WarpLevelTest {};

// ---- Clipping -----------------------------------------------------------------------

struct Lists {
  double polygon[2 * WarpPolygonCapacity];
  double scratch[2 * WarpPolygonCapacity];
  // Lies right after scratch in the same object; the random test fills it with 12345 and checks it
  // afterwards to catch writes past the lists.
  double guard[8];
};

// The input must hold at most 2 * WarpPolygonCapacity doubles, since the memcpy has no bound; an
// odd trailing coordinate is dropped by the division. The result is read from polygon, so the
// clipper must leave its output there.
std::vector<double> Clip(const WarpHelpers* h, std::vector<double> in, double xMin, double yMin,
                         double xMax, double yMax) {
  Lists l{};
  // An empty vector may have a null data pointer, so the copy is skipped rather than passed null.
  if (!in.empty()) std::memcpy(l.polygon, in.data(), in.size() * sizeof(double));
  int32_t count = static_cast<int32_t>(in.size() / 2);
  h->polygonClipToRect(l.polygon, l.scratch, &count, xMin, yMin, xMax, yMax);
  return std::vector<double>(l.polygon, l.polygon + 2 * count);
}

TEST_P(WarpClipFillAtLevel, ClipVectors) {
  // The square cut to x in [2, 8] gives the 2..8 by 0..5 rectangle; the expected order also pins
  // the order in which vertices come out, starting at (8, 5).
  EXPECT_EQ(Clip(h, {0, 0, 10, 0, 10, 10, 0, 10}, 2, -5, 8, 5),
            (std::vector<double>{8, 5, 2, 5, 2, 0, 8, 0}));
  // Each corner of the diamond pokes past the box by 2, so each corner is cut off and the result
  // is an octagon of eight vertices.
  EXPECT_EQ(Clip(h, {5, -2, 12, 5, 5, 12, -2, 5}, 0, 0, 10, 10),
            (std::vector<double>{3, 10, 0, 7, 0, 3, 3, 0, 7, 0, 10, 3, 10, 7, 7, 10}));
  // Touching from above: one vertex on the side, or one edge along it.
  EXPECT_EQ(Clip(h, {5, 0, 6, -3, 5, -6, 4, -3}, 0, 0, 10, 10), (std::vector<double>{5, 0}));
  // The edge along y = 0 survives as the two-vertex segment from (3, 0) to (7, 0).
  EXPECT_EQ(Clip(h, {3, 0, 7, 0, 7, -4, 3, -4}, 0, 0, 10, 10).size(), 4u);
  // Crossing one side: the crossings lie exactly on it.
  const std::vector<double> cut = Clip(h, {2, 2, 14, 3, 13, 8, 3, 7}, 0, 0, 10, 10);
  int onSide = 0;
  for (size_t i = 0; i < cut.size(); i += 2) {
    EXPECT_LE(cut[i], 10.0);
    // Counts vertices placed exactly on x = 10; the two crossings must land there with no
    // rounding.
    onSide += cut[i] == 10.0;
  }
  EXPECT_EQ(onSide, 2);
  EXPECT_EQ(cut.size(), 8u);
  EXPECT_TRUE(Clip(h, {}, 0, 0, 10, 10).empty());
}

TEST_P(WarpClipFillAtLevel, ClipFastPaths) {
  // Not zero-initialised; scratch is set to -1 so that untouched and written slots can be told
  // apart.
  Lists l;
  for (double& v : l.scratch) v = -1;
  const double inside[8] = {0, 0, 10, 1, 9, 10, 1, 9};  // vertices on the sides too
  std::memcpy(l.polygon, inside, sizeof inside);
  int32_t count = 4;
  h->polygonClipToRect(l.polygon, l.scratch, &count, 0, 0, 10, 10);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::memcmp(l.polygon, inside, sizeof inside), 0);
  // A polygon already inside must come back unchanged, and scratch must also hold a copy of it.
  EXPECT_EQ(std::memcmp(l.scratch, inside, sizeof inside), 0);
  // Wholly beyond one side: count 0 and both lists untouched.
  for (double& v : l.scratch) v = -1;
  count = 4;
  // Every input y is at most 10, below the rectangle's yMin of 11.
  h->polygonClipToRect(l.polygon, l.scratch, &count, 0, 11, 10, 20);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(std::memcmp(l.polygon, inside, sizeof inside), 0);
  EXPECT_EQ(l.scratch[0], -1);
}

TEST_P(WarpClipFillAtLevel, ClipSnapsNearSideVertices) {
  for (int ulps : {1, 2, 3}) {
    // For values in [8, 16) one ulp is 2^-49, so nearSide is 10 - ulps * 2^-49. At one or two ulps
    // the vertex is expected on x = 10 with four vertices left; at three it keeps its value and
    // five remain.
    const double nearSide = std::nextafter(10.0, 0.0) - (ulps - 1) * std::ldexp(1.0, -49);
    // After the bottom step: crossing, (10, 0), (10 - ulps, 0), (10, 5), crossing.
    const std::vector<double> out = Clip(h, {5, 20, 10, 0, nearSide, 0, 10, 5}, 0, 0, 10, 10);
    SCOPED_TRACE(ulps);
    if (ulps <= 2) {
      ASSERT_EQ(out.size(), 8u);
      EXPECT_EQ(out[2], 10.0);
      EXPECT_EQ(out[4], 10.0);
      EXPECT_EQ(out[5], 5.0);
    } else {
      ASSERT_EQ(out.size(), 10u);
      EXPECT_EQ(out[4], nearSide);
    }
  }
}

// Bow-ties, non-numbers and infinities never write past the lists.
TEST_P(WarpClipFillAtLevel, ClipKeepsToItsListsOnAnyQuadrangle) {
  // Seeding with the level gives each level its own sequence that repeats from run to run.
  std::mt19937_64 rng(7 + GetParam());
  std::uniform_real_distribution<double> coord(-30.0, 40.0);
  const double specials[] = {kNaN, kInf, -kInf, 1e300, -1e300, 0.0};
  for (int round = 0; round < 3000; ++round) {
    Lists l;
    for (double& g : l.guard) g = 12345.0;
    bool moderate = true;
    for (int i = 0; i < 8; ++i) {
      l.polygon[i] = coord(rng);
      // About one coordinate in seven is replaced by a special value.
      if (rng() % 7 == 0) {
        l.polygon[i] = specials[rng() % 6];
        // fabs(NaN) < 1e100 is false, so NaN clears moderate just as the infinities and ±1e300 do.
        moderate = moderate && std::fabs(l.polygon[i]) < 1e100;
      }
    }
    // On odd rounds, swapping the third and fourth vertices makes the quadrangle cross itself.
    if (round % 2) {  // a bow-tie
      std::swap(l.polygon[4], l.polygon[6]);
      std::swap(l.polygon[5], l.polygon[7]);
    }
    int32_t count = 4;
    h->polygonClipToRect(l.polygon, l.scratch, &count, 0, 0, 10, 10);
    ASSERT_GE(count, 0);
    ASSERT_LE(count, WarpPolygonCapacity);
    for (double g : l.guard) ASSERT_EQ(g, 12345.0);
    // Values whose crossings overflow may land off the rectangle (callers
    // pass finite coordinates of image size); the rest stay on it.
    for (int32_t i = 0; moderate && i < count; ++i) {
      const double x = l.polygon[2 * i], y = l.polygon[2 * i + 1];
      EXPECT_TRUE(x >= 0 && x <= 10) << x;
      EXPECT_TRUE(y >= 0 && y <= 10) << y;
    }
  }
}

// ---- Fills ---------------------------------------------------------------------------------

struct FillCase {
  int offset;  // bytes past a 64-byte boundary
  int32_t width, height, gap;  // step = width * 4 + gap (gap < 0: upward rows)
};

// Fills a block with every plan and checks each byte of the buffer.
void CheckFill(const WarpHelpers* h, const FillCase& c, bool viaPlans) {
  const uint8_t value[4] = {1, 2, 3, 4};
  const int64_t row = int64_t{c.width} * 4;
  // A negative gap mirrors the step: width 100 with gap -8 gives a row of 400 and a step of -408.
  const int64_t step = c.gap >= 0 ? row + c.gap : -(row + (-c.gap));
  // For {2, 100, 5, -8}: 4 * 408 + 400 = 2032 bytes from the lowest to the highest touched byte.
  const int64_t span = (c.height - 1) * std::llabs(step) + row;
  std::vector<uint8_t> buffer(static_cast<size_t>(span + 192), 0xAB);
  // Moves to the next 64-byte boundary, 1 to 64 bytes on, then adds the offset. With offset at
  // most 62, at least 66 of the 192 spare bytes stay past the span as 0xAB sentinels.
  uint8_t* base = buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) + c.offset;
  // With upward rows the first row is the highest in memory, and later rows lie below it.
  uint8_t* first = step >= 0 ? base : base + (c.height - 1) * (-step);
  std::vector<uint8_t> want(buffer);
  for (int32_t y = 0; y < c.height; ++y)
    for (int64_t i = 0; i < row; ++i) want[(first + y * step + i) - buffer.data()] = value[i % 4];
  const EngineSize size{c.width, c.height};
  // Four plans cover every combination of the oneRun and streaming bits.
  const int plans = viaPlans ? 4 : 1;
  for (int p = 0; p < plans; ++p) {
    std::fill(buffer.begin(), buffer.end(), 0xAB);
    if (viaPlans) {
      // One run only where the rows touch.
      const FillRect4Plan plan{(p & 1) != 0 && step == row, (p & 2) != 0};
      h->fillRect4WithPlan(value, first, static_cast<int32_t>(step), size, plan);
    } else {
      ASSERT_EQ(h->fillRect4(value, first, static_cast<int32_t>(step), size), StatusOk);
    }
    ASSERT_EQ(buffer, want) << "offset " << c.offset << " " << c.width << "x" << c.height
                            << " gap " << c.gap << " plan " << p;
  }
}

TEST_P(WarpClipFillAtLevel, FillWritesTheRectangleAndNothingElse) {
  const FillCase cases[] = {
      {0, 1, 1, 0},  {1, 1, 1, 0},  {2, 1, 1, 0},   {3, 1, 1, 0},   {0, 17, 3, 0},
      {1, 17, 3, 0}, {5, 33, 4, 12}, {7, 64, 2, 3},  {2, 100, 5, -8}, {3, 5, 7, -1},
      {0, 300, 3, 0}, {61, 129, 3, 4}, {13, 16, 16, 0}, {62, 2, 40, 0},
  };
  for (const FillCase& c : cases) {
    CheckFill(h, c, false);
    CheckFill(h, c, true);
  }
}

TEST_P(WarpClipFillAtLevel, FillRefusals) {
  const uint8_t value[4] = {9, 9, 9, 9};
  uint8_t dst[16] = {};
  EXPECT_EQ(h->fillRect4(value, nullptr, 16, {1, 1}), StatusNullPointer);
  EXPECT_EQ(h->fillRect4(nullptr, dst, 16, {1, 1}), StatusNullPointer);
  EXPECT_EQ(h->fillRect4(nullptr, dst, 16, {0, 1}), StatusNullPointer);
  EXPECT_EQ(h->fillRect4(value, dst, 16, {0, 1}), StatusSizeError);
  EXPECT_EQ(h->fillRect4(value, dst, 16, {1, -1}), StatusSizeError);
  int64_t size[2] = {0, 1};
  // With a step of 16, a zero width is refused; with farStep below, the same width returns
  // StatusOk.
  EXPECT_EQ(h->fillRect4Chunked(value, dst, 16, size), StatusSizeError);
  // The chunked path (a step beyond 32 bits): no rows or no pieces, no error.
  const int64_t farStep = int64_t{1} << 33;
  size[0] = 4;
  size[1] = 0;
  EXPECT_EQ(h->fillRect4Chunked(value, dst, farStep, size), StatusOk);
  size[0] = 0;
  size[1] = 3;
  EXPECT_EQ(h->fillRect4Chunked(value, dst, farStep, size), StatusOk);
  size[0] = 1;
  size[1] = 1;
  EXPECT_EQ(h->fillRect4Chunked(value, nullptr, farStep, size), StatusNullPointer);
  EXPECT_EQ(h->fillRect4Chunked(value, dst, farStep, size), StatusOk);
  // One row of one pixel writes only the first four bytes, so farStep never reaches a second row.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[i], i < 4 ? 9 : 0);
}

// Pieces of the chunked fill, recorded instead of written.
struct Piece {
  uintptr_t at;
  int32_t width, height, step;
};
// Shared by every RecordPiece call, so each test clears it before its fill.
std::vector<Piece> gPieces;
// Has the shape of the fill callback but never writes through dst, so made-up addresses are never
// dereferenced.
EngineStatus RecordPiece(const uint8_t*, uint8_t* dst, int32_t step, EngineSize size) {
  gPieces.push_back({reinterpret_cast<uintptr_t>(dst), size.width, size.height, step});
  return StatusOk;
}

TEST_P(WarpClipFillAtLevel, ChunkedFillPlan) {
  const uint8_t value[4] = {};
  uint8_t* const origin = reinterpret_cast<uint8_t*>(uintptr_t{1} << 40);
  // 0x1FFFFFF + 5 pixels per row, two rows 0x10000000 bytes apart.
  const int64_t wide[2] = {0x1FFFFFF + 5, 2};
  gPieces.clear();
  EXPECT_EQ(h->fillRect4ChunkedWith(value, origin, 0x10000000, wide, &RecordPiece), StatusOk);
  const uintptr_t o = reinterpret_cast<uintptr_t>(origin);
  // Each row splits into 0x1FFFFFF pixels plus the remaining 5; the second piece starts 0x1FFFFFF
  // * 4 = 0x7FFFFFC bytes into its row.
  ASSERT_EQ(gPieces.size(), 4u);
  EXPECT_EQ(gPieces[0].at, o);
  EXPECT_EQ(gPieces[0].width, 0x1FFFFFF);
  EXPECT_EQ(gPieces[1].at, o + 0x7FFFFFC);
  EXPECT_EQ(gPieces[1].width, 5);
  EXPECT_EQ(gPieces[2].at, o + 0x10000000);
  EXPECT_EQ(gPieces[3].at, o + 0x10000000 + 0x7FFFFFC);
  for (const Piece& p : gPieces) {
    EXPECT_EQ(p.height, 1);
    EXPECT_EQ(p.step, 1);
  }
  // Within the limits: one direct call with the 32-bit step.
  const int64_t fits[2] = {0x1FFFFFF, 3};
  gPieces.clear();
  // -0x7FFFFFFF still fits in 32 bits, so all three rows go in a single call.
  EXPECT_EQ(h->fillRect4ChunkedWith(value, origin, -0x7FFFFFFF, fits, &RecordPiece), StatusOk);
  ASSERT_EQ(gPieces.size(), 1u);
  EXPECT_EQ(gPieces[0].step, -0x7FFFFFFF);
  EXPECT_EQ(gPieces[0].height, 3);
  // A step of -2^31 goes row by row, upward.
  gPieces.clear();
  const int64_t two[2] = {7, 2};
  // -2^31 is expected to split into single-row pieces, the second one 2^31 bytes below origin.
  EXPECT_EQ(h->fillRect4ChunkedWith(value, origin, -(int64_t{1} << 31), two, &RecordPiece),
            StatusOk);
  ASSERT_EQ(gPieces.size(), 2u);
  EXPECT_EQ(gPieces[1].at, o - (uintptr_t{1} << 31));
}

INSTANTIATE_TEST_SUITE_P(Levels, WarpClipFillAtLevel, ::testing::Range(0, kLevelCount));

// The store choice is a pure function of level, size, step and cache facts.
int32_t CacheOf4MiB(int32_t* size) {
  *size = 4 << 20;
  // Reports a 4 MiB cache and succeeds; the cache thresholds in the cases below are read against
  // this size.
  return StatusOk;
}
int32_t NoCache(int32_t* size) {
  *size = -1;
  // Fails with size -1, so the plan is chosen without cache facts.
  return StatusCpuNotSupported;
}

TEST(WarpFillPlan, ChoiceByLevel) {
  struct Case {
    int level;
    int32_t width, height, step;
    bool cache;
    bool oneRun, streaming;
  };
  // oneRun is expected only where the step is width * 4, and not even then for 0x20000 x 0x2000 or
  // 65536 x 65536; 32767 * 4 = 131068 passes, while 32768 x 32768 is refused.
  const Case cases[] = {
      {0, 256, 256, 1024, true, true, false},           // 256 KiB
      {0, 512, 512, 2048, true, true, false},           // 1 MiB < 4 MiB cache
      {0, 1024, 1024, 4096, true, true, true},          // 4 MiB
      {0, 1024, 1024, 4096, false, true, false},        // no cache facts
      {3, 1024, 1024, 4100, true, false, true},         // rows apart
      {2, 0x20000, 0x2000, 0x80000, true, false, true}, // 4 GiB: rows
      {4, 1024, 1024, 4096, true, true, false},         // 1 Mi pixels <= 6 MiB
      {4, 1024, 2048, 4096, true, true, true},          // 2 Mi pixels >= cache / 4
      {5, 1024, 2048, 4096, false, true, false},
      {4, 65536, 65536, 262144, false, false, true},    // 17 + 17 bits: rows, streaming
      {4, 32768, 32768, 131072, false, false, true},    // 16 + 16 bits
      {4, 32767, 32767, 131068, false, true, false},    // 15 + 15 bits
  };
  for (const Case& c : cases) {
    const FillRect4Plan p = ChooseFillRect4Plan(c.level, c.width, c.height, c.step,
                                                c.cache ? &CacheOf4MiB : &NoCache);
    EXPECT_EQ(p.oneRun, c.oneRun) << c.level << " " << c.width << "x" << c.height;
    EXPECT_EQ(p.streaming, c.streaming) << c.level << " " << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace kf::testing
