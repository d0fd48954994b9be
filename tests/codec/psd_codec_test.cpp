// The PSD codec: PSD files through CkImage::Decode to BGRA and alpha.
#include <gtest/gtest.h>

#include "ckimage/ck_image_psd.h"
#include "tests/codec/codec_test_util.h"
#include "tests/codec/psd_layer_writer.h"

namespace {

using namespace psd_test;

// The BGRA a decoded file exports: the merged colours, with the first extra
// channel as alpha (the merged words' own alpha is not the picture's).
Bytes ExpectedBgra(const MatrixCase& c) {
  Bytes out;
  for (size_t i = 0; i < c.merged.size(); ++i) {
    // The low byte of each merged word is blue, then green, then red; its top byte is never used.
    uint32_t word = c.merged[i];
    out.insert(out.end(), {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                           static_cast<uint8_t>(word >> 16), c.alpha.empty() ? uint8_t{255} : c.alpha[i]});
  }
  return out;
}

TEST(PsdCodec, DecodeMatrixThroughTrialDecoding) {
  for (const MatrixCase& c : DecodeMatrix()) {
    SCOPED_TRACE(c.name);
    // With no format given, the bytes have to be recognised as PSD before they are decoded.
    codectest::Decoded d = codectest::DecodeBytes(c.file.Encode());
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, static_cast<uint32_t>(c.file.width));
    EXPECT_EQ(d.height, static_cast<uint32_t>(c.file.height));
    // Every case decodes to 24 bits, with alpha only when the case lists alpha values.
    EXPECT_EQ(d.bits, 24);
    EXPECT_EQ(d.alpha, !c.alpha.empty());
    EXPECT_EQ(d.bgra, ExpectedBgra(c));
  }
}

TEST(PsdCodec, LayeredFilesDecodeToTheFlattenedPicture) {
  for (MatrixCase c : DecodeMatrix()) {
    SCOPED_TRACE(c.name);
    // Adds RichLayerSection's layers and leaves the merged picture as it was.
    c.file.layer_section = RichLayerSection(c.file.mode, c.file.depth);
    const Bytes bytes = c.file.Encode();
    // Reader parses the bytes directly, so the layer fields can be checked before the same bytes
    // go through CkImage.
    Reader r(bytes);
    ASSERT_EQ(r.Run(), 0);
    EXPECT_EQ(std::vector<uint32_t>(r.doc.merged, r.doc.merged + c.merged.size()), c.merged);
    ASSERT_EQ(r.doc.layer_count, 8);
    EXPECT_EQ(r.doc.pattern_count, 2);
    EXPECT_EQ(r.doc.mask_opacity, 100);
    EXPECT_EQ(r.doc.layers[1].info_count, 2);
    EXPECT_EQ(r.doc.layers[1].fill_opacity, 200);
    // Layer 1's group is layer 6, and layer 7 belongs to no group.
    EXPECT_EQ(r.doc.layers[1].group, &r.doc.layers[6]);
    EXPECT_EQ(r.doc.layers[7].group, nullptr);
    EXPECT_TRUE(r.doc.layers[2].is_adjustment);
    EXPECT_EQ(r.doc.layers[3].type, psd_layer_solid_fill);
    EXPECT_EQ(r.doc.layers[7].type, psd_layer_pattern_fill);
    // Layer pixels exist only where the mode and depth have a conversion; masks exist at every
    // depth but 1.
    EXPECT_EQ(r.doc.layers[1].pixels != nullptr, psd_conversion_exists(c.file.mode, c.file.depth));
    EXPECT_EQ(r.doc.layers[1].mask_pixels != nullptr, c.file.depth != 1);

    codectest::Decoded d = codectest::DecodeBytes(bytes);
    ASSERT_TRUE(d.ok) << d.error;
    // The layers leave the result unchanged: decoding still gives the merged picture.
    EXPECT_EQ(d.bgra, ExpectedBgra(c));
  }
}

TEST(PsdCodec, RowsKeepTheirOrderAndFormatIsPsd) {
  PsdFile f;
  f.width = 3;
  f.height = 2;
  f.mode = psd_mode_grayscale;
  // One grey plane of 3 x 2 samples: file row 0 is 1, 2, 3 and row 1 is 4, 5, 6.
  f.planes = {{1, 2, 3, 4, 5, 6}};
  Bytes bytes = f.Encode();
  CkImage image;
  ASSERT_TRUE(image.Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), 0));
  EXPECT_EQ(image.Format(), CKIMAGE_FORMAT_PSD);
  // Stored rows run from the bottom: the file's first row is the last stored one.
  EXPECT_EQ(image.PixelColor(0, 1, false).rgbRed, 1);
  // Stored row 0 is the file's second row, whose last sample is 6.
  EXPECT_EQ(image.PixelColor(2, 0, false).rgbBlue, 6);
  EXPECT_FALSE(image.HasAlpha());
}

// A layer count stored negative makes the channel after the mode's colour
// channels the merged picture's transparency, whether resources name extra
// channels or not; every other file takes its alpha from the first named
// extra channel, or has none.
TEST(PsdCodec, NegativeLayerCountGivesTheMergedTransparency) {
  struct Case {
    const char* name;
    int32_t mode, depth;
    size_t channels;
    int16_t layer_count;  // 0: no layer section
    bool named;           // resource 1006 names the last channel as an extra channel
    int alpha_plane;      // -1: no alpha
  } cases[] = {
      {"grey, 2 channels, count -1", psd_mode_grayscale, 8, 2, -1, false, 1},
      {"RGB, 4 channels, count -1", psd_mode_rgb, 8, 4, -1, false, 3},
      {"RGB 16-bit, 4 channels, count -1", psd_mode_rgb, 16, 4, -1, false, 3},
      {"CMYK, 5 channels, count -1", psd_mode_cmyk, 8, 5, -1, false, 4},
      {"RGB, 5 channels, one named, count -1", psd_mode_rgb, 8, 5, -1, true, 3},
      {"RGB, 4 channels, one named, count -1", psd_mode_rgb, 8, 4, -1, true, 3},
      {"RGB, 3 channels, count -1", psd_mode_rgb, 8, 3, -1, false, -1},
      {"multichannel, 5 channels, count -1", psd_mode_multichannel, 8, 5, -1, false, -1},
      {"RGB, 4 channels, count 1", psd_mode_rgb, 8, 4, 1, false, -1},
      {"RGB, 5 channels, one named, count 1", psd_mode_rgb, 8, 5, 1, true, 4},
      {"RGB, 5 channels, one named, no layers", psd_mode_rgb, 8, 5, 0, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PsdFile f;
    f.width = 5;
    f.height = 3;
    f.mode = c.mode;
    f.depth = c.depth;
    f.compression = 1;
    // 15 pixels; 16-bit planes take two bytes per sample.
    const size_t pixels = 15, step = c.depth == 16 ? 2 : 1;
    for (size_t p = 0; p < c.channels; ++p) {
      Bytes plane(pixels * step, 0x5A);  // 16-bit low bytes stay 0x5A
      // Only the first byte of each sample varies, cut to a byte, and the expected alpha is read
      // from that byte.
      for (size_t i = 0; i < pixels; ++i) plane[i * step] = static_cast<uint8_t>(i * 37 + p * 61 + 11);
      f.planes.push_back(plane);
    }
    // Resource 1006 holds a length-prefixed name, here of 5 characters, for the one extra channel.
    if (c.named) f.resources = Resource(1006, {5, 'A', 'l', 'p', 'h', 'a'});
    // LayerInfo is given the stored layer count, so -1 writes a negative count.
    if (c.layer_count != 0) f.layer_section = LayerSection(LayerInfo({Layer{}}, c.depth, c.layer_count));

    codectest::Decoded d = codectest::DecodeBytes(f.Encode());
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.alpha, c.alpha_plane >= 0);
    Bytes alpha, want;
    // Alpha is taken from every fourth BGRA byte; without alpha, each pixel should read 255.
    for (size_t i = 0; i < pixels; ++i) {
      alpha.push_back(d.bgra[4 * i + 3]);
      want.push_back(c.alpha_plane >= 0 ? f.planes[c.alpha_plane][i * step] : 255);
    }
    EXPECT_EQ(alpha, want);
  }
}

TEST(PsdCodec, RefusalsReportTheLoopFailure) {
  CkImagePSD codec;
  // A null file is refused.
  EXPECT_FALSE(codec.Decode(nullptr));

  // A GIF signature followed by zeros, 28 bytes in all.
  Bytes not_psd = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  CkMemFile file(not_psd.data(), static_cast<int>(not_psd.size()));
  EXPECT_FALSE(codec.Decode(&file));
  EXPECT_STREQ(codec.LastError(), "CkImagePSD: psd_main_loop failed");

  CkMemFile empty(nullptr, 0);
  CkImagePSD empty_codec;
  EXPECT_FALSE(empty_codec.Decode(&empty));
  EXPECT_STREQ(empty_codec.LastError(), "CkImagePSD: psd_main_loop failed");

  // Forcing the PSD format reports the codec's own failure; letting detection choose reports that
  // no format matched.
  codectest::Decoded forced = codectest::DecodeBytes(not_psd, CKIMAGE_FORMAT_PSD);
  EXPECT_FALSE(forced.ok);
  EXPECT_EQ(forced.error, "CkImagePSD: psd_main_loop failed");
  codectest::Decoded detected = codectest::DecodeBytes(not_psd);
  EXPECT_FALSE(detected.ok);
  EXPECT_EQ(detected.error, "Decode: Unknown or wrong format");
}

}  // namespace
