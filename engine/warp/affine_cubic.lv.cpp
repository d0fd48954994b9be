// The bicubic (B, C) affine warp of 8-bit four-channel tiles: the driver
// (checks, cut, border pixel, constant pre-fill), the tile kernel (span
// tables cut to the tile, read limits, form and variant, flush-to-zero
// around the rows, smooth edges) and the per-pixel row recipe of the
// in-memory and transparent forms.
#include <emmintrin.h>

#include <cstring>

#include "engine/core/level.h"
#include "engine/core/numeric.h"
#include "engine/core/status.h"
#include "engine/warp/affine_cubic.h"
#include "engine/warp/affine_warp.h"
#include "engine/warp/cubic_taps.h"
#include "engine/warp/warp_drivers.h"
#include "engine/warp/warp_geometry.h"

KF_LEVEL_BEGIN

namespace {

// The nine per-call weight constants, each formed in double and rounded to
// float once.
struct CubicConsts {
  float kA, kS, kU, kV, kX, kY, kZ, kW, kC;
};

// With b = 0 and c = 0.5 the constants are kA 0, kS 0.5, kU 1, kV -0.5, kX 1, kY -2.5, kZ 1.5, kW
// -2 and kC 0.5. At t = 0.5, Weights then gives -0.0625, 0.5625, 0.5625 and -0.0625, which sum to
// 1.
CubicConsts MakeConsts(double b, double c) {
  CubicConsts k;
  k.kA = static_cast<float>(0.16666666666666666 * b);
  k.kS = static_cast<float>(0.5 * b + c);
  k.kU = static_cast<float>(c + (0.5 * b + c));
  k.kV = static_cast<float>((-0.16666666666666666 * b) - c);
  k.kX = static_cast<float>((-0.3333333333333333 * b) + 1.0);
  k.kY = static_cast<float>(((b - 3.0) + b) + c);
  k.kZ = static_cast<float>(((-1.5 * b) + 2.0) - c);
  k.kW = static_cast<float>((((2.5 * b) - 3.0) + c) + c);
  k.kC = static_cast<float>(c);
  return k;
}

// Weights of taps -1, 0, +1, +2 at fraction t, after the small-fraction
// flush (a NaN fraction stays NaN: every comparison with it fails).
inline void Weights(float t, const CubicConsts& k, float* w) {
  // A fraction within 1e-16 of zero becomes exactly zero, so the weights reduce to kA, kX, kA and
  // 0.
  if (__builtin_fabsf(t) <= 1e-16f) t = 0.0f;
  // The square and the cube are zeroed below magnitudes where they would fall under about 1e-16:
  // 1e-8 squared and 4.6416e-6 cubed both come to roughly that value.
  const float t2 = __builtin_fabsf(t) > 1e-8f ? t * t : 0.0f;
  const float t3 = __builtin_fabsf(t) > 4.6416e-6f ? (t * t) * t : 0.0f;
  // Each weight is a cubic in t built from the constants; at t = 0 the outer taps get kA, the
  // centre tap kX and the last tap 0.
  w[0] = ((k.kA - t * k.kS) + k.kU * t2) + k.kV * t3;
  w[1] = (k.kY * t2 + k.kX) + k.kZ * t3;
  w[2] = ((t * k.kS + k.kA) - k.kW * t2) - k.kZ * t3;
  w[3] = (-(k.kV * t3)) - k.kC * t2;
}

// Gives the address of pixel (x, y) at four bytes a pixel. The unsigned arithmetic lets a negative
// x or y (a tap at -1) wrap to the address before src that two's-complement signed arithmetic
// would give.
inline const uint8_t* SrcAt(const uint8_t* src, int64_t step, int64_t x, int64_t y) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(src) +
                                          static_cast<uintptr_t>(y) * static_cast<uintptr_t>(step) +
                                          static_cast<uintptr_t>(x) * 4u);
}

// Gives the start of the i-th row after `row`, using the same wrapping arithmetic as SrcAt.
inline uint8_t* RowAt(uint8_t* row, int64_t step, int64_t i) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(row) +
                                    static_cast<uintptr_t>(i) * static_cast<uintptr_t>(step));
}

// Index of one axis for the interior evaluation: floor, then raised to
// lo + 1 and lowered to hi - 2 (in that order); the fraction is taken from
// the clamped index.
inline int32_t InteriorIndex(double v, int32_t lo, int32_t hi, float* t) {
  // Example with lo = -1 and hi = 10: v = 9.7 floors to 9 and is lowered to 8, so taps 7..10 stay
  // inside the box and t = 1.7. v = -0.4 floors to -1 and is raised to 0, giving t = -0.4.
  int32_t n = CubicFloor(v);
  if (n < lo + 1) n = lo + 1;
  if (hi - 2 < n) n = hi - 2;
  *t = static_cast<float>(v - static_cast<double>(n));
  return n;
}

// Every evaluation keeps the four channels of a pixel in the lanes of one
// 128-bit register: each lane performs exactly the scalar recipe's
// operations in its order, so the result is the per-channel recipe's.
inline __m128 Pixel4(const uint8_t* at) {
  // The four bytes are zero-extended twice (8 to 16, then 16 to 32 bits) before conversion, so
  // lane i holds channel i as a float from 0 to 255.
  int32_t v;
  std::memcpy(&v, at, 4);
  const __m128i z = _mm_setzero_si128();
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), z), z));
}

inline __m128 Mul(__m128 p, float w) { return _mm_mul_ps(p, _mm_set1_ps(w)); }

// Round to nearest even, saturate to int16 and then to 0..255 (NaN and out
// of range give the integer indefinite value, hence 0); store four bytes.
inline void Store4(__m128 s, uint8_t* out) {
  // Example: lanes 255.6, -3.2, 12.5 and 13.5 round to 256, -3, 12 and 14, and are stored as bytes
  // 255, 0, 12 and 14.
  const __m128i i = _mm_cvtps_epi32(s);
  const __m128i w = _mm_packs_epi32(i, i);
  const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
  std::memcpy(out, &v, 4);
}

// Orders of the four row terms in a tap-testing evaluation.
enum class RowSum { TopDown, BottomFirst, TopBottomFirst };

// Float addition is not associative, so the stored byte can depend on the order chosen. The three
// orders differ only in where the term for tap row 3 enters the sum.
inline __m128 SumRows(const __m128* r, const float* wy, RowSum order) {
  switch (order) {
    case RowSum::TopDown:
      return _mm_add_ps(_mm_add_ps(_mm_add_ps(Mul(r[0], wy[0]), Mul(r[1], wy[1])), Mul(r[2], wy[2])),
                        Mul(r[3], wy[3]));
    case RowSum::BottomFirst:
      return _mm_add_ps(_mm_add_ps(_mm_add_ps(Mul(r[3], wy[3]), Mul(r[0], wy[0])), Mul(r[1], wy[1])),
                        Mul(r[2], wy[2]));
    default:
      return _mm_add_ps(_mm_add_ps(_mm_add_ps(Mul(r[0], wy[0]), Mul(r[3], wy[3])), Mul(r[1], wy[1])),
                        Mul(r[2], wy[2]));
  }
}

// Row term with the taps left to right.
inline __m128 RowLeftToRight(const __m128* p, const float* wx) {
  return _mm_add_ps(_mm_add_ps(_mm_add_ps(Mul(p[0], wx[0]), Mul(p[1], wx[1])), Mul(p[2], wx[2])),
                    Mul(p[3], wx[3]));
}

// Row term from the base column: n, n + 1, n - 1, n + 2.
inline __m128 RowFromBase(const __m128* p, const float* wx) {
  return _mm_add_ps(_mm_add_ps(_mm_add_ps(Mul(p[1], wx[1]), Mul(p[2], wx[2])), Mul(p[0], wx[0])),
                    Mul(p[3], wx[3]));
}

// Interior evaluation: one base block, no tap tests; every row term left
// to right, except (`topFromSecond`, the bordered forms' order) the top tap
// row of channels 1 to 3, which starts at the base column.
void InteriorPixel(const uint8_t* src, int64_t step, double x, double y, int32_t lo,
                   int32_t hi, int32_t top, int32_t bottom, const CubicConsts& k,
                   bool topFromSecond, uint8_t* out) {
  // The fractions come from the clamped indices. Near the box edge t or u can therefore leave
  // 0..1, and the weights extrapolate instead of reading outside lo..hi.
  float t, u, wx[4], wy[4];
  const int32_t n = InteriorIndex(x, lo, hi, &t);
  const int32_t m = InteriorIndex(y, top, bottom, &u);
  Weights(t, k, wx);
  Weights(u, k, wy);
  const __m128i z = _mm_setzero_si128();
  __m128 r[4];
  for (int j = 0; j < 4; ++j) {
    // One unaligned 16-byte load takes the four adjacent taps n - 1..n + 2 of tap row j. The clamp
    // keeps n + 2 <= hi, so all 16 bytes lie in columns lo..hi.
    const __m128i bytes = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(SrcAt(src, step, int64_t{n} - 1, int64_t{m} - 1 + j)));
    // Bytes 0-7 hold taps n - 1 and n, and bytes 8-15 hold taps n + 1 and n + 2. Each tap is
    // widened to one float vector of four channels.
    const __m128i lo16 = _mm_unpacklo_epi8(bytes, z), hi16 = _mm_unpackhi_epi8(bytes, z);
    const __m128 p[4] = {_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo16, z)),
                         _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo16, z)),
                         _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi16, z)),
                         _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi16, z))};
    r[j] = RowLeftToRight(p, wx);
    if (j == 0 && topFromSecond) {
      // _mm_set_epi32 lists lanes from high to low, so the all-ones element is lane 0. Channel 0
      // keeps the left-to-right sum, while channels 1-3 take the base-first sum.
      const __m128 lane0 = _mm_castsi128_ps(_mm_set_epi32(0, 0, 0, -1));
      r[0] = _mm_or_ps(_mm_and_ps(lane0, r[0]), _mm_andnot_ps(lane0, RowFromBase(p, wx)));
    }
  }
  Store4(SumRows(r, wy, RowSum::BottomFirst), out);
}

// Clamped-tap evaluation: floor, fraction from the unclamped index, each
// tap limited to the read box; row terms start at the base column.
void ClampedPixel(const uint8_t* src, int64_t step, double x, double y, int32_t left,
                  int32_t right, int32_t top, int32_t bottom, const CubicConsts& k, RowSum order,
                  uint8_t* out) {
  int32_t cx[4], ry[4];
  float wx[4], wy[4];
  // CubicTapIndices fills the four tap columns, and its result is the fraction that Weights takes.
  // With clamped taps, a pixel near or past the edge reuses edge pixels.
  Weights(CubicTapIndices(x, left, right, cx), k, wx);
  Weights(CubicTapIndices(y, top, bottom, ry), k, wy);
  __m128 r[4];
  for (int j = 0; j < 4; ++j) {
    // Each of the 16 taps is read as its own four-byte pixel, because clamped indices need not be
    // adjacent.
    const __m128 p[4] = {Pixel4(SrcAt(src, step, cx[0], ry[j])), Pixel4(SrcAt(src, step, cx[1], ry[j])),
                         Pixel4(SrcAt(src, step, cx[2], ry[j])), Pixel4(SrcAt(src, step, cx[3], ry[j]))};
    r[j] = RowFromBase(p, wx);
  }
  Store4(SumRows(r, wy, order), out);
}

// Tested evaluation of the constant form: a tap outside 0..limit reads the
// border pixel; row terms left to right, rows top down.
void TestedPixel(const uint8_t* src, int64_t step, double x, double y, int32_t right,
                 int32_t bottom, const CubicConsts& k, const uint8_t* border, uint8_t* out) {
  int32_t cx[4], ry[4];
  float wx[4], wy[4];
  // CubicTapIndicesConst marks a tap outside 0..right or 0..bottom as CubicBorderTap. A tap
  // flagged in either axis takes the border pixel instead of a source read.
  Weights(CubicTapIndicesConst(x, 0, right, cx), k, wx);
  Weights(CubicTapIndicesConst(y, 0, bottom, ry), k, wy);
  // The border pixel is widened once per destination pixel and reused for every flagged tap.
  const __m128 b = Pixel4(border);
  __m128 r[4];
  for (int j = 0; j < 4; ++j) {
    __m128 p[4];
    for (int i = 0; i < 4; ++i)
      p[i] = (cx[i] == CubicBorderTap || ry[j] == CubicBorderTap) ? b
                                                                  : Pixel4(SrcAt(src, step, cx[i], ry[j]));
    r[j] = RowLeftToRight(p, wx);
  }
  Store4(SumRows(r, wy, RowSum::TopDown), out);
}


// Per-pixel in-memory rows. The position is x = c[0]*col + c[1]*row + c[2] and y = c[3]*col +
// c[4]*row + c[5]. It is found by adding c[0] and c[3] across a row and c[1] and c[4] down the
// rows. The read box is -1..rightLimit by -1..bottomLimit.
[[maybe_unused]] EngineStatus InMemRowsPerPixel(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                               int64_t dstStep, int32_t xMin, int32_t xMax, int32_t firstRow,
                               int32_t lastRow, const WarpSpan* spans, const double* c,
                               int32_t rightLimit, int32_t bottomLimit, double valueB,
                               double valueC) {
  // An empty row range or an absent table writes nothing and reports no overlap.
  if (lastRow < firstRow || spans == nullptr) return StatusNoOverlap;
  const CubicConsts k = MakeConsts(valueB, valueC);
  // These are the row terms at column 0. Example: with c = {0.5, 0, 1, 0, 0.5, 2}, row 4 and
  // column 6 give x = 3 + 0 + 1 = 4 and y = 0 + 2 + 2 = 4.
  double rowX = c[1] * firstRow + c[2], rowY = firstRow * c[4] + c[5];
  bool wrote = false;
  for (int64_t i = 0; i <= int64_t{lastRow} - firstRow; ++i) {
    // Each span is trimmed to the tile's columns. A span outside the tile gives xs > xe, and the
    // column loop then skips it.
    const int32_t xs = spans[i].first > xMin ? spans[i].first : xMin;
    const int32_t xe = spans[i].last < xMax ? spans[i].last : xMax;
    uint8_t* row = RowAt(dstRow, dstStep, i);
    // Each row restarts from its own trimmed first column, so the column additions never carry
    // from one row to the next.
    double x = c[0] * xs + rowX, y = c[3] * xs + rowY;
    for (int64_t col = xs; col <= xe; ++col) {
      InteriorPixel(src, srcStep, x, y, -1, rightLimit, -1, bottomLimit, k, false, row + 4 * col);
      x += c[0];
      y += c[3];
      wrote = true;
    }
    rowX += c[1];
    rowY += c[4];
  }
  // Returns StatusNoOverlap when no pixel at all lay inside the tile.
  return wrote ? StatusOk : StatusNoOverlap;
}

#if KF_LEVEL == 2 || KF_LEVEL == 3
// Paired recipe of levels 2 and 3 for one inner run: positions of a pair
// formed once and then stepped by the doubled step (level 2: the second as
// the first plus the step; level 3: (xs + 1) x step + rowBase), integer
// parts by truncation clamped into [lo + 1, hi - 2], no small-fraction
// flush, weights from the coefficient table, row terms added in pairs.
// Returns the number of pixels written.
int32_t AffineCubicInnerRun(int32_t xFirst, int32_t xLast, int64_t srcStep, const uint8_t* src,
                            uint8_t* dstRow, const float* table, int32_t loX, int32_t loY,
                            int32_t hiX, int32_t hiY, double rowY, double rowX, double stepY,
                            double stepX) {
  // An empty run writes nothing and counts 0.
  if (xLast < xFirst) return 0;
  // The step is truncated to 32 bits. The kernel picks the paired row set only when both steps fit
  // in 32 bits.
  const int64_t step32 = static_cast<int32_t>(srcStep);
  // CubicCoeffsBC fills the table as four vectors of tap coefficients. The weights are t^3 k3 +
  // ((t k1 + k0) + t^2 k2), with one tap per lane.
  const __m128 k3 = _mm_loadu_ps(table), k2 = _mm_loadu_ps(table + 4);
  const __m128 k1 = _mm_loadu_ps(table + 8), k0 = _mm_loadu_ps(table + 12);
  const __m128i z = _mm_setzero_si128();
  auto weights = [&](double v, int32_t lo, int32_t hi, int32_t* index, float* w) {
    // Once clamped, truncation matches floor when lo is -1 or 0, as every call here passes. Any v
    // below 0 truncates to at most 0, and the clamp then raises it to lo + 1.
    int32_t n = _mm_cvttsd_si32(_mm_set_sd(v));
    if (n < lo + 1) n = lo + 1;
    if (hi - 2 < n) n = hi - 2;
    *index = n;
    const __m128 t = _mm_set1_ps(static_cast<float>(v - static_cast<double>(n)));
    const __m128 t2 = _mm_mul_ps(t, t), t3 = _mm_mul_ps(t, _mm_mul_ps(t, t));
    _mm_storeu_ps(w, _mm_add_ps(_mm_mul_ps(t3, k3),
                                _mm_add_ps(_mm_add_ps(_mm_mul_ps(t, k1), k0), _mm_mul_ps(t2, k2))));
  };
  auto pixel = [&](double x, double y, uint8_t* out) {
    int32_t n, m;
    float wx[4], wy[4];
    weights(x, loX, hiX, &n, wx);
    weights(y, loY, hiY, &m, wy);
    __m128 r[4];
    for (int j = 0; j < 4; ++j) {
      const __m128i bytes = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(SrcAt(src, step32, int64_t{n} - 1, int64_t{m} - 1 + j)));
      const __m128i lo16 = _mm_unpacklo_epi8(bytes, z), hi16 = _mm_unpackhi_epi8(bytes, z);
      const __m128 p[4] = {_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo16, z)),
                           _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo16, z)),
                           _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi16, z)),
                           _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi16, z))};
      r[j] = RowLeftToRight(p, wx);
    }
    // Tap rows are combined in pairs, (0 + 1) + (2 + 3), unlike the per-pixel orders.
    Store4(_mm_add_ps(_mm_add_ps(Mul(r[0], wy[0]), Mul(r[1], wy[1])),
                      _mm_add_ps(Mul(r[2], wy[2]), Mul(r[3], wy[3]))),
           out);
  };
  // These are the positions of the first pair. The level-3 form recomputes the second position
  // from its column, so its rounding can differ from the level-2 sum.
  double x0 = xFirst * stepX + rowX, y0 = xFirst * stepY + rowY;
#if KF_LEVEL == 2
  double x1 = x0 + stepX, y1 = y0 + stepY;
#else
  double x1 = (xFirst + 1.0) * stepX + rowX, y1 = (xFirst + 1.0) * stepY + rowY;
#endif
  const double stepX2 = 2.0 * stepX, stepY2 = 2.0 * stepY;
  int64_t col = xFirst;
  // Two columns per pass. Example: with xFirst 3 and xLast 7, the pairs are (3, 4) and (5, 6).
  // Then col = 7 equals xLast, so the tail writes column 7 from x0.
  for (; col + 1 <= xLast; col += 2) {
    pixel(x0, y0, dstRow + 4 * col);
    pixel(x1, y1, dstRow + 4 * (col + 1));
    x0 += stepX2;
    y0 += stepY2;
    x1 += stepX2;
    y1 += stepY2;
  }
  if (col == xLast) pixel(x0, y0, dstRow + 4 * col);
  return static_cast<int32_t>(int64_t{xLast} - xFirst + 1);
}

// Paired in-memory rows use the same spans and positions as the per-pixel form. Each trimmed span
// goes whole to the pair recipe with read box -1..limit.
EngineStatus InMemRowsPaired(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                             int64_t dstStep, int32_t xMin, int32_t xMax, int32_t firstRow,
                             int32_t lastRow, const WarpSpan* spans, const double* c,
                             int32_t rightLimit, int32_t bottomLimit, double valueB,
                             double valueC) {
  if (lastRow < firstRow || spans == nullptr) return StatusNoOverlap;
  alignas(32) float table[16];
  CubicCoeffsBC(valueB, valueC, table);
  // The destination step is truncated to 32 bits, like the source step in the pair recipe.
  const int64_t dstStep32 = static_cast<int32_t>(dstStep);
  double rowX = c[1] * firstRow + c[2], rowY = firstRow * c[4] + c[5];
  int64_t written = 0;
  for (int64_t i = 0; i <= int64_t{lastRow} - firstRow; ++i) {
    const int32_t xs = spans[i].first > xMin ? spans[i].first : xMin;
    const int32_t xe = spans[i].last < xMax ? spans[i].last : xMax;
    written += AffineCubicInnerRun(xs, xe, srcStep, src, RowAt(dstRow, dstStep32, i), table, -1,
                                   -1, rightLimit, bottomLimit, rowY, rowX, c[3], c[0]);
    rowX += c[1];
    rowY += c[4];
  }
  // `written` sums the run counts, so it is zero only when every trimmed span was empty.
  return written != 0 ? StatusOk : StatusNoOverlap;
}

// Clamped-tap evaluation of the paired recipe over columns xFirst..xLast:
// half-down integer parts, no flush, table weights, every tap clamped into
// the box, columns summed before rows. Returns the number of pixels.
int32_t AffineCubicClampedRun(const uint8_t* src, int64_t srcStep, int32_t xFirst, int32_t xLast,
                              uint8_t* dstRow, const float* table, const int32_t* lo,
                              const int32_t* hi, const double* rowBase, const double* step) {
  if (xLast < xFirst) return 0;
  // lo and hi hold (y, x) pairs, so index 0 is the row bound and index 1 the column bound.
  const int32_t loY = lo[0], loX = lo[1], hiY = hi[0], hiX = hi[1];
  const __m128 k3 = _mm_loadu_ps(table), k2 = _mm_loadu_ps(table + 4);
  const __m128 k1 = _mm_loadu_ps(table + 8), k0 = _mm_loadu_ps(table + 12);
  auto weights = [&](float tv) {
    const __m128 t = _mm_set1_ps(tv);
    const __m128 t2 = _mm_mul_ps(t, t), t3 = _mm_mul_ps(t, _mm_mul_ps(t, t));
    return _mm_add_ps(_mm_mul_ps(t3, k3), _mm_add_ps(_mm_add_ps(_mm_mul_ps(t, k1), k0), _mm_mul_ps(t2, k2)));
  };
  // A base far outside the box puts every tap on one bound; limiting it to
  // lo - 2 .. hi + 1 first keeps the tap sums in range.
  auto taps = [](int32_t base, int32_t l, int32_t h, int32_t* out) {
    // Example with l = 0 and h = 9: base 5 gives taps 4..7. Base -50 is raised to -2, giving
    // -3..0, which all clamp to 0.
    int64_t b = base;
    if (b < int64_t{l} - 2) b = int64_t{l} - 2;
    if (b > int64_t{h} + 1) b = int64_t{h} + 1;
    for (int i = 0; i < 4; ++i) {
      int64_t v = b - 1 + i;
      if (v < l) v = l;
      if (v > h) v = h;
      out[i] = static_cast<int32_t>(v);
    }
  };
  // step and rowBase are (y, x) pairs, hence index 1 for x.
  double x = xFirst * step[1] + rowBase[1], y = xFirst * step[0] + rowBase[0];
  for (int64_t col = xFirst; col <= xLast; ++col) {
    // x - 0.5 is rounded to nearest, ties to even. x = 2.7 gives n = 2 and t = 0.7; x = 3.0 gives
    // 2.5, so n = 2 and t = 1.0; x = 4.0 gives 3.5, so n = 4 and t = 0. The fraction thus lies in
    // 0..1 inclusive.
    const int32_t n = _mm_cvtsd_si32(_mm_set_sd(x - 0.5)), m = _mm_cvtsd_si32(_mm_set_sd(y - 0.5));
    float wx[4], wy[4];
    _mm_storeu_ps(wx, weights(static_cast<float>(x - static_cast<double>(n))));
    _mm_storeu_ps(wy, weights(static_cast<float>(y - static_cast<double>(m))));
    int32_t cx[4], ry[4];
    taps(n, loX, hiX, cx);
    taps(m, loY, hiY, ry);
    __m128 v[4];
    // v[k] sums tap column k down the four tap rows. The columns are then combined in pairs.
    for (int k = 0; k < 4; ++k)
      v[k] = _mm_add_ps(_mm_add_ps(_mm_add_ps(Mul(Pixel4(SrcAt(src, srcStep, cx[k], ry[0])), wy[0]),
                                              Mul(Pixel4(SrcAt(src, srcStep, cx[k], ry[1])), wy[1])),
                                   Mul(Pixel4(SrcAt(src, srcStep, cx[k], ry[2])), wy[2])),
                        Mul(Pixel4(SrcAt(src, srcStep, cx[k], ry[3])), wy[3]));
    Store4(_mm_add_ps(_mm_add_ps(Mul(v[0], wx[0]), Mul(v[1], wx[1])),
                      _mm_add_ps(Mul(v[2], wx[2]), Mul(v[3], wx[3]))),
           dstRow + 4 * col);
    x += step[1];
    y += step[0];
  }
  return static_cast<int32_t>(int64_t{xLast} - xFirst + 1);
}

// Border-tap evaluation of the paired recipe over columns xFirst..xLast:
// floor, no flush, table weights, a tap outside lo..hi (flagged -1) reads
// the border pixel, columns summed before rows. Returns the pixel count.
int32_t BorderRun23(const uint8_t* src, int64_t srcStep, int32_t xFirst, int32_t xLast,
                    uint8_t* dstRow, const float* table, const int32_t* lo, const int32_t* hi,
                    const double* rowBase, const double* step, const uint8_t* border) {
  if (xLast < xFirst) return 0;
  const __m128 k3 = _mm_loadu_ps(table), k2 = _mm_loadu_ps(table + 4);
  const __m128 k1 = _mm_loadu_ps(table + 8), k0 = _mm_loadu_ps(table + 12);
  auto weights = [&](float tv) {
    const __m128 t = _mm_set1_ps(tv);
    const __m128 t2 = _mm_mul_ps(t, t), t3 = _mm_mul_ps(t, t2);
    return _mm_add_ps(_mm_mul_ps(t3, k3), _mm_add_ps(_mm_add_ps(_mm_mul_ps(t, k1), k0), _mm_mul_ps(t2, k2)));
  };
  // Taps base - 1 .. base + 2, -1 where outside l..h (64-bit sums: no wrap).
  auto taps = [](int32_t base, int32_t l, int32_t h, int32_t* out) {
    for (int i = 0; i < 4; ++i) {
      const int64_t v = int64_t{base} - 1 + i;
      out[i] = (v < l || v > h) ? -1 : static_cast<int32_t>(v);
    }
  };
  const __m128 b = Pixel4(border);
  double x = xFirst * step[1] + rowBase[1], y = xFirst * step[0] + rowBase[0];
  for (int64_t col = xFirst; col <= xLast; ++col, x += step[1], y += step[0]) {
    // This is a true floor, unlike the clamped run's half-down rounding. Example: x = -0.3 gives n
    // = -1 and taps -2..1, of which -2 and -1 read the border when lo is 0.
    const int32_t n = _mm_cvtsd_si32(_mm_floor_sd(_mm_setzero_pd(), _mm_set_sd(x)));
    const int32_t m = _mm_cvtsd_si32(_mm_floor_sd(_mm_setzero_pd(), _mm_set_sd(y)));
    float wx[4], wy[4];
    _mm_storeu_ps(wx, weights(static_cast<float>(x - static_cast<double>(n))));
    _mm_storeu_ps(wy, weights(static_cast<float>(y - static_cast<double>(m))));
    int32_t cx[4], ry[4];
    taps(n, lo[1], hi[1], cx);
    taps(m, lo[0], hi[0], ry);
    auto p = [&](int k, int r) {
      // A tap flagged outside in either axis reads the border pixel.
      return (cx[k] < 0 || ry[r] < 0) ? b : Pixel4(SrcAt(src, srcStep, cx[k], ry[r]));
    };
    __m128 v[4];
    for (int k = 0; k < 4; ++k)
      v[k] = _mm_add_ps(_mm_add_ps(_mm_add_ps(Mul(p(k, 0), wy[0]), Mul(p(k, 1), wy[1])), Mul(p(k, 2), wy[2])),
                        Mul(p(k, 3), wy[3]));
    Store4(_mm_add_ps(_mm_add_ps(Mul(v[0], wx[0]), Mul(v[1], wx[1])),
                      _mm_add_ps(Mul(v[2], wx[2]), Mul(v[3], wx[3]))),
           dstRow + 4 * col);
  }
  return static_cast<int32_t>(int64_t{xLast} - xFirst + 1);
}

// Paired transparent rows: every edge run by the clamped-tap evaluation,
// inner parts by the pair recipe; each part restarts its position.
EngineStatus TransparentRowsPaired(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                                   int64_t dstStep, int32_t xMin, int32_t xMax, int32_t firstRow,
                                   int32_t lastRow, const WarpSpan* outer, int32_t innerFirst,
                                   int32_t innerLast, const WarpSpan* inner, const double* c,
                                   int32_t left, int32_t right, int32_t top, int32_t bottom,
                                   double valueB, double valueC) {
  if (lastRow < firstRow || outer == nullptr) return StatusNoOverlap;
  alignas(32) float table[16];
  CubicCoeffsBC(valueB, valueC, table);
  const int64_t dstStep32 = static_cast<int32_t>(dstStep);
  // A box narrower than four taps has no interior block: inner parts take
  // clamped taps too.
  const bool narrowBox = int64_t{right} - left < 3 || int64_t{bottom} - top < 3;
  const bool haveInner = inner != nullptr && innerLast >= innerFirst;
  // lo and hi are in (y, x, y, x) order, as the runs read them. The box is left..right by
  // top..bottom.
  const int32_t lo[4] = {top, left, top, left}, hi[4] = {bottom, right, bottom, right};
  // Steps are in (y, x) order: c[3] moves y one column, and c[0] moves x.
  const double step[2] = {c[3], c[0]};
  double rowX = c[1] * firstRow + c[2], rowY = firstRow * c[4] + c[5];
  int64_t written = 0;
  for (int64_t i = 0; i <= int64_t{lastRow} - firstRow; ++i, rowX += c[1], rowY += c[4]) {
    const int64_t rowNo = firstRow + i;
    const int32_t xs = outer[i].first > xMin ? outer[i].first : xMin;
    const int32_t xe = outer[i].last < xMax ? outer[i].last : xMax;
    if (xs > xe) continue;
    // Every trimmed pixel is counted before the split, so the total does not depend on how the run
    // is divided.
    written += int64_t{xe} - xs + 1;
    uint8_t* row = RowAt(dstRow, dstStep32, i);
    const double rowBase[2] = {rowY, rowX};
    // Rows outside the inner table's range, or rows when there is no inner table, have no interior
    // part. They go wholly to the clamped evaluation.
    if (!haveInner || rowNo < innerFirst || rowNo > innerLast) {
      AffineCubicClampedRun(src, srcStep, xs, xe, row, table, lo, hi, rowBase, step);
      continue;
    }
    int64_t ps, qe;
    // CubicInnerPart gives ps..qe, the inner entry's part of xs..xe, which CubicSplitRun then
    // divides the run around.
    CubicInnerPart(inner[rowNo - innerFirst], xs, xe, &ps, &qe);
    auto edge = [&](int32_t from, int32_t to) {
      return AffineCubicClampedRun(src, srcStep, from, to, row, table, lo, hi, rowBase, step);
    };
    CubicSplitRun(xs, xe, ps, qe, narrowBox, edge, edge, [&](int32_t from, int32_t to) {
      // The pair recipe clamps its own base index into left + 1..right - 2 and top + 1..bottom -
      // 2, so its taps stay within the same box as the edges.
      return AffineCubicInnerRun(from, to, srcStep, src, row, table, left, top, right, bottom, rowY,
                                 rowX, c[3], c[0]);
    });
  }
  return written != 0 ? StatusOk : StatusNoOverlap;
}

// Paired constant rows: every tested run by the border-tap evaluation,
// inner parts by the pair recipe (interior clamp 1..limit - 2); each part
// restarts its position from its own first column.
EngineStatus ConstantRowsPaired(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                                int64_t dstStep, int32_t xMin, int32_t xMax, int32_t firstRow,
                                int32_t lastRow, const WarpSpan* outer, int32_t innerFirst,
                                int32_t innerLast, const WarpSpan* inner, const double* c,
                                int32_t right, int32_t bottom, double valueB, double valueC,
                                const uint8_t* border) {
  // Returns StatusOk even when nothing lies in the tile, unlike the transparent rows.
  if (lastRow < firstRow || outer == nullptr) return StatusOk;
  alignas(32) float table[16];
  CubicCoeffsBC(valueB, valueC, table);
  const int64_t dstStep32 = static_cast<int32_t>(dstStep);
  // A box narrower than four taps has no interior block: inner parts are
  // tested too.
  const bool narrowBox = right < 3 || bottom < 3;
  const bool haveInner = inner != nullptr && innerLast >= innerFirst;
  const int32_t lo[4] = {0, 0, 0, 0}, hi[4] = {bottom, right, bottom, right};
  const double step[2] = {c[3], c[0]};
  double rowX = c[1] * firstRow + c[2], rowY = firstRow * c[4] + c[5];
  for (int64_t i = 0; i <= int64_t{lastRow} - firstRow; ++i, rowX += c[1], rowY += c[4]) {
    const int64_t rowNo = firstRow + i;
    // The emptiness test compares the untrimmed first column with the trimmed end.
    const int32_t xe = outer[i].last < xMax ? outer[i].last : xMax;
    if (outer[i].first > xe) continue;
    const int32_t xs = outer[i].first > xMin ? outer[i].first : xMin;
    uint8_t* row = RowAt(dstRow, dstStep32, i);
    const double rowBase[2] = {rowY, rowX};
    if (!haveInner || rowNo < innerFirst || rowNo > innerLast) {
      BorderRun23(src, srcStep, xs, xe, row, table, lo, hi, rowBase, step, border);
      continue;
    }
    int64_t ps, qe;
    CubicInnerPart(inner[rowNo - innerFirst], xs, xe, &ps, &qe);
    auto edge = [&](int32_t from, int32_t to) {
      return BorderRun23(src, srcStep, from, to, row, table, lo, hi, rowBase, step, border);
    };
    CubicSplitRun(xs, xe, ps, qe, narrowBox, edge, edge, [&](int32_t from, int32_t to) {
      // With lo of 0, inner parts read taps only in 1..right - 2 plus or minus one, all inside the
      // source. No border test is needed there.
      return AffineCubicInnerRun(from, to, srcStep, src, row, table, 0, 0, right, bottom, rowY, rowX,
                                 c[3], c[0]);
    });
  }
  return StatusOk;
}

// Paired replicate rows over the whole tile: every edge run by the
// clamped-tap evaluation, span interiors by the pair recipe.
EngineStatus ReplicateRowsPaired(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                                 int64_t dstStep, int32_t xMin, int32_t xMax, int32_t yMin,
                                 int32_t yMax, int32_t innerFirst, int32_t innerLast,
                                 const WarpSpan* inner, const double* c, int32_t right,
                                 int32_t bottom, double valueB, double valueC) {
  // There is no outer table: every tile row and column is written, and taps past the source edges
  // are clamped.
  alignas(32) float table[16];
  CubicCoeffsBC(valueB, valueC, table);
  const int64_t dstStep32 = static_cast<int32_t>(dstStep);
  const bool narrowBox = right < 3 || bottom < 3;
  const int32_t lo[4] = {0, 0, 0, 0}, hi[4] = {bottom, right, bottom, right};
  const double step[2] = {c[3], c[0]};
  double rowX = c[1] * yMin + c[2], rowY = yMin * c[4] + c[5];
  for (int64_t i = 0; i <= int64_t{yMax} - yMin; ++i, rowX += c[1], rowY += c[4]) {
    const int64_t rowNo = yMin + i;
    uint8_t* row = RowAt(dstRow, dstStep32, i);
    const double rowBase[2] = {rowY, rowX};
    // Rows without an inner entry are evaluated wholly with clamped taps.
    if (inner == nullptr || rowNo < innerFirst || rowNo > innerLast) {
      AffineCubicClampedRun(src, srcStep, xMin, xMax, row, table, lo, hi, rowBase, step);
      continue;
    }
    int64_t ps, qe;
    CubicInnerPart(inner[rowNo - innerFirst], xMin, xMax, &ps, &qe);
    auto edge = [&](int32_t from, int32_t to) {
      return AffineCubicClampedRun(src, srcStep, from, to, row, table, lo, hi, rowBase, step);
    };
    CubicSplitRun(xMin, xMax, ps, qe, narrowBox, edge, edge, [&](int32_t from, int32_t to) {
      return AffineCubicInnerRun(from, to, srcStep, src, row, table, 0, 0, right, bottom, rowY, rowX,
                                 c[3], c[0]);
    });
  }
  return StatusOk;
}
#endif

// Per-pixel transparent rows. Columns in the inner part ps..qe use the interior evaluation. Every
// other column of the trimmed outer span takes clamped taps in left..right by top..bottom.
[[maybe_unused]] EngineStatus TransparentRowsPerPixel(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                                     int64_t dstStep, int32_t xMin, int32_t xMax,
                                     int32_t firstRow, int32_t lastRow, const WarpSpan* outer,
                                     int32_t innerFirst, int32_t innerLast,
                                     const WarpSpan* inner, const double* c, int32_t left,
                                     int32_t right, int32_t top, int32_t bottom, double valueB,
                                     double valueC) {
  if (lastRow < firstRow || outer == nullptr) return StatusNoOverlap;
  const CubicConsts k = MakeConsts(valueB, valueC);
  // A box narrower than four taps cannot hold the interior evaluation's
  // block: every pixel then takes clamped taps (same value, exact arithmetic).
  const bool narrowBox = int64_t{right} - left < 3 || int64_t{bottom} - top < 3;
  const bool haveInner = inner != nullptr && innerLast >= innerFirst;
  double rowX = c[1] * firstRow + c[2], rowY = firstRow * c[4] + c[5];
  bool wrote = false;
  for (int64_t i = 0; i <= int64_t{lastRow} - firstRow; ++i) {
    const int64_t rowNo = firstRow + i;
    const int32_t xs = outer[i].first > xMin ? outer[i].first : xMin;
    const int32_t xe = outer[i].last < xMax ? outer[i].last : xMax;
    uint8_t* row = RowAt(dstRow, dstStep, i);
    // Band B is the rows the inner table covers. Band C is the rows after it, or every row when
    // there is no inner table. Clamped pixels in band C sum tap row 3 first; all other rows sum
    // top down.
    const bool bandB = haveInner && rowNo >= innerFirst && rowNo <= innerLast;
    const bool bandC = !haveInner || rowNo > innerLast;
    // Inner part ps..qe of the trimmed run (empty outside band B).
    int64_t ps = int64_t{xe} + 1, qe = xe;
    if (bandB && !narrowBox) CubicInnerPart(inner[rowNo - innerFirst], xs, xe, &ps, &qe);
    double x = c[0] * xs + rowX, y = c[3] * xs + rowY;
    for (int64_t col = xs; col <= xe; ++col) {
      if (col >= ps && col <= qe)
        InteriorPixel(src, srcStep, x, y, left, right, top, bottom, k, true, row + 4 * col);
      else
        ClampedPixel(src, srcStep, x, y, left, right, top, bottom, k,
                     bandC ? RowSum::BottomFirst : RowSum::TopDown, row + 4 * col);
      x += c[0];
      y += c[3];
      wrote = true;
    }
    rowX += c[1];
    rowY += c[4];
  }
  return wrote ? StatusOk : StatusNoOverlap;
}

[[maybe_unused]] EngineStatus ConstantRowsPerPixel(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                                  int64_t dstStep, int32_t xMin, int32_t xMax, int32_t firstRow,
                                  int32_t lastRow, const WarpSpan* outer, int32_t innerFirst,
                                  int32_t innerLast, const WarpSpan* inner, const double* c,
                                  int32_t right, int32_t bottom, double valueB, double valueC,
                                  const uint8_t* border) {
  if (lastRow < firstRow || outer == nullptr) return StatusOk;
  const CubicConsts k = MakeConsts(valueB, valueC);
  const bool narrowBox = right < 3 || bottom < 3;
  const bool haveInner = inner != nullptr && innerLast >= innerFirst;
  double rowX = c[1] * firstRow + c[2], rowY = firstRow * c[4] + c[5];
  for (int64_t i = 0; i <= int64_t{lastRow} - firstRow; ++i) {
    const int64_t rowNo = firstRow + i;
    const int32_t xe = outer[i].last < xMax ? outer[i].last : xMax;
    // An outer span lying wholly past its trimmed end sets xs = xMax + 1. That exceeds xe, so the
    // row writes nothing.
    const int32_t xs = outer[i].first > xe ? xMax + 1 : (outer[i].first > xMin ? outer[i].first : xMin);
    uint8_t* row = RowAt(dstRow, dstStep, i);
    int64_t ps = int64_t{xe} + 1, qe = xe;
    // Inner parts are used only in rows with an inner entry and a box at least four taps wide in
    // each direction.
    if (haveInner && !narrowBox && rowNo >= innerFirst && rowNo <= innerLast)
      CubicInnerPart(inner[rowNo - innerFirst], xs, xe, &ps, &qe);
    double x = c[0] * xs + rowX, y = xs * c[3] + rowY;
    for (int64_t col = xs; col <= xe; ++col) {
      if (col >= ps && col <= qe)
        InteriorPixel(src, srcStep, x, y, 0, right, 0, bottom, k, true, row + 4 * col);
      else
        TestedPixel(src, srcStep, x, y, right, bottom, k, border, row + 4 * col);
      x += c[0];
      y += c[3];
    }
    rowX += c[1];
    rowY += c[4];
  }
  return StatusOk;
}

[[maybe_unused]] EngineStatus ReplicateRowsPerPixel(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                                   int64_t dstStep, int32_t xMin, int32_t xMax, int32_t yMin,
                                   int32_t yMax, int32_t innerFirst, int32_t innerLast,
                                   const WarpSpan* inner, const double* c, int32_t right,
                                   int32_t bottom, double valueB, double valueC) {
  const CubicConsts k = MakeConsts(valueB, valueC);
  const bool narrowBox = right < 3 || bottom < 3;
  double rowX = c[1] * yMin + c[2], rowY = yMin * c[4] + c[5];
  for (int64_t i = 0; i <= int64_t{yMax} - yMin; ++i) {
    const int64_t rowNo = yMin + i;
    uint8_t* row = RowAt(dstRow, dstStep, i);
    const bool hasEntry = inner != nullptr && rowNo >= innerFirst && rowNo <= innerLast;
    int64_t ps = int64_t{xMax} + 1, qe = xMax;
    if (hasEntry && !narrowBox) {
      // The inner span is trimmed to the tile directly, without CubicInnerPart.
      const WarpSpan& e = inner[rowNo - innerFirst];
      ps = e.first > xMin ? e.first : xMin;
      qe = e.last < xMax ? e.last : xMax;
    }
    // Rows after the inner range sum tap row 3 second. When the kernel passes an empty inner range
    // (innerLast = yMin - 1), this order covers every row.
    const RowSum order = rowNo > innerLast ? RowSum::TopBottomFirst : RowSum::TopDown;
    double x = c[0] * xMin + rowX, y = c[3] * xMin + rowY;
    for (int64_t col = xMin; col <= xMax; ++col) {
      if (col >= ps && col <= qe)
        InteriorPixel(src, srcStep, x, y, 0, right, 0, bottom, k, true, row + 4 * col);
      else
        ClampedPixel(src, srcStep, x, y, 0, right, 0, bottom, k, order, row + 4 * col);
      x += c[0];
      y += c[3];
    }
    rowX += c[1];
    rowY += c[4];
  }
  return StatusOk;
}

// Gives the address of destination row y counted from the tile's origin pointer.
inline uint8_t* DstAt(uintptr_t origin, int64_t step, int64_t y) {
  return reinterpret_cast<uint8_t*>(origin + static_cast<uintptr_t>(y) * static_cast<uintptr_t>(step));
}

// A span table cut to rows lo..hi: the cut range and the entry of its
// first row; an absent table or an empty cut gives first > last.
struct CutTable {
  int32_t first, last;
  const WarpSpan* entries;
};

// Example: table rows 10..50 and tile rows 20..29 give first 20, last 29 and entries at table +
// 10. A missing table returns {1, 0, nullptr}.
CutTable Cut(const WarpSpan* table, int32_t first, int32_t last, int32_t lo, int32_t hi) {
  CutTable t{1, 0, nullptr};
  if (table == nullptr) return t;
  t.first = first > lo ? first : lo;
  t.last = last < hi ? last : hi;
  t.entries = reinterpret_cast<const WarpSpan*>(
      reinterpret_cast<uintptr_t>(table) +
      static_cast<uintptr_t>(int64_t{t.first} - first) * sizeof(WarpSpan));
  return t;
}

}  // namespace

#if KF_LEVEL == 2 || KF_LEVEL == 3
// Level-2 and level-3 export of the paired border-tap run, with the header's argument list.
int32_t AffineCubicBorderRun(const uint8_t* src, int64_t srcStep, int32_t xFirst, int32_t xLast,
                             uint8_t* dstRow, const float* coeffTable, const int32_t* lo,
                             const int32_t* hi, const double* rowBase, const double* step,
                             const uint8_t* border) {
  return BorderRun23(src, srcStep, xFirst, xLast, dstRow, coeffTable, lo, hi, rowBase, step,
                     border);
}

// Levels 2 and 3 use the paired recipe, levels 4 and up use the 32-bit-offset rows declared in the
// header, and lower levels use the per-pixel recipe.
const AffineCubicRowSet AffineCubicRows = {&InMemRowsPaired, &TransparentRowsPaired,
                                           &ConstantRowsPaired, &ReplicateRowsPaired};
#elif KF_LEVEL >= 4
const AffineCubicRowSet AffineCubicRows = {&AffineCubicRowsSpans, &AffineCubicRowsTransparent,
                                           &AffineCubicRowsConstant, &AffineCubicRowsReplicate};
#else
const AffineCubicRowSet AffineCubicRows = {&InMemRowsPerPixel, &TransparentRowsPerPixel,
                                           &ConstantRowsPerPixel, &ReplicateRowsPerPixel};
#endif
#if KF_LEVEL >= 4
// The wide set holds the 64-bit-offset twins at levels 4 and up. Below that it holds the per-pixel
// rows, which already take 64-bit steps.
const AffineCubicRowSet AffineCubicRows64 = {&AffineCubicRowsSpans64, &AffineCubicRowsTransparent64,
                                             &AffineCubicRowsConstant64, &AffineCubicRowsReplicate64};
#else
const AffineCubicRowSet AffineCubicRows64 = {&InMemRowsPerPixel, &TransparentRowsPerPixel,
                                             &ConstantRowsPerPixel, &ReplicateRowsPerPixel};
#endif

EngineStatus WarpAffineCubicKernel(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                   int64_t dstStep, const int64_t* dstOffset,
                                   const int64_t* tileSize, const WarpSpec* spec,
                                   const uint8_t* borderBytes) {
  // The call is wide when either step's magnitude exceeds 0x7FFFFFFF. Levels below 2 always take
  // the wide set, which there holds the per-pixel rows.
  const bool wide = srcStep > 0x7FFFFFFF || srcStep < -0x7FFFFFFF || dstStep > 0x7FFFFFFF ||
                    dstStep < -0x7FFFFFFF;
  const AffineCubicRowSet& rows = (KF_LEVEL >= 2 && !wide) ? AffineCubicRows : AffineCubicRows64;
  // The low nibble of the border byte selects the form. The upper nibble flags edges where taps
  // may reach one pixel past the source.
  const int32_t bt = spec->borderType & 0xFF;
  const int32_t form = bt & 15, inMem = bt & 0xF0;
  const uint32_t saved = GetMxcsr();
  // Flush-to-zero is set for the rows. Both return paths below restore the caller's bits under
  // mask 0x8810 from the saved value.
  SetMxcsrBits(0x8800u, 0x8800u);
  if (spec->exactTransform != nullptr) {
    // Whole-pixel copies, no interpolation and no smooth-edge pass.
    const EngineStatus s =
        AffineExactBranch(src, srcStep, dst, dstStep, dstOffset, tileSize, spec, borderBytes);
    SetMxcsrBits(saved & 0x8810u, 0x8810u);
    return s;
  }
  const uintptr_t origin =
      WarpDestinationOrigin(dst, dstStep, dstOffset[0], dstOffset[1], spec->channels);
  // Tile bounds are inclusive. Example: offset (16, 8) and size (32, 4) give columns 16..47 and
  // rows 8..11.
  const int32_t xMin = static_cast<int32_t>(dstOffset[0]);
  const int32_t xMax = static_cast<int32_t>(dstOffset[0] + tileSize[0] - 1);
  const int32_t yMin = static_cast<int32_t>(dstOffset[1]);
  const int32_t yMax = static_cast<int32_t>(dstOffset[1] + tileSize[1] - 1);

  // Both span tables are cut to the tile's rows. An empty cut becomes a range ending at yMin - 1,
  // which no tile row reaches.
  CutTable in = Cut(spec->spans, spec->firstRow, spec->lastRow, yMin, yMax);
  if (in.first > in.last) { in.first = yMin; in.last = yMin - 1; }
  CutTable out = Cut(spec->outerSpans, spec->outerFirstRow, spec->outerLastRow, yMin, yMax);
  if (out.first > out.last) { out.first = yMax; out.last = yMin - 1; }
  const int32_t w = spec->srcWidth, h = spec->srcHeight;
  // Each upper-nibble bit widens the read box by one pixel on its side. With w = 100, bits 0x40
  // and 0x80 give columns -1..100; with neither bit, columns are 0..99.
  const int32_t left = (inMem & 0x40) ? -1 : 0, right = (inMem & 0x80) ? w : w - 1;
  const int32_t top = (inMem & 0x10) ? -1 : 0, bottom = (inMem & 0x20) ? h : h - 1;

  EngineStatus status = StatusOk;
  // With all four edge bits set, the in-memory rows run over the inner spans only, starting at the
  // cut's first row.
  if (inMem == 0xF0) {
    status = rows.spans(src, srcStep, DstAt(origin, dstStep, in.first), dstStep, xMin, xMax,
                        in.first, in.last, in.entries, spec->coeffs, right, bottom, spec->cubicB,
                        spec->cubicC);
  } else if (form == WarpBorderReplicate) {
    // The replicate rows write every tile row, so they start at yMin.
    status = rows.replicate(src, srcStep, DstAt(origin, dstStep, yMin), dstStep, xMin, xMax, yMin,
                            yMax, in.first, in.last, in.entries, spec->coeffs, right, bottom,
                            spec->cubicB, spec->cubicC);
  } else if (form == WarpBorderTransparent || form == WarpBorderConstant) {
    // The inner range is kept inside the outer one, so bands never pair
    // rows of the two tables wrongly.
    int32_t innerFirst = in.first, innerLast = in.last;
    const WarpSpan* inner = in.entries;
    if (innerFirst < out.first && innerFirst <= innerLast && inner != nullptr) {
      inner += int64_t{out.first} - innerFirst;
      innerFirst = out.first;
    }
    if (innerLast > out.last) innerLast = out.last;
    // The bordered forms start at the outer table's first row, and dstRow points at that row.
    if (form == WarpBorderConstant)
      status = rows.constant(src, srcStep, DstAt(origin, dstStep, out.first), dstStep, xMin, xMax,
                             out.first, out.last, out.entries, innerFirst, innerLast, inner,
                             spec->coeffs, right, bottom, spec->cubicB, spec->cubicC,
                             borderBytes);
    else
      status = rows.transparent(src, srcStep, DstAt(origin, dstStep, out.first), dstStep, xMin,
                              xMax, out.first, out.last, out.entries, innerFirst, innerLast,
                              inner, spec->coeffs, left, right, top, bottom, spec->cubicB,
                              spec->cubicC);
  }
  // MXCSR is restored before the smooth-edge pass, so that pass runs in the caller's mode.
  SetMxcsrBits(saved & 0x8810u, 0x8810u);
  if (spec->smoothEdge != 0) {
    // The rectangle is inclusive: left, top, right, bottom.
    const int64_t rect[4] = {dstOffset[0], dstOffset[1], dstOffset[0] + tileSize[0] - 1,
                             dstOffset[1] + tileSize[1] - 1};
    WarpSmoothEdges(reinterpret_cast<void*>(origin), static_cast<int32_t>(dstStep), 4,
                    spec->dstQuad, rect, spec->orientation, spec);
  }
  return status;
}

// Checks the tile, trims it to the destination and writes the trimmed size back into tileSize. It
// pre-fills constant-border tiles, then runs either the scale-only split or the tile kernel.
EngineStatus AffineCubicWarpDriver(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                   int64_t dstStep, const int64_t* dstOffset, int64_t* tileSize,
                                   const WarpSpec* spec, void* work) {
  if (src == nullptr || dst == nullptr || spec == nullptr || work == nullptr)
    return StatusNullPointer;
  int64_t w = tileSize[0], h = tileSize[1];
  // A zero size with a non-negative other side is not an error. w = 0 and h = 5 gives
  // StatusNothingToDo, while w = 0 and h = -1 goes on to the size check.
  if ((w == 0 && h >= 0) || (w > 0 && h == 0)) return StatusNothingToDo;
  if (spec->interpolation != WarpInterpolationCubic || spec->transformKind != WarpTransformAffine ||
      spec->dataType != WarpDataType8u || spec->channels != 4)
    return StatusContextMismatch;
  // Negative sizes are reported only after the spec has been checked.
  if (w <= 0 || h <= 0) return StatusSizeError;
  const int64_t x0 = dstOffset[0], y0 = dstOffset[1];
  if (x0 < 0 || y0 < 0 || x0 >= spec->dstWidth || y0 >= spec->dstHeight) return StatusOffsetError;
  bool cut = false;
  // Example: dstWidth 100, x0 90 and w 20 trim w to 10, and success then returns
  // StatusTileTruncated.
  if (w > spec->dstWidth - x0) { w = spec->dstWidth - x0; cut = true; }
  if (h > spec->dstHeight - y0) { h = spec->dstHeight - y0; cut = true; }
  // The trimmed size is written back before the later checks, so the caller's array holds it even
  // when one of those checks fails.
  tileSize[0] = w;
  tileSize[1] = h;
  // A warning stored in the spec is returned as is, before any pixel is written.
  if (spec->storedWarning != 0) return spec->storedWarning;
  if (WarpBorderCode(spec->borderType) < 0) return StatusBorderError;
  // The 4 x 4 block needs two source columns and rows (only an edited spec
  // has fewer).
  if (spec->srcWidth < 2 || spec->srcHeight < 2) return StatusSizeError;
  alignas(32) uint8_t border[4];
  WarpBorderBytes(spec->borderValue, border);
  // In the constant form without an exact transform, the trimmed tile is filled with the border
  // pixel first. The constant rows write only outer spans, so every other pixel keeps that fill.
  if ((spec->borderType & 15) == WarpBorderConstant && spec->exactTransform == nullptr) {
    const int64_t size[2] = {w, h};
    const EngineStatus s = FillRect4Chunked(border, dst, dstStep, size);
    if (s != StatusOk) return s;
  }
  const int64_t offset[2] = {x0, y0};
  const int64_t size[2] = {w, h};
  // A scale-only resize record sends the tile to the split, the only path that receives the work
  // buffer.
  const EngineStatus s =
      spec->scaleResizeSpec != nullptr
          ? WarpAffineCubicSplit(src, srcStep, dst, dstStep, offset, size, spec, work, border)
          : WarpAffineCubicKernel(src, srcStep, dst, dstStep, offset, size, spec, border);
  if (s != StatusOk) return s;
  // A failure from the kernel or the split takes precedence over the truncation status.
  return cut ? StatusTileTruncated : StatusOk;
}

KF_LEVEL_END
