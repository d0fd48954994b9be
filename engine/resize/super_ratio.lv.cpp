// Super-sampling kernels specialised by the reduced x ratio (levels 1 to 5).
// Periods use the coverage fractions folded into fixed formulas, so they read
// no table. The four channels of a pixel are one vector, and every formula's
// order of operations is part of its result (a byte can differ by one from
// the any-ratio kernel where a sum lies near a rounding boundary); each
// destination column always gets the same formula, so tiles match the whole
// picture.
#include <immintrin.h>

#include <cstdint>

#include "engine/core/level.h"
#include "engine/resize/super.h"

KF_LEVEL_BEGIN

#if KF_LEVEL >= 1

namespace {

using V = __m128;

// Reinterprets a bit pattern as a float, so a constant gets an exact value rather than the nearest
// float to a decimal literal.
inline float Bits(uint32_t b) {
  float f;
  __builtin_memcpy(&f, &b, 4);
  return f;
}
// Broadcasts one float to all four channels.
inline V C(float v) { return _mm_set1_ps(v); }
#if KF_LEVEL < 4
// Only the formulas below level 4 subtract; level 4 and up fold those steps into Fma.
[[maybe_unused]] inline V Sub(V a, V b) { return _mm_sub_ps(a, b); }
#endif
// Pixel k of a float row, four floats per pixel, loaded unaligned.
inline V Px(const float* p, int64_t k) { return _mm_loadu_ps(p + 4 * k); }

// 0.3333333 and 0.6666666: one unit in the last place below the floats
// nearest to one third and two thirds.
const float kC13 = Bits(0x3EAAAAAAu);
const float kC23 = Bits(0x3F2AAAAAu);

// Stores n scaled pixels, four at a time where possible.
inline void StorePixels(uint8_t* out, const V* v, int n) {
  // SuperStore16 takes four pixels per call, and StorePixel finishes the remainder.
  int i = 0;
  for (; i + 4 <= n; i += 4) SuperStore16(out + 4 * i, v[i], v[i + 1], v[i + 2], v[i + 3]);
  for (; i < n; ++i) StorePixel(out + 4 * i, v[i]);
}

// ---- One row: partial periods, whole periods ------------------------------------

// whole(P, out) writes the F scaled pixels of the period starting at float-row
// pixel P. A partial period at either end of the tile goes through the same
// formulas, on a copy of the period's pixels with zeros where the window has
// none (no position reads a pixel it does not cover), so a tile gives the
// bytes of the same pixels of a whole-picture resize wherever its edges fall.
template <uint32_t E, uint32_t F, typename Whole>
inline void PartialPeriod(const float* A, int64_t col, int64_t cols, uint32_t j0, uint32_t j1,
                          uint8_t* out, Whole whole) {
  // E window pixels of one source period, with a zeroed pixel for each column outside 0 to cols -
  // 1. For example, at 3:2 a tile starting at x = 1 has col = -1, so pixel 0 of the period is
  // zero, and output 1 never weights it.
  float q[4 * E];
  for (uint32_t i = 0; i < E; ++i) {
    const int64_t c = col + i;
    _mm_storeu_ps(q + 4 * i, c >= 0 && c < cols ? Px(A, c) : _mm_setzero_ps());
  }
  // Room for all F outputs of the period; only positions j0 to j1 - 1 reach out.
  uint8_t bytes[4 * F];
  whole(q, bytes);
  __builtin_memcpy(out, bytes + 4 * j0, 4 * (j1 - j0));
}

template <uint32_t E, uint32_t F, typename Whole>
inline void PeriodPass(const SuperTile& t, const float* A, uint8_t* out, Whole whole) {
  // ph is the tile start's position within its destination period; with ph = 0 the tile begins on
  // a whole period.
  const uint32_t x = t.x, end = t.x + t.w, ph = x % F;
  const int64_t cols = t.srcCols;
  // Window column of the current period's first pixel.
  int64_t col = -static_cast<int64_t>(t.srcX0 % E);
  if (ph != 0) {
    // The leading partial period ends at F, or at the tile's end when the tile stops inside that
    // period.
    const uint32_t stop = x - ph + F < end ? F : end - (x - ph);
    PartialPeriod<E, F>(A, col, cols, ph, stop, out, whole);
    out += 4 * (stop - ph);
    col += E;
  }
  // x1 and x2 bound the whole periods: x1 is the first period start at or after x, and x2 is the
  // last period start at or before end.
  const uint32_t x1 = ph != 0 ? x - ph + F : x;
  const uint32_t x2 = end - end % F;
  // Each whole period reads E pixels straight from the row and writes F pixels; col and out
  // advance together.
  for (uint32_t d = x1; d + F <= x2; d += F, col += E, out += 4 * F) whole(A + 4 * col, out);
  // A trailing partial remains when end is not a period start. x2 < x1 means the tile lies inside
  // one period, all of it written by the leading partial: F = 3, x = 1, end = 2 gives x1 = 3 and
  // x2 = 0, so nothing more runs.
  if (x2 >= x1 && x2 < end) PartialPeriod<E, F>(A, col, cols, 0, end % F, out, whole);
}

// ---- dstPX 1: 2:1, 3:1, 4:1 -----------------------------------------------------

// The 16-bit channel sums of two output pixels of a 2 x 2 block shrink: four
// source pixels of row a and of row b, summed over each 2 x 2 block.
inline __m128i BlockSums4(const uint8_t* a, const uint8_t* b) {
  // Each row's bytes widen to 16 bits and the two rows add. lo holds pixels 0 and 1 and hi holds
  // pixels 2 and 3; the 64-bit unpacks pair pixel 0 with 1 and 2 with 3, so the last add gives one
  // block sum per output pixel.
  const __m128i zero = _mm_setzero_si128();
  const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
  const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
  return _mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi));
}

// Sums s of four bytes (at most 1020) to round-to-even(s / 4).
inline __m128i QuarterRoundedToEven(__m128i s) {
  const __m128i one = _mm_set1_epi16(1);
  // Adds 1, plus 1 more when s / 4 truncates to an odd number, then shifts by two. s = 6 gives (6
  // + 1 + 1) >> 2 = 2 and s = 10 gives (10 + 1 + 0) >> 2 = 2, so both ties go to even; the largest
  // value, 1022, fits in 16 bits.
  const __m128i odd = _mm_and_si128(_mm_srli_epi16(s, 2), one);
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(s, one), odd), 2);
}

#if KF_LEVEL >= 4
// The same for four output pixels of eight source pixels per row; the sums
// come out as pixels 0, 1 | 2, 3 (one pair per 128-bit lane).
inline __m256i BlockSums8(const uint8_t* a, const uint8_t* b) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(va, zero), _mm256_unpacklo_epi8(vb, zero));
  const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(va, zero), _mm256_unpackhi_epi8(vb, zero));
  return _mm256_add_epi16(_mm256_unpacklo_epi64(lo, hi), _mm256_unpackhi_epi64(lo, hi));
}

// The 256-bit form of the same rounding.
inline __m256i QuarterRoundedToEven(__m256i s) {
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i odd = _mm256_and_si256(_mm256_srli_epi16(s, 2), one);
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(s, one), odd), 2);
}
#endif

void SuperKernel2to1(const SuperTile& t) {
  const V F = C(t.factor);
  const uint32_t w = t.w;
  // Only the pair dstPY 1, srcPY 2 takes the integer path, which reads bytes directly and never
  // calls SuperRowLoop.
  if (t.dstPY == 1 && t.srcPY == 2) {
    // Both axes 2:1: the four bytes of a block summed exactly as integers,
    // which equals the float sums of the row loop; the factor is exactly
    // 1/4, so the float product rounded to even is the integer sum rounded
    // to even at two bits, done here in 16-bit lanes.
    const uint8_t* row = t.src + t.srcStep * 2 * static_cast<int64_t>(t.y) + 4 * int64_t{t.srcX0};
    uint8_t* out = t.dst;
    for (uint32_t r = 0; r < t.h; ++r, row += 2 * t.srcStep, out += t.dstStep) {
      const uint8_t* a = row;
      const uint8_t* b = row + t.srcStep;
      uint32_t k = 0;
#if KF_LEVEL >= 4
      // Eight outputs per pass, from two BlockSums8 calls of 32 bytes per row each.
      for (; k + 8 <= w; k += 8) {
        const __m256i s0 = BlockSums8(a + 8 * k, b + 8 * k);
        const __m256i s1 = BlockSums8(a + 8 * k + 32, b + 8 * k + 32);
        const __m256i packed = _mm256_packus_epi16(QuarterRoundedToEven(s0), QuarterRoundedToEven(s1));
        // packus packs within each 128-bit lane, leaving the 64-bit quarters as pixels 0-1, 4-5,
        // 2-3 and 6-7; 0xD8 selects quarters 0, 2, 1, 3 to restore order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * k),
                            _mm256_permute4x64_epi64(packed, 0xD8));
      }
#endif
      for (; k + 4 <= w; k += 4) {
        const __m128i s0 = BlockSums4(a + 8 * k, b + 8 * k);
        const __m128i s1 = BlockSums4(a + 8 * k + 16, b + 8 * k + 16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k),
                         _mm_packus_epi16(QuarterRoundedToEven(s0), QuarterRoundedToEven(s1)));
      }
      // Tail outputs sum the channel bytes in float and go through StorePixel with the factor.
      for (; k < w; ++k) {
        V s = C(0.0f);
        for (int c = 0; c < 2; ++c) {
          const uint8_t* pa = a + 8 * k + 4 * c;
          const uint8_t* pb = b + 8 * k + 4 * c;
          s = Add(s, _mm_setr_ps(float(pa[0] + pb[0]), float(pa[1] + pb[1]), float(pa[2] + pb[2]),
                                 float(pa[3] + pb[3])));
        }
        StorePixel(out + 4 * k, Mul(s, F));
      }
    }
    return;
  }
  // For other row ratios SuperRowLoop supplies float rows, and each output is pixels 2k plus 2k +
  // 1 times the factor.
  SuperRowLoop(t, [&](const float* R, uint8_t* out) {
    uint32_t k = 0;
    for (; k + 4 <= w; k += 4) {
      V v[4];
      for (int i = 0; i < 4; ++i) v[i] = Mul(Add(Px(R, 2 * (k + i)), Px(R, 2 * (k + i) + 1)), F);
      StorePixels(out + 4 * k, v, 4);
    }
    for (; k < w; ++k) StorePixel(out + 4 * k, Mul(Add(Px(R, 2 * k), Px(R, 2 * k + 1)), F));
  });
}

void SuperKernel3to1(const SuperTile& t) {
  const V F = C(t.factor);
  SuperRowLoop(t, [&](const float* R, uint8_t* out) {
    uint32_t k = 0;
    for (; k + 2 <= t.w; k += 2) {
      V v[2];
      for (int i = 0; i < 2; ++i) {
        // Three float pixels, twelve floats, per output.
        const float* p = R + 12 * (k + i);
        v[i] = Mul(Add(Add(Px(p, 0), Px(p, 1)), Px(p, 2)), F);
      }
      StorePixels(out + 4 * k, v, 2);
    }
    if (k < t.w) {
      const float* p = R + 12 * k;
      StorePixel(out + 4 * k, Mul(Add(Add(Px(p, 0), Px(p, 1)), Px(p, 2)), F));
    }
  });
}

void SuperKernel4to1(const SuperTile& t) {
  const V F = C(t.factor);
  // A whole row takes its columns four at a time at levels 4 and 5, then two
  // at a time, then one; the groups sum in different orders, so a column's
  // formula follows from where it lies in the whole row, not in the tile.
  const uint32_t len = t.dstLenX;
  // Bounds of the four-at-a-time and two-at-a-time groups in the whole row: len = 7 gives quadEnd
  // = 4 and pairEnd = 6, so column 6 uses the sequential sum.
  const uint32_t quadEnd = len - len % 4, pairEnd = len - len % 2;
  SuperRowLoop(t, [&](const float* R, uint8_t* out) {
    auto pixel = [&](uint32_t k) {
      const float* p = R + 16 * k;
      const uint32_t col = t.x + k;
      if (KF_LEVEL >= 4 && col < quadEnd)
        return Mul(Add(Add(Px(p, 0), Px(p, 2)), Add(Px(p, 1), Px(p, 3))), F);
      if (col < pairEnd) return Mul(Add(Add(Px(p, 0), Px(p, 1)), Add(Px(p, 2), Px(p, 3))), F);
      return Mul(Add(Add(Add(Px(p, 0), Px(p, 1)), Px(p, 2)), Px(p, 3)), F);
    };
    uint32_t k = 0;
    for (; k + 4 <= t.w; k += 4) {
      V v[4] = {pixel(k), pixel(k + 1), pixel(k + 2), pixel(k + 3)};
      StorePixels(out + 4 * k, v, 4);
    }
    for (; k < t.w; ++k) StorePixel(out + 4 * k, pixel(k));
  });
}

// ---- dstPX 2: 3:2, 5:2, 7:2 --------------------------------------------------------

void SuperKernel3to2(const SuperTile& t) {
  // 3:2 splits the middle pixel of each period in half between the two outputs, giving p0 + p1/2
  // and p2 + p1/2, each times the factor.
  const V F = C(t.factor), half = C(0.5f);
  SuperRowLoop(t, [&](const float* R, uint8_t* out) {
    PeriodPass<3, 2>(t, R, out, [&](const float* p, uint8_t* o) {
      V h = Mul(half, Px(p, 1));
      V v[2] = {Mul(Add(Px(p, 0), h), F), Mul(Add(Px(p, 2), h), F)};
      StorePixels(o, v, 2);
    });
  });
}

void SuperKernel5to2(const SuperTile& t) {
  const V F = C(t.factor), half = C(0.5f);
  SuperRowLoop(t, [&](const float* R, uint8_t* out) {
    PeriodPass<5, 2>(t, R, out, [&](const float* p, uint8_t* o) {
      // 5:2: each output takes two whole pixels and half of pixel 2; level 4 and up add them in a
      // different order.
      V h = Mul(half, Px(p, 2));
#if KF_LEVEL >= 4
      V v[2] = {Mul(Add(Add(Px(p, 1), h), Px(p, 0)), F), Mul(Add(Add(Px(p, 4), h), Px(p, 3)), F)};
#else
      V v[2] = {Mul(Add(Add(Px(p, 0), Px(p, 1)), h), F), Mul(Add(Add(Px(p, 3), Px(p, 4)), h), F)};
#endif
      StorePixels(o, v, 2);
    });
  });
}

void SuperKernel7to2(const SuperTile& t) {
  const V F = C(t.factor), half = C(0.5f);
  SuperRowLoop(t, [&](const float* R, uint8_t* out) {
#if KF_LEVEL >= 4
    // 7:2: three whole pixels plus half of pixel 3 per output, grouped differently at level 4 and
    // up.
    auto pos0 = [&](const float* p) { return Add(Add(Px(p, 0), Mul(half, Px(p, 3))), Add(Px(p, 1), Px(p, 2))); };
    auto pos1 = [&](const float* p) { return Add(Add(Px(p, 4), Mul(half, Px(p, 3))), Add(Px(p, 5), Px(p, 6))); };
#else
    auto pos0 = [&](const float* p) { return Add(Add(Add(Px(p, 0), Px(p, 1)), Px(p, 2)), Mul(half, Px(p, 3))); };
    auto pos1 = [&](const float* p) { return Add(Add(Add(Px(p, 4), Px(p, 5)), Px(p, 6)), Mul(half, Px(p, 3))); };
#endif
    PeriodPass<7, 2>(t, R, out, [&](const float* p, uint8_t* o) {
      V v[2] = {Mul(pos0(p), F), Mul(pos1(p), F)};
      StorePixels(o, v, 2);
    });
  });
}

// ---- Two taps: 4:3, 5:4, 6:5, 9:8 ----------------------------------------------------

void SuperKernel4to3(const SuperTile& t) {
  // 4:3 weights: output 0 is p0 + p1/3, output 1 is 2/3 of p1 + p2, and output 2 is p3 + p2/3. The
  // weights sum to four, one source period.
  const V F = C(t.factor), c13 = C(kC13), c23 = C(kC23);
#if KF_LEVEL >= 3
  // From level 3 the two-thirds weight is folded into the factor once per tile.
  const V G = Mul(F, c23);
#endif
  SuperRowLoop(t, [&](const float* R, uint8_t* out) {
    PeriodPass<4, 3>(t, R, out, [&](const float* p, uint8_t* o) {
      V q0 = Px(p, 0), q1 = Px(p, 1), q2 = Px(p, 2), q3 = Px(p, 3);
      V v[3];
#if KF_LEVEL >= 4
      v[0] = Mul(Fma(c13, q1, q0), F);
      v[2] = Mul(Fma(c13, q2, q3), F);
#else
      v[0] = Mul(Add(q0, Mul(c13, q1)), F);
      v[2] = Mul(Add(q3, Mul(c13, q2)), F);
#endif
#if KF_LEVEL >= 3
      v[1] = Mul(Add(q1, q2), G);
#else
      v[1] = Mul(Add(Mul(c23, q1), Mul(c23, q2)), F);
#endif
      StorePixels(o, v, 3);
    });
  });
}

// 5:4 weights: p0 + p1/4, then 3/4 p1 + p2/2, then p2/2 + 3/4 p3, then p4 + p3/4.
void SuperKernel5to4(const SuperTile& t) {
  const V S = C(t.factor);
#if KF_LEVEL >= 4
  const V Sh = Mul(S, C(0.5f));
#endif
  SuperRowLoop(t, [&](const float* R, uint8_t* out) {
    PeriodPass<5, 4>(t, R, out, [&](const float* p, uint8_t* o) {
      V p0 = Px(p, 0), p1 = Px(p, 1), p2 = Px(p, 2), p3 = Px(p, 3), p4 = Px(p, 4);
      V v[4];
#if KF_LEVEL >= 4
      const V q = C(0.25f), h = C(1.5f);
      v[0] = Mul(S, Fma(q, p1, p0));
      // Level 4 and up write 3/4 p1 + p2/2 as (1.5 p1 + p2) times half of S, so each output is one
      // Fma and one product.
      v[1] = Mul(Sh, Fma(h, p1, p2));
      v[2] = Mul(Sh, Fma(h, p3, p2));
      v[3] = Mul(S, Fma(q, p3, p4));
#else
      const V q = C(0.25f), h = C(0.5f);
      v[0] = Mul(Add(p0, Mul(q, p1)), S);
      v[1] = Mul(Add(Sub(p1, Mul(q, p1)), Mul(h, p2)), S);
      v[2] = Mul(Add(Mul(h, p2), Sub(p3, Mul(q, p3))), S);
      v[3] = Mul(Add(p4, Mul(q, p3)), S);
#endif
      StorePixels(o, v, 4);
    });
  });
}

// 6:5 weights: p0 + 0.2 p1, then 0.8 p1 + 0.4 p2, then 0.6 (p2 + p3), then 0.4 p3 + 0.8 p4, then
// p5 + 0.2 p4.
void SuperKernel6to5(const SuperTile& t) {
  const V S = C(t.factor), c1 = C(0.2f), c2 = C(0.4f);
#if KF_LEVEL >= 4
  // S4 and S6 hold S times 0.4 and 0.6, so level 4 and up scale 2 p1 + p2 and p2 + p3 with one
  // product each.
  const V S4 = Mul(S, c2), S6 = Mul(S, C(0.6f));
#endif
  SuperRowLoop(t, [&](const float* R, uint8_t* out) {
    PeriodPass<6, 5>(t, R, out, [&](const float* p, uint8_t* o) {
      V p0 = Px(p, 0), p1 = Px(p, 1), p2 = Px(p, 2), p3 = Px(p, 3), p4 = Px(p, 4), p5 = Px(p, 5);
      V v[5];
#if KF_LEVEL >= 4
      const V two = C(2.0f);
      v[0] = Mul(S, Fma(c1, p1, p0));
      v[1] = Mul(S4, Fma(two, p1, p2));
      v[2] = Mul(S6, Add(p2, p3));
      v[3] = Mul(S4, Fma(two, p4, p3));
      v[4] = Mul(S, Fma(c1, p4, p5));
#else
      v[0] = Mul(Add(p0, Mul(c1, p1)), S);
      v[1] = Mul(Add(Sub(p1, Mul(c1, p1)), Mul(c2, p2)), S);
      v[2] = Mul(Add(Sub(p2, Mul(c2, p2)), Sub(p3, Mul(c2, p3))), S);
      v[3] = Mul(Add(Mul(c2, p3), Sub(p4, Mul(c1, p4))), S);
      v[4] = Mul(Add(p5, Mul(c1, p4)), S);
#endif
      StorePixels(o, v, 5);
    });
  });
}

// 9:8: output j, for j from 1 to 3, is (8 - j)/8 of q[j] plus (j + 1)/8 of q[j + 1], mirrored for
// outputs 4 to 6. Outputs 0 and 7 take an end pixel whole plus an eighth of its neighbour.
void SuperKernel9to8(const SuperTile& t) {
  const V S = C(t.factor);
#if KF_LEVEL >= 4
  const V Sh = Mul(S, C(0.5f)), Sq = Mul(S, C(0.25f)), St = Mul(S, C(0.375f));
#endif
  SuperRowLoop(t, [&](const float* R, uint8_t* out) {
    PeriodPass<9, 8>(t, R, out, [&](const float* p, uint8_t* o) {
      V q[9];
      for (int i = 0; i < 9; ++i) q[i] = Px(p, i);
      const V e = C(0.125f), a = C(0.25f), b = C(0.375f), h = C(0.5f);
      V v[8];
#if KF_LEVEL >= 4
      const V k35 = C(3.5f), two = C(2.0f), k125 = C(1.25f);
      v[0] = Mul(S, Fma(e, q[1], q[0]));
      // Level 4 and up turn each pair into one Fma and a product with S, S/2, S/4 or 3S/8; for
      // example, (3.5 q1 + q2) * S/4 is 7/8 q1 + 1/4 q2.
      v[1] = Mul(Sq, Fma(k35, q[1], q[2]));
      v[2] = Mul(St, Fma(two, q[2], q[3]));
      v[3] = Mul(Sh, Fma(k125, q[3], q[4]));
      v[4] = Mul(Sh, Fma(k125, q[5], q[4]));
      v[5] = Mul(St, Fma(two, q[6], q[5]));
      v[6] = Mul(Sq, Fma(k35, q[7], q[6]));
      v[7] = Mul(S, Fma(e, q[7], q[8]));
      (void)a;
      (void)b;
      (void)h;
#else
      v[0] = Mul(Add(q[0], Mul(e, q[1])), S);
      v[1] = Mul(Add(Sub(q[1], Mul(e, q[1])), Mul(a, q[2])), S);
      v[2] = Mul(Add(Sub(q[2], Mul(a, q[2])), Mul(b, q[3])), S);
      v[3] = Mul(Add(Sub(q[3], Mul(b, q[3])), Mul(h, q[4])), S);
      v[4] = Mul(Add(Mul(h, q[4]), Sub(q[5], Mul(b, q[5]))), S);
      v[5] = Mul(Add(Mul(b, q[5]), Sub(q[6], Mul(a, q[6]))), S);
      v[6] = Mul(Add(Mul(a, q[6]), Sub(q[7], Mul(e, q[7]))), S);
      v[7] = Mul(Add(q[8], Mul(e, q[7])), S);
#endif
      StorePixels(o, v, 8);
    });
  });
}

// ---- Three taps: 5:3, 7:3, 9:4, 10:7 ----------------------------------------------------

void SuperKernel5to3(const SuperTile& t) {
  // 5:3 outputs are p0 + 2/3 p1, then p2 + (p1 + p3)/3, then p4 + 2/3 p3, each later times the
  // factor. Two thirds is formed as a pixel minus a third of itself.
  const V F = C(t.factor), c = C(kC13);
  SuperRowLoop(t, [&](const float* R, uint8_t* out) {
    PeriodPass<5, 3>(t, R, out, [&](const float* p, uint8_t* o) {
      V p0 = Px(p, 0), p1 = Px(p, 1), p2 = Px(p, 2), p3 = Px(p, 3), p4 = Px(p, 4);
      V v[3];
#if KF_LEVEL >= 4
      const V nc = C(-kC13);
      v[0] = Add(Fma(nc, p1, p1), p0);
      v[1] = Fma(c, Add(p1, p3), p2);
      v[2] = Add(Fma(nc, p3, p3), p4);
#else
      v[0] = Add(Sub(p1, Mul(c, p1)), p0);
      v[1] = Add(Add(Mul(c, p1), Mul(c, p3)), p2);
      v[2] = Add(Sub(p3, Mul(c, p3)), p4);
#endif
      for (V& x : v) x = Mul(x, F);
      StorePixels(o, v, 3);
    });
  });
}

void SuperKernel7to3(const SuperTile& t) {
  const V F = C(t.factor), c = C(kC13);
  SuperRowLoop(t, [&](const float* R, uint8_t* out) {
    PeriodPass<7, 3>(t, R, out, [&](const float* p, uint8_t* o) {
      V q[7];
      for (int i = 0; i < 7; ++i) q[i] = Px(p, i);
      V v[3];
#if KF_LEVEL >= 4
      // k is 1 - kC13, so the middle output is q3 plus k times q2 and q4, the weight the lower
      // levels form as q - c q.
      const V k = C(-(kC13 - 1.0f));
      v[0] = Add(Fma(c, q[2], q[1]), q[0]);
      v[1] = Fma(k, Add(q[2], q[4]), q[3]);
      v[2] = Add(Fma(c, q[4], q[6]), q[5]);
#else
      v[0] = Add(Add(q[0], q[1]), Mul(c, q[2]));
      v[1] = Add(Add(Sub(q[2], Mul(c, q[2])), q[3]), Sub(q[4], Mul(c, q[4])));
      v[2] = Add(Add(q[5], q[6]), Mul(c, q[4]));
#endif
      for (V& x : v) x = Mul(x, F);
      StorePixels(o, v, 3);
    });
  });
}

// 9:4 weights: q0 + q1 + q2/4, then 3/4 q2 + q3 + q4/2, then the mirror image of both;
// SuperKernelByRatio sets the factor.
void SuperKernel9to4(const SuperTile& t) {
  const V F = C(t.factor), a = C(0.25f), h = C(0.5f), b = C(0.75f);
  SuperRowLoop(t, [&](const float* R, uint8_t* out) {
    PeriodPass<9, 4>(t, R, out, [&](const float* p, uint8_t* o) {
      V q[9];
      for (int i = 0; i < 9; ++i) q[i] = Px(p, i);
      V v[4];
#if KF_LEVEL >= 4
      v[0] = Add(Fma(a, q[2], q[1]), q[0]);
      v[1] = Fma(b, q[2], Fma(h, q[4], q[3]));
      v[2] = Fma(b, q[6], Fma(h, q[4], q[5]));
      v[3] = Add(Fma(a, q[6], q[8]), q[7]);
#else
      v[0] = Add(Add(q[0], q[1]), Mul(a, q[2]));
      v[1] = Add(Add(Mul(b, q[2]), q[3]), Mul(h, q[4]));
      v[2] = Add(Add(Mul(b, q[6]), q[5]), Mul(h, q[4]));
      v[3] = Add(Add(q[7], q[8]), Mul(a, q[6]));
#endif
      for (V& x : v) x = Mul(x, F);
      StorePixels(o, v, 4);
    });
  });
}

void SuperKernel10to7(const SuperTile& t) {
  const V F = C(t.factor);
  const float c3f = Bits(0x3EDB6DB7u), c6f = Bits(0x3F5B6DB7u), c2f = Bits(0x3E924925u);
  const V c3 = C(c3f), c6 = C(c6f), c2 = C(c2f);
  SuperRowLoop(t, [&](const float* R, uint8_t* out) {
    PeriodPass<10, 7>(t, R, out, [&](const float* p, uint8_t* o) {
      V q[10];
      for (int i = 0; i < 10; ++i) q[i] = Px(p, i);
      V v[7];
#if KF_LEVEL >= 4
      const V k6 = C(1.0f - c6f), n3 = C(-c3f), n2 = C(-c2f);
      v[0] = Fma(c3, q[1], q[0]);
      v[1] = Fma(n3, q[1], Fma(c6, q[2], q[1]));
      v[2] = Fma(k6, q[2], Fma(c2, q[4], q[3]));
      // Output 3 takes q4 and q5, each reduced by c2 of itself.
      v[3] = Add(Fma(n2, q[4], q[4]), Fma(n2, q[5], q[5]));
      v[4] = Fma(k6, q[7], Fma(c2, q[5], q[6]));
      v[5] = Fma(n3, q[8], Fma(c6, q[7], q[8]));
      v[6] = Fma(c3, q[8], q[9]);
#else
      v[0] = Add(q[0], Mul(c3, q[1]));
      v[1] = Add(Sub(q[1], Mul(c3, q[1])), Mul(c6, q[2]));
      v[2] = Add(Add(Sub(q[2], Mul(c6, q[2])), q[3]), Mul(c2, q[4]));
      v[3] = Add(Sub(q[4], Mul(c2, q[4])), Sub(q[5], Mul(c2, q[5])));
#if KF_LEVEL == 3
      // Level 3 and levels 1 to 2 add output 4's terms in different orders.
      v[4] = Add(Add(q[6], Sub(q[7], Mul(c6, q[7]))), Mul(c2, q[5]));
#else
      v[4] = Add(Add(q[6], Mul(c2, q[5])), Sub(q[7], Mul(c6, q[7])));
#endif
      v[5] = Add(Mul(c6, q[7]), Sub(q[8], Mul(c3, q[8])));
      v[6] = Add(q[9], Mul(c3, q[8]));
#endif
      for (V& x : v) x = Mul(x, F);
      StorePixels(o, v, 7);
    });
  });
}

// ---- Four taps: 8:3 ---------------------------------------------------------------------

void SuperKernel8to3(const SuperTile& t) {
  // 8:3 outputs are q0 + q1 + c q2, then q3 + q4 plus (1 - c) of q2 and q5, then the mirror of the
  // first, each times the factor.
  const V F = C(t.factor), c = C(kC23);
  SuperRowLoop(t, [&](const float* R, uint8_t* out) {
    PeriodPass<8, 3>(t, R, out, [&](const float* p, uint8_t* o) {
      V q[8];
      for (int i = 0; i < 8; ++i) q[i] = Px(p, i);
      V v[3];
#if KF_LEVEL >= 4
      const V k = C(1.0f - kC23);
      v[0] = Add(Fma(c, q[2], q[1]), q[0]);
      v[1] = Fma(k, Add(q[2], q[5]), Add(q[3], q[4]));
      v[2] = Add(Fma(c, q[5], q[7]), q[6]);
#else
      v[0] = Add(Add(q[0], q[1]), Mul(c, q[2]));
      v[1] = Add(Add(Add(q[3], q[4]), Sub(q[2], Mul(c, q[2]))), Sub(q[5], Mul(c, q[5])));
      v[2] = Add(Add(q[6], q[7]), Mul(c, q[5]));
#endif
      for (V& x : v) x = Mul(x, F);
      StorePixels(o, v, 3);
    });
  });
}

}  // namespace

// Picks a kernel from the taps o and the reduced x periods, f for the destination and e for the
// source. Returning false sends the driver to the any-ratio kernel. The row ratio enters only
// through S and the tile.
bool SuperKernelByRatio(const SuperTile& t) {
  const uint32_t e = t.srcPX, f = t.dstPX, o = t.tapsX;
  const float S = static_cast<float>(t.dstPY) / static_cast<float>(t.srcPY);
  // A copy, so the factors replaced below never change the caller's tile.
  SuperTile k = t;
  if (o == 2) {
    switch (f) {
      // For dstPX 1 the factor is recomputed as S / e, which can round differently from the
      // driver's (dstPX / srcPX) * S.
      case 1: k.factor = S / static_cast<float>(e); SuperKernel2to1(k); return true;
      case 2: SuperKernel3to2(k); return true;
      case 3: SuperKernel4to3(k); return true;
      case 4: SuperKernel5to4(k); return true;
      case 5: SuperKernel6to5(k); return true;
      case 8: SuperKernel9to8(k); return true;
      default: return false;
    }
  }
  if (o == 3) {
    if (f == 1) { k.factor = S / static_cast<float>(e); SuperKernel3to1(k); return true; }
    if (f == 2) { SuperKernel5to2(k); return true; }
    if (f == 3 && e == 5) { SuperKernel5to3(k); return true; }
    if (f == 3 && e == 7) { SuperKernel7to3(k); return true; }
    if (f == 4 && e == 9) { k.factor = S * Bits(0x3EE38E39u); SuperKernel9to4(k); return true; }
    if (f == 7 && e == 10) { k.factor = S * Bits(0x3F333333u); SuperKernel10to7(k); return true; }
    return false;
  }
  if (o == 4) {
    if (f == 1) { SuperKernel4to1(k); return true; }
    if (f == 2) { SuperKernel7to2(k); return true; }
    // 3 * 0.125 is exact in float, so only the multiply by S rounds.
    if (f == 3 && e == 8) { k.factor = (3.0f * 0.125f) * S; SuperKernel8to3(k); return true; }
  }
  return false;
}

#else

// Below level 1 no specialised kernel exists, so every ratio falls back.
bool SuperKernelByRatio(const SuperTile&) { return false; }

#endif

KF_LEVEL_END
