// ResampleWholePictureTile: the tile a caller resizes to get part of a
// whole-picture resize byte for byte at every processor level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/resize/resize_spec.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/resize_test_support.h"
#include "tests/engine/resize_tile_findings.h"

namespace kf::testing {
namespace {

enum class Filter { Nearest, Linear, Cubic, Lanczos, Super, LinearAA, CubicAA, LanczosAA };

struct Scale {
  Filter filter;
  EngineSize src, dst;
  float valueB = 0.0f, valueC = 0.5f;
  int32_t lobes = 3;
};

bool Antialiased(Filter f) {
  return f == Filter::LinearAA || f == Filter::CubicAA || f == Filter::LanczosAA;
}

int32_t Interpolation(Filter f) {
  switch (f) {
    case Filter::Nearest: return 1;
    case Filter::Linear: case Filter::LinearAA: return 2;
    case Filter::Cubic: case Filter::CubicAA: return 6;
    case Filter::Super: return 8;
    default: return 16;
  }
}

// A built spec (empty when the builder refuses the scale).
std::vector<uint8_t> BuildScale(const Scale& s) {
  int32_t specSize = 0, initSize = 0;
  if (ResampleQuerySizes(s.src, s.dst, Interpolation(s.filter), Antialiased(s.filter) ? 1 : 0,
                         &specSize, &initSize) < 0)
    return {};
  std::vector<uint8_t> spec(static_cast<size_t>(specSize)), init(static_cast<size_t>(initSize) + 1);
  void* p = spec.data();
  EngineStatus st = -1;
  switch (s.filter) {
    case Filter::Nearest: st = ResampleInitNearest(s.src, s.dst, p); break;
    case Filter::Linear: st = ResampleInitLinear(s.src, s.dst, p); break;
    case Filter::Cubic: st = ResampleInitCubic(s.src, s.dst, s.valueB, s.valueC, p, init.data()); break;
    case Filter::Lanczos: st = ResampleInitLanczos(s.src, s.dst, s.lobes, p, init.data()); break;
    case Filter::Super: st = ResampleInitSuper(s.src, s.dst, p); break;
    case Filter::LinearAA: st = ResampleInitLinearAA(s.src, s.dst, p, init.data()); break;
    case Filter::CubicAA:
      st = ResampleInitCubicAA(s.src, s.dst, s.valueB, s.valueC, p, init.data());
      break;
    case Filter::LanczosAA: st = ResampleInitLanczosAA(s.src, s.dst, s.lobes, p, init.data()); break;
  }
  if (st < 0) spec.clear();
  return spec;
}

// The tile at `at` of `size` of the scale, in rows of 4 x width bytes.
std::vector<uint8_t> ResizeTile(const Scale& s, const std::vector<uint8_t>& spec,
                                const std::vector<uint8_t>& picture, EnginePoint at,
                                EngineSize size) {
  EnginePoint region{};
  EngineSize regionSize{};
  EXPECT_GE(ResampleSourceRegion(spec.data(), at, size, &region, &regionSize), 0);
  int32_t workSize = 0;
  EXPECT_GE(ResampleQueryWorkSize(spec.data(), size, 4, &workSize), 0);
  std::vector<uint8_t> work(static_cast<size_t>(workSize) + 1);
  std::vector<uint8_t> out(static_cast<size_t>(4) * size.width * size.height);
  const int32_t srcStep = 4 * s.src.width, step = 4 * size.width;
  const uint8_t* src = picture.data() + static_cast<size_t>(region.y) * srcStep + 4 * region.x;
  static const uint8_t bv[4] = {0, 0, 0, 0};
  uint8_t* d = out.data();
  const void* p = spec.data();
  void* w = work.data();
  EngineStatus st = -1;
  switch (s.filter) {
    case Filter::Nearest: st = ResampleNearest4x8(src, srcStep, d, step, at, size, p, w); break;
    case Filter::Super: st = ResampleSuper4x8(src, srcStep, d, step, at, size, p, w); break;
    case Filter::Linear: st = ResampleLinear4x8(src, srcStep, d, step, at, size, 1, bv, p, w); break;
    case Filter::Cubic: st = ResampleCubic4x8(src, srcStep, d, step, at, size, 1, bv, p, w); break;
    case Filter::Lanczos:
      st = ResampleLanczos4x8(src, srcStep, d, step, at, size, 1, bv, p, w);
      break;
    default: st = ResampleAntialias4x8(src, srcStep, d, step, at, size, 1, bv, p, w); break;
  }
  EXPECT_GE(st, 0);
  return out;
}

// The row of `part` (a tile's own resize) that differs from the same
// pixels of `whole`, or -1.
int32_t RowDifferingFromWhole(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole,
                              const EngineRect& tile, int32_t wholeWidth) {
  for (int32_t y = 0; y < tile.height; ++y)
    if (std::memcmp(part.data() + static_cast<size_t>(4) * y * tile.width,
                    whole.data() + 4 * (static_cast<size_t>(tile.y + y) * wholeWidth + tile.x),
                    static_cast<size_t>(4) * tile.width) != 0)
      return y;
  return -1;
}

TEST(WholePictureTile, ChecksInOrderAndLeavesTheOutputAlone) {
  const Scale s{Filter::Nearest, {20, 20}, {10, 10}};
  const std::vector<uint8_t> spec = BuildScale(s);
  std::vector<uint8_t> unbuilt(spec.size(), 0);
  const EngineRect sentinel{-7, -7, -7, -7};
  struct Case {
    const char* name;
    const void* spec;
    bool nullTile;
    EngineRect wanted;
    EngineStatus status;
  } cases[] = {
      {"null spec", nullptr, false, {0, 0, 1, 1}, -8},
      {"null tile", spec.data(), true, {0, 0, 1, 1}, -8},
      {"zero width", spec.data(), false, {0, 0, 0, 1}, -6},
      {"negative height", spec.data(), false, {0, 0, 1, -1}, -6},
      {"size before magic", unbuilt.data(), false, {0, 0, 0, 1}, -6},
      {"not a spec", unbuilt.data(), false, {0, 0, 1, 1}, -13},
      {"negative x", spec.data(), false, {-1, 0, 1, 1}, -11},
      {"y past the destination", spec.data(), false, {0, 10, 1, 1}, -11},
  };
  for (const Case& c : cases) {
    EngineRect out = sentinel;
    EXPECT_EQ(ResampleWholePictureTile(c.spec, c.wanted, c.nullTile ? nullptr : &out), c.status)
        << c.name;
    EXPECT_EQ(std::memcmp(&out, &sentinel, sizeof out), 0) << c.name;
  }
  EngineRect out{};
  EXPECT_EQ(ResampleWholePictureTile(spec.data(), {8, 7, 9, 9}, &out), 0);
  EXPECT_EQ(out.x, 8);  // cut to the destination
  EXPECT_EQ(out.width, 2);
  EXPECT_EQ(out.y, 7);
  EXPECT_EQ(out.height, 3);
}

// The widened tile's columns: the whole picture's run (between its border
// strips) in groups of four from its start; filters that sum every column
// alike keep the wanted tile.
TEST(WholePictureTile, WidensToTheWholePicturesColumnGroups) {
  // Cubic 40 to 60 columns: columns 0 and 1 take taps left of the picture,
  // 58 and 59 right of it; the run between is 2 .. 57.
  const std::vector<uint8_t> spec = BuildScale({Filter::Cubic, {40, 30}, {60, 20}});
  ASSERT_FALSE(spec.empty());
  const ResizeAxis& ax = SpecRecordOf(const_cast<uint8_t*>(spec.data()))->axisX;
  ASSERT_EQ(ax.lowBorderCount, 2);
  ASSERT_EQ(ax.highBorderCount, 2);
  struct Case {
    int32_t x, width, tileX, tileEnd;
  } cases[] = {
      {1, 1, 1, 2},     // the left strip alone
      {0, 5, 0, 6},     // from the left strip into the run
      {2, 4, 2, 6},     // one whole group
      {3, 2, 2, 6},     // inside one group
      {5, 2, 2, 10},    // across two
      {7, 44, 6, 54},
      {7, 50, 6, 58},   // to the run's end, not a group further
      {57, 1, 54, 58},  // the run's odd last column
      {55, 5, 54, 60},  // into the right strip
      {58, 2, 58, 60},  // the right strip alone
  };
  for (const Case& c : cases) {
    EngineRect out{};
    ASSERT_EQ(ResampleWholePictureTile(spec.data(), {c.x, 3, c.width, 5}, &out), 0);
    EXPECT_EQ(out.x, c.tileX) << c.x << " " << c.width;
    EXPECT_EQ(out.x + out.width, c.tileEnd) << c.x << " " << c.width;
    EXPECT_EQ(out.y, 3);
    EXPECT_EQ(out.height, 5);
  }
  // Filters that sum every column alike keep the wanted tile.
  for (Filter f : {Filter::Nearest, Filter::Linear, Filter::Super}) {
    const std::vector<uint8_t> plain = BuildScale({f, {80, 30}, {60, 20}});
    ASSERT_FALSE(plain.empty());
    EngineRect out{};
    ASSERT_EQ(ResampleWholePictureTile(plain.data(), {13, 2, 7, 5}, &out), 0);
    EXPECT_EQ(out.x, 13);
    EXPECT_EQ(out.width, 7);
  }
}

class WholePictureTileAtLevel : public ::testing::TestWithParam<int> {};

// Random scales of every filter (cubic with B and C far from the usual
// pairs too) and random wanted tiles: the chosen tile's pixels are the
// whole picture's, byte for byte.
TEST_P(WholePictureTileAtLevel, ChosenTilesEqualTheWholePicture) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  std::mt19937 random(4600 + GetParam());
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const int count = RunsEmulated() ? 60 : 600;
  int compared = 0;
  for (int n = 0; n < count; ++n) {
    Scale s{static_cast<Filter>(n % 8), {pick(1, 70), pick(1, 40)}, {pick(1, 90), pick(1, 40)}};
    if (n % 5 == 0) {
      s.valueB = static_cast<float>(pick(-30, 30)) / 4.0f;
      s.valueC = static_cast<float>(pick(-30, 30)) / 4.0f;
    } else {
      const float pairs[4][2] = {{0.0f, 0.5f}, {1.0f, 0.0f}, {0.5f, 0.3f}, {1.0f / 3, 1.0f / 3}};
      s.valueB = pairs[n % 4][0];
      s.valueC = pairs[n % 4][1];
    }
    s.lobes = pick(2, 3);
    const std::vector<uint8_t> spec = BuildScale(s);
    if (spec.empty()) continue;
    std::vector<uint8_t> picture(static_cast<size_t>(4) * s.src.width * s.src.height);
    for (uint8_t& b : picture) b = static_cast<uint8_t>(random());
    const std::vector<uint8_t> whole = ResizeTile(s, spec, picture, {0, 0}, s.dst);
    const EngineRect wanted{pick(0, s.dst.width - 1), pick(0, s.dst.height - 1), 0, 0};
    const EngineRect want{wanted.x, wanted.y, pick(1, s.dst.width - wanted.x),
                          pick(1, s.dst.height - wanted.y)};
    EngineRect tile{};
    ASSERT_EQ(ResampleWholePictureTile(spec.data(), want, &tile), 0);
    SCOPED_TRACE(::testing::Message()
                 << "filter " << static_cast<int>(s.filter) << " " << s.src.width << "x"
                 << s.src.height << " to " << s.dst.width << "x" << s.dst.height << " B " << s.valueB
                 << " C " << s.valueC << " lobes " << s.lobes << ": wanted " << want.x << ","
                 << want.y << " " << want.width << "x" << want.height << ", chosen " << tile.x
                 << " " << tile.width);
    ASSERT_LE(tile.x, want.x);
    ASSERT_GE(tile.x, want.x - 3);
    ASSERT_GE(tile.x + tile.width, want.x + want.width);
    ASSERT_LE(tile.x + tile.width, want.x + want.width + 3);
    ASSERT_EQ(tile.y, want.y);
    ASSERT_EQ(tile.height, want.height);
    const std::vector<uint8_t> part =
        ResizeTile(s, spec, picture, {tile.x, tile.y}, {tile.width, tile.height});
    ASSERT_EQ(RowDifferingFromWhole(part, whole, tile, s.dst.width), -1) << "first differing row";
    ++compared;
  }
  EXPECT_GT(compared, count / 2);
}

// The fuzz findings: the tile at the finding's corner, to the right edge,
// chosen for the whole picture's column groups, gives its pixels exactly.
TEST_P(WholePictureTileAtLevel, FuzzFindingsEqualTheWholePicture) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  for (const TileFinding& f : TileFindings()) {
    Scale s{f.antialiased ? Filter::LinearAA : Filter::Cubic, f.src, f.dst};
    if (!f.antialiased) s.valueB = s.valueC = 1.0f / 3;
    const std::vector<uint8_t> spec = BuildScale(s);
    ASSERT_FALSE(spec.empty());
    const std::vector<uint8_t> picture = TileFindingPicture(f);
    const std::vector<uint8_t> whole = ResizeTile(s, spec, picture, {0, 0}, s.dst);
    EngineRect tile{};
    ASSERT_EQ(ResampleWholePictureTile(spec.data(),
                                       {f.at.x, f.at.y, f.dst.width - f.at.x, f.dst.height - f.at.y},
                                       &tile),
              0);
    const std::vector<uint8_t> part =
        ResizeTile(s, spec, picture, {tile.x, tile.y}, {tile.width, tile.height});
    ASSERT_EQ(RowDifferingFromWhole(part, whole, tile, s.dst.width), -1)
        << "finding of level " << f.level << ": first differing row";
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, WholePictureTileAtLevel, ::testing::Range(0, kLevelCount));

}  // namespace
}  // namespace kf::testing
