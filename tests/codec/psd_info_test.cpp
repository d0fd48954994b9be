// PSD additional layer information: adjustment, fill and type blocks.
// Every block is followed by a sentinel block that must still parse.
#include <gtest/gtest.h>

#include <memory>

#include "tests/codec/psd_layer_writer.h"

namespace {

using namespace psd_test;

// Reads a one-layer file whose layer holds `key` with `data`.
struct BlockRun {
  // reader is declared before status because members are initialised in declaration order, and
  // status is initialised from reader->Run().
  std::unique_ptr<Reader> reader;
  psd_result status;

  // Builds a file with one layer holding the block under test followed by the "lyid" sentinel,
  // then decodes it at once.
  BlockRun(const std::string& key, const Bytes& data)
      : reader(std::make_unique<Reader>(Layered({WithBlock(key, data)}).Encode())), status(reader->Run()) {}
  const psd_layer_record& Layer() const { return reader->doc.layers[0]; }
  template <class T>
  const T& Block(int i = 0) const {
    // Casts the i-th stored info block to T without any check, so the caller must pick the type
    // that matches the block's key.
    return *static_cast<const T*>(Layer().info_block[i]);
  }
  // The sentinel's 0x1234 arrives only if the block under test consumed exactly its declared
  // length, letting the next block parse.
  bool SentinelRead() const { return Layer().layer_id == 0x1234u; }
};

// Each int is written as a 16-bit two's-complement value, so -20 becomes 0xFFEC.
Bytes S16s(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) Put16(out, static_cast<uint16_t>(v));
  return out;
}

Bytes LevelRecords(int count) {
  Bytes out;
  // Each record is five 16-bit values (10 bytes). Record 3 holds 3, 252, 1, 254, 150, and the last
  // value reads back as a gamma of 1.5.
  for (int i = 0; i < count; ++i) PutBytes(out, S16s({i, 255 - i, 1, 254, 150}));
  return out;
}

TEST(PsdAdjustments, LevelsLengthChecks) {
  // A 2-byte version plus 29 records of 10 bytes gives 292.
  const Bytes base = Cat({U16(2), LevelRecords(29)});
  ASSERT_EQ(base.size(), 292u);
  BlockRun exact("levl", base);
  ASSERT_EQ(exact.status, 0);
  EXPECT_TRUE(exact.SentinelRead());
  EXPECT_TRUE(exact.Layer().is_adjustment);
  EXPECT_EQ(exact.Layer().type, psd_layer_levels);
  EXPECT_EQ(exact.Layer().info_kind[0], psd_info_levels);
  EXPECT_EQ(exact.Block<psd_levels>().records[3].input_floor, 3);
  EXPECT_EQ(exact.Block<psd_levels>().records[3].input_ceiling, 252);
  EXPECT_FLOAT_EQ(exact.Block<psd_levels>().records[3].gamma, 1.5f);

  // 294 and 296 hold no extra section and fail the length check; from 298 on
  // the extra section is read.
  EXPECT_EQ(BlockRun("levl", Cat({base, Bytes(2, 0)})).status, psd_status_bad_levels_length);
  EXPECT_EQ(BlockRun("levl", Cat({base, Bytes(4, 0)})).status, psd_status_bad_levels_length);
  // At 298 bytes the extra section is read, and its all-zero signature is rejected.
  EXPECT_EQ(BlockRun("levl", Cat({base, Bytes(6, 0)})).status, psd_status_bad_levels_signature);

  // After "Lvls", version 3 and a total of 31 records, the 29 already read leave 2 extra records,
  // the second of which starts with 1.
  BlockRun extra("levl", Cat({base, Chars("Lvls"), U16(3), U16(31), LevelRecords(2)}));
  ASSERT_EQ(extra.status, 0);
  ASSERT_EQ(extra.Block<psd_levels>().extra_count, 2);
  EXPECT_EQ(extra.Block<psd_levels>().extra[1].input_floor, 1);
  // A total of 29 means zero extra records, which is accepted even with no record bytes following.
  EXPECT_EQ(BlockRun("levl", Cat({base, Chars("Lvls"), U16(3), U16(29)})).status, 0);
  // A total of 28 asks for 65535 extra records.
  BlockRun wrapped("levl", Cat({base, Chars("Lvls"), U16(3), U16(28), LevelRecords(2)}));
  // The wrapped count cannot fit in the block's length, so it fails the length check rather than
  // being read.
  EXPECT_EQ(wrapped.status, psd_status_bad_levels_length);
  // Only extra-section version 3 is accepted.
  EXPECT_EQ(BlockRun("levl", Cat({base, Chars("Lvls"), U16(4), U16(29)})).status,
            psd_status_bad_levels_extra_version);
  // Version 2 is accepted for the main levels section and version 1 is refused.
  EXPECT_EQ(BlockRun("levl", Cat({U16(1), LevelRecords(29)})).status, psd_status_bad_levels_version);
}

Bytes Curve(int points, int offset) {
  // A point count followed by (p + offset, 2p) pairs; Curve(3, 10) gives the points (10,0), (11,2)
  // and (12,4).
  Bytes out = U16(static_cast<uint16_t>(points));
  for (int p = 0; p < points; ++p) PutBytes(out, S16s({p + offset, 2 * p}));
  return out;
}

TEST(PsdAdjustments, Curves) {
  // One filler byte, version 1, then a channel bitmap of 5 (bits 0 and 2), which yields two curves
  // with channel indices 0 and 2.
  const Bytes main = Cat({Bytes{0}, U16(1), U32(5), Curve(2, 0), Curve(3, 10)});
  BlockRun plain("curv", main);
  ASSERT_EQ(plain.status, 0);
  EXPECT_TRUE(plain.SentinelRead());
  EXPECT_TRUE(plain.Layer().is_adjustment);
  const psd_curves& curves = plain.Block<psd_curves>();
  ASSERT_EQ(curves.curve_count, 2);
  EXPECT_EQ(curves.curves[0].channel_index, 0);
  EXPECT_EQ(curves.curves[1].channel_index, 2);
  EXPECT_EQ(curves.curves[1].point_count, 3);
  EXPECT_EQ(curves.curves[1].first[2], 12);
  EXPECT_EQ(curves.curves[1].second[2], 4);

  // The extra section: equal data replaces the channel indices.
  BlockRun same("curv", Cat({main, Chars("Crv "), U16(4), U32(2), U16(7), Curve(2, 0), U16(9), Curve(3, 10)}));
  // Channels 7 and 9 carry the same curves as the main section, so the extra section's indices
  // replace 0 and 2.
  ASSERT_EQ(same.status, 0);
  EXPECT_TRUE(same.Layer().is_adjustment);
  EXPECT_EQ(same.Block<psd_curves>().curves[1].channel_index, 9);
  // An extra section with a different curve count is not an error. The layer just stops counting
  // as an adjustment, and the sentinel shows that the rest of the block was passed over.
  BlockRun other_count("curv", Cat({main, Chars("Crv "), U16(4), U32(3)}));
  ASSERT_EQ(other_count.status, 0);
  EXPECT_FALSE(other_count.Layer().is_adjustment);
  EXPECT_TRUE(other_count.SentinelRead());
  // Curve(2, 1) shifts every first value by one, so the curves differ from the main section's and
  // the layer again stops counting as an adjustment.
  BlockRun other_point("curv", Cat({main, Chars("Crv "), U16(4), U32(2), U16(7), Curve(2, 1), U16(9), Curve(3, 10)}));
  EXPECT_EQ(other_point.status, 0);
  EXPECT_FALSE(other_point.Layer().is_adjustment);

  // Version 2 is refused, while versions 1 and 4 are accepted.
  EXPECT_EQ(BlockRun("curv", Cat({Bytes{0}, U16(2), U32(0)})).status, psd_status_bad_curves_version);
  EXPECT_EQ(BlockRun("curv", Cat({main, Chars("Crvx"), U16(4)})).status, psd_status_bad_curves_signature);
  EXPECT_EQ(BlockRun("curv", Cat({main, Chars("Crv "), U16(3)})).status, psd_status_bad_curves_extra_version);

  // Points beyond 19 are read and dropped.
  BlockRun long_curve("curv", Cat({Bytes{0}, U16(4), U32(1), Curve(25, 0)}));
  ASSERT_EQ(long_curve.status, 0);
  // point_count reports the declared 25, not the number of points kept, so it can exceed the
  // stored arrays.
  EXPECT_EQ(long_curve.Block<psd_curves>().curves[0].point_count, 25);
  EXPECT_EQ(long_curve.Block<psd_curves>().curves[0].first[18], 18);
  EXPECT_TRUE(long_curve.SentinelRead());
}

TEST(PsdAdjustments, FixedLayouts) {
  // Three 16-bit values followed by a single flag byte.
  BlockRun brit("brit", Cat({S16s({-20, 30, 127}), Bytes{1}}));
  ASSERT_EQ(brit.status, 0);
  EXPECT_EQ(brit.Block<psd_brightness_contrast>().brightness, -20);
  EXPECT_EQ(brit.Block<psd_brightness_contrast>().lab_only, 1);
  EXPECT_EQ(brit.Layer().type, psd_layer_brightness_contrast);

  // Nine values fill values[i][r] as value i of range r, so values[i][r] = 3r + i + 1; for
  // example, values[2][2] = 9.
  BlockRun blnc("blnc", Cat({S16s({1, 2, 3, 4, 5, 6, 7, 8, 9}), U16(0x0101)}));
  ASSERT_EQ(blnc.status, 0);
  EXPECT_EQ(blnc.Block<psd_color_balance>().values[0][1], 4);  // first value of the second range
  EXPECT_EQ(blnc.Block<psd_color_balance>().values[2][2], 9);
  EXPECT_EQ(blnc.Block<psd_color_balance>().preserve_luminosity, 1);

  // Version 2 and two flag bytes, then six values, then six range records of seven values each.
  Bytes hue = Cat({U16(2), Bytes{1, 0}, S16s({1, 2, 3, 4, 5, 6})});
  for (int r = 0; r < 6; ++r) PutBytes(hue, S16s({r, r, r, r, 10 * r, 10 * r, 10 * r + 1}));
  BlockRun hue2("hue2", hue);
  ASSERT_EQ(hue2.status, 0);
  // The six leading values split into two groups of three, and master is the second group, since
  // master[2] reads 6.
  EXPECT_EQ(hue2.Block<psd_hue_saturation>().master[2], 6);
  EXPECT_EQ(hue2.Block<psd_hue_saturation>().ranges[5][3], 5);
  // Each range record keeps its first four values in ranges and the last three in settings, so
  // record 5 ends 50, 50, 51.
  EXPECT_EQ(hue2.Block<psd_hue_saturation>().settings[5][2], 51);

  Bytes selc = Cat({U16(1), U16(1)});
  // Ten colour records of four values each. They are indexed as values[component][colour], so
  // component 1 of colour 9 is -9.
  for (int c = 0; c < 10; ++c) PutBytes(selc, S16s({c, -c, 0, 100}));
  BlockRun sel("selc", selc);
  ASSERT_EQ(sel.status, 0);
  EXPECT_EQ(sel.Block<psd_selective_color>().values[1][9], -9);

  // Each of these holds a 16-bit value and one 16-bit filler.
  BlockRun thrs("thrs", S16s({128, 0}));
  EXPECT_EQ(thrs.Block<psd_threshold>().level, 128);
  BlockRun post("post", S16s({4, 0}));
  EXPECT_EQ(post.Block<psd_posterize>().levels, 4);

  Bytes mixr = Cat({U16(1), U16(1)});
  // Four output records of five values each, indexed as values[component][output], so component 4
  // of output 3 is 103.
  for (int o = 0; o < 4; ++o) PutBytes(mixr, S16s({o, 0, 0, 0, 100 + o}));
  BlockRun mix("mixr", mixr);
  ASSERT_EQ(mix.status, 0);
  EXPECT_EQ(mix.Block<psd_channel_mixer>().monochrome, 1);
  EXPECT_EQ(mix.Block<psd_channel_mixer>().values[4][3], 103);

  // Each colour component is a 32-bit signed value shifted right by 8, so 0xFFFFFF00 gives -1 and
  // 0x00123400 gives 0x1234.
  BlockRun phfl("phfl", Cat({U16(3), U32(0xFFFFFF00), U32(0x00123400), U32(0x100), U32(25), Bytes{1, 0}}));
  ASSERT_EQ(phfl.status, 0);
  EXPECT_EQ(phfl.Block<psd_photo_filter>().color[0], -1);
  EXPECT_EQ(phfl.Block<psd_photo_filter>().color[1], 0x1234);
  EXPECT_EQ(phfl.Block<psd_photo_filter>().density, 25u);
  EXPECT_EQ(phfl.Block<psd_photo_filter>().preserve_luminosity, 1);

  // An empty "nvrt" block is still counted as an info entry and sets the layer type, but it stores
  // no data block.
  BlockRun nvrt("nvrt", {});
  ASSERT_EQ(nvrt.status, 0);
  EXPECT_EQ(nvrt.Layer().info_count, 1);
  EXPECT_EQ(nvrt.Layer().info_block[0], nullptr);
  EXPECT_EQ(nvrt.Layer().type, psd_layer_invert);
  EXPECT_TRUE(nvrt.Layer().is_adjustment);

  // A fixed layout cut short reads into the next block, whose signature then fails.
  EXPECT_EQ(BlockRun("brit", {}).status, psd_status_bad_record_info);
  // These short blocks hold only an unsupported version, and each decoder returns its own version
  // error before reading the rest of its layout.
  EXPECT_EQ(BlockRun("hue2", U16(1)).status, psd_status_bad_hue_saturation_version);
  EXPECT_EQ(BlockRun("selc", U16(2)).status, psd_status_bad_selective_color_version);
  EXPECT_EQ(BlockRun("mixr", U16(2)).status, psd_status_bad_channel_mixer_version);
  EXPECT_EQ(BlockRun("phfl", U16(2)).status, psd_status_bad_photo_filter_version);
  EXPECT_EQ(BlockRun("grdm", U16(2)).status, psd_status_bad_gradient_map_version);
}

Bytes ColorStructure(uint16_t space, uint16_t c0, uint16_t c1, uint16_t c2) {
  // A colour space followed by three 16-bit components and a zero fourth component.
  return Cat({U16(space), U16(c0), U16(c1), U16(c2), U16(0)});
}

TEST(PsdAdjustments, GradientMap) {
  // The colour components 0xFF00, 0x8000 and 0 reappear below as 0xFFFF8000, so each component
  // contributes its high byte under an alpha of 0xFF.
  const Bytes head = Cat({U16(1), Bytes{1, 0}, U32(2), U16('a'), U16('b'), U16(1), U32(0), U32(50),
                          ColorStructure(0, 0xFF00, 0x8000, 0), U16(0), U16(1), U32(4096), U32(50), U16(100)});
  // The minimum colour components 0x1000, 0x2000 and 0x3000 give 0xFF102030, and the maximum
  // components 0xFF00 each give 0xFFFFFFFF, again by high bytes.
  BlockRun full("grdm", Cat({head, S16s({1, 0, 32, 0}), U32(7), S16s({1, 1}), U32(2048), U16(0),
                             S16s({0x1000, 0x2000, 0x3000, 0}), S16s({0xFF00, 0xFF00, 0xFF00, 0}), U16(0)}));
  ASSERT_EQ(full.status, 0);
  EXPECT_TRUE(full.SentinelRead());
  const psd_gradient_map& map = full.Block<psd_gradient_map>();
  EXPECT_EQ(map.reverse, 1);
  EXPECT_EQ(map.name_length, 2);
  ASSERT_EQ(map.color_stop_count, 1);
  EXPECT_EQ(map.color_stops[0].color, 0xFFFF8000u);
  EXPECT_EQ(map.color_stops[0].kind, 2);
  EXPECT_EQ(map.opacity_stops[0].opacity, 100);
  EXPECT_EQ(map.random_seed, 7u);
  EXPECT_EQ(map.min_color, 0xFF102030u);
  EXPECT_EQ(map.max_color, 0xFFFFFFFFu);

  // An expansion of length 31 holds no mode, seed or colours, and the
  // final 16-bit value is still read.
  BlockRun short_expansion("grdm", Cat({head, S16s({1, 0, 31}), U16(0)}));
  ASSERT_EQ(short_expansion.status, 0);
  // With the expansion one byte too short for its later fields, the seed and colours keep their
  // zero defaults.
  EXPECT_EQ(short_expansion.Block<psd_gradient_map>().random_seed, 0u);
  EXPECT_EQ(short_expansion.Block<psd_gradient_map>().min_color, 0u);
}

TEST(PsdAdjustments, TwentyBlocksAtMost) {
  Layer layer = Named("many");
  // Twenty-three blocks exceed the stored limit; the extras are still parsed, so the "lyid" block
  // after them sets the layer ID to 5.
  for (int i = 0; i < 23; ++i) layer.info.push_back({"thrs", S16s({i, 0})});
  layer.info.push_back({"lyid", U32(5)});
  Reader r(Layered({layer}).Encode());
  ASSERT_EQ(r.Run(), 0);
  EXPECT_EQ(r.doc.layers[0].info_count, psd_max_info_blocks);
  // Slot 19, the last one stored, holds the twentieth block.
  EXPECT_EQ(static_cast<psd_threshold*>(r.doc.layers[0].info_block[19])->level, 19);
  EXPECT_EQ(r.doc.layers[0].layer_id, 5u);
}

// ---- Fill layers ----

TEST(PsdFills, SolidColour) {
  // The version 16 is followed by a descriptor of class "null" holding one RGB colour.
  BlockRun solid("SoCo", Cat({U32(16), Descriptor("null", {Item("Clr ", "Objc", RgbColor(300, 20.9, 30))})}));
  ASSERT_EQ(solid.status, 0);
  EXPECT_TRUE(solid.SentinelRead());
  EXPECT_EQ(solid.Layer().type, psd_layer_solid_fill);
  EXPECT_FALSE(solid.Layer().is_adjustment);
  EXPECT_EQ(solid.Block<psd_solid_fill>().class_id, psd_key("null"));
  // Each channel is truncated and wraps into a byte, and the bytes pack as alpha, red, green,
  // blue: 300 gives 0x2C, 20.9 gives 0x14 and 30 gives 0x1E.
  EXPECT_EQ(solid.Block<psd_solid_fill>().color, 0xFF2C141Eu);
  // Only version 16 is accepted.
  EXPECT_EQ(BlockRun("SoCo", U32(15)).status, psd_status_bad_solid_fill_version);
}

TEST(PsdFills, GradientFill) {
  BlockRun gradient("GdFl", Cat({U32(16), Descriptor("null", {
                                                                 Item("Angl", "UntF", Unit("#Ang", 45.5)),
                                                                 Item("Type", "enum", Enum("GrdT", "Rdl ")),
                                                                 Item("someName", "bool", Bool(1)),
                                                                 Item("Grad", "Objc", Gradient("G")),
                                                                 Item("Rvrs", "bool", Bool(1)),
                                                                 Item("Dthr", "bool", Bool(1)),
                                                                 Item("Offs", "Objc", Point(1, 2)),
                                                             })}));
  // The item named "someName" is unrecognised; the items after it still decode, so it is passed
  // over.
  ASSERT_EQ(gradient.status, 0);
  EXPECT_TRUE(gradient.SentinelRead());
  EXPECT_EQ(gradient.Layer().type, psd_layer_gradient_fill);
  const psd_gradient_fill& fill = gradient.Block<psd_gradient_fill>();
  EXPECT_EQ(fill.angle, 45.5);
  EXPECT_EQ(fill.gradient_type, 1);
  // No "Scl " item is present, so scale keeps 100; the align value of 1 is likewise not taken from
  // any item.
  EXPECT_EQ(fill.scale, 100);
  EXPECT_EQ(fill.align, 1);
  EXPECT_EQ(fill.reverse, 1);
  EXPECT_EQ(fill.dither, 1);
  const psd_gradient& g = fill.gradient;
  EXPECT_EQ(g.name_length, 1);
  EXPECT_EQ(g.name[0], 0x4700);  // 'G' as stored
  // The gradient's 4096.7 is truncated to 4096.
  EXPECT_EQ(g.smoothness, 4096);
  ASSERT_EQ(g.color_stop_count, 2);
  EXPECT_EQ(g.color_stops[0].color, 0xFFFF0000u);
  // "UsrS" gives kind 2 and "BckC" gives kind 1.
  EXPECT_EQ(g.color_stops[0].kind, 2);
  EXPECT_EQ(g.color_stops[0].midpoint, 50);
  EXPECT_EQ(g.color_stops[1].color, 0xFF0000FFu);
  EXPECT_EQ(g.color_stops[1].kind, 1);
  EXPECT_EQ(g.color_stops[1].location, 4096);
  ASSERT_EQ(g.opacity_stop_count, 2);
  // The stop's opacity of 40.9 is truncated to 40.
  EXPECT_EQ(g.opacity_stops[1].opacity, 40);
  EXPECT_EQ(g.opacity_stops[1].midpoint, 25);

  // A class ID given as a name, and a scale.
  Bytes named_class = Cat({Unicode(""), U32(5), Chars("class"), U32(1), Item("Scl ", "UntF", Unit("#Prc", 150.9))});
  // A class given by name rather than by a four-character ID leaves class_id at 0. The scale of
  // 150.9 truncates to 150.
  BlockRun scaled("GdFl", Cat({U32(16), named_class}));
  ASSERT_EQ(scaled.status, 0);
  EXPECT_EQ(scaled.Block<psd_gradient_fill>().class_id, 0u);
  EXPECT_EQ(scaled.Block<psd_gradient_fill>().scale, 150);
  EXPECT_EQ(BlockRun("GdFl", U32(1)).status, psd_status_bad_gradient_fill_version);
}

TEST(PsdFills, PatternFill) {
  BlockRun pattern("PtFl", Cat({U32(16), Descriptor("null", {Item("Ptrn", "Objc", PatternRef("Pat", "abc"))})}));
  ASSERT_EQ(pattern.status, 0);
  EXPECT_TRUE(pattern.SentinelRead());
  EXPECT_EQ(pattern.Layer().type, psd_layer_pattern_fill);
  const psd_pattern_fill& fill = pattern.Block<psd_pattern_fill>();
  // Without a scale item, the pattern fill's scale stays 0, unlike the gradient fill's 100.
  EXPECT_EQ(fill.scale, 0);
  EXPECT_EQ(fill.pattern.name_length, 3);
  EXPECT_STREQ(fill.pattern.identifier, "abc");
  EXPECT_EQ(BlockRun("PtFl", U32(0)).status, psd_status_bad_pattern_fill_version);
}

// ---- Type tool ----

Bytes ShortString(const std::string& s) { return Cat({Bytes{static_cast<uint8_t>(s.size())}, Chars(s)}); }

TEST(PsdTypeTool, FixedLayout) {
  Bytes data;
  // Six doubles make up the transform, so transform[5] is 5.5.
  for (int i = 0; i < 6; ++i) PutDouble(data, i + 0.5);
  // The first face's font name of 255 characters, the longest a one-byte length allows, is kept in
  // full.
  PutBytes(data, Cat({U16(2), U16(1), U32(3), ShortString(std::string(255, 'F')), ShortString("Fam"),
                      ShortString("Bold"), U16(4), U32(2), U32(11), U32(12)}));
  PutBytes(data, Cat({U16(5), U32(0), ShortString(""), ShortString(""), ShortString(""), U16(0), U32(0)}));
  PutBytes(data, Cat({U16(1), U16(1), U16(2), U32(10), U32(20), U32(30), U32(40), U32(50), Bytes{1, 0xEE, 1}}));
  PutBytes(data, Cat({U16(3), U32(1), U32(2), U32(3), U32(4), U32(5), U32(6)}));
  PutBytes(data, Cat({U16(1), U32(9), U16(1), U16(2), U16(3), U16(4)}));
  PutBytes(data, Cat({ColorStructure(0, 0x1200, 0x3400, 0x5600), Bytes{1}}));
  BlockRun run("tySh", data);
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(run.SentinelRead());
  // A type block records its kind but leaves the layer type as normal.
  EXPECT_EQ(run.Layer().type, psd_layer_normal);
  EXPECT_EQ(run.Layer().info_kind[0], psd_info_type_tool);
  const psd_type_tool& tool = run.Block<psd_type_tool>();
  EXPECT_EQ(tool.transform[5], 5.5);
  ASSERT_EQ(tool.face_count, 2);
  EXPECT_EQ(std::string(tool.faces[0].font_name), std::string(255, 'F'));
  EXPECT_STREQ(tool.faces[0].style_name, "Bold");
  ASSERT_EQ(tool.faces[0].axis_count, 2);
  EXPECT_EQ(tool.faces[0].axis_values[1], 12);
  EXPECT_EQ(tool.faces[1].tag, 5);
  EXPECT_EQ(tool.faces[1].axis_count, 0);
  ASSERT_EQ(tool.style_count, 1);
  EXPECT_EQ(tool.styles[0].baseline_shift, 50);
  EXPECT_EQ(tool.styles[0].rotate, 1);
  EXPECT_EQ(tool.text_type, 3);
  EXPECT_EQ(tool.selection_end, 6);
  ASSERT_EQ(tool.line_count, 1);
  EXPECT_EQ(tool.lines[0].style, 4);
  EXPECT_EQ(tool.color, 0xFF123456u);
  EXPECT_EQ(tool.anti_alias, 1);

  // A negative count cannot be allocated.
  Bytes negative(48, 0);
  // The 48 zero bytes fill the six transform doubles, and 0xFFFF follows at the first count.
  PutBytes(negative, U16(0xFFFF));
  EXPECT_EQ(BlockRun("tySh", negative).status, psd_status_malloc_failed);
}

}  // namespace
