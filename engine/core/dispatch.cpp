// Dispatch tables and stubs of the engine entry points.
//
// Slot 0 of each table is the entry point's init-and-retry handler, slots 1..6
// the implementations of levels 0..5, slot 7 null. A stub indexes the table
// with ActiveCpuLevel + 1, so before the level is chosen the call lands in the
// handler, which selects the level and calls the stub again with the very
// same arguments; afterwards the call goes straight to the implementation.
#include "engine/core/dispatch.h"

#include "engine/core/levels.h"
#include "engine/engine.h"

namespace kf {

std::atomic<int32_t> ActiveCpuLevel{-1};

void DispatchTrampoline() { (void)EngineInit(); }

namespace {
#define KF_ENTRY(name, params, args)                                        \
  using name##Fn = EngineStatus(*) params;                                  \
  EngineStatus name##InitAndRetry params;                                   \
  constexpr name##Fn name##Table[8] = {name##InitAndRetry, l0::name,        \
                                       l1::name,           l2::name,        \
                                       l3::name,           l4::name,        \
                                       l5::name,           nullptr};        \
  EngineStatus name##InitAndRetry params {                                  \
    DispatchTrampoline();                                                   \
    return ::name args;                                                     \
  }
#include "engine/core/entry_points.def"
#undef KF_ENTRY
}  // namespace

}  // namespace kf

#define KF_ENTRY(name, params, args)                                        \
  extern "C" EngineStatus name params {                                     \
    return kf::name##Table[kf::ActiveCpuLevel.load(std::memory_order_relaxed) + 1] args; \
  }
#include "engine/core/entry_points.def"
#undef KF_ENTRY
