// Image data section: every channel of the document as one plane, decoded
// as one unit, then converted to ARGB words in `merged`; the extra channels
// are copied into their records (and the transparency channel that a
// negative layer count announces into `merged_alpha`), and a layerless file
// gets one layer record holding the merged picture.
#include <algorithm>
#include <cstring>

#include "psd/psd.h"

namespace {

struct CompressedBlock {
  uint8_t* bytes = nullptr;
  int64_t size = 0;
  ~CompressedBlock() { psd_free(bytes); }
};

psd_result DecodePlanes(psd_document* document, int32_t compression, int64_t all_planes) {
  if (compression < 0 || compression > 3) return psd_status_bad_compression;
  if (compression == 0) {
    psd_buffered_read(document, document->planes, std::min(all_planes, psd_stream_remaining(document)));
    return psd_status_success;
  }
  CompressedBlock block;
  block.size = psd_stream_remaining(document);
  block.bytes = static_cast<uint8_t*>(psd_alloc(block.size));
  if (!block.bytes) return psd_status_malloc_failed;
  block.size = psd_buffered_read(document, block.bytes, block.size);
  switch (compression) {
    case 1: {
      // A table cut short by the end of the data leaves its missing rows empty.
      const int64_t rows = int64_t{document->channels} * document->height;
      const int64_t table = std::min(rows * 2, block.size);
      psd_unpack_rows(block.bytes, table / 2, block.bytes + table, block.size - table, document->planes, all_planes);
      return psd_status_success;
    }
    case 2:
      return psd_inflate(block.bytes, block.size, document->planes, all_planes);
    default:
      return psd_inflate_predicted(block.bytes, block.size, document->planes, all_planes, document->width,
                                   document->depth);
  }
}

// Copies extra channel c's plane into its record as 8-bit samples.
void CopyExtraPlane(const psd_document* document, const uint8_t* plane, uint8_t* out) {
  const int64_t width = document->width, height = document->height;
  if (document->depth == 1) {
    // Packed bits: a set bit is black, an intensity of 0.
    const int64_t row_bytes = (width + 7) / 8;
    for (int64_t y = 0; y < height; ++y) {
      for (int64_t x = 0; x < width; ++x) {
        bool set = plane[y * row_bytes + x / 8] & (0x80 >> (x % 8));
        out[y * width + x] = set ? 0 : 255;
      }
    }
  } else {
    const int64_t step = document->depth == 16 ? 2 : 1;
    for (int64_t i = 0; i < width * height; ++i) out[i] = plane[i * step];
  }
}

// Index of the merged picture's transparency channel when the layer count
// was stored negative: the one after the mode's colour channels; -1 when the
// file has none (multichannel has no colour count to go by).
int64_t MergedAlphaChannel(const psd_document* document) {
  if (!document->layer_count_negative || document->color_mode == psd_mode_multichannel) return -1;
  const int32_t index = psd_mode_channel_count(document->color_mode);
  return index < document->channels ? index : -1;
}

psd_result MakeLayerForMerged(psd_document* document) {
  document->layers = static_cast<psd_layer_record*>(psd_alloc_zeroed(sizeof(psd_layer_record)));
  if (!document->layers) return psd_status_malloc_failed;
  document->layer_count = 1;
  psd_layer_record& layer = document->layers[0];
  layer.type = psd_layer_normal;
  layer.bottom = document->height;
  layer.right = document->width;
  layer.width = document->width;
  layer.height = document->height;
  layer.blend = 0;
  layer.opacity = 255;
  layer.visible = true;
  layer.fill_opacity = 255;
  layer.blend_clip_elements = true;
  layer.transparency_shapes = true;
  layer.section_blend = 23;
  layer.mask_default_color = 255;
  layer.mask_disabled = true;
  layer.gray_range[1] = 0xFFFF;
  layer.gray_range[3] = 0xFFFF;

  const int32_t colour_channels = std::max(document->first_extra, 0);
  layer.channels = static_cast<psd_channel_info*>(psd_alloc_zeroed(colour_channels * int64_t{sizeof(psd_channel_info)}));
  if (!layer.channels) return psd_status_malloc_failed;
  layer.channel_count = colour_channels;
  for (int32_t i = 0; i < colour_channels; ++i) layer.channels[i].id = static_cast<int16_t>(i);
  const bool transparency_last = (document->color_mode == psd_mode_rgb && colour_channels == 4) ||
                                 (document->color_mode == psd_mode_cmyk && colour_channels == 5);
  if (transparency_last) layer.channels[colour_channels - 1].id = -1;

  uint16_t** ranges[] = {&layer.source_black, &layer.source_white, &layer.dest_black, &layer.dest_white};
  const uint16_t values[] = {0, 0xFFFF, 0, 0xFFFF};
  for (int i = 0; i < 4; ++i) {
    *ranges[i] = static_cast<uint16_t*>(psd_alloc(colour_channels * int64_t{2}));
    if (!*ranges[i]) return psd_status_malloc_failed;
    std::fill_n(*ranges[i], colour_channels, values[i]);
  }
  layer.range_count = colour_channels;

  const int64_t pixel_bytes = int64_t{document->width} * document->height * 4;
  if (document->load_tag == psd_load_for_layers) {
    layer.pixels = document->merged;
    document->merged = nullptr;
  } else {
    layer.pixels = static_cast<uint32_t*>(psd_alloc(pixel_bytes));
    if (!layer.pixels) return psd_status_malloc_failed;
    std::memcpy(layer.pixels, document->merged, static_cast<size_t>(pixel_bytes));
  }
  return psd_status_success;
}

}  // namespace

int64_t psd_plane_bytes(int32_t depth, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  if (depth == 1) return (width + 7) / 8 * height;
  if (depth == 16) return width * height * 2;
  return width * height;
}

void psd_set_indexed_palette(const psd_document* document, psd_plane_set* set) {
  set->palette = document->palette;
  // Without the count resource the palette's own size bounds the indices.
  set->palette_limit = document->index_count_present
                           ? std::min<int64_t>(document->index_count, document->palette_count)
                           : document->palette_count;
  set->transparent_index = document->transparent_index_present ? document->transparent_index : -1;
}

psd_result psd_read_merged_image(psd_document* document) {
  if (document->load_tag == psd_load_thumbnails || document->load_tag == psd_load_resources_1058) {
    return psd_status_success;
  }
  if (document->load_tag == psd_load_for_layers && document->layer_count > 0) return psd_status_success;
  // A mode without a conversion at this depth would leave the picture unset.
  if (!psd_conversion_exists(document->color_mode, document->depth)) return psd_status_bad_depth;

  const int64_t width = document->width, height = document->height;
  // Neither the picture nor the planes may pass the memory limit; checked
  // before any product can overflow.
  if (width * height > psd_max_memory / 4) return psd_status_malloc_failed;
  document->plane_length = psd_plane_bytes(document->depth, width, height);
  const int64_t all_planes = document->plane_length * document->channels;
  // What the merged image holds at once counts against the limit like the
  // picture itself: the planes, the merged words, the extra channels, and
  // the caller's 24-bit picture with its alpha plane made from them.
  const int64_t alpha_channel = MergedAlphaChannel(document);
  const int64_t extras = std::max<int64_t>(document->channels - std::max(document->first_extra, 0), 0) +
                         (alpha_channel >= 0 ? 1 : 0);
  const int64_t picture = ((width * 3 + 3) & ~int64_t{3}) * height + width * height;
  if (all_planes + width * height * (4 + extras) > psd_max_memory ||
      width * height * (4 + extras) + picture > psd_max_memory)
    return psd_status_malloc_failed;
  const int32_t compression = static_cast<int16_t>(psd_read_u16(document));
  if (compression < 0 || compression > 3) return psd_status_bad_compression;
  // A picture the remaining data cannot fill even at deflate's ratio is hostile.
  if (!psd_size_plausible(all_planes, psd_stream_remaining(document))) return psd_status_short_read;
  document->planes = static_cast<uint8_t*>(psd_alloc_zeroed(all_planes));
  if (!document->planes) return psd_status_malloc_failed;
  if (psd_result r = DecodePlanes(document, compression, all_planes); r != psd_status_success) {
    psd_release(document->planes);
    return r;
  }

  document->merged = static_cast<uint32_t*>(psd_alloc_zeroed(width * height * 4));
  if (!document->merged) {
    psd_release(document->planes);
    return psd_status_malloc_failed;
  }
  const int64_t plane_length = document->plane_length;
  auto plane = [&](int64_t i) { return document->planes + i * plane_length; };
  psd_plane_set set = psd_planes_by_position(document->color_mode, document->first_extra, document->planes,
                                             plane_length);
  if (document->color_mode == psd_mode_indexed) psd_set_indexed_palette(document, &set);
  psd_planes_to_argb(document->color_mode, document->depth, set, document->width, document->height,
                     document->merged);

  for (int64_t c = std::max(document->first_extra, 0); c < document->channels; ++c) {
    psd_extra_channel& channel = document->extra[c - document->first_extra];
    channel.pixels = static_cast<uint8_t*>(psd_alloc(width * height));
    if (!channel.pixels) {
      psd_release(document->planes);
      return psd_status_malloc_failed;
    }
    CopyExtraPlane(document, plane(c), channel.pixels);
  }
  if (alpha_channel >= 0) {
    document->merged_alpha = static_cast<uint8_t*>(psd_alloc(width * height));
    if (!document->merged_alpha) {
      psd_release(document->planes);
      return psd_status_malloc_failed;
    }
    CopyExtraPlane(document, plane(alpha_channel), document->merged_alpha);
  }
  psd_release(document->planes);

  if (document->layer_count == 0 &&
      (document->load_tag == psd_load_everything || document->load_tag == psd_load_for_layers)) {
    return MakeLayerForMerged(document);
  }
  return psd_status_success;
}

void psd_free_merged_image(psd_document* document) {
  psd_release(document->merged);
  psd_release(document->merged_alpha);
  psd_release(document->planes);
}
