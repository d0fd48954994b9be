// The bicubic affine warp of 8-bit four-channel tiles: the row functions'
// argument lists (one per border form) and the tile kernel, declared in
// every level namespace. Columns and rows are absolute destination
// coordinates; `dstRow` addresses column 0 of the first row passed; a span
// pointer addresses the entry of that table's first row passed.
#ifndef KF_ENGINE_WARP_AFFINE_CUBIC_H
#define KF_ENGINE_WARP_AFFINE_CUBIC_H

#include <cstdint>
#include <type_traits>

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

// The scale-only resize record a bicubic affine spec may point to (no
// builder fills one): per destination row and column the source index of
// tap 0 and four weights, and the rectangle whose taps all lie inside the
// source, one set for 64-bit float data and one for every other type.
struct WarpScaleOnlyRecord {
  int32_t firstRow;
  const int32_t* rowIndex;
  const float* rowWeights;
  int32_t firstCol;
  const int32_t* colIndex;
  const float* colWeights;
  int64_t interiorBounds[4];     // left, top, right, bottom (inclusive)
  int64_t interiorBounds64f[4];  // the same for data type 19
};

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
                                     const uint8_t* borderBytes);    \
  /* The scale-only split: interior by the resize kernel, the border */                       \
  /* rectangles by the tile kernel. */                                                        \
  int32_t CubicInteriorSplit(const int64_t* origin, const int64_t* size, int32_t dataType,     \
                             const WarpScaleOnlyRecord* record, int64_t* interior,            \
                             int64_t* borderOrigins, int64_t* borderSizes);                   \
  int32_t CubicScaleOnlyRect(const uint8_t* src, int64_t srcStep, uint8_t* dst,               \
                             int64_t dstStep, const int64_t* rect,                            \
                             const WarpScaleOnlyRecord* record, void* buffer);                \
  EngineStatus WarpAffineCubicSplit(const uint8_t* src, int64_t srcStep, uint8_t* dst,        \
                                    int64_t dstStep, const int64_t* offset,                   \
                                    const int64_t* size, const WarpSpec* spec, void* buffer,  \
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

// The 32-bit-offset rows of levels 4 and 5 and their run helpers. `lo` and
// `hi` hold (y, x, y, x) bounds; `rowBase` and `step` hold (y, x) pairs.
// The border-tap run of the constant form's paired (levels 2, 3) and
// 32-bit (levels 4, 5) rows: a tap outside lo..hi reads `border`.
#define KF_AFFINE_CUBIC_BORDER_RUN                                                            \
  int32_t AffineCubicBorderRun(const uint8_t* src, int64_t srcStep, int32_t xFirst,           \
                               int32_t xLast, uint8_t* dstRow, const float* coeffTable,       \
                               const int32_t* lo, const int32_t* hi, const double* rowBase,   \
                               const double* step, const uint8_t* border);
namespace kf {
namespace l2 { KF_AFFINE_CUBIC_BORDER_RUN }
namespace l3 { KF_AFFINE_CUBIC_BORDER_RUN }
namespace l4 { KF_AFFINE_CUBIC_BORDER_RUN }
namespace l5 { KF_AFFINE_CUBIC_BORDER_RUN }
}  // namespace kf
#undef KF_AFFINE_CUBIC_BORDER_RUN

// The rows take the row set's argument lists; each has a 64-bit-offset
// twin (scalar) of the same list.
#define KF_AFFINE_CUBIC32_DECLARATIONS                                                        \
  std::remove_pointer_t<AffineCubicInMemRows> AffineCubicRowsSpans, AffineCubicRowsSpans64;    \
  std::remove_pointer_t<AffineCubicTransparentRows> AffineCubicRowsTransparent,               \
      AffineCubicRowsTransparent64;                                                           \
  std::remove_pointer_t<AffineCubicConstantRows> AffineCubicRowsConstant,                     \
      AffineCubicRowsConstant64;                                                              \
  std::remove_pointer_t<AffineCubicReplicateRows> AffineCubicRowsReplicate,                   \
      AffineCubicRowsReplicate64;                                                             \
  int32_t AffineCubicClampedRun(const uint8_t* src, int64_t srcStep, int32_t xFirst,          \
                                int32_t xLast, uint8_t* dstRow, const float* coeffTable,      \
                                const int32_t* lo, const int32_t* hi, const double* rowBase,  \
                                const double* step);                                          \
  int32_t AffineCubicInnerRun(int32_t xFirst, int32_t xLast, int64_t srcStep, uint8_t* dstRow, \
                              const float* spreadTable, const int32_t* lo, const int32_t* hi, \
                              const int64_t* srcStep32, const uint8_t* const* srcPair,        \
                              const double* rowBase, const double* step, const double* step2);

namespace kf {
namespace l4 { KF_AFFINE_CUBIC32_DECLARATIONS }
namespace l5 { KF_AFFINE_CUBIC32_DECLARATIONS }
}  // namespace kf
#undef KF_AFFINE_CUBIC32_DECLARATIONS

#endif  // KF_ENGINE_WARP_AFFINE_CUBIC_H
