/*
 * Implements CCanvas and its drawing helpers. An owned canvas comes from Allocate as a 64-byte
 * aligned heap block laid out bottom-up: the stride is negative and the top row is stored highest.
 * An attached canvas views a caller's buffer with its stride as given, and Free undoes either case
 * and releases any held reference. Draws go through ClipCanvasRects, which turns double positions
 * into clipped row pointers and strides, then call a pixel kernel chosen by cpuFlags. Scaling
 * clips the source first, then either calls the resize engine directly or scales into a temporary
 * canvas and copies it, because the engine needs both rectangles to run the same way in memory.
 */
#include "plugin/canvas.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "plugin/cpu_context.h"
#include "plugin/pixel_kernels.h"
#include "plugin/resize_front.h"

namespace kf::plugin {
namespace {

// Largest block a canvas allocates; sizes come from descriptions and files.
constexpr int64_t MaxCanvasBlockBytes = int64_t{1} << 31;

int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }

// lround with the argument limited to a range the later 64-bit sums cannot
// overflow with (positions farther out draw nothing either way).
int64_t RoundPosition(double v) {
  // NaN maps to 0 because lround leaves NaN unspecified; the ±2^32 clamp keeps every later int64
  // sum of a position and an int32 size far from overflow.
  if (std::isnan(v)) return 0;
  if (v > 4294967296.0) v = 4294967296.0;
  if (v < -4294967296.0) v = -4294967296.0;
  return std::lround(v);
}

// The engine's view of a rectangle: its lowest-addressed row and a positive
// stride.
const uint8_t* LowestRow(const CCanvas& c, int32_t x, int32_t y, int32_t rows, int32_t* step) {
  const uint8_t* p = c.Row(y) + static_cast<intptr_t>(x) * 4;
  *step = c.stride;
  if (c.stride < 0) {
    // On a bottom-up canvas row y is the rectangle's highest row, so (rows - 1) negative strides
    // reach the lowest; e.g. rows 3 with stride -448 moves p down 896 bytes.
    p += static_cast<intptr_t>(rows - 1) * c.stride;
    *step = -c.stride;
  }
  return p;
}

bool ScaleDirect(const CCanvas& src, CCanvas& dst, int32_t dstX, int32_t dstY, int32_t dstW,
                 int32_t dstH, int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH,
                 uint32_t mode, const SplitSettings* split) {
  int32_t srcStep = 0, dstStep = 0;
  const uint8_t* s = LowestRow(src, srcX, srcY, srcH, &srcStep);
  // The const_cast is there only because LowestRow takes a const canvas; `dst` itself is writable.
  uint8_t* d = const_cast<uint8_t*>(LowestRow(dst, dstX, dstY, dstH, &dstStep));
  const EngineSize srcSize = {srcW, srcH}, dstSize = {dstW, dstH};
  // With split settings and a spec the engine accepts, the resize runs in strips on the shared
  // pool, and success means RunStrips answered 0; otherwise one call resizes the whole rectangle.
  if (split) {
    ResizeSpecCache record;
    if (PrepareResizeSpec(&record, srcSize, dstSize, mode)) {
      CWorkPool* pool = CWorkPool::Instance();
      return pool->RunStrips(s, srcW, srcH, srcStep, d, dstW, dstH, dstStep,
                             ResizeStripTask{&record, mode}, *split) == 0;
    }
  }
  return ResizeByMode(nullptr, s, srcStep, srcSize, d, dstStep, dstSize, mode);
}

// Cuts [start, start + length) of a source axis to [0, limit) and the
// matching destination span proportionally; false when nothing is left.
bool ClipSourceAxis(int64_t limit, int32_t* start, int32_t* length, int32_t* dstStart,
                    int32_t* dstLength) {
  const int64_t s0 = Max64(*start, 0), s1 = Min64(int64_t{*start} + *length, limit);
  if (s1 <= s0) return false;
  // Example: start -10, length 40, limit 20, dstStart 0, dstLength 80 give s0 0, s1 20 and scale
  // 2, so d0 is 20 and d1 is 60: source [0,20) goes onto destination [20,60).
  const double scale = static_cast<double>(*dstLength) / *length;
  const int64_t d0 = *dstStart + std::llround((s0 - *start) * scale);
  const int64_t d1 = *dstStart + std::llround((s1 - *start) * scale);
  // A span that rounds to no destination pixels, or leaves the int32 range, draws nothing.
  if (d1 <= d0 || d0 < INT32_MIN || d1 > INT32_MAX) return false;
  *start = static_cast<int32_t>(s0);
  *length = static_cast<int32_t>(s1 - s0);
  *dstStart = static_cast<int32_t>(d0);
  *dstLength = static_cast<int32_t>(d1 - d0);
  return true;
}

bool InsideCanvas(const CCanvas& c, int32_t x, int32_t y, int32_t w, int32_t h) {
  return x >= 0 && y >= 0 && int64_t{x} + w <= c.width && int64_t{y} + h <= c.height;
}

}  // namespace

int64_t CCanvas::RowBytes(int32_t width, int32_t bitsPerPixel) {
  if (bitsPerPixel == 0) bitsPerPixel = 32;
  if (width < 0 || bitsPerPixel < 0) return -1;
  // E.g. width 100 at 32 bits: 101 * 4 = 404 bytes, rounded up to 416, plus 32 gives 448.
  const int64_t bytes = (int64_t{width} + 1) * (bitsPerPixel / 8);
  return ((bytes + 31) & ~int64_t{31}) + 32;
}

CCanvas::CCanvas() {
  const CCpuContext* context = CCpuContext::Instance();
  // cpuFlags picks the kernels this canvas's draws use; without a CPU context it stays 0.
  cpuFlags = context ? context->flags : 0;
}

CCanvas::~CCanvas() { Free(); }

bool CCanvas::Create(int32_t w, int32_t h, int32_t bpp, bool zeroFill) {
  Free();
  return Allocate(w, h, bpp, zeroFill);
}

bool CCanvas::Recreate(int32_t w, int32_t h) {
  // Only an owned block can be reused; in any other case Create frees the canvas and allocates
  // again, which fails for non-positive sizes.
  if (state != StateOwned || block == nullptr || w <= 0 || h <= 0) return Create(w, h, 32, false);
  const int64_t rowBytes = RowBytes(w, 32);
  // The block must hold h + 2 rows of the new size. E.g. an owned 100x100 block (at least 102 *
  // 448 usable bytes) takes 100x50, but not 120x100, which needs 102 * 544.
  if (rowBytes > INT32_MAX / 2 || (int64_t{h} + 2) * rowBytes > blockBytes)
    return Create(w, h, 32, false);
  // The layout Allocate gives a block of this size.
  firstRow = block + rowBytes + 32 + (int64_t{h} - 1) * rowBytes;
  stride = -static_cast<int32_t>(rowBytes);
  width = w;
  height = h;
  bitsPerPixel = 32;
  return true;
}

bool CCanvas::Allocate(int32_t w, int32_t h, int32_t bpp, bool zeroFill) {
  Free();
  if (bpp == 0) bpp = 32;
  // Only 32 bits per pixel are supported, and 0 counts as 32.
  if (bpp != 32 || w <= 0 || h <= 0) return false;
  const int64_t rowBytes = RowBytes(w, bpp);
  if (rowBytes > INT32_MAX / 2) return false;
  // The bottom row starts one row plus 32 bytes above `block`, which leaves margin below the
  // bottom row and above the top row; the extra 64 bytes cover the alignment shift.
  const int64_t total = (int64_t{h} + 2) * rowBytes + 64;
  if (total > MaxCanvasBlockBytes) return false;
  uint8_t* raw = static_cast<uint8_t*>(zeroFill ? std::calloc(1, total) : std::malloc(total));
  if (!raw) return false;
  // The first 64-byte boundary strictly above the heap block; the distance
  // sits in the byte below it so Free finds the heap block again.
  const uint8_t distance = static_cast<uint8_t>(64 - (reinterpret_cast<uintptr_t>(raw) & 63));
  block = raw + distance;
  block[-1] = distance;
  blockBytes = total - distance;
  firstRow = block + rowBytes + 32 + (int64_t{h} - 1) * rowBytes;
  stride = -static_cast<int32_t>(rowBytes);
  width = w;
  height = h;
  bitsPerPixel = bpp;
  state = StateOwned;
  return true;
}

bool CCanvas::Attach(void* buffer, int32_t w, int32_t h, int32_t rowStride, int32_t bpp) {
  Free();
  if (bpp == 0) bpp = 32;
  const int64_t magnitude = rowStride < 0 ? -int64_t{rowStride} : rowStride;
  // The stride may be negative, but its size must cover w * 4 bytes. `block` stays null, so Free
  // never releases the caller's buffer.
  if (!buffer || bpp != 32 || w <= 0 || h <= 0 || magnitude < int64_t{w} * 4) return false;
  firstRow = static_cast<uint8_t*>(buffer);
  width = w;
  height = h;
  stride = rowStride;
  bitsPerPixel = bpp;
  state = StateAttached;
  return true;
}

bool CCanvas::FlipRows() {
  // Points firstRow at the old last row and negates the stride, so row 0 becomes the former bottom
  // row while the pixels stay in place; e.g. height 3 with stride -448 moves firstRow down 896
  // bytes and makes the stride 448.
  if (firstRow) firstRow += static_cast<intptr_t>(stride) * (height - 1);
  stride = -stride;
  return true;
}

void CCanvas::Free() {
  // block[-1] holds the distance Allocate stored, which leads back to the pointer malloc or calloc
  // returned.
  if (block) std::free(block - block[-1]);
  if (heldRef.object && heldRef.release) heldRef.release(heldRef.object);
  heldRef = HeldReference{};
  block = nullptr;
  blockBytes = 0;
  firstRow = nullptr;
  stride = width = height = bitsPerPixel = 0;
  state = StateUnset;
}

bool CCanvas::MoveFrom(CCanvas& other) {
  if (&other == this) return true;
  Free();
  block = other.block;
  firstRow = other.firstRow;
  heldRef = other.heldRef;
  state = other.state;
  stride = other.stride;
  width = other.width;
  height = other.height;
  bitsPerPixel = other.bitsPerPixel;
  blockBytes = other.blockBytes;
  // Clearing other's block and reference first keeps other.Free from releasing what this canvas
  // now owns; the rest of other returns to unset.
  other.block = nullptr;
  other.heldRef = HeldReference{};
  other.Free();
  return true;
}

void CCanvas::HoldReference(HeldReference ref) {
  // An earlier reference is released first, so a canvas holds at most one.
  if (heldRef.object && heldRef.release) heldRef.release(heldRef.object);
  heldRef = ref;
}

bool CCanvas::Fill(uint32_t value) { return FillRect(0, 0, width, height, value, nullptr); }

bool CCanvas::FillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t value,
                       const SplitSettings* split) {
  if (!firstRow) return false;
  const int64_t x0 = Max64(x, 0), y0 = Max64(y, 0);
  // Clips to the canvas: x -5 and w 20 on width 10 give x0 0 and fw 10 (stopped by the right
  // edge), while x -5 and w 8 give fw 3.
  const int64_t fw = int64_t{x} + w > width ? width - x0 : w + Min64(x, 0);
  const int64_t fh = int64_t{y} + h > height ? height - y0 : h + Min64(y, 0);
  // A fill that misses the canvas still succeeds.
  if (fw <= 0 || fh <= 0) return true;
  uint8_t* start = Row(static_cast<int32_t>(y0)) + x0 * 4;
  if (split) {
    CWorkPool::Instance()->ParallelFill(start, static_cast<int32_t>(fw), static_cast<int32_t>(fh),
                                        stride, FillStripTask{value}, *split);
  } else {
    FillPixels32(start, static_cast<int32_t>(fw), static_cast<int32_t>(fh), stride, value);
  }
  return true;
}

bool ClipCanvasRects(const CCanvas& src, const CCanvas& dst, double x, double y, double srcX,
                     double srcY, int32_t copyWidth, int32_t copyHeight, CanvasClip* clip) {
  if (!src.firstRow || !dst.firstRow) return false;
  int64_t ox = RoundPosition(x), oy = RoundPosition(y);
  int64_t sx = RoundPosition(srcX), sy = RoundPosition(srcY);
  int64_t cw = copyWidth, ch = copyHeight;
  // A negative source start is cut away and the destination moves by the same amount, so each
  // source pixel keeps its target.
  if (sx < 0) { ox -= sx; cw += sx; sx = 0; }
  if (sy < 0) { oy -= sy; ch += sy; sy = 0; }
  if (sx >= src.width || sy >= src.height) return false;
  int64_t w = src.width - sx, h = src.height - sy;
  // A destination left of or above the canvas cuts the same number of pixels from the source
  // start.
  if (ox < 0) { w += ox; sx -= ox; cw += ox; ox = 0; }
  if (oy < 0) { h += oy; sy -= oy; ch += oy; oy = 0; }
  // ew and eh are the part of the copy that fits right of and below the destination start; w and h
  // then take the smaller of the source and destination extents.
  const int64_t ew = ox + cw > dst.width ? dst.width - ox : cw;
  if (ew <= 0) return false;
  const int64_t eh = oy + ch > dst.height ? dst.height - oy : ch;
  if (eh <= 0) return false;
  w = Min64(w, ew);
  h = Min64(h, eh);
  if (w <= 0 || h <= 0) return false;
  const uint8_t* s = src.Row(static_cast<int32_t>(sy)) + sx * 4;
  uint8_t* d = dst.Row(static_cast<int32_t>(oy)) + ox * 4;
  int32_t srcStride = src.stride, dstStride = dst.stride;
  if (srcStride < 0 && dstStride < 0) {
    // Walk memory upwards; the pixel correspondence stays the same.
    s += static_cast<intptr_t>(srcStride) * (h - 1);
    d += static_cast<intptr_t>(dstStride) * (h - 1);
    srcStride = -srcStride;
    dstStride = -dstStride;
  }
  *clip = CanvasClip{s, static_cast<int32_t>(w), static_cast<int32_t>(h), srcStride, d, dstStride};
  return true;
}

bool CopyCanvasRect(const CCanvas& src, CCanvas& dst, double x, double y, int32_t w, int32_t h) {
  if (!src.firstRow || !dst.firstRow) return false;
  CanvasClip clip;
  // Copies start at source (0,0). The answer is true even when nothing overlaps and false only
  // when a canvas has no pixels.
  if (ClipCanvasRects(src, dst, x, y, 0.0, 0.0, w, h, &clip))
    CopyPixels32(clip.dst, clip.width, clip.height, clip.dstStride, clip.src, clip.srcStride, false);
  return true;
}

void BlendOverTransparent(uint32_t cpuFlags, const CanvasClip& clip) {
  const CCpuContext* context = CCpuContext::Instance();
  // The context's tables are passed to the kernel, or NULL when there is no context.
  ChooseOverBlendRows(cpuFlags)(clip.dst, clip.src, clip.width, clip.height, clip.dstStride,
                                clip.srcStride, context ? context->pairs : nullptr,
                                context ? context->reciprocal : nullptr);
}

bool CCanvas::CopyTo(CCanvas& dst) const { return DrawCopy(dst, 0.0, 0.0); }

bool CCanvas::DrawCopy(CCanvas& dst, double x, double y) const {
  return CopyCanvasRect(*this, dst, x, y, width, height);
}

bool CCanvas::DrawAlphaBlend(CCanvas& dst, double x, double y) const {
  if (!firstRow || !dst.firstRow) return false;
  CanvasClip clip;
  if (ClipCanvasRects(*this, dst, x, y, 0.0, 0.0, width, height, &clip))
    ChooseAlphaBlendRows(cpuFlags)(clip.dst, clip.src, clip.width, clip.height, clip.dstStride,
                                   clip.srcStride);
  return true;
}

bool CCanvas::DrawOverTransparent(CCanvas& dst, double x, double y) const {
  if (!firstRow || !dst.firstRow) return false;
  CanvasClip clip;
  if (ClipCanvasRects(*this, dst, x, y, 0.0, 0.0, width, height, &clip))
    BlendOverTransparent(cpuFlags, clip);
  return true;
}

bool CCanvas::ScaleTo(CCanvas& dst, uint32_t mode) const {
  return ScaleRegion(dst, 0, 0, dst.width, dst.height, 0, 0, width, height, mode, nullptr);
}

bool CCanvas::ScaleRectTo(CCanvas& dst, int32_t dstX, int32_t dstY, int32_t dstW, int32_t dstH,
                          int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH,
                          uint32_t mode) const {
  return ScaleRegion(dst, dstX, dstY, dstW, dstH, srcX, srcY, srcW, srcH, mode, nullptr);
}

bool CCanvas::ScaleRegion(CCanvas& dst, int32_t dstX, int32_t dstY, int32_t dstW, int32_t dstH,
                          int32_t srcX, int32_t srcY, int32_t srcW, int32_t srcH, uint32_t mode,
                          const SplitSettings* split) const {
  if (!firstRow || !dst.firstRow) return false;
  // Empty rectangles succeed without drawing. ScaleRegion answers false only when a canvas has no
  // pixels, even when an allocation or the scaling fails further on.
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return true;
  // A source rectangle reaching outside this canvas is cut to it, and the
  // destination rectangle with it, so nothing outside is ever read.
  if (!InsideCanvas(*this, srcX, srcY, srcW, srcH) &&
      (!ClipSourceAxis(width, &srcX, &srcW, &dstX, &dstW) ||
       !ClipSourceAxis(height, &srcY, &srcH, &dstY, &dstH)))
    return true;
  // The engine walks both rectangles in memory order, so canvases whose rows
  // run in opposite directions would come out upside down: those, like a
  // destination rectangle reaching outside its canvas, go through a
  // temporary canvas laid out like the source, then a copy (which handles
  // either direction) of the part inside the destination.
  const bool sameDirection = (stride < 0) == (dst.stride < 0);
  if (!sameDirection || !InsideCanvas(dst, dstX, dstY, dstW, dstH)) {
    CCanvas temporary;
    if (!temporary.Create(dstW, dstH, 32, false)) return true;
    // Create makes the temporary bottom-up; it is flipped to top-down for a top-down source, so
    // the engine sees both running the same way.
    if (stride > 0) temporary.FlipRows();
    if (ScaleDirect(*this, temporary, 0, 0, dstW, dstH, srcX, srcY, srcW, srcH, mode, nullptr))
      CopyCanvasRect(temporary, dst, dstX, dstY, dstW, dstH);
    return true;
  }
  // Split settings reach the engine only on this direct path; the temporary path scales in one
  // call.
  ScaleDirect(*this, dst, dstX, dstY, dstW, dstH, srcX, srcY, srcW, srcH, mode, split);
  return true;
}

}  // namespace kf::plugin
