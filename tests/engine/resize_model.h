// Plain scalar models of the nearest and linear resize, written from the
// arithmetic the engine promises (index rules, Q14 weights, the border
// strips' single rounding and the interior's two passes), with no vector
// code and no use of the engine's tables.
#ifndef KF_TESTS_ENGINE_RESIZE_MODEL_H
#define KF_TESTS_ENGINE_RESIZE_MODEL_H

#include <cstdint>
#include <vector>

namespace kf::testing {

// A four-channel picture with `margin` pixels of memory around it on every
// side, so a test can hand the engine a region whose neighbours exist.
class PaddedImage {
 public:
  PaddedImage(int32_t width, int32_t height, int32_t margin = 0);
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int64_t step() const { return step_; }
  // Pixel (x, y), x in [-margin, width + margin), likewise y.
  uint8_t* at(int32_t x, int32_t y) {
    return bytes_.data() + (y + margin_) * step_ + 4 * static_cast<int64_t>(x + margin_);
  }
  const uint8_t* at(int32_t x, int32_t y) const { return const_cast<PaddedImage*>(this)->at(x, y); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  void FillRandom(uint32_t seed);

 private:
  int32_t width_, height_, margin_;
  int64_t step_;
  std::vector<uint8_t> bytes_;
};

// Source index of every destination position of a nearest axis; `fused`
// models the levels that round (i + 0.5) ratio - 1e-10 once.
std::vector<int32_t> ModelNearestIndexes(int64_t srcLen, int64_t dstLen, bool fused);

struct LinearAxisModel {
  std::vector<int32_t> index;   // first tap
  std::vector<int32_t> weight;  // share of the second tap, Q14
  int32_t low = 0, high = 0;    // positions whose taps leave the source
};
// `fused` models level 5, which rounds (i + 0.5) ratio - 0.5 once.
LinearAxisModel ModelLinearAxis(int32_t srcLen, int32_t dstLen, bool fused);

struct Tile {
  int32_t x, y, width, height;
};

// The tile (cut to the destination) of a dW x dH resize of `src`, written
// to `out` (tile pixel (0, 0) first) with row step `outStep`.
void ModelNearestTile(const PaddedImage& src, int32_t dW, int32_t dH, Tile tile, bool fused,
                      uint8_t* out, int64_t outStep);
void ModelLinearTile(const PaddedImage& src, int32_t dW, int32_t dH, Tile tile, uint32_t border,
                     bool fused, uint8_t* out, int64_t outStep);

}  // namespace kf::testing

#endif  // KF_TESTS_ENGINE_RESIZE_MODEL_H
