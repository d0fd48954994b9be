// CopyReplicateBorder4: an image of 4-byte pixels copied into a larger one
// whose border repeats the image's edge pixels, or (same pointer) only the
// border written around an image already in place. Row and border offsets
// are 64-bit, so images whose rows or steps x heights pass 2^31 bytes work.
#include <cstdint>

#include "engine/copy/copy.h"
#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/misc/border_copy.h"
#include "engine/misc/row_routines.h"

KF_LEVEL_BEGIN

namespace {

// Whole rows through the level's row copy (never streaming): CopyRow at
// levels 0 to 3, CopyBytesKernel at 4 and 5; runs beyond their 32-bit
// counts go in pieces.
void RowCopy(const uint8_t* src, uint8_t* dst, int64_t n) {
  constexpr int64_t kPiece = int64_t{1} << 30;
  while (n > 0) {
    const int64_t part = n < kPiece ? n : kPiece;
#if KF_LEVEL <= 3
    CopyRow(src, dst, static_cast<uint32_t>(part), 0);
#else
    CopyBytesKernel(src, dst, static_cast<int32_t>(part));
#endif
    src += part;
    dst += part;
    n -= part;
  }
}

inline void RepeatPixel(uint8_t* dst, const uint8_t* pixel, int64_t count) {
  uint8_t px[4];
  __builtin_memcpy(px, pixel, 4);
  for (int64_t i = 0; i < count; ++i) __builtin_memcpy(dst + 4 * i, px, 4);
}

EngineStatus CheckPlacement(EngineSize src, EngineSize dst, int32_t top, int32_t left) {
  if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0) return StatusSizeError;
  if (top < 0 || left < 0) return StatusSizeError;
  if (int64_t{dst.width} < int64_t{left} + src.width) return StatusSizeError;
  if (int64_t{dst.height} < int64_t{top} + src.height) return StatusSizeError;
  return StatusOk;
}

}  // namespace

EngineStatus CopyReplicateBorderInPlace4(uint8_t* image, int32_t step, EngineSize imageSize,
                                         EngineSize destinationSize, int32_t topBorderHeight,
                                         int32_t leftBorderWidth) {
  if (!image) return StatusNullPointer;
  if (step <= 0) return StatusStepError;
  if (EngineStatus s = CheckPlacement(imageSize, destinationSize, topBorderHeight, leftBorderWidth))
    return s;
  const int64_t st = step, left = leftBorderWidth, top = topBorderHeight;
  const int64_t width = imageSize.width, right = destinationSize.width - left - width;
  for (int64_t r = 0; r < imageSize.height; ++r) {
    uint8_t* row = image + r * st;
    RepeatPixel(row - 4 * left, row, left);
    RepeatPixel(row + 4 * width, row + 4 * (width - 1), right);
  }
  uint8_t* corner = image - top * st - 4 * left;
  const int64_t rowBytes = 4 * static_cast<int64_t>(destinationSize.width);
  for (int64_t r = 0; r < top; ++r) RowCopy(corner + top * st, corner + r * st, rowBytes);
  const int64_t last = top + imageSize.height - 1;
  for (int64_t r = last + 1; r < destinationSize.height; ++r)
    RowCopy(corner + last * st, corner + r * st, rowBytes);
  return StatusOk;
}

EngineStatus CopyReplicateBorder4(const uint8_t* source, int32_t sourceStep, EngineSize sourceSize,
                                  uint8_t* destination, int32_t destinationStep,
                                  EngineSize destinationSize, int32_t topBorderHeight,
                                  int32_t leftBorderWidth) {
  // The same pointer (two nulls included) is the in-place form.
  if (source == destination)
    return CopyReplicateBorderInPlace4(destination, destinationStep, sourceSize, destinationSize,
                                       topBorderHeight, leftBorderWidth);
  if (!source || !destination) return StatusNullPointer;
  if (sourceStep <= 0 || destinationStep <= 0) return StatusStepError;
  if (EngineStatus s = CheckPlacement(sourceSize, destinationSize, topBorderHeight, leftBorderWidth))
    return s;
  const int64_t sst = sourceStep, dst = destinationStep, left = leftBorderWidth, top = topBorderHeight;
  const int64_t width = sourceSize.width, right = destinationSize.width - left - width;
  uint8_t* cur = destination + top * dst;
  for (int64_t r = 0; r < sourceSize.height; ++r, cur += dst) {
    const uint8_t* s = source + r * sst;
    RepeatPixel(cur, s, left);
    RowCopy(s, cur + 4 * left, 4 * width);
    RepeatPixel(cur + 4 * (left + width), s + 4 * (width - 1), right);
  }
  const int64_t rowBytes = 4 * static_cast<int64_t>(destinationSize.width);
  const uint8_t* lastRow = cur - dst;
  for (int64_t r = top + sourceSize.height; r < destinationSize.height; ++r)
    RowCopy(lastRow, destination + r * dst, rowBytes);
  for (int64_t r = 0; r < top; ++r) RowCopy(destination + top * dst, destination + r * dst, rowBytes);
  return StatusOk;
}

KF_LEVEL_END
