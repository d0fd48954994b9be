// Byte-range and block copies: exact bytes with guards untouched for every
// length and alignment at every level and through every strategy's kernel,
// the argument checks, and the strategy choices for any processor and cache.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/copy/copy.h"
#include "engine/core/status.h"
#include "tests/engine/fake_cpu.h"
#include "tests/engine/level_testing.h"

namespace kf::testing {
namespace {

using Copy1DFn = EngineStatus (*)(const void*, void*, int32_t);
using SuperCopyFn = EngineStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, EngineSize);
using RunPathFn = void (*)(CopyPath, const uint8_t*, uint8_t*, int64_t);
struct LevelCopies {
  Copy1DFn copy1D;
  SuperCopyFn superCopy;
  RunPathFn runPath;
};
const LevelCopies kLevels[kLevelCount] = {
    {&l0::Copy1D, &l0::SuperCopy, &l0::RunCopyPath}, {&l1::Copy1D, &l1::SuperCopy, &l1::RunCopyPath},
    {&l2::Copy1D, &l2::SuperCopy, &l2::RunCopyPath}, {&l3::Copy1D, &l3::SuperCopy, &l3::RunCopyPath},
    {&l4::Copy1D, &l4::SuperCopy, &l4::RunCopyPath}, {&l5::Copy1D, &l5::SuperCopy, &l5::RunCopyPath},
};

constexpr uint8_t kGuard = 0x5C;

// Source bytes that never equal the guard at the same place.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 131 + 7) % 251);
  return v;
}

// Copies `len` bytes to destination offset `dstAlign` (mod 64) with `copy`
// and checks the run and the 64 guard bytes on both sides.
template <typename Copy>
void CheckRun(int64_t len, int dstAlign, int srcAlign, const std::vector<uint8_t>& src, Copy copy) {
  static thread_local std::vector<uint8_t> dst;
  dst.assign(static_cast<size_t>(len) + 256, kGuard);
  uint8_t* base = dst.data() + (64 - reinterpret_cast<uintptr_t>(dst.data()) % 64) % 64;
  uint8_t* d = base + 64 + dstAlign;
  const uint8_t* s = src.data() + srcAlign;
  copy(s, d, len);
  ASSERT_EQ(std::memcmp(d, s, static_cast<size_t>(len)), 0) << "length " << len << " align " << dstAlign;
  for (int g = 1; g <= 64; ++g) {
    ASSERT_EQ(d[-g], kGuard) << "length " << len << " align " << dstAlign;
    ASSERT_EQ(d[len - 1 + g], kGuard) << "length " << len << " align " << dstAlign;
  }
}

TEST(Copy, EveryLengthAndAlignmentAtEveryLevel) {
  const std::vector<uint8_t> src = Pattern(1100 + 128);
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) {
      std::printf("processor lacks level %d: skipped\n", level);
      continue;
    }
    SCOPED_TRACE("level " + std::to_string(level));
    const LevelCopies& f = kLevels[level];
    // Emulated processors run every length at a spread of alignments only.
    const int stride = RunsEmulated() ? 5 : 1;
    for (int64_t len = 1; len <= 1100; ++len)
      for (int a = static_cast<int>(len % stride); a < 64; a += stride)
        CheckRun(len, a, (a * 13 + static_cast<int>(len)) % 64, src,
                 [&](const uint8_t* s, uint8_t* d, int64_t n) {
                   ASSERT_EQ(f.copy1D(s, d, static_cast<int32_t>(n)), 0);
                 });
  }
}

TEST(Copy, EveryStrategyKernelCopiesExactly) {
  const std::vector<uint8_t> src = Pattern(200000 + 128);
  const CopyPath paths[] = {CopyPath::Regular, CopyPath::Stream, CopyPath::RepMovs,
                            CopyPath::Backward};
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (CopyPath path : paths) {
      SCOPED_TRACE("level " + std::to_string(level) + " path " + std::to_string(static_cast<int>(path)));
      auto run = [&](const uint8_t* s, uint8_t* d, int64_t n) { kLevels[level].runPath(path, s, d, n); };
      for (int64_t len = 1; len <= 1100; ++len) CheckRun(len, static_cast<int>(len % 64), static_cast<int>((len * 7) % 64), src, run);
      for (int a : {0, 1, 31, 63}) CheckRun(200000, a, (a + 17) % 64, src, run);
    }
  }
}

TEST(Copy, BlocksOfEveryRowLength) {
  const std::vector<uint8_t> src = Pattern(4 * 1200 + 128);
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    SCOPED_TRACE("level " + std::to_string(level));
    for (int32_t len = 1; len <= 1100; ++len) {
      const int32_t rows = 3, srcStep = len + 5, dstStep = len + 9;
      for (int a = 0; a < 64; a += (len % 7) + 1) {
        std::vector<uint8_t> dst(static_cast<size_t>(dstStep) * rows + 192, kGuard);
        uint8_t* base = dst.data() + (64 - reinterpret_cast<uintptr_t>(dst.data()) % 64) % 64;
        uint8_t* d = base + 64 + a;
        ASSERT_EQ(kLevels[level].superCopy(src.data() + a, srcStep, d, dstStep, {len, rows}), 0);
        for (int32_t r = 0; r < rows; ++r) {
          ASSERT_EQ(std::memcmp(d + r * dstStep, src.data() + a + r * srcStep, static_cast<size_t>(len)), 0)
              << "length " << len << " row " << r;
          for (int32_t g = len; g < dstStep; ++g) ASSERT_EQ(d[r * dstStep + g], kGuard) << len;
        }
        ASSERT_EQ(d[-1], kGuard);
      }
    }
    // A contiguous block is one run.
    std::vector<uint8_t> dst(4 * 1200, kGuard);
    ASSERT_EQ(kLevels[level].superCopy(src.data(), 1200, dst.data(), 1200, {1200, 4}), 0);
    EXPECT_EQ(std::memcmp(dst.data(), src.data(), dst.size()), 0);
  }
}

TEST(Copy, ArgumentChecks) {
  uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {};
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    const LevelCopies& f = kLevels[level];
    EXPECT_EQ(f.copy1D(nullptr, b, 0), StatusNullPointer);
    EXPECT_EQ(f.copy1D(a, nullptr, 4), StatusNullPointer);
    EXPECT_EQ(f.copy1D(a, b, 0), StatusSizeError);
    EXPECT_EQ(f.copy1D(a, b, -3), StatusSizeError);
    EXPECT_EQ(f.superCopy(a, 8, nullptr, 8, {4, 1}), StatusNullPointer);
    EXPECT_EQ(f.superCopy(a, 8, b, 8, {0, 5}), StatusSizeError);
    EXPECT_EQ(f.superCopy(a, 8, b, 8, {5, 0}), StatusSizeError);
    EXPECT_EQ(f.superCopy(a, 8, b, 8, {-5, 0}), StatusSizeError);
    for (uint8_t v : b) EXPECT_EQ(v, 0);
  }
}

// ---- Strategy choices --------------------------------------------------------

// Synthetic cache facts: the probe's size (-1 none) and the query's answer.
int32_t gProbeSize = -1, gProbeCores = 1, gQueryStatus = 36, gQuerySize = -1;
int gProbeCalls = 0;
int32_t FakeProbe(bool perCore) {
  ++gProbeCalls;
  return gProbeSize < 0 ? -1 : perCore ? gProbeSize / gProbeCores : gProbeSize;
}
int32_t FakeQuery(int32_t* size) {
  *size = gQuerySize;
  return gQueryStatus;
}
const CopyCacheFacts kFake = {&FakeProbe, &FakeQuery};

void Facts(int32_t probe, int32_t cores, int32_t status, int32_t size) {
  gProbeSize = probe;
  gProbeCores = cores;
  gQueryStatus = status;
  gQuerySize = size;
  gProbeCalls = 0;
}

constexpr int32_t MB = 1 << 20;
// Addresses whose page offsets differ by `d` (destination after source).
constexpr uintptr_t kSrc = 0x10000, kAligned = 0x20000;

TEST(CopyChoice, OneDimensionalThresholds) {
  Facts(8 * MB, 1, 0, 8 * MB);
  EXPECT_EQ(ChooseCopy1DPath(3, 32767, kSrc, kAligned + 1000, kFake), CopyPath::Regular);
  EXPECT_EQ(ChooseCopy1DPath(3, 32768, kSrc, kAligned + 1000, kFake), CopyPath::RepMovs);
  for (int level : {4, 5}) {
    EXPECT_EQ(ChooseCopy1DPath(level, 32767, kSrc, kAligned + 1000, kFake), CopyPath::Regular);
    EXPECT_EQ(ChooseCopy1DPath(level, 32768, kSrc, kAligned + 1000, kFake), CopyPath::RepMovs);
    EXPECT_EQ(ChooseCopy1DPath(level, 4194304, kSrc, kAligned + 1000, kFake), CopyPath::RepMovs);
    EXPECT_EQ(ChooseCopy1DPath(level, 4194305, kSrc, kAligned + 1000, kFake), CopyPath::Stream);
    EXPECT_EQ(ChooseCopy1DPath(level, 100000, kSrc, kAligned + 100, kFake), CopyPath::Backward);
    EXPECT_EQ(ChooseCopy1DPath(level, 100000, kSrc, kAligned + 159, kFake), CopyPath::Backward);
    EXPECT_EQ(ChooseCopy1DPath(level, 100000, kSrc, kAligned + 160, kFake), CopyPath::RepMovs);
    EXPECT_EQ(ChooseCopy1DPath(level, 100000, kSrc + 8, kAligned, kFake), CopyPath::RepMovs);
  }
  // A cache above twice the run keeps it in the cache.
  Facts(8 * MB, 1, 0, 16 * MB);
  EXPECT_EQ(ChooseCopy1DPath(4, 5 * MB, kSrc, kAligned + 1000, kFake), CopyPath::RepMovs);
  EXPECT_EQ(ChooseCopy1DPath(4, 8 * MB, kSrc, kAligned + 1000, kFake), CopyPath::Stream);
}

TEST(CopyChoice, ProbeThresholdsOfTheLowerLevels) {
  Facts(2 * MB, 4, 36, -1);
  // Level 1: probe above 128 KB after the alignment step, stream above half.
  EXPECT_EQ(ChooseCopy1DPath(1, 131072, kSrc, kAligned, kFake), CopyPath::Regular);
  EXPECT_EQ(gProbeCalls, 0);
  EXPECT_EQ(ChooseCopy1DPath(1, MB, kSrc, kAligned, kFake), CopyPath::Regular);
  EXPECT_EQ(ChooseCopy1DPath(1, MB + 1, kSrc, kAligned, kFake), CopyPath::Stream);
  // Level 2: from 1 MB, when the destination was aligned on entry or the
  // source is still unaligned after aligning it.
  EXPECT_EQ(ChooseCopy1DPath(2, MB - 1, kSrc, kAligned, kFake), CopyPath::Regular);
  EXPECT_EQ(ChooseCopy1DPath(2, MB, kSrc, kAligned, kFake), CopyPath::Stream);
  EXPECT_EQ(ChooseCopy1DPath(2, 4 * MB, kSrc + 4, kAligned + 4, kFake), CopyPath::Regular);
  EXPECT_EQ(ChooseCopy1DPath(2, 4 * MB, kSrc + 5, kAligned + 4, kFake), CopyPath::Stream);
  // Level 0: from 512 KB, against the cache per core (2 MB / 4 cores).
  EXPECT_EQ(ChooseCopy1DPath(0, 524287, kSrc, kAligned, kFake), CopyPath::Regular);
  EXPECT_EQ(ChooseCopy1DPath(0, 524288, kSrc, kAligned, kFake), CopyPath::Stream);
  Facts(8 * MB, 4, 36, -1);
  EXPECT_EQ(ChooseCopy1DPath(0, MB - 1, kSrc, kAligned, kFake), CopyPath::Regular);
  EXPECT_EQ(ChooseCopy1DPath(0, MB, kSrc, kAligned, kFake), CopyPath::Stream);
}

TEST(CopyChoice, NothingStreamsWithoutCacheFacts) {
  // Another vendor: no probe size and no cache query.
  Facts(-1, 1, 36, -1);
  for (int level = 0; level < kLevelCount; ++level)
    for (int64_t n : {int64_t{1} << 20, int64_t{64} << 20, int64_t{2000} << 20}) {
      EXPECT_NE(ChooseCopy1DPath(level, n, kSrc, kAligned + 1000, kFake), CopyPath::Stream);
      bool oneRun = false;
      EXPECT_NE(ChooseCopy2DPath(level, 4096, n / 4096, 8192, 8192, kSrc, kAligned, kFake, &oneRun),
                CopyPath::Stream);
    }
}

TEST(CopyChoice, BlockThresholds) {
  bool oneRun = false;
  Facts(4 * MB, 1, 0, 7 * MB);
  // Level 3: below 1024-byte rows the regular block copy; streaming needs
  // more than 2 MB, twice the total above the cache and rows of 128 bytes.
  EXPECT_EQ(ChooseCopy2DPath(3, 1023, 8000, 2048, 2048, kSrc, kAligned, kFake, &oneRun), CopyPath::Regular);
  EXPECT_EQ(ChooseCopy2DPath(3, 1024, 8000, 2048, 2048, kSrc, kAligned, kFake, &oneRun), CopyPath::Stream);
  EXPECT_EQ(ChooseCopy2DPath(3, 1024, 2048, 2048, 2048, kSrc, kAligned, kFake, &oneRun), CopyPath::Regular);
  // Levels 4 and 5: a contiguous 3.5 MB block is one run, not streamed; the
  // same total with longer steps streams against a 7 MB cache.
  const int64_t rows = 7 * MB / 2 / 1024;
  EXPECT_EQ(ChooseCopy2DPath(4, 1024, rows, 1024, 1024, kSrc, kAligned + 1000, kFake, &oneRun), CopyPath::RepMovs);
  EXPECT_TRUE(oneRun);
  EXPECT_EQ(ChooseCopy2DPath(4, 1024, rows, 1024, 2048, kSrc, kAligned, kFake, &oneRun), CopyPath::Stream);
  EXPECT_FALSE(oneRun);
  Facts(4 * MB, 1, 0, 8 * MB);
  EXPECT_EQ(ChooseCopy2DPath(5, 1024, rows, 1024, 2048, kSrc, kAligned, kFake, &oneRun), CopyPath::Regular);
  // Rows of 511 bytes never stream, whatever the total.
  EXPECT_EQ(ChooseCopy2DPath(4, 511, 4000000, 512, 512, kSrc, kAligned, kFake, &oneRun), CopyPath::Regular);
  // Equal steps, aligned, destination 64 bytes after the source in the page
  // offset: last row first; 160 bytes after: front to back.
  EXPECT_EQ(ChooseCopy2DPath(4, 1024, 100, 2048, 2048, kSrc, kAligned + 64, kFake, &oneRun), CopyPath::Backward);
  EXPECT_EQ(ChooseCopy2DPath(4, 1024, 100, 2048, 2048, kSrc, kAligned + 160, kFake, &oneRun), CopyPath::Regular);
  // Beyond 32-bit totals: streamed with long rows, regular with short ones.
  EXPECT_EQ(ChooseCopy2DPath(4, 128, 20000000, 256, 256, kSrc, kAligned, kFake, &oneRun), CopyPath::Stream);
  EXPECT_EQ(ChooseCopy2DPath(4, 127, 20000000, 256, 256, kSrc, kAligned, kFake, &oneRun), CopyPath::Regular);
  // Levels 1 and 2: rows of 64 bytes and more than 128 KB, against the probe.
  Facts(MB, 1, 36, -1);
  EXPECT_EQ(ChooseCopy2DPath(1, 64, 8193, 128, 128, kSrc, kAligned, kFake, &oneRun), CopyPath::Stream);
  EXPECT_EQ(ChooseCopy2DPath(2, 63, 9000, 128, 128, kSrc, kAligned, kFake, &oneRun), CopyPath::Regular);
  EXPECT_EQ(ChooseCopy2DPath(2, 64, 8192, 128, 128, kSrc, kAligned, kFake, &oneRun), CopyPath::Regular);
}

class CopyProbe : public FakeCpuTest {};

TEST_F(CopyProbe, LargestListedCacheOfTheLeaf2Descriptors) {
  FakeCpu intel = ModernCpu("GenuineIntel");
  // 0x2C is not a large cache; 0x44 (1 MB) and 0x4E (6 MB): the largest wins.
  intel.Leaf(2, 0, {0x44002C01u, 0x0000004Eu, 0, 0});
  EXPECT_EQ(ProbeLargeCacheSize(intel, false), 6 * MB);
  intel.Leaf(4, 0, {3u << 26, 0, 0, 0});
  EXPECT_EQ(ProbeLargeCacheSize(intel, true), 6 * MB / 4);
  // A register with bit 31 set carries no descriptors.
  intel.Leaf(2, 0, {0x44002C01u, 0x8000004Eu, 0, 0});
  EXPECT_EQ(ProbeLargeCacheSize(intel, false), MB);
  // The low byte of eax must be 1.
  intel.Leaf(2, 0, {0x44002C02u, 0x0000004Eu, 0, 0});
  EXPECT_EQ(ProbeLargeCacheSize(intel, false), -1);
  intel.Leaf(2, 0, {0x00002C01u, 0, 0, 0x00000030u});
  EXPECT_EQ(ProbeLargeCacheSize(intel, false), -1);
  FakeCpu amd = ModernCpu("AuthenticAMD");
  amd.Leaf(2, 0, {0x44002C01u, 0x0000004Eu, 0, 0});
  EXPECT_EQ(ProbeLargeCacheSize(amd, false), -1);
  // Without leaf 4 the core count is 1.
  FakeCpu old;
  old.Vendor("GenuineIntel", 2).Leaf(2, 0, {0x00004901u, 0, 0, 0}).Leaf(4, 0, {3u << 26, 0, 0, 0});
  EXPECT_EQ(ProbeLargeCacheSize(old, true), 4 * MB);
  // The processor's own facts go through the active probe.
  Install(intel);
  intel.Leaf(2, 0, {0x00004901u, 0, 0, 0});
  EXPECT_EQ(ProcessorCopyFacts().probeLargeCache(false), 4 * MB);
}

}  // namespace
}  // namespace kf::testing
