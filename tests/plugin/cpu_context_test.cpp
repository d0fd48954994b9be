#include "plugin/cpu_context.h"

#include <gtest/gtest.h>

#include <cpuid.h>

#include "engine/engine.h"

#include <cstdio>
#include <thread>
#include <vector>

namespace kf::plugin {
namespace {

TEST(CpuContext, ReciprocalTables) {
  const CCpuContext* ctx = CCpuContext::Instance();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->reciprocal[0], 65536);
  EXPECT_EQ(ctx->reciprocal[1], 65536);
  EXPECT_EQ(ctx->reciprocal[255], 257);
  EXPECT_EQ(ctx->reciprocal[256], 256);
  EXPECT_EQ(ctx->reciprocal[511], 128);
  EXPECT_EQ(Reciprocal16(0), 65535);
  EXPECT_EQ(Reciprocal16(1), 65535);
  EXPECT_EQ(Reciprocal16(2), 32768);
  const ReciprocalPair& e = ctx->pairs[515];  // k = 2, l = 3
  const uint16_t want[8] = {21845, 21845, 32768, 32768, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(e.value[i], want[i]) << i;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx) % 32, 0u);
}

TEST(CpuContext, FlagsCombineTheProbeWithTheEngineMask) {
  struct Case {
    uint64_t mask;
    uint32_t added;
  } cases[] = {
      {0, 0},
      {0x100, 0},                // AVX without the OS saving its state
      {0x300, CpuFlagAVX},
      {0x8000 | 0x100, 0},       // AVX2 without the state: neither bit
      {0x8300, CpuFlagAVX | CpuFlagAVX2},
      {0x8200, CpuFlagAVX2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CCpuContext::CombineFlags(CpuFlagSSE2, c.mask),
              CpuFlagSSE2 | CpuFlagAlways | c.added)
        << std::hex << c.mask;
}

// The flags of this processor against the compiler runtime's own detection
// (which shares no code with the engine's or the context's probes): each
// instruction-set bit, AVX and FMA only where the operating system saves
// the AVX state, AVX2 only with FMA, BMI1 and BMI2 as the engine counts it.
TEST(CpuContext, FlagsMatchAnIndependentProbeOfThisProcessor) {
  const CCpuContext* ctx = CCpuContext::Instance();
  ASSERT_NE(ctx, nullptr);
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  const struct {
    uint32_t flag;
    int expected;
  } bits[] = {
      {CpuFlagSSE2, __builtin_cpu_supports("sse2")},     {CpuFlagSSE3, __builtin_cpu_supports("sse3")},
      {CpuFlagSSSE3, __builtin_cpu_supports("ssse3")},   {CpuFlagSSE41, __builtin_cpu_supports("sse4.1")},
      {CpuFlagSSE42, __builtin_cpu_supports("sse4.2")},  {CpuFlagAVX, __builtin_cpu_supports("avx")},
      {CpuFlagAVX2, avx2 ? 1 : 0},                             {CpuFlagFMA, __builtin_cpu_supports("fma")},
      {CpuFlagAlways, 1},
  };
  for (const auto& b : bits)
    EXPECT_EQ((ctx->flags & b.flag) != 0, b.expected != 0) << std::hex << b.flag;
  // The AVX check needs the FMA bit as well.
  CCpuContext* fresh = CCpuContext::Create();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(IsAvxUsable(fresh), __builtin_cpu_supports("fma") != 0);
  CCpuContext::Destroy(fresh);
  std::printf("canvas flags 0x%x\n", ctx->flags);
}

TEST(CpuContext, ProbeReadsThisProcessor) {
  const CCpuContext* ctx = CCpuContext::Instance();
  ASSERT_NE(ctx, nullptr);
  // Every x86-64 processor has SSE2, and the OS runs its instructions.
  EXPECT_FALSE(ProbeOsSseSupport(0));
  EXPECT_FALSE(ProbeOsSseSupport(1));
  EXPECT_TRUE(ctx->flags & CpuFlagSSE2);
  EXPECT_TRUE(ctx->flags & CpuFlagAlways);
  EXPECT_EQ(ctx->vendor.size(), 12u);
  EXPECT_EQ(ctx->isAMD, ctx->vendor == "AuthenticAMD");
  EXPECT_EQ(ctx->isIntel, ctx->vendor == "GenuineIntel");
  if (!ctx->isAMD) {
    EXPECT_EQ(ctx->flags & (CpuFlag3DNow | CpuFlag3DNowExt), 0u);
  }
  unsigned a, b, c, d;
  __cpuid(1, a, b, c, d);
  EXPECT_EQ(ctx->identityWords[0], c);
  EXPECT_EQ(ctx->identityWords[1], d);
  EXPECT_EQ((DetectCpuFeatureWord() & CpuFlagSSE41) != 0, (c & (1u << 19)) != 0);
  EXPECT_EQ(DetectCpuFeatureWord() & CpuFlagAlways, 0u);
  EXPECT_GE(ctx->workerCount, 1);
  EXPECT_LE(ctx->workerCount, static_cast<int32_t>(std::thread::hardware_concurrency()));
  // The AVX check agrees with itself once cached.
  CCpuContext* fresh = CCpuContext::Create();
  ASSERT_NE(fresh, nullptr);
  const bool first = IsAvxUsable(fresh);
  EXPECT_EQ(IsAvxUsable(fresh), first);
  EXPECT_EQ(fresh->avxCheckDone, 1);
  EXPECT_EQ((fresh->flags & CpuFlagFMA) != 0, first && (c & (1u << 12)));
  CCpuContext::Destroy(fresh);
}

TEST(CpuContext, ThreadsRacingForTheContextGetTheSameBuiltOne) {
  CCpuContext::DestroyInstance();  // start from no context at all
  std::vector<const CCpuContext*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = CCpuContext::Instance(); });
  for (std::thread& t : threads) t.join();
  for (const CCpuContext* c : seen) {
    ASSERT_EQ(c, seen[0]);
    EXPECT_EQ(c->reciprocal[255], 257);
  }
}

}  // namespace
}  // namespace kf::plugin
