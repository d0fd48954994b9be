// Decoded planes to ARGB words, by colour mode and depth. The merged
// picture, the layer channels and the patterns differ only in where their
// planes come from; the pixel rules are these.
#include "psd/psd.h"

namespace {

// Sample j of a plane: the byte itself at depth 8, the high byte at depth 16.
template <int Step>
struct Samples {
  static uint32_t At(const uint8_t* plane, int64_t j) { return plane[j * Step]; }
};

template <int Step>
void Gray(const psd_plane_set& set, int64_t count, uint32_t* out) {
  for (int64_t j = 0; j < count; ++j) {
    uint32_t v = Samples<Step>::At(set.color[0], j);
    uint32_t alpha = set.alpha ? Samples<Step>::At(set.alpha, j) : 255;
    // Alpha defaults to 255 when there is no alpha plane.
    out[j] = alpha << 24 | v << 16 | v << 8 | v;
  }
}

template <int Step>
void Rgb(const psd_plane_set& set, int64_t count, uint32_t* out) {
  for (int64_t j = 0; j < count; ++j) {
    uint32_t alpha = set.alpha ? Samples<Step>::At(set.alpha, j) : 255;
    out[j] = alpha << 24 | Samples<Step>::At(set.color[0], j) << 16 | Samples<Step>::At(set.color[1], j) << 8 |
             Samples<Step>::At(set.color[2], j);
  }
}

// Stored CMYK samples use 255 for no ink; a missing black plane is no ink.
template <int Step>
void Cmyk(const psd_plane_set& set, int64_t count, uint32_t* out) {
  for (int64_t j = 0; j < count; ++j) {
    // Inverting turns stored samples into ink amounts, so a stored 255 is 0 ink and a stored 0 is
    // full ink.
    int32_t c = 255 - static_cast<int32_t>(Samples<Step>::At(set.color[0], j));
    int32_t m = 255 - static_cast<int32_t>(Samples<Step>::At(set.color[1], j));
    int32_t y = 255 - static_cast<int32_t>(Samples<Step>::At(set.color[2], j));
    int32_t k = set.color[3] ? 255 - static_cast<int32_t>(Samples<Step>::At(set.color[3], j)) : 0;
    out[j] = set.alpha ? psd_cmyka_pixel(static_cast<int32_t>(Samples<Step>::At(set.alpha, j)), c, m, y, k)
                       : psd_cmyk_pixel(c, m, y, k);
  }
}

template <int Step>
void Lab(const psd_plane_set& set, int64_t count, uint32_t* out) {
  for (int64_t j = 0; j < count; ++j) {
    // L is rescaled from 0..255 to 0..99 (255 x 100 >> 8 = 99), and a and b are centred on 128, so
    // 128 is neutral.
    int32_t L = static_cast<int32_t>(Samples<Step>::At(set.color[0], j) * 100 >> 8);
    int32_t a = static_cast<int32_t>(Samples<Step>::At(set.color[1], j)) - 128;
    int32_t b = static_cast<int32_t>(Samples<Step>::At(set.color[2], j)) - 128;
    int32_t alpha = set.alpha ? static_cast<int32_t>(Samples<Step>::At(set.alpha, j)) : 255;
    out[j] = psd_lab_to_argb(alpha, L, a, b);
  }
}

void Indexed(const psd_plane_set& set, int64_t count, uint32_t* out) {
  for (int64_t j = 0; j < count; ++j) {
    // Each byte is an index; a missing palette, an index at or past palette_limit, or the
    // transparent index gives transparent white.
    int64_t index = set.color[0][j];
    bool shown = set.palette && index < set.palette_limit && index != set.transparent_index;
    out[j] = shown ? set.palette[index] : 0x00FFFFFF;
  }
}

void Bitmap(const psd_plane_set& set, int64_t width, int64_t height, uint32_t* out) {
  // Rows are padded to whole bytes, most significant bit first, and a set bit is black: with width
  // 10 a row takes 2 bytes, and pixel 9 is bit 0x40 of the second.
  const int64_t row_bytes = (width + 7) / 8;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* row = set.color[0] + y * row_bytes;
    for (int64_t x = 0; x < width; ++x) {
      bool black = row[x / 8] & (0x80 >> (x % 8));
      out[y * width + x] = black ? 0xFF000000u : 0xFFFFFFFFu;
    }
  }
}

}  // namespace

// Depth is bits per sample: 1 for bitmap, 8 for indexed and multichannel, and 8 or 16 for the
// other listed modes; any mode not listed has no conversion.
bool psd_conversion_exists(int32_t color_mode, int32_t depth) {
  switch (color_mode) {
    case psd_mode_bitmap:
      return depth == 1;
    case psd_mode_indexed:
    case psd_mode_multichannel:
      return depth == 8;
    case psd_mode_grayscale:
    case psd_mode_duotone:
    case psd_mode_rgb:
    case psd_mode_cmyk:
    case psd_mode_lab:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// Colour planes per mode, alpha excluded; multichannel's optional fourth plane is added by
// psd_planes_by_position.
int32_t psd_mode_channel_count(int32_t color_mode) {
  switch (color_mode) {
    case psd_mode_rgb:
    case psd_mode_lab:
    case psd_mode_multichannel:
      return 3;
    case psd_mode_cmyk:
      return 4;
    default:
      return 1;
  }
}

// Planes lie back to back, plane_length bytes each. transparent_index starts at -1, which no
// palette byte can equal. An alpha plane is taken only when count is exactly one more than the
// colour planes, for example 4 for RGB.
psd_plane_set psd_planes_by_position(int32_t color_mode, int32_t count, const uint8_t* planes, int64_t plane_length) {
  auto plane = [&](int64_t i) { return planes + i * plane_length; };
  psd_plane_set set{};
  set.transparent_index = -1;
  const int32_t needed = psd_mode_channel_count(color_mode);
  for (int32_t i = 0; i < needed; ++i) set.color[i] = plane(i);
  switch (color_mode) {
    case psd_mode_grayscale:
    case psd_mode_duotone:
      if (count == 2) set.alpha = plane(1);
      break;
    case psd_mode_rgb:
    case psd_mode_lab:
      if (count == 4) set.alpha = plane(3);
      break;
    case psd_mode_cmyk:
      if (count == 5) set.alpha = plane(4);
      break;
    // Without a fourth plane color[3] stays null, and Cmyk then treats black as absent.
    case psd_mode_multichannel:
      if (count == 4) set.color[3] = plane(3);  // the fourth plane is the black ink
      break;
    default:
      break;
  }
  return set;
}

// out must hold width x height words; an unsupported mode and depth, or an empty size, writes
// nothing. At depth 16 each plane is read at every other byte, so it must hold two bytes per
// sample.
void psd_planes_to_argb(int32_t color_mode, int32_t depth, const psd_plane_set& set, int32_t width,
                        int32_t height, uint32_t* out) {
  if (!psd_conversion_exists(color_mode, depth) || width <= 0 || height <= 0) return;
  // The pixel count is formed in 64 bits, since for example 50000 x 50000 exceeds int32.
  const int64_t count = int64_t{width} * height;
  const bool wide = depth == 16;
  switch (color_mode) {
    case psd_mode_bitmap:
      return Bitmap(set, width, height, out);
    case psd_mode_grayscale:
    case psd_mode_duotone:
      return wide ? Gray<2>(set, count, out) : Gray<1>(set, count, out);
    case psd_mode_indexed:
      return Indexed(set, count, out);
    case psd_mode_rgb:
      return wide ? Rgb<2>(set, count, out) : Rgb<1>(set, count, out);
    case psd_mode_cmyk:
    case psd_mode_multichannel:
      // Multichannel shares the CMYK rule, its planes taken as cyan, magenta, yellow and optional
      // black.
      return wide ? Cmyk<2>(set, count, out) : Cmyk<1>(set, count, out);
    case psd_mode_lab:
      return wide ? Lab<2>(set, count, out) : Lab<1>(set, count, out);
    default:
      return;
  }
}
