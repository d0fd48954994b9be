// Layer effects: the record both forms fill, its defaults and release, the
// old fixed-layout form ("lrFX") and the descriptor form ("lfx2").
#include <cstring>

#include "psd/psd.h"

namespace {

// Every old-form entry, and the blend field inside it, starts with this signature. A mismatch ends
// the read with an error status.
constexpr uint32_t k8BIM = psd_key("8BIM");

// Fills a 256-entry table with table[i] = i, so 128 maps to 128. An effect whose stream has no
// contour item keeps this unchanged mapping.
void IdentityContour(uint8_t table[256]) {
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
}

// Sets both flags for one slot together. Callers reach it only after the effect has been fully
// consumed, and the old form never reaches it on a failed read.
void MarkRead(psd_effects* effects, psd_effect_slot slot) {
  effects->present[slot] = 1;
  effects->read[slot] = 1;
}

// ---- Old form ----

// The entry's size (not used to skip) and version.
uint32_t ReadEntryHead(psd_document* document) {
  // The size word is dropped, so each entry reader must consume exactly the bytes its version lays
  // out. Otherwise the next entry's signature check fails.
  psd_read_u32(document);
  return psd_read_u32(document);
}

bool ReadBlendSignature(psd_document* document, psd_blend_kind* blend) {
  // The blend key is read only when the signature matches. On false the stream has moved four
  // bytes and the caller stops.
  if (psd_read_u32(document) != k8BIM) return false;
  *blend = psd_read_blend_key(document);
  return true;
}

psd_result ReadShadowEntry(psd_document* document, psd_shadow_effect* e) {
  // Versions 0 and 2 share this layout; version 2 only appends the native color read at the end.
  const uint32_t version = ReadEntryHead(document);
  if (version != 0 && version != 2) return psd_status_bad_shadow_version;
  // In this layout the size is read as 16 bits and cast to int16_t, while the glow entry reads its
  // size as 32 bits.
  e->size = static_cast<int16_t>(psd_read_u16(document));
  e->spread = static_cast<int32_t>(psd_read_u32(document));
  e->angle = static_cast<int32_t>(psd_read_u32(document));
  e->distance = static_cast<int32_t>(psd_read_u32(document));
  // Two bytes sit between distance and color; they are read and dropped to keep the following
  // fields aligned.
  psd_read_u16(document);
  e->color = psd_read_color(document);
  // A bad blend signature maps to the generic layer-record status, not to a shadow-specific one.
  if (!ReadBlendSignature(document, &e->blend_mode)) return psd_status_bad_record_layer;
  e->enabled = psd_read_bool(document);
  e->use_global_angle = psd_read_bool(document);
  e->opacity = psd_read_u8(document);
  if (version == 2) e->native_color = psd_read_color(document);
  return psd_status_success;
}

psd_result ReadGlowEntry(psd_document* document, psd_glow_effect* e, bool inner) {
  const uint32_t version = ReadEntryHead(document);
  if (version != 0 && version != 2) return inner ? psd_status_bad_inner_glow_version : psd_status_bad_outer_glow_version;
  e->size = static_cast<int32_t>(psd_read_u32(document));
  e->spread = static_cast<int32_t>(psd_read_u32(document));
  e->color = psd_read_color(document);
  if (!ReadBlendSignature(document, &e->blend_mode)) return psd_status_bad_record_layer;
  e->enabled = psd_read_bool(document);
  e->opacity = psd_read_u8(document);
  if (version == 2) {
    // The && short-circuits, so the extra flag byte is consumed only for inner glow; outer glow
    // version 2 goes straight to the native color. A true flag selects source 0, the "SrcC" value
    // in ReadGlow's table. A false flag keeps the 1 set by psd_init_inner_glow.
    if (inner && psd_read_bool(document)) e->source = 0;
    e->native_color = psd_read_color(document);
  }
  return psd_status_success;
}

psd_result ReadBevelEntry(psd_document* document, psd_bevel_effect* e) {
  // Here both blend signatures come before the two colors, unlike the shadow and glow entries, so
  // the read order must follow this layout exactly.
  const uint32_t version = ReadEntryHead(document);
  if (version != 0 && version != 2) return psd_status_bad_bevel_version;
  e->angle = static_cast<int32_t>(psd_read_u32(document));
  e->size = static_cast<int32_t>(psd_read_u32(document));
  e->soften = static_cast<int32_t>(psd_read_u32(document));
  if (!ReadBlendSignature(document, &e->highlight_blend_mode)) return psd_status_bad_record_layer;
  if (!ReadBlendSignature(document, &e->shadow_blend_mode)) return psd_status_bad_record_layer;
  e->highlight_color = psd_read_color(document);
  e->shadow_color = psd_read_color(document);
  e->style = psd_read_u8(document);
  e->highlight_opacity = psd_read_u8(document);
  e->shadow_opacity = psd_read_u8(document);
  e->enabled = psd_read_bool(document);
  e->use_global_angle = psd_read_bool(document);
  e->direction = psd_read_u8(document);
  if (version == 2) {
    e->highlight_native_color = psd_read_color(document);
    e->shadow_native_color = psd_read_color(document);
  }
  return psd_status_success;
}

psd_result ReadColorOverlayEntry(psd_document* document, psd_color_overlay_effect* e) {
  // Only version 2 is accepted, so the native color at the end is always read.
  if (ReadEntryHead(document) != 2) return psd_status_bad_color_overlay_version;
  if (!ReadBlendSignature(document, &e->blend_mode)) return psd_status_bad_record_layer;
  e->color = psd_read_color(document);
  e->opacity = psd_read_u8(document);
  e->enabled = psd_read_bool(document);
  e->native_color = psd_read_color(document);
  return psd_status_success;
}

// ---- Descriptor form ----

// "Opct": the percentage scaled to 0-255 in single precision (50 gives 128).
uint8_t ReadPercentage(psd_document* document) {
  // A four-byte tag is read and discarded before the double. Single precision matters: 75 gives 75
  // * 2.55f + 0.5 = 191.75, kept as 191, the opacity the init functions use; 100 gives 255.5,
  // which stays within the byte.
  psd_read_u32(document);
  const float percent = static_cast<float>(psd_read_double(document));
  const float scaled = percent * 2.55f + 0.5f;
  return static_cast<uint8_t>(psd_truncate(scaled));
}

int32_t ReadNumber(psd_document* document) {
  // As in ReadPercentage, a four-byte tag before the double is discarded; the double is converted
  // by psd_truncate into the int32 result.
  psd_read_u32(document);
  return psd_truncate(psd_read_double(document));
}

psd_blend_kind ReadBlend(psd_document* document) {
  // The eight bytes before the enumeration value are stepped over unread. ReadTechnique and
  // ReadGradientType follow the same pattern with their own value readers.
  psd_skip_bytes(document, 8);
  return psd_read_blend_mode(document);
}

int32_t ReadTechnique(psd_document* document) {
  psd_skip_bytes(document, 8);
  return psd_read_technique(document);
}

int32_t ReadGradientType(psd_document* document) {
  psd_skip_bytes(document, 8);
  return psd_read_gradient_type(document);
}

uint32_t FourCharacters(const char* s) {
  // Packs four characters big-endian, with the first character in the top byte. Each char is cast
  // through uint8_t first, so bytes above 127 do not sign-extend into higher bits.
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

struct Choice {
  const char* id;  // four characters, or a name when longer
  int32_t value;
};

// A choice value: an enumeration's ID or name mapped by the table; a value
// that maps to nothing leaves the field as it was.
template <size_t N>
void ReadChoice(psd_document* document, const Choice (&choices)[N], int32_t* field) {
  // After the eight skipped bytes comes a length. Nonzero means a name of that length follows;
  // zero means a four-byte ID follows.
  psd_skip_bytes(document, 8);
  const uint32_t length = psd_read_u32(document);
  char name[256];
  uint32_t id = 0;
  if (length != 0) {
    psd_read_name(document, length, name);
  } else {
    id = psd_read_u32(document);
  }
  for (const Choice& choice : choices) {
    // A table entry of exactly four characters is an ID, and any other length is a name. A named
    // value can therefore match only name entries, and an ID only ID entries. For example,
    // "strokeEmboss" matches only when the stream spells the name, and the ID "Out " in
    // kDirections yields 1.
    const bool is_name = std::strlen(choice.id) != 4;
    if (length != 0 ? is_name && std::strcmp(name, choice.id) == 0 : !is_name && id == FourCharacters(choice.id)) {
      *field = choice.value;
      return;
    }
  }
}

// Walks one effect descriptor: `read` takes an item and answers whether it
// consumed it; the rest are stepped over by their type.
template <class Read>
void WalkEffect(psd_document* document, Read read) {
  // Each effect descriptor repeats the outer header: a Unicode name, then a class given as a
  // length and name or, when the length is 0, a four-byte ID, then the item count.
  psd_skip_unicode_string(document);
  const uint32_t length = psd_read_u32(document);
  psd_skip_bytes(document, length == 0 ? 4 : int64_t{length});
  const uint32_t count = psd_read_u32(document);
  psd_item_key key;
  // The loop ends at the stated count or when the document runs out of bytes, whichever comes
  // first. A reader branch that returns true must consume the item's whole value. Returning false
  // hands the item to psd_skip_item, which steps over it by its type so the next key stays
  // aligned.
  for (uint32_t i = 0; i < count && psd_bytes_left(document) > 0; ++i) {
    psd_read_item_key(document, &key);
    if (!read(key)) psd_skip_item(document, key.type);
  }
}

// Matches only items keyed by a four-character ID, never a named key, even one spelled with the
// same characters.
bool Id(const psd_item_key& key, const char (&id)[5]) { return !key.named && key.id == psd_key(id); }

void ReadShadow(psd_document* document, psd_shadow_effect* e, bool drop) {
  WalkEffect(document, [&](const psd_item_key& key) {
    if (Id(key, "enab")) {
      e->enabled = psd_read_bool(document);
    } else if (Id(key, "Md  ")) {
      e->blend_mode = ReadBlend(document);
    } else if (Id(key, "Clr ")) {
      // The descriptor carries one RGB color, so it is stored as both the color and the native
      // color.
      e->color = e->native_color = psd_read_rgb_color(document);
    } else if (Id(key, "Opct")) {
      e->opacity = ReadPercentage(document);
    } else if (Id(key, "uglg")) {
      e->use_global_angle = psd_read_bool(document);
    } else if (Id(key, "lagl")) {
      e->angle = ReadNumber(document);
    } else if (Id(key, "Dstn")) {
      e->distance = ReadNumber(document);
    } else if (Id(key, "Ckmt")) {
      e->spread = ReadNumber(document);
    } else if (Id(key, "blur")) {
      e->size = ReadNumber(document);
    } else if (Id(key, "Nose")) {
      e->noise = ReadNumber(document);
    } else if (Id(key, "AntA")) {
      e->anti_aliased = psd_read_bool(document);
    } else if (Id(key, "TrnS")) {
      psd_read_contour(document, e->contour);
    } else if (drop && psd_key_is(key, "layerConceals")) {
      e->layer_conceals = psd_read_bool(document);
    } else {
      return false;
    }
    return true;
  });
}

void ReadGlow(psd_document* document, psd_glow_effect* e, bool inner) {
  // "SrcE" maps to 1, the same value psd_init_inner_glow sets as the default.
  static constexpr Choice kSources[] = {{"SrcC", 0}, {"SrcE", 1}};
  WalkEffect(document, [&](const psd_item_key& key) {
    if (Id(key, "enab")) {
      e->enabled = psd_read_bool(document);
    } else if (Id(key, "Md  ")) {
      e->blend_mode = ReadBlend(document);
    } else if (Id(key, "Clr ")) {
      e->color = e->native_color = psd_read_rgb_color(document);
      // The color and gradient items each set fill_kind, so when both appear the later one in the
      // stream decides the fill.
      e->fill_kind = 0;
    } else if (Id(key, "Grad")) {
      psd_read_gradient(document, &e->gradient);
      e->fill_kind = 1;
    } else if (Id(key, "Opct")) {
      e->opacity = ReadPercentage(document);
    } else if (Id(key, "GlwT")) {
      e->technique = ReadTechnique(document);
    } else if (Id(key, "Ckmt")) {
      e->spread = ReadNumber(document);
    } else if (Id(key, "blur")) {
      e->size = ReadNumber(document);
    } else if (Id(key, "Nose")) {
      e->noise = ReadNumber(document);
    } else if (Id(key, "ShdN")) {
      e->jitter = ReadNumber(document);
    } else if (Id(key, "AntA")) {
      e->anti_aliased = psd_read_bool(document);
    } else if (Id(key, "TrnS")) {
      psd_read_contour(document, e->contour);
    } else if (Id(key, "Inpr")) {
      e->range = ReadNumber(document);
    } else if (inner && Id(key, "glwS")) {
      ReadChoice(document, kSources, &e->source);
    } else {
      return false;
    }
    return true;
  });
}

void ReadBevel(psd_document* document, psd_bevel_effect* e) {
  // Indices line up with the defaults: psd_init_bevel's style 1 is "InrB" and its direction 0 is
  // "In  ".
  static constexpr Choice kStyles[] = {{"OtrB", 0}, {"InrB", 1}, {"Embs", 2}, {"PlEb", 3}, {"strokeEmboss", 4}};
  static constexpr Choice kDirections[] = {{"In  ", 0}, {"Out ", 1}};
  WalkEffect(document, [&](const psd_item_key& key) {
    if (Id(key, "enab")) {
      e->enabled = psd_read_bool(document);
    } else if (Id(key, "bvlS")) {
      ReadChoice(document, kStyles, &e->style);
    } else if (Id(key, "bvlT")) {
      e->technique = ReadTechnique(document);
    } else if (Id(key, "srgR")) {
      e->depth = ReadNumber(document);
    } else if (Id(key, "bvlD")) {
      ReadChoice(document, kDirections, &e->direction);
    } else if (Id(key, "blur")) {
      e->size = ReadNumber(document);
    } else if (Id(key, "Sftn")) {
      e->soften = ReadNumber(document);
    } else if (Id(key, "lagl")) {
      e->angle = ReadNumber(document);
    } else if (Id(key, "uglg")) {
      e->use_global_angle = psd_read_bool(document);
    } else if (Id(key, "Lald")) {
      e->altitude = ReadNumber(document);
    } else if (Id(key, "TrnS")) {
      // In the bevel, TrnS fills the gloss contour and MpgS fills the shape contour. In the satin,
      // MpgS fills its only contour.
      psd_read_contour(document, e->gloss_contour);
    } else if (psd_key_is(key, "antialiasGloss")) {
      e->anti_aliased_gloss = psd_read_bool(document);
    } else if (Id(key, "hglM")) {
      e->highlight_blend_mode = ReadBlend(document);
    } else if (Id(key, "hglC")) {
      // Each bevel color also sets its native copy, as in the shadow, glow and color overlay
      // readers. Satin and stroke store only color.
      e->highlight_color = e->highlight_native_color = psd_read_rgb_color(document);
    } else if (Id(key, "hglO")) {
      e->highlight_opacity = ReadPercentage(document);
    } else if (Id(key, "sdwM")) {
      e->shadow_blend_mode = ReadBlend(document);
    } else if (Id(key, "sdwC")) {
      e->shadow_color = e->shadow_native_color = psd_read_rgb_color(document);
    } else if (Id(key, "sdwO")) {
      e->shadow_opacity = ReadPercentage(document);
    } else if (psd_key_is(key, "useShape")) {
      e->use_shape = psd_read_bool(document);
    } else if (Id(key, "MpgS")) {
      psd_read_contour(document, e->shape_contour);
    } else if (Id(key, "AntA")) {
      e->anti_aliased = psd_read_bool(document);
    } else if (Id(key, "Inpr")) {
      e->range = ReadNumber(document);
    } else if (psd_key_is(key, "useTexture")) {
      e->use_texture = psd_read_bool(document);
    } else if (Id(key, "Ptrn")) {
      psd_read_pattern_ref(document, &e->pattern);
    } else if (Id(key, "Scl ")) {
      e->scale = ReadNumber(document);
    } else if (psd_key_is(key, "textureDepth")) {
      e->texture_depth = ReadNumber(document);
    } else if (Id(key, "InvT")) {
      e->invert_texture = psd_read_bool(document);
    } else if (Id(key, "Algn")) {
      e->align = psd_read_bool(document);
    } else if (psd_key_is(key, "phase")) {
      psd_read_point(document, &e->phase_x, &e->phase_y);
    } else {
      return false;
    }
    return true;
  });
}

void ReadSatin(psd_document* document, psd_satin_effect* e) {
  WalkEffect(document, [&](const psd_item_key& key) {
    if (Id(key, "enab")) {
      e->enabled = psd_read_bool(document);
    } else if (Id(key, "Md  ")) {
      e->blend_mode = ReadBlend(document);
    } else if (Id(key, "Clr ")) {
      e->color = psd_read_rgb_color(document);
    } else if (Id(key, "Opct")) {
      e->opacity = ReadPercentage(document);
    } else if (Id(key, "lagl")) {
      e->angle = ReadNumber(document);
    } else if (Id(key, "Dstn")) {
      e->distance = ReadNumber(document);
    } else if (Id(key, "blur")) {
      e->size = ReadNumber(document);
    } else if (Id(key, "MpgS")) {
      psd_read_contour(document, e->contour);
    } else if (Id(key, "AntA")) {
      e->anti_aliased = psd_read_bool(document);
    } else if (Id(key, "Invr")) {
      e->invert = psd_read_bool(document);
    } else {
      return false;
    }
    return true;
  });
}

void ReadColorOverlay(psd_document* document, psd_color_overlay_effect* e) {
  WalkEffect(document, [&](const psd_item_key& key) {
    if (Id(key, "enab")) {
      e->enabled = psd_read_bool(document);
    } else if (Id(key, "Md  ")) {
      e->blend_mode = ReadBlend(document);
    } else if (Id(key, "Clr ")) {
      e->color = e->native_color = psd_read_rgb_color(document);
    } else if (Id(key, "Opct")) {
      e->opacity = ReadPercentage(document);
    } else {
      return false;
    }
    return true;
  });
}

void ReadGradientOverlay(psd_document* document, psd_gradient_overlay_effect* e) {
  WalkEffect(document, [&](const psd_item_key& key) {
    if (Id(key, "enab")) {
      e->enabled = psd_read_bool(document);
    } else if (Id(key, "Md  ")) {
      e->blend_mode = ReadBlend(document);
    } else if (Id(key, "Opct")) {
      e->opacity = ReadPercentage(document);
    } else if (Id(key, "Grad")) {
      psd_read_gradient(document, &e->gradient);
    } else if (Id(key, "Rvrs")) {
      e->reverse = psd_read_bool(document);
    } else if (Id(key, "Type")) {
      e->gradient_type = ReadGradientType(document);
    } else if (Id(key, "Algn")) {
      e->align = psd_read_bool(document);
    } else if (Id(key, "Angl")) {
      e->angle = ReadNumber(document);
    } else if (Id(key, "Scl ")) {
      e->scale = ReadNumber(document);
    } else if (Id(key, "Ofst")) {
      psd_read_point(document, &e->offset_x, &e->offset_y);
    } else {
      return false;
    }
    return true;
  });
}

// The phase of the pattern overlay and of the stroke is consumed and
// stored as (0, 0), as the effect records have always held it.
void ReadDroppedPoint(psd_document* document, int32_t* x, int32_t* y) {
  // The point is still read through psd_read_point so the stream advances past it; only the stored
  // values are replaced.
  psd_read_point(document, x, y);
  *x = 0;
  *y = 0;
}

void ReadPatternOverlay(psd_document* document, psd_pattern_overlay_effect* e) {
  WalkEffect(document, [&](const psd_item_key& key) {
    if (Id(key, "enab")) {
      e->enabled = psd_read_bool(document);
    } else if (Id(key, "Md  ")) {
      e->blend_mode = ReadBlend(document);
    } else if (Id(key, "Opct")) {
      e->opacity = ReadPercentage(document);
    } else if (Id(key, "Ptrn")) {
      psd_read_pattern_ref(document, &e->pattern);
    } else if (Id(key, "Scl ")) {
      e->scale = ReadNumber(document);
    } else if (Id(key, "Algn")) {
      e->align = psd_read_bool(document);
    } else if (psd_key_is(key, "phase")) {
      ReadDroppedPoint(document, &e->phase_x, &e->phase_y);
    } else {
      return false;
    }
    return true;
  });
}

void ReadStroke(psd_document* document, psd_stroke_effect* e) {
  // Position 0 ("OutF") and fill 0 ("SClr") match psd_init_stroke's defaults.
  static constexpr Choice kPositions[] = {{"OutF", 0}, {"InsF", 1}, {"CtrF", 2}};
  static constexpr Choice kFills[] = {{"SClr", 0}, {"GrFl", 1}, {"Ptrn", 2}};
  WalkEffect(document, [&](const psd_item_key& key) {
    if (Id(key, "enab")) {
      e->enabled = psd_read_bool(document);
    } else if (Id(key, "Styl")) {
      ReadChoice(document, kPositions, &e->position);
    } else if (Id(key, "PntT")) {
      ReadChoice(document, kFills, &e->fill_kind);
    } else if (Id(key, "Md  ")) {
      e->blend_mode = ReadBlend(document);
    } else if (Id(key, "Opct")) {
      e->opacity = ReadPercentage(document);
    } else if (Id(key, "Sz  ")) {
      e->size = ReadNumber(document);
    } else if (Id(key, "Clr ")) {
      e->color = psd_read_rgb_color(document);
    } else if (Id(key, "Grad")) {
      psd_read_gradient(document, &e->gradient);
    } else if (Id(key, "Type")) {
      e->gradient_type = ReadGradientType(document);
    } else if (Id(key, "Rvrs")) {
      e->reverse = psd_read_bool(document);
    } else if (Id(key, "Algn")) {
      e->align = psd_read_bool(document);
    } else if (Id(key, "Angl")) {
      e->angle = ReadNumber(document);
    } else if (Id(key, "Scl ")) {
      // The scale is routed by fill_kind as set so far, so it is stored only if PntT came earlier
      // in the stream. With fill_kind 0, or with PntT later, the value is read and dropped. For
      // example, PntT "GrFl" followed by Scl 80 stores gradient_scale 80, and pattern_scale stays
      // 100.
      const int32_t scale = ReadNumber(document);
      if (e->fill_kind == 1) e->gradient_scale = scale;
      if (e->fill_kind == 2) e->pattern_scale = scale;
    } else if (Id(key, "Ofst")) {
      psd_read_point(document, &e->offset_x, &e->offset_y);
    } else if (Id(key, "Ptrn")) {
      psd_read_pattern_ref(document, &e->pattern);
    } else if (Id(key, "Lnkd")) {
      e->link_with_layer = psd_read_bool(document);
    } else if (psd_key_is(key, "phase")) {
      ReadDroppedPoint(document, &e->phase_x, &e->phase_y);
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace

// Both read paths call the matching init function just before reading an effect, so an item absent
// from the stream leaves the value set here. The opacities 191 and 128 are what ReadPercentage
// yields for 75 and 50.
void psd_init_drop_shadow(psd_shadow_effect* e) {
  e->enabled = 0;
  e->blend_mode = 3;
  e->color = e->native_color = 0xFF000000;
  e->opacity = 191;
  e->angle = 120;
  e->use_global_angle = 1;
  e->distance = 5;
  e->spread = 0;
  e->size = 5;
  IdentityContour(e->contour);
  e->anti_aliased = 0;
  e->noise = 0;
  e->layer_conceals = 0;
}

// Inner shadow shares the drop shadow's record type and defaults. layer_conceals is set here too,
// but only the drop-shadow walk can change it.
void psd_init_inner_shadow(psd_shadow_effect* e) { psd_init_drop_shadow(e); }

void psd_init_outer_glow(psd_glow_effect* e) {
  e->enabled = 0;
  e->blend_mode = 7;
  e->opacity = 191;
  e->noise = 0;
  e->fill_kind = 0;
  e->color = e->native_color = 0xFFFFFFBE;
  e->technique = 0;
  e->spread = 0;
  e->size = 5;
  IdentityContour(e->contour);
  e->anti_aliased = 0;
  e->range = 50;
  e->jitter = 0;
}

void psd_init_inner_glow(psd_glow_effect* e) {
  psd_init_outer_glow(e);
  // Source 1 matches "SrcE" in ReadGlow's table; the old form's version-2 flag can turn it to 0.
  e->source = 1;
}

void psd_init_bevel(psd_bevel_effect* e) {
  e->enabled = 0;
  e->style = 1;
  e->technique = 2;
  e->depth = 100;
  e->direction = 0;
  e->size = 5;
  e->soften = 0;
  e->angle = 120;
  e->use_global_angle = 1;
  e->altitude = 30;
  IdentityContour(e->gloss_contour);
  e->anti_aliased_gloss = 0;
  e->highlight_blend_mode = 7;
  e->highlight_color = e->highlight_native_color = 0xFFFFFFFF;
  e->highlight_opacity = 191;
  e->shadow_blend_mode = 7;
  e->shadow_color = e->shadow_native_color = 0xFF000000;
  e->shadow_opacity = 191;
  e->use_shape = 0;
  IdentityContour(e->shape_contour);
  e->anti_aliased = 0;
  e->range = 50;
  e->use_texture = 0;
  e->scale = 100;
  e->texture_depth = 100;
  e->invert_texture = 0;
  e->align = 1;
  e->phase_x = e->phase_y = 0;
}

void psd_init_satin(psd_satin_effect* e) {
  e->enabled = 0;
  e->blend_mode = 3;
  e->color = 0xFF000000;
  e->opacity = 128;
  e->angle = 19;
  e->distance = 11;
  e->size = 14;
  IdentityContour(e->contour);
  e->anti_aliased = 0;
  e->invert = 1;
}

void psd_init_color_overlay(psd_color_overlay_effect* e) {
  e->enabled = 0;
  e->blend_mode = 0;
  e->color = 0xFFFF0000;
  e->opacity = 255;
  // native_color starts at 0 while color holds a value. Both readers overwrite native_color
  // together with color when a color arrives.
  e->native_color = 0;
}

void psd_init_gradient_overlay(psd_gradient_overlay_effect* e) {
  e->enabled = 0;
  e->blend_mode = 0;
  e->opacity = 255;
  e->reverse = 0;
  e->gradient_type = 0;
  e->align = 1;
  e->angle = 90;
  e->scale = 100;
  e->offset_x = e->offset_y = 0;
}

void psd_init_pattern_overlay(psd_pattern_overlay_effect* e) {
  e->enabled = 0;
  e->blend_mode = 0;
  e->opacity = 255;
  e->scale = 100;
  e->align = 1;
  e->phase_x = e->phase_y = 0;
}

void psd_init_stroke(psd_stroke_effect* e) {
  e->enabled = 0;
  e->size = 3;
  e->position = 0;
  e->blend_mode = 0;
  e->opacity = 255;
  e->fill_kind = 0;
  e->color = 0xFFFF0000;
  e->reverse = 0;
  e->gradient_type = 0;
  e->align = 1;
  e->angle = 90;
  // The stroke keeps separate gradient and pattern scales, because the single "Scl " item is
  // routed to one of them by fill_kind.
  e->gradient_scale = 100;
  e->offset_x = e->offset_y = 0;
  e->pattern_scale = 100;
  e->link_with_layer = 1;
  e->phase_x = e->phase_y = 0;
}

psd_result psd_read_effects_layer(psd_document* document, psd_layer_record* record) {
  psd_result status;
  // The effects record is appended to the layer record before any bytes are checked; if the append
  // fails, its status is returned unchanged.
  auto* effects = psd_append_info<psd_effects>(record, psd_info_effects, &status);
  if (!effects) return status;
  // Only version 0 is accepted, followed by an entry count read as int16. That count includes the
  // common-state entry, which is handled but never marked as an effect.
  if (psd_read_u16(document) != 0) return psd_status_bad_effects_version;
  effects->effect_count = static_cast<int16_t>(psd_read_u16(document));
  for (int32_t i = 0; i < effects->effect_count; ++i) {
    // Every entry opens with the signature and a four-character key. An unknown key ends the whole
    // read with an error, since no entry is stepped over by its size.
    if (psd_read_u32(document) != k8BIM) return psd_status_bad_effect_signature;
    psd_result r = psd_status_success;
    psd_effect_slot slot;
    switch (psd_read_u32(document)) {
      // The common-state entry holds a dropped size word, a version that must be 0, the visibility
      // flag and two trailing bytes. continue bypasses MarkRead, so this entry claims no slot.
      case psd_key("cmnS"):
        psd_read_u32(document);
        if (psd_read_u32(document) != 0) return psd_status_bad_common_state_version;
        effects->visible = psd_read_bool(document);
        psd_read_u16(document);
        continue;
      case psd_key("dsdw"):
        // Init runs before the read, so fields this layout lacks, such as noise and the contour,
        // keep their defaults.
        psd_init_drop_shadow(&effects->drop_shadow);
        r = ReadShadowEntry(document, &effects->drop_shadow);
        slot = psd_effect_drop_shadow;
        break;
      case psd_key("isdw"):
        psd_init_inner_shadow(&effects->inner_shadow);
        r = ReadShadowEntry(document, &effects->inner_shadow);
        slot = psd_effect_inner_shadow;
        break;
      case psd_key("oglw"):
        psd_init_outer_glow(&effects->outer_glow);
        r = ReadGlowEntry(document, &effects->outer_glow, false);
        slot = psd_effect_outer_glow;
        break;
      case psd_key("iglw"):
        psd_init_inner_glow(&effects->inner_glow);
        r = ReadGlowEntry(document, &effects->inner_glow, true);
        slot = psd_effect_inner_glow;
        break;
      case psd_key("bevl"):
        psd_init_bevel(&effects->bevel);
        r = ReadBevelEntry(document, &effects->bevel);
        slot = psd_effect_bevel;
        break;
      case psd_key("sofi"):
        psd_init_color_overlay(&effects->color_overlay);
        r = ReadColorOverlayEntry(document, &effects->color_overlay);
        slot = psd_effect_color_overlay;
        break;
      default:
        return psd_status_bad_effect_key;
    }
    // A failed entry returns at once. The effect keeps whatever was read so far but its slot is
    // not marked, and later entries are not read.
    if (r != psd_status_success) return r;
    MarkRead(effects, slot);
  }
  return psd_status_success;
}

psd_result psd_read_effects_descriptor(psd_document* document, psd_layer_record* record) {
  psd_result status;
  // The descriptor form appends its record under a different info kind from the old form.
  auto* effects = psd_append_info<psd_effects>(record, psd_info_effects_descriptor, &status);
  if (!effects) return status;
  const uint32_t effects_version = psd_read_u32(document);
  const uint32_t descriptor_version = psd_read_u32(document);
  // Only effects version 0 with descriptor version 16 is accepted. The class header after the name
  // follows the same length-or-ID rule as in WalkEffect.
  if (effects_version != 0 || descriptor_version != 16) return psd_status_bad_effects_version;
  psd_skip_unicode_string(document);
  const uint32_t class_length = psd_read_u32(document);
  psd_skip_bytes(document, class_length == 0 ? 4 : int64_t{class_length});

  const uint32_t count = psd_read_u32(document);
  psd_item_key key;
  for (uint32_t i = 0; i < count && psd_bytes_left(document) > 0; ++i) {
    psd_read_item_key(document, &key);
    psd_effect_slot slot;
    // This effect is keyed by a name, so it is tested before the named-key skip below; every other
    // named item is stepped over.
    if (psd_key_is(key, "patternFill")) {
      psd_init_pattern_overlay(&effects->pattern_overlay);
      ReadPatternOverlay(document, &effects->pattern_overlay);
      slot = psd_effect_pattern_overlay;
    } else if (key.named) {
      psd_skip_item(document, key.type);
      continue;
    } else {
      switch (key.id) {
        // For the scale item, its four-byte tag and double are read and dropped. The next item is
        // then consumed in the same pass by bumping i: its key is skipped, four bytes are dropped,
        // and its value is read as the visibility flag. If Scl is the last counted item, the read
        // ends successfully here.
        case psd_key("Scl "):
          psd_read_u32(document);
          psd_read_double(document);
          if (++i >= count) return psd_status_success;
          psd_skip_key(document);  // the next item's key and type, not examined
          psd_read_u32(document);
          effects->visible = psd_read_bool(document);
          continue;
        case psd_key("DrSh"):
          psd_init_drop_shadow(&effects->drop_shadow);
          ReadShadow(document, &effects->drop_shadow, true);
          slot = psd_effect_drop_shadow;
          break;
        case psd_key("IrSh"):
          psd_init_inner_shadow(&effects->inner_shadow);
          ReadShadow(document, &effects->inner_shadow, false);
          slot = psd_effect_inner_shadow;
          break;
        case psd_key("OrGl"):
          psd_init_outer_glow(&effects->outer_glow);
          ReadGlow(document, &effects->outer_glow, false);
          slot = psd_effect_outer_glow;
          break;
        case psd_key("IrGl"):
          psd_init_inner_glow(&effects->inner_glow);
          ReadGlow(document, &effects->inner_glow, true);
          slot = psd_effect_inner_glow;
          break;
        case psd_key("ebbl"):
          psd_init_bevel(&effects->bevel);
          ReadBevel(document, &effects->bevel);
          slot = psd_effect_bevel;
          break;
        case psd_key("ChFX"):
          psd_init_satin(&effects->satin);
          ReadSatin(document, &effects->satin);
          slot = psd_effect_satin;
          break;
        case psd_key("SoFi"):
          psd_init_color_overlay(&effects->color_overlay);
          ReadColorOverlay(document, &effects->color_overlay);
          slot = psd_effect_color_overlay;
          break;
        case psd_key("GrFl"):
          psd_init_gradient_overlay(&effects->gradient_overlay);
          ReadGradientOverlay(document, &effects->gradient_overlay);
          slot = psd_effect_gradient_overlay;
          break;
        case psd_key("FrFX"):
          psd_init_stroke(&effects->stroke);
          ReadStroke(document, &effects->stroke);
          slot = psd_effect_stroke;
          break;
        default:
          // Unknown IDs are skipped by their type, so an unrecognized effect kind does not break
          // the walk.
          psd_skip_item(document, key.type);
          continue;
      }
    }
    // Counts only recognized effects. Unlike the old form, the count is built up rather than read
    // from the stream. The Scl and visibility pair and skipped items do not add to it.
    ++effects->effect_count;
    MarkRead(effects, slot);
  }
  return psd_status_success;
}

void psd_free_effects(psd_effects* effects) {
  // A null pointer is accepted and ignored. The gradients and pattern references held by the two
  // glows, the gradient and pattern overlays, the bevel and the stroke are released before the
  // record itself goes to psd_free.
  if (!effects) return;
  psd_free_gradient(&effects->outer_glow.gradient);
  psd_free_gradient(&effects->inner_glow.gradient);
  psd_free_gradient(&effects->gradient_overlay.gradient);
  psd_free_gradient(&effects->stroke.gradient);
  psd_free_pattern_ref(&effects->bevel.pattern);
  psd_free_pattern_ref(&effects->pattern_overlay.pattern);
  psd_free_pattern_ref(&effects->stroke.pattern);
  psd_free(effects);
}
