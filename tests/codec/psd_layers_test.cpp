// PSD layer and mask section: layer records, their channel data, the global
// mask and the document blocks.
#include <gtest/gtest.h>

#include "tests/codec/psd_layer_writer.h"

namespace {

using namespace psd_test;

// A layer count of -2 in the layer info yields two records. The remaining checks pin the values a
// record gets when it carries no information blocks: full opacity, section_blend 23, both blending
// flags set and full fill opacity.
TEST(PsdLayers, NegativeCountReadsItsAbsoluteValue) {
  PsdFile f = Layered({});
  // The third argument is written as the record count, so both names are found only if the reader
  // takes the absolute value of -2.
  f.layer_section = LayerSection(LayerInfo({Named("A"), Named("B")}, 8, -2));
  Reader r(f.Encode());
  ASSERT_EQ(r.Run(), 0);
  ASSERT_EQ(r.doc.layer_count, 2);
  EXPECT_STREQ(r.doc.layers[0].name, "A");
  EXPECT_STREQ(r.doc.layers[1].name, "B");
  EXPECT_EQ(r.doc.layers[0].opacity, 255);
  EXPECT_EQ(r.doc.layers[0].section_blend, 23);
  EXPECT_TRUE(r.doc.layers[0].blend_clip_elements);
  EXPECT_TRUE(r.doc.layers[0].transparency_shapes);
  EXPECT_EQ(r.doc.layers[0].fill_opacity, 255);
}

// With no records in the layer info the reader still reports one layer, built from the merged
// picture, so its first pixel equals the first merged pixel.
TEST(PsdLayers, NoRecordsLeaveTheFileLayerless) {
  PsdFile f = Layered({});
  Reader r(f.Encode());
  ASSERT_EQ(r.Run(), 0);
  ASSERT_EQ(r.doc.layer_count, 1);  // the record made for the merged picture
  EXPECT_EQ(r.doc.layers[0].pixels[0], r.doc.merged[0]);
}

TEST(PsdLayers, MaskData) {
  Layer short_mask = Named("m");
  // The expectations read the Mask20 arguments as top 1, left 2, bottom 5, right 7, default colour
  // 0x80 and flags 0x05, giving width 7 - 2 = 5 and height 5 - 1 = 4.
  short_mask.mask = Mask20(1, 2, 5, 7, 0x80, 0x05);
  Layer long_mask = Named("m");
  // The longer form appends flags 0x02, default colour 0x40 and a second rectangle 10, 20, 13, 26.
  // The reader reports that rectangle (width 26 - 20 = 6, height 13 - 10 = 3) and those flags
  // instead of the first ones.
  long_mask.mask = Cat({Mask20(1, 2, 5, 7, 0x80, 0x05), Bytes{0x02, 0x40}, U32(10), U32(20), U32(13), U32(26)});
  // The mask data is then 18 + 2 + 16 = 36 bytes, and the name after it is found only if the
  // reader skips by the stated mask length.
  long_mask.mask.erase(long_mask.mask.begin() + 18, long_mask.mask.begin() + 20);  // no pad bytes
  Layer no_mask = Named("m");
  Reader r(Layered({short_mask, long_mask, no_mask}).Encode());
  ASSERT_EQ(r.Run(), 0);
  const psd_layer_record& a = r.doc.layers[0];
  EXPECT_EQ(a.mask_top, 1);
  EXPECT_EQ(a.mask_right, 7);
  EXPECT_EQ(a.mask_width, 5);
  EXPECT_EQ(a.mask_height, 4);
  EXPECT_EQ(a.mask_default_color, 0x80);
  // Flags 0x05 set bits 0 and 2, read as relative and inverted; bit 1, disabled, is clear.
  EXPECT_TRUE(a.mask_relative);
  EXPECT_FALSE(a.mask_disabled);
  EXPECT_TRUE(a.mask_invert);
  EXPECT_STREQ(a.name, "m");
  const psd_layer_record& b = r.doc.layers[1];
  EXPECT_EQ(b.mask_top, 10);
  EXPECT_EQ(b.mask_width, 6);
  EXPECT_EQ(b.mask_height, 3);
  EXPECT_EQ(b.mask_default_color, 0x40);
  EXPECT_FALSE(b.mask_relative);
  EXPECT_TRUE(b.mask_disabled);
  EXPECT_STREQ(b.name, "m");
  // Without mask data the record is marked disabled, with default colour 255 and an empty
  // rectangle.
  const psd_layer_record& c = r.doc.layers[2];
  EXPECT_TRUE(c.mask_disabled);
  EXPECT_EQ(c.mask_default_color, 255);
  EXPECT_EQ(c.mask_width, 0);
}

TEST(PsdLayers, BlendingRanges) {
  // Sizes without channel ranges are common (0: no block at all; 8: the gray
  // values only); every size is passed over exactly, so the name stays in place.
  struct Case {
    int32_t size;
    uint16_t gray1;
  };
  // Sizes 0 and 2 are too short for the gray values, so gray_range[1] stays 0. Sizes 8 and 13 hold
  // them (0xFFFF) but leave fewer than 8 bytes, so no channel range is counted.
  for (const Case& c : {Case{0, 0}, Case{8, 0xFFFF}, Case{13, 0xFFFF}, Case{2, 0}}) {
    // The iOpa block after the ranges sets fill_opacity to 128 (0x80), which the loop checks to
    // prove that the ranges were skipped by their exact size.
    Layer layer = WithBlock("iOpa", {0x80, 0, 0, 0});
    layer.name = "r";
    layer.ranges_size = c.size;
    Reader r(Layered({layer}).Encode());
    ASSERT_EQ(r.Run(), 0) << c.size;
    const psd_layer_record& got = r.doc.layers[0];
    EXPECT_EQ(got.range_count, 0) << c.size;
    EXPECT_EQ(got.source_black, nullptr) << c.size;
    EXPECT_EQ(got.dest_white, nullptr) << c.size;
    EXPECT_EQ(got.gray_range[1], c.gray1) << c.size;
    EXPECT_STREQ(got.name, "r") << c.size;
    EXPECT_EQ(got.fill_opacity, 128) << c.size;
  }

  Layer bad = Named("r");
  bad.ranges_size = INT32_MIN;  // negative
  Reader negative(Layered({bad}).Encode());
  // A negative ranges length is refused with its own status rather than used as a skip distance.
  EXPECT_EQ(negative.Run(), psd_status_bad_record_ranges);
  bad.ranges_size = 16;
  Bytes bytes = Layered({bad}).Encode();
  // The offset passes the 8-byte signature and key, then three 4-byte fields, to reach the
  // big-endian ranges length, whose low byte must be 16.
  const size_t at = std::string(bytes.begin(), bytes.end()).find("8BIMnorm") + 8 + 4 + 4 + 4;
  ASSERT_EQ(bytes[at + 3], 16);
  // Setting the next-higher byte makes the length 0x1010 = 4112, larger than the extra data that
  // holds it, so the reader must refuse it instead of reading past the record.
  bytes[at + 2] = 0x10;  // beyond the record's extra data
  Reader beyond(bytes);
  EXPECT_EQ(beyond.Run(), psd_status_bad_record_ranges);

  Layer four = Named("r");
  // 40 bytes are the 8 gray bytes plus four 8-byte channel ranges, hence range_count 4.
  four.ranges_size = 40;
  Reader r(Layered({four}).Encode());
  ASSERT_EQ(r.Run(), 0);
  const psd_layer_record& layer = r.doc.layers[0];
  EXPECT_EQ(layer.range_count, 4);
  EXPECT_EQ(layer.gray_range[1], 0xFFFF);
  EXPECT_EQ(layer.source_black[3], 0);
  EXPECT_EQ(layer.source_white[3], 0xFFFF);
  EXPECT_EQ(layer.dest_white[0], 0xFFFF);
  EXPECT_STREQ(layer.name, "r");
}

TEST(PsdLayers, NamePaddingKeepsTheBlocksInPlace) {
  // Names of 5, 3, 0 and 8 characters need different amounts of padding. The blocks after the name
  // must still be found for each of them, as fill_opacity 128 and the expected layer_id show.
  for (const std::string name : {"Hello", "abc", "", "abcdefgh"}) {
    Layer layer = WithBlock("iOpa", {0x80, 0, 0, 0});
    layer.name = name;
    Reader r(Layered({layer}).Encode());
    ASSERT_EQ(r.Run(), 0) << name;
    EXPECT_STREQ(r.doc.layers[0].name, name.c_str());
    EXPECT_EQ(r.doc.layers[0].fill_opacity, 128);
    EXPECT_EQ(r.doc.layers[0].layer_id, 0x1234u);
  }
}

// 0x1A sets bits 1, 3 and 4, while 0x12 sets only bits 1 and 4. Bit 3 (0x08) is the only
// difference between them and decides pixel_data_irrelevant. 0x05 sets bits 0 and 2 and leaves bit
// 1 clear, so that record stays visible.
TEST(PsdLayers, FlagsByte) {
  Layer hidden = Named("f");
  hidden.flags = 0x1A;
  Layer plain = Named("f");
  plain.flags = 0x12;
  Layer protected_layer = Named("f");
  protected_layer.flags = 0x05;
  Reader r(Layered({hidden, plain, protected_layer}).Encode());
  ASSERT_EQ(r.Run(), 0);
  // Bit 1 (0x02) in 0x1A hides the record.
  EXPECT_FALSE(r.doc.layers[0].visible);
  EXPECT_TRUE(r.doc.layers[0].pixel_data_irrelevant);
  EXPECT_FALSE(r.doc.layers[1].pixel_data_irrelevant);
  EXPECT_TRUE(r.doc.layers[2].visible);
  EXPECT_TRUE(r.doc.layers[2].transparency_protected);
  EXPECT_TRUE(r.doc.layers[2].obsolete);
}

TEST(PsdLayers, SimpleInformationBlocks) {
  // Each block either sets a field checked below or, for the unknown key, must be skipped by its
  // padded length so that the blocks after it are still read. lyid sets layer_id to 99 in place of
  // the 0x1234 expected in the other tests.
  Layer layer = Named("i");
  layer.info = {
      {"abcd", {1, 2, 3}},  // unknown: passed over by its padded length
      {"luni", Cat({U32(2), U16('H'), U16('i')})},
      {"lyvr", U32(70)},
      {"lnsr", Chars("layr")},
      {"lspf", U32(0x80000005)},
      {"fxrp", Cat({Double(12.9), Double(-3.7)})},
      {"lclr", Bytes{0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0}},
      {"clbl", Bytes{0, 0, 0, 0}},
      {"infx", Bytes{1, 0, 0, 0}},
      {"knko", Bytes{1, 0, 0, 0}},
      {"tsly", Bytes{0, 0, 0, 0}},
      {"lmgm", Bytes{1, 0, 0, 0}},
      {"vmgm", Bytes{1, 0, 0, 0}},
      {"brst", Cat({U32(1), U32(7)})},
      {"lyid", U32(99)},
  };
  layer.right = 1;
  layer.bottom = 1;
  // A 1x1 layer with one byte per channel. Id 1 appears twice so that the brst check can tell the
  // first channel of an id from a later one.
  layer.channels = {{0, 0, {1}}, {1, 0, {2}}, {2, 0, {3}}, {1, 0, {4}}};
  Reader r(Layered({layer}).Encode());
  ASSERT_EQ(r.Run(), 0);
  const psd_layer_record& l = r.doc.layers[0];
  // luni holds a count of 2 followed by two 16-bit units, H and i.
  ASSERT_EQ(l.unicode_name_length, 2);
  EXPECT_EQ(l.unicode_name[1], 0x6900);  // units as stored
  EXPECT_EQ(l.layer_version, 70u);
  EXPECT_EQ(l.name_source, psd_key("layr"));
  // lspf 0x80000005 has bits 0 and 2 set, read as transparency and position protection; bit 1,
  // composite, is clear.
  EXPECT_TRUE(l.protect_transparency);
  EXPECT_FALSE(l.protect_composite);
  EXPECT_TRUE(l.protect_position);
  // The fxrp doubles 12.9 and -3.7 become 12 and -3: they are truncated toward zero, not rounded.
  EXPECT_EQ(l.reference_x, 12);
  EXPECT_EQ(l.reference_y, -3);
  // The first three lclr bytes become the colour under an opaque top byte; 0x44 and the zeros
  // after it are not used.
  EXPECT_EQ(l.sheet_color, 0xFF112233u);
  // clbl 0 and tsly 0 clear two flags that are set by default, as the first test shows; infx,
  // knko, lmgm and vmgm each carry 1.
  EXPECT_FALSE(l.blend_clip_elements);
  EXPECT_TRUE(l.blend_interior);
  EXPECT_TRUE(l.knockout);
  EXPECT_FALSE(l.transparency_shapes);
  EXPECT_TRUE(l.layer_mask_hides_effects);
  EXPECT_TRUE(l.vector_mask_hides_effects);
  // "brst" excludes the first channel of each id; 7 matches nothing.
  EXPECT_TRUE(l.channels[1].excluded);
  EXPECT_FALSE(l.channels[3].excluded);
  EXPECT_FALSE(l.channels[0].excluded);
  EXPECT_EQ(l.layer_id, 99u);
}

TEST(PsdLayers, SectionDividersAndGroups) {
  // The end divider is lsct type 3 with a blend key, and the folder is type 1 with none. The
  // records run end divider, A, B, folder, C in file order.
  Layer end = WithBlock("lsct", Cat({U32(3), Chars("8BIMnorm")}));
  Layer folder = WithBlock("lsct", U32(1));
  const std::vector<Layer> layers = {end, Named("A"), Named("B"), folder, Named("C")};
  Reader r(Layered(layers).Encode());
  ASSERT_EQ(r.Run(), 0);
  const psd_layer_record* l = r.doc.layers;
  EXPECT_EQ(l[0].type, psd_layer_section_end);
  EXPECT_EQ(l[0].section_blend, 0);
  EXPECT_EQ(l[3].type, psd_layer_folder);
  EXPECT_EQ(l[3].section_blend, 23);
  EXPECT_EQ(l[3].layer_id, 0x1234u);
  // A and B lie between the end divider and the folder record, so they point at the folder. C
  // comes after it, and the folder itself has no enclosing group.
  EXPECT_EQ(l[1].group, &l[3]);
  EXPECT_EQ(l[2].group, &l[3]);
  EXPECT_EQ(l[4].group, nullptr);
  EXPECT_EQ(l[3].group, nullptr);

  // A divider blend key whose signature is not 8BIM fails with a divider-specific status.
  Reader bad(Layered({WithBlock("lsct", Cat({U32(3), Chars("XBIMnorm")}))}).Encode());
  EXPECT_EQ(bad.Run(), psd_status_bad_record_divider);
}

TEST(PsdLayers, MissingSignatures) {
  // damaged overwrites the first byte of the first occurrence of at with X, so the signature in
  // front of that key no longer matches.
  auto damaged = [](const Layer& layer, const std::string& at) {
    Bytes bytes = Layered({layer}).Encode();
    bytes[std::string(bytes.begin(), bytes.end()).find(at)] = 'X';
    return bytes;
  };
  Reader blend(damaged(Named("s"), "8BIMnorm"));
  // A bad blend-mode signature and a bad information-block signature fail with different statuses.
  EXPECT_EQ(blend.Run(), psd_status_bad_record_layer);
  Layer info = Named("s");
  info.info = {{"lyid", U32(1)}};
  Reader block(damaged(info, "8BIMlyid"));
  EXPECT_EQ(block.Run(), psd_status_bad_record_info);
  EXPECT_EQ(block.doc.layers[0].channel_count, 0);  // the failed record is left empty
  EXPECT_EQ(block.doc.layers[0].range_count, 0);
}

TEST(PsdLayers, GlobalMaskAndDocumentBlocks) {
  PsdFile f = Layered({Named("A")});
  // 16 bytes of mask data: colour space 0, four 16-bit components 0xFF00, 0x8000, 0 and 0, opacity
  // 50, kind 1 and three filler bytes, since 2 + 8 + 2 + 1 + 3 = 16.
  const Bytes mask = Cat({U32(16), Bytes{0, 0, 0xFF, 0, 0x80, 0, 0, 0, 0, 0}, U16(50), Bytes{1}, Bytes(3, 0)});
  // A "Patt" block too short for a pattern, an unknown block, and a second record set.
  const Bytes blocks = Cat({DocumentBlock("Patt", {1, 2, 3}), DocumentBlock("abcd", Bytes(8, 9)),
                            Chars("8BIMLr16"), LayerInfo({Named("X"), Named("Y"), Named("Z")}, 8)});
  // The Lr16 set of three records replaces the single record read first, so three layers are
  // reported.
  f.layer_section = LayerSection(LayerInfo({Named("A")}, 8), mask, blocks);
  Reader r(f.Encode());
  ASSERT_EQ(r.Run(), 0);
  // mask_color takes the high bytes of the first three components, 0xFF, 0x80 and 0x00, under an
  // opaque top byte.
  EXPECT_EQ(r.doc.mask_color, 0xFFFF8000u);
  EXPECT_EQ(r.doc.mask_opacity, 50);
  EXPECT_EQ(r.doc.mask_kind, 1);
  // The three-byte Patt block yields no pattern, but it does not stop the blocks that follow it
  // from being read.
  EXPECT_EQ(r.doc.pattern_count, 0);
  ASSERT_EQ(r.doc.layer_count, 3);
  EXPECT_STREQ(r.doc.layers[2].name, "Z");
  // The working buffers are released by the end of a successful run.
  EXPECT_EQ(r.doc.planes, nullptr);
  EXPECT_EQ(r.doc.scratch, nullptr);
}

// ---- Channel data ----

Layer Rgb2x1(std::vector<LayerChannel> channels) {
  // A 2x1 layer with the given channels; at depth 8 each full plane needs two bytes.
  Layer layer;
  layer.right = 2;
  layer.bottom = 1;
  layer.channels = std::move(channels);
  return layer;
}

TEST(PsdLayerChannels, RgbWithAndWithoutTransparency) {
  // Channel -1 fills the top byte, and channels 0, 1 and 2 fill red, green and blue: 0x80, 0x10,
  // 0x30 and 0x50 give 0x80103050.
  Layer alpha = Rgb2x1({{-1, 0, {0x80, 0xFF}}, {0, 0, {0x10, 0x20}}, {1, 0, {0x30, 0x40}}, {2, 0, {0x50, 0x60}}});
  Layer opaque = Rgb2x1({{0, 0, {0x10, 0x20}}, {1, 0, {0x30, 0x40}}, {2, 0, {0x50, 0x60}}});
  Layer missing = Rgb2x1({{0, 0, {0x10, 0x20}}, {1, 0, {0x30, 0x40}}});
  Reader r(Layered({alpha, opaque, missing}).Encode());
  ASSERT_EQ(r.Run(), 0);
  EXPECT_EQ(Pixels(r.doc.layers[0]), (std::vector<uint32_t>{0x80103050u, 0xFF204060u}));
  // Without channel -1 the top byte is 0xFF.
  EXPECT_EQ(Pixels(r.doc.layers[1]), (std::vector<uint32_t>{0xFF103050u, 0xFF204060u}));
  // Without its blue plane the layer keeps cleared pixels.
  EXPECT_EQ(Pixels(r.doc.layers[2]), (std::vector<uint32_t>{0, 0}));
}

// For each depth and each compression code from 0 to 3, a 3x2 layer with channels -1 to 2 must
// decode to the same pixels as its raw planes.
TEST(PsdLayerChannels, EveryCompressionAndDepth) {
  for (int32_t depth : {8, 16}) {
    for (int16_t compression = 0; compression <= 3; ++compression) {
      Layer layer;
      layer.right = 3;
      layer.bottom = 2;
      const size_t bytes = depth == 16 ? 12 : 6;
      for (int16_t id = -1; id < 3; ++id) {
        Bytes plane(bytes);
        // Each plane byte is 0x11 * (id + 2) + 3 * i, so channel -1 starts at 0x11 and channel 2
        // at 0x44, and every byte position holds a distinct value.
        for (size_t i = 0; i < bytes; ++i) plane[i] = static_cast<uint8_t>(0x11 * (id + 2) + i * 3);
        layer.channels.push_back({id, compression, plane});
      }
      Reader r(Layered({layer}, {}, depth).Encode());
      ASSERT_EQ(r.Run(), 0) << depth << " " << compression;
      const int step = depth == 16 ? 2 : 1;
      for (int j = 0; j < 6; ++j) {
        // At depth 16 only the high byte of each big-endian sample, at index j * 2, is kept. At
        // depth 8, pixel 0 is 0x11223344.
        auto s = [&](int c) { return static_cast<uint32_t>(layer.channels[c].plane[j * step]); };
        EXPECT_EQ(r.doc.layers[0].pixels[j], s(0) << 24 | s(1) << 16 | s(2) << 8 | s(3))
            << depth << " " << compression << " " << j;
      }
    }
  }
}

TEST(PsdLayerChannels, UserMaskWithoutPixels) {
  Layer layer;
  // The mask rectangle top 0, left 0, bottom 2, right 4 gives a 4x2 mask of 8 bytes, while the
  // layer rectangle itself is empty.
  layer.mask = Mask20(0, 0, 2, 4, 0, 0);
  layer.mask_width = 4;
  layer.mask_height = 2;
  // Channel 0 has no bytes, and channel -2 uses compression code 1, so only the mask plane is
  // decoded.
  layer.channels = {{0, 0, {}}, {-2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}};
  Reader r(Layered({layer}).Encode());
  ASSERT_EQ(r.Run(), 0);
  // An empty layer rectangle leaves pixels null even though mask_pixels is filled.
  EXPECT_EQ(r.doc.layers[0].pixels, nullptr);
  ASSERT_NE(r.doc.layers[0].mask_pixels, nullptr);
  EXPECT_EQ(Bytes(r.doc.layers[0].mask_pixels, r.doc.layers[0].mask_pixels + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(PsdLayerChannels, ChannelsWithoutDataOrWithBadCodes) {
  // No size and no mask: the channels are passed over unread, bad code and all.
  Layer empty;
  // With the fourth field true the plane is written as the channel's whole data, code included:
  // here code 7 followed by eight zero bytes.
  empty.channels = {{0, 0, Cat({U16(7), Bytes(8, 0)}), true}};
  Reader skipped(Layered({empty}).Encode());
  EXPECT_EQ(skipped.Run(), 0);

  // Channel 0 holds only code 1 and no rows, yet the run still succeeds.
  Layer no_data = Rgb2x1({{0, 0, U16(1), true}, {1, 0, {1, 2}}, {2, 0, {3, 4}}});
  Reader r(Layered({no_data}).Encode());
  EXPECT_EQ(r.Run(), 0);

  // The same bad code on a 2x1 layer, which has pixels to fill, is refused.
  Layer bad = Rgb2x1({{0, 0, Cat({U16(7), Bytes(8, 0)}), true}});
  Reader b(Layered({bad}).Encode());
  EXPECT_EQ(b.Run(), psd_status_bad_compression);
}

TEST(PsdLayerChannels, ShortRawChannelIsClearedBeyondItsData) {
  // Code 0 followed by one byte fills only the red of the first pixel; the red of the second pixel
  // stays 0.
  Layer layer = Rgb2x1({{0, 0, Cat({U16(0), Bytes{0x77}}), true}, {1, 0, {1, 2}}, {2, 0, {3, 4}}});
  Reader r(Layered({layer}).Encode());
  ASSERT_EQ(r.Run(), 0);
  EXPECT_EQ(Pixels(r.doc.layers[0]), (std::vector<uint32_t>{0xFF770103u, 0xFF000204u}));
}

TEST(PsdLayerChannels, ChannelDataBeyondTheStreamIsShort) {
  Layer layer = Rgb2x1({{0, 0, {1, 2}}, {1, 0, {1, 2}}, {2, 0, {3, 4}}});
  PsdFile f = Layered({layer});
  Bytes bytes = f.Encode();
  // Cutting off the image data and 10 more bytes ends the stream inside the layer's channel data.
  bytes.resize(bytes.size() - f.ImageData().size() - 10);
  Reader r(bytes);
  EXPECT_EQ(r.Run(), psd_status_short_read);
}

TEST(PsdLayerChannels, SizesTheDataCannotFillAreRefused) {
  // 10000 x 10000 pixels from a few bytes of ZIP data; 2048 x 2048 passes.
  Layer huge = Rgb2x1({{0, 2, {1, 2}}});
  huge.right = huge.bottom = 10000;
  huge.channels[0] = {0, 0, Cat({U16(2), Deflate({1, 2})}), true};
  Reader r(Layered({huge}).Encode());
  EXPECT_EQ(r.Run(), psd_status_short_read);
  huge.right = huge.bottom = 2048;
  Reader fits(Layered({huge}).Encode());
  EXPECT_EQ(fits.Run(), 0);
  // Lengths in the channel table that the stream does not hold count for nothing.
  huge.right = huge.bottom = 10000;
  // 0x7FFFFFF0 is written as the channel's length in the table, while the data stays a few bytes
  // long.
  huge.channels[0].declared = 0x7FFFFFF0;
  Reader claimed(Layered({huge}).Encode());
  EXPECT_EQ(claimed.Run(), psd_status_short_read);
}

TEST(PsdLayerChannels, WorkingBuffersGrowGeometrically) {
  // The reader's channel routine is called directly, on two records with four channels each: ids
  // -1 to 2, code 2 and no data to decode.
  psd_layer_record small{}, large{};
  for (psd_layer_record* record : {&small, &large}) {
    // The channels come from psd_alloc_zeroed, so psd_free_layer_record can release them at the
    // end.
    record->channels = static_cast<psd_channel_info*>(psd_alloc_zeroed(4 * sizeof(psd_channel_info)));
    record->channel_count = 4;
    for (int16_t i = 0; i < 4; ++i) record->channels[i] = {static_cast<int16_t>(i - 1), 2, false};
  }
  small.width = small.height = 10;
  large.width = large.height = 100;
  // Sixteen zero bytes give the reader a stream. Depth and colour mode are set by hand because no
  // header is parsed.
  Reader r(Bytes(16, 0));
  r.doc.depth = 8;
  r.doc.color_mode = psd_mode_rgb;
  ASSERT_EQ(psd_read_layer_channels(&r.doc, &small), 0);
  // A 10x10 record sets the plane stride to 100 bytes and the capacity to 12288.
  EXPECT_EQ(r.doc.planes_capacity, 12288);
  EXPECT_EQ(r.doc.plane_stride, 100);
  ASSERT_EQ(psd_read_layer_channels(&r.doc, &large), 0);
  // For 100x100 the capacity becomes 40000, which is four planes of 100 * 100 bytes.
  EXPECT_EQ(r.doc.planes_capacity, 40000);
  psd_free_layer_record(&small);
  psd_free_layer_record(&large);
}

TEST(PsdLayerChannels, OtherColourModes) {
  struct Case {
    int32_t mode, depth;
    std::vector<LayerChannel> channels;
    uint32_t expected;
  };
  // Each case is a 1x1 layer. Grayscale repeats 0x40 into red, green and blue, with 0x80 from
  // channel -1. A set bitmap bit is black, CMYK at 255 in all four channels is white, and Lab
  // lightness 0 with neutral a and b is black.
  const Case cases[] = {
      {psd_mode_grayscale, 8, {{0, 0, {0x40}}, {-1, 0, {0x80}}}, 0x80404040u},
      {psd_mode_bitmap, 1, {{0, 0, {0x80}}}, 0xFF000000u},
      {psd_mode_cmyk, 8, {{0, 0, {255}}, {1, 0, {255}}, {2, 0, {255}}, {3, 0, {255}}}, 0xFFFFFFFFu},
      {psd_mode_multichannel, 8, {{0, 0, {255}}, {1, 0, {255}}, {2, 0, {255}}, {-1, 0, {0}}}, 0xFF000000u},
      {psd_mode_lab, 8, {{0, 0, {0}}, {1, 0, {128}}, {2, 0, {128}}}, 0xFF000000u},
  };
  for (const Case& c : cases) {
    Layer layer;
    layer.right = 1;
    layer.bottom = 1;
    layer.channels = c.channels;
    PsdFile f;
    f.mode = c.mode;
    f.depth = c.depth;
    // The merged picture gets one zero byte per channel, with as many planes as
    // psd_mode_channel_count gives for the mode.
    f.planes.assign(static_cast<size_t>(psd_mode_channel_count(c.mode)), Bytes{0});
    f.layer_section = LayerSection(LayerInfo({layer}, c.depth));
    Reader r(f.Encode());
    ASSERT_EQ(r.Run(), 0) << c.mode;
    EXPECT_EQ(r.doc.layers[0].pixels[0], c.expected) << c.mode;
  }
}

}  // namespace

namespace {

// A common writer rounds the layer info length up to even without writing
// the pad byte, and gives the section the length of what it wrote: the
// section's length places the image data.
TEST(PsdLayers, SectionLengthPlacesTheImageDataAfterAnUnpaddedLayerInfo) {
  Layer layer = Named("g");
  layer.bottom = 1;
  layer.right = 3;
  // One channel of 2 code bytes plus 3 data bytes makes the layer info length odd, so LayerInfo
  // appends a pad byte.
  layer.channels = {LayerChannel{0, 0, Bytes{1, 2, 3}}};  // 2 + 3 bytes: odd
  PsdFile f = Layered({layer});
  Bytes info = LayerInfo({layer}, 8);
  ASSERT_EQ(info.back(), 0);  // the pad byte, dropped below
  // Dropping the pad leaves the layer info one byte short of even, so the reader must place the
  // image data from the section length.
  info.pop_back();
  f.layer_section = LayerSection(info);
  Reader r(f.Encode());
  ASSERT_EQ(r.Run(), 0);
  ASSERT_EQ(r.doc.layer_count, 1);
  EXPECT_STREQ(r.doc.layers[0].name, "g");
  ASSERT_NE(r.doc.merged, nullptr);
  // The merged picture comes out right only if it was read from the offset the section length
  // gives.
  EXPECT_EQ(r.doc.merged[0], 0xFF102030u);
}

}  // namespace
