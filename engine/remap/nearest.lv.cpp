// Nearest-neighbour remap cells of this level (see nearest.h).
#include <immintrin.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "engine/core/level.h"
#include "engine/remap/nearest.h"

// Everything up to KF_LEVEL_END is compiled once per level, and KF_LEVEL chooses the vector width,
// the clamp instructions and the smooth index rule used below.
KF_LEVEL_BEGIN

namespace {

// How a map value becomes an index: x + 0.5 in the map's own precision, or
// (level-0 smooth cells with 32-bit maps) widened to double first, so that
// 0.49999997 stays below one half.
enum class NearestIndex { MapPrecision, WidenToDouble };

template <NearestIndex Rule, class M>
inline int32_t NearestIndexOf(M v, int32_t lo, int32_t hi) {
  int32_t i;
  // Widening happens before the add, so the sum is rounded to double rather than float.
  if constexpr (Rule == NearestIndex::WidenToDouble)
    i = RemapTrunc(static_cast<double>(v) + 0.5);
  else
    i = RemapTrunc(v + M(0.5));
  return RemapClamp(i, lo, hi);
}

// The index rule of the smooth cells of this level.
template <class Px>
constexpr NearestIndex kSmoothIndex = (KF_LEVEL == 0 && sizeof(typename Px::Map) == 4)
                                          ? NearestIndex::WidenToDouble
                                          : NearestIndex::MapPrecision;

// Bit for bit: no float load or store may touch a NaN's payload.
template <class Px, class Layout>
inline void CopyPixel(typename Px::Sample* d, const typename Px::Sample* s) {
  // Only Layout::written samples are copied, so any further samples within the pixel's
  // Layout::stride keep their earlier values.
  std::memcpy(d, s, sizeof(typename Px::Sample) * Layout::written);
}

// ---- Whole-ROI cells, any type and interleaved layout ------------------------

template <class Px, class Layout, NearestIndex Rule>
void NearestCell(const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,
                 int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,
                 int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,
                 int32_t roiYmax) {
  using M = typename Px::Map;
  using S = typename Px::Sample;
  // An empty or negative size returns before any map or destination row is touched.
  if (dstWidth <= 0 || dstHeight <= 0) return;
  // The bounds are built once per call, in the map's own precision, so the test below compares
  // against M values.
  const RemapBounds<M> b = MakeRemapBounds<M>(roiXmin, roiYmin, roiXmax, roiYmax);
  for (int32_t i = 0; i < dstHeight; ++i) {
    S* d = RemapRowAt(static_cast<S*>(dst), dstStep, i);
    // The destination and both maps each use their own step, so their row pitches may differ.
    const M* xr = RemapRowAt(static_cast<const M*>(xMap), xMapStep, i);
    const M* yr = RemapRowAt(static_cast<const M*>(yMap), yMapStep, i);
    for (int32_t j = 0; j < dstWidth; ++j) {
      const M x = xr[j], y = yr[j];
      // A rejected point writes nothing: the destination pixel keeps whatever it held.
      if (!RemapInsideRoi(x, y, b)) continue;
      const int32_t ix = NearestIndexOf<Rule>(x, roiXmin, roiXmax);
      const int32_t iy = NearestIndexOf<Rule>(y, roiYmin, roiYmax);
      // The 64-bit product keeps the sample offset from wrapping for very wide rows.
      CopyPixel<Px, Layout>(d + int64_t{j} * Layout::stride,
                            RemapSourcePixel<Px, Layout>(src, srcStep, ix, iy));
    }
  }
}

// Works like NearestCell, except that each point is sorted into one of three classes: Beyond
// writes nothing, Inside copies the rounded source pixel, and Band blends.
template <class Px, class Layout, NearestIndex Rule>
void NearestSmoothCell(const void* src, int32_t srcStep, void* dst, int32_t dstStep,
                       const void* xMap, int32_t xMapStep, const void* yMap, int32_t yMapStep,
                       int32_t dstWidth, int32_t dstHeight, int32_t roiXmin, int32_t roiYmin,
                       int32_t roiXmax, int32_t roiYmax) {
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
      switch (ClassifyRemapPoint(x, y, b)) {
        case RemapPointClass::Beyond:
          break;
        case RemapPointClass::Inside:
          CopyPixel<Px, Layout>(pixel, RemapSourcePixel<Px, Layout>(
                                           src, srcStep, NearestIndexOf<Rule>(x, roiXmin, roiXmax),
                                           NearestIndexOf<Rule>(y, roiYmin, roiYmax)));
          break;
        case RemapPointClass::Band:
          // The band blend takes the unrounded x and y, not the nearest indices.
          RemapBandBlend<Px, Layout>(src, srcStep, pixel, x, y, b);
          break;
      }
    }
  }
}

// ---- 8u C4: several points per step ------------------------------------------
//
// The bound tests and the index conversions run on a vector of points; the
// pixels are then moved one by one (a point outside leaves its pixel
// untouched, not even rewritten). Results equal the scalar cells above.

#if KF_LEVEL >= 4
constexpr int kLanes = 8;
using LaneF = __m256;
using LaneI = __m256i;
// These thin wrappers let the block loop below be written once for 8 AVX lanes and for 4 SSE
// lanes.
inline LaneF LoadLanes(const float* p) { return _mm256_loadu_ps(p); }
inline LaneF SetLanes(float v) { return _mm256_set1_ps(v); }
inline LaneF AndLanes(LaneF a, LaneF b) { return _mm256_and_ps(a, b); }
// _CMP_GE_OQ is an ordered, quiet predicate: a NaN lane yields false without raising an invalid
// exception.
inline LaneF GreaterEq(LaneF a, LaneF b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
inline LaneF LessEq(LaneF a, LaneF b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
// Bit k of the result is the sign bit of lane k, so with 8 lanes an all-true compare gives 0xFF.
inline unsigned MaskOf(LaneF m) { return static_cast<unsigned>(_mm256_movemask_ps(m)); }
template <NearestIndex Rule>
inline LaneI IndexLanes(LaneF v) {
  // The low and high four floats are widened to doubles separately, rounded, and then rejoined
  // with hi in the upper half so that lane order matches the input.
  if constexpr (Rule == NearestIndex::WidenToDouble) {
    const __m256d half = _mm256_set1_pd(0.5);
    const __m128i lo =
        _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), half));
    const __m128i hi =
        _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), half));
    return _mm256_set_m128i(hi, lo);
  } else {
    // This is the same single-precision add and truncation as the scalar MapPrecision rule.
    return _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f)));
  }
}
inline LaneI ClampLanes(LaneI v, int32_t lo, int32_t hi) {
  // A lane-wise max with lo and then a min with hi, the vector form of the scalar clamp.
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(lo)), _mm256_set1_epi32(hi));
}
inline void StoreLanes(int32_t* out, LaneI v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
}
#else
constexpr int kLanes = 4;
using LaneF = __m128;
using LaneI = __m128i;
inline LaneF LoadLanes(const float* p) { return _mm_loadu_ps(p); }
inline LaneF SetLanes(float v) { return _mm_set1_ps(v); }
inline LaneF AndLanes(LaneF a, LaneF b) { return _mm_and_ps(a, b); }
inline LaneF GreaterEq(LaneF a, LaneF b) { return _mm_cmpge_ps(a, b); }
inline LaneF LessEq(LaneF a, LaneF b) { return _mm_cmple_ps(a, b); }
inline unsigned MaskOf(LaneF m) { return static_cast<unsigned>(_mm_movemask_ps(m)); }
template <NearestIndex Rule>
inline LaneI IndexLanes(LaneF v) {
  if constexpr (Rule == NearestIndex::WidenToDouble) {
    const __m128d half = _mm_set1_pd(0.5);
    // _mm_cvttpd_epi32 leaves its two results in the low 64 bits. _mm_movehl_ps moves lanes 2 and
    // 3 down to be widened, and the unpack joins both pairs in order.
    const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(v), half));
    const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), half));
    return _mm_unpacklo_epi64(lo, hi);
  } else {
    return _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));
  }
}
inline LaneI ClampLanes(LaneI v, int32_t lo, int32_t hi) {
#if KF_LEVEL >= 2
  return _mm_min_epi32(_mm_max_epi32(v, _mm_set1_epi32(lo)), _mm_set1_epi32(hi));
#else
  // Below level 2 the clamp is built from compares and masks. Where v < lo the mask is all ones
  // and selects lo; the second step does the same against hi. For example, with lo=0 and hi=9, -3
  // becomes 0 and 12 becomes 9.
  const __m128i l = _mm_set1_epi32(lo), h = _mm_set1_epi32(hi);
  const __m128i below = _mm_cmplt_epi32(v, l);
  v = _mm_or_si128(_mm_and_si128(below, l), _mm_andnot_si128(below, v));
  const __m128i above = _mm_cmpgt_epi32(v, h);
  return _mm_or_si128(_mm_and_si128(above, h), _mm_andnot_si128(above, v));
#endif
}
inline void StoreLanes(int32_t* out, LaneI v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
}
#endif

// This is 255 for 8 lanes and 15 for 4, which is the MaskOf value when every lane passes.
constexpr unsigned kAllLanes = (1u << kLanes) - 1;

inline void MovePixel8uC4(uint8_t* d, const void* src, int32_t srcStep, int32_t ix, int32_t iy) {
  uint32_t v;
  // The offsets are formed in 64 bits, and the four bytes go through a uint32_t so no alignment is
  // assumed on either side.
  std::memcpy(&v, static_cast<const uint8_t*>(src) + int64_t{iy} * srcStep + int64_t{ix} * 4, 4);
  std::memcpy(d, &v, 4);
}

// Smooth selects band handling for the edge points. Rule selects how map values become indices.
template <bool Smooth, NearestIndex Rule>
void Nearest8uC4Cell(const void* src, int32_t srcStep, void* dst, int32_t dstStep,
                     const void* xMap, int32_t xMapStep, const void* yMap, int32_t yMapStep,
                     int32_t dstWidth, int32_t dstHeight, int32_t roiXmin, int32_t roiYmin,
                     int32_t roiXmax, int32_t roiYmax) {
  if (dstWidth <= 0 || dstHeight <= 0) return;
  const RemapBounds<float> b = MakeRemapBounds<float>(roiXmin, roiYmin, roiXmax, roiYmax);
  // Broadcast once per call so that every block compares against the same bounds as the scalar
  // path.
  const LaneF x0 = SetLanes(b.x0), x1 = SetLanes(b.x1), y0 = SetLanes(b.y0),
              y1 = SetLanes(b.y1);
  const LaneF bx0 = SetLanes(b.bandX0), bx1 = SetLanes(b.bandX1), by0 = SetLanes(b.bandY0),
              by1 = SetLanes(b.bandY1);
  // Scratch for lane indices. The level 2-3 gather path also reuses ix for the combined pixel
  // index.
  alignas(32) int32_t ix[kLanes], iy[kLanes];
#if KF_LEVEL >= 2
  // When rows are whole pixels apart and every ROI pixel's index fits 32
  // bits, whole blocks inside the ROI form their indices in one vector
  // multiply-add and load their pixels with one gather (levels 4 and 5).
  const bool gather =
      srcStep % 4 == 0 && int64_t{roiYmax} * (srcStep / 4) + roiXmax <= int64_t{INT32_MAX};
#if KF_LEVEL >= 4
  // The gather path counts 4-byte pixels from src. For example, with srcStep=400 a row holds 100
  // pixels, and cx=3, cy=2 gives 203, which is byte 812 = 2*400 + 3*4. This is why srcStep must be
  // a multiple of 4 and the largest index must fit a signed 32-bit lane.
  const __m256i rowPixels = _mm256_set1_epi32(srcStep / 4);
#else
  const __m128i rowPixels = _mm_set1_epi32(srcStep / 4);
#endif
#endif

  // One point by the scalar rules: the ragged end and the mixed blocks.
  auto onePoint = [&](uint8_t* pixel, float x, float y) {
    // onePoint applies exactly the scalar cells' rules, so mixed blocks and the ragged end give
    // the same result as NearestCell or NearestSmoothCell.
    if constexpr (Smooth) {
      const RemapPointClass c = ClassifyRemapPoint(x, y, b);
      if (c == RemapPointClass::Band) {
        RemapBandBlend<Px8u, LayoutC4>(src, srcStep, pixel, x, y, b);
        return;
      }
      if (c == RemapPointClass::Beyond) return;
    } else if (!RemapInsideRoi(x, y, b)) {
      return;
    }
    MovePixel8uC4(pixel, src, srcStep, NearestIndexOf<Rule>(x, roiXmin, roiXmax),
                  NearestIndexOf<Rule>(y, roiYmin, roiYmax));
  };

  for (int32_t i = 0; i < dstHeight; ++i) {
    uint8_t* d = RemapRowAt(static_cast<uint8_t*>(dst), dstStep, i);
    const float* xr = RemapRowAt(static_cast<const float*>(xMap), xMapStep, i);
    const float* yr = RemapRowAt(static_cast<const float*>(yMap), yMapStep, i);
    int32_t j = 0;
    // Only whole blocks of kLanes points run here. The remaining dstWidth % kLanes points go to
    // the loop after it.
    for (; j + kLanes <= dstWidth; j += kLanes) {
      const LaneF x = LoadLanes(xr + j), y = LoadLanes(yr + j);
      // NaN fails every ordered compare: outside and beyond.
      const unsigned inside = MaskOf(AndLanes(AndLanes(GreaterEq(x, x0), LessEq(x, x1)),
                                              AndLanes(GreaterEq(y, y0), LessEq(y, y1))));
      // The vector index path is used only when every lane is inside. Any other block goes on to
      // the band or empty-block checks.
      if (inside == kAllLanes) {
        const LaneI cx = ClampLanes(IndexLanes<Rule>(x), roiXmin, roiXmax);
        const LaneI cy = ClampLanes(IndexLanes<Rule>(y), roiYmin, roiYmax);
#if KF_LEVEL >= 4
        if (gather) {
          // The low 32 bits of cy*rowPixels + cx are exact here because the gather condition
          // bounds the largest ROI index.
          const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(cy, rowPixels), cx);
          // One gather with scale 4 reads eight 4-byte pixels, stored as 32 contiguous destination
          // bytes.
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * j),
                              _mm256_i32gather_epi32(static_cast<const int*>(src), at, 4));
          // Skips the per-lane store below, since this block's pixels are already written.
          continue;
        }
#elif KF_LEVEL >= 2
        // Levels 2 and 3 have no hardware gather: the combined indices are formed in one vector
        // step, then read as four scalar loads and written with one 16-byte store.
        if (gather) {
          StoreLanes(ix, _mm_add_epi32(_mm_mullo_epi32(cy, rowPixels), cx));
          const int* s = static_cast<const int*>(src);
          int p0, p1, p2, p3;
          std::memcpy(&p0, s + ix[0], 4);
          std::memcpy(&p1, s + ix[1], 4);
          std::memcpy(&p2, s + ix[2], 4);
          std::memcpy(&p3, s + ix[3], 4);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * j), _mm_setr_epi32(p0, p1, p2, p3));
          continue;
        }
#endif
        // Taken when the gather condition fails: rows and columns are indexed separately with
        // 64-bit offsets inside MovePixel8uC4.
        StoreLanes(ix, cx);
        StoreLanes(iy, cy);
        for (int k = 0; k < kLanes; ++k) MovePixel8uC4(d + 4 * (j + k), src, srcStep, ix[k], iy[k]);
        continue;
      }
      if constexpr (Smooth) {
        // A smooth block with no lane passing the band bounds is skipped without being written.
        const unsigned band = MaskOf(AndLanes(AndLanes(GreaterEq(x, bx0), LessEq(x, bx1)),
                                              AndLanes(GreaterEq(y, by0), LessEq(y, by1))));
        if (band == 0) continue;
      } else {
        // A normal-edge block with no inside lane is skipped entirely.
        if (inside == 0) continue;
      }
      // Mixed blocks go point by point through the scalar rules.
      for (int k = 0; k < kLanes; ++k) onePoint(d + 4 * (j + k), xr[j + k], yr[j + k]);
    }
    // The ragged end of the row, fewer than kLanes points.
    for (; j < dstWidth; ++j) onePoint(d + 4 * j, xr[j], yr[j]);
  }
}

// ---- Planar hand-written kernels ------------------------------------------------

template <class S, int Planes>
void NearestPlanarCell(const void* const* src, int32_t srcStep, void* const* dst,
                       int32_t dstStep, const float* xMap, int32_t xMapStep, const float* yMap,
                       int32_t yMapStep, int32_t dstWidth, int32_t dstHeight, int32_t roiXmin,
                       int32_t roiYmin, int32_t roiXmax, int32_t roiYmax) {
  // The planar maps are always float and always use MapPrecision, at every level.
  if (dstWidth <= 0 || dstHeight <= 0) return;
  const RemapBounds<float> b = MakeRemapBounds<float>(roiXmin, roiYmin, roiXmax, roiYmax);
  for (int32_t i = 0; i < dstHeight; ++i) {
    const float* xr = RemapRowAt(xMap, xMapStep, i);
    const float* yr = RemapRowAt(yMap, yMapStep, i);
    for (int32_t j = 0; j < dstWidth; ++j) {
      const float x = xr[j], y = yr[j];
      // A point outside the bounds leaves every plane's pixel untouched.
      if (!RemapInsideRoi(x, y, b)) continue;
      const int32_t ix = NearestIndexOf<NearestIndex::MapPrecision>(x, roiXmin, roiXmax);
      const int32_t iy = NearestIndexOf<NearestIndex::MapPrecision>(y, roiYmin, roiYmax);
      for (int k = 0; k < Planes; ++k) {
        // All planes share srcStep and dstStep, so each plane's sample address differs only by its
        // base pointer.
        const char* s = static_cast<const char*>(src[k]) + int64_t{iy} * srcStep +
                        int64_t{ix} * static_cast<int64_t>(sizeof(S));
        char* out = reinterpret_cast<char*>(RemapRowAt(static_cast<S*>(dst[k]), dstStep, i)) +
                    int64_t{j} * static_cast<int64_t>(sizeof(S));
        // One sample per plane is copied as bytes, so float samples keep their exact bits.
        std::memcpy(out, s, sizeof(S));
      }
    }
  }
}

}  // namespace

// ---- The named cells ----------------------------------------------------------

#define KF_REMAP_FORWARD                                                                \
  src, srcStep, dst, dstStep, xMap, xMapStep, yMap, yMapStep, dstWidth, dstHeight,      \
      roiXmin, roiYmin, roiXmax, roiYmax
// srcXmax and srcYmax go unused here; the index range comes from the ROI clamp. KF_REMAP_FORWARD
// passes on the first fourteen parameters in order.
#define KF_NEAREST(name, ...)                                    \
  void name(KF_REMAP_CELL_PARAMS) {                              \
    (void)srcXmax;                                               \
    (void)srcYmax;                                               \
    __VA_ARGS__(KF_REMAP_FORWARD);                               \
  }

// Normal edges: + 0.5 in the map's precision at every level.
KF_NEAREST(RemapNearest_8u_C1, NearestCell<Px8u, LayoutC1, NearestIndex::MapPrecision>)
KF_NEAREST(RemapNearest_8u_C3, NearestCell<Px8u, LayoutC3, NearestIndex::MapPrecision>)
KF_NEAREST(RemapNearest_8u_C4, Nearest8uC4Cell<false, NearestIndex::MapPrecision>)
KF_NEAREST(RemapNearest_8u_AC4, NearestCell<Px8u, LayoutAC4, NearestIndex::MapPrecision>)
KF_NEAREST(RemapNearest_16u_C1, NearestCell<Px16u, LayoutC1, NearestIndex::MapPrecision>)
KF_NEAREST(RemapNearest_16u_C3, NearestCell<Px16u, LayoutC3, NearestIndex::MapPrecision>)
KF_NEAREST(RemapNearest_16u_C4, NearestCell<Px16u, LayoutC4, NearestIndex::MapPrecision>)
KF_NEAREST(RemapNearest_16u_AC4, NearestCell<Px16u, LayoutAC4, NearestIndex::MapPrecision>)
KF_NEAREST(RemapNearest_32f_C1, NearestCell<Px32f, LayoutC1, NearestIndex::MapPrecision>)
KF_NEAREST(RemapNearest_32f_C3, NearestCell<Px32f, LayoutC3, NearestIndex::MapPrecision>)
KF_NEAREST(RemapNearest_32f_C4, NearestCell<Px32f, LayoutC4, NearestIndex::MapPrecision>)
KF_NEAREST(RemapNearest_32f_AC4, NearestCell<Px32f, LayoutAC4, NearestIndex::MapPrecision>)
KF_NEAREST(RemapNearest_64f_C1, NearestCell<Px64f, LayoutC1, NearestIndex::MapPrecision>)
KF_NEAREST(RemapNearest_64f_C3, NearestCell<Px64f, LayoutC3, NearestIndex::MapPrecision>)
KF_NEAREST(RemapNearest_64f_C4, NearestCell<Px64f, LayoutC4, NearestIndex::MapPrecision>)
KF_NEAREST(RemapNearest_64f_AC4, NearestCell<Px64f, LayoutAC4, NearestIndex::MapPrecision>)

// Smooth edges: this level's index rule and band.
#define KF_NEAREST_SMOOTH(type, layout)                      \
  KF_NEAREST(RemapNearestSmooth_##type##_##layout,           \
             NearestSmoothCell<Px##type, Layout##layout, kSmoothIndex<Px##type>>)
KF_NEAREST_SMOOTH(8u, C1)
KF_NEAREST_SMOOTH(8u, C3)
KF_NEAREST(RemapNearestSmooth_8u_C4, Nearest8uC4Cell<true, kSmoothIndex<Px8u>>)
KF_NEAREST_SMOOTH(8u, AC4)
KF_NEAREST_SMOOTH(16u, C1)
KF_NEAREST_SMOOTH(16u, C3)
KF_NEAREST_SMOOTH(16u, C4)
KF_NEAREST_SMOOTH(16u, AC4)
KF_NEAREST_SMOOTH(16s, C1)
KF_NEAREST_SMOOTH(16s, C3)
KF_NEAREST_SMOOTH(16s, C4)
KF_NEAREST_SMOOTH(16s, AC4)
KF_NEAREST_SMOOTH(32f, C1)
KF_NEAREST_SMOOTH(32f, C3)
KF_NEAREST_SMOOTH(32f, C4)
KF_NEAREST_SMOOTH(32f, AC4)
KF_NEAREST_SMOOTH(64f, C1)
KF_NEAREST_SMOOTH(64f, C3)
KF_NEAREST_SMOOTH(64f, C4)
KF_NEAREST_SMOOTH(64f, AC4)
#undef KF_NEAREST_SMOOTH

// Planar: + 0.5 in single precision at every level.
#define KF_NEAREST_PLANAR(type, sample, planes)                                         \
  void RemapNearest_##type##_P##planes(                                                 \
      const void* const* src, int32_t srcStep, void* const* dst, int32_t dstStep,       \
      const float* xMap, int32_t xMapStep, const float* yMap, int32_t yMapStep,         \
      int32_t dstWidth, int32_t dstHeight, int32_t roiXmin, int32_t roiYmin,            \
      int32_t roiXmax, int32_t roiYmax, int32_t, int32_t) {                             \
    NearestPlanarCell<sample, planes>(KF_REMAP_FORWARD);                                \
  }
KF_NEAREST_PLANAR(8u, uint8_t, 3)
KF_NEAREST_PLANAR(8u, uint8_t, 4)
KF_NEAREST_PLANAR(16u, uint16_t, 3)
KF_NEAREST_PLANAR(16u, uint16_t, 4)
KF_NEAREST_PLANAR(32f, float, 3)
KF_NEAREST_PLANAR(32f, float, 4)
#undef KF_NEAREST_PLANAR
#undef KF_NEAREST
#undef KF_REMAP_FORWARD

KF_LEVEL_END
