// The Lanczos remap cells of this level, normal edges (see lanczos.h).
#include <cstdint>

#include "engine/core/level.h"
#include "engine/remap/lanczos.h"
#include "engine/remap/lanczos_row.h"

// Everything up to KF_LEVEL_END depends on KF_LEVEL. At level 0 the 8u, 16u, 16s and 32f cells are
// WholeRegionCell. At level 1 and above they are RowLoopCell over the row kernels defined below.
// The 64f cells use WholeRegionCell at every level.
KF_LEVEL_BEGIN

namespace {

// A whole-region cell: scalar, unfused, one helper call per point
// (LanczosWholeRegionPoint).
template <class Px, class Layout>
void WholeRegionCell(const void* src, int32_t srcStep, void* dst, int32_t dstStep,
                     const void* xMap, int32_t xMapStep, const void* yMap, int32_t yMapStep,
                     int32_t dstWidth, int32_t dstHeight, int32_t roiXmin, int32_t roiYmin,
                     int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {
  using M = typename Px::Map;
  using S = typename Px::Sample;
  // An empty or negative height writes nothing. A width below one needs no test, because the inner
  // loop then never runs.
  if (dstHeight < 1) return;
  // The ROI bounds are built once, in the map's type, and are used for every point of every row.
  const RemapBounds<M> b = MakeRemapBounds<M>(roiXmin, roiYmin, roiXmax, roiYmax);
  // The source pointer never advances. Each point finds its own block from srcStep and its origin,
  // so only dst and the two map rows move per row.
  const S* s = static_cast<const S*>(src);
  for (int32_t r = 0; r < dstHeight; ++r) {
    // Each of dst, xMap and yMap is addressed through its own step, so the three may have
    // different row pitches.
    S* d = RemapRowAt(static_cast<S*>(dst), dstStep, r);
    const M* xr = RemapRowAt(static_cast<const M*>(xMap), xMapStep, r);
    const M* yr = RemapRowAt(static_cast<const M*>(yMap), yMapStep, r);
    for (int32_t c = 0; c < dstWidth; ++c) {
      const M x = xr[c], y = yr[c];
      // A point that fails the test is skipped, and its destination pixel keeps whatever it held.
      if (!RemapInsideRoi(x, y, b)) continue;  // NaN too
      // The column is widened to 64 bits before it is scaled by Layout::stride. For example, c =
      // 600000000 with stride 4 would overflow int32. The helper takes the contiguous 6 x 6 block
      // only when 2 <= i <= srcXmax - 3 and likewise for j; any other point goes through the
      // clamped edge path.
      LanczosWholeRegionPoint<Px, Layout>(s, srcStep, d + int64_t{c} * Layout::stride, x, y,
                                          srcXmax, srcYmax);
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
// Each element type gets one row kernel per layout (C1, C3, C4, AC4), named like
// RemapRowLanczos_8u_C4. RowLoopCell later takes that kernel by address.
#define KF_LANCZOS_ROWS_OF(T) \
  KF_LANCZOS_ROW(T, C1) KF_LANCZOS_ROW(T, C3) KF_LANCZOS_ROW(T, C4) KF_LANCZOS_ROW(T, AC4)
// Only these four types get row kernels. 64f has none, so its cells below call WholeRegionCell
// directly.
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
