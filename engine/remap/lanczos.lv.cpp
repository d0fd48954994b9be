// The Lanczos remap cells of this level, normal edges (see lanczos.h).
#include <cstdint>

#include "engine/core/level.h"
#include "engine/remap/lanczos.h"
#include "engine/remap/lanczos_row.h"

KF_LEVEL_BEGIN

namespace {

// A whole-region cell: scalar, unfused, one helper call per point. The tap
// origin is trunc(x + 1e-7) in double; the distance to tap 0 is (i - 2) - x
// in the map's precision (i converted, 2 subtracted, x subtracted).
template <class Px, class Layout>
void WholeRegionCell(const void* src, int32_t srcStep, void* dst, int32_t dstStep,
                     const void* xMap, int32_t xMapStep, const void* yMap, int32_t yMapStep,
                     int32_t dstWidth, int32_t dstHeight, int32_t roiXmin, int32_t roiYmin,
                     int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {
  using M = typename Px::Map;
  using S = typename Px::Sample;
  if (dstHeight < 1) return;
  const RemapBounds<M> b = MakeRemapBounds<M>(roiXmin, roiYmin, roiXmax, roiYmax);
  const S* s = static_cast<const S*>(src);
  for (int32_t r = 0; r < dstHeight; ++r) {
    S* d = RemapRowAt(static_cast<S*>(dst), dstStep, r);
    const M* xr = RemapRowAt(static_cast<const M*>(xMap), xMapStep, r);
    const M* yr = RemapRowAt(static_cast<const M*>(yMap), yMapStep, r);
    for (int32_t c = 0; c < dstWidth; ++c) {
      const M x = xr[c], y = yr[c];
      if (!RemapInsideRoi(x, y, b)) continue;  // NaN too
      const int32_t i = RemapTrunc(static_cast<double>(x) + 1e-7);
      const int32_t j = RemapTrunc(static_cast<double>(y) + 1e-7);
      const M dx0 = (static_cast<M>(i) - M(2)) - x;
      const M dy0 = (static_cast<M>(j) - M(2)) - y;
      S* pixel = d + int64_t{c} * Layout::stride;
      if (i >= 2 && i <= srcXmax - 3 && j >= 2 && j <= srcYmax - 3) {
        const S* block = RemapSourcePixel<Px, Layout>(s, srcStep, i - 2, j - 2);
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
                                     static_cast<double>(y), dx0, dy0, srcXmax + 1,
                                     srcYmax + 1);
      }
    }
  }
}

}  // namespace

#if KF_LEVEL >= 1
// The row kernels of this level.
#define KF_LANCZOS_ROW(T, L)                                                                \
  void RemapRowLanczos_##T##_##L(const Px##T::Sample* src, int32_t srcStep,                 \
                                 Px##T::Sample* dstRow, const float* xMapRow,               \
                                 const float* yMapRow, int32_t width, int32_t roiXmin,      \
                                 int32_t roiYmin, int32_t roiXmax, int32_t roiYmax,         \
                                 int32_t srcXmax, int32_t srcYmax) {                        \
    LanczosRow<Px##T, Layout##L>(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin,    \
                                 roiYmin, roiXmax, roiYmax, srcXmax, srcYmax);              \
  }
#define KF_LANCZOS_ROWS_OF(T) \
  KF_LANCZOS_ROW(T, C1) KF_LANCZOS_ROW(T, C3) KF_LANCZOS_ROW(T, C4) KF_LANCZOS_ROW(T, AC4)
KF_LANCZOS_ROWS_OF(8u)
KF_LANCZOS_ROWS_OF(16u)
KF_LANCZOS_ROWS_OF(16s)
KF_LANCZOS_ROWS_OF(32f)
#undef KF_LANCZOS_ROWS_OF
#undef KF_LANCZOS_ROW
#endif

#define KF_REMAP_LANCZOS_FORWARD                                                          \
  src, srcStep, dst, dstStep, xMap, xMapStep, yMap, yMapStep, dstWidth, dstHeight,        \
      roiXmin, roiYmin, roiXmax, roiYmax, srcXmax, srcYmax
#define KF_REMAP_LANCZOS_DEFINE(T, L)                                                    \
  void RemapLanczos_##T##_##L(                                                           \
      const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,    \
      int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,            \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,              \
      int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {                               \
    KF_LANCZOS_CELL_OF(T, L)(KF_REMAP_LANCZOS_FORWARD);                                  \
  }
// Level 0: whole-region kernels; levels 1 to 5: row loops.
#if KF_LEVEL >= 1
#define KF_LANCZOS_CELL_OF(T, L) RowLoopCell<&RemapRowLanczos_##T##_##L>
#else
#define KF_LANCZOS_CELL_OF(T, L) WholeRegionCell<Px##T, Layout##L>
#endif
// 64f has no row kernel: its cells are whole-region kernels at every level.
#define KF_REMAP_LANCZOS_DEFINE_64F(T, L)                                                \
  void RemapLanczos_##T##_##L(                                                           \
      const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,    \
      int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,            \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,              \
      int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {                               \
    WholeRegionCell<Px##T, Layout##L>(KF_REMAP_LANCZOS_FORWARD);                         \
  }
#define KF_REMAP_LANCZOS_TYPE(T) \
  KF_REMAP_LANCZOS_DEFINE(T, C1) KF_REMAP_LANCZOS_DEFINE(T, C3) \
  KF_REMAP_LANCZOS_DEFINE(T, C4) KF_REMAP_LANCZOS_DEFINE(T, AC4)
KF_REMAP_LANCZOS_TYPE(8u)
KF_REMAP_LANCZOS_TYPE(16u)
KF_REMAP_LANCZOS_TYPE(16s)
KF_REMAP_LANCZOS_TYPE(32f)
KF_REMAP_LANCZOS_DEFINE_64F(64f, C1)
KF_REMAP_LANCZOS_DEFINE_64F(64f, C3)
KF_REMAP_LANCZOS_DEFINE_64F(64f, C4)
KF_REMAP_LANCZOS_DEFINE_64F(64f, AC4)

KF_LEVEL_END
