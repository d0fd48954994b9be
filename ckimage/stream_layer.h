// Memory routines of the codec library's stream layer: the platform hooks
// given to libtiff and the blocks of the layered image reader. Sizes are
// signed 32-bit and widened with their sign, so a negative size fails.
#pragma once

#include <cstdint>

void* CkMemAlloc(int32_t size);
void* CkMemRealloc(void* block, int32_t size);
void CkMemFree(void* block);
void CkMemSet(void* block, int32_t value, int32_t size);
void CkMemCopy(void* destination, const void* source, int32_t size);
int32_t CkMemCompare(const void* a, const void* b, int32_t size);
