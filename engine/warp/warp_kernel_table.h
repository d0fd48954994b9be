// The typed affine-warp row kernels, one constant table per processor level:
// 18 rows (6·g + o; g: 8u 0, 32f 1, 16u 2; o: C1 0, C3 1, C4 4; the other
// rows null) by 4 columns (nearest, bilinear, Lagrange cubic, Catmull-Rom
// with clamped taps). No entry point reads the tables; tests and the bench
// reach them, and the AC4/P3/P4 nearest and bilinear kernels no cell holds,
// through WarpKernelTableFor.
#ifndef KF_ENGINE_WARP_WARP_KERNEL_TABLE_H
#define KF_ENGINE_WARP_WARP_KERNEL_TABLE_H

#include <cstdint>

#include "engine/warp/warp_spec.h"

namespace kf {

// Every cell's frame. Column 0 reads the first eight arguments, columns 1
// and 3 the first ten, column 2 all eleven. For P3/P4 kernels src and dst
// are arrays of channel-array addresses.
using WarpRowKernel = void (*)(const void* src, void* dst, int32_t srcStep, int32_t dstStep,
                               int32_t yFirst, int32_t yLast, const WarpSpan* spans,
                               const double* coeffs, int32_t xMax, int32_t yMax,
                               float* mapBuffer);

constexpr int WarpKernelRows = 18;
constexpr int WarpKernelColumns = 4;
constexpr int WarpColumnNearest = 0;
constexpr int WarpColumnLinear = 1;
constexpr int WarpColumnCubic = 2;
constexpr int WarpColumnCubicEdge = 3;

// Row of a format: group 0 8u, 1 32f, 2 16u; offset 0 C1, 1 C3, 4 C4.
constexpr int WarpKernelRow(int group, int offset) { return 6 * group + offset; }

// Kernels outside the table, indexed [group][layout] with layout 0 AC4,
// 1 P3, 2 P4 and the groups of the table.
struct WarpOffTableKernels {
  WarpRowKernel nearest[3][3];
  WarpRowKernel linear[3][3];
};

struct WarpKernelTable {
  const WarpRowKernel* cells;  // 18 x 4, cell (r, m) at 4·r + m
  const WarpOffTableKernels* offTable;
};

// Level `level`'s table (0 to 5), or null for any other level. Calling a
// kernel needs a processor that has the level.
const WarpKernelTable* WarpKernelTableFor(int level);

namespace l0 { extern const WarpKernelTable WarpKernelTableOfLevel; }
namespace l1 { extern const WarpKernelTable WarpKernelTableOfLevel; }
namespace l2 { extern const WarpKernelTable WarpKernelTableOfLevel; }
namespace l3 { extern const WarpKernelTable WarpKernelTableOfLevel; }
namespace l4 { extern const WarpKernelTable WarpKernelTableOfLevel; }
namespace l5 { extern const WarpKernelTable WarpKernelTableOfLevel; }

}  // namespace kf

#endif  // KF_ENGINE_WARP_WARP_KERNEL_TABLE_H
