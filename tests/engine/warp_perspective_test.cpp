// Perspective nearest and bilinear warp at every level the machine runs:
// each level against the scalar model of its group, documented vectors,
// statuses, work-buffer bounds and a double-precision reference.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/status.h"
#include "engine/warp/warp_testing.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/warp_level_test.h"
#include "tests/engine/model/perspective_model.h"

namespace kf::testing {
namespace {

namespace pm = perspective_model;

// Hand-made spec: the fields the drivers read.
struct SpecBuilder {
  WarpSpec spec{};
  std::vector<WarpSpan> inner, outer;
  SpecBuilder(int interp, int srcW, int srcH, int dstW, int dstH, const double* c, int border) {
    spec.srcWidth = srcW;
    spec.srcHeight = srcH;
    spec.dstWidth = dstW;
    spec.dstHeight = dstH;
    spec.transformKind = WarpTransformPerspective;
    spec.dataType = WarpDataType8u;
    spec.interpolation = interp;
    spec.channels = 4;
    spec.borderType = border;
    for (int i = 0; i < 9; ++i) spec.coeffs[i] = c[i];
  }
  void Inner(int32_t first, std::vector<WarpSpan> t) {
    inner = std::move(t);
    spec.firstRow = first;
    spec.lastRow = first + int32_t(inner.size()) - 1;
    spec.spans = inner.empty() ? nullptr : inner.data();
  }
  void Outer(int32_t first, std::vector<WarpSpan> t) {
    outer = std::move(t);
    spec.outerFirstRow = first;
    spec.outerLastRow = first + int32_t(outer.size()) - 1;
    spec.outerSpans = outer.empty() ? nullptr : outer.data();
  }
};

struct Image {
  int w, h;
  int32_t step;
  std::vector<uint8_t> px;
  Image(int w_, int h_, uint32_t seed) : w(w_), h(h_), step(4 * w_ + 12), px(size_t(step) * h_) {
    std::mt19937 g(seed);
    for (auto& b : px) b = uint8_t(g());
  }
  uint8_t* at(int x, int y) { return px.data() + size_t(y) * step + 4 * x; }
};

const uint8_t kBorderBytes[4] = {11, 22, 33, 44};

class PerspectiveAtLevel : public WarpLevelTest {
 protected:
  using Driver = EngineStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, EnginePoint,
                                  EngineSize, const WarpSpec*, const uint8_t*, void*);
  Driver DriverOf(int interp) const {
    return interp == 1 ? h->perspectiveNearestDriver
                       : (interp == 2 ? h->perspectiveLinearDriver : h->perspectiveCubicDriver);
  }
  // Runs the driver on a tile of `dst` (whole destination), with a work
  // buffer of exactly the query's size whose tail past that is poisoned.
  EngineStatus Run(int interp, const WarpSpec& spec, Image& src, Image& dst, int x0, int y0,
                   int tw, int th, const uint8_t* border = kBorderBytes) {
    return RunAt(interp, spec, src.px.data(), src.step, dst, x0, y0, tw, th, border);
  }
  EngineStatus RunAt(int interp, const WarpSpec& spec, const uint8_t* srcOrigin, int32_t srcStep,
                     Image& dst, int x0, int y0, int tw, int th,
                     const uint8_t* border = kBorderBytes) {
    int64_t tile[2] = {tw, th}, size = 0;
    EXPECT_EQ(h->computeWarpWorkSize(&spec, tile, &size), 0);
    std::vector<uint64_t> work(size_t(size + 64) / 8 + 8, 0xA5A5A5A5A5A5A5A5ull);
    std::vector<uint64_t> before = work;
    lastWork = reinterpret_cast<uintptr_t>(work.data());
    const EngineStatus s =
        DriverOf(interp)(srcOrigin, srcStep, dst.at(x0, y0), dst.step, EnginePoint{x0, y0},
                         EngineSize{tw, th}, &spec, border, work.data());
    const size_t usable = size_t(size) / 8;
    for (size_t i = usable; i < work.size(); ++i)
      EXPECT_EQ(work[i], before[i]) << "work touched at byte " << 8 * i << " of " << size;
    return s;
  }
  uintptr_t lastWork = 0;  // the work buffer RunAt gave the driver last
};

const uint8_t* const kBorder = kBorderBytes;

// Random tables: inner runs nested in outer runs, some empty or off the tile.
void RandomTables(std::mt19937& g, SpecBuilder& b, int dstW, int dstH, bool withOuter) {
  std::uniform_int_distribution<int> col(-6, dstW + 6);
  const int f1 = int(g() % 6) - 2, l1 = dstH - 1 - int(g() % 6) + 2;
  std::vector<WarpSpan> outer, inner;
  for (int y = f1; y <= l1; ++y) {
    int a = col(g), c = col(g);
    if (a > c) std::swap(a, c);
    if (g() % 9 == 0) std::swap(a, c);  // an empty run
    outer.push_back({a, c});
  }
  const int f2 = f1 + int(g() % 4), l2 = l1 - int(g() % 4);
  for (int y = f2; y <= l2; ++y) {
    const WarpSpan o = outer[y - f1];
    if (o.first > o.last || g() % 7 == 0) {
      inner.push_back({5, 4});
      continue;
    }
    int a = o.first + int(g() % 3), c = o.last - int(g() % 3);
    inner.push_back({a, c});
  }
  b.Inner(f2, inner);
  if (withOuter) b.Outer(f1, outer);
}

void RandomCoeffs(std::mt19937& g, double* c, int srcW, int srcH, int kind) {
  std::uniform_real_distribution<double> u(-1, 1);
  c[0] = 0.9 + 0.3 * u(g);
  c[1] = 0.2 * u(g);
  c[2] = srcW * 0.1 * u(g);
  c[3] = 0.2 * u(g);
  c[4] = 0.9 + 0.3 * u(g);
  c[5] = srcH * 0.1 * u(g);
  c[6] = 0.004 * u(g);
  c[7] = 0.004 * u(g);
  c[8] = 1.0;
  if (kind == 1) {  // a horizon crosses the tile
    c[6] = 0.05;
    c[8] = -0.4;
  } else if (kind == 2) {
    c[2] = std::numeric_limits<double>::quiet_NaN();
  }
}

TEST_P(PerspectiveAtLevel, EveryFormMatchesTheModel) {
  const int level = GetParam();
  const int rounds = RunsEmulated() ? 12 : 600;
  std::mt19937 g(7000 + level);
  const int borders[] = {WarpBorderReplicate, WarpBorderConstant, WarpBorderTransparent,
                         WarpBorderInMem, 0xF6, 0x21, 0x1000 /* range test */};
  for (int round = 0; round < rounds; ++round) {
    const int interp = 1 + (round & 1);
    const int srcW = 2 + int(g() % 40), srcH = 2 + int(g() % 30);
    const int dstW = 1 + int(g() % 50), dstH = 1 + int(g() % 30);
    double c[9];
    RandomCoeffs(g, c, srcW, srcH, round % 10 == 3 ? 1 : (round % 17 == 5 ? 2 : 0));
    int border = borders[g() % 7];
    const bool rangeTest = border == 0x1000;
    if (rangeTest) {
      if (interp != 1) continue;
      border = WarpBorderReplicate;
    }
    SpecBuilder b(interp, srcW, srcH, dstW, dstH, c, border);
    b.spec.rangeTestRows = rangeTest ? 1 : 0;
    RandomTables(g, b, dstW, dstH, (border & 15) == 6 || rangeTest || g() % 3 == 0);
    Image src(srcW, srcH, g()), dst(dstW, dstH, g());
    Image want = dst;
    const int x0 = int(g() % dstW), y0 = int(g() % dstH);
    const int tw = 1 + int(g() % (dstW - x0)), th = 1 + int(g() % (dstH - y0));
    // Every third round lays the source bottom-up: origin at its last row,
    // negative step.
    const bool bottomUp = round % 3 == 1;
    const uint8_t* origin = bottomUp ? src.at(0, srcH - 1) : src.px.data();
    const int32_t step = bottomUp ? -src.step : src.step;
    const EngineStatus got = RunAt(interp, b.spec, origin, step, dst, x0, y0, tw, th, kBorder);
    const int32_t model = pm::Tile(level, interp, b.spec, origin, step, want.px.data(), want.step,
                                   x0, y0, x0 + tw - 1, y0 + th - 1, kBorder, nullptr, lastWork);
    ASSERT_EQ(got, model) << "round " << round;
    for (int y = 0; y < dstH; ++y)
      for (int x = 0; x < dstW; ++x)
        ASSERT_EQ(std::memcmp(dst.at(x, y), want.at(x, y), 4), 0)
            << "round " << round << " interp " << interp << " border " << border << " pixel "
            << x << "," << y << " tile " << x0 << "," << y0 << " " << tw << "x" << th
            << (bottomUp ? " bottom-up" : "");
  }
}

// Identity maps copy the source at every level, whatever the form; one
// column and one row tiles too.
TEST_P(PerspectiveAtLevel, IdentityCopies) {
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int interp = 1; interp <= 2; ++interp)
    for (int border : {WarpBorderReplicate, WarpBorderTransparent, WarpBorderConstant}) {
      for (auto [tw, th] : {std::pair{20, 12}, std::pair{1, 12}, std::pair{20, 1}}) {
        SpecBuilder b(interp, 20, 12, 20, 12, id, border);
        b.Inner(0, std::vector<WarpSpan>(12, WarpSpan{0, 19}));
        b.Outer(0, std::vector<WarpSpan>(12, WarpSpan{0, 19}));
        Image src(20, 12, 3), dst(20, 12, 4);
        ASSERT_EQ(Run(interp, b.spec, src, dst, 0, 0, tw, th, kBorder), 0);
        for (int y = 0; y < th; ++y)
          ASSERT_EQ(std::memcmp(dst.at(0, y), src.at(0, y), 4 * size_t(tw)), 0)
              << interp << " " << border << " row " << y;
      }
    }
}

// Inner range 40..50 passed at entry 30 of a table over rows 10..50; a tile
// below it is empty: spans-only answers 30 and writes nothing, replicate
// writes every pixel.
TEST_P(PerspectiveAtLevel, TilesCutTheTables) {
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<WarpSpan> t;
  for (int y = 10; y <= 50; ++y) t.push_back({y - 10, y - 10});  // column = entry index
  for (int interp = 1; interp <= 2; ++interp) {
    SpecBuilder b(interp, 64, 100, 64, 100, id, WarpBorderTransparent);
    b.Inner(10, t);
    Image src(64, 100, 9), dst(64, 100, 10);
    const Image before = dst;
    ASSERT_EQ(Run(interp, b.spec, src, dst, 0, 40, 64, 40), 0);
    for (int y = 40; y < 80; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool drawn = y <= 50 && x == y - 10;
        const uint8_t* want = drawn ? src.at(x, y) : before.px.data() + size_t(y) * dst.step + 4 * x;
        ASSERT_EQ(std::memcmp(dst.at(x, y), want, 4), 0) << x << "," << y;
      }
    Image dst2(64, 100, 11);
    const Image before2 = dst2;
    EXPECT_EQ(Run(interp, b.spec, src, dst2, 0, 60, 64, 40), StatusNoOverlap);
    EXPECT_EQ(dst2.px, before2.px);
    // 0xF6: constant with every in-memory bit takes the spans-only form.
    b.spec.borderType = 0xF6;
    EXPECT_EQ(Run(interp, b.spec, src, dst2, 0, 60, 64, 40), StatusNoOverlap);
    EXPECT_EQ(dst2.px, before2.px);
    // A null table is empty whatever its rows.
    b.spec.spans = nullptr;
    EXPECT_EQ(Run(interp, b.spec, src, dst2, 0, 10, 64, 40), StatusNoOverlap);
    b.spec.borderType = WarpBorderReplicate;
    EXPECT_EQ(Run(interp, b.spec, src, dst2, 0, 60, 64, 40), 0);
    for (int y = 60; y < 100; ++y)  // identity, so replicate gives the source
      ASSERT_EQ(std::memcmp(dst2.at(0, y), src.at(0, y), 4 * 64), 0) << y;
  }
}

// One-pixel runs count as written.
TEST_P(PerspectiveAtLevel, OnePixelRunsAreWritten) {
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int interp = 1; interp <= 2; ++interp) {
    SpecBuilder b(interp, 8, 8, 8, 8, id, WarpBorderInMem);
    b.Inner(3, {{5, 5}});
    Image src(8, 8, 1), dst(8, 8, 2);
    EXPECT_EQ(Run(interp, b.spec, src, dst, 0, 0, 8, 8), 0);
    EXPECT_EQ(std::memcmp(dst.at(5, 3), src.at(5, 3), 4), 0);
  }
}

// Smooth edges run after a spans-only tile that drew nothing.
TEST_P(PerspectiveAtLevel, SmoothPassAfterNoOverlap) {
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  SpecBuilder b(2, 32, 32, 32, 32, id, WarpBorderTransparent);
  std::vector<WarpSpan> t;
  for (int y = 0; y < 32; ++y) t.push_back({0, 15});
  b.Inner(0, t);
  b.spec.smoothEdge = 1;
  const double quad[8] = {-0.5, -0.5, 15.5, -0.5, 15.5, 31.5, -0.5, 31.5};
  std::memcpy(b.spec.dstQuad, quad, sizeof quad);
  Image src(32, 32, 5), dst(32, 32, 6), ref(32, 32, 6);
  // The tile holds only column 16, just outside the edge: nothing is drawn,
  // the smooth pass blends it, as it would on the same tile by itself.
  EXPECT_EQ(Run(2, b.spec, src, dst, 16, 0, 1, 32), StatusNoOverlap);
  const int64_t rect[4] = {16, 0, 16, 31};
  h->warpSmoothEdges(ref.px.data(), ref.step, 4, b.spec.dstQuad, rect, b.spec.orientation,
                     &b.spec);
  EXPECT_EQ(dst.px, ref.px);
}

TEST_P(PerspectiveAtLevel, NearestRoundingVectors) {
  // One row, positions given by c2 offset; hiX = 9.
  struct Case {
    double x;
    int scalarCol, vectorCol, rangeCol;  // -1: border
  };
  const Case cases[] = {{2.5, 3, 3, 3},     {-0.5, 0, 0, 0},      {-1.5, 0, 0, -1},
                        {9.49, 9, 9, 9},    {9.5, 9, 9, -1},      {3.4999999999999996, 3, 3, 3},
                        {std::nextafter(0.5, 0.0), 0, 1, 0}};  // v + 0.5 rounds up to 1
  Image src(10, 2, 12);
  for (const Case& k : cases) {
    const double xs[1] = {k.x}, ys[1] = {0.0};
    uint8_t out[4];
    h->gatherNearestConst4(src.px.data(), src.step, out, 1, xs, ys, 9, 1, kBorder);
    EXPECT_EQ(std::memcmp(out, k.rangeCol < 0 ? kBorder : src.at(k.rangeCol, 0), 4), 0) << k.x;
    if (h->gatherNearestClamp4 != nullptr) {
      h->gatherNearestClamp4(src.px.data(), src.step, out, 1, xs, ys, 9, 1);
      EXPECT_EQ(std::memcmp(out, src.at(k.scalarCol, 0), 4), 0) << k.x;
    }
    // Through the replicate form: c2 = x, identity otherwise, one pixel.
    const double c[9] = {1, 0, k.x, 0, 1, 0, 0, 0, 1};
    SpecBuilder b(1, 10, 2, 1, 1, c, WarpBorderReplicate);
    Image dst(1, 1, 1);
    ASSERT_EQ(Run(1, b.spec, src, dst, 0, 0, 1, 1, kBorder), 0);
    EXPECT_EQ(std::memcmp(dst.at(0, 0), src.at(GetParam() <= 1 ? k.scalarCol : k.vectorCol, 0), 4),
              0)
        << k.x;
  }
}

TEST_P(PerspectiveAtLevel, LinearVectors) {
  // Source row 0: channel 0 = 2, 3, 4, 3; row 1 equal.
  Image src(4, 2, 0);
  const uint8_t vals[4] = {2, 3, 4, 3};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) std::memset(src.at(x, y), vals[x], 4);
  struct Case {
    double x;
    int border;
    uint8_t want;
  };
  // Ties to even: 2.5 -> 2, 3.5 -> 4. Constant: sx = -1 is the border
  // alone; hiX + 0.5 = 3.5 halves column 3 (3) and the border (11) -> 7.
  const Case cases[] = {{0.5, WarpBorderReplicate, 2},  {1.5, WarpBorderReplicate, 4},
                        {-1.0, WarpBorderConstant, 11}, {3.5, WarpBorderConstant, 7},
                        {3.0, WarpBorderConstant, 3},   {-7.0, WarpBorderReplicate, 2},
                        {90.0, WarpBorderReplicate, 3}};
  for (const Case& k : cases) {
    const double c[9] = {1, 0, k.x, 0, 1, 0, 0, 0, 1};
    SpecBuilder b(2, 4, 2, 1, 1, c, k.border);
    b.Outer(0, {{0, 0}});
    Image dst(1, 1, 1);
    ASSERT_EQ(Run(2, b.spec, src, dst, 0, 0, 1, 1, kBorder), 0);
    EXPECT_EQ(dst.at(0, 0)[0], k.want) << k.x;
  }
  // Inside runs reaching hiX exactly give the last column.
  const double c[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  SpecBuilder b(2, 4, 2, 4, 2, c, WarpBorderTransparent);
  b.Inner(0, {{0, 3}, {0, 3}});
  Image dst(4, 2, 1);
  ASSERT_EQ(Run(2, b.spec, src, dst, 0, 0, 4, 2, kBorder), 0);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.at(x, 1)[0], vals[x]);
}

// The double-precision reference: nearest picks the half-up pixel unless the
// position lies within 1e-6 of a half; bilinear within one unit.
TEST_P(PerspectiveAtLevel, CloseToTheExactWarp) {
  std::mt19937 g(99 + GetParam());
  const int rounds = RunsEmulated() ? 4 : 30;
  for (int round = 0; round < rounds; ++round) {
    double c[9];
    RandomCoeffs(g, c, 60, 60, 0);
    for (int interp = 1; interp <= 2; ++interp) {
      SpecBuilder b(interp, 60, 60, 40, 40, c, WarpBorderReplicate);
      Image src(60, 60, g()), dst(40, 40, 0);
      ASSERT_EQ(Run(interp, b.spec, src, dst, 0, 0, 40, 40, kBorder), 0);
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
          const double w = c[6] * x + c[7] * y + c[8];
          const double sx = (c[0] * x + c[1] * y + c[2]) / w, sy = (c[3] * x + c[4] * y + c[5]) / w;
          if (interp == 1) {
            auto nearHalf = [](double v) { return std::fabs(v - std::floor(v) - 0.5) < 1e-6; };
            if (nearHalf(sx) || nearHalf(sy)) continue;
            const int ix = std::clamp(int(std::floor(sx + 0.5)), 0, 59);
            const int iy = std::clamp(int(std::floor(sy + 0.5)), 0, 59);
            ASSERT_EQ(std::memcmp(dst.at(x, y), src.at(ix, iy), 4), 0) << x << "," << y;
          } else {
            const double fx0 = std::floor(sx), fy0 = std::floor(sy);
            const double fx = sx - fx0, fy = sy - fy0;
            auto tap = [&](double tx, double ty, int ch) {
              const int ix = std::clamp(int(tx), 0, 59), iy = std::clamp(int(ty), 0, 59);
              return double(src.at(ix, iy)[ch]);
            };
            for (int ch = 0; ch < 4; ++ch) {
              const double v = (1 - fy) * ((1 - fx) * tap(fx0, fy0, ch) + fx * tap(fx0 + 1, fy0, ch)) +
                               fy * ((1 - fx) * tap(fx0, fy0 + 1, ch) + fx * tap(fx0 + 1, fy0 + 1, ch));
              ASSERT_NEAR(double(dst.at(x, y)[ch]), v, 1.0) << x << "," << y;
            }
          }
        }
    }
  }
}

TEST_P(PerspectiveAtLevel, RowPointsBlocks) {
  if (h->perspectiveRowPoints == nullptr) GTEST_SKIP() << "no row points below level 2";
  // Columns 4..7 of 12 and 4..11 of 13 take the product reciprocal; the
  // others are exact quotients. Longer runs (17: an odd number of middle
  // blocks, 30: an even number and a pair tail) check the block stepping.
  const double Y = 3.3, X = 1.7, W = 1.9, c0 = 0.37, c3 = -0.21, c6 = 0.013;
  for (int n : {12, 13, 17, 30}) {
    const double num[2] = {Y, X}, ns[2] = {c3, c0}, den[2] = {W, W + c6}, ds[2] = {c6, c6};
    std::vector<double> out(2 * n);
    h->perspectiveRowPoints(5, 5 + n - 1, num, ns, den, ds, out.data());
    const double cc[9] = {c0, 0, X, c3, 0, Y, c6, 0, W};
    const auto want = pm::RunPoints(GetParam() >= 4 ? pm::Group::Fused : pm::Group::Vector, cc,
                                    X, Y, W, 5, 5 + n - 1);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(out[2 * i], want[i].y) << n << " " << i;
      EXPECT_EQ(out[2 * i + 1], want[i].x) << n << " " << i;
    }
  }
  // Empty runs write nothing.
  double guard[4] = {7, 7, 7, 7};
  const double z[2] = {0, 0};
  h->perspectiveRowPoints(3, 2, z, z, z, z, guard);
  EXPECT_EQ(guard[0], 7);
  h->perspectiveRowCoords(guard, 0, 0, 0, 0, 1, 0, 0, 0);
  EXPECT_EQ(guard[0], 7);
}

// PerspectiveRowCoords writes exactly 2 count doubles, x then y, bit for
// bit as the level's model, for runs of every length that moves the head,
// the vector steps or the tail, with the y array at each 8-byte offset
// from a 32-byte boundary and at a 4-byte offset.
TEST_P(PerspectiveAtLevel, RowCoordsMatchTheModel) {
  const int level = GetParam();
  std::mt19937 g(4100 + level);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<int32_t> counts;
  for (int32_t n = 1; n <= 40; ++n) counts.push_back(n);
  for (int32_t n : {230, 231, 422, 423, 500}) counts.push_back(n);
  // Room for 2 x 500 doubles at any offset, with guard bytes around.
  std::vector<uint8_t> bytes(16 * 500 + 320);
  const uintptr_t base = (reinterpret_cast<uintptr_t>(bytes.data()) + 63) & ~uintptr_t{31};
  for (int32_t n : counts)
    for (uintptr_t yOffset : {0, 8, 16, 24, 4})
      for (int round = 0; round < 2; ++round) {
        const double c0 = 0.9 + 0.3 * u(g), c3 = 0.2 * u(g), c6 = 0.004 * u(g);
        const double X = 40 * u(g), Y = 30 * u(g), W = 1 + 0.3 * u(g);
        const int32_t xStart = int32_t(g() % 600) - 300;
        const uintptr_t yArray = base + 32 * 126 + yOffset;  // 8 x 500 bytes and more below
        const uintptr_t outAt = yArray - 8 * uintptr_t(n);
        ASSERT_GE(outAt, reinterpret_cast<uintptr_t>(bytes.data()) + 8);
        std::fill(bytes.begin(), bytes.end(), 0xEE);
        h->perspectiveRowCoords(reinterpret_cast<double*>(outAt), n, xStart, X, Y, W, c0, c3, c6);
        const std::vector<double> want =
            pm::RowCoords(level, yArray, n, xStart, X, Y, W, c0, c3, c6);
        const size_t first = outAt - reinterpret_cast<uintptr_t>(bytes.data());
        ASSERT_EQ(std::memcmp(bytes.data() + first, want.data(), 16 * size_t(n)), 0)
            << "count " << n << " y offset " << yOffset << " round " << round;
        for (size_t i = 0; i < bytes.size(); ++i) {
          if (i < first || i >= first + 16 * size_t(n)) {
            ASSERT_EQ(bytes[i], 0xEE) << "count " << n << " byte " << i;
          }
        }
      }
}

// The Part's edge cases at every level: empty runs write nothing, one
// column divides the row terms themselves, identity coefficients give the
// column and row exactly, whatever the run and the y array's offset.
TEST_P(PerspectiveAtLevel, RowCoordsEdgeCases) {
  alignas(32) double buffer[2 * 600 + 8];
  auto at = [&](int32_t n, int yOffset) {
    const uintptr_t y = (reinterpret_cast<uintptr_t>(buffer) + 8 * 600 + 32) / 32 * 32 + yOffset;
    return reinterpret_cast<double*>(y - 8 * uintptr_t(n));
  };
  auto read = [](const double* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  std::fill(std::begin(buffer), std::end(buffer), 7.0);
  for (int32_t n : {0, -1, -100}) h->perspectiveRowCoords(at(8, 0), n, 3, 1, 2, 3, 1, 1, 1);
  for (double v : buffer) ASSERT_EQ(v, 7.0);
  // One column: X (1/W) and (1/W) Y. With zero column steps at any start
  // column; at column 0 with steps below level 5 (level 5 starts every
  // segment from c0 (s + 1) - (c0 - X), exact only when c0 - X is).
  struct One { int32_t xStart; double c0, c3, c6; };
  for (const One k : {One{0, 0, 0, 0}, One{-77, 0, 0, 0}, One{123456, 0, 0, 0},
                      One{0, 0.37, -0.21, 0.013}}) {
    if (GetParam() == 5 && k.c0 != 0) continue;
    for (int yOffset : {0, 8, 4}) {
      const double X = 1.7, Y = -3.3, W = 1.9;
      double* p = at(1, yOffset);
      h->perspectiveRowCoords(p, 1, k.xStart, X, Y, W, k.c0, k.c3, k.c6);
      EXPECT_EQ(read(p), X * (1.0 / W)) << k.xStart << " " << k.c0;
      EXPECT_EQ(read(p + 1), (1.0 / W) * Y) << k.xStart << " " << k.c0;
    }
  }
  // Identity: row v has X = 0, Y = v, W = 1; column u gives (u, v).
  for (int32_t n : {1, 3, 4, 5, 40, 231, 423, 600})
    for (int32_t xStart : {-5, 0, 1001})
      for (int yOffset : {0, 8, 16, 24, 4}) {
        const double v = 17;
        double* p = at(n, yOffset);
        h->perspectiveRowCoords(p, n, xStart, 0, v, 1, 1, 0, 0);
        for (int32_t i = 0; i < n; ++i) {
          ASSERT_EQ(read(p + i), double(xStart + i)) << n << " " << xStart << " " << yOffset;
          ASSERT_EQ(read(p + n + i), v) << n << " " << xStart << " " << yOffset;
        }
      }
}

TEST_P(PerspectiveAtLevel, FillValue64) {
  if (h->fillValue64 == nullptr) GTEST_SKIP() << "no 64-bit fill below level 2";
  std::vector<uint8_t> buf(400, 0xEE);
  EXPECT_EQ(h->fillValue64(1.0, nullptr, 0), StatusNullPointer);
  EXPECT_EQ(h->fillValue64(1.0, buf.data(), 0), StatusSizeError);
  EXPECT_EQ(h->fillValue64(1.0, buf.data(), -3), StatusSizeError);
  for (int offset : {0, 1, 3, 8, 13})
    for (int count : {1, 3, 24, 37}) {
      std::fill(buf.begin(), buf.end(), 0xEE);
      ASSERT_EQ(h->fillValue64(-2.5, buf.data() + offset, count), 0);
      for (int i = 0; i < 400; ++i) {
        const int k = i - offset;
        if (k >= 0 && k < 8 * count) {
          double v = -2.5;
          ASSERT_EQ(buf[i], reinterpret_cast<const uint8_t*>(&v)[k % 8]) << i;
        } else {
          ASSERT_EQ(buf[i], 0xEE) << i;
        }
      }
    }
}

// ---- bicubic ------------------------------------------------------------------------

// Flush-to-zero with underflow masked, as the cubic driver runs, for the model.
struct ModelFlush {
  unsigned saved = _mm_getcsr();
  ModelFlush() { _mm_setcsr(saved | 0x8800); }
  ~ModelFlush() { _mm_setcsr(saved); }
};

pm::CubicSetup CubicSetupOf(const WarpHelpers* h, const WarpSpec& spec) {
  pm::CubicSetup cs{};
  pm::NineTerm(spec.cubicB, spec.cubicC, cs.nine);
  if (h->cubicCoeffsBC != nullptr) h->cubicCoeffsBC(spec.cubicB, spec.cubicC, cs.table);
  const int b = spec.borderType & 0xFF;
  cs.inMemory = (b & 0xF0) == 0xF0;
  cs.loX = (b & 0x40) ? -1 : 0;
  cs.loY = (b & 0x10) ? -1 : 0;
  cs.hiX = spec.srcWidth - 1 + ((b & 0x80) ? 1 : 0);
  cs.hiY = spec.srcHeight - 1 + ((b & 0x20) ? 1 : 0);
  if (cs.inMemory) cs.loX = cs.loY = -1;
  else if ((b & 15) != 7) cs.loX = cs.loY = 0;
  cs.insideUsable = cs.hiX - cs.loX >= 3 && cs.hiY - cs.loY >= 3;
  return cs;
}

TEST_P(PerspectiveAtLevel, EveryCubicFormMatchesTheModel) {
  const int level = GetParam();
  const int rounds = RunsEmulated() ? 10 : 400;
  std::mt19937 g(9100 + level);
  const int borders[] = {WarpBorderReplicate, WarpBorderConstant, WarpBorderTransparent,
                         WarpBorderInMem, 0xF6, 0x21, 0xC7, 0x37, 0x56};
  const double bc[][2] = {{0, 0.75}, {0, 0.5}, {1, 0}, {1.0 / 3, 1.0 / 3}, {0.3, -0.9}};
  for (int round = 0; round < rounds; ++round) {
    const int srcW = 2 + int(g() % 30), srcH = 2 + int(g() % 20);
    const int dstW = 1 + int(g() % 40), dstH = 1 + int(g() % 24);
    double c[9];
    RandomCoeffs(g, c, srcW, srcH, round % 10 == 3 ? 1 : (round % 17 == 5 ? 2 : 0));
    const int border = borders[g() % 9];
    SpecBuilder b(6, srcW, srcH, dstW, dstH, c, border);
    b.spec.cubicB = bc[round % 5][0];
    b.spec.cubicC = bc[round % 5][1];
    RandomTables(g, b, dstW, dstH, (border & 15) >= 6 || g() % 3 == 0);
    // A frame of one pixel around the source: the in-memory sides read it.
    // Every third round lays the source bottom-up (origin at its last row,
    // negative step), the frame's first row then lying below the source.
    Image frame(srcW + 2, srcH + 2, g()), dst(dstW, dstH, g());
    Image want = dst;
    const bool bottomUp = round % 3 == 1;
    const uint8_t* origin = bottomUp ? frame.at(1, srcH) : frame.at(1, 1);
    const int32_t step = bottomUp ? -frame.step : frame.step;
    const int x0 = int(g() % dstW), y0 = int(g() % dstH);
    const int tw = 1 + int(g() % (dstW - x0)), th = 1 + int(g() % (dstH - y0));
    const EngineStatus got = RunAt(6, b.spec, origin, step, dst, x0, y0, tw, th);
    const pm::CubicSetup cs = CubicSetupOf(h, b.spec);
    int32_t model;
    {
      ModelFlush ftz;
      model = pm::Tile(level, 6, b.spec, origin, step, want.px.data(), want.step, x0, y0,
                       x0 + tw - 1, y0 + th - 1, kBorder, &cs);
    }
    ASSERT_EQ(got, model) << "round " << round;
    for (int y = 0; y < dstH; ++y)
      for (int x = 0; x < dstW; ++x)
        ASSERT_EQ(std::memcmp(dst.at(x, y), want.at(x, y), 4), 0)
            << "round " << round << " border " << border << " pixel " << x << "," << y
            << " tile " << x0 << "," << y0 << " " << tw << "x" << th
            << (bottomUp ? " bottom-up" : "");
  }
}

// B = 0 reproduces the source on whole coordinates (odd and even, so both
// bases of the vector replicate sampler); B = 1, C = 0 weighs a pixel's
// neighbours 1/6, 2/3, 1/6.
TEST_P(PerspectiveAtLevel, CubicWholeCoordinates) {
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int border : {WarpBorderReplicate, WarpBorderConstant, WarpBorderTransparent, 0xF0}) {
    SpecBuilder b(6, 12, 10, 12, 10, id, border);
    b.spec.cubicB = 0;
    b.spec.cubicC = 0.75;
    std::vector<WarpSpan> inner(6, WarpSpan{2, 8}), outer(10, WarpSpan{0, 11});
    b.Inner(2, inner);
    b.Outer(0, outer);
    Image frame(14, 12, 3), dst(12, 10, 4);
    Image src(12, 10, 0);
    for (int y = 0; y < 10; ++y) std::memcpy(src.at(0, y), frame.at(1, y + 1), 48);
    ASSERT_EQ(RunAt(6, b.spec, frame.at(1, 1), frame.step, dst, 0, 0, 12, 10), 0) << border;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) {
        if (border == 0xF0 && !(y >= 2 && y <= 7 && x >= 2 && x <= 8)) continue;
        ASSERT_EQ(std::memcmp(dst.at(x, y), src.at(x, y), 4), 0) << border << " " << x << "," << y;
      }
  }
  // Impulse of 120 at column 5 of a uniform-in-y picture.
  Image src(12, 8, 0);
  std::fill(src.px.begin(), src.px.end(), 0);
  for (int y = 0; y < 8; ++y) std::memset(src.at(5, y), 120, 4);
  SpecBuilder b(6, 12, 8, 12, 8, id, WarpBorderReplicate);
  b.spec.cubicB = 1;
  b.spec.cubicC = 0;
  Image dst(12, 8, 1);
  ASSERT_EQ(Run(6, b.spec, src, dst, 0, 0, 12, 8), 0);
  // Column weights (1/6, 2/3, 1/6) times the row weights, which sum to one.
  EXPECT_EQ(dst.at(5, 4)[0], 80);
  EXPECT_EQ(dst.at(4, 4)[0], 20);
  EXPECT_EQ(dst.at(6, 4)[0], 20);
  EXPECT_EQ(dst.at(7, 4)[0], 0);
}

TEST_P(PerspectiveAtLevel, CubicTapVectors) {
  int32_t t[4];
  EXPECT_EQ(h->cubicTapIndicesConst(-0.5, 0, 9, t), 0.5f);
  EXPECT_EQ(t[0], 0x7FFFFFFF);
  EXPECT_EQ(t[1], 0x7FFFFFFF);
  EXPECT_EQ(t[2], 0);
  EXPECT_EQ(t[3], 1);
  EXPECT_EQ(h->cubicTapIndices(-0.5, 0, 9, t), 0.5f);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 0);
  EXPECT_EQ(t[2], 0);
  EXPECT_EQ(t[3], 1);
  EXPECT_EQ(h->cubicTapIndices(9.75, 0, 9, t), 0.75f);
  EXPECT_EQ(t[0], 8);
  EXPECT_EQ(t[3], 9);
  EXPECT_EQ(h->cubicTapIndices(3.0, 0, 9, t), 0.0f);
  EXPECT_EQ(t[0], 2);
  // NaN: the int32 minimum, clamped.
  h->cubicTapIndices(std::numeric_limits<double>::quiet_NaN(), 0, 9, t);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[3], 0);
}

TEST_P(PerspectiveAtLevel, CubicKeepsTheControlBits) {
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  SpecBuilder b(6, 8, 8, 8, 8, id, WarpBorderReplicate);
  Image src(8, 8, 1), dst(8, 8, 2);
  const unsigned saved = _mm_getcsr();
  for (unsigned bits : {0x0000u, 0x8800u, 0x0810u, 0x8010u}) {
    _mm_setcsr((saved & ~0x8810u) | bits);
    EXPECT_EQ(Run(6, b.spec, src, dst, 0, 0, 8, 8), 0);
    EXPECT_EQ(_mm_getcsr() & 0x8810u, bits);
  }
  _mm_setcsr(saved);
  // A source below two pixels is refused, the bits restored all the same.
  SpecBuilder narrow(6, 1, 8, 8, 8, id, WarpBorderReplicate);
  EXPECT_EQ(Run(6, narrow.spec, src, dst, 0, 0, 8, 8), StatusSizeError);
  EXPECT_EQ(_mm_getcsr(), saved);
  EXPECT_EQ(Run(2, narrow.spec, src, dst, 0, 0, 8, 8), StatusSizeError);
}

// Statuses of the cubic forms on a tile that misses the tables.
TEST_P(PerspectiveAtLevel, CubicStatuses) {
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  SpecBuilder b(6, 20, 20, 20, 20, id, WarpBorderTransparent);
  b.Inner(2, {{5, 4}});
  b.Outer(2, {{30, 40}});
  Image frame(22, 22, 1), dst(20, 20, 2);
  const Image before = dst;
  const EngineStatus want = GetParam() >= 2 ? StatusNoOverlap : 0;
  EXPECT_EQ(RunAt(6, b.spec, frame.at(1, 1), frame.step, dst, 0, 0, 20, 20), want);
  b.spec.borderType = 0xF0;
  EXPECT_EQ(RunAt(6, b.spec, frame.at(1, 1), frame.step, dst, 0, 0, 20, 20), StatusNoOverlap);
  EXPECT_EQ(dst.px, before.px);
  b.Inner(2, {{7, 7}});  // one pixel counts as written
  EXPECT_EQ(RunAt(6, b.spec, frame.at(1, 1), frame.step, dst, 0, 0, 20, 20), 0);
  b.spec.borderType = WarpBorderConstant;
  EXPECT_EQ(RunAt(6, b.spec, frame.at(1, 1), frame.step, dst, 0, 0, 20, 20), 0);
}

// Cubic sums of exactly k + 0.5 round to even: B = C = 0 at fraction 0.5
// weighs two taps 0.5 each, exactly, in every level's arithmetic.
TEST_P(PerspectiveAtLevel, CubicTiesToEven) {
  Image src(6, 4, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) std::memset(src.at(x, y), 125 + x, 4);
  for (auto [pos, want] : {std::pair{1.5, 126}, std::pair{2.5, 128}}) {
    const double c[9] = {1, 0, pos, 0, 1, 0, 0, 0, 1};
    SpecBuilder b(6, 6, 4, 1, 1, c, WarpBorderReplicate);
    Image dst(1, 1, 1);
    ASSERT_EQ(Run(6, b.spec, src, dst, 0, 0, 1, 1), 0);
    EXPECT_EQ(dst.at(0, 0)[0], want) << pos;
  }
}

// A one-pixel-wide tile: levels 2-5 clear the run's pair plus the read-ahead
// (nearest and bilinear 10 or 18 doubles, bicubic 6 or 10) from the first
// 32-byte boundary of `work`, and nothing past it.
TEST_P(PerspectiveAtLevel, ReadAheadClearOfAOnePixelTile) {
  if (GetParam() < 2) GTEST_SKIP() << "levels 0-1 keep x and y arrays";
  const double c[9] = {1, 0, 0.25, 0, 1, 0.25, 0, 0, 1};
  for (int interp : {1, 2, 6}) {
    SpecBuilder b(interp, 8, 8, 8, 8, c, WarpBorderReplicate);
    Image src(8, 8, 1), dst(8, 8, 2);
    alignas(32) uint64_t work[64];
    for (auto& v : work) v = 0xA5A5A5A5A5A5A5A5ull;
    ASSERT_EQ(DriverOf(interp)(src.px.data(), src.step, dst.at(3, 3), dst.step, {3, 3}, {1, 1},
                               &b.spec, kBorder, work),
              0);
    const int cleared = interp == 6 ? (GetParam() == 2 ? 6 : 10) : (GetParam() == 2 ? 10 : 18);
    for (int i = 2; i < 64; ++i)
      EXPECT_EQ(work[i], i < cleared ? 0u : 0xA5A5A5A5A5A5A5A5ull) << interp << " double " << i;
  }
}

// The 32-byte kernel writes exactly the elements asked for on both store
// paths, at any address; the store choice is a pure function.
TEST_P(PerspectiveAtLevel, Fill64WideKernel) {
  if (h->fill64Wide == nullptr) GTEST_SKIP() << "the 32-byte kernel is for levels 4-5";
  const uint64_t bits = 0x0123456789ABCDEFull;
  for (bool stream : {false, true})
    for (int offset : {0, 4, 8, 13, 24, 40})
      for (int64_t count : {1, 3, 7, 8, 14, 15, 16, 17, 23, 40, 0x40001}) {
        if (count > 100 && offset % 8 != 0) continue;
        const size_t first = 64 + size_t(offset), end = first + 8 * size_t(count);
        std::vector<uint8_t> buf(end + 64, 0xEE), want(buf);
        for (size_t i = first; i < end; ++i) want[i] = uint8_t(bits >> (8 * ((i - first) % 8)));
        h->fill64Wide(bits, buf.data() + first, count, stream && offset % 8 == 0);
        ASSERT_TRUE(buf == want) << stream << " " << offset << " " << count;
      }
  EXPECT_FALSE(h->fill64Streams(64, 0x40000, 0, 1024));
  EXPECT_TRUE(h->fill64Streams(64, 0x40001, 0, 1024));
  EXPECT_FALSE(h->fill64Streams(68, 0x40001, 0, 1024));
  EXPECT_FALSE(h->fill64Streams(64, 0x40001, 36, 1024));
  EXPECT_FALSE(h->fill64Streams(64, 0x40001, 0, 8 * 0x40001));
  EXPECT_TRUE(h->fill64Streams(64, 0x40001, 0, 8 * 0x40000));
}

INSTANTIATE_TEST_SUITE_P(Levels, PerspectiveAtLevel, ::testing::Range(0, kLevelCount));

}  // namespace
}  // namespace kf::testing
