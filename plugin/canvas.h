// 32-bit BGRA picture of the frame composer: rows from the top through a
// first-row pointer and a signed stride. A canvas owns a bottom-up block it
// allocated itself or views a buffer that belongs to somebody else.
#ifndef KF_PLUGIN_CANVAS_H
#define KF_PLUGIN_CANVAS_H

#include <cstdint>

#include "plugin/work_pool.h"

namespace kf::plugin {

// A counted reference a canvas may hold on the owner of the pixels it views
// (a host sample); released when the canvas frees its pixels.
struct HeldReference {
  void* object = nullptr;
  void (*release)(void* object) = nullptr;
};

// The part of a draw that lies inside both canvases.
struct CanvasClip {
  const uint8_t* src = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t srcStride = 0;
  uint8_t* dst = nullptr;
  int32_t dstStride = 0;
};

class CCanvas {
 public:
  enum : int32_t { StateUnset = -1, StateOwned = 0, StateAttached = 4 };

  // Row size of an owned block: room for one pixel more than the width,
  // rounded to 32 bytes, plus 32 bytes; -1 for a negative or absurd width.
  static int64_t RowBytes(int32_t width, int32_t bitsPerPixel);

  CCanvas();
  ~CCanvas();
  CCanvas(const CCanvas&) = delete;
  CCanvas& operator=(const CCanvas&) = delete;

  bool Create(int32_t width, int32_t height, int32_t bitsPerPixel,
              bool zeroFill);
  bool Allocate(int32_t width, int32_t height, int32_t bitsPerPixel,
                bool zeroFill);
  // Create(width, height, 32, false) that keeps an owned block large enough
  // for the new size (its pixels are then left as they were): a canvas
  // made again for every frame faults its pages in once, not every time.
  bool Recreate(int32_t width, int32_t height);
  bool Attach(void* buffer, int32_t width, int32_t height, int32_t stride,
              int32_t bitsPerPixel);
  bool FlipRows();
  void Free();
  bool MoveFrom(CCanvas& other);
  // Takes over a reference to release with the pixels (no count is taken).
  void HoldReference(HeldReference ref);

  bool Fill(uint32_t value);
  bool FillRect(int32_t x, int32_t y, int32_t width, int32_t height,
                uint32_t value, const SplitSettings* split = nullptr);
  bool CopyTo(CCanvas& dst) const;
  bool DrawCopy(CCanvas& dst, double x, double y) const;
  bool DrawAlphaBlend(CCanvas& dst, double x, double y) const;
  bool DrawOverTransparent(CCanvas& dst, double x, double y) const;
  bool ScaleTo(CCanvas& dst, uint32_t mode) const;
  bool ScaleRectTo(CCanvas& dst, int32_t dstX, int32_t dstY, int32_t dstW,
                   int32_t dstH, int32_t srcX, int32_t srcY, int32_t srcW,
                   int32_t srcH, uint32_t mode) const;
  bool ScaleRegion(CCanvas& dst, int32_t dstX, int32_t dstY, int32_t dstW,
                   int32_t dstH, int32_t srcX, int32_t srcY, int32_t srcW,
                   int32_t srcH, uint32_t mode,
                   const SplitSettings* split = nullptr) const;

  bool HasPixels() const { return firstRow != nullptr; }
  // Address of row r (0 = top).
  uint8_t* Row(int32_t r) const {
    return firstRow + static_cast<intptr_t>(stride) * r;
  }
  uint32_t* Pixel(int32_t x, int32_t y) const {
    return reinterpret_cast<uint32_t*>(Row(y)) + x;
  }

  uint8_t* block = nullptr;
  uint8_t* firstRow = nullptr;
  uint32_t cpuFlags = 0;
  HeldReference heldRef;
  int32_t state = StateUnset;
  int32_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
  int64_t blockBytes = 0;  // usable bytes from `block` on (owned blocks)
};

// Limits a draw of (copyWidth x copyHeight) source pixels from (srcX, srcY)
// placed at (x, y) to both canvases; false when nothing overlaps.
bool ClipCanvasRects(const CCanvas& src, const CCanvas& dst, double x,
                     double y, double srcX, double srcY, int32_t copyWidth,
                     int32_t copyHeight, CanvasClip* clip);
bool CopyCanvasRect(const CCanvas& src, CCanvas& dst, double x, double y,
                    int32_t width, int32_t height);
void BlendOverTransparent(uint32_t cpuFlags, const CanvasClip& clip);

}  // namespace kf::plugin

#endif  // KF_PLUGIN_CANVAS_H
