// Minimal processor entry points until processor detection lands: the
// baseline level and an empty feature mask.
#include "engine/core/dispatch.h"
#include "engine/engine.h"

extern "C" {
EngineStatus EngineInit(void) {
  kf::ActiveCpuLevel.store(0, std::memory_order_relaxed);
  return 0;
}
int32_t DetectCpuFeatures(CpuFeatureMask* out) {
  *out = 0;
  return 1;
}
EngineStatus QueryCpuFeatures(CpuFeatureMask* mask, int32_t*) {
  if (!mask) return -8;
  *mask = 0;
  return 0;
}
EngineStatus SelectCpuLevel(uint64_t, int32_t* level) {
  *level = 0;
  return 0;
}
EngineStatus SetActiveFeatures(CpuFeatureMask) { return 0; }
int32_t HasActiveFeatures(CpuFeatureMask m) { return m == 0; }
void AdoptActiveFeatures(void) {}
}
