// Allocation with a test hook. Every allocation the platform layer (and the
// host objects, and the plug-in where it wants the same treatment) makes on
// behalf of a caller goes through here, so a test can make one specific
// allocation fail and prove that the caller answers E_OUTOFMEMORY and leaves
// its locks.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace kf::platform {

// Test-only: the n-th allocation from now fails (1 = the next one); 0 turns
// the hook off. Process-wide.
void FailAllocationAfter(int n);
inline void FailNextAllocation() { FailAllocationAfter(1); }

// Consumes one step of the hook; true when this allocation must fail.
bool AllocationShouldFail();

// malloc-style allocation that honours the hook; NULL on failure.
void* TryAllocate(std::size_t size);
void Deallocate(void* block);

// new-style object creation that honours the hook; NULL on failure (also
// when the constructor throws std::bad_alloc).
template <class T, class... Args>
T* TryNew(Args&&... args) {
  if (AllocationShouldFail()) return nullptr;
  try {
    return new T(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace kf::platform
