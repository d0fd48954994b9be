// The 32-bit-offset bicubic affine rows of levels 4 and 5 (in-memory and
// transparent forms) and their two run helpers: the pair path (two pixels
// per 256-bit step, Horner weights, columns summed first), the single path
// for an odd last pixel, and the clamped-tap path for edge pixels.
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

inline const uint8_t* Offset(const uint8_t* p, int64_t bytes) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(bytes));
}

// Four channels of one pixel as floats.
inline __m128 Pixel4(const uint8_t* at) {
  int32_t v;
  __builtin_memcpy(&v, at, 4);
  return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}

inline __m128 Lane(__m128 v, int i) {
  switch (i) {
    case 0: return _mm_permute_ps(v, 0x00);
    case 1: return _mm_permute_ps(v, 0x55);
    case 2: return _mm_permute_ps(v, 0xAA);
    default: return _mm_permute_ps(v, 0xFF);
  }
}

// Round to nearest even, saturate to int16, then to 0..255 (NaN and out
// of range become the integer indefinite value, hence 0).
inline void Store4(__m128 s, uint8_t* out) {
  const __m128i w = _mm_packs_epi32(_mm_cvtps_epi32(s), _mm_setzero_si128());
  const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
  __builtin_memcpy(out, &v, 4);
}

// Weights of taps -1..+2 from the 16-float table at one fraction held in
// every lane of t.
inline __m128 HornerWeights(__m128 t, const float* table) {
  return _mm_fmadd_ps(
      _mm_fmadd_ps(_mm_fmadd_ps(_mm_load_ps(table), t, _mm_load_ps(table + 4)), t, _mm_load_ps(table + 8)),
      t, _mm_load_ps(table + 12));
}
inline __m128 PowerWeights(__m128 t, const float* table) {
  const __m128 t2 = _mm_mul_ps(t, t), t3 = _mm_mul_ps(t, t2);
  return _mm_fmadd_ps(t3, _mm_load_ps(table),
                      _mm_fmadd_ps(t2, _mm_load_ps(table + 4),
                                   _mm_fmadd_ps(t, _mm_load_ps(table + 8), _mm_load_ps(table + 12))));
}

// Truncated bases of a pair laid out (x0, y0, x1, y1), clamped into
// lo + 1 .. hi - 2 (lower bound first), and the fractions in float.
struct PairState {
  __m128i base;
  __m128 t;
};

inline PairState TruncatePair(__m256d pos, __m128i lo1, __m128i hi2) {
  PairState s;
  s.base = _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(pos), lo1), hi2);
  s.t = _mm256_cvtpd_ps(_mm256_sub_pd(pos, _mm256_cvtepi32_pd(s.base)));
  return s;
}

// Address of tap (0, 0): base_y x the 32-bit step as a 64-bit product, plus
// four times base_x in 32 bits.
inline const uint8_t* TapOrigin(const uint8_t* src, int32_t step32, int32_t bx, int32_t by) {
  const int64_t rowOff = int64_t{by} * int64_t{step32};
  const int32_t colOff = static_cast<int32_t>(static_cast<uint32_t>(bx) * 4u);
  return Offset(src, rowOff + colOff);
}

// Single path: one pixel, the rows summed first.
inline void SinglePixel(const uint8_t* at, int64_t srcStep, __m128 wx, __m128 wy, uint8_t* out) {
  const __m128 w0 = Lane(wx, 0), w1 = Lane(wx, 1), w2 = Lane(wx, 2), w3 = Lane(wx, 3);
  __m128 row[4];
  for (int r = 0; r < 4; ++r) {
    const uint8_t* p = Offset(at, (r - 1) * srcStep - 4);
    row[r] = _mm_fmadd_ps(Pixel4(p + 12), w3,
                          _mm_fmadd_ps(Pixel4(p + 8), w2,
                                       _mm_fmadd_ps(Pixel4(p), w0, _mm_mul_ps(Pixel4(p + 4), w1))));
  }
  const __m128 s = _mm_fmadd_ps(
      row[1], Lane(wy, 1),
      _mm_fmadd_ps(row[0], Lane(wy, 0), _mm_fmadd_ps(row[2], Lane(wy, 2), _mm_mul_ps(row[3], Lane(wy, 3)))));
  Store4(s, out);
}

// The byte distance of the taps 64 pixels on, for steps of two pixels by
// step2: a turned row walks the source diagonally, which the hardware
// prefetchers do not follow.
inline int64_t TapsAhead(__m256d step2, int64_t srcStep) {
  const __m128i d = _mm_cvttpd_epi32(_mm_mul_pd(_mm256_castpd256_pd128(step2), _mm_set1_pd(32.0)));
  return int64_t{_mm_extract_epi32(d, 1)} * srcStep + 4 * int64_t{_mm_cvtsi128_si32(d)};
}

// Asks for the four tap rows whose tap (0, 0) is at f: the rows a turned
// run enters are cold, and the others were last read one destination row
// back.
inline void PrefetchTapRows(const uint8_t* f, int64_t srcStep) {
  _mm_prefetch(reinterpret_cast<const char*>(f), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(Offset(f, srcStep)), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(Offset(f, 2 * srcStep)), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(Offset(f, 3 * srcStep)), _MM_HINT_T0);
}

#if KF_LEVEL >= 5
// Two pairs per 512-bit step: pairs j and j + 1 from positions stepped
// pair by pair as the pair path steps them. Each pixel's four tap rows are
// widened one row per register (lanes tap k x channel) and summed down the
// rows; a 4 x 4 block transpose then puts tap k of the four pixels in one
// register for the column sum. Returns the position of the pair after the
// last one written.
KF_AVX512_WARNINGS_OFF
__m256d QuadRun(__m256d pos, __m256d step2, int64_t quads, const uint8_t* src, int64_t srcStep,
                int32_t step32, uint8_t* out, const float* spread, __m128i lo1, __m128i hi2) {
  const __m256i lo8 = _mm256_broadcastsi128_si256(lo1), hi8 = _mm256_broadcastsi128_si256(hi2);
  const __m512 g3 = _mm512_broadcast_f32x4(_mm_load_ps(spread));
  const __m512 g2 = _mm512_broadcast_f32x4(_mm_load_ps(spread + 8));
  const __m512 g1 = _mm512_broadcast_f32x4(_mm_load_ps(spread + 16));
  const __m512 g0 = _mm512_broadcast_f32x4(_mm_load_ps(spread + 24));
  const __m512i pickX = _mm512_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2, 4, 4, 4, 4, 6, 6, 6, 6);
  const __m512i pickY = _mm512_add_epi32(pickX, _mm512_set1_epi32(1));
  const __m256i stepV = _mm256_set1_epi64x(step32);
  const int64_t tap00 = -srcStep - 4;
  const int64_t ahead = TapsAhead(step2, srcStep);
  alignas(64) float wyAt[16];
  alignas(32) int64_t offAt[4];
  for (int64_t n = 0; n < quads; ++n) {
    const __m256d pos1 = _mm256_add_pd(pos, step2);
    const __m512d q = _mm512_insertf64x4(_mm512_castpd256_pd512(pos), pos1, 1);
    pos = _mm256_add_pd(pos1, step2);
    const __m256i base = _mm256_min_epi32(_mm256_max_epi32(_mm512_cvttpd_epi32(q), lo8), hi8);
    const __m512 t = _mm512_castps256_ps512(_mm512_cvtpd_ps(_mm512_sub_pd(q, _mm512_cvtepi32_pd(base))));
    const __m512 tx = _mm512_permutexvar_ps(pickX, t), ty = _mm512_permutexvar_ps(pickY, t);
    const __m512 wx = _mm512_fmadd_ps(_mm512_fmadd_ps(_mm512_fmadd_ps(g3, tx, g2), tx, g1), tx, g0);
    _mm512_store_ps(wyAt, _mm512_fmadd_ps(_mm512_fmadd_ps(_mm512_fmadd_ps(g3, ty, g2), ty, g1), ty, g0));
    // Tap (0, 0) offsets: base_y x the 32-bit step in 64 bits, plus four
    // times base_x in 32 bits.
    const __m256i rowOff = _mm256_mul_epi32(_mm256_srli_epi64(base, 32), stepV);
    const __m256i colOff = _mm256_srai_epi64(_mm256_slli_epi64(_mm256_slli_epi32(base, 2), 32), 32);
    _mm256_store_si256(reinterpret_cast<__m256i*>(offAt), _mm256_add_epi64(rowOff, colOff));
    // Read back from memory: a weight broadcast from memory takes a load
    // slot where one from a register takes a shuffle.
    asm("" : "+m"(wyAt), "+m"(offAt));
    PrefetchTapRows(Offset(Offset(src, offAt[0] + tap00), ahead), srcStep);
    __m512 col[4];
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) {
      const uint8_t* a = Offset(src, offAt[p] + tap00);
      __m512 c;
#pragma GCC unroll 4
      for (int r = 0; r < 4; ++r) {
        const __m512 v = _mm512_cvtepi32_ps(
            _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Offset(a, r * srcStep)))));
        const __m512 w = _mm512_set1_ps(wyAt[4 * p + r]);
        c = r == 0 ? _mm512_mul_ps(v, w) : _mm512_fmadd_ps(v, w, c);
      }
      col[p] = c;
    }
    const __m512 h0 = _mm512_shuffle_f32x4(col[0], col[1], 0x44), h1 = _mm512_shuffle_f32x4(col[0], col[1], 0xEE);
    const __m512 h2 = _mm512_shuffle_f32x4(col[2], col[3], 0x44), h3 = _mm512_shuffle_f32x4(col[2], col[3], 0xEE);
    const __m512 k0 = _mm512_shuffle_f32x4(h0, h2, 0x88), k1 = _mm512_shuffle_f32x4(h0, h2, 0xDD);
    const __m512 k2 = _mm512_shuffle_f32x4(h1, h3, 0x88), k3 = _mm512_shuffle_f32x4(h1, h3, 0xDD);
    const __m512 s = _mm512_add_ps(
        _mm512_fmadd_ps(k0, _mm512_permute_ps(wx, 0x00), _mm512_mul_ps(k1, _mm512_permute_ps(wx, 0x55))),
        _mm512_fmadd_ps(k2, _mm512_permute_ps(wx, 0xAA), _mm512_mul_ps(k3, _mm512_permute_ps(wx, 0xFF))));
    // Round, then saturate as the two packs do (below 0 and NaN: 0).
    const __m512i i = _mm512_max_epi32(_mm512_cvtps_epi32(s), _mm512_setzero_si512());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_cvtusepi32_epi8(i));
    out += 16;
  }
  return pos;
}
KF_AVX512_WARNINGS_ON
#endif

// The pair path over columns xFirst..xLast of one row and the single path
// for an odd last pixel (Horner or power weights). Positions start at
// xFirst and xFirst + 1 and step by twice the step per pair.
template <bool kHornerSingle>
int32_t PairRun(int32_t xFirst, int32_t xLast, const uint8_t* src, int64_t srcStep, int32_t step32,
                uint8_t* dstRow, const float* table, const float* spread, int32_t loX, int32_t loY,
                int32_t hiX, int32_t hiY, double sy, double sx, double c3, double c0) {
  if (xLast < xFirst) return 0;
  const __m128i lo1 = _mm_setr_epi32(loX + 1, loY + 1, loX + 1, loY + 1);
  const __m128i hi2 = _mm_setr_epi32(hiX - 2, hiY - 2, hiX - 2, hiY - 2);
  const double xa = xFirst, xb = xa + 1.0;
  __m256d pos = _mm256_setr_pd(std::fma(xa, c0, sx), std::fma(xa, c3, sy), std::fma(xb, c0, sx),
                               std::fma(xb, c3, sy));
  const __m256d step2 = _mm256_setr_pd(c0 + c0, c3 + c3, c0 + c0, c3 + c3);
  const __m256 g3 = _mm256_load_ps(spread), g2 = _mm256_load_ps(spread + 8);
  const __m256 g1 = _mm256_load_ps(spread + 16), g0 = _mm256_load_ps(spread + 24);
  const __m256i bx = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
  const __m256i by = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  // Byte shuffles widening tap k's four channels to four 32-bit lanes.
  __m256i widen[4];
  for (int k = 0; k < 4; ++k) {
    const __m256i m = _mm256_setr_epi8(
        static_cast<char>(4 * k), -1, -1, -1, static_cast<char>(4 * k + 1), -1, -1, -1,
        static_cast<char>(4 * k + 2), -1, -1, -1, static_cast<char>(4 * k + 3), -1, -1, -1,
        static_cast<char>(4 * k), -1, -1, -1, static_cast<char>(4 * k + 1), -1, -1, -1,
        static_cast<char>(4 * k + 2), -1, -1, -1, static_cast<char>(4 * k + 3), -1, -1, -1);
    widen[k] = m;
  }
  const int64_t count = int64_t{xLast} - xFirst + 1;
  uint8_t* out = RowAt(dstRow, 4, xFirst);
  int64_t left = count;
#if KF_LEVEL >= 5
  if (left >= 4) {
    pos = QuadRun(pos, step2, left / 4, src, srcStep, step32, out, spread, lo1, hi2);
    out += 16 * (left / 4);
    left &= 3;
  }
#endif
  const int64_t ahead = TapsAhead(step2, srcStep);
  PairState st = TruncatePair(pos, lo1, hi2);
  for (; left >= 2; left -= 2) {
    const __m256 t8 = _mm256_castps128_ps256(st.t);
    const __m256 tx = _mm256_permutevar8x32_ps(t8, bx), ty = _mm256_permutevar8x32_ps(t8, by);
    const __m256 wx = _mm256_fmadd_ps(_mm256_fmadd_ps(_mm256_fmadd_ps(g3, tx, g2), tx, g1), tx, g0);
    const __m256 wy = _mm256_fmadd_ps(_mm256_fmadd_ps(_mm256_fmadd_ps(g3, ty, g2), ty, g1), ty, g0);
    const uint8_t* a = TapOrigin(src, step32, _mm_extract_epi32(st.base, 0), _mm_extract_epi32(st.base, 1));
    const uint8_t* b = TapOrigin(src, step32, _mm_extract_epi32(st.base, 2), _mm_extract_epi32(st.base, 3));
    PrefetchTapRows(Offset(Offset(a, ahead), -srcStep - 4), srcStep);
    // The next pair's state, computed ahead.
    pos = _mm256_add_pd(pos, step2);
    st = TruncatePair(pos, lo1, hi2);
    __m256 col[4];
#pragma GCC unroll 4
    for (int r = 0; r < 4; ++r) {
      const int64_t off = (r - 1) * srcStep - 4;
      const __m256i bytes = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Offset(a, off)))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(Offset(b, off))), 1);
      __m256 w;
      switch (r) {
        case 0: w = _mm256_permute_ps(wy, 0x00); break;
        case 1: w = _mm256_permute_ps(wy, 0x55); break;
        case 2: w = _mm256_permute_ps(wy, 0xAA); break;
        default: w = _mm256_permute_ps(wy, 0xFF); break;
      }
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        const __m256 p = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, widen[k]));
        col[k] = r == 0 ? _mm256_mul_ps(p, w) : _mm256_fmadd_ps(p, w, col[k]);
      }
    }
    const __m256 s = _mm256_add_ps(
        _mm256_fmadd_ps(col[0], _mm256_permute_ps(wx, 0x00), _mm256_mul_ps(col[1], _mm256_permute_ps(wx, 0x55))),
        _mm256_fmadd_ps(col[2], _mm256_permute_ps(wx, 0xAA), _mm256_mul_ps(col[3], _mm256_permute_ps(wx, 0xFF))));
    const __m256i i = _mm256_cvtps_epi32(s);
    const __m128i w16 = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(w16, w16));
    out += 8;
  }
  if (count & 1) {
    const __m128 tx = _mm_permute_ps(st.t, 0x00), ty = _mm_permute_ps(st.t, 0x55);
    const __m128 wx = kHornerSingle ? HornerWeights(tx, table) : PowerWeights(tx, table);
    const __m128 wy = kHornerSingle ? HornerWeights(ty, table) : PowerWeights(ty, table);
    SinglePixel(TapOrigin(src, step32, _mm_extract_epi32(st.base, 0), _mm_extract_epi32(st.base, 1)),
                srcStep, wx, wy, out);
  }
  return static_cast<int32_t>(count);
}

// Clamped-tap path over columns xFirst..xLast: half-down bases, fraction
// from the unclamped base, every tap clamped into the box, power weights,
// columns summed first (level 4 sums column 1 in its own order).
// `fusedStart` clear: the run starts at the row base plus the rounded
// product (the level-4 replicate rows' inline runs); `lastRows`: the pixel
// is summed as the replicate rows below the spans sum it.
int32_t ClampedRun(const uint8_t* src, int64_t srcStep, int32_t xFirst, int32_t xLast,
                   uint8_t* dstRow, const float* table, int32_t loX, int32_t loY, int32_t hiX,
                   int32_t hiY, double sy, double sx, double c3, double c0,
                   bool fusedStart = true, bool lastRows = false) {
  if (xLast < xFirst) return 0;
  const double x0 = xFirst;
  __m128d pos = fusedStart ? _mm_setr_pd(std::fma(x0, c0, sx), std::fma(x0, c3, sy))
                           : _mm_add_pd(_mm_setr_pd(sx, sy), _mm_mul_pd(_mm_set1_pd(x0), _mm_setr_pd(c0, c3)));
  const __m128d step = _mm_setr_pd(c0, c3);
  const __m128d half = _mm_set1_pd(0.5);
  // A base far outside the box puts all four taps on one bound: limiting
  // it to lo - 2 .. hi + 1 first keeps the tap sums from wrapping.
  auto up = [](int32_t v) { return v < INT32_MAX ? v + 1 : v; };
  const __m128i baseLo = _mm_setr_epi32(loX - 2, loY - 2, 0, 0);
  const __m128i baseHi = _mm_setr_epi32(up(hiX), up(hiY), 0, 0);
  const __m128i tapLoX = _mm_set1_epi32(loX), tapHiX = _mm_set1_epi32(hiX);
  const __m128i tapLoY = _mm_set1_epi32(loY), tapHiY = _mm_set1_epi32(hiY);
  const __m128i offsets = _mm_setr_epi32(-1, 0, 1, 2);
  const int64_t count = int64_t{xLast} - xFirst + 1;
  uint8_t* out = RowAt(dstRow, 4, xFirst);
  for (int64_t n = 0; n < count; ++n) {
    const __m128i base = _mm_cvtpd_epi32(_mm_sub_pd(pos, half));
    const __m128 t = _mm_cvtpd_ps(_mm_sub_pd(pos, _mm_cvtepi32_pd(base)));
    const __m128i bc = _mm_min_epi32(_mm_max_epi32(base, baseLo), baseHi);
    const __m128i cx = _mm_min_epi32(
        _mm_max_epi32(_mm_add_epi32(_mm_shuffle_epi32(bc, 0x00), offsets), tapLoX), tapHiX);
    const __m128i ry = _mm_min_epi32(
        _mm_max_epi32(_mm_add_epi32(_mm_shuffle_epi32(bc, 0x55), offsets), tapLoY), tapHiY);
    const __m128i cb = _mm_slli_epi32(cx, 2);
    const __m128 wx = PowerWeights(_mm_permute_ps(t, 0x00), table);
    const __m128 wy = PowerWeights(_mm_permute_ps(t, 0x55), table);
    const uint8_t* rows[4];
    rows[0] = Offset(src, _mm_extract_epi32(ry, 0) * srcStep);
    rows[1] = Offset(src, _mm_extract_epi32(ry, 1) * srcStep);
    rows[2] = Offset(src, _mm_extract_epi32(ry, 2) * srcStep);
    rows[3] = Offset(src, _mm_extract_epi32(ry, 3) * srcStep);
    const int32_t cols[4] = {_mm_extract_epi32(cb, 0), _mm_extract_epi32(cb, 1),
                             _mm_extract_epi32(cb, 2), _mm_extract_epi32(cb, 3)};
    const __m128 wy0 = Lane(wy, 0), wy1 = Lane(wy, 1), wy2 = Lane(wy, 2), wy3 = Lane(wy, 3);
    __m128 col[4];
    for (int k = 0; k < 4; ++k) {
      const __m128 p0 = Pixel4(rows[0] + cols[k]), p1 = Pixel4(rows[1] + cols[k]);
      const __m128 p2 = Pixel4(rows[2] + cols[k]), p3 = Pixel4(rows[3] + cols[k]);
      if (KF_LEVEL == 4 && k == 1)
        col[k] = _mm_fmadd_ps(p3, wy3, _mm_fmadd_ps(p0, wy0, _mm_fmadd_ps(p1, wy1, _mm_mul_ps(p2, wy2))));
      else
        col[k] = _mm_fmadd_ps(p3, wy3, _mm_fmadd_ps(p2, wy2, _mm_fmadd_ps(p0, wy0, _mm_mul_ps(p1, wy1))));
    }
    const __m128 s =
        lastRows ? _mm_fmadd_ps(col[1], Lane(wx, 1),
                                _mm_fmadd_ps(col[0], Lane(wx, 0),
                                             _mm_fmadd_ps(col[2], Lane(wx, 2), _mm_mul_ps(col[3], Lane(wx, 3)))))
                 : _mm_add_ps(_mm_fmadd_ps(Lane(wx, 0), col[0], _mm_mul_ps(Lane(wx, 1), col[1])),
                              _mm_fmadd_ps(Lane(wx, 2), col[2], _mm_mul_ps(Lane(wx, 3), col[3])));
    Store4(s, out);
    out += 4;
    pos = _mm_add_pd(pos, step);
  }
  return static_cast<int32_t>(count);
}

// Border-tap path over columns xFirst..xLast: floor bases, fraction from
// the base, a tap outside 0..hi (flagged -1) reads the border pixel, power
// weights, columns summed first; `lastRows` sums the columns as the
// constant rows after the inner table do.
int32_t BorderRun(const uint8_t* src, int64_t srcStep, int32_t xFirst, int32_t xLast,
                  uint8_t* dstRow, const float* table, int32_t loX, int32_t loY, int32_t hiX,
                  int32_t hiY, double sy, double sx, double c3, double c0, const uint8_t* border,
                  bool lastRows) {
  if (xLast < xFirst) return 0;
  const double x0 = xFirst;
  __m128d pos = _mm_setr_pd(std::fma(x0, c0, sx), std::fma(x0, c3, sy));
  const __m128d step = _mm_setr_pd(c0, c3);
  const __m128i offsets = _mm_setr_epi32(-1, 0, 1, 2);
  // Signed compares on 32-bit taps: a wrapped tap is negative or above the
  // bound, so it is flagged like any other outside tap.
  const __m128i loXv = _mm_set1_epi32(loX), hiXv = _mm_set1_epi32(hiX);
  const __m128i loYv = _mm_set1_epi32(loY), hiYv = _mm_set1_epi32(hiY);
  const __m128 bp = Pixel4(border);
  const int64_t count = int64_t{xLast} - xFirst + 1;
  uint8_t* out = RowAt(dstRow, 4, xFirst);
  for (int64_t n = 0; n < count; ++n) {
    const __m128i base = _mm_cvtpd_epi32(_mm_floor_pd(pos));
    const __m128 t = _mm_cvtpd_ps(_mm_sub_pd(pos, _mm_cvtepi32_pd(base)));
    const __m128i cx = _mm_add_epi32(_mm_shuffle_epi32(base, 0x00), offsets);
    const __m128i ry = _mm_add_epi32(_mm_shuffle_epi32(base, 0x55), offsets);
    const __m128i cxOut = _mm_or_si128(_mm_cmpgt_epi32(cx, hiXv), _mm_cmpgt_epi32(loXv, cx));
    const __m128i ryOut = _mm_or_si128(_mm_cmpgt_epi32(ry, hiYv), _mm_cmpgt_epi32(loYv, ry));
    const __m128i cf = _mm_or_si128(cx, cxOut), rf = _mm_or_si128(ry, ryOut);
    const __m128 wx = PowerWeights(_mm_permute_ps(t, 0x00), table);
    const __m128 wy = PowerWeights(_mm_permute_ps(t, 0x55), table);
    const int32_t cols[4] = {_mm_extract_epi32(cf, 0), _mm_extract_epi32(cf, 1),
                             _mm_extract_epi32(cf, 2), _mm_extract_epi32(cf, 3)};
    const int32_t rows[4] = {_mm_extract_epi32(rf, 0), _mm_extract_epi32(rf, 1),
                             _mm_extract_epi32(rf, 2), _mm_extract_epi32(rf, 3)};
    auto tap = [&](int k, int r) {
      if ((cols[k] | rows[r]) < 0) return bp;
      return Pixel4(Offset(src, int64_t{rows[r]} * srcStep + int64_t{cols[k]} * 4));
    };
    const __m128 wy0 = Lane(wy, 0), wy1 = Lane(wy, 1), wy2 = Lane(wy, 2), wy3 = Lane(wy, 3);
    __m128 col[4];
    for (int k = 0; k < 4; ++k)
      col[k] = _mm_fmadd_ps(tap(k, 3), wy3,
                            _mm_fmadd_ps(tap(k, 2), wy2, _mm_fmadd_ps(tap(k, 1), wy1, _mm_mul_ps(tap(k, 0), wy0))));
    const __m128 s =
        lastRows ? _mm_fmadd_ps(col[1], Lane(wx, 1),
                                _mm_fmadd_ps(col[0], Lane(wx, 0),
                                             _mm_fmadd_ps(col[2], Lane(wx, 2), _mm_mul_ps(col[3], Lane(wx, 3)))))
                 : _mm_add_ps(_mm_fmadd_ps(col[0], Lane(wx, 0), _mm_mul_ps(col[1], Lane(wx, 1))),
                              _mm_fmadd_ps(col[2], Lane(wx, 2), _mm_mul_ps(col[3], Lane(wx, 3))));
    Store4(s, out);
    out += 4;
    pos = _mm_add_pd(pos, step);
  }
  return static_cast<int32_t>(count);
}

// The level's coefficient table and its spread (two copies of each group)
// for the 256-bit steps.
struct CubicTables {
  alignas(32) float table[16];
  alignas(32) float spread[32];
  CubicTables(double valueB, double valueC) {
    CubicCoeffsBC(valueB, valueC, table);
    SpreadCubicCoeffs(table, spread);
  }
};

}  // namespace

int32_t AffineCubicClampedRun(const uint8_t* src, int64_t srcStep, int32_t xFirst, int32_t xLast,
                              uint8_t* dstRow, const float* coeffTable, const int32_t* lo,
                              const int32_t* hi, const double* rowBase, const double* step) {
  return ClampedRun(src, srcStep, xFirst, xLast, dstRow, coeffTable, lo[1], lo[0], hi[1], hi[0],
                    rowBase[0], rowBase[1], step[0], step[1]);
}

int32_t AffineCubicInnerRun(int32_t xFirst, int32_t xLast, int64_t srcStep, uint8_t* dstRow,
                            const float* spreadTable, const int32_t* lo, const int32_t* hi,
                            const int64_t* srcStep32, const uint8_t* const* srcPair,
                            const double* rowBase, const double* step, const double* step2) {
  (void)step2;  // twice `step`, formed again inside
  alignas(32) float table[16];
  for (int g = 0; g < 4; ++g)
    for (int j = 0; j < 4; ++j) table[4 * g + j] = spreadTable[8 * g + j];
  return PairRun<false>(xFirst, xLast, srcPair[0], srcStep, static_cast<int32_t>(srcStep32[0]), dstRow,
                        table, spreadTable, lo[1], lo[0], hi[1], hi[0], rowBase[0], rowBase[1],
                        step[0], step[1]);
}

int32_t AffineCubicBorderRun(const uint8_t* src, int64_t srcStep, int32_t xFirst, int32_t xLast,
                             uint8_t* dstRow, const float* coeffTable, const int32_t* lo,
                             const int32_t* hi, const double* rowBase, const double* step,
                             const uint8_t* border) {
  return BorderRun(src, srcStep, xFirst, xLast, dstRow, coeffTable, lo[1], lo[0], hi[1], hi[0],
                   rowBase[0], rowBase[1], step[0], step[1], border, false);
}

EngineStatus AffineCubicRowsSpans(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                                  int64_t dstStep, int32_t xFirst, int32_t xLast, int32_t yFirst,
                                  int32_t yLast, const WarpSpan* spans, const double* c, int32_t hiX,
                                  int32_t hiY, double valueB, double valueC) {
  const CubicTables k(valueB, valueC);
  const float* table = k.table;
  const float* spread = k.spread;
  if (yLast < yFirst || spans == nullptr) return StatusNoOverlap;
  const int64_t dstStep32 = static_cast<int32_t>(dstStep);
  const int32_t step32 = static_cast<int32_t>(srcStep);
  const int64_t written = CubicSpanRows(
      yFirst, yLast, spans, xFirst, xLast, c,
      [&](int64_t i, int64_t, int32_t xs, int32_t xe, double sy, double sx) {
        PairRun<true>(xs, xe, src, srcStep, step32, RowAt(dstRow, dstStep32, i), table, spread, -1,
                      -1, hiX, hiY, sy, sx, c[3], c[0]);
      });
  return written != 0 ? StatusOk : StatusNoOverlap;
}

EngineStatus AffineCubicRowsTransparent(
    const uint8_t* src, int64_t srcStep, uint8_t* dstRow, int64_t dstStep, int32_t xFirst,
    int32_t xLast, int32_t rowFirst1, int32_t rowLast1, const WarpSpan* spans1, int32_t rowFirst2,
    int32_t rowLast2, const WarpSpan* spans2, const double* c, int32_t loX, int32_t hiX, int32_t loY,
    int32_t hiY, double valueB, double valueC) {
  const CubicTables k(valueB, valueC);
  const float* table = k.table;
  const float* spread = k.spread;
  if (rowLast1 < rowFirst1 || spans1 == nullptr) return StatusNoOverlap;
  const int64_t dstStep32 = static_cast<int32_t>(dstStep);
  const int32_t step32 = static_cast<int32_t>(srcStep);
  // A box narrower than four taps has no interior block: its table 2
  // stretches take clamped taps too.
  const bool narrowBox = int64_t{hiX} - loX < 3 || int64_t{hiY} - loY < 3;
  const bool haveInner = spans2 != nullptr && rowLast2 >= rowFirst2;
  auto rows = [&](int64_t i, int64_t rowNo, int32_t s1, int32_t e1, double sy, double sx) {
    uint8_t* row = RowAt(dstRow, dstStep32, i);
    if (!haveInner || rowNo < rowFirst2 || rowNo > rowLast2) {
      ClampedRun(src, srcStep, s1, e1, row, table, loX, loY, hiX, hiY, sy, sx, c[3], c[0]);
      return;
    }
    int64_t s2, e2;
    CubicInnerPart(spans2[rowNo - rowFirst2], s1, e1, &s2, &e2);
    auto edge = [&](int32_t from, int32_t to) {
      return ClampedRun(src, srcStep, from, to, row, table, loX, loY, hiX, hiY, sy, sx, c[3], c[0]);
    };
    CubicSplitRun(s1, e1, s2, e2, narrowBox, edge, edge, [&](int32_t from, int32_t to) {
      return PairRun<false>(from, to, src, srcStep, step32, row, table, spread, loX, loY, hiX, hiY,
                            sy, sx, c[3], c[0]);
    });
  };
  const int64_t written = CubicSpanRows(rowFirst1, rowLast1, spans1, xFirst, xLast, c, rows);
  return written != 0 ? StatusOk : StatusNoOverlap;
}

EngineStatus AffineCubicRowsConstant(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                                     int64_t dstStep, int32_t xFirst, int32_t xLast,
                                     int32_t rowFirst1, int32_t rowLast1, const WarpSpan* spans1,
                                     int32_t rowFirst2, int32_t rowLast2, const WarpSpan* spans2,
                                     const double* c, int32_t hiX, int32_t hiY, double valueB,
                                     double valueC, const uint8_t* border) {
  const CubicTables k(valueB, valueC);
  const float* table = k.table;
  const float* spread = k.spread;
  if (rowLast1 < rowFirst1 || spans1 == nullptr) return StatusOk;
  const int64_t dstStep32 = static_cast<int32_t>(dstStep);
  const int32_t step32 = static_cast<int32_t>(srcStep);
  // A box narrower than four taps has no interior block: table 2
  // stretches are tested too.
  const bool narrowBox = hiX < 3 || hiY < 3;
  const bool haveInner = spans2 != nullptr && rowLast2 >= rowFirst2;
  // A run starting right of its end is skipped (every part of it would
  // be empty).
  auto rows = [&](int64_t i, int64_t rowNo, int32_t s1, int32_t e1, double sy, double sx) {
    uint8_t* row = RowAt(dstRow, dstStep32, i);
    if (!haveInner || rowNo > rowLast2) {
      BorderRun(src, srcStep, s1, e1, row, table, 0, 0, hiX, hiY, sy, sx, c[3], c[0], border, true);
      return;
    }
    if (rowNo < rowFirst2) {
      BorderRun(src, srcStep, s1, e1, row, table, 0, 0, hiX, hiY, sy, sx, c[3], c[0], border, false);
      return;
    }
    int64_t s2, e2;
    CubicInnerPart(spans2[rowNo - rowFirst2], s1, e1, &s2, &e2);
    auto edge = [&](int32_t from, int32_t to) {
      return BorderRun(src, srcStep, from, to, row, table, 0, 0, hiX, hiY, sy, sx, c[3], c[0], border,
                       false);
    };
    CubicSplitRun(s1, e1, s2, e2, narrowBox, edge, edge, [&](int32_t from, int32_t to) {
      return PairRun<false>(from, to, src, srcStep, step32, row, table, spread, 0, 0, hiX, hiY, sy, sx,
                            c[3], c[0]);
    });
  };
  CubicSpanRows(rowFirst1, rowLast1, spans1, xFirst, xLast, c, rows);
  return StatusOk;
}

EngineStatus AffineCubicRowsReplicate(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                                      int64_t dstStep, int32_t xFirst, int32_t xLast,
                                      int32_t yFirst, int32_t yLast, int32_t spanRowFirst,
                                      int32_t spanRowLast, const WarpSpan* spans, const double* c,
                                      int32_t hiX, int32_t hiY, double valueB, double valueC) {
  const CubicTables k(valueB, valueC);
  const float* table = k.table;
  const float* spread = k.spread;
  const int64_t dstStep32 = static_cast<int32_t>(dstStep);
  const int32_t step32 = static_cast<int32_t>(srcStep);
  const bool narrowBox = hiX < 3 || hiY < 3;
  const bool haveSpans = spans != nullptr && spanRowLast >= spanRowFirst;
  // The inline runs start at level 4 from the rounded product, at level 5
  // fused.
  constexpr bool kFusedInline = KF_LEVEL >= 5;
  double sy = std::fma(static_cast<double>(yFirst), c[4], c[5]);
  double sx = std::fma(static_cast<double>(yFirst), c[1], c[2]);
  for (int64_t i = 0; i <= int64_t{yLast} - yFirst; ++i, sy += c[4], sx += c[1]) {
    const int64_t rowNo = yFirst + i;
    uint8_t* row = RowAt(dstRow, dstStep32, i);
    if (!haveSpans || rowNo > spanRowLast) {
      ClampedRun(src, srcStep, xFirst, xLast, row, table, 0, 0, hiX, hiY, sy, sx, c[3], c[0],
                 kFusedInline, true);
      continue;
    }
    if (rowNo < spanRowFirst) {
      ClampedRun(src, srcStep, xFirst, xLast, row, table, 0, 0, hiX, hiY, sy, sx, c[3], c[0]);
      continue;
    }
    int64_t ps, qe;
    CubicInnerPart(spans[rowNo - spanRowFirst], xFirst, xLast, &ps, &qe);
    auto lead = [&](int32_t from, int32_t to) {
      return ClampedRun(src, srcStep, from, to, row, table, 0, 0, hiX, hiY, sy, sx, c[3], c[0],
                        kFusedInline, false);
    };
    auto edge = [&](int32_t from, int32_t to) {
      return ClampedRun(src, srcStep, from, to, row, table, 0, 0, hiX, hiY, sy, sx, c[3], c[0]);
    };
    CubicSplitRun(xFirst, xLast, ps, qe, narrowBox, lead, edge, [&](int32_t from, int32_t to) {
      return PairRun<false>(from, to, src, srcStep, step32, row, table, spread, 0, 0, hiX, hiY, sy, sx,
                            c[3], c[0]);
    });
  }
  return StatusOk;
}

KF_LEVEL_END
#endif
