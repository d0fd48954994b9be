// The scale-only split of a bicubic affine tile: the rectangle whose taps
// all lie inside the source goes through the separable resize kernel, the
// rectangles around it through the tile kernel.
#include <cstdint>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/resize/cubic_lanczos.h"
#include "engine/warp/affine_cubic.h"
#include "engine/warp/warp_spec.h"

KF_LEVEL_BEGIN

namespace {

// Address of pixel (dx, dy) in a buffer of four-byte pixels, dy rows of dstStep bytes down.
// Callers pass coordinates relative to the tile's top-left corner.
inline uint8_t* PixelAt(uint8_t* dst, int64_t dstStep, int64_t dx, int64_t dy) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(dst) +
                                    static_cast<uintptr_t>(dy) * static_cast<uintptr_t>(dstStep) +
                                    static_cast<uintptr_t>(dx) * 4u);
}

// Rounds p up to a multiple of `to`, which must be a power of two for the mask to work: Align(100,
// 64) gives 128.
inline uintptr_t Align(uintptr_t p, uintptr_t to) { return (p + to - 1) & ~(to - 1); }

}  // namespace

// Clips the record's inclusive interior bounds (left, top, right, bottom) to the tile and cuts the
// rest of the tile into up to four border rectangles. It returns their count plus one, or 0 when
// the clip is empty. With origin (0, 0), size (100, 100) and bounds (10, 5, 200, 90): the interior
// is (10, 5, 99, 90), top (0, 0, 99, 4), left (0, 5, 10, 90), bottom (0, 91, 99, 99), and there is
// no right strip, so the result is 4.
int32_t CubicInteriorSplit(const int64_t* origin, const int64_t* size, int32_t dataType,
                           const WarpScaleOnlyRecord* record, int64_t* interior,
                           int64_t* borderOrigins, int64_t* borderSizes) {
  // The 64f data type keeps its own interior bounds in the record.
  const int64_t* b = dataType == WarpDataType64f ? record->interiorBounds64f : record->interiorBounds;
  const int64_t x = origin[0], y = origin[1];
  const int64_t xe = x + size[0] - 1, ye = y + size[1] - 1;
  const int64_t l = b[0] > x ? b[0] : x, t = b[1] > y ? b[1] : y;
  const int64_t r = b[2] < xe ? b[2] : xe, bo = b[3] < ye ? b[3] : ye;
  interior[0] = l;
  interior[1] = t;
  interior[2] = r;
  interior[3] = bo;
  // interior is filled in even when it is empty, while the border arrays are then left untouched.
  if (r < l || bo < t) return 0;
  int64_t rects[4][4];
  int n = 0;
  auto add = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    rects[n][0] = x0, rects[n][1] = y0, rects[n][2] = x1, rects[n][3] = y1;
    ++n;
  };
  // The top and bottom strips span the full tile width; the side strips cover only the interior's
  // rows.
  if (t > y) add(x, y, xe, t - 1);
  // The side rectangles share the interior's first and last column.
  if (l > x) add(x, t, l, bo);
  if (xe > r) add(r, t, xe, bo);
  if (ye > bo) add(x, bo + 1, xe, ye);
  // Unused slots get origin 0 and size 1 x 1; WarpAffineCubicSplit reads only the first count - 1
  // slots.
  for (int k = 0; k < 4; ++k) {
    borderOrigins[2 * k] = k < n ? rects[k][0] : 0;
    borderOrigins[2 * k + 1] = k < n ? rects[k][1] : 0;
    borderSizes[2 * k] = k < n ? rects[k][2] - rects[k][0] + 1 : 1;
    borderSizes[2 * k + 1] = k < n ? rects[k][3] - rects[k][1] + 1 : 1;
  }
  return n + 1;
}

// Buffer layout from a 64-byte-aligned start: width column offsets in bytes (colIndex times four
// bytes per pixel), then height row indices, then four 32-byte-aligned float rows of 16 bytes per
// pixel for the kernel's ring. The record's tables start at firstCol and firstRow, hence col0 and
// row0, and each column and row has four weights.
int32_t CubicScaleOnlyRect(const uint8_t* src, int64_t srcStep, uint8_t* dst, int64_t dstStep,
                           const int64_t* rect, const WarpScaleOnlyRecord* record, void* buffer) {
  const int64_t width = rect[2] - rect[0] + 1, height = rect[3] - rect[1] + 1;
  int32_t* cols = reinterpret_cast<int32_t*>(Align(reinterpret_cast<uintptr_t>(buffer), 64));
  int32_t* rows = cols + width;
  const int64_t col0 = rect[0] - record->firstCol, row0 = rect[1] - record->firstRow;
  for (int64_t k = 0; k < width; ++k)
    cols[k] = static_cast<int32_t>(static_cast<uint32_t>(record->colIndex[col0 + k]) * 4u);
  for (int64_t k = 0; k < height; ++k) rows[k] = record->rowIndex[row0 + k];
  float* ring[4];
  uintptr_t at = reinterpret_cast<uintptr_t>(rows + height);
  for (float*& r : ring) {
    at = Align(at, 32);
    r = reinterpret_cast<float*>(at);
    at += static_cast<uintptr_t>(16 * width);
  }
  Float4InteriorKernel(src, dst, srcStep, dstStep, static_cast<int32_t>(width),
                       static_cast<int32_t>(height), rows, cols, record->rowWeights + 4 * row0,
                       record->colWeights + 4 * col0, ring);
  return 0;
}

EngineStatus WarpAffineCubicSplit(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                  int64_t dstStep, const int64_t* offset, const int64_t* size,
                                  const WarpSpec* spec, void* buffer, const uint8_t* borderBytes) {
  const int64_t origin[2] = {offset[0], offset[1]};
  const int64_t extent[2] = {size[0], size[1]};
  const auto* record = static_cast<const WarpScaleOnlyRecord*>(spec->scaleResizeSpec);
  int64_t interior[4], origins[8], sizes[8];
  const int32_t count =
      CubicInteriorSplit(origin, extent, spec->dataType, record, interior, origins, sizes);
  // The resize kernel pays off only for interiors of 33 x 33 and more.
  if (count <= 0 || interior[2] - interior[0] < 32 || interior[3] - interior[1] < 32)
    return WarpAffineCubicKernel(src, srcStep, dst, dstStep, origin, extent, spec, borderBytes);
  // The interior goes through the resize kernel first. Then each border rectangle goes through the
  // tile kernel, each written at its offset from the tile origin; the first negative status ends
  // the loop and is returned.
  CubicScaleOnlyRect(src, srcStep,
                     PixelAt(dst, dstStep, interior[0] - origin[0], interior[1] - origin[1]),
                     dstStep, interior, record, buffer);
  for (int32_t k = 0; k < count - 1; ++k) {
    const int64_t o[2] = {origins[2 * k], origins[2 * k + 1]};
    const int64_t s[2] = {sizes[2 * k], sizes[2 * k + 1]};
    const EngineStatus st = WarpAffineCubicKernel(
        src, srcStep, PixelAt(dst, dstStep, o[0] - origin[0], o[1] - origin[1]), dstStep, o, s,
        spec, borderBytes);
    if (st < 0) return st;
  }
  return StatusOk;
}

KF_LEVEL_END
