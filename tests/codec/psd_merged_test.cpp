// PSD image data: decoding and conversion of the merged picture, the extra
// channels, the layer record of a layerless file, and hostile files.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/codec/psd_fixture.h"

namespace {

using namespace psd_test;

// Copies width * height pixels, with the product taken in 64 bits so that large sizes do not
// overflow int.
std::vector<uint32_t> Merged(const psd_document& doc) {
  return std::vector<uint32_t>(doc.merged, doc.merged + int64_t{doc.width} * doc.height);
}

// A two-pixel RGB file with width 2 and one plane per colour; the other fields keep the PsdFile
// defaults.
PsdFile Rgb2x1(Bytes r, Bytes g, Bytes b) {
  PsdFile f;
  f.width = 2;
  f.planes = {r, g, b};
  return f;
}

TEST(PsdMerged, RgbPixels) {
  Reader plain(Rgb2x1({0x10, 0x20}, {0x30, 0x40}, {0x50, 0x60}).Encode());
  ASSERT_EQ(plain.Run(), 0);
  EXPECT_EQ(Merged(plain.doc), (std::vector<uint32_t>{0xFF103050u, 0xFF204060u}));

  PsdFile with_alpha = Rgb2x1({0x10, 0x20}, {0x30, 0x40}, {0x50, 0x60});
  // A fourth plane becomes the picture's transparency, giving 0x80 on the first pixel.
  with_alpha.planes.push_back({0x80, 0xFF});
  Reader alpha(with_alpha.Encode());
  ASSERT_EQ(alpha.Run(), 0);
  EXPECT_EQ(alpha.doc.first_extra, 4);
  EXPECT_EQ(Merged(alpha.doc), (std::vector<uint32_t>{0x80103050u, 0xFF204060u}));
}

TEST(PsdMerged, SixteenBitSamplesUseTheirHighByte) {
  PsdFile f;
  f.depth = 16;
  // The big-endian 16-bit samples 0xC812, 0x9000 and 0x1000 give 0xC8, 0x90 and 0x10.
  f.planes = {{0xC8, 0x12}, {0x90, 0x00}, {0x10, 0x00}};
  Reader r(f.Encode());
  ASSERT_EQ(r.Run(), 0);
  EXPECT_EQ(r.doc.merged[0], 0xFFC89010u);
}

TEST(PsdMerged, BitmapIndexedAndCmykPixels) {
  PsdFile bitmap;
  bitmap.width = 3;
  bitmap.depth = 1;
  bitmap.mode = psd_mode_bitmap;
  // 0xA0 gives bits 1, 0 and 1 for the three pixels; a set bit is black and a clear bit is white.
  bitmap.planes = {{0xA0}};
  Reader b(bitmap.Encode());
  ASSERT_EQ(b.Run(), 0);
  EXPECT_EQ(Merged(b.doc), (std::vector<uint32_t>{0xFF000000u, 0xFFFFFFFFu, 0xFF000000u}));

  PsdFile indexed;
  indexed.width = 2;
  indexed.mode = psd_mode_indexed;
  // The 768-byte palette holds all reds, then all greens, then all blues, so entry 5 is 0x11,
  // 0x22, 0x33.
  indexed.mode_data = Bytes(768, 0);
  indexed.mode_data[5] = 0x11;
  indexed.mode_data[256 + 5] = 0x22;
  indexed.mode_data[512 + 5] = 0x33;
  // Resource 1046 holds the big-endian count 0x0100 = 256, and 1047 holds the transparent index 7,
  // which becomes 0x00FFFFFF.
  indexed.resources = Resource(1046, {1, 0});
  PutBytes(indexed.resources, Resource(1047, {0, 7}));
  indexed.planes = {{5, 7}};
  Reader i(indexed.Encode());
  ASSERT_EQ(i.Run(), 0);
  EXPECT_EQ(Merged(i.doc), (std::vector<uint32_t>{0xFF112233u, 0x00FFFFFFu}));

  PsdFile cmyk;
  cmyk.width = 2;
  cmyk.mode = psd_mode_cmyk;
  // All four channels at 255 give white; K at 0 with C, M and Y at 255 gives black.
  cmyk.planes = {{255, 255}, {255, 255}, {255, 255}, {255, 0}};
  Reader c(cmyk.Encode());
  ASSERT_EQ(c.Run(), 0);
  EXPECT_EQ(Merged(c.doc), (std::vector<uint32_t>{0xFFFFFFFFu, 0xFF000000u}));
}

TEST(PsdMerged, LabPixels) {
  PsdFile f;
  f.width = 2;
  f.mode = psd_mode_lab;
  f.planes = {{0, 255}, {128, 128}, {128, 128}};
  Reader r(f.Encode());
  ASSERT_EQ(r.Run(), 0);
  // Lightness 255 x 100 >> 8 = 99; a and b 128 are neutral.
  EXPECT_EQ(Merged(r.doc), (std::vector<uint32_t>{0xFF000000u, 0xFFFDFDFDu}));
}

TEST(PsdMerged, IndexedWithoutCountOrTransparencyResources) {
  PsdFile f;
  f.width = 4;
  f.mode = psd_mode_indexed;
  // Nine bytes are three entries stored as planes: reds 1, 2, 3, greens 4, 5, 6 and blues 7, 8, 9.
  // So index 0 is 0x010407 and index 2 is 0x030609.
  f.mode_data = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // three entries
  f.planes = {{0, 2, 3, 255}};
  Reader r(f.Encode());
  ASSERT_EQ(r.Run(), 0);
  // Index 0 is shown; indices beyond the palette are transparent white.
  EXPECT_EQ(Merged(r.doc), (std::vector<uint32_t>{0xFF010407u, 0xFF030609u, 0x00FFFFFFu, 0x00FFFFFFu}));
}

TEST(PsdMerged, IndexCountBeyondThePaletteIsBoundedByIt) {
  PsdFile f;
  f.width = 2;
  f.mode = psd_mode_indexed;
  f.mode_data = {1, 2, 3};
  // The resource asks for 256 entries, but the three-byte palette holds one, so index 200 still
  // falls outside it.
  f.resources = Resource(1046, {1, 0});
  f.planes = {{0, 200}};
  Reader r(f.Encode());
  ASSERT_EQ(r.Run(), 0);
  EXPECT_EQ(Merged(r.doc), (std::vector<uint32_t>{0xFF010203u, 0x00FFFFFFu}));
}

TEST(PsdMerged, CompressionCodes) {
  PsdFile f = Rgb2x1({1, 2}, {3, 4}, {5, 6});
  // Compression code 4 fails the run, and neither merged nor planes is left allocated.
  f.compression = 4;
  Reader r(f.Encode());
  EXPECT_EQ(r.Run(), psd_status_bad_compression);
  EXPECT_EQ(r.doc.merged, nullptr);
  EXPECT_EQ(r.doc.planes, nullptr);
}

TEST(PsdMerged, LayerlessFileGetsOneLayerRecord) {
  PsdFile f = Rgb2x1({1, 2}, {3, 4}, {5, 6});
  f.planes.push_back({0x80, 0x90});
  Reader r(f.Encode());
  ASSERT_EQ(r.Run(), 0);
  ASSERT_EQ(r.doc.layer_count, 1);
  const psd_layer_record& layer = r.doc.layers[0];
  ASSERT_NE(r.doc.merged, nullptr);
  // The single record shares the merged pixels and gets default fields: four channels with
  // transparency last, four blending ranges, section_blend 23, visible, and its mask disabled.
  EXPECT_EQ(std::vector<uint32_t>(layer.pixels, layer.pixels + 2), Merged(r.doc));
  EXPECT_EQ(layer.right, 2);
  EXPECT_EQ(layer.bottom, 1);
  ASSERT_EQ(layer.channel_count, 4);
  EXPECT_EQ(layer.channels[0].id, 0);
  EXPECT_EQ(layer.channels[3].id, -1);
  EXPECT_EQ(layer.range_count, 4);
  EXPECT_EQ(layer.source_white[3], 0xFFFF);
  EXPECT_EQ(layer.section_blend, 23);
  EXPECT_TRUE(layer.visible);
  EXPECT_TRUE(layer.mask_disabled);

  // With psd_load_for_layers the merged pixels end up only in the layer record, so merged is null
  // and the layer holds 0x90020406, alpha 0x90 over 2, 4 and 6.
  Reader moved(f.Encode(), psd_load_for_layers);
  ASSERT_EQ(moved.Run(), 0);
  EXPECT_EQ(moved.doc.merged, nullptr);
  ASSERT_EQ(moved.doc.layer_count, 1);
  EXPECT_EQ(moved.doc.layers[0].pixels[1], 0x90020406u);

  // psd_load_merged_and_extra keeps the merged picture and makes no layer record.
  Reader none(f.Encode(), psd_load_merged_and_extra);
  ASSERT_EQ(none.Run(), 0);
  EXPECT_EQ(none.doc.layer_count, 0);
  EXPECT_NE(none.doc.merged, nullptr);
}

TEST(PsdMerged, ExtraChannelPlane) {
  PsdFile f = Rgb2x1({1, 2}, {3, 4}, {5, 6});
  f.planes.push_back({0x33, 0x44});
  // Resource 1006 names one channel, which makes the fourth plane an extra channel, so first_extra
  // is 3 and the merged picture stays opaque.
  f.resources = Resource(1006, {1, 'A'});
  Reader r(f.Encode());
  ASSERT_EQ(r.Run(), 0);
  EXPECT_EQ(r.doc.first_extra, 3);
  ASSERT_NE(r.doc.extra[0].pixels, nullptr);
  EXPECT_EQ(r.doc.extra[0].pixels[1], 0x44);
  EXPECT_EQ(r.doc.merged[0], 0xFF010305u);  // the extra channel is not the picture's transparency
}

TEST(PsdMerged, MoreExtraChannelsThanChannels) {
  PsdFile f = Rgb2x1({1, 2}, {3, 4}, {5, 6});
  // Four 32-bit ids are given for only three planes. first_extra becomes -1, extra[0] gets no
  // plane, and extra[3] reads 5, the first byte of the blue plane.
  f.resources = Resource(1053, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4});
  Reader r(f.Encode());
  ASSERT_EQ(r.Run(), 0);
  EXPECT_EQ(r.doc.first_extra, -1);
  EXPECT_EQ(r.doc.extra[0].pixels, nullptr);  // no plane for it
  EXPECT_EQ(r.doc.extra[3].pixels[0], 5);
  EXPECT_EQ(r.doc.merged[0], 0xFF010305u);
}

TEST(PsdMerged, ModeAndDepthWithoutConversion) {
  // Each pair is refused with bad_depth, and no merged picture is left behind.
  const std::pair<int32_t, int32_t> pairs[] = {
      {psd_mode_bitmap, 8}, {psd_mode_grayscale, 1}, {psd_mode_indexed, 16}, {psd_mode_multichannel, 16}, {psd_mode_rgb, 1}};
  for (const auto& [mode, depth] : pairs) {
    PsdFile f;
    f.mode = mode;
    f.depth = depth;
    f.planes = {{0, 0}, {0, 0}, {0, 0}};
    Reader r(f.Encode());
    EXPECT_EQ(r.Run(), psd_status_bad_depth) << mode << " " << depth;
    EXPECT_EQ(r.doc.merged, nullptr);
  }
}

TEST(PsdMerged, DecodeMatrix) {
  // DecodeMatrix supplies files with their expected pixels and, where set, the bytes of one extra
  // channel.
  for (const MatrixCase& c : DecodeMatrix()) {
    SCOPED_TRACE(c.name);
    Reader r(c.file.Encode());
    ASSERT_EQ(r.Run(), 0);
    EXPECT_EQ(Merged(r.doc), c.merged);
    if (!c.alpha.empty()) {
      ASSERT_EQ(r.doc.extra_count, 1);
      EXPECT_EQ(Bytes(r.doc.extra[0].pixels, r.doc.extra[0].pixels + c.alpha.size()), c.alpha);
    }
  }
}

TEST(PsdMerged, TruncatedFilesLeaveClearedPixels) {
  PsdFile f = Rgb2x1({1, 2}, {3, 4}, {5, 6});
  Bytes bytes = f.Encode();
  // Removing the last two bytes drops the blue plane, yet the run succeeds with blue at 0.
  bytes.resize(bytes.size() - 2);  // the blue plane is missing
  Reader r(bytes);
  ASSERT_EQ(r.Run(), 0);
  EXPECT_EQ(Merged(r.doc), (std::vector<uint32_t>{0xFF010300u, 0xFF020400u}));
}

// Every prefix of every matrix file, and files with a damaged byte, end with
// a status and no out-of-bounds access.
TEST(PsdHostile, PrefixesAndDamagedBytes) {
  // failures counts the prefixes that return a non-zero status; the damaged files only need to
  // finish.
  int failures = 0;
  for (const MatrixCase& c : DecodeMatrix()) {
    Bytes bytes = c.file.Encode();
    for (size_t n = 0; n < bytes.size(); ++n) {
      Reader r(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)));
      failures += r.Run() != 0;
      if (n < 26) continue;  // damaged sizes in the header only make big pictures
      Bytes damaged = bytes;
      // XOR with 0xA5 flips four bits of byte n.
      damaged[n] ^= 0xA5;
      Reader d(damaged);
      d.Run();
    }
  }
  // At least one prefix must be refused.
  EXPECT_GT(failures, 0);
}

Bytes HeaderThen(Bytes header, std::initializer_list<uint8_t> rest) {
  header.insert(header.end(), rest);
  return header;
}

TEST(PsdHostile, Table) {
  // PackBits counts that claim far more than the data and plane hold.
  Bytes overrun = HeaderThen(Header(1, 1, 2, 2, 8, 1), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x7F, 0xFF,
                                                        0x7F, 0xFF, 0x81, 0xAA, 0x7F, 0x01});
  Bytes truncated = Header(1, 3, 2, 2, 8, 3);
  // Twenty bytes cut the header short.
  truncated.resize(20);
  struct Case {
    const char* name;
    Bytes bytes;
    psd_result expected;
  };
  const Case cases[] = {
      {"truncated header", truncated, psd_status_short_read},
      {"65536x65537", HeaderThen(Header(1, 3, 65537, 65536, 8, 3), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       psd_status_malloc_failed},
      {"2^28 x 2^28 x 65280 channels",
       HeaderThen(Header(1, 65280, 1u << 28, 1u << 28, 16, 3), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       psd_status_malloc_failed},
      {"10000x10000 from a few bytes",
       HeaderThen(Header(1, 3, 10000, 10000, 8, 3), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0x78, 0x9C, 3, 0}),
       psd_status_short_read},
      {"0 channels", Header(1, 0, 2, 2, 8, 3), psd_status_bad_channel_count},
      {"colour mode data of 2^30", HeaderThen(Header(1, 1, 1, 1, 8, 2), {0x40, 0, 0, 0, 1, 2, 3}),
       psd_status_short_read},
      {"PackBits overrun", overrun, 0},
      {"index beyond the palette", HeaderThen(Header(1, 1, 1, 1, 8, 2), {0, 0, 0, 3, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                         0, 0, 200}),
       0},
  };
  for (const Case& c : cases) {
    // Each case must finish within two seconds, so no declared size can make the reader work far
    // beyond the bytes it was given.
    auto start = std::chrono::steady_clock::now();
    Reader r(c.bytes);
    EXPECT_EQ(r.Run(), c.expected) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
    if (r.doc.merged) {
      // Any picture that is left must have an alpha of 0 or 0xFF in its first pixel.
      EXPECT_TRUE(r.doc.merged[0] >> 24 == 0 || r.doc.merged[0] >> 24 == 0xFF) << c.name;
    }
  }
}

}  // namespace
