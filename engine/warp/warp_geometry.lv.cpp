// Quadrangle tests, point and rectangle mapping, and transforms from
// quadrangles. Levels 0 to 3 round every product and sum as written;
// levels 4 and 5 fuse a product into the sum or difference that takes it,
// exactly where noted (a difference of two products keeps the first product
// unrounded and rounds the second).
#include <cmath>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/warp/warp_geometry.h"

KF_LEVEL_BEGIN

namespace {

constexpr bool kFused = KF_LEVEL >= 4;

// a*b - c*d: at levels 4 and 5 with c*d rounded and a*b not.
inline double ProductDifference(double a, double b, double c, double d) {
  if constexpr (kFused) {
    return std::fma(a, b, -(c * d));
  } else {
    return a * b - c * d;
  }
}

// a*x + b*y + c as the affine mappings sum it: (a x + b y) + c, or at
// levels 4 and 5 fma(a, x, b y) + c.
inline double AffineSum(double a, double b, double c, double x, double y) {
  if constexpr (kFused) {
    return std::fma(a, x, b * y) + c;
  } else {
    return (a * x + b * y) + c;
  }
}

// Unit-square matrix of a quadrangle (a, b, x0 / d, e, y0 / g, h, 1). The
// quadrangle-to-quadrangle transform asks for it unfused at every level.
template <bool Fused>
void UnitSquareMatrix(const double* q, double* m) {
  const double x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3];
  const double x2 = q[4], y2 = q[5], x3 = q[6], y3 = q[7];
  const double sx = (x2 - x1) + (x0 - x3);
  const double sy = (y2 - y1) + (y0 - y3);
  double d, g, h, a, b, dd, e;
  if constexpr (Fused) {
    // -((x2 - x1)(y3 - y2)) + (x3 - x2)(y2 - y1): exactly -K2 of the fused
    // convexity test, so a quadrangle that passed it never divides by zero.
    d = std::fma(-(x2 - x1), y3 - y2, (x3 - x2) * (y2 - y1));
    const double r = 1.0 / d;
    g = std::fma(sx, y3 - y2, -(sy * (x3 - x2))) * r;
    h = std::fma(sx, y2 - y1, -(sy * (x2 - x1))) * r;
    a = std::fma(x1, g, x1 - x0);
    b = std::fma(x3, h, -(x0 - x3));
    dd = std::fma(y1, g, y1 - y0);
    e = std::fma(y3, h, -(y0 - y3));
  } else {
    d = -((x2 - x1) * (y3 - y2)) + (x3 - x2) * (y2 - y1);
    const double r = 1.0 / d;
    g = (sx * (y3 - y2) - sy * (x3 - x2)) * r;
    h = (sx * (y2 - y1) - sy * (x2 - x1)) * r;
    a = (x1 - x0) + x1 * g;
    b = x3 * h - (x0 - x3);
    dd = (y1 - y0) + y1 * g;
    e = y3 * h - (y0 - y3);
  }
  m[0] = a;
  m[1] = b;
  m[2] = x0;
  m[3] = dd;
  m[4] = e;
  m[5] = y0;
  m[6] = g;
  m[7] = h;
  m[8] = 1.0;
}

template <bool Fused>
void AdjugateOf(const double* m, double* out) {
  auto diff = [](double a, double b, double c, double d) {
    if constexpr (Fused) {
      return std::fma(a, b, -(c * d));
    } else {
      return a * b - c * d;
    }
  };
  out[0] = diff(m[4], m[8], m[7], m[5]);
  out[1] = diff(m[7], m[2], m[1], m[8]);
  out[2] = diff(m[1], m[5], m[4], m[2]);
  out[3] = diff(m[6], m[5], m[3], m[8]);
  out[4] = diff(m[0], m[8], m[6], m[2]);
  out[5] = diff(m[3], m[2], m[0], m[5]);
  out[6] = diff(m[3], m[7], m[6], m[4]);
  out[7] = diff(m[6], m[1], m[0], m[7]);
  out[8] = diff(m[0], m[4], m[3], m[1]);
}

}  // namespace

int32_t CheckQuadConvex(const double* quad) {
  double k[4];
  // K_i = (x_i - x_{i-1})(y_{i+1} - y_i) - (y_i - y_{i-1})(x_{i+1} - x_i),
  // formed in the order K3, K0, K1, K2.
  for (int n = 0; n < 4; ++n) {
    const int i = (n + 3) & 3;
    const int prev = (i + 3) & 3, next = (i + 1) & 3;
    const double xi = quad[2 * i], yi = quad[2 * i + 1];
    k[i] = ProductDifference(xi - quad[2 * prev], quad[2 * next + 1] - yi,
                             yi - quad[2 * prev + 1], quad[2 * next] - xi);
  }
  if (k[3] == 0.0 || k[0] == 0.0 || k[1] == 0.0 || k[2] == 0.0) return StatusQuadDegenerate;
  const bool s = k[3] > 0.0;
  if ((k[0] > 0.0) != s || (k[1] > 0.0) != s || (k[2] > 0.0) != s) return StatusQuadNotConvex;
  return s ? 1 : 0;
}

void PerspectiveRectToQuad(const double* c, const double* rect, double* quad) {
  const double xs[4] = {rect[0], rect[2], rect[2], rect[0]};
  const double ys[4] = {rect[1], rect[1], rect[3], rect[3]};
  for (int v = 0; v < 4; ++v) {
    const double x = xs[v], y = ys[v];
    // a X + b Y + c: corners 0 and 1 add b Y last, corners 2 and 3 a X.
    auto sum = [&](double a, double b, double k) {
      if constexpr (kFused) {
        return v < 2 ? std::fma(b, y, std::fma(a, x, k)) : std::fma(a, x, std::fma(b, y, k));
      } else {
        return (a * x + b * y) + k;
      }
    };
    quad[2 * v] = sum(c[0], c[1], c[2]) / sum(c[6], c[7], c[8]);
    quad[2 * v + 1] = sum(c[3], c[4], c[5]) / sum(c[6], c[7], c[8]);
  }
}

void PerspectiveIntRectToQuad(const double* c, const int64_t* rect, double* quad) {
  const double x0 = static_cast<double>(rect[0]), y0 = static_cast<double>(rect[1]);
  const double x1 = static_cast<double>(rect[2]), y1 = static_cast<double>(rect[3]);
  const double xs[4] = {x0, x1, x1, x0};
  const double ys[4] = {y0, y0, y1, y1};
  for (int v = 0; v < 4; ++v) {
    const double x = xs[v], y = ys[v];
    // (a X + c) + b Y.
    auto sum = [&](double a, double b, double k) {
      if constexpr (kFused) {
        return std::fma(b, y, std::fma(a, x, k));
      } else {
        return (a * x + k) + b * y;
      }
    };
    quad[2 * v] = sum(c[0], c[1], c[2]) / sum(c[6], c[7], c[8]);
    quad[2 * v + 1] = sum(c[3], c[4], c[5]) / sum(c[6], c[7], c[8]);
  }
}

void AffineRectToQuad(const double* c, const int64_t* rect, double* quad) {
  const double x0 = static_cast<double>(rect[0]), y0 = static_cast<double>(rect[1]);
  const double x1 = static_cast<double>(rect[2]), y1 = static_cast<double>(rect[3]);
  const double xs[4] = {x0, x1, x1, x0};
  const double ys[4] = {y0, y0, y1, y1};
  for (int v = 0; v < 4; ++v) {
    quad[2 * v] = AffineSum(c[0], c[1], c[2], xs[v], ys[v]);
    quad[2 * v + 1] = AffineSum(c[3], c[4], c[5], xs[v], ys[v]);
  }
}

void AffinePoint(const double* c, double x, double y, double* outX, double* outY) {
  *outX = AffineSum(c[0], c[1], c[2], x, y);
  *outY = AffineSum(c[3], c[4], c[5], x, y);
}

void PerspectivePoint(const double* c, double x, double y, double* outX, double* outY) {
  *outX = AffineSum(c[0], c[1], c[2], x, y) / AffineSum(c[6], c[7], c[8], x, y);
  *outY = AffineSum(c[3], c[4], c[5], x, y) / AffineSum(c[6], c[7], c[8], x, y);
}

void PerspectiveFromRectQuad(const int64_t* rect, const double* quad, double* out,
                             int32_t* orientation, int32_t forward) {
  const double X0 = static_cast<double>(rect[0]), Y0 = static_cast<double>(rect[1]);
  const double X1 = static_cast<double>(rect[2]), Y1 = static_cast<double>(rect[3]);
  const double kx = 1.0 / (X1 - X0);
  const double ky = 1.0 / (Y1 - Y0);
  double s[9];
  UnitSquareMatrix<kFused>(quad, s);
  const double a = s[0], b = s[1], x0 = s[2], d = s[3], e = s[4], y0 = s[5], g = s[6], h = s[7];
  double f[9];
  f[0] = a * kx;
  f[1] = b * ky;
  f[3] = d * kx;
  f[4] = e * ky;
  f[6] = g * kx;
  f[7] = h * ky;
  if constexpr (kFused) {
    f[2] = std::fma(-f[1], Y0, std::fma(-f[0], X0, x0));
    f[5] = std::fma(-f[4], Y0, std::fma(-f[3], X0, y0));
    f[8] = std::fma(-Y0, f[7], std::fma(-X0, f[6], 1.0));
  } else {
    f[2] = (x0 - f[0] * X0) - f[1] * Y0;
    f[5] = (y0 - f[3] * X0) - f[4] * Y0;
    f[8] = (1.0 - X0 * f[6]) - Y0 * f[7];
  }
  if (forward != 0) {
    for (int i = 0; i < 9; ++i) out[i] = f[i];
  } else {
    AdjugateOf<kFused>(f, out);
  }
  const double k3 = ProductDifference(quad[6] - quad[4], quad[1] - quad[7], quad[7] - quad[5],
                                      quad[0] - quad[6]);
  *orientation = k3 > 0.0 ? 1 : 0;
}

void Adjugate3x3(const double* m, double* out) { AdjugateOf<kFused>(m, out); }

void PerspectiveQuadToQuad(const double* a, const double* b, double* out, int32_t* orientation) {
  double sa[9], sb[9], t[9];
  UnitSquareMatrix<false>(a, sa);
  UnitSquareMatrix<false>(b, sb);
  AdjugateOf<false>(sb, t);
  double r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[3 * i + j] = (sa[3 * i] * t[j] + sa[3 * i + 1] * t[3 + j]) + sa[3 * i + 2] * t[6 + j];
  for (int i = 0; i < 9; ++i) out[i] = r[i];
  const double k3 = (b[6] - b[4]) * (b[1] - b[7]) - (b[0] - b[6]) * (b[7] - b[5]);
  *orientation = k3 > 0.0 ? 1 : 0;
}

void AffineFrom3Points(const double* a, const double* b, double* out, int32_t* orientation) {
  const double ax0 = a[0], ay0 = a[1], ax1 = a[2], ay1 = a[3], ax2 = a[4], ay2 = a[5];
  const double bx0 = b[0], by0 = b[1], bx1 = b[2], by1 = b[3], bx2 = b[4], by2 = b[5];
  const double d = ProductDifference(bx1 - bx0, by2 - by1, bx2 - bx1, by1 - by0);
  const double r = 1.0 / d;
  const double r0 = ProductDifference(by2 - by1, ax1 - ax0, by1 - by0, ax2 - ax1) * r;
  const double r1 = ProductDifference(ax2 - ax1, bx1 - bx0, ax1 - ax0, bx2 - bx1) * r;
  const double r3 = ProductDifference(by2 - by1, ay1 - ay0, by1 - by0, ay2 - ay1) * r;
  const double r4 = ProductDifference(bx1 - bx0, ay2 - ay1, bx2 - bx1, ay1 - ay0) * r;
  double r2, r5;
  if constexpr (kFused) {
    r2 = std::fma(-by2, r1, std::fma(-bx2, r0, ax2));
    r5 = std::fma(-by2, r4, std::fma(-bx2, r3, ay2));
  } else {
    r2 = (ax2 - r0 * bx2) - r1 * by2;
    r5 = (ay2 - r3 * bx2) - r4 * by2;
  }
  out[0] = r0;
  out[1] = r1;
  out[2] = r2;
  out[3] = r3;
  out[4] = r4;
  out[5] = r5;
  *orientation = r > 0.0 ? 1 : 0;
}

KF_LEVEL_END
