/*
 * Builds a per-process processor context. The feature word comes from the identification
 * instruction, and the SSE and SSE2 groups are dropped when a trial instruction faults. AVX and
 * AVX2 come from the engine's feature mask. The constructor then records the vendor, brand and
 * identity words, fills the reciprocal and pair tables, and sets the worker count from the
 * physical cores. Instance builds the context once, under a mutex, and publishes it through an
 * atomic pointer. Trial instructions run under a temporary illegal-instruction handler that has
 * its own mutex.
 */
#include "plugin/cpu_context.h"

#include <cpuid.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace kf::plugin {
namespace {

struct CpuidRegs {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// Runs the identification instruction for one leaf; the subleaf matters only for leaves that read
// it, such as leaf 7.
CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf = 0) {
  CpuidRegs r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

// Whether bit 21 (ID) of the flags register can be toggled, i.e. whether
// the processor has the identification instruction.
bool CanToggleIdFlag() {
  uint64_t before, after;
  // Flips bit 21 in a copy of the flags, writes the copy back and reads the flags again, then
  // restores the original flags. The early-clobber outputs keep before and after in separate
  // registers.
  __asm__ volatile(
      "pushfq\n\t"
      "popq %0\n\t"
      "movq %0, %1\n\t"
      "xorq $0x200000, %1\n\t"
      "pushq %1\n\t"
      "popfq\n\t"
      "pushfq\n\t"
      "popq %1\n\t"
      "pushq %0\n\t"
      "popfq\n\t"
      : "=&r"(before), "=&r"(after)
      :
      : "cc");
  return ((before ^ after) & 0x200000) != 0;
}

// The vendor text is the twelve bytes of EBX, EDX and ECX in that order, each register low byte
// first.
std::string VendorOf(const CpuidRegs& leaf0) {
  char text[13];
  const uint32_t parts[3] = {leaf0.ebx, leaf0.edx, leaf0.ecx};
  for (int i = 0; i < 3; ++i)
    for (int b = 0; b < 4; ++b) text[i * 4 + b] = static_cast<char>(parts[i] >> (8 * b));
  text[12] = 0;
  return std::string(text, 12);
}

// Runs `probe` with a handler for illegal-instruction faults installed; true
// when the probe faulted. Only used while the context is built (once).
sigjmp_buf g_probeJump;
// volatile sig_atomic_t so the value the handler writes is seen after the long jump.
volatile sig_atomic_t g_probeFaulted = 0;

void OnIllegalInstruction(int) {
  g_probeFaulted = 1;
  // Returns into sigsetjmp with 1, abandoning the faulting probe.
  siglongjmp(g_probeJump, 1);
}

std::mutex g_probeMutex;

bool RunsIntoIllegalInstruction(void (*probe)(void*), void* argument) {
  // The jump buffer and fault flag are shared and the handler is process-wide, so probes must not
  // overlap.
  std::lock_guard<std::mutex> lock(g_probeMutex);
  struct sigaction handler = {}, previous = {};
  handler.sa_handler = OnIllegalInstruction;
  sigemptyset(&handler.sa_mask);
  // If the handler cannot be installed, the probe is not run and "no fault" is reported.
  if (sigaction(SIGILL, &handler, &previous) != 0) return false;
  g_probeFaulted = 0;
  // A nonzero second argument saves the signal mask, so the long jump also unblocks SIGILL, which
  // is blocked while the handler runs.
  if (sigsetjmp(g_probeJump, 1) == 0) probe(argument);
  // The previous handler is restored on both paths, fault or not.
  sigaction(SIGILL, &previous, nullptr);
  return g_probeFaulted != 0;
}

void ProbeSseInstruction(void*) { __asm__ volatile("xorps %%xmm0, %%xmm0" ::: "xmm0"); }
void ProbeSse2Instruction(void*) { __asm__ volatile("xorpd %%xmm0, %%xmm0" ::: "xmm0"); }
// Reads extended control register 0 (ECX = 0) and joins EDX:EAX into the 64-bit value behind out.
void ReadXcr0(void* out) {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  *static_cast<uint64_t*>(out) = (static_cast<uint64_t>(hi) << 32) | lo;
}

std::atomic<CCpuContext*> g_instance{nullptr};
std::mutex g_instanceMutex;

}  // namespace

uint16_t Reciprocal16(uint32_t j) {
  // For example, j = 3 gives 21845 and j = 300 gives 218; 65536 itself does not fit in 16 bits.
  return j < 2 ? 65535 : static_cast<uint16_t>(65536u / j);
}

uint32_t DetectCpuFeatureWord() {
  if (!CanToggleIdFlag()) return 0;
  const CpuidRegs leaf0 = Cpuid(0);
  const std::string vendor = VendorOf(leaf0);
  // EAX of leaf 0 is the highest standard leaf, so 0 means leaf 1 cannot be read.
  if (leaf0.eax == 0) return 0;
  const CpuidRegs leaf1 = Cpuid(1);
  uint32_t word = 0;
  if (leaf1.edx & (1u << 4)) word |= CpuFlagTSC;
  if (leaf1.edx & (1u << 23)) word |= CpuFlagMMX;
  // SSE sets two bits; the shared bit can also come from the AMD extended leaf below.
  if (leaf1.edx & (1u << 25)) word |= CpuFlagSSE | CpuFlagSSEOrMMXExt;
  if (leaf1.edx & (1u << 26)) word |= CpuFlagSSE2;
  if (leaf1.ecx & (1u << 0)) word |= CpuFlagSSE3;
  if (leaf1.ecx & (1u << 9)) word |= CpuFlagSSSE3;
  if (leaf1.ecx & (1u << 19)) word |= CpuFlagSSE41;
  if (leaf1.ecx & (1u << 20)) word |= CpuFlagSSE42;
  // Without a leaf above 0x80000000, leaf 0x80000001 is absent and the AMD bits are skipped.
  if (Cpuid(0x80000000).eax <= 0x80000000) return word;
  if (vendor == "AuthenticAMD") {
    const CpuidRegs ext = Cpuid(0x80000001);
    if (ext.edx & (1u << 31)) word |= CpuFlag3DNow;
    if (ext.edx & (1u << 30)) word |= CpuFlag3DNowExt;
    if (ext.edx & (1u << 22)) word |= CpuFlagSSEOrMMXExt;
  }
  return word;
}

bool ProbeOsSseSupport(int which) {
  return RunsIntoIllegalInstruction(
      which == 0 ? ProbeSseInstruction : ProbeSse2Instruction, nullptr);
}

bool IsAvxUsable(CCpuContext* context) {
  // The plain field is read atomically so concurrent callers can share the cached answer. Two
  // first callers may both compute it, and they store the same value.
  std::atomic_ref<int32_t> done(context->avxCheckDone);
  if (done.load(std::memory_order_acquire)) return context->avxCheckResult;
  bool usable = false;
  const CpuidRegs leaf1 = Cpuid(1);
  // All three leaf-1 ECX bits must be set before xgetbv is tried.
  const uint32_t needed = (1u << 27) | (1u << 28) | (1u << 12);
  if ((leaf1.ecx & needed) == needed) {
    uint64_t xcr0 = 0;
    // Both XCR0 bits 1 and 2 (mask 6) must be set; a fault while reading leaves usable false.
    if (!RunsIntoIllegalInstruction(ReadXcr0, &xcr0)) usable = (xcr0 & 6) == 6;
  }
  // The result is stored before done is released, so a reader that sees done = 1 also sees the
  // result.
  context->avxCheckResult = usable;
  done.exchange(1, std::memory_order_acq_rel);
  return usable;
}

CpuIdentity ReadCpuIdentity() {
  CpuIdentity id;
  std::vector<CpuidRegs> standard, extended;
  const uint32_t n = Cpuid(0).eax;
  // standard[k] holds leaf k, for n + 1 entries; bad_alloc reaches the constructor's catch.
  for (uint32_t leaf = 0; leaf <= n; ++leaf) standard.push_back(Cpuid(leaf));
  id.vendor = VendorOf(standard[0]);
  id.isIntel = id.vendor == "GenuineIntel";
  id.isAMD = id.vendor == "AuthenticAMD";
  if (n >= 1) {
    id.words[0] = standard[1].ecx;
    id.words[1] = standard[1].edx;
  }
  if (n >= 7) {
    id.words[2] = standard[7].ebx;
    id.words[3] = standard[7].ecx;
  }
  const uint32_t m = Cpuid(0x80000000).eax;
  // Extended leaves are collected only when fewer than 256 are reported, which bounds the loop;
  // extended[k] holds leaf 0x80000000 + k.
  if (m >= 0x80000000 && m - 0x80000000 < 0x100)
    for (uint32_t leaf = 0x80000000; leaf <= m; ++leaf) extended.push_back(Cpuid(leaf));
  if (m > 0x80000000 && extended.size() > 1) {
    id.words[4] = extended[1].ecx;
    id.words[5] = extended[1].edx;
  }
  // The brand is the 48 bytes of leaves 0x80000002 to 0x80000004, i.e. extended[2] to extended[4].
  if (m > 0x80000003 && extended.size() > 4) {
    char text[49];
    for (int i = 0; i < 3; ++i) {
      const CpuidRegs& r = extended[2 + i];
      const uint32_t parts[4] = {r.eax, r.ebx, r.ecx, r.edx};
      for (int p = 0; p < 4; ++p)
        for (int b = 0; b < 4; ++b) text[i * 16 + p * 4 + b] = static_cast<char>(parts[p] >> (8 * b));
    }
    text[48] = 0;
    id.brand = text;  // up to the first zero byte
  }
  return id;
}

int32_t CountPhysicalCores(CCpuContext*, int32_t fallback) try {
  // One core per distinct (package, core) pair of the online processors.
  std::set<std::pair<long, long>> cores;
  // Missing entries below fallback are skipped, as gaps; the first one at or above it ends the
  // scan. With fallback 8, a missing cpu3 is skipped and a missing cpu8 stops.
  for (int cpu = 0; cpu < 8192; ++cpu) {
    char path[128];
    long ids[2];
    const char* names[2] = {"physical_package_id", "core_id"};
    bool ok = true;
    for (int k = 0; k < 2 && ok; ++k) {
      std::snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/%s", cpu, names[k]);
      FILE* f = std::fopen(path, "r");
      ok = f && std::fscanf(f, "%ld", &ids[k]) == 1;
      if (f) std::fclose(f);
    }
    if (!ok) {
      if (cpu >= fallback) break;
      continue;
    }
    cores.insert({ids[0], ids[1]});
  }
  return cores.empty() ? fallback : static_cast<int32_t>(cores.size());
} catch (const std::bad_alloc&) {
  return fallback;
}

// Each bit needs both its engine feature and the state bit. For example, mask 0x8200 yields AVX2
// only, and 0x100 alone yields neither.
uint32_t CCpuContext::CombineFlags(uint32_t probeWord, uint64_t engineMask) {
  uint32_t flags = probeWord | CpuFlagAlways;
  if ((engineMask & (EngineFeatureAVX | EngineFeatureAvxState)) ==
      (EngineFeatureAVX | EngineFeatureAvxState))
    flags |= CpuFlagAVX;
  if ((engineMask & (EngineFeatureAVX2 | EngineFeatureAvxState)) ==
      (EngineFeatureAVX2 | EngineFeatureAvxState))
    flags |= CpuFlagAVX2;
  return flags;
}

CCpuContext::CCpuContext() {
  uint32_t word = DetectCpuFeatureWord() | CpuFlagAlways;
  // A true probe means the instruction faulted, so the bit is removed.
  if ((word & CpuFlagSSE) && ProbeOsSseSupport(0)) word &= ~CpuFlagSSE;
  // 0xF08 is SSE2, SSE3, SSE41, SSSE3 and SSE42 together; all are dropped when the SSE2
  // instruction faults.
  if ((word & 0xF08) && ProbeOsSseSupport(1)) word &= ~0xF08u;
  CpuFeatureMask mask = 0;
  // A negative answer counts as no engine features.
  if (QueryCpuFeatures(&mask, nullptr) < 0) mask = 0;
  flags = CombineFlags(word, mask);

  try {
    CpuIdentity id = ReadCpuIdentity();
    vendor = std::move(id.vendor);
    brand = std::move(id.brand);
    for (int i = 0; i < 6; ++i) identityWords[i] = id.words[i];
    isIntel = id.isIntel;
    isAMD = id.isAMD;
    // FMA needs leaf-1 ECX bit 12 and the cached AVX check.
    if ((identityWords[0] & (1u << 12)) && IsAvxUsable(this)) flags |= CpuFlagFMA;
  } catch (const std::bad_alloc&) {
    // The description is information only; the context is complete without it.
  }

  // Unlike Reciprocal16, entry 0 holds the unsaturated 65536; for example, reciprocal[511] = 128.
  reciprocal[0] = 65536;
  for (int j = 1; j < ReciprocalCount; ++j) reciprocal[j] = 65536 / j;
  for (uint32_t k = 0; k < 256; ++k) {
    for (uint32_t l = 0; l < 256; ++l) {
      // For k = 2 and l = 4, index 516 holds 16384, 16384, 32768, 32768, then zeros.
      ReciprocalPair& e = pairs[k * 256 + l];
      e.value[0] = e.value[1] = Reciprocal16(l);
      e.value[2] = e.value[3] = Reciprocal16(k);
      e.value[4] = e.value[5] = e.value[6] = e.value[7] = 0;
    }
  }

  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure, which gives a fallback of 1.
  workerCount = CountPhysicalCores(this, online > 0 ? static_cast<int32_t>(online) : 1);
}

// Allocation failure yields nullptr rather than an exception.
CCpuContext* CCpuContext::Create() { return new (std::nothrow) CCpuContext(); }

void CCpuContext::Destroy(CCpuContext* context) { delete context; }

CCpuContext* CCpuContext::Instance() {
  CCpuContext* context = g_instance.load(std::memory_order_acquire);
  if (context) return context;
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  // Relaxed suffices here because the only store happens under the same mutex.
  context = g_instance.load(std::memory_order_relaxed);
  if (!context) {
    // A null result is stored as null, so the next call tries again.
    context = Create();
    g_instance.store(context, std::memory_order_release);  // published only when built
  }
  return context;
}

void CCpuContext::DestroyInstance() {
  std::lock_guard<std::mutex> lock(g_instanceMutex);
  // Delete of a null pointer does nothing, and a later Instance builds a new context.
  Destroy(g_instance.exchange(nullptr, std::memory_order_acq_rel));
}

}  // namespace kf::plugin
