// Set-up of quadrangle warps through the public entry points, at every
// level the machine runs: checks and their order, the documented specs,
// the cubic builder's second region.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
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

// Exercises quadrangle-warp set-up at each processor level: the size query, the nearest, linear
// and cubic builders, and the per-level helper table. Each test runs once per level through
// QuadSetupAtLevel, which holds a ScopedCpuLevel for the test's lifetime and skips when the
// processor cannot run that level. Most tests take sizes from WarpQuadQuerySizes via Query, have
// Init fill a Block of that size plus a guard, and then check the resulting WarpSpec fields. The
// check tests vary one input at a time so each status shows which check the entry point runs
// first.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The parameter is a level index from 0 to kLevelCount - 1; level_ is a member, so it is
// constructed with GetParam() before SetUp runs, and SetUp skips the test when its bool conversion
// is false.
class QuadSetupAtLevel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!level_.operator bool()) GTEST_SKIP() << "processor lacks level " << GetParam();
  }
  ScopedCpuLevel level_{GetParam()};
};

// Default arguments: an 8 by 6 source whose quadrangle spans the pixel box (0,0) to (7,5), and a
// convex quadrangle inside a 20 by 20 destination. Also perspective type 1, data type 1, four
// channels, border 7, no smooth edges and cubic B 0.5, C 0.3. Tests change single fields to reach
// each check.
struct Q {
  EngineSize src{8, 6};
  double srcQuad[8] = {0, 0, 7, 0, 7, 5, 0, 5};
  EngineSize dst{20, 20};
  double dstQuad[8] = {2, 3, 15, 2, 17, 14, 3, 16};
  int32_t type = 1;
  int32_t dataType = 1;
  int32_t channels = 4;
  int32_t border = 7;
  int32_t smooth = 0;
  double b = 0.5, c = 0.3;
};

// Forwards every Q field except channels, smooth, B and C to the size query, which writes the spec
// and init sizes through the two pointers.
EngineStatus Query(const Q& q, int32_t interpolation, int32_t* spec, int32_t* init) {
  return WarpQuadQuerySizes(q.src, q.srcQuad, q.dst, q.dstQuad, q.type, q.dataType,
                            interpolation, q.border, spec, init);
}

// Interpolation 1 goes to the nearest builder, 2 to the linear one, and any other value to the
// cubic one with q.b and q.c; every builder gets the same four border values of 9.
EngineStatus Init(const Q& q, int32_t interpolation, void* spec, void* init = nullptr) {
  // Static, so one 64-byte aligned buffer is shared by every cubic call made without an init; only
  // interpolation 6 gets it, and any other cubic value passes nullptr.
  alignas(64) static uint8_t initBuffer[64];
  const double border[4] = {9, 9, 9, 9};
  switch (interpolation) {
    case 1:
      return WarpQuadInitNearest(q.src, q.srcQuad, q.dst, q.dstQuad, q.type, q.dataType,
                                 q.channels, q.border, border, q.smooth, spec);
    case 2:
      return WarpQuadInitLinear(q.src, q.srcQuad, q.dst, q.dstQuad, q.type, q.dataType,
                                q.channels, q.border, border, q.smooth, spec);
    default:
      return WarpQuadInitCubic(q.src, q.srcQuad, q.dst, q.dstQuad, q.type, q.dataType,
                               q.channels, q.b, q.c, q.border, border, q.smooth, spec,
                               init != nullptr ? init : (interpolation == 6 ? initBuffer : nullptr));
  }
}

// Holds a spec of the queried size followed by 64 guard bytes, all set to 0xA5 so writes past the
// size and unwritten table bytes show up.
struct Block {
  explicit Block(int32_t size) : bytes(static_cast<size_t>(size) + 64, 0xA5), size(size) {}
  WarpSpec* spec() { return reinterpret_cast<WarpSpec*>(bytes.data()); }
  // The tests expect the span table to begin 336 bytes into the spec.
  const uint8_t* table() const { return bytes.data() + 336; }
  // True when every byte from size to the end still holds 0xA5, meaning the builder stayed within
  // the queried size.
  bool TailIntact() const {
    for (size_t i = static_cast<size_t>(size); i < bytes.size(); ++i)
      if (bytes[i] != 0xA5) return false;
    return true;
  }
  std::vector<uint8_t> bytes;
  int32_t size;
};

TEST_P(QuadSetupAtLevel, QueryChecksInOrder) {
  int32_t s = -1, i = -1;
  Q q;
  // With a null init pointer the null-pointer status wins over everything else; once the pointer
  // is given, border 0x11 is refused ahead of the zero sizes, null quadrangles and interpolation
  // 9, unlike border 6 below.
  EXPECT_EQ(WarpQuadQuerySizes({0, 0}, nullptr, {0, 0}, nullptr, 9, 9, 9, 0x11, &s, nullptr),
            StatusNullPointer);
  EXPECT_EQ(WarpQuadQuerySizes({0, 0}, nullptr, {0, 0}, nullptr, 9, 9, 9, 0x11, &s, &i),
            StatusBorderError);
  // A null source quadrangle is reported once the border is valid.
  EXPECT_EQ(WarpQuadQuerySizes(q.src, nullptr, q.dst, q.dstQuad, 1, 1, 1, 7, &s, &i),
            StatusNullPointer);
  q.border = 6;
  // Interpolation 3 is refused before border 6, which interpolation 1 then refuses.
  EXPECT_EQ(Query(q, 3, &s, &i), StatusInterpolationError);
  EXPECT_EQ(Query(q, 1, &s, &i), StatusBorderError);
  q.border = 0x17;
  EXPECT_EQ(Query(q, 1, &s, &i), StatusBorderError);
  q.border = 0xF1;
  EXPECT_EQ(Query(q, 2, &s, &i), StatusBorderError);
  q.border = 7;
  // A zero width is a size error, while 8 x 0x2000000 = 2^28 pixels is the overflow case, so a
  // zero dimension is caught before the product.
  q.src = {0, 0x2000000};
  EXPECT_EQ(Query(q, 1, &s, &i), StatusSizeError);
  q.src = {8, 0x2000000};
  EXPECT_EQ(Query(q, 1, &s, &i), StatusSizeOverflow);
  q.src = {-8, 6};  // widened with its sign
  EXPECT_EQ(Query(q, 1, &s, &i), StatusSizeError);
  q.src = {8, 6};
  const struct {
    int32_t dataType, type;
    EngineStatus want;
  } types[] = {{2, 7, StatusDataTypeError}, {19, 1, StatusDataTypeError},
               {19, 2, StatusFlagError},    {1, 2, StatusFlagError},
               {19, 0, StatusQuadAdjusted}, {13, 0, StatusQuadAdjusted}};
  // dataType 19 is refused for type 1 but accepted for type 0, and type 2 is a flag error for data
  // types 1 and 19; with type 0 the default quadrangles are not parallelograms, so those cases
  // report an adjustment.
  for (auto t : types) {
    q.dataType = t.dataType;
    q.type = t.type;
    EXPECT_EQ(Query(q, 1, &s, &i), t.want) << t.dataType << " " << t.type;
  }
  q.dataType = 1;
  q.type = 1;
  // A one-pixel-wide source is refused.
  q.src = {1, 100};
  EXPECT_EQ(Query(q, 1, &s, &i), StatusSizeError);
  q.src = {8, 6};
  q.dst = {1, 1};
  const double tiny[8] = {0, 0, 0.5, 0, 0.5, 0.5, 0, 0.5};
  std::memcpy(q.dstQuad, tiny, sizeof tiny);
  EXPECT_EQ(Query(q, 1, &s, &i), StatusOk);
  // The half-pixel quadrangle in a 1 by 1 destination succeeds; for these three borders the cubic
  // query asks for 360 spec bytes and 64 init bytes.
  for (int32_t border : {0xF0, 0xF6, 0xF7}) {
    q.border = border;
    EXPECT_EQ(Query(q, 6, &s, &i), StatusOk);
    EXPECT_EQ(s, 360) << border;
    EXPECT_EQ(i, 64);
  }
  // With border 7 the smaller source box leaves region 1 empty: 30 from
  // the query, though region 2 has a pixel.
  q.border = 7;
  // The warning comes back together with a size, here 384 rather than 360.
  EXPECT_EQ(Query(q, 6, &s, &i), StatusNoOverlap);
  EXPECT_EQ(s, 384);
  // A sliver between two whole columns covers no pixel: 30, one row counted.
  q.border = 0xF0;
  q.dst = {20, 20};
  // x runs from 2.2 to 2.8, so no integer column lies inside.
  const double sliver[8] = {2.2, 1, 2.8, 1, 2.8, 10, 2.2, 10};
  std::memcpy(q.dstQuad, sliver, sizeof sliver);
  EXPECT_EQ(Query(q, 1, &s, &i), StatusNoOverlap);
  EXPECT_EQ(s, 360);
  // Quadrangles the convexity test refuses, or with a non-number: -58.
  const double bowTie[8] = {0, 0, 7, 5, 7, 0, 0, 5};
  std::memcpy(q.srcQuad, bowTie, sizeof bowTie);
  EXPECT_EQ(Query(q, 1, &s, &i), StatusQuadError);
  // A NaN coordinate gets the same status as the self-crossing quadrangle.
  const double nanQuad[8] = {0, 0, 0, 5, 7, 5, 7, kNaN};
  std::memcpy(q.srcQuad, nanQuad, sizeof nanQuad);
  EXPECT_EQ(Query(q, 1, &s, &i), StatusQuadError);
}

// Every refusal up to the size check must leave the 0x5C fill untouched, so those checks run
// before any write.
TEST_P(QuadSetupAtLevel, BuilderChecksInOrder) {
  alignas(8) uint8_t block[2048];
  std::memset(block, 0x5C, sizeof block);
  Q q;
  q.border = 0xF1;
  // For the nearest builder the border is checked before the null spec pointer.
  EXPECT_EQ(Init(q, 1, nullptr), StatusBorderError);
  q.border = 6;
  EXPECT_EQ(Init(q, 1, nullptr), StatusNullPointer);
  // The data type is checked before border 6 is refused.
  q.dataType = 2;
  EXPECT_EQ(Init(q, 1, block), StatusDataTypeError);
  q.dataType = 1;
  EXPECT_EQ(Init(q, 1, block), StatusBorderError);  // 6 passes C1, not C6
  // Border 0x17 is refused before the two channels; with border 7 the channel count fails.
  q.border = 0x17;
  q.channels = 2;
  EXPECT_EQ(Init(q, 2, block), StatusBorderError);
  q.border = 7;
  EXPECT_EQ(Init(q, 2, block), StatusChannelCountError);
  q.channels = 4;
  // smooth 1 is refused with border 0xF1 for the linear builder and 0xF6 for the nearest one.
  q.border = 0xF1;
  q.smooth = 1;
  EXPECT_EQ(Init(q, 2, block), StatusUnsupportedMode);
  q.border = 0xF6;
  EXPECT_EQ(Init(q, 1, block), StatusUnsupportedMode);
  q.smooth = 0;
  q.dataType = 19;
  EXPECT_EQ(Init(q, 1, block), StatusDataTypeError);
  q.type = 2;
  EXPECT_EQ(Init(q, 1, block), StatusFlagError);
  // With type 2 and five channels the channel error wins, so channels are checked before the type
  // flag.
  q.channels = 5;
  EXPECT_EQ(Init(q, 1, block), StatusChannelCountError);
  q.channels = 2;
  // Direct cubic calls with null border values refuse two channels, then type 2, as the other
  // builders do.
  EXPECT_EQ(WarpQuadInitCubic(q.src, q.srcQuad, q.dst, q.dstQuad, 1, 1, 2, 0, 0, 7, nullptr, 0,
                              block, nullptr),
            StatusChannelCountError);
  EXPECT_EQ(WarpQuadInitCubic(q.src, q.srcQuad, q.dst, q.dstQuad, 2, 1, 4, 0, 0, 7, nullptr, 0,
                              block, nullptr),
            StatusFlagError);
  // The null init pointer is reported before the one-pixel width, which the linear builder below
  // reports as a size error.
  EXPECT_EQ(WarpQuadInitCubic({1, 100}, q.srcQuad, q.dst, q.dstQuad, 1, 1, 4, 0, 0, 7, nullptr,
                              0, block, nullptr),
            StatusNullPointer);
  q.dataType = 1;
  q.type = 1;
  q.channels = 4;
  q.src = {1, 100};
  EXPECT_EQ(Init(q, 2, block), StatusSizeError);
  for (uint8_t byte : block) ASSERT_EQ(byte, 0x5C) << "a refused call wrote the block";
  // A refused quadrangle comes after the header is cleared.
  q.src = {8, 6};
  const double concave[8] = {2, 3, 15, 2, 5, 5, 3, 16};
  std::memcpy(q.dstQuad, concave, sizeof concave);
  // The header equals a value-initialized WarpSpec while the byte at the table offset keeps 0x5C,
  // so only the header is cleared before the quadrangle is refused.
  EXPECT_EQ(Init(q, 2, block), StatusQuadError);
  const WarpSpec zero{};
  EXPECT_EQ(std::memcmp(block, &zero, sizeof zero), 0);
  EXPECT_EQ(block[336], 0x5C);
}

// Builds a perspective nearest spec with smooth 3 and checks the stored fields.
TEST_P(QuadSetupAtLevel, PerspectiveSpec) {
  Q q;
  q.smooth = 3;
  int32_t size = 0, init = 0;
  ASSERT_EQ(Query(q, 1, &size, &init), 0);
  Block blk(size);
  ASSERT_EQ(Init(q, 1, blk.spec()), 0);
  const WarpSpec& w = *blk.spec();
  EXPECT_TRUE(blk.TailIntact());
  EXPECT_EQ(w.magic, WarpMagicPerspective);
  EXPECT_EQ(w.srcRoiWidth, 8);
  EXPECT_EQ(w.srcRoiHeight, 6);
  EXPECT_EQ(w.transformKind, 1);
  EXPECT_EQ(w.interpolation, 1);
  EXPECT_EQ(w.smoothEdge, 3);
  // The rows cover the destination y range: vertex ys 3, 2, 14, 16 give rows 2 to 16.
  EXPECT_EQ(w.firstRow, 2);
  EXPECT_EQ(w.lastRow, 16);
  EXPECT_EQ(size, 360 + 8 * 14);
  // The span table begins at the table offset; outerSpans stays null without a cubic second
  // region.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(w.spans), blk.table());
  EXPECT_EQ(w.outerSpans, nullptr);
  EXPECT_EQ(w.orientation, 1);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(w.dstQuad[i], q.dstQuad[i], 1e-9);
  // The stored coefficients take each destination vertex to its source one.
  for (int v = 0; v < 4; ++v) {
    const double x = q.dstQuad[2 * v], y = q.dstQuad[2 * v + 1];
    // coeffs[6..8] form the shared projective denominator; the numerators use coeffs[0..2] for x
    // and coeffs[3..5] for y.
    const double d = w.coeffs[6] * x + w.coeffs[7] * y + w.coeffs[8];
    EXPECT_NEAR((w.coeffs[0] * x + w.coeffs[1] * y + w.coeffs[2]) / d, q.srcQuad[2 * v], 1e-9);
    EXPECT_NEAR((w.coeffs[3] * x + w.coeffs[4] * y + w.coeffs[5]) / d, q.srcQuad[2 * v + 1],
                1e-9);
  }
  // Fifteen rows, 2 through 16, each with its span inside columns 0 to 19 of the 20-wide
  // destination.
  for (int r = 0; r <= 14; ++r)
    EXPECT_TRUE(w.spans[r].first >= 0 && w.spans[r].last <= 19) << r;
  // A vertex at W - 0.5 takes the clip path: no smooth edges.
  q.srcQuad[2] = 7.5;
  ASSERT_GE(Query(q, 2, &size, &init), 0);
  Block clip(size);
  ASSERT_EQ(Init(q, 2, clip.spec()), 0);
  // On this path orientation and the stored smooth-edge quadrangle are zero as well.
  EXPECT_EQ(clip.spec()->smoothEdge, 0);
  EXPECT_EQ(clip.spec()->orientation, 0);
  EXPECT_EQ(clip.spec()->dstQuad[0], 0.0);
  EXPECT_TRUE(clip.TailIntact());
  // Wholly right of the source: 30, stored, no rows.
  for (int v = 0; v < 4; ++v) q.srcQuad[2 * v] += 100;
  ASSERT_EQ(Query(q, 2, &size, &init), StatusNoOverlap);
  EXPECT_EQ(size, 360);
  Block away(size);
  ASSERT_EQ(Init(q, 2, away.spec()), StatusNoOverlap);
  EXPECT_EQ(away.spec()->storedWarning, StatusNoOverlap);
  // An empty row range is stored as first -1, last -2, and the warning is kept in the spec as well
  // as returned; spans still point at the table, whose first byte stays unwritten.
  EXPECT_EQ(away.spec()->firstRow, -1);
  EXPECT_EQ(away.spec()->lastRow, -2);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(away.spec()->spans), away.table());
  EXPECT_EQ(away.table()[0], 0xA5);
}

// Checks the tolerance on the given vertex 3 against its affine image, and what the spec records
// when it is replaced.
TEST_P(QuadSetupAtLevel, AffineVertexThree) {
  Q q;
  q.type = 0;
  // Exact arithmetic at every level: vertex 3 is the image of source
  // vertex 3, (0, 8).
  const double src[8] = {0, 0, 4, 0, 4, 4, 0, 4};
  // A scale by 2, so source (0,4) maps to (0,8).
  const double para[8] = {0, 0, 8, 0, 8, 8, 0, 8};
  std::memcpy(q.srcQuad, src, sizeof src);
  std::memcpy(q.dstQuad, para, sizeof para);
  int32_t size = 0, init = 0;
  EXPECT_EQ(Query(q, 1, &size, &init), 0);
  q.dstQuad[6] = 0 + 1e-11;  // against an image x of 0: the absolute rule
  EXPECT_EQ(Query(q, 1, &size, &init), 0);
  // A relative error of 5e-11 on y = 8 is accepted as well.
  q.dstQuad[7] = 8 * (1 + 5e-11);
  EXPECT_EQ(Query(q, 1, &size, &init), 0);
  q.dstQuad[7] = 9;  // a pixel off: replaced, the rows follow the image
  ASSERT_EQ(Query(q, 1, &size, &init), StatusQuadAdjusted);
  Block blk(size);
  ASSERT_EQ(Init(q, 1, blk.spec()), StatusQuadAdjusted);
  const WarpSpec& w = *blk.spec();
  EXPECT_EQ(w.magic, WarpMagicAffine);
  // The adjustment is returned but not stored, and the affine spec keeps coeffs[6] and coeffs[8]
  // at zero.
  EXPECT_EQ(w.storedWarning, 0);
  EXPECT_EQ(w.transformKind, 0);
  EXPECT_EQ(w.coeffs[6], 0.0);
  EXPECT_EQ(w.coeffs[8], 0.0);
  // Rows 0 to 8 follow the image y of 8, not the given 9.
  EXPECT_EQ(w.firstRow, 0);
  EXPECT_EQ(w.lastRow, 8);
  // Wholly outside the destination, then adjusted: 28 when the region has
  // rows, 30 when it has none.
  q.dst = {14, 20};
  // With vertex 0 moved to x 100 the query refuses the quadrangle outright.
  q.dstQuad[0] = 100;  // not a parallelogram any more, and far right
  EXPECT_EQ(Query(q, 1, &size, &init), StatusQuadError);
}

TEST_P(QuadSetupAtLevel, CubicSecondRegion) {
  // Rows 10 to 40 from the inner source box, 9 to 41 from the whole image.
  Q q;
  // The whole 40 by 50 source maps to destination rows 9 to 41, affine, with smooth edges, cubic
  // interpolation 6 and border 7.
  q.src = {40, 50};
  const double srcQuad[8] = {0, 0, 39, 0, 39, 49, 0, 49};
  const double dstQuad[8] = {0, 9, 39, 9, 39, 41, 0, 41};
  std::memcpy(q.srcQuad, srcQuad, sizeof srcQuad);
  std::memcpy(q.dstQuad, dstQuad, sizeof dstQuad);
  q.dst = {60, 60};
  q.type = 0;
  q.smooth = 1;
  int32_t size = 0, init = 0;
  ASSERT_EQ(Query(q, 6, &size, &init), 0);
  EXPECT_EQ(size, 384 + 8 * 30 + 8 * 32);
  Block blk(size);
  ASSERT_EQ(Init(q, 6, blk.spec()), 0);
  const WarpSpec& w = *blk.spec();
  EXPECT_TRUE(blk.TailIntact());
  EXPECT_EQ(w.firstRow, 10);
  EXPECT_EQ(w.lastRow, 40);
  EXPECT_EQ(w.outerFirstRow, 9);
  EXPECT_EQ(w.outerLastRow, 41);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(w.spans), blk.table());
  // Region 1 has 31 rows (10 through 40), so at 8 bytes a span the outer table starts 248 bytes
  // after the first.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(w.outerSpans), blk.table() + 248);
  EXPECT_EQ(w.smoothEdge, 0);  // the corners lie outside the smaller box
  EXPECT_EQ(w.cubicB, 0.5);
  EXPECT_EQ(w.interpolation, 6);
  // The linear builder keeps the flag; 0xF7 builds like it but for the
  // interpolation and B, C.
  ASSERT_EQ(Init(q, 2, blk.spec()), 0);
  EXPECT_EQ(blk.spec()->smoothEdge, 1);
  WarpSpec linear = *blk.spec();
  q.border = 0xF7;
  // Under 0xF7 the cubic spec equals the linear copy byte for byte once interpolation, B, C and
  // border type are patched in, so no second region is built.
  ASSERT_EQ(Init(q, 6, blk.spec()), 0);
  EXPECT_EQ(blk.spec()->outerSpans, nullptr);
  EXPECT_EQ(blk.spec()->outerFirstRow, 0);
  linear.interpolation = 6;
  linear.cubicB = 0.5;
  linear.cubicC = 0.3;
  linear.borderType = 0xF7;
  EXPECT_EQ(std::memcmp(&linear, blk.spec(), sizeof linear), 0);
  // Two pixels wide: region 1 empty, region 2 has rows: 0, not stored.
  q.border = 7;
  // With a two-pixel source the query warns of no overlap, yet the builder returns 0 and stores
  // nothing, because region 2 still has rows; region 1's empty range leaves both span pointers at
  // the table start.
  q.src = {2, 50};
  const double narrow[8] = {0, 0, 1, 0, 1, 49, 0, 49};
  std::memcpy(q.srcQuad, narrow, sizeof narrow);
  ASSERT_EQ(Query(q, 6, &size, &init), StatusNoOverlap);
  Block two(size);
  ASSERT_EQ(Init(q, 6, two.spec()), 0);
  EXPECT_EQ(two.spec()->storedWarning, 0);
  EXPECT_EQ(two.spec()->firstRow, -1);
  EXPECT_EQ(two.spec()->lastRow, -2);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(two.spec()->spans), two.table());
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(two.spec()->outerSpans), two.table());
  EXPECT_GE(two.spec()->outerLastRow, two.spec()->outerFirstRow);
  EXPECT_TRUE(two.TailIntact());
  // Wholly outside the source: both empty, 30.
  for (int v = 0; v < 4; ++v) q.srcQuad[2 * v] -= 50;
  ASSERT_EQ(Query(q, 6, &size, &init), StatusNoOverlap);
  EXPECT_EQ(size, 384);
  Block none(size);
  ASSERT_EQ(Init(q, 6, none.spec()), StatusNoOverlap);
  EXPECT_EQ(none.spec()->storedWarning, StatusNoOverlap);
  EXPECT_EQ(none.spec()->outerFirstRow, -1);
  EXPECT_EQ(none.spec()->outerLastRow, -2);
  EXPECT_NE(none.spec()->outerSpans, nullptr);
}

// The size queried for 0xF0 also fits 0xF1 and 0xF6, the border type is stored, the border values
// of 9 from Init are not kept, and the row range matches 0xF0's.
TEST_P(QuadSetupAtLevel, LinearTakesReplicateInMemory) {
  Q q;
  q.border = 0xF0;
  int32_t size = 0, init = 0;
  ASSERT_EQ(Query(q, 2, &size, &init), 0);
  Block a(size), b(size);
  ASSERT_EQ(Init(q, 2, a.spec()), 0);
  q.border = 0xF1;
  ASSERT_EQ(Init(q, 2, b.spec()), 0);
  EXPECT_EQ(b.spec()->borderType, 0xF1);
  EXPECT_TRUE(b.TailIntact());
  EXPECT_EQ(b.spec()->borderValue[0], 0.0);
  q.border = 0xF6;
  ASSERT_EQ(Init(q, 1, b.spec()), 0);
  EXPECT_EQ(b.spec()->borderValue[0], 0.0);
  EXPECT_EQ(b.spec()->firstRow, a.spec()->firstRow);
  EXPECT_EQ(b.spec()->lastRow, a.spec()->lastRow);
}

// For each B, C = -B must be stored bit for bit, keeping the sign of -0.0 and the NaN bits; the
// block is reused and each call overwrites both fields.
TEST_P(QuadSetupAtLevel, FirstCubicCallStoresBAndC) {
  RestoreCpuLevel();
  Q q;
  int32_t size = 0, init = 0;
  ASSERT_EQ(Query(q, 6, &size, &init), StatusOk);
  Block blk(size);
  for (double b : {-0.0, kNaN, -7.25}) {
    q.b = b;
    q.c = -b;
    ASSERT_EQ(Init(q, 6, blk.spec()), 0);
    EXPECT_EQ(std::memcmp(&blk.spec()->cubicB, &q.b, 8), 0);
    EXPECT_EQ(std::memcmp(&blk.spec()->cubicC, &q.c, 8), 0);
  }
}

// Through the level's own table: the builders equal the model of the
// level's group bit for bit (coefficients, vertex 3, orientations, rows,
// spans, the smooth-edge quadrangle).
TEST_P(QuadSetupAtLevel, BuildersEqualTheGroupModel) {
  // The per-level helper table; levels from 4 up are compared with the fused model variant.
  const WarpHelpers* h = WarpHelpersForTesting(GetParam());
  const bool fused = GetParam() >= 4;
  // Seeded per level, so each level replays the same rounds on every run; emulated runs use 200
  // rounds instead of 2000.
  std::mt19937_64 rng(0x0AD5 + static_cast<unsigned>(GetParam()));
  std::uniform_real_distribution<double> u(-1, 1);
  const int rounds = RunsEmulated() ? 200 : 2000;
  int compared = 0;
  for (int round = 0; round < rounds; ++round) {
    // Source sides run from 2 to 41 and destination sides from 1 to 50.
    const int64_t src[2] = {2 + int64_t(rng() % 40), 2 + int64_t(rng() % 40)};
    const int64_t dst[2] = {1 + int64_t(rng() % 50), 1 + int64_t(rng() % 50)};
    double sq[8], dq[8];
    for (int i = 0; i < 8; ++i) {
      // Indices 2 and 4 are the x of vertices 1 and 2, placed at width - 1; 5 and 7 are the y of
      // vertices 2 and 3, at height - 1; the rest start at 0. Source coordinates get up to 4 of
      // jitter three times in four, destination ones always get up to 6.
      const bool right = i == 2 || i == 4, low = i == 5 || i == 7;
      const int64_t* size = &src[0];
      sq[i] = (right ? double(size[0] - 1) : low ? double(size[1] - 1) : 0) +
              (rng() % 4 == 0 ? 0.0 : 4 * u(rng));
      dq[i] = (right ? double(dst[0] - 1) : low ? double(dst[1] - 1) : 0) + 6 * u(rng);
    }
    // Random type, interpolation among 1, 2 and 6, border 7 or 0xF0, and smooth 0 to 2.
    const int32_t type = int32_t(rng() % 2);
    const int32_t interpolation = (int32_t[]){1, 2, 6}[rng() % 3];
    const int32_t border = rng() % 2 ? 7 : 0xF0;
    const int32_t smooth = int32_t(rng() % 3);
    const auto m = fused ? warp_setup_model::QuadModel<true>(h, src, sq, dst, dq, type,
                                                             interpolation, border, smooth)
                         : warp_setup_model::QuadModel<false>(h, src, sq, dst, dq, type,
                                                              interpolation, border, smooth);
    // Room for the 336-byte header and 256 spans, zero-filled.
    std::vector<uint8_t> block(336 + 8 * 256, 0);
    alignas(64) uint8_t init[64];
    const int32_t magic = type ? WarpMagicPerspective : WarpMagicAffine;
    // The helpers are called directly with data type 1, four channels, null border values and the
    // magic matching the type.
    const EngineStatus s =
        interpolation == 1
            ? h->buildQuadNearestSpec(src, sq, dst, dq, type, 1, 4, border, nullptr, smooth, magic,
                                      block.data())
        : interpolation == 2
            ? h->buildQuadLinearSpec(src, sq, dst, dq, type, 1, 4, border, nullptr, smooth, magic,
                                     block.data())
            : h->buildQuadCubicSpec(src, sq, dst, dq, type, 1, 4, 0.5, 0.3, border, nullptr,
                                    smooth, magic, block.data(), init);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    // The statuses must match; rounds the model refuses are skipped, and every other round counts
    // toward the final check.
    ASSERT_EQ(s, m.status);
    if (s < 0) continue;
    ++compared;
    const WarpSpec& w = *reinterpret_cast<const WarpSpec*>(block.data());
    // Affine specs compare six coefficients and perspective ones nine, bitwise.
    ASSERT_EQ(std::memcmp(w.coeffs, m.stored, sizeof(double) * (type ? 9 : 6)), 0);
    ASSERT_EQ(w.firstRow, m.first1);
    ASSERT_EQ(w.lastRow, m.last1);
    ASSERT_EQ(w.smoothEdge, m.smooth);
    ASSERT_EQ(std::memcmp(w.dstQuad, m.dstQuad, sizeof m.dstQuad), 0);
    ASSERT_EQ(w.orientation, m.orientation);
    // m.table2 is laid at the table start, with w.spans at m.spansOffset inside it; when m.region2
    // holds, m.table1 follows right after it at outerSpans.
    const WarpSpan* table = reinterpret_cast<const WarpSpan*>(block.data() + 336);
    ASSERT_EQ(w.spans, table + m.spansOffset);
    for (size_t r = 0; r < m.table2.size(); ++r) {
      ASSERT_EQ(table[r].first, m.table2[r].first) << "row " << r;
      ASSERT_EQ(table[r].last, m.table2[r].last) << "row " << r;
    }
    if (m.region2) {
      ASSERT_EQ(w.outerFirstRow, m.first2);
      ASSERT_EQ(w.outerLastRow, m.last2);
      ASSERT_EQ(w.outerSpans, table + m.table2.size());
      for (size_t r = 0; r < m.table1.size(); ++r) {
        ASSERT_EQ(w.outerSpans[r].first, m.table1[r].first) << "row " << r;
        ASSERT_EQ(w.outerSpans[r].last, m.table1[r].last) << "row " << r;
      }
    } else {
      ASSERT_EQ(w.outerSpans, nullptr);
    }
  }
  // More than a third of the rounds must get past set-up, so the comparisons cover real cases.
  EXPECT_GT(compared, rounds / 3);
}

// One instance for each level from 0 to kLevelCount - 1.
INSTANTIATE_TEST_SUITE_P(Levels, QuadSetupAtLevel, ::testing::Range(0, kLevelCount));

}  // namespace
}  // namespace kf::testing
