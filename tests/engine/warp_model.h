// Plain scalar models of the warp geometry's arithmetic, one per level
// group: Fused = false for levels 0 to 3 (every product and sum rounded as
// written), Fused = true for levels 4 and 5 (std::fma exactly where a
// product is fused into the sum or difference that takes it).
#ifndef KF_TESTS_ENGINE_WARP_MODEL_H
#define KF_TESTS_ENGINE_WARP_MODEL_H

#include <cmath>
#include <cstdint>
#include <cstring>

namespace kf::testing::warp_model {

// Levels 4 and up take the Fused = true models, so FusedLevel(3) is false and level 3 uses plain
// rounded arithmetic.
inline bool FusedLevel(int level) { return level >= 4; }

// a*b - c*d; fused: a*b kept exact, c*d rounded.
template <bool F>
double Diff(double a, double b, double c, double d) {
  // In fused form the operand order matters: Diff(a,b,c,d) keeps a*b exact and rounds c*d, so
  // swapping the pairs can change the last bit.
  return F ? std::fma(a, b, -(c * d)) : a * b - c * d;
}

// Returns 1 when every corner turns positively, 0 when every corner turns negatively, -4 on mixed
// signs, and -5 if any turn is exactly zero. For example, the unit square (0,0),(1,0),(1,1),(0,1)
// gives k[0] = 0*0 - (-1)(1) = 1 and returns 1.
template <bool F>
int32_t CheckQuadConvex(const double* q) {
  // q holds four interleaved (x,y) pairs, and the (i+4)%4 wrap lets index -1 reach vertex 3 and
  // index 4 reach vertex 0.
  auto x = [&](int i) { return q[2 * ((i + 4) % 4)]; };
  auto y = [&](int i) { return q[2 * ((i + 4) % 4) + 1]; };
  // k[i] is the cross product of the edge entering vertex i and the edge leaving it.
  double k[4];
  for (int i = 0; i < 4; ++i)
    k[i] = Diff<F>(x(i) - x(i - 1), y(i + 1) - y(i), y(i) - y(i - 1), x(i + 1) - x(i));
  for (double v : k)
    if (v == 0.0) return -5;
  const bool s = k[3] > 0;
  for (int i = 0; i < 3; ++i)
    if ((k[i] > 0) != s) return -4;
  return s ? 1 : 0;
}

// c is a row-major 3x3 matrix and r is x0,y0,x1,y1. The corners are mapped in the order
// (x0,y0),(x1,y0),(x1,y1),(x0,y1), each divided by row 2.
template <bool F>
void PerspectiveRectToQuad(const double* c, const double* r, double* out) {
  const double xs[4] = {r[0], r[2], r[2], r[0]}, ys[4] = {r[1], r[1], r[3], r[3]};
  for (int v = 0; v < 4; ++v) {
    const double X = xs[v], Y = ys[v];
    auto sum = [&](double a, double b, double k) {
      if (!F) return (a * X + b * Y) + k;
      // In fused form, vertices 0 and 1 fold X in first and vertices 2 and 3 fold Y in first, so
      // corners with equal inputs can round differently.
      return v < 2 ? std::fma(b, Y, std::fma(a, X, k)) : std::fma(a, X, std::fma(b, Y, k));
    };
    out[2 * v] = sum(c[0], c[1], c[2]) / sum(c[6], c[7], c[8]);
    out[2 * v + 1] = sum(c[3], c[4], c[5]) / sum(c[6], c[7], c[8]);
  }
}

template <bool F>
void PerspectiveIntRectToQuad(const double* c, const int64_t* r, double* out) {
  const double x0 = double(r[0]), y0 = double(r[1]), x1 = double(r[2]), y1 = double(r[3]);
  const double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
  for (int v = 0; v < 4; ++v) {
    const double X = xs[v], Y = ys[v];
    auto sum = [&](double a, double b, double k) {
      // Unfused, k is added before b*Y, which is a different grouping from PerspectiveRectToQuad.
      return F ? std::fma(b, Y, std::fma(a, X, k)) : (a * X + k) + b * Y;
    };
    out[2 * v] = sum(c[0], c[1], c[2]) / sum(c[6], c[7], c[8]);
    out[2 * v + 1] = sum(c[3], c[4], c[5]) / sum(c[6], c[7], c[8]);
  }
}

template <bool F>
double AffineSum(double a, double b, double k, double X, double Y) {
  // k is added last in both forms; fusing only keeps a*X exact.
  return F ? std::fma(a, X, b * Y) + k : (a * X + b * Y) + k;
}

template <bool F>
void AffineRectToQuad(const double* c, const int64_t* r, double* out) {
  const double x0 = double(r[0]), y0 = double(r[1]), x1 = double(r[2]), y1 = double(r[3]);
  const double xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
  for (int v = 0; v < 4; ++v) {
    out[2 * v] = AffineSum<F>(c[0], c[1], c[2], xs[v], ys[v]);
    out[2 * v + 1] = AffineSum<F>(c[3], c[4], c[5], xs[v], ys[v]);
  }
}

template <bool F>
void AffinePoint(const double* c, double x, double y, double* ox, double* oy) {
  *ox = AffineSum<F>(c[0], c[1], c[2], x, y);
  *oy = AffineSum<F>(c[3], c[4], c[5], x, y);
}

template <bool F>
void PerspectivePoint(const double* c, double x, double y, double* ox, double* oy) {
  // w is computed once and shared by both divisions, so a zero w gives inf or NaN in both outputs.
  const double w = AffineSum<F>(c[6], c[7], c[8], x, y);
  *ox = AffineSum<F>(c[0], c[1], c[2], x, y) / w;
  *oy = AffineSum<F>(c[3], c[4], c[5], x, y) / w;
}

// o is the transpose of m's cofactor matrix, so m·o = det(m)·I. For a homogeneous map this stands
// in for the inverse, because the scale cancels in the divide.
template <bool F>
void Adjugate(const double* m, double* o) {
  o[0] = Diff<F>(m[4], m[8], m[7], m[5]);
  o[1] = Diff<F>(m[7], m[2], m[1], m[8]);
  o[2] = Diff<F>(m[1], m[5], m[4], m[2]);
  o[3] = Diff<F>(m[6], m[5], m[3], m[8]);
  o[4] = Diff<F>(m[0], m[8], m[6], m[2]);
  o[5] = Diff<F>(m[3], m[2], m[0], m[5]);
  o[6] = Diff<F>(m[3], m[7], m[6], m[4]);
  o[7] = Diff<F>(m[6], m[1], m[0], m[7]);
  o[8] = Diff<F>(m[0], m[4], m[3], m[1]);
}

// a*b + c; fused: one rounding.
template <bool F>
double MulAdd(double a, double b, double c) {
  return F ? std::fma(a, b, c) : a * b + c;
}

// Builds the matrix that sends the unit-square corners (0,0),(1,0),(1,1),(0,1) to q's four points.
// For q equal to the unit square, sx = sy = 0, so g = h = 0 and m becomes the identity.
template <bool F>
void UnitSquare(const double* q, double* m) {
  const double x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3], x2 = q[4], y2 = q[5], x3 = q[6],
               y3 = q[7];
  const double sx = (x2 - x1) + (x0 - x3), sy = (y2 - y1) + (y0 - y3);
  // D = -((x2 - x1)(y3 - y2)) + (x3 - x2)(y2 - y1)
  const double D = F ? std::fma(-(x2 - x1), y3 - y2, (x3 - x2) * (y2 - y1))
                     : -((x2 - x1) * (y3 - y2)) + (x3 - x2) * (y2 - y1);
  // A D of zero makes r infinite.
  const double r = 1.0 / D;
  const double g = Diff<F>(sx, y3 - y2, sy, x3 - x2) * r;
  const double h = Diff<F>(sx, y2 - y1, sy, x2 - x1) * r;
  const double a = MulAdd<F>(x1, g, x1 - x0);
  const double b = MulAdd<F>(x3, h, -(x0 - x3));
  const double d = MulAdd<F>(y1, g, y1 - y0);
  const double e = MulAdd<F>(y3, h, -(y0 - y3));
  const double s[9] = {a, b, x0, d, e, y0, g, h, 1.0};
  std::memcpy(m, s, sizeof s);
}

template <bool F>
void PerspectiveFromRectQuad(const int64_t* rect, const double* q, double* out, int32_t* orient,
                             int32_t flag) {
  const double X0 = double(rect[0]), Y0 = double(rect[1]), X1 = double(rect[2]),
               Y1 = double(rect[3]);
  // For rect (10,20,30,60), kx = 1/20 and ky = 1/40. Each column of s is scaled, and the
  // translation column absorbs the -X0 and -Y0 shifts.
  const double kx = 1.0 / (X1 - X0), ky = 1.0 / (Y1 - Y0);
  double s[9];
  UnitSquare<F>(q, s);
  double f[9];
  f[0] = s[0] * kx;
  f[1] = s[1] * ky;
  f[2] = MulAdd<F>(-f[1], Y0, MulAdd<F>(-f[0], X0, s[2]));
  f[3] = s[3] * kx;
  f[4] = s[4] * ky;
  f[5] = MulAdd<F>(-f[4], Y0, MulAdd<F>(-f[3], X0, s[5]));
  f[6] = s[6] * kx;
  f[7] = s[7] * ky;
  f[8] = MulAdd<F>(-Y0, f[7], MulAdd<F>(-X0, f[6], 1.0));
  // A nonzero flag returns the rect-to-quad matrix; zero returns its adjugate, which maps the
  // other way up to scale.
  if (flag)
    std::memcpy(out, f, sizeof f);
  else
    Adjugate<F>(f, out);
  *orient = Diff<F>(q[6] - q[4], q[1] - q[7], q[7] - q[5], q[0] - q[6]) > 0 ? 1 : 0;
}

// Always unfused whatever the level. out = sa·adj(sb) sends B's corners onto A's corners, and
// orient is computed from B alone.
inline void PerspectiveQuadToQuad(const double* A, const double* B, double* out, int32_t* orient) {
  double sa[9], sb[9], t[9];
  UnitSquare<false>(A, sa);
  UnitSquare<false>(B, sb);
  Adjugate<false>(sb, t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[3 * i + j] = (sa[3 * i] * t[j] + sa[3 * i + 1] * t[3 + j]) + sa[3 * i + 2] * t[6 + j];
  *orient = (B[6] - B[4]) * (B[1] - B[7]) - (B[0] - B[6]) * (B[7] - B[5]) > 0 ? 1 : 0;
}

template <bool F>
void AffineFrom3Points(const double* A, const double* B, double* o, int32_t* orient) {
  // r is the reciprocal of the cross product of B's two edges; its sign sets orient.
  const double r = 1.0 / Diff<F>(B[2] - B[0], B[5] - B[3], B[4] - B[2], B[3] - B[1]);
  o[0] = Diff<F>(B[5] - B[3], A[2] - A[0], B[3] - B[1], A[4] - A[2]) * r;
  o[1] = Diff<F>(A[4] - A[2], B[2] - B[0], A[2] - A[0], B[4] - B[2]) * r;
  o[3] = Diff<F>(B[5] - B[3], A[3] - A[1], B[3] - B[1], A[5] - A[3]) * r;
  o[4] = Diff<F>(B[2] - B[0], A[5] - A[3], B[4] - B[2], A[3] - A[1]) * r;
  // Translation terms are solved so that B's third point lands exactly on A's third point.
  o[2] = MulAdd<F>(-B[5], o[1], MulAdd<F>(-B[4], o[0], A[4]));
  o[5] = MulAdd<F>(-B[5], o[4], MulAdd<F>(-B[4], o[3], A[5]));
  *orient = r > 0 ? 1 : 0;
}

// Fills a row-major 4x4 table computed in double and narrowed per entry to float. For B = 0, C =
// 0.5 the first row is -0.5, 1.5, -1.5, 0.5.
template <bool F>
void CubicCoeffsBC(double B, double C, float* t) {
  const double sixth = 0.16666666666666666, third = 0.3333333333333333;
  const double p = F ? std::fma(B, -sixth, -C) : (-sixth * B) - C;
  const double q = F ? std::fma(B, -1.5, 2.0) - C : ((-1.5 * B) + 2.0) - C;
  const double e = F ? std::fma(B, 0.5, C) : (0.5 * B) + C;
  const double e6 = F ? -std::fma(B, 2.5, C) - (C - 3.0) : 3.0 - ((2.5 * B + C) + C);
  const double e13 = F ? std::fma(-third, B, 1.0) : (-third * B) + 1.0;
  const double v[16] = {p,  q,   -q, -p, C + e,       ((B - 3.0) + B) + C, e6,          -C,
                        -e, 0.0, e,  0., sixth * B, e13,                 sixth * B, 0.0};
  for (int i = 0; i < 16; ++i) t[i] = static_cast<float>(v[i]);
}

// One channel of the edge blend, by element type (0 u8, 8 f32, 16 u16,
// 24 f64, 32 s16); the value comes back as a double.
template <bool F>
double BlendChannel(int element, double p, double q, double w, double ow) {
  // u8 and u16 add 0.5 and truncate. For p=10, q=20, w=0.25, ow=0.75 this gives 2.5+15+0.5 = 18.
  if (element == 0 || element == 16) {
    const double s = F ? std::fma(q, ow, std::fma(p, w, 0.5)) : ((p * w) + (q * ow)) + 0.5;
    return std::trunc(s);
  }
  const double v = F ? std::fma(p, w, q * ow) : (p * w) + (q * ow);
  // s16 rounds half away from zero, so -2.5 becomes -3. A v of exactly 0 takes the second branch
  // and gives trunc(-0.5).
  if (element == 32) return v > 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
  // f32 is rounded through float before widening back to double.
  if (element == 8) return static_cast<float>(v);
  // f64 and any unlisted element code return the raw sum.
  return v;
}

}  // namespace kf::testing::warp_model

#endif  // KF_TESTS_ENGINE_WARP_MODEL_H
