// This level's table of warp routines for the tests (warp_testing.h).
#include "engine/core/level.h"
#include "engine/warp/warp_drivers.h"
#include "engine/warp/warp_testing.h"

KF_LEVEL_BEGIN

namespace {
int32_t BorderCodeOf(int32_t borderType) { return WarpBorderCode(borderType); }
void BorderBytesOf(const double* value, uint8_t* out) { WarpBorderBytes(value, out); }
}  // namespace

extern const WarpHelpers WarpHelperTable;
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
};

KF_LEVEL_END
