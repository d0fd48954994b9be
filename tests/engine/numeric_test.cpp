// Floor and ceiling at every level and rounding mode, floating-point
// control, and the cache-size query on synthetic processors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/numeric.h"
#include "engine/core/status.h"
#include "tests/engine/fake_cpu.h"
#include "tests/engine/level_testing.h"

namespace kf::testing {
namespace {

constexpr double kP51 = 2251799813685248.0;  // 2^51
constexpr double kP52 = 4503599627370496.0;  // 2^52
constexpr double kInf = std::numeric_limits<double>::infinity();
// These are the four MXCSR rounding-control values: nearest, down, up and toward zero.
constexpr uint32_t kRoundingModes[] = {0x0000, 0x2000, 0x4000, 0x6000};

// The Bits overloads compare raw bits, so -0.0 and 0.0 differ and NaNs never pass as equal.
uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
uint32_t Bits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// kLevels is indexed by level number, so kLevels[3] is level 3's numerics.
const LevelNumerics* const kLevels[kLevelCount] = {
    &l0::Numerics, &l1::Numerics, &l2::Numerics, &l3::Numerics, &l4::Numerics, &l5::Numerics,
};

struct DoubleCase {
  double x, expected;
};

// Results compared bit for bit (the sign of zero matters), in every MXCSR
// rounding mode; NaN inputs must come back as (quiet) NaN.
template <typename T, typename Case>
void CheckAllModes(T (*fn)(T), const Case* cases, size_t count, int level, const char* what) {
  // All results for a mode are computed first and the saved MXCSR is restored before any
  // assertion, so gtest's own arithmetic runs in the saved mode. ASSERT_LE guards the 64-entry
  // buffer and returns from this function only.
  for (uint32_t mode : kRoundingModes) {
    T got[64];
    ASSERT_LE(count, 64u);
    const uint32_t saved = SetMxcsrRounding(mode);
    for (size_t i = 0; i < count; ++i) got[i] = fn(cases[i].x);
    SetMxcsr(saved);
    for (size_t i = 0; i < count; ++i) {
      // NaN expectations check only for NaN, since payload bits may differ.
      if (std::isnan(cases[i].expected)) {
        EXPECT_TRUE(std::isnan(got[i])) << what << " level " << level << " mode " << mode;
      } else {
        EXPECT_EQ(Bits(got[i]), Bits(cases[i].expected))
            << what << " level " << level << " mode " << std::hex << mode << std::dec
            << " x=" << cases[i].x << " got " << got[i] << " want " << cases[i].expected;
      }
    }
  }
}

// Cases cover signed zeros, denormals, values next to integers, ties, and values near 2^51 and
// 2^52, where halves are still representable or already gone. Infinities and NaN pass through.
const DoubleCase kFloorCases[] = {
    {-0.0, -0.0}, {0.0, 0.0}, {-0.5, -1.0}, {0.5, 0.0}, {-1e-310, -1.0}, {1e-310, 0.0},
    {0.9999999999999999, 0.0}, {-0.9999999999999999, -1.0}, {1.0, 1.0}, {-1.0, -1.0},
    {1.5, 1.0}, {2.5, 2.0}, {-1.5, -2.0}, {-2.5, -3.0}, {1.9999999999999998, 1.0},
    {-1.0000000000000002, -2.0}, {kP51 + 0.5, kP51}, {-(kP51 + 0.5), -(kP51 + 1)},
    {kP51 - 0.5, kP51 - 1}, {-(kP51 - 0.5), -kP51}, {kP52 - 0.5, kP52 - 1},
    {-(kP52 - 0.5), -kP52}, {kP52 + 2, kP52 + 2}, {-(kP52 + 2), -(kP52 + 2)},
    {1e300, 1e300}, {kInf, kInf}, {-kInf, -kInf}, {std::nan(""), std::nan("")},
};

// Negative inputs that ceil to zero must give -0.0: -0.3 gives -0.0, not 0.0.
const DoubleCase kCeilCases[] = {
    {-0.3, -0.0}, {0.3, 1.0}, {0.0, 0.0}, {-0.0, -0.0}, {1e-310, 1.0}, {-1e-310, -0.0},
    {-0.9999999999999999, -0.0}, {1.0, 1.0}, {-1.0, -1.0}, {2.5, 3.0}, {-2.5, -2.0},
    {1.5, 2.0}, {-1.5, -1.0}, {kP51 + 0.5, kP51 + 1}, {-(kP51 + 0.5), -kP51},
    {kP52 - 0.5, kP52}, {-(kP52 - 0.5), -(kP52 - 1)}, {kP52 + 2, kP52 + 2},
    {-1e300, -1e300}, {kInf, kInf}, {-kInf, -kInf}, {std::nan(""), std::nan("")},
};

struct FloatCase {
  float x, expected;
};
// 8388607.5 sits just below 2^23, where floats still hold halves; 8388609 and -16777218 are
// already integral.
const FloatCase kFloorFloatCases[] = {
    {-0.0f, -0.0f}, {0.0f, 0.0f}, {-0.5f, -1.0f}, {0.5f, 0.0f}, {-1e-40f, -1.0f},
    {1.75f, 1.0f}, {-1.5f, -2.0f}, {-2.0f, -2.0f}, {-3.25f, -4.0f}, {8388607.5f, 8388607.0f},
    {-8388607.5f, -8388608.0f}, {8388609.0f, 8388609.0f}, {-16777218.0f, -16777218.0f},
    {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()},
    {std::nanf(""), std::nanf("")},
};

// Levels the processor lacks are skipped. The test still checks the rest before reporting the
// skip.
TEST(Numeric, FloorAndCeilingAtEveryLevelAndRoundingMode) {
  int ran = 0;
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    ++ran;
    const LevelNumerics& r = *kLevels[level];
    CheckAllModes(r.floorDouble, kFloorCases, std::size(kFloorCases), level, "FloorDouble");
    CheckAllModes(r.ceilDouble, kCeilCases, std::size(kCeilCases), level, "CeilDouble");
    CheckAllModes(r.floorFloat, kFloorFloatCases, std::size(kFloorFloatCases), level,
                  "FloorFloat");
  }
  if (ran < kLevelCount) GTEST_SKIP() << "processor runs only levels 0 to " << ran - 1;
}

TEST(Numeric, SignallingNanComesBackQuiet) {
  const double snan = std::numeric_limits<double>::signaling_NaN();
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    const double f = kLevels[level]->floorDouble(snan);
    const double c = kLevels[level]->ceilDouble(snan);
    // Bit 51 is the quiet bit of a double NaN, so it must be set in the result.
    EXPECT_TRUE(std::isnan(f) && (Bits(f) & (1ull << 51))) << level;
    EXPECT_TRUE(std::isnan(c) && (Bits(c) & (1ull << 51))) << level;
  }
}

// MxcsrGuard restores the MXCSR on scope exit, so a test's control changes never reach later
// tests.
class MxcsrGuard {
 public:
  MxcsrGuard() : saved_(GetMxcsr()) {}
  ~MxcsrGuard() { SetMxcsr(saved_); }

 private:
  uint32_t saved_;
};

// These are volatile so the arithmetic happens at run time under the current MXCSR and is not
// folded at compile time.
volatile double gTiny = 1e-300;
volatile double gThird = 1.0;

void RaiseUnderflowAndInexact() {
  // 1e-300 squared is 1e-600, below the double range.
  volatile double u = gTiny * gTiny;  // underflow (flushed) and inexact
  volatile double i = gThird / 3.0;   // inexact
  (void)u;
  (void)i;
}

TEST(Numeric, FlushToZeroBracketRestoresOnlyItsOwnBits) {
  MxcsrGuard guard;
  // Underflow flag clear before: cleared again; inexact raised meanwhile stays.
  SetMxcsr(0x1F80);
  uint32_t saved = BeginFlushToZero();
  // Begin sets flush-to-zero (0x8000) and masks underflow (0x800).
  EXPECT_EQ(GetMxcsr() & 0x8800, 0x8800u);
  RaiseUnderflowAndInexact();
  // The underflow (0x10) and inexact (0x20) flags are both raised.
  EXPECT_EQ(GetMxcsr() & 0x30, 0x30u);
  EndFlushToZero(saved);
  // End clears the underflow flag it caused but keeps the inexact flag, so 0x1FA0 results.
  EXPECT_EQ(GetMxcsr(), 0x1F80u | 0x20u);

  // Flush-to-zero on, underflow unmasked and its flag set before: all kept.
  SetMxcsr((0x1F80 & ~0x800u) | 0x8000 | 0x10);
  saved = BeginFlushToZero();
  // Begin masks underflow even though it was unmasked before.
  EXPECT_EQ(GetMxcsr() & 0x800, 0x800u);
  EndFlushToZero(saved);
  EXPECT_EQ(GetMxcsr(), (0x1F80u & ~0x800u) | 0x8000u | 0x10u);
}

TEST(Numeric, MxcsrAndX87BitSetters) {
  MxcsrGuard guard;
  SetMxcsr(0x1F80);
  // Each setter returns the previous MXCSR. Setting both rounding bits turns 0x1F80 into 0x7F80;
  // SetMxcsrRounding(0x2000) replaces the whole field, giving 0x3F80; ResetMxcsr returns to
  // 0x1F80.
  EXPECT_EQ(SetMxcsrBits(0x6000, 0x6000), 0x1F80u);
  EXPECT_EQ(GetMxcsr(), 0x7F80u);
  EXPECT_EQ(SetMxcsrRounding(0x2000), 0x7F80u);
  EXPECT_EQ(GetMxcsr(), 0x3F80u);
  EXPECT_EQ(ResetMxcsr(), 0x3F80u);
  EXPECT_EQ(GetMxcsr(), 0x1F80u);

  const uint16_t cw = GetX87Control();
  SetX87Control(0x037F);
  // Under mask 0x0F00, value 0x0E00 replaces bits 8-11 of 0x037F, giving 0x0E7F.
  EXPECT_EQ(SetX87ControlBits(0x0C00 | 0x0200, 0x0F00), 0x037F);
  EXPECT_EQ(GetX87Control(), 0x0E7F);
  EXPECT_EQ(SetX87ControlBits(0x037F, 0x0F3F), 0x0E7F);
  EXPECT_EQ(GetX87Control(), 0x037F);
  SetX87Control(cw);
}

TEST(Numeric, X87FlagWordTranslation) {
  const uint16_t cw = GetX87Control();
  // Round down, 24-bit precision, every exception masked.
  SetX87Control(0x047F & ~0x0300);
  // Passing a zero mask changes nothing and only reports the current control word as flags.
  const uint32_t flags = SetX87ControlFlags(0, 0);
  EXPECT_EQ(GetX87Control(), 0x047F & ~0x0300);
  // Round-down reads as 0x100 in the rounding field and 24-bit precision as 0x20000 in the
  // precision field.
  EXPECT_EQ(flags & 0x300, 0x100u);
  EXPECT_EQ(flags & 0x30000, 0x20000u);
  EXPECT_EQ(flags & 0x8009F, 0x8001Fu);  // the six exception masks
  // Rounding up, then precision 0x30000, which writes back as 24-bit.
  EXPECT_EQ(SetX87ControlFlags(0x200, 0x300) & 0x300, 0x200u);
  EXPECT_EQ(GetX87Control() & 0xC00, 0x800);
  // Precision flag 0x10000 writes x87 precision bits 0x200.
  SetX87ControlFlags(0x10000, 0x30000);
  EXPECT_EQ(GetX87Control() & 0x300, 0x200);
  SetX87ControlFlags(0x30000, 0x30000);
  EXPECT_EQ(GetX87Control() & 0x300, 0x000);
  EXPECT_EQ(X87ControlToFlags(0x0100) & 0x30000, 0u);  // reserved reads as 64-bit
  EXPECT_EQ(X87StatusToFlags(0x3F), 0x8001Fu);
  SetX87Control(cw);
}

TEST(Numeric, DoubleClassification) {
  EXPECT_EQ(IsNanDouble(std::nan("")), 1);
  EXPECT_EQ(IsNanDouble(kInf), 0);
  EXPECT_EQ(IsFiniteDouble(kInf), 0);
  EXPECT_EQ(IsFiniteDouble(-1e308), 1);
  EXPECT_EQ(IsFiniteDouble(std::nan("")), 0);
}

// ---- Cache size -------------------------------------------------------------

using CacheQuery = FakeCpuTest;

// A leaf-4 entry: type, ways, partitions, line size, sets.
FakeCpu::Regs CacheLeaf(uint32_t type, uint32_t ways, uint32_t parts, uint32_t line,
                        uint32_t sets) {
  return {type, ((ways - 1) << 22) | ((parts - 1) << 12) | (line - 1), sets - 1, 0};
}

TEST_F(CacheQuery, OtherVendorFailsOnceForAll) {
  FakeCpu cpu = ModernCpu("AuthenticAMD");
  cpu.Leaf(4, 0, CacheLeaf(3, 16, 1, 64, 1024));
  Install(cpu);
  // The failure is checked twice: the first result is remembered and returned again.
  for (int i = 0; i < 2; ++i) {
    int32_t size = 5;
    EXPECT_EQ(QueryCacheSize(&size), StatusCpuNotSupported);
    EXPECT_EQ(size, -1);
  }
  int32_t line = 5;
  QueryCacheLineSize(&line);
  EXPECT_EQ(line, 0);
  // A null output pointer gets StatusNullPointer even after the query has run.
  EXPECT_EQ(QueryCacheSize(nullptr), StatusNullPointer);
}

TEST_F(CacheQuery, Leaf4TakesTheLargestDataOrUnifiedCacheFirstFound) {
  FakeCpu cpu = ModernCpu();
  cpu.Leaf(4, 0, CacheLeaf(1, 8, 1, 64, 64))          // 32 KB data
      .Leaf(4, 1, CacheLeaf(2, 8, 1, 64, 8192))       // 4 MB instruction: skipped
      .Leaf(4, 2, CacheLeaf(3, 16, 1, 64, 1024))      // 1 MB unified, line 64
      .Leaf(4, 3, CacheLeaf(3, 8, 1, 128, 1024))      // 1 MB unified, line 128
      .Leaf(4, 5, CacheLeaf(3, 16, 1, 64, 65536));    // after the end: unread
  Install(cpu);
  int32_t line = -5;
  QueryCacheLineSize(&line);  // runs the query by itself
  EXPECT_EQ(line, 64);
  int32_t size = 0;
  EXPECT_EQ(QueryCacheSize(&size), StatusOk);
  EXPECT_EQ(size, 1048576);
  // Remembered: the processor is not asked again.
  const int calls = cpu.cpuidCalls;
  EXPECT_EQ(QueryCacheSize(&size), StatusOk);
  EXPECT_EQ(cpu.cpuidCalls, calls);
}

TEST_F(CacheQuery, OnlyInstructionCachesGive37AndZero) {
  FakeCpu cpu = ModernCpu();
  cpu.Leaf(4, 0, CacheLeaf(2, 8, 1, 64, 64));
  Install(cpu);
  for (int i = 0; i < 2; ++i) {
    int32_t size = 5;
    // Status 37 is StatusUnknownCache, and the size is set to 0.
    EXPECT_EQ(QueryCacheSize(&size), StatusUnknownCache);
    EXPECT_EQ(size, 0);
  }
  int32_t line = 5;
  QueryCacheLineSize(&line);
  EXPECT_EQ(line, 0);
}

TEST_F(CacheQuery, DescriptorsOfLeaf2) {
  FakeCpu cpu;
  cpu.Vendor("GenuineIntel", 2);
  // 0x2C and 0x30 are not listed; 0x7D comes before 0x43 in the table; 0xEC
  // sits in a register marked as holding no descriptors.
  cpu.Leaf(2, 0, {0x7D302C01, 0x43, 0x800000EC, 0});
  Install(cpu);
  EXPECT_EQ(CacheSizeFromDescriptors(CacheDescriptorTable), 2097152);
  int32_t size = 0, line = -5;
  EXPECT_EQ(QueryCacheSize(&size), StatusOk);
  EXPECT_EQ(size, 2097152);
  QueryCacheLineSize(&line);
  // Descriptors carry no line size, so the line reads 0.
  EXPECT_EQ(line, 0);

  // A count other than 1 makes the descriptor read give -1.
  cpu.Leaf(2, 0, {0x7D302C02, 0x43, 0, 0});  // two iterations: not read
  EXPECT_EQ(CacheSizeFromDescriptors(CacheDescriptorTable), -1);
  cpu.Leaf(2, 0, {0x00000001, 0x2C, 0, 0});
  EXPECT_EQ(CacheSizeFromDescriptors(CacheDescriptorTable), -1);
}

TEST_F(CacheQuery, UnknownDescriptorsGive37) {
  FakeCpu cpu;
  cpu.Vendor("GenuineIntel", 3).Leaf(2, 0, {0x00302C01, 0, 0, 0});
  Install(cpu);
  int32_t size = 5;
  EXPECT_EQ(QueryCacheSize(&size), StatusUnknownCache);
  EXPECT_EQ(size, 0);
}

TEST_F(CacheQuery, DescriptorTableHas55EntriesLargestFirst) {
  int n = 0;
  // The table ends at a zero key, and sizes must never grow from one entry to the next.
  for (const CacheDescriptor* e = CacheDescriptorTable; e->key; ++e, ++n)
    if (n) {
      EXPECT_LE(e->size, e[-1].size);
    }
  EXPECT_EQ(n, 55);
}

TEST_F(CacheQuery, IdentificationHelpersReadTheirBits) {
  FakeCpu cpu = ModernCpu();
  // In leaf 1, EAX 0x50654 gives family 6, model 5, extended model 5 and stepping 4. EBX bits
  // 16-23 give 0x10, that is 16 logical processors.
  cpu.Leaf(1, 0, {0x50654, 0x00100800, kEcxAvxFma, kEdxBase | (1u << 28) | (1u << 4)});
  cpu.Leaf(0x80000001u, 0, {0, 0, 0, 1u << 29});
  // Leaf 4 EAX bits 26-31 are 7, giving 7 + 1 = 8 cores per package.
  cpu.Leaf(4, 0, {7u << 26 | 1, 0, 0, 0});
  Install(cpu);
  EXPECT_EQ(HasTsc(), 1);
  EXPECT_EQ(HasSse42(), 1);
  EXPECT_EQ(HasMovbe(), 1);
  EXPECT_EQ(HasHyperThreading(), 1);  // 16 logical processors
  EXPECT_EQ(HasLongMode(), 1);
  EXPECT_EQ(QueryCoresPerPackage(), 8);
  EXPECT_EQ(IsAvxStateEnabled(), 1);
  EXPECT_EQ(IsAvx512StateEnabled(), 1);
  CpuInfo info;
  info.unused = 1234;
  FillCpuInfo(&info);
  EXPECT_EQ(info.family, 6);
  EXPECT_EQ(info.model, 5);
  EXPECT_EQ(info.stepping, 4);
  EXPECT_EQ(info.extendedModel, 5);
  // FillCpuInfo leaves the field named unused as it was.
  EXPECT_EQ(info.unused, 1234);
  EXPECT_EQ(info.hasAvx, 1);
  EXPECT_EQ(info.coresPerPackage, 8);
}

}  // namespace
}  // namespace kf::testing
