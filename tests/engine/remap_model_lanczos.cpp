// Scalar model of the 3-lobe Lanczos column with normal edges, from its
// description, and a double-precision reference.
//
// Every level: a point outside the ROI (NaN included) is passed over; the
// tap origin is i = trunc(x + 1e-7) in double. Level 0 (every type) and 64f
// (every level) call the helpers for every point: the contiguous one when
// 2 <= i <= srcXmax - 3 and 2 <= j <= srcYmax - 3, with dx0 = (i - 2) - x in
// the map's precision, else the clamped one. Levels 1 to 5 (8u, 16u, 16s,
// 32f) weigh interior taps from the table with fx = -(x - L) - 2 in single
// precision and the sum orders of their layout, and call the clamped helper
// elsewhere.
//
// The helpers: weights L(d) / sum in double from d = dx0 + k (formed in the
// distance's precision, as d / 3 is), the level's own SineDouble; the sums
// in the orders of the level (fused at levels 4 and 5).
#include "tests/engine/remap_model_lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/resize/lanczos_tables.h"
#include "tests/engine/remap_harness.h"

namespace kf {
namespace l0 { double SineDouble(double); }
namespace l1 { double SineDouble(double); }
namespace l2 { double SineDouble(double); }
namespace l3 { double SineDouble(double); }
namespace l4 { double SineDouble(double); }
namespace l5 { double SineDouble(double); }
}  // namespace kf

namespace kf::testing {

namespace {

// Each level links its own sine; level 0 and any level outside 1 to 5 use l0's.
double LevelSine(int level, double x) {
  switch (level) {
    case 1: return l1::SineDouble(x);
    case 2: return l2::SineDouble(x);
    case 3: return l3::SineDouble(x);
    case 4: return l4::SineDouble(x);
    case 5: return l5::SineDouble(x);
    default: return l0::SineDouble(x);
  }
}

// Computes six tap weights at d, d + 1, ..., d + 5, with each step taken in D so a float distance
// rounds the way the float helper's does. Each weight is sinc(d) sinc(d/3), with d/3 also formed
// in D, and is zero outside the open interval (-3, 3). All six are then divided by their running
// sum. For d = -2 (an integer x), the taps are -2 to 3: d = 0 gives 1 and d = 3 gives 0.
template <class D>
void ModelAxisWeights(int level, D d, double* w) {
  const double pi = 3.141592653589793;
  double sum = 0.0;
  for (int k = 0; k < 6; ++k) {
    double v = 0.0;
    if (d > D(-3) && d < D(3)) {
      const double u = pi * static_cast<double>(d);
      const double s1 = u == 0.0 ? 1.0 : LevelSine(level, u) / u;
      const D third = d / D(3);
      const double t = pi * static_cast<double>(third);
      const double s2 = t == 0.0 ? 1.0 : LevelSine(level, t) / t;
      v = s1 * s2;
    }
    w[k] = v;
    sum = sum + v;
    d = d + D(1);
  }
  for (int k = 0; k < 6; ++k) w[k] = w[k] / sum;
}

// Doubles pass through unchanged. A float whose magnitude is below the smallest normal float
// becomes +0. For integers, NaN gives 0, values outside the 8u, 16u or 16s range saturate, and the
// rest round half away from zero (2.5 gives 3, -2.5 gives -3).
template <class S>
S ModelStore(double v) {
  if constexpr (std::is_same_v<S, double>) {
    return v;
  } else if constexpr (std::is_same_v<S, float>) {
    if (std::fabs(v) < 1.1754943508222875e-38) return 0.0f;
    return static_cast<float>(v);
  } else {
    const double hi = std::is_same_v<S, uint8_t>    ? 255
                      : std::is_same_v<S, uint16_t> ? 65535
                                                    : 32767;
    const double lo = std::is_same_v<S, int16_t> ? -32768 : 0;
    if (std::isnan(v)) return 0;
    if (v > hi) return static_cast<S>(hi);
    if (v < lo) return static_cast<S>(lo);
    return static_cast<S>(v > 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5));
  }
}

}  // namespace

// Truncation runs in int64 so i - 2 cannot overflow, even at INT32_MIN, which clamps all six taps
// to 0. A coordinate of -0.5 truncates to 0 and gives taps 0, 0, 0, 1, 2, 3; with n = 10, a
// coordinate of 8.2 gives 6, 7, 8, 9, 9, 9.
void ModelClampTapIndices6(double coordinate, int32_t n, int32_t* out) {
  const double s = coordinate + 1e-7;
  // The processor's conversion: NaN and out-of-range values give INT32_MIN.
  const int64_t i = (s > -2147483649.0 && s < 2147483648.0) ? static_cast<int64_t>(std::trunc(s))
                                                             : INT32_MIN;
  for (int k = 0; k < 6; ++k) {
    int64_t t = i - 2 + k;
    t = t < 0 ? 0 : t;
    t = t > n - 1 ? n - 1 : t;
    out[k] = static_cast<int32_t>(t);
  }
}

// Channel c's taps are read from first + c at byte offsets. In the contiguous case, rows sit k *
// srcStep apart and taps sit k * pixelStride samples apart. In the clamped case, row k adds
// yOffsets[k] rows to the previous row and tap k lies xOffsets[k] samples from tap 0; entry 0 of
// either offset array is never read. A nonpositive channel count writes nothing.
template <class S, class D>
void ModelLanczosHelper(int level, bool contiguous, const S* first, int32_t srcStep,
                        int32_t pixelStride, S* dst, int32_t channels, D dx0, D dy0,
                        const int32_t* xOffsets, const int32_t* yOffsets) {
  if (channels <= 0) return;
  int64_t rowBytes[6], tapBytes[6];
  for (int k = 0; k < 6; ++k) {
    if (contiguous) {
      rowBytes[k] = int64_t{k} * srcStep;
      tapBytes[k] = int64_t{k} * pixelStride * int64_t{sizeof(S)};
    } else {
      rowBytes[k] = k == 0 ? 0 : rowBytes[k - 1] + int64_t{yOffsets[k]} * srcStep;
      tapBytes[k] = k == 0 ? 0 : int64_t{xOffsets[k]} * pixelStride * int64_t{sizeof(S)};
    }
  }
  double wx[6], wy[6];
  ModelAxisWeights(level, dx0, wx);
  ModelAxisWeights(level, dy0, wy);
  const bool fused = level >= 4;
  auto madd = [&](double a, double b, double c) { return fused ? std::fma(a, b, c) : a * b + c; };
  for (int32_t c = 0; c < channels; ++c) {
    double r[6];
    for (int row = 0; row < 6; ++row) {
      // memcpy reads each tap from a byte address, so no S pointer is formed at an arbitrary
      // offset.
      const char* base = reinterpret_cast<const char*>(first + c) + rowBytes[row];
      auto tap = [&](int k) {
        S v;
        std::memcpy(&v, base + tapBytes[k], sizeof(S));
        return static_cast<double>(v);
      };
      // Each row sum starts from tap 0 and adds taps 1 to 5 in order, using fma from level 4
      // onward.
      double sum = wx[0] * tap(0);
      for (int k = 1; k < 6; ++k) sum = madd(wx[k], tap(k), sum);
      r[row] = sum;
    }
    double v;
    // Level 0's contiguous helper starts its column sum from row 5 and then adds rows 0 to 4;
    // every other case starts from row 0.
    if (contiguous && level == 0) {
      v = wy[5] * r[5];
      for (int k = 0; k < 5; ++k) v = madd(wy[k], r[k], v);
    } else {
      v = wy[0] * r[0];
      for (int k = 1; k < 6; ++k) v = madd(wy[k], r[k], v);
    }
    dst[c] = ModelStore<S>(v);
  }
}

// Explicitly instantiates the pairs the model uses: 8u, 16u, 16s and 32f samples with float
// distances, and 64f with double distances. Tests reach the template only through the header's
// declaration.
#define KF_MODEL_HELPER(S, D)                                                            \
  template void ModelLanczosHelper<S, D>(int, bool, const S*, int32_t, int32_t, S*,      \
                                         int32_t, D, D, const int32_t*, const int32_t*);
KF_MODEL_HELPER(uint8_t, float)
KF_MODEL_HELPER(uint16_t, float)
KF_MODEL_HELPER(int16_t, float)
KF_MODEL_HELPER(float, float)
KF_MODEL_HELPER(double, double)
#undef KF_MODEL_HELPER

// One table weight of a distance, at a level.
float ModelTableWeight(int level, float d) {
  // Caps |d| at 3 and interpolates linearly between entries q = trunc(100 |d|) and q + 1, so the
  // table is read up to entry 301. For example, d = -1.234 gives q = 123 and about 0.4 of the step
  // from entry 123 to 124. From level 4, the fraction m * 100 - q and the interpolation are each a
  // single fma.
  const float* t = Lanczos3Table();
  const float m = std::fmin(std::fabs(d), 3.0f);
  const float s = m * 100.0f;
  const int q = static_cast<int>(s);
  const float diff = t[q + 1] - t[q];
  if (level >= 4) {
    const float u = std::fma(m, 100.0f, -static_cast<float>(q));
    return std::fma(u, diff, t[q]);
  }
  const float u = s - static_cast<float>(q);
  return t[q] + u * diff;
}

namespace {

// The row kernels' interior value of one channel of a point.
template <class S>
float ModelInteriorValue(int level, int layout, bool isFloat3, const float p[6][6],
                         const float* wx, const float* wy) {
  const bool fused = level >= 4;
  float r[6];
  for (int row = 0; row < 6; ++row) {
    const float* q = p[row];
    if (layout == RemapLayoutC1) {
      r[row] = fused ? std::fma(q[4], wx[4], q[0] * wx[0] + q[1] * wx[1]) +
                           std::fma(q[5], wx[5], q[2] * wx[2] + q[3] * wx[3])
                     : ((q[0] * wx[0] + q[1] * wx[1]) + q[4] * wx[4]) +
                           ((q[2] * wx[2] + q[3] * wx[3]) + q[5] * wx[5]);
    } else if (!fused) {
      r[row] = (q[4] * wx[4] + q[5] * wx[5]) +
               ((q[0] * wx[0] + q[1] * wx[1]) + (q[2] * wx[2] + q[3] * wx[3]));
    } else if (row == 5) {
      r[row] = std::fma(q[0], wx[0], std::fma(q[1], wx[1], std::fma(q[2], wx[2],
               std::fma(q[3], wx[3], std::fma(q[4], wx[4], q[5] * wx[5])))));
    } else if (isFloat3) {
      r[row] = std::fma(q[0], wx[0], std::fma(q[1], wx[1], std::fma(q[2], wx[2], q[3] * wx[3]))) +
               std::fma(q[4], wx[4], q[5] * wx[5]);
    } else {
      r[row] = std::fma(q[0], wx[0], std::fma(q[2], wx[2], q[4] * wx[4])) +
               std::fma(q[1], wx[1], std::fma(q[3], wx[3], q[5] * wx[5]));
    }
  }
  // The column sums follow the same split by layout. The fused column outside float C3 is a single
  // chain whose innermost product is row 3, followed by rows 5, 4, 2, 1 and 0.
  if (layout == RemapLayoutC1)
    return fused ? (std::fma(wy[0], r[0], wy[4] * r[4]) + wy[2] * r[2]) +
                       (std::fma(wy[1], r[1], wy[5] * r[5]) + wy[3] * r[3])
                 : ((wy[0] * r[0] + wy[4] * r[4]) + wy[2] * r[2]) +
                       ((wy[1] * r[1] + wy[5] * r[5]) + wy[3] * r[3]);
  if (!fused)
    return (wy[4] * r[4] + wy[5] * r[5]) +
           ((wy[0] * r[0] + wy[1] * r[1]) + (wy[2] * r[2] + wy[3] * r[3]));
  if (isFloat3)
    return std::fma(wy[0], r[0], std::fma(wy[1], r[1], std::fma(wy[2], r[2], wy[3] * r[3]))) +
           std::fma(wy[4], r[4], wy[5] * r[5]);
  return std::fma(wy[0], r[0], std::fma(wy[1], r[1], std::fma(wy[2], r[2],
         std::fma(wy[4], r[4], std::fma(wy[5], r[5], wy[3] * r[3])))));
}

template <class S>
S ModelRowStore(float v) {
  if constexpr (std::is_same_v<S, float>) {
    return v;
  } else {
    // Unlike ModelStore's half away from zero, 2.5 gives 2 here; the result is then clamped to the
    // type's range.
    const double n = std::nearbyint(static_cast<double>(v));  // ties to even
    const double lo = static_cast<double>(std::numeric_limits<S>::min());
    const double hi = static_cast<double>(std::numeric_limits<S>::max());
    return static_cast<S>(n < lo ? lo : (n > hi ? hi : n));
  }
}

template <class S, class M>
void ModelPoint(int level, const RemapCellArgs& a, const RemapRowShape& shape, int layout,
                int i, int j) {
  // Only points classified Inside at this level are written; every other point leaves the
  // destination as it is.
  const M x = ModelMapValue<M>(a, true, i, j), y = ModelMapValue<M>(a, false, i, j);
  if (ModelClassify(level, RemapGroupNormal, a, x, y) != ModelPointClass::Inside) return;
  S* pixel = reinterpret_cast<S*>(ModelDestSampleAddress<S>(a, shape.stride, j, i, 0));
  // L and Mo are the tap origins. interior means all six taps, L - 2 to L + 3 and Mo - 2 to Mo +
  // 3, lie in the source; for example, srcXmax = 9 admits L from 2 to 6.
  const int32_t L = static_cast<int32_t>(std::trunc(static_cast<double>(x) + 1e-7));
  const int32_t Mo = static_cast<int32_t>(std::trunc(static_cast<double>(y) + 1e-7));
  const bool interior = L >= 2 && L <= a.srcXmax - 3 && Mo >= 2 && Mo <= a.srcYmax - 3;
  // The table rows run for float maps from level 1 onward; level 0 and double maps use the
  // helpers. The two offset forms are equal in exact arithmetic but round differently: for x = 5.3
  // and L = 5, both -(0.3) - 2 and 3 - 5.3 come to about -2.3.
  const bool rows = level >= 1 && !std::is_same_v<M, double>;
  M fx, fy;
  if (rows) {
    fx = -(x - static_cast<M>(L)) - M(2);
    fy = -(y - static_cast<M>(Mo)) - M(2);
  } else {
    fx = (static_cast<M>(L) - M(2)) - x;
    fy = (static_cast<M>(Mo) - M(2)) - y;
  }
  if (!interior) {
    // Non-interior points use the clamped helper at every level. n is srcXmax + 1, so indices stay
    // in [0, srcXmax]. xo holds each tap's column relative to the first tap and yo each row's step
    // from the previous row, which is how the helper accumulates them.
    int32_t xs[6], ys[6];
    ModelClampTapIndices6(static_cast<double>(x), a.srcXmax + 1, xs);
    ModelClampTapIndices6(static_cast<double>(y), a.srcYmax + 1, ys);
    int32_t xo[6], yo[6];
    xo[0] = xs[0];
    yo[0] = ys[5] - ys[0];
    for (int k = 1; k < 6; ++k) {
      xo[k] = xs[k] - xs[0];
      yo[k] = ys[k] - ys[k - 1];
    }
    // The first tap's address is row ys[0], counted in bytes of srcStep, then column xs[0],
    // counted in samples of the pixel stride.
    const S* tap = reinterpret_cast<const S*>(static_cast<const char*>(a.src) +
                                              int64_t{ys[0]} * a.srcStep) +
                   int64_t{xs[0]} * shape.stride;
    ModelLanczosHelper<S, M>(level, false, tap, a.srcStep, shape.stride, pixel, shape.written,
                             fx, fy, xo, yo);
    return;
  }
  if (!rows) {
    // The contiguous block begins at the tap (L - 2, Mo - 2), which the interior test places
    // inside the source.
    const S* block = reinterpret_cast<const S*>(static_cast<const char*>(a.src) +
                                                int64_t{Mo - 2} * a.srcStep) +
                     int64_t{L - 2} * shape.stride;
    ModelLanczosHelper<S, M>(level, true, block, a.srcStep, shape.stride, pixel, shape.written,
                             fx, fy, nullptr, nullptr);
    return;
  }
  // Only float maps compile this path; double maps have already returned above, because rows is
  // false for them.
  if constexpr (!std::is_same_v<M, double>) {
    float gx[6], gy[6];
    for (int k = 0; k < 6; ++k) {
      gx[k] = ModelTableWeight(level, fx + static_cast<float>(k));
      gy[k] = ModelTableWeight(level, fy + static_cast<float>(k));
    }
    // The two axes add their raw weights in different groupings, and each axis is normalised by
    // its own sum before the patch is read.
    const float sx = ((gx[0] + gx[4]) + (gx[1] + gx[5])) + (gx[2] + gx[3]);
    const float sy = ((gy[0] + gy[2]) + (gy[1] + gy[3])) + (gy[4] + gy[5]);
    float wx[6], wy[6];
    for (int k = 0; k < 6; ++k) {
      wx[k] = gx[k] / sx;
      wy[k] = gy[k] / sy;
    }
    const bool float3 = std::is_same_v<S, float> && layout == RemapLayoutC3;
    for (int c = 0; c < shape.written; ++c) {
      float p[6][6];
      for (int r = 0; r < 6; ++r)
        for (int k = 0; k < 6; ++k)
          p[r][k] = static_cast<float>(ModelSourceSample<S>(a, shape.stride, L - 2 + k, Mo - 2 + r, c));
      const float v = ModelInteriorValue<S>(level, layout, float3, p, wx, wy);
      ModelStoreSample<S>(a, shape.stride, j, i, c, ModelRowStore<S>(v));
    }
  }
}

void LanczosModel(int level, int group, int row, const RemapCellArgs& a) {
  // Only the normal group has a Lanczos model; other groups write nothing.
  if (group != RemapGroupNormal) return;
  RemapRowShape shape;
  if (!RemapRowShapeOf(row, &shape)) return;
  const int layout = kRemapRowInfo[row].layout;
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    using S = decltype(s);
    using M = decltype(m);
    for (int i = 0; i < a.dstHeight; ++i)
      for (int j = 0; j < a.dstWidth; ++j) ModelPoint<S, M>(level, a, shape, layout, i, j);
  });
}

}  // namespace

// Weights are the kernel at each tap's exact double distance. Taps are clamped into [0, srcXmax]
// and [0, srcYmax], so edge samples repeat, and each product is divided by both axis sums. Integer
// results are clamped to [lo, hi] but not rounded. interior follows the same rule as the model's
// table path.
void LanczosReferencePoint(const RemapCellArgs& a, int stride, int written, double x, double y,
                           bool isInteger, double lo, double hi, double* out, bool* interior,
                           const std::function<double(int, int, int)>& sample) {
  const double pi = 3.141592653589793;
  auto kernel = [&](double d) {
    // The negated comparison also returns 0 for a NaN distance.
    if (!(std::fabs(d) < 3)) return 0.0;
    if (d == 0) return 1.0;
    return std::sin(pi * d) / (pi * d) * std::sin(pi * d / 3) / (pi * d / 3);
  };
  const int L = static_cast<int>(std::trunc(x + 1e-7)), M = static_cast<int>(std::trunc(y + 1e-7));
  *interior = L >= 2 && L <= a.srcXmax - 3 && M >= 2 && M <= a.srcYmax - 3;
  double wx[6], wy[6], sx = 0, sy = 0;
  int xs[6], ys[6];
  for (int k = 0; k < 6; ++k) {
    wx[k] = kernel((L - 2 + k) - x);
    wy[k] = kernel((M - 2 + k) - y);
    sx += wx[k];
    sy += wy[k];
    xs[k] = std::min(std::max(L - 2 + k, 0), a.srcXmax);
    ys[k] = std::min(std::max(M - 2 + k, 0), a.srcYmax);
  }
  (void)stride;
  for (int c = 0; c < written; ++c) {
    double v = 0;
    for (int r = 0; r < 6; ++r)
      for (int k = 0; k < 6; ++k) v += wy[r] / sy * wx[k] / sx * sample(xs[k], ys[r], c);
    if (isInteger) v = std::fmin(std::fmax(v, lo), hi);
    out[c] = v;
  }
}

namespace {

// The ideal value in double with std::sin. Claims: every point on the
// clamped path (within 1, or 1e-6 of the largest sample for 32f); interior
// points of 8u and 64f (the table's error stays well inside the walk's
// bounds there; 16-bit and 32f interior points are checked against their
// own bound in remap_lanczos_test.cpp).
void LanczosReference(int group, int row, const RemapCellArgs& a, double* out) {
  // Classification uses level 1 whatever the level; non-Inside points keep what out already holds.
  if (group != RemapGroupNormal) return;
  RemapRowShape shape;
  if (!RemapRowShapeOf(row, &shape)) return;
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    using S = decltype(s);
    using M = decltype(m);
    for (int i = 0; i < a.dstHeight; ++i)
      for (int j = 0; j < a.dstWidth; ++j) {
        const M x = ModelMapValue<M>(a, true, i, j), y = ModelMapValue<M>(a, false, i, j);
        if (ModelClassify(1, RemapGroupNormal, a, x, y) != ModelPointClass::Inside) continue;
        double* pixel = out + (static_cast<size_t>(i) * a.dstWidth + j) * shape.stride;
        bool interior;
        LanczosReferencePoint(
            a, shape.stride, shape.written, static_cast<double>(x), static_cast<double>(y),
            std::is_integral_v<S>, static_cast<double>(std::numeric_limits<S>::lowest()),
            static_cast<double>(std::numeric_limits<S>::max()), pixel, &interior,
            [&](int px, int py, int c) {
              return static_cast<double>(ModelSourceSample<S>(a, shape.stride, px, py, c));
            });
        // 16-bit and 32f interior points get NaN in place of the ideal value.
        if (interior && (sizeof(S) == 2 || std::is_same_v<S, float>))
          for (int c = 0; c < shape.written; ++c) pixel[c] = std::nan("");
      }
  });
}

}  // namespace

// Runs the model for one destination pixel of a row. It classifies the point as the normal group
// whatever the caller's group, and a row with no shape writes nothing.
void LanczosModelPoint(int level, int row, const RemapCellArgs& a, int i, int j) {
  RemapRowShape shape;
  if (!RemapRowShapeOf(row, &shape)) return;
  const int layout = kRemapRowInfo[row].layout;
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    ModelPoint<decltype(s), decltype(m)>(level, a, shape, layout, i, j);
  });
}

KF_REGISTER_REMAP_MODEL(kLanczosModel, {"lanczos", RemapColumnLanczos, RemapGroupNormal,
                                        LanczosModel, LanczosReference, 1e-6, 1e-12});

}  // namespace kf::testing
