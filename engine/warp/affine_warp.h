// The affine nearest and bilinear warp of 8-bit four-channel tiles: the
// exact transform record, the row functions of both families, the tile
// kernels and the exact-transform copies, declared in every level namespace.
//
// Row functions. Each family has three forms (plain: the runs of the row
// span table only; replicate: the whole tile, clamped outside the runs;
// constant: the runs of the outer table, the rest of the tile keeping the
// border the driver filled in) and two variants: a per-pixel one, which
// works with 64-bit steps and exists at every level, and a vector one
// (levels 2 to 5), which forms row offsets from the steps' low 32 bits and
// is taken only when both steps fit in 32 bits. All forms share one argument
// list: `dstRow` addresses column 0 of row `rowFirst`; columns and rows are
// absolute destination coordinates; `hiX`/`hiY` are the last source column
// and row. A null span pointer stands for an empty range.
#ifndef KF_ENGINE_WARP_AFFINE_WARP_H
#define KF_ENGINE_WARP_AFFINE_WARP_H

#include <cstdint>

#include "engine/engine.h"
#include "engine/warp/warp_spec.h"

namespace kf {

// The exact transform record a spec may carry in `exactTransform`: the
// destination rectangle it covers (inclusive) is a whole-pixel translation
// (angle 360), half turn (180) or quarter turn (90, 270) of the source; a
// replicate border outside it uses the clamped integer mapping
// (sx0 + sxPerX x + sxPerY y, sy0 + syPerX x + syPerY y). The bicubic
// affine kernels read the same record.
struct WarpExactTransform {
  int64_t coverX0;
  int64_t coverY0;
  int64_t coverX1;
  int64_t coverY1;
  int32_t reserved;
  int32_t angle;
  int32_t sxPerX;
  int32_t sxPerY;
  int32_t syPerX;
  int32_t syPerY;
  int32_t originX;
  int32_t originY;
  int32_t sx0;
  int32_t sy0;
  int32_t sxMax;
  int32_t syMax;
};

// Largest piece one Copy1D call gets from the exact paths.
inline constexpr int64_t AffineCopyPieceBytes = 0x40000000;

using AffinePlainRows = EngineStatus (*)(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                                         int64_t dstStep, int32_t xFirst, int32_t xLast,
                                         int32_t rowFirst, int32_t rowLast,
                                         const WarpSpan* spans, const double* coeffs,
                                         int32_t hiX, int32_t hiY);
using AffineReplicateRows = EngineStatus (*)(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                                             int64_t dstStep, int32_t xFirst, int32_t xLast,
                                             int32_t rowFirst, int32_t rowLast,
                                             int32_t innerFirst, int32_t innerLast,
                                             const WarpSpan* innerSpans, const double* coeffs,
                                             int32_t hiX, int32_t hiY);
using AffineConstantRows = EngineStatus (*)(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                                            int64_t dstStep, int32_t xFirst, int32_t xLast,
                                            int32_t rowFirst, int32_t rowLast,
                                            const WarpSpan* outerSpans, int32_t innerFirst,
                                            int32_t innerLast, const WarpSpan* innerSpans,
                                            const double* coeffs, int32_t hiX, int32_t hiY,
                                            const uint8_t* borderBytes);

// One variant of one family: its three forms.
struct AffineRowSet {
  AffinePlainRows plain;
  AffineReplicateRows replicate;
  AffineConstantRows constant;
};

}  // namespace kf

#define KF_AFFINE_WARP_DECLARATIONS                                                           \
  /* Row functions: per-pixel variant; vector variant (null below level 2). */                \
  extern const AffineRowSet AffineNearestRowsPerPixel;                                        \
  extern const AffineRowSet AffineNearestRowsVector;                                          \
  extern const AffineRowSet AffineLinearRowsPerPixel;                                         \
  extern const AffineRowSet AffineLinearRowsVector;                                           \
  EngineStatus WarpAffineNearestKernel(const uint8_t* src, int64_t srcStep, uint8_t* dst,     \
                                       int64_t dstStep, const int64_t* dstOffset,             \
                                       const int64_t* tileSize, const WarpSpec* spec,         \
                                       const uint8_t* borderBytes);                           \
  EngineStatus WarpAffineLinearKernel(const uint8_t* src, int64_t srcStep, uint8_t* dst,      \
                                      int64_t dstStep, const int64_t* dstOffset,              \
                                      const int64_t* tileSize, const WarpSpec* spec,          \
                                      const uint8_t* borderBytes);                            \
  /* Exact paths: translation, half turn, quarter turn, column-to-row copy. */                \
  EngineStatus AffineCopyRows(const uint8_t* src, int64_t srcStep, uint8_t* dst,              \
                              int64_t dstStep, const int64_t* size);                          \
  void AffineRotate180(const uint8_t* src, uint8_t* dst, int64_t rows, int64_t cols,          \
                       int64_t srcStep, int64_t dstStep);                                     \
  void AffineRotate90(const uint8_t* src, uint8_t* dst, int64_t rows, int64_t cols,           \
                      int64_t srcStep, int64_t dstStep, int32_t sign);                        \
  void CopyColumnsToRows4(const uint8_t* src, uint8_t* dst, int64_t rows, int64_t cols,       \
                          int64_t srcStep, int64_t dstStep, int32_t sign);                    \
  /* The exact road of a tile (spec with an exact transform record); the */                 \
  /* bicubic kernel takes it too. */                                                          \
  EngineStatus AffineExactBranch(const uint8_t* src, int64_t srcStep, uint8_t* dst,           \
                                 int64_t dstStep, const int64_t* dstOffset,                   \
                                 const int64_t* tileSize, const WarpSpec* spec,               \
                                 const uint8_t* borderBytes);                                 \
  /* AffineCopyRows with another copy for its pieces (tests count the pieces). */             \
  EngineStatus AffineCopyRowsWith(const uint8_t* src, int64_t srcStep, uint8_t* dst,          \
                                  int64_t dstStep, const int64_t* size,                       \
                                  EngineStatus (*copy)(const void*, void*, int32_t));

namespace kf {
namespace l0 { KF_AFFINE_WARP_DECLARATIONS }
namespace l1 { KF_AFFINE_WARP_DECLARATIONS }
namespace l2 { KF_AFFINE_WARP_DECLARATIONS }
namespace l3 { KF_AFFINE_WARP_DECLARATIONS }
namespace l4 { KF_AFFINE_WARP_DECLARATIONS }
namespace l5 { KF_AFFINE_WARP_DECLARATIONS }
}  // namespace kf
#undef KF_AFFINE_WARP_DECLARATIONS

#endif  // KF_ENGINE_WARP_AFFINE_WARP_H
