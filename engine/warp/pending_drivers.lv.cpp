// Tile drivers whose kernels are not built yet answer StatusNotImplemented
// at every level (after the entry points' checks). Each kernel source
// deletes its line here when it defines the driver.
#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/warp/warp_drivers.h"

KF_LEVEL_BEGIN


KF_LEVEL_END
