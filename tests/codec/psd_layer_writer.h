// Writer of layered PSD content for the tests: layer records with their
// channel data, the layer and mask section, patterns, and descriptors.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/codec/psd_fixture.h"

namespace psd_test {

inline void PutDouble(Bytes& out, double v) {
  // Copies the double's IEEE bits and writes them high word first, so 1.0 becomes 3F F0 00 00 00
  // 00 00 00.
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  Put32(out, static_cast<uint32_t>(bits >> 32));
  Put32(out, static_cast<uint32_t>(bits));
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) PutBytes(out, p);
  return out;
}

inline Bytes U32(uint32_t v) {
  Bytes out;
  Put32(out, v);
  return out;
}

inline Bytes U16(uint32_t v) {
  Bytes out;
  Put16(out, v);
  return out;
}

// The bytes of the string only, with no length prefix or terminator.
inline Bytes Chars(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One channel plane encoded with a compression code (the code not included).
inline Bytes EncodePlane(const Bytes& plane, int64_t rows, int64_t row_bytes, int32_t depth, int16_t compression) {
  // Code 1 packs each row with PackRow, then writes every row's 16-bit byte count before all the
  // packed rows.
  if (compression == 1) {
    Bytes counts, data;
    for (int64_t y = 0; y < rows; ++y) {
      Bytes row = PackRow(plane.data() + y * row_bytes, static_cast<size_t>(row_bytes));
      Put16(counts, static_cast<uint32_t>(row.size()));
      PutBytes(data, row);
    }
    return Cat({counts, data});
  }
  if (compression == 2) return Deflate(plane);
  // Code 3 stores each sample minus its left neighbour within the row and leaves the first sample
  // of each row as is. Differences are taken from the original plane, wrapping modulo 256 (or
  // 65536 at depth 16); for example, a row 10, 13, 20 becomes 10, 3, 7.
  if (compression == 3) {
    Bytes diff = plane;
    const int64_t step = depth == 16 ? 2 : 1;
    for (int64_t y = 0; y < rows; ++y) {
      for (int64_t k = row_bytes / step - 1; k >= 1; --k) {
        const int64_t at = y * row_bytes + k * step, before = at - step;
        if (step == 2) {
          uint16_t v = static_cast<uint16_t>((plane[at] << 8 | plane[at + 1]) - (plane[before] << 8 | plane[before + 1]));
          diff[at] = static_cast<uint8_t>(v >> 8);
          diff[at + 1] = static_cast<uint8_t>(v);
        } else {
          diff[at] = static_cast<uint8_t>(plane[at] - plane[before]);
        }
      }
    }
    return Deflate(diff);
  }
  // Any other code stores the plane uncompressed.
  return plane;
}

struct LayerChannel {
  // An id of -2 takes its rows and row width from the mask size instead of the layer bounds.
  int16_t id = 0;
  int16_t compression = 0;
  Bytes plane;     // stored samples (for the user mask: its own size)
  bool raw = false;  // `plane` is the channel data as stored, code included
  int64_t declared = -1;  // the length in the channel table; -1: the data's
};

struct InfoBlock {
  std::string key;
  Bytes data;
};

struct Layer {
  // Bounds are edges, so Width and Height are right - left and bottom - top.
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::vector<LayerChannel> channels;
  std::string blend = "norm";
  uint8_t opacity = 255, clip = 0, flags = 0;
  Bytes mask;                // the mask data after its size; empty: size 0
  int32_t mask_width = 0, mask_height = 0;
  int32_t ranges_size = -1;  // -1: the gray range and one range per channel (at least one)
  std::string name;
  std::vector<InfoBlock> info;

  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
};

// A mask data block of 20 bytes for a mask of the given bounds.
inline Bytes Mask20(int32_t top, int32_t left, int32_t bottom, int32_t right, uint8_t color, uint8_t flags) {
  // Four 32-bit bounds (16 bytes), then colour, flags and two zero bytes, which make the 20.
  return Cat({U32(top), U32(left), U32(bottom), U32(right), Bytes{color, flags, 0, 0}});
}

inline Bytes InfoBlockBytes(const InfoBlock& block) {
  Bytes out;
  PutKey(out, "8BIM");
  PutKey(out, block.key.c_str());
  // The length is that of the unpadded data, while the block itself is padded to an even size; 3
  // data bytes are recorded as 3 but take 4.
  Put32(out, static_cast<uint32_t>(block.data.size()));
  PutBytes(out, block.data);
  if (block.data.size() & 1) out.push_back(0);
  return out;
}

inline int64_t ChannelRows(const Layer& layer, const LayerChannel& c) {
  return c.id == -2 ? layer.mask_height : layer.Height();
}
inline int64_t ChannelRowBytes(const Layer& layer, const LayerChannel& c, int32_t depth) {
  const int64_t width = c.id == -2 ? layer.mask_width : layer.Width();
  // At depth 1, samples are packed eight to a byte, so a width of 3 needs 1 byte; at depth 16, the
  // same width needs 6.
  return depth == 1 ? (width + 7) / 8 : width * (depth / 8);
}

inline Bytes ChannelData(const Layer& layer, const LayerChannel& c, int32_t depth) {
  // Raw data is written exactly as given, with no compression code added.
  if (c.raw) return c.plane;
  return Cat({U16(static_cast<uint16_t>(c.compression)),
              EncodePlane(c.plane, ChannelRows(layer, c), ChannelRowBytes(layer, c, depth), depth, c.compression)});
}

inline Bytes LayerRecord(const Layer& layer, int32_t depth) {
  Bytes out = Cat({U32(layer.top), U32(layer.left), U32(layer.bottom), U32(layer.right)});
  Put16(out, static_cast<uint32_t>(layer.channels.size()));
  for (const LayerChannel& c : layer.channels) {
    Put16(out, static_cast<uint16_t>(c.id));
    // The table length comes from the same encoding that LayerInfo later writes, so it matches the
    // data unless declared overrides it.
    Put32(out, static_cast<uint32_t>(c.declared >= 0 ? c.declared : int64_t(ChannelData(layer, c, depth).size())));
  }
  PutKey(out, "8BIM");
  PutKey(out, layer.blend.c_str());
  // Opacity, clip, flags and one zero filler byte.
  out.insert(out.end(), {layer.opacity, layer.clip, layer.flags, 0});
  // The extra data (mask, ranges, name, info blocks) is built first so its length can be written
  // before it.
  Bytes extra = U32(static_cast<uint32_t>(layer.mask.size()));
  PutBytes(extra, layer.mask);
  // A record holds at least one channel range.
  const int32_t ranges = layer.ranges_size != -1 ? layer.ranges_size
                                                : 8 + 8 * std::max<int32_t>(1, static_cast<int32_t>(layer.channels.size()));
  // By default, three channels give 8 + 24 = 32 range bytes, and no channels still give 16.
  Put32(extra, static_cast<uint32_t>(ranges));
  // The range bytes are filled with 16-bit values alternating 0 and 0xFFFF; an odd size ends with
  // one 0x5A byte, so the declared length is still met (5 gives two values plus one byte).
  for (int32_t i = 0; i < ranges / 2; ++i) Put16(extra, i % 2 ? 0xFFFF : 0);
  if (ranges > 0 && ranges % 2) extra.push_back(0x5A);
  extra.push_back(static_cast<uint8_t>(layer.name.size()));
  PutBytes(extra, Chars(layer.name));
  // Pads the length byte plus the name to a multiple of four: "x" gets 2 zero bytes (total 4),
  // "abc" gets none (total 4), and "Pixels" gets 1 (total 8).
  const size_t padded = ((layer.name.size() + 4) & ~size_t{3}) - 1;
  extra.insert(extra.end(), padded - layer.name.size(), 0);
  for (const InfoBlock& block : layer.info) PutBytes(extra, InfoBlockBytes(block));
  Put32(out, static_cast<uint32_t>(extra.size()));
  PutBytes(out, extra);
  return out;
}

// The layer info block: its length, the count, the records, the channel data.
inline Bytes LayerInfo(const std::vector<Layer>& layers, int32_t depth, int16_t count) {
  // The count is written separately from the records, so it can differ from their number. All
  // records come first, then every layer's channel data in record order. Padding makes the body
  // even, and the length prefix excludes itself.
  Bytes body = U16(static_cast<uint16_t>(count));
  for (const Layer& layer : layers) PutBytes(body, LayerRecord(layer, depth));
  for (const Layer& layer : layers) {
    for (const LayerChannel& c : layer.channels) PutBytes(body, ChannelData(layer, c, depth));
  }
  if (body.size() & 1) body.push_back(0);
  return Cat({U32(static_cast<uint32_t>(body.size())), body});
}
inline Bytes LayerInfo(const std::vector<Layer>& layers, int32_t depth) {
  // By default, the count is the number of layers.
  return LayerInfo(layers, depth, static_cast<int16_t>(layers.size()));
}

// A document block after the global mask: "8BIM", key, length, data.
inline Bytes DocumentBlock(const char* key, const Bytes& data) {
  // Unlike InfoBlockBytes, no padding is added after odd-sized data.
  Bytes out;
  PutKey(out, "8BIM");
  PutKey(out, key);
  Put32(out, static_cast<uint32_t>(data.size()));
  PutBytes(out, data);
  return out;
}

// The section's bytes after its length: layer info, global mask, blocks.
inline Bytes LayerSection(const Bytes& layer_info, const Bytes& global_mask = U32(0), const Bytes& blocks = {}) {
  // The default global mask is just a zero length.
  return Cat({layer_info, global_mask, blocks});
}

// ---- Patterns ----

struct PatternEntry {
  // An entry with written 0 and an empty plane writes only two zero words; written 0 with a plane
  // still writes its data.
  uint32_t written = 1;
  uint8_t compression = 0;
  Bytes plane;
  int32_t pixel_depth = 8;
};

struct Pattern {
  uint32_t version = 1;
  uint32_t mode = psd_mode_grayscale;
  int16_t height = 1, width = 1;
  std::string name = "P";
  std::string id = "id";
  Bytes palette;  // 768 bytes for indexed patterns
  std::vector<PatternEntry> entries;
};

// The name is written as one 16-bit value per character, the identifier as a length byte and
// characters, then any palette and the entry list.
inline Bytes PatternBytes(const Pattern& p, int32_t document_depth) {
  Bytes body = Cat({U32(p.version), U32(p.mode), U16(static_cast<uint16_t>(p.height)),
                    U16(static_cast<uint16_t>(p.width)), U32(static_cast<uint32_t>(p.name.size()))});
  for (char ch : p.name) Put16(body, static_cast<uint8_t>(ch));
  body.push_back(static_cast<uint8_t>(p.id.size()));
  PutBytes(body, Chars(p.id));
  PutBytes(body, p.palette);
  Bytes list = Cat({U32(0), U32(0), U32(p.height), U32(p.width), U32(static_cast<uint32_t>(p.entries.size()))});
  // Rows follow the document depth, not the entry's pixel_depth.
  const int64_t row_bytes = document_depth == 1 ? (p.width + 7) / 8 : int64_t{p.width} * (document_depth / 8);
  for (const PatternEntry& e : p.entries) {
    Bytes data = EncodePlane(e.plane, p.height, row_bytes, document_depth, e.compression);
    Put32(list, e.written);
    if (e.written == 0 && e.plane.empty()) {
      Put32(list, 0);
      continue;
    }
    // The 23 counts the entry's own fields: five 32-bit values (20), the 16-bit depth (2) and the
    // compression byte (1).
    Put32(list, static_cast<uint32_t>(23 + data.size()));
    PutBytes(list, Cat({U32(static_cast<uint32_t>(e.pixel_depth)), U32(0), U32(0), U32(p.height), U32(p.width),
                        U16(static_cast<uint16_t>(e.pixel_depth)), Bytes{e.compression}, data}));
  }
  PutBytes(body, Cat({U32(3), U32(static_cast<uint32_t>(list.size()))}));
  PutBytes(body, list);
  while (body.size() % 4) body.push_back(0);
  // The body is padded to a multiple of four, and its length prefix excludes itself.
  return Cat({U32(static_cast<uint32_t>(body.size())), body});
}

// ---- Descriptors ----

inline Bytes Unicode(const std::string& s) {
  // A character count followed by one 16-bit value per character.
  Bytes out = U32(static_cast<uint32_t>(s.size()));
  for (char ch : s) Put16(out, static_cast<uint8_t>(ch));
  return out;
}

// A key: four characters as an ID (length 0), anything else as a name.
inline Bytes Key(const std::string& k) {
  // Any four-character key, even one meant as a name, is written as an ID with length 0.
  if (k.size() == 4) return Cat({U32(0), Chars(k)});
  return Cat({U32(static_cast<uint32_t>(k.size())), Chars(k)});
}

// The key, the four-character type tag and the value bytes, with no length for the value.
inline Bytes Item(const std::string& key, const char* type, const Bytes& value) {
  return Cat({Key(key), Chars(type), value});
}

inline Bytes Descriptor(const std::string& cls, const std::vector<Bytes>& items) {
  // An empty name, the class key and the item count precede the items.
  Bytes out = Cat({Unicode(""), Key(cls), U32(static_cast<uint32_t>(items.size()))});
  for (const Bytes& item : items) PutBytes(out, item);
  return out;
}

inline Bytes Double(double v) {
  Bytes out;
  PutDouble(out, v);
  return out;
}
// The unit tag followed by the value as a big-endian double.
inline Bytes Unit(const char* unit, double v) { return Cat({Chars(unit), Double(v)}); }
// The enumeration's type key, then its value key.
inline Bytes Enum(const std::string& type, const std::string& value) { return Cat({Key(type), Key(value)}); }
inline Bytes Bool(bool b) { return Bytes{static_cast<uint8_t>(b)}; }

inline Bytes ObjectList(const std::vector<Bytes>& descriptors) {
  // The count, then each descriptor tagged "Objc".
  Bytes out = U32(static_cast<uint32_t>(descriptors.size()));
  for (const Bytes& d : descriptors) PutBytes(out, Cat({Chars("Objc"), d}));
  return out;
}

inline Bytes RgbColor(double r, double g, double b) {
  return Descriptor("RGBC", {Item("Rd  ", "doub", Double(r)), Item("Grn ", "doub", Double(g)),
                             Item("Bl  ", "doub", Double(b))});
}

inline Bytes ColorStop(double r, double g, double b, const char* kind, int32_t location, int32_t midpoint) {
  return Descriptor("Clrt", {Item("Clr ", "Objc", RgbColor(r, g, b)), Item("Type", "enum", Enum("Clry", kind)),
                             Item("Lctn", "long", U32(location)), Item("Mdpn", "long", U32(midpoint))});
}

inline Bytes OpacityStop(double opacity, int32_t location, int32_t midpoint) {
  return Descriptor("TrnS", {Item("Opct", "UntF", Unit("#Prc", opacity)), Item("Lctn", "long", U32(location)),
                             Item("Mdpn", "long", U32(midpoint))});
}

// Smoothness is 4096.7, with two colour stops and two opacity stops; the second opacity stop is
// 40.9.
inline Bytes Gradient(const std::string& name) {
  return Descriptor("Grdn", {Item("Nm  ", "TEXT", Unicode(name)), Item("GrdF", "enum", Enum("GrdF", "CstS")),
                             Item("Intr", "doub", Double(4096.7)),
                             Item("Clrs", "VlLs",
                                  ObjectList({ColorStop(255, 0, 0, "UsrS", 0, 50),
                                              ColorStop(0, 0, 255, "BckC", 4096, 50)})),
                             Item("Trns", "VlLs", ObjectList({OpacityStop(100, 0, 50), OpacityStop(40.9, 4096, 25)}))});
}

inline Bytes PatternRef(const std::string& name, const std::string& id) {
  return Descriptor("Ptrn", {Item("Nm  ", "TEXT", Unicode(name)), Item("Idnt", "TEXT", Unicode(id))});
}

inline Bytes Point(double h, double v) {
  return Descriptor("Pnt ", {Item("Hrzn", "UntF", Unit("#Pxl", h)), Item("Vrtc", "UntF", Unit("#Pxl", v))});
}

struct ContourPoint {
  double x, y;
  bool corner;
};
inline Bytes Contour(const std::vector<ContourPoint>& points, bool named = true) {
  std::vector<Bytes> list;
  for (const ContourPoint& p : points) {
    // Cnty is written as the negation of corner.
    list.push_back(Descriptor("CrPt", {Item("Hrzn", "doub", Double(p.x)), Item("Vrtc", "doub", Double(p.y)),
                                       Item("Cnty", "bool", Bool(!p.corner))}));
  }
  std::vector<Bytes> items;
  // When named is false, the contour descriptor carries only its curve list.
  if (named) items.push_back(Item("Nm  ", "TEXT", Unicode("Custom")));
  items.push_back(Item("Crv ", "VlLs", ObjectList(list)));
  return Descriptor("ShpC", items);
}

// ---- Layered files ----

// The pixels of a layer record or pattern.
template <class T>
std::vector<uint32_t> Pixels(const T& owner) {
  // Widens width to 64 bits before multiplying, then copies width * height pixel values.
  return std::vector<uint32_t>(owner.pixels, owner.pixels + int64_t{owner.width} * owner.height);
}

// A 2 x 1 RGB file whose layer section holds these layers and blocks.
inline PsdFile Layered(const std::vector<Layer>& layers, const Bytes& blocks = {}, int32_t depth = 8) {
  // The planes hold two samples each (4 bytes at depth 16) of 0x10, 0x20 and 0x30, and the global
  // mask is empty.
  PsdFile f;
  f.width = 2;
  f.depth = depth;
  const size_t bytes = depth == 16 ? 4 : 2;
  f.planes = {Bytes(bytes, 0x10), Bytes(bytes, 0x20), Bytes(bytes, 0x30)};
  f.layer_section = LayerSection(LayerInfo(layers, depth), U32(0), blocks);
  return f;
}

inline Layer Named(const std::string& name) {
  Layer layer;
  layer.name = name;
  return layer;
}

// A layer whose only additional information is `block` followed by a
// sentinel "lyid" 0x1234 that must still parse.
inline Layer WithBlock(const std::string& key, const Bytes& data) {
  Layer layer = Named("x");
  // The sentinel follows the block, so a block that misreads its length breaks the sentinel.
  layer.info = {{key, data}, {"lyid", U32(0x1234)}};
  return layer;
}

// ---- A layer section with every kind of content ----

inline Bytes TypeToolData() {
  Bytes data;
  // Six transform doubles 0 to 5, then one face with "Fon" and two empty strings, followed by
  // styles, text data and the trailing colour section.
  for (int i = 0; i < 6; ++i) PutDouble(data, i);
  PutBytes(data, Cat({U16(1), U16(1), U32(0), Bytes{3, 'F', 'o', 'n', 0, 0}, U16(0), U32(1), U32(7)}));
  PutBytes(data, Cat({U16(1), U16(1), U16(1), Bytes(20, 0), Bytes{1, 0, 0}}));
  PutBytes(data, Cat({U16(0), Bytes(24, 0), U16(1), U32(3), Bytes(8, 0)}));
  PutBytes(data, Cat({U16(0), U16(0xFF00), U16(0), U16(0), U16(0), Bytes{1}}));
  return data;
}

inline Bytes OldEffectsData() {
  // A colour structure whose components carry the high bytes 0x10, 0x20 and 0x30.
  Bytes color = Cat({U16(0), U16(0x1000), U16(0x2000), U16(0x3000), U16(0)});
  Bytes shadow = Cat({U32(0), U32(2), U16(5), U32(0), U32(120), U32(5), U16(0), color, Chars("8BIMmul "),
                      Bytes{1, 1, 191}, color});
  Bytes common = Cat({U32(0), U32(0), Bytes{1}, U16(0)});
  // Version 0 and a count of 2, then the "cmnS" and "dsdw" records, each introduced by "8BIM" and
  // its key.
  return Cat({U16(0), U16(2), Chars("8BIMcmnS"), common, Chars("8BIMdsdw"), shadow});
}

inline Bytes DescriptorEffectsData() {
  // Its contour has two points, neither of them a corner.
  Bytes drop = Descriptor("DrSh", {Item("enab", "bool", Bool(1)), Item("Md  ", "enum", Enum("BlnM", "Mltp")),
                                   Item("Clr ", "Objc", RgbColor(0, 0, 0)), Item("Opct", "UntF", Unit("#Prc", 75)),
                                   Item("TrnS", "Objc", Contour({{0, 0, false}, {255, 255, false}}))});
  Bytes glow = Descriptor("OrGl", {Item("Grad", "Objc", Gradient("Glow")), Item("Opct", "UntF", Unit("#Prc", 50))});
  // "phase" is five characters long, so Key writes it as a name, as it does "masterFXSwitch".
  Bytes bevel = Descriptor("ebbl", {Item("bvlS", "enum", Enum("BESl", "InrB")), Item("Ptrn", "Objc", PatternRef("P", "id")),
                                    Item("phase", "Objc", Point(1, 2))});
  // Two 32-bit values, 0 and 16, precede the descriptor.
  return Cat({U32(0), U32(16),
              Descriptor("null", {Item("Scl ", "UntF", Unit("#Prc", 100)), Item("masterFXSwitch", "bool", Bool(1)),
                                  Item("DrSh", "Objc", drop), Item("OrGl", "Objc", glow), Item("ebbl", "Objc", bevel)})});
}

inline Bytes CurvesData() {
  // A filler byte, version 1, channel bitmap 1, then one curve of two points (0,0) and (255,255).
  return Cat({Bytes{0}, U16(1), U32(1), U16(2), U16(0), U16(0), U16(255), U16(255)});
}

// Layers with pixels and masks in every compression, a group, an adjustment
// layer, fill layers, a type layer, effects in both forms, then the global
// mask, patterns and a block the reader passes over.
inline Bytes RichLayerSection(int32_t mode, int32_t depth) {
  // Colour channels per mode: 3 for RGB, Lab and multichannel, 4 for CMYK, otherwise 1.
  const int32_t colours = mode == psd_mode_rgb || mode == psd_mode_lab || mode == psd_mode_multichannel ? 3
                          : mode == psd_mode_cmyk                                                  ? 4
                                                                                                   : 1;
  Layer end = Named("</Group>");
  end.info = {{"lsct", Cat({U32(3), Chars("8BIMnorm")})}};
  Layer pixels = Named("Pixels");
  pixels.bottom = 2;
  pixels.right = 3;
  // The pixel layer is 3 wide, so a depth-1 row packs into 1 byte and other depths take 3 * depth
  // / 8.
  const int64_t row_bytes = depth == 1 ? 1 : 3 * (depth / 8);
  // Channel ids start at -1, and compression cycles as (id + 1) % 4, so with three colours the
  // codes run 0, 1, 2, 3, covering every EncodePlane branch.
  for (int16_t id = -1; id < colours; ++id) {
    Bytes plane(static_cast<size_t>(row_bytes * 2));
    // Sample values wrap into a byte, so each channel gets a distinct pattern.
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(0x21 * (id + 2) + 7 * i);
    pixels.channels.push_back({id, static_cast<int16_t>((id + 1) % 4), plane});
  }
  // At depth 1 the layer gets no mask and no -2 channel.
  if (depth != 1) {
    pixels.mask = Mask20(0, 0, 2, 2, 255, 0);
    pixels.mask_width = pixels.mask_height = 2;
    // The mask channel covers the 2 x 2 mask, packed with code 1 at depth / 8 bytes per sample.
    pixels.channels.push_back({-2, 1, Bytes(static_cast<size_t>(4 * (depth / 8)), 0x80)});
  }
  // "iOpa" holds one value byte and three zero bytes, and "luni" holds the one-character name "P".
  pixels.info = {{"luni", Cat({U32(1), U16('P')})}, {"lyid", U32(2)}, {"iOpa", {200, 0, 0, 0}},
                 {"lrFX", OldEffectsData()},        {"lfx2", DescriptorEffectsData()}};
  Layer adjust = Named("Curves");
  adjust.info = {{"curv", CurvesData()}};
  Layer solid = Named("Solid");
  solid.info = {{"SoCo", Cat({U32(16), Descriptor("null", {Item("Clr ", "Objc", RgbColor(10, 20, 30))})})}};
  Layer gradient = Named("Gradient");
  gradient.info = {{"GdFl", Cat({U32(16), Descriptor("null", {Item("Grad", "Objc", Gradient("G"))})})}};
  Layer text = Named("Text");
  text.info = {{"tySh", TypeToolData()}};
  Layer folder = Named("Group");
  folder.info = {{"lsct", U32(1)}};
  Layer fill = Named("Pattern fill");
  fill.info = {{"PtFl", Cat({U32(16), Descriptor("null", {Item("Ptrn", "Objc", PatternRef("P", "id"))})})}};

  Pattern gray;
  gray.height = 2;
  gray.width = 3;
  // A 3 x 2 pattern plane takes 2 bytes at depth 1 and 6 * depth / 8 bytes otherwise.
  const size_t plane_bytes = static_cast<size_t>(depth == 1 ? 2 : 6 * (depth / 8));
  gray.entries = {{1, 1, Bytes(plane_bytes, 0x40)}, {1, 2, Bytes(plane_bytes, 0xC0)}};
  Pattern rgb = gray;
  rgb.mode = psd_mode_rgb;
  // The second RGB entry is written 0 with no plane, so only a zero length follows its flag.
  rgb.entries = {{1, 0, Bytes(plane_bytes, 1)}, {0, 0, {}}, {1, 3, Bytes(plane_bytes, 2)}, {1, 0, Bytes(plane_bytes, 3)}};
  Bytes patterns = Cat({PatternBytes(gray, depth), PatternBytes(rgb, depth)});
  // The global mask's length of 14 matches the 10 + 2 + 2 bytes after it.
  const Bytes mask = Cat({U32(14), Bytes(10, 0), U16(100), Bytes{0, 0}});
  // The layer order here is the order the records are written, with the closing "</Group>" record
  // first.
  return LayerSection(LayerInfo({end, pixels, adjust, solid, gradient, text, folder, fill}, depth), mask,
                      Cat({DocumentBlock("Patt", patterns), DocumentBlock("FMsk", Bytes(6, 0))}));
}

}  // namespace psd_test
