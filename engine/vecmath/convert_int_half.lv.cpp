// Integer-to-float kernels (levels 0 to 2) and half-precision kernels
// (levels 0, 2 and 3). Nothing in the engine calls them; they compute in
// the caller's floating-point state and convert one element at a time.
#include <emmintrin.h>

#include <cstdint>

#include "engine/core/level.h"
#include "engine/vecmath/convert.h"
#include "engine/vecmath/fp_control.h"

KF_LEVEL_BEGIN

#if KF_LEVEL <= 2

void ConvertIntToFloat_8sTo32f(const int8_t* src, float* dst, int32_t len) {
  for (int32_t i = 0; i < len; ++i) dst[i] = static_cast<float>(src[i]);
}
void ConvertIntToFloat_8uTo32f(const uint8_t* src, float* dst, int32_t len) {
  for (int32_t i = 0; i < len; ++i) dst[i] = static_cast<float>(src[i]);
}
void ConvertIntToFloat_16sTo32f(const int16_t* src, float* dst, int32_t len) {
  for (int32_t i = 0; i < len; ++i) dst[i] = static_cast<float>(src[i]);
}
void ConvertIntToFloat_16uTo32f(const uint16_t* src, float* dst, int32_t len) {
  for (int32_t i = 0; i < len; ++i) dst[i] = static_cast<float>(src[i]);
}
void ConvertIntToFloat_32sTo64f(const int32_t* src, double* dst, int32_t len) {
  for (int32_t i = 0; i < len; ++i) dst[i] = static_cast<double>(src[i]);
}
// Rounds under the caller's MXCSR rounding field (cvtsi2ss).
void ConvertIntToFloat_32sTo32f(const int32_t* src, float* dst, int32_t len) {
  for (int32_t i = 0; i < len; ++i) dst[i] = _mm_cvtss_f32(_mm_cvtsi32_ss(_mm_setzero_ps(), src[i]));
}

#endif  // KF_LEVEL <= 2

#if KF_LEVEL == 0 || KF_LEVEL == 2 || KF_LEVEL == 3

namespace {

using fp::BitsFloat;
using fp::FloatBits;

constexpr uint32_t kTwoTo112 = 0x77800000u, kTwoToMinus112 = 0x07800000u;

inline float MulSS(float a, float b) {
  return _mm_cvtss_f32(_mm_mul_ss(_mm_set_ss(a), _mm_set_ss(b)));
}
inline float MinSS(float a, float b) {
  return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(a), _mm_set_ss(b)));
}
inline float PowerOfTwo(int32_t k) { return BitsFloat(static_cast<uint32_t>(k + 127) << 23); }

}  // namespace

void ConvertHalfFloat_16sTo16f(const int16_t* src, uint16_t* dst, int32_t len, int32_t mode) {
  for (int32_t i = 0; i < len; ++i) {
    uint32_t b = FloatBits(static_cast<float>(src[i]));
    // Round the 13 dropped fraction bits to nearest even, carrying upward.
    if (mode != 0) b = b + 0x0FFFu + ((b >> 13) & 1u);
    uint32_t mag = b & 0x7FFFFFFFu;
    mag = mag >= (112u << 23) ? mag - (112u << 23) : 0u;
    dst[i] = static_cast<uint16_t>((mag >> 13) | (src[i] < 0 ? 0x8000u : 0u));
  }
}

void ConvertHalfFloat_16fTo32f(const uint16_t* src, float* dst, int32_t len) {
  for (int32_t i = 0; i < len; ++i) {
    const uint32_t w = static_cast<uint32_t>(src[i]) << 16;
    uint32_t f = (w & 0x80000000u) | ((w & 0x7FFF0000u) >> 3);
    if ((src[i] & 0x7C00u) == 0x7C00u) f |= 0x7F800000u;
    // Rebias by 2^112; subnormal halves pass through a float subnormal and
    // a signalling NaN comes out quiet.
    dst[i] = MulSS(BitsFloat(f), BitsFloat(kTwoTo112));
  }
}

void ConvertHalfFloat_32fTo16f(const float* src, uint16_t* dst, int32_t len, int32_t mode) {
  for (int32_t i = 0; i < len; ++i) {
    const uint32_t x = FloatBits(src[i]);
    const uint32_t sign = (x >> 16) & 0x8000u;
    const float a = BitsFloat(x & 0x7FFFFFFFu);
    uint32_t r;
    if (mode != 0) {
      // min(65536, a): the bound first, so a NaN passes through.
      const float t = MulSS(MinSS(65536.0f, a), BitsFloat(kTwoToMinus112));
      const uint32_t tb = FloatBits(t);
      r = (tb + 0x0FFFu + ((tb >> 13) & 1u)) >> 13;
      if (r > 0x7FFFu) r = 0x7FFFu;
    } else {
      const float bound = (x & 0x7FFFFFFFu) == 0x7F800000u ? 65536.0f : BitsFloat(0x477FFFFFu);
      const float t = MulSS(MinSS(bound, a), BitsFloat(kTwoToMinus112));
      r = (FloatBits(t) >> 13) & 0x7FFFu;
    }
    dst[i] = static_cast<uint16_t>(r | sign);
  }
}

// Scales below -40 act as -40: every nonzero finite half saturates there
// already, and the exponent built from the scale stays inside the float
// range (no wrap into the sign for very negative scales).
void ConvertHalfFloat_16fTo16s(const uint16_t* src, int16_t* dst, int32_t len, int32_t mode,
                               int32_t scale) {
  const int32_t s = scale < -40 ? -40 : scale;
  for (int32_t i = 0; i < len; ++i) {
    const uint32_t h = src[i], mag = h & 0x7FFFu;
    const bool negative = (h & 0x8000u) != 0;
    if (mag > 0x7C00u) {
      dst[i] = 0;
      continue;
    }
    if (mag == 0x7C00u) {
      dst[i] = negative ? -32768 : 32767;
      continue;
    }
    if (s > 16) {
      dst[i] = 0;
      continue;
    }
    float v;
    if (mag >= 0x0400u)  // normal: the half's bits with the exponent rebased by 112 - scale
      v = BitsFloat(((mag >> 10) + 112u - static_cast<uint32_t>(s)) << 23 | (mag & 0x3FFu) << 13);
    else  // zero or subnormal: fraction x 2^-24, exactly
      v = MulSS(static_cast<float>(mag), PowerOfTwo(-24 - s));
    if (negative) v = -v;
    int32_t r;
    if (v >= 2147483648.0f || v <= -2147483648.0f) {
      r = negative ? -32768 : 32767;
    } else {
      r = mode == 0 ? _mm_cvttss_si32(_mm_set_ss(v)) : _mm_cvtss_si32(_mm_set_ss(v));
      r = r < -32768 ? -32768 : (r > 32767 ? 32767 : r);
    }
    dst[i] = static_cast<int16_t>(r);
  }
}

#endif  // levels 0, 2 and 3

KF_LEVEL_END
