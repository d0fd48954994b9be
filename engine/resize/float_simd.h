// Four-channel float helpers of the float-weight resize kernels: one pixel
// is one 128-bit vector of its four channels, so every channel gets the
// same single-precision operations in the same order. Level sources only.
#ifndef KF_ENGINE_RESIZE_FLOAT_SIMD_H
#define KF_ENGINE_RESIZE_FLOAT_SIMD_H

#include <immintrin.h>

#include <cstdint>

#include "engine/core/level.h"

KF_LEVEL_BEGIN

using V4 = __m128;

inline V4 Add(V4 a, V4 b) { return _mm_add_ps(a, b); }
inline V4 Mul(V4 a, V4 b) { return _mm_mul_ps(a, b); }
#if KF_LEVEL >= 4
// a x b + c with one rounding.
inline V4 Fma(V4 a, V4 b, V4 c) { return _mm_fmadd_ps(a, b, c); }
#endif

inline int32_t Load32(const uint8_t* p) {
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

// The four channel bytes of the pixel at p, as exact floats.
inline V4 LoadPixel(const uint8_t* p) {
  __m128i v = _mm_cvtsi32_si128(Load32(p));
#if KF_LEVEL >= 2
  v = _mm_cvtepu8_epi32(v);
#else
  const __m128i zero = _mm_setzero_si128();
  v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero);
#endif
  return _mm_cvtepi32_ps(v);
}

#if KF_LEVEL >= 1
// Pixel k (0..3) of 16 loaded bytes, as floats.
inline V4 PixelOf(__m128i bytes, int k) {
  const __m128i pick = _mm_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1);
  __m128i shifted = bytes;
  switch (k) {
    case 1: shifted = _mm_srli_si128(bytes, 4); break;
    case 2: shifted = _mm_srli_si128(bytes, 8); break;
    case 3: shifted = _mm_srli_si128(bytes, 12); break;
    default: break;
  }
  return _mm_cvtepi32_ps(_mm_shuffle_epi8(shifted, pick));
}
#endif

template <int k>
inline V4 Splat(V4 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(k, k, k, k));
}
inline V4 Splat1(float f) { return _mm_set1_ps(f); }

// Four sums to four bytes: conversion in the current rounding mode, then
// saturation by packing (the integer -2^31 of a NaN or out-of-range sum
// packs to 0).
inline void StorePixel(uint8_t* out, V4 v) {
  __m128i i = _mm_cvtps_epi32(v);
  i = _mm_packs_epi32(i, i);
  i = _mm_packus_epi16(i, i);
  int32_t b = _mm_cvtsi128_si32(i);
  __builtin_memcpy(out, &b, 4);
}

// One sum to a byte: scalar conversion, saturation by comparison.
inline uint8_t SaturateRounded(float v) {
  int32_t i = _mm_cvtss_si32(_mm_set_ss(v));
  return static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}
inline uint8_t SaturateTruncated(float v) {
  int32_t i = _mm_cvttss_si32(_mm_set_ss(v));
  return static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

// Scalar single-precision steps, each rounded once (the engine is built
// without contraction, so a * b + c is two roundings).
inline float FmaF(float a, float b, float c) {
#if KF_LEVEL >= 4
  return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
#else
  // Only levels 4 and 5 fuse; lower levels never reach this.
  return a * b + c;
#endif
}

KF_LEVEL_END

#endif  // KF_ENGINE_RESIZE_FLOAT_SIMD_H
