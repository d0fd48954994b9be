// Array sine and cosine: every form at every level against its group's
// scalar model bit for bit, the documented vectors, special values, control
// registers, the tables, and the accuracy against the C library's double
// sin and cos.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/status.h"
#include "engine/vecmath/sincos.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/vecmath_model.h"

namespace kf {
namespace {

using model::Bits;
using model::FromBits;
using model::SinCosForm;

// The form of each implementation at a level; levels 1 and 2 run level 0's.
SinCosFunction FormAt(int level, SinCosForm form) {
  // Indexes the per-level record table directly, so `level` must be below testing::kLevelCount;
  // each record holds one function pointer per form, and FormAt picks low, mid or high from it.
  const SinCosRecord& r = SinCosCpuRecord[level];
  return form == SinCosForm::Low ? r.low : (form == SinCosForm::Mid ? r.mid : r.high);
}
const char* FormName(SinCosForm f) {
  return f == SinCosForm::Low ? "Low" : (f == SinCosForm::Mid ? "Mid" : "High");
}
constexpr SinCosForm kForms[] = {SinCosForm::Low, SinCosForm::Mid, SinCosForm::High};

// Sentinel around the output arrays: nothing outside may change.
constexpr uint32_t kGuard = 0x7FBADBADu;
// Number of guard floats on each side of every buffer RunForm builds, for source and outputs
// alike.
constexpr int kPad = 24;

// What RunForm returns: the n sine and cosine results with the guard slots cut off, plus the
// status the form returned.
struct Outcome {
  std::vector<float> sine, cosine;
  int32_t status;
};

// Copies the input into a padded source, fills both outputs with kGuard, and places the outputs
// `offset` floats further in than the source, so input and outputs differ in alignment. For
// example, n = 5 and offset = 2 give 55-float outputs written at indices 26 to 30, and the other
// 50 slots of each must still hold kGuard.
Outcome RunForm(SinCosFunction fn, const std::vector<float>& in, int offset = 0) {
  const int n = static_cast<int>(in.size());
  std::vector<float> src(n + 2 * kPad), s(n + 2 * kPad + offset, FromBits(kGuard)),
      c(n + 2 * kPad + offset, FromBits(kGuard));
  std::copy(in.begin(), in.end(), src.begin() + kPad);
  Outcome o;
  o.status = fn(src.data() + kPad, s.data() + kPad + offset, c.data() + kPad + offset, n);
  // Every slot outside the written window is checked, including the extra `offset` slots at the
  // front; the index in the message is relative to the first output element.
  for (int i = 0; i < static_cast<int>(s.size()); ++i) {
    if (i >= kPad + offset && i < kPad + offset + n) continue;
    EXPECT_EQ(Bits(s[i]), kGuard) << "sine written outside at " << i - kPad - offset;
    EXPECT_EQ(Bits(c[i]), kGuard) << "cosine written outside at " << i - kPad - offset;
  }
  o.sine.assign(s.begin() + kPad + offset, s.begin() + kPad + offset + n);
  o.cosine.assign(c.begin() + kPad + offset, c.begin() + kPad + offset + n);
  return o;
}

// Inputs are deterministic for a given seed. About one in eight comes from the special list, one
// in eight is a random bit pattern (which can be a NaN, an infinity or a subnormal), one in eight
// is uniform in ±1e6, and the remaining five in eight are uniform in ±10000.
std::vector<float> MixedInputs(int count, uint32_t seed) {
  std::mt19937 rng(seed);
  const float specials[] = {0.0f,        -0.0f,        1e-40f,      -1e-45f,     0.75f,
                            10000.0f,    -10000.0f,    FromBits(0x461C4001u), 1e30f,
                            -3.4e38f,    INFINITY,     -INFINITY,   NAN,         -NAN,
                            FromBits(0x7F800001u),     FromBits(0xFFBFFFFFu), 3.14159274f,
                            1.57079637f, 7428.29638671875f, 8289.0927734375f, 1e-8f};
  std::vector<float> v(count);
  for (int i = 0; i < count; ++i) {
    const uint32_t pick = rng() % 8;
    if (pick == 0)
      v[i] = specials[rng() % (sizeof specials / sizeof specials[0])];
    else if (pick == 1)
      v[i] = FromBits(static_cast<uint32_t>(rng()));  // any pattern
    else if (pick == 2)
      v[i] = std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng);
    else
      v[i] = std::uniform_real_distribution<float>(-10000.0f, 10000.0f)(rng);
  }
  return v;
}

// Compares results bit for bit, so NaN payloads and signs of zero must match the model too. The
// ASSERTs stop at the first differing element but only return from this helper. The expected
// status is StatusInfiniteArgument as soon as the model reports any element nonzero, and 0
// otherwise.
void ExpectModel(const Outcome& o, const std::vector<float>& in, SinCosForm form, bool fused,
                 const char* what) {
  int32_t status = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    float s, c;
    // The model returns nonzero only for an infinity, so a single infinite element anywhere
    // decides the whole call's status.
    if (model::SinCos(form, fused, in[i], &s, &c) != 0) status = StatusInfiniteArgument;
    ASSERT_EQ(Bits(o.sine[i]), Bits(s)) << what << " sine of " << in[i] << " (0x" << std::hex
                                        << Bits(in[i]) << ") at " << std::dec << i;
    ASSERT_EQ(Bits(o.cosine[i]), Bits(c)) << what << " cosine of " << in[i] << " (0x"
                                          << std::hex << Bits(in[i]) << ") at " << std::dec << i;
  }
  EXPECT_EQ(o.status, status) << what;
}

// Counts 1 to 33 cover every tail length around the vector widths, and 100 and 4097 (515 under
// emulation) add long runs. The seed n * 7 + level varies the inputs per count and level, n % 3
// shifts the outputs by 0, 1 or 2 floats, and levels 4 and up are checked against the fused model.
TEST(VecmathSinCos, EveryFormMatchesItsGroupModel) {
  std::vector<int> counts;
  for (int n = 1; n <= 33; ++n) counts.push_back(n);
  counts.push_back(100);
  counts.push_back(testing::RunsEmulated() ? 515 : 4097);
  for (int level = 0; level < testing::kLevelCount; ++level) {
    if (!testing::MachineHasLevel(level)) {
      std::printf("level %d: processor lacks it, skipped\n", level);
      continue;
    }
    for (SinCosForm form : kForms) {
      for (int n : counts) {
        const std::vector<float> in = MixedInputs(n, static_cast<uint32_t>(n * 7 + level));
        const std::string what = std::string(FormName(form)) + " level " +
                                 std::to_string(level) + " n " + std::to_string(n);
        ExpectModel(RunForm(FormAt(level, form), in, n % 3), in, form, level >= 4, what.c_str());
      }
    }
  }
}

// A count of 0 with every pointer null must give StatusSizeError, so the count is checked before
// the pointers. No failing call may touch s or c, which stay at 5.
TEST(VecmathSinCos, ChecksComeFirstAndWriteNothing) {
  float x = 1.0f, s = 5.0f, c = 5.0f;
  for (int level = 0; level < testing::kLevelCount; ++level) {
    if (!testing::MachineHasLevel(level)) continue;
    for (SinCosForm form : kForms) {
      SinCosFunction fn = FormAt(level, form);
      EXPECT_EQ(fn(nullptr, nullptr, nullptr, 0), StatusSizeError);
      EXPECT_EQ(fn(&x, &s, &c, -3), StatusSizeError);
      EXPECT_EQ(fn(nullptr, &s, &c, 1), StatusNullPointer);
      EXPECT_EQ(fn(&x, nullptr, &c, 1), StatusNullPointer);
      EXPECT_EQ(fn(&x, &s, nullptr, 1), StatusNullPointer);
      EXPECT_EQ(s, 5.0f);
      EXPECT_EQ(c, 5.0f);
    }
  }
}

// One expected result per level group: index 0 holds the result for levels 0 to 3, index 1 the
// result for levels 4 and 5.
struct Vector {
  SinCosForm form;
  float x;
  float sine[2], cosine[2];  // levels 0-3, levels 4-5
};

TEST(VecmathSinCos, VectorsOfEachForm) {
  const Vector vectors[] = {
      {SinCosForm::Low, 0.5f, {0.479439318f, 0.479439318f}, {0.877625227f, 0.877625287f}},
      {SinCosForm::Low, 1e-8f, {9.9988533e-9f, 9.9988533e-9f}, {0.999998212f, 0.999998212f}},
      {SinCosForm::Low, 10000.0f, {-0.305598974f, -0.305598974f}, {-0.952077866f, -0.952077866f}},
      {SinCosForm::Mid, 3.14159274f, {-8.74227766e-8f, -8.74227766e-8f}, {-1.0f, -0.99999994f}},
      {SinCosForm::Mid, 1.57079637f, {0.99999994f, 0.99999994f}, {-4.37113883e-8f, -4.37113883e-8f}},
      {SinCosForm::Mid, 10000.0f, {-0.305614382f, -0.305614382f}, {-0.952155352f, -0.952155352f}},
      {SinCosForm::Mid, 100.0f, {-0.506365657f, -0.506365657f}, {0.862318873f, 0.862318814f}},
      {SinCosForm::Mid, 1e-8f, {1e-8f, 1e-8f}, {0.99999994f, 0.99999994f}},
      {SinCosForm::High, 10000.0f, {-0.3056143820285797f, -0.3056143820285797f},
       {-0.952155351638794f, -0.952155351638794f}},
      {SinCosForm::High, 1.5707963705062866f, {1.0f, 1.0f},
       {-4.371138828673793e-08f, -4.371138828673793e-08f}},
      {SinCosForm::High, 3.1415927410125732f, {-8.742277657347586e-08f, -8.742277657347586e-08f},
       {-1.0f, -1.0f}},
      {SinCosForm::High, 1.0f, {0.8414709568023682f, 0.8414709568023682f},
       {0.5403023362159729f, 0.5403023362159729f}},
      {SinCosForm::High, 7428.29638671875f, {0.9999998807907104f, 0.9999998211860657f},
       {-0.0005573056405410171f, -0.0005573056405410171f}},
      {SinCosForm::High, 1e-40f, {1e-40f, 1e-40f}, {1.0f, 1.0f}},
  };
  for (int level = 0; level < testing::kLevelCount; ++level) {
    if (!testing::MachineHasLevel(level)) continue;
    const int group = level >= 4 ? 1 : 0;
    for (const Vector& v : vectors) {
      // Each vector runs as x and -x together. The sine of -x must be the sine of x with only the
      // sign bit flipped, and the cosine must keep identical bits.
      const Outcome o = RunForm(FormAt(level, v.form), {v.x, -v.x});
      EXPECT_EQ(o.sine[0], v.sine[group]) << FormName(v.form) << " level " << level << " x " << v.x;
      EXPECT_EQ(o.cosine[0], v.cosine[group])
          << FormName(v.form) << " level " << level << " x " << v.x;
      EXPECT_EQ(Bits(o.sine[1]), Bits(o.sine[0]) ^ 0x80000000u) << "odd sine";
      EXPECT_EQ(Bits(o.cosine[1]), Bits(o.cosine[0])) << "even cosine";
    }
    // 8289.09: the fused forms alone take the other quotient.
    const Outcome h = RunForm(FormAt(level, SinCosForm::High), {8289.0927734375f});
    const double exact = std::sin(8289.0927734375);
    EXPECT_LE(std::fabs(h.sine[0] - exact), 1.5e-7) << level;
  }
}

// The input lanes are +0, -0, +inf, 1, -inf, a quiet NaN, a negative signalling NaN and 20000.
// Lane 7 is only there to fill the vector and is not checked.
TEST(VecmathSinCos, ZerosInfinitiesAndNans) {
  for (int level = 0; level < testing::kLevelCount; ++level) {
    if (!testing::MachineHasLevel(level)) continue;
    for (SinCosForm form : kForms) {
      const std::vector<float> in = {0.0f, -0.0f, INFINITY, 1.0f, -INFINITY, NAN,
                                     FromBits(0xFF800001u), 20000.0f};
      const Outcome o = RunForm(FormAt(level, form), in);
      EXPECT_EQ(Bits(o.sine[0]), 0u);
      EXPECT_EQ(Bits(o.sine[1]), 0x80000000u);
      EXPECT_EQ(o.cosine[0], 1.0f);
      EXPECT_EQ(o.cosine[1], 1.0f);
      // Both infinities give the same fixed NaN bit pattern in both outputs, whatever their sign.
      for (int i : {2, 4}) {
        EXPECT_EQ(Bits(o.sine[i]), 0xFFC00000u);
        EXPECT_EQ(Bits(o.cosine[i]), 0xFFC00000u);
      }
      // A NaN input comes back as itself with the quiet bit (bit 22) set.
      EXPECT_EQ(Bits(o.sine[5]), Bits(NAN) | 0x400000u);
      EXPECT_EQ(Bits(o.cosine[6]), 0xFFC00001u);  // quieted, payload and sign kept
      EXPECT_EQ(o.status, StatusInfiniteArgument);
      // 1.0 next to the special lanes keeps its small-argument result.
      const Outcome alone = RunForm(FormAt(level, form), {1.0f});
      EXPECT_EQ(Bits(o.sine[3]), Bits(alone.sine[0]));
      EXPECT_EQ(Bits(o.cosine[3]), Bits(alone.cosine[0]));
      // A NaN alone does not raise the status; only an infinity sets StatusInfiniteArgument.
      EXPECT_EQ(RunForm(FormAt(level, form), {NAN, 2.0f}).status, StatusOk);
    }
  }
}

// Caller words and what each should read after the call.
TEST(VecmathSinCos, ControlRegistersComeBack) {
  // The caller's MXCSR is saved so that each case can be undone before its assertions run, and a
  // failure cannot leave a changed mode behind for later tests.
  const uint32_t original = _mm_getcsr();
  struct Case {
    uint32_t word;
    bool restored;  // control bits were not 0x1F80: the word comes back exactly
  } cases[] = {{0x1F80, false}, {0x1F80 | 0x3F, false}, {0x7F80, true}, {0x9F80 | 0x1, true},
               {0x1F80 & ~0x200u, true}, {0x1FC0, true}};
  for (int level = 0; level < testing::kLevelCount; ++level) {
    if (!testing::MachineHasLevel(level)) continue;
    for (SinCosForm form : kForms) {
      for (const Case& k : cases) {
        const std::vector<float> in = {1.0f, INFINITY, 1e20f, NAN, 0.5f};
        std::vector<float> s(in.size()), c(in.size());
        _mm_setcsr(k.word);
        // The inputs include an infinity, so every case must return StatusInfiniteArgument.
        const int32_t st = FormAt(level, form)(in.data(), s.data(), c.data(), 5);
        const uint32_t after = _mm_getcsr();
        // MXCSR is restored before any EXPECT, so gtest's own code runs under the original word.
        _mm_setcsr(original);
        EXPECT_EQ(st, StatusInfiniteArgument);
        if (k.restored) {
          EXPECT_EQ(after, k.word) << std::hex << k.word << " level " << level;
        } else {
          // When `restored` is false, exception flag bits 0 to 4 must come back clear and the
          // control bits unchanged, while bit 5 may be either value. For example, 0x1F80 | 0x3F
          // must read 0x1F80 or 0x1FA0.
          EXPECT_EQ(after & ~0x20u, k.word & ~0x1Fu & ~0x20u) << std::hex << k.word << " level " << level;
        }
        // A precision flag the caller had already set must survive the call.
        if (!k.restored && (k.word & 0x20)) {
          EXPECT_TRUE(after & 0x20) << "PE left alone";
        }
      }
      // x87 word with an unmasked exception comes back as it was.
      uint16_t cw, unmasked = 0x037E, back;
      // The current x87 control word is saved and one with an exception unmasked is loaded; an
      // infinite argument then exercises the special path, and the word read back must equal the
      // one loaded.
      __asm__ volatile("fnstcw %0" : "=m"(cw));
      __asm__ volatile("fldcw %0" : : "m"(unmasked));
      float x = INFINITY, s, c;
      FormAt(level, form)(&x, &s, &c, 1);
      __asm__ volatile("fnstcw %0" : "=m"(back));
      __asm__ volatile("fldcw %0" : : "m"(cw));
      EXPECT_EQ(back, unmasked);
    }
  }
}

// ScopedCpuLevel converts to false when the processor lacks the level. The public entry point must
// give the Low form's exact bits at whichever level is active.
TEST(VecmathSinCos, EntryPointRunsLowOfTheActiveLevel) {
  const std::vector<float> in = MixedInputs(77, 5);
  for (int level = 0; level < testing::kLevelCount; ++level) {
    testing::ScopedCpuLevel at(level);
    if (!at) continue;
    const Outcome o = RunForm(VectorSinCos32f, in);
    ExpectModel(o, in, SinCosForm::Low, level >= 4, "entry point");
  }
}

// Levels 1 and 2 must hold the very same pointers as level 0, while level 3 has its own Low form.
// The cost fields are compared as exact float literals, and in every record Low must cost strictly
// less than Mid and Mid less than High.
TEST(VecmathSinCos, RecordsShareTheSse2FormsAndCarryTheCosts) {
  for (int level : {1, 2}) {
    EXPECT_EQ(SinCosCpuRecord[level].low, SinCosCpuRecord[0].low);
    EXPECT_EQ(SinCosCpuRecord[level].mid, SinCosCpuRecord[0].mid);
    EXPECT_EQ(SinCosCpuRecord[level].high, SinCosCpuRecord[0].high);
  }
  EXPECT_NE(SinCosCpuRecord[3].low, SinCosCpuRecord[0].low);
  EXPECT_EQ(SinCosCpuRecord[0].costMid, 18.84f);
  EXPECT_EQ(SinCosCpuRecord[3].costHigh, 7.448f);
  EXPECT_EQ(SinCosCpuRecord[5].costLow, 1.291f);
  for (const SinCosRecord& r : SinCosCpuRecord) {
    EXPECT_LT(r.costLow, r.costMid);
    EXPECT_LT(r.costMid, r.costHigh);
  }
}

// ---- Tables ------------------------------------------------------------------------

TEST(VecmathSinCos, WindowTableIsCutFromOneLiteralOfOneOverPi) {
  // The literal against long double 1/pi (64 bits), then every row again
  // by shifting the digit string nibble by nibble.
  const std::string digits = InvPiHexDigits;
  // At least 300 bits are needed, because the deepest row reaches weight 2^-200.
  ASSERT_GE(digits.size() * 4, 300u);
  // top is floor(2^64 / pi). Its low nibble is dropped on both sides, so the comparison covers the
  // first 60 fraction bits, staying within long double's 64-bit mantissa.
  const long double inv = 1.0L / 3.141592653589793238462643383279502884L;
  const uint64_t top = static_cast<uint64_t>(std::ldexp(inv, 64));
  EXPECT_EQ(std::stoull(digits.substr(0, 16), nullptr, 16) >> 4, top >> 4);
  // bits[0] is a placeholder, so bits[k] is exactly the fraction bit of weight 2^-k.
  std::vector<int> bits(1, 0);  // bits[k], weight 2^-k
  for (char ch : digits) {
    const int d = std::stoi(std::string(1, ch), nullptr, 16);
    for (int b = 3; b >= 0; --b) bits.push_back((d >> b) & 1);
  }
  for (int e = 0; e < 256; ++e) {
    uint32_t words[3] = {0, 0, 0};
    // Bit p of the row integer has weight 2^(p-(e-55)) relative to 1/pi, which is index k = e - 55
    // - p. A k below 1 would be a weight of 1 or more, and 1/pi < 1 has no such bits. At e = 150,
    // p = 95 gives k = 0 and stays clear, so the row holds the fraction's first 95 bits under a
    // zero top bit.
    for (int p = 0; p < 96; ++p) {  // bit p of floor(2^(e-55)/pi) mod 2^96
      const int k = e - 55 - p;
      if (k >= 1 && bits.at(k)) {
        // words[0] holds the most significant 32 bits of the 96, and words[2] the least.
        words[2 - p / 32] |= 1u << (p % 32);
      }
    }
    for (int w = 0; w < 3; ++w) ASSERT_EQ(InvTwoPiWindowTable.rows[e][w], words[w]) << e;
    // For e up to 55 every k is below 1. At e = 56 only p = 0 reaches k = 1, and that bit is 0
    // because 1/pi < 1/2, so these rows are all zero.
    if (e <= 56) {
      EXPECT_EQ(words[0] | words[1] | words[2], 0u) << e;
    }
  }
  EXPECT_EQ(InvTwoPiWindowTable.rows[150][0], 0x28BE60DBu);
  EXPECT_EQ(InvTwoPiWindowTable.rows[150][1], 0x9391054Au);
  EXPECT_EQ(InvTwoPiWindowTable.rows[150][2], 0x7F09D5F4u);
}

// For j / 256 of a turn, the sine is split into a float head plus the float of the remainder. The
// cosine's head is the power of two nearest in log2, carrying the cosine's sign, and its tail is
// the remainder. Row fields are ordered cosine tail, sine head, sine tail, cosine head.
TEST(VecmathSinCos, SplitTableRegeneratesInLongDouble) {
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int j = 0; j < 256; ++j) {
    const long double t = 2 * pi * j / 256;
    long double s = sinl(t), c = cosl(t);
    // On the axes sinl and cosl do not return exact 0 or ±1, so the exact values are set by hand.
    if (j % 64 == 0) {  // exact zeros and ones on the axes
      s = j == 64 ? 1 : (j == 192 ? -1 : 0);
      c = j == 0 ? 1 : (j == 128 ? -1 : 0);
    }
    const float shi = static_cast<float>(s);
    const float slo = static_cast<float>(s - shi);
    float chi = 0;
    if (c != 0) {
      // Where log2|c| sits at -1/2 and rounding could go either way (j % 64 == 32), k is fixed at
      // 0, giving a head of ±1.
      const int k = j % 64 == 32 ? 0 : static_cast<int>(std::lround(std::log2(std::fabs((double)c))));
      chi = std::copysign(std::ldexp(1.0f, k), static_cast<float>(c));
    }
    const float clo = static_cast<float>(c - chi);
    const float* row = SinCosSplitTable[j];
    EXPECT_EQ(row[0], clo) << j;
    EXPECT_EQ(row[1], shi) << j;
    EXPECT_EQ(row[2], slo) << j;
    EXPECT_EQ(row[3], chi) << j;
    // No field may be a negative zero, not even where the cosine or sine is zero.
    for (int f = 0; f < 4; ++f) EXPECT_FALSE(row[f] == 0 && std::signbit(row[f])) << j;
  }
  const float r43[4] = {-0.0071018077f, 0.87008697f, 2.3163613e-8f, 0.5f};
  for (int f = 0; f < 4; ++f) EXPECT_FLOAT_EQ(SinCosSplitTable[43][f], r43[f]);
  EXPECT_EQ(SinCosSplitTable[0][3], 1.0f);
  EXPECT_EQ(SinCosSplitTable[64][1], 1.0f);
  EXPECT_EQ(SinCosSplitTable[64][3], 0.0f);
  EXPECT_EQ(SinCosSplitTable[128][3], -1.0f);
}

// ---- Accuracy ----------------------------------------------------------------------

double UlpOf(double exact) {
  // Below the smallest normal, 2^-126, the float spacing is a constant 2^-149. Otherwise frexp
  // puts |exact| in [2^(e-1), 2^e), so the spacing is 2^(e-24). For exact = 1.0, frexp gives e = 1
  // and the ulp is 2^-23.
  const double a = std::fabs(exact);
  if (a < 0x1p-126) return 0x1p-149;
  int e;
  std::frexp(a, &e);
  return std::ldexp(1.0, e - 24);
}

// Keeps the worst absolute error and the worst error in ulps over every result passed to Add.
struct Errors {
  double abs = 0, ulp = 0;
  void Add(float got, double exact) {
    // `got` is promoted to double before the subtraction, so the float result itself is measured
    // against the double reference.
    const double d = std::fabs(got - exact);
    abs = std::max(abs, d);
    ulp = std::max(ulp, d / UlpOf(exact));
  }
};

// Every `stride`-th float pattern from `first` to `last`, through the
// level's form in arrays of 4096.
Errors Measure(SinCosFunction fn, uint32_t first, uint32_t last, uint32_t stride) {
  // Inputs are batched into calls of up to 4096 elements. Each sine and cosine is compared with
  // the C library's double sin and cos of the same float. The status is ignored, since the
  // measured ranges hold only finite values.
  Errors err;
  std::vector<float> in, s(4096), c(4096);
  auto flush = [&] {
    fn(in.data(), s.data(), c.data(), static_cast<int32_t>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) {
      err.Add(s[i], std::sin(static_cast<double>(in[i])));
      err.Add(c[i], std::cos(static_cast<double>(in[i])));
    }
    in.clear();
  };
  // The 64-bit counter keeps b += stride from wrapping past 0xFFFFFFFF, so the loop ends even when
  // `last` sits near the top of the range.
  for (uint64_t b = first; b <= last; b += stride) {
    in.push_back(FromBits(static_cast<uint32_t>(b)));
    if (in.size() == 4096) flush();
  }
  if (!in.empty()) flush();
  return err;
}

TEST(VecmathSinCos, AccuracyAgainstDoubleSinCos) {
  // Nonnegative floats are ordered by their bit patterns, so 0 to top covers +0, the subnormals
  // and every float up to 10000.
  const uint32_t top = Bits(10000.0f);
  // KF_SINCOS_EVERY_FLOAT=1 measures every float up to 10000 and every 5th
  // above (a run of many minutes).
  const bool everyFloat = std::getenv("KF_SINCOS_EVERY_FLOAT") != nullptr;
  // A stride of 64 is used normally. Under emulation the stride is top / 65536, which yields about
  // 65536 samples.
  const uint32_t stride = everyFloat ? 1 : (testing::RunsEmulated() ? top / 65536 : 64);
  // One level per group: the group-model test shows the others bit-identical.
  bool measured[2] = {false, false};
  // measured[] limits the run to the first available level of each group. Under emulation, only
  // the first level found at all is measured.
  for (int level : {0, 3, 4, 5}) {
    const int group = level >= 4 ? 1 : 0;
    if (!testing::MachineHasLevel(level) || measured[group]) continue;
    if (testing::RunsEmulated() && (measured[0] || measured[1])) continue;  // one level is enough there
    measured[group] = true;
    const Errors low = Measure(FormAt(level, SinCosForm::Low), 0, top, stride);
    const Errors mid = Measure(FormAt(level, SinCosForm::Mid), 0, top, stride);
    const Errors high = Measure(FormAt(level, SinCosForm::High), 0, top, stride);
    std::printf("level %d: Low abs %.4g; Mid abs %.4g ulp %.4g; High ulp %.4g\n", level, low.abs,
                mid.abs, mid.ulp, high.ulp);
    // The thresholds differ per form: Low and Mid are bounded in absolute terms, and Mid and High
    // in ulps.
    EXPECT_LE(low.abs, 1.51e-4) << level;
    EXPECT_LE(mid.abs, 1.71e-7) << level;
    EXPECT_LE(mid.ulp, 2.87) << level;
    EXPECT_LE(high.ulp, 0.61) << level;
    // The large path, sampled from just above 10000 to the largest float.
    const Errors large = Measure(FormAt(level, SinCosForm::Low), top + 1, 0x7F7FFFFFu,
                                 everyFloat ? 5 : (testing::RunsEmulated() ? 40000 : 5 * 1024 + 1));
    std::printf("level %d: large path ulp %.4g\n", level, large.ulp);
    EXPECT_LE(large.ulp, 1.0) << level;
  }
}

}  // namespace
}  // namespace kf
