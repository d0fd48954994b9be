// The row loops of remap_cell.h on test row functions. The header is
// compiled here into a namespace of its own (it is written against a level;
// these loops are the same at every level).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

// Both macros are set before the include, so the loops it defines are reached unqualified inside
// kf::lrowlooptest below.
#define KF_LEVEL 0
#define KF_LEVEL_NS lrowlooptest
#include "engine/remap/remap_cell.h"

namespace kf::lrowlooptest {
namespace {

// One logged row call holds its pointers, its source step and up to eight integers: width first,
// then x0, y0, x1, y1, xmax, ymax, then a packed slot.
struct RowCall {
  const uint8_t* src;
  int32_t srcStep;
  uint8_t* dst;
  const float* x;
  const float* y;
  int32_t args[8];
};
// The row functions reach the loops as template arguments, so they report through this global log,
// which each test clears before driving a loop.
std::vector<RowCall> gCalls;

// Writes its row number (from the x map) into the first `width` bytes.
void TwelveRow(const uint8_t* src, int32_t srcStep, uint8_t* dst, const float* x, const float* y,
               int32_t width, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t xmax,
               int32_t ymax) {
  gCalls.push_back({src, srcStep, dst, x, y, {width, x0, y0, x1, y1, xmax, ymax, 0}});
  // x holds 10 + row as a float, so row i fills its bytes with 10 + i and the test can see which
  // row wrote where.
  for (int32_t j = 0; j < width; ++j) dst[j] = static_cast<uint8_t>(x[j]);
}
void TenRow(const uint8_t* src, int32_t srcStep, uint8_t* dst, const float* x, const float* y,
            int32_t width, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // -1 fills the xmax and ymax slots that a ten-argument row never receives.
  gCalls.push_back({src, srcStep, dst, x, y, {width, x0, y0, x1, y1, -1, -1, 0}});
}
void StrideRow(const uint16_t* src, int32_t srcStep, uint16_t* dst, const float* x, const float* y,
               int32_t width, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t xmax,
               int32_t ymax, int32_t stride, int32_t channels) {
  // The 16-bit pointers are logged as bytes so that one RowCall serves every row kind; stride 4
  // with 3 channels packs to 403.
  gCalls.push_back({reinterpret_cast<const uint8_t*>(src), srcStep,
                    reinterpret_cast<uint8_t*>(dst), x, y,
                    {width, x0, y0, x1, y1, xmax, ymax, stride * 100 + channels}});
}

TEST(RemapRowLoop, RowsTopFirstWithTheirOwnPointersAndSteps) {
  const uint8_t src[4] = {};
  // 0xAA marks bytes no row may touch, since each 10-byte row step holds 4 pixels and a 6-byte
  // gap.
  std::vector<uint8_t> dst(3 * 10, 0xAA);  // rows of 4 pixels, step 10
  std::vector<float> xm(3 * 6), ym(3 * 5);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 4; ++j) xm[i * 6 + j] = static_cast<float>(10 + i);
  gCalls.clear();
  // The steps are in bytes: 24 and 20 bytes are 6 and 5 floats, which is how far the x and y
  // pointers must move per row; then width 4, height 3 and the bounds 1 to 6.
  RowLoopCell<&TwelveRow>(src, 4, dst.data(), 10, xm.data(), 24, ym.data(), 20, 4, 3, 1, 2, 3, 4,
                          5, 6);
  ASSERT_EQ(gCalls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gCalls[i].src, src);
    EXPECT_EQ(gCalls[i].srcStep, 4);
    EXPECT_EQ(gCalls[i].dst, dst.data() + 10 * i);
    EXPECT_EQ(gCalls[i].x, xm.data() + 6 * i);
    EXPECT_EQ(gCalls[i].y, ym.data() + 5 * i);
    const int32_t want[7] = {4, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0, std::memcmp(gCalls[i].args, want, sizeof want));
    for (int j = 0; j < 10; ++j)  // the gap after each row stays
      EXPECT_EQ(dst[10 * i + j], j < 4 ? 10 + i : 0xAA);
  }
}

TEST(RemapRowLoop, HeightDecidesWidthIsTheRows) {
  const uint8_t src[1] = {};
  uint8_t dst[4] = {};
  const float m[4] = {};
  gCalls.clear();
  // Heights of 0 and -2 run no row at all.
  RowLoopCell<&TwelveRow>(src, 1, dst, 1, m, 4, m, 4, 5, 0, 0, 0, 0, 0, 0, 0);
  RowLoopCell<&TwelveRow>(src, 1, dst, 1, m, 4, m, 4, 5, -2, 0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(gCalls.empty());
  // Width 0 with height 3 still calls the row three times, each with width 0, so nothing reaches
  // dst.
  RowLoopCell<&TwelveRow>(src, 1, dst, 1, m, 0, m, 0, 0, 3, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(gCalls.size(), 3u);
  for (const RowCall& c : gCalls) EXPECT_EQ(c.args[0], 0);
  for (uint8_t b : dst) EXPECT_EQ(b, 0);
}

TEST(RemapRowLoop, TenArgumentRowsAndStrideRows) {
  const uint16_t src[4] = {};
  uint16_t dst[8] = {};
  const float m[4] = {};
  gCalls.clear();
  // TenRow gets y1 = 10 as its last argument; the ten-argument loop drops the 11 and 12 that
  // follow.
  RowLoopCell<&TenRow>(src, 2, dst, 2, m, 4, m, 4, 1, 1, 7, 8, 9, 10, 11, 12);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].args[4], 10);
  gCalls.clear();
  // The template's 4 and 3 reach each row call as its last two arguments; with step 8 the second
  // row's dst is 8 bytes on.
  RowLoopStrideCell<&StrideRow, 4, 3>(src, 8, dst, 8, m, 4, m, 4, 1, 2, 7, 8, 9, 10, 11, 12);
  ASSERT_EQ(gCalls.size(), 2u);
  EXPECT_EQ(gCalls[1].dst, reinterpret_cast<uint8_t*>(dst) + 8);
  EXPECT_EQ(gCalls[1].args[5], 11);
  EXPECT_EQ(gCalls[1].args[6], 12);
  EXPECT_EQ(gCalls[1].args[7], 403);
}

}  // namespace
}  // namespace kf::lrowlooptest
