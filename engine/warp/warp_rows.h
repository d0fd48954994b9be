// Row kernels of the warp kernel table, for level sources only: the typed
// nearest and bilinear families (one code at every level), the 8u C1
// bilinear row (per-level order of operations) and the cubic column.
#ifndef KF_ENGINE_WARP_WARP_ROWS_H
#define KF_ENGINE_WARP_WARP_ROWS_H

#include <cstdint>

#include "engine/warp/warp_kernel_table.h"

#ifndef KF_LEVEL
#error "warp_rows.h is for level sources"
#endif

// These are the eleven parameters of WarpRowKernel in the same order, so every row declared with
// them converts to that pointer type and can fill a table cell.
#define KF_WARP_ROW_PARAMS                                                                \
  const void *src, void *dst, int32_t srcStep, int32_t dstStep, int32_t yFirst,           \
      int32_t yLast, const WarpSpan *spans, const double *coeffs, int32_t xMax,           \
      int32_t yMax, float *mapBuffer

// Applies X to the six layouts of one family and sample type, from WarpRowNearest_8u_C1 through
// WarpRowNearest_8u_P4.
#define KF_WARP_TYPED_LAYOUTS(X, family, type) \
  X(family##_##type##_C1) X(family##_##type##_C3) X(family##_##type##_C4) \
  X(family##_##type##_AC4) X(family##_##type##_P3) X(family##_##type##_P4)

// Lists every row kernel a level source defines. There are 36 nearest and bilinear names (two
// families, three types, six layouts) and 18 cubic and Catmull-Rom names for C1, C3 and C4 only.
// The 36 non-null table cells and the 18 off-table entries use each of the 54 once.
#define KF_WARP_ROW_KERNELS(X)                                                            \
  KF_WARP_TYPED_LAYOUTS(X, WarpRowNearest, 8u)                                            \
  KF_WARP_TYPED_LAYOUTS(X, WarpRowNearest, 16u)                                           \
  KF_WARP_TYPED_LAYOUTS(X, WarpRowNearest, 32f)                                           \
  KF_WARP_TYPED_LAYOUTS(X, WarpRowLinear, 8u)                                             \
  KF_WARP_TYPED_LAYOUTS(X, WarpRowLinear, 16u)                                            \
  KF_WARP_TYPED_LAYOUTS(X, WarpRowLinear, 32f)                                            \
  X(WarpRowCubic_8u_C1) X(WarpRowCubic_8u_C3) X(WarpRowCubic_8u_C4)                       \
  X(WarpRowCubic_16u_C1) X(WarpRowCubic_16u_C3) X(WarpRowCubic_16u_C4)                    \
  X(WarpRowCubic_32f_C1) X(WarpRowCubic_32f_C3) X(WarpRowCubic_32f_C4)                    \
  X(WarpRowCubicEdge_8u_C1) X(WarpRowCubicEdge_8u_C3) X(WarpRowCubicEdge_8u_C4)           \
  X(WarpRowCubicEdge_16u_C1) X(WarpRowCubicEdge_16u_C3) X(WarpRowCubicEdge_16u_C4)        \
  X(WarpRowCubicEdge_32f_C1) X(WarpRowCubicEdge_32f_C3) X(WarpRowCubicEdge_32f_C4)

namespace kf {
namespace KF_LEVEL_NS {

// Declares each name inside the level namespace, so a level's table source can name them
// unqualified.
#define KF_WARP_DECLARE_ROW(name) void name(KF_WARP_ROW_PARAMS);
KF_WARP_ROW_KERNELS(KF_WARP_DECLARE_ROW)
#undef KF_WARP_DECLARE_ROW

}  // namespace KF_LEVEL_NS
}  // namespace kf

#endif  // KF_ENGINE_WARP_WARP_ROWS_H
