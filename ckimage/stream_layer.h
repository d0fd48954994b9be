// The codec library's stream layer: memory routines (the platform hooks
// given to libtiff and the blocks of the layered image reader; sizes are
// signed 32-bit and widened with their sign, so a negative size fails) and
// the CkFile procedures that the decoders' I/O tables hold, each taking the
// CkFile as its opaque handle.
#pragma once

#include <cstdint>

void* CkMemAlloc(int32_t size);
void* CkMemRealloc(void* block, int32_t size);
void CkMemFree(void* block);
void CkMemSet(void* block, int32_t value, int32_t size);
void CkMemCopy(void* destination, const void* source, int32_t size);
int32_t CkMemCompare(const void* a, const void* b, int32_t size);

// CkFile::Size of the stream.
int32_t CkFileSizeProc(void* handle);
// CkFile::Seek: 1 for success, 0 for failure.
int32_t CkFileSeekProc(void* handle, int32_t offset, int32_t origin);
// CkFile::Read: whole items read.
int32_t CkFileReadBlocks(void* handle, void* buffer, int32_t size, int32_t count);
