// The four-point cubic column of the remap table (code 4).
//
// Hand-written rows, one algorithm with the same results at every level:
//   RemapRowCubic_8u_{C1,C3,C4,AC4,P3,P4}  14-bit weights from
//       CubicWeightTable (the C4 one is vector code);
//   RemapRowCubic_32f, RemapRowCubic_32f_Pn  single-precision weights
//       (t^3 a3 + t^2 a2) + (t a1 + a0), any layout by stride and channels;
//   RemapRowCubic_16u, RemapRowCubic_16u_Pn  the same for 16u (level 0 only).
// Level rows (levels 1 to 5), one template with a recipe per type, layout
// and level group: RemapRowCubic_{16u,16s,64f}_<layout> and
// RemapRowCubicSmooth_<type>_<layout>.
// Cells: RemapCubic_<type>_<layout>, RemapCubicSmooth_<type>_<layout>;
// level 0's 16s and 64f normal cells and all its smooth cells visit the
// whole ROI with the double-precision block routines.
//
// Every row and cell leaves the pixel of a NaN coordinate unchanged. The
// window starts at clamp(u - 1, 0, max - 3) for every point, so the affine
// warp's region (-1, -1, max + 1, max + 1) never reads outside the image
// (16u and 32f rows extrapolate there; the 8u table index is clamped to
// 0..1536).
//
// The rows the affine warp calls are declared for every level below; the
// rest of this header is for level sources.
#ifndef KF_ENGINE_REMAP_CUBIC_H
#define KF_ENGINE_REMAP_CUBIC_H

#include <cstdint>

#define KF_REMAP_CUBIC_ROW_ARGS(S, D)                                                       \
  const S* src, int32_t srcStep, D* dstRow, const float* xMapRow, const float* yMapRow,     \
      int32_t width, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax,     \
      int32_t srcXmax, int32_t srcYmax
#define KF_REMAP_CUBIC_PLANAR_ARGS(S, D)                                                    \
  const S* const* src, int32_t srcStep, D* const* dstRow, const float* xMapRow,             \
      const float* yMapRow, int32_t width, int32_t roiXmin, int32_t roiYmin,                 \
      int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, int32_t srcYmax

#define KF_REMAP_CUBIC_COMMON_ROWS(ns)                                                       \
  namespace kf::ns {                                                                         \
  void RemapRowCubic_8u_C1(KF_REMAP_CUBIC_ROW_ARGS(uint8_t, uint8_t));                       \
  void RemapRowCubic_8u_C3(KF_REMAP_CUBIC_ROW_ARGS(uint8_t, uint8_t));                       \
  void RemapRowCubic_8u_C4(KF_REMAP_CUBIC_ROW_ARGS(uint8_t, uint8_t));                       \
  void RemapRowCubic_8u_AC4(KF_REMAP_CUBIC_ROW_ARGS(uint8_t, uint8_t));                      \
  void RemapRowCubic_8u_P3(KF_REMAP_CUBIC_PLANAR_ARGS(uint8_t, uint8_t));                    \
  void RemapRowCubic_8u_P4(KF_REMAP_CUBIC_PLANAR_ARGS(uint8_t, uint8_t));                    \
  void RemapRowCubic_32f(KF_REMAP_CUBIC_ROW_ARGS(float, float), int32_t pixelStride,         \
                         int32_t channels);                                                  \
  void RemapRowCubic_32f_Pn(KF_REMAP_CUBIC_PLANAR_ARGS(float, float), int32_t planeCount);   \
  }
#define KF_REMAP_CUBIC_LEVEL0_ROWS                                                           \
  namespace kf::l0 {                                                                         \
  void RemapRowCubic_16u(KF_REMAP_CUBIC_ROW_ARGS(uint16_t, uint16_t), int32_t pixelStride,   \
                         int32_t channels);                                                  \
  void RemapRowCubic_16u_Pn(KF_REMAP_CUBIC_PLANAR_ARGS(uint16_t, uint16_t),                  \
                            int32_t planeCount);                                             \
  }
#define KF_REMAP_CUBIC_LEVEL_ROWS(ns)                                                        \
  namespace kf::ns {                                                                         \
  void RemapRowCubic_16u_C1(KF_REMAP_CUBIC_ROW_ARGS(uint16_t, uint16_t));                    \
  void RemapRowCubic_16u_C3(KF_REMAP_CUBIC_ROW_ARGS(uint16_t, uint16_t));                    \
  void RemapRowCubic_16u_C4(KF_REMAP_CUBIC_ROW_ARGS(uint16_t, uint16_t));                    \
  void RemapRowCubic_16u_AC4(KF_REMAP_CUBIC_ROW_ARGS(uint16_t, uint16_t));                   \
  }

KF_REMAP_CUBIC_COMMON_ROWS(l0)
KF_REMAP_CUBIC_COMMON_ROWS(l1)
KF_REMAP_CUBIC_COMMON_ROWS(l2)
KF_REMAP_CUBIC_COMMON_ROWS(l3)
KF_REMAP_CUBIC_COMMON_ROWS(l4)
KF_REMAP_CUBIC_COMMON_ROWS(l5)
KF_REMAP_CUBIC_LEVEL0_ROWS
KF_REMAP_CUBIC_LEVEL_ROWS(l1)
KF_REMAP_CUBIC_LEVEL_ROWS(l2)
KF_REMAP_CUBIC_LEVEL_ROWS(l3)
KF_REMAP_CUBIC_LEVEL_ROWS(l4)
KF_REMAP_CUBIC_LEVEL_ROWS(l5)
#undef KF_REMAP_CUBIC_COMMON_ROWS
#undef KF_REMAP_CUBIC_LEVEL0_ROWS
#undef KF_REMAP_CUBIC_LEVEL_ROWS

#ifdef KF_LEVEL
#include "engine/remap/remap_cell.h"

#define KF_REMAP_CUBIC_CELL_PARAMS                                                        \
  const void *src, int32_t srcStep, void *dst, int32_t dstStep, const void *xMap,         \
      int32_t xMapStep, const void *yMap, int32_t yMapStep, int32_t dstWidth,             \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,               \
      int32_t roiYmax, int32_t srcXmax, int32_t srcYmax
#define KF_REMAP_CUBIC_TYPES(X, L) X(8u, L) X(16u, L) X(16s, L) X(32f, L) X(64f, L)
#define KF_REMAP_CUBIC_ALL(X) \
  KF_REMAP_CUBIC_TYPES(X, C1) KF_REMAP_CUBIC_TYPES(X, C3) KF_REMAP_CUBIC_TYPES(X, C4) \
  KF_REMAP_CUBIC_TYPES(X, AC4)

KF_LEVEL_BEGIN

#define KF_REMAP_CUBIC_DECLARE(T, L)                           \
  void RemapCubic_##T##_##L(KF_REMAP_CUBIC_CELL_PARAMS);       \
  void RemapCubicSmooth_##T##_##L(KF_REMAP_CUBIC_CELL_PARAMS);
KF_REMAP_CUBIC_ALL(KF_REMAP_CUBIC_DECLARE)
#undef KF_REMAP_CUBIC_DECLARE

struct CubicMethod {};

template <>
struct CellOf<CubicMethod> {
  template <class Px, class Layout, int Group>
  static constexpr RemapKernelFn For() {
#define KF_REMAP_CUBIC_PICK(T, L)                                              \
  if constexpr (Px::type == RemapType##T && Layout::layout == RemapLayout##L)  \
    return Group == RemapGroupSmooth ? &RemapCubicSmooth_##T##_##L             \
                                     : &RemapCubic_##T##_##L;
    KF_REMAP_CUBIC_ALL(KF_REMAP_CUBIC_PICK)
#undef KF_REMAP_CUBIC_PICK
    return nullptr;
  }
};

KF_LEVEL_END

#endif  // KF_LEVEL
#endif  // KF_ENGINE_REMAP_CUBIC_H
