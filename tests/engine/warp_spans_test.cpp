// Row span tables and the perspective region set-up at every level the
// machine runs: the documented vectors, then random convex polygons against
// a brute-force count and the scalar model of the level's group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "engine/warp/warp_testing.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/warp_setup_model.h"

namespace kf::testing {
namespace {

namespace sm = warp_setup_model;
// The NaN used in the transform and clipping vectors.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class WarpSpansAtLevel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!MachineHasLevel(GetParam())) GTEST_SKIP() << "processor lacks level " << GetParam();
    h = WarpHelpersForTesting(GetParam());
    // Levels 4 and above form span ends with fused multiply-add, so their expected values come
    // from the fused model.
    fused = GetParam() >= 4;
  }
  const WarpHelpers* h = nullptr;
  bool fused = false;
};

using Spans = std::vector<std::pair<int32_t, int32_t>>;

// One extra entry beyond the rows, pre-set to -777, catches a write past the table; entry 0 holds
// the first whole row the polygon covers.
Spans Fill(const WarpHelpers* h, std::vector<double> poly, int32_t orientation, int rows) {
  std::vector<WarpSpan> t(static_cast<size_t>(rows) + 1, WarpSpan{-777, -777});
  h->polygonRowSpans(poly.data(), static_cast<int32_t>(poly.size() / 2), orientation, t.data());
  EXPECT_EQ(t[static_cast<size_t>(rows)].first, -777) << "wrote past the table";
  Spans out;
  for (int i = 0; i < rows; ++i) out.push_back({t[size_t(i)].first, t[size_t(i)].last});
  return out;
}

TEST_P(WarpSpansAtLevel, PolygonRowSpansVectors) {
  EXPECT_EQ(Fill(h, {0, 0, 10, 0, 10, 10, 0, 10}, 1, 11), Spans(11, {0, 10}));
  // Running a clockwise square with orientation 0 swaps every span's ends, 10..0, so no row has a
  // column inside.
  EXPECT_EQ(Fill(h, {0, 0, 10, 0, 10, 10, 0, 10}, 0, 11), Spans(11, {10, 0}));
  const Spans triangle = {{1, 2}, {1, 5}, {2, 8}, {2, 6}, {2, 5}, {2, 4}, {2, 3}};
  // Triangle rows 1 to 7. Row 1: the left edge gives x = 0.5 + 0.5*1.5/7.4 ≈ 0.60, ceiling 1; the
  // right edge gives x = 0.5 + 0.5*7.7/2.5 ≈ 2.04, floor 2; span {1, 2}.
  EXPECT_EQ(Fill(h, {0.5, 0.5, 8.2, 3.0, 2.0, 7.9}, 1, 7), triangle);
  // The same triangle in reverse vertex order with orientation 0 must give the same spans.
  EXPECT_EQ(Fill(h, {0.5, 0.5, 2.0, 7.9, 8.2, 3.0}, 0, 7), triangle);
  // An x only 4e-15 above 3 still starts at column 3, while in the next vector 2e-13 away from a
  // whole column moves both ends inward, to 4 and 8.
  EXPECT_EQ(Fill(h, {3.000000000000004, 0, 9, 0, 9, 5, 3.000000000000004, 5}, 1, 6),
            Spans(6, {3, 9}));
  EXPECT_EQ(Fill(h, {3.0000000000002, 0, 8.9999999999998, 0, 8.9999999999998, 2, 3.0000000000002,
                     2},
                 1, 3),
            Spans(3, {4, 8}));
  // Degenerate shapes: one point, three collinear points on a single row, and a vertical segment
  // each give rows with a defined span.
  EXPECT_EQ(Fill(h, {4.5, 2.0}, 1, 1), Spans(1, {4, 4}));
  EXPECT_EQ(Fill(h, {1.2, 4, 3.3, 4, 6.7, 4}, 1, 1), Spans(1, {2, 3}));
  EXPECT_EQ(Fill(h, {4, 2, 4, 6}, 1, 5), Spans(5, {4, 4}));
  // A horizontal top edge: its first vertex starts both chains.
  EXPECT_EQ(Fill(h, {2, 1, 6, 1, 8, 4, 0, 4}, 1, 4),
            (Spans{{2, 6}, {2, 6}, {1, 7}, {0, 8}}));
  // An edge too flat for a finite slope is passed over, never giving NaN.
  const Spans flat = Fill(h, {0, 2, 5, 2 + 1e-320, 5, 6, 0, 6}, 1, 5);
  for (auto [a, b] : flat) EXPECT_TRUE(a >= 0 && b <= 5) << a << " " << b;
}

TEST_P(WarpSpansAtLevel, PolygonRowSpansMatchesPointCountAndModel) {
  std::mt19937_64 rng(0x5A17 + static_cast<unsigned>(GetParam()));
  const int rounds = RunsEmulated() ? 150 : 1500;
  for (int round = 0; round < rounds; ++round) {
    // A convex polygon: points on an ellipse at sorted angles.
    std::uniform_real_distribution<double> u(0, 1);
    // Three to eight vertices; sorted angles on one ellipse give a convex polygon.
    const int n = 3 + static_cast<int>(rng() % 6);
    std::vector<double> angles;
    for (int i = 0; i < n; ++i) angles.push_back(u(rng) * 2 * M_PI);
    std::sort(angles.begin(), angles.end());
    const double cx = 5 + 40 * u(rng), cy = 5 + 40 * u(rng), rx = 0.3 + 20 * u(rng),
                 ry = 0.3 + 20 * u(rng);
    std::vector<double> poly;
    for (double a : angles) {
      double x = cx + rx * std::cos(a), y = cy + ry * std::sin(a);
      // Every third round snaps vertices to quarter units, putting vertices and crossings on or
      // near whole rows and columns.
      if (round % 3 == 0) x = std::round(x * 4) / 4, y = std::round(y * 4) / 4;
      poly.push_back(x);
      poly.push_back(y);
    }
    // Angles grow clockwise on the image (y down): orientation 1. Rounding
    // to quarters can break convexity or repeat a point: such polygons are
    // left out.
    bool convex = true;
    for (int i = 0; i < n && convex; ++i) {
      const double* a = &poly[size_t(2 * i)];
      const double* b = &poly[size_t(2 * ((i + 1) % n))];
      const double* c = &poly[size_t(2 * ((i + 2) % n))];
      // Strict cross product > 0 at every vertex rejects collinear and repeated points as well as
      // reflex turns.
      convex = (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0]) > 0;
    }
    if (!convex) continue;
    double minY = 1e9, maxY = -1e9;
    for (int i = 0; i < n; ++i) minY = std::min(minY, poly[2 * i + 1]), maxY = std::max(maxY, poly[2 * i + 1]);
    const int first = static_cast<int>(std::ceil(minY)), last = static_cast<int>(std::floor(maxY));
    // A polygon between two whole rows covers no row and is skipped.
    if (last < first) continue;
    const int rows = last - first + 1;
    // The level must equal its group's model exactly, and the brute-force count within the limits
    // below.
    const Spans got = Fill(h, poly, 1, rows);
    std::vector<WarpSpan> model(static_cast<size_t>(rows));
    if (fused)
      sm::PolygonRowSpans<true>(poly.data(), n, 1, model.data());
    else
      sm::PolygonRowSpans<false>(poly.data(), n, 1, model.data());
    for (int r = 0; r < rows; ++r) {
      ASSERT_EQ(got[size_t(r)].first, model[size_t(r)].first) << round << " row " << r;
      ASSERT_EQ(got[size_t(r)].second, model[size_t(r)].last) << round << " row " << r;
      // Brute force: where the row's line meets the polygon.
      const double y = first + r;
      double lo = 1e300, hi = -1e300;
      for (int i = 0; i < n; ++i) {
        const double ax = poly[2 * i], ay = poly[2 * i + 1];
        const double bx = poly[2 * ((i + 1) % n)], by = poly[2 * ((i + 1) % n) + 1];
        // An edge is used when the row lies between its end heights, ends included; an edge lying
        // on the row adds both its ends.
        if ((ay - y) * (by - y) > 0) continue;
        double xs[2] = {ax, bx};
        int k = 0;
        if (ay == by) {
          k = 2;
        } else {
          xs[0] = ax + (y - ay) * (bx - ax) / (by - ay);
          k = 1;
        }
        for (int j = 0; j < k; ++j) lo = std::min(lo, xs[j]), hi = std::max(hi, xs[j]);
      }
      ASSERT_LE(lo, hi);
      // A 1e-13 margin lets a crossing just past a whole column still count that column, in line
      // with the tolerance shown in the vectors.
      const int expectFirst = static_cast<int>(std::ceil(lo - 1e-13));
      const int expectLast = static_cast<int>(std::floor(hi + 1e-13));
      auto near = [](double v) { return std::fabs(v - std::round(v)) < 1e-9; };
      // Within 1e-9 of a whole column the span end may differ by one, since rounding decides which
      // side it falls on.
      if (!near(lo)) EXPECT_EQ(got[size_t(r)].first, expectFirst) << round << " row " << r;
      else EXPECT_NEAR(got[size_t(r)].first, expectFirst, 1) << round << " row " << r;
      if (!near(hi)) EXPECT_EQ(got[size_t(r)].second, expectLast) << round << " row " << r;
      else EXPECT_NEAR(got[size_t(r)].second, expectLast, 1) << round << " row " << r;
    }
  }
}

// Long slanted edges whose x falls near whole columns: the fused span ends
// of levels 4 and 5 move some span by one column; each level must follow
// its own group.
TEST_P(WarpSpansAtLevel, SpanEndsFollowTheGroup) {
  std::mt19937_64 rng(1);
  int differing = 0;
  const int rounds = RunsEmulated() ? 600 : 3000;
  for (int round = 0; round < rounds; ++round) {
    // x0 falls on multiples of 1/7 and x1 on offsets in thirds, so long edges pass close to whole
    // columns.
    const double x0 = double(rng() % 1000) / 7.0, y0 = 0.5;
    const double x1 = x0 + double(rng() % 2000) / 3.0 - 300, y1 = 0.5 + double(rng() % 500) + 0.1;
    const double x2 = x0 - 500, y2 = y1 * 0.5 + 0.3;
    const double p[6] = {x0, y0, x1, y1, x2, y2};
    // The lowest vertex is at y = 0.5, so covered rows run from 1 to floor(y1), that many entries.
    const int rows = static_cast<int>(std::floor(y1)) - 1 + 1;
    if (rows < 1) continue;
    const size_t n = static_cast<size_t>(rows);
    std::vector<WarpSpan> got(n), fusedModel(n), plainModel(n);
    h->polygonRowSpans(p, 3, 1, got.data());
    sm::PolygonRowSpans<true>(p, 3, 1, fusedModel.data());
    sm::PolygonRowSpans<false>(p, 3, 1, plainModel.data());
    const auto& want = fused ? fusedModel : plainModel;
    bool differ = false;
    for (size_t r = 0; r < size_t(rows); ++r) {
      ASSERT_EQ(got[r].first, want[r].first) << round << " row " << r;
      ASSERT_EQ(got[r].last, want[r].last) << round << " row " << r;
      differ = differ || fusedModel[r].first != plainModel[r].first ||
               fusedModel[r].last != plainModel[r].last;
    }
    // A round counts when the fused and plain models disagree on some span end.
    differing += differ;
  }
  // At least one disagreement must occur, so passing shows the level follows its own group, not
  // just both.
  EXPECT_GT(differing, 0);
}

TEST_P(WarpSpansAtLevel, DefaultRoiAndSourceBoxes) {
  EngineRect roi{1, 2, 3, 4};
  // The call returns the pointer it received and sets the region to start at -2^30 with width and
  // height 2^31 - 1.
  EXPECT_EQ(h->warpDefaultSrcRoi(&roi), &roi);
  EXPECT_EQ(roi.x, -1073741824);
  EXPECT_EQ(roi.y, -1073741824);
  EXPECT_EQ(roi.width, 2147483647);
  EXPECT_EQ(roi.height, 2147483647);
  struct Case {
    int64_t roi[4];
    int32_t border, noRoi, interpolation;
    double inner[4], outer[4];
    int32_t result;
  };
  // Each case lists the source box region, border, noRoi flag and interpolation, then the expected
  // inner and outer boxes and result for an 8x6 source. Interpolations 1, 2 and 6 widen the outer
  // box by 0.5, 1 and 2; with border 0xF6 the inner box keeps all four sides, with 0x46 only its
  // left.
  const Case cases[] = {
      {{0, 0, 7, 5}, 6, 1, 1, {0, 0, 7, 5}, {-0.5, -0.5, 7.5, 5.5}, 1},
      {{0, 0, 7, 5}, 6, 1, 2, {0, 0, 7, 5}, {-1, -1, 8, 6}, 1},
      {{0, 0, 7, 5}, 6, 1, 6, {1, 1, 6, 4}, {-2, -2, 9, 7}, 1},
      {{0, 0, 7, 5}, 0xF6, 1, 6, {0, 0, 7, 5}, {-2, -2, 9, 7}, 1},
      {{0, 0, 7, 5}, 0x46, 1, 6, {0, 1, 6, 4}, {-2, -2, 9, 7}, 1},
      {{0, 0, 7, 5}, 1, 1, 6, {1, 1, 6, 4}, {0, 0, 7, 5}, 0},
      {{0, 0, 7, 5}, 0xF0, 1, 6, {0, 0, 7, 5}, {0, 0, 7, 5}, 0},
      {{0, 0, 7, 5}, 7, 1, 6, {1, 1, 6, 4}, {0, 0, 7, 5}, 1},
      {{0, 0, 7, 5}, 7, 1, 2, {0, 0, 7, 5}, {0, 0, 7, 5}, 0},
      {{1, 2, 6, 3}, 7, 0, 6, {1, 2, 6, 3}, {1, 2, 6, 3}, 1},
      {{1, 2, 7, 3}, 7, 0, 6, {2, 2, 6, 3}, {1, 2, 7, 3}, 1},
      {{1, 2, 7, 3}, 6, 0, 1, {1, 2, 7, 3}, {1, 2, 7, 3}, 0},
      {{1, 2, 7, 3}, 6, 0, 6, {2, 2, 6, 3}, {1, 2, 7, 3}, 1},
  };
  for (const Case& c : cases) {
    double inner[4], outer[4];
    int32_t needed = -1;
    EXPECT_EQ(h->warpSourceBox(EngineSize{8, 6}, c.roi, c.border, c.noRoi, c.interpolation,
                               inner, outer, &needed),
              c.result);
    // The value stored through the out pointer must equal the returned result.
    EXPECT_EQ(needed, c.result);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(inner[i], c.inner[i]) << std::hex << c.border << " " << i;
      EXPECT_EQ(outer[i], c.outer[i]) << std::hex << c.border << " " << i;
    }
    // A null out pointer is accepted and gives the same result.
    EXPECT_EQ(h->warpSourceBox(EngineSize{8, 6}, c.roi, c.border, c.noRoi, c.interpolation, inner,
                               outer, nullptr),
              c.result);
  }
}

TEST_P(WarpSpansAtLevel, RectCheckAndPerspectiveRows) {
  const int64_t rect[4] = {0, 0, 7, 5};
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(h->checkPerspectiveRect(rect, identity), 0);
  const double zero[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(h->checkPerspectiveRect(rect, zero), 1);
  const double signs[9] = {1, 0, 0, 0, 1, 0, -0.25, 0, 1};
  EXPECT_EQ(h->checkPerspectiveRect(rect, signs), 1);
  const double late[9] = {1, 0, 0, 0, 1, 0, -2.0 / 13, 0, 1};
  EXPECT_EQ(h->checkPerspectiveRect(rect, late), 0);
  const double nan[9] = {1, 0, 0, 0, 1, 0, kNaN, 0, 1};
  EXPECT_EQ(h->checkPerspectiveRect(rect, nan), 1);
  const double box[4] = {0.5, 0.5, 6.5, 4.5};
  int32_t first = 99, last = 99;
  WarpSpan t[8];
  // When the call returns 0, the row outputs keep their earlier values.
  EXPECT_EQ(h->perspectiveRowSpans(box, rect, identity, late, t, &first, &last), 0);
  EXPECT_EQ(first, 99);
  const int64_t dst[4] = {0, 0, 9, 9};
  // With identity matrices the box 0.5..6.5 by 0.5..4.5 covers rows 1 to 4, each spanning columns
  // 1 to 6, the whole units inside it.
  EXPECT_EQ(h->perspectiveRowSpans(box, dst, identity, identity, t, &first, &last), 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t[i].first, 1);
    EXPECT_EQ(t[i].last, 6);
  }
  first = last = 99;
  // A null table still reports the first and last rows.
  EXPECT_EQ(h->perspectiveRowSpans(box, dst, identity, identity, nullptr, &first, &last), 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 4);
  const double away[4] = {20, 20, 30, 30};
  first = last = 99;
  // A box outside the destination returns 0 and leaves both row outputs untouched.
  EXPECT_EQ(h->perspectiveRowSpans(away, dst, identity, identity, t, &first, &last), 0);
  EXPECT_EQ(first, 99);
  EXPECT_EQ(last, 99);
}

TEST_P(WarpSpansAtLevel, ClipQuadRowSpansVectors) {
  const int64_t rect[4] = {0, 0, 9, 9};
  struct Case {
    double q[8];
    int32_t result, first, last;
  };
  // Cases: a quad right of the rect; one between rows 2 and 3, giving the empty range 3..2; one
  // between columns 1 and 2; one covering row 3; one with a NaN vertex; and one with huge x.
  const Case cases[] = {
      {{20, 1, 30, 1, 30, 5, 20, 5}, 0, 99, 99},
      {{1, 2.2, 4, 2.2, 4, 2.8, 1, 2.8}, 0, 3, 2},
      {{1.2, 1, 1.8, 1, 1.8, 4, 1.2, 4}, 0, 1, 4},
      {{1, 2.5, 4, 2.5, 4, 3.5, 1, 3.5}, 1, 3, 3},
      {{kNaN, 1, 4, 1, 4, 5, 1, 5}, 1, 1, 5},  // the cut drops the non-number
      {{-1e300, 1, 1e300, 1, 1e300, 5, -1e300, 5}, 1, 1, 5},
  };
  for (const Case& c : cases) {
    WarpSpan t[12];
    for (auto& s : t) s = {-7, -7};
    int32_t first = 99, last = 99;
    EXPECT_EQ(h->clipQuadRowSpans(c.q, rect, 1, t, &first, &last), c.result) << c.q[0];
    EXPECT_EQ(first, c.first) << c.q[0];
    EXPECT_EQ(last, c.last) << c.q[0];
    // Entries past the written rows must keep the -7 fill, and written spans must stay within
    // columns 0 to 9.
    const int written = c.result ? last - first + 1 : 0;
    for (int i = written; i < 12; ++i) EXPECT_EQ(t[i].first, -7) << c.q[0] << " entry " << i;
    for (int i = 0; i < written; ++i) EXPECT_TRUE(t[i].first >= 0 && t[i].last <= 9);
    first = last = 99;
    // With a null table the result and first row are unchanged.
    EXPECT_EQ(h->clipQuadRowSpans(c.q, rect, 1, nullptr, &first, &last), c.result);
    EXPECT_EQ(first, c.first);
  }
}

// The rectangle check and the rows of a box's image, on random transforms
// whose vanishing line often crosses the destination, against the model
// of the level's group.
TEST_P(WarpSpansAtLevel, PerspectiveRowsEqualTheGroupModel) {
  std::mt19937_64 rng(0x7E57 + static_cast<unsigned>(GetParam()));
  std::uniform_real_distribution<double> u(-1, 1);
  const int rounds = RunsEmulated() ? 300 : 3000;
  int covered = 0;
  for (int round = 0; round < rounds; ++round) {
    const double s = 0.3 + 2 * std::fabs(u(rng)), a = 3.2 * u(rng);
    // A scaled rotation with a shift up to 20, small projective terms up to 0.08 and a corner of
    // 0.5 to 1.5, so the vanishing line often crosses the destination.
    const double inv[9] = {s * std::cos(a), -s * std::sin(a), 20 * u(rng), s * std::sin(a),
                           s * std::cos(a), 20 * u(rng), 0.08 * u(rng), 0.08 * u(rng),
                           1 + 0.5 * u(rng)};
    double f[9];
    // The adjugate of inv serves as the forward matrix given to the row set-up.
    h->adjugate3x3(inv, f);
    const int64_t rect[4] = {0, 0, int64_t(rng() % 40), int64_t(rng() % 40)};
    const double box[4] = {-2 + 10 * std::fabs(u(rng)), -2 + 10 * std::fabs(u(rng)),
                           10 + 20 * std::fabs(u(rng)), 10 + 20 * std::fabs(u(rng))};
    const int32_t check = fused ? sm::CheckPerspectiveRect<true>(h, rect, inv)
                                : sm::CheckPerspectiveRect<false>(h, rect, inv);
    ASSERT_EQ(h->checkPerspectiveRect(rect, inv), check) << round;
    std::vector<WarpSpan> want;
    // All row outputs start at 7, so the level and the model must agree also on leaving them
    // unchanged.
    int32_t wf = 7, wl = 7, gf = 7, gl = 7;
    const int32_t r = fused ? sm::PerspectiveRowSpans<true>(h, box, rect, f, inv, &want, &wf, &wl)
                            : sm::PerspectiveRowSpans<false>(h, box, rect, f, inv, &want, &wf, &wl);
    // 64 entries with a -9 fill: at most 40 rows are written for the rect, and the entry after the
    // model's last row must stay -9.
    std::vector<WarpSpan> got(64, WarpSpan{-9, -9});
    ASSERT_EQ(h->perspectiveRowSpans(box, rect, f, inv, got.data(), &gf, &gl), r) << round;
    ASSERT_EQ(gf, wf) << round;
    ASSERT_EQ(gl, wl) << round;
    if (r != 1) continue;
    ++covered;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i].first, want[i].first) << round << " row " << i;
      ASSERT_EQ(got[i].last, want[i].last) << round << " row " << i;
    }
    ASSERT_EQ(got[want.size()].first, -9);
  }
  // More than a tenth of the rounds must produce spans, so the span comparison is actually
  // exercised.
  EXPECT_GT(covered, rounds / 10);
}

// Every level from 0 to kLevelCount - 1 is instantiated; SetUp skips those the machine lacks.
INSTANTIATE_TEST_SUITE_P(Levels, WarpSpansAtLevel, ::testing::Range(0, kLevelCount));

}  // namespace
}  // namespace kf::testing
