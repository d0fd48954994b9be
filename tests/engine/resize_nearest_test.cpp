// Nearest-neighbour resize: index rule, copies at every processor level
// against the scalar model, tiles and the builder's header.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/core/cpu.h"
#include "engine/core/numeric.h"
#include "engine/resize/resize_spec.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/resize_model.h"
#include "tests/engine/resize_test_support.h"

namespace kf::testing {
namespace {

class NearestAtLevel : public ::testing::TestWithParam<int> {
 protected:
  bool Fused() const { return GetParam() >= 4; }
};

TEST_P(NearestAtLevel, IndexTablesFollowThePixelCentres) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  struct Case {
    int32_t src, dst;
    std::vector<int32_t> index;
  };
  const Case cases[] = {
      {3, 2, {0, 2}},       {4, 2, {0, 2}},       {5, 2, {1, 3}},          {2, 1, {0}},
      {2, 4, {0, 0, 1, 1}}, {1, 4, {0, 0, 0, 0}}, {5, 5, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    auto block = BuildSpec(kNearest, {c.src, 1}, {c.dst, 1});
    const ResizeSpec* s = SpecRecordOf(block->get());
    EXPECT_EQ(std::vector<int32_t>(s->axisX.indexTable, s->axisX.indexTable + c.dst), c.index)
        << c.src << " -> " << c.dst;
    EXPECT_EQ(s->method, 1);
    EXPECT_EQ(s->workType, 13);
    EXPECT_EQ(s->weightFormat, 2);
    EXPECT_EQ(s->dataType, 0);
    EXPECT_EQ(s->srcWidth, 0);
    EXPECT_EQ(s->axisX.fixedWeights, nullptr);
    EXPECT_EQ(s->axisX.lowBorderCount, 0);
    // The y table comes first, the x table directly behind it.
    EXPECT_EQ(s->axisY.indexTable, reinterpret_cast<const int32_t*>(s + 1));
    EXPECT_EQ(s->axisX.indexTable, s->axisY.indexTable + 1);
  }
}

TEST_P(NearestAtLevel, LargeCentresOnABoundaryTakeTheUpperPixel) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  // Ratio 2: (2^19 + 0.5) * 2 - 1e-10 rounds back to 2^20 + 1.
  const int32_t dst = (1 << 19) + 1;
  auto block = BuildSpec(kNearest, {2 * dst, 1}, {dst, 1});
  const ResizeSpec* s = SpecRecordOf(block->get());
  EXPECT_EQ(s->axisX.indexTable[1 << 18], (1 << 19) + 0);  // (2^18 + .5) * 2 - 1e-10 < 2^19 + 1
  EXPECT_EQ(s->axisX.indexTable[1 << 19], (1 << 20) + 1);
}

TEST_P(NearestAtLevel, RandomTilesMatchTheModel) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  RandomTileSweep(kNearest, Fused(), 99 + static_cast<uint32_t>(GetParam()));
}

TEST_P(NearestAtLevel, EqualSizesReproduceTheSourceAlphaIncluded) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  PaddedImage src(45, 7);
  src.FillRandom(5);
  for (int32_t x = 0; x < 45; ++x) src.at(x, 3)[3] = 0;  // a transparent row stays transparent
  auto spec = BuildSpec(kNearest, {45, 7}, {45, 7});
  TileResult r = RunTile(kNearest, src, *spec, 45, 7, {0, 0, 45, 7}, 0);
  EXPECT_EQ(r.pixels, src.bytes());
}

TEST_P(NearestAtLevel, TileAtAnOffsetStartsAtItsSourceRegion) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  auto spec = BuildSpec(kNearest, {100, 100}, {50, 50});
  EnginePoint origin{};
  EngineSize size{};
  EXPECT_EQ(ResampleSourceRegion(spec->get(), {10, 0}, {5, 1}, &origin, &size), 0);
  EXPECT_EQ(origin.x, 20);
  EXPECT_EQ(size.width, 9);  // every second column, 20 to 28
  PaddedImage src(100, 100);
  for (int32_t x = 0; x < 100; ++x) src.at(x, 0)[0] = static_cast<uint8_t>(x);
  TileResult r = RunTile(kNearest, src, *spec, 50, 50, {10, 0, 5, 1}, 0);
  EXPECT_EQ(r.pixels[0], 20);
  EXPECT_EQ(r.pixels[4], 22);
  EXPECT_EQ(r.pixels[16], 28);
}

INSTANTIATE_TEST_SUITE_P(Levels, NearestAtLevel, ::testing::Range(0, 6));

// Levels 4 and 5 copy eight pixels per store, and with streaming stores once a tile
// outgrows the cache, when the active features name AVX2 and MPX; the
// bytes stay those of the model.
class NearestFeatureCopy : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!MachineHasLevel(GetParam())) GTEST_SKIP() << "processor lacks level " << GetParam();
    ASSERT_TRUE(ForceCpuLevel(GetParam()));
    CpuFeatureMask active = 0;
    ASSERT_EQ(QueryCpuFeatures(&active, nullptr), 0);
    SetActiveFeatures(active | FeatureAVX2 | FeatureMPX);
  }
  void TearDown() override { RestoreCpuLevel(); }
};

TEST_P(NearestFeatureCopy, WideCopiesMatchTheModel) {
  RandomTileSweep(kNearest, true, 7 + static_cast<uint32_t>(GetParam()));
}

// The machine's own processor, except that it names the vendor whose cache
// leaf the engine reads and reports one 64 KiB cache with 64-byte lines.
class SmallCacheProbe final : public CpuProbe {
 public:
  void Cpuid(int32_t out[4], int32_t leaf, int32_t subleaf) const override {
    HardwareCpuProbe().Cpuid(out, leaf, subleaf);
    if (leaf == 0) {
      if (out[0] < 4) out[0] = 4;
      std::memcpy(&out[1], "Genu", 4);
      std::memcpy(&out[3], "ineI", 4);
      std::memcpy(&out[2], "ntel", 4);
    } else if (leaf == 4) {
      // Unified cache: 4 ways x 1 partition x 64-byte lines x 256 sets.
      out[0] = subleaf == 0 ? 3 : 0;
      out[1] = subleaf == 0 ? (3 << 22) | 63 : 0;
      out[2] = subleaf == 0 ? 255 : 0;
      out[3] = 0;
    }
  }
  uint64_t Xgetbv(uint32_t index) const override { return HardwareCpuProbe().Xgetbv(index); }
};

TEST_P(NearestFeatureCopy, StreamedCopiesMatchTheModel) {
  static const SmallCacheProbe probe;
  SetCpuProbeForTesting(&probe);
  SetUp();  // the probe forgot the forced level's features
  int32_t cacheSize = 0, lineSize = 0;
  ASSERT_EQ(QueryCacheSize(&cacheSize), 0);
  QueryCacheLineSize(&lineSize);
  ASSERT_EQ(cacheSize, 65536);
  ASSERT_EQ(lineSize, 64);
  // 4 x 131 x 130 destination bytes alone outgrow the cache.
  PaddedImage src(97, 150);
  src.FillRandom(11);
  auto spec = BuildSpec(kNearest, {97, 150}, {131, 130});
  for (Tile tile : {Tile{0, 0, 131, 130}, Tile{3, 5, 128, 125}}) {
    TileResult r = RunTile(kNearest, src, *spec, 131, 130, tile, 1);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.canariesIntact);
    EXPECT_EQ(r.pixels, ModelTile(kNearest, src, 131, 130, tile, 1, true));
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, NearestFeatureCopy, ::testing::Values(4, 5));

}  // namespace
}  // namespace kf::testing
