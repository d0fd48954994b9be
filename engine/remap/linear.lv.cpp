// Bilinear remap cells and rows of this level (see linear.h).
#include <immintrin.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/core/level.h"
#include "engine/remap/linear.h"

KF_LEVEL_BEGIN

namespace {

// ============================================================================
// Hand-written rows: 8u, 16u, 32f. The same arithmetic at every level.
// ============================================================================

// One axis of a block: the columns (rows) of the two taps and the fraction.
// The block ends at `upper` for a point on it (fraction 1); a one-column
// region at 0 would start it at -1, whose tap (weight 0) is read from 0.
struct HandAxis {
  int32_t lo, hi;
  float f;
};

inline HandAxis HandAxisOf(float v, int32_t upper) {
  const int32_t i = RemapTrunc(v);
  const int32_t i0 = i >= upper ? upper - 1 : i;
  return HandAxis{i0 < 0 ? 0 : i0, i0 + 1, v - static_cast<float>(i0)};
}

// The unchecked rows compute a point only when its block stays in the
// source: -1 < v < last + 1, or v == 0 for a source one sample wide. NaN
// fails both.
inline bool UncheckedAxisOk(float v, int32_t last) {
  if (last < 1) return v == 0.f;
  return v > -1.f && v < static_cast<float>(int64_t{last} + 1);
}

// Where channel c of source pixel (col, row) lives, for interleaved
// (Planes == 0, one base, Stride samples a pixel) or planar sources.
template <class S, int Stride, int Planes>
struct HandSource {
  const void* const* planes;
  const S* base;
  int32_t step;
  const S* At(int c, int32_t col, int32_t row) const {
    if constexpr (Planes == 0)
      return reinterpret_cast<const S*>(reinterpret_cast<const char*>(base) +
                                        int64_t{row} * step +
                                        (int64_t{col} * Stride + c) * int64_t{sizeof(S)});
    else
      return reinterpret_cast<const S*>(static_cast<const char*>(planes[c]) +
                                        int64_t{row} * step + int64_t{col} * int64_t{sizeof(S)});
  }
};

template <class S, int Stride, int Planes>
struct HandDest {
  void* const* planes;
  S* base;
  S* At(int c, int32_t j) const {
    if constexpr (Planes == 0)
      return base + int64_t{j} * Stride + c;
    else
      return static_cast<S*>(planes[c]) + j;
  }
};

enum class HandForm { WeightedSum, VerticalFirst, Difference };

// One float block: the three orders of the float and 16-bit rows, every
// operation rounded to single precision.
inline float HandBlendFloat(HandForm form, float t0, float t1, float b0, float b1, float fx,
                            float fy) {
  if (form == HandForm::Difference) {
    const float top = t0 + (t1 - t0) * fx;
    const float bottom = b0 + (b1 - b0) * fx;
    return top + (bottom - top) * fy;
  }
  const float gx = 1.0f - fx, gy = 1.0f - fy;
  if (form == HandForm::WeightedSum) {
    const float top = t0 * gx + t1 * fx;
    const float bottom = b0 * gx + b1 * fx;
    return top * gy + bottom * fy;
  }
  const float left = t0 * gy + b0 * fy;
  const float right = t1 * gy + b1 * fy;
  return left * gx + right * fx;
}

// 8u: 14-bit weights, horizontal sums >> 8, (s + 33) >> 20.
inline int32_t HandBlend8u(int32_t a, int32_t b, int32_t c, int32_t d, int32_t wx, int32_t wy) {
  const int32_t top = (a * (16384 - wx) + b * wx) >> 8;
  const int32_t bottom = (c * (16384 - wx) + d * wx) >> 8;
  const int32_t s = top * (16384 - wy) + bottom * wy;
  return (s + 33) >> 20;
}

// The generic hand-written row. Channels are blended and written from the
// first; Planes > 0 takes arrays of plane pointers. Checked rows test the
// region and bound blocks by roiXmax, roiYmax; unchecked rows (lo bounds
// ignored) write every point whose block lies in the source and bound
// blocks by xmax, ymax.
template <class S, int Stride, int Channels, int Planes, bool Checked>
void HandRow(const HandSource<S, Stride, Planes>& src, const HandDest<S, Stride, Planes>& dst,
             const float* xr, const float* yr, int32_t width, int32_t xmin, int32_t ymin,
             int32_t xmax, int32_t ymax) {
  if (width <= 0) return;
  const float fx0 = static_cast<float>(xmin), fy0 = static_cast<float>(ymin);
  const float fx1 = static_cast<float>(xmax), fy1 = static_cast<float>(ymax);
  constexpr bool kC1 = Stride == 1 && Planes == 0;
  for (int32_t j = 0; j < width; ++j) {
    const float x = xr[j], y = yr[j];
    if constexpr (Checked) {
      if (!(x >= fx0 && x <= fx1 && y >= fy0 && y <= fy1)) continue;
    } else {
      if (!UncheckedAxisOk(x, xmax) || !UncheckedAxisOk(y, ymax)) continue;
    }
    const HandAxis ax = HandAxisOf(x, xmax), ay = HandAxisOf(y, ymax);
    if constexpr (std::is_same_v<S, uint8_t>) {
      float sx = ax.f * 16384.f, sy = ay.f * 16384.f;
      if constexpr (!Checked) {
        sx = sx < 16384.f ? sx : 16384.f;
        sy = sy < 16384.f ? sy : 16384.f;
      }
      const int32_t wx = RemapRound(sx), wy = RemapRound(sy);
      for (int c = 0; c < Channels; ++c) {
        const int32_t r = HandBlend8u(*src.At(c, ax.lo, ay.lo), *src.At(c, ax.hi, ay.lo),
                                      *src.At(c, ax.lo, ay.hi), *src.At(c, ax.hi, ay.hi), wx, wy);
        uint8_t out;
        if constexpr (!Checked && (Stride == 3 || Stride == 4))
          out = static_cast<uint8_t>(RemapClamp(r, 0, 255));
        else
          out = static_cast<uint8_t>(r & 0xFF);
        *dst.At(c, j) = out;
      }
    } else {
      HandForm form = HandForm::Difference;
      if constexpr (kC1) form = (!Checked && j == width - 1) ? HandForm::VerticalFirst
                                                              : HandForm::WeightedSum;
      for (int c = 0; c < Channels; ++c) {
        const float v = HandBlendFloat(
            form, static_cast<float>(*src.At(c, ax.lo, ay.lo)),
            static_cast<float>(*src.At(c, ax.hi, ay.lo)),
            static_cast<float>(*src.At(c, ax.lo, ay.hi)),
            static_cast<float>(*src.At(c, ax.hi, ay.hi)), ax.f, ay.f);
        if constexpr (std::is_same_v<S, float>)
          *dst.At(c, j) = v;
        else
          *dst.At(c, j) = static_cast<uint16_t>(static_cast<uint32_t>(RemapRound(v)) & 0xFFFFu);
      }
    }
  }
}

template <class S, int Stride, int Channels, bool Checked>
inline void HandRowInterleaved(const S* src, int32_t srcStep, S* dstRow, const float* xr,
                               const float* yr, int32_t width, int32_t xmin, int32_t ymin,
                               int32_t xmax, int32_t ymax) {
  HandRow<S, Stride, Channels, 0, Checked>(HandSource<S, Stride, 0>{nullptr, src, srcStep},
                                           HandDest<S, Stride, 0>{nullptr, dstRow}, xr, yr,
                                           width, xmin, ymin, xmax, ymax);
}

template <class S, int Planes, bool Checked>
inline void HandRowPlanar(const void* const* src, int32_t srcStep, void* const* dstRow,
                          const float* xr, const float* yr, int32_t width, int32_t xmin,
                          int32_t ymin, int32_t xmax, int32_t ymax) {
  HandRow<S, 1, Planes, Planes, Checked>(HandSource<S, 1, Planes>{src, nullptr, srcStep},
                                         HandDest<S, 1, Planes>{dstRow, nullptr}, xr, yr, width,
                                         xmin, ymin, xmax, ymax);
}

// ---- 8u C4 with region test: vectors ------------------------------------------
//
// A block of points at a time (4 with SSE, 8 with AVX2) for the tests,
// truncations and weights; points outside the ROI (NaN included) take the
// ROI's first pixel instead (with AVX2: a block clamped into the ROI), so
// that every lane can be computed, and only the inside ones are stored. Each pixel's two source rows become 16-bit
// pairs (a, b) and (c, d) for one 16 x 16 -> 32 multiply-add per row, and the
// row values are paired for the vertical one: the same integers as
// HandBlend8u.

// Fetches early the two source rows a point a little ahead in the row will
// read: a rotated map walks the source across its rows, where the
// processor's own prefetch cannot follow. (Farther ahead measured slower.)
constexpr int32_t kAhead = 32;
#if KF_LEVEL >= 5
// The sixteen-point rows run through a row in fewer, longer steps and gain
// from fetching farther ahead (64 measured best of 32 to 128).
constexpr int32_t kAheadWide = 64;
#endif

// The blocks of n points ahead (xa, ya): the upper row of the first and the
// lower row of every third (on a rotation the points step about a quarter
// row each, and the upper rows are mostly those the last output row read
// below). Coordinates are clamped into the ROI's blocks (NaN to 0), so
// every address lies in the source.
inline void PrefetchLowerRows(const uint8_t* src, int32_t srcStep, const float* xa,
                              const float* ya, int n, int32_t xLow, int32_t yLow) {
  for (int k = 0; k < n; k += 3) {
    const int32_t ix = RemapClamp(RemapTrunc(xa[k]), 0, xLow);
    const int32_t iy = RemapClamp(RemapTrunc(ya[k]), 0, yLow);
    const uint8_t* p = src + int64_t{iy} * srcStep + int64_t{ix} * 4;
    if (k == 0) _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + srcStep), _MM_HINT_T0);
  }
}

#if KF_LEVEL >= 5
// Fetches the map lines 384 points on, while that lies in the row: the
// processor's own prefetch left the sixteen-point rows waiting on the maps
// (without this they ran 10-20% slower, and up to 1.7 times as long while
// other work loaded memory).
constexpr int32_t kMapAhead = 384;
__attribute__((always_inline)) inline void PrefetchMaps(const float* xr, const float* yr,
                                                        int32_t j, int32_t width) {
  if (j + kMapAhead < width) {
    _mm_prefetch(reinterpret_cast<const char*>(xr + j + kMapAhead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(yr + j + kMapAhead), _MM_HINT_T0);
  }
}

// PrefetchLowerRows for the sixteen points at (xa, ya), their blocks'
// offsets formed in one vector (the rows that take it have every block
// within 2^31 bytes of src); `soon` is the caller's 64-byte-aligned scratch.
__attribute__((always_inline)) inline void PrefetchLowerRows16(const uint8_t* src,
                                                               const uint8_t* below,
                                                               const float* xa, const float* ya,
                                                               __m512i xLow, __m512i yLow,
                                                               __m512i rowBytes, uint32_t* soon) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i ax =
      _mm512_max_epi32(_mm512_min_epi32(_mm512_cvttps_epi32(_mm512_loadu_ps(xa)), xLow), zero);
  const __m512i ay =
      _mm512_max_epi32(_mm512_min_epi32(_mm512_cvttps_epi32(_mm512_loadu_ps(ya)), yLow), zero);
  _mm512_store_si512(soon, _mm512_add_epi32(_mm512_mullo_epi32(ay, rowBytes),
                                            _mm512_slli_epi32(ax, 2)));
  _mm_prefetch(reinterpret_cast<const char*>(src + soon[0]), _MM_HINT_T0);
  for (int k = 0; k < 16; k += 3)
    _mm_prefetch(reinterpret_cast<const char*>(below + soon[k]), _MM_HINT_T0);
}

// The sixteen-point rows' fetching ahead: the maps, and the blocks of the
// step kAheadWide points on, whose offsets are kept until that step. For
// inside points they are the step's own, so its loads need not wait for its
// arithmetic.
struct AheadRing {
  static constexpr int32_t kSlots = 8;
  static_assert(kAheadWide % 16 == 0 && kAheadWide / 16 < kSlots);
  alignas(64) uint32_t slot[kSlots][16];

  // The step at j; blocks clamped to columns 0 to xLow and rows 0 to yLow.
  __attribute__((always_inline)) void Fetch(const uint8_t* src, const uint8_t* below,
                                            const float* xr, const float* yr, int32_t j,
                                            int32_t width, __m512i xLow, __m512i yLow,
                                            __m512i rowBytes) {
    PrefetchMaps(xr, yr, j, width);
    if (j + kAheadWide + 16 <= width)
      PrefetchLowerRows16(src, below, xr + j + kAheadWide, yr + j + kAheadWide, xLow, yLow,
                          rowBytes, slot[((j + kAheadWide) / 16) % kSlots]);
  }
  // The offsets kept for the step at j, or null where none were formed (the
  // first steps and a ragged end).
  __attribute__((always_inline)) const uint32_t* Offsets(int32_t j, int32_t width) const {
    return j >= kAheadWide && j + 16 <= width ? slot[(j / 16) % kSlots] : nullptr;
  }
};
#endif

// The pair (16384 - w, w) in one 32-bit lane, for pmaddwd against (a, b).
[[maybe_unused]] inline __m128i WeightPairs(__m128 f) {
  const __m128i w = _mm_cvtps_epi32(_mm_mul_ps(f, _mm_set1_ps(16384.f)));
  return _mm_or_si128(_mm_slli_epi32(w, 16), _mm_sub_epi32(_mm_set1_epi32(16384), w));
}

[[maybe_unused]] inline __m128 Select(__m128 mask, __m128 a, __m128 b) {  // mask ? a : b
#if KF_LEVEL >= 2
  return _mm_blendv_ps(b, a, mask);
#else
  return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
#endif
}

[[maybe_unused]] inline __m128i MinLanes(__m128i a, __m128i b) {
#if KF_LEVEL >= 2
  return _mm_min_epi32(a, b);
#else
  const __m128i over = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(over, b), _mm_andnot_si128(over, a));
#endif
}

// a0 b0 a1 b1 a2 b2 a3 b3 in each half of 8 bytes (a, b: two 4-byte pixels).
[[maybe_unused]] inline __m128i PairSamples(__m128i ab) {
#if KF_LEVEL >= 1
  return _mm_shuffle_epi8(ab, _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
#else
  const __m128i sh = _mm_srli_epi64(ab, 32);
  return _mm_unpacklo_epi64(_mm_unpacklo_epi8(ab, sh), _mm_unpackhi_epi8(ab, sh));
#endif
}

inline __m128i LoadTwo(const uint8_t* p, const uint8_t* q) {
  return _mm_castpd_si128(_mm_loadh_pd(
      _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
      reinterpret_cast<const double*>(q)));
}

#if KF_LEVEL < 4
// One pixel's four results (int32) from its block at p.
inline __m128i Blend8uC4(const uint8_t* p, int32_t srcStep, __m128i wx, __m128i wy) {
  const __m128i il = PairSamples(LoadTwo(p, p + srcStep));  // a b pairs | c d pairs
  const __m128i zero = _mm_setzero_si128();
#if KF_LEVEL >= 2
  const __m128i ab = _mm_cvtepu8_epi16(il);
#else
  const __m128i ab = _mm_unpacklo_epi8(il, zero);
#endif
  const __m128i top = _mm_srai_epi32(_mm_madd_epi16(ab, wx), 8);
  const __m128i bottom = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(il, zero), wx), 8);
  // Row values are 0..16320: (top, bottom) pairs in 16-bit halves.
  const __m128i rows = _mm_or_si128(top, _mm_slli_epi32(bottom, 16));
  return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rows, wy), _mm_set1_epi32(33)), 20);
}
constexpr int kRowLanes = 4;
#else
constexpr int kRowLanes = 8;
#endif

#if KF_LEVEL >= 5
KF_AVX512_WARNINGS_OFF
// Eight 64-bit values at base + off[k] (byte offsets), in lane order: what a
// 64-bit gather gives, from plain loads (this processor family issues those
// faster than its gathers).
//
// StoreOffsets writes sixteen non-negative offsets for it and makes the
// compiler read them back from memory: one plain load each, where it would
// otherwise extract every lane from the vector with two or three shuffles.
inline void StoreOffsets(uint32_t (&at)[16], __m512i off) {
  _mm512_store_si512(at, off);
  asm("" : "+m"(at));
}
inline __m512i LoadEightPairs(const uint8_t* base, const uint32_t* off) {
  auto two = [&](int k) {
    return _mm_castpd_si128(_mm_loadh_pd(
        _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + off[k]))),
        reinterpret_cast<const double*>(base + off[k + 1])));
  };
  const __m256i lo = _mm256_inserti128_si256(_mm256_castsi128_si256(two(0)), two(2), 1);
  const __m256i hi = _mm256_inserti128_si256(_mm256_castsi128_si256(two(4)), two(6), 1);
  return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}
KF_AVX512_WARNINGS_ON
#endif

#if KF_LEVEL >= 5
// Sixteen points a step, for sources whose every block lies within 2^31
// bytes of src: the block offsets are formed in vector form and each
// source row's (left, right) pixel pairs are loaded as 64-bit values. Lanes
// outside the ROI (NaN and the missing lanes of the ragged end included)
// read a block of the ROI and are masked off at the store. The integers are
// those of HandBlend8u.
KF_AVX512_WARNINGS_OFF
[[gnu::noinline]] void Row8uC4Wide(const uint8_t* src, int32_t srcStep, uint8_t* dst, const float* xr,
                 const float* yr, int32_t width, int32_t roiXmin, int32_t roiYmin,
                 int32_t roiXmax, int32_t roiYmax) {
  const __m512 x0 = _mm512_set1_ps(static_cast<float>(roiXmin));
  const __m512 y0 = _mm512_set1_ps(static_cast<float>(roiYmin));
  const __m512 x1 = _mm512_set1_ps(static_cast<float>(roiXmax));
  const __m512 y1 = _mm512_set1_ps(static_cast<float>(roiYmax));
  const __m512i xLow = _mm512_set1_epi32(roiXmax - 1), yLow = _mm512_set1_epi32(roiYmax - 1);
  const __m512i xMin = _mm512_set1_epi32(roiXmin), yMin = _mm512_set1_epi32(roiYmin);
  const __m512 scale = _mm512_set1_ps(16384.f);
  const __m512i one = _mm512_set1_epi32(16384), bias = _mm512_set1_epi32(33);
  const __m512i rowBytes = _mm512_set1_epi32(srcStep);
  const __m512 nan = _mm512_set1_ps(__builtin_nanf(""));
  // Within each 128-bit lane of a gathered row: its first pixel's pair, then
  // its second's, as (left, right) 16-bit pairs per channel.
  const __m512i firstPair = _mm512_broadcast_i32x4(
      _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1));
  const __m512i secondPair = _mm512_broadcast_i32x4(
      _mm_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1));
  // The weight pair of pixel 2L (+1, +8, +9) across 128-bit lane L.
  const __m512i pick0 = _mm512_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6);
  const __m512i pick1 = _mm512_add_epi32(pick0, _mm512_set1_epi32(1));
  const __m512i pick8 = _mm512_add_epi32(pick0, _mm512_set1_epi32(8));
  const __m512i pick9 = _mm512_add_epi32(pick0, _mm512_set1_epi32(9));
  // After the packs lane L holds pixels 2L, 2L + 1, 8 + 2L, 9 + 2L.
  const __m512i order =
      _mm512_setr_epi32(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  const uint8_t* below = src + srcStep;
  auto pairs = [&](__m512 f) {
    const __m512i w = _mm512_cvtps_epi32(_mm512_mul_ps(f, scale));
    return _mm512_or_si512(_mm512_slli_epi32(w, 16), _mm512_sub_epi32(one, w));
  };
  // Four results (int32) of the pixels whose pairs `shuffle` takes.
  auto blend = [&](__m512i top, __m512i bottom, __m512i shuffle, __m512i wx, __m512i wy) {
    const __m512i t = _mm512_srai_epi32(_mm512_madd_epi16(_mm512_shuffle_epi8(top, shuffle), wx), 8);
    const __m512i b =
        _mm512_srai_epi32(_mm512_madd_epi16(_mm512_shuffle_epi8(bottom, shuffle), wx), 8);
    const __m512i rows = _mm512_or_si512(t, _mm512_slli_epi32(b, 16));
    return _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(rows, wy), bias), 20);
  };
  AheadRing ring;
  for (int32_t j = 0; j < width; j += 16) {
    const int32_t left = width - j;
    const __mmask16 have =
        left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1);
    ring.Fetch(src, below, xr, yr, j, width, xLow, yLow, rowBytes);
    const __m512 x = _mm512_mask_loadu_ps(nan, have, xr + j);
    const __m512 y = _mm512_mask_loadu_ps(nan, have, yr + j);
    const __mmask16 in = static_cast<__mmask16>(
        _mm512_cmp_ps_mask(x, x0, _CMP_GE_OQ) & _mm512_cmp_ps_mask(x, x1, _CMP_LE_OQ) &
        _mm512_cmp_ps_mask(y, y0, _CMP_GE_OQ) & _mm512_cmp_ps_mask(y, y1, _CMP_LE_OQ));
    if (in == 0) continue;
    // On (or, above 2^24, past) the upper bound: the block that ends there.
    // Lanes outside the ROI (NaN: INT_MIN) are clamped into its blocks, so
    // their loads stay in the source without waiting for the region test.
    const __m512i cx = _mm512_min_epi32(_mm512_max_epi32(_mm512_cvttps_epi32(x), xMin), xLow);
    const __m512i cy = _mm512_min_epi32(_mm512_max_epi32(_mm512_cvttps_epi32(y), yMin), yLow);
    const __m512i wx = pairs(_mm512_sub_ps(x, _mm512_cvtepi32_ps(cx)));
    const __m512i wy = pairs(_mm512_sub_ps(y, _mm512_cvtepi32_ps(cy)));
    alignas(64) uint32_t own[16];
    const uint32_t* at = ring.Offsets(j, width);
    if (at == nullptr) {
      StoreOffsets(own, _mm512_add_epi32(_mm512_mullo_epi32(cy, rowBytes),
                                         _mm512_slli_epi32(cx, 2)));
      at = own;
    }
    const __m512i top0 = LoadEightPairs(src, at);
    const __m512i bot0 = LoadEightPairs(below, at);
    const __m512i top8 = LoadEightPairs(src, at + 8);
    const __m512i bot8 = LoadEightPairs(below, at + 8);
    const __m512i s0 = blend(top0, bot0, firstPair, _mm512_permutexvar_epi32(pick0, wx),
                             _mm512_permutexvar_epi32(pick0, wy));
    const __m512i s1 = blend(top0, bot0, secondPair, _mm512_permutexvar_epi32(pick1, wx),
                             _mm512_permutexvar_epi32(pick1, wy));
    const __m512i s8 = blend(top8, bot8, firstPair, _mm512_permutexvar_epi32(pick8, wx),
                             _mm512_permutexvar_epi32(pick8, wy));
    const __m512i s9 = blend(top8, bot8, secondPair, _mm512_permutexvar_epi32(pick9, wx),
                             _mm512_permutexvar_epi32(pick9, wy));
    const __m512i packed =
        _mm512_packus_epi16(_mm512_packs_epi32(s0, s1), _mm512_packs_epi32(s8, s9));
    const __m512i ordered = _mm512_permutexvar_epi32(order, packed);
    uint8_t* out = dst + 4 * int64_t{j};
    if (in == 0xFFFF)
      _mm512_storeu_si512(out, ordered);
    else
      _mm512_mask_storeu_epi32(out, in, ordered);
  }
}
KF_AVX512_WARNINGS_ON
#endif

void Row8uC4(const uint8_t* src, int32_t srcStep, uint8_t* dst, const float* xr,
             const float* yr, int32_t width, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,
             int32_t roiYmax) {
  if (width <= 0) return;
  if (roiXmax < 1 || roiYmax < 1) {
    // A block at column (row) -1: the generic row reads column 0 twice.
    HandRowInterleaved<uint8_t, 4, 4, true>(src, srcStep, dst, xr, yr, width, roiXmin, roiYmin,
                                            roiXmax, roiYmax);
    return;
  }
#if KF_LEVEL >= 5
  if (srcStep > 0 && (int64_t{roiYmax} + 1) * srcStep <= int64_t{INT32_MAX}) {
    Row8uC4Wide(src, srcStep, dst, xr, yr, width, roiXmin, roiYmin, roiXmax, roiYmax);
    return;
  }
#endif
  alignas(32) int32_t ix[kRowLanes], iy[kRowLanes];
  alignas(32) float tailX[kRowLanes], tailY[kRowLanes];
  alignas(32) uint8_t out[4 * kRowLanes];
  constexpr unsigned kAll = (1u << kRowLanes) - 1;
#if KF_LEVEL >= 4
  const __m256 x0 = _mm256_set1_ps(static_cast<float>(roiXmin));
  const __m256 y0 = _mm256_set1_ps(static_cast<float>(roiYmin));
  const __m256 x1 = _mm256_set1_ps(static_cast<float>(roiXmax));
  const __m256 y1 = _mm256_set1_ps(static_cast<float>(roiYmax));
  const __m256i xLow = _mm256_set1_epi32(roiXmax - 1), yLow = _mm256_set1_epi32(roiYmax - 1);
  const __m256i xMin = _mm256_set1_epi32(roiXmin), yMin = _mm256_set1_epi32(roiYmin);
  const __m256 scale = _mm256_set1_ps(16384.f);
  const __m256i one = _mm256_set1_epi32(16384);
  const __m256i bias = _mm256_set1_epi32(33);
  // Every block of the ROI lies within 2^31 bytes of src: offsets in 32 bits.
  const bool offsets32 = srcStep > 0 && (int64_t{roiYmax} + 1) * srcStep <= int64_t{INT32_MAX};
  const __m256i rowBytes = _mm256_set1_epi32(srcStep);
  auto pairs = [&](__m256 f) {
    const __m256i w = _mm256_cvtps_epi32(_mm256_mul_ps(f, scale));
    return _mm256_or_si256(_mm256_slli_epi32(w, 16), _mm256_sub_epi32(one, w));
  };
#else
  const __m128 x0 = _mm_set1_ps(static_cast<float>(roiXmin));
  const __m128 y0 = _mm_set1_ps(static_cast<float>(roiYmin));
  const __m128 x1 = _mm_set1_ps(static_cast<float>(roiXmax));
  const __m128 y1 = _mm_set1_ps(static_cast<float>(roiYmax));
  const __m128i xLow = _mm_set1_epi32(roiXmax - 1), yLow = _mm_set1_epi32(roiYmax - 1);
#endif
  for (int32_t j = 0; j < width; j += kRowLanes) {
    const bool whole = j + kRowLanes <= width;
    if (!whole) {
      // The ragged end: NaN in the missing lanes is outside.
      for (int k = 0; k < kRowLanes; ++k) {
        const bool have = j + k < width;
        tailX[k] = have ? xr[j + k] : __builtin_nanf("");
        tailY[k] = have ? yr[j + k] : __builtin_nanf("");
      }
    }
    const float* px = whole ? xr + j : tailX;
    const float* py = whole ? yr + j : tailY;
    if (j + kAhead + kRowLanes <= width)
      PrefetchLowerRows(src, srcStep, xr + j + kAhead, yr + j + kAhead, kRowLanes,
                        roiXmax - 1, roiYmax - 1);
#if KF_LEVEL >= 4
    const __m256 x = _mm256_loadu_ps(px), y = _mm256_loadu_ps(py);
    const __m256 in = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(x, x0, _CMP_GE_OQ), _mm256_cmp_ps(x, x1, _CMP_LE_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(y, y0, _CMP_GE_OQ), _mm256_cmp_ps(y, y1, _CMP_LE_OQ)));
    const unsigned inside = static_cast<unsigned>(_mm256_movemask_ps(in));
    if (inside == 0) continue;
    // On (or, above 2^24, past) the upper bound: the block that ends there.
    // Lanes outside the ROI (NaN: INT_MIN) are clamped into its blocks, so
    // their loads stay in the source without waiting for the region test.
    const __m256i cx = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(x), xMin), xLow);
    const __m256i cy = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(y), yMin), yLow);
    const __m256i wx = pairs(_mm256_sub_ps(x, _mm256_cvtepi32_ps(cx)));
    const __m256i wy = pairs(_mm256_sub_ps(y, _mm256_cvtepi32_ps(cy)));
    if (offsets32) {
      // Byte offsets of the blocks, formed in 32 bits (checked once above).
      _mm256_store_si256(reinterpret_cast<__m256i*>(ix),
                         _mm256_add_epi32(_mm256_mullo_epi32(cy, rowBytes),
                                          _mm256_slli_epi32(cx, 2)));
    } else {
      _mm256_store_si256(reinterpret_cast<__m256i*>(ix), cx);
      _mm256_store_si256(reinterpret_cast<__m256i*>(iy), cy);
    }
    auto at = [&](int k) {
      return offsets32 ? src + ix[k] : src + int64_t{iy[k]} * srcStep + int64_t{ix[k]} * 4;
    };
    const __m128i shuffle =
        _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    // Pixels k and k + 1 side by side, one per 128-bit lane.
    auto two = [&](int k) {
      const uint8_t* p = at(k);
      const uint8_t* q = at(k + 1);
      const __m256i pick = _mm256_setr_epi32(k, k, k, k, k + 1, k + 1, k + 1, k + 1);
      const __m256i wxk = _mm256_permutevar8x32_epi32(wx, pick);
      const __m256i wyk = _mm256_permutevar8x32_epi32(wy, pick);
      const __m256i top = _mm256_cvtepu8_epi16(_mm_shuffle_epi8(LoadTwo(p, q), shuffle));
      const __m256i bottom =
          _mm256_cvtepu8_epi16(_mm_shuffle_epi8(LoadTwo(p + srcStep, q + srcStep), shuffle));
      const __m256i t = _mm256_srai_epi32(_mm256_madd_epi16(top, wxk), 8);
      const __m256i b = _mm256_srai_epi32(_mm256_madd_epi16(bottom, wxk), 8);
      const __m256i rows = _mm256_or_si256(t, _mm256_slli_epi32(b, 16));
      return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(rows, wyk), bias), 20);
    };
    const __m256i s01 = two(0), s23 = two(2), s45 = two(4), s67 = two(6);
    // Lanes (0 2 4 6 | 1 3 5 7) after the in-lane packs; put them in order.
    const __m256i packed =
        _mm256_packus_epi16(_mm256_packs_epi32(s01, s23), _mm256_packs_epi32(s45, s67));
    const __m256i ordered =
        _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    if (inside == kAll) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * int64_t{j}), ordered);
      continue;
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), ordered);
#else
    __m128 x = _mm_loadu_ps(px), y = _mm_loadu_ps(py);
    const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, x0), _mm_cmple_ps(x, x1)),
                                 _mm_and_ps(_mm_cmpge_ps(y, y0), _mm_cmple_ps(y, y1)));
    const unsigned inside = static_cast<unsigned>(_mm_movemask_ps(in));
    if (inside == 0) continue;
    if (inside != kAll) {
      x = Select(in, x, x0);
      y = Select(in, y, y0);
    }
    __m128i cx = _mm_cvttps_epi32(x), cy = _mm_cvttps_epi32(y);
    // On (or, above 2^24, past) the upper bound: the block that ends there.
    cx = MinLanes(cx, xLow);
    cy = MinLanes(cy, yLow);
    const __m128i wx = WeightPairs(_mm_sub_ps(x, _mm_cvtepi32_ps(cx)));
    const __m128i wy = WeightPairs(_mm_sub_ps(y, _mm_cvtepi32_ps(cy)));
    _mm_store_si128(reinterpret_cast<__m128i*>(ix), cx);
    _mm_store_si128(reinterpret_cast<__m128i*>(iy), cy);
    auto one = [&](int k, __m128i wxk, __m128i wyk) {
      return Blend8uC4(src + int64_t{iy[k]} * srcStep + int64_t{ix[k]} * 4, srcStep, wxk, wyk);
    };
    const __m128i s0 = one(0, _mm_shuffle_epi32(wx, 0x00), _mm_shuffle_epi32(wy, 0x00));
    const __m128i s1 = one(1, _mm_shuffle_epi32(wx, 0x55), _mm_shuffle_epi32(wy, 0x55));
    const __m128i s2 = one(2, _mm_shuffle_epi32(wx, 0xAA), _mm_shuffle_epi32(wy, 0xAA));
    const __m128i s3 = one(3, _mm_shuffle_epi32(wx, 0xFF), _mm_shuffle_epi32(wy, 0xFF));
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
    if (inside == kAll) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * int64_t{j}), packed);
      continue;
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(out), packed);
#endif
    for (int k = 0; k < kRowLanes; ++k)
      if (inside & (1u << k)) std::memcpy(dst + 4 * (int64_t{j} + k), out + 4 * k, 4);
  }
}

// ============================================================================
// 16s, 64f and smooth rows: trunc(x), bounded by the source (levels 1 to 5;
// level 0 uses it for 8u smooth sources beyond 16.16 coordinates).
// ============================================================================

// Which steps levels 4 and 5 fuse: C1 the horizontal step (64f C1 nothing);
// the other layouts both steps, except sample 2 of 64f C3 and AC4.
template <class Px, class Layout>
struct LinearFusion {
  static constexpr bool Horizontal(int c) {
    if (Layout::stride == 1) return Px::type != RemapType64f;
    return !(Px::type == RemapType64f && Layout::layout != RemapLayoutC4 && c == 2);
  }
  static constexpr bool Vertical(int c) { return Layout::stride != 1 && Horizontal(c); }
};

template <class M>
inline M LerpStep(M lo, M hi, M f, [[maybe_unused]] bool fuse) {
#if KF_LEVEL >= 4
  if (fuse) return RemapFma(hi - lo, f, lo);
#endif
  return lo + (hi - lo) * f;
}

// Stores an interpolated value: integers in the processor's mode (ties to
// even), saturated; floats as computed.
template <class Px, class M>
inline typename Px::Sample StoreRounded(M v) {
  using S = typename Px::Sample;
  if constexpr (!Px::isInteger)
    return static_cast<S>(v);
  else
    return static_cast<S>(RemapClamp(RemapRound(v), Px::minValue, Px::maxValue));
}

#if KF_LEVEL >= 1
// 8u C4 with the four channels side by side: the order of LerpStep, all four
// channels fused at levels 4 and 5. Returns the rounded int32 results.
inline __m128 LerpVector(__m128 lo, __m128 hi, __m128 f) {
#if KF_LEVEL >= 4
  return _mm_fmadd_ps(_mm_sub_ps(hi, lo), f, lo);
#else
  return _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), f));
#endif
}
inline __m128i Interpolate8uC4Sums(const uint8_t* p00, int32_t srcStep, __m128 fx, __m128 fy) {
  const __m128i abcd = LoadTwo(p00, p00 + srcStep);  // p00 p10 | p01 p11
#if KF_LEVEL >= 4
  // (p00, p01) and (p10, p11) as eight floats each: both rows in one step.
  const __m128i acbd =
      _mm_shuffle_epi8(abcd, _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15));
  const __m256 left = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(acbd));
  const __m256 right = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(acbd, 8)));
  const __m256 fx2 = _mm256_set_m128(fx, fx);
  const __m256 rows = _mm256_fmadd_ps(_mm256_sub_ps(right, left), fx2, left);
  const __m128 top = _mm256_castps256_ps128(rows), bottom = _mm256_extractf128_ps(rows, 1);
#else
  const __m128i zero = _mm_setzero_si128();
  const __m128i ab = _mm_unpacklo_epi8(abcd, zero), cd = _mm_unpackhi_epi8(abcd, zero);
  const __m128 a = _mm_cvtepi32_ps(_mm_unpacklo_epi16(ab, zero));
  const __m128 b = _mm_cvtepi32_ps(_mm_unpackhi_epi16(ab, zero));
  const __m128 c = _mm_cvtepi32_ps(_mm_unpacklo_epi16(cd, zero));
  const __m128 d = _mm_cvtepi32_ps(_mm_unpackhi_epi16(cd, zero));
  const __m128 top = LerpVector(a, b, fx), bottom = LerpVector(c, d, fx);
#endif
  return _mm_cvtps_epi32(LerpVector(top, bottom, fy));
}
inline void Interpolate8uC4Vector(const uint8_t* p00, int32_t srcStep, float fx, float fy,
                                  uint8_t* out) {
  __m128i r = Interpolate8uC4Sums(p00, srcStep, _mm_set1_ps(fx), _mm_set1_ps(fy));
  r = _mm_packs_epi32(r, r);
  r = _mm_packus_epi16(r, r);
  const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(r));
  std::memcpy(out, &v, 4);
}

// Four 8u C4 points: all inside the ROI (computed), all beyond the band
// (left alone), or mixed (nothing done: the caller takes them one by one).
enum class SmoothBlock { Done, Mixed };
inline SmoothBlock Smooth8uC4Block(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                   const float* xr, const float* yr, const RemapBounds<float>& b,
                                   int32_t srcXmax, int32_t srcYmax) {
  const __m128 x = _mm_loadu_ps(xr), y = _mm_loadu_ps(yr);
  const __m128 in =
      _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, _mm_set1_ps(b.x0)), _mm_cmple_ps(x, _mm_set1_ps(b.x1))),
                 _mm_and_ps(_mm_cmpge_ps(y, _mm_set1_ps(b.y0)), _mm_cmple_ps(y, _mm_set1_ps(b.y1))));
  if (_mm_movemask_ps(in) != 0xF) {
    const __m128 band = _mm_and_ps(
        _mm_and_ps(_mm_cmpge_ps(x, _mm_set1_ps(b.bandX0)), _mm_cmple_ps(x, _mm_set1_ps(b.bandX1))),
        _mm_and_ps(_mm_cmpge_ps(y, _mm_set1_ps(b.bandY0)), _mm_cmple_ps(y, _mm_set1_ps(b.bandY1))));
    return _mm_movemask_ps(band) == 0 ? SmoothBlock::Done : SmoothBlock::Mixed;
  }
  __m128i cx = _mm_cvttps_epi32(x), cy = _mm_cvttps_epi32(y);
  // ix >= srcXmax becomes srcXmax - 1 (ix <= srcXmax - 1 otherwise).
  const __m128i lastX = _mm_set1_epi32(srcXmax - 1), lastY = _mm_set1_epi32(srcYmax - 1);
  const __m128i overX = _mm_cmpgt_epi32(cx, lastX), overY = _mm_cmpgt_epi32(cy, lastY);
  cx = _mm_or_si128(_mm_and_si128(overX, lastX), _mm_andnot_si128(overX, cx));
  cy = _mm_or_si128(_mm_and_si128(overY, lastY), _mm_andnot_si128(overY, cy));
  const __m128 fx = _mm_sub_ps(x, _mm_cvtepi32_ps(cx)), fy = _mm_sub_ps(y, _mm_cvtepi32_ps(cy));
  alignas(16) int32_t ix[4], iy[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ix), cx);
  _mm_store_si128(reinterpret_cast<__m128i*>(iy), cy);
  auto one = [&](int k) {
    return Interpolate8uC4Sums(src + int64_t{iy[k]} * srcStep + int64_t{ix[k]} * 4, srcStep,
                               _mm_set1_ps(fx[k]), _mm_set1_ps(fy[k]));
  };
  const __m128i r = _mm_packus_epi16(_mm_packs_epi32(one(0), one(1)),
                                     _mm_packs_epi32(one(2), one(3)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), r);
  return SmoothBlock::Done;
}
#endif

#if KF_LEVEL >= 5
KF_AVX512_WARNINGS_OFF
// Sixteen 8u C4 points inside the ROI, as Interpolate8uC4Sums takes one, for
// sources whose blocks lie within 2^31 bytes of src: block offsets in vector
// form, each source row's (left, right) pixels loaded as 64-bit pairs, two
// to an SSE register and split into lefts and rights there (fewer shuffles
// than building full-width rows and splitting those), and four pixels'
// channels to a vector, with the order, fusion and rounding of
// Interpolate8uC4Sums. Returns the sixteen pixels in point order. `known`,
// if given, holds the sixteen block offsets already (the row's prefetch
// formed them); inlined whole, the group lambda included, as a call costs
// more than the step.
__attribute__((always_inline)) inline __m512i Smooth8uC4Sixteen(
    const uint8_t* src, int32_t srcStep, __m512 x, __m512 y, __m512i lastX, __m512i lastY,
    const uint32_t* known = nullptr) {
  // ix >= srcXmax becomes srcXmax - 1 (ix <= srcXmax - 1 otherwise).
  const __m512i cx = _mm512_min_epi32(_mm512_cvttps_epi32(x), lastX);
  const __m512i cy = _mm512_min_epi32(_mm512_cvttps_epi32(y), lastY);
  const __m512 fx = _mm512_sub_ps(x, _mm512_cvtepi32_ps(cx));
  const __m512 fy = _mm512_sub_ps(y, _mm512_cvtepi32_ps(cy));
  alignas(64) uint32_t own[16];
  const uint32_t* at = known;
  if (at == nullptr) {
    StoreOffsets(own, _mm512_add_epi32(_mm512_mullo_epi32(cy, _mm512_set1_epi32(srcStep)),
                                       _mm512_slli_epi32(cx, 2)));
    at = own;
  }
  const uint8_t* below = src + srcStep;
  auto floats = [](__m128i px) { return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(px)); };
  // The left and right pixels of blocks k to k + 3 in one row, as four
  // pixels each: two (left, right) pairs per load, then their halves.
  auto sides = [&](const uint8_t* row, int k, __m128i& lefts, __m128i& rights) {
    const __m128 a = _mm_castsi128_ps(LoadTwo(row + at[k], row + at[k + 1]));
    const __m128 c = _mm_castsi128_ps(LoadTwo(row + at[k + 2], row + at[k + 3]));
    lefts = _mm_castps_si128(_mm_shuffle_ps(a, c, 0x88));
    rights = _mm_castps_si128(_mm_shuffle_ps(a, c, 0xDD));
  };
  // Pixels 4g to 4g + 3.
  auto group = [&](int g, __m512i pick) __attribute__((always_inline)) {
    __m128i tl, tr, bl, br;
    sides(src, 4 * g, tl, tr);
    sides(below, 4 * g, bl, br);
    const __m512 fxg = _mm512_permutexvar_ps(pick, fx), fyg = _mm512_permutexvar_ps(pick, fy);
    const __m512 p00 = floats(tl), p10 = floats(tr), p01 = floats(bl), p11 = floats(br);
    const __m512 t = _mm512_fmadd_ps(_mm512_sub_ps(p10, p00), fxg, p00);
    const __m512 o = _mm512_fmadd_ps(_mm512_sub_ps(p11, p01), fxg, p01);
    return _mm512_cvtps_epi32(_mm512_fmadd_ps(_mm512_sub_ps(o, t), fyg, t));
  };
  const __m512i quad = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  const __m512i four = _mm512_set1_epi32(4);
  const __m512i r0 = group(0, quad);
  const __m512i r1 = group(1, _mm512_add_epi32(quad, four));
  const __m512i r2 = group(2, _mm512_add_epi32(quad, _mm512_set1_epi32(8)));
  const __m512i r3 = group(3, _mm512_add_epi32(quad, _mm512_set1_epi32(12)));
  // Lane L now holds pixels L, 4 + L, 8 + L, 12 + L.
  const __m512i packed = _mm512_packus_epi16(_mm512_packs_epi32(r0, r1), _mm512_packs_epi32(r2, r3));
  const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  return _mm512_permutexvar_epi32(order, packed);
}

// The smooth 8u C4 row, sixteen points a step (sources whose blocks lie
// within 2^31 bytes of src): the inside points of a step are computed
// together (the others take the ROI's first point and are masked off at
// the store), then its band points are blended one by one; points beyond
// the band (NaN included) are left alone.
[[gnu::noinline]] void Smooth8uC4RowWide(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                         const float* xr, const float* yr, int32_t width,
                                         const RemapBounds<float>& b, int32_t srcXmax,
                                         int32_t srcYmax) {
  const __m512 x0 = _mm512_set1_ps(b.x0), x1 = _mm512_set1_ps(b.x1);
  const __m512 y0 = _mm512_set1_ps(b.y0), y1 = _mm512_set1_ps(b.y1);
  const __m512 bx0 = _mm512_set1_ps(b.bandX0), bx1 = _mm512_set1_ps(b.bandX1);
  const __m512 by0 = _mm512_set1_ps(b.bandY0), by1 = _mm512_set1_ps(b.bandY1);
  const __m512i lastX = _mm512_set1_epi32(srcXmax - 1), lastY = _mm512_set1_epi32(srcYmax - 1);
  const __m512i rowBytes = _mm512_set1_epi32(srcStep);
  const __m512 nan = _mm512_set1_ps(__builtin_nanf(""));
  const uint8_t* below = src + srcStep;
  AheadRing ring;
  for (int32_t j = 0; j < width; j += 16) {
    const int32_t left = width - j;
    const __mmask16 have =
        left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1);
    ring.Fetch(src, below, xr, yr, j, width, lastX, lastY, rowBytes);
    __m512 x = _mm512_mask_loadu_ps(nan, have, xr + j);
    __m512 y = _mm512_mask_loadu_ps(nan, have, yr + j);
    const __mmask16 band = static_cast<__mmask16>(
        _mm512_cmp_ps_mask(x, bx0, _CMP_GE_OQ) & _mm512_cmp_ps_mask(x, bx1, _CMP_LE_OQ) &
        _mm512_cmp_ps_mask(y, by0, _CMP_GE_OQ) & _mm512_cmp_ps_mask(y, by1, _CMP_LE_OQ));
    if (band == 0) continue;
    const __mmask16 in = static_cast<__mmask16>(
        band & _mm512_cmp_ps_mask(x, x0, _CMP_GE_OQ) & _mm512_cmp_ps_mask(x, x1, _CMP_LE_OQ) &
        _mm512_cmp_ps_mask(y, y0, _CMP_GE_OQ) & _mm512_cmp_ps_mask(y, y1, _CMP_LE_OQ));
    uint8_t* out = dst + 4 * int64_t{j};
    if (in == 0xFFFF) {
      _mm512_storeu_si512(
          out, Smooth8uC4Sixteen(src, srcStep, x, y, lastX, lastY, ring.Offsets(j, width)));
      continue;
    }
    if (in != 0)
      _mm512_mask_storeu_epi32(
          out, in,
          Smooth8uC4Sixteen(src, srcStep, _mm512_mask_blend_ps(in, x0, x),
                            _mm512_mask_blend_ps(in, y0, y), lastX, lastY));
    for (unsigned edge = static_cast<unsigned>(band & ~in); edge != 0; edge &= edge - 1) {
      const int k = __builtin_ctz(edge);
      RemapBandBlend<Px8u, LayoutC4>(src, srcStep, out + 4 * k, xr[j + k], yr[j + k], b);
    }
  }
}
KF_AVX512_WARNINGS_ON
#endif

#if KF_LEVEL == 4
// The smooth 8u C4 row, eight points a step (sources whose blocks lie
// within 2^31 bytes of src), as the level-5 row takes sixteen: the inside
// points of a step are computed together with the order, fusion and
// rounding of Interpolate8uC4Sums (blocks of the others clamped into the
// source, their results masked off), then its band points are blended one
// by one. The taps are plain 64-bit loads, two points to a vector.
[[gnu::noinline]] void Smooth8uC4RowEight(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                          const float* xr, const float* yr, int32_t width,
                                          const RemapBounds<float>& b, int32_t srcXmax,
                                          int32_t srcYmax) {
  const __m256 x0 = _mm256_set1_ps(b.x0), x1 = _mm256_set1_ps(b.x1);
  const __m256 y0 = _mm256_set1_ps(b.y0), y1 = _mm256_set1_ps(b.y1);
  const __m256 bx0 = _mm256_set1_ps(b.bandX0), bx1 = _mm256_set1_ps(b.bandX1);
  const __m256 by0 = _mm256_set1_ps(b.bandY0), by1 = _mm256_set1_ps(b.bandY1);
  const __m256i firstX = _mm256_set1_epi32(b.roiXmin), firstY = _mm256_set1_epi32(b.roiYmin);
  const __m256i lastX = _mm256_set1_epi32(srcXmax - 1), lastY = _mm256_set1_epi32(srcYmax - 1);
  const __m256i rowBytes = _mm256_set1_epi32(srcStep);
  // Per 64-bit pair (left, right) of two points k, k + 1: left k, left k + 1,
  // right k, right k + 1.
  const __m128i split =
      _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15);
  const uint8_t* below = src + srcStep;
  alignas(32) float tailX[8], tailY[8];
  for (int32_t j = 0; j < width; j += 8) {
    const bool whole = j + 8 <= width;
    if (!whole) {
      // The ragged end: NaN in the missing lanes is beyond the band.
      for (int k = 0; k < 8; ++k) {
        const bool have = j + k < width;
        tailX[k] = have ? xr[j + k] : __builtin_nanf("");
        tailY[k] = have ? yr[j + k] : __builtin_nanf("");
      }
    }
    if (j + kAhead + 8 <= width)
      PrefetchLowerRows(src, srcStep, xr + j + kAhead, yr + j + kAhead, 8, srcXmax - 1,
                        srcYmax - 1);
    const __m256 x = _mm256_loadu_ps(whole ? xr + j : tailX);
    const __m256 y = _mm256_loadu_ps(whole ? yr + j : tailY);
    const unsigned band = static_cast<unsigned>(_mm256_movemask_ps(_mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(x, bx0, _CMP_GE_OQ), _mm256_cmp_ps(x, bx1, _CMP_LE_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(y, by0, _CMP_GE_OQ), _mm256_cmp_ps(y, by1, _CMP_LE_OQ)))));
    if (band == 0) continue;
    const unsigned in = band & static_cast<unsigned>(_mm256_movemask_ps(_mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(x, x0, _CMP_GE_OQ), _mm256_cmp_ps(x, x1, _CMP_LE_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(y, y0, _CMP_GE_OQ), _mm256_cmp_ps(y, y1, _CMP_LE_OQ)))));
    uint8_t* out = dst + 4 * int64_t{j};
    if (in != 0) {
      // ix >= srcXmax becomes srcXmax - 1 (ix <= srcXmax - 1 otherwise).
      // Points outside the ROI (NaN: INT_MIN) are clamped into the source.
      const __m256i cx =
          _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(x), firstX), lastX);
      const __m256i cy =
          _mm256_min_epi32(_mm256_max_epi32(_mm256_cvttps_epi32(y), firstY), lastY);
      const __m256 fx = _mm256_sub_ps(x, _mm256_cvtepi32_ps(cx));
      const __m256 fy = _mm256_sub_ps(y, _mm256_cvtepi32_ps(cy));
      alignas(32) uint32_t at[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(at),
                         _mm256_add_epi32(_mm256_mullo_epi32(cy, rowBytes),
                                          _mm256_slli_epi32(cx, 2)));
      asm("" : "+m"(at));
      // Points k and k + 1, one per 128-bit lane: four int32 results each.
      auto two = [&](int k) {
        const __m128i top = _mm_shuffle_epi8(LoadTwo(src + at[k], src + at[k + 1]), split);
        const __m128i bot = _mm_shuffle_epi8(LoadTwo(below + at[k], below + at[k + 1]), split);
        const __m256 p00 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(top));
        const __m256 p10 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(top, 8)));
        const __m256 p01 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bot));
        const __m256 p11 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(bot, 8)));
        const __m256i pick = _mm256_setr_epi32(k, k, k, k, k + 1, k + 1, k + 1, k + 1);
        const __m256 fxk = _mm256_permutevar8x32_ps(fx, pick);
        const __m256 fyk = _mm256_permutevar8x32_ps(fy, pick);
        const __m256 t = _mm256_fmadd_ps(_mm256_sub_ps(p10, p00), fxk, p00);
        const __m256 o = _mm256_fmadd_ps(_mm256_sub_ps(p11, p01), fxk, p01);
        return _mm256_cvtps_epi32(_mm256_fmadd_ps(_mm256_sub_ps(o, t), fyk, t));
      };
      const __m256i s01 = two(0), s23 = two(2), s45 = two(4), s67 = two(6);
      // Lanes (0 2 4 6 | 1 3 5 7) after the in-lane packs; put them in order.
      const __m256i packed =
          _mm256_packus_epi16(_mm256_packs_epi32(s01, s23), _mm256_packs_epi32(s45, s67));
      const __m256i ordered =
          _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
      if (in == 0xFF) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), ordered);
        continue;
      }
      alignas(32) uint8_t res[32];
      _mm256_store_si256(reinterpret_cast<__m256i*>(res), ordered);
      for (unsigned m = in; m != 0; m &= m - 1) {
        const int k = __builtin_ctz(m);
        std::memcpy(out + 4 * k, res + 4 * k, 4);
      }
    }
    for (unsigned edge = band & ~in; edge != 0; edge &= edge - 1) {
      const int k = __builtin_ctz(edge);
      RemapBandBlend<Px8u, LayoutC4>(src, srcStep, out + 4 * k, xr[j + k], yr[j + k], b);
    }
  }
}
#endif

// One inside point by rule B: block (ix, iy) with ix = trunc(x) lowered on
// (or past) the source's last column, fractions in the map's precision.
template <class Px, class Layout, bool Fused>
inline void InterpolateRuleB(const void* src, int32_t srcStep, typename Px::Sample* pixel,
                             typename Px::Map x, typename Px::Map y, int32_t srcXmax,
                             int32_t srcYmax) {
  using M = typename Px::Map;
  using S = typename Px::Sample;
  int32_t ix = RemapTrunc(x), iy = RemapTrunc(y);
  if (ix >= srcXmax) ix = srcXmax - 1;
  if (iy >= srcYmax) iy = srcYmax - 1;
  const M fx = x - static_cast<M>(ix), fy = y - static_cast<M>(iy);
  const S* p00 = RemapSourcePixel<Px, Layout>(src, srcStep, ix, iy);
#if KF_LEVEL >= 1
  if constexpr (Px::type == RemapType8u && Layout::layout == RemapLayoutC4) {
    Interpolate8uC4Vector(reinterpret_cast<const uint8_t*>(p00), srcStep, fx, fy,
                          reinterpret_cast<uint8_t*>(pixel));
    return;
  }
#endif
  const S* p01 = reinterpret_cast<const S*>(reinterpret_cast<const char*>(p00) + srcStep);
  using F = LinearFusion<Px, Layout>;
  for (int c = 0; c < Layout::written; ++c) {
    const M top = LerpStep(static_cast<M>(p00[c]), static_cast<M>(p00[Layout::stride + c]), fx,
                           Fused && F::Horizontal(c));
    const M bottom = LerpStep(static_cast<M>(p01[c]), static_cast<M>(p01[Layout::stride + c]),
                              fx, Fused && F::Horizontal(c));
    pixel[c] = StoreRounded<Px>(LerpStep(top, bottom, fy, Fused && F::Vertical(c)));
  }
}

// The row of levels 1 to 5 (normal or smooth edges).
template <class Px, class Layout, bool Smooth>
void RuleBRow(const typename Px::Sample* src, int32_t srcStep, typename Px::Sample* dst,
              const typename Px::Map* xr, const typename Px::Map* yr, int32_t width,
              int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax,
              int32_t srcXmax, int32_t srcYmax) {
  using M = typename Px::Map;
  if (width <= 0) return;
  const RemapBounds<M> b = MakeRemapBounds<M>(roiXmin, roiYmin, roiXmax, roiYmax);
#if KF_LEVEL >= 4
  // Every block within 2^31 bytes of src: offsets in 32 bits.
  [[maybe_unused]] const bool wide =
      srcStep > 0 && (int64_t{srcYmax} + 1) * srcStep <= int64_t{INT32_MAX};
#endif
#if KF_LEVEL >= 4
  if constexpr (Smooth && Px::type == RemapType8u && Layout::layout == RemapLayoutC4) {
    if (wide) {
#if KF_LEVEL >= 5
      Smooth8uC4RowWide(reinterpret_cast<const uint8_t*>(src), srcStep,
                        reinterpret_cast<uint8_t*>(dst), xr, yr, width, b, srcXmax, srcYmax);
#else
      Smooth8uC4RowEight(reinterpret_cast<const uint8_t*>(src), srcStep,
                         reinterpret_cast<uint8_t*>(dst), xr, yr, width, b, srcXmax, srcYmax);
#endif
      return;
    }
  }
#endif
  for (int32_t j = 0; j < width; ++j) {
#if KF_LEVEL >= 1
    // 8u C4: four points at a time while they lie inside the ROI.
    if constexpr (Px::type == RemapType8u && Layout::layout == RemapLayoutC4) {
      while (j + 4 <= width) {
        if (j + kAhead + 4 <= width)
          PrefetchLowerRows(reinterpret_cast<const uint8_t*>(src), srcStep, xr + j + kAhead,
                            yr + j + kAhead, 4, srcXmax - 1, srcYmax - 1);
        if (Smooth8uC4Block(reinterpret_cast<const uint8_t*>(src), srcStep,
                            reinterpret_cast<uint8_t*>(dst) + 4 * int64_t{j}, xr + j, yr + j, b,
                            srcXmax, srcYmax) == SmoothBlock::Mixed)
          break;
        j += 4;
      }
      if (j >= width) break;
    }
#endif
    const M x = xr[j], y = yr[j];
    typename Px::Sample* pixel = dst + int64_t{j} * Layout::stride;
    if constexpr (Smooth) {
      const RemapPointClass c = ClassifyRemapPoint(x, y, b);
      if (c == RemapPointClass::Beyond) continue;
      if (c == RemapPointClass::Band) {
        RemapBandBlend<Px, Layout>(src, srcStep, pixel, x, y, b);
        continue;
      }
    } else {
      if (!RemapInsideRoi(x, y, b)) continue;
    }
    InterpolateRuleB<Px, Layout, (KF_LEVEL >= 4)>(src, srcStep, pixel, x, y, srcXmax, srcYmax);
  }
}

// ============================================================================
// Level-0 whole-ROI cells.
// ============================================================================

// trunc(x + 1e-7) in double; on (or past) the last column: W1 - 1 and 1.
template <class M>
inline void RuleAAxis(M v, int32_t last, int32_t& u, double& f) {
  u = RemapTrunc(static_cast<double>(v) + 1e-7);
  if (u >= last) {
    u = last - 1;
    f = 1.0;
  } else {
    f = static_cast<double>(v - static_cast<M>(u));  // single precision for float maps
  }
}

template <class Px, class Layout>
inline void InterpolateRuleA(const void* src, int32_t srcStep, typename Px::Sample* pixel,
                             typename Px::Map x, typename Px::Map y, int32_t srcXmax,
                             int32_t srcYmax) {
  using S = typename Px::Sample;
  int32_t u, v;
  double fx, fy;
  RuleAAxis(x, srcXmax, u, fx);
  RuleAAxis(y, srcYmax, v, fy);
  const S* p00 = RemapSourcePixel<Px, Layout>(src, srcStep, u, v);
  const S* p01 = reinterpret_cast<const S*>(reinterpret_cast<const char*>(p00) + srcStep);
  for (int c = 0; c < Layout::written; ++c) {
    const double t0 = static_cast<double>(p00[c]), t1 = static_cast<double>(p00[Layout::stride + c]);
    const double b0 = static_cast<double>(p01[c]), b1 = static_cast<double>(p01[Layout::stride + c]);
    const double top = t0 + (t1 - t0) * fx;
    const double bottom = b0 + (b1 - b0) * fx;
    pixel[c] = StoreRounded<Px>(top + (bottom - top) * fy);
  }
}

// 8u in 16.16 fixed point, samples x 64; arithmetic shifts.
[[maybe_unused]] inline void RuleCAxis(float v, int32_t last, int32_t& u, int32_t& f) {
  const int32_t x = RemapTrunc(v * 65536.f);
  if (int64_t{x} >= int64_t{last} * 65536) {
    u = last - 1;
    f = 65536;
  } else {
    u = x >> 16;
    f = x & 0xFFFF;
  }
}

template <class Layout>
inline void InterpolateRuleC(const void* src, int32_t srcStep, uint8_t* pixel, float x, float y,
                             int32_t srcXmax, int32_t srcYmax) {
  int32_t u, v, fx, fy;
  RuleCAxis(x, srcXmax, u, fx);
  RuleCAxis(y, srcYmax, v, fy);
  const uint8_t* p00 = RemapSourcePixel<Px8u, Layout>(src, srcStep, u, v);
  const uint8_t* p01 = p00 + srcStep;
  for (int c = 0; c < Layout::written; ++c) {
    const int32_t a = 64 * p00[c], b = 64 * p00[Layout::stride + c];
    const int32_t cc = 64 * p01[c], d = 64 * p01[Layout::stride + c];
    const int32_t top = a + (((b - a) * fx) >> 16);
    const int32_t bottom = cc + (((d - cc) * fx) >> 16);
    pixel[c] = static_cast<uint8_t>((top + (((bottom - top) * fy) >> 16) + 32) >> 6);
  }
}

#if KF_LEVEL == 0
// Low 32 bits of four 32-bit products (the same for signed and unsigned).
inline __m128i MulLo32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_si128(a, 4), _mm_srli_si128(b, 4));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}

// Four 8u C4 points by rule C (srcXmax and srcYmax below 32768): all inside
// the ROI (computed), all beyond the band (left alone), or mixed (nothing
// done: the caller takes them one by one).
enum class SmoothBlock { Done, Mixed };
inline SmoothBlock RuleCBlock(const uint8_t* src, int32_t srcStep, uint8_t* dst, const float* xr,
                              const float* yr, const RemapBounds<float>& b, int32_t srcXmax,
                              int32_t srcYmax) {
  const __m128 x = _mm_loadu_ps(xr), y = _mm_loadu_ps(yr);
  const __m128 in =
      _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, _mm_set1_ps(b.x0)), _mm_cmple_ps(x, _mm_set1_ps(b.x1))),
                 _mm_and_ps(_mm_cmpge_ps(y, _mm_set1_ps(b.y0)), _mm_cmple_ps(y, _mm_set1_ps(b.y1))));
  if (_mm_movemask_ps(in) != 0xF) {
    const __m128 band = _mm_and_ps(
        _mm_and_ps(_mm_cmpge_ps(x, _mm_set1_ps(b.bandX0)), _mm_cmple_ps(x, _mm_set1_ps(b.bandX1))),
        _mm_and_ps(_mm_cmpge_ps(y, _mm_set1_ps(b.bandY0)), _mm_cmple_ps(y, _mm_set1_ps(b.bandY1))));
    return _mm_movemask_ps(band) == 0 ? SmoothBlock::Done : SmoothBlock::Mixed;
  }
  const __m128 scale = _mm_set1_ps(65536.f);
  alignas(16) int32_t u[4], v[4], fx[4], fy[4];
  auto axis = [&](__m128 c, int32_t last, int32_t* pos, int32_t* frac) {
    const __m128i X = _mm_cvttps_epi32(_mm_mul_ps(c, scale));
    const __m128i over = _mm_cmpgt_epi32(X, _mm_set1_epi32(last * 65536 - 1));
    const __m128i p = _mm_or_si128(_mm_and_si128(over, _mm_set1_epi32(last - 1)),
                                   _mm_andnot_si128(over, _mm_srai_epi32(X, 16)));
    const __m128i f = _mm_or_si128(_mm_and_si128(over, _mm_set1_epi32(65536)),
                                   _mm_andnot_si128(over, _mm_and_si128(X, _mm_set1_epi32(0xFFFF))));
    _mm_store_si128(reinterpret_cast<__m128i*>(pos), p);
    _mm_store_si128(reinterpret_cast<__m128i*>(frac), f);
  };
  axis(x, srcXmax, u, fx);
  axis(y, srcYmax, v, fy);
  const __m128i zero = _mm_setzero_si128();
  auto one = [&](int k) {
    const uint8_t* p = src + int64_t{v[k]} * srcStep + int64_t{u[k]} * 4;
    const __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    const __m128i bot =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + srcStep)), zero);
    const __m128i a = _mm_slli_epi32(_mm_unpacklo_epi16(top, zero), 6);
    const __m128i bb = _mm_slli_epi32(_mm_unpackhi_epi16(top, zero), 6);
    const __m128i c = _mm_slli_epi32(_mm_unpacklo_epi16(bot, zero), 6);
    const __m128i d = _mm_slli_epi32(_mm_unpackhi_epi16(bot, zero), 6);
    const __m128i wx = _mm_set1_epi32(fx[k]), wy = _mm_set1_epi32(fy[k]);
    const __m128i t = _mm_add_epi32(a, _mm_srai_epi32(MulLo32(_mm_sub_epi32(bb, a), wx), 16));
    const __m128i o = _mm_add_epi32(c, _mm_srai_epi32(MulLo32(_mm_sub_epi32(d, c), wx), 16));
    const __m128i r = _mm_add_epi32(t, _mm_srai_epi32(MulLo32(_mm_sub_epi32(o, t), wy), 16));
    return _mm_srai_epi32(_mm_add_epi32(r, _mm_set1_epi32(32)), 6);
  };
  const __m128i r =
      _mm_packus_epi16(_mm_packs_epi32(one(0), one(1)), _mm_packs_epi32(one(2), one(3)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), r);
  return SmoothBlock::Done;
}
#endif

enum class Level0Rule { A, B, C };

template <class Px, class Layout, bool Smooth>
void Level0Cell(const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,
                int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,
                int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,
                int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {
  using M = typename Px::Map;
  using S = typename Px::Sample;
  if (dstWidth <= 0 || dstHeight <= 0) return;
  Level0Rule rule = Level0Rule::A;
  if constexpr (Px::type == RemapType8u)
    // 16.16 coordinates stop at 32767; larger sources take trunc(x) in float.
    rule = (srcXmax < 32768 && srcYmax < 32768) ? Level0Rule::C : Level0Rule::B;
  const RemapBounds<M> b = MakeRemapBounds<M>(roiXmin, roiYmin, roiXmax, roiYmax);
  for (int32_t i = 0; i < dstHeight; ++i) {
    S* d = RemapRowAt(static_cast<S*>(dst), dstStep, i);
    const M* xr = RemapRowAt(static_cast<const M*>(xMap), xMapStep, i);
    const M* yr = RemapRowAt(static_cast<const M*>(yMap), yMapStep, i);
    for (int32_t j = 0; j < dstWidth; ++j) {
#if KF_LEVEL == 0
      // 8u C4 by rule C: four points at a time while they lie inside the ROI.
      if constexpr (Px::type == RemapType8u && Layout::layout == RemapLayoutC4) {
        while (rule == Level0Rule::C && j + 4 <= dstWidth) {
          if (j + kAhead + 4 <= dstWidth)
            PrefetchLowerRows(static_cast<const uint8_t*>(src), srcStep, xr + j + kAhead,
                              yr + j + kAhead, 4, srcXmax - 1, srcYmax - 1);
          if (RuleCBlock(static_cast<const uint8_t*>(src), srcStep, d + 4 * int64_t{j}, xr + j,
                         yr + j, b, srcXmax, srcYmax) == SmoothBlock::Mixed)
            break;
          j += 4;
        }
        if (j >= dstWidth) break;
      }
#endif
      const M x = xr[j], y = yr[j];
      S* pixel = d + int64_t{j} * Layout::stride;
      if constexpr (Smooth) {
        const RemapPointClass c = ClassifyRemapPoint(x, y, b);
        if (c == RemapPointClass::Beyond) continue;
        if (c == RemapPointClass::Band) {
          RemapBandBlend<Px, Layout>(src, srcStep, pixel, x, y, b);
          continue;
        }
      } else {
        if (!RemapInsideRoi(x, y, b)) continue;
      }
      if constexpr (Px::type == RemapType8u) {
        if (rule == Level0Rule::C)
          InterpolateRuleC<Layout>(src, srcStep, pixel, x, y, srcXmax, srcYmax);
        else
          InterpolateRuleB<Px, Layout, false>(src, srcStep, pixel, x, y, srcXmax, srcYmax);
      } else {
        InterpolateRuleA<Px, Layout>(src, srcStep, pixel, x, y, srcXmax, srcYmax);
      }
    }
  }
}

}  // namespace

// ============================================================================
// Named rows and cells.
// ============================================================================

// ---- Hand-written rows ----
#define KF_HAND_ROWS(type, S, layout, stride, channels)                                    \
  void RemapRowLinear_##type##_##layout(const S* src, int32_t srcStep, S* dstRow,           \
                                        const float* xMapRow, const float* yMapRow,         \
                                        int32_t width, int32_t roiXmin, int32_t roiYmin,    \
                                        int32_t roiXmax, int32_t roiYmax) {                 \
    HandRowInterleaved<S, stride, channels, true>(src, srcStep, dstRow, xMapRow, yMapRow,   \
                                                  width, roiXmin, roiYmin, roiXmax,        \
                                                  roiYmax);                                 \
  }                                                                                         \
  void RemapRowLinearUnchecked_##type##_##layout(const S* src, int32_t srcStep, S* dstRow,  \
                                                 const float* xMapRow,                      \
                                                 const float* yMapRow, int32_t width,       \
                                                 int32_t xmax, int32_t ymax) {              \
    HandRowInterleaved<S, stride, channels, false>(src, srcStep, dstRow, xMapRow, yMapRow,  \
                                                   width, 0, 0, xmax, ymax);                \
  }
#define KF_HAND_PLANAR(type, S, planes)                                                    \
  void RemapRowLinear_##type##_P##planes(const void* const* src, int32_t srcStep,           \
                                         void* const* dstRow, const float* xMapRow,         \
                                         const float* yMapRow, int32_t width,               \
                                         int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, \
                                         int32_t roiYmax) {                                 \
    HandRowPlanar<S, planes, true>(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin,  \
                                   roiYmin, roiXmax, roiYmax);                              \
  }                                                                                         \
  void RemapRowLinearUnchecked_##type##_P##planes(                                          \
      const void* const* src, int32_t srcStep, void* const* dstRow, const float* xMapRow,   \
      const float* yMapRow, int32_t width, int32_t xmax, int32_t ymax) {                    \
    HandRowPlanar<S, planes, false>(src, srcStep, dstRow, xMapRow, yMapRow, width, 0, 0,    \
                                    xmax, ymax);                                            \
  }
#define KF_HAND_TYPE(type, S)              \
  KF_HAND_ROWS(type, S, C1, 1, 1)          \
  KF_HAND_ROWS(type, S, C3, 3, 3)          \
  KF_HAND_ROWS(type, S, AC4, 4, 3)         \
  KF_HAND_PLANAR(type, S, 3)               \
  KF_HAND_PLANAR(type, S, 4)
KF_HAND_TYPE(8u, uint8_t)
KF_HAND_TYPE(16u, uint16_t)
KF_HAND_TYPE(32f, float)
KF_HAND_ROWS(16u, uint16_t, C4, 4, 4)
KF_HAND_ROWS(32f, float, C4, 4, 4)

void RemapRowLinear_8u_C4(const uint8_t* src, int32_t srcStep, uint8_t* dstRow,
                          const float* xMapRow, const float* yMapRow, int32_t width,
                          int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax) {
  Row8uC4(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin, roiYmin, roiXmax, roiYmax);
}
void RemapRowLinearUnchecked_8u_C4(const uint8_t* src, int32_t srcStep, uint8_t* dstRow,
                                   const float* xMapRow, const float* yMapRow, int32_t width,
                                   int32_t xmax, int32_t ymax) {
  HandRowInterleaved<uint8_t, 4, 4, false>(src, srcStep, dstRow, xMapRow, yMapRow, width, 0, 0,
                                           xmax, ymax);
}
#undef KF_HAND_TYPE
#undef KF_HAND_PLANAR
#undef KF_HAND_ROWS

#define KF_LINEAR_FORWARD                                                               \
  src, srcStep, dst, dstStep, xMap, xMapStep, yMap, yMapStep, dstWidth, dstHeight,      \
      roiXmin, roiYmin, roiXmax, roiYmax, srcXmax, srcYmax

// ---- Normal 8u, 16u, 32f: row loops over the hand-written rows ----
#define KF_HAND_CELL(type, layout)                                              \
  void RemapLinear_##type##_##layout(KF_REMAP_LINEAR_CELL_PARAMS) {             \
    RowLoopCell<&RemapRowLinear_##type##_##layout>(KF_LINEAR_FORWARD);          \
  }
KF_REMAP_LINEAR_LAYOUTS(KF_HAND_CELL, 8u)
KF_REMAP_LINEAR_LAYOUTS(KF_HAND_CELL, 16u)
KF_REMAP_LINEAR_LAYOUTS(KF_HAND_CELL, 32f)
#undef KF_HAND_CELL

#if KF_LEVEL == 0
// ---- Level 0: whole-ROI cells ----
#define KF_LEVEL0_CELLS(type, layout)                                               \
  void RemapLinearSmooth_##type##_##layout(KF_REMAP_LINEAR_CELL_PARAMS) {           \
    Level0Cell<Px##type, Layout##layout, true>(KF_LINEAR_FORWARD);                  \
  }
#define KF_LEVEL0_NORMAL(type, layout)                                              \
  void RemapLinear_##type##_##layout(KF_REMAP_LINEAR_CELL_PARAMS) {                 \
    Level0Cell<Px##type, Layout##layout, false>(KF_LINEAR_FORWARD);                 \
  }
KF_REMAP_LINEAR_TYPES(KF_LEVEL0_CELLS)
KF_REMAP_LINEAR_LAYOUTS(KF_LEVEL0_NORMAL, 16s)
KF_REMAP_LINEAR_LAYOUTS(KF_LEVEL0_NORMAL, 64f)
#undef KF_LEVEL0_NORMAL
#undef KF_LEVEL0_CELLS
#else
// ---- Levels 1 to 5: row loops over this level's rows ----
#define KF_RULE_B_ROWS(type, layout)                                                       \
  void RemapRowLinearSmooth_##type##_##layout(                                             \
      const Px##type::Sample* src, int32_t srcStep, Px##type::Sample* dstRow,              \
      const Px##type::Map* xMapRow, const Px##type::Map* yMapRow, int32_t width,           \
      int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, \
      int32_t srcYmax) {                                                                   \
    RuleBRow<Px##type, Layout##layout, true>(src, srcStep, dstRow, xMapRow, yMapRow, width, \
                                             roiXmin, roiYmin, roiXmax, roiYmax, srcXmax,  \
                                             srcYmax);                                     \
  }                                                                                        \
  void RemapLinearSmooth_##type##_##layout(KF_REMAP_LINEAR_CELL_PARAMS) {                  \
    RowLoopCell<&RemapRowLinearSmooth_##type##_##layout>(KF_LINEAR_FORWARD);               \
  }
#define KF_RULE_B_NORMAL(type, layout)                                                     \
  void RemapRowLinear_##type##_##layout(                                                   \
      const Px##type::Sample* src, int32_t srcStep, Px##type::Sample* dstRow,              \
      const Px##type::Map* xMapRow, const Px##type::Map* yMapRow, int32_t width,           \
      int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, \
      int32_t srcYmax) {                                                                   \
    RuleBRow<Px##type, Layout##layout, false>(src, srcStep, dstRow, xMapRow, yMapRow,      \
                                              width, roiXmin, roiYmin, roiXmax, roiYmax,   \
                                              srcXmax, srcYmax);                           \
  }                                                                                        \
  void RemapLinear_##type##_##layout(KF_REMAP_LINEAR_CELL_PARAMS) {                        \
    RowLoopCell<&RemapRowLinear_##type##_##layout>(KF_LINEAR_FORWARD);                     \
  }
KF_REMAP_LINEAR_TYPES(KF_RULE_B_ROWS)
KF_REMAP_LINEAR_LAYOUTS(KF_RULE_B_NORMAL, 16s)
KF_REMAP_LINEAR_LAYOUTS(KF_RULE_B_NORMAL, 64f)
#undef KF_RULE_B_NORMAL
#undef KF_RULE_B_ROWS
#endif
#undef KF_LINEAR_FORWARD

KF_LEVEL_END
