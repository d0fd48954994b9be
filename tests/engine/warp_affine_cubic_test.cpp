// The bicubic affine warp: the row forms against the scalar model, the
// driver's checks and cut, the kernel's tables, limits, statuses and
// control bits, and value vectors, at every level the machine runs.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/status.h"
#include "engine/engine.h"
#include "engine/warp/affine_cubic.h"
#include "engine/warp/warp_spec.h"
#include "engine/warp/warp_testing.h"
#include "tests/engine/affine_cubic_model.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/warp_level_test.h"

namespace kf::testing {
namespace {

namespace cm = cubic_model;

// Quiet NaN that tests place in a coefficient, a run position or a border value. It drives
// positions beyond any source index, and the kernel and its model must still agree.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A value-parameterised fixture. GetParam() is the machine level, from 0 to kLevelCount - 1, and
// each test picks the model recipe that matches it.
class WarpAffineCubicAtLevel : public WarpLevelTest {};

// A w x h source with one readable pixel beyond every side (the in-memory
// promise) and random bytes everywhere.
struct Source {
  // Width and height count only the image pixels. The one-pixel margin lies outside them.
  int32_t w, h;
  // Row stride in bytes: 4 bytes for each of width + 2 pixels, plus 8 spare bytes. For width 6
  // that is 4 * 8 + 8 = 40.
  int64_t step;
  std::vector<uint8_t> bytes;
  Source(int32_t width, int32_t height, uint32_t seed, bool uniform = false, uint8_t value = 0)
      : w(width), h(height), step(4 * (width + 2) + 8) {
    // height + 2 rows give one margin row above and one below. Margin bytes are filled like the
    // image, so in-memory reads one pixel past an edge see defined data.
    bytes.resize(static_cast<size_t>(step * (height + 2)));
    std::mt19937 rng(seed);
    // With uniform set, every byte (margin included) takes value. Otherwise the seeded generator
    // makes each run repeatable.
    for (uint8_t& b : bytes) b = uniform ? value : static_cast<uint8_t>(rng());
  }
  // Skips the top margin row and the left margin pixel, so Origin() addresses pixel (0, 0) and
  // offsets of -step and -4 stay inside bytes.
  const uint8_t* Origin() const { return bytes.data() + step + 4; }
  cm::Image Image() const { return {Origin(), step}; }
};

// A destination prefilled with the pattern i * 7 + 3. Two canvases start byte-identical, so any
// byte written or skipped differently shows in a whole-buffer compare. The 8 bytes after each
// row's pixels must stay as filled.
struct Canvas {
  int32_t w, h;
  int64_t step;
  std::vector<uint8_t> bytes;
  Canvas(int32_t width, int32_t height) : w(width), h(height), step(4 * width + 8) {
    bytes.resize(static_cast<size_t>(step * height));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  // Row and Pixel take signed coordinates and do no bounds checks; callers keep 0 <= x < w and 0
  // <= y < h.
  uint8_t* Row(int64_t y) { return bytes.data() + y * step; }
  uint8_t* Pixel(int64_t x, int64_t y) { return Row(y) + 4 * x; }
};

// Builds a 4-channel 8-bit affine cubic spec. Inner and outer row ranges are -1..-2, an empty
// range, until a caller such as MakeWarp sets spans. Only the six coefficients from c6 and
// coeffs[8] = 1 are set; the other coefficient slots stay zero from the memset. b and c become
// cubicB and cubicC, 0 and 0.5 by default.
WarpSpec CubicSpec(int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, const double* c6,
                   int32_t borderType, double b = 0.0, double c = 0.5) {
  WarpSpec s;
  std::memset(&s, 0, sizeof s);
  s.magic = WarpMagicAffine;
  s.srcWidth = s.srcRoiWidth = srcW;
  s.srcHeight = s.srcRoiHeight = srcH;
  s.dstWidth = dstW;
  s.dstHeight = dstH;
  s.transformKind = WarpTransformAffine;
  s.dataType = WarpDataType8u;
  s.interpolation = WarpInterpolationCubic;
  for (int i = 0; i < 6; ++i) s.coeffs[i] = c6[i];
  s.coeffs[8] = 1.0;
  s.firstRow = s.outerFirstRow = -1;
  s.lastRow = s.outerLastRow = -2;
  s.borderType = borderType;
  s.channels = 4;
  s.cubicB = b;
  s.cubicC = c;
  return s;
}

// Spans of the pixels whose source position lies within [lo, W-1-lo] x [lo, H-1-lo].
std::vector<WarpSpan> Covered(const double* c, int32_t dstW, int32_t dstH, double hiX,
                              double hiY, double lo) {
  // Each row's span runs from the first to the last x whose mapped (X, Y) lies in [lo, hiX - lo] x
  // [lo, hiY - lo]. Pixels between them are not rechecked, so a gap would still be inside one
  // span. Rows with no such pixel keep {1, 0}, empty since first > last. Example: identity with
  // hiX = hiY = 5 and lo = 1 gives {1, 4} on rows 1 to 4.
  std::vector<WarpSpan> spans(dstH);
  for (int32_t y = 0; y < dstH; ++y) {
    WarpSpan sp{1, 0};
    for (int32_t x = 0; x < dstW; ++x) {
      const double X = c[0] * x + c[1] * y + c[2], Y = c[3] * x + c[4] * y + c[5];
      if (X >= lo && X <= hiX - lo && Y >= lo && Y <= hiY - lo) {
        if (sp.first > sp.last) sp.first = x;
        sp.last = x;
      }
    }
    spans[y] = sp;
  }
  return spans;
}

// Draws one of seven span shapes around the range [x0, x1]. Case 0 is reversed (empty when x1 >
// x0), case 1 a single pixel inside, case 2 wholly right of x1, case 3 wholly left of x0. The
// remaining three cases give a random ordered span in [x0 - 3, x1 + 3], since rng() % (x1 - x0 +
// 7) runs from 0 to x1 - x0 + 6.
WarpSpan RandomSpan(std::mt19937& rng, int32_t x0, int32_t x1) {
  switch (rng() % 7) {
    case 0: return {x1, x0};
    case 1: { const int32_t x = x0 + static_cast<int32_t>(rng() % (x1 - x0 + 1)); return {x, x}; }
    case 2: return {x1 + 1, x1 + 5};
    case 3: return {x0 - 6, x0 - 1};
    default: {
      int32_t a = x0 - 3 + static_cast<int32_t>(rng() % (x1 - x0 + 7));
      int32_t b = x0 - 3 + static_cast<int32_t>(rng() % (x1 - x0 + 7));
      if (a > b) std::swap(a, b);
      return {a, b};
    }
  }
}

// Runs f with the control bits the kernel sets for its rows.
template <class F>
auto UnderFlushToZero(F f) {
  // Saves MXCSR and ORs in 0x8000 (flush to zero) and 0x0800 (underflow mask). It then runs f,
  // restores the saved word and returns f's result. Kernel and model both run under it, so tiny
  // intermediate results flush alike.
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8800u);
  auto r = f();
  _mm_setcsr(saved);
  return r;
}

// The constant and replicate forms' model for a level's narrow variant
// (`narrow`) or its wide one.
int ModelConstant(const WarpHelpers* h, int level, bool narrow, const cm::Image& im, uint8_t* dst,
                  int64_t dstStep, int32_t xMin, int32_t xMax, int32_t first, int32_t last,
                  const WarpSpan* outer, int32_t innerFirst, int32_t innerLast,
                  const WarpSpan* inner, const double* c, int32_t rl, int32_t bl, double b,
                  double cc, const uint8_t* border) {
  // Only level 2 and up fill the float weight table from B and C; below that the scalar model
  // computes weights from b and cc. Selection: the wide set at level 4+ uses the 64-bit
  // outer/inner model with left and top limits 0. The narrow set uses r32 at level 4+ and p23 at
  // levels 2 and 3. Every other pairing falls back to the scalar model, including the wide set
  // below level 4.
  float table[16];
  if (level >= 2) h->cubicCoeffsBC(b, cc, table);
  if (!narrow && level >= 4)
    return cm::w64::OuterInnerRows(im, dst, dstStep, xMin, xMax, first, last, outer, innerFirst,
                                   innerLast, inner, c, 0, rl, 0, bl, table, cc, border);
  if (narrow && level >= 4)
    return cm::r32::ConstantRows(im, dst, dstStep, xMin, xMax, first, last, outer, innerFirst,
                                 innerLast, inner, c, rl, bl, table, border);
  if (narrow && level >= 2)
    return cm::p23::ConstantRows(level, im, dst, dstStep, xMin, xMax, first, last, outer,
                                 innerFirst, innerLast, inner, c, rl, bl, table, border);
  return cm::ConstantRows(im, dst, dstStep, xMin, xMax, first, last, outer, innerFirst, innerLast,
                          inner, c, rl, bl, b, cc, border);
}

// Uses the same level and variant selection as ModelConstant, for the replicate form. That form
// takes the row range yMin..yMax, inner spans and right and bottom limits, but no outer spans and
// no border pixel.
int ModelReplicate(const WarpHelpers* h, int level, bool narrow, const cm::Image& im, uint8_t* dst,
                   int64_t dstStep, int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax,
                   int32_t innerFirst, int32_t innerLast, const WarpSpan* inner, const double* c,
                   int32_t rl, int32_t bl, double b, double cc) {
  float table[16];
  if (level >= 2) h->cubicCoeffsBC(b, cc, table);
  if (!narrow && level >= 4)
    return cm::w64::ReplicateRows(im, dst, dstStep, xMin, xMax, yMin, yMax, innerFirst, innerLast,
                                  inner, c, rl, bl, table, cc);
  if (narrow && level >= 4)
    return cm::r32::ReplicateRows(level, im, dst, dstStep, xMin, xMax, yMin, yMax, innerFirst,
                                  innerLast, inner, c, rl, bl, table);
  if (narrow && level >= 2)
    return cm::p23::ReplicateRows(level, im, dst, dstStep, xMin, xMax, yMin, yMax, innerFirst,
                                  innerLast, inner, c, rl, bl, table);
  return cm::ReplicateRows(im, dst, dstStep, xMin, xMax, yMin, yMax, innerFirst, innerLast, inner,
                           c, rl, bl, b, cc);
}

TEST_P(WarpAffineCubicAtLevel, RowFormsMatchTheModel) {
  // Seeded per level, so a failing round replays exactly.
  std::mt19937 rng(3800 + GetParam());
  // Emulated levels run a tenth of the rounds.
  const int rounds = RunsEmulated() ? 40 : 400;
  int written = 0;
  for (int round = 0; round < rounds; ++round) {
    // Sources of 2 to 6 pixels per side make many 4x4 windows reach past an edge.
    const int32_t sw = 2 + static_cast<int32_t>(rng() % 5), sh = 2 + static_cast<int32_t>(rng() % 5);
    const Source src(sw, sh, rng());
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Coefficients within ±1, with translations that put destination (0, 0) within 2 pixels of the
    // source centre.
    double c[6] = {u(rng), u(rng), sw / 2.0 + 2 * u(rng), u(rng), u(rng), sh / 2.0 + 2 * u(rng)};
    // Every fifth round is an integral translation, so every fraction is exactly zero.
    if (round % 5 == 0) c[0] = 1.0, c[1] = 0.0, c[3] = 0.0, c[4] = 1.0, c[2] = std::floor(c[2]);
    // Occasional NaN or 1e12 coefficients send positions beyond any source index.
    if (round % 17 == 3) c[rng() % 6] = kNaN;
    if (round % 19 == 4) c[rng() % 6] = 1e12;
    // b and cc each take one of 1000 evenly spaced values in [-1, 2].
    const double b = -1.0 + 3.0 * (rng() % 1000) / 999.0, cc = -1.0 + 3.0 * (rng() % 1000) / 999.0;
    // xMin is 2 to 5 and xMax at most 11, so the column range fits the 16-pixel canvas.
    const int32_t xMin = 2 + static_cast<int32_t>(rng() % 4), xMax = xMin + static_cast<int32_t>(rng() % 7);
    const int32_t yMin = 1 + static_cast<int32_t>(rng() % 3), yMax = yMin + static_cast<int32_t>(rng() % 6);
    // first and last move by up to one row outward or inward, then get clamped back into [yMin,
    // yMax]. At most 7 rows are drawn, within the 12-row canvas.
    int32_t first = yMin + static_cast<int32_t>(rng() % 3) - 1;
    int32_t last = yMax - static_cast<int32_t>(rng() % 3) + 1;
    first = std::max(first, yMin);
    last = std::min(last, yMax);
    // Every eleventh round empties the outer row range.
    if (round % 11 == 0) last = first - 1;
    // 16 spans per array. As in the scale test, entry i belongs to row first + i (inner spans:
    // innerFirst + i), and no range here exceeds 7 rows.
    std::vector<WarpSpan> outer(16), inner(16);
    for (auto& s : outer) s = RandomSpan(rng, xMin, xMax);
    for (auto& s : inner) s = RandomSpan(rng, xMin, xMax);
    // Inner rows shrink from the outer ones by up to two at each end. Every seventh round makes
    // them empty.
    int32_t innerFirst = first + static_cast<int32_t>(rng() % 3), innerLast = last - static_cast<int32_t>(rng() % 3);
    if (round % 7 == 0) innerFirst = yMin, innerLast = yMin - 1;
    // Four flag bits choose, per side, whether the transparent limit reaches into the margin (-1
    // left or top, sw or sh right or bottom) or stops at the image's own edge.
    const uint32_t flags = rng() % 16;
    const int32_t left = (flags & 4) ? -1 : 0, right = (flags & 8) ? sw : sw - 1;
    const int32_t top = (flags & 1) ? -1 : 0, bottom = (flags & 2) ? sh : sh - 1;
    SCOPED_TRACE(round);
    // Both the narrow and the wide row set are checked. got and want persist through the four
    // forms, so each compare also covers what earlier forms left.
    for (const AffineCubicRowSet* set : {h->affineCubicRows, h->affineCubicRows64}) {
      Canvas got(16, 12), want(16, 12);
      // The kernel gets a pointer to row first, while the models take row 0 and index rows
      // absolutely, so both address the same bytes.
      int r1 = UnderFlushToZero([&] {
        return set->spans(src.Origin(), src.step, got.Row(first), got.step, xMin, xMax, first,
                          last, outer.data(), c, sw, sh, b, cc);
      });
      // paired is the narrow set at levels 2 and 3, rows32 the narrow set at 4+, twin64 the wide
      // set at 4+. Everything else is compared with the scalar models that take b and cc directly.
      const bool paired = set == h->affineCubicRows && (GetParam() == 2 || GetParam() == 3);
      const bool rows32 = set == h->affineCubicRows && GetParam() >= 4;
      const bool twin64 = set == h->affineCubicRows64 && GetParam() >= 4;
      float table32[16];
      if (GetParam() >= 4) h->cubicCoeffsBC(b, cc, table32);
      int r2 = UnderFlushToZero([&] {
        if (twin64)
          return cm::w64::SpansRows(src.Image(), want.Row(0), want.step, xMin, xMax, first, last,
                                    outer.data(), c, sw, sh, table32, cc);
        if (rows32)
          return cm::r32::SpansRows(src.Image(), want.Row(0), want.step, xMin, xMax, first, last,
                                    outer.data(), c, sw, sh, table32);
        if (paired) {
          float table[16];
          h->cubicCoeffsBC(b, cc, table);
          return cm::InMemRowsPaired(GetParam(), src.Image(), want.Row(0), want.step, xMin, xMax,
                                     first, last, outer.data(), c, sw, sh, table);
        }
        return cm::InMemRows(src.Image(), want.Row(0), want.step, xMin, xMax, first, last,
                             outer.data(), c, sw, sh, b, cc);
      });
      // Statuses must match, and the bytes are compared whatever the status.
      ASSERT_EQ(r1, r2);
      ASSERT_EQ(got.bytes, want.bytes) << "in-memory form";
      // Counts in-memory calls that returned 0, so rounds where nearly every call bails out fail
      // the final check.
      written += r2 == 0;
      r1 = UnderFlushToZero([&] {
        return set->transparent(src.Origin(), src.step, got.Row(first), got.step, xMin, xMax,
                                first, last, outer.data(), innerFirst, innerLast,
                                inner.data(), c, left, right, top, bottom, b, cc);
      });
      float table23[16];
      if (paired) h->cubicCoeffsBC(b, cc, table23);
      r2 = UnderFlushToZero([&] {
        if (twin64)
          return cm::w64::OuterInnerRows(src.Image(), want.Row(0), want.step, xMin, xMax, first,
                                         last, outer.data(), innerFirst, innerLast, inner.data(),
                                         c, left, right, top, bottom, table32, cc, nullptr);
        if (paired)
          return cm::TransparentRowsPaired(GetParam(), src.Image(), want.Row(0), want.step, xMin,
                                           xMax, first, last, outer.data(), innerFirst, innerLast,
                                           inner.data(), c, left, right, top, bottom, table23);
        if (rows32)
          return cm::r32::TransparentRows(GetParam(), src.Image(), want.Row(0), want.step, xMin,
                                          xMax, first, last, outer.data(), innerFirst, innerLast,
                                          inner.data(), c, left, right, top, bottom, table32);
        return cm::TransparentRows(src.Image(), want.Row(0), want.step, xMin, xMax, first, last,
                                   outer.data(), innerFirst, innerLast, inner.data(), c, left,
                                   right, top, bottom, b, cc);
      });
      ASSERT_EQ(r1, r2);
      ASSERT_EQ(got.bytes, want.bytes) << "transparent form";
      // Channel 0 of the border pixel is random; the others are fixed, including 250 and 0.
      const uint8_t border[4] = {static_cast<uint8_t>(rng()), 7, 250, 0};
      // Constant and replicate forms take only right and bottom limits, chosen by the same flag
      // bits as the transparent form's.
      const int32_t rl = (flags & 8) ? sw : sw - 1, bl = (flags & 2) ? sh : sh - 1;
      r1 = UnderFlushToZero([&] {
        return set->constant(src.Origin(), src.step, got.Row(first), got.step, xMin, xMax, first,
                             last, outer.data(), innerFirst, innerLast, inner.data(), c, rl, bl,
                             b, cc, border);
      });
      const bool narrow = set == h->affineCubicRows;
      r2 = UnderFlushToZero([&] {
        return ModelConstant(h, GetParam(), narrow, src.Image(), want.Row(0), want.step, xMin,
                             xMax, first, last, outer.data(), innerFirst, innerLast, inner.data(),
                             c, rl, bl, b, cc, border);
      });
      ASSERT_EQ(r1, r2);
      ASSERT_EQ(got.bytes, want.bytes) << "constant form";
      r1 = UnderFlushToZero([&] {
        // Replicate writes from row yMin rather than first.
        return set->replicate(src.Origin(), src.step, got.Row(yMin), got.step, xMin, xMax, yMin,
                              yMax, innerFirst, innerLast, inner.data(), c, rl, bl, b, cc);
      });
      r2 = UnderFlushToZero([&] {
        return ModelReplicate(h, GetParam(), narrow, src.Image(), want.Row(0), want.step, xMin,
                              xMax, yMin, yMax, innerFirst, innerLast, inner.data(), c, rl, bl, b,
                              cc);
      });
      ASSERT_EQ(r1, r2);
      ASSERT_EQ(got.bytes, want.bytes) << "replicate form";
    }
  }
  // written can reach 2 * rounds (two sets per round), so this demands that more than a quarter of
  // in-memory calls draw.
  EXPECT_GT(written, rounds / 2);
}

// The border-tap run (levels 2 to 5) on single runs against its model:
// empty and one-pixel runs, integral, huge and NaN positions; and the
// blend of a window half outside the source, in every variant.
TEST_P(WarpAffineCubicAtLevel, BorderRunAndHalfOutsideWindow) {
  const Source flat(6, 8, 5, true, 100);
  // Pixel x = 0 maps to X = -0.5, Y = 5 in the flat 6x8 source of value 100.
  const double c[6] = {1, 0, -0.5, 0, 1, 5};
  const WarpSpan one{0, 0};
  const uint8_t zero[4] = {0, 0, 0, 0};
  for (const AffineCubicRowSet* set : {h->affineCubicRows, h->affineCubicRows64}) {
    Canvas d(2, 1);
    // Inner rows 0..-1 are empty with null inner spans, so only the outer path draws the single
    // pixel.
    UnderFlushToZero([&] {
      return set->constant(flat.Origin(), flat.step, d.Row(0), d.step, 0, 0, 0, 0, &one, 0, -1,
                           nullptr, c, 5, 7, 0.0, 0.5, zero);
    });
    // At X = -0.5 with B = 0 and C = 0.5, the taps sit at columns -2, -1, 0 and 1 with weights
    // -0.0625, 0.5625, 0.5625 and -0.0625. The two outside take the zero border and the inside two
    // take 100, giving 0.5625 * 100 - 0.0625 * 100 = 50. Y = 5 is integral, so only row 5 weighs
    // in.
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(d.Pixel(0, 0)[ch], 50) << ch;
  }
  if (h->affineCubicBorderRun == nullptr) GTEST_SKIP() << "the border run exists from level 2";
  std::mt19937 rng(3839 + GetParam());
  const int rounds = RunsEmulated() ? 30 : 300;
  for (int round = 0; round < rounds; ++round) {
    const int32_t sw = 2 + static_cast<int32_t>(rng() % 5), sh = 2 + static_cast<int32_t>(rng() % 5);
    const Source src(sw, sh, rng());
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // step and rowBase are ordered (y, x). c6 below rebuilds the model's matrix as X = step[1] * x
    // + rowBase[1] and Y = step[0] * x + rowBase[0].
    double step[2] = {u(rng), u(rng)};
    double rowBase[2] = {sh / 2.0 + 3 * u(rng), sw / 2.0 + 3 * u(rng)};
    // Every fourth round walks one whole pixel per step along an integral row, starting three
    // columns left of the image.
    if (round % 4 == 0) step[0] = 0, step[1] = 1, rowBase[0] = std::floor(rowBase[0]), rowBase[1] = -3;
    // NaN or 3e9 bases push positions beyond any source index.
    if (round % 13 == 1) rowBase[rng() % 2] = kNaN;
    if (round % 13 == 2) rowBase[rng() % 2] = 3e9;
    const double b = -1.0 + 3.0 * (rng() % 1000) / 999.0, cc = -1.0 + 3.0 * (rng() % 1000) / 999.0;
    float table[16];
    h->cubicCoeffsBC(b, cc, table);
    // Upper limits are each axis's last pixel or one past it, at random; lower limits stay 0.
    const int32_t hiX = sw - 1 + static_cast<int32_t>(rng() % 2), hiY = sh - 1 + static_cast<int32_t>(rng() % 2);
    const int32_t lo[4] = {0, 0, 0, 0}, hi[4] = {hiY, hiX, hiY, hiX};
    // xs is 0 to 5 and xe runs from xs - 1 (an empty run) to xs + 6, inside the 16-pixel canvas.
    const int32_t xs = static_cast<int32_t>(rng() % 6), xe = xs - 1 + static_cast<int32_t>(rng() % 8);
    const uint8_t border[4] = {static_cast<uint8_t>(rng()), 1, 128, 255};
    Canvas got(16, 1), want(16, 1);
    const int32_t n1 = UnderFlushToZero([&] {
      return h->affineCubicBorderRun(src.Origin(), src.step, xs, xe, got.Row(0), table, lo, hi,
                                     rowBase, step, border);
    });
    const double c6[6] = {step[1], 0, rowBase[1], step[0], 0, rowBase[0]};
    // Levels 4 and 5 follow r32::TestedRun; levels 2 and 3 follow the p23 rows model.
    const int64_t n2 = UnderFlushToZero([&] {
      if (GetParam() >= 4)
        return cm::r32::TestedRun(src.Image(), xs, xe, rowBase[0], rowBase[1], c6, hiX, hiY,
                                  table, border, false, want.Row(0));
      const cm::p23::Rows r{src.Image(), c6, table, GetParam(), hiX, hiY, border};
      return r.Run(1, xs, xe, rowBase[0], rowBase[1], want.Row(0));
    });
    SCOPED_TRACE(round);
    ASSERT_EQ(n1, n2);
    ASSERT_EQ(got.bytes, want.bytes);
  }
}

// Many pixels per form, so that the sum orders of the bands (which differ
// only where a sum lies within rounding of a half-integer) show: spans as
// a setup would make them, rows above, within and below the inner table.
TEST_P(WarpAffineCubicAtLevel, ConstantAndReplicateRowsAtScale) {
  std::mt19937 rng(3838 + GetParam());
  const int rounds = RunsEmulated() ? 3 : 40;
  for (int round = 0; round < rounds; ++round) {
    Source src(20 + static_cast<int32_t>(rng() % 6), 18 + static_cast<int32_t>(rng() % 6), rng());
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // A turn of up to ±0.6 radians and a scale of 0.35 to 0.75 make the 40x40 canvas map onto
    // roughly the source's size.
    const double a = 0.6 * u(rng), sc = 0.55 + 0.2 * u(rng);
    const double c[6] = {sc * std::cos(a), -sc * std::sin(a), 4 + 3 * u(rng),
                         sc * std::sin(a), sc * std::cos(a), 2 + 3 * u(rng)};
    // b and cc lie in [0, 1] on even rounds.
    double b = (rng() % 1000) / 999.0, cc = (rng() % 1000) / 999.0;
    if (round % 2 == 1) {
      // Huge weights on a nearly flat picture: the sums cancel, and every
      // order of additions leaves its own rounding in the bytes.
      b = 3e4 * u(rng), cc = 3e4 * u(rng);
      // Each byte keeps only its low two bits, so pixels range from 120 to 123.
      for (uint8_t& v : src.bytes) v = static_cast<uint8_t>(120 + (v & 3));
    }
    const int32_t rl = src.w - 1, bl = src.h - 1;
    // Covered tests [lo, hi - lo], so outer spans hold X in [-1.5, rl + 3] and Y in [-1.5, bl +
    // 3]. Inner spans hold X in [1, rl - 1] and Y in [1, bl - 1].
    const std::vector<WarpSpan> outer = Covered(c, 40, 40, rl + 1.5, bl + 1.5, -1.5);
    const std::vector<WarpSpan> inner = Covered(c, 40, 40, rl, bl, 1.0);
    const uint8_t border[4] = {static_cast<uint8_t>(rng()), 30, 200, 255};
    // Outer rows 2..37 enclose inner rows 9..29, so constant rows lie above, within and below the
    // inner range. Span pointers start at each range's first row.
    const int32_t f1 = 2, l1 = 37, f2 = 9, l2 = 29;
    SCOPED_TRACE(round);
    for (const AffineCubicRowSet* set : {h->affineCubicRows, h->affineCubicRows64}) {
      const bool narrow = set == h->affineCubicRows;
      Canvas got(40, 40), want(40, 40);
      // Statuses are ignored here; only the bytes are compared.
      UnderFlushToZero([&] {
        return set->constant(src.Origin(), src.step, got.Row(f1), got.step, 1, 38, f1, l1,
                             outer.data() + f1, f2, l2, inner.data() + f2, c, rl, bl, b, cc, border);
      });
      UnderFlushToZero([&] {
        return ModelConstant(h, GetParam(), narrow, src.Image(), want.Row(0), want.step, 1, 38, f1,
                             l1, outer.data() + f1, f2, l2, inner.data() + f2, c, rl, bl, b, cc,
                             border);
      });
      ASSERT_EQ(got.bytes, want.bytes) << "constant form";
      UnderFlushToZero([&] {
        // Replicate covers rows 1..38 and every column.
        return set->replicate(src.Origin(), src.step, got.Row(1), got.step, 0, 39, 1, 38, f2, l2,
                              inner.data() + f2, c, rl, bl, b, cc);
      });
      UnderFlushToZero([&] {
        return ModelReplicate(h, GetParam(), narrow, src.Image(), want.Row(0), want.step, 0, 39, 1,
                              38, f2, l2, inner.data() + f2, c, rl, bl, b, cc);
      });
      ASSERT_EQ(got.bytes, want.bytes) << "replicate form";
    }
  }
}

// The run helpers of the 32-bit rows (levels 4 and 5) on single runs:
// empty, one pixel, odd and even lengths, integral, huge and NaN positions,
// boxes with and without the in-memory margin.
TEST_P(WarpAffineCubicAtLevel, RunHelpersMatchTheModel) {
  if (GetParam() < 4) GTEST_SKIP() << "the run helpers exist at levels 4 and 5";
  std::mt19937 rng(3838 + GetParam());
  const int rounds = RunsEmulated() ? 30 : 300;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    const int32_t sw = 2 + static_cast<int32_t>(rng() % 6), sh = 2 + static_cast<int32_t>(rng() % 6);
    const Source src(sw, sh, rng());
    std::uniform_real_distribution<double> u(-1.5, 1.5);
    // c[0] is the per-pixel X step and c[3] the per-pixel Y step. The model matrix cm6 carries
    // only these, with the bases passed separately.
    double c[6] = {u(rng), 0, 0, u(rng), 0, 0};
    double rowBase[2] = {sh / 2.0 + 2 * u(rng), sw / 2.0 + 2 * u(rng)};  // (y, x)
    switch (round % 6) {
      // Case 0 is a unit step from integral bases, starting five columns left of the centre. Case
      // 1 is half-pixel steps from integral bases.
      case 0: c[0] = 1, c[3] = 0, rowBase[0] = std::floor(rowBase[0]), rowBase[1] = std::floor(rowBase[1]) - 5; break;
      case 1: c[0] = 0.5, c[3] = -0.5, rowBase[0] = std::floor(rowBase[0]), rowBase[1] = std::floor(rowBase[1]); break;
      // 3e9, or -2147483649, one below the int32 minimum.
      case 2: rowBase[rng() % 2] = (rng() % 2) ? 3e9 : -2147483649.0; break;
      case 3: c[rng() % 2 ? 0 : 3] = kNaN; break;
      default: break;
    }
    const double b = -1.0 + 3.0 * (rng() % 1000) / 999.0, cc = -1.0 + 3.0 * (rng() % 1000) / 999.0;
    // The clamped run and the model take table; the inner run takes spread, derived from table by
    // spreadCubicCoeffs.
    alignas(32) float table[16];
    alignas(32) float spread[32];
    h->cubicCoeffsBC(b, cc, table);
    h->spreadCubicCoeffs(table, spread);
    const uint32_t flags = rng() % 16;
    // Per axis, the box is the image's edges or reaches one pixel into the margin; lo and hi list
    // (y, x, y, x).
    const int32_t loX = (flags & 4) ? -1 : 0, hiX = (flags & 8) ? sw : sw - 1;
    const int32_t loY = (flags & 1) ? -1 : 0, hiY = (flags & 2) ? sh : sh - 1;
    const int32_t lo[4] = {loY, loX, loY, loX}, hi[4] = {hiY, hiX, hiY, hiX};
    // step2 holds twice step, passed to the inner run together with step.
    const double step[2] = {c[3], c[0]}, step2[2] = {c[3] + c[3], c[0] + c[0]};
    const int32_t xs = 1 + static_cast<int32_t>(rng() % 4);
    // Every ninth round is an empty run; the others hold 0 to 8 pixels ending no later than column
    // 11.
    const int32_t xe = round % 9 == 0 ? xs - 1 : xs + static_cast<int32_t>(rng() % 9) - 1;
    const cm::r32::Box box{loX, hiX, loY, hiY};
    const double cm6[6] = {c[0], 0, 0, c[3], 0, 0};
    Canvas got(16, 1), want(16, 1);
    int32_t n = UnderFlushToZero([&] {
      return h->affineCubicClampedRun(src.Origin(), src.step, xs, xe, got.Row(0), table, lo, hi,
                                      rowBase, step);
    });
    int64_t m = UnderFlushToZero([&] {
      return cm::r32::ClampedRun(GetParam(), src.Image(), xs, xe, rowBase[0], rowBase[1], cm6,
                                 box, table, want.Row(0));
    });
    ASSERT_EQ(n, m);
    ASSERT_EQ(got.bytes, want.bytes) << "clamped run";
    // Inner runs stay inside the box only when it holds four taps.
    if (hiX - loX < 3 || hiY - loY < 3) continue;
    // Both entries of the pair use the same source and stride.
    const int64_t step32[2] = {src.step, src.step};
    const uint8_t* pair[2] = {src.Origin(), src.Origin()};
    n = UnderFlushToZero([&] {
      return h->affineCubicInnerRun(xs, xe, src.step, got.Row(0), spread, lo, hi, step32, pair,
                                    rowBase, step, step2);
    });
    m = UnderFlushToZero([&] {
      return cm::r32::PairRun(src.Image(), xs, xe, rowBase[0], rowBase[1], cm6, box, table, false,
                              want.Row(0));
    });
    ASSERT_EQ(n, m);
    ASSERT_EQ(got.bytes, want.bytes) << "inner run";
  }
}

// Long inner runs across a turned and scaled source: several whole steps
// of the widest path, each followed by every tail (pair, single, both), and
// steps whose bases clamp at the box edges.
TEST_P(WarpAffineCubicAtLevel, LongInnerRunsMatchTheModel) {
  if (GetParam() < 4) GTEST_SKIP() << "the run helpers exist at levels 4 and 5";
  const Source src(40, 30, 4242);
  alignas(32) float table[16];
  alignas(32) float spread[32];
  h->cubicCoeffsBC(1.0 / 3, 1.0 / 3, table);
  h->spreadCubicCoeffs(table, spread);
  // The box reaches one pixel into the margin on every side, matching Box below.
  const int32_t lo[4] = {-1, -1, -1, -1}, hi[4] = {30, 40, 30, 40};
  const cm::r32::Box box{-1, 40, -1, 40};
  const int64_t step32[2] = {src.step, src.step};
  const uint8_t* pair[2] = {src.Origin(), src.Origin()};
  // Each case gives X and Y steps (c0, c3), the start position (x0, y0) and the run [xs, xe]. The
  // trace prints the pixel count.
  struct Case { double c0, c3, x0, y0; int32_t xs, xe; };
  const Case cases[] = {
      {1.1, 0.19, 1.3, 4.6, 3, 34},     // 32 pixels: whole steps only
      {1.1, -0.19, 0.7, 25.2, 1, 29},   // 29: steps, pair and single
      {0.83, 0.31, -3.2, 0.4, 0, 41},   // 42: bases clamped at both ends
      {-0.9, 0.05, 39.5, 12.5, 2, 16},  // 15: right to left
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.xe - k.xs + 1);
    const double rowBase[2] = {k.y0, k.x0}, step[2] = {k.c3, k.c0};
    const double step2[2] = {k.c3 + k.c3, k.c0 + k.c0}, c6[6] = {k.c0, 0, 0, k.c3, 0, 0};
    Canvas got(48, 1), want(48, 1);
    const int32_t n = UnderFlushToZero([&] {
      return h->affineCubicInnerRun(k.xs, k.xe, src.step, got.Row(0), spread, lo, hi, step32,
                                    pair, rowBase, step, step2);
    });
    const int64_t m = UnderFlushToZero([&] {
      return cm::r32::PairRun(src.Image(), k.xs, k.xe, k.y0, k.x0, c6, box, table, false,
                              want.Row(0));
    });
    ASSERT_EQ(n, m);
    EXPECT_EQ(got.bytes, want.bytes);
  }
}

// Integral positions: the half-down rule takes t = 1 at odd positions and
// the truncating rule t = 0, and both copy the source at B = 0.
TEST_P(WarpAffineCubicAtLevel, RunHelpersCopyAtIntegralPositions) {
  if (GetParam() < 4) GTEST_SKIP() << "the run helpers exist at levels 4 and 5";
  const Source src(9, 6, 77);
  alignas(32) float table[16];
  alignas(32) float spread[32];
  h->cubicCoeffsBC(0.0, 0.5, table);
  h->spreadCubicCoeffs(table, spread);
  // The box is the image itself, columns 0..8 and rows 0..5.
  const int32_t lo[4] = {0, 0, 0, 0}, hi[4] = {5, 8, 5, 8};
  // One source column per pixel, with no change in Y.
  const double step[2] = {0, 1}, step2[2] = {0, 2};
  const int64_t step32[2] = {src.step, src.step};
  const uint8_t* pair[2] = {src.Origin(), src.Origin()};
  // Rows 1 to 3 keep the four taps y - 1 to y + 2 inside rows 0..5.
  for (int y = 1; y <= 3; ++y) {
    const double rowBase[2] = {double(y), -1.0};  // column x reads source column x - 1
    Canvas a(10, 1), b(10, 1);
    UnderFlushToZero([&] {
      return h->affineCubicClampedRun(src.Origin(), src.step, 1, 9, a.Row(0), table, lo, hi, rowBase, step);
    });
    UnderFlushToZero([&] {
      return h->affineCubicInnerRun(2, 8, src.step, b.Row(0), spread, lo, hi, step32, pair, rowBase, step, step2);
    });
    // Clamped-run columns 1..9 read source columns 0..8: 9 pixels, 36 bytes, equal to source row
    // y.
    EXPECT_EQ(std::memcmp(a.Pixel(1, 0), src.Origin() + y * src.step, 36), 0) << y;
    // Inner-run columns 2..8 read source columns 1..7: 7 pixels, 28 bytes starting at the row's
    // second pixel.
    EXPECT_EQ(std::memcmp(b.Pixel(2, 0), src.Origin() + y * src.step + 4, 28), 0) << y;
  }
}

// One kernel call through the driver on a whole destination.
struct Warp {
  WarpSpec spec;
  std::vector<WarpSpan> outer, inner;
  // 64 bytes by default; the split test enlarges it.
  std::vector<uint8_t> work = std::vector<uint8_t>(64);
  // Passes the tile origin (x, y), the size (w, ht) and a destination pointer already moved to
  // pixel (x, y).
  EngineStatus Run(const WarpHelpers* h, const Source& src, Canvas& d, int64_t x, int64_t y,
                   int64_t w, int64_t ht) {
    const int64_t at[2] = {x, y};
    int64_t size[2] = {w, ht};
    return h->affineCubicDriver(src.Origin(), src.step, d.Pixel(x, y), d.step, at, size, &spec,
                                work.data());
  }
};

// Border types with top nibble 0xF0 are in-memory: inner spans cover positions in [0, W-1] x [0,
// H-1], the outer row range is 0..0, and outerSpans stays null from CubicSpec. Other types get
// inner spans one pixel further in, [1, W-2], plus outer spans over [0, W-1]. The span pointers
// refer to this Warp's vectors, so a copy such as bad = wp reads the original's spans.
Warp MakeWarp(const Source& src, int32_t dstW, int32_t dstH, const double* c, int32_t border,
              double b, double cc) {
  Warp wp;
  wp.spec = CubicSpec(src.w, src.h, dstW, dstH, c, border, b, cc);
  const bool inMem = (border & 0xF0) == 0xF0;
  wp.inner = Covered(c, dstW, dstH, src.w - 1, src.h - 1, inMem ? 0.0 : 1.0);
  wp.spec.firstRow = 0;
  wp.spec.lastRow = dstH - 1;
  wp.spec.spans = wp.inner.data();
  if (!inMem) {
    wp.outer = Covered(c, dstW, dstH, src.w - 1, src.h - 1, 0.0);
    wp.spec.outerFirstRow = 0;
    wp.spec.outerLastRow = dstH - 1;
    wp.spec.outerSpans = wp.outer.data();
  } else {
    wp.spec.outerFirstRow = wp.spec.outerLastRow = 0;
  }
  return wp;
}

TEST_P(WarpAffineCubicAtLevel, DriverChecksAndCut) {
  const Source src(8, 8, 5);
  const double c[6] = {1, 0, 0, 0, 1, 0};
  // Identity warp of the 8x8 source onto a 20x20 destination, in-memory form.
  Warp wp = MakeWarp(src, 20, 20, c, 0xF0, 0.0, 0.5);
  Canvas d(20, 20);
  const std::vector<uint8_t> before = d.bytes;
  {
    const int64_t at[2] = {0, 0};
    int64_t size[2] = {4, 4};
    auto drv = h->affineCubicDriver;
    // Each of the four pointers being null on its own gives StatusNullPointer.
    EXPECT_EQ(drv(nullptr, 32, d.Row(0), d.step, at, size, &wp.spec, wp.work.data()), StatusNullPointer);
    EXPECT_EQ(drv(src.Origin(), 32, nullptr, d.step, at, size, &wp.spec, wp.work.data()), StatusNullPointer);
    EXPECT_EQ(drv(src.Origin(), 32, d.Row(0), d.step, at, size, nullptr, wp.work.data()), StatusNullPointer);
    EXPECT_EQ(drv(src.Origin(), 32, d.Row(0), d.step, at, size, &wp.spec, nullptr), StatusNullPointer);
  }
  // Zero width with positive height is nothing to do; with negative height it is a size error.
  EXPECT_EQ(wp.Run(h, src, d, 0, 0, 0, 5), StatusNothingToDo);
  EXPECT_EQ(wp.Run(h, src, d, 0, 0, 0, -5), StatusSizeError);
  Warp bad = wp;
  bad.spec.interpolation = 2;
  // Same negative size as above, yet the mismatch is reported, so the spec is checked before the
  // size.
  EXPECT_EQ(bad.Run(h, src, d, 0, 0, 0, -5), StatusContextMismatch);
  bad = wp;
  bad.spec.channels = 3;
  EXPECT_EQ(bad.Run(h, src, d, 0, 0, 4, 4), StatusContextMismatch);
  bad = wp;
  bad.spec.transformKind = 1;
  EXPECT_EQ(bad.Run(h, src, d, 0, 0, 4, 4), StatusContextMismatch);
  bad = wp;
  bad.spec.dataType = WarpDataType16u;
  EXPECT_EQ(bad.Run(h, src, d, 0, 0, 4, 4), StatusContextMismatch);
  // x = -1 and y = 20 (the destination height) are both offset errors.
  EXPECT_EQ(wp.Run(h, src, d, -1, 0, 4, 4), StatusOffsetError);
  EXPECT_EQ(wp.Run(h, src, d, 0, 20, 4, 4), StatusOffsetError);
  for (int32_t border : {0x02, 0x10, 0x100}) {
    bad = wp;
    bad.spec.borderType = border;
    EXPECT_EQ(bad.Run(h, src, d, 0, 0, 4, 4), StatusBorderError) << border;
  }
  bad = wp;
  // With border type 0x16, the warning stored in the spec is what the call returns.
  bad.spec.storedWarning = StatusNoOverlap;
  bad.spec.borderType = 0x16;
  EXPECT_EQ(bad.Run(h, src, d, 0, 0, 4, 4), StatusNoOverlap);
  bad = wp;
  bad.spec.srcWidth = 1;  // an edited spec
  EXPECT_EQ(bad.Run(h, src, d, 0, 0, 4, 4), StatusSizeError);
  // None of the rejected calls wrote a byte.
  EXPECT_EQ(d.bytes, before);

  // Overhang: cut to the destination, 48; hidden by 30 when nothing is covered.
  EXPECT_EQ(wp.Run(h, src, d, 4, 4, 100, 2), StatusTileTruncated);
  Canvas d2(20, 20);
  const std::vector<uint8_t> before2 = d2.bytes;
  // From (12, 12) the identity maps every pixel past the 8x8 source, so nothing is covered and the
  // canvas stays untouched.
  EXPECT_EQ(wp.Run(h, src, d2, 12, 12, 100, 100), StatusNoOverlap);
  EXPECT_EQ(d2.bytes, before2);
  // 0xF6: accepted, drawn by the in-memory form.
  bad = wp;
  bad.spec.borderType = 0xF6;
  Canvas d3(20, 20);
  EXPECT_EQ(bad.Run(h, src, d3, 0, 0, 20, 20), StatusOk);
  // Identity at B = 0 copies source pixel (3, 3), which sits 3 * step + 12 bytes from the origin.
  EXPECT_EQ(std::memcmp(d3.Pixel(3, 3), src.Origin() + 3 * src.step + 12, 4), 0);
}

TEST_P(WarpAffineCubicAtLevel, ValueVectors) {
  // Identity at B = 0 copies every covered pixel, both forms.
  const Source src(9, 7, 11);
  const double id[6] = {1, 0, 0, 0, 1, 0};
  // 0xF0 is the in-memory form; 0x07 is drawn with outer and inner spans, like the transparent
  // model ControlBitsAndLimits pairs it with.
  for (int32_t border : {0xF0, 0x07}) {
    Warp wp = MakeWarp(src, 9, 7, id, border, 0.0, 0.75);
    Canvas d(9, 7);
    ASSERT_EQ(wp.Run(h, src, d, 0, 0, 9, 7), StatusOk);
    for (int y = 0; y < 7; ++y)
      EXPECT_EQ(std::memcmp(d.Row(y), src.Origin() + y * src.step, 36), 0) << border << " row " << y;
  }
  // A uniform source gives its value everywhere for B, C in [0, 1].
  const Source flat(6, 6, 0, true, 173);
  const double turn[6] = {0.8, -0.45, 2.3, 0.45, 0.8, 0.2};
  for (double b : {0.0, 1.0 / 3, 1.0})
    for (double cc : {0.0, 0.5, 1.0})
      for (int32_t border : {0xF0, 0x07}) {
        Warp wp = MakeWarp(flat, 8, 8, turn, border, b, cc);
        Canvas d(8, 8);
        // The status is not checked. Only pixels inside the form's spans are compared: inner spans
        // for in-memory, outer spans otherwise.
        wp.Run(h, flat, d, 0, 0, 8, 8);
        for (int y = 0; y < 8; ++y)
          for (int x = wp.outer.empty() ? wp.inner[y].first : wp.outer[y].first;
               x <= (wp.outer.empty() ? wp.inner[y].last : wp.outer[y].last); ++x)
            for (int ch = 0; ch < 4; ++ch) ASSERT_EQ(d.Pixel(x, y)[ch], 173) << b << " " << cc;
      }
  // X = W - 1 with B = 0, C = 0.5 centres the last column (in-memory form),
  // and t = 0.5 overshoot saturates.
  Source edge(4, 2, 1);
  // The whole buffer is zeroed first. Then every row, margins included, gets columns -1, 0, 1, 2
  // as 0, 40, 80, 120, column 3 as 255 and margin column 4 as 0, in all channels.
  uint8_t* o = edge.bytes.data();
  std::memset(o, 0, edge.bytes.size());
  for (int y = -1; y <= 2; ++y)
    for (int x = -1; x <= 4; ++x)
      for (int ch = 0; ch < 4; ++ch)
        o[(y + 1) * edge.step + 4 * (x + 1) + ch] = static_cast<uint8_t>(x == 3 ? 255 : (x == 4 ? 0 : 40 * (x + 1)));
  // One span, columns 0 and 1 of row 0. Y stays 0, so vertical weights are (0, 1, 0, 0) on row 0.
  std::vector<WarpSpan> spans{{0, 1}};
  const double at[6] = {0.5, 0, 2.0, 0, 0, 0};  // x = 0 -> X = 2.0, x = 1 -> X = 2.5
  Canvas d(2, 1);
  const EngineStatus st = UnderFlushToZero([&] {
    // The wide set draws with source size 4x2, B = 0 and C = 0.5.
    return h->affineCubicRows64->spans(edge.Origin(), edge.step, d.Row(0), d.step, 0, 1, 0, 0,
                                        spans.data(), at, 4, 2, 0.0, 0.5);
  });
  EXPECT_EQ(st, StatusOk);
  EXPECT_EQ(d.Pixel(0, 0)[0], 120);  // X = 2: weights (0, 1, 0, 0) at column 2
  // X = 2.5: -0.0625*80 + 0.5625*120 + 0.5625*255 - 0.0625*0 = 205.9375 -> 206
  EXPECT_EQ(d.Pixel(1, 0)[0], 206);
  // Runs of one pixel each still count as written (mended rule).
  std::vector<WarpSpan> ones{{1, 1}};
  EXPECT_EQ(UnderFlushToZero([&] {
              return h->affineCubicRows->spans(edge.Origin(), edge.step, d.Row(0), d.step, 0, 1,
                                                0, 0, ones.data(), at, 4, 2, 0.0, 0.5);
            }),
            StatusOk);
}

TEST_P(WarpAffineCubicAtLevel, ControlBitsAndLimits) {
  const Source src(8, 8, 9);
  const double c[6] = {0.9, 0.2, 0.4, -0.2, 0.9, 1.8};
  // 0x67 and 0x97 add limit bits. 0x40 moves the left limit to -1, 0x80 the right to 8, 0x10 the
  // top to -1 and 0x20 the bottom to 8, as the model arguments spell out.
  for (int32_t border : {0xF0, 0x07, 0x67, 0x97}) {
    Warp wp = MakeWarp(src, 10, 10, c, border, 0.3, 0.6);
    const unsigned saved = _mm_getcsr();
    // Combines 0x8000 (flush to zero), 0x0800 (underflow mask), 0x0010 (underflow flag) and 0x6000
    // (the rounding-control field). Each set is installed over the caller's other bits.
    for (unsigned bits : {0x0000u, 0x8000u, 0x0800u, 0x0010u, 0x8810u, 0x6000u | 0x0010u}) {
      _mm_setcsr((saved & ~0xE810u) | bits);
      Canvas d(10, 10), want(10, 10);
      const EngineStatus st = wp.Run(h, src, d, 0, 0, 10, 10);
      const unsigned after = _mm_getcsr();
      _mm_setcsr(saved);
      // The driver must hand back exactly the bits it was given in these positions.
      EXPECT_EQ(after & 0xE810u, bits) << border;
      EXPECT_EQ(st, StatusOk);
      // The model with this form's limits and the level's recipe.
      const int32_t f = border & 0xF0;
      float table32[16];
      // Levels 2 and 3 use the paired models, 4 and up the r32 models, and lower levels the scalar
      // models with 0.3 and 0.6 directly.
      if (GetParam() >= 2) h->cubicCoeffsBC(0.3, 0.6, table32);
      UnderFlushToZero([&] {
        if ((GetParam() == 2 || GetParam() == 3) && f == 0xF0)
          return cm::InMemRowsPaired(GetParam(), src.Image(), want.Row(0), want.step, 0, 9, 0, 9,
                                     wp.inner.data(), c, 8, 8, table32);
        if (GetParam() == 2 || GetParam() == 3)
          return cm::TransparentRowsPaired(GetParam(), src.Image(), want.Row(0), want.step, 0, 9,
                                           0, 9, wp.outer.data(), 0, 9, wp.inner.data(), c,
                                           (f & 0x40) ? -1 : 0, (f & 0x80) ? 8 : 7,
                                           (f & 0x10) ? -1 : 0, (f & 0x20) ? 8 : 7, table32);
        if (GetParam() >= 4 && f == 0xF0)
          return cm::r32::SpansRows(src.Image(), want.Row(0), want.step, 0, 9, 0, 9,
                                    wp.inner.data(), c, 8, 8, table32);
        if (GetParam() >= 4)
          return cm::r32::TransparentRows(GetParam(), src.Image(), want.Row(0), want.step, 0, 9,
                                          0, 9, wp.outer.data(), 0, 9, wp.inner.data(), c,
                                          (f & 0x40) ? -1 : 0, (f & 0x80) ? 8 : 7,
                                          (f & 0x10) ? -1 : 0, (f & 0x20) ? 8 : 7, table32);
        if (f == 0xF0)
          return cm::InMemRows(src.Image(), want.Row(0), want.step, 0, 9, 0, 9, wp.inner.data(),
                               c, 8, 8, 0.3, 0.6);
        return cm::TransparentRows(src.Image(), want.Row(0), want.step, 0, 9, 0, 9,
                                   wp.outer.data(), 0, 9, wp.inner.data(), c,
                                   (f & 0x40) ? -1 : 0, (f & 0x80) ? 8 : 7, (f & 0x10) ? -1 : 0,
                                   (f & 0x20) ? 8 : 7, 0.3, 0.6);
      });
      // Bytes are compared only when the rounding-control field is zero. The model always runs
      // under the restored word plus flush to zero, so the match holds whatever flush and mask
      // bits the caller had.
      if ((bits & 0x6000u) == 0) {
        EXPECT_EQ(d.bytes, want.bytes) << border;
      }
    }
  }
}

TEST_P(WarpAffineCubicAtLevel, ConstantAndReplicateTiles) {
  // Border values become the pre-filled pixel; a tile mapped wholly outside
  // gets exactly that pixel (constant) or the edge's value (replicate).
  const Source flat(6, 5, 0, true, 91);
  // X = x - 500 sends every destination pixel far left of the source.
  const double far[6] = {1, 0, -500, 0, 1, 3};
  for (int32_t border : {0x06, 0x16}) {
    Warp wp = MakeWarp(flat, 12, 12, far, border, 0.5, 0.5);
    wp.spec.borderValue[0] = -3.7;
    wp.spec.borderValue[1] = 254.5;
    wp.spec.borderValue[2] = 255.5;
    wp.spec.borderValue[3] = 300;
    Canvas d(12, 12);
    ASSERT_EQ(wp.Run(h, flat, d, 2, 3, 5, 4), StatusOk);
    // -3.7 saturates to 0, 254.5 gives 254, and 255.5 and 300 both end at 255.
    const uint8_t want[4] = {0, 254, 255, 255};
    for (int y = 3; y < 7; ++y)
      for (int x = 2; x < 7; ++x) ASSERT_EQ(std::memcmp(d.Pixel(x, y), want, 4), 0);
    wp.spec.borderValue[0] = kNaN;
    wp.spec.borderValue[1] = 1e10;
    // A NaN and a 1e10 border channel both give 0.
    ASSERT_EQ(wp.Run(h, flat, d, 0, 0, 1, 1), StatusOk);
    EXPECT_EQ(d.Pixel(0, 0)[0], 0);
    EXPECT_EQ(d.Pixel(0, 0)[1], 0);
  }
  // Replicate, with and without the 0x80 right-limit bit: even far outside, every pixel repeats
  // the flat edge value 91.
  for (int32_t border : {0x01, 0x81}) {
    Warp wp = MakeWarp(flat, 12, 12, far, border, 0.7, 0.2);
    Canvas d(12, 12);
    ASSERT_EQ(wp.Run(h, flat, d, 0, 0, 12, 12), StatusOk);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) ASSERT_EQ(d.Pixel(x, y)[2], 91) << x << " " << y;
  }
  // A turned picture: constant and replicate tiles equal their models.
  const Source src(9, 8, 21);
  const double turn[6] = {0.8, -0.45, 3.3, 0.45, 0.8, -1.2};
  for (int32_t border : {0x06, 0x01, 0xA1, 0x46}) {
    Warp wp = MakeWarp(src, 14, 14, turn, border, 1.0 / 3, 1.0 / 3);
    Canvas d(14, 14), want(14, 14);
    ASSERT_EQ(wp.Run(h, src, d, 0, 0, 14, 14), StatusOk);
    // 0x80 extends the right limit to 9 (the source width) and 0x20 the bottom to 8, as in
    // ControlBitsAndLimits.
    const int32_t rl = (border & 0x80) ? 9 : 8, bl = (border & 0x20) ? 8 : 7;
    const uint8_t zero[4] = {0, 0, 0, 0};
    if ((border & 15) == 6) {
      // 56 bytes are the row's 14 pixels. In the constant form, pixels the model leaves alone must
      // be zero, matching the spec's zeroed border value.
      for (int y = 0; y < 14; ++y) std::memset(want.Row(y), 0, 56);
      UnderFlushToZero([&] {
        return ModelConstant(h, GetParam(), true, src.Image(), want.Row(0), want.step, 0, 13, 0,
                             13, wp.outer.data(), 0, 13, wp.inner.data(), turn, rl, bl, 1.0 / 3,
                             1.0 / 3, zero);
      });
    } else {
      UnderFlushToZero([&] {
        return ModelReplicate(h, GetParam(), true, src.Image(), want.Row(0), want.step, 0, 13, 0,
                              13, 0, 13, wp.inner.data(), turn, rl, bl, 1.0 / 3, 1.0 / 3);
      });
    }
    for (int y = 0; y < 14; ++y)
      EXPECT_EQ(std::memcmp(d.Row(y), want.Row(y), 56), 0) << border << " row " << y;
  }
}

// The split of a tile around the record's interior: counts, rectangles in
// the order top, left, right, bottom (the side ones share the interior's
// edge columns), filler slots, and the bounds set of data type 19.
TEST_P(WarpAffineCubicAtLevel, InteriorSplitRectangles) {
  struct Case {
    int64_t bounds[4];
    int32_t dataType;
    int32_t count;
    int64_t interior[4];
    int64_t rects[4][4];  // origin x, y, size w, h
  };
  // The tile covers columns 10..109 and rows 20..119.
  const int64_t tile[2] = {10, 20}, size[2] = {100, 100};
  // bounds are {x0, y0, x1, y1}, inclusive. The interior is bounds clipped to the tile; count is
  // one more than the rectangles returned, and unused slots hold {0, 0, 1, 1}. In the first case
  // the top takes rows 20..49 and the bottom rows 83..119. Left spans columns 10..40 and right
  // columns 72..109, both over rows 50..82. Count 0 leaves the slots alone.
  const Case cases[] = {
      {{40, 50, 72, 82}, 1, 5, {40, 50, 72, 82},
       {{10, 20, 100, 30}, {10, 50, 31, 33}, {72, 50, 38, 33}, {10, 83, 100, 37}}},
      {{0, 0, 50, 60}, 1, 3, {10, 20, 50, 60}, {{50, 20, 60, 41}, {10, 61, 100, 59}, {0, 0, 1, 1}, {0, 0, 1, 1}}},
      {{-5, 0, 500, 900}, 1, 1, {10, 20, 109, 119}, {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}}},
      {{200, 0, 300, 900}, 1, 0, {200, 20, 109, 119}, {}},
      {{10, 0, 40, 10}, 1, 0, {10, 20, 40, 10}, {}},
      {{0, 0, 0, 0}, 19, 5, {40, 50, 72, 82},
       {{10, 20, 100, 30}, {10, 50, 31, 33}, {72, 50, 38, 33}, {10, 83, 100, 37}}},
  };
  for (const Case& k : cases) {
    WarpScaleOnlyRecord rec{};
    for (int i = 0; i < 4; ++i) rec.interiorBounds[i] = k.bounds[i];
    if (k.dataType == 19)
      for (int i = 0; i < 4; ++i) rec.interiorBounds64f[i] = cases[0].bounds[i];
    int64_t interior[4], origins[8], sizes[8];
    // -7 marks untouched slots; with count 0 every slot must still hold it.
    std::fill(origins, origins + 8, -7);
    std::fill(sizes, sizes + 8, -7);
    SCOPED_TRACE(k.count);
    ASSERT_EQ(h->cubicInteriorSplit(tile, size, k.dataType, &rec, interior, origins, sizes), k.count);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(interior[i], k.interior[i]) << i;
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(origins[2 * r], k.count == 0 ? -7 : k.rects[r][0]) << r;
      EXPECT_EQ(origins[2 * r + 1], k.count == 0 ? -7 : k.rects[r][1]) << r;
      EXPECT_EQ(sizes[2 * r], k.count == 0 ? -7 : k.rects[r][2]) << r;
      EXPECT_EQ(sizes[2 * r + 1], k.count == 0 ? -7 : k.rects[r][3]) << r;
    }
  }
}

// A split tile through the driver: the record's tables read one pixel
// further on than the warp, so every pixel shows which path wrote it. The
// interior needs 33 columns and rows; its first and last column end with
// the tile kernel's values; the control bits come back as they were.
TEST_P(WarpAffineCubicAtLevel, ScaleOnlySplitThroughTheDriver) {
  const Source src(96, 96, 38);
  const double c[6] = {1, 0, 0, 0, 1, 0};
  std::vector<int32_t> index(100);
  std::vector<float> weights(400, 0.0f);
  // Index i maps to i + 1 with weight 1 on the second of four taps. In the interior, pixel (x, y)
  // thus shows source (x + 1, y + 1) while the warp shows (x, y), as dx in the check.
  for (int i = 0; i < 100; ++i) index[i] = i + 1, weights[4 * i + 1] = 1.0f;
  for (int32_t right : {51, 52, 60}) {
    for (int32_t border : {0xF0, 0x07}) {
      Warp wp = MakeWarp(src, 80, 80, c, border, 0.0, 0.5);
      // Interior columns 20..right: right 51 gives 32 columns (no split), 52 gives 33 (split) and
      // 60 gives 41.
      WarpScaleOnlyRecord rec{0, index.data(), weights.data(), 0, index.data(), weights.data(),
                              {20, 25, right, 70}, {0, 0, 0, 0}};
      wp.spec.scaleResizeSpec = &rec;
      wp.work.assign(40000, 0);
      Canvas d(80, 80);
      const unsigned saved = _mm_getcsr();
      // Clears flush to zero, underflow mask, denormals-are-zero (0x0040) and the underflow flag,
      // then sets 0x0040 alone. The same bits must come back.
      _mm_setcsr((saved & ~0x8850u) | 0x0040u);
      // Tile (5, 8) of size 70x70 covers columns 5..74 and rows 8..77.
      const EngineStatus st = wp.Run(h, src, d, 5, 8, 70, 70);
      const unsigned after = _mm_getcsr();
      _mm_setcsr(saved);
      ASSERT_EQ(st, StatusOk);
      EXPECT_EQ(after & 0x8850u, 0x0040u);
      const bool split = right - 20 >= 32;
      for (int y = 8; y < 78; ++y)
        for (int x = 5; x < 75; ++x) {
          const bool resized = split && y >= 25 && y <= 70 && x > 20 && x < right;
          const int dx = resized ? 1 : 0;
          ASSERT_EQ(std::memcmp(d.Pixel(x, y), src.Origin() + (y + dx) * src.step + 4 * (x + dx), 4), 0)
              << right << " " << border << " at " << x << "," << y;
        }
    }
  }
}

TEST_P(WarpAffineCubicAtLevel, ExactBranch) {
  const Source src(6, 8, 33);
  const double c[6] = {1, 0, 0, 0, 1, 0};
  // The cover rectangle is inclusive; an angle other than the four named
  // ones copies a quarter turn with direction +1 from the translation's
  // source pixel of the tile's first covered pixel (an asymmetric block
  // shows it; a tile that cuts the block shows the corner is the tile's).
  struct Case { int32_t angle, tx, ty, border, x0, y0, x1, y1, tileX, tileY; };
  for (const Case k : {Case{360, 2, 3, 0x07, 2, 3, 7, 7, 0, 0}, Case{180, 7, 7, 0x06, 2, 3, 7, 7, 0, 0},
                       Case{90, 2, 8, 0x01, 2, 3, 6, 8, 0, 0}, Case{270, 6, 3, 0x07, 2, 3, 6, 8, 0, 0},
                       Case{45, 0, 0, 0x07, 2, 5, 4, 6, 0, 0}, Case{0, 1, 2, 0x06, 3, 4, 7, 5, 0, 0},
                       Case{45, 0, 0, 0x07, 2, 5, 4, 6, 3, 5}}) {
    Warp wp = MakeWarp(src, 12, 12, c, k.border, 0.0, 0.5);
    WarpExactTransform e{};
    e.coverX0 = k.x0;
    e.coverY0 = k.y0;
    e.coverX1 = k.x1;
    e.coverY1 = k.y1;
    e.angle = k.angle;
    e.originX = k.tx;
    e.originY = k.ty;
    // The source's last column and row.
    e.sxMax = 5;
    e.syMax = 7;
    wp.spec.exactTransform = &e;
    // Channel 1 of the border value, checked on constant-form cases.
    wp.spec.borderValue[1] = 77;
    Canvas d(12, 12);
    const unsigned saved = _mm_getcsr();
    const EngineStatus st = wp.Run(h, src, d, k.tileX, k.tileY, 12 - k.tileX, 12 - k.tileY);
    // Flush-to-zero, underflow mask and underflow flag must end as they began.
    EXPECT_EQ(_mm_getcsr() & 0x8810u, saved & 0x8810u);
    ASSERT_EQ(st, StatusOk) << k.angle;
    // The block as the tile clips it.
    const int64_t ax = std::max<int64_t>(e.coverX0, k.tileX), ay = std::max<int64_t>(e.coverY0, k.tileY);
    for (int64_t y = ay; y <= e.coverY1; ++y)
      for (int64_t x = ax; x <= e.coverX1; ++x) {
        int64_t sx = 0, sy = 0;
        switch (k.angle) {
          case 360: sx = x - k.tx, sy = y - k.ty; break;
          case 180: sx = k.tx - x, sy = k.ty - y; break;
          case 90: sx = k.ty - y, sy = x - k.tx; break;
          case 270: sx = y - k.ty, sy = k.tx - x; break;
          default:
            // Worked for angle 45 with tile (0, 0): ax = 2 and ay = 5, so (2, 5) reads source (2,
            // 5) and (3, 5) reads (2, 6). Moving right steps down source rows, and moving down
            // steps along source columns. With tile (3, 5) the corner becomes (3, 5), reading
            // source (3, 5).
            sx = (ax - k.tx) + (y - ay);
            sy = (ay - k.ty) + (x - ax);
            break;
        }
        // Each case keeps every mapped pixel inside the 6x8 source.
        ASSERT_TRUE(sx >= 0 && sx < src.w && sy >= 0 && sy < src.h) << sx << "," << sy;
        ASSERT_EQ(std::memcmp(d.Pixel(x, y), src.Origin() + sy * src.step + 4 * sx, 4), 0)
            << k.angle << " tile " << k.tileX << "," << k.tileY << " at " << x << "," << y;
      }
    if (k.angle == 45 && k.tileX == 0) {
      EXPECT_EQ(std::memcmp(d.Pixel(2, 5), src.Origin() + 5 * src.step + 4 * 2, 4), 0);
      EXPECT_EQ(std::memcmp(d.Pixel(3, 5), src.Origin() + 6 * src.step + 4 * 2, 4), 0);
    }
    if (k.angle == 45 && k.tileX == 3) {
      EXPECT_EQ(std::memcmp(d.Pixel(3, 5), src.Origin() + 5 * src.step + 4 * 3, 4), 0);
      EXPECT_EQ(std::memcmp(d.Pixel(4, 5), src.Origin() + 6 * src.step + 4 * 3, 4), 0);
    }
    // Constant border: pixel (0, 0) lies outside the cover and takes border channel 1.
    if (k.border == 0x06) {
      EXPECT_EQ(d.Pixel(0, 0)[1], 77);
    }
    // Replicate border: pixel (0, 0) repeats the cover corner's pixel.
    if (k.border == 0x01) {
      EXPECT_EQ(std::memcmp(d.Pixel(0, 0), d.Pixel(e.coverX0, e.coverY0), 4), 0);
    }
  }
}

TEST_P(WarpAffineCubicAtLevel, WideStepThroughTheEntryPoint) {
  if (RunsEmulated()) GTEST_SKIP() << "native only";
  // A source of two rows 2^31 bytes apart (step -2^31), reserved but
  // mostly untouched.
  const size_t span = (size_t{1} << 31) + 4096;
  void* mem = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) GTEST_SKIP() << "no address space for a 2 GiB source";
  uint8_t* row1 = static_cast<uint8_t*>(mem);
  // row0 lies 2^31 bytes after row1, so stepping from row 0 to row 1 is -2^31, exactly INT32_MIN.
  uint8_t* row0 = row1 + (size_t{1} << 31);
  // Only the first 16 bytes (4 pixels) of each row are set. The rest of the anonymous mapping
  // stays zero-filled.
  for (int i = 0; i < 16; ++i) {
    row0[i] = static_cast<uint8_t>(10 + 3 * i);
    row1[i] = static_cast<uint8_t>(200 - 5 * i);
  }
  // X = 0.4x + 0.3 reaches 3.1 at x = 7, and Y = 0.3y + 0.1 reaches 1.0 at y = 3, both inside the
  // 4x2 source.
  const double c[6] = {0.4, 0, 0.3, 0, 0.3, 0.1};
  WarpSpec spec = CubicSpec(4, 2, 8, 4, c, WarpBorderTransparent, 0.2, 0.6);
  // Outer spans 0..6 and inner spans 1..3 on all four rows; column 7 is never requested.
  std::vector<WarpSpan> outer(4, WarpSpan{0, 6}), inner(4, WarpSpan{1, 3});
  spec.outerFirstRow = spec.firstRow = 0;
  spec.outerLastRow = spec.lastRow = 3;
  spec.outerSpans = outer.data();
  spec.spans = inner.data();
  Canvas d(8, 4), want(8, 4);
  std::vector<uint8_t> work(1 << 12);
  // ForceCpuLevel and RestoreCpuLevel bracket only the entry-point call, so the checks and later
  // tests run at the restored level.
  ASSERT_TRUE(ForceCpuLevel(GetParam()));
  const EngineStatus st = WarpAffineCubic4x8(row0, INT32_MIN, d.Row(0), static_cast<int32_t>(d.step),
                                             {0, 0}, {8, 4}, &spec, work.data());
  RestoreCpuLevel();
  EXPECT_EQ(st, StatusOk);
  // The model sees the same two rows through a 64-bit stride of -2^31.
  const cm::Image im{row0, -(int64_t{1} << 31)};
  UnderFlushToZero([&] {
    // Transparent model whose limits are the image's own edges, columns 0..3 and rows 0..1.
    return cm::TransparentRows(im, want.Row(0), want.step, 0, 7, 0, 3, outer.data(), 0, 3,
                               inner.data(), c, 0, 3, 0, 1, 0.2, 0.6);
  });
  EXPECT_EQ(d.bytes, want.bytes);
  munmap(mem, span);
}

// The Mitchell–Netravali cubic with parameters b and c, in its divided-by-6 form; zero at distance
// 2 and beyond. With b = 0 and c = 0.5 it gives 0.5625 at d = 0.5 and -0.0625 at d = 1.5, the
// weights ValueVectors works through. At d = 0 it gives 1 - b / 3.
double KernelBC(double d, double b, double c) {
  d = std::fabs(d);
  if (d < 1) return (2 - 1.5 * b - c) * d * d * d + (-3 + 2 * b + c) * d * d + (1 - b / 3);
  if (d < 2)
    return (-b / 6 - c) * d * d * d + (b + 5 * c) * d * d + (-2 * b - 8 * c) * d + (4 * b / 3 + 4 * c);
  return 0;
}

TEST_P(WarpAffineCubicAtLevel, CloseToADoubleReference) {
  std::mt19937 rng(380 + GetParam());
  const int rounds = RunsEmulated() ? 3 : 20;
  for (int round = 0; round < rounds; ++round) {
    const Source src(7 + static_cast<int32_t>(rng() % 5), 6 + static_cast<int32_t>(rng() % 5), rng());
    // The angle takes 0.01-radian steps in [0, 6.28); the scale runs from 0.6 to 1.59.
    const double a = (rng() % 628) / 100.0, k = 0.6 + (rng() % 100) / 100.0;
    double c[6] = {k * std::cos(a), k * std::sin(a), 0, -k * std::sin(a), k * std::cos(a), 0};
    // The translation maps destination (8, 8) onto the source's centre.
    c[2] = src.w / 2.0 - (c[0] * 8 + c[1] * 8);
    c[5] = src.h / 2.0 - (c[3] * 8 + c[4] * 8);
    const double b = (rng() % 101) / 100.0, cc = (rng() % 101) / 100.0;
    // In-memory, 0x07, replicate (form 1) and constant (form 6) borders.
    for (int32_t border : {0xF0, 0x07, 0x01, 0x06}) {
      Warp wp = MakeWarp(src, 16, 16, c, border, b, cc);
      // The border value is 40 on channel 0 and 0 elsewhere, as the reference assumes.
      wp.spec.borderValue[0] = 40;
      Canvas d(16, 16);
      const std::vector<uint8_t> before = d.bytes;
      wp.Run(h, src, d, 0, 0, 16, 16);
      const int32_t form = border & 15;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          // Replicate writes every pixel; in-memory writes its inner spans and the others their
          // outer spans. Unwritten pixels are skipped.
          const bool written = form == 1 || (border == 0xF0 ? (x >= wp.inner[y].first && x <= wp.inner[y].last)
                                                            : (x >= wp.outer[y].first && x <= wp.outer[y].last));
          if (!written) continue;
          const double X = c[0] * x + c[1] * y + c[2], Y = c[3] * x + c[4] * y + c[5];
          // n and m are the integer parts; taps run from n - 1 to n + 2 and from m - 1 to m + 2.
          const double n = std::floor(X), m = std::floor(Y);
          for (int ch = 0; ch < 4; ++ch) {
            double sum = 0;
            for (int j = -1; j <= 2; ++j)
              for (int i = -1; i <= 2; ++i) {
                int64_t u = static_cast<int64_t>(n) + i, v = static_cast<int64_t>(m) + j;
                const double w = KernelBC(X - (n + i), b, cc) * KernelBC(Y - (m + j), b, cc);
                double p;
                // Constant-form taps outside the image take the border. In-memory taps read the
                // margin; the other forms clamp taps to the nearest edge.
                if (form == 6 && (u < 0 || u >= src.w || v < 0 || v >= src.h)) {
                  p = ch == 0 ? 40 : 0;
                } else if (border == 0xF0) {
                  p = src.Image().At(u, v, ch);  // the frame is in memory
                } else {
                  u = std::clamp<int64_t>(u, 0, src.w - 1);
                  v = std::clamp<int64_t>(v, 0, src.h - 1);
                  p = src.Image().At(u, v, ch);
                }
                sum += w * p;
              }
            // The reference is clamped to the byte range; the kernel may differ from it by at most
            // 1.
            const double want = std::clamp(sum, 0.0, 255.0);
            ASSERT_LE(std::fabs(d.Pixel(x, y)[ch] - want), 1.0)
                << border << " at " << x << "," << y << " ch " << ch << " round " << round;
          }
        }
    }
  }
}

// Runs every test once for each level from 0 to kLevelCount - 1.
INSTANTIATE_TEST_SUITE_P(Levels, WarpAffineCubicAtLevel, ::testing::Range(0, kLevelCount));

}  // namespace
}  // namespace kf::testing
