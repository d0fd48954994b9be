// Memory routines and CkFile adapter procedures for the libraries.
#include "ckimage/ck_stream_procs.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

size_t Widened(int32_t size) { return static_cast<size_t>(static_cast<int64_t>(size)); }

CkFile* FileOf(void* handle) { return static_cast<CkFile*>(handle); }

size_t ClampCount(int64_t count) {
    if (count <= 0) return 0;
    return count > INT32_MAX ? size_t{INT32_MAX} : static_cast<size_t>(count);
}

}  // namespace

void* CkMemAlloc(int32_t size) { return std::malloc(Widened(size)); }
void CkMemFree(void* pointer) { std::free(pointer); }
void* CkMemRealloc(void* pointer, int32_t size) { return std::realloc(pointer, Widened(size)); }
void CkMemSet(void* pointer, int value, int32_t size) { std::memset(pointer, value, Widened(size)); }
void CkMemCopy(void* destination, const void* source, int32_t size) {
    std::memcpy(destination, source, Widened(size));
}
int CkMemCompare(const void* a, const void* b, int32_t size) { return std::memcmp(a, b, Widened(size)); }

int64_t CkFileReadProc(void* handle, void* buffer, int64_t count) {
    if (!handle) return 0;
    return static_cast<int64_t>(FileOf(handle)->Read(buffer, 1, ClampCount(count)));
}

int64_t CkFileWriteProc(void* handle, const void* buffer, int64_t count) {
    if (!handle) return 0;
    return static_cast<int64_t>(FileOf(handle)->Write(buffer, 1, ClampCount(count)));
}

int CkFileSeekProc(void* handle, int64_t offset, int origin) {
    if (!handle || offset < INT32_MIN || offset > INT32_MAX) return 0;
    return FileOf(handle)->Seek(static_cast<int>(offset), origin) ? 1 : 0;
}

int64_t CkFileSizeProc(void* handle) { return handle ? FileOf(handle)->Size() : -1; }
