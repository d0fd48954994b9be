// Processor feature detection, level choice and EngineInit.
//
// No lock: every thread that writes this state writes the same values. The
// detected mask is stored before its valid flag and the active mask before
// the level, so a reader that sees the flag or the level finds the rest.
#include "engine/core/cpu.h"

#include <cpuid.h>

#include "engine/core/dispatch.h"
#include "engine/core/numeric.h"
#include "engine/core/status.h"

namespace kf {

// Starts as the level-0 set, 0x7, the same as LevelRequiredSet(0), so HasActiveFeatures answers
// for the baseline before EngineInit.
std::atomic<CpuFeatureMask> ActiveFeatureMask{FeatureMMX | FeatureSSE | FeatureSSE2};

namespace {

// Holds FeaturesFromProbe's result; it means something only once DetectedFeaturesValid is 1.
std::atomic<CpuFeatureMask> DetectedFeatureMask{0};
std::atomic<int32_t> DetectedFeaturesValid{0};

// Probe that executes the real cpuid and xgetbv instructions.
class Hardware final : public CpuProbe {
 public:
  void Cpuid(int32_t out[4], int32_t leaf, int32_t subleaf) const override {
    unsigned a, b, c, d;
    __cpuid_count(static_cast<unsigned>(leaf), static_cast<unsigned>(subleaf), a, b, c, d);
    out[0] = static_cast<int32_t>(a);
    out[1] = static_cast<int32_t>(b);
    out[2] = static_cast<int32_t>(c);
    out[3] = static_cast<int32_t>(d);
  }
  uint64_t Xgetbv(uint32_t index) const override {
    uint32_t lo, hi;
    // xgetbv is undefined unless the operating system set OSXSAVE, so each caller here checks leaf
    // 1 ecx bit 27 first.
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
    return (static_cast<uint64_t>(hi) << 32) | lo;
  }
};

const Hardware kHardware;
// Swapped with release by SetCpuProbeForTesting and read with acquire by ActiveCpuProbe.
std::atomic<const CpuProbe*> Probe{&kHardware};

inline bool Bit(int32_t reg, int bit) { return (static_cast<uint32_t>(reg) >> bit) & 1; }

// One row of the level table: the row applies when every bit of `test` is
// in the request; the level's code needs `required`.
struct LevelRow {
  CpuFeatureMask test;
  int32_t level;
  CpuFeatureMask required;
};
// Rows run from the highest level down, and ChooseCpuLevel takes the first row that applies.
// Several rows share a level with different tests and required sets; for example, FeatureMOVBE
// alone tests for level 1 with 0x3F.
constexpr LevelRow kLevelRows[] = {
    {0x7300000, CpuLevelAVX512, 0x73081DF},
    {0xF00000, CpuLevelAVX2, 0xF081DF},
    {FeatureAVX2, CpuLevelAVX2, 0x81DF},
    {FeatureAVX, CpuLevelAVX, 0x1DF},
    {FeatureSSE42, CpuLevelSSE42, 0xDF},
    {FeatureSSE41, CpuLevelSSSE3, 0x5F},
    {FeatureMOVBE, CpuLevelSSSE3, 0x3F},
    {FeatureSSSE3, CpuLevelSSSE3, 0x1F},
    {FeatureSSE3, CpuLevelSSE2, 0xF},
    {FeatureSSE2, CpuLevelSSE2, 0x7},
};

}  // namespace

const CpuProbe& HardwareCpuProbe() { return kHardware; }

const CpuProbe& ActiveCpuProbe() { return *Probe.load(std::memory_order_acquire); }

// The next DetectCpuFeatures and QueryCacheSize then read from the new probe instead of from
// values cached for the old one.
void SetCpuProbeForTesting(const CpuProbe* probe) {
  Probe.store(probe ? probe : &kHardware, std::memory_order_release);
  DetectedFeaturesValid.store(0);
  DetectedFeatureMask.store(0);
  ActiveFeatureMask.store(FeatureMMX | FeatureSSE | FeatureSSE2);
  ResetCacheQueryForTesting();
}

// Reads the highest standard and extended leaves first, so leaf 7 and leaf 0x80000001 run only
// where they exist; without them, their features stay clear.
CpuFeatureMask FeaturesFromProbe(const CpuProbe& probe) {
  int32_t r[4];
  probe.Cpuid(r, 0, 0);
  const uint32_t maxStandard = static_cast<uint32_t>(r[0]);
  probe.Cpuid(r, static_cast<int32_t>(0x80000000u), 0);
  const uint32_t maxExtended = static_cast<uint32_t>(r[0]);
  int32_t l1[4];
  probe.Cpuid(l1, 1, 0);
  const int32_t ecx1 = l1[2], edx1 = l1[3];

  CpuFeatureMask m = 0;
  auto set = [&m](bool on, CpuFeatureMask f) {
    if (on) m |= f;
  };
  set(Bit(edx1, 23), FeatureMMX);
  set(Bit(edx1, 25), FeatureSSE);
  set(Bit(edx1, 26), FeatureSSE2);
  set(Bit(ecx1, 0), FeatureSSE3);
  set(Bit(ecx1, 9), FeatureSSSE3);
  set(Bit(ecx1, 22), FeatureMOVBE);
  set(Bit(ecx1, 19), FeatureSSE41);
  set(Bit(ecx1, 20), FeatureSSE42);
  set(Bit(ecx1, 28), FeatureAVX);
  set(Bit(ecx1, 25), FeatureAES);
  set(Bit(ecx1, 1), FeaturePCLMULQDQ);
  set(Bit(ecx1, 30), FeatureRDRAND);
  set(Bit(ecx1, 29), FeatureF16C);
  // XCR0 exists only once the operating system set OSXSAVE (bit 27).
  const bool osxsave = Bit(ecx1, 27);
  // FeatureAvxState needs XCR0 bits 1 and 2 (value 6) as well as the AVX bit; a zero xcr0 leaves
  // both state features clear.
  const uint64_t xcr0 = osxsave ? probe.Xgetbv(0) : 0;
  set(osxsave && Bit(ecx1, 28) && (xcr0 & 6) == 6, FeatureAvxState);

  if (maxStandard >= 7) {
    int32_t l7[4];
    probe.Cpuid(l7, 7, 0);
    // FeatureAVX2 is set only when leaf 1 ecx bit 12 and leaf 7 ebx bits 3, 5 and 8 are all
    // present.
    const int32_t ebx = l7[1], ecx = l7[2], edx = l7[3];
    set(Bit(ecx1, 12) && Bit(ebx, 5) && Bit(ebx, 3) && Bit(ebx, 8), FeatureAVX2);
    set(Bit(ebx, 19), FeatureADX);
    set(Bit(ebx, 18), FeatureRDSEED);
    set(Bit(ebx, 29), FeatureSHA);
    set(Bit(ebx, 16), FeatureAVX512F);
    set(Bit(ebx, 28), FeatureAVX512CD);
    set(Bit(ebx, 27), FeatureAVX512ER);
    set(Bit(ebx, 26), FeatureAVX512PF);
    set(Bit(ebx, 30), FeatureAVX512BW);
    set(Bit(ebx, 17), FeatureAVX512DQ);
    set(Bit(ebx, 31), FeatureAVX512VL);
    set(Bit(ecx, 1), FeatureAVX512VBMI);
    set(Bit(ebx, 14), FeatureMPX);
    set(Bit(edx, 3), FeatureAVX512_4FMAPS);
    set(Bit(edx, 2), FeatureAVX512_4VNNIW);
    set(Bit(ebx, 21), FeatureAVX512IFMA);
    set(osxsave && (xcr0 & 0xE0) == 0xE0, FeatureAvx512State);
  }
  if (maxExtended >= 0x80000001u) {
    int32_t e1[4];
    probe.Cpuid(e1, static_cast<int32_t>(0x80000001u), 0);
    set(Bit(e1[2], 8), FeaturePREFETCHW);
  }
  set((static_cast<uint32_t>(l1[0]) & 0xFF0) == 0xB10, FeatureFamilySignature);
  return m;
}

// Example: m = 0x1DF fails the first three tests, passes the FeatureAVX row and has all of 0x1DF,
// so the level is AVX with StatusOk. With m = 0x107 the AVX row's 0x1DF is not whole, so that row
// is skipped and marked incomplete; the rows below fail until the SSE2 row, giving level 0 with
// StatusFeatureSetIncomplete.
int32_t ChooseCpuLevel(CpuFeatureMask m, int32_t* level, CpuFeatureMask* required) {
  bool incomplete = false;
  for (const LevelRow& row : kLevelRows) {
    if ((m & row.test) != row.test) continue;
    const bool whole = (m & row.required) == row.required;
    if (!whole) incomplete = true;
    // A level above 0 whose features are not all there would fault: try the
    // next row. Level 0 code runs on every x86-64 processor.
    if (whole || row.level == CpuLevelSSE2) {
      *level = row.level;
      *required = row.required;
      return incomplete ? StatusFeatureSetIncomplete : StatusOk;
    }
  }
  *level = CpuLevelSSE2;
  *required = (m & FeatureSSE) ? (FeatureMMX | FeatureSSE) : FeatureMMX;
  return incomplete ? StatusFeatureSetIncomplete : StatusCpuNotSupported;
}

// Level 4 gives 0x81DF, the set of the FeatureAVX2 row, not the 0xF081DF of the row that tests
// 0xF00000. Any level outside 0..5 gives 0.
CpuFeatureMask LevelRequiredSet(int32_t level) {
  static constexpr CpuFeatureMask kSets[] = {0x7, 0x1F, 0xDF, 0x1DF, 0x81DF, 0x73081DF};
  return level >= 0 && level <= 5 ? kSets[level] : 0;
}

}  // namespace kf

using namespace kf;

extern "C" {

// After the first success the cached mask answers. The mask is stored relaxed before the valid
// flag's release store, which pairs with the acquire load here; out may be null.
int32_t DetectCpuFeatures(CpuFeatureMask* out) {
  CpuFeatureMask m;
  if (DetectedFeaturesValid.load(std::memory_order_acquire)) {
    m = DetectedFeatureMask.load(std::memory_order_relaxed);
  } else {
    if (!HasCpuid()) return 0;
    m = FeaturesFromProbe(ActiveCpuProbe());
    DetectedFeatureMask.store(m, std::memory_order_relaxed);
    DetectedFeaturesValid.store(1, std::memory_order_release);
  }
  if (out) *out = m;
  return 1;
}

// *mask is read as an input before it is overwritten: if it held CpuidPassThroughMagic, info[0]
// and info[2] choose the leaf and subleaf, otherwise leaf 1 runs. info then receives eax, ebx, ecx
// and edx in that order, and a null info skips the cpuid.
EngineStatus QueryCpuFeatures(CpuFeatureMask* mask, int32_t* info) {
  CpuFeatureMask detected;
  if (!DetectCpuFeatures(&detected)) return StatusCpuNotSupported;
  if (!mask) return StatusNullPointer;
  const CpuFeatureMask remembered = *mask;
  *mask = detected;
  if (!info) return StatusOk;
  int32_t r[4];
  if (remembered == CpuidPassThroughMagic)
    RunCpuid(r, info[0], info[2]);
  else
    RunCpuid(r, 1, 0);
  for (int i = 0; i < 4; ++i) info[i] = r[i];
  return StatusOk;
}

// Relaxed stores here and in HasActiveFeatures rely on EngineInit's later release store of
// ActiveCpuLevel for ordering.
EngineStatus SetActiveFeatures(CpuFeatureMask m) {
  ActiveFeatureMask.store(m, std::memory_order_relaxed);
  return StatusOk;
}

int32_t HasActiveFeatures(CpuFeatureMask m) {
  return (ActiveFeatureMask.load(std::memory_order_relaxed) & m) == m;
}

// Makes the active mask the detected one and marks it valid, so later DetectCpuFeatures calls
// return it without asking the probe.
void AdoptActiveFeatures(void) {
  DetectedFeatureMask.store(ActiveFeatureMask.load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
  DetectedFeaturesValid.store(1, std::memory_order_release);
}

EngineStatus SelectCpuLevel(uint64_t request, int32_t* level) {
  int32_t status = StatusOk;
  CpuFeatureMask m = request;
  if (m & SelectAdoptRequest) {
    m &= ~SelectAdoptRequest;
    AdoptActiveFeatures();
  } else {
    CpuFeatureMask d = 0;
    DetectCpuFeatures(&d);
    // Bits 34..62 name no feature; they only set the status and stay in m.
    if (m & 0x7FFFFFFC00000000ull) status = StatusUnknownFeatureBits;
    // Example: a request of 0x1DF on a processor without FeatureAvxState loses FeatureAVX, leaving
    // 0xDF, which the table maps to level 2 with StatusFeatureNotSupported.
    if ((m & (FeatureAVX | FeatureAVX2)) && !(d & FeatureAvxState)) {
      m &= ~(FeatureAVX | FeatureAVX2);
      status = StatusFeatureNotSupported;
    }
    // FeatureAVX512F through FeatureAVX512VBMI, plus FeatureAVX512_4FMAPS and
    // FeatureAVX512_4VNNIW; FeatureMPX and FeatureAVX512IFMA are not among them.
    constexpr CpuFeatureMask kAvx512Bits = 0x6FF00000;
    if ((m & kAvx512Bits) && !(d & FeatureAvx512State)) {
      m &= ~kAvx512Bits;
      status = StatusFeatureNotSupported;
    }
    if (m & ~d) status = StatusFeatureNotSupported;  // first missing bit; it stays in m
  }
  // A later check's status replaces an earlier one, and the table's status shows only when no
  // check failed.
  int32_t chosen = CpuLevelSSE2;
  CpuFeatureMask required = 0;
  const int32_t tableStatus = ChooseCpuLevel(m, &chosen, &required);
  if (level) *level = chosen;
  // The active mask also gains the chosen row's required set, so it can hold bits the request
  // lacked.
  SetActiveFeatures(m | required);
  return status != StatusOk ? status : tableStatus;
}

// QueryCpuFeatures sees 0 in m rather than the pass-through value, and a null info, so it only
// fills m with the detected mask.
EngineStatus EngineInit(void) {
  CpuFeatureMask m = 0;
  int32_t level = CpuLevelSSE2;
  EngineStatus status = QueryCpuFeatures(&m, nullptr);
  if (status == StatusOk) {
    status = SelectCpuLevel(m, &level);
  } else {
    SetActiveFeatures(FeatureMMX | FeatureSSE | FeatureSSE2);
  }
  // The active mask is in place before any stub can see the level.
  ActiveCpuLevel.store(level, std::memory_order_release);
  // A vendor mismatch replaces the status but keeps the chosen level and active mask.
  if (!CheckCpuVendor()) status = StatusCpuVendorMismatch;
  return status;
}

}  // extern "C"
