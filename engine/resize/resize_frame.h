// Helpers every resize filter shares, compiled into each processor level:
// locating the spec record, the argument checks of builders and resize
// calls, and the driver frame (tile cut, source origin, offset tables and
// border strips) that runs before a filter's kernels.
//
// Include from level sources only; everything sits in kf::KF_LEVEL_NS so no
// copy built with one level's instructions is shared with another level.
#ifndef KF_ENGINE_RESIZE_RESIZE_FRAME_H
#define KF_ENGINE_RESIZE_RESIZE_FRAME_H

#include <emmintrin.h>

#include <cstdint>

#include "engine/core/level.h"
#include "engine/core/numeric.h"
#include "engine/core/status.h"
#include "engine/resize/resize_spec.h"

KF_LEVEL_BEGIN

// ---- Small arithmetic ------------------------------------------------------

inline int64_t RoundUp32(int64_t n) { return (n + 31) & ~int64_t{31}; }

template <typename T>
inline T* AlignUp(void* p, uintptr_t alignment) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<T*>((a + alignment - 1) & ~(alignment - 1));
}

inline int64_t MinInt64(int64_t a, int64_t b) { return a < b ? a : b; }

inline uint32_t GreatestCommonDivisor(uint32_t a, uint32_t b) {
  while (b != 0) {
    uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// Truncation toward zero with the processor's conversion (values in range).
inline int32_t TruncateToInt32(double x) { return _mm_cvttsd_si32(_mm_set_sd(x)); }

// A source length over a destination length of one axis, as every filter
// takes it: the two periods as unsigned values, divided in double precision.
inline double AxisRatio(const ResizeAxis& axis) {
  return static_cast<double>(static_cast<uint32_t>(axis.srcPeriod)) /
         static_cast<double>(static_cast<uint32_t>(axis.dstPeriod));
}

// ---- The spec record -------------------------------------------------------

inline ResizeSpec* SpecRecord(void* block) {
  uintptr_t a = reinterpret_cast<uintptr_t>(block);
  return reinterpret_cast<ResizeSpec*>(a + ((0 - a) & (ResizeSpecAlignment - 1)));
}
inline const ResizeSpec* SpecRecord(const void* block) {
  return SpecRecord(const_cast<void*>(block));
}

inline void ClearSpecHeader(ResizeSpec* spec) {
  unsigned char* p = reinterpret_cast<unsigned char*>(spec);
  for (size_t i = 0; i < sizeof(ResizeSpec); ++i) p[i] = 0;
}

// Lengths and reduced periods of one axis.
inline void SetAxisLengths(ResizeAxis& axis, int64_t srcLen, int64_t dstLen) {
  axis.srcLen = static_cast<int32_t>(srcLen);
  axis.dstLen = static_cast<int32_t>(dstLen);
  uint32_t g = GreatestCommonDivisor(static_cast<uint32_t>(srcLen), static_cast<uint32_t>(dstLen));
  axis.srcPeriod = static_cast<int32_t>(static_cast<uint32_t>(srcLen) / g);
  axis.dstPeriod = static_cast<int32_t>(static_cast<uint32_t>(dstLen) / g);
}

// ---- Argument checks -------------------------------------------------------

// Accepted: 0xF0, or any value below 256 whose low four bits are 1.
inline bool BorderTypeAccepted(uint32_t border) {
  return border < 256 && (border == BorderInMem || (border & 0xF) == BorderReplicate);
}

// Size checks of the spec builders: every zero before any sign.
inline EngineStatus CheckBuilderSizes(EngineSize src, EngineSize dst) {
  if (src.width == 0 || src.height == 0 || dst.width == 0 || dst.height == 0)
    return StatusNothingToDo;
  if (src.width < 0 || src.height < 0 || dst.width < 0 || dst.height < 0) return StatusSizeError;
  return StatusOk;
}

// Which spec a resize call accepts: a plain spec of one method, or any
// antialiased spec.
struct ResizeCallKind {
  int32_t method;  // ignored when antialiased
  bool antialiased;
  bool takesBorder;
};

// The checks of a resize call up to the body, in order; StatusOk means the
// body may run with *record.
inline EngineStatus CheckResizeCall(const ResizeCallKind& kind, uint32_t border, const void* src,
                                    const void* dst, const void* spec, const void* workBuffer,
                                    EnginePoint dstOffset, EngineSize dstSize,
                                    const ResizeSpec** record) {
  if (kind.takesBorder && !BorderTypeAccepted(border)) return StatusBorderError;
  if (!src || !dst || !spec || !workBuffer) return StatusNullPointer;
  if (dstSize.width == 0 || dstSize.height == 0) return StatusNothingToDo;
  const ResizeSpec* s = SpecRecord(spec);
  if (s->magic != ResizeSpecMagic) return StatusContextMismatch;
  if (dstSize.width < 0 || dstSize.height < 0) return StatusSizeError;
  if (dstOffset.x < 0 || dstOffset.y < 0 || dstOffset.x >= s->axisX.dstLen ||
      dstOffset.y >= s->axisY.dstLen)
    return StatusOffsetError;
  if (kind.antialiased ? s->antialias != 1 : s->antialias != 0) return StatusUnsupportedMode;
  if (!kind.antialiased && s->method != kind.method) return StatusContextMismatch;
  *record = s;
  return StatusOk;
}

// A tile larger than the spec's destination warns, but only after a body
// that succeeded: a failing body's status is passed on as it is.
inline EngineStatus ResizeCallResult(EngineStatus body, const ResizeSpec& spec,
                                     EngineSize dstSize) {
  if (body < 0) return body;
  if (dstSize.width > spec.axisX.dstLen || dstSize.height > spec.axisY.dstLen)
    return StatusTileTruncated;
  return body;
}

// ---- Driver frame ----------------------------------------------------------

struct TileFrame {
  int64_t x0, y0;         // tile offset in the destination
  int64_t width, height;  // tile size cut to the destination
  int32_t srcOriginX, srcOriginY;
  int32_t* columnOffsets;  // bytes from a region row start, per tile column
  int32_t* rowOffsets;     // rows from src, per tile row
  int32_t topRows, bottomRows, leftColumns, rightColumns;
};

// Frame steps 1 to 3: cut the tile, locate its source region and fill the
// offset tables at `start`; `rowOffsetsAlignment` is where rowOffsets starts
// (1: directly after columnOffsets). Returns the first byte after rowOffsets.
inline unsigned char* BeginTileFrame(const ResizeSpec& spec, int64_t x0, int64_t y0, int64_t width,
                                     int64_t height, void* start, uintptr_t rowOffsetsAlignment,
                                     TileFrame& f) {
  f.x0 = x0;
  f.y0 = y0;
  f.width = x0 + width > spec.axisX.dstLen ? spec.axisX.dstLen - x0 : width;
  f.height = y0 + height > spec.axisY.dstLen ? spec.axisY.dstLen - y0 : height;
  f.srcOriginY = TruncateToInt32(FloorDouble(static_cast<double>(y0) * AxisRatio(spec.axisY)));
  f.srcOriginX = TruncateToInt32(FloorDouble(static_cast<double>(x0) * AxisRatio(spec.axisX)));
  f.topRows = f.bottomRows = f.leftColumns = f.rightColumns = 0;

  f.columnOffsets = static_cast<int32_t*>(start);
  const int32_t* indexX = spec.axisX.indexTable + x0;
  // Wrapping 32-bit arithmetic: a source row addressable with an int32 step
  // keeps every offset in range.
  const uint32_t originBytes = 4u * static_cast<uint32_t>(f.srcOriginX);
  for (int64_t i = 0; i < f.width; ++i)
    f.columnOffsets[i] = static_cast<int32_t>(4u * static_cast<uint32_t>(indexX[i]) - originBytes);

  f.rowOffsets = AlignUp<int32_t>(f.columnOffsets + f.width, rowOffsetsAlignment);
  const int32_t* indexY = spec.axisY.indexTable + y0;
  for (int64_t j = 0; j < f.height; ++j) f.rowOffsets[j] = indexY[j] - f.srcOriginY;
  return reinterpret_cast<unsigned char*>(f.rowOffsets + f.height);
}

// Frame step 6: the strips whose taps leave the source on a side that is
// not in memory, each limited to the tile.
inline void CountBorderStrips(const ResizeSpec& spec, uint32_t border, TileFrame& f) {
  uint32_t x0 = static_cast<uint32_t>(f.x0), y0 = static_cast<uint32_t>(f.y0);
  uint32_t w = static_cast<uint32_t>(f.width), h = static_cast<uint32_t>(f.height);
  uint32_t lowY = static_cast<uint32_t>(spec.axisY.lowBorderCount);
  uint32_t highY = static_cast<uint32_t>(spec.axisY.highBorderCount);
  uint32_t lowX = static_cast<uint32_t>(spec.axisX.lowBorderCount);
  uint32_t highX = static_cast<uint32_t>(spec.axisX.highBorderCount);
  uint32_t belowY = static_cast<uint32_t>(spec.axisY.dstLen) - h - y0;
  uint32_t rightX = static_cast<uint32_t>(spec.axisX.dstLen) - w - x0;
  uint32_t top = (border & BorderInMemTop) || y0 >= lowY ? 0 : lowY - y0;
  uint32_t left = (border & BorderInMemLeft) || x0 >= lowX ? 0 : lowX - x0;
  uint32_t bottom = (border & BorderInMemBottom) || belowY >= highY ? 0 : highY - belowY;
  uint32_t right = (border & BorderInMemRight) || rightX >= highX ? 0 : highX - rightX;
  f.topRows = static_cast<int32_t>(top < h ? top : h);
  f.bottomRows = static_cast<int32_t>(bottom < h ? bottom : h);
  f.leftColumns = static_cast<int32_t>(left < w ? left : w);
  f.rightColumns = static_cast<int32_t>(right < w ? right : w);
}

// Frame steps 6 to 9: with all four sides in memory `interior` (top, left,
// rows, columns) takes the whole tile; otherwise the strips are counted,
// `strips` writes them and `interior` the rectangle between them when it is
// not empty (unless the strip kernel covers the whole tile itself).
template <typename Strips, typename Interior>
inline void SplitTile(const ResizeSpec& spec, uint32_t border, TileFrame& f, Strips&& strips,
                      Interior&& interior, bool stripsCoverTile = false) {
  if ((border & BorderInMem) == BorderInMem) {
    interior(int64_t{0}, int64_t{0}, f.height, f.width);
    return;
  }
  CountBorderStrips(spec, border, f);
  strips();
  if (stripsCoverTile) return;
  const int64_t rows = f.height - f.topRows - f.bottomRows;
  const int64_t columns = f.width - f.leftColumns - f.rightColumns;
  if (rows > 0 && columns > 0) interior(int64_t{f.topRows}, int64_t{f.leftColumns}, rows, columns);
}

// What a border-strip kernel needs of one tile, with weights of type W
// (whole tables, position 0 first).
template <typename W>
struct TileStripArgs {
  const uint8_t* src;  // source pixel (srcOriginX, srcOriginY)
  uint8_t* dst;        // the tile's first pixel
  int64_t srcStep, dstStep;
  int32_t originXBytes, originY;  // 4 x srcOriginX, srcOriginY
  int32_t srcWidth, srcHeight;
  int32_t x0, y0, width, height;
  const int32_t* rowOffsets;
  const int32_t* columnOffsets;
  const W* weightsY;
  const W* weightsX;
  int32_t topRows, bottomRows, leftColumns, rightColumns;
};

template <typename W>
inline TileStripArgs<W> StripArgs(const uint8_t* src, uint8_t* dst, int64_t srcStep,
                                  int64_t dstStep, const ResizeSpec& spec, const TileFrame& f,
                                  const W* weightsY, const W* weightsX) {
  return {src,
          dst,
          srcStep,
          dstStep,
          4 * f.srcOriginX,
          f.srcOriginY,
          spec.axisX.srcLen,
          spec.axisY.srcLen,
          static_cast<int32_t>(f.x0),
          static_cast<int32_t>(f.y0),
          static_cast<int32_t>(f.width),
          static_cast<int32_t>(f.height),
          f.rowOffsets,
          f.columnOffsets,
          weightsY,
          weightsX,
          f.topRows,
          f.bottomRows,
          f.leftColumns,
          f.rightColumns};
}

KF_LEVEL_END

#endif  // KF_ENGINE_RESIZE_RESIZE_FRAME_H
