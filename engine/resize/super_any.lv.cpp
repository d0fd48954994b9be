// Super-sampling kernels that read the coverage tables directly: the row
// accumulation every row-accumulating kernel shares, the any-ratio kernel
// (the reference arithmetic and level 0's only kernel), and the kernels for
// a 1:1 ratio on one axis, which give the any-ratio kernel's bytes.
#include <immintrin.h>

#include "engine/core/level.h"
#include "engine/resize/super.h"
#include "engine/resize/super_columns.h"

KF_LEVEL_BEGIN

namespace {

// Adds one source row (count bytes) into an accumulator row, weighted by wgt
// (a weight of 1.0 adds without a multiplication).
template <bool kUnit>
inline void AccumulateRow(float* acc, const uint8_t* row, uint32_t count, float wgt) {
  // n counts bytes: the vector loop takes sixteen (four pixels) per step and the scalar tail
  // finishes the rest, so any count works, zero included.
  uint32_t n = 0;
#if KF_LEVEL >= 3
  // Levels 3 and up widen sixteen bytes into two eight-float halves and weight both with one
  // broadcast.
  const __m256 w8 = _mm256_set1_ps(wgt);
  for (; n + 16 <= count; n += 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + n));
#if KF_LEVEL >= 4
    __m256 f0 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b));
    __m256 f1 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(b, b)));
#else
    // Below level 4 the bytes are zero-extended in two interleave steps (8 to 16 to 32 bits), and
    // the halves are joined into one 256-bit vector, giving the same floats as the level-4
    // widening.
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
    __m256 f0 = _mm256_cvtepi32_ps(_mm256_insertf128_si256(
        _mm256_castsi128_si256(_mm_unpacklo_epi16(lo, zero)), _mm_unpackhi_epi16(lo, zero), 1));
    __m256 f1 = _mm256_cvtepi32_ps(_mm256_insertf128_si256(
        _mm256_castsi128_si256(_mm_unpacklo_epi16(hi, zero)), _mm_unpackhi_epi16(hi, zero), 1));
#endif
    __m256 a0 = _mm256_loadu_ps(acc + n), a1 = _mm256_loadu_ps(acc + n + 8);
    // A unit weight skips the multiplication entirely.
    if (kUnit) {
      a0 = _mm256_add_ps(a0, f0);
      a1 = _mm256_add_ps(a1, f1);
    } else {
#if KF_LEVEL >= 4
      a0 = _mm256_fmadd_ps(f0, w8, a0);
      a1 = _mm256_fmadd_ps(f1, w8, a1);
#else
      a0 = _mm256_add_ps(_mm256_mul_ps(f0, w8), a0);
      a1 = _mm256_add_ps(_mm256_mul_ps(f1, w8), a1);
#endif
    }
    _mm256_storeu_ps(acc + n, a0);
    _mm256_storeu_ps(acc + n + 8, a1);
  }
#else
  const __m128 w4 = _mm_set1_ps(wgt);
  const __m128i zero = _mm_setzero_si128();
  for (; n + 16 <= count; n += 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + n));
    __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
    __m128 f[4] = {_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)),
                   _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)),
                   _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)),
                   _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero))};
    for (int q = 0; q < 4; ++q) {
      __m128 a = _mm_loadu_ps(acc + n + 4 * q);
      a = kUnit ? _mm_add_ps(a, f[q]) : _mm_add_ps(_mm_mul_ps(f[q], w4), a);
      _mm_storeu_ps(acc + n + 4 * q, a);
    }
  }
#endif
  // The tail uses SuperMulAdd so its rounding matches the vector path of the same level: fused at
  // 4 and 5, product first below.
  for (; n < count; ++n) {
    float f = static_cast<float>(row[n]);
    acc[n] = kUnit ? acc[n] + f : SuperMulAdd(f, wgt, acc[n]);
  }
}

// Scaled floats to bytes, sixteen at a time.
inline void ConvertRow(const float* a, uint8_t* out, uint32_t count, float factor) {
  uint32_t n = 0;
  const __m128 f = _mm_set1_ps(factor);
  // SuperStore16 converts in the current rounding mode and saturates to 0..255 through the signed
  // and unsigned packs; the tail uses SaturateRounded.
  for (; n + 16 <= count; n += 16)
    SuperStore16(out + n, _mm_mul_ps(_mm_loadu_ps(a + n), f), _mm_mul_ps(_mm_loadu_ps(a + n + 4), f),
                 _mm_mul_ps(_mm_loadu_ps(a + n + 8), f), _mm_mul_ps(_mm_loadu_ps(a + n + 12), f));
  for (; n < count; ++n) out[n] = SaturateRounded(a[n] * factor);
}

// Bytes to floats, exactly.
inline void BytesToFloats(const uint8_t* row, float* out, uint32_t count) {
  uint32_t n = 0;
  const __m128i zero = _mm_setzero_si128();
  for (; n + 16 <= count; n += 16) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + n));
    __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
    _mm_storeu_ps(out + n, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
    _mm_storeu_ps(out + n + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
    _mm_storeu_ps(out + n + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
    _mm_storeu_ps(out + n + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
  }
  // Every byte value is representable in a float, so the conversion loses nothing.
  for (; n < count; ++n) out[n] = static_cast<float>(row[n]);
}

}  // namespace

void SuperAccumulateRows(const uint8_t* rowBase, int64_t srcStep, uint32_t count, uint32_t tapsY,
                         uint32_t first, uint32_t end, const int32_t* yIdx, const float* yW,
                         float* const* rowPointers) {
  // Each destination row owns tapsY consecutive entries, so (j - first) / tapsY picks its row
  // within the round: tapsY = 3, first = 6, j = 10 gives row 1.
  for (uint32_t j = first; j < end; ++j) {
    const float wgt = yW[j];
    // Zero-weight entries read no source row.
    if (wgt == 0.0f) continue;
    float* acc = rowPointers[(j - first) / tapsY];
    // yIdx counts rows from rowBase, the first source row of the current y period.
    const uint8_t* row = rowBase + static_cast<int64_t>(yIdx[j]) * srcStep;
    if (wgt == 1.0f)
      AccumulateRow<true>(acc, row, count, wgt);
    else
      AccumulateRow<false>(acc, row, count, wgt);
  }
}

void SuperKernelAnyRatio(const SuperTile& t) {
  // Vertical sums come from the row loop; the table pass then sums, scales by t.factor and stores
  // each position.
  SuperRowLoop(t, [&t](const float* row, uint8_t* out) { SuperTablePass(t, row, out); });
}

void SuperKernelVertical(const SuperTile& t) {
  // With a 1:1 x ratio each float row is already the result, so it is only scaled by dstPY /
  // srcPY, e.g. 2/3 for three source rows per two destination rows.
  const float factor = static_cast<float>(t.dstPY) / static_cast<float>(t.srcPY);
  const uint32_t count = 4 * t.srcCols;
  SuperRowLoop(t, [&](const float* row, uint8_t* out) { ConvertRow(row, out, count, factor); });
}

void SuperKernelHorizontal(const SuperTile& t) {
  // The copy carries the x-only factor dstPX / srcPX; with a 1:1 y ratio source row t.y feeds
  // destination row t.y.
  SuperTile h = t;
  h.factor = static_cast<float>(t.dstPX) / static_cast<float>(t.srcPX);
  const uint8_t* row = t.src + t.srcStep * static_cast<int64_t>(t.y) + 4 * static_cast<int64_t>(t.srcX0);
  uint8_t* out = t.dst;
  for (uint32_t r = 0; r < t.h; ++r) {
    // The one float row is refilled for every source row, so this kernel needs no more than one.
    BytesToFloats(row, t.floatRows, 4 * t.srcCols);
    SuperTablePass(h, t.floatRows, out);
    row += t.srcStep;
    out += t.dstStep;
  }
}

KF_LEVEL_END
