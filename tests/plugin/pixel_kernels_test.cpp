/*
 * Checks the pixel kernels against scalar models written here: the two row blends, a fill, a copy
 * that can swap channels, and the choice of blend form from processor flags. Every blend form (the
 * portable C one, SSE2, and AVX2 when the processor has it) must give exactly the model's bytes on
 * random blocks of widths 0 to 67 with padded and negative strides, on every alpha and channel
 * pair, and on fixed edge cases. The over blend forms take the CPU context's pair and reciprocal
 * tables, and the portable form must also give the same bytes without them.
 */
#include "plugin/pixel_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "plugin/cpu_context.h"

namespace kf::plugin {
namespace {

// ---- Scalar models of the bytes every form must give ----------------------

uint32_t AlphaBlendModel(uint32_t s, uint32_t d) {
  // Maps alpha 0..255 onto 0..256: 0 gives 0, 128 gives (32896 + 128) >> 8 = 129, and 255 gives
  // (65535 + 128) >> 8 = 256, so an opaque source copies exactly and a transparent one keeps the
  // destination.
  const uint32_t a = ((s >> 24) * 257 + 128) >> 8;
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t sc = (s >> shift) & 255, dc = (d >> shift) & 255;
    // Example: a = 129 with sc = 255 and dc = 0 gives (255 * 129) >> 8 = 32895 >> 8 = 128.
    out |= ((sc * a + dc * (256 - a)) >> 8) << shift;
  }
  return out;
}

// Source over a destination that may be transparent, divided exactly by the
// result alpha and rounded to nearest (no halfway case can favour a form).
uint32_t OverBlendModel(uint32_t s, uint32_t d) {
  // The blend works on straight, not premultiplied, colour: the source weighs sa and the
  // destination g, and the sum is divided by the result alpha sa + g.
  const uint32_t sa = s >> 24, da = d >> 24;
  // Example: da = 128 and sa = 128 give (32768 + 255) / 510 = 64, so g = 64 and the result alpha
  // is 192.
  const uint32_t g = da - (2 * da * sa + 255) / 510;  // da - round(da * sa / 255)
  const uint32_t alpha = sa + g;
  // When both alphas are zero, the destination is returned unchanged, colour included.
  if (alpha == 0) return d;
  uint32_t out = alpha << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t sum = ((s >> shift) & 255) * sa + ((d >> shift) & 255) * g;
    // Equals floor(sum / alpha + 1/2), so the colour is rounded to nearest without using floating
    // point.
    out |= ((2 * sum + alpha) / (2 * alpha)) << shift;
  }
  return out;
}

struct AlphaForm {
  const char* name;
  AlphaBlendRowsFn fn;
  bool runs;
};
struct OverForm {
  const char* name;
  OverBlendRowsFn fn;
};

// The AVX2 form runs only when the processor reports AVX2; the C and SSE2 forms always run.
std::vector<AlphaForm> AlphaForms() {
  return {{"C", AlphaBlendRowsC, true},
          {"SSE2", AlphaBlendRowsSse2, true},
          {"AVX2", AlphaBlendRowsAvx2, __builtin_cpu_supports("avx2") != 0}};
}
// The over blend has no AVX2 form, which matches ChooseOverBlendRows below.
const OverForm OverForms[] = {{"C", OverBlendRowsC}, {"SSE2", OverBlendRowsSse2}};

// The shared CPU context supplies the tables the over blend forms take.
const CCpuContext& Context() {
  const CCpuContext* c = CCpuContext::Instance();
  EXPECT_NE(c, nullptr);
  return *c;
}

uint32_t RandomPixel(std::mt19937& rng) {
  // Alphas at the ends and middle of the range, where rounding differences between forms would
  // show.
  static const uint32_t edgeAlphas[] = {0, 1, 2, 127, 128, 129, 254, 255};
  uint32_t v = rng();
  // Half of the pixels take an edge alpha, and one in eight takes all-white or all-black colour
  // with its alpha kept.
  if (rng() % 2) v = (v & 0x00FFFFFF) | (edgeAlphas[rng() % 8] << 24);
  if (rng() % 8 == 0) v = (v & 0xFF000000) | ((rng() % 2) ? 0xFFFFFF : 0);
  return v;
}

// Two blocks of `rows` rows with padded (and, when `flip`, negative) strides.
struct BlockPair {
  std::vector<uint32_t> src, dst;
  int32_t width, rows, srcPitch, dstPitch;  // pitches in pixels
  bool flip;
  uint8_t* DstFirst() { return Row(dst, dstPitch, 0); }
  const uint8_t* SrcFirst() { return Row(src, srcPitch, 0); }
  // Byte strides, negated when flipped: the kernel then starts at the last row in memory and walks
  // upward.
  int32_t DstStride() const { return (flip ? -4 : 4) * dstPitch; }
  int32_t SrcStride() const { return (flip ? -4 : 4) * srcPitch; }
  uint8_t* Row(std::vector<uint32_t>& v, int32_t pitch, int32_t r) {
    // With rows = 3, logical row 0 is memory row 2 when flipped.
    const int32_t memoryRow = flip ? rows - 1 - r : r;
    return reinterpret_cast<uint8_t*>(v.data() + size_t(memoryRow) * pitch);
  }
};

BlockPair RandomBlocks(std::mt19937& rng, int32_t width, int32_t rows, bool flip) {
  // The source pitch is 1 to 5 pixels wider than the row and the destination pitch 3 wider, so
  // each row has padding that the kernels must leave untouched.
  BlockPair b{{}, {}, width, rows, width + 1 + int32_t(rng() % 5), width + 3, flip};
  b.src.resize(size_t(b.srcPitch) * rows + 1);
  b.dst.resize(size_t(b.dstPitch) * rows + 1);
  for (uint32_t& p : b.src) p = RandomPixel(rng);
  for (uint32_t& p : b.dst) p = RandomPixel(rng);
  return b;
}

// Applies a per-pixel model to the block's rows; padding stays as it was.
template <typename Model>
std::vector<uint32_t> Expected(BlockPair b, Model model) {
  // b is a copy, so the model writes into its own destination and the caller's block stays as
  // input for the kernel.
  for (int32_t r = 0; r < b.rows; ++r) {
    uint32_t* d = reinterpret_cast<uint32_t*>(b.Row(b.dst, b.dstPitch, r));
    const uint32_t* s = reinterpret_cast<const uint32_t*>(b.Row(b.src, b.srcPitch, r));
    for (int32_t x = 0; x < b.width; ++x) d[x] = model(s[x], d[x]);
  }
  return b.dst;
}

TEST(AlphaBlendRows, EveryFormMatchesTheModelOnRandomRowsOfEveryLength) {
  std::mt19937 rng(1234);
  for (const AlphaForm& form : AlphaForms()) {
    if (!form.runs) {
      std::printf("skipping the %s alpha blend: not supported by this processor\n", form.name);
      continue;
    }
    // Widths 0 to 67 cover empty rows and a range of tail lengths left over after whole vectors.
    for (int32_t width = 0; width <= 67; ++width) {
      for (int flip = 0; flip < 2; ++flip) {
        SCOPED_TRACE(std::string(form.name) + " width " + std::to_string(width));
        BlockPair b = RandomBlocks(rng, width, 3, flip != 0);
        const std::vector<uint32_t> want = Expected(b, AlphaBlendModel);
        form.fn(b.DstFirst(), b.SrcFirst(), width, 3, b.DstStride(), b.SrcStride());
        ASSERT_EQ(b.dst, want);
      }
    }
  }
}

TEST(AlphaBlendRows, EveryFormMatchesTheModelForAllAlphaAndChannelValues) {
  // Row sa holds every (source, destination) channel pair once.
  std::vector<uint32_t> src(65536), dst(65536), want(65536);
  // Index i holds sc in its high byte and dc in its low byte; red and blue blend sc over dc, green
  // blends dc over sc, and the destination alpha is sc.
  for (const AlphaForm& form : AlphaForms()) {
    if (!form.runs) continue;
    for (uint32_t sa = 0; sa < 256; ++sa) {
      for (uint32_t i = 0; i < 65536; ++i) {
        const uint32_t sc = i >> 8, dc = i & 255;
        src[i] = (sa << 24) | (sc << 16) | (dc << 8) | sc;
        // i << 16 >> 24 keeps the high byte of the 16-bit i, which is sc.
        dst[i] = (i << 16 >> 24 << 24) | (dc << 16) | (sc << 8) | dc;
        want[i] = AlphaBlendModel(src[i], dst[i]);
      }
      // One row of 65536 pixels, so the strides are never used and are passed as 0.
      form.fn(reinterpret_cast<uint8_t*>(dst.data()), reinterpret_cast<const uint8_t*>(src.data()),
              65536, 1, 0, 0);
      ASSERT_EQ(dst, want) << form.name << " alpha " << sa;
    }
  }
}

TEST(AlphaBlendRows, OpaqueCopiesTransparentKeepsHalfGivesGrey) {
  struct Case {
    uint32_t s, d, want;
  } cases[] = {
      {0xFF123456, 0x00ABCDEF, 0xFF123456},  // alpha 255 copies, result opaque
      {0x00123456, 0x00ABCDEF, 0xFFABCDEF},  // alpha 0 keeps the colour
      {0x80FFFFFF, 0xFF000000, 0xFF808080},  // a = 129: 255 * 129 >> 8 = 128
  };
  for (const AlphaForm& form : AlphaForms()) {
    if (!form.runs) continue;
    for (const Case& c : cases) {
      // A row of 9 identical pixels reaches the vector path and the tail.
      std::vector<uint32_t> s(9, c.s), d(9, c.d);
      form.fn(reinterpret_cast<uint8_t*>(d.data()), reinterpret_cast<const uint8_t*>(s.data()), 9,
              1, 36, 36);
      EXPECT_EQ(d, std::vector<uint32_t>(9, c.want)) << form.name << std::hex << " " << c.s;
    }
  }
}

TEST(OverBlendRows, EveryFormMatchesTheModelOnRandomRowsOfEveryLength) {
  std::mt19937 rng(99);
  const CCpuContext& ctx = Context();
  for (const OverForm& form : OverForms) {
    for (int32_t width = 0; width <= 67; ++width) {
      for (int flip = 0; flip < 2; ++flip) {
        SCOPED_TRACE(std::string(form.name) + " width " + std::to_string(width));
        BlockPair b = RandomBlocks(rng, width, 3, flip != 0);
        const std::vector<uint32_t> want = Expected(b, OverBlendModel);
        // The kernel takes the shared tables from the CPU context.
        form.fn(b.DstFirst(), b.SrcFirst(), width, 3, b.DstStride(), b.SrcStride(), ctx.pairs,
                ctx.reciprocal);
        ASSERT_EQ(b.dst, want);
      }
    }
  }
  // Without tables the portable form divides directly, to the same bytes.
  BlockPair b = RandomBlocks(rng, 37, 2, false);
  const std::vector<uint32_t> want = Expected(b, OverBlendModel);
  // Null tables make the portable form divide directly.
  OverBlendRowsC(b.DstFirst(), b.SrcFirst(), 37, 2, b.DstStride(), b.SrcStride(), nullptr, nullptr);
  EXPECT_EQ(b.dst, want);
}

TEST(OverBlendRows, EveryFormMatchesTheModelForAllAlphaPairs) {
  std::mt19937 rng(7);
  const CCpuContext& ctx = Context();
  std::vector<uint32_t> src(65536), dst(65536), want(65536);
  // Round 0 uses random colours, round 1 white over black and round 2 black over white, so each
  // channel also meets both extreme values.
  for (int round = 0; round < 3; ++round) {
    for (uint32_t i = 0; i < 65536; ++i) {
      const uint32_t sa = i >> 8, da = i & 255;
      uint32_t sc = rng() & 0xFFFFFF, dc = rng() & 0xFFFFFF;
      if (round == 1) sc = 0xFFFFFF, dc = 0;
      if (round == 2) sc = 0, dc = 0xFFFFFF;
      src[i] = (sa << 24) | sc;
      dst[i] = (da << 24) | dc;
      want[i] = OverBlendModel(src[i], dst[i]);
    }
    for (const OverForm& form : OverForms) {
      // The blend works in place, so each form gets a fresh copy of the destination.
      std::vector<uint32_t> out = dst;
      // The 65536 alpha pairs are laid out as 256 rows of 256 pixels, with a 1024-byte stride.
      form.fn(reinterpret_cast<uint8_t*>(out.data()), reinterpret_cast<const uint8_t*>(src.data()),
              256, 256, 1024, 1024, ctx.pairs, ctx.reciprocal);
      ASSERT_EQ(out, want) << form.name << " round " << round;
    }
  }
}

TEST(OverBlendRows, OpaqueSourceGivesItselfTransparentSourceChangesNothing) {
  const CCpuContext& ctx = Context();
  struct Case {
    uint32_t s, d, want;
  } cases[] = {
      {0xFFFFFFFF, 0x00000000, 0xFFFFFFFF},  // opaque white over transparent black
      {0xFF123456, 0x80ABCDEF, 0xFF123456},
      {0x00123456, 0xFFABCDEF, 0xFFABCDEF},  // transparent source: destination kept
      {0x00123456, 0x40ABCDEF, 0x40ABCDEF},
      {0x00000000, 0x00000000, 0x00000000},  // both transparent
      {0x01FFFFFF, 0x00000000, 0x01FFFFFF},  // alpha 1 over transparent black
  };
  // Alpha 1 over transparent black: g = 0 and the result alpha is 1, so each channel is (2 * 255 +
  // 1) / 2 = 255.
  for (const OverForm& form : OverForms) {
    for (const Case& c : cases) {
      std::vector<uint32_t> s(6, c.s), d(6, c.d);
      form.fn(reinterpret_cast<uint8_t*>(d.data()), reinterpret_cast<const uint8_t*>(s.data()), 6,
              1, 24, 24, ctx.pairs, ctx.reciprocal);
      EXPECT_EQ(d, std::vector<uint32_t>(6, c.want)) << form.name << std::hex << " " << c.s;
    }
  }
  // Composed a hundred times onto its own result, a half-transparent layer
  // over a picture settles instead of drifting darker.
  std::vector<uint32_t> d(8, 0xFF808080), s(8, 0x00FFFFFF);
  // Only the SSE2 form is repeated, and after 100 passes the bytes must be exactly what they were.
  for (int i = 0; i < 100; ++i)
    OverBlendRowsSse2(reinterpret_cast<uint8_t*>(d.data()), reinterpret_cast<const uint8_t*>(s.data()),
                      8, 1, 32, 32, ctx.pairs, ctx.reciprocal);
  EXPECT_EQ(d, std::vector<uint32_t>(8, 0xFF808080));
}

TEST(BlendChoice, FollowsTheCanvasFlags) {
  // AVX2 and SSE2 flags pick the AVX2 alpha blend, SSE2 alone picks the SSE2 form and no vector
  // flag picks C.
  EXPECT_EQ(ChooseAlphaBlendRows(CpuFlagAVX2 | CpuFlagSSE2), AlphaBlendRowsAvx2);
  EXPECT_EQ(ChooseAlphaBlendRows(CpuFlagSSE2), AlphaBlendRowsSse2);
  EXPECT_EQ(ChooseAlphaBlendRows(CpuFlagAlways), AlphaBlendRowsC);
  // The over blend ignores the AVX2 flag: it takes SSE2 when that flag is set and otherwise falls
  // back to C.
  EXPECT_EQ(ChooseOverBlendRows(CpuFlagAVX2 | CpuFlagSSE2), OverBlendRowsSse2);
  EXPECT_EQ(ChooseOverBlendRows(CpuFlagAVX2), OverBlendRowsC);
}

TEST(FillPixels32, FillsOnlyTheBlockWithEitherStrideSign) {
  for (int32_t width : {0, 1, 15, 16, 17, 40}) {
    for (int sign : {1, -1}) {
      // Five rows of 50 pixels; the block covers rows 1 to 3, starting at column 1.
      std::vector<uint32_t> buf(50 * 5, 0x11111111);
      // Pixel 51 is row 1, column 1; with a negative stride the first row is row 3 and filling
      // moves upward.
      uint8_t* first = reinterpret_cast<uint8_t*>(buf.data() + (sign > 0 ? 51 : 3 * 50 + 1));
      // 200 bytes is one 50-pixel row.
      FillPixels32(first, width, 3, sign * 200, 0xDEADBEEF);
      for (int32_t r = 0; r < 5; ++r)
        for (int32_t x = 0; x < 50; ++x) {
          const bool inside = r >= 1 && r <= 3 && x >= 1 && x <= width;
          ASSERT_EQ(buf[size_t(r) * 50 + x], inside ? 0xDEADBEEF : 0x11111111u)
              << width << " " << sign << " " << r << "," << x;
        }
    }
  }
}

TEST(CopyPixels32, CopiesRowsAndOptionallyExchangesRedAndBlue) {
  std::vector<uint32_t> src(12 * 3), dst(12 * 3, 0);
  // Each pixel gets a distinct value, so a copy from the wrong place would show.
  for (size_t i = 0; i < src.size(); ++i) src[i] = 0x01020304u * uint32_t(i + 1);
  // With a -48-byte stride (12 pixels), the destination starts at its row 1 and the source at its
  // row 2; destination row 1 - r gets source row 2 - r, and columns 10 and 11 stay zero.
  CopyPixels32(dst.data() + 12, 10, 2, -48, src.data() + 24, -48, false);
  for (int32_t r = 0; r < 2; ++r)
    for (int32_t x = 0; x < 12; ++x)
      EXPECT_EQ(dst[size_t(1 - r) * 12 + x], x < 10 ? src[size_t(2 - r) * 12 + x] : 0u);
  std::vector<uint32_t> swapped(9);
  CopyPixels32(swapped.data(), 9, 1, 36, src.data(), 36, true);
  for (int32_t x = 0; x < 9; ++x) {
    const uint32_t v = src[x];
    // With swapping on, red and blue trade places while green and alpha stay in place.
    EXPECT_EQ(swapped[x], (v & 0xFF00FF00u) | ((v >> 16) & 255) | ((v & 255) << 16));
  }
}

}  // namespace
}  // namespace kf::plugin
