// The float row passes and blends of every level the machine runs, called
// directly, against a scalar model of that level's order of operations:
// float rows bit for bit, bytes exactly, nothing written past the count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/engine/level_testing.h"
#include "tests/engine/resize_filter_model.h"

// Declares, inside namespace kf::ns, the eleven float row functions with one fixed signature each.
// Every level namespace gets the same declarations, so one function pointer type per pass fits
// every level.
#define KF_DECLARE_FLOAT_ROWS(ns)                                                                 \
  namespace kf::ns {                                                                              \
  void FloatRowH2(const uint8_t*, uint32_t, const int32_t*, const float*, float*);                \
  void FloatRowH4(const uint8_t*, uint32_t, const int32_t*, const float*, float*);                \
  void FloatRowH6(const uint8_t*, uint32_t, const int32_t*, const float*, float*);                \
  void FloatRowHN(const uint8_t*, uint32_t, int32_t, const int32_t*, const float*, float*);       \
  void FloatRowH4Edge(const uint8_t*, float*, int32_t, int32_t, int32_t, const int32_t*,          \
                      const float*, int32_t, int32_t);                                            \
  void FloatRowH6Edge(const uint8_t*, float*, int32_t, int32_t, int32_t, const int32_t*,          \
                      const float*, int32_t, int32_t);                                            \
  void FloatRowHNEdge(const uint8_t*, int32_t, int32_t, const float*, const int64_t*,              \
                      const int64_t*, int64_t, int64_t, float*);                                  \
  void FloatRowV2(uint8_t*, uint32_t, float, const float*, const float*);                         \
  void FloatRowV4(uint8_t*, uint32_t, const float*, const float*, const float*, const float*,     \
                  const float*);                                                                  \
  void FloatRowV6(uint8_t*, uint32_t, const float*, const float* const*);                         \
  void FloatRowVN(uint8_t*, uint32_t, int32_t, const float*, float* const*);                      \
  }
// Six levels, l0 to l5, the same range that the suites below run through with ::testing::Range(0,
// 6).
KF_DECLARE_FLOAT_ROWS(l0)
KF_DECLARE_FLOAT_ROWS(l1)
KF_DECLARE_FLOAT_ROWS(l2)
KF_DECLARE_FLOAT_ROWS(l3)
KF_DECLARE_FLOAT_ROWS(l4)
KF_DECLARE_FLOAT_ROWS(l5)

namespace kf::testing {
namespace {

// One pointer per pass, typed from level 0's declarations. Any level's functions fit because the
// macro gives every namespace identical signatures.
struct RowFns {
  decltype(&l0::FloatRowH2) h2;
  decltype(&l0::FloatRowH4) h4;
  decltype(&l0::FloatRowH6) h6;
  decltype(&l0::FloatRowHN) hn;
  decltype(&l0::FloatRowH4Edge) h4Edge;
  decltype(&l0::FloatRowH6Edge) h6Edge;
  decltype(&l0::FloatRowHNEdge) hnEdge;
  decltype(&l0::FloatRowV2) v2;
  decltype(&l0::FloatRowV4) v4;
  decltype(&l0::FloatRowV6) v6;
  decltype(&l0::FloatRowVN) vn;
};
// Aggregate initialisation is positional, so the order here must match the member order of RowFns.
// Swapping two entries of the same type would still compile.
#define KF_ROW_FNS(ns)                                                                            \
  RowFns{ns::FloatRowH2, ns::FloatRowH4,     ns::FloatRowH6, ns::FloatRowHN, ns::FloatRowH4Edge, \
         ns::FloatRowH6Edge, ns::FloatRowHNEdge, ns::FloatRowV2, ns::FloatRowV4, ns::FloatRowV6, ns::FloatRowVN}
// Indexed directly by the test parameter: kFns[level] holds that level's functions.
const RowFns kFns[6] = {KF_ROW_FNS(l0), KF_ROW_FNS(l1), KF_ROW_FNS(l2),
                        KF_ROW_FNS(l3), KF_ROW_FNS(l4), KF_ROW_FNS(l5)};

// A single rounding of a * b + c. The models use it where a level computes a step fused, and a
// separate multiply and add where it does not.
float F(float a, float b, float c) { return std::fma(a, b, c); }

// Compares float bit patterns rather than values, so the test can tell 0 from -0, and a NaN is
// equal only to the identical NaN pattern.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

class RowsAtLevel : public ::testing::TestWithParam<int> {
 protected:
  // The kernels are called directly, not through any level choice, so the test is skipped when
  // MachineHasLevel reports that the level is absent.
  void SetUp() override {
    if (!MachineHasLevel(GetParam())) GTEST_SKIP() << "processor lacks level " << GetParam();
  }
  const RowFns& fns() const { return kFns[GetParam()]; }
  int level() const { return GetParam(); }
  // gtest builds a new fixture for each test, so every test at every level starts this generator
  // from seed 1234 and sees the same draws.
  std::mt19937 rng{1234};
  // The range [-0.6, 1.4) includes negative weights and weights above 1.
  float RandomWeight() { return std::uniform_real_distribution<float>(-0.6f, 1.4f)(rng); }
  // Each byte is the low 8 bits of one generator draw.
  std::vector<uint8_t> RandomRow(size_t n) {
    std::vector<uint8_t> r(n);
    for (auto& b : r) b = static_cast<uint8_t>(rng());
    return r;
  }
};

// The counts run from 0 up past 8, plus 13 and 17, so lengths that are and are not multiples of 4
// or 8 are both covered.
const uint32_t kCounts[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13, 17};
// Every output buffer is pre-filled with this value. Any slot the pass should not touch must still
// hold it afterwards.
constexpr float kUnwritten = -12345.0f;

TEST_P(RowsAtLevel, HorizontalPassesMatchTheModelBitForBit) {
  const std::vector<uint8_t> row = RandomRow(4 * 80);
  for (int taps : {2, 4, 6, 8, 10}) {
    for (uint32_t count : kCounts) {
      SCOPED_TRACE(::testing::Message() << "taps " << taps << " count " << count);
      // This is the number of taps to the left of a column's offset: 0 for 2 taps, then 1, 2, 3, 4
      // for 4, 6, 8, 10 taps. Tap k is read at offset + 4 * (k - before).
      const int before = taps == 2 ? 0 : taps / 2 - 1;
      // The 2-tap pass takes one weight per column, the share of the second tap (see the formula
      // below). The other passes take one weight per tap.
      const int perColumn = taps == 2 ? 1 : taps;
      std::vector<int32_t> offsets(count);
      std::vector<float> weights(perColumn * count + 1);
      // Offsets are multiples of 4 from 32 to 256 bytes. With 10 taps the lowest read is 32 - 16 =
      // 16 and the highest is 256 + 4 * 5 + 3 = 279, both inside the 320-byte row.
      for (auto& o : offsets) o = 4 * std::uniform_int_distribution<int>(8, 64)(rng);
      for (auto& w : weights) w = RandomWeight();
      // 8 spare floats past the 4 * count results catch any write beyond the count. At count 0 all
      // 8 are checked.
      std::vector<float> out(4 * count + 8, kUnwritten);
      const uint8_t* base = row.data();
      switch (taps) {
        case 2: fns().h2(base, count, offsets.data(), weights.data(), out.data()); break;
        case 4: fns().h4(base, count, offsets.data(), weights.data(), out.data()); break;
        case 6: fns().h6(base, count, offsets.data(), weights.data(), out.data()); break;
        // 8 and 10 taps go to the general pass, which takes the radius taps / 2.
        default: fns().hn(base, count, taps / 2, offsets.data(), weights.data(), out.data());
      }
      for (uint32_t i = 0; i < count; ++i)
        for (int c = 0; c < 4; ++c) {
          float p[10];
          // std::max leaves taps unchanged, since every tap count here is at least 2. p holds up
          // to 10 taps, which covers every case.
          for (int k = 0; k < std::max(taps, 2); ++k)
            p[k] = base[offsets[i] + 4 * (k - before) + c];
          const float* w = weights.data() + perColumn * i;
          float expected;
          if (taps == 2) {
            // From level 4 the 2-tap lerp is one fused step. Below that it is a subtract, a
            // multiply and an add. These round differently, hence the split by level.
            expected = level() >= 4 ? F(p[1] - p[0], w[0], p[0]) : p[0] + (p[1] - p[0]) * w[0];
          } else if (taps <= 6) {
            // The model also receives the column index and the count, as well as the level and the
            // taps.
            expected = ModelRowH(level(), taps, p, w, static_cast<int32_t>(i),
                                 static_cast<int32_t>(count));
          } else {
            expected = ModelRowHN(level(), taps, p, w, i, count);
          }
          // The order of operations must match the model exactly, because even a one-ulp
          // difference fails here.
          ASSERT_EQ(Bits(out[4 * i + c]), Bits(expected)) << "column " << i << " channel " << c;
        }
      // Every float from 4 * count to the end of the buffer must still hold the sentinel.
      for (size_t k = 4 * count; k < out.size(); ++k) ASSERT_EQ(out[k], kUnwritten);
    }
  }
  // The 2r-tap pass with r = 3 equals no other pass by construction, but it
  // is the same weighted sum: within rounding of the six-tap pass.
}

// Small byte values are exact in float. So a weight of 0 gives the first tap exactly and a weight
// of 1 gives p0 + (p1 - p0) = p1, in both the fused and the unfused form.
TEST_P(RowsAtLevel, TwoTapPassIsExactAtTheEnds) {
  const std::vector<uint8_t> row = RandomRow(64);
  const int32_t offsets[] = {0, 8, 20, 40};
  const float zeros[] = {0, 0, 0, 0}, ones[] = {1, 1, 1, 1};
  float out[16];
  fns().h2(row.data(), 4, offsets, zeros, out);
  // Output i is channel i % 4 of column i / 4. For example, i = 9 is channel 1 at offset 8.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], row[offsets[i / 4] + i % 4]);
  fns().h2(row.data(), 4, offsets, ones, out);
  // The second tap is 4 bytes, one pixel, past the column's offset.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], row[offsets[i / 4] + 4 + i % 4]);
}

// The edge passes clamp every tap to the picture, whichever column asks.
// Level 5's kernels call them; the other levels have copies in their own
// order (the edge formula from level 4).
TEST_P(RowsAtLevel, EdgePassesClampTheirTaps) {
  // The row pointer sits 3 pixels into a 9-pixel picture, so offsets relative to it can be
  // negative.
  const int32_t W = 9, origin = 3;  // the row pointer is at source column 3
  const std::vector<uint8_t> picture = RandomRow(4 * W);
  const uint8_t* row = picture.data() + 4 * origin;
  // Source indices -1, 0, 1, 2 (outside the tabled ones: clamped too), W-4 .. W-1.
  const std::vector<int32_t> index = {-1, 0, 1, 2, 4, 5, 6, 7, 8};
  const int32_t count = static_cast<int32_t>(index.size());
  std::vector<int32_t> offsets;
  // Offsets are in bytes relative to the origin: index -1 gives 4 * (-1 - 3) = -16.
  for (int32_t x : index) offsets.push_back(4 * (x - origin));
  for (int taps : {4, 6}) {
    std::vector<float> weights(taps * count);
    for (auto& w : weights) w = RandomWeight();
    std::vector<float> out(4 * count, kUnwritten);
    // Only the first 4 and the last 4 columns are edge columns. With 9 columns, column 4 (4 >= 4
    // and 4 < 5) is interior and must stay unwritten.
    const int32_t left = 4, right = 4;
    (taps == 4 ? fns().h4Edge : fns().h6Edge)(row, out.data(), 4 * origin, W, count,
                                              offsets.data(), weights.data(), left, right);
    for (int32_t i = 0; i < count; ++i)
      for (int c = 0; c < 4; ++c) {
        // Interior columns belong to the non-edge passes, so the edge pass must leave them at the
        // sentinel.
        if (i >= left && i < count - right) {
          ASSERT_EQ(out[4 * i + c], kUnwritten);
          continue;
        }
        float p[6];
        // Each tap's source index is clamped to [0, W-1]. With 6 taps, index -1's first tap is -1
        // - 2 = -3, which becomes 0. Index 8's last tap is 8 - 2 + 5 = 11, which becomes 8.
        for (int k = 0; k < taps; ++k)
          p[k] = picture[4 * std::clamp(index[i] - (taps / 2 - 1) + k, 0, W - 1) + c];
        // From level 4 the edge formula; below, the level's own pair-run sum.
        const float* w = weights.data() + taps * i;
        const float expected = level() >= 4 ? ModelEdgeH(taps, p, w) : ModelRowH(level(), taps, p, w, 0, 2);
        ASSERT_EQ(Bits(out[4 * i + c]), Bits(expected))
            << "taps " << taps << " column " << i;
      }
  }
}

// Taps from the caller's clamped offset tables, in tap order (fused from
// level 4; every level's antialiased resize calls it); the right columns win
// where the two ranges overlap.
TEST_P(RowsAtLevel, GeneralEdgePassReadsItsTapTables) {
  const std::vector<uint8_t> row = RandomRow(4 * 16);
  const int32_t taps = 8, count = 5;
  // The left table holds the taps of 2 columns and the right table those of 4 columns, matching
  // the 2 and 4 passed to the call.
  std::vector<int64_t> left(2 * taps), right(4 * taps);
  for (auto& o : left) o = 4 * std::uniform_int_distribution<int>(0, 15)(rng);
  for (auto& o : right) o = 4 * std::uniform_int_distribution<int>(0, 15)(rng);
  std::vector<float> weights(taps * count);
  for (auto& w : weights) w = RandomWeight();
  std::vector<float> out(4 * count, kUnwritten);
  // Five columns with 2 from the left and 4 from the right: column 1 is in both ranges.
  fns().hnEdge(row.data(), count, taps, weights.data(), left.data(), right.data(), 2, 4, out.data());
  for (int32_t i = 0; i < count; ++i)
    for (int c = 0; c < 4; ++c) {
      // The right columns start at count - 4 = 1, so right table row i - 1 serves column i. Column
      // 1 uses right row 0, even though left row 1 also exists; column 0 uses left row 0.
      const bool fromRight = i >= count - 4;
      const int64_t* offsets = fromRight ? right.data() + taps * (i - 1) : left.data() + taps * i;
      float s = 0;
      // The sum starts at 0 and adds the taps in order k = 0 to 7. A different order or grouping
      // would change the rounding and the bits.
      for (int k = 0; k < taps; ++k)
        s = level() >= 4 ? F(row[offsets[k] + c], weights[taps * i + k], s)
                         : row[offsets[k] + c] * weights[taps * i + k] + s;
      ASSERT_EQ(Bits(out[4 * i + c]), Bits(s)) << i;
    }
}

TEST_P(RowsAtLevel, VerticalBlendsMatchTheModel) {
  // Values past the last multiple of 4 are modelled in level 1's order from level 4 upwards, and
  // in the level's own order below that.
  const int vectorLevelTail = level() >= 4 ? 1 : level();  // the scalar tail's order
  for (int rowsCount : {2, 4, 6, 8, 10, 12, 18}) {
    for (uint32_t count : {0u, 3u, 4u, 7u, 16u, 21u, 36u}) {
      SCOPED_TRACE(::testing::Message() << "rows " << rowsCount << " count " << count);
      std::vector<std::vector<float>> rows(rowsCount + 1, std::vector<float>(count + 1));
      std::vector<float> weights(rowsCount);
      // Halved weights lie in [-0.6 / 2, 1.4 / 2) = [-0.3, 0.7).
      for (auto& w : weights) w = RandomWeight() * 0.5f;
      for (auto& r : rows)
        for (auto& v : r) v = std::uniform_real_distribution<float>(-60.0f, 320.0f)(rng);
      std::vector<float*> set;
      for (auto& r : rows) set.push_back(r.data());
      // 4 bytes of 0xC7 past the count catch overruns. Bytes below the count are overwritten.
      std::vector<uint8_t> out(count + 4, 0xC7);
      // The count rounded down to a multiple of 4: 21 gives 20, and 3 gives 0, so every value of a
      // 3-count is tail.
      const uint32_t tailStart = count & ~3u;
      // Fixed-row blends exist only for 2, 4 and 6 rows. For larger counts only the general blend
      // runs, and out keeps its sentinel.
      if (rowsCount == 2) {
        fns().v2(out.data(), count, weights[0], set[0], set[1]);
      } else if (rowsCount == 4) {
        fns().v4(out.data(), count, weights.data(), set[0], set[1], set[2], set[3]);
      } else if (rowsCount == 6) {
        fns().v6(out.data(), count, weights.data(), set.data());
      }
      std::vector<uint8_t> outN(count + 4, 0xC7);
      // The general blend runs for every row count, with radius rowsCount / 2.
      fns().vn(outN.data(), count, rowsCount / 2, weights.data(), set.data());
      for (uint32_t j = 0; j < count; ++j) {
        float r[18];
        for (int k = 0; k < rowsCount; ++k) r[k] = rows[k][j];
        const int lv = j >= tailStart ? vectorLevelTail : level();
        if (rowsCount <= 6) {
          float v;
          if (rowsCount == 2)
            v = lv >= 4 ? F(r[1] - r[0], weights[0], r[0]) : r[0] + (r[1] - r[0]) * weights[0];
          else
            v = ModelRowV(lv, rowsCount, r, weights.data());
          ASSERT_EQ(out[j], ModelConvert(v)) << j;
        }
        // The 2r-row blend.
        const uint8_t expectedN = ModelRowVN(level(), lv >= 4, rowsCount, r, weights.data());
        ASSERT_EQ(outN[j], expectedN) << "2r rows, value " << j;
      }
      // Both outputs must be untouched from the count onwards, including the 8 + 4 bytes when the
      // count is 0.
      for (size_t j = count; j < out.size(); ++j) ASSERT_EQ(out[j], 0xC7);
      for (size_t j = count; j < outN.size(); ++j) ASSERT_EQ(outN[j], 0xC7);
    }
  }
}

// Sums of one row weighted 1: ties to even, saturation, NaN and overflow
// to 0; level 0 of the 2r-row blend truncates.
TEST_P(RowsAtLevel, RoundingVectors) {
  const float sums[] = {254.5f, 253.5f, 255.5f, -0.5f, -0.6f, 2.5f,
                        3.5f,   NAN,    3e9f,   254.9f, 0.999f, 255.7f, -0.9f, 1e9f, -3e9f, 0.5f};
  // Ties go to even (254.5 and 253.5 both give 254; 2.5 gives 2, 3.5 gives 4, 0.5 gives 0). 1e9
  // saturates to 255, while 3e9, -3e9 and NaN give 0.
  const uint8_t rounded[] = {254, 254, 255, 0, 0, 2, 4, 0, 0, 255, 1, 255, 0, 255, 0, 0};
  // Truncation toward zero: 253.5 gives 253, 3.5 gives 3, 254.9 gives 254, 0.999 gives 0. The
  // saturating and zero cases match the rounded table.
  const uint8_t truncated[] = {254, 253, 255, 0, 0, 2, 3, 0, 0, 254, 0, 255, 0, 255, 0, 0};
  const uint32_t n = 16;
  // The sums become row one. Zero rows add nothing under their weight 0, so each blend's result is
  // the sum itself.
  std::vector<float> one(sums, sums + n), zero(n, 0.0f), scratch(n);
  const float w4[] = {1, 0, 0, 0}, w6[] = {1, 0, 0, 0, 0, 0};
  const float* six[] = {one.data(), zero.data(), zero.data(), zero.data(), zero.data(), zero.data()};
  float* pair[] = {one.data(), zero.data(), scratch.data()};
  const float wPair[] = {1, 0};
  // 16 fills four groups of 4. 15 leaves 15 & ~3 = 12 and a tail of 3, so both paths convert the
  // same sums.
  for (uint32_t count : {n, n - 1}) {
    uint8_t out[16];
    fns().v4(out, count, w4, one.data(), zero.data(), zero.data(), zero.data());
    for (uint32_t j = 0; j < count; ++j) EXPECT_EQ(out[j], rounded[j]) << "V4 " << sums[j];
    fns().v6(out, count, w6, six);
    for (uint32_t j = 0; j < count; ++j) EXPECT_EQ(out[j], rounded[j]) << "V6 " << sums[j];
    // A 2-row weight of 0 selects the first row.
    fns().v2(out, count, 0.0f, one.data(), zero.data());
    for (uint32_t j = 0; j < count; ++j) EXPECT_EQ(out[j], rounded[j]) << "V2 " << sums[j];
    // Radius 1 with weights {1, 0}: the general blend's pair form.
    fns().vn(out, count, 1, wPair, pair);
    for (uint32_t j = 0; j < count; ++j)
      EXPECT_EQ(out[j], level() == 0 ? truncated[j] : rounded[j]) << "VN " << sums[j];
  }
}

// One instance per level 0 to 5. Each instance skips itself when the machine lacks that level.
INSTANTIATE_TEST_SUITE_P(Levels, RowsAtLevel, ::testing::Range(0, 6));

}  // namespace
}  // namespace kf::testing
