// Super-sampling shrink: the coverage tables, the checks of both entry
// points, and tiles at every processor level against a plain scalar model of
// the any-ratio arithmetic of that level (exact where the level's kernel is
// that arithmetic; elsewhere the exact coverage mean rounded, within one of
// the model only near a rounding boundary), plus the rounding cases that tell
// the ratio kernels' formulas apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/resize/resize_spec.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/resize_test_support.h"

namespace kf::testing {
namespace {

constexpr int32_t kSuper = 8;

std::unique_ptr<ExactBlock> SuperSpec(EngineSize src, EngineSize dst) {
  int32_t specSize = 0, initSize = 0;
  EXPECT_EQ(ResampleQuerySizes(src, dst, kSuper, 0, &specSize, &initSize), 0);
  auto block = std::make_unique<ExactBlock>(specSize);
  EXPECT_EQ(ResampleInitSuper(src, dst, block->get()), 0);
  return block;
}

uint32_t Taps(uint32_t s, uint32_t d) {
  uint32_t r = s % d;
  return s / d + (r == 0 ? 0 : r == 1 ? 1 : 2);
}

struct Entry {
  int32_t index;
  float weight;
};

std::vector<Entry> XTable(const ResizeSpec* spec) {
  const ResizeAxis& a = spec->axisX;
  size_t n = static_cast<size_t>(a.dstPeriod) * Taps(a.srcPeriod, a.dstPeriod);
  std::vector<Entry> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = {a.indexTable[i], a.floatWeights[i]};
  return v;
}

// ---- Coverage tables ---------------------------------------------------------

TEST(SuperSpec, TablesOfTheListedRatios) {
  const float t = 1.0f / 3, tt = 2.0f / 3;
  struct Case {
    int32_t s, d;
    std::vector<Entry> table;
  } cases[] = {
      {2, 1, {{0, 1}, {1, 1}}},
      {3, 2, {{0, 1}, {1, 0.5f}, {1, 0.5f}, {2, 1}}},
      {4, 3, {{0, 1}, {1, t}, {1, tt}, {2, tt}, {2, t}, {3, 1}}},
      {5, 2, {{0, 1}, {1, 1}, {2, 0.5f}, {2, 0.5f}, {3, 1}, {4, 1}}},
      {5, 3, {{0, 1}, {1, tt}, {1, 0}, {1, t}, {2, 1}, {3, t}, {3, tt}, {4, 1}, {4, 0}}},
      {7, 2, {{0, 1}, {1, 1}, {2, 1}, {3, 0.5f}, {3, 0.5f}, {4, 1}, {5, 1}, {6, 1}}},
      {9, 4, {{0, 1}, {1, 1}, {2, 0.25f}, {2, 0.75f}, {3, 1}, {4, 0.5f},
              {4, 0.5f}, {5, 1}, {6, 0.75f}, {6, 0.25f}, {7, 1}, {8, 1}}},
      {8, 3, {{0, 1}, {1, 1}, {2, tt}, {2, 0}, {2, t}, {3, 1}, {4, 1}, {5, t},
              {5, tt}, {6, 1}, {7, 1}, {7, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.s) + ":" + std::to_string(c.d));
    // Periods repeated 30 times: the tables hold one period only.
    auto block = SuperSpec({30 * c.s, 7}, {30 * c.d, 7});
    const ResizeSpec* spec = SpecRecordOf(block->get());
    EXPECT_EQ(spec->axisX.srcPeriod, c.s);
    EXPECT_EQ(spec->axisX.dstPeriod, c.d);
    std::vector<Entry> got = XTable(spec);
    ASSERT_EQ(got.size(), c.table.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].index, c.table[i].index) << "entry " << i;
      EXPECT_EQ(got[i].weight, c.table[i].weight) << "entry " << i;
    }
    // Equal heights: one entry (0, 1).
    EXPECT_EQ(spec->axisY.indexTable[0], 0);
    EXPECT_EQ(spec->axisY.floatWeights[0], 1.0f);
  }
}

TEST(SuperSpec, HeaderFieldsAndLayout) {
  auto block = SuperSpec({1000, 600}, {750, 400});
  const ResizeSpec* s = SpecRecordOf(block->get());
  EXPECT_EQ(s->magic, ResizeSpecMagic);
  EXPECT_EQ(s->method, 8);
  EXPECT_EQ(s->workType, 13);
  EXPECT_EQ(s->weightFormat, 2);
  EXPECT_EQ(s->dataType, 1);
  EXPECT_EQ(s->antialias, 0);
  EXPECT_EQ(s->radiusX | s->radiusY | s->borderLeft | s->borderTop | s->borderRight |
                s->borderBottom,
            0);
  EXPECT_EQ(s->srcWidth, 1000);
  EXPECT_EQ(s->dstHeight, 400);
  EXPECT_EQ(s->axisX.srcPeriod, 4);
  EXPECT_EQ(s->axisX.dstPeriod, 3);
  EXPECT_EQ(s->axisY.srcPeriod, 3);
  EXPECT_EQ(s->axisY.dstPeriod, 2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s->axisX.floatWeights) % 32, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s->axisY.floatWeights) % 32, 0u);
  EXPECT_EQ(reinterpret_cast<const char*>(s->axisY.indexTable),
            reinterpret_cast<const char*>(s) + sizeof(ResizeSpec));
  EXPECT_EQ(s->axisX.indexTable, s->axisY.indexTable + 2 * 2);
  EXPECT_EQ(s->axisX.floatWeightsAlt, nullptr);
  EXPECT_EQ(s->axisX.fixedWeights, nullptr);
  EXPECT_EQ(s->initBuffer, nullptr);
}

// Every coprime ratio s:d up to 400: taps per position, indices in range and
// non-decreasing, weights adding up to s/d.
TEST(SuperSpec, CoprimeRatioInvariantsNoEmulation) {
  std::vector<uint8_t> buffer(1 << 16);
  for (int32_t s = 2; s <= 400; ++s) {
    for (int32_t d = 1; d < s; ++d) {
      if (std::gcd(s, d) != 1) continue;
      ASSERT_EQ(ResampleInitSuper({s, 1}, {d, 1}, buffer.data()), 0);
      const ResizeSpec* spec = SpecRecordOf(buffer.data());
      const uint32_t taps = Taps(s, d);
      const int32_t* idx = spec->axisX.indexTable;
      const float* w = spec->axisX.floatWeights;
      for (int32_t p = 0; p < d; ++p) {
        double sum = 0;
        for (uint32_t k = 0; k < taps; ++k) {
          const int32_t i = idx[p * taps + k];
          ASSERT_GE(i, 0) << s << ":" << d;
          ASSERT_LT(i, s) << s << ":" << d;
          if (k > 0) {
            ASSERT_GE(i, idx[p * taps + k - 1]) << s << ":" << d << " position " << p;
          }
          sum += w[p * taps + k];
        }
        ASSERT_NEAR(sum, static_cast<double>(s) / d, 1e-5 * s / d) << s << ":" << d << " pos " << p;
      }
    }
  }
}

TEST(SuperSpec, InitChecksInOrderAndWriteNothing) {
  std::vector<uint8_t> block(4096, 0xA5);
  struct Case {
    EngineSize src, dst;
    void* spec;
    EngineStatus expected;
  } cases[] = {
      {{10, 10}, {5, 5}, nullptr, -8},
      {{0, -3}, {5, 5}, block.data(), 1},
      {{-5, 0}, {5, 5}, block.data(), 1},
      {{10, 10}, {5, 0}, block.data(), 1},
      {{10, -10}, {5, 5}, block.data(), -6},
      {{10, 10}, {11, 5}, block.data(), -6},
      {{10, 10}, {5, 11}, block.data(), -6},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResampleInitSuper(c.src, c.dst, c.spec), c.expected);
    EXPECT_EQ(block[100], 0xA5);
  }
}

// ---- Scalar model ----------------------------------------------------------------

// The any-ratio arithmetic of `level`: vertical sums in table order (fused at
// levels 4 and 5), horizontal sums sequential or, at levels 3 and 4 with 8 or
// more taps, in eight partial sums; scaled, rounded to even and saturated.
std::vector<uint8_t> ModelSuper(const ResizeSpec* spec, const uint8_t* src, int64_t srcStep,
                                int32_t x, int32_t y, int32_t w, int32_t h, int level) {
  const ResizeAxis& ax = spec->axisX;
  const ResizeAxis& ay = spec->axisY;
  const uint32_t tx = Taps(ax.srcPeriod, ax.dstPeriod), ty = Taps(ay.srcPeriod, ay.dstPeriod);
  const bool fused = level >= 4;
  auto madd = [&](float a, float b, float c) { return fused ? std::fma(a, b, c) : a * b + c; };
  const float S = static_cast<float>(ay.dstPeriod) / static_cast<float>(ay.srcPeriod);
  const float F = (static_cast<float>(ax.dstPeriod) / static_cast<float>(ax.srcPeriod)) * S;
  const int32_t srcW = ax.srcLen;
  std::vector<uint8_t> out(4 * static_cast<size_t>(w) * h);
  std::vector<float> acc(4 * static_cast<size_t>(srcW));
  for (int32_t r = 0; r < h; ++r) {
    const int32_t d = y + r, m = d / ay.dstPeriod, j = d % ay.dstPeriod;
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (uint32_t k = 0; k < ty; ++k) {
      const float wgt = ay.floatWeights[j * ty + k];
      if (wgt == 0.0f) continue;
      const uint8_t* row = src + srcStep * (static_cast<int64_t>(ay.srcPeriod) * m + ay.indexTable[j * ty + k]);
      for (int32_t n = 0; n < 4 * srcW; ++n)
        acc[n] = wgt == 1.0f ? acc[n] + row[n] : madd(static_cast<float>(row[n]), wgt, acc[n]);
    }
    for (int32_t c = 0; c < w; ++c) {
      const int32_t dc = x + c, mc = dc / ax.dstPeriod, jc = dc % ax.dstPeriod;
      const int32_t* idx = ax.indexTable + jc * tx;
      const float* wt = ax.floatWeights + jc * tx;
      for (int ch = 0; ch < 4; ++ch) {
        auto tap = [&](uint32_t k, float s) {
          return madd(acc[4 * (ax.srcPeriod * mc + idx[k]) + ch], wt[k], s);
        };
        float s = 0.0f;
        uint32_t a = (8 - (jc * tx) % 8) % 8;
        if (level == 4 && tx < 1200) a = 0;
        if ((level == 3 || level == 4) && tx >= 8 && !(a > 0 && tx < a + 8)) {
          float p[8] = {};
          for (uint32_t k = 0; k < a; ++k) p[0] = tap(k, p[0]);
          const uint32_t g = (tx - a) / 8;
          for (uint32_t q = 0; q < g; ++q)
            for (uint32_t l = 0; l < 8; ++l) p[l] = tap(a + 8 * q + l, p[l]);
          s = ((p[0] + p[4]) + (p[2] + p[6])) + ((p[1] + p[5]) + (p[3] + p[7]));
          for (uint32_t k = a + 8 * g; k < tx; ++k) s = tap(k, s);
        } else {
          for (uint32_t k = 0; k < tx; ++k) s = tap(k, s);
        }
        const long n = std::lrint(s * F);
        out[4 * (static_cast<size_t>(r) * w + c) + ch] = static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
      }
    }
  }
  return out;
}

struct Picture {
  int32_t width, height;
  std::vector<uint8_t> pixels;
  int64_t step() const { return 4 * static_cast<int64_t>(width); }
};

// The exact mean of the source area a destination pixel covers, in double:
// independent of the spec's tables and of every level's formulas.
double CoverageMean(const Picture& src, EngineSize dst, int32_t x, int32_t y, int ch) {
  auto overlap = [](double lo, double hi, int32_t i) {
    return std::max(0.0, std::min(hi, i + 1.0) - std::max(lo, double(i)));
  };
  const double fx = double(src.width) / dst.width, fy = double(src.height) / dst.height;
  const double x0 = x * fx, x1 = (x + 1) * fx, y0 = y * fy, y1 = (y + 1) * fy;
  double sum = 0;
  for (int32_t r = int32_t(y0); r < src.height && r < y1; ++r)
    for (int32_t c = int32_t(x0); c < src.width && c < x1; ++c)
      sum += overlap(x0, x1, c) * overlap(y0, y1, r) * src.pixels[(r * src.width + c) * 4 + ch];
  return sum / (fx * fy);
}

Picture RandomPicture(int32_t w, int32_t h, uint32_t seed) {
  Picture p{w, h, std::vector<uint8_t>(4 * static_cast<size_t>(w) * h)};
  std::mt19937 rng(seed);
  for (auto& b : p.pixels) b = static_cast<uint8_t>(rng());
  return p;
}

// One tile through ResampleSuper4x8 with a work buffer of exactly the
// queried size and a guarded destination; src points at the tile's window.
TileResult RunSuperTile(const void* specBlock, const Picture& src, EnginePoint off, EngineSize size,
                        EngineSize cut) {
  TileResult result;
  int32_t workSize = 0;
  EXPECT_GE(ResampleQueryWorkSize(specBlock, size, 4, &workSize), 0);
  ExactBlock work(workSize);
  EnginePoint origin{};
  EngineSize region{};
  EXPECT_GE(ResampleSourceRegion(specBlock, off, size, &origin, &region), 0);
  const int32_t dstStep = 4 * cut.width + 12;
  std::vector<uint8_t> dst(static_cast<size_t>(dstStep) * cut.height + 16, kCanary);
  const uint8_t* window = src.pixels.data() + origin.y * src.step() + 4 * origin.x;
  result.status = ResampleSuper4x8(window, static_cast<int32_t>(src.step()), dst.data() + 8,
                                   dstStep, off, size, specBlock, work.get());
  for (int32_t r = 0; r < cut.height; ++r) {
    const uint8_t* row = dst.data() + 8 + static_cast<size_t>(r) * dstStep;
    result.pixels.insert(result.pixels.end(), row, row + 4 * cut.width);
    for (int g = 0; g < 12; ++g) EXPECT_EQ(row[4 * cut.width + g], kCanary) << "row " << r;
  }
  for (int g = 0; g < 8; ++g) EXPECT_EQ(dst[g], kCanary);
  return result;
}

// Horizontal ratios of every kernel (and fallbacks), vertical ratios, and
// whether the level-1..5 kernel of the x ratio is the any-ratio arithmetic
// (elsewhere the bytes are checked against the exact mean).
// exactUpTo: the highest level whose kernel for the ratio gives the
// any-ratio bytes (5:4's fixed formulas equal its table formula up to level 3).
struct RatioCase {
  int32_t e, f;
  int exactUpTo;
};
const RatioCase kXRatios[] = {
    {2, 1, 5}, {3, 2, 5}, {4, 3, 0}, {5, 4, 3}, {6, 5, 0}, {9, 8, 0},  {3, 1, 0},
    {5, 2, 0}, {5, 3, 0}, {7, 3, 0}, {9, 4, 0}, {10, 7, 0}, {4, 1, 0}, {7, 2, 0},
    {8, 3, 0}, {7, 4, 5}, {9, 7, 5}, {1, 1, 5}, {8, 1, 5},  {11, 1, 5},
};
const int32_t kYRatios[][2] = {{2, 1}, {3, 2}, {5, 3}, {1, 1}};

TEST(SuperResize, TilesMatchTheLevelModel) {
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) {
      std::printf("processor lacks level %d: skipped\n", level);
      continue;
    }
    for (const RatioCase& xr : kXRatios) {
      for (const auto& yr : kYRatios) {
        const int32_t reps = xr.e >= 8 ? 3 : 5;
        const EngineSize src{xr.e * reps + 0, yr[0] * 4}, dst{xr.f * reps, yr[1] * 4};
        SCOPED_TRACE("level " + std::to_string(level) + " x " + std::to_string(xr.e) + ":" +
                     std::to_string(xr.f) + " y " + std::to_string(yr[0]) + ":" +
                     std::to_string(yr[1]));
        auto spec = SuperSpec(src, dst);
        const ResizeSpec* record = SpecRecordOf(spec->get());
        const Picture pic = RandomPicture(src.width, src.height, 11 * xr.e + yr[0]);
        const bool exact = level <= xr.exactUpTo || yr[0] == yr[1];
        // Whole picture, and tiles starting at every phase with odd sizes.
        struct Tile {
          EnginePoint off;
          EngineSize size;
        };
        std::vector<Tile> tiles = {{{0, 0}, dst}};
        for (int32_t tx = 0; tx < std::min(dst.width, xr.f + 1); ++tx)
          tiles.push_back({{tx, (tx * 3) % dst.height}, {std::min(dst.width - tx, 1 + (tx * 5) % 7), 3}});
        for (const Tile& t : tiles) {
          const EngineSize cut{std::min(t.size.width, dst.width - t.off.x),
                               std::min(t.size.height, dst.height - t.off.y)};
          TileResult got = RunSuperTile(spec->get(), pic, t.off, t.size, cut);
          EXPECT_EQ(got.status, 0);
          std::vector<uint8_t> want = ModelSuper(record, pic.pixels.data(), pic.step(), t.off.x,
                                                 t.off.y, cut.width, cut.height, level);
          ASSERT_EQ(got.pixels.size(), want.size());
          for (size_t i = 0; i < want.size(); ++i) {
            if (exact) {
              ASSERT_EQ(got.pixels[i], want[i]) << "tile at " << t.off.x << "," << t.off.y << " byte " << i;
              continue;
            }
            // A ratio kernel's own formula may round a sum that lies within
            // float error of a boundary the other way; every other byte is
            // the exact mean rounded.
            const int32_t px = static_cast<int32_t>(i / 4);
            const double mean = CoverageMean(pic, dst, t.off.x + px % cut.width,
                                             t.off.y + px / cut.width, static_cast<int>(i % 4));
            if (std::fabs(mean - std::floor(mean) - 0.5) < 0.01) {
              ASSERT_LE(std::abs(got.pixels[i] - want[i]), 1) << "tile at " << t.off.x << " byte " << i;
            } else {
              ASSERT_EQ(got.pixels[i], std::lround(mean))
                  << "tile at " << t.off.x << "," << t.off.y << " byte " << i << " mean " << mean;
            }
          }
        }
        // A uniform picture reproduces itself through every kernel.
        Picture flat{src.width, src.height, std::vector<uint8_t>(pic.pixels.size())};
        const uint8_t channels[4] = {0, 37, 255, 128};
        for (size_t i = 0; i < flat.pixels.size(); ++i) flat.pixels[i] = channels[i % 4];
        TileResult same = RunSuperTile(spec->get(), flat, {0, 0}, dst, dst);
        for (size_t i = 0; i < same.pixels.size(); ++i)
          ASSERT_EQ(same.pixels[i], channels[i % 4]) << "byte " << i;
      }
    }
  }
}

// Random sizes (periods that do not divide the picture) and random tiles:
// level 0 gives the model's bytes, every other level is within one.
TEST(SuperResize, RandomSizesAndTilesNoEmulation) {
  std::mt19937 rng(2024);
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    for (int round = 0; round < 60; ++round) {
      const EngineSize src{1 + static_cast<int32_t>(rng() % 120), 1 + static_cast<int32_t>(rng() % 60)};
      const EngineSize dst{1 + static_cast<int32_t>(rng() % src.width),
                           1 + static_cast<int32_t>(rng() % src.height)};
      auto spec = SuperSpec(src, dst);
      const Picture pic = RandomPicture(src.width, src.height, rng());
      for (int tile = 0; tile < 4; ++tile) {
        const EnginePoint off{static_cast<int32_t>(rng() % dst.width), static_cast<int32_t>(rng() % dst.height)};
        const EngineSize size{1 + static_cast<int32_t>(rng() % dst.width), 1 + static_cast<int32_t>(rng() % dst.height)};
        const EngineSize cut{std::min(size.width, dst.width - off.x), std::min(size.height, dst.height - off.y)};
        TileResult got = RunSuperTile(spec->get(), pic, off, size, cut);
        std::vector<uint8_t> want = ModelSuper(SpecRecordOf(spec->get()), pic.pixels.data(), pic.step(),
                                               off.x, off.y, cut.width, cut.height, level);
        for (size_t i = 0; i < want.size(); ++i) {
          // Within one of the model only where the exact mean lies within
          // float error of a rounding boundary; elsewhere exact.
          const int32_t px = static_cast<int32_t>(i / 4);
          const double mean = CoverageMean(pic, dst, off.x + px % cut.width, off.y + px / cut.width,
                                           static_cast<int>(i % 4));
          const bool nearTie = std::fabs(mean - std::floor(mean) - 0.5) < 0.01;
          ASSERT_LE(std::abs(got.pixels[i] - want[i]), level == 0 || !nearTie ? 0 : 1)
              << "level " << level << " " << src.width << "x" << src.height << " -> " << dst.width
              << "x" << dst.height << " tile " << off.x << "," << off.y << " byte " << i;
          if (!nearTie) {
            ASSERT_EQ(got.pixels[i], std::lround(mean)) << "mean " << mean;
          }
        }
      }
    }
  }
}

// A tile equals the same pixels of the whole-picture resize at every level,
// wherever its edges fall inside the x periods: the composer scales only the
// visible tile of a clipped layer. Every ratio kernel, the fuzz finding's
// 40x30 -> 30x15 and random sizes.
TEST(SuperResize, TilesEqualTheWholePicture) {
  std::vector<std::pair<EngineSize, EngineSize>> sizes = {{{40, 30}, {30, 15}}};
  for (const RatioCase& xr : kXRatios) {
    const int32_t reps = xr.e >= 8 ? 3 : 5;
    sizes.push_back({{xr.e * reps, 12}, {xr.f * reps, 6}});
    sizes.push_back({{xr.e * (reps + 1), 15}, {xr.f * (reps + 1), 9}});  // 5:3 rows, odd widths
  }
  std::mt19937 rng(77);
  for (int i = 0; i < 12; ++i) {
    const EngineSize src{2 + static_cast<int32_t>(rng() % 90), 2 + static_cast<int32_t>(rng() % 20)};
    sizes.push_back({src, {1 + static_cast<int32_t>(rng() % src.width),
                           1 + static_cast<int32_t>(rng() % src.height)}});
  }
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) {
      std::printf("processor lacks level %d: skipped\n", level);
      continue;
    }
    for (const auto& [src, dst] : sizes) {
      SCOPED_TRACE("level " + std::to_string(level) + " " + std::to_string(src.width) + "x" +
                   std::to_string(src.height) + " -> " + std::to_string(dst.width) + "x" +
                   std::to_string(dst.height));
      auto spec = SuperSpec(src, dst);
      const Picture pic = RandomPicture(src.width, src.height, static_cast<uint32_t>(src.width * 131 + dst.width));
      const TileResult whole = RunSuperTile(spec->get(), pic, {0, 0}, dst, dst);
      for (int32_t x = 0; x < dst.width; ++x)
        for (int32_t w : {1, 2, 3, 5, 8, 13}) {
          if (x + w > dst.width) break;
          const int32_t y = (x * 7) % dst.height, h = std::min(dst.height - y, 1 + x % 3);
          const TileResult tile = RunSuperTile(spec->get(), pic, {x, y}, {w, h}, {w, h});
          for (int32_t r = 0; r < h; ++r)
            for (int32_t i = 0; i < 4 * w; ++i)
              ASSERT_EQ(tile.pixels[4 * w * r + i], whole.pixels[4 * dst.width * (y + r) + 4 * x + i])
                  << "tile at " << x << "," << y << " of " << w << "x" << h << ", row " << r
                  << " byte " << i;
        }
    }
  }
}

// 3:1 sums its three pixels like the any-ratio kernel but scales by S / 3
// (a second division) rather than (1 / 3) x S. With a 6:1 height ratio a
// 3 x 6 block summing to 9 scales to either side of one half.
TEST(SuperResize, ThreeToOneScalesByASecondDivision) {
  Picture pic{6, 6, std::vector<uint8_t>(4 * 36, 0)};
  std::fill(pic.pixels.begin(), pic.pixels.begin() + 4 * 18, 1);  // rows 0 to 2: nine 1s a block
  auto spec = SuperSpec({6, 6}, {2, 1});
  const float S = 1.0f / 6.0f;
  const long secondDivision = std::lrint(9.0f * (S / 3.0f));
  const long general = std::lrint(9.0f * ((1.0f / 3.0f) * S));
  ASSERT_NE(secondDivision, general);
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    TileResult got = RunSuperTile(spec->get(), pic, {0, 0}, {2, 1}, {2, 1});
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(got.pixels[i], level == 0 ? general : secondDivision) << "level " << level;
  }
}

TEST(SuperResize, SourceWindowsOfTiles) {
  struct Case {
    EngineSize src, dst;
    EnginePoint off;
    int32_t w, x0, cols;
  } cases[] = {
      {{40, 6}, {30, 3}, {0, 0}, 2, 0, 3},  // 4:3
      {{40, 6}, {30, 3}, {1, 0}, 2, 1, 3},
      {{30, 6}, {20, 3}, {2, 0}, 2, 3, 3},  // 3:2, one whole period
      {{30, 6}, {20, 3}, {0, 0}, 20, 0, 30},
  };
  for (const Case& c : cases) {
    auto spec = SuperSpec(c.src, c.dst);
    EnginePoint origin{};
    EngineSize region{};
    ASSERT_EQ(ResampleSourceRegion(spec->get(), c.off, {c.w, 1}, &origin, &region), 0);
    EXPECT_EQ(origin.x, c.x0);
    EXPECT_EQ(region.width, c.cols);
  }
}

// Coprime heights hold far more destination rows per period than the work
// buffer keeps: the rows are accumulated in rounds, with the model's bytes.
TEST(SuperResize, LongVerticalPeriodInRounds) {
  const EngineSize src{12, 70}, dst{6, 67};
  auto spec = SuperSpec(src, dst);
  int32_t work = 0;
  ASSERT_EQ(ResampleQueryWorkSize(spec->get(), dst, 4, &work), 0);
  EXPECT_LT(work, 64 * 4 * 32 * 4);  // not one float row per destination row
  // 4000 x 3000 to 3999 x 2999 would need about 192 MB with every row held.
  auto big = SuperSpec({4000, 3000}, {3999, 2999});
  ASSERT_EQ(ResampleQueryWorkSize(big->get(), {3999, 2999}, 4, &work), 0);
  EXPECT_LT(work, 3 << 20);
  const Picture pic = RandomPicture(src.width, src.height, 5);
  for (int level : {0, 2}) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    for (EnginePoint off : {EnginePoint{0, 0}, EnginePoint{1, 20}}) {
      const EngineSize cut{dst.width - off.x, dst.height - off.y};
      TileResult got = RunSuperTile(spec->get(), pic, off, cut, cut);
      EXPECT_EQ(got.pixels, ModelSuper(SpecRecordOf(spec->get()), pic.pixels.data(), pic.step(),
                                       off.x, off.y, cut.width, cut.height, level));
    }
  }
}

TEST(SuperResize, ChecksInOrder) {
  auto spec = SuperSpec({20, 20}, {10, 10});
  auto linear = BuildSpec(kLinear, {20, 20}, {10, 10});
  auto aa = SuperSpec({20, 20}, {10, 10});
  SpecRecordOf(aa->get())->antialias = 1;
  SpecRecordOf(aa->get())->method = 2;
  std::vector<uint8_t> src(4 * 20 * 20, 1), dst(4 * 10 * 10 + 64, 0xEE), work(1 << 16);
  std::vector<uint8_t> junk(512, 0);
  struct Case {
    const uint8_t* src;
    uint8_t* dst;
    EnginePoint off;
    EngineSize size;
    const void* spec;
    void* work;
    EngineStatus expected;
  } cases[] = {
      {nullptr, dst.data(), {0, 0}, {10, 10}, spec->get(), work.data(), -8},
      {src.data(), dst.data(), {0, 0}, {10, 10}, spec->get(), nullptr, -8},
      {src.data(), dst.data(), {0, 0}, {0, -1}, junk.data(), work.data(), 1},
      {src.data(), dst.data(), {0, 0}, {-1, 5}, junk.data(), work.data(), -13},
      {src.data(), dst.data(), {0, 0}, {-1, 5}, spec->get(), work.data(), -6},
      {src.data(), dst.data(), {10, 0}, {1, 1}, spec->get(), work.data(), -11},
      {src.data(), dst.data(), {0, -1}, {1, 1}, spec->get(), work.data(), -11},
      {src.data(), dst.data(), {0, 0}, {1, 1}, aa->get(), work.data(), -14},
      {src.data(), dst.data(), {0, 0}, {1, 1}, linear->get(), work.data(), -13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResampleSuper4x8(c.src, 80, c.dst, 40, c.off, c.size, c.spec, c.work), c.expected);
    EXPECT_EQ(dst[0], 0xEE);
  }
}

TEST(SuperResize, TileCutAndTruncationWarning) {
  const EngineSize src{40, 20}, dst{20, 10};
  auto spec = SuperSpec(src, dst);
  const Picture pic = RandomPicture(src.width, src.height, 3);
  const ResizeSpec* rec = SpecRecordOf(spec->get());
  // Overhang only: cut silently.
  TileResult a = RunSuperTile(spec->get(), pic, {15, 0}, {10, 10}, {5, 10});
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(a.pixels, ModelSuper(rec, pic.pixels.data(), pic.step(), 15, 0, 5, 10, 0));
  // Wider than the whole destination: cut, computed, 48.
  TileResult b = RunSuperTile(spec->get(), pic, {0, 0}, {25, 10}, {20, 10});
  EXPECT_EQ(b.status, 48);
  EXPECT_EQ(b.pixels, ModelSuper(rec, pic.pixels.data(), pic.step(), 0, 0, 20, 10, 0));
}

TEST(SuperResize, EqualSizesCopyTheSource) {
  const EngineSize size{23, 9};
  auto spec = SuperSpec(size, size);
  const Picture pic = RandomPicture(size.width, size.height, 9);
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    TileResult r = RunSuperTile(spec->get(), pic, {0, 0}, size, size);
    EXPECT_EQ(r.pixels, pic.pixels) << "level " << level;
  }
}

// ---- Rounding cases of the ratio formulas ---------------------------------------

// Runs a src -> dst shrink whose source rows come in equal pairs (a 2:1
// vertical ratio, so float rows hold twice the channel value) from one row of
// channel values; returns channel 0 of each destination pixel of tile
// (x, w) in row 0.
std::vector<int> PairedRowShrink(const std::vector<uint8_t>& rowValues, int32_t dstW, int32_t x,
                                 int32_t w) {
  const int32_t srcW = static_cast<int32_t>(rowValues.size());
  Picture pic{srcW, 2, std::vector<uint8_t>(4 * static_cast<size_t>(srcW) * 2)};
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t c = 0; c < srcW; ++c)
      for (int ch = 0; ch < 4; ++ch) pic.pixels[(r * srcW + c) * 4 + ch] = rowValues[c];
  auto spec = SuperSpec({srcW, 2}, {dstW, 1});
  TileResult r = RunSuperTile(spec->get(), pic, {x, 0}, {w, 1}, {w, 1});
  std::vector<int> out;
  for (int32_t i = 0; i < w; ++i) out.push_back(r.pixels[4 * i]);
  return out;
}

TEST(SuperResize, FourToThreeRoundingDependsOnFormulaAndLevel) {
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    SCOPED_TRACE("level " + std::to_string(level));
    // q0 = 0, q1 = 12 at position 0, F = 0.375: 12 x 0.3333333 scales to just
    // below 1.5 in a period of the ratio kernel; the table's third (level 0)
    // gives exactly 1.5 -> 2. A tile ending inside the period keeps the
    // period's formula.
    std::vector<int> whole = PairedRowShrink({0, 6, 0, 0}, 3, 0, 3);
    std::vector<int> tail = PairedRowShrink({0, 6, 0, 0}, 3, 0, 1);
    EXPECT_EQ(whole[0], level == 0 ? 2 : 1);
    EXPECT_EQ(tail[0], whole[0]);
    // Middle pixel with q1 = 0, q2 = 14 (exactly 3.5): 4 at levels 1 and 2,
    // 3 from level 3 on, where (q1 + q2) is scaled by F x 0.6666666.
    std::vector<int> mid = PairedRowShrink({0, 0, 7, 0}, 3, 0, 3);
    EXPECT_EQ(mid[1], level <= 2 ? 4 : 3);
  }
}

// Inputs (found by search) where the orders of operations of the level
// groups give different bytes, all with a 2:1 height ratio (F halved).
TEST(SuperResize, FormulaOrdersOfTheLevels) {
  for (int level = 1; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    SCOPED_TRACE("level " + std::to_string(level));
    // 10:7 position 4: level 3 adds c2 x p5 last.
    EXPECT_EQ(PairedRowShrink({0, 0, 0, 0, 0, 1, 1, 6, 0, 0}, 7, 0, 7)[4], level == 3 ? 2 : 1);
    // 8:3 position 1 (13 at every level), also as the first pixel of a tile.
    EXPECT_EQ(PairedRowShrink({0, 0, 1, 16, 0, 51, 0, 0}, 3, 0, 3)[1], 13);
    EXPECT_EQ(PairedRowShrink({0, 0, 1, 16, 0, 51, 0, 0}, 3, 1, 2)[0], 13);
    // 6:5 middle pixel: complements at levels 1 to 3, (p2 + p3) x S x 0.6 at 4 and 5.
    EXPECT_EQ(PairedRowShrink({0, 0, 0, 3, 0, 0}, 5, 0, 5)[2], level <= 3 ? 1 : 2);
  }
}

TEST(SuperResize, WorkedExamplesOfTheThreeTapKernels) {
  struct Case {
    std::vector<uint8_t> values;
    int32_t dstW;
    std::vector<int> expected;
  } cases[] = {
      {{1, 2, 4}, 1, {2}},
      {{10, 20, 30, 40, 50}, 2, {18, 42}},
      {{30, 60, 90, 120, 150}, 3, {42, 90, 138}},
      {{7, 14, 21, 28, 35, 42, 49}, 3, {12, 28, 44}},
  };
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    for (const Case& c : cases)
      EXPECT_EQ(PairedRowShrink(c.values, c.dstW, 0, c.dstW), c.expected)
          << "level " << level << " width " << c.values.size();
  }
}

// Every ratio whose level-1..5 kernel has its own formula, two periods
// wide, at every level: the exact coverage means (worked with fractions,
// none within 0.05 of a rounding boundary) rounded, for the whole row and
// for a tile that starts one pixel in (a partial period first).
TEST(SuperResize, WorkedExamplesOfTheRatioKernels) {
  struct Case {
    std::vector<uint8_t> values;
    int32_t dstW;
    std::vector<int> expected;
  } cases[] = {
      {{39, 160, 174, 179, 254, 233, 35, 47}, 6, {69, 167, 178, 249, 134, 44}},  // 4:3
      {{138, 242, 33, 31, 158, 228, 145, 197, 177, 11}, 8, {159, 158, 32, 133, 211, 166, 185, 44}},  // 5:4
      {{52, 0, 77, 51, 186, 13, 36, 106, 192, 76, 129, 177}, 10,
       {43, 26, 64, 141, 42, 48, 135, 134, 111, 169}},  // 6:5
      {{186, 242, 62, 59, 249, 238, 245, 247, 159, 43, 73, 52, 175, 135, 245, 82, 11, 105}, 16,
       {192, 202, 61, 143, 243, 243, 247, 169, 46, 68, 93, 157, 196, 136, 27, 95}},  // 9:8
      {{185, 75, 13, 152, 46, 133}, 2, {91, 110}},  // 3:1
      {{187, 85, 182, 114, 168, 114, 99, 122, 205, 116}, 4, {145, 149, 110, 153}},  // 5:2
      {{102, 252, 182, 14, 14, 143, 241, 132, 99, 176}, 6, {162, 162, 14, 182, 147, 145}},  // 5:3
      {{228, 178, 186, 41, 112, 52, 116, 240, 100, 172, 104, 247, 0, 245}, 6,
       {201, 103, 88, 170, 164, 140}},  // 7:3
      {{176, 43, 61, 198, 102, 244, 91, 222, 170, 44, 202, 237, 205, 43, 81, 87, 65, 14}, 8,
       {104, 131, 161, 184, 136, 180, 75, 45}},  // 9:4
      {{247, 54, 29, 127, 97, 141, 21, 50, 231, 14, 32, 226, 166, 102, 141, 231, 244, 126, 132, 103},
       14, {189, 39, 111, 119, 48, 122, 79, 90, 190, 116, 186, 230, 128, 112}},  // 10:7
      {{123, 219, 37, 108, 155, 62, 79, 187}, 2, {122, 121}},  // 4:1
      {{73, 129, 70, 239, 112, 48, 203, 249, 83, 114, 82, 220, 206, 173}, 4, {112, 138, 139, 183}},  // 7:2
      {{215, 100, 182, 163, 47, 187, 9, 173, 234, 225, 9, 196, 169, 151, 32, 57}, 6,
       {164, 125, 115, 174, 157, 71}},  // 8:3
  };
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE("level " + std::to_string(level) + " " + std::to_string(c.values.size()) + ":" +
                   std::to_string(c.dstW));
      EXPECT_EQ(PairedRowShrink(c.values, c.dstW, 0, c.dstW), c.expected);
      EXPECT_EQ(PairedRowShrink(c.values, c.dstW, 1, c.dstW - 1),
                std::vector<int>(c.expected.begin() + 1, c.expected.end()));
    }
  }
}

TEST(SuperResize, TwoToOneBlocksRoundTiesToEven) {
  // Blocks 1 2 / 3 4 and 3 4 / 3 4 of one channel (all four set alike).
  Picture pic{4, 2, std::vector<uint8_t>(32)};
  const uint8_t v[2][4] = {{1, 2, 3, 4}, {3, 4, 3, 4}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c)
      for (int ch = 0; ch < 4; ++ch) pic.pixels[(r * 4 + c) * 4 + ch] = v[r][c];
  auto spec = SuperSpec({4, 2}, {2, 1});
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    TileResult r = RunSuperTile(spec->get(), pic, {0, 0}, {2, 1}, {2, 1});
    EXPECT_EQ(r.pixels[0], 2) << "level " << level;
    EXPECT_EQ(r.pixels[4], 4) << "level " << level;
  }
}

}  // namespace
}  // namespace kf::testing
