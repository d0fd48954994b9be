/*
 * Scalar models of vecmath sine/cosine and of float and double to integer conversions, built on
 * bit-pattern helpers. SinCos sorts out infinity, NaN and large magnitudes first, sending large
 * ones to a table-based reduction; the rest use one of three polynomial forms, each with a fused
 * (fmaf) and an unfused sequence. The conversions read MXCSR before the loop and may change the
 * rounding field, DAZ or the invalid flag. They then convert with the SSE cvt instructions and
 * restore the word afterwards. In the scaled variants, an invalid flag set at exit triggers a
 * second pass that writes 0 for NaN inputs.
 */
#include "tests/engine/vecmath_model.h"

#include <xmmintrin.h>
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "engine/vecmath/sincos.h"

namespace kf::model {

// Bits and FromBits reinterpret a float's 32-bit pattern through memcpy; BitsD and FromBitsD do
// the same for doubles.
uint32_t Bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, 4);
  return b;
}
float FromBits(uint32_t b) {
  float x;
  std::memcpy(&x, &b, 4);
  return x;
}
static uint64_t BitsD(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}
static double FromBitsD(uint64_t b) {
  double x;
  std::memcpy(&x, &b, 8);
  return x;
}
// Negates by flipping only the sign bit, so zeros, infinities and NaNs change sign without any
// floating-point operation.
static float Neg(float x) { return FromBits(Bits(x) ^ 0x80000000u); }
static float NegIf(bool c, float x) { return c ? Neg(x) : x; }
// True for negative zero and for a NaN with the sign bit set, as well as for negative numbers.
static bool SignOf(float x) { return (Bits(x) >> 31) != 0; }

// ---- Sine and cosine -----------------------------------------------------------

static void Low(bool fused, float x, float* s, float* c) {
  const float a = std::fabs(x);
  float t, k, r, rc;
  bool neg;
  if (fused) {
    // k is the quotient rounded through t. The lowest bit of t's pattern serves as k's parity (odd
    // below), which decides the sign flips.
    t = std::fmaf(a, 0.318309873f, 12582912.0f);
    k = t - 12582912.0f;
    // The fused path removes k times the constant in two fmaf steps; the unfused path uses three
    // parts.
    r = std::fmaf(8.74227766e-8f, k, std::fmaf(-3.14159274f, k, a));
    neg = SignOf(r);
    // neg records which side of k the quotient fell on, and the cosine argument rc is reduced with
    // k moved half a step toward that side.
    const float k2 = neg ? k - 0.5f : k + 0.5f;
    rc = std::fmaf(8.74227766e-8f, k2, std::fmaf(-3.14159274f, k2, a));
  } else {
    t = a * 0.318309873f + 12582912.0f;
    k = t - 12582912.0f;
    const float r1 = (a - k * 3.140625f) - k * 0.000967502594f;
    r = r1 - k * 1.50995803e-7f;
    // The unfused sign is taken from r1, before the last part is removed.
    neg = SignOf(r1);
    const float k2 = neg ? k - 0.5f : k + 0.5f;
    rc = ((a - k2 * 3.140625f) - k2 * 0.000967502594f) - k2 * 1.50995803e-7f;
  }
  const bool odd = Bits(t) & 1;
  // One odd polynomial serves sine and cosine; the fused and unfused versions differ only in how
  // products and sums are rounded.
  auto p = [&](float u) {
    const float z = u * u;
    if (fused) return std::fmaf(z * std::fmaf(0.00757660158f, z, -0.165920958f), u, u * 0.999885321f);
    return 0.999885321f * u + ((0.00757660158f * z + -0.165920958f) * z) * u;
  };
  *s = NegIf(SignOf(x), p(NegIf(odd, r)));
  *c = x == 0.0f ? 1.0f : p(NegIf(!neg != odd, rc));
}

static void Mid(bool fused, float x, float* s, float* c) {
  const float a = std::fabs(x);
  float t, n, r, q;
  bool neg;
  // c3 is shared, while c5, c7 and c9 differ between the fused and unfused fits. Mid removes one
  // more constant part than Low.
  float c3 = -0.166666612f, c5, c7, c9;
  if (fused) {
    c5 = 0.00833306462f, c7 = -1.98091599e-4f, c9 = 2.60416459e-6f;
    t = std::fmaf(a, 0.318309873f, 12582912.0f);
    n = t - 12582912.0f;
    const float r1 = std::fmaf(8.74227766e-8f, n, std::fmaf(-3.14159274f, n, a));
    neg = SignOf(r1);
    const float m = neg ? n - 0.5f : n + 0.5f;
    // The third part is added after neg has been read from r1, and q gets the same parts with m.
    r = std::fmaf(3.43024902e-15f, n, r1);
    q = std::fmaf(3.43024902e-15f, m,
                  std::fmaf(8.74227766e-8f, m, std::fmaf(-3.14159274f, m, a)));
  } else {
    c5 = 0.00833306648f, c7 = -1.98096022e-4f, c9 = 2.60578054e-6f;
    t = a * 0.318309873f + 12582912.0f;
    n = t - 12582912.0f;
    const float r1 = (a - 3.140625f * n) - 9.67502594e-4f * n;
    neg = SignOf(r1);
    const float m = neg ? n - 0.5f : n + 0.5f;
    r = (r1 - 1.50990672e-7f * n) - 5.12668814e-12f * n;
    q = (((a - 3.140625f * m) - 9.67502594e-4f * m) - 1.50990672e-7f * m) - 5.12668814e-12f * m;
  }
  const bool odd = Bits(t) & 1;
  // S is u + u·z·p(z), an odd polynomial of degree 9 in u.
  auto S = [&](float u) {
    const float z = u * u;
    if (fused) {
      const float p = std::fmaf(std::fmaf(std::fmaf(c9, z, c7), z, c5), z, c3);
      return std::fmaf(p * z, u, u);
    }
    const float p = ((c9 * z + c7) * z + c5) * z + c3;
    return u + (z * p) * u;
  };
  *s = NegIf(SignOf(x), S(NegIf(odd, r)));
  *c = x == 0.0f ? 1.0f : S(NegIf(!neg != odd, q));
}

static void High(bool fused, float x, float* s, float* c) {
  const float a = std::fabs(x);
  const float t = fused ? std::fmaf(a, 0.31830987334251404f, 12582912.0f)
                        : a * 0.31830987334251404f + 12582912.0f;
  const float n = t - 12582912.0f;
  const bool odd = Bits(t) & 1;
  // Only the quotient n is formed in float. The reduction and polynomial run in double and are
  // rounded to float once.
  const double ad = a, nd = n;
  const double piHigh = 3.1415926535846666, piLow = 5.126688303189038e-12;
  const double r = fused ? std::fma(-nd, piLow, std::fma(-nd, piHigh, ad))
                         : (ad - nd * piHigh) - nd * piLow;
  const bool rNeg = (BitsD(r) >> 63) != 0;
  // rc shifts r by a fixed double step, up when r is negative and down otherwise. The cosine sign
  // then depends on both rNeg and the parity.
  const double rc = rNeg ? r + 1.5707963267948966 : r - 1.5707963267948966;
  auto P = [&](double v) {
    const double u = v * v;
    const double d3 = -0.1666665955042783, d5 = 0.00833306624608569,
                 d7 = -0.00019809602902257352, d9 = 2.605780638722852e-06;
    if (fused) {
      const double p = std::fma(std::fma(std::fma(d9, u, d7), u, d5), u, d3);
      return std::fma(u * p, v, v);
    }
    const double p = ((d9 * u + d7) * u + d5) * u + d3;
    return v + (u * p) * v;
  };
  *s = NegIf(odd != SignOf(x), static_cast<float>(P(r)));
  *c = NegIf(odd != !rNeg, static_cast<float>(P(rc)));
}

// row holds four table floats, taken as clo, shi, slo and chi. v is shi + chi·R + clo·R, and e1
// and e2 recover the rounding errors of u and v. w gathers slo and the terms from Rlo and the
// polynomial parts sp and cm. All corrections are summed before the single add to v.
static float Reconstruct(bool fused, const float* row, float R, float Rlo, float sp, float cm) {
  const float clo = row[0], shi = row[1], slo = row[2], chi = row[3];
  if (fused) {
    const float u = std::fmaf(chi, R, shi), v = std::fmaf(clo, R, u);
    const float e1 = std::fmaf(chi, R, shi - u), e2 = std::fmaf(clo, R, u - v);
    const float d = std::fmaf(-shi, R, clo + chi);
    const float w = std::fmaf(d, sp, std::fmaf(shi, cm, std::fmaf(Rlo, d, slo)));
    return v + ((e1 + e2) + w);
  }
  const float u = shi + chi * R, v = u + clo * R;
  const float e1 = chi * R + (shi - u), e2 = clo * R + (u - v);
  const float d = (clo + chi) - R * shi;
  const float w = ((slo + Rlo * d) + shi * cm) + d * sp;
  return v + ((e1 + e2) + w);
}

void SinCosLarge(bool fused, float x, float* sine, float* cosine) {
  // e is the biased exponent and selects the table row; m restores the implicit bit, giving the
  // 24-bit significand.
  const uint32_t X = Bits(x), a = X & 0x7FFFFFFFu, e = a >> 23;
  const uint32_t m = (a & 0x7FFFFFu) | 0x800000u;
  // The fraction of |x| / (2 pi) in turns, 64 bits, by the 16-bit column
  // sums (the lowest partial products left out, as the kernels do).
  const uint32_t* w = InvTwoPiWindowTable.rows[e];
  // The significand and the three row words are split into 16-bit halves so each partial product
  // fits in 32 bits.
  const uint32_t mh = m >> 16, ml = m & 0xFFFF;
  const uint32_t h[6] = {w[0] >> 16, w[0] & 0xFFFF, w[1] >> 16, w[1] & 0xFFFF, w[2] >> 16,
                         w[2] & 0xFFFF};  // a1 a0 b1 b0 c1 c0
  uint32_t col[4];
  for (int k = 0; k < 4; ++k)  // u80, u64, u48, u32
    col[k] = mh * h[k + 1] + ((ml * h[k + 1]) >> 16) + ((ml * h[k]) & 0xFFFF);
  // Carries ripple upward from q32 to q80, each taking the high 16 bits of the column below.
  const uint32_t q32 = col[3] + ((mh * h[5]) >> 16);
  const uint32_t q48 = col[2] + (q32 >> 16);
  const uint32_t q64 = col[1] + (q48 >> 16);
  const uint32_t q80 = col[0] + (q64 >> 16);
  // p1 and p2 are the upper and lower 32 bits of the 64-bit turn fraction.
  const uint32_t p1 = (q80 << 16) + (q64 & 0xFFFF), p2 = (q48 << 16) + (q32 & 0xFFFF);
  // The top 23 bits of p1 become the fraction of a float in [1, 2).
  const float f = FromBits(0x3F800000u | (p1 >> 9));
  // Adding and removing 49152 rounds f to a coarser grid. The low 8 bits of sh's pattern are the
  // table index j, and rho is the signed remainder.
  const float sh = f + 49152.0f;
  const uint32_t j = Bits(sh) & 0xFF;
  const float rho = f - (sh - 49152.0f);
  // b2 and b3 turn the next 23 and 18 bits into floats by placing them under a fixed exponent and
  // subtracting the implicit bit. y and t then hold the remainder as a pair of floats.
  const float b2 = FromBits(0x34000000u | ((p1 & 0x1FF) << 14) | (p2 >> 18)) - 0x1p-23f;
  const float b3 = FromBits(0x28800000u | ((p2 & 0x3FFFF) << 5)) - 0x1p-46f;
  const float y = rho + b2;
  const float t = b3 + (b2 + (rho - y));
  const float T2 = 6.28318548f;
  float R, Rlo, sp, cm;
  if (fused) {
    // R is the remainder times T2 and Rlo its low part. The fused path recovers the product's
    // rounding error with fmaf and adds t's share and a correction term for T2.
    R = y * T2;
    Rlo = std::fmaf(t, T2, std::fmaf(y, -1.74845553e-7f, std::fmaf(T2, y, -R)));
  } else {
    // Clearing 12 low bits leaves yHi short enough that H·yHi is exact. yLo and the small constant
    // L carry what the split drops, and Rlo keeps the rounding of R = low + hi.
    const float yHi = FromBits(Bits(y) & 0xFFFFF000u), yLo = y - yHi;
    const float H = 6.283203125f, L = -1.78178198e-5f;
    const float hi = H * yHi;
    const float low = (H * yLo + yHi * L) + (t * T2 + yLo * L);
    R = low + hi;
    Rlo = low + (hi - R);
  }
  // sp and cm are short polynomial corrections in R that Reconstruct combines with the table row.
  const float z = R * R;
  if (fused) {
    sp = (std::fmaf(0.00833329186f, z, -0.166666672f) * z) * R;
    cm = z * std::fmaf(0.0416664928f, z, -0.5f);
  } else {
    sp = ((0.00833329186f * z + -0.166666672f) * z) * R;
    cm = z * (0.0416664928f * z - 0.5f);
  }
  *sine = NegIf(SignOf(x), Reconstruct(fused, SinCosSplitTable[j], R, Rlo, sp, cm));
  *cosine = Reconstruct(fused, SinCosSplitTable[(j + 64) & 0xFF], R, Rlo, sp, cm);
}

// Infinity gives the default NaN on both outputs and returns 19. A NaN comes back quieted, with
// bit 22 set and its payload kept. Magnitudes above 0x461C4000 take the table path, and only the
// rest use the chosen form. Every case but infinity returns 0.
int32_t SinCos(SinCosForm form, bool fused, float x, float* sine, float* cosine) {
  const uint32_t a = Bits(x) & 0x7FFFFFFFu;
  if (a == 0x7F800000u) {
    *sine = *cosine = FromBits(0xFFC00000u);
    return 19;
  }
  if (a > 0x7F800000u) {
    *sine = *cosine = FromBits(Bits(x) | 0x400000u);
    return 0;
  }
  if (a > 0x461C4000u) {
    SinCosLarge(fused, x, sine, cosine);
    return 0;
  }
  switch (form) {
    case SinCosForm::Low: Low(fused, x, sine, cosine); break;
    case SinCosForm::Mid: Mid(fused, x, sine, cosine); break;
    case SinCosForm::High: High(fused, x, sine, cosine); break;
  }
  return 0;
}

// ---- Conversions -----------------------------------------------------------------

namespace {

// MXCSR fields: rounding control, denormals-are-zero, the invalid-operation flag and its exception
// mask.
constexpr uint32_t kRound = 0x6000, kDaz = 0x40, kIe = 1, kMaskIe = 0x80;

bool IsNan(float x) { return (Bits(x) & 0x7FFFFFFFu) > 0x7F800000u; }
bool IsNanD(double x) { return std::isnan(x); }

// Returns 2^-scale as a multiplier. Other groups write the exponent field directly, clamped to
// 0..255: scale 3 gives field 124 (0.125), very large scales give 0 and very negative ones
// infinity. Group 0 halves or doubles step by step through a volatile, so each step is rounded and
// stored. It passes through subnormals and stops once a step no longer changes p.
__attribute__((noinline)) float Factor(int group, int32_t scale) {
  if (group != 0) {
    const int64_t e = 127 - static_cast<int64_t>(scale);
    return FromBits(static_cast<uint32_t>(e < 0 ? 0 : (e > 255 ? 255 : e)) << 23);
  }
  volatile float p = 1.0f;
  const float step = scale > 0 ? 0.5f : 2.0f;
  const int64_t count = scale < 0 ? -static_cast<int64_t>(scale) : scale;
  for (int64_t i = 0; i < count; ++i) {
    const float next = p * step;
    if (Bits(next) == Bits(p)) break;
    p = next;
  }
  return p;
}
// cvtss rounds by the current MXCSR field and cvttss truncates. Out-of-range and NaN inputs give
// INT32_MIN and raise the invalid flag.
int32_t Cvt(float v, bool truncate) {
  return truncate ? _mm_cvttss_si32(_mm_set_ss(v)) : _mm_cvtss_si32(_mm_set_ss(v));
}
int32_t CvtD(double v, bool truncate) {
  return truncate ? _mm_cvttsd_si32(_mm_set_sd(v)) : _mm_cvtsd_si32(_mm_set_sd(v));
}
// minss and maxss return b when v is NaN, so MinS(NaN, hi) is hi and MaxS(NaN, 0) is 0.
float MinS(float v, float b) { return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(v), _mm_set_ss(b))); }
float MaxS(float v, float b) { return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(v), _mm_set_ss(b))); }
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Clamps to int16 first, then, for 8 bits, to the signed or unsigned byte range.
int32_t Saturate(int bits, bool isSigned, int32_t i) {
  i = Clamp(i, -32768, 32767);
  if (bits == 8) return isSigned ? Clamp(i, -128, 127) : Clamp(i, 0, 255);
  return i;
}

// Entry and exit of the scaled family (groups 0 and 1).
uint32_t ScaledEnter(int group, int32_t mode, uint32_t saved) {
  // Group 1 with a nonzero mode forces nearest rounding and clears DAZ and the invalid flag
  // whenever rounding is not nearest or the flag is set. With mode 0, only a set flag triggers a
  // change, and rounding is kept. Clearing the flag lets ScaledExit report only what the loop
  // raised. Other groups change the word only to restore nearest rounding for a nonzero mode.
  if (group == 1) {
    if (mode != 0 && ((saved & kRound) || (saved & kIe)))
      _mm_setcsr(saved & ~(kRound | kDaz | kIe));
    else if (mode == 0 && (saved & kIe))
      _mm_setcsr(saved & ~(kDaz | kIe));
  } else if (mode != 0 && (saved & kRound)) {
    _mm_setcsr(saved & ~(kRound | kDaz));
  }
  return saved;
}
bool ScaledExit(int group, int32_t mode, uint32_t saved) {
  // exitWord is read before any restore, so the return value is the invalid flag as the loop left
  // it.
  const uint32_t exitWord = _mm_getcsr();
  if (group == 1) {
    const uint32_t g = mode != 0 ? (kRound | kIe) : kIe;
    // Group 1 puts back only the bits in g (rounding for a nonzero mode, plus the invalid flag)
    // and clears DAZ, keeping other flags the loop raised. Other groups rewrite the whole saved
    // word without DAZ.
    if ((exitWord ^ saved) & g) _mm_setcsr((exitWord & ~(g | kDaz)) | (saved & g));
  } else if ((exitWord ^ saved) & (kRound | kIe)) {
    _mm_setcsr(saved & ~kDaz);
  }
  return exitWord & kIe;
}
// Writes back the saved word without DAZ when the rounding field or the invalid flag differs, so
// an invalid flag raised in the loop does not outlast the call.
void HalfAwayExit(uint32_t saved) {
  const uint32_t exitWord = _mm_getcsr();
  if ((exitWord ^ saved) & (kRound | kIe)) _mm_setcsr(saved & ~kDaz);
}
float HalfAwayAdd(float v) {
  return FromBits(Bits(FromBits(Bits(v) & 0x7FFFFFFFu) + 0.5f) | (Bits(v) & 0x80000000u));
}

}  // namespace

void ConvertScaled32s(int group, const float* src, int32_t* dst, int32_t len, int32_t mode,
                      int32_t scale) {
  // Group 4 accepts only modes 0 and 1 and otherwise leaves dst untouched. It masks the invalid
  // exception, and for mode 1 also forces nearest rounding.
  if (group == 4) {
    if (mode != 0 && mode != 1) return;
    const uint32_t saved = _mm_getcsr();
    if (mode == 1 && ((saved & kRound) || !(saved & kMaskIe)))
      _mm_setcsr((saved & ~kRound) | kMaskIe);
    if (mode == 0 && !(saved & kMaskIe)) _mm_setcsr(saved | kMaskIe);
    const float f = Factor(4, scale);
    for (int32_t i = 0; i < len; ++i) {
      const float p = scale != 0 ? src[i] * f : src[i];
      // Compared as signed, negative patterns never exceed the bound. Only positive inputs above
      // it, infinity and positive NaNs included, have their result complemented.
      const int32_t m = static_cast<int32_t>(Bits(p)) > 0x4EFFFFFF ? -1 : 0;
      dst[i] = Cvt(p, mode == 0) ^ m;
    }
    // Restores the saved word only if the rounding field (mode 1), the mask or the invalid flag
    // changed.
    const uint32_t g = mode == 1 ? 0x6081u : 0x81u;
    if ((_mm_getcsr() ^ saved) & g) _mm_setcsr(saved);
    return;
  }
  const uint32_t saved = _mm_getcsr();
  // Factor is called only for a nonzero scale; otherwise the input is used unmultiplied.
  const float f = scale != 0 ? Factor(group, scale) : 1.0f;
  ScaledEnter(group, mode, saved);
  for (int32_t i = 0; i < len; ++i) {
    const float v = scale != 0 ? src[i] * f : src[i];
    int32_t r = Cvt(v, mode == 0);
    if (group == 1) {
      // Group 1 turns the INT32_MIN of a non-negative source into INT32_MAX; sources with the sign
      // bit keep INT32_MIN.
      if (r == INT32_MIN && !SignOf(src[i])) r = INT32_MAX;
    } else {
      r ^= static_cast<int32_t>(Bits(v)) > 0x4EFFFFFF ? -1 : 0;
    }
    dst[i] = r;
  }
  // The NaN pass runs only when the invalid flag is set at exit, and it overwrites the INT32_MAX
  // given to positive NaNs above.
  if (ScaledExit(group, mode, saved))
    for (int32_t i = 0; i < len; ++i)
      if (IsNan(src[i])) dst[i] = 0;
}

void ConvertHalfAway32s(int group, const float* src, int32_t* dst, int32_t len, int32_t scale) {
  const uint32_t saved = _mm_getcsr();
  if (group == 4) {
    // Group 4 sets rounding toward zero and masks the invalid exception.
    if ((saved & kRound) != kRound || !(saved & kMaskIe)) _mm_setcsr(saved | kRound | kMaskIe);
    const float f = Factor(4, scale);
    for (int32_t i = 0; i < len; ++i) {
      const float v = scale != 0 ? src[i] * f : src[i];
      const float h = FromBits(Bits(0.5f) | (Bits(v) & 0x80000000u));
      // A single fmaf adds the signed half to src·f, so the product and the half are rounded once.
      const float t = scale != 0 ? std::fmaf(src[i], f, h) : src[i] + h;
      dst[i] = Cvt(t, true) ^ (static_cast<int32_t>(Bits(t)) > 0x4EFFFFFF ? -1 : 0);
    }
    if ((_mm_getcsr() ^ saved) & 0x6081u) _mm_setcsr(saved);
    return;
  }
  const float f = scale != 0 ? Factor(0, scale) : 1.0f;
  // Toward-zero rounding keeps the added 0.5 from carrying past an integer. For example, 0.5 -
  // 2^-25 plus 0.5 would round to 1 under nearest even but stays below 1 here and truncates to 0.
  // These groups always use group 0's Factor.
  if ((saved & kRound) != kRound) _mm_setcsr((saved | kRound) & ~kDaz);
  for (int32_t i = 0; i < len; ++i) {
    const float v = scale != 0 ? src[i] * f : src[i];
    const float t = HalfAwayAdd(v);
    dst[i] = Cvt(t, true) ^ (static_cast<int32_t>(Bits(t)) > 0x4EFFFFFF ? -1 : 0);
  }
  HalfAwayExit(saved);
}

void ConvertScaledNarrow(int group, int bits, bool isSigned, const float* src, int32_t* dst,
                         int32_t len, int32_t mode, int32_t scale) {
  const uint32_t saved = _mm_getcsr();
  const float f = scale != 0 ? Factor(group, scale) : 1.0f;
  ScaledEnter(group, mode, saved);
  const int32_t lo = isSigned ? (bits == 8 ? -128 : -32768) : 0;
  const int32_t hi = isSigned ? (bits == 8 ? 127 : 32767) : (bits == 8 ? 255 : 65535);
  for (int32_t i = 0; i < len; ++i) {
    float x = src[i];
    // Unsigned 16-bit: group 1 sets any input with the sign bit to 0, and group 0 floors at 0 with
    // MaxS, so a NaN becomes 0.
    if (bits == 16 && !isSigned) {
      if (group == 1 && SignOf(x)) x = 0.0f;
      float v = scale != 0 ? x * f : x;
      if (group == 0) v = MaxS(v, 0.0f);
      // Subtracting 32768, clamping to int16 and flipping the top bit maps 0..65535 onto itself
      // and saturates the rest. 70000 gives 65535 and -5 gives 0. An overflow's INT32_MIN becomes
      // 0x7FFF8000 and so 65535.
      const int32_t biased = static_cast<int32_t>(static_cast<uint32_t>(Cvt(v, mode == 0)) - 32768u);
      dst[i] = static_cast<uint16_t>(Clamp(biased, -32768, 32767)) ^ 0x8000;
      continue;
    }
    float v = scale != 0 ? x * f : x;
    // Group 0 caps at hi before converting, so positive overflow, and through MinS a NaN, arrives
    // as hi.
    if (group == 0) v = MinS(v, static_cast<float>(hi));
    dst[i] = Saturate(bits, isSigned, Cvt(v, mode == 0));
  }
  if (!ScaledExit(group, mode, saved)) return;
  // T is a float pattern whose exponent field is scale + 158, clamped to 0..254. In group 1,
  // positive inputs at or above it that came out as lo are set to hi.
  const int64_t te = static_cast<int64_t>(scale) + 158;
  const int32_t T = static_cast<int32_t>(static_cast<uint32_t>(te < 0 ? 0 : (te > 254 ? 254 : te)) << 23);
  for (int32_t i = 0; i < len; ++i) {
    if (group == 1 && !(bits == 16 && !isSigned) &&
        static_cast<int32_t>(Bits(src[i])) >= T && dst[i] == lo)
      dst[i] = hi;
    // NaN inputs end as 0, including those capped or floored above.
    if (IsNan(src[i])) dst[i] = 0;
  }
}

void ConvertHalfAwayNarrow(int bits, bool isSigned, const float* src, int32_t* dst, int32_t len,
                           int32_t scale) {
  const uint32_t saved = _mm_getcsr();
  // Uses group 0's Factor, and the loop leaves the rounding field as the caller set it.
  const float f = scale != 0 ? Factor(0, scale) : 1.0f;
  for (int32_t i = 0; i < len; ++i) {
    const float v = scale != 0 ? src[i] * f : src[i];
    if (bits == 16 && !isSigned) {
      // Floors at 0, adds 0.5 and truncates, then applies the same bias and clamp as
      // ConvertScaledNarrow.
      const int32_t t = Cvt(MaxS(v, 0.0f) + 0.5f, true);
      const int32_t biased = static_cast<int32_t>(static_cast<uint32_t>(t) - 32768u);
      dst[i] = static_cast<uint16_t>(Clamp(biased, -32768, 32767)) ^ 0x8000;
      continue;
    }
    const float hi = isSigned ? (bits == 8 ? 127.0f : 32767.0f) : 255.0f;
    const float c = MinS(v, hi);
    // Signed results use HalfAwayAdd, while unsigned bytes just add 0.5. A negative input then
    // truncates to 0 or below, and Saturate clamps it to 0: -0.7 + 0.5 = -0.2 gives 0.
    dst[i] = Saturate(bits, isSigned, Cvt(isSigned ? HalfAwayAdd(c) : c + 0.5f, true));
  }
  HalfAwayExit(saved);
}

void ConvertScaled64f(int group, const double* src, int32_t* dst, int32_t len, int32_t mode,
                      int32_t scale) {
  const uint32_t saved = _mm_getcsr();
  double f = 1.0;
  if (scale != 0) {
    if (group == 1) {
      const int64_t e = 1023 - static_cast<int64_t>(scale);
      // Group 1 builds 2^-scale as a double from an exponent field clamped to 0..2047. Other
      // groups widen the float Factor(0, scale), so their multiplier stays within float range.
      f = FromBitsD(static_cast<uint64_t>(e < 0 ? 0 : (e > 2047 ? 2047 : e)) << 52);
    } else {
      f = Factor(0, scale);
    }
  }
  ScaledEnter(group, mode, saved);
  for (int32_t i = 0; i < len; ++i) {
    double v = scale != 0 ? src[i] * f : src[i];
    // Group 0 caps at INT32_MAX with minsd, which also turns a NaN into that cap.
    if (group == 0) v = _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(v), _mm_set_sd(2147483647.0)));
    dst[i] = CvtD(v, mode == 0);
  }
  if (!ScaledExit(group, mode, saved)) return;
  for (int32_t i = 0; i < len; ++i) {
    // Same fixups as the float path, applied only when the invalid flag is set at exit.
    if (group == 1 && dst[i] == INT32_MIN && !(BitsD(src[i]) >> 63)) dst[i] = INT32_MAX;
    if (IsNanD(src[i])) dst[i] = 0;
  }
}

void ConvertHalfAway64f(const double* src, int32_t* dst, int32_t len, int32_t scale) {
  const uint32_t saved = _mm_getcsr();
  const double f = scale != 0 ? static_cast<double>(Factor(0, scale)) : 1.0;
  for (int32_t i = 0; i < len; ++i) {
    const double v = scale != 0 ? src[i] * f : src[i];
    const double c = _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(v), _mm_set_sd(2147483647.0)));
    // Capped at INT32_MAX, then 0.5 is added to the magnitude, the sign is restored and the value
    // truncated, so halves go away from zero: -3.5 gives -4.
    const double t = FromBitsD(BitsD(std::fabs(c) + 0.5) | (BitsD(c) & 0x8000000000000000ull));
    dst[i] = CvtD(t, true);
  }
  HalfAwayExit(saved);
}

}  // namespace kf::model
