// The Catmull-Rom column of the remap table, smooth edges:
// RemapCatmullRomSmooth_<type>_<layout> for 8u, 16u, 16s, 32f, 64f x C1, C3,
// C4, AC4. A point inside the ROI gets exactly what the normal cell of its
// level writes (the same per-point code: level 0 calls CatmullRomPoint,
// levels 1 to 5 hand each run of inside points to the normal row
// RemapRowCatmullRom_<type>_<layout>); a point in the one-pixel band around
// the ROI blends the ROI's edge pixel into the destination (RemapBandBlend);
// any other point, a NaN coordinate included, keeps its pixel and reads
// nothing. Levels 1 to 5 are row loops over
// RemapRowCatmullRomSmooth_<type>_<layout>.
// A level-source header.
#ifndef KF_ENGINE_REMAP_CATMULL_ROM_SMOOTH_H
#define KF_ENGINE_REMAP_CATMULL_ROM_SMOOTH_H

#ifdef KF_LEVEL
#include <cstdint>

#include "engine/remap/catmull_rom.h"
#include "engine/remap/remap_cell.h"

KF_LEVEL_BEGIN

#define KF_REMAP_CATMULL_ROM_SMOOTH_DECLARE(T, L)                                            \
  void RemapCatmullRomSmooth_##T##_##L(                                                      \
      const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,        \
      int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,                \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax, \
      int32_t srcXmax, int32_t srcYmax);
KF_REMAP_CATMULL_ROM_NAMES(KF_REMAP_CATMULL_ROM_SMOOTH_DECLARE)
#undef KF_REMAP_CATMULL_ROM_SMOOTH_DECLARE

struct CatmullRomSmoothMethod {};

template <>
struct CellOf<CatmullRomSmoothMethod> {
  template <class Px, class Layout, int Group>
  static constexpr auto For() {
    if constexpr (Group != RemapGroupSmooth) {
      return RemapNoCell{};
    } else {
#define KF_REMAP_CATMULL_ROM_SMOOTH_PICK(T, L)                                 \
  if constexpr (Px::type == RemapType##T && Layout::layout == RemapLayout##L) \
    return &RemapCatmullRomSmooth_##T##_##L;                                  \
  else
      KF_REMAP_CATMULL_ROM_SMOOTH_PICK(8u, C1) KF_REMAP_CATMULL_ROM_SMOOTH_PICK(8u, C3)
      KF_REMAP_CATMULL_ROM_SMOOTH_PICK(8u, C4) KF_REMAP_CATMULL_ROM_SMOOTH_PICK(8u, AC4)
      KF_REMAP_CATMULL_ROM_SMOOTH_PICK(16u, C1) KF_REMAP_CATMULL_ROM_SMOOTH_PICK(16u, C3)
      KF_REMAP_CATMULL_ROM_SMOOTH_PICK(16u, C4) KF_REMAP_CATMULL_ROM_SMOOTH_PICK(16u, AC4)
      KF_REMAP_CATMULL_ROM_SMOOTH_PICK(16s, C1) KF_REMAP_CATMULL_ROM_SMOOTH_PICK(16s, C3)
      KF_REMAP_CATMULL_ROM_SMOOTH_PICK(16s, C4) KF_REMAP_CATMULL_ROM_SMOOTH_PICK(16s, AC4)
      KF_REMAP_CATMULL_ROM_SMOOTH_PICK(32f, C1) KF_REMAP_CATMULL_ROM_SMOOTH_PICK(32f, C3)
      KF_REMAP_CATMULL_ROM_SMOOTH_PICK(32f, C4) KF_REMAP_CATMULL_ROM_SMOOTH_PICK(32f, AC4)
      KF_REMAP_CATMULL_ROM_SMOOTH_PICK(64f, C1) KF_REMAP_CATMULL_ROM_SMOOTH_PICK(64f, C3)
      KF_REMAP_CATMULL_ROM_SMOOTH_PICK(64f, C4) KF_REMAP_CATMULL_ROM_SMOOTH_PICK(64f, AC4)
      return RemapNoCell{};
#undef KF_REMAP_CATMULL_ROM_SMOOTH_PICK
    }
  }
};

KF_LEVEL_END

#endif  // KF_LEVEL
#endif  // KF_ENGINE_REMAP_CATMULL_ROM_SMOOTH_H
