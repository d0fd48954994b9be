// AlphaCompose4x8 and its row kernels: argument checks, the worked vectors,
// the inputs where the level groups differ, exhaustive checks of the
// rounding divisions, and every level against its group's scalar model.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/status.h"
#include "engine/engine.h"
#include "engine/misc/alpha_compose.h"
#include "tests/engine/level_testing.h"

namespace kf::testing {
namespace {

// ---- Scalar models ---------------------------------------------------------

uint32_t Div255Round(uint32_t t) { return (t + 128 + ((t + 128) >> 8)) >> 8; }

// Models a rounding division by 255 built from 16-bit saturating adds: each step caps at 65535.
// Unsaturated example: 51000 + 128 = 51128, plus 51128 >> 8 = 199 gives 51327, and 51327 >> 8 =
// 200, the rounded 51000 / 255. At the largest x a + y b, 130050, the first cap gives 65535 and
// the result is 255.
uint32_t Div255RoundSat(uint32_t sum) {
  uint32_t u = sum < 65535 ? sum : 65535;
  u = u + 128 < 65535 ? u + 128 : 65535;
  u = u + (u >> 8) < 65535 ? u + (u >> 8) : 65535;
  return u >> 8;
}

// Reads the low 16 bits of v as a signed 16-bit value, so the models can compare 16-bit halves as
// signed and a sum that wrapped past a signed bound shows up as the smaller one.
inline int16_t S16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// From the halves of 257 t, as the integer levels form them.
uint32_t Div255Wide(uint32_t t) {
  // q starts as the high half of 257 t, rounded up when the low half is at least 32768; when q
  // plus the low half reads smaller than the low half as signed 16-bit values, q gets one more.
  // Example t = 16581375: 257 t has high half 65024 and low half 511; 511 + 65024 = 65535 reads as
  // -1, below 511, so q becomes 65025, the exact 16581375 / 255.
  const uint64_t p = 257ull * t;
  const uint32_t lo = static_cast<uint32_t>(p & 0xFFFF);
  uint32_t q = static_cast<uint32_t>(p >> 16) + (lo >= 32768 ? 1 : 0);
  if (S16(lo) > S16(q + lo)) q += 1;
  return q & 0xFFFF;
}

// Approximates round(s / 65025) for s up to 255^3 from the 16-bit halves of s: q is the high half
// rounded on the low half, one is added from 128 up, and a signed check on the low half plus a
// correction term may add one more. Example s = 65025: h = 0 and l = 65025, so q = 1; u = 512 +
// 508 - 1 = 1019; v = (1019 + 65025) & 0xFFFF = 508; l read signed is -511, not above 508, so the
// result stays 1.
uint32_t Div65025Approx(uint32_t s) {
  const uint32_t h = s >> 16, l = s & 0xFFFF;
  uint32_t q = h + (l >= 32768 ? 1 : 0);
  if (q >= 128) q += 1;
  uint32_t u = 512 * (q % 128) + (l >> 7);
  u = u >= q ? u - q : 0;
  const uint32_t v = (u + l) & 0xFFFF;
  if (S16(l) > S16(v)) q += 1;
  return q;
}

// Exact division rounded half up, as (2 num + den) / (2 den). Example: RoundDiv(32512, 65025) =
// 130049 / 130050 = 0, while RoundDiv(32513, 65025) = 130051 / 130050 = 1.
uint32_t RoundDiv(uint64_t num, uint64_t den) { return static_cast<uint32_t>((2 * num + den) / (2 * den)); }
uint32_t Min255(uint32_t v) { return v < 255 ? v : 255; }

// The value each operation stands for.
uint32_t Exact(uint32_t op, uint32_t x, uint32_t y, uint32_t a, uint32_t b) {
  // Each op combines a byte x of the first source and y of the second with the alphas a and b; ops
  // 0 to 4 divide by 65025 = 255 * 255, ops 5 to 10 by 255, and the sums that can pass 255 are
  // capped. Op 11, and any op above it, falls to the default, a capped x + y.
  switch (op) {
    case 0: return RoundDiv(255 * x * a + y * (255 - a) * b, 65025);
    case 1: return RoundDiv(x * a * b, 65025);
    case 2: return RoundDiv(x * a * (255 - b), 65025);
    case 3: return RoundDiv(x * a * b + y * (255 - a) * b, 65025);
    case 4: return RoundDiv(x * a * (255 - b) + y * (255 - a) * b, 65025);
    case 5: return Min255(RoundDiv(x * a + y * b, 255));
    case 6: return Min255(x + RoundDiv(y * (255 - a), 255));
    case 7: return RoundDiv(x * b, 255);
    case 8: return RoundDiv(x * (255 - b), 255);
    case 9: return Min255(RoundDiv(x * b + y * (255 - a), 255));
    case 10: return Min255(RoundDiv(x * (255 - b) + y * (255 - a), 255));
    default: return Min255(x + y);
  }
}

// Levels 2 to 5.
uint32_t IntegerModel(uint32_t op, uint32_t x, uint32_t y, uint32_t a, uint32_t b) {
  // Rounds at the intermediate steps rather than once at the end, so ops 1 to 4 can differ from
  // Exact by one; the tests below bound that difference.
  switch (op) {
    // The inner division takes y (255 - a) b up to 255^3, and x a plus that quotient stays within
    // 65025 (at b = 255 it is 255 a + 255 (255 - a)), the range over which Div255Round is checked.
    case 0: return Div255Round(x * a + Div255Wide(y * ((255 - a) * b)));
    case 1: return Div65025Approx(x * (a * b));
    case 2: return Div65025Approx(x * (a * (255 - b)));
    case 3: return Div65025Approx(x * (a * b) + y * ((255 - a) * b));
    case 4: return Div65025Approx(x * (a * (255 - b)) + y * ((255 - a) * b));
    // x a + y b reaches 130050, past 16 bits, so the saturating form is what caps it at 255.
    case 5: return Div255RoundSat(x * a + y * b);
    case 6: return Min255(x + Div255Round(y * (255 - a)));
    case 7: return Div255Round(x * b);
    case 8: return Div255Round(x * (255 - b));
    case 9: return Div255RoundSat(x * b + y * (255 - a));
    case 10: return Div255RoundSat(x * (255 - b) + y * (255 - a));
    default: return Min255(x + y);
  }
}

// The reciprocals are taken from the engine's bit patterns by bit cast, so the float model
// multiplies by those single-precision constants rather than dividing.
const float kR255 = __builtin_bit_cast(float, kRecip255Bits);
const float kR65025 = __builtin_bit_cast(float, kRecip65025Bits);
// The processor's conversion (round to nearest, ties to even).
int32_t Cvt(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }

// Levels 0 and 1 (every step rounded to single precision).
uint32_t FloatModel(uint32_t op, uint32_t x, uint32_t y, uint32_t a, uint32_t b) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  switch (op) {
    case 0: {
      // volatile forces each intermediate to be stored, and so rounded, as a float, keeping the
      // compiler from fusing or widening the products; op 0 forms k = (255 - a) / 255 * b before
      // multiplying y, and rounds once more at the end.
      volatile float k1 = static_cast<float>(255 - a) * kR255;
      volatile float k = k1 * static_cast<float>(b);
      volatile float yk = fy * k;
      volatile float sum = fx * static_cast<float>(a) + yk;
      // The converted result is kept to its low byte.
      return static_cast<uint32_t>(Cvt(sum * kR255)) & 0xFF;
    }
    case 1:
    case 2: {
      volatile float k1 = static_cast<float>(a) * kR65025;
      // Ops 1 and 2 differ only in the factor, b or 255 - b, folded into k; x then takes a single
      // multiply.
      volatile float k = k1 * static_cast<float>(op == 1 ? b : 255 - b);
      return static_cast<uint32_t>(Cvt(fx * k));
    }
    case 3:
    case 4: {
      // Ops 3 and 4 form the whole sum exactly in integers; it is at most 255^3, below 2^24, so
      // its conversion to float is exact and only the one multiply by the reciprocal rounds.
      const uint32_t s = op == 3 ? x * a * b + y * (255 - a) * b : x * a * (255 - b) + y * (255 - a) * b;
      return static_cast<uint32_t>(Cvt(static_cast<float>(s) * kR65025));
    }
    case 5:
    case 9:
    case 10: {
      const uint32_t s = op == 5 ? x * a + y * b : op == 9 ? x * b + y * (255 - a) : x * (255 - b) + y * (255 - a);
      // These ops can reach 130050, so the converted quotient is capped at 255.
      return Min255(static_cast<uint32_t>(Cvt(static_cast<float>(s) * kR255)));
    }
    // Ops 6, 7, 8 and 11, and any op above 11, go to the integer model, so both level groups share
    // those results.
    default: return IntegerModel(op, x, y, a, b);  // 6, 7, 8, 11 use integers
  }
}

// Levels 0 and 1 are checked against the float model, every higher level against the integer one.
uint32_t GroupModel(int level, uint32_t op, uint32_t x, uint32_t y, uint32_t a, uint32_t b) {
  return level <= 1 ? FloatModel(op, x, y, a, b) : IntegerModel(op, x, y, a, b);
}

// ---- Rounding divisions ----------------------------------------------------

TEST(AlphaModels, Div65025ApproxAgainstExactRounding) {
  uint32_t differing = 0, falls = 0;
  std::vector<uint32_t> fallAt;
  uint32_t prev = 0;
  // Walks every s from 0 to 255^3 = 16581375, the largest sum ops 1 to 4 can give, since x a b + y
  // (255 - a) b is at most 255 * 255 * b.
  for (uint32_t s = 0; s <= 16581375; ++s) {
    const uint32_t q = Div65025Approx(s), exact = RoundDiv(s, 65025);
    if (q != exact) {
      ++differing;
      // Each miss must be by exactly one.
      ASSERT_EQ(q > exact ? q - exact : exact - q, 1u) << s;
    }
    // Records each s where the result drops below the previous one.
    if (s > 0 && q < prev) fallAt.push_back(s);
    prev = q;
    ASSERT_LE(q, 255u);
  }
  (void)falls;
  // Both counts are fixed, so any change to Div65025Approx that moves a single miss or drop fails
  // here.
  EXPECT_EQ(differing, 32943u);
  EXPECT_EQ(fallAt, (std::vector<uint32_t>{4194304, 12517376}));
  // Spot values at the rounding point 32512/32513 and on both sides of each drop, where 4194303
  // gives 65 and 4194304 gives 64.
  const uint32_t vectors[][2] = {{0, 0}, {32512, 0}, {32513, 0}, {65025, 1}, {97538, 1},
                                 {4194303, 65}, {4194304, 64}, {12517375, 193}, {12517376, 192},
                                 {16581375, 255}};
  for (const auto& v : vectors) EXPECT_EQ(Div65025Approx(v[0]), v[1]) << v[0];
}

TEST(AlphaModels, ExactDivisionsAndTheSingleFloatForm) {
  // Div255Wide must be exact over the whole 255^3 range, Div255Round over 0 to 65025, and the
  // saturating form over 0 to 130050, the largest x a + y b.
  for (uint32_t t = 0; t <= 16581375; ++t) ASSERT_EQ(Div255Wide(t), RoundDiv(t, 255)) << t;
  for (uint32_t t = 0; t <= 65025; ++t) ASSERT_EQ(Div255Round(t), RoundDiv(t, 255)) << t;
  for (uint32_t s = 0; s <= 130050; ++s) ASSERT_EQ(Div255RoundSat(s), Min255(RoundDiv(s, 255))) << s;
  EXPECT_EQ(Div255Wide(16581375), 65025u);
  // fl(S x Recip65025f) misses exact rounding at exactly 64 values of S.
  std::vector<uint32_t> wrong;
  for (uint32_t s = 0; s <= 16581375; ++s)
    if (static_cast<uint32_t>(Cvt(static_cast<float>(s) * kR65025)) != RoundDiv(s, 65025)) wrong.push_back(s);
  ASSERT_EQ(wrong.size(), 64u);
  // The misses sit at 65025 (128 + 2i) + 32513 for i from 0 to 63: just above the halfway point
  // after each even quotient from 128 to 254, where exact rounding gives the next integer up.
  for (size_t i = 0; i < wrong.size(); ++i) EXPECT_EQ(wrong[i], 65025u * (128 + 2 * i) + 32513) << i;
  // fl(S x Recip255f) is exact for every S of plus and premultiplied atop, xor.
  for (uint32_t s = 0; s <= 130050; ++s)
    ASSERT_EQ(Min255(static_cast<uint32_t>(Cvt(static_cast<float>(s) * kR255))), Min255(RoundDiv(s, 255))) << s;
}

TEST(AlphaModels, SevenOperationsAreExactInBothGroups) {
  // The fixed seed keeps the sampled pixels the same on every run; all 65536 alpha pairs are
  // covered, with 8 pixel pairs each.
  std::mt19937 rng(5);
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) {
        const uint32_t x = rng() & 0xFF, y = rng() & 0xFF;
        for (uint32_t op : {5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
          ASSERT_EQ(IntegerModel(op, x, y, a, b), Exact(op, x, y, a, b)) << op;
          ASSERT_EQ(FloatModel(op, x, y, a, b), Exact(op, x, y, a, b)) << op;
        }
        // Op 0 is exact only in the integer group, ops 1 and 2 only in the float group.
        ASSERT_EQ(IntegerModel(0, x, y, a, b), Exact(0, x, y, a, b));
        for (uint32_t op : {1u, 2u}) ASSERT_EQ(FloatModel(op, x, y, a, b), Exact(op, x, y, a, b));
        // Ops 0 to 4 must stay within one of Exact in both groups.
        for (uint32_t op = 0; op < 5; ++op) {
          const uint32_t e = Exact(op, x, y, a, b), f = FloatModel(op, x, y, a, b), i = IntegerModel(op, x, y, a, b);
          ASSERT_LE(f > e ? f - e : e - f, 1u);
          ASSERT_LE(i > e ? i - e : e - i, 1u);
        }
      }
}

// ---- Entry point -------------------------------------------------------------

EngineStatus Compose(const std::vector<uint8_t>& s1, const std::vector<uint8_t>& s2, std::vector<uint8_t>& d,
                     int32_t width, int32_t height, uint8_t a, uint8_t b, uint32_t op) {
  // Rows are packed: every step is 4 width bytes, four bytes per pixel.
  return AlphaCompose4x8(s1.data(), 4 * width, a, s2.data(), 4 * width, b, d.data(), 4 * width,
                         {width, height}, op);
}

TEST(AlphaCompose, ChecksInOrderAndTouchNothing) {
  uint8_t px[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
  // This call also has a zero width and op 12, yet reports the null pointer: null checks come
  // before sizes, and sizes before the op.
  EXPECT_EQ(AlphaCompose4x8(nullptr, 4, 1, px, 4, 1, out, 4, {0, 1}, 12), StatusNullPointer);
  EXPECT_EQ(AlphaCompose4x8(px, 4, 1, nullptr, 4, 1, out, 4, {1, 1}, 1), StatusNullPointer);
  EXPECT_EQ(AlphaCompose4x8(px, 4, 1, px, 4, 1, nullptr, 4, {1, 1}, 0), StatusNullPointer);
  // A zero width with op 12 gives a size error, not an op error.
  EXPECT_EQ(AlphaCompose4x8(px, 4, 1, px, 4, 1, out, 4, {0, 1}, 12), StatusSizeError);
  EXPECT_EQ(AlphaCompose4x8(px, 4, 1, px, 4, 1, out, 4, {1, -1}, 0), StatusSizeError);
  // Op 12 and above are rejected, including the largest uint32_t; 11 is the last valid op.
  EXPECT_EQ(AlphaCompose4x8(px, 4, 1, px, 4, 1, out, 4, {1, 1}, 12), StatusAlphaTypeError);
  EXPECT_EQ(AlphaCompose4x8(px, 4, 1, px, 4, 1, out, 4, {1, 1}, 0xFFFFFFFFu), StatusAlphaTypeError);
  // No rejected call may write the destination.
  for (uint8_t v : out) EXPECT_EQ(v, 9);
}

TEST(AlphaCompose, WorkedVectorsAtEveryLevel) {
  const std::vector<uint8_t> s1 = {200, 0, 255, 17}, s2 = {100, 255, 0, 17};
  // Every op on one pixel with a = 128 and b = 64. Example op 7, round(x b / 255): 200 * 64 / 255
  // = 50.2 gives 50, 255 * 64 / 255 gives 64 and 17 * 64 / 255 = 4.3 gives 4, the row {50, 0, 64,
  // 4}.
  const uint8_t expected[12][4] = {{113, 32, 128, 11}, {25, 0, 32, 2},    {75, 0, 96, 6},
                                   {38, 32, 32, 4},    {88, 32, 96, 9},   {125, 64, 128, 13},
                                   {250, 127, 255, 25}, {50, 0, 64, 4},   {150, 0, 191, 13},
                                   {100, 127, 64, 13}, {200, 127, 191, 21}, {255, 255, 255, 34}};
  // Inputs on which the groups differ: x, y, a, b, op, levels 0-1, levels 2-5.
  const int differ[][7] = {{73, 52, 241, 224, 0, 72, 71}, {199, 0, 252, 59, 1, 46, 45},
                           {218, 0, 12, 168, 2, 4, 3},    {45, 145, 138, 195, 3, 69, 70},
                           {37, 59, 187, 126, 4, 22, 21}};
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) {
      std::printf("processor lacks level %d: skipped\n", level);
      continue;
    }
    for (uint32_t op = 0; op < 12; ++op) {
      std::vector<uint8_t> d(4);
      ASSERT_EQ(Compose(s1, s2, d, 1, 1, 128, 64, op), StatusOk);
      EXPECT_EQ(d, std::vector<uint8_t>(expected[op], expected[op] + 4)) << "level " << level << " op " << op;
    }
    for (const auto& c : differ) {
      // A whole row of the same pixel: the vector loop and the tail agree.
      const int32_t width = 13;
      std::vector<uint8_t> x(4 * width, static_cast<uint8_t>(c[0])), y(4 * width, static_cast<uint8_t>(c[1])),
          d(4 * width);
      ASSERT_EQ(Compose(x, y, d, width, 1, static_cast<uint8_t>(c[2]), static_cast<uint8_t>(c[3]),
                        static_cast<uint32_t>(c[4])), StatusOk);
      // Every byte of the row must hold its group's value, for instance 72 at levels 0 and 1 but
      // 71 at levels 2 to 5 for the op 0 case.
      for (uint8_t v : d) ASSERT_EQ(v, level <= 1 ? c[5] : c[6]) << "level " << level << " op " << c[4];
    }
    std::vector<uint8_t> x(4, 200), y(4, 200), d(4), e(4, 100);
    // Saturation: op 5 with x = y = 200 and both alphas 255 gives 400 before the cap, and op 11
    // with zero alphas adds 200 + 100 = 300; both must end at 255.
    ASSERT_EQ(Compose(x, y, d, 1, 1, 255, 255, 5), StatusOk);
    EXPECT_EQ(d[0], 255);
    ASSERT_EQ(Compose(x, e, d, 1, 1, 0, 0, 11), StatusOk);
    EXPECT_EQ(d[0], 255);
  }
}

TEST(AlphaCompose, EveryLevelEqualsItsGroupModelForEveryAlphaPair) {
  const int32_t width = 9;  // 36 bytes: whole vectors and a tail at every level
  std::vector<uint8_t> pool(1 << 16);
  std::mt19937 rng(17);
  for (auto& v : pool) v = static_cast<uint8_t>(rng());
  // Under emulation only every 251st alpha pair is run.
  const int stride = RunsEmulated() ? 251 : 1;
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    std::vector<uint8_t> d(4 * width);
    // ab packs a in the high byte and b in the low; starting at the level number shifts which
    // pairs each level samples when the stride is above one.
    for (uint32_t ab = static_cast<uint32_t>(level); ab < 65536; ab += stride) {
      const uint32_t a = ab >> 8, b = ab & 0xFF;
      // Offsets modulo the pool size less 64 keep the 36-byte reads inside the pool and change the
      // sources from pair to pair.
      const uint8_t* x = pool.data() + (ab * 37) % (pool.size() - 64);
      const uint8_t* y = pool.data() + (ab * 91 + 5) % (pool.size() - 64);
      for (uint32_t op = 0; op < 12; ++op) {
        // All three steps are 0, which the call accepts for a height of 1.
        ASSERT_EQ(AlphaCompose4x8(x, 0, static_cast<uint8_t>(a), y, 0, static_cast<uint8_t>(b), d.data(), 0,
                                  {width, 1}, op), StatusOk);
        for (int i = 0; i < 4 * width; ++i)
          ASSERT_EQ(d[i], GroupModel(level, op, x[i], y[i], a, b))
              << "level " << level << " op " << op << " a " << a << " b " << b << " byte " << i;
      }
    }
  }
}

TEST(AlphaCompose, InPlaceNegativeStepsAndWideRows) {
  // An odd width of 37 and 5 rows, with the fixed alphas 77 and 201.
  const int32_t w = 37, h = 5;
  std::vector<uint8_t> s1(4 * w * h), s2(4 * w * h);
  std::mt19937 rng(3);
  for (auto& v : s1) v = static_cast<uint8_t>(rng());
  for (auto& v : s2) v = static_cast<uint8_t>(rng());
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    for (uint32_t op = 0; op < 12; ++op) {
      std::vector<uint8_t> separate(s1.size());
      ASSERT_EQ(Compose(s1, s2, separate, w, h, 77, 201, op), StatusOk);
      for (int i = 0; i < 4 * w * h; ++i)
        ASSERT_EQ(separate[i], GroupModel(level, op, s1[i], s2[i], 77, 201)) << level << " " << op;
      std::vector<uint8_t> in1 = s1, in2 = s2;
      // The destination may alias either source: writing over in1 or over in2 must give the same
      // bytes as a separate destination.
      ASSERT_EQ(Compose(in1, s2, in1, w, h, 77, 201, op), StatusOk);
      ASSERT_EQ(Compose(s1, in2, in2, w, h, 77, 201, op), StatusOk);
      EXPECT_EQ(in1, separate) << "in place on source1, level " << level << " op " << op;
      EXPECT_EQ(in2, separate) << "in place on source2, level " << level << " op " << op;
      // The first source walked bottom-up: its rows come upside down.
      std::vector<uint8_t> flipped(s1.size());
      const int32_t step = 4 * w;
      // Starting at the last row with a step of minus one row walks the first source bottom-up,
      // while the second source and the destination go top-down.
      ASSERT_EQ(AlphaCompose4x8(s1.data() + (h - 1) * step, -step, 77, s2.data(), step, 201,
                                flipped.data(), step, {w, h}, op), StatusOk);
      // Row r of the result pairs row h - 1 - r of the first source with row r of the second.
      for (int r = 0; r < h; ++r)
        for (int i = 0; i < step; ++i)
          ASSERT_EQ(flipped[r * step + i], GroupModel(level, op, s1[(h - 1 - r) * step + i], s2[r * step + i], 77, 201));
    }
  }
}

// ---- AddSaturate8 --------------------------------------------------------------

using AddSatFn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int64_t);
// AddSaturate8 exists only at levels 2 to 5, so index level - 2 picks the row kernel.
const AddSatFn kAddSat[] = {&l2::AddSaturate8, &l3::AddSaturate8, &l4::AddSaturate8, &l5::AddSaturate8};

TEST(AlphaRows, AddSaturate8EveryLengthAndOffset) {
  std::vector<uint8_t> x(256), y(256);
  std::mt19937 rng(8);
  for (auto& v : x) v = static_cast<uint8_t>(rng());
  for (auto& v : y) v = static_cast<uint8_t>(rng());
  // The kernels are called directly, so no level is forced; only the machine check applies.
  for (int level = 2; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    // Lengths around multiples of 16 plus 0, 1 and 100, each with every source offset and
    // destination offset from 0 to 15.
    for (int64_t n : {0, 1, 6, 7, 15, 16, 46, 47, 100})
      for (int so = 0; so < 16; ++so)
        for (int dOff = 0; dOff < 16; ++dOff) {
          // The destination is prefilled with 0xA5 and the run starts at byte 16 + dOff, so bytes
          // on both sides show any stray write; the furthest run ends at byte 131 of 160.
          std::vector<uint8_t> d(160, 0xA5);
          kAddSat[level - 2](x.data() + so, y.data() + (so * 3) % 16, d.data() + 16 + dOff, n);
          for (int i = 0; i < 160; ++i) {
            const int k = i - 16 - dOff;
            // Inside the run each byte is the byte sum capped at 255; outside it the byte must
            // still be 0xA5.
            const int want = k >= 0 && k < n ? Min255(x[so + k] + y[(so * 3) % 16 + k]) : 0xA5;
            ASSERT_EQ(d[i], want) << "level " << level << " n " << n << " byte " << i;
          }
        }
  }
}

}  // namespace
}  // namespace kf::testing
