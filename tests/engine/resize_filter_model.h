// A plain scalar model of the cubic and Lanczos float resize of one tile at
// one processor level: each channel of each pixel summed in the order that
// level promises (strips, interior runs, edge columns, fused steps), from
// the spec's index and weight tables. No vector code, no engine kernels.
#ifndef KF_TESTS_ENGINE_RESIZE_FILTER_MODEL_H
#define KF_TESTS_ENGINE_RESIZE_FILTER_MODEL_H

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/resize/resize_spec.h"
#include "tests/engine/resize_model.h"

namespace kf::testing {

// A built cubic or Lanczos spec in a block of exactly the queried size.
struct FilterSpec {
  std::vector<uint8_t> block;
  std::vector<uint8_t> init;
  EngineStatus status = 0;
  const ResizeSpec* record() const;
};

// method 6 (cubic with B, C) or 16 (Lanczos with `lobes`).
std::unique_ptr<FilterSpec> BuildFilterSpec(int32_t method, EngineSize src, EngineSize dst,
                                            float B = 0.0f, float C = 0.5f, int32_t lobes = 3);

// Runs ResampleCubic4x8 / ResampleLanczos4x8 (by the spec's method) on one
// tile at the current level; pixels of the cut tile, canaries around it.
struct FilterTileResult {
  EngineStatus status = 0;
  std::vector<uint8_t> pixels;
  bool canariesIntact = true;
};
FilterTileResult RunFilterTile(const FilterSpec& spec, const PaddedImage& src, Tile tile,
                               uint32_t border);

// The bytes `level` writes for that tile, laid out like the pixels above.
std::vector<uint8_t> ModelFilterTile(const ResizeSpec& spec, const PaddedImage& src, Tile tile,
                                     uint32_t border, int level);

// The same filter in double precision (clamped taps everywhere), rounded
// half to even: the reference every level stays within 1 of.
std::vector<uint8_t> ReferenceFilterTile(const ResizeSpec& spec, const PaddedImage& src,
                                         Tile tile);

// One channel of one column (horizontal) or value (vertical) of the row
// passes at `level`: `index` is the column's place in a call of `count`.
float ModelRowH(int level, int taps, const float* p, const float* w, int32_t index, int32_t count);
float ModelEdgeH(int taps, const float* p, const float* w);  // level 5 edge columns
float ModelRowV(int level, int taps, const float* r, const float* y);
uint8_t ModelConvert(float v);  // nearest even, saturated, NaN to 0
// The 2r-tap horizontal pass (blocks of four taps, a final pair) of column
// `index` in a call of `count`, and the 2r-row blend with its conversion
// (level 0 truncates; `fused` from level 4, the vector part only).
float ModelRowHN(int level, int taps, const float* p, const float* w, uint32_t index,
                 uint32_t count);
uint8_t ModelRowVN(int level, bool fused, int rows, const float* r, const float* y);

}  // namespace kf::testing

#endif  // KF_TESTS_ENGINE_RESIZE_FILTER_MODEL_H
