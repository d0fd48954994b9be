// Plain scalar models of the warp set-up's arithmetic, one per level group
// (F = false: levels 0 to 3, every product and sum rounded as written;
// F = true: levels 4 and 5, std::fma exactly where the set-up fuses).
#ifndef KF_TESTS_ENGINE_WARP_SETUP_MODEL_H
#define KF_TESTS_ENGINE_WARP_SETUP_MODEL_H

#include <cmath>
#include <cstdint>

#include "engine/warp/warp_spec.h"

namespace kf::testing::warp_setup_model {

template <bool F>
double MulAdd(double a, double b, double c) {
  return F ? std::fma(a, b, c) : a * b + c;
}

// The row span filler, step by step.
template <bool F>
void PolygonRowSpans(const double* p, int32_t count, int32_t orientation, WarpSpan* spans) {
  if (count == 1) {
    const int32_t x = static_cast<int32_t>(std::floor(p[0]));
    spans[0] = {x, x};
    return;
  }
  int32_t m = 0;
  for (int32_t i = 1; i < count; ++i)
    if (p[2 * i + 1] < p[2 * m + 1]) m = i;
  const int32_t firstRow = static_cast<int32_t>(std::ceil(p[2 * m + 1]));
  spans[0] = {static_cast<int32_t>(std::ceil(std::fmin(p[0], p[2]))),
              static_cast<int32_t>(std::floor(std::fmax(p[0], p[2])))};
  struct Chain {
    int32_t end;
    double xS, yS, slope;
  } fwd{m, 0, 0, 0}, bwd{m, 0, 0, 0};
  bool done = false;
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
    if (p[2 * fwd.end + 1] >= p[2 * bwd.end + 1]) {
      advance(bwd, fwd, -1);
      if (done) return;
      if (bwd.yS >= p[2 * fwd.end + 1]) advance(fwd, bwd, 1);
    } else {
      advance(fwd, bwd, 1);
    }
    if (done) return;
    const int32_t last =
        static_cast<int32_t>(std::floor(std::fmin(p[2 * fwd.end + 1], p[2 * bwd.end + 1])));
    for (int32_t y = r; y <= last; ++y) {
      const double xF = MulAdd<F>(y - fwd.yS, fwd.slope, fwd.xS);
      const double xB = MulAdd<F>(y - bwd.yS, bwd.slope, bwd.xS);
      const double left = orientation == 0 ? xF : xB, right = orientation == 0 ? xB : xF;
      double first = std::ceil(left);
      if ((left + 1.0) - first < 1e-13) first -= 1.0;
      double lastX = std::floor(right);
      if ((1.0 - right) + lastX < 1e-13) lastX += 1.0;
      spans[y - firstRow] = {static_cast<int32_t>(first), static_cast<int32_t>(lastX)};
    }
    r = last + 1;
    if (fwd.end == bwd.end) return;
  }
}

}  // namespace kf::testing::warp_setup_model

#endif  // KF_TESTS_ENGINE_WARP_SETUP_MODEL_H
