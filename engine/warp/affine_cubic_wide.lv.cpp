// The 64-bit-offset twins of the bicubic affine rows at levels 4 and 5:
// scalar, one pixel per step, for row steps that do not fit in 32 bits.
// Floor rule, flushed power weights from the nine table values, one
// position run per row; edges four channels at once, interiors one channel
// at a time.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/warp/affine_cubic.h"
#include "engine/warp/cubic_taps.h"
#include "engine/warp/warp_geometry.h"

#if KF_LEVEL >= 4
KF_LEVEL_BEGIN

namespace {

inline uint8_t* RowAt(uint8_t* row, int64_t step, int64_t i) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(row) +
                                    static_cast<uintptr_t>(i) * static_cast<uintptr_t>(step));
}

inline const uint8_t* SrcAt(const uint8_t* src, int64_t step, int64_t x, int64_t y) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(src) +
                                          static_cast<uintptr_t>(y) * static_cast<uintptr_t>(step) +
                                          static_cast<uintptr_t>(x) * 4u);
}

// The nine values, picked from the level's coefficient table (which forms
// each exactly so).
struct Nine {
  float sixth, e, c, w, third, y, q, p, u;  // B/6, .5B+C, C, 2.5B+2C-3, 1-B/3, 2B+C-3, 2-1.5B-C, -B/6-C, .5B+2C
};

Nine MakeNine(double b, double c) {
  alignas(32) float t[16];
  CubicCoeffsBC(b, c, t);
  return {t[12], t[10], static_cast<float>(c), -t[6], t[13], t[5], t[1], t[0], t[4]};
}

// Flushed power weights; `lastRows` forms tap +2 with the other product
// rounded first (the rows after the inner table, below the spans). The
// transparent and constant twins flush a NaN fraction to 0 as well
// (`zeroNaN`); the others keep it.
inline void Weights(float t, const Nine& k, bool lastRows, bool zeroNaN, float* w) {
  if (zeroNaN ? !(std::fabs(t) > 1e-16f) : std::fabs(t) <= 1e-16f) t = 0.0f;
  const float t2 = std::fabs(t) > 1e-8f ? t * t : 0.0f;
  const float t3 = std::fabs(t) > 4.6416e-6f ? (t * t) * t : 0.0f;
  w[0] = std::fma(-t, k.e, std::fma(t3, k.p, std::fma(t2, k.u, k.sixth)));
  w[1] = std::fma(k.q, t3, std::fma(k.y, t2, k.third));
  w[2] = std::fma(t, k.e, -std::fma(k.q, t3, std::fma(k.w, t2, -k.sixth)));
  w[3] = lastRows ? std::fma(-k.c, t2, -(t3 * k.p)) : std::fma(-t3, k.p, -(k.c * t2));
}

inline __m128 Pixel4(const uint8_t* at) {
  int32_t v;
  __builtin_memcpy(&v, at, 4);
  return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}

inline void Store4(__m128 s, uint8_t* out) {
  const __m128i w = _mm_packs_epi32(_mm_cvtps_epi32(s), _mm_setzero_si128());
  const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
  __builtin_memcpy(out, &v, 4);
}

inline __m128 Fma(__m128 a, float b, __m128 c) { return _mm_fmadd_ps(a, _mm_set1_ps(b), c); }
inline __m128 Mul(__m128 a, float b) { return _mm_mul_ps(a, _mm_set1_ps(b)); }

// Interior: floor, base clamped into lo + 1 .. hi - 2 (lower bound first),
// fraction from the clamped base, the block read directly, the scalar
// path's sums one channel at a time.
void InteriorPixel(const uint8_t* src, int64_t step, double x, double y, int32_t loX, int32_t hiX,
                   int32_t loY, int32_t hiY, const Nine& k, bool zeroNaN, uint8_t* out) {
  auto base = [](double v, int32_t lo, int32_t hi, float* t) {
    int64_t n = CubicFloor(v);
    if (n < int64_t{lo} + 1) n = int64_t{lo} + 1;
    if (n > int64_t{hi} - 2) n = int64_t{hi} - 2;
    *t = static_cast<float>(v - static_cast<double>(n));
    return n;
  };
  float t, u, wx[4], wy[4];
  const int64_t n = base(x, loX, hiX, &t), m = base(y, loY, hiY, &u);
  Weights(t, k, false, zeroNaN, wx);
  Weights(u, k, false, zeroNaN, wy);
  for (int ch = 0; ch < 4; ++ch) {
    float row[4];
    for (int r = 0; r < 4; ++r) {
      const uint8_t* p = SrcAt(src, step, n - 1, m - 1 + r) + ch;
      const float p0 = p[0], p1 = p[4], p2 = p[8], p3 = p[12];
      row[r] = std::fma(p1, wx[1], p2 * wx[2]) + std::fma(p0, wx[0], p3 * wx[3]);
    }
    const float s = std::fma(row[2], wy[2], std::fma(row[1], wy[1], std::fma(row[3], wy[3], row[0] * wy[0])));
    const int32_t v = _mm_cvtss_si32(_mm_set_ss(s));
    out[ch] = static_cast<uint8_t>(v <= 0 ? 0 : (v >= 255 ? 255 : v));
  }
}

// Edge recipe of the transparent and replicate twins: taps clamped into the
// box, base and fraction unclamped, rows first.
void ClampedPixel(const uint8_t* src, int64_t step, double x, double y, int32_t loX, int32_t hiX,
                  int32_t loY, int32_t hiY, const Nine& k, bool lastRows, bool zeroNaN,
                  uint8_t* out) {
  int32_t cx[4], ry[4];
  float wx[4], wy[4];
  Weights(CubicTapIndices(x, loX, hiX, cx), k, false, zeroNaN, wx);
  Weights(CubicTapIndices(y, loY, hiY, ry), k, lastRows, zeroNaN, wy);
  __m128 row[4];
  for (int r = 0; r < 4; ++r) {
    auto p = [&](int i) { return Pixel4(SrcAt(src, step, cx[i], ry[r])); };
    row[r] = Fma(p(3), wx[3], Fma(p(0), wx[0], Fma(p(1), wx[1], Mul(p(2), wx[2]))));
  }
  Store4(lastRows ? Fma(row[2], wy[2], Fma(row[1], wy[1], Fma(row[3], wy[3], Mul(row[0], wy[0]))))
                  : Fma(row[3], wy[3], Fma(row[2], wy[2], Fma(row[0], wy[0], Mul(row[1], wy[1])))),
         out);
}

// Edge recipe of the constant twin: a tap outside the box reads the border.
void BorderPixel(const uint8_t* src, int64_t step, double x, double y, int32_t hiX, int32_t hiY,
                 const Nine& k, const uint8_t* border, uint8_t* out) {
  int32_t cx[4], ry[4];
  float wx[4], wy[4];
  Weights(CubicTapIndicesConst(x, 0, hiX, cx), k, false, true, wx);
  Weights(CubicTapIndicesConst(y, 0, hiY, ry), k, false, true, wy);
  const __m128 b = Pixel4(border);
  __m128 row[4];
  for (int r = 0; r < 4; ++r) {
    auto p = [&](int i) {
      return (cx[i] | ry[r]) == CubicBorderTap ? b : Pixel4(SrcAt(src, step, cx[i], ry[r]));
    };
    row[r] = Fma(p(3), wx[3], Fma(p(2), wx[2], Fma(p(0), wx[0], Mul(p(1), wx[1]))));
  }
  Store4(Fma(row[3], wy[3], Fma(row[2], wy[2], Fma(row[0], wy[0], Mul(row[1], wy[1])))), out);
}

// The rows of the transparent and constant twins: each table 1 run, its
// table 2 stretch by the interior recipe (box lo..hi), the rest by `edge`
// (x, y, lastRows, out), where `lastRows` marks rows after the inner table.
// Returns the number of pixels written.
template <class Edge>
int64_t TwoTableRows(const uint8_t* src, int64_t srcStep, uint8_t* dstRow, int64_t dstStep,
                     int32_t xFirst, int32_t xLast, int32_t rowFirst1, int32_t rowLast1,
                     const WarpSpan* spans1, int32_t rowFirst2, int32_t rowLast2,
                     const WarpSpan* spans2, const double* c, int32_t loX, int32_t hiX, int32_t loY,
                     int32_t hiY, const Nine& k, Edge edge) {
  // A box narrower than four taps has no interior block.
  const bool narrowBox = int64_t{hiX} - loX < 3 || int64_t{hiY} - loY < 3;
  const bool haveInner = spans2 != nullptr && rowLast2 >= rowFirst2;
  auto rows = [&](int64_t i, int64_t rowNo, int64_t s1, int64_t e1, double sy, double sx) {
    const bool lastRows = !haveInner || rowNo > rowLast2;
    int64_t s2 = e1 + 1, e2 = e1;
    if (haveInner && !narrowBox && rowNo >= rowFirst2 && rowNo <= rowLast2)
      CubicInnerPart(spans2[rowNo - rowFirst2], s1, e1, &s2, &e2);
    uint8_t* row = RowAt(dstRow, dstStep, i);
    double x = std::fma(static_cast<double>(s1), c[0], sx), y = std::fma(static_cast<double>(s1), c[3], sy);
    for (int64_t col = s1; col <= e1; ++col, x += c[0], y += c[3]) {
      if (col >= s2 && col <= e2)
        InteriorPixel(src, srcStep, x, y, loX, hiX, loY, hiY, k, true, RowAt(row, 4, col));
      else
        edge(x, y, lastRows, RowAt(row, 4, col));
    }
  };
  return CubicSpanRows(rowFirst1, rowLast1, spans1, xFirst, xLast, c, rows);
}

}  // namespace

EngineStatus AffineCubicRowsSpans64(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                                    int64_t dstStep, int32_t xFirst, int32_t xLast, int32_t yFirst,
                                    int32_t yLast, const WarpSpan* spans, const double* c,
                                    int32_t hiX, int32_t hiY, double valueB, double valueC) {
  const Nine k = MakeNine(valueB, valueC);
  if (yLast < yFirst || spans == nullptr) return StatusNoOverlap;
  // (The row bases' products commute: the same fused values.)
  auto rows = [&](int64_t i, int64_t, int64_t first, int64_t last, double sy, double sx) {
    uint8_t* row = RowAt(dstRow, dstStep, i);
    double x = std::fma(static_cast<double>(first), c[0], sx);
    double y = std::fma(c[3], static_cast<double>(first), sy);
    for (int64_t col = first; col <= last; ++col, x += c[0], y += c[3])
      InteriorPixel(src, srcStep, x, y, -1, hiX, -1, hiY, k, false, RowAt(row, 4, col));
  };
  const int64_t written = CubicSpanRows(yFirst, yLast, spans, xFirst, xLast, c, rows);
  return written != 0 ? StatusOk : StatusNoOverlap;
}

EngineStatus AffineCubicRowsTransparent64(
    const uint8_t* src, int64_t srcStep, uint8_t* dstRow, int64_t dstStep, int32_t xFirst,
    int32_t xLast, int32_t rowFirst1, int32_t rowLast1, const WarpSpan* spans1, int32_t rowFirst2,
    int32_t rowLast2, const WarpSpan* spans2, const double* c, int32_t loX, int32_t hiX,
    int32_t loY, int32_t hiY, double valueB, double valueC) {
  const Nine k = MakeNine(valueB, valueC);
  if (rowLast1 < rowFirst1 || spans1 == nullptr) return StatusNoOverlap;
  const int64_t written = TwoTableRows(
      src, srcStep, dstRow, dstStep, xFirst, xLast, rowFirst1, rowLast1, spans1, rowFirst2, rowLast2,
      spans2, c, loX, hiX, loY, hiY, k, [&](double x, double y, bool lastRows, uint8_t* out) {
        ClampedPixel(src, srcStep, x, y, loX, hiX, loY, hiY, k, lastRows, true, out);
      });
  return written != 0 ? StatusOk : StatusNoOverlap;
}

EngineStatus AffineCubicRowsConstant64(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                                       int64_t dstStep, int32_t xFirst, int32_t xLast,
                                       int32_t rowFirst1, int32_t rowLast1, const WarpSpan* spans1,
                                       int32_t rowFirst2, int32_t rowLast2, const WarpSpan* spans2,
                                       const double* c, int32_t hiX, int32_t hiY, double valueB,
                                       double valueC, const uint8_t* border) {
  const Nine k = MakeNine(valueB, valueC);
  if (rowLast1 < rowFirst1 || spans1 == nullptr) return StatusOk;
  TwoTableRows(src, srcStep, dstRow, dstStep, xFirst, xLast, rowFirst1, rowLast1, spans1, rowFirst2,
               rowLast2, spans2, c, 0, hiX, 0, hiY, k, [&](double x, double y, bool, uint8_t* out) {
                 BorderPixel(src, srcStep, x, y, hiX, hiY, k, border, out);
               });
  return StatusOk;
}

EngineStatus AffineCubicRowsReplicate64(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                                        int64_t dstStep, int32_t xFirst, int32_t xLast,
                                        int32_t yFirst, int32_t yLast, int32_t spanRowFirst,
                                        int32_t spanRowLast, const WarpSpan* spans,
                                        const double* c, int32_t hiX, int32_t hiY, double valueB,
                                        double valueC) {
  const Nine k = MakeNine(valueB, valueC);
  const bool narrowBox = hiX < 3 || hiY < 3;
  const bool haveSpans = spans != nullptr && spanRowLast >= spanRowFirst;
  double sx = std::fma(static_cast<double>(yFirst), c[1], c[2]);
  double sy = std::fma(static_cast<double>(yFirst), c[4], c[5]);
  for (int64_t i = 0; i <= int64_t{yLast} - yFirst; ++i, sx += c[1], sy += c[4]) {
    const int64_t rowNo = yFirst + i;
    const bool below = !haveSpans || rowNo > spanRowLast;
    int64_t s = int64_t{xLast} + 1, e = xLast;
    if (haveSpans && !narrowBox && rowNo >= spanRowFirst && rowNo <= spanRowLast)
      CubicInnerPart(spans[rowNo - spanRowFirst], xFirst, xLast, &s, &e);
    uint8_t* row = RowAt(dstRow, dstStep, i);
    double x = std::fma(static_cast<double>(xFirst), c[0], sx);
    double y = std::fma(static_cast<double>(xFirst), c[3], sy);
    for (int64_t col = xFirst; col <= xLast; ++col, x += c[0], y += c[3]) {
      if (col >= s && col <= e)
        InteriorPixel(src, srcStep, x, y, 0, hiX, 0, hiY, k, false, RowAt(row, 4, col));
      else
        ClampedPixel(src, srcStep, x, y, 0, hiX, 0, hiY, k, below, false, RowAt(row, 4, col));
    }
  }
  return StatusOk;
}

KF_LEVEL_END
#endif
