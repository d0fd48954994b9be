// Entry points whose filters are not built yet answer StatusNotImplemented
// at every level. Each later kernel source replaces its line here.
#include "engine/core/level.h"
#include "engine/core/status.h"

KF_LEVEL_BEGIN

// Warp set-up (engine/warp/).
EngineStatus WarpQuadQuerySizes(EngineSize, const double*, EngineSize, const double*, int32_t, int32_t, int32_t, int32_t, int32_t*, int32_t*) { return StatusNotImplemented; }
EngineStatus WarpQuadInitNearest(EngineSize, const double*, EngineSize, const double*, int32_t, int32_t, int32_t, int32_t, const double*, int32_t, void*) { return StatusNotImplemented; }
EngineStatus WarpQuadInitLinear(EngineSize, const double*, EngineSize, const double*, int32_t, int32_t, int32_t, int32_t, const double*, int32_t, void*) { return StatusNotImplemented; }
EngineStatus WarpQuadInitCubic(EngineSize, const double*, EngineSize, const double*, int32_t, int32_t, int32_t, double, double, int32_t, const double*, int32_t, void*, void*) { return StatusNotImplemented; }

KF_LEVEL_END
