// The bilinear column of the remap table.
//
// Hand-written rows (one algorithm, the same results at every level):
//   RemapRowLinear_8u_*    14-bit weights, (s + 33) >> 20;
//   RemapRowLinear_32f_*   C1 weighted sums, the other layouts differences;
//   RemapRowLinear_16u_*   as 32f in single precision, stored ties to even;
// in C1, C3, C4, AC4 (row loops of the normal 8u, 16u and 32f cells) and P3,
// P4 (no table slot), and their twins without region test,
// RemapRowLinearUnchecked_*, bounded by the source's last column and row.
//
// Normal 16s and 64f cells: level 0 walks the whole ROI (trunc(x + 1e-7) in
// double); levels 1 to 5 are row loops over RemapRowLinear_{16s,64f}_*
// (trunc(x), fused at levels 4 and 5 where the level table says). The level-4
// 64f C1 slot holds the level-3 cell.
//
// Smooth cells: level 0 walks the whole ROI (8u in 16.16 fixed point, the
// others as the normal level-0 cells); levels 1 to 5 are row loops over
// RemapRowLinearSmooth_*. The band is the frame's (remap_cell.h).
//
// A one-column ROI (or source, for the unchecked rows) at column 0 reads its
// weight-0 tap from column 0 itself; rows likewise.
//
// Everything outside the KF_LEVEL section is declared for every level, so
// tests and benches can call the rows directly.
#ifndef KF_ENGINE_REMAP_LINEAR_H
#define KF_ENGINE_REMAP_LINEAR_H

#include <cstdint>

#define KF_REMAP_LINEAR_ROW_DECLARE(type, sample, layout)                                  \
  void RemapRowLinear_##type##_##layout(const sample* src, int32_t srcStep, sample* dstRow, \
                                        const float* xMapRow, const float* yMapRow,         \
                                        int32_t width, int32_t roiXmin, int32_t roiYmin,    \
                                        int32_t roiXmax, int32_t roiYmax);                  \
  void RemapRowLinearUnchecked_##type##_##layout(const sample* src, int32_t srcStep,        \
                                                 sample* dstRow, const float* xMapRow,      \
                                                 const float* yMapRow, int32_t width,       \
                                                 int32_t xmax, int32_t ymax);
#define KF_REMAP_LINEAR_PLANAR_DECLARE(type, planes)                                      \
  void RemapRowLinear_##type##_P##planes(const void* const* src, int32_t srcStep,          \
                                         void* const* dstRow, const float* xMapRow,        \
                                         const float* yMapRow, int32_t width,              \
                                         int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, \
                                         int32_t roiYmax);                                 \
  void RemapRowLinearUnchecked_##type##_P##planes(const void* const* src, int32_t srcStep, \
                                                  void* const* dstRow,                     \
                                                  const float* xMapRow,                    \
                                                  const float* yMapRow, int32_t width,     \
                                                  int32_t xmax, int32_t ymax);
#define KF_REMAP_LINEAR_TYPE_DECLARE(type, sample)       \
  KF_REMAP_LINEAR_ROW_DECLARE(type, sample, C1)          \
  KF_REMAP_LINEAR_ROW_DECLARE(type, sample, C3)          \
  KF_REMAP_LINEAR_ROW_DECLARE(type, sample, C4)          \
  KF_REMAP_LINEAR_ROW_DECLARE(type, sample, AC4)         \
  KF_REMAP_LINEAR_PLANAR_DECLARE(type, 3)                \
  KF_REMAP_LINEAR_PLANAR_DECLARE(type, 4)
#define KF_REMAP_LINEAR_LEVEL(ns)                        \
  namespace kf::ns {                                     \
  KF_REMAP_LINEAR_TYPE_DECLARE(8u, uint8_t)              \
  KF_REMAP_LINEAR_TYPE_DECLARE(16u, uint16_t)            \
  KF_REMAP_LINEAR_TYPE_DECLARE(32f, float)               \
  }
KF_REMAP_LINEAR_LEVEL(l0)
KF_REMAP_LINEAR_LEVEL(l1)
KF_REMAP_LINEAR_LEVEL(l2)
KF_REMAP_LINEAR_LEVEL(l3)
KF_REMAP_LINEAR_LEVEL(l4)
KF_REMAP_LINEAR_LEVEL(l5)
#undef KF_REMAP_LINEAR_LEVEL
#undef KF_REMAP_LINEAR_TYPE_DECLARE
#undef KF_REMAP_LINEAR_PLANAR_DECLARE
#undef KF_REMAP_LINEAR_ROW_DECLARE

// The level-3 normal 64f C1 cell, which level 4's table holds too.
namespace kf::l3 {
void RemapLinear_64f_C1(const void* src, int32_t srcStep, void* dst, int32_t dstStep,
                        const void* xMap, int32_t xMapStep, const void* yMap, int32_t yMapStep,
                        int32_t dstWidth, int32_t dstHeight, int32_t roiXmin, int32_t roiYmin,
                        int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, int32_t srcYmax);
}

#ifdef KF_LEVEL
#include "engine/remap/remap_cell.h"

#define KF_REMAP_LINEAR_CELL_PARAMS                                                       \
  const void *src, int32_t srcStep, void *dst, int32_t dstStep, const void *xMap,         \
      int32_t xMapStep, const void *yMap, int32_t yMapStep, int32_t dstWidth,             \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,               \
      int32_t roiYmax, int32_t srcXmax, int32_t srcYmax

// The forty named cells: X(type, layout).
#define KF_REMAP_LINEAR_LAYOUTS(X, type) X(type, C1) X(type, C3) X(type, C4) X(type, AC4)
#define KF_REMAP_LINEAR_TYPES(X)                                                         \
  KF_REMAP_LINEAR_LAYOUTS(X, 8u) KF_REMAP_LINEAR_LAYOUTS(X, 16u)                         \
  KF_REMAP_LINEAR_LAYOUTS(X, 16s) KF_REMAP_LINEAR_LAYOUTS(X, 32f)                        \
  KF_REMAP_LINEAR_LAYOUTS(X, 64f)

KF_LEVEL_BEGIN

#define KF_REMAP_LINEAR_DECLARE_CELLS(type, layout)                    \
  void RemapLinear_##type##_##layout(KF_REMAP_LINEAR_CELL_PARAMS);     \
  void RemapLinearSmooth_##type##_##layout(KF_REMAP_LINEAR_CELL_PARAMS);
KF_REMAP_LINEAR_TYPES(KF_REMAP_LINEAR_DECLARE_CELLS)
#undef KF_REMAP_LINEAR_DECLARE_CELLS

struct LinearMethod {};

template <>
struct CellOf<LinearMethod> {
  template <class Px, class Layout, int Group>
  static constexpr RemapKernelFn For() {
#define KF_REMAP_LINEAR_PICK(T, L)                                                   \
  if constexpr (Px::type == RemapType##T && Layout::layout == RemapLayout##L)         \
    return Group == RemapGroupSmooth ? &RemapLinearSmooth_##T##_##L                  \
                                     : &RemapLinear_##T##_##L;
#if KF_LEVEL == 4
    if constexpr (Px::type == RemapType64f && Layout::layout == RemapLayoutC1)
      if (Group == RemapGroupNormal) return &l3::RemapLinear_64f_C1;
#endif
    KF_REMAP_LINEAR_TYPES(KF_REMAP_LINEAR_PICK)
#undef KF_REMAP_LINEAR_PICK
    return nullptr;
  }
};

KF_LEVEL_END

#endif  // KF_LEVEL
#endif  // KF_ENGINE_REMAP_LINEAR_H
