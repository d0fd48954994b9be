// Process-wide processor level that every dispatch table is indexed with.
#ifndef KF_ENGINE_CORE_DISPATCH_H
#define KF_ENGINE_CORE_DISPATCH_H

#include <atomic>
#include <cstdint>

namespace kf {

// -1 until the first EngineInit, then 0..5 for the rest of the process.
extern std::atomic<int32_t> ActiveCpuLevel;

// Runs EngineInit for an entry point's first call; the arguments of that call
// stay in the caller's frame, so nothing (float B and C included) is lost.
void DispatchTrampoline();

}  // namespace kf

#endif  // KF_ENGINE_CORE_DISPATCH_H
