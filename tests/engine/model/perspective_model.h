// Scalar models of the perspective nearest and bilinear warp, one per level
// group: 0-1 (x and y arrays, exact half-up, horizontal first), 2-3 ((y, x)
// pairs by blocks, trunc(v + 0.5), vertical first) and 4-5 (as 2-3, fused).
// Written pixel by pixel: each pixel is classified by the tables, then takes
// its run's source point and its sampler.
#ifndef KF_TESTS_ENGINE_MODEL_PERSPECTIVE_MODEL_H
#define KF_TESTS_ENGINE_MODEL_PERSPECTIVE_MODEL_H

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/warp/warp_spec.h"

namespace kf::testing::perspective_model {

// Group of levels 0-1 is Scalar, of 2-3 Vector and of 4-5 Fused (GroupOf). The group picks the
// rounding, the summation order and whether products are fused.
enum class Group { Scalar, Vector, Fused };

inline Group GroupOf(int level) {
  return level <= 1 ? Group::Scalar : (level <= 3 ? Group::Vector : Group::Fused);
}

// Trunc and TruncF truncate toward zero whatever the MXCSR rounding mode is. Rint and RintF round
// in the current MXCSR mode. Out-of-range or NaN input gives the integer indefinite value
// INT32_MIN.
inline int32_t Trunc(double v) { return _mm_cvttsd_si32(_mm_set_sd(v)); }
inline int32_t Rint(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }
inline int32_t TruncF(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }
inline int32_t RintF(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }
// Floor steps the truncation down when truncation went up, which happens only for negative
// non-integers: -1.5 truncates to -1, which is above -1.5, so the result is -2. The INT32_MIN
// check keeps the indefinite value from wrapping.
inline int32_t Floor(double v) {
  int32_t i = Trunc(v);
  if (i != INT32_MIN && double(i) > v) --i;
  return i;
}
// HalfUp rounds ties toward +infinity under round-to-nearest. Rint(2.5) gives the even 2, v - r is
// exactly 0.5, so it rounds 3.0 and gets 3. For -2.5, Rint gives -2 and v - r is -0.5, so -2
// stands.
inline int32_t HalfUp(double v) {
  int32_t r = Rint(v);
  if (v - double(r) == 0.5) r = Rint(v + 0.5);
  return r;
}
// Lim tests lo before hi.
inline int64_t Lim(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

struct Point {
  double x, y;
};

// Source points of the run first..last of a row with terms X, Y, W.
inline std::vector<Point> RunPoints(Group g, const double* c, double X, double Y, double W,
                                    int32_t first, int32_t last) {
  // Scalar group starts the sums at column `first` and then adds the per-column steps. Each point
  // is numerator times r, where r = 1/w, so the accumulated rounding carries from column to
  // column.
  const int n = last - first + 1;
  std::vector<Point> out(n);
  const double s = first;
  if (g == Group::Scalar) {
    double x = c[0] * s + X;
    double y = c[3] * s + Y;
    double w = s * c[6] + W;
    for (int i = 0; i < n; ++i) {
      const double r = 1.0 / w;
      out[i] = {x * r, r * y};
      x += c[0];
      w += c[6];
      y += c[3];
    }
    return out;
  }
  const bool f = g == Group::Fused;
  // Columns first + i: numerators and denominator by accumulation in the
  // block pattern; element e = 0 is y, e = 1 is x.
  const double num[2] = {Y, X}, ns[2] = {c[3], c[0]}, den[2] = {W, W + c[6]};
  double P[4][2], D[4];  // P: columns j..j+3, D: their denominators
  double d01[2], d23[2];
  for (int e = 0; e < 2; ++e) {
    // The fused group forms the start with one rounding (fma); the vector group uses a separate
    // multiply and add.
    P[0][e] = f ? std::fma(s, ns[e], num[e]) : s * ns[e] + num[e];
    d01[e] = f ? std::fma(s, c[6], den[e]) : s * c[6] + den[e];
  }
  // The two- and four-column steps are built by doubling, with additions.
  double s2[2] = {ns[0] + ns[0], ns[1] + ns[1]}, s4[2] = {s2[0] + s2[0], s2[1] + s2[1]};
  const double t2 = c[6] + c[6], t4 = t2 + t2;
  // The slots hold columns first, first+1, first+2 and first+3. Slot 3 is built from slot 1, not
  // slot 0.
  for (int e = 0; e < 2; ++e) {
    P[1][e] = P[0][e] + ns[e];
    P[2][e] = P[0][e] + s2[e];
    P[3][e] = P[1][e] + s2[e];
    d23[e] = d01[e] + t2;
  }
  (void)D;
  // put writes point j from slot k: x from element 1 and y from element 0, each times r.
  auto put = [&](int j, int k, double r) { out[j] = {P[k][1] * r, P[k][0] * r}; };
  // step4 advances all four slots and both denominator pairs by four columns.
  auto step4 = [&] {
    for (int k = 0; k < 4; ++k)
      for (int e = 0; e < 2; ++e) P[k][e] += s4[e];
    for (int e = 0; e < 2; ++e) {
      d01[e] += t4;
      d23[e] += t4;
    }
  };
  int j = 0;
  // When there are at least 5 columns, the first block of four takes an exact reciprocal for each
  // column.
  if (n >= 5) {
    put(0, 0, 1.0 / d01[0]);
    put(1, 1, 1.0 / d01[1]);
    put(2, 2, 1.0 / d23[0]);
    put(3, 3, 1.0 / d23[1]);
    step4();
    j = 4;
  }
  // Later full blocks run only while at least one column follows the block. For n = 10: the first
  // block covers 0-3, this loop covers 4-7, the pair loop covers 8-9. For n = 5 this loop and the
  // pair loop do nothing, and column 4 falls to the single tail.
  while (j < ((n - 1) & ~3)) {
    double r01[2], r23[2];
    for (int e = 0; e < 2; ++e) {
      // One division serves two columns. r01 = d23/(d01·d23) and r23 = d01/(d01·d23) can differ in
      // the last bits from 1/d01 and 1/d23.
      const double q = 1.0 / (d01[e] * d23[e]);
      r01[e] = d23[e] * q;
      r23[e] = q * d01[e];
    }
    put(j, 0, r01[0]);
    put(j + 1, 1, r01[1]);
    put(j + 2, 2, r23[0]);
    put(j + 3, 3, r23[1]);
    step4();
    j += 4;
  }
  // Pairs use only slots 0 and 1 and step them by two columns.
  while (j < (n & ~1)) {
    put(j, 0, 1.0 / d01[0]);
    put(j + 1, 1, 1.0 / d01[1]);
    for (int e = 0; e < 2; ++e) {
      d01[e] += t2;
      P[0][e] += s2[e];
      P[1][e] += s2[e];
    }
    j += 2;
  }
  // An odd last column comes from slot 0.
  if (j < n) put(j, 0, 1.0 / d01[0]);
  return out;
}

// PerspectiveRowCoords at `level` for `count` columns from xStart, whose y
// array starts at address `yAddress` (its alignment decides the head):
// the x coordinates, then the y coordinates. Levels 0-1 accumulate column
// by column; level 2 takes two columns per step and levels 3-4 four, after
// a head of single columns that brings the y array to 16 (level 2) or 32
// bytes (levels 3-4; level 4 only for runs of 423 or more), from start
// values formed again at the first vector column; the single columns
// before and after carry the level-0 sums on, stepped by the vector step
// over the vector columns. Level 5 works in segments of up to four columns
// (a head for runs of 231 or more with an 8-byte aligned y array, the body,
// a tail), each started afresh.
inline std::vector<double> RowCoords(int level, uintptr_t yAddress, int32_t count, int32_t xStart,
                                     double X, double Y, double W, double c0, double c3,
                                     double c6) {
  // Output is laid out as out[0..n) holding x and out[n..2n) holding y.
  if (count <= 0) return {};
  const int64_t n = count;
  const double s = xStart;
  std::vector<double> out(2 * n);
  double x, y, w;
  // Levels up to 3 form the start sums with a multiply then an add; levels 4-5 use fma.
  if (level <= 3) {
    x = c0 * s + X;
    y = c3 * s + Y;
    w = s * c6 + W;
  } else {
    x = std::fma(s, c0, X);
    y = std::fma(s, c3, Y);
    w = std::fma(s, c6, W);
  }
  // single uses the running sums x, y and w, then advances them. The head, the tail and levels 0-1
  // share this state.
  auto single = [&](int64_t i) {
    const double r = 1.0 / w;
    out[i] = x * r;
    out[n + i] = r * y;
    x += c0;
    w += c6;
    y += c3;
  };
  // Element k of the fused start at column offset o: b = (s + o) + 1,
  // base = fms(c, b, c - row), element = fma(c, k, base).
  auto fused = [&](int64_t o, int k, double c, double row) {
    const double b = (s + double(o)) + 1.0;
    return std::fma(c, double(k), std::fma(c, b, -(c - row)));
  };
  // put writes one column from the given sums and leaves the running sums alone.
  auto put = [&](int64_t i, double vx, double vy, double vw) {
    const double r = 1.0 / vw;
    out[i] = vx * r;
    out[n + i] = r * vy;
  };
  if (level <= 1) {
    for (int64_t i = 0; i < n; ++i) single(i);
    return out;
  }
  if (level == 5) {
    auto segment = [&](int64_t o, int64_t len) {
      for (int k = 0; k < len; ++k)
        put(o + k, fused(o, k, c0, X), fused(o, k, c3, Y), fused(o, k, c6, W));
    };
    // A head exists only for runs of at least 231 columns with an 8-byte-aligned y array. It is
    // the number of doubles up to the next 32-byte boundary. Example: yAddress 0x1008 gives
    // (−0x1008) & 31 = 24, so h = 3, and column 3 sits at 0x1020.
    const int64_t h = (n >= 231 && yAddress % 8 == 0) ? int64_t((0 - yAddress) & 31) / 8 : 0;
    if (h > 0) segment(0, h);
    int64_t i = h;
    // Body lanes start afresh from fused values at offset i and step by 4·c per block. The running
    // sums are not used, and the tail segment restarts from fused values as well.
    if (n - i >= 4) {
      double ex[4], ey[4], ew[4];
      for (int k = 0; k < 4; ++k)
        ex[k] = fused(i, k, c0, X), ey[k] = fused(i, k, c3, Y), ew[k] = fused(i, k, c6, W);
      for (; n - i >= 4; i += 4)
        for (int k = 0; k < 4; ++k) {
          put(i + k, ex[k], ey[k], ew[k]);
          ex[k] += c0 * 4.0;
          ey[k] += c3 * 4.0;
          ew[k] += c6 * 4.0;
        }
    }
    if (i < n) segment(i, n - i);
    return out;
  }
  // Level 2 masks with 15, so its head is 0 or 1 columns; levels 3-4 mask with 31, so the head is
  // 0 to 3 columns. Level 4 skips the head, and the alignment check, for runs under 423 columns.
  const int step = level == 2 ? 2 : 4;
  const bool head = level <= 3 || n >= 423;
  const int64_t h = head ? int64_t((0 - yAddress) & uintptr_t(8 * step - 1)) / 8 : 0;
  // A misaligned y array, or too few columns for one vector step after the head, sends the whole
  // run through single.
  if ((head && yAddress % 8 != 0) || n < h + step) {
    for (int64_t i = 0; i < n; ++i) single(i);
    return out;
  }
  // Head columns advance the running sums, so the tail continues from them.
  for (int64_t i = 0; i < h; ++i) single(i);
  double ex[4], ey[4], ew[4];
  // Levels 2-3 restart at column s + h and chain additions across the lanes (level 2 uses two
  // lanes). Level 4 forms each of the four lanes with fused.
  if (level <= 3) {
    const double t = s + double(h);
    ex[0] = c0 * t + X;
    ey[0] = c3 * t + Y;
    ew[0] = c6 * t + W;
    for (int k = 1; k < step; ++k)
      ex[k] = ex[k - 1] + c0, ey[k] = ey[k - 1] + c3, ew[k] = ew[k - 1] + c6;
  } else {
    for (int k = 0; k < 4; ++k)
      ex[k] = fused(h, k, c0, X), ey[k] = fused(h, k, c3, Y), ew[k] = fused(h, k, c6, W);
  }
  const double sx = c0 * step, sy = c3 * step, sw = c6 * step;
  int64_t i = h;
  for (; n - i >= step; i += step) {
    for (int k = 0; k < step; ++k) {
      put(i + k, ex[k], ey[k], ew[k]);
      ex[k] += sx;
      ey[k] += sy;
      ew[k] += sw;
    }
    // The running sums follow the lanes by the same vector step, so tail columns continue from x,
    // y and w rather than from the lane values.
    x += sx;
    y += sy;
    w += sw;
  }
  for (; i < n; ++i) single(i);
  return out;
}

// Pixels are 4 bytes each; hiX and hiY are the last valid column and row. `at` does no bounds
// check.
struct Source {
  const uint8_t* px;
  int32_t step;
  int32_t hiX, hiY;
  const uint8_t* at(int64_t x, int64_t y) const { return px + y * step + 4 * x; }
};

enum class Sampler { Inside, Replicate, Constant, RangeTest };

// RangeTest uses HalfUp in every group and writes the 4 border bytes when the point falls outside
// 0..hi. The other samplers clamp.
inline void Nearest(Group g, const Source& s, Point p, Sampler k, const uint8_t* border,
                    uint8_t* out) {
  if (k == Sampler::RangeTest) {
    const int32_t ix = HalfUp(p.x), iy = HalfUp(p.y);
    const bool in = ix >= 0 && ix <= s.hiX && iy >= 0 && iy <= s.hiY;
    std::memcpy(out, in ? s.at(ix, iy) : border, 4);
    return;
  }
  // The vector and fused groups round with Trunc(v + 0.5), which differs from HalfUp for
  // negatives: -1.7 gives -1 instead of -2. Both then clamp to 0.
  const int32_t ix = g == Group::Scalar ? HalfUp(p.x) : Trunc(p.x + 0.5);
  const int32_t iy = g == Group::Scalar ? HalfUp(p.y) : Trunc(p.y + 0.5);
  std::memcpy(out, s.at(Lim(ix, 0, s.hiX), Lim(iy, 0, s.hiY)), 4);
}

inline void Linear(Group g, const Source& s, Point p, Sampler k, const uint8_t* border,
                   uint8_t* out) {
  int64_t ix, iy;
  float fx, fy;
  // Vector and fused Inside convert to float first, truncate, clamp the top-left corner to
  // 0..hi-1, and take the fraction in float.
  if (k == Sampler::Inside && g != Group::Scalar) {
    const float px = float(p.x), py = float(p.y);
    ix = Lim(TruncF(px), 0, s.hiX - 1);
    iy = Lim(TruncF(py), 0, s.hiY - 1);
    fx = px - float(ix);
    fy = py - float(iy);
  } else if (k == Sampler::Inside) {
    ix = Lim(Floor(p.x), 0, s.hiX - 1);
    iy = Lim(Floor(p.y), 0, s.hiY - 1);
    fx = float(p.x - double(ix));
    fy = float(p.y - double(iy));
  } else if (k == Sampler::Replicate && g != Group::Scalar) {
    ix = Trunc(p.x);
    iy = Trunc(p.y);
    fx = float(p.x - double(ix));
    fy = float(p.y - double(iy));
    if (!(fx > 0)) fx = 0;
    if (!(fy > 0)) fy = 0;
  } else {
    // Scalar Replicate and every Constant case floor: p.x = -0.3 gives ix = -1 with fx = 0.7.
    ix = Floor(p.x);
    iy = Floor(p.y);
    fx = float(p.x - double(ix));
    fy = float(p.y - double(iy));
  }
  // A Constant tap outside the source reads the border; every other tap clamps into the source.
  auto tap = [&](int64_t x, int64_t y) -> const uint8_t* {
    if (k == Sampler::Constant)
      return (x >= 0 && x <= s.hiX && y >= 0 && y <= s.hiY) ? s.at(x, y) : border;
    return s.at(Lim(x, 0, s.hiX), Lim(y, 0, s.hiY));
  };
  const uint8_t *tl = tap(ix, iy), *tr = tap(ix + 1, iy), *bl = tap(ix, iy + 1),
                *br = tap(ix + 1, iy + 1);
  // Scalar blends horizontally, then vertically. Vector and fused blend vertically, then
  // horizontally, and fused uses fma. The result rounds in the current mode and saturates to
  // 0..255.
  for (int c = 0; c < 4; ++c) {
    float v;
    if (g == Group::Scalar) {
      const float t = float(tr[c] - tl[c]) * fx + float(tl[c]);
      const float b = float(br[c] - bl[c]) * fx + float(bl[c]);
      v = (b - t) * fy + t;
    } else if (g == Group::Vector) {
      const float l = float(tl[c]) + float(bl[c] - tl[c]) * fy;
      const float r = float(tr[c]) + float(br[c] - tr[c]) * fy;
      v = l + (r - l) * fx;
    } else {
      const float l = std::fma(float(bl[c] - tl[c]), fy, float(tl[c]));
      const float r = std::fma(float(br[c] - tr[c]), fy, float(tr[c]));
      v = std::fma(r - l, fx, l);
    }
    const int32_t i = RintF(v);
    out[c] = uint8_t(i <= 0 ? 0 : (i > 255 ? 255 : i));
  }
}

// ---- bicubic ------------------------------------------------------------------------

struct CubicSetup {
  float nine[9];   // levels 0-1
  float table[16]; // levels 2-5, the level's CubicCoeffsBC
  // Tap limits. Inside keeps its 4×4 neighbourhood within loX..hiX and loY..hiY, and Replicate
  // clamps to them.
  int32_t loX, hiX, loY, hiY;
  // When false, Inside falls back to Constant if a border is given, otherwise to Replicate.
  bool insideUsable;
  bool inMemory;
};

// NineTerm derives the scalar weight coefficients for parameters b and c, rounded to float;
// ScalarWeights combines them.
inline void NineTerm(double b, double c, float* k) {
  k[0] = float((-1.0 / 6.0) * b - c);
  k[1] = float(c + (0.5 * b + c));
  k[2] = float(0.5 * b + c);
  k[3] = float((1.0 / 6.0) * b);
  k[4] = float((-1.5 * b + 2.0) - c);
  k[5] = float(((b - 3.0) + b) + c);
  k[6] = float((-1.0 / 3.0) * b + 1.0);
  k[7] = float(((2.5 * b - 3.0) + c) + c);
  k[8] = float(c);
}

inline int32_t CubicFloor(double v) {
  const int32_t r = Rint(v);
  if (v - double(r) == 0.0) return r;
  return Rint(v - 0.5);
}

// A tiny or NaN t becomes 0. Squares and cubes below their thresholds are dropped, so denormal
// products never form. The fourth weight has no constant term.
inline void ScalarWeights(const float* k, float t, float* w) {
  if (!(std::fabs(t) > 1e-16f)) t = 0;
  const float a = std::fabs(t);
  const float t2 = a > 1e-8f ? t * t : 0.0f, t3 = a > 4.6416e-6f ? (t * t) * t : 0.0f;
  w[0] = ((k[3] - t * k[2]) + t2 * k[1]) + t3 * k[0];
  w[1] = (t2 * k[5] + k[6]) + t3 * k[4];
  w[2] = ((t * k[2] + k[3]) - t2 * k[7]) - t3 * k[4];
  w[3] = -(t3 * k[0]) - t2 * k[8];
}

// Layout of the table: T[k] are cubic terms, T[4+k] square terms, T[8+k] linear terms and T[12+k]
// constant terms, for taps k = 0..3. The two branches order the sums differently.
inline void Powers(Group g, const float* T, float t, float* w) {
  const float t2 = t * t, t3 = t * t2;
  for (int k = 0; k < 4; ++k)
    w[k] = g == Group::Fused
               ? std::fma(t3, T[k], std::fma(t2, T[4 + k], std::fma(t, T[8 + k], T[12 + k])))
               : t3 * T[k] + ((t * T[8 + k] + T[12 + k]) + t2 * T[4 + k]);
}
inline void Horner(const float* T, float t, float* w) {
  for (int k = 0; k < 4; ++k)
    w[k] = std::fma(std::fma(std::fma(T[k], t, T[4 + k]), t, T[8 + k]), t, T[12 + k]);
}

inline uint8_t Store(float v) {
  const int32_t i = RintF(v);
  return uint8_t(i <= 0 ? 0 : (i > 255 ? 255 : i));
}

// One bicubic pixel; `paired` as the vector inside sampler pairs pixels.
inline void Cubic(Group g, const Source& s, const CubicSetup& cs, Point p, Sampler k,
                  const uint8_t* border, bool paired, uint8_t* out) {
  // This substitution happens before the base is chosen, so the fallback uses its own rounding and
  // tap rules.
  if (k == Sampler::Inside && !cs.insideUsable) k = border ? Sampler::Constant : Sampler::Replicate;
  int64_t bx, by;
  if (k == Sampler::Inside) {
    // The vector and fused Inside samplers truncate, then clamp the base to lo+1..hi-2, so taps
    // base-1..base+2 stay within the limits.
    bx = g == Group::Scalar ? CubicFloor(p.x) : Trunc(p.x);
    by = g == Group::Scalar ? CubicFloor(p.y) : Trunc(p.y);
    bx = Lim(bx, cs.loX + 1, cs.hiX - 2);
    by = Lim(by, cs.loY + 1, cs.hiY - 2);
  } else if (k == Sampler::Constant) {
    bx = g == Group::Scalar ? CubicFloor(p.x) : Floor(p.x);
    by = g == Group::Scalar ? CubicFloor(p.y) : Floor(p.y);
  } else {
    // Rint(v - 0.5) floors under round-to-nearest, as CubicFloor does.
    bx = g == Group::Scalar ? CubicFloor(p.x) : Rint(p.x - 0.5);
    by = g == Group::Scalar ? CubicFloor(p.y) : Rint(p.y - 0.5);
  }
  // Fractions are measured from the clamped base, so they can leave 0..1 near the edges.
  const float tx = float(p.x - double(bx)), ty = float(p.y - double(by));
  const uint8_t* P[4][4];
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 4; ++i) {
      // Taps cover rows by-1..by+2 and columns bx-1..bx+2. Constant tests each tap against 0..hi,
      // not against lo.
      int64_t x = bx - 1 + i, y = by - 1 + r;
      if (k == Sampler::Constant) {
        P[r][i] = (x < 0 || x > cs.hiX || y < 0 || y > cs.hiY) ? border : s.at(x, y);
      } else {
        if (k == Sampler::Replicate) {
          x = Lim(x, cs.loX, cs.hiX);
          y = Lim(y, cs.loY, cs.hiY);
        }
        P[r][i] = s.at(x, y);
      }
    }
  float wx[4], wy[4];
  if (g == Group::Scalar) {
    ScalarWeights(cs.nine, tx, wx);
    ScalarWeights(cs.nine, ty, wy);
  } else if (g == Group::Fused && k == Sampler::Inside && (paired || cs.inMemory)) {
    Horner(cs.table, tx, wx);
    Horner(cs.table, ty, wy);
  } else {
    Powers(g, cs.table, tx, wx);
    Powers(g, cs.table, ty, wy);
  }
  auto px = [&](int r, int i, int c) { return float(P[r][i][c]); };
  for (int c = 0; c < 4; ++c) {
    float v;
    if (g == Group::Scalar) {
      float R[4];
      for (int r = 0; r < 4; ++r)
        R[r] = ((px(r, 0, c) * wx[0] + px(r, 1, c) * wx[1]) + px(r, 2, c) * wx[2]) + px(r, 3, c) * wx[3];
      v = ((R[0] * wy[0] + R[1] * wy[1]) + R[2] * wy[2]) + R[3] * wy[3];
    } else if (g == Group::Vector) {
      if (k == Sampler::Inside) {
        float R[4];
        for (int r = 0; r < 4; ++r)
          R[r] = ((px(r, 0, c) * wx[0] + px(r, 1, c) * wx[1]) + px(r, 2, c) * wx[2]) + px(r, 3, c) * wx[3];
        // Vector Inside sums along rows first and adds the vertical terms in two pairs. Vector
        // border samplers sum along columns first.
        v = (R[0] * wy[0] + R[1] * wy[1]) + (R[2] * wy[2] + R[3] * wy[3]);
      } else {
        float C[4];
        for (int i = 0; i < 4; ++i)
          C[i] = ((px(0, i, c) * wy[0] + px(1, i, c) * wy[1]) + px(2, i, c) * wy[2]) + px(3, i, c) * wy[3];
        v = (C[0] * wx[0] + C[1] * wx[1]) + (C[2] * wx[2] + C[3] * wx[3]);
      }
    } else if (k == Sampler::Inside && !paired) {
      float R[4];
      for (int r = 0; r < 4; ++r)
        R[r] = std::fma(px(r, 3, c), wx[3], std::fma(px(r, 2, c), wx[2], std::fma(px(r, 0, c), wx[0], px(r, 1, c) * wx[1])));
      v = std::fma(R[1], wy[1], std::fma(R[0], wy[0], std::fma(R[2], wy[2], R[3] * wy[3])));
    } else {
      // In the column sums, Replicate starts from row 1's product and the other samplers start
      // from row 0's.
      const bool rowZeroOpens = k != Sampler::Replicate;
      float C[4];
      for (int i = 0; i < 4; ++i) {
        const float open = rowZeroOpens ? std::fma(px(1, i, c), wy[1], px(0, i, c) * wy[0])
                                        : std::fma(px(0, i, c), wy[0], px(1, i, c) * wy[1]);
        C[i] = std::fma(px(3, i, c), wy[3], std::fma(px(2, i, c), wy[2], open));
      }
      v = std::fma(C[0], wx[0], C[1] * wx[1]) + std::fma(C[2], wx[2], C[3] * wx[3]);
    }
    out[c] = Store(v);
  }
}

// The whole tile x0..x1, y0..y1 (dst addresses destination pixel (0, 0)).
// `interp` 1 nearest, 2 bilinear. Returns the model's status.
// `interp` 6 bicubic with `cubic` set up (the model runs it under the
// caller's flush-to-zero). `work`: the address of the work buffer the
// driver got (the range-test form's coordinates depend on its alignment).
inline int32_t Tile(int level, int interp, const WarpSpec& spec, const uint8_t* srcOrigin,
                    int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t x0, int32_t y0,
                    int32_t x1, int32_t y1, const uint8_t* border,
                    const CubicSetup* cubic = nullptr, uintptr_t work = 0) {
  // Only the low byte of borderType is read.
  const Group g = GroupOf(level);
  const Source s{srcOrigin, srcStep, spec.srcWidth - 1, spec.srcHeight - 1};
  const int b = spec.borderType & 0xFF;
  enum { Spans, Rep, Const, Range, Transparent } form;
  // Nearest with range-test rows takes the Range form. A high nibble of 0xF takes Spans. Code 7
  // takes Transparent for bicubic and Spans otherwise. Code 6 takes Const, and every other code
  // takes Rep.
  if (interp == 1 && spec.rangeTestRows != 0) form = Range;
  else if ((b & 0xF0) == 0xF0) form = Spans;
  else if ((b & 15) == 7) form = interp == 6 ? Transparent : Spans;
  else if ((b & 15) == 6) form = Const;
  else form = Rep;
  // span returns false, leaving *out untouched, for a null table or a row outside f..l.
  auto span = [](const WarpSpan* t, int32_t f, int32_t l, int32_t y, WarpSpan* out) {
    if (t == nullptr || y < f || y > l) return false;
    *out = t[y - f];
    return true;
  };
  // Rows walked and the first of them (the row terms start there).
  int32_t rf, rl;
  // Rep walks every tile row. Spans clips to the inner rows, and the other forms clip to the outer
  // rows. A null table leaves an empty range.
  if (form == Rep) {
    rf = y0, rl = y1;
  } else if (form == Spans) {
    rf = std::max(y0, spec.firstRow), rl = std::min(y1, spec.lastRow);
    if (spec.spans == nullptr) rl = rf - 1;
  } else {
    rf = std::max(y0, spec.outerFirstRow), rl = std::min(y1, spec.outerLastRow);
    if (spec.outerSpans == nullptr) rl = rf - 1;
  }
  const double* c = spec.coeffs;
  const bool fused = g == Group::Fused;
  // Row terms start at row rf. The fused group forms them with fma.
  double X = fused ? std::fma(c[1], double(rf), c[2]) : c[1] * double(rf) + c[2];
  double Y = fused ? std::fma(c[4], double(rf), c[5]) : c[4] * double(rf) + c[5];
  double W = fused ? std::fma(c[7], double(rf), c[8]) : c[7] * double(rf) + c[8];
  int64_t written = 0;
  for (int32_t y = rf; y <= rl; ++y) {
    // A row with no table entry keeps the {1, 0} default.
    WarpSpan in{1, 0}, out{1, 0};
    const bool hasIn = span(spec.spans, spec.firstRow, spec.lastRow, y, &in);
    int32_t L, R;
    if (form == Rep) {
      L = x0, R = x1;
    } else if (form == Spans) {
      L = std::max(in.first, x0), R = std::min(in.last, x1);
    } else {
      span(spec.outerSpans, spec.outerFirstRow, spec.outerLastRow, y, &out);
      L = std::max(out.first, x0), R = std::min(out.last, x1);
    }
    if (L <= R) {
      std::vector<Point> pts;
      if (form == Range) {
        // x then y arrays from the start of `work`.
        const int32_t n = R - L + 1;
        // The x array starts at `work` and the y array follows 8n bytes later; that address
        // decides RowCoords' head.
        const std::vector<double> xy =
            RowCoords(level, work + 8 * uintptr_t(n), n, L, X, Y, W, c[0], c[3], c[6]);
        for (int32_t i = 0; i < n; ++i) pts.push_back({xy[i], xy[n + i]});
      } else {
        pts = RunPoints(g, c, X, Y, W, L, R);
      }
      for (int32_t x = L; x <= R; ++x) {
        Sampler k;
        if (form == Range) k = Sampler::RangeTest;
        else if (form == Spans) k = Sampler::Inside;
        else {
          // Outside the forms Range and Spans, pixels inside the row's inner span sample Inside
          // and the rest sample the form's border sampler.
          const bool inner = hasIn && x >= in.first && x <= in.last;
          k = inner ? Sampler::Inside : (form == Const ? Sampler::Constant : Sampler::Replicate);
        }
        uint8_t* d = dst + int64_t(y) * dstStep + 4 * int64_t(x);
        if (interp == 1) {
          Nearest(g, s, pts[x - L], k, border, d);
        } else if (interp == 2) {
          Linear(g, s, pts[x - L], k, border, d);
        } else {
          // Position in its inside part: pairs in order, an odd last alone.
          int32_t pf = L, pl = R;
          // A border form's Inside pixels are counted within the inner span only.
          if (k == Sampler::Inside && form != Spans) {
            pf = std::max(pf, in.first);
            pl = std::min(pl, in.last);
          }
          const int32_t i = x - pf, n = pl - pf + 1;
          // Only the last pixel of an odd-length part is unpaired. With n = 5, i = 4 is alone and
          // i = 0..3 are paired.
          const bool paired = (n - i) >= 2 || (i & 1) != 0;
          Cubic(g, s, *cubic, pts[x - L], k, form == Const ? border : nullptr, paired, d);
        }
      }
      written += R - L + 1;
    }
    // Row terms advance on every row, written or empty.
    X += c[1];
    Y += c[4];
    W += c[7];
  }
  // Status 30 means nothing was written. Transparent reports it only outside the scalar group.
  if (form == Spans && written == 0) return 30;
  if (form == Transparent && written == 0 && g != Group::Scalar) return 30;
  return 0;
}

}  // namespace kf::testing::perspective_model

#endif  // KF_TESTS_ENGINE_MODEL_PERSPECTIVE_MODEL_H
