// CopyReplicateBorder4 and its in-place form: checks in order, the worked
// vectors, and random placements against a plain model at every level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/core/status.h"
#include "engine/engine.h"
#include "tests/engine/level_testing.h"

namespace kf::testing {
namespace {

using Pixels = std::vector<uint32_t>;

// Destination pixel (r, c) repeats the source pixel at the clamped position.
Pixels Model(const Pixels& src, int sw, int sh, int dw, int dh, int top, int left) {
  Pixels d(static_cast<size_t>(dw) * dh);
  for (int r = 0; r < dh; ++r)
    for (int c = 0; c < dw; ++c) {
      // Clamping r - top to 0..sh-1 and c - left to 0..sw-1 repeats the nearest edge pixel into
      // every border cell. Example 2x2 into 4x4 at top = left = 1: cell (0, 0) clamps to source
      // (0, 0) and cell (3, 2) to (1, 1).
      const int sr = std::min(std::max(r - top, 0), sh - 1), sc = std::min(std::max(c - left, 0), sw - 1);
      d[static_cast<size_t>(r) * dw + c] = src[static_cast<size_t>(sr) * sw + sc];
    }
  return d;
}

// Packed rows: each step is 4 bytes per pixel of its width.
EngineStatus Border(const Pixels& src, int sw, int sh, Pixels& dst, int dw, int dh, int top, int left) {
  return CopyReplicateBorder4(reinterpret_cast<const uint8_t*>(src.data()), 4 * sw, {sw, sh},
                              reinterpret_cast<uint8_t*>(dst.data()), 4 * dw, {dw, dh}, top, left);
}

TEST(BorderCopy, ChecksInOrderAndLeaveTheDestination) {
  Pixels src(4, 1), dst(16, 7);
  auto* s = reinterpret_cast<const uint8_t*>(src.data());
  auto* d = reinterpret_cast<uint8_t*>(dst.data());
  // Null pointers come first, even with both null; then steps, then sizes, then placement.
  EXPECT_EQ(CopyReplicateBorder4(nullptr, 8, {2, 2}, nullptr, 16, {4, 4}, 1, 1), StatusNullPointer);
  EXPECT_EQ(CopyReplicateBorder4(nullptr, 8, {2, 2}, d, 16, {4, 4}, 1, 1), StatusNullPointer);
  EXPECT_EQ(CopyReplicateBorder4(s, 8, {2, 2}, nullptr, 16, {4, 4}, 1, 1), StatusNullPointer);
  // A zero source step is reported before the zero source width, so steps are checked before
  // sizes.
  EXPECT_EQ(CopyReplicateBorder4(s, 0, {0, 2}, d, 16, {4, 4}, 1, 1), StatusStepError);
  // A negative destination step is rejected as a step error.
  EXPECT_EQ(CopyReplicateBorder4(s, 8, {0, 2}, d, -16, {4, 4}, 1, 1), StatusStepError);
  const EngineSize bad[][2] = {{{0, 2}, {4, 4}}, {{2, -1}, {4, 4}}, {{2, 2}, {0, 4}}, {{2, 2}, {4, 0}}};
  for (const auto& b : bad) EXPECT_EQ(CopyReplicateBorder4(s, 8, b[0], d, 16, b[1], 1, 1), StatusSizeError);
  EXPECT_EQ(CopyReplicateBorder4(s, 8, {2, 2}, d, 16, {4, 4}, -1, 1), StatusSizeError);
  EXPECT_EQ(CopyReplicateBorder4(s, 8, {2, 2}, d, 16, {4, 4}, 1, -1), StatusSizeError);
  // The image must fit: left plus the source width may not pass the destination width (1 + 2 fits
  // in 4, 3 + 2 does not), and the same holds for top and height.
  EXPECT_EQ(CopyReplicateBorder4(s, 8, {2, 2}, d, 16, {4, 4}, 1, 3), StatusSizeError);
  EXPECT_EQ(CopyReplicateBorder4(s, 8, {2, 2}, d, 16, {4, 4}, 3, 1), StatusSizeError);
  // No rejected call may write the destination.
  for (uint32_t v : dst) EXPECT_EQ(v, 7u);
  // In place: only the destination step is looked at.
  Pixels img(16, 3);
  auto* centre = reinterpret_cast<uint8_t*>(img.data() + 5);
  // With equal source and destination pointers the source step is ignored, so 0 is accepted, but a
  // zero destination step is still an error and placement is still checked.
  EXPECT_EQ(CopyReplicateBorder4(centre, 0, {2, 2}, centre, 16, {4, 4}, 1, 1), StatusOk);
  EXPECT_EQ(CopyReplicateBorder4(centre, 16, {2, 2}, centre, 0, {4, 4}, 1, 1), StatusStepError);
  EXPECT_EQ(CopyReplicateBorder4(centre, 16, {2, 2}, centre, 16, {4, 4}, 1, 3), StatusSizeError);
}

TEST(BorderCopy, WorkedVectorsAtEveryLevel) {
  const uint32_t A = 0x01020304, B = 0x11121314, C = 0x21222324, D = 0x31323334;
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) {
      std::printf("processor lacks level %d: skipped\n", level);
      continue;
    }
    Pixels one = {A}, nine(9);
    // A 1x1 source fills the whole 3x3 destination.
    ASSERT_EQ(Border(one, 1, 1, nine, 3, 3, 1, 1), StatusOk);
    EXPECT_EQ(nine, Pixels(9, A));
    Pixels four = {A, B, C, D}, sixteen(16);
    ASSERT_EQ(Border(four, 2, 2, sixteen, 4, 4, 1, 1), StatusOk);
    EXPECT_EQ(sixteen, (Pixels{A, A, B, B, A, A, B, B, C, C, D, D, C, C, D, D}));
    // The same in place: the image already sits at (1, 1).
    Pixels inPlace(16, 0);
    // Pixels 5, 6, 9 and 10 are (1,1), (1,2), (2,1) and (2,2) of the 4-wide image; the call must
    // spread them into the border around them.
    inPlace[5] = A, inPlace[6] = B, inPlace[9] = C, inPlace[10] = D;
    auto* centre = reinterpret_cast<uint8_t*>(inPlace.data() + 5);
    ASSERT_EQ(CopyReplicateBorder4(centre, 16, {2, 2}, centre, 16, {4, 4}, 1, 1), StatusOk);
    EXPECT_EQ(inPlace, sixteen);
    Pixels plain(4);
    // Zero offsets with equal sizes give a plain copy.
    ASSERT_EQ(Border(four, 2, 2, plain, 2, 2, 0, 0), StatusOk);
    EXPECT_EQ(plain, four);
  }
}

TEST(BorderCopy, RandomPlacementsEqualTheModel) {
  std::mt19937 rng(21);
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    for (int trial = 0; trial < 150; ++trial) {
      const int sw = 1 + rng() % 40, sh = 1 + rng() % 6, top = rng() % 4, left = rng() % 20;
      // Destination sizes are at least left + sw and top + sh, so the image always fits, with
      // equality included.
      const int dw = left + sw + rng() % 20, dh = top + sh + rng() % 4;
      Pixels src(static_cast<size_t>(sw) * sh);
      for (auto& v : src) v = rng();
      // Steps with slack: guard pixels at each row end must stay.
      const int sstep = sw + 3, dstep = dw + 2;
      Pixels s2(static_cast<size_t>(sstep) * sh), d2(static_cast<size_t>(dstep) * dh, 0xDEADBEEF);
      for (int r = 0; r < sh; ++r)
        for (int c = 0; c < sw; ++c) s2[static_cast<size_t>(r) * sstep + c] = src[static_cast<size_t>(r) * sw + c];
      ASSERT_EQ(CopyReplicateBorder4(reinterpret_cast<const uint8_t*>(s2.data()), 4 * sstep, {sw, sh},
                                     reinterpret_cast<uint8_t*>(d2.data()), 4 * dstep, {dw, dh}, top, left),
                StatusOk);
      const Pixels want = Model(src, sw, sh, dw, dh, top, left);
      for (int r = 0; r < dh; ++r) {
        for (int c = 0; c < dw; ++c)
          ASSERT_EQ(d2[static_cast<size_t>(r) * dstep + c], want[static_cast<size_t>(r) * dw + c])
              << "level " << level << " trial " << trial;
        // The guard columns between dw and the step must still hold 0xDEADBEEF.
        for (int c = dw; c < dstep; ++c) ASSERT_EQ(d2[static_cast<size_t>(r) * dstep + c], 0xDEADBEEFu);
      }
      // In place on a copy that already holds the image.
      Pixels ip(static_cast<size_t>(dstep) * dh, 0xDEADBEEF);
      for (int r = 0; r < sh; ++r)
        for (int c = 0; c < sw; ++c) ip[static_cast<size_t>(r + top) * dstep + c + left] = src[static_cast<size_t>(r) * sw + c];
      auto* img = reinterpret_cast<uint8_t*>(ip.data() + static_cast<size_t>(top) * dstep + left);
      // Source step 1 is accepted because in place only the destination step counts; the whole
      // buffer, guards included, must match the separately built destination.
      ASSERT_EQ(CopyReplicateBorder4(img, 1, {sw, sh}, img, 4 * dstep, {dw, dh}, top, left), StatusOk);
      EXPECT_EQ(ip, d2) << "in place, level " << level << " trial " << trial;
    }
  }
}

}  // namespace
}  // namespace kf::testing
