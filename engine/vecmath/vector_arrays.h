// Float arrays of the vector entry points (VectorAlloc32f ... VectorMulC32f)
// and the fill and zero kernels behind them.
//
// The fills exist in two forms: the streaming form (levels 0 to 2, and the
// 64- and 128-bit fills also at level 3) with 16-byte stores and, for long
// runs larger than the largest cache named by the leaf-2 descriptors,
// non-temporal stores; and the vector form (levels 3 to 5) with 32-byte
// stores, long runs written from the end backwards. Which path a call takes
// is a pure function of the kernel, the count, the address and the cache
// facts (below), so it can be tested for any processor; the bytes written
// never depend on it.
#ifndef KF_ENGINE_VECMATH_VECTOR_ARRAYS_H
#define KF_ENGINE_VECMATH_VECTOR_ARRAYS_H

#include <cstddef>
#include <cstdint>

#include "engine/copy/copy.h"

namespace kf {

// len bytes from a 64-byte aligned address inside one heap block of
// len + 72 bytes whose base is kept in the 8 bytes below the address; null
// for len <= 0, len + 72 beyond 2^31 - 1 (no heap request) or no memory.
void* AllocAligned64(int32_t len);
// Releases a block of AllocAligned64 (null: nothing).
void FreeAligned64(void* p);
// Test seam: the heap request AllocAligned64 makes (null: malloc again).
// Returns the previous one.
using HeapRequest = void* (*)(size_t);
HeapRequest SetHeapRequestForTesting(HeapRequest request);

enum class StreamingFill { Fill16, Fill32, Fill64, Fill128, ZeroBytes };

// Whether a streaming-form kernel issues non-temporal stores for a run of
// count elements (ZeroBytes: bytes) at dst. The leaf-2 probe is asked only
// when the run reaches the kernel's long path: odd or misaligned elements
// that go element by element never stream, and runs up to 1 MB (ZeroBytes:
// 512 KB) never ask.
bool StreamingFormStreams(StreamingFill kernel, uint64_t count, uintptr_t dst,
                          const CopyCacheFacts& facts);

enum class VectorFillPath { PerElement, Short, Forward, Backward };
// Path of a vector-form fill of `bytes` bytes of elementBytes-byte elements
// (1, 2, 4; 0 for ZeroBytesKernel, which has no per-element or backward
// path) at dst.
VectorFillPath ChooseVectorFillPath(int elementBytes, uint64_t bytes, uintptr_t dst);

// Whether StreamingFill32 (levels 3 to 5) streams `bytes` bytes at dst:
// above 2 MB, a 4-byte aligned destination and more than QueryCacheSize.
bool StreamingFill32Streams(uint64_t bytes, uintptr_t dst, const CopyCacheFacts& facts);

}  // namespace kf

// Per-level kernels; each level defines the ones of its form.
#define KF_STREAMING_FILLS                                                      \
  void* Fill64Kernel(const void* value, void* dst, uint32_t count);             \
  void* Fill128Kernel(const void* value, void* dst, uint32_t count);
#define KF_STREAMING_FORM                                                       \
  void* Fill16Kernel(const void* value, void* dst, uint32_t count);             \
  void* Fill32Kernel(const void* value, void* dst, uint32_t count);             \
  void* ZeroBytes(void* dst, int32_t byteCount);                                \
  void AddC32fKernel(float value, float* srcDst, int32_t len);                  \
  void MulC32fKernel(float value, float* srcDst, int32_t len);
#define KF_VECTOR_FORM                                                          \
  void* Fill8Kernel(uint8_t value, void* dst, int32_t count);                   \
  void* Fill16Kernel(uint16_t value, void* dst, int32_t count);                 \
  void* Fill32Kernel(uint32_t value, void* dst, int32_t count);                 \
  void* ZeroBytesKernel(void* dst, int32_t byteCount);                          \
  void ZeroBytesRepStos(void* dst, int32_t byteCount);                          \
  float* StreamingFill32(float value, float* dst, int32_t len);                 \
  void* ZeroBytesLong(void* dst, int32_t byteCount);
namespace kf {
namespace l0 { KF_STREAMING_FILLS KF_STREAMING_FORM }
namespace l1 { KF_STREAMING_FILLS KF_STREAMING_FORM }
namespace l2 { KF_STREAMING_FILLS KF_STREAMING_FORM }
namespace l3 { KF_STREAMING_FILLS KF_VECTOR_FORM }
namespace l4 { KF_VECTOR_FORM }
namespace l5 { KF_VECTOR_FORM }
}  // namespace kf
#undef KF_STREAMING_FILLS
#undef KF_STREAMING_FORM
#undef KF_VECTOR_FORM

#endif  // KF_ENGINE_VECMATH_VECTOR_ARRAYS_H
