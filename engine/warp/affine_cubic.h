// The bicubic affine warp of 8-bit four-channel tiles: the row functions'
// argument lists (one per border form) and the tile kernel, declared in
// every level namespace. Columns and rows are absolute destination
// coordinates; `dstRow` addresses column 0 of the first row passed; a span
// pointer addresses the entry of that table's first row passed.
#ifndef KF_ENGINE_WARP_AFFINE_CUBIC_H
#define KF_ENGINE_WARP_AFFINE_CUBIC_H

#include <cstdint>

#include "engine/engine.h"
#include "engine/warp/warp_spec.h"

namespace kf {

using AffineCubicInMemRows = EngineStatus (*)(const uint8_t* src, int64_t srcStep,
                                              uint8_t* dstRow, int64_t dstStep, int32_t xMin,
                                              int32_t xMax, int32_t firstRow, int32_t lastRow,
                                              const WarpSpan* spans, const double* coeffs,
                                              int32_t rightLimit, int32_t bottomLimit,
                                              double valueB, double valueC);
using AffineCubicTransparentRows = EngineStatus (*)(
    const uint8_t* src, int64_t srcStep, uint8_t* dstRow, int64_t dstStep, int32_t xMin,
    int32_t xMax, int32_t outerFirst, int32_t outerLast, const WarpSpan* outer,
    int32_t innerFirst, int32_t innerLast, const WarpSpan* inner, const double* coeffs,
    int32_t leftLimit, int32_t rightLimit, int32_t topLimit, int32_t bottomLimit, double valueB,
    double valueC);

using AffineCubicConstantRows = EngineStatus (*)(
    const uint8_t* src, int64_t srcStep, uint8_t* dstRow, int64_t dstStep, int32_t xMin,
    int32_t xMax, int32_t outerFirst, int32_t outerLast, const WarpSpan* outer,
    int32_t innerFirst, int32_t innerLast, const WarpSpan* inner, const double* coeffs,
    int32_t rightLimit, int32_t bottomLimit, double valueB, double valueC,
    const uint8_t* borderBytes);
using AffineCubicReplicateRows = EngineStatus (*)(
    const uint8_t* src, int64_t srcStep, uint8_t* dstRow, int64_t dstStep, int32_t xMin,
    int32_t xMax, int32_t yMin, int32_t yMax, int32_t innerFirst, int32_t innerLast,
    const WarpSpan* inner, const double* coeffs, int32_t rightLimit, int32_t bottomLimit,
    double valueB, double valueC);

// One variant (narrow or wide) of a level's rows.
struct AffineCubicRowSet {
  AffineCubicInMemRows spans;
  AffineCubicTransparentRows transparent;
  AffineCubicConstantRows constant;
  AffineCubicReplicateRows replicate;
};

}  // namespace kf

#define KF_AFFINE_CUBIC_DECLARATIONS                                                          \
  /* Narrow variant (both steps fit in 32 bits) and wide variant. */                          \
  extern const AffineCubicRowSet AffineCubicRows;                                             \
  extern const AffineCubicRowSet AffineCubicRows64;                                           \
  EngineStatus WarpAffineCubicKernel(const uint8_t* src, int64_t srcStep, uint8_t* dst,       \
                                     int64_t dstStep, const int64_t* dstOffset,               \
                                     const int64_t* tileSize, const WarpSpec* spec,           \
                                     const uint8_t* borderBytes);

namespace kf {
namespace l0 { KF_AFFINE_CUBIC_DECLARATIONS }
namespace l1 { KF_AFFINE_CUBIC_DECLARATIONS }
namespace l2 { KF_AFFINE_CUBIC_DECLARATIONS }
namespace l3 { KF_AFFINE_CUBIC_DECLARATIONS }
namespace l4 { KF_AFFINE_CUBIC_DECLARATIONS }
namespace l5 { KF_AFFINE_CUBIC_DECLARATIONS }
}  // namespace kf
#undef KF_AFFINE_CUBIC_DECLARATIONS

#endif  // KF_ENGINE_WARP_AFFINE_CUBIC_H
