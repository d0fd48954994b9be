// The super-sampling resize call: checks, tile cut, source window, work
// buffer layout and the choice of kernel by the reduced ratios.
#include <cstdint>

#include "engine/copy/copy.h"
#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/resize/resize_frame.h"
#include "engine/resize/resize_spec.h"
#include "engine/resize/super.h"

KF_LEVEL_BEGIN

namespace {

// First source index and length of the window a tile of length w at p
// covers on one axis.
void SuperWindow(const ResizeAxis& axis, uint32_t taps, int64_t p, int64_t w, int64_t* first,
                 int64_t* count) {
  // Period lengths of the reduced ratio on this axis. p / dP counts the whole destination periods
  // before p, each advancing the source by sP, and the index table row of p % dP gives the first
  // pixel inside its period.
  const int64_t sP = static_cast<uint32_t>(axis.srcPeriod);
  const int64_t dP = static_cast<uint32_t>(axis.dstPeriod);
  *first = sP * (p / dP) + axis.indexTable[(p % dP) * taps];
  // e is where the tile's end falls within a period. At zero the tile ends on a boundary, so the
  // last covered pixel is the last of the previous source period. Example, 3:2 with two taps and a
  // table of 0, 1, 1, 2: p = 1, w = 2 gives first = 1, e = 1, lastInPeriod = table[1] = 1 and
  // count = 3 + 1 - 1 + 1 = 4, which is source pixels 1 to 4.
  const int64_t e = (p + w) % dP;
  const int64_t lastInPeriod = e != 0 ? axis.indexTable[e * taps - 1] : sP - 1;
  *count = sP * ((p + w - 1) / dP) + lastInPeriod - *first + 1;
}

}  // namespace

EngineStatus SuperResizeDriver(const uint8_t* src, int64_t srcStep, uint8_t* dst, int64_t dstStep,
                               int64_t x, int64_t y, int64_t& w, int64_t& h,
                               const ResizeSpec& spec, void* work) {
  // Requested sizes kept before clipping; only the level-0 return looks at them.
  const int64_t uncutW = w, uncutH = h;
  // w and h are references, so the caller gets back the tile clipped to the destination's end.
  if (x + w > spec.axisX.dstLen) w = spec.axisX.dstLen - x;
  if (y + h > spec.axisY.dstLen) h = spec.axisY.dstLen - y;

  SuperTile t;
  t.srcPX = static_cast<uint32_t>(spec.axisX.srcPeriod);
  t.dstPX = static_cast<uint32_t>(spec.axisX.dstPeriod);
  t.srcPY = static_cast<uint32_t>(spec.axisY.srcPeriod);
  t.dstPY = static_cast<uint32_t>(spec.axisY.dstPeriod);
  t.tapsX = SuperTaps(t.srcPX, t.dstPX);
  t.tapsY = SuperTaps(t.srcPY, t.dstPY);
  t.xIdx = spec.axisX.indexTable;
  t.yIdx = spec.axisY.indexTable;
  t.xW = spec.axisX.floatWeights;
  t.yW = spec.axisY.floatWeights;

  int64_t srcX0, srcCols, srcY0, srcRows;
  // Source windows of the clipped tile; the picture origin, the row widths and the kernel choice
  // below all follow from them.
  SuperWindow(spec.axisX, t.tapsX, x, w, &srcX0, &srcCols);
  SuperWindow(spec.axisY, t.tapsY, y, h, &srcY0, &srcRows);

  // The caller's src is the window's top-left pixel; kernels take the
  // picture's origin.
  t.src = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(src) -
                                           static_cast<uintptr_t>(srcY0 * srcStep + 4 * srcX0));
  t.srcStep = srcStep;
  t.srcX0 = static_cast<uint32_t>(srcX0);
  t.srcCols = static_cast<uint32_t>(srcCols);
  t.dst = dst;
  t.dstStep = dstStep;
  t.x = static_cast<uint32_t>(x);
  t.y = static_cast<uint32_t>(y);
  t.w = static_cast<uint32_t>(w);
  t.h = static_cast<uint32_t>(h);
  t.dstLenX = static_cast<uint32_t>(spec.axisX.dstLen);

  // Work buffer: row pointers, then the float rows, each on 32 bytes.
  int64_t rows = MinInt64(MinInt64(t.dstPY, h), SuperMaxRowsHeld);
  // Floats per held row are four channels for each window column after RoundUp32; every row
  // pointer set below steps by this amount.
  const int64_t rowFloats = 4 * RoundUp32(srcCols);
  t.rowPointers = AlignUp<float*>(work, 32);
  // Float rows start on a 32-byte boundary after the rows pointers. rows is the least of dstPY, h
  // and SuperMaxRowsHeld, so work must hold that many rows plus both alignments.
  t.floatRows = AlignUp<float>(t.rowPointers + rows, 32);
  for (int64_t r = 0; r < rows; ++r) t.rowPointers[r] = t.floatRows + r * rowFloats;
  t.floatCount = rows * rowFloats;
  t.rowsHeld = static_cast<uint32_t>(rows);

  // factor is the product of the two axis ratios, the weight that turns a sum of coverage-weighted
  // pixels into their mean; 3:2 on both axes gives (2/3) * (2/3) = 4/9.
  const float S = static_cast<float>(t.dstPY) / static_cast<float>(t.srcPY);
  t.factor = (static_cast<float>(t.dstPX) / static_cast<float>(t.srcPX)) * S;

#if KF_LEVEL == 0
  // Level 0 sends every tile to the any-ratio kernel and reports truncation when a requested width
  // or height alone exceeds the destination length.
  SuperKernelAnyRatio(t);
  return uncutW > spec.axisX.dstLen || uncutH > spec.axisY.dstLen ? StatusTileTruncated
                                                                   : StatusOk;
#else
  (void)uncutW;
  (void)uncutH;
  // A window as wide as the tile means each destination column reads one source column, so that
  // axis is a plain copy; the same holds for rows.
  const bool sameX = w == srcCols, sameY = h == srcRows;
  if (sameX && sameY) {
    const int64_t limit = 2147483647;
    // SuperCopy takes 32-bit steps, so steps outside that range copy row by row instead. Both
    // paths use the caller's src, which already points at the window.
    if (srcStep > -limit && srcStep < limit && dstStep > -limit && dstStep < limit)
      return SuperCopy(src, static_cast<int32_t>(srcStep), dst, static_cast<int32_t>(dstStep),
                       EngineSize{static_cast<int32_t>(4 * w), static_cast<int32_t>(h)});
    for (int64_t r = 0; r < h; ++r)
      Copy1D(src + r * srcStep, dst + r * dstStep, static_cast<int32_t>(4 * w));
    return StatusOk;
  }
  // With one axis unchanged a one-axis kernel runs; otherwise a ratio-specific kernel is tried,
  // and the any-ratio kernel takes any ratio it declines.
  if (sameX) {
    SuperKernelVertical(t);
  } else if (sameY) {
    SuperKernelHorizontal(t);
  } else if (!SuperKernelByRatio(t)) {
    SuperKernelAnyRatio(t);
  }
  return StatusOk;
#endif
}

EngineStatus ResampleSuper4x8(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              EnginePoint dstOffset, EngineSize dstSize, const void* spec,
                              void* workBuffer) {
  const ResizeSpec* record = nullptr;
  // The checks fill record from spec; any failure returns before the driver runs.
  EngineStatus st = CheckResizeCall({MethodSuper, false, false}, 0, src, dst, spec, workBuffer,
                                    dstOffset, dstSize, &record);
  if (st != StatusOk) return st;
  // Widened copies, since the driver clips them through its reference parameters.
  int64_t w = dstSize.width, h = dstSize.height;
  EngineStatus body = SuperResizeDriver(src, srcStep, dst, dstStep, dstOffset.x, dstOffset.y, w, h,
                                        *record, workBuffer);
  return ResizeCallResult(body, *record, dstSize);
}

KF_LEVEL_END
