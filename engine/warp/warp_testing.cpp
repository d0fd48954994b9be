// The tests' way to every level's warp routines (warp_testing.h).
#include "engine/warp/warp_testing.h"

namespace kf {

const WarpHelpers* WarpHelpersForTesting(int level) {
  switch (level) {
    case 0: return &l0::WarpHelperTable;
    case 1: return &l1::WarpHelperTable;
    case 2: return &l2::WarpHelperTable;
    case 3: return &l3::WarpHelperTable;
    case 4: return &l4::WarpHelperTable;
    case 5: return &l5::WarpHelperTable;
    default: return nullptr;
  }
}

}  // namespace kf
