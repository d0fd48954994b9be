// Adjustment layer blocks: levels, curves, brightness and contrast, colour
// balance, hue and saturation, selective colour, threshold, invert,
// posterize, channel mixer, photo filter and gradient map. Each reader adds
// its block to the record's information list and sets the layer type.
#include <algorithm>
#include <bit>

#include "psd/psd.h"

namespace {

// Reinterprets the stored 16-bit value as two's complement, so 0xFFFF gives -1 and 0x8000 gives
// -32768.
int16_t ReadS16(psd_document* document) { return static_cast<int16_t>(psd_read_u16(document)); }

// Every reader here ends through this on success. Curves whose extra section disagrees return
// success without it, so is_adjustment stays false there.
psd_result Done(psd_layer_record* record) {
  record->is_adjustment = true;
  return psd_status_success;
}

// Reads ten bytes per record. Gamma is stored times 100, so a stored 150 gives 1.5f.
void ReadLevel(psd_document* document, psd_level_record* level) {
  level->input_floor = ReadS16(document);
  level->input_ceiling = ReadS16(document);
  level->output_floor = ReadS16(document);
  level->output_ceiling = ReadS16(document);
  level->gamma = static_cast<float>(ReadS16(document)) / 100.0f;
}

// The loop also stops once the information block or stream has no bytes left. point_count keeps
// the stored value even when fewer points were read or it exceeds 19.
void ReadCurvePoints(psd_document* document, psd_curve* curve) {
  for (uint32_t p = 0; p < curve->point_count && psd_bytes_left(document) > 0; ++p) {
    const int16_t first = ReadS16(document), second = ReadS16(document);
    // Points beyond the curve's 19 are read and dropped.
    if (p < psd_max_curve_points) {
      curve->first[p] = first;
      curve->second[p] = second;
    }
  }
}

// The extra section repeats the curves; true when it agrees with them.
bool CurvesAgree(psd_document* document, psd_curves* block) {
  // The count is compared as a 32-bit value against the 16-bit count read earlier. Each curve's
  // channel_index is overwritten with the repeated section's value. Only the first 19 points of a
  // curve are compared, but all of them are consumed.
  if (psd_read_u32(document) != block->curve_count) return false;
  for (uint16_t i = 0; i < block->curve_count; ++i) {
    psd_curve& curve = block->curves[i];
    curve.channel_index = ReadS16(document);
    if (psd_read_u16(document) != curve.point_count) return false;
    for (uint32_t p = 0; p < curve.point_count; ++p) {
      const int16_t first = ReadS16(document), second = ReadS16(document);
      if (p < psd_max_curve_points && (first != curve.first[p] || second != curve.second[p])) return false;
    }
  }
  return true;
}

// Each colour stop takes eight bytes, then a colour, then a discarded 16-bit value, and is always
// marked as a user colour (kind 2). Both arrays come zeroed, so stops left unread at the block's
// end stay zero. A negative count makes psd_alloc_array give null, which reports false.
bool ReadStops(psd_document* document, psd_gradient_map* block) {
  const int16_t colors = ReadS16(document);
  block->color_stops = static_cast<psd_color_stop*>(psd_alloc_array(colors, sizeof(psd_color_stop)));
  if (!block->color_stops) return false;
  block->color_stop_count = colors;
  for (int16_t i = 0; i < colors && psd_bytes_left(document) > 0; ++i) {
    psd_color_stop& stop = block->color_stops[i];
    stop.location = static_cast<int32_t>(psd_read_u32(document));
    stop.midpoint = static_cast<int32_t>(psd_read_u32(document));
    stop.color = psd_read_color(document);
    psd_read_u16(document);
    stop.kind = 2;
  }
  const int16_t opacities = ReadS16(document);
  block->opacity_stops = static_cast<psd_opacity_stop*>(psd_alloc_array(opacities, sizeof(psd_opacity_stop)));
  if (!block->opacity_stops) return false;
  block->opacity_stop_count = opacities;
  for (int16_t i = 0; i < opacities && psd_bytes_left(document) > 0; ++i) {
    psd_opacity_stop& stop = block->opacity_stops[i];
    stop.location = static_cast<int32_t>(psd_read_u32(document));
    stop.midpoint = static_cast<int32_t>(psd_read_u32(document));
    stop.opacity = ReadS16(document);
  }
  return true;
}

// Each component keeps its high byte through an arithmetic shift. For example, 0x7F00 gives 127,
// while stored values from 0x8000 up come out negative, as 0x8000 gives -128.
uint32_t ReadModelColor(psd_document* document, int32_t model) {
  int16_t components[4];
  for (int16_t& c : components) c = static_cast<int16_t>(ReadS16(document) >> 8);
  uint32_t color;
  psd_convert_color(&color, model, components);  // an unknown model gives 0x00FFFFFF
  return color;
}

}  // namespace

// If a failure occurs after psd_append_info, the partly filled block stays in the record's list.
// entry marks where the block's data starts, so total - entry counts the bytes consumed. The fixed
// part is a 2-byte version plus 29 records of 10 bytes, 292 bytes in all.
psd_result psd_read_levels(psd_document* document, psd_layer_record* record, int64_t padded_length) {
  psd_result status;
  auto* block = psd_append_info<psd_levels>(record, psd_info_levels, &status, psd_layer_levels);
  if (!block) return status;
  const int64_t entry = document->total;
  if (psd_read_u16(document) != 2) return psd_status_bad_levels_version;
  for (psd_level_record& level : block->records) ReadLevel(document, &level);
  // An extra section is looked for only when more than 4 bytes of padded_length remain after the
  // 29 records.
  if (document->total - entry < padded_length - 4) {
    if (psd_read_u32(document) != psd_key("Lvls")) return psd_status_bad_levels_signature;
    if (psd_read_u16(document) != 3) return psd_status_bad_levels_extra_version;
    // The stored count includes the 29 records already read. A count of 30 gives one extra record.
    block->extra_count = static_cast<uint16_t>(psd_read_u16(document) - 29);
    block->extra = static_cast<psd_level_record*>(psd_alloc_array(block->extra_count, sizeof(psd_level_record)));
    if (!block->extra) return psd_status_malloc_failed;
    for (uint16_t i = 0; i < block->extra_count; ++i) ReadLevel(document, &block->extra[i]);
  }
  // The bytes consumed must equal padded_length exactly, whether or not the extra section was
  // present.
  if (document->total - entry != padded_length) return psd_status_bad_levels_length;
  return Done(record);
}

// The data opens with one ignored byte and a version that must be 1 or 4, then a 32-bit mask with
// one bit per channel that has a curve.
psd_result psd_read_curves(psd_document* document, psd_layer_record* record, int64_t padded_length) {
  psd_result status;
  auto* block = psd_append_info<psd_curves>(record, psd_info_curves, &status, psd_layer_curves);
  if (!block) return status;
  const int64_t entry = document->total;
  psd_read_u8(document);
  const int16_t version = ReadS16(document);
  if (version != 1 && version != 4) return psd_status_bad_curves_version;
  const uint32_t channels = psd_read_u32(document);
  // The number of curves is the number of set bits. A mask of 0b1011 gives 3 curves for channels
  // 0, 1 and 3.
  const uint16_t count = static_cast<uint16_t>(std::popcount(channels));
  block->curves = static_cast<psd_curve*>(psd_alloc_array(count, sizeof(psd_curve)));
  if (!block->curves) return psd_status_malloc_failed;
  block->curve_count = count;
  int16_t bit = 0;
  // bit moves past the channel just used, and the while loop then finds the next set bit. Because
  // count equals the number of set bits, the search always finds one within the 32 bits. With
  // 0b1011, bit goes 0, 1, then skips 2 and lands on 3.
  for (uint16_t i = 0; i < count; ++i, ++bit) {
    while (!(channels >> bit & 1)) ++bit;
    psd_curve& curve = block->curves[i];
    curve.channel_index = bit;
    curve.point_count = psd_read_u16(document);
    ReadCurvePoints(document, &curve);
  }
  // The repeated section is looked for under the same more-than-4-bytes rule as levels. It needs
  // the signature and version 4 before its curves are compared.
  if (document->total - entry < padded_length - 4) {
    if (psd_read_u32(document) != psd_key("Crv ")) return psd_status_bad_curves_signature;
    if (psd_read_u16(document) != 4) return psd_status_bad_curves_extra_version;
    // Disagreeing data is no failure, but the layer is not taken as an adjustment.
    if (!CurvesAgree(document, block)) return psd_status_success;
  }
  return Done(record);
}

// Reads three 16-bit values and one byte, seven bytes in all.
psd_result psd_read_brightness_contrast(psd_document* document, psd_layer_record* record) {
  psd_result status;
  auto* block =
      psd_append_info<psd_brightness_contrast>(record, psd_info_brightness_contrast, &status, psd_layer_brightness_contrast);
  if (!block) return status;
  block->brightness = ReadS16(document);
  block->contrast = ReadS16(document);
  block->mean = ReadS16(document);
  block->lab_only = psd_read_u8(document);
  return Done(record);
}

psd_result psd_read_color_balance(psd_document* document, psd_layer_record* record) {
  psd_result status;
  auto* block = psd_append_info<psd_color_balance>(record, psd_info_color_balance, &status, psd_layer_color_balance);
  if (!block) return status;
  // The file stores three values per tonal range, and they are transposed into
  // values[value][range].
  for (int range = 0; range < 3; ++range) {
    for (int value = 0; value < 3; ++value) block->values[value][range] = ReadS16(document);
  }
  // Only the low byte of the 16-bit flag is kept.
  block->preserve_luminosity = static_cast<uint8_t>(psd_read_u16(document));
  return Done(record);
}

psd_result psd_read_hue_saturation(psd_document* document, psd_layer_record* record) {
  psd_result status;
  auto* block = psd_append_info<psd_hue_saturation>(record, psd_info_hue_saturation, &status, psd_layer_hue_saturation);
  if (!block) return status;
  if (psd_read_u16(document) != 2) return psd_status_bad_hue_saturation_version;
  block->colorize = psd_read_u8(document);
  // Discards one byte after the colorize flag.
  psd_read_u8(document);
  for (int16_t& v : block->colorization) v = ReadS16(document);
  for (int16_t& v : block->master) v = ReadS16(document);
  // For each of the six ranges, four range values come first, then its three settings, interleaved
  // rather than in two runs.
  for (int range = 0; range < 6; ++range) {
    for (int16_t& v : block->ranges[range]) v = ReadS16(document);
    for (int16_t& v : block->settings[range]) v = ReadS16(document);
  }
  return Done(record);
}

psd_result psd_read_selective_color(psd_document* document, psd_layer_record* record) {
  psd_result status;
  auto* block = psd_append_info<psd_selective_color>(record, psd_info_selective_color, &status, psd_layer_selective_color);
  if (!block) return status;
  if (psd_read_u16(document) != 1) return psd_status_bad_selective_color_version;
  block->method = ReadS16(document);
  // The data holds ten colour records of four values each, transposed into values[value][colour].
  for (int color = 0; color < 10; ++color) {
    for (int value = 0; value < 4; ++value) block->values[value][color] = ReadS16(document);
  }
  return Done(record);
}

psd_result psd_read_threshold(psd_document* document, psd_layer_record* record) {
  psd_result status;
  auto* block = psd_append_info<psd_threshold>(record, psd_info_threshold, &status, psd_layer_threshold);
  if (!block) return status;
  block->level = ReadS16(document);
  // Discards the 16 bits after the level. Posterize does the same.
  psd_read_u16(document);
  return Done(record);
}

// Reads no data and records a null block for its entry. When the list is full, nothing is
// recorded, and neither the type nor is_adjustment is set.
psd_result psd_read_invert(psd_document* /*document*/, psd_layer_record* record) {
  if (record->info_count >= psd_max_info_blocks) return psd_status_success;
  record->info_kind[record->info_count] = psd_info_invert;
  record->info_block[record->info_count++] = nullptr;
  record->type = psd_layer_invert;
  return Done(record);
}

psd_result psd_read_posterize(psd_document* document, psd_layer_record* record) {
  psd_result status;
  auto* block = psd_append_info<psd_posterize>(record, psd_info_posterize, &status, psd_layer_posterize);
  if (!block) return status;
  block->levels = ReadS16(document);
  psd_read_u16(document);
  return Done(record);
}

psd_result psd_read_channel_mixer(psd_document* document, psd_layer_record* record) {
  psd_result status;
  auto* block = psd_append_info<psd_channel_mixer>(record, psd_info_channel_mixer, &status, psd_layer_channel_mixer);
  if (!block) return status;
  if (psd_read_u16(document) != 1) return psd_status_bad_channel_mixer_version;
  // Only the low byte of the 16-bit flag is kept.
  block->monochrome = static_cast<uint8_t>(psd_read_u16(document));
  // The data holds four output records of five values each, transposed into values[value][output].
  for (int output = 0; output < 4; ++output) {
    for (int value = 0; value < 5; ++value) block->values[value][output] = ReadS16(document);
  }
  return Done(record);
}

psd_result psd_read_photo_filter(psd_document* document, psd_layer_record* record) {
  psd_result status;
  auto* block = psd_append_info<psd_photo_filter>(record, psd_info_photo_filter, &status, psd_layer_photo_filter);
  if (!block) return status;
  if (psd_read_u16(document) != 3) return psd_status_bad_photo_filter_version;
  // Each 32-bit component keeps its upper bits through an arithmetic shift, so 0x00012300 gives
  // 291.
  for (int32_t& v : block->color) v = static_cast<int32_t>(psd_read_u32(document)) >> 8;
  block->density = psd_read_u32(document);
  block->preserve_luminosity = psd_read_bool(document);
  // Discards the byte after the luminosity flag.
  psd_read_u8(document);
  return Done(record);
}

psd_result psd_read_gradient_map(psd_document* document, psd_layer_record* record) {
  psd_result status;
  auto* block = psd_append_info<psd_gradient_map>(record, psd_info_gradient_map, &status, psd_layer_gradient_map);
  if (!block) return status;
  if (psd_read_u16(document) != 1) return psd_status_bad_gradient_map_version;
  block->reverse = psd_read_bool(document);
  block->dither = psd_read_bool(document);
  // The name is capped at half the bytes left, so its buffer never exceeds the remaining data. A
  // stored 1000 units with 200 bytes left gives 100 units. The units are read raw, as stored.
  const int64_t name_length = std::min<int64_t>(psd_read_u32(document), psd_bytes_left(document) / 2);
  block->name = static_cast<uint16_t*>(psd_alloc_array(name_length, 2));
  if (!block->name) return psd_status_malloc_failed;
  block->name_length = static_cast<int32_t>(name_length);
  psd_buffered_read(document, block->name, 2 * name_length);
  // A failed stop read is reported as an allocation failure, including when a negative stop count
  // caused it.
  if (!ReadStops(document, block)) return psd_status_malloc_failed;
  block->expansion_count = ReadS16(document);
  // The interpolation and length values are present only with a positive expansion count. The
  // extended fields that follow, including two colours in the model given, are read only when the
  // expansion length is at least 32.
  if (block->expansion_count > 0) {
    block->interpolation = ReadS16(document);
    block->expansion_length = ReadS16(document);
    if (block->expansion_length >= 32) {
      block->mode = ReadS16(document);
      block->random_seed = psd_read_u32(document);
      block->show_transparency = ReadS16(document);
      block->use_vector_color = ReadS16(document);
      block->roughness = psd_read_u32(document);
      const int32_t model = ReadS16(document);
      block->min_color = ReadModelColor(document, model);
      block->max_color = ReadModelColor(document, model);
    }
  }
  // Discards the trailing 16-bit value.
  psd_read_u16(document);
  return Done(record);
}

// Each free releases the arrays the block owns before the block itself.
void psd_free_levels(psd_levels* block) {
  psd_free(block->extra);
  psd_free(block);
}

void psd_free_curves(psd_curves* block) {
  psd_free(block->curves);
  psd_free(block);
}

// Releases the name and both stop arrays that psd_read_gradient_map and ReadStops allocated.
void psd_free_gradient_map(psd_gradient_map* block) {
  psd_free(block->name);
  psd_free(block->color_stops);
  psd_free(block->opacity_stops);
  psd_free(block);
}
