// This level's warp kernel table (warp_kernel_table.h): constant data, the
// null rows 2, 3, 5 of each group left empty.
#include "engine/core/level.h"
#include "engine/warp/warp_rows.h"

KF_LEVEL_BEGIN

namespace {

// Expands to the four cells of one format row in column order: nearest, bilinear, Lagrange cubic,
// then Catmull-Rom edge. This matches cell (r, m) at 4·r + m.
#define KF_WARP_FORMAT_ROW(type, lay)                                              \
  WarpRowNearest_##type##_##lay, WarpRowLinear_##type##_##lay,                     \
      WarpRowCubic_##type##_##lay, WarpRowCubicEdge_##type##_##lay
#define KF_WARP_NULL_ROW nullptr, nullptr, nullptr, nullptr
// Each group has six rows. Only offsets 0 (C1), 1 (C3) and 4 (C4) hold kernels, so
// WarpKernelRow(group, offset) = 6·group + offset lands on them.
#define KF_WARP_GROUP(type)                                                        \
  KF_WARP_FORMAT_ROW(type, C1), KF_WARP_FORMAT_ROW(type, C3), KF_WARP_NULL_ROW,    \
      KF_WARP_NULL_ROW, KF_WARP_FORMAT_ROW(type, C4), KF_WARP_NULL_ROW

// The groups go in the order 8u, 32f, 16u. For example, 32f C4 is row 6·1 + 4 = 10, which is cells
// 40 to 43.
constexpr WarpRowKernel kCells[WarpKernelRows * WarpKernelColumns] = {
    KF_WARP_GROUP(8u), KF_WARP_GROUP(32f), KF_WARP_GROUP(16u)};

#define KF_WARP_OFF_TABLE(family, type) \
  {family##_##type##_AC4, family##_##type##_P3, family##_##type##_P4}
constexpr WarpOffTableKernels kOffTable = {
    {KF_WARP_OFF_TABLE(WarpRowNearest, 8u), KF_WARP_OFF_TABLE(WarpRowNearest, 32f),
     KF_WARP_OFF_TABLE(WarpRowNearest, 16u)},
    {KF_WARP_OFF_TABLE(WarpRowLinear, 8u), KF_WARP_OFF_TABLE(WarpRowLinear, 32f),
     KF_WARP_OFF_TABLE(WarpRowLinear, 16u)}};

}  // namespace

// This earlier extern declaration gives the constexpr definition below external linkage, so
// WarpKernelTableFor can take its address from another source file.
extern const WarpKernelTable WarpKernelTableOfLevel;
constexpr WarpKernelTable WarpKernelTableOfLevel = {kCells, &kOffTable};

KF_LEVEL_END
