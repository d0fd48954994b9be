// The scales in which fuzz_resize once found a tile one unit off the same
// pixels of the whole-picture resize, with the very pictures it drew (its
// generator run on each input's remaining bytes). The inputs are in
// fuzz/corpus/fuzz_resize (level3_linear_aa_tile_unit,
// level4_linear_aa_tile_unit, level5_cubic_tile_unit).
#ifndef KF_TESTS_ENGINE_RESIZE_TILE_FINDINGS_H
#define KF_TESTS_ENGINE_RESIZE_TILE_FINDINGS_H

#include <cstdint>
#include <vector>

#include "engine/engine.h"

namespace kf::testing {

struct TileFinding {
  int level;          // where the tile differed
  bool antialiased;   // antialiased linear, else cubic (B = C = 1/3)
  EngineSize src, dst;
  EnginePoint at;     // the tile's top-left pixel
  std::vector<uint8_t> seed;
};

inline const std::vector<TileFinding>& TileFindings() {
  static const std::vector<TileFinding> findings = {
      {3, true, {40, 19}, {15, 33}, {12, 12}, {0x11, 0xe6, 0x24, 0x04, 0x2e, 0x7b, 0x7e, 0x3c}},
      {4, true, {33, 32}, {16, 192}, {2, 48},
       {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x21, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
        0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x20, 0x1b,
        0x1d, 0x1c, 0x1e, 0x1f, 0x21, 0x22, 0x23, 0x24, 0xff, 0x0f, 0x25, 0x26, 0x27}},
      {5, false, {40, 30}, {14, 268}, {10, 130},
       {0x08, 0x00, 0x06, 0x00, 0x04, 0x00, 0x0f, 0x23, 0x24, 0xb9, 0x26, 0x27, 0x01, 0x05,
        0x06, 0x00, 0x03, 0x00}},
  };
  return findings;
}

// The finding's picture, rows of 4 x width bytes (BGRA), as the fuzz target
// fills it.
inline std::vector<uint8_t> TileFindingPicture(const TileFinding& f) {
  const int64_t rowBytes = int64_t{4} * f.src.width;
  std::vector<uint8_t> bytes(static_cast<size_t>(rowBytes * f.src.height));
  uint32_t state = 0x9E3779B9u;
  for (size_t k = 0; k < bytes.size(); ++k) {
    state = state * 1664525u + 1013904223u;
    bytes[k] = static_cast<uint8_t>((state >> 24) ^ f.seed[k % f.seed.size()]);
  }
  return bytes;
}

}  // namespace kf::testing

#endif  // KF_TESTS_ENGINE_RESIZE_TILE_FINDINGS_H
