// The copies' strategy choices and the leaf-2 cache probe: level-independent
// and free of side effects apart from the cpuid reads of the probe.
#include <cstdint>

#include "engine/copy/copy.h"
#include "engine/core/cpu.h"
#include "engine/core/numeric.h"
#include "engine/core/status.h"

namespace kf {

namespace {

// Leaf-2 descriptors of the caches large enough to matter, largest first.
struct LargeCacheDescriptor {
  // Descriptor byte as it appears among the leaf-2 register bytes.
  uint8_t descriptor;
  // Bytes of that cache; ProbeLargeCacheSize divides it among cores when asked for a per-core
  // size.
  int32_t size;
};
constexpr int32_t KB = 1024, MB = 1024 * 1024;
// Same keys, sizes and order as the first 43 entries of CacheDescriptorTable in numeric.cpp, but
// with no zero terminator: it is walked with a range-for, and the order alone makes the first
// match the largest.
constexpr LargeCacheDescriptor LargeCacheDescriptorTable[] = {
    {0xEC, 24 * MB}, {0xEB, 18 * MB}, {0x4D, 16 * MB}, {0xEA, 12 * MB}, {0x4C, 12 * MB},
    {0xE4, 8 * MB},  {0xDE, 8 * MB},  {0x4B, 8 * MB},  {0x47, 8 * MB},  {0x4E, 6 * MB},
    {0x4A, 6 * MB},  {0xE3, 4 * MB},  {0xDD, 4 * MB},  {0xD8, 4 * MB},  {0x49, 4 * MB},
    {0x29, 4 * MB},  {0x46, 4 * MB},  {0x48, 3 * MB},  {0xE2, 2 * MB},  {0xDC, 2 * MB},
    {0xD7, 2 * MB},  {0xD2, 2 * MB},  {0x25, 2 * MB},  {0x7D, 2 * MB},  {0x85, 2 * MB},
    {0x45, 2 * MB},  {0xD6, 1 * MB},  {0xD1, 1 * MB},  {0x23, 1 * MB},  {0x87, 1 * MB},
    {0x7C, 1 * MB},  {0x78, 1 * MB},  {0x84, 1 * MB},  {0x44, 1 * MB},  {0xD0, 512 * KB},
    {0x22, 512 * KB}, {0x7B, 512 * KB}, {0x80, 512 * KB}, {0x86, 512 * KB}, {0x3E, 512 * KB},
    {0x7F, 512 * KB}, {0x83, 512 * KB}, {0x43, 512 * KB},
};
// Pins the entry count, so an entry added or dropped by an edit is caught at compile time.
static_assert(sizeof(LargeCacheDescriptorTable) / sizeof(LargeCacheDescriptorTable[0]) == 43);

// Goes through ActiveCpuProbe, so a probe installed with SetCpuProbeForTesting answers here too.
int32_t ProbeActive(bool perCore) { return ProbeLargeCacheSize(ActiveCpuProbe(), perCore); }

// The facts ProcessorCopyFacts hands out; tests can pass their own CopyCacheFacts to the Choose
// functions instead.
constexpr CopyCacheFacts kProcessorFacts = {&ProbeActive, &QueryCacheSize};

// Streams when the probe gives a size and the run is large against it.
enum class Against { AtLeastHalf, MoreThanHalf };
// A negative probe result (another vendor, an unexpected leaf 2, no listed descriptor) never
// streams. With a 1 MB probe size, half is 524288: n = 524288 streams under AtLeastHalf but not
// under MoreThanHalf.
bool ProbeSaysStream(const CopyCacheFacts& facts, bool perCore, int64_t n, Against rule) {
  const int32_t size = facts.probeLargeCache(perCore);
  if (size < 0) return false;
  const int64_t half = size / 2;
  return rule == Against::AtLeastHalf ? n >= half : n > half;
}

// Any status other than StatusOk means no stream; the size is halved with a shift, so 3 MB
// compares n against 1572864.
bool QuerySaysStream(const CopyCacheFacts& facts, int64_t n) {
  int32_t size = 0;
  if (facts.queryCacheSize(&size) != StatusOk) return false;
  return n >= static_cast<int64_t>(size >> 1);
}

// Levels 0 and 2 align the destination to 16 bytes first; the probe then
// runs when the destination was aligned on entry, or after the alignment
// step only for a source that is still unaligned.
bool AlignedProbeReached(int64_t n, uintptr_t src, uintptr_t dst, int64_t threshold,
                         int64_t* remaining) {
  // Example: dst % 16 = 4 gives a 12-byte head. With src % 16 = 4 the source becomes aligned too
  // and the probe is skipped; with src % 16 = 0 it sits at 12, and the probe runs once n - 12
  // reaches the threshold. remaining is written on both paths.
  if (dst % 16 == 0) {
    *remaining = n;
    return n >= threshold;
  }
  const int64_t head = 16 - static_cast<int64_t>(dst % 16);
  *remaining = n - head;
  return (src + static_cast<uintptr_t>(head)) % 16 != 0 && *remaining >= threshold;
}

// Runs below 32768 bytes copy regularly, and above 4194304 bytes a successful query whose half
// size n reaches streams. Otherwise the page offsets decide: d is the destination's offset in a
// 4096-byte page minus the source's, and 0 <= d < 160 picks Backward. Offsets 100 and 40 give d =
// 60, so Backward; offsets 40 and 100 give -60, so RepMovs.
CopyPath StreamingCopy1DPath(int64_t n, uintptr_t src, uintptr_t dst,
                             const CopyCacheFacts& facts) {
  if (n < 32768) return CopyPath::Regular;
  if (n > 4194304) {
    int32_t size = 0;
    if (facts.queryCacheSize(&size) == StatusOk && n >= static_cast<int64_t>(size >> 1))
      return CopyPath::Stream;
  }
  const int64_t d = static_cast<int64_t>(dst % 4096) - static_cast<int64_t>(src % 4096);
  return d >= 0 && d < 160 ? CopyPath::Backward : CopyPath::RepMovs;
}

}  // namespace

// Returns -1 unless leaf 0 holds the same vendor registers CheckCpuVendor tests, leaf 2's low byte
// is 1 and one of its bytes is listed. With perCore and a highest leaf of at least 4, the size is
// divided by leaf 4's eax bits 26..31 plus one, so 8 MB over 4 cores gives 2 MB.
int32_t ProbeLargeCacheSize(const CpuProbe& probe, bool perCore) {
  int32_t r[4];
  probe.Cpuid(r, 0, 0);
  if (!(r[1] == 0x756E6547 && r[3] == 0x49656E69 && r[2] == 0x6C65746E)) return -1;
  int32_t cores = 1;
  if (perCore && r[0] >= 4) {
    int32_t l4[4];
    probe.Cpuid(l4, 4, 0);
    cores = 1 + static_cast<int32_t>((static_cast<uint32_t>(l4[0]) >> 26) & 0x3F);
  }
  int32_t l2[4];
  probe.Cpuid(l2, 2, 0);
  if ((l2[0] & 0xFF) != 1) return -1;
  // 16 bytes hold the at most 15 candidates: three from eax, whose low byte is skipped, and four
  // from each other register.
  uint8_t bytes[16];
  int count = 0;
  for (int reg = 0; reg < 4; ++reg) {
    const uint32_t v = static_cast<uint32_t>(l2[reg]);
    // A register with bit 31 set holds no descriptors.
    if (v & 0x80000000u) continue;
    for (int b = reg == 0 ? 1 : 0; b < 4; ++b) bytes[count++] = static_cast<uint8_t>(v >> (8 * b));
  }
  // The table is the outer loop, so the largest listed cache wins wherever its byte sits in the
  // registers.
  for (const LargeCacheDescriptor& e : LargeCacheDescriptorTable)
    for (int i = 0; i < count; ++i)
      if (bytes[i] == e.descriptor) return e.size / cores;
  return -1;
}

const CopyCacheFacts& ProcessorCopyFacts() { return kProcessorFacts; }

// The level picks the rule set. Levels 4 and 5, and any value outside 0..3, go to
// StreamingCopy1DPath; remaining is the length left after the destination alignment step.
CopyPath ChooseCopy1DPath(int level, int64_t n, uintptr_t src, uintptr_t dst,
                          const CopyCacheFacts& facts) {
  int64_t remaining = 0;
  switch (level) {
    case 0:
      // Only level 0 asks the probe for a per-core size; its threshold is 524288 bytes, against
      // 1048576 at level 2.
      if (n >= 64 && AlignedProbeReached(n, src, dst, 524288, &remaining) &&
          ProbeSaysStream(facts, true, remaining, Against::AtLeastHalf))
        return CopyPath::Stream;
      return CopyPath::Regular;
    case 1:
      if (n >= 16) {
        // (16 - dst % 16) % 16 is 0 for an aligned destination, so no head is subtracted; dst % 16
        // = 3 subtracts 13.
        remaining = n - static_cast<int64_t>((16 - dst % 16) % 16);
        if (remaining > 131072 && ProbeSaysStream(facts, false, remaining, Against::MoreThanHalf))
          return CopyPath::Stream;
      }
      return CopyPath::Regular;
    case 2:
      if (n >= 64 && AlignedProbeReached(n, src, dst, 1048576, &remaining) &&
          ProbeSaysStream(facts, false, remaining, Against::AtLeastHalf))
        return CopyPath::Stream;
      return CopyPath::Regular;
    case 3:
      // Level 3 never streams a one-dimensional copy.
      return n < 32768 ? CopyPath::Regular : CopyPath::RepMovs;
    default:
      return StreamingCopy1DPath(n, src, dst, facts);
  }
}

// asOneRun is cleared first and set only when levels 4 and 5 hand a contiguous block to the
// one-dimensional chooser as a single run of total bytes.
CopyPath ChooseCopy2DPath(int level, int64_t rowLength, int64_t rows, int64_t srcStep,
                          int64_t dstStep, uintptr_t src, uintptr_t dst,
                          const CopyCacheFacts& facts, bool* asOneRun) {
  const int64_t total = rowLength * rows;
  const bool contiguous = rowLength == srcStep && rowLength == dstStep;
  *asOneRun = false;
  if (level <= 2) {
    // Contiguous rows count as one row of total bytes for the rowLength >= 64 test: 2000 rows of
    // 100 bytes give 200000, which is over 131072, so the probe is asked.
    if (contiguous) rowLength = total;
    if (rowLength >= 64 && total > 131072 &&
        ProbeSaysStream(facts, false, total, Against::MoreThanHalf))
      return CopyPath::Stream;
    return CopyPath::Regular;
  }
  if (level == 3) {
    if (rowLength < 1024) return CopyPath::Regular;
    int32_t size = 0;
    // Level 3 streams only past 2097152 bytes, with rows of at least 128 bytes and a successful
    // query whose size is below twice the total.
    if (total > 2097152 && facts.queryCacheSize(&size) == StatusOk && 2 * total > size &&
        rowLength >= 128)
      return CopyPath::Stream;
    return CopyPath::Regular;
  }
  // Levels 4 and 5. A block too large for a 32-bit run is streamed when its
  // rows are long enough for the streaming kernels, else copied regularly.
  if (total > 2147483647) return rowLength >= 128 ? CopyPath::Stream : CopyPath::Regular;
  if (contiguous) {
    *asOneRun = true;
    return StreamingCopy1DPath(total, src, dst, facts);
  }
  // Strided blocks: rows under 512 bytes copy regularly, and past 3145728 bytes QuerySaysStream
  // may choose streaming.
  if (rowLength < 512) return CopyPath::Regular;
  if (total > 3145728 && QuerySaysStream(facts, total)) return CopyPath::Stream;
  // Backward needs the destination pointer, the destination step and the row length all to be
  // multiples of 32, equal steps, and the same page-offset window as StreamingCopy1DPath.
  if (dst % 32 != 0 || dstStep % 32 != 0 || rowLength % 32 != 0) return CopyPath::Regular;
  const int64_t d = static_cast<int64_t>(dst % 4096) - static_cast<int64_t>(src % 4096);
  if (srcStep == dstStep && d >= 0 && d < 160) return CopyPath::Backward;
  return CopyPath::Regular;
}

}  // namespace kf
