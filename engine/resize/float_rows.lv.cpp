// Horizontal passes and vertical blends of the float-weight resizes, one
// copy per processor level. A pixel's four channels travel together in one
// vector; the order of additions and fused steps of each value is the one
// fixed for the level (below, tN = pN x wN rounded, F(k, a) = pk x wk + a
// rounded once), so each level's results are reproducible bit for bit.
#include <immintrin.h>

#include <type_traits>

#include "engine/core/level.h"
#include "engine/resize/float_rows.h"
#include "engine/resize/float_simd.h"

KF_LEVEL_BEGIN

namespace {

// The 4 (or 6) tap pixels of a column starting at p, as floats.
inline void LoadTaps4(const uint8_t* p, V4 t[4]) {
#if KF_LEVEL >= 1
  // From level 1, one 16-byte load covers all four taps and PixelOf splits out each pixel. Level 0
  // reads the same bytes one pixel at a time.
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

// Each s[k] is weight k in all four lanes, so one multiply weighs all four channels of tap k.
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

// Odd is the last column of an odd count. At level 5, the columns below count rounded down to a
// multiple of four are Quad, and all others are Pair. For count = 7, level 5 gives 0–3 Quad, 4–5
// Pair and 6 Odd, while levels 1 to 4 give 0–5 Pair and 6 Odd. This is the same split FloatRowH4
// makes.
[[maybe_unused]] inline Run RunOf(uint32_t i, uint32_t count) {
  if ((count & 1) && i + 1 == count) return Run::Odd;
#if KF_LEVEL >= 5
  if (i < (count & ~3u)) return Run::Quad;
#endif
  return Run::Pair;
}

// Float addition is not associative and a fused step rounds once, so each grouping is part of the
// level's result. Level 0 adds left to right, and levels 1–3 add (t1 + t2) to (t0 + t3). From
// level 4, the Quad and Pair forms are the formulas of QuadH4 and PairH4, and a last odd column
// has its own order.
template <Run run = Run::Pair>
inline V4 SumH4(const V4 t[4], const V4 w[4]) {
#if KF_LEVEL == 0
  return Add(Add(Add(Mul(t[0], w[0]), Mul(t[1], w[1])), Mul(t[2], w[2])), Mul(t[3], w[3]));
#elif KF_LEVEL <= 3
  return Add(Add(Mul(t[1], w[1]), Mul(t[2], w[2])), Add(Mul(t[0], w[0]), Mul(t[3], w[3])));
#else
  if constexpr (run == Run::Quad) return Add(Fma(t[2], w[2], Mul(t[0], w[0])), Fma(t[3], w[3], Mul(t[1], w[1])));
  if constexpr (run == Run::Odd) return Add(Fma(t[1], w[1], Mul(t[2], w[2])), Fma(t[3], w[3], Mul(t[0], w[0])));
  return Add(Fma(t[0], w[0], Mul(t[3], w[3])), Fma(t[1], w[1], Mul(t[2], w[2])));
#endif
}

// Level 0 chains left to right. Levels 1 and 2, and a last odd column at level 3, use
// ((t0+t1)+(t2+t3))+(t4+t5); other level-3 columns pair t0 with t5. Level 4's Pair form is
// PairH6's single fused chain from t4·w4. Level 5, and the odd column at level 4, fuse even and
// odd taps in two chains.
template <Run run = Run::Pair>
inline V4 SumH6(const V4 t[6], const V4 w[6]) {
#if KF_LEVEL == 0
  V4 s = Mul(t[0], w[0]);
  for (int k = 1; k < 6; ++k) s = Add(s, Mul(t[k], w[k]));
  return s;
#elif KF_LEVEL <= 3
  if (KF_LEVEL <= 2 || run == Run::Odd)
    return Add(Add(Add(Mul(t[0], w[0]), Mul(t[1], w[1])), Add(Mul(t[2], w[2]), Mul(t[3], w[3]))),
               Add(Mul(t[4], w[4]), Mul(t[5], w[5])));
  return Add(Add(Add(Mul(t[0], w[0]), Mul(t[5], w[5])), Add(Mul(t[1], w[1]), Mul(t[2], w[2]))),
             Add(Mul(t[3], w[3]), Mul(t[4], w[4])));
#else
  if (KF_LEVEL == 4 && run != Run::Odd)
    return Fma(t[5], w[5],
               Fma(t[3], w[3], Fma(t[2], w[2], Fma(t[1], w[1], Fma(t[0], w[0], Mul(t[4], w[4]))))));
  return Add(Fma(t[0], w[0], Fma(t[2], w[2], Mul(t[4], w[4]))),
             Fma(t[1], w[1], Fma(t[3], w[3], Mul(t[5], w[5]))));
#endif
}

// With last = 99, −1 gives 0 and 101 gives 99.
inline int32_t ClampIndex(int32_t i, int32_t last) { return i < 0 ? 0 : i > last ? last : i; }

// Edge columns: taps at the clamped source columns; the value follows the
// edge formula of the tap count.
template <int Taps>
void FloatRowEdge(const uint8_t* row, float* out, int32_t originBytes, int32_t srcWidth,
                  int32_t count, const int32_t* columnOffsets, const float* weights,
                  int32_t leftCount, int32_t rightCount) {
  // x is the absolute source column of the indexed pixel. Each tap column is clamped and then read
  // relative to row, which points at source column originBytes / 4. With four taps and srcWidth
  // 100, x = 0 reads columns 0, 0, 1, 2 and x = 98 reads 97, 98, 99, 99.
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
    // From level 4, the edge grouping differs from SumH4's and SumH6's.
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
      v = SumH4(t, w);
    } else {
      v = SumH6(t, w);
    }
#endif
    _mm_storeu_ps(out + 4 * i, v);
  };
  // Left columns stop at count, and the right run starts no lower than 0. With count 3, leftCount
  // 2 and rightCount 2, columns 0, 1 and then 1, 2 are computed, and the shared column gets the
  // same value both times.
  for (int32_t i = 0; i < leftCount && i < count; ++i) column(i);
  int32_t first = count - rightCount;
  for (int32_t i = first < 0 ? 0 : first; i < count; ++i) column(i);
}

// Sums of four values to bytes, four at a time, packed to one 16-byte store
// where 16 values remain.
inline void StoreSums16(uint8_t* out, V4 a, V4 b, V4 c, V4 d) {
  // _mm_cvtps_epi32 rounds in the current mode and turns NaN or out-of-range sums into INT_MIN.
  // The signed pack saturates that to −32768 and the unsigned pack then gives 0, while large sums
  // end at 255. The bytes come out in the order a, b, c, d.
  __m128i ab = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
  __m128i cd = _mm_packs_epi32(_mm_cvtps_epi32(c), _mm_cvtps_epi32(d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(ab, cd));
}

}  // namespace

void FloatRowH2(const uint8_t* row, uint32_t count, const int32_t* columnOffsets,
                const float* weights, float* out) {
  // columnOffsets points straight at the left tap, and weights[i] is the right tap's share, so the
  // value is p0 + (p1 − p0) · f. With p0 = 10, p1 = 20 and f = 0.25, every channel gets 12.5. From
  // level 4 the multiply and add round once.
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

namespace {

template <Run run>
inline void ColumnH4(const uint8_t* row, uint32_t i, const int32_t* columnOffsets,
                     const float* weights, float* out) {
  V4 t[4], w[4];
  LoadTaps4(row + columnOffsets[i] - 4, t);
  SplatWeights4(weights + 4 * i, w);
  _mm_storeu_ps(out + 4 * i, SumH4<run>(t, w));
}

template <Run run>
inline void ColumnH6(const uint8_t* row, uint32_t i, const int32_t* columnOffsets,
                     const float* weights, float* out) {
  V4 t[6], w[6];
  LoadTaps6(row + columnOffsets[i] - 8, t);
  SplatWeights6(weights + 6 * i, w);
  _mm_storeu_ps(out + 4 * i, SumH6<run>(t, w));
}

#if KF_LEVEL >= 4
// Two columns per step: column i in the low 128 bits, i + 1 in the high.
// Tap k of both is an in-lane byte spread of their 16 loaded tap bytes.
inline __m256 Tap2(__m256i bytes, int k) {
  // Each 32-bit element of the shuffle control has byte 4k + c in its low byte and 0xFF above it.
  // _mm256_shuffle_epi8 zeroes bytes whose control has the high bit set, so element c of each lane
  // becomes channel c of tap k, zero-extended. With k = 2, channel 1 reads byte 9 of its lane.
  const int base = static_cast<int>(0xFFFFFF00u) + 4 * k;
  const __m256i spread =
      _mm256_setr_epi32(base, base + 1, base + 2, base + 3, base, base + 1, base + 2, base + 3);
  return _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, spread));
}

inline __m256i Load2x16(const uint8_t* a, const uint8_t* b) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

inline __m256i Load2x8(const uint8_t* a, const uint8_t* b) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), 1);
}

template <int k>
inline __m256 Lane(__m256 v) {
  // Broadcasts element k within each 128-bit lane. With the eight weights of columns i and i + 1
  // loaded together, the low lane gets column i's weight k and the high lane gets column i + 1's.
  return _mm256_shuffle_ps(v, v, _MM_SHUFFLE(k, k, k, k));
}

// Columns i and i + 1 with the pair formula F(0, t3) + F(1, t2).
inline void PairH4(const uint8_t* row, uint32_t i, const int32_t* columnOffsets,
                   const float* weights, float* out) {
  const __m256i bytes = Load2x16(row + columnOffsets[i] - 4, row + columnOffsets[i + 1] - 4);
  const __m256 wv = _mm256_loadu_ps(weights + 4 * i);
  const __m256 t0 = Tap2(bytes, 0), t1 = Tap2(bytes, 1), t2 = Tap2(bytes, 2), t3 = Tap2(bytes, 3);
  const __m256 w0 = Lane<0>(wv), w1 = Lane<1>(wv), w2 = Lane<2>(wv), w3 = Lane<3>(wv);
  const __m256 v = _mm256_add_ps(_mm256_fmadd_ps(t0, w0, _mm256_mul_ps(t3, w3)),
                                 _mm256_fmadd_ps(t1, w1, _mm256_mul_ps(t2, w2)));
  _mm256_storeu_ps(out + 4 * i, v);
}

inline __m256 Weights2(const float* w, uint32_t i, int k) {
  // Six weights per column do not line up with 128-bit lanes, so each lane broadcasts its own
  // column's weight k. _mm256_set_m128 takes the high lane, column i + 1, first.
  return _mm256_set_m128(_mm_broadcast_ss(w + 6 * (i + 1) + k), _mm_broadcast_ss(w + 6 * i + k));
}

// Columns i and i + 1 of the six-tap pass, in the level's formula for all
// but a last odd column.
inline void PairH6(const uint8_t* row, uint32_t i, const int32_t* columnOffsets,
                   const float* weights, float* out) {
  const uint8_t* a = row + columnOffsets[i] - 8;
  const uint8_t* b = row + columnOffsets[i + 1] - 8;
  // low holds taps 0–3 of both columns and high holds taps 4 and 5, so Tap2(high, 0) and
  // Tap2(high, 1) are t4 and t5.
  const __m256i low = Load2x16(a, b), high = Load2x8(a + 16, b + 16);
  const __m256 t0 = Tap2(low, 0), t1 = Tap2(low, 1), t2 = Tap2(low, 2), t3 = Tap2(low, 3);
  const __m256 t4 = Tap2(high, 0), t5 = Tap2(high, 1);
  const __m256 w0 = Weights2(weights, i, 0), w1 = Weights2(weights, i, 1);
  const __m256 w2 = Weights2(weights, i, 2), w3 = Weights2(weights, i, 3);
  const __m256 w4 = Weights2(weights, i, 4), w5 = Weights2(weights, i, 5);
#if KF_LEVEL == 4
  const __m256 v = _mm256_fmadd_ps(
      t5, w5,
      _mm256_fmadd_ps(t3, w3,
                      _mm256_fmadd_ps(t2, w2, _mm256_fmadd_ps(t1, w1, _mm256_fmadd_ps(t0, w0, _mm256_mul_ps(t4, w4))))));
#else
  const __m256 v = _mm256_add_ps(_mm256_fmadd_ps(t0, w0, _mm256_fmadd_ps(t2, w2, _mm256_mul_ps(t4, w4))),
                                 _mm256_fmadd_ps(t1, w1, _mm256_fmadd_ps(t3, w3, _mm256_mul_ps(t5, w5))));
#endif
  _mm256_storeu_ps(out + 4 * i, v);
}
#endif

#if KF_LEVEL >= 5
// Four columns per step with the quad formula F(2, t0) + F(3, t1).
inline void QuadH4(const uint8_t* row, uint32_t i, const int32_t* columnOffsets,
                   const float* weights, float* out) {
  // Column i + c goes into 128-bit lane c.
  auto load = [&](uint32_t c) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + columnOffsets[c] - 4));
  };
  __m512i bytes = _mm512_zextsi128_si512(load(i));
  bytes = _mm512_inserti32x4(bytes, load(i + 1), 1);
  bytes = _mm512_inserti32x4(bytes, load(i + 2), 2);
  bytes = _mm512_inserti32x4(bytes, load(i + 3), 3);
  const __m512 wv = _mm512_loadu_ps(weights + 4 * i);
  auto tap = [&](int k) {
    // _mm512_set4_epi32 lists elements from high to low and repeats them in every lane, so element
    // c again selects byte 4k + c under 0xFF bytes, as in Tap2.
    const __m512i spread = _mm512_set4_epi32(static_cast<int>(0xFFFFFF03u + 4 * k),
                                             static_cast<int>(0xFFFFFF02u + 4 * k),
                                             static_cast<int>(0xFFFFFF01u + 4 * k),
                                             static_cast<int>(0xFFFFFF00u + 4 * k));
    return _mm512_maskz_cvtepi32_ps(0xFFFF, _mm512_shuffle_epi8(bytes, spread));
  };
  const __m512 t0 = tap(0), t1 = tap(1), t2 = tap(2), t3 = tap(3);
  // The in-lane permutes 0x00, 0x55, 0xAA and 0xFF broadcast weights 0 to 3 of the lane's own
  // column. The sixteen loaded weights are four per column for columns i to i + 3.
  const __m512 w0 = _mm512_maskz_permute_ps(0xFFFF, wv, 0x00), w1 = _mm512_maskz_permute_ps(0xFFFF, wv, 0x55);
  const __m512 w2 = _mm512_maskz_permute_ps(0xFFFF, wv, 0xAA), w3 = _mm512_maskz_permute_ps(0xFFFF, wv, 0xFF);
  const __m512 v = _mm512_add_ps(_mm512_fmadd_ps(t2, w2, _mm512_mul_ps(t0, w0)),
                                 _mm512_fmadd_ps(t3, w3, _mm512_mul_ps(t1, w1)));
  _mm512_storeu_ps(out + 4 * i, v);
}
#endif

}  // namespace

void FloatRowH4(const uint8_t* row, uint32_t count, const int32_t* columnOffsets,
                const float* weights, float* out) {
  uint32_t i = 0;
#if KF_LEVEL >= 4
  // Level 4: pairs, then a last odd column. Level 5: whole groups of four,
  // then a pair when two or three columns remain, then the odd column.
#if KF_LEVEL >= 5
  for (; i + 4 <= count; i += 4) QuadH4(row, i, columnOffsets, weights, out);
#endif
  for (; i + 2 <= count; i += 2) PairH4(row, i, columnOffsets, weights, out);
  if (i < count) ColumnH4<Run::Odd>(row, i, columnOffsets, weights, out);
#else
  // Below level 4, each column is computed alone in the Pair form.
  for (; i < count; ++i) ColumnH4<Run::Pair>(row, i, columnOffsets, weights, out);
#endif
}

void FloatRowH6(const uint8_t* row, uint32_t count, const int32_t* columnOffsets,
                const float* weights, float* out) {
  uint32_t i = 0;
#if KF_LEVEL >= 4
  // From level 4, PairH6 handles pairs of columns and a last odd column uses the Odd form.
  for (; i + 2 <= count; i += 2) PairH6(row, i, columnOffsets, weights, out);
  if (i < count) ColumnH6<Run::Odd>(row, i, columnOffsets, weights, out);
#elif KF_LEVEL == 3
  // At level 3, the even part uses the Pair form and a last odd column uses the Odd form: count =
  // 5 gives columns 0–3 Pair and column 4 Odd.
  const uint32_t even = count & ~1u;
  for (; i < even; ++i) ColumnH6<Run::Pair>(row, i, columnOffsets, weights, out);
  if (i < count) ColumnH6<Run::Odd>(row, i, columnOffsets, weights, out);
#else
  for (; i < count; ++i) ColumnH6<Run::Pair>(row, i, columnOffsets, weights, out);
#endif
}

void FloatRowHN(const uint8_t* row, uint32_t count, int32_t radius, const int32_t* columnOffsets,
                const float* weights, float* out) {
  // n = 2 × radius taps run from x − (radius − 1) to x + radius, and blocks counts whole groups of
  // four taps. Radius 3 gives n = 6: one block of taps 0–3 plus taps 4 and 5 after it. Radius 4
  // gives two blocks and nothing after them.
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
    // a takes the first two taps of each block and b the last two, and s = b + a at the end. Each
    // column is still computed alone; RunOf only picks which grouping it gets.
    V4 a = _mm_setzero_ps(), b = _mm_setzero_ps();
    [[maybe_unused]] const Run run = RunOf(i, count);
#if KF_LEVEL == 3
    // Taps are added in plain pairs always at levels 1 and 2, only for a last odd column at level
    // 3, and never at levels 4 and 5.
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
        // The Pair run fuses the second tap of each half onto the first tap's product. The Quad
        // and Odd runs fuse the first tap onto the second's product.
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
    // n is even, so n % 4 is 0 or 2. When it is 2, the last two taps are added after the blocks,
    // fused from level 4 in an order set by the run.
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

void FloatRowHNEdge(const uint8_t* row, int32_t count, int32_t taps, const float* weights,
                    const int64_t* leftTaps, const int64_t* rightTaps, int64_t leftCount,
                    int64_t rightCount, float* out) {
  auto column = [&](int64_t destination, const int64_t* offsets) {
    // Left column i reads leftTaps from taps × i, and right column count − rightCount + j reads
    // rightTaps from taps × j. Each column uses its own row of taps weights.
    const float* w = weights + static_cast<int64_t>(taps) * destination;
    V4 s = _mm_setzero_ps();
    for (int32_t k = 0; k < taps; ++k) {
      const V4 t = LoadPixel(row + offsets[k]);
#if KF_LEVEL >= 4
      s = Fma(t, Splat1(w[k]), s);
#else
      s = Add(Mul(t, Splat1(w[k])), s);  // below level 5 no caller; same taps
#endif
    }
    _mm_storeu_ps(out + 4 * destination, s);
  };
  for (int64_t i = 0; i < leftCount; ++i) column(i, leftTaps + taps * i);
  for (int64_t j = 0; j < rightCount; ++j)
    column(count - rightCount + j, rightTaps + taps * j);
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
  // Sixteen values go through StoreSums16 per step, then groups of four through StorePixel, then
  // single values through SaturateRounded with the unfused formula.
  for (; j + 16 <= count; j += 16)
    StoreSums16(out + j, blend(j), blend(j + 4), blend(j + 8), blend(j + 12));
  for (; j + 4 <= count; j += 4) StorePixel(out + j, blend(j));
  for (; j < count; ++j) out[j] = SaturateRounded(upper[j] + (lower[j] - upper[j]) * fraction);
}

namespace {

// The blends run the same formula on every value but the scalar tail, so
// they use the widest vectors of the level: 4 values, 8 from level 3, 16 at
// level 5. Vec<N> wraps the operations each formula needs.
template <int N>
struct Vec;

// Vec<N> gives the blends one interface over 4, 8 or 16 floats. Fma is defined only from level 4,
// the levels whose formulas use it.
template <>
struct Vec<4> {
  using T = __m128;
  static T Load(const float* p) { return _mm_loadu_ps(p); }
  static T Set(float f) { return _mm_set1_ps(f); }
  static T Add(T a, T b) { return _mm_add_ps(a, b); }
  static T Mul(T a, T b) { return _mm_mul_ps(a, b); }
#if KF_LEVEL >= 4
  static T Fma(T a, T b, T c) { return _mm_fmadd_ps(a, b, c); }
#endif
  static void Store(uint8_t* out, T v) { StorePixel(out, v); }
};

#if KF_LEVEL >= 3
template <>
struct Vec<8> {
  using T = __m256;
  static T Load(const float* p) { return _mm256_loadu_ps(p); }
  static T Set(float f) { return _mm256_set1_ps(f); }
  static T Add(T a, T b) { return _mm256_add_ps(a, b); }
  static T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
#if KF_LEVEL >= 4
  static T Fma(T a, T b, T c) { return _mm256_fmadd_ps(a, b, c); }
#endif
  static void Store(uint8_t* out, T v) {
    // The eight sums are converted to int32 in the current rounding mode, signed-saturated to
    // int16 and then unsigned-saturated to bytes. Packing w with itself duplicates the bytes, so
    // only the low 8 are stored.
    const __m256i i = _mm256_cvtps_epi32(v);
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extractf128_si256(i, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(w, w));
  }
};
#endif

#if KF_LEVEL >= 5
template <>
struct Vec<16> {
  using T = __m512;
  static T Load(const float* p) { return _mm512_loadu_ps(p); }
  static T Set(float f) { return _mm512_set1_ps(f); }
  static T Add(T a, T b) { return _mm512_add_ps(a, b); }
  static T Mul(T a, T b) { return _mm512_mul_ps(a, b); }
  static T Fma(T a, T b, T c) { return _mm512_fmadd_ps(a, b, c); }
  // Negative sums (and the -2^31 of NaN or overflow) to 0, then unsigned
  // saturation to 255.
  static void Store(uint8_t* out, T v) {
    // (Zero-masking forms: GCC 12 warns falsely on the plain ones.)
    const __m512i i = _mm512_maskz_max_epi32(0xFFFF, _mm512_maskz_cvtps_epi32(0xFFFF, v),
                                             _mm512_setzero_si512());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_maskz_cvtusepi32_epi8(0xFFFF, i));
  }
};
#endif

template <int N>
inline void BlendV4(uint8_t* out, const float* weights, const float* r0, const float* r1,
                    const float* r2, const float* r3, uint32_t j) {
  using O = Vec<N>;
  // Level 0 chains left to right, levels 1–3 add the pair sums (r0, r1) and (r2, r3), and from
  // level 4 each pair is one fused step onto the other row's product.
  const auto y0 = O::Set(weights[0]), y1 = O::Set(weights[1]);
  const auto y2 = O::Set(weights[2]), y3 = O::Set(weights[3]);
  const auto a = O::Load(r0 + j), b = O::Load(r1 + j), c = O::Load(r2 + j), d = O::Load(r3 + j);
#if KF_LEVEL == 0
  O::Store(out + j, O::Add(O::Add(O::Add(O::Mul(a, y0), O::Mul(b, y1)), O::Mul(c, y2)), O::Mul(d, y3)));
#elif KF_LEVEL <= 3
  O::Store(out + j, O::Add(O::Add(O::Mul(a, y0), O::Mul(b, y1)), O::Add(O::Mul(c, y2), O::Mul(d, y3))));
#else
  O::Store(out + j, O::Add(O::Fma(a, y0, O::Mul(b, y1)), O::Fma(c, y2, O::Mul(d, y3))));
#endif
}

template <int N>
inline void BlendV6(uint8_t* out, const float* weights, const float* const* rows, uint32_t j) {
  using O = Vec<N>;
  typename O::T r[6], y[6];
  for (int k = 0; k < 6; ++k) {
    r[k] = O::Load(rows[k] + j);
    y[k] = O::Set(weights[k]);
  }
#if KF_LEVEL == 0
  auto s = O::Mul(r[0], y[0]);
  for (int k = 1; k < 6; ++k) s = O::Add(s, O::Mul(r[k], y[k]));
  O::Store(out + j, s);
#elif KF_LEVEL <= 3
  O::Store(out + j, O::Add(O::Add(O::Add(O::Mul(r[0], y[0]), O::Mul(r[1], y[1])),
                                  O::Add(O::Mul(r[2], y[2]), O::Mul(r[3], y[3]))),
                           O::Add(O::Mul(r[4], y[4]), O::Mul(r[5], y[5]))));
#else
  // From level 4 there are two fused chains, one over rows 4, 2, 0 and one over rows 5, 3, 1, each
  // starting from its last row's product.
  O::Store(out + j, O::Add(O::Fma(r[0], y[0], O::Fma(r[2], y[2], O::Mul(r[4], y[4]))),
                           O::Fma(r[1], y[1], O::Fma(r[3], y[3], O::Mul(r[5], y[5])))));
#endif
}

// Runs `blend` over [0, count & ~3) with the widest steps first.
template <typename Blend>
inline uint32_t BlendVectors(uint32_t count, Blend&& blend) {
  // With count = 29 at level 5, there is a 16-value step at 0, an 8-value step at 16 and a 4-value
  // step at 24. The function returns 28, leaving one value for the caller's scalar tail. Below
  // level 3, only 4-value steps run.
  uint32_t j = 0;
#if KF_LEVEL >= 5
  for (; j + 16 <= count; j += 16) blend(std::integral_constant<int, 16>{}, j);
#endif
#if KF_LEVEL >= 3
  for (; j + 8 <= count; j += 8) blend(std::integral_constant<int, 8>{}, j);
#endif
  for (; j + 4 <= count; j += 4) blend(std::integral_constant<int, 4>{}, j);
  return j;
}

}  // namespace

void FloatRowV4(uint8_t* out, uint32_t count, const float* weights, const float* r0,
                const float* r1, const float* r2, const float* r3) {
  uint32_t j = BlendVectors(count, [&](auto width, uint32_t at) {
    BlendV4<decltype(width)::value>(out, weights, r0, r1, r2, r3, at);
  });
  // The scalar tail adds in pairs at every level above 0.
  for (; j < count; ++j) {
    // Each product is rounded to float on its own before the additions.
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
  const float* const local[6] = {rows[0], rows[1], rows[2], rows[3], rows[4], rows[5]};
  uint32_t j = BlendVectors(count, [&](auto width, uint32_t at) {
    BlendV6<decltype(width)::value>(out, weights, local, at);
  });
  for (; j < count; ++j) {
    float q[6];
    for (int k = 0; k < 6; ++k) q[k] = local[k][j] * weights[k];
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
  // For n = 10, m = 1: eight partial sums take rows 0–7 and are combined from part[0] up, then row
  // 9 and row 8 are added in that order. For n = 6, m = 0, and rows 5 down to 0 are added to zero.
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
  // Values below vectorEnd (count rounded down to four) go four at a time. The rest go one by one
  // with the unfused scalar formula at every level.
  const uint32_t vectorEnd = count & ~3u;
  auto t = [&](int32_t k, uint32_t j) { return Mul(_mm_loadu_ps(rows[k] + j), Splat1(weights[k])); };
  auto ts = [&](int32_t k, uint32_t j) { return rows[k][j] * weights[k]; };
  for (uint32_t j = 0; j < count; ++j) acc[j] = 0.0f;
  // Each block of four rows, 4b..4b+3, makes one pass over the values while 4b + 3 < n. n = 6 runs
  // only block 0 and leaves rows 4 and 5 for later, while n = 8 runs blocks 0 and 1. Block 0
  // overwrites acc without reading it.
  for (int32_t b = 0; 4 * b + 3 < n; ++b) {
    const int32_t k = 4 * b;
    uint32_t j = 0;
    for (; j < vectorEnd; j += 4) {
      V4 a = _mm_loadu_ps(acc + j);
#if KF_LEVEL >= 4
      V4 r0 = _mm_loadu_ps(rows[k] + j), r1 = _mm_loadu_ps(rows[k + 1] + j);
      V4 r2 = _mm_loadu_ps(rows[k + 2] + j);
      // Block 0 starts from its own products. Later blocks fold the running sum into the fused
      // chain of rows k + 1 and k, and rows k + 2 and k + 3 form the second fused pair.
      if (b == 0)
        a = Add(Fma(r0, Splat1(weights[k]), t(k + 1, j)), Fma(r2, Splat1(weights[k + 2]), t(k + 3, j)));
      else
        a = Add(Fma(r0, Splat1(weights[k]), Fma(r1, Splat1(weights[k + 1]), a)),
                Fma(r2, Splat1(weights[k + 2]), t(k + 3, j)));
#else
      // Below level 4, later blocks add the first pair's sum to the running sum before adding the
      // second pair's sum.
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
  // For an odd radius, the last two rows are added to the running sums, fused from level 4 with
  // row n − 2 innermost.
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
