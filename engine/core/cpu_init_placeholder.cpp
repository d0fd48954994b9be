// Minimal level choice until processor detection lands: the baseline level.
#include "engine/core/dispatch.h"
#include "engine/engine.h"

extern "C" EngineStatus EngineInit(void) {
  kf::ActiveCpuLevel.store(0, std::memory_order_relaxed);
  return 0;
}
