/*
 * Scalar models of the nearest and linear resizes, with a margined test image they read from.
 * PaddedImage stores four bytes per pixel, with margin pixels on every side, so negative
 * coordinates inside the margin are real memory. ModelNearestIndexes and ModelLinearAxis build the
 * per-axis tables, in either a fused or an unfused double form. ModelNearestTile and
 * ModelLinearTile cut the tile to the destination and fill out row by row with outStep bytes
 * between rows. The linear model picks between clamped border strips and a two-pass Q14 interior.
 */
#include "tests/engine/resize_model.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace kf::testing {

// A row spans the width plus a margin on each side, 4 bytes per pixel, and the buffer holds height
// plus two margins of such rows. The step is widened to 64 bits before multiplying.
PaddedImage::PaddedImage(int32_t width, int32_t height, int32_t margin)
    : width_(width),
      height_(height),
      margin_(margin),
      step_(4 * static_cast<int64_t>(width + 2 * margin)),
      bytes_(static_cast<size_t>(step_ * (height + 2 * margin))) {}

// Fills margins and picture alike, so taps that land in the margin read random bytes too.
void PaddedImage::FillRandom(uint32_t seed) {
  std::mt19937 rng(seed);
  for (auto& b : bytes_) b = static_cast<uint8_t>(rng());
}

// The index is trunc((i + 0.5) * ratio - 1e-10). The tiny subtraction pushes exact whole results
// down: for 4 to 2, i = 0 gives 1 - 1e-10, so index 0, and i = 1 gives index 2.
std::vector<int32_t> ModelNearestIndexes(int64_t srcLen, int64_t dstLen, bool fused) {
  std::vector<int32_t> out(static_cast<size_t>(dstLen));
  const double ratio = static_cast<double>(srcLen) / static_cast<double>(dstLen);
  for (int64_t i = 0; i < dstLen; ++i) {
    double c = static_cast<double>(i) + 0.5;
    double v = fused ? std::fma(c, ratio, -1e-10) : c * ratio - 1e-10;
    out[static_cast<size_t>(i)] = static_cast<int32_t>(std::trunc(v));
  }
  return out;
}

// For example, 2 to 3: ratio 2/3, so i = 0 gives e = 1/3 - 0.5 = -1/6. That yields index -1 and
// weight trunc((5/6) * 16384) = 13653, and it counts as low. The 1e-7 keeps exact fractions from
// truncating one short.
LinearAxisModel ModelLinearAxis(int32_t srcLen, int32_t dstLen, bool fused) {
  LinearAxisModel m;
  const double ratio = static_cast<double>(srcLen) / static_cast<double>(dstLen);
  for (int32_t i = 0; i < dstLen; ++i) {
    double c = static_cast<double>(i) + 0.5;
    double e = fused ? std::fma(c, ratio, -0.5) : c * ratio - 0.5;
    double p = std::floor(e);
    m.index.push_back(static_cast<int32_t>(p));
    m.weight.push_back(static_cast<int32_t>(std::trunc((e - p) * 16384.0 + 1e-7)));
    if (e < 0) ++m.low;
    if (e >= srcLen - 1) ++m.high;
  }
  return m;
}

namespace {

// Clips the width and height to the destination, leaving x and y as given.
Tile CutTile(Tile t, int32_t dW, int32_t dH) {
  t.width = std::min(t.width, dW - t.x);
  t.height = std::min(t.height, dH - t.y);
  return t;
}

// One rounding of a Q14 blend, as the border strips use it.
uint8_t RoundStrip(uint32_t v) { return static_cast<uint8_t>((v + ((v >> 14) & 1) + 8192) >> 14); }

}  // namespace

void ModelNearestTile(const PaddedImage& src, int32_t dW, int32_t dH, Tile tile, bool fused,
                      uint8_t* out, int64_t outStep) {
  tile = CutTile(tile, dW, dH);
  auto ix = ModelNearestIndexes(src.width(), dW, fused);
  auto iy = ModelNearestIndexes(src.height(), dH, fused);
  for (int32_t j = 0; j < tile.height; ++j)
    for (int32_t i = 0; i < tile.width; ++i)
      for (int k = 0; k < 4; ++k)
        out[j * outStep + 4 * i + k] = src.at(ix[tile.x + i], iy[tile.y + j])[k];
}

void ModelLinearTile(const PaddedImage& src, int32_t dW, int32_t dH, Tile tile, uint32_t border,
                     bool fused, uint8_t* out, int64_t outStep) {
  tile = CutTile(tile, dW, dH);
  const int32_t sW = src.width(), sH = src.height();
  const LinearAxisModel ax = ModelLinearAxis(sW, dW, fused);
  const LinearAxisModel ay = ModelLinearAxis(sH, dH, fused);
  // Strips exist only on sides that are not in memory, counted from the
  // positions whose taps leave the source.
  int32_t top = 0, bottom = 0, left = 0, right = 0;
  // Bits 0x10, 0x20, 0x40 and 0x80 each suppress one side's strip; with all four set there are no
  // strips at all.
  if ((border & 0xF0) != 0xF0) {
    // The number of top strip rows is the count of low y positions that lie inside the tile. For
    // example, ay.low = 2 with tile.y = 1 gives 1 row.
    if (!(border & 0x10)) top = std::max(0, ay.low - tile.y);
    // The number of bottom strip rows is ay.high minus the destination rows below the tile,
    // floored at 0.
    if (!(border & 0x20)) bottom = std::max(0, ay.high - (dH - tile.height - tile.y));
    if (!(border & 0x40)) left = std::max(0, ax.low - tile.x);
    if (!(border & 0x80)) right = std::max(0, ax.high - (dW - tile.width - tile.x));
    top = std::min(top, tile.height);
    bottom = std::min(bottom, tile.height);
    left = std::min(left, tile.width);
    right = std::min(right, tile.width);
  }
  // Q14 weights times bytes, shifted right by 8 with rounding, keep 6 fraction bits. For example,
  // two taps of 1 give (16384 + 128) >> 8 = 64.
  auto horizontal = [&](int32_t X, int32_t row, int k) {  // interior pass, value x 64
    uint32_t w1 = static_cast<uint32_t>(ax.weight[X]), w0 = 16384 - w1;
    int32_t p = ax.index[X];
    return (w0 * src.at(p, row)[k] + w1 * src.at(p + 1, row)[k] + 128) >> 8;
  };
  for (int32_t j = 0; j < tile.height; ++j) {
    const int32_t Y = tile.y + j;
    for (int32_t i = 0; i < tile.width; ++i) {
      const int32_t X = tile.x + i;
      uint8_t* px = out + j * outStep + 4 * i;
      // Top and bottom strip rows take priority over left and right strip columns, so corners use
      // the row formula.
      const bool topStrip = j < top, bottomStrip = j >= tile.height - bottom;
      for (int k = 0; k < 4; ++k) {
        if (topStrip || bottomStrip) {
          int32_t row = topStrip ? 0 : sH - 1;
          int32_t a = ax.index[X], b = a + 1;
          // The taps collapse to the edge column only when this tile has a strip on that side.
          if (a < 0 && left != 0) {
            a = b = 0;
          } else if (a > sW - 2 && right != 0) {
            a = b = sW - 1;
          }
          uint32_t w1 = static_cast<uint32_t>(ax.weight[X]);
          px[k] = RoundStrip(src.at(a, row)[k] * (16384 - w1) + src.at(b, row)[k] * w1);
        } else if (i < left || i >= tile.width - right) {
          int32_t column = i < left ? 0 : sW - 1;
          uint32_t w1 = static_cast<uint32_t>(ay.weight[Y]);
          int32_t p = ay.index[Y];
          px[k] = RoundStrip(src.at(column, p)[k] * (16384 - w1) + src.at(column, p + 1)[k] * w1);
        } else {
          int32_t wy = ay.weight[Y];
          int32_t upper = static_cast<int32_t>(horizontal(X, ay.index[Y], k));
          int32_t lower = static_cast<int32_t>(horizontal(X, ay.index[Y] + 1, k));
          // A Q14 y weight times 6-fraction-bit rows gives 20 fraction bits. Adding 0x80000, which
          // is half of 1 << 20, rounds before the shift, and the result is then clamped, since
          // negative or large values are possible.
          int32_t v = (wy * lower + (16384 - wy) * upper + 0x80000) >> 20;
          px[k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
      }
    }
  }
}

}  // namespace kf::testing
