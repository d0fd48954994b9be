// Processor flags of the canvas layer and the reciprocal pair entry, shared
// by the context and the pixel kernels. No standard-library includes: the
// AVX2 kernel source includes this header.
#ifndef KF_PLUGIN_CPU_FLAGS_H
#define KF_PLUGIN_CPU_FLAGS_H

#include <stdint.h>

namespace kf::plugin {

// Bits of CCpuContext::flags.
enum : uint32_t {
  CpuFlagMMX = 0x1,
  CpuFlagSSEOrMMXExt = 0x2,
  CpuFlagSSE = 0x4,
  CpuFlagSSE2 = 0x8,
  CpuFlag3DNow = 0x10,
  CpuFlag3DNowExt = 0x20,
  CpuFlagTSC = 0x40,
  CpuFlagAlways = 0x80,
  CpuFlagSSE3 = 0x100,
  CpuFlagSSE41 = 0x200,
  CpuFlagSSSE3 = 0x400,
  CpuFlagSSE42 = 0x800,
  CpuFlagAVX = 0x1000,
  CpuFlagAVX2 = 0x2000,
  CpuFlagFMA = 0x8000,
};

// Engine feature mask bits the context combines into its flags.
enum : uint64_t {
  EngineFeatureAVX = 0x100,
  EngineFeatureAvxState = 0x200,
  EngineFeatureAVX2 = 0x8000,
};

// One entry of the reciprocal pair table: R16(l), R16(l), R16(k), R16(k),
// 0, 0, 0, 0 for index k * 256 + l. One 16-byte load fetches the
// reciprocals of two pixels.
struct alignas(16) ReciprocalPair {
  uint16_t value[8];
};

}  // namespace kf::plugin

#endif  // KF_PLUGIN_CPU_FLAGS_H
