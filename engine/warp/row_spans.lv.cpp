// Row span tables of convex polygons, and the region set-up of perspective
// warps: the source boxes, the rectangle check and the destination rows
// (with their spans) of a box's image. Levels 4 and 5 fuse the span ends,
// the denominators of the rectangle check and the back-mapping; everything
// else is the same at every level.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "engine/core/level.h"
#include "engine/core/numeric.h"
#include "engine/core/status.h"
#include "engine/warp/warp_geometry.h"
#include "engine/warp/warp_setup.h"

// Turns convex polygons into per-row pixel spans and works out the geometry of the perspective
// regions. PolygonRowSpans walks two edge chains down from the top vertex and writes the span for
// row y at index y minus the first row. PolygonRows gives that row range after clipping, and
// ClipQuadRowSpans and PerspectiveRowSpans chain clip, PolygonRows and PolygonRowSpans in that
// order. WarpSourceBox chooses the inner and outer source boxes for a border and interpolation,
// and CheckPerspectiveRect decides whether a rectangle's perspective image can be used.
KF_LEVEL_BEGIN

namespace {

constexpr bool kFused = KF_LEVEL >= 4;

// An integral double known to fit, to int32.
inline int32_t ToInt(double x) { return _mm_cvttsd_si32(_mm_set_sd(x)); }

// a*b + c, fused at levels 4 and 5.
inline double MulAdd(double a, double b, double c) {
  if constexpr (kFused) {
    return std::fma(a, b, c);
  } else {
    return a * b + c;
  }
}

// (a x + k) + b y, the back-mapping's order.
inline double MapSum(double a, double b, double k, double x, double y) {
  if constexpr (kFused) {
    return std::fma(b, y, std::fma(a, x, k));
  } else {
    return (a * x + k) + b * y;
  }
}

// One side of the walk: the current edge starts at (xS, yS) and moves slope in x per unit of y.
struct Chain {
  int32_t end;  // end vertex of the current edge
  double xS, yS, slope;
};

}  // namespace

void PolygonRowSpans(const double* p, int32_t count, int32_t orientation, WarpSpan* spans) {
  if (count <= 0) return;
  // A single vertex gives one span at its floored x.
  if (count == 1) {
    const int32_t x = ToInt(FloorDouble(p[0]));
    spans[0] = {x, x};
    return;
  }
  // top is the first vertex with the smallest y; ties keep the lower index.
  int32_t top = 0;
  double minY = p[1], maxY = p[1];
  for (int32_t i = 1; i < count; ++i) {
    if (p[2 * i + 1] < minY) {
      minY = p[2 * i + 1];
      top = i;
    }
    if (p[2 * i + 1] > maxY) maxY = p[2 * i + 1];
  }
  const int64_t firstRow = ToInt(CeilDouble(minY));
  // Entries written stay within the rows the callers sized the table for,
  // whatever the polygon.
  const int64_t lastEntry = int64_t{ToInt(FloorDouble(maxY))} - firstRow;
  {
    // Entry 0 is preset from the x range of vertices 0 and 1, so it holds a value even if the walk
    // writes nothing for the first row.
    const double a = p[0], b = p[2];
    spans[0] = {ToInt(CeilDouble(a < b ? a : b)), ToInt(FloorDouble(a < b ? b : a))};
  }
  // fwd walks by rising index and bwd by falling index, both starting at top.
  Chain fwd{top, 0, 0, 0}, bwd{top, 0, 0, 0};
  // Both chains together visit each vertex once; the budget ends the walk
  // on any polygon.
  int32_t budget = count + 2;
  // Moves the chain to its next usable edge. It returns false when the budget runs out or skipping
  // reaches the other chain's end.
  auto advance = [&](Chain& c, const Chain& other, bool forward) {
    for (;;) {
      if (--budget < 0) return false;
      const int32_t s = c.end;
      const int32_t e = forward ? (s + 1 == count ? 0 : s + 1) : (s == 0 ? count - 1 : s - 1);
      c.end = e;
      const double dy = p[2 * e + 1] - p[2 * s + 1];
      const double slope = (p[2 * e] - p[2 * s]) / dy;
      // A horizontal edge is skipped; so is one too flat for its slope to be
      // a number (0 times that slope would give NaN span ends).
      if (dy == 0.0 || !std::isfinite(slope)) {
        if (e == other.end) return false;
        continue;
      }
      c.xS = p[2 * s];
      c.yS = p[2 * s + 1];
      c.slope = slope;
      return true;
    }
  };
  int64_t r = firstRow;
  for (;;) {
    // The chain whose end is higher advances. At the start both ends are the top vertex, so both
    // chains take their first edge.
    if (p[2 * fwd.end + 1] >= p[2 * bwd.end + 1]) {
      if (!advance(bwd, fwd, false)) return;
      if (bwd.yS >= p[2 * fwd.end + 1] && !advance(fwd, bwd, true)) return;
    } else if (!advance(fwd, bwd, true)) {
      return;
    }
    const double fy = p[2 * fwd.end + 1], by = p[2 * bwd.end + 1];
    // The current pair of edges covers rows up to the higher of their two ends.
    const int64_t last = ToInt(FloorDouble(fy < by ? fy : by));
    const int64_t from = r > firstRow ? r : firstRow;
    // Clamped to the table so no index passes lastEntry.
    const int64_t to = last < firstRow + lastEntry ? last : firstRow + lastEntry;
    for (int64_t y = from; y <= to; ++y) {
      const double yd = static_cast<double>(y);
      const double xF = MulAdd(yd - fwd.yS, fwd.slope, fwd.xS);
      const double xB = MulAdd(yd - bwd.yS, bwd.slope, bwd.xS);
      // orientation 0 puts the forward chain on the left.
      const double left = orientation == 0 ? xF : xB;
      const double right = orientation == 0 ? xB : xF;
      double first = CeilDouble(left);
      // A left end within 1e-13 above an integer keeps that pixel: 3.00000000000001 gives first =
      // 3, not 4. Likewise a right end of 6.99999999999999 gives 7.
      if ((left + 1.0) - first < 1e-13) first -= 1.0;
      double lastX = FloorDouble(right);
      if ((1.0 - right) + lastX < 1e-13) lastX += 1.0;
      spans[y - firstRow] = {ToInt(first), ToInt(lastX)};
    }
    r = last + 1;
    // The chains meet at the bottom vertex, which ends the walk.
    if (fwd.end == bwd.end) return;
  }
}

int32_t PolygonRows(const double* v, int32_t n, const double* rect, int32_t* firstRow,
                    int32_t* lastRow) {
  // Returns -1 for unusable vertices, 0 for no rows or columns, and 1 otherwise.
  if (n <= 0) return -1;
  double minX = v[0], maxX = v[0], minY = v[1], maxY = v[1];
  for (int32_t i = 0; i < n; ++i) {
    const double x = v[2 * i], y = v[2 * i + 1];
    if (!std::isfinite(x) || !std::isfinite(y)) return -1;
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  // Example: y in [2.3, 5.0] gives rows 3..5. y in [2.3, 2.7] gives 3..2, which is empty, so 0 is
  // returned after the rows are written.
  const double fr = CeilDouble(minY), lr = FloorDouble(maxY);
  const double fc = CeilDouble(minX), lc = FloorDouble(maxX);
  // A cut whose arithmetic overflowed can leave vertices off the rectangle.
  if (!(fr >= rect[1] && lr <= rect[3] && fc >= rect[0] && lc <= rect[2])) return -1;
  *firstRow = ToInt(fr);
  *lastRow = ToInt(lr);
  if (int64_t{*lastRow} - *firstRow + 1 <= 0) return 0;
  if (ToInt(lc) < ToInt(fc)) return 0;
  return 1;
}

EngineRect* WarpDefaultSrcRoi(EngineRect* out) {
  out->x = -1073741824;
  out->y = -1073741824;
  out->width = 0x7FFFFFFF;
  out->height = 0x7FFFFFFF;
  return out;
}

int32_t WarpSourceBox(EngineSize srcSize, const int64_t* roi, int32_t borderType,
                      int32_t noSrcRoi, int32_t interpolation, double* inner, double* outer,
                      int32_t* outerNeeded) {
  // roi is taken as four corner values. With a constant border and no source ROI, the outer box
  // widens by 0.5 (nearest), 1 (linear) or 2 (cubic); for example roi 0..99 becomes -2..101 for
  // cubic.
  const int32_t kind = borderType & 15;
  for (int i = 0; i < 4; ++i) inner[i] = outer[i] = static_cast<double>(roi[i]);
  int32_t result = 0;
  const bool cubic = interpolation == WarpInterpolationCubic;
  if (kind == WarpBorderConstant && noSrcRoi == 1) {
    const double d = cubic ? 2.0 : interpolation == WarpInterpolationLinear ? 1.0 : 0.5;
    outer[0] -= d;
    outer[1] -= d;
    outer[2] += d;
    outer[3] += d;
    result = 1;
  } else if (cubic && (kind == WarpBorderConstant || kind == WarpBorderTransparent)) {
    result = 1;
  }
  // Cubic needs a one-pixel margin. When the outer box fits in 1..size-2 (for example 1..98 for a
  // width of 100) it becomes the inner box as well. Otherwise an edge that is not in memory and
  // touches the border moves in by 1, for example x1 = 99 becomes 98.
  if (cubic) {
    const double w2 = static_cast<double>(static_cast<uint32_t>(srcSize.width) - 2u);
    const double h2 = static_cast<double>(static_cast<uint32_t>(srcSize.height) - 2u);
    if (outer[0] >= 1.0 && outer[1] >= 1.0 && outer[2] <= w2 && outer[3] <= h2) {
      for (int i = 0; i < 4; ++i) inner[i] = outer[i];
    } else if ((borderType & WarpBorderInMem) != WarpBorderInMem) {
      int64_t r[4] = {roi[0], roi[1], roi[2], roi[3]};
      if (!(borderType & WarpBorderInMemLeft) && r[0] <= 1) r[0] += 1;
      if (!(borderType & WarpBorderInMemTop) && r[1] <= 1) r[1] += 1;
      if (!(borderType & WarpBorderInMemRight) && r[2] >= int64_t{srcSize.width} - 1) r[2] -= 1;
      if (!(borderType & WarpBorderInMemBottom) && r[3] >= int64_t{srcSize.height} - 1) r[3] -= 1;
      for (int i = 0; i < 4; ++i) inner[i] = static_cast<double>(r[i]);
    }
  }
  // outerNeeded is optional; the same value is returned.
  if (outerNeeded != nullptr) *outerNeeded = result;
  return result;
}

// Returns 1 when the image of rect under c is unusable. That happens when a corner's denominator
// is zero, when the denominators differ in sign, or when the image quadrangle is not convex or is
// degenerate. The corners are pushed out by 1e-10.
int32_t CheckPerspectiveRect(const int64_t* rect, const double* c) {
  const double nx = static_cast<double>(rect[0]) - 1e-10;
  const double ny = static_cast<double>(rect[1]) - 1e-10;
  const double fx = (static_cast<double>(rect[2]) - 1.0) + 1e-10;
  const double fy = (static_cast<double>(rect[3]) - 1.0) + 1e-10;
  const double xs[4] = {nx, nx, fx, fx}, ys[4] = {ny, fy, fy, ny};
  double d[4];
  for (int k = 0; k < 4; ++k) {
    // m6 x + m7 y + m8.
    if constexpr (kFused) {
      d[k] = std::fma(c[6], xs[k], std::fma(c[7], ys[k], c[8]));
    } else {
      d[k] = (c[6] * xs[k] + c[7] * ys[k]) + c[8];
    }
  }
  for (double v : d)
    if (v == 0.0) return 1;
  const bool negative = d[0] < 0.0 && d[1] < 0.0 && d[2] < 0.0 && d[3] < 0.0;
  const bool positive = d[0] > 0.0 && d[1] > 0.0 && d[2] > 0.0 && d[3] > 0.0;
  if (!negative && !positive) return 1;
  const double box[4] = {nx, ny, fx, fy};
  double quad[8];
  PerspectiveRectToQuad(c, box, quad);
  const int32_t r = CheckQuadConvex(quad);
  return r == StatusQuadNotConvex || r == StatusQuadDegenerate ? 1 : 0;
}

// Returns 0 with rows untouched when PolygonRows gives -1, and 0 with rows written when it gives
// 0.
int32_t ClipQuadRowSpans(const double* quad, const int64_t* rect, int32_t orientation,
                         WarpSpan* spans, int32_t* firstRow, int32_t* lastRow) {
  double polygon[2 * WarpPolygonCapacity], scratch[2 * WarpPolygonCapacity];
  for (int i = 0; i < 8; ++i) polygon[i] = quad[i];
  int32_t n = 4;
  const double r[4] = {static_cast<double>(rect[0]), static_cast<double>(rect[1]),
                       static_cast<double>(rect[2]), static_cast<double>(rect[3])};
  PolygonClipToRect(polygon, scratch, &n, r[0], r[1], r[2], r[3]);
  int32_t first = 0, last = 0;
  const int32_t k = PolygonRows(polygon, n, r, &first, &last);
  if (k < 0) return 0;
  *firstRow = first;
  *lastRow = last;
  if (k == 0) return 0;
  if (spans != nullptr) PolygonRowSpans(polygon, n, orientation, spans);
  return 1;
}

// inv takes the destination rectangle into the source, where it is cut to srcBox. f maps the cut
// polygon back, and it is clipped to the destination before spans are built with orientation 1.
int32_t PerspectiveRowSpans(const double* srcBox, const int64_t* dstRect, const double* f,
                            const double* inv, WarpSpan* spans, int32_t* firstRow,
                            int32_t* lastRow) {
  if (CheckPerspectiveRect(dstRect, inv) != 0) return 0;
  const double r[4] = {static_cast<double>(dstRect[0]), static_cast<double>(dstRect[1]),
                       static_cast<double>(dstRect[2]), static_cast<double>(dstRect[3])};
  // The 1e-10 widening keeps pixels lying exactly on the rectangle's edges after rounding.
  const double box[4] = {r[0] - 1e-10, r[1] - 1e-10, r[2] + 1e-10, r[3] + 1e-10};
  double quad[8];
  PerspectiveRectToQuad(inv, box, quad);
  if (CheckQuadConvex(quad) < 0) return 0;
  double a[2 * WarpSetupPolygonCapacity], b[2 * WarpSetupPolygonCapacity];
  for (int i = 0; i < 8; ++i) a[i] = quad[i];
  int32_t n = 4;
  PolygonClipToRect(a, b, &n, srcBox[0], srcBox[1], srcBox[2], srcBox[3]);
  if (n <= 0) return 0;
  for (int32_t i = 0; i < n; ++i) {
    const double x = a[2 * i], y = a[2 * i + 1];
    const double den = MapSum(f[6], f[7], f[8], x, y);
    b[2 * i] = MapSum(f[0], f[1], f[2], x, y) / den;
    b[2 * i + 1] = MapSum(f[3], f[4], f[5], x, y) / den;
  }
  PolygonClipToRect(b, a, &n, r[0], r[1], r[2], r[3]);
  int32_t first = 0, last = 0;
  const int32_t k = PolygonRows(b, n, r, &first, &last);
  if (k < 0) return 0;
  *firstRow = first;
  *lastRow = last;
  if (k == 0) return 0;
  if (spans != nullptr) PolygonRowSpans(b, n, 1, spans);
  return 1;
}

KF_LEVEL_END
