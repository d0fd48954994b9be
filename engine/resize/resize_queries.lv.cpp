// The size, work-buffer and source-region queries. The caller allocates
// every block the engine uses; these answer how large each must be and what
// a tile reads. Every size is computed in 64 bits and checked before it is
// handed back as an int32.
#include <xmmintrin.h>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/resize/resize_frame.h"
#include "engine/resize/resize_spec.h"
#include "engine/resize/super.h"

KF_LEVEL_BEGIN

namespace {

constexpr int64_t SizeLimit = 0x7FFFFFFF;

// Entries of one period of a super-sampling axis table.
int64_t SuperPeriodEntries(int64_t s, int64_t d) {
  uint32_t g = GreatestCommonDivisor(static_cast<uint32_t>(s), static_cast<uint32_t>(d));
  uint32_t sP = static_cast<uint32_t>(s) / g, dP = static_cast<uint32_t>(d) / g;
  return static_cast<int64_t>(dP) * SuperTaps(sP, dP);
}

// Taps an antialiased filter of half-width k reserves per position of an
// axis: 2 ceil(k s / d) when it shrinks, else the filter's own taps.
int64_t AntialiasTaps(int64_t s, int64_t d, int64_t k) {
  double q = static_cast<double>(s) / static_cast<double>(d);
  if (!(q > 1.0)) return k;
  double t = static_cast<double>(k) * q;
  // t is at most 6 * 2^31, well inside the 64-bit conversion.
  int64_t whole = _mm_cvttsd_si64(_mm_set_sd(t));
  if (static_cast<double>(whole) != t) ++whole;
  return 2 * whole;
}

EngineStatus ComputeResizeSizes(int64_t sW, int64_t sH, int64_t dW, int64_t dH,
                                int32_t interpolation, bool antialias, int64_t* specSize,
                                int64_t* initSize) {
  const int64_t F = RoundUp32(dW) + RoundUp32(dH);
  if (interpolation == 0) return StatusUnsupportedMode;
  if (antialias && interpolation != MethodNearest && interpolation != MethodSuper) {
    int64_t k = interpolation == MethodLinear ? 2 : interpolation == MethodCubic ? 4 : 6;
    int64_t minSource = interpolation == MethodLinear ? 2 : 4;
    if (sW < minSource || sH < minSource) return StatusSizeError;
    int64_t tX = AntialiasTaps(sW, dW, k), tY = AntialiasTaps(sH, dH, k);
    *specSize = RoundUp32(4 * dW * tX) + 4 * F + RoundUp32(4 * dH * tY) + ResizeSpecReserve;
    // Levels with vector kernels keep the second weight of every column
    // pair once more when the horizontal axis does not shrink.
    if (KF_LEVEL >= 1 && interpolation == MethodLinear &&
        static_cast<double>(sW) / static_cast<double>(dW) <= 1.0)
      *specSize += RoundUp32(4 * dW);
    *initSize = 8 * F + 64;
    return StatusOk;
  }
  *initSize = 64;
  switch (interpolation) {
    case MethodNearest:
      *specSize = 4 * F + ResizeSpecReserve;
      break;
    case MethodLinear:
      if (sW < 2 || sH < 2) return StatusSizeError;
      *specSize = 8 * F + ResizeSpecReserve;
      break;
    case MethodCubic:
      if (sW < 4 || sH < 4) return StatusSizeError;
      *specSize = 4 * F + ResizeSpecReserve + 4 * (RoundUp32(4 * dW + 96) + RoundUp32(4 * dH + 96));
      *initSize = 4 * F + 64;
      break;
    case MethodLanczos:
      if (sW < 4 || sH < 4) return StatusSizeError;
      *specSize =
          4 * F + ResizeSpecReserve + 4 * (RoundUp32(6 * dW + 160) + RoundUp32(6 * dH + 160));
      *initSize = 4 * F + 64;
      break;
    default: {  // super-sampling
      if (sW < dW || sH < dH) return StatusSizeError;
      int64_t nX = SuperPeriodEntries(sW, dW), nY = SuperPeriodEntries(sH, dH);
      *specSize = 4 * (RoundUp32(nX) + nX + RoundUp32(nY) + nY) + ResizeSpecReserve;
      break;
    }
  }
  return antialias ? StatusAntialiasIgnored : StatusOk;
}

// Work buffer of one resize call. Rows are sized for four channels whatever
// count the caller names: every resize call works on four.
EngineStatus ComputeWorkBufferSize(const ResizeSpec& spec, int64_t tileW, int64_t tileH,
                                   int64_t* size) {
  const int64_t c = 4;
  const ResizeAxis& ax = spec.axisX;
  const ResizeAxis& ay = spec.axisY;
  int64_t w = MinInt64(tileW, ax.dstLen), h = MinInt64(tileH, ay.dstLen);
  int64_t total = RoundUp32(4 * w) + RoundUp32(4 * h);
  switch (spec.method) {
    case MethodLinear:
    case MethodCubic:
    case MethodLanczos: {
      int64_t rows = 2 * static_cast<int64_t>(spec.radiusY);
      int64_t rowBytes = RoundUp32(4 * c * w);
      total += rows * rowBytes;
      if (spec.antialias) {
        total += RoundUp32(8 * rows + 8) +
                 RoundUp32(16 * static_cast<int64_t>(spec.radiusX) * ax.lowBorderCount) +
                 RoundUp32(16 * static_cast<int64_t>(spec.radiusX) * ax.highBorderCount) +
                 RoundUp32(16 * static_cast<int64_t>(spec.radiusY) * ay.lowBorderCount) +
                 RoundUp32(16 * static_cast<int64_t>(spec.radiusY) * ay.highBorderCount) + rowBytes;
      }
      break;
    }
    case MethodSuper: {
      float colsF = static_cast<float>(ax.srcPeriod) * static_cast<float>(w) /
                        static_cast<float>(ax.dstPeriod) +
                    3.0f;
      int64_t cols = _mm_cvttss_si64(_mm_set_ss(colsF));
      // The single-precision estimate can fall short for wide windows; the
      // exact bound of the window's columns keeps the buffer large enough.
      const int64_t exactCols = static_cast<int64_t>(ax.srcPeriod) * w / ax.dstPeriod + 3;
      if (cols < exactCols) cols = exactCols;
      if (cols > ax.srcLen) cols = ax.srcLen;
      // The driver holds at most SuperMaxRowsHeld float rows at a time.
      int64_t rows = MinInt64(MinInt64(ay.dstPeriod, tileH), SuperMaxRowsHeld);
      total += 64 + rows * (4 * c * RoundUp32(cols) + 8);
      break;
    }
    default:  // nearest
      break;
  }
  *size = total + 64;
  return tileW > ax.dstLen || tileH > ay.dstLen ? StatusTileTruncated : StatusOk;
}

// Source origin and length of one axis for a tile at p of length w.
EngineStatus SourceSpan(const ResizeSpec& spec, const ResizeAxis& axis, int64_t p, int64_t w,
                        int64_t* origin, int64_t* length) {
  EngineStatus status = w > axis.dstLen ? StatusTileTruncated : StatusOk;
  if (p + w > axis.dstLen) w = axis.dstLen - p;
  const int64_t sP = static_cast<uint32_t>(axis.srcPeriod);
  const int64_t dP = static_cast<uint32_t>(axis.dstPeriod);
  if (spec.method == MethodSuper) {
    int64_t o = SuperTaps(static_cast<uint32_t>(sP), static_cast<uint32_t>(dP));
    *origin = sP * (p / dP) + axis.indexTable[(p % dP) * o];
    int64_t e = (p + w) % dP;
    int64_t last = e != 0 ? axis.indexTable[e * o - 1] : sP - 1;
    *length = sP * ((p + w - 1) / dP) + last - *origin + 1;
  } else {
    double ratio = static_cast<double>(sP) / static_cast<double>(dP);
    *origin = TruncateToInt32(FloorDouble(static_cast<double>(p) * ratio));
    *length =
        p + w == axis.dstLen ? axis.srcLen - *origin : axis.indexTable[p + w - 1] - *origin + 1;
  }
  return status;
}

}  // namespace

EngineStatus ResampleQuerySizes(EngineSize srcSize, EngineSize dstSize, int32_t interpolation,
                                int32_t antialias, int32_t* specSize, int32_t* initSize) {
  if (!specSize || !initSize) return StatusNullPointer;
  if (srcSize.width == 0 || srcSize.height == 0 || dstSize.width == 0 || dstSize.height == 0)
    return StatusNothingToDo;
  if (srcSize.width < 0 || srcSize.height < 0 || dstSize.width < 0 || dstSize.height < 0)
    return StatusSizeError;
  if (interpolation != 0 && interpolation != MethodNearest && interpolation != MethodLinear &&
      interpolation != MethodCubic && interpolation != MethodSuper &&
      interpolation != MethodLanczos)
    return StatusInterpolationError;
  int64_t spec = 0, init = 0;
  EngineStatus status =
      ComputeResizeSizes(srcSize.width, srcSize.height, dstSize.width, dstSize.height,
                         interpolation, antialias != 0, &spec, &init);
  if (status < 0) return status;
  if (spec >= SizeLimit || init >= SizeLimit) return StatusSizeOverflow;
  *specSize = static_cast<int32_t>(spec);
  *initSize = static_cast<int32_t>(init);
  return status;
}

EngineStatus ResampleQueryWorkSize(const void* spec, EngineSize dstSize, int32_t channels,
                                   int32_t* workSize) {
  if (!spec || !workSize) return StatusNullPointer;
  if (dstSize.width == 0 || dstSize.height == 0) return StatusNothingToDo;
  const ResizeSpec* s = SpecRecord(spec);
  if (s->magic != ResizeSpecMagic) return StatusContextMismatch;
  if (channels != 1 && channels != 3 && channels != 4) return StatusChannelCountError;
  if (dstSize.width < 0 || dstSize.height < 0) return StatusSizeError;
  int64_t size = 0;
  EngineStatus status = ComputeWorkBufferSize(*s, dstSize.width, dstSize.height, &size);
  if (size >= SizeLimit) return StatusSizeOverflow;
  *workSize = static_cast<int32_t>(size);
  return status;
}

EngineStatus ResampleSourceRegion(const void* spec, EnginePoint dstOffset, EngineSize dstSize,
                                  EnginePoint* srcOffset, EngineSize* srcSize) {
  if (!spec || !srcOffset || !srcSize) return StatusNullPointer;
  if (dstSize.width <= 0 || dstSize.height <= 0) return StatusSizeError;
  const ResizeSpec* s = SpecRecord(spec);
  if (s->magic != ResizeSpecMagic) return StatusContextMismatch;
  if (dstOffset.x < 0 || dstOffset.y < 0 || dstOffset.x >= s->axisX.dstLen ||
      dstOffset.y >= s->axisY.dstLen)
    return StatusOffsetError;
  int64_t x = 0, y = 0, w = 0, h = 0;
  EngineStatus sx = SourceSpan(*s, s->axisX, dstOffset.x, dstSize.width, &x, &w);
  EngineStatus sy = SourceSpan(*s, s->axisY, dstOffset.y, dstSize.height, &y, &h);
  srcOffset->x = static_cast<int32_t>(x);
  srcOffset->y = static_cast<int32_t>(y);
  srcSize->width = static_cast<int32_t>(w);
  srcSize->height = static_cast<int32_t>(h);
  return sx != StatusOk ? sx : sy;
}

KF_LEVEL_END
