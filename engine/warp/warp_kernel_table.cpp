// Level choice for the warp kernel tables (warp_kernel_table.h).
#include "engine/warp/warp_kernel_table.h"

namespace kf {

const WarpKernelTable* WarpKernelTableFor(int level) {
  switch (level) {
    case 0: return &l0::WarpKernelTableOfLevel;
    case 1: return &l1::WarpKernelTableOfLevel;
    case 2: return &l2::WarpKernelTableOfLevel;
    case 3: return &l3::WarpKernelTableOfLevel;
    case 4: return &l4::WarpKernelTableOfLevel;
    case 5: return &l5::WarpKernelTableOfLevel;
    default: return nullptr;
  }
}

}  // namespace kf
