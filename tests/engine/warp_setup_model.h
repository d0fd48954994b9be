// Plain scalar models of the warp set-up's arithmetic, one per level group
// (F = false: levels 0 to 3, every product and sum rounded as written;
// F = true: levels 4 and 5, std::fma exactly where the set-up fuses).
#ifndef KF_TESTS_ENGINE_WARP_SETUP_MODEL_H
#define KF_TESTS_ENGINE_WARP_SETUP_MODEL_H

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/warp/warp_spec.h"
#include "engine/warp/warp_testing.h"

namespace kf::testing::warp_setup_model {

// With F set, the product and sum are rounded once, as a single fused step; otherwise each is
// rounded separately. The two forms can differ in the last bit whenever a * b is not exactly
// representable.
template <bool F>
double MulAdd(double a, double b, double c) {
  return F ? std::fma(a, b, c) : a * b + c;
}

// The row span filler, step by step.
template <bool F>
void PolygonRowSpans(const double* p, int32_t count, int32_t orientation, WarpSpan* spans) {
  // A single point yields one span, at floor(x), written into row 0.
  if (count == 1) {
    const int32_t x = static_cast<int32_t>(std::floor(p[0]));
    spans[0] = {x, x};
    return;
  }
  // m is the vertex with the smallest y; on a tie the earliest index wins. Both chains start at m.
  int32_t m = 0;
  for (int32_t i = 1; i < count; ++i)
    if (p[2 * i + 1] < p[2 * m + 1]) m = i;
  // Row 0 of spans is the row at ceil of the smallest y.
  const int32_t firstRow = static_cast<int32_t>(std::ceil(p[2 * m + 1]));
  // Row 0 is preset from the x range of vertices 0 and 1; this value stays if the walk ends before
  // it writes the first row.
  spans[0] = {static_cast<int32_t>(std::ceil(std::fmin(p[0], p[2]))),
              static_cast<int32_t>(std::floor(std::fmax(p[0], p[2])))};
  // end is the vertex where the chain's current edge ends; xS and yS are the edge's start, and
  // slope is its dx/dy.
  struct Chain {
    int32_t end;
    double xS, yS, slope;
  } fwd{m, 0, 0, 0}, bwd{m, 0, 0, 0};
  bool done = false;
  // Steps a chain by one vertex in direction dir, wrapping modulo count, and skips flat edges. If
  // a flat step lands on the other chain's end, done is set because the two chains have met with
  // no rows left.
  auto advance = [&](Chain& c, const Chain& other, int dir) {
    for (;;) {
      const int32_t s = c.end, e = (s + dir + count) % count;
      c.end = e;
      const double dy = p[2 * e + 1] - p[2 * s + 1];
      if (dy == 0.0) {
        if (e == other.end) {
          done = true;
          return;
        }
        continue;
      }
      c.xS = p[2 * s];
      c.yS = p[2 * s + 1];
      c.slope = (p[2 * e] - p[2 * s]) / dy;
      return;
    }
  };
  int32_t r = firstRow;
  for (;;) {
    // The chain whose current edge ends higher (smaller y) moves on. On a tie, including the start
    // where both chains sit at m, both chains move.
    if (p[2 * fwd.end + 1] >= p[2 * bwd.end + 1]) {
      advance(bwd, fwd, -1);
      if (done) return;
      if (bwd.yS >= p[2 * fwd.end + 1]) advance(fwd, bwd, 1);
    } else {
      advance(fwd, bwd, 1);
    }
    if (done) return;
    // The band ends at the last whole row that both current edges still cover.
    const int32_t last =
        static_cast<int32_t>(std::floor(std::fmin(p[2 * fwd.end + 1], p[2 * bwd.end + 1])));
    for (int32_t y = r; y <= last; ++y) {
      const double xF = MulAdd<F>(y - fwd.yS, fwd.slope, fwd.xS);
      const double xB = MulAdd<F>(y - bwd.yS, bwd.slope, bwd.xS);
      // Orientation 0 puts the forward chain on the left; any other value puts it on the right.
      const double left = orientation == 0 ? xF : xB, right = orientation == 0 ? xB : xF;
      double first = std::ceil(left);
      // A left edge within 1e-13 above an integer snaps down to that integer. For left = 2 +
      // 5e-14, ceil gives 3, and 3 + 5e-14 - 3 < 1e-13, so the span starts at 2.
      if ((left + 1.0) - first < 1e-13) first -= 1.0;
      double lastX = std::floor(right);
      // In the same way, a right edge within 1e-13 below an integer snaps up, so 5 - 5e-14 ends
      // the span at 5.
      if ((1.0 - right) + lastX < 1e-13) lastX += 1.0;
      spans[y - firstRow] = {static_cast<int32_t>(first), static_cast<int32_t>(lastX)};
    }
    r = last + 1;
    // The walk ends when both chains reach the same vertex.
    if (fwd.end == bwd.end) return;
  }
}

}  // namespace kf::testing::warp_setup_model


namespace kf::testing::warp_setup_model {

// (x3 - x2)(y0 - y3) - (x0 - x3)(y3 - y2) > 0; fused: the first product
// exact.
template <bool F>
int32_t Orientation(const double* q) {
  const double a = q[6] - q[4], b = q[1] - q[7], c = q[0] - q[6], d = q[7] - q[5];
  // A zero or NaN result compares false, so it gives 0.
  return (F ? std::fma(a, b, -(c * d)) : a * b - c * d) > 0 ? 1 : 0;
}

// Rows and columns of a cut polygon: 1 when it covers a whole row and
// column, 0 when not, -1 when nothing is left.
inline int32_t Rows(const double* v, int32_t n, int32_t* first, int32_t* last) {
  // An empty polygon returns -1 before first and last are touched. Otherwise both are written even
  // when the result is 0.
  if (n <= 0) return -1;
  double minX = v[0], maxX = v[0], minY = v[1], maxY = v[1];
  for (int32_t i = 1; i < n; ++i) {
    minX = std::fmin(minX, v[2 * i]);
    maxX = std::fmax(maxX, v[2 * i]);
    minY = std::fmin(minY, v[2 * i + 1]);
    maxY = std::fmax(maxY, v[2 * i + 1]);
  }
  *first = static_cast<int32_t>(std::ceil(minY));
  *last = static_cast<int32_t>(std::floor(maxY));
  // For example, y running from 2.3 to 2.9 gives first 3 and last 2, which covers no whole row.
  if (*last - *first + 1 <= 0) return 0;
  // Columns are tested the same way: x running from 4.2 to 4.8 covers no whole column.
  if (std::floor(maxX) < std::ceil(minX)) return 0;
  return 1;
}

struct QuadModelSpec {
  // Holds 0, or one of the values the model sets: -58, 28 or 30.
  int32_t status;
  // The matrix fitted from the source quad to the destination quad, or to the corrected
  // destination quad for the affine fit.
  double stored[9];
  int32_t first1, last1, first2, last2;
  // True only when interpolation is 6 and border is 7; only then are first2 and last2 set.
  bool region2;
  int32_t smooth;
  double dstQuad[8];
  int32_t orientation;
  std::vector<WarpSpan> table2, table1;  // as first filled
  int64_t spansOffset;                   // entries table 2 moved forward
};

// The quadrangle builder's analysis for accepted arguments, on the level's
// own helpers (h) where the set-up calls them.
template <bool F>
QuadModelSpec QuadModel(const WarpHelpers* h, const int64_t* src, const double* sq,
                        const int64_t* dst, const double* dq, int32_t type,
                        int32_t interpolation, int32_t border, int32_t smooth) {
  QuadModelSpec m{};
  m.status = 0;
  // If either quad fails the convexity helper, the status is -58 and nothing else is computed.
  if (h->checkQuadConvex(sq) < 0 || h->checkQuadConvex(dq) < 0) {
    m.status = -58;
    return m;
  }
  // Tests whether a quad's bounding box lies wholly outside the box from (0, 0) to (r, b). A quad
  // that does sets status 30, but the analysis carries on.
  auto outside = [](const double* q, double r, double b) {
    double x0 = q[0], x1 = q[0], y0 = q[1], y1 = q[1];
    for (int i = 1; i < 4; ++i)
      x0 = std::fmin(x0, q[2 * i]), x1 = std::fmax(x1, q[2 * i]), y0 = std::fmin(y0, q[2 * i + 1]),
      y1 = std::fmax(y1, q[2 * i + 1]);
    return x0 > r || y0 > b || x1 < 0 || y1 < 0;
  };
  // Both boxes are inclusive pixel ranges given as x0, y0, x1, y1.
  const double S[4] = {0, 0, double(src[0] - 1), double(src[1] - 1)};
  const double D[4] = {0, 0, double(dst[0] - 1), double(dst[1] - 1)};
  if (outside(sq, S[2], S[3]) || outside(dq, D[2], D[3])) m.status = 30;
  double fwd[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1}, work[8];
  int32_t o = 0;
  for (int i = 0; i < 8; ++i) work[i] = dq[i];
  // For the affine fit, fwd comes from three point pairs and is applied to the source's fourth
  // vertex; the result is compared with the destination's fourth vertex.
  if (type == 0) {
    h->affineFrom3Points(dq, sq, fwd, &o);
    const double x3 = sq[6], y3 = sq[7];
    const double x = F ? std::fma(fwd[1], y3, std::fma(fwd[0], x3, fwd[2]))
                       : (fwd[0] * x3 + fwd[2]) + fwd[1] * y3;
    const double y = F ? std::fma(fwd[4], y3, std::fma(fwd[3], x3, fwd[5]))
                       : (fwd[3] * x3 + fwd[5]) + fwd[4] * y3;
    // Two values count as the same within a relative 1e-10. When the smaller magnitude is at most
    // 1e-200, the larger must itself be at most 1e-10. A zero a always takes that first branch, so
    // the division never sees a zero a.
    auto same = [](double a, double b) {
      const double lo = std::fmin(std::fabs(a), std::fabs(b)),
                   hi = std::fmax(std::fabs(a), std::fabs(b));
      return lo <= 1e-200 ? hi <= 1e-10 : std::fabs((a - b) / a) <= 1e-10;
    };
    // On a mismatch, the mapped point replaces the destination's fourth vertex in work and the
    // status becomes 28.
    if (!(same(x, dq[6]) && same(y, dq[7]))) {
      work[6] = x;
      work[7] = y;
      m.status = 28;
    }
    h->affineFrom3Points(sq, work, m.stored, &o);
  } else {
    h->perspectiveQuadToQuad(sq, dq, m.stored, &o);
    h->perspectiveQuadToQuad(dq, sq, fwd, &o);
  }
  // The orientation is taken from work, so a corrected affine quad uses its corrected fourth
  // vertex.
  const int32_t orient = Orientation<F>(work);
  // The plain case shrinks the source box by one pixel on every side: a 10×8 source gives 1..8 by
  // 1..6 instead of 0..9 by 0..7.
  const bool plain = interpolation == 6 && border == 7;
  const double box[4] = {plain ? 1.0 : 0.0, plain ? 1.0 : 0.0, double(src[0] - (plain ? 2 : 1)),
                         double(src[1] - (plain ? 2 : 1))};
  // Each scratch buffer holds up to 1100 vertices. After each clip the code reads the polygon back
  // from the first buffer it passed.
  std::vector<double> a(2 * 1100), b(2 * 1100);
  // Sizes the table to the rows from first to last and fills it with the chosen orientation.
  auto fill = [&](const double* poly, int32_t n, int32_t first, int32_t last) {
    std::vector<WarpSpan> t(static_cast<size_t>(last - first + 1));
    PolygonRowSpans<F>(poly, n, orient, t.data());
    return t;
  };
  // Region from a cut-mapped-cut polygon.
  auto clipPath = [&](const double* bx, int32_t* first, int32_t* last,
                      std::vector<WarpSpan>* t) {
    // The source quad is clipped to bx, each remaining vertex is mapped through fwd, and the
    // result is clipped to the destination. The region counts only if it covers a whole row and
    // column.
    for (int i = 0; i < 8; ++i) a[size_t(i)] = sq[i];
    int32_t n = 4;
    h->polygonClipToRect(a.data(), b.data(), &n, bx[0], bx[1], bx[2], bx[3]);
    if (n <= 0) return false;
    for (int32_t i = 0; i < n; ++i) {
      if (type == 0)
        h->affinePoint(fwd, a[size_t(2 * i)], a[size_t(2 * i + 1)], &b[size_t(2 * i)],
                       &b[size_t(2 * i + 1)]);
      else
        h->perspectivePoint(fwd, a[size_t(2 * i)], a[size_t(2 * i + 1)], &b[size_t(2 * i)],
                            &b[size_t(2 * i + 1)]);
    }
    h->polygonClipToRect(b.data(), a.data(), &n, D[0], D[1], D[2], D[3]);
    if (Rows(b.data(), n, first, last) != 1) return false;
    *t = fill(b.data(), n, *first, *last);
    return true;
  };
  // contained holds only when all four source vertices lie inside box. In that case the
  // destination quad is clipped directly, with no mapping.
  bool contained = true;
  for (int i = 0; i < 4; ++i)
    contained = contained && box[0] <= sq[2 * i] && sq[2 * i] <= box[2] &&
                box[1] <= sq[2 * i + 1] && sq[2 * i + 1] <= box[3];
  bool got;
  int32_t f1 = 0, l1 = 0;
  if (contained) {
    for (int i = 0; i < 8; ++i) a[size_t(i)] = work[i];
    int32_t n = 4;
    h->polygonClipToRect(a.data(), b.data(), &n, D[0], D[1], D[2], D[3]);
    got = Rows(a.data(), n, &f1, &l1) == 1;
    if (got) m.table2 = fill(a.data(), n, f1, l1);
  } else {
    got = clipPath(box, &f1, &l1, &m.table2);
  }
  // An empty first region becomes the range -1 to -2 and sets status 30.
  if (!got) {
    f1 = -1;
    l1 = -2;
    m.status = 30;
  }
  // The smooth flag survives only when the source quad lies inside the box.
  m.smooth = contained ? smooth : 0;
  m.region2 = plain;
  // The second region covers the whole source box. If it is empty, the status is 30. If it is not
  // empty but the first region is, the status becomes 0. If both exist, the first region's rows
  // shrink to their overlap: f1 3..20 with f2 5..18 gives rows 5..18 and an offset of 2.
  if (plain) {
    int32_t f2 = 0, l2 = 0;
    if (!clipPath(S, &f2, &l2, &m.table1)) {
      f2 = -1;
      l2 = -2;
      m.status = 30;
    } else if (!got) {
      m.status = 0;
    } else {
      m.spansOffset = f2 > f1 ? f2 - f1 : 0;
      f1 = std::max(f1, f2);
      l1 = std::min(l1, l2);
    }
    m.first2 = f2;
    m.last2 = l2;
  }
  m.first1 = f1;
  m.last1 = l1;
  // With smoothing on, the whole source rectangle is mapped to the destination, and the winding of
  // that mapped quad is stored.
  if (m.smooth != 0) {
    const int64_t r[4] = {0, 0, src[0] - 1, src[1] - 1};
    if (type == 0)
      h->affineRectToQuad(fwd, r, m.dstQuad);
    else
      h->perspectiveIntRectToQuad(fwd, r, m.dstQuad);
    m.orientation = Orientation<F>(m.dstQuad);
  }
  return m;
}

}  // namespace kf::testing::warp_setup_model

namespace kf::testing::warp_setup_model {

// The rectangle check: denominators m6 x + m7 y + m8 (fused: m6 x added
// last, to the fused m7 y + m8), then the level's convexity test.
template <bool F>
int32_t CheckPerspectiveRect(const WarpHelpers* h, const int64_t* r, const double* c) {
  // The corners are pushed 1e-10 outward on each side.
  const double nx = double(r[0]) - 1e-10, ny = double(r[1]) - 1e-10;
  const double fx = (double(r[2]) - 1.0) + 1e-10, fy = (double(r[3]) - 1.0) + 1e-10;
  const double xs[4] = {nx, nx, fx, fx}, ys[4] = {ny, fy, fy, ny};
  int neg = 0, pos = 0;
  for (int k = 0; k < 4; ++k) {
    const double d = F ? std::fma(c[6], xs[k], std::fma(c[7], ys[k], c[8]))
                       : (c[6] * xs[k] + c[7] * ys[k]) + c[8];
    // A zero denominator at any corner, or corners with mixed signs, returns 1, as do the
    // convexity results -4 and -5. Each caller gives up when it sees 1.
    if (d == 0.0) return 1;
    neg += d < 0;
    pos += d > 0;
  }
  if (neg != 4 && pos != 4) return 1;
  const double box[4] = {nx, ny, fx, fy};
  double q[8];
  h->perspectiveRectToQuad(c, box, q);
  const int32_t k = h->checkQuadConvex(q);
  return k == -4 || k == -5 ? 1 : 0;
}

// Rows and spans of a box's image worked out from the destination side.
template <bool F>
int32_t PerspectiveRowSpans(const WarpHelpers* h, const double* srcBox, const int64_t* dstRect,
                            const double* f, const double* inv, std::vector<WarpSpan>* spans,
                            int32_t* first, int32_t* last) {
  // The destination rectangle is mapped back through inv and must be convex. It is clipped to
  // srcBox, mapped forward through f with a divide at each vertex, then clipped to the
  // destination; its spans are filled with orientation 1.
  if (CheckPerspectiveRect<F>(h, dstRect, inv)) return 0;
  const double r[4] = {double(dstRect[0]), double(dstRect[1]), double(dstRect[2]),
                       double(dstRect[3])};
  const double box[4] = {r[0] - 1e-10, r[1] - 1e-10, r[2] + 1e-10, r[3] + 1e-10};
  std::vector<double> a(2 * 1100), b(2 * 1100);
  h->perspectiveRectToQuad(inv, box, a.data());
  if (h->checkQuadConvex(a.data()) < 0) return 0;
  int32_t n = 4;
  h->polygonClipToRect(a.data(), b.data(), &n, srcBox[0], srcBox[1], srcBox[2], srcBox[3]);
  if (n <= 0) return 0;
  auto sum = [](double p, double q, double k, double x, double y) {
    // In the fused form, p x + k is fused first and q y is added in a second fused step.
    return F ? std::fma(q, y, std::fma(p, x, k)) : (p * x + k) + q * y;
  };
  for (int32_t i = 0; i < n; ++i) {
    const double x = a[size_t(2 * i)], y = a[size_t(2 * i + 1)];
    const double den = sum(f[6], f[7], f[8], x, y);
    b[size_t(2 * i)] = sum(f[0], f[1], f[2], x, y) / den;
    b[size_t(2 * i + 1)] = sum(f[3], f[4], f[5], x, y) / den;
  }
  h->polygonClipToRect(b.data(), a.data(), &n, r[0], r[1], r[2], r[3]);
  if (Rows(b.data(), n, first, last) != 1) return 0;
  // The spans are reset to value-initialised entries, one per row, before they are filled.
  spans->assign(size_t(*last - *first + 1), WarpSpan{});
  PolygonRowSpans<F>(b.data(), n, 1, spans->data());
  return 1;
}

// The rows (and spans) of a quadrangle cut to a rectangle.
template <bool F>
int32_t ClipQuadRowSpans(const WarpHelpers* h, const double* quad, const int64_t* rect,
                         int32_t orientation, std::vector<WarpSpan>* spans, int32_t* first,
                         int32_t* last) {
  std::vector<double> a(2 * 1100), b(2 * 1100);
  for (int i = 0; i < 8; ++i) a[size_t(i)] = quad[i];
  int32_t n = 4;
  h->polygonClipToRect(a.data(), b.data(), &n, double(rect[0]), double(rect[1]), double(rect[2]),
                       double(rect[3]));
  // Anything short of full row and column coverage, including an empty clip, returns 0 and leaves
  // spans unchanged.
  const int32_t k = Rows(a.data(), n, first, last);
  if (k != 1) return 0;
  spans->assign(size_t(*last - *first + 1), WarpSpan{});
  PolygonRowSpans<F>(a.data(), n, orientation, spans->data());
  return 1;
}

struct PerspectiveModelSpec {
  int32_t status;
  double inverse[9];
  // Starts as the given border; its low four bits become 7 when a region forces kind 7.
  int32_t borderType;
  int32_t first, last, outerFirst, outerLast;
  bool outer;
  std::vector<WarpSpan> table, outerTable;  // as first filled
  int64_t spansOffset;
  double dstQuad[8];
  int32_t orientation;
};

// A coefficient builder (interpolation 1, 2 or 6) on arguments that pass its
// checks; finite coefficients assumed.
template <bool F>
PerspectiveModelSpec PerspectiveModel(const WarpHelpers* h, int32_t interpolation,
                                      EngineSize src, bool noRoi, EngineRect roi, EngineSize dst,
                                      const double* coeffs, int32_t direction, int32_t border,
                                      int32_t smooth) {
  // status begins at zero from value-initialisation. It may become 48 for an overrunning region; a
  // later outcome can set it to 0, 30 or -56.
  PerspectiveModelSpec m{};
  int32_t kind = border == 0xF0 ? 0 : border & 15;
  m.borderType = border;
  // With a region, kind becomes 7 unless interpolation is 6 and kind is not 1. For example, 0x46
  // with linear interpolation becomes 0x47.
  if (!noRoi && (interpolation != 6 || kind == 1)) {
    kind = 7;
    m.borderType = (border & 0xF0) + 7;
  }
  int64_t R[4] = {0, 0, src.width - 1, src.height - 1};
  if (!noRoi) {
    // The region is clamped to the source, using 64-bit sums. A source 10 wide with x 7 and width
    // 6 gives columns 7..9, and its overrun sets status 48 without stopping the model.
    const int64_t w = std::min<int64_t>(src.width - roi.x, roi.width);
    const int64_t hh = std::min<int64_t>(src.height - roi.y, roi.height);
    R[0] = roi.x;
    R[1] = roi.y;
    R[2] = roi.x + w - 1;
    R[3] = roi.y + hh - 1;
    if (int64_t{roi.x} + roi.width > src.width || int64_t{roi.y} + roi.height > src.height)
      m.status = 48;
  }
  double fwd[9];
  // direction says whether coeffs are the forward matrix or the inverse; the other matrix comes
  // from the adjugate.
  if (direction == 0) {
    std::copy(coeffs, coeffs + 9, fwd);
    h->adjugate3x3(fwd, m.inverse);
  } else {
    std::copy(coeffs, coeffs + 9, m.inverse);
    h->adjugate3x3(m.inverse, fwd);
  }
  const int64_t D[4] = {0, 0, dst.width - 1, dst.height - 1};
  // Kind 1 needs the whole destination rectangle to pass the rectangle check under the inverse;
  // otherwise the status is -56.
  if (kind == 1 && CheckPerspectiveRect<F>(h, D, m.inverse)) {
    m.status = -56;
    return m;
  }
  double A[4], B[4];
  int32_t cut = 0;
  // A is the inner source box and B the outer one; a nonzero cut means the outer region is used.
  h->warpSourceBox(src, R, (m.borderType & 0xF0) | kind, noRoi ? 1 : 0, interpolation, A, B,
                   &cut);
  const bool sixOrOne = kind == 6 || kind == 1;
  // 1 covered, 0 not, -1 degenerate, -2 failure.
  auto boxRows = [&](const double* box, std::vector<WarpSpan>* t, int32_t* f, int32_t* l,
                     double* q) {
    // An empty or inverted box is degenerate. A convexity result of -4 falls back to the
    // destination-side computation, whose failure gives -2. Any other result clips the mapped
    // quad.
    if (box[0] >= box[2] || box[1] >= box[3]) return -1;
    h->perspectiveRectToQuad(fwd, box, q);
    const int32_t r = h->checkQuadConvex(q);
    if (r == -5) return -1;
    if (r == -4) return PerspectiveRowSpans<F>(h, box, D, fwd, m.inverse, t, f, l) ? 1 : -2;
    return ClipQuadRowSpans<F>(h, q, D, Orientation<F>(q), t, f, l);
  };
  double q[8];
  int32_t f = 0, l = 0;
  const int32_t got = boxRows(A, &m.table, &f, &l, q);
  // A failure, or a degenerate box when interpolation is not 6, kind is neither 6 nor 1, and a
  // region is set, ends the model with -56.
  if (got == -2 || (got == -1 && interpolation != 6 && !sixOrOne && !noRoi)) {
    m.status = -56;
    return m;
  }
  if (got != 1) {
    f = -1;
    l = -2;
    m.table.clear();
    // Nearest sets status 30 only when kind is neither 6 nor 1 and a region is set; other
    // interpolations set it whenever kind is neither 6 nor 1.
    if (interpolation == 1 ? !sixOrOne && !noRoi : !sixOrOne) m.status = 30;
  }
  m.outer = cut != 0;
  if (m.outer) {
    int32_t of = 0, ol = 0;
    int32_t og = boxRows(B, &m.outerTable, &of, &ol, q);
    if (og == -2) {
      m.status = -56;
      return m;
    }
    bool degenerateOther = false;
    // A degenerate outer box is allowed only for kinds 6 and 1 without a region. It is then
    // clipped using q, which still holds the outer box's mapped quad.
    if (og == -1) {
      if (!(sixOrOne && noRoi)) {
        m.status = -56;
        return m;
      }
      og = ClipQuadRowSpans<F>(h, q, D, Orientation<F>(q), &m.outerTable, &of, &ol);
      degenerateOther = kind != 6;
    }
    // An empty outer region, or a degenerate one for kind 1, empties both regions. The status
    // becomes 0 for kind 6 or the degenerate case, and 30 otherwise.
    if (degenerateOther || og != 1) {
      m.outerFirst = -1;
      m.outerLast = -2;
      m.outerTable.clear();
      m.status = degenerateOther || kind == 6 ? 0 : 30;
      f = -1;
      l = -2;
    } else {
      m.outerFirst = of;
      m.outerLast = ol;
      // A covered outer region resets the status to 0, overriding an earlier 30 or 48. The inner
      // rows shrink to it: f 2..30 with of 4..25 gives rows 4..25 and an offset of 2.
      m.status = 0;
      if (l >= f) {
        m.spansOffset = std::max(0, of - f);
        f = std::max(f, of);
        l = std::min(l, ol);
      }
    }
  }
  m.first = f;
  m.last = l;
  if (smooth != 0) {
    // The mapped quad comes from the source rectangle R, which is the region when one is set, not
    // the whole source.
    h->perspectiveIntRectToQuad(fwd, R, m.dstQuad);
    m.orientation = Orientation<F>(m.dstQuad);
  }
  return m;
}

}  // namespace kf::testing::warp_setup_model

#endif  // KF_TESTS_ENGINE_WARP_SETUP_MODEL_H
