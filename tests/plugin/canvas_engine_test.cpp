// Scales through the real engine.
#include <gtest/gtest.h>

#include <vector>

#include "engine/engine.h"
#include "plugin/canvas.h"
#include "plugin/resize_front.h"

namespace kf::plugin {
namespace {

void FillCoordinates(CCanvas& c) {
  for (int32_t y = 0; y < c.height; ++y)
    for (int32_t x = 0; x < c.width; ++x) *c.Pixel(x, y) = uint32_t(x + 1000 * y) | 0xFF000000u;
}

int32_t NearestIndex(int32_t i, int32_t srcLen, int32_t dstLen) {
  const double ratio = double(srcLen) / double(dstLen);
  return int32_t((i + 0.5) * ratio - 1e-10);
}

TEST(CanvasEngine, NearestScaleOfBottomUpCanvases) {
  CCanvas src, dst;
  ASSERT_TRUE(src.Create(7, 5, 32, false));
  ASSERT_TRUE(dst.Create(16, 9, 32, false));
  FillCoordinates(src);
  ASSERT_TRUE(src.ScaleTo(dst, 1));
  // Both canvases are bottom-up: the engine maps rows counted from the bottom.
  for (int32_t y = 0; y < 9; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      const int32_t sy = 4 - NearestIndex(8 - y, 5, 9);
      const int32_t sx = NearestIndex(x, 7, 16);
      ASSERT_EQ(*dst.Pixel(x, y), *src.Pixel(sx, sy)) << x << "," << y;
    }
}

TEST(CanvasEngine, LinearNeedsTwoByTwoAndFailsCleanly) {
  CCanvas tiny, dst;
  ASSERT_TRUE(tiny.Create(1, 1, 32, false));
  ASSERT_TRUE(dst.Create(4, 4, 32, false));
  tiny.Fill(0xFFFFFFFF);
  dst.Fill(0x12345678);
  EXPECT_TRUE(tiny.ScaleTo(dst, 2));  // the canvas answers true either way ...
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) ASSERT_EQ(*dst.Pixel(x, y), 0x12345678u);
  std::vector<uint32_t> one(1, 0xFFFFFFFF), out(16, 0);
  // ... the front-end reports the failure.
  EXPECT_FALSE(ResizeByMode(nullptr, reinterpret_cast<uint8_t*>(one.data()), 4, {1, 1},
                            reinterpret_cast<uint8_t*>(out.data()), 16, {4, 4}, 2));
  CCanvas flat;
  ASSERT_TRUE(flat.Create(3, 3, 32, false));
  flat.Fill(0xFF204060);
  ASSERT_TRUE(flat.ScaleTo(dst, 2));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) ASSERT_EQ(*dst.Pixel(x, y), 0xFF204060u);
}

// The antialiased linear builder takes a 1 x 1 source, but the size query
// before it asks for 2 x 2 with antialiasing, so the scale fails there and
// writes nothing; 2 x 2 succeeds.
TEST(CanvasEngine, AntialiasedLinearNeedsTheQuerysTwoByTwo) {
  std::vector<uint32_t> one(4, 0xFF808080), out(16, 0);
  EXPECT_FALSE(ResizeByMode(nullptr, reinterpret_cast<uint8_t*>(one.data()), 4, {1, 1},
                            reinterpret_cast<uint8_t*>(out.data()), 16, {4, 4}, 2 | ModeAntialiasBit));
  EXPECT_EQ(out, std::vector<uint32_t>(16, 0));
  EXPECT_TRUE(ResizeByMode(nullptr, reinterpret_cast<uint8_t*>(one.data()), 8, {2, 2},
                           reinterpret_cast<uint8_t*>(out.data()), 16, {4, 4}, 2 | ModeAntialiasBit));
  EXPECT_EQ(out, std::vector<uint32_t>(16, 0xFF808080));
}

TEST(CanvasEngine, LanczosNeedsSixBySix) {
  std::vector<uint32_t> src(36, 0xFF808080), out(100, 0);
  EXPECT_FALSE(ResizeByMode(nullptr, reinterpret_cast<uint8_t*>(src.data()), 20, {5, 5},
                            reinterpret_cast<uint8_t*>(out.data()), 40, {10, 10}, 16));
  EXPECT_TRUE(ResizeByMode(nullptr, reinterpret_cast<uint8_t*>(src.data()), 24, {6, 6},
                           reinterpret_cast<uint8_t*>(out.data()), 40, {10, 10}, 16));
}

}  // namespace
}  // namespace kf::plugin
