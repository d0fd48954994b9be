// One Catmull-Rom point of the remap, as this level computes it: the tap
// start, the fractions, the interior test, and then either the interior
// value inline (levels 1 to 5, in the level group's own order of
// operations; level 0 through CatmullRomBlock_<t>) or the clamped helper of
// this level for a point whose taps would leave the image.
//
// Shared by the normal-edge cells and the smooth-edge ones, which compute a
// point inside the ROI exactly as the normal cell of their type, layout and
// level. A level-source header (opens the level namespace itself).
//
// Tap start: ix = trunc((double)x + 1e-7), like ClampTapIndices4, so one ix
// serves the interior test, the fraction (x - float(ix), in single precision
// for float maps) and the clamped taps. The interior test is on the
// integers: 1 <= ix <= W - 3 and 1 <= iy <= H - 3.
//
// The point must already have passed the ROI test (no NaN, inside the
// image).
#ifndef KF_ENGINE_REMAP_CATMULL_ROM_POINT_H
#define KF_ENGINE_REMAP_CATMULL_ROM_POINT_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/core/level.h"
#include "engine/remap/catmull_rom_blocks.h"
#include "engine/remap/remap_cell.h"

KF_LEVEL_BEGIN

namespace catmull_rom_point_detail {

// The fraction's and the interior arithmetic's type: double for 64f, float
// for every other type.
template <class Px>
using Work = std::conditional_t<Px::type == RemapType64f, double, float>;

#if KF_LEVEL >= 1

constexpr bool kFused = KF_LEVEL >= 4;

// ---- Scalar form: every type and layout ------------------------------------

// The weights of one axis: u = t/2, v = t - 1, q = 3 t^2; levels 4 and 5
// fuse w1 and w2 only.
template <class F>
inline void PointWeights(F t, F w[4]) {
  const F u = F(0.5) * t, v = t - F(1), q = F(3) * (t * t);
  w[0] = -(v * (v * u));
#if KF_LEVEL >= 4
  w[1] = RemapFma(RemapFma(F(-5), t, q), u, F(1));
  w[2] = u * RemapFma(-RemapFma(F(3), t, F(-4)), t, F(1));
#else
  w[1] = (q - F(5) * t) * u + F(1);
  w[2] = u * ((F(4) * t - q) + F(1));
#endif
  w[3] = t * (v * u);
}

// The ways four products are added up.
enum class Sum {
  Pairs,        // (a0 w0 + a1 w1) + (a2 w2 + a3 w3)
  PairsAcross,  // (a0 w0 + a2 w2) + (a1 w1 + a3 w3)
  InOrder,      // ((a0 w0 + a1 w1) + a2 w2) + a3 w3
  FusedPairs,   // fma(a0, w0, a1 w1) + fma(a2, w2, a3 w3)
  FusedAcross,  // fma(a0, w0, a2 w2) + fma(a1, w1, a3 w3)
  Chain,        // fma(a0, w0, fma(a1, w1, fma(a2, w2, a3 w3)))
  Chain64,      // fma(a3, w3, fma(a2, w2, fma(a0, w0, a1 w1)))
  Chain32fC3,   // fma(a1, w1, fma(a0, w0, fma(a2, w2, a3 w3)))
};

template <Sum K, class F>
inline F SumOf(const F a[4], const F w[4]) {
  if constexpr (K == Sum::Pairs) return (a[0] * w[0] + a[1] * w[1]) + (a[2] * w[2] + a[3] * w[3]);
  if constexpr (K == Sum::PairsAcross)
    return (a[0] * w[0] + a[2] * w[2]) + (a[1] * w[1] + a[3] * w[3]);
  if constexpr (K == Sum::InOrder) return ((a[0] * w[0] + a[1] * w[1]) + a[2] * w[2]) + a[3] * w[3];
#if KF_LEVEL >= 4
  if constexpr (K == Sum::FusedPairs)
    return RemapFma(a[0], w[0], a[1] * w[1]) + RemapFma(a[2], w[2], a[3] * w[3]);
  if constexpr (K == Sum::FusedAcross)
    return RemapFma(a[0], w[0], a[2] * w[2]) + RemapFma(a[1], w[1], a[3] * w[3]);
  if constexpr (K == Sum::Chain)
    return RemapFma(a[0], w[0], RemapFma(a[1], w[1], RemapFma(a[2], w[2], a[3] * w[3])));
  if constexpr (K == Sum::Chain64)
    return RemapFma(a[3], w[3], RemapFma(a[2], w[2], RemapFma(a[0], w[0], a[1] * w[1])));
  if constexpr (K == Sum::Chain32fC3)
    return RemapFma(a[1], w[1], RemapFma(a[0], w[0], RemapFma(a[2], w[2], a[3] * w[3])));
#endif
  return F(0);
}

// The sum of tap row r of channel c, and the y sum of channel c.
template <class Px, class Layout>
struct Recipe {
  static constexpr bool c1 = Layout::layout == RemapLayoutC1;
  static constexpr bool is64 = Px::type == RemapType64f;
  static constexpr bool c3of32f = Px::type == RemapType32f && Layout::layout == RemapLayoutC3;

  static constexpr Sum Row(int r, int c) {
    if (is64) {
      if (!kFused) return c1 ? Sum::PairsAcross : Sum::InOrder;
      if (c1) return Sum::FusedAcross;
      if (Layout::layout == RemapLayoutC3 && c == 2) return Sum::InOrder;
      return Sum::Chain64;
    }
    if (!kFused || c1) return Sum::Pairs;
    if (c3of32f) return r == 2 ? Sum::FusedPairs : Sum::Chain;
    return (r == 0 || r == 2) ? Sum::FusedPairs : Sum::Chain;
  }
  static constexpr Sum Total(int c) {
    if (is64) {
      if (!kFused) return c1 ? Sum::PairsAcross : Sum::InOrder;
      if (c1) return Sum::FusedAcross;
      if (Layout::layout != RemapLayoutC4 && c == 2) return Sum::InOrder;
      return Sum::Chain64;
    }
    if (!kFused) return c1 ? Sum::PairsAcross : Sum::Pairs;
    if (c1) return Sum::FusedAcross;
    return c3of32f ? Sum::Chain32fC3 : Sum::FusedPairs;
  }
};

// Stores an interior value: integers in the current rounding mode, then
// saturated; floats as computed.
template <class Px, class F>
inline typename Px::Sample StoreInterior(F v) {
  if constexpr (Px::isInteger)
    return static_cast<typename Px::Sample>(RemapClamp(RemapRound(v), Px::minValue, Px::maxValue));
  else
    return static_cast<typename Px::Sample>(v);
}

template <class Px, class Layout, int C>
inline void InteriorChannel(const typename Px::Sample* block, int32_t srcStep,
                            typename Px::Sample* pixel, const Work<Px>* wx,
                            const Work<Px>* wy) {
  using F = Work<Px>;
  using R = Recipe<Px, Layout>;
  F rows[4];
  const typename Px::Sample* r = block + C;
  F p[4];
  for (int k = 0; k < 4; ++k) p[k] = static_cast<F>(r[k * Layout::stride]);
  rows[0] = SumOf<R::Row(0, C)>(p, wx);
  r = catmull_rom_detail::StepBytes(r, srcStep);
  for (int k = 0; k < 4; ++k) p[k] = static_cast<F>(r[k * Layout::stride]);
  rows[1] = SumOf<R::Row(1, C)>(p, wx);
  r = catmull_rom_detail::StepBytes(r, srcStep);
  for (int k = 0; k < 4; ++k) p[k] = static_cast<F>(r[k * Layout::stride]);
  rows[2] = SumOf<R::Row(2, C)>(p, wx);
  r = catmull_rom_detail::StepBytes(r, srcStep);
  for (int k = 0; k < 4; ++k) p[k] = static_cast<F>(r[k * Layout::stride]);
  rows[3] = SumOf<R::Row(3, C)>(p, wx);
  pixel[C] = StoreInterior<Px>(SumOf<R::Total(C)>(rows, wy));
}

template <class Px, class Layout>
inline void InteriorScalar(const typename Px::Sample* block, int32_t srcStep,
                           typename Px::Sample* pixel, Work<Px> fx, Work<Px> fy) {
  Work<Px> wx[4], wy[4];
  PointWeights(fx, wx);
  PointWeights(fy, wy);
  InteriorChannel<Px, Layout, 0>(block, srcStep, pixel, wx, wy);
  if constexpr (Layout::written > 1) {
    InteriorChannel<Px, Layout, 1>(block, srcStep, pixel, wx, wy);
    InteriorChannel<Px, Layout, 2>(block, srcStep, pixel, wx, wy);
  }
  if constexpr (Layout::written > 3) InteriorChannel<Px, Layout, 3>(block, srcStep, pixel, wx, wy);
}

// ---- Vector form: 8u and 32f ----------------------------------------------
//
// The same operations lane by lane: a C1 tap row in one vector (row sums by
// horizontal adds), or a pixel's channels in one vector (taps weighted by
// broadcast weights). The results equal the scalar form bit for bit.

inline __m128 VFma(__m128 a, __m128 b, __m128 c) {
#if KF_LEVEL >= 4
  return _mm_fmadd_ps(a, b, c);
#else
  return _mm_add_ps(_mm_mul_ps(a, b), c);  // never reached: callers fuse at 4-5 only
#endif
}
inline __m128 VNeg(__m128 a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }

// Weights of both axes at once: lane 0 from fx, lane 1 from fy.
inline void VectorWeights(float fx, float fy, __m128 w[4]) {
  const __m128 t = _mm_setr_ps(fx, fy, 0.0f, 0.0f);
  const __m128 u = _mm_mul_ps(_mm_set1_ps(0.5f), t);
  const __m128 v = _mm_sub_ps(t, _mm_set1_ps(1.0f));
  const __m128 q = _mm_mul_ps(_mm_set1_ps(3.0f), _mm_mul_ps(t, t));
  const __m128 vu = _mm_mul_ps(v, u);
  w[0] = VNeg(_mm_mul_ps(v, vu));
  if constexpr (kFused) {
    w[1] = VFma(VFma(_mm_set1_ps(-5.0f), t, q), u, _mm_set1_ps(1.0f));
    w[2] = _mm_mul_ps(u, VFma(VNeg(VFma(_mm_set1_ps(3.0f), t, _mm_set1_ps(-4.0f))), t,
                              _mm_set1_ps(1.0f)));
  } else {
    w[1] = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(q, _mm_mul_ps(_mm_set1_ps(5.0f), t)), u),
                      _mm_set1_ps(1.0f));
    w[2] = _mm_mul_ps(u, _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(4.0f), t), q),
                                    _mm_set1_ps(1.0f)));
  }
  w[3] = _mm_mul_ps(t, vu);
}

template <int Lane>
inline __m128 Broadcast(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(Lane, Lane, Lane, Lane));
}

inline __m128 SumPairs(__m128 p0, __m128 p1, __m128 p2, __m128 p3, const __m128* w) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(p0, w[0]), _mm_mul_ps(p1, w[1])),
                    _mm_add_ps(_mm_mul_ps(p2, w[2]), _mm_mul_ps(p3, w[3])));
}
inline __m128 SumFusedPairs(__m128 p0, __m128 p1, __m128 p2, __m128 p3, const __m128* w) {
  return _mm_add_ps(VFma(p0, w[0], _mm_mul_ps(p1, w[1])), VFma(p2, w[2], _mm_mul_ps(p3, w[3])));
}
inline __m128 SumChain(__m128 p0, __m128 p1, __m128 p2, __m128 p3, const __m128* w) {
  return VFma(p0, w[0], VFma(p1, w[1], VFma(p2, w[2], _mm_mul_ps(p3, w[3]))));
}

// Taps of one pixel, channels in lanes 0 to 2 or 0 to 3 (a C3 pixel reads
// exactly its own samples).
template <class Px, class Layout>
inline __m128 LoadTap(const typename Px::Sample* p) {
  if constexpr (Px::type == RemapType32f) {
    if constexpr (Layout::stride == 4) return _mm_loadu_ps(p);
    // 8 + 4 bytes; the 8-byte load takes any alignment.
    const __m128 lo = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return _mm_movelh_ps(lo, _mm_load_ss(p + 2));
  } else {
    uint32_t bits;
    if constexpr (Layout::stride == 4) {
      std::memcpy(&bits, p, 4);
    } else {
      uint16_t lo;
      std::memcpy(&lo, p, 2);
      bits = lo | (uint32_t{p[2]} << 16);
    }
    const __m128i b = _mm_cvtsi32_si128(static_cast<int>(bits));
#if KF_LEVEL >= 2
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(b));
#else
    const __m128i zero = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero));
#endif
  }
}

template <class Px, class Layout>
inline void StorePixel(typename Px::Sample* pixel, __m128 v) {
  if constexpr (Px::type == RemapType32f) {
    if constexpr (Layout::written == 4) {
      _mm_storeu_ps(pixel, v);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(pixel), _mm_castps_si128(v));
      _mm_store_ss(pixel + 2, _mm_movehl_ps(v, v));
    }
  } else {
    __m128i r = _mm_cvtps_epi32(v);  // the current rounding mode
    r = _mm_packs_epi32(r, r);
    r = _mm_packus_epi16(r, r);      // saturated to 0..255
    const uint32_t bits = static_cast<uint32_t>(_mm_cvtsi128_si32(r));
    if constexpr (Layout::written == 4) {
      std::memcpy(pixel, &bits, 4);
    } else {
      const uint16_t lo = static_cast<uint16_t>(bits);
      std::memcpy(pixel, &lo, 2);
      pixel[2] = static_cast<uint8_t>(bits >> 16);
    }
  }
}

// Byte shuffle that widens the four bytes of tap K of a 16-byte row to
// four 32-bit lanes.
template <int K>
inline __m128i TapBytes() {
  return _mm_setr_epi8(4 * K, -1, -1, -1, 4 * K + 1, -1, -1, -1, 4 * K + 2, -1, -1, -1,
                       4 * K + 3, -1, -1, -1);
}

template <class Px, class Layout>
inline void InteriorVectorChannels(const typename Px::Sample* block, int32_t srcStep,
                                   typename Px::Sample* pixel, float fx, float fy) {
  constexpr bool c3of32f = Px::type == RemapType32f && Layout::layout == RemapLayoutC3;
  __m128 w[4];
  VectorWeights(fx, fy, w);
  const __m128 wx[4] = {Broadcast<0>(w[0]), Broadcast<0>(w[1]), Broadcast<0>(w[2]),
                        Broadcast<0>(w[3])};
  const __m128 wy[4] = {Broadcast<1>(w[0]), Broadcast<1>(w[1]), Broadcast<1>(w[2]),
                        Broadcast<1>(w[3])};
  __m128 s[4];
  const typename Px::Sample* r = block;
  for (int row = 0; row < 4; ++row) {
    if (row > 0) r = catmull_rom_detail::StepBytes(r, srcStep);
    __m128 p0, p1, p2, p3;
    if constexpr (Px::type == RemapType8u && Layout::stride == 4) {
      // The row's four taps are its 16 bytes: one load, one byte shuffle per tap.
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
      p0 = _mm_cvtepi32_ps(_mm_shuffle_epi8(bytes, TapBytes<0>()));
      p1 = _mm_cvtepi32_ps(_mm_shuffle_epi8(bytes, TapBytes<1>()));
      p2 = _mm_cvtepi32_ps(_mm_shuffle_epi8(bytes, TapBytes<2>()));
      p3 = _mm_cvtepi32_ps(_mm_shuffle_epi8(bytes, TapBytes<3>()));
    } else {
      p0 = LoadTap<Px, Layout>(r);
      p1 = LoadTap<Px, Layout>(r + Layout::stride);
      p2 = LoadTap<Px, Layout>(r + 2 * Layout::stride);
      p3 = LoadTap<Px, Layout>(r + 3 * Layout::stride);
    }
    if constexpr (!kFused)
      s[row] = SumPairs(p0, p1, p2, p3, wx);
    else if (c3of32f ? row == 2 : (row == 0 || row == 2))
      s[row] = SumFusedPairs(p0, p1, p2, p3, wx);
    else
      s[row] = SumChain(p0, p1, p2, p3, wx);
  }
  __m128 v;
  if constexpr (!kFused)
    v = SumPairs(s[0], s[1], s[2], s[3], wy);
  else if constexpr (c3of32f)
    v = VFma(s[1], wy[1], VFma(s[0], wy[0], VFma(s[2], wy[2], _mm_mul_ps(s[3], wy[3]))));
  else
    v = SumFusedPairs(s[0], s[1], s[2], s[3], wy);
  StorePixel<Px, Layout>(pixel, v);
}

// One C1 tap row of four samples.
template <class Px>
inline __m128 LoadRow(const typename Px::Sample* p) {
  if constexpr (Px::type == RemapType32f) {
    return _mm_loadu_ps(p);
  } else {
    uint32_t bits;
    std::memcpy(&bits, p, 4);
    const __m128i b = _mm_cvtsi32_si128(static_cast<int>(bits));
#if KF_LEVEL >= 2
    return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(b));
#else
    const __m128i zero = _mm_setzero_si128();
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero));
#endif
  }
}

template <class Px>
inline void InteriorVectorC1(const typename Px::Sample* block, int32_t srcStep,
                             typename Px::Sample* pixel, float fx, float fy) {
  __m128 w[4];
  VectorWeights(fx, fy, w);
  const __m128 a = _mm_unpacklo_ps(w[0], w[1]);  // wx0 wx1 wy0 wy1
  const __m128 b = _mm_unpacklo_ps(w[2], w[3]);  // wx2 wx3 wy2 wy3
  const __m128 wx = _mm_movelh_ps(a, b), wy = _mm_movehl_ps(b, a);
  const typename Px::Sample* r1 = catmull_rom_detail::StepBytes(block, srcStep);
  const typename Px::Sample* r2 = catmull_rom_detail::StepBytes(r1, srcStep);
  const typename Px::Sample* r3 = catmull_rom_detail::StepBytes(r2, srcStep);
  const __m128 m0 = _mm_mul_ps(LoadRow<Px>(block), wx), m1 = _mm_mul_ps(LoadRow<Px>(r1), wx),
               m2 = _mm_mul_ps(LoadRow<Px>(r2), wx), m3 = _mm_mul_ps(LoadRow<Px>(r3), wx);
  // (p0 w0 + p1 w1) + (p2 w2 + p3 w3) per row, the rows in lanes 0 to 3.
  const __m128 s = _mm_hadd_ps(_mm_hadd_ps(m0, m1), _mm_hadd_ps(m2, m3));
  __m128 pair;
  if constexpr (kFused) {
    const __m128 q = _mm_mul_ps(wy, s);
    pair = VFma(wy, s, _mm_movehl_ps(q, q));  // fma(wy0, S0, wy2 S2), fma(wy1, S1, wy3 S3)
  } else {
    const __m128 p = _mm_mul_ps(wy, s);
    pair = _mm_add_ps(p, _mm_movehl_ps(p, p));  // wy0 S0 + wy2 S2, wy1 S1 + wy3 S3
  }
  const __m128 v = _mm_add_ss(pair, _mm_shuffle_ps(pair, pair, _MM_SHUFFLE(1, 1, 1, 1)));
  if constexpr (Px::type == RemapType32f)
    _mm_store_ss(pixel, v);
  else
    *pixel = static_cast<uint8_t>(RemapClamp(_mm_cvtss_si32(v), 0, 255));
}

#if KF_LEVEL >= 4
// Stores two four-sample pixels, one per half of `value` (8u: converted in
// the current rounding mode and saturated).
template <class Px, class Layout>
inline void StorePixelPair(typename Px::Sample* pixelA, typename Px::Sample* pixelB,
                           __m256 value) {
  if constexpr (Px::type == RemapType32f) {
    StorePixel<Px, Layout>(pixelA, _mm256_castps256_ps128(value));
    StorePixel<Px, Layout>(pixelB, _mm256_extractf128_ps(value, 1));
  } else {
    __m256i r = _mm256_cvtps_epi32(value);  // the current rounding mode
    r = _mm256_packs_epi32(r, r);
    r = _mm256_packus_epi16(r, r);
    const uint32_t a = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(r)));
    const uint32_t b = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(r, 1)));
    if constexpr (Layout::written == 4) {
      std::memcpy(pixelA, &a, 4);
      std::memcpy(pixelB, &b, 4);
    } else {
      const uint16_t a01 = static_cast<uint16_t>(a), b01 = static_cast<uint16_t>(b);
      std::memcpy(pixelA, &a01, 2);
      pixelA[2] = static_cast<uint8_t>(a >> 16);
      std::memcpy(pixelB, &b01, 2);
      pixelB[2] = static_cast<uint8_t>(b >> 16);
    }
  }
}

// Two four-sample pixels (8u or 32f) at once, one in each 128-bit half, for
// the warp rows, which step pairs:
// every lane gets exactly the operations of InteriorVectorChannels.
template <class Px, class Layout>
inline void InteriorPairChannels(const typename Px::Sample* blockA,
                                 const typename Px::Sample* blockB, int32_t srcStep,
                                 typename Px::Sample* pixelA, typename Px::Sample* pixelB,
                                 float fxA, float fyA, float fxB, float fyB) {
  const __m128 t = _mm_setr_ps(fxA, fyA, fxB, fyB);
  const __m128 u = _mm_mul_ps(_mm_set1_ps(0.5f), t);
  const __m128 v = _mm_sub_ps(t, _mm_set1_ps(1.0f));
  const __m128 q = _mm_mul_ps(_mm_set1_ps(3.0f), _mm_mul_ps(t, t));
  const __m128 vu = _mm_mul_ps(v, u);
  __m128 w[4];
  w[0] = VNeg(_mm_mul_ps(v, vu));
  w[1] = VFma(VFma(_mm_set1_ps(-5.0f), t, q), u, _mm_set1_ps(1.0f));
  w[2] = _mm_mul_ps(u, VFma(VNeg(VFma(_mm_set1_ps(3.0f), t, _mm_set1_ps(-4.0f))), t,
                            _mm_set1_ps(1.0f)));
  w[3] = _mm_mul_ps(t, vu);
  const __m256i xLanes = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
  const __m256i yLanes = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  __m256 wx[4], wy[4];
  for (int k = 0; k < 4; ++k) {
    wx[k] = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(w[k]), xLanes);
    wy[k] = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(w[k]), yLanes);
  }
  const __m256i tap0 = _mm256_broadcastsi128_si256(TapBytes<0>());
  const __m256i tap1 = _mm256_broadcastsi128_si256(TapBytes<1>());
  const __m256i tap2 = _mm256_broadcastsi128_si256(TapBytes<2>());
  const __m256i tap3 = _mm256_broadcastsi128_si256(TapBytes<3>());
  __m256 s[4];
  for (int row = 0; row < 4; ++row) {
    const typename Px::Sample* ra = catmull_rom_detail::StepBytes(blockA, int64_t{row} * srcStep);
    const typename Px::Sample* rb = catmull_rom_detail::StepBytes(blockB, int64_t{row} * srcStep);
    __m256 p0, p1, p2, p3;
    if constexpr (Px::type == RemapType8u) {
      const __m256i bytes = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ra))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb)), 1);
      p0 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, tap0));
      p1 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, tap1));
      p2 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, tap2));
      p3 = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, tap3));
    } else {
      p0 = _mm256_setr_m128(_mm_loadu_ps(ra), _mm_loadu_ps(rb));
      p1 = _mm256_setr_m128(_mm_loadu_ps(ra + 4), _mm_loadu_ps(rb + 4));
      p2 = _mm256_setr_m128(_mm_loadu_ps(ra + 8), _mm_loadu_ps(rb + 8));
      p3 = _mm256_setr_m128(_mm_loadu_ps(ra + 12), _mm_loadu_ps(rb + 12));
    }
    if (row == 0 || row == 2)
      s[row] = _mm256_add_ps(_mm256_fmadd_ps(p0, wx[0], _mm256_mul_ps(p1, wx[1])),
                             _mm256_fmadd_ps(p2, wx[2], _mm256_mul_ps(p3, wx[3])));
    else
      s[row] = _mm256_fmadd_ps(
          p0, wx[0], _mm256_fmadd_ps(p1, wx[1], _mm256_fmadd_ps(p2, wx[2], _mm256_mul_ps(p3, wx[3]))));
  }
  const __m256 value = _mm256_add_ps(_mm256_fmadd_ps(s[0], wy[0], _mm256_mul_ps(s[1], wy[1])),
                                     _mm256_fmadd_ps(s[2], wy[2], _mm256_mul_ps(s[3], wy[3])));
  StorePixelPair<Px, Layout>(pixelA, pixelB, value);
}

#if KF_LEVEL >= 5
KF_AVX512_WARNINGS_OFF
// One tap row of four pixels (one per 128-bit quarter) weighted: the taps
// in pairs (rows 0 and 2, and the rows' own sum) or as one chain (rows 1
// and 3), as InteriorPairChannels orders them.
__attribute__((always_inline)) inline __m512 QuadRowPairs(__m512 p0, __m512 p1, __m512 p2,
                                                          __m512 p3, const __m512 w[4]) {
  return _mm512_add_ps(_mm512_fmadd_ps(p0, w[0], _mm512_mul_ps(p1, w[1])),
                       _mm512_fmadd_ps(p2, w[2], _mm512_mul_ps(p3, w[3])));
}
__attribute__((always_inline)) inline __m512 QuadRowChain(__m512 p0, __m512 p1, __m512 p2,
                                                          __m512 p3, const __m512 w[4]) {
  return _mm512_fmadd_ps(
      p0, w[0], _mm512_fmadd_ps(p1, w[1], _mm512_fmadd_ps(p2, w[2], _mm512_mul_ps(p3, w[3]))));
}

// The 4x4 blocks of four 8u four-sample pixels, one per quarter, weighted
// by (wx, wy) per quarter and rounded in the current mode.
__attribute__((always_inline)) inline __m512i QuadBlockSums(const uint8_t* const* blocks,
                                                           int32_t srcStep, const __m512 wx[4],
                                                           const __m512 wy[4]) {
  const __m512i tap0 = _mm512_broadcast_i32x4(TapBytes<0>());
  const __m512i tap1 = _mm512_broadcast_i32x4(TapBytes<1>());
  const __m512i tap2 = _mm512_broadcast_i32x4(TapBytes<2>());
  const __m512i tap3 = _mm512_broadcast_i32x4(TapBytes<3>());
  __m512 s[4];
#pragma GCC unroll 4
  for (int row = 0; row < 4; ++row) {
    const int64_t off = int64_t{row} * srcStep;
    auto rowOf = [&](int k) {
      return _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(catmull_rom_detail::StepBytes(blocks[k], off)));
    };
    __m512i bytes = _mm512_castsi128_si512(rowOf(0));
    bytes = _mm512_inserti32x4(bytes, rowOf(1), 1);
    bytes = _mm512_inserti32x4(bytes, rowOf(2), 2);
    bytes = _mm512_inserti32x4(bytes, rowOf(3), 3);
    const __m512 p0 = _mm512_cvtepi32_ps(_mm512_shuffle_epi8(bytes, tap0));
    const __m512 p1 = _mm512_cvtepi32_ps(_mm512_shuffle_epi8(bytes, tap1));
    const __m512 p2 = _mm512_cvtepi32_ps(_mm512_shuffle_epi8(bytes, tap2));
    const __m512 p3 = _mm512_cvtepi32_ps(_mm512_shuffle_epi8(bytes, tap3));
    s[row] = (row == 0 || row == 2) ? QuadRowPairs(p0, p1, p2, p3, wx)
                                    : QuadRowChain(p0, p1, p2, p3, wx);
  }
  return _mm512_cvtps_epi32(QuadRowPairs(s[0], s[1], s[2], s[3], wy));
}

// Four 8u four-sample pixels at once, one per 128-bit quarter of a 512-bit
// vector, each with the lanes' operations of InteriorPairChannels.
template <class Layout>
inline void InteriorQuad8u(const uint8_t* const* blocks, int32_t srcStep, uint8_t* const* pixels,
                           const float* fx, const float* fy) {
  const __m128 fx4 = _mm_loadu_ps(fx), fy4 = _mm_loadu_ps(fy);
  const __m256 t = _mm256_setr_m128(_mm_unpacklo_ps(fx4, fy4), _mm_unpackhi_ps(fx4, fy4));
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 u = _mm256_mul_ps(_mm256_set1_ps(0.5f), t);
  const __m256 v = _mm256_sub_ps(t, one);
  const __m256 q = _mm256_mul_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(t, t));
  const __m256 vu = _mm256_mul_ps(v, u);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 w[4];
  w[0] = _mm256_xor_ps(_mm256_mul_ps(v, vu), sign);
  w[1] = _mm256_fmadd_ps(_mm256_fmadd_ps(_mm256_set1_ps(-5.0f), t, q), u, one);
  w[2] = _mm256_mul_ps(
      u, _mm256_fmadd_ps(
             _mm256_xor_ps(_mm256_fmadd_ps(_mm256_set1_ps(3.0f), t, _mm256_set1_ps(-4.0f)), sign),
             t, one));
  w[3] = _mm256_mul_ps(t, vu);
  const __m512i xLanes = _mm512_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6);
  const __m512i yLanes = _mm512_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3, 5, 5, 5, 5, 7, 7, 7, 7);
  __m512 wx[4], wy[4];
  for (int k = 0; k < 4; ++k) {
    wx[k] = _mm512_maskz_permutexvar_ps(0xFFFF, xLanes, _mm512_castps256_ps512(w[k]));
    wy[k] = _mm512_maskz_permutexvar_ps(0xFFFF, yLanes, _mm512_castps256_ps512(w[k]));
  }
  __m512i r = QuadBlockSums(blocks, srcStep, wx, wy);
  r = _mm512_packs_epi32(r, r);
  r = _mm512_packus_epi16(r, r);
  uint32_t out[4];
  out[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(r)));
  out[1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_extracti32x4_epi32(r, 1)));
  out[2] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_extracti32x4_epi32(r, 2)));
  out[3] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm512_extracti32x4_epi32(r, 3)));
  for (int k = 0; k < 4; ++k) {
    if constexpr (Layout::written == 4) {
      std::memcpy(pixels[k], &out[k], 4);
    } else {
      const uint16_t lo = static_cast<uint16_t>(out[k]);
      std::memcpy(pixels[k], &lo, 2);
      pixels[k][2] = static_cast<uint8_t>(out[k] >> 16);
    }
  }
}
KF_AVX512_WARNINGS_ON
#endif
#endif

#if KF_LEVEL >= 4
// ---- Eight interior points at once (levels 4 and 5) ----------------------
//
// The row front end hands over eight interior points; their weights are
// formed in 256-bit vectors (each lane the operations of VectorWeights),
// then the points are computed in 256-bit vectors, every lane with the
// operations of the single-point forms.

#define KF_CATMULL_ROM_INLINE __attribute__((always_inline)) inline

KF_CATMULL_ROM_INLINE void EightWeights(__m256 t, __m256 w[4]) {
  const __m256 one = _mm256_set1_ps(1.0f), sign = _mm256_set1_ps(-0.0f);
  const __m256 u = _mm256_mul_ps(_mm256_set1_ps(0.5f), t);
  const __m256 v = _mm256_sub_ps(t, one);
  const __m256 q = _mm256_mul_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(t, t));
  const __m256 vu = _mm256_mul_ps(v, u);
  w[0] = _mm256_xor_ps(_mm256_mul_ps(v, vu), sign);
  w[1] = _mm256_fmadd_ps(_mm256_fmadd_ps(_mm256_set1_ps(-5.0f), t, q), u, one);
  w[2] = _mm256_mul_ps(
      u, _mm256_fmadd_ps(
             _mm256_xor_ps(_mm256_fmadd_ps(_mm256_set1_ps(3.0f), t, _mm256_set1_ps(-4.0f)), sign),
             t, one));
  w[3] = _mm256_mul_ps(t, vu);
}

// One tap row of two four-sample pixels: tap k of pixel A in the low half,
// of pixel B in the high half.
template <class Px>
KF_CATMULL_ROM_INLINE void PairTaps(const typename Px::Sample* ra, const typename Px::Sample* rb,
                                    __m256 p[4]) {
  if constexpr (Px::type == RemapType8u) {
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ra))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb)), 1);
    p[0] = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, _mm256_broadcastsi128_si256(TapBytes<0>())));
    p[1] = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, _mm256_broadcastsi128_si256(TapBytes<1>())));
    p[2] = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, _mm256_broadcastsi128_si256(TapBytes<2>())));
    p[3] = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, _mm256_broadcastsi128_si256(TapBytes<3>())));
  } else {
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) p[k] = _mm256_setr_m128(_mm_loadu_ps(ra + 4 * k), _mm_loadu_ps(rb + 4 * k));
  }
}

// Lane L of each 128-bit half spread over that half: with weights formed
// on (fx, fy) pairs of points, an in-lane shuffle hands two points their x
// (or y) weights, one point per half, without a cross-lane permute.
template <int L>
KF_CATMULL_ROM_INLINE __m256 SpreadInLane(__m256 w) {
  return _mm256_permute_ps(w, L * 0x55);
}

// The value of two four-sample pixels (8u or 32f C4/AC4), tap blocks ra
// (low half) and rb (high half), with their weights already spread, by the
// fused recipe of InteriorVectorChannels: rows 0 and 2 in fused pairs,
// rows 1 and 3 in the chain, the y sum in fused pairs.
template <class Px>
KF_CATMULL_ROM_INLINE __m256 SpreadPairChannels(const typename Px::Sample* ra,
                                                const typename Px::Sample* rb, int32_t srcStep,
                                                const __m256 wx[4], const __m256 wy[4]) {
  __m256 p[4];
  PairTaps<Px>(ra, rb, p);
  const __m256 s0 = _mm256_add_ps(_mm256_fmadd_ps(p[0], wx[0], _mm256_mul_ps(p[1], wx[1])),
                                  _mm256_fmadd_ps(p[2], wx[2], _mm256_mul_ps(p[3], wx[3])));
  ra = catmull_rom_detail::StepBytes(ra, srcStep);
  rb = catmull_rom_detail::StepBytes(rb, srcStep);
  PairTaps<Px>(ra, rb, p);
  const __m256 s1 = _mm256_fmadd_ps(
      p[0], wx[0], _mm256_fmadd_ps(p[1], wx[1], _mm256_fmadd_ps(p[2], wx[2], _mm256_mul_ps(p[3], wx[3]))));
  const __m256 top = _mm256_fmadd_ps(s0, wy[0], _mm256_mul_ps(s1, wy[1]));
  ra = catmull_rom_detail::StepBytes(ra, srcStep);
  rb = catmull_rom_detail::StepBytes(rb, srcStep);
  PairTaps<Px>(ra, rb, p);
  const __m256 s2 = _mm256_add_ps(_mm256_fmadd_ps(p[0], wx[0], _mm256_mul_ps(p[1], wx[1])),
                                  _mm256_fmadd_ps(p[2], wx[2], _mm256_mul_ps(p[3], wx[3])));
  ra = catmull_rom_detail::StepBytes(ra, srcStep);
  rb = catmull_rom_detail::StepBytes(rb, srcStep);
  PairTaps<Px>(ra, rb, p);
  const __m256 s3 = _mm256_fmadd_ps(
      p[0], wx[0], _mm256_fmadd_ps(p[1], wx[1], _mm256_fmadd_ps(p[2], wx[2], _mm256_mul_ps(p[3], wx[3]))));
  const __m256 bottom = _mm256_fmadd_ps(s2, wy[2], _mm256_mul_ps(s3, wy[3]));
  return _mm256_add_ps(top, bottom);
}

// Points K and K + 4 of an eight-point block, from weights formed on the
// interleaved fractions (lanes fx, fy of points 4h + K, 4h + K + 1 in half
// h, see EightChannels): L = 0 takes the first point of each half, 1 the
// second.
template <class Px, int K, int L>
KF_CATMULL_ROM_INLINE __m256 InterleavedPair(const typename Px::Sample* const* blocks,
                                             int32_t srcStep, const __m256 w[4]) {
  const __m256 wx[4] = {SpreadInLane<2 * L>(w[0]), SpreadInLane<2 * L>(w[1]),
                        SpreadInLane<2 * L>(w[2]), SpreadInLane<2 * L>(w[3])};
  const __m256 wy[4] = {SpreadInLane<2 * L + 1>(w[0]), SpreadInLane<2 * L + 1>(w[1]),
                        SpreadInLane<2 * L + 1>(w[2]), SpreadInLane<2 * L + 1>(w[3])};
  return SpreadPairChannels<Px>(blocks[K], blocks[K + 4], srcStep, wx, wy);
}

// Eight four-sample pixels: tap blocks and destination pixels by point,
// fractions in lane order. The weights of x and y are formed together on
// the interleaved fractions (each lane the operations of VectorWeights), so
// points k and k + 4 share a vector, one per half, and take their weights by
// in-lane shuffles.
template <class Px, class Layout>
KF_CATMULL_ROM_INLINE void EightChannels(const typename Px::Sample* const* blocks,
                                         int32_t srcStep, typename Px::Sample* const* pixels,
                                         __m256 fx, __m256 fy) {
  __m256 wLo[4], wHi[4];
  // Lanes fx0 fy0 fx1 fy1 | fx4 fy4 fx5 fy5, and the same for 2, 3, 6, 7.
  EightWeights(_mm256_unpacklo_ps(fx, fy), wLo);
  EightWeights(_mm256_unpackhi_ps(fx, fy), wHi);
  const __m256 v04 = InterleavedPair<Px, 0, 0>(blocks, srcStep, wLo);
  const __m256 v15 = InterleavedPair<Px, 1, 1>(blocks, srcStep, wLo);
  if constexpr (Px::type == RemapType8u && Layout::written == 4) {
    // Eight whole contiguous pixels: converted in the current rounding mode,
    // saturated as one pixel alone would be, and stored at once.
    const __m256 v26 = InterleavedPair<Px, 2, 0>(blocks, srcStep, wHi);
    const __m256 v37 = InterleavedPair<Px, 3, 1>(blocks, srcStep, wHi);
    // Pixels 0 1 | 4 5 and 2 3 | 6 7, then 0 1 2 3 | 4 5 6 7.
    const __m256i lo = _mm256_packs_epi32(_mm256_cvtps_epi32(v04), _mm256_cvtps_epi32(v15));
    const __m256i hi = _mm256_packs_epi32(_mm256_cvtps_epi32(v26), _mm256_cvtps_epi32(v37));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels[0]), _mm256_packus_epi16(lo, hi));
  } else {
    StorePixelPair<Px, Layout>(pixels[0], pixels[4], v04);
    StorePixelPair<Px, Layout>(pixels[1], pixels[5], v15);
    StorePixelPair<Px, Layout>(pixels[2], pixels[6], InterleavedPair<Px, 2, 0>(blocks, srcStep, wHi));
    StorePixelPair<Px, Layout>(pixels[3], pixels[7], InterleavedPair<Px, 3, 1>(blocks, srcStep, wHi));
  }
}

#if KF_LEVEL >= 5
KF_AVX512_WARNINGS_OFF
// Eight 8u C4 points at level 5, four per 512-bit vector (one pixel in each
// 128-bit quarter): the lanes carry the operations of EightChannels, in
// half the instructions. The weights of x and y of all eight points are
// formed in one vector on the interleaved fractions, then handed to the
// quarters by one in-lane shuffle per weight and axis.
// Points 4Q .. 4Q + 3 of the eight, one per quarter; w from the interleaved
// fractions.
template <int Q>
KF_CATMULL_ROM_INLINE __m512i EightBytesQuad(const uint8_t* const* blocks, int32_t srcStep,
                                             const __m512 w[4]) {
  // Quarter j of w holds the weights of points j and 4 + j, x then y
  // (see EightBytesC4): an in-lane broadcast hands them to the quarters.
  constexpr int xLane = Q * 0x55, yLane = (Q + 2) * 0x55;
  const __m512 wx[4] = {_mm512_permute_ps(w[0], xLane), _mm512_permute_ps(w[1], xLane),
                        _mm512_permute_ps(w[2], xLane), _mm512_permute_ps(w[3], xLane)};
  const __m512 wy[4] = {_mm512_permute_ps(w[0], yLane), _mm512_permute_ps(w[1], yLane),
                        _mm512_permute_ps(w[2], yLane), _mm512_permute_ps(w[3], yLane)};
  return QuadBlockSums(blocks + 4 * Q, srcStep, wx, wy);
}

KF_CATMULL_ROM_INLINE void EightBytesC4(const uint8_t* const* blocks, int32_t srcStep,
                                        uint8_t* dst, __m256 fx, __m256 fy) {
  // Quarter j: fx of points j and 4 + j, then their fy.
  const __m512i interleave = _mm512_setr_epi32(0, 4, 16, 20, 1, 5, 17, 21, 2, 6, 18, 22, 3, 7,
                                               19, 23);
  const __m512 t = _mm512_permutex2var_ps(_mm512_castps256_ps512(fx), interleave,
                                          _mm512_castps256_ps512(fy));
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512i sign = _mm512_set1_epi32(static_cast<int32_t>(0x80000000u));
  const __m512 u = _mm512_mul_ps(_mm512_set1_ps(0.5f), t);
  const __m512 v = _mm512_sub_ps(t, one);
  const __m512 q = _mm512_mul_ps(_mm512_set1_ps(3.0f), _mm512_mul_ps(t, t));
  const __m512 vu = _mm512_mul_ps(v, u);
  __m512 w[4];
  w[0] = _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(_mm512_mul_ps(v, vu)), sign));
  w[1] = _mm512_fmadd_ps(_mm512_fmadd_ps(_mm512_set1_ps(-5.0f), t, q), u, one);
  w[2] = _mm512_mul_ps(
      u, _mm512_fmadd_ps(
             _mm512_castsi512_ps(_mm512_xor_si512(
                 _mm512_castps_si512(_mm512_fmadd_ps(_mm512_set1_ps(3.0f), t, _mm512_set1_ps(-4.0f))),
                 sign)),
             t, one));
  w[3] = _mm512_mul_ps(t, vu);
  const __m512i lo = EightBytesQuad<0>(blocks, srcStep, w);
  const __m512i hi = EightBytesQuad<1>(blocks, srcStep, w);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), RemapPackEightC4(lo, hi));
}
KF_AVX512_WARNINGS_ON
#endif

// Eight 32f C1 points, with the operations of InteriorVectorC1 lane by
// lane: each tap row times its point's x weights, the row sums by
// horizontal adds (taps 0+1 and 2+3, then the two), landing as one vector
// per tap row with point k in lane k; the y sum then runs on those vectors.
KF_CATMULL_ROM_INLINE void EightC1(const float* const* blocks, int32_t srcStep, float* dst,
                                   __m256 fx, __m256 fy) {
  __m256 wX[4], wY[4];
  EightWeights(fx, wX);
  EightWeights(fy, wY);
  // x weights of point k (k = 0..3) in the low half and of point k + 4 in
  // the high half of wx[k].
  const __m256 a01 = _mm256_unpacklo_ps(wX[0], wX[1]), b01 = _mm256_unpackhi_ps(wX[0], wX[1]);
  const __m256 a23 = _mm256_unpacklo_ps(wX[2], wX[3]), b23 = _mm256_unpackhi_ps(wX[2], wX[3]);
  const __m256 wx[4] = {
      _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(a01), _mm256_castps_pd(a23))),
      _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(a01), _mm256_castps_pd(a23))),
      _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(b01), _mm256_castps_pd(b23))),
      _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(b01), _mm256_castps_pd(b23)))};
  __m256 sums[4];
#pragma GCC unroll 4
  for (int r = 0; r < 4; ++r) {
    const int64_t off = int64_t{r} * srcStep;
    __m256 m[4];
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
      m[k] = _mm256_mul_ps(
          _mm256_setr_m128(_mm_loadu_ps(catmull_rom_detail::StepBytes(blocks[k], off)),
                           _mm_loadu_ps(catmull_rom_detail::StepBytes(blocks[k + 4], off))),
          wx[k]);
    sums[r] = _mm256_hadd_ps(_mm256_hadd_ps(m[0], m[1]), _mm256_hadd_ps(m[2], m[3]));
  }
  const __m256 value =
      _mm256_add_ps(_mm256_fmadd_ps(wY[0], sums[0], _mm256_mul_ps(wY[2], sums[2])),
                    _mm256_fmadd_ps(wY[1], sums[1], _mm256_mul_ps(wY[3], sums[3])));
  _mm256_storeu_ps(dst, value);
}

#undef KF_CATMULL_ROM_INLINE

#endif

template <class Px, class Layout>
inline void Interior(const typename Px::Sample* block, int32_t srcStep, typename Px::Sample* pixel,
                     Work<Px> fx, Work<Px> fy) {
  if constexpr (Px::type == RemapType8u || Px::type == RemapType32f) {
    if constexpr (Layout::layout == RemapLayoutC1)
      InteriorVectorC1<Px>(block, srcStep, pixel, fx, fy);
    else
      InteriorVectorChannels<Px, Layout>(block, srcStep, pixel, fx, fy);
  } else {
    InteriorScalar<Px, Layout>(block, srcStep, pixel, fx, fy);
  }
}

#endif  // KF_LEVEL >= 1

}  // namespace catmull_rom_point_detail

// Where a point inside the ROI falls: its tap start, fractions and whether
// its 16 taps lie inside the image (then `block` is tap (ix - 1, iy - 1)).
template <class Px, class Layout>
struct CatmullRomSpot {
  const typename Px::Sample* block;
  catmull_rom_point_detail::Work<Px> fx, fy;
  bool interior;
};

template <class Px, class Layout>
inline CatmullRomSpot<Px, Layout> LocateCatmullRomPoint(const typename Px::Sample* src,
                                                        int32_t srcStep, typename Px::Map x,
                                                        typename Px::Map y, int32_t srcXmax,
                                                        int32_t srcYmax) {
  using F = catmull_rom_point_detail::Work<Px>;
  CatmullRomSpot<Px, Layout> p;
  const int32_t ix = RemapTrunc(static_cast<double>(x) + 1e-7);
  const int32_t iy = RemapTrunc(static_cast<double>(y) + 1e-7);
  p.fx = static_cast<F>(x) - static_cast<F>(ix);
  p.fy = static_cast<F>(y) - static_cast<F>(iy);
  p.interior = ix >= 1 && int64_t{ix} <= int64_t{srcXmax} - 2 && iy >= 1 &&
               int64_t{iy} <= int64_t{srcYmax} - 2;
  p.block = p.interior ? catmull_rom_detail::StepBytes(src, int64_t{iy - 1} * srcStep) +
                             int64_t{ix - 1} * Layout::stride
                       : nullptr;
  return p;
}

// The interior value of a located point, as this level computes it.
template <class Px, class Layout>
inline void CatmullRomInteriorValue(const CatmullRomSpot<Px, Layout>& p, int32_t srcStep,
                                    typename Px::Sample* pixel) {
#if KF_LEVEL == 0
  catmull_rom_detail::Block(p.block, srcStep, Layout::stride, pixel, Layout::written, p.fx, p.fy);
#else
  catmull_rom_point_detail::Interior<Px, Layout>(p.block, srcStep, pixel, p.fx, p.fy);
#endif
}

// The border value of a located point: this level's clamped helper.
template <class Px, class Layout>
inline void CatmullRomBorderValue(const CatmullRomSpot<Px, Layout>& p,
                                  const typename Px::Sample* src, int32_t srcStep,
                                  typename Px::Sample* pixel, typename Px::Map x,
                                  typename Px::Map y, int32_t srcXmax, int32_t srcYmax) {
  CatmullRomClampedPoint(src, srcStep, Layout::stride, pixel, Layout::written, x, y, p.fx, p.fy,
                         srcXmax + 1, srcYmax + 1);
}

// The Catmull-Rom value of a point already inside the ROI, written into the
// written channels of `pixel`. srcXmax, srcYmax: source width and height - 1.
template <class Px, class Layout>
inline void CatmullRomPoint(const typename Px::Sample* src, int32_t srcStep,
                            typename Px::Sample* pixel, typename Px::Map x, typename Px::Map y,
                            int32_t srcXmax, int32_t srcYmax) {
  const CatmullRomSpot<Px, Layout> p =
      LocateCatmullRomPoint<Px, Layout>(src, srcStep, x, y, srcXmax, srcYmax);
  if (p.interior)
    CatmullRomInteriorValue(p, srcStep, pixel);
  else
    CatmullRomBorderValue(p, src, srcStep, pixel, x, y, srcXmax, srcYmax);
}

KF_LEVEL_END

#endif  // KF_ENGINE_REMAP_CATMULL_ROM_POINT_H
