// Horizontal passes and vertical blends of the float-weight resizes, one
// copy per processor level. A pixel's four channels travel together in one
// vector; the order of additions and fused steps of each value is the one
// fixed for the level (below, tN = pN x wN rounded, F(k, a) = pk x wk + a
// rounded once), so each level's results are reproducible bit for bit.
#include <immintrin.h>

#include "engine/core/level.h"
#include "engine/resize/float_rows.h"
#include "engine/resize/float_simd.h"

KF_LEVEL_BEGIN

namespace {

// The 4 (or 6) tap pixels of a column starting at p, as floats.
inline void LoadTaps4(const uint8_t* p, V4 t[4]) {
#if KF_LEVEL >= 1
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  t[0] = PixelOf(bytes, 0);
  t[1] = PixelOf(bytes, 1);
  t[2] = PixelOf(bytes, 2);
  t[3] = PixelOf(bytes, 3);
#else
  for (int k = 0; k < 4; ++k) t[k] = LoadPixel(p + 4 * k);
#endif
}

inline void LoadTaps6(const uint8_t* p, V4 t[6]) {
  LoadTaps4(p, t);
  t[4] = LoadPixel(p + 16);
  t[5] = LoadPixel(p + 20);
}

inline void SplatWeights4(const float* w, V4 s[4]) {
  V4 v = _mm_loadu_ps(w);
  s[0] = Splat<0>(v);
  s[1] = Splat<1>(v);
  s[2] = Splat<2>(v);
  s[3] = Splat<3>(v);
}

inline void SplatWeights6(const float* w, V4 s[6]) {
  SplatWeights4(w, s);
  s[4] = Splat1(w[4]);
  s[5] = Splat1(w[5]);
}

// Where a column sits in the run of one call; levels 4 and 5 treat the
// columns of a call in groups.
enum class Run { Quad, Pair, Odd };

inline Run RunOf(uint32_t i, uint32_t count) {
  if ((count & 1) && i + 1 == count) return Run::Odd;
#if KF_LEVEL >= 5
  if (i < (count & ~3u)) return Run::Quad;
#endif
  return Run::Pair;
}

inline V4 SumH4(const V4 t[4], const V4 w[4], Run run) {
  V4 m0 = Mul(t[0], w[0]), m1 = Mul(t[1], w[1]), m2 = Mul(t[2], w[2]), m3 = Mul(t[3], w[3]);
#if KF_LEVEL == 0
  (void)run;
  return Add(Add(Add(m0, m1), m2), m3);
#elif KF_LEVEL <= 3
  (void)run;
  return Add(Add(m1, m2), Add(m0, m3));
#else
  switch (run) {
    case Run::Quad: return Add(Fma(t[2], w[2], m0), Fma(t[3], w[3], m1));
    case Run::Odd: return Add(Fma(t[1], w[1], m2), Fma(t[3], w[3], m0));
    default: return Add(Fma(t[0], w[0], m3), Fma(t[1], w[1], m2));
  }
#endif
}

inline V4 SumH6(const V4 t[6], const V4 w[6], Run run) {
  V4 m[6];
  for (int k = 0; k < 6; ++k) m[k] = Mul(t[k], w[k]);
#if KF_LEVEL == 0
  (void)run;
  return Add(Add(Add(Add(Add(m[0], m[1]), m[2]), m[3]), m[4]), m[5]);
#elif KF_LEVEL <= 2
  (void)run;
  return Add(Add(Add(m[0], m[1]), Add(m[2], m[3])), Add(m[4], m[5]));
#elif KF_LEVEL == 3
  if (run == Run::Odd) return Add(Add(Add(m[0], m[1]), Add(m[2], m[3])), Add(m[4], m[5]));
  return Add(Add(Add(m[0], m[5]), Add(m[1], m[2])), Add(m[3], m[4]));
#elif KF_LEVEL == 4
  if (run == Run::Odd)
    return Add(Fma(t[0], w[0], Fma(t[2], w[2], m[4])), Fma(t[1], w[1], Fma(t[3], w[3], m[5])));
  return Fma(t[5], w[5], Fma(t[3], w[3], Fma(t[2], w[2], Fma(t[1], w[1], Fma(t[0], w[0], m[4])))));
#else
  (void)run;
  return Add(Fma(t[0], w[0], Fma(t[2], w[2], m[4])), Fma(t[1], w[1], Fma(t[3], w[3], m[5])));
#endif
}

inline int32_t ClampIndex(int32_t i, int32_t last) { return i < 0 ? 0 : i > last ? last : i; }

// Edge columns: taps at the clamped source columns; the value follows the
// edge formula of the tap count.
template <int Taps>
void FloatRowEdge(const uint8_t* row, float* out, int32_t originBytes, int32_t srcWidth,
                  int32_t count, const int32_t* columnOffsets, const float* weights,
                  int32_t leftCount, int32_t rightCount) {
  auto column = [&](int32_t i) {
    int32_t x = (columnOffsets[i] + originBytes) / 4;
    V4 t[Taps], w[Taps];
    for (int k = 0; k < Taps; ++k) {
      int32_t c = ClampIndex(x - (Taps / 2 - 1) + k, srcWidth - 1);
      t[k] = LoadPixel(row + 4 * c - originBytes);
      w[k] = Splat1(weights[Taps * i + k]);
    }
    V4 v;
#if KF_LEVEL >= 4
    if (Taps == 4) {
      v = Add(Fma(t[3], w[3], Mul(t[1], w[1])), Fma(t[0], w[0], Mul(t[2], w[2])));
    } else {
      v = Add(Fma(t[5], w[5], Fma(t[1], w[1], Mul(t[2], w[2]))),
              Fma(t[0], w[0], Fma(t[4], w[4], Mul(t[3], w[3]))));
    }
#else
    // Below level 5 the border kernels do their own edge arithmetic; this
    // copy keeps the level's interior order so it still matches its level.
    if (Taps == 4) {
      v = SumH4(t, w, Run::Pair);
    } else {
      v = SumH6(t, w, Run::Pair);
    }
#endif
    _mm_storeu_ps(out + 4 * i, v);
  };
  for (int32_t i = 0; i < leftCount && i < count; ++i) column(i);
  int32_t first = count - rightCount;
  for (int32_t i = first < 0 ? 0 : first; i < count; ++i) column(i);
}

// Sums of four values to bytes, four at a time, packed to one 16-byte store
// where 16 values remain.
inline void StoreSums16(uint8_t* out, V4 a, V4 b, V4 c, V4 d) {
  __m128i ab = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
  __m128i cd = _mm_packs_epi32(_mm_cvtps_epi32(c), _mm_cvtps_epi32(d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(ab, cd));
}

}  // namespace

void FloatRowH2(const uint8_t* row, uint32_t count, const int32_t* columnOffsets,
                const float* weights, float* out) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = row + columnOffsets[i];
    V4 p0 = LoadPixel(p), p1 = LoadPixel(p + 4);
    V4 f = Splat1(weights[i]);
    V4 diff = _mm_sub_ps(p1, p0);
#if KF_LEVEL >= 4
    V4 v = Fma(diff, f, p0);
#else
    V4 v = Add(p0, Mul(diff, f));
#endif
    _mm_storeu_ps(out + 4 * i, v);
  }
}

void FloatRowH4(const uint8_t* row, uint32_t count, const int32_t* columnOffsets,
                const float* weights, float* out) {
  for (uint32_t i = 0; i < count; ++i) {
    V4 t[4], w[4];
    LoadTaps4(row + columnOffsets[i] - 4, t);
    SplatWeights4(weights + 4 * i, w);
    _mm_storeu_ps(out + 4 * i, SumH4(t, w, RunOf(i, count)));
  }
}

void FloatRowH6(const uint8_t* row, uint32_t count, const int32_t* columnOffsets,
                const float* weights, float* out) {
  for (uint32_t i = 0; i < count; ++i) {
    V4 t[6], w[6];
    LoadTaps6(row + columnOffsets[i] - 8, t);
    SplatWeights6(weights + 6 * i, w);
    _mm_storeu_ps(out + 4 * i, SumH6(t, w, RunOf(i, count)));
  }
}

void FloatRowHN(const uint8_t* row, uint32_t count, int32_t radius, const int32_t* columnOffsets,
                const float* weights, float* out) {
  const int32_t n = 2 * radius;
  const int32_t blocks = n / 4;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = row + columnOffsets[i] - 4 * (radius - 1);
    const float* w = weights + static_cast<int64_t>(n) * i;
    auto tap = [&](int32_t k) { return LoadPixel(p + 4 * k); };
    auto product = [&](int32_t k) { return Mul(tap(k), Splat1(w[k])); };
#if KF_LEVEL == 0
    V4 s = _mm_setzero_ps();
    for (int32_t k = 0; k < n; ++k) s = Add(s, product(k));
#else
    V4 a = _mm_setzero_ps(), b = _mm_setzero_ps();
    [[maybe_unused]] const Run run = RunOf(i, count);
#if KF_LEVEL == 3
    const bool pairwise = run == Run::Odd;
#elif KF_LEVEL <= 2
    const bool pairwise = true;
#else
    const bool pairwise = false;
#endif
    for (int32_t blk = 0; blk < blocks; ++blk) {
      const int32_t k = 4 * blk;
      if (pairwise) {
        a = Add(a, Add(product(k), product(k + 1)));
        b = Add(b, Add(product(k + 2), product(k + 3)));
      } else {
#if KF_LEVEL == 3
        a = Add(Add(a, product(k + 1)), product(k));
        b = Add(Add(b, product(k + 2)), product(k + 3));
#elif KF_LEVEL >= 4
        if (run == Run::Pair) {
          a = Add(a, Fma(tap(k + 1), Splat1(w[k + 1]), product(k)));
          b = Add(b, Fma(tap(k + 3), Splat1(w[k + 3]), product(k + 2)));
        } else {
          a = Add(a, Fma(tap(k), Splat1(w[k]), product(k + 1)));
          b = Add(b, Fma(tap(k + 2), Splat1(w[k + 2]), product(k + 3)));
        }
#endif
      }
    }
    V4 s = Add(b, a);
    if (n % 4 == 2) {
#if KF_LEVEL >= 4
      if (run == Run::Quad)
        s = Fma(tap(n - 2), Splat1(w[n - 2]), Fma(tap(n - 1), Splat1(w[n - 1]), s));
      else
        s = Fma(tap(n - 1), Splat1(w[n - 1]), Fma(tap(n - 2), Splat1(w[n - 2]), s));
#else
      s = Add(Add(s, product(n - 2)), product(n - 1));
#endif
    }
#endif
    _mm_storeu_ps(out + 4 * i, s);
  }
  (void)blocks;
}

void FloatRowH4Edge(const uint8_t* row, float* out, int32_t originBytes, int32_t srcWidth,
                    int32_t count, const int32_t* columnOffsets, const float* weights,
                    int32_t leftCount, int32_t rightCount) {
  FloatRowEdge<4>(row, out, originBytes, srcWidth, count, columnOffsets, weights, leftCount,
                  rightCount);
}

void FloatRowH6Edge(const uint8_t* row, float* out, int32_t originBytes, int32_t srcWidth,
                    int32_t count, const int32_t* columnOffsets, const float* weights,
                    int32_t leftCount, int32_t rightCount) {
  FloatRowEdge<6>(row, out, originBytes, srcWidth, count, columnOffsets, weights, leftCount,
                  rightCount);
}

// ---- Vertical blends -------------------------------------------------------------

void FloatRowV2(uint8_t* out, uint32_t count, float fraction, const float* upper,
                const float* lower) {
  const V4 f = Splat1(fraction);
  uint32_t j = 0;
  auto blend = [&](uint32_t at) {
    V4 r0 = _mm_loadu_ps(upper + at), r1 = _mm_loadu_ps(lower + at);
#if KF_LEVEL >= 4
    return Fma(_mm_sub_ps(r1, r0), f, r0);
#else
    return Add(r0, Mul(_mm_sub_ps(r1, r0), f));
#endif
  };
  for (; j + 16 <= count; j += 16)
    StoreSums16(out + j, blend(j), blend(j + 4), blend(j + 8), blend(j + 12));
  for (; j + 4 <= count; j += 4) StorePixel(out + j, blend(j));
  for (; j < count; ++j) out[j] = SaturateRounded(upper[j] + (lower[j] - upper[j]) * fraction);
}

namespace {

inline V4 BlendV4(const V4 y[4], const float* r0, const float* r1, const float* r2,
                  const float* r3, uint32_t j) {
  V4 a = _mm_loadu_ps(r0 + j), b = _mm_loadu_ps(r1 + j);
  V4 c = _mm_loadu_ps(r2 + j), d = _mm_loadu_ps(r3 + j);
#if KF_LEVEL == 0
  return Add(Add(Add(Mul(a, y[0]), Mul(b, y[1])), Mul(c, y[2])), Mul(d, y[3]));
#elif KF_LEVEL <= 3
  return Add(Add(Mul(a, y[0]), Mul(b, y[1])), Add(Mul(c, y[2]), Mul(d, y[3])));
#else
  return Add(Fma(a, y[0], Mul(b, y[1])), Fma(c, y[2], Mul(d, y[3])));
#endif
}

inline V4 BlendV6(const V4 y[6], const float* const* rows, uint32_t j) {
  V4 r[6];
  for (int k = 0; k < 6; ++k) r[k] = _mm_loadu_ps(rows[k] + j);
#if KF_LEVEL == 0
  V4 s = Mul(r[0], y[0]);
  for (int k = 1; k < 6; ++k) s = Add(s, Mul(r[k], y[k]));
  return s;
#elif KF_LEVEL <= 3
  return Add(Add(Add(Mul(r[0], y[0]), Mul(r[1], y[1])), Add(Mul(r[2], y[2]), Mul(r[3], y[3]))),
             Add(Mul(r[4], y[4]), Mul(r[5], y[5])));
#else
  return Add(Fma(r[0], y[0], Fma(r[2], y[2], Mul(r[4], y[4]))),
             Fma(r[1], y[1], Fma(r[3], y[3], Mul(r[5], y[5]))));
#endif
}

}  // namespace

void FloatRowV4(uint8_t* out, uint32_t count, const float* weights, const float* r0,
                const float* r1, const float* r2, const float* r3) {
  V4 y[4];
  SplatWeights4(weights, y);
  uint32_t j = 0;
  for (; j + 16 <= count; j += 16)
    StoreSums16(out + j, BlendV4(y, r0, r1, r2, r3, j), BlendV4(y, r0, r1, r2, r3, j + 4),
                BlendV4(y, r0, r1, r2, r3, j + 8), BlendV4(y, r0, r1, r2, r3, j + 12));
  for (; j + 4 <= count; j += 4) StorePixel(out + j, BlendV4(y, r0, r1, r2, r3, j));
  // The scalar tail adds in pairs at every level above 0.
  for (; j < count; ++j) {
    float q0 = r0[j] * weights[0], q1 = r1[j] * weights[1];
    float q2 = r2[j] * weights[2], q3 = r3[j] * weights[3];
#if KF_LEVEL == 0
    out[j] = SaturateRounded(((q0 + q1) + q2) + q3);
#else
    out[j] = SaturateRounded((q0 + q1) + (q2 + q3));
#endif
  }
}

void FloatRowV6(uint8_t* out, uint32_t count, const float* weights, const float* const* rows) {
  V4 y[6];
  SplatWeights6(weights, y);
  uint32_t j = 0;
  for (; j + 16 <= count; j += 16)
    StoreSums16(out + j, BlendV6(y, rows, j), BlendV6(y, rows, j + 4), BlendV6(y, rows, j + 8),
                BlendV6(y, rows, j + 12));
  for (; j + 4 <= count; j += 4) StorePixel(out + j, BlendV6(y, rows, j));
  for (; j < count; ++j) {
    float q[6];
    for (int k = 0; k < 6; ++k) q[k] = rows[k][j] * weights[k];
#if KF_LEVEL == 0
    out[j] = SaturateRounded((((((q[0] + q[1]) + q[2]) + q[3]) + q[4]) + q[5]));
#else
    out[j] = SaturateRounded(((q[0] + q[1]) + (q[2] + q[3])) + (q[4] + q[5]));
#endif
  }
}

void FloatRowVN(uint8_t* out, uint32_t count, int32_t radius, const float* weights,
                float* const* rows) {
  const int32_t n = 2 * radius;
#if KF_LEVEL == 0
  // Eight partial sums per value over whole blocks of eight rows, the rest
  // added from the last row down; the sum is truncated.
  const int32_t m = n / 8;
  for (uint32_t j = 0; j < count; ++j) {
    float s = 0.0f;
    if (m >= 1) {
      float part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      for (int32_t b = 0; b < m; ++b)
        for (int k = 0; k < 8; ++k) part[k] = part[k] + rows[8 * b + k][j] * weights[8 * b + k];
      s = part[0];
      for (int k = 1; k < 8; ++k) s = s + part[k];
    }
    for (int32_t k = n - 1; k >= 8 * m; --k) s = s + rows[k][j] * weights[k];
    out[j] = SaturateTruncated(s);
  }
#else
  // Running sums in the scratch row, one pass per block of four rows.
  float* acc = rows[n];
  const uint32_t vectorEnd = count & ~3u;
  auto t = [&](int32_t k, uint32_t j) { return Mul(_mm_loadu_ps(rows[k] + j), Splat1(weights[k])); };
  auto ts = [&](int32_t k, uint32_t j) { return rows[k][j] * weights[k]; };
  for (uint32_t j = 0; j < count; ++j) acc[j] = 0.0f;
  for (int32_t b = 0; 4 * b + 3 < n; ++b) {
    const int32_t k = 4 * b;
    uint32_t j = 0;
    for (; j < vectorEnd; j += 4) {
      V4 a = _mm_loadu_ps(acc + j);
#if KF_LEVEL >= 4
      V4 r0 = _mm_loadu_ps(rows[k] + j), r1 = _mm_loadu_ps(rows[k + 1] + j);
      V4 r2 = _mm_loadu_ps(rows[k + 2] + j);
      if (b == 0)
        a = Add(Fma(r0, Splat1(weights[k]), t(k + 1, j)), Fma(r2, Splat1(weights[k + 2]), t(k + 3, j)));
      else
        a = Add(Fma(r0, Splat1(weights[k]), Fma(r1, Splat1(weights[k + 1]), a)),
                Fma(r2, Splat1(weights[k + 2]), t(k + 3, j)));
#else
      if (b == 0)
        a = Add(Add(t(k, j), t(k + 1, j)), Add(t(k + 2, j), t(k + 3, j)));
      else
        a = Add(Add(Add(t(k, j), t(k + 1, j)), a), Add(t(k + 2, j), t(k + 3, j)));
#endif
      _mm_storeu_ps(acc + j, a);
    }
    for (; j < count; ++j) {
      if (b == 0)
        acc[j] = (ts(k, j) + ts(k + 1, j)) + (ts(k + 2, j) + ts(k + 3, j));
      else
        acc[j] = ((ts(k, j) + ts(k + 1, j)) + acc[j]) + (ts(k + 2, j) + ts(k + 3, j));
    }
  }
  if (n % 4 == 2) {
    uint32_t j = 0;
    for (; j < vectorEnd; j += 4) {
      V4 a = _mm_loadu_ps(acc + j);
#if KF_LEVEL >= 4
      a = Fma(_mm_loadu_ps(rows[n - 1] + j), Splat1(weights[n - 1]),
              Fma(_mm_loadu_ps(rows[n - 2] + j), Splat1(weights[n - 2]), a));
#else
      a = Add(Add(t(n - 2, j), a), t(n - 1, j));
#endif
      _mm_storeu_ps(acc + j, a);
    }
    for (; j < count; ++j) acc[j] = (ts(n - 2, j) + acc[j]) + ts(n - 1, j);
  }
  uint32_t j = 0;
  for (; j < vectorEnd; j += 4) StorePixel(out + j, _mm_loadu_ps(acc + j));
  for (; j < count; ++j) out[j] = SaturateRounded(acc[j]);
#endif
}

KF_LEVEL_END
