// This level's table of warp routines for the tests (warp_testing.h).
#include "engine/core/level.h"
#include "engine/warp/cubic_taps.h"
#include "engine/warp/perspective_rows.h"
#include "engine/warp/warp_drivers.h"
#include "engine/warp/warp_testing.h"

// The code between this line and KF_LEVEL_END is built with one value of KF_LEVEL. The table's
// first field records that value, and the #if branches below choose entries by it.
KF_LEVEL_BEGIN

namespace {
// These wrappers give the table plain functions with exactly the signature each slot takes,
// whatever form the wrapped routine has. Each one only forwards its arguments and returns the
// result unchanged.
int32_t BorderCodeOf(int32_t borderType) { return WarpBorderCode(borderType); }
void BorderBytesOf(const double* value, uint8_t* out) { WarpBorderBytes(value, out); }
// This forwards the position x, the bounds lo and hi, and the output array taps to
// CubicTapIndices, and returns its float result unchanged.
float TapIndicesOf(double x, int32_t lo, int32_t hi, int32_t* taps) {
  return CubicTapIndices(x, lo, hi, taps);
}
// This is the same forwarding as TapIndicesOf, but to the constant-border variant
// CubicTapIndicesConst.
float TapIndicesConstOf(double x, int32_t lo, int32_t hi, int32_t* taps) {
  return CubicTapIndicesConst(x, lo, hi, taps);
}
}  // namespace

// A const object at namespace scope would otherwise have internal linkage. Declaring it extern
// first lets other translation units reach this level's table by name.
extern const WarpHelpers WarpHelperTable;
// Entries are positional, so their order must match the field order of WarpHelpers. A slot this
// level lacks holds nullptr so the later entries keep their places. For example, below level 2 the
// PerspectiveRowPoints slot is null while GatherNearest4 and GatherNearestClamp4 are filled, and
// from level 2 up the reverse holds. Likewise FillValue64 is only set where the three
// GatherLinear4 slots are null.
const WarpHelpers WarpHelperTable = {
    KF_LEVEL,
    &CheckQuadConvex,
    &PerspectiveRectToQuad,
    &PerspectiveIntRectToQuad,
    &AffineRectToQuad,
    &AffinePoint,
    &PerspectivePoint,
    &PerspectiveFromRectQuad,
    &Adjugate3x3,
    &PerspectiveQuadToQuad,
    &AffineFrom3Points,
    &PolygonClipTop,
    &PolygonClipBottom,
    &PolygonClipLeft,
    &PolygonClipRight,
    &PolygonClipToRect,
    &FillRect4,
    &FillRect4Chunked,
    &FillRect4ChunkedWith,
    &FillRect4WithPlan,
    &ComputeWarpWorkSize,
    &WarpWorkSizeFormula,
    &BlendEdgePixel,
    &WarpSmoothEdges,
#if KF_LEVEL >= 2
    &CubicCoeffsBC,
#else
    nullptr,
#endif
#if KF_LEVEL >= 3
    &SpreadCubicCoeffs,
#else
    nullptr,
#endif
    &BorderCodeOf,
    &BorderBytesOf,
    &PolygonRowSpans,
    &WarpDefaultSrcRoi,
    &WarpSourceBox,
    &CheckPerspectiveRect,
    &ClipQuadRowSpans,
    &PerspectiveRowSpans,
    &ComputeQuadWarpSizes,
    &BuildQuadNearestSpec,
    &BuildQuadLinearSpec,
    &BuildQuadCubicSpec,
    &AffineNearestRowsPerPixel,
    KF_LEVEL >= 2 ? &AffineNearestRowsVector : nullptr,
    &AffineLinearRowsPerPixel,
    KF_LEVEL >= 2 ? &AffineLinearRowsVector : nullptr,
    &WarpAffineNearestKernel,
    &WarpAffineLinearKernel,
    &AffineNearestDriver,
    &AffineLinearDriver,
    &AffineCopyRows,
    &AffineCopyRowsWith,
    &AffineRotate180,
    &AffineRotate90,
    &CopyColumnsToRows4,
    &PerspectiveNearestDriver,
    &PerspectiveLinearDriver,
    &PerspectiveRowCoords,
#if KF_LEVEL >= 2
    &PerspectiveRowPoints,
    nullptr,
    nullptr,
#else
    nullptr,
    &GatherNearest4,
    &GatherNearestClamp4,
#endif
    &GatherNearestConst4,
#if KF_LEVEL <= 1
    &GatherLinear4Inside,
    &GatherLinear4Replicate,
    &GatherLinear4Constant,
    nullptr,
#else
    nullptr,
    nullptr,
    nullptr,
    &FillValue64,
#endif
    &PerspectiveCubicDriver,
    &TapIndicesOf,
    &TapIndicesConstOf,
#if KF_LEVEL >= 4
    &Fill64Streams,
    &Fill64Wide,
#else
    nullptr,
    nullptr,
#endif
    &AffineCubicRows,
    &AffineCubicRows64,
    &WarpAffineCubicKernel,
    &AffineCubicWarpDriver,
#if KF_LEVEL >= 4
    &AffineCubicClampedRun,
    &AffineCubicInnerRun,
#else
    nullptr,
    nullptr,
#endif
#if KF_LEVEL >= 2
    &AffineCubicBorderRun,
#else
    nullptr,
#endif
    &CubicInteriorSplit,
};

// This closes the block opened by KF_LEVEL_BEGIN.
KF_LEVEL_END
