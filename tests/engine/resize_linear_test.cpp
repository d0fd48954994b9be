// Linear resize: axis tables, the pixel vectors of the strips and the
// interior, and every processor level against the scalar model.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/resize/resize_spec.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/resize_model.h"
#include "tests/engine/resize_test_support.h"

namespace kf::testing {
namespace {

// Only level 5 counts as fused here. The rest of this suite's models compute with unfused steps.
class LinearAtLevel : public ::testing::TestWithParam<int> {
 protected:
  bool Fused() const { return GetParam() == 5; }
};

// Per destination position: the expected source index and the Q14 share of the second tap, plus
// the numbers of positions whose taps leave the source at the low and high ends.
struct AxisCase {
  int32_t src, dst;
  std::vector<int32_t> index, weight;
  int32_t low, high;
};

TEST_P(LinearAtLevel, AxisTablesMatchTheDocumentedVectors) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // For 2 to 8, the ratio is 0.25. Position 0 gives e = 0.5 * 0.25 - 0.5 = -0.375, so index -1 and
  // weight 0.625 * 16384 = 10240. Position 2 gives e = 0.125, so index 0 and weight 2048. For 3 to
  // 3, e = i and every weight is 0; only i = 2 reaches e >= srcLen - 1, hence high 1.
  const AxisCase cases[] = {
      {2,
       8,
       {-1, -1, 0, 0, 0, 0, 1, 1},
       {10240, 14336, 2048, 6144, 10240, 14336, 2048, 6144},
       2,
       2},
      {2, 3, {-1, 0, 1}, {13653, 8192, 2730}, 1, 1},
      {2, 5, {-1, 0, 0, 0, 1}, {11468, 1638, 8192, 14745, 4915}, 1, 1},
      {4, 2, {0, 2}, {8192, 8192}, 0, 0},
      {3, 2, {0, 1}, {4096, 12288}, 0, 0},
      {5, 2, {0, 3}, {12288, 4096}, 0, 0},
      {3, 3, {0, 1, 2}, {0, 0, 0}, 0, 1},
  };
  for (const AxisCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.src << " -> " << c.dst);
    // x along the case, y fixed at 2 -> 2.
    auto block = BuildSpec(kLinear, {c.src, 2}, {c.dst, 2});
    const ResizeSpec* s = SpecRecordOf(block->get());
    EXPECT_EQ(s->magic, 0x4B617389);
    EXPECT_EQ(s->workType, 7);
    EXPECT_EQ(s->method, 2);
    EXPECT_EQ(s->weightFormat, 1);
    EXPECT_EQ(s->borderLeft, 1);
    EXPECT_EQ(s->axisX.floatWeights, nullptr);
    EXPECT_EQ(s->axisX.auxTable, nullptr);
    std::vector<int32_t> index(s->axisX.indexTable, s->axisX.indexTable + c.dst);
    EXPECT_EQ(index, c.index);
    for (int32_t i = 0; i < c.dst; ++i) {
      // The x table stores a pair for each position: the first tap's share, then the second's,
      // which sum to 16384.
      EXPECT_EQ(s->axisX.fixedWeights[2 * i + 1], c.weight[i]) << i;
      EXPECT_EQ(s->axisX.fixedWeights[2 * i], 16384 - c.weight[i]) << i;
    }
    EXPECT_EQ(s->axisX.lowBorderCount, c.low);
    EXPECT_EQ(s->axisX.highBorderCount, c.high);
    // The same lengths along y give single weights.
    auto transposed = BuildSpec(kLinear, {2, c.src}, {2, c.dst});
    const ResizeSpec* t = SpecRecordOf(transposed->get());
    // Along y the table stores only the second tap's share.
    std::vector<int32_t> weights(t->axisY.fixedWeights, t->axisY.fixedWeights + c.dst);
    EXPECT_EQ(weights, c.weight);
    EXPECT_EQ(t->axisY.lowBorderCount, c.low);
    EXPECT_EQ(t->axisY.highBorderCount, c.high);
  }
}

// Builds a w x h picture whose every channel of pixel (x, y) is v[y][x].
PaddedImage Gray(const std::vector<std::vector<int>>& v, int32_t margin = 0) {
  // A margin of 0 by default, so no memory exists outside the picture.
  PaddedImage img(static_cast<int32_t>(v[0].size()), static_cast<int32_t>(v.size()), margin);
  for (int32_t y = 0; y < img.height(); ++y)
    for (int32_t x = 0; x < img.width(); ++x)
      for (int k = 0; k < 4; ++k) img.at(x, y)[k] = static_cast<uint8_t>(v[y][x]);
  return img;
}

// Splits the tile's pixels into rows of width pixels, keeping channel 0. It also checks that the
// other three channels equal it, as every Gray source's channels do.
std::vector<std::vector<int>> FirstChannel(const TileResult& r, int32_t width) {
  std::vector<std::vector<int>> rows;
  for (size_t p = 0; p < r.pixels.size(); p += 4) {
    if ((p / 4) % width == 0) rows.emplace_back();
    rows.back().push_back(r.pixels[p]);
    for (int k = 1; k < 4; ++k) EXPECT_EQ(r.pixels[p + k], r.pixels[p]);
  }
  return rows;
}

struct PixelCase {
  std::vector<std::vector<int>> src;
  int32_t dW, dH;
  Tile tile;
  std::vector<std::vector<int>> expected;
};

TEST_P(LinearAtLevel, PixelVectors) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  const PixelCase cases[] = {
      {{{10, 20}, {30, 40}},
       4,
       4,
       {0, 0, 4, 4},
       {{10, 13, 18, 20}, {15, 18, 23, 25}, {25, 28, 33, 35}, {30, 33, 38, 40}}},
      {{{0, 255}, {255, 0}},
       4,
       4,
       {0, 0, 4, 4},
       {{0, 64, 191, 255}, {64, 96, 159, 191}, {191, 159, 96, 64}, {255, 191, 64, 0}}},
      {{{0, 100, 200}, {50, 150, 250}, {25, 125, 225}}, 2, 2, {0, 0, 2, 2}, {{38, 188}, {56, 206}}},
      {{{10, 20}, {30, 40}},
       8,
       8,
       {0, 0, 8, 2},
       {{10, 10, 11, 14, 16, 19, 20, 20}, {10, 10, 11, 14, 16, 19, 20, 20}}},
      {{{10, 20}, {30, 40}},
       8,
       8,
       {2, 2, 4, 4},
       {{14, 16, 19, 21}, {19, 21, 24, 26}, {24, 26, 29, 31}, {29, 31, 34, 36}}},
  };
  for (const PixelCase& c : cases) {
    PaddedImage src = Gray(c.src);
    auto spec = BuildSpec(kLinear, {src.width(), src.height()}, {c.dW, c.dH});
    // Border 1 is used for these vectors.
    TileResult r = RunTile(kLinear, src, *spec, c.dW, c.dH, c.tile, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.canariesIntact);
    EXPECT_EQ(FirstChannel(r, c.tile.width), c.expected);
  }
}

TEST_P(LinearAtLevel, StripsRoundAnOddWholePartsRemainderUp) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // 2 x 2 -> 8 x 8: rows 2 to 5 have a left strip; give row 2 the weight 8191.
  PaddedImage src = Gray({{1, 1}, {2, 2}});
  auto spec = BuildSpec(kLinear, {2, 2}, {8, 8});
  // The Q14 y weight of destination row 2 is overwritten in place, after the spec is built.
  SpecRecordOf(spec->get())->axisY.fixedWeights[2] = 8191;
  TileResult r = RunTile(kLinear, src, *spec, 8, 8, {0, 2, 8, 1}, 1);
  // v = 1 * (16384 - 8191) + 2 * 8191 = 24575. Its whole part 1 is odd, so 24575 + 1 + 8192 =
  // 32768, and shifting right by 14 gives 2.
  EXPECT_EQ(r.pixels[0], 2);      // left strip: v = 24575 rounds up
  // The rows give 16384 * 1 >> 8 = 64 and 128, then (8191 * 128 + 8193 * 64 + 0x80000) >> 20 =
  // 2097088 >> 20 = 1.
  EXPECT_EQ(r.pixels[4 * 3], 1);  // interior, same rows and weight: 1
  EXPECT_EQ(r.pixels[4 * 7], 2);  // right strip
}

TEST_P(LinearAtLevel, EqualSizesReproduceTheSource) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // Equal sizes make every weight 0, so each output byte must be its source byte exactly.
  for (auto [w, h] : {std::pair{2, 2}, {7, 3}, {33, 17}, {67, 5}}) {
    PaddedImage src(w, h);
    src.FillRandom(static_cast<uint32_t>(w * 100 + h));
    auto spec = BuildSpec(kLinear, {w, h}, {w, h});
    TileResult r = RunTile(kLinear, src, *spec, w, h, {0, 0, w, h}, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.pixels, src.bytes());
  }
}

TEST_P(LinearAtLevel, RandomTilesMatchTheModel) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // The seed depends on the level, so each level sweeps its own random tiles.
  RandomTileSweep(kLinear, Fused(), 1234 + static_cast<uint32_t>(GetParam()));
}

// Wide rows exercise the vector bodies and their tails at every length.
TEST_P(LinearAtLevel, WideRowsMatchTheModel) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // Shrinking, enlarging and equal widths, each long enough to span many groups of pixels.
  for (auto [sW, dW] : {std::pair{300, 197}, {97, 301}, {256, 256}}) {
    PaddedImage src(sW, 5);
    src.FillRandom(static_cast<uint32_t>(sW));
    auto spec = BuildSpec(kLinear, {sW, 5}, {dW, 4});
    TileResult r = RunTile(kLinear, src, *spec, dW, 4, {0, 0, dW, 4}, 1);
    EXPECT_EQ(r.pixels, ModelTile(kLinear, src, dW, 4, {0, 0, dW, 4}, 1, Fused()));
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, LinearAtLevel, ::testing::Range(0, 6));

}  // namespace
}  // namespace kf::testing
