// How FillRect4 stores a block, by processor level: level-independent and
// free of side effects apart from the cache query it may make.
#include <cstdint>

#include "engine/core/status.h"
#include "engine/warp/warp_geometry.h"

namespace kf {

namespace {

int32_t SignificantBits(uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

}  // namespace

FillRect4Plan ChooseFillRect4Plan(int level, int32_t width, int32_t height, int32_t step,
                                  int32_t (*queryCacheSize)(int32_t*)) {
  FillRect4Plan plan{false, false};
  const int64_t w = width, h = height;
  if (level <= 3) {
    // Bytes: one run when the rows touch and the block's byte count fits
    // 32 bits; streaming for blocks above 512 KiB that reach the cache size.
    const int64_t rowBytes = w * 4;
    const int64_t total = rowBytes * h;
    plan.oneRun = step == rowBytes && total < (int64_t{1} << 32);
    if (total > 0x80000) {
      int32_t size = 0;
      plan.streaming = queryCacheSize(&size) == StatusOk && total >= size;
    }
    return plan;
  }
  // Pixels: a block whose sides have 32 significant bits together streams
  // row by row without asking the cache; otherwise one run for touching
  // rows, streaming above 6 MiB when a quarter of the cache in pixels is
  // reached.
  if (SignificantBits(static_cast<uint32_t>(width)) + SignificantBits(static_cast<uint32_t>(height)) >=
      32) {
    plan.streaming = true;
    return plan;
  }
  const int64_t pixels = w * h;
  plan.oneRun = step == w * 4;
  if (pixels > 0x180000) {
    int32_t size = 0;
    plan.streaming = queryCacheSize(&size) == StatusOk && pixels >= static_cast<int64_t>(size >> 2);
  }
  return plan;
}

}  // namespace kf
