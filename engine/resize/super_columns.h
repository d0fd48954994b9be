// The horizontal pass from the x coverage tables: each destination pixel is
// the weighted sum of the float-row pixels its position's entries name, in
// the summation order of the level, scaled and converted. Shared by the
// any-ratio kernel and the horizontal-only kernel (level sources only).
#ifndef KF_ENGINE_RESIZE_SUPER_COLUMNS_H
#define KF_ENGINE_RESIZE_SUPER_COLUMNS_H

#include <immintrin.h>

#include <cstdint>

#include "engine/core/level.h"
#include "engine/resize/super.h"

KF_LEVEL_BEGIN

// Sequential sum of entries [k0, k1) of one position into s (four channels).
inline __m128 SuperSequentialTaps(__m128 s, const float* base, const int32_t* idx, const float* wt,
                                  uint32_t k0, uint32_t k1) {
  for (uint32_t k = k0; k < k1; ++k)
    s = SuperMulAdd(_mm_loadu_ps(base + 4 * static_cast<int64_t>(idx[k])), _mm_set1_ps(wt[k]), s);
  return s;
}

// Sum of one position's taps. `lead` is the number of entries before the
// next 32-byte boundary of the weight table; levels 3 and 4 sum eight
// partial sums from there (level 4 from the first entry below 1200 taps).
inline __m128 SuperColumnSum(const float* base, const int32_t* idx, const float* wt, uint32_t taps,
                             uint32_t lead) {
  const __m128 zero = _mm_setzero_ps();
#if KF_LEVEL == 3 || KF_LEVEL == 4
  if (taps >= 8) {
#if KF_LEVEL == 4
    const uint32_t a = taps < 1200 ? 0 : lead;
#else
    const uint32_t a = lead;
#endif
    if (!(a > 0 && taps < a + 8)) {
      __m128 p[8];
      p[0] = SuperSequentialTaps(zero, base, idx, wt, 0, a);
      for (int l = 1; l < 8; ++l) p[l] = zero;
      const uint32_t m = (taps - a) / 8;
      for (uint32_t g = 0; g < m; ++g)
        for (uint32_t l = 0; l < 8; ++l) {
          const uint32_t k = a + 8 * g + l;
          p[l] = SuperMulAdd(_mm_loadu_ps(base + 4 * static_cast<int64_t>(idx[k])),
                             _mm_set1_ps(wt[k]), p[l]);
        }
      __m128 r = _mm_add_ps(_mm_add_ps(_mm_add_ps(p[0], p[4]), _mm_add_ps(p[2], p[6])),
                            _mm_add_ps(_mm_add_ps(p[1], p[5]), _mm_add_ps(p[3], p[7])));
      return SuperSequentialTaps(r, base, idx, wt, a + 8 * m, taps);
    }
  }
#else
  (void)lead;
#endif
  return SuperSequentialTaps(zero, base, idx, wt, 0, taps);
}

// Writes the tile row from float row A (window column 0 = source column
// srcX0), positions x .. x + w - 1 of the destination.
inline void SuperTablePass(const SuperTile& t, const float* A, uint8_t* out) {
  const __m128 factor = _mm_set1_ps(t.factor);
  uint32_t j = t.x % t.dstPX;
  // Window column of the current period's first source column.
  int64_t periodCol = static_cast<int64_t>(t.srcPX) * (t.x / t.dstPX) - t.srcX0;
  for (uint32_t i = 0; i < t.w; ++i) {
    const uint32_t e0 = j * t.tapsX;
    const uint32_t lead = (8 - e0 % 8) % 8;
    __m128 s = SuperColumnSum(A + 4 * periodCol, t.xIdx + e0, t.xW + e0, t.tapsX, lead);
    StorePixel(out + 4 * i, _mm_mul_ps(s, factor));
    if (++j == t.dstPX) {
      j = 0;
      periodCol += t.srcPX;
    }
  }
}

KF_LEVEL_END

#endif  // KF_ENGINE_RESIZE_SUPER_COLUMNS_H
