// Rectangle fills of 4-byte pixels: FillRect4 (32-bit step and size) and
// FillRect4Chunked (64-bit step and size, cut into pieces FillRect4 takes).
// Levels 0 to 3 hand each run to the row routines' FillRowPattern; levels 4
// and 5 store with an inline loop of 32-byte stores aligned to 64 bytes.
// Whether a block is one run and whether it streams past the cache is
// decided by ChooseFillRect4Plan (fill_choice.cpp); both store kinds leave
// the same bytes.
#include <immintrin.h>

#include <cstdint>

#include "engine/core/level.h"
#include "engine/core/numeric.h"
#include "engine/core/status.h"
#include "engine/warp/warp_geometry.h"
#if KF_LEVEL <= 3
#include "engine/misc/row_routines.h"
#endif

KF_LEVEL_BEGIN

namespace {

inline uint8_t* Advance(uint8_t* p, int64_t bytes) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(bytes));
}

#if KF_LEVEL <= 3

// FillRowPattern counts bytes in 32 bits: longer runs go in pieces that keep
// the element sequence (a multiple of 64 bytes each).
constexpr int64_t kMaxPatternRun = int64_t{1} << 31;

void FillRun(const uint8_t* pattern, uint8_t* at, int64_t bytes, uint32_t streaming) {
  while (bytes > 0) {
    const int64_t n = bytes < kMaxPatternRun ? bytes : kMaxPatternRun;
    FillRowPattern<4>(pattern, at, static_cast<uint32_t>(n), streaming);
    at = Advance(at, n);
    bytes -= n;
  }
}

#else

inline void Store4(uint8_t* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }

// One run of n >= 1 pixels at a. A head at an address that is not a
// multiple of 4 is written bytewise with the value rotated after each byte,
// so the 4-byte units that follow continue the byte sequence; its missing
// bytes come back as the tail.
template <bool Streaming>
void FillRun(uint8_t* a, int64_t n, uint32_t value) {
  uint8_t* p = a;
  uint32_t v = value;
  int64_t units = n;
  const uint32_t m = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a) & 3);
  if (m != 0) {
    for (uint32_t i = 0; i < 4 - m; ++i) {
      *p++ = static_cast<uint8_t>(v);
      v = (v >> 8) | (v << 24);
    }
    units = n - 1;
  }
  const __m256i vec = _mm256_set1_epi32(static_cast<int32_t>(v));
  const uint32_t misalign = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) & 63);
  if (misalign != 0 && units > 0) {
    int64_t k = 16 - static_cast<int64_t>(misalign / 4);
    if (k > units) k = units;
    if (k & 1) { Store4(p, v); p += 4; }
    if (k & 2) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(vec)); p += 8; }
    if (k & 4) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(vec)); p += 16; }
    if (k & 8) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), vec); p += 32; }
    units -= k;
  }
  int64_t blocks = units / 16;
  units &= 15;
  auto block = [&](uint8_t* q) {
    if constexpr (Streaming) {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(q), vec);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(q + 32), vec);
    } else {
      _mm256_store_si256(reinterpret_cast<__m256i*>(q), vec);
      _mm256_store_si256(reinterpret_cast<__m256i*>(q + 32), vec);
    }
  };
  for (; blocks >= 2; blocks -= 2) {
    block(p);
    block(p + 64);
    p += 128;
  }
  if (blocks != 0) {
    block(p);
    p += 64;
  }
  if (units & 8) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), vec); p += 32; }
  if (units & 4) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(vec)); p += 16; }
  if (units & 2) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(vec)); p += 8; }
  if (units & 1) { Store4(p, v); p += 4; }
  for (uint32_t i = 0; i < m; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
}

#endif

}  // namespace

void FillRect4WithPlan(const uint8_t* value, uint8_t* dst, int32_t step, EngineSize size,
                       FillRect4Plan plan) {
  const int64_t width = size.width, height = size.height;
#if KF_LEVEL <= 3
  alignas(32) uint8_t pattern[32];
  for (int i = 0; i < 32; i += 4) __builtin_memcpy(pattern + i, value, 4);
  const uint32_t streaming = plan.streaming ? 1u : 0u;
  const int64_t rowBytes = width * 4;
  if (plan.oneRun) {
    FillRun(pattern, dst, rowBytes * height, streaming);
    return;
  }
  for (int64_t k = 0; k < height; ++k) FillRun(pattern, Advance(dst, k * step), rowBytes, streaming);
#else
  uint32_t v;
  __builtin_memcpy(&v, value, 4);
  const int64_t runs = plan.oneRun ? 1 : height;
  const int64_t pixels = plan.oneRun ? width * height : width;
  for (int64_t k = 0; k < runs; ++k) {
    uint8_t* at = Advance(dst, k * step);
    if (plan.streaming) {
      FillRun<true>(at, pixels, v);
    } else {
      FillRun<false>(at, pixels, v);
    }
  }
  if (plan.streaming) _mm_sfence();
  _mm256_zeroupper();
#endif
}

EngineStatus FillRect4(const uint8_t* value, uint8_t* dst, int32_t step, EngineSize size) {
  if (dst == nullptr || value == nullptr) return StatusNullPointer;
  if (size.width <= 0 || size.height <= 0) return StatusSizeError;
  const FillRect4Plan plan =
      ChooseFillRect4Plan(KF_LEVEL, size.width, size.height, step, &QueryCacheSize);
  FillRect4WithPlan(value, dst, step, size, plan);
  return StatusOk;
}

EngineStatus FillRect4ChunkedWith(const uint8_t* value, uint8_t* dst, int64_t step,
                                  const int64_t* size,
                                  EngineStatus (*fill)(const uint8_t*, uint8_t*, int32_t,
                                                       EngineSize)) {
  const int64_t width = size[0], height = size[1];
  if (width <= WarpFillPieceLimit && height <= WarpFillPieceLimit && step <= 0x7FFFFFFF &&
      step >= -0x7FFFFFFF) {
    const EngineStatus s = fill(value, dst, static_cast<int32_t>(step),
                                EngineSize{static_cast<int32_t>(width), static_cast<int32_t>(height)});
    return s < 0 ? s : StatusOk;
  }
  // No piece in any row: nothing to do, whatever the height.
  if (height <= 0 || width <= 0) return StatusOk;
  for (int64_t r = 0; r < height; ++r) {
    uint8_t* row = Advance(dst, static_cast<int64_t>(static_cast<uint64_t>(r) * static_cast<uint64_t>(step)));
    for (int64_t done = 0; done < width; done += WarpFillPieceLimit) {
      const int64_t left = width - done;
      const int32_t piece = static_cast<int32_t>(left < WarpFillPieceLimit ? left : WarpFillPieceLimit);
      const EngineStatus s = fill(value, Advance(row, done * 4), 1, EngineSize{piece, 1});
      if (s < 0) return s;
    }
  }
  return StatusOk;
}

EngineStatus FillRect4Chunked(const uint8_t* value, uint8_t* dst, int64_t step,
                              const int64_t* size) {
  return FillRect4ChunkedWith(value, dst, step, size, &FillRect4);
}

KF_LEVEL_END
