// Scalar model of the bicubic affine rows (per-pixel recipe: the nine
// constants, floor by rounding, small-fraction flush, the forms' sum
// orders), written apart from the engine for the tests. The caller sets
// the control bits the kernel sets (flush-to-zero, underflow masked).
#ifndef KF_TESTS_ENGINE_AFFINE_CUBIC_MODEL_H
#define KF_TESTS_ENGINE_AFFINE_CUBIC_MODEL_H

#include <xmmintrin.h>
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/warp/warp_spec.h"

namespace kf::testing::cubic_model {

// Holds the nine cubic constants in float. MakeConsts fills them in declaration order by aggregate
// initialization and Weights reads them by field, so reordering the fields would change which
// constant each weight uses.
struct Consts {
  float a, s, u, v, x, y, z, w, c;
};

// Each constant is formed in double with the grouping shown and rounded once to float, so the
// parentheses fix the result bit for bit. Example with b = 0, c = 0.5: a = 0, s = 0.5, u = 1, v =
// -0.5, x = 1, y = -2.5, z = 1.5, w = -2, c = 0.5.
inline Consts MakeConsts(double b, double c) {
  // Both quotients stay double, so products such as sixth * b are rounded only at the final float
  // conversion.
  const double sixth = 1.0 / 6.0, third = 1.0 / 3.0;
  return {float(sixth * b),           float(0.5 * b + c),          float(c + (0.5 * b + c)),
          float(-sixth * b - c),      float(-third * b + 1.0),     float(((b - 3.0) + b) + c),
          float(((-1.5 * b) + 2.0) - c), float((((2.5 * b) - 3.0) + c) + c), float(c)};
}

// Fills the weights of the taps at base - 1 .. base + 2 from the signed fraction t. With the b =
// 0, c = 0.5 constants and t = 0.5 (t2 = 0.25, t3 = 0.125), w = {-0.0625, 0.5625, 0.5625,
// -0.0625}, which sums to 1. At t = 0 the weights are {a, x, a, 0}, which is {0, 1, 0, 0} there.
inline void Weights(float t, const Consts& k, float w[4]) {
  const float at = std::fabs(t);
  // A fraction at or below the first threshold is replaced by exact zero, so only the constant
  // terms remain in the weights. `at` keeps the unflushed magnitude for the two tests that follow.
  if (at <= 1.0000000168623835e-16f) t = 0.0f;
  // Squares and cubes of small fractions are set to zero instead of computed. The cube has its own
  // larger threshold, so a fraction between the two keeps its square while its cube is dropped.
  const float t2 = at > 9.99999993922529e-09f ? t * t : 0.0f;
  const float t3 = at > 4.641599844035227e-06f ? (t * t) * t : 0.0f;
  // The sums run in the fixed orders shown. Float addition is not associative, so another order
  // can move the last bit and with it the rounded byte. w[3] has no constant or linear term, so it
  // is zero at t = 0.
  w[0] = ((k.a - t * k.s) + k.u * t2) + k.v * t3;
  w[1] = (k.y * t2 + k.x) + k.z * t3;
  w[2] = ((t * k.s + k.a) - k.w * t2) - k.z * t3;
  w[3] = (-(k.v * t3)) - k.c * t2;
}

// floor for |v| < 2^31; anything else gives INT32_MIN, as the conversion.
inline int32_t Floor(double v) {
  // The negated range test also sends NaN to INT32_MIN, because NaN fails both comparisons.
  // Examples: Floor(-0.5) = -1, Floor(2.9) = 2, Floor(2147483648.0) = INT32_MIN.
  if (!(v >= -2147483648.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(std::floor(v));
}

// Turns a pixel sum into a byte. It rounds to nearest in the current rounding mode (ties to even
// by default, so 2.5 gives 2), then saturates to 0..255. A value outside the 32-bit range, or NaN,
// yields 0 rather than 255: 300 maps to 255 but 3e9 maps to 0.
inline uint8_t Byte(float s) {
  if (!(s > -2147483648.0f && s < 2147483648.0f)) return 0;
  const float r = std::nearbyint(s);
  return r <= 0.0f ? 0 : (r >= 255.0f ? 255 : static_cast<uint8_t>(r));
}

// A read-only view of interleaved four-channel 8-bit pixels. `step` is the byte distance between
// consecutive rows.
struct Image {
  const uint8_t* origin;  // pixel (0, 0)
  int64_t step;
  // Returns the byte as float from offset y * step + 4 * x + ch, with no bounds check. Every
  // caller must keep its taps inside the memory the view addresses; negative x or y read before
  // origin.
  float At(int64_t x, int64_t y, int ch) const { return origin[y * step + 4 * x + ch]; }
};

// Interior evaluation (in-memory form: every row left to right; transparent
// form: channels 1-3 sum their top tap row from the second column).
inline void Interior(const Image& im, double x, double y, int32_t lo, int32_t hi, int32_t top,
                     int32_t bottom, const Consts& k, bool topFromSecond, uint8_t* out) {
  // The bases come from Floor and are clamped into lo + 1 .. hi - 2, so the taps n - 1 .. n + 2
  // stay within lo .. hi. The lower bound is applied first, so in a box narrower than four taps
  // the upper bound wins.
  int64_t n = Floor(x), m = Floor(y);
  n = std::max<int64_t>(n, lo + 1);
  n = std::min<int64_t>(n, hi - 2);
  m = std::max<int64_t>(m, top + 1);
  m = std::min<int64_t>(m, bottom - 2);
  float wx[4], wy[4];
  // The fraction is measured from the clamped base, so it leaves [0, 1) when the clamp moved the
  // base. For example, x = 5.3 with hi = 5 gives n = 3 and t = 2.3, and Weights is evaluated there
  // unchanged.
  Weights(float(x - double(n)), k, wx);
  Weights(float(y - double(m)), k, wy);
  for (int ch = 0; ch < 4; ++ch) {
    float r[4];
    for (int j = 0; j < 4; ++j) {
      // Each tap row is summed left to right. The exception is the top row of channels 1-3 when
      // topFromSecond is set: it starts with columns n and n + 1, then adds n - 1 and n + 2. Only
      // the rounding differs between the two orders.
      const float p0 = im.At(n - 1, m - 1 + j, ch), p1 = im.At(n, m - 1 + j, ch);
      const float p2 = im.At(n + 1, m - 1 + j, ch), p3 = im.At(n + 2, m - 1 + j, ch);
      r[j] = (j == 0 && ch > 0 && topFromSecond) ? ((p1 * wx[1] + p2 * wx[2]) + p0 * wx[0]) + p3 * wx[3]
                                                 : ((p0 * wx[0] + p1 * wx[1]) + p2 * wx[2]) + p3 * wx[3];
    }
    // The tap rows are combined bottom row first, then from the top down to the third, the same
    // order as Sum's order 1.
    out[ch] = Byte(((r[3] * wy[3] + r[0] * wy[0]) + r[1] * wy[1]) + r[2] * wy[2]);
  }
}

// Tests the low bound first, so when lo > hi the result is lo. Examples: Clamp(-1, 0, 5) = 0 and
// Clamp(7, 0, 5) = 5.
inline int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Row-term orders: 0 top down, 1 bottom row first, 2 top and bottom first.
inline float Sum(const float* r, const float* wy, int order) {
  // r holds the four tap-row sums and wy their vertical weights. Callers choose the order per row
  // band: TransparentRows uses 1 below the inner rows, and ReplicateRows uses 2 there.
  if (order == 0) return ((r[0] * wy[0] + r[1] * wy[1]) + r[2] * wy[2]) + r[3] * wy[3];
  if (order == 1) return ((r[3] * wy[3] + r[0] * wy[0]) + r[1] * wy[1]) + r[2] * wy[2];
  return ((r[0] * wy[0] + r[3] * wy[3]) + r[1] * wy[1]) + r[2] * wy[2];
}

// Edge evaluation with replicated borders. The base is not clamped, so the fraction stays in [0,
// 1); instead each tap column and row is clamped into left..right and top..bottom. Example with
// left = 0, right = 9, x = 8.6: n = 8, and the tap columns are 7, 8, 9, 9.
inline void Clamped(const Image& im, double x, double y, int32_t left, int32_t right, int32_t top,
                    int32_t bottom, const Consts& k, int order, uint8_t* out) {
  const int64_t n = Floor(x), m = Floor(y);
  float wx[4], wy[4];
  Weights(float(x - double(n)), k, wx);
  Weights(float(y - double(m)), k, wy);
  int64_t cx[4], ry[4];
  for (int i = 0; i < 4; ++i) {
    cx[i] = Clamp(n - 1 + i, left, right);
    ry[i] = Clamp(m - 1 + i, top, bottom);
  }
  for (int ch = 0; ch < 4; ++ch) {
    float r[4];
    // Each tap row starts with tap columns 1 and 2, then adds columns 0 and 3. This is the order
    // Interior uses for the transparent top row.
    for (int j = 0; j < 4; ++j)
      r[j] = ((im.At(cx[1], ry[j], ch) * wx[1] + im.At(cx[2], ry[j], ch) * wx[2]) +
              im.At(cx[0], ry[j], ch) * wx[0]) + im.At(cx[3], ry[j], ch) * wx[3];
    out[ch] = Byte(Sum(r, wy, order));
  }
}

// Constant form's tested evaluation: taps outside 0..limit read the border.
inline void Tested(const Image& im, double x, double y, int32_t right, int32_t bottom,
                   const Consts& k, const uint8_t* border, uint8_t* out) {
  // Floor gives the base with no clamp, so the fraction stays in [0, 1). The box always starts at
  // 0, and any tap outside columns 0..right or rows 0..bottom takes border[ch], so border must
  // hold four bytes. Rows are summed left to right and combined top down (Sum order 0).
  const int64_t n = Floor(x), m = Floor(y);
  float wx[4], wy[4];
  Weights(float(x - double(n)), k, wx);
  Weights(float(y - double(m)), k, wy);
  for (int ch = 0; ch < 4; ++ch) {
    float r[4];
    for (int j = 0; j < 4; ++j) {
      float p[4];
      for (int i = 0; i < 4; ++i) {
        const int64_t u = n - 1 + i, v = m - 1 + j;
        // Example with right = 9, x = 9.4: n = 9 and the tap columns are 8, 9, 10, 11, so the last
        // two read the border value.
        p[i] = (u < 0 || u > right || v < 0 || v > bottom) ? float(border[ch]) : im.At(u, v, ch);
      }
      r[j] = ((p[0] * wx[0] + p[1] * wx[1]) + p[2] * wx[2]) + p[3] * wx[3];
    }
    out[ch] = Byte(Sum(r, wy, 0));
  }
}

// The in-memory form over rows first..last; returns 30 when nothing is written.
inline int InMemRows(const Image& im, uint8_t* dstOrigin, int64_t dstStep, int32_t xMin,
                     int32_t xMax, int32_t first, int32_t last, const WarpSpan* spans,
                     const double* c, int32_t w, int32_t h, double b, double cc) {
  // Positions follow x = c[0] * col + c[1] * row + c[2] and y = c[3] * col + c[4] * row + c[5].
  // Row starts and column positions are carried by repeated addition rather than recomputed, so
  // the model reproduces the drift of the running sums. spans needs one entry per row first..last,
  // indexed by row - first.
  const Consts k = MakeConsts(b, cc);
  bool wrote = false;
  // Example with first = 2, c = {1, 0, 0.5, 0, 1, 0.25}: rowX = 0.5 and rowY = 2.25, so column 3
  // of that row starts at x = 3.5, y = 2.25.
  double rowX = c[1] * first + c[2], rowY = first * c[4] + c[5];
  for (int64_t i = 0; first + i <= last; ++i, rowX += c[1], rowY += c[4]) {
    // The row's span is clipped to xMin..xMax. When the clip leaves xs > xe, the column loop runs
    // zero times for that row.
    const int32_t xs = std::max(spans[i].first, xMin), xe = std::min(spans[i].last, xMax);
    double x = c[0] * xs + rowX, y = c[3] * xs + rowY;
    // wrote is set in the loop increment, so it turns true only after a pixel has been evaluated.
    // The box -1..w, -1..h clamps bases into 0..w - 2 and 0..h - 2, so taps read columns -1..w and
    // rows -1..h of the addressed memory.
    for (int64_t col = xs; col <= xe; ++col, x += c[0], y += c[3], wrote = true)
      Interior(im, x, y, -1, w, -1, h, k, false, dstOrigin + (first + i) * dstStep + 4 * col);
  }
  // 30 means every clipped span of the call was empty; any written pixel gives 0.
  return wrote ? 0 : 30;
}

// The transparent form (inner rows inside the outer ones).
inline int TransparentRows(const Image& im, uint8_t* dstOrigin, int64_t dstStep, int32_t xMin,
                           int32_t xMax, int32_t first, int32_t last, const WarpSpan* outer,
                           int32_t innerFirst, int32_t innerLast, const WarpSpan* inner,
                           const double* c, int32_t left, int32_t right, int32_t top,
                           int32_t bottom, double b, double cc) {
  // Each clipped outer row splits into an interior part and edge parts. The interior part is the
  // row's inner span clipped to xs..xe and goes through Interior with the box clamp; the edges go
  // through Clamped. Rows outside the inner range are all edge. Both parts share one position
  // sequence advanced per column.
  const Consts k = MakeConsts(b, cc);
  // A box with fewer than four columns or rows leaves no room for the interior clamp, so such a
  // box is evaluated wholly by Clamped.
  const bool narrow = right - left < 3 || bottom - top < 3;
  bool wrote = false;
  double rowX = c[1] * first + c[2], rowY = first * c[4] + c[5];
  for (int64_t i = 0; first + i <= last; ++i, rowX += c[1], rowY += c[4]) {
    const int64_t row = first + i;
    const int32_t xs = std::max(outer[i].first, xMin), xe = std::min(outer[i].last, xMax);
    // Example with innerFirst = 3, innerLast = 7: row 2 is all edge with order 0, rows 3..7 are
    // split, and row 8 is all edge with order 1. With no inner rows, every row takes order 1.
    const bool haveInner = innerLast >= innerFirst;
    const bool bandB = haveInner && row >= innerFirst && row <= innerLast;
    const bool bandC = !haveInner || row > innerLast;
    // Defaults to an empty interior (ps = xe + 1 > qe), which stands when the row is outside the
    // band or the box is narrow.
    int64_t ps = int64_t{xe} + 1, qe = xe;
    if (bandB && !narrow) {
      // inner is indexed by row - innerFirst, so it needs one entry per inner row.
      const WarpSpan e = inner[row - innerFirst];
      qe = std::min(e.last, xe);
      // The interior is the inner span clipped to xs..xe, and it is empty if nothing is left after
      // clipping. For e = {10, 20}, xs = 12, xe = 15 it is 12..15. With xe = 8 instead, qe = 8 <
      // 10, so ps = 9 and no column is interior.
      ps = qe < e.first ? int64_t{xe} + 1 : std::max(e.first, xs);
    }
    double x = c[0] * xs + rowX, y = c[3] * xs + rowY;
    for (int64_t col = xs; col <= xe; ++col, x += c[0], y += c[3], wrote = true) {
      uint8_t* out = dstOrigin + row * dstStep + 4 * col;
      if (col >= ps && col <= qe)
        Interior(im, x, y, left, right, top, bottom, k, true, out);
      else
        Clamped(im, x, y, left, right, top, bottom, k, bandC ? 1 : 0, out);
    }
  }
  // Same rule as InMemRows: 30 only when no outer row kept a column after clipping.
  return wrote ? 0 : 30;
}

// The paired constant and replicate forms of levels 2 and 3: tested runs
// by floor, -1 flags and the border pixel; clamped runs by half-down; both
// without flush, with table weights and columns summed first; inner parts
// by the pair recipe with the interior clamp 1 .. limit - 2; each part
// restarts its position from its own first column (no fma). The in-memory
// and transparent forms below use the same pieces.
namespace p23 {

// table holds sixteen floats in four groups of four, one entry per tap: cubic coefficients at
// 0..3, square at 4..7, linear at 8..11 and constant at 12..15. Weight j adds t3 * table[j] last
// to ((t * linear + constant) + t2 * square). There is no small-fraction flush, and t3 is formed
// as t * t2.
inline void TableWeights(float t, const float* table, float* wt) {
  const float t2 = t * t, t3 = t * t2;
  for (int j = 0; j < 4; ++j) wt[j] = t3 * table[j] + ((t * table[8 + j] + table[12 + j]) + t2 * table[4 + j]);
}

// Converts a value the caller has already rounded. Out-of-range values and NaN fail the test and
// give INT32_MIN.
inline int64_t ToInt(double r) {
  return (r >= -2147483648.0 && r <= 2147483647.0) ? static_cast<int64_t>(r) : int64_t{INT32_MIN};
}

// One pixel with columns summed first; `tap` gives channel ch of tap (k, r).
template <class Tap>
inline void ColumnsFirst(const float* wx, const float* wy, Tap tap, uint8_t* out) {
  // tap(k, r, ch) reads column k, row r of the 4x4 neighbourhood. Each column is summed top down,
  // then the four columns combine as two pairs, (0 + 1) + (2 + 3), before rounding to a byte.
  for (int ch = 0; ch < 4; ++ch) {
    float v[4];
    for (int k = 0; k < 4; ++k)
      v[k] = ((tap(k, 0, ch) * wy[0] + tap(k, 1, ch) * wy[1]) + tap(k, 2, ch) * wy[2]) + tap(k, 3, ch) * wy[3];
    out[ch] = Byte((v[0] * wx[0] + v[1] * wx[1]) + (v[2] * wx[2] + v[3] * wx[3]));
  }
}

// Bundles what every evaluation of one call shares: the image, the six position coefficients, the
// weight table, the level, the box edges and the border pixel. It holds only references and
// pointers, so it must not outlive them. border is read only by Tested (Run kind 1), and only
// p23::ConstantRows passes a non-null one.
struct Rows {
  const Image& im;
  const double* c;
  // The sixteen-float coefficient table that TableWeights reads.
  const float* table;
  // Read only by Run's kind 2. Level 2 steps the second pixel of a pair by adding; any other value
  // recomputes it.
  int level;
  // The inclusive last column and row of the box, read by every clamp, base limit and border test.
  int32_t right, bottom;
  const uint8_t* border;
  // The box's first column and row (the constant and replicate boxes
  // start at 0; the in-memory recipe clamps pair bases as if at -1).
  int32_t left = 0, top = 0;

  // The base is x - 0.5 rounded to nearest, which under the default ties-to-even mode is the
  // half-down rule: x = 3.7 gives n = 3. Integral x depends on parity: x = 3.0 gives n = 2 with
  // fraction 1.0, and x = 4.0 gives n = 4 with fraction 0. Taps are clamped into left..right and
  // top..bottom.
  void Clamped(double x, double y, uint8_t* out) const {
    const int64_t n = ToInt(std::nearbyint(x - 0.5)), m = ToInt(std::nearbyint(y - 0.5));
    float wx[4], wy[4];
    TableWeights(float(x - double(n)), table, wx);
    TableWeights(float(y - double(m)), table, wy);
    ColumnsFirst(wx, wy, [&](int k, int r, int ch) {
      return im.At(Clamp(n - 1 + k, left, right), Clamp(m - 1 + r, top, bottom), ch);
    }, out);
  }
  // Floor base with a fraction in [0, 1). The border test uses 0 rather than left and top, and any
  // tap outside 0..right or 0..bottom reads border[ch].
  void Tested(double x, double y, uint8_t* out) const {
    const int64_t n = ToInt(std::floor(x)), m = ToInt(std::floor(y));
    float wx[4], wy[4];
    TableWeights(float(x - double(n)), table, wx);
    TableWeights(float(y - double(m)), table, wy);
    ColumnsFirst(wx, wy, [&](int k, int r, int ch) {
      const int64_t u = n - 1 + k, v = m - 1 + r;
      return (u < 0 || u > right || v < 0 || v > bottom) ? float(border[ch]) : im.At(u, v, ch);
    }, out);
  }
  // Interior evaluation of the pair recipe: rows first, each summed left to right, then combined
  // as (0 + 1) + (2 + 3).
  void Pair(double x, double y, uint8_t* out) const {
    auto index = [](double v, int32_t lo, int32_t hi, float* t) {
      // Truncation rounds toward zero, so negative positions differ from floor. For v = -0.5 it
      // gives 0; with left = -1 the lower bound 0 keeps that, leaving a fraction of -0.5.
      int64_t n = ToInt(std::trunc(v));
      // The lower bound is applied before the upper, so a box narrower than four taps gets base hi
      // - 2.
      n = std::max<int64_t>(n, int64_t{lo} + 1);
      n = std::min<int64_t>(n, int64_t{hi} - 2);
      *t = float(v - double(n));
      return n;
    };
    float t, u, wx[4], wy[4];
    const int64_t n = index(x, left, right, &t), m = index(y, top, bottom, &u);
    TableWeights(t, table, wx);
    TableWeights(u, table, wy);
    for (int ch = 0; ch < 4; ++ch) {
      float r[4];
      for (int j = 0; j < 4; ++j)
        r[j] = ((im.At(n - 1, m - 1 + j, ch) * wx[0] + im.At(n, m - 1 + j, ch) * wx[1]) +
                im.At(n + 1, m - 1 + j, ch) * wx[2]) + im.At(n + 2, m - 1 + j, ch) * wx[3];
      out[ch] = Byte((r[0] * wy[0] + r[1] * wy[1]) + (r[2] * wy[2] + r[3] * wy[3]));
    }
  }
  // kind 0: clamped, 1: tested, 2: pair recipe.
  int64_t Run(int kind, int64_t xs, int64_t xe, double rowY, double rowX, uint8_t* d) const {
    // Returns the number of pixels handled, 0 for an empty run, so Split can place the run that
    // follows the inner part. d addresses column 0 of the row.
    if (xe < xs) return 0;
    // Pixels go in pairs: x0, y0 serve offsets 0, 2, 4... from xs and x1, y1 offsets 1, 3, 5....
    // Each advances by 2 * c[0] and 2 * c[3].
    if (kind == 2) {
      double x0 = int32_t(xs) * c[0] + rowX, y0 = int32_t(xs) * c[3] + rowY;
      // Level 2 starts the second pixel by adding c[0] to the first. Any other level recomputes it
      // as (xs + 1) * c[0] + rowX, which can differ in the last bit.
      double x1 = level == 2 ? x0 + c[0] : (int32_t(xs) + 1.0) * c[0] + rowX;
      double y1 = level == 2 ? y0 + c[3] : (int32_t(xs) + 1.0) * c[3] + rowY;
      int64_t col = xs;
      for (; col + 1 <= xe; col += 2) {
        Pair(x0, y0, d + 4 * col);
        Pair(x1, y1, d + 4 * (col + 1));
        x0 += 2.0 * c[0], y0 += 2.0 * c[3], x1 += 2.0 * c[0], y1 += 2.0 * c[3];
      }
      // An odd-length run ends with one Pair at x0. For example, xs = 4, xe = 8 evaluates pairs
      // (4, 5) and (6, 7), then 8 alone.
      if (col == xe) Pair(x0, y0, d + 4 * col);
      return xe - xs + 1;
    }
    // Every run starts from its own first column, xs * c[0] + rowX, instead of continuing the
    // previous run's sum, so the split parts of a row restart their positions.
    double x = int32_t(xs) * c[0] + rowX, y = int32_t(xs) * c[3] + rowY;
    for (int64_t col = xs; col <= xe; ++col, x += c[0], y += c[3])
      kind == 0 ? Clamped(x, y, d + 4 * col) : Tested(x, y, d + 4 * col);
    return xe - xs + 1;
  }
  // Row run xs..xe split at inner entry e: runs of kind `edge` around the
  // inner part, which takes the pair recipe (kind `edge` too in a box
  // narrower than four taps).
  void Split(int edge, bool narrow, const WarpSpan& e, int64_t xs, int64_t xe, double rowY,
             double rowX, uint8_t* d) const {
    // Same interior clip as the flat forms. For e = {10, 20} in a row 5..30 it gives a left edge
    // 5..9, an inner part 10..20 and a right edge 21..30. An empty inner part returns n = 0, so
    // the right run begins at ps and covers whatever the left run did not.
    const int64_t qe = std::min<int64_t>(e.last, xe);
    const int64_t ps = qe < e.first ? xe + 1 : std::max<int64_t>(e.first, xs);
    Run(edge, xs, ps - 1, rowY, rowX, d);
    const int64_t n = Run(narrow ? edge : 2, ps, qe, rowY, rowX, d);
    Run(edge, ps + n, xe, rowY, rowX, d);
  }
};

}  // namespace p23

// The paired recipe of levels 2 and 3 (in-memory form): truncation, no
// flush, table weights, row terms added in pairs; level 3 forms the second
// pixel of a pair from its own column.
inline int InMemRowsPaired(int level, const Image& im, uint8_t* dstOrigin, int64_t dstStep,
                           int32_t xMin, int32_t xMax, int32_t first, int32_t last,
                           const WarpSpan* spans, const double* c, int32_t w, int32_t h,
                           const float* table) {
  // right and bottom are w and h, border is unused, and left = top = -1. Pair bases therefore land
  // in 0..w - 2 and 0..h - 2, and taps reach columns -1..w and rows -1..h.
  const p23::Rows r{im, c, table, level, w, h, nullptr, -1, -1};
  int64_t written = 0;
  // Row starts advance by c[1] and c[4] per row, while each run recomputes its own column start.
  double rowX = c[1] * first + c[2], rowY = first * c[4] + c[5];
  for (int64_t i = 0; first + i <= last; ++i, rowX += c[1], rowY += c[4]) {
    const int32_t xs = std::max(spans[i].first, xMin), xe = std::min(spans[i].last, xMax);
    written += r.Run(2, xs, xe, rowY, rowX, dstOrigin + (first + i) * dstStep);
  }
  // Run returns 0 for empty clipped spans, so written counts only evaluated pixels, and 30 means
  // there were none.
  return written != 0 ? 0 : 30;
}

// The paired transparent form of levels 2 and 3: every edge run by the
// clamped-tap evaluation (half-down, no flush, table weights, columns
// first), inner parts by the pair recipe with the box's interior clamp;
// each part restarts its position from its own first column.
inline int TransparentRowsPaired(int level, const Image& im, uint8_t* dstOrigin, int64_t dstStep,
                                 int32_t xMin, int32_t xMax, int32_t first, int32_t last,
                                 const WarpSpan* outer, int32_t innerFirst, int32_t innerLast,
                                 const WarpSpan* inner, const double* c, int32_t left,
                                 int32_t right, int32_t top, int32_t bottom, const float* table) {
  // left and top come from the caller, so Clamped and the pair clamp both use the real box.
  const p23::Rows r{im, c, table, level, right, bottom, nullptr, left, top};
  const bool narrow = right - left < 3 || bottom - top < 3;
  int64_t written = 0;
  double rowX = c[1] * first + c[2], rowY = first * c[4] + c[5];
  for (int64_t i = 0; first + i <= last; ++i, rowX += c[1], rowY += c[4]) {
    const int64_t row = first + i;
    const int64_t xs = std::max(outer[i].first, xMin), xe = std::min(outer[i].last, xMax);
    // Empty clipped rows are skipped before counting, so written is the pixel total.
    if (xs > xe) continue;
    written += xe - xs + 1;
    uint8_t* d = dstOrigin + row * dstStep;
    // A row outside the inner range, or any row when the range is empty, is one clamped run. Inner
    // rows are split, with clamped edges.
    if (innerLast < innerFirst || row < innerFirst || row > innerLast)
      r.Run(0, xs, xe, rowY, rowX, d);
    else
      r.Split(0, narrow, inner[row - innerFirst], xs, xe, rowY, rowX, d);
  }
  return written != 0 ? 0 : 30;
}

// The constant form (inner rows inside the outer ones); always 0.
inline int ConstantRows(const Image& im, uint8_t* dstOrigin, int64_t dstStep, int32_t xMin,
                        int32_t xMax, int32_t first, int32_t last, const WarpSpan* outer,
                        int32_t innerFirst, int32_t innerLast, const WarpSpan* inner,
                        const double* c, int32_t right, int32_t bottom, double b, double cc,
                        const uint8_t* border) {
  // Like TransparentRows, but with three differences. The box is fixed at 0..right, 0..bottom,
  // every edge pixel of every row uses Tested, and it returns 0 even when nothing is written.
  const Consts k = MakeConsts(b, cc);
  // The box starts at 0, so right < 3 means fewer than four columns.
  const bool narrow = right < 3 || bottom < 3;
  double rowX = c[1] * first + c[2], rowY = first * c[4] + c[5];
  for (int64_t i = 0; first + i <= last; ++i, rowX += c[1], rowY += c[4]) {
    const int64_t row = first + i;
    const int32_t xs = std::max(outer[i].first, xMin), xe = std::min(outer[i].last, xMax);
    int64_t ps = int64_t{xe} + 1, qe = xe;
    if (!narrow && innerLast >= innerFirst && row >= innerFirst && row <= innerLast) {
      const WarpSpan e = inner[row - innerFirst];
      qe = std::min(e.last, xe);
      ps = qe < e.first ? int64_t{xe} + 1 : std::max(e.first, xs);
    }
    // Interior and Tested share this position sequence along the row.
    double x = c[0] * xs + rowX, y = xs * c[3] + rowY;
    for (int64_t col = xs; col <= xe; ++col, x += c[0], y += c[3]) {
      uint8_t* out = dstOrigin + row * dstStep + 4 * col;
      if (col >= ps && col <= qe)
        Interior(im, x, y, 0, right, 0, bottom, k, true, out);
      else
        Tested(im, x, y, right, bottom, k, border, out);
    }
  }
  return 0;
}

// The replicate form over the whole tile; always 0.
inline int ReplicateRows(const Image& im, uint8_t* dstOrigin, int64_t dstStep, int32_t xMin,
                         int32_t xMax, int32_t yMin, int32_t yMax, int32_t innerFirst,
                         int32_t innerLast, const WarpSpan* inner, const double* c, int32_t right,
                         int32_t bottom, double b, double cc) {
  // Covers every row yMin..yMax and every column xMin..xMax, with no outer spans. inner[row -
  // innerFirst] must exist for each row in innerFirst..innerLast unless the box is narrow.
  const Consts k = MakeConsts(b, cc);
  const bool narrow = right < 3 || bottom < 3;
  double rowX = c[1] * yMin + c[2], rowY = yMin * c[4] + c[5];
  for (int64_t row = yMin; row <= yMax; ++row, rowX += c[1], rowY += c[4]) {
    int64_t ps = int64_t{xMax} + 1, qe = xMax;
    // No empty-inner test is needed, because with innerLast < innerFirst no row meets both bounds.
    // If the clipped span is empty, ps > qe and no column is interior.
    if (!narrow && row >= innerFirst && row <= innerLast) {
      const WarpSpan e = inner[row - innerFirst];
      ps = std::max(e.first, xMin);
      qe = std::min(e.last, xMax);
    }
    // Rows below the inner range sum their top and bottom tap rows first (order 2); all other rows
    // sum top down.
    const int order = row > innerLast ? 2 : 0;
    double x = c[0] * xMin + rowX, y = c[3] * xMin + rowY;
    for (int64_t col = xMin; col <= xMax; ++col, x += c[0], y += c[3]) {
      uint8_t* out = dstOrigin + row * dstStep + 4 * col;
      if (col >= ps && col <= qe)
        Interior(im, x, y, 0, right, 0, bottom, k, true, out);
      else
        Clamped(im, x, y, 0, right, 0, bottom, k, order, out);
    }
  }
  return 0;
}


namespace p23 {

// Constant form of levels 2 and 3. Rows outside the inner range are tested runs. Inner rows are
// split into tested edges around a pair-recipe middle, whose base is clamped into 1..right - 2.
// border must hold four bytes. Always returns 0.
inline int ConstantRows(int level, const Image& im, uint8_t* dstOrigin, int64_t dstStep,
                        int32_t xMin, int32_t xMax, int32_t first, int32_t last,
                        const WarpSpan* outer, int32_t innerFirst, int32_t innerLast,
                        const WarpSpan* inner, const double* c, int32_t right, int32_t bottom,
                        const float* table, const uint8_t* border) {
  // left and top keep their default of 0 in this aggregate initialization.
  const Rows r{im, c, table, level, right, bottom, border};
  const bool narrow = right < 3 || bottom < 3;
  double rowX = c[1] * first + c[2], rowY = first * c[4] + c[5];
  for (int64_t i = 0; first + i <= last; ++i, rowX += c[1], rowY += c[4]) {
    const int64_t row = first + i;
    const int64_t xe = std::min(outer[i].last, xMax);
    // Skips a row whose span ends before it starts. A span ending before xMin still reaches Run or
    // Split, which then find only empty ranges.
    if (outer[i].first > xe) continue;
    const int64_t xs = std::max(outer[i].first, xMin);
    uint8_t* d = dstOrigin + row * dstStep;
    if (innerLast < innerFirst || row < innerFirst || row > innerLast) {
      r.Run(1, xs, xe, rowY, rowX, d);
      continue;
    }
    r.Split(1, narrow, inner[row - innerFirst], xs, xe, rowY, rowX, d);
  }
  return 0;
}

// Covers every row of the tile over xMin..xMax. Inner rows are split into clamped edges and a pair
// middle, or all clamped in a narrow box; all other rows are clamped runs.
inline int ReplicateRows(int level, const Image& im, uint8_t* dstOrigin, int64_t dstStep,
                         int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax,
                         int32_t innerFirst, int32_t innerLast, const WarpSpan* inner,
                         const double* c, int32_t right, int32_t bottom, const float* table) {
  const Rows r{im, c, table, level, right, bottom, nullptr};
  const bool narrow = right < 3 || bottom < 3;
  double rowX = c[1] * yMin + c[2], rowY = yMin * c[4] + c[5];
  for (int64_t row = yMin; row <= yMax; ++row, rowX += c[1], rowY += c[4]) {
    uint8_t* d = dstOrigin + row * dstStep;
    // No empty-inner test is needed: with innerLast < innerFirst this condition is never true.
    if (row >= innerFirst && row <= innerLast)
      r.Split(0, narrow, inner[row - innerFirst], xMin, xMax, rowY, rowX, d);
    else
      r.Run(0, xMin, xMax, rowY, rowX, d);
  }
  return 0;
}

}  // namespace p23


// The 32-bit-offset recipe of levels 4 and 5 (in-memory and transparent
// forms): pair path (truncation, Horner weights, columns first), single
// path for an odd last pixel (rows first; Horner weights in the in-memory
// form, power weights in inner runs), clamped-tap path for edge runs
// (half-down, power weights, columns first; level 4 sums column 1 in its
// own order). `table` is the level's 16-float coefficient table.
namespace r32 {

// cvtt / cvt semantics: out of range and NaN give INT32_MIN.
inline int64_t Trunc(double v) {
  // NaN truncates to NaN, fails the range test and returns INT32_MIN. 2147483647.9 truncates to
  // 2147483647 and passes.
  const double r = std::trunc(v);
  return (r >= -2147483648.0 && r <= 2147483647.0) ? static_cast<int64_t>(r) : INT32_MIN;
}
// Rounds in the current mode (ties to even by default: 2.5 gives 2, 3.5 gives 4), with the same
// range rule as Trunc.
inline int64_t Rint(double v) {
  const double r = std::nearbyint(v);
  return (r >= -2147483648.0 && r <= 2147483647.0) ? static_cast<int64_t>(r) : INT32_MIN;
}

// Same table layout as TableWeights, evaluated as ((g[j] t + g[4 + j]) t + g[8 + j]) t + g[12 +
// j], with one rounding per fused step.
inline void Horner(float t, const float* g, float* w) {
  for (int j = 0; j < 4; ++j) w[j] = std::fma(std::fma(std::fma(g[j], t, g[4 + j]), t, g[8 + j]), t, g[12 + j]);
}
// Same polynomial as Horner, but built from the rounded powers t2 and t3 and fused innermost
// first. Horner and Power can therefore differ in the last bit for the same t.
inline void Power(float t, const float* g, float* w) {
  const float t2 = t * t, t3 = t * t2;
  for (int j = 0; j < 4; ++j) w[j] = std::fma(t3, g[j], std::fma(t2, g[4 + j], std::fma(t, g[8 + j], g[12 + j])));
}

// Inclusive tap box read by the base limits and by the clamps.
struct Box {
  int32_t loX, hiX, loY, hiY;
};

// Truncated base clamped into lo + 1 .. hi - 2, lower bound first.
inline int64_t TruncBase(double v, int32_t lo, int32_t hi, float* t) {
  // Example with loX = -1, hiX = 10, v = 12.4: truncation gives 12, the clamp gives 8, and the
  // fraction is 4.4.
  int64_t n = Trunc(v);
  n = std::max<int64_t>(n, int64_t{lo} + 1);
  n = std::min<int64_t>(n, int64_t{hi} - 2);
  *t = float(v - double(n));
  return n;
}

// Pair-recipe pixel, columns first. Each column starts from the rounded top-row product and fuses
// rows 1..3; the columns then combine as two fused pairs that are added together.
inline void Pair(const Image& im, double x, double y, const Box& b, const float* g, uint8_t* out) {
  float t, u, wx[4], wy[4];
  const int64_t n = TruncBase(x, b.loX, b.hiX, &t), m = TruncBase(y, b.loY, b.hiY, &u);
  Horner(t, g, wx);
  Horner(u, g, wy);
  for (int ch = 0; ch < 4; ++ch) {
    float col[4];
    for (int k = 0; k < 4; ++k) {
      float s = im.At(n - 1 + k, m - 1, ch) * wy[0];
      for (int r = 1; r < 4; ++r) s = std::fma(im.At(n - 1 + k, m - 1 + r, ch), wy[r], s);
      col[k] = s;
    }
    out[ch] = Byte(std::fma(col[0], wx[0], col[1] * wx[1]) + std::fma(col[2], wx[2], col[3] * wx[3]));
  }
}

// Path for an odd last pixel, rows first. Each row starts from the rounded product of column 1,
// then fuses columns 0, 2 and 3. The rows combine from row 3's product, then rows 2, 0 and 1.
// horner picks Horner or Power weights.
inline void Single(const Image& im, double x, double y, const Box& b, const float* g, bool horner,
                   uint8_t* out) {
  float t, u, wx[4], wy[4];
  const int64_t n = TruncBase(x, b.loX, b.hiX, &t), m = TruncBase(y, b.loY, b.hiY, &u);
  (horner ? Horner : Power)(t, g, wx);
  (horner ? Horner : Power)(u, g, wy);
  for (int ch = 0; ch < 4; ++ch) {
    float row[4];
    for (int r = 0; r < 4; ++r) {
      auto p = [&](int k) { return im.At(n - 1 + k, m - 1 + r, ch); };
      row[r] = std::fma(p(3), wx[3], std::fma(p(2), wx[2], std::fma(p(0), wx[0], p(1) * wx[1])));
    }
    out[ch] = Byte(std::fma(row[1], wy[1], std::fma(row[0], wy[0], std::fma(row[2], wy[2], row[3] * wy[3]))));
  }
}

// Edge pixel with a half-down base (Rint of x - 0.5), Power weights and taps clamped into the box.
// Columns are summed first. At level 4, column 1 starts from row 2's product and adds rows 1, 0
// and 3; every other column starts from row 1 and adds rows 0, 2 and 3.
inline void Clamped(int level, const Image& im, double x, double y, const Box& b, const float* g,
                    uint8_t* out) {
  const int64_t n = Rint(x - 0.5), m = Rint(y - 0.5);
  float wx[4], wy[4];
  Power(float(x - double(n)), g, wx);
  Power(float(y - double(m)), g, wy);
  int64_t cx[4], ry[4];
  for (int i = 0; i < 4; ++i) {
    cx[i] = Clamp(n - 1 + i, b.loX, b.hiX);
    ry[i] = Clamp(m - 1 + i, b.loY, b.hiY);
  }
  for (int ch = 0; ch < 4; ++ch) {
    float col[4];
    for (int k = 0; k < 4; ++k) {
      auto p = [&](int r) { return im.At(cx[k], ry[r], ch); };
      col[k] = (level == 4 && k == 1)
                   ? std::fma(p(3), wy[3], std::fma(p(0), wy[0], std::fma(p(1), wy[1], p(2) * wy[2])))
                   : std::fma(p(3), wy[3], std::fma(p(2), wy[2], std::fma(p(0), wy[0], p(1) * wy[1])));
    }
    // The columns combine as fused pairs (0, 1) and (2, 3), joined by one ordinary add.
    out[ch] = Byte(std::fma(wx[0], col[0], wx[1] * col[1]) + std::fma(wx[2], col[2], wx[3] * col[3]));
  }
}

// One run of columns xs..xe of a row (dstRow addresses column 0); returns
// the number of pixels.
inline int64_t PairRun(const Image& im, int64_t xs, int64_t xe, double sy, double sx,
                       const double* c, const Box& b, const float* g, bool hornerSingle,
                       uint8_t* dstRow) {
  // dstRow addresses column 0 of the row. Returns the pixel count, 0 for an empty run, so callers
  // can start the next run after it.
  if (xe < xs) return 0;
  // Both start positions are fused products rounded once, and later pixels step by the doubled
  // coefficients. double(xs) + 1.0 is exact.
  double x0 = std::fma(double(xs), c[0], sx), y0 = std::fma(double(xs), c[3], sy);
  double x1 = std::fma(double(xs) + 1.0, c[0], sx), y1 = std::fma(double(xs) + 1.0, c[3], sy);
  const double dx = c[0] + c[0], dy = c[3] + c[3];
  int64_t col = xs;
  for (; col + 1 <= xe; col += 2) {
    Pair(im, x0, y0, b, g, dstRow + 4 * col);
    Pair(im, x1, y1, b, g, dstRow + 4 * (col + 1));
    x0 += dx, y0 += dy, x1 += dx, y1 += dy;
  }
  // The odd pixel uses Single. SpansRows asks for Horner weights there, while inner runs ask for
  // Power weights.
  if (col == xe) Single(im, x0, y0, b, g, hornerSingle, dstRow + 4 * col);
  return xe - xs + 1;
}

inline int64_t ClampedRun(int level, const Image& im, int64_t xs, int64_t xe, double sy,
                          double sx, const double* c, const Box& b, const float* g,
                          uint8_t* dstRow) {
  if (xe < xs) return 0;
  // Starts from a fused product, then adds c[0] and c[3] per column.
  double x = std::fma(double(xs), c[0], sx), y = std::fma(double(xs), c[3], sy);
  for (int64_t col = xs; col <= xe; ++col, x += c[0], y += c[3])
    Clamped(level, im, x, y, b, g, dstRow + 4 * col);
  return xe - xs + 1;
}

// In-memory form of levels 4 and 5: each row is one pair run over its clipped span in the box
// -1..hiX, -1..hiY, so taps reach columns -1..hiX and rows -1..hiY. Row starts are fused once,
// then advanced by c[4] and c[1]. Returns 30 when no pixel is written.
inline int SpansRows(const Image& im, uint8_t* dstOrigin, int64_t dstStep, int32_t xMin,
                     int32_t xMax, int32_t first, int32_t last, const WarpSpan* spans,
                     const double* c, int32_t hiX, int32_t hiY, const float* g) {
  int64_t written = 0;
  double sy = std::fma(double(first), c[4], c[5]), sx = std::fma(double(first), c[1], c[2]);
  for (int64_t i = 0; first + i <= last; ++i, sy += c[4], sx += c[1])
    written += PairRun(im, std::max(spans[i].first, xMin), std::min(spans[i].last, xMax), sy, sx,
                       c, Box{-1, hiX, -1, hiY}, g, true, dstOrigin + (first + i) * dstStep);
  return written != 0 ? 0 : 30;
}

// Transparent form of levels 4 and 5. Rows outside the inner range are one clamped run. Inner rows
// put a pair run with Power singles between clamped edges, or are clamped throughout when the box
// is narrow.
inline int TransparentRows(int level, const Image& im, uint8_t* dstOrigin, int64_t dstStep,
                           int32_t xMin, int32_t xMax, int32_t first, int32_t last,
                           const WarpSpan* outer, int32_t innerFirst, int32_t innerLast,
                           const WarpSpan* inner, const double* c, int32_t loX, int32_t hiX,
                           int32_t loY, int32_t hiY, const float* g) {
  const Box b{loX, hiX, loY, hiY};
  const bool narrow = hiX - loX < 3 || hiY - loY < 3;
  int64_t written = 0;
  double sy = std::fma(double(first), c[4], c[5]), sx = std::fma(double(first), c[1], c[2]);
  for (int64_t i = 0; first + i <= last; ++i, sy += c[4], sx += c[1]) {
    const int64_t row = first + i;
    const int64_t s1 = std::max(outer[i].first, xMin), e1 = std::min(outer[i].last, xMax);
    if (s1 > e1) continue;
    written += e1 - s1 + 1;
    uint8_t* d = dstOrigin + row * dstStep;
    if (innerLast < innerFirst || row < innerFirst || row > innerLast) {
      ClampedRun(level, im, s1, e1, sy, sx, c, b, g, d);
      continue;
    }
    const WarpSpan e = inner[row - innerFirst];
    const int64_t e2 = std::min<int64_t>(e.last, e1);
    // Example with e = {10, 20}, s1 = 5, e1 = 30: clamped 5..9, pairs over 10..20 returning n =
    // 11, then clamped 21..30. If the inner part is empty, n = 0 and the last run starts at s2.
    const int64_t s2 = e.first > e2 ? e1 + 1 : std::max<int64_t>(e.first, s1);
    ClampedRun(level, im, s1, s2 - 1, sy, sx, c, b, g, d);
    const int64_t n = narrow ? ClampedRun(level, im, s2, e2, sy, sx, c, b, g, d)
                             : PairRun(im, s2, e2, sy, sx, c, b, g, false, d);
    ClampedRun(level, im, s2 + n, e1, sy, sx, c, b, g, d);
  }
  return written != 0 ? 0 : 30;
}

// Border-tap path: floor, fraction from the base, a tap outside 0..hi
// reads the border pixel, power weights, columns first; `lastRows` sums the
// columns as the constant rows after the inner table do.
inline void Tested(const Image& im, double x, double y, int32_t hiX, int32_t hiY, const float* g,
                   const uint8_t* border, bool lastRows, uint8_t* out) {
  // floor already yields an integer, so Rint only applies the range rule. The fraction lies in [0,
  // 1), and taps outside 0..hiX or 0..hiY read border[ch].
  const int64_t n = Rint(std::floor(x)), m = Rint(std::floor(y));
  float wx[4], wy[4];
  Power(float(x - double(n)), g, wx);
  Power(float(y - double(m)), g, wy);
  for (int ch = 0; ch < 4; ++ch) {
    float col[4];
    for (int k = 0; k < 4; ++k) {
      auto p = [&](int r) {
        const int64_t u = n - 1 + k, v = m - 1 + r;
        return (u < 0 || u > hiX || v < 0 || v > hiY) ? float(border[ch]) : im.At(u, v, ch);
      };
      // Each column starts from the rounded row-0 product and fuses rows 1, 2 and 3.
      col[k] = std::fma(p(3), wy[3], std::fma(p(2), wy[2], std::fma(p(1), wy[1], p(0) * wy[0])));
    }
    // With lastRows, the columns combine from column 3's product, then fuse columns 2, 0 and 1.
    // Otherwise they combine as two fused pairs added together.
    out[ch] = Byte(lastRows ? std::fma(col[1], wx[1], std::fma(col[0], wx[0], std::fma(col[2], wx[2], col[3] * wx[3])))
                            : std::fma(col[0], wx[0], col[1] * wx[1]) + std::fma(col[2], wx[2], col[3] * wx[3]));
  }
}

// Same position rule as ClampedRun: a fused start, then additive steps. Returns the pixel count.
inline int64_t TestedRun(const Image& im, int64_t xs, int64_t xe, double sy, double sx,
                         const double* c, int32_t hiX, int32_t hiY, const float* g,
                         const uint8_t* border, bool lastRows, uint8_t* dstRow) {
  if (xe < xs) return 0;
  double x = std::fma(double(xs), c[0], sx), y = std::fma(double(xs), c[3], sy);
  for (int64_t col = xs; col <= xe; ++col, x += c[0], y += c[3])
    Tested(im, x, y, hiX, hiY, g, border, lastRows, dstRow + 4 * col);
  return xe - xs + 1;
}

// Constant form of levels 4 and 5. Rows below the inner range, or every row when the range is
// empty, are tested runs with the lastRows sum. Rows above are tested runs with the paired sum.
// Inner rows put a pair run, or a tested run in a narrow box, between tested edges. Always returns
// 0.
inline int ConstantRows(const Image& im, uint8_t* dstOrigin, int64_t dstStep, int32_t xMin,
                        int32_t xMax, int32_t first, int32_t last, const WarpSpan* outer,
                        int32_t innerFirst, int32_t innerLast, const WarpSpan* inner,
                        const double* c, int32_t hiX, int32_t hiY, const float* g,
                        const uint8_t* border) {
  const Box b{0, hiX, 0, hiY};
  const bool narrow = hiX < 3 || hiY < 3;
  const bool haveInner = innerLast >= innerFirst;
  double sy = std::fma(double(first), c[4], c[5]), sx = std::fma(double(first), c[1], c[2]);
  for (int64_t i = 0; first + i <= last; ++i, sy += c[4], sx += c[1]) {
    const int64_t row = first + i;
    const int64_t e1 = std::min(outer[i].last, xMax);
    // Skips a row whose span ends before it starts; TestedRun returns at once for any other empty
    // clip.
    if (outer[i].first > e1) continue;
    const int64_t s1 = std::max(outer[i].first, xMin);
    uint8_t* d = dstOrigin + row * dstStep;
    if (!haveInner || row > innerLast) {
      TestedRun(im, s1, e1, sy, sx, c, hiX, hiY, g, border, true, d);
      continue;
    }
    if (row < innerFirst) {
      TestedRun(im, s1, e1, sy, sx, c, hiX, hiY, g, border, false, d);
      continue;
    }
    const WarpSpan e = inner[row - innerFirst];
    const int64_t e2 = std::min<int64_t>(e.last, e1);
    const int64_t s2 = e.first > e2 ? e1 + 1 : std::max<int64_t>(e.first, s1);
    TestedRun(im, s1, s2 - 1, sy, sx, c, hiX, hiY, g, border, false, d);
    const int64_t n = narrow ? TestedRun(im, s2, e2, sy, sx, c, hiX, hiY, g, border, false, d)
                             : PairRun(im, s2, e2, sy, sx, c, b, g, false, d);
    TestedRun(im, s2 + n, e1, sy, sx, c, hiX, hiY, g, border, false, d);
  }
  return 0;
}

// Replicate form: rows above the spans and right parts as ClampedRun; left
// parts and rows below start at the row base plus the rounded product at
// level 4 (fused at level 5); rows below sum the columns in their order.
inline int ReplicateRows(int level, const Image& im, uint8_t* dstOrigin, int64_t dstStep,
                         int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax,
                         int32_t spanFirst, int32_t spanLast, const WarpSpan* spans,
                         const double* c, int32_t hiX, int32_t hiY, const float* g) {
  // The box starts at 0, so narrow means fewer than four columns or rows.
  const Box b{0, hiX, 0, hiY};
  const bool narrow = hiX < 3 || hiY < 3;
  const bool haveSpans = spanLast >= spanFirst;
  // An edge run whose start depends on the level: level 4 rounds the product and then adds (two
  // roundings), while level 5 fuses them. below selects the rows-below combine. Steps add c[0] and
  // c[3].
  auto inlineRun = [&](int64_t xs, int64_t xe, double sy, double sx, bool below, uint8_t* d) {
    if (xe < xs) return;
    double x = level == 4 ? sx + double(xs) * c[0] : std::fma(double(xs), c[0], sx);
    double y = level == 4 ? sy + double(xs) * c[3] : std::fma(double(xs), c[3], sy);
    for (int64_t col = xs; col <= xe; ++col, x += c[0], y += c[3]) {
      if (!below) {
        Clamped(level, im, x, y, b, g, d + 4 * col);
        continue;
      }
      // As Clamped, but with the rows-below pixel sum.
      const int64_t n = Rint(x - 0.5), m = Rint(y - 0.5);
      float wx[4], wy[4];
      Power(float(x - double(n)), g, wx);
      Power(float(y - double(m)), g, wy);
      for (int ch = 0; ch < 4; ++ch) {
        float cs[4];
        for (int k = 0; k < 4; ++k) {
          auto p = [&](int r) { return im.At(Clamp(n - 1 + k, 0, hiX), Clamp(m - 1 + r, 0, hiY), ch); };
          // Same column orders as Clamped; only the final combine differs.
          cs[k] = (level == 4 && k == 1)
                      ? std::fma(p(3), wy[3], std::fma(p(0), wy[0], std::fma(p(1), wy[1], p(2) * wy[2])))
                      : std::fma(p(3), wy[3], std::fma(p(2), wy[2], std::fma(p(0), wy[0], p(1) * wy[1])));
        }
        // Rows-below combine: column 3's product first, then columns 2, 0 and 1 fused.
        d[4 * col + ch] = Byte(std::fma(cs[1], wx[1], std::fma(cs[0], wx[0], std::fma(cs[2], wx[2], cs[3] * wx[3]))));
      }
    }
  };
  double sy = std::fma(double(yMin), c[4], c[5]), sx = std::fma(double(yMin), c[1], c[2]);
  for (int64_t row = yMin; row <= yMax; ++row, sy += c[4], sx += c[1]) {
    uint8_t* d = dstOrigin + row * dstStep;
    // Rows below the spans, or all rows when there are none, run inline with the rows-below sum.
    if (!haveSpans || row > spanLast) {
      inlineRun(xMin, xMax, sy, sx, true, d);
      continue;
    }
    // Rows above the spans use ClampedRun, whose start is fused at both levels.
    if (row < spanFirst) {
      ClampedRun(level, im, xMin, xMax, sy, sx, c, b, g, d);
      continue;
    }
    const WarpSpan e = spans[row - spanFirst];
    const int64_t qe = std::min(e.last, xMax);
    const int64_t ps = e.first > qe ? int64_t{xMax} + 1 : std::max(e.first, xMin);
    // The left part runs inline with Clamped's sum, so at level 4 its start is rounded twice.
    inlineRun(xMin, ps - 1, sy, sx, false, d);
    int64_t n = 0;
    // An empty clipped span skips the middle, so n stays 0 and the right run starts at ps. For
    // example, e = {1, 3} with xMin = 5 gives ps = 5 > qe = 3, leaving one ClampedRun over
    // 5..xMax.
    if (ps <= qe)
      n = narrow ? ClampedRun(level, im, ps, qe, sy, sx, c, b, g, d)
                 : PairRun(im, ps, qe, sy, sx, c, b, g, false, d);
    ClampedRun(level, im, ps + n, xMax, sy, sx, c, b, g, d);
  }
  return 0;
}

}  // namespace r32

// The 64-bit-offset twins of levels 4 and 5: floor rule, flushed power
// weights from the nine table values (NaN fractions zeroed by the
// transparent and constant twins only), one position run per row, scalar
// interiors one channel at a time, edge sums in each twin's order.
namespace w64 {

// Nine weight constants taken from the level's table plus c. Weights reads them by field, so the
// field order must match MakeNine's initializer.
struct Nine {
  float sixth, e, c, w, third, y, q, p, u;
};
// Takes eight table entries, negating t[6], and converts c to float. The table must hold at least
// fourteen floats.
inline Nine MakeNine(const float* t, double c) {
  return {t[12], t[10], float(c), -t[6], t[13], t[5], t[1], t[0], t[4]};
}

// Flushed power-form weights with fused steps. A NaN fraction becomes 0 only when zeroNaN is set.
// Otherwise it fails both power thresholds, so t2 = t3 = 0; w[1] and w[3] come out finite, but
// w[0] and w[2], which have a linear term, stay NaN. lastRows changes only the order of w[3]'s two
// terms.
inline void Weights(float t, const Nine& k, bool lastRows, bool zeroNaN, float* w) {
  // A non-NaN fraction at or below the threshold becomes exact zero.
  if (std::isnan(t) ? zeroNaN : std::fabs(t) <= 1e-16f) t = 0.0f;
  const float t2 = std::fabs(t) > 1e-8f ? t * t : 0.0f;
  const float t3 = std::fabs(t) > 4.6416e-6f ? (t * t) * t : 0.0f;
  w[0] = std::fma(-t, k.e, std::fma(t3, k.p, std::fma(t2, k.u, k.sixth)));
  w[1] = std::fma(k.q, t3, std::fma(k.y, t2, k.third));
  w[2] = std::fma(t, k.e, -std::fma(k.q, t3, std::fma(k.w, t2, -k.sixth)));
  w[3] = lastRows ? std::fma(-k.c, t2, -(t3 * k.p)) : std::fma(-t3, k.p, -(k.c * t2));
}

// floor by the two-rounding rule (cvt semantics).
inline int64_t FloorRule(double v) {
  // If v is already integral, its nearest integer is returned; otherwise v - 0.5 is rounded. v =
  // 2.7: Rint gives 3, the difference is -0.3, so the result is Rint(2.2) = 2. v = -1.5: Rint
  // gives -2 (ties to even), the difference is 0.5, and Rint(-2.0) = -2. v = 3.0 gives 3. NaN
  // gives INT32_MIN on both paths.
  const int64_t r = r32::Rint(v);
  return v - double(r) == 0.0 ? r : r32::Rint(v - 0.5);
}

// Interior pixel with a floor-rule base clamped into lo + 1 .. hi - 2, lower bound first, so the
// fraction can leave [0, 1) when the clamp moves the base.
inline void Interior(const Image& im, double x, double y, int32_t loX, int32_t hiX, int32_t loY,
                     int32_t hiY, const Nine& k, bool zeroNaN, uint8_t* out) {
  auto base = [](double v, int32_t lo, int32_t hi, float* t) {
    int64_t n = FloorRule(v);
    n = std::max<int64_t>(n, int64_t{lo} + 1);
    n = std::min<int64_t>(n, int64_t{hi} - 2);
    *t = float(v - double(n));
    return n;
  };
  float t, u, wx[4], wy[4];
  const int64_t n = base(x, loX, hiX, &t), m = base(y, loY, hiY, &u);
  Weights(t, k, false, zeroNaN, wx);
  Weights(u, k, false, zeroNaN, wy);
  for (int ch = 0; ch < 4; ++ch) {
    float row[4];
    for (int r = 0; r < 4; ++r) {
      auto p = [&](int i) { return im.At(n - 1 + i, m - 1 + r, ch); };
      // Each row fuses columns 1 and 2, fuses columns 0 and 3, then adds the two results. The rows
      // combine from row 0's product, then rows 3, 1 and 2.
      row[r] = std::fma(p(1), wx[1], p(2) * wx[2]) + std::fma(p(0), wx[0], p(3) * wx[3]);
    }
    out[ch] = Byte(std::fma(row[2], wy[2], std::fma(row[1], wy[1], std::fma(row[3], wy[3], row[0] * wy[0]))));
  }
}

// Edge recipe: `border` null clamps the taps into the box (transparent,
// replicate), else a tap outside 0..hi reads the border (constant).
inline void Edge(const Image& im, double x, double y, int32_t loX, int32_t hiX, int32_t loY,
                 int32_t hiY, const Nine& k, bool lastRows, bool zeroNaN, const uint8_t* border,
                 uint8_t* out) {
  // The floor-rule base is not clamped, so the fraction stays in [0, 1). Only the vertical weights
  // and the final row combine depend on lastRows.
  const int64_t n = FloorRule(x), m = FloorRule(y);
  float wx[4], wy[4];
  Weights(float(x - double(n)), k, false, zeroNaN, wx);
  Weights(float(y - double(m)), k, lastRows, zeroNaN, wy);
  for (int ch = 0; ch < 4; ++ch) {
    float row[4];
    for (int r = 0; r < 4; ++r) {
      auto p = [&](int i) {
        const int64_t u = n - 1 + i, v = m - 1 + r;
        // With border null, each tap index is clamped into the box, which replicates the edge
        // pixels.
        if (border == nullptr) return im.At(Clamp(u, loX, hiX), Clamp(v, loY, hiY), ch);
        return (u < 0 || u > hiX || v < 0 || v > hiY) ? float(border[ch]) : im.At(u, v, ch);
      };
      // With clamped taps, each row starts from column 2's product and adds columns 1, 0 and 3.
      // With border taps it starts from column 1 and adds columns 0, 2 and 3.
      row[r] = border == nullptr
                   ? std::fma(p(3), wx[3], std::fma(p(0), wx[0], std::fma(p(1), wx[1], p(2) * wx[2])))
                   : std::fma(p(3), wx[3], std::fma(p(2), wx[2], std::fma(p(0), wx[0], p(1) * wx[1])));
    }
    // lastRows combines the rows from row 0's product, then rows 3, 1 and 2, the Interior order.
    // Otherwise it starts from row 1 and adds rows 0, 2 and 3.
    out[ch] = Byte(lastRows ? std::fma(row[2], wy[2], std::fma(row[1], wy[1], std::fma(row[3], wy[3], row[0] * wy[0])))
                            : std::fma(row[3], wy[3], std::fma(row[2], wy[2], std::fma(row[0], wy[0], row[1] * wy[1]))));
  }
}

// In-memory twin: every clipped span goes through Interior in the box -1..hiX, -1..hiY, with NaN
// fractions kept. Row starts are fused, then advanced additively. Returns 30 when no pixel is
// written.
inline int SpansRows(const Image& im, uint8_t* dstOrigin, int64_t dstStep, int32_t xMin,
                     int32_t xMax, int32_t first, int32_t last, const WarpSpan* spans,
                     const double* c, int32_t hiX, int32_t hiY, const float* table, double cc) {
  const Nine k = MakeNine(table, cc);
  int64_t written = 0;
  double sx = std::fma(c[1], double(first), c[2]), sy = std::fma(c[4], double(first), c[5]);
  for (int64_t i = 0; first + i <= last; ++i, sx += c[1], sy += c[4]) {
    const int64_t a = std::max(spans[i].first, xMin), b = std::min(spans[i].last, xMax);
    if (a > b) continue;
    written += b - a + 1;
    double x = std::fma(double(a), c[0], sx), y = std::fma(c[3], double(a), sy);
    for (int64_t col = a; col <= b; ++col, x += c[0], y += c[3])
      Interior(im, x, y, -1, hiX, -1, hiY, k, false, dstOrigin + (first + i) * dstStep + 4 * col);
  }
  return written != 0 ? 0 : 30;
}

// Transparent (border null, returns 0 or 30) and constant (returns 0) twins.
inline int OuterInnerRows(const Image& im, uint8_t* dstOrigin, int64_t dstStep, int32_t xMin,
                          int32_t xMax, int32_t first, int32_t last, const WarpSpan* outer,
                          int32_t innerFirst, int32_t innerLast, const WarpSpan* inner,
                          const double* c, int32_t loX, int32_t hiX, int32_t loY, int32_t hiY,
                          const float* table, double cc, const uint8_t* border) {
  // Serves both the transparent twin (border null, box loX..hiX, loY..hiY) and the constant twin
  // (border given). Both zero NaN fractions. Edge's border test always uses 0 as the lower bound.
  const Nine k = MakeNine(table, cc);
  // The widths are formed in 64 bits, so hiX - loX cannot overflow.
  const bool narrow = int64_t{hiX} - loX < 3 || int64_t{hiY} - loY < 3;
  const bool haveInner = innerLast >= innerFirst;
  int64_t written = 0;
  double sy = std::fma(double(first), c[4], c[5]), sx = std::fma(double(first), c[1], c[2]);
  for (int64_t i = 0; first + i <= last; ++i, sy += c[4], sx += c[1]) {
    const int64_t row = first + i;
    const int64_t e1 = std::min(outer[i].last, xMax), s1 = std::max(outer[i].first, xMin);
    if (outer[i].first > e1 || s1 > e1) continue;
    written += e1 - s1 + 1;
    int64_t s2 = e1 + 1, e2 = e1;
    if (haveInner && !narrow && row >= innerFirst && row <= innerLast) {
      const WarpSpan e = inner[row - innerFirst];
      e2 = std::min<int64_t>(e.last, e1);
      s2 = e.first > e2 ? e1 + 1 : std::max<int64_t>(e.first, s1);
    }
    // Only the transparent twin uses the rows-below order; the constant twin keeps the default
    // order in every row.
    const bool lastRows = border == nullptr && (!haveInner || row > innerLast);
    double x = std::fma(double(s1), c[0], sx), y = std::fma(double(s1), c[3], sy);
    for (int64_t col = s1; col <= e1; ++col, x += c[0], y += c[3]) {
      uint8_t* out = dstOrigin + row * dstStep + 4 * col;
      if (col >= s2 && col <= e2)
        Interior(im, x, y, loX, hiX, loY, hiY, k, true, out);
      else
        Edge(im, x, y, loX, hiX, loY, hiY, k, lastRows, true, border, out);
    }
  }
  // The constant twin always returns 0; the transparent twin returns 30 when nothing was written.
  return border != nullptr || written != 0 ? 0 : 30;
}

// Replicate twin over the whole tile. Inner columns of span rows go through Interior; every other
// pixel goes through Edge with clamped taps. Rows below the spans, or every row when there are
// none, use the rows-below order. NaN fractions are kept.
inline int ReplicateRows(const Image& im, uint8_t* dstOrigin, int64_t dstStep, int32_t xMin,
                         int32_t xMax, int32_t yMin, int32_t yMax, int32_t spanFirst,
                         int32_t spanLast, const WarpSpan* spans, const double* c, int32_t hiX,
                         int32_t hiY, const float* table, double cc) {
  const Nine k = MakeNine(table, cc);
  const bool narrow = hiX < 3 || hiY < 3;
  const bool haveSpans = spanLast >= spanFirst;
  double sx = std::fma(double(yMin), c[1], c[2]), sy = std::fma(double(yMin), c[4], c[5]);
  for (int64_t row = yMin; row <= yMax; ++row, sx += c[1], sy += c[4]) {
    int64_t s = int64_t{xMax} + 1, e = xMax;
    if (haveSpans && !narrow && row >= spanFirst && row <= spanLast) {
      const WarpSpan sp = spans[row - spanFirst];
      e = std::min(sp.last, xMax);
      s = sp.first > e ? int64_t{xMax} + 1 : std::max(sp.first, xMin);
    }
    const bool below = !haveSpans || row > spanLast;
    double x = std::fma(double(xMin), c[0], sx), y = std::fma(double(xMin), c[3], sy);
    for (int64_t col = xMin; col <= xMax; ++col, x += c[0], y += c[3]) {
      uint8_t* out = dstOrigin + row * dstStep + 4 * col;
      if (col >= s && col <= e)
        Interior(im, x, y, 0, hiX, 0, hiY, k, false, out);
      else
        Edge(im, x, y, 0, hiX, 0, hiY, k, below, false, nullptr, out);
    }
  }
  return 0;
}

}  // namespace w64

}  // namespace kf::testing::cubic_model

#endif  // KF_TESTS_ENGINE_AFFINE_CUBIC_MODEL_H
