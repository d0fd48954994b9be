// libFuzzer target: the warp family's entry points and routines at a forced
// processor level. The first byte picks the level, the second the case
// (below 160: its value mod 6 picks 0-5; 160-183: 11; 184-191: 12;
// 192-223: 8 + its value mod 3; 224-255: 6 + its value mod 2):
//
//   0  WarpPerspectiveFromQuad on any rectangle and quadrangle
//   1  WarpQueryWorkSize on a fuzzed spec header and tile size
//   2  the six tile warps on a fuzzed header (tables empty, pointers null)
//      and an exactly sized tile
//   3  the smooth-edge pass on any quadrangle (non-numbers, infinities,
//      bow-ties, huge values) over a valid row span table
//   4  FillRect4 and FillRect4Chunked on exactly sized rectangles
//   5  the polygon clipper on any quadrangle
//   6  the perspective set-up from fuzzed coefficients: query, a spec block
//      of exactly the queried size, the builder, then a tile warp
//   7  the quadrangle set-up on fuzzed quadrangles, likewise
//   8  the affine nearest and bilinear drivers on a spec with row span
//      tables (the covered region of fuzzed coefficients, or fuzzed runs),
//      its border edited to replicate or constant, or an exact transform
//      record the harness makes; source and tile exactly sized
//   9  the perspective tile warps on a hand-made spec: fuzzed coefficients,
//      sizes, source region, border type, range-test rows, smooth edges and
//      row span tables (any columns, null or not); the source readable only
//      where the in-memory bits promise, work of exactly the query's size
//  10  the bicubic affine driver on a spec with row span tables (covered
//      regions or fuzzed runs), every border form, fuzzed B, C and tiles;
//      the source readable only where the in-memory bits promise
//  11  the bicubic affine row functions themselves: any
//      form, narrow or wide variant of the forced level, any span entries,
//      inner rows within the outer rows (or none), the kernel's limits,
//      fuzzed coefficients (NaN, huge) and B, C; the source readable only
//      inside the tap box, the destination only inside the tile
//  12  the perspective row coordinates of the forced level on runs of any
//      length up to 700 (heads, vector steps, tails, empty runs), at any
//      byte offset, fuzzed row terms and steps; exactly the 2 n doubles
//      written, each bit for bit the level's model (any NaN for a NaN)
//
// Every buffer has exactly the size a call may touch; memory outside it
// (row gaps, pixels outside a tile) is poisoned. Later warp issues extend
// the cases as the set-up calls and drivers land.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include <xmmintrin.h>

#include "engine/core/status.h"
#include "engine/engine.h"
#include "engine/warp/affine_warp.h"
#include "engine/warp/warp_spec.h"
#include "engine/warp/warp_testing.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/model/perspective_model.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t U16() { return U8() | uint32_t{U8()} << 8; }
  uint32_t U32() { return U16() | U16() << 16; }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  // Mostly small values, sometimes any 32-bit value.
  int32_t Small(int32_t range) {
    const uint8_t pick = U8();
    if (pick < 200) return static_cast<int32_t>(U16() % static_cast<uint32_t>(range));
    if (pick < 230) return -static_cast<int32_t>(U8() % 4);
    return I32();
  }
  // Small(range) moved by `by`, saturated: the raw 32-bit picks stay extreme
  // without overflowing the harness's own arithmetic.
  int32_t Shifted(int32_t range, int64_t by) { return Saturate(int64_t{Small(range)} + by); }
  static int32_t Saturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  }
  // A coordinate: mostly moderate, sometimes a special value or raw bits.
  double Coord(double scale) {
    static const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      1e300,
                                      -1e300,
                                      -0.0,
                                      5e-324,
                                      0.5};
    const uint8_t pick = U8();
    if (pick < 220) return (static_cast<int32_t>(U16()) - 16384) * scale / 256.0;
    if (pick < 245) return specials[pick % 8];
    uint64_t bits = U32();
    bits |= uint64_t{U32()} << 32;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_warp: %s\n", what);
  std::abort();
}

// Exactly n bytes on the heap, freed on scope exit.
struct Block {
  explicit Block(size_t n) : p(static_cast<uint8_t*>(std::malloc(std::max<size_t>(n, 1)))) {}
  ~Block() { std::free(p); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  uint8_t* p;
};

// A picture of width x height 4-byte pixels whose readable part is only the
// rectangle [x0, x1] x [y0, y1]; every other byte of the block is poisoned.
class Picture {
 public:
  Picture(int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
      : width_(width), height_(height), stride_(int64_t{width} * 4 + 12),
        block_(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(stride_ * height)))) {
    for (int64_t i = 0; i < stride_ * height; ++i) block_[i] = static_cast<uint8_t>(i * 31);
    ASAN_POISON_MEMORY_REGION(block_, static_cast<size_t>(stride_ * height));
    for (int32_t y = y0; y <= y1; ++y)
      ASAN_UNPOISON_MEMORY_REGION(At(x0, y), static_cast<size_t>(x1 - x0 + 1) * 4);
  }
  ~Picture() {
    ASAN_UNPOISON_MEMORY_REGION(block_, static_cast<size_t>(stride_ * height_));
    std::free(block_);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  uint8_t* At(int64_t x, int64_t y) const { return block_ + y * stride_ + x * 4; }
  int32_t Stride() const { return static_cast<int32_t>(stride_); }
  int32_t Width() const { return width_; }

 private:
  int32_t width_, height_;
  int64_t stride_;
  uint8_t* block_;
};

void FromQuad(Bytes& in) {
  const EngineRect rect{in.Small(100), in.Small(100), in.Small(100), in.Small(100)};
  Block quad(8 * sizeof(double)), coeffs(9 * sizeof(double));
  double* q = reinterpret_cast<double*>(quad.p);
  for (int i = 0; i < 8; ++i) q[i] = in.Coord(4.0);
  std::memset(coeffs.p, 0x5A, 9 * sizeof(double));
  const EngineStatus s = WarpPerspectiveFromQuad(rect, q, reinterpret_cast<double*>(coeffs.p));
  if (s != kf::StatusOk) {
    for (size_t i = 0; i < 9 * sizeof(double); ++i)
      if (coeffs.p[i] != 0x5A) Fail("a refused quadrangle wrote coefficients");
  }
}

// A spec header of fuzzed fields whose tables are empty and whose pointers
// are null, so any driver finds nothing beyond the header to read.
void FuzzedHeader(Bytes& in, kf::WarpSpec* s) {
  uint8_t raw[sizeof(kf::WarpSpec)];
  for (uint8_t& b : raw) b = in.U8();
  std::memcpy(s, raw, sizeof raw);
  s->outerSpans = nullptr;
  s->spans = nullptr;
  s->scaleResizeSpec = nullptr;
  s->exactTransform = nullptr;
  s->outerFirstRow = s->outerLastRow = 0;
  s->firstRow = -1;
  s->lastRow = -2;
  s->smoothEdge = 0;
  // Often a spec the fronts accept, to get past their checks.
  const uint8_t pick = in.U8();
  if (pick & 1) s->dataType = kf::WarpDataType8u;
  if (pick & 2) s->channels = 4;
  if (pick & 4) s->storedWarning = 0;
  if (pick & 8) s->transformKind = (pick >> 4) & 1;
  if (pick & 0x40) s->magic = kf::WarpMagicAffine;
  if (pick & 0x80) {
    static const int32_t borders[] = {0xF0, 0xF6, 0x16, 0x71, 0x07, 0x06, 0x01, 0x70};
    s->borderType = borders[in.U8() % 8];
  }
  static const int32_t interpolations[] = {1, 2, 6};
  if (in.U8() < 200) s->interpolation = interpolations[in.U8() % 3];
  const uint8_t size = in.U8();
  if (size < 200) {
    s->dstWidth = 1 + size % 64;
    s->dstHeight = 1 + in.U8() % 64;
  }
  // The source every driver may read: 1..32 square pixels, region = image.
  s->srcWidth = s->srcRoiWidth = 1 + in.U8() % 32;
  s->srcHeight = s->srcRoiHeight = 1 + in.U8() % 32;
  s->srcRoiX = s->srcRoiY = 0;
}

void WorkSize(Bytes& in) {
  Block spec(sizeof(kf::WarpSpec));
  kf::WarpSpec s;
  FuzzedHeader(in, &s);
  // The scale-only record is only tested for presence here.
  if (in.U8() < 64) s.scaleResizeSpec = spec.p;
  std::memcpy(spec.p, &s, sizeof s);
  const EngineSize tile{in.Small(1 << 20), in.Small(256)};
  Block out(sizeof(int32_t));
  std::memset(out.p, 0x5A, 4);
  const EngineStatus st = WarpQueryWorkSize(in.U8() < 8 ? nullptr : spec.p, tile,
                                            reinterpret_cast<int32_t*>(out.p));
  int32_t size;
  std::memcpy(&size, out.p, 4);
  if (st < 0 && size != 0x5A5A5A5A) Fail("a refused work-size query wrote its result");
  // A header with a destination width of 0 or less (no builder writes one;
  // every tile warp refuses it) gives a size below the affine 128, and the
  // unchecked formula of a scale-only record may wrap.
  if (st >= 0 && s.dstWidth > 0 && s.scaleResizeSpec == nullptr &&
      (size < 0 || size > 0x7FFFFFFE))
    Fail("a work size out of range");
}

void Tiles(Bytes& in) {
  kf::WarpSpec s;
  FuzzedHeader(in, &s);
  Block spec(sizeof s);
  std::memcpy(spec.p, &s, sizeof s);
  const EnginePoint offset{in.Small(70), in.Small(70)};
  const EngineSize tile{in.Small(70), in.Small(70)};
  // The cut tile the fronts may write; when the fronts refuse (or nothing
  // remains), no destination byte is readable.
  const bool valid = offset.x >= 0 && offset.y >= 0 && offset.x < s.dstWidth &&
                     offset.y < s.dstHeight && tile.width > 0 && tile.height > 0;
  const int32_t cutW = valid ? static_cast<int32_t>(std::min<int64_t>(tile.width, int64_t{s.dstWidth} - offset.x)) : 1;
  const int32_t cutH = valid ? static_cast<int32_t>(std::min<int64_t>(tile.height, int64_t{s.dstHeight} - offset.y)) : 1;
  if (int64_t{cutW} * cutH > (1 << 16)) return;
  Picture dst(cutW, cutH, 0, 0, valid ? cutW - 1 : -1, valid ? cutH - 1 : -1);
  // The source with four readable pixels beyond every edge (the in-memory
  // borders promise some).
  Picture src(s.srcWidth + 8, s.srcHeight + 8, 0, 0, s.srcWidth + 7, s.srcHeight + 7);
  int32_t workSize = 0;
  if (WarpQueryWorkSize(&s, valid ? EngineSize{cutW, cutH} : EngineSize{1, 1}, &workSize) < 0)
    workSize = 128;
  workSize = std::max(workSize, 128);
  Block work(static_cast<size_t>(workSize));
  using Entry = EngineStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, EnginePoint,
                                 EngineSize, const void*, void*);
  static const Entry entries[] = {&WarpPerspectiveNearest4x8, &WarpPerspectiveLinear4x8,
                                  &WarpPerspectiveCubic4x8,   &WarpAffineNearest4x8,
                                  &WarpAffineLinear4x8,       &WarpAffineCubic4x8};
  const EngineStatus st = entries[in.U8() % 6](src.At(4, 4), src.Stride(), dst.At(0, 0),
                                                dst.Stride(), offset, tile, spec.p, work.p);
  if (!valid && st >= 0 && st != kf::StatusNothingToDo)
    Fail("a tile outside the destination was accepted");
}

void Smooth(Bytes& in, const kf::WarpHelpers* h) {
  const int32_t width = 1 + in.U8() % 48, height = 1 + in.U8() % 48;
  const int32_t x0 = in.U8() % width, y0 = in.U8() % height;
  const int32_t x1 = x0 + in.U8() % (width - x0), y1 = y0 + in.U8() % (height - y0);
  double quad[8];
  const double scale = 0.25 * (1 + in.U8() % 8);
  for (double& v : quad) v = in.Coord(scale);
  // A valid table over some rows of the image.
  std::vector<kf::WarpSpan> spans;
  const int32_t first = in.U8() % height;
  const int32_t rows = in.U8() % (height - first + 1);
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t a = in.U8() % width, b = in.U8() % width;
    spans.push_back({std::min(a, b), in.U8() < 20 ? std::min(a, b) - 1 : std::max(a, b)});
  }
  kf::WarpSpec s;
  std::memset(&s, 0, sizeof s);
  const bool outer = in.U8() & 1;
  const kf::WarpSpan* table = spans.empty() ? nullptr : spans.data();
  (outer ? s.outerSpans : s.spans) = table;
  (outer ? s.outerFirstRow : s.firstRow) = rows ? first : -1;
  (outer ? s.outerLastRow : s.lastRow) = rows ? first + rows - 1 : -2;
  const int64_t tile[4] = {x0, y0, x1, y1};
  Picture img(width, height, x0, y0, x1, y1);
  h->warpSmoothEdges(img.At(0, 0), img.Stride(), 4, quad, tile, static_cast<int32_t>(in.U8() % 3),
                     &s);
}

void Fill(Bytes& in, const kf::WarpHelpers* h) {
  const int32_t width = in.Small(300), height = in.Small(40);
  const int32_t gap = in.U8() % 9;
  const int32_t align = in.U8() % 4;
  const bool upward = in.U8() & 1;
  const uint8_t value[4] = {in.U8(), in.U8(), in.U8(), in.U8()};
  if (width <= 0 || height <= 0) {
    uint8_t cell[4] = {};
    if (h->fillRect4(value, cell, 4, {width, height}) >= 0) Fail("a bad fill size was accepted");
    return;
  }
  if (width > 300 || height > 40) return;
  const int64_t row = int64_t{width} * 4, stride = row + gap;
  Block block(static_cast<size_t>(stride * height + 4));
  uint8_t* base = block.p + align;
  ASAN_POISON_MEMORY_REGION(block.p, static_cast<size_t>(stride * height + 4));
  for (int32_t y = 0; y < height; ++y) ASAN_UNPOISON_MEMORY_REGION(base + y * stride, row);
  uint8_t* first = upward ? base + (height - 1) * stride : base;
  const int64_t step = upward ? -stride : stride;
  EngineStatus st;
  if (in.U8() & 1) {
    st = h->fillRect4(value, first, static_cast<int32_t>(step), {width, height});
  } else {
    const int64_t size[2] = {width, height};
    st = h->fillRect4Chunked(value, first, step, size);
  }
  if (st != kf::StatusOk) Fail("a valid fill failed");
  for (int32_t y = 0; y < height; ++y)
    for (int64_t i = 0; i < row; ++i)
      if (base[y * stride + i] != value[i % 4]) Fail("a fill wrote the wrong bytes");
  ASAN_UNPOISON_MEMORY_REGION(block.p, static_cast<size_t>(stride * height + 4));
}

void Clip(Bytes& in, const kf::WarpHelpers* h) {
  Block poly(2 * kf::WarpPolygonCapacity * sizeof(double));
  Block scratch(2 * kf::WarpPolygonCapacity * sizeof(double));
  double* p = reinterpret_cast<double*>(poly.p);
  for (int i = 0; i < 8; ++i) p[i] = in.Coord(1.0);
  int32_t count = in.U8() % 5;
  const double r[4] = {in.Coord(1.0), in.Coord(1.0), in.Coord(1.0), in.Coord(1.0)};
  h->polygonClipToRect(p, reinterpret_cast<double*>(scratch.p), &count, r[0], r[1], r[2], r[3]);
  if (count < 0 || count > kf::WarpPolygonCapacity) Fail("clipped vertex count out of range");
}

// A tile warp on a built spec: the whole source (with four readable pixels
// beyond every edge) and exactly the cut tile of the destination.
void TileOnBuiltSpec(Bytes& in, const uint8_t* block) {
  kf::WarpSpec s;
  std::memcpy(&s, block, sizeof s);
  const EnginePoint offset{in.Small(48), in.Small(48)};
  const EngineSize tile{in.Small(48), in.Small(48)};
  const bool valid = offset.x >= 0 && offset.y >= 0 && offset.x < s.dstWidth &&
                     offset.y < s.dstHeight && tile.width > 0 && tile.height > 0;
  const int32_t cutW = valid ? std::min(tile.width, s.dstWidth - offset.x) : 1;
  const int32_t cutH = valid ? std::min(tile.height, s.dstHeight - offset.y) : 1;
  if (int64_t{cutW} * cutH > (1 << 16) || int64_t{s.srcWidth} * s.srcHeight > (1 << 16)) return;
  Picture dst(cutW, cutH, 0, 0, valid ? cutW - 1 : -1, valid ? cutH - 1 : -1);
  Picture src(s.srcWidth + 8, s.srcHeight + 8, 0, 0, s.srcWidth + 7, s.srcHeight + 7);
  int32_t workSize = 0;
  if (WarpQueryWorkSize(block, valid ? EngineSize{cutW, cutH} : EngineSize{1, 1}, &workSize) < 0)
    workSize = 128;
  Block work(static_cast<size_t>(std::max(workSize, 128)));
  using Entry = EngineStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, EnginePoint,
                                 EngineSize, const void*, void*);
  static const Entry entries[] = {&WarpPerspectiveNearest4x8, &WarpPerspectiveLinear4x8,
                                  &WarpPerspectiveCubic4x8,   &WarpAffineNearest4x8,
                                  &WarpAffineLinear4x8,       &WarpAffineCubic4x8};
  entries[in.U8() % 6](src.At(4 + s.srcRoiX, 4 + s.srcRoiY), src.Stride(), dst.At(0, 0),
                       dst.Stride(), offset, tile, block, work.p);
}

// Rows and spans of a built spec within the destination and the block.
void CheckBuiltSpec(const uint8_t* block, int32_t size) {
  kf::WarpSpec s;
  std::memcpy(&s, block, sizeof s);
  auto table = [&](const kf::WarpSpan* t, int32_t first, int32_t last) {
    if (last < first) return;
    if (first < 0 || last >= s.dstHeight) Fail("rows outside the destination");
    const uint8_t* from = reinterpret_cast<const uint8_t*>(t);
    if (from < block + sizeof s || from + 8 * (int64_t{last} - first + 1) > block + size)
      Fail("a table outside the block");
    for (int32_t r = 0; r <= last - first; ++r)
      if (t[r].first <= t[r].last && (t[r].first < 0 || t[r].last >= s.dstWidth))
        Fail("a span outside the destination");
  };
  table(s.spans, s.firstRow, s.lastRow);
  if (s.outerSpans != nullptr) {
    table(s.outerSpans, s.outerFirstRow, s.outerLastRow);
    if (s.firstRow <= s.lastRow && (s.firstRow < s.outerFirstRow || s.lastRow > s.outerLastRow))
      Fail("table 2's rows outside table 1's");
  }
}

void PerspectiveSetup(Bytes& in) {
  const EngineSize src{in.Small(40), in.Small(40)};
  const EngineSize dst{in.Small(48), in.Small(48)};
  EngineRect roi{-1073741824, -1073741824, 0x7FFFFFFF, 0x7FFFFFFF};
  if (in.U8() < 100) roi = {in.Small(40), in.Small(40), in.Small(48), in.Small(48)};
  double c[9];
  for (double& v : c) v = in.Coord(1.0 / 32);
  if (in.U8() < 128) c[0] += 1, c[4] += 1, c[8] += 1;  // near the identity
  static const int32_t borders[] = {1, 6, 7, 0xF0, 0x16, 0x27, 0xF6, 0xF7, 0x46, 0x300};
  const int32_t border = borders[in.U8() % 10];
  static const int32_t interpolations[] = {1, 2, 6, 4};
  const int32_t interpolation = interpolations[in.U8() % 4];
  const int32_t direction = in.U8() % 3 == 2 ? 7 : in.U8() & 1;
  const int32_t dataType = in.U8() < 240 ? 1 : 19;
  const int32_t smooth = in.U8() & 1;
  int32_t specSize = 0, initSize = 0;
  const EngineStatus q = WarpPerspectiveQuerySizes(src, roi, dst, dataType, c, interpolation,
                                                   direction, border, &specSize, &initSize);
  if (q < 0) return;
  if (specSize < 360 || initSize != 64) Fail("perspective sizes out of range");
  if (specSize > (1 << 20)) return;
  Block block(static_cast<size_t>(specSize));
  const double value[4] = {in.Coord(1.0), in.Coord(1.0), in.Coord(1.0), in.Coord(1.0)};
  Block init(64);
  EngineStatus b;
  switch (interpolation) {
    case 1:
      b = WarpPerspectiveInitNearest(src, roi, dst, dataType, c, direction, 4, border, value,
                                     smooth, block.p);
      break;
    case 2:
      b = WarpPerspectiveInitLinear(src, roi, dst, dataType, c, direction, 4, border, value,
                                    smooth, block.p);
      break;
    default:
      b = WarpPerspectiveInitCubic(src, roi, dst, dataType, c, direction, 4, in.Coord(1.0),
                                   in.Coord(1.0), border, value, smooth, block.p, init.p);
      break;
  }
  if (b == kf::StatusUnsupportedMode) return;  // smooth edges with border 1 or 6
  if (b < 0) Fail("a perspective builder refused what its query took");
  CheckBuiltSpec(block.p, specSize);
  TileOnBuiltSpec(in, block.p);
}

void QuadSetup(Bytes& in) {
  const EngineSize src{in.Small(40), in.Small(40)};
  const EngineSize dst{in.Small(48), in.Small(48)};
  double sq[8], dq[8];
  // Around the image corners, or anything.
  const bool around = in.U8() < 160;
  for (int i = 0; i < 8; ++i) {
    const double corner = (i == 2 || i == 4) ? src.width - 1.0 : (i == 5 || i == 7) ? src.height - 1.0 : 0.0;
    sq[i] = (around ? corner : 0) + in.Coord(around ? 1.0 / 16 : 1.0);
  }
  for (int i = 0; i < 8; ++i) {
    const double corner = (i == 2 || i == 4) ? dst.width - 1.0 : (i == 5 || i == 7) ? dst.height - 1.0 : 0.0;
    dq[i] = (around ? corner : 0) + in.Coord(around ? 1.0 / 16 : 1.0);
  }
  static const int32_t borders[] = {7, 0xF0, 0xF6, 0xF7, 0xF1, 6, 0x17};
  const int32_t border = borders[in.U8() % 7];
  static const int32_t interpolations[] = {1, 2, 6, 3};
  const int32_t interpolation = interpolations[in.U8() % 4];
  const int32_t type = in.U8() % 5 == 4 ? 2 : in.U8() & 1;
  const int32_t dataType = in.U8() < 220 ? 1 : 19;
  const int32_t smooth = in.U8() & 1;
  int32_t specSize = 0, initSize = 0;
  const EngineStatus q =
      WarpQuadQuerySizes(src, sq, dst, dq, type, dataType, interpolation,
                         border == 0xF1 ? 0xF0 : border, &specSize, &initSize);
  if (q < 0) return;
  if (specSize < 360 || initSize != 64) Fail("quadrangle sizes out of range");
  Block block(static_cast<size_t>(specSize));
  Block init(64);
  EngineStatus b;
  switch (interpolation) {
    case 1:
      b = WarpQuadInitNearest(src, sq, dst, dq, type, dataType, 4, border, nullptr, smooth,
                              block.p);
      break;
    case 2:
      b = WarpQuadInitLinear(src, sq, dst, dq, type, dataType, 4, border, nullptr, smooth,
                             block.p);
      break;
    default:
      b = WarpQuadInitCubic(src, sq, dst, dq, type, dataType, 4, in.Coord(1.0), in.Coord(1.0),
                            border, nullptr, smooth, block.p, init.p);
      break;
  }
  if (b == kf::StatusUnsupportedMode || (b == kf::StatusBorderError && interpolation == 1)) return;
  if (b < 0) Fail("a quadrangle builder refused what its query took");
  CheckBuiltSpec(block.p, specSize);
  TileOnBuiltSpec(in, block.p);
}

void AffineTiles(Bytes& in, const kf::WarpHelpers* h) {
  const int32_t srcW = 1 + in.U8() % 24, srcH = 1 + in.U8() % 24;
  const int32_t dstW = 1 + in.U8() % 48, dstH = 1 + in.U8() % 48;
  double c[6];
  const uint8_t kind = in.U8();
  for (double& v : c) v = in.Coord(kind & 1 ? 0.05 : 4.0);
  if (kind & 2) {  // a moderate rotation and scale
    const double a = in.U8() * 0.0246, k = 0.25 + in.U8() / 64.0;
    c[0] = k * std::cos(a), c[1] = k * std::sin(a), c[3] = -k * std::sin(a), c[4] = k * std::cos(a);
  }
  const bool linear = in.U8() & 1;
  kf::WarpSpec s;
  std::memset(&s, 0, sizeof s);
  s.magic = kf::WarpMagicAffine;
  s.srcWidth = s.srcRoiWidth = srcW;
  s.srcHeight = s.srcRoiHeight = srcH;
  s.dstWidth = dstW;
  s.dstHeight = dstH;
  s.dataType = kf::WarpDataType8u;
  s.interpolation = linear ? 2 : 1;
  s.channels = 4;
  std::memcpy(s.coeffs, c, sizeof c);
  s.coeffs[8] = 1.0;
  for (double& v : s.borderValue) v = in.Coord(64.0);
  static const int32_t borders[] = {0x07, 0xF0, 0xF7, 0x01, 0x06, 0x31, 0x46, 0xF6};
  s.borderType = borders[in.U8() % 8];
  // Table 2: the covered region as a set-up would list it, or fuzzed runs;
  // table 1 (constant border) one pixel wider, or fuzzed, or absent.
  std::vector<kf::WarpSpan> inner(static_cast<size_t>(dstH)), outer(static_cast<size_t>(dstH));
  const bool fuzzedRuns = in.U8() < 40;
  const double lo = linear ? 0.0 : -0.5;
  for (int32_t y = 0; y < dstH; ++y) {
    kf::WarpSpan a{1, 0}, b{1, 0};
    for (int32_t x = 0; x < dstW; ++x) {
      const double X = c[0] * x + c[1] * y + c[2], Y = c[3] * x + c[4] * y + c[5];
      if (X >= lo && X <= srcW - 1 && Y >= lo && Y <= srcH - 1) {
        if (a.first > a.last) a.first = x;
        a.last = x;
      }
      if (X > -1 && X < srcW && Y > -1 && Y < srcH) {
        if (b.first > b.last) b.first = x;
        b.last = x;
      }
    }
    if (fuzzedRuns) {
      a = {in.Shifted(60, -4), in.Shifted(60, -4)};
      b = {in.Shifted(60, -4), in.Shifted(60, -4)};
    }
    inner[static_cast<size_t>(y)] = a;
    outer[static_cast<size_t>(y)] = b;
  }
  const int32_t skip = in.U8() % 4;
  s.firstRow = skip;
  s.lastRow = dstH - 1 - (in.U8() % 3);
  if (s.lastRow < s.firstRow) s.firstRow = -1, s.lastRow = -2;
  s.spans = s.firstRow >= 0 ? inner.data() + skip : nullptr;
  if (in.U8() & 1) {
    s.outerFirstRow = 0;
    s.outerLastRow = dstH - 1;
    s.outerSpans = outer.data();
  } else {
    s.outerFirstRow = -1;
    s.outerLastRow = -2;
  }
  if (in.U8() < 30) {
    s.smoothEdge = 1;
    for (double& v : s.dstQuad) v = in.Coord(0.25);
    s.orientation = in.U8() % 2;
  }
  kf::WarpExactTransform e{};
  if (in.U8() < 50) {
    e.coverX0 = in.Shifted(60, -8);
    e.coverY0 = in.Shifted(60, -8);
    e.coverX1 = Bytes::Saturate(int64_t{e.coverX0} + in.Small(40));
    e.coverY1 = Bytes::Saturate(int64_t{e.coverY0} + in.Small(40));
    static const int32_t angles[] = {90, 180, 270, 360, 45};
    e.angle = angles[in.U8() % 5];
    e.sxPerX = in.Shifted(5, -2);
    e.sxPerY = in.Shifted(5, -2);
    e.syPerX = in.Shifted(5, -2);
    e.syPerY = in.Shifted(5, -2);
    e.originX = in.Shifted(60, -20);
    e.originY = in.Shifted(60, -20);
    e.sx0 = in.Shifted(60, -20);
    e.sy0 = in.Shifted(60, -20);
    e.sxMax = in.Small(40);
    e.syMax = in.Small(40);
    s.exactTransform = &e;
  }
  const int64_t x0 = in.Small(dstW + 2), y0 = in.Small(dstH + 2);
  const int64_t tw = in.Small(64), th = in.Small(64);
  const bool valid = x0 >= 0 && y0 >= 0 && x0 < dstW && y0 < dstH && tw > 0 && th > 0;
  const int64_t cw = valid ? std::min<int64_t>(tw, dstW - x0) : 0;
  const int64_t ch = valid ? std::min<int64_t>(th, dstH - y0) : 0;
  // The whole destination, only the cut tile readable; the source exactly.
  Picture dst(dstW, dstH, static_cast<int32_t>(x0), static_cast<int32_t>(y0),
              static_cast<int32_t>(x0 + cw - 1), static_cast<int32_t>(y0 + ch - 1));
  Picture src(srcW, srcH, 0, 0, srcW - 1, srcH - 1);
  Block work(16);
  const int64_t at[2] = {x0, y0};
  int64_t size[2] = {tw, th};
  uint8_t* tileStart = valid ? dst.At(x0, y0) : dst.At(0, 0);
  const EngineStatus st =
      (linear ? h->affineLinearDriver : h->affineNearestDriver)(
          src.At(0, 0), src.Stride(), tileStart, dst.Stride(), at, size, &s, work.p);
  if (!valid && st >= 0 && st != kf::StatusNothingToDo) Fail("an affine tile outside was accepted");
}

void Perspective(Bytes& in) {
  kf::WarpSpec s;
  std::memset(&s, 0, sizeof s);
  static const int32_t interps[] = {1, 2, 6};
  s.interpolation = interps[in.U8() % 3];
  s.srcWidth = 1 + in.U8() % 40;
  s.srcHeight = 1 + in.U8() % 40;
  s.dstWidth = 1 + in.U8() % 48;
  s.dstHeight = 1 + in.U8() % 48;
  s.srcRoiX = in.U8() % s.srcWidth;
  s.srcRoiY = in.U8() % s.srcHeight;
  s.transformKind = kf::WarpTransformPerspective;
  s.dataType = kf::WarpDataType8u;
  s.channels = 4;
  const double base[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) s.coeffs[i] = base[i] + in.Coord(i == 2 || i == 5 ? 0.25 : 1.0 / 256);
  s.borderType = in.U8();
  s.rangeTestRows = in.U8() < 40;
  s.smoothEdge = in.U8() < 40;
  for (double& v : s.dstQuad) v = in.Coord(0.25);
  s.orientation = in.U8() % 3;
  s.cubicB = in.Coord(1.0 / 128);
  s.cubicC = in.Coord(1.0 / 128);
  for (double& v : s.borderValue) v = in.Coord(2.0);
  s.roiGiven = in.U8() & 1;
  // Tables over any rows near the destination, any columns.
  std::vector<kf::WarpSpan> inner, outer;
  auto table = [&](std::vector<kf::WarpSpan>& t, int32_t* first, int32_t* last,
                   const kf::WarpSpan** ptr) {
    const int32_t f = static_cast<int32_t>(in.U8() % (s.dstHeight + 6)) - 3;
    const int32_t n = in.U8() % (s.dstHeight + 4);
    for (int32_t i = 0; i < n; ++i)
      t.push_back({static_cast<int32_t>(in.U8() % (s.dstWidth + 10)) - 5,
                   static_cast<int32_t>(in.U8() % (s.dstWidth + 10)) - 5});
    *first = f;
    *last = f + n - 1;
    *ptr = (t.empty() || in.U8() < 10) ? nullptr : t.data();
  };
  table(inner, &s.firstRow, &s.lastRow, &s.spans);
  table(outer, &s.outerFirstRow, &s.outerLastRow, &s.outerSpans);
  Block spec(sizeof s);
  std::memcpy(spec.p, &s, sizeof s);
  const EnginePoint offset{in.U8() % s.dstWidth, in.U8() % s.dstHeight};
  const EngineSize tile{1 + in.U8() % 70, 1 + in.U8() % 70};
  const int32_t cutW = std::min(tile.width, s.dstWidth - offset.x);
  const int32_t cutH = std::min(tile.height, s.dstHeight - offset.y);
  Picture dst(s.dstWidth, s.dstHeight, offset.x, offset.y, offset.x + cutW - 1,
              offset.y + cutH - 1);
  // Readable source: the image, and one pixel beyond a side whose in-memory
  // bit the bicubic warp reads.
  const bool cubic = s.interpolation == 6;
  const int32_t b = s.borderType;
  const int32_t loX = cubic && (b & 0x40) ? -1 : 0, loY = cubic && (b & 0x10) ? -1 : 0;
  const int32_t hiX = s.srcWidth - 1 + (cubic && (b & 0x80) ? 1 : 0);
  const int32_t hiY = s.srcHeight - 1 + (cubic && (b & 0x20) ? 1 : 0);
  Picture src(s.srcWidth + 2, s.srcHeight + 2, 1 + loX, 1 + loY, 1 + hiX, 1 + hiY);
  int32_t workSize = 0;
  if (WarpQueryWorkSize(&s, tile, &workSize) < 0) Fail("the work-size query refused a tile");
  Block work(static_cast<size_t>(workSize));
  using Entry = EngineStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, EnginePoint,
                                 EngineSize, const void*, void*);
  const Entry entry = s.interpolation == 1   ? &WarpPerspectiveNearest4x8
                      : s.interpolation == 2 ? &WarpPerspectiveLinear4x8
                                             : &WarpPerspectiveCubic4x8;
  const unsigned before = _mm_getcsr() & 0x8810u;
  entry(src.At(1 + s.srcRoiX, 1 + s.srcRoiY), src.Stride(), dst.At(offset.x, offset.y),
        dst.Stride(), offset, tile, spec.p, work.p);
  if ((_mm_getcsr() & 0x8810u) != before) Fail("the control bits changed");
}

void AffineCubicTiles(Bytes& in, const kf::WarpHelpers* h) {
  const int32_t srcW = 1 + in.U8() % 12, srcH = 1 + in.U8() % 12;
  const int32_t dstW = 1 + in.U8() % 40, dstH = 1 + in.U8() % 40;
  double c[6];
  const uint8_t kind = in.U8();
  for (double& v : c) v = in.Coord(kind & 1 ? 0.05 : 4.0);
  if (kind & 2) {
    const double a = in.U8() * 0.0246, k = 0.25 + in.U8() / 64.0;
    c[0] = k * std::cos(a), c[1] = k * std::sin(a), c[3] = -k * std::sin(a), c[4] = k * std::cos(a);
  }
  kf::WarpSpec s;
  std::memset(&s, 0, sizeof s);
  s.magic = kf::WarpMagicAffine;
  s.srcWidth = s.srcRoiWidth = srcW;
  s.srcHeight = s.srcRoiHeight = srcH;
  s.dstWidth = dstW;
  s.dstHeight = dstH;
  s.dataType = kf::WarpDataType8u;
  s.interpolation = kf::WarpInterpolationCubic;
  s.channels = 4;
  std::memcpy(s.coeffs, c, sizeof c);
  s.coeffs[8] = 1.0;
  s.cubicB = in.Coord(2.0);
  s.cubicC = in.Coord(2.0);
  for (double& v : s.borderValue) v = in.Coord(64.0);
  static const int32_t borders[] = {0x07, 0xF0, 0xF7, 0x01, 0x06, 0x81, 0x67, 0xF6, 0x16, 0x31};
  s.borderType = borders[in.U8() % 10];
  // Inner table: positions at least one pixel inside; outer: inside the
  // source; or fuzzed runs.
  std::vector<kf::WarpSpan> inner(static_cast<size_t>(dstH)), outer(static_cast<size_t>(dstH));
  const bool fuzzedRuns = in.U8() < 60;
  const bool inMem = (s.borderType & 0xF0) == 0xF0;
  for (int32_t y = 0; y < dstH; ++y) {
    kf::WarpSpan a{1, 0}, b{1, 0};
    const double lo = inMem ? 0.0 : 1.0;
    for (int32_t x = 0; x < dstW; ++x) {
      const double X = c[0] * x + c[1] * y + c[2], Y = c[3] * x + c[4] * y + c[5];
      if (X >= lo && X <= srcW - 1 - lo && Y >= lo && Y <= srcH - 1 - lo) {
        if (a.first > a.last) a.first = x;
        a.last = x;
      }
      if (X >= 0 && X <= srcW - 1 && Y >= 0 && Y <= srcH - 1) {
        if (b.first > b.last) b.first = x;
        b.last = x;
      }
    }
    if (fuzzedRuns) {
      a = {in.Shifted(50, -4), in.Shifted(50, -4)};
      b = {in.Shifted(50, -4), in.Shifted(50, -4)};
    }
    inner[static_cast<size_t>(y)] = a;
    outer[static_cast<size_t>(y)] = b;
  }
  const int32_t skip = in.U8() % 4;
  s.firstRow = skip;
  s.lastRow = dstH - 1 - (in.U8() % 3);
  if (s.lastRow < s.firstRow) s.firstRow = -1, s.lastRow = -2;
  s.spans = s.firstRow >= 0 ? inner.data() + skip : nullptr;
  const int32_t outerSkip = in.U8() % 3;
  if (in.U8() & 1) {
    s.outerFirstRow = outerSkip;
    s.outerLastRow = dstH - 1;
    s.outerSpans = outer.data() + outerSkip;
  } else {
    s.outerFirstRow = -1;
    s.outerLastRow = -2;
  }
  if (in.U8() < 30) {
    s.smoothEdge = 1;
    for (double& v : s.dstQuad) v = in.Coord(0.25);
    s.orientation = in.U8() % 2;
  }
  const int64_t x0 = in.Small(dstW + 2), y0 = in.Small(dstH + 2);
  const int64_t tw = in.Small(48), th = in.Small(48);
  const bool valid = x0 >= 0 && y0 >= 0 && x0 < dstW && y0 < dstH && tw > 0 && th > 0;
  const int64_t cw = valid ? std::min<int64_t>(tw, dstW - x0) : 0;
  const int64_t ch = valid ? std::min<int64_t>(th, dstH - y0) : 0;
  Picture dst(dstW, dstH, static_cast<int32_t>(x0), static_cast<int32_t>(y0),
              static_cast<int32_t>(x0 + cw - 1), static_cast<int32_t>(y0 + ch - 1));
  // The source with a one-pixel frame, readable exactly where the in-memory
  // bits promise.
  const int32_t bt = s.borderType & 0xF0;
  Picture src(srcW + 2, srcH + 2, (bt & 0x40) ? 0 : 1, (bt & 0x10) ? 0 : 1,
              (bt & 0x80) ? srcW + 1 : srcW, (bt & 0x20) ? srcH + 1 : srcH);
  Block work(16);
  const int64_t at[2] = {x0, y0};
  int64_t size[2] = {tw, th};
  uint8_t* tileStart = valid ? dst.At(x0, y0) : dst.At(0, 0);
  const unsigned before = _mm_getcsr() & 0x8810u;
  const EngineStatus st = h->affineCubicDriver(src.At(1, 1), src.Stride(), tileStart, dst.Stride(),
                                               at, size, &s, work.p);
  if ((_mm_getcsr() & 0x8810u) != before) Fail("the control bits changed");
  if (!valid && st >= 0 && st != kf::StatusNothingToDo) Fail("a bicubic tile outside was accepted");
}

// Case 11: one row function of the forced level on a tile, its rows and
// span tables as the tile kernel relates them.
void AffineCubicRows(Bytes& in, const kf::WarpHelpers* h) {
  const int32_t srcW = 2 + in.U8() % 10, srcH = 2 + in.U8() % 10;
  const int32_t xMin = in.U8() % 8, xMax = xMin + in.U8() % 12;
  const int32_t yMin = in.U8() % 6, yMax = yMin + in.U8() % 8;
  // Mostly positions within a few pixels of the source, where the taps
  // straddle its edges; sometimes anything.
  double c[6];
  const bool wild = in.U8() < 40;
  for (int i = 0; i < 6; ++i) c[i] = in.Coord(wild ? 4.0 : (i == 2 || i == 5) ? 0.06 : 0.01);
  const double b = in.Coord(2.0), cc = in.Coord(2.0);
  const uint8_t form = in.U8() % 4, bits = in.U8();
  const kf::AffineCubicRowSet* set = (bits & 1) ? h->affineCubicRows64 : h->affineCubicRows;
  // The tap box: 0 or -1 below, W - 1 or W above, as the kernel passes it
  // (the in-memory form always with the margin on every side).
  const bool inMem = form == 0;
  const int32_t loX = inMem || (form == 2 && (bits & 2)) ? -1 : 0;
  const int32_t loY = inMem || (form == 2 && (bits & 4)) ? -1 : 0;
  const int32_t hiX = srcW - 1 + (inMem || (bits & 8) ? 1 : 0);
  const int32_t hiY = srcH - 1 + (inMem || (bits & 16) ? 1 : 0);
  // Rows: the outer ones inside the tile, the inner ones inside those.
  int32_t first = yMin + in.U8() % 3, last = yMax - in.U8() % 3;
  if (in.U8() < 20) last = first - 1;
  int32_t innerFirst = first + in.U8() % 3, innerLast = last - in.U8() % 3;
  if (innerLast < innerFirst || in.U8() < 40) innerFirst = yMin, innerLast = yMin - 1;
  std::vector<kf::WarpSpan> outer(16), inner(16);
  for (auto& e : outer) e = {in.Shifted(30, -6), in.Shifted(30, -6)};
  for (auto& e : inner) e = {in.Shifted(30, -6), in.Shifted(30, -6)};
  const uint8_t border[4] = {in.U8(), in.U8(), in.U8(), in.U8()};
  // The readable part starts at an even column of a picture of odd width
  // (an 8-byte aligned row step), so that ASan sees a read one pixel left
  // of the box too.
  const int32_t ox = loX < 0 ? 3 : 2, oy = 1;
  const int32_t picW = (ox + srcW + 2) | 1;
  Picture src(picW, srcH + 3, ox + loX, oy + loY, ox + hiX, oy + hiY);
  Picture dst((xMax + 3) | 1, yMax + 3, xMin, yMin, xMax, yMax);
  const kf::WarpSpan* innerAt = inner.data();
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | 0x8800u);
  EngineStatus st = 0;
  switch (form) {
    case 0:
      st = set->spans(src.At(ox, oy), src.Stride(), dst.At(0, first), dst.Stride(), xMin, xMax,
                      first, last, outer.data(), c, hiX, hiY, b, cc);
      break;
    case 1:
      st = set->constant(src.At(ox, oy), src.Stride(), dst.At(0, first), dst.Stride(), xMin, xMax,
                         first, last, outer.data(), innerFirst, innerLast, innerAt, c, hiX, hiY,
                         b, cc, border);
      break;
    case 2:
      st = set->transparent(src.At(ox, oy), src.Stride(), dst.At(0, first), dst.Stride(), xMin,
                            xMax, first, last, outer.data(), innerFirst, innerLast, innerAt, c,
                            loX, hiX, loY, hiY, b, cc);
      break;
    default:
      st = set->replicate(src.At(ox, oy), src.Stride(), dst.At(0, yMin), dst.Stride(), xMin, xMax,
                          yMin, yMax, innerFirst, innerLast, innerAt, c, hiX, hiY, b, cc);
      break;
  }
  _mm_setcsr(saved);
  if (st != 0 && st != kf::StatusNoOverlap) Fail("a row function returned another status");
  if (st != 0 && (form == 1 || form == 3)) Fail("the constant or replicate rows returned 30");
}

void RowCoords(Bytes& in, const kf::WarpHelpers* h, int level) {
  const int32_t count = static_cast<int32_t>(in.U16() % 708) - 4;
  const size_t offset = in.U8() % 32;
  const int32_t xStart = in.Small(4096) - 2048;
  double t[6];
  for (int i = 0; i < 6; ++i) t[i] = in.Coord(i < 3 ? 16.0 : 1.0 / 64);
  if (in.U8() & 1) t[2] += 1.0;  // W near 1, not near 0
  const size_t bytes = 16 * static_cast<size_t>(std::max(count, 0));
  // The doubles start `offset` bytes into the block; those bytes stay
  // poisoned (to the shadow's granularity), the end is the block's end.
  Block block(offset + bytes);
  ASAN_POISON_MEMORY_REGION(block.p, offset + bytes);
  ASAN_UNPOISON_MEMORY_REGION(block.p + offset, bytes);
  double* out = reinterpret_cast<double*>(block.p + offset);
  h->perspectiveRowCoords(out, count, xStart, t[0], t[1], t[2], t[3], t[4], t[5]);
  ASAN_UNPOISON_MEMORY_REGION(block.p, offset + bytes);
  if (count <= 0) return;
  const std::vector<double> want = kf::testing::perspective_model::RowCoords(
      level, reinterpret_cast<uintptr_t>(out) + 8 * static_cast<uintptr_t>(count), count, xStart,
      t[0], t[1], t[2], t[3], t[4], t[5]);
  for (size_t i = 0; i < want.size(); ++i) {
    double got;
    std::memcpy(&got, block.p + offset + 8 * i, sizeof got);
    if (std::isnan(got) && std::isnan(want[i])) continue;
    if (std::memcmp(&got, &want[i], sizeof got) != 0) Fail("row coordinates differ from the model");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  int level = in.U8() % kf::testing::kLevelCount;
  if (!kf::testing::ForceCpuLevel(level)) {
    kf::testing::RestoreCpuLevel();
    level = kf::testing::CurrentCpuLevel();
  }
  const kf::WarpHelpers* h = kf::WarpHelpersForTesting(level);
  const uint8_t pick = in.U8();
  switch (pick >= 224   ? 6 + pick % 2
          : pick >= 192 ? 8 + pick % 3
          : pick >= 184 ? 12
          : pick >= 160 ? 11
                        : pick % 6) {
    case 0: FromQuad(in); break;
    case 1: WorkSize(in); break;
    case 2: Tiles(in); break;
    case 3: Smooth(in, h); break;
    case 4: Fill(in, h); break;
    case 6: PerspectiveSetup(in); break;
    case 7: QuadSetup(in); break;
    case 8: AffineTiles(in, h); break;
    case 9: Perspective(in); break;
    case 10: AffineCubicTiles(in, h); break;
    case 11: AffineCubicRows(in, h); break;
    case 12: RowCoords(in, h, level); break;
    default: Clip(in, h); break;
  }
  return 0;
}
