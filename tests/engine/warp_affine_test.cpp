// The affine nearest and bilinear warp: row functions of every form and
// variant against the per-group model, the kernels' roads, the drivers'
// checks and the exact-transform copies, at every level the machine runs.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/status.h"
#include "engine/warp/affine_warp.h"
#include "engine/warp/warp_spec.h"
#include "engine/warp/warp_testing.h"
#include "tests/engine/affine_warp_model.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/warp_level_test.h"

namespace kf::testing {
namespace {

namespace am = affine_model;

// Fed in as the X offset of a constant position; the nearest rows must then take column 0, the
// same as for the other out-of-range cases in the table below.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each test runs once per level from 0 to kLevelCount - 1, and GetParam() returns that level; the
// instantiation is at the end of the file.
class WarpAffineAtLevel : public WarpLevelTest {};

// A source image of w x h pixels with a row padding, filled by a generator.
struct Source {
  int32_t w, h;
  // Row pitch in bytes is 4 bytes per pixel plus 12 bytes of padding, so code that takes rows as
  // tightly packed reads the wrong pixels; for example, width 6 gives a step of 36.
  int64_t step;
  std::vector<uint8_t> bytes;
  // Every byte is drawn from the seeded generator, padding included, so a given seed always yields
  // the same picture.
  Source(int32_t width, int32_t height, uint32_t seed) : w(width), h(height), step(4 * width + 12) {
    bytes.resize(static_cast<size_t>(step * height));
    std::mt19937 rng(seed);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  }
  // Byte address of pixel (x, y), computed in 64-bit so large offsets do not wrap.
  uint8_t* Pixel(int64_t x, int64_t y) { return bytes.data() + y * step + 4 * x; }
};

// A destination canvas, prefilled with a pattern so untouched pixels show.
struct Canvas {
  int32_t w, h;
  int64_t step;
  std::vector<uint8_t> bytes;
  // The step is 4 * width + 8, and byte i holds (i * 7 + 3) mod 256. Two canvases of the same size
  // therefore start byte-identical, and any write a kernel should not have made shows as a changed
  // byte; for example, byte 37 holds 262 mod 256 = 6.
  Canvas(int32_t width, int32_t height) : w(width), h(height), step(4 * width + 8) {
    bytes.resize(static_cast<size_t>(step * height));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  uint8_t* Row(int64_t y) { return bytes.data() + y * step; }
  uint8_t* Pixel(int64_t x, int64_t y) { return Row(y) + 4 * x; }
};

// A hand-made spec with the fields the affine drivers read.
WarpSpec AffineSpec(int32_t interpolation, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH,
                    const double* c6, int32_t borderType) {
  // The memset zeroes every field not set below: span pointers, the stored warning, the
  // exact-transform pointer, the border value and coefficients 6 and 7.
  WarpSpec s;
  std::memset(&s, 0, sizeof s);
  s.magic = WarpMagicAffine;
  s.srcWidth = s.srcRoiWidth = srcW;
  s.srcHeight = s.srcRoiHeight = srcH;
  s.dstWidth = dstW;
  s.dstHeight = dstH;
  s.transformKind = WarpTransformAffine;
  s.dataType = WarpDataType8u;
  s.interpolation = interpolation;
  for (int i = 0; i < 6; ++i) s.coeffs[i] = c6[i];
  // Coefficients 6 and 7 stay zero and coefficient 8 is 1; only the first six come from c6.
  s.coeffs[8] = 1.0;
  // A first row above the last row marks an empty range, so neither span table applies until a
  // test sets real rows and pointers.
  s.firstRow = s.outerFirstRow = -1;
  s.lastRow = s.outerLastRow = -2;
  s.borderType = borderType;
  s.channels = 4;
  return s;
}

// Row spans of the destination pixels whose source position lies within
// [lo, hiX - lo] x [lo, hiY - lo] (a margin keeps rounding out).
std::vector<WarpSpan> CoveredSpans(const double* c, int32_t dstW, int32_t dstH, double hiX,
                                   double hiY, double lo) {
  // Each row starts as the empty span {1, 0}. The first covered column sets first, and every later
  // covered column moves last. For an affine map, the covered columns of one row form one
  // interval. For example, with the identity map, hiX = 5 and lo = 0, row 0 gives {0, 5}; with lo
  // = 1e-6 it gives {1, 4}.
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

// ---- row functions against the model ----------------------------------------

WarpSpan RandomSpan(std::mt19937& rng, int32_t x0, int32_t x1) {
  // There are seven cases. Case 0 is the reversed tile span, which is empty unless x1 equals x0.
  // Cases 2 and 3 lie wholly beside the tile. The other three cases draw both ends from x0 - 3 to
  // x1 + 3, so a span can overhang either tile edge by up to 3 columns.
  switch (rng() % 7) {
    case 0: return {x1, x0};  // empty
    case 1: { const int32_t x = x0 + static_cast<int32_t>(rng() % (x1 - x0 + 1)); return {x, x}; }
    case 2: return {x1 + 1, x1 + 5};  // right of the tile
    case 3: return {x0 - 6, x0 - 1};  // left of the tile
    default: {
      int32_t a = x0 - 3 + static_cast<int32_t>(rng() % (x1 - x0 + 7));
      int32_t b = x0 - 3 + static_cast<int32_t>(rng() % (x1 - x0 + 7));
      if (a > b) std::swap(a, b);
      return {a, b};
    }
  }
}

// The angle lies in [0, 6.2832), the scale in [0.3, 2.0) and the shear in [-0.3, 0.3). Kind 0
// keeps only the axis scales, kind 1 only the translation, kind 2 sets a half-integer X offset,
// and kind 3 keeps rotation, scale and shear.
void RandomCoeffs(std::mt19937& rng, int32_t srcW, int32_t srcH, double* c) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double angle = u(rng) * 6.2832, scale = 0.3 + 1.7 * u(rng), shear = (u(rng) - 0.5) * 0.6;
  const int kind = static_cast<int>(rng() % 4);
  c[0] = scale * std::cos(angle);
  c[1] = -scale * std::sin(angle) + shear;
  c[3] = scale * std::sin(angle);
  c[4] = scale * std::cos(angle);
  if (kind == 0) c[1] = c[3] = 0.0, c[0] = 0.5 + u(rng), c[4] = 0.5 + u(rng);  // scale only
  if (kind == 1) c[0] = c[4] = 1.0, c[1] = c[3] = 0.0;                          // translation
  // Centre the tile area (about 20 x 16 from column 10, row 4) on the source.
  c[2] = srcW / 2.0 - (c[0] * 20 + c[1] * 12) + (u(rng) - 0.5) * srcW;
  // The random offset moves the centre by up to half the source size either way, so some tiles
  // fall partly or wholly off the source and reach the clamp and border paths.
  c[5] = srcH / 2.0 - (c[3] * 20 + c[4] * 12) + (u(rng) - 0.5) * srcH;
  // Only the translation is moved to a half-integer. The linear terms stay as drawn, so rounding
  // ties are likely only where those terms add whole numbers.
  if (kind == 2) c[2] = std::floor(c[2]) + 0.5;  // half-integer positions
}

// For each family, variant and form, the row function's status and bytes are compared with the
// per-group model. The whole 40 x 40 canvas is compared, so a write outside the model's rows also
// fails.
TEST_P(WarpAffineAtLevel, RowFunctionsMatchTheModel) {
  const int level = GetParam();
  // Emulated runs do a tenth of the rounds.
  const int rounds = RunsEmulated() ? 40 : 400;
  std::mt19937 rng(1234 + level);
  for (int round = 0; round < rounds; ++round) {
    // Every fifth round uses a source of up to 41 x 31 pixels; the others use 2 to 10 pixels per
    // side, so most positions fall off the source.
    const int32_t srcW = 2 + static_cast<int32_t>(rng() % (round % 5 == 0 ? 40 : 9));
    const int32_t srcH = 2 + static_cast<int32_t>(rng() % (round % 5 == 0 ? 30 : 9));
    Source src(srcW, srcH, rng());
    double c[6];
    RandomCoeffs(rng, srcW, srcH, c);
    // Tile columns run from 10..15 up to at most 36, and tile rows from 4..7 up to at most 18.
    // Both fit the 40 x 40 canvases.
    const int32_t x0 = 10 + static_cast<int32_t>(rng() % 6);
    const int32_t x1 = x0 + static_cast<int32_t>(rng() % 22);
    const int32_t y0 = 4 + static_cast<int32_t>(rng() % 4), y1 = y0 + static_cast<int32_t>(rng() % 12);
    // Tables over rows 0..39; the tile's rows cut from them.
    std::vector<WarpSpan> outer(40), inner(40);
    for (int32_t y = 0; y < 40; ++y) {
      outer[y] = RandomSpan(rng, x0, x1);
      // In two draws of three, the inner span is the outer span shrunk by 0 to 2 columns at each
      // end, so it lies inside the outer span or is empty. In one draw of three, it is an
      // independent random span.
      inner[y] = (rng() % 3 == 0) ? RandomSpan(rng, x0, x1)
                                  : WarpSpan{outer[y].first + static_cast<int32_t>(rng() % 3),
                                             outer[y].last - static_cast<int32_t>(rng() % 3)};
    }
    // The first two border channels are random, the third is 0 and the fourth is 255.
    const uint8_t border[4] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 0, 255};
    const int32_t innerFirst = y0 + static_cast<int32_t>(rng() % 5) - 2;
    // The inner row range starts up to 2 rows off y0 and ends 3 rows before it up to 10 rows after
    // it. It can therefore be empty or stick out of the tile at either end.
    const int32_t innerLast = innerFirst + static_cast<int32_t>(rng() % 14) - 3;
    // In about one round in twenty, the inner table is null for every form.
    const bool nullInner = rng() % 20 == 0;
    for (am::Family family : {am::Nearest, am::Linear}) {
      for (bool vector : {false, true}) {
        // The vector rows are tested only at level 2 and above.
        if (vector && level < 2) continue;
        const AffineRowSet* set = family == am::Nearest
                                      ? (vector ? h->nearestRowsVector : h->nearestRowsPerPixel)
                                      : (vector ? h->linearRowsVector : h->linearRowsPerPixel);
        for (am::Form form : {am::Plain, am::Replicate, am::Constant}) {
          SCOPED_TRACE(::testing::Message() << "round " << round << " family " << family
                                            << " vector " << vector << " form " << form);
          // The remaining row fields start as zeros and nulls; each form fills in its own fields
          // below.
          am::Setup s{family, form, level, vector, src.bytes.data(), src.step, srcW - 1, srcH - 1,
                      c, border, x0, x1, 0, 0, nullptr, 0, 0, nullptr};
          int32_t rowFirst = y0;
          if (form == am::Plain) {
            // The plain form writes only rows that have an inner span, clamped to row 0 at the top
            // and to y1 at the bottom. The range may end up empty. The table pointer is offset so
            // that its entry 0 belongs to rowFirst.
            s.rowFirst = rowFirst = std::max(innerFirst, 0);
            s.rowLast = std::min(innerLast, y1);
            s.inner = nullInner ? nullptr : inner.data() + rowFirst;
          } else if (form == am::Replicate) {
            // The replicate form covers every tile row. The inner range is clamped into the tile,
            // and the table pointer is aligned to innerFirst.
            s.rowFirst = y0;
            s.rowLast = y1;
            s.innerFirst = std::max(innerFirst, y0);
            s.innerLast = std::min(innerLast, y1);
            s.inner = nullInner ? nullptr : inner.data() + s.innerFirst;
          } else {
            // The constant form trims 0 to 2 rows from each end of the tile. The outer table is
            // aligned to rowFirst. The inner range is clamped only at row 0, so it may extend past
            // the written rows.
            s.rowFirst = rowFirst = y0 + static_cast<int32_t>(rng() % 3);
            s.rowLast = y1 - static_cast<int32_t>(rng() % 3);
            s.outer = outer.data() + rowFirst;
            s.innerFirst = std::max(innerFirst, 0);
            s.innerLast = innerLast;
            s.inner = nullInner ? nullptr : inner.data() + s.innerFirst;
          }
          // Both canvases start from the same prefill, so equal bytes mean equal writes.
          Canvas got(40, 40), want(40, 40);
          const am::Model model(s);
          // The model writes from rowFirst onward into want, and its status is the one the row
          // function must return.
          const int32_t wantStatus = model.Run(want.Row(s.rowFirst), want.step);
          int32_t status;
          // maxX and maxY are the last valid source column and row, srcW - 1 and srcH - 1.
          if (form == am::Plain)
            status = set->plain(src.bytes.data(), src.step, got.Row(s.rowFirst), got.step, x0, x1,
                                s.rowFirst, s.rowLast, s.inner, c, srcW - 1, srcH - 1);
          else if (form == am::Replicate)
            status = set->replicate(src.bytes.data(), src.step, got.Row(s.rowFirst), got.step, x0,
                                    x1, s.rowFirst, s.rowLast, s.innerFirst, s.innerLast, s.inner,
                                    c, srcW - 1, srcH - 1);
          else
            status = set->constant(src.bytes.data(), src.step, got.Row(s.rowFirst), got.step, x0,
                                   x1, s.rowFirst, s.rowLast, s.outer, s.innerFirst, s.innerLast,
                                   s.inner, c, srcW - 1, srcH - 1, border);
          ASSERT_EQ(status, wantStatus);
          // Each row comparison covers the full step, padding bytes included.
          for (int32_t y = 0; y < 40; ++y)
            ASSERT_EQ(0, std::memcmp(got.Row(y), want.Row(y), static_cast<size_t>(got.step)))
                << "row " << y;
        }
      }
    }
  }
}

// Long runs (many whole groups, then every tail) over a bottom-up source,
// whose negative row step the vector rows must multiply as a signed value.
TEST_P(WarpAffineAtLevel, LongRunsOverABottomUpSourceMatchTheModel) {
  const int level = GetParam();
  const int32_t srcW = 90, srcH = 70, dstW = 120, dstH = 24;
  Source buf(srcW, srcH, 99);
  // With the base pointer on the last stored row and a negative step, row y of the view is stored
  // row srcH - 1 - y.
  const uint8_t* bottomUp = buf.Pixel(0, srcH - 1);
  const int64_t step = -buf.step;
  // This is a slight rotation with an offset. CoveredSpans with margin 0 keeps every run inside
  // [0, 89] x [0, 69].
  const double c[6] = {0.97, 0.21, 3.3, -0.19, 0.96, 30.6};
  // The spans table is passed as the inner table for every row of the tile.
  const std::vector<WarpSpan> spans = CoveredSpans(c, dstW, dstH, srcW - 1, srcH - 1, 0.0);
  for (am::Family family : {am::Nearest, am::Linear})
    for (bool vector : {false, true}) {
      if (vector && level < 2) continue;
      const AffineRowSet* set = family == am::Nearest
                                    ? (vector ? h->nearestRowsVector : h->nearestRowsPerPixel)
                                    : (vector ? h->linearRowsVector : h->linearRowsPerPixel);
      // Tile edges that leave every run length modulo 8 somewhere.
      for (int32_t x0 : {0, 3, 6, 9, 12, 15, 18, 21}) {
        SCOPED_TRACE(::testing::Message() << "family " << family << " vector " << vector
                                          << " x0 " << x0);
        am::Setup s{family, am::Plain, level, vector, bottomUp, step, srcW - 1, srcH - 1,
                    c, nullptr, x0, dstW - 1 - x0 / 3, 0, dstH - 1, nullptr, 0, 0, spans.data()};
        Canvas got(dstW, dstH), want(dstW, dstH);
        const int32_t wantStatus = am::Model(s).Run(want.Row(0), want.step);
        ASSERT_EQ(set->plain(bottomUp, step, got.Row(0), got.step, s.xFirst, s.xLast, 0, dstH - 1,
                             spans.data(), c, srcW - 1, srcH - 1),
                  wantStatus);
        // Comparing whole buffers also checks the row padding.
        ASSERT_EQ(got.bytes, want.bytes);
      }
    }
}

// ---- single positions ----------------------------------------------------------

// The pixel the nearest rows take for a constant position (X, 0.25), in
// every variant and form, on a 6 x 2 source whose pixels hold their column.
TEST_P(WarpAffineAtLevel, NearestPicksRoundHalfUpAndClampsTheRest) {
  // All four bytes of each pixel hold its column index, so the first byte read back names the
  // column that was taken.
  Source src(6, 2, 1);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 6; ++x) std::memset(src.Pixel(x, y), x, 4);
  struct Case {
    double x;
    int column;
  };
  // Half-integers round up, so 2.5 gives column 3 and -0.5 gives column 0. Values below 0 clamp to
  // column 0, and values past 5 clamp to column 5. The values 2^31, which is one past the int32
  // range, and NaN are expected to give column 0.
  const Case cases[] = {{2.5, 3},  {2.4999, 2}, {-0.5, 0}, {-1.2, 0}, {-1.5, 0}, {-0.7, 0},
                        {5.49, 5}, {7.0, 5},    {2147483648.0, 0}, {kNaN, 0}, {-3.0, 0}};
  // The span {0, 10} covers every run of up to 11 pixels tested below.
  const WarpSpan span{0, 10};
  for (const Case& k : cases) {
    const double c[6] = {0, 0, k.x, 0, 0, 0.25};
    for (const AffineRowSet* set : {h->nearestRowsPerPixel, h->nearestRowsVector}) {
      if (set == nullptr) continue;
      // Runs of 1 to 11 pixels: pairs, groups and tails.
      for (int32_t n = 1; n <= 11; ++n) {
        Canvas d(12, 1);
        // The plain form is called with a one-row table, maxX 5 and maxY 1. Y = 0.25 always picks
        // row 0.
        ASSERT_EQ(set->plain(src.bytes.data(), src.step, d.Row(0), d.step, 0, n - 1, 0, 0, &span, c,
                             5, 1),
                  StatusOk);
        Canvas r(12, 1);
        // The replicate form is called with the empty inner range 0..-1 and no table, so every
        // pixel takes the clamping path.
        ASSERT_EQ(set->replicate(src.bytes.data(), src.step, r.Row(0), r.step, 0, n - 1, 0, 0, 0,
                                 -1, nullptr, c, 5, 1),
                  StatusOk);
        for (int32_t x = 0; x < n; ++x) {
          EXPECT_EQ(d.Pixel(x, 0)[0], k.column) << k.x << " n " << n;
          EXPECT_EQ(r.Pixel(x, 0)[0], k.column) << k.x << " n " << n;
        }
        // Pixel n lies just past the run. Its prefilled first byte is (28n + 3) mod 256, for
        // example 31 for n = 1, and for n from 1 to 11 that byte never lies in 0..5. A stray
        // column value written there therefore shows.
        EXPECT_NE(d.Pixel(n, 0)[0], k.column == 0 ? 0 : k.column) << "wrote past the run";
      }
    }
  }
}

TEST_P(WarpAffineAtLevel, BilinearVectors) {
  // Column 0 holds 10 in row 2 and 20 in row 3 (channel 0): (-5.3, 2.25)
  // gives 12.5, stored 12, in the replicate form.
  Source src(4, 5, 2);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 4; ++x) src.Pixel(x, y)[0] = static_cast<uint8_t>(x * 50 + y);
  src.Pixel(0, 2)[0] = 10;
  src.Pixel(0, 3)[0] = 20;
  const AffineRowSet* sets[2] = {h->linearRowsPerPixel, h->linearRowsVector};
  for (const AffineRowSet* set : sets) {
    if (set == nullptr) continue;
    {
      const double c[6] = {0, 0, -5.3, 0, 0, 2.25};
      Canvas d(4, 1);
      EXPECT_EQ(set->replicate(src.bytes.data(), src.step, d.Row(0), d.step, 0, 2, 0, 0, 0, -1,
                               nullptr, c, 3, 4),
                StatusOk);
      // The linear terms are zero, so all three pixels sample the same position.
      for (int x = 0; x < 3; ++x) EXPECT_EQ(d.Pixel(x, 0)[0], 12);
    }
    {
      // X = maxX on a covered pixel copies column maxX; Y likewise.
      const double c[6] = {0, 0, 3.0, 0, 0, 4.0};
      const WarpSpan span{0, 0};
      Canvas d(2, 1);
      EXPECT_EQ(set->plain(src.bytes.data(), src.step, d.Row(0), d.step, 0, 0, 0, 0, &span, c, 3, 4),
                StatusOk);  // one pixel written: 0 in every variant
      // At exactly (maxX, maxY), the result must be pixel (3, 4) byte for byte, in all four
      // channels.
      EXPECT_EQ(0, std::memcmp(d.Pixel(0, 0), src.Pixel(3, 4), 4));
    }
    {
      // Constant form, X = -0.5 on an integral row: (border + P(0, y)) / 2,
      // ties to even: 10 and 13 give 12, 10 and 11 give 10.
      Source s2(3, 3, 3);
      // Channel 0 of pixel (0, 1) is set to 13 and channel 1 to 11. The inner range 0..-1 is
      // empty, so the single pixel goes through the constant-border blend.
      s2.Pixel(0, 1)[0] = 13;
      s2.Pixel(0, 1)[1] = 11;
      const uint8_t border[4] = {10, 10, 0, 0};
      const double c[6] = {0, 0, -0.5, 0, 0, 1.0};
      const WarpSpan outer{0, 0};
      Canvas d(1, 1);
      EXPECT_EQ(set->constant(s2.bytes.data(), s2.step, d.Row(0), d.step, 0, 0, 0, 0, &outer, 0, -1,
                              nullptr, c, 2, 2, border),
                StatusOk);
      EXPECT_EQ(d.Pixel(0, 0)[0], 12);
      EXPECT_EQ(d.Pixel(0, 0)[1], 10);
      // Y = -0.25 with border 0 and 200 in row 0: 150.
      std::memset(s2.Pixel(0, 0), 200, 12);
      const double c2[6] = {0, 0, 0.5, 0, 0, -0.25};
      const uint8_t zero[4] = {0, 0, 0, 0};
      EXPECT_EQ(set->constant(s2.bytes.data(), s2.step, d.Row(0), d.step, 0, 0, 0, 0, &outer, 0, -1,
                              nullptr, c2, 2, 2, zero),
                StatusOk);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(d.Pixel(0, 0)[k], 150);
      // X <= -1 and beyond the far side: the border pixel exactly.
      for (double x : {-1.0, -7.25, 3.0, 40.5}) {
        const double c3[6] = {0, 0, x, 0, 0, 0.7};
        const uint8_t b[4] = {1, 2, 3, 4};
        set->constant(s2.bytes.data(), s2.step, d.Row(0), d.step, 0, 0, 0, 0, &outer, 0, -1,
                      nullptr, c3, 2, 2, b);
        EXPECT_EQ(0, std::memcmp(d.Pixel(0, 0), b, 4)) << x;
      }
    }
    {
      // A position beyond a corner (X > maxX, Y < 0) gives the corner pixel.
      const double c[6] = {0, 0, 9.5, 0, 0, -3.0};
      Canvas d(1, 1);
      set->replicate(src.bytes.data(), src.step, d.Row(0), d.step, 0, 0, 0, 0, 0, -1, nullptr, c,
                     3, 4);
      // Replicate clamps X to 3 and Y to 0, so the result is the corner pixel exactly.
      EXPECT_EQ(0, std::memcmp(d.Pixel(0, 0), src.Pixel(3, 0), 4));
    }
  }
}

// ---- against a double reference ----------------------------------------------

TEST_P(WarpAffineAtLevel, CloseToADoubleReferenceAndExactOnUniformPictures) {
  // Emulated runs do 4 rounds instead of 24.
  const int rounds = RunsEmulated() ? 4 : 24;
  std::mt19937 rng(77 + GetParam());
  for (int round = 0; round < rounds; ++round) {
    // Rounds 3, 7, 11 and so on fill the source with the same four bytes that are later set as the
    // border value.
    const bool uniform = round % 4 == 3;
    Source src(37, 29, rng());
    if (uniform)
      for (int32_t y = 0; y < 29; ++y)
        for (int32_t x = 0; x < 37; ++x) std::memcpy(src.Pixel(x, y), "\x11\x80\xF0\x07", 4);
    double c[6];
    RandomCoeffs(rng, 37, 29, c);
    const int32_t W = 48, H = 40;
    for (int32_t border : {WarpBorderTransparent, WarpBorderReplicate, WarpBorderConstant}) {
      for (int32_t interp : {WarpInterpolationNearest, WarpInterpolationLinear}) {
        WarpSpec spec = AffineSpec(interp, 37, 29, W, H, c, border);
        // Bilinear runs keep a 1e-6 margin, so a position the kernel rounds slightly differently
        // still counts as inside [0, 36] x [0, 28].
        const double margin = interp == WarpInterpolationNearest ? 0.0 : 1e-6;
        std::vector<WarpSpan> inner = CoveredSpans(c, W, H, 36, 28, margin);
        // This first outer table, a closed window [-1, 37] x [-1, 29], is replaced below for the
        // constant border, which is the only border that installs an outer table.
        std::vector<WarpSpan> outer = CoveredSpans(c, W, H, 36 + 2, 28 + 2, -1.0);
        spec.firstRow = 0;
        spec.lastRow = H - 1;
        spec.spans = inner.data();
        if (border == WarpBorderConstant) {
          // The outer table: positions within one pixel of the source.
          for (int32_t y = 0; y < H; ++y) {
            WarpSpan sp{1, 0};
            for (int32_t x = 0; x < W; ++x) {
              const double X = c[0] * x + c[1] * y + c[2], Y = c[3] * x + c[4] * y + c[5];
              // The window is open, covering positions strictly within one pixel of the source,
              // where bilinear still mixes in a source pixel.
              if (X > -1 && X < 37 && Y > -1 && Y < 29) {
                if (sp.first > sp.last) sp.first = x;
                sp.last = x;
              }
            }
            outer[y] = sp;
          }
          spec.outerFirstRow = 0;
          spec.outerLastRow = H - 1;
          spec.outerSpans = outer.data();
        }
        spec.borderValue[0] = 0x11;
        spec.borderValue[1] = 0x80;
        spec.borderValue[2] = 0xF0;
        spec.borderValue[3] = 0x07;
        Canvas d(W, H);
        std::vector<uint8_t> work(64);
        // The tile is the whole canvas at destination origin (0, 0).
        int64_t tile[2] = {W, H};
        const int64_t at[2] = {0, 0};
        auto driver = interp == WarpInterpolationNearest ? h->affineNearestDriver : h->affineLinearDriver;
        const EngineStatus s = driver(src.bytes.data(), src.step, d.Row(0), d.step, at, tile, &spec, work.data());
        // A random transform can miss the canvas entirely, so NoOverlap is accepted alongside Ok.
        ASSERT_TRUE(s == StatusOk || s == StatusNoOverlap) << s;
        for (int32_t y = 0; y < H; ++y)
          for (int32_t x = 0; x < W; ++x) {
            const double X = c[0] * x + c[1] * y + c[2], Y = c[3] * x + c[4] * y + c[5];
            const bool covered = x >= inner[y].first && x <= inner[y].last;
            // Only pixels inside the inner spans are checked; border-filled pixels are not
            // verified here.
            if (!covered) continue;
            const uint8_t* got = d.Pixel(x, y);
            if (uniform) {
              ASSERT_EQ(0, std::memcmp(got, "\x11\x80\xF0\x07", 4)) << x << "," << y;
              continue;
            }
            if (interp == WarpInterpolationNearest) {
              // The reference rounds half up. If X or Y lies within 1e-6 of a half, the lower
              // neighbour is also accepted, since the kernel's own arithmetic may fall on either
              // side. The indices are clamped at 0.
              const int32_t i = static_cast<int32_t>(std::floor(X + 0.5));
              const int32_t j = static_cast<int32_t>(std::floor(Y + 0.5));
              const bool nearHalfX = std::fabs(X - std::floor(X) - 0.5) < 1e-6;
              const bool nearHalfY = std::fabs(Y - std::floor(Y) - 0.5) < 1e-6;
              bool ok = false;
              for (int di = nearHalfX ? -1 : 0; di <= 0 && !ok; ++di)
                for (int dj = nearHalfY ? -1 : 0; dj <= 0 && !ok; ++dj)
                  ok = std::memcmp(got, src.Pixel(std::max(i + di, 0), std::max(j + dj, 0)), 4) == 0;
              ASSERT_TRUE(ok) << x << "," << y << " at " << X << "," << Y;
            } else {
              // Clamping to 35 and 27 keeps i + 1 and j + 1 inside the source. At X = 36 exactly,
              // i = 35 and fx = 1, so all the weight goes to column 36.
              const int32_t i = std::min(static_cast<int32_t>(std::floor(X)), 35);
              const int32_t j = std::min(static_cast<int32_t>(std::floor(Y)), 27);
              const double fx = X - i, fy = Y - j;
              for (int k = 0; k < 4; ++k) {
                const double v = (1 - fy) * ((1 - fx) * src.Pixel(i, j)[k] + fx * src.Pixel(i + 1, j)[k]) +
                                 fy * ((1 - fx) * src.Pixel(i, j + 1)[k] + fx * src.Pixel(i + 1, j + 1)[k]);
                // A tolerance of 1 absorbs the kernel's rounding to bytes.
                ASSERT_NEAR(got[k], v, 1.0) << x << "," << y << " channel " << k;
              }
            }
          }
      }
    }
  }
}

// ---- drivers -------------------------------------------------------------------

TEST_P(WarpAffineAtLevel, DriverChecksCutAndPrefill) {
  // Every destination pixel maps about 2000 pixels left of and above the 8 x 8 source.
  const double c[6] = {1, 0, -2000, 0, 1, -2000};  // maps every pixel far off the source
  Source src(8, 8, 5);
  std::vector<uint8_t> work(16);
  for (auto driver : {h->affineNearestDriver, h->affineLinearDriver}) {
    // The interpolation code 1 goes with the nearest driver and 2 with the linear driver.
    const int32_t interp = driver == h->affineNearestDriver ? 1 : 2;
    SCOPED_TRACE(interp);
    WarpSpec spec = AffineSpec(interp, 8, 8, 1000, 1000, c, WarpBorderTransparent);
    // A full-width span table for all 1000 rows; only the 0xF0 case below installs it.
    std::vector<WarpSpan> spans(1000, WarpSpan{0, 999});
    auto run = [&](Canvas& d, int64_t x, int64_t y, int64_t w, int64_t h, const WarpSpec* s,
                   void* wk = nullptr) {
      const int64_t at[2] = {x, y};
      int64_t size[2] = {w, h};
      return driver(src.bytes.data(), src.step, d.Row(0), d.step, at, size, s,
                    wk != nullptr ? wk : work.data());
    };
    Canvas d(100, 100);
    // Every rejected call below must leave the canvas unchanged; the check after the last one
    // confirms this.
    const std::vector<uint8_t> before = d.bytes;
    // Check order.
    {
      const int64_t at[2] = {0, 0};
      int64_t size[2] = {4, 4};
      // Each call has exactly one null among source, destination, spec and work buffer, and every
      // other argument is valid, so each null is reported on its own.
      EXPECT_EQ(driver(nullptr, 32, d.Row(0), d.step, at, size, &spec, work.data()), StatusNullPointer);
      EXPECT_EQ(driver(src.bytes.data(), 32, nullptr, d.step, at, size, &spec, work.data()), StatusNullPointer);
      EXPECT_EQ(driver(src.bytes.data(), 32, d.Row(0), d.step, at, size, nullptr, work.data()), StatusNullPointer);
      EXPECT_EQ(driver(src.bytes.data(), 32, d.Row(0), d.step, at, size, &spec, nullptr), StatusNullPointer);
    }
    EXPECT_EQ(run(d, 0, 0, 0, 5, &spec), StatusNothingToDo);
    EXPECT_EQ(run(d, 0, 0, 5, 0, &spec), StatusNothingToDo);
    // A width of -1 with a height of 0 gives SizeError, not NothingToDo, so a negative size
    // outranks an empty one.
    EXPECT_EQ(run(d, 0, 0, -1, 0, &spec), StatusSizeError);
    WarpSpec bad = spec;
    // 3 - interp swaps codes 1 and 2. The same -1 x 0 size now gives ContextMismatch, so the spec
    // is checked before the size.
    bad.interpolation = 3 - interp;
    EXPECT_EQ(run(d, 0, 0, -1, 0, &bad), StatusContextMismatch);
    bad = spec;
    // A different transform kind, 3 channels and a 16-bit data type each count as a spec mismatch.
    bad.transformKind = 1;
    EXPECT_EQ(run(d, 0, 0, 4, 4, &bad), StatusContextMismatch);
    bad = spec;
    bad.channels = 3;
    EXPECT_EQ(run(d, 0, 0, 4, 4, &bad), StatusContextMismatch);
    bad = spec;
    bad.dataType = WarpDataType16u;
    EXPECT_EQ(run(d, 0, 0, 4, 4, &bad), StatusContextMismatch);
    EXPECT_EQ(run(d, -1, 0, 4, 4, &spec), StatusOffsetError);
    // The y offset 1000 equals dstHeight, so it is already past the destination.
    EXPECT_EQ(run(d, 0, 1000, 4, 4, &spec), StatusOffsetError);
    bad = spec;
    // Border 0x102 alone gives BorderError below. With a stored NoOverlap warning, that warning is
    // returned instead.
    bad.storedWarning = StatusNoOverlap;
    bad.borderType = 0x102;
    EXPECT_EQ(run(d, 950, 0, 100, 4, &bad), StatusNoOverlap);
    for (int32_t border : {0x70, 0x102, 0x00, 0x02, -1}) {
      bad = spec;
      bad.borderType = border;
      EXPECT_EQ(run(d, 0, 0, 4, 4, &bad), StatusBorderError) << border;
    }
    bad = spec;
    // A source width of 1 is refused by the linear driver, and a width of 0 by the nearest driver.
    bad.srcWidth = interp == 2 ? 1 : 0;
    EXPECT_EQ(run(d, 0, 0, 4, 4, &bad), StatusSizeError);
    EXPECT_EQ(d.bytes, before);

    // A missed tile answers 30, also when cut.
    EXPECT_EQ(run(d, 0, 0, 4, 4, &spec), StatusNoOverlap);
    // At x = 998 the 4-wide tile is cut to 2 columns, and the answer is still NoOverlap.
    EXPECT_EQ(run(d, 998, 0, 4, 4, &spec), StatusNoOverlap);
    EXPECT_EQ(d.bytes, before);

    // Constant border, missed tile: every pixel of the cut tile holds the
    // border bytes (127.5 and 128.5 both give 128); 0xF6 prefills too, 0xF0
    // does not. A tile at (950, 0) is cut to 50 x 100: status 48.
    const double value[4] = {127.5, 128.5, 300.0, -7.0};
    for (int32_t border : {WarpBorderConstant, 0xF6, 0xF0, WarpBorderReplicate}) {
      WarpSpec s2 = spec;
      std::memcpy(s2.borderValue, value, sizeof value);
      s2.borderType = border;
      // Only 0xF0 is given the full-width span table.
      if (border == 0xF0) {
        s2.spans = spans.data();
        s2.firstRow = 0;
        s2.lastRow = 999;
      }
      Canvas big(100, 100);
      // The canvas stands for columns 900..999: the tile's first pixel is column 50.
      const int64_t at[2] = {950, 0};
      int64_t size[2] = {100, 100};
      const EngineStatus st = driver(src.bytes.data(), src.step, big.Pixel(50, 0), big.step, at,
                                     size, &s2, work.data());
      EXPECT_EQ(size[0], 50);
      EXPECT_EQ(size[1], 100);
      // 0xF6 takes the plain form, which finds no run: 30 after the prefill.
      EXPECT_EQ(st, border == 0xF6 ? StatusNoOverlap : StatusTileTruncated) << border;
      // A fresh canvas of the same size gives the untouched prefill to compare against.
      const Canvas pattern(100, 100);
      for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 100; ++x) {
          const uint8_t* p = big.Pixel(x, y);
          const uint8_t* q = pattern.bytes.data() + y * pattern.step + 4 * x;
          if (x < 50) {
            ASSERT_EQ(0, std::memcmp(p, q, 4)) << "outside the cut tile " << x << "," << y;
          } else if (border == 0xF0 || border == WarpBorderReplicate) {
            // Far off the source: nearest takes corner (0, 0), bilinear too.
            (void)p;
          } else {
            const uint8_t want[4] = {128, 128, 255, 0};
            ASSERT_EQ(0, std::memcmp(p, want, 4)) << x << "," << y;
          }
        }
    }
  }
}

// ---- kernels -------------------------------------------------------------------

TEST_P(WarpAffineAtLevel, KernelForms) {
  const int64_t at4[2] = {4, 4};
  Source src(16, 16, 9);
  // This is a 0.9 scale with a slight rotation and an offset; its covered spans are computed over
  // a 32 x 32 destination.
  const double c[6] = {0.9, 0.1, 1.0, -0.1, 0.9, 2.0};
  std::vector<WarpSpan> spans = CoveredSpans(c, 32, 32, 15, 15, 0.0);
  const uint8_t border[4] = {1, 2, 3, 4};
  for (auto kernel : {h->affineNearestKernel, h->affineLinearKernel}) {
    // A tile below table 2: 30, nothing written, unless the smooth pass runs.
    WarpSpec spec = AffineSpec(kernel == h->affineNearestKernel ? 1 : 2, 16, 16, 32, 32, c, 0xF7);
    spec.firstRow = 0;
    spec.lastRow = 9;
    spec.spans = spans.data();
    Canvas d(32, 32);
    const std::vector<uint8_t> before = d.bytes;
    // The destination pointer is canvas pixel (4, 20), so canvas coordinates equal destination
    // coordinates.
    const int64_t at[2] = {4, 20}, size[2] = {8, 8};
    EXPECT_EQ(kernel(src.bytes.data(), src.step, d.Pixel(4, 20), d.step, at, size, &spec, border),
              StatusNoOverlap);
    EXPECT_EQ(d.bytes, before);
    // 0xF6 takes the plain form too; 0x16 the constant one (writes only
    // table 1's runs); an unknown kind answers -225.
    spec.borderType = 0x16;
    EXPECT_EQ(kernel(src.bytes.data(), src.step, d.Pixel(4, 20), d.step, at, size, &spec, border),
              StatusOk);
    EXPECT_EQ(d.bytes, before);
    spec.borderType = 0x12;
    EXPECT_EQ(kernel(src.bytes.data(), src.step, d.Pixel(4, 20), d.step, at, size, &spec, border),
              StatusBorderError);
    // Replicate: every tile pixel written.
    spec.borderType = 0x31;
    EXPECT_EQ(kernel(src.bytes.data(), src.step, d.Pixel(4, 20), d.step, at, size, &spec, border),
              StatusOk);
    // More than 50 of the 64 tile pixels must differ from the prefill. A few may match it by
    // chance.
    int changed = 0;
    for (int32_t y = 20; y < 28; ++y)
      for (int32_t x = 4; x < 12; ++x)
        changed += std::memcmp(d.Pixel(x, y), before.data() + y * d.step + 4 * x, 4) != 0;
    EXPECT_GT(changed, 50);
    // Any subset of the in-memory bits but all four gives border 1's output.
    for (int32_t subset : {0x11, 0x71, 0xB1, 0xE1}) {
      Canvas a(32, 32), b(32, 32);
      spec.borderType = WarpBorderReplicate;
      kernel(src.bytes.data(), src.step, a.Pixel(4, 4), a.step, at4, size, &spec, border);
      spec.borderType = subset;
      kernel(src.bytes.data(), src.step, b.Pixel(4, 4), b.step, at4, size, &spec, border);
      // Both canvases start from the same prefill, so equal buffers mean the two border codes
      // wrote the same bytes.
      EXPECT_EQ(a.bytes, b.bytes) << subset;
    }
  }
}

TEST_P(WarpAffineAtLevel, WideStepsTakeThePerPixelVariant) {
  if (RunsEmulated()) GTEST_SKIP() << "native only";
  // A source of two rows 2^31 bytes apart (row 1 below row 0 in memory,
  // step -2^31), reserved but mostly untouched.
  const size_t span = (size_t{1} << 31) + 4096;
  // The anonymous mapping is reserved without backing. Only the first 16 bytes of each row are
  // touched, so only those two pages are ever used.
  void* mem = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) GTEST_SKIP() << "no address space for a 2 GiB source";
  uint8_t* row1 = static_cast<uint8_t*>(mem);
  // row0 lies 2^31 bytes above the start of the mapping, so adding the step -2^31 to row0 lands on
  // row1.
  uint8_t* row0 = row1 + (size_t{1} << 31);
  for (int x = 0; x < 4; ++x) {
    std::memset(row0 + 4 * x, 10 + x, 4);
    std::memset(row1 + 4 * x, 100 + x, 4);
  }
  const int64_t step = -(int64_t{1} << 31);
  // Destination (x, y) maps to X = 0.5x + 0.25 and Y = 0.5y. Rows 0..2 of the table reach Y = 1,
  // the last source row, and columns 0..5 reach X = 2.75.
  const double c[6] = {0.5, 0, 0.25, 0, 0.5, 0};
  std::vector<WarpSpan> spans(4, WarpSpan{0, 5});
  for (int interp : {1, 2}) {
    WarpSpec spec = AffineSpec(interp, 4, 2, 8, 4, c, WarpBorderTransparent);
    spec.firstRow = 0;
    spec.lastRow = 2;
    spec.spans = spans.data();
    Canvas d(8, 4), want(8, 4);
    const uint8_t border[4] = {0, 0, 0, 0};
    const int64_t at[2] = {0, 0}, size[2] = {8, 4};
    auto kernel = interp == 1 ? h->affineNearestKernel : h->affineLinearKernel;
    EXPECT_EQ(kernel(row0, step, d.Row(0), d.step, at, size, &spec, border), StatusOk);
    const AffineRowSet* pp = interp == 1 ? h->nearestRowsPerPixel : h->linearRowsPerPixel;
    // The expected bytes come from the per-pixel plain rows with the same table, rows and limits,
    // so the kernel must match that variant for this step.
    pp->plain(row0, step, want.Row(0), want.step, 0, 7, 0, 2, spans.data(), c, 3, 1);
    EXPECT_EQ(d.bytes, want.bytes);
    // Pixel (0, 2) samples (0.25, 1). Nearest takes row 1, column 0, which holds 100. Linear gives
    // 0.75 * 100 + 0.25 * 101 = 100.25, which stores as 100.
    EXPECT_EQ(d.Pixel(0, 2)[0], interp == 1 ? 100 : 100);  // row 1 read through the wide step
  }
  munmap(mem, span);
}

// ---- exact paths ----------------------------------------------------------------

TEST_P(WarpAffineAtLevel, CopyRowsPiecesAndChecks) {
  // The vector is static so the capture-less lambda, turned into a plain function pointer by the
  // unary +, can record the piece sizes.
  static std::vector<int32_t> pieces;
  pieces.clear();
  auto counter = +[](const void*, void*, int32_t n) -> EngineStatus {
    pieces.push_back(n);
    return StatusOk;
  };
  uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {};
  // A one-row copy 2^30 + 1 wide reaches the callback as pieces of 2^30 and 1.
  const int64_t big[2] = {0x40000001, 1};
  EXPECT_EQ(h->affineCopyRowsWith(a, 0, b, 0, big, counter), StatusOk);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], 0x40000000);
  EXPECT_EQ(pieces[1], 1);
  pieces.clear();
  // Two rows of exactly 2^30 give two pieces, one per row.
  const int64_t exact[2] = {0x40000000, 2};
  EXPECT_EQ(h->affineCopyRowsWith(a, 0, b, 0, exact, counter), StatusOk);
  EXPECT_EQ(pieces.size(), 2u);
  const int64_t zero[2] = {0, 3}, none[2] = {4, 0}, two[2] = {4, 2};
  EXPECT_EQ(h->affineCopyRows(nullptr, 4, b, 4, zero), StatusNullPointer);
  EXPECT_EQ(h->affineCopyRows(a, 4, nullptr, 4, two), StatusNullPointer);
  // Zero width or zero rows gives SizeError, and no failed call writes to b.
  EXPECT_EQ(h->affineCopyRows(a, 4, b, 4, zero), StatusSizeError);
  EXPECT_EQ(h->affineCopyRows(a, 4, b, 4, none), StatusSizeError);
  EXPECT_EQ(b[0], 0);
  // Two rows of 4 bytes with a step of 4 copy all 8 bytes in order.
  EXPECT_EQ(h->affineCopyRows(a, 4, b, 4, two), StatusOk);
  EXPECT_EQ(0, std::memcmp(a, b, 8));
}

TEST_P(WarpAffineAtLevel, RotationsMapPixelsAlignedOrNot) {
  // A 40 x 20 source with distinct pixels; destination blocks of odd widths
  // at aligned and unaligned addresses.
  std::vector<uint8_t> srcBytes(40 * 4 * 20 + 8);
  // Multiplying by 13, an odd number, makes any 256 consecutive bytes distinct, so each pixel is
  // distinct within the 40 x 20 source.
  for (size_t i = 0; i < srcBytes.size(); ++i) srcBytes[i] = static_cast<uint8_t>(i * 13 + 1);
  for (int misalign : {0, 1, 3}) {
    const uint8_t* src = srcBytes.data() + misalign;
    // A step of 160 is exactly 40 pixels of 4 bytes.
    const int64_t sStep = 160;
    auto S = [&](int64_t x, int64_t y) { return src + y * sStep + 4 * x; };
    for (int64_t cols : {5, 16, 17, 33}) {
      const int64_t rows = 7;
      std::vector<uint8_t> dst(static_cast<size_t>(rows * 200 + 16), 0);
      uint8_t* d = dst.data() + misalign;
      // 180: from (cols, 10) walking back.
      h->affineRotate180(S(cols, 10), d, rows, cols, sStep, 200);
      for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j)
          ASSERT_EQ(0, std::memcmp(d + i * 200 + 4 * j, S(cols - j, 10 - i), 4)) << cols;
      // Quarter turns: dest (col j, row i) = src + j*step + 4*sign*i.
      for (int sign : {-1, 1}) {
        // For sign -1, destination (j, i) is source column 10 - i, row j. For sign +1, it is
        // column 2 + i, row 19 - j. Either way each destination column walks a source row, so cols
        // may not exceed the 20 source rows, and 33 is skipped for both signs.
        const int64_t step = sign < 0 ? sStep : -sStep;
        const uint8_t* from = sign < 0 ? S(10, 0) : S(2, 19);
        if (cols > 19 && sign > 0) continue;
        if (cols > 20) continue;
        h->affineRotate90(from, d, rows, cols, step, 200, sign);
        for (int64_t i = 0; i < rows; ++i)
          for (int64_t j = 0; j < cols; ++j)
            ASSERT_EQ(0, std::memcmp(d + i * 200 + 4 * j, from + j * step + 4 * sign * i, 4))
                << cols << " sign " << sign;
      }
    }
  }
}

// The four angles on a 2 x 3 source through the kernel's exact road.
TEST_P(WarpAffineAtLevel, ExactRoadAnglesBandsAndReplicate) {
  Source src(2, 3, 11);
  const double c[6] = {1, 0, 0, 0, 1, 0};
  for (int32_t angle : {360, 180, 90, 270}) {
    WarpExactTransform e{};
    e.angle = angle;
    // The origin and cover rectangle are chosen so the covered block maps onto the whole 2 x 3
    // source. For 180, origin (4, 4) with cover x 3..4 and y 2..4 gives sx = 4 - x in {1, 0} and
    // sy = 4 - y in {2, 1, 0}.
    e.originX = angle == 360 ? 3 : (angle == 180 ? 4 : (angle == 90 ? 3 : 5));
    e.originY = angle == 360 ? 2 : (angle == 180 ? 4 : (angle == 90 ? 4 : 2));
    const bool quarter = angle == 90 || angle == 270;
    const int64_t w = quarter ? 3 : 2, hgt = quarter ? 2 : 3;
    // Cover the block whose source pixels are the whole source.
    e.coverX0 = angle == 360 ? 3 : (angle == 180 ? 3 : (angle == 90 ? 3 : 3));
    e.coverY0 = angle == 360 ? 2 : (angle == 180 ? 2 : (angle == 90 ? 3 : 2));
    e.coverX1 = e.coverX0 + w - 1;
    e.coverY1 = e.coverY0 + hgt - 1;
    e.sxMax = 100;
    e.syMax = 100;
    for (int32_t border : {WarpBorderConstant, WarpBorderReplicate, WarpBorderTransparent}) {
      SCOPED_TRACE(::testing::Message() << "angle " << angle << " border " << border);
      // The identity coefficients are set, but the exact record drives the mapping.
      WarpSpec spec = AffineSpec(1, 2, 3, 10, 10, c, border);
      spec.exactTransform = &e;
      Canvas d(10, 10);
      const Canvas pattern(10, 10);
      const uint8_t bb[4] = {9, 8, 7, 6};
      // The tile is 7 x 7 at destination (1, 1), with the pointer on canvas pixel (1, 1), so
      // canvas coordinates equal destination coordinates.
      const int64_t at[2] = {1, 1}, size[2] = {7, 7};
      EXPECT_EQ(h->affineNearestKernel(src.bytes.data(), src.step, d.Pixel(1, 1), d.step, at, size,
                                        &spec, bb),
                StatusOk);
      for (int64_t y = 0; y < 10; ++y)
        for (int64_t x = 0; x < 10; ++x) {
          const uint8_t* p = d.Pixel(x, y);
          const bool inTile = x >= 1 && x <= 7 && y >= 1 && y <= 7;
          const bool covered = x >= e.coverX0 && x <= e.coverX1 && y >= e.coverY0 && y <= e.coverY1;
          if (covered) {
            int64_t sx, sy;
            switch (angle) {
              case 360: sx = x - e.originX; sy = y - e.originY; break;
              case 180: sx = e.originX - x; sy = e.originY - y; break;
              case 90: sx = e.originY - y; sy = x - e.originX; break;
              default: sx = y - e.originY; sy = e.originX - x; break;
            }
            ASSERT_TRUE(sx >= 0 && sx < 2 && sy >= 0 && sy < 3) << sx << "," << sy;
            ASSERT_EQ(0, std::memcmp(p, src.Pixel(sx, sy), 4)) << x << "," << y;
          } else if (!inTile || border == WarpBorderTransparent) {
            ASSERT_EQ(0, std::memcmp(p, pattern.bytes.data() + y * d.step + 4 * x, 4)) << x << "," << y;
          } else if (border == WarpBorderConstant) {
            ASSERT_EQ(0, std::memcmp(p, bb, 4)) << x << "," << y;
          } else {
            // Replicate fills an uncovered tile pixel with the covered pixel found by clamping its
            // coordinates into the cover. For angle 360, pixel (1, 1) copies pixel (3, 2).
            const int64_t cx = std::min(std::max<int64_t>(x, e.coverX0), e.coverX1);
            const int64_t cy = std::min(std::max<int64_t>(y, e.coverY0), e.coverY1);
            ASSERT_EQ(0, std::memcmp(p, d.Pixel(cx, cy), 4)) << x << "," << y;
          }
        }
    }
    // A record whose block leaves the source: -13, nothing written.
    WarpExactTransform badRecord = e;
    // Widening the cover by one column makes the covered block need a source column that does not
    // exist.
    badRecord.coverX1 += 1;
    WarpSpec spec = AffineSpec(2, 2, 3, 10, 10, c, WarpBorderConstant);
    spec.exactTransform = &badRecord;
    Canvas d(10, 10);
    const std::vector<uint8_t> before = d.bytes;
    const uint8_t bb[4] = {9, 8, 7, 6};
    const int64_t at[2] = {0, 0}, size[2] = {10, 10};
    EXPECT_EQ(h->affineLinearKernel(src.bytes.data(), src.step, d.Row(0), d.step, at, size, &spec, bb),
              StatusContextMismatch);
    EXPECT_EQ(d.bytes, before);
  }
}

TEST_P(WarpAffineAtLevel, ExactRoadMissedTiles) {
  Source src(4, 4, 12);
  const double c[6] = {1, 0, 0, 0, 1, 0};
  WarpExactTransform e{};
  e.angle = 360;
  // The cover is 0..3 in both directions, so the tile at columns 6..9 lies wholly to its right.
  e.coverX0 = 0;
  e.coverY0 = 0;
  e.coverX1 = 3;
  e.coverY1 = 3;
  // The integer mapping outside: source column x - 1 clamped, row y.
  e.sx0 = -1;
  e.sxPerX = 1;
  e.syPerY = 1;
  e.sxMax = 40;  // lowered to 3
  e.syMax = 40;
  const uint8_t bb[4] = {9, 8, 7, 6};
  // For both 0x11 and the transparent border, this tile is expected to give NoOverlap and leave
  // the canvas unchanged.
  for (int32_t border : {WarpBorderReplicate, WarpBorderConstant, 0x11, WarpBorderTransparent}) {
    WarpSpec spec = AffineSpec(1, 4, 4, 20, 20, c, border);
    spec.exactTransform = &e;
    Canvas d(20, 20);
    const std::vector<uint8_t> before = d.bytes;
    // A tile right of the cover (columns 6..9, rows 1..5).
    const int64_t at[2] = {6, 1}, size[2] = {4, 5};
    const EngineStatus s =
        h->affineNearestKernel(src.bytes.data(), src.step, d.Pixel(6, 1), d.step, at, size, &spec, bb);
    if (border == WarpBorderReplicate) {
      EXPECT_EQ(s, StatusOk);
      // Column 6 of row y takes source (min(5, 3), min(y, 3)); copied across.
      for (int64_t y = 1; y <= 5; ++y)
        for (int64_t x = 6; x <= 9; ++x)
          ASSERT_EQ(0, std::memcmp(d.Pixel(x, y), src.Pixel(3, std::min<int64_t>(y, 3)), 4)) << x << "," << y;
    } else if (border == WarpBorderConstant) {
      EXPECT_EQ(s, StatusOk);
      for (int64_t y = 1; y <= 5; ++y)
        for (int64_t x = 6; x <= 9; ++x) ASSERT_EQ(0, std::memcmp(d.Pixel(x, y), bb, 4));
    } else {
      EXPECT_EQ(s, StatusNoOverlap);
      EXPECT_EQ(d.bytes, before);
    }
  }
}

// One instance runs per level, from 0 to kLevelCount - 1.
INSTANTIATE_TEST_SUITE_P(Levels, WarpAffineAtLevel, ::testing::Range(0, kLevelCount));

}  // namespace
}  // namespace kf::testing
