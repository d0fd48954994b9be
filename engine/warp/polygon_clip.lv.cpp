// Clipping of a polygon against a closed rectangle: a bounding-box test for
// the two common cases, four edge steps (top, bottom, left, right), then two
// tidying passes that remove the near-duplicates rounding leaves on the
// rectangle's sides. Every level runs the same code (no fused steps).
//
// Lists hold WarpPolygonCapacity vertices: a step emits at most one crossing
// and one vertex per input edge, so even a bow-tie or a quadrangle of
// non-numbers stays within 4 -> 8 -> 16 -> 32 -> 64.
#include <cstdint>

#include "engine/core/level.h"
#include "engine/warp/warp_geometry.h"

KF_LEVEL_BEGIN

namespace {

// Which coordinate a step tests and which side it keeps.
enum class Axis { X, Y };
enum class Keep { AtLeast, AtMost };

template <Axis A, Keep K>
void ClipStep(double* in, double* out, int32_t* count, double extreme, double bound) {
  const int32_t n = *count;
  constexpr int t = A == Axis::Y ? 1 : 0;  // tested coordinate
  constexpr int o = 1 - t;                 // interpolated coordinate
  const bool allInside = K == Keep::AtLeast ? extreme >= bound : extreme <= bound;
  if (allInside) {
    for (int32_t i = 0; i < 2 * n; ++i) out[i] = in[i];
    return;
  }
  if (n <= 0) {
    *count = 0;
    return;
  }
  in[2 * n] = in[0];
  in[2 * n + 1] = in[1];
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double* p = in + 2 * i;
    const double* q = p + 2;
    const bool crosses = (p[t] < bound && q[t] > bound) || (p[t] > bound && q[t] < bound);
    if (crosses) {
      out[2 * m + o] = ((bound - p[t]) * (q[o] - p[o])) / (q[t] - p[t]) + p[o];
      out[2 * m + t] = bound;
      ++m;
    }
    const bool qInside = K == Keep::AtLeast ? q[t] >= bound : q[t] <= bound;
    if (qInside) {
      out[2 * m] = q[0];
      out[2 * m + 1] = q[1];
      ++m;
    }
  }
  *count = m;
}

inline int64_t Bits(double x) {
  int64_t b;
  __builtin_memcpy(&b, &x, sizeof b);
  return b;
}

// The bit patterns, read as signed integers, differ by at most 2.
inline bool WithinTwoUlps(double value, double target) {
  const __int128 d = static_cast<__int128>(Bits(value)) - static_cast<__int128>(Bits(target));
  return d >= -2 && d <= 2;
}

void SnapToSides(double* v, int32_t n, double xMin, double yMin, double xMax, double yMax) {
  for (int32_t k = 1; k < n; ++k) {
    const double* p = v + 2 * (k - 1);
    double* c = v + 2 * k;
    const double* nx = v + 2 * ((k + 1) % n);
    if (p[0] == nx[0] && (p[0] == xMin || p[0] == xMax) && (c[1] == p[1] || c[1] == nx[1])) {
      const double b = p[0] == xMin ? xMin : xMax;
      if (WithinTwoUlps(c[0], b)) c[0] = p[0];
    }
    if (p[1] == nx[1] && (p[1] == yMin || p[1] == yMax) && (c[0] == p[0] || c[0] == nx[0])) {
      const double b = p[1] == yMin ? yMin : yMax;
      if (WithinTwoUlps(c[1], b)) c[1] = p[1];
    }
  }
}

void DropDuplicates(double* v, int32_t* count) {
  int32_t n = *count;
  int32_t i = 1;
  while (i < n) {
    if (v[2 * i] == v[2 * i - 2] && v[2 * i + 1] == v[2 * i - 1]) {
      for (int32_t j = i; j + 1 < n; ++j) {
        v[2 * j] = v[2 * j + 2];
        v[2 * j + 1] = v[2 * j + 3];
      }
      --n;
    } else {
      ++i;
    }
  }
  *count = n;
}

}  // namespace

void PolygonClipTop(double* in, double* out, int32_t* count, double extreme, double bound) {
  ClipStep<Axis::Y, Keep::AtLeast>(in, out, count, extreme, bound);
}
void PolygonClipBottom(double* in, double* out, int32_t* count, double extreme, double bound) {
  ClipStep<Axis::Y, Keep::AtMost>(in, out, count, extreme, bound);
}
void PolygonClipLeft(double* in, double* out, int32_t* count, double extreme, double bound) {
  ClipStep<Axis::X, Keep::AtLeast>(in, out, count, extreme, bound);
}
void PolygonClipRight(double* in, double* out, int32_t* count, double extreme, double bound) {
  ClipStep<Axis::X, Keep::AtMost>(in, out, count, extreme, bound);
}

void PolygonClipToRect(double* polygon, double* scratch, int32_t* count, double xMin, double yMin,
                       double xMax, double yMax) {
  const int32_t n = *count;
  double minX = polygon[0], maxX = polygon[0], minY = polygon[1], maxY = polygon[1];
  for (int32_t i = 1; i < n; ++i) {
    const double x = polygon[2 * i], y = polygon[2 * i + 1];
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
  if (yMin > maxY || minY > yMax || xMin > maxX || minX > xMax) {
    *count = 0;
    return;
  }
  if (maxY <= yMax && minY >= yMin && maxX <= xMax && minX >= xMin) {
    for (int32_t i = 0; i < 2 * n; ++i) scratch[i] = polygon[i];
    return;
  }
  PolygonClipTop(polygon, scratch, count, minY, yMin);
  PolygonClipBottom(scratch, polygon, count, maxY, yMax);
  PolygonClipLeft(polygon, scratch, count, minX, xMin);
  PolygonClipRight(scratch, polygon, count, maxX, xMax);
  if (*count < 2) return;
  SnapToSides(polygon, *count, xMin, yMin, xMax, yMax);
  DropDuplicates(polygon, count);
}

KF_LEVEL_END
