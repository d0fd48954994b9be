// Scalar model of the Catmull-Rom column, normal edges, from its
// description. A point outside the ROI (a NaN in either coordinate
// included) keeps its pixel. Inside: tap start i = trunc(x + 1e-7) in
// double, fraction x - i in the map's precision (single for float maps);
// 1 <= i <= W - 3 on both axes is interior, anything else goes to the
// clamped helper on taps clamped into the image.
//
// Level 0: everything in double through the block helpers (interior rows
// summed in order and the rows rotated h3, h0, h1, h2; border rows summed
// in order). Levels 1 to 5 compute an interior point in single precision
// (double for 64f) with their group's order of operations; the border
// helpers of levels {0, 3} add the rows in order, {1, 2} rotated, {4, 5}
// with fused multiply-adds.
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "tests/engine/remap_harness.h"

namespace kf::testing {
namespace {

// ---- The double-precision helpers ------------------------------------------

// Weights of one axis; fused at levels 4 and 5. `single` for float
// fractions, whose w0 takes the square formed in single precision.
template <class F>
void HelperWeights(F f, bool fused, bool yAxis, double w[4]) {
  const double t = f;
  const bool single = std::is_same_v<F, float>;
  const double s = single ? static_cast<double>(static_cast<float>(f * f)) : 0.0;
  if (fused) {
    const double tt = t * t;
    w[0] = single ? std::fma(t, std::fma(t, -0.5 * t, -0.5), s)
                  : std::fma(t, std::fma(-0.5, tt, -0.5), tt);
    w[1] = std::fma(tt, std::fma(1.5, t, -2.5), 1.0);
    w[2] = std::fma(t, std::fma(-1.5, tt, 0.5), tt + tt);
    w[3] = yAxis ? std::fma(0.5, t, -0.5) * tt : std::fma(t, t, -t) * (0.5 * t);
  } else {
    w[0] = single ? ((-0.5 * t) * t - 0.5) * t + s : (((-0.5 * t) * t + t) - 0.5) * t;
    w[1] = ((1.5 * t - 2.5) * t) * t + 1.0;
    w[2] = (((-1.5 * t) * t + (t + t)) + 0.5) * t;
    w[3] = ((t * t - t) * t) * 0.5;
  }
}

enum class HelperOrder { InOrder, Rotated, Fused };

HelperOrder ClampedOrderOf(int level) {
  if (level == 1 || level == 2) return HelperOrder::Rotated;
  if (level >= 4) return HelperOrder::Fused;
  return HelperOrder::InOrder;
}

// taps[j][i]: column i, row j.
double HelperTotal(const double taps[4][4], const double wx[4], const double wy[4],
                   HelperOrder order) {
  double h[4];
  for (int j = 0; j < 4; ++j) {
    const double* p = taps[j];
    h[j] = order == HelperOrder::Fused
               ? std::fma(p[1], wx[1], wx[2] * p[2]) + std::fma(p[0], wx[0], wx[3] * p[3])
               : ((p[0] * wx[0] + p[1] * wx[1]) + p[2] * wx[2]) + p[3] * wx[3];
  }
  switch (order) {
    case HelperOrder::InOrder:
      return ((h[0] * wy[0] + h[1] * wy[1]) + h[2] * wy[2]) + h[3] * wy[3];
    case HelperOrder::Rotated:
      return ((h[3] * wy[3] + h[0] * wy[0]) + h[1] * wy[1]) + h[2] * wy[2];
    case HelperOrder::Fused:
      return std::fma(h[3], wy[3], std::fma(h[2], wy[2], std::fma(h[0], wy[0], wy[1] * h[1])));
  }
  return 0;
}

template <class S>
S HelperStore(double v) {
  if constexpr (std::is_same_v<S, double>) {
    return v;
  } else if constexpr (std::is_same_v<S, float>) {
    if (std::isnan(v)) return static_cast<float>(v);  // the total's own NaN
    if (std::fabs(v) < std::ldexp(1.0, -126)) return 0.0f;
    return static_cast<float>(v);
  } else {
    if (std::isnan(v)) return 0;
    const double hi = std::numeric_limits<S>::max(), lo = std::numeric_limits<S>::min();
    if (v > hi) return static_cast<S>(hi);
    if (v < lo) return static_cast<S>(lo);
    if (std::is_signed_v<S> && v <= 0) return static_cast<S>(std::trunc(v - 0.5));
    return static_cast<S>(std::trunc(v + 0.5));
  }
}

// ---- The single-precision (64f: double) interior of levels 1 to 5 ----------

template <class F>
void InteriorWeights(F t, bool fused, F w[4]) {
  const F u = F(0.5) * t, v = t - F(1), q = F(3) * (t * t);
  w[0] = -(v * (v * u));
  w[3] = t * (v * u);
  if (fused) {
    w[1] = std::fma(std::fma(F(-5), t, q), u, F(1));
    w[2] = u * std::fma(-std::fma(F(3), t, F(-4)), t, F(1));
  } else {
    w[1] = (q - F(5) * t) * u + F(1);
    w[2] = u * ((F(4) * t - q) + F(1));
  }
}

// The orders of four weighted terms the row kernels use.
enum class Terms { Pairs01, Pairs02, InOrder, FmaPairs01, FmaPairs02, Fma3210, Fma3201, Fma1023 };

template <class F>
F AddTerms(const F a[4], const F w[4], Terms k) {
  switch (k) {
    case Terms::Pairs01: return (a[0] * w[0] + a[1] * w[1]) + (a[2] * w[2] + a[3] * w[3]);
    case Terms::Pairs02: return (a[0] * w[0] + a[2] * w[2]) + (a[1] * w[1] + a[3] * w[3]);
    case Terms::InOrder: return ((a[0] * w[0] + a[1] * w[1]) + a[2] * w[2]) + a[3] * w[3];
    case Terms::FmaPairs01:
      return std::fma(a[0], w[0], a[1] * w[1]) + std::fma(a[2], w[2], a[3] * w[3]);
    case Terms::FmaPairs02:
      return std::fma(a[0], w[0], a[2] * w[2]) + std::fma(a[1], w[1], a[3] * w[3]);
    case Terms::Fma3210:  // the chain from the last tap in
      return std::fma(a[0], w[0], std::fma(a[1], w[1], std::fma(a[2], w[2], a[3] * w[3])));
    case Terms::Fma3201:
      return std::fma(a[3], w[3], std::fma(a[2], w[2], std::fma(a[0], w[0], a[1] * w[1])));
    case Terms::Fma1023:
      return std::fma(a[1], w[1], std::fma(a[0], w[0], std::fma(a[2], w[2], a[3] * w[3])));
  }
  return 0;
}

// Row order (row r) and total order of channel c.
void InteriorOrders(int type, int layout, bool fused, int c, Terms rows[4], Terms* total) {
  const bool c1 = layout == RemapLayoutC1;
  if (type == RemapType64f) {
    Terms k;
    Terms y;
    if (!fused) {
      k = y = c1 ? Terms::Pairs02 : Terms::InOrder;
    } else if (c1) {
      k = y = Terms::FmaPairs02;
    } else if (layout == RemapLayoutC4 || c < 2) {
      k = y = Terms::Fma3201;
    } else if (layout == RemapLayoutC3) {
      k = y = Terms::InOrder;
    } else {  // AC4 channel 2
      k = Terms::Fma3201;
      y = Terms::InOrder;
    }
    for (int r = 0; r < 4; ++r) rows[r] = k;
    *total = y;
    return;
  }
  if (!fused) {
    for (int r = 0; r < 4; ++r) rows[r] = Terms::Pairs01;
    *total = c1 ? Terms::Pairs02 : Terms::Pairs01;
  } else if (c1) {
    for (int r = 0; r < 4; ++r) rows[r] = Terms::Pairs01;
    *total = Terms::FmaPairs02;
  } else if (type == RemapType32f && layout == RemapLayoutC3) {
    rows[0] = rows[1] = rows[3] = Terms::Fma3210;
    rows[2] = Terms::FmaPairs01;
    *total = Terms::Fma1023;
  } else {
    rows[0] = rows[2] = Terms::FmaPairs01;
    rows[1] = rows[3] = Terms::Fma3210;
    *total = Terms::FmaPairs01;
  }
}

template <class S, class F>
S InteriorStore(F v) {
  if constexpr (std::is_integral_v<S>) {
    const double r = std::nearbyint(static_cast<double>(v));  // ties to even
    const double lo = std::numeric_limits<S>::min(), hi = std::numeric_limits<S>::max();
    return static_cast<S>(r < lo ? lo : (r > hi ? hi : r));
  } else {
    return static_cast<S>(v);
  }
}

int ClampIndex(int64_t v, int n) { return static_cast<int>(v < 0 ? 0 : (v > n - 1 ? n - 1 : v)); }

void CatmullRomModel(int level, int group, int row, const RemapCellArgs& a) {
  RemapRowShape shape;
  if (!RemapRowShapeOf(row, &shape)) return;
  const int layout = kRemapRowInfo[row].layout;
  const int W = a.srcXmax + 1, H = a.srcYmax + 1;
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    using S = decltype(s);
    using M = decltype(m);
    using F = std::conditional_t<std::is_same_v<S, double>, double, float>;
    for (int i = 0; i < a.dstHeight; ++i)
      for (int j = 0; j < a.dstWidth; ++j) {
        const M x = ModelMapValue<M>(a, true, i, j), y = ModelMapValue<M>(a, false, i, j);
        if (ModelClassify(level, group, a, x, y) != ModelPointClass::Inside) continue;
        const int64_t ix = static_cast<int64_t>(std::trunc(static_cast<double>(x) + 1e-7));
        const int64_t iy = static_cast<int64_t>(std::trunc(static_cast<double>(y) + 1e-7));
        const F fx = static_cast<F>(x) - static_cast<F>(ix);
        const F fy = static_cast<F>(y) - static_cast<F>(iy);
        const bool interior = ix >= 1 && ix <= W - 3 && iy >= 1 && iy <= H - 3;
        for (int c = 0; c < shape.written; ++c) {
          double taps[4][4];
          for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
              taps[r][k] = static_cast<double>(ModelSourceSample<S>(
                  a, shape.stride, ClampIndex(ix - 1 + k, W), ClampIndex(iy - 1 + r, H), c));
          S out;
          if (interior && level >= 1) {
            const bool fused = level >= 4;
            F wx[4], wy[4], sums[4];
            InteriorWeights(fx, fused, wx);
            InteriorWeights(fy, fused, wy);
            Terms rows[4], total;
            InteriorOrders(shape.type, layout, fused, c, rows, &total);
            for (int r = 0; r < 4; ++r) {
              const F p[4] = {static_cast<F>(taps[r][0]), static_cast<F>(taps[r][1]),
                              static_cast<F>(taps[r][2]), static_cast<F>(taps[r][3])};
              sums[r] = AddTerms(p, wx, rows[r]);
            }
            out = InteriorStore<S>(AddTerms(sums, wy, total));
          } else {
            const HelperOrder order = interior ? HelperOrder::Rotated : ClampedOrderOf(level);
            double wx[4], wy[4];
            HelperWeights(fx, order == HelperOrder::Fused, false, wx);
            HelperWeights(fy, order == HelperOrder::Fused, true, wy);
            out = HelperStore<S>(HelperTotal(taps, wx, wy, order));
          }
          ModelStoreSample<S>(a, shape.stride, j, i, c, out);
        }
      }
  });
}

// The ideal value: exact Catmull-Rom weights of the true fraction, taps
// replicated at the image's edges, integers saturated.
double CubicWeight(double d) {
  d = std::fabs(d);
  if (d < 1) return (1.5 * d - 2.5) * d * d + 1;
  if (d < 2) return ((-0.5 * d + 2.5) * d - 4) * d + 2;
  return 0;
}

void CatmullRomReference(int group, int row, const RemapCellArgs& a, double* out) {
  RemapRowShape shape;
  if (!RemapRowShapeOf(row, &shape)) return;
  const int W = a.srcXmax + 1, H = a.srcYmax + 1;
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    using S = decltype(s);
    using M = decltype(m);
    for (int i = 0; i < a.dstHeight; ++i)
      for (int j = 0; j < a.dstWidth; ++j) {
        const M xm = ModelMapValue<M>(a, true, i, j), ym = ModelMapValue<M>(a, false, i, j);
        if (ModelClassify(1, group, a, xm, ym) != ModelPointClass::Inside) continue;
        const double x = xm, y = ym;
        const double bx = std::floor(x), by = std::floor(y);
        double* pixel = out + (static_cast<size_t>(i) * a.dstWidth + j) * shape.stride;
        for (int c = 0; c < shape.written; ++c) {
          double v = 0;
          for (int r = -1; r <= 2; ++r)
            for (int k = -1; k <= 2; ++k)
              v += CubicWeight(x - (bx + k)) * CubicWeight(y - (by + r)) *
                   static_cast<double>(ModelSourceSample<S>(
                       a, shape.stride, ClampIndex(static_cast<int64_t>(bx) + k, W),
                       ClampIndex(static_cast<int64_t>(by) + r, H), c));
          if constexpr (std::is_integral_v<S>)
            v = std::fmin(std::fmax(v, double{std::numeric_limits<S>::min()}),
                          double{std::numeric_limits<S>::max()});
          pixel[c] = v;
        }
      }
  });
}

KF_REGISTER_REMAP_MODEL(kCatmullRomModel,
                        {"catmull-rom", RemapColumnCatmullRom, RemapGroupNormal, CatmullRomModel,
                         CatmullRomReference, 4e-6, 1e-13});

}  // namespace
}  // namespace kf::testing
