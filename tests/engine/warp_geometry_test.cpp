// Warp geometry at every level the machine runs: the documented vectors,
// then random and near-degenerate input against the scalar model of the
// level's group, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine/warp/warp_testing.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/warp_level_test.h"
#include "tests/engine/warp_model.h"

namespace kf::testing {
namespace {

namespace wm = warp_model;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The fixture also sets fused after the base SetUp. It decides both which model variant the level
// must match and which expected column applies.
class WarpGeometryAtLevel : public WarpLevelTest {
 protected:
  void SetUp() override {
    WarpLevelTest::SetUp();
    fused = wm::FusedLevel(GetParam());
  }
  bool fused = false;
};

// Compares bit patterns rather than values, so +0 and -0 differ and a NaN matches only the same
// bits, which == never accepts.
bool SameBits(const double* a, const double* b, int n) {
  return std::memcmp(a, b, sizeof(double) * static_cast<size_t>(n)) == 0;
}

TEST_P(WarpGeometryAtLevel, CheckQuadConvexVectors) {
  // The perturbations 2^-30 and 2^-29 are small enough that fused and unfused products round
  // differently.
  const double p = std::ldexp(1.0, -30), p2 = std::ldexp(1.0, -29);
  struct Case {
    double q[8];
    int32_t lower, upper;  // levels 0-3, levels 4-5
  };
  // Orientation is 1 for the listed order and 0 for the reverse. -4 marks crossing, concave or a
  // NaN first vertex, and -5 marks three on a line or a repeated vertex. A NaN elsewhere, or all
  // NaN, still reads as 0.
  const Case cases[] = {
      {{0, 0, 1, 0, 1, 1, 0, 1}, 1, 1},
      {{0, 0, 0, 1, 1, 1, 1, 0}, 0, 0},
      {{0, 0, 1, 0, 0, 1, 1, 1}, -4, -4},  // bow tie
      {{0, 0, 4, 0, 1, 1, 0, 4}, -4, -4},  // concave
      {{0, 0, 1, 0, 2, 0, 0, 1}, -5, -5},  // three on a line
      {{0, 0, 0, 0, 1, 1, 0, 1}, -5, -5},  // repeated vertex
      {{kNaN, 0, 1, 0, 1, 1, 0, 1}, -4, -4},
      {{0, 0, 0, 1, 1, 1, kNaN, 0}, 0, 0},
      {{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}, 0, 0},
      {{-0.0, 0, 0, 1, 1, 1, 1, -0.0}, 0, 0},
      // The rounding margin: both products of K1 round alike unfused.
      {{0, 0, 1 + p, 1 + p2, 2 + p, 2 + p2 + p, 0, 5}, -5, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(h->checkQuadConvex(c.q), fused ? c.upper : c.lower);
}

TEST_P(WarpGeometryAtLevel, MappingVectors) {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double rect[4] = {2, 3, 7, 9};
  double q[8];
  // The corners come out in the order (x0, y0), (x1, y0), (x1, y1), (x0, y1).
  h->perspectiveRectToQuad(identity, rect, q);
  const double corners[8] = {2, 3, 7, 3, 7, 9, 2, 9};
  EXPECT_TRUE(SameBits(q, corners, 8));
  // x1 < x0 mirrors: the orientation flips.
  const double mirrored[4] = {7, 3, 2, 9};
  h->perspectiveRectToQuad(identity, mirrored, q);
  EXPECT_EQ(h->checkQuadConvex(q), 0);
  // A zero denominator gives infinities or NaN, no error.
  const double flat[9] = {1, 0, 0, 0, 1, 0, 1, 0, 0};
  const double atZero[4] = {0, 0, 1, 1};
  h->perspectiveRectToQuad(flat, atZero, q);
  EXPECT_FALSE(std::isfinite(q[0]));
  // AffineRectToQuad reads nothing after c5.
  const double affine[9] = {2, 0, 1, 0, 3, -1, kNaN, kNaN, kNaN};
  const int64_t irect[4] = {0, 0, 1, 1};
  h->affineRectToQuad(affine, irect, q);
  // Worked: x' = 2x + 1 and y' = 3y - 1. So (0, 0) maps to (1, -1), (1, 0) to (3, -1), (1, 1) to
  // (3, 2), and (0, 1) to (1, 2).
  const double mapped[8] = {1, -1, 3, -1, 3, 2, 1, 2};
  EXPECT_TRUE(SameBits(q, mapped, 8));
  // Integer corners beyond 2^53 are rounded to doubles first.
  const int64_t big[4] = {(int64_t{1} << 53) + 1, 0, (int64_t{1} << 53) + 3, 1};
  h->perspectiveIntRectToQuad(identity, big, q);
  // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2 and rounds to even, giving 2^53; 2^53 + 3
  // rounds up to 2^53 + 4.
  EXPECT_EQ(q[0], std::ldexp(1.0, 53));
  EXPECT_EQ(q[2], std::ldexp(1.0, 53) + 4);
}

TEST_P(WarpGeometryAtLevel, TransformVectors) {
  const double unit[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const double two[8] = {0, 0, 2, 0, 2, 2, 0, 2};
  const double a2[8] = {5, 5, 15, 5, 15, 25, 5, 25};
  const double b2[8] = {0, 0, 10, 0, 10, 20, 0, 20};
  double m[9];
  int32_t o = -1;
  h->perspectiveQuadToQuad(unit, two, m, &o);
  // The matrix is homogeneous and not normalised: dividing by c8 = 4 gives x / 2, taking the
  // second quadrangle onto the first.
  const double want1[9] = {2, 0, 0, 0, 2, 0, 0, 0, 4};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], want1[i]) << i;
  EXPECT_EQ(o, 1);
  h->perspectiveQuadToQuad(a2, b2, m, &o);
  // (200x + 1000) / 200 = x + 5, which takes b2's (0, 0) to a2's (5, 5).
  const double want2[9] = {200, 0, 1000, 0, 200, 1000, 0, 0, 200};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], want2[i]) << i;
  h->affineFrom3Points(unit, two, m, &o);
  const double want3[6] = {0.5, 0, 0, 0, 0.5, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m[i], want3[i]) << i;
  EXPECT_EQ(o, 1);
  h->affineFrom3Points(a2, b2, m, &o);
  const double want4[6] = {1, 0, 5, 0, 1, 5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m[i], want4[i]) << i;
  // Rectangle to quadrangle: the identity either way, orientation 1.
  const int64_t r01[4] = {0, 0, 1, 1};
  for (int32_t flag : {0, 1}) {
    h->perspectiveFromRectQuad(r01, unit, m, &o, flag);
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], id[i]) << i;  // -0 == 0
    EXPECT_EQ(o, 1);
  }
  // The reversed vertex order swaps x and y and gives orientation 0.
  const double reversed[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  h->perspectiveFromRectQuad(r01, reversed, m, &o, 1);
  EXPECT_EQ(o, 0);
  EXPECT_EQ(m[1], 1.0);
  EXPECT_EQ(m[3], 1.0);
  // Adjugate: m times its adjugate is det(m) times the identity.
  const double g[9] = {2, 1, 0, 0, 3, 1, 1, 0, 1};
  double adj[9];
  h->adjugate3x3(g, adj);
  const double wantAdj[9] = {3, -1, 1, 1, 2, -2, -3, 1, 6};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(adj[i], wantAdj[i]) << i;
}

// Random and near-degenerate quadrangles: each level equals its group's model.
TEST_P(WarpGeometryAtLevel, MatchesTheModelOfItsGroup) {
  // The seed is fixed per level, so any failing round reproduces.
  std::mt19937_64 rng(1234 + GetParam());
  std::uniform_real_distribution<double> coord(-1000.0, 1000.0);
  std::uniform_real_distribution<double> tiny(-1e-12, 1e-12);
  // Emulated runs get a tenth of the rounds.
  const int rounds = RunsEmulated() ? 300 : 3000;
  for (int round = 0; round < rounds; ++round) {
    double q[8], b[8], c[9];
    for (double& v : q) v = coord(rng);
    for (double& v : b) v = coord(rng);
    for (double& v : c) v = coord(rng) / 100.0;
    if (round % 3 == 1) {
      // Vertex 2 almost on the line through vertices 1 and 3.
      const double t = std::uniform_real_distribution<double>(0.1, 0.9)(rng);
      q[4] = q[2] + t * (q[6] - q[2]) + tiny(rng);
      q[5] = q[3] + t * (q[7] - q[3]) + tiny(rng);
    }
    if (round % 3 == 2) {
      // A nearly affine matrix: the last row close to (0, 0, 1).
      c[6] = tiny(rng);
      c[7] = tiny(rng);
      c[8] = 1.0;
    }
    SCOPED_TRACE(round);
    double got[9], want[9];
    int32_t og = -7, ow = -7;
    const int32_t convex = h->checkQuadConvex(q);
    EXPECT_EQ(convex, fused ? wm::CheckQuadConvex<true>(q) : wm::CheckQuadConvex<false>(q));
    // Corners drawn from two random quadrangles often have x1 < x0, so mirrored rectangles are
    // covered as well.
    const double rect[4] = {q[0], q[1], b[0], b[1]};
    h->perspectiveRectToQuad(c, rect, got);
    fused ? wm::PerspectiveRectToQuad<true>(c, rect, want)
          : wm::PerspectiveRectToQuad<false>(c, rect, want);
    EXPECT_TRUE(SameBits(got, want, 8));
    // static_cast truncates toward zero.
    const int64_t irect[4] = {static_cast<int64_t>(q[0]), static_cast<int64_t>(q[1]),
                              static_cast<int64_t>(b[0]), static_cast<int64_t>(b[1])};
    h->perspectiveIntRectToQuad(c, irect, got);
    fused ? wm::PerspectiveIntRectToQuad<true>(c, irect, want)
          : wm::PerspectiveIntRectToQuad<false>(c, irect, want);
    EXPECT_TRUE(SameBits(got, want, 8));
    h->affineRectToQuad(c, irect, got);
    fused ? wm::AffineRectToQuad<true>(c, irect, want) : wm::AffineRectToQuad<false>(c, irect, want);
    EXPECT_TRUE(SameBits(got, want, 8));
    h->affinePoint(c, q[0], q[1], got, got + 1);
    fused ? wm::AffinePoint<true>(c, q[0], q[1], want, want + 1)
          : wm::AffinePoint<false>(c, q[0], q[1], want, want + 1);
    EXPECT_TRUE(SameBits(got, want, 2));
    h->perspectivePoint(c, q[0], q[1], got, got + 1);
    fused ? wm::PerspectivePoint<true>(c, q[0], q[1], want, want + 1)
          : wm::PerspectivePoint<false>(c, q[0], q[1], want, want + 1);
    EXPECT_TRUE(SameBits(got, want, 2));
    h->adjugate3x3(c, got);
    fused ? wm::Adjugate<true>(c, want) : wm::Adjugate<false>(c, want);
    EXPECT_TRUE(SameBits(got, want, 9));
    // The second corner lies 1 to 50 columns and 1 to 70 rows past the first.
    const int64_t r[4] = {irect[0], irect[1], irect[0] + 1 + (round % 50),
                          irect[1] + 1 + (round % 70)};
    for (int32_t flag : {0, 1}) {
      h->perspectiveFromRectQuad(r, q, got, &og, flag);
      fused ? wm::PerspectiveFromRectQuad<true>(r, q, want, &ow, flag)
            : wm::PerspectiveFromRectQuad<false>(r, q, want, &ow, flag);
      EXPECT_TRUE(SameBits(got, want, 9));
      EXPECT_EQ(og, ow);
    }
    // A quadrangle the level's test accepts never gives a zero divisor.
    if (convex >= 0) {
      for (double v : got) EXPECT_FALSE(std::isinf(v));
    }
    h->perspectiveQuadToQuad(q, b, got, &og);
    // The quad-to-quad model has no fused variant, so every level must match the same one.
    wm::PerspectiveQuadToQuad(q, b, want, &ow);
    EXPECT_TRUE(SameBits(got, want, 9));
    EXPECT_EQ(og, ow);
    h->affineFrom3Points(q, b, got, &og);
    fused ? wm::AffineFrom3Points<true>(q, b, want, &ow)
          : wm::AffineFrom3Points<false>(q, b, want, &ow);
    EXPECT_TRUE(SameBits(got, want, 6));
    EXPECT_EQ(og, ow);
  }
}

// ---- Cubic coefficients ---------------------------------------------------------

TEST_P(WarpGeometryAtLevel, CubicCoefficientTables) {
  // Levels 0 and 1 carry no cubic helpers.
  if (GetParam() < 2) {
    EXPECT_EQ(h->cubicCoeffsBC, nullptr);
    EXPECT_EQ(h->spreadCubicCoeffs, nullptr);
    return;
  }
  struct Case {
    double b, c;
    float rows[16];
  };
  // Each weight j is t[j]x^3 + t[4+j]x^2 + t[8+j]x + t[12+j], as evaluated below. Because memcmp
  // compares bits, the -0.0f entries must match exactly.
  const Case cases[] = {
      {0, 0.5, {-0.5f, 1.5f, -1.5f, 0.5f, 1, -2.5f, 2, -0.5f, -0.5f, 0, 0.5f, 0, 0, 1, 0, 0}},
      {1, 0, {-1 / 6.f, 0.5f, -0.5f, 1 / 6.f, 0.5f, -1, 0.5f, -0.0f, -0.5f, 0, 0.5f, 0, 1 / 6.f,
              2 / 3.f, 1 / 6.f, 0}},
      {0, 0, {-0.0f, 2, -2, 0, 0, -3, 3, -0.0f, -0.0f, 0, 0, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    float t[16];
    h->cubicCoeffsBC(c.b, c.c, t);
    EXPECT_EQ(std::memcmp(t, c.rows, sizeof t), 0) << c.b << "," << c.c;
  }
  // Weights at t = 0.5 for (0, 0.5), and the sum of the weights anywhere.
  float t[16];
  h->cubicCoeffsBC(0, 0.5, t);
  const float want[4] = {-0.0625f, 0.5625f, 0.5625f, -0.0625f};
  for (int j = 0; j < 4; ++j) {
    // Horner at x = 0.5 uses x^3 = 0.125 and x^2 = 0.25. For weight 1 this gives 1.5 * 0.125 - 2.5
    // * 0.25 + 0 + 1 = 0.5625.
    const float w = ((t[j] * 0.125f + t[4 + j] * 0.25f) + t[8 + j] * 0.5f) + t[12 + j];
    EXPECT_EQ(w, want[j]) << j;
  }
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> bc(-2.0, 2.0);
  for (int round = 0; round < 500; ++round) {
    const double b = bc(rng), c = bc(rng);
    float got[16], model[16];
    h->cubicCoeffsBC(b, c, got);
    fused ? wm::CubicCoeffsBC<true>(b, c, model) : wm::CubicCoeffsBC<false>(b, c, model);
    ASSERT_EQ(std::memcmp(got, model, sizeof got), 0) << b << "," << c;
    const double x = round / 500.0;
    double sum = 0;
    for (int j = 0; j < 4; ++j)
      sum += ((got[j] * x + got[4 + j]) * x + got[8 + j]) * x + got[12 + j];
    // For any B and C drawn here, the four weights sum to 1 within 1e-5.
    EXPECT_NEAR(sum, 1.0, 1e-5);
  }
  // Non-numbers: entries 9, 11 and 15 stay +0; B alone spares 7, C alone
  // spares 12 to 14.
  h->cubicCoeffsBC(kNaN, 0.5, t);
  for (int i = 0; i < 16; ++i) {
    const bool spared = i == 7 || i == 9 || i == 11 || i == 15;
    EXPECT_EQ(std::isnan(t[i]), !spared) << i;
  }
  h->cubicCoeffsBC(0.5, kNaN, t);
  for (int i = 0; i < 16; ++i) {
    const bool spared = i == 9 || i == 11 || (i >= 12 && i <= 15);
    EXPECT_EQ(std::isnan(t[i]), !spared) << i;
  }
  for (int i : {9, 11, 15}) EXPECT_FALSE(std::signbit(t[i]));
  // The spread form exists only from level 3. It repeats each row of four coefficients twice,
  // filling eight floats.
  if (GetParam() >= 3) {
    float spread[32];
    h->spreadCubicCoeffs(t, spread);
    for (int r = 0; r < 4; ++r)
      for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(std::memcmp(spread + 8 * r + j, t + 4 * r + j, 4), 0);
        EXPECT_EQ(std::memcmp(spread + 8 * r + 4 + j, t + 4 * r + j, 4), 0);
      }
  } else {
    EXPECT_EQ(h->spreadCubicCoeffs, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, WarpGeometryAtLevel, ::testing::Range(0, kLevelCount));

}  // namespace
}  // namespace kf::testing
