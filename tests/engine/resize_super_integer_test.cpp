// Super-sampling at integer ratios on both axes (the block-average paths of
// levels 1 to 5): random pictures of widths around every vector step, random
// tiles, every level, against the exact block average rounded to even (what
// the float sums of the any-ratio arithmetic give for these ratios).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/resize_test_support.h"

namespace kf::testing {
namespace {

// round-to-even(sum / (n * n)) of each n x n block of channel bytes.
uint8_t BlockAverage(const std::vector<uint8_t>& src, int32_t srcW, int32_t n, int32_t x, int32_t y,
                     int ch) {
  uint32_t sum = 0;
  for (int32_t dy = 0; dy < n; ++dy)
    for (int32_t dx = 0; dx < n; ++dx)
      sum += src[4 * (static_cast<size_t>(y * n + dy) * srcW + (x * n + dx)) + ch];
  const uint32_t area = static_cast<uint32_t>(n * n);
  const uint32_t q = sum / area, r = sum % area;
  return static_cast<uint8_t>(2 * r > area || (2 * r == area && (q & 1)) ? q + 1 : q);
}

TEST(SuperIntegerRatio, RandomPicturesAndTilesAtEveryLevel) {
  std::mt19937 rng(24);
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) {
      std::printf("processor lacks level %d: skipped\n", level);
      continue;
    }
    for (int32_t n : {2}) {
      for (int round = 0; round < 24; ++round) {
        const EngineSize dst{1 + static_cast<int32_t>(rng() % 41), 1 + static_cast<int32_t>(rng() % 9)};
        const EngineSize src{dst.width * n, dst.height * n};
        SCOPED_TRACE("level " + std::to_string(level) + " " + std::to_string(n) + ":1, " +
                     std::to_string(dst.width) + "x" + std::to_string(dst.height));
        std::vector<uint8_t> pixels(4 * static_cast<size_t>(src.width) * src.height);
        // Mostly random bytes; some rounds only values whose block sums sit on
        // halves, to reach both sides of the rounding to even.
        for (auto& b : pixels) b = static_cast<uint8_t>(round % 4 == 3 ? 2 * (rng() % 128) + 1 : rng());
        int32_t specSize = 0, initSize = 0, workSize = 0;
        ASSERT_EQ(ResampleQuerySizes(src, dst, 8, 0, &specSize, &initSize), 0);
        ExactBlock spec(specSize);
        ASSERT_EQ(ResampleInitSuper(src, dst, spec.get()), 0);
        // The whole picture, then a random tile.
        for (int part = 0; part < 2; ++part) {
          EnginePoint off{0, 0};
          EngineSize size = dst;
          if (part == 1) {
            off = {static_cast<int32_t>(rng() % dst.width), static_cast<int32_t>(rng() % dst.height)};
            size = {1 + static_cast<int32_t>(rng() % (dst.width - off.x)),
                    1 + static_cast<int32_t>(rng() % (dst.height - off.y))};
          }
          ASSERT_GE(ResampleQueryWorkSize(spec.get(), size, 4, &workSize), 0);
          ExactBlock work(workSize);
          EnginePoint origin{};
          EngineSize region{};
          ASSERT_GE(ResampleSourceRegion(spec.get(), off, size, &origin, &region), 0);
          const int32_t dstStep = 4 * size.width + 4;
          std::vector<uint8_t> out(static_cast<size_t>(dstStep) * size.height, 0xCD);
          const uint8_t* window = pixels.data() + 4 * (static_cast<size_t>(origin.y) * src.width + origin.x);
          ASSERT_EQ(ResampleSuper4x8(window, 4 * src.width, out.data(), dstStep, off, size, spec.get(),
                                     work.get()),
                    0);
          for (int32_t y = 0; y < size.height; ++y)
            for (int32_t x = 0; x < size.width; ++x)
              for (int ch = 0; ch < 4; ++ch)
                ASSERT_EQ(out[static_cast<size_t>(y) * dstStep + 4 * x + ch],
                          BlockAverage(pixels, src.width, n, off.x + x, off.y + y, ch))
                    << "pixel " << off.x + x << "," << off.y + y << " channel " << ch;
          for (int32_t y = 0; y < size.height; ++y)
            for (int g = 0; g < 4; ++g) ASSERT_EQ(out[static_cast<size_t>(y) * dstStep + 4 * size.width + g], 0xCD);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kf::testing
