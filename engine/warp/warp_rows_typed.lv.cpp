// Nearest and bilinear warp rows (warp_kernel_table.h). The typed nearest
// and bilinear families run the same arithmetic at every level (scalar
// double and float code with the vector forms' rounding); the 8u C1
// bilinear row follows its level group's order of operations.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/core/level.h"
#include "engine/vecmath/fp_control.h"
#include "engine/warp/warp_rows.h"

KF_LEVEL_BEGIN

namespace {

// Conversions with the processor's semantics: NaN and out of range give
// INT_MIN, never undefined behaviour.
inline int32_t TruncD(double v) { return _mm_cvttsd_si32(_mm_set_sd(v)); }
inline int32_t RoundD(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }
inline int32_t TruncF(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }
inline int32_t RoundF(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }
inline float ToFloat(double v) { return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(v))); }

// Address arithmetic in 64 bits, without pointer overflow.
inline const uint8_t* At(const void* base, int64_t offset) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(base) +
                                          static_cast<uintptr_t>(offset));
}
inline uint8_t* AtMut(void* base, int64_t offset) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(base) +
                                    static_cast<uintptr_t>(offset));
}

// Moves of exact size: the last pixel of a row never touches the byte after it.
template <int N>
inline void Move(uint8_t* d, const uint8_t* s) {
  if constexpr (N == 1 || N == 2 || N == 4 || N == 8) {
    std::memcpy(d, s, N);
  } else if constexpr (N == 3) {
    Move<2>(d, s);
    Move<1>(d + 2, s + 2);
  } else if constexpr (N == 6) {
    Move<4>(d, s);
    Move<2>(d + 4, s + 4);
  } else if constexpr (N == 12) {
    Move<8>(d, s);
    Move<4>(d + 8, s + 8);
  } else {
    static_assert(N == 16);
    Move<8>(d, s);
    Move<8>(d + 8, s + 8);
  }
}

// Samples per pixel in an array, samples written per pixel, arrays.
template <int Ch, int Wr, int Pl>
struct Layout {
  static constexpr int channels = Ch;
  static constexpr int written = Wr;
  static constexpr int planes = Pl;
};
using C1 = Layout<1, 1, 1>;
using C3 = Layout<3, 3, 1>;
using C4 = Layout<4, 4, 1>;
using AC4 = Layout<4, 3, 1>;
using P3 = Layout<1, 1, 3>;
using P4 = Layout<1, 1, 4>;

template <class L>
inline void Bases(const void* src, void* dst, const void* (&s)[L::planes],
                  void* (&d)[L::planes]) {
  if constexpr (L::planes == 1) {
    s[0] = src;
    d[0] = dst;
  } else {
    const void* const* sa = static_cast<const void* const*>(src);
    void* const* da = static_cast<void* const*>(dst);
    for (int p = 0; p < L::planes; ++p) {
      s[p] = sa[p];
      d[p] = da[p];
    }
  }
}

// Bytes from a source point to where the destination row two below reads at
// the same column. The rows read the source along slanted lines the hardware
// prefetcher does not follow, and most lines a row reads no row before it has
// read: the rows prefetch there for the rows below.
inline int64_t TwoRowsOn(const double* c, int32_t srcStep, int64_t bpp) {
  return RoundD(2 * c[4]) * static_cast<int64_t>(srcStep) +
         bpp * static_cast<int64_t>(RoundD(2 * c[1]));
}

template <class T, class L>
void NearestRows(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t yFirst,
                 int32_t yLast, const WarpSpan* spans, const double* c) {
  const int64_t rows = static_cast<int64_t>(yLast) - yFirst;
  if (rows < 0) return;
  const void* s[L::planes];
  void* d[L::planes];
  Bases<L>(src, dst, s, d);
  constexpr int64_t bpp = L::channels * static_cast<int64_t>(sizeof(T));
  constexpr int bytes = L::written * static_cast<int>(sizeof(T));
  double bx = yFirst * c[1] + c[2];
  double by = yFirst * c[4] + c[5];
  const int64_t aheadBytes = TwoRowsOn(c, srcStep, bpp);
  for (int64_t i = 0; i <= rows; ++i) {
    const WarpSpan span = spans[i];
    if (span.last >= span.first) {
      double px = (span.first * c[0] + bx) + 0.5;
      double py = (span.first * c[3] + by) + 0.5;
      const int64_t rowOffset = i * dstStep;
      for (int64_t x = span.first; x <= span.last; ++x) {
        const int64_t sx = TruncD(px);
        const int64_t sy = TruncD(py);
        const int64_t at = sy * srcStep + sx * bpp;
        for (int p = 0; p < L::planes; ++p) {
          _mm_prefetch(reinterpret_cast<const char*>(At(At(s[p], at), aheadBytes)), _MM_HINT_T0);
          Move<bytes>(AtMut(d[p], rowOffset + x * bpp), At(s[p], at));
        }
        px += c[0];
        py += c[3];
      }
    }
    bx += c[1];
    by += c[4];
  }
}

enum Blend { FixedQ14, ColumnsFirst, RowsFirst, Lerp };

template <class T>
inline float Sample(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return static_cast<float>(v);
}

KF_AVX512_WARNINGS_OFF
#if KF_LEVEL >= 5
// Eight positions of one axis per step, equal to what the one-pixel form
// reaches by adding c pixel by pixel. Under round-to-nearest, while that chain
// stays inside one binade (one sign and exponent) and off its lower edge,
// every addition adds the same multiple d of the binade's ulp: the sum is
// rounded on a grid the position already lies on. So the lanes are p + k d,
// each sum exact, and the chain's 64 additions per step become one. The
// increment is measured by two additions at the binade's first position;
// a tie at the grid's half step adds alternately two values, which those two
// additions expose. Anything else (binade change, zero, subnormals, NaN,
// another rounding mode) takes the chain itself.
class ChainLanes {
 public:
  // scale: a power of two the lanes come multiplied by (exactly).
  ChainLanes(double start, double c, bool roundsToNearest, double scale)
      : p_(start), c_(c), scale_(scale), nearest_(roundsToNearest) {
    Enter(fp::DoubleBits(start) >> 52);
  }

  // The step's eight positions; the next step starts after them.
  __m512d Next() {
    if (ok_) {
      const double e = p_ + d8_;
      const uint64_t eb = fp::DoubleBits(e);
      // The eighth position must stay in the binade and, moving down, above
      // its lowest value (below it the grid halves); with d = 0 the chain
      // stands still.
      if ((eb >> 52) == top_ && ((eb << 12) != 0 || d8_ == 0.0)) {
        const __m512d lanes = _mm512_add_pd(_mm512_set1_pd(p_ * scale_), kd_);
        p_ = e;
        return lanes;
      }
    }
    alignas(64) double v[8];
    for (int k = 0; k < 8; ++k) {
      v[k] = p_;
      p_ += c_;
    }
    const uint64_t t = fp::DoubleBits(p_) >> 52;
    if (t != top_) Enter(t);
    return _mm512_mul_pd(_mm512_load_pd(v), _mm512_set1_pd(scale_));
  }
  double Position() const { return p_; }

 private:
  void Enter(uint64_t t) {
    top_ = t;
    const uint64_t exponent = t & 0x7FF;
    ok_ = nearest_ && exponent >= 64 && exponent < 0x7FF;
    if (!ok_) return;
    const double d1 = (p_ + c_) - p_;  // exact inside the binade
    const double q = p_ + d1;
    const double d2 = (q + c_) - q;
    ok_ = d1 == d2;
    d8_ = 8.0 * d1;
    // k d is exact wherever p + k d stays in the binade, which the step's
    // test ensures before the lanes are used.
    kd_ = _mm512_mul_pd(_mm512_setr_pd(0, 1, 2, 3, 4, 5, 6, 7), _mm512_set1_pd(d1 * scale_));
  }

  double p_;
  double c_;
  double scale_;
  bool nearest_;
  bool ok_ = false;
  uint64_t top_ = ~uint64_t{0};
  double d8_ = 0.0;
  __m512d kd_ = _mm512_setzero_pd();
};

inline bool RoundsToNearest() { return (fp::ReadMxcsr() & fp::kRoundingField) == 0; }

// 8u C4 bilinear, eight pixels per step: lane k holds pixel k of the step, at
// the position the one-pixel form's chain of additions reaches (ChainLanes).
// Fused: the lanes come as 16384 x and 16384 y and one rounding gives tap and
// weight: rint(16384 x) - 16384 trunc(x) is the one-pixel form's weight, as
// 16384 trunc(x) is even. Where the rounding carries into the next column
// (the one-pixel form's weight 16384 on its right tap), the step takes that
// column with weight 16384 on its left tap instead: the same samples and the
// same sums. Returns the first pixel left; sx, sy come back as its position.
template <bool Fused>
inline int64_t LinearEights8uC4(const uint8_t* s, uint8_t* row, int32_t srcStep, int64_t x,
                                int64_t last, double& sx, double& sy, const double* c,
                                int32_t xMax, int32_t yMax, bool toNearest) {
  const double c0 = c[0], c3 = c[3];
  const double scale = Fused ? 16384.0 : 1.0;
  ChainLanes laneX(sx, c0, toNearest, scale), laneY(sy, c3, toNearest, scale);
  const __m512d q14 = _mm512_set1_pd(16384.0);
  const __m256i xMax8 = _mm256_set1_epi32(xMax), yMax8 = _mm256_set1_epi32(yMax);
  const __m256i one14x8 = _mm256_set1_epi32(16384);
  // Left and right samples of each channel side by side as 16-bit words,
  // L0 R0 L1 R1 ..., of the lane's first pixel pair (even) or second (odd).
  const __m512i evenPairs = _mm512_broadcast_i32x4(
      _mm_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1));
  const __m512i oddPairs = _mm512_broadcast_i32x4(
      _mm_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1));
  const __m512i step64 = _mm512_set1_epi64(srcStep);
  const __m512i round20 = _mm512_set1_epi32(524288);
  const __m512i xyIdx = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i twice = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
  const uint8_t* s1 = At(s, srcStep);
  const int64_t aheadBytes = TwoRowsOn(c, srcStep, 4);
  for (; x + 7 <= last; x += 8) {
    const __m512d X = laneX.Next(), Y = laneY.Next();
    __m256i ix, iy, wx, wy;
    if constexpr (Fused) {
      const __m256i WX = _mm512_cvtpd_epi32(X), WY = _mm512_cvtpd_epi32(Y);
      ix = _mm256_srai_epi32(WX, 14);
      iy = _mm256_srai_epi32(WY, 14);
      ix = _mm256_add_epi32(ix, _mm256_cmpeq_epi32(ix, xMax8));
      iy = _mm256_add_epi32(iy, _mm256_cmpeq_epi32(iy, yMax8));
      wx = _mm256_sub_epi32(WX, _mm256_slli_epi32(ix, 14));
      wy = _mm256_sub_epi32(WY, _mm256_slli_epi32(iy, 14));
    } else {
      ix = _mm512_cvttpd_epi32(X);
      iy = _mm512_cvttpd_epi32(Y);
      ix = _mm256_add_epi32(ix, _mm256_cmpeq_epi32(ix, xMax8));
      iy = _mm256_add_epi32(iy, _mm256_cmpeq_epi32(iy, yMax8));
      wx = _mm512_cvtpd_epi32(_mm512_mul_pd(_mm512_sub_pd(X, _mm512_cvtepi32_pd(ix)), q14));
      wy = _mm512_cvtpd_epi32(_mm512_mul_pd(_mm512_sub_pd(Y, _mm512_cvtepi32_pd(iy)), q14));
    }
    // Weight pairs (16384 - w, w) as one 32-bit lane per pixel.
    const __m512i ux = _mm512_castsi256_si512(
        _mm256_add_epi32(_mm256_sub_epi32(one14x8, wx), _mm256_slli_epi32(wx, 16)));
    const __m512i uy = _mm512_castsi256_si512(
        _mm256_add_epi32(_mm256_sub_epi32(one14x8, wy), _mm256_slli_epi32(wy, 16)));
    // Tap pairs (left pixel, right pixel) of every lane for both rows.
    // Most steps read a small window: 16 pixels from the lowest lane's column
    // less one, the rows of the first and last lanes and the one below. The
    // positions are monotone across the lanes, so the first and last lanes
    // bound them all; the window lies in the source whatever the lanes hold.
    // Each window row is loaded once and the pairs picked by permutes. Other
    // steps gather.
    __m512i r0, r1;
    const int32_t ixA = _mm256_cvtsi256_si32(ix), ixB = _mm256_extract_epi32(ix, 7);
    const int32_t iyA = _mm256_cvtsi256_si32(iy), iyB = _mm256_extract_epi32(iy, 7);
    const int32_t ixLow = ixA < ixB ? ixA : ixB;
    const int32_t bx = ixLow > 0 ? ixLow - 1 : 0;
    const int32_t by = iyA < iyB ? iyA : iyB, ty = iyA < iyB ? iyB : iyA;
    const int32_t ixHigh = ixA < ixB ? ixB : ixA;
    if (by >= 0 && ty < yMax && ty - by <= 6 && bx < xMax && ixHigh - bx <= 14) {
      const int32_t count = xMax - bx + 1;
      const __mmask16 cols = count >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << count) - 1u);
      const __m256i ry = _mm256_sub_epi32(iy, _mm256_set1_epi32(by));
      // Pair index: column from bx in bits 0-3, row from by in bits 4 and up.
      const __m512i idx = _mm512_add_epi32(
          _mm512_permutexvar_epi32(
              twice, _mm512_castsi256_si512(_mm256_add_epi32(
                         _mm256_sub_epi32(ix, _mm256_set1_epi32(bx)), _mm256_slli_epi32(ry, 4)))),
          _mm512_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1));
      const int64_t step = srcStep;
      const uint8_t* rowAt = At(s, by * step + static_cast<int64_t>(bx) * 4);
      // For the rows below (TwoRowsOn), from this window's lowest row: its
      // lines are mostly ones no row has read yet.
      const int64_t ahead = (ty + 1 - by) * step + aheadBytes;
      _mm_prefetch(reinterpret_cast<const char*>(At(rowAt, ahead - 8)), _MM_HINT_T0);
      _mm_prefetch(reinterpret_cast<const char*>(At(rowAt, ahead + 60)), _MM_HINT_T0);
      auto load = [&](const uint8_t* p) {
        return count >= 16 ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi32(cols, p);
      };
      if (ty - by <= 2) {
        // Rows by and by + 1 by one two-table permute (row bit 4), lanes of
        // row by + 2 from a third; no branch. Rows past ty + 1 are never
        // loaded (a repeated row stands in): they would miss for nothing.
        const __m512i p0 = load(rowAt), p1 = load(At(rowAt, step));
        const __m512i p2 = load(At(rowAt, (ty - by >= 1 ? 2 : 1) * step));
        const __m512i p3 = load(At(rowAt, (ty - by + 1) * step));
        const __mmask8 third = _mm256_cmpeq_epi32_mask(ry, _mm256_set1_epi32(2));
        r0 = _mm512_mask_mov_epi64(_mm512_permutex2var_epi32(p0, idx, p1), third,
                                   _mm512_permutexvar_epi32(idx, p2));
        r1 = _mm512_mask_mov_epi64(_mm512_permutex2var_epi32(p1, idx, p2), third,
                                   _mm512_permutexvar_epi32(idx, p3));
      } else {
        __mmask8 above = 0;
        r0 = _mm512_setzero_si512();
        r1 = r0;
        for (int32_t r = 0; r <= ty + 1 - by; ++r, rowAt = At(rowAt, step)) {
          const __m512i sel = _mm512_permutexvar_epi32(idx, load(rowAt));
          // Lanes whose upper row is this one; the lower row of those of the
          // row before.
          const __mmask8 here = _mm256_cmpeq_epi32_mask(ry, _mm256_set1_epi32(r));
          r0 = _mm512_mask_mov_epi64(r0, here, sel);
          r1 = _mm512_mask_mov_epi64(r1, above, sel);
          above = here;
        }
      }
    } else {
      const __m512i off = _mm512_add_epi64(_mm512_mul_epi32(_mm512_cvtepi32_epi64(iy), step64),
                                           _mm512_slli_epi64(_mm512_cvtepi32_epi64(ix), 2));
      r0 = _mm512_i64gather_epi64(off, s, 1);
      r1 = _mm512_i64gather_epi64(off, s1, 1);
    }
    // Both axes' pairs of lane k side by side: ux0 uy0 ux1 uy1 ...
    const __m512i uxy = _mm512_permutex2var_epi32(ux, xyIdx, uy);
    auto half = [&](__m512i a0, __m512i a1, __m512i wX, __m512i wY) {
      // Upper row's sums >> 8 in the low word of each lane, the lower row's
      // in the high word (both below 2^14), for the second multiply-add.
      const __m512i tb = _mm512_mask_blend_epi16(
          0xAAAAAAAA, _mm512_srli_epi32(_mm512_madd_epi16(a0, wX), 8),
          _mm512_slli_epi32(_mm512_madd_epi16(a1, wX), 8));
      return _mm512_srai_epi32(_mm512_add_epi32(_mm512_madd_epi16(tb, wY), round20), 20);
    };
    // Even pixels from the low halves of the 128-bit lanes, odd from the high.
    const __m512i even = half(_mm512_shuffle_epi8(r0, evenPairs), _mm512_shuffle_epi8(r1, evenPairs),
                              _mm512_shuffle_epi32(uxy, _MM_PERM_AAAA),
                              _mm512_shuffle_epi32(uxy, _MM_PERM_BBBB));
    const __m512i odd = half(_mm512_shuffle_epi8(r0, oddPairs), _mm512_shuffle_epi8(r1, oddPairs),
                             _mm512_shuffle_epi32(uxy, _MM_PERM_CCCC),
                             _mm512_shuffle_epi32(uxy, _MM_PERM_DDDD));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(AtMut(row, x * 4)),
                        _mm512_cvtepi16_epi8(_mm512_packs_epi32(even, odd)));
  }
  sx = laneX.Position();
  sy = laneY.Position();
  return x;
}
#endif

#if KF_LEVEL >= 1
// 8u C4 bilinear, four pixels per step (at level 5 eight-pixel steps,
// LinearEights8uC4, go first): the positions are stepped one pixel
// at a time exactly as the one-pixel form steps them (both axes in one
// vector), truncated, edge-ruled and weighted lane by lane with the same
// conversions, and the two Q14 stages are 16-bit multiply-adds whose integer
// sums equal the one-pixel sums. Returns the first pixel left to the caller;
// sx and sy come back as that pixel's position.
inline int64_t LinearQuads8uC4(const uint8_t* s, uint8_t* row, int32_t srcStep, int64_t x,
                               int64_t last, double& sx, double& sy, const double* c,
                               int32_t xMax, int32_t yMax) {
  const double c0 = c[0], c3 = c[3];
  const __m128d C = _mm_set_pd(c3, c0);
  const __m128i vxMax = _mm_set1_epi32(xMax), vyMax = _mm_set1_epi32(yMax);
  const __m128i one14 = _mm_set1_epi32(16384);
  // Left and right samples of each channel side by side: L0 R0 L1 R1 ...
  const __m128i order = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
#if KF_LEVEL >= 5
  if (x + 7 <= last) {
    // With round-to-nearest and positions below 2^17 one rounding of 16384 x
    // gives both tap and weight (LinearEights8uC4).
    const bool toNearest = RoundsToNearest();
    if (toNearest && xMax < 131071 && yMax < 131071)
      x = LinearEights8uC4<true>(s, row, srcStep, x, last, sx, sy, c, xMax, yMax, true);
    else
      x = LinearEights8uC4<false>(s, row, srcStep, x, last, sx, sy, c, xMax, yMax, toNearest);
  }
#endif
  __m128d P = _mm_set_pd(sy, sx);
  alignas(16) int32_t ixs[4], iys[4];
  for (; x + 3 <= last; x += 4) {
    const __m128d P1 = _mm_add_pd(P, C);
    const __m128d P2 = _mm_add_pd(P1, C);
    const __m128d P3 = _mm_add_pd(P2, C);
    const __m128d X01 = _mm_unpacklo_pd(P, P1), Y01 = _mm_unpackhi_pd(P, P1);
    const __m128d X23 = _mm_unpacklo_pd(P2, P3), Y23 = _mm_unpackhi_pd(P2, P3);
    P = _mm_add_pd(P3, C);
#if KF_LEVEL >= 3
    const __m256d X = _mm256_set_m128d(X23, X01), Y = _mm256_set_m128d(Y23, Y01);
    __m128i ix = _mm256_cvttpd_epi32(X), iy = _mm256_cvttpd_epi32(Y);
    ix = _mm_add_epi32(ix, _mm_cmpeq_epi32(ix, vxMax));
    iy = _mm_add_epi32(iy, _mm_cmpeq_epi32(iy, vyMax));
    const __m256d q14 = _mm256_set1_pd(16384.0);
    const __m128i wx = _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_sub_pd(X, _mm256_cvtepi32_pd(ix)), q14));
    const __m128i wy = _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_sub_pd(Y, _mm256_cvtepi32_pd(iy)), q14));
#else
    __m128i ix = _mm_unpacklo_epi64(_mm_cvttpd_epi32(X01), _mm_cvttpd_epi32(X23));
    __m128i iy = _mm_unpacklo_epi64(_mm_cvttpd_epi32(Y01), _mm_cvttpd_epi32(Y23));
    ix = _mm_add_epi32(ix, _mm_cmpeq_epi32(ix, vxMax));
    iy = _mm_add_epi32(iy, _mm_cmpeq_epi32(iy, vyMax));
    const __m128d q14 = _mm_set1_pd(16384.0);
    const __m128i wx = _mm_unpacklo_epi64(
        _mm_cvtpd_epi32(_mm_mul_pd(_mm_sub_pd(X01, _mm_cvtepi32_pd(ix)), q14)),
        _mm_cvtpd_epi32(_mm_mul_pd(_mm_sub_pd(X23, _mm_cvtepi32_pd(_mm_srli_si128(ix, 8))), q14)));
    const __m128i wy = _mm_unpacklo_epi64(
        _mm_cvtpd_epi32(_mm_mul_pd(_mm_sub_pd(Y01, _mm_cvtepi32_pd(iy)), q14)),
        _mm_cvtpd_epi32(_mm_mul_pd(_mm_sub_pd(Y23, _mm_cvtepi32_pd(_mm_srli_si128(iy, 8))), q14)));
#endif
    // Weight pairs (16384 - w, w) as one 32-bit lane per pixel.
    const __m128i ux = _mm_add_epi32(_mm_sub_epi32(one14, wx), _mm_slli_epi32(wx, 16));
    const __m128i uy = _mm_add_epi32(_mm_sub_epi32(one14, wy), _mm_slli_epi32(wy, 16));
    _mm_store_si128(reinterpret_cast<__m128i*>(ixs), ix);
    _mm_store_si128(reinterpret_cast<__m128i*>(iys), iy);
    const uint8_t* p[4];
    for (int k = 0; k < 4; ++k)
      p[k] = At(s, static_cast<int64_t>(iys[k]) * srcStep + static_cast<int64_t>(ixs[k]) * 4);
    auto pairRow = [&](int a, int64_t off) {
      const __m128d lo = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(At(p[a], off))));
      return _mm_shuffle_epi8(
          _mm_castpd_si128(_mm_loadh_pd(lo, reinterpret_cast<const double*>(At(p[a + 1], off)))), order);
    };
    const __m128i r0AB = pairRow(0, 0), r1AB = pairRow(0, srcStep);
    const __m128i r0CD = pairRow(2, 0), r1CD = pairRow(2, srcStep);
#if KF_LEVEL >= 4
    const __m256i hiHalf = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    const __m256i round20 = _mm256_set1_epi32(524288);
    auto two = [&](__m128i r0, __m128i r1, __m256i idx) {
      const __m256i wX = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(ux), idx);
      const __m256i wY = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(uy), idx);
      const __m256i top = _mm256_madd_epi16(_mm256_cvtepu8_epi16(r0), wX);
      const __m256i bottom = _mm256_madd_epi16(_mm256_cvtepu8_epi16(r1), wX);
      // (top >> 8) in the low half of each lane, (bottom >> 8) in the high half.
      const __m256i tb = _mm256_or_si256(_mm256_srli_epi32(top, 8),
                                         _mm256_and_si256(_mm256_slli_epi32(bottom, 8), hiHalf));
      return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(tb, wY), round20), 20);
    };
    const __m256i vAB = two(r0AB, r1AB, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
    const __m256i vCD = two(r0CD, r1CD, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3));
    const __m256i w16 = _mm256_packs_epi32(vAB, vCD);  // A C | B D
    const __m128i bytes = _mm_shuffle_epi32(
        _mm_packus_epi16(_mm256_castsi256_si128(w16), _mm256_extracti128_si256(w16, 1)), 0xD8);
#else
    const __m128i zero = _mm_setzero_si128();
    const __m128i hiHalf = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    const __m128i round20 = _mm_set1_epi32(524288);
    auto one = [&](__m128i r0, __m128i r1, __m128i wX, __m128i wY) {
      const __m128i top = _mm_madd_epi16(r0, wX);
      const __m128i bottom = _mm_madd_epi16(r1, wX);
      const __m128i tb = _mm_or_si128(_mm_srli_epi32(top, 8),
                                      _mm_and_si128(_mm_slli_epi32(bottom, 8), hiHalf));
      return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(tb, wY), round20), 20);
    };
    const __m128i vA = one(_mm_unpacklo_epi8(r0AB, zero), _mm_unpacklo_epi8(r1AB, zero),
                           _mm_shuffle_epi32(ux, 0x00), _mm_shuffle_epi32(uy, 0x00));
    const __m128i vB = one(_mm_unpackhi_epi8(r0AB, zero), _mm_unpackhi_epi8(r1AB, zero),
                           _mm_shuffle_epi32(ux, 0x55), _mm_shuffle_epi32(uy, 0x55));
    const __m128i vC = one(_mm_unpacklo_epi8(r0CD, zero), _mm_unpacklo_epi8(r1CD, zero),
                           _mm_shuffle_epi32(ux, 0xAA), _mm_shuffle_epi32(uy, 0xAA));
    const __m128i vD = one(_mm_unpackhi_epi8(r0CD, zero), _mm_unpackhi_epi8(r1CD, zero),
                           _mm_shuffle_epi32(ux, 0xFF), _mm_shuffle_epi32(uy, 0xFF));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(vA, vB), _mm_packs_epi32(vC, vD));
#endif
    _mm_storeu_si128(reinterpret_cast<__m128i*>(AtMut(row, x * 4)), bytes);
  }
  sx = _mm_cvtsd_f64(P);
  sy = _mm_cvtsd_f64(_mm_unpackhi_pd(P, P));
  return x;
}
#endif

template <class T, class L, Blend B>
void LinearRows(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t yFirst,
                int32_t yLast, const WarpSpan* spans, const double* c, int32_t xMax,
                int32_t yMax) {
  const int64_t rows = static_cast<int64_t>(yLast) - yFirst;
  if (rows < 0) return;
  const void* s[L::planes];
  void* d[L::planes];
  Bases<L>(src, dst, s, d);
  constexpr int64_t ss = sizeof(T);
  constexpr int64_t bpp = L::channels * ss;
  double bx = yFirst * c[1] + c[2];
  double by = yFirst * c[4] + c[5];
  for (int64_t i = 0; i <= rows; ++i) {
    const WarpSpan span = spans[i];
    if (span.last >= span.first) {
      double sx = span.first * c[0] + bx;
      double sy = span.first * c[3] + by;
      const int64_t rowOffset = i * dstStep;
      int64_t x = span.first;
#if KF_LEVEL >= 1
      if constexpr (B == FixedQ14 && L::channels == 4 && L::written == 4 && L::planes == 1)
        x = LinearQuads8uC4(static_cast<const uint8_t*>(s[0]), AtMut(d[0], rowOffset), srcStep, x,
                            span.last, sx, sy, c, xMax, yMax);
#endif
      for (; x <= span.last; ++x) {
        int32_t ix = TruncD(sx);
        int32_t iy = TruncD(sy);
        if (ix == xMax) ix = xMax - 1;
        if (iy == yMax) iy = yMax - 1;
        const double fx = sx - ix;
        const double fy = sy - iy;
        const int64_t offset = static_cast<int64_t>(iy) * srcStep + static_cast<int64_t>(ix) * bpp;
        if constexpr (B == FixedQ14 && L::channels == 4 && L::planes == 1) {
          // All four channels at once: both axes in one vector (the same
          // truncation, edge rule, fraction and weight rounding as the scalar
          // form), two 16-bit multiply-adds per stage.
          const __m128d pos = _mm_set_pd(sy, sx);
          __m128i at = _mm_cvttpd_epi32(pos);
          at = _mm_add_epi32(at, _mm_cmpeq_epi32(at, _mm_setr_epi32(xMax, yMax, 0, 0)));
          const __m128d frac = _mm_sub_pd(pos, _mm_cvtepi32_pd(at));
          const __m128i w = _mm_cvtpd_epi32(_mm_mul_pd(frac, _mm_set1_pd(16384.0)));
          const __m128i pk = _mm_packs_epi32(
              _mm_unpacklo_epi32(_mm_sub_epi32(_mm_set1_epi32(16384), w), w), w);
          const __m128i pairX = _mm_shuffle_epi32(pk, 0x00);
          const __m128i pairY = _mm_shuffle_epi32(pk, 0x55);
          const int64_t at64 = static_cast<int64_t>(_mm_cvtsi128_si32(_mm_srli_si128(at, 4))) *
                                   srcStep +
                               static_cast<int64_t>(_mm_cvtsi128_si32(at)) * bpp;
          const __m128i zero = _mm_setzero_si128();
          const uint8_t* p0 = At(s[0], at64);
          const __m128i r0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)), zero);
          const __m128i r1 = _mm_unpacklo_epi8(
              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(At(p0, srcStep))), zero);
          const __m128i top = _mm_srai_epi32(
              _mm_madd_epi16(_mm_unpacklo_epi16(r0, _mm_srli_si128(r0, 8)), pairX), 8);
          const __m128i bottom = _mm_srai_epi32(
              _mm_madd_epi16(_mm_unpacklo_epi16(r1, _mm_srli_si128(r1, 8)), pairX), 8);
          const __m128i tb = _mm_packs_epi32(top, bottom);
          __m128i v = _mm_madd_epi16(_mm_unpacklo_epi16(tb, _mm_srli_si128(tb, 8)), pairY);
          v = _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(524288)), 20);
          v = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
          const uint32_t bytes4 = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
          uint8_t* out = AtMut(d[0], rowOffset + x * bpp);
          if constexpr (L::written == 4) {
            std::memcpy(out, &bytes4, 4);
          } else {
            std::memcpy(out, &bytes4, 2);
            out[2] = static_cast<uint8_t>(bytes4 >> 16);
          }
          sx += c[0];
          sy += c[3];
          continue;
        }
        for (int p = 0; p < L::planes; ++p) {
          for (int ch = 0; ch < L::written; ++ch) {
            const uint8_t* p00 = At(s[p], offset + ch * ss);
            const uint8_t* p01 = At(p00, srcStep);
            uint8_t* out = AtMut(d[p], rowOffset + x * bpp + ch * ss);
            if constexpr (B == FixedQ14) {
              const int32_t wx = RoundD(fx * 16384.0);
              const int32_t wy = RoundD(fy * 16384.0);
              const int32_t top = (p00[0] * (16384 - wx) + p00[bpp] * wx) >> 8;
              const int32_t bottom = (p01[0] * (16384 - wx) + p01[bpp] * wx) >> 8;
              *out = static_cast<uint8_t>((top * (16384 - wy) + bottom * wy + 524288) >> 20);
            } else {
              const float a = Sample<T>(p00), b = Sample<T>(p00 + bpp);
              const float e = Sample<T>(p01), f = Sample<T>(p01 + bpp);
              const float wx = ToFloat(fx), wy = ToFloat(fy);
              float v;
              if constexpr (B == ColumnsFirst) {
                const float l = a * (1.0f - wy) + e * wy;
                const float r = b * (1.0f - wy) + f * wy;
                v = l * (1.0f - wx) + r * wx;
              } else if constexpr (B == RowsFirst) {
                const float t = a * (1.0f - wx) + b * wx;
                const float u = e * (1.0f - wx) + f * wx;
                v = t * (1.0f - wy) + u * wy;
              } else {
                const float t = a + (b - a) * wx;
                const float u = e + (f - e) * wx;
                v = t + (u - t) * wy;
              }
              if constexpr (sizeof(T) == 2) {
                const uint16_t r = static_cast<uint16_t>(RoundF(v));
                std::memcpy(out, &r, 2);
              } else {
                std::memcpy(out, &v, 4);
              }
            }
          }
        }
        sx += c[0];
        sy += c[3];
      }
    }
    bx += c[1];
    by += c[4];
  }
}

}  // namespace

#define KF_NEAREST_ROW(type, T, lay)                                                    \
  void WarpRowNearest_##type##_##lay(KF_WARP_ROW_PARAMS) {                              \
    (void)xMax, (void)yMax, (void)mapBuffer;                                            \
    NearestRows<T, lay>(src, dst, srcStep, dstStep, yFirst, yLast, spans, coeffs);      \
  }
#define KF_LINEAR_ROW(type, T, lay, blend)                                              \
  void WarpRowLinear_##type##_##lay(KF_WARP_ROW_PARAMS) {                               \
    (void)mapBuffer;                                                                    \
    LinearRows<T, lay, blend>(src, dst, srcStep, dstStep, yFirst, yLast, spans, coeffs, \
                              xMax, yMax);                                              \
  }
#define KF_TYPED_ROWS(type, T, c1blend)                                                 \
  KF_NEAREST_ROW(type, T, C1) KF_NEAREST_ROW(type, T, C3) KF_NEAREST_ROW(type, T, C4)   \
  KF_NEAREST_ROW(type, T, AC4) KF_NEAREST_ROW(type, T, P3) KF_NEAREST_ROW(type, T, P4)  \
  KF_LINEAR_ROW(type, T, C3, (sizeof(T) == 1 ? FixedQ14 : Lerp))                        \
  KF_LINEAR_ROW(type, T, C4, (sizeof(T) == 1 ? FixedQ14 : Lerp))                        \
  KF_LINEAR_ROW(type, T, AC4, (sizeof(T) == 1 ? FixedQ14 : Lerp))                       \
  KF_LINEAR_ROW(type, T, P3, (sizeof(T) == 1 ? FixedQ14 : Lerp))                        \
  KF_LINEAR_ROW(type, T, P4, (sizeof(T) == 1 ? FixedQ14 : Lerp))

KF_TYPED_ROWS(8u, uint8_t, FixedQ14)
KF_TYPED_ROWS(16u, uint16_t, ColumnsFirst)
KF_TYPED_ROWS(32f, float, RowsFirst)
KF_LINEAR_ROW(16u, uint16_t, C1, ColumnsFirst)
KF_LINEAR_ROW(32f, float, C1, RowsFirst)
KF_AVX512_WARNINGS_ON

KF_AVX512_WARNINGS_OFF
// 8u C1 bilinear: one pixel per step at level 0 (double coordinates plus
// epsilon, clamp-with-fraction-1 edge rule, + 0.5 before the vertical term,
// low byte), two at levels 1-2 and four at 3-5 (single-precision coordinates,
// equality edge rule, + 0.5 last, clamp), fused at 4-5. Pixel k of a span
// takes lane k mod n of its step's coordinates.
void WarpRowLinear_8u_C1(KF_WARP_ROW_PARAMS) {
  (void)mapBuffer;
  constexpr int n = KF_LEVEL == 0 ? 1 : KF_LEVEL <= 2 ? 2 : 4;
  constexpr bool fused = KF_LEVEL >= 4;
  const double* c = coeffs;
  if (static_cast<int64_t>(yLast) - yFirst < 0) return;
  const int64_t rows = static_cast<int64_t>(yLast) - yFirst;
  double rx, ry;
  if constexpr (fused) {
    rx = std::fma(c[1], static_cast<double>(yFirst), c[2]);
    ry = std::fma(c[4], static_cast<double>(yFirst), c[5]);
  } else {
    rx = c[1] * yFirst + c[2];
    ry = c[4] * yFirst + c[5];
  }
  const uint8_t* s = static_cast<const uint8_t*>(src);
#if KF_LEVEL >= 5
  const int64_t absStep = srcStep < 0 ? -static_cast<int64_t>(srcStep) : srcStep;
  const bool gather32 =
      xMax >= 4 && (static_cast<int64_t>(yMax) + 1) * absStep + xMax + 2 < (int64_t{1} << 31);
  // Rows below the first that a pass of sixteen pixels reads: the rows its
  // points cross (15 |c3|) and one more.
  const double spread = 15.0 * std::fabs(c[3]);
  const int32_t unroll = spread <= 1.0 ? 2 : spread <= 2.0 ? 3 : 4;
#endif
  for (int64_t i = 0; i <= rows; ++i) {
    const WarpSpan span = spans[i];
    if (span.last >= span.first) {
      uint8_t* out = AtMut(dst, i * dstStep);
      double lx[n], ly[n];
      for (int k = 0; k < n; ++k) {
        if constexpr (n == 2) {
          lx[k] = c[0] * span.first + rx;
          ly[k] = c[3] * span.first + ry;
          if (k == 1) {
            lx[1] = lx[0] + c[0];
            ly[1] = ly[0] + c[3];
          }
        } else if constexpr (fused) {
          const double xk = static_cast<double>(span.first) + k;
          lx[k] = std::fma(xk, c[0], rx);
          ly[k] = std::fma(xk, c[3], ry);
        } else {
          const double xk = static_cast<double>(span.first) + k;
          lx[k] = c[0] * xk + rx;
          ly[k] = c[3] * xk + ry;
        }
      }
      const double stepX = n * c[0], stepY = n * c[3];
      int k = 0;
      int64_t x = span.first;
#if KF_LEVEL >= 5
      // Four steps (sixteen pixels) per pass: each step's lanes are the
      // previous step's plus stepX, as below; the taps come by two 32-bit
      // gathers (16 bits used), read two bytes early where four bytes from ix
      // would pass the last column. Only when every offset fits in 32 bits
      // and the source has at least five columns.
      if (gather32 && x + 15 <= span.last) {
        const __m512d sX = _mm512_set1_pd(stepX), sY = _mm512_set1_pd(stepY);
        const __m256d lx0 = _mm256_loadu_pd(lx), ly0 = _mm256_loadu_pd(ly);
        const __m256d lx1 = _mm256_add_pd(lx0, _mm256_set1_pd(stepX));
        const __m256d ly1 = _mm256_add_pd(ly0, _mm256_set1_pd(stepY));
        __m512d xa = _mm512_insertf64x4(_mm512_castpd256_pd512(lx0), lx1, 1);
        __m512d ya = _mm512_insertf64x4(_mm512_castpd256_pd512(ly0), ly1, 1);
        __m512d xb = _mm512_add_pd(_mm512_add_pd(xa, sX), sX);
        __m512d yb = _mm512_add_pd(_mm512_add_pd(ya, sY), sY);
        const __m512i vxMax = _mm512_set1_epi32(xMax), vyMax = _mm512_set1_epi32(yMax);
        const __m512i vEarly = _mm512_set1_epi32(xMax - 3), one = _mm512_set1_epi32(1);
        const __m512i vStep = _mm512_set1_epi32(srcStep);
        const __m512 half = _mm512_set1_ps(0.5f);
        const __m512i magic = _mm512_set1_epi32(0x4B000000);  // 2^23
        const __m512 bias23 = _mm512_castsi512_ps(magic);
        const uint8_t* s1 = At(s, srcStep);
        for (; x + 15 <= span.last; x += 16) {
          const __m512 fX = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(xa)),
                                               _mm512_cvtpd_ps(xb), 1);
          const __m512 fY = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(ya)),
                                               _mm512_cvtpd_ps(yb), 1);
          __m512i ixv = _mm512_cvttps_epi32(fX), iyv = _mm512_cvttps_epi32(fY);
          ixv = _mm512_mask_sub_epi32(ixv, _mm512_cmpeq_epi32_mask(ixv, vxMax), ixv, one);
          iyv = _mm512_mask_sub_epi32(iyv, _mm512_cmpeq_epi32_mask(iyv, vyMax), iyv, one);
          const __m512 fx = _mm512_sub_ps(fX, _mm512_cvtepi32_ps(ixv));
          const __m512 fy = _mm512_sub_ps(fY, _mm512_cvtepi32_ps(iyv));
          // Per lane a | b << 8 | e << 16 | f << 24: the left and right taps
          // of the upper row, then of the lower.
          __m512i taps;
          // Most passes read a small window: 64 columns from one left of the
          // first or last pixel's column (moved left to end at the last
          // column where the source is that wide), rows of the first and
          // last pixels (eight at most). Each window row is read as 32
          // two-byte words at even columns and 32 at odd ones, so one word
          // permute over the two gives every pixel's (left, right) taps of
          // that row; each pixel keeps the row of its upper taps in the low
          // word of its lane and the next row in the high word:
          // lane = a | b << 8 | e << 16 | f << 24.
          const int32_t ixA = _mm_cvtsi128_si32(_mm512_castsi512_si128(ixv));
          const int32_t ixB = _mm_extract_epi32(_mm512_extracti32x4_epi32(ixv, 3), 3);
          const int32_t iyA = _mm_cvtsi128_si32(_mm512_castsi512_si128(iyv));
          const int32_t iyB = _mm_extract_epi32(_mm512_extracti32x4_epi32(iyv, 3), 3);
          const int32_t ixLow = ixA < ixB ? ixA : ixB;
          int32_t bx = ixLow > 0 ? ixLow - 1 : 0;
          if (bx > xMax - 64) bx = xMax - 64 > 0 ? xMax - 64 : 0;
          const int32_t by = iyA < iyB ? iyA : iyB, ty = iyA < iyB ? iyB : iyA;
          const __m512i dx = _mm512_sub_epi32(ixv, _mm512_set1_epi32(bx));
          const __m512i dy = _mm512_sub_epi32(iyv, _mm512_set1_epi32(by));
          // Every column in the window (unsigned), every row between the
          // first and last pixel's, all above the last source row.
          if (by >= 0 && ty < yMax && ty - by <= 6 && bx < xMax &&
              (_mm512_cmple_epu32_mask(dx, _mm512_set1_epi32(63)) &
               _mm512_cmple_epu32_mask(dy, _mm512_set1_epi32(ty - by))) == 0xFFFF) {
            // Word index: column d at word d / 2 of the even table, or of the
            // odd one (index bit 5); the same word for the low and high half.
            const __m512i w = _mm512_or_si512(_mm512_srli_epi32(dx, 1),
                                              _mm512_slli_epi32(_mm512_and_si512(dx, one), 5));
            const __m512i idx = _mm512_or_si512(w, _mm512_slli_epi32(w, 16));
            // Window row of each word: dy for the low word, dy + 1 for the high.
            const __m512i rowOf = _mm512_add_epi32(_mm512_or_si512(dy, _mm512_slli_epi32(dy, 16)),
                                                   _mm512_set1_epi32(0x10000));
            const int32_t count = xMax - bx + 1;  // columns bx .. xMax, at least 2
            const int32_t last = ty - by + 1;
            const bool fixed = last <= unroll && by + unroll <= yMax;
            // Sources of 65 columns or more take whole 64-byte loads (the
            // window ends at the last column at the latest); narrower ones
            // load only their columns.
            auto gatherRows = [&]<bool Whole>() {
              const __mmask64 even = count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
              const __mmask64 odd = count >= 65 ? ~__mmask64{0} : (__mmask64{1} << (count - 1)) - 1;
              const uint8_t* rowAt = At(s, static_cast<int64_t>(by) * srcStep + bx);
              auto pick = [&](const uint8_t* at) {
                if constexpr (Whole)
                  return _mm512_permutex2var_epi16(_mm512_loadu_si512(at), idx,
                                                   _mm512_loadu_si512(at + 1));
                else
                  return _mm512_permutex2var_epi16(_mm512_maskz_loadu_epi8(even, at), idx,
                                                   _mm512_maskz_loadu_epi8(odd, at + 1));
              };
              // Row 0 of the window fills every word; later rows overwrite theirs.
              __m512i t = pick(rowAt);
              auto row = [&](int32_t r) {
                rowAt = At(rowAt, srcStep);
                t = _mm512_mask_mov_epi16(
                    t, _mm512_cmpeq_epi16_mask(rowOf, _mm512_set1_epi16(static_cast<int16_t>(r))),
                    pick(rowAt));
              };
              auto rows = [&]<int N>() {
                [&]<int... R>(std::integer_sequence<int, R...>) {
                  (row(R + 1), ...);
                }(std::make_integer_sequence<int, N>{});
              };
              // A fixed number of rows per call (from the slope) keeps the
              // branches predictable; a row no pixel uses is read but not kept.
              if (fixed) {
                if (unroll == 2) rows.template operator()<2>();
                else if (unroll == 3) rows.template operator()<3>();
                else rows.template operator()<4>();
              } else {
                for (int32_t r = 1; r <= last; ++r) row(r);
              }
              return t;
            };
            taps = count >= 65 ? gatherRows.template operator()<true>()
                               : gatherRows.template operator()<false>();
          } else {
            const __mmask16 early = _mm512_cmpgt_epi32_mask(ixv, vEarly);
            const __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(iyv, vStep), ixv);
            const __m512i off = _mm512_mask_sub_epi32(at, early, at, _mm512_add_epi32(one, one));
            const __m512i shift = _mm512_maskz_mov_epi32(early, _mm512_set1_epi32(16));
            const __m512i t0 = _mm512_srlv_epi32(_mm512_i32gather_epi32(off, s, 1), shift);
            const __m512i t1 = _mm512_srlv_epi32(_mm512_i32gather_epi32(off, s1, 1), shift);
            taps = _mm512_mask_blend_epi16(0xAAAAAAAA, t0, _mm512_slli_epi32(t1, 16));
          }
          // Each tap byte into the low byte of 2^23's bit pattern: the float
          // 2^23 + tap, exact. Differences of two such are the taps'
          // differences exactly; less 2^23 they are the taps themselves.
          auto biased = [&](int k) {
            return _mm512_castsi512_ps(_mm512_mask_shuffle_epi8(
                magic, 0x1111111111111111ull, taps,
                _mm512_broadcast_i32x4(_mm_setr_epi32(k, 4 + k, 8 + k, 12 + k))));
          };
          const __m512 ba = biased(0), bb = biased(1), be = biased(2), bf = biased(3);
          const __m512 a = _mm512_sub_ps(ba, bias23), e = _mm512_sub_ps(be, bias23);
          const __m512 top = _mm512_fmadd_ps(_mm512_sub_ps(bb, ba), fx, a);
          const __m512 bottom = _mm512_fmadd_ps(_mm512_sub_ps(bf, be), fx, e);
          const __m512 value = _mm512_add_ps(_mm512_fmadd_ps(_mm512_sub_ps(bottom, top), fy, top), half);
          const __m512i v = _mm512_max_epi32(_mm512_cvttps_epi32(value), _mm512_setzero_si512());
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm512_cvtusepi32_epi8(v));
          xa = _mm512_add_pd(_mm512_add_pd(xb, sX), sX);
          ya = _mm512_add_pd(_mm512_add_pd(yb, sY), sY);
          xb = _mm512_add_pd(_mm512_add_pd(xa, sX), sX);
          yb = _mm512_add_pd(_mm512_add_pd(ya, sY), sY);
        }
        _mm256_storeu_pd(lx, _mm512_castpd512_pd256(xa));
        _mm256_storeu_pd(ly, _mm512_castpd512_pd256(ya));
      }
#endif
#if KF_LEVEL >= 1
      // Whole steps of n pixels in one vector, lane by lane the scalar form
      // below; the rest of a span goes through the scalar form.
      __m128d x01 = _mm_loadu_pd(lx), y01 = _mm_loadu_pd(ly), x23 = x01, y23 = y01;
      if constexpr (n == 4) {
        x23 = _mm_loadu_pd(lx + 2);
        y23 = _mm_loadu_pd(ly + 2);
      }
      const __m128d vStepX = _mm_set1_pd(stepX), vStepY = _mm_set1_pd(stepY);
      for (; x + n - 1 <= span.last; x += n) {
        __m128 fX, fY;
        if constexpr (n == 2) {
          fX = _mm_cvtpd_ps(x01);
          fY = _mm_cvtpd_ps(y01);
        } else {
          fX = _mm_movelh_ps(_mm_cvtpd_ps(x01), _mm_cvtpd_ps(x23));
          fY = _mm_movelh_ps(_mm_cvtpd_ps(y01), _mm_cvtpd_ps(y23));
        }
        __m128i ixv = _mm_cvttps_epi32(fX), iyv = _mm_cvttps_epi32(fY);
        ixv = _mm_add_epi32(ixv, _mm_cmpeq_epi32(ixv, _mm_set1_epi32(xMax)));
        iyv = _mm_add_epi32(iyv, _mm_cmpeq_epi32(iyv, _mm_set1_epi32(yMax)));
        const __m128 fx = _mm_sub_ps(fX, _mm_cvtepi32_ps(ixv));
        const __m128 fy = _mm_sub_ps(fY, _mm_cvtepi32_ps(iyv));
        // Two 16-bit loads per pixel: left byte low, right byte high.
        auto taps = [&]<int J>(int32_t& w0, int32_t& w1) {
          const int32_t ixj = _mm_cvtsi128_si32(_mm_srli_si128(ixv, 4 * J));
          const int32_t iyj = _mm_cvtsi128_si32(_mm_srli_si128(iyv, 4 * J));
          const uint8_t* p0 = At(s, static_cast<int64_t>(iyj) * srcStep + ixj);
          uint16_t a16, b16;
          std::memcpy(&a16, p0, 2);
          std::memcpy(&b16, At(p0, srcStep), 2);
          w0 = a16;
          w1 = b16;
        };
        int32_t a0, b0, a1, b1, a2 = 0, b2 = 0, a3 = 0, b3 = 0;
        taps.template operator()<0>(a0, b0);
        taps.template operator()<1>(a1, b1);
        if constexpr (n == 4) {
          taps.template operator()<2>(a2, b2);
          taps.template operator()<3>(a3, b3);
        }
        const __m128i t0 = _mm_setr_epi32(a0, a1, a2, a3);
        const __m128i t1 = _mm_setr_epi32(b0, b1, b2, b3);
        const __m128i low = _mm_set1_epi32(0xFF);
        const __m128 a = _mm_cvtepi32_ps(_mm_and_si128(t0, low));
        const __m128 b = _mm_cvtepi32_ps(_mm_srli_epi32(t0, 8));
        const __m128 e = _mm_cvtepi32_ps(_mm_and_si128(t1, low));
        const __m128 f = _mm_cvtepi32_ps(_mm_srli_epi32(t1, 8));
        __m128 value;
#if KF_LEVEL >= 4
        const __m128 top = _mm_fmadd_ps(_mm_sub_ps(b, a), fx, a);
        const __m128 bottom = _mm_fmadd_ps(_mm_sub_ps(f, e), fx, e);
        value = _mm_add_ps(_mm_fmadd_ps(_mm_sub_ps(bottom, top), fy, top), _mm_set1_ps(0.5f));
#else
        const __m128 top = _mm_add_ps(a, _mm_mul_ps(fx, _mm_sub_ps(b, a)));
        const __m128 bottom = _mm_add_ps(e, _mm_mul_ps(fx, _mm_sub_ps(f, e)));
        value = _mm_add_ps(_mm_add_ps(top, _mm_mul_ps(fy, _mm_sub_ps(bottom, top))),
                           _mm_set1_ps(0.5f));
#endif
        const __m128i v32 = _mm_cvttps_epi32(value);
        const __m128i v8 = _mm_packus_epi16(_mm_packs_epi32(v32, v32), v32);  // clamp 0..255
        const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(v8));
        std::memcpy(out + x, &bytes, n);
        x01 = _mm_add_pd(x01, vStepX);
        y01 = _mm_add_pd(y01, vStepY);
        if constexpr (n == 4) {
          x23 = _mm_add_pd(x23, vStepX);
          y23 = _mm_add_pd(y23, vStepY);
        }
      }
      _mm_storeu_pd(lx, x01);
      _mm_storeu_pd(ly, y01);
      if constexpr (n == 4) {
        _mm_storeu_pd(lx + 2, x23);
        _mm_storeu_pd(ly + 2, y23);
      }
#endif
      for (; x <= span.last; ++x) {
        const double X = lx[k], Y = ly[k];
        int32_t ix, iy;
        float fx, fy;
        if constexpr (KF_LEVEL == 0) {
          const double eps = 1.0000000116860974e-7;
          ix = TruncD(X + eps);
          iy = TruncD(Y + eps);
          if (ix >= xMax) {
            ix = xMax - 1;
            fx = 1.0f;
          } else {
            fx = ToFloat(X) - static_cast<float>(ix);
          }
          if (iy >= yMax) {
            iy = yMax - 1;
            fy = 1.0f;
          } else {
            fy = ToFloat(Y) - static_cast<float>(iy);
          }
        } else {
          const float fX = ToFloat(X), fY = ToFloat(Y);
          ix = TruncF(fX);
          iy = TruncF(fY);
          if (ix == xMax) ix = xMax - 1;
          if (iy == yMax) iy = yMax - 1;
          fx = fX - static_cast<float>(ix);
          fy = fY - static_cast<float>(iy);
        }
        const uint8_t* p0 = At(s, static_cast<int64_t>(iy) * srcStep + ix);
        const uint8_t* p1 = At(p0, srcStep);
        const float a = p0[0], b = p0[1], e = p1[0], f = p1[1];
        int32_t v;
        if constexpr (KF_LEVEL == 0) {
          const float top = a + (b - a) * fx;
          const float bottom = e + fx * (f - e);
          v = TruncF((top + 0.5f) + (bottom - top) * fy) & 0xFF;
        } else {
          float value;
          if constexpr (fused) {
            const float top = std::fma(b - a, fx, a);
            const float bottom = std::fma(f - e, fx, e);
            value = std::fma(bottom - top, fy, top) + 0.5f;
          } else {
            const float top = a + fx * (b - a);
            const float bottom = e + fx * (f - e);
            value = (top + fy * (bottom - top)) + 0.5f;
          }
          v = TruncF(value);
          v = v < 0 ? 0 : v > 255 ? 255 : v;
        }
        out[x] = static_cast<uint8_t>(v);
        lx[k] += stepX;
        ly[k] += stepY;
        k = (k + 1) % n;
      }
    }
    rx += c[1];
    ry += c[4];
  }
}

KF_AVX512_WARNINGS_ON

KF_LEVEL_END
