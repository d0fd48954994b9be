// Running nearest and linear resize tiles through the public entry points
// with blocks of exactly the queried sizes (so AddressSanitizer sees any
// access beyond them) and a destination guarded by canary bytes.
#ifndef KF_TESTS_ENGINE_RESIZE_TEST_SUPPORT_H
#define KF_TESTS_ENGINE_RESIZE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/resize_spec.h"
#include "engine/engine.h"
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

struct ExactBlock {
  std::unique_ptr<uint8_t[]> bytes;
  int32_t size = 0;
  explicit ExactBlock(int32_t n) : bytes(new uint8_t[static_cast<size_t>(n)]), size(n) {
    std::memset(bytes.get(), kCanary, static_cast<size_t>(n));
  }
  uint8_t* get() const { return bytes.get(); }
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

}  // namespace kf::testing

#endif  // KF_TESTS_ENGINE_RESIZE_TEST_SUPPORT_H
