// Type tool block ("tySh"): transform, fonts, character styles, placement,
// lines, colour and anti-aliasing, in a fixed layout.
#include <algorithm>

#include "psd/psd.h"

namespace {

// The unsigned bits are read as two's complement, so 0xFFFF gives -1 and a failed read gives 0.
int16_t ReadS16(psd_document* document) { return static_cast<int16_t>(psd_read_u16(document)); }
int32_t ReadS32(psd_document* document) { return static_cast<int32_t>(psd_read_u32(document)); }

// A length byte and that many characters into a 256-byte field.
void ReadShortString(psd_document* document, char field[256]) {
  // The length byte limits the copy to 255 bytes, which fits in the field. A short read copies
  // fewer bytes.
  psd_buffered_read(document, field, psd_read_u8(document));
}

// Records for a stored count, no more than the block can hold at `stored`
// bytes each (a negative count cannot be made). Gives the count made.
template <class T, class Count>
T* AllocRecords(psd_document* document, int64_t count, int64_t stored, Count* made) {
  // The stored count is capped by what the block's remaining bytes could hold. For example, 1000
  // faces with 150 bytes left at 15 bytes each makes 10. A negative count goes through unchanged,
  // and psd_alloc_array refuses it.
  if (count > 0) count = std::min(count, psd_bytes_left(document) / stored);
  T* records = static_cast<T*>(psd_alloc_array(count, sizeof(T)));
  // The count is written only when the allocation succeeds, so the loops below never run past a
  // null array.
  if (records) *made = static_cast<Count>(count);
  return records;
}

psd_result ReadFaces(psd_document* document, psd_type_tool* block) {
  // Each face takes at least 15 bytes: tag 2, font type 4, three length bytes, script 2 and axis
  // count 4.
  block->faces = AllocRecords<psd_type_face>(document, ReadS16(document), 15, &block->face_count);
  if (!block->faces) return psd_status_malloc_failed;
  for (int16_t i = 0; i < block->face_count; ++i) {
    psd_type_face& face = block->faces[i];
    face.tag = ReadS16(document);
    face.font_type = ReadS32(document);
    ReadShortString(document, face.font_name);
    ReadShortString(document, face.family_name);
    ReadShortString(document, face.style_name);
    face.script = ReadS16(document);
    // Each axis value takes 4 bytes.
    face.axis_values = AllocRecords<int32_t>(document, ReadS32(document), 4, &face.axis_count);
    if (!face.axis_values) return psd_status_malloc_failed;
    for (int32_t a = 0; a < face.axis_count; ++a) face.axis_values[a] = ReadS32(document);
  }
  return psd_status_success;
}

}  // namespace

psd_result psd_read_type_tool(psd_document* document, psd_layer_record* record) {
  psd_result status;
  // The block is attached to the record before anything is read, so after a later failure it stays
  // attached with its arrays partly filled.
  auto* block = psd_append_info<psd_type_tool>(record, psd_info_type_tool, &status);
  if (!block) return status;
  for (double& v : block->transform) v = psd_read_double(document);
  if (psd_result r = ReadFaces(document, block); r != psd_status_success) return r;

  // Each style is 25 bytes: two 2-byte fields, five 4-byte fields and three single bytes.
  block->styles = AllocRecords<psd_type_style>(document, ReadS16(document), 25, &block->style_count);
  if (!block->styles) return psd_status_malloc_failed;
  for (int16_t i = 0; i < block->style_count; ++i) {
    psd_type_style& style = block->styles[i];
    style.tag = ReadS16(document);
    style.face_tag = ReadS16(document);
    style.size = ReadS32(document);
    style.tracking = ReadS32(document);
    style.kerning = ReadS32(document);
    style.leading = ReadS32(document);
    style.baseline_shift = ReadS32(document);
    style.auto_kern = psd_read_bool(document);
    // The byte between auto_kern and rotate is read and discarded.
    psd_read_u8(document);
    style.rotate = psd_read_bool(document);
  }

  block->text_type = ReadS16(document);
  block->scaling_factor = ReadS32(document);
  block->char_count = ReadS32(document);
  block->horizontal_placement = ReadS32(document);
  block->vertical_placement = ReadS32(document);
  block->selection_start = ReadS32(document);
  block->selection_end = ReadS32(document);

  // Each line is 12 bytes: one 4-byte count and four 2-byte fields.
  block->lines = AllocRecords<psd_type_line>(document, ReadS16(document), 12, &block->line_count);
  if (!block->lines) return psd_status_malloc_failed;
  for (int16_t i = 0; i < block->line_count; ++i) {
    psd_type_line& line = block->lines[i];
    line.char_count = ReadS32(document);
    line.orientation = ReadS16(document);
    line.alignment = ReadS16(document);
    line.character = ReadS16(document);
    line.style = ReadS16(document);
  }
  block->color = psd_read_color(document);
  block->anti_alias = psd_read_bool(document);
  return psd_status_success;
}

void psd_free_type_tool(psd_type_tool* block) {
  if (block->faces) {
    // The faces array is zero-filled, so faces that were never reached after a failed axis
    // allocation hold null axis arrays, and psd_free skips those.
    for (int16_t i = 0; i < block->face_count; ++i) psd_free(block->faces[i].axis_values);
  }
  psd_free(block->faces);
  psd_free(block->styles);
  psd_free(block->lines);
  psd_free(block);
}
