// Internal routines of the warp family, declared in every level namespace
// (kf::l0::CheckQuadConvex ... kf::l5::CheckQuadConvex); each level source
// defines its own level's members, and level-k code calls only level-k
// members. No status checks beyond what each routine states: callers inside
// the engine keep to their contracts.
#ifndef KF_ENGINE_WARP_WARP_GEOMETRY_H
#define KF_ENGINE_WARP_WARP_GEOMETRY_H

#include <cstdint>

#include "engine/engine.h"
#include "engine/warp/warp_spec.h"

namespace kf {

// Vertex room of every polygon list handed to PolygonClipToRect. An edge
// step at most doubles its input (one crossing and one vertex per edge,
// whatever the polygon's shape or values), so a quadrangle never outgrows
// 4 -> 8 -> 16 -> 32 -> 64 vertices, the copy written past a step's input
// included.
inline constexpr int32_t WarpPolygonCapacity = 64;

// Pieces of FillRect4Chunked: at most this many pixels per FillRect4 call.
inline constexpr int64_t WarpFillPieceLimit = 0x1FFFFFF;

// How FillRect4 stores a block: one run for contiguous rows or a run per
// row, ordinary or non-temporal stores. A pure function of the level, the
// size, the step and the cache facts (engine/warp/fill_choice.cpp).
struct FillRect4Plan {
  bool oneRun;
  bool streaming;
};
FillRect4Plan ChooseFillRect4Plan(int level, int32_t width, int32_t height, int32_t step,
                                  int32_t (*queryCacheSize)(int32_t*));

}  // namespace kf

#define KF_WARP_GEOMETRY_DECLARATIONS                                                         \
  /* Quadrangle tests and point mapping. */                                                  \
  int32_t CheckQuadConvex(const double* quad);                                                \
  void PerspectiveRectToQuad(const double* coeffs, const double* rect, double* quad);         \
  void PerspectiveIntRectToQuad(const double* coeffs, const int64_t* rect, double* quad);     \
  void AffineRectToQuad(const double* coeffs, const int64_t* rect, double* quad);             \
  void AffinePoint(const double* coeffs, double x, double y, double* outX, double* outY);     \
  void PerspectivePoint(const double* coeffs, double x, double y, double* outX, double* outY); \
  /* Transforms from quadrangles. */                                                         \
  void PerspectiveFromRectQuad(const int64_t* rect, const double* quad, double* out,          \
                               int32_t* orientation, int32_t forward);                        \
  void Adjugate3x3(const double* m, double* out);                                             \
  void PerspectiveQuadToQuad(const double* a, const double* b, double* out,                   \
                             int32_t* orientation);                                           \
  void AffineFrom3Points(const double* a, const double* b, double* out, int32_t* orientation); \
  /* Polygon clipping; every list holds WarpPolygonCapacity vertices. */                     \
  void PolygonClipTop(double* in, double* out, int32_t* count, double extreme, double bound);  \
  void PolygonClipBottom(double* in, double* out, int32_t* count, double extreme,             \
                         double bound);                                                       \
  void PolygonClipLeft(double* in, double* out, int32_t* count, double extreme, double bound); \
  void PolygonClipRight(double* in, double* out, int32_t* count, double extreme,              \
                        double bound);                                                        \
  void PolygonClipToRect(double* polygon, double* scratch, int32_t* count, double xMin,       \
                         double yMin, double xMax, double yMax);                              \
  /* Rectangle fills. */                                                                     \
  EngineStatus FillRect4(const uint8_t* value, uint8_t* dst, int32_t step, EngineSize size);  \
  EngineStatus FillRect4Chunked(const uint8_t* value, uint8_t* dst, int64_t step,             \
                                const int64_t* size);                                         \
  /* FillRect4Chunked with another fill for its pieces. */                                  \
  EngineStatus FillRect4ChunkedWith(                                                          \
      const uint8_t* value, uint8_t* dst, int64_t step, const int64_t* size,                  \
      EngineStatus (*fill)(const uint8_t*, uint8_t*, int32_t, EngineSize));                   \
  /* FillRect4's body with a given plan (checked arguments). */                              \
  void FillRect4WithPlan(const uint8_t* value, uint8_t* dst, int32_t step, EngineSize size,   \
                         FillRect4Plan plan);                                                 \
  /* Work-buffer size. */                                                                    \
  EngineStatus ComputeWarpWorkSize(const WarpSpec* spec, const int64_t* tileSize,             \
                                   int64_t* size);                                            \
  EngineStatus WarpWorkSizeFormula(const int64_t* tileSize, int32_t interpolation,            \
                                   int32_t dataType, uint32_t channels, int64_t* size);       \
  /* Smooth edges. */                                                                        \
  void BlendEdgePixel(void* dst, int64_t dstStep, int32_t pixelFormat, int32_t x, int32_t y,  \
                      int32_t otherX, int32_t otherY, double weight, double otherWeight);     \
  void WarpSmoothEdges(void* dst, int32_t dstStep, int32_t pixelFormat, const double* quad,   \
                       const int64_t* tileRect, int32_t orientation, const WarpSpec* spec);   \
  /* Cubic coefficients: CubicCoeffsBC at levels 2 to 5, SpreadCubicCoeffs */                \
  /* at levels 3 to 5 (lower levels compute their weights themselves). */                     \
  void CubicCoeffsBC(double valueB, double valueC, float* table);                             \
  void SpreadCubicCoeffs(const float* table, float* spread);

namespace kf {
namespace l0 { KF_WARP_GEOMETRY_DECLARATIONS }
namespace l1 { KF_WARP_GEOMETRY_DECLARATIONS }
namespace l2 { KF_WARP_GEOMETRY_DECLARATIONS }
namespace l3 { KF_WARP_GEOMETRY_DECLARATIONS }
namespace l4 { KF_WARP_GEOMETRY_DECLARATIONS }
namespace l5 { KF_WARP_GEOMETRY_DECLARATIONS }
}  // namespace kf
#undef KF_WARP_GEOMETRY_DECLARATIONS

#endif  // KF_ENGINE_WARP_WARP_GEOMETRY_H
