// PSD patterns of the "Patt" and "Pat2" document blocks.
#include <gtest/gtest.h>

#include "tests/codec/psd_layer_writer.h"

namespace {

using namespace psd_test;

// A 1 x 1 file of the given depth and mode whose layer section holds the patterns.
PsdFile WithPatterns(const std::vector<Pattern>& patterns, int32_t depth = 8, int32_t mode = psd_mode_rgb,
                     const char* key = "Patt") {
  PsdFile f;
  f.depth = depth;
  f.mode = mode;
  // The document is 1 x 1, so each plane of the mode holds one sample; at depth 16 that sample
  // takes two zero bytes.
  f.planes.assign(static_cast<size_t>(psd_mode_channel_count(mode)), Bytes(depth == 16 ? 2 : 1, 0));
  Bytes data;
  // All patterns are laid end to end in one block, so misjudging one pattern's length would
  // misread every later one.
  for (const Pattern& p : patterns) PutBytes(data, PatternBytes(p, depth));
  // The layer info holds no layers; the patterns sit in the document block after it and the zero
  // 32-bit word.
  f.layer_section = LayerSection(LayerInfo({}, depth), U32(0), DocumentBlock(key, data));
  return f;
}

// The mode is left at Pattern's default, which the tests below treat as grayscale: a colour entry
// and an optional transparency entry.
Pattern Gray2x2(std::vector<PatternEntry> entries) {
  Pattern p;
  p.height = 2;
  p.width = 2;
  p.entries = std::move(entries);
  return p;
}

TEST(PsdPatterns, GrayscaleWithAndWithoutTransparency) {
  Pattern plain = Gray2x2({{1, 0, {0x00, 0x40, 0x80, 0xFF}}});
  Pattern alpha = Gray2x2({{1, 0, {0x00, 0x40, 0x80, 0xFF}}, {1, 1, {0x80, 0x80, 0x80, 0x80}}});
  // The document is RGB while the patterns are gray, so each pattern's own mode drives its decode;
  // the key here is "Pat2", not the default "Patt".
  Reader r(WithPatterns({plain, alpha}, 8, psd_mode_rgb, "Pat2").Encode());
  ASSERT_EQ(r.Run(), 0);
  ASSERT_EQ(r.doc.pattern_count, 2);
  // Each gray sample fills red, green and blue; with no transparency entry, alpha is 0xFF.
  EXPECT_EQ(Pixels(r.doc.patterns[0]), (std::vector<uint32_t>{0xFF000000u, 0xFF404040u, 0xFF808080u, 0xFFFFFFFFu}));
  // The second entry becomes alpha: 0x80 over gray 0x40 gives 0x80404040.
  EXPECT_EQ(Pixels(r.doc.patterns[1]), (std::vector<uint32_t>{0x80000000u, 0x80404040u, 0x80808080u, 0x80FFFFFFu}));
  EXPECT_EQ(r.doc.patterns[0].name_length, 1);
  EXPECT_STREQ(r.doc.patterns[0].identifier, "id");
  EXPECT_EQ(r.doc.patterns[1].channel_count, 2);
}

TEST(PsdPatterns, RgbEntriesEachDecodeTheirOwnData) {
  for (uint8_t compression = 0; compression <= 3; ++compression) {
    Pattern p;
    p.mode = psd_mode_rgb;
    p.width = 2;
    p.entries = {{1, compression, {0x10, 0x20}}, {1, compression, {0x30, 0x40}}, {1, compression, {0x50, 0x60}}};
    Reader r(WithPatterns({p}).Encode());
    ASSERT_EQ(r.Run(), 0);
    // Red, green and blue come from the first, second and third entries, so column 0 gathers 0x10,
    // 0x30 and 0x50 into 0xFF103050, whatever the compression.
    EXPECT_EQ(Pixels(r.doc.patterns[0]), (std::vector<uint32_t>{0xFF103050u, 0xFF204060u})) << int{compression};
  }
}

TEST(PsdPatterns, BitmapRowsAndSixteenBitSamples) {
  Pattern bitmap;
  bitmap.mode = psd_mode_bitmap;
  bitmap.width = 10;
  bitmap.height = 2;
  // Ten pixels need two bytes a row: row 0 is 0x80 0x40, and row 1 is two zero bytes.
  bitmap.entries = {{1, 0, {0x80, 0x40, 0x00, 0x00}, 1}};
  Reader b(WithPatterns({bitmap}, 1, psd_mode_bitmap).Encode());
  ASSERT_EQ(b.Run(), 0);
  const psd_pattern& p = b.doc.patterns[0];
  // A set bit is black and a clear bit is white; 0x80 sets column 0.
  EXPECT_EQ(p.pixels[0], 0xFF000000u);
  EXPECT_EQ(p.pixels[1], 0xFFFFFFFFu);
  EXPECT_EQ(p.pixels[9], 0xFF000000u);  // the second byte of the first row
  // Index 10 is column 0 of row 1, whose bytes are zero.
  EXPECT_EQ(p.pixels[10], 0xFFFFFFFFu);

  // The 16-bit samples are 0xC801, 0x9002, 0x1003 and 0x0004; the expected pixels keep only their
  // high bytes.
  Pattern wide = Gray2x2({{1, 2, {0xC8, 1, 0x90, 2, 0x10, 3, 0, 4}}});
  Reader w(WithPatterns({wide}, 16).Encode());
  ASSERT_EQ(w.Run(), 0);
  EXPECT_EQ(Pixels(w.doc.patterns[0]), (std::vector<uint32_t>{0xFFC8C8C8u, 0xFF909090u, 0xFF101010u, 0xFF000000u}));
}

TEST(PsdPatterns, UnwrittenEntriesAndExtraEntries) {
  // An unwritten entry of length 0 takes 8 bytes; entries beyond the mode's
  // planes (gray: colour and transparency) are passed over.
  Pattern p = Gray2x2({{0, 0, {}}, {1, 0, {1, 2, 3, 4}}, {1, 0, {0xFF, 0xFF, 0xFF, 0xFF}}, {1, 0, {9, 9, 9, 9}}});
  // A second pattern after the first shows that the skipped entries were passed over by their
  // exact lengths.
  Reader r(WithPatterns({p, Gray2x2({{1, 0, {5, 6, 7, 8}}})}).Encode());
  ASSERT_EQ(r.Run(), 0);
  ASSERT_EQ(r.doc.pattern_count, 2);
  EXPECT_EQ(r.doc.patterns[0].channel_count, 2);
  // Colour comes from the first written entry (1) and alpha from the next one (0xFF); the fourth
  // entry's 9 appears nowhere.
  EXPECT_EQ(r.doc.patterns[0].pixels[0], 0xFF010101u);
  // Its last sample, 8, is read from where the second pattern's data really lies.
  EXPECT_EQ(r.doc.patterns[1].pixels[3], 0xFF080808u);
}

TEST(PsdPatterns, IndexedUsesItsOwnPalette) {
  Pattern p;
  p.mode = psd_mode_indexed;
  p.palette = Bytes(768, 0);
  p.palette[9] = 0x11;  // entry 3: red, green, blue
  p.palette[10] = 0x22;
  p.palette[11] = 0x33;
  // One index byte, 3, picks palette entry 3 at bytes 9 to 11, even though the document itself is
  // RGB.
  p.entries = {{1, 0, {3}}};
  Reader r(WithPatterns({p}).Encode());
  ASSERT_EQ(r.Run(), 0);
  EXPECT_EQ(r.doc.patterns[0].pixels[0], 0xFF112233u);
}

TEST(PsdPatterns, VersionFailureAndCapacity) {
  Pattern bad = Gray2x2({{1, 0, {1, 2, 3, 4}}});
  bad.version = 2;
  Reader r(WithPatterns({bad}).Encode());
  EXPECT_EQ(r.Run(), psd_status_bad_record_pattern);
  // A pattern that fails is not counted.
  EXPECT_EQ(r.doc.pattern_count, 0);

  std::vector<Pattern> five(5, Gray2x2({{1, 0, {1, 2, 3, 4}}}));
  Reader many(WithPatterns(five).Encode());
  ASSERT_EQ(many.Run(), 0);
  EXPECT_EQ(many.doc.pattern_count, 5);
  // Five patterns leave room for eight.
  EXPECT_EQ(many.doc.pattern_capacity, 8);
}

TEST(PsdPatterns, SizesTheDataCannotFillAreRefused) {
  Pattern huge = Gray2x2({{1, 2, Bytes(4, 1)}});
  // 30000 x 30000 gray pixels against four bytes of compressed data.
  huge.height = huge.width = 30000;
  Reader r(PatternBytes(huge, 8));
  // psd_read_pattern runs without a header, so the depth the bytes were written for is set by
  // hand.
  r.doc.depth = 8;
  EXPECT_EQ(psd_read_pattern(&r.doc), psd_status_short_read);
}

TEST(PsdPatterns, ColourModeAndCompressionFailures) {
  Pattern mode = Gray2x2({{1, 0, {1, 2, 3, 4}}});
  mode.mode = 6;
  Reader m(PatternBytes(mode, 8));
  m.doc.depth = 8;
  // An unknown pattern mode fails with the colour-mode status and keeps no pattern.
  EXPECT_EQ(psd_read_pattern(&m.doc), psd_status_bad_color_mode);
  EXPECT_EQ(m.doc.pattern_count, 0);
  Pattern code = Gray2x2({{1, 9, {1, 2, 3, 4}}});
  Reader c(WithPatterns({code}).Encode());
  // Compression code 9 fails the whole read.
  EXPECT_EQ(c.Run(), psd_status_bad_compression);
}

}  // namespace
