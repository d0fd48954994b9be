// The 3-lobe Lanczos column of the remap table, smooth edges.
//
// Inside the ROI a point takes exactly the normal-edge Lanczos value (the
// per-point code of lanczos_row.h); in the one-pixel band outside the ROI
// the ROI's nearest edge pixel is blended into the old destination pixel
// (RemapBandBlend); beyond the band, and for a NaN coordinate, the pixel
// stays as it was and nothing is read.
//
// Cells RemapLanczosSmooth_<t>_<layout>: level 0 (every type) and 64f (every
// level) are whole-region kernels; 8u, 16u, 16s and 32f at levels 1 to 5 are
// row loops over RemapRowLanczosSmooth_<t>_<layout>.
#ifndef KF_ENGINE_REMAP_LANCZOS_SMOOTH_H
#define KF_ENGINE_REMAP_LANCZOS_SMOOTH_H

#ifdef KF_LEVEL
#include <cstdint>

#include "engine/remap/lanczos.h"
#include "engine/remap/remap_cell.h"

KF_LEVEL_BEGIN

#define KF_REMAP_LANCZOS_SMOOTH_DECLARE_CELL(T, L)                                       \
  void RemapLanczosSmooth_##T##_##L(                                                     \
      const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,    \
      int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,            \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,              \
      int32_t roiYmax, int32_t srcXmax, int32_t srcYmax);
KF_REMAP_LANCZOS_CELLS(KF_REMAP_LANCZOS_SMOOTH_DECLARE_CELL)
#undef KF_REMAP_LANCZOS_SMOOTH_DECLARE_CELL

struct LanczosSmoothMethod {};

template <>
struct CellOf<LanczosSmoothMethod> {
  template <class Px, class Layout, int Group>
  static constexpr auto For() {
    if constexpr (Group != RemapGroupSmooth) {
      return RemapNoCell{};
    } else {
#define KF_REMAP_LANCZOS_SMOOTH_PICK(T, L)                                          \
  if constexpr (Px::type == RemapType##T && Layout::layout == RemapLayout##L)       \
    return static_cast<RemapKernelFn>(&RemapLanczosSmooth_##T##_##L);                \
  else
      KF_REMAP_LANCZOS_CELLS(KF_REMAP_LANCZOS_SMOOTH_PICK)
#undef KF_REMAP_LANCZOS_SMOOTH_PICK
      return RemapNoCell{};
    }
  }
};

KF_LEVEL_END

#endif  // KF_LEVEL
#endif  // KF_ENGINE_REMAP_LANCZOS_SMOOTH_H
