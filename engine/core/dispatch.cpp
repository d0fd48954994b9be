// Dispatch tables and stubs of the engine entry points (see dispatch.h).
#include "engine/core/dispatch.h"

#include "engine/core/levels.h"
#include "engine/engine.h"

namespace kf {

// -1 indexes slot 0, so each stub's first call reaches its InitAndRetry handler.
std::atomic<int32_t> ActiveCpuLevel{-1};

void DispatchTrampoline() { (void)EngineInit(); }

namespace {
#define KF_ENTRY_T(ret, name, params, args)                                     \
  ret name##InitAndRetry params;                                               \
  constexpr ret(*const name##Table[8]) params = {                              \
      name##InitAndRetry, l0::name, l1::name, l2::name,                        \
      l3::name,           l4::name, l5::name, nullptr};                        \
  ret name##InitAndRetry params {                                              \
    DispatchTrampoline();                                                      \
    return ::name args;                                                        \
  }
#define KF_ENTRY(name, params, args) KF_ENTRY_T(EngineStatus, name, params, args)
#include "engine/core/entry_points.def"
#undef KF_ENTRY
#undef KF_ENTRY_T
}  // namespace

}  // namespace kf

// The exported extern "C" stubs; KF_UNPACK strips the parentheses from args so they become
// DispatchCall's trailing arguments.
#define KF_ENTRY_T(ret, name, params, args) \
  extern "C" ret name params { return kf::DispatchCall(kf::name##Table, KF_UNPACK args); }
#define KF_ENTRY(name, params, args) KF_ENTRY_T(EngineStatus, name, params, args)
#define KF_UNPACK(...) __VA_ARGS__
#include "engine/core/entry_points.def"
#undef KF_UNPACK
#undef KF_ENTRY
#undef KF_ENTRY_T
