// PSD channel decompression and colour conversions.
#include <gtest/gtest.h>

#include "tests/codec/psd_fixture.h"

namespace {

using namespace psd_test;

Bytes Unpack(const Bytes& counts, const Bytes& data, size_t out_size) {
  // The output starts filled with 0xEE, so bytes the unpacker never writes show up.
  Bytes out(out_size, 0xEE);
  // counts holds one 16-bit count per row, high byte first, so {0, 4} is a single row with count
  // 4.
  psd_unpack_rows(counts.data(), static_cast<int64_t>(counts.size() / 2), data.data(),
                  static_cast<int64_t>(data.size()), out.data(), static_cast<int64_t>(out.size()));
  return out;
}

TEST(PsdPackBits, Vectors) {
  // 0x02 copies the next 3 bytes; 0xFE repeats 0x7F three times; 0x80 is skipped and 0x00 copies
  // one byte.
  EXPECT_EQ(Unpack({0, 4}, {0x02, 0x41, 0x42, 0x43}, 3), (Bytes{0x41, 0x42, 0x43}));
  EXPECT_EQ(Unpack({0, 2}, {0xFE, 0x7F}, 3), (Bytes{0x7F, 0x7F, 0x7F}));
  EXPECT_EQ(Unpack({0, 3}, {0x80, 0x00, 0x58}, 1), (Bytes{0x58}));
}

TEST(PsdPackBits, EmptyAndNegativeCountsConsumeNothing) {
  // Rows of count 0 and 0x8000 produce nothing; the third row reads from the start.
  EXPECT_EQ(Unpack({0, 0, 0x80, 0, 0, 2}, {0xFF, 0x09}, 3), (Bytes{0x09, 0x09, 0xEE}));
}

TEST(PsdPackBits, RowsContinueWhereThePreviousPacketEnded) {
  // The first row's count says 1 but its packet is 3 bytes long.
  EXPECT_EQ(Unpack({0, 1, 0, 2}, {0x01, 0xA1, 0xA2, 0xFF, 0xB0}, 4), (Bytes{0xA1, 0xA2, 0xB0, 0xB0}));
}

TEST(PsdPackBits, StaysInsideItsInputAndOutput) {
  // A literal run longer than the data, and a repeat run longer than the plane.
  EXPECT_EQ(Unpack({0, 100}, {0x7F, 0x01, 0x02}, 4), (Bytes{0x01, 0x02, 0xEE, 0xEE}));
  EXPECT_EQ(Unpack({0, 100}, {0x81, 0x05, 0x81, 0x06}, 5), (Bytes{0x05, 0x05, 0x05, 0x05, 0x05}));
  EXPECT_EQ(Unpack({0, 100}, {0x81}, 2), (Bytes{0xEE, 0xEE}));
}

TEST(PsdInflate, PredictedRows) {
  // Rows are 4 bytes, and each byte adds to the previous one in its row: 0x10, 0x11, 0x12, then
  // 0x12 + 0xFF wraps to 0x11. Row 2 runs 5, 6, 7, 8.
  Bytes eight = Deflate({0x10, 0x01, 0x01, 0xFF, 0x05, 0x01, 0x01, 0x01});
  Bytes out(8);
  EXPECT_EQ(psd_inflate_predicted(eight.data(), static_cast<int64_t>(eight.size()), out.data(), 8, 4, 8), 0);
  EXPECT_EQ(out, (Bytes{0x10, 0x11, 0x12, 0x11, 0x05, 0x06, 0x07, 0x08}));

  // At 16 bits the deltas are big-endian words in rows of 2: 0x00FF + 1 = 0x0100, and 0xFFFF + 2
  // wraps to 0x0001.
  Bytes sixteen = Deflate({0x00, 0xFF, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x02});
  EXPECT_EQ(psd_inflate_predicted(sixteen.data(), static_cast<int64_t>(sixteen.size()), out.data(), 8, 2, 16), 0);
  EXPECT_EQ(out, (Bytes{0x00, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x01}));
}

TEST(PsdInflate, PredictionStaysInsideAPartialLastRow) {
  Bytes packed = Deflate({1, 1, 1, 1, 1});
  Bytes out(5);
  EXPECT_EQ(psd_inflate_predicted(packed.data(), static_cast<int64_t>(packed.size()), out.data(), 5, 3, 8), 0);
  // Rows of 3 give 1, 2, 3, and the 2-byte remainder starts its own sums; a row width of 0 leaves
  // the bytes unpredicted.
  EXPECT_EQ(out, (Bytes{1, 2, 3, 1, 2}));
  EXPECT_EQ(psd_inflate_predicted(packed.data(), static_cast<int64_t>(packed.size()), out.data(), 5, 0, 8), 0);
  EXPECT_EQ(out, (Bytes{1, 1, 1, 1, 1}));
}

TEST(PsdInflate, ShortStreamKeepsTheRestAndCorruptStreamFails) {
  Bytes half = Deflate({1, 2, 3, 4});
  Bytes out(8, 0xEE);
  // The stream yields only 4 of 8 bytes; that still succeeds, and the rest stay 0xEE.
  EXPECT_EQ(psd_inflate(half.data(), static_cast<int64_t>(half.size()), out.data(), 8), 0);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE}));

  Bytes corrupt = half;
  corrupt[0] = 0;  // not a zlib header
  EXPECT_EQ(psd_inflate(corrupt.data(), static_cast<int64_t>(corrupt.size()), out.data(), 8),
            psd_status_inflate_failed);
  // The first 4 bytes alone do not make a complete stream either.
  Bytes cut(half.begin(), half.begin() + 4);
  EXPECT_EQ(psd_inflate(cut.data(), 4, out.data(), 8), psd_status_inflate_failed);
}

TEST(PsdColor, ReadColorStructure) {
  // A colour structure is a 16-bit space followed by four 16-bit components. Space 0 takes the
  // high byte of each component, giving 0xFF, 0x80, 0x00 with full alpha.
  Reader rgb({0, 0, 0xFF, 0, 0x80, 0, 0, 0, 0, 0});
  EXPECT_EQ(psd_read_color(&rgb.doc), 0xFFFF8000u);
  // Space 5 is not converted, and the result is 0x00FFFFFF with zero alpha.
  Reader unknown({0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0xAB});
  EXPECT_EQ(psd_read_color(&unknown.doc), 0x00FFFFFFu);
  EXPECT_EQ(psd_read_u8(&unknown.doc), 0xAB);  // the structure is always 10 bytes
  uint32_t out = 0;
  const int16_t components[4] = {};
  // The conversion itself reports the unknown space and still writes 0x00FFFFFF.
  EXPECT_EQ(psd_convert_color(&out, 5, components), psd_status_bad_color_space);
  EXPECT_EQ(out, 0x00FFFFFFu);
}

TEST(PsdColor, HsbVectors) {
  // The first argument comes out as the top byte; hues 0, 120 and 240 give pure red, green and
  // blue.
  EXPECT_EQ(psd_hsb_to_argb(255, 0, 0, 0.5), 0xFF7F7F7Fu);
  EXPECT_EQ(psd_hsb_to_argb(255, 120, 1, 0.5), 0xFF00FF00u);
  EXPECT_EQ(psd_hsb_to_argb(255, 240, 1, 0.5), 0xFF0000FFu);
  EXPECT_EQ(psd_hsb_to_argb(255, 0, 1, 0.5), 0xFFFF0000u);
  // Hues are wrapped into one turn: -480 + 720 = 240 and 390 - 360 = 30.
  EXPECT_EQ(psd_hue_channel(200, 0, 1), 170);
  EXPECT_EQ(psd_hue_channel(-480, 0, 1), 0);  // wraps to 240
  EXPECT_EQ(psd_hue_channel(390, 0, 1), 127);  // wraps to 30
}

TEST(PsdColor, LabAndCmykVectors) {
  EXPECT_EQ(psd_lab_to_argb(255, 99, 0, 0), 0xFFFDFDFDu);
  EXPECT_EQ(psd_lab_to_argb(255, 0, 0, 0), 0xFF000000u);
  // Out of gamut: every channel stays within its own byte.
  EXPECT_EQ(psd_lab_to_argb(255, 99, -128, 127) >> 24, 0xFFu);
  EXPECT_EQ(psd_lab_to_argb(0x80, 100, 127, -128) >> 24, 0x80u);
  // XYZ values past the top clamp to white, and negative ones clamp to black.
  EXPECT_EQ(psd_xyz_to_argb(255, 1000, 1000, 1000), 0xFFFFFFFFu);
  EXPECT_EQ(psd_xyz_to_argb(255, -50, -50, -50), 0xFF000000u);
  EXPECT_EQ(psd_cmyk_pixel(0, 0, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(psd_cmyk_pixel(0, 0, 0, 255), 0xFF000000u);
  // Full cyan leaves red at 1, not 0.
  EXPECT_EQ(psd_cmyk_pixel(255, 0, 0, 0), 0xFF01FFFFu);
  // Only the low byte of the alpha argument is kept, so 0x180 gives 0x80.
  EXPECT_EQ(psd_cmyka_pixel(0x180, 0, 0, 0, 0), 0x80FFFFFFu);
  EXPECT_EQ(psd_cmyk_to_argb(0, 0, 0, 0), 0xFFFFFFFFu);
  // This form takes fractions: 0.5 cyan already gives red 0.
  EXPECT_EQ(psd_cmyk_to_argb(0.5, 0, 0, 0), 0xFF00FFFFu);
  // Each component keeps its low byte: 0x112 gives 0x12 and -1 gives 0xFF.
  EXPECT_EQ(psd_make_argb(0x112, -1, 0x34), 0xFF12FF34u);
}

TEST(PsdColor, ConvertBySpace) {
  uint32_t out = 0;
  const int16_t hsb[4] = {120, 100, 50, 0};
  // Space 1 is HSB with hue 120, space 2 is CMYK with full black, and space 7 is Lab with zero
  // lightness.
  EXPECT_EQ(psd_convert_color(&out, 1, hsb), 0);
  EXPECT_EQ(out, 0xFF00FF00u);
  const int16_t cmyk[4] = {0, 0, 0, 100};
  EXPECT_EQ(psd_convert_color(&out, 2, cmyk), 0);
  EXPECT_EQ(out, 0xFF000000u);
  const int16_t lab[4] = {0, 0, 0, 0};
  EXPECT_EQ(psd_convert_color(&out, 7, lab), 0);
  EXPECT_EQ(out, 0xFF000000u);
}

}  // namespace
