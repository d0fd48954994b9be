// Read and write adapters over a CkFile.
#include "ckimage/ck_stream_procs.h"

#include <climits>

namespace {

// Non-positive counts give 0 and counts above INT32_MAX are cut to it, so a larger request returns
// a short count.
size_t ClampCount(int64_t count) {
    if (count <= 0) return 0;
    return count > INT32_MAX ? size_t{INT32_MAX} : static_cast<size_t>(count);
}

}  // namespace

int64_t CkFileReadProc(void* handle, void* buffer, int64_t count) {
    if (!handle) return 0;
    // The item size is 1, so the result is a byte count; a null handle gives 0.
    return static_cast<int64_t>(static_cast<CkFile*>(handle)->Read(buffer, 1, ClampCount(count)));
}

int64_t CkFileWriteProc(void* handle, const void* buffer, int64_t count) {
    if (!handle) return 0;
    return static_cast<int64_t>(static_cast<CkFile*>(handle)->Write(buffer, 1, ClampCount(count)));
}
