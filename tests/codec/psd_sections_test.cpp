// PSD header, colour mode data and image resources.
#include <gtest/gtest.h>

#include "tests/codec/psd_fixture.h"

namespace {

using namespace psd_test;

TEST(PsdHeader, StoresTheFields) {
  // The arguments, in the order the expectations below confirm, are version, channels, height,
  // width, depth and colour mode.
  Reader r(Header(1, 3, 2, 3, 8, 3));
  EXPECT_EQ(psd_read_header(&r.doc), 0);
  EXPECT_EQ(r.doc.width, 3);
  EXPECT_EQ(r.doc.height, 2);
  EXPECT_EQ(r.doc.channels, 3);
  // Before any resources are read, the extra channels start after all channels, so first_extra
  // equals channels.
  EXPECT_EQ(r.doc.first_extra, 3);
  EXPECT_EQ(r.doc.depth, 8);
  EXPECT_EQ(r.doc.color_mode, 3);
}

TEST(PsdHeader, Statuses) {
  struct Case {
    Bytes bytes;
    psd_result expected;
  };
  // One byte short of a full header.
  Bytes short_header = Header(1, 3, 2, 3, 8, 3);
  short_header.pop_back();
  Bytes bad_signature = Header(1, 3, 2, 3, 8, 3);
  // Byte 3 is the last byte of the four-byte signature.
  bad_signature[3] = 'X';
  // Depths 1, 8 and 16 pass and 32 fails; modes 5, 6, 10 and 0xFFFF fail. A zero height or a width
  // of 0x80000000 fails. A channel count too small for its mode fails (0 for mode 1, 2 for mode 3,
  // 3 for mode 4, 2 for mode 9), while mode 8 accepts 1.
  const Case cases[] = {
      {Header(2, 3, 2, 3, 8, 3), psd_status_bad_version},
      {Header(1, 3, 2, 3, 32, 3), psd_status_bad_depth},
      {Header(1, 3, 2, 3, 16, 3), 0},
      {Header(1, 1, 2, 3, 1, 0), 0},
      {Header(1, 3, 2, 3, 8, 6), psd_status_bad_color_mode},
      {Header(1, 3, 2, 3, 8, 5), psd_status_bad_color_mode},
      {Header(1, 3, 2, 3, 8, 10), psd_status_bad_color_mode},
      {Header(1, 3, 2, 3, 8, 0xFFFF), psd_status_bad_color_mode},
      {Header(1, 1, 2, 3, 8, 8), 0},
      {short_header, psd_status_short_read},
      {bad_signature, psd_status_bad_signature},
      {Header(1, 3, 0, 3, 8, 3), psd_status_bad_dimensions},
      {Header(1, 3, 2, 0x80000000u, 8, 3), psd_status_bad_dimensions},
      {Header(1, 0, 2, 3, 8, 1), psd_status_bad_channel_count},
      {Header(1, 2, 2, 3, 8, 3), psd_status_bad_channel_count},
      {Header(1, 3, 2, 3, 8, 4), psd_status_bad_channel_count},
      {Header(1, 2, 2, 3, 8, 9), psd_status_bad_channel_count},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The header-only tag stops the run after the header, so a valid header with nothing behind it
    // still returns 0.
    Reader r(cases[i].bytes, psd_load_header_only);
    EXPECT_EQ(r.Run(), cases[i].expected) << "case " << i;
  }
}

TEST(PsdModeData, PlanarPaletteOf256Entries) {
  Bytes section;
  // A 32-bit length, then the data.
  Put32(section, 768);
  Bytes data(768, 0);
  // The palette is planar: 256 reds, then 256 greens, then 256 blues. Entry 0 takes bytes 0, 256
  // and 512 and becomes 0xFF123456.
  data[0] = 0x12;
  data[256] = 0x34;
  data[512] = 0x56;
  // Byte 255 is the red of entry 255; its green and blue stay zero, giving 0xFFAA0000.
  data[255] = 0xAA;
  PutBytes(section, data);
  Reader r(section);
  EXPECT_EQ(psd_read_mode_data(&r.doc), 0);
  ASSERT_EQ(r.doc.palette_count, 256);
  EXPECT_EQ(r.doc.palette[0], 0xFF123456u);
  EXPECT_EQ(r.doc.palette[255], 0xFFAA0000u);
}

TEST(PsdModeData, LengthNotAMultipleOfThreeSkipsTheRest) {
  PsdFile f;
  // Ten bytes make three entries across three planes, with the tenth byte left over: reds 1 2 3,
  // greens 4 5 6, blues 7 8 9.
  f.mode_data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The resolution block after the mode data shows the leftover byte was skipped; 0x0048 with a
  // zero fraction is 72.
  f.resources = Resource(1005, {0, 0x48, 0, 0, 0, 1, 0, 1, 0, 0x48, 0, 0, 0, 1, 0, 1});
  f.planes = {{1}, {2}, {3}};
  Reader r(f.Encode());
  EXPECT_EQ(r.Run(), 0);
  ASSERT_EQ(r.doc.palette_count, 3);
  // Entry 0 gathers 1, 4 and 7.
  EXPECT_EQ(r.doc.palette[0], 0xFF010407u);
  EXPECT_TRUE(r.doc.resolution_present);
  EXPECT_EQ(r.doc.h_resolution, 72.0f);
}

TEST(PsdModeData, EmptySection) {
  // A zero length and no data.
  Bytes section(4, 0);
  Reader r(section);
  EXPECT_EQ(psd_read_mode_data(&r.doc), 0);
  // An empty section allocates no palette.
  EXPECT_EQ(r.doc.palette, nullptr);
  EXPECT_EQ(r.doc.palette_count, 0);
}

// Resources section bytes from blocks, read directly with a given channel count.
struct ResourceReader : Reader {
  // Only the resources section is read, so the constructor sets the channel counts a header would
  // have set.
  ResourceReader(const Bytes& blocks, int32_t channels, psd_load_tag tag = psd_load_everything)
      : Reader(Section(blocks), tag) {
    doc.channels = channels;
    doc.first_extra = channels;
  }
  static Bytes Section(const Bytes& blocks) {
    Bytes out;
    Put32(out, static_cast<uint32_t>(blocks.size()));
    PutBytes(out, blocks);
    // A test can read this sentinel back to check that the reader stopped exactly at the section's
    // end.
    Put32(out, 0xCAFEF00D);  // what follows the section
    return out;
  }
  psd_result Read() { return psd_read_resources(&doc); }
};

TEST(PsdResources, EmptySectionReadsNoBlock) {
  ResourceReader r({}, 3);
  EXPECT_EQ(r.Read(), 0);
  // With no block read, the global angle stays 0.
  EXPECT_EQ(r.doc.global_angle, 0u);
}

TEST(PsdResources, NamePaddingAndOddDataSizes) {
  Bytes blocks;
  // Name of three characters: no pad byte; data of 5 bytes: one pad byte.
  PutKey(blocks, "8BIM");
  // Id 1024 carries the target layer as a 16-bit value.
  Put16(blocks, 1024);
  // A length byte plus three characters is four bytes, already even.
  blocks.insert(blocks.end(), {3, 'a', 'b', 'c'});
  Put32(blocks, 5);
  // Five data bytes and then one pad byte; only the first two, 0x0102, are used.
  blocks.insert(blocks.end(), {0x01, 0x02, 0xEE, 0xEE, 0xEE, 0x00});
  // Id 1037 carries a 32-bit global angle, here 45.
  PutBytes(blocks, Resource(1037, {0, 0, 0, 45}));
  ResourceReader r(blocks, 3);
  EXPECT_EQ(r.Read(), 0);
  EXPECT_EQ(r.doc.target_layer, 0x0102);
  EXPECT_EQ(r.doc.global_angle, 45u);
  // The altitude reads 30 even though no block of id 1049 is present.
  EXPECT_EQ(r.doc.global_altitude, 30u);
  // The sentinel comes next, so the padding of both the name and the data was consumed.
  EXPECT_EQ(psd_read_u32(&r.doc), 0xCAFEF00Du);
}

TEST(PsdResources, ResolutionIsFixedPoint) {
  // Each resolution is a 16.16 fixed-point value, then a 16-bit resolution unit and a 16-bit size
  // unit: 0x0048.8000 is 72.5 and 0x0096.0000 is 150.
  ResourceReader r(Resource(1005, {0, 0x48, 0x80, 0, 0, 1, 0, 2, 0, 0x96, 0, 0, 0, 2, 0, 1}), 3);
  EXPECT_EQ(r.Read(), 0);
  EXPECT_EQ(r.doc.h_resolution, 72.5f);
  EXPECT_EQ(r.doc.h_resolution_unit, 1);
  EXPECT_EQ(r.doc.width_unit, 2);
  EXPECT_EQ(r.doc.v_resolution, 150.0f);
  EXPECT_EQ(r.doc.v_resolution_unit, 2);
  EXPECT_EQ(r.doc.height_unit, 1);
}

TEST(PsdResources, ChannelNamesMakeTheExtraTable) {
  // One Pascal name among four channels makes one extra channel, so first_extra drops to 4 - 1 =
  // 3.
  ResourceReader one(Resource(1006, {3, 'A', 'l', 'p'}), 4);
  EXPECT_EQ(one.Read(), 0);
  ASSERT_EQ(one.doc.extra_count, 1);
  EXPECT_EQ(one.doc.first_extra, 3);
  EXPECT_STREQ(one.doc.extra[0].name, "Alp");
  EXPECT_TRUE(one.doc.extra_present);

  // S = 5 is padded to 6: two bytes remain after the first name.
  ResourceReader two(Resource(1006, {3, 'A', 'l', 'p', 0}), 5);
  EXPECT_EQ(two.Read(), 0);
  ASSERT_EQ(two.doc.extra_count, 2);
  // The second name has length 0, so it is empty.
  EXPECT_STREQ(two.doc.extra[1].name, "");
  // The sentinel shows that the padded block was consumed in full.
  EXPECT_EQ(psd_read_u32(&two.doc), 0xCAFEF00Du);
}

TEST(PsdResources, UnicodeNamesFillAnExistingTable) {
  Bytes blocks = Resource(1006, {3, 'A', 'l', 'p'});
  // Id 1045 holds, for each name, a 32-bit length and then big-endian UTF-16 units; here the names
  // fill the table that id 1006 already made instead of adding channels.
  PutBytes(blocks, Resource(1045, {0, 0, 0, 3, 0, 'A', 0, 'l', 0, 'p'}));
  ResourceReader r(blocks, 4);
  EXPECT_EQ(r.Read(), 0);
  ASSERT_EQ(r.doc.extra_count, 1);
  ASSERT_EQ(r.doc.extra[0].unicode_name_length, 3);
  const uint8_t* units = reinterpret_cast<const uint8_t*>(r.doc.extra[0].unicode_name);
  EXPECT_EQ(units[0], 0);  // as stored: most significant byte first
  EXPECT_EQ(units[1], 'A');
  EXPECT_EQ(units[5], 'p');
}

TEST(PsdResources, UnicodeNamesAloneCountTheChannels) {
  // Two names, of 1 and 2 units, make two extras among five channels, so first_extra is 3.
  ResourceReader r(Resource(1045, {0, 0, 0, 1, 0, 'A', 0, 0, 0, 2, 0, 'B', 0, 'C'}), 5);
  EXPECT_EQ(r.Read(), 0);
  ASSERT_EQ(r.doc.extra_count, 2);
  EXPECT_EQ(r.doc.first_extra, 3);
  EXPECT_EQ(r.doc.extra[0].unicode_name_length, 1);
  EXPECT_EQ(r.doc.extra[1].unicode_name_length, 2);
}

TEST(PsdResources, ChannelIdsAlone) {
  // Id 1053 holds 32-bit channel ids; two ids make two extra channels.
  ResourceReader r(Resource(1053, {0, 0, 0, 7, 0, 0, 0, 9}), 5);
  EXPECT_EQ(r.Read(), 0);
  ASSERT_EQ(r.doc.extra_count, 2);
  EXPECT_EQ(r.doc.first_extra, 3);
  EXPECT_EQ(r.doc.extra[0].channel_id, 7u);
  EXPECT_EQ(r.doc.extra[1].channel_id, 9u);
}

TEST(PsdResources, ChannelIdsNeverReadPastTheirBlock) {
  // Three names make three extras, but the id block holds only one id.
  Bytes blocks = Resource(1006, {1, 'a', 1, 'b', 1, 'c'});
  PutBytes(blocks, Resource(1053, {0, 0, 0, 7}));
  PutBytes(blocks, Resource(1024, {0, 9}));
  ResourceReader r(blocks, 6);
  EXPECT_EQ(r.Read(), 0);
  ASSERT_EQ(r.doc.extra_count, 3);
  // The second extra gets no id, and the 1024 block after the id block is still read in full, so
  // the id reader stopped after its four bytes.
  EXPECT_EQ(r.doc.extra[0].channel_id, 7u);
  EXPECT_EQ(r.doc.extra[1].channel_id, 0u);
  EXPECT_EQ(r.doc.target_layer, 9);
}

TEST(PsdResources, LoadTagSelectsTheKeptIds) {
  Bytes blocks = Resource(1005, {0, 0x48, 0, 0, 0, 1, 0, 1, 0, 0x48, 0, 0, 0, 1, 0, 1});
  PutBytes(blocks, Resource(1006, {1, 'a'}));
  // This tag keeps the channel names but not the resolution.
  ResourceReader r(blocks, 4, psd_load_merged_and_extra);
  EXPECT_EQ(r.Read(), 0);
  EXPECT_FALSE(r.doc.resolution_present);
  EXPECT_EQ(r.doc.extra_count, 1);
}

Bytes Thumbnail(uint32_t format, Bytes data) {
  Bytes block;
  // The format word and five more 32-bit words, then the bits per pixel and the plane count as
  // 16-bit values, then the data.
  for (uint32_t v : {format, 2u, 3u, 4u, 5u, 6u}) Put32(block, v);
  Put16(block, 24);
  Put16(block, 1);
  PutBytes(block, data);
  return block;
}

TEST(PsdResources, Thumbnails) {
  // Id 1033 comes first, then id 1036.
  Bytes blocks = Resource(1033, Thumbnail(1, {0xAA}));
  PutBytes(blocks, Resource(1036, Thumbnail(2, {0xBB, 0xCC})));
  ResourceReader layers(blocks, 3, psd_load_for_layers);
  EXPECT_EQ(layers.Read(), 0);
  // The layers tag keeps no thumbnail.
  EXPECT_FALSE(layers.doc.thumbnail_present);

  ResourceReader thumbs(blocks, 3, psd_load_thumbnails);
  EXPECT_EQ(thumbs.Read(), 0);
  EXPECT_TRUE(thumbs.doc.thumbnail_present);
  // The later block, id 1036, is the one kept.
  EXPECT_EQ(thumbs.doc.thumbnail_format, 2u);
  EXPECT_EQ(thumbs.doc.thumbnail_bits, 24);
  ASSERT_EQ(thumbs.doc.thumbnail_data_length, 2);
  EXPECT_EQ(thumbs.doc.thumbnail_data[1], 0xCC);
}

TEST(PsdResources, SingleValuesAndVersionInfo) {
  // A 16-bit index count and a 16-bit transparent index follow.
  Bytes blocks = Resource(1046, {0, 16});
  PutBytes(blocks, Resource(1047, {0, 3}));
  // Of the two bytes, only 0x34 is kept.
  PutBytes(blocks, Resource(1034, {0x12, 0x34}));
  PutBytes(blocks, Resource(1049, {0, 0, 0, 60}));
  PutBytes(blocks, Resource(1008, {2, 'h', 'i'}));
  PutBytes(blocks, Resource(1026, {0, 1, 0, 2, 0, 3}));
  // The bytes are a 16-bit colour space, four 16-bit components, a 16-bit opacity, a kind byte and
  // a pad byte. The components' high bytes, 0xFF, 0x80 and 0x00, make the display colour
  // 0xFFFF8000 with opaque alpha.
  PutBytes(blocks, Resource(1007, {0, 0, 0xFF, 0, 0x80, 0, 0, 0, 0, 0, 0, 50, 1, 0}));
  // The layout is: version 1 in 32 bits, a has-real-merged byte, the writer name as a 32-bit
  // length plus one UTF-16 unit, a reader name of length 0, then file version 2.
  PutBytes(blocks, Resource(1057, {0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 'W', 0, 0, 0, 0, 0, 0, 0, 2}));
  ResourceReader r(blocks, 3);
  EXPECT_EQ(r.Read(), 0);
  EXPECT_EQ(r.doc.index_count, 16);
  EXPECT_EQ(r.doc.transparent_index, 3);
  EXPECT_EQ(r.doc.resource_1034, 0x34);
  EXPECT_EQ(r.doc.global_altitude, 60u);
  EXPECT_STREQ(r.doc.caption, "hi");
  ASSERT_EQ(r.doc.group_count, 3);
  EXPECT_EQ(r.doc.group_ids[2], 3);
  EXPECT_EQ(r.doc.display_color, 0xFFFF8000u);
  EXPECT_EQ(r.doc.display_opacity, 50);
  EXPECT_EQ(r.doc.display_kind, 1);
  EXPECT_EQ(r.doc.version, 1u);
  EXPECT_TRUE(r.doc.has_real_merged);
  EXPECT_EQ(r.doc.writer_length, 1);
  EXPECT_EQ(r.doc.reader_length, 0);
  EXPECT_EQ(r.doc.file_version, 2u);
}

TEST(PsdResources, BlockWithoutSignature) {
  Bytes blocks = Resource(1024, {0, 1});
  // The block's first signature byte becomes 'X'.
  blocks[0] = 'X';
  ResourceReader r(blocks, 3);
  EXPECT_EQ(r.Read(), psd_status_bad_record_resource);
}

}  // namespace
