// The float-weight branch of the linear resize: specs whose float tables
// the tests write themselves over a built linear spec's index tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "engine/resize/resize_spec.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/resize_model.h"

namespace kf::testing {
namespace {

// Owns the spec block and the float tables that the record is pointed at. wx and wy must neither
// be resized nor freed while the spec is used, or the record's pointers would dangle.
struct FloatLinearSpec {
  std::vector<uint8_t> block;
  std::vector<float> wx, wy;
  ResizeSpec* record = nullptr;
};

// A linear spec whose weights move to float tables (second tap's share);
// `alt` puts them in floatWeightsAlt.
std::unique_ptr<FloatLinearSpec> BuildFloatLinear(EngineSize src, EngineSize dst, bool alt,
                                                  std::mt19937* randomWeights = nullptr) {
  auto s = std::make_unique<FloatLinearSpec>();
  int32_t specSize = 0, initSize = 0;
  // Asks for the spec's size, then allocates exactly that many bytes for ResampleInitLinear to
  // fill.
  EXPECT_EQ(ResampleQuerySizes(src, dst, 2, 0, &specSize, &initSize), 0);
  s->block.resize(specSize);
  EXPECT_EQ(ResampleInitLinear(src, dst, s->block.data()), 0);
  uintptr_t a = reinterpret_cast<uintptr_t>(s->block.data());
  // The record is read at the first 64-byte aligned address inside the block. (0 - a) & 63 is the
  // distance up to it: for a ending in 40, 24 bytes.
  s->record = reinterpret_cast<ResizeSpec*>(a + ((0 - a) & 63));
  ResizeSpec& r = *s->record;
  // Either random weights in steps of 1/999 from 0 to 1, or the built Q14 share of the second tap
  // over 16384 (12288 gives 0.75).
  for (int p = 0; p < dst.width; ++p)
    s->wx.push_back(randomWeights ? float((*randomWeights)() % 1000) / 999.0f
                                  : r.axisX.fixedWeights[2 * p + 1] / 16384.0f);
  // The y table holds one weight per position, so it is indexed by p alone.
  for (int p = 0; p < dst.height; ++p)
    s->wy.push_back(randomWeights ? float((*randomWeights)() % 1000) / 999.0f
                                  : r.axisY.fixedWeights[p] / 16384.0f);
  (alt ? r.axisX.floatWeightsAlt : r.axisX.floatWeights) = s->wx.data();
  (alt ? r.axisY.floatWeightsAlt : r.axisY.floatWeights) = s->wy.data();
  // The format is changed from the built one only after both float tables are installed.
  r.weightFormat = 2;
  return s;
}

// The fused form rounds once. The unfused form rounds after the multiply and after the add.
float Lerp(float p0, float p1, float t, bool fused) {
  return fused ? std::fma(p1 - p0, t, p0) : p0 + (p1 - p0) * t;
}
// nearbyint in the default rounding mode sends ties to even (2.5 gives 2, 1.5 gives 2). Values are
// then clamped to 0 to 255.
uint8_t ToByte(float v) {
  const float r = std::nearbyint(v);
  return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

// Whole destination with border 1: strips from the clamped edge rows and
// columns, interior by two passes.
std::vector<uint8_t> ModelFloatLinear(const FloatLinearSpec& s, const PaddedImage& src,
                                      bool fused) {
  // Walks every destination pixel using the spec's own index tables and border counts, so it
  // models the whole picture that tiles are then cut from.
  const ResizeAxis& ax = s.record->axisX;
  const ResizeAxis& ay = s.record->axisY;
  const int dW = ax.dstLen, dH = ay.dstLen, sW = ax.srcLen, sH = ay.srcLen;
  std::vector<uint8_t> out(size_t(dW) * dH * 4);
  for (int Y = 0; Y < dH; ++Y)
    for (int X = 0; X < dW; ++X) {
      // Row strips take priority: a corner pixel counts as a top or bottom strip, not a column
      // strip.
      const bool top = Y < ay.lowBorderCount, bottom = Y >= dH - ay.highBorderCount;
      const bool left = X < ax.lowBorderCount, right = X >= dW - ax.highBorderCount;
      int x0 = ax.indexTable[X], x1 = x0 + 1, y0 = ay.indexTable[Y], y1 = y0 + 1;
      for (int ch = 0; ch < 4; ++ch) {
        uint8_t v;
        if (top || bottom) {
          const int row = top ? 0 : sH - 1;
          int a = x0, b = x1;
          // In a strip, a tap left of the source collapses to column 0 only when the axis has low
          // border positions. A tap past sW - 2 collapses to the last column in the same way.
          if (x0 < 0 && ax.lowBorderCount)
            a = b = 0;
          else if (x0 > sW - 2 && ax.highBorderCount)
            a = b = sW - 1;
          v = ToByte(Lerp(src.at(a, row)[ch], src.at(b, row)[ch], s.wx[X], fused));
        } else if (left || right) {
          const int col = left ? 0 : sW - 1;
          // Column strips blend the edge column's two rows with the y weight.
          v = ToByte(Lerp(src.at(col, y0)[ch], src.at(col, y1)[ch], s.wy[Y], fused));
        } else {
          // The interior's two horizontal lerps and its vertical blend are all unfused. The fused
          // flag reaches only the strips, which is why levels 4 and 5 get a tolerance of 1 below.
          const float u = Lerp(src.at(x0, y0)[ch], src.at(x1, y0)[ch], s.wx[X], false);
          const float l = Lerp(src.at(x0, y1)[ch], src.at(x1, y1)[ch], s.wx[X], false);
          v = ToByte(u + (l - u) * s.wy[Y]);
        }
        // Row-major, 4 bytes per pixel, dW pixels per row.
        out[(size_t(Y) * dW + X) * 4 + ch] = v;
      }
    }
  return out;
}

class LinearFloatAtLevel : public ::testing::TestWithParam<int> {};

TEST_P(LinearFloatAtLevel, TilesMatchTheModel) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  const int level = GetParam();
  // Each level has its own seed, so levels sample different sizes and tiles.
  std::mt19937 rng(70 + level);
  for (int it = 0; it < 16; ++it) {
    // Source sides from 2 to 31 and destination sides from 1 to 50. A side of at least 2 keeps x0
    // + 1 and y0 + 1 inside the source.
    const EngineSize src{2 + int(rng() % 30), 2 + int(rng() % 30)};
    const EngineSize dst{1 + int(rng() % 50), 1 + int(rng() % 50)};
    // Odd iterations use the alt tables, and every fourth iteration, starting at the third, draws
    // random weights instead of the built ones.
    auto s = BuildFloatLinear(src, dst, it % 2 == 1, it % 4 == 2 ? &rng : nullptr);
    PaddedImage img(src.width, src.height);
    img.FillRandom(it);
    const auto model = ModelFloatLinear(*s, img, level >= 4);
    Tile t{int(rng() % dst.width), int(rng() % dst.height), 0, 0};
    // Every fifth iteration widens the tile by 3, which can carry it past the destination's right
    // edge. cutW is the part that is checked.
    t.width = 1 + int(rng() % (dst.width - t.x)) + (it % 5 == 0 ? 3 : 0);  // may overhang
    t.height = 1 + int(rng() % (dst.height - t.y));
    const int cutW = std::min(t.width, dst.width - t.x);
    // The source pointer passed is at the tile's first source column: floor(t.x * srcPeriod /
    // dstPeriod), computed in double.
    const int sx0 =
        int(std::floor(double(t.x) * s->record->axisX.srcPeriod / s->record->axisX.dstPeriod));
    const int sy0 =
        int(std::floor(double(t.y) * s->record->axisY.srcPeriod / s->record->axisY.dstPeriod));
    int32_t workSize = 0;
    // The work size is queried for this tile's size, then allocated in bytes.
    ResampleQueryWorkSize(s->block.data(), {t.width, t.height}, 4, &workSize);
    std::vector<uint8_t> work(workSize), out(size_t(t.width) * t.height * 4, 0xA5);
    const EngineStatus st = ResampleLinear4x8(img.at(sx0, sy0), int32_t(img.step()), out.data(),
                                              4 * t.width, {t.x, t.y}, {t.width, t.height}, 1,
                                              nullptr, s->block.data(), work.data());
    // The expected status depends on t.width exceeding the whole destination width, not on the
    // tile overhanging from t.x.
    EXPECT_EQ(st, t.width > dst.width ? 48 : 0);
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < 4 * t.width; ++x) {
        const uint8_t got = out[size_t(y) * 4 * t.width + x];
        // Bytes past the destination's edge must keep the 0xA5 fill.
        if (x >= 4 * cutW) {
          ASSERT_EQ(got, 0xA5);
          continue;
        }
        // The model covers the whole destination, so the tile's pixel is looked up at row t.y + y,
        // byte 4 * t.x + x.
        const uint8_t want = model[(size_t(t.y + y) * dst.width) * 4 + 4 * t.x + x];
        // Levels 0 to 3 give the model's bytes; 4 and 5 blend rows with fused steps.
        ASSERT_LE(std::abs(got - want), level >= 4 ? 1 : 0) << it << " " << x << "," << y;
      }
  }
}

TEST_P(LinearFloatAtLevel, InMemoryBordersRefusalsAndTies) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // 0xF1: every tap from memory, the row above and left of the source too.
  auto s = BuildFloatLinear({4, 4}, {8, 8}, false);
  // A margin of 2 makes at(-1, -1) and the other outside taps real memory.
  PaddedImage img(4, 4, 2);
  img.FillRandom(9);
  std::vector<uint8_t> work(1 << 14), out(8 * 8 * 4);
  ASSERT_EQ(ResampleLinear4x8(img.at(0, 0), int32_t(img.step()), out.data(), 32, {0, 0}, {8, 8},
                              0xF1, nullptr, s->block.data(), work.data()),
            0);
  // Pixel (0, 0) has index -1 on both axes, weight 0.75 on source (0, 0).
  for (int ch = 0; ch < 4; ++ch) {
    // With every side in memory, pixel (0, 0) interpolates rows -1 and 0 and columns -1 and 0 like
    // an interior pixel.
    const float u = Lerp(img.at(-1, -1)[ch], img.at(0, -1)[ch], s->wx[0], false);
    const float l = Lerp(img.at(-1, 0)[ch], img.at(0, 0)[ch], s->wx[0], false);
    EXPECT_NEAR(out[ch], ToByte(u + (l - u) * s->wy[0]), 1);
  }
  // A weight of 0.5 between 0 and 1 gives 0, between 1 and 2 gives 2.
  auto half = BuildFloatLinear({2, 2}, {3, 3}, false);
  // The record points at wx's storage, and filling in place keeps that storage, so the spec now
  // sees 0.5 everywhere.
  std::fill(half->wx.begin(), half->wx.end(), 0.5f);
  PaddedImage two(2, 2);
  for (int y = 0; y < 2; ++y)
    for (int ch = 0; ch < 4; ++ch) {
      // Channels 0 and 1 run 0 to 1 across the columns, and channels 2 and 3 run 1 to 2, so one
      // pixel checks both ties.
      two.at(0, y)[ch] = uint8_t(ch < 2 ? 0 : 1);
      two.at(1, y)[ch] = uint8_t(ch < 2 ? 1 : 2);
    }
  std::vector<uint8_t> small(3 * 3 * 4);
  ASSERT_EQ(ResampleLinear4x8(two.at(0, 0), int32_t(two.step()), small.data(), 12, {0, 0}, {3, 3},
                              1, nullptr, half->block.data(), work.data()),
            0);
  // 0 + (1 - 0) * 0.5 = 0.5 and 1 + (2 - 1) * 0.5 = 1.5; ties to even give 0 and 2.
  EXPECT_EQ(small[4 + 0], 0);  // (1, 0): top strip, interpolated between columns 0 and 1
  EXPECT_EQ(small[4 + 2], 2);
  // Border refused first, then a missing table.
  s->record->axisY.floatWeights = nullptr;
  EXPECT_EQ(ResampleLinear4x8(img.at(0, 0), int32_t(img.step()), out.data(), 32, {0, 0}, {8, 8}, 3,
                              nullptr, s->block.data(), work.data()),
            -225);
  EXPECT_EQ(ResampleLinear4x8(img.at(0, 0), int32_t(img.step()), out.data(), 32, {0, 0}, {8, 8}, 1,
                              nullptr, s->block.data(), work.data()),
            -13);
}

INSTANTIATE_TEST_SUITE_P(Levels, LinearFloatAtLevel, ::testing::Range(0, 6));

}  // namespace
}  // namespace kf::testing
