/*
 * Wraps the C allocator and memory functions behind signed 32-bit sizes, and turns an opaque
 * handle into a CkFile for the size, seek and block-read procedures.
 */
#include "ckimage/stream_layer.h"

#include "ckimage/ck_file.h"

#include <cstdlib>
#include <cstring>

void* CkMemAlloc(int32_t size) {
  if (size < 0) return nullptr;
  // A request of 0 still yields a distinct block.
  return std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
}

void* CkMemRealloc(void* block, int32_t size) {
  if (size < 0) return nullptr;
  // Zero is raised to 1 so realloc resizes rather than frees; a negative size returns null and
  // leaves the block unchanged.
  return std::realloc(block, size == 0 ? 1 : static_cast<size_t>(size));
}

void CkMemFree(void* block) { std::free(block); }

void CkMemSet(void* block, int32_t value, int32_t size) {
  // Zero or negative sizes do nothing, as in CkMemCopy.
  if (size > 0) std::memset(block, value, static_cast<size_t>(size));
}

void CkMemCopy(void* destination, const void* source, int32_t size) {
  if (size > 0) std::memcpy(destination, source, static_cast<size_t>(size));
}

int32_t CkMemCompare(const void* a, const void* b, int32_t size) {
  // Ranges of zero or negative size compare equal.
  if (size <= 0) return 0;
  return std::memcmp(a, b, static_cast<size_t>(size));
}

int32_t CkFileSizeProc(void* handle) { return static_cast<CkFile*>(handle)->Size(); }

int32_t CkFileSeekProc(void* handle, int32_t offset, int32_t origin) {
  // Seek's result is turned into 1 or 0.
  return static_cast<CkFile*>(handle)->Seek(offset, origin) ? 1 : 0;
}

int32_t CkFileReadBlocks(void* handle, void* buffer, int32_t size, int32_t count) {
  // A non-positive item size or count reads nothing and returns 0.
  if (size <= 0 || count <= 0) return 0;
  return static_cast<int32_t>(
      static_cast<CkFile*>(handle)->Read(buffer, static_cast<size_t>(size), static_cast<size_t>(count)));
}
