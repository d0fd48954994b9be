// Process-wide processor and pixel-math context of the canvas layer: the
// processor flags that pick each pixel kernel's form, the reciprocal tables
// the over-transparent blend divides with, and a description of the
// processor. Independent of the processor level the engine picks for itself.
#ifndef KF_PLUGIN_CPU_CONTEXT_H
#define KF_PLUGIN_CPU_CONTEXT_H

#include <cstdint>
#include <string>

#include "plugin/cpu_flags.h"

namespace kf::plugin {

// floor(65536 / j), saturated to 16 bits (65535 for j = 0 and 1).
uint16_t Reciprocal16(uint32_t j);

struct CpuIdentity {
  std::string vendor;
  std::string brand;
  // ECX, EDX of leaf 1; EBX, ECX of leaf 7; ECX, EDX of leaf 0x80000001.
  uint32_t words[6] = {};
  bool isIntel = false;
  bool isAMD = false;
};

class alignas(32) CCpuContext {
 public:
  static constexpr int ReciprocalCount = 512;
  static constexpr int PairCount = 65536;

  // Made and built once per process (thread-safe); nullptr only when its
  // memory cannot be had.
  static CCpuContext* Instance();
  // Exit-time destruction: frees the context and clears the pointer.
  static void DestroyInstance();

  // A fresh context beside the process-wide one (tests); nullptr when its
  // memory cannot be had.
  static CCpuContext* Create();
  static void Destroy(CCpuContext* context);

  // The flags from the probe's word and the engine's feature mask, without
  // the trial instructions and the FMA bit.
  static uint32_t CombineFlags(uint32_t probeWord, uint64_t engineMask);

  int32_t reciprocal[ReciprocalCount];  // R[0] = 65536, R[j] = floor(65536 / j)
  ReciprocalPair pairs[PairCount];
  uint32_t flags = 0;
  std::string vendor;
  std::string brand;
  uint32_t identityWords[6] = {};
  bool isIntel = false;
  bool isAMD = false;
  int32_t avxCheckDone = 0;
  bool avxCheckResult = false;
  int32_t workerCount = 1;

 private:
  CCpuContext();
  ~CCpuContext() = default;
  friend bool IsAvxUsable(CCpuContext* context);
};

// The plug-in's own processor probe: bits 0x1 to 0x800 except 0x80; 0 when
// the processor has no identification instruction.
uint32_t DetectCpuFeatureWord();
// Runs one SSE (which = 0) or SSE2 (which = 1) instruction; true when it
// raised an illegal-instruction fault.
bool ProbeOsSseSupport(int which);
// Whether AVX with FMA can be used (OS saves the state); cached per context.
bool IsAvxUsable(CCpuContext* context);
CpuIdentity ReadCpuIdentity();
int32_t CountPhysicalCores(CCpuContext* context, int32_t fallback);

}  // namespace kf::plugin

#endif  // KF_PLUGIN_CPU_CONTEXT_H
