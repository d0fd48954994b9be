// The nearest-neighbour column of the remap table.
//
// Normal edges: the hand-written kernels RemapNearest_{8u,16u,32f}_{C1,C3,
// C4,AC4,P3,P4} (one algorithm, the same results at every level: + 0.5 in
// single precision; the 16u ones also fill the 16s slots) and
// RemapNearest_64f_{C1,C3,C4,AC4} (double precision). Smooth edges:
// RemapNearestSmooth_<type>_<layout> for the five types and four interleaved
// layouts, with the band of remap_cell.h; level 0 adds 0.5 to a 32-bit map
// value in double precision, levels 1 to 5 in single precision.
//
// Every kernel clamps its index to the ROI: only from 2^23 on can + 0.5 in
// single precision or a float bound step past it.
//
// The planar kernels have no table slot; they are declared here for every
// level (src and dst are arrays of 3 or 4 plane pointers sharing one step).
// The rest of this header is for level sources.
#ifndef KF_ENGINE_REMAP_NEAREST_H
#define KF_ENGINE_REMAP_NEAREST_H

#include <cstdint>

#define KF_REMAP_NEAREST_PLANAR_DECLARE(ns, type, planes)                                 \
  void RemapNearest_##type##_P##planes(                                                   \
      const void* const* src, int32_t srcStep, void* const* dst, int32_t dstStep,         \
      const float* xMap, int32_t xMapStep, const float* yMap, int32_t yMapStep,           \
      int32_t dstWidth, int32_t dstHeight, int32_t roiXmin, int32_t roiYmin,              \
      int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, int32_t srcYmax);
#define KF_REMAP_NEAREST_PLANAR_LEVEL(ns)              \
  namespace kf::ns {                                   \
  KF_REMAP_NEAREST_PLANAR_DECLARE(ns, 8u, 3)           \
  KF_REMAP_NEAREST_PLANAR_DECLARE(ns, 8u, 4)           \
  KF_REMAP_NEAREST_PLANAR_DECLARE(ns, 16u, 3)          \
  KF_REMAP_NEAREST_PLANAR_DECLARE(ns, 16u, 4)          \
  KF_REMAP_NEAREST_PLANAR_DECLARE(ns, 32f, 3)          \
  KF_REMAP_NEAREST_PLANAR_DECLARE(ns, 32f, 4)          \
  }
KF_REMAP_NEAREST_PLANAR_LEVEL(l0)
KF_REMAP_NEAREST_PLANAR_LEVEL(l1)
KF_REMAP_NEAREST_PLANAR_LEVEL(l2)
KF_REMAP_NEAREST_PLANAR_LEVEL(l3)
KF_REMAP_NEAREST_PLANAR_LEVEL(l4)
KF_REMAP_NEAREST_PLANAR_LEVEL(l5)
#undef KF_REMAP_NEAREST_PLANAR_LEVEL
#undef KF_REMAP_NEAREST_PLANAR_DECLARE

#ifdef KF_LEVEL
#include "engine/remap/remap_cell.h"

// The named cells of this level, all with the RemapKernelFn signature.
#define KF_REMAP_CELL_PARAMS                                                              \
  const void *src, int32_t srcStep, void *dst, int32_t dstStep, const void *xMap,         \
      int32_t xMapStep, const void *yMap, int32_t yMapStep, int32_t dstWidth,             \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,               \
      int32_t roiYmax, int32_t srcXmax, int32_t srcYmax
#define KF_REMAP_NEAREST_CELLS(X)                                                         \
  X(RemapNearest_8u_C1) X(RemapNearest_8u_C3) X(RemapNearest_8u_C4) X(RemapNearest_8u_AC4) \
  X(RemapNearest_16u_C1) X(RemapNearest_16u_C3) X(RemapNearest_16u_C4)                     \
  X(RemapNearest_16u_AC4) X(RemapNearest_32f_C1) X(RemapNearest_32f_C3)                    \
  X(RemapNearest_32f_C4) X(RemapNearest_32f_AC4) X(RemapNearest_64f_C1)                    \
  X(RemapNearest_64f_C3) X(RemapNearest_64f_C4) X(RemapNearest_64f_AC4)                    \
  X(RemapNearestSmooth_8u_C1) X(RemapNearestSmooth_8u_C3) X(RemapNearestSmooth_8u_C4)      \
  X(RemapNearestSmooth_8u_AC4) X(RemapNearestSmooth_16u_C1) X(RemapNearestSmooth_16u_C3)   \
  X(RemapNearestSmooth_16u_C4) X(RemapNearestSmooth_16u_AC4) X(RemapNearestSmooth_16s_C1)  \
  X(RemapNearestSmooth_16s_C3) X(RemapNearestSmooth_16s_C4) X(RemapNearestSmooth_16s_AC4)  \
  X(RemapNearestSmooth_32f_C1) X(RemapNearestSmooth_32f_C3) X(RemapNearestSmooth_32f_C4)   \
  X(RemapNearestSmooth_32f_AC4) X(RemapNearestSmooth_64f_C1) X(RemapNearestSmooth_64f_C3)  \
  X(RemapNearestSmooth_64f_C4) X(RemapNearestSmooth_64f_AC4)

KF_LEVEL_BEGIN

#define KF_REMAP_DECLARE_CELL(name) void name(KF_REMAP_CELL_PARAMS);
KF_REMAP_NEAREST_CELLS(KF_REMAP_DECLARE_CELL)
#undef KF_REMAP_DECLARE_CELL

struct NearestMethod {};

template <>
struct CellOf<NearestMethod> {
  template <class Px, class Layout, int Group>
  static constexpr RemapKernelFn For() {
#define KF_REMAP_PICK(T, L)                                                \
  if constexpr (Px::type == RemapType##T && Layout::layout == RemapLayout##L) \
    return Group == RemapGroupSmooth ? &RemapNearestSmooth_##T##_##L           \
                                     : &RemapNearest_##T##_##L;
#define KF_REMAP_PICK_16S(L)                                                \
  if constexpr (Px::type == RemapType16s && Layout::layout == RemapLayout##L) \
    return Group == RemapGroupSmooth ? &RemapNearestSmooth_16s_##L             \
                                     : &RemapNearest_16u_##L;
    KF_REMAP_PICK(8u, C1) KF_REMAP_PICK(8u, C3) KF_REMAP_PICK(8u, C4) KF_REMAP_PICK(8u, AC4)
    KF_REMAP_PICK(16u, C1) KF_REMAP_PICK(16u, C3) KF_REMAP_PICK(16u, C4)
    KF_REMAP_PICK(16u, AC4) KF_REMAP_PICK(32f, C1) KF_REMAP_PICK(32f, C3)
    KF_REMAP_PICK(32f, C4) KF_REMAP_PICK(32f, AC4) KF_REMAP_PICK(64f, C1)
    KF_REMAP_PICK(64f, C3) KF_REMAP_PICK(64f, C4) KF_REMAP_PICK(64f, AC4)
    KF_REMAP_PICK_16S(C1) KF_REMAP_PICK_16S(C3) KF_REMAP_PICK_16S(C4) KF_REMAP_PICK_16S(AC4)
#undef KF_REMAP_PICK
#undef KF_REMAP_PICK_16S
    return nullptr;
  }
};

KF_LEVEL_END

#endif  // KF_LEVEL
#endif  // KF_ENGINE_REMAP_NEAREST_H
