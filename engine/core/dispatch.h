// Per-entry-point dispatch: tables of eight slots indexed with the process's
// processor level plus one.
//
//   slot 0     the entry point's init-and-retry handler (level -1)
//   slots 1..6 the implementations of levels 0..5
//   slot 7     null, never reached
//
// A stub loads the level and tail-calls its slot; before the level is chosen
// the call lands in the handler, which runs DispatchTrampoline and calls the
// stub again with the same arguments. Once chosen, the only cost is one load
// and one indirect jump.
#ifndef KF_ENGINE_CORE_DISPATCH_H
#define KF_ENGINE_CORE_DISPATCH_H

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace kf {

// -1 until the first EngineInit, then 0..5 for the rest of the process. The
// active feature mask is stored before it (release), and stubs load it with
// acquire: both are plain moves on x86-64.
extern std::atomic<int32_t> ActiveCpuLevel;

// Runs EngineInit for an entry point's first call and drops its status. The
// handler's arguments, float ones included, are kept across it by the
// ordinary calling convention and passed on unchanged.
void DispatchTrampoline();

template <typename R, typename... A>
using DispatchTable = R (*const[8])(A...);

// The body of every stub.
template <typename R, typename... A>
inline R DispatchCall(R (*const (&table)[8])(A...), std::type_identity_t<A>... args) {
  return table[ActiveCpuLevel.load(std::memory_order_acquire) + 1](args...);
}

}  // namespace kf

#endif  // KF_ENGINE_CORE_DISPATCH_H
