// The 16-bit fixed-point four- and six-tap kernels: row pass rounding and
// per-level overflow, the six-row ring, border partitions and whole resizes
// of specs that carry Q14 tables (which these tests write themselves).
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

// Declares the five fixed-point kernels with identical signatures inside a level namespace. This
// lets the tests call each level's build directly instead of through dispatch.
#define KF_DECLARE_FIXED_TAPS(ns)                                                           \
  namespace kf::ns {                                                                        \
  void FixedRowH4(const uint8_t*, uint32_t, const int32_t*, const int16_t*, int16_t*);      \
  void FixedRowH6(const uint8_t*, uint32_t, const int32_t*, const int16_t*, int16_t*);      \
  void FixedRowV4(uint8_t*, uint32_t, const int16_t*, const int16_t*, const int16_t*,       \
                  const int16_t*, const int16_t*);                                          \
  void FixedRowV6(uint8_t*, uint32_t, const int16_t*, const int16_t* const*);               \
  void Fixed6InteriorKernel(const uint8_t*, uint8_t*, int64_t, int64_t, int32_t, int32_t,   \
                            const int32_t*, const int32_t*, const int16_t*, const int16_t*, \
                            int16_t* const*);                                               \
  }
// One declaration per level namespace l0 to l5, matching the Range(0, 6) test parameters.
KF_DECLARE_FIXED_TAPS(l0)
KF_DECLARE_FIXED_TAPS(l1)
KF_DECLARE_FIXED_TAPS(l2)
KF_DECLARE_FIXED_TAPS(l3)
KF_DECLARE_FIXED_TAPS(l4)
KF_DECLARE_FIXED_TAPS(l5)

namespace kf::testing {
namespace {

// Function types are taken from l0, so each level's kernels must share the l0 signatures to fit
// this table.
struct FixedFns {
  decltype(&l0::FixedRowH4) h4;
  decltype(&l0::FixedRowH6) h6;
  decltype(&l0::FixedRowV4) v4;
  decltype(&l0::FixedRowV6) v6;
  decltype(&l0::Fixed6InteriorKernel) interior6;
};
#define KF_FIXED_FNS(ns)                                                                     \
  FixedFns {                                                                                 \
    ns::FixedRowH4, ns::FixedRowH6, ns::FixedRowV4, ns::FixedRowV6, ns::Fixed6InteriorKernel \
  }
// Indexed by level, so kFns[GetParam()] is the kernel set under test.
const FixedFns kFns[6] = {KF_FIXED_FNS(l0), KF_FIXED_FNS(l1), KF_FIXED_FNS(l2),
                          KF_FIXED_FNS(l3), KF_FIXED_FNS(l4), KF_FIXED_FNS(l5)};

class FixedAtLevel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // Skipping avoids running instructions the processor lacks.
    if (!MachineHasLevel(GetParam())) GTEST_SKIP() << "processor lacks level " << GetParam();
  }
  const FixedFns& fns() const { return kFns[GetParam()]; }
};

// Adding 128 and then shifting by 8 floors the value, which rounds to nearest with halves upward:
// 128 -> 1, 127 -> 0, -128 -> 0, -129 -> -1.
int16_t ModelRowValue(int32_t sum, int level) {
  const int32_t v = (sum + 128) >> 8;
  // From level 2 the result saturates to int16. Levels 0-1 keep the low 16 bits, e.g. 65377
  // becomes -159.
  if (level >= 2) return int16_t(std::clamp(v, -32768, 32767));
  return int16_t(uint16_t(v));
}

TEST_P(FixedAtLevel, RowPassesRoundAndOverflowByLevel) {
  const int level = GetParam();
  // One column at every pixel count up to 9 (pairs and tails), tap sums of
  // 128, 127, -128, -129 on the centre tap and the overflowing weight set.
  std::vector<uint8_t> row(4 * 40);
  // A fixed seed keeps the random rows and weights the same on every run.
  std::mt19937 rng(3);
  for (auto& b : row) b = uint8_t(rng());
  for (int taps : {4, 6}) {
    for (uint32_t count = 1; count <= 9; ++count) {
      std::vector<int32_t> cols(count);
      std::vector<int16_t> w(taps * count), out(4 * count, 0x5555);
      for (uint32_t j = 0; j < count; ++j) {
        // Byte offset of pixel 2 + 3j. Its taps reach back to pixel 2j and forward to 2 + 3j + 3,
        // at most 29, inside the 40-pixel row.
        cols[j] = 4 * int32_t(2 + 3 * j);
        // Weights span -6000 to 13999, so a six-tap sum can reach about 21 million. After the
        // shift that exceeds int16, which exercises each level's overflow rule.
        for (int t = 0; t < taps; ++t) w[taps * j + t] = int16_t(rng() % 20000 - 6000);
      }
      // A single column with all-zero weights must produce exactly 0, not leftover bytes.
      if (count == 1) std::fill(w.begin(), w.begin() + taps, int16_t(0));
      const auto fn = taps == 4 ? fns().h4 : fns().h6;
      fn(row.data(), count, cols.data(), w.data(), out.data());
      for (uint32_t j = 0; j < count; ++j)
        for (int ch = 0; ch < 4; ++ch) {
          int32_t s = 0;
          for (int t = 0; t < taps; ++t)
            s += w[taps * j + t] * row[cols[j] + 4 * (t - (taps / 2 - 1)) + ch];
          ASSERT_EQ(out[4 * j + ch], ModelRowValue(s, level)) << taps << " " << count << " " << j;
        }
    }
  }
  // Exact rounding of the six-tap pass: 128 -> 1, 127 -> 0, -128 -> 0, -129 -> -1.
  const uint8_t ones[24] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const int32_t col[1] = {8};
  for (auto [weight, expect] : {std::pair{128, 1}, {127, 0}, {-128, 0}, {-129, -1}}) {
    const int16_t w[6] = {0, 0, int16_t(weight), 0, 0, 0};
    int16_t out[4];
    fns().h6(ones, 1, col, w, out);
    EXPECT_EQ(out[0], expect) << weight;
  }
  // Absolute weights above 2.0: -159 kept at levels 0-1, 32767 from level 2.
  const uint8_t white[24] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                             255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  // With white pixels the sum is 255 * 65633 = 16736415, and (16736415 + 128) >> 8 = 65377. That
  // wraps to -159 at levels 0-1 and saturates to 32767 from level 2.
  const int16_t big[6] = {32767, 32767, 32767, -32768, 100, 0};
  int16_t out[4];
  fns().h6(white, 1, col, big, out);
  EXPECT_EQ(out[0], level <= 1 ? -159 : 32767);
}

TEST_P(FixedAtLevel, VerticalPassesRoundAndClampAlike) {
  // The seed differs per level, so each level sees different rows and weights.
  std::mt19937 rng(7 + GetParam());
  for (uint32_t count : {1u, 7u, 16u, 31u, 47u, 80u}) {
    std::vector<std::vector<int16_t>> rows(6, std::vector<int16_t>(count));
    for (auto& r : rows)
      for (auto& v : r) v = int16_t(rng() % 20000 - 2000);
    int16_t w[6];
    for (auto& x : w) x = int16_t(rng() % 12000 - 2000);
    const int16_t* rp[6] = {rows[0].data(), rows[1].data(), rows[2].data(),
                            rows[3].data(), rows[4].data(), rows[5].data()};
    std::vector<uint8_t> o4(count), o6(count);
    fns().v4(o4.data(), count, w, rp[0], rp[1], rp[2], rp[3]);
    fns().v6(o6.data(), count, w, rp);
    for (uint32_t i = 0; i < count; ++i) {
      int64_t s4 = 0x80000, s6 = 0x80000;
      // Rows 0-3 go to s4 and rows 4-5 to s6, after which s6 takes s4's products as well. Both
      // carry a 2^19 bias, so the shift by 20 rounds to nearest.
      for (int k = 0; k < 6; ++k) (k < 4 ? s4 : s6) += int64_t(w[k]) * rp[k][i];
      s6 += s4 - 0x80000;
      auto byte = [](int64_t s) {
        // The sum is cut to 32 bits before an arithmetic shift by 20 and a clamp to 0..255,
        // matching 32-bit kernel accumulators.
        return uint8_t(std::clamp<int64_t>(int32_t(uint32_t(s)) >> 20, 0, 255));
      };
      ASSERT_EQ(o4[i], byte(s4)) << i;
      ASSERT_EQ(o6[i], byte(s6)) << i;
    }
  }
  // 2^19 gives 1, 2^19 - 1 gives 0.
  const int16_t a[1] = {32}, b[1] = {31}, c[1] = {1}, z[1] = {0};
  // 16384 * 32 = 2^19, and with the bias that reaches 2^20 -> 1. 16384 * 31 + 16383 = 2^19 - 1
  // falls one short -> 0.
  const int16_t w1[6] = {16384, 0, 0, 0, 0, 0}, w2[6] = {16384, 16383, 0, 0, 0, 0};
  const int16_t* r1[6] = {a, z, z, z, z, z};
  const int16_t* r2[6] = {b, c, z, z, z, z};
  uint8_t o = 9;
  fns().v6(&o, 1, w1, r1);
  EXPECT_EQ(o, 1);
  fns().v6(&o, 1, w2, r2);
  EXPECT_EQ(o, 0);
}

// Rows 10, 10, 11, 13, 20, 30 read rows 8 to 33 but never 17 or 24 to 27:
// changing those rows changes nothing, and every row blends its own window.
TEST_P(FixedAtLevel, SixRowRingReadsOnlyTheWindows) {
  // Row 10 reads rows 8..13, 11 reads 9..14, 13 reads 11..16, 20 reads 18..23 and 30 reads 28..33.
  // Row 10 appears twice, so a repeated row must blend the same window again.
  const int32_t rowOffsets[6] = {10, 10, 11, 13, 20, 30};
  const int32_t width = 3;
  // Byte offsets of pixels 2, 4 and 10. Six taps reach pixel 13 at most, inside the 64-byte step.
  const int32_t cols[width] = {8, 16, 40};
  std::vector<int16_t> wy(36), wx(18);
  std::mt19937 rng(12);
  for (auto& v : wy) v = int16_t(rng() % 6000);
  for (auto& v : wx) v = int16_t(rng() % 6000);
  const int64_t step = 64;
  auto run = [&](uint8_t fill) {
    std::vector<uint8_t> src(40 * step);
    std::mt19937 pixels(5);
    for (auto& b : src) b = uint8_t(pixels());
    // Only the rows no window touches get the `fill` value, so both runs can differ only if a
    // kernel reads outside its windows.
    for (int r : {17, 24, 25, 26, 27})
      std::fill(src.begin() + r * step, src.begin() + (r + 1) * step, fill);
    std::vector<int16_t> ring(6 * 4 * width);
    int16_t* rows[6];
    // Six ring rows of 4 * width int16 each, one per vertical tap.
    for (int k = 0; k < 6; ++k) rows[k] = ring.data() + 4 * width * k;
    std::vector<uint8_t> dst(6 * 4 * width);
    fns().interior6(src.data(), dst.data(), step, 4 * width, width, 6, rowOffsets, cols, wy.data(),
                    wx.data(), rows);
    // Model: each row blends rows r - 2 .. r + 3.
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < width; ++j)
        for (int ch = 0; ch < 4; ++ch) {
          uint32_t v = 0x80000;
          for (int k = 0; k < 6; ++k) {
            const uint8_t* row = src.data() + (rowOffsets[i] - 2 + k) * step;
            int32_t s = 0;
            for (int t = 0; t < 6; ++t) s += wx[6 * j + t] * row[cols[j] + 4 * (t - 2) + ch];
            // uint32 accumulation wraps like the kernel's 32-bit sum, and int32(v) >> 20 then
            // restores the sign before clamping.
            v += uint32_t(wy[6 * i + k] * ModelRowValue(s, 0));
          }
          EXPECT_EQ(dst[i * 4 * width + 4 * j + ch], std::clamp(int32_t(v) >> 20, 0, 255));
        }
    return dst;
  };
  EXPECT_EQ(run(0), run(255));
}

INSTANTIATE_TEST_SUITE_P(Levels, FixedAtLevel, ::testing::Range(0, 6));

// ---- Whole resizes with Q14 tables ----------------------------------------

struct FixedSpec {
  // The record lives inside `block` and points at wx and wy, so those tables must stay alive and
  // unmoved while the block is used.
  std::vector<uint8_t> block, init;
  std::vector<int16_t> wx, wy;
  ResizeSpec* record = nullptr;
  int taps = 4;
};

// Each weight becomes Q14 (1.0 = 16384). The tap with the largest magnitude, the first one on
// ties, absorbs the rounding error so each position sums to exactly 16384. E.g. three taps of 5461
// and a zero sum to 16383, so tap 0 becomes 5462.
std::vector<int16_t> Quantise(const float* w, int positions, int taps) {
  std::vector<int16_t> q(size_t(positions) * taps);
  for (int p = 0; p < positions; ++p) {
    int32_t sum = 0, biggest = 0;
    for (int t = 0; t < taps; ++t) {
      q[p * taps + t] = int16_t(std::lrint(w[p * taps + t] * 16384.0));
      sum += q[p * taps + t];
      if (std::abs(q[p * taps + t]) > std::abs(q[p * taps + biggest])) biggest = t;
    }
    q[p * taps + biggest] = int16_t(q[p * taps + biggest] + 16384 - sum);
  }
  return q;
}

// A cubic (lobes 0) or Lanczos spec turned into a fixed-point one.
std::unique_ptr<FixedSpec> BuildFixed(EngineSize src, EngineSize dst, int lobes) {
  auto s = std::make_unique<FixedSpec>();
  int32_t specSize = 0, initSize = 0;
  // Lobes 0 selects cubic with B = 0 and C = 0.5 (method 6), and any other lobes value selects
  // Lanczos (method 16).
  EXPECT_EQ(ResampleQuerySizes(src, dst, lobes ? 16 : 6, 0, &specSize, &initSize), 0);
  s->block.resize(specSize);
  s->init.resize(initSize);
  EXPECT_EQ(lobes ? ResampleInitLanczos(src, dst, lobes, s->block.data(), s->init.data())
                  : ResampleInitCubic(src, dst, 0.0f, 0.5f, s->block.data(), s->init.data()),
            0);
  uintptr_t a = reinterpret_cast<uintptr_t>(s->block.data());
  s->record = reinterpret_cast<ResizeSpec*>(a + ((0 - a) & 63));
  // Only three lobes give six taps, and lobes 2 and cubic give four.
  s->taps = lobes == 3 ? 6 : 4;
  // Positions are counted per destination pixel, so each axis table holds dstLen * taps weights.
  s->wx = Quantise(s->record->axisX.floatWeights, dst.width, s->taps);
  s->wy = Quantise(s->record->axisY.floatWeights, dst.height, s->taps);
  s->record->axisX.fixedWeights = s->wx.data();
  s->record->axisY.fixedWeights = s->wy.data();
  // The record is edited in place inside `block`, so the kernels read these Q14 tables through the
  // same spec pointer.
  s->record->weightFormat = 1;
  return s;
}

// The whole destination from the clamped taps, as every level computes it
// for weights whose absolute values sum to at most 2.0.
std::vector<uint8_t> ModelFixed(const FixedSpec& s, const PaddedImage& src) {
  const ResizeAxis& ax = s.record->axisX;
  const ResizeAxis& ay = s.record->axisY;
  const int T = s.taps, R = T / 2;
  std::vector<uint8_t> out(size_t(ax.dstLen) * ay.dstLen * 4);
  for (int Y = 0; Y < ay.dstLen; ++Y)
    for (int X = 0; X < ax.dstLen; ++X)
      for (int ch = 0; ch < 4; ++ch) {
        uint32_t v = 0x80000;
        for (int k = 0; k < T; ++k) {
          // The window starts R - 1 rows before the indexed row, and each tap is clamped into the
          // image.
          const int y = std::clamp(ay.indexTable[Y] - (R - 1) + k, 0, ay.srcLen - 1);
          int32_t h = 0;
          for (int t = 0; t < T; ++t) {
            const int x = std::clamp(ax.indexTable[X] - (R - 1) + t, 0, ax.srcLen - 1);
            h += s.wx[T * X + t] * src.at(x, y)[ch];
          }
          v += uint32_t(s.wy[T * Y + k] * ModelRowValue(h, 0));
        }
        out[(size_t(Y) * ax.dstLen + X) * 4 + ch] = uint8_t(std::clamp(int32_t(v) >> 20, 0, 255));
      }
  return out;
}

class FixedResizeAtLevel : public ::testing::TestWithParam<int> {};

TEST_P(FixedResizeAtLevel, TilesMatchTheClampedTapModel) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  std::mt19937 rng(90 + GetParam());
  // The iterations cycle through cubic, two-lobe Lanczos and three-lobe Lanczos, six times each.
  for (int it = 0; it < 18; ++it) {
    const int lobes = it % 3 == 0 ? 0 : it % 3 == 1 ? 2 : 3;
    const int minimum = lobes == 3 ? 6 : 4;
    // The source is at least one full window wide and tall, so every tap index stays within range
    // after clamping.
    const EngineSize src{minimum + int(rng() % 30), minimum + int(rng() % 30)};
    const EngineSize dst{1 + int(rng() % 40), 1 + int(rng() % 40)};
    auto s = BuildFixed(src, dst, lobes);
    PaddedImage img(src.width, src.height);
    img.FillRandom(it);
    const auto model = ModelFixed(*s, img);
    // The tile origin lies inside the destination, and the width and height are drawn so the tile
    // never passes its edge.
    Tile t{int(rng() % dst.width), int(rng() % dst.height), 0, 0};
    t.width = 1 + int(rng() % (dst.width - t.x));
    t.height = 1 + int(rng() % (dst.height - t.y));
    // The pointer handed to the kernel is the source pixel below the tile origin, scaled by the
    // axis period ratio.
    const int sx0 =
        int(std::floor(double(t.x) * s->record->axisX.srcPeriod / s->record->axisX.dstPeriod));
    const int sy0 =
        int(std::floor(double(t.y) * s->record->axisY.srcPeriod / s->record->axisY.dstPeriod));
    int32_t workSize = 0;
    ASSERT_GE(ResampleQueryWorkSize(s->block.data(), {t.width, t.height}, 4, &workSize), 0);
    std::vector<uint8_t> work(workSize), out(size_t(t.width) * t.height * 4, 0xA5);
    const auto call = lobes ? ResampleLanczos4x8 : ResampleCubic4x8;
    ASSERT_EQ(call(img.at(sx0, sy0), int32_t(img.step()), out.data(), 4 * t.width, {t.x, t.y},
                   {t.width, t.height}, 1, nullptr, s->block.data(), work.data()),
              0);
    // Each tile row is compared with the same span of the whole-destination model, offset by the
    // tile origin.
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < 4 * t.width; ++x)
        ASSERT_EQ(out[size_t(y) * 4 * t.width + x],
                  model[(size_t(t.y + y) * dst.width) * 4 + 4 * t.x + x])
            << it << " " << x << "," << y;
  }
}

// 4 x 4 -> 8 x 8 with four taps and 6 x 6 -> 12 x 12 with six: the border
// kernel writes the outer three (five) rings, the interior the 2 x 2 centre;
// with in-memory top and left sides only the bottom and right parts are
// clamped.
TEST_P(FixedResizeAtLevel, BorderPartitions) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  for (int lobes : {0, 3}) {
    // Doubling the size gives band 3 for four taps and band 5 for six. The spec's low and high
    // border counts must equal it.
    const int n = lobes ? 6 : 4, d = 2 * n, band = lobes ? 5 : 3;
    auto s = BuildFixed({n, n}, {d, d}, lobes);
    EXPECT_EQ(s->record->axisX.lowBorderCount, band);
    EXPECT_EQ(s->record->axisY.highBorderCount, band);
    PaddedImage img(n, n, 3);
    img.FillRandom(lobes + 1);
    const auto model = ModelFixed(*s, img);
    std::vector<uint8_t> work(1 << 16), out(size_t(d) * d * 4);
    const auto call = lobes ? ResampleLanczos4x8 : ResampleCubic4x8;
    ASSERT_EQ(call(img.at(0, 0), int32_t(img.step()), out.data(), 4 * d, {0, 0}, {d, d}, 1, nullptr,
                   s->block.data(), work.data()),
              0);
    // With border 1 the whole destination must match the clamped-tap model exactly.
    EXPECT_EQ(out, model);
    // Top and left in memory: those pixels read the margin, the others not.
    for (int y = -3; y < 0; ++y)
      for (int x = -3; x < n + 3; ++x)
        for (int ch = 0; ch < 4; ++ch) img.at(x, y)[ch] = 0;
    for (int y = 0; y < n; ++y)
      for (int x = -3; x < 0; ++x)
        for (int ch = 0; ch < 4; ++ch) img.at(x, y)[ch] = 0;
    // Border 0x51 carries the 0x10 and 0x40 bits, which CountStrips reads as top and left in
    // memory.
    ASSERT_EQ(call(img.at(0, 0), int32_t(img.step()), out.data(), 4 * d, {0, 0}, {d, d}, 0x51,
                   nullptr, s->block.data(), work.data()),
              0);
    int differing = 0;
    for (int y = 0; y < d; ++y)
      for (int x = 0; x < d; ++x) {
        // Only pixels in the top or left band can reach the zeroed margin. All others must still
        // match the model.
        const bool readsMargin = y < band || x < band;
        const bool same =
            std::equal(out.begin() + (y * d + x) * 4, out.begin() + (y * d + x) * 4 + 4,
                       model.begin() + (y * d + x) * 4);
        if (readsMargin) {
          differing += !same;
        } else {
          EXPECT_TRUE(same) << x << "," << y;
        }
      }
    // At least one band pixel must change, proving that the in-memory sides read the margin rather
    // than clamping.
    EXPECT_GT(differing, 0);
  }
}

// Weights of one on the indexed tap copy the clamped source pixel.
TEST_P(FixedResizeAtLevel, UnitWeightsCopyTheClampedPixel) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  auto s = BuildFixed({8, 8}, {4, 4}, 0);
  // Tap 1 is the indexed pixel, since the window starts one before it. A weight of 16384 there and
  // zero elsewhere selects that pixel alone.
  for (size_t i = 0; i < s->wx.size(); ++i) s->wx[i] = i % 4 == 1 ? 16384 : 0;
  for (size_t i = 0; i < s->wy.size(); ++i) s->wy[i] = i % 4 == 1 ? 16384 : 0;
  PaddedImage img(8, 8);
  img.FillRandom(4);
  std::vector<uint8_t> work(1 << 16), out(4 * 4 * 4);
  // Row pass: (16384p + 128) >> 8 = 64p. Column pass: 16384 * 64p = 2^20 p, and with the 2^19 bias
  // the shift returns p exactly.
  ASSERT_EQ(ResampleCubic4x8(img.at(0, 0), int32_t(img.step()), out.data(), 16, {0, 0}, {4, 4}, 1,
                             nullptr, s->block.data(), work.data()),
            0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(out[(y * 4 + x) * 4 + ch], img.at(2 * x, 2 * y)[ch]);
}

// Levels 0 to 5 are forced in turn, and a level the machine lacks is skipped.
INSTANTIATE_TEST_SUITE_P(Levels, FixedResizeAtLevel, ::testing::Range(0, 6));

}  // namespace
}  // namespace kf::testing
