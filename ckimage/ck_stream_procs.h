// Procedures through which the libraries under the codecs reach pictures
// and memory: C-style adapters over a CkFile and the memory routines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ckimage/ck_file.h"

// Memory routines; sizes are signed 32-bit and widened with their sign, so
// a negative size asks for an impossible block and fails.
void* CkMemAlloc(int32_t size);
void CkMemFree(void* pointer);
void* CkMemRealloc(void* pointer, int32_t size);
void CkMemSet(void* pointer, int value, int32_t size);
void CkMemCopy(void* destination, const void* source, int32_t size);
int CkMemCompare(const void* a, const void* b, int32_t size);

// CkFile adapters; the handle is the CkFile pointer. Counts beyond what a
// 32-bit stream can carry are cut to it.
int64_t CkFileReadProc(void* handle, void* buffer, int64_t count);
int64_t CkFileWriteProc(void* handle, const void* buffer, int64_t count);
// 1 for success, 0 for failure (not the new position).
int CkFileSeekProc(void* handle, int64_t offset, int origin);
int64_t CkFileSizeProc(void* handle);
