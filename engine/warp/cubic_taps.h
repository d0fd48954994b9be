// Tap indices of the two-parameter cubic at the scalar levels, shared by the
// perspective and affine bicubic warps, and the split of an affine row into
// edge and inner runs. Included inside a level namespace's source (after
// engine/core/level.h); defines inline members of that level.
#ifndef KF_ENGINE_WARP_CUBIC_TAPS_H
#define KF_ENGINE_WARP_CUBIC_TAPS_H

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "engine/warp/warp_spec.h"

#ifndef KF_LEVEL
#error "cubic_taps.h is for level sources"
#endif

namespace kf {
namespace KF_LEVEL_NS {

// A tap that takes the border value.
inline constexpr int32_t CubicBorderTap = 0x7FFFFFFF;

// floor(v) through two conversions that round to nearest even: v itself
// when it is whole, else rint(v - 0.5). Out of range and NaN give INT32_MIN.
inline int32_t CubicFloor(double v) {
  const int32_t r = _mm_cvtsd_si32(_mm_set_sd(v));
  if (v - static_cast<double>(r) == 0.0) return r;
  return _mm_cvtsd_si32(_mm_set_sd(v - 0.5));
}

// Taps floor(x) - 1 .. floor(x) + 2, each limited to lo..hi; returns the
// fraction x - floor(x) (subtracted in double) as a float.
inline float CubicTapIndices(double x, int32_t lo, int32_t hi, int32_t* taps) {
  const int32_t f = CubicFloor(x);
  for (int i = 0; i < 4; ++i) {
    int64_t t = static_cast<int64_t>(f) - 1 + i;
    if (t < lo) t = lo;
    if (t > hi) t = hi;
    taps[i] = static_cast<int32_t>(t);
  }
  return static_cast<float>(x - static_cast<double>(f));
}

// As CubicTapIndices, but a tap outside 0..hi becomes CubicBorderTap; `lo`
// is not used (callers pass 0).
inline float CubicTapIndicesConst(double x, int32_t /*lo*/, int32_t hi, int32_t* taps) {
  const int32_t f = CubicFloor(x);
  for (int i = 0; i < 4; ++i) {
    const int64_t t = static_cast<int64_t>(f) - 1 + i;
    taps[i] = (t < 0 || t > hi) ? CubicBorderTap : static_cast<int32_t>(t);
  }
  return static_cast<float>(x - static_cast<double>(f));
}

// Inner part ps..qe of the row run xs..xe for inner table entry e; an
// empty part has ps = xe + 1 (in 64 bits: xe may be the largest column).
inline void CubicInnerPart(const WarpSpan& e, int64_t xs, int64_t xe, int64_t* ps, int64_t* qe) {
  *qe = e.last < xe ? e.last : xe;
  *ps = *qe < e.first ? xe + 1 : (e.first > xs ? e.first : xs);
}

// The rows first..last of a span table (entry i for row first + i), each
// run clipped to xFirst..xLast; the row bases start at (fma(first, c[1],
// c[2]), fma(first, c[4], c[5])) and step by (c[1], c[4]). Calls
// row(i, rowNo, xs, xe, sy, sx) for each row with a run; returns the
// number of pixels in those runs.
template <class Row>
inline int64_t CubicSpanRows(int32_t first, int32_t last, const WarpSpan* spans, int32_t xFirst,
                             int32_t xLast, const double* c, Row row) {
  double sy = std::fma(static_cast<double>(first), c[4], c[5]);
  double sx = std::fma(static_cast<double>(first), c[1], c[2]);
  int64_t written = 0;
  for (int64_t i = 0; i <= int64_t{last} - first; ++i, sy += c[4], sx += c[1]) {
    const int32_t xe = spans[i].last < xLast ? spans[i].last : xLast;
    const int32_t xs = spans[i].first > xFirst ? spans[i].first : xFirst;
    if (xs > xe) continue;
    written += int64_t{xe} - xs + 1;
    row(i, first + i, xs, xe, sy, sx);
  }
  return written;
}

// A row run xs..xe split at its inner part ps..qe: `lead` takes the edge
// run before the part, `inner` the part (or `edge`, in a box too narrow for
// interior blocks) and `edge` what the part left. Each run takes columns
// (from, to) and returns how many it wrote (0 when to < from).
template <class Lead, class Edge, class Inner>
inline void CubicSplitRun(int32_t xs, int32_t xe, int64_t ps, int64_t qe, bool narrowBox,
                          Lead lead, Edge edge, Inner inner) {
  lead(xs, static_cast<int32_t>(ps - 1));
  const int32_t from = static_cast<int32_t>(ps), to = static_cast<int32_t>(qe);
  const int32_t n = narrowBox ? edge(from, to) : inner(from, to);
  edge(static_cast<int32_t>(ps + n), xe);
}

}  // namespace KF_LEVEL_NS
}  // namespace kf

#endif  // KF_ENGINE_WARP_CUBIC_TAPS_H
