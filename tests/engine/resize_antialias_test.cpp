// Antialiased resize: spec builders, the resize call's checks, a double
// reference of the same filters, tiles and the sine the Lanczos weights use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "engine/core/numeric.h"
#include "engine/engine.h"
#include "engine/resize/resize_spec.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/resize_filter_model.h"
#include "tests/engine/resize_test_support.h"

// The per-level sines, declared as each level defines them.
namespace kf {
namespace l0 {
// The six per-level sines, one per namespace l0 to l5, are compared against sinl in the last test.
double SineDouble(double);
}
namespace l1 {
double SineDouble(double);
}
namespace l2 {
double SineDouble(double);
}
namespace l3 {
double SineDouble(double);
}
namespace l4 {
double SineDouble(double);
}
namespace l5 {
double SineDouble(double);
}
}  // namespace kf

namespace kf::testing {
namespace {

// Kind's order indexes kInterp, and the tile tests cycle through the kinds with Kind(it % 3).
enum class Kind { Linear, Cubic, Lanczos };
// Interpolation codes that the size query takes for each Kind, in Kind order.
constexpr int32_t kInterp[] = {2, 6, 16};

// A built spec with the spec and init blocks it owns, plus the builder's status; the tests treat 0
// as success.
struct AaSpec {
  std::unique_ptr<ExactBlock> spec, init;
  EngineStatus status = 0;
};

// Sizes the blocks with the query, then runs the builder for the kind; B and C are read only for
// cubic and lobes only for Lanczos, and the caller checks status.
AaSpec BuildAa(Kind kind, EngineSize src, EngineSize dst, float B = 0.0f, float C = 0.5f,
               int32_t lobes = 3) {
  AaSpec s;
  int32_t specSize = 0, initSize = 0;
  // The query wants sources of 2 (linear) or 4 pixels; the builders take
  // any, so smaller sources get a generous block.
  const int32_t minimum = kind == Kind::Linear ? 2 : 4;
  const EngineStatus q =
      ResampleQuerySizes(src, dst, kInterp[static_cast<int>(kind)], 1, &specSize, &initSize);
  // Only sources the query accepts have its status checked; for smaller sources the query's answer
  // is discarded and the fixed sizes below are used instead.
  if (src.width >= minimum && src.height >= minimum) {
    EXPECT_EQ(q, 0);
  } else {
    specSize = 1 << 16;
    initSize = 1 << 12;
  }
  // The blocks are made from the queried sizes, which ExpectTablesInside then holds the built
  // tables to.
  s.spec = std::make_unique<ExactBlock>(specSize);
  s.init = std::make_unique<ExactBlock>(initSize);
  switch (kind) {
    case Kind::Linear:
      s.status = ResampleInitLinearAA(src, dst, s.spec->get(), s.init->get());
      break;
    case Kind::Cubic:
      s.status = ResampleInitCubicAA(src, dst, B, C, s.spec->get(), s.init->get());
      break;
    default:
      s.status = ResampleInitLanczosAA(src, dst, lobes, s.spec->get(), s.init->get());
      break;
  }
  return s;
}

// The tables of a built spec end inside the block the query sized.
void ExpectTablesInside(const AaSpec& s) {
  const ResizeSpec* r = SpecRecordOf(s.spec->get());
  const uint8_t* end = s.spec->get() + s.spec->size;
  // True when the byte range [p, p + bytes) lies within the spec block.
  auto inside = [&](const void* p, int64_t bytes) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return b >= s.spec->get() && b + bytes <= end;
  };
  // Index tables take 4 bytes per destination position; weight tables take 2 * radius floats of 4
  // bytes each, hence 8 * radius bytes per position.
  EXPECT_TRUE(inside(r->axisX.indexTable, 4 * int64_t{r->axisX.dstLen}));
  EXPECT_TRUE(inside(r->axisY.indexTable, 4 * int64_t{r->axisY.dstLen}));
  EXPECT_TRUE(inside(r->axisX.floatWeights, 8 * int64_t{r->radiusX} * r->axisX.dstLen));
  EXPECT_TRUE(inside(r->axisY.floatWeights, 8 * int64_t{r->radiusY} * r->axisY.dstLen));
  // The aux table exists only for some specs (radius 1 from level 1, as the spec test checks), so
  // it is checked only when present.
  if (r->axisX.auxTable) {
    EXPECT_TRUE(inside(r->axisX.auxTable, 4 * int64_t{r->axisX.dstLen}));
  }
}

// ---- Double reference of the same filters ------------------------------

double RefFilter(Kind kind, double d, double B, double C, int lobes) {
  // Linear is a triangle, cubic the B, C family of cubic splines, Lanczos a sinc windowed by a
  // sinc lobes times wider; with B = 0 and C = 0.5 the cubic gives 1 at d = 0 and (9 - 15 + 6) / 6
  // = 0 at d = 1.
  d = std::fabs(d);
  switch (kind) {
    case Kind::Linear:
      return d < 1 ? 1 - d : 0;
    case Kind::Cubic:
      if (d < 1)
        return ((12 - 9 * B - 6 * C) * d * d * d + (-18 + 12 * B + 6 * C) * d * d + 6 - 2 * B) / 6;
      if (d < 2)
        return ((-B - 6 * C) * d * d * d + (6 * B + 30 * C) * d * d + (-12 * B - 48 * C) * d +
                8 * B + 24 * C) /
               6;
      return 0;
    default: {
      // d == 0 is taken out first because sin(u) / u would be 0 / 0 there.
      if (d == 0) return 1;
      if (d >= lobes) return 0;
      const double u = M_PI * d, v = u / lobes;
      return std::sin(u) / u * std::sin(v) / v;
    }
  }
}

// Per destination position: (source index, weight) pairs, clamped.
std::vector<std::vector<std::pair<int, double>>> RefAxis(Kind kind, int s, int d, double B,
                                                         double C, int lobes) {
  // q is source pixels per destination pixel; scale stretches the filter only when shrinking,
  // widening the taps to antialias. For 100 to 50 linear, q = 2, position 0 centres at 0.5, taps
  // -1 to 2 weigh 0.25, 0.75, 0.75, 0.25, and dividing by their sum 2 gives the 0.125 and 0.375
  // the spec test expects.
  const double q = double(s) / d, scale = std::max(q, 1.0);
  const double reach = kind == Kind::Linear ? 1 : kind == Kind::Cubic ? 2 : lobes;
  std::vector<std::vector<std::pair<int, double>>> out(d);
  for (int p = 0; p < d; ++p) {
    const double c = (p + 0.5) * q - 0.5;
    double sum = 0;
    // The loop runs one index past the reach on each side; taps the filter zeroes are skipped, so
    // the extra indices add nothing.
    for (int i = int(std::floor(c - reach * scale)) - 1; i <= int(std::ceil(c + reach * scale)) + 1;
         ++i) {
      const double w = RefFilter(kind, (i - c) / scale, B, C, lobes);
      if (w == 0) continue;
      // Out-of-range taps are clamped onto the edge pixel and keep their weight, which replicates
      // the border; an index can then appear more than once.
      out[p].push_back({std::clamp(i, 0, s - 1), w});
      sum += w;
    }
    // Normalising makes each position's weights sum to 1, so a uniform picture stays uniform.
    for (auto& e : out[p]) e.second /= sum;
  }
  return out;
}

// Filters across into sH rows of dW pixels, then down, in doubles with no rounding, giving one
// value per channel of a 4-channel picture.
std::vector<double> RefResize(Kind kind, const std::vector<uint8_t>& src, int sW, int sH, int dW,
                              int dH, double B = 0, double C = 0.5, int lobes = 3) {
  auto ax = RefAxis(kind, sW, dW, B, C, lobes), ay = RefAxis(kind, sH, dH, B, C, lobes);
  std::vector<double> rows(size_t(sH) * dW * 4), out(size_t(dH) * dW * 4);
  for (int y = 0; y < sH; ++y)
    for (int x = 0; x < dW; ++x)
      for (int c = 0; c < 4; ++c) {
        double v = 0;
        for (auto [i, w] : ax[x]) v += w * src[(size_t(y) * sW + i) * 4 + c];
        rows[(size_t(y) * dW + x) * 4 + c] = v;
      }
  for (int y = 0; y < dH; ++y)
    for (int x = 0; x < dW; ++x)
      for (int c = 0; c < 4; ++c) {
        double v = 0;
        for (auto [i, w] : ay[y]) v += w * rows[(size_t(i) * dW + x) * 4 + c];
        out[(size_t(y) * dW + x) * 4 + c] = v;
      }
  return out;
}

// One tile through the entry point; the source pointer addresses the
// tile's source origin as ResampleSourceRegion gives it (what the plug-in
// calls).
std::vector<uint8_t> RunAa(const AaSpec& s, const std::vector<uint8_t>& src, int sW, int sH, Tile t,
                           uint32_t border = 1, EngineStatus* status = nullptr) {
  // Starting at -1 makes a region call that does not write origin fail the range check below.
  EnginePoint origin{-1, -1};
  EngineSize region{};
  EXPECT_GE(ResampleSourceRegion(s.spec->get(), {t.x, t.y}, {t.width, t.height}, &origin, &region), 0);
  EXPECT_TRUE(origin.x >= 0 && origin.x < sW && origin.y >= 0 && origin.y < sH);
  int32_t workSize = 0;
  EXPECT_GE(ResampleQueryWorkSize(s.spec->get(), {t.width, t.height}, 4, &workSize), 0);
  ExactBlock work(workSize);
  std::vector<uint8_t> out(size_t(t.width) * t.height * 4, kCanary);
  // The source pointer starts at the region's origin, not the picture's; the destination step is
  // the tile's width in bytes.
  EngineStatus st = ResampleAntialias4x8(
      src.data() + (size_t(origin.y) * sW + origin.x) * 4, 4 * sW, out.data(), 4 * t.width,
      {t.x, t.y}, {t.width, t.height}, static_cast<int32_t>(border), nullptr, s.spec->get(),
      work.get());
  if (status) *status = st;
  return out;
}

// ---- Scalar model of each level ------------------------------------------

// The bytes `level` writes for one tile of an antialiased resize: each
// destination pixel filters the 2 x radiusY source rows of its window across
// (edge columns with clamped taps in tap order, fused from level 4; the
// others with the level's 2-, 4- or 6-tap pass from level 1, the 2r-tap
// pass otherwise), then blends them (2, 4 or 6 rows from level 1, the 2r-row
// blend otherwise). Rows and edge columns are clamped on the sides the
// border replicates.
std::vector<uint8_t> ModelAaTile(const ResizeSpec& s, const PaddedImage& src, Tile t,
                                 uint32_t border, int level) {
  // Each axis filters with 2 * radius taps.
  const int rx = s.radiusX, ry = s.radiusY, tx = 2 * rx, ty = 2 * ry;
  const int32_t W = s.axisX.srcLen, H = s.axisY.srcLen;
  // The tile is clipped to the destination, so an overhanging tile yields only its pixels inside
  // it.
  const int32_t w = std::min(t.width, s.axisX.dstLen - t.x);
  const int32_t h = std::min(t.height, s.axisY.dstLen - t.y);
  // With all four high border bits set every side is read from memory; otherwise each side whose
  // bit is clear is clamped. For 0x11 only the top reads memory and the other three sides clamp.
  const bool inMemory = (border & 0xF0) == 0xF0;
  auto side = [&](uint32_t bit) { return !inMemory && !(border & bit); };
  const bool clampTop = side(0x10), clampBottom = side(0x20);
  const bool clampLeft = side(0x40), clampRight = side(0x80);
  auto cut = [](int64_t v, int32_t n) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, n)); };
  // left and right count the tile's edge columns on clamped sides: lowBorderCount minus the tile's
  // start, cut to [0, w]. With lowBorderCount 1, t.x 0 makes the first column an edge column and
  // t.x 3 leaves none.
  const int32_t left = clampLeft ? cut(s.axisX.lowBorderCount - t.x, w) : 0;
  const int32_t right =
      clampRight ? cut(s.axisX.highBorderCount - (s.axisX.dstLen - w - t.x), w) : 0;
  const int32_t middle = w - left - right;
  // The per-position fraction table is used only for radius 1 and only when the spec carries one.
  const float* pairs = rx == 1 ? static_cast<const float*>(s.axisX.auxTable) : nullptr;
  auto clampTo = [](int32_t v, int32_t last, bool low, bool high) {
    return low && v < 0 ? 0 : high && v > last ? last : v;
  };
  // From level 4 multiply and add are fused; lower levels round the product first, which is what
  // separates their bytes.
  auto F = [](float a, float b, float c) { return std::fma(a, b, c); };

  std::vector<uint8_t> out(static_cast<size_t>(4) * w * h);
  for (int32_t i = 0; i < h; ++i) {
    const int32_t baseRow = s.axisY.indexTable[t.y + i];
    const float* wy = s.axisY.floatWeights + static_cast<int64_t>(ty) * (t.y + i);
    for (int32_t j = 0; j < w; ++j) {
      const int32_t baseColumn = s.axisX.indexTable[t.x + j];
      const float* wx = s.axisX.floatWeights + static_cast<int64_t>(tx) * (t.x + j);
      const bool edge = j < left || j >= w - right;
      for (int ch = 0; ch < 4; ++ch) {
        std::vector<float> hs(ty);
        for (int k = 0; k < ty; ++k) {
          // The window spans baseRow - (ry - 1) to baseRow + ry; only clamped sides are clamped,
          // so on the others rows beyond the picture come from the padding.
          const int32_t row = clampTo(baseRow - (ry - 1) + k, H - 1, clampTop, clampBottom);
          std::vector<float> p(tx);
          for (int m = 0; m < tx; ++m) {
            int32_t c = baseColumn - (rx - 1) + m;
            // Only edge columns clamp their taps; middle columns read their whole window as it
            // lies.
            if (edge) c = clampTo(c, W - 1, clampLeft, clampRight);
            p[m] = src.at(c, row)[ch];
          }
          float v;
          if (edge) {
            v = 0;
            for (int m = 0; m < tx; ++m) v = level >= 4 ? F(p[m], wx[m], v) : p[m] * wx[m] + v;
          } else if (level >= 1 && rx == 1 && pairs) {
            const float f = pairs[t.x + j];
            v = level >= 4 ? F(p[1] - p[0], f, p[0]) : p[0] + (p[1] - p[0]) * f;
          } else if (level >= 1 && (rx == 2 || rx == 3)) {
            // j - left and middle give the column's place in the run of middle columns, which the
            // row models take as arguments.
            v = ModelRowH(level, tx, p.data(), wx, j - left, middle);
          } else {
            v = ModelRowHN(level, tx, p.data(), wx, static_cast<uint32_t>(j - left),
                           static_cast<uint32_t>(middle));
          }
          hs[k] = v;
        }
        uint8_t byte;
        // Radius 1 down, from level 1, blends the two rows by the second weight alone.
        if (level >= 1 && ry == 1) {
          const float f = wy[1];
          byte = ModelConvert(level >= 4 ? F(hs[1] - hs[0], f, hs[0]) : hs[0] + (hs[1] - hs[0]) * f);
        } else if (level >= 1 && (ry == 2 || ry == 3)) {
          byte = ModelConvert(ModelRowV(level, ty, hs.data(), wy));
        } else {
          byte = ModelRowVN(level, level >= 4, ty, hs.data(), wy);
        }
        out[static_cast<size_t>(4) * (i * w + j) + ch] = byte;
      }
    }
  }
  return out;
}

std::vector<uint8_t> RandomPicture(int w, int h, std::mt19937& rng) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (auto& b : p) b = uint8_t(rng());
  return p;
}

// The parameter is a level from 0 to 5.
class AntialiasAtLevel : public ::testing::TestWithParam<int> {};

TEST_P(AntialiasAtLevel, SpecsFitTheQueriedSizesAndCarryTheirRadii) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  const int level = GetParam();
  struct Case {
    Kind kind;
    EngineSize src, dst;
    int32_t rx, ry;
  };
  // Each radius here is the reach times max(src / dst, 1), rounded up: cubic 100 to 30 gives 2 *
  // 3.33, so 7; Lanczos 1920 to 640 gives 3 * 3 = 9; enlarging linear gives 1.
  const Case cases[] = {
      {Kind::Linear, {100, 100}, {50, 50}, 2, 2},
      {Kind::Linear, {50, 50}, {100, 100}, 1, 1},
      {Kind::Linear, {1, 1}, {3, 5}, 1, 1},
      {Kind::Cubic, {100, 100}, {30, 30}, 7, 7},
      {Kind::Cubic, {7, 40}, {9, 13}, 2, 7},
      {Kind::Lanczos, {100, 90}, {30, 100}, 10, 3},
      {Kind::Lanczos, {1920, 1080}, {640, 360}, 9, 9},
  };
  for (const Case& c : cases) {
    AaSpec s = BuildAa(c.kind, c.src, c.dst);
    ASSERT_EQ(s.status, 0);
    const ResizeSpec* r = SpecRecordOf(s.spec->get());
    EXPECT_EQ(r->magic, ResizeSpecMagic);
    EXPECT_EQ(r->antialias, 1);
    EXPECT_EQ(r->workType, 13);
    EXPECT_EQ(r->method, c.kind == Kind::Linear ? 2 : 6);
    EXPECT_EQ(r->radiusX, c.rx);
    EXPECT_EQ(r->radiusY, c.ry);
    EXPECT_EQ(r->weightFormat, 0);  // the header is cleared
    // The aux table exists exactly when the level is at least 1 and the across radius is 1.
    EXPECT_EQ(r->axisX.auxTable != nullptr, level >= 1 && c.rx == 1);
    ExpectTablesInside(s);
    // Every position's weights sum to 1.
    for (const ResizeAxis* a : {&r->axisX, &r->axisY}) {
      // Weights are stored 2 * radius per position, one after another, so position p starts at p *
      // taps.
      const int taps = a == &r->axisX ? 2 * r->radiusX : 2 * r->radiusY;
      for (int p = 0; p < a->dstLen; ++p) {
        double sum = 0;
        for (int k = 0; k < taps; ++k) sum += a->floatWeights[p * taps + k];
        // 3e-5 allows for float rounding in the stored weights.
        EXPECT_NEAR(sum, 1.0, 3e-5);
      }
    }
  }
  // 100 -> 50 linear: radius 2, index floor(2p + 0.5), border counts.
  AaSpec s = BuildAa(Kind::Linear, {100, 100}, {50, 50});
  const ResizeSpec* r = SpecRecordOf(s.spec->get());
  EXPECT_EQ(r->axisX.indexTable[0], 0);
  // floor(2 * 49 + 0.5) = 98.
  EXPECT_EQ(r->axisX.indexTable[49], 98);
  EXPECT_EQ(r->axisX.lowBorderCount, 1);
  EXPECT_EQ(r->axisX.highBorderCount, 1);
  // Weights of position 0 (centre 0.5, scale 2): taps -1..2 at 1/4, 3/4, 3/4, 1/4 over 2.
  const float* w = r->axisX.floatWeights;
  EXPECT_FLOAT_EQ(w[0], 0.125f);
  EXPECT_FLOAT_EQ(w[1], 0.375f);
  EXPECT_FLOAT_EQ(w[2], 0.375f);
  EXPECT_FLOAT_EQ(w[3], 0.125f);
}

TEST_P(AntialiasAtLevel, BuilderChecksInOrderAndMxcsrRestored) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  uint8_t spec[4096], init[1024];
  std::memset(spec, 0x5A, sizeof spec);
  // Each check returns before the next: a null spec or init gives -8; a zero size gives 1 even
  // beside a negative one; a negative size gives -6; four lobes for this 4 to 2 resize give -14.
  EXPECT_EQ(ResampleInitLinearAA({4, 4}, {2, 2}, nullptr, init), -8);
  EXPECT_EQ(ResampleInitCubicAA({4, 4}, {2, 2}, 0, 0.5f, spec, nullptr), -8);
  EXPECT_EQ(ResampleInitLanczosAA({0, -4}, {2, 2}, 3, spec, init), 1);
  EXPECT_EQ(ResampleInitLinearAA({-4, 4}, {2, 2}, spec, init), -6);
  EXPECT_EQ(ResampleInitLanczosAA({4, 4}, {2, 2}, 4, spec, init), -14);
  EXPECT_EQ(ResampleInitLanczosAA({4, 4}, {0, 2}, 4, spec, init), 1);
  // None of these calls may write the spec block.
  for (uint8_t b : spec) ASSERT_EQ(b, 0x5A);
  const uint32_t before = GetMxcsr();
  AaSpec s = BuildAa(Kind::Linear, {9, 9}, {4, 4});
  // A build must leave the masked MXCSR bits as it found them.
  EXPECT_EQ(GetMxcsr() & 0x8810, before & 0x8810);
}

TEST_P(AntialiasAtLevel, CallChecksInOrder) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  AaSpec s = BuildAa(Kind::Cubic, {8, 8}, {4, 4});
  AaSpec plain;
  std::vector<uint8_t> src(8 * 8 * 4, 7), dst(4 * 4 * 4, kCanary), work(1 << 14);
  auto call = [&](const void* spec, int32_t border, EnginePoint o, EngineSize sz,
                  const uint8_t* from = nullptr) {
    return ResampleAntialias4x8(from ? from : src.data(), 32, dst.data(), 16, o, sz, border,
                                nullptr, spec, work.data());
  };
  // Border 0x100 is refused with -225 before the zero tile size is looked at; border 2 is refused
  // too.
  EXPECT_EQ(call(s.spec->get(), 0x100, {0, 0}, {0, 0}), -225);
  EXPECT_EQ(call(s.spec->get(), 2, {0, 0}, {4, 4}), -225);
  // A null work buffer gives -8.
  EXPECT_EQ(ResampleAntialias4x8(src.data(), 32, dst.data(), 16, {0, 0}, {4, 4}, 1, nullptr,
                                 s.spec->get(), nullptr),
            -8);
  // A zero width returns 1 before the bad origin is checked.
  EXPECT_EQ(call(s.spec->get(), 1, {-9, 0}, {0, 4}), 1);
  std::vector<uint8_t> junk(1024, 0);
  // A block that is not a spec gives -13, a negative width -6, a tile starting at x 4 of a 4-wide
  // destination -11, and a plain linear spec -14.
  EXPECT_EQ(call(junk.data(), 1, {0, 0}, {4, 4}), -13);
  EXPECT_EQ(call(s.spec->get(), 1, {-9, 0}, {-1, 4}), -6);
  EXPECT_EQ(call(s.spec->get(), 1, {4, 0}, {4, 4}), -11);
  auto linear = BuildSpec(kLinear, {8, 8}, {4, 4});
  EXPECT_EQ(call(linear->get(), 1, {0, 0}, {4, 4}), -14);
  // No refused call wrote dst.
  for (uint8_t b : dst) ASSERT_EQ(b, kCanary);
  // The plain linear call refuses an antialiased spec with -14.
  EXPECT_EQ(ResampleLinear4x8(src.data(), 32, dst.data(), 16, {0, 0}, {4, 4}, 1, nullptr,
                              s.spec->get(), work.data()),
            -14);
  EXPECT_EQ(call(s.spec->get(), 1, {0, 0}, {4, 4}), 0);
  std::vector<uint8_t> big(5 * 5 * 4);
  // A 5 x 5 tile on a 4 x 4 destination still runs but returns 48.
  EXPECT_EQ(ResampleAntialias4x8(src.data(), 32, big.data(), 20, {0, 0}, {5, 5}, 1, nullptr,
                                 s.spec->get(), std::vector<uint8_t>(1 << 14).data()),
            48);
}

TEST_P(AntialiasAtLevel, CloseToTheDoubleReferenceAndUniformStaysUniform) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  std::mt19937 rng(11 + GetParam());
  struct Case {
    Kind kind;
    int sW, sH, dW, dH;
    double B, C;
    int lobes;
  };
  const Case cases[] = {
      {Kind::Linear, 61, 47, 20, 9, 0, 0, 0},  {Kind::Linear, 13, 11, 40, 29, 0, 0, 0},
      {Kind::Linear, 1, 1, 3, 2, 0, 0, 0},     {Kind::Cubic, 57, 33, 19, 7, 0, 0.5, 0},
      {Kind::Cubic, 33, 40, 16, 50, 1, 0, 0},  {Kind::Cubic, 50, 30, 9, 4, 0.5, 0.3, 0},
      {Kind::Lanczos, 70, 45, 23, 8, 0, 0, 3}, {Kind::Lanczos, 20, 17, 31, 23, 0, 0, 2},
      {Kind::Lanczos, 203, 9, 7, 9, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << int(c.kind) << " " << c.sW << "x" << c.sH << " -> " << c.dW << "x" << c.dH);
    AaSpec s = BuildAa(c.kind, {c.sW, c.sH}, {c.dW, c.dH}, float(c.B), float(c.C), c.lobes);
    ASSERT_EQ(s.status, 0);
    const auto src = RandomPicture(c.sW, c.sH, rng);
    const auto ref = RefResize(c.kind, src, c.sW, c.sH, c.dW, c.dH, c.B, c.C, c.lobes);
    const auto out = RunAa(s, src, c.sW, c.sH, {0, 0, c.dW, c.dH});
    for (size_t i = 0; i < out.size(); ++i) {
      // Cubic and Lanczos weights go negative, so the reference can leave 0 to 255; it is clamped
      // as bytes are before the tolerance of 1 is applied.
      const double r = std::clamp(ref[i], 0.0, 255.0);
      ASSERT_LE(std::fabs(out[i] - r), 1.0) << "byte " << i;
    }
    std::vector<uint8_t> uniform(src.size());
    // Channels 0 to 3 hold 37, 87, 137 and 187, which normalised weights must return exactly.
    for (size_t i = 0; i < uniform.size(); ++i) uniform[i] = uint8_t(37 + 50 * (i % 4));
    const auto flat = RunAa(s, uniform, c.sW, c.sH, {0, 0, c.dW, c.dH});
    for (size_t i = 0; i < flat.size(); ++i) ASSERT_EQ(flat[i], 37 + 50 * (i % 4)) << i;
  }
}

TEST_P(AntialiasAtLevel, TilesEqualTheWholePicture) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  std::mt19937 rng(400 + GetParam());
  for (int it = 0; it < 24; ++it) {
    const Kind kind = Kind(it % 3);
    // Sizes from 1 give sources as small as 1 x 1 for every kind, which BuildAa sizes without the
    // query.
    const int sW = 1 + int(rng() % 60), sH = 1 + int(rng() % 60);
    const int dW = 1 + int(rng() % 40), dH = 1 + int(rng() % 40);
    AaSpec s = BuildAa(kind, {sW, sH}, {dW, dH}, 0.0f, 0.5f, 2 + it % 2);
    ASSERT_EQ(s.status, 0);
    const auto src = RandomPicture(sW, sH, rng);
    const auto whole = RunAa(s, src, sW, sH, {0, 0, dW, dH});
    // The tile lies inside the destination: x in [0, dW) and width 1 to dW - x.
    Tile t{int(rng() % dW), int(rng() % dH), 0, 0};
    t.width = 1 + int(rng() % (dW - t.x));
    t.height = 1 + int(rng() % (dH - t.y));
    const auto tile = RunAa(s, src, sW, sH, t);
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < 4 * t.width; ++x)
        ASSERT_EQ(tile[size_t(y) * 4 * t.width + x], whole[size_t(t.y + y) * 4 * dW + 4 * t.x + x])
            << it << " " << x << "," << y;
  }
}

// Every level bit for bit against its model: random sizes (radii 1 to
// beyond 3 on each axis), tiles anywhere (some overhanging the destination),
// and every border form, with readable pixels around the picture where the
// border says they are in memory.
TEST_P(AntialiasAtLevel, RandomTilesMatchTheLevelModel) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  std::mt19937 rng(700 + GetParam());
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Each form but 0xF0 has bit 0 set; the high bits give each side alone, top with bottom, left
  // with right, and all four.
  const uint32_t borders[] = {0x01, 0x11, 0x21, 0x41, 0x81, 0x31, 0xC1, 0xF1, 0xF0};
  const int iterations = RunsEmulated() ? 24 : 72;
  for (int it = 0; it < iterations; ++it) {
    const Kind kind = Kind(it % 3);
    const int minimum = kind == Kind::Linear ? 2 : 4;
    const int sW = uniform(minimum, 48), sH = uniform(minimum, 48);
    const int dW = uniform(1, 40), dH = uniform(1, 40);
    const uint32_t border = borders[it % 9];
    const float B = it % 4 == 1 ? 1.0f : 0.0f, C = it % 4 == 1 ? 0.0f : 0.5f;
    AaSpec s = BuildAa(kind, {sW, sH}, {dW, dH}, B, C, 2 + it % 2);
    ASSERT_EQ(s.status, 0);
    const ResizeSpec* r = SpecRecordOf(s.spec->get());
    // Padding of the larger radius plus one keeps every in-memory read beyond the picture inside
    // the allocation.
    PaddedImage src(sW, sH, std::max(r->radiusX, r->radiusY) + 1);
    src.FillRandom(static_cast<uint32_t>(it + 31 * GetParam()));
    Tile t{uniform(0, dW - 1), uniform(0, dH - 1), 0, 0};
    // Width and height may run up to 2 past the destination, and every sixth iteration takes the
    // whole picture.
    t.width = uniform(1, dW - t.x + 2);
    t.height = uniform(1, dH - t.y + 2);
    if (it % 6 == 0) t = {0, 0, dW, dH};
    SCOPED_TRACE(::testing::Message() << "kind " << int(kind) << " " << sW << "x" << sH << " -> "
                                      << dW << "x" << dH << " radii " << r->radiusX << ","
                                      << r->radiusY << " tile " << t.x << "," << t.y << " "
                                      << t.width << "x" << t.height << " border 0x" << std::hex
                                      << border);
    EnginePoint origin{};
    EngineSize region{};
    ASSERT_GE(ResampleSourceRegion(s.spec->get(), {t.x, t.y}, {t.width, t.height}, &origin, &region), 0);
    int32_t workSize = 0;
    ASSERT_GE(ResampleQueryWorkSize(s.spec->get(), {t.width, t.height}, 4, &workSize), 0);
    ExactBlock work(workSize);
    const int32_t w = std::min(t.width, dW - t.x), h = std::min(t.height, dH - t.y);
    // One extra column and row, with step 4 * (w + 1), catch any write past w or h.
    std::vector<uint8_t> out(size_t(4) * (w + 1) * (h + 1), kCanary);
    const EngineStatus st = ResampleAntialias4x8(
        src.at(origin.x, origin.y), static_cast<int32_t>(src.step()), out.data(), 4 * (w + 1),
        {t.x, t.y}, {t.width, t.height}, static_cast<int32_t>(border), nullptr, s.spec->get(),
        work.get());
    // 48 comes only when a tile dimension exceeds the whole destination; a tile that merely
    // overhangs from its origin returns 0.
    EXPECT_EQ(st, t.width > dW || t.height > dH ? 48 : 0);
    std::vector<uint8_t> got;
    for (int32_t y = 0; y <= h; ++y)
      for (int32_t x = 0; x <= w; ++x) {
        const uint8_t* px = out.data() + size_t(4) * (y * (w + 1) + x);
        if (y < h && x < w)
          got.insert(got.end(), px, px + 4);
        else
          for (int k = 0; k < 4; ++k) ASSERT_EQ(px[k], kCanary) << "written outside the tile";
      }
    ASSERT_EQ(got, ModelAaTile(*r, src, t, border, GetParam()));
  }
}

// Halving the width of a picture whose columns alternate u, N - u (N odd)
// puts every ideal horizontal sum of a symmetric filter at N / 2, so the
// float sums fall either side of the half by their order of operations:
// each level must give its own model's bytes, and the models of the levels
// must not all agree (the cases tell the level groups apart).
TEST_P(AntialiasAtLevel, HalfIntegerSumsExposeTheOrderOfOperations) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  struct Case {
    Kind kind;
    int sW, sH, dW, dH;
    int lobes;
  };
  const Case cases[] = {
      {Kind::Cubic, 48, 9, 24, 9, 0},     // 8 taps across, 4 down
      {Kind::Lanczos, 48, 9, 24, 9, 2},   // 8 across, 4 down
      {Kind::Lanczos, 48, 9, 24, 9, 3},   // 12 across, 6 down
      {Kind::Cubic, 40, 5, 20, 11, 0},    // enlarged rows: 4 down
      {Kind::Lanczos, 36, 6, 12, 5, 2},   // 3:1 across, 6:5 down
  };
  std::set<std::vector<uint8_t>> distinct;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.kind) << " " << c.sW << "x" << c.sH << " -> " << c.dW
                                      << "x" << c.dH);
    AaSpec s = BuildAa(c.kind, {c.sW, c.sH}, {c.dW, c.dH}, 0.0f, 0.5f, c.lobes);
    ASSERT_EQ(s.status, 0);
    const ResizeSpec* r = SpecRecordOf(s.spec->get());
    // No padding is needed: border 1 sets no in-memory side bit, so the model clamps every side.
    PaddedImage src(c.sW, c.sH, 0);
    for (int y = 0; y < c.sH; ++y)
      for (int x = 0; x < c.sW; ++x)
        for (int ch = 0; ch < 4; ++ch) {
          // n is odd and columns alternate u and n - u: channel 0 of row 0 alternates 3 and 78,
          // whose mean 40.5 lies exactly on a half.
          const int n = 2 * (40 + 30 * ch + 7 * y) + 1, u = 3 + 11 * ch + 5 * y;
          src.at(x, y)[ch] = static_cast<uint8_t>(x % 2 ? n - u : u);
        }
    std::vector<uint8_t> flat;
    // RunAa wants rows packed 4 * sW bytes apart, so the padded rows are copied out.
    for (int y = 0; y < c.sH; ++y)
      flat.insert(flat.end(), src.at(0, y), src.at(0, y) + 4 * c.sW);
    const std::vector<uint8_t> got = RunAa(s, flat, c.sW, c.sH, {0, 0, c.dW, c.dH});
    ASSERT_EQ(got, ModelAaTile(*r, src, {0, 0, c.dW, c.dH}, 1, GetParam()));
    // Every level's model runs on each case, whatever the machine.
    for (int level = 0; level < kLevelCount; ++level)
      distinct.insert(ModelAaTile(*r, src, {0, 0, c.dW, c.dH}, 1, level));
  }
  // Each case adds at least one distinct output, so two more mean the levels disagree on some
  // case.
  EXPECT_GE(distinct.size(), std::size(cases) + 2) << "the cases do not tell the levels apart";
}

TEST_P(AntialiasAtLevel, SineToDoublePrecision) {
  const int level = GetParam();
  // Only the level's presence is needed, since every sine is called directly.
  if (!MachineHasLevel(level)) GTEST_SKIP() << "processor lacks level " << level;
  using Fn = double (*)(double);
  const Fn fns[] = {l0::SineDouble, l1::SineDouble, l2::SineDouble,
                    l3::SineDouble, l4::SineDouble, l5::SineDouble};
  const Fn sine = fns[level];
  const double xs[] = {1e-300,     -3e-9,
                       0.1,        0.785,
                       0.8,        1.5707963267948966,
                       3.0,        -3.141592653589793,
                       9.42,       100.0,
                       -12345.678, 1048575.5,
                       1048577.0,  1e9,
                       -3e15,      1e22};
  for (double x : xs) {
    const long double ref = sinl(static_cast<long double>(x));
    // The tolerance is absolute 2e-16 near zero and 4e-16 relative beyond.
    const double tol = std::max(2e-16, 4e-16 * std::fabs(double(ref)));
    // Beyond 2^20 the x87 unit reduces the argument (an emulator's remainder
    // need not be exact there): only a sine's range is asked of it.
    if (std::fabs(x) > 0x1p20) {
      EXPECT_LE(std::fabs(sine(x)), 1.0) << x;
    } else {
      EXPECT_NEAR(sine(x), double(ref), tol) << x;
    }
  }
  EXPECT_EQ(sine(0.0), 0.0);
  // -0.0 must keep its sign, and infinity and NaN give NaN.
  EXPECT_TRUE(std::signbit(sine(-0.0)));
  EXPECT_TRUE(std::isnan(sine(std::numeric_limits<double>::infinity())));
  EXPECT_TRUE(std::isnan(sine(std::numeric_limits<double>::quiet_NaN())));
  // A call beyond 2^20 must leave the x87 control word as it was.
  const uint16_t x87 = GetX87Control();
  sine(1e10);
  EXPECT_EQ(GetX87Control(), x87);
}

// Levels 0 to 5, one per entry of fns.
INSTANTIATE_TEST_SUITE_P(Levels, AntialiasAtLevel, ::testing::Range(0, 6));

}  // namespace
}  // namespace kf::testing
