// Antialiased resize of one tile of 8-bit four-channel pixels with any
// antialiased spec (linear, cubic or Lanczos weights, 2 x radius taps per
// position and axis).
//
// Two passes over a ring of float rows: each source row the tile's windows
// reach is filtered across once (the level's 2-, 4- or 6-tap pass for radii
// 1 to 3 from level 1, the N-tap pass otherwise), and each destination row
// blends the 2 x radiusY rows of its window. Columns whose taps leave the
// source on a replicated side are filtered with clamped taps, and tap rows
// beyond a replicated edge read the edge row, so the whole tile is one walk.
#include <immintrin.h>

#include "engine/core/level.h"
#include "engine/core/numeric.h"
#include "engine/core/status.h"
#include "engine/resize/antialias.h"
#include "engine/resize/float_rows.h"
#include "engine/resize/resize_frame.h"
#include "engine/resize/resize_spec.h"

KF_LEVEL_BEGIN

namespace {

inline int32_t ClampIndex(int32_t v, int32_t last, bool low, bool high) {
  if (low && v < 0) return 0;
  if (high && v > last) return last;
  return v;
}

inline int32_t SlotOf(int32_t row, int32_t taps) {
  const int32_t m = row % taps;
  return m < 0 ? m + taps : m;
}

// Clamped byte offsets (from the origin column) of the taps of `count`
// tile columns starting at `first`.
void EdgeTaps(const AntialiasTileArgs& a, int32_t first, int32_t count, int64_t* out) {
  const int32_t taps = 2 * a.radiusX;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t index = a.originX + a.columnOffsets[first + j] / 4;
    for (int32_t k = 0; k < taps; ++k) {
      const int32_t c =
          ClampIndex(index - (a.radiusX - 1) + k, a.srcWidth - 1, a.clampLeft, a.clampRight);
      out[static_cast<int64_t>(j) * taps + k] = 4 * static_cast<int64_t>(c - a.originX);
    }
  }
}

// The interior pass of the level over `count` columns.
void MiddlePass(const AntialiasTileArgs& a, const uint8_t* row, uint32_t count,
                const int32_t* columnOffsets, const float* weights, const float* pairs,
                float* out) {
#if KF_LEVEL >= 1
  switch (a.radiusX) {
    case 1:
      if (pairs) {
        FloatRowH2(row, count, columnOffsets, pairs, out);
        return;
      }
      break;
    case 2:
      FloatRowH4(row, count, columnOffsets, weights, out);
      return;
    case 3:
      FloatRowH6(row, count, columnOffsets, weights, out);
      return;
    default:
      break;
  }
#else
  (void)pairs;
#endif
  FloatRowHN(row, count, a.radiusX, columnOffsets, weights, out);
}

void BlendRow(const AntialiasTileArgs& a, uint8_t* out, uint32_t count, const float* weights) {
#if KF_LEVEL >= 1
  switch (a.radiusY) {
    case 1:
      FloatRowV2(out, count, weights[1], a.rowSet[0], a.rowSet[1]);
      return;
    case 2:
      FloatRowV4(out, count, weights, a.rowSet[0], a.rowSet[1], a.rowSet[2], a.rowSet[3]);
      return;
    case 3:
      FloatRowV6(out, count, weights, a.rowSet);
      return;
    default:
      break;
  }
#endif
  FloatRowVN(out, count, a.radiusY, weights, a.rowSet);
}

}  // namespace

void AntialiasTileKernel(const AntialiasTileArgs& a) {
  if (a.width <= 0 || a.height <= 0) return;
  const int32_t tx = 2 * a.radiusX, ty = 2 * a.radiusY;
  const float* wx = a.weightsX + static_cast<int64_t>(tx) * a.x0;
  const float* wy = a.weightsY + static_cast<int64_t>(ty) * a.y0;
  const int32_t left = a.leftColumns, right = a.rightColumns;
  const int32_t middle = a.width - left - right;
  if (left > 0) EdgeTaps(a, 0, left, a.leftTaps);
  if (right > 0) EdgeTaps(a, a.width - right, right, a.rightTaps);
  const float* pairs = a.pairsX ? a.pairsX + a.x0 + left : nullptr;

  auto filter = [&](int32_t row, float* out) {
    const int32_t source =
        ClampIndex(row + a.originY, a.srcHeight - 1, a.clampTop, a.clampBottom) - a.originY;
    const uint8_t* p = a.src + static_cast<int64_t>(source) * a.srcStep;
    if (middle > 0)
      MiddlePass(a, p, static_cast<uint32_t>(middle), a.columnOffsets + left,
                 wx + static_cast<int64_t>(tx) * left, pairs, out + 4 * static_cast<int64_t>(left));
    if (left > 0 || right > 0)
      FloatRowHNEdge(p, a.width, tx, wx, a.leftTaps, a.rightTaps, left, right, out);
  };
  auto slotRow = [&](int32_t row) { return a.rows + SlotOf(row, ty) * a.rowFloats; };

  // The ring: slot (row mod taps) holds source row `row` while it lies in
  // the window of the last destination row produced.
  bool started = false;
  int32_t current = 0;
  a.rowSet[ty] = a.scratch;
  const uint32_t count = 4 * static_cast<uint32_t>(a.width);
  for (int32_t i = 0; i < a.height; ++i) {
    const int32_t r = a.rowOffsets[i];
    if (!started || r != current) {
      const int32_t lo = r - (a.radiusY - 1), hi = r + a.radiusY;
      const int32_t heldLo = current - (a.radiusY - 1), heldHi = current + a.radiusY;
      for (int32_t row = lo; row <= hi; ++row)
        if (!started || row < heldLo || row > heldHi) filter(row, slotRow(row));
      for (int32_t k = 0; k < ty; ++k) a.rowSet[k] = slotRow(lo + k);
      current = r;
      started = true;
    }
    BlendRow(a, a.dst + i * a.dstStep, count, wy + static_cast<int64_t>(ty) * i);
  }
}

namespace {

EngineStatus AntialiasDriver(const uint8_t* src, int64_t srcStep, uint8_t* dst, int64_t dstStep,
                             int64_t x0, int64_t y0, int64_t width, int64_t height, uint32_t border,
                             const ResizeSpec& spec, void* workBuffer) {
  TileFrame f;
  unsigned char* end =
      BeginTileFrame(spec, x0, y0, width, height, AlignUp<void>(workBuffer, 64), 32, f);
  const int32_t rx = spec.radiusX, ry = spec.radiusY;
  const bool inMemory = (border & BorderInMem) == BorderInMem;
  if (!inMemory) CountBorderStrips(spec, border, f);

  // Work buffer after the offset tables, each piece a multiple of 32 bytes
  // as the work-size query reserves them.
  const int64_t rowBytes = RoundUp32(16 * f.width);
  unsigned char* p = AlignUp<unsigned char>(end, 32);
  float* rows = reinterpret_cast<float*>(p);
  p += 2 * static_cast<int64_t>(ry) * rowBytes;
  float** rowSet = reinterpret_cast<float**>(p);
  p += RoundUp32(8 * (2 * static_cast<int64_t>(ry)) + 8);
  int64_t* leftTaps = reinterpret_cast<int64_t*>(p);
  p += RoundUp32(16 * static_cast<int64_t>(rx) * spec.axisX.lowBorderCount);
  int64_t* rightTaps = reinterpret_cast<int64_t*>(p);
  p += RoundUp32(16 * static_cast<int64_t>(rx) * spec.axisX.highBorderCount);
  p += RoundUp32(16 * static_cast<int64_t>(ry) * spec.axisY.lowBorderCount);
  p += RoundUp32(16 * static_cast<int64_t>(ry) * spec.axisY.highBorderCount);
  float* scratch = reinterpret_cast<float*>(p);

  AntialiasTileArgs a{};
  a.src = src;
  a.dst = dst;
  a.srcStep = srcStep;
  a.dstStep = dstStep;
  a.originX = f.srcOriginX;
  a.originY = f.srcOriginY;
  a.srcWidth = spec.axisX.srcLen;
  a.srcHeight = spec.axisY.srcLen;
  a.x0 = static_cast<int32_t>(x0);
  a.y0 = static_cast<int32_t>(y0);
  a.width = static_cast<int32_t>(f.width);
  a.height = static_cast<int32_t>(f.height);
  a.radiusX = rx;
  a.radiusY = ry;
  a.rowOffsets = f.rowOffsets;
  a.columnOffsets = f.columnOffsets;
  a.weightsY = spec.axisY.floatWeights;
  a.weightsX = spec.axisX.floatWeights;
  a.pairsX = rx == 1 ? static_cast<const float*>(spec.axisX.auxTable) : nullptr;
  a.clampTop = !inMemory && !(border & BorderInMemTop);
  a.clampBottom = !inMemory && !(border & BorderInMemBottom);
  a.clampLeft = !inMemory && !(border & BorderInMemLeft);
  a.clampRight = !inMemory && !(border & BorderInMemRight);
  a.leftColumns = f.leftColumns;
  a.rightColumns = f.rightColumns;
  a.rows = rows;
  a.rowFloats = rowBytes / 4;
  a.rowSet = rowSet;
  a.leftTaps = leftTaps;
  a.rightTaps = rightTaps;
  a.scratch = scratch;
  AntialiasTileKernel(a);
  return StatusOk;
}

}  // namespace

EngineStatus ResampleAntialias4x8(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                  int32_t dstStep, EnginePoint dstOffset, EngineSize dstSize,
                                  int32_t border, const uint8_t* /*borderValue: never read*/,
                                  const void* spec, void* workBuffer) {
  const ResizeSpec* s = nullptr;
  const uint32_t borderType = static_cast<uint32_t>(border);
  EngineStatus status = CheckResizeCall({0, true, true}, borderType, src, dst, spec, workBuffer,
                                        dstOffset, dstSize, &s);
  if (status != StatusOk) return status;
  if (!s->axisX.floatWeights || !s->axisY.floatWeights || s->radiusX < 1 || s->radiusY < 1)
    return StatusContextMismatch;
  status = AntialiasDriver(src, srcStep, dst, dstStep, dstOffset.x, dstOffset.y, dstSize.width,
                           dstSize.height, borderType, *s, workBuffer);
  return ResizeCallResult(status, *s, dstSize);
}

KF_LEVEL_END
