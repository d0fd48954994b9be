// Fill layers: solid colour, gradient and pattern, each one descriptor.
#include "psd/psd.h"

namespace {

// Class ID of a descriptor head: stored when given as a four-character ID.
uint32_t ReadClassId(psd_document* document) {
  // A length of zero means the class ID is a four-character key held in the next four bytes. Any
  // other length is a string of that many bytes, which is stepped over, and 0 is returned in place
  // of a key.
  const uint32_t length = psd_read_u32(document);
  if (length == 0) return psd_read_u32(document);
  psd_skip_bytes(document, length);
  return 0;
}

// A unit word and a double, truncated toward zero.
int32_t ReadNumber(psd_document* document) {
  // The unit word is read and dropped, so the value is kept as stored whatever unit it names. For
  // example, a stored 150.7 becomes 150.
  psd_read_u32(document);
  return psd_truncate(psd_read_double(document));
}

// Walks a descriptor's items; `read` takes an ID-keyed item and answers
// whether it consumed it. Everything else is stepped over by its type.
template <class Read>
void WalkItems(psd_document* document, Read read) {
  const uint32_t count = psd_read_u32(document);
  psd_item_key key;
  // The loop also stops once no bytes are left, so a count larger than the data cannot keep it
  // reading past the end.
  for (uint32_t i = 0; i < count && psd_bytes_left(document) > 0; ++i) {
    psd_read_item_key(document, &key);
    // Items keyed by a name string never reach `read`. Skipping goes by the key's type, so a
    // reader that returns true must consume the whole value.
    if (key.named || !read(key.id)) psd_skip_item(document, key.type);
  }
}

}  // namespace

psd_result psd_read_solid_fill(psd_document* document, psd_layer_record* record) {
  psd_result status;
  auto* block = psd_append_info<psd_solid_fill>(record, psd_info_solid_fill, &status, psd_layer_solid_fill);
  if (!block) return status;
  // Only version 16 is accepted. On any other version the block already appended stays in the
  // record with its defaults.
  if (psd_read_u32(document) != 16) return psd_status_bad_solid_fill_version;
  psd_skip_unicode_string(document);
  psd_read_u32(document);
  // The class ID is taken as a four-byte key, without the length check ReadClassId makes.
  block->class_id = psd_read_u32(document);
  psd_skip_bytes(document, 16);  // item count, the first item's key and type
  block->color = psd_read_rgb_color(document);
  return psd_status_success;
}

psd_result psd_read_gradient_fill(psd_document* document, psd_layer_record* record) {
  psd_result status;
  auto* block = psd_append_info<psd_gradient_fill>(record, psd_info_gradient_fill, &status, psd_layer_gradient_fill);
  if (!block) return status;
  // These defaults hold when the descriptor has no "Scl " or "Algn" item.
  block->scale = 100;
  block->align = 1;
  if (psd_read_u32(document) != 16) return psd_status_bad_gradient_fill_version;
  psd_skip_unicode_string(document);
  block->class_id = ReadClassId(document);
  WalkItems(document, [&](uint32_t id) {
    switch (id) {
      case psd_key("Algn"):
        block->align = psd_read_bool(document);
        return true;
      case psd_key("Angl"):
        // The unit word is dropped. The angle keeps its fraction, unlike the scale, which is
        // truncated.
        psd_read_u32(document);
        block->angle = psd_read_double(document);
        return true;
      case psd_key("Dthr"):
        block->dither = psd_read_bool(document);
        return true;
      case psd_key("Grad"):
        psd_read_gradient(document, &block->gradient);
        return true;
      case psd_key("Rvrs"):
        block->reverse = psd_read_bool(document);
        return true;
      case psd_key("Scl "):
        block->scale = ReadNumber(document);
        return true;
      case psd_key("Type"):
        // Eight bytes before the type value are passed over unread.
        psd_skip_bytes(document, 8);
        block->gradient_type = psd_read_gradient_type(document);
        return true;
      default:
        return false;
    }
  });
  return psd_status_success;
}

psd_result psd_read_pattern_fill(psd_document* document, psd_layer_record* record) {
  psd_result status;
  auto* block = psd_append_info<psd_pattern_fill>(record, psd_info_pattern_fill, &status, psd_layer_pattern_fill);
  if (!block) return status;
  if (psd_read_u32(document) != 16) return psd_status_bad_pattern_fill_version;
  psd_skip_unicode_string(document);
  block->class_id = ReadClassId(document);
  WalkItems(document, [&](uint32_t id) {
    if (id == psd_key("Ptrn")) {
      psd_read_pattern_ref(document, &block->pattern);
    } else if (id == psd_key("Scl ")) {
      block->scale = ReadNumber(document);
    } else {
      return false;
    }
    return true;
  });
  return psd_status_success;
}
