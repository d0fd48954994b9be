// Internal routines of the warp set-up, declared in every level namespace
// like warp_geometry.h: the row span filler, the region set-up of
// perspective warps and the bodies of the quadrangle set-up entries.
#ifndef KF_ENGINE_WARP_WARP_SETUP_H
#define KF_ENGINE_WARP_WARP_SETUP_H

#include <cstdint>

#include "engine/engine.h"
#include "engine/warp/warp_spec.h"

namespace kf {

// Room of the set-up's polygon lists: a quadrangle cut once stays within
// WarpPolygonCapacity vertices (warp_geometry.h); the set-up cuts a polygon
// of that many vertices a second time after mapping it, and a cut at most
// doubles its input at each of its four steps.
inline constexpr int32_t WarpSetupPolygonCapacity = 16 * 64 + 1;

}  // namespace kf

#define KF_WARP_SETUP_DECLARATIONS                                                             \
  /* Row span table of a convex polygon (entry 0 = row ceil(min y)). */                       \
  void PolygonRowSpans(const double* polygon, int32_t count, int32_t orientation,             \
                       WarpSpan* spans);                                                       \
  /* Rows of a cut polygon: -1 when it holds a non-number or lies off */                     \
  /* `rect` (treated as cut away), 0 when no whole row and column, 1 else. */                 \
  int32_t PolygonRows(const double* polygon, int32_t count, const double* rect,               \
                      int32_t* firstRow, int32_t* lastRow);                                    \
  /* Perspective region set-up. */                                                           \
  EngineRect* WarpDefaultSrcRoi(EngineRect* out);                                              \
  int32_t WarpSourceBox(EngineSize srcSize, const int64_t* roiRect, int32_t borderType,       \
                        int32_t noSrcRoi, int32_t interpolation, double* innerBox,            \
                        double* outerBox, int32_t* outerNeeded);                              \
  int32_t CheckPerspectiveRect(const int64_t* rect, const double* coeffs);                    \
  int32_t ClipQuadRowSpans(const double* quad, const int64_t* rect, int32_t orientation,      \
                           WarpSpan* spans, int32_t* firstRow, int32_t* lastRow);             \
  int32_t PerspectiveRowSpans(const double* srcBox, const int64_t* dstRect,                   \
                              const double* srcToDst, const double* dstToSrc, WarpSpan* spans, \
                              int32_t* firstRow, int32_t* lastRow);                           \
  /* Quadrangle set-up bodies. */                                                            \
  EngineStatus ComputeQuadWarpSizes(const int64_t* srcSize, const double* srcQuad,            \
                                    const int64_t* dstSize, const double* dstQuad,            \
                                    int32_t transformType, int32_t dataType,                  \
                                    int32_t interpolation, int32_t borderType,                \
                                    int64_t* specSize, int64_t* initSize);                    \
  EngineStatus BuildQuadNearestSpec(const int64_t* srcSize, const double* srcQuad,            \
                                    const int64_t* dstSize, const double* dstQuad,            \
                                    int32_t transformType, int32_t dataType, int32_t channels, \
                                    int32_t borderType, const double* borderValue,            \
                                    int32_t smoothEdge, int32_t magic, void* spec);           \
  EngineStatus BuildQuadLinearSpec(const int64_t* srcSize, const double* srcQuad,             \
                                   const int64_t* dstSize, const double* dstQuad,             \
                                   int32_t transformType, int32_t dataType, int32_t channels,  \
                                   int32_t borderType, const double* borderValue,             \
                                   int32_t smoothEdge, int32_t magic, void* spec);            \
  EngineStatus BuildQuadCubicSpec(const int64_t* srcSize, const double* srcQuad,              \
                                  const int64_t* dstSize, const double* dstQuad,              \
                                  int32_t transformType, int32_t dataType, int32_t channels,   \
                                  double valueB, double valueC, int32_t borderType,           \
                                  const double* borderValue, int32_t smoothEdge,              \
                                  int32_t magic, void* spec, void* initBuffer);

namespace kf {
namespace l0 { KF_WARP_SETUP_DECLARATIONS }
namespace l1 { KF_WARP_SETUP_DECLARATIONS }
namespace l2 { KF_WARP_SETUP_DECLARATIONS }
namespace l3 { KF_WARP_SETUP_DECLARATIONS }
namespace l4 { KF_WARP_SETUP_DECLARATIONS }
namespace l5 { KF_WARP_SETUP_DECLARATIONS }
}  // namespace kf
#undef KF_WARP_SETUP_DECLARATIONS

#endif  // KF_ENGINE_WARP_WARP_SETUP_H
