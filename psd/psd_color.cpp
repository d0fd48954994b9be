// Colour conversions to ARGB words (alpha in bits 24-31, then red, green,
// blue): colour structures, HSB, Lab through XYZ, and CMYK.
#include <cmath>

#include "psd/psd.h"

namespace {

// Limits a channel to 0..255, so 300 becomes 255 and -4 becomes 0.
int32_t ClampByte(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// ((alpha x 256 | red) x 256 | green) x 256 | blue in 32 bits: a channel
// outside 0-255 spills into its neighbours, as the stored colours expect.
uint32_t Pack(int32_t alpha, int32_t red, int32_t green, int32_t blue) {
  uint32_t word = static_cast<uint32_t>(alpha);
  word = word << 8 | static_cast<uint32_t>(red);
  word = word << 8 | static_cast<uint32_t>(green);
  return word << 8 | static_cast<uint32_t>(blue);
}

}  // namespace

// Converts toward zero, saturating: NaN (the only value unequal to itself) gives 0, values at or
// past the int32 range give INT32_MAX or INT32_MIN, and -1.7 gives -1.
int32_t psd_truncate(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Alpha is always 255 and each channel keeps only its low byte, so 256 becomes 0 and -1 becomes
// 255; nothing spills between channels.
uint32_t psd_make_argb(int32_t r, int32_t g, int32_t b) {
  return 0xFF000000u | uint32_t(r & 0xFF) << 16 | uint32_t(g & 0xFF) << 8 | uint32_t(b & 0xFF);
}

// Reads a 16-bit colour space and then always four 16-bit components, ten bytes in all whatever
// the space; an unknown space gives transparent white 0x00FFFFFF.
uint32_t psd_read_color(psd_document* document) {
  int32_t space = static_cast<int16_t>(psd_read_u16(document));
  int16_t components[4];
  // Each component keeps its signed high byte: 0x8000 becomes -128, which psd_make_argb later
  // masks to 128.
  for (int16_t& c : components) c = static_cast<int16_t>(static_cast<int16_t>(psd_read_u16(document)) >> 8);
  uint32_t color;
  if (psd_convert_color(&color, space, components) != psd_status_success) return 0x00FFFFFF;
  return color;
}

psd_result psd_convert_color(uint32_t* out, int32_t space, const int16_t components[4]) {
  // Reads a component back as unsigned 16 bits, so -1 becomes 65535.
  auto u = [&](int i) { return static_cast<double>(static_cast<uint16_t>(components[i])); };
  // Space 0 is RGB, 1 HSB with percentages, 2 CMYK with percentages and 7 Lab; any other value
  // writes transparent white and reports psd_status_bad_color_space.
  switch (space) {
    case 0:
      *out = psd_make_argb(components[0], components[1], components[2]);
      return psd_status_success;
    case 1:
      *out = psd_hsb_to_argb(255, static_cast<uint16_t>(components[0]), u(1) / 100, u(2) / 100);
      return psd_status_success;
    case 2:
      *out = psd_cmyk_to_argb(u(0) / 100, u(1) / 100, u(2) / 100, u(3) / 100);
      return psd_status_success;
    case 7:
      *out = psd_lab_to_argb(255, static_cast<uint16_t>(components[0]), static_cast<uint16_t>(components[1]),
                             static_cast<uint16_t>(components[2]));
      return psd_status_success;
    default:
      *out = 0x00FFFFFF;
      return psd_status_bad_color_space;
  }
}

// Gives one channel of the two-level hue model: rising from m1 to m2 over 0-60 degrees, held at m2
// up to 180, falling to m1 over 180-240, and m1 beyond. Negative hues wrap first, so -120 becomes
// 240. With m1 0 and m2 1, hue 30 gives 0.5 x 255, truncated to 127.
int32_t psd_hue_channel(int32_t hue, double m1, double m2) {
  hue %= 360;
  if (hue < 0) hue += 360;
  double v;
  if (hue < 60) {
    v = m1 + (m2 - m1) * hue / 60;
  } else if (hue < 180) {
    v = m2;
  } else if (hue < 240) {
    v = m1 + (m2 - m1) * (240 - hue) / 60;
  } else {
    v = m1;
  }
  return psd_truncate(v * 255);
}

uint32_t psd_hsb_to_argb(int32_t alpha, int32_t hue, double saturation, double lightness) {
  // Zero saturation is a grey of lightness x 255 in all three channels.
  if (saturation == 0) {
    int32_t v = psd_truncate(lightness * 255);
    return Pack(alpha, v, v, v);
  }
  // For hue 0, saturation 1 and lightness 0.5, m2 is 1 and m1 is 0; red reads hue 120 (255), green
  // hue 0 (0) and blue hue -120, wrapped to 240 (0), giving pure red.
  double m2 = lightness <= 0.5 ? lightness * (1 + saturation) : lightness + saturation - lightness * saturation;
  double m1 = 2 * lightness - m2;
  return Pack(alpha, psd_hue_channel(hue + 120, m1, m2), psd_hue_channel(hue, m1, m2),
              psd_hue_channel(hue - 120, m1, m2));
}

// Inverts Lab to XYZ against the D65 white point, using the cube above 0.008856 and the linear
// segment below it. L 100 with a and b 0 gives fx = fy = fz = 1 and so the white point itself.
uint32_t psd_lab_to_argb(int32_t alpha, int32_t L, int32_t a, int32_t b) {
  double fy = (L + 16) / 116.0;
  double fx = fy + a / 500.0;
  double fz = fy - b / 200.0;
  auto f = [](double t) {
    double cube = t * t * t;
    return cube > 0.008856 ? cube : (t - 0.13793103448275862) / 7.787;
  };
  return psd_xyz_to_argb(alpha, 95.047 * f(fx), 100 * f(fy), 108.883 * f(fz));
}

uint32_t psd_xyz_to_argb(int32_t alpha, double X, double Y, double Z) {
  double x = X / 100, y = Y / 100, z = Z / 100;
  // XYZ to linear sRGB, then the sRGB transfer curve; the D65 white comes out near 1 in each
  // channel, and scaling by 256 then clamping sends it to 255.
  double rgb[3] = {3.2406 * x - 1.5372 * y - 0.4986 * z, -0.9689 * x + 1.8758 * y + 0.0415 * z,
                   0.0557 * x - 0.2040 * y + 1.0570 * z};
  int32_t channel[3];
  for (int i = 0; i < 3; ++i) {
    double v = rgb[i] > 0.0031308 ? 1.055 * std::pow(rgb[i], 1 / 2.4) - 0.055 : 12.92 * rgb[i];
    // Out-of-gamut colours are clamped so that no channel spills into another.
    channel[i] = ClampByte(psd_truncate(v * 256));
  }
  return Pack(alpha, channel[0], channel[1], channel[2]);
}

uint32_t psd_cmyk_to_argb(double c, double m, double y, double k) {
  // ink x (1 - k) + k is the combined coverage of the ink and black, each a fraction in 0..1; the
  // clamp keeps the result within a byte.
  auto channel = [k](double ink) { return ClampByte(psd_truncate(std::trunc(1 - (ink * (1 - k) + k)) * 255)); };
  return Pack(255, channel(c), channel(m), channel(y));
}

// Opaque form of psd_cmyka_pixel.
uint32_t psd_cmyk_pixel(int32_t c, int32_t m, int32_t y, int32_t k) { return psd_cmyka_pixel(255, c, m, y, k); }

uint32_t psd_cmyka_pixel(int32_t alpha, int32_t c, int32_t m, int32_t y, int32_t k) {
  // With inks in 0..255 the result stays in 0..255: no ink and no black give 65535 >> 8 = 255,
  // full ink and no black give 510 >> 8 = 1, and full black gives 255 >> 8 = 0.
  auto channel = [k](int32_t ink) { return (65535 - 256 * k - (255 - k) * ink) >> 8; };
  // Only the low byte of alpha is kept, so it cannot spill past bit 31.
  return Pack(alpha & 0xFF, channel(c), channel(m), channel(y));
}
