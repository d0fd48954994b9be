// Internal routines of the antialiased resize, one copy per processor level
// (declared inside kf::KF_LEVEL_NS): the kernel that produces one tile. The
// sine its Lanczos weights use is in engine/core/sine_double.h.
#ifndef KF_ENGINE_RESIZE_ANTIALIAS_H
#define KF_ENGINE_RESIZE_ANTIALIAS_H

#include <cstdint>

#include "engine/core/level.h"
#include "engine/core/sine_double.h"
#include "engine/resize/resize_spec.h"

KF_LEVEL_BEGIN

// What the tile kernel needs: the tile frame, the strips to replicate and
// the work-buffer pieces carved by the driver.
struct AntialiasTileArgs {
  const uint8_t* src;  // source pixel (srcOriginX, srcOriginY)
  uint8_t* dst;        // the tile's first pixel
  int64_t srcStep, dstStep;
  int32_t originX, originY;  // srcOriginX, srcOriginY
  int32_t srcWidth, srcHeight;
  int32_t x0, y0, width, height;
  int32_t radiusX, radiusY;
  const int32_t* rowOffsets;     // per tile row, from originY
  const int32_t* columnOffsets;  // per tile column, bytes from originX
  const float* weightsY;         // whole tables, position 0 first
  const float* weightsX;
  const float* pairsX;                                // second weight of each column pair, or null
  bool clampTop, clampBottom, clampLeft, clampRight;  // sides replicated
  int32_t leftColumns, rightColumns;                  // columns whose taps leave the source
  float* rows;  // 2 radiusY float rows of rowFloats floats each
  int64_t rowFloats;
  float** rowSet;      // 2 radiusY + 1 pointers
  int64_t* leftTaps;   // leftColumns x 2 radiusX byte offsets
  int64_t* rightTaps;  // rightColumns x 2 radiusX byte offsets
  float* scratch;      // one float row for the N-row blend
};

// Produces the whole tile: the middle columns through the level's interior
// pass, the edge columns with clamped taps, and the tap rows beyond a
// replicated edge read from the edge row.
void AntialiasTileKernel(const AntialiasTileArgs& a);

KF_LEVEL_END

#endif  // KF_ENGINE_RESIZE_ANTIALIAS_H
