// Fixed-point four- and six-tap resize kernels: Q14 weights, Q6 16-bit row
// intermediates, a ring of T rows for the interior and a scalar border
// kernel that computes each border pixel from its clamped taps.
//
// Levels 0 and 1 filter rows with scalar code and keep the low 16 bits of a
// row value; levels 2 to 5 multiply and add pairs of taps in one step and
// saturate. The vertical pass gives the same bytes at every level.
#include "engine/resize/fixed_taps.h"

#include <immintrin.h>

#include "engine/core/level.h"
#include "engine/resize/row_ring.h"

KF_LEVEL_BEGIN

namespace {

// Keeps only the low 16 bits, wrapping instead of clamping: a row value of 40000 becomes 40000 −
// 65536 = −25536. Levels 0 and 1 use it for row values, and the border kernel uses it at every
// level.
inline int16_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// Clamps to the int16 range, as _mm_packs_epi32 does, so from level 2 the scalar tail of RowH
// matches its packed vector loop: 40000 becomes 32767 and −40000 becomes −32768.
[[maybe_unused]] inline int16_t Saturate16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
// The level's row value from a Q14 sum.
inline int16_t RowValue(int32_t sum) {
#if KF_LEVEL >= 2
  // A Q14 weight times an 8-bit pixel is Q14, so adding 128 and shifting by 8 rounds to Q6. Four
  // taps of 200 with weights summing to 16384 give 3276800, and (3276800 + 128) >> 8 = 12800,
  // which is 200 × 64.
  return Saturate16((sum + 128) >> 8);
#else
  return Low16((sum + 128) >> 8);
#endif
}

// (sum + 0x80000) >> 20 of a sum accumulated modulo 2^32, clamped to a byte.
inline uint8_t VerticalByte(uint32_t sum) {
  // Q14 weights times Q6 row values are Q20, so shifting by 20 leaves whole pixel values, and the
  // 0x80000 (half of 2^20) that callers seed the sum with rounds to nearest. For example, 12800 ×
  // 16384 = 209715200, plus 0x80000 and shifted by 20, is 200. Read as signed, a negative total
  // clamps to 0, as the saturating packs of the vector paths do.
  const int32_t v = static_cast<int32_t>(sum) >> 20;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Two int16 factors always fit in int32. The product is made unsigned so the callers' running sums
// wrap modulo 2^32, as the 32-bit vector lanes do.
inline uint32_t Product(int32_t weight, int32_t value) {
  return static_cast<uint32_t>(weight * value);
}

template <int T>
inline int32_t TapSum(const uint8_t* first, const int16_t* w, int ch) {
  int32_t s = 0;
  for (int t = 0; t < T; ++t) s += w[t] * first[4 * t + ch];
  return s;
}

#if KF_LEVEL >= 2
// Reads two adjacent int16 weights as one 32-bit value, with w[4] in the low half on x86, which is
// the pair layout _mm_madd_epi16 expects.
inline int32_t Load32(const void* p) {
  int32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}

// The weighted tap sums of one pixel's four channels (32-bit lanes).
template <int T>
inline __m128i PixelSums(const uint8_t* first, const int16_t* w) {
  // The sixteen bytes are taps 0 to 3. Each widened half is interleaved with its own upper 8
  // bytes, so channel c of one tap sits beside channel c of the next. A madd against a broadcast
  // weight pair then gives w0·t0 + w1·t1 per channel in 32 bits. The result is rounded to Q6 as in
  // RowValue, and the caller's pack saturates it.
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
  const __m128i a = _mm_cvtepu8_epi16(bytes);                     // taps 0, 1
  const __m128i b = _mm_cvtepu8_epi16(_mm_srli_si128(bytes, 8));  // taps 2, 3
  const __m128i w03 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w));
  __m128i s = _mm_add_epi32(
      _mm_madd_epi16(_mm_unpacklo_epi16(a, _mm_srli_si128(a, 8)), _mm_shuffle_epi32(w03, 0x00)),
      _mm_madd_epi16(_mm_unpacklo_epi16(b, _mm_srli_si128(b, 8)), _mm_shuffle_epi32(w03, 0x55)));
  if constexpr (T == 6) {
    const __m128i c = _mm_cvtepu8_epi16(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + 16)));  // taps 4, 5
    const __m128i w45 = _mm_set1_epi32(Load32(w + 4));
    s = _mm_add_epi32(s, _mm_madd_epi16(_mm_unpacklo_epi16(c, _mm_srli_si128(c, 8)), w45));
  }
  return _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(128)), 8);
}
#endif

template <int T>
void RowH(const uint8_t* row, uint32_t count, const int32_t* columnOffsets, const int16_t* weights,
          int16_t* out) {
  // Steps back from the column's indexed pixel to its first tap: 4 bytes for four taps (x−1..x+2)
  // and 8 bytes for six taps (x−2..x+3).
  constexpr int32_t before = 4 * (T / 2 - 1);
  uint32_t j = 0;
#if KF_LEVEL >= 2
  // Two columns per step. Their eight 32-bit channel sums are saturated into int16 by one
  // _mm_packs_epi32 and stored together.
  for (; j + 2 <= count; j += 2) {
    const __m128i v0 = PixelSums<T>(row + columnOffsets[j] - before, weights + T * j);
    const __m128i v1 = PixelSums<T>(row + columnOffsets[j + 1] - before, weights + T * (j + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), _mm_packs_epi32(v0, v1));
  }
#endif
  // The remaining columns use the scalar formula: all of them at levels 0 and 1, and at most one
  // above that.
  for (; j < count; ++j) {
    const uint8_t* first = row + columnOffsets[j] - before;
    const int16_t* w = weights + T * j;
    for (int ch = 0; ch < 4; ++ch) out[4 * j + ch] = RowValue(TapSum<T>(first, w, ch));
  }
}

#if KF_LEVEL >= 2
// Pairs of rows (2k, 2k + 1) against their packed weight pairs.
template <int T>
inline __m128i BlendEight(const int16_t* const* rows, const __m128i* pairs, uint32_t n) {
  // Each accumulator starts at the 0x80000 rounding bias. Unpacking interleaves row 2k with row 2k
  // + 1 value by value against the (w[2k], w[2k+1]) pair, so lo gets values n..n+3 and hi gets
  // n+4..n+7. The int16 saturation followed by the caller's unsigned byte pack clamps exactly like
  // VerticalByte.
  __m128i lo = _mm_set1_epi32(0x80000), hi = lo;
  for (int k = 0; k < T / 2; ++k) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k] + n));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * k + 1] + n));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pairs[k]));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pairs[k]));
  }
  return _mm_packs_epi32(_mm_srai_epi32(lo, 20), _mm_srai_epi32(hi, 20));
}
#endif
#if KF_LEVEL >= 4
template <int T>
inline __m256i BlendSixteen(const int16_t* const* rows, const __m256i* pairs, uint32_t n) {
  __m256i lo = _mm256_set1_epi32(0x80000), hi = lo;
  for (int k = 0; k < T / 2; ++k) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * k] + n));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * k + 1] + n));
    lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pairs[k]));
    hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pairs[k]));
  }
  // Lane-wise unpack and pack cancel: the 16 values come out in order.
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, 20), _mm256_srai_epi32(hi, 20));
}
#endif

template <int T>
void RowV(uint8_t* out, uint32_t count, const int16_t* weights, const int16_t* const* rows) {
  uint32_t n = 0;
#if KF_LEVEL >= 2
  // Each packed weight holds weights[2k] in its low 16 bits and weights[2k+1] in its high 16 bits,
  // matching the order in which the blends interleave row 2k before row 2k + 1.
  int32_t packed[T / 2];
  for (int k = 0; k < T / 2; ++k)
    packed[k] = static_cast<int32_t>(
        static_cast<uint16_t>(weights[2 * k]) |
        (static_cast<uint32_t>(static_cast<uint16_t>(weights[2 * k + 1])) << 16));
#if KF_LEVEL >= 4
  __m256i wide[T / 2];
  for (int k = 0; k < T / 2; ++k) wide[k] = _mm256_set1_epi32(packed[k]);
  for (; n + 32 <= count; n += 32) {
    const __m256i bytes =
        _mm256_packus_epi16(BlendSixteen<T>(rows, wide, n), BlendSixteen<T>(rows, wide, n + 16));
    // _mm256_packus_epi16 works per 128-bit lane, leaving the 64-bit quarters as first[0..7],
    // second[0..7], first[8..15], second[8..15]. The 0xD8 permute takes quarters 0, 2, 1, 3, which
    // stores the 32 bytes in value order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n), _mm256_permute4x64_epi64(bytes, 0xD8));
  }
#endif
  __m128i pairs[T / 2];
  for (int k = 0; k < T / 2; ++k) pairs[k] = _mm_set1_epi32(packed[k]);
  for (; n + 16 <= count; n += 16)
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + n),
        _mm_packus_epi16(BlendEight<T>(rows, pairs, n), BlendEight<T>(rows, pairs, n + 8)));
#endif
  // The scalar tail uses the same bias, the same wrapping 32-bit sum and the same clamp as the
  // vector paths, so every level writes the same bytes.
  for (; n < count; ++n) {
    uint32_t s = 0x80000;
    for (int k = 0; k < T; ++k) s += Product(weights[k], rows[k][n]);
    out[n] = VerticalByte(s);
  }
}

template <int T>
void Interior(const uint8_t* src, uint8_t* dst, int64_t srcStep, int64_t dstStep, int32_t width,
              int32_t height, const int32_t* rowOffsets, const int32_t* columnOffsets,
              const int16_t* weightsY, const int16_t* weightsX, int16_t* const* rows) {
  if (width <= 0 || height <= 0) return;
  // filter turns source row `row` into 4 × width Q6 values. blend writes destination row j from
  // the ring's slot pointers with that row's T vertical weights. RingWalk sets the order of the
  // calls and how rowOffsets is used.
  auto filter = [&](int32_t row, int16_t* out) {
    RowH<T>(src + row * srcStep, static_cast<uint32_t>(width), columnOffsets, weightsX, out);
  };
  auto blend = [&](int32_t j, const Ring<T, int16_t>& ring) {
    RowV<T>(dst + j * dstStep, 4 * static_cast<uint32_t>(width), weightsY + T * j, ring.slot);
  };
  RingWalk<T, int16_t>(rows, rowOffsets, height, filter, blend);
}

// One border pixel: every tap row filtered across (low 16 bits kept at
// every level), then blended down.
template <int T>
void BorderPixel(const FixedBorderArgs& a, int32_t i, int32_t j) {
  constexpr int32_t R = T / 2;
  const int32_t originX = a.originXBytes / 4;
  const int32_t y = a.originY + a.rowOffsets[i];
  const int32_t x = originX + a.columnOffsets[j] / 4;
  int32_t rows[T], columns[T];
  // Taps are clamped into the source only toward a side for which the args carry a band or strip
  // count. For T = 4 and topRows > 0, y = 0 gives rows −1, 0, 1, 2 → 0, 0, 1, 2. For x = srcWidth
  // − 1 and rightColumns > 0, taps 1 to 3 all read column srcWidth − 1.
  for (int k = 0; k < T; ++k) {
    int32_t r = y - (R - 1) + k, c = x - (R - 1) + k;
    if (a.topRows > 0 && r < 0) r = 0;
    if (a.bottomRows > 0 && r > a.srcHeight - 1) r = a.srcHeight - 1;
    if (a.leftColumns > 0 && c < 0) c = 0;
    if (a.rightColumns > 0 && c > a.srcWidth - 1) c = a.srcWidth - 1;
    rows[k] = r - a.originY;
    columns[k] = 4 * (c - originX);
  }
  // x0 and y0 place this tile in the full weight tables, which hold T weights per destination
  // column or row.
  const int16_t* wx = a.weightsX + T * static_cast<int64_t>(a.x0 + j);
  const int16_t* wy = a.weightsY + T * static_cast<int64_t>(a.y0 + i);
  uint8_t* out = a.dst + i * a.dstStep + 4 * static_cast<int64_t>(j);
  // For each channel, every tap row is filtered across to a Q6 value. That value is then weighted
  // into a sum that is biased, wrapped and clamped exactly as in RowV's scalar tail.
  for (int ch = 0; ch < 4; ++ch) {
    uint32_t v = 0x80000;
    for (int k = 0; k < T; ++k) {
      const uint8_t* row = a.src + rows[k] * a.srcStep;
      int32_t s = 0;
      for (int t = 0; t < T; ++t) s += wx[t] * row[columns[t] + ch];
      v += Product(wy[k], Low16((s + 128) >> 8));
    }
    out[ch] = VerticalByte(v);
  }
}

template <int T>
void Border(const FixedBorderArgs& a) {
  for (int32_t i = 0; i < a.topRows; ++i)
    for (int32_t j = 0; j < a.width; ++j) BorderPixel<T>(a, i, j);
  const int32_t firstBottom = a.height - a.bottomRows;
  for (int32_t i = a.topRows; i < firstBottom; ++i) {
    for (int32_t j = 0; j < a.leftColumns; ++j) BorderPixel<T>(a, i, j);
    for (int32_t j = a.width - a.rightColumns; j < a.width; ++j) BorderPixel<T>(a, i, j);
  }
  // Starting at the larger of firstBottom and topRows stops a row that lies in both bands from
  // being computed twice. For example, height 5 with topRows 3 and bottomRows 3 gives only rows 3
  // and 4 here.
  for (int32_t i = firstBottom < a.topRows ? a.topRows : firstBottom; i < a.height; ++i)
    for (int32_t j = 0; j < a.width; ++j) BorderPixel<T>(a, i, j);
}

}  // namespace

void FixedRowH4(const uint8_t* row, uint32_t count, const int32_t* columnOffsets,
                const int16_t* weights, int16_t* out) {
  RowH<4>(row, count, columnOffsets, weights, out);
}
void FixedRowH6(const uint8_t* row, uint32_t count, const int32_t* columnOffsets,
                const int16_t* weights, int16_t* out) {
  RowH<6>(row, count, columnOffsets, weights, out);
}
void FixedRowV4(uint8_t* out, uint32_t count, const int16_t* weights, const int16_t* r0,
                const int16_t* r1, const int16_t* r2, const int16_t* r3) {
  const int16_t* rows[4] = {r0, r1, r2, r3};
  RowV<4>(out, count, weights, rows);
}
void FixedRowV6(uint8_t* out, uint32_t count, const int16_t* weights, const int16_t* const* rows) {
  RowV<6>(out, count, weights, rows);
}

void Fixed4InteriorKernel(const uint8_t* src, uint8_t* dst, int64_t srcStep, int64_t dstStep,
                          int32_t width, int32_t height, const int32_t* rowOffsets,
                          const int32_t* columnOffsets, const int16_t* weightsY,
                          const int16_t* weightsX, int16_t* const* rows) {
  Interior<4>(src, dst, srcStep, dstStep, width, height, rowOffsets, columnOffsets, weightsY,
              weightsX, rows);
}
void Fixed6InteriorKernel(const uint8_t* src, uint8_t* dst, int64_t srcStep, int64_t dstStep,
                          int32_t width, int32_t height, const int32_t* rowOffsets,
                          const int32_t* columnOffsets, const int16_t* weightsY,
                          const int16_t* weightsX, int16_t* const* rows) {
  Interior<6>(src, dst, srcStep, dstStep, width, height, rowOffsets, columnOffsets, weightsY,
              weightsX, rows);
}

void Fixed4BorderKernel(const FixedBorderArgs& a) { Border<4>(a); }
void Fixed6BorderKernel(const FixedBorderArgs& a) { Border<6>(a); }

KF_LEVEL_END
