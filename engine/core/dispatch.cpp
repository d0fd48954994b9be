// Dispatch tables and stubs of the engine entry points (see dispatch.h).
#include "engine/core/dispatch.h"

#include "engine/core/levels.h"
#include "engine/engine.h"

namespace kf {

std::atomic<int32_t> ActiveCpuLevel{-1};

void DispatchTrampoline() { (void)EngineInit(); }

namespace {
#define KF_ENTRY(name, params, args)                                           \
  EngineStatus name##InitAndRetry params;                                      \
  constexpr EngineStatus(*const name##Table[8]) params = {                     \
      name##InitAndRetry, l0::name, l1::name, l2::name,                        \
      l3::name,           l4::name, l5::name, nullptr};                        \
  EngineStatus name##InitAndRetry params {                                     \
    DispatchTrampoline();                                                      \
    return ::name args;                                                        \
  }
#include "engine/core/entry_points.def"
#undef KF_ENTRY
}  // namespace

}  // namespace kf

#define KF_ENTRY(name, params, args) \
  extern "C" EngineStatus name params { return kf::DispatchCall(kf::name##Table, KF_UNPACK args); }
#define KF_UNPACK(...) __VA_ARGS__
#include "engine/core/entry_points.def"
#undef KF_UNPACK
#undef KF_ENTRY
