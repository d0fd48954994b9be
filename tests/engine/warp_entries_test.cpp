// The warp entry points built so far: coefficients from a quadrangle, the
// work-buffer size and the fronts of the six tile warps (check order, cut,
// stored warning, border code and pixel, constant prefill), at every level
// the machine runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/status.h"
#include "engine/warp/warp_spec.h"
#include "engine/warp/warp_testing.h"
#include "tests/engine/level_testing.h"

namespace kf::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every test in this fixture takes a CPU level index as its parameter, so each entry point is
// exercised once per level body rather than only on the level the machine would pick.
class WarpEntriesAtLevel : public ::testing::TestWithParam<int> {};

// ---- WarpPerspectiveFromQuad -------------------------------------------------

TEST_P(WarpEntriesAtLevel, FromQuadCoefficients) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  struct Case {
    EngineRect rect;
    double quad[8];
    double coeffs[9];
  };
  // Worked mapping: the coefficients take the rectangle's corner pixels, x to x + width - 1, onto
  // the quadrangle's vertices. The 3 x 3 rectangle spans 0..2 while the quadrangle spans 0..4,
  // giving scale 2. The rectangle at (10, 20) of 11 x 21 spans 10..20 by 20..40 onto 0..10 by
  // 0..20, giving translations -10 and -20.
  const Case cases[] = {
      {{0, 0, 2, 2}, {0, 0, 1, 0, 1, 1, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {{0, 0, 3, 3}, {0, 0, 4, 0, 4, 4, 0, 4}, {2, 0, 0, 0, 2, 0, 0, 0, 1}},
      // The other orientation: the map for that vertex order (a mirror).
      {{0, 0, 3, 3}, {0, 0, 0, 4, 4, 4, 4, 0}, {0, 2, 0, 2, 0, 0, 0, 0, 1}},
      {{10, 20, 11, 21}, {0, 0, 10, 0, 10, 20, 0, 20}, {1, 0, -10, 0, 1, -20, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    double out[9];
    ASSERT_EQ(WarpPerspectiveFromQuad(c.rect, c.quad, out), StatusOk);
    // Exact equality is required: these small integer cases must come out with no rounding error.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], c.coeffs[i]) << "coefficient " << i;
  }
}

TEST_P(WarpEntriesAtLevel, FromQuadRefusalsInOrderAndLeaveTheOutputAlone) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // Three quadrangles: an axis-aligned square that passes, one with three vertices on y = 0, and
  // one whose edges cross.
  const double good[8] = {0, 0, 4, 0, 4, 4, 0, 4};
  const double collinear[8] = {0, 0, 1, 0, 2, 0, 0, 1};
  const double bowTie[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  struct Case {
    EngineRect rect;
    const double* quad;
    bool nullOut;
    EngineStatus status;
  };
  // Taken together the rows pin the refusal order. Null pointers come first, then a zero or
  // negative width or origin, then the quadrangle shape, and only then a one-pixel extent or a far
  // corner past INT32_MAX. Each refused row maps to exactly one status.
  const Case cases[] = {
      {{0, 0, 2, 2}, nullptr, false, StatusNullPointer},
      {{0, 0, 2, 2}, good, true, StatusNullPointer},
      {{-1, 0, 0, 2}, nullptr, false, StatusNullPointer},  // pointers first
      {{0, 0, 1, 2}, good, false, StatusRectError},        // one pixel wide
      {{0, 0, 2, 1}, good, false, StatusRectError},
      {{0, 0, 0, 2}, good, false, StatusSizeError},
      {{-1, 0, 2, 2}, good, false, StatusSizeError},
      {{0, -1, 2, 2}, good, false, StatusSizeError},
      {{0, 0, 2, 2}, collinear, false, StatusQuadError},
      {{0, 0, 2, 2}, bowTie, false, StatusQuadError},
      {{0, 0, 1, 1}, collinear, false, StatusQuadError},  // the quadrangle before the extent
      {{0, 0, 0, 2}, collinear, false, StatusSizeError},  // the size before the quadrangle
      // The far corner beyond 2^31 - 1.
      {{INT32_MAX - 1, 0, 5, 2}, good, false, StatusRectError},
      {{0, INT32_MAX, 2, 2}, good, false, StatusRectError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rect.x << "," << c.rect.y << " " << c.rect.width << "x"
                                      << c.rect.height);
    double out[9];
    // The sentinel 77 shows any write on a refused call, since no refusal may touch the output.
    for (double& v : out) v = 77.0;
    // With nullOut the callee receives no buffer, so the local array must still hold the sentinel
    // afterwards.
    EXPECT_EQ(WarpPerspectiveFromQuad(c.rect, c.quad, c.nullOut ? nullptr : out), c.status);
    for (double v : out) EXPECT_EQ(v, 77.0);
  }
  // The largest rectangle that fits: accepted.
  double out[9];
  // The far column is (INT32_MAX - 4) + 5 - 1 = INT32_MAX, exactly the limit. The refused row at
  // INT32_MAX - 1 reaches INT32_MAX + 3.
  EXPECT_EQ(WarpPerspectiveFromQuad({INT32_MAX - 4, 0, 5, 2}, good, out), StatusOk);
}

TEST_P(WarpEntriesAtLevel, FromQuadWithNaNVertex) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // Orientation 0 with one NaN: every cross product negative or NaN, so the
  // quadrangle passes and the coefficients carry the NaN.
  const double quad[8] = {0, 0, 0, 4, 4, 4, kNaN, 0};
  double out[9];
  EXPECT_EQ(WarpPerspectiveFromQuad({0, 0, 3, 3}, quad, out), StatusOk);
  // Only one of the nine needs to be NaN; the test does not pin which coefficient carries it.
  bool anyNaN = false;
  for (double v : out) anyNaN = anyNaN || std::isnan(v);
  EXPECT_TRUE(anyNaN);
}

// ---- WarpQueryWorkSize ---------------------------------------------------------

WarpSpec SpecOfKind(int32_t kind, int32_t dstWidth, int32_t dstHeight) {
  WarpSpec s;
  // Zeroing the whole record leaves magic at 0 and every unset field at zero;
  // WorkSizeMagicAndNullChecks shows magic 0 is accepted.
  std::memset(&s, 0, sizeof s);
  s.transformKind = kind;
  s.dstWidth = dstWidth;
  s.dstHeight = dstHeight;
  return s;
}

// Extra bytes the kind-1 size adds on top of its per-column part, and they grow with the level:
// 128 at levels 0 and 1, 192 at level 2, 256 above.
int64_t PerspectiveExtra(int level) { return level <= 1 ? 128 : level == 2 ? 192 : 256; }

TEST_P(WarpEntriesAtLevel, WorkSizeTable) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  const int64_t extra = PerspectiveExtra(GetParam());
  // This value is no valid size, so a row that expects it proves the output was not written.
  constexpr int32_t kUntouched = -12345;
  struct Case {
    int32_t kind, dstWidth, dstHeight;
    EngineSize tile;
    EngineStatus status;
    int64_t size;  // kUntouched: not written
  };
  // The kind-1 sizes follow 128 bytes per tile column, after clipping the width to the destination
  // width and rounding up to a multiple of 4, plus the extra. Width 5 rounds to 8, giving 1024.
  // Width 200 clips to 100, giving 12800, and destination 101 rounds to 104, giving 13312. Width
  // 2^24 - 4 yields 2^31 - 512, but 2^24 - 3 rounds to 2^24 and 2^31 overflows int32, so it is
  // refused. Kind 0 costs a flat 128.
  const Case cases[] = {
      {1, 100, 100, {1, 1}, 0, 512 + extra},
      {1, 100, 100, {4, 1}, 0, 512 + extra},
      {1, 100, 100, {5, 1}, 0, 1024 + extra},
      {1, 100, 100, {64, 7}, 0, 8192 + extra},
      {1, 100, 100, {200, 10}, 48, 12800 + extra},
      {1, 101, 100, {200, 10}, 48, 13312 + extra},
      {1, 100, 100, {10, 101}, 48, 1536 + extra},  // the height decides only the 48
      {1, 100, 100, {0, 10}, 1, 0},
      {1, 100, 100, {10, 0}, 1, 0},
      {1, 100, 100, {-1, 0}, -6, kUntouched},
      {1, 100, 100, {0, -1}, -6, kUntouched},
      {0, 100, 100, {1, 1}, 0, 128},
      {0, 100, 100, {5000, 5000}, 48, 128},
      {2, 100, 100, {1, 1}, -13, kUntouched},
      {-1, 100, 100, {1, 1}, -13, kUntouched},
      {1, 16777215, 1, {16777215, 1}, -232, kUntouched},
      {1, 1 << 24, 1, {(1 << 24) - 3, 1}, -232, kUntouched},
      {1, 1 << 24, 1, {(1 << 24) - 4, 1}, 0, (int64_t{1} << 31) - 512 + extra},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " dst " << c.dstWidth << " tile "
                                      << c.tile.width << "x" << c.tile.height);
    const WarpSpec spec = SpecOfKind(c.kind, c.dstWidth, c.dstHeight);
    // Preset to the sentinel so rows that expect no write compare against it.
    int32_t size = kUntouched;
    EXPECT_EQ(WarpQueryWorkSize(&spec, c.tile, &size), c.status);
    EXPECT_EQ(size, c.size);
  }
}

TEST_P(WarpEntriesAtLevel, WorkSizeMagicAndNullChecks) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  WarpSpec spec = SpecOfKind(1, 100, 100);
  int32_t size = -1;
  // A refused magic answers a context mismatch, but a null result pointer is reported ahead of it.
  for (int32_t magic : {WarpMagicRefusedAffine, WarpMagicRefusedPerspective}) {
    spec.magic = magic;
    EXPECT_EQ(WarpQueryWorkSize(&spec, {1, 1}, &size), StatusContextMismatch);
    EXPECT_EQ(WarpQueryWorkSize(&spec, {1, 1}, nullptr), StatusNullPointer);
  }
  // Neither refused call wrote the size.
  EXPECT_EQ(size, -1);
  // Any other magic, including 0 and the arbitrary 12345, is accepted by this entry.
  for (int32_t magic : {0, WarpMagicAffine, WarpMagicPerspective, 12345}) {
    spec.magic = magic;
    EXPECT_EQ(WarpQueryWorkSize(&spec, {1, 1}, &size), StatusOk);
  }
  EXPECT_EQ(WarpQueryWorkSize(nullptr, {1, 1}, &size), StatusNullPointer);
}

// The affine formula that a scale-only resize record would select (no
// builder sets one): rows, columns and 2k element rows, 32-byte aligned.
TEST_P(WarpEntriesAtLevel, AffineWorkSizeFormula) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // Here the level's helper table is called directly, both its formula and its full computation.
  const WarpHelpers* h = WarpHelpersForTesting(GetParam());
  struct Case {
    int64_t width, height;
    int32_t interpolation, dataType;
    uint32_t channels;
    int64_t size;
  };
  // At the same 10 x 10 tile, interpolation, data type and channel count alone move the result,
  // from 192 up to 704.
  const Case cases[] = {{64, 32, 6, 1, 4, 4544}, {10, 10, 2, 19, 3, 704}, {10, 10, 1, 1, 4, 192},
                        {10, 10, 3, 13, 4, 192}, {1, 1, 6, 19, 1, 64 + 32 + 32 + 4 * 32}};
  for (const Case& c : cases) {
    const int64_t tile[2] = {c.width, c.height};
    int64_t size = 0;
    EXPECT_EQ(h->warpWorkSizeFormula(tile, c.interpolation, c.dataType, c.channels, &size),
              StatusOk);
    EXPECT_EQ(size, c.size);
  }
  WarpSpec spec = SpecOfKind(0, 100, 100);
  const int marker = 0;
  // A non-null scaleResizeSpec moves kind 0 off the flat 128 seen in WorkSizeTable. It points at a
  // local int, which serves as a marker rather than a real resize record.
  spec.scaleResizeSpec = &marker;
  spec.interpolation = 6;
  spec.dataType = 1;
  spec.channels = 4;
  const int64_t tile[2] = {64, 32};
  int64_t size = 0;
  EXPECT_EQ(h->computeWarpWorkSize(&spec, tile, &size), StatusOk);
  // The full computation gives 4608 for the 64 x 32 tile, not the formula's 4544 for the same tile
  // and parameters.
  EXPECT_EQ(size, 4608);
  int32_t viaEntry = 0;
  // The public entry returns the same number as the level's body.
  EXPECT_EQ(WarpQueryWorkSize(&spec, {64, 32}, &viaEntry), StatusOk);
  EXPECT_EQ(viaEntry, 4608);
  // The level's own body refuses a null result pointer too.
  EXPECT_EQ(h->computeWarpWorkSize(&spec, tile, nullptr), StatusNullPointer);
}

// ---- Tile fronts -------------------------------------------------------------------

using TileEntry = EngineStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, EnginePoint,
                                   EngineSize, const void*, void*);
// A table row holds the name for traces, the function pointer, the interpolation its spec must
// carry, and whether it is a perspective front. The affine rows are exercised only by
// AffineFrontsTestTheMagicFirst.
struct TileEntryCase {
  const char* name;
  TileEntry entry;
  int32_t interpolation;
  bool perspective;
};
const TileEntryCase kTileEntries[] = {
    {"WarpPerspectiveNearest4x8", &WarpPerspectiveNearest4x8, 1, true},
    {"WarpPerspectiveLinear4x8", &WarpPerspectiveLinear4x8, 2, true},
    {"WarpPerspectiveCubic4x8", &WarpPerspectiveCubic4x8, 6, true},
    {"WarpAffineNearest4x8", &WarpAffineNearest4x8, 1, false},
    {"WarpAffineLinear4x8", &WarpAffineLinear4x8, 2, false},
    {"WarpAffineCubic4x8", &WarpAffineCubic4x8, 6, false},
};

// A coherent perspective spec over a 16 x 16 source whose row span table is
// empty, so whatever driver runs draws at most inside the tile.
WarpSpec PerspectiveSpec(int32_t interpolation, int32_t dstWidth, int32_t dstHeight) {
  WarpSpec s;
  std::memset(&s, 0, sizeof s);
  // A 16 x 16 source matches the fixture's 16 rows of 64 bytes at 4 channels.
  s.srcWidth = s.srcHeight = s.srcRoiWidth = s.srcRoiHeight = 16;
  s.dstWidth = dstWidth;
  s.dstHeight = dstHeight;
  s.transformKind = WarpTransformPerspective;
  s.dataType = WarpDataType8u;
  s.interpolation = interpolation;
  // Identity coefficients; the other six stay zero from the memset.
  s.coeffs[0] = s.coeffs[4] = s.coeffs[8] = 1.0;
  s.firstRow = -1;
  s.lastRow = -2;
  // An in-memory border passes the front's border check; the prefill test later swaps in 0xF6.
  s.borderType = WarpBorderInMem;
  s.channels = 4;
  return s;
}

struct TileFixture {
  // Source of 16 rows, each holding 16 four-byte pixels, filled with 9.
  std::vector<uint8_t> src = std::vector<uint8_t>(16 * 64, 9);
  // Destination of 32 x 32 four-byte pixels at stride 128, prefilled with 0xEE so any write shows.
  std::vector<uint8_t> dst = std::vector<uint8_t>(32 * 128, 0xEE);
  // A fixed 64 KiB work buffer, not sized through WarpQueryWorkSize.
  std::vector<uint8_t> work = std::vector<uint8_t>(1 << 16);
  // Passes the fixture's buffers with strides 64 and 128 and moves the destination pointer to
  // pixel (dstX, dstY), at 4 bytes per pixel.
  EngineStatus Run(TileEntry entry, const WarpSpec* spec, EnginePoint offset, EngineSize tile,
                   int dstX = 0, int dstY = 0) {
    return entry(src.data(), 64, dst.data() + dstY * 128 + dstX * 4, 128, offset, tile, spec,
                 work.data());
  }
  // True only while every destination byte still holds 0xEE.
  bool Untouched() const {
    for (uint8_t b : dst)
      if (b != 0xEE) return false;
    return true;
  }
};

TEST_P(WarpEntriesAtLevel, TileFrontCheckOrder) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  for (const TileEntryCase& e : kTileEntries) {
    // The affine fronts order their checks differently, as shown in AffineFrontsTestTheMagicFirst.
    if (!e.perspective) continue;
    SCOPED_TRACE(e.name);
    TileFixture f;
    WarpSpec spec = PerspectiveSpec(e.interpolation, 32, 32);
    uint8_t* d = f.dst.data();
    const uint8_t* s = f.src.data();
    void* w = f.work.data();
    // The four pointers are tested one at a time, so a null in any of them is reported before the
    // tile is looked at.
    EXPECT_EQ(e.entry(nullptr, 64, d, 128, {0, 0}, {4, 4}, &spec, w), StatusNullPointer);
    EXPECT_EQ(e.entry(s, 64, nullptr, 128, {0, 0}, {4, 4}, &spec, w), StatusNullPointer);
    EXPECT_EQ(e.entry(s, 64, d, 128, {0, 0}, {4, 4}, nullptr, w), StatusNullPointer);
    // A null work buffer even for an empty tile.
    EXPECT_EQ(e.entry(s, 64, d, 128, {0, 0}, {0, 4}, &spec, nullptr), StatusNullPointer);
    // A zero side is not an error but nothing to do; a negative side is a size error.
    EXPECT_EQ(f.Run(e.entry, &spec, {0, 0}, {0, 5}), StatusNothingToDo);
    EXPECT_EQ(f.Run(e.entry, &spec, {0, 0}, {5, 0}), StatusNothingToDo);
    EXPECT_EQ(f.Run(e.entry, &spec, {0, 0}, {0, -1}), StatusSizeError);
    EXPECT_EQ(f.Run(e.entry, &spec, {0, 0}, {-1, 0}), StatusSizeError);
    // A negative size wins over a wrong spec here (the affine fronts differ).
    spec.interpolation = e.interpolation == 1 ? 2 : 1;
    EXPECT_EQ(f.Run(e.entry, &spec, {0, 0}, {-1, 4}), StatusSizeError);
    EXPECT_EQ(f.Run(e.entry, &spec, {0, 0}, {4, 4}), StatusContextMismatch);
    // Each mismatch starts from a fresh spec, so exactly one field is wrong at a time.
    spec = PerspectiveSpec(e.interpolation, 32, 32);
    spec.channels = 3;
    EXPECT_EQ(f.Run(e.entry, &spec, {0, 0}, {4, 4}), StatusContextMismatch);
    spec = PerspectiveSpec(e.interpolation, 32, 32);
    spec.dataType = WarpDataType16u;
    EXPECT_EQ(f.Run(e.entry, &spec, {0, 0}, {4, 4}), StatusContextMismatch);
    spec = PerspectiveSpec(e.interpolation, 32, 32);
    spec.transformKind = 2;
    EXPECT_EQ(f.Run(e.entry, &spec, {0, 0}, {4, 4}), StatusContextMismatch);
    spec = PerspectiveSpec(e.interpolation, 32, 32);
    // Offsets are checked against the 32 x 32 destination: -1 on either axis and 32, one past the
    // last pixel, are refused.
    for (EnginePoint at : {EnginePoint{-1, 0}, EnginePoint{0, -1}, EnginePoint{32, 0},
                           EnginePoint{0, 32}})
      EXPECT_EQ(f.Run(e.entry, &spec, at, {4, 4}), StatusOffsetError);
    // The stored warning before the border check, with nothing drawn.
    spec.storedWarning = StatusNoOverlap;
    spec.borderType = 0x102;
    EXPECT_EQ(f.Run(e.entry, &spec, {0, 0}, {4, 4}), StatusNoOverlap);
    // An 8 x 8 tile at (30, 30) would be cut to 2 x 2, yet the stored warning is still what comes
    // back.
    EXPECT_EQ(f.Run(e.entry, &spec, {30, 30}, {8, 8}), StatusNoOverlap);
    spec.storedWarning = 0;
    // No tile front accepts any of these border types.
    for (int32_t border : {0x70, 0x102, 0x00, 0x02, 0x15, -1, 0x1F6}) {
      spec.borderType = border;
      EXPECT_EQ(f.Run(e.entry, &spec, {0, 0}, {4, 4}), StatusBorderError) << border;
    }
    // None of the refused calls drew anything.
    EXPECT_TRUE(f.Untouched());
  }
}

TEST_P(WarpEntriesAtLevel, BorderCodeAndPixel) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  const WarpHelpers* h = WarpHelpersForTesting(GetParam());
  struct CodeCase {
    int32_t type, code;
  };
  // Border types map to codes, with -1 for refused ones; 0x70, 0x102, 0x00, 0x02 and -1 also
  // appear among the tile fronts' border errors.
  const CodeCase codes[] = {{0xF0, 0},  {0x16, 6},  {0x71, 1},   {0xF6, 6},   {0xF7, 7},
                            {0x01, 1},  {0x06, 6},  {0x07, 7},   {0xF1, 1},   {0x70, -1},
                            {0x102, -1}, {0x00, -1}, {0x02, -1}, {0x08, -1}, {-1, -1}};
  for (const CodeCase& c : codes) EXPECT_EQ(h->borderCode(c.type), c.code) << c.type;
  struct PixelCase {
    double value[4];
    uint8_t bytes[4];
  };
  // The bytes show round-half-to-even and then saturation to 0..255: 2.5 gives 2, 3.5 gives 4,
  // 254.5 gives 254, and 300 gives 255. NaN and values past the 32-bit integer range, such as 3e9
  // and 1e10, give 0 rather than 255, while 2147483647 still gives 255.
  const PixelCase pixels[] = {
      {{2.5, 3.5, 300.0, -7.0}, {2, 4, 255, 0}},
      {{-0.5, 0.5, 1.5, 254.5}, {0, 0, 2, 254}},
      {{255.5, kNaN, 3e9, 1e10}, {255, 0, 0, 0}},
      {{40000.0, -40000.0, 2147483647.0, -2147483649.0}, {255, 0, 255, 0}},
  };
  for (const PixelCase& c : pixels) {
    // Preset to 1 so that each of the four bytes must be written.
    uint8_t out[4] = {1, 1, 1, 1};
    h->borderBytes(c.value, out);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.bytes[i]) << i;
  }
}

TEST_P(WarpEntriesAtLevel, ConstantBorderPrefillsTheCutTileOnlyWithoutRegion) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  for (const TileEntryCase& e : kTileEntries) {
    if (!e.perspective) continue;
    SCOPED_TRACE(e.name);
    for (int32_t roiGiven : {0, 1}) {
      TileFixture f;
      // A 20 x 10 destination inside the 32 x 32 buffer, so the pixels beyond the cut stay visible
      // for checking.
      WarpSpec spec = PerspectiveSpec(e.interpolation, 20, 10);
      spec.borderType = 0xF6;
      // These values convert to the bytes {2, 4, 255, 0}, as in the first pixel case of
      // BorderCodeAndPixel.
      const double value[4] = {2.5, 3.5, 300.0, -7.0};
      std::memcpy(spec.borderValue, value, sizeof value);
      spec.roiGiven = roiGiven;
      // A 5 x 5 tile at (18, 8) is cut to 2 x 2.
      const EngineStatus s = f.Run(e.entry, &spec, {18, 8}, {5, 5}, 18, 8);
      // The spec has no span rows and its border flags say in memory, so
      // the driver takes the spans-only form, draws nothing and answers
      // StatusNoOverlap, which hides the cut's StatusTileTruncated.
      EXPECT_EQ(s, StatusNoOverlap);
      // Every pixel of the buffer is checked. The 2 x 2 cut at columns 18-19 and rows 8-9 holds
      // the border bytes only when roiGiven is 0. Everything else, including the rest of the
      // requested 5 x 5 tile, keeps 0xEE.
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          const bool inTile = x >= 18 && x < 20 && y >= 8 && y < 10 && roiGiven == 0;
          const uint8_t* p = f.dst.data() + y * 128 + x * 4;
          const uint8_t want[4] = {2, 4, 255, 0};
          for (int c = 0; c < 4; ++c)
            ASSERT_EQ(p[c], inTile ? want[c] : 0xEE) << x << "," << y << " roiGiven " << roiGiven;
        }
    }
  }
}

TEST_P(WarpEntriesAtLevel, AffineFrontsTestTheMagicFirst) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // One fixture is shared by all six entries, so the final Untouched check covers every call.
  TileFixture f;
  for (const TileEntryCase& e : kTileEntries) {
    SCOPED_TRACE(e.name);
    WarpSpec spec = PerspectiveSpec(e.interpolation, 32, 32);
    spec.transformKind = WarpTransformAffine;
    // A perspective magic on an affine-kind spec is the wrong magic for it.
    spec.magic = WarpMagicPerspective;
    // A wrong magic: -13 from the affine fronts even with a null source, and
    // from the perspective fronts that hand the affine spec on.
    EXPECT_EQ(e.entry(e.perspective ? f.src.data() : nullptr, 64, f.dst.data(), 128, {0, 0},
                      {4, 4}, &spec, f.work.data()),
              StatusContextMismatch);
    if (!e.perspective) {
      // A negative size with a wrong spec: the magic decides first.
      EXPECT_EQ(f.Run(e.entry, &spec, {0, 0}, {-1, 4}), StatusContextMismatch);
    }
  }
  EXPECT_TRUE(f.Untouched());
}

// Runs every test above once for each level from 0 to kLevelCount - 1.
INSTANTIATE_TEST_SUITE_P(Levels, WarpEntriesAtLevel, ::testing::Range(0, kLevelCount));

// A first call, before any level is chosen, gets every argument through.
TEST(WarpDispatch, FirstCallKeepsEveryArgument) {
  const double quad[8] = {0, 0, 4, 0, 4, 4, 0, 4};
  double later[9], first[9];
  ASSERT_EQ(WarpPerspectiveFromQuad({0, 0, 3, 3}, quad, later), StatusOk);
  // Resetting ActiveCpuLevel to -1 sends the next call through the first-call path. Its result
  // must match, bit for bit, the call made once a level was in place.
  ActiveCpuLevel.store(-1);
  ASSERT_EQ(WarpPerspectiveFromQuad({0, 0, 3, 3}, quad, first), StatusOk);
  EXPECT_EQ(std::memcmp(first, later, sizeof first), 0);

  const WarpSpec spec = SpecOfKind(1, 101, 100);
  int32_t sizeLater = 0, sizeFirst = 0;
  const EngineStatus sLater = WarpQueryWorkSize(&spec, {200, 10}, &sizeLater);
  ActiveCpuLevel.store(-1);
  EXPECT_EQ(WarpQueryWorkSize(&spec, {200, 10}, &sizeFirst), sLater);
  EXPECT_EQ(sizeFirst, sizeLater);

  // The last of the tile fronts' eight arguments arrives too.
  WarpSpec tileSpec = PerspectiveSpec(1, 32, 32);
  std::vector<uint8_t> src(16 * 64), dst(32 * 128);
  ActiveCpuLevel.store(-1);
  // A null work buffer can only be reported if the eighth argument reached the level's body.
  EXPECT_EQ(WarpPerspectiveNearest4x8(src.data(), 64, dst.data(), 128, {0, 0}, {4, 4}, &tileSpec,
                                      nullptr),
            StatusNullPointer);
  ActiveCpuLevel.store(-1);
  // With a real work buffer the same empty tile yields NothingToDo instead, which tells the two
  // paths apart.
  EXPECT_EQ(WarpPerspectiveNearest4x8(src.data(), 64, dst.data(), 128, {0, 0}, {0, 4}, &tileSpec,
                                      dst.data()),
            StatusNothingToDo);
  // After the first call a level has been chosen.
  EXPECT_GE(ActiveCpuLevel.load(), 0);
}

}  // namespace
}  // namespace kf::testing
