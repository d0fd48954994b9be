// Entry points whose filters are not built yet answer StatusNotImplemented
// at every level. Each later kernel source replaces its line here.
#include "engine/core/level.h"
#include "engine/core/status.h"

KF_LEVEL_BEGIN
EngineStatus ResampleInitSuper(EngineSize, EngineSize, void*) { return StatusNotImplemented; }
EngineStatus ResampleSuper4x8(const uint8_t*, int32_t, uint8_t*, int32_t, EnginePoint, EngineSize, const void*, void*) { return StatusNotImplemented; }
EngineStatus ResampleInitLinearAA(EngineSize, EngineSize, void*, void*) { return StatusNotImplemented; }
EngineStatus ResampleInitCubicAA(EngineSize, EngineSize, float, float, void*, void*) { return StatusNotImplemented; }
EngineStatus ResampleInitLanczosAA(EngineSize, EngineSize, int32_t, void*, void*) { return StatusNotImplemented; }
EngineStatus ResampleAntialias4x8(const uint8_t*, int32_t, uint8_t*, int32_t, EnginePoint, EngineSize, int32_t, const uint8_t*, const void*, void*) { return StatusNotImplemented; }

KF_LEVEL_END
