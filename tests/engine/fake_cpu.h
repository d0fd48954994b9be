// A synthetic processor for the engine's identification queries: answers
// cpuid from a table (zeros for leaves it lacks) and xgetbv from a field.
// Installed with FakeCpuTest (or kf::SetCpuProbeForTesting) and removed at
// the end of the test, which also brings the natural level back.
#ifndef KF_TESTS_ENGINE_FAKE_CPU_H
#define KF_TESTS_ENGINE_FAKE_CPU_H

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "engine/core/cpu.h"
#include "engine/engine.h"

namespace kf::testing {

class FakeCpu final : public CpuProbe {
 public:
  using Regs = std::array<uint32_t, 4>;  // eax, ebx, ecx, edx

  void Cpuid(int32_t out[4], int32_t leaf, int32_t subleaf) const override {
    ++cpuidCalls;
    lastLeaf = static_cast<uint32_t>(leaf);
    lastSubleaf = static_cast<uint32_t>(subleaf);
    Regs r{};
    auto it = leaves.find({static_cast<uint32_t>(leaf), static_cast<uint32_t>(subleaf)});
    if (it != leaves.end()) r = it->second;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<int32_t>(r[i]);
  }
  uint64_t Xgetbv(uint32_t) const override {
    ++xgetbvCalls;
    return xcr0;
  }

  // Leaf 0: highest standard leaf and a 12-character vendor string.
  FakeCpu& Vendor(const char* vendor, uint32_t maxLeaf) {
    Regs r{maxLeaf, 0, 0, 0};
    std::memcpy(&r[1], vendor, 4);
    std::memcpy(&r[3], vendor + 4, 4);
    std::memcpy(&r[2], vendor + 8, 4);
    leaves[{0, 0}] = r;
    return *this;
  }
  FakeCpu& Leaf(uint32_t leaf, uint32_t subleaf, Regs r) {
    leaves[{leaf, subleaf}] = r;
    return *this;
  }
  FakeCpu& Extended(uint32_t maxLeaf, uint32_t ecx1) {
    leaves[{0x80000000u, 0}] = {maxLeaf, 0, 0, 0};
    leaves[{0x80000001u, 0}] = {0, 0, ecx1, 0};
    return *this;
  }

  std::map<std::pair<uint32_t, uint32_t>, Regs> leaves;
  uint64_t xcr0 = 0;
  mutable int cpuidCalls = 0;
  mutable int xgetbvCalls = 0;
  mutable uint32_t lastLeaf = 0, lastSubleaf = 0;
};

// leaf 1 edx: MMX, SSE, SSE2.
constexpr uint32_t kEdxBase = (1u << 23) | (1u << 25) | (1u << 26);
// leaf 1 ecx of a processor with everything up to AVX, FMA and F16C and an
// operating system that set OSXSAVE.
constexpr uint32_t kEcxAvxFma = (1u << 0) | (1u << 1) | (1u << 9) | (1u << 12) | (1u << 19) |
                                (1u << 20) | (1u << 22) | (1u << 25) | (1u << 27) |
                                (1u << 28) | (1u << 29) | (1u << 30);
// leaf 7 ebx: AVX2, BMI1, BMI2.
constexpr uint32_t kEbxAvx2 = (1u << 5) | (1u << 3) | (1u << 8);
// leaf 7 ebx: AVX-512 F, DQ, CD, BW, VL.
constexpr uint32_t kEbxAvx512 = (1u << 16) | (1u << 17) | (1u << 28) | (1u << 30) | (1u << 31);

// A recent processor of the named vendor: AVX-512 and every register state.
inline FakeCpu ModernCpu(const char* vendor = "GenuineIntel") {
  FakeCpu cpu;
  cpu.Vendor(vendor, 0x16)
      .Leaf(1, 0, {0x50654, 0, kEcxAvxFma, kEdxBase})
      .Leaf(7, 0, {0, kEbxAvx2 | kEbxAvx512, 0, 0})
      .Extended(0x80000008u, 1u << 8);
  cpu.xcr0 = 0xE7;
  return cpu;
}

// Installs `cpu` for the test body; afterwards the real processor answers
// again and the engine is back at its natural level.
class FakeCpuTest : public ::testing::Test {
 protected:
  void Install(const FakeCpu& cpu) { SetCpuProbeForTesting(&cpu); }
  void TearDown() override {
    SetCpuProbeForTesting(nullptr);
    EngineInit();
  }
};

}  // namespace kf::testing

#endif  // KF_TESTS_ENGINE_FAKE_CPU_H
