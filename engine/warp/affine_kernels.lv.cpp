// Tile drivers and tile kernels of the affine nearest and bilinear warps
// (8-bit, four channels). The driver checks the request, cuts the tile,
// makes the border pixel and prefills a constant border; the kernel takes
// the exact road (whole-pixel copies of an exact transform record, then the
// border around them) or the ordinary road (one row-function call for the
// tile, then the smooth-edge pass).
#include <cstring>

#include "engine/copy/copy.h"
#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/warp/affine_warp.h"
#include "engine/warp/warp_drivers.h"
#include "engine/warp/warp_geometry.h"

// Runs one destination tile of the 8-bit, four-channel affine nearest or bilinear warp.
// AffineDriver checks the spec, sizes and offsets, clips the tile and writes the clipped size
// back, builds the border pixel, prefills a constant border on the ordinary road, and then calls
// the kernel. AffineKernel hands a spec with an exact transform record to ExactRoad, which copies
// the covered block whole and fills the rest by border form. Otherwise it picks a per-pixel or
// vector row set, cuts the span tables to the tile, makes one row-function call and runs the
// smooth-edge pass.
KF_LEVEL_BEGIN

namespace {

// Gives the address of pixel (x, y) from the tile's origin at four bytes per pixel; unsigned
// wrapping keeps negative products correct modulo the address width.
inline uint8_t* PixelAt(uintptr_t origin, int64_t step, int64_t x, int64_t y) {
  return reinterpret_cast<uint8_t*>(origin + static_cast<uintptr_t>(y) * static_cast<uintptr_t>(step) +
                                    static_cast<uintptr_t>(x) * 4u);
}

// FillRect4Chunked over columns x0..x1, rows y0..y1 (nothing when empty).
void FillBlock(const uint8_t* value, uintptr_t origin, int64_t step, int64_t x0, int64_t x1,
               int64_t y0, int64_t y1) {
  // An empty range, such as x1 = x0 - 1 for a band of zero width, returns without touching memory;
  // ReplicateFill and ExactRoad rely on this when the block reaches a tile edge.
  if (x1 < x0 || y1 < y0) return;
  uint8_t pixel[4];
  // The pixel is copied to a local first, so the fill reads a fixed value even though value points
  // into the destination image.
  std::memcpy(pixel, value, 4);
  const int64_t size[2] = {x1 - x0 + 1, y1 - y0 + 1};
  FillRect4Chunked(pixel, PixelAt(origin, step, x0, y0), step, size);
}

// Copies a byte run in pieces of at most AffineCopyPieceBytes so each length fits Copy1D's int32
// count.
void CopyRun(const uint8_t* from, uint8_t* to, int64_t bytes) {
  for (int64_t done = 0; done < bytes; done += AffineCopyPieceBytes) {
    const int64_t piece = bytes - done < AffineCopyPieceBytes ? bytes - done : AffineCopyPieceBytes;
    Copy1D(from + done, to + done, static_cast<int32_t>(piece));
  }
}

// Holds a tile in absolute destination coordinates: origin is the address of pixel (0, 0), so
// PixelAt takes tile coordinates unchanged.
struct Tile {
  uintptr_t origin;  // destination pixel (0, 0)
  int64_t step;
  int64_t x0, x1, y0, y1;  // inclusive
};

// Everything of the tile outside [ex0, ex1] x [ey0, ey1] takes copies of
// that block's edge pixels.
void ReplicateFill(const Tile& t, int64_t ex0, int64_t ex1, int64_t ey0, int64_t ey1) {
  // The four corner regions take the block's corner pixels, the bands above and below copy the
  // block's first and last rows, and the side bands take each row's end pixels. The block must
  // already hold its pixels, since every band reads from it. E.g. with tile columns 0..9 and block
  // columns 3..6, columns 0..2 repeat pixel 3 and columns 7..9 repeat pixel 6.
  FillBlock(PixelAt(t.origin, t.step, ex0, ey0), t.origin, t.step, t.x0, ex0 - 1, t.y0, ey0 - 1);
  FillBlock(PixelAt(t.origin, t.step, ex1, ey0), t.origin, t.step, ex1 + 1, t.x1, t.y0, ey0 - 1);
  const int64_t bytes = (ex1 - ex0 + 1) * 4;
  for (int64_t y = t.y0; y < ey0; ++y)
    CopyRun(PixelAt(t.origin, t.step, ex0, ey0), PixelAt(t.origin, t.step, ex0, y), bytes);
  for (int64_t y = ey0; y <= ey1; ++y) {
    FillBlock(PixelAt(t.origin, t.step, ex0, y), t.origin, t.step, t.x0, ex0 - 1, y, y);
    FillBlock(PixelAt(t.origin, t.step, ex1, y), t.origin, t.step, ex1 + 1, t.x1, y, y);
  }
  FillBlock(PixelAt(t.origin, t.step, ex0, ey1), t.origin, t.step, t.x0, ex0 - 1, ey1 + 1, t.y1);
  FillBlock(PixelAt(t.origin, t.step, ex1, ey1), t.origin, t.step, ex1 + 1, t.x1, ey1 + 1, t.y1);
  for (int64_t y = ey1 + 1; y <= t.y1; ++y)
    CopyRun(PixelAt(t.origin, t.step, ex0, ey1), PixelAt(t.origin, t.step, ex0, y), bytes);
}

// Source pixel of destination pixel (x, y) of the block [x0..] x [y0..]
// that the exact road copies.
void ExactSource(const WarpExactTransform& e, int64_t x0, int64_t y0, int64_t x, int64_t y,
                 int64_t* sx, int64_t* sy) {
  switch (e.angle) {
    // For the half turn, originX 10 and x 3 give sx 7, so a step right in the destination is a
    // step left in the source.
    case 360: *sx = x - e.originX; *sy = y - e.originY; return;
    case 180: *sx = e.originX - x; *sy = e.originY - y; return;
    case 90: *sx = e.originY - y; *sy = x - e.originX; return;
    case 270: *sx = y - e.originY; *sy = e.originX - x; return;
    default:
      // Any other angle: the quarter-turn copy with direction +1 started at
      // the translation's source pixel of the block's first pixel, so a step
      // right reads the next source row and a step down the next column.
      *sx = (x0 - e.originX) + (y - y0);
      *sy = (y0 - e.originY) + (x - x0);
      return;
  }
}

EngineStatus ExactRoad(const uint8_t* src, int64_t srcStep, const Tile& t, const WarpSpec& spec,
                       const uint8_t* borderBytes) {
  const WarpExactTransform& e = *static_cast<const WarpExactTransform*>(spec.exactTransform);
  // Only the low byte of borderType counts: its low nibble is the border form, and the replicate
  // or constant fill applies only when its high nibble is zero.
  const int32_t bt = spec.borderType & 0xFF;
  const int32_t form = bt & 15;
  const bool noInMem = (bt & 0xF0) == 0;
  // The copied block is the record's cover rectangle cut to the tile; e.g. cover columns 5..40 and
  // tile columns 32..63 give 32..40.
  int64_t ex0 = e.coverX0 > t.x0 ? e.coverX0 : t.x0;
  int64_t ex1 = e.coverX1 < t.x1 ? e.coverX1 : t.x1;
  int64_t ey0 = e.coverY0 > t.y0 ? e.coverY0 : t.y0;
  int64_t ey1 = e.coverY1 < t.y1 ? e.coverY1 : t.y1;
  // These are the clamp limits of the fallback loop: the record's maxima, capped at the source's
  // last column and row.
  const int64_t sxMax = e.sxMax < spec.srcWidth - 1 ? e.sxMax : spec.srcWidth - 1;
  const int64_t syMax = e.syMax < spec.srcHeight - 1 ? e.syMax : spec.srcHeight - 1;
  const bool replicate = form == WarpBorderReplicate && noInMem;
  const bool constant = form == WarpBorderConstant && noInMem;

  if (ex1 < ex0 || ey1 < ey0) {
    if (replicate) {
      // With no overlap and a replicate border, the code computes a strip from the record with
      // clamped source positions and then replicates it over the tile. The strip is one pixel wide
      // at the tile's first column, or one row tall at its first row, or the single corner pixel
      // when both ranges are empty.
      if (ex1 < ex0) {
        ex0 = ex1 = t.x0;
        if (ey1 < ey0) ey0 = ey1 = t.y0;
      } else {
        ey0 = ey1 = t.y0;
      }
      // Integer loop over the block, with clamped source positions.
      for (int64_t y = ey0; y <= ey1; ++y)
        for (int64_t x = ex0; x <= ex1; ++x) {
          int64_t sx = int64_t{e.sx0} + int64_t{e.sxPerX} * x + int64_t{e.sxPerY} * y;
          int64_t sy = int64_t{e.sy0} + int64_t{e.syPerX} * x + int64_t{e.syPerY} * y;
          // The upper clamp runs first, so a negative limit still ends at 0.
          if (sx >= sxMax) sx = sxMax;
          if (sx <= 0) sx = 0;
          if (sy >= syMax) sy = syMax;
          if (sy <= 0) sy = 0;
          std::memcpy(PixelAt(t.origin, t.step, x, y),
                      PixelAt(reinterpret_cast<uintptr_t>(src), srcStep, sx, sy), 4);
        }
      ReplicateFill(t, ex0, ex1, ey0, ey1);
      return StatusOk;
    }
    if (constant) {
      // With a constant border and no overlap, the whole tile takes the border pixel.
      FillBlock(borderBytes, t.origin, t.step, t.x0, t.x1, t.y0, t.y1);
      return StatusOk;
    }
    // Any other form leaves the tile untouched.
    return StatusNoOverlap;
  }

  // The record must keep the copied block inside the source.
  int64_t ax, ay, bx, by;
  // The record maps the block's axes onto source axes, so the sources of its first and last pixels
  // are opposite corners of the source block. If both are in range, the whole copy stays inside
  // the source.
  ExactSource(e, ex0, ey0, ex0, ey0, &ax, &ay);
  ExactSource(e, ex0, ey0, ex1, ey1, &bx, &by);
  const auto inside = [&](int64_t x, int64_t y) {
    return x >= 0 && x < spec.srcWidth && y >= 0 && y < spec.srcHeight;
  };
  if (!inside(ax, ay) || !inside(bx, by)) return StatusContextMismatch;

  const int64_t cols = ex1 - ex0 + 1, rows = ey1 - ey0 + 1;
  uint8_t* start = PixelAt(t.origin, t.step, ex0, ey0);
  const uint8_t* from = PixelAt(reinterpret_cast<uintptr_t>(src), srcStep, ax, ay);
  switch (e.angle) {
    case 360: {
      const int64_t size[2] = {cols * 4, rows};
      AffineCopyRows(from, srcStep, start, t.step, size);
      break;
    }
    case 180: AffineRotate180(from, start, rows, cols, srcStep, t.step); break;
    // For 90 degrees, sx = originY - y falls by one per destination row (sign -1), and sy = x -
    // originX rises per destination column (+srcStep). For 270, sx rises with y (+1) and sy falls
    // with x, hence the negated step. The default case matches ExactSource's default case.
    case 90: AffineRotate90(from, start, rows, cols, srcStep, t.step, -1); break;
    case 270: AffineRotate90(from, start, rows, cols, -srcStep, t.step, +1); break;
    default: AffineRotate90(from, start, rows, cols, srcStep, t.step, +1); break;
  }
  if (constant) {
    // Fills four bands around the block: full-width rows above and below it, and the left and
    // right parts of the block's rows; each band is empty where the block touches that tile edge.
    FillBlock(borderBytes, t.origin, t.step, t.x0, t.x1, t.y0, ey0 - 1);
    FillBlock(borderBytes, t.origin, t.step, t.x0, ex0 - 1, ey0, ey1);
    FillBlock(borderBytes, t.origin, t.step, ex1 + 1, t.x1, ey0, ey1);
    FillBlock(borderBytes, t.origin, t.step, t.x0, t.x1, ey1 + 1, t.y1);
  } else if (replicate) {
    // Other forms, such as transparent or a set high nibble, leave the pixels outside the block as
    // they were.
    ReplicateFill(t, ex0, ex1, ey0, ey1);
  }
  return StatusOk;
}

EngineStatus AffineKernel(const AffineRowSet& perPixel, const AffineRowSet& vector,
                          const uint8_t* src, int64_t srcStep, uint8_t* dst, int64_t dstStep,
                          const int64_t* dstOffset, const int64_t* tileSize, const WarpSpec* spec,
                          const uint8_t* borderBytes) {
  Tile t;
  t.origin = WarpDestinationOrigin(dst, dstStep, dstOffset[0], dstOffset[1], spec->channels);
  t.step = dstStep;
  t.x0 = dstOffset[0];
  t.y0 = dstOffset[1];
  // Tile bounds are inclusive: offset 32 and size 16 give columns 32..47.
  t.x1 = t.x0 + tileSize[0] - 1;
  t.y1 = t.y0 + tileSize[1] - 1;
  if (spec->exactTransform != nullptr) return ExactRoad(src, srcStep, t, *spec, borderBytes);

  // The vector row functions narrow steps to 32 bits (StepOf), so a step beyond the int32 range
  // takes the per-pixel set. Levels below 2 take it too, since their vector sets are null.
  const bool wide = srcStep > 0x7FFFFFFF || srcStep < -0x7FFFFFFF || dstStep > 0x7FFFFFFF ||
                    dstStep < -0x7FFFFFFF;
  const AffineRowSet& rows = (KF_LEVEL >= 2 && !wide) ? vector : perPixel;
  const int32_t xFirst = static_cast<int32_t>(t.x0), xLast = static_cast<int32_t>(t.x1);
  const int32_t y0 = static_cast<int32_t>(t.y0), y1 = static_cast<int32_t>(t.y1);
  // hiX and hiY are the source's last column and row.
  const int32_t hiX = spec->srcWidth - 1, hiY = spec->srcHeight - 1;

  // Table 2 cut to the tile (empty: y0..y0-1), table 1 (empty: y1..y0-1).
  int32_t innerFirst = y0, innerLast = y0 - 1;
  // inner points at the span of row f, because the table is indexed from spec->firstRow; e.g.
  // firstRow 5 and f 12 give spans + 7. Without overlap the range stays empty and inner stays
  // null.
  const WarpSpan* inner = nullptr;
  if (spec->spans != nullptr) {
    const int32_t f = spec->firstRow > y0 ? spec->firstRow : y0;
    const int32_t l = spec->lastRow < y1 ? spec->lastRow : y1;
    if (f <= l) {
      innerFirst = f;
      innerLast = l;
      inner = spec->spans + (int64_t{f} - spec->firstRow);
    }
  }
  int32_t outerFirst = y1, outerLast = y0 - 1;
  const WarpSpan* outer = nullptr;
  if (spec->outerSpans != nullptr) {
    const int32_t f = spec->outerFirstRow > y0 ? spec->outerFirstRow : y0;
    const int32_t l = spec->outerLastRow < y1 ? spec->outerLastRow : y1;
    if (f <= l) {
      outerFirst = f;
      outerLast = l;
      outer = spec->outerSpans + (int64_t{f} - spec->outerFirstRow);
    }
  }

  const int32_t bt = spec->borderType & 0xFF;
  EngineStatus status;
  // A high nibble of all ones, or the transparent form, writes only the inner span rows. The
  // destination pointer therefore starts at row innerFirst, and pixels outside the spans keep what
  // they had.
  if ((bt & 0xF0) == 0xF0 || (bt & 15) == WarpBorderTransparent) {
    status = rows.plain(src, srcStep, PixelAt(t.origin, dstStep, 0, innerFirst), dstStep, xFirst,
                        xLast, innerFirst, innerLast, inner, spec->coeffs, hiX, hiY);
  } else if ((bt & 15) == WarpBorderConstant) {
    // The constant form walks the outer spans from row outerFirst; pixels outside them keep the
    // border the driver prefilled.
    status = rows.constant(src, srcStep, PixelAt(t.origin, dstStep, 0, outerFirst), dstStep,
                           xFirst, xLast, outerFirst, outerLast, outer, innerFirst, innerLast,
                           inner, spec->coeffs, hiX, hiY, borderBytes);
  } else if ((bt & 15) == WarpBorderReplicate) {
    // The replicate form writes every tile row from y0, since its clamped taps cover pixels
    // outside the spans as well.
    status = rows.replicate(src, srcStep, PixelAt(t.origin, dstStep, 0, y0), dstStep, xFirst,
                            xLast, y0, y1, innerFirst, innerLast, inner, spec->coeffs, hiX, hiY);
  } else {
    status = StatusBorderError;
  }
  // The smooth-edge pass works on the same inclusive rectangle and runs after the rows, whatever
  // status they returned.
  if (spec->smoothEdge != 0) {
    const int64_t rect[4] = {t.x0, t.y0, t.x1, t.y1};
    WarpSmoothEdges(reinterpret_cast<void*>(t.origin), static_cast<int32_t>(dstStep), 4,
                    spec->dstQuad, rect, spec->orientation, spec);
  }
  return status;
}

EngineStatus AffineDriver(int32_t interpolation, EngineStatus (*kernel)(
                              const uint8_t*, int64_t, uint8_t*, int64_t, const int64_t*,
                              const int64_t*, const WarpSpec*, const uint8_t*),
                          const uint8_t* src, int64_t srcStep, uint8_t* dst, int64_t dstStep,
                          const int64_t* dstOffset, int64_t* tileSize, const WarpSpec* spec,
                          void* work) {
  if (src == nullptr || dst == nullptr || spec == nullptr || work == nullptr)
    return StatusNullPointer;
  int64_t w = tileSize[0], h = tileSize[1];
  // An empty tile does nothing: zero width with height zero or more, or positive width with zero
  // height. Other non-positive sizes fail after the spec checks: 0 by 5 gives StatusNothingToDo, 0
  // by -1 gives StatusSizeError.
  if ((w == 0 && h >= 0) || (w > 0 && h == 0)) return StatusNothingToDo;
  // The spec must have been built for this interpolation, the affine transform, 8-bit data and
  // four channels.
  if (spec->interpolation != interpolation || spec->transformKind != WarpTransformAffine ||
      spec->dataType != WarpDataType8u || spec->channels != 4)
    return StatusContextMismatch;
  if (w <= 0 || h <= 0) return StatusSizeError;
  const int64_t x0 = dstOffset[0], y0 = dstOffset[1];
  if (x0 < 0 || y0 < 0 || x0 >= spec->dstWidth || y0 >= spec->dstHeight) return StatusOffsetError;
  bool cut = false;
  // The tile is clipped to the destination and the clipped size written back; e.g. dstWidth 100,
  // x0 90 and width 16 give width 10 and, if the kernel succeeds, StatusTileTruncated.
  if (w > spec->dstWidth - x0) { w = spec->dstWidth - x0; cut = true; }
  if (h > spec->dstHeight - y0) { h = spec->dstHeight - y0; cut = true; }
  tileSize[0] = w;
  tileSize[1] = h;
  // A warning stored in the spec is returned after the clip but before anything is drawn.
  if (spec->storedWarning != 0) return spec->storedWarning;
  const int32_t code = WarpBorderCode(spec->borderType);
  if (code < 0) return StatusBorderError;
  // A source too small for the interpolation (only an edited spec has one).
  const int32_t least = (interpolation == WarpInterpolationLinear && spec->exactTransform == nullptr) ? 2 : 1;
  if (spec->srcWidth < least || spec->srcHeight < least) return StatusSizeError;
  uint8_t border[4];
  WarpBorderBytes(spec->borderValue, border);
  // On the ordinary road a constant border prefills the w by h area from dst, so pixels outside
  // the outer spans keep the border; the exact road fills its own border.
  if ((spec->borderType & 15) == WarpBorderConstant && spec->exactTransform == nullptr) {
    const int64_t size[2] = {w, h};
    const EngineStatus s = FillRect4Chunked(border, dst, dstStep, size);
    if (s != StatusOk) return s;
  }
  const int64_t offset[2] = {x0, y0};
  const int64_t size[2] = {w, h};
  const EngineStatus s = kernel(src, srcStep, dst, dstStep, offset, size, spec, border);
  if (s != StatusOk) return s;
  return cut ? StatusTileTruncated : StatusOk;
}

}  // namespace

// Takes the exact road for the tile, building the Tile as AffineKernel does; spec->exactTransform
// must be non-null, since ExactRoad dereferences it.
EngineStatus AffineExactBranch(const uint8_t* src, int64_t srcStep, uint8_t* dst, int64_t dstStep,
                               const int64_t* dstOffset, const int64_t* tileSize,
                               const WarpSpec* spec, const uint8_t* borderBytes) {
  Tile t;
  t.origin = WarpDestinationOrigin(dst, dstStep, dstOffset[0], dstOffset[1], spec->channels);
  t.step = dstStep;
  t.x0 = dstOffset[0];
  t.y0 = dstOffset[1];
  t.x1 = t.x0 + tileSize[0] - 1;
  t.y1 = t.y0 + tileSize[1] - 1;
  return ExactRoad(src, srcStep, t, *spec, borderBytes);
}

EngineStatus WarpAffineNearestKernel(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                     int64_t dstStep, const int64_t* dstOffset,
                                     const int64_t* tileSize, const WarpSpec* spec,
                                     const uint8_t* borderBytes) {
  return AffineKernel(AffineNearestRowsPerPixel, AffineNearestRowsVector, src, srcStep, dst,
                      dstStep, dstOffset, tileSize, spec, borderBytes);
}

EngineStatus WarpAffineLinearKernel(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                    int64_t dstStep, const int64_t* dstOffset,
                                    const int64_t* tileSize, const WarpSpec* spec,
                                    const uint8_t* borderBytes) {
  return AffineKernel(AffineLinearRowsPerPixel, AffineLinearRowsVector, src, srcStep, dst,
                      dstStep, dstOffset, tileSize, spec, borderBytes);
}

// This driver entry checks the spec against nearest interpolation and runs the nearest kernel; the
// linear entry below does the same for bilinear.
EngineStatus AffineNearestDriver(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                 int64_t dstStep, const int64_t* dstOffset, int64_t* tileSize,
                                 const WarpSpec* spec, void* work) {
  return AffineDriver(WarpInterpolationNearest, &WarpAffineNearestKernel, src, srcStep, dst,
                      dstStep, dstOffset, tileSize, spec, work);
}

EngineStatus AffineLinearDriver(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                int64_t dstStep, const int64_t* dstOffset, int64_t* tileSize,
                                const WarpSpec* spec, void* work) {
  return AffineDriver(WarpInterpolationLinear, &WarpAffineLinearKernel, src, srcStep, dst,
                      dstStep, dstOffset, tileSize, spec, work);
}

KF_LEVEL_END
