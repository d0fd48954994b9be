// The size, work-buffer and source-region queries: their documented sizes,
// their check orders and the outputs they leave alone on errors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/resize/resize_spec.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/resize_test_support.h"

namespace kf::testing {
namespace {

// Sentinel stored into every output before a query; an output still holding it afterwards shows
// the query left it alone.
constexpr int32_t kUntouched = -12345;

// One ResampleQuerySizes call: sizes, interpolation and antialias flag in; expected status and the
// two sizes stored out.
struct SizesCase {
  EngineSize src, dst;
  int32_t interpolation, antialias;
  EngineStatus status;
  int32_t spec, init;  // kUntouched when nothing may be stored
};

class QueriesAtLevel : public ::testing::TestWithParam<int> {};

TEST_P(QueriesAtLevel, QuerySizesTable) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // Only the 50x50 to 100x100 antialiased case depends on the level: its spec needs 3408 bytes at
  // levels 1 to 5 and 2992 at level 0.
  const bool vectorLevel = GetParam() >= 1;
  const SizesCase cases[] = {
      {{100, 100}, {50, 50}, 1, 0, 0, 880, 64},
      {{100, 100}, {50, 50}, 2, 0, 0, 1392, 64},
      {{100, 100}, {50, 50}, 6, 0, 0, 3440, 576},
      {{100, 100}, {50, 50}, 16, 0, 0, 4720, 576},
      {{640, 480}, {320, 240}, 8, 0, 0, 640, 64},
      {{100, 100}, {30, 30}, 8, 0, 0, 720, 64},
      {{50, 50}, {100, 100}, 8, 0, -6, kUntouched, kUntouched},
      {{100, 100}, {50, 50}, 2, 1, 0, 4080, 1088},
      {{50, 50}, {100, 100}, 2, 1, 0, vectorLevel ? 3408 : 2992, 2112},
      {{100, 100}, {30, 30}, 6, 1, 0, 7344, 576},
      {{100, 100}, {50, 50}, 1, 1, 46, 880, 64},
      {{100, 100}, {50, 50}, 0, 0, -14, kUntouched, kUntouched},
      {{100, 100}, {50, 50}, 0, 1, -14, kUntouched, kUntouched},
      {{100, 100}, {50, 50}, 3, 0, -23, kUntouched, kUntouched},
      {{-5, 0}, {50, 50}, 2, 0, 1, kUntouched, kUntouched},
      {{-5, 5}, {50, 50}, 2, 0, -6, kUntouched, kUntouched},
      {{4, 4}, {50, 50}, 16, 0, 0, 4 * 128 + 368 + 4 * (480 + 480), 4 * 128 + 64},
      {{1, 5}, {50, 50}, 2, 0, -6, kUntouched, kUntouched},
      {{3, 3}, {50, 50}, 6, 0, -6, kUntouched, kUntouched},
      {{2, 2}, {300000000, 300000000}, 2, 0, -232, kUntouched, kUntouched},
  };
  for (const SizesCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.src.width << "x" << c.src.height << " -> " << c.dst.width
                                      << "x" << c.dst.height << " interpolation " << c.interpolation
                                      << " antialias " << c.antialias);
    // Reset for each case, so a store from an earlier case cannot hide a missing store in this
    // one.
    int32_t spec = kUntouched, init = kUntouched;
    EXPECT_EQ(ResampleQuerySizes(c.src, c.dst, c.interpolation, c.antialias, &spec, &init),
              c.status);
    EXPECT_EQ(spec, c.spec);
    EXPECT_EQ(init, c.init);
  }
  // A null init pointer gives -8 even with zero sizes and an unknown interpolation, which alone
  // would give 1 or a negative code. The pointer check therefore runs first, and the spec output
  // still stays untouched.
  int32_t spec = kUntouched;
  EXPECT_EQ(ResampleQuerySizes({0, 0}, {0, 0}, 99, 0, &spec, nullptr), -8);
  EXPECT_EQ(spec, kUntouched);
}

// A spec record of the given method and sizes, written field by field for
// the methods whose builders live elsewhere.
struct CraftedSpec {
  // 512 zeroed bytes; the record sits wherever SpecRecordOf places it inside them, and the rest
  // stays zero.
  std::vector<uint8_t> block = std::vector<uint8_t>(512, 0);
  CraftedSpec(int32_t method, int32_t radius, int32_t sW, int32_t sH, int32_t dW, int32_t dH,
              int32_t gcdX, int32_t gcdY) {
    ResizeSpec* s = SpecRecordOf(block.data());
    s->magic = 0x4B617389;
    s->method = method;
    s->radiusX = s->radiusY = radius;
    // Periods are the lengths divided by the given gcd, e.g. 100 / 50 = 2 against 50 / 50 = 1. The
    // trailing nulls and zeros leave every table and border count empty.
    s->axisX = {sW, dW, sW / gcdX, dW / gcdX, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0};
    s->axisY = {sH, dH, sH / gcdY, dH / gcdY, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0};
  }
};

TEST_P(QueriesAtLevel, WorkSizes) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  auto linear = BuildSpec(kLinear, {100, 100}, {50, 50});
  auto nearest = BuildSpec(kNearest, {100, 100}, {50, 50});
  // A method-6 record with radius 2, and a method-8 record whose 640:320 and 480:240 axes both
  // reduce to the period pair 2:1.
  CraftedSpec cubic(6, 2, 100, 100, 50, 50, 50, 50);
  CraftedSpec super(8, 0, 640, 480, 320, 240, 320, 240);
  struct Case {
    const void* spec;
    EngineSize tile;
    int32_t channels;
    EngineStatus status;
    int32_t size;
  };
  // The tile {0, -1} with 7 channels gives 1 and stores nothing, so an empty tile is reported
  // before the channel count is checked. The tile {-1, 5} gives -53 with 2 channels but -6 with 3,
  // so 2 channels are rejected before the negative width.
  const Case cases[] = {
      {linear->get(), {50, 50}, 4, 0, 2112},
      {linear->get(), {50, 50}, 1, 0, 2112},  // rows are sized for four channels always
      {nearest->get(), {50, 50}, 4, 0, 512},
      {cubic.block.data(), {50, 50}, 4, 0, 3712},
      {super.block.data(), {320, 240}, 4, 0, 12616},
      {linear->get(), {60, 50}, 4, 48, 2112},
      {linear->get(), {0, -1}, 7, 1, kUntouched},
      {linear->get(), {-1, 5}, 2, -53, kUntouched},
      {linear->get(), {-1, 5}, 3, -6, kUntouched},
      {nullptr, {5, 5}, 4, -8, kUntouched},
  };
  for (const Case& c : cases) {
    int32_t size = kUntouched;
    EXPECT_EQ(ResampleQueryWorkSize(c.spec, c.tile, c.channels, &size), c.status);
    EXPECT_EQ(size, c.size);
  }
  std::vector<uint8_t> unbuilt(512, 0);
  int32_t size = kUntouched;
  EXPECT_EQ(ResampleQueryWorkSize(unbuilt.data(), {5, 5}, 2, &size), -13);  // magic before channels
  // A null size pointer gives -8, and neither this call nor the unbuilt block's -13 stores
  // anything.
  EXPECT_EQ(ResampleQueryWorkSize(linear->get(), {5, 5}, 4, nullptr), -8);
  EXPECT_EQ(size, kUntouched);
}

TEST_P(QueriesAtLevel, SourceRegions) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // The x axis shrinks 100 to 40 (2.5 source columns a position), and the y axis grows 80 to 160
  // (half a row a position).
  auto linear = BuildSpec(kLinear, {100, 80}, {40, 160});
  struct Case {
    EnginePoint offset;
    EngineSize tile;
    EngineStatus status;
    EnginePoint origin;
    EngineSize size;
  };
  // Sentinel origin and size: cases that expect an error expect these back unchanged.
  const EnginePoint kNoPoint{kUntouched, kUntouched};
  const EngineSize kNoSize{kUntouched, kUntouched};
  // Unlike the work-size query, a zero or negative tile side here gives -6. An offset at or past
  // the destination edge (x = 40) or below zero gives -11.
  const Case cases[] = {
      // Last tile: reaches the last source column and row exactly.
      {{30, 150}, {10, 10}, 0, {75, 75}, {25, 5}},
      // Overhanging the destination only: cut, no warning.
      {{30, 150}, {20, 20}, 0, {75, 75}, {25, 5}},
      // Larger than the destination: cut, 48.
      {{0, 0}, {50, 10}, 48, {0, 0}, {100, 5}},
      // Inner tile: first tap of its last position.
      {{10, 20}, {10, 20}, 0, {25, 10}, {24, 10}},
      {{0, 0}, {0, 5}, -6, kNoPoint, kNoSize},
      {{0, 0}, {5, -1}, -6, kNoPoint, kNoSize},
      {{40, 0}, {5, 5}, -11, kNoPoint, kNoSize},
      {{0, -1}, {5, 5}, -11, kNoPoint, kNoSize},
  };
  for (const Case& c : cases) {
    EnginePoint origin = kNoPoint;
    EngineSize size = kNoSize;
    EXPECT_EQ(ResampleSourceRegion(linear->get(), c.offset, c.tile, &origin, &size), c.status)
        << c.offset.x << "," << c.offset.y;
    EXPECT_EQ(origin.x, c.origin.x);
    EXPECT_EQ(origin.y, c.origin.y);
    EXPECT_EQ(size.width, c.size.width);
    EXPECT_EQ(size.height, c.size.height);
  }
  std::vector<uint8_t> unbuilt(512, 0);
  EnginePoint origin = kNoPoint;
  EngineSize size = kNoSize;
  // An all-zero block fails the spec check with -13; a null origin pointer gives -8, and neither
  // call writes.
  EXPECT_EQ(ResampleSourceRegion(unbuilt.data(), {0, 0}, {1, 1}, &origin, &size), -13);
  EXPECT_EQ(ResampleSourceRegion(linear->get(), {0, 0}, {1, 1}, nullptr, &size), -8);
  EXPECT_EQ(origin.x, kUntouched);
  EXPECT_EQ(size.width, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Levels, QueriesAtLevel, ::testing::Range(0, 6));

}  // namespace
}  // namespace kf::testing
