// PSD descriptors, contour tables and layer effects in both forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

#include "tests/codec/psd_layer_writer.h"

namespace {

using namespace psd_test;

// A fixed word written after each value under test. Reading it back right after a call shows the
// call consumed exactly the value's bytes, no fewer and no more.
constexpr uint32_t kSentinel = 0x5EE5A11Du;

// A reader over `bytes` followed by a sentinel word.
struct Over {
  // Owns the document and the stream behind it. Reader points the document at its own stream, so
  // an Over is used where it is built and is not copied.
  Reader reader;
  // Appends the sentinel as a big-endian u32 after the bytes, so the value under test is followed
  // by exactly four known bytes.
  explicit Over(const Bytes& bytes) : reader(Cat({bytes, U32(kSentinel)})) {}
  psd_document* doc() { return &reader.doc; }
  // Consumes four bytes, so each Over can be checked only once, after the call under test.
  bool AtSentinel() { return psd_read_u32(&reader.doc) == kSentinel; }
};

// ---- Descriptors ----

TEST(PsdDescriptor, BlendModesAndEnumerations) {
  struct Case {
    std::string value;
    psd_blend_kind kind;
  };
  // Four-byte codes and longer names both map to kinds. Names that differ only in case from a
  // known one, such as "HardMix" against "hardMix" or "Hue " against "H   ", give 0, as does an
  // unknown name.
  const Case cases[] = {{"H   ", 19}, {"Hue ", 0},     {"hardMix", 16}, {"HardMix", 0}, {"Mltp", 3},
                        {"Nrml", 0},  {"linearBurn", 5}, {"Lmns", 22},   {"other", 0}};
  // Every case checks both the kind and that the whole key, its length word included, was
  // consumed.
  for (const Case& c : cases) {
    Over o(Key(c.value));
    EXPECT_EQ(psd_read_blend_mode(o.doc()), c.kind) << c.value;
    EXPECT_TRUE(o.AtSentinel()) << c.value;
  }
  Over technique(Key("Slmt"));
  // The four-byte code "Slmt" maps to technique 2.
  EXPECT_EQ(psd_read_technique(technique.doc()), 2);
  EXPECT_TRUE(technique.AtSentinel());
  // A technique given as a name gives 0 and leaves the name unread.
  Over named(Cat({U32(4), U32(kSentinel)}));
  // The length word 4 is consumed, but the four name bytes it announces, which here are the
  // sentinel itself, stay unread. So AtSentinel still passes.
  EXPECT_EQ(psd_read_technique(named.doc()), 0);
  EXPECT_TRUE(named.AtSentinel());
  Over type(Key("Dmnd"));
  // The gradient type code "Dmnd" gives 4.
  EXPECT_EQ(psd_read_gradient_type(type.doc()), 4);
  // Names longer than 255 bytes keep 255 and pass over the rest.
  Over long_name(Key(std::string(300, 'n')));
  EXPECT_EQ(psd_read_blend_mode(long_name.doc()), 0);
  // All 300 bytes must be gone, the 45 past the kept 255 included, for the sentinel to come next.
  EXPECT_TRUE(long_name.AtSentinel());
}

TEST(PsdDescriptor, SkippingConsumesEachType) {
  struct Case {
    char type[5];
    Bytes value;
  };
  // One encoded value per type tag. Each one must be skipped to its exact length. The two
  // reference ("obj ") cases mix item kinds with different layouts, so the skip length of each
  // kind is checked inside a single list.
  const Case cases[] = {
      {"obj ", Cat({U32(3), Chars("Idnt"), U32(1), Chars("name"), Unicode("ab"), Chars("prop"), Unicode(""),
                    Key("Lyr "), Key("Ordn")})},
      {"obj ", Cat({U32(3), Chars("Clss"), Unicode("c"), Key("Clss"), Chars("Enmr"), Unicode(""), Key("a"),
                    Key("bbbb"), Key("cccc"), Chars("rele"), Unicode(""), Key("dddd"), U32(1)})},
      {"Objc", Descriptor("null", {Item("a", "long", U32(1)), Item("Lst ", "VlLs", Cat({U32(2), Chars("doub"),
                                                                                       Double(1), Chars("bool"),
                                                                                       Bool(1)}))})},
      {"GlbO", Descriptor("null", {})},
      {"doub", Double(2)},
      {"UntF", Unit("#Pxl", 3)},
      {"TEXT", Unicode("text")},
      {"enum", Enum("type", "valueName")},
      {"long", U32(4)},
      {"bool", Bool(1)},
      {"type", Cat({Unicode("t"), Key("Clss")})},
      {"GlbC", Cat({Unicode(""), Key("Clss")})},
      {"alis", Cat({U32(5), Bytes(5, 7)})},
      {"zzzz", {}},  // unknown types consume nothing
  };
  for (const Case& c : cases) {
    Over o(c.value);
    // The skip is given only the type tag. It has to work out the value's extent from the bytes
    // alone.
    psd_skip_item(o.doc(), psd_key(c.type));
    EXPECT_TRUE(o.AtSentinel()) << c.type;
  }
}

// Nesting up to the limit is skipped whole; deeper, the skip stops where the
// 33rd level's value begins (32 levels below the first), having read every
// enclosing header and nothing of that value.
TEST(PsdDescriptor, DeepNestingStopsWithoutFailing) {
  // Builds an empty descriptor, then wraps it `levels` times as the only "Objc" item of a new
  // descriptor. nest(n) holds n + 1 descriptors.
  auto nest = [](int levels) {
    Bytes nested = Descriptor("null", {});
    for (int i = 0; i < levels; ++i) nested = Descriptor("null", {Item("in  ", "Objc", nested)});
    return nested;
  };
  // 32 wrappings still fit within the limit, so the whole value is skipped and the sentinel
  // follows.
  Over shallow(nest(32));
  psd_skip_item(shallow.doc(), psd_key("Objc"));
  EXPECT_TRUE(shallow.AtSentinel());

  const Bytes deep = nest(200);
  // Every wrapping adds the same bytes: a descriptor header plus one item's key and type. So the
  // size difference between one and zero wrappings is one level's header.
  const int64_t header = static_cast<int64_t>(nest(1).size() - nest(0).size());
  // No sentinel is appended here, because the skip is expected to stop partway through the data.
  Reader r(deep);
  psd_skip_item(&r.doc, psd_key("Objc"));
  // After the skip, exactly 33 headers have been consumed from the 200-level value. For example,
  // with header h the bytes left are deep.size() - 33h.
  EXPECT_EQ(psd_bytes_left(&r.doc), static_cast<int64_t>(deep.size()) - 33 * header);
}

TEST(PsdDescriptor, ValueReaders) {
  Over color(RgbColor(300, 20.9, -1));
  // Components are truncated and keep only their low eight bits. 300 gives 0x2C, 20.9 gives 0x14
  // and -1 gives 0xFF, with alpha 0xFF at the top.
  EXPECT_EQ(psd_read_rgb_color(color.doc()), 0xFF2C14FFu);
  EXPECT_TRUE(color.AtSentinel());

  // Hrzn comes as a unit value and Vrtc as a plain double, so both encodings are accepted. The
  // unknown "Skip" item in between must be passed over.
  Over point(Descriptor("Pnt ", {Item("Hrzn", "UntF", Unit("#Pxl", -7.9)), Item("Skip", "TEXT", Unicode("x")),
                                 Item("Vrtc", "doub", Double(12.5))}));
  int32_t h = 0, v = 0;
  psd_read_point(point.doc(), &h, &v);
  // -7.9 truncates toward zero to -7, and 12.5 truncates to 12.
  EXPECT_EQ(h, -7);
  EXPECT_EQ(v, 12);
  EXPECT_TRUE(point.AtSentinel());

  Over pattern(Descriptor("Ptrn", {Item("Nm  ", "TEXT", Unicode("Name")), Item("other", "long", U32(1)),
                                   Item("Idnt", "TEXT", Unicode(std::string(300, 'i')))}));
  psd_pattern_ref ref{};
  psd_read_pattern_ref(pattern.doc(), &ref);
  // Four UTF-16 characters give name_length 4. The unknown "other" item is skipped.
  EXPECT_EQ(ref.name_length, 4);
  // Index 255 still holds 'i', so the 300-character identifier is not cut to 255 characters.
  EXPECT_EQ(ref.identifier[255], 'i');
  EXPECT_TRUE(pattern.AtSentinel());
  psd_free_pattern_ref(&ref);
  // Freeing resets the name pointer to null, so a second free finds nothing to release.
  EXPECT_EQ(ref.name, nullptr);

  // A stop kind outside the three IDs gives 0; a second "Clrs" replaces the first.
  Bytes stops = ObjectList({ColorStop(1, 2, 3, "what", 5, 6)});
  Over gradient(Descriptor("Grdn", {Item("Clrs", "VlLs", stops), Item("Clrs", "VlLs", stops)}));
  psd_gradient g{};
  psd_read_gradient(gradient.doc(), &g);
  // The second "Clrs" list replaces the first instead of adding to it, so the count stays at 1.
  ASSERT_EQ(g.color_stop_count, 1);
  EXPECT_EQ(g.color_stops[0].kind, 0);
  // The stop's 1, 2, 3 components become an opaque word, 0xFF010203.
  EXPECT_EQ(g.color_stops[0].color, 0xFF010203u);
  EXPECT_EQ(g.color_stops[0].location, 5);
  EXPECT_TRUE(gradient.AtSentinel());
  // Releases the stop array allocated by the read.
  psd_free_gradient(&g);
}

TEST(PsdDescriptor, UnknownTypeIsNotConsumed) {
  // The value of type "zzzz" is read as the next item's key.
  Bytes items = Cat({Unicode(""), Key("Ptrn"), U32(2), Key("abcd"), Chars("zzzz"), Key("Nm  "), Chars("TEXT"),
                     Unicode("N")});
  Over o(items);
  psd_pattern_ref ref{};
  psd_read_pattern_ref(o.doc(), &ref);
  // The one character "N" gives length 1, which shows the name item was reached as the second
  // item.
  EXPECT_EQ(ref.name_length, 1);
  EXPECT_TRUE(o.AtSentinel());
  psd_free_pattern_ref(&ref);
}

// ---- Contours ----

std::array<uint8_t, 256> Table(const std::vector<ContourPoint>& points) {
  std::array<uint8_t, 256> table;
  // Filled with a marker first, so any entry the builder leaves unwritten shows up as 0xEE.
  table.fill(0xEE);
  // The builder takes parallel arrays of x, y and corner flags, one entry per point.
  std::vector<uint8_t> x, y, corner;
  for (const ContourPoint& p : points) {
    // Point coordinates are doubles and are truncated to bytes here.
    x.push_back(static_cast<uint8_t>(p.x));
    y.push_back(static_cast<uint8_t>(p.y));
    corner.push_back(p.corner);
  }
  psd_build_contour_table(table.data(), static_cast<int32_t>(points.size()), x.data(), y.data(), corner.data());
  return table;
}

TEST(PsdContour, Vectors) {
  // End points at (0,0) and (255,255) map every input to itself.
  auto identity = Table({{0, 0, false}, {255, 255, false}});
  for (int i = 0; i < 256; ++i) EXPECT_EQ(identity[i], i);
  // A single point gives a constant table at its y.
  auto flat = Table({{64, 200, false}});
  for (int i = 0; i < 256; ++i) EXPECT_EQ(flat[i], 200);

  // A smooth peak at x 128 rises above a straight line: 163 at x 64 against 128 for the corner
  // case below. It stays at 255 across 124 to 131.
  auto smooth = Table({{0, 0, false}, {128, 255, false}, {255, 0, false}});
  EXPECT_EQ(smooth[64], 163);
  for (int i = 124; i <= 131; ++i) EXPECT_EQ(smooth[i], 255) << i;
  // Marking the middle point as a corner gives straight segments instead of the rounded peak. At x
  // 64 the value is 128, half of 255.
  auto corner = Table({{0, 0, false}, {128, 255, true}, {255, 0, false}});
  EXPECT_EQ(corner[64], 128);
  EXPECT_EQ(corner[127], 254);
  EXPECT_EQ(corner[128], 255);
  EXPECT_EQ(corner[129], 252);

  // Outside the first and last points, the table holds their y values: 50 below x 10 and 100 above
  // x 200.
  auto inner = Table({{10, 50, false}, {200, 100, false}});
  EXPECT_EQ(inner[0], 50);
  EXPECT_EQ(inner[9], 50);
  EXPECT_EQ(inner[255], 100);
}

TEST(PsdContour, FromADescriptor) {
  uint8_t table[256];
  // Contour() writes the curve in two encodings, selected by `named`. Both must yield the same
  // table and consumed length.
  for (bool named : {true, false}) {
    Over o(Contour({{0, 0, false}, {128, 255, false}, {255, 0, false}}, named));
    // Cleared each pass, so the check sees only what this read wrote.
    std::fill(std::begin(table), std::end(table), 0);
    psd_read_contour(o.doc(), table);
    EXPECT_EQ(table[64], 163);
    EXPECT_TRUE(o.AtSentinel());
  }
  // No points keep the table; more than 256 points are read and the excess dropped.
  Over empty(Contour({}));
  // Filled with 7 to show that a curve with no points leaves every entry unchanged.
  std::fill(std::begin(table), std::end(table), 7);
  psd_read_contour(empty.doc(), table);
  EXPECT_EQ(table[100], 7);
  EXPECT_TRUE(empty.AtSentinel());
  std::vector<ContourPoint> many;
  // 300 corner points, all at y 9, with x wrapping after 255. The first 256 already give a flat
  // table at 9, and the 44 extra points must still be consumed.
  for (int i = 0; i < 300; ++i) many.push_back({static_cast<double>(i % 256), 9, true});
  Over lots(Contour(many));
  psd_read_contour(lots.doc(), table);
  EXPECT_EQ(table[200], 9);
  EXPECT_TRUE(lots.AtSentinel());
}

// ---- Layer effects ----

struct EffectsRun {
  // Held by pointer because the document points at the Reader's own stream. The Reader therefore
  // has to keep one address for the run's life.
  std::unique_ptr<Reader> reader;
  psd_result status;
  EffectsRun(const std::string& key, const Bytes& data)
      : reader(std::make_unique<Reader>(Layered({WithBlock(key, data)}).Encode())), status(reader->Run()) {}
  const psd_layer_record& Layer() const { return reader->doc.layers[0]; }
  // The first info block read as effects. This is only meaningful when the run succeeded and
  // info_kind[0] is an effects kind, which each test asserts first.
  const psd_effects& Effects() const { return *static_cast<const psd_effects*>(Layer().info_block[0]); }
};

// Prefixes the "8BIM" signature and four-character key that the old-form reader checks. The
// failure cases below break each in turn.
Bytes Entry(const char* key, const Bytes& body) { return Cat({Chars("8BIM"), Chars(key), U32(0), body}); }
// Five 16-bit words: a zero, then r, g and b in the high bytes, then a zero. Color(1, 2, 3) reads
// back as 0xFF010203.
Bytes Color(uint8_t r, uint8_t g, uint8_t b) { return Cat({U16(0), U16(r << 8), U16(g << 8), U16(b << 8), U16(0)}); }

TEST(PsdEffectsOld, Entries) {
  // Version 0 of a shadow entry has no trailing native colour. Its last byte, 128, becomes the
  // opacity checked below.
  const Bytes shadow0 = Cat({U32(0), U16(7), U32(2), U32(45), U32(9), U16(0), Color(1, 2, 3), Chars("8BIMmul "),
                             Bytes{1, 0, 128}});
  // Version 2 adds a native colour after the fields, Color(4, 5, 6). The 16-bit size 0xFFFF reads
  // back as -1.
  const Bytes shadow2 = Cat({U32(2), U16(0xFFFF), U32(2), U32(45), U32(9), U16(0), Color(1, 2, 3),
                             Chars("8BIMscrn"), Bytes{1, 1, 64}, Color(4, 5, 6)});
  const Bytes inner_glow = Cat({U32(2), U32(8), U32(3), Color(9, 9, 9), Chars("8BIMnorm"), Bytes{1, 50, 1},
                                Color(8, 8, 8)});
  const Bytes outer_glow = Cat({U32(0), U32(8), U32(3), Color(9, 9, 9), Chars("8BIMnorm"), Bytes{1, 50}});
  const Bytes bevel = Cat({U32(0), U32(30), U32(4), U32(1), Chars("8BIMscrn"), Chars("8BIMmul "),
                           Color(255, 255, 255), Color(0, 0, 0), Bytes{3, 10, 20, 1, 0, 1}});
  const Bytes overlay = Cat({U32(2), Chars("8BIMnorm"), Color(0, 255, 0), Bytes{200, 1}, Color(0, 0, 1)});
  const Bytes common = Cat({U32(0), Bytes{1}, U16(0)});
  // A version word of 0 and a count of 7, followed by seven entries. "cmnS" counts among them, so
  // effect_count is 7, while only six effect slots are filled.
  const Bytes block = Cat({U16(0), U16(7), Entry("cmnS", common), Entry("dsdw", shadow0), Entry("isdw", shadow2),
                           Entry("oglw", outer_glow), Entry("iglw", inner_glow), Entry("bevl", bevel),
                           Entry("sofi", overlay)});
  // The entries carry no size of their own here: each reader consumes its fields.
  EffectsRun run("lrFX", block);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.Layer().layer_id, 0x1234u);
  EXPECT_EQ(run.Layer().info_kind[0], psd_info_effects);
  const psd_effects& e = run.Effects();
  EXPECT_EQ(e.effect_count, 7);
  EXPECT_EQ(e.visible, 1);
  EXPECT_EQ(e.drop_shadow.size, 7);
  EXPECT_EQ(e.drop_shadow.angle, 45);
  EXPECT_EQ(e.drop_shadow.color, 0xFF010203u);
  EXPECT_EQ(e.drop_shadow.native_color, 0xFF000000u);  // version 0: the default
  EXPECT_EQ(e.drop_shadow.opacity, 128);
  EXPECT_EQ(e.drop_shadow.blend_mode, 3);
  EXPECT_EQ(e.drop_shadow.distance, 9);
  // The old form carries no contour, so the table stays the identity: entry 77 holds 77.
  EXPECT_EQ(e.drop_shadow.contour[77], 77);
  EXPECT_EQ(e.inner_shadow.size, -1);
  EXPECT_EQ(e.inner_shadow.native_color, 0xFF040506u);
  EXPECT_EQ(e.inner_shadow.blend_mode, 7);
  EXPECT_EQ(e.outer_glow.size, 8);
  EXPECT_EQ(e.outer_glow.range, 50);
  EXPECT_EQ(e.inner_glow.source, 0);
  EXPECT_EQ(e.inner_glow.native_color, 0xFF080808u);
  EXPECT_EQ(e.bevel.style, 3);
  EXPECT_EQ(e.bevel.shadow_blend_mode, 3);
  EXPECT_EQ(e.bevel.highlight_opacity, 10);
  EXPECT_EQ(e.bevel.direction, 1);
  EXPECT_EQ(e.bevel.altitude, 30);
  EXPECT_EQ(e.color_overlay.color, 0xFF00FF00u);
  EXPECT_EQ(e.color_overlay.opacity, 200);
  EXPECT_EQ(e.color_overlay.native_color, 0xFF000001u);
  // Each of the six effects written is both present and read. The "cmnS" entry fills no slot.
  for (psd_effect_slot slot : {psd_effect_drop_shadow, psd_effect_inner_shadow, psd_effect_outer_glow,
                               psd_effect_inner_glow, psd_effect_bevel, psd_effect_color_overlay}) {
    EXPECT_EQ(e.present[slot], 1);
    EXPECT_EQ(e.read[slot], 1);
  }
  EXPECT_EQ(e.present[psd_effect_satin], 0);
  EXPECT_EQ(e.satin.opacity, 0);  // no satin: no defaults

  const Bytes inner_glow_off = Cat({U32(2), U32(8), U32(3), Color(9, 9, 9), Chars("8BIMnorm"), Bytes{1, 50, 0},
                                    Color(8, 8, 8)});
  // This entry differs from the first inner glow only in its third byte, 0 instead of 1. A byte of
  // 1 gives source 0 and a byte of 0 gives source 1.
  EXPECT_EQ(EffectsRun("lrFX", Cat({U16(0), U16(1), Entry("iglw", inner_glow_off)})).Effects().inner_glow.source, 1);
}

TEST(PsdEffectsOld, EmptyBlockAndFailures) {
  // A count of zero succeeds and leaves every effect field and flag at zero.
  EffectsRun empty("lrFX", Cat({U16(0), U16(0)}));
  ASSERT_EQ(empty.status, 0);
  EXPECT_EQ(empty.Effects().drop_shadow.opacity, 0);
  EXPECT_EQ(empty.Effects().present[0], 0);

  struct Case {
    Bytes block;
    psd_result status;
  };
  // Each block breaks exactly one field, so each status traces back to its own check. Shadow
  // versions 0 and 2 pass above while 1 fails. Colour overlay version 2 passes while 0 fails. A
  // bad signature on the overlay's blend key reports the generic record status.
  const Case cases[] = {
      {Cat({U16(1), U16(0)}), psd_status_bad_effects_version},
      {Cat({U16(0), U16(1), Chars("XBIMcmnS")}), psd_status_bad_effect_signature},
      {Cat({U16(0), U16(1), Entry("what", U32(0))}), psd_status_bad_effect_key},
      {Cat({U16(0), U16(1), Entry("cmnS", Cat({U32(1), Bytes{1}, U16(0)}))}), psd_status_bad_common_state_version},
      {Cat({U16(0), U16(1), Entry("dsdw", U32(1))}), psd_status_bad_shadow_version},
      {Cat({U16(0), U16(1), Entry("oglw", U32(1))}), psd_status_bad_outer_glow_version},
      {Cat({U16(0), U16(1), Entry("iglw", U32(3))}), psd_status_bad_inner_glow_version},
      {Cat({U16(0), U16(1), Entry("bevl", U32(1))}), psd_status_bad_bevel_version},
      {Cat({U16(0), U16(1), Entry("sofi", U32(0))}), psd_status_bad_color_overlay_version},
      {Cat({U16(0), U16(1), Entry("sofi", Cat({U32(2), Chars("8BIXnorm")}))}), psd_status_bad_record_layer},
  };
  // The index is printed so a failing row can be found.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(EffectsRun("lrFX", cases[i].block).status, cases[i].status) << i;
}

// Opacity in percent, which the reader scales to 0 to 255 and rounds. 75 gives 191 (191.25) and 50
// gives 128 (127.5).
Bytes Opacity(double percent) { return Unit("#Prc", percent); }

TEST(PsdEffectsDescriptor, AllEffects) {
  // Covers a unit angle (90.9 truncates to 90), pixel units, a percent noise value that is not
  // scaled (3 stays 3), an embedded contour, and an unknown "unusedName" item that must be
  // skipped.
  const Bytes drop = Descriptor("DrSh", {
                                            Item("enab", "bool", Bool(1)),
                                            Item("Md  ", "enum", Enum("BlnM", "Mltp")),
                                            Item("Clr ", "Objc", RgbColor(10, 20, 30)),
                                            Item("Opct", "UntF", Opacity(75)),
                                            Item("uglg", "bool", Bool(0)),
                                            Item("lagl", "UntF", Unit("#Ang", 90.9)),
                                            Item("Dstn", "UntF", Unit("#Pxl", 8)),
                                            Item("Ckmt", "UntF", Unit("#Pxl", 2)),
                                            Item("blur", "UntF", Unit("#Pxl", 4)),
                                            Item("Nose", "UntF", Opacity(3)),
                                            Item("AntA", "bool", Bool(1)),
                                            Item("TrnS", "Objc", Contour({{0, 255, false}, {255, 0, false}})),
                                            Item("layerConceals", "bool", Bool(1)),
                                            Item("unusedName", "bool", Bool(1)),
                                        });
  // Both a gradient and a colour are given, with the colour last, and fill_kind comes out 0. The
  // inner glow below puts the gradient last and gets 1. The percent jitter 9 is kept unscaled.
  const Bytes outer = Descriptor("OrGl", {Item("Grad", "Objc", Gradient("g")), Item("Clr ", "Objc", RgbColor(1, 1, 1)),
                                          Item("GlwT", "enum", Enum("BETE", "PrBL")), Item("ShdN", "UntF", Opacity(9))});
  const Bytes inner = Descriptor("IrGl", {Item("Clr ", "Objc", RgbColor(1, 1, 1)), Item("Grad", "Objc", Gradient("h")),
                                          Item("glwS", "enum", Enum("IGSr", "SrcC"))});
  // The "strokeEmboss" style gives 4, "Out " gives direction 1 and "linearBurn" gives blend mode
  // 5. The texture depth of -50 percent stays -50 rather than being scaled.
  const Bytes bevel = Descriptor("ebbl", {Item("bvlS", "enum", Enum("BESl", "strokeEmboss")),
                                          Item("bvlD", "enum", Enum("BESs", "Out ")),
                                          Item("hglO", "UntF", Opacity(50)),
                                          Item("sdwM", "enum", Enum("BlnM", "linearBurn")),
                                          Item("useTexture", "bool", Bool(1)),
                                          Item("Ptrn", "Objc", PatternRef("p", "q")),
                                          Item("phase", "Objc", Point(3, 4)),
                                          Item("textureDepth", "UntF", Opacity(-50))});
  // No opacity item is given, so satin opacity takes its default of 128. The single point at y 9
  // flattens the contour to 9.
  const Bytes satin = Descriptor("ChFX", {Item("Invr", "bool", Bool(0)), Item("MpgS", "Objc", Contour({{0, 9, false}}))});
  const Bytes overlay = Descriptor("SoFi", {Item("Opct", "UntF", Opacity(50)), Item("xtra", "bool", Bool(1)),
                                            Item("Clr ", "Objc", RgbColor(0, 0, 255))});
  const Bytes gradient = Descriptor("GrFl", {Item("Type", "enum", Enum("GrdT", "Rflc")), Item("Ofst", "Objc", Point(5, 6)),
                                             Item("Grad", "Objc", Gradient("gg"))});
  const Bytes pattern = Descriptor("patternFill", {Item("Ptrn", "Objc", PatternRef("pp", "id")),
                                                   Item("phase", "Objc", Point(7, 8)), Item("Opct", "UntF", Opacity(100))});
  // A solid-colour stroke ("SClr") leaves both scales at 100 even though "Scl " says 50. "CtrF"
  // gives position 2.
  const Bytes stroke = Descriptor("FrFX", {Item("PntT", "enum", Enum("FrFl", "SClr")), Item("Scl ", "UntF", Opacity(50)),
                                           Item("Styl", "enum", Enum("FStl", "CtrF")), Item("Sz  ", "UntF", Unit("#Pxl", 6))});
  // Two u32 words, 0 and 16, come before the descriptor. The last test shows either word being off
  // fails. "xxxx" and "otherName" carry a drop shadow's bytes, but they fill no slot and are
  // skipped.
  const Bytes fx = Cat({U32(0), U32(16),
                        Descriptor("null", {Item("Scl ", "UntF", Opacity(100)), Item("masterFXSwitch", "bool", Bool(1)),
                                            Item("DrSh", "Objc", drop), Item("OrGl", "Objc", outer),
                                            Item("IrGl", "Objc", inner), Item("ebbl", "Objc", bevel),
                                            Item("ChFX", "Objc", satin), Item("SoFi", "Objc", overlay),
                                            Item("GrFl", "Objc", gradient), Item("patternFill", "Objc", pattern),
                                            Item("FrFX", "Objc", stroke), Item("xxxx", "Objc", drop),
                                            Item("otherName", "Objc", drop)})});
  EffectsRun run("lfx2", fx);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.Layer().layer_id, 0x1234u);
  EXPECT_EQ(run.Layer().info_kind[0], psd_info_effects_descriptor);
  const psd_effects& e = run.Effects();
  // The nine known effect keys count. "Scl ", "masterFXSwitch" and the two unknown keys do not.
  EXPECT_EQ(e.effect_count, 9);
  EXPECT_EQ(e.visible, 1);
  // Every slot but inner shadow is filled, because no inner shadow item was given.
  for (int slot = 0; slot < 10; ++slot) EXPECT_EQ(e.present[slot], slot == psd_effect_inner_shadow ? 0 : 1) << slot;
  EXPECT_EQ(e.drop_shadow.enabled, 1);
  EXPECT_EQ(e.drop_shadow.blend_mode, 3);
  EXPECT_EQ(e.drop_shadow.color, 0xFF0A141Eu);
  EXPECT_EQ(e.drop_shadow.native_color, 0xFF0A141Eu);
  EXPECT_EQ(e.drop_shadow.opacity, 191);
  EXPECT_EQ(e.drop_shadow.use_global_angle, 0);
  EXPECT_EQ(e.drop_shadow.angle, 90);
  EXPECT_EQ(e.drop_shadow.distance, 8);
  EXPECT_EQ(e.drop_shadow.spread, 2);
  EXPECT_EQ(e.drop_shadow.size, 4);
  EXPECT_EQ(e.drop_shadow.noise, 3);
  EXPECT_EQ(e.drop_shadow.anti_aliased, 1);
  EXPECT_EQ(e.drop_shadow.contour[0], 255);
  EXPECT_EQ(e.drop_shadow.contour[255], 0);
  EXPECT_EQ(e.drop_shadow.layer_conceals, 1);
  EXPECT_EQ(e.outer_glow.fill_kind, 0);
  EXPECT_EQ(e.outer_glow.technique, 1);
  EXPECT_EQ(e.outer_glow.jitter, 9);
  EXPECT_EQ(e.outer_glow.gradient.name_length, 1);
  EXPECT_EQ(e.inner_glow.fill_kind, 1);
  EXPECT_EQ(e.inner_glow.source, 0);
  EXPECT_EQ(e.bevel.style, 4);
  EXPECT_EQ(e.bevel.direction, 1);
  EXPECT_EQ(e.bevel.highlight_opacity, 128);
  EXPECT_EQ(e.bevel.shadow_blend_mode, 5);
  EXPECT_EQ(e.bevel.use_texture, 1);
  EXPECT_STREQ(e.bevel.pattern.identifier, "q");
  EXPECT_EQ(e.bevel.phase_x, 3);
  EXPECT_EQ(e.bevel.phase_y, 4);
  EXPECT_EQ(e.bevel.texture_depth, -50);
  EXPECT_EQ(e.satin.invert, 0);
  EXPECT_EQ(e.satin.contour[200], 9);
  EXPECT_EQ(e.satin.opacity, 128);  // default
  EXPECT_EQ(e.color_overlay.opacity, 128);
  EXPECT_EQ(e.color_overlay.color, 0xFF0000FFu);
  EXPECT_EQ(e.gradient_overlay.gradient_type, 3);
  EXPECT_EQ(e.gradient_overlay.offset_x, 5);
  EXPECT_EQ(e.gradient_overlay.gradient.color_stop_count, 2);
  EXPECT_EQ(e.pattern_overlay.opacity, 255);
  EXPECT_EQ(e.pattern_overlay.pattern.name_length, 2);
  EXPECT_EQ(e.pattern_overlay.phase_x, 0);
  EXPECT_EQ(e.stroke.fill_kind, 0);
  EXPECT_EQ(e.stroke.gradient_scale, 100);
  EXPECT_EQ(e.stroke.pattern_scale, 100);
  EXPECT_EQ(e.stroke.position, 2);
  EXPECT_EQ(e.stroke.size, 6);
}

TEST(PsdEffectsDescriptor, ScaleLastAndFailures) {
  // A descriptor holding only the scale item succeeds with no effects and with fields left at
  // zero. Defaults are applied only for effects that are found.
  EffectsRun last("lfx2", Cat({U32(0), U32(16), Descriptor("null", {Item("Scl ", "UntF", Opacity(100))})}));
  ASSERT_EQ(last.status, 0);
  EXPECT_EQ(last.Effects().effect_count, 0);
  EXPECT_EQ(last.Effects().drop_shadow.opacity, 0);

  // With a pattern fill ("Ptrn"), the stroke's scale goes to pattern_scale. gradient_scale keeps
  // 100.
  const Bytes stroke = Descriptor("FrFX", {Item("PntT", "enum", Enum("FrFl", "Ptrn")), Item("Scl ", "UntF", Opacity(50))});
  EffectsRun patterned("lfx2", Cat({U32(0), U32(16), Descriptor("null", {Item("FrFX", "Objc", stroke)})}));
  ASSERT_EQ(patterned.status, 0);
  EXPECT_EQ(patterned.Effects().stroke.pattern_scale, 50);
  EXPECT_EQ(patterned.Effects().stroke.gradient_scale, 100);

  // A first word of 1 is rejected, and so is a second word of 15. Both give the version status
  // before any descriptor is read.
  EXPECT_EQ(EffectsRun("lfx2", Cat({U32(1), U32(16)})).status, psd_status_bad_effects_version);
  EXPECT_EQ(EffectsRun("lfx2", Cat({U32(0), U32(15)})).status, psd_status_bad_effects_version);
}

}  // namespace
