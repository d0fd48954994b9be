// Catmull-Rom warp rows with clamped edges: interior points (all sixteen
// taps inside the source) through the remap's interior recipe of this level
// (level 0: the double-precision block helper), every other point through
// this level's clamped block helper, so every listed pixel is written.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "engine/core/level.h"
#include "engine/remap/catmull_rom_blocks.h"
#include "engine/remap/catmull_rom_point.h"
#include "engine/warp/warp_rows.h"

KF_LEVEL_BEGIN

namespace {

#if KF_LEVEL == 0
// Level 0: one pixel per step, the interior through the double-precision
// block helper, the edge through the clamped one.
template <class Px, class Layout>
void CatmullRomRows(const void* srcv, void* dst, int32_t srcStep, int32_t dstStep,
                    int32_t yFirst, int32_t yLast, const WarpSpan* spans, const double* c,
                    int32_t xMax, int32_t yMax) {
  using S = typename Px::Sample;
  constexpr int32_t ch = Layout::stride;
  const S* src = static_cast<const S*>(srcv);
  // Returns when yLast < yFirst. The difference is taken in 64 bits so that extreme row numbers
  // cannot overflow.
  if (static_cast<int64_t>(yLast) - yFirst < 0) return;
  const int64_t rows = static_cast<int64_t>(yLast) - yFirst;
  // This is the source point of column 0 in row yFirst: x' = c0·x + c1·y + c2 and y' = c3·x + c4·y
  // + c5. It moves by (c1, c4) for each output row.
  double bx = c[1] * yFirst + c[2];
  double by = c[4] * yFirst + c[5];
  for (int64_t i = 0; i <= rows; ++i) {
    // spans[i] belongs to output row yFirst + i. An empty span (last < first) writes nothing, but
    // the row origin still advances.
    const WarpSpan span = spans[i];
    if (span.last >= span.first) {
      S* row = reinterpret_cast<S*>(reinterpret_cast<uintptr_t>(dst) +
                                    static_cast<uintptr_t>(i * dstStep));
      // The point is formed once at span.first and then stepped by (c0, c3) per pixel, so rounding
      // accumulates along the span.
      double sx = c[0] * span.first + bx;
      double sy = c[3] * span.first + by;
      for (int64_t x = span.first; x <= span.last; ++x) {
        S* pixel = row + x * ch;
        // Truncates toward zero after adding a 1e-7 bias, so a point such as 2.99999999 takes base
        // 3. The fraction then uses the unbiased sx and can be slightly negative.
        const int32_t ix = _mm_cvttsd_si32(_mm_set_sd(sx + 1e-7));
        const int32_t iy = _mm_cvttsd_si32(_mm_set_sd(sy + 1e-7));
        const float tx = _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(sx - ix)));
        const float ty = _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(sy - iy)));
        // A point is interior when its 4×4 taps at base-1 to base+2 lie in 0..xMax and 0..yMax.
        // For example, xMax = 9 accepts ix 1 to 7. The test is done in 64 bits so that xMax - 2
        // cannot wrap.
        const bool interior = ix >= 1 && int64_t{ix} <= int64_t{xMax} - 2 && iy >= 1 &&
                              int64_t{iy} <= int64_t{yMax} - 2;
        if (interior) {
          // Points at the top-left tap (ix-1, iy-1). The row offset is applied in bytes through
          // StepBytes.
          const S* block = catmull_rom_detail::StepBytes(src, int64_t{iy - 1} * srcStep) +
                           int64_t{ix - 1} * ch;
          catmull_rom_detail::Block(block, srcStep, ch, pixel, ch, tx, ty);
        } else {
          // Any non-interior point, including negative ones (truncation maps -0.5 to base 0), goes
          // here with its full-precision coordinates and a source size of xMax + 1 by yMax + 1.
          CatmullRomClampedPoint(src, srcStep, ch, pixel, ch, sx, sy, tx, ty, xMax + 1,
                                 yMax + 1);
        }
        sx += c[0];
        sy += c[3];
      }
    }
    bx += c[1];
    by += c[4];
  }
}
#else

// The weights of four fractions at once, lane by lane the interior recipe
// of this level (fused w1 and w2 at levels 4-5).
[[maybe_unused]] inline void Weights4(__m128 t, __m128 w[4]) {
  using catmull_rom_point_detail::VNeg;
  // With u = t/2 and v = t-1: w0 = -v²u, w1 = 1 + (3t² - 5t)u, w2 = u(1 + 4t - 3t²), w3 = t·v·u.
  // At t = 0.5 these give -0.0625, 0.5625, 0.5625, -0.0625, which sum to 1.
  const __m128 u = _mm_mul_ps(_mm_set1_ps(0.5f), t);
  const __m128 v = _mm_sub_ps(t, _mm_set1_ps(1.0f));
  const __m128 q = _mm_mul_ps(_mm_set1_ps(3.0f), _mm_mul_ps(t, t));
  const __m128 vu = _mm_mul_ps(v, u);
  w[0] = VNeg(_mm_mul_ps(v, vu));
#if KF_LEVEL >= 4
  // This is the same w1 as the unfused branch, with the inner (3t² - 5t) and the outer
  // multiply-add each fused. Results can differ from the unfused branch in the last bits.
  w[1] = _mm_fmadd_ps(_mm_fmadd_ps(_mm_set1_ps(-5.0f), t, q), u, _mm_set1_ps(1.0f));
  w[2] = _mm_mul_ps(u, _mm_fmadd_ps(VNeg(_mm_fmadd_ps(_mm_set1_ps(3.0f), t, _mm_set1_ps(-4.0f))),
                                    t, _mm_set1_ps(1.0f)));
#else
  w[1] = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(q, _mm_mul_ps(_mm_set1_ps(5.0f), t)), u),
                    _mm_set1_ps(1.0f));
  w[2] = _mm_mul_ps(u, _mm_add_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(4.0f), t), q),
                                  _mm_set1_ps(1.0f)));
#endif
  w[3] = _mm_mul_ps(t, vu);
}

#if KF_LEVEL >= 3
// An interior 32f pair, pixel A in the low 128 bits and B in the high ones;
// t = (txA, tyA, txB, tyB). C1: row sums in pairs, total across, unfused at
// every level; C3 and C4: channels in lanes, rows in pairs (levels 4-5: rows
// 0 and 2 fused pairs, 1 and 3 the chain, total fused pairs).
template <int Ch>
inline void Pair32f(const float* blockA, const float* blockB, int32_t srcStep, float* pixelA,
                    float* pixelB, __m128 t) {
  using catmull_rom_detail::StepBytes;
  // The lanes of t, and so of each w[k], are (txA, tyA, txB, tyB).
  __m128 w[4];
  Weights4(t, w);
  if constexpr (Ch == 1) {
    // a01 = (w0xA, w1xA, w0yA, w1yA) and a23 likewise. movelh collects pixel A's four x weights
    // and movehl its four y weights; b01 and b23 do the same for pixel B in the high half.
    const __m128 a01 = _mm_unpacklo_ps(w[0], w[1]), b01 = _mm_unpackhi_ps(w[0], w[1]);
    const __m128 a23 = _mm_unpacklo_ps(w[2], w[3]), b23 = _mm_unpackhi_ps(w[2], w[3]);
    const __m256 wx = _mm256_setr_m128(_mm_movelh_ps(a01, a23), _mm_movelh_ps(b01, b23));
    const __m256 wy = _mm256_setr_m128(_mm_movehl_ps(a23, a01), _mm_movehl_ps(b23, b01));
    // Each row loads that row's four consecutive C1 taps for A and B and scales them by the x
    // weights.
    __m256 m[4];
    for (int row = 0; row < 4; ++row)
      m[row] = _mm256_mul_ps(
          _mm256_setr_m128(_mm_loadu_ps(StepBytes(blockA, int64_t{row} * srcStep)),
                           _mm_loadu_ps(StepBytes(blockB, int64_t{row} * srcStep))),
          wx);
    // Two levels of hadd leave the row sums (S0, S1, S2, S3) in each 128-bit half. After scaling
    // by the y weights, the two shuffles add (p0 + p2) to (p1 + p3) into lane 0 of each half.
    const __m256 sums = _mm256_hadd_ps(_mm256_hadd_ps(m[0], m[1]), _mm256_hadd_ps(m[2], m[3]));
    const __m256 prod = _mm256_mul_ps(wy, sums);
    const __m256 pair = _mm256_add_ps(prod, _mm256_shuffle_ps(prod, prod, _MM_SHUFFLE(3, 2, 3, 2)));
    const __m256 value = _mm256_add_ps(pair, _mm256_shuffle_ps(pair, pair, _MM_SHUFFLE(1, 1, 1, 1)));
    _mm_store_ss(pixelA, _mm256_castps256_ps128(value));
    _mm_store_ss(pixelB, _mm256_extractf128_ps(value, 1));
  } else {
    // permutevar_ps indexes within each 128-bit half. Index 0 in the low half picks A's x weight
    // and index 2 in the high half picks B's, broadcasting one weight per pixel. The indices 1 and
    // 3 do the same for y.
    const __m256i xLanes = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
    const __m256i yLanes = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
    __m256 wx[4], wy[4];
    for (int k = 0; k < 4; ++k) {
      const __m256 both = _mm256_setr_m128(w[k], w[k]);
      wx[k] = _mm256_permutevar_ps(both, xLanes);
      wy[k] = _mm256_permutevar_ps(both, yLanes);
    }
    auto taps = [](const float* ra, const float* rb, int i) {
      // For C3, tap i starts at sample 3·i, so a load at 9 would read one float past the block
      // row's 12 samples. Loading 8..11 and shuffling lanes (1, 2, 3, 3) puts samples 9, 10, 11 in
      // lanes 0 to 2.
      if (Ch == 3 && i == 3) {  // the last tap ends the row's 12 samples: load 8..11, shift
        const __m256 v = _mm256_setr_m128(_mm_loadu_ps(ra + 8), _mm_loadu_ps(rb + 8));
        return _mm256_permute_ps(v, _MM_SHUFFLE(3, 3, 2, 1));
      }
      // For C3, lane 3 picks up the next tap's first sample. That lane is never stored.
      return _mm256_setr_m128(_mm_loadu_ps(ra + Ch * i), _mm_loadu_ps(rb + Ch * i));
    };
    __m256 s[4];
    for (int row = 0; row < 4; ++row) {
      const float* ra = StepBytes(blockA, int64_t{row} * srcStep);
      const float* rb = StepBytes(blockB, int64_t{row} * srcStep);
      const __m256 p0 = taps(ra, rb, 0), p1 = taps(ra, rb, 1), p2 = taps(ra, rb, 2),
                   p3 = taps(ra, rb, 3);
#if KF_LEVEL >= 4
      // The grouping of additions fixes each rounding, so reordering these sums changes low bits
      // of the output.
      if (row == 0 || row == 2)
        s[row] = _mm256_add_ps(_mm256_fmadd_ps(p0, wx[0], _mm256_mul_ps(p1, wx[1])),
                               _mm256_fmadd_ps(p2, wx[2], _mm256_mul_ps(p3, wx[3])));
      else
        s[row] = _mm256_fmadd_ps(
            p0, wx[0],
            _mm256_fmadd_ps(p1, wx[1], _mm256_fmadd_ps(p2, wx[2], _mm256_mul_ps(p3, wx[3]))));
#else
      s[row] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(p0, wx[0]), _mm256_mul_ps(p1, wx[1])),
                             _mm256_add_ps(_mm256_mul_ps(p2, wx[2]), _mm256_mul_ps(p3, wx[3])));
#endif
    }
#if KF_LEVEL >= 4
    const __m256 value = _mm256_add_ps(_mm256_fmadd_ps(s[0], wy[0], _mm256_mul_ps(s[1], wy[1])),
                                       _mm256_fmadd_ps(s[2], wy[2], _mm256_mul_ps(s[3], wy[3])));
#else
    const __m256 value =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(s[0], wy[0]), _mm256_mul_ps(s[1], wy[1])),
                      _mm256_add_ps(_mm256_mul_ps(s[2], wy[2]), _mm256_mul_ps(s[3], wy[3])));
#endif
    const __m128 va = _mm256_castps256_ps128(value), vb = _mm256_extractf128_ps(value, 1);
    if constexpr (Ch == 4) {
      _mm_storeu_ps(pixelA, va);
      _mm_storeu_ps(pixelB, vb);
    } else {
      // C3 stores only three floats per pixel, a 64-bit low pair plus lane 2, so the fourth lane
      // never reaches the destination.
      _mm_storel_pi(reinterpret_cast<__m64*>(pixelA), va);
      _mm_store_ss(pixelA + 2, _mm_movehl_ps(va, va));
      _mm_storel_pi(reinterpret_cast<__m64*>(pixelB), vb);
      _mm_store_ss(pixelB + 2, _mm_movehl_ps(vb, vb));
    }
  }
}
#endif

// a * b + c for both axes in the level's order: fused at levels 4-5 (the row
// origin and a span's first point).
inline __m128d LevelMulAdd(__m128d a, __m128d b, __m128d c) {
#if KF_LEVEL >= 4
  return _mm_fmadd_pd(a, b, c);
#else
  return _mm_add_pd(_mm_mul_pd(a, b), c);
#endif
}

// Levels 1-5: the point and the row origin as vectors of two doubles; tap
// bases and fractions of both axes by one conversion each. 32f pixels go in
// pairs at levels 3-5 (a pair is interior only when both pixels are); 8u C4
// pixels at levels 4-5 also go two at a time, each keeping its own path.
template <class Px, class Layout>
void CatmullRomRows(const void* srcv, void* dst, int32_t srcStep, int32_t dstStep,
                    int32_t yFirst, int32_t yLast, const WarpSpan* spans, const double* c,
                    int32_t xMax, int32_t yMax) {
  using S = typename Px::Sample;
  constexpr int32_t ch = Layout::stride;
  const S* src = static_cast<const S*>(srcv);
  if (static_cast<int64_t>(yLast) - yFirst < 0) return;
  const int64_t rows = static_cast<int64_t>(yLast) - yFirst;
  // step moves one output pixel and rowStep one output row. origin is the source point of column 0
  // in row yFirst, with x in the low lane and y in the high lane.
  const __m128d step = _mm_setr_pd(c[0], c[3]), rowStep = _mm_setr_pd(c[1], c[4]);
  const __m128d yF = _mm_set1_pd(static_cast<double>(yFirst));
  __m128d origin = LevelMulAdd(rowStep, yF, _mm_setr_pd(c[2], c[5]));
  // Interior: 0 < base < max - 1 on both axes (max - 1 without wrapping).
  const int32_t xHi = static_cast<int32_t>(std::max<int64_t>(int64_t{xMax} - 1, INT32_MIN));
  const int32_t yHi = static_cast<int32_t>(std::max<int64_t>(int64_t{yMax} - 1, INT32_MIN));
  const __m128i hi = _mm_setr_epi32(xHi, yHi, xHi, yHi), zero = _mm_setzero_si128();
  const __m128d eps = _mm_set1_pd(1e-7);
  // Compares the four signed lanes (xA, yA, xB, yB). Mask bit k is set when lane k is inside, so 3
  // means the first point is interior, 0xC the second, and 0xF both.
  auto interiorMask = [&](__m128i base) {
    const __m128i in = _mm_and_si128(_mm_cmpgt_epi32(base, zero), _mm_cmplt_epi32(base, hi));
    return _mm_movemask_ps(_mm_castsi128_ps(in));
  };
  auto blockAt = [&](__m128i base, int lane) {
    // Lane 1 shifts by 8 bytes so that the second point's x and y become the low two ints.
    const __m128i b = lane == 0 ? base : _mm_srli_si128(base, 8);
    const int32_t ix = _mm_cvtsi128_si32(b);
    const int32_t iy = _mm_cvtsi128_si32(_mm_srli_si128(b, 4));
    return catmull_rom_detail::StepBytes(src, int64_t{iy - 1} * srcStep) + int64_t{ix - 1} * ch;
  };
  auto edge = [&](__m128d pos, __m128 t, S* pixel) {
    // Takes x from the low double and y from the high one, and tx, ty from float lanes 0 and 1.
    // The clamped helper receives the unbiased position.
    CatmullRomClampedPoint(src, srcStep, ch, pixel, ch, _mm_cvtsd_f64(pos),
                           _mm_cvtsd_f64(_mm_unpackhi_pd(pos, pos)), _mm_cvtss_f32(t),
                           _mm_cvtss_f32(_mm_shuffle_ps(t, t, _MM_SHUFFLE(1, 1, 1, 1))),
                           xMax + 1, yMax + 1);
  };
  [[maybe_unused]] constexpr bool pairs32f = KF_LEVEL >= 3 && Px::type == RemapType32f;
  [[maybe_unused]] constexpr bool pairs8u = KF_LEVEL >= 4 && Px::type == RemapType8u && ch == 4;
  for (int64_t i = 0; i <= rows; ++i) {
    const WarpSpan span = spans[i];
    if (span.last >= span.first) {
      S* row = reinterpret_cast<S*>(reinterpret_cast<uintptr_t>(dst) +
                                    static_cast<uintptr_t>(i * dstStep));
      const __m128d first = _mm_set1_pd(static_cast<double>(span.first));
      // Forms the span's first source point once per span. Later pixels add step, as at level 0.
      __m128d pos = LevelMulAdd(step, first, origin);
      int64_t x = span.first;
#if KF_LEVEL >= 3
      if constexpr (pairs32f || pairs8u) {
        auto pairAt = [&](int64_t px) {
          // posB is the next pixel's point. Both are biased by 1e-7 and truncated together into
          // (xA, yA, xB, yB). The fractions are the biased values rounded to float minus the float
          // bases.
          const __m128d posB = _mm_add_pd(pos, step);
          const __m256d e = _mm256_add_pd(_mm256_setr_m128d(pos, posB), _mm256_set1_pd(1e-7));
          const __m128i base = _mm256_cvttpd_epi32(e);
          const __m128 t = _mm_sub_ps(_mm256_cvtpd_ps(e), _mm_cvtepi32_ps(base));
          const int mask = interiorMask(base);
          S* pixelA = row + px * ch;
          S* pixelB = pixelA + ch;
          // Takes the interior path only when all four lanes pass, meaning both pixels are
          // interior.
          if (mask == 0xF) {
            if constexpr (pairs32f) {
              Pair32f<ch>(blockAt(base, 0), blockAt(base, 1), srcStep, pixelA, pixelB, t);
            } else {
#if KF_LEVEL >= 4
              catmull_rom_point_detail::InteriorPairChannels<Px, Layout>(
                  blockAt(base, 0), blockAt(base, 1), srcStep, pixelA, pixelB, _mm_cvtss_f32(t),
                  _mm_cvtss_f32(_mm_shuffle_ps(t, t, 1)), _mm_cvtss_f32(_mm_shuffle_ps(t, t, 2)),
                  _mm_cvtss_f32(_mm_shuffle_ps(t, t, 3)));
#endif
            }
          } else if constexpr (pairs32f) {
            // For 32f, one edge pixel sends both pixels through the clamped helper, even if the
            // other is interior.
            edge(pos, t, pixelA);
            edge(posB, _mm_movehl_ps(t, t), pixelB);
          } else {
            const __m128 tB = _mm_movehl_ps(t, t);
            // For 8u C4, each pixel is checked on its own two mask bits and takes its own path.
            if ((mask & 3) == 3)
              catmull_rom_point_detail::Interior<Px, Layout>(
                  blockAt(base, 0), srcStep, pixelA, _mm_cvtss_f32(t),
                  _mm_cvtss_f32(_mm_shuffle_ps(t, t, 1)));
            else
              edge(pos, t, pixelA);
            if ((mask & 0xC) == 0xC)
              catmull_rom_point_detail::Interior<Px, Layout>(
                  blockAt(base, 1), srcStep, pixelB, _mm_cvtss_f32(tB),
                  _mm_cvtss_f32(_mm_shuffle_ps(tB, tB, 1)));
            else
              edge(posB, tB, pixelB);
          }
          // Leaves pos at the pixel after the pair, ready for the next call.
          pos = _mm_add_pd(posB, step);
        };
#if KF_LEVEL >= 5
        // 8u C4 at level 5: four interior pixels in one 512-bit step.
        if constexpr (pairs8u) {
          // Runs while four pixels remain in the span. The loop condition is checked before
          // touching them.
          for (; x + 3 <= span.last; x += 4) {
            const __m128d posB = _mm_add_pd(pos, step);
            const __m128d posC = _mm_add_pd(posB, step);
            const __m128d posD = _mm_add_pd(posC, step);
            const __m256d e01 = _mm256_add_pd(_mm256_setr_m128d(pos, posB), _mm256_set1_pd(1e-7));
            const __m256d e23 = _mm256_add_pd(_mm256_setr_m128d(posC, posD), _mm256_set1_pd(1e-7));
            const __m128i b01 = _mm256_cvttpd_epi32(e01), b23 = _mm256_cvttpd_epi32(e23);
            // ANDing the two masks gives 0xF only when all eight lanes pass. Otherwise both pairs
            // are redone by pairAt, which recomputes the points and advances pos by four.
            if ((interiorMask(b01) & interiorMask(b23)) != 0xF) {  // each pixel its own path
              pairAt(x);
              pairAt(x + 2);
              continue;
            }
            const __m128 t01 = _mm_sub_ps(_mm256_cvtpd_ps(e01), _mm_cvtepi32_ps(b01));
            const __m128 t23 = _mm_sub_ps(_mm256_cvtpd_ps(e23), _mm_cvtepi32_ps(b23));
            alignas(16) float fx[4], fy[4];
            // From t01 = (xA, yA, xB, yB) and t23 = (xC, yC, xD, yD), _MM_SHUFFLE(2,0,2,0) picks
            // the four x fractions in pixel order and (3,1,3,1) picks the four y fractions.
            _mm_store_ps(fx, _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_store_ps(fy, _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(3, 1, 3, 1)));
            const S* blocks[4] = {blockAt(b01, 0), blockAt(b01, 1), blockAt(b23, 0),
                                  blockAt(b23, 1)};
            S* pixels[4] = {row + x * ch, row + (x + 1) * ch, row + (x + 2) * ch,
                            row + (x + 3) * ch};
            catmull_rom_point_detail::InteriorQuad8u<Layout>(blocks, srcStep, pixels, fx, fy);
            pos = _mm_add_pd(posD, step);
          }
        }
#endif
        // Pairs continue while two pixels remain. An odd leftover pixel falls through to the
        // single-pixel loop below.
        for (; x + 1 <= span.last; x += 2) pairAt(x);
      }
#endif
      // Handles every pixel for formats without a paired path, and the remainder for formats that
      // have one.
      for (; x <= span.last; ++x) {
        S* pixel = row + x * ch;
        const __m128d e = _mm_add_pd(pos, eps);
        // Converting two doubles fills only int lanes 0 and 1 and zeroes the upper two, whose bits
        // can never pass the > 0 test. That is why only mask & 3 is read.
        const __m128i base = _mm_cvttpd_epi32(e);
        const __m128 t = _mm_sub_ps(_mm_cvtpd_ps(e), _mm_cvtepi32_ps(base));
        if ((interiorMask(base) & 3) == 3)
          catmull_rom_point_detail::Interior<Px, Layout>(
              blockAt(base, 0), srcStep, pixel, _mm_cvtss_f32(t),
              _mm_cvtss_f32(_mm_shuffle_ps(t, t, 1)));
        else
          edge(pos, t, pixel);
        pos = _mm_add_pd(pos, step);
      }
    }
    // Advances the row origin for every row, including rows with empty spans.
    origin = _mm_add_pd(origin, rowStep);
  }
}
#endif

}  // namespace

// Each entry point ignores mapBuffer and forwards the rest to the template, with the pixel and
// layout types chosen by name.
#define KF_CATMULL_ROM_ROW(type, lay)                                                    \
  void WarpRowCubicEdge_##type##_##lay(KF_WARP_ROW_PARAMS) {                             \
    (void)mapBuffer;                                                                     \
    CatmullRomRows<Px##type, Layout##lay>(src, dst, srcStep, dstStep, yFirst, yLast,     \
                                          spans, coeffs, xMax, yMax);                    \
  }
// Defines nine entry points, covering C1, C3 and C4 for 8u, 16u and 32f. These are the Catmull-Rom
// column of the table.
KF_CATMULL_ROM_ROW(8u, C1)
KF_CATMULL_ROM_ROW(8u, C3)
KF_CATMULL_ROM_ROW(8u, C4)
KF_CATMULL_ROM_ROW(16u, C1)
KF_CATMULL_ROM_ROW(16u, C3)
KF_CATMULL_ROM_ROW(16u, C4)
KF_CATMULL_ROM_ROW(32f, C1)
KF_CATMULL_ROM_ROW(32f, C3)
KF_CATMULL_ROM_ROW(32f, C4)

KF_LEVEL_END
