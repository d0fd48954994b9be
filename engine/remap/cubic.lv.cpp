// Four-point cubic remap rows and cells of this level (see cubic.h).
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/core/level.h"
#include "engine/remap/cubic.h"
#include "engine/remap/cubic_weight_table.h"

KF_LEVEL_BEGIN

namespace {

// ---- Shared by every form -------------------------------------------------------

// First tap of the window along one axis: clamp(u - 1, 0, last - 3), formed
// without ever computing u - 1 for a very negative u.
inline int32_t CubicWindowStart(int32_t u, int32_t last) {
  if (u >= last - 1) return last - 3;
  return u > 0 ? u - 1 : 0;
}

template <class S>
inline const S* CubicSourceRow(const S* src, int32_t srcStep, int32_t row) {
  return reinterpret_cast<const S*>(reinterpret_cast<const char*>(src) + int64_t{row} * srcStep);
}

// ---- 8u rows: 14-bit weights from the table ---------------------------------------

struct CubicFixedWeights {
  int32_t w[4];
};

// Taps of a point at distance d (in pixels) from the window's first tap.
inline CubicFixedWeights CubicTableWeights(float d) {
  const int32_t k = RemapClamp(RemapRound(d * 512.0f), 0, kCubicWeightLast);
  const CubicWeightEntry a = CubicWeightTable[k], b = CubicWeightTable[kCubicWeightLast - k];
  return CubicFixedWeights{{a.w0, a.w1, b.w1, b.w0}};
}

// Where a point of an 8u row samples: window origin and the two weight sets.
struct CubicFixedPoint {
  int32_t sx, sy;
  CubicFixedWeights wx, wy;
};

inline CubicFixedPoint CubicFixedPointOf(float x, float y, int32_t srcXmax, int32_t srcYmax) {
  CubicFixedPoint p;
  p.sx = CubicWindowStart(RemapTrunc(x), srcXmax);
  p.sy = CubicWindowStart(RemapTrunc(y), srcYmax);
  p.wx = CubicTableWeights(x - static_cast<float>(p.sx));
  p.wy = CubicTableWeights(y - static_cast<float>(p.sy));
  return p;
}

// One channel: rows >> 8 into 16 bits, columns in 32 bits, halves up, >> 20.
inline uint8_t CubicFixedSample(const uint8_t* first, int32_t srcStep, int pixelStride,
                                const CubicFixedPoint& p) {
  int32_t v = 0;
  for (int m = 0; m < 4; ++m) {
    const uint8_t* r = first + int64_t{m} * srcStep;
    const int32_t h = (r[0] * p.wx.w[0] + r[pixelStride] * p.wx.w[1] +
                       r[2 * pixelStride] * p.wx.w[2] + r[3 * pixelStride] * p.wx.w[3]) >> 8;
    v += static_cast<int16_t>(h) * p.wy.w[m];
  }
  return static_cast<uint8_t>(RemapClamp((v + 524288) >> 20, 0, 255));
}

template <int PixelStride, int Channels>
void Cubic8uRow(const uint8_t* src, int32_t srcStep, uint8_t* dstRow, const float* xMapRow,
                const float* yMapRow, int32_t width, int32_t roiXmin, int32_t roiYmin,
                int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {
  if (width <= 0) return;
  const RemapBounds<float> b = MakeRemapBounds<float>(roiXmin, roiYmin, roiXmax, roiYmax);
  for (int32_t i = 0; i < width; ++i) {
    const float x = xMapRow[i], y = yMapRow[i];
    if (!RemapInsideRoi(x, y, b)) continue;
    const CubicFixedPoint p = CubicFixedPointOf(x, y, srcXmax, srcYmax);
    const uint8_t* first =
        CubicSourceRow(src, srcStep, p.sy) + int64_t{p.sx} * PixelStride;
    uint8_t* d = dstRow + int64_t{i} * PixelStride;
    for (int c = 0; c < Channels; ++c) d[c] = CubicFixedSample(first + c, srcStep, PixelStride, p);
  }
}

template <int Planes>
void Cubic8uPlanarRow(const uint8_t* const* src, int32_t srcStep, uint8_t* const* dstRow,
                      const float* xMapRow, const float* yMapRow, int32_t width, int32_t roiXmin,
                      int32_t roiYmin, int32_t roiXmax, int32_t roiYmax, int32_t srcXmax,
                      int32_t srcYmax) {
  if (width <= 0) return;
  const RemapBounds<float> b = MakeRemapBounds<float>(roiXmin, roiYmin, roiXmax, roiYmax);
  for (int32_t i = 0; i < width; ++i) {
    const float x = xMapRow[i], y = yMapRow[i];
    if (!RemapInsideRoi(x, y, b)) continue;
    const CubicFixedPoint p = CubicFixedPointOf(x, y, srcXmax, srcYmax);
    for (int k = 0; k < Planes; ++k)
      dstRow[k][i] =
          CubicFixedSample(CubicSourceRow(src[k], srcStep, p.sy) + p.sx, srcStep, 1, p);
  }
}

// 8u C4, the four channels side by side: per window row the four pixels are
// regrouped as (tap 0, tap 1) and (tap 2, tap 3) pairs of each channel, so one
// 16-bit multiply-add per pair gives the channel sums; the row results are
// packed to 16 bits (always in range) and weighted the same way. The region
// test, window start and table index of four points at a time are vector
// code too; the results are those of the scalar rows above.

// Table entry k read as one 32-bit pair: (w0, w1), or with the halves
// exchanged (w1, w0), which are taps 3 and 2 of position 1536 - k.
inline __m128i CubicPairOf(int32_t k) {
  uint32_t e;
  std::memcpy(&e, &CubicWeightTable[k], 4);
  return _mm_set1_epi32(static_cast<int32_t>(e));
}
inline __m128i CubicMirroredPairOf(int32_t k) {
  uint32_t e;
  std::memcpy(&e, &CubicWeightTable[kCubicWeightLast - k], 4);
  return _mm_set1_epi32(static_cast<int32_t>((e >> 16) | (e << 16)));
}

#if KF_LEVEL < 4
inline __m128i CubicC4WindowRow(const uint8_t* row, __m128i w01, __m128i w23) {
  const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
#if KF_LEVEL >= 1
  // Bytes of pixels 0 and 1 interleaved, then 2 and 3, widened to 16 bits.
  const __m128i taps01 =
      _mm_shuffle_epi8(px, _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1));
  const __m128i taps23 = _mm_shuffle_epi8(
      px, _mm_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1));
#else
  const __m128i zero = _mm_setzero_si128();
  // Pixels (0, 2, 1, 3), then bytes of 0 and 1 interleaved, then 2 and 3.
  const __m128i t = _mm_shuffle_epi32(px, _MM_SHUFFLE(3, 1, 2, 0));
  const __m128i pairs = _mm_unpacklo_epi8(t, _mm_srli_si128(t, 8));
  const __m128i taps01 = _mm_unpacklo_epi8(pairs, zero);
  const __m128i taps23 = _mm_unpackhi_epi8(pairs, zero);
#endif
  const __m128i sum = _mm_add_epi32(_mm_madd_epi16(taps01, w01), _mm_madd_epi16(taps23, w23));
  return _mm_srai_epi32(sum, 8);
}
#endif

inline void CubicC4Pixel(const uint8_t* first, int32_t srcStep, uint8_t* d, int32_t kx,
                         int32_t ky) {
  const __m128i w01 = CubicPairOf(kx), w23 = CubicMirroredPairOf(kx);
#if KF_LEVEL >= 4
  // Two window rows per 256-bit step: rows (0, 1), then (2, 3).
  const __m256i s01 = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1));
  const __m256i s23 = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1));
  const __m256i v01 = _mm256_broadcastsi128_si256(w01), v23 = _mm256_broadcastsi128_si256(w23);
  auto twoRows = [&](const uint8_t* r) {
    const __m256i px = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + srcStep)), 1);
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(px, s01), v01),
                                         _mm256_madd_epi16(_mm256_shuffle_epi8(px, s23), v23));
    return _mm256_srai_epi32(sum, 8);
  };
  // Per 128-bit lane: (h0, h2) in the low lane and (h1, h3) in the high one.
  const __m256i packed = _mm256_packs_epi32(twoRows(first), twoRows(first + int64_t{2} * srcStep));
  const __m128i a = _mm256_castsi256_si128(packed), c = _mm256_extracti128_si256(packed, 1);
#else
  const __m128i h0 = CubicC4WindowRow(first, w01, w23);
  const __m128i h1 = CubicC4WindowRow(first + srcStep, w01, w23);
  const __m128i h2 = CubicC4WindowRow(first + int64_t{2} * srcStep, w01, w23);
  const __m128i h3 = CubicC4WindowRow(first + int64_t{3} * srcStep, w01, w23);
  const __m128i a = _mm_packs_epi32(h0, h2), c = _mm_packs_epi32(h1, h3);
#endif
  __m128i v = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, c), CubicPairOf(ky)),
                            _mm_madd_epi16(_mm_unpackhi_epi16(a, c), CubicMirroredPairOf(ky)));
  v = _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(524288)), 20);
  v = _mm_packs_epi32(v, v);
  v = _mm_packus_epi16(v, v);
  const uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(d, &out, 4);
}

// clamp(v, lo, hi) per lane (lo <= hi).
inline __m128i CubicClampLanes(__m128i v, __m128i lo, __m128i hi) {
#if KF_LEVEL >= 2
  return _mm_min_epi32(_mm_max_epi32(v, lo), hi);
#else
  const __m128i below = _mm_cmplt_epi32(v, lo);
  v = _mm_or_si128(_mm_and_si128(below, lo), _mm_andnot_si128(below, v));
  const __m128i above = _mm_cmpgt_epi32(v, hi);
  return _mm_or_si128(_mm_and_si128(above, hi), _mm_andnot_si128(above, v));
#endif
}

// Window start and table index of four coordinates of one axis; lanes
// outside the region are computed but never used.
inline void CubicC4Axis(__m128 v, int32_t last, __m128i& start, __m128i& index) {
  const __m128i u = _mm_cvttps_epi32(v);
  start = CubicClampLanes(_mm_sub_epi32(u, _mm_set1_epi32(1)), _mm_setzero_si128(),
                          _mm_set1_epi32(last - 3));
  const __m128 d = _mm_sub_ps(v, _mm_cvtepi32_ps(start));
  index = CubicClampLanes(_mm_cvtps_epi32(_mm_mul_ps(d, _mm_set1_ps(512.0f))),
                          _mm_setzero_si128(), _mm_set1_epi32(kCubicWeightLast));
}

#if KF_LEVEL >= 3
// Window starts clamp(u - 1, 0, last - 3) of eight coordinates of one axis.
inline __m256i CubicStart8(__m256 v, int32_t last) {
  const __m256i u = _mm256_cvttps_epi32(v);
#if KF_LEVEL >= 4
  return _mm256_min_epi32(
      _mm256_max_epi32(_mm256_sub_epi32(u, _mm256_set1_epi32(1)), _mm256_setzero_si256()),
      _mm256_set1_epi32(last - 3));
#else
  const __m128i one = _mm_set1_epi32(1), zero = _mm_setzero_si128(),
                hi = _mm_set1_epi32(last - 3);
  const __m128i lo = _mm_min_epi32(
      _mm_max_epi32(_mm_sub_epi32(_mm256_castsi256_si128(u), one), zero), hi);
  const __m128i up = _mm_min_epi32(
      _mm_max_epi32(_mm_sub_epi32(_mm256_extractf128_si256(u, 1), one), zero), hi);
  return _mm256_insertf128_si256(_mm256_castsi128_si256(lo), up, 1);
#endif
}
#endif

#if KF_LEVEL >= 4
// Eight points per step, two per 256-bit register (one pixel in each 128-bit
// half). Points outside the region get the coordinates (0, 0), so every
// window read stays inside the image; their results are never stored. The
// sums are exact integers, so the taps may be paired in any order: taps 2
// and 3 are paired as (3, 2) to meet the mirrored entry as it is stored.
#if KF_LEVEL >= 5
KF_AVX512_WARNINGS_OFF
#endif
// Addresses of eight windows, src + row x step + column x 4 bytes, formed in
// 64 bits.
inline void CubicWindowAddresses8(const void* src, int32_t srcStep, __m256i sx, __m256i sy,
                                  const void* out[8]) {
  const __m256i step = _mm256_set1_epi64x(srcStep);
  const __m256i base =
      _mm256_set1_epi64x(static_cast<int64_t>(reinterpret_cast<uintptr_t>(src)));
  auto half = [&](__m128i x, __m128i y) {
    const __m256i rows = _mm256_mul_epi32(_mm256_cvtepi32_epi64(y), step);
    const __m256i cols = _mm256_slli_epi64(_mm256_cvtepi32_epi64(x), 2);
    return _mm256_add_epi64(base, _mm256_add_epi64(rows, cols));
  };
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      half(_mm256_castsi256_si128(sx), _mm256_castsi256_si128(sy)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4),
                      half(_mm256_extracti128_si256(sx, 1), _mm256_extracti128_si256(sy, 1)));
}

inline __m256i CubicClampLanes8(__m256i v, int32_t lo, int32_t hi) {
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(lo)), _mm256_set1_epi32(hi));
}

inline void CubicC4Axis8(__m256 v, int32_t last, __m256i& start, __m256i& index) {
  start = CubicStart8(v, last);
  const __m256 d = _mm256_sub_ps(v, _mm256_cvtepi32_ps(start));
  index = CubicClampLanes8(_mm256_cvtps_epi32(_mm256_mul_ps(d, _mm256_set1_ps(512.0f))), 0,
                           kCubicWeightLast);
}

// Lanes stored by a vector and read back one by one are wanted from memory
// (one load each): left alone, the compiler extracts them from the register
// instead, which costs two shuffle-unit operations per lane.
template <class T>
inline void CubicLanesInMemory(T* lanes) {
  asm volatile("" : : "r"(lanes) : "memory");
}

// Table entry k as one 32-bit (w0, w1) pair.
inline int32_t CubicEntryBits(int32_t k) {
  int32_t e;
  std::memcpy(&e, &CubicWeightTable[k], 4);
  return e;
}

// Table indices k and 1536 - k of eight points per axis, rows kx, 1536 - kx,
// ky, 1536 - ky, left in memory for one load per lane. (Gathers measured
// slower here at level 5, and their emulation at level 4 is unreliable.)
inline void CubicC4Indices8(__m256i kx, __m256i ky, int32_t k[4][8]) {
  const __m256i last = _mm256_set1_epi32(kCubicWeightLast);
  _mm256_store_si256(reinterpret_cast<__m256i*>(k[0]), kx);
  _mm256_store_si256(reinterpret_cast<__m256i*>(k[1]), _mm256_sub_epi32(last, kx));
  _mm256_store_si256(reinterpret_cast<__m256i*>(k[2]), ky);
  _mm256_store_si256(reinterpret_cast<__m256i*>(k[3]), _mm256_sub_epi32(last, ky));
  CubicLanesInMemory(k);
}

// Two pixels: a at pa (low half) and b at pb (high half); weights with each
// point's pair repeated across its half. Returns the 32-bit channel results
// (V + 2^19) >> 20 of a and b.
// (Level 5 takes four pixels per step and does not use it.)
[[maybe_unused]] inline __m256i CubicC4Pair(const uint8_t* pa, const uint8_t* pb, int32_t srcStep,
                                            __m256i wx01, __m256i wx32, __m256i wy01,
                                            __m256i wy32) {
  const __m256i s01 = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1));
  const __m256i s32 = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(12, -1, 8, -1, 13, -1, 9, -1, 14, -1, 10, -1, 15, -1, 11, -1));
  auto row = [&](int64_t off) {
    const __m256i px = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + off))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + off)), 1);
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(px, s01), wx01),
                                         _mm256_madd_epi16(_mm256_shuffle_epi8(px, s32), wx32));
    return _mm256_srai_epi32(sum, 8);
  };
  const int64_t step = srcStep;
  const __m256i h0 = row(0), h1 = row(step), h2 = row(2 * step), h3 = row(3 * step);
  const __m256i a = _mm256_packs_epi32(h0, h2), c = _mm256_packs_epi32(h1, h3);
  const __m256i v = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, c), wy01),
                                     _mm256_madd_epi16(_mm256_unpackhi_epi16(c, a), wy32));
  return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(524288)), 20);
}

// Points ahead of the walk whose window rows are hinted into the cache: a
// walk that crosses the picture's rows reaches a new source row every few
// points, which the processor's prefetchers do not foresee (measured: about
// 12% off the row; 32 points ahead did best of 8, 16 and 32).
constexpr int32_t kCubicAhead = 32;


// Hint the leading window row of eight points: row 3 where the walk goes
// down the picture, row 0 where it goes up (`now` holds the current
// points' y). Window starts are clamped, so only addresses inside the
// picture are formed, whatever the points.
inline void CubicC4Prefetch8(const uint8_t* src, int32_t srcStep, __m256 x, __m256 y, __m256 now,
                             int32_t srcXmax, int32_t srcYmax) {
  const __m256i sx = CubicStart8(x, srcXmax), sy = CubicStart8(y, srcYmax);
  const __m256i down = _mm256_and_si256(_mm256_castps_si256(_mm256_cmp_ps(y, now, _CMP_GT_OQ)),
                                        _mm256_set1_epi32(3));
  const void* a[8];
  CubicWindowAddresses8(src, srcStep, sx, _mm256_add_epi32(sy, down), a);
  for (int l = 0; l < 8; ++l) _mm_prefetch(static_cast<const char*>(a[l]), _MM_HINT_T0);
}

// Eight points i .. i + 7 of which `inside` holds the ones in the region.
inline void CubicC4Eight(const uint8_t* src, int32_t srcStep, uint8_t* dst, __m256 x, __m256 y,
                         __m256 inside, int32_t srcXmax, int32_t srcYmax) {
  x = _mm256_and_ps(x, inside);
  y = _mm256_and_ps(y, inside);
  __m256i sx, sy, kx, ky;
  CubicC4Axis8(x, srcXmax, sx, kx);
  CubicC4Axis8(y, srcYmax, sy, ky);
  const void* firstv[8];
  CubicWindowAddresses8(src, srcStep, sx, sy, firstv);
  CubicLanesInMemory(firstv);
  const uint8_t* const* first = reinterpret_cast<const uint8_t* const*>(firstv);
  // Each point's weights straight from the table by broadcast loads: one
  // per point and entry, merged by lane masks (level 5) or blends (level 4),
  // so the shuffle units, the busy ones here, never see them.
  alignas(32) int32_t k[4][8];
  CubicC4Indices8(kx, ky, k);
#if KF_LEVEL >= 5
  auto entries4 = [&](const int32_t* kk, int a) {
    __m512i v = _mm512_set1_epi32(CubicEntryBits(kk[a]));
    v = _mm512_mask_set1_epi32(v, 0x00F0, CubicEntryBits(kk[a + 1]));
    v = _mm512_mask_set1_epi32(v, 0x0F00, CubicEntryBits(kk[a + 2]));
    return _mm512_mask_set1_epi32(v, 0xF000, CubicEntryBits(kk[a + 3]));
  };
  // Four pixels per 512-bit register, one in each 128-bit quarter.
  const __m512i s01 = _mm512_broadcast_i32x4(
      _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1));
  const __m512i s32 = _mm512_broadcast_i32x4(
      _mm_setr_epi8(12, -1, 8, -1, 13, -1, 9, -1, 14, -1, 10, -1, 15, -1, 11, -1));
  const int64_t step = srcStep;
  __m512i v5[2];
  for (int q = 0; q < 2; ++q) {
    const __m512i wx01 = entries4(k[0], 4 * q), wx32 = entries4(k[1], 4 * q),
                  wy01 = entries4(k[2], 4 * q), wy32 = entries4(k[3], 4 * q);
    const uint8_t* const* f = first + 4 * q;
    auto row = [&](int64_t off) {
      __m512i px = _mm512_zextsi128_si512(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(f[0] + off)));
      px = _mm512_inserti32x4(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(f[1] + off)), 1);
      px = _mm512_inserti32x4(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(f[2] + off)), 2);
      px = _mm512_inserti32x4(px, _mm_loadu_si128(reinterpret_cast<const __m128i*>(f[3] + off)), 3);
      const __m512i sum =
          _mm512_add_epi32(_mm512_madd_epi16(_mm512_shuffle_epi8(px, s01), wx01),
                           _mm512_madd_epi16(_mm512_shuffle_epi8(px, s32), wx32));
      return _mm512_srai_epi32(sum, 8);
    };
    const __m512i h0 = row(0), h1 = row(step), h2 = row(2 * step), h3 = row(3 * step);
    const __m512i a = _mm512_packs_epi32(h0, h2), c = _mm512_packs_epi32(h1, h3);
    const __m512i v = _mm512_add_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(a, c), wy01),
                                       _mm512_madd_epi16(_mm512_unpackhi_epi16(c, a), wy32));
    v5[q] = _mm512_srai_epi32(_mm512_add_epi32(v, _mm512_set1_epi32(524288)), 20);
  }
  const __m256i out = RemapPackEightC4(v5[0], v5[1]);
#else
  auto entries = [&](const int32_t* kk, int a) {
    return _mm256_blend_epi32(_mm256_set1_epi32(CubicEntryBits(kk[a])),
                              _mm256_set1_epi32(CubicEntryBits(kk[a + 1])), 0xF0);
  };
  __m256i v[4];
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q)
    v[q] = CubicC4Pair(first[2 * q], first[2 * q + 1], srcStep, entries(k[0], 2 * q),
                       entries(k[1], 2 * q), entries(k[2], 2 * q), entries(k[3], 2 * q));
  // Halves (0, 2 | 1, 3) and (4, 6 | 5, 7) to bytes, then the points in order.
  const __m256i bytes =
      _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
  const __m256i out =
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
#endif
  if (_mm256_movemask_ps(inside) == 0xFF)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
  else
    _mm256_maskstore_epi32(reinterpret_cast<int*>(dst), _mm256_castps_si256(inside), out);
}
#endif

void Cubic8uC4Row(const uint8_t* src, int32_t srcStep, uint8_t* dstRow, const float* xMapRow,
                  const float* yMapRow, int32_t width, int32_t roiXmin, int32_t roiYmin,
                  int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {
  if (width <= 0) return;
  const RemapBounds<float> b = MakeRemapBounds<float>(roiXmin, roiYmin, roiXmax, roiYmax);
  const __m128 x0 = _mm_set1_ps(b.x0), x1 = _mm_set1_ps(b.x1), y0 = _mm_set1_ps(b.y0),
               y1 = _mm_set1_ps(b.y1);
  alignas(16) int32_t sx[4], sy[4], kx[4], ky[4];
  int32_t i = 0;
#if KF_LEVEL >= 4
  {
    const __m256 bx0 = _mm256_set1_ps(b.x0), bx1 = _mm256_set1_ps(b.x1),
                 by0 = _mm256_set1_ps(b.y0), by1 = _mm256_set1_ps(b.y1);
    for (; i + 8 <= width; i += 8) {
      const __m256 x = _mm256_loadu_ps(xMapRow + i), y = _mm256_loadu_ps(yMapRow + i);
      const __m256 inside = _mm256_and_ps(
          _mm256_and_ps(_mm256_cmp_ps(x, bx0, _CMP_GE_OQ), _mm256_cmp_ps(x, bx1, _CMP_LE_OQ)),
          _mm256_and_ps(_mm256_cmp_ps(y, by0, _CMP_GE_OQ), _mm256_cmp_ps(y, by1, _CMP_LE_OQ)));
      if (i + kCubicAhead + 8 <= width)
        CubicC4Prefetch8(src, srcStep, _mm256_loadu_ps(xMapRow + i + kCubicAhead),
                         _mm256_loadu_ps(yMapRow + i + kCubicAhead), y, srcXmax, srcYmax);
      if (_mm256_movemask_ps(inside) == 0) continue;
      CubicC4Eight(src, srcStep, dstRow + int64_t{i} * 4, x, y, inside, srcXmax, srcYmax);
    }
  }
#endif
  for (; i + 4 <= width; i += 4) {
    const __m128 x = _mm_loadu_ps(xMapRow + i), y = _mm_loadu_ps(yMapRow + i);
    const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, x0), _mm_cmple_ps(x, x1)),
                                     _mm_and_ps(_mm_cmpge_ps(y, y0), _mm_cmple_ps(y, y1)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_ps(inside));
    if (mask == 0) continue;
    __m128i s, k;
    CubicC4Axis(x, srcXmax, s, k);
    _mm_store_si128(reinterpret_cast<__m128i*>(sx), s);
    _mm_store_si128(reinterpret_cast<__m128i*>(kx), k);
    CubicC4Axis(y, srcYmax, s, k);
    _mm_store_si128(reinterpret_cast<__m128i*>(sy), s);
    _mm_store_si128(reinterpret_cast<__m128i*>(ky), k);
    for (int l = 0; l < 4; ++l, mask >>= 1) {
      if (!(mask & 1)) continue;
      CubicC4Pixel(CubicSourceRow(src, srcStep, sy[l]) + int64_t{sx[l]} * 4, srcStep,
                   dstRow + int64_t{i + l} * 4, kx[l], ky[l]);
    }
  }
  for (; i < width; ++i) {
    const float x = xMapRow[i], y = yMapRow[i];
    if (!RemapInsideRoi(x, y, b)) continue;
    const CubicFixedPoint p = CubicFixedPointOf(x, y, srcXmax, srcYmax);
    const int32_t kxs = RemapClamp(RemapRound((x - static_cast<float>(p.sx)) * 512.0f), 0,
                                   kCubicWeightLast);
    const int32_t kys = RemapClamp(RemapRound((y - static_cast<float>(p.sy)) * 512.0f), 0,
                                   kCubicWeightLast);
    CubicC4Pixel(CubicSourceRow(src, srcStep, p.sy) + int64_t{p.sx} * 4, srcStep,
                 dstRow + int64_t{i} * 4, kxs, kys);
  }
}

#if KF_LEVEL >= 5
KF_AVX512_WARNINGS_ON
#endif

// ---- 32f and 16u hand-written rows: weights (t^3 a3 + t^2 a2) + (t a1 + a0) ------

// Row j holds the t^3, t^2, t and 1 coefficients of weight j.
constexpr float kCubicSixth = 1.0f / 6.0f, kCubicThird = 1.0f / 3.0f;
constexpr float kCubicPolyCoefficients[4][4] = {{-kCubicSixth, 0.5f, -kCubicThird, 0.0f},
                                                {0.5f, -1.0f, -0.5f, 1.0f},
                                                {-0.5f, 0.5f, 1.0f, 0.0f},
                                                {kCubicSixth, 0.0f, -kCubicSixth, 0.0f}};

struct CubicFloatWeights {
  float w[4];
};

inline CubicFloatWeights CubicPolyWeights(float t) {
  constexpr const float (&a)[4][4] = kCubicPolyCoefficients;
  const float t2 = t * t, t3 = t * t2;
  CubicFloatWeights r;
  for (int j = 0; j < 4; ++j) r.w[j] = (t3 * a[j][0] + t2 * a[j][1]) + (t * a[j][2] + a[j][3]);
  return r;
}

template <class S>
inline S CubicStorePoly(float v) {
  if constexpr (sizeof(S) == 4) {
    return v;
  } else {
    return static_cast<S>(RemapClamp(RemapRound(v), 0, 65535));
  }
}

template <class S>
inline float CubicPolySample(const S* first, int32_t srcStep, int pixelStride,
                             const CubicFloatWeights& wx, const CubicFloatWeights& wy) {
  float h[4];
  for (int m = 0; m < 4; ++m) {
    const S* r = CubicSourceRow(first, srcStep, m);
    h[m] = (static_cast<float>(r[0]) * wx.w[0] + static_cast<float>(r[pixelStride]) * wx.w[1]) +
           (static_cast<float>(r[2 * pixelStride]) * wx.w[2] +
            static_cast<float>(r[3 * pixelStride]) * wx.w[3]);
  }
  return (h[1] * wy.w[1] + h[3] * wy.w[3]) + (h[0] * wy.w[0] + h[2] * wy.w[2]);
}

struct CubicPolyPoint {
  int32_t sx, sy;
  CubicFloatWeights wx, wy;
};

inline CubicPolyPoint CubicPolyPointOf(float x, float y, int32_t srcXmax, int32_t srcYmax) {
  CubicPolyPoint p;
  p.sx = CubicWindowStart(RemapTrunc(x), srcXmax);
  p.sy = CubicWindowStart(RemapTrunc(y), srcYmax);
  p.wx = CubicPolyWeights((x - static_cast<float>(p.sx)) - 1.0f);
  p.wy = CubicPolyWeights((y - static_cast<float>(p.sy)) - 1.0f);
  return p;
}

// 32f C1 with the weights of a point as two vectors (the four taps side by
// side) and the window rows transposed, so that the row values form in one
// vector: every product and sum is the scalar one, in the same order.
inline float CubicPolyC1Vector(const float* first, int32_t srcStep, float tx, float ty) {
  const __m128 a3 = _mm_setr_ps(-1.0f / 6.0f, 0.5f, -0.5f, 1.0f / 6.0f);
  const __m128 a2 = _mm_setr_ps(0.5f, -1.0f, 0.5f, 0.0f);
  const __m128 a1 = _mm_setr_ps(-1.0f / 3.0f, -0.5f, 1.0f, -1.0f / 6.0f);
  const __m128 a0 = _mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f);
  auto weights = [&](float t) {
    const __m128 tv = _mm_set1_ps(t);
    const __m128 t2 = _mm_mul_ps(tv, tv), t3 = _mm_mul_ps(tv, t2);
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(t3, a3), _mm_mul_ps(t2, a2)),
                      _mm_add_ps(_mm_mul_ps(tv, a1), a0));
  };
  const __m128 wx = weights(tx), wy = weights(ty);
  __m128 r0 = _mm_mul_ps(_mm_loadu_ps(first), wx);
  __m128 r1 = _mm_mul_ps(_mm_loadu_ps(CubicSourceRow(first, srcStep, 1)), wx);
  __m128 r2 = _mm_mul_ps(_mm_loadu_ps(CubicSourceRow(first, srcStep, 2)), wx);
  __m128 r3 = _mm_mul_ps(_mm_loadu_ps(CubicSourceRow(first, srcStep, 3)), wx);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // now r_j holds tap j of rows 0..3
  const __m128 h = _mm_add_ps(_mm_add_ps(r0, r1), _mm_add_ps(r2, r3));
  const __m128 v = _mm_mul_ps(h, wy);
  const __m128 s = _mm_add_ps(v, _mm_movehl_ps(v, v));  // (0 + 2, 1 + 3)
  return _mm_cvtss_f32(_mm_add_ss(_mm_shuffle_ps(s, s, 1), s));
}

#if KF_LEVEL >= 3
// 32f C1, eight points per step: each tap's weight of the eight points side
// by side, and each window row of the eight points transposed so that one
// vector holds one tap; every product and sum is that of the scalar row, in
// the same order. Points outside the region get the coordinates (0, 0), so
// every read stays inside the image; their results are never stored.
struct CubicPolyWeights8 {
  __m256 w[4];
};

inline CubicPolyWeights8 CubicPolyWeightsOf8(__m256 t) {
  constexpr const float (&a)[4][4] = kCubicPolyCoefficients;
  const __m256 t2 = _mm256_mul_ps(t, t), t3 = _mm256_mul_ps(t, t2);
  CubicPolyWeights8 r;
  for (int j = 0; j < 4; ++j)
    r.w[j] = _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(t3, _mm256_set1_ps(a[j][0])),
                      _mm256_mul_ps(t2, _mm256_set1_ps(a[j][1]))),
        _mm256_add_ps(_mm256_mul_ps(t, _mm256_set1_ps(a[j][2])), _mm256_set1_ps(a[j][3])));
  return r;
}

inline void CubicPolyC1Eight(const float* src, int32_t srcStep, float* dst, __m256 x, __m256 y,
                             __m256 inside, int32_t srcXmax, int32_t srcYmax) {
  x = _mm256_and_ps(x, inside);
  y = _mm256_and_ps(y, inside);
  const __m256i sx = CubicStart8(x, srcXmax), sy = CubicStart8(y, srcYmax);
  const __m256 one = _mm256_set1_ps(1.0f);
  const CubicPolyWeights8 wx =
      CubicPolyWeightsOf8(_mm256_sub_ps(_mm256_sub_ps(x, _mm256_cvtepi32_ps(sx)), one));
  const CubicPolyWeights8 wy =
      CubicPolyWeightsOf8(_mm256_sub_ps(_mm256_sub_ps(y, _mm256_cvtepi32_ps(sy)), one));
#if KF_LEVEL >= 4
  const void* firstv[8];
  CubicWindowAddresses8(src, srcStep, sx, sy, firstv);
  const float* const* first = reinterpret_cast<const float* const*>(firstv);
#else
  alignas(32) int32_t sxa[8], sya[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sxa), sx);
  _mm256_store_si256(reinterpret_cast<__m256i*>(sya), sy);
  const float* first[8];
  for (int l = 0; l < 8; ++l) first[l] = CubicSourceRow(src, srcStep, sya[l]) + sxa[l];
#endif
  __m256 h[4];
  for (int m = 0; m < 4; ++m) {
    auto rowOf = [&](int l) {
      const float* a = CubicSourceRow(first[l], srcStep, m);
      const float* b = CubicSourceRow(first[l + 4], srcStep, m);
      return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
    };
    const __m256 r0 = rowOf(0), r1 = rowOf(1), r2 = rowOf(2), r3 = rowOf(3);
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 p0 = _mm256_shuffle_ps(t0, t1, 0x44), p1 = _mm256_shuffle_ps(t0, t1, 0xEE);
    const __m256 p2 = _mm256_shuffle_ps(t2, t3, 0x44), p3 = _mm256_shuffle_ps(t2, t3, 0xEE);
    h[m] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(p0, wx.w[0]), _mm256_mul_ps(p1, wx.w[1])),
                         _mm256_add_ps(_mm256_mul_ps(p2, wx.w[2]), _mm256_mul_ps(p3, wx.w[3])));
  }
  const __m256 v =
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(h[1], wy.w[1]), _mm256_mul_ps(h[3], wy.w[3])),
                    _mm256_add_ps(_mm256_mul_ps(h[0], wy.w[0]), _mm256_mul_ps(h[2], wy.w[2])));
  if (_mm256_movemask_ps(inside) == 0xFF)
    _mm256_storeu_ps(dst, v);
  else
    _mm256_maskstore_ps(dst, _mm256_castps_si256(inside), v);
}
#endif

template <class S>
void CubicPolyRow(const S* src, int32_t srcStep, S* dstRow, const float* xMapRow,
                  const float* yMapRow, int32_t width, int32_t roiXmin, int32_t roiYmin,
                  int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, int32_t srcYmax,
                  int32_t pixelStride, int32_t channels) {
  if (width <= 0) return;
  const RemapBounds<float> b = MakeRemapBounds<float>(roiXmin, roiYmin, roiXmax, roiYmax);
  if constexpr (std::is_same_v<S, float>) {
    if (pixelStride == 1 && channels == 1) {
      // Region test, window start and fractions of four points at a time.
      const __m128 x0 = _mm_set1_ps(b.x0), x1 = _mm_set1_ps(b.x1), y0 = _mm_set1_ps(b.y0),
                   y1 = _mm_set1_ps(b.y1), one = _mm_set1_ps(1.0f);
      alignas(16) int32_t sx[4], sy[4];
      alignas(16) float tx[4], ty[4];
      int32_t i = 0;
#if KF_LEVEL >= 3
      {
        const __m256 bx0 = _mm256_set1_ps(b.x0), bx1 = _mm256_set1_ps(b.x1),
                     by0 = _mm256_set1_ps(b.y0), by1 = _mm256_set1_ps(b.y1);
        for (; i + 8 <= width; i += 8) {
          const __m256 x = _mm256_loadu_ps(xMapRow + i), y = _mm256_loadu_ps(yMapRow + i);
          const __m256 inside = _mm256_and_ps(
              _mm256_and_ps(_mm256_cmp_ps(x, bx0, _CMP_GE_OQ), _mm256_cmp_ps(x, bx1, _CMP_LE_OQ)),
              _mm256_and_ps(_mm256_cmp_ps(y, by0, _CMP_GE_OQ), _mm256_cmp_ps(y, by1, _CMP_LE_OQ)));
          if (_mm256_movemask_ps(inside) == 0) continue;
          CubicPolyC1Eight(src, srcStep, dstRow + i, x, y, inside, srcXmax, srcYmax);
        }
      }
#endif
      for (; i + 4 <= width; i += 4) {
        const __m128 x = _mm_loadu_ps(xMapRow + i), y = _mm_loadu_ps(yMapRow + i);
        unsigned mask = static_cast<unsigned>(_mm_movemask_ps(
            _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, x0), _mm_cmple_ps(x, x1)),
                       _mm_and_ps(_mm_cmpge_ps(y, y0), _mm_cmple_ps(y, y1)))));
        if (mask == 0) continue;
        const __m128i one32 = _mm_set1_epi32(1), zero = _mm_setzero_si128();
        const __m128i startX = CubicClampLanes(_mm_sub_epi32(_mm_cvttps_epi32(x), one32), zero,
                                               _mm_set1_epi32(srcXmax - 3));
        const __m128i startY = CubicClampLanes(_mm_sub_epi32(_mm_cvttps_epi32(y), one32), zero,
                                               _mm_set1_epi32(srcYmax - 3));
        _mm_store_si128(reinterpret_cast<__m128i*>(sx), startX);
        _mm_store_si128(reinterpret_cast<__m128i*>(sy), startY);
        _mm_store_ps(tx, _mm_sub_ps(_mm_sub_ps(x, _mm_cvtepi32_ps(startX)), one));
        _mm_store_ps(ty, _mm_sub_ps(_mm_sub_ps(y, _mm_cvtepi32_ps(startY)), one));
        for (int l = 0; l < 4; ++l, mask >>= 1)
          if (mask & 1)
            dstRow[i + l] = CubicPolyC1Vector(CubicSourceRow(src, srcStep, sy[l]) + sx[l],
                                              srcStep, tx[l], ty[l]);
      }
      for (; i < width; ++i) {
        const float x = xMapRow[i], y = yMapRow[i];
        if (!RemapInsideRoi(x, y, b)) continue;
        const int32_t sx = CubicWindowStart(RemapTrunc(x), srcXmax);
        const int32_t sy = CubicWindowStart(RemapTrunc(y), srcYmax);
        dstRow[i] = CubicPolyC1Vector(CubicSourceRow(src, srcStep, sy) + sx, srcStep,
                                      (x - static_cast<float>(sx)) - 1.0f,
                                      (y - static_cast<float>(sy)) - 1.0f);
      }
      return;
    }
  }
  for (int32_t i = 0; i < width; ++i) {
    const float x = xMapRow[i], y = yMapRow[i];
    if (!RemapInsideRoi(x, y, b)) continue;
    const CubicPolyPoint p = CubicPolyPointOf(x, y, srcXmax, srcYmax);
    const S* first = CubicSourceRow(src, srcStep, p.sy) + int64_t{p.sx} * pixelStride;
    S* d = dstRow + int64_t{i} * pixelStride;
    for (int32_t c = 0; c < channels; ++c)
      d[c] = CubicStorePoly<S>(CubicPolySample(first + c, srcStep, pixelStride, p.wx, p.wy));
  }
}

template <class S>
void CubicPolyPlanarRow(const S* const* src, int32_t srcStep, S* const* dstRow,
                        const float* xMapRow, const float* yMapRow, int32_t width,
                        int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax,
                        int32_t srcXmax, int32_t srcYmax, int32_t planeCount) {
  if (width <= 0) return;
  const RemapBounds<float> b = MakeRemapBounds<float>(roiXmin, roiYmin, roiXmax, roiYmax);
  for (int32_t i = 0; i < width; ++i) {
    const float x = xMapRow[i], y = yMapRow[i];
    if (!RemapInsideRoi(x, y, b)) continue;
    const CubicPolyPoint p = CubicPolyPointOf(x, y, srcXmax, srcYmax);
    for (int32_t k = 0; k < planeCount; ++k)
      dstRow[k][i] = CubicStorePoly<S>(
          CubicPolySample(CubicSourceRow(src[k], srcStep, p.sy) + p.sx, srcStep, 1, p.wx, p.wy));
  }
}

// ---- Level 0: the double-precision block routines -----------------------------

// Weights of one axis; q is t x t formed in single precision (all but 64f).
template <class M>
inline void CubicBlockWeights(M tm, double w[4]) {
  const double t = static_cast<double>(tm);
  constexpr double c6 = 1.0 / 6.0, c3 = 1.0 / 3.0;
  w[0] = ((-c6 * t + 0.5) * t - c3) * t;
  if constexpr (sizeof(M) == 8) {
    w[1] = (((0.5 * t) * t - t) - 0.5) * t + 1.0;
  } else {
    const double q = static_cast<double>(tm * tm);
    w[1] = 0.5 * ((t * t) * t - t) + (1.0 - q);
  }
  w[2] = ((-0.5 * t + 0.5) * t) * t + t;
  w[3] = ((t * t) * t - t) * c6;
}

template <class Px>
inline typename Px::Sample CubicBlockStore(double v) {
  using S = typename Px::Sample;
  if constexpr (!Px::isInteger) {
    return static_cast<S>(v);
  } else {
    if (v > Px::maxValue) return static_cast<S>(Px::maxValue);
    if (v < Px::minValue) return static_cast<S>(Px::minValue);
    if constexpr (Px::type == RemapType16s)
      return static_cast<S>(RemapTrunc(v > 0 ? v + 0.5 : v - 0.5));
    else
      return static_cast<S>(RemapTrunc(v + 0.5));
  }
}

// CubicBlock_<type>: one pixel from the window whose top-left sample is
// `block`, fractions tx and ty in the map's precision.
template <class Px>
void CubicBlock(const typename Px::Sample* block, int32_t srcStep, int pixelStride,
                typename Px::Sample* d, int channels, typename Px::Map tx,
                typename Px::Map ty) {
  double wx[4], wy[4];
  CubicBlockWeights(tx, wx);
  CubicBlockWeights(ty, wy);
  for (int c = 0; c < channels; ++c) {
    double h[4];
    for (int m = 0; m < 4; ++m) {
      const typename Px::Sample* r = CubicSourceRow(block, srcStep, m) + c;
      h[m] = ((static_cast<double>(r[0]) * wx[0] + static_cast<double>(r[pixelStride]) * wx[1]) +
              static_cast<double>(r[2 * pixelStride]) * wx[2]) +
             static_cast<double>(r[3 * pixelStride]) * wx[3];
    }
    const double v = ((h[3] * wy[3] + h[0] * wy[0]) + h[1] * wy[1]) + h[2] * wy[2];
    d[c] = CubicBlockStore<Px>(v);
  }
}

// Level-0 whole-ROI cell: integer part trunc(x + 1e-7) in double, fraction
// (x - 1) - start in the map's precision.
template <class Px, class Layout, bool Smooth>
void CubicBlockCell(const void* src, int32_t srcStep, void* dst, int32_t dstStep,
                    const void* xMap, int32_t xMapStep, const void* yMap, int32_t yMapStep,
                    int32_t dstWidth, int32_t dstHeight, int32_t roiXmin, int32_t roiYmin,
                    int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {
  using M = typename Px::Map;
  using S = typename Px::Sample;
  if (dstWidth <= 0 || dstHeight <= 0) return;
  const RemapBounds<M> b = MakeRemapBounds<M>(roiXmin, roiYmin, roiXmax, roiYmax);
  for (int32_t i = 0; i < dstHeight; ++i) {
    S* d = RemapRowAt(static_cast<S*>(dst), dstStep, i);
    const M* xr = RemapRowAt(static_cast<const M*>(xMap), xMapStep, i);
    const M* yr = RemapRowAt(static_cast<const M*>(yMap), yMapStep, i);
    for (int32_t j = 0; j < dstWidth; ++j) {
      const M x = xr[j], y = yr[j];
      S* pixel = d + int64_t{j} * Layout::stride;
      if constexpr (Smooth) {
        const RemapPointClass cls = ClassifyRemapPoint(x, y, b);
        if (cls == RemapPointClass::Beyond) continue;
        if (cls == RemapPointClass::Band) {
          RemapBandBlend<Px, Layout>(src, srcStep, pixel, x, y, b);
          continue;
        }
      } else {
        if (!RemapInsideRoi(x, y, b)) continue;
      }
      const int32_t sx = CubicWindowStart(RemapTrunc(static_cast<double>(x) + 1e-7), srcXmax);
      const int32_t sy = CubicWindowStart(RemapTrunc(static_cast<double>(y) + 1e-7), srcYmax);
      const M tx = (x - M(1)) - static_cast<M>(sx);
      const M ty = (y - M(1)) - static_cast<M>(sy);
      CubicBlock<Px>(RemapSourcePixel<Px, Layout>(src, srcStep, sx, sy), srcStep, Layout::stride,
                     pixel, Layout::written, tx, ty);
    }
  }
}

#if KF_LEVEL >= 1
// ---- Levels 1 to 5: one row template, a recipe per type, layout and group --------

// How four products are summed (p the samples or row sums, w the weights;
// "Fma" forms fuse the steps named).
enum class Sum4 {
  PairAdjacent,     // (p0 w0 + p1 w1) + (p2 w2 + p3 w3)
  PairAdjacentFma,  // fma(p0, w0, p1 w1) + fma(p2, w2, p3 w3)
  PairSkip,         // (p0 w0 + p2 w2) + (p1 w1 + p3 w3)
  PairSkipFma,      // fma(p0, w0, p2 w2) + fma(p1, w1, p3 w3)
  Chain,            // fma(p0, w0, fma(p1, w1, fma(p2, w2, p3 w3)))
  ChainFrom3,       // fma(p1, w1, fma(p0, w0, fma(p2, w2, p3 w3)))
  Sequence,         // ((p0 w0 + p1 w1) + p2 w2) + p3 w3
  SequenceFma,      // fma(p3, w3, fma(p2, w2, fma(p0, w0, p1 w1)))
};

template <Sum4 F, class M>
inline M CubicSum(const M p[4], const M w[4]) {
  if constexpr (F == Sum4::PairAdjacent) return (p[0] * w[0] + p[1] * w[1]) + (p[2] * w[2] + p[3] * w[3]);
  if constexpr (F == Sum4::PairSkip) return (p[0] * w[0] + p[2] * w[2]) + (p[1] * w[1] + p[3] * w[3]);
  if constexpr (F == Sum4::Sequence) return ((p[0] * w[0] + p[1] * w[1]) + p[2] * w[2]) + p[3] * w[3];
#if KF_LEVEL >= 4
  if constexpr (F == Sum4::PairAdjacentFma)
    return RemapFma(p[0], w[0], p[1] * w[1]) + RemapFma(p[2], w[2], p[3] * w[3]);
  if constexpr (F == Sum4::PairSkipFma)
    return RemapFma(p[0], w[0], p[2] * w[2]) + RemapFma(p[1], w[1], p[3] * w[3]);
  if constexpr (F == Sum4::Chain)
    return RemapFma(p[0], w[0], RemapFma(p[1], w[1], RemapFma(p[2], w[2], p[3] * w[3])));
  if constexpr (F == Sum4::ChainFrom3)
    return RemapFma(p[1], w[1], RemapFma(p[0], w[0], RemapFma(p[2], w[2], p[3] * w[3])));
  if constexpr (F == Sum4::SequenceFma)
    return RemapFma(p[3], w[3], RemapFma(p[2], w[2], RemapFma(p[0], w[0], p[1] * w[1])));
#endif
  return M(0);
}

constexpr bool kFusedLevel = KF_LEVEL >= 4;

// The recipe: weight forms, the row sum of window row r and the column sum
// of channel c.
template <class Px, class Layout, bool Smooth>
struct CubicRecipe {
  static constexpr bool c1 = Layout::stride == 1;
  static constexpr bool is64f = Px::type == RemapType64f;
  static constexpr bool is32fSmooth = Px::type == RemapType32f && Smooth;
  static constexpr bool c3 = Layout::layout == RemapLayoutC3;

  static constexpr Sum4 Row(int r, int c) {
    if constexpr (is64f) {
      if (c1) return kFusedLevel ? Sum4::PairSkipFma : Sum4::PairSkip;
      if (!kFusedLevel) return Sum4::Sequence;
      return (c3 && c == 2) ? Sum4::Sequence : Sum4::SequenceFma;
    } else {
      if (c1 || !kFusedLevel) return Sum4::PairAdjacent;
      if (is32fSmooth && c3) return r == 2 ? Sum4::PairAdjacentFma : Sum4::Chain;
      return (r == 0 || r == 2) ? Sum4::PairAdjacentFma : Sum4::Chain;
    }
  }
  static constexpr Sum4 Column(int c) {
    if constexpr (is64f) {
      if (c1) return kFusedLevel ? Sum4::PairSkipFma : Sum4::PairSkip;
      if (!kFusedLevel || (c == 2 && Layout::layout != RemapLayoutC4)) return Sum4::Sequence;
      return Sum4::SequenceFma;
    } else {
      if (c1) return kFusedLevel ? Sum4::PairSkipFma : Sum4::PairSkip;
      if (!kFusedLevel) return Sum4::PairAdjacent;
      if (is32fSmooth && c3) return Sum4::ChainFrom3;
      return Sum4::PairAdjacentFma;
    }
  }

  using M = typename Px::Map;
  static void Weights(M t, M w[4]) {
    const M c6 = M(1) / M(6), c3w = M(1) / M(3);
#if KF_LEVEL >= 4
    const M q = RemapFma(t, t, M(-1));
    if constexpr (is32fSmooth && c3)
      w[0] = RemapFma(t * t, RemapFma(-c6, t, M(0.5)), -(c3w * t));
    else
      w[0] = RemapFma(RemapFma(-c6, t, M(0.5)), t, -c3w) * t;
    w[1] = q * RemapFma(M(0.5), t, M(-1));
    w[2] = RemapFma(M(0.5) * t, RemapFma(-t, t, t), t);
    w[3] = q * (c6 * t);
#else
    const M tt = t * t;
    w[0] = (M(0.5) - c6 * t) * tt - c3w * t;
    w[1] = (M(0.5) * t - M(1)) * (tt - M(1));
    w[2] = t + (M(0.5) * t) * (t - tt);
    w[3] = (tt - M(1)) * (c6 * t);
#endif
  }
};

template <class Px>
inline typename Px::Sample CubicLevelStore(typename Px::Map v) {
  if constexpr (Px::isInteger)
    return static_cast<typename Px::Sample>(
        RemapClamp(RemapRound(v), Px::minValue, Px::maxValue));
  else
    return v;
}

template <class Px, class Layout, bool Smooth, int C>
inline void CubicLevelChannel(const typename Px::Sample* first, int32_t srcStep,
                              typename Px::Sample* d, const typename Px::Map wx[4],
                              const typename Px::Map wy[4]) {
  using M = typename Px::Map;
  using R = CubicRecipe<Px, Layout, Smooth>;
  M h[4];
  auto row = [&](auto rc) {
    constexpr int r = decltype(rc)::value;
    const typename Px::Sample* s = CubicSourceRow(first, srcStep, r) + C;
    const M p[4] = {static_cast<M>(s[0]), static_cast<M>(s[Layout::stride]),
                    static_cast<M>(s[2 * Layout::stride]), static_cast<M>(s[3 * Layout::stride])};
    h[r] = CubicSum<R::Row(r, C)>(p, wx);
  };
  row(std::integral_constant<int, 0>{});
  row(std::integral_constant<int, 1>{});
  row(std::integral_constant<int, 2>{});
  row(std::integral_constant<int, 3>{});
  d[C] = CubicLevelStore<Px>(CubicSum<R::Column(C)>(h, wy));
}

// 8u C4 with the four channels side by side, each weight broadcast: the
// operations of CubicLevelChannel on every channel, in the same order.
inline __m128 CubicPixel8uC4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  const __m128i b = _mm_cvtsi32_si128(static_cast<int32_t>(v));
#if KF_LEVEL >= 2
  return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(b));
#else
  const __m128i zero = _mm_setzero_si128();
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero));
#endif
}

inline void CubicLevel8uC4Vector(const uint8_t* first, int32_t srcStep, uint8_t* d,
                                 const float wx[4], const float wy[4]) {
  const __m128 x0 = _mm_set1_ps(wx[0]), x1 = _mm_set1_ps(wx[1]), x2 = _mm_set1_ps(wx[2]),
               x3 = _mm_set1_ps(wx[3]);
  __m128 h[4];
  for (int r = 0; r < 4; ++r) {
    const uint8_t* row = CubicSourceRow(first, srcStep, r);
    const __m128 p0 = CubicPixel8uC4(row), p1 = CubicPixel8uC4(row + 4),
                 p2 = CubicPixel8uC4(row + 8), p3 = CubicPixel8uC4(row + 12);
#if KF_LEVEL >= 4
    if (r == 0 || r == 2)
      h[r] = _mm_add_ps(_mm_fmadd_ps(p0, x0, _mm_mul_ps(p1, x1)),
                        _mm_fmadd_ps(p2, x2, _mm_mul_ps(p3, x3)));
    else
      h[r] = _mm_fmadd_ps(p0, x0, _mm_fmadd_ps(p1, x1, _mm_fmadd_ps(p2, x2, _mm_mul_ps(p3, x3))));
#else
    h[r] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(p0, x0), _mm_mul_ps(p1, x1)),
                      _mm_add_ps(_mm_mul_ps(p2, x2), _mm_mul_ps(p3, x3)));
#endif
  }
  const __m128 y0 = _mm_set1_ps(wy[0]), y1 = _mm_set1_ps(wy[1]), y2 = _mm_set1_ps(wy[2]),
               y3 = _mm_set1_ps(wy[3]);
#if KF_LEVEL >= 4
  const __m128 v = _mm_add_ps(_mm_fmadd_ps(h[0], y0, _mm_mul_ps(h[1], y1)),
                              _mm_fmadd_ps(h[2], y2, _mm_mul_ps(h[3], y3)));
#else
  const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(h[0], y0), _mm_mul_ps(h[1], y1)),
                              _mm_add_ps(_mm_mul_ps(h[2], y2), _mm_mul_ps(h[3], y3)));
#endif
  __m128i r = _mm_cvtps_epi32(v);
  r = _mm_packs_epi32(r, r);
  r = _mm_packus_epi16(r, r);
  const uint32_t out = static_cast<uint32_t>(_mm_cvtsi128_si32(r));
  std::memcpy(d, &out, 4);
}

#if KF_LEVEL >= 4
// 8u C4 smooth, eight points that all lie inside the region: the fused
// weights of the eight side by side, then one pixel at a time in two 256-bit
// registers. Every lane takes the operations of CubicLevel8uC4Vector in the
// same order.
// The four weights of eight points, stored as rows w[0 .. 3] of eight. (Kept
// out of intermediate arrays: copied through the stack, they met wider loads
// that could not take the stored values straight.)
inline void CubicSmoothWeights8(__m256 t, float (*w)[8]) {
  const __m256 c6 = _mm256_set1_ps(1.0f / 6.0f), c3w = _mm256_set1_ps(1.0f / 3.0f),
               half = _mm256_set1_ps(0.5f), minusOne = _mm256_set1_ps(-1.0f),
               sign = _mm256_set1_ps(-0.0f);
  const __m256 q = _mm256_fmadd_ps(t, t, minusOne);
  _mm256_store_ps(w[0], _mm256_mul_ps(_mm256_fmadd_ps(_mm256_fmadd_ps(_mm256_xor_ps(c6, sign), t,
                                                                      half),
                                                      t, _mm256_xor_ps(c3w, sign)),
                                      t));
  _mm256_store_ps(w[1], _mm256_mul_ps(q, _mm256_fmadd_ps(half, t, minusOne)));
  _mm256_store_ps(w[2], _mm256_fmadd_ps(_mm256_mul_ps(half, t),
                                        _mm256_fmadd_ps(_mm256_xor_ps(t, sign), t, t), t));
  _mm256_store_ps(w[3], _mm256_mul_ps(q, _mm256_mul_ps(c6, t)));
}

// What the eight-point step needs of its points, formed one step ahead: the
// map loads, conversions and weight forms then overlap the previous step's
// arithmetic instead of heading a chain that each step would wait on
// (measured: without it a step stalled for about a third of its time).
struct CubicSmoothC4Plan {
  alignas(32) float w[8][8];  // x weights 0 to 3, then y weights 0 to 3
  const void* first[8];       // each window's first sample
};

// Plans eight points; any coordinates, as the window starts are clamped (the
// plan of a step with points outside the region is never used).
inline void CubicSmoothC4Prepare(const uint8_t* src, int32_t srcStep, __m256 x, __m256 y,
                                 int32_t srcXmax, int32_t srcYmax, CubicSmoothC4Plan& plan) {
  const __m256i sx = CubicStart8(x, srcXmax), sy = CubicStart8(y, srcYmax);
  const __m256 onef = _mm256_set1_ps(1.0f);
  // Weights left in memory: each pixel takes its own by broadcast loads,
  // which keep off the shuffle units (the busy ones here).
  CubicSmoothWeights8(_mm256_sub_ps(_mm256_sub_ps(x, _mm256_cvtepi32_ps(sx)), onef), plan.w);
  CubicSmoothWeights8(_mm256_sub_ps(_mm256_sub_ps(y, _mm256_cvtepi32_ps(sy)), onef),
                      plan.w + 4);
  CubicWindowAddresses8(src, srcStep, sx, sy, plan.first);
  CubicLanesInMemory(&plan);
}

#if KF_LEVEL >= 5
KF_AVX512_WARNINGS_OFF
// Level 5: two pixels per register pair, a and b in the two 256-bit halves
// (quarters a rows 0, 2, b rows 0, 2, and likewise rows 1, 3), each lane the
// steps of the level 4 form; half the instructions for the same arithmetic.
inline void CubicSmoothC4Eight(const CubicSmoothC4Plan& plan, int32_t srcStep, uint8_t* dst) {
  const float (*w)[8] = plan.w;
  const uint8_t* const* first = reinterpret_cast<const uint8_t* const*>(plan.first);
  __m512i tapOf[4];
  for (int j = 0; j < 4; ++j)
    tapOf[j] = _mm512_broadcast_i32x4(
        _mm_setr_epi8(static_cast<char>(4 * j), -1, -1, -1, static_cast<char>(4 * j + 1), -1, -1,
                      -1, static_cast<char>(4 * j + 2), -1, -1, -1,
                      static_cast<char>(4 * j + 3), -1, -1, -1));
  const int64_t step = srcStep;
  auto load = [](const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  // Weight row j of points a (low half) and b (high half), or of four
  // quarters in turn.
  auto halves = [&](int j, int a) {
    return _mm512_mask_broadcastss_ps(_mm512_set1_ps(w[j][a]), 0xFF00,
                                      _mm_load_ss(&w[j][a + 1]));
  };
  auto quarters = [&](int j0, int j1, int a) {
    __m512 v = _mm512_set1_ps(w[j0][a]);
    v = _mm512_mask_broadcastss_ps(v, 0x00F0, _mm_load_ss(&w[j1][a]));
    v = _mm512_mask_broadcastss_ps(v, 0x0F00, _mm_load_ss(&w[j0][a + 1]));
    return _mm512_mask_broadcastss_ps(v, 0xF000, _mm_load_ss(&w[j1][a + 1]));
  };
  __m512 f[4];
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    const uint8_t* pa = first[2 * q];
    const uint8_t* pb = first[2 * q + 1];
    auto rows = [&](int64_t r0, int64_t r1) {
      __m512i v = _mm512_castsi128_si512(load(pa + r0));
      v = _mm512_inserti32x4(v, load(pa + r1), 1);
      v = _mm512_inserti32x4(v, load(pb + r0), 2);
      return _mm512_inserti32x4(v, load(pb + r1), 3);
    };
    const __m512i rows02 = rows(0, 2 * step), rows13 = rows(step, 3 * step);
    const __m512 x0 = halves(0, 2 * q), x1 = halves(1, 2 * q), x2 = halves(2, 2 * q),
                 x3 = halves(3, 2 * q);
    auto tap = [&](__m512i r, int j) {
      return _mm512_cvtepi32_ps(_mm512_shuffle_epi8(r, tapOf[j]));
    };
    const __m512 h02 =
        _mm512_add_ps(_mm512_fmadd_ps(tap(rows02, 0), x0, _mm512_mul_ps(tap(rows02, 1), x1)),
                      _mm512_fmadd_ps(tap(rows02, 2), x2, _mm512_mul_ps(tap(rows02, 3), x3)));
    const __m512 h13 = _mm512_fmadd_ps(
        tap(rows13, 0), x0,
        _mm512_fmadd_ps(tap(rows13, 1), x1,
                        _mm512_fmadd_ps(tap(rows13, 2), x2, _mm512_mul_ps(tap(rows13, 3), x3))));
    f[q] = _mm512_fmadd_ps(h02, quarters(4, 6, 2 * q), _mm512_mul_ps(h13, quarters(5, 7, 2 * q)));
  }
  // Quarter sums 0 + 1 and 2 + 3 of pixels 0-3, then 4-7.
  auto sums = [&](__m512 u, __m512 v) {
    return _mm512_cvtps_epi32(_mm512_add_ps(_mm512_shuffle_f32x4(u, v, _MM_SHUFFLE(2, 0, 2, 0)),
                                            _mm512_shuffle_f32x4(u, v, _MM_SHUFFLE(3, 1, 3, 1))));
  };
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                      RemapPackEightC4(sums(f[0], f[1]), sums(f[2], f[3])));
}
KF_AVX512_WARNINGS_ON
#else
inline void CubicSmoothC4Eight(const CubicSmoothC4Plan& plan, int32_t srcStep, uint8_t* dst) {
  const float (*w)[8] = plan.w;
  const uint8_t* const* first = reinterpret_cast<const uint8_t* const*>(plan.first);
  __m256i tapOf[4];
  for (int j = 0; j < 4; ++j)
    tapOf[j] = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(static_cast<char>(4 * j), -1, -1, -1, static_cast<char>(4 * j + 1), -1, -1,
                      -1, static_cast<char>(4 * j + 2), -1, -1, -1,
                      static_cast<char>(4 * j + 3), -1, -1, -1));
  const int64_t step = srcStep;
  // One pixel per pair of registers: window rows 0 and 2 side by side in
  // one, rows 1 and 3 in the other (the four channels in each half), so a
  // tap's weight is one broadcast and both rows of a pair take the same
  // steps: rows 0 and 2 paired, rows 1 and 3 chained. The column sum then
  // holds fma(h0, y0, h1 y1) in the low half and fma(h2, y2, h3 y3) in the
  // high one.
  __m256 f[8];
#pragma GCC unroll 8
  for (int l = 0; l < 8; ++l) {
    const uint8_t* p = first[l];
    const __m256i rows02 = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * step)), 1);
    const __m256i rows13 = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + step))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * step)), 1);
    const __m256 x0 = _mm256_broadcast_ss(&w[0][l]), x1 = _mm256_broadcast_ss(&w[1][l]),
                 x2 = _mm256_broadcast_ss(&w[2][l]), x3 = _mm256_broadcast_ss(&w[3][l]);
    auto tap = [&](__m256i r, int j) {
      return _mm256_cvtepi32_ps(_mm256_shuffle_epi8(r, tapOf[j]));
    };
    const __m256 h02 =
        _mm256_add_ps(_mm256_fmadd_ps(tap(rows02, 0), x0, _mm256_mul_ps(tap(rows02, 1), x1)),
                      _mm256_fmadd_ps(tap(rows02, 2), x2, _mm256_mul_ps(tap(rows02, 3), x3)));
    const __m256 h13 = _mm256_fmadd_ps(
        tap(rows13, 0), x0,
        _mm256_fmadd_ps(tap(rows13, 1), x1,
                        _mm256_fmadd_ps(tap(rows13, 2), x2, _mm256_mul_ps(tap(rows13, 3), x3))));
    const __m256 y02 = _mm256_blend_ps(_mm256_broadcast_ss(&w[4][l]),
                                       _mm256_broadcast_ss(&w[6][l]), 0xF0);
    const __m256 y13 = _mm256_blend_ps(_mm256_broadcast_ss(&w[5][l]),
                                       _mm256_broadcast_ss(&w[7][l]), 0xF0);
    f[l] = _mm256_fmadd_ps(h02, y02, _mm256_mul_ps(h13, y13));
  }
  // Pixels (2q, 2q + 1) in the two halves: the two partial sums added.
  __m256i v[4];
  for (int q = 0; q < 4; ++q)
    v[q] = _mm256_cvtps_epi32(_mm256_add_ps(_mm256_permute2f128_ps(f[2 * q], f[2 * q + 1], 0x20),
                                            _mm256_permute2f128_ps(f[2 * q], f[2 * q + 1], 0x31)));
  const __m256i bytes =
      _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]), _mm256_packs_epi32(v[2], v[3]));
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(dst),
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}
#endif  // KF_LEVEL >= 5
#endif

template <class Px, class Layout, bool Smooth>
void CubicLevelRow(const typename Px::Sample* src, int32_t srcStep, typename Px::Sample* dstRow,
                   const typename Px::Map* xMapRow, const typename Px::Map* yMapRow,
                   int32_t width, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,
                   int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {
  using M = typename Px::Map;
  using S = typename Px::Sample;
  using R = CubicRecipe<Px, Layout, Smooth>;
  if (width <= 0) return;
  const RemapBounds<M> b = MakeRemapBounds<M>(roiXmin, roiYmin, roiXmax, roiYmax);
  auto point = [&](int32_t i) {
    const M x = xMapRow[i], y = yMapRow[i];
    S* pixel = dstRow + int64_t{i} * Layout::stride;
    if constexpr (Smooth) {
      const RemapPointClass cls = ClassifyRemapPoint(x, y, b);
      if (cls == RemapPointClass::Beyond) return;
      if (cls == RemapPointClass::Band) {
        RemapBandBlend<Px, Layout>(src, srcStep, pixel, x, y, b);
        return;
      }
    } else {
      if (!RemapInsideRoi(x, y, b)) return;
    }
    const int32_t sx = CubicWindowStart(RemapTrunc(x), srcXmax);
    const int32_t sy = CubicWindowStart(RemapTrunc(y), srcYmax);
    M wx[4], wy[4];
    R::Weights((x - static_cast<M>(sx)) - M(1), wx);
    R::Weights((y - static_cast<M>(sy)) - M(1), wy);
    const S* first = RemapSourcePixel<Px, Layout>(src, srcStep, sx, sy);
    if constexpr (Px::type == RemapType8u && Layout::layout == RemapLayoutC4) {
      CubicLevel8uC4Vector(first, srcStep, pixel, wx, wy);
      return;
    }
    CubicLevelChannel<Px, Layout, Smooth, 0>(first, srcStep, pixel, wx, wy);
    if constexpr (Layout::written > 1) {
      CubicLevelChannel<Px, Layout, Smooth, 1>(first, srcStep, pixel, wx, wy);
      CubicLevelChannel<Px, Layout, Smooth, 2>(first, srcStep, pixel, wx, wy);
    }
    if constexpr (Layout::written > 3)
      CubicLevelChannel<Px, Layout, Smooth, 3>(first, srcStep, pixel, wx, wy);
  };
  int32_t i = 0;
#if KF_LEVEL >= 4
  if constexpr (Px::type == RemapType8u && Layout::layout == RemapLayoutC4) {
    // Eight points at a time where all eight lie inside the region.
    const __m256 bx0 = _mm256_set1_ps(b.x0), bx1 = _mm256_set1_ps(b.x1),
                 by0 = _mm256_set1_ps(b.y0), by1 = _mm256_set1_ps(b.y1);
    CubicSmoothC4Plan plan[2];
    auto prepare = [&](int32_t at, CubicSmoothC4Plan& p) {
      CubicSmoothC4Prepare(src, srcStep, _mm256_loadu_ps(xMapRow + at),
                           _mm256_loadu_ps(yMapRow + at), srcXmax, srcYmax, p);
    };
    if (width >= 8) prepare(0, plan[0]);
    for (int cur = 0; i + 8 <= width; i += 8, cur ^= 1) {
      const __m256 x = _mm256_loadu_ps(xMapRow + i), y = _mm256_loadu_ps(yMapRow + i);
      const __m256 inside = _mm256_and_ps(
          _mm256_and_ps(_mm256_cmp_ps(x, bx0, _CMP_GE_OQ), _mm256_cmp_ps(x, bx1, _CMP_LE_OQ)),
          _mm256_and_ps(_mm256_cmp_ps(y, by0, _CMP_GE_OQ), _mm256_cmp_ps(y, by1, _CMP_LE_OQ)));
      if (i + 16 <= width) prepare(i + 8, plan[cur ^ 1]);
      if (i + kCubicAhead + 8 <= width)
        CubicC4Prefetch8(src, srcStep, _mm256_loadu_ps(xMapRow + i + kCubicAhead),
                         _mm256_loadu_ps(yMapRow + i + kCubicAhead), y, srcXmax, srcYmax);
      if (_mm256_movemask_ps(inside) == 0xFF) {
        CubicSmoothC4Eight(plan[cur], srcStep, dstRow + int64_t{i} * 4);
      } else {
        for (int l = 0; l < 8; ++l) point(i + l);
      }
    }
  }
#endif
  for (; i < width; ++i) point(i);
}
#endif  // KF_LEVEL >= 1

}  // namespace

// ---- The hand-written rows ------------------------------------------------------

void RemapRowCubic_8u_C1(KF_REMAP_CUBIC_ROW_ARGS(uint8_t, uint8_t)) {
  Cubic8uRow<1, 1>(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin, roiYmin, roiXmax,
                   roiYmax, srcXmax, srcYmax);
}
void RemapRowCubic_8u_C3(KF_REMAP_CUBIC_ROW_ARGS(uint8_t, uint8_t)) {
  Cubic8uRow<3, 3>(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin, roiYmin, roiXmax,
                   roiYmax, srcXmax, srcYmax);
}
void RemapRowCubic_8u_C4(KF_REMAP_CUBIC_ROW_ARGS(uint8_t, uint8_t)) {
  Cubic8uC4Row(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin, roiYmin, roiXmax,
               roiYmax, srcXmax, srcYmax);
}
void RemapRowCubic_8u_AC4(KF_REMAP_CUBIC_ROW_ARGS(uint8_t, uint8_t)) {
  Cubic8uRow<4, 3>(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin, roiYmin, roiXmax,
                   roiYmax, srcXmax, srcYmax);
}
void RemapRowCubic_8u_P3(KF_REMAP_CUBIC_PLANAR_ARGS(uint8_t, uint8_t)) {
  Cubic8uPlanarRow<3>(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin, roiYmin, roiXmax,
                      roiYmax, srcXmax, srcYmax);
}
void RemapRowCubic_8u_P4(KF_REMAP_CUBIC_PLANAR_ARGS(uint8_t, uint8_t)) {
  Cubic8uPlanarRow<4>(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin, roiYmin, roiXmax,
                      roiYmax, srcXmax, srcYmax);
}
void RemapRowCubic_32f(KF_REMAP_CUBIC_ROW_ARGS(float, float), int32_t pixelStride,
                       int32_t channels) {
  CubicPolyRow<float>(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin, roiYmin, roiXmax,
                      roiYmax, srcXmax, srcYmax, pixelStride, channels);
}
void RemapRowCubic_32f_Pn(KF_REMAP_CUBIC_PLANAR_ARGS(float, float), int32_t planeCount) {
  CubicPolyPlanarRow<float>(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin, roiYmin,
                            roiXmax, roiYmax, srcXmax, srcYmax, planeCount);
}
#if KF_LEVEL == 0
void RemapRowCubic_16u(KF_REMAP_CUBIC_ROW_ARGS(uint16_t, uint16_t), int32_t pixelStride,
                       int32_t channels) {
  CubicPolyRow<uint16_t>(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin, roiYmin,
                         roiXmax, roiYmax, srcXmax, srcYmax, pixelStride, channels);
}
void RemapRowCubic_16u_Pn(KF_REMAP_CUBIC_PLANAR_ARGS(uint16_t, uint16_t), int32_t planeCount) {
  CubicPolyPlanarRow<uint16_t>(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin, roiYmin,
                               roiXmax, roiYmax, srcXmax, srcYmax, planeCount);
}
#else
#define KF_CUBIC_16U_ROW(L)                                                                 \
  void RemapRowCubic_16u_##L(KF_REMAP_CUBIC_ROW_ARGS(uint16_t, uint16_t)) {                \
    CubicLevelRow<Px16u, Layout##L, false>(src, srcStep, dstRow, xMapRow, yMapRow, width,   \
                                           roiXmin, roiYmin, roiXmax, roiYmax, srcXmax,     \
                                           srcYmax);                                       \
  }
KF_CUBIC_16U_ROW(C1)
KF_CUBIC_16U_ROW(C3)
KF_CUBIC_16U_ROW(C4)
KF_CUBIC_16U_ROW(AC4)
#undef KF_CUBIC_16U_ROW
#endif

// ---- The named cells --------------------------------------------------------------

#define KF_CUBIC_FORWARD                                                                  \
  src, srcStep, dst, dstStep, xMap, xMapStep, yMap, yMapStep, dstWidth, dstHeight,        \
      roiXmin, roiYmin, roiXmax, roiYmax, srcXmax, srcYmax
#define KF_CUBIC_CELL(name, ...) \
  void name(KF_REMAP_CUBIC_CELL_PARAMS) { __VA_ARGS__(KF_CUBIC_FORWARD); }

// Normal edges, every level: 8u and 32f over the hand-written rows.
KF_CUBIC_CELL(RemapCubic_8u_C1, RowLoopCell<&RemapRowCubic_8u_C1>)
KF_CUBIC_CELL(RemapCubic_8u_C3, RowLoopCell<&RemapRowCubic_8u_C3>)
KF_CUBIC_CELL(RemapCubic_8u_C4, RowLoopCell<&RemapRowCubic_8u_C4>)
KF_CUBIC_CELL(RemapCubic_8u_AC4, RowLoopCell<&RemapRowCubic_8u_AC4>)
KF_CUBIC_CELL(RemapCubic_32f_C1, RowLoopStrideCell<&RemapRowCubic_32f, 1, 1>)
KF_CUBIC_CELL(RemapCubic_32f_C3, RowLoopStrideCell<&RemapRowCubic_32f, 3, 3>)
KF_CUBIC_CELL(RemapCubic_32f_C4, RowLoopStrideCell<&RemapRowCubic_32f, 4, 4>)
KF_CUBIC_CELL(RemapCubic_32f_AC4, RowLoopStrideCell<&RemapRowCubic_32f, 4, 3>)

#if KF_LEVEL == 0
// Level 0: 16u over its hand-written row; 16s, 64f and every smooth cell
// over the block routines.
KF_CUBIC_CELL(RemapCubic_16u_C1, RowLoopStrideCell<&RemapRowCubic_16u, 1, 1>)
KF_CUBIC_CELL(RemapCubic_16u_C3, RowLoopStrideCell<&RemapRowCubic_16u, 3, 3>)
KF_CUBIC_CELL(RemapCubic_16u_C4, RowLoopStrideCell<&RemapRowCubic_16u, 4, 4>)
KF_CUBIC_CELL(RemapCubic_16u_AC4, RowLoopStrideCell<&RemapRowCubic_16u, 4, 3>)
#define KF_CUBIC_BLOCK(T, L)                                                   \
  KF_CUBIC_CELL(RemapCubicSmooth_##T##_##L, CubicBlockCell<Px##T, Layout##L, true>)
KF_REMAP_CUBIC_ALL(KF_CUBIC_BLOCK)
#undef KF_CUBIC_BLOCK
#define KF_CUBIC_BLOCK_NORMAL(T, L) \
  KF_CUBIC_CELL(RemapCubic_##T##_##L, CubicBlockCell<Px##T, Layout##L, false>)
KF_CUBIC_BLOCK_NORMAL(16s, C1)
KF_CUBIC_BLOCK_NORMAL(16s, C3)
KF_CUBIC_BLOCK_NORMAL(16s, C4)
KF_CUBIC_BLOCK_NORMAL(16s, AC4)
KF_CUBIC_BLOCK_NORMAL(64f, C1)
KF_CUBIC_BLOCK_NORMAL(64f, C3)
KF_CUBIC_BLOCK_NORMAL(64f, C4)
KF_CUBIC_BLOCK_NORMAL(64f, AC4)
#undef KF_CUBIC_BLOCK_NORMAL
#else
// Levels 1 to 5: row loops over this level's rows.
KF_CUBIC_CELL(RemapCubic_16u_C1, RowLoopCell<&RemapRowCubic_16u_C1>)
KF_CUBIC_CELL(RemapCubic_16u_C3, RowLoopCell<&RemapRowCubic_16u_C3>)
KF_CUBIC_CELL(RemapCubic_16u_C4, RowLoopCell<&RemapRowCubic_16u_C4>)
KF_CUBIC_CELL(RemapCubic_16u_AC4, RowLoopCell<&RemapRowCubic_16u_AC4>)
#define KF_CUBIC_LEVEL(name, T, L, Smooth) \
  KF_CUBIC_CELL(name, RowLoopCell<&CubicLevelRow<Px##T, Layout##L, Smooth>>)
#define KF_CUBIC_LEVEL_BOTH(T, L)                                    \
  KF_CUBIC_LEVEL(RemapCubic_##T##_##L, T, L, false)                  \
  KF_CUBIC_LEVEL(RemapCubicSmooth_##T##_##L, T, L, true)
KF_CUBIC_LEVEL_BOTH(16s, C1)
KF_CUBIC_LEVEL_BOTH(16s, C3)
KF_CUBIC_LEVEL_BOTH(16s, C4)
KF_CUBIC_LEVEL_BOTH(16s, AC4)
KF_CUBIC_LEVEL_BOTH(64f, C1)
KF_CUBIC_LEVEL_BOTH(64f, C3)
KF_CUBIC_LEVEL_BOTH(64f, C4)
KF_CUBIC_LEVEL_BOTH(64f, AC4)
#define KF_CUBIC_LEVEL_SMOOTH(T, L) KF_CUBIC_LEVEL(RemapCubicSmooth_##T##_##L, T, L, true)
KF_CUBIC_LEVEL_SMOOTH(8u, C1)
KF_CUBIC_LEVEL_SMOOTH(8u, C3)
KF_CUBIC_LEVEL_SMOOTH(8u, C4)
KF_CUBIC_LEVEL_SMOOTH(8u, AC4)
KF_CUBIC_LEVEL_SMOOTH(16u, C1)
KF_CUBIC_LEVEL_SMOOTH(16u, C3)
KF_CUBIC_LEVEL_SMOOTH(16u, C4)
KF_CUBIC_LEVEL_SMOOTH(16u, AC4)
KF_CUBIC_LEVEL_SMOOTH(32f, C1)
KF_CUBIC_LEVEL_SMOOTH(32f, C3)
KF_CUBIC_LEVEL_SMOOTH(32f, C4)
KF_CUBIC_LEVEL_SMOOTH(32f, AC4)
#undef KF_CUBIC_LEVEL_SMOOTH
#undef KF_CUBIC_LEVEL_BOTH
#undef KF_CUBIC_LEVEL
#endif
#undef KF_CUBIC_CELL
#undef KF_CUBIC_FORWARD

KF_LEVEL_END
