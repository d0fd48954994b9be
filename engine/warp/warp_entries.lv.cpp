// The warp entry points of this level that are not set-up calls:
// coefficients from a quadrangle, the work-buffer size, and the fronts of
// the six tile warps, which check, cut the tile and hand it to a driver.
#include <cstdint>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/warp/warp_drivers.h"
#include "engine/warp/warp_geometry.h"
#include "engine/warp/warp_spec.h"

KF_LEVEL_BEGIN

// ---- Coefficients from a quadrangle ---------------------------------------

EngineStatus WarpPerspectiveFromQuad(EngineRect srcRect, const double* dstQuad, double* coeffs) {
  // Checks run in a fixed order (null pointers, rectangle size, quadrangle shape, then extent), so
  // when several arguments are bad the first failing group decides the status.
  if (dstQuad == nullptr || coeffs == nullptr) return StatusNullPointer;
  if (srcRect.x < 0 || srcRect.y < 0 || srcRect.width < 1 || srcRect.height < 1)
    return StatusSizeError;
  // CheckQuadConvex returns a negative status for a degenerate or non-convex quadrangle, and 1 or
  // 0 for its orientation otherwise; only the negative case matters here.
  if (CheckQuadConvex(dstQuad) < 0) return StatusQuadError;
  // The far corner in 64 bits: one beyond 2^31 - 1 is refused as the
  // 32-bit sum's wrap to a negative extent would be.
  const int64_t rect[4] = {srcRect.x, srcRect.y, int64_t{srcRect.x} + srcRect.width - 1,
                           int64_t{srcRect.y} + srcRect.height - 1};
  if (rect[2] > INT32_MAX || rect[3] > INT32_MAX) return StatusRectError;
  // Because width and height are at least 1, these differences are width - 1 and height - 1, so a
  // rectangle one pixel wide or high is refused. For example, width 1 gives rect[2] == x and a
  // difference of 0. This also keeps the 1 / (X1 - X0) in PerspectiveFromRectQuad away from zero.
  if (rect[2] - rect[0] <= 0 || rect[3] - rect[1] <= 0) return StatusRectError;
  int32_t orientation = 0;
  // A nonzero forward argument copies the rectangle-to-quadrangle coefficients out as they are,
  // instead of writing their adjugate.
  PerspectiveFromRectQuad(rect, dstQuad, coeffs, &orientation, 1);
  return StatusOk;
}

// ---- Work-buffer size ------------------------------------------------------

EngineStatus WarpWorkSizeFormula(const int64_t* tileSize, int32_t interpolation, int32_t dataType,
                                 uint32_t channels, int64_t* size) {
  // Unchecked, as the callers refuse what does not fit; formed without sign
  // so that a hostile channel count wraps instead of overflowing.
  auto align32 = [](uint64_t n) { return (n + 31) & ~uint64_t{31}; };
  // k scales the two per-row buffer terms: 1 when interpolation is 2, 2 when it is 6, and 0 for
  // any other value. Worked example: a 100 x 50 tile with 4-byte elements and 4 channels at
  // interpolation 2 gives align32(200) = 224, plus align32(400) = 416, plus 2 * 1 * align32(1600)
  // = 3200, plus 64, for a total of 3904.
  const uint64_t k = interpolation == 2 ? 1 : interpolation == 6 ? 2 : 0;
  // Every data type except WarpDataType64f is sized at 4 bytes per element.
  const uint64_t e = dataType == WarpDataType64f ? 8 : 4;
  const uint64_t width = static_cast<uint64_t>(tileSize[0]);
  const uint64_t height = static_cast<uint64_t>(tileSize[1]);
  *size = static_cast<int64_t>(align32(4 * height) + align32(4 * width) +
                               2 * k * align32(width * e * channels) + 64);
  return StatusOk;
}

EngineStatus ComputeWarpWorkSize(const WarpSpec* spec, const int64_t* tileSize, int64_t* size) {
  // Added to the perspective rows' 128 bytes per column: what the level's
  // row kernels keep beside them.
  constexpr int64_t kLevelExtra = KF_LEVEL <= 1 ? 128 : KF_LEVEL == 2 ? 192 : 256;
  if (spec == nullptr || size == nullptr) return StatusNullPointer;
  const int64_t width = tileSize[0], height = tileSize[1];
  if (width < 0 || height < 0) return StatusSizeError;
  // A zero dimension returns before *size is written, so the caller's value is left as it was.
  if (width == 0 || height == 0) return StatusNothingToDo;
  *size = 64;
  // Each branch replaces the 64 set above. A spec that is neither affine nor perspective is
  // refused before anything else is computed.
  if (spec->transformKind != WarpTransformAffine) {
    if (spec->transformKind != WarpTransformPerspective) return StatusContextMismatch;
    // Only columns inside the destination are counted. The next line then rounds m * 128 up to a
    // multiple of 512; for example, m = 101 gives 12928, which becomes 13312. kLevelExtra is added
    // after that.
    const int64_t m = width < spec->dstWidth ? width : spec->dstWidth;
    *size = ((m * 128 + 496) & ~int64_t{511}) + kLevelExtra;
  } else if (spec->scaleResizeSpec == nullptr) {
    *size = 64 + 64;
  } else {
    // The formula works on a copy of the uncut tile width and height. Only the perspective branch
    // caps the width at the destination width.
    int64_t formula = 0;
    const int64_t tile[2] = {width, height};
    const EngineStatus s = WarpWorkSizeFormula(tile, spec->interpolation, spec->dataType,
                                               static_cast<uint32_t>(spec->channels), &formula);
    if (s != StatusOk) return s;
    *size = static_cast<int64_t>(static_cast<uint64_t>(formula) + 64);
  }
  // The size is written in every case. The warning only reports that the tile reaches past the
  // destination.
  return width > spec->dstWidth || height > spec->dstHeight ? StatusTileTruncated : StatusOk;
}

EngineStatus WarpQueryWorkSize(const void* specBlock, EngineSize tileSize, int32_t* workSize) {
  if (workSize == nullptr) return StatusNullPointer;
  const auto* spec = static_cast<const WarpSpec*>(specBlock);
  // A null spec is let through here, and ComputeWarpWorkSize then answers StatusNullPointer for
  // it.
  if (spec != nullptr &&
      (spec->magic == WarpMagicRefusedAffine || spec->magic == WarpMagicRefusedPerspective))
    return StatusContextMismatch;
  const int64_t tile[2] = {tileSize.width, tileSize.height};
  int64_t size = 0;
  const EngineStatus s = ComputeWarpWorkSize(spec, tile, &size);
  // Only negative statuses stop here. A non-negative warning such as StatusTileTruncated still
  // gets the size written and is returned to the caller.
  if (s < 0) return s;
  // The bound keeps the int32 cast from wrapping, and 0x7FFFFFFF itself is refused as well.
  if (size >= 0x7FFFFFFF) return StatusSizeOverflow;
  *workSize = static_cast<int32_t>(size);
  return s;
}

// ---- Tile warps --------------------------------------------------------------

namespace {

using PerspectiveDriver = EngineStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, EnginePoint,
                                           EngineSize, const WarpSpec*, const uint8_t*, void*);
using AffineDriver = EngineStatus (*)(const uint8_t*, int64_t, uint8_t*, int64_t, const int64_t*,
                                      int64_t*, const WarpSpec*, void*);
using TileEntry = EngineStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, EnginePoint,
                                   EngineSize, const void*, void*);

// This is the shared front of the three perspective entries. The interpolation and both driver
// routes are fixed by the entry that calls it.
EngineStatus PerspectiveTile(int32_t interpolation, PerspectiveDriver driver, TileEntry affine,
                             const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                             EnginePoint offset, EngineSize tile, const void* specBlock,
                             void* work) {
  if (src == nullptr || dst == nullptr || specBlock == nullptr || work == nullptr)
    return StatusNullPointer;
  if (tile.width < 0 || tile.height < 0) return StatusSizeError;
  if (tile.width == 0 || tile.height == 0) return StatusNothingToDo;
  const auto* spec = static_cast<const WarpSpec*>(specBlock);
  // The spec must have been set up for this entry's interpolation, for 8-bit data and for 4
  // channels. A spec of any other kind is refused as a mismatch.
  if (spec->interpolation != interpolation ||
      (spec->transformKind != WarpTransformAffine &&
       spec->transformKind != WarpTransformPerspective) ||
      spec->dataType != WarpDataType8u || spec->channels != 4)
    return StatusContextMismatch;
  if (offset.x < 0 || offset.y < 0 || offset.x >= spec->dstWidth || offset.y >= spec->dstHeight)
    return StatusOffsetError;
  // A warning stored at set-up is answered in place of any warping, so the destination is left
  // untouched.
  if (spec->storedWarning != 0) return spec->storedWarning;
  EngineStatus pending = StatusOk;
  // The tile is cut to the destination from the offset. For example, with dstWidth 640, offset.x
  // 600 and a tile 64 wide, the width becomes 40 and the truncation warning is held back until the
  // driver has finished.
  if (tile.width > spec->dstWidth - offset.x) {
    tile.width = spec->dstWidth - offset.x;
    pending = StatusTileTruncated;
  }
  if (tile.height > spec->dstHeight - offset.y) {
    tile.height = spec->dstHeight - offset.y;
    pending = StatusTileTruncated;
  }
  // An affine spec goes on whole, with the cut size, to the affine warp.
  if (spec->transformKind == WarpTransformAffine)
    return affine(src, srcStep, dst, dstStep, offset, tile, specBlock, work);
  const int32_t code = WarpBorderCode(spec->borderType);
  // A negative code from WarpBorderCode refuses the border type before any pixel is written.
  if (code < 0) return StatusBorderError;
  alignas(4) uint8_t border[4];
  WarpBorderBytes(spec->borderValue, border);
  // The whole cut tile is prefilled with the border pixel before the driver runs, so any pixel the
  // driver does not store keeps that value.
  if (code == WarpBorderConstant && spec->roiGiven == 0) {
    const EngineStatus s = FillRect4(border, dst, dstStep, tile);
    if (s != StatusOk) return s;
  }
  const EngineStatus s = driver(src, srcStep, dst, dstStep, offset, tile, spec, border, work);
  // A driver status other than StatusOk takes priority; otherwise the truncation warning from the
  // cut, if any, is returned.
  return s != StatusOk ? s : pending;
}

EngineStatus AffineTile(AffineDriver driver, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                        int32_t dstStep, EnginePoint offset, EngineSize tile,
                        const void* specBlock, void* work) {
  const auto* spec = static_cast<const WarpSpec*>(specBlock);
  // Only the magic is checked here, and a null spec is let through. Every other check is left to
  // the driver.
  if (spec != nullptr && spec->magic != WarpMagicAffine) return StatusContextMismatch;
  const int64_t offsetPair[2] = {offset.x, offset.y};
  // This is not const because the driver cuts the size pair in place. The cut stays local and
  // never reaches the caller's tileSize.
  int64_t sizePair[2] = {tile.width, tile.height};
  return driver(src, srcStep, dst, dstStep, offsetPair, sizePair, spec, work);
}

}  // namespace

// Each affine entry differs from the others only in the driver it hands to AffineTile.
EngineStatus WarpAffineNearest4x8(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                  int32_t dstStep, EnginePoint tileOffset, EngineSize tileSize,
                                  const void* spec, void* workBuffer) {
  return AffineTile(&AffineNearestDriver, src, srcStep, dst, dstStep, tileOffset, tileSize, spec,
                    workBuffer);
}

EngineStatus WarpAffineLinear4x8(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                 int32_t dstStep, EnginePoint tileOffset, EngineSize tileSize,
                                 const void* spec, void* workBuffer) {
  return AffineTile(&AffineLinearDriver, src, srcStep, dst, dstStep, tileOffset, tileSize, spec,
                    workBuffer);
}

EngineStatus WarpAffineCubic4x8(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                int32_t dstStep, EnginePoint tileOffset, EngineSize tileSize,
                                const void* spec, void* workBuffer) {
  return AffineTile(&AffineCubicWarpDriver, src, srcStep, dst, dstStep, tileOffset, tileSize,
                    spec, workBuffer);
}

EngineStatus WarpPerspectiveNearest4x8(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                       int32_t dstStep, EnginePoint tileOffset,
                                       EngineSize tileSize, const void* spec, void* workBuffer) {
  // The matching affine entry is passed along so that a spec with an affine transform kind is
  // warped with the same interpolation through the affine route.
  return PerspectiveTile(WarpInterpolationNearest, &PerspectiveNearestDriver,
                         &WarpAffineNearest4x8, src, srcStep, dst, dstStep, tileOffset, tileSize,
                         spec, workBuffer);
}

EngineStatus WarpPerspectiveLinear4x8(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, EnginePoint tileOffset,
                                      EngineSize tileSize, const void* spec, void* workBuffer) {
  return PerspectiveTile(WarpInterpolationLinear, &PerspectiveLinearDriver, &WarpAffineLinear4x8,
                         src, srcStep, dst, dstStep, tileOffset, tileSize, spec, workBuffer);
}

EngineStatus WarpPerspectiveCubic4x8(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, EnginePoint tileOffset,
                                     EngineSize tileSize, const void* spec, void* workBuffer) {
  return PerspectiveTile(WarpInterpolationCubic, &PerspectiveCubicDriver, &WarpAffineCubic4x8, src,
                         srcStep, dst, dstStep, tileOffset, tileSize, spec, workBuffer);
}

KF_LEVEL_END
