// Cubic and Lanczos resize of 8-bit four-channel tiles with float weights:
// the entry points, their drivers and float paths, and the four- and
// six-tap kernels.
//
// The interior of a tile runs through a ring of float rows: every source
// row it needs is filtered horizontally once, and each destination row is
// a vertical blend of the 4 (or 6) rows of its window. Positions whose taps
// leave the source are border strips: below level 5 each strip pixel is
// computed directly from its clamped taps; level 5 runs the whole tile
// through the ring, clamping the rows and edge columns it filters.
#include <immintrin.h>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/resize/cubic_lanczos.h"
#include "engine/resize/fixed_taps.h"
#include "engine/resize/float_rows.h"
#include "engine/resize/float_simd.h"
#include "engine/resize/resize_frame.h"
#include "engine/resize/resize_spec.h"
#include "engine/resize/row_ring.h"

KF_LEVEL_BEGIN

namespace {

// Ring of T float row slots that the interior pass and the level-5 border pass fill through a
// filter callback and read back in BlendRow.
template <int T>
using FloatRing = Ring<T, float>;

// Writes one destination row as the weighted sum of the T ring slots with T vertical weights.
// count is four times the pixel width, one float per channel. The four-tap form passes the slots
// one by one, while the six-tap form takes the array.
template <int T>
inline void BlendRow(uint8_t* out, uint32_t count, const float* weights, const FloatRing<T>& ring) {
  if constexpr (T == 4) {
    FloatRowV4(out, count, weights, ring.slot[0], ring.slot[1], ring.slot[2], ring.slot[3]);
  } else {
    FloatRowV6(out, count, weights, ring.slot);
  }
}

// Horizontal pass of one source row into a float row. Unlike BlendRow, count here is the pixel
// width, and columnOffsets with weights supply T taps per output pixel.
template <int T>
inline void FilterRow(const uint8_t* row, uint32_t count, const int32_t* columnOffsets,
                      const float* weights, float* out) {
  if constexpr (T == 4) {
    FloatRowH4(row, count, columnOffsets, weights, out);
  } else {
    FloatRowH6(row, count, columnOffsets, weights, out);
  }
}

// The caller must guarantee that every tap of every output pixel lies in readable source memory.
// rowOffsets give each destination row's source row relative to src. RingWalk filters each needed
// source row once, then blends each destination row from the ring.
template <int T>
void InteriorKernel(const uint8_t* src, uint8_t* dst, int64_t srcStep, int64_t dstStep,
                    int32_t width, int32_t height, const int32_t* rowOffsets,
                    const int32_t* columnOffsets, const float* weightsY, const float* weightsX,
                    float* const* rows) {
  // An empty or negative tile returns before RingWalk reads rowOffsets and before anything is
  // written.
  if (width <= 0 || height <= 0) return;
  auto filter = [&](int32_t row, float* out) {
    // row is an int32 index but srcStep is int64, so the byte offset is formed in 64 bits.
    FilterRow<T>(src + row * srcStep, static_cast<uint32_t>(width), columnOffsets, weightsX, out);
  };
  auto blend = [&](int32_t j, const FloatRing<T>& ring) {
    // weightsY is already offset to the tile's first row, so destination row j uses the T
    // consecutive weights at T * j.
    BlendRow<T>(dst + j * dstStep, 4 * static_cast<uint32_t>(width), weightsY + T * j, ring);
  };
  RingWalk<T, float>(rows, rowOffsets, height, filter, blend);
}

// ---- Border strips, levels 0 to 4 -------------------------------------------------

inline int32_t Clamp(int32_t v, int32_t last) { return v < 0 ? 0 : v > last ? last : v; }

#if KF_LEVEL < 5
// Horizontal sum of one tap row (t: taps, w: weights) in the strips' order.
template <int T>
inline V4 BorderSumH(const V4* t, const V4* w) {
  // Every level sums the same products but groups them differently, and the FMA forms round once
  // per fused step. Results can therefore differ in the last bits between levels, so keep each
  // level's order as it is when editing.
  if constexpr (T == 4) {
#if KF_LEVEL <= 1
    return Add(Add(Add(Mul(t[0], w[0]), Mul(t[1], w[1])), Mul(t[2], w[2])), Mul(t[3], w[3]));
#elif KF_LEVEL <= 3
    return Add(Add(Mul(t[0], w[0]), Mul(t[1], w[1])), Add(Mul(t[2], w[2]), Mul(t[3], w[3])));
#else
    return Add(Fma(t[1], w[1], Mul(t[2], w[2])), Fma(t[0], w[0], Mul(t[3], w[3])));
#endif
  } else {
#if KF_LEVEL <= 1
    V4 s = Mul(t[0], w[0]);
    for (int k = 1; k < 6; ++k) s = Add(s, Mul(t[k], w[k]));
    return s;
#elif KF_LEVEL <= 3
    return Add(Add(Add(Add(Mul(t[0], w[0]), Mul(t[1], w[1])), Add(Mul(t[2], w[2]), Mul(t[3], w[3]))),
                   Mul(t[4], w[4])),
               Mul(t[5], w[5]));
#else
    return Add(Fma(t[1], w[1], Fma(t[2], w[2], Mul(t[4], w[4]))),
               Fma(t[0], w[0], Fma(t[3], w[3], Mul(t[5], w[5]))));
#endif
  }
}

// Vertical sum of the row sums h with the row weights q.
template <int T>
inline V4 BorderSumV(const V4* h, const V4* q) {
  // The same per-level grouping rule as BorderSumH, applied to the T row sums.
  if constexpr (T == 4) {
#if KF_LEVEL <= 1
    return Add(Add(Add(Mul(h[0], q[0]), Mul(h[1], q[1])), Mul(h[2], q[2])), Mul(h[3], q[3]));
#elif KF_LEVEL <= 3
    return Add(Add(Mul(h[0], q[0]), Mul(h[1], q[1])), Add(Mul(h[2], q[2]), Mul(h[3], q[3])));
#else
    return Fma(h[3], q[3], Fma(h[2], q[2], Fma(h[0], q[0], Mul(h[1], q[1]))));
#endif
  } else {
#if KF_LEVEL <= 1
    V4 s = Mul(h[0], q[0]);
    for (int k = 1; k < 6; ++k) s = Add(s, Mul(h[k], q[k]));
    return s;
#elif KF_LEVEL <= 3
    return Add(Add(Add(Add(Mul(h[0], q[0]), Mul(h[1], q[1])), Add(Mul(h[2], q[2]), Mul(h[3], q[3]))),
                   Mul(h[4], q[4])),
               Mul(h[5], q[5]));
#else
    return Add(Fma(h[5], q[5], Fma(h[3], q[3], Mul(h[0], q[0]))),
               Fma(h[4], q[4], Fma(h[2], q[2], Mul(h[1], q[1]))));
#endif
  }
}

// One strip pixel from its T x T taps; rows are clamped to the source when
// `clampRows`, columns on each side whose strip count is not 0.
template <int T>
void BorderPixel(const FloatBorderArgs& a, int32_t i, int32_t j, bool clampRows) {
  // Taps before the centre column: 1 for four taps, 2 for six. With base 0 and T = 4 the window is
  // -1 .. 2.
  constexpr int32_t before = T / 2 - 1;
  // rowOffsets are relative to originY, so adding it gives an absolute source row that can be
  // compared with srcHeight.
  const int32_t baseRow = a.rowOffsets[i] + a.originY;
  // columnOffsets are byte offsets from originXBytes; dividing by 4 bytes per pixel gives the
  // absolute source column.
  const int32_t baseColumn = (a.columnOffsets[j] + a.originXBytes) / 4;
  int32_t columnBytes[T];
  for (int k = 0; k < T; ++k) {
    int32_t c = baseColumn - before + k;
    // Only a side that has a strip is clamped. Negative columns go to 0 and columns past the right
    // edge go to srcWidth - 1, e.g. column -1 becomes 0.
    if (a.leftColumns != 0 && c < 0) c = 0;
    if (a.rightColumns != 0 && c > a.srcWidth - 1) c = a.srcWidth - 1;
    // Converts back to a byte offset from the tile's source origin, the form the row pointer p
    // needs.
    columnBytes[k] = 4 * c - a.originXBytes;
  }
  // Weights are indexed by absolute destination column and row. The 64-bit cast keeps T * index
  // from overflowing int32.
  const float* wx = a.weightsX + T * static_cast<int64_t>(a.x0 + j);
  const float* wy = a.weightsY + T * static_cast<int64_t>(a.y0 + i);
  V4 w[T], q[T], h[T];
  for (int k = 0; k < T; ++k) {
    w[k] = Splat1(wx[k]);
    q[k] = Splat1(wy[k]);
  }
  for (int r = 0; r < T; ++r) {
    int32_t row = baseRow - before + r;
    // Only top and bottom strip rows clamp vertically, e.g. row -1 reads row 0. Left and right
    // strip rows lie between those strips, where every source row is inside.
    if (clampRows) row = Clamp(row, a.srcHeight - 1);
    // The clamped absolute row is made relative to originY again because src points at that row.
    const uint8_t* p = a.src + static_cast<int64_t>(row - a.originY) * a.srcStep;
    V4 t[T];
    for (int k = 0; k < T; ++k) t[k] = LoadPixel(p + columnBytes[k]);
    h[r] = BorderSumH<T>(t, w);
  }
  // dst is tile-relative, with 4 bytes per pixel.
  StorePixel(a.dst + i * a.dstStep + 4 * static_cast<int64_t>(j), BorderSumV<T>(h, q));
}

template <int T>
void BorderStrips(const FloatBorderArgs& a) {
  // Top strip: every column, with row clamping.
  for (int32_t i = 0; i < a.topRows; ++i)
    for (int32_t j = 0; j < a.width; ++j) BorderPixel<T>(a, i, j, true);
  // Rows between the strips get only their left and right columns, since the interior kernel fills
  // the middle.
  for (int32_t i = a.topRows; i < a.height - a.bottomRows; ++i) {
    for (int32_t j = 0; j < a.leftColumns; ++j) BorderPixel<T>(a, i, j, false);
    for (int32_t j = a.width - a.rightColumns; j < a.width; ++j) BorderPixel<T>(a, i, j, false);
  }
  const int32_t firstBottom = a.height - a.bottomRows;
  // Starting at 0 when bottomRows exceeds height keeps i non-negative. Rows that fall in both
  // strips are written twice, with the same value each time.
  for (int32_t i = firstBottom < 0 ? 0 : firstBottom; i < a.height; ++i)
    for (int32_t j = 0; j < a.width; ++j) BorderPixel<T>(a, i, j, true);
}

#else  // KF_LEVEL >= 5

// The whole tile through the ring: the middle columns with the interior
// pass, the strip columns with the edge pass; in the top and bottom strips
// every source row entering the window is clamped to the picture.
template <int T>
void BorderRing(const FloatBorderArgs& a) {
  // An empty tile returns before rowOffsets[0] is read.
  if (a.width <= 0 || a.height <= 0) return;
  // Both weight pointers are moved to the tile's first column and row, so later indexes are
  // tile-relative.
  const float* wx = a.weightsX + T * static_cast<int64_t>(a.x0);
  const float* wy = a.weightsY + T * static_cast<int64_t>(a.y0);
  // Columns whose taps need no clamping. This is zero or less when the strips cover the tile, and
  // then only the edge pass runs.
  const int32_t middle = a.width - a.leftColumns - a.rightColumns;
  bool clampRows = false;
  auto filter = [&](int32_t row, float* out) {
    // filter reads clampRows at call time, so it must be set before each RingStart or RingAdvance.
    // The row is made absolute, clamped to 0 .. srcHeight - 1, then made relative again.
    if (clampRows) row = Clamp(row + a.originY, a.srcHeight - 1) - a.originY;
    const uint8_t* p = a.src + row * a.srcStep;
    // The middle span starts leftColumns pixels in, so offsets, weights (T per pixel) and output
    // (4 floats per pixel) are all shifted by that many.
    if (middle > 0)
      FilterRow<T>(p, static_cast<uint32_t>(middle), a.columnOffsets + a.leftColumns,
                   wx + T * a.leftColumns, out + 4 * a.leftColumns);
    // The edge pass gets srcWidth and both strip counts to fill the strip columns that the middle
    // pass skips.
    if constexpr (T == 4) {
      FloatRowH4Edge(p, out, a.originXBytes, a.srcWidth, a.width, a.columnOffsets, wx,
                     a.leftColumns, a.rightColumns);
    } else {
      FloatRowH6Edge(p, out, a.originXBytes, a.srcWidth, a.width, a.columnOffsets, wx,
                     a.leftColumns, a.rightColumns);
    }
  };
  const int32_t firstBottom = a.height - a.bottomRows;
  auto inStrip = [&](int32_t i) { return i < a.topRows || i >= firstBottom; };
  FloatRing<T> ring;
  // Set before RingStart so the rows loaded for the first window follow row 0's strip membership.
  clampRows = inStrip(0);
  RingStart<T>(ring, a.floatRows, a.rowOffsets[0], filter);
  for (int32_t i = 0; i < a.height; ++i) {
    // Rows entering the window for destination row i are clamped only when i is in a strip. Middle
    // rows rely on the window staying inside the source.
    clampRows = inStrip(i);
    RingAdvance<T>(ring, a.rowOffsets[i], filter);
    BlendRow<T>(a.dst + i * a.dstStep, 4 * static_cast<uint32_t>(a.width), wy + T * i, ring);
  }
}
#endif

// ---- Float paths ----------------------------------------------------------------

EngineStatus FloatPath(const uint8_t* src, int64_t srcStep, uint8_t* dst, int64_t dstStep,
                       int64_t x0, int64_t y0, int64_t width, int64_t height, uint32_t border,
                       const ResizeSpec& spec, void* workBuffer, bool lanczosLayout) {
  // The border type is checked before the tile frame writes anything into the work buffer.
  if (!BorderTypeAccepted(border)) return StatusBorderError;
  TileFrame f;
  // The Lanczos layout starts from the work buffer rounded up to 64 bytes; the cubic layout starts
  // at the buffer as given.
  unsigned char* tablesEnd =
      lanczosLayout
          ? BeginTileFrame(spec, x0, y0, width, height, AlignUp<void>(workBuffer, 64), 32, f)
          : BeginTileFrame(spec, x0, y0, width, height, workBuffer, 1, f);
  // Cubic always uses four taps. Lanczos uses 2 x radius, so radius 2 gives four and radius 3
  // gives six, and any other radius is refused.
  int taps = 4;
  if (spec.method == MethodLanczos) {
    if (spec.radiusX != 2 && spec.radiusX != 3) return StatusUnsupportedMode;
    taps = 2 * spec.radiusX;
  }
  const float* weightsY = spec.axisY.floatWeights;
  const float* weightsX = spec.axisX.floatWeights;
  // Only the first taps entries are set, by carve.
  float* rows[6];
  // The ring rows sit 32-byte aligned after the tables. Each takes 16 bytes (four floats) per
  // column, passed through RoundUp32 and divided by 4 to count floats. carve reruns for every span
  // because the width changes, reusing the same memory.
  auto carve = [&](int64_t columns) {
    float* p = AlignUp<float>(tablesEnd, 32);
    const int64_t rowFloats = RoundUp32(16 * columns) / 4;
    for (int k = 0; k < taps; ++k) rows[k] = p + k * rowFloats;
  };
  // top and left are tile-relative, while the weight tables are indexed by absolute destination
  // position, y0 + top and x0 + left.
  auto interior = [&](int64_t top, int64_t left, int64_t rowCount, int64_t columns) {
    carve(columns);
    auto kernel = taps == 4 ? Float4InteriorKernel : Float6InteriorKernel;
    kernel(src, dst + top * dstStep + 4 * left, srcStep, dstStep, static_cast<int32_t>(columns),
           static_cast<int32_t>(rowCount), f.rowOffsets + top, f.columnOffsets + left,
           weightsY + taps * (y0 + top), weightsX + taps * (x0 + left), rows);
  };
  auto strips = [&] {
#if KF_LEVEL >= 5
    // Here the ring rows must cover the full tile width, not only an interior span.
    carve(f.width);  // the level-5 border kernel runs the whole tile through the ring
#endif
    const FloatBorderArgs a{StripArgs(src, dst, srcStep, dstStep, spec, f, weightsY, weightsX),
                            rows};
    if (taps == 4) {
      Float4BorderKernel(a);
    } else {
      Float6BorderKernel(a);
    }
  };
  // SplitTile decides which parts of the tile go to the strips callback and which to interior.
  SplitTile(spec, border, f, strips, interior, KF_LEVEL >= 5);
  return StatusOk;
}

// The fixed-point branch (weightFormat 1): Q14 weight tables, 16-bit row
// rings. No builder of this engine writes such a spec; a spec that selects
// the branch without its tables is refused.
EngineStatus FixedPointPath(const uint8_t* src, int64_t srcStep, uint8_t* dst, int64_t dstStep,
                            int64_t x0, int64_t y0, int64_t width, int64_t height,
                            uint32_t border, const ResizeSpec& spec, void* workBuffer) {
  // The same border and radius checks as FloatPath.
  if (!BorderTypeAccepted(border)) return StatusBorderError;
  int taps = 4;
  if (spec.method == MethodLanczos) {
    if (spec.radiusX != 2 && spec.radiusX != 3) return StatusUnsupportedMode;
    taps = 2 * spec.radiusX;
  }
  const int16_t* weightsY = spec.axisY.fixedWeights;
  const int16_t* weightsX = spec.axisX.fixedWeights;
  // A spec that selects this branch without both Q14 tables is refused before the work buffer is
  // touched.
  if (!weightsY || !weightsX) return StatusContextMismatch;
  TileFrame f;
  unsigned char* tablesEnd =
      BeginTileFrame(spec, x0, y0, width, height, AlignUp<void>(workBuffer, 64), 32, f);
  auto interior = [&](int64_t top, int64_t left, int64_t rowCount, int64_t columns) {
    int16_t* rows[6];
    int16_t* p = AlignUp<int16_t>(tablesEnd, 32);
    // Each ring row holds four int16 values (8 bytes) per column, passed through RoundUp32 and
    // halved to count values.
    const int64_t rowValues = RoundUp32(8 * columns) / 2;
    for (int k = 0; k < taps; ++k) rows[k] = p + k * rowValues;
    auto kernel = taps == 4 ? Fixed4InteriorKernel : Fixed6InteriorKernel;
    kernel(src, dst + top * dstStep + 4 * left, srcStep, dstStep, static_cast<int32_t>(columns),
           static_cast<int32_t>(rowCount), f.rowOffsets + top, f.columnOffsets + left,
           weightsY + taps * (y0 + top), weightsX + taps * (x0 + left), rows);
  };
  auto strips = [&] {
    // The strips here get no ring rows, so nothing is carved for them.
    const FixedBorderArgs a = StripArgs(src, dst, srcStep, dstStep, spec, f, weightsY, weightsX);
    if (taps == 4) {
      Fixed4BorderKernel(a);
    } else {
      Fixed6BorderKernel(a);
    }
  };
  SplitTile(spec, border, f, strips, interior);
  return StatusOk;
}

EngineStatus FilterResizeDriver(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                int64_t dstStep, const int64_t* dstOffset, const int64_t* dstSize,
                                uint32_t border, const ResizeSpec& spec, void* workBuffer,
                                bool lanczos) {
  // Index 0 of the offset and size arrays is x, and index 1 is y.
  if (spec.weightFormat == WeightFormatFixed16)
    return FixedPointPath(src, srcStep, dst, dstStep, dstOffset[0], dstOffset[1], dstSize[0],
                          dstSize[1], border, spec, workBuffer);
  return FloatPath(src, srcStep, dst, dstStep, dstOffset[0], dstOffset[1], dstSize[0], dstSize[1],
                   border, spec, workBuffer, lanczos);
}

EngineStatus FilterResizeCall(int32_t method, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                              int32_t dstStep, EnginePoint dstOffset, EngineSize dstSize,
                              int32_t border, const void* spec, void* workBuffer) {
  const ResizeSpec* s = nullptr;
  const uint32_t borderType = static_cast<uint32_t>(border);
  // CheckResizeCall validates the call and yields the typed spec. s is only dereferenced after it
  // returns StatusOk.
  EngineStatus status = CheckResizeCall({method, false, true}, borderType, src, dst, spec,
                                        workBuffer, dstOffset, dstSize, &s);
  if (status != StatusOk) return status;
  // Widened to 64 bits for the drivers' offset arithmetic.
  const int64_t offset[2] = {dstOffset.x, dstOffset.y};
  const int64_t size[2] = {dstSize.width, dstSize.height};
  status = FilterResizeDriver(src, srcStep, dst, dstStep, offset, size, borderType, *s, workBuffer,
                              method == MethodLanczos);
  // The final status comes from ResizeCallResult, which also sees the spec and the destination
  // size.
  return ResizeCallResult(status, *s, dstSize);
}

}  // namespace

void Float4InteriorKernel(const uint8_t* src, uint8_t* dst, int64_t srcStep, int64_t dstStep,
                          int32_t width, int32_t height, const int32_t* rowOffsets,
                          const int32_t* columnOffsets, const float* weightsY,
                          const float* weightsX, float* const* rows) {
  InteriorKernel<4>(src, dst, srcStep, dstStep, width, height, rowOffsets, columnOffsets, weightsY,
                    weightsX, rows);
}

void Float6InteriorKernel(const uint8_t* src, uint8_t* dst, int64_t srcStep, int64_t dstStep,
                          int32_t width, int32_t height, const int32_t* rowOffsets,
                          const int32_t* columnOffsets, const float* weightsY,
                          const float* weightsX, float* const* rows) {
  InteriorKernel<6>(src, dst, srcStep, dstStep, width, height, rowOffsets, columnOffsets, weightsY,
                    weightsX, rows);
}

#if KF_LEVEL >= 5
// At level 5 both border kernels run the whole tile through the ring.
void Float4BorderKernel(const FloatBorderArgs& a) { BorderRing<4>(a); }
void Float6BorderKernel(const FloatBorderArgs& a) { BorderRing<6>(a); }
#else
// Below level 5 only the four strips are computed, pixel by pixel.
void Float4BorderKernel(const FloatBorderArgs& a) { BorderStrips<4>(a); }
void Float6BorderKernel(const FloatBorderArgs& a) { BorderStrips<6>(a); }
#endif

// Cubic entry point; the border value argument is ignored.
EngineStatus ResampleCubic4x8(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              EnginePoint dstOffset, EngineSize dstSize, int32_t border,
                              const uint8_t* /*borderValue: never read*/, const void* spec,
                              void* workBuffer) {
  return FilterResizeCall(MethodCubic, src, srcStep, dst, dstStep, dstOffset, dstSize, border,
                          spec, workBuffer);
}

// Lanczos entry point; like the cubic one, it ignores the border value.
EngineStatus ResampleLanczos4x8(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                int32_t dstStep, EnginePoint dstOffset, EngineSize dstSize,
                                int32_t border, const uint8_t* /*borderValue: never read*/,
                                const void* spec, void* workBuffer) {
  return FilterResizeCall(MethodLanczos, src, srcStep, dst, dstStep, dstOffset, dstSize, border,
                          spec, workBuffer);
}

KF_LEVEL_END
