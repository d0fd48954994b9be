// Image resources: the "8BIM" blocks after the colour mode data. Kept: the
// resolution, the extra channel table, the display and indexed colour
// information, thumbnails, version information and a few single values.
#include <algorithm>
#include <cstring>

#include "psd/psd.h"

namespace {

// The four bytes "8BIM" read as one big-endian word, which is compared with each block's
// signature.
constexpr uint32_t kSignature8BIM = 0x3842494D;

// The resource ids this reader keeps.
enum : uint16_t {
  kResolution = 1005,
  kChannelNames = 1006,
  kDisplayInfo = 1007,
  kCaption = 1008,
  kTargetLayer = 1024,
  kGroupIds = 1026,
  kThumbnailOld = 1033,
  kResource1034 = 1034,
  kThumbnail = 1036,
  kGlobalAngle = 1037,
  kResource1042 = 1042,
  kUnicodeChannelNames = 1045,
  kIndexCount = 1046,
  kTransparentIndex = 1047,
  kGlobalAltitude = 1049,
  kChannelIds = 1053,
  kVersionInfo = 1057,
};

// The most significant byte comes first: bytes 00 00 01 02 give 258.
uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Chooses which resource ids a load tag reads. Any tag not listed keeps every id, and ReadResource
// then passes over ids it has no case for.
bool Keeps(psd_load_tag tag, uint16_t id) {
  switch (tag) {
    case psd_load_merged_and_extra:
      return id == kChannelNames || id == kUnicodeChannelNames || id == kChannelIds;
    case psd_load_thumbnails:
      return id == kThumbnailOld || id == kThumbnail;
    case psd_load_resources_1058:
      return id == 1058 || id == 1059;
    default:
      return true;
  }
}

// A block's data read whole into memory, as far as the stream holds it.
struct WorkBlock {
  uint8_t* bytes = nullptr;
  int64_t size = 0;
  ~WorkBlock() { psd_free(bytes); }
};

// The size is clamped to what the stream still holds and then shrinks to what the read returned.
// The function returns false only when allocation fails.
bool ReadWorkBlock(psd_document* document, int64_t padded_size, WorkBlock* block) {
  block->size = std::min(padded_size, psd_stream_remaining(document));
  block->bytes = static_cast<uint8_t*>(psd_alloc_zeroed(block->size));
  if (!block->bytes) return false;
  block->size = psd_buffered_read(document, block->bytes, block->size);
  return true;
}

// Makes the extra channel table for `count` channels when none exists yet.
psd_result MakeExtraTable(psd_document* document, int64_t count) {
  psd_free(document->extra);  // an empty table made earlier
  document->extra = static_cast<psd_extra_channel*>(psd_alloc_zeroed(count * int64_t{sizeof(psd_extra_channel)}));
  if (!document->extra) return psd_status_malloc_failed;
  document->extra_count = static_cast<int32_t>(count);
  // This goes negative when a block lists more channels than the file has. Readers of first_extra
  // clamp it at 0.
  document->first_extra = document->channels - document->extra_count;
  return psd_status_success;
}

// Names are length-prefixed byte strings. When no table exists yet, the count pass sizes one from
// the block.
psd_result ReadChannelNames(psd_document* document, int64_t padded_size) {
  document->extra_present = true;
  WorkBlock block;
  if (!ReadWorkBlock(document, padded_size, &block)) return psd_status_malloc_failed;
  if (document->extra_count == 0) {
    int64_t count = 0;
    // The loop needs at least 2 bytes left, so a trailing pad byte is not counted. For bytes 03
    // 'a' 'b' 'c' 00, the first name ends at position 4, where one byte remains, so the count is
    // 1.
    for (int64_t pos = 0; block.size - pos >= 2; pos += block.bytes[pos] + 1) ++count;
    if (psd_result r = MakeExtraTable(document, count); r != psd_status_success) return r;
  }
  int64_t pos = 0;
  for (int32_t i = 0; i < document->extra_count && pos < block.size; ++i) {
    // The copy is clamped to the bytes after the length byte. pos advances by the stored length,
    // so a name cut short ends the loop.
    int64_t n = std::min<int64_t>(block.bytes[pos], block.size - pos - 1);
    std::memcpy(document->extra[i].name, block.bytes + pos + 1, static_cast<size_t>(n));
    pos += block.bytes[pos] + 1;
  }
  return psd_status_success;
}

// Each entry is a 32-bit unit count followed by that many 2-byte units.
psd_result ReadUnicodeChannelNames(psd_document* document, int64_t padded_size) {
  document->extra_present = true;
  WorkBlock block;
  if (!ReadWorkBlock(document, padded_size, &block)) return psd_status_malloc_failed;
  // Fewer than 4 bytes left count as a name of 0 units.
  auto unit_count_at = [&](int64_t pos) -> int64_t {
    return pos + 4 <= block.size ? BigEndian32(block.bytes + pos) : 0;
  };
  if (document->extra_count == 0) {
    int64_t count = 0, pos = 0;
    // The do-while counts at least one entry, so an empty block still makes a table of one. A
    // 10-byte block holding a count of 3 gives pos 10 and a count of 1.
    do {
      ++count;
      pos += 4 + 2 * unit_count_at(pos);
    } while (pos < block.size);
    if (psd_result r = MakeExtraTable(document, count); r != psd_status_success) return r;
  }
  int64_t pos = 0;
  for (int32_t i = 0; i < document->extra_count && pos + 4 <= block.size; ++i) {
    int64_t stored = unit_count_at(pos);
    // The units kept are clamped to what the block holds, while pos advances by the stored count.
    int64_t units = std::min(stored, (block.size - pos - 4) / 2);
    psd_extra_channel& channel = document->extra[i];
    psd_free(channel.unicode_name);
    channel.unicode_name = static_cast<uint16_t*>(psd_alloc_zeroed(units * 2));
    if (!channel.unicode_name) return psd_status_malloc_failed;
    channel.unicode_name_length = static_cast<int32_t>(units);
    std::memcpy(channel.unicode_name, block.bytes + pos + 4, static_cast<size_t>(units * 2));
    pos += 4 + 2 * stored;
  }
  return psd_status_success;
}

// Identifiers are 4 bytes each and are read straight from the stream. A new table gets one entry
// per 4 bytes of the block. A 12-byte block fills the first 3 entries.
psd_result ReadChannelIds(psd_document* document, int64_t padded_size) {
  document->extra_present = true;
  if (document->extra_count == 0) {
    int64_t count = std::min(padded_size, psd_stream_remaining(document)) / 4;
    if (psd_result r = MakeExtraTable(document, count); r != psd_status_success) return r;
  }
  // Only the identifiers the block holds: a longer table keeps the rest at 0.
  int64_t ids = std::min<int64_t>(document->extra_count, padded_size / 4);
  for (int64_t i = 0; i < ids; ++i) document->extra[i].channel_id = psd_read_u32(document);
  return psd_status_success;
}

// A UTF-16 name: a 32-bit unit count, then the units as stored.
psd_result ReadUnicodeString(psd_document* document, int32_t* length, uint16_t** units) {
  int64_t stored = psd_read_u32(document);
  int64_t count = std::min(stored, psd_stream_remaining(document) / 2);
  // If allocation fails, the length is left at 0 and the pointer null.
  psd_free(*units);
  *units = static_cast<uint16_t*>(psd_alloc_zeroed(count * 2));
  *length = 0;
  if (!*units) return psd_status_malloc_failed;
  *length = static_cast<int32_t>(count);
  psd_buffered_read(document, *units, count * 2);
  return psd_status_success;
}

// A 28-byte header (six 32-bit and two 16-bit fields) comes before the data. The data is the rest
// of the block, never below 0 bytes and clamped to the stream.
psd_result ReadThumbnail(psd_document* document, int64_t padded_size) {
  document->thumbnail_format = psd_read_u32(document);
  document->thumbnail_width = psd_read_u32(document);
  document->thumbnail_height = psd_read_u32(document);
  document->thumbnail_width_bytes = psd_read_u32(document);
  document->thumbnail_size = psd_read_u32(document);
  document->thumbnail_compressed_size = psd_read_u32(document);
  document->thumbnail_bits = psd_read_u16(document);
  document->thumbnail_planes = psd_read_u16(document);
  psd_free(document->thumbnail_data);
  document->thumbnail_data_length = 0;
  int64_t size = std::min(std::max<int64_t>(padded_size - 28, 0), psd_stream_remaining(document));
  document->thumbnail_data = static_cast<uint8_t*>(psd_alloc_zeroed(size));
  if (!document->thumbnail_data) return psd_status_malloc_failed;
  document->thumbnail_data_length = static_cast<int32_t>(psd_buffered_read(document, document->thumbnail_data, size));
  document->thumbnail_present = true;
  return psd_status_success;
}

// Each case reads only the fields it keeps. The caller's psd_skip_to then moves to the block's end
// whatever was consumed.
psd_result ReadResource(psd_document* document, uint16_t id, int64_t padded_size) {
  switch (id) {
    case kResolution:
      // The value is 16.16 fixed point: 4718592 (72 shifted left 16) gives 72.0. Casting to
      // int32_t first makes a set top bit negative.
      document->h_resolution = static_cast<float>(static_cast<int32_t>(psd_read_u32(document))) / 65536.0f;
      document->h_resolution_unit = psd_read_u16(document);
      document->width_unit = psd_read_u16(document);
      document->v_resolution = static_cast<float>(static_cast<int32_t>(psd_read_u32(document))) / 65536.0f;
      document->v_resolution_unit = psd_read_u16(document);
      document->height_unit = psd_read_u16(document);
      document->resolution_present = true;
      return psd_status_success;
    case kChannelNames:
      return ReadChannelNames(document, padded_size);
    case kDisplayInfo:
      document->display_color = psd_read_color(document);
      document->display_opacity = psd_read_u16(document);
      document->display_kind = psd_read_u8(document);
      psd_read_u8(document);
      document->display_present = true;
      return psd_status_success;
    case kCaption: {
      uint8_t n = psd_read_u8(document);
      // The caption is cleared first, so a shorter caption leaves no bytes from an earlier one.
      std::memset(document->caption, 0, sizeof document->caption);
      psd_buffered_read(document, document->caption, n);
      return psd_status_success;
    }
    case kTargetLayer:
      document->target_layer = psd_read_u16(document);
      return psd_status_success;
    case kGroupIds: {
      // One 16-bit identifier is read per 2 bytes of the block, clamped to the stream.
      int64_t count = std::min(padded_size, psd_stream_remaining(document)) / 2;
      psd_free(document->group_ids);
      document->group_count = 0;
      document->group_ids = static_cast<uint16_t*>(psd_alloc_zeroed(count * 2));
      if (!document->group_ids) return psd_status_malloc_failed;
      document->group_count = static_cast<int32_t>(count);
      for (int64_t i = 0; i < count; ++i) document->group_ids[i] = psd_read_u16(document);
      document->groups_present = true;
      return psd_status_success;
    }
    case kThumbnailOld:
    case kThumbnail:
      if (document->load_tag == psd_load_for_layers) return psd_status_success;  // passed over
      return ReadThumbnail(document, padded_size);
    case kResource1034:
      document->resource_1034 = static_cast<uint8_t>(psd_read_u16(document));
      return psd_status_success;
    case kGlobalAngle:
      document->global_angle = psd_read_u32(document);
      return psd_status_success;
    case kResource1042:
      document->resource_1042 = static_cast<uint8_t>(psd_read_u16(document));
      return psd_status_success;
    case kUnicodeChannelNames:
      return ReadUnicodeChannelNames(document, padded_size);
    case kIndexCount:
      document->index_count = psd_read_u16(document);
      document->index_count_present = true;
      return psd_status_success;
    case kTransparentIndex:
      document->transparent_index = psd_read_u16(document);
      document->transparent_index_present = true;
      return psd_status_success;
    case kGlobalAltitude:
      document->global_altitude = psd_read_u32(document);
      return psd_status_success;
    case kChannelIds:
      return ReadChannelIds(document, padded_size);
    case kVersionInfo: {
      document->version = psd_read_u32(document);
      document->has_real_merged = psd_read_bool(document);
      if (psd_result r = ReadUnicodeString(document, &document->writer_length, &document->writer_name)) return r;
      if (psd_result r = ReadUnicodeString(document, &document->reader_length, &document->reader_name)) return r;
      document->file_version = psd_read_u32(document);
      document->version_present = true;
      return psd_status_success;
    }
    default:
      return psd_status_success;  // the block's end is reached by the caller's skip
  }
}

}  // namespace

// Walks the section's blocks until the section length is used up. The defaults of 30 for angle and
// altitude are set only when the section is not empty.
psd_result psd_read_resources(psd_document* document) {
  int32_t length = static_cast<int32_t>(psd_read_u32(document));
  if (length <= 0) return psd_status_success;
  document->global_angle = 30;
  document->global_altitude = 30;
  int64_t remaining = length;
  for (;;) {
    if (psd_read_u32(document) != kSignature8BIM) return psd_status_bad_record_resource;
    uint16_t id = psd_read_u16(document);
    int64_t name_length = psd_read_u8(document);
    // The length byte and the name together fill an even number of bytes. A length of 0 still
    // takes one pad byte; a length of 3 takes none.
    int64_t padded_name = (name_length & 1) ? name_length : name_length + 1;
    psd_skip_bytes(document, padded_name);
    int64_t size = psd_read_u32(document);
    int64_t padded_size = size + (size & 1);
    // 11 is 4 for the signature, 2 for the id, 1 for the name length and 4 for the size. With an
    // empty name and a size of 5, the block takes 11 + 1 + 6 = 18 bytes.
    remaining -= 11 + padded_name + padded_size;
    if (!Keeps(document->load_tag, id)) {
      psd_skip_bytes(document, padded_size);
    } else if (padded_size > 0) {
      const int64_t start = document->total;
      if (psd_result r = ReadResource(document, id, padded_size); r != psd_status_success) return r;
      psd_skip_to(document, start, padded_size);
    }
    if (remaining <= 0) return psd_status_success;
  }
}

// The extra channel names and pixels are freed before the table that holds them.
void psd_free_resources(psd_document* document) {
  if (document->extra) {
    for (int32_t i = 0; i < document->extra_count; ++i) {
      psd_free(document->extra[i].pixels);
      psd_free(document->extra[i].unicode_name);
    }
  }
  psd_release(document->extra);
  psd_release(document->group_ids);
  psd_release(document->thumbnail_data);
  psd_release(document->writer_name);
  psd_release(document->reader_name);
}
