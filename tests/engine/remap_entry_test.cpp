// RemapImage4x8: the checks in their order, the ROI cut, the lowering, and
// the call of this level's 8u C4 cell.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/status.h"
#include "engine/engine.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/remap_harness.h"

namespace kf::testing {
namespace {

// The smoothing flag as a signed code, so it can be OR'd into the int32_t interpolation codes
// below; the cases call it bit 31.
constexpr int32_t kSmooth = static_cast<int32_t>(RemapSmoothEdge);

// Holds the twelve arguments of RemapImage4x8 so a case can change some of them and hand the same
// set to both RemapSelect and RemapImage4x8.
struct EntryCall {
  const uint8_t* src;
  EngineSize srcSize;
  int32_t srcStep;
  EngineRect roi;
  const float* xMap;
  int32_t xMapStep;
  const float* yMap;
  int32_t yMapStep;
  uint8_t* dst;
  int32_t dstStep;
  EngineSize dstSize;
  int32_t code;
  // Returns the selection for these arguments: its status and, on success, the group, row, column,
  // method and cell arguments the tests check.
  RemapSelection Select() const {
    return RemapSelect(src, srcSize, srcStep, roi, xMap, xMapStep, yMap, yMapStep, dst, dstStep,
                       dstSize, code);
  }
  EngineStatus Run() const {
    return RemapImage4x8(src, srcSize, srcStep, roi, xMap, xMapStep, yMap, yMapStep, dst,
                         dstStep, dstSize, code);
  }
};

// Static, so they start zeroed: gSrc has room for 100x100 four-byte pixels, more than the 10x10 at
// a 40-byte step that Valid uses; gMap's 16 floats are one 4x4 map with 16-byte rows, shared by x
// and y, so every point maps to (0, 0); gDst is 4 rows of 16 bytes.
uint8_t gSrc[4 * 100 * 100];
float gMap[16];
uint8_t gDst[64];

// A call that passes every check; each case changes only what it names, and code 1 selects the
// nearest column.
EntryCall Valid() {
  return EntryCall{gSrc, {10, 10}, 40, {0, 0, 10, 10}, gMap, 16, gMap, 16, gDst, 16, {4, 4}, 1};
}

// A pair of changes in one case shows which check wins, giving the order null pointers, sizes,
// interpolation code, steps, then the ROI origin against the source.
TEST(RemapEntry, ChecksInOrder) {
  struct Case {
    const char* what;
    void (*change)(EntryCall&);
    EngineStatus want;
  };
  // For instance, a null destination with a zero source width answers StatusNullPointer, not
  // StatusSizeError, and code 3 with a zero source step answers StatusInterpolationError.
  const Case cases[] = {
      {"null dst before a zero width", [](EntryCall& c) { c.dst = nullptr; c.srcSize.width = 0; },
       StatusNullPointer},
      {"null src", [](EntryCall& c) { c.src = nullptr; }, StatusNullPointer},
      {"null x map", [](EntryCall& c) { c.xMap = nullptr; }, StatusNullPointer},
      {"null y map", [](EntryCall& c) { c.yMap = nullptr; }, StatusNullPointer},
      {"source width 0", [](EntryCall& c) { c.srcSize.width = 0; }, StatusSizeError},
      {"source height -1", [](EntryCall& c) { c.srcSize.height = -1; }, StatusSizeError},
      {"ROI x -1", [](EntryCall& c) { c.roi.x = -1; }, StatusSizeError},
      {"ROI y -1", [](EntryCall& c) { c.roi.y = -1; }, StatusSizeError},
      {"ROI width 0", [](EntryCall& c) { c.roi.width = 0; }, StatusSizeError},
      {"ROI height 0", [](EntryCall& c) { c.roi.height = 0; }, StatusSizeError},
      {"destination width 0", [](EntryCall& c) { c.dstSize.width = 0; }, StatusSizeError},
      {"destination height 0", [](EntryCall& c) { c.dstSize.height = 0; }, StatusSizeError},
      {"size before code", [](EntryCall& c) { c.dstSize.height = 0; c.code = 3; },
       StatusSizeError},
      {"code 3", [](EntryCall& c) { c.code = 3; }, StatusInterpolationError},
      {"code 0", [](EntryCall& c) { c.code = 0; }, StatusInterpolationError},
      {"bit 31 alone", [](EntryCall& c) { c.code = kSmooth; }, StatusInterpolationError},
      {"code 8", [](EntryCall& c) { c.code = 8; }, StatusInterpolationError},
      {"code 3 before step 0", [](EntryCall& c) { c.code = 3; c.srcStep = 0; },
       StatusInterpolationError},
      {"source step 0", [](EntryCall& c) { c.srcStep = 0; }, StatusStepError},
      {"destination step -4", [](EntryCall& c) { c.dstStep = -4; }, StatusStepError},
      {"x-map step 0", [](EntryCall& c) { c.xMapStep = 0; }, StatusStepError},
      {"y-map step -1", [](EntryCall& c) { c.yMapStep = -1; }, StatusStepError},
      {"step before ROI origin", [](EntryCall& c) { c.yMapStep = 0; c.roi.x = 10; },
       StatusStepError},
      {"ROI x = width", [](EntryCall& c) { c.roi.x = 10; }, StatusRoiOutside},
      {"ROI y = height", [](EntryCall& c) { c.roi.y = 12; }, StatusRoiOutside},
  };
  for (const Case& k : cases) {
    EntryCall c = Valid();
    k.change(c);
    EXPECT_EQ(c.Select().status, k.want) << k.what;
    // Taken after Select, so the comparison shows that Run itself writes no destination byte when
    // it refuses the call.
    std::vector<uint8_t> before(gDst, gDst + sizeof gDst);
    EXPECT_EQ(c.Run(), k.want) << k.what;
    EXPECT_EQ(0, std::memcmp(before.data(), gDst, sizeof gDst)) << k.what;
  }
}

TEST(RemapEntry, CutsTheRoiAndPassesTheCellItsArguments) {
  EntryCall c = Valid();
  // The ROI starts inside the 10x10 source but runs far past it, so only its far edges need
  // clipping.
  c.roi = {2, 3, 100, 100};
  const EngineRect callers = c.roi;
  const RemapSelection s = c.Select();
  ASSERT_EQ(s.status, StatusOk);
  EXPECT_EQ(s.group, RemapGroupNormal);
  EXPECT_EQ(s.row, RemapRow8uC4);
  EXPECT_EQ(s.column, RemapColumnNearest);
  // Bounds are inclusive indices: the far corner 2 + 100 - 1 = 101 is clipped to the last source
  // column, 9, which srcXmax also holds.
  EXPECT_EQ(s.args.roiXmin, 2);
  EXPECT_EQ(s.args.roiYmin, 3);
  EXPECT_EQ(s.args.roiXmax, 9);
  EXPECT_EQ(s.args.roiYmax, 9);
  EXPECT_EQ(s.args.srcXmax, 9);
  EXPECT_EQ(s.args.srcYmax, 9);
  EXPECT_EQ(s.args.src, gSrc);
  EXPECT_EQ(s.args.dst, gDst);
  EXPECT_EQ(s.args.dstWidth, 4);
  EXPECT_EQ(s.args.dstHeight, 4);
  EXPECT_EQ(s.args.srcStep, 40);
  // The clipping lives in the selection's arguments; the caller's ROI is left as it was.
  EXPECT_EQ(0, std::memcmp(&callers, &c.roi, sizeof callers));
}

// The code's method, 1, 2, 4, 6 or 16, sits in columns 0 to 4 and is lowered when the source's
// smaller side is too short: with 16, a 6x6 source keeps 16, 5x100 gets 4, 3x100 gets 2, and a
// source one pixel thin gets nearest.
TEST(RemapEntry, LowersByTheWholeSource) {
  struct Case {
    int w, h;
    int32_t code;
    int group, column, method;
  };
  const Case cases[] = {
      {100, 100, 16, RemapGroupNormal, 4, 16},
      {6, 6, 16, RemapGroupNormal, 4, 16},
      {5, 100, 16, RemapGroupNormal, 2, 4},
      {3, 100, 16, RemapGroupNormal, 1, 2},
      {100, 1, 6, RemapGroupNormal, 0, 1},
      {1, 100, 16, RemapGroupNormal, 0, 1},
      {5, 5, 16 | kSmooth, RemapGroupSmooth, 2, 4},
      {4, 4, 6, RemapGroupNormal, 3, 6},
      {3, 4, 4, RemapGroupNormal, 1, 2},
      {2, 2, 2 | kSmooth, RemapGroupSmooth, 1, 2},
      {1, 1, 1 | kSmooth, RemapGroupSmooth, 0, 1},
      {100, 100, 4, RemapGroupNormal, 2, 4},
  };
  // The smoothing flag only moves the cell into the smooth group; the 5x5 case lowers just as
  // 5x100 does.
  for (const Case& k : cases) {
    EntryCall c = Valid();
    c.srcSize = {k.w, k.h};
    c.roi = {0, 0, 2, 2};  // the ROI never lowers anything
    c.code = k.code;
    const RemapSelection s = c.Select();
    ASSERT_EQ(s.status, StatusOk);
    EXPECT_EQ(s.group, k.group) << k.w << "x" << k.h << " code " << k.code;
    EXPECT_EQ(s.column, k.column) << k.w << "x" << k.h << " code " << k.code;
    EXPECT_EQ(s.method, k.method) << k.w << "x" << k.h << " code " << k.code;
  }
}

// Through the dispatch, at every level: the 8u C4 cell of that level's
// table runs and the call answers StatusOk.
TEST(RemapEntry, CallsItsLevelsCell) {
  // A position pattern, so reading the wrong pixel gives different bytes.
  std::vector<uint8_t> src(4 * 10 * 10);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 3);
  // One destination row of four points: (0, 0) and (9, 9) are source corners, (2.5, 1.49) lies
  // between pixels, and x = -3 is well outside.
  const float xs[4] = {0.f, 9.f, 2.5f, -3.f}, ys[4] = {0.f, 9.f, 1.49f, 0.f};
  for (int level = 0; level < kLevelCount; ++level) {
    ScopedCpuLevel at(level);
    if (!at) continue;
    const RemapLevelTable& t = RemapKernelTableForTesting(level);
    for (int32_t code : {1, 2, 4, 6, 16, 1 | kSmooth, 2 | kSmooth, 16 | kSmooth}) {
      uint8_t dst[16];
      std::memset(dst, 0xEE, sizeof dst);
      const EngineStatus st = RemapImage4x8(src.data(), {10, 10}, 40, {0, 0, 10, 10}, xs, 16, ys,
                                            16, dst, 16, {4, 1}, code);
      const RemapSelection s = RemapSelect(src.data(), {10, 10}, 40, {0, 0, 10, 10}, xs, 16, ys,
                                           16, dst, 16, {4, 1}, code);
      EXPECT_EQ(st, StatusOk) << "level " << level << " code " << code;
      // The same bytes as that cell called directly with the selection.
      uint8_t direct[16];
      // Both buffers start as 0xEE, so bytes the cell leaves alone must match too.
      std::memset(direct, 0xEE, sizeof direct);
      RemapCellArgs args = s.args;
      args.dst = direct;
      // The cell found by the selection's group, row and column in this level's table gets the
      // same arguments, writing into direct.
      CallRemapCell(t.cell[s.group][s.row][s.column], args);
      EXPECT_EQ(0, std::memcmp(dst, direct, sizeof dst)) << "level " << level << " code " << code;
      // Nearest, with or without the smoothing flag: (2.5, 1.49) takes source pixel (3, 1), so 2.5
      // rounds up and 1.49 down, while x = -3 writes nothing.
      if ((code & ~kSmooth) == 1) {
        EXPECT_EQ(0, std::memcmp(dst, &src[0], 4));
        EXPECT_EQ(0, std::memcmp(dst + 4, &src[4 * (9 * 10 + 9)], 4));
        EXPECT_EQ(0, std::memcmp(dst + 8, &src[4 * (1 * 10 + 3)], 4));
        for (int k = 12; k < 16; ++k) EXPECT_EQ(dst[k], 0xEE);  // far outside
      }
    }
  }
}

// The first ROI starts at x = 10, the source width, and is refused; the other calls map both
// points outside, one at x = 20 and one NaN, which is success with nothing written, also under the
// smoothing flag.
TEST(RemapEntry, RoiOutsideWritesNothingAndAllOutsideIsOk) {
  std::vector<uint8_t> src(4 * 10 * 10, 9);
  const float xs[2] = {20.f, NAN}, ys[2] = {0.f, 0.f};
  uint8_t dst[8];
  std::memset(dst, 1, sizeof dst);
  EXPECT_EQ(RemapImage4x8(src.data(), {10, 10}, 40, {10, 0, 1, 1}, xs, 8, ys, 8, dst, 8, {2, 1},
                          1),
            StatusRoiOutside);
  EXPECT_EQ(RemapImage4x8(src.data(), {10, 10}, 40, {0, 0, 10, 10}, xs, 8, ys, 8, dst, 8, {2, 1},
                          1),
            StatusOk);
  EXPECT_EQ(RemapImage4x8(src.data(), {10, 10}, 40, {0, 0, 10, 10}, xs, 8, ys, 8, dst, 8, {2, 1},
                          1 | kSmooth),
            StatusOk);
  for (uint8_t b : dst) EXPECT_EQ(b, 1);
}

}  // namespace
}  // namespace kf::testing
