// Descriptors: self-describing trees of typed items. Routines to step over
// any item, and value readers for the items the block readers keep (blend
// modes, gradient types, techniques, colours, points, gradients, pattern
// references and contours).
#include <algorithm>
#include <cstring>

#include "psd/psd.h"

namespace {

// Nesting beyond this is not followed: the value is left unread and the
// block reader's final skip restores the position.
constexpr int kMaxDepth = 32;
// Bound on the points psd_read_contour keeps, one per index of the 256-entry table.
constexpr int32_t kMaxContourPoints = 256;

// Declared ahead because descriptors, lists and items nest inside one another.
void SkipItem(psd_document* document, uint32_t type, int depth);

// A descriptor body is its class name, its class key and a count of key and item pairs, each
// nested item one level deeper. The bytes-left test stops a huge count once the block is
// exhausted.
void SkipDescriptorBody(psd_document* document, int depth) {
  psd_skip_unicode_string(document);
  psd_skip_key(document);
  const uint32_t count = psd_read_u32(document);
  for (uint32_t i = 0; i < count && psd_bytes_left(document) > 0; ++i) {
    psd_skip_key(document);
    SkipItem(document, psd_read_u32(document), depth + 1);
  }
}

// Steps over one reference element by its form: several forms carry a class name and keys, "Idnt"
// and "indx" a single word, "name" a string, and unknown forms take nothing.
void SkipReferenceElement(psd_document* document, uint32_t form) {
  switch (form) {
    case psd_key("prop"):
      psd_skip_unicode_string(document);
      psd_skip_key(document);
      psd_skip_key(document);
      break;
    case psd_key("Clss"):
      psd_skip_unicode_string(document);
      psd_skip_key(document);
      break;
    case psd_key("Enmr"):
      psd_skip_unicode_string(document);
      psd_skip_key(document);
      psd_skip_key(document);
      psd_skip_key(document);
      break;
    case psd_key("rele"):
      psd_skip_unicode_string(document);
      psd_skip_key(document);
      psd_skip_bytes(document, 4);
      break;
    case psd_key("Idnt"):
    case psd_key("indx"):
      psd_skip_bytes(document, 4);
      break;
    case psd_key("name"):
      psd_skip_unicode_string(document);
      break;
    default:
      break;
  }
}

// Sizes by type: "doub" 8 bytes, "UntF" a unit word and a double (12), "long" 4, "bool" 1, "alis"
// a length word and then that many bytes; lists and descriptors recurse one level deeper.
void SkipItem(psd_document* document, uint32_t type, int depth) {
  if (depth > kMaxDepth) return;
  switch (type) {
    case psd_key("obj "): {
      const uint32_t count = psd_read_u32(document);
      for (uint32_t i = 0; i < count && psd_bytes_left(document) > 0; ++i) {
        SkipReferenceElement(document, psd_read_u32(document));
      }
      break;
    }
    case psd_key("Objc"):
    case psd_key("GlbO"):
      SkipDescriptorBody(document, depth);
      break;
    case psd_key("VlLs"): {
      const uint32_t count = psd_read_u32(document);
      for (uint32_t i = 0; i < count && psd_bytes_left(document) > 0; ++i) {
        SkipItem(document, psd_read_u32(document), depth + 1);
      }
      break;
    }
    case psd_key("doub"):
      psd_skip_bytes(document, 8);
      break;
    case psd_key("UntF"):
      psd_skip_bytes(document, 12);
      break;
    case psd_key("TEXT"):
      psd_skip_unicode_string(document);
      break;
    case psd_key("enum"):
      psd_skip_key(document);
      psd_skip_key(document);
      break;
    case psd_key("long"):
      psd_skip_bytes(document, 4);
      break;
    case psd_key("bool"):
      psd_skip_bytes(document, 1);
      break;
    case psd_key("type"):
    case psd_key("GlbC"):
      psd_skip_unicode_string(document);
      psd_skip_key(document);
      break;
    case psd_key("alis"):
      psd_skip_bytes(document, psd_read_u32(document));
      break;
    default:
      break;  // unknown types consume nothing
  }
}

// A word is 4 bytes; the count is widened to 64 bits before scaling.
void SkipWords(psd_document* document, int count) { psd_skip_bytes(document, 4 * int64_t{count}); }

// Reads `count` words and gives the last.
uint32_t LastOfWords(psd_document* document, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = psd_read_u32(document);
  return value;
}

// The head of a value descriptor: class name and a class ID of two words.
uint32_t ReadFixedHead(psd_document* document) {
  psd_skip_unicode_string(document);
  SkipWords(document, 2);
  return psd_read_u32(document);  // the item count
}

// A Unicode name as stored: count, then 2 x count bytes (bounded by the block).
bool ReadUnicodeUnits(psd_document* document, int32_t* length, uint16_t** units) {
  // Bounding the count by half the bytes left keeps a bogus count from allocating more than the
  // block can fill.
  int64_t count = psd_read_u32(document);
  count = std::min(count, psd_bytes_left(document) / 2);
  // Any previous name is released first; if allocation fails, length stays 0 and false tells the
  // caller to stop reading.
  psd_release(*units);
  *length = 0;
  *units = static_cast<uint16_t*>(psd_alloc_array(count, 2));
  if (!*units) return false;
  *length = static_cast<int32_t>(count);
  // Units are stored as read, two bytes each; no byte-order conversion is done here.
  psd_buffered_read(document, *units, 2 * count);
  return true;
}

// Reads the stop list: a count taken from the word's low 16 bits as signed, then for each stop an
// element type, class name and six words before its colour descriptor, then its type, location and
// midpoint, each the last of a run of words.
bool ReadColorStops(psd_document* document, psd_gradient* gradient) {
  const int16_t count = static_cast<int16_t>(psd_read_u32(document));
  psd_release(gradient->color_stops);
  gradient->color_stop_count = 0;
  gradient->color_stops = static_cast<psd_color_stop*>(psd_alloc_array(count, sizeof(psd_color_stop)));
  if (!gradient->color_stops) return false;
  gradient->color_stop_count = count;
  for (int16_t i = 0; i < count && psd_bytes_left(document) > 0; ++i) {
    psd_color_stop& stop = gradient->color_stops[i];
    psd_read_u32(document);  // element type
    psd_skip_unicode_string(document);
    SkipWords(document, 6);
    stop.color = psd_read_rgb_color(document);
    // The last of these seven words is the stop type ID: "BckC" gives 1, "UsrS" 2 and anything
    // else 0.
    switch (LastOfWords(document, 7)) {
      case psd_key("BckC"):
        stop.kind = 1;
        break;
      case psd_key("UsrS"):
        stop.kind = 2;
        break;
      default:
        stop.kind = 0;
        break;
    }
    // Location and midpoint are each the last of four words.
    stop.location = static_cast<int32_t>(LastOfWords(document, 4));
    stop.midpoint = static_cast<int32_t>(LastOfWords(document, 4));
  }
  return true;
}

// Same layout as the colour stops, except that seven words precede the opacity, which is stored as
// a double and truncated to 16 bits.
bool ReadOpacityStops(psd_document* document, psd_gradient* gradient) {
  const int16_t count = static_cast<int16_t>(psd_read_u32(document));
  psd_release(gradient->opacity_stops);
  gradient->opacity_stop_count = 0;
  gradient->opacity_stops = static_cast<psd_opacity_stop*>(psd_alloc_array(count, sizeof(psd_opacity_stop)));
  if (!gradient->opacity_stops) return false;
  gradient->opacity_stop_count = count;
  for (int16_t i = 0; i < count && psd_bytes_left(document) > 0; ++i) {
    psd_opacity_stop& stop = gradient->opacity_stops[i];
    psd_read_u32(document);
    psd_skip_unicode_string(document);
    SkipWords(document, 7);
    stop.opacity = static_cast<int16_t>(psd_truncate(psd_read_double(document)));
    stop.location = static_cast<int32_t>(LastOfWords(document, 4));
    stop.midpoint = static_cast<int32_t>(LastOfWords(document, 4));
  }
  return true;
}

}  // namespace

// Starts SkipItem at depth 0.
void psd_skip_item(psd_document* document, uint32_t type) { SkipItem(document, type, 0); }

// A key is a length and that many bytes or, when the length is 0, a four-byte ID.
void psd_skip_key(psd_document* document) {
  const uint32_t length = psd_read_u32(document);
  psd_skip_bytes(document, length == 0 ? 4 : int64_t{length});
}

// A Unicode string holds a count of 16-bit units, so the bytes skipped are twice the count.
void psd_skip_unicode_string(psd_document* document) {
  psd_skip_bytes(document, 2 * int64_t{psd_read_u32(document)});
}

// name must hold 256 chars: at most 255 bytes are kept and the rest skipped, so a length of 300
// keeps 255 and skips 45. The terminator goes after what was actually read, so a short block gives
// a shorter name.
void psd_read_name(psd_document* document, uint32_t length, char name[256]) {
  const int64_t kept = std::min<int64_t>(length, 255);
  const int64_t got = psd_buffered_read(document, name, kept);
  name[got] = 0;
  psd_skip_bytes(document, int64_t{length} - kept);
}

// A named key fills name and leaves id 0, an ID key fills id and leaves name empty, and the item's
// type word follows in either case.
void psd_read_item_key(psd_document* document, psd_item_key* key) {
  const uint32_t length = psd_read_u32(document);
  key->named = length != 0;
  key->id = 0;
  key->name[0] = 0;
  if (key->named) {
    psd_read_name(document, length, key->name);
  } else {
    key->id = psd_read_u32(document);
  }
  key->type = psd_read_u32(document);
}

// ID keys never match, even when their four bytes spell the name.
bool psd_key_is(const psd_item_key& key, const char* name) { return key.named && std::strcmp(key.name, name) == 0; }

// Reads a colour descriptor: its class name and six words, then red, green and blue doubles, each
// three words after the last. Each channel is truncated and masked to its low byte with alpha 255,
// so 255.9 gives 255.
uint32_t psd_read_rgb_color(psd_document* document) {
  psd_skip_unicode_string(document);
  SkipWords(document, 6);
  const int32_t red = psd_truncate(psd_read_double(document));
  SkipWords(document, 3);
  const int32_t green = psd_truncate(psd_read_double(document));
  SkipWords(document, 3);
  const int32_t blue = psd_truncate(psd_read_double(document));
  return psd_make_argb(red, green, blue);
}

// Modes stored as names (kinds 5, 9 and 13-16) are compared as strings, and all other modes come
// as four-byte IDs; an unknown name or ID gives 0, the same as "Nrml".
psd_blend_kind psd_read_blend_mode(psd_document* document) {
  const uint32_t length = psd_read_u32(document);
  if (length != 0) {
    static constexpr struct {
      const char* name;
      psd_blend_kind kind;
    } kNames[] = {{"linearBurn", 5},  {"linearDodge", 9}, {"vividLight", 13},
                  {"linearLight", 14}, {"pinLight", 15},   {"hardMix", 16}};
    char name[256];
    psd_read_name(document, length, name);
    for (const auto& entry : kNames) {
      if (std::strcmp(name, entry.name) == 0) return entry.kind;
    }
    return 0;
  }
  switch (psd_read_u32(document)) {
    case psd_key("Dslv"): return 1;
    case psd_key("Drkn"): return 2;
    case psd_key("Mltp"): return 3;
    case psd_key("CBrn"): return 4;
    case psd_key("Lghn"): return 6;
    case psd_key("Scrn"): return 7;
    case psd_key("CDdg"): return 8;
    case psd_key("Ovrl"): return 10;
    case psd_key("SftL"): return 11;
    case psd_key("HrdL"): return 12;
    case psd_key("Dfrn"): return 17;
    case psd_key("Xclu"): return 18;
    case psd_key("H   "): return 19;
    case psd_key("Strt"): return 20;
    case psd_key("Clr "): return 21;
    case psd_key("Lmns"): return 22;
    default: return 0;  // "Nrml" and unknown IDs
  }
}

// Only the ID form is read; the length word is consumed and ignored.
int32_t psd_read_gradient_type(psd_document* document) {
  psd_read_u32(document);  // the value's length, not examined
  switch (psd_read_u32(document)) {
    case psd_key("Rdl "): return 1;
    case psd_key("Angl"): return 2;
    case psd_key("Rflc"): return 3;
    case psd_key("Dmnd"): return 4;
    default: return 0;
  }
}

int32_t psd_read_technique(psd_document* document) {
  if (psd_read_u32(document) != 0) return 0;
  switch (psd_read_u32(document)) {
    case psd_key("PrBL"): return 1;
    case psd_key("Slmt"): return 2;
    default: return 0;
  }
}

// Items other than "Hrzn" and "Vrtc" are skipped by type; an axis that never appears leaves its
// output as the caller set it.
void psd_read_point(psd_document* document, int32_t* horizontal, int32_t* vertical) {
  const uint32_t count = ReadFixedHead(document);
  for (uint32_t i = 0; i < count && psd_bytes_left(document) > 0; ++i) {
    psd_read_u32(document);  // key length, not examined
    const uint32_t key = psd_read_u32(document);
    const uint32_t type = psd_read_u32(document);
    if (key == psd_key("Hrzn") || key == psd_key("Vrtc")) {
      // A "UntF" value carries a unit word before its double, and the unit is ignored.
      if (type == psd_key("UntF")) psd_read_u32(document);
      const int32_t value = psd_truncate(psd_read_double(document));
      *(key == psd_key("Hrzn") ? horizontal : vertical) = value;
    } else {
      psd_skip_item(document, type);
    }
  }
}

// Reads "Nm  " into name and "Idnt" into identifier, and skips other items by type; a failed name
// allocation ends reading, leaving later items unread.
void psd_read_pattern_ref(psd_document* document, psd_pattern_ref* pattern) {
  const uint32_t count = ReadFixedHead(document);
  psd_item_key key;
  for (uint32_t i = 0; i < count && psd_bytes_left(document) > 0; ++i) {
    psd_read_item_key(document, &key);
    if (!key.named && key.id == psd_key("Nm  ")) {
      if (!ReadUnicodeUnits(document, &pattern->name_length, &pattern->name)) return;
    } else if (!key.named && key.id == psd_key("Idnt")) {
      const uint32_t units = psd_read_u32(document);
      // Cleared first so a short identifier is zero-padded; units past its size are read and
      // dropped, and each kept unit keeps only its low byte.
      std::memset(pattern->identifier, 0, sizeof pattern->identifier);
      for (uint32_t u = 0; u < units && psd_bytes_left(document) > 0; ++u) {
        const uint16_t unit = psd_read_u16(document);
        if (u < sizeof pattern->identifier) pattern->identifier[u] = static_cast<char>(unit & 0xFF);
      }
    } else {
      psd_skip_item(document, key.type);
    }
  }
}

// Only ID keys are recognised, since a named key's id is taken as 0 here; a failed allocation for
// the name or for either stop list ends the read.
void psd_read_gradient(psd_document* document, psd_gradient* gradient) {
  const uint32_t count = ReadFixedHead(document);
  psd_item_key key;
  for (uint32_t i = 0; i < count && psd_bytes_left(document) > 0; ++i) {
    psd_read_item_key(document, &key);
    const uint32_t id = key.named ? 0 : key.id;
    if (id == psd_key("Nm  ")) {
      if (!ReadUnicodeUnits(document, &gradient->name_length, &gradient->name)) return;
    } else if (id == psd_key("GrdF")) {
      // "GrdF" is stepped over as four words.
      SkipWords(document, 4);
    } else if (id == psd_key("Intr")) {
      // smoothness is the double, truncated.
      gradient->smoothness = psd_truncate(psd_read_double(document));
    } else if (id == psd_key("Clrs")) {
      if (!ReadColorStops(document, gradient)) return;
    } else if (id == psd_key("Trns")) {
      if (!ReadOpacityStops(document, gradient)) return;
    } else {
      psd_skip_item(document, key.type);
    }
  }
}

// Reads a curve descriptor and, if it has points, rebuilds table from them; the layout is fixed,
// with three extra words and a name when the word after the class ID is 2.
void psd_read_contour(psd_document* document, uint8_t table[256]) {
  psd_skip_unicode_string(document);
  SkipWords(document, 2);
  if (psd_read_u32(document) == 2) {
    SkipWords(document, 3);
    psd_skip_unicode_string(document);  // the curve's name
  }
  SkipWords(document, 3);
  const uint32_t count = psd_read_u32(document);
  uint8_t x[kMaxContourPoints], y[kMaxContourPoints], corner[kMaxContourPoints];
  int32_t kept = 0;
  for (uint32_t p = 0; p < count && psd_bytes_left(document) > 0; ++p) {
    psd_read_u32(document);  // element type
    const uint32_t items = ReadFixedHead(document);
    // A point without a coordinate gets 0 for it, and a point without "Cnty" is not a corner.
    uint8_t px = 0, py = 0, pcorner = 0;
    for (uint32_t i = 0; i < items && psd_bytes_left(document) > 0; ++i) {
      psd_read_u32(document);
      const uint32_t key = psd_read_u32(document);
      const uint32_t type = psd_read_u32(document);
      if (key == psd_key("Hrzn")) {
        // Coordinates are truncated and stored as bytes.
        px = static_cast<uint8_t>(psd_truncate(psd_read_double(document)));
      } else if (key == psd_key("Vrtc")) {
        py = static_cast<uint8_t>(psd_truncate(psd_read_double(document)));
      } else if (key == psd_key("Cnty")) {
        // A continuous point is not a corner, so a true "Cnty" gives 0 and a false one 1.
        pcorner = psd_read_bool(document) ? 0 : 1;
      } else {
        psd_skip_item(document, type);
      }
    }
    // Points beyond the table's 256 are read and dropped.
    if (kept < kMaxContourPoints) {
      x[kept] = px;
      y[kept] = py;
      corner[kept] = pcorner;
      ++kept;
    }
  }
  // A curve without points keeps the table it had.
  if (kept > 0) psd_build_contour_table(table, kept, x, y, corner);
}

// Releases the three arrays; pointers and counts are left as they were, so the gradient must not
// be read or freed again afterwards.
void psd_free_gradient(psd_gradient* gradient) {
  psd_release(gradient->name);
  psd_release(gradient->color_stops);
  psd_release(gradient->opacity_stops);
}

// Releases only the name.
void psd_free_pattern_ref(psd_pattern_ref* pattern) { psd_release(pattern->name); }
