// The frame every remap cell is built on, in the level namespace of the
// source that includes it (include at file scope, after nothing else of the
// level): bounds converted once per call, each map point classed inside the
// ROI, in the smooth band or beyond it, source and row addressing, the band
// blend shared by every smooth-edge family, and the row loops.
//
// A NaN in either coordinate is beyond the band and outside the ROI: every
// test below is written so that a NaN fails it, and no index is ever formed
// from one. Source offsets are 64-bit products.
#ifndef KF_ENGINE_REMAP_REMAP_CELL_H
#define KF_ENGINE_REMAP_REMAP_CELL_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/core/level.h"
#include "engine/remap/remap.h"
#include "engine/remap/remap_types.h"

KF_LEVEL_BEGIN

constexpr RemapLevelGroup kRemapLevelGroup = kRemapLevelGroupOfLevel[KF_LEVEL];

// ---- Conversions with the processor's semantics -----------------------------

// Toward zero; out of range gives INT32_MIN, as the instruction does.
inline int32_t RemapTrunc(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }
inline int32_t RemapTrunc(double v) { return _mm_cvttsd_si32(_mm_set_sd(v)); }
// In the current rounding mode (ties to even by default; never changed here).
inline int32_t RemapRound(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }
inline int32_t RemapRound(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }

#if KF_LEVEL >= 4
// a * b + c with one rounding: only where a Part fuses.
inline float RemapFma(float a, float b, float c) {
  return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
}
inline double RemapFma(double a, double b, double c) {
  return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(a), _mm_set_sd(b), _mm_set_sd(c)));
}
#endif

inline int32_t RemapClamp(int32_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// ---- Addressing -------------------------------------------------------------

// Row i of a destination or map: base + i x step bytes, in 64 bits.
template <class T>
inline T* RemapRowAt(T* base, int32_t step, int32_t i) {
  using Byte = std::conditional_t<std::is_const_v<T>, const char, char>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + int64_t{i} * step);
}

// Sample 0 of source pixel (ix, iy) of an interleaved layout.
template <class Px, class Layout>
inline const typename Px::Sample* RemapSourcePixel(const void* src, int32_t srcStep, int32_t ix,
                                                   int32_t iy) {
  return reinterpret_cast<const typename Px::Sample*>(
      static_cast<const char*>(src) + int64_t{iy} * srcStep +
      int64_t{ix} * (Layout::stride * Px::sampleSize));
}

// ---- Bounds and classing ----------------------------------------------------

// The ROI (inclusive) and the band around it, converted once per call to the
// map's type M. Level 0 forms the band bound on the integer and converts it;
// levels 1 to 5 convert the bound and add -1 or +1 in M. The two agree for
// every bound M holds exactly.
template <class M>
struct RemapBounds {
  M x0, y0, x1, y1;
  M bandX0, bandY0, bandX1, bandY1;
  int32_t roiXmin, roiYmin, roiXmax, roiYmax;
};

template <class M>
inline RemapBounds<M> MakeRemapBounds(int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,
                                      int32_t roiYmax) {
  RemapBounds<M> b;
  b.roiXmin = roiXmin;
  b.roiYmin = roiYmin;
  b.roiXmax = roiXmax;
  b.roiYmax = roiYmax;
  b.x0 = static_cast<M>(roiXmin);
  b.y0 = static_cast<M>(roiYmin);
  b.x1 = static_cast<M>(roiXmax);
  b.y1 = static_cast<M>(roiYmax);
  if constexpr (KF_LEVEL == 0) {
    b.bandX0 = static_cast<M>(int64_t{roiXmin} - 1);
    b.bandY0 = static_cast<M>(int64_t{roiYmin} - 1);
    b.bandX1 = static_cast<M>(int64_t{roiXmax} + 1);
    b.bandY1 = static_cast<M>(int64_t{roiYmax} + 1);
  } else {
    b.bandX0 = b.x0 - M(1);
    b.bandY0 = b.y0 - M(1);
    b.bandX1 = b.x1 + M(1);
    b.bandY1 = b.y1 + M(1);
  }
  return b;
}

enum class RemapPointClass { Beyond, Inside, Band };

// Inclusive ROI test; false for a NaN.
template <class M>
inline bool RemapInsideRoi(M x, M y, const RemapBounds<M>& b) {
  return x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1;
}

// Inclusive band test; false for a NaN (so a NaN is beyond the band).
template <class M>
inline bool RemapInsideBand(M x, M y, const RemapBounds<M>& b) {
  return x >= b.bandX0 && x <= b.bandX1 && y >= b.bandY0 && y <= b.bandY1;
}

template <class M>
inline RemapPointClass ClassifyRemapPoint(M x, M y, const RemapBounds<M>& b) {
  if (!RemapInsideBand(x, y, b)) return RemapPointClass::Beyond;
  return RemapInsideRoi(x, y, b) ? RemapPointClass::Inside : RemapPointClass::Band;
}

// ---- The smooth band --------------------------------------------------------

// Edge pixel and weights of a band point: old-value weight a, edge weight w
// (the shared blend reads w at level 0 only).
template <class M>
struct RemapBandPoint {
  int32_t ex, ey;
  M a, w;
};

// Per axis: outside below, the ROI's first index and the distance to it;
// outside above, the last index; inside, trunc(x) (not rounded), kept within
// the ROI so that a float-rounded bound above 2^24 cannot name the column
// past the image.
template <class M>
inline RemapBandPoint<M> RemapBandWeights(M x, M y, const RemapBounds<M>& b) {
  RemapBandPoint<M> p;
  M dx = M(1), dy = M(1);
  bool outX = true, outY = true;
  if (x < b.x0) {
    p.ex = b.roiXmin;
    dx = b.x0 - x;
  } else if (x > b.x1) {
    p.ex = b.roiXmax;
    dx = x - b.x1;
  } else {
    outX = false;
    p.ex = RemapClamp(RemapTrunc(x), b.roiXmin, b.roiXmax);
  }
  if (y < b.y0) {
    p.ey = b.roiYmin;
    dy = b.y0 - y;
  } else if (y > b.y1) {
    p.ey = b.roiYmax;
    dy = y - b.y1;
  } else {
    outY = false;
    p.ey = RemapClamp(RemapTrunc(y), b.roiYmin, b.roiYmax);
  }
  if (outX && outY) {
    // A corner: the edge weight is the product of the two axes' fades.
    const M fadeX = M(1) - dx, fadeY = M(1) - dy;
#if KF_LEVEL >= 4
    p.a = RemapFma(-fadeX, fadeY, M(1));
    p.w = fadeX * fadeY;  // e: the 64f Lanczos band forms its own a from it
#else
    p.w = fadeX * fadeY;
    p.a = M(1) - p.w;
#endif
  } else {
    p.a = outX ? dx : dy;
    p.w = M(1) - p.a;
  }
  return p;
}

// Which channels' blends levels 4 and 5 fuse: every channel handled in
// vector form (C3, C4, AC4) and the one-channel float cells; not the
// one-channel integer cells, and not sample 2 of 64f C3 and AC4. A family
// whose Parts fuse otherwise passes its own policy to RemapBandBlend.
template <class Px, class Layout>
struct RemapBandFusion {
  static constexpr bool Channel(int c) {
    if (Layout::stride == 1) return !Px::isInteger;
    if (Px::type == RemapType64f && Layout::layout != RemapLayoutC4 && c == 2) return false;
    return true;
  }
};

// Stores a blended value: integers rounded (level 0 halves up for 8u and
// 16u and away from zero for 16s, from a double sum; levels 1 to 5 in the
// processor's mode) and kept in range (the value lies between edge and old,
// so this never clips); floats as computed.
template <class Px, class M>
inline typename Px::Sample RemapStoreBlend(M v) {
  using S = typename Px::Sample;
  if constexpr (!Px::isInteger) {
    return static_cast<S>(v);
  } else {
    int32_t i;
    if constexpr (KF_LEVEL == 0) {
      double r = static_cast<double>(v);
      if constexpr (Px::type == RemapType16s)
        r = r > 0 ? r + 0.5 : r - 0.5;
      else
        r = r + 0.5;
      i = RemapTrunc(r);
    } else {
      i = RemapRound(v);
    }
    return static_cast<S>(RemapClamp(i, Px::minValue, Px::maxValue));
  }
}

// One channel: level 0 edge x w + old x a; levels 1 to 5 edge + (old - edge)
// x a, fused at levels 4 and 5 where `fuse` says.
template <class Px>
inline typename Px::Sample RemapBlendSample(typename Px::Sample edge, typename Px::Sample old,
                                            const RemapBandPoint<typename Px::Map>& p,
                                            [[maybe_unused]] bool fuse) {
  using M = typename Px::Map;
  const M e = static_cast<M>(edge), o = static_cast<M>(old);
  M v;
  if constexpr (KF_LEVEL == 0) {
    v = e * p.w + o * p.a;
  } else {
    const M d = o - e;
#if KF_LEVEL >= 4
    if (fuse) return RemapStoreBlend<Px>(RemapFma(d, p.a, e));
#endif
    v = d * p.a + e;
  }
  return RemapStoreBlend<Px>(v);
}

#if KF_LEVEL >= 1
// 8u four-channel blend with the channels side by side: the same
// conversions, order and rounding as RemapBlendSample, packed with
// saturation (which never clips).
inline void RemapBlend8uC4Vector(const uint8_t* edge, uint8_t* pixel, float a) {
  const __m128i zero = _mm_setzero_si128();
  uint32_t eb, ob;
  std::memcpy(&eb, edge, 4);
  std::memcpy(&ob, pixel, 4);
  const __m128 e = _mm_cvtepi32_ps(
      _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(eb)), zero), zero));
  const __m128 o = _mm_cvtepi32_ps(
      _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(ob)), zero), zero));
  const __m128 d = _mm_sub_ps(o, e);
#if KF_LEVEL >= 4
  const __m128 v = _mm_fmadd_ps(d, _mm_set1_ps(a), e);
#else
  const __m128 v = _mm_add_ps(_mm_mul_ps(d, _mm_set1_ps(a)), e);
#endif
  __m128i r = _mm_cvtps_epi32(v);
  r = _mm_packs_epi32(r, r);
  r = _mm_packus_epi16(r, r);
  const uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(r));
  std::memcpy(pixel, &out, 4);
}
#endif

// The band rule for one point already classed Band: blends the edge pixel
// into the written channels of the destination pixel (AC4's fourth sample is
// never written).
template <class Px, class Layout, class Fusion = RemapBandFusion<Px, Layout>>
inline void RemapBandBlend(const void* src, int32_t srcStep, typename Px::Sample* pixel,
                           typename Px::Map x, typename Px::Map y,
                           const RemapBounds<typename Px::Map>& b) {
  const RemapBandPoint<typename Px::Map> p = RemapBandWeights(x, y, b);
  const typename Px::Sample* edge = RemapSourcePixel<Px, Layout>(src, srcStep, p.ex, p.ey);
#if KF_LEVEL >= 1
  if constexpr (Px::type == RemapType8u && Layout::layout == RemapLayoutC4 &&
                Fusion::Channel(0) && Fusion::Channel(1) && Fusion::Channel(2) &&
                Fusion::Channel(3)) {
    RemapBlend8uC4Vector(edge, pixel, p.a);
    return;
  }
#endif
  for (int c = 0; c < Layout::written; ++c)
    pixel[c] = RemapBlendSample<Px>(edge[c], pixel[c], p, Fusion::Channel(c));
}

// ---- Row loops --------------------------------------------------------------

// The pointer types a row function takes: source sample, destination sample,
// map element; `rest` counts the int32 arguments after the y-map row.
template <class F>
struct RemapRowTraits;
template <class S, class D, class M, class... Rest>
struct RemapRowTraits<void (*)(const S*, int32_t, D*, const M*, const M*, Rest...)> {
  using Src = S;
  using Dst = D;
  using Map = M;
  static constexpr int rest = static_cast<int>(sizeof...(Rest));
};

// A cell that hands each destination row, top first, to Row: (src, srcStep,
// dst row, x-map row, y-map row, width, roiXmin, roiYmin, roiXmax, roiYmax,
// srcXmax, srcYmax). Rows that take ten arguments get the first ten. A
// height of zero or less calls nothing; the width is the row's to test.
template <auto Row>
void RowLoopCell(const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,
                 int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,
                 int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,
                 int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {
  using T = RemapRowTraits<decltype(Row)>;
  static_assert(T::rest == 5 || T::rest == 7, "a row takes 10 or 12 arguments");
  const auto* s = static_cast<const typename T::Src*>(src);
  for (int32_t i = 0; i < dstHeight; ++i) {
    auto* d = RemapRowAt(static_cast<typename T::Dst*>(dst), dstStep, i);
    const auto* xr = RemapRowAt(static_cast<const typename T::Map*>(xMap), xMapStep, i);
    const auto* yr = RemapRowAt(static_cast<const typename T::Map*>(yMap), yMapStep, i);
    if constexpr (T::rest == 5)
      Row(s, srcStep, d, xr, yr, dstWidth, roiXmin, roiYmin, roiXmax, roiYmax);
    else
      Row(s, srcStep, d, xr, yr, dstWidth, roiXmin, roiYmin, roiXmax, roiYmax, srcXmax, srcYmax);
  }
}

// The row loop with a pixel stride: Row also gets the samples per pixel and
// the samples to compute (C1 1, 1; C3 3, 3; C4 4, 4; AC4 4, 3).
template <auto Row, int PixelStride, int Channels>
void RowLoopStrideCell(const void* src, int32_t srcStep, void* dst, int32_t dstStep,
                       const void* xMap, int32_t xMapStep, const void* yMap, int32_t yMapStep,
                       int32_t dstWidth, int32_t dstHeight, int32_t roiXmin, int32_t roiYmin,
                       int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {
  using T = RemapRowTraits<decltype(Row)>;
  static_assert(T::rest == 9, "a stride row takes 14 arguments");
  const auto* s = static_cast<const typename T::Src*>(src);
  for (int32_t i = 0; i < dstHeight; ++i) {
    auto* d = RemapRowAt(static_cast<typename T::Dst*>(dst), dstStep, i);
    const auto* xr = RemapRowAt(static_cast<const typename T::Map*>(xMap), xMapStep, i);
    const auto* yr = RemapRowAt(static_cast<const typename T::Map*>(yMap), yMapStep, i);
    Row(s, srcStep, d, xr, yr, dstWidth, roiXmin, roiYmin, roiXmax, roiYmax, srcXmax, srcYmax,
        PixelStride, Channels);
  }
}

// ---- The table's hook -------------------------------------------------------

// Each family's header specialises CellOf for its method tag with
//   template <class Px, class Layout, int Group>
//   static constexpr auto For();
// answering the cell of that slot (a RemapKernelFn), or RemapNoCell{} for a
// slot it does not fill (remap_table.lv.cpp keeps what another family put
// there). The answer's type, not its value, tells the two apart.
struct RemapNoCell {};

template <class Method>
struct CellOf;

#if KF_LEVEL >= 5
KF_AVX512_WARNINGS_OFF
// Eight 8u C4 pixels from their channel sums: lo holds points 0 to 3 (one
// per 128-bit quarter), hi points 4 to 7. Each is saturated as one pixel
// alone would be (to 16 bits, then to bytes), after which quarter k holds
// points k and 4 + k in its first two 32-bit lanes; they are picked in order.
inline __m256i RemapPackEightC4(__m512i lo, __m512i hi) {
  const __m512i words = _mm512_packs_epi32(lo, hi);
  const __m512i bytes = _mm512_packus_epi16(words, words);
  return _mm512_castsi512_si256(_mm512_permutexvar_epi32(
      _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 0, 0, 0, 0, 0, 0, 0, 0), bytes));
}
KF_AVX512_WARNINGS_ON
#endif

KF_LEVEL_END

#endif  // KF_ENGINE_REMAP_REMAP_CELL_H
