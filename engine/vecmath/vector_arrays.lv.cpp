// The float-array entry points of one level (allocation, set, zero, add a
// constant, multiply by a constant) and the fill and zero kernels of the
// level's form (see vector_arrays.h).
//
// Every fill writes a run from a phase buffer, the element repeated from
// its first byte: one unaligned vector at the start, aligned vectors (in
// blocks, non-temporal when the path choice says so, or from the end
// backwards) and one unaligned vector ending at the run's end, whose bytes
// are taken at the phase its offset gives. So every byte of the run gets the
// byte of the element its distance from the start gives, whatever the
// destination's alignment, and nothing outside the run is written.
#include <immintrin.h>

#include <cstdint>

#include "engine/copy/copy.h"
#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/vecmath/vector_arrays.h"

KF_LEVEL_BEGIN

namespace {

// buf[j] = element[j mod e] for j < 64.
inline void PhaseBuffer(uint8_t buf[64], const void* element, uint32_t e) {
  uint8_t el[16];
  __builtin_memcpy(el, element, e);
  for (uint32_t j = 0; j < 64; ++j) buf[j] = el[j % e];
}

inline void SmallPieces(uint8_t* d, const uint8_t* s, uint64_t n) {
  if (n & 8) { __builtin_memcpy(d, s, 8); s += 8; d += 8; }
  if (n & 4) { __builtin_memcpy(d, s, 4); s += 4; d += 4; }
  if (n & 2) { __builtin_memcpy(d, s, 2); s += 2; d += 2; }
  if (n & 1) *d = *s;
}

template <int W>
struct Vec;
template <>
struct Vec<16> {
  using T = __m128i;
  static T LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const T*>(p)); }
  static void StoreU(uint8_t* p, T v) { _mm_storeu_si128(reinterpret_cast<T*>(p), v); }
  static void StoreA(uint8_t* p, T v) { _mm_store_si128(reinterpret_cast<T*>(p), v); }
  static void Stream(uint8_t* p, T v) { _mm_stream_si128(reinterpret_cast<T*>(p), v); }
};
#if KF_LEVEL >= 3
template <>
struct Vec<32> {
  using T = __m256i;
  static T LoadU(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
  static void StoreU(uint8_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<T*>(p), v); }
  static void StoreA(uint8_t* p, T v) { _mm256_store_si256(reinterpret_cast<T*>(p), v); }
  static void Stream(uint8_t* p, T v) { _mm256_stream_si256(reinterpret_cast<T*>(p), v); }
};
#endif

// Writes n bytes at d from the phase buffer of an e-byte element (e divides
// W). stream: non-temporal block stores and a fence; backward: the aligned
// part from its end to its start.
template <int W>
void FillRun(uint8_t* d, uint64_t n, const uint8_t* buf, uint32_t e, bool stream, bool backward) {
  using X = Vec<W>;
  if (n < static_cast<uint64_t>(W)) {
    if (W == 32 && n >= 16) {
      Vec<16>::StoreU(d, Vec<16>::LoadU(buf));
      Vec<16>::StoreU(d + n - 16, Vec<16>::LoadU(buf + (n - 16) % e));
    } else {
      SmallPieces(d, buf, n);
    }
    return;
  }
  X::StoreU(d, X::LoadU(buf));
  const uint64_t pos = W - reinterpret_cast<uintptr_t>(d) % W;
  const typename X::T v = X::LoadU(buf + pos % e);
  uint8_t* q = d + pos;
  uint64_t left = n - pos;
  if (backward) {
    for (uint64_t k = left / W; k > 0; --k) X::StoreA(q + (k - 1) * W, v);
    q += left / W * W;
    left %= W;
  } else if (stream) {
    for (; left >= 4 * W; left -= 4 * W, q += 4 * W) {
      X::Stream(q, v);
      X::Stream(q + W, v);
      X::Stream(q + 2 * W, v);
      X::Stream(q + 3 * W, v);
    }
    _mm_sfence();
  } else {
    for (; left >= 4 * W; left -= 4 * W, q += 4 * W) {
      X::StoreA(q, v);
      X::StoreA(q + W, v);
      X::StoreA(q + 2 * W, v);
      X::StoreA(q + 3 * W, v);
    }
  }
  for (; left >= static_cast<uint64_t>(W); left -= W, q += W) X::StoreA(q, v);
  if (left) X::StoreU(d + n - W, X::LoadU(buf + (n - W) % e));
}

// Element-wise x + v or x * v, one single-precision operation per element
// in the caller's rounding; any alignment of the array.
template <bool Multiply>
void ArithmeticRun(float value, float* array, int64_t len) {
  uint8_t* p = reinterpret_cast<uint8_t*>(array);
  int64_t i = 0;
#if KF_LEVEL >= 3
  const __m256 v = _mm256_set1_ps(value);
  auto op = [&](int64_t k) {
    float* at = reinterpret_cast<float*>(p + 4 * k);
    const __m256 x = _mm256_loadu_ps(at);
    _mm256_storeu_ps(at, Multiply ? _mm256_mul_ps(x, v) : _mm256_add_ps(x, v));
  };
  for (; i + 16 <= len; i += 16) {
    op(i);
    op(i + 8);
  }
  if (i + 8 <= len) {
    op(i);
    i += 8;
  }
#else
  const __m128 v = _mm_set1_ps(value);
  auto op = [&](int64_t k) {
    float* at = reinterpret_cast<float*>(p + 4 * k);
    const __m128 x = _mm_loadu_ps(at);
    _mm_storeu_ps(at, Multiply ? _mm_mul_ps(x, v) : _mm_add_ps(x, v));
  };
  // Long arrays prefetch ahead of the loop, bypassing the caches.
  constexpr int64_t kAhead = Multiply ? 64 : 32;
  if (len > 262144) {
    for (; i + 8 <= len; i += 8) {
      _mm_prefetch(reinterpret_cast<const char*>(p + 4 * i + kAhead), _MM_HINT_NTA);
      op(i);
      op(i + 4);
    }
  }
  for (; i + 8 <= len; i += 8) {
    op(i);
    op(i + 4);
  }
  if (i + 4 <= len) {
    op(i);
    i += 4;
  }
#endif
  for (; i < len; ++i) {
    float x;
    __builtin_memcpy(&x, p + 4 * i, 4);
    x = Multiply ? x * value : x + value;
    __builtin_memcpy(p + 4 * i, &x, 4);
  }
}

#if KF_LEVEL <= 3
template <uint32_t E, StreamingFill K>
void* StreamingFormFill(const void* value, void* dst, uint64_t count) {
  uint8_t buf[64];
  PhaseBuffer(buf, value, E);
  const bool stream = StreamingFormStreams(K, count, reinterpret_cast<uintptr_t>(dst), ProcessorCopyFacts());
  FillRun<16>(static_cast<uint8_t*>(dst), count * E, buf, E, stream, false);
  return dst;
}
#endif

#if KF_LEVEL >= 3
template <uint32_t E>
void* VectorFormFill(const void* value, void* dst, uint64_t bytes) {
  uint8_t buf[64];
  PhaseBuffer(buf, value, E);
  const VectorFillPath path = ChooseVectorFillPath(E, bytes, reinterpret_cast<uintptr_t>(dst));
  FillRun<32>(static_cast<uint8_t*>(dst), bytes, buf, E, false, path == VectorFillPath::Backward);
  return dst;
}
#endif

}  // namespace

// ---- Kernels -----------------------------------------------------------------

#if KF_LEVEL <= 3
void* Fill64Kernel(const void* value, void* dst, uint32_t count) {
  return StreamingFormFill<8, StreamingFill::Fill64>(value, dst, count);
}
void* Fill128Kernel(const void* value, void* dst, uint32_t count) {
  return StreamingFormFill<16, StreamingFill::Fill128>(value, dst, count);
}
#endif

#if KF_LEVEL <= 2
void* Fill16Kernel(const void* value, void* dst, uint32_t count) {
  return StreamingFormFill<2, StreamingFill::Fill16>(value, dst, count);
}
void* Fill32Kernel(const void* value, void* dst, uint32_t count) {
  return StreamingFormFill<4, StreamingFill::Fill32>(value, dst, count);
}
void* ZeroBytes(void* dst, int32_t byteCount) {
  const uint8_t zero = 0;
  uint8_t buf[64];
  PhaseBuffer(buf, &zero, 1);
  const bool stream = StreamingFormStreams(StreamingFill::ZeroBytes, static_cast<uint64_t>(byteCount),
                                           reinterpret_cast<uintptr_t>(dst), ProcessorCopyFacts());
  FillRun<16>(static_cast<uint8_t*>(dst), static_cast<uint64_t>(byteCount), buf, 1, stream, false);
  return dst;
}
void AddC32fKernel(float value, float* srcDst, int32_t len) { ArithmeticRun<false>(value, srcDst, len); }
void MulC32fKernel(float value, float* srcDst, int32_t len) { ArithmeticRun<true>(value, srcDst, len); }
#else
void* Fill8Kernel(uint8_t value, void* dst, int32_t count) {
  return VectorFormFill<1>(&value, dst, static_cast<uint64_t>(count));
}
void* Fill16Kernel(uint16_t value, void* dst, int32_t count) {
  return VectorFormFill<2>(&value, dst, 2 * static_cast<uint64_t>(count));
}
void* Fill32Kernel(uint32_t value, void* dst, int32_t count) {
  return VectorFormFill<4>(&value, dst, 4 * static_cast<uint64_t>(count));
}
void* ZeroBytesKernel(void* dst, int32_t byteCount) {
  uint8_t buf[64] = {};
  FillRun<32>(static_cast<uint8_t*>(dst), static_cast<uint64_t>(byteCount), buf, 1, false, false);
  return dst;
}
// One string store; the direction flag is cleared for it and given back.
void ZeroBytesRepStos(void* dst, int32_t byteCount) {
  const bool down = (__builtin_ia32_readeflags_u64() & 0x400) != 0;
  if (down) __asm__ volatile("cld" ::: "cc");
  uint64_t n = static_cast<uint64_t>(byteCount);
  void* d = dst;
  __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(0) : "memory");
  if (down) __asm__ volatile("std" ::: "cc");
}
void* ZeroBytesLong(void* dst, int32_t byteCount) {
  if (byteCount <= 32768) return ZeroBytesKernel(dst, byteCount);
  ZeroBytesRepStos(dst, byteCount);
  return dst;
}
float* StreamingFill32(float value, float* dst, int32_t len) {
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  const uint64_t bytes = 4 * static_cast<uint64_t>(len);
  uint32_t bits;
  __builtin_memcpy(&bits, &value, 4);
  if (!StreamingFill32Streams(bytes, reinterpret_cast<uintptr_t>(d), ProcessorCopyFacts())) {
    Fill32Kernel(bits, dst, len);
    return dst;
  }
  // The destination is 4-byte aligned here, so every store is at phase 0.
  const __m256i v = _mm256_set1_epi32(static_cast<int>(bits));
  uint64_t n = static_cast<uint64_t>(len);
  const uint64_t head = (64 - reinterpret_cast<uintptr_t>(d) % 64) % 64;
  if (head) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), v);
    d += head;
    n -= head / 4;
  }
  const uint64_t m = n & ~uint64_t{15};
  uint8_t* q = d;
  for (uint64_t k = 0; k + 32 <= m; k += 32, q += 128) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(q), v);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(q + 32), v);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(q + 64), v);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(q + 96), v);
  }
  if ((m / 16) & 1) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(q), v);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(q + 32), v);
    q += 64;
  }
  const uint64_t r = n - m;
  if (r & 8) { _mm256_stream_si256(reinterpret_cast<__m256i*>(q), v); q += 32; }
  if (r & 4) { _mm_stream_si128(reinterpret_cast<__m128i*>(q), _mm256_castsi256_si128(v)); q += 16; }
  if (r & 2) { __builtin_memcpy(q, &v, 8); q += 8; }
  if (r & 1) __builtin_memcpy(q, &bits, 4);
  _mm_sfence();
  return dst;
}
#endif

// ---- Entry points ---------------------------------------------------------------

float* VectorAlloc32f(int32_t len) {
  if (len <= 0) return nullptr;
  if (4 * int64_t{len} > 2147483647) return nullptr;
  return static_cast<float*>(AllocAligned64(4 * len));
}

void VectorFree(float* ptr) { FreeAligned64(ptr); }

EngineStatus VectorSet32f(float value, float* dst, int32_t len) {
  if (!dst) return StatusNullPointer;
  if (len <= 0) return StatusSizeError;
#if KF_LEVEL <= 2
  Fill32Kernel(&value, dst, static_cast<uint32_t>(len));
#else
  if (4 * int64_t{len} <= 2097152) {
    uint32_t bits;
    __builtin_memcpy(&bits, &value, 4);
    Fill32Kernel(bits, dst, len);
  } else {
    StreamingFill32(value, dst, len);
  }
#endif
  return StatusOk;
}

EngineStatus VectorZero32f(float* dst, int32_t len) {
  if (!dst) return StatusNullPointer;
  if (len <= 0) return StatusSizeError;
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  int64_t bytes = 4 * int64_t{len};
#if KF_LEVEL >= 3
  if (bytes <= 2097152) {
    ZeroBytesKernel(d, static_cast<int32_t>(bytes));
    return StatusOk;
  }
#endif
  // Arrays of 2^29 elements and more pass the kernels' 32-bit byte count:
  // they go in pieces.
  constexpr int64_t kPiece = int64_t{1} << 30;
  while (bytes > 0) {
    const int32_t part = static_cast<int32_t>(bytes < kPiece ? bytes : kPiece);
#if KF_LEVEL >= 3
    ZeroBytesLong(d, part);
#else
    ZeroBytes(d, part);
#endif
    d += part;
    bytes -= part;
  }
  return StatusOk;
}

EngineStatus VectorAddC32f(float value, float* srcDst, int32_t len) {
  if (!srcDst) return StatusNullPointer;
  if (len <= 0) return StatusSizeError;
  if (value == 0.0f) return StatusOk;  // +0 and -0; signalling NaNs stay as they are
#if KF_LEVEL <= 2
  AddC32fKernel(value, srcDst, len);
#else
  ArithmeticRun<false>(value, srcDst, len);
#endif
  return StatusOk;
}

EngineStatus VectorMulC32f(float value, float* srcDst, int32_t len) {
  if (!srcDst) return StatusNullPointer;
  if (len <= 0) return StatusSizeError;
  if (value == 1.0f) return StatusOk;
  // Either zero makes every element +0, NaN and infinity included.
  if (value == 0.0f) return VectorZero32f(srcDst, len);
#if KF_LEVEL <= 2
  MulC32fKernel(value, srcDst, len);
#else
  ArithmeticRun<true>(value, srcDst, len);
#endif
  return StatusOk;
}

KF_LEVEL_END
