// The Lanczos row kernels of levels 1 to 5, in pieces that the normal-edge
// rows (lanczos.lv.cpp) and the smooth-edge rows share: the tap origin and
// fractions of a point, the twelve table weights, the interior value from
// the contiguous 6 x 6 block, the clamped edge path, and the normal row.
//
// Interior arithmetic is single precision, one rounding per operation at
// levels 1 to 3; levels 4 and 5 fuse the table fraction and interpolation
// and the multiply-adds of the block sums. The orders of the sums:
//   - C3, C4 and AC4 (LanczosOrder::Pairwise), rows 0 to 5 alike at levels
//     1 to 3: R = (p4 w4 + p5 w5) + ((p0 w0 + p1 w1) + (p2 w2 + p3 w3)),
//     V = (wy4 R4 + wy5 R5) + ((wy0 R0 + wy1 R1) + (wy2 R2 + wy3 R3));
//     levels 4 and 5, rows 0 to 4: R = fma(p0, w0, fma(p2, w2, p4 w4)) +
//     fma(p1, w1, fma(p3, w3, p5 w5)), row 5 one chain from p5 w5 up to p0,
//     V = fma(wy0, R0, fma(wy1, R1, fma(wy2, R2, fma(wy4, R4, fma(wy5, R5,
//     wy3 R3))))).
//   - 32f C3 at levels 4 and 5 (LanczosOrder::Float3): rows 0 to 4
//     R = fma(p0, w0, fma(p1, w1, fma(p2, w2, p3 w3))) + fma(p4, w4, p5 w5),
//     row 5 the chain, V = fma(wy0, R0, fma(wy1, R1, fma(wy2, R2, wy3 R3)))
//     + fma(wy4, R4, wy5 R5).
//   - C1: R = ((p0 w0 + p1 w1) + p4 w4) + ((p2 w2 + p3 w3) + p5 w5),
//     V = ((wy0 R0 + wy4 R4) + wy2 R2) + ((wy1 R1 + wy5 R5) + wy3 R3); levels
//     4 and 5 R = fma(p4, w4, p0 w0 + p1 w1) + fma(p5, w5, p2 w2 + p3 w3),
//     V = (fma(wy0, R0, wy4 R4) + wy2 R2) + (fma(wy1, R1, wy5 R5) + wy3 R3).
// Integers are stored by conversion to nearest (ties to even) and
// saturation; floats as computed.
#ifndef KF_ENGINE_REMAP_LANCZOS_ROW_H
#define KF_ENGINE_REMAP_LANCZOS_ROW_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/core/level.h"
#include "engine/remap/lanczos.h"
#include "engine/remap/remap_cell.h"
#include "engine/resize/lanczos_tables.h"

KF_LEVEL_BEGIN

#if KF_LEVEL >= 1

// ---- Tap origin and fractions ------------------------------------------------

// trunc(v + 1e-7) in double, as ClampTapIndices6 forms it, so that the
// fractions and the clamped taps always describe the same block. A NaN or a
// value beyond the int32 range gives INT32_MIN.
inline int32_t LanczosTapOrigin(float v) { return RemapTrunc(static_cast<double>(v) + 1e-7); }

// The distance from v to tap 0 of origin L: -(v - L) - 2 in single
// precision (v - L is exact).
inline float LanczosFraction(float v, int32_t origin) {
  return -(v - static_cast<float>(origin)) - 2.0f;
}

// ---- Table weights ----------------------------------------------------------

// Normalised weights as three vectors: x taps 0 to 3; x taps 4 and 5 with
// y taps 0 and 1; y taps 2 to 5.
struct LanczosWeights {
  __m128 a, b, c;
};

// Entries (T[a], T[a + 1], T[b], T[b + 1]), each pair one 8-byte load (the
// table is only 4-byte aligned).
inline __m128 LanczosTablePairs(const float* a, const float* b) {
  uint64_t lo, hi;
  std::memcpy(&lo, a, 8);
  std::memcpy(&hi, b, 8);
  return _mm_castsi128_ps(_mm_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo)));
}

// Raw weights of four distances from the table.
__attribute__((always_inline)) inline __m128 LanczosTableWeights4(__m128 d) {
  const __m128 m = _mm_min_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), d), _mm_set1_ps(3.0f));
  const __m128 hundred = _mm_set1_ps(100.0f);
  const __m128 s = _mm_mul_ps(m, hundred);
  const __m128i q = _mm_cvttps_epi32(s);
  const __m128 qf = _mm_cvtepi32_ps(q);
  const float* t = kLanczos3Entries;
  // Two indices per 64-bit move.
  const uint64_t q01 = static_cast<uint64_t>(_mm_cvtsi128_si64(q));
  const uint64_t q23 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(q, q)));
  const uint32_t q0 = static_cast<uint32_t>(q01), q1 = static_cast<uint32_t>(q01 >> 32);
  const uint32_t q2 = static_cast<uint32_t>(q23), q3 = static_cast<uint32_t>(q23 >> 32);
  // Each lookup reads the pair T[q], T[q + 1] as one 8-byte load.
  const __m128 p01 = LanczosTablePairs(t + q0, t + q1);
  const __m128 p23 = LanczosTablePairs(t + q2, t + q3);
  const __m128 t0 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 t1 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
  const __m128 diff = _mm_sub_ps(t1, t0);
#if KF_LEVEL >= 4
  const __m128 u = _mm_fmsub_ps(m, hundred, qf);
  return _mm_fmadd_ps(u, diff, t0);
#else
  const __m128 u = _mm_sub_ps(s, qf);
  return _mm_add_ps(t0, _mm_mul_ps(u, diff));
#endif
}

// The twelve weights of fractions fx, fy: distances fx + k and fy + k, raw
// weights from the table, Sx = ((g0 + g4) + (g1 + g5)) + (g2 + g3) and
// Sy = ((g0 + g2) + (g1 + g3)) + (g4 + g5), then true divisions.
__attribute__((always_inline)) inline LanczosWeights LanczosWeightsOf(float fx, float fy) {
  const __m128 vx = _mm_set1_ps(fx), vy = _mm_set1_ps(fy);
  const __m128 k0123 = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
  const __m128 k4501 = _mm_setr_ps(4.0f, 5.0f, 0.0f, 1.0f);
  const __m128 k2345 = _mm_setr_ps(2.0f, 3.0f, 4.0f, 5.0f);
  const __m128 mixed = _mm_shuffle_ps(vx, vy, 0);  // fx fx fy fy
  const __m128 ga = LanczosTableWeights4(_mm_add_ps(vx, k0123));
  const __m128 gb = LanczosTableWeights4(_mm_add_ps(mixed, k4501));
  const __m128 gc = LanczosTableWeights4(_mm_add_ps(vy, k2345));
  // (gx0 + gx4, gx1 + gx5, gx2, gx3) and (gy0 + gy2, gy1 + gy3, gy4, gy5).
  const __m128 sx = _mm_add_ps(ga, gb);
  const __m128 sy = _mm_add_ps(_mm_movehl_ps(gb, gb), gc);
  const __m128 u = _mm_shuffle_ps(sx, ga, _MM_SHUFFLE(3, 2, 1, 0));
  const __m128 v = _mm_shuffle_ps(sy, gc, _MM_SHUFFLE(3, 2, 1, 0));
  const __m128 h = _mm_hadd_ps(u, v);       // pairs of each sum
  const __m128 sums = _mm_hadd_ps(h, h);    // Sx Sy Sx Sy
  const __m128 sumX = _mm_shuffle_ps(sums, sums, 0x00);
  const __m128 sumY = _mm_shuffle_ps(sums, sums, 0x55);
  LanczosWeights w;
  w.a = _mm_div_ps(ga, sumX);
  w.b = _mm_div_ps(gb, _mm_shuffle_ps(sums, sums, _MM_SHUFFLE(1, 1, 0, 0)));
  w.c = _mm_div_ps(gc, sumY);
  return w;
}

#if KF_LEVEL >= 3
// Raw weights of eight distances, lane for lane the operations of
// LanczosTableWeights4 (so the same bits).
__attribute__((always_inline)) inline __m256 LanczosTableWeights8(__m256 d) {
  const __m256 m = _mm256_min_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), d),
                                 _mm256_set1_ps(3.0f));
  const __m256 hundred = _mm256_set1_ps(100.0f);
  const __m256 s = _mm256_mul_ps(m, hundred);
  const __m256i q = _mm256_cvttps_epi32(s);
  const __m256 qf = _mm256_cvtepi32_ps(q);
  const float* t = kLanczos3Entries;
  alignas(32) uint32_t qi[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(qi), q);
  auto pairs = [&](int k) { return LanczosTablePairs(t + qi[k], t + qi[k + 1]); };
  const __m256 p01 = _mm256_insertf128_ps(_mm256_castps128_ps256(pairs(0)), pairs(4), 1);
  const __m256 p23 = _mm256_insertf128_ps(_mm256_castps128_ps256(pairs(2)), pairs(6), 1);
  const __m256 t0 = _mm256_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
  const __m256 t1 = _mm256_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
  const __m256 diff = _mm256_sub_ps(t1, t0);
#if KF_LEVEL >= 4
  const __m256 u = _mm256_fmsub_ps(m, hundred, qf);
  return _mm256_fmadd_ps(u, diff, t0);
#else
  const __m256 u = _mm256_sub_ps(s, qf);
  return _mm256_add_ps(t0, _mm256_mul_ps(u, diff));
#endif
}

#endif

// ---- Loads and stores of one pixel, channels side by side ------------------

template <class Px, class Layout>
inline __m128 LanczosLoadPixel(const typename Px::Sample* p) {
  if constexpr (Layout::stride == 3) {
    return _mm_setr_ps(static_cast<float>(p[0]), static_cast<float>(p[1]),
                       static_cast<float>(p[2]), 0.0f);
  } else if constexpr (Px::type == RemapType32f) {
    return _mm_loadu_ps(p);
  } else if constexpr (Px::type == RemapType8u) {
    int32_t bytes;
    std::memcpy(&bytes, p, 4);
    const __m128i v = _mm_cvtsi32_si128(bytes);
#if KF_LEVEL >= 2
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(v));
#else
    const __m128i zero = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero));
#endif
  } else {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
#if KF_LEVEL >= 2
    if constexpr (Px::type == RemapType16s) return _mm_cvtepi32_ps(_mm_cvtepi16_epi32(v));
    else return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(v));
#else
    if constexpr (Px::type == RemapType16s)
      return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, _mm_srai_epi16(v, 15)));
    else
      return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, _mm_setzero_si128()));
#endif
  }
}

// Converts and stores the written channels of one pixel.
template <class Px, class Layout>
inline void LanczosStorePixel(typename Px::Sample* d, __m128 v) {
  constexpr size_t bytes = sizeof(typename Px::Sample) * Layout::written;
  if constexpr (Px::type == RemapType32f) {
    if constexpr (Layout::written == 4) {
      _mm_storeu_ps(d, v);
    } else {
      alignas(16) float lanes[4];
      _mm_store_ps(lanes, v);
      std::memcpy(d, lanes, bytes);
    }
  } else {
    __m128i r = _mm_cvtps_epi32(v);
    if constexpr (Px::type == RemapType8u) {
      r = _mm_packus_epi16(_mm_packs_epi32(r, r), r);
    } else if constexpr (Px::type == RemapType16s) {
      r = _mm_packs_epi32(r, r);
    } else {
#if KF_LEVEL >= 2
      r = _mm_packus_epi32(r, r);
#else
      // No unsigned narrowing: shift into the signed range, saturate, shift
      // back (the same clamp for every integer the sums can produce).
      r = _mm_packs_epi32(_mm_sub_epi32(r, _mm_set1_epi32(32768)), r);
      r = _mm_add_epi16(r, _mm_set1_epi16(-32768));
#endif
    }
    if constexpr (bytes == 4) {
      const int32_t out = _mm_cvtsi128_si32(r);
      std::memcpy(d, &out, 4);
    } else {
      alignas(16) uint8_t lanes[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), r);
      std::memcpy(d, lanes, bytes);
    }
  }
}

// ---- Interior value ----------------------------------------------------------

enum class LanczosOrder { Pairwise, Float3 };

template <class Px, class Layout>
constexpr LanczosOrder kLanczosOrder = (Px::type == RemapType32f && Layout::stride == 3)
                                           ? LanczosOrder::Float3
                                           : LanczosOrder::Pairwise;

inline __m128 LanczosMul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
inline __m128 LanczosAdd(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
#if KF_LEVEL >= 4
inline __m128 LanczosFma(__m128 a, __m128 b, __m128 c) { return _mm_fmadd_ps(a, b, c); }
#endif

// One block row (p[0..5], channels in lanes) with broadcast weights w[0..5].
template <LanczosOrder Order>
inline __m128 LanczosRowSum(const __m128* p, const __m128* w, bool lastRow) {
#if KF_LEVEL >= 4
  if (lastRow)
    return LanczosFma(p[0], w[0], LanczosFma(p[1], w[1], LanczosFma(p[2], w[2],
           LanczosFma(p[3], w[3], LanczosFma(p[4], w[4], LanczosMul(p[5], w[5]))))));
  if constexpr (Order == LanczosOrder::Pairwise)
    return LanczosAdd(LanczosFma(p[0], w[0], LanczosFma(p[2], w[2], LanczosMul(p[4], w[4]))),
                      LanczosFma(p[1], w[1], LanczosFma(p[3], w[3], LanczosMul(p[5], w[5]))));
  else
    return LanczosAdd(
        LanczosFma(p[0], w[0], LanczosFma(p[1], w[1], LanczosFma(p[2], w[2],
                                                                 LanczosMul(p[3], w[3])))),
        LanczosFma(p[4], w[4], LanczosMul(p[5], w[5])));
#else
  (void)lastRow;
  return LanczosAdd(LanczosAdd(LanczosMul(p[4], w[4]), LanczosMul(p[5], w[5])),
                    LanczosAdd(LanczosAdd(LanczosMul(p[0], w[0]), LanczosMul(p[1], w[1])),
                               LanczosAdd(LanczosMul(p[2], w[2]), LanczosMul(p[3], w[3]))));
#endif
}

template <LanczosOrder Order>
inline __m128 LanczosColumnSum(const __m128* r, const __m128* w) {
#if KF_LEVEL >= 4
  if constexpr (Order == LanczosOrder::Pairwise)
    return LanczosFma(w[0], r[0], LanczosFma(w[1], r[1], LanczosFma(w[2], r[2],
           LanczosFma(w[4], r[4], LanczosFma(w[5], r[5], LanczosMul(w[3], r[3]))))));
  else
    return LanczosAdd(LanczosFma(w[0], r[0], LanczosFma(w[1], r[1], LanczosFma(w[2], r[2],
                                                                         LanczosMul(w[3], r[3])))),
                      LanczosFma(w[4], r[4], LanczosMul(w[5], r[5])));
#else
  return LanczosAdd(LanczosAdd(LanczosMul(w[4], r[4]), LanczosMul(w[5], r[5])),
                    LanczosAdd(LanczosAdd(LanczosMul(w[0], r[0]), LanczosMul(w[1], r[1])),
                               LanczosAdd(LanczosMul(w[2], r[2]), LanczosMul(w[3], r[3]))));
#endif
}

template <int Lane>
inline __m128 LanczosBroadcast(__m128 v) {
  return _mm_shuffle_ps(v, v, Lane * 0x55);
}

#if KF_LEVEL >= 4
// Rows 0 to 4 of a block in both halves of one chain
// fma(p0|p1, w0|w1, fma(p2|p3, w2|w3, p4|p5 x w4|w5)); row 5 is the chain.
__attribute__((always_inline)) inline void LanczosRows8uC4Wide(const uint8_t* block, int32_t srcStep,
                                                               __m256 w01, __m256 w23, __m256 w45,
                                                               __m128* rows) {
  const char* row = reinterpret_cast<const char*>(block);
#pragma GCC unroll 6
  for (int r = 0; r < 6; ++r, row += srcStep) {
    // Two pixels per widening load: exactly the row's 24 bytes.
    const auto pair = [&](int k) {
      return _mm256_cvtepi32_ps(
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + k))));
    };
    const __m256 p01 = pair(0), p23 = pair(8), p45 = pair(16);
    if (r < 5) {
      const __m256 t =
          _mm256_fmadd_ps(p01, w01, _mm256_fmadd_ps(p23, w23, _mm256_mul_ps(p45, w45)));
      rows[r] = _mm_add_ps(_mm256_castps256_ps128(t), _mm256_extractf128_ps(t, 1));
    } else {
      const __m256 t = _mm256_mul_ps(p45, w45);  // p4 w4 | p5 w5
      __m128 s = _mm256_extractf128_ps(t, 1);
      s = _mm_fmadd_ps(_mm256_castps256_ps128(p45), _mm256_castps256_ps128(w45), s);
      s = _mm_fmadd_ps(_mm256_extractf128_ps(p23, 1), _mm256_extractf128_ps(w23, 1), s);
      s = _mm_fmadd_ps(_mm256_castps256_ps128(p23), _mm256_castps256_ps128(w23), s);
      s = _mm_fmadd_ps(_mm256_extractf128_ps(p01, 1), _mm256_extractf128_ps(w01, 1), s);
      rows[r] = _mm_fmadd_ps(_mm256_castps256_ps128(p01), _mm256_castps256_ps128(w01), s);
    }
  }
}

// 8u with four channels at levels 4 and 5: two taps per 256-bit vector, the
// rows in the Pairwise order.
inline __m128 LanczosInterior8uC4Wide(const uint8_t* block, int32_t srcStep,
                                      const LanczosWeights& wt) {
  const __m256i lo = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i hi = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
  const __m256 w01 = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(wt.a), lo);
  const __m256 w23 = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(wt.a), hi);
  const __m256 w45 = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(wt.b), lo);
  __m128 rows[6];
  LanczosRows8uC4Wide(block, srcStep, w01, w23, w45, rows);
  const __m128 wy[6] = {LanczosBroadcast<2>(wt.b), LanczosBroadcast<3>(wt.b),
                        LanczosBroadcast<0>(wt.c), LanczosBroadcast<1>(wt.c),
                        LanczosBroadcast<2>(wt.c), LanczosBroadcast<3>(wt.c)};
  return LanczosColumnSum<LanczosOrder::Pairwise>(rows, wy);
}
#endif

// The value of a point whose block starts at `block` (tap (L - 2, M - 2)),
// for layouts of three or four channels: a tap's channels in one vector.
template <class Px, class Layout>
inline __m128 LanczosInteriorVector(const typename Px::Sample* block, int32_t srcStep,
                                    const LanczosWeights& wt) {
#if KF_LEVEL >= 4
  if constexpr (Px::type == RemapType8u && Layout::stride == 4)
    return LanczosInterior8uC4Wide(block, srcStep, wt);
#endif
  constexpr LanczosOrder order = kLanczosOrder<Px, Layout>;
  const __m128 wx[6] = {LanczosBroadcast<0>(wt.a), LanczosBroadcast<1>(wt.a),
                        LanczosBroadcast<2>(wt.a), LanczosBroadcast<3>(wt.a),
                        LanczosBroadcast<0>(wt.b), LanczosBroadcast<1>(wt.b)};
  const __m128 wy[6] = {LanczosBroadcast<2>(wt.b), LanczosBroadcast<3>(wt.b),
                        LanczosBroadcast<0>(wt.c), LanczosBroadcast<1>(wt.c),
                        LanczosBroadcast<2>(wt.c), LanczosBroadcast<3>(wt.c)};
  __m128 rows[6];
  const char* row = reinterpret_cast<const char*>(block);
#pragma GCC unroll 6
  for (int r = 0; r < 6; ++r, row += srcStep) {
    const auto* p = reinterpret_cast<const typename Px::Sample*>(row);
    __m128 taps[6];
    for (int k = 0; k < 6; ++k) taps[k] = LanczosLoadPixel<Px, Layout>(p + k * Layout::stride);
    rows[r] = LanczosRowSum<order>(taps, wx, r == 5);
  }
  return LanczosColumnSum<order>(rows, wy);
}

// One channel, taps of a row side by side in the scalar order of C1.
inline float LanczosRowC1(const float* p, const float* w) {
#if KF_LEVEL >= 4
  return RemapFma(p[4], w[4], p[0] * w[0] + p[1] * w[1]) +
         RemapFma(p[5], w[5], p[2] * w[2] + p[3] * w[3]);
#else
  return ((p[0] * w[0] + p[1] * w[1]) + p[4] * w[4]) + ((p[2] * w[2] + p[3] * w[3]) + p[5] * w[5]);
#endif
}

inline float LanczosColumnC1(const float* r, const float* w) {
#if KF_LEVEL >= 4
  return (RemapFma(w[0], r[0], w[4] * r[4]) + w[2] * r[2]) +
         (RemapFma(w[1], r[1], w[5] * r[5]) + w[3] * r[3]);
#else
  return ((w[0] * r[0] + w[4] * r[4]) + w[2] * r[2]) + ((w[1] * r[1] + w[5] * r[5]) + w[3] * r[3]);
#endif
}

template <class Px>
inline float LanczosInteriorC1(const typename Px::Sample* block, int32_t srcStep,
                               const LanczosWeights& wt) {
  alignas(16) float w[12];
  _mm_store_ps(w, wt.a);
  _mm_store_ps(w + 4, wt.b);
  _mm_store_ps(w + 8, wt.c);
  float rows[6];
  const char* row = reinterpret_cast<const char*>(block);
  for (int r = 0; r < 6; ++r, row += srcStep) {
    typename Px::Sample s[6];
    std::memcpy(s, row, sizeof(s));
    float p[6];
    for (int k = 0; k < 6; ++k) p[k] = static_cast<float>(s[k]);
    rows[r] = LanczosRowC1(p, w);
  }
  return LanczosColumnC1(rows, w + 6);
}

// Computes and stores an interior point with origin (L, M) and weights.
template <class Px, class Layout>
inline void LanczosInteriorPoint(const typename Px::Sample* src, int32_t srcStep,
                                 typename Px::Sample* pixel, int32_t L, int32_t M,
                                 const LanczosWeights& wt) {
  const auto* block = RemapSourcePixel<Px, Layout>(src, srcStep, L - 2, M - 2);
  if constexpr (Layout::stride == 1) {
    const float v = LanczosInteriorC1<Px>(block, srcStep, wt);
    if constexpr (Px::type == RemapType32f)
      *pixel = v;
    else
      *pixel = static_cast<typename Px::Sample>(
          RemapClamp(RemapRound(v), Px::minValue, Px::maxValue));
  } else {
    LanczosStorePixel<Px, Layout>(pixel, LanczosInteriorVector<Px, Layout>(block, srcStep, wt));
  }
}

#endif  // KF_LEVEL >= 1

// ---- Edge path (every level) -------------------------------------------------

// Taps clamped into the nX x nY source; the clamped helper of this level
// weighs them with the fractions of the unclamped origin and stores.
template <class Px, class Layout, class D>
inline void LanczosEdgePoint(const typename Px::Sample* src, int32_t srcStep,
                             typename Px::Sample* pixel, double x, double y, D fx, D fy,
                             int32_t nX, int32_t nY) {
  int32_t xo[6], yo[6];
  ClampTapIndices6(x, nX, xo);
  ClampTapIndices6(y, nY, yo);
  const auto* tap = RemapSourcePixel<Px, Layout>(src, srcStep, xo[0], yo[0]);
  LanczosTapOffsets(xo, yo);
  LanczosClampedOf<Px>()(tap, srcStep, Layout::stride, pixel, Layout::written, fx, fy, xo, yo);
}

// One point inside the ROI of a whole-region cell (level 0, every type; 64f,
// every level): origin trunc(x + 1e-7) in double, the distance to tap 0 as
// (i - 2) - x in the map's precision (i converted, 2 subtracted, x
// subtracted); interior points take the contiguous helper, the others the
// clamped one.
template <class Px, class Layout>
inline void LanczosWholeRegionPoint(const typename Px::Sample* s, int32_t srcStep,
                                    typename Px::Sample* pixel, typename Px::Map x,
                                    typename Px::Map y, int32_t srcXmax, int32_t srcYmax) {
  using M = typename Px::Map;
  const int32_t i = RemapTrunc(static_cast<double>(x) + 1e-7);
  const int32_t j = RemapTrunc(static_cast<double>(y) + 1e-7);
  const M dx0 = (static_cast<M>(i) - M(2)) - x;
  const M dy0 = (static_cast<M>(j) - M(2)) - y;
  if (i >= 2 && i <= srcXmax - 3 && j >= 2 && j <= srcYmax - 3) {
    const auto* block = RemapSourcePixel<Px, Layout>(s, srcStep, i - 2, j - 2);
    if constexpr (Px::type == RemapType64f) {
      LanczosBlock_64f(block, srcStep, Layout::stride, pixel, Layout::written, dx0, dy0);
    } else {
#if KF_LEVEL == 0
      if constexpr (Px::type == RemapType8u)
        LanczosBlock_8u(block, srcStep, Layout::stride, pixel, Layout::written, dx0, dy0);
      else if constexpr (Px::type == RemapType16u)
        LanczosBlock_16u(block, srcStep, Layout::stride, pixel, Layout::written, dx0, dy0);
      else if constexpr (Px::type == RemapType16s)
        LanczosBlock_16s(block, srcStep, Layout::stride, pixel, Layout::written, dx0, dy0);
      else
        LanczosBlock_32f(block, srcStep, Layout::stride, pixel, Layout::written, dx0, dy0);
#endif
    }
  } else {
    LanczosEdgePoint<Px, Layout>(s, srcStep, pixel, static_cast<double>(x),
                                 static_cast<double>(y), dx0, dy0, srcXmax + 1, srcYmax + 1);
  }
}

#if KF_LEVEL >= 1
KF_AVX512_WARNINGS_OFF

#if KF_LEVEL >= 3
// ---- Eight points at once ----------------------------------------------------

// Raw weights of eight distances (one per point), lane for lane the
// operations of LanczosTableWeights4. The entry pairs are loaded one by one
// at every level: level 5's 64-bit gathers measured slower than the loads,
// and level 4's are not trusted under emulation.
__attribute__((always_inline)) inline __m256 LanczosTableWeightsOfPoints(__m256 d) {
  return LanczosTableWeights8(d);
}

#if KF_LEVEL >= 5
// Level 5 looks the table up from registers instead of memory: an interior
// point's fraction f lies in (-3, -2 + 1e-7], so tap k's index q always
// falls in one 128-entry window (taps 2 and 3: from 0; 1 and 4: from 96;
// 0 and 5: from 192), reached by four two-table permutes and two blends.
// Beside each window of T sits one of D[q] = T[q + 1] - T[q], the same float
// difference the interpolation forms, so one index serves both.
struct LanczosWindows {
  alignas(64) float t[3][128];
  alignas(64) float d[3][128];
};

inline const LanczosWindows& LanczosTableWindows() {
  static const LanczosWindows windows = [] {
    LanczosWindows v{};
    constexpr int kEntries = 304;
    for (int b = 0; b < 3; ++b)
      for (int i = 0; i < 128; ++i) {
        const int q = 96 * b + i;
        const float t0 = q < kEntries ? kLanczos3Entries[q] : 0.0f;
        const float t1 = q + 1 < kEntries ? kLanczos3Entries[q + 1] : 0.0f;
        v.t[b][i] = t0;
        v.d[b][i] = t1 - t0;
      }
    return v;
  }();
  return windows;
}

// Entries idx (0 to 127) of a 128-entry window.
__attribute__((always_inline)) inline __m512 LanczosWindowLookup(const float* win, __m512i idx) {
  const __mmask16 b5 = _mm512_test_epi32_mask(idx, _mm512_set1_epi32(32));
  const __mmask16 b6 = _mm512_test_epi32_mask(idx, _mm512_set1_epi32(64));
  const __m512 a = _mm512_permutex2var_ps(_mm512_load_ps(win), idx, _mm512_load_ps(win + 16));
  const __m512 b = _mm512_permutex2var_ps(_mm512_load_ps(win + 32), idx, _mm512_load_ps(win + 48));
  const __m512 c = _mm512_permutex2var_ps(_mm512_load_ps(win + 64), idx, _mm512_load_ps(win + 80));
  const __m512 e = _mm512_permutex2var_ps(_mm512_load_ps(win + 96), idx, _mm512_load_ps(win + 112));
  return _mm512_mask_blend_ps(b6, _mm512_mask_blend_ps(b5, a, b), _mm512_mask_blend_ps(b5, c, e));
}

// Raw weights of tap k of eight x fractions (low half) and eight y
// fractions (high half), lane for lane the operations of
// LanczosTableWeights4. Lanes whose index leaves the window are flagged in
// *outside (none for interior points; the caller then takes the loads).
__attribute__((always_inline)) inline __m512 LanczosRawOfWindow(__m512 f, int k,
                                                               const LanczosWindows& win,
                                                               __mmask16* outside) {
  static constexpr int kWindow[6] = {2, 1, 0, 0, 1, 2};
  const int b = kWindow[k];
  const __m512 d = _mm512_add_ps(f, _mm512_set1_ps(static_cast<float>(k)));
  const __m512 m = _mm512_min_ps(_mm512_andnot_ps(_mm512_set1_ps(-0.0f), d), _mm512_set1_ps(3.0f));
  const __m512 hundred = _mm512_set1_ps(100.0f);
  const __m512i q = _mm512_cvttps_epi32(_mm512_mul_ps(m, hundred));
  const __m512 qf = _mm512_cvtepi32_ps(q);
  const __m512i idx = _mm512_sub_epi32(q, _mm512_set1_epi32(96 * b));
  *outside |= _mm512_cmpgt_epu32_mask(idx, _mm512_set1_epi32(127));
  const __m512 t0 = LanczosWindowLookup(win.t[b], idx);
  const __m512 diff = LanczosWindowLookup(win.d[b], idx);
  const __m512 u = _mm512_fmsub_ps(m, hundred, qf);
  return _mm512_fmadd_ps(u, diff, t0);
}
#endif

// The twelve normalised weights of eight points: w[k][n] is x tap k of
// point n for k < 6 and y tap k - 6 for k >= 6; the sums in the order of
// LanczosWeightsOf, so the same bits.
__attribute__((always_inline)) inline void LanczosWeightsOfPoints(__m256 fx, __m256 fy,
                                                                 float (*w)[8]) {
  __m256 g[12];
#if KF_LEVEL >= 5
  {
    const LanczosWindows& win = LanczosTableWindows();
    const __m512 f = _mm512_insertf32x8(_mm512_castps256_ps512(fx), fy, 1);
    __m512 h[6];
    __mmask16 outside = 0;
#pragma GCC unroll 6
    for (int k = 0; k < 6; ++k) h[k] = LanczosRawOfWindow(f, k, win, &outside);
    if (outside == 0) {
      // Both sums on all sixteen lanes; x keeps the low half, y the high.
      const __m512 sx = _mm512_add_ps(
          _mm512_add_ps(_mm512_add_ps(h[0], h[4]), _mm512_add_ps(h[1], h[5])),
          _mm512_add_ps(h[2], h[3]));
      const __m512 sy = _mm512_add_ps(
          _mm512_add_ps(_mm512_add_ps(h[0], h[2]), _mm512_add_ps(h[1], h[3])),
          _mm512_add_ps(h[4], h[5]));
      const __m512 sum = _mm512_mask_blend_ps(0xFF00, sx, sy);
#pragma GCC unroll 6
      for (int k = 0; k < 6; ++k) {
        const __m512 v = _mm512_div_ps(h[k], sum);
        _mm256_store_ps(w[k], _mm512_castps512_ps256(v));
        _mm256_store_ps(w[6 + k], _mm512_extractf32x8_ps(v, 1));
      }
      return;
    }
  }
#endif
#pragma GCC unroll 6
  for (int k = 0; k < 6; ++k) {
    const __m256 kk = _mm256_set1_ps(static_cast<float>(k));
    g[k] = LanczosTableWeightsOfPoints(_mm256_add_ps(fx, kk));
    g[6 + k] = LanczosTableWeightsOfPoints(_mm256_add_ps(fy, kk));
  }
  const __m256 sx = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(g[0], g[4]), _mm256_add_ps(g[1], g[5])),
                                  _mm256_add_ps(g[2], g[3]));
  const __m256 sy = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(g[6], g[8]), _mm256_add_ps(g[7], g[9])),
                                  _mm256_add_ps(g[10], g[11]));
#pragma GCC unroll 6
  for (int k = 0; k < 6; ++k) {
    _mm256_store_ps(w[k], _mm256_div_ps(g[k], sx));
    _mm256_store_ps(w[6 + k], _mm256_div_ps(g[6 + k], sy));
  }
}

// The weights of point n of a group in the three-vector form.
inline LanczosWeights LanczosWeightsOfLane(const float (*w)[8], int n) {
  return {_mm_setr_ps(w[0][n], w[1][n], w[2][n], w[3][n]),
          _mm_setr_ps(w[4][n], w[5][n], w[6][n], w[7][n]),
          _mm_setr_ps(w[8][n], w[9][n], w[10][n], w[11][n])};
}

#if KF_LEVEL >= 4
// LanczosInterior8uC4Wide with the weights taken from a group's table.
__attribute__((always_inline)) inline __m128 LanczosInterior8uC4OfLane(const uint8_t* block, int32_t srcStep,
                                        const float (*w)[8], int n) {
  const auto both = [&](int a, int b) {
    return _mm256_set_m128(_mm_broadcast_ss(&w[b][n]), _mm_broadcast_ss(&w[a][n]));
  };
  const __m256 w01 = both(0, 1), w23 = both(2, 3), w45 = both(4, 5);
  __m128 rows[6];
  LanczosRows8uC4Wide(block, srcStep, w01, w23, w45, rows);
  const __m128 wy[6] = {_mm_broadcast_ss(&w[6][n]),  _mm_broadcast_ss(&w[7][n]),
                        _mm_broadcast_ss(&w[8][n]),  _mm_broadcast_ss(&w[9][n]),
                        _mm_broadcast_ss(&w[10][n]), _mm_broadcast_ss(&w[11][n])};
  return LanczosColumnSum<LanczosOrder::Pairwise>(rows, wy);
}
#endif

// An interior point of a group.
template <class Px, class Layout>
__attribute__((always_inline)) inline void LanczosInteriorOfLane(const typename Px::Sample* src, int32_t srcStep,
                                  typename Px::Sample* pixel, int32_t L, int32_t M,
                                  const float (*w)[8], int n) {
#if KF_LEVEL >= 4
  if constexpr (Px::type == RemapType8u && Layout::stride == 4) {
    const auto* block = RemapSourcePixel<Px, Layout>(src, srcStep, L - 2, M - 2);
    LanczosStorePixel<Px, Layout>(pixel, LanczosInterior8uC4OfLane(block, srcStep, w, n));
    return;
  }
#endif
  LanczosInteriorPoint<Px, Layout>(src, srcStep, pixel, L, M, LanczosWeightsOfLane(w, n));
}

// Interior points n and n + 1 of a group, both values formed before either
// is stored: two independent chains side by side keep the multiply-add
// units busy while each waits on its own column sum.
template <class Px, class Layout>
__attribute__((always_inline)) inline void LanczosInteriorOfLanes2(
    const typename Px::Sample* src, int32_t srcStep, typename Px::Sample* pixel,
    const int32_t* L, const int32_t* M, const float (*w)[8], int n) {
#if KF_LEVEL >= 4
  if constexpr (Px::type == RemapType8u && Layout::stride == 4) {
    const auto* a = RemapSourcePixel<Px, Layout>(src, srcStep, L[0] - 2, M[0] - 2);
    const auto* b = RemapSourcePixel<Px, Layout>(src, srcStep, L[1] - 2, M[1] - 2);
    const __m128 va = LanczosInterior8uC4OfLane(a, srcStep, w, n);
    const __m128 vb = LanczosInterior8uC4OfLane(b, srcStep, w, n + 1);
    LanczosStorePixel<Px, Layout>(pixel, va);
    LanczosStorePixel<Px, Layout>(pixel + Layout::stride, vb);
    return;
  }
#endif
  LanczosInteriorOfLane<Px, Layout>(src, srcStep, pixel, L[0], M[0], w, n);
  LanczosInteriorOfLane<Px, Layout>(src, srcStep, pixel + Layout::stride, L[1], M[1], w, n + 1);
}

#if KF_LEVEL >= 5
// The source under a group whose blocks lie close together, converted once:
// along a near-level map a block shares five of its six columns with the
// previous point's, so converting each block on its own repeats most of
// the conversions. Rows Mmin - 2 to Mmin + 5 and columns Lmin - 2 to
// Lmin + 13, a pixel's four channels side by side.
struct LanczosTile8uC4 {
  alignas(64) float f[8][64];
};

// Fills the tile from the group's origin ranges; false (nothing read) when
// the blocks do not fit it. Reads stay inside the blocks' own columns and
// rows (the row loads are masked at column Lmax + 3, the rows past Mmax + 3
// repeat that row), so an interior group never reads outside the source;
// tile columns past the blocks hold zeros and no block reads them.
__attribute__((always_inline)) inline bool LanczosFillTile8uC4(
    const uint8_t* src, int32_t srcStep, __m128i L0, __m128i L1, __m128i M0, __m128i M1,
    int32_t* Lmin, int32_t* Mmin, LanczosTile8uC4* tile) {
  // Minima and maxima of L and M: lanes (L, L, M, M) folded twice.
  const auto fold = [](__m128i v, auto op) { return op(v, _mm_shuffle_epi32(v, 0x4E)); };
  const auto lower = [](__m128i a, __m128i b) { return _mm_min_epi32(a, b); };
  const auto upper = [](__m128i a, __m128i b) { return _mm_max_epi32(a, b); };
  const __m128i mn = fold(lower(L0, L1), lower), mx = fold(upper(L0, L1), upper);
  const __m128i nm = fold(lower(M0, M1), lower), xm = fold(upper(M0, M1), upper);
  const __m128i lm = _mm_unpacklo_epi64(mn, nm), hm = _mm_unpacklo_epi64(mx, xm);
  const __m128i lo = lower(lm, _mm_shuffle_epi32(lm, 0xB1));
  const __m128i hi = upper(hm, _mm_shuffle_epi32(hm, 0xB1));
  const int32_t l0 = _mm_cvtsi128_si32(lo), m0 = _mm_extract_epi32(lo, 2);
  const int32_t l1 = _mm_cvtsi128_si32(hi), m1 = _mm_extract_epi32(hi, 2);
  if (l1 - l0 > 10 || m1 - m0 > 2) return false;
  *Lmin = l0;
  *Mmin = m0;
  const int32_t c0 = l0 - 2;
  // Each row's bytes in one masked load, all eight before any store.
  const __mmask64 valid = _cvtu64_mask64(~uint64_t{0} >> (64 - 4 * (l1 - l0 + 6)));
  __m512i bytes[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const int32_t y = m0 - 2 + r < m1 + 3 ? m0 - 2 + r : m1 + 3;
    bytes[r] = _mm512_maskz_loadu_epi8(valid, src + int64_t{y} * srcStep + int64_t{c0} * 4);
  }
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const auto put = [&](int at, __m128i b) {
      _mm512_store_ps(&tile->f[r][at], _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(b)));
    };
    put(0, _mm512_castsi512_si128(bytes[r]));
    put(16, _mm512_extracti32x4_epi32(bytes[r], 1));
    put(32, _mm512_extracti32x4_epi32(bytes[r], 2));
    put(48, _mm512_extracti32x4_epi32(bytes[r], 3));
  }
  return true;
}

// LanczosInterior8uC4OfLane on a block of the tile (rows 64 floats apart):
// the same operations in the same order, the pixels already converted.
__attribute__((always_inline)) inline __m128 LanczosInterior8uC4OfTile(const float* block,
                                                                      const float (*w)[8], int n) {
  const __m128 x0 = _mm_broadcast_ss(&w[0][n]), x1 = _mm_broadcast_ss(&w[1][n]);
  const __m128 x2 = _mm_broadcast_ss(&w[2][n]), x3 = _mm_broadcast_ss(&w[3][n]);
  const __m128 x4 = _mm_broadcast_ss(&w[4][n]), x5 = _mm_broadcast_ss(&w[5][n]);
  const __m256 w01 = _mm256_set_m128(x1, x0), w23 = _mm256_set_m128(x3, x2);
  const __m256 w45 = _mm256_set_m128(x5, x4);
  __m128 rows[6];
#pragma GCC unroll 5
  for (int r = 0; r < 5; ++r) {
    const float* p = block + 64 * r;
    const __m256 t = _mm256_fmadd_ps(
        _mm256_loadu_ps(p), w01,
        _mm256_fmadd_ps(_mm256_loadu_ps(p + 8), w23, _mm256_mul_ps(_mm256_loadu_ps(p + 16), w45)));
    rows[r] = _mm_add_ps(_mm256_castps256_ps128(t), _mm256_extractf128_ps(t, 1));
  }
  const float* p = block + 64 * 5;
  __m128 s = _mm_mul_ps(_mm_loadu_ps(p + 20), x5);
  s = _mm_fmadd_ps(_mm_loadu_ps(p + 16), x4, s);
  s = _mm_fmadd_ps(_mm_loadu_ps(p + 12), x3, s);
  s = _mm_fmadd_ps(_mm_loadu_ps(p + 8), x2, s);
  s = _mm_fmadd_ps(_mm_loadu_ps(p + 4), x1, s);
  rows[5] = _mm_fmadd_ps(_mm_loadu_ps(p), x0, s);
  const __m128 wy[6] = {_mm_broadcast_ss(&w[6][n]),  _mm_broadcast_ss(&w[7][n]),
                        _mm_broadcast_ss(&w[8][n]),  _mm_broadcast_ss(&w[9][n]),
                        _mm_broadcast_ss(&w[10][n]), _mm_broadcast_ss(&w[11][n])};
  return LanczosColumnSum<LanczosOrder::Pairwise>(rows, wy);
}

// The interior points of a group from a filled tile, two at a time as
// LanczosInteriorOfLanes2 (C4 or AC4).
template <class Layout>
__attribute__((always_inline)) inline void LanczosGroupOfTile8uC4(const LanczosTile8uC4& tile,
                                                                  int32_t Lmin, int32_t Mmin,
                                                                  uint8_t* pixels, const int32_t* L,
                                                                  const int32_t* M,
                                                                  const float (*w)[8]) {
#pragma GCC unroll 1
  for (int k = 0; k < 8; k += 2) {
    const float* a = &tile.f[M[k] - Mmin][4 * (L[k] - Lmin)];
    const float* b = &tile.f[M[k + 1] - Mmin][4 * (L[k + 1] - Lmin)];
    const __m128 va = LanczosInterior8uC4OfTile(a, w, k);
    const __m128 vb = LanczosInterior8uC4OfTile(b, w, k + 1);
    LanczosStorePixel<Px8u, Layout>(pixels + 4 * k, va);
    LanczosStorePixel<Px8u, Layout>(pixels + 4 * k + 4, vb);
  }
}
#endif

// Tap origins trunc(v + 1e-7) in double of eight values (INT32_MIN for NaN
// and values beyond the int32 range, as LanczosTapOrigin).
inline void LanczosTapOriginsOfPoints(__m256 v, __m128i* lo, __m128i* hi) {
  const __m256d tiny = _mm256_set1_pd(1e-7);
  *lo = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), tiny));
  *hi = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), tiny));
}

// Mask of the lanes with lo <= v <= hi (four 32-bit lanes to four bits).
inline int LanczosLanesWithin(__m128i v, __m128i lo, __m128i hi) {
  const __m128i out = _mm_or_si128(_mm_cmplt_epi32(v, lo), _mm_cmpgt_epi32(v, hi));
  return (~_mm_movemask_ps(_mm_castsi128_ps(out))) & 0xF;
}
// Asks for the first and last block rows of eight points (two groups ahead
// of the blocks being computed): along a tilted map a point's new rows come
// from L2 at best, and the blocks' own loads would wait for them.
// Prefetches never fault, so the addresses are formed as plain integers
// (NaN and far points give harmless ones).
template <class Px, class Layout>
__attribute__((always_inline)) inline void LanczosPrefetchBlocks(const typename Px::Sample* src,
                                                                 int32_t srcStep, const float* xr,
                                                                 const float* yr) {
  const __m256i L = _mm256_cvttps_epi32(_mm256_loadu_ps(xr));
  const __m256i M = _mm256_cvttps_epi32(_mm256_loadu_ps(yr));
  alignas(32) int32_t Ls[8], Ms[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(Ls), L);
  _mm256_store_si256(reinterpret_cast<__m256i*>(Ms), M);
  const uintptr_t base = reinterpret_cast<uintptr_t>(src);
  constexpr int64_t px = int64_t{sizeof(typename Px::Sample)} * Layout::stride;
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const int64_t first = (int64_t{Ms[k]} - 2) * srcStep + (int64_t{Ls[k]} - 2) * px;
    const uintptr_t a = base + static_cast<uintptr_t>(first);
    const uintptr_t b = a + static_cast<uintptr_t>(int64_t{5} * srcStep);
    _mm_prefetch(reinterpret_cast<const char*>(a), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(a + 6 * px - 1), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(b + 6 * px - 1), _MM_HINT_T0);
  }
}

#endif  // KF_LEVEL >= 3

#if KF_LEVEL >= 5
// The tile rows of eight points (two groups ahead of the group being
// filled): rows Mmin - 2 to Mmin + 5, the 64 bytes from column Lmin - 2.
// The tile reads the whole box around the blocks, and along a tilted map its
// corners hold lines no block of the row asks for. Addresses as in
// LanczosPrefetchBlocks (plain integers; prefetches never fault).
__attribute__((always_inline)) inline void LanczosPrefetchTile8uC4(const uint8_t* src,
                                                                  int32_t srcStep, const float* xr,
                                                                  const float* yr) {
  const __m256i L = _mm256_cvttps_epi32(_mm256_loadu_ps(xr));
  const __m256i M = _mm256_cvttps_epi32(_mm256_loadu_ps(yr));
  __m128i l = _mm_min_epi32(_mm256_castsi256_si128(L), _mm256_extracti128_si256(L, 1));
  __m128i m = _mm_min_epi32(_mm256_castsi256_si128(M), _mm256_extracti128_si256(M, 1));
  __m128i lm = _mm_min_epi32(_mm_unpacklo_epi64(l, m), _mm_unpackhi_epi64(l, m));
  lm = _mm_min_epi32(lm, _mm_shuffle_epi32(lm, 0xB1));
  const int64_t x = int64_t{_mm_cvtsi128_si32(lm)} - 2, y = int64_t{_mm_extract_epi32(lm, 2)} - 2;
  const uintptr_t a =
      reinterpret_cast<uintptr_t>(src) + static_cast<uintptr_t>(y * srcStep + x * 4);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const uintptr_t row = a + static_cast<uintptr_t>(int64_t{r} * srcStep);
    _mm_prefetch(reinterpret_cast<const char*>(row), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(row + 63), _MM_HINT_T0);
  }
}
#endif

// ---- The normal-edge row -----------------------------------------------------

// Points outside the ROI (NaN included) go to `band` (the normal edges' one
// passes them over; the smooth edges' blends those in the band); interior
// points (2 <= L <= srcXmax - 3 and 2 <= M <= srcYmax - 3, compared as
// integers) take the table path, the others the edge path.
struct LanczosNoBand {
  template <class S>
  void operator()(S*, float, float) const {}
};

// One point of the row, on its own.
template <class Px, class Layout, class Band>
inline void LanczosRowPoint(const typename Px::Sample* src, int32_t srcStep,
                            typename Px::Sample* pixel, float x, float y, float x0, float y0,
                            float x1, float y1, int32_t srcXmax, int32_t srcYmax,
                            const Band& band) {
  if (!(x >= x0 && x <= x1 && y >= y0 && y <= y1)) {
    band(pixel, x, y);
    return;
  }
  const int32_t L = LanczosTapOrigin(x), M = LanczosTapOrigin(y);
  const float fx = LanczosFraction(x, L), fy = LanczosFraction(y, M);
  if (!(L >= 2 && L <= srcXmax - 3 && M >= 2 && M <= srcYmax - 3)) {
    LanczosEdgePoint<Px, Layout>(src, srcStep, pixel, x, y, fx, fy, srcXmax + 1, srcYmax + 1);
    return;
  }
  LanczosInteriorPoint<Px, Layout>(src, srcStep, pixel, L, M, LanczosWeightsOf(fx, fy));
}

template <class Px, class Layout, class Band = LanczosNoBand>
void LanczosRow(const typename Px::Sample* src, int32_t srcStep, typename Px::Sample* dst,
                const float* xr, const float* yr, int32_t width, int32_t roiXmin,
                int32_t roiYmin, int32_t roiXmax, int32_t roiYmax, int32_t srcXmax,
                int32_t srcYmax, const Band& band = Band{}) {
  if (width <= 0) return;
  const float x0 = static_cast<float>(roiXmin), y0 = static_cast<float>(roiYmin);
  const float x1 = static_cast<float>(roiXmax), y1 = static_cast<float>(roiYmax);
  int32_t n = 0;
#if KF_LEVEL >= 3
  // Groups of eight: the region and interior tests of all eight at once;
  // a group whose points are all interior takes its weights in vector form
  // (one lane per point), the others go point by point.
  const __m256 vx0 = _mm256_set1_ps(x0), vy0 = _mm256_set1_ps(y0);
  const __m256 vx1 = _mm256_set1_ps(x1), vy1 = _mm256_set1_ps(y1);
  const __m128i two = _mm_set1_epi32(2);
  const __m128i limX = _mm_set1_epi32(srcXmax - 3), limY = _mm_set1_epi32(srcYmax - 3);
  // Two sets of weights, origins and tiles: a group whose tile is filled
  // waits one step, so its blocks are read back only after the next group's
  // tile (and weights) have been written, when its own stores have left.
  alignas(32) float w[2][12][8];
  alignas(16) int32_t Ls[2][8], Ms[2][8];
  int cur = 0;
#if KF_LEVEL >= 5
  constexpr bool kTile = Px::type == RemapType8u && Layout::stride == 4;
  LanczosTile8uC4 tiles[2];
  typename Px::Sample* pending = nullptr;
  int32_t pendingL = 0, pendingM = 0;
  [[maybe_unused]] const auto flush = [&] {
    if constexpr (kTile) {
      if (pending == nullptr) return;
      const int p = cur ^ 1;
      LanczosGroupOfTile8uC4<Layout>(tiles[p], pendingL, pendingM, pending, Ls[p], Ms[p], w[p]);
      pending = nullptr;
    }
  };
#endif
  for (; n + 8 <= width; n += 8) {
    const __m256 x = _mm256_loadu_ps(xr + n), y = _mm256_loadu_ps(yr + n);
    // Ordered comparisons: a NaN lane is outside.
    const __m256 in = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(x, vx0, _CMP_GE_OQ), _mm256_cmp_ps(x, vx1, _CMP_LE_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(y, vy0, _CMP_GE_OQ), _mm256_cmp_ps(y, vy1, _CMP_LE_OQ)));
    __m128i L0, L1, M0, M1;
    LanczosTapOriginsOfPoints(x, &L0, &L1);
    LanczosTapOriginsOfPoints(y, &M0, &M1);
    const int interior =
        _mm256_movemask_ps(in) &
        ((LanczosLanesWithin(L0, two, limX) & LanczosLanesWithin(M0, two, limY)) |
         ((LanczosLanesWithin(L1, two, limX) & LanczosLanesWithin(M1, two, limY)) << 4));
    typename Px::Sample* pixels = dst + int64_t{n} * Layout::stride;
    if (n + 24 <= width) {
#if KF_LEVEL >= 5
      if constexpr (kTile)
        LanczosPrefetchTile8uC4(src, srcStep, xr + n + 16, yr + n + 16);
      else
#endif
        LanczosPrefetchBlocks<Px, Layout>(src, srcStep, xr + n + 16, yr + n + 16);
    }
    if (interior != 0xFF) {
      // Without a band, a group wholly outside the ROI leaves its pixels.
      if constexpr (std::is_same_v<Band, LanczosNoBand>)
        if (_mm256_movemask_ps(in) == 0) continue;
      for (int k = 0; k < 8; ++k)
        LanczosRowPoint<Px, Layout>(src, srcStep, pixels + k * Layout::stride, xr[n + k],
                                    yr[n + k], x0, y0, x1, y1, srcXmax, srcYmax, band);
      continue;
    }
    const __m256 Lf = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_cvtepi32_ps(L0)),
                                           _mm_cvtepi32_ps(L1), 1);
    const __m256 Mf = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_cvtepi32_ps(M0)),
                                           _mm_cvtepi32_ps(M1), 1);
    // -(v - L) - 2, as LanczosFraction.
    const __m256 sign = _mm256_set1_ps(-0.0f), twoF = _mm256_set1_ps(2.0f);
    const __m256 fx = _mm256_sub_ps(_mm256_xor_ps(_mm256_sub_ps(x, Lf), sign), twoF);
    const __m256 fy = _mm256_sub_ps(_mm256_xor_ps(_mm256_sub_ps(y, Mf), sign), twoF);
    float (*wc)[8] = w[cur];
    LanczosWeightsOfPoints(fx, fy, wc);
    _mm_store_si128(reinterpret_cast<__m128i*>(Ls[cur]), L0);
    _mm_store_si128(reinterpret_cast<__m128i*>(Ls[cur] + 4), L1);
    _mm_store_si128(reinterpret_cast<__m128i*>(Ms[cur]), M0);
    _mm_store_si128(reinterpret_cast<__m128i*>(Ms[cur] + 4), M1);
#if KF_LEVEL >= 5
    if constexpr (kTile) {
      int32_t Lmin, Mmin;
      const bool filled =
          LanczosFillTile8uC4(src, srcStep, L0, L1, M0, M1, &Lmin, &Mmin, &tiles[cur]);
      flush();
      if (filled) {
        pending = pixels;
        pendingL = Lmin;
        pendingM = Mmin;
        cur ^= 1;
        continue;
      }
    }
#endif
#pragma GCC unroll 1
    for (int k = 0; k < 8; k += 2)
      LanczosInteriorOfLanes2<Px, Layout>(src, srcStep, pixels + k * Layout::stride, Ls[cur] + k,
                                          Ms[cur] + k, wc, k);
  }
#if KF_LEVEL >= 5
  if constexpr (kTile) flush();
#endif
#endif
  for (; n < width; ++n)
    LanczosRowPoint<Px, Layout>(src, srcStep, dst + int64_t{n} * Layout::stride, xr[n], yr[n],
                                x0, y0, x1, y1, srcXmax, srcYmax, band);
}
KF_AVX512_WARNINGS_ON

#endif  // KF_LEVEL >= 1

KF_LEVEL_END

#endif  // KF_ENGINE_REMAP_LANCZOS_ROW_H
