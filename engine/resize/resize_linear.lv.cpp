// Linear (two taps per axis) resize of 8-bit four-channel pixels with
// 14-bit fixed-point weights: the spec builder with its axis tables, the
// driver, the border-strip kernel and the two-pass interior kernel.
//
// The interior filters each source row it needs once into a 16-bit row of
// value x 64 (horizontal pass) and blends two such rows into a destination
// row (vertical pass); both passes are 16 x 16 -> 32-bit multiply-adds.
// Every level writes the same bytes; every level has vector forms of both.
#include <immintrin.h>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/resize/linear_float.h"
#include "engine/resize/resize_frame.h"
#include "engine/resize/resize_spec.h"

// Builds a linear resize spec for four-channel 8-bit pixels and resizes destination tiles with it.
// ResampleInitLinear fills one block with the spec record, a first-tap index table for each axis
// and 14-bit weights; BuildLinearAxisTables also counts the destination positions whose taps fall
// off each source edge. ResampleLinear4x8 validates the call and runs LinearResizeDriver. The
// driver sends non-fixed-weight specs to the float path, lays the tile's offset tables and two row
// buffers in the work buffer, and hands the border-strip kernel and the interior kernel to
// SplitTile as callbacks.
KF_LEVEL_BEGIN

namespace {

// The two weights of an X pair sum to this, and the vertical pass pairs w with WeightOne - w, so
// blending two equal values gives that value back.
constexpr int32_t WeightOne = 16384;  // 1.0 with 14 fraction bits

// ---- Spec builder -----------------------------------------------------------

// Source position of destination centre i: (i + 0.5) * ratio - 0.5, fused
// into one rounding at level 5.
inline double LinearCentre(double i, double ratio) {
#if KF_LEVEL >= 5
  return _mm_cvtsd_f64(_mm_fmsub_sd(_mm_set_sd(i + 0.5), _mm_set_sd(ratio), _mm_set_sd(0.5)));
#else
  return (i + 0.5) * ratio - 0.5;
#endif
}

// Share of the second tap; the 1e-7 lets a product a hair short of a whole
// step still reach it.
inline int32_t LinearWeight(double fraction) {
#if KF_LEVEL >= 5
  // fraction = e - floor(e) lies in [0, 1), so the share lies in 0..16384 and fits the int16
  // tables.
  return TruncateToInt32(
      _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(fraction), _mm_set_sd(16384.0), _mm_set_sd(1e-7))));
#else
  return TruncateToInt32(fraction * 16384.0 + 1e-7);
#endif
}

// Stores each destination position's first source tap in indexTable and its second-tap share w in
// weights. The Y table (xFlag 0) keeps w alone; the X table keeps interleaved (WeightOne - w, w)
// pairs. Any radius other than 1, or an empty destination, only zeroes the border counts.
void BuildLinearAxisTables(ResizeAxis& axis, int16_t* weights, int32_t radius, int32_t xFlag) {
  const double ratio = AxisRatio(axis);
  if (radius != 1 || axis.dstLen == 0) {
    axis.lowBorderCount = 0;
    axis.highBorderCount = 0;
    return;
  }
  // low counts centres below 0, whose first tap is index -1; high counts centres at or past srcLen
  // - 1, whose second tap is srcLen or beyond. Example: srcLen 2 with ratio 0.5 gives centres
  // -0.25, 0.25, 0.75 and 1.25, so low = 1 and high = 1.
  const double lowLimit = static_cast<double>(radius - 1);
  const double highLimit = static_cast<double>(axis.srcLen - radius);
  int32_t low = 0, high = 0;
  for (uint32_t i = 0; i < static_cast<uint32_t>(axis.dstLen); ++i) {
    double e = LinearCentre(static_cast<double>(i), ratio);
    // Floor, not truncation: centre -0.25 gives p = -1 and weight 0.75 x 16384 = 12288, while
    // centre 2.5 (i = 1, ratio 2) gives p = 2 and weight 8192.
    int32_t p = TruncateToInt32(FloorDouble(e));
    axis.indexTable[i] = p;
    int32_t w = LinearWeight(e - static_cast<double>(p));
    if (xFlag) {
      weights[2 * i] = static_cast<int16_t>(WeightOne - w);
      weights[2 * i + 1] = static_cast<int16_t>(w);
    } else {
      weights[i] = static_cast<int16_t>(w);
    }
    if (e < lowLimit) ++low;
    if (e >= highLimit) ++high;
  }
  axis.lowBorderCount = low;
  axis.highBorderCount = high;
}

// Any type but 8-bit returns StatusUnsupportedMode before the block is touched. The block holds
// the spec record, then int32 indexes for Y (dH) and X (dW), then int16 Y weights (dH) and X pairs
// (2 * dW), so it must be sized for all four.
EngineStatus BuildLinearSpec(int64_t sW, int64_t sH, int64_t dW, int64_t dH, int32_t dataType,
                             int32_t magic, void* block) {
  if (dataType != DataType8u) return StatusUnsupportedMode;
  ResizeSpec* spec = SpecRecord(block);
  ClearSpecHeader(spec);
  spec->magic = magic;
  spec->workType = DataType16s;
  spec->method = MethodLinear;
  spec->radiusX = 1;
  spec->radiusY = 1;
  spec->weightFormat = WeightFormatFixed16;
  spec->srcWidth = sW;
  spec->srcHeight = sH;
  spec->dstWidth = dW;
  spec->dstHeight = dH;
  spec->dataType = dataType;
  SetAxisLengths(spec->axisY, sH, dH);
  SetAxisLengths(spec->axisX, sW, dW);
  int32_t* indexY = reinterpret_cast<int32_t*>(spec + 1);
  int32_t* indexX = indexY + dH;
  int16_t* weightsY = reinterpret_cast<int16_t*>(indexX + dW);
  int16_t* pairsX = weightsY + dH;
  spec->axisY.indexTable = indexY;
  spec->axisX.indexTable = indexX;
  spec->axisY.fixedWeights = weightsY;
  spec->axisX.fixedWeights = pairsX;
  // Y keeps one weight per row because the vertical pass rebuilds the pair from w. X stores whole
  // pairs because the horizontal kernels multiply-add one (w0, w1) pair per pixel.
  BuildLinearAxisTables(spec->axisY, weightsY, 1, 0);
  BuildLinearAxisTables(spec->axisX, pairsX, spec->radiusX, 1);
  spec->borderLeft = spec->borderTop = spec->borderRight = spec->borderBottom = 1;
  return StatusOk;
}

// ---- Border strips ------------------------------------------------------------

// v / 16384 rounded half up, except that an odd whole part also rounds up a
// remainder of 8191.
inline uint8_t RoundBorderValue(uint32_t v) {
  // Example: v = 24575 (whole part 1, remainder 8191) gives (24575 + 1 + 8192) >> 14 = 2, while
  // 8191 gives 0. Two equal taps e give v = e x 16384 and return e exactly; the largest v, 255 x
  // 16384, returns 255.
  return static_cast<uint8_t>((v + ((v >> 14) & 1) + 8192) >> 14);
}

inline uint32_t BlendTaps(uint32_t a, uint32_t b, uint32_t wa, uint32_t wb) {
  return a * wa + b * wb;
}

using BorderKernelArgs = TileStripArgs<int16_t>;  // x weights: the column pairs

// Top and bottom strips: a horizontal blend of one source edge row; taps
// that leave the source take its edge column.
void BorderRow(const BorderKernelArgs& a, const uint8_t* row, uint8_t* out) {
  // Offsets count bytes from the row pointer. firstColumn and lastColumn are source columns 0 and
  // srcWidth - 1; lastPair is column srcWidth - 2, the last column whose right neighbour exists.
  const int32_t firstColumn = -a.originXBytes;
  const int32_t lastColumn = 4 * (a.srcWidth - 1) - a.originXBytes;
  const int32_t lastPair = 4 * (a.srcWidth - 2) - a.originXBytes;
  for (int32_t i = 0; i < a.width; ++i) {
    int32_t p = a.columnOffsets[i];
    int32_t left = p, right = p + 4;
    // Taps are clamped only when the tile has left or right strip columns. Both taps then read the
    // edge pixel, so the blend returns it unchanged.
    if (p < firstColumn && a.leftColumns != 0) {
      left = right = firstColumn;
    } else if (p > lastPair && a.rightColumns != 0) {
      left = right = lastColumn;
    }
    // Pairs are read at x0 + i but offsets at i; these rows read a single edge row, so no vertical
    // weight applies.
    uint32_t w0 = static_cast<uint16_t>(a.weightsX[2 * (a.x0 + i)]);
    uint32_t w1 = static_cast<uint16_t>(a.weightsX[2 * (a.x0 + i) + 1]);
    for (int k = 0; k < 4; ++k)
      out[4 * i + k] = RoundBorderValue(BlendTaps(row[left + k], row[right + k], w0, w1));
  }
}

// firstRow steps back originY rows from src, and lastRow steps forward srcHeight - 1 - originY
// rows. They feed the top and bottom strips, which span the full width and so also cover the
// corners. The rows between get their left and right strips from a vertical blend of source rows
// rowOffsets[j] and rowOffsets[j] + 1.
void Fixed2BorderKernel(const BorderKernelArgs& a) {
  const uint8_t* firstRow = a.src - static_cast<int64_t>(a.originY) * a.srcStep;
  const uint8_t* lastRow = a.src + static_cast<int64_t>(a.srcHeight - 1 - a.originY) * a.srcStep;
  for (int32_t j = 0; j < a.topRows; ++j) BorderRow(a, firstRow, a.dst + j * a.dstStep);
  for (int32_t j = a.height - a.bottomRows; j < a.height; ++j)
    BorderRow(a, lastRow, a.dst + j * a.dstStep);
  if (a.leftColumns == 0 && a.rightColumns == 0) return;
  const int32_t firstColumn = -a.originXBytes;
  const int32_t lastColumn = 4 * (a.srcWidth - 1) - a.originXBytes;
  // Left and right strips: a vertical blend of one source edge column.
  for (int32_t j = a.topRows; j < a.height - a.bottomRows; ++j) {
    const uint8_t* upper = a.src + static_cast<int64_t>(a.rowOffsets[j]) * a.srcStep;
    const uint8_t* lower = upper + a.srcStep;
    uint32_t wy = static_cast<uint16_t>(a.weightsY[a.y0 + j]);
    uint8_t* out = a.dst + j * a.dstStep;
    uint8_t edge[4];
    // Each side's value is blended once per row and copied to every strip pixel, since all of them
    // read the same source column.
    for (int k = 0; k < 4; ++k)
      edge[k] = RoundBorderValue(
          BlendTaps(upper[firstColumn + k], lower[firstColumn + k], WeightOne - wy, wy));
    for (int32_t i = 0; i < a.leftColumns; ++i)
      for (int k = 0; k < 4; ++k) out[4 * i + k] = edge[k];
    for (int k = 0; k < 4; ++k)
      edge[k] = RoundBorderValue(
          BlendTaps(upper[lastColumn + k], lower[lastColumn + k], WeightOne - wy, wy));
    for (int32_t i = a.width - a.rightColumns; i < a.width; ++i)
      for (int k = 0; k < 4; ++k) out[4 * i + k] = edge[k];
  }
}

// ---- Interior row kernels -------------------------------------------------------

[[maybe_unused]] inline uint32_t LoadPair(const int16_t* pair) {
  // On little-endian x86 the pair's w0 lands in the low half. A broadcast of this value therefore
  // lines w0 up with each first tap of the interleaved (a, b) bytes in _mm_madd_epi16.
  uint32_t v;
  __builtin_memcpy(&v, pair, 4);
  return v;
}

// Example: taps 100 and 200 with pair (8192, 8192) give (819200 + 1638400 + 128) >> 8 = 9600, that
// is 150 x 64. The largest result, 255 x 64 = 16320, fits int16, so the vector forms' signed packs
// never saturate and the vertical pass reads the values as positive.
inline void FixedRowH2Scalar(const uint8_t* row, int64_t from, int64_t width,
                             const int32_t* columnOffsets, const int16_t* pairs, uint16_t* out) {
  for (int64_t x = from; x < width; ++x) {
    const uint8_t* s = row + columnOffsets[x];
    uint32_t w0 = static_cast<uint16_t>(pairs[2 * x]);
    uint32_t w1 = static_cast<uint16_t>(pairs[2 * x + 1]);
    for (int k = 0; k < 4; ++k)
      out[4 * x + k] = static_cast<uint16_t>((w0 * s[k] + w1 * s[4 + k] + 128) >> 8);
  }
}

// Horizontal pass: per pixel and channel (w0 s[o + k] + w1 s[o + 4 + k] + 128) >> 8.
void FixedRowH2(const uint8_t* row, int64_t width, const int32_t* columnOffsets,
                const int16_t* pairs, uint16_t* out) {
  // Level 5 runs eight-pixel steps and then falls into the four-pixel loop; level 4 runs only that
  // loop; lower levels take two pixels per step. FixedRowH2Scalar ends every level. Each step
  // loads 8 bytes at a pixel's offset, so both taps come in at once.
  int64_t x = 0;
#if KF_LEVEL >= 5
  {
    // Eight pixels per step, as the four-pixel body below in 512 bits (the
    // zero-masking forms avoid GCC 12's false uninitialised warnings).
    const __m512i interleave = _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
    // Lane k holds pixels x + 2k and x + 2k + 1. pickEven spreads pair 2k across lane k for the
    // low pixel and pickOdd spreads pair 2k + 1 for the high one, matching what unpacklo and
    // unpackhi widen. Only dwords 0 to 7 are picked, so the upper half of the cast w is never
    // used.
    const __m512i pickEven = _mm512_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6);
    const __m512i pickOdd = _mm512_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3, 5, 5, 5, 5, 7, 7, 7, 7);
    const __m512i round = _mm512_set1_epi32(128);
    const __m512i zero = _mm512_setzero_si512();
    auto pixelPair = [&](int64_t i) {
      return _mm_unpacklo_epi64(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + columnOffsets[i])),
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + columnOffsets[i + 1])));
    };
    for (; x + 8 <= width; x += 8) {
      // Lanes hold (x, x + 1) through (x + 6, x + 7) in order, so the packed results store
      // straight.
      __m256i low = _mm256_set_m128i(pixelPair(x + 2), pixelPair(x));
      __m256i high = _mm256_set_m128i(pixelPair(x + 6), pixelPair(x + 4));
      __m512i v = _mm512_shuffle_epi8(
          _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(low), high, 1), interleave);
      __m512i w = _mm512_castsi256_si512(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + 2 * x)));
      __m512i lo = _mm512_madd_epi16(_mm512_unpacklo_epi8(v, zero),
                                     _mm512_maskz_permutexvar_epi32(0xFFFF, pickEven, w));
      __m512i hi = _mm512_madd_epi16(_mm512_unpackhi_epi8(v, zero),
                                     _mm512_maskz_permutexvar_epi32(0xFFFF, pickOdd, w));
      lo = _mm512_maskz_srli_epi32(0xFFFF, _mm512_add_epi32(lo, round), 8);
      hi = _mm512_maskz_srli_epi32(0xFFFF, _mm512_add_epi32(hi, round), 8);
      _mm512_storeu_si512(out + 4 * x, _mm512_packs_epi32(lo, hi));
    }
  }
#endif
#if KF_LEVEL >= 4
  // Four pixels per step: both taps of a pixel are 8 neighbouring bytes;
  // interleave them (a0 b0 a1 b1 ...) and multiply-add with the pair.
  const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                              0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  // This is the same lane scheme in 256 bits: dwords 0 and 2 serve the low pixels and 1 and 3 the
  // high ones, so the undefined upper half of the cast w is never read.
  const __m256i pickEven = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
  const __m256i pickOdd = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  const __m256i round = _mm256_set1_epi32(128);
  const __m256i zero = _mm256_setzero_si256();
  for (; x + 4 <= width; x += 4) {
    __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + columnOffsets[x]));
    __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + columnOffsets[x + 1]));
    __m128i p2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + columnOffsets[x + 2]));
    __m128i p3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + columnOffsets[x + 3]));
    __m256i v = _mm256_set_m128i(_mm_unpacklo_epi64(p2, p3), _mm_unpacklo_epi64(p0, p1));
    v = _mm256_shuffle_epi8(v, interleave);
    __m256i w =
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * x)));
    __m256i lo =
        _mm256_madd_epi16(_mm256_unpacklo_epi8(v, zero), _mm256_permutevar8x32_epi32(w, pickEven));
    __m256i hi =
        _mm256_madd_epi16(_mm256_unpackhi_epi8(v, zero), _mm256_permutevar8x32_epi32(w, pickOdd));
    lo = _mm256_srli_epi32(_mm256_add_epi32(lo, round), 8);
    hi = _mm256_srli_epi32(_mm256_add_epi32(hi, round), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * x), _mm256_packs_epi32(lo, hi));
  }
#elif KF_LEVEL >= 1
  // Two pixels per step, as above in 128 bits.
  const __m128i interleave = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m128i round = _mm_set1_epi32(128);
  const __m128i zero = _mm_setzero_si128();
  for (; x + 2 <= width; x += 2) {
    __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + columnOffsets[x]));
    __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + columnOffsets[x + 1]));
    __m128i v = _mm_shuffle_epi8(_mm_unpacklo_epi64(p0, p1), interleave);
    __m128i w0 = _mm_set1_epi32(static_cast<int>(LoadPair(pairs + 2 * x)));
    __m128i w1 = _mm_set1_epi32(static_cast<int>(LoadPair(pairs + 2 * x + 2)));
    __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), w0);
    __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), w1);
    lo = _mm_srli_epi32(_mm_add_epi32(lo, round), 8);
    hi = _mm_srli_epi32(_mm_add_epi32(hi, round), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packs_epi32(lo, hi));
  }
#else
  // SSE2 has no byte shuffle: widen both taps of a pixel to 16 bits
  // (a0 a1 a2 a3 b0 b1 b2 b3) and interleave the halves (a0 b0 a1 b1 ...)
  // for the same multiply-add; two pixels per step.
  const __m128i round = _mm_set1_epi32(128);
  const __m128i zero = _mm_setzero_si128();
  auto taps = [&](int64_t i) {
    const __m128i t = _mm_unpacklo_epi8(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + columnOffsets[i])), zero);
    return _mm_unpacklo_epi16(t, _mm_srli_si128(t, 8));
  };
  for (; x + 2 <= width; x += 2) {
    __m128i w0 = _mm_set1_epi32(static_cast<int>(LoadPair(pairs + 2 * x)));
    __m128i w1 = _mm_set1_epi32(static_cast<int>(LoadPair(pairs + 2 * x + 2)));
    __m128i lo = _mm_madd_epi16(taps(x), w0);
    __m128i hi = _mm_madd_epi16(taps(x + 1), w1);
    lo = _mm_srli_epi32(_mm_add_epi32(lo, round), 8);
    hi = _mm_srli_epi32(_mm_add_epi32(hi, round), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_packs_epi32(lo, hi));
  }
#endif
  FixedRowH2Scalar(row, x, width, columnOffsets, pairs, out);
}

// Rows carry 6 fraction bits and weights carry 14, so the sum has 20 fraction bits and 0x80000 is
// half a unit. Example: U = 9600 (150), L = 12800 (200) and w = 4096 give (52428800 + 117964800 +
// 524288) >> 20 = 163, the 162.5 blend rounded up. The clamp matches the vector forms' saturating
// byte pack.
inline uint8_t BlendRows(uint32_t upper, uint32_t lower, int32_t w) {
  int32_t v =
      (w * static_cast<int32_t>(lower) + (WeightOne - w) * static_cast<int32_t>(upper) + 0x80000) >>
      20;
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Vertical pass: clamp((w L + (16384 - w) U + 0x80000) >> 20) for each of
// `count` values; interleaved (U, L) pairs meet packed (16384 - w, w).
void FixedRowV2(uint8_t* out, int64_t count, int32_t w, const uint16_t* upper,
                const uint16_t* lower) {
  int64_t n = 0;
  // Unpacking (upper, lower) puts U first in each 32-bit pair, so the low half 16384 - w meets U
  // and the high half w meets L. Both halves stay in 0..16384, which keeps them positive for the
  // signed multiply-add.
  const int32_t packed =
      static_cast<int32_t>((static_cast<uint32_t>(w) << 16) | static_cast<uint32_t>(WeightOne - w));
#if KF_LEVEL >= 5
  const __m512i wv = _mm512_set1_epi32(packed);
  const __m512i round = _mm512_set1_epi32(0x80000);
  // Unpack and pack stay inside 128-bit lanes. Qword 2k ends up with results 8k..8k + 7 and qword
  // 2k + 1 with results 32 + 8k..39 + 8k, and this order puts the 64 bytes back in sequence. Level
  // 5 then falls into the 32-value and 16-value loops; the 16-value loop runs at every level.
  const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  // The zero-masking forms avoid GCC 12's false uninitialised warnings.
  auto blend = [&](__m512i pairs) {
    return _mm512_maskz_srai_epi32(0xFFFF, _mm512_add_epi32(_mm512_madd_epi16(pairs, wv), round),
                                   20);
  };
  for (; n + 64 <= count; n += 64) {
    __m512i u0 = _mm512_loadu_si512(upper + n), u1 = _mm512_loadu_si512(upper + n + 32);
    __m512i l0 = _mm512_loadu_si512(lower + n), l1 = _mm512_loadu_si512(lower + n + 32);
    __m512i a = _mm512_packs_epi32(blend(_mm512_unpacklo_epi16(u0, l0)),
                                   blend(_mm512_unpackhi_epi16(u0, l0)));
    __m512i b = _mm512_packs_epi32(blend(_mm512_unpacklo_epi16(u1, l1)),
                                   blend(_mm512_unpackhi_epi16(u1, l1)));
    _mm512_storeu_si512(out + n,
                        _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_packus_epi16(a, b)));
  }
#endif
#if KF_LEVEL >= 4
  {
    const __m256i wv = _mm256_set1_epi32(packed);
    const __m256i round = _mm256_set1_epi32(0x80000);
    auto blend = [&](__m256i pairs) {
      return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, wv), round), 20);
    };
    for (; n + 32 <= count; n += 32) {
      __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + n));
      __m256i u1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper + n + 16));
      __m256i l0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + n));
      __m256i l1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lower + n + 16));
      __m256i a = _mm256_packs_epi32(blend(_mm256_unpacklo_epi16(u0, l0)),
                                     blend(_mm256_unpackhi_epi16(u0, l0)));
      __m256i b = _mm256_packs_epi32(blend(_mm256_unpacklo_epi16(u1, l1)),
                                     blend(_mm256_unpackhi_epi16(u1, l1)));
      // 0xD8 picks qwords (0, 2, 1, 3), the same reordering in 256 bits.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + n),
                          _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
  }
#endif
  {
    const __m128i wv = _mm_set1_epi32(packed);
    const __m128i round = _mm_set1_epi32(0x80000);
    auto blend = [&](__m128i pairs) {
      return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, wv), round), 20);
    };
    for (; n + 16 <= count; n += 16) {
      __m128i u0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + n));
      __m128i u1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + n + 8));
      __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + n));
      __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + n + 8));
      __m128i a =
          _mm_packs_epi32(blend(_mm_unpacklo_epi16(u0, l0)), blend(_mm_unpackhi_epi16(u0, l0)));
      __m128i b =
          _mm_packs_epi32(blend(_mm_unpacklo_epi16(u1, l1)), blend(_mm_unpackhi_epi16(u1, l1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_packus_epi16(a, b));
    }
  }
  for (; n < count; ++n) out[n] = BlendRows(upper[n], lower[n], w);
}

// Two-pass interior: each source row is filtered once into one of two
// buffers; consecutive destination rows reuse the pair they share.
void Fixed2InteriorKernel(const uint8_t* src, uint8_t* dst, int64_t srcStep, int64_t dstStep,
                          int64_t width, int64_t height, const int32_t* rowOffsets,
                          const int32_t* columnOffsets, const int16_t* weightsY,
                          const int16_t* pairsX, uint16_t* rowBufferA, uint16_t* rowBufferB) {
  auto filter = [&](int32_t sourceRow, uint16_t* out) {
    FixedRowH2(src + static_cast<int64_t>(sourceRow) * srcStep, width, columnOffsets, pairsX, out);
  };
  // Invariant: holdsNext holds filtered source row current + 1. Starting with current one below
  // rowOffsets[0] and that row already filtered, the first destination row only has to filter
  // rowOffsets[0] + 1.
  int32_t current = rowOffsets[0] - 1;
  filter(current + 1, rowBufferB);
  uint16_t* holdsNext = rowBufferB;  // the buffer holding row current + 1
  uint16_t* spare = rowBufferA;
  uint16_t* upper = rowBufferB;
  uint16_t* lower = rowBufferA;
  for (int64_t j = 0; j < height; ++j) {
    int32_t d = rowOffsets[j];
    // A new d filters d + 1 into spare and refilters d only if it is not the row already held; the
    // swaps then restore the invariant. Example: offsets 5, 5, 6, 8 filter rows 5, 6, 7, 9 and 8,
    // each once. A falling d simply refilters both rows.
    if (d != current) {
      filter(d + 1, spare);
      if (d != current + 1) filter(d, holdsNext);
      upper = holdsNext;
      lower = spare;
      holdsNext = lower;
      spare = upper;
      current = d;
    }
    FixedRowV2(dst + j * dstStep, 4 * width, weightsY[j], upper, lower);
  }
}

// ---- Driver -------------------------------------------------------------------

EngineStatus LinearResizeDriver(const uint8_t* src, int64_t srcStep, uint8_t* dst, int64_t dstStep,
                                int64_t x0, int64_t y0, int64_t width, int64_t height,
                                uint32_t border, const ResizeSpec& spec, void* workBuffer) {
  // Other weight formats go to the float path before the border type is checked.
  if (spec.weightFormat != WeightFormatFixed16)
    return LinearFloatPath(src, srcStep, dst, dstStep, x0, y0, width, height, border, spec,
                           workBuffer);
  if (!BorderTypeAccepted(border)) return StatusBorderError;
  TileFrame f;
  // The tables start at the work buffer's first 64-byte boundary. The two row buffers follow
  // tablesEnd, each 32-byte aligned and holding 4 * columns values, one per channel of a tile
  // column.
  unsigned char* tablesEnd =
      BeginTileFrame(spec, x0, y0, width, height, AlignUp<void>(workBuffer, 64), 1, f);
  const int16_t* weightsY = spec.axisY.fixedWeights;
  const int16_t* pairsX = spec.axisX.fixedWeights;
  auto interior = [&](int64_t top, int64_t left, int64_t rows, int64_t columns) {
    uint16_t* bufferA = AlignUp<uint16_t>(tablesEnd, 32);
    uint16_t* bufferB = AlignUp<uint16_t>(bufferA + 4 * columns, 32);
    // The offset tables are entered at top and left, and the weight tables at y0 + top and 2 * (x0
    // + left), two entries per column.
    Fixed2InteriorKernel(src, dst + top * dstStep + 4 * left, srcStep, dstStep, columns, rows,
                         f.rowOffsets + top, f.columnOffsets + left, weightsY + y0 + top,
                         pairsX + 2 * (x0 + left), bufferA, bufferB);
  };
  auto strips = [&] {
    Fixed2BorderKernel(StripArgs(src, dst, srcStep, dstStep, spec, f, weightsY, pairsX));
  };
  SplitTile(spec, border, f, strips, interior);
  return StatusOk;
}

}  // namespace

EngineStatus ResampleInitLinear(EngineSize srcSize, EngineSize dstSize, void* spec) {
  if (!spec) return StatusNullPointer;
  EngineStatus status = CheckBuilderSizes(srcSize, dstSize);
  if (status != StatusOk) return status;
  // Two taps per axis need a right and a lower neighbour, so each source side must be at least 2.
  if (srcSize.width < 2 || srcSize.height < 2) return StatusSizeError;
  return BuildLinearSpec(srcSize.width, srcSize.height, dstSize.width, dstSize.height, DataType8u,
                         ResizeSpecMagic, spec);
}

EngineStatus ResampleLinear4x8(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                               EnginePoint dstOffset, EngineSize dstSize, int32_t border,
                               const uint8_t* /*borderValue: no path of a linear spec reads it*/,
                               const void* spec, void* workBuffer) {
  const ResizeSpec* s = nullptr;
  const uint32_t borderType = static_cast<uint32_t>(border);
  EngineStatus status = CheckResizeCall({MethodLinear, false, true}, borderType, src, dst, spec,
                                        workBuffer, dstOffset, dstSize, &s);
  if (status != StatusOk) return status;
  status = LinearResizeDriver(src, srcStep, dst, dstStep, dstOffset.x, dstOffset.y, dstSize.width,
                              dstSize.height, borderType, *s, workBuffer);
  return ResizeCallResult(status, *s, dstSize);
}

KF_LEVEL_END
