// Float-weight linear resize of one tile: border strips from the edge rows
// and columns, interior through two float rows (the level's two-tap
// horizontal pass and blend). Levels 4 and 5 interpolate the strips with
// one fused multiply-add; the others round the product and the sum apart.
#include "engine/resize/linear_float.h"

#include <immintrin.h>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/resize/float_rows.h"
#include "engine/resize/resize_frame.h"
#include "engine/resize/resize_spec.h"
#include "engine/resize/row_ring.h"

KF_LEVEL_BEGIN

namespace {

// p0 + (p1 - p0) t, converted in the current rounding mode and saturated
// (a value that does not convert gives 0).
inline uint8_t Interpolate(uint8_t p0, uint8_t p1, float t) {
  const __m128 a = _mm_set_ss(static_cast<float>(p0));
  const __m128 d = _mm_set_ss(static_cast<float>(static_cast<int32_t>(p1) - p0));
#if KF_LEVEL >= 4
  const __m128 v = _mm_fmadd_ss(d, _mm_set_ss(t), a);
#else
  const __m128 v = _mm_add_ss(a, _mm_mul_ss(d, _mm_set_ss(t)));
#endif
  const int32_t i = _mm_cvtss_si32(v);
  return static_cast<uint8_t>(i < 0 ? 0 : i >= 255 ? 255 : i);
}

// A top or bottom strip row: the horizontal blend of one source edge row;
// with a strip on that side, columns whose taps leave the source take the
// edge column.
void StripRow(const Float2BorderArgs& a, const uint8_t* row, uint8_t* out) {
  const int32_t first = -a.originXBytes;
  const int32_t last = 4 * (a.srcWidth - 1) - a.originXBytes;
  for (int32_t i = 0; i < a.width; ++i) {
    const int32_t c = a.columnOffsets[i];
    int32_t left = c, right = c + 4;
    if (c < first && a.leftColumns != 0) {
      left = right = first;
    } else if (c > last - 4 && a.rightColumns != 0) {
      left = right = last;
    }
    const float t = a.weightsX[a.x0 + i];
    for (int k = 0; k < 4; ++k) out[4 * i + k] = Interpolate(row[left + k], row[right + k], t);
  }
}

}  // namespace

void Float2BorderKernel(const Float2BorderArgs& a) {
  const uint8_t* firstRow = a.src - static_cast<int64_t>(a.originY) * a.srcStep;
  const uint8_t* lastRow = a.src + static_cast<int64_t>(a.srcHeight - 1 - a.originY) * a.srcStep;
  for (int32_t j = 0; j < a.topRows; ++j) StripRow(a, firstRow, a.dst + j * a.dstStep);
  const int32_t first = -a.originXBytes;
  const int32_t last = 4 * (a.srcWidth - 1) - a.originXBytes;
  for (int32_t j = a.topRows; j < a.height - a.bottomRows; ++j) {
    if (a.leftColumns == 0 && a.rightColumns == 0) break;
    const uint8_t* upper = a.src + static_cast<int64_t>(a.rowOffsets[j]) * a.srcStep;
    const uint8_t* lower = upper + a.srcStep;
    const float t = a.weightsY[a.y0 + j];
    uint8_t* out = a.dst + j * a.dstStep;
    for (int32_t i = 0; i < a.leftColumns; ++i)
      for (int k = 0; k < 4; ++k)
        out[4 * i + k] = Interpolate(upper[first + k], lower[first + k], t);
    for (int32_t i = a.width - a.rightColumns; i < a.width; ++i)
      for (int k = 0; k < 4; ++k) out[4 * i + k] = Interpolate(upper[last + k], lower[last + k], t);
  }
  const int32_t firstBottom = a.height - a.bottomRows;
  for (int32_t j = firstBottom < 0 ? 0 : firstBottom; j < a.height; ++j)
    StripRow(a, lastRow, a.dst + j * a.dstStep);
}

void Float2InteriorKernel(const uint8_t* src, uint8_t* dst, int64_t srcStep, int64_t dstStep,
                          int32_t width, int32_t height, const int32_t* rowOffsets,
                          const int32_t* columnOffsets, const float* weightsY,
                          const float* weightsX, float* rowA, float* rowB) {
  if (width <= 0 || height <= 0) return;
  auto filter = [&](int32_t row, float* out) {
    FloatRowH2(src + row * srcStep, static_cast<uint32_t>(width), columnOffsets, weightsX, out);
  };
  auto blend = [&](int32_t j, const Ring<2, float>& ring) {
    FloatRowV2(dst + j * dstStep, 4 * static_cast<uint32_t>(width), weightsY[j], ring.slot[0],
               ring.slot[1]);
  };
  float* rows[2] = {rowA, rowB};
  RingWalk<2, float>(rows, rowOffsets, height, filter, blend);
}

EngineStatus LinearFloatPath(const uint8_t* src, int64_t srcStep, uint8_t* dst, int64_t dstStep,
                             int64_t x0, int64_t y0, int64_t width, int64_t height, uint32_t border,
                             const ResizeSpec& spec, void* workBuffer) {
  if (!BorderTypeAccepted(border)) return StatusBorderError;
  const float* weightsY =
      spec.axisY.floatWeights ? spec.axisY.floatWeights : spec.axisY.floatWeightsAlt;
  const float* weightsX =
      spec.axisX.floatWeights ? spec.axisX.floatWeights : spec.axisX.floatWeightsAlt;
  // A spec that selects this path without its tables has nothing to read.
  if (!weightsY || !weightsX) return StatusContextMismatch;
  TileFrame f;
  unsigned char* tablesEnd =
      BeginTileFrame(spec, x0, y0, width, height, AlignUp<void>(workBuffer, 64), 1, f);
  auto interior = [&](int64_t top, int64_t left, int64_t rows, int64_t columns) {
    float* rowA = AlignUp<float>(tablesEnd, 32);
    float* rowB = rowA + RoundUp32(16 * columns) / 4;
    Float2InteriorKernel(src, dst + top * dstStep + 4 * left, srcStep, dstStep,
                         static_cast<int32_t>(columns), static_cast<int32_t>(rows),
                         f.rowOffsets + top, f.columnOffsets + left, weightsY + y0 + top,
                         weightsX + x0 + left, rowA, rowB);
  };
  auto strips = [&] {
    Float2BorderKernel(StripArgs(src, dst, srcStep, dstStep, spec, f, weightsY, weightsX));
  };
  SplitTile(spec, border, f, strips, interior);
  return StatusOk;
}

KF_LEVEL_END
