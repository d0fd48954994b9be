// kinefold-render --cpu-info: what the engine finds on this processor and
// which of its six code paths it chooses.
#include <cstdio>

#include "engine/core/cpu.h"
#include "engine/core/dispatch.h"
#include "engine/core/numeric.h"
#include "engine/engine.h"
#include "host/cpu_info.h"

namespace {

// Pairs one mask bit with the name printed for it.
struct Named {
  CpuFeatureMask bit;
  const char* name;
};
constexpr Named kFeatures[] = {
    {kf::FeatureMMX, "MMX"},          {kf::FeatureSSE, "SSE"},
    {kf::FeatureSSE2, "SSE2"},        {kf::FeatureSSE3, "SSE3"},
    {kf::FeatureSSSE3, "SSSE3"},      {kf::FeatureMOVBE, "MOVBE"},
    {kf::FeatureSSE41, "SSE4.1"},     {kf::FeatureSSE42, "SSE4.2"},
    {kf::FeatureAVX, "AVX"},          {kf::FeatureAvxState, "AVX-state"},
    {kf::FeatureAES, "AES"},          {kf::FeaturePCLMULQDQ, "PCLMULQDQ"},
    {kf::FeatureRDRAND, "RDRAND"},    {kf::FeatureF16C, "F16C"},
    {kf::FeatureAVX2, "AVX2+FMA+BMI"}, {kf::FeatureADX, "ADX"},
    {kf::FeatureRDSEED, "RDSEED"},    {kf::FeaturePREFETCHW, "PREFETCHW"},
    {kf::FeatureSHA, "SHA"},          {kf::FeatureAVX512F, "AVX512F"},
    {kf::FeatureAVX512CD, "AVX512CD"}, {kf::FeatureAVX512ER, "AVX512ER"},
    {kf::FeatureAVX512PF, "AVX512PF"}, {kf::FeatureAVX512BW, "AVX512BW"},
    {kf::FeatureAVX512DQ, "AVX512DQ"}, {kf::FeatureAVX512VL, "AVX512VL"},
    {kf::FeatureAVX512VBMI, "AVX512VBMI"}, {kf::FeatureMPX, "MPX"},
    {kf::FeatureAVX512_4FMAPS, "AVX512-4FMAPS"}, {kf::FeatureAVX512_4VNNIW, "AVX512-4VNNIW"},
    {kf::FeatureFamilySignature, "family-11-model-1"}, {kf::FeatureAVX512IFMA, "AVX512IFMA"},
    {kf::FeatureAvx512State, "AVX512-state"},
};
// Indexed by the level number, 0 to 5.
constexpr const char* kLevelNames[] = {"SSE2", "SSSE3", "SSE4.2", "AVX", "AVX2", "AVX-512"};

void PrintFeatures(const char* label, CpuFeatureMask m) {
  // The label is padded to 18 columns and the mask is printed as at least nine hex digits; each
  // name whose bit is set follows.
  std::printf("%-18s 0x%09llx ", label, static_cast<unsigned long long>(m));
  for (const Named& f : kFeatures)
    if (m & f.bit) std::printf(" %s", f.name);
  std::printf("\n");
}

}  // namespace

namespace kf::host {

int PrintCpuInfo() {
  int32_t r[4];
  kf::RunCpuid(r, 0, 0);
  // The 13 zeroed bytes leave a terminator after the 12 vendor bytes, which are copied from r[1],
  // r[3] and r[2] in that order.
  char vendor[13] = {};
  __builtin_memcpy(vendor, &r[1], 4);
  __builtin_memcpy(vendor + 4, &r[3], 4);
  __builtin_memcpy(vendor + 8, &r[2], 4);

  // Init runs first, so the level and the in-use mask are read after it. The found and in-use
  // masks are printed separately because they can differ.
  const EngineStatus status = EngineInit();
  CpuFeatureMask detected = 0;
  QueryCpuFeatures(&detected, nullptr);
  const int32_t level = kf::ActiveCpuLevel.load();

  std::printf("processor vendor   %s\n", vendor);
  PrintFeatures("features found", detected);
  PrintFeatures("features in use", kf::ActiveFeatureMask.load());
  std::printf("level chosen       %d (%s)\n", level,
              level >= 0 && level <= 5 ? kLevelNames[level] : "?");
  std::printf("engine init status %d%s\n", status,
              status == 20 ? " (not a GenuineIntel processor: cache-size paths off)" : "");
  int32_t cacheSize = 0;
  const int32_t cacheStatus = kf::QueryCacheSize(&cacheSize);
  std::printf("cache size query   status %d, %d bytes\n", cacheStatus, cacheSize);
  // The exit status is 0 whatever the init and cache statuses were.
  return 0;
}

}  // namespace kf::host
