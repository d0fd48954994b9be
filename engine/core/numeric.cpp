// Floating-point control, processor identification and the cache-size
// query shared by the engine (level-independent, baseline x86-64).
#include "engine/core/numeric.h"

#include <x86intrin.h>

#include <atomic>
#include <cstring>

#include "engine/core/cpu.h"
#include "engine/core/status.h"

namespace kf {

// ---- MXCSR -----------------------------------------------------------------

uint32_t GetMxcsr() { return _mm_getcsr(); }

// Only the bits in mask change: a previous word of 0x1F80 with value and mask 0x8800 becomes
// 0x9F80. The old word is returned so callers can restore it.
uint32_t SetMxcsrBits(uint32_t value, uint32_t mask) {
  const uint32_t previous = _mm_getcsr();
  _mm_setcsr((previous & ~mask) | (value & mask));
  return previous;
}

// saved is read before the change, so EndFlushToZero can put the original bits back.
uint32_t BeginFlushToZero() {
  const uint32_t saved = GetMxcsr();
  SetMxcsrBits(0x8800, 0x8800);
  return saved;
}

// Restores just the bits of 0x8810 as they were in saved, including 0x10, which BeginFlushToZero
// does not set; every other bit keeps its current value.
void EndFlushToZero(uint32_t saved) { SetMxcsrBits(saved & 0x8810, 0x8810); }

// 0x1F80 is the MXCSR power-on value: all exceptions masked, flags clear, round to nearest.
uint32_t ResetMxcsr() {
  const uint32_t previous = _mm_getcsr();
  _mm_setcsr(0x1F80);
  return previous;
}

// rounding must already sit in the 0x6000 field's position; the write is skipped when the field
// already matches.
uint32_t SetMxcsrRounding(uint32_t rounding) {
  const uint32_t previous = _mm_getcsr();
  if ((previous & 0x6000) != rounding) _mm_setcsr((previous & ~0x6000u) | rounding);
  return previous;
}

void SetMxcsr(uint32_t value) { _mm_setcsr(value); }

// fxsave needs a 16-byte aligned 512-byte area. The 32-bit word at byte 28 of its image is the
// MXCSR mask, and the result is its 0x40 bit, so a zero word gives 0.
int32_t HasDenormalsAreZero() {
  alignas(16) unsigned char area[512];
  std::memset(area, 0, sizeof area);
  asm volatile("fxsave %0" : "=m"(area));
  uint32_t mask;
  std::memcpy(&mask, area + 28, sizeof mask);
  return mask != 0 && (mask & 0x40) != 0;
}

// ---- x87 -------------------------------------------------------------------

uint16_t GetX87Control() {
  uint16_t cw;
  asm volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

void SetX87Control(uint16_t value) { asm volatile("fldcw %0" : : "m"(value)); }

uint16_t SetX87ControlBits(uint16_t value, uint16_t mask) {
  const uint16_t previous = GetX87Control();
  SetX87Control(static_cast<uint16_t>((previous & ~mask) | (value & mask)));
  return previous;
}

// Unlike SetX87ControlBits, value is not masked, and the write is skipped when the masked bits
// already equal value.
uint16_t SetX87ControlBitsIfChanged(uint16_t value, uint16_t mask) {
  const uint16_t previous = GetX87Control();
  if ((previous & mask) != value)
    SetX87Control(static_cast<uint16_t>((previous & ~mask) | value));
  return previous;
}

uint16_t GetX87Status() {
  uint16_t sw;
  asm volatile("fnstsw %0" : "=m"(sw));
  return sw;
}

// fnclex runs after the status word is read, so the returned word still shows the flags it clears.
uint16_t GetAndClearX87Status() {
  const uint16_t sw = GetX87Status();
  asm volatile("fnclex");
  return sw;
}

namespace {

// Exception bits, in the same positions in the control word (masks) and the
// status word (flags), and their processor-neutral flags.
struct X87Bit {
  uint16_t x87;
  uint32_t flag;
};
// Walked in both directions, by X87StatusToFlags and by X87FlagsToControl.
constexpr X87Bit kX87Exceptions[] = {
    {0x1, 0x10}, {0x2, 0x80000}, {0x4, 0x8}, {0x8, 0x4}, {0x10, 0x2}, {0x20, 0x1},
};
// The bits X87FlagsToControl rebuilds: the six exception bits, rounding 0xC00, precision 0x300 and
// 0x1000. SetX87ControlFlags keeps every other bit from the current word.
constexpr uint16_t kX87RepresentedControl = 0x3F | 0xC00 | 0x300 | 0x1000;

}  // namespace

uint32_t X87StatusToFlags(uint16_t status) {
  uint32_t flags = 0;
  for (const X87Bit& b : kX87Exceptions)
    if (status & b.x87) flags |= b.flag;
  return flags;
}

// Example: 0x37F maps its six exception bits to 0x8001F; its rounding field is 0, and precision
// 0x300 (64-bit) adds nothing, so the result is 0x8001F.
uint32_t X87ControlToFlags(uint16_t control) {
  uint32_t flags = X87StatusToFlags(control);
  flags |= static_cast<uint32_t>((control & 0xC00) >> 2);  // 0x400 -> 0x100 ...
  switch (control & 0x300) {
    case 0x000: flags |= 0x20000; break;  // 24-bit
    case 0x200: flags |= 0x10000; break;  // 53-bit
    default: break;                       // 64-bit (0x100 is reserved)
  }
  if (control & 0x1000) flags |= 0x40000;
  return flags;
}

// Rounding flags 0x300 move back up to 0xC00, and no precision flag means 64-bit. So 0x8001F gives
// 0x33F, and a control word with the reserved precision 0x100 comes back with 0x300.
uint16_t X87FlagsToControl(uint32_t flags) {
  uint16_t control = 0;
  for (const X87Bit& b : kX87Exceptions)
    if (flags & b.flag) control |= b.x87;
  control |= static_cast<uint16_t>((flags & 0x300) << 2);
  switch (flags & 0x30000) {
    case 0x10000: control |= 0x200; break;  // 53-bit
    case 0x00000: control |= 0x300; break;  // 64-bit
    default: break;                         // 0x20000 and 0x30000: 24-bit
  }
  if (flags & 0x40000) control |= 0x1000;
  return control;
}

// Example: current 0x37F with mask 0 rebuilds 0x33F from its own flags, and the kept bit 0x40
// restores 0x37F. The result is the flags of the word read back after the write.
uint32_t SetX87ControlFlags(uint32_t value, uint32_t mask) {
  const uint16_t current = GetX87Control();
  const uint32_t flags = (value & mask) | (X87ControlToFlags(current) & ~mask);
  // Bits the flag word does not describe (reserved ones) stay as they are.
  SetX87Control(static_cast<uint16_t>((current & ~kX87RepresentedControl) |
                                      X87FlagsToControl(flags)));
  return X87ControlToFlags(GetX87Control());
}

uint32_t GetX87StatusFlags() { return X87StatusToFlags(GetX87Status()); }

uint32_t ClearX87StatusFlags() { return X87StatusToFlags(GetAndClearX87Status()); }

// ---- Doubles ---------------------------------------------------------------

int32_t IsNanDouble(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return (b & 0x7FF0000000000000ull) == 0x7FF0000000000000ull &&
         (b & 0x000FFFFFFFFFFFFFull) != 0;
}

// Infinities and NaNs share the all-ones exponent, so neither counts as finite.
int32_t IsFiniteDouble(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return (b & 0x7FF0000000000000ull) != 0x7FF0000000000000ull;
}

// ---- Identification --------------------------------------------------------

void RunCpuid(int32_t out[4], int32_t leaf, int32_t subleaf) {
  // Every identification query goes through the active probe, so a test probe answers them all;
  // with such a probe no cpuid instruction runs.
  ActiveCpuProbe().Cpuid(out, leaf, subleaf);
}

// cpuid exists on every x86-64 processor.
int32_t HasCpuid() { return 1; }

int32_t QueryMaxCpuidLeaf() {
  int32_t r[4];
  RunCpuid(r, 0, 0);
  return r[0];
}

int32_t CheckCpuVendor() {
  int32_t r[4];
  RunCpuid(r, 0, 0);
  // "GenuineIntel" as ebx, edx, ecx.
  return r[1] == 0x756E6547 && r[3] == 0x49656E69 && r[2] == 0x6C65746E;
}

// Needs OSXSAVE (bit 27) and AVX (bit 28) in leaf 1 ecx before xgetbv, then XCR0 bits 1 and 2 both
// set.
int32_t IsAvxStateEnabled() {
  int32_t r[4];
  RunCpuid(r, 1, 0);
  const uint32_t both = (1u << 27) | (1u << 28);
  if ((static_cast<uint32_t>(r[2]) & both) != both) return 0;
  return (ActiveCpuProbe().Xgetbv(0) & 6) == 6;
}

// Only OSXSAVE is needed before xgetbv; XCR0 bits 5, 6 and 7 must all be set.
int32_t IsAvx512StateEnabled() {
  int32_t r[4];
  RunCpuid(r, 1, 0);
  if (!(static_cast<uint32_t>(r[2]) & (1u << 27))) return 0;
  return (ActiveCpuProbe().Xgetbv(0) & 0xE0) == 0xE0;
}

namespace {

// reg indexes eax, ebx, ecx and edx as 0..3, and each call runs leaf 1 afresh.
int32_t Leaf1Bit(int reg, int bit) {
  int32_t r[4];
  RunCpuid(r, 1, 0);
  return (static_cast<uint32_t>(r[reg]) >> bit) & 1;
}

}  // namespace

int32_t HasTsc() { return Leaf1Bit(3, 4); }
int32_t HasMmx() { return Leaf1Bit(3, 23); }
int32_t HasSse() { return Leaf1Bit(3, 25); }
int32_t HasSse2() { return Leaf1Bit(3, 26); }
int32_t HasSse3() { return Leaf1Bit(2, 0); }
int32_t HasSsse3() { return Leaf1Bit(2, 9); }
int32_t HasSse41() { return Leaf1Bit(2, 19); }
int32_t HasSse42() { return Leaf1Bit(2, 20); }
int32_t HasMovbe() { return Leaf1Bit(2, 22); }

// Needs edx bit 28 and a logical-processor count (ebx bits 16..23) above 1.
int32_t HasHyperThreading() {
  int32_t r[4];
  RunCpuid(r, 1, 0);
  const uint32_t logical = (static_cast<uint32_t>(r[1]) >> 16) & 0xFF;
  return ((static_cast<uint32_t>(r[3]) >> 28) & 1) && logical > 1;
}

// Leaf 0x80000001 runs only when the highest extended leaf reaches it; the result is bit 29 of its
// edx.
int32_t HasLongMode() {
  int32_t r[4];
  RunCpuid(r, static_cast<int32_t>(0x80000000u), 0);
  if (static_cast<uint32_t>(r[0]) < 0x80000001u) return 0;
  RunCpuid(r, static_cast<int32_t>(0x80000001u), 0);
  return (static_cast<uint32_t>(r[3]) >> 29) & 1;
}

// Leaf 4 eax bits 26..31 plus one, so a field of 3 gives 4; below leaf 4 the answer is 1.
int32_t QueryCoresPerPackage() {
  if (QueryMaxCpuidLeaf() < 4) return 1;
  int32_t r[4];
  RunCpuid(r, 4, 0);
  return static_cast<int32_t>(static_cast<uint32_t>(r[0]) >> 26) + 1;
}

// Fields are raw leaf 1 values: model is not merged with extendedModel, nor family with
// extendedFamily. Leaf 2's eax and edx are copied unchanged, and a null info is ignored.
void FillCpuInfo(CpuInfo* info) {
  if (!info) return;
  int32_t r[4];
  RunCpuid(r, 1, 0);
  const uint32_t eax = static_cast<uint32_t>(r[0]);
  const uint32_t ecx = static_cast<uint32_t>(r[2]);
  const uint32_t edx = static_cast<uint32_t>(r[3]);
  info->family = (eax >> 8) & 0xF;
  info->stepping = eax & 0xF;
  info->model = (eax >> 4) & 0xF;
  info->processorType = (eax >> 12) & 0x3;
  info->featureEdx = r[3];
  info->hasMmx = (edx >> 23) & 1;
  info->hasSse = (edx >> 25) & 1;
  info->hasSse2 = (edx >> 26) & 1;
  info->hasSse3 = ecx & 1;
  info->hasSsse3 = (ecx >> 9) & 1;
  info->hasSse41 = (ecx >> 19) & 1;
  info->hasSse42 = (ecx >> 20) & 1;
  info->extendedFamily = (eax >> 20) & 0xFF;
  info->extendedModel = (eax >> 16) & 0xF;
  info->hasMovbe = (ecx >> 22) & 1;
  info->hasAvx = (ecx >> 28) & 1;
  info->hasOsxsave = (ecx >> 27) & 1;
  info->hasHyperThreading = HasHyperThreading();
  info->hasLongMode = HasLongMode();
  info->coresPerPackage = QueryCoresPerPackage();
  RunCpuid(r, 2, 0);
  info->leaf2Eax = r[0];
  info->leaf2Edx = r[3];
}

uint64_t ReadTsc() { return __rdtsc(); }

// cpuid serializes, so earlier work has finished when the counter is read; this holds only when
// the active probe is the hardware one.
uint64_t ReadTscAfterCpuid() {
  int32_t r[4];
  RunCpuid(r, 0, 0);
  return __rdtsc();
}

// The counter is read first, and the following cpuid holds later instructions back until it
// completes.
uint64_t ReadTscBeforeCpuid() {
  const uint64_t t = __rdtsc();
  int32_t r[4];
  RunCpuid(r, 0, 0);
  return t;
}

// rdtscp waits for earlier instructions; the processor id it writes is dropped.
uint64_t ReadTscpAfterCpuid() {
  int32_t r[4];
  RunCpuid(r, 0, 0);
  unsigned int processor;
  return __rdtscp(&processor);
}

uint64_t ReadTscpBeforeCpuid() {
  unsigned int processor;
  const uint64_t t = __rdtscp(&processor);
  int32_t r[4];
  RunCpuid(r, 0, 0);
  return t;
}

// ---- Cache size ------------------------------------------------------------

// Largest sizes first, so the first match is the largest listed cache.
const CacheDescriptor CacheDescriptorTable[] = {
    {0xEC, 25165824}, {0xEB, 18874368}, {0x4D, 16777216}, {0xEA, 12582912},
    {0x4C, 12582912}, {0xE4, 8388608},  {0xDE, 8388608},  {0x4B, 8388608},
    {0x47, 8388608},  {0x4E, 6291456},  {0x4A, 6291456},  {0xE3, 4194304},
    {0xDD, 4194304},  {0xD8, 4194304},  {0x49, 4194304},  {0x29, 4194304},
    {0x46, 4194304},  {0x48, 3145728},  {0xE2, 2097152},  {0xDC, 2097152},
    {0xD7, 2097152},  {0xD2, 2097152},  {0x25, 2097152},  {0x7D, 2097152},
    {0x85, 2097152},  {0x45, 2097152},  {0xD6, 1048576},  {0xD1, 1048576},
    {0x23, 1048576},  {0x87, 1048576},  {0x7C, 1048576},  {0x78, 1048576},
    {0x84, 1048576},  {0x44, 1048576},  {0xD0, 524288},   {0x22, 524288},
    {0x7B, 524288},   {0x80, 524288},   {0x86, 524288},   {0x3E, 524288},
    {0x7F, 524288},   {0x83, 524288},   {0x43, 524288},   {0x3D, 393216},
    {0x21, 262144},   {0x7A, 262144},   {0x82, 262144},   {0x3C, 262144},
    {0x3F, 262144},   {0x42, 262144},   {0x3A, 196608},   {0x79, 131072},
    {0x39, 131072},   {0x3B, 131072},   {0x41, 131072},   {0, 0},
};

// A null table gives -1. Leaf 2 bytes are unpacked as in ProbeLargeCacheSize; the zero key ends
// the walk, only each key's low byte is compared, and table order makes the largest listed size
// win.
int32_t CacheSizeFromDescriptors(const CacheDescriptor* table) {
  if (!table) return -1;
  int32_t r[4];
  RunCpuid(r, 2, 0);
  if ((r[0] & 0xFF) != 1) return -1;
  uint8_t candidates[16];
  int count = 0;
  for (int reg = 0; reg < 4; ++reg) {
    const uint32_t v = static_cast<uint32_t>(r[reg]);
    if (v & 0x80000000u) continue;  // holds no descriptors
    for (int byte = reg == 0 ? 1 : 0; byte < 4; ++byte)
      candidates[count++] = static_cast<uint8_t>(v >> (8 * byte));
  }
  for (const CacheDescriptor* e = table; e->key != 0; ++e)
    for (int i = 0; i < count; ++i)
      if (candidates[i] == (e->key & 0xFF)) return e->size;
  return -1;
}

namespace {

// A size of -1 with status 1 means no query has published yet; a line size of -1 means not yet
// known.
std::atomic<int32_t> CachedCacheSize{-1};
std::atomic<int32_t> CachedCacheStatus{1};
std::atomic<int32_t> CachedCacheLineSize{-1};

struct CacheFacts {
  int32_t size;
  int32_t status;
  int32_t lineSize;
};

// Failing identification gives size -1 with StatusCpuNotSupported. Below leaf 4 the descriptor
// table answers, with line size 0.
CacheFacts RunCacheQuery() {
  const int32_t maxLeaf = QueryMaxCpuidLeaf();
  if (!HasCpuid() || maxLeaf < 2 || !CheckCpuVendor()) return {-1, StatusCpuNotSupported, 0};
  if (maxLeaf < 4) {
    const int32_t v = CacheSizeFromDescriptors(CacheDescriptorTable);
    if (v < 0) return {0, StatusUnknownCache, 0};
    return {v, StatusOk, 0};
  }
  int32_t best = 0, bestLine = 0;
  for (int32_t subleaf = 0; subleaf < 32; ++subleaf) {
    int32_t r[4];
    RunCpuid(r, 4, subleaf);
    const uint32_t type = static_cast<uint32_t>(r[0]) & 0x1F;
    // Type 0 ends the list of caches.
    if (type == 0) break;
    if (type == 2) continue;  // instruction cache
    const uint32_t ebx = static_cast<uint32_t>(r[1]);
    const uint32_t line = (ebx & 0xFFF) + 1;
    // Ways x partitions x line size x sets, wrapping in 32 bits.
    const uint32_t size = ((ebx >> 22) + 1) * (((ebx >> 12) & 0x3FF) + 1) * line *
                          (static_cast<uint32_t>(r[2]) + 1);
    // Example: ebx fields of 15 ways, 0 partitions and 63 line, with ecx 1023, give 16 * 1 * 64 *
    // 1024 = 1048576. A product of 2^31 or more reads as negative here and is never kept.
    if (static_cast<int32_t>(size) > best) {
      best = static_cast<int32_t>(size);
      bestLine = static_cast<int32_t>(line);
    }
  }
  // No data or unified cache had a positive size.
  if (best == 0) return {0, StatusUnknownCache, 0};
  return {best, StatusOk, bestLine};
}

}  // namespace

// The first call runs the query and caches it. Concurrent first callers may each run it; each then
// publishes its own results.
int32_t QueryCacheSize(int32_t* size) {
  if (!size) return StatusNullPointer;
  const int32_t cached = CachedCacheSize.load();
  if (cached >= 0) {
    *size = cached;
    return CachedCacheStatus.load();
  }
  const int32_t status = CachedCacheStatus.load();
  if (status != 1) {
    // An earlier query ended without a size. A 37 publishes its size of 0
    // right after its status; answer that size even if it is not visible yet.
    const int32_t now = CachedCacheSize.load();
    *size = (now < 0 && status == StatusUnknownCache) ? 0 : now;
    // A query that ended without a size leaves no line size either, so 0 is stored for
    // QueryCacheLineSize.
    CachedCacheLineSize.store(0);
    return status;
  }
  // Each query works on locals and publishes at its end; the status goes
  // before the size, since a reader that sees a size returns the status.
  const CacheFacts facts = RunCacheQuery();
  // The line size is stored before the status, so once a reader sees the status or size, the line
  // size is already there for QueryCacheLineSize.
  CachedCacheLineSize.store(facts.lineSize);
  CachedCacheStatus.store(facts.status);
  CachedCacheSize.store(facts.size);
  *size = facts.size;
  return facts.status;
}

// Runs the query if none has started; a line size still unpublished, or one never found, reads as
// 0.
void QueryCacheLineSize(int32_t* lineSize) {
  if (!lineSize) return;
  int32_t line = CachedCacheLineSize.load();
  if (line < 0) {
    int32_t size;
    if (CachedCacheStatus.load() == 1) QueryCacheSize(&size);
    line = CachedCacheLineSize.load();
  }
  *lineSize = line < 0 ? 0 : line;
}

// Restores the never-queried values, so the next QueryCacheSize runs a fresh query.
void ResetCacheQueryForTesting() {
  CachedCacheSize.store(-1);
  CachedCacheStatus.store(1);
  CachedCacheLineSize.store(-1);
}

}  // namespace kf
