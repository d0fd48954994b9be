// Cubic and Lanczos resize through the entry points: every level against
// its scalar model bit for bit, levels against each other and against a
// double-precision reference, the documented pixel vectors and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tests/engine/level_testing.h"
#include "tests/engine/resize_filter_model.h"

namespace kf::testing {
namespace {

constexpr int32_t kCubic = 6, kLanczos = 16;

struct FilterKind {
  int32_t method;
  float B, C;
  int32_t lobes;
  int32_t minSource;
};
const FilterKind kKinds[] = {
    {kCubic, 0.0f, 0.5f, 0, 4},   {kCubic, 1.0f, 0.0f, 0, 4}, {kCubic, 0.5f, 0.3f, 0, 4},
    {kCubic, 0.2f, 0.45f, 0, 4},  {kLanczos, 0, 0, 2, 4},     {kLanczos, 0, 0, 3, 6},
};

std::unique_ptr<FilterSpec> Build(const FilterKind& k, EngineSize src, EngineSize dst) {
  auto s = BuildFilterSpec(k.method, src, dst, k.B, k.C, k.lobes);
  EXPECT_EQ(s->status, 0);
  return s;
}

class FilterAtLevel : public ::testing::TestWithParam<int> {};

// Random sizes, tiles (overhanging ones too) and border types: every byte
// as the level's model, nothing written outside the cut tile.
TEST_P(FilterAtLevel, RandomTilesMatchTheModel) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  std::mt19937 rng(900 + GetParam());
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const uint32_t borders[] = {0x01, 0x11, 0x21, 0x41, 0x81, 0x31, 0xC1, 0xF1, 0xF0};
  for (int iteration = 0; iteration < 60; ++iteration) {
    const FilterKind& kind = kKinds[iteration % 6];
    const int32_t sW = uniform(kind.minSource, 30), sH = uniform(kind.minSource, 30);
    const int32_t dW = uniform(1, 40), dH = uniform(1, 40);
    const uint32_t border = borders[uniform(0, 8)];
    PaddedImage src(sW, sH, border == 1 ? 0 : 3);
    src.FillRandom(static_cast<uint32_t>(iteration));
    auto spec = Build(kind, {sW, sH}, {dW, dH});
    Tile tile{uniform(0, dW - 1), uniform(0, dH - 1), 0, 0};
    tile.width = uniform(1, dW - tile.x + 3);
    tile.height = uniform(1, dH - tile.y + 3);
    if (iteration % 5 == 0) tile = {0, 0, dW, dH};
    SCOPED_TRACE(::testing::Message() << "method " << kind.method << " " << sW << "x" << sH
                                      << " -> " << dW << "x" << dH << " tile " << tile.x << ","
                                      << tile.y << " " << tile.width << "x" << tile.height
                                      << " border 0x" << std::hex << border);
    FilterTileResult r = RunFilterTile(*spec, src, tile, border);
    EXPECT_EQ(r.status, tile.width > dW || tile.height > dH ? 48 : 0);
    EXPECT_TRUE(r.canariesIntact);
    ASSERT_EQ(r.pixels, ModelFilterTile(*spec->record(), src, tile, border, GetParam()));
  }
}

// Halving a picture whose columns alternate u, N - u (N odd) puts every
// ideal sum at a half-integer and its float sum within rounding error of
// it, so the bytes tell each level's order of operations apart, in the
// strips and the interior alike.
TEST_P(FilterAtLevel, HalfIntegerSumsExposeTheOrderOfOperations) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  const FilterKind kinds[] = {kKinds[3], kKinds[5], kKinds[2]};
  const uint32_t borders[] = {0x01, 0x31, 0xC1, 0xF1, 0x01, 0x01};
  const Tile tiles[] = {{0, 0, 20, 18}, {0, 0, 20, 18}, {0, 0, 20, 18},
                        {0, 0, 20, 18}, {3, 5, 17, 9},  {0, 14, 13, 4}};
  for (const FilterKind& kind : kinds)
    for (int t = 0; t < 6; ++t) {
      const int32_t sW = 40, sH = 36;
      PaddedImage src(sW, sH, 3);
      for (int32_t y = -3; y < sH + 3; ++y)
        for (int32_t x = -3; x < sW + 3; ++x)
          for (int c = 0; c < 4; ++c) {
            const int n = 101 + 50 * c, u = (y * 37 + c * 11 + t) % n;
            src.at(x, y)[c] = static_cast<uint8_t>((x & 1) ? n - u : u);
          }
      auto spec = Build(kind, {sW, sH}, {20, 18});
      SCOPED_TRACE(::testing::Message() << "method " << kind.method << " case " << t);
      FilterTileResult r = RunFilterTile(*spec, src, tiles[t], borders[t]);
      ASSERT_EQ(r.pixels, ModelFilterTile(*spec->record(), src, tiles[t], borders[t], GetParam()));
    }
}

// Whole pictures with border 1: within 1 of the double-precision result,
// and a uniform picture comes back unchanged.
TEST_P(FilterAtLevel, CloseToTheReferenceAndExactOnUniformPictures) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  const EngineSize sizes[][2] = {{{17, 13}, {40, 29}}, {{40, 29}, {17, 13}}, {{12, 31}, {25, 9}}};
  for (const FilterKind& kind : kKinds)
    for (const auto& sd : sizes) {
      SCOPED_TRACE(::testing::Message() << "method " << kind.method << " lobes " << kind.lobes
                                        << " B " << kind.B << " -> " << sd[1].width);
      auto spec = Build(kind, sd[0], sd[1]);
      const Tile whole{0, 0, sd[1].width, sd[1].height};
      PaddedImage src(sd[0].width, sd[0].height);
      src.FillRandom(static_cast<uint32_t>(sd[0].width * 7 + kind.lobes));
      FilterTileResult r = RunFilterTile(*spec, src, whole, 1);
      ASSERT_EQ(r.status, 0);
      std::vector<uint8_t> ref = ReferenceFilterTile(*spec->record(), src, whole);
      for (size_t p = 0; p < ref.size(); ++p) ASSERT_LE(std::abs(r.pixels[p] - ref[p]), 1) << p;
      PaddedImage flat(sd[0].width, sd[0].height);
      for (size_t p = 0; p < flat.bytes().size(); ++p)
        flat.bytes()[p] = static_cast<uint8_t>(p % 4 == 0 ? 0 : p % 4 == 1 ? 77 : p % 4 == 2 ? 200 : 255);
      FilterTileResult u = RunFilterTile(*spec, flat, whole, 1);
      for (size_t p = 0; p < u.pixels.size(); ++p)
        ASSERT_EQ(u.pixels[p], flat.bytes()[p % 4]) << p;
    }
}

// One destination pixel of a 9 x 9 -> 6 x 6 cubic (0, 0.5) resize: position
// 2 has tap index 3 and fraction 0.25 on both axes, so its taps are source
// columns and rows 2 to 5 with the weights -0.0703125, 0.8671875,
// 0.2265625, -0.0234375.
uint8_t CentrePixel(const std::vector<uint8_t>& columns, const FilterKind& kind, EngineSize src,
                    EngineSize dst, int32_t at) {
  PaddedImage img(src.width, src.height);
  for (int32_t y = 0; y < src.height; ++y)
    for (int32_t x = 0; x < src.width; ++x) img.at(x, y)[0] = columns[static_cast<size_t>(x)];
  auto spec = Build(kind, src, dst);
  FilterTileResult r = RunFilterTile(*spec, img, {0, 0, dst.width, dst.height}, 1);
  return r.pixels[static_cast<size_t>(4 * (at * dst.width + at))];
}

TEST_P(FilterAtLevel, ExactSumsRoundAsDocumented) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  const FilterKind cubic = kKinds[0];
  // Every product and partial sum exact: 126.0546875.
  EXPECT_EQ(CentrePixel({9, 9, 0, 100, 200, 255, 9, 9, 9}, cubic, {9, 9}, {6, 6}, 2), 126);
  // 8 -> 4 (fraction 0.5, weights -1/16, 9/16, 9/16, -1/16), position 2 has
  // taps 3 to 6: sums 2.5, 3.5, below 0 and above 255.
  struct Case {
    std::vector<uint8_t> taps;
    uint8_t expected;
  };
  const Case cases[] = {{{5, 0, 5, 0}, 2}, {{7, 0, 7, 0}, 4}, {{255, 0, 0, 255}, 0},
                        {{0, 255, 255, 0}, 255}, {{0, 40, 40, 0}, 45}};
  for (const Case& c : cases) {
    std::vector<uint8_t> columns = {1, 1, 1, c.taps[0], c.taps[1], c.taps[2], c.taps[3], 1};
    EXPECT_EQ(CentrePixel(columns, cubic, {8, 8}, {4, 4}, 2), c.expected)
        << int(c.taps[0]) << "," << int(c.taps[1]);
  }
}

TEST_P(FilterAtLevel, NotANumberWeightsGiveZero) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  auto spec = Build({kCubic, std::nanf(""), 0.5f, 0, 4}, {9, 7}, {13, 5});
  PaddedImage src(9, 7);
  src.FillRandom(3);
  FilterTileResult r = RunFilterTile(*spec, src, {0, 0, 13, 5}, 1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.pixels, std::vector<uint8_t>(r.pixels.size(), 0));
}

// The documented strip reads of small enlargements, by the model that
// clamps exactly as the tables say.
TEST_P(FilterAtLevel, SmallEnlargementsReadTheClampedEdges) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  for (const FilterKind& kind : {kKinds[0], kKinds[5]}) {
    const int32_t n = kind.minSource;
    PaddedImage src(n, n);
    src.FillRandom(11);
    auto spec = Build(kind, {n, n}, {2 * n, 2 * n});
    const ResizeSpec* s = spec->record();
    EXPECT_EQ(s->axisY.indexTable[0], -1);
    EXPECT_EQ(s->axisX.lowBorderCount, n == 4 ? 3 : 5);
    const Tile whole{0, 0, 2 * n, 2 * n};
    EXPECT_EQ(RunFilterTile(*spec, src, whole, 1).pixels,
              ModelFilterTile(*s, src, whole, 1, GetParam()));
    // A tile below the first rows: its first row's taps reach above src.
    const Tile lower{1, 3, 2 * n - 1, 2 * n - 3};
    EXPECT_EQ(RunFilterTile(*spec, src, lower, 1).pixels,
              ModelFilterTile(*s, src, lower, 1, GetParam()));
  }
}

TEST_P(FilterAtLevel, RefusedSpecsWriteNothing) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  PaddedImage src(8, 8);
  src.FillRandom(5);
  auto cubic = Build(kKinds[0], {8, 8}, {5, 5});
  auto lanczos = Build(kKinds[5], {8, 8}, {5, 5});
  std::vector<uint8_t> work(65536), out(4 * 5 * 5, 0xC3);
  auto call = [&](auto fn, FilterSpec& spec, int32_t border) {
    return fn(src.at(0, 0), static_cast<int32_t>(src.step()), out.data(), 20, {0, 0}, {5, 5},
              border, nullptr, spec.block.data(), work.data());
  };
  EXPECT_EQ(call(ResampleLanczos4x8, *cubic, 1), -13);
  EXPECT_EQ(call(ResampleCubic4x8, *lanczos, 1), -13);
  EXPECT_EQ(call(ResampleCubic4x8, *cubic, 2), -225);
  ResizeSpec* l = const_cast<ResizeSpec*>(lanczos->record());
  l->radiusX = 4;
  EXPECT_EQ(call(ResampleLanczos4x8, *lanczos, 1), -14);
  EXPECT_EQ(call(ResampleLanczos4x8, *lanczos, 0xF0), -14);
  l->radiusX = 3;
  l->antialias = 1;
  EXPECT_EQ(call(ResampleLanczos4x8, *lanczos, 1), -14);
  l->antialias = 0;
  // Fixed-point weights selected without their tables: refused.
  ResizeSpec* c = const_cast<ResizeSpec*>(cubic->record());
  c->weightFormat = 1;
  EXPECT_EQ(call(ResampleCubic4x8, *cubic, 2), -225);
  EXPECT_EQ(call(ResampleCubic4x8, *cubic, 1), -13);
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xC3));
  c->weightFormat = 2;
  EXPECT_EQ(call(ResampleCubic4x8, *cubic, 1), 0);
  EXPECT_NE(out, std::vector<uint8_t>(out.size(), 0xC3));
}

INSTANTIATE_TEST_SUITE_P(Levels, FilterAtLevel, ::testing::Range(0, 6));

// Levels may differ by one where a sum lies near a rounding boundary, and
// by no more.
TEST(FilterLevels, AgreeWithinOne) {
  const FilterKind kinds[] = {kKinds[0], kKinds[5]};
  for (const FilterKind& kind : kinds) {
    PaddedImage src(23, 19);
    src.FillRandom(77);
    std::vector<std::vector<uint8_t>> results;
    for (int level = 0; level < kLevelCount; ++level) {
      ScopedCpuLevel at(level);
      if (!at) continue;
      auto spec = Build(kind, {23, 19}, {37, 11});
      results.push_back(RunFilterTile(*spec, src, {0, 0, 37, 11}, 1).pixels);
    }
    for (size_t k = 1; k < results.size(); ++k)
      for (size_t p = 0; p < results[0].size(); ++p)
        ASSERT_LE(std::abs(results[k][p] - results[0][p]), 1) << k << " " << p;
  }
}

}  // namespace
}  // namespace kf::testing
