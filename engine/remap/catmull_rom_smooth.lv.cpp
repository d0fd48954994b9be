// Catmull-Rom remap cells of this level, smooth edges (see
// catmull_rom_smooth.h).
#include <immintrin.h>

#include <cstdint>

#include "engine/core/level.h"
#include "engine/remap/catmull_rom_point.h"
#include "engine/remap/catmull_rom_smooth.h"

KF_LEVEL_BEGIN

#if KF_LEVEL >= 1
// The normal rows of this level (catmull_rom.lv.cpp): inside points are
// theirs, so both groups write the same bits there by construction.
#define KF_REMAP_CATMULL_ROM_NORMAL_ROW(T, L)                                                 \
  void RemapRowCatmullRom_##T##_##L(const Px##T::Sample* src, int32_t srcStep,                \
                                    Px##T::Sample* dstRow, const Px##T::Map* xRow,            \
                                    const Px##T::Map* yRow, int32_t width, int32_t roiXmin,   \
                                    int32_t roiYmin, int32_t roiXmax, int32_t roiYmax,        \
                                    int32_t srcXmax, int32_t srcYmax);
KF_REMAP_CATMULL_ROM_NAMES(KF_REMAP_CATMULL_ROM_NORMAL_ROW)
#undef KF_REMAP_CATMULL_ROM_NORMAL_ROW
#endif

namespace {

// One band point: the core's band rule. At levels 1 to 5 a 32f pixel of
// three or four samples is blended as one vector, each lane with the
// operations RemapBlendSample gives that channel (all of them fused at
// levels 4 and 5, none below).
template <class Px, class Layout>
inline void BandPoint(const typename Px::Sample* src, int32_t srcStep,
                      typename Px::Sample* pixel, typename Px::Map x, typename Px::Map y,
                      const RemapBounds<typename Px::Map>& b) {
#if KF_LEVEL >= 1
  if constexpr (Px::type == RemapType32f && Layout::stride > 1) {
    static_assert(RemapBandFusion<Px, Layout>::Channel(0) &&
                      RemapBandFusion<Px, Layout>::Channel(1) &&
                      RemapBandFusion<Px, Layout>::Channel(2) &&
                      RemapBandFusion<Px, Layout>::Channel(3),
                  "one fusion rule for every lane");
    namespace detail = catmull_rom_point_detail;
    const RemapBandPoint<float> p = RemapBandWeights(x, y, b);
    const float* edge = RemapSourcePixel<Px, Layout>(src, srcStep, p.ex, p.ey);
    const __m128 e = detail::LoadTap<Px, Layout>(edge);
    const __m128 d = _mm_sub_ps(detail::LoadTap<Px, Layout>(pixel), e);
#if KF_LEVEL >= 4
    const __m128 v = _mm_fmadd_ps(d, _mm_set1_ps(p.a), e);
#else
    const __m128 v = _mm_add_ps(_mm_mul_ps(d, _mm_set1_ps(p.a)), e);
#endif
    detail::StorePixel<Px, Layout>(pixel, v);
    return;
  }
#endif
  RemapBandBlend<Px, Layout>(src, srcStep, pixel, x, y, b);
}

#if KF_LEVEL >= 1
// One destination row: band test, then ROI test; a band point is blended,
// and each run of consecutive inside points goes to the normal row in one
// call (so its vector blocks stay whole).
template <class Px, class Layout, auto NormalRow>
inline void SmoothRow(const typename Px::Sample* src, int32_t srcStep,
                      typename Px::Sample* dstRow, const typename Px::Map* xRow,
                      const typename Px::Map* yRow, int32_t width, int32_t roiXmin,
                      int32_t roiYmin, int32_t roiXmax, int32_t roiYmax, int32_t srcXmax,
                      int32_t srcYmax) {
  using M = typename Px::Map;
  if (width <= 0) return;
  const RemapBounds<M> b = MakeRemapBounds<M>(roiXmin, roiYmin, roiXmax, roiYmax);
  // Float maps test four points at once where the row goes on alike: a run
  // beyond the band is skipped, a run inside the ROI is extended (a NaN
  // fails both tests, so it ends the one and stays beyond in the other).
  [[maybe_unused]] auto fourInside = [&](int32_t k, bool band) {
    const __m128 xs = _mm_loadu_ps(reinterpret_cast<const float*>(xRow + k));
    const __m128 ys = _mm_loadu_ps(reinterpret_cast<const float*>(yRow + k));
    const float lx = static_cast<float>(band ? b.bandX0 : b.x0);
    const float hx = static_cast<float>(band ? b.bandX1 : b.x1);
    const float ly = static_cast<float>(band ? b.bandY0 : b.y0);
    const float hy = static_cast<float>(band ? b.bandY1 : b.y1);
    const __m128 in = _mm_and_ps(
        _mm_and_ps(_mm_cmpge_ps(xs, _mm_set1_ps(lx)), _mm_cmple_ps(xs, _mm_set1_ps(hx))),
        _mm_and_ps(_mm_cmpge_ps(ys, _mm_set1_ps(ly)), _mm_cmple_ps(ys, _mm_set1_ps(hy))));
    return _mm_movemask_ps(in);
  };
  int32_t j = 0;
  while (j < width) {
    const M x = xRow[j], y = yRow[j];
    if (!RemapInsideBand(x, y, b)) {
      ++j;
      if constexpr (sizeof(M) == 4)
        while (j + 4 <= width && fourInside(j, true) == 0) j += 4;
      continue;
    }
    if (!RemapInsideRoi(x, y, b)) {
      BandPoint<Px, Layout>(src, srcStep, dstRow + int64_t{j} * Layout::stride, x, y, b);
      ++j;
      continue;
    }
    int32_t k = j + 1;
    if constexpr (sizeof(M) == 4)
      while (k + 4 <= width && fourInside(k, false) == 0xF) k += 4;
    while (k < width && RemapInsideRoi(xRow[k], yRow[k], b)) ++k;
    NormalRow(src, srcStep, dstRow + int64_t{j} * Layout::stride, xRow + j, yRow + j, k - j,
              roiXmin, roiYmin, roiXmax, roiYmax, srcXmax, srcYmax);
    j = k;
  }
}
#else
// Level 0 walks the whole rectangle: band test, then ROI test; inside
// points take CatmullRomPoint, the normal level-0 cell's own per-point code.
template <class Px, class Layout>
void SmoothWholeCell(const void* src, int32_t srcStep, void* dst, int32_t dstStep,
                     const void* xMap, int32_t xMapStep, const void* yMap, int32_t yMapStep,
                     int32_t dstWidth, int32_t dstHeight, int32_t roiXmin, int32_t roiYmin,
                     int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {
  using S = typename Px::Sample;
  using M = typename Px::Map;
  if (dstWidth <= 0 || dstHeight <= 0) return;
  const RemapBounds<M> b = MakeRemapBounds<M>(roiXmin, roiYmin, roiXmax, roiYmax);
  const S* s = static_cast<const S*>(src);
  for (int32_t i = 0; i < dstHeight; ++i) {
    S* dstRow = RemapRowAt(static_cast<S*>(dst), dstStep, i);
    const M* xRow = RemapRowAt(static_cast<const M*>(xMap), xMapStep, i);
    const M* yRow = RemapRowAt(static_cast<const M*>(yMap), yMapStep, i);
    for (int32_t j = 0; j < dstWidth; ++j) {
      const M x = xRow[j], y = yRow[j];
      if (!RemapInsideBand(x, y, b)) continue;
      S* pixel = dstRow + int64_t{j} * Layout::stride;
      if (RemapInsideRoi(x, y, b))
        CatmullRomPoint<Px, Layout>(s, srcStep, pixel, x, y, srcXmax, srcYmax);
      else
        BandPoint<Px, Layout>(s, srcStep, pixel, x, y, b);
    }
  }
}
#endif

}  // namespace

#if KF_LEVEL >= 1
// The row kernels of levels 1 to 5 and their row-loop cells.
#define KF_REMAP_CATMULL_ROM_SMOOTH_ROW(T, L)                                                 \
  void RemapRowCatmullRomSmooth_##T##_##L(                                                    \
      const Px##T::Sample* src, int32_t srcStep, Px##T::Sample* dstRow,                       \
      const Px##T::Map* xRow, const Px##T::Map* yRow, int32_t width, int32_t roiXmin,         \
      int32_t roiYmin, int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {  \
    SmoothRow<Px##T, Layout##L, &RemapRowCatmullRom_##T##_##L>(                               \
        src, srcStep, dstRow, xRow, yRow, width, roiXmin, roiYmin, roiXmax, roiYmax, srcXmax, \
        srcYmax);                                                                             \
  }                                                                                           \
  void RemapCatmullRomSmooth_##T##_##L(                                                       \
      const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,         \
      int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,                 \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax,  \
      int32_t srcXmax, int32_t srcYmax) {                                                     \
    RowLoopCell<&RemapRowCatmullRomSmooth_##T##_##L>(                                         \
        src, srcStep, dst, dstStep, xMap, xMapStep, yMap, yMapStep, dstWidth, dstHeight,      \
        roiXmin, roiYmin, roiXmax, roiYmax, srcXmax, srcYmax);                                \
  }
KF_REMAP_CATMULL_ROM_NAMES(KF_REMAP_CATMULL_ROM_SMOOTH_ROW)
#undef KF_REMAP_CATMULL_ROM_SMOOTH_ROW
#else
#define KF_REMAP_CATMULL_ROM_SMOOTH_WHOLE(T, L)                                               \
  void RemapCatmullRomSmooth_##T##_##L(                                                       \
      const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,         \
      int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,                 \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax,  \
      int32_t srcXmax, int32_t srcYmax) {                                                     \
    SmoothWholeCell<Px##T, Layout##L>(src, srcStep, dst, dstStep, xMap, xMapStep, yMap,       \
                                      yMapStep, dstWidth, dstHeight, roiXmin, roiYmin,        \
                                      roiXmax, roiYmax, srcXmax, srcYmax);                    \
  }
KF_REMAP_CATMULL_ROM_NAMES(KF_REMAP_CATMULL_ROM_SMOOTH_WHOLE)
#undef KF_REMAP_CATMULL_ROM_SMOOTH_WHOLE
#endif

KF_LEVEL_END
