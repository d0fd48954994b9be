/*
 * Tests CCanvas, a 32-bit pixel buffer that either owns a bottom-up block or is attached to caller
 * memory, and its copy, fill, blend and scale operations. FillCoordinates writes a value that
 * encodes each pixel's position, and PixelsAre compares every pixel with an expected function of
 * (x, y), so a test can see exactly which source pixel ended up where after clipping or rounding.
 * The scale tests run against FakeEngine, which records each engine call (name, pointers, steps,
 * sizes, offsets) and fills or copies destination pixels. They check both what the canvas hands
 * the engine and what the canvas holds afterwards.
 */
#include "plugin/canvas.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "plugin/resize_front.h"
#include "tests/plugin/fake_engine.h"

namespace kf::plugin {
namespace {

using kf::test::FakeEngine;

// Canvas whose pixel at (x, y) is x + 1000 * y (alpha byte included).
void FillCoordinates(CCanvas& c) {
  // Rows are reached through Pixel, so the stored value does not depend on whether rows run up or
  // down in memory; pixel (3, 2) holds 2003.
  for (int32_t y = 0; y < c.height; ++y)
    for (int32_t x = 0; x < c.width; ++x) *c.Pixel(x, y) = uint32_t(x + 1000 * y);
}

// Every pixel of the canvas against want(x, y); the first mismatch is named.
template <typename Want>
testing::AssertionResult PixelsAre(const CCanvas& c, Want want) {
  // Returns at the first mismatch in row order, so a failure names one pixel; want is called again
  // for the message, so it must give the same value each time.
  for (int32_t y = 0; y < c.height; ++y)
    for (int32_t x = 0; x < c.width; ++x)
      if (*c.Pixel(x, y) != uint32_t(want(x, y)))
        return testing::AssertionFailure() << "pixel " << x << "," << y << " is 0x" << std::hex
                                           << *c.Pixel(x, y) << ", want 0x" << uint32_t(want(x, y));
  return testing::AssertionSuccess();
}

TEST(Canvas, OwnedBlockLayout) {
  // Rows are padded: 100 pixels of 4 bytes need 400 bytes but take 448, a depth of 0 gives the
  // same 448, and width 0 still takes 64 bytes.
  EXPECT_EQ(CCanvas::RowBytes(100, 32), 448);
  EXPECT_EQ(CCanvas::RowBytes(100, 0), 448);
  EXPECT_EQ(CCanvas::RowBytes(0, 32), 64);
  CCanvas c;
  ASSERT_TRUE(c.Create(100, 7, 32, false));
  EXPECT_EQ(c.state, CCanvas::StateOwned);
  // An owned canvas is bottom-up: the stride is the negative row size, so row y + 1 lies 448 bytes
  // below row y in memory.
  EXPECT_EQ(c.stride, -448);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c.block) % 64, 0u);
  // The top row sits past one 448-byte row, a 32-byte offset and the six rows below it in the
  // 7-row image, so stepping down by the stride reaches the last row at block + 480.
  EXPECT_EQ(c.firstRow, c.block + 448 + 32 + 6 * 448);
  EXPECT_EQ(c.bitsPerPixel, 32);
  c.Fill(0x12345678);
  // Pixel (99, 6) is the end of the last row, which lies lowest in memory, so this shows Fill
  // covered the whole image through the negative stride.
  EXPECT_EQ(*c.Pixel(99, 6), 0x12345678u);
  c.Free();
  // Free returns the canvas to the unset state with no pointer and no size, so Create can be
  // called on it again.
  EXPECT_EQ(c.state, CCanvas::StateUnset);
  EXPECT_EQ(c.firstRow, nullptr);
  EXPECT_EQ(c.width, 0);
}

TEST(Canvas, RefusesSizesThatAreNotPositiveOrTooLarge) {
  CCanvas c;
  // Each size is zero, negative or too large; a refused Create must leave the canvas unset with no
  // pixels, which the loop checks after every case.
  for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-5, 10}, {10, -1}, {1 << 30, 2},
                      {100000, 100000}, {0x7FFFFFFF, 0x7FFFFFFF}}) {
    EXPECT_FALSE(c.Create(w, h, 32, false)) << w << "x" << h;
    EXPECT_EQ(c.state, CCanvas::StateUnset);
    EXPECT_FALSE(c.HasPixels());
  }
  // A valid size is still refused at 24 bits per pixel.
  EXPECT_FALSE(c.Create(10, 10, 24, false));
  // Operations on a canvas without pixels do nothing.
  CCanvas other;
  ASSERT_TRUE(other.Create(4, 4, 32, false));
  // c never got pixels, so every operation on it reports false, and ScaleTo is refused whichever
  // side the empty canvas is on.
  EXPECT_FALSE(c.Fill(0));
  EXPECT_FALSE(c.DrawCopy(other, 0, 0));
  EXPECT_FALSE(c.ScaleTo(other, 1));
  EXPECT_FALSE(other.ScaleTo(c, 1));
}

TEST(Canvas, AttachAndFlipRows) {
  std::vector<uint32_t> buffer(5 * 8);
  CCanvas c;
  // Attach uses the caller's memory: 4 pixels wide with a 32-byte stride, so each row has 16
  // unused bytes, and the canvas starts top-down with a positive stride.
  ASSERT_TRUE(c.Attach(buffer.data(), 4, 5, 32, 32));
  EXPECT_EQ(c.state, CCanvas::StateAttached);
  EXPECT_EQ(c.firstRow, reinterpret_cast<uint8_t*>(buffer.data()));
  // FlipRows moves firstRow to the last of the 5 rows, 4 rows of 8 words in, and negates the
  // stride, so the same memory reads upside down; a second flip restores both.
  c.FlipRows();
  EXPECT_EQ(c.firstRow, reinterpret_cast<uint8_t*>(buffer.data() + 4 * 8));
  EXPECT_EQ(c.stride, -32);
  c.FlipRows();
  EXPECT_EQ(c.firstRow, reinterpret_cast<uint8_t*>(buffer.data()));
  EXPECT_EQ(c.stride, 32);
  // A stride too short for the width is refused.
  EXPECT_FALSE(c.Attach(buffer.data(), 9, 5, 32, 32));
  EXPECT_FALSE(c.Attach(nullptr, 4, 5, 32, 32));
  // Without pixels only the stride's sign changes.
  CCanvas empty;
  // Without pixels FlipRows has no row to move firstRow to, yet it still negates the stride.
  empty.stride = 12;
  empty.FlipRows();
  EXPECT_EQ(empty.stride, -12);
  EXPECT_EQ(empty.firstRow, nullptr);
}

// Counts calls of the release function given to HoldReference, so the test sees when a held
// reference is released and how often.
int g_released = 0;
void CountRelease(void*) { ++g_released; }

TEST(Canvas, MoveFromCarriesPixelsAndReference) {
  g_released = 0;
  std::vector<uint32_t> buffer(16);
  CCanvas a, b;
  ASSERT_TRUE(a.Attach(buffer.data(), 4, 4, 16, 32));
  // The canvas keeps this object and release function until it is freed; the release must run
  // once, from whichever canvas holds the reference at that point.
  a.HoldReference({buffer.data(), CountRelease});
  ASSERT_TRUE(b.Create(8, 8, 32, false));
  // b held its own 8 x 8 block; MoveFrom takes a's attached pixels, size and held reference into b
  // and leaves a unset, and g_released staying 0 shows that the move releases nothing.
  b.MoveFrom(a);
  EXPECT_EQ(b.state, CCanvas::StateAttached);
  EXPECT_EQ(b.width, 4);
  EXPECT_EQ(b.heldRef.object, buffer.data());
  EXPECT_EQ(a.state, CCanvas::StateUnset);
  EXPECT_EQ(a.heldRef.object, nullptr);
  EXPECT_EQ(a.firstRow, nullptr);
  EXPECT_EQ(g_released, 0);
  b.Free();
  EXPECT_EQ(g_released, 1);
}

TEST(Canvas, DrawCopyIsLimitedToBothCanvases) {
  CCanvas src, dst;
  ASSERT_TRUE(src.Create(20, 20, 32, false));
  ASSERT_TRUE(dst.Create(15, 15, 32, false));
  FillCoordinates(src);
  dst.Fill(0xEEEEEEEE);
  // Drawing at (-10, -10) cuts off the source's first 10 rows and columns: destination (x, y) with
  // x and y below 10 gets source (x + 10, y + 10), whose value is x + 10 + 1000 * (y + 10); the
  // rest keeps the fill.
  ASSERT_TRUE(src.DrawCopy(dst, -10, -10));
  EXPECT_TRUE(PixelsAre(dst, [](int32_t x, int32_t y) {
    return x < 10 && y < 10 ? uint32_t(x + 10 + 1000 * (y + 10)) : 0xEEEEEEEEu;
  }));
}

TEST(Canvas, DrawPositionsRoundHalfAwayFromZero) {
  CCanvas src, dst;
  ASSERT_TRUE(src.Create(2, 2, 32, false));
  ASSERT_TRUE(dst.Create(8, 8, 32, false));
  FillCoordinates(src);
  struct Case {
    double x;
    int32_t column;  // where the source's column 1 lands
  } cases[] = {{2.5, 4}, {-0.5, 0}, {2.4, 3}, {1.5, 3}};
  for (const Case& c : cases) {
    dst.Fill(0xEEEEEEEE);
    src.DrawCopy(dst, c.x, 0);
    // Source pixel (1, 0) holds 1 under FillCoordinates, so finding 1 in the expected column
    // confirms the rounded position.
    EXPECT_EQ(*dst.Pixel(c.column, 0), 1u) << c.x;
  }
  dst.Fill(0xEEEEEEEE);
  src.DrawCopy(dst, -0.5, 0);  // lands at -1: only column 1 is left
  // Source column 1 landed on destination column 0, so destination column 1 keeps the fill.
  EXPECT_EQ(*dst.Pixel(1, 0), 0xEEEEEEEEu);
  // Far-away or non-finite positions never write outside the first 2 x 2
  // (a NaN counts as 0).
  for (double far : {1e300, -1e300, 3e9, std::numeric_limits<double>::quiet_NaN()}) {
    dst.Fill(0xEEEEEEEE);
    src.DrawCopy(dst, far, far);
    // Inside the 2 x 2 corner the expected value is read back from the destination, so anything
    // written there passes; the check is that every other pixel keeps the fill.
    EXPECT_TRUE(PixelsAre(dst, [&](int32_t x, int32_t y) {
      return x < 2 && y < 2 ? *dst.Pixel(x, y) : 0xEEEEEEEEu;
    })) << far;
  }
}

TEST(Canvas, ClipWalksMemoryUpwardsWhenBothCanvasesAreBottomUp) {
  CCanvas src, dst;
  ASSERT_TRUE(src.Create(6, 6, 32, false));
  ASSERT_TRUE(dst.Create(6, 6, 32, false));
  CanvasClip clip;
  // Placing the 6 x 6 source at (1, 2) leaves a 5 x 4 overlap. With both canvases bottom-up the
  // clip starts at the lowest row in memory of each rectangle and steps upwards with positive
  // strides: source rows 0 to 3 and destination rows 2 to 5, starting at column 1.
  ASSERT_TRUE(ClipCanvasRects(src, dst, 1, 2, 0, 0, 6, 6, &clip));
  EXPECT_EQ(clip.width, 5);
  EXPECT_EQ(clip.height, 4);
  EXPECT_GT(clip.srcStride, 0);
  EXPECT_GT(clip.dstStride, 0);
  EXPECT_EQ(clip.src, src.Row(3));                  // bottom row of the 4 read
  EXPECT_EQ(clip.dst, dst.Row(5) + 4);              // bottom row written, column 1
  // An offset of 6 in either the destination or the source position leaves no overlap, so the clip
  // reports false.
  EXPECT_FALSE(ClipCanvasRects(src, dst, 6, 0, 0, 0, 6, 6, &clip));
  EXPECT_FALSE(ClipCanvasRects(src, dst, 0, 0, 6, 0, 6, 6, &clip));
}

TEST(Canvas, FillRectCutsToTheCanvas) {
  CCanvas c;
  ASSERT_TRUE(c.Create(10, 6, 32, false));
  c.Fill(0);
  c.FillRect(12, 0, 5, 5, 7);  // wholly to the right
  // The 5 x 4 rectangle at (-3, -2) is cut to columns 0 to 1 and rows 0 to 1.
  c.FillRect(-3, -2, 5, 4, 1);
  // The 10 x 10 rectangle at (8, 4) is cut to the canvas's last 2 columns and last 2 rows.
  c.FillRect(8, 4, 10, 10, 2);
  EXPECT_TRUE(PixelsAre(c, [](int32_t x, int32_t y) {
    return x < 2 && y < 2 ? 1 : x >= 8 && y >= 4 ? 2 : 0;
  }));
  // The strip-wise fill gives the same pixels.
  SplitSettings split;
  // Three workers split the 4000-row fill into strips; the result must be the plain rectangle of
  // columns 1 to 6 and rows 1 to 3998.
  split.workers = 3;
  CCanvas big;
  ASSERT_TRUE(big.Create(8, 4000, 32, false));
  big.Fill(0);
  big.FillRect(1, 1, 6, 3998, 9, &split);
  EXPECT_TRUE(PixelsAre(big, [](int32_t x, int32_t y) {
    return x >= 1 && x < 7 && y >= 1 && y < 3999 ? 9 : 0;
  }));
}

TEST(Canvas, BlendsUseTheChosenFormOnTheClippedRectangle) {
  CCanvas src, dst;
  ASSERT_TRUE(src.Create(3, 3, 32, false));
  ASSERT_TRUE(dst.Create(4, 4, 32, false));
  src.Fill(0x80FFFFFF);
  dst.Fill(0xFF000000);
  // The half-transparent white source at (2, 2) overlaps only the destination's bottom-right 2 x
  // 2: there alpha 0x80 over opaque black gives 0x80 grey at full alpha, while (1, 1) lies outside
  // and stays black.
  src.DrawAlphaBlend(dst, 2, 2);
  EXPECT_EQ(*dst.Pixel(3, 3), 0xFF808080u);
  EXPECT_EQ(*dst.Pixel(1, 1), 0xFF000000u);
  dst.Fill(0x00000000);
  src.Fill(0xFFFFFFFF);
  // At (-1, -1) the 3 x 3 source covers destination columns and rows 0 to 1: pixel (1, 1) turns
  // opaque white, and (2, 2), outside, stays fully transparent.
  src.DrawOverTransparent(dst, -1, -1);
  EXPECT_EQ(*dst.Pixel(1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(*dst.Pixel(2, 2), 0u);
}

TEST(CanvasScale, HandsTheEngineTheLowestRowAndPositiveStrides) {
  FakeEngine fake;
  CCanvas src, dst;
  ASSERT_TRUE(src.Create(40, 30, 32, false));
  ASSERT_TRUE(dst.Create(50, 50, 32, false));
  dst.Fill(0);
  // Scales the 30 x 20 source rectangle at (2, 3) into the 20 x 10 destination rectangle at (5, 6)
  // with mode 2, which the fake records as Linear. The engine gets the lowest row in memory of
  // each rectangle, source row 22 and destination row 15, and positive steps, so it walks both
  // bottom-up canvases upwards.
  ASSERT_TRUE(src.ScaleRectTo(dst, 5, 6, 20, 10, 2, 3, 30, 20, 2));
  const kf::test::EngineCall* resize = fake.Find("Linear");
  ASSERT_NE(resize, nullptr);
  EXPECT_EQ(resize->src, src.Row(3 + 20 - 1) + 2 * 4);
  EXPECT_EQ(resize->srcStep, 224);  // rowBytes of width 40
  EXPECT_EQ(resize->dst, dst.Row(6 + 10 - 1) + 5 * 4);
  EXPECT_EQ(resize->dstStep, -dst.stride);
  EXPECT_TRUE(PixelsAre(dst, [&](int32_t x, int32_t y) {
    return x >= 5 && x < 25 && y >= 6 && y < 16 ? fake.fillValue : 0u;
  }));
}

TEST(CanvasScale, RectangleOverTheEdgeWritesOnlyThePartInside) {
  FakeEngine fake;
  CCanvas src, dst;
  ASSERT_TRUE(src.Create(10, 10, 32, false));
  ASSERT_TRUE(dst.Create(20, 20, 32, false));
  dst.Fill(0);
  // The 10 x 8 destination rectangle at (15, -3) hangs over the right and top edges; only columns
  // 15 to 19 and rows 0 to 4 lie inside, and the fake, seeing mode 4 as Cubic, fills just those.
  ASSERT_TRUE(src.ScaleRectTo(dst, 15, -3, 10, 8, 0, 0, 10, 10, 4));
  const kf::test::EngineCall* resize = fake.Find("Cubic");
  ASSERT_NE(resize, nullptr);
  EXPECT_EQ(resize->dstSize.width, 10);  // computed as if the whole existed
  EXPECT_EQ(resize->dstSize.height, 8);
  EXPECT_TRUE(PixelsAre(dst, [&](int32_t x, int32_t y) {
    return x >= 15 && y < 5 ? fake.fillValue : 0u;
  }));
  // A refused scale leaves the destination as it was, on both paths.
  fake.status["Cubic"] = -6;
  dst.Fill(0);
  // With Cubic returning -6, ScaleRectTo still returns true, both for the rectangle over the edge
  // and for the one wholly inside.
  EXPECT_TRUE(src.ScaleRectTo(dst, 15, -3, 10, 8, 0, 0, 10, 10, 4));
  EXPECT_TRUE(src.ScaleRectTo(dst, 0, 0, 10, 8, 0, 0, 10, 10, 4));
  EXPECT_TRUE(PixelsAre(dst, [](int32_t, int32_t) { return 0; }));
}

TEST(CanvasScale, RowsRunningInOppositeDirectionsKeepThePictureUpright) {
  FakeEngine fake;
  // copySource makes the fake copy source pixels instead of filling them, so the coordinate
  // pattern shows whether rows arrive upright.
  fake.copySource = true;
  CCanvas bottomUp;
  ASSERT_TRUE(bottomUp.Create(5, 4, 32, false));
  FillCoordinates(bottomUp);
  std::vector<uint32_t> buffer(5 * 4);
  CCanvas topDown;
  // A 20-byte stride is exactly 5 pixels of 4 bytes; this canvas is top-down while the created one
  // is bottom-up.
  ASSERT_TRUE(topDown.Attach(buffer.data(), 5, 4, 20, 32));
  for (int pass = 0; pass < 2; ++pass) {
    CCanvas& from = pass ? topDown : bottomUp;
    CCanvas& to = pass ? bottomUp : topDown;
    // bottomUp still holds its pattern from FillCoordinates; clearing it makes pass 1 prove that
    // the pattern came from topDown.
    if (pass) bottomUp.Fill(0);
    // Pass 0 scales bottom-up into top-down and pass 1 the reverse, at equal size with mode 1; row
    // y of the source must arrive at row y of the destination whichever way the rows run.
    ASSERT_TRUE(from.ScaleTo(to, 1));
    EXPECT_TRUE(PixelsAre(to, [](int32_t x, int32_t y) { return x + 1000 * y; })) << pass;
  }
}

TEST(CanvasScale, SourceRectangleOutsideTheCanvasIsClipped) {
  FakeEngine fake;
  CCanvas src, dst;
  ASSERT_TRUE(src.Create(10, 10, 32, false));
  ASSERT_TRUE(dst.Create(40, 40, 32, false));
  dst.Fill(0);
  // Source columns -5..14 map to destination 0..39 at two pixels each; only
  // columns 0..9 exist, so destination columns 10..29 are written.
  ASSERT_TRUE(src.ScaleRectTo(dst, 0, 0, 40, 20, -5, 0, 20, 10, 1));
  // The engine is asked about the clipped part only: 10 existing source columns mapping to 20
  // destination columns.
  const kf::test::EngineCall* query = fake.Find("QuerySizes");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->srcSize.width, 10);
  EXPECT_EQ(query->dstSize.width, 20);
  for (int32_t x = 0; x < 40; ++x)
    EXPECT_EQ(*dst.Pixel(x, 0), (x >= 10 && x < 30) ? fake.fillValue : 0u) << x;
  fake.calls.clear();
  EXPECT_TRUE(src.ScaleRectTo(dst, 0, 0, 40, 20, 10, 0, 5, 10, 1));  // wholly outside
  // With the source rectangle wholly outside, ScaleRectTo returns true and makes no engine call at
  // all.
  EXPECT_TRUE(fake.calls.empty());
}

TEST(CanvasScale, SplitSettingsResizeInStripsWithTheirBorders) {
  FakeEngine fake;
  CCanvas src, dst;
  ASSERT_TRUE(src.Create(200, 200, 32, false));
  ASSERT_TRUE(dst.Create(1000, 100, 32, false));
  SplitSettings split;
  split.workers = 3;  // the pool has none: every strip runs here, in order
  // The 1000 x 100 scale with mode 7 is set up once (a single InitCubic) and then run as four
  // 25-row strips, each recording its first destination row and border flags; the strip at row 0
  // comes last.
  ASSERT_TRUE(src.ScaleRegion(dst, 0, 0, 1000, 100, 0, 0, 200, 200, 7, &split));
  std::vector<std::pair<int32_t, int32_t>> strips;  // (first row, border)
  int builds = 0;
  for (const kf::test::EngineCall& c : fake.calls) {
    if (c.name == "InitCubic") ++builds;
    if (c.name == "Cubic") strips.push_back({c.dstOffset.y, c.border});
  }
  EXPECT_EQ(builds, 1);
  const std::vector<std::pair<int32_t, int32_t>> want = {
      {25, 0x31}, {50, 0x31}, {75, 0x11}, {0, 0x21}};
  EXPECT_EQ(strips, want);
}

}  // namespace
}  // namespace kf::plugin
