// Processor features, level choice and the probe every identification query
// goes through. Level-independent code only.
#ifndef KF_ENGINE_CORE_CPU_H
#define KF_ENGINE_CORE_CPU_H

#include <atomic>
#include <cstdint>

#include "engine/engine.h"

namespace kf {

constexpr CpuFeatureMask FeatureMMX = 0x1;
constexpr CpuFeatureMask FeatureSSE = 0x2;
constexpr CpuFeatureMask FeatureSSE2 = 0x4;
constexpr CpuFeatureMask FeatureSSE3 = 0x8;
constexpr CpuFeatureMask FeatureSSSE3 = 0x10;
constexpr CpuFeatureMask FeatureMOVBE = 0x20;
constexpr CpuFeatureMask FeatureSSE41 = 0x40;
constexpr CpuFeatureMask FeatureSSE42 = 0x80;
constexpr CpuFeatureMask FeatureAVX = 0x100;
constexpr CpuFeatureMask FeatureAvxState = 0x200;
constexpr CpuFeatureMask FeatureAES = 0x400;
constexpr CpuFeatureMask FeaturePCLMULQDQ = 0x800;
constexpr CpuFeatureMask FeatureRDRAND = 0x2000;
constexpr CpuFeatureMask FeatureF16C = 0x4000;
constexpr CpuFeatureMask FeatureAVX2 = 0x8000;
constexpr CpuFeatureMask FeatureADX = 0x10000;
constexpr CpuFeatureMask FeatureRDSEED = 0x20000;
constexpr CpuFeatureMask FeaturePREFETCHW = 0x40000;
constexpr CpuFeatureMask FeatureSHA = 0x80000;
constexpr CpuFeatureMask FeatureAVX512F = 0x100000;
constexpr CpuFeatureMask FeatureAVX512CD = 0x200000;
constexpr CpuFeatureMask FeatureAVX512ER = 0x400000;
constexpr CpuFeatureMask FeatureAVX512PF = 0x800000;
constexpr CpuFeatureMask FeatureAVX512BW = 0x1000000;
constexpr CpuFeatureMask FeatureAVX512DQ = 0x2000000;
constexpr CpuFeatureMask FeatureAVX512VL = 0x4000000;
constexpr CpuFeatureMask FeatureAVX512VBMI = 0x8000000;
constexpr CpuFeatureMask FeatureMPX = 0x10000000;
constexpr CpuFeatureMask FeatureAVX512_4FMAPS = 0x20000000;
constexpr CpuFeatureMask FeatureAVX512_4VNNIW = 0x40000000;
constexpr CpuFeatureMask FeatureFamilySignature = 0x80000000;
constexpr CpuFeatureMask FeatureAVX512IFMA = 0x100000000;
constexpr CpuFeatureMask FeatureAvx512State = 0x200000000;

// Bit 63 of a SelectCpuLevel request: adopt the active mask as the detected
// one and choose from the request without any check.
constexpr uint64_t SelectAdoptRequest = 1ull << 63;
// "getinfoa" in memory order: QueryCpuFeatures then runs the leaf and
// subleaf the caller put in info[0] and info[2].
constexpr uint64_t CpuidPassThroughMagic = 0x616F666E69746567ull;

enum : int32_t {
  CpuLevelSSE2 = 0,
  CpuLevelSSSE3 = 1,
  CpuLevelSSE42 = 2,
  CpuLevelAVX = 3,
  CpuLevelAVX2 = 4,
  CpuLevelAVX512 = 5,
};

// Source of identification results: the processor itself, or a synthetic
// processor in tests.
class CpuProbe {
 public:
  virtual void Cpuid(int32_t out[4], int32_t leaf, int32_t subleaf) const = 0;
  virtual uint64_t Xgetbv(uint32_t index) const = 0;

 protected:
  ~CpuProbe() = default;
};

const CpuProbe& HardwareCpuProbe();
const CpuProbe& ActiveCpuProbe();

// Test hook: answers every later identification query from probe (null: the
// processor again) and forgets everything detected or cached so far (the
// feature cache, the active mask and the cache-size query; the active level
// stays until the next EngineInit).
void SetCpuProbeForTesting(const CpuProbe* probe);

// Forgets the cache-size query's results (part of SetCpuProbeForTesting).
void ResetCacheQueryForTesting();

// The feature mask the probe's registers describe; nothing cached or stored.
CpuFeatureMask FeaturesFromProbe(const CpuProbe& probe);

// The level table on a (checked) request: stores the level and the required
// feature set of the chosen row, returns 0, 36 (fallback row) or 51 (the
// request lacks part of a required set). A level whose required set is not
// whole in m is passed over for the next lower one that is, since its code
// would fault; level 0 code runs on any x86-64 processor.
int32_t ChooseCpuLevel(CpuFeatureMask m, int32_t* level, CpuFeatureMask* required);

// Required feature set of each level (its most demanding ordinary row).
CpuFeatureMask LevelRequiredSet(int32_t level);

extern std::atomic<CpuFeatureMask> ActiveFeatureMask;

}  // namespace kf

#endif  // KF_ENGINE_CORE_CPU_H
