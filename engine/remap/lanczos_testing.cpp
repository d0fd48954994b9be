// Each level's Lanczos services, for tests and the fuzzer (see lanczos.h).
#include "engine/remap/lanczos.h"

namespace kf {

namespace l0 { extern const LanczosServiceSet LanczosServices; }
namespace l1 { extern const LanczosServiceSet LanczosServices; }
namespace l2 { extern const LanczosServiceSet LanczosServices; }
namespace l3 { extern const LanczosServiceSet LanczosServices; }
namespace l4 { extern const LanczosServiceSet LanczosServices; }
namespace l5 { extern const LanczosServiceSet LanczosServices; }

// Returns a reference to the chosen level's LanczosServices object, so one process can run the
// Lanczos services of any level.
const LanczosServiceSet& LanczosServicesForTesting(int level) {
  switch (level) {
    case 1: return l1::LanczosServices;
    case 2: return l2::LanczosServices;
    case 3: return l3::LanczosServices;
    case 4: return l4::LanczosServices;
    case 5: return l5::LanczosServices;
    // Level 0 and any number outside 1 to 5 fall back to level 0's set, so an out-of-range level
    // still yields a usable set.
    default: return l0::LanczosServices;
  }
}

}  // namespace kf
