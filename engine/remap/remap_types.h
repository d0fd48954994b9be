// Traits of the remap pixel types and layouts, the table row of each pair
// and the processor level groups whose arithmetic differs.
//
// Level-independent, and safe in level sources: only types and constants.
// The pixel and layout structs are tags for the templates; use their
// constants by value (never bind them to a reference, which would make the
// compiler emit a shared definition into a level object).
#ifndef KF_ENGINE_REMAP_REMAP_TYPES_H
#define KF_ENGINE_REMAP_REMAP_TYPES_H

#include <cstdint>

#include "engine/remap/remap.h"

namespace kf {

// Pixel type and layout numbers (plain constants, so that the traits'
// enumerators compare with them without mixing enumeration types).
constexpr int RemapType8u = 0;
constexpr int RemapType16u = 1;
constexpr int RemapType16s = 2;
constexpr int RemapType32f = 3;
constexpr int RemapType64f = 4;
constexpr int RemapTypeCount = 5;

constexpr int RemapLayoutC1 = 0;
constexpr int RemapLayoutC3 = 1;
constexpr int RemapLayoutC4 = 2;
constexpr int RemapLayoutAC4 = 3;
constexpr int RemapLayoutP3 = 4;  // planar forms: hand-written kernels only, no table row
constexpr int RemapLayoutP4 = 5;
constexpr int RemapLayoutCount = 6;

// Pixel types: the sample, the map element, the blend's working type.
struct Px8u {
  using Sample = uint8_t;
  using Map = float;
  static constexpr int type = RemapType8u;
  static constexpr int isInteger = 1;
  static constexpr int sampleSize = 1;
  static constexpr int minValue = 0;
  static constexpr int maxValue = 255;
};
struct Px16u {
  using Sample = uint16_t;
  using Map = float;
  static constexpr int type = RemapType16u;
  static constexpr int isInteger = 1;
  static constexpr int sampleSize = 2;
  static constexpr int minValue = 0;
  static constexpr int maxValue = 65535;
};
struct Px16s {
  using Sample = int16_t;
  using Map = float;
  static constexpr int type = RemapType16s;
  static constexpr int isInteger = 1;
  static constexpr int sampleSize = 2;
  static constexpr int minValue = -32768;
  static constexpr int maxValue = 32767;
};
struct Px32f {
  using Sample = float;
  using Map = float;
  static constexpr int type = RemapType32f;
  static constexpr int isInteger = 0;
  static constexpr int sampleSize = 4;
  static constexpr int minValue = 0;
  static constexpr int maxValue = 0;
};
struct Px64f {
  using Sample = double;
  using Map = double;
  static constexpr int type = RemapType64f;
  static constexpr int isInteger = 0;
  static constexpr int sampleSize = 8;
  static constexpr int minValue = 0;
  static constexpr int maxValue = 0;
};

// Layouts: samples per pixel (stride) and samples written, from the first.
// Planar layouts hold one sample per plane and `planes` planes.
struct LayoutC1 {
  static constexpr int layout = RemapLayoutC1;
  static constexpr int stride = 1;
  static constexpr int written = 1;
  static constexpr int planes = 0;
};
struct LayoutC3 {
  static constexpr int layout = RemapLayoutC3;
  static constexpr int stride = 3;
  static constexpr int written = 3;
  static constexpr int planes = 0;
};
struct LayoutC4 {
  static constexpr int layout = RemapLayoutC4;
  static constexpr int stride = 4;
  static constexpr int written = 4;
  static constexpr int planes = 0;
};
struct LayoutAC4 {
  static constexpr int layout = RemapLayoutAC4;
  static constexpr int stride = 4;
  static constexpr int written = 3;
  static constexpr int planes = 0;
};
struct LayoutP3 {
  static constexpr int layout = RemapLayoutP3;
  static constexpr int stride = 1;
  static constexpr int written = 1;
  static constexpr int planes = 3;
};
struct LayoutP4 {
  static constexpr int layout = RemapLayoutP4;
  static constexpr int stride = 1;
  static constexpr int written = 1;
  static constexpr int planes = 4;
};

// Level groups: level 0's own order (edge x w + old x a, halves up);
// levels 1 to 3 (edge + (old - edge) x a, ties to even, nothing fused);
// levels 4 and 5 (the same with the fused steps each Part names).
enum RemapLevelGroup : int {
  RemapLevelGroupBase = 0,
  RemapLevelGroupUnfused = 1,
  RemapLevelGroupFused = 2,
};
constexpr RemapLevelGroup kRemapLevelGroupOfLevel[6] = {
    RemapLevelGroupBase,   RemapLevelGroupUnfused, RemapLevelGroupUnfused,
    RemapLevelGroupUnfused, RemapLevelGroupFused,  RemapLevelGroupFused};

// What each table row holds; type -1 for the null rows.
struct RemapRowInfo {
  int type;
  int layout;
};
constexpr RemapRowInfo kRemapRowInfo[RemapRowCount] = {
    {RemapType8u, RemapLayoutC1},   {RemapType8u, RemapLayoutC3},   {RemapType8u, RemapLayoutAC4},
    {-1, -1},                       {RemapType32f, RemapLayoutC1},  {RemapType32f, RemapLayoutC3},
    {RemapType32f, RemapLayoutAC4}, {-1, -1},                       {RemapType8u, RemapLayoutC4},
    {-1, -1},                       {RemapType32f, RemapLayoutC4},  {-1, -1},
    {RemapType16u, RemapLayoutC1},  {RemapType16u, RemapLayoutC3},  {RemapType16u, RemapLayoutAC4},
    {-1, -1},                       {RemapType16u, RemapLayoutC4},  {-1, -1},
    {RemapType64f, RemapLayoutC1},  {RemapType64f, RemapLayoutC3},  {RemapType64f, RemapLayoutAC4},
    {-1, -1},                       {RemapType64f, RemapLayoutC4},  {-1, -1},
    {RemapType16s, RemapLayoutC1},  {RemapType16s, RemapLayoutC3},  {RemapType16s, RemapLayoutAC4},
    {-1, -1},                       {RemapType16s, RemapLayoutC4},  {-1, -1},
};

// The table row of a pixel type and an interleaved layout (compile time
// only, so no level object ever holds a copy).
consteval int RemapRowOf(int type, int layout) {
  for (int row = 0; row < RemapRowCount; ++row)
    if (kRemapRowInfo[row].type == type && kRemapRowInfo[row].layout == layout) return row;
  return -1;
}
template <class Px, class Layout>
constexpr int kRemapRowOf = RemapRowOf(Px::type, Layout::layout);

}  // namespace kf

#endif  // KF_ENGINE_REMAP_REMAP_TYPES_H
