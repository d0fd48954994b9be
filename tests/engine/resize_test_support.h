// Running nearest and linear resize tiles through the public entry points
// with blocks of exactly the queried sizes (so AddressSanitizer sees any
// access beyond them) and a destination guarded by canary bytes.
#ifndef KF_TESTS_ENGINE_RESIZE_TEST_SUPPORT_H
#define KF_TESTS_ENGINE_RESIZE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "engine/resize/resize_spec.h"
#include "tests/engine/resize_model.h"

namespace kf::testing {

constexpr int32_t kNearest = 1;
constexpr int32_t kLinear = 2;
constexpr uint8_t kCanary = 0xA5;

// The record inside a spec block, for tests that read or alter its fields.
inline ResizeSpec* SpecRecordOf(void* block) {
  uintptr_t a = reinterpret_cast<uintptr_t>(block);
  return reinterpret_cast<ResizeSpec*>(a + ((0 - a) & 63));
}

// A block of exactly n bytes that starts one byte after a 64-byte boundary,
// so the engine's alignment of the block costs it the most it can.
struct ExactBlock {
  void* allocation = nullptr;
  int32_t size = 0;
  explicit ExactBlock(int32_t n) : size(n) {
    if (posix_memalign(&allocation, 64, static_cast<size_t>(n) + 1) != 0) allocation = nullptr;
    std::memset(get(), kCanary, static_cast<size_t>(n));
  }
  ~ExactBlock() { std::free(allocation); }
  ExactBlock(const ExactBlock&) = delete;
  ExactBlock& operator=(const ExactBlock&) = delete;
  uint8_t* get() const { return static_cast<uint8_t*>(allocation) + 1; }
};

// A nearest or linear spec for src -> dst in a block of the queried size.
inline std::unique_ptr<ExactBlock> BuildSpec(int32_t method, EngineSize src, EngineSize dst) {
  int32_t specSize = 0, initSize = 0;
  EXPECT_EQ(ResampleQuerySizes(src, dst, method, 0, &specSize, &initSize), 0);
  auto block = std::make_unique<ExactBlock>(specSize);
  EngineStatus st = method == kNearest ? ResampleInitNearest(src, dst, block->get())
                                       : ResampleInitLinear(src, dst, block->get());
  EXPECT_EQ(st, 0);
  return block;
}

struct TileResult {
  EngineStatus status = 0;
  std::vector<uint8_t> pixels;  // the cut tile, rows of 4 x width bytes
  bool canariesIntact = true;   // nothing written around the cut tile
};

// Resizes one tile of `src` (dW x dH) at the current level. The source
// pointer comes from ResampleSourceRegion, as a tiling caller gets it.
inline TileResult RunTile(int32_t method, const PaddedImage& src, const ExactBlock& spec,
                          int32_t dW, int32_t dH, Tile tile, uint32_t border) {
  TileResult r;
  EnginePoint srcOffset{};
  EngineSize srcSize{};
  EngineStatus region = ResampleSourceRegion(spec.get(), {tile.x, tile.y},
                                             {tile.width, tile.height}, &srcOffset, &srcSize);
  EXPECT_GE(region, 0);
  int32_t workSize = 0;
  EXPECT_GE(ResampleQueryWorkSize(spec.get(), {tile.width, tile.height}, 4, &workSize), 0);
  ExactBlock work(workSize);
  const int32_t cutW = std::min(tile.width, dW - tile.x);
  const int32_t cutH = std::min(tile.height, dH - tile.y);
  // One canary pixel column right of the tile's full width and one row below.
  const int32_t outW = tile.width + 1, outH = tile.height + 1;
  const int32_t outStep = 4 * outW;
  std::vector<uint8_t> out(static_cast<size_t>(outStep) * outH, kCanary);
  const uint8_t* s = src.at(srcOffset.x, srcOffset.y);
  static const uint8_t kZero[4] = {0, 0, 0, 0};
  if (method == kNearest)
    r.status =
        ResampleNearest4x8(s, static_cast<int32_t>(src.step()), out.data(), outStep,
                           {tile.x, tile.y}, {tile.width, tile.height}, spec.get(), work.get());
  else
    r.status = ResampleLinear4x8(s, static_cast<int32_t>(src.step()), out.data(), outStep,
                                 {tile.x, tile.y}, {tile.width, tile.height},
                                 static_cast<int32_t>(border), kZero, spec.get(), work.get());
  for (int32_t j = 0; j < outH; ++j)
    for (int32_t i = 0; i < outW; ++i) {
      const uint8_t* px = out.data() + j * outStep + 4 * i;
      if (j < cutH && i < cutW) {
        r.pixels.insert(r.pixels.end(), px, px + 4);
      } else {
        for (int k = 0; k < 4; ++k) r.canariesIntact &= px[k] == kCanary;
      }
    }
  return r;
}

// The model's bytes for the same tile, laid out like TileResult::pixels.
inline std::vector<uint8_t> ModelTile(int32_t method, const PaddedImage& src, int32_t dW,
                                      int32_t dH, Tile tile, uint32_t border, bool fused) {
  const int32_t cutW = std::min(tile.width, dW - tile.x);
  const int32_t cutH = std::min(tile.height, dH - tile.y);
  std::vector<uint8_t> out(static_cast<size_t>(4 * cutW * cutH));
  if (method == kNearest)
    ModelNearestTile(src, dW, dH, tile, fused, out.data(), 4 * cutW);
  else
    ModelLinearTile(src, dW, dH, tile, border, fused, out.data(), 4 * cutW);
  return out;
}

// Random sizes from 1 (linear sources: 2) to 67 pixels, random tiles that
// may overhang the destination and, for linear, random border types: every
// byte as the model, nothing written outside the cut tile, the warning only
// for tiles larger than the destination, and a replicate-border tile equal
// to that region of the whole picture.
inline void RandomTileSweep(int32_t method, bool fused, uint32_t seed) {
  std::mt19937 rng(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const uint32_t borders[] = {0x01, 0x11, 0x21, 0x41, 0x81, 0x31, 0xC1, 0xF1, 0xF0};
  const int32_t minSource = method == kNearest ? 1 : 2;
  for (int iteration = 0; iteration < 120; ++iteration) {
    const int32_t sW = uniform(minSource, 67), sH = uniform(minSource, 67);
    const int32_t dW = uniform(1, 67), dH = uniform(1, 67);
    const uint32_t border = method == kNearest ? 1 : borders[uniform(0, 8)];
    // Sides in memory need real neighbours: a margin of two pixels.
    PaddedImage src(sW, sH, border == 1 ? 0 : 2);
    src.FillRandom(static_cast<uint32_t>(iteration));
    auto spec = BuildSpec(method, {sW, sH}, {dW, dH});
    Tile tile{uniform(0, dW - 1), uniform(0, dH - 1), 0, 0};
    tile.width = uniform(1, dW - tile.x + 3);
    tile.height = uniform(1, dH - tile.y + 3);
    SCOPED_TRACE(::testing::Message() << sW << "x" << sH << " -> " << dW << "x" << dH << " tile "
                                      << tile.x << "," << tile.y << " " << tile.width << "x"
                                      << tile.height << " border 0x" << std::hex << border);
    TileResult r = RunTile(method, src, *spec, dW, dH, tile, border);
    EXPECT_EQ(r.status, tile.width > dW || tile.height > dH ? 48 : 0);
    EXPECT_TRUE(r.canariesIntact);
    ASSERT_EQ(r.pixels, ModelTile(method, src, dW, dH, tile, border, fused));
    if (border != 1) continue;
    TileResult whole = RunTile(method, src, *spec, dW, dH, {0, 0, dW, dH}, 1);
    const int32_t cutW = std::min(tile.width, dW - tile.x);
    for (size_t p = 0; p < r.pixels.size(); ++p) {
      int32_t i = static_cast<int32_t>(p / 4) % cutW, j = static_cast<int32_t>(p / 4) / cutW;
      ASSERT_EQ(r.pixels[p], whole.pixels[4 * ((tile.y + j) * dW + tile.x + i) + p % 4]);
    }
  }
}

}  // namespace kf::testing

#endif  // KF_TESTS_ENGINE_RESIZE_TEST_SUPPORT_H
