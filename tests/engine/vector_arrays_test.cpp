// Float arrays: aligned allocation, set, zero, add and multiply at every
// level; the fill and zero kernels of both forms against a byte model; the
// kernels' path choices for synthetic processors and caches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/status.h"
#include "engine/engine.h"
#include "engine/vecmath/vector_arrays.h"
#include "tests/engine/fake_cpu.h"
#include "tests/engine/level_testing.h"

namespace kf::testing {
namespace {

// ---- Allocation ----------------------------------------------------------------

size_t g_requests = 0, g_lastRequest = 0;
// A heap hook that counts its calls, records the requested byte count, and refuses every request
// by returning null, so size checks can be tested without allocating.
void* CountingRequest(size_t n) {
  ++g_requests;
  g_lastRequest = n;
  return nullptr;
}

// Counts of zero or less give null. The pointer is 64-byte aligned and the 8 bytes just below it
// hold the raw block's base; the gap of 8 to 71 bytes is the 8-byte header plus up to 63 bytes of
// alignment slack.
TEST(VectorAlloc, AlignmentBaseAndRefusals) {
  EXPECT_EQ(VectorAlloc32f(0), nullptr);
  EXPECT_EQ(VectorAlloc32f(-5), nullptr);
  float* p = VectorAlloc32f(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  uintptr_t base;
  // memcpy reads the stored base without assuming anything about the alignment of the header slot.
  std::memcpy(&base, reinterpret_cast<uint8_t*>(p) - 8, 8);
  const uintptr_t below = reinterpret_cast<uintptr_t>(p) - base;
  EXPECT_GE(below, 8u);
  EXPECT_LE(below, 71u);
  VectorFree(p);
  VectorFree(nullptr);
  // Counts the allocator refuses before any heap request, and the largest
  // that reaches the heap.
  const HeapRequest previous = SetHeapRequestForTesting(&CountingRequest);
  g_requests = 0;
  // The request is 4n + 72 bytes. For 536870893 that is 2147483644, which fits in int32 and
  // reaches the heap; one more element gives 2147483648, which does not, so it is refused with no
  // heap call.
  EXPECT_EQ(VectorAlloc32f(536870894), nullptr);
  EXPECT_EQ(VectorAlloc32f(536870912), nullptr);
  EXPECT_EQ(VectorAlloc32f(std::numeric_limits<int32_t>::max()), nullptr);
  EXPECT_EQ(g_requests, 0u);
  EXPECT_EQ(VectorAlloc32f(536870893), nullptr);
  EXPECT_EQ(g_requests, 1u);
  EXPECT_EQ(g_lastRequest, 4u * 536870893 + 72);
  SetHeapRequestForTesting(previous);
}

// The sizes cycle through 1 to 300, and the write at i % 300 always lands inside the count 1 + i %
// 300.
TEST(VectorAlloc, AMillionArraysComeAndGo) {
  const int rounds = RunsEmulated() ? 10000 : 1000000;
  for (int i = 0; i < rounds; ++i) {
    float* p = VectorAlloc32f(1 + i % 300);
    ASSERT_NE(p, nullptr);
    p[i % 300] = 1.0f;
    VectorFree(p);
  }
}

// A level of -1 leaves no level chosen. The first call must still pick one and do its work: the
// set must fill 3.25 and the multiply must turn 2 * 1.5 into 3.
TEST(VectorSet, FirstCallOfTheProcessKeepsTheValue) {
  std::vector<float> v(100, 0.0f);
  ActiveCpuLevel.store(-1);
  ASSERT_EQ(VectorSet32f(3.25f, v.data(), 100), StatusOk);
  EXPECT_GE(ActiveCpuLevel.load(), 0);
  for (float x : v) ASSERT_EQ(x, 3.25f);
  std::vector<float> w(10, 2.0f);
  ActiveCpuLevel.store(-1);
  ASSERT_EQ(VectorMulC32f(1.5f, w.data(), 10), StatusOk);
  for (float x : w) ASSERT_EQ(x, 3.0f);
}

// ---- Set, zero, add, multiply at every level -------------------------------------

uint32_t Bits(float f) { return __builtin_bit_cast(uint32_t, f); }
// A raw bit reinterpretation, so NaN payloads and signalling bits pass through unchanged.
float FromBits(uint32_t b) { return __builtin_bit_cast(float, b); }

// An arena of floats at a byte offset; reads and writes by bytes.
struct FloatArena {
  // The bytes start as 0xA7 so any stray write shows. The run starts 64 bytes past the first
  // 64-aligned byte plus `offset`, which leaves at least 64 guard bytes on each side, since 4n +
  // 256 covers 63 bytes of slack, 64 + 4 + 4n and 64 more.
  std::vector<uint8_t> bytes;
  uint8_t* at;
  FloatArena(size_t n, int offset) : bytes(4 * n + 256, 0xA7) {
    uint8_t* base = bytes.data() + (64 - reinterpret_cast<uintptr_t>(bytes.data()) % 64) % 64;
    at = base + 64 + offset;
  }
  float* ptr() const { return reinterpret_cast<float*>(at); }  // handed on, never dereferenced here
  // Access goes through memcpy because an offset of 1 leaves the floats misaligned.
  uint32_t Get(size_t i) const {
    uint32_t b;
    std::memcpy(&b, at + 4 * i, 4);
    return b;
  }
  void Put(size_t i, uint32_t b) { std::memcpy(at + 4 * i, &b, 4); }
};

// Here a null pointer with count 0 gives StatusNullPointer, so these functions check the pointer
// before the count. Failing calls must not change v.
TEST(VectorArrays, ChecksAtEveryLevel) {
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) {
      std::printf("processor lacks level %d: skipped\n", level);
      continue;
    }
    float v[2] = {7.0f, 7.0f};
    EXPECT_EQ(VectorSet32f(1.0f, nullptr, 0), StatusNullPointer);
    EXPECT_EQ(VectorZero32f(nullptr, 0), StatusNullPointer);
    EXPECT_EQ(VectorAddC32f(1.0f, nullptr, 0), StatusNullPointer);
    EXPECT_EQ(VectorMulC32f(1.0f, nullptr, -1), StatusNullPointer);
    EXPECT_EQ(VectorSet32f(1.0f, v, 0), StatusSizeError);
    EXPECT_EQ(VectorZero32f(v, -1), StatusSizeError);
    EXPECT_EQ(VectorAddC32f(1.0f, v, 0), StatusSizeError);
    EXPECT_EQ(VectorMulC32f(0.0f, v, -1), StatusSizeError);
    EXPECT_EQ(v[0], 7.0f);
    EXPECT_EQ(v[1], 7.0f);
  }
}

TEST(VectorArrays, SetZeroAddMultiplyEdgeListAtEveryLevel) {
  const uint32_t sNaN = 0x7FA00001u, qNaN = 0x7FC00000u, inf = 0x7F800000u;
  // The counts straddle 16 and 32 elements, and 262144 + 37 adds a long run with a ragged tail.
  // Offsets 0, 4 and 1 give an aligned run, a float-aligned run and a byte-misaligned run.
  const std::vector<int32_t> counts = {1, 10, 11, 15, 16, 17, 31, 32, 33, 262144 + 37};
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    for (int32_t n : counts)
      for (int off : {0, 4, 1}) {
        // Under emulation the long count runs only at offset 1.
        if (RunsEmulated() && n > 1000 && off != 1) continue;
        const std::string what = "level " + std::to_string(level) + " count " + std::to_string(n) +
                                 " offset " + std::to_string(off);
        FloatArena a(static_cast<size_t>(n), off);
        const uint8_t* guardLo = a.at - 64;
        auto fillInput = [&] {
          for (int32_t i = 0; i < n; ++i)
            a.Put(i, i % 7 == 3 ? sNaN : i % 11 == 5 ? (inf | 0x80000000u) : Bits(0.37f * static_cast<float>(i) - 5.5f));
        };
        auto guardsIntact = [&] {
          for (int g = 0; g < 64; ++g) {
            if (guardLo[g] != 0xA7 || a.at[4 * static_cast<size_t>(n) + g] != 0xA7) return false;
          }
          return true;
        };
        // add / multiply: the single-precision result per element
        for (float c : {2.75f, -0.125f, 3e-39f}) {
          fillInput();
          std::vector<uint32_t> in(n);
          for (int32_t i = 0; i < n; ++i) in[i] = a.Get(i);
          ASSERT_EQ(VectorAddC32f(c, a.ptr(), n), StatusOk);
          for (int32_t i = 0; i < n; ++i) {
            // The expected value is computed by the test itself under the same MXCSR. A NaN result
            // only has to be some NaN, because the payload and quiet bit are not compared.
            const float want = FromBits(in[i]) + c;
            if (std::isnan(want)) ASSERT_TRUE(std::isnan(FromBits(a.Get(i)))) << what;
            else ASSERT_EQ(a.Get(i), Bits(want)) << what << " add at " << i;
          }
          fillInput();
          ASSERT_EQ(VectorMulC32f(c, a.ptr(), n), StatusOk);
          for (int32_t i = 0; i < n; ++i) {
            const float want = FromBits(in[i]) * c;
            if (std::isnan(want)) ASSERT_TRUE(std::isnan(FromBits(a.Get(i)))) << what;
            else ASSERT_EQ(a.Get(i), Bits(want)) << what << " mul at " << i;
          }
          ASSERT_TRUE(guardsIntact()) << what;
        }
        // short cuts leave every bit, signalling NaNs included
        fillInput();
        std::vector<uint32_t> in(n);
        for (int32_t i = 0; i < n; ++i) in[i] = a.Get(i);
        // Adding +0 to -0 would give +0, and arithmetic would quiet the signalling NaNs, so exact
        // equality of every bit shows that adding ±0 and multiplying by 1 leave the array
        // untouched.
        ASSERT_EQ(VectorAddC32f(0.0f, a.ptr(), n), StatusOk);
        ASSERT_EQ(VectorAddC32f(-0.0f, a.ptr(), n), StatusOk);
        ASSERT_EQ(VectorMulC32f(1.0f, a.ptr(), n), StatusOk);
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(a.Get(i), in[i]) << what;
        // Adding a quiet NaN must make every element a NaN, whatever it held.
        ASSERT_EQ(VectorAddC32f(FromBits(qNaN), a.ptr(), n), StatusOk);
        for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(std::isnan(FromBits(a.Get(i)))) << what;
        // multiply by either zero: +0 everywhere, NaN and infinity included
        for (float z : {0.0f, -0.0f}) {
          fillInput();
          ASSERT_EQ(VectorMulC32f(z, a.ptr(), n), StatusOk);
          for (int32_t i = 0; i < n; ++i) ASSERT_EQ(a.Get(i), 0u) << what;
        }
        ASSERT_EQ(VectorSet32f(-1.5f, a.ptr(), n), StatusOk);
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(a.Get(i), Bits(-1.5f)) << what;
        ASSERT_EQ(VectorZero32f(a.ptr(), n), StatusOk);
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(a.Get(i), 0u) << what;
        ASSERT_TRUE(guardsIntact()) << what;
      }
    // Both sides of 2 MB (524288 elements), at a 64-byte boundary and 4
    // bytes past it.
    for (int32_t n : {524288, 524289})
      for (int off : {0, 4}) {
        if (RunsEmulated() && off) continue;
        FloatArena a(static_cast<size_t>(n), off);
        ASSERT_EQ(VectorSet32f(9.0f, a.ptr(), n), StatusOk);
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(a.Get(i), Bits(9.0f));
        ASSERT_EQ(VectorZero32f(a.ptr(), n), StatusOk);
        for (int32_t i = 0; i < n; ++i) ASSERT_EQ(a.Get(i), 0u);
        ASSERT_EQ(a.at[-1], 0xA7);
        ASSERT_EQ(a.at[4 * static_cast<size_t>(n)], 0xA7);
      }
  }
}

// ---- Fill and zero kernels against a byte model -------------------------------------

// Runs `call` on a run of `bytes` bytes at offset `off` in a random arena
// and checks every byte of the arena: the run against `element` (repeated
// from the run's start), the rest unchanged.
void CheckFill(uint64_t bytes, int off, const uint8_t* element, int e,
               const std::function<void(uint8_t*)>& call, const std::string& what) {
  // The static buffers are reused across calls. The arena holds the pattern i * 29 + 3, so both a
  // missed write and a stray one are visible. The whole arena is compared first, and byte by byte
  // only on a mismatch; the reported index is relative to the start of the run.
  static std::vector<uint8_t> arena, expected;
  arena.resize(bytes + 256);
  for (size_t i = 0; i < arena.size(); ++i) arena[i] = static_cast<uint8_t>(i * 29 + 3);
  expected = arena;
  // The run starts 64 bytes past the first 64-aligned byte of the arena, plus `off`, matching
  // FloatArena's layout.
  const size_t start = (64 - reinterpret_cast<uintptr_t>(arena.data()) % 64) % 64 + 64 + static_cast<size_t>(off);
  for (uint64_t k = 0; k < bytes && k < 64; ++k) expected[start + k] = element[k % e];
  for (uint64_t k = 64; k < bytes; k += 64)  // 64 is a multiple of every element size
    std::memcpy(&expected[start + k], &expected[start], bytes - k < 64 ? bytes - k : 64);
  call(arena.data() + start);
  if (arena == expected) return;
  for (size_t i = 0; i < arena.size(); ++i)
    ASSERT_EQ(arena[i], expected[i]) << what << " byte " << static_cast<int64_t>(i - start);
}

// An element size of 0 marks a zeroing kernel, whose count is in bytes. `run` receives the element
// bytes, the destination and the count.
struct FillCase {
  const char* name;
  int level;
  int element;  // bytes
  std::function<void(const uint8_t* element, uint8_t* dst, uint32_t count)> run;
};

// The streaming forms are registered at levels 0 to 2, Fill64 and Fill128 at levels 0 to 3, and
// the vector forms at levels 3 to 5. Each entry wraps a kernel behind the common FillCase
// signature.
std::vector<FillCase> AllFills() {
  std::vector<FillCase> v;
#define KF_STREAMING(L)                                                                                   \
  v.push_back({"Fill16", L, 2, [](const uint8_t* e, uint8_t* d, uint32_t n) { l##L::Fill16Kernel(e, d, n); }}); \
  v.push_back({"Fill32", L, 4, [](const uint8_t* e, uint8_t* d, uint32_t n) { l##L::Fill32Kernel(e, d, n); }}); \
  v.push_back({"ZeroBytes", L, 0, [](const uint8_t*, uint8_t* d, uint32_t n) { l##L::ZeroBytes(d, static_cast<int32_t>(n)); }});
#define KF_WIDE(L)                                                                                        \
  v.push_back({"Fill64", L, 8, [](const uint8_t* e, uint8_t* d, uint32_t n) { l##L::Fill64Kernel(e, d, n); }}); \
  v.push_back({"Fill128", L, 16, [](const uint8_t* e, uint8_t* d, uint32_t n) { l##L::Fill128Kernel(e, d, n); }});
#define KF_VECTOR(L)                                                                                      \
  v.push_back({"Fill8v", L, 1, [](const uint8_t* e, uint8_t* d, uint32_t n) { l##L::Fill8Kernel(e[0], d, static_cast<int32_t>(n)); }}); \
  v.push_back({"Fill16v", L, 2, [](const uint8_t* e, uint8_t* d, uint32_t n) {                           \
    uint16_t x; std::memcpy(&x, e, 2); l##L::Fill16Kernel(x, d, static_cast<int32_t>(n)); }});           \
  v.push_back({"Fill32v", L, 4, [](const uint8_t* e, uint8_t* d, uint32_t n) {                           \
    uint32_t x; std::memcpy(&x, e, 4); l##L::Fill32Kernel(x, d, static_cast<int32_t>(n)); }});           \
  v.push_back({"StreamingFill32", L, 4, [](const uint8_t* e, uint8_t* d, uint32_t n) {                   \
    float x; std::memcpy(&x, e, 4); l##L::StreamingFill32(x, reinterpret_cast<float*>(d), static_cast<int32_t>(n)); }}); \
  v.push_back({"ZeroBytesKernel", L, 0, [](const uint8_t*, uint8_t* d, uint32_t n) { l##L::ZeroBytesKernel(d, static_cast<int32_t>(n)); }}); \
  v.push_back({"ZeroBytesRepStos", L, 0, [](const uint8_t*, uint8_t* d, uint32_t n) { l##L::ZeroBytesRepStos(d, static_cast<int32_t>(n)); }}); \
  v.push_back({"ZeroBytesLong", L, 0, [](const uint8_t*, uint8_t* d, uint32_t n) { l##L::ZeroBytesLong(d, static_cast<int32_t>(n)); }});
  KF_STREAMING(0) KF_STREAMING(1) KF_STREAMING(2)
  KF_WIDE(0) KF_WIDE(1) KF_WIDE(2) KF_WIDE(3)
  KF_VECTOR(3) KF_VECTOR(4) KF_VECTOR(5)
#undef KF_STREAMING
#undef KF_WIDE
#undef KF_VECTOR
  return v;
}

// The element bytes are all nonzero and distinct, so a fill shifted by any byte is caught. A
// zeroing kernel is checked against a single zero byte repeated over `count` bytes.
void CheckKernel(const FillCase& f, uint32_t count, int off) {
  static const uint8_t element[16] = {0x81, 0x42, 0x23, 0x14, 0x95, 0x66, 0x37, 0x08,
                                      0xF9, 0xEA, 0xDB, 0xCC, 0xBD, 0xAE, 0x9F, 0x70};
  static const uint8_t zero[1] = {0};
  const bool zeroing = f.element == 0;
  const uint64_t bytes = zeroing ? count : static_cast<uint64_t>(count) * f.element;
  CheckFill(bytes, off, zeroing ? zero : element, zeroing ? 1 : f.element,
            [&](uint8_t* d) { f.run(element, d, count); },
            std::string(f.name) + " level " + std::to_string(f.level) + " count " +
                std::to_string(count) + " offset " + std::to_string(off));
}

TEST(FillKernels, EveryKernelCountAndOffset) {
  // Under emulation, offsets step by 7 starting at count % 7, so the offsets tried rotate as the
  // count changes.
  const int stride = RunsEmulated() ? 7 : 1;
  for (const FillCase& f : AllFills()) {
    if (!MachineHasLevel(f.level)) continue;
    for (uint32_t count = 1; count <= 200; ++count)
      for (int off = static_cast<int>(count % stride); off < 64; off += stride) CheckKernel(f, count, off);
    // Around the paths' thresholds: 0x8000 bytes, the long paths.
    for (uint32_t count : {0x8000u, 0x8001u, 0x10001u, 0x20001u, 0x40001u, 0x80001u}) {
      if (RunsEmulated() && count > 0x8001u) continue;
      // For elements of 2 bytes or more, the count is read as 4-byte units and turned into
      // elements; byte kernels take it as is. For example, Fill128 with 0x8001 gives 0x20004 / 16
      // = 8192 elements, which is 131072 bytes.
      const uint32_t elements = f.element > 1 ? count * 4 / f.element : count;
      for (int off : {0, 1, 2, 4, 8, 36})
        if (count <= 0x8001u || off % 4 == 0) CheckKernel(f, elements, off);
    }
  }
}

// ---- Path choices -----------------------------------------------------------------

int g_probes = 0;
// The probe's answer is the cache size it reports; -1 means no cache is named.
int32_t g_probeAnswer = -1;
int32_t CountingProbe(bool) {
  ++g_probes;
  return g_probeAnswer;
}
int32_t g_cacheStatus = 0, g_cacheSize = 0;
// Reports g_cacheSize through `size` and returns g_cacheStatus, so a failing query can be
// simulated.
int32_t FixedCacheQuery(int32_t* size) {
  *size = g_cacheSize;
  return g_cacheStatus;
}
const CopyCacheFacts kFacts = {&CountingProbe, &FixedCacheQuery};

// Every form streams only past 1 MB: 262144 Fill32, 524288 Fill16, 131072 Fill64 and 65536 Fill128
// elements do not, while one more element does. The probe is not consulted below that length and
// is called once above it.
TEST(FillChoices, StreamingFormAsksTheProbeOnlyOnTheLongPath) {
  g_probeAnswer = 512 * 1024;
  g_probes = 0;
  EXPECT_FALSE(StreamingFormStreams(StreamingFill::Fill32, 262144, 0x1000, kFacts));
  EXPECT_EQ(g_probes, 0);
  EXPECT_TRUE(StreamingFormStreams(StreamingFill::Fill32, 262145, 0x1000, kFacts));
  EXPECT_EQ(g_probes, 1);
  // 2 mod 4 drops one element first; odd destinations go element by element.
  EXPECT_FALSE(StreamingFormStreams(StreamingFill::Fill32, 262145, 0x1002, kFacts));
  EXPECT_TRUE(StreamingFormStreams(StreamingFill::Fill32, 262146, 0x1002, kFacts));
  // A destination that is odd, or misaligned for the element size, never streams, however long the
  // run.
  EXPECT_FALSE(StreamingFormStreams(StreamingFill::Fill32, 100000000, 0x1001, kFacts));
  EXPECT_FALSE(StreamingFormStreams(StreamingFill::Fill16, 524288, 0x1000, kFacts));
  EXPECT_TRUE(StreamingFormStreams(StreamingFill::Fill16, 524289, 0x1000, kFacts));
  EXPECT_FALSE(StreamingFormStreams(StreamingFill::Fill64, 131072, 0x1000, kFacts));
  EXPECT_TRUE(StreamingFormStreams(StreamingFill::Fill64, 131073, 0x1000, kFacts));
  EXPECT_FALSE(StreamingFormStreams(StreamingFill::Fill64, 1000000, 0x1002, kFacts));
  EXPECT_FALSE(StreamingFormStreams(StreamingFill::Fill128, 65536, 0x1000, kFacts));
  EXPECT_TRUE(StreamingFormStreams(StreamingFill::Fill128, 65537, 0x1000, kFacts));
  EXPECT_FALSE(StreamingFormStreams(StreamingFill::Fill128, 65537, 0x1008, kFacts));
  EXPECT_FALSE(StreamingFormStreams(StreamingFill::Fill128, 1000000, 0x1004, kFacts));
  // ZeroBytes: above 512 KB and at least as large as the cache.
  EXPECT_FALSE(StreamingFormStreams(StreamingFill::ZeroBytes, 0x80000, 0x1000, kFacts));
  EXPECT_TRUE(StreamingFormStreams(StreamingFill::ZeroBytes, 0x80001, 0x1000, kFacts));
  // With the cache reported at 0x80002 bytes, the bar moves up from just past 512 KB to 0x80002
  // itself.
  g_probeAnswer = 0x80002;
  EXPECT_FALSE(StreamingFormStreams(StreamingFill::ZeroBytes, 0x80001, 0x1000, kFacts));
  EXPECT_TRUE(StreamingFormStreams(StreamingFill::ZeroBytes, 0x80002, 0x1000, kFacts));
  // Larger than the cache, per element size.
  g_probeAnswer = 8 * 1024 * 1024;
  EXPECT_FALSE(StreamingFormStreams(StreamingFill::Fill32, 2 * 1024 * 1024, 0x1000, kFacts));
  EXPECT_TRUE(StreamingFormStreams(StreamingFill::Fill32, 2 * 1024 * 1024 + 1, 0x1000, kFacts));
  // No cache named: never.
  g_probeAnswer = -1;
  for (StreamingFill k : {StreamingFill::Fill16, StreamingFill::Fill32, StreamingFill::Fill64,
                          StreamingFill::Fill128, StreamingFill::ZeroBytes})
    EXPECT_FALSE(StreamingFormStreams(k, 1u << 30, 0x1000, kFacts));
}

// With a first argument of 1, 255 takes the short path, and 0x8000 goes backward from an aligned
// address but forward from an odd one. Sizes 4 and 2 at an address that is not a multiple of them
// go element by element.
TEST(FillChoices, VectorFormPathsAndTheStreamingSet) {
  EXPECT_EQ(ChooseVectorFillPath(1, 255, 0x1000), VectorFillPath::Short);
  EXPECT_EQ(ChooseVectorFillPath(1, 0x8000, 0x1000), VectorFillPath::Backward);
  EXPECT_EQ(ChooseVectorFillPath(1, 0x8000, 0x1001), VectorFillPath::Forward);
  EXPECT_EQ(ChooseVectorFillPath(4, 0x8000, 0x1002), VectorFillPath::PerElement);
  EXPECT_EQ(ChooseVectorFillPath(2, 0x8000, 0x1001), VectorFillPath::PerElement);
  EXPECT_EQ(ChooseVectorFillPath(0, 0x100000, 0x1000), VectorFillPath::Forward);
  g_cacheStatus = 0;
  g_cacheSize = 1024 * 1024;
  // With a 1 MB cache, 2097152 is not enough but 2097156 is; with a 4 MB cache the bar moves to
  // just past 4 MB. A destination at 2 mod 4, a failing cache query or a zero cache size never
  // streams.
  EXPECT_FALSE(StreamingFill32Streams(2097152, 0x1000, kFacts));
  EXPECT_TRUE(StreamingFill32Streams(2097156, 0x1004, kFacts));
  EXPECT_FALSE(StreamingFill32Streams(2097156, 0x1002, kFacts));
  g_cacheSize = 4 * 1024 * 1024;
  EXPECT_FALSE(StreamingFill32Streams(4 * 1024 * 1024, 0x1000, kFacts));
  EXPECT_TRUE(StreamingFill32Streams(4 * 1024 * 1024 + 4, 0x1000, kFacts));
  g_cacheStatus = StatusUnknownCache;
  EXPECT_FALSE(StreamingFill32Streams(64 * 1024 * 1024, 0x1000, kFacts));
  g_cacheStatus = 0;
  g_cacheSize = 0;
  EXPECT_FALSE(StreamingFill32Streams(64 * 1024 * 1024, 0x1000, kFacts));
}

class FillOnFakeCpu : public FakeCpuTest {};

// The processor's own facts: the leaf-2 walk of a "GenuineIntel" processor
// only; the streamed runs still write every byte.
TEST_F(FillOnFakeCpu, StreamingChoicesAndStreamedBytes) {
  // The same leaf-2 descriptor is given under two vendors, plus a descriptor outside the listed
  // set. Only the GenuineIntel processor with the listed descriptor yields a cache, so the other
  // two do not stream even at 1 << 28 elements.
  FakeCpu intel;
  intel.Vendor("GenuineIntel", 2).Leaf(2, 0, {0x00004501u, 0, 0, 0});  // 0x45: 2 MB
  FakeCpu unlisted;
  unlisted.Vendor("GenuineIntel", 2).Leaf(2, 0, {0x00002C01u, 0, 0, 0});
  FakeCpu amd;
  amd.Vendor("AuthenticAMD", 2).Leaf(2, 0, {0x00004501u, 0, 0, 0});
  Install(amd);
  EXPECT_FALSE(StreamingFormStreams(StreamingFill::Fill32, 1u << 28, 0x1000, ProcessorCopyFacts()));
  Install(unlisted);
  EXPECT_FALSE(StreamingFormStreams(StreamingFill::Fill32, 1u << 28, 0x1000, ProcessorCopyFacts()));
  Install(intel);
  // 524289 Fill32 elements, just over 2 MB, stream once the listed descriptor supplies the cache.
  EXPECT_TRUE(StreamingFormStreams(StreamingFill::Fill32, 524289, 0x1000, ProcessorCopyFacts()));
  EXPECT_TRUE(StreamingFill32Streams(2097156, 0x1000, ProcessorCopyFacts()));
  if (RunsEmulated()) return;
  const std::vector<FillCase> fills = AllFills();
  for (const FillCase& f : fills) {
    if (!MachineHasLevel(f.level)) continue;
    // Just over 2 MB plus 4 KB, with a 48-byte tail that is not a multiple of 64, so the streamed
    // paths must still finish a ragged end and leave the guards intact.
    const uint32_t bytes = 2 * 1024 * 1024 + 4 * 1024 + 48;
    for (int off : {0, 4, 8, 20}) CheckKernel(f, f.element > 1 ? bytes / f.element : bytes, off);
  }
}

}  // namespace
}  // namespace kf::testing
