// The Catmull-Rom column of the remap table, normal edges:
// RemapCatmullRom_<type>_<layout> for 8u, 16u, 16s, 32f, 64f x C1, C3, C4,
// AC4. Level 0's cells walk the whole rectangle with the block helpers
// (catmull_rom_blocks.h); levels 1 to 5 are row loops over
// RemapRowCatmullRom_<type>_<layout>, whose points are computed by
// CatmullRomPoint (catmull_rom_point.h). A point with a NaN coordinate, or
// outside the ROI, leaves its pixel unchanged and reads nothing.
// A level-source header.
#ifndef KF_ENGINE_REMAP_CATMULL_ROM_H
#define KF_ENGINE_REMAP_CATMULL_ROM_H

#ifdef KF_LEVEL
#include <cstdint>

#include "engine/remap/remap_cell.h"

#define KF_REMAP_CATMULL_ROM_NAMES(X)                                                        \
  X(8u, C1) X(8u, C3) X(8u, C4) X(8u, AC4) X(16u, C1) X(16u, C3) X(16u, C4) X(16u, AC4)      \
  X(16s, C1) X(16s, C3) X(16s, C4) X(16s, AC4) X(32f, C1) X(32f, C3) X(32f, C4) X(32f, AC4)  \
  X(64f, C1) X(64f, C3) X(64f, C4) X(64f, AC4)

KF_LEVEL_BEGIN

#define KF_REMAP_CATMULL_ROM_DECLARE(T, L)                                                   \
  void RemapCatmullRom_##T##_##L(                                                            \
      const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,        \
      int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,                \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax, \
      int32_t srcXmax, int32_t srcYmax);
KF_REMAP_CATMULL_ROM_NAMES(KF_REMAP_CATMULL_ROM_DECLARE)
#undef KF_REMAP_CATMULL_ROM_DECLARE

struct CatmullRomMethod {};

template <>
struct CellOf<CatmullRomMethod> {
  template <class Px, class Layout, int Group>
  static constexpr auto For() {
    if constexpr (Group != RemapGroupNormal) {
      return RemapNoCell{};
    } else {
#define KF_REMAP_CATMULL_ROM_PICK(T, L)                                        \
  if constexpr (Px::type == RemapType##T && Layout::layout == RemapLayout##L) \
    return &RemapCatmullRom_##T##_##L;                                        \
  else
      KF_REMAP_CATMULL_ROM_PICK(8u, C1) KF_REMAP_CATMULL_ROM_PICK(8u, C3)
      KF_REMAP_CATMULL_ROM_PICK(8u, C4) KF_REMAP_CATMULL_ROM_PICK(8u, AC4)
      KF_REMAP_CATMULL_ROM_PICK(16u, C1) KF_REMAP_CATMULL_ROM_PICK(16u, C3)
      KF_REMAP_CATMULL_ROM_PICK(16u, C4) KF_REMAP_CATMULL_ROM_PICK(16u, AC4)
      KF_REMAP_CATMULL_ROM_PICK(16s, C1) KF_REMAP_CATMULL_ROM_PICK(16s, C3)
      KF_REMAP_CATMULL_ROM_PICK(16s, C4) KF_REMAP_CATMULL_ROM_PICK(16s, AC4)
      KF_REMAP_CATMULL_ROM_PICK(32f, C1) KF_REMAP_CATMULL_ROM_PICK(32f, C3)
      KF_REMAP_CATMULL_ROM_PICK(32f, C4) KF_REMAP_CATMULL_ROM_PICK(32f, AC4)
      KF_REMAP_CATMULL_ROM_PICK(64f, C1) KF_REMAP_CATMULL_ROM_PICK(64f, C3)
      KF_REMAP_CATMULL_ROM_PICK(64f, C4) KF_REMAP_CATMULL_ROM_PICK(64f, AC4)
      return RemapNoCell{};
#undef KF_REMAP_CATMULL_ROM_PICK
    }
  }
};

KF_LEVEL_END

#endif  // KF_LEVEL
#endif  // KF_ENGINE_REMAP_CATMULL_ROM_H
