// Test-only access to every internal routine of the warp family, one table
// per processor level, so tests can compare each level with a scalar model.
// Later warp routines append their pointers at the end of WarpHelpers (and
// to the table in engine/warp/warp_testing.lv.cpp). A pointer is null where
// the level has no member (CubicCoeffsBC below level 2, SpreadCubicCoeffs
// below level 3).
#ifndef KF_ENGINE_WARP_WARP_TESTING_H
#define KF_ENGINE_WARP_WARP_TESTING_H

#include <cstdint>

#include "engine/engine.h"
#include "engine/warp/affine_cubic.h"
#include "engine/warp/affine_warp.h"
#include "engine/warp/warp_geometry.h"
#include "engine/warp/warp_setup.h"
#include "engine/warp/warp_spec.h"

namespace kf {

// One table per level namespace, l0 to l5; a test gets one from WarpHelpersForTesting and calls
// its pointers directly, so a single scalar model can be run against every level in turn. New
// members go at the end, which keeps every earlier field where the existing tables and tests place
// it.
struct WarpHelpers {
  int level;
  // Quadrangle tests and point mapping.
  int32_t (*checkQuadConvex)(const double* quad);
  void (*perspectiveRectToQuad)(const double* coeffs, const double* rect, double* quad);
  // Same mapping as perspectiveRectToQuad, but the rectangle comes in as int64 values. A test can
  // feed both the same rectangle and compare the quadrangles.
  void (*perspectiveIntRectToQuad)(const double* coeffs, const int64_t* rect, double* quad);
  void (*affineRectToQuad)(const double* coeffs, const int64_t* rect, double* quad);
  void (*affinePoint)(const double* coeffs, double x, double y, double* outX, double* outY);
  void (*perspectivePoint)(const double* coeffs, double x, double y, double* outX, double* outY);
  // Transforms from quadrangles.
  void (*perspectiveFromRectQuad)(const int64_t* rect, const double* quad, double* out,
                                  int32_t* orientation, int32_t forward);
  // The adjugate equals the inverse times the determinant. It therefore inverts 3x3 projective
  // coefficients up to a scale factor, which leaves the mapped points unchanged, and it never
  // divides by a determinant that may be zero.
  void (*adjugate3x3)(const double* m, double* out);
  // Reports an orientation as well, as perspectiveFromRectQuad and affineFrom3Points do;
  // polygonRowSpans and clipQuadRowSpans take an orientation as input.
  void (*perspectiveQuadToQuad)(const double* a, const double* b, double* out,
                                int32_t* orientation);
  // Three point pairs give six equations for the six unknowns of an affine map, so three corners
  // of each quadrangle are enough.
  void (*affineFrom3Points)(const double* a, const double* b, double* out, int32_t* orientation);
  // Polygon clipping.
  void (*polygonClipTop)(double* in, double* out, int32_t* count, double extreme, double bound);
  // The single-side cuts take separate input and output buffers and the vertex count by pointer.
  // Per warp_setup.h, one cut can at most double its input, which is why WarpSetupPolygonCapacity
  // is 16 * 64 + 1 = 1025.
  void (*polygonClipBottom)(double* in, double* out, int32_t* count, double extreme,
                            double bound);
  void (*polygonClipLeft)(double* in, double* out, int32_t* count, double extreme, double bound);
  void (*polygonClipRight)(double* in, double* out, int32_t* count, double extreme, double bound);
  // The whole-rectangle cut gets a single scratch buffer for its four steps. Both buffers a test
  // passes need room for the largest intermediate polygon.
  void (*polygonClipToRect)(double* polygon, double* scratch, int32_t* count, double xMin,
                            double yMin, double xMax, double yMax);
  // Rectangle fills.
  EngineStatus (*fillRect4)(const uint8_t* value, uint8_t* dst, int32_t step, EngineSize size);
  // The chunked forms take an int64 step and size where fillRect4 takes int32 and EngineSize, so a
  // test can pass sizes beyond the int32 range.
  EngineStatus (*fillRect4Chunked)(const uint8_t* value, uint8_t* dst, int64_t step,
                                   const int64_t* size);
  // `fill` has exactly fillRect4's signature. A test can pass a recording fill in place of the
  // level's own and check every piece (address, step and size) that the chunked form hands on.
  EngineStatus (*fillRect4ChunkedWith)(const uint8_t* value, uint8_t* dst, int64_t step,
                                       const int64_t* size,
                                       EngineStatus (*fill)(const uint8_t*, uint8_t*, int32_t,
                                                            EngineSize));
  // The plan is an argument here, so a test can run every FillRect4Plan over the same rectangle
  // and compare the bytes.
  void (*fillRect4WithPlan)(const uint8_t* value, uint8_t* dst, int32_t step, EngineSize size,
                            FillRect4Plan plan);
  // Work-buffer size.
  EngineStatus (*computeWarpWorkSize)(const WarpSpec* spec, const int64_t* tileSize,
                                      int64_t* size);
  // The size formula alone, fed interpolation, data type and channels instead of a spec. The
  // work-size query refuses specs whose magic is one of the two refused values, whereas this
  // formula sees no magic at all. Channels is unsigned, so a negative int count arrives as a large
  // value.
  EngineStatus (*warpWorkSizeFormula)(const int64_t* tileSize, int32_t interpolation,
                                      int32_t dataType, uint32_t channels, int64_t* size);
  // Smooth edges.
  void (*blendEdgePixel)(void* dst, int64_t dstStep, int32_t pixelFormat, int32_t x, int32_t y,
                         int32_t otherX, int32_t otherY, double weight, double otherWeight);
  // Reads the spec's dstQuad and orientation, which a builder writes only when smoothEdge is set.
  // A test calling this on a hand-made spec must fill both fields itself.
  void (*warpSmoothEdges)(void* dst, int32_t dstStep, int32_t pixelFormat, const double* quad,
                          const int64_t* tileRect, int32_t orientation, const WarpSpec* spec);
  // Cubic coefficients.
  void (*cubicCoeffsBC)(double valueB, double valueC, float* table);
  // Null below level 3, and cubicCoeffsBC is null below level 2, so a test checks each pointer
  // before calling it.
  void (*spreadCubicCoeffs)(const float* table, float* spread);
  // Helpers of warp_spec.h.
  int32_t (*borderCode)(int32_t borderType);
  // With borderCode: 0xF0 gives 0, 0xF6 gives 6, 0x12 gives -1 (kind 2) and 0x100 gives -1. With
  // borderBytes: 300.0 gives 255 and -5.0 gives 0. NaN gives 0, through INT32_MIN and then -32768.
  // Under the default round-to-nearest-even mode, 2.5 gives 2.
  void (*borderBytes)(const double* value, uint8_t* out);
  // Row span tables and the perspective region set-up.
  void (*polygonRowSpans)(const double* polygon, int32_t count, int32_t orientation,
                          WarpSpan* spans);
  EngineRect* (*warpDefaultSrcRoi)(EngineRect* out);
  // Writes an inner and an outer box, with outerNeeded saying whether the outer one applies.
  // WarpSpec likewise keeps an outer row span table beside the main one, whose rows are 0/0 when
  // absent and -1/-2 when empty.
  int32_t (*warpSourceBox)(EngineSize srcSize, const int64_t* roiRect, int32_t borderType,
                           int32_t noSrcRoi, int32_t interpolation, double* innerBox,
                           double* outerBox, int32_t* outerNeeded);
  int32_t (*checkPerspectiveRect)(const int64_t* rect, const double* coeffs);
  // In WarpSpec an empty row span table is the pair -1/-2, last below first, so a loop from first
  // to last runs no rows. Row outputs here can be checked against that form.
  int32_t (*clipQuadRowSpans)(const double* quad, const int64_t* rect, int32_t orientation,
                              WarpSpan* spans, int32_t* firstRow, int32_t* lastRow);
  // Takes the mapping in both directions, while a spec's coeffs keep only destination to source. A
  // test can derive the second matrix from the first with adjugate3x3.
  int32_t (*perspectiveRowSpans)(const double* srcBox, const int64_t* dstRect,
                                 const double* srcToDst, const double* dstToSrc,
                                 WarpSpan* spans, int32_t* firstRow, int32_t* lastRow);
  // Quadrangle set-up bodies.
  EngineStatus (*computeQuadWarpSizes)(const int64_t* srcSize, const double* srcQuad,
                                       const int64_t* dstSize, const double* dstQuad,
                                       int32_t transformType, int32_t dataType,
                                       int32_t interpolation, int32_t borderType,
                                       int64_t* specSize, int64_t* initSize);
  // The quadrangle set-up writes only WarpMagicAffine or WarpMagicPerspective as magic. A built
  // block holds the 336-byte header followed by the row span table, and spans points into that
  // block. A test must therefore use the spec where it was built, never a moved copy.
  EngineStatus (*buildQuadNearestSpec)(const int64_t* srcSize, const double* srcQuad,
                                       const int64_t* dstSize, const double* dstQuad,
                                       int32_t transformType, int32_t dataType, int32_t channels,
                                       int32_t borderType, const double* borderValue,
                                       int32_t smoothEdge, int32_t magic, void* spec);
  // Same arguments as buildQuadNearestSpec, so a test can build both from one quadrangle pair and
  // compare the two headers.
  EngineStatus (*buildQuadLinearSpec)(const int64_t* srcSize, const double* srcQuad,
                                      const int64_t* dstSize, const double* dstQuad,
                                      int32_t transformType, int32_t dataType, int32_t channels,
                                      int32_t borderType, const double* borderValue,
                                      int32_t smoothEdge, int32_t magic, void* spec);
  // Adds valueB and valueC (the spec has cubicB and cubicC fields) and an initBuffer.
  // computeQuadWarpSizes is the routine here that reports an initSize beside the specSize.
  EngineStatus (*buildQuadCubicSpec)(const int64_t* srcSize, const double* srcQuad,
                                     const int64_t* dstSize, const double* dstQuad,
                                     int32_t transformType, int32_t dataType, int32_t channels,
                                     double valueB, double valueC, int32_t borderType,
                                     const double* borderValue, int32_t smoothEdge,
                                     int32_t magic, void* spec, void* initBuffer);
  // Affine nearest and bilinear: row sets (the vector ones null below
  // level 2), kernels, drivers and exact paths.
  const AffineRowSet* nearestRowsPerPixel;
  // The vector row sets are null below level 2, so tests compare vector against per-pixel rows
  // only from level 2 up.
  const AffineRowSet* nearestRowsVector;
  const AffineRowSet* linearRowsPerPixel;
  const AffineRowSet* linearRowsVector;
  EngineStatus (*affineNearestKernel)(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                      int64_t dstStep, const int64_t* dstOffset,
                                      const int64_t* tileSize, const WarpSpec* spec,
                                      const uint8_t* borderBytes);
  EngineStatus (*affineLinearKernel)(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                     int64_t dstStep, const int64_t* dstOffset,
                                     const int64_t* tileSize, const WarpSpec* spec,
                                     const uint8_t* borderBytes);
  // Kernels and drivers differ in their last inputs: kernels take the border bytes and a const
  // tileSize, while drivers take a work buffer and a writable tileSize.
  EngineStatus (*affineNearestDriver)(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                      int64_t dstStep, const int64_t* dstOffset,
                                      int64_t* tileSize, const WarpSpec* spec, void* work);
  EngineStatus (*affineLinearDriver)(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                     int64_t dstStep, const int64_t* dstOffset,
                                     int64_t* tileSize, const WarpSpec* spec, void* work);
  EngineStatus (*affineCopyRows)(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                 int64_t dstStep, const int64_t* size);
  // `copy` receives source, destination and an int32 length, so a test can pass its own routine to
  // count and check each copy the rows make.
  EngineStatus (*affineCopyRowsWith)(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                     int64_t dstStep, const int64_t* size,
                                     EngineStatus (*copy)(const void*, void*, int32_t));
  void (*affineRotate180)(const uint8_t* src, uint8_t* dst, int64_t rows, int64_t cols,
                          int64_t srcStep, int64_t dstStep);
  // The int32 sign is the one argument beyond affineRotate180's list; copyColumnsToRows4 takes the
  // same seven arguments.
  void (*affineRotate90)(const uint8_t* src, uint8_t* dst, int64_t rows, int64_t cols,
                         int64_t srcStep, int64_t dstStep, int32_t sign);
  void (*copyColumnsToRows4)(const uint8_t* src, uint8_t* dst, int64_t rows, int64_t cols,
                             int64_t srcStep, int64_t dstStep, int32_t sign);
  // Perspective drivers and their row machinery (null where a level has no
  // member: row points and the 64-bit fill from level 2, the nearest and
  // bilinear gathers below level 2 only).
  EngineStatus (*perspectiveNearestDriver)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                           int32_t dstStep, EnginePoint dstOffset,
                                           EngineSize tileSize, const WarpSpec* spec,
                                           const uint8_t* borderBytes, void* work);
  // Perspective drivers take int32 steps and the offset and tile by value, unlike the affine
  // drivers' int64 pointers. Their src addresses the first pixel of the spec's source region.
  // WarpSourceOrigin steps back from it: with region origin (3, 2), step 100 and 4 channels, pixel
  // (0, 0) lies 2 * 100 + 3 * 4 = 212 bytes before src.
  EngineStatus (*perspectiveLinearDriver)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                          int32_t dstStep, EnginePoint dstOffset,
                                          EngineSize tileSize, const WarpSpec* spec,
                                          const uint8_t* borderBytes, void* work);
  void (*perspectiveRowCoords)(double* out, int32_t count, int32_t xStart, double rowX,
                               double rowY, double rowW, double c0, double c3, double c6);
  // Null below level 2, as fillValue64 is.
  void (*perspectiveRowPoints)(int32_t first, int32_t last, const double* num,
                               const double* numStep, const double* den, const double* denStep,
                               double* out);
  // The nearest and bilinear gathers exist below level 2 only, so a test covers them on levels 0
  // and 1 alone.
  void (*gatherNearest4)(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count,
                         const double* xs, const double* ys, int32_t hiX, int32_t hiY);
  void (*gatherNearestClamp4)(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count,
                              const double* xs, const double* ys, int32_t hiX, int32_t hiY);
  // The constant forms add borderBytes, the four bytes written for points outside the source.
  void (*gatherNearestConst4)(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count,
                              const double* xs, const double* ys, int32_t hiX, int32_t hiY,
                              const uint8_t* borderBytes);
  void (*gatherLinear4Inside)(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count,
                              const double* xs, const double* ys, int32_t hiX, int32_t hiY);
  void (*gatherLinear4Replicate)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                 int32_t count, const double* xs, const double* ys, int32_t hiX,
                                 int32_t hiY);
  void (*gatherLinear4Constant)(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count,
                                const double* xs, const double* ys, int32_t hiX, int32_t hiY,
                                const uint8_t* borderBytes);
  EngineStatus (*fillValue64)(double value, void* dst, int64_t count);
  EngineStatus (*perspectiveCubicDriver)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                         int32_t dstStep, EnginePoint dstOffset,
                                         EngineSize tileSize, const WarpSpec* spec,
                                         const uint8_t* borderBytes, void* work);
  float (*cubicTapIndices)(double x, int32_t lo, int32_t hi, int32_t* taps);
  float (*cubicTapIndicesConst)(double x, int32_t lo, int32_t hi, int32_t* taps);
  // The 64-bit fill's store choice and 32-byte kernel (levels 4-5).
  bool (*fill64Streams)(uintptr_t address, int64_t count, int32_t cacheStatus, int32_t cacheSize);
  // fill64Wide takes the store choice as a bool, so a test can run both store kinds on the same
  // buffer apart from what fill64Streams decides. Both are null outside levels 4 and 5.
  void (*fill64Wide)(uint64_t bits, uint8_t* p, int64_t count, bool stream);
  // Affine bicubic: the narrow and wide row sets, the tile kernel, the driver.
  const AffineCubicRowSet* affineCubicRows;
  // The narrow and wide bicubic row sets share the AffineCubicRowSet type, so one test routine can
  // walk either.
  const AffineCubicRowSet* affineCubicRows64;
  EngineStatus (*affineCubicKernel)(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                    int64_t dstStep, const int64_t* dstOffset,
                                    const int64_t* tileSize, const WarpSpec* spec,
                                    const uint8_t* borderBytes);
  // Like the other affine drivers, it takes a work buffer and a writable tileSize where its kernel
  // takes border bytes.
  EngineStatus (*affineCubicDriver)(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                    int64_t dstStep, const int64_t* dstOffset,
                                    int64_t* tileSize, const WarpSpec* spec, void* work);
  // Affine bicubic run helpers of the 32-bit rows (levels 4-5, else null).
  int32_t (*affineCubicClampedRun)(const uint8_t* src, int64_t srcStep, int32_t xFirst,
                                   int32_t xLast, uint8_t* dstRow, const float* coeffTable,
                                   const int32_t* lo, const int32_t* hi, const double* rowBase,
                                   const double* step);
  // Null outside levels 4 and 5, as affineCubicClampedRun is.
  int32_t (*affineCubicInnerRun)(int32_t xFirst, int32_t xLast, int64_t srcStep, uint8_t* dstRow,
                                 const float* spreadTable, const int32_t* lo, const int32_t* hi,
                                 const int64_t* srcStep32, const uint8_t* const* srcPair,
                                 const double* rowBase, const double* step, const double* step2);
  // Levels 2 to 5 (null below): the constant form's border-tap run.
  int32_t (*affineCubicBorderRun)(const uint8_t* src, int64_t srcStep, int32_t xFirst,
                                  int32_t xLast, uint8_t* dstRow, const float* coeffTable,
                                  const int32_t* lo, const int32_t* hi, const double* rowBase,
                                  const double* step, const uint8_t* border);
  // Last member: a later routine appends its pointer after this one and to every level's table.
  int32_t (*cubicInteriorSplit)(const int64_t* origin, const int64_t* size, int32_t dataType,
                                const WarpScaleOnlyRecord* record, int64_t* interior,
                                int64_t* borderOrigins, int64_t* borderSizes);
};

namespace l0 { extern const WarpHelpers WarpHelperTable; }
namespace l1 { extern const WarpHelpers WarpHelperTable; }
namespace l2 { extern const WarpHelpers WarpHelperTable; }
namespace l3 { extern const WarpHelpers WarpHelperTable; }
namespace l4 { extern const WarpHelpers WarpHelperTable; }
namespace l5 { extern const WarpHelpers WarpHelperTable; }

// Level `level`'s table (0 to 5), or null for any other value. Calling a
// level's routine needs a processor that has the level.
const WarpHelpers* WarpHelpersForTesting(int level);

}  // namespace kf

#endif  // KF_ENGINE_WARP_WARP_TESTING_H
