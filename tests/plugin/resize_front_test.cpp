/*
 * Drives the resize front end against a fake engine that records each call with its arguments and
 * can be given a status per call name. A full resize makes four calls in order: a size query, a
 * filter build, a work-size query, then the resize itself. The spec cache record keeps the buffers
 * and a key, so a repeat call with the same key makes only the resize call, while a changed key or
 * a failed resize builds again. Strip resizing splits the build, done once, from the region,
 * work-size and resize calls made for each strip.
 */
#include "plugin/resize_front.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/plugin/fake_engine.h"

namespace kf::plugin {
namespace {

using kf::test::EngineCall;
using kf::test::FakeEngine;
using Names = std::vector<std::string>;

// One row gives the expected arguments of each call; valueB and valueC are -1 and lobes is 0 where
// the build call records none.
struct ModeCase {
  uint32_t mode;
  EngineSize src, dst;
  int32_t interpolation;
  int32_t antialias;
  const char* builder;
  const char* resize;
  float valueB, valueC;
  int32_t lobes;
  int32_t border;  // -1: the call takes no border
};

// Antialias flag, ORed into a mode word.
constexpr uint32_t AA = ModeAntialiasBit;

// Modes 0, 1, 3 and 9 all give nearest, and 0x40000002 gives linear like 2. Modes 4 to 7 give
// cubic with their own B and C values. Mode 8 gives super only when both sides shrink and
// otherwise cubic with B 0 and C 0.5. The antialias bit switches linear, cubic and Lanczos to
// their antialias builders, while nearest and super keep theirs.
const ModeCase ModeCases[] = {
    {1, {40, 30}, {20, 10}, 1, 0, "InitNearest", "Nearest", -1, -1, 0, -1},
    {1 | AA, {40, 30}, {20, 10}, 1, 1, "InitNearest", "Nearest", -1, -1, 0, -1},
    {3, {40, 30}, {20, 10}, 1, 0, "InitNearest", "Nearest", -1, -1, 0, -1},
    {9, {40, 30}, {20, 10}, 1, 0, "InitNearest", "Nearest", -1, -1, 0, -1},
    {0, {40, 30}, {20, 10}, 1, 0, "InitNearest", "Nearest", -1, -1, 0, -1},
    {2, {40, 30}, {80, 60}, 2, 0, "InitLinear", "Linear", -1, -1, 0, 1},
    {2 | AA, {40, 30}, {80, 60}, 2, 1, "InitLinearAA", "Antialias", -1, -1, 0, 1},
    {0x40000002, {40, 30}, {80, 60}, 2, 0, "InitLinear", "Linear", -1, -1, 0, 1},
    {4, {40, 30}, {80, 60}, 6, 0, "InitCubic", "Cubic", 0.0f, 0.5f, 0, 1},
    {5, {40, 30}, {80, 60}, 6, 0, "InitCubic", "Cubic", 1.0f, 0.0f, 0, 1},
    {6, {40, 30}, {80, 60}, 6, 0, "InitCubic", "Cubic", 0.0f, 0.5f, 0, 1},
    {7, {40, 30}, {80, 60}, 6, 0, "InitCubic", "Cubic", 0.5f, 0.3f, 0, 1},
    {7 | AA, {40, 30}, {80, 60}, 6, 1, "InitCubicAA", "Antialias", 0.5f, 0.3f, 0, 1},
    {8, {400, 300}, {399, 299}, 8, 0, "InitSuper", "Super", -1, -1, 0, -1},
    {8 | AA, {400, 300}, {399, 299}, 8, 1, "InitSuper", "Super", -1, -1, 0, -1},
    {8, {400, 300}, {200, 300}, 6, 0, "InitCubic", "Cubic", 0.0f, 0.5f, 0, 1},
    {8, {400, 300}, {400, 200}, 6, 0, "InitCubic", "Cubic", 0.0f, 0.5f, 0, 1},
    {8 | AA, {100, 100}, {200, 200}, 6, 1, "InitCubicAA", "Antialias", 0.0f, 0.5f, 0, 1},
    {16, {40, 30}, {80, 60}, 16, 0, "InitLanczos", "Lanczos", -1, -1, 3, 1},
    {16 | AA, {40, 30}, {80, 60}, 16, 1, "InitLanczosAA", "Antialias", -1, -1, 3, 1},
};

TEST(ResizeByMode, EachModeWordMakesItsEngineCalls) {
  for (const ModeCase& m : ModeCases) {
    SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << m.mode << std::dec << " "
                                    << m.src.width << "x" << m.src.height << " -> "
                                    << m.dst.width << "x" << m.dst.height);
    FakeEngine fake;
    std::vector<uint8_t> src(size_t(m.src.width) * m.src.height * 4);
    std::vector<uint8_t> dst(size_t(m.dst.width) * m.dst.height * 4);
    ResizeSpecCache cache;
    ASSERT_TRUE(ResizeByMode(&cache, src.data(), m.src.width * 4, m.src, dst.data(),
                             m.dst.width * 4, m.dst, m.mode));
    // The four calls must come in exactly this order.
    ASSERT_EQ(fake.Names(), (Names{"QuerySizes", m.builder, "QueryWorkSize", m.resize}));
    const EngineCall& query = fake.calls[0];
    EXPECT_EQ(query.interpolation, m.interpolation);
    EXPECT_EQ(query.antialias, m.antialias);
    EXPECT_EQ(query.srcSize.width, m.src.width);
    EXPECT_EQ(query.dstSize.height, m.dst.height);
    const EngineCall& build = fake.calls[1];
    EXPECT_EQ(build.valueB, m.valueB);
    EXPECT_EQ(build.valueC, m.valueC);
    EXPECT_EQ(build.lobes, m.lobes);
    EXPECT_EQ(build.spec, cache.spec);
    // Only the cubic, Lanczos and antialias builders take the init buffer.
    const bool takesInit = build.name != "InitNearest" && build.name != "InitSuper" &&
                           build.name != "InitLinear";
    EXPECT_EQ(build.initBuffer, takesInit ? cache.initBuffer : nullptr);
    EXPECT_EQ(fake.calls[2].spec, cache.spec);
    EXPECT_EQ(fake.calls[2].channels, 4);
    const EngineCall& resize = fake.calls[3];
    EXPECT_EQ(resize.border, m.border);
    // When the call takes a border, it also gets a non-null border value of 0.
    if (m.border >= 0) {
      ASSERT_FALSE(resize.borderValueNull);
      EXPECT_EQ(resize.borderValue, 0u);
    }
    EXPECT_EQ(resize.src, src.data());
    EXPECT_EQ(resize.srcStep, m.src.width * 4);
    EXPECT_EQ(resize.dst, dst.data());
    EXPECT_EQ(resize.dstOffset.x, 0);
    EXPECT_EQ(resize.dstOffset.y, 0);
    EXPECT_EQ(resize.dstSize.width, m.dst.width);
    EXPECT_EQ(resize.dstSize.height, m.dst.height);
    EXPECT_EQ(resize.spec, cache.spec);
    EXPECT_EQ(resize.workBuffer, cache.workBuffer);
    // The record's key: the table's mode value (1 for unlisted ones).
    EXPECT_EQ(cache.interpolation, m.interpolation);
    EXPECT_EQ(cache.antialias, m.antialias);
    EXPECT_EQ(cache.channels, 4);
    EXPECT_EQ(cache.valid, 1);
  }
}

TEST(ResizeByMode, BuffersAreSizedFromTheQueriesAnd128ByteAligned) {
  FakeEngine fake;
  fake.specSize = 1000;
  fake.initSize = 0;
  fake.workSize = 5000;
  std::vector<uint8_t> src(16 * 16 * 4), dst(8 * 8 * 4);
  ResizeSpecCache cache;
  ASSERT_TRUE(ResizeByMode(&cache, src.data(), 64, {16, 16}, dst.data(), 32, {8, 8}, 4));
  // Each size rounds up to a multiple of 128 and then adds one more block: 1000 becomes 1152, 0
  // becomes 128 and 5000 becomes 5248.
  EXPECT_EQ(cache.specCapacity, 1152);
  EXPECT_EQ(cache.initCapacity, 128);
  EXPECT_EQ(cache.workCapacity, 5248);
  // All three buffers start on a 128-byte boundary.
  for (const void* p : {cache.spec, cache.initBuffer, cache.workBuffer})
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 128, 0u);
  EXPECT_EQ(cache.mode, 4);
}

TEST(ResizeByMode, BufferSizesRoundTo128PlusOneBlock) {
  // 0 gives 128, 1 and 128 give 256, and 129 gives 384; a negative size gives -1.
  EXPECT_EQ(ResizeBufferBytes(0), 128);
  EXPECT_EQ(ResizeBufferBytes(1), 256);
  EXPECT_EQ(ResizeBufferBytes(128), 256);
  EXPECT_EQ(ResizeBufferBytes(129), 384);
  EXPECT_EQ(ResizeBufferBytes(-1), -1);
  void* buffer = nullptr;
  int64_t capacity = 0;
  ASSERT_TRUE(ResizeBuffer(&buffer, &capacity, 100));
  EXPECT_EQ(capacity, 256);
  // A request that cannot be met frees the old block rather than keep a
  // smaller one.
  EXPECT_FALSE(ResizeBuffer(&buffer, &capacity, int64_t{1} << 50));
  // The failed request leaves a null buffer with zero capacity.
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(capacity, 0);
}

TEST(ResizeByMode, NegativeStatusFailsAndWritesNothing) {
  const char* steps[] = {"QuerySizes", "InitLinear", "QueryWorkSize", "Linear"};
  for (const char* failing : steps) {
    SCOPED_TRACE(failing);
    FakeEngine fake;
    // Each step in turn fails with a negative status; the record must stay invalid and no later
    // call may be made.
    fake.status[failing] = -6;
    std::vector<uint8_t> src(4 * 4 * 4), dst(8 * 8 * 4, 0xAB);
    ResizeSpecCache cache;
    EXPECT_FALSE(ResizeByMode(&cache, src.data(), 16, {4, 4}, dst.data(), 32, {8, 8}, 2));
    EXPECT_EQ(cache.valid, 0);
    EXPECT_EQ(fake.Names().back(), failing);  // nothing after the failed call
    // Only a failing resize call may already have touched the destination.
    if (std::string(failing) != "Linear") {
      EXPECT_EQ(dst, std::vector<uint8_t>(8 * 8 * 4, 0xAB));
    }
  }
}

TEST(ResizeByMode, WarningsAndUnbuiltFiltersAnswerAsStatusesSay) {
  std::vector<uint8_t> src(4 * 4 * 4), dst(8 * 8 * 4);
  {
    FakeEngine fake;
    // Positive statuses count as warnings, so the call still succeeds; a null cache is accepted.
    fake.status["QuerySizes"] = 46;
    fake.status["Cubic"] = 48;
    EXPECT_TRUE(ResizeByMode(nullptr, src.data(), 16, {4, 4}, dst.data(), 32, {8, 8}, 5));
  }
  {
    FakeEngine fake;
    // A failing builder ends the sequence after two calls.
    fake.status["InitLanczosAA"] = -9999;  // an engine path not built yet
    EXPECT_FALSE(ResizeByMode(nullptr, src.data(), 16, {4, 4}, dst.data(), 32, {8, 8}, 16 | AA));
    EXPECT_EQ(fake.Names(), (Names{"QuerySizes", "InitLanczosAA"}));
  }
}

TEST(ResizeByMode, CacheRecordIsReusedWhileItsKeyHolds) {
  FakeEngine fake;
  std::vector<uint8_t> src(16 * 16 * 4), dst(8 * 8 * 4);
  ResizeSpecCache cache;
  ASSERT_TRUE(ResizeByMode(&cache, src.data(), 64, {16, 16}, dst.data(), 32, {8, 8}, 2));
  fake.calls.clear();
  // Same key, so only the resize call is made.
  ASSERT_TRUE(ResizeByMode(&cache, src.data(), 64, {16, 16}, dst.data(), 32, {8, 8}, 2));
  EXPECT_EQ(fake.Names(), (Names{"Linear"}));
  fake.calls.clear();
  // A changed destination height changes the key, so all four calls run again.
  ASSERT_TRUE(ResizeByMode(&cache, src.data(), 64, {16, 16}, dst.data(), 32, {8, 7}, 2));
  EXPECT_EQ(fake.Names().size(), 4u);
  // A failed resize invalidates the record: the next call builds again.
  fake.status["Linear"] = -8;
  EXPECT_FALSE(ResizeByMode(&cache, src.data(), 64, {16, 16}, dst.data(), 32, {8, 7}, 2));
  fake.status.clear();
  fake.calls.clear();
  ASSERT_TRUE(ResizeByMode(&cache, src.data(), 64, {16, 16}, dst.data(), 32, {8, 7}, 2));
  EXPECT_EQ(fake.Names().size(), 4u);
  // Mode 4 and mode 6 share a filter but not a key.
  fake.calls.clear();
  // Modes 4 and 6 build the same cubic filter but have different keys, so each builds: four calls
  // each, eight in all.
  ASSERT_TRUE(ResizeByMode(&cache, src.data(), 64, {16, 16}, dst.data(), 32, {8, 7}, 4));
  ASSERT_TRUE(ResizeByMode(&cache, src.data(), 64, {16, 16}, dst.data(), 32, {8, 7}, 6));
  EXPECT_EQ(fake.Names().size(), 8u);
}

TEST(StripBorderType, MarksTheSidesANeighbouringStripHolds) {
  // StripBorderType(1, 100, start, height): 0x10 marks rows above the strip and 0x20 rows below
  // it; for example rows 40 to 69 have both, giving 0x31.
  EXPECT_EQ(StripBorderType(1, 100, 0, 100), 1);
  EXPECT_EQ(StripBorderType(1, 100, 0, 40), 0x21);
  EXPECT_EQ(StripBorderType(1, 100, 40, 60), 0x11);
  EXPECT_EQ(StripBorderType(1, 100, 40, 30), 0x31);
}

TEST(ResizeStrip, BuildsOnceThenResizesEachStripFromItsRegion) {
  FakeEngine fake;
  std::vector<uint8_t> src(20 * 20 * 4), dst(10 * 10 * 4);
  ResizeSpecCache record;
  // Preparing makes only the size query and the build; it leaves the work buffer null and the key
  // unwritten.
  ASSERT_TRUE(PrepareResizeSpec(&record, {20, 20}, {10, 10}, 7));
  EXPECT_EQ(fake.Names(), (Names{"QuerySizes", "InitCubic"}));
  EXPECT_EQ(record.workBuffer, nullptr);
  EXPECT_EQ(record.valid, 0);  // the key is not written
  fake.calls.clear();
  // Resizes the strip at offset {0, 4} with size {10, 3}: the region, work-size and resize calls,
  // using the prepared spec.
  ASSERT_TRUE(ResizeStrip(&record, src.data(), 80, {20, 20}, dst.data(), 40, {10, 10}, 7,
                          0x31, {0, 4}, {10, 3}));
  ASSERT_EQ(fake.Names(), (Names{"SourceRegion", "QueryWorkSize", "Cubic"}));
  const EngineCall& resize = fake.calls[2];
  // The fake's region starts one column right and one row above the strip.
  EXPECT_EQ(resize.src, src.data() + 3 * 80 + 4);
  // The strip's output starts at destination row 4, at 40 bytes per row.
  EXPECT_EQ(resize.dst, dst.data() + 4 * 40);
  EXPECT_EQ(resize.border, 0x31);
  EXPECT_EQ(resize.dstOffset.y, 4);
  EXPECT_EQ(resize.dstSize.height, 3);
  EXPECT_NE(resize.workBuffer, nullptr);
  fake.status["Cubic"] = -13;
  EXPECT_FALSE(ResizeStrip(&record, src.data(), 80, {20, 20}, dst.data(), 40, {10, 10}, 7,
                           0x31, {0, 4}, {10, 3}));
}

}  // namespace
}  // namespace kf::plugin
