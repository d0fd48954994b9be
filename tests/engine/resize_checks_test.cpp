// The argument checks of the nearest and linear builders and resize calls:
// their order, their statuses, and that no error touches any output.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/resize/resize_spec.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/resize_test_support.h"

namespace kf::testing {
namespace {

// Parameterised by a level from 0 to 5 (instantiated at the end of the file); every test first
// forces that level through KF_FORCE_LEVEL_OR_SKIP.
class ChecksAtLevel : public ::testing::TestWithParam<int> {};

// Every buffer a resize call may write, canary-filled, and the arguments.
struct CallFixture {
  // The source is 130 x 130 four-byte pixels, all 7. Its content never matters here, because every
  // call in this fixture is refused before pixels are read, except in BordersThatPassTheCheck.
  std::vector<uint8_t> src = std::vector<uint8_t>(4 * 130 * 130, 7);
  // The destination has the source's size and stride 4 * 130 = 520, although the built specs
  // target 120 x 120. Any byte that is no longer kCanary means a refused call wrote output.
  std::vector<uint8_t> dst = std::vector<uint8_t>(4 * 130 * 130, kCanary);
  std::vector<uint8_t> work = std::vector<uint8_t>(1 << 16, kCanary);
  // A zeroed block that no builder has touched; it is passed wherever a spec is expected, to show
  // which checks run before the spec is read.
  std::vector<uint8_t> unbuilt = std::vector<uint8_t>(4096, 0);
  std::unique_ptr<ExactBlock> linear = BuildSpec(kLinear, {130, 130}, {120, 120});
  std::unique_ptr<ExactBlock> nearest = BuildSpec(kNearest, {130, 130}, {120, 120});
  // Built exactly like linear, then marked antialiased by the constructor. This lets a row fail on
  // the antialias flag alone.
  std::unique_ptr<ExactBlock> antialiased = BuildSpec(kLinear, {130, 130}, {120, 120});
  CallFixture() { SpecRecordOf(antialiased->get())->antialias = 1; }

  // Checks only the destination and the work buffer. The spec block is compared separately with
  // memcmp in the test.
  bool OutputsUntouched() const {
    for (uint8_t b : dst)
      if (b != kCanary) return false;
    for (uint8_t b : work)
      if (b != kCanary) return false;
    return true;
  }
};

// One row per check. Each null flag replaces that pointer with nullptr, spec picks the block that
// is passed, and status is the expected return.
struct CallCase {
  const char* name;
  // Kept unsigned so values such as 0xFFFFFFF1 can be written directly; it is cast to int32_t at
  // the call.
  uint32_t border;
  bool nullSrc, nullDst, nullSpec, nullWork;
  enum { Linear, Nearest, Antialiased, Unbuilt } spec;
  EnginePoint offset;
  EngineSize tile;
  EngineStatus status;
};

TEST_P(ChecksAtLevel, LinearCallChecksInOrderAndLeaveOutputsAlone) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // Rows with several faults show which check wins. Border 0 with all four pointers null still
  // gets -225, so the border is checked first. A zero-width tile returns 1 even with an unbuilt
  // block and a negative offset. A negative width gives -13 on an unbuilt block but -6 on a built
  // one, so the spec is checked before the size sign.
  const CallCase cases[] = {
      {"border 0 before null pointers",
       0,
       true,
       true,
       true,
       true,
       CallCase::Unbuilt,
       {0, 0},
       {0, 0},
       -225},
      {"border 0x101", 0x101, false, false, false, false, CallCase::Linear, {0, 0}, {4, 4}, -225},
      {"border 0xF2", 0xF2, false, false, false, false, CallCase::Linear, {0, 0}, {4, 4}, -225},
      {"border 0xFFFFFFF1 is unsigned",
       0xFFFFFFF1u,
       false,
       false,
       false,
       false,
       CallCase::Linear,
       {0, 0},
       {4, 4},
       -225},
      {"null src", 1, true, false, false, false, CallCase::Linear, {0, 0}, {4, 4}, -8},
      {"null dst", 1, false, true, false, false, CallCase::Linear, {0, 0}, {4, 4}, -8},
      {"null spec", 1, false, false, true, false, CallCase::Linear, {0, 0}, {4, 4}, -8},
      {"null work", 1, false, false, false, true, CallCase::Linear, {0, 0}, {4, 4}, -8},
      {"zero width, unbuilt block",
       1,
       false,
       false,
       false,
       false,
       CallCase::Unbuilt,
       {-9, -9},
       {0, -4},
       1},
      {"negative width, unbuilt block",
       1,
       false,
       false,
       false,
       false,
       CallCase::Unbuilt,
       {0, 0},
       {-1, 4},
       -13},
      {"negative width, built spec",
       1,
       false,
       false,
       false,
       false,
       CallCase::Linear,
       {-9, 0},
       {-1, 4},
       -6},
      {"offset x at the destination width",
       1,
       false,
       false,
       false,
       false,
       CallCase::Linear,
       {120, 0},
       {4, 4},
       -11},
      {"offset y negative", 1, false, false, false, false, CallCase::Linear, {0, -1}, {4, 4}, -11},
      {"antialiased spec before method",
       0x31,
       false,
       false,
       false,
       false,
       CallCase::Antialiased,
       {0, 0},
       {4, 4},
       -14},
      {"nearest spec", 0xF1, false, false, false, false, CallCase::Nearest, {0, 0}, {4, 4}, -13},
  };
  // A fresh fixture per row keeps each row's canaries independent of the rows before it.
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    CallFixture f;
    void* spec = c.spec == CallCase::Linear        ? f.linear->get()
                 : c.spec == CallCase::Nearest     ? f.nearest->get()
                 : c.spec == CallCase::Antialiased ? f.antialiased->get()
                                                   : f.unbuilt.data();
    // The first 512 bytes of whichever block is passed are copied, so the memcmp below proves the
    // refused call left the spec unwritten.
    std::vector<uint8_t> specBefore(static_cast<uint8_t*>(spec), static_cast<uint8_t*>(spec) + 512);
    // Both strides are 4 * 130 = 520 bytes. The argument after the border is nullptr in every row.
    EXPECT_EQ(ResampleLinear4x8(c.nullSrc ? nullptr : f.src.data(), 4 * 130,
                                c.nullDst ? nullptr : f.dst.data(), 4 * 130, c.offset, c.tile,
                                static_cast<int32_t>(c.border), nullptr,
                                c.nullSpec ? nullptr : spec, c.nullWork ? nullptr : f.work.data()),
              c.status);
    EXPECT_TRUE(f.OutputsUntouched());
    EXPECT_EQ(std::memcmp(spec, specBefore.data(), 512), 0);
  }
}

// Unlike the linear call, this one has no border argument. The all-null call with a zero tile gets
// -8, so here the pointers are checked before the size.
TEST_P(ChecksAtLevel, NearestCallChecksInOrderAndLeaveOutputsAlone) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  CallFixture f;
  EXPECT_EQ(ResampleNearest4x8(nullptr, 0, nullptr, 0, {0, 0}, {0, 0}, nullptr, nullptr), -8);
  // Height 5 with width 0 on an unbuilt block returns 1, the same zero-size result the linear call
  // gives.
  EXPECT_EQ(ResampleNearest4x8(f.src.data(), 520, f.dst.data(), 520, {0, 0}, {0, 5},
                               f.unbuilt.data(), f.work.data()),
            1);
  EXPECT_EQ(ResampleNearest4x8(f.src.data(), 520, f.dst.data(), 520, {0, 0}, {5, -5},
                               f.unbuilt.data(), f.work.data()),
            -13);
  EXPECT_EQ(ResampleNearest4x8(f.src.data(), 520, f.dst.data(), 520, {0, 0}, {5, -5},
                               f.nearest->get(), f.work.data()),
            -6);
  // y = 120 equals the spec's destination height of 120, so an offset at the edge is refused with
  // -11.
  EXPECT_EQ(ResampleNearest4x8(f.src.data(), 520, f.dst.data(), 520, {0, 120}, {5, 5},
                               f.nearest->get(), f.work.data()),
            -11);
  // A linear spec passed to the nearest call is refused with -13, the same status an unbuilt block
  // gets.
  EXPECT_EQ(ResampleNearest4x8(f.src.data(), 520, f.dst.data(), 520, {0, 0}, {5, 5},
                               f.linear->get(), f.work.data()),
            -13);
  // This changes the fixture's nearest spec for good. Only OutputsUntouched runs after it.
  SpecRecordOf(f.nearest->get())->antialias = 1;
  EXPECT_EQ(ResampleNearest4x8(f.src.data(), 520, f.dst.data(), 520, {0, 0}, {5, 5},
                               f.nearest->get(), f.work.data()),
            -14);
  EXPECT_TRUE(f.OutputsUntouched());
}

// Each listed border, with a built linear spec and a valid tile, must return 0. The streamed
// border names the failing value.
TEST_P(ChecksAtLevel, BordersThatPassTheCheck) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  for (uint32_t border : {0x01u, 0x11u, 0x31u, 0xF1u, 0xF0u}) {
    CallFixture f;
    // Offset (10, 10) keeps every in-memory read inside the 130 x 130 source.
    EXPECT_EQ(ResampleLinear4x8(f.src.data() + 4 * 130 * 10 + 40, 4 * 130, f.dst.data(), 4 * 130,
                                {10, 10}, {20, 20}, static_cast<int32_t>(border), nullptr,
                                f.linear->get(), f.work.data()),
              0)
        << border;
  }
}

// With a 120 x 120 destination, a 130-wide tile at x 0 is cut to 120 columns and returns 48. A
// 100-wide tile at x 50 overhangs to 150 but is cut to 120 - 50 = 70 columns, 4 * 70 * 3 = 840
// bytes, and returns 0. The warning depends on the width alone, not on x + width.
TEST_P(ChecksAtLevel, OversizedTilesAreCutAndWarnOnlyWhenLargerThanTheDestination) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  PaddedImage src(130, 130);
  src.FillRandom(3);
  for (int32_t method : {kLinear, kNearest}) {
    auto spec = BuildSpec(method, {130, 130}, {120, 120});
    TileResult wide = RunTile(method, src, *spec, 120, 120, {0, 0, 130, 3}, 1);
    EXPECT_EQ(wide.status, 48);
    EXPECT_EQ(wide.pixels.size(), 4u * 120 * 3);
    EXPECT_TRUE(wide.canariesIntact);
    TileResult overhang = RunTile(method, src, *spec, 120, 120, {50, 0, 100, 3}, 1);
    EXPECT_EQ(overhang.status, 0);
    EXPECT_EQ(overhang.pixels.size(), 4u * 70 * 3);
    EXPECT_TRUE(overhang.canariesIntact);
  }
}

// From the table: only the linear builder refuses a source side of 1 (-6). A zero side gives 1
// even when the other side is negative, so zero is checked before sign. Any negative side
// otherwise gives -6.
TEST_P(ChecksAtLevel, BuilderChecksLeaveTheBlockAlone) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  struct Case {
    EngineSize src, dst;
    EngineStatus linear, nearest;
  };
  const Case cases[] = {
      {{1, 5}, {4, 4}, -6, 0},   {{5, 1}, {4, 4}, -6, 0}, {{0, 5}, {4, 4}, 1, 1},
      {{-5, 0}, {4, 4}, 1, 1},   {{5, 5}, {4, 0}, 1, 1},  {{-5, 5}, {4, 4}, -6, -6},
      {{5, 5}, {4, -4}, -6, -6}, {{2, 2}, {4, 4}, 0, 0},
  };
  for (const Case& c : cases) {
    // A new canary block per builder call, so a failing builder can be shown to leave every byte
    // unwritten. Successful builds are not inspected.
    std::vector<uint8_t> block(4096, kCanary);
    EngineStatus linear = ResampleInitLinear(c.src, c.dst, block.data());
    EXPECT_EQ(linear, c.linear) << c.src.width << "x" << c.src.height;
    if (linear != 0) {
      for (uint8_t b : block) ASSERT_EQ(b, kCanary);
    }
    std::vector<uint8_t> other(4096, kCanary);
    EngineStatus nearest = ResampleInitNearest(c.src, c.dst, other.data());
    EXPECT_EQ(nearest, c.nearest);
    if (nearest != 0) {
      for (uint8_t b : other) ASSERT_EQ(b, kCanary);
    }
  }
  // A null block with zero sizes returns -8, so the pointer is checked before the sizes.
  EXPECT_EQ(ResampleInitLinear({0, 0}, {0, 0}, nullptr), -8);
  EXPECT_EQ(ResampleInitNearest({0, 0}, {0, 0}, nullptr), -8);
}

// Levels 0 through 5, one run of each test per level.
INSTANTIATE_TEST_SUITE_P(Levels, ChecksAtLevel, ::testing::Range(0, 6));

}  // namespace
}  // namespace kf::testing
