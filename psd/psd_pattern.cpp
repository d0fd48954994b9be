// Patterns of the "Patt" and "Pat2" blocks: a small picture stored as a
// list of channel entries, each with its own compression, decoded with the
// document's sample depth into the shared planes and converted to ARGB.
#include <algorithm>
#include <cstring>

#include "psd/psd.h"

namespace {

// Planes kept for a colour mode: its colour channels and one transparency.
int32_t PatternPlanes(int32_t color_mode) {
  // Bitmap and indexed keep one plane and no transparency plane; grayscale and duotone keep two;
  // CMYK keeps five; any mode not listed keeps four. This count caps how many written entries
  // psd_read_pattern decodes, and it sizes the shared plane buffer.
  switch (color_mode) {
    case psd_mode_bitmap:
    case psd_mode_indexed:
      return 1;
    case psd_mode_grayscale:
    case psd_mode_duotone:
      return 2;
    case psd_mode_cmyk:
      return 5;
    default:
      return 4;
  }
}

// Owns the indexed colour table for one call of psd_read_pattern, and its destructor frees it on
// every return path, including the early error returns.
struct Palette {
  uint32_t* words = nullptr;
  ~Palette() { psd_free(words); }
};

// Reads 256 RGB triples (768 bytes) and packs each into a word with psd_make_argb. The table is
// always a full 256 entries, which is why PatternToBgra allows indices up to 256.
psd_result ReadPalette(psd_document* document, Palette* palette) {
  palette->words = static_cast<uint32_t*>(psd_alloc(256 * 4));
  if (!palette->words) return psd_status_malloc_failed;
  for (int i = 0; i < 256; ++i) {
    int32_t r = psd_read_u8(document), g = psd_read_u8(document), b = psd_read_u8(document);
    palette->words[i] = psd_make_argb(r, g, b);
  }
  return psd_status_success;
}

// Makes room for one more record at index pattern_count. When the array is full, the capacity
// doubles with a floor of 4: 0 becomes 4, 4 becomes 8, 8 becomes 16. Only the counted records are
// copied into the new array.
psd_result GrowPatterns(psd_document* document) {
  if (document->pattern_count < document->pattern_capacity) return psd_status_success;
  const int64_t capacity = std::max<int64_t>(2 * int64_t{document->pattern_capacity}, 4);
  auto* grown = static_cast<psd_pattern*>(psd_alloc_array(capacity, sizeof(psd_pattern)));
  if (!grown) return psd_status_malloc_failed;
  if (document->patterns) {
    std::memcpy(grown, document->patterns, sizeof(psd_pattern) * static_cast<size_t>(document->pattern_count));
  }
  psd_free(document->patterns);
  document->patterns = grown;
  document->pattern_capacity = static_cast<int32_t>(capacity);
  return psd_status_success;
}

// Converts with the document's sample depth. bit_depth, the depth stored in the first written
// entry, is used only to turn away bitmap patterns that are not 1-bit.
void PatternToBgra(const psd_document* document, psd_pattern* pattern, int32_t bit_depth, const uint32_t* palette) {
  const int32_t mode = pattern->color_mode;
  const int32_t needed = psd_mode_channel_count(mode);
  // A pattern without its colour planes keeps cleared pixels.
  if (!psd_conversion_exists(mode, document->depth) || pattern->channel_count < needed) return;
  if (mode == psd_mode_bitmap && bit_depth != 1) return;
  psd_plane_set set =
      psd_planes_by_position(mode, pattern->channel_count, document->planes, document->plane_length);
  if (mode == psd_mode_indexed) {
    set.palette = palette;
    // The palette is null only when ReadPalette did not run, and then a limit of 0 makes no index
    // usable.
    set.palette_limit = palette ? 256 : 0;
    set.transparent_index = -1;
  }
  psd_planes_to_argb(mode, document->depth, set, pattern->width, pattern->height, pattern->pixels);
}

}  // namespace

// Reads one pattern record. start is taken after the length field, so psd_skip_to(start, length)
// lands on the next record however many bytes the entries consumed.
psd_result psd_read_pattern(psd_document* document) {
  int64_t length = psd_read_u32(document);
  // The stored length is rounded up to a multiple of 4: 101 becomes 104 and 104 stays 104.
  length = (length + 3) & ~int64_t{3};
  const int64_t start = document->total;
  if (psd_read_u32(document) != 1) return psd_status_bad_record_pattern;
  if (psd_result r = GrowPatterns(document); r != psd_status_success) return r;
  // A failed pattern left its record uncounted: release what it held.
  psd_pattern* pattern = &document->patterns[document->pattern_count];
  psd_free(pattern->name);
  psd_free(pattern->pixels);
  std::memset(pattern, 0, sizeof *pattern);

  const uint32_t mode = psd_read_u32(document);
  // Accepted modes are 0 to 4 and 7 to 9.
  if (mode == 5 || mode == 6 || mode > 9) return psd_status_bad_color_mode;
  pattern->color_mode = static_cast<int32_t>(mode);
  pattern->height = static_cast<int16_t>(psd_read_u16(document));
  pattern->width = static_cast<int16_t>(psd_read_u16(document));
  // The unit count is clamped to half the bytes left in the stream, so a huge stored count cannot
  // allocate more than the stream could fill.
  const int64_t name_length = std::min<int64_t>(psd_read_u32(document), psd_stream_remaining(document) / 2);
  pattern->name = static_cast<uint16_t*>(psd_alloc_array(name_length, 2));
  if (!pattern->name) return psd_status_malloc_failed;
  pattern->name_length = static_cast<int32_t>(name_length);
  psd_buffered_read(document, pattern->name, 2 * name_length);
  psd_buffered_read(document, pattern->identifier, psd_read_u8(document));

  Palette palette;
  if (mode == psd_mode_indexed) {
    if (psd_result r = ReadPalette(document, &palette); r != psd_status_success) return r;
  }
  pattern->vma_version = psd_read_u32(document);
  psd_read_u32(document);  // the list's length
  // Each bound is stored as 32 bits but kept as 16.
  pattern->rect_top = static_cast<int16_t>(psd_read_u32(document));
  pattern->rect_left = static_cast<int16_t>(psd_read_u32(document));
  pattern->rect_bottom = static_cast<int16_t>(psd_read_u32(document));
  pattern->rect_right = static_cast<int16_t>(psd_read_u32(document));
  const uint32_t entries = psd_read_u32(document);

  const int64_t height = pattern->height, width = pattern->width;
  const int32_t depth = document->depth;
  const int64_t plane_length = psd_plane_bytes(depth, width, height);
  const int32_t planes = PatternPlanes(pattern->color_mode);
  // The record's length must be plausible for a picture of 4 bytes per pixel.
  if (!psd_size_plausible(height * width * 4, length)) return psd_status_short_read;
  int32_t bit_depth = 0;
  bool first_written = true;
  // The loop ends when the entries run out or when 12 or fewer bytes of the record remain.
  for (uint32_t e = 0; e < entries && start + length - document->total > 12; ++e) {
    const uint32_t written = psd_read_u32(document);
    // 23 counts the fields read after this length: 4 for the depth, 18 skipped and 1 for the
    // compression byte. What remains is the channel data. A length under 23 moves on without
    // skipping anything.
    const int64_t data_length = int64_t{psd_read_u32(document)} - 23;
    if (data_length < 0) continue;
    const int32_t pixel_depth = static_cast<int32_t>(psd_read_u32(document));
    psd_skip_bytes(document, 18);
    const int32_t compression = psd_read_u8(document);
    // Unwritten entries, and entries beyond the planes of the mode, are passed over.
    if ((written & 0xFF) != 1 || pattern->channel_count >= planes) {
      psd_skip_bytes(document, data_length);
      continue;
    }
    // The first written entry fixes bit_depth and sizes the plane buffer once for every plane of
    // the mode. Dividing psd_max_memory by planes checks the product before it is formed.
    if (first_written) {
      first_written = false;
      bit_depth = pixel_depth;
      document->plane_length = plane_length;
      if (plane_length > psd_max_memory / planes ||
          !psd_grow_buffer(&document->planes, &document->planes_capacity, planes * plane_length, 0)) {
        return psd_status_malloc_failed;
      }
    }
    if (data_length > psd_stream_remaining(document)) return psd_status_short_read;
    if (!psd_grow_buffer(&document->scratch, &document->scratch_capacity, data_length, 0)) {
      return psd_status_malloc_failed;
    }
    if (psd_buffered_read(document, document->scratch, data_length) < data_length) return psd_status_short_read;
    // Each decoded entry goes into the next free plane, indexed by channel_count. Planes therefore
    // follow the order of written entries, not entry numbers.
    psd_result status =
        psd_decode_channel(compression, document->scratch, data_length,
                           document->planes + pattern->channel_count * plane_length, plane_length, height,
                           static_cast<int32_t>(width), depth);
    if (status != psd_status_success) return status;
    ++pattern->channel_count;
  }

  // The pixels are allocated even when no plane was decoded, so an early return in PatternToBgra
  // leaves them zeroed.
  pattern->pixels = static_cast<uint32_t*>(psd_alloc_zeroed(height * width * 4));
  if (!pattern->pixels) return psd_status_malloc_failed;
  PatternToBgra(document, pattern, bit_depth, palette.words);
  // The record is counted only here. Any earlier error leaves it in the slot uncounted, and the
  // next call or psd_free_patterns releases its blocks.
  ++document->pattern_count;
  psd_skip_to(document, start, length);
  return psd_status_success;
}

void psd_free_patterns(psd_document* document) {
  if (document->patterns) {
    // Records up to the capacity: a failed pattern's record holds blocks too.
    for (int32_t i = 0; i < document->pattern_capacity; ++i) {
      psd_free(document->patterns[i].name);
      psd_free(document->patterns[i].pixels);
    }
  }
  psd_release(document->patterns);
  document->pattern_count = 0;
  document->pattern_capacity = 0;
}
