// The 3-lobe Lanczos remap, normal edges: the table, the one-pixel services
// of every level against their model, and the cells' vectors (the table walk
// of remap_table_test.cpp checks every cell against the model at random).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/remap/lanczos.h"
#include "engine/remap/remap.h"
#include "engine/resize/lanczos_tables.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/remap_harness.h"
#include "tests/engine/remap_model_lanczos.h"

namespace kf::testing {
namespace {

// Compares by bit pattern, so +0 and -0 differ, which a float == would treat as equal.
uint32_t Bits(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return u;
}

// ---- Table --------------------------------------------------------------------

TEST(RemapLanczosTable, RegeneratedByTheRule) {
  // Entry i holds the weight at distance i / 100, so entries 0 to 300 cover distances 0 to 3; the
  // test also reads the four entries after 300.
  const float* t = Lanczos3Table();
  const double pi = 3.141592653589793;
  EXPECT_EQ(Bits(t[0]), Bits(1.0f));
  // The rule for each entry: sin(a)/a times sin(b)/b, with a = pi x and b = pi x / 3 formed in
  // float, the sines taken in double, then the product rounded to 8 decimals.
  for (int i = 1; i <= 300; ++i) {
    const float x = static_cast<float>(i) / 100.0f;
    const float a = static_cast<float>(pi * static_cast<double>(x));
    const float b = static_cast<float>(pi * static_cast<double>(x / 3.0f));
    const float s1 = static_cast<float>(std::sin(static_cast<double>(a)) / a);
    const float s2 = static_cast<float>(std::sin(static_cast<double>(b)) / b);
    // The 8-decimal integer is printed as "kE-8" and parsed by strtof, so the expected value is
    // the float nearest that decimal, as for x = 0.72, pinned below as 0.30927145f.
    const long long k = std::llround(static_cast<double>(s1 * s2) * 1e8);
    char text[40];
    std::snprintf(text, sizeof text, "%lldE-8", k);
    const float want = std::strtof(text, nullptr);  // the float nearest the decimal
    // The zeros of the kernel at distances 1 and 2 are exempt from the rule: whatever the float
    // arithmetic gives there, the table must hold a zero.
    if (i == 100 || i == 200) {
      EXPECT_EQ(t[i], 0.0f) << i;
      continue;
    }
    EXPECT_EQ(Bits(t[i]), Bits(want)) << i << ": " << t[i] << " vs " << want;
  }
  // EXPECT_EQ with 0.0f accepts either zero, so the signs are pinned separately: -0 at distance 1,
  // +0 at distance 2.
  EXPECT_TRUE(std::signbit(t[100]));
  EXPECT_FALSE(std::signbit(t[200]));
  // Spot values as literals, so a change made to the rule and the table together still fails.
  EXPECT_EQ(t[72], 0.30927145f);
  EXPECT_EQ(t[231], 0.03115671f);
  EXPECT_EQ(t[137], -0.14725500f);
  // Entry 300 (distance 3) and the three entries after it must be +0 bit for bit.
  for (int i = 300; i < 304; ++i) EXPECT_EQ(Bits(t[i]), 0u) << i;
}

// ModelTableWeight is checked at levels 1 and 4, one from each level group; both give the same
// answers.
TEST(RemapLanczosTable, Lookup) {
  const float* t = Lanczos3Table();
  for (int level : {1, 4}) {
    EXPECT_EQ(ModelTableWeight(level, 0.0f), 1.0f);
    EXPECT_EQ(ModelTableWeight(level, 1.0f), 0.0f);
    EXPECT_EQ(ModelTableWeight(level, -1.0f), 0.0f);
    // Distance times 100 gives index 12.5, so the weight is interpolated halfway between entries
    // 12 and 13.
    EXPECT_EQ(ModelTableWeight(level, 0.125f), t[12] + 0.5f * (t[13] - t[12]));
    // 2.5 lands exactly on entry 250, so no interpolation enters.
    EXPECT_EQ(ModelTableWeight(level, 2.5f), t[250]);
    // Every distance of 3 or more in either direction, up to 1e30, gets zero weight.
    for (float d : {3.0f, -3.0f, 3.5f, 1e30f}) EXPECT_EQ(ModelTableWeight(level, d), 0.0f) << d;
    // The weight depends only on |d|.
    EXPECT_EQ(ModelTableWeight(level, 0.37f), ModelTableWeight(level, -0.37f));
  }
}

// ---- Services ------------------------------------------------------------------

TEST(RemapLanczosServices, ClampTapIndices) {
  // clampTapIndices6(v, n, out) writes the six taps trunc(v) - 2 to trunc(v) + 3, each clamped to
  // [0, n - 1]: 0.3 gives -2..3, hence 0, 0, 0, 1, 2, 3.
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    const LanczosServiceSet& s = LanczosServicesForTesting(level);
    int32_t x[6], y[6];
    s.clampTapIndices6(0.3, 8, x);
    EXPECT_EQ(std::vector<int32_t>(x, x + 6), (std::vector<int32_t>{0, 0, 0, 1, 2, 3}));
    // As a y coordinate: span 3, then the steps between tap rows.
    s.clampTapIndices6(0.3, 8, y);
    const std::vector<int32_t> ys = {y[5] - y[0], y[1] - y[0], y[2] - y[1],
                                     y[3] - y[2], y[4] - y[3], y[5] - y[4]};
    EXPECT_EQ(ys, (std::vector<int32_t>{3, 0, 0, 1, 1, 1}));
    // 7.0 with n = 8 gives 5..10, and the upper three clamp to 7.
    s.clampTapIndices6(7.0, 8, x);
    EXPECT_EQ(std::vector<int32_t>(x, x + 6), (std::vector<int32_t>{5, 6, 7, 7, 7, 7}));
    // In double, 4.99999995 plus the 1e-7 lift reaches 5.00000005, so tap 2 is 5 and not 4.
    s.clampTapIndices6(4.99999995, 20, x);
    EXPECT_EQ(x[2], 5);
    s.clampTapIndices6(0.99999994f, 20, x);  // the 1e-7 lifts it to 1
    EXPECT_EQ(x[2], 1);
    // NaN, huge, negative and beyond-int32 inputs must still give indices within [0, n - 1] that
    // never decrease from one tap to the next.
    for (double v : {std::nan(""), 1e300, -1e300, -0.5, 3e9}) {
      s.clampTapIndices6(v, 6, x);
      for (int k = 0; k < 6; ++k) {
        EXPECT_GE(x[k], 0) << v;
        EXPECT_LE(x[k], 5) << v;
        if (k) {
          EXPECT_GE(x[k], x[k - 1]) << v;
        }
      }
    }
  }
}

// Runs a service and ModelLanczosHelper on the same 200 random points and compares all four output
// samples byte for byte.
template <class S, class D, class Fn>
void CompareHelper(int level, bool contiguous, Fn fn, std::mt19937& rng) {
  // A 10 x 10 source of 4 samples per pixel; taps from a random clamp.
  std::vector<S> src(400), got(4), want(4);
  // The range includes negatives and values beyond 16 bits, so float rows see both; integer rows
  // instead take raw generator bits cast to the sample type.
  std::uniform_real_distribution<double> value(-300.0, 70000.0);
  for (auto& v : src) {
    if constexpr (std::is_integral_v<S>)
      v = static_cast<S>(rng());
    else
      v = static_cast<S>(value(rng));
  }
  for (int n = 0; n < 200; ++n) {
    // Strides cycle 1, 3, 4; at stride 4, odd n writes only 3 channels, the AC4 case.
    const int stride = n % 3 == 0 ? 1 : (n % 3 == 1 ? 3 : 4);
    const int channels = stride == 4 && n % 2 ? 3 : stride;
    // Points from -0.9 to 9.9 on a 10 x 10 source, so many taps clamp at either border.
    const double x = std::uniform_real_distribution<double>(-0.9, 9.9)(rng);
    const double y = std::uniform_real_distribution<double>(-0.9, 9.9)(rng);
    int32_t xs[6], ys[6];
    ModelClampTapIndices6(x, 10, xs);
    ModelClampTapIndices6(y, 10, ys);
    const int32_t i = xs[2], j = ys[2];
    // Distance from the point to tap 0, from the unclamped truncation: x = 4.3 gives (4 - 2) - 4.3
    // = -2.3.
    const D dx0 = (static_cast<D>(static_cast<int32_t>(std::trunc(x + 1e-7))) - D(2)) - static_cast<D>(x);
    const D dy0 = (static_cast<D>(static_cast<int32_t>(std::trunc(y + 1e-7))) - D(2)) - static_cast<D>(y);
    const int32_t step = 10 * 4 * static_cast<int32_t>(sizeof(S));
    const S* first;
    int32_t xo[6], yo[6];
    // Block form: the 6 x 6 block's origin is tap 0 clamped to [0, 4], so the block always fits
    // the 10 x 10 source.
    if (contiguous) {
      const int32_t bi = std::min(std::max(i - 2, 0), 4), bj = std::min(std::max(j - 2, 0), 4);
      first = src.data() + bj * 40 + bi * stride;
    } else {
      first = src.data() + ys[0] * 40 + xs[0] * stride;
      xo[0] = xs[0];
      yo[0] = ys[5] - ys[0];
      for (int k = 1; k < 6; ++k) {
        xo[k] = xs[k] - xs[0];
        yo[k] = ys[k] - ys[k - 1];
      }
    }
    // Both outputs start at 7, so comparing all four samples also checks that samples past
    // `channels` stay untouched.
    std::fill(got.begin(), got.end(), S(7));
    std::fill(want.begin(), want.end(), S(7));
    // Block services take no offset arrays; the invocability check picks the matching call.
    if constexpr (std::is_invocable_v<Fn, const S*, int32_t, int32_t, S*, int32_t, D, D>)
      fn(first, step, stride, got.data(), channels, dx0, dy0);
    else
      fn(first, step, stride, got.data(), channels, dx0, dy0, xo, yo);
    ModelLanczosHelper<S, D>(level, contiguous, first, step, stride, want.data(), channels,
                             dx0, dy0, xo, yo);
    // ASSERT stops this type at its first mismatching point, printing the point and the first
    // sample of each result.
    ASSERT_EQ(std::memcmp(got.data(), want.data(), sizeof(S) * 4), 0)
        << "level " << level << (contiguous ? " block" : " clamped") << " sizeof " << sizeof(S)
        << " point (" << x << ", " << y << ") stride " << stride << ": " << double(got[0])
        << " vs " << double(want[0]);
  }
}

TEST(RemapLanczosServices, EveryLevelMatchesTheModelOfItsOrders) {
  std::mt19937 rng(30);
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    const LanczosServiceSet& s = LanczosServicesForTesting(level);
    // The clamped services for all five types and the 64f block service exist at every level.
    CompareHelper<uint8_t, float>(level, false, s.clamped8u, rng);
    CompareHelper<uint16_t, float>(level, false, s.clamped16u, rng);
    CompareHelper<int16_t, float>(level, false, s.clamped16s, rng);
    CompareHelper<float, float>(level, false, s.clamped32f, rng);
    CompareHelper<double, double>(level, false, s.clamped64f, rng);
    CompareHelper<double, double>(level, true, s.block64f, rng);
    // Block services for the other four types exist only at level 0; higher levels leave block8u
    // null.
    if (level == 0) {
      CompareHelper<uint8_t, float>(level, true, s.block8u, rng);
      CompareHelper<uint16_t, float>(level, true, s.block16u, rng);
      CompareHelper<int16_t, float>(level, true, s.block16s, rng);
      CompareHelper<float, float>(level, true, s.block32f, rng);
    } else {
      EXPECT_EQ(s.block8u, nullptr);
    }
  }
}

TEST(RemapLanczosServices, StoresAndEdgeCases) {
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    const LanczosServiceSet& s = LanczosServicesForTesting(level);
    // A plain 6 x 6 block: column offsets 0..5, span 5, row steps of 1. A distance of -2 on both
    // axes puts the point exactly on tap (2, 2).
    const int32_t xo[6] = {0, 1, 2, 3, 4, 5}, yo[6] = {5, 1, 1, 1, 1, 1};
    // 32f: a lone tap under the point (whole-number distances) gives V = p.
    for (auto [p, want] : {std::pair{1e-39f, 0.0f}, {-1e-39f, 0.0f},
                           {1.17549435e-38f, 1.17549435e-38f}, {3.5f, 3.5f}}) {
      // A step of 24 bytes is 6 floats per block row, so index 2 * 6 + 2 is tap (2, 2).
      float block[36] = {};
      block[2 * 6 + 2] = p;
      float out = 9;
      s.clamped32f(block, 24, 1, &out, 1, -2.0f, -2.0f, xo, yo);
      EXPECT_EQ(Bits(out), Bits(want)) << level << " " << p;
    }
    // NaN distance: integers store 0, floats NaN; channels 0 writes nothing.
    uint8_t b8[36];
    std::memset(b8, 200, sizeof b8);
    uint8_t o8[4] = {1, 2, 3, 4};
    // A NaN distance makes the 8u service store 0 over the old 1.
    s.clamped8u(b8, 6, 1, o8, 1, std::nanf(""), -2.5f, xo, yo);
    EXPECT_EQ(o8[0], 0);
    // With 0 channels the old value 2 must survive.
    s.clamped8u(b8, 6, 1, o8 + 1, 0, -2.5f, -2.5f, xo, yo);
    EXPECT_EQ(o8[1], 2);
    // A constant block stays constant, clamped or not.
    int16_t b16[36];
    for (auto& v : b16) v = -100;
    int16_t o16 = 0;
    s.clamped16s(b16, 12, 1, &o16, 1, -2.3f, -2.7f, xo, yo);
    EXPECT_EQ(o16, -100);
    // b8 still holds 200 everywhere from its memset.
    s.clamped8u(b8, 6, 1, o8, 1, -2.3f, -2.7f, xo, yo);
    EXPECT_EQ(o8[0], 200);
    // 64f: tap 5 at distance 3.00000005 gets weight 0.
    double b64[36];
    for (int k = 0; k < 36; ++k) b64[k] = k % 6 == 5 ? 1e300 : 1.0;
    double o64 = 0;
    s.block64f(b64, 48, 1, &o64, 1, -1.99999995, -2.0);
    EXPECT_NEAR(o64, 1.0, 1e-12) << level;
    // AC4: the fourth sample is neither read nor written.
    uint8_t c4[36 * 4];
    for (int k = 0; k < 36 * 4; ++k) c4[k] = k % 4 == 3 ? 255 : 10;
    uint8_t px[4] = {0, 0, 0, 77};
    s.clamped8u(c4, 24, 4, px, 3, -2.4f, -2.6f, xo, yo);
    EXPECT_EQ(px[0], 10);
    EXPECT_EQ(px[2], 10);
    EXPECT_EQ(px[3], 77);
  }
}

// ---- Cells ----------------------------------------------------------------------

RemapKernelFn Cell(int level, int row) {
  // The normal-edge Lanczos cell of a row at a level, from that level's kernel table.
  return RemapKernelTableForTesting(level).cell[RemapGroupNormal][row][RemapColumnLanczos];
}

// Remaps one destination row of n points with float maps; dst starts as `fill` so untouched pixels
// show. The ROI and the source bounds are both the whole picture.
template <class S>
std::vector<S> RunCell(int level, int row, int channels, const std::vector<S>& src, int w,
                       int h, const std::vector<float>& xs, const std::vector<float>& ys,
                       S fill) {
  const int n = static_cast<int>(xs.size());
  std::vector<S> dst(static_cast<size_t>(n) * channels, fill);
  const int32_t step = w * channels * static_cast<int32_t>(sizeof(S));
  CallRemapCell(Cell(level, row),
                RemapCellArgs{src.data(), step, dst.data(), n * channels * int32_t(sizeof(S)),
                              xs.data(), n * 4, ys.data(), n * 4, n, 1, 0, 0, w - 1, h - 1,
                              w - 1, h - 1});
  return dst;
}

// Whole-number map points reproduce the source exactly at every level: at whole distances the
// table weights are 1 at the centre tap and zero elsewhere.
TEST(RemapLanczosCells, IdentityReproducesTheSource) {
  std::mt19937 rng(7);
  const int w = 11, h = 9;
  std::vector<uint8_t> src(w * h * 4);
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (int y = 0; y < h; ++y) {
      std::vector<float> xs, ys;
      for (int x = 0; x < w; ++x) {
        xs.push_back(static_cast<float>(x));
        ys.push_back(static_cast<float>(y));
      }
      const auto out = RunCell<uint8_t>(level, RemapRow8uC4, 4, src, w, h, xs, ys, 0);
      EXPECT_EQ(std::memcmp(out.data(), src.data() + y * w * 4, w * 4), 0)
          << "level " << level << " row " << y;
    }
  }
}

// A constant 1e-39 source: interior points keep a subnormal value, edge
// points (the clamped helper flushes) store +0.
TEST(RemapLanczosCells, InteriorAndEdgePathsOf32f) {
  // A constant subnormal source; level 0 is not checked here.
  const int w = 20, h = 12;
  const std::vector<float> src(w * h, 1e-39f);
  for (int level = 1; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    std::vector<float> xs, ys;
    // At x = i + 0.3 the taps run from i - 2 to i + 3, so only i from 2 to 16 keeps every tap
    // inside the 20-column source and stays nonzero.
    for (int i = 0; i < w; ++i) {
      xs.push_back(static_cast<float>(i) + 0.3f);
      ys.push_back(5.3f);
    }
    // 1.99999988 plus the 1e-7 lift still truncates to 1, so its taps start at -1 and it takes the
    // edge path, storing +0. 2.0 is interior and whole, so it stores the source value exactly.
    xs.push_back(1.99999988f);  // L = 1: the edge path
    ys.push_back(5.0f);
    xs.push_back(2.0f);
    ys.push_back(5.0f);
    const auto out = RunCell<float>(level, RemapRow32fC1, 1, src, w, h, xs, ys, 5.0f);
    for (int i = 0; i < w - 1; ++i)
      EXPECT_EQ(out[i] != 0.0f, i >= 2 && i <= 16) << "level " << level << " i " << i;
    EXPECT_EQ(out[w], 0.0f);
    EXPECT_EQ(out[w + 1], 1e-39f);
    // (6.3, 5.6): the interior value of each level group.
    const auto p = RunCell<float>(level, RemapRow32fC1, 1, src, w, h, {6.3f}, {5.6f}, 5.0f);
    EXPECT_EQ(p[0], level >= 4 ? 1.00000022e-39f : 9.99998814e-40f) << level;
  }
}

// At x = 4.5 the taps are columns 2 to 7. A step from 65535 to 0 overshoots below 0 and its mirror
// overshoots above 65535; both must saturate, not wrap. The fill of 9 shows the pixel was written.
TEST(RemapLanczosCells, OvershootSaturates) {
  const int w = 12, h = 12;
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    std::vector<uint16_t> down(w * h), up(w * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        down[y * w + x] = x <= 3 ? 65535 : 0;
        up[y * w + x] = x <= 3 ? 0 : 65535;
      }
    // x = 4.5: taps 2 .. 7, columns 65535, 65535, 0, 0, 0, 0 (about -7301).
    EXPECT_EQ(RunCell<uint16_t>(level, RemapRow16uC1, 1, down, w, h, {4.5f}, {5.0f}, 9)[0], 0);
    EXPECT_EQ(RunCell<uint16_t>(level, RemapRow16uC1, 1, up, w, h, {4.5f}, {5.0f}, 9)[0], 65535);
    // Constant pictures stay constant everywhere, edges included.
    const std::vector<int16_t> c16(w * h, -100);
    const std::vector<uint8_t> c8(w * h * 4, 200);
    const std::vector<float> xs = {0.0f, 0.3f, 5.7f, 11.0f, 10.9f, 3.5f};
    const std::vector<float> ys = {0.0f, 6.6f, 5.2f, 11.0f, 0.2f, 3.5f};
    for (int16_t v : RunCell<int16_t>(level, RemapRow16sC1, 1, c16, w, h, xs, ys, 0))
      EXPECT_EQ(v, -100) << level;
    for (uint8_t v : RunCell<uint8_t>(level, RemapRow8uC4, 4, c8, w, h, xs, ys, 0))
      EXPECT_EQ(v, 200) << level;
  }
}

// Interior halves go to the even integer: these rows give V = 12.5 and 0.5
// exactly at x = 4.5 (the 32f cell shows V itself) at every level.
TEST(RemapLanczosCells, InteriorHalvesToEven) {
  // Level 0 is not checked here. The taps fill columns 2 to 7 of every row; at x = 4.5 those are
  // exactly the taps used, and y = 3.0 is whole, so only row 3 contributes.
  const int w = 10, h = 7;
  struct Case {
    int taps[6];
    float v;
    int stored;
  };
  // The 32f cell shows V exactly (12.5 and 0.5); the 8u cell stores 12 and 0, ties to even.
  const Case cases[] = {{{0, 7, 11, 11, 0, 0}, 12.5f, 12}, {{1, 1, 1, 0, 0, 0}, 0.5f, 0}};
  for (int level = 1; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (const Case& c : cases) {
      std::vector<float> f(w * h, 0.f);
      std::vector<uint8_t> u(w * h, 0);
      // The negated taps check negative halves too: -12.5 stores -12 and -0.5 stores 0.
      std::vector<int16_t> sNeg(w * h, 0);
      for (int y = 0; y < h; ++y)
        for (int k = 0; k < 6; ++k) {
          f[y * w + 2 + k] = static_cast<float>(c.taps[k]);
          u[y * w + 2 + k] = static_cast<uint8_t>(c.taps[k]);
          sNeg[y * w + 2 + k] = static_cast<int16_t>(-c.taps[k]);
        }
      EXPECT_EQ(RunCell<float>(level, RemapRow32fC1, 1, f, w, h, {4.5f}, {3.0f}, 0.f)[0], c.v);
      EXPECT_EQ(RunCell<uint8_t>(level, RemapRow8uC1, 1, u, w, h, {4.5f}, {3.0f}, 99)[0],
                c.stored)
          << level;
      EXPECT_EQ(RunCell<int16_t>(level, RemapRow16sC1, 1, sNeg, w, h, {4.5f}, {3.0f}, 99)[0],
                -c.stored)
          << level;
    }
  }
}

// One infinite sample at (5, 5). At (5.3, 5.3) it has nonzero weight, giving inf. At (6.0, 5.0) it
// sits at whole distance 1 with zero weight, and inf times zero is NaN. At (5.0, 5.0) it has
// weight 1.
TEST(RemapLanczosCells, FloatInfinitiesAndLargeValues) {
  const int w = 12, h = 12;
  const float inf = std::numeric_limits<float>::infinity();
  for (int level = 1; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    std::vector<float> src(w * h, 1.0f);
    src[5 * w + 5] = inf;
    const auto out = RunCell<float>(level, RemapRow32fC1, 1, src, w, h, {5.3f, 6.0f, 5.0f},
                                    {5.3f, 5.0f, 5.0f}, 0.0f);
    EXPECT_EQ(out[0], inf) << level;
    EXPECT_TRUE(std::isnan(out[1])) << level;
    EXPECT_EQ(out[2], inf) << level;
    // 1.4e38 never overflows a partial sum; 3e38 does at some points.
    std::vector<float> xs, ys;
    // The 50 points span x from 2 to about 5.65 and y from 2.5 to about 3.98, so every tap lies
    // inside the 12 x 12 source.
    for (int i = 0; i < 50; ++i) {
      xs.push_back(2.0f + 0.13f * static_cast<float>(i % 7) + 0.41f * (i / 7));
      ys.push_back(2.5f + 0.17f * static_cast<float>(i % 5) + 0.2f * (i / 10));
    }
    for (float v : RunCell<float>(level, RemapRow32fC1, 1, std::vector<float>(w * h, 1.4e38f),
                                  w, h, xs, ys, 0.0f))
      EXPECT_NEAR(v / 1.4e38f, 1.0, 1e-3) << level;
    bool notFinite = false;
    // 3e38 is close enough to the float maximum that at least one of these points must end
    // non-finite.
    for (float v : RunCell<float>(level, RemapRow32fC1, 1, std::vector<float>(w * h, 3e38f), w,
                                  h, xs, ys, 0.0f))
      notFinite = notFinite || !std::isfinite(v);
    EXPECT_TRUE(notFinite) << level;
  }
}

TEST(RemapLanczosCells, NanPointsLeaveThePixel) {
  const int w = 10, h = 10;
  const std::vector<uint8_t> src(w * h * 4, 90);
  const std::vector<float> fsrc(w * h * 3, 2.0f);
  const float nan = std::nanf("");
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    // A NaN in either map, or in both, leaves the fill value in every sample.
    for (uint8_t v : RunCell<uint8_t>(level, RemapRow8uC4, 4, src, w, h, {nan, 4.0f, nan},
                                      {4.0f, nan, nan}, 33))
      EXPECT_EQ(v, 33) << level;
    for (float v : RunCell<float>(level, RemapRow32fC3, 3, fsrc, w, h, {nan, 0.5f}, {0.5f, nan},
                                  -1.0f))
      EXPECT_EQ(v, -1.0f) << level;
  }
}

// Levels 1, 2, 3 store the same, and so do levels 4 and 5.
TEST(RemapLanczosCells, LevelGroupsAgree) {
  std::mt19937 rng(11);
  const int w = 24, h = 16, n = 300;
  std::vector<uint8_t> src8(w * h * 4);
  for (auto& v : src8) v = static_cast<uint8_t>(rng());
  std::vector<float> src32(w * h * 3);
  for (auto& v : src32) v = std::uniform_real_distribution<float>(-1000.f, 1000.f)(rng);
  std::vector<float> xs(n), ys(n);
  for (int i = 0; i < n; ++i) {
    xs[i] = std::uniform_real_distribution<float>(0.f, w - 1.f)(rng);
    ys[i] = std::uniform_real_distribution<float>(0.f, h - 1.f)(rng);
  }
  std::vector<uint8_t> ref8[2];
  std::vector<float> ref32[2];
  for (int level = 1; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    // Levels 1 to 3 form group 0 and levels 4 and 5 group 1. The first level present in each group
    // sets the reference and later levels must match it; floats are compared with memcmp, so NaNs
    // and signed zeros count by bits.
    const int g = level >= 4 ? 1 : 0;
    const auto a = RunCell<uint8_t>(level, RemapRow8uC4, 4, src8, w, h, xs, ys, 0);
    const auto b = RunCell<float>(level, RemapRow32fC3, 3, src32, w, h, xs, ys, 0.0f);
    if (ref8[g].empty()) {
      ref8[g] = a;
      ref32[g] = b;
      continue;
    }
    EXPECT_EQ(a, ref8[g]) << level;
    EXPECT_EQ(std::memcmp(b.data(), ref32[g].data(), b.size() * 4), 0) << level;
  }
}

// Level 5 converts the source under eight interior points once when their
// blocks lie close together (origins within 10 columns and 2 rows). Groups
// at the limits of that box and of the interior, with every point on one
// row, and just past the box must give level 4's bytes: the same orders,
// each block converted on its own.
TEST(RemapLanczosCells, CloseGroupsMatchLevel4) {
  // Needs both levels, since level 5 is compared against level 4.
  if (!MachineHasLevel(4) || !MachineHasLevel(5)) GTEST_SKIP() << "needs levels 4 and 5";
  std::mt19937 rng(23);
  const int w = 40, h = 20;
  std::vector<uint8_t> src(w * h * 4);
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  // The groups: one at the box's limits, one reaching the interior's bottom-right limit (taps up
  // to column 39 and row 19), one with every point on one pixel, one column past the box, one row
  // past it, and one inside it.
  struct Group {
    int L, M, spanL, spanM;  // first origin, then how far the origins reach
  };
  const Group groups[] = {{2, 2, 10, 2},  {w - 14, h - 6, 10, 2}, {5, 7, 0, 0},
                          {3, 4, 11, 1},  {3, 4, 4, 3},           {20, 9, 7, 2}};
  std::uniform_real_distribution<float> frac(0.0f, 0.99f);
  std::vector<float> xs, ys;
  for (const Group& g : groups)
    for (int k = 0; k < 8; ++k) {
      // The first and last points take the ends of the spans.
      const auto pick = [&](int span) {
        // Point 0 takes offset 0 and point 7 the full span, so each group reaches both ends of its
        // box exactly; the others are random in between.
        return k == 0 ? 0 : k == 7 ? span : static_cast<int>(rng() % (span + 1));
      };
      xs.push_back(static_cast<float>(g.L + pick(g.spanL)) + frac(rng));
      ys.push_back(static_cast<float>(g.M + pick(g.spanM)) + frac(rng));
    }
  // Checked for both C4 and AC4, with the same fill of 7.
  for (int row : {RemapRow8uC4, RemapRow8uAC4}) {
    const auto four = RunCell<uint8_t>(4, row, 4, src, w, h, xs, ys, 7);
    const auto five = RunCell<uint8_t>(5, row, 4, src, w, h, xs, ys, 7);
    EXPECT_EQ(four, five) << "row type " << row;
  }
}

// 32f interior points against the double reference: within
// 4e-4 (block max - min) + 1e-5 max |tap| (the table's interpolation error
// reaches 4.6e-5 per weight).
TEST(RemapLanczosCells, FloatInteriorNearTheReference) {
  // Points from 2 to size - 3.01 keep every tap inside the source, so the reference must report
  // the interior path.
  std::mt19937 rng(32);
  const int w = 14, h = 12;
  std::vector<float> src(w * h * 3);
  for (auto& v : src) v = std::uniform_real_distribution<float>(-1000.f, 1000.f)(rng);
  for (int level = 1; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (int k = 0; k < 200; ++k) {
      const float x = std::uniform_real_distribution<float>(2.f, w - 3.01f)(rng);
      const float y = std::uniform_real_distribution<float>(2.f, h - 3.01f)(rng);
      const auto got = RunCell<float>(level, RemapRow32fC3, 3, src, w, h, {x}, {y}, 0.f);
      RemapCellArgs a{};
      a.srcXmax = w - 1;
      a.srcYmax = h - 1;
      double want[3];
      bool interior;
      // The reference reads source samples through the lambda and reports through `interior`
      // whether the point lay in the interior.
      LanczosReferencePoint(a, 3, 3, x, y, false, 0, 0, want, &interior,
                            [&](int px, int py, int c) { return double(src[(py * w + px) * 3 + c]); });
      ASSERT_TRUE(interior);
      for (int c = 0; c < 3; ++c) {
        double lo = 1e9, hi = -1e9, big = 0;
        for (int r = -2; r <= 3; ++r)
          for (int q = -2; q <= 3; ++q) {
            // Minimum, maximum and largest magnitude of this channel over the same 6 x 6 tap block
            // the cell reads, which set the bound.
            const double v = src[((int(y + 1e-7) + r) * w + int(x + 1e-7) + q) * 3 + c];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            big = std::max(big, std::fabs(v));
          }
        EXPECT_NEAR(got[c], want[c], 4e-4 * (hi - lo) + 1e-5 * big)
            << level << " (" << x << ", " << y << ")";
      }
    }
  }
}

// 16-bit interior points against the double reference: within
// 4e-4 (block max - min) + 1 (the table's interpolation error).
TEST(RemapLanczosCells, SixteenBitInteriorNearTheReference) {
  std::mt19937 rng(16);
  const int w = 14, h = 12;
  std::vector<uint16_t> src(w * h * 4);
  for (auto& v : src) v = static_cast<uint16_t>(rng());
  for (int level = 1; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (int k = 0; k < 200; ++k) {
      const float x = std::uniform_real_distribution<float>(2.f, w - 3.01f)(rng);
      const float y = std::uniform_real_distribution<float>(2.f, h - 3.01f)(rng);
      // Only level 0 is skipped; the same interior range as the float test.
      const auto got = RunCell<uint16_t>(level, RemapRow16uC4, 4, src, w, h, {x}, {y}, 0);
      RemapCellArgs a{};
      a.srcXmax = w - 1;
      a.srcYmax = h - 1;
      double want[4];
      bool interior;
      LanczosReferencePoint(a, 4, 4, x, y, true, 0, 65535, want, &interior,
                            [&](int px, int py, int c) { return double(src[(py * w + px) * 4 + c]); });
      ASSERT_TRUE(interior);
      for (int c = 0; c < 4; ++c) {
        // The bound grows with the block's range plus one unit for the table's interpolation
        // error.
        double lo = 65535, hi = 0;
        for (int r = -2; r <= 3; ++r)
          for (int q = -2; q <= 3; ++q) {
            const double v = src[((int(y + 1e-7) + r) * w + int(x + 1e-7) + q) * 4 + c];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
          }
        EXPECT_NEAR(got[c], want[c], 4e-4 * (hi - lo) + 1) << level << " (" << x << ", " << y << ")";
      }
    }
  }
}

}  // namespace
}  // namespace kf::testing
