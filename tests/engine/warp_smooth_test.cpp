// The edge pixel blend and the smooth-edge pass at every level the machine
// runs: documented vectors, then random input against a scalar model of the
// level's group.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/warp/warp_testing.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/warp_model.h"

namespace kf::testing {
namespace {

namespace wm = warp_model;

// Each instance runs one level: SetUp skips levels the processor lacks, takes that level's helper
// table, and reads from wm::FusedLevel whether expected values come from the fused or the plain
// variant of the scalar model.
class WarpSmoothAtLevel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!MachineHasLevel(GetParam())) GTEST_SKIP() << "processor lacks level " << GetParam();
    h = WarpHelpersForTesting(GetParam());
    // The tests branch on this flag to choose the model variant, so every expectation is checked
    // exactly against the rounding of this level's group.
    fused = wm::FusedLevel(GetParam());
  }
  const WarpHelpers* h = nullptr;
  bool fused = false;
};

// ---- BlendEdgePixel -------------------------------------------------------------------

TEST_P(WarpSmoothAtLevel, BlendVectors) {
  // 8-bit, four interleaved channels: pixel 0 written, pixel 1 read.
  uint8_t px[8] = {0, 10, 200, 255, 255, 20, 100, 0};
  // Pixel (0,0) takes w times itself plus w' times pixel (1,0), rounded per channel: 0*0.5+255*0.5
  // = 127.5 gives 128, (10+20)/2 = 15, (200+100)/2 = 150, 255*0.5 = 127.5 gives 128, so halves
  // round up.
  h->blendEdgePixel(px, 8, 4, 0, 0, 1, 0, 0.5, 0.5);
  const uint8_t half[4] = {128, 15, 150, 128};
  EXPECT_EQ(std::memcmp(px, half, 4), 0);
  // With w = 1 and w' = 0 the written pixel keeps its value, so this passes only if layout 2
  // touches the same four bytes as layout 4.
  h->blendEdgePixel(px, 8, 2, 0, 0, 1, 0, 1.0, 0.0);  // layout 2 as 4
  EXPECT_EQ(std::memcmp(px, half, 4), 0);
  // With w = 0 and w' = 1 the blend copies pixel 1 onto pixel 0 exactly.
  h->blendEdgePixel(px, 8, 4, 0, 0, 1, 0, 0.0, 1.0);
  EXPECT_EQ(std::memcmp(px, px + 4, 4), 0);
  // The same pixel: (w + w') times itself.
  uint8_t one[3] = {100, 7, 0};
  // Writing and reading the same pixel with 0.25 + 0.5 scales each channel by 0.75: 100 gives 75,
  // and 7 gives 5.25, which rounds to 5.
  h->blendEdgePixel(one, 3, 1, 0, 0, 0, 0, 0.25, 0.5);
  EXPECT_EQ(one[0], 75);
  EXPECT_EQ(one[1], 5);  // 5.25 + 0.5
  // Signed 16-bit rounds halves away from zero.
  const double sums[] = {-2.5, 2.5, -0.4, 0.0, 0.4};
  const int16_t rounded[] = {-3, 3, 0, 0, 0};
  for (int i = 0; i < 5; ++i) {
    int16_t v[2] = {1, static_cast<int16_t>(0)};
    // w = sum, w' = 0: P = 1 gives the sum itself.
    h->blendEdgePixel(v, 4, 32, 0, 0, 1, 0, sums[i], 0.0);
    // Traced: -2.5 gives -3, 2.5 gives 3, and -0.4, 0 and 0.4 all give 0, so the nearest whole
    // value wins and ties go away from zero.
    EXPECT_EQ(v[0], rounded[i]) << sums[i];
  }
  // 32-bit float: the sum in double, converted once.
  float f[2] = {1.0f, 3.0f};
  // f[0] = 1 and f[1] = 3 with weights 1/3 and 2/3; fused levels form the sum with one fused
  // multiply-add, so the exact double differs by group.
  h->blendEdgePixel(f, 8, 8, 0, 0, 1, 0, 1.0 / 3.0, 2.0 / 3.0);
  const double exact = fused ? std::fma(1.0, 1.0 / 3.0, 3.0 * (2.0 / 3.0))
                             : 1.0 * (1.0 / 3.0) + 3.0 * (2.0 / 3.0);
  // The float result must equal the double sum narrowed once, bit for bit, so no intermediate
  // float rounding is allowed.
  EXPECT_EQ(f[0], static_cast<float>(exact));
  // Planar: the same offset in each plane, not multiplied by channels;
  // layout 3 reads no fourth plane.
  uint16_t planes[4][4] = {{0, 100, 0, 0}, {0, 200, 0, 0}, {0, 300, 0, 0}, {9, 9, 9, 9}};
  uint16_t* addresses[4] = {planes[0], planes[1], planes[2], nullptr};
  // Step 4 bytes is one row of two 16-bit values per plane; reading x = 1 copies 100, 200 and 300
  // into element 0 of each plane, showing the x offset is one element per plane.
  h->blendEdgePixel(addresses, 4, 16 + 3, 0, 0, 1, 0, 0.0, 1.0);
  EXPECT_EQ(planes[0][0], 100);
  EXPECT_EQ(planes[1][0], 200);
  EXPECT_EQ(planes[2][0], 300);
  addresses[3] = planes[3];
  // Layout 16 + 5 with all four plane addresses set writes x = 2 from x = 1 in each plane.
  h->blendEdgePixel(addresses, 4, 16 + 5, 2, 0, 1, 0, 0.0, 1.0);
  EXPECT_EQ(planes[3][2], 9);
  EXPECT_EQ(planes[2][2], 300);
  // An element value not listed is unsigned 16-bit.
  uint16_t u[2] = {0, 65535};
  // 65535 * 0.5 = 32767.5 rounds to 32768, the unsigned 16-bit result.
  h->blendEdgePixel(u, 4, 40, 0, 0, 1, 0, 0.5, 0.5);
  EXPECT_EQ(u[0], 32768);
  // A negative step: row 1 lies below row 0 in memory.
  uint8_t rows[8] = {50, 50, 50, 50, 10, 20, 30, 40};
  // The base points at row 0 = rows[4..7]; with step -4 row 1 is rows[0..3], and w = 0 copies 10,
  // 20, 30, 40 from row 0 into row 1.
  h->blendEdgePixel(rows + 4, -4, 4, 0, 1, 0, 0, 0.0, 1.0);
  EXPECT_EQ(rows[0], 10);
  EXPECT_EQ(rows[3], 40);
}

// Each round cycles through the element codes, stores two random values of that type, blends the
// first from the second with w and 1 - w, and requires the exact model result; 4000 rounds give
// 800 per code.
TEST_P(WarpSmoothAtLevel, BlendMatchesTheModel) {
  std::mt19937_64 rng(11 + GetParam());
  std::uniform_real_distribution<double> weight(0.0, 1.0);
  const int elements[] = {0, 8, 16, 24, 32};
  for (int round = 0; round < 4000; ++round) {
    const int element = elements[round % 5];
    const double w = weight(rng), ow = 1.0 - w;
    double p, q;
    uint8_t buffer[16];
    // Code 24 has no case of its own and takes the default branch, so it is stored and read back
    // as a pair of doubles.
    switch (element) {
      case 0: {
        const uint8_t v[2] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
        p = v[0], q = v[1];
        std::memcpy(buffer, v, 2);
        break;
      }
      case 16: {
        const uint16_t v[2] = {static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng())};
        p = v[0], q = v[1];
        std::memcpy(buffer, v, 4);
        break;
      }
      case 32: {
        const int16_t v[2] = {static_cast<int16_t>(rng()), static_cast<int16_t>(rng())};
        p = v[0], q = v[1];
        std::memcpy(buffer, v, 4);
        break;
      }
      case 8: {
        // A float up to 1000 and one below 1 give sums spread over many float exponents.
        const float v[2] = {static_cast<float>(weight(rng) * 1000), static_cast<float>(weight(rng))};
        p = v[0], q = v[1];
        std::memcpy(buffer, v, 8);
        break;
      }
      default: {
        const double v[2] = {weight(rng) * 1e6, -weight(rng)};
        p = v[0], q = v[1];
        std::memcpy(buffer, v, 16);
        break;
      }
    }
    // Step 0 is enough because only row 0 is addressed; x = 1 names the second stored value.
    h->blendEdgePixel(buffer, 0, element, 0, 0, 1, 0, w, ow);
    const double want = fused ? wm::BlendChannel<true>(element, p, q, w, ow)
                              : wm::BlendChannel<false>(element, p, q, w, ow);
    double got;
    switch (element) {
      case 0: got = buffer[0]; break;
      case 16: { uint16_t v; std::memcpy(&v, buffer, 2); got = v; break; }
      case 32: { int16_t v; std::memcpy(&v, buffer, 2); got = v; break; }
      case 8: { float v; std::memcpy(&v, buffer, 4); got = v; break; }
      default: std::memcpy(&got, buffer, 8); break;
    }
    // Exact equality: any difference in rounding or in the order of the multiply-add steps fails
    // here.
    ASSERT_EQ(got, want) << "element " << element << " p " << p << " q " << q << " w " << w;
  }
}

// ---- WarpSmoothEdges ---------------------------------------------------------------

struct Image {
  // A four-channel 8-bit image whose pattern x*7 + y*13 + c*29, truncated to 8 bits, makes
  // neighbouring pixels differ, so any blend is visible.
  int width, height;
  std::vector<uint8_t> pixels;
  Image(int w, int hgt) : width(w), height(hgt), pixels(static_cast<size_t>(w * hgt * 4)) {
    for (int y = 0; y < hgt; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) At(x, y)[c] = static_cast<uint8_t>(x * 7 + y * 13 + c * 29);
  }
  // Rows are width*4 bytes apart; there is no bounds check, so callers keep x and y inside the
  // image.
  uint8_t* At(int x, int y) { return pixels.data() + (y * width + x) * 4; }
  const uint8_t* At(int x, int y) const { return pixels.data() + (y * width + x) * 4; }
};

// A spec whose main table lists, per row, the columns from first[row] to last.
struct SpanSpec {
  WarpSpec spec;
  std::vector<WarpSpan> spans;
  // spec is zeroed first so unused table fields are null; in the outer case the main range is set
  // to -1..-2, an empty range, so only the outer table applies. spec points into this object's
  // vector, so a copy's spec still refers to the source's storage.
  SpanSpec(int32_t firstRow, std::vector<WarpSpan> rows, bool asOuter = false) : spans(rows) {
    std::memset(&spec, 0, sizeof spec);
    if (asOuter) {
      spec.outerSpans = spans.data();
      spec.outerFirstRow = firstRow;
      spec.outerLastRow = firstRow + static_cast<int32_t>(spans.size()) - 1;
      spec.firstRow = -1;
      spec.lastRow = -2;
    } else {
      spec.spans = spans.data();
      spec.firstRow = firstRow;
      spec.lastRow = firstRow + static_cast<int32_t>(spans.size()) - 1;
    }
  }
};

void Smooth(const WarpHelpers* h, Image& img, const double* quad, int64_t x0, int64_t y0,
            int64_t x1, int64_t y1, int32_t orientation, const WarpSpec& spec) {
  const int64_t tile[4] = {x0, y0, x1, y1};
  // The tile is passed as x0, y0, x1, y1 with inclusive ends, the row step is width*4 bytes, and
  // layout 4 is four interleaved 8-bit channels.
  h->warpSmoothEdges(img.pixels.data(), img.width * 4, 4, quad, tile, orientation, &spec);
}

// The reference 8-bit blend: p weighted by w and q by 1 - w, with halves rounded up as in the
// blend vectors.
uint8_t Blend8(uint8_t p, uint8_t q, double w) {
  return static_cast<uint8_t>(std::floor(p * w + q * (1.0 - w) + 0.5));
}

// Only the left edge, from (10.25,0) to (12.25,8), is slanted: x = 10.25 + y/4. At row 0 the
// crossing 10.25 blends outside pixel 10 with inside pixel 11, keeping 0.25 of itself; rows 3 and
// 7 cross at whole columns 11 and 12 and are left alone.
TEST_P(WarpSmoothAtLevel, SlantedEdgeExample) {
  const double quad[8] = {10.25, 0, 12.25, 8, 30, 8, 30, 0};
  std::vector<WarpSpan> rows;
  // Row j of the region starts at ceil(10.25 + j/4): 11 for rows 0 to 3, 12 for rows 4 to 7, 13
  // for row 8, and ends at column 30.
  for (int j = 0; j <= 8; ++j) rows.push_back({static_cast<int32_t>(std::ceil(10.25 + j * 0.25)), 30});
  // The same region is run once from the main table and once from the outer table, and both must
  // give the same pixels.
  for (bool asOuter : {false, true}) {
    const SpanSpec s(0, rows, asOuter);
    Image img(32, 10);
    const Image before = img;
    Smooth(h, img, quad, 0, 0, 31, 9, 0, s.spec);
    Image want = before;
    struct Blend {
      int x, y;
      double w;
    };
    for (const Blend& b : {Blend{10, 0, 0.25}, Blend{10, 1, 0.5}, Blend{10, 2, 0.75},
                           Blend{11, 4, 0.25}, Blend{11, 5, 0.5}, Blend{11, 6, 0.75},
                           Blend{12, 8, 0.25}})
      for (int c = 0; c < 4; ++c)
        want.At(b.x, b.y)[c] = Blend8(before.At(b.x, b.y)[c], before.At(b.x + 1, b.y)[c], b.w);
    EXPECT_EQ(img.pixels, want.pixels) << "outer table " << asOuter;
    // Split at the column between 10 and 11: the crossings at X in (10, 11)
    // belong to neither tile.
    Image split = before;
    Smooth(h, split, quad, 0, 0, 10, 9, 0, s.spec);
    Smooth(h, split, quad, 11, 0, 31, 9, 0, s.spec);
    // Rows 4 to 6 and 8 pair columns 11 with 12 or 12 with 13, both inside the right tile, so they
    // stay blended; only rows 0 to 2 revert.
    for (int y = 0; y < 3; ++y)
      for (int c = 0; c < 4; ++c) want.At(10, y)[c] = before.At(10, y)[c];
    EXPECT_EQ(split.pixels, want.pixels);
  }
}

// Three runs that must change nothing, plus one that may change only pixels outside the region,
// all with orientation 1.
TEST_P(WarpSmoothAtLevel, NothingToSmooth) {
  std::vector<WarpSpan> rows(10, WarpSpan{5, 20});
  const SpanSpec s(0, rows);
  // All four edges are axis-aligned, so no edge has a crossing to blend.
  const double upright[8] = {5, 0, 20, 0, 20, 9, 5, 9};
  // The whole quad lies right of the 32-pixel image and the tile, so clipping leaves nothing.
  const double outside[8] = {40, 0, 50, 3, 45, 9, 38, 6};
  const double slanted[8] = {4.5, 0, 20, 0, 20, 9, 6.5, 9};
  Image img(32, 10);
  const Image before = img;
  Smooth(h, img, upright, 0, 0, 31, 9, 1, s.spec);
  Smooth(h, img, outside, 0, 0, 31, 9, 1, s.spec);
  // No table at all: no pixel is inside.
  SpanSpec none(0, {});
  none.spec.spans = nullptr;
  none.spec.firstRow = -1;
  none.spec.lastRow = -2;
  Smooth(h, img, slanted, 0, 0, 31, 9, 1, none.spec);
  // Pixels of the region itself never change.
  Smooth(h, img, slanted, 0, 0, 31, 9, 1, s.spec);
  for (int y = 0; y < 10; ++y)
    for (int x = 5; x <= 20; ++x)
      ASSERT_EQ(std::memcmp(img.At(x, y), before.At(x, y), 4), 0) << x << "," << y;
  // A fresh copy repeats only the three runs that must do nothing, and must come back identical.
  Image again = before;
  Smooth(h, again, upright, 0, 0, 31, 9, 1, s.spec);
  Smooth(h, again, outside, 0, 0, 31, 9, 1, s.spec);
  Smooth(h, again, slanted, 0, 0, 31, 9, 1, none.spec);
  EXPECT_EQ(again.pixels, before.pixels);
}

// The pass as a scalar model of a level group, over the level-0 clipper
// (clipping is the same at every level).
template <bool F>
void ModelSmooth(Image& img, const double* quad, const int64_t* t, int32_t orientation,
                 const WarpSpec& spec) {
  // The clipper is taken from level 0 at every level, so the model differs from the pass only in
  // blending arithmetic.
  const WarpHelpers* clip = WarpHelpersForTesting(0);
  double poly[2 * WarpPolygonCapacity], scratch[2 * WarpPolygonCapacity];
  std::memcpy(poly, quad, 8 * sizeof(double));
  int32_t n = 4;
  clip->polygonClipToRect(poly, scratch, &n, double(t[0]), double(t[1]), double(t[2]), double(t[3]));
  // A tile that leaves fewer than three vertices gives nothing to smooth.
  if (n < 3) return;
  // The outer table, when set, takes precedence over the main table.
  const WarpSpan* table = spec.outerSpans ? spec.outerSpans : spec.spans;
  const int64_t first = spec.outerSpans ? spec.outerFirstRow : spec.firstRow;
  const int64_t last = spec.outerSpans ? spec.outerLastRow : spec.lastRow;
  auto inside = [&](int64_t x, int64_t y) {
    return table && y >= first && y <= last && x >= table[y - first].first &&
           x <= table[y - first].last;
  };
  // The -1000 start can match no pixel, so the first processed edge is never treated as repeating
  // a corner.
  int64_t cur[2][2] = {{-1000, -1000}, {-1000, -1000}}, prev[2][2];
  for (int i = 0; i < n; ++i) {
    const double xa = poly[2 * i], ya = poly[2 * i + 1];
    const double xb = poly[2 * ((i + 1) % n)], yb = poly[2 * ((i + 1) % n) + 1];
    const double dx = xb - xa, dy = yb - ya;
    // Edges that are nearly horizontal or vertical are skipped, and prev keeps the endpoints of
    // the last edge processed.
    if (!(std::fabs(dy) > 1e-10 && std::fabs(dx) > 1e-10)) continue;
    std::memcpy(prev, cur, sizeof cur);
    // Steep edges step over whole rows and find the crossing x; flat ones step over whole columns
    // and find the crossing y. Example: dy = 8, dx = 2 steps rows 0 to 8.
    const bool steep = std::fabs(dy) > std::fabs(dx);
    const double lo = steep ? std::min(ya, yb) : std::min(xa, xb);
    const double hi = steep ? std::max(ya, yb) : std::max(xa, xb);
    const int64_t start = static_cast<int64_t>(std::ceil(lo)), end = static_cast<int64_t>(std::floor(hi));
    const double s = steep ? dx / dy : dy / dx;
    // Which rounding of the crossing reaches the inside depends on the edge's direction, and
    // orientation 1 swaps it.
    bool ceilInside = steep ? (dy > 0) : (dx < 0);
    if (orientation != 0) ceilInside = !ceilInside;
    for (int64_t k = start; k <= end; ++k) {
      const double along = steep ? ya : xa, across = steep ? xa : ya;
      const double c = F ? std::fma(double(k) - along, s, across) : (double(k) - along) * s + across;
      const double in = ceilInside ? std::ceil(c) : std::floor(c);
      const double out = ceilInside ? std::floor(c) : std::ceil(c);
      // A crossing on a whole pixel has no partial pixel to blend.
      if (c == in) continue;
      const int64_t lo2 = steep ? t[0] : t[1], hi2 = steep ? t[2] : t[3];
      // Both the inside and the outside pixel must lie in the tile's range across the edge, which
      // is what makes a split tile drop crossings on its border.
      if (in < lo2 || in > hi2 || out < lo2 || out > hi2) continue;
      const int64_t ix = steep ? int64_t(in) : k, iy = steep ? k : int64_t(in);
      const int64_t ox = steep ? int64_t(out) : k, oy = steep ? k : int64_t(out);
      // Only an outside pixel next to an inside one is blended: its inside neighbour must be in
      // the table and it must not be.
      if (!inside(ix, iy) || inside(ox, oy)) continue;
      if (k == start) cur[0][0] = ox, cur[0][1] = oy;
      if (k == end) cur[1][0] = ox, cur[1][1] = oy;
      const bool seen = (ox == prev[0][0] && oy == prev[0][1]) || (ox == prev[1][0] && oy == prev[1][1]);
      // At an edge's first or last step, an outside pixel that was already an end pixel of the
      // previous processed edge is skipped, so a corner is not blended twice.
      if ((k == start || k == end) && seen) continue;
      uint8_t* p = img.At(int(ox), int(oy));
      const uint8_t* q = img.At(int(ix), int(iy));
      for (int ch = 0; ch < 4; ++ch)
        p[ch] = static_cast<uint8_t>(wm::BlendChannel<F>(0, p[ch], q[ch], std::fabs(c - out), std::fabs(c - in)));
    }
  }
}

TEST_P(WarpSmoothAtLevel, PassMatchesTheModel) {
  std::mt19937_64 rng(21 + GetParam());
  std::uniform_real_distribution<double> coord(-8.0, 56.0);
  // Emulated runs use a tenth of the rounds.
  const int rounds = RunsEmulated() ? 60 : 600;
  int changed = 0;
  for (int round = 0; round < rounds; ++round) {
    // A random convex quadrangle; its region: the pixels with centres on
    // the inner side of all four edges.
    double q[8];
    int32_t turn;
    do {
      for (double& v : q) v = coord(rng);
      // The first edge's dy becomes 1e-9, above the model's 1e-10 cut-off, so a nearly flat edge
      // is still stepped.
      if (round % 4 == 0) q[1] = q[3] + 1e-9;  // a nearly flat first edge
      // Negative results are redrawn; the accepted value is used below as the turn direction.
      turn = WarpHelpersForTesting(0)->checkQuadConvex(q);
    } while (turn < 0);
    const int w = 48, hgt = 48;
    std::vector<WarpSpan> rows(hgt);
    for (int y = 0; y < hgt; ++y) {
      // A row with no pixel inside keeps first = 2^30 and last = -1, an empty span.
      int32_t first = 1 << 30, last = -1;
      for (int x = 0; x < w; ++x) {
        bool in = true;
        for (int e = 0; e < 4; ++e) {
          const double ex = q[2 * ((e + 1) % 4)] - q[2 * e], ey = q[2 * ((e + 1) % 4) + 1] - q[2 * e + 1];
          // The cross product of the edge with the vector to the pixel centre; its sign for an
          // inside point follows the turn.
          const double cross = ex * (y - q[2 * e + 1]) - ey * (x - q[2 * e]);
          in = in && (turn == 1 ? cross >= 0 : cross <= 0);
        }
        if (in) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
      }
      rows[y] = {first, last};
    }
    // Odd rounds put the table in the outer slot.
    const SpanSpec s(0, rows, round % 2 == 1);
    const int64_t x0 = static_cast<int64_t>(rng() % 24), y0 = static_cast<int64_t>(rng() % 24);
    // The origin is 0 to 23 and each side 8 to 23 more, so the tile ends by column and row 46,
    // inside the 48-pixel image.
    const int64_t tile[4] = {x0, y0, x0 + 8 + static_cast<int64_t>(rng() % 16),
                             y0 + 8 + static_cast<int64_t>(rng() % 16)};
    Image got(w, hgt), want(w, hgt);
    // Both orientations run on the same pair of images, so the second pass starts from the first
    // pass's output.
    for (int32_t orientation : {turn, 1 - turn}) {
      Smooth(h, got, q, tile[0], tile[1], tile[2], tile[3], orientation, s.spec);
      fused ? ModelSmooth<true>(want, q, tile, orientation, s.spec)
            : ModelSmooth<false>(want, q, tile, orientation, s.spec);
      ASSERT_EQ(got.pixels, want.pixels) << "round " << round;
    }
    changed += got.pixels != Image(w, hgt).pixels;
  }
  // At least a quarter of the rounds must change some pixel, so the comparison is not met
  // trivially by doing nothing.
  EXPECT_GT(changed, rounds / 4);
}

// Any quadrangle (non-numbers, infinities, bow-ties, huge values) stays in
// the tile and ends.
TEST_P(WarpSmoothAtLevel, AnyQuadrangleStaysInTheTile) {
  std::mt19937_64 rng(5 + GetParam());
  std::uniform_real_distribution<double> coord(-20.0, 60.0);
  const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -1e300, 1e-300};
  std::vector<WarpSpan> rows(40, WarpSpan{0, 39});
  // Every third row narrows to columns y through 39 - y/2, so the table has varied span ends.
  for (int y = 0; y < 40; y += 3) rows[y] = {y, 39 - y / 2};
  const SpanSpec s(0, rows);
  for (int round = 0; round < 2000; ++round) {
    double q[8];
    // About one coordinate in five is drawn from the specials.
    for (double& v : q) v = rng() % 5 == 0 ? specials[rng() % 6] : coord(rng);
    Image img(40, 40);
    const Image before = img;
    // The orientation may also be 2; only pixels outside the tile 10..29 are checked, and every
    // one must be unchanged.
    Smooth(h, img, q, 10, 10, 29, 29, static_cast<int32_t>(rng() % 3), s.spec);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x)
        if (x < 10 || x > 29 || y < 10 || y > 29) {
          ASSERT_EQ(std::memcmp(img.At(x, y), before.At(x, y), 4), 0);
        }
  }
}

// Every level from 0 to kLevelCount - 1 is instantiated; SetUp skips those the machine lacks.
INSTANTIATE_TEST_SUITE_P(Levels, WarpSmoothAtLevel, ::testing::Range(0, kLevelCount));

}  // namespace
}  // namespace kf::testing
