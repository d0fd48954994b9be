// The pixel-row routines of levels 0 to 3 (see row_routines.h). The fills
// run one vector loop on 16-byte aligned destination blocks plus an
// overlapping head and tail; the row copy runs the copy module's kernels.
// Every byte of the run is written with the value its offset gives, and no
// byte outside the run is touched. The level-3 copy is the same code in VEX
// encodings; the compiler clears the upper vector halves on return.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "engine/copy/copy.h"
#include "engine/core/level.h"
#include "engine/misc/row_routines.h"

#if KF_LEVEL <= 3
KF_LEVEL_BEGIN

namespace {

inline __m128i LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreA(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StreamA(uint8_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }

// Runs below 16 bytes: pieces of 8, 4, 2 and 1 as the bits of n say.
inline void SmallCopy(const uint8_t* s, uint8_t* d, uint32_t n) {
  if (n & 8) { __builtin_memcpy(d, s, 8); s += 8; d += 8; }
  if (n & 4) { __builtin_memcpy(d, s, 4); s += 4; d += 4; }
  if (n & 2) { __builtin_memcpy(d, s, 2); s += 2; d += 2; }
  if (n & 1) *d = *s;
}

// Bytes from the destination to the next 16-byte boundary above it (1 to 16).
inline uint32_t ToNextBoundary(const uint8_t* d) {
  return 16u - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d) & 15u);
}

}  // namespace

// The copy module's kernels: regular stores, or non-temporal ones (and the
// fence) when the flag asks and a whole 64-byte block remains once the
// destination is aligned.
void CopyRow(const void* src, void* dst, uint32_t byteCount, uint32_t streaming) {
  const uint64_t head = (64 - reinterpret_cast<uintptr_t>(dst) % 64) % 64;
  const bool stream = streaming != 0 && byteCount >= head + 64;
  RunCopyPath(stream ? CopyPath::Stream : CopyPath::Regular, static_cast<const uint8_t*>(src),
              static_cast<uint8_t*>(dst), byteCount);
}

template <int ElementSize>
void FillRowPattern(const void* pattern, void* dst, uint32_t byteCount, uint32_t streaming) {
  static_assert(ElementSize == 1 || ElementSize == 2 || ElementSize == 3 || ElementSize == 4 ||
                ElementSize == 6 || ElementSize == 8 || ElementSize == 12 || ElementSize == 16);
  // Sizes dividing 16 repeat every 16 bytes and fill 64-byte blocks with one
  // register; 3, 6 and 12 repeat every 48 bytes (three registers).
  constexpr uint32_t kPeriod = 16 % ElementSize == 0 ? 16 : 48;
  constexpr uint32_t kBlock = kPeriod == 16 ? 64 : 48;
  // The element repeated from phase 0 far enough for a vector load at any
  // phase: buf[j] = element[j mod ElementSize].
  uint8_t element[ElementSize];
  __builtin_memcpy(element, pattern, ElementSize);
  uint8_t buf[kPeriod + 32];
  for (uint32_t j = 0; j < sizeof(buf); ++j) buf[j] = element[j % ElementSize];

  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint32_t n = byteCount;
  if (n < 16) return SmallCopy(buf, d, n);
  StoreU(d, LoadU(buf));
  uint32_t pos = ToNextBoundary(d);  // run offset of the first aligned store
  const uint32_t phase = pos % ElementSize;
  const __m128i v0 = LoadU(buf + phase);
  const __m128i v1 = kPeriod == 16 ? v0 : LoadU(buf + phase + 16);
  const __m128i v2 = kPeriod == 16 ? v0 : LoadU(buf + phase + 32);
  uint8_t* q = d + pos;
  uint32_t left = n - pos;
  if (streaming && left >= kBlock) {
    for (; left >= kBlock; left -= kBlock, q += kBlock) {
      StreamA(q, v0);
      StreamA(q + 16, v1);
      StreamA(q + 32, v2);
      if constexpr (kBlock == 64) StreamA(q + 48, v0);
    }
    _mm_sfence();
  } else {
    for (; left >= kBlock; left -= kBlock, q += kBlock) {
      StoreA(q, v0);
      StoreA(q + 16, v1);
      StoreA(q + 32, v2);
      if constexpr (kBlock == 64) StoreA(q + 48, v0);
    }
  }
  // Whole vectors below one block keep the register order (phase preserved).
  if (left >= 16) { StoreA(q, v0); q += 16; left -= 16; }
  if (left >= 16) { StoreA(q, v1); q += 16; left -= 16; }
  if (left >= 16) { StoreA(q, v2); q += 16; left -= 16; }
  // The last vector ends at the run's end with the phase of its offset.
  if (left) {
    const uint32_t off = n - 16;
    StoreU(d + off, LoadU(buf + off % ElementSize));
  }
}

namespace {

// Shared walk of the masked set and copy: `source` advances with the
// elements for the copy and stays on the one value for the set.
template <int E, bool Copy>
void MaskedRow(const uint8_t* source, uint8_t* d, uint32_t count, const uint8_t* mask) {
  const __m128i zero = _mm_setzero_si128();
  uint8_t value[E];
  __builtin_memcpy(value, source, E);
  auto one = [&](uint32_t i) {
    if (mask[i]) __builtin_memcpy(d + static_cast<uint64_t>(i) * E,
                                  Copy ? source + static_cast<uint64_t>(i) * E : value, E);
  };
  uint32_t i = 0;
  for (; count - i >= 16; i += 16) {
    const __m128i unselected = _mm_cmpeq_epi8(LoadU(mask + i), zero);
    const int keep = _mm_movemask_epi8(unselected);
    if (keep == 0xFFFF) continue;  // nothing selected: nothing written
    uint8_t* block = d + static_cast<uint64_t>(i) * E;
    if constexpr (E == 1) {
      const __m128i v = Copy ? LoadU(source + i) : _mm_set1_epi8(static_cast<char>(value[0]));
      const __m128i merged =
          _mm_or_si128(_mm_and_si128(unselected, LoadU(block)), _mm_andnot_si128(unselected, v));
      StoreU(block, merged);
    } else if (keep == 0) {
      if constexpr (Copy) {
        __builtin_memcpy(block, source + static_cast<uint64_t>(i) * E, 16 * E);
      } else {
        for (int j = 0; j < 16; ++j) __builtin_memcpy(block + j * E, value, E);
      }
    } else {
      for (uint32_t j = i; j < i + 16; ++j) one(j);
    }
  }
  for (; i < count; ++i) one(i);
}

}  // namespace

template <int ElementSize>
void SetMaskedRow(const void* value, void* dst, uint32_t count, const uint8_t* mask) {
  MaskedRow<ElementSize, false>(static_cast<const uint8_t*>(value), static_cast<uint8_t*>(dst),
                                count, mask);
}

template <int ElementSize>
void CopyMaskedRow(const void* src, void* dst, uint32_t count, const uint8_t* mask) {
  MaskedRow<ElementSize, true>(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst),
                               count, mask);
}

// Byte stores only: the three other bytes of each pixel are never written.
void CopyToChannel4(const uint8_t* src, uint8_t* dstChannel, uint32_t count) {
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8)
    for (uint32_t j = 0; j < 8; ++j) dstChannel[4 * static_cast<uint64_t>(i + j)] = src[i + j];
  for (; i < count; ++i) dstChannel[4 * static_cast<uint64_t>(i)] = src[i];
}

void CopyFromChannel4(const uint8_t* srcChannel, uint8_t* dst, uint32_t count) {
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8)
    for (uint32_t j = 0; j < 8; ++j) dst[i + j] = srcChannel[4 * static_cast<uint64_t>(i + j)];
  for (; i < count; ++i) dst[i] = srcChannel[4 * static_cast<uint64_t>(i)];
}

namespace {

// Merges whole 16-byte groups: bytes where keep is set come from the
// destination, the others from the source; the rest goes pixel by pixel.
template <uint32_t PixelBytes, uint32_t CopiedBytes>
void KeepTailRow(const uint8_t* s, uint8_t* d, uint64_t pixels, __m128i keep) {
  const uint64_t bytes = pixels * PixelBytes;
  uint64_t i = 0;
  for (; i + 64 <= bytes; i += 64)
    for (uint64_t k = i; k < i + 64; k += 16)
      StoreU(d + k, _mm_or_si128(_mm_and_si128(keep, LoadU(d + k)), _mm_andnot_si128(keep, LoadU(s + k))));
  for (; i + 16 <= bytes; i += 16)
    StoreU(d + i, _mm_or_si128(_mm_and_si128(keep, LoadU(d + i)), _mm_andnot_si128(keep, LoadU(s + i))));
  for (; i < bytes; i += PixelBytes) __builtin_memcpy(d + i, s + i, CopiedBytes);
}

}  // namespace

void CopyRowKeepAlpha4x8(const uint8_t* src, uint8_t* dst, uint32_t count) {
  KeepTailRow<4, 3>(src, dst, count / 4, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

void CopyRowKeepAlpha4x16(const uint16_t* src, uint16_t* dst, uint32_t count) {
  KeepTailRow<8, 6>(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst),
                    count / 4, _mm_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull)));
}

#define KF_FILL_MEMBER(E) \
  template void FillRowPattern<E>(const void*, void*, uint32_t, uint32_t);
KF_FILL_MEMBER(1)
KF_FILL_MEMBER(2)
KF_FILL_MEMBER(3)
KF_FILL_MEMBER(4)
KF_FILL_MEMBER(6)
KF_FILL_MEMBER(8)
KF_FILL_MEMBER(12)
KF_FILL_MEMBER(16)
#undef KF_FILL_MEMBER
#define KF_MASKED_MEMBER(E)                                                        \
  template void SetMaskedRow<E>(const void*, void*, uint32_t, const uint8_t*);  \
  template void CopyMaskedRow<E>(const void*, void*, uint32_t, const uint8_t*);
KF_MASKED_MEMBER(1)
KF_MASKED_MEMBER(2)
KF_MASKED_MEMBER(3)
KF_MASKED_MEMBER(4)
KF_MASKED_MEMBER(6)
KF_MASKED_MEMBER(12)
#undef KF_MASKED_MEMBER

KF_LEVEL_END
#endif
