// The copy kernels of one level and the two validating copies, Copy1D and
// SuperCopy. Which kernel runs is decided in copy_choice.cpp; every kernel
// writes exactly the destination range (source and destination never
// overlap), and every non-temporal path ends with a store fence.
#include <immintrin.h>

#include <cstdint>

#include "engine/copy/copy.h"
#include "engine/core/level.h"
#include "engine/core/status.h"

KF_LEVEL_BEGIN

namespace {

#if KF_LEVEL >= 3
using Vec = __m256i;
constexpr int64_t kVec = 32;
inline Vec LoadVec(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p)); }
inline void StoreVec(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<Vec*>(p), v); }
inline void StreamVec(uint8_t* p, Vec v) { _mm256_stream_si256(reinterpret_cast<Vec*>(p), v); }
#else
using Vec = __m128i;
constexpr int64_t kVec = 16;
inline Vec LoadVec(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
inline void StoreVec(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), v); }
inline void StreamVec(uint8_t* p, Vec v) { _mm_stream_si128(reinterpret_cast<Vec*>(p), v); }
#endif

template <int N>
inline void Piece(const uint8_t* s, uint8_t* d) {
  uint8_t tmp[N];
  __builtin_memcpy(tmp, s, N);
  __builtin_memcpy(d, tmp, N);
}

// Fewer than 16 bytes: pieces of 8, 4, 2 and 1 as the bits of n say.
inline void SmallCopy(const uint8_t* s, uint8_t* d, int64_t n) {
  if (n & 8) { Piece<8>(s, d); s += 8; d += 8; }
  if (n & 4) { Piece<4>(s, d); s += 4; d += 4; }
  if (n & 2) { Piece<2>(s, d); s += 2; d += 2; }
  if (n & 1) *d = *s;
}

// Front to back with regular stores.
void RegularCopy(const uint8_t* s, uint8_t* d, int64_t n) {
  if (n < 16) return SmallCopy(s, d, n);
  if (n < kVec) {  // 16 to 31 bytes at the 32-byte levels
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16)));
    return;
  }
  int64_t i = 0;
  for (; i + 4 * kVec <= n; i += 4 * kVec) {
    Vec a = LoadVec(s + i), b = LoadVec(s + i + kVec), c = LoadVec(s + i + 2 * kVec),
        e = LoadVec(s + i + 3 * kVec);
    StoreVec(d + i, a);
    StoreVec(d + i + kVec, b);
    StoreVec(d + i + 2 * kVec, c);
    StoreVec(d + i + 3 * kVec, e);
  }
  for (; i + kVec <= n; i += kVec) StoreVec(d + i, LoadVec(s + i));
  // The last vector ends at the run's end, overlapping bytes already copied.
  if (i < n) StoreVec(d + n - kVec, LoadVec(s + n - kVec));
}

// Back to front with regular stores (the destination just after the source
// in the page offset would otherwise stall on false store forwarding).
void BackwardCopy(const uint8_t* s, uint8_t* d, int64_t n) {
  if (n < kVec) return RegularCopy(s, d, n);
  int64_t i = n;
  for (; i >= 2 * kVec; i -= 2 * kVec) {
    Vec hi = LoadVec(s + i - kVec), lo = LoadVec(s + i - 2 * kVec);
    StoreVec(d + i - kVec, hi);
    StoreVec(d + i - 2 * kVec, lo);
  }
  if (i >= kVec) {
    StoreVec(d + i - kVec, LoadVec(s + i - kVec));
    i -= kVec;
  }
  if (i > 0) StoreVec(d, LoadVec(s));  // the run's first vector, overlapping
}

// Non-temporal stores once the destination is aligned; the caller fences.
void StreamCopy(const uint8_t* s, uint8_t* d, int64_t n) {
  const int64_t head = static_cast<int64_t>((64 - reinterpret_cast<uintptr_t>(d) % 64) % 64);
  if (n < head + 64) return RegularCopy(s, d, n);
  RegularCopy(s, d, head);
  s += head;
  d += head;
  n -= head;
  int64_t i = 0;
  for (; i + 64 <= n; i += 64)
    for (int64_t k = 0; k < 64; k += kVec) StreamVec(d + i + k, LoadVec(s + i + k));
  if (i < n) RegularCopy(s + i, d + i, n - i);
}

// String move in the widest unit the two addresses share modulo 8, with the
// direction flag cleared for the move and given back afterwards.
void RepMovsCopy(const uint8_t* s, uint8_t* d, int64_t n) {
  const bool down = (__builtin_ia32_readeflags_u64() & 0x400) != 0;
  if (down) __asm__ volatile("cld" ::: "cc");
  const uintptr_t diff = reinterpret_cast<uintptr_t>(s) ^ reinterpret_cast<uintptr_t>(d);
  const int unit = diff % 8 == 0 ? 8 : diff % 4 == 0 ? 4 : diff % 2 == 0 ? 2 : 1;
  const uintptr_t da = reinterpret_cast<uintptr_t>(d);
  if (unit > 1 && (da & 1) && n >= 1) { *d++ = *s++; --n; }
  if (unit > 2 && (reinterpret_cast<uintptr_t>(d) & 2) && n >= 2) { Piece<2>(s, d); s += 2; d += 2; n -= 2; }
  if (unit > 4 && (reinterpret_cast<uintptr_t>(d) & 4) && n >= 4) { Piece<4>(s, d); s += 4; d += 4; n -= 4; }
  uint64_t units = static_cast<uint64_t>(n) / static_cast<uint64_t>(unit);
  switch (unit) {
    case 8: __asm__ volatile("rep movsq" : "+S"(s), "+D"(d), "+c"(units) : : "memory"); break;
    case 4: __asm__ volatile("rep movsl" : "+S"(s), "+D"(d), "+c"(units) : : "memory"); break;
    case 2: __asm__ volatile("rep movsw" : "+S"(s), "+D"(d), "+c"(units) : : "memory"); break;
    default: __asm__ volatile("rep movsb" : "+S"(s), "+D"(d), "+c"(units) : : "memory"); break;
  }
  SmallCopy(s, d, n % unit);
  if (down) __asm__ volatile("std" ::: "cc");
}

}  // namespace

void RunCopyPath(CopyPath path, const uint8_t* s, uint8_t* d, int64_t n) {
  switch (path) {
    case CopyPath::Stream:
      StreamCopy(s, d, n);
      _mm_sfence();
      break;
    case CopyPath::RepMovs:
      RepMovsCopy(s, d, n);
      break;
    case CopyPath::Backward:
      BackwardCopy(s, d, n);
      break;
    default:
      RegularCopy(s, d, n);
      break;
  }
}

// Levels 0 to 2 make their own streaming decision here; from level 3 on the
// kernel only ever stores regularly and Copy1D chooses around it.
void* CopyBytesKernel(const void* src, void* dst, int32_t length) {
  const CopyPath path =
      KF_LEVEL <= 2 ? ChooseCopy1DPath(KF_LEVEL, length, reinterpret_cast<uintptr_t>(src),
                                       reinterpret_cast<uintptr_t>(dst), ProcessorCopyFacts())
                    : CopyPath::Regular;
  RunCopyPath(path, static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), length);
  return dst;
}

EngineStatus Copy1D(const void* src, void* dst, int32_t length) {
  if (!src || !dst) return StatusNullPointer;
  if (length < 1) return StatusSizeError;
  const CopyPath path = ChooseCopy1DPath(KF_LEVEL, length, reinterpret_cast<uintptr_t>(src),
                                         reinterpret_cast<uintptr_t>(dst), ProcessorCopyFacts());
  RunCopyPath(path, static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), length);
  return StatusOk;
}

EngineStatus SuperCopy(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                       EngineSize size) {
  if (!src || !dst) return StatusNullPointer;
  if (size.width <= 0 || size.height <= 0) return StatusSizeError;
  const int64_t len = size.width, rows = size.height;
  bool oneRun = false;
  const CopyPath path =
      ChooseCopy2DPath(KF_LEVEL, len, rows, srcStep, dstStep, reinterpret_cast<uintptr_t>(src),
                       reinterpret_cast<uintptr_t>(dst), ProcessorCopyFacts(), &oneRun);
  if (len == srcStep && len == dstStep) {
    RunCopyPath(path, src, dst, len * rows);
    return StatusOk;
  }
  if (path == CopyPath::Backward) {
    for (int64_t r = rows - 1; r >= 0; --r) BackwardCopy(src + r * srcStep, dst + r * dstStep, len);
    return StatusOk;
  }
  for (int64_t r = 0; r < rows; ++r) {
    if (path == CopyPath::Stream)
      StreamCopy(src + r * srcStep, dst + r * dstStep, len);
    else
      RegularCopy(src + r * srcStep, dst + r * dstStep, len);
  }
  if (path == CopyPath::Stream) _mm_sfence();
  return StatusOk;
}

KF_LEVEL_END
