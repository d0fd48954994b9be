// File header and colour mode data (the palette of indexed pictures).
#include <algorithm>

#include "psd/psd.h"

namespace {

uint32_t BigEndian32(const uint8_t* p) {
  // The most significant byte comes first. For example, the bytes 00 00 01 00 give 256.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool ValidColorMode(int32_t mode) { return (mode >= 0 && mode <= 4) || (mode >= 7 && mode <= 9); }

}  // namespace

psd_result psd_read_header(psd_document* document) {
  uint8_t header[26];
  // The 26 bytes hold the signature, the version, then channels at offset 12, height at 14, width
  // at 18, depth at 22 and mode at 24. Bytes 6 to 11 are never read.
  if (psd_buffered_read(document, header, sizeof header) < 26) return psd_status_short_read;
  if (BigEndian32(header) != 0x38425053) return psd_status_bad_signature;  // "8BPS"
  if (BigEndian16(header + 4) != 1) return psd_status_bad_version;
  document->channels = BigEndian16(header + 12);
  document->first_extra = document->channels;
  // A stored height or width of 2^31 or more turns negative here and fails the dimension check
  // below.
  document->height = static_cast<int32_t>(BigEndian32(header + 14));
  document->width = static_cast<int32_t>(BigEndian32(header + 18));
  document->depth = BigEndian16(header + 22);
  if (document->depth != 1 && document->depth != 8 && document->depth != 16) return psd_status_bad_depth;
  document->color_mode = static_cast<int16_t>(BigEndian16(header + 24));
  if (!ValidColorMode(document->color_mode)) return psd_status_bad_color_mode;
  // Every later section sizes its planes from these: refuse what no picture can have.
  if (document->width <= 0 || document->height <= 0) return psd_status_bad_dimensions;
  // The product is taken in 64 bits because 65536 × 65536 would overflow 32. A max_pixels of 0 or
  // less applies no limit.
  if (document->max_pixels > 0 && int64_t{document->width} * document->height > document->max_pixels)
    return psd_status_bad_dimensions;
  if (document->channels < psd_mode_channel_count(document->color_mode)) return psd_status_bad_channel_count;
  return psd_status_success;
}

psd_result psd_read_mode_data(psd_document* document) {
  // A stored length of 2^31 or more reads as negative and is treated like an empty section.
  int32_t length = static_cast<int32_t>(psd_read_u32(document));
  document->palette_count = length;
  if (length <= 0) return psd_status_success;
  const int64_t section_start = document->total;
  // A length beyond the data is a truncated file: the palette holds only what exists.
  int64_t available = std::min<int64_t>(length, psd_stream_remaining(document));
  // For example, a length of 768 gives 256 entries. A length of 770 also gives 256, and its 2
  // extra bytes are passed over by the final skip.
  document->palette_count = static_cast<int32_t>(available / 3);
  const int64_t entries = document->palette_count;
  document->palette = static_cast<uint32_t*>(psd_alloc_zeroed(entries * 4));
  auto* planar = static_cast<uint8_t*>(psd_alloc_zeroed(entries * 3));
  if (!document->palette || !planar) {
    psd_free(document->palette);
    psd_free(planar);
    document->palette = nullptr;
    return psd_status_malloc_failed;
  }
  psd_buffered_read(document, planar, entries * 3);
  for (int64_t i = 0; i < entries; ++i) {
    // The data is planar: all reds, then all greens, then all blues. With 256 entries, the green
    // of entry 5 is byte 261.
    uint32_t red = planar[i], green = planar[entries + i], blue = planar[2 * entries + i];
    document->palette[i] = 0xFF000000u | red << 16 | green << 8 | blue;
  }
  psd_free(planar);
  // The skip is measured from the section start by the stated length, so the position ends after
  // the section however much of it the palette used.
  psd_skip_to(document, section_start, length);
  return psd_status_success;
}

void psd_free_mode_data(psd_document* document) {
  psd_release(document->palette);
}
