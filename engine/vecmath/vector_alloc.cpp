// Aligned allocation of the float arrays and the fill kernels' path choices:
// level-independent, and free of side effects apart from the heap and the
// cache queries they are handed.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/core/status.h"
#include "engine/vecmath/vector_arrays.h"

namespace kf {

namespace {

// The heap request AllocAligned64 uses; null means std::malloc. Each allocation loads it once, so
// swapping it affects only later calls.
std::atomic<HeapRequest> ActiveHeapRequest{nullptr};

// Streams when the leaf-2 probe names a cache and the rule holds against it.
template <class Rule>
bool ProbeSays(const CopyCacheFacts& facts, Rule rule) {
  // A negative probe result means no cache is named, so the run never streams, whatever the rule
  // says.
  const int32_t c = facts.probeLargeCache(false);
  return c >= 0 && rule(static_cast<uint64_t>(c));
}

}  // namespace

// Returns the previous request, so a test can put it back afterwards.
HeapRequest SetHeapRequestForTesting(HeapRequest request) { return ActiveHeapRequest.exchange(request); }

void* AllocAligned64(int32_t len) {
  if (len <= 0) return nullptr;
  // The extra 72 bytes are up to 63 bytes of rounding to 64 plus 8 bytes for the stored base. The
  // check keeps the block size within int32 range.
  if (int64_t{len} + 72 > 2147483647) return nullptr;
  const HeapRequest request = ActiveHeapRequest.load();
  const size_t bytes = static_cast<size_t>(len) + 72;
  void* base = request ? request(bytes) : std::malloc(bytes);
  if (!base) return nullptr;
  // Rounds base + 8 up to a multiple of 64, so p lies 8 to 71 bytes above base. Example: base
  // 0x1008 gives p = 0x1040.
  const uintptr_t p = (reinterpret_cast<uintptr_t>(base) + 71) & ~uintptr_t{63};
  // Stores the base pointer in the 8 bytes below p; memcpy is used because that slot is not
  // necessarily pointer-aligned.
  std::memcpy(reinterpret_cast<void*>(p - 8), &base, sizeof(base));
  return reinterpret_cast<void*>(p);
}

void FreeAligned64(void* p) {
  if (!p) return;
  void* base = nullptr;
  // Reads back the base pointer that AllocAligned64 stored, so p must come from it.
  std::memcpy(&base, static_cast<uint8_t*>(p) - 8, sizeof(base));
  std::free(base);
}

bool StreamingFormStreams(StreamingFill kernel, uint64_t count, uintptr_t dst,
                          const CopyCacheFacts& facts) {
  switch (kernel) {
    case StreamingFill::Fill16: {
      if (dst % 2) return false;  // odd: element by element throughout
      if (count <= 0x80000) return false;
      // Counts the elements before the next 16-byte boundary. Example: dst % 16 = 6 gives (10 %
      // 16) / 2 = 5 elements.
      const uint64_t lead = ((16 - dst % 16) % 16) / 2;
      const uint64_t rest = count > lead ? count - lead : 0;
      return ProbeSays(facts, [&](uint64_t c) { return rest > c / 2; });
    }
    case StreamingFill::Fill32: {
      if (dst % 2) return false;
      // The element straddling the 4-byte boundary is handled on its own, so the count resumes one
      // element later at a 4-byte aligned address.
      if (dst % 4 == 2) {  // first and last element, then the rotated element
        dst += 2;
        count -= 1;
      }
      if (count <= 0x40000) return false;
      const uint64_t lead = ((16 - dst % 16) % 16) / 4;
      const uint64_t rest = count > lead ? count - lead : 0;
      return ProbeSays(facts, [&](uint64_t c) { return rest > c / 4; });
    }
    case StreamingFill::Fill64: {
      if (dst % 4) return false;
      if (dst % 8 == 4) {
        dst += 4;
        count -= 1;
      }
      if (count <= 0x20000) return false;
      // An 8-aligned dst on an odd 8-byte slot leaves one element before the 16-byte boundary.
      const uint64_t rest = count - (dst % 16 == 8 ? 1 : 0);
      return ProbeSays(facts, [&](uint64_t c) { return rest > c / 8; });
    }
    case StreamingFill::Fill128: {
      if (dst % 8) return false;  // every element by an unaligned store
      if (dst % 16 == 8) count -= 1;
      if (count <= 0x10000) return false;
      return ProbeSays(facts, [&](uint64_t c) { return count > c / 16; });
    }
    default: {  // ZeroBytes, on bytes
      if (count < 16) return false;
      // Drops the bytes before the 16-byte boundary. Example: dst % 16 = 3 drops 13.
      const uint64_t n = count - (16 - dst % 16) % 16;
      if (n <= 0x80000) return false;
      return ProbeSays(facts, [&](uint64_t c) { return n >= c; });
    }
  }
}

VectorFillPath ChooseVectorFillPath(int elementBytes, uint64_t bytes, uintptr_t dst) {
  // A misaligned multi-byte element takes PerElement before any size check.
  if (elementBytes > 1 && dst % static_cast<uint64_t>(elementBytes)) return VectorFillPath::PerElement;
  if (bytes < 256) return VectorFillPath::Short;
  const uint64_t rest = bytes - (32 - dst % 32) % 32;
  // An elementBytes of 0 (ZeroBytesKernel) never takes Backward, matching its lack of a backward
  // path.
  if (elementBytes == 0 || rest < 0x8000) return VectorFillPath::Forward;
  return VectorFillPath::Backward;
}

bool StreamingFill32Streams(uint64_t bytes, uintptr_t dst, const CopyCacheFacts& facts) {
  if (bytes <= 2097152 || dst % 4) return false;
  int32_t size = 0;
  // A failed or non-positive size query means no streaming.
  if (facts.queryCacheSize(&size) != StatusOk || size <= 0) return false;
  return bytes > static_cast<uint64_t>(size);
}

}  // namespace kf
