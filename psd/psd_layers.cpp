// Layer and mask information: the layer records with their masks, blending
// ranges, names and additional information blocks, every layer's channel
// data, the global layer mask, and the document blocks after it (a second
// set of records under "Lr16", patterns under "Patt" and "Pat2").
#include <algorithm>
#include <iterator>

#include "psd/psd.h"

namespace {

// This key opens a record's blend data, every additional information block and every document
// block after the global mask.
constexpr uint32_t k8BIM = psd_key("8BIM");

// Releases one block of a record's information list by its kind.
void FreeInfoBlock(psd_info_kind kind, void* block) {
  // Kinds that own nested allocations go through their own release. The two fill kinds free their
  // gradient or pattern reference before the block itself. Both effects kinds share one release.
  switch (kind) {
    case psd_info_levels:
      return psd_free_levels(static_cast<psd_levels*>(block));
    case psd_info_curves:
      return psd_free_curves(static_cast<psd_curves*>(block));
    case psd_info_gradient_map:
      return psd_free_gradient_map(static_cast<psd_gradient_map*>(block));
    case psd_info_type_tool:
      return psd_free_type_tool(static_cast<psd_type_tool*>(block));
    case psd_info_effects:
    case psd_info_effects_descriptor:
      return psd_free_effects(static_cast<psd_effects*>(block));
    case psd_info_gradient_fill:
      psd_free_gradient(&static_cast<psd_gradient_fill*>(block)->gradient);
      return psd_free(block);
    case psd_info_pattern_fill:
      psd_free_pattern_ref(&static_cast<psd_pattern_fill*>(block)->pattern);
      return psd_free(block);
    default:
      return psd_free(block);
  }
}

// Each record's buffers are released before the array. The count is set to 0, so a later walk of
// the array finds nothing.
void ReleaseRecords(psd_document* document) {
  if (document->layers) {
    for (int32_t i = 0; i < document->layer_count; ++i) psd_free_layer_record(&document->layers[i]);
  }
  psd_release(document->layers);
  document->layer_count = 0;
}

// The planes and scratch buffers are shared by every layer's channel decoding. Setting their
// capacities to 0 makes the next grow allocate afresh.
void ReleaseWorkBuffers(psd_document* document) {
  psd_release(document->planes);
  document->planes_capacity = 0;
  psd_release(document->scratch);
  document->scratch_capacity = 0;
}

// Moves the position back by n bytes with a seek of the stream, which stands
// past the bytes still buffered; the buffer is dropped. A refused seek is
// remembered like a refused forward one.
void StepBack(psd_document* document, int64_t n) {
  if (n <= 0) return;
  // The stream stands past the unread buffered bytes. For example, with n = 10, buffer_count 4096
  // and buffer_pos 1000, the seek is by -3106 from the current position.
  const int64_t ahead = n + (document->buffer_count - document->buffer_pos);
  // The seek takes a 32-bit offset, so a longer step is not tried and counts as refused. On
  // refusal, total and the buffer stay as they were.
  if (ahead > INT32_MAX || !document->io->seek(document->handle, -static_cast<int32_t>(ahead), 1)) {
    document->seek_failed = true;
    return;
  }
  document->buffer_pos = 0;
  document->buffer_count = 0;
  document->total -= n;
}

void SetDefaults(psd_layer_record* record) {
  // These values hold when the record has no mask data or no matching information block.
  record->opacity = 255;
  record->mask_default_color = 255;
  record->mask_disabled = true;
  record->fill_opacity = 255;
  record->blend_clip_elements = true;
  record->transparency_shapes = true;
  record->section_blend = 23;
}

// Differences of stored bounds, kept in 32 bits without overflowing.
int32_t Span(int32_t low, int32_t high) {
  // Unsigned subtraction wraps instead of overflowing. For example, left -2147483648 and right
  // 2147483647 give 0xFFFFFFFF, which is -1.
  return static_cast<int32_t>(static_cast<uint32_t>(high) - static_cast<uint32_t>(low));
}

void ReadMaskFlags(psd_document* document, psd_layer_record* record) {
  uint8_t flags = psd_read_u8(document);
  // Only bits 0 to 2 are used, and any other bits are ignored.
  record->mask_relative = flags & 1;
  record->mask_disabled = flags & 2;
  record->mask_invert = flags & 4;
}

void ReadMaskBounds(psd_document* document, psd_layer_record* record) {
  record->mask_top = static_cast<int32_t>(psd_read_u32(document));
  record->mask_left = static_cast<int32_t>(psd_read_u32(document));
  record->mask_bottom = static_cast<int32_t>(psd_read_u32(document));
  record->mask_right = static_cast<int32_t>(psd_read_u32(document));
  record->mask_width = Span(record->mask_left, record->mask_right);
  record->mask_height = Span(record->mask_top, record->mask_bottom);
}

void ReadMaskData(psd_document* document, psd_layer_record* record, int64_t extra_start) {
  // Size 20 holds one set of fields: bounds (16 bytes), the default colour, the flags and 2
  // padding bytes. A larger size adds flags, a colour and bounds, which overwrite the first set.
  int32_t size = static_cast<int32_t>(psd_read_u32(document));
  if (size <= 0) return;
  ReadMaskBounds(document, record);
  record->mask_default_color = psd_read_u8(document);
  ReadMaskFlags(document, record);
  if (size == 20) {
    psd_skip_bytes(document, 2);
  } else {
    ReadMaskFlags(document, record);
    record->mask_default_color = psd_read_u8(document);
    ReadMaskBounds(document, record);
  }
  // extra_start is where this size word sits, hence the 4 + size. The position ends after the mask
  // data whatever was read.
  psd_skip_to(document, extra_start, 4 + int64_t{size});
}

// Writers often store no channel ranges (B = 8) or no block at all (B = 0);
// the block is passed over by its stated size, whatever it holds.
psd_result ReadBlendingRanges(psd_document* document, psd_layer_record* record, int64_t extra_start,
                              int64_t extra_length) {
  // The size is read as signed. A negative size, or one reaching past the extra data, is refused.
  const int64_t size = static_cast<int32_t>(psd_read_u32(document));
  const int64_t start = document->total;
  // For example, with extra_start 100, extra_length 60 and start 104, the size may be at most 56.
  if (size < 0 || size > extra_start + extra_length - start) return psd_status_bad_record_ranges;
  if (size >= 8) {
    for (uint16_t& v : record->gray_range) v = psd_read_u16(document);
  }
  // No more ranges than the stream still holds.
  const int64_t ranges = size >= 8 ? (size - 8) / 8 : 0;
  const int32_t count = static_cast<int32_t>(std::min(ranges, psd_stream_remaining(document) / 8));
  if (count > 0) {
    uint16_t** arrays[] = {&record->source_black, &record->source_white, &record->dest_black, &record->dest_white};
    for (uint16_t** array : arrays) {
      *array = static_cast<uint16_t*>(psd_alloc_array(count, 2));
      // On failure, the arrays allocated so far stay on the record for psd_free_layer_record, and
      // range_count stays 0.
      if (!*array) return psd_status_malloc_failed;
    }
    record->range_count = count;
    for (int32_t i = 0; i < count; ++i) {
      for (uint16_t** array : arrays) (*array)[i] = psd_read_u16(document);
    }
  }
  psd_skip_to(document, start, size);
  return psd_status_success;
}

psd_result ReadSectionDivider(psd_document* document, psd_layer_record* record, int64_t padded) {
  record->section_type = psd_read_u32(document);
  // Section types 1 and 2 make a folder and 3 makes a section end. Any other value leaves the
  // record's type as it was.
  if (record->section_type == 1 || record->section_type == 2) record->type = psd_layer_folder;
  if (record->section_type == 3) record->type = psd_layer_section_end;
  // Only a block of exactly 12 bytes has its signature checked and its blend key read.
  if (padded == 12) {
    if (psd_read_u32(document) != k8BIM) return psd_status_bad_record_divider;
    record->section_blend = psd_read_blend_key(document);
  }
  return psd_status_success;
}

psd_result ReadUnicodeName(psd_document* document, psd_layer_record* record) {
  int64_t count = psd_read_u32(document);
  // The count is in UTF-16 units, capped at half of psd_bytes_left, so a stated count cannot
  // allocate more than the remaining data holds.
  count = std::min(count, psd_bytes_left(document) / 2);
  psd_release(record->unicode_name);  // a second "luni" replaces the first
  record->unicode_name_length = 0;
  // The old name is released before allocating, so a failed allocation leaves no name and a length
  // of 0.
  record->unicode_name = static_cast<uint16_t*>(psd_alloc_array(count, 2));
  if (!record->unicode_name) return psd_status_malloc_failed;
  record->unicode_name_length = static_cast<int32_t>(count);
  psd_buffered_read(document, record->unicode_name, 2 * count);
  return psd_status_success;
}

// A byte flag followed by three bytes of padding.
bool ReadPaddedFlag(psd_document* document) {
  bool value = psd_read_bool(document);
  psd_skip_bytes(document, 3);
  return value;
}

void ReadExcludedChannels(psd_document* document, psd_layer_record* record, int64_t padded) {
  // Each 4-byte entry is a channel ID. Only the first matching channel is marked, and an ID that
  // matches no channel is passed over.
  for (int64_t i = 0; i < padded / 4; ++i) {
    int32_t id = static_cast<int32_t>(psd_read_u32(document));
    for (int32_t c = 0; c < record->channel_count; ++c) {
      if (record->channels[c].id == id) {
        record->channels[c].excluded = true;
        break;
      }
    }
  }
}

// Keys whose readers add an entry to the information list.
bool AddsInfoEntry(uint32_t key) {
  // This list must hold every key whose ReadInfoBlock reader appends to the information list. A
  // key missing from it would escape the limit check.
  static constexpr uint32_t kKeys[] = {
      psd_key("levl"), psd_key("curv"), psd_key("brit"), psd_key("blnc"), psd_key("hue2"),
      psd_key("selc"), psd_key("thrs"), psd_key("nvrt"), psd_key("post"), psd_key("mixr"),
      psd_key("phfl"), psd_key("grdm"), psd_key("SoCo"), psd_key("GdFl"), psd_key("PtFl"),
      psd_key("tySh"), psd_key("lrFX"), psd_key("lfx2"),
  };
  return std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys);
}

psd_result ReadInfoBlock(psd_document* document, psd_layer_record* record, uint32_t key, int64_t padded) {
  // The list holds 20 entries; further blocks that would add one are dropped.
  if (AddsInfoEntry(key) && record->info_count >= psd_max_info_blocks) return psd_status_success;
  switch (key) {
    case psd_key("lsct"):
      return ReadSectionDivider(document, record, padded);
    case psd_key("luni"):
      return ReadUnicodeName(document, record);
    case psd_key("lyid"):
      record->layer_id = psd_read_u32(document);
      break;
    case psd_key("lyvr"):
      record->layer_version = psd_read_u32(document);
      break;
    case psd_key("lnsr"):
      record->name_source = psd_read_u32(document);
      break;
    case psd_key("lspf"): {
      uint32_t bits = psd_read_u32(document);
      record->protect_transparency = bits & 1;
      record->protect_composite = bits & 2;
      record->protect_position = bits & 4;
      break;
    }
    case psd_key("fxrp"):
      // Two doubles are read, each truncated to an integer.
      record->reference_x = psd_truncate(psd_read_double(document));
      record->reference_y = psd_truncate(psd_read_double(document));
      break;
    case psd_key("lclr"): {
      int16_t components[4];
      // Four component bytes are converted as colour space 0, and the next four bytes are skipped.
      for (int16_t& c : components) c = psd_read_u8(document);
      psd_convert_color(&record->sheet_color, 0, components);
      psd_skip_bytes(document, 4);
      break;
    }
    case psd_key("clbl"):
      record->blend_clip_elements = ReadPaddedFlag(document);
      break;
    case psd_key("infx"):
      record->blend_interior = ReadPaddedFlag(document);
      break;
    case psd_key("knko"):
      record->knockout = ReadPaddedFlag(document);
      break;
    case psd_key("tsly"):
      record->transparency_shapes = ReadPaddedFlag(document);
      break;
    case psd_key("lmgm"):
      record->layer_mask_hides_effects = ReadPaddedFlag(document);
      break;
    case psd_key("vmgm"):
      record->vector_mask_hides_effects = ReadPaddedFlag(document);
      break;
    case psd_key("iOpa"):
      // One opacity byte is followed by three bytes of padding.
      record->fill_opacity = psd_read_u8(document);
      psd_skip_bytes(document, 3);
      break;
    case psd_key("brst"):
      ReadExcludedChannels(document, record, padded);
      break;
    case psd_key("levl"):
      return psd_read_levels(document, record, padded);
    case psd_key("curv"):
      return psd_read_curves(document, record, padded);
    case psd_key("brit"):
      return psd_read_brightness_contrast(document, record);
    case psd_key("blnc"):
      return psd_read_color_balance(document, record);
    case psd_key("hue2"):
      return psd_read_hue_saturation(document, record);
    case psd_key("selc"):
      return psd_read_selective_color(document, record);
    case psd_key("thrs"):
      return psd_read_threshold(document, record);
    case psd_key("nvrt"):
      return psd_read_invert(document, record);
    case psd_key("post"):
      return psd_read_posterize(document, record);
    case psd_key("mixr"):
      return psd_read_channel_mixer(document, record);
    case psd_key("phfl"):
      return psd_read_photo_filter(document, record);
    case psd_key("grdm"):
      return psd_read_gradient_map(document, record);
    case psd_key("SoCo"):
      return psd_read_solid_fill(document, record);
    case psd_key("GdFl"):
      return psd_read_gradient_fill(document, record);
    case psd_key("PtFl"):
      return psd_read_pattern_fill(document, record);
    case psd_key("tySh"):
      return psd_read_type_tool(document, record);
    case psd_key("lrFX"):
      return psd_read_effects_layer(document, record);
    case psd_key("lfx2"):
      return psd_read_effects_descriptor(document, record);
    default:
      break;  // passed over by the caller's skip to the block's end
  }
  return psd_status_success;
}

psd_result ReadInfoBlocks(psd_document* document, psd_layer_record* record, int64_t extra_start,
                          int64_t extra_length) {
  while (document->total - extra_start < extra_length) {
    // A block that does not start with the signature ends the reading of this record's blocks with
    // an error.
    if (psd_read_u32(document) != k8BIM) return psd_status_bad_record_info;
    uint32_t key = psd_read_u32(document);
    int64_t padded = psd_read_u32(document);
    // An odd length is rounded up to even. For example, 5 becomes 6.
    padded += padded & 1;
    const int64_t start = document->total;
    // The block's end is held in block_end only while its reader runs, then reset to 0.
    document->block_end = start + padded;
    psd_result status = ReadInfoBlock(document, record, key, padded);
    document->block_end = 0;
    if (status != psd_status_success) return status;
    // The position moves to the block's end, past whatever part of the block the reader left.
    psd_skip_to(document, start, padded);
  }
  return psd_status_success;
}

psd_result ReadRecord(psd_document* document, psd_layer_record* record) {
  SetDefaults(record);
  record->top = static_cast<int32_t>(psd_read_u32(document));
  record->left = static_cast<int32_t>(psd_read_u32(document));
  record->bottom = static_cast<int32_t>(psd_read_u32(document));
  record->right = static_cast<int32_t>(psd_read_u32(document));
  record->width = Span(record->left, record->right);
  record->height = Span(record->top, record->bottom);

  const int32_t channel_count = static_cast<int16_t>(psd_read_u16(document));
  record->channels = static_cast<psd_channel_info*>(psd_alloc_array(channel_count, sizeof(psd_channel_info)));
  if (!record->channels) return psd_status_malloc_failed;
  // The count is set only after allocation succeeds, so a failed allocation leaves the record with
  // 0 channels to walk.
  record->channel_count = channel_count;
  for (int32_t i = 0; i < channel_count; ++i) {
    record->channels[i].id = static_cast<int16_t>(psd_read_u16(document));
    // The length is read as signed. The channel reader counts negative lengths as 0 in its data
    // total.
    record->channels[i].length = static_cast<int32_t>(psd_read_u32(document));
  }

  if (psd_read_u32(document) != k8BIM) return psd_status_bad_record_layer;
  record->blend = psd_read_blend_key(document);
  record->opacity = psd_read_u8(document);
  record->clip_to_below = psd_read_bool(document);
  // Bit 0 marks protected transparency, a set bit 1 hides the layer and bit 2 marks it obsolete.
  // Pixel data is irrelevant only when bits 3 and 4 are both set.
  const uint8_t flags = psd_read_u8(document);
  record->transparency_protected = flags & 1;
  record->visible = !(flags & 2);
  record->obsolete = flags & 4;
  record->pixel_data_irrelevant = (flags & 8) && (flags & 16);
  psd_skip_bytes(document, 1);

  const int64_t extra_length = psd_read_u32(document);
  // The mask data, blending ranges, name and information blocks all lie within extra_length bytes
  // from here.
  const int64_t extra_start = document->total;
  ReadMaskData(document, record, extra_start);
  if (psd_result r = ReadBlendingRanges(document, record, extra_start, extra_length); r != psd_status_success) return r;
  const int32_t name_length = psd_read_u8(document);
  // The length byte and the name together fill a multiple of 4 bytes. For example, name_length 5
  // reads (9 & ~3) - 1 = 7 bytes, and name_length 0 reads 3.
  psd_buffered_read(document, record->name, ((name_length + 4) & ~3) - 1);
  return ReadInfoBlocks(document, record, extra_start, extra_length);
}

// Records of type 0 get the folder that encloses them (the file lists a
// folder's contents before the folder, after its section end).
void GroupLayers(psd_document* document) {
  psd_layer_record* folder = nullptr;
  // The walk runs from last to first. For example, [end, A, B, folder] sets folder first, gives it
  // to B and A, then the end clears it.
  for (int32_t i = document->layer_count - 1; i >= 0; --i) {
    psd_layer_record& record = document->layers[i];
    if (record.type == psd_layer_folder) {
      folder = &record;
    } else if (record.type == psd_layer_section_end) {
      folder = nullptr;
    } else if (record.type == psd_layer_normal) {
      record.group = folder;
    }
  }
}

// Reads patterns while the block holds 4 bytes; gives what is left of it.
int64_t ReadPatterns(psd_document* document, int64_t length, psd_result* status) {
  while (length >= 4) {
    const int64_t start = document->total;
    *status = psd_read_pattern(document);
    const int64_t consumed = document->total - start;
    // Whatever psd_read_pattern returned last stays in status.
    if (consumed <= 0) break;  // nothing more to read
    length -= consumed;
  }
  return length;
}

}  // namespace

psd_result psd_read_layer_records(psd_document* document) {
  int64_t length = static_cast<int32_t>(psd_read_u32(document));
  // The length is signed and rounded up to even. A value of zero or less means there is no layer
  // info.
  length += length & 1;
  if (length <= 0) return psd_status_success;
  const int64_t start = document->total;

  int32_t count = static_cast<int16_t>(psd_read_u16(document));
  if (count < 0) {
    count = -count;  // in 32 bits: -32768 gives 32768
    document->layer_count_negative = true;
  }
  // Records from an earlier call are released first, so an "Lr16" set replaces the first set.
  ReleaseRecords(document);
  // No records, no array: a layerless file gets its record from the image data.
  if (count > 0) {
    document->layers = static_cast<psd_layer_record*>(psd_alloc_array(count, sizeof(psd_layer_record)));
    if (!document->layers) return psd_status_malloc_failed;
    document->layer_count = count;
  }

  // Every record is read before any channel data, because the file stores all records and then all
  // of their channel data.
  for (int32_t i = 0; i < count; ++i) {
    psd_layer_record* record = &document->layers[i];
    if (psd_result r = ReadRecord(document, record); r != psd_status_success) {
      // Only the failing record is freed here. The others stay in the array for psd_free_layers.
      psd_free_layer_record(record);
      return r;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    psd_layer_record* record = &document->layers[i];
    if (psd_result r = psd_read_layer_channels(document, record); r != psd_status_success) {
      psd_free_layer_record(record);
      return r;
    }
  }
  // The skip is measured from the start by the rounded length, whatever the records and channels
  // consumed.
  psd_skip_to(document, start, length);
  GroupLayers(document);
  return psd_status_success;
}

psd_result psd_read_global_mask(psd_document* document) {
  // The length is signed, and zero means there is no global mask.
  const int32_t length = static_cast<int32_t>(psd_read_u32(document));
  if (length == 0) return psd_status_success;
  const int64_t start = document->total;
  document->mask_color = psd_read_color(document);
  document->mask_opacity = psd_read_u16(document);
  document->mask_kind = psd_read_u8(document);
  // Any bytes after the colour, opacity and kind are passed over.
  psd_skip_to(document, start, length);
  return psd_status_success;
}

psd_result psd_read_layers_and_masks(psd_document* document) {
  const int32_t length = static_cast<int32_t>(psd_read_u32(document));
  if (length <= 0) return psd_status_success;
  const int64_t start = document->total;
  // Under these load tags the whole section is passed over without reading records.
  if (document->load_tag == psd_load_merged_and_extra || document->load_tag == psd_load_thumbnails ||
      document->load_tag == psd_load_resources_1058) {
    psd_skip_bytes(document, length);
    return psd_status_success;
  }

  psd_result status = psd_read_layer_records(document);
  // The work buffers are released after the first set whether or not it succeeded.
  ReleaseWorkBuffers(document);
  if (status != psd_status_success) return status;
  // The global mask's result is returned unless a later block sets status.
  status = psd_read_global_mask(document);

  // More than 12 bytes must remain, enough for a signature, a key and a length.
  while (start + length - document->total > 12) {
    // A missing signature ends the walk, and the final skip and step back then place the position.
    if (psd_read_u32(document) != k8BIM) break;
    const uint32_t key = psd_read_u32(document);
    // psd_read_layer_records reads its own length word, so none is read here.
    if (key == psd_key("Lr16")) {
      status = psd_read_layer_records(document);
      continue;
    }
    // The length is read as signed. For pattern blocks, ReadPatterns returns what remains, and
    // that remainder is skipped.
    int64_t block = static_cast<int32_t>(psd_read_u32(document));
    if (key == psd_key("Patt") || key == psd_key("Pat2")) block = ReadPatterns(document, block, &status);
    psd_skip_bytes(document, block);
  }
  // The image data section starts with fresh buffers.
  ReleaseWorkBuffers(document);
  psd_skip_to(document, start, length);
  // The section's length places the image data, also when the reading went
  // past it: a common writer rounds the layer info length up to even
  // without writing the pad byte.
  StepBack(document, document->total - (start + length));
  // When the reading ended before start + length, the difference is not positive and the step back
  // does nothing.
  return status;
}

void psd_free_layer_record(psd_layer_record* record) {
  // The walk stops at psd_max_info_blocks, so a larger count cannot index past the list. Each
  // pointer is cleared after release.
  for (int32_t i = 0; i < record->info_count && i < psd_max_info_blocks; ++i) {
    if (record->info_block[i]) FreeInfoBlock(record->info_kind[i], record->info_block[i]);
    record->info_block[i] = nullptr;
  }
  record->info_count = 0;
  psd_release(record->channels);
  psd_release(record->unicode_name);
  psd_release(record->pixels);
  psd_release(record->mask_pixels);
  psd_release(record->source_black);
  psd_release(record->source_white);
  psd_release(record->dest_black);
  psd_release(record->dest_white);
  // Counts of what was released go back to 0, so a walk over the record stays safe.
  record->channel_count = 0;
  record->range_count = 0;
  record->unicode_name_length = 0;
}

void psd_free_layers(psd_document* document) {
  // Records go first, then the shared decoding buffers, then the document's patterns.
  ReleaseRecords(document);
  ReleaseWorkBuffers(document);
  psd_free_patterns(document);
}
