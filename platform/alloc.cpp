#include "platform/alloc.h"

#include <atomic>
#include <cstdlib>

namespace kf::platform {
namespace {
// Number of allocations still to pass before one fails; 0 = hook off.
std::atomic<int> g_failCountdown{0};
}  // namespace

void FailAllocationAfter(int n) { g_failCountdown.store(n > 0 ? n : 0); }

bool AllocationShouldFail() {
  int current = g_failCountdown.load();
  while (current > 0) {
    if (g_failCountdown.compare_exchange_weak(current, current - 1)) return current == 1;
  }
  return false;
}

void* TryAllocate(std::size_t size) {
  if (AllocationShouldFail()) return nullptr;
  return std::malloc(size ? size : 1);
}

void Deallocate(void* block) { std::free(block); }

}  // namespace kf::platform
