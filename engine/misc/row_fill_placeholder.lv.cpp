// Plain byte-loop fill standing in until the row routines are built; same
// contract as FillRowPattern (element from the buffer's start, byte count a
// multiple of the element size).
#include <cstring>

#include "engine/core/level.h"
#include "engine/misc/row_routines.h"

#if KF_LEVEL <= 3
KF_LEVEL_BEGIN

template <int ElementSize>
void FillRowPattern(const void* pattern, void* dst, uint32_t byteCount, uint32_t) {
  auto* out = static_cast<unsigned char*>(dst);
  for (uint32_t i = 0; i + ElementSize <= byteCount; i += ElementSize)
    std::memcpy(out + i, pattern, ElementSize);
}

template void FillRowPattern<1>(const void*, void*, uint32_t, uint32_t);
template void FillRowPattern<2>(const void*, void*, uint32_t, uint32_t);
template void FillRowPattern<3>(const void*, void*, uint32_t, uint32_t);
template void FillRowPattern<4>(const void*, void*, uint32_t, uint32_t);
template void FillRowPattern<6>(const void*, void*, uint32_t, uint32_t);
template void FillRowPattern<8>(const void*, void*, uint32_t, uint32_t);
template void FillRowPattern<12>(const void*, void*, uint32_t, uint32_t);
template void FillRowPattern<16>(const void*, void*, uint32_t, uint32_t);

KF_LEVEL_END
#endif
