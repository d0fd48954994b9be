// Channel image data of one layer: each channel decoded into the shared
// planes buffer by its own compression, then the colour and transparency
// planes converted into the record's pixels and the user mask copied.
#include <algorithm>

#include "psd/psd.h"

namespace {

constexpr int16_t kTransparencyId = -1;
constexpr int16_t kUserMaskId = -2;

// The plane of the last table entry with this id, or null.
const uint8_t* PlaneById(const psd_document* document, const psd_layer_record* record, int16_t id) {
  const uint8_t* plane = nullptr;
  for (int32_t i = 0; i < record->channel_count; ++i) {
    if (record->channels[i].id == id) plane = document->planes + i * document->plane_stride;
  }
  return plane;
}

// Converts the layer's planes; a layer without a colour plane its mode needs
// keeps cleared pixels.
void LayerToBgra(const psd_document* document, psd_layer_record* record) {
  if (!psd_conversion_exists(document->color_mode, document->depth)) return;
  psd_plane_set set{};
  const int32_t needed = psd_mode_channel_count(document->color_mode);
  for (int16_t id = 0; id < needed; ++id) {
    set.color[id] = PlaneById(document, record, id);
    if (!set.color[id]) return;
  }
  const uint8_t* transparency = PlaneById(document, record, kTransparencyId);
  if (document->color_mode == psd_mode_multichannel) {
    set.color[3] = transparency;  // the black ink, when present
  } else if (document->color_mode == psd_mode_indexed) {
    psd_set_indexed_palette(document, &set);
  } else if (document->color_mode != psd_mode_bitmap) {
    set.alpha = transparency;
  }
  psd_planes_to_argb(document->color_mode, document->depth, set, record->width, record->height, record->pixels);
}

psd_result ReadMaskPixels(const psd_document* document, psd_layer_record* record) {
  const uint8_t* plane = nullptr;
  for (int32_t i = 0; i < record->channel_count && !plane; ++i) {
    if (record->channels[i].id == kUserMaskId) plane = document->planes + i * document->plane_stride;
  }
  if (!plane) return psd_status_success;
  const int64_t count = int64_t{record->mask_width} * record->mask_height;
  record->mask_pixels = static_cast<uint8_t*>(psd_alloc(count));
  if (!record->mask_pixels) return psd_status_malloc_failed;
  const int64_t step = document->depth == 16 ? 2 : 1;
  for (int64_t j = 0; j < count; ++j) record->mask_pixels[j] = plane[j * step];
  return psd_status_success;
}

}  // namespace

psd_result psd_read_layer_channels(psd_document* document, psd_layer_record* record) {
  const int64_t width = record->width, height = record->height;
  const int64_t mask_width = record->mask_width, mask_height = record->mask_height;
  const int32_t depth = document->depth;
  // Sizes beyond the memory limit cannot be decoded (and would overflow below).
  if ((width > 0 && height > 0 && width * height > psd_max_memory / 4) ||
      (mask_width > 0 && mask_height > 0 && mask_width * mask_height > psd_max_memory / 2)) {
    return psd_status_malloc_failed;
  }
  const int64_t plane_length = psd_plane_bytes(depth, width, height);
  const int64_t mask_length = depth == 1 ? 0 : psd_plane_bytes(depth, mask_width, mask_height);
  const int64_t stride = std::max(plane_length, mask_length);
  if (stride <= 0) {
    for (int32_t i = 0; i < record->channel_count; ++i) psd_skip_bytes(document, record->channels[i].length);
    return psd_status_success;
  }
  int64_t data = 0;
  for (int32_t i = 0; i < record->channel_count; ++i) data += std::max(0, record->channels[i].length);
  data = std::min(data, psd_stream_remaining(document));  // lengths may claim data that is not there
  // Every plane, and the planes together (a user mask far larger than the
  // layer makes the stride large for every channel, so their floor is higher).
  if (!psd_size_plausible(stride, data) ||
      (record->channel_count <= psd_max_memory / stride &&
       !psd_size_plausible(record->channel_count * stride, data, int64_t{1} << 28))) {
    return psd_status_short_read;
  }
  document->plane_length = plane_length;
  document->plane_stride = stride;
  if (record->channel_count > psd_max_memory / stride ||
      !psd_grow_buffer(&document->planes, &document->planes_capacity, record->channel_count * stride, 0x3000)) {
    return psd_status_malloc_failed;
  }

  for (int32_t i = 0; i < record->channel_count; ++i) {
    const psd_channel_info& channel = record->channels[i];
    const int64_t data_length = int64_t{channel.length} - 2;
    // Data the stream cannot hold ends short; found before allocating for it.
    if (data_length > psd_stream_remaining(document)) return psd_status_short_read;
    if (!psd_grow_buffer(&document->scratch, &document->scratch_capacity, data_length, 4096)) {
      return psd_status_malloc_failed;
    }
    const int32_t compression = static_cast<int16_t>(psd_read_u16(document));
    if (data_length <= 0) continue;  // no data: the plane keeps what it held
    if (psd_buffered_read(document, document->scratch, data_length) < data_length) return psd_status_short_read;
    const bool mask = channel.id == kUserMaskId;
    psd_result status = psd_decode_channel(
        compression, document->scratch, data_length, document->planes + i * stride, mask ? mask_length : plane_length,
        mask ? mask_height : height, static_cast<int32_t>(mask ? mask_width : width), depth);
    if (status != psd_status_success) return status;
  }

  if (plane_length > 0) {
    record->pixels = static_cast<uint32_t*>(psd_alloc_zeroed(width * height * 4));
    if (!record->pixels) return psd_status_malloc_failed;
    LayerToBgra(document, record);
  }
  if (mask_length > 0) return ReadMaskPixels(document, record);
  return psd_status_success;
}
