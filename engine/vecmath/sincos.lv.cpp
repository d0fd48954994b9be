// Array sine and cosine at three accuracies. One frame (argument checks,
// x87 and MXCSR handling, blocks, tail groups, the large-argument path and
// special values) runs a small-argument recipe per implementation over the
// level's vector width: Low (three-term polynomial, reduction by pi), Mid
// (degree-9 polynomial, four- or three-part pi), High (reduction and
// polynomial in double precision). Levels 0 to 3 round every multiply and
// add on its own; levels 4 and 5 fuse them where the recipes say.
//
// Levels 1 and 2 carry no forms of their own: their records point at the
// level-0 forms. Every level has the entry point's thunk.
#include <immintrin.h>

#include <cstdint>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/vecmath/fp_control.h"
#include "engine/vecmath/sincos.h"

KF_LEVEL_BEGIN

// The level thunk: the record's low-accuracy function of this level.
EngineStatus VectorSinCos32f(const float* src, float* sinDst, float* cosDst, int32_t n) {
  // The record row is indexed by this level, so levels 1 and 2 reach the level-0 Low form through
  // their own rows. Argument and pointer checks happen inside the selected form, and its status is
  // returned unchanged.
  return SinCosCpuRecord[KF_LEVEL].low(src, sinDst, cosDst, n);
}

#if KF_LEVEL == 0 || KF_LEVEL >= 3

namespace {

using fp::BitsFloat;
using fp::FloatBits;

// True at levels 4 and 5, where the recipes and the large path use single-rounding multiply-adds.
// Levels 0 and 3 take the unfused branches, which round every product and sum separately and split
// pi and the sums to suit that.
constexpr bool kFused = KF_LEVEL >= 4;
// Float lanes per vector: 4 at level 0 (128-bit), 8 at levels 3 and 4 (256-bit), 16 at level 5
// (512-bit). Every recipe's kBlock is a multiple of it.
constexpr int kWidth = KF_LEVEL == 0 ? 4 : (KF_LEVEL == 5 ? 16 : 8);

// All four full-width types span 4 * kWidth bytes, so casts between them reinterpret lanes; VD and
// VL therefore hold kWidth / 2 elements.
typedef float VF __attribute__((vector_size(4 * kWidth)));
typedef int32_t VI __attribute__((vector_size(4 * kWidth)));
typedef double VD __attribute__((vector_size(4 * kWidth)));  // kWidth / 2 doubles
typedef int64_t VL __attribute__((vector_size(4 * kWidth)));
// VH has the same lane count as VD, which __builtin_convertvector between them requires.
// HighRecipe splits each float vector into two VH halves to widen them to double.
typedef float VH __attribute__((vector_size(2 * kWidth)));  // half a float vector

#if KF_LEVEL == 0
// Level 0 halves are lanes 0-1 and 2-3; KF_JOIN puts the low half's lanes first again, so
// splitting and joining restore the lane order.
#define KF_LOW_HALF(v) __builtin_shufflevector(v, v, 0, 1)
#define KF_HIGH_HALF(v) __builtin_shufflevector(v, v, 2, 3)
#define KF_JOIN(a, b) __builtin_shufflevector(a, b, 0, 1, 2, 3)
#elif KF_LEVEL <= 4
#define KF_LOW_HALF(v) __builtin_shufflevector(v, v, 0, 1, 2, 3)
#define KF_HIGH_HALF(v) __builtin_shufflevector(v, v, 4, 5, 6, 7)
#define KF_JOIN(a, b) __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7)
#else
#define KF_LOW_HALF(v) __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7)
#define KF_HIGH_HALF(v) __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15)
#define KF_JOIN(a, b) \
  __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
#endif

inline VF Splat(float c) {
  VF v;
  for (int k = 0; k < kWidth; ++k) v[k] = c;
  return v;
}
inline VI SplatI(int32_t c) {
  VI v;
  for (int k = 0; k < kWidth; ++k) v[k] = c;
  return v;
}
inline VD SplatD(double c) {
  VD v;
  for (int k = 0; k < kWidth / 2; ++k) v[k] = c;
  return v;
}
// Casts between vector types of one size reinterpret the bits.
inline VI AsI(VF v) { return (VI)v; }
inline VF AsF(VI v) { return (VF)v; }
inline VL AsL(VD v) { return (VL)v; }
inline VD AsD(VL v) { return (VD)v; }
// Flips the bits selected by m. Every use passes a mask holding only bit 31 per lane (kSign, the
// shifted parity, or x's sign), so it negates chosen lanes.
inline VF Xor(VF a, VI m) { return AsF(AsI(a) ^ m); }

[[maybe_unused]] inline VF Fma(VF a, VF b, VF c) {
#if KF_LEVEL == 4
  return reinterpret_cast<VF>(_mm256_fmadd_ps(reinterpret_cast<__m256>(a),
                                               reinterpret_cast<__m256>(b),
                                               reinterpret_cast<__m256>(c)));
#elif KF_LEVEL == 5
  return reinterpret_cast<VF>(_mm512_fmadd_ps(reinterpret_cast<__m512>(a),
                                               reinterpret_cast<__m512>(b),
                                               reinterpret_cast<__m512>(c)));
#else
  return a * b + c;  // never used: the unfused levels round each step
#endif
}
// Double counterpart, used by HighRecipe::Half for its reduction and polynomial at the fused
// levels.
[[maybe_unused]] inline VD FmaD(VD a, VD b, VD c) {
#if KF_LEVEL == 4
  return reinterpret_cast<VD>(_mm256_fmadd_pd(reinterpret_cast<__m256d>(a),
                                               reinterpret_cast<__m256d>(b),
                                               reinterpret_cast<__m256d>(c)));
#elif KF_LEVEL == 5
  return reinterpret_cast<VD>(_mm512_fmadd_pd(reinterpret_cast<__m512d>(a),
                                               reinterpret_cast<__m512d>(b),
                                               reinterpret_cast<__m512d>(c)));
#else
  return a * b + c;
#endif
}

// Bit 31 of a 32-bit lane: the float sign bit.
constexpr int32_t kSign = INT32_MIN;

// ---- Small-argument recipes (|x| <= 10000) --------------------------------

struct LowRecipe {
  // Elements per main-loop block: two vectors at every level (8, 16, 16 or 32 floats).
  static constexpr int kBlock = KF_LEVEL == 0 ? 8 : (KF_LEVEL == 5 ? 32 : 16);
  // Reduces |x| by the nearest multiple k of pi, a = k pi + r, so sin x = sign(x) (-1)^k sin r and
  // cos x = (-1)^k cos r. Here cos r is evaluated as the sine polynomial at pi/2 - r or r + pi/2.
  // For x = 4: k = 1 and r = 0.858, so sine = -sin 0.858 = -0.757. The cosine argument is 4 - 1.5
  // pi = -0.712, left unflipped, giving -0.654 = cos 4. Lanes above 10000 get values here that the
  // frame replaces.
  __attribute__((always_inline)) static void Evaluate(VF x, VF& sine, VF& cosine) {
    const VF a = AsF(AsI(x) & SplatI(0x7FFFFFFF));
    // a / pi is non-negative and below 2^22. Adding 1.5 * 2^23 leaves t with an ulp of 1, so under
    // the frame's round-to-nearest t - shifter is the nearest integer k, exactly. Bit 0 of t's
    // pattern is then k's parity.
    const VF invPi = Splat(0.318309873f), shifter = Splat(12582912.0f);
    const VF s1 = Splat(0.999885321f), s3 = Splat(-0.165920958f), s5 = Splat(0.00757660158f);
    VF t, k, r, rc;
    VI rSign;
    if constexpr (kFused) {
      // piHi is pi rounded to float (slightly above pi), and piLo the negative remainder. Each
      // fused step rounds only once.
      const VF piHi = Splat(3.14159274f), piLo = Splat(-8.74227766e-8f);
      t = Fma(a, invPi, shifter);
      k = t - shifter;
      r = Fma(-piLo, k, Fma(-piHi, k, a));
      rSign = AsI(r) & kSign;
      // Adds +0.5 when r >= 0 and -0.5 when r < 0, as OR-ing r's sign into 0.5 picks the
      // direction. This makes rc = r - pi/2 or r + pi/2.
      const VF k2 = k + AsF(AsI(Splat(0.5f)) | rSign);
      rc = Fma(-piLo, k2, Fma(-piHi, k2, a));
    } else {
      // piA = 201/64 has 8 significant bits and k stays below 2^12 for |x| <= 10000, so k * piA is
      // exact. piB and piC carry the rest of pi.
      const VF piA = Splat(3.140625f), piB = Splat(0.000967502594f), piC = Splat(1.50995803e-7f);
      t = a * invPi + shifter;
      k = t - shifter;
      const VF r1 = (a - k * piA) - k * piB;
      r = r1 - k * piC;
      // In the unfused form the half-step direction is read from r1, before the piC term; the
      // fused form reads the finished r.
      rSign = AsI(r1) & kSign;
      const VF k2 = k + AsF(AsI(Splat(0.5f)) | rSign);
      rc = ((a - k2 * piA) - k2 * piB) - k2 * piC;
    }
    // Shifting t's pattern left by 31 keeps only k's parity, as a sign mask: odd k negates both
    // results.
    const VI odd = AsI(t) << 31;
    const VF sinArg = Xor(r, odd);
    // For r >= 0 the mask is kSign: negating r - pi/2 gives pi/2 - r, whose sine is cos r. For r <
    // 0 it is zero, since sin(r + pi/2) is already cos r. XOR with odd then applies (-1)^k.
    const VF cosArg = Xor(rc, ((rSign ^ kSign) & kSign) ^ odd);
    auto poly = [&](VF u) {
      const VF z = u * u;
      // Both forms compute u (s1 + s3 z + s5 z^2); the fused one folds the s1 u term into its last
      // multiply-add.
      if constexpr (kFused) return Fma(z * Fma(s5, z, s3), u, u * s1);
      else return s1 * u + ((s5 * z + s3) * z) * u;
    };
    // Sine is odd, so the value computed from |x| takes x's sign; x = -0 yields -0.
    sine = Xor(poly(sinArg), AsI(x) & kSign);
    // Both zeros compare equal to 0.0f, and their cosine is forced to exactly 1.0f instead of the
    // polynomial's value near pi/2.
    const VI zero = x == Splat(0.0f);
    cosine = AsF((AsI(Splat(1.0f)) & zero) | (AsI(poly(cosArg)) & ~zero));
  }
};

struct MidRecipe {
  // Two vectors per block at levels 0 and 5, four at levels 3 and 4.
  static constexpr int kBlock = KF_LEVEL == 0 ? 8 : 32;
  // Same scheme as LowRecipe with a longer pi and a degree-9 odd polynomial. r is the sine
  // remainder and q the half-step one for the cosine, each reduced from a directly.
  __attribute__((always_inline)) static void Evaluate(VF x, VF& sine, VF& cosine) {
    const VF a = AsF(AsI(x) & SplatI(0x7FFFFFFF));
    const VF invPi = Splat(0.318309873f), shifter = Splat(12582912.0f), half = Splat(0.5f);
    VF t, n, r, q, c3, c5, c7, c9;
    VI r1Sign;
    if constexpr (kFused) {
      const VF pi1 = Splat(3.14159274f), pi2 = Splat(-8.74227766e-8f),
               pi3 = Splat(-3.43024902e-15f);
      c3 = Splat(-0.166666612f), c5 = Splat(0.00833306462f), c7 = Splat(-1.98091599e-4f),
      c9 = Splat(2.60416459e-6f);
      t = Fma(a, invPi, shifter);
      n = t - shifter;
      const VF r1 = Fma(-pi2, n, Fma(-pi1, n, a));
      r1Sign = AsI(r1) & kSign;
      // Adds +0.5 or -0.5 from the sign of the two-part remainder r1, as in LowRecipe.
      const VF m = n + AsF(AsI(half) | r1Sign);
      r = Fma(-pi3, n, r1);
      q = Fma(-pi3, m, Fma(-pi2, m, Fma(-pi1, m, a)));
    } else {
      // Four-part pi for separately rounded steps. pi1 is LowRecipe's 8-bit 201/64, so pi1 * n
      // stays exact.
      const VF pi1 = Splat(3.140625f), pi2 = Splat(9.67502594e-4f), pi3 = Splat(1.50990672e-7f),
               pi4 = Splat(5.12668814e-12f);
      c3 = Splat(-0.166666612f), c5 = Splat(0.00833306648f), c7 = Splat(-1.98096022e-4f),
      c9 = Splat(2.60578054e-6f);
      t = a * invPi + shifter;
      n = t - shifter;
      const VF r1 = (a - pi1 * n) - pi2 * n;
      r1Sign = AsI(r1) & kSign;
      const VF m = n + AsF(AsI(half) | r1Sign);
      r = (r1 - pi3 * n) - pi4 * n;
      q = (((a - pi1 * m) - pi2 * m) - pi3 * m) - pi4 * m;
    }
    const VI odd = AsI(t) << 31;
    const VF sinArg = Xor(r, odd);
    const VF cosArg = Xor(q, ((r1Sign ^ kSign) & kSign) ^ odd);
    auto poly = [&](VF u) {
      const VF z = u * u;
      if constexpr (kFused) {
        const VF p = Fma(Fma(Fma(c9, z, c7), z, c5), z, c3);
        return Fma(p * z, u, u);
      } else {
        const VF p = ((c9 * z + c7) * z + c5) * z + c3;
        return u + (z * p) * u;
      }
    };
    sine = Xor(poly(sinArg), AsI(x) & kSign);
    // A bit test, true only for the patterns of +0 and -0.
    const VI zero = AsI(x) == (AsI(x) & kSign);
    cosine = AsF((AsI(Splat(1.0f)) & zero) | (AsI(poly(cosArg)) & ~zero));
  }
};

struct HighRecipe {
  // Two vectors per block at levels 0, 3 and 5, four at level 4.
  static constexpr int kBlock = KF_LEVEL == 0 ? 8 : (KF_LEVEL == 3 ? 16 : 32);

  // Reduction and both polynomials for half a vector, in double precision;
  // the results come back rounded to float, the cosine's r-sign inversion
  // already applied (it commutes with rounding to nearest).
  __attribute__((always_inline)) static void Half(VH a, VH n, VH& sinPart, VH& cosPart) {
    // a and n widen exactly to double. The reduction then subtracts n times the double pair piHigh
    // + piLow.
    const VD ad = __builtin_convertvector(a, VD), nd = __builtin_convertvector(n, VD);
    const VD piHigh = SplatD(3.1415926535846666), piLow = SplatD(5.126688303189038e-12);
    const VD d3 = SplatD(-0.1666665955042783), d5 = SplatD(0.00833306624608569),
             d7 = SplatD(-0.00019809602902257352), d9 = SplatD(2.605780638722852e-06);
    VD r;
    if constexpr (kFused)
      r = FmaD(-nd, piLow, FmaD(-nd, piHigh, ad));
    else
      r = (ad - nd * piHigh) - nd * piLow;
    VL signBit;
    // VL has no splat helper, so the sign mask is filled lane by lane.
    for (int k = 0; k < kWidth / 2; ++k) signBit[k] = INT64_MIN;
    const VL rSign = AsL(r) & signBit;
    // r - pi/2 for r >= 0 (sign clear), r + pi/2 otherwise.
    const VD rc = r + AsD(AsL(SplatD(1.5707963267948966)) | (rSign ^ signBit));
    auto poly = [&](VD v) {
      const VD u = v * v;
      if constexpr (kFused) {
        const VD p = FmaD(FmaD(FmaD(d9, u, d7), u, d5), u, d3);
        return FmaD(u * p, v, v);
      } else {
        const VD p = ((d9 * u + d7) * u + d5) * u + d3;
        return v + (u * p) * v;
      }
    };
    // The sine takes no sign here; Evaluate applies parity and x's sign afterwards.
    sinPart = __builtin_convertvector(poly(r), VH);
    cosPart = __builtin_convertvector(AsD(AsL(poly(rc)) ^ (rSign ^ signBit)), VH);
  }

  // Only the quotient n and its parity come from float arithmetic. The reduction and polynomials
  // run in Half, once per half vector, and the halves are joined back in lane order.
  __attribute__((always_inline)) static void Evaluate(VF x, VF& sine, VF& cosine) {
    const VF a = AsF(AsI(x) & SplatI(0x7FFFFFFF));
    const VF invPi = Splat(0.31830987334251404f), shifter = Splat(12582912.0f);
    VF t;
    if constexpr (kFused)
      t = Fma(a, invPi, shifter);
    else
      t = a * invPi + shifter;
    const VF n = t - shifter;
    const VI odd = AsI(t) << 31;
    VH sLo, cLo, sHi, cHi;
    Half(KF_LOW_HALF(a), KF_LOW_HALF(n), sLo, cLo);
    Half(KF_HIGH_HALF(a), KF_HIGH_HALF(n), sHi, cHi);
    const VF s = KF_JOIN(sLo, sHi), c = KF_JOIN(cLo, cHi);
    // Parity and x's sign combine in one XOR; the cosine takes only the parity, as cos is even.
    sine = Xor(s, odd ^ (AsI(x) & kSign));
    cosine = Xor(c, odd);
  }
};

// ---- Large-argument path, one lane at a time -------------------------------

[[maybe_unused]] inline float Fma1(float a, float b, float c) { return __builtin_fmaf(a, b, c); }

// One reconstruction from a split-table row: sin or cos of (row angle + R).
inline float Reconstruct(const float* row, float R, float Rlo, float sp, float cm) {
  // A row for angle T holds sin T = Shi + Slo and cos T = Chi + Clo. The result approximates sin T
  // (1 + cm) + cos T (R + Rlo + sp), built as a leading sum v, its rounding errors e1 and e2, and
  // the small terms w.
  const float clo = row[0], shi = row[1], slo = row[2], chi = row[3];
  if constexpr (kFused) {
    // chi is a power of two or zero, so chi * R adds no rounding of its own.
    const float u = Fma1(chi, R, shi);
    const float v = Fma1(clo, R, u);
    const float e1 = Fma1(chi, R, shi - u);
    const float e2 = Fma1(clo, R, u - v);
    // d is cos T - R sin T, which weights Rlo and sp inside w.
    const float d = Fma1(-shi, R, clo + chi);
    const float w = Fma1(d, sp, Fma1(shi, cm, Fma1(Rlo, d, slo)));
    return v + ((e1 + e2) + w);
  } else {
    const float u = shi + chi * R;
    const float v = u + clo * R;
    const float e1 = chi * R + (shi - u);
    const float e2 = clo * R + (u - v);
    const float d = (clo + chi) - R * shi;
    const float w = ((slo + Rlo * d) + shi * cm) + d * sp;
    return v + ((e1 + e2) + w);
  }
}

// Exact reduction by the bits of 1/(2 pi) around the argument's exponent.
inline void LargeArgument(float x, float& sine, float& cosine) {
  const uint32_t X = FloatBits(x);
  const uint32_t a = X & 0x7FFFFFFFu;
  // x = m * 2^(e - 150), and row e holds floor(2^(e - 55) / pi) mod 2^96. So m times the row, mod
  // 2^96 and read as a fraction of 2^96, is frac(x / (2 pi)); whole turns fall above bit 95 and
  // drop out.
  const uint32_t e = (a >> 23) & 0xFF;
  const uint32_t m = (a & 0x7FFFFFu) | 0x800000u;
  const uint32_t* w = InvTwoPiWindowTable.rows[e];
  // The product is formed in 16-bit limbs so every partial product fits in 32 bits. mh has 8 bits
  // since m < 2^24, and the window splits into six limbs, a1 highest to c0 lowest.
  const uint32_t mh = m >> 16, ml = m & 0xFFFF;
  const uint32_t a1 = w[0] >> 16, a0 = w[0] & 0xFFFF, b1 = w[1] >> 16, b0 = w[1] & 0xFFFF,
                 c1 = w[2] >> 16, c0 = w[2] & 0xFFFF;
  // u80 down to u32 gather partial products at weights 2^80, 2^64, 2^48 and 2^32. Terms at 2^96
  // and above (mh * a1, the upper half of ml * a1) are left out, which is the mod 2^96. Below 2^32
  // only the upper halves of ml * c1 and mh * c0 survive; ml * c0 is dropped.
  const uint32_t u80 = mh * a0 + ((ml * a0) >> 16) + ((ml * a1) & 0xFFFF);
  const uint32_t u64 = mh * b1 + ((ml * b1) >> 16) + ((ml * a0) & 0xFFFF);
  const uint32_t u48 = mh * b0 + ((ml * b0) >> 16) + ((ml * b1) & 0xFFFF);
  const uint32_t u32 = mh * c1 + ((ml * c1) >> 16) + ((ml * b0) & 0xFFFF);
  // Carries ripple upward: each q adds what the one below holds beyond 16 bits.
  const uint32_t q32 = u32 + ((mh * c0) >> 16);
  const uint32_t q48 = u48 + (q32 >> 16);
  const uint32_t q64 = u64 + (q48 >> 16);
  const uint32_t q80 = u80 + (q64 >> 16);
  // p1 holds product bits 95..64 and p2 bits 63..32, so together they give frac(x / 2 pi) as a
  // 64-bit fixed-point turn count. q80's bits past 16 shift out here.
  const uint32_t p1 = (q80 << 16) + (q64 & 0xFFFF);
  const uint32_t p2 = (q48 << 16) + (q32 & 0xFFFF);

  // f = 1 + the top 23 fraction bits, in [1, 2).
  const float f = BitsFloat(0x3F800000u | (p1 >> 9));
  // At 49152 (3 * 2^14) the float ulp is 2^-8, so s is f rounded to 1/256 turn and the low 8 bits
  // of its pattern give the row j. For 0.3 turn, f = 1.3 rounds to 333/256, j = 333 mod 256 = 77,
  // and rho = -0.00078125.
  const float s = f + 49152.0f;
  const uint32_t j = FloatBits(s) & 0xFF;
  // rho is exact and lies in [-1/512, 1/512] turn.
  const float rho = f - (s - 49152.0f);
  // The pattern is 2^-23 times 1.bits, holding the next 23 fraction bits (nine from p1, fourteen
  // from p2). Subtracting 2^-23 removes the implicit one, leaving weights 2^-24 to 2^-46.
  const float b2 = BitsFloat(0x34000000u | ((p1 & 0x1FF) << 14) | (p2 >> 18)) - 0x1p-23f;
  // Same construction for p2's last 18 bits, at weights 2^-47 to 2^-64.
  const float b3 = BitsFloat(0x28800000u | ((p2 & 0x3FFFF) << 5)) - 0x1p-46f;
  // y + t is the turn remainder as a float pair: t gathers the rounding error of rho + b2 and adds
  // b3.
  const float y = rho + b2;
  const float t = b3 + (b2 + (rho - y));

  const float twoPi = 6.28318548f;
  float R, Rlo, sp, cm;
  if constexpr (kFused) {
    R = y * twoPi;
    // R is the rounded product. Rlo collects that product's rounding error from the multiply-add,
    // y times the gap between 2 pi and twoPi, and t * twoPi.
    Rlo = Fma1(t, twoPi, Fma1(y, -1.74845553e-7f, Fma1(twoPi, y, -R)));
  } else {
    // yHi keeps 12 significant bits and H = 3217/512 has 12, so H * yHi is exact. L is the part of
    // 2 pi beyond H.
    const float yHi = BitsFloat(FloatBits(y) & 0xFFFFF000u);
    const float yLo = y - yHi;
    const float H = 6.283203125f, L = -1.78178198e-5f;
    const float hi = H * yHi;
    const float low = (H * yLo + yHi * L) + (t * twoPi + yLo * L);
    // R is the rounded sum and Rlo what rounding left out of it.
    R = low + hi;
    Rlo = low + (hi - R);
  }
  // |R| stays within about 2 pi / 512 = 0.0123. There sp approximates sin R - R and cm
  // approximates cos R - 1.
  const float z = R * R;
  if constexpr (kFused) {
    sp = (Fma1(0.00833329186f, z, -0.166666672f) * z) * R;
    cm = z * Fma1(0.0416664928f, z, -0.5f);
  } else {
    sp = ((0.00833329186f * z + (-0.166666672f)) * z) * R;
    cm = z * (0.0416664928f * z - 0.5f);
  }
  // The sine reads row j and the cosine row j + 64, a quarter turn on, since cos(T + R) = sin(T +
  // pi/2 + R). The & 0xFF wraps rows 192..255 to 0..63; for j = 77 the cosine reads row 141. Only
  // the sine takes x's sign, as the reduction used |x|.
  sine = BitsFloat(FloatBits(Reconstruct(SinCosSplitTable[j], R, Rlo, sp, cm)) ^ (X & 0x80000000u));
  cosine = Reconstruct(SinCosSplitTable[(j + 64) & 0xFF], R, Rlo, sp, cm);
}

// ---- The common frame ------------------------------------------------------

// One bit per lane whose mask word is set.
inline uint32_t LaneBits(VI m) {
#if KF_LEVEL == 0
  return static_cast<uint32_t>(_mm_movemask_ps((__m128)m));
#elif KF_LEVEL <= 4
  return static_cast<uint32_t>(_mm256_movemask_ps((__m256)m));
#else
  // Reads bit 31 of each of the 16 lanes, as the movemask forms do for 4 and 8 lanes.
  return static_cast<uint32_t>(_mm512_movepi32_mask((__m512i)m));
#endif
}
inline bool AnyLane(VI m) { return LaneBits(m) != 0; }

inline VF LoadVector(const float* p) {
  VF v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreVector(float* p, VF v) { __builtin_memcpy(p, &v, sizeof v); }

// Shared across one frame call. status ends as the last nonzero special-value status, and
// x87Changed and savedX87 tell the epilogue whether and what to restore.
struct FrameState {
  int32_t status = StatusOk;
  bool x87Changed = false;
  uint16_t savedX87 = 0;
};

// The lanes of one vector that need the large-argument path (|x| > 10000,
// infinities, NaNs) and the special values; out of line, so the common
// small-argument loop keeps its registers.
__attribute__((noinline)) void FixLargeLanes(const VF* xp, VF* sp, VF* cp, int32_t base,
                                             const float* src, float* sinDst, float* cosDst,
                                             FrameState& state, int32_t* hookWord) {
  const VF x = *xp;
  VF sine = *sp, cosine = *cp;
  // NaN lanes fail the <= compare and so count as large, like infinities; every flagged lane goes
  // through LargeArgument first.
  const VI big = ~(AsF(AsI(x) & SplatI(0x7FFFFFFF)) <= Splat(10000.0f));
  // lanes &= lanes - 1 clears the lowest set bit and ctz names its lane, so only flagged lanes are
  // visited, lowest first.
  for (uint32_t lanes = LaneBits(big); lanes != 0; lanes &= lanes - 1) {
    const int k = __builtin_ctz(lanes);
    float s, c;
    LargeArgument(x[k], s, c);
    sine[k] = s;
    cosine[k] = c;
  }
  // Exponent all ones: an infinity or a NaN. These lanes already hold large-path results, which
  // the special values replace.
  const VI nonFinite = (AsI(x) & SplatI(0x7F800000)) == SplatI(0x7F800000);
  if (AnyLane(nonFinite)) {
#if KF_LEVEL == 5
    // At level 5 the prologue leaves the x87 control word alone, and masks are set when the first
    // non-finite lane appears. If they were already all set, x87Changed stays false and the check
    // repeats on the next such vector.
    if (!state.x87Changed) {
      uint16_t newWord = 0;
      state.x87Changed = SinCosMaskX87Exceptions(&state.savedX87, &newWord) != 0;
    }
#endif
    for (int k = 0; k < kWidth; ++k) {
      if (!nonFinite[k]) continue;
      const float in = x[k];
      float s = sine[k], c = cosine[k];
      // Nonzero only for an infinity; a NaN gets its quiet NaN with status 0 and no hook call.
      const int32_t st = SinCosSpecialValue(&in, &s, &c);
      if (st != 0) {
        // The element is written before the hook and read back after it, so whatever the hook
        // leaves is what the block store writes.
        const int32_t i = base + k;
        sinDst[i] = s;
        cosDst[i] = c;
        SinCosErrorHook(st, i, src, src, sinDst, cosDst, hookWord);
        s = sinDst[i];
        c = cosDst[i];
        state.status = st;
      }
      sine[k] = s;
      cosine[k] = c;
    }
  }
  *sp = sine;
  *cp = cosine;
}

// One vector of lanes starting at element `base`: small path, then the
// large path and the special values for the lanes that need them.
template <typename Recipe>
__attribute__((always_inline)) inline void EvaluateVector(VF x, VF& sine, VF& cosine, int32_t base, const float* src,
                           float* sinDst, float* cosDst, FrameState& state, int32_t* hookWord) {
  // The recipe fills every lane; lanes with |x| > 10000 or non-finite input are replaced below.
  Recipe::Evaluate(x, sine, cosine);
  const VI big = ~(AsF(AsI(x) & SplatI(0x7FFFFFFF)) <= Splat(10000.0f));
  // __builtin_expect marks the large path as rare, so the common case falls straight through.
  if (__builtin_expect(AnyLane(big), 0)) {
    // Copies, so that the registers of the common path never need an address.
    const VF xs = x;
    VF ss = sine, cs = cosine;
    FixLargeLanes(&xs, &ss, &cs, base, src, sinDst, cosDst, state, hookWord);
    sine = ss;
    cosine = cs;
  }
}

template <typename Recipe>
EngineStatus RunSinCos(const float* src, float* sinDst, float* cosDst, int32_t n,
                       int32_t* hookWord) {
  using namespace fp;
  // n is checked before the pointers, so n <= 0 with a null pointer reports StatusSizeError.
  if (n <= 0) return StatusSizeError;
  if (src == nullptr || sinDst == nullptr || cosDst == nullptr) return StatusNullPointer;
  FrameState state;
  // Below level 5, if any of the six x87 exception-mask bits is clear, pending x87 exceptions are
  // cleared and all six masks set.
  if constexpr (KF_LEVEL != 5) {
    state.savedX87 = ReadX87Control();
    if ((state.savedX87 & 0x3F) != 0x3F) {
      ClearX87Exceptions();
      LoadX87Control(static_cast<uint16_t>(state.savedX87 | 0x3F));
      state.x87Changed = true;
    }
  }
  // 0xFFC0 covers DAZ, the six masks, rounding and FZ; 0x1F80 means all masks set, round to
  // nearest, DAZ and FZ off. A reload keeps the caller's flag bits, and the recipes' shifter step
  // needs round to nearest.
  const uint32_t savedMxcsr = ReadMxcsr();
  const bool mxcsrChanged = (savedMxcsr & 0xFFC0u) != 0x1F80u;
  if (mxcsrChanged) LoadMxcsr((savedMxcsr & ~0xFFC0u) | 0x1F80u);

  constexpr int kVectors = Recipe::kBlock / kWidth;
  // Example: Low at level 0 has kBlock 8. For n = 21 mainEnd is 16, and the tail runs groups at 16
  // (four elements) and 20 (one).
  const int32_t mainEnd = n - n % Recipe::kBlock;
  for (int64_t i = 0; i < mainEnd; i += Recipe::kBlock) {
    // The whole block is read before any result is written (a destination
    // may be the source).
    VF x[kVectors], s[kVectors], c[kVectors];
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) x[v] = LoadVector(src + i + v * kWidth);
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v)
      EvaluateVector<Recipe>(x[v], s[v], c[v], static_cast<int32_t>(i + v * kWidth), src,
                             sinDst, cosDst, state, hookWord);
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) {
      StoreVector(sinDst + i + v * kWidth, s[v]);
      StoreVector(cosDst + i + v * kWidth, c[v]);
    }
  }
  // Tail groups: idle lanes hold 0.75; only active elements are read and
  // written.
  for (int64_t i = mainEnd; i < n; i += kWidth) {  // 64-bit: no overflow near INT32_MAX
    const int32_t active = static_cast<int32_t>(n - i < kWidth ? n - i : kWidth);
    // 0.75 is finite, nonzero and below 10000, so idle lanes never trigger the large path, a
    // special value or a status.
    VF x = Splat(0.75f), s, c;
    for (int k = 0; k < active; ++k) x[k] = src[i + k];
    EvaluateVector<Recipe>(x, s, c, static_cast<int32_t>(i), src, sinDst, cosDst, state, hookWord);
    for (int k = 0; k < active; ++k) {
      sinDst[i + k] = s[k];
      cosDst[i + k] = c[k];
    }
  }

  // x87 exceptions are cleared on every exit, even when the control word was never changed.
  ClearX87Exceptions();
  if (state.x87Changed) LoadX87Control(state.savedX87);
  // Restoring the saved word drops flags raised during the call. Without a reload, the invalid,
  // denormal, divide-by-zero, overflow and underflow flags are cleared and the precision flag
  // kept.
  if (mxcsrChanged) {
    LoadMxcsr(savedMxcsr);
  } else {
    const uint32_t now = ReadMxcsr();
    if (now & 0x1Fu) LoadMxcsr(now & ~0x1Fu);
  }
  // StatusOk unless an infinite argument was met.
  return state.status;
}

// Hook words of this level's forms: zero, never written.
int32_t lowHookWord;
int32_t midHookWord;
int32_t highHookWord;

}  // namespace

#if KF_LEVEL == 5
// Returns 1 after masking when any of the six x87 exception masks was clear, 0 with nothing
// changed otherwise. savedWord is written either way, newWord only on change.
__attribute__((noinline)) int32_t SinCosMaskX87Exceptions(uint16_t* savedWord, uint16_t* newWord) {
  *savedWord = fp::ReadX87Control();
  if ((*savedWord & 0x3F) == 0x3F) return 0;
  *newWord = static_cast<uint16_t>(*savedWord | 0x3F);
  fp::ClearX87Exceptions();
  fp::LoadX87Control(*newWord);
  return 1;
}
#endif

__attribute__((noinline)) int32_t SinCosSpecialValue(const float* x, float* sinOut,
                                                     float* cosOut) {
  // b is |x|'s pattern: 0x7F800000 is infinity and anything above is a NaN.
  const uint32_t b = FloatBits(*x) & 0x7FFFFFFFu;
  if (b == 0x7F800000u) {
    const float nan = *x * 0.0f;  // the default NaN
    *sinOut = nan;
    *cosOut = nan;
    // An infinite argument is the only case that reports a status.
    return StatusInfiniteArgument;
  }
  if (b > 0x7F800000u) {
    // Squaring returns the NaN quieted, so a signalling NaN comes out quiet.
    const float quiet = *x * *x;
    *sinOut = quiet;
    *cosOut = quiet;
  }
  // Finite input leaves the outputs as they were.
  return 0;
}

// Called once per element whose special value reported a status. It does
// nothing; the frame reads the element's results back after it.
__attribute__((noinline)) void SinCosErrorHook(int32_t, int32_t, const float*, const float*,
                                               float*, float*, int32_t*) {
  // The memory clobber makes the compiler assume the call may change memory, so the frame's
  // read-back of the destinations after it is kept.
  __asm__ volatile("" ::: "memory");
}

EngineStatus VectorSinCos32fLow(const float* src, float* sinDst, float* cosDst, int32_t n) {
  // Each form passes its own hook word; the three recipes share one frame.
  return RunSinCos<LowRecipe>(src, sinDst, cosDst, n, &lowHookWord);
}
EngineStatus VectorSinCos32fMid(const float* src, float* sinDst, float* cosDst, int32_t n) {
  return RunSinCos<MidRecipe>(src, sinDst, cosDst, n, &midHookWord);
}
EngineStatus VectorSinCos32fHigh(const float* src, float* sinDst, float* cosDst, int32_t n) {
  return RunSinCos<HighRecipe>(src, sinDst, cosDst, n, &highHookWord);
}

#endif  // KF_LEVEL == 0 || KF_LEVEL >= 3

KF_LEVEL_END
