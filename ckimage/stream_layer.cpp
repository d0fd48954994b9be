#include "ckimage/stream_layer.h"

#include <cstdlib>
#include <cstring>

void* CkMemAlloc(int32_t size) {
  if (size < 0) return nullptr;
  // A request of 0 still yields a distinct block.
  return std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
}

void* CkMemRealloc(void* block, int32_t size) {
  if (size < 0) return nullptr;
  return std::realloc(block, size == 0 ? 1 : static_cast<size_t>(size));
}

void CkMemFree(void* block) { std::free(block); }

void CkMemSet(void* block, int32_t value, int32_t size) {
  if (size > 0) std::memset(block, value, static_cast<size_t>(size));
}

void CkMemCopy(void* destination, const void* source, int32_t size) {
  if (size > 0) std::memcpy(destination, source, static_cast<size_t>(size));
}

int32_t CkMemCompare(const void* a, const void* b, int32_t size) {
  if (size <= 0) return 0;
  return std::memcmp(a, b, static_cast<size_t>(size));
}
