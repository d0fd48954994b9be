// Processor feature detection from synthetic register values, level choice,
// statuses and the active/detected masks.
#include <gtest/gtest.h>

#include "engine/core/cpu.h"
#include "engine/core/dispatch.h"
#include "engine/core/numeric.h"
#include "engine/core/status.h"
#include "engine/engine.h"
#include "tests/engine/fake_cpu.h"

namespace kf::testing {
namespace {

using CpuFeatures = FakeCpuTest;

// Runs detection through the installed probe and returns the mask it wrote; a return value other
// than 1 fails the test, but the mask is still returned.
CpuFeatureMask Detect() {
  CpuFeatureMask m = 0;
  EXPECT_EQ(DetectCpuFeatures(&m), 1);
  return m;
}

// Builds a processor from leaf 1, leaf 7 and extended-leaf values and checks that detection and
// EngineInit agree: the active mask after init equals the detected mask, and level 4 is chosen.
TEST_F(CpuFeatures, HaswellLikeProcessorGivesItsMaskAndLevel4) {
  FakeCpu cpu;
  cpu.Vendor("GenuineIntel", 0xD)
      .Leaf(1, 0, {0x306C3, 0, kEcxAvxFma, kEdxBase})
      .Leaf(7, 0, {0, kEbxAvx2, 0, 0})
      .Extended(0x80000008u, 1u << 8);
  // XCR0 7 gives AVX register state but not AVX-512 state, matching the 0x7 row of
  // RegisterStateBitsFollowOsxsaveAndXcr0.
  cpu.xcr0 = 7;
  Install(cpu);
  EXPECT_EQ(Detect(), 0x4EFFFu);
  EXPECT_EQ(EngineInit(), StatusOk);
  EXPECT_EQ(ActiveCpuLevel.load(), 4);
  EXPECT_EQ(ActiveFeatureMask.load(), 0x4EFFFu);
}

// Each case names a leaf, a register index into FakeCpu::Regs (0 eax, 1 ebx, 2 ecx, 3 edx) and a
// bit, and expects exactly one feature flag from it.
TEST_F(CpuFeatures, EachBitComesFromItsRegister) {
  struct Case {
    uint32_t leaf, reg, bit;
    CpuFeatureMask feature;
  };
  const Case cases[] = {
      {1, 3, 23, FeatureMMX},       {1, 3, 25, FeatureSSE},        {1, 3, 26, FeatureSSE2},
      {1, 2, 0, FeatureSSE3},       {1, 2, 9, FeatureSSSE3},       {1, 2, 22, FeatureMOVBE},
      {1, 2, 19, FeatureSSE41},     {1, 2, 20, FeatureSSE42},      {1, 2, 28, FeatureAVX},
      {1, 2, 25, FeatureAES},       {1, 2, 1, FeaturePCLMULQDQ},   {1, 2, 30, FeatureRDRAND},
      {1, 2, 29, FeatureF16C},      {7, 1, 19, FeatureADX},        {7, 1, 18, FeatureRDSEED},
      {7, 1, 29, FeatureSHA},       {7, 1, 16, FeatureAVX512F},    {7, 1, 28, FeatureAVX512CD},
      {7, 1, 27, FeatureAVX512ER},  {7, 1, 26, FeatureAVX512PF},   {7, 1, 30, FeatureAVX512BW},
      {7, 1, 17, FeatureAVX512DQ},  {7, 1, 31, FeatureAVX512VL},   {7, 2, 1, FeatureAVX512VBMI},
      {7, 1, 14, FeatureMPX},       {7, 3, 3, FeatureAVX512_4FMAPS},
      {7, 3, 2, FeatureAVX512_4VNNIW}, {7, 1, 21, FeatureAVX512IFMA},
      {0x80000001u, 2, 8, FeaturePREFETCHW},
  };
  for (const Case& c : cases) {
    FakeCpu cpu;
    // Maximum standard leaf 7 keeps leaf 7 readable. The extended leaves are zeroed, so the
    // PREFETCHW case gets only the bit that Leaf writes over leaf 0x80000001.
    cpu.Vendor("GenuineIntel", 7).Extended(0x80000001u, 0);
    FakeCpu::Regs r{};
    // Only the bit under test is set and every other register stays zero, so any extra flag in the
    // result fails the exact comparison.
    r[c.reg] = 1u << c.bit;
    cpu.Leaf(c.leaf, 0, r);
    EXPECT_EQ(FeaturesFromProbe(cpu), c.feature) << "leaf " << c.leaf << " bit " << c.bit;
  }
}

// AVX2 is reported only when the three leaf 7 ebx bits and leaf 1 ecx bit 12 are all present.
TEST_F(CpuFeatures, Avx2NeedsFmaBmi1AndBmi2) {
  const uint32_t parts[] = {1u << 5, 1u << 3, 1u << 8};
  // Here -1 keeps every bit, 0 to 2 drop one ebx bit each and 3 drops the ecx bit, so only -1 may
  // give AVX2.
  for (int without = -1; without < 4; ++without) {
    FakeCpu cpu;
    uint32_t ebx = 0;
    for (int i = 0; i < 3; ++i)
      if (i != without) ebx |= parts[i];
    cpu.Vendor("GenuineIntel", 7).Leaf(1, 0, {0, 0, without == 3 ? 0u : 1u << 12, 0});
    cpu.Leaf(7, 0, {0, ebx, 0, 0});
    EXPECT_EQ((FeaturesFromProbe(cpu) & FeatureAVX2) != 0, without == -1) << without;
  }
}

// The two register-state flags depend on OSXSAVE (ecx bit 27), the AVX bit (ecx bit 28) and which
// XCR0 bits are set.
TEST_F(CpuFeatures, RegisterStateBitsFollowOsxsaveAndXcr0) {
  struct Case {
    uint32_t ecx;
    uint64_t xcr0;
    CpuFeatureMask state;
  };
  const uint32_t osx = 1u << 27, avx = 1u << 28;
  const Case cases[] = {
      {osx | avx, 0x7, FeatureAvxState},
      {osx | avx, 0xE7, FeatureAvxState | FeatureAvx512State},
      {osx | avx, 0x3, 0},                    // SSE state only
      {osx | avx, 0xC7, FeatureAvxState},     // no opmask state
      {osx, 0xE7, FeatureAvx512State},        // no AVX bit
      {avx, 0xE7, 0},                         // no OSXSAVE: XCR0 unread
  };
  for (const Case& c : cases) {
    FakeCpu cpu;
    cpu.Vendor("GenuineIntel", 7).Leaf(1, 0, {0, 0, c.ecx, 0});
    cpu.xcr0 = c.xcr0;
    // Only the two state flags are compared. Other flags that ecx bits 27 and 28 may produce are
    // masked off.
    const CpuFeatureMask m = FeaturesFromProbe(cpu) & (FeatureAvxState | FeatureAvx512State);
    EXPECT_EQ(m, c.state) << std::hex << c.ecx << " " << c.xcr0;
    // Without OSXSAVE the probe's xgetbv must not be called at all, and the fake's counter shows
    // whether it was.
    if (!(c.ecx & osx)) {
      EXPECT_EQ(cpu.xgetbvCalls, 0);
    }
  }
}

// Vendor lowers the maximum standard leaf to 6 and Extended lowers the maximum extended leaf.
// ModernCpu's leaf 7 entry stays in the table, so only the maximum checks can keep its bits out of
// the result.
TEST_F(CpuFeatures, LeavesAboveTheReportedMaximumAreIgnored) {
  FakeCpu cpu = ModernCpu();
  cpu.Vendor("GenuineIntel", 6).Extended(0x80000000u, 1u << 8);
  EXPECT_EQ(FeaturesFromProbe(cpu) & 0x3FFFF8000ull & ~FeatureFamilySignature, 0u);
  // Leaf 1 is still below the maximum, so its AVX bit together with XCR0 still gives AVX state.
  EXPECT_EQ(FeaturesFromProbe(cpu) & FeatureAvxState, FeatureAvxState);
}

// The family signature comes from leaf 1 eax. 0xB10 to 0xB1F and 0x0FFF0B10 set it, so the low
// four bits and bits 16 and up are ignored, while 0xB20 and 0xA10 do not set it.
TEST_F(CpuFeatures, FamilySignatureIgnoresExtendedFields) {
  const struct {
    uint32_t eax;
    bool set;
  } cases[] = {{0xB10, true}, {0xB1F, true}, {0x0FFF0B10, true}, {0xB20, false}, {0xA10, false}};
  for (const auto& c : cases) {
    FakeCpu cpu;
    cpu.Vendor("GenuineIntel", 1).Leaf(1, 0, {c.eax, 0, 0, 0});
    EXPECT_EQ((FeaturesFromProbe(cpu) & FeatureFamilySignature) != 0, c.set) << std::hex << c.eax;
  }
}

// After the first detection the mask is cached. Clearing XCR0 changes nothing, and cpuid is not
// called again.
TEST_F(CpuFeatures, DetectionIsCachedAfterTheFirstQuery) {
  FakeCpu cpu = ModernCpu();
  Install(cpu);
  const CpuFeatureMask first = Detect();
  // The counter is read after the first detection, so any cpuid call by the second one would show.
  const int calls = cpu.cpuidCalls;
  cpu.xcr0 = 0;
  EXPECT_EQ(Detect(), first);
  EXPECT_EQ(cpu.cpuidCalls, calls);
}

// The level table alone (bit 63 skips the checks against the processor).
TEST_F(CpuFeatures, LevelTable) {
  // Each row gives a request, the expected level and status, and the active mask afterwards. Some
  // rows gain bits in the active mask: 0x0 becomes 0x1, 0x4 becomes 0x7, 0x8 becomes 0xF and 0x100
  // becomes 0x101.
  const struct {
    uint64_t request;
    int32_t level;
    EngineStatus status;
    CpuFeatureMask active;
  } cases[] = {
      {0x0, 0, StatusCpuNotSupported, 0x1},
      {0x3, 0, StatusCpuNotSupported, 0x3},
      {0x4, 0, StatusFeatureSetIncomplete, 0x7},
      {0x7, 0, StatusOk, 0x7},
      {0xF, 0, StatusOk, 0xF},
      {0x8, 0, StatusFeatureSetIncomplete, 0xF},
      {0x1F, 1, StatusOk, 0x1F},
      {0x3F, 1, StatusOk, 0x3F},
      {0x5F, 1, StatusOk, 0x5F},
      {0xDF, 2, StatusOk, 0xDF},
      {0x3DF, 3, StatusOk, 0x3DF},
      {0x81DF, 4, StatusOk, 0x81DF},
      {0xF081DF, 4, StatusOk, 0xF081DF},
      {0x73081DF, 5, StatusOk, 0x73081DF},
      {0x4EFFF, 4, StatusOk, 0x4EFFF},
      // AVX-512 without AVX2 (a virtual machine can report that): level 5
      // would run AVX2 code, so the first level whose set is whole is used.
      {0x73001DF, 3, StatusFeatureSetIncomplete, 0x73001DF},
      {0x73000DF, 2, StatusFeatureSetIncomplete, 0x73000DF},
      // SSE4.2 without SSSE3 or SSE4.1: level 2 code could fault.
      {0x87, 0, StatusFeatureSetIncomplete, 0x87},
      {0x9F, 1, StatusFeatureSetIncomplete, 0x9F},
      // AVX alone: no level above 0 is whole, nor SSE2.
      {0x100, 0, StatusFeatureSetIncomplete, 0x101},
      // Xeon Phi style: F, CD, ER, PF with AVX2.
      {0xF081DF | 0x200, 4, StatusOk, 0xF083DF},
  };
  for (const auto& c : cases) {
    // The level starts at -1, so a selection that never writes it fails the comparison.
    int32_t level = -1;
    EXPECT_EQ(SelectCpuLevel(c.request | SelectAdoptRequest, &level), c.status)
        << std::hex << c.request;
    EXPECT_EQ(level, c.level) << std::hex << c.request;
    EXPECT_EQ(ActiveFeatureMask.load(), c.active) << std::hex << c.request;
  }
}

// The AVX and AVX2 bits are present, but XCR0 3 gives no AVX state. Selection then refuses the
// mask, stops at level 2 and leaves neither AVX nor AVX2 active.
TEST_F(CpuFeatures, AvxWithoutOperatingSystemStateDropsToLevel2) {
  FakeCpu cpu = ModernCpu();
  // Replacing leaf 7 drops ModernCpu's AVX-512 bits and keeps only the AVX2, BMI1 and BMI2 bits.
  cpu.Leaf(7, 0, {0, kEbxAvx2, 0, 0});
  cpu.xcr0 = 0x3;
  Install(cpu);
  const CpuFeatureMask d = Detect();
  EXPECT_TRUE(d & FeatureAVX);
  EXPECT_FALSE(d & FeatureAvxState);
  int32_t level = -1;
  EXPECT_EQ(SelectCpuLevel(d, &level), StatusFeatureNotSupported);
  EXPECT_EQ(level, 2);
  EXPECT_FALSE(HasActiveFeatures(FeatureAVX));
  EXPECT_FALSE(HasActiveFeatures(FeatureAVX2));
}

// The AVX-512 bits and ebx bit 14 (MPX in the bit table above) are present, but XCR0 7 lacks
// AVX-512 state. The level stops at 4 and the AVX-512 flags leave the active mask, while MPX
// stays.
TEST_F(CpuFeatures, Avx512WithoutOperatingSystemStateDropsToLevel4) {
  FakeCpu cpu = ModernCpu();
  cpu.Leaf(7, 0, {0, kEbxAvx2 | kEbxAvx512 | (1u << 14), 0, 0});
  cpu.xcr0 = 0x7;
  Install(cpu);
  const CpuFeatureMask d = Detect();
  int32_t level = -1;
  EXPECT_EQ(SelectCpuLevel(d, &level), StatusFeatureNotSupported);
  EXPECT_EQ(level, 4);
  EXPECT_EQ(ActiveFeatureMask.load() & 0x6FF00000u, 0u);
  EXPECT_TRUE(HasActiveFeatures(FeatureMPX | FeatureAVX2));  // MPX is kept
}

// ModernCpu has the AVX-512 bits and XCR0 0xE7, so init reaches level 5.
TEST_F(CpuFeatures, FullAvx512ProcessorChoosesLevel5) {
  FakeCpu cpu = ModernCpu();
  Install(cpu);
  EXPECT_EQ(EngineInit(), StatusOk);
  EXPECT_EQ(ActiveCpuLevel.load(), 5);
}

TEST_F(CpuFeatures, ChecksAgainstTheDetectedMask) {
  FakeCpu cpu = ModernCpu();
  Install(cpu);
  const CpuFeatureMask d = Detect();
  int32_t level = -1;
  // Undefined bits are never detected: 49, not 50.
  EXPECT_EQ(SelectCpuLevel(d | (1ull << 40), &level), StatusFeatureNotSupported);
  // The request is refused, but the level selection still reports 5.
  EXPECT_EQ(level, 5);
  // A feature the processor lacks (ER) stays in the mask; the level stands.
  EXPECT_EQ(SelectCpuLevel(d | FeatureAVX512ER, &level), StatusFeatureNotSupported);
  EXPECT_TRUE(HasActiveFeatures(FeatureAVX512ER));
  // Once the cache holds the undefined bit, only 50 remains.
  SetActiveFeatures(d | (1ull << 40));
  // Adopting the request succeeds. The same request without the adopt flag then gets
  // StatusUnknownFeatureBits instead of StatusFeatureNotSupported.
  EXPECT_EQ(SelectCpuLevel(d | (1ull << 40) | SelectAdoptRequest, &level), StatusOk);
  EXPECT_EQ(SelectCpuLevel(d | (1ull << 40), &level), StatusUnknownFeatureBits);
}

TEST_F(CpuFeatures, Bit63AdoptsTheActiveMaskFromBeforeTheRequest) {
  FakeCpu cpu = ModernCpu();
  Install(cpu);
  EXPECT_EQ(EngineInit(), StatusOk);
  const CpuFeatureMask before = ActiveFeatureMask.load();
  int32_t level = -1;
  // Adoption drops the level to 1, yet QueryCpuFeatures below still reports the mask that was
  // active before this request, not 0x1F.
  EXPECT_EQ(SelectCpuLevel(0x1F | SelectAdoptRequest, &level), StatusOk);
  EXPECT_EQ(level, 1);
  CpuFeatureMask m = 0;
  EXPECT_EQ(QueryCpuFeatures(&m, nullptr), StatusOk);
  EXPECT_EQ(m, before);
}

// HasActiveFeatures gives 1 only when every requested bit is active, and 0 asks for nothing.
// 0x10008000 fails because 0x81DF lacks bit 0x10000000.
TEST_F(CpuFeatures, HasActiveFeatures) {
  SetActiveFeatures(0x81DF);
  EXPECT_EQ(HasActiveFeatures(0), 1);
  EXPECT_EQ(HasActiveFeatures(0x8000), 1);
  EXPECT_EQ(HasActiveFeatures(0x10008000), 0);
  // After adoption, QueryCpuFeatures reports the mask given to SetActiveFeatures.
  AdoptActiveFeatures();
  CpuFeatureMask m = 0;
  QueryCpuFeatures(&m, nullptr);
  EXPECT_EQ(m, 0x81DFu);
}

// With the other vendor string, EngineInit returns StatusCpuVendorMismatch and sets level 2 even
// though XCR0 3 leaves no AVX state. A second init gives the same result.
TEST_F(CpuFeatures, OtherVendorGives20WhateverTheSelectionSaid) {
  FakeCpu cpu = ModernCpu("AuthenticAMD");
  cpu.xcr0 = 0x3;  // selection alone would say 49
  Install(cpu);
  EXPECT_EQ(EngineInit(), StatusCpuVendorMismatch);
  EXPECT_EQ(ActiveCpuLevel.load(), 2);
  EXPECT_EQ(EngineInit(), StatusCpuVendorMismatch);
  EXPECT_EQ(ActiveCpuLevel.load(), 2);
}

TEST_F(CpuFeatures, QueryCpuFeaturesPassesThroughOnlyWithTheMagic) {
  FakeCpu cpu = ModernCpu();
  cpu.Leaf(4, 1, {0x11, 0x22, 0x33, 0x44});
  Install(cpu);
  const CpuFeatureMask d = Detect();

  // With the magic value in the mask, info[0] and info[2] act as leaf and subleaf: {4, 77, 1, 88}
  // reads leaf 4 subleaf 1, which the test filled with 0x11 to 0x44.
  CpuFeatureMask m = CpuidPassThroughMagic;
  int32_t info[4] = {4, 77, 1, 88};
  EXPECT_EQ(QueryCpuFeatures(&m, info), StatusOk);
  EXPECT_EQ(m, d);
  EXPECT_EQ(info[0], 0x11);
  EXPECT_EQ(info[3], 0x44);

  m = 0;
  // Without the magic value the array still comes back filled, here with leaf 1's eax and ecx.
  int32_t plain[4] = {4, 0, 1, 0};
  EXPECT_EQ(QueryCpuFeatures(&m, plain), StatusOk);
  EXPECT_EQ(static_cast<uint32_t>(plain[0]), 0x50654u);  // leaf 1
  EXPECT_EQ(static_cast<uint32_t>(plain[2]), kEcxAvxFma);

  int32_t untouched[4] = {9, 9, 9, 9};
  // A null mask gives StatusNullPointer and leaves the array untouched.
  EXPECT_EQ(QueryCpuFeatures(nullptr, untouched), StatusNullPointer);
  EXPECT_EQ(untouched[0], 9);
}

// On the real processor a second init returns the same non-negative status and keeps the level and
// mask. The status is a vendor mismatch exactly when CheckCpuVendor returns 0.
TEST_F(CpuFeatures, EngineInitIsIdempotentOnTheRealProcessor) {
  const EngineStatus first = EngineInit();
  const int32_t level = ActiveCpuLevel.load();
  const CpuFeatureMask active = ActiveFeatureMask.load();
  EXPECT_GE(first, 0);
  EXPECT_EQ(EngineInit(), first);
  EXPECT_EQ(ActiveCpuLevel.load(), level);
  EXPECT_EQ(ActiveFeatureMask.load(), active);
  EXPECT_EQ(first == StatusCpuVendorMismatch, CheckCpuVendor() == 0);
}

}  // namespace
}  // namespace kf::testing
