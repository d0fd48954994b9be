// Catmull-Rom warp rows with clamped edges: interior points (all sixteen
// taps inside the source) through the remap's interior recipe of this level
// (level 0: the double-precision block helper), every other point through
// this level's clamped block helper, so every listed pixel is written.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "engine/core/level.h"
#include "engine/remap/catmull_rom_blocks.h"
#include "engine/remap/catmull_rom_point.h"
#include "engine/warp/warp_rows.h"

KF_LEVEL_BEGIN

namespace {

// Tap bases, this level's fractions and the interior test of one point.
struct Located {
  int32_t ix, iy;
  float tx, ty;
  bool interior;
};

[[maybe_unused]] inline Located Locate(double sx, double sy, int32_t xMax, int32_t yMax) {
  Located p;
  const double ex = sx + 1e-7, ey = sy + 1e-7;
  p.ix = _mm_cvttsd_si32(_mm_set_sd(ex));
  p.iy = _mm_cvttsd_si32(_mm_set_sd(ey));
  p.tx = _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(ex))) - static_cast<float>(p.ix);
  p.ty = _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(ey))) - static_cast<float>(p.iy);
  p.interior = p.ix >= 1 && int64_t{p.ix} <= int64_t{xMax} - 2 && p.iy >= 1 &&
               int64_t{p.iy} <= int64_t{yMax} - 2;
  return p;
}

#if KF_LEVEL >= 3
// One pixel of an interior 32f pair: C1 sums in unfused pairs (rows 0+1 /
// 2+3, total 0+2 / 1+3); C3 and C4 take the four-channel sums of the level
// (at 4-5 rows 0 and 2 fused pairs, 1 and 3 the chain, total fused pairs).
template <class Layout>
inline void PairPixel(const float* src, int32_t srcStep, const Located& p, float* pixel) {
  using catmull_rom_point_detail::Sum;
  using catmull_rom_point_detail::SumOf;
  constexpr int32_t ch = Layout::stride;
  constexpr bool c1 = ch == 1;
  constexpr bool fused = KF_LEVEL >= 4;
  float wx[4], wy[4];
  catmull_rom_point_detail::PointWeights(p.tx, wx);
  catmull_rom_point_detail::PointWeights(p.ty, wy);
  const float* block = catmull_rom_detail::StepBytes(src, int64_t{p.iy - 1} * srcStep) +
                       int64_t{p.ix - 1} * ch;
  for (int32_t k = 0; k < ch; ++k) {
    float r[4];
    for (int j = 0; j < 4; ++j) {
      const float* tap = catmull_rom_detail::StepBytes(block, int64_t{j} * srcStep) + k;
      const float a[4] = {tap[0], tap[ch], tap[2 * ch], tap[3 * ch]};
      if constexpr (c1 || !fused)
        r[j] = SumOf<Sum::Pairs>(a, wx);
      else
        r[j] = (j == 0 || j == 2) ? SumOf<Sum::FusedPairs>(a, wx) : SumOf<Sum::Chain>(a, wx);
    }
    if constexpr (c1)
      pixel[k] = SumOf<Sum::PairsAcross>(r, wy);
    else if constexpr (fused)
      pixel[k] = SumOf<Sum::FusedPairs>(r, wy);
    else
      pixel[k] = SumOf<Sum::Pairs>(r, wy);
  }
}
#else
template <class Layout>
inline void PairPixel(const float*, int32_t, const Located&, float*) {}
#endif

template <class Px, class Layout>
void CatmullRomRows(const void* srcv, void* dst, int32_t srcStep, int32_t dstStep,
                    int32_t yFirst, int32_t yLast, const WarpSpan* spans, const double* c,
                    int32_t xMax, int32_t yMax) {
  using S = typename Px::Sample;
  constexpr int32_t ch = Layout::stride;
  const S* src = static_cast<const S*>(srcv);
  if (static_cast<int64_t>(yLast) - yFirst < 0) return;
  const int64_t rows = static_cast<int64_t>(yLast) - yFirst;
  double bx, by;
  if constexpr (KF_LEVEL >= 4) {
    bx = std::fma(c[1], static_cast<double>(yFirst), c[2]);
    by = std::fma(c[4], static_cast<double>(yFirst), c[5]);
  } else {
    bx = c[1] * yFirst + c[2];
    by = c[4] * yFirst + c[5];
  }
  for (int64_t i = 0; i <= rows; ++i) {
    const WarpSpan span = spans[i];
    if (span.last >= span.first) {
      S* row = reinterpret_cast<S*>(reinterpret_cast<uintptr_t>(dst) +
                                    static_cast<uintptr_t>(i * dstStep));
      double sx, sy;
      if constexpr (KF_LEVEL >= 4) {
        sx = std::fma(c[0], static_cast<double>(span.first), bx);
        sy = std::fma(c[3], static_cast<double>(span.first), by);
      } else {
        sx = c[0] * span.first + bx;
        sy = c[3] * span.first + by;
      }
      // 32f at levels 3-5: pixels in pairs; a pair is interior only when
      // both its pixels are, and then takes the pair sums.
      constexpr bool pairs = KF_LEVEL >= 3 && std::is_same_v<S, float>;
      const int64_t pairEnd = pairs ? span.first + ((int64_t{span.last} - span.first + 1) & ~int64_t{1})
                                    : span.first;
      if constexpr (pairs) for (int64_t x = span.first; x < pairEnd; x += 2) {
        Located a = Locate(sx, sy, xMax, yMax), b = Locate(sx + c[0], sy + c[3], xMax, yMax);
        if (a.interior && b.interior) {
          PairPixel<Layout>(src, srcStep, a, row + x * ch);
          PairPixel<Layout>(src, srcStep, b, row + (x + 1) * ch);
        } else {
          CatmullRomClampedPoint(src, srcStep, ch, row + x * ch, ch, sx, sy, a.tx, a.ty,
                                 xMax + 1, yMax + 1);
          CatmullRomClampedPoint(src, srcStep, ch, row + (x + 1) * ch, ch, sx + c[0], sy + c[3],
                                 b.tx, b.ty, xMax + 1, yMax + 1);
        }
        sx += c[0];
        sy += c[3];
        sx += c[0];
        sy += c[3];
      }
      for (int64_t x = pairEnd; x <= span.last; ++x) {
        S* pixel = row + x * ch;
        const double ex = sx + 1e-7, ey = sy + 1e-7;
        const int32_t ix = _mm_cvttsd_si32(_mm_set_sd(ex));
        const int32_t iy = _mm_cvttsd_si32(_mm_set_sd(ey));
        float tx, ty;
        if constexpr (KF_LEVEL == 0) {
          tx = _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(sx - ix)));
          ty = _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(sy - iy)));
        } else {
          tx = _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(ex))) -
               static_cast<float>(ix);
          ty = _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(ey))) -
               static_cast<float>(iy);
        }
        const bool interior = ix >= 1 && int64_t{ix} <= int64_t{xMax} - 2 && iy >= 1 &&
                              int64_t{iy} <= int64_t{yMax} - 2;
        if (interior) {
          const S* block = catmull_rom_detail::StepBytes(src, int64_t{iy - 1} * srcStep) +
                           int64_t{ix - 1} * ch;
#if KF_LEVEL == 0
          catmull_rom_detail::Block(block, srcStep, ch, pixel, ch, tx, ty);
#else
          catmull_rom_point_detail::Interior<Px, Layout>(block, srcStep, pixel, tx, ty);
#endif
        } else {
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

}  // namespace

#define KF_CATMULL_ROM_ROW(type, lay)                                                    \
  void WarpRowCubicEdge_##type##_##lay(KF_WARP_ROW_PARAMS) {                             \
    (void)mapBuffer;                                                                     \
    CatmullRomRows<Px##type, Layout##lay>(src, dst, srcStep, dstStep, yFirst, yLast,     \
                                          spans, coeffs, xMax, yMax);                    \
  }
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
