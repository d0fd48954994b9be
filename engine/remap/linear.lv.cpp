// Bilinear remap cells and rows of this level (see linear.h).
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/core/level.h"
#include "engine/remap/linear.h"

KF_LEVEL_BEGIN

namespace {

// ============================================================================
// Hand-written rows: 8u, 16u, 32f. The same arithmetic at every level.
// ============================================================================

// One axis of a block: the columns (rows) of the two taps and the fraction.
// The block ends at `upper` for a point on it (fraction 1); a one-column
// region at 0 would start it at -1, whose tap (weight 0) is read from 0.
struct HandAxis {
  int32_t lo, hi;
  float f;
};

inline HandAxis HandAxisOf(float v, int32_t upper) {
  const int32_t i = RemapTrunc(v);
  const int32_t i0 = i >= upper ? upper - 1 : i;
  return HandAxis{i0 < 0 ? 0 : i0, i0 + 1, v - static_cast<float>(i0)};
}

// The unchecked rows compute a point only when its block stays in the
// source: -1 < v < last + 1, or v == 0 for a source one sample wide. NaN
// fails both.
inline bool UncheckedAxisOk(float v, int32_t last) {
  if (last < 1) return v == 0.f;
  return v > -1.f && v < static_cast<float>(int64_t{last} + 1);
}

// Where channel c of source pixel (col, row) lives, for interleaved
// (Planes == 0, one base, Stride samples a pixel) or planar sources.
template <class S, int Stride, int Planes>
struct HandSource {
  const void* const* planes;
  const S* base;
  int32_t step;
  const S* At(int c, int32_t col, int32_t row) const {
    if constexpr (Planes == 0)
      return reinterpret_cast<const S*>(reinterpret_cast<const char*>(base) +
                                        int64_t{row} * step +
                                        (int64_t{col} * Stride + c) * int64_t{sizeof(S)});
    else
      return reinterpret_cast<const S*>(static_cast<const char*>(planes[c]) +
                                        int64_t{row} * step + int64_t{col} * int64_t{sizeof(S)});
  }
};

template <class S, int Stride, int Planes>
struct HandDest {
  void* const* planes;
  S* base;
  S* At(int c, int32_t j) const {
    if constexpr (Planes == 0)
      return base + int64_t{j} * Stride + c;
    else
      return static_cast<S*>(planes[c]) + j;
  }
};

enum class HandForm { WeightedSum, VerticalFirst, Difference };

// One float block: the three orders of the float and 16-bit rows, every
// operation rounded to single precision.
inline float HandBlendFloat(HandForm form, float t0, float t1, float b0, float b1, float fx,
                            float fy) {
  if (form == HandForm::Difference) {
    const float top = t0 + (t1 - t0) * fx;
    const float bottom = b0 + (b1 - b0) * fx;
    return top + (bottom - top) * fy;
  }
  const float gx = 1.0f - fx, gy = 1.0f - fy;
  if (form == HandForm::WeightedSum) {
    const float top = t0 * gx + t1 * fx;
    const float bottom = b0 * gx + b1 * fx;
    return top * gy + bottom * fy;
  }
  const float left = t0 * gy + b0 * fy;
  const float right = t1 * gy + b1 * fy;
  return left * gx + right * fx;
}

// 8u: 14-bit weights, horizontal sums >> 8, (s + 33) >> 20.
inline int32_t HandBlend8u(int32_t a, int32_t b, int32_t c, int32_t d, int32_t wx, int32_t wy) {
  const int32_t top = (a * (16384 - wx) + b * wx) >> 8;
  const int32_t bottom = (c * (16384 - wx) + d * wx) >> 8;
  const int32_t s = top * (16384 - wy) + bottom * wy;
  return (s + 33) >> 20;
}

// The generic hand-written row. Channels are blended and written from the
// first; Planes > 0 takes arrays of plane pointers. Checked rows test the
// region and bound blocks by roiXmax, roiYmax; unchecked rows (lo bounds
// ignored) write every point whose block lies in the source and bound
// blocks by xmax, ymax.
template <class S, int Stride, int Channels, int Planes, bool Checked>
void HandRow(const HandSource<S, Stride, Planes>& src, const HandDest<S, Stride, Planes>& dst,
             const float* xr, const float* yr, int32_t width, int32_t xmin, int32_t ymin,
             int32_t xmax, int32_t ymax) {
  if (width <= 0) return;
  const float fx0 = static_cast<float>(xmin), fy0 = static_cast<float>(ymin);
  const float fx1 = static_cast<float>(xmax), fy1 = static_cast<float>(ymax);
  constexpr bool kC1 = Stride == 1 && Planes == 0;
  for (int32_t j = 0; j < width; ++j) {
    const float x = xr[j], y = yr[j];
    if constexpr (Checked) {
      if (!(x >= fx0 && x <= fx1 && y >= fy0 && y <= fy1)) continue;
    } else {
      if (!UncheckedAxisOk(x, xmax) || !UncheckedAxisOk(y, ymax)) continue;
    }
    const HandAxis ax = HandAxisOf(x, xmax), ay = HandAxisOf(y, ymax);
    if constexpr (std::is_same_v<S, uint8_t>) {
      float sx = ax.f * 16384.f, sy = ay.f * 16384.f;
      if constexpr (!Checked) {
        sx = sx < 16384.f ? sx : 16384.f;
        sy = sy < 16384.f ? sy : 16384.f;
      }
      const int32_t wx = RemapRound(sx), wy = RemapRound(sy);
      for (int c = 0; c < Channels; ++c) {
        const int32_t r = HandBlend8u(*src.At(c, ax.lo, ay.lo), *src.At(c, ax.hi, ay.lo),
                                      *src.At(c, ax.lo, ay.hi), *src.At(c, ax.hi, ay.hi), wx, wy);
        uint8_t out;
        if constexpr (!Checked && (Stride == 3 || Stride == 4))
          out = static_cast<uint8_t>(RemapClamp(r, 0, 255));
        else
          out = static_cast<uint8_t>(r & 0xFF);
        *dst.At(c, j) = out;
      }
    } else {
      HandForm form = HandForm::Difference;
      if constexpr (kC1) form = (!Checked && j == width - 1) ? HandForm::VerticalFirst
                                                              : HandForm::WeightedSum;
      for (int c = 0; c < Channels; ++c) {
        const float v = HandBlendFloat(
            form, static_cast<float>(*src.At(c, ax.lo, ay.lo)),
            static_cast<float>(*src.At(c, ax.hi, ay.lo)),
            static_cast<float>(*src.At(c, ax.lo, ay.hi)),
            static_cast<float>(*src.At(c, ax.hi, ay.hi)), ax.f, ay.f);
        if constexpr (std::is_same_v<S, float>)
          *dst.At(c, j) = v;
        else
          *dst.At(c, j) = static_cast<uint16_t>(static_cast<uint32_t>(RemapRound(v)) & 0xFFFFu);
      }
    }
  }
}

template <class S, int Stride, int Channels, bool Checked>
inline void HandRowInterleaved(const S* src, int32_t srcStep, S* dstRow, const float* xr,
                               const float* yr, int32_t width, int32_t xmin, int32_t ymin,
                               int32_t xmax, int32_t ymax) {
  HandRow<S, Stride, Channels, 0, Checked>(HandSource<S, Stride, 0>{nullptr, src, srcStep},
                                           HandDest<S, Stride, 0>{nullptr, dstRow}, xr, yr,
                                           width, xmin, ymin, xmax, ymax);
}

template <class S, int Planes, bool Checked>
inline void HandRowPlanar(const void* const* src, int32_t srcStep, void* const* dstRow,
                          const float* xr, const float* yr, int32_t width, int32_t xmin,
                          int32_t ymin, int32_t xmax, int32_t ymax) {
  HandRow<S, 1, Planes, Planes, Checked>(HandSource<S, 1, Planes>{src, nullptr, srcStep},
                                         HandDest<S, 1, Planes>{dstRow, nullptr}, xr, yr, width,
                                         xmin, ymin, xmax, ymax);
}

// ---- 8u C4 with region test: vectors ------------------------------------------
//
// Four points at a time for the tests, truncations and weights; then one
// pixel at a time, its two source rows as 16-bit pairs (a, b) and (c, d) for
// one 16 x 16 -> 32 multiply-add per row, and the row values paired for the
// vertical one. The same integers as HandBlend8u.

// The pair (16384 - w, w) in one 32-bit lane, for pmaddwd against (a, b).
inline __m128i WeightPairs(__m128 f) {
  const __m128i w = _mm_cvtps_epi32(_mm_mul_ps(f, _mm_set1_ps(16384.f)));
  return _mm_or_si128(_mm_slli_epi32(w, 16), _mm_sub_epi32(_mm_set1_epi32(16384), w));
}

inline uint32_t Blend8uC4(const uint8_t* p, int32_t srcStep, __m128i wx, __m128i wy) {
  const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + srcStep));
  const __m128i tb = _mm_unpacklo_epi64(t, b);  // a b c d, 4 bytes each
#if KF_LEVEL >= 1
  // a0 b0 a1 b1 a2 b2 a3 b3 | c0 d0 ... c3 d3
  const __m128i il =
      _mm_shuffle_epi8(tb, _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
#else
  const __m128i il = _mm_unpacklo_epi64(_mm_unpacklo_epi8(tb, _mm_srli_epi64(tb, 32)),
                                        _mm_unpackhi_epi8(tb, _mm_srli_epi64(tb, 32)));
#endif
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(il, zero), wx), 8);
  const __m128i bottom = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi8(il, zero), wx), 8);
  // Row values are 0..16320: (top, bottom) pairs in 16-bit halves.
  const __m128i rows = _mm_or_si128(top, _mm_slli_epi32(bottom, 16));
  __m128i s = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(rows, wy), _mm_set1_epi32(33)), 20);
  s = _mm_packs_epi32(s, s);
  s = _mm_packus_epi16(s, s);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

void Row8uC4(const uint8_t* src, int32_t srcStep, uint8_t* dst, const float* xr,
             const float* yr, int32_t width, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,
             int32_t roiYmax) {
  if (width <= 0) return;
  if (roiXmax < 1 || roiYmax < 1) {
    // A block at column (row) -1: the generic row reads column 0 twice.
    HandRowInterleaved<uint8_t, 4, 4, true>(src, srcStep, dst, xr, yr, width, roiXmin, roiYmin,
                                            roiXmax, roiYmax);
    return;
  }
  const __m128 x0 = _mm_set1_ps(static_cast<float>(roiXmin));
  const __m128 y0 = _mm_set1_ps(static_cast<float>(roiYmin));
  const __m128 x1 = _mm_set1_ps(static_cast<float>(roiXmax));
  const __m128 y1 = _mm_set1_ps(static_cast<float>(roiYmax));
  const __m128i xLow = _mm_set1_epi32(roiXmax - 1), yLow = _mm_set1_epi32(roiYmax - 1);
  alignas(16) int32_t ix[4], iy[4];
  alignas(16) float tailX[4], tailY[4];
  for (int32_t j = 0; j < width; j += 4) {
    __m128 x, y;
    if (j + 4 <= width) {
      x = _mm_loadu_ps(xr + j);
      y = _mm_loadu_ps(yr + j);
    } else {
      // The ragged end: NaN in the missing lanes is outside.
      for (int k = 0; k < 4; ++k) {
        const bool have = j + k < width;
        tailX[k] = have ? xr[j + k] : __builtin_nanf("");
        tailY[k] = have ? yr[j + k] : __builtin_nanf("");
      }
      x = _mm_load_ps(tailX);
      y = _mm_load_ps(tailY);
    }
    const int inside = _mm_movemask_ps(
        _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, x0), _mm_cmple_ps(x, x1)),
                   _mm_and_ps(_mm_cmpge_ps(y, y0), _mm_cmple_ps(y, y1))));
    if (inside == 0) continue;
    __m128i cx = _mm_cvttps_epi32(x), cy = _mm_cvttps_epi32(y);
    // On (or, above 2^24, past) the upper bound: the block that ends there.
    cx = _mm_add_epi32(cx, _mm_cmpgt_epi32(cx, xLow));
    cy = _mm_add_epi32(cy, _mm_cmpgt_epi32(cy, yLow));
    const __m128i wx = WeightPairs(_mm_sub_ps(x, _mm_cvtepi32_ps(cx)));
    const __m128i wy = WeightPairs(_mm_sub_ps(y, _mm_cvtepi32_ps(cy)));
    _mm_store_si128(reinterpret_cast<__m128i*>(ix), cx);
    _mm_store_si128(reinterpret_cast<__m128i*>(iy), cy);
    auto pixel = [&](int k, __m128i wxk, __m128i wyk) {
      if (!(inside & (1 << k))) return;
      const uint32_t v = Blend8uC4(src + int64_t{iy[k]} * srcStep + int64_t{ix[k]} * 4,
                                   srcStep, wxk, wyk);
      std::memcpy(dst + 4 * (int64_t{j} + k), &v, 4);
    };
    pixel(0, _mm_shuffle_epi32(wx, 0x00), _mm_shuffle_epi32(wy, 0x00));
    pixel(1, _mm_shuffle_epi32(wx, 0x55), _mm_shuffle_epi32(wy, 0x55));
    pixel(2, _mm_shuffle_epi32(wx, 0xAA), _mm_shuffle_epi32(wy, 0xAA));
    pixel(3, _mm_shuffle_epi32(wx, 0xFF), _mm_shuffle_epi32(wy, 0xFF));
  }
}

// ============================================================================
// 16s, 64f and smooth rows: trunc(x), bounded by the source (levels 1 to 5;
// level 0 uses it for 8u smooth sources beyond 16.16 coordinates).
// ============================================================================

// Which steps levels 4 and 5 fuse: C1 the horizontal step (64f C1 nothing);
// the other layouts both steps, except sample 2 of 64f C3 and AC4.
template <class Px, class Layout>
struct LinearFusion {
  static constexpr bool Horizontal(int c) {
    if (Layout::stride == 1) return Px::type != RemapType64f;
    return !(Px::type == RemapType64f && Layout::layout != RemapLayoutC4 && c == 2);
  }
  static constexpr bool Vertical(int c) { return Layout::stride != 1 && Horizontal(c); }
};

template <class M>
inline M LerpStep(M lo, M hi, M f, [[maybe_unused]] bool fuse) {
#if KF_LEVEL >= 4
  if (fuse) return RemapFma(hi - lo, f, lo);
#endif
  return lo + (hi - lo) * f;
}

// Stores an interpolated value: integers in the processor's mode (ties to
// even), saturated; floats as computed.
template <class Px, class M>
inline typename Px::Sample StoreRounded(M v) {
  using S = typename Px::Sample;
  if constexpr (!Px::isInteger)
    return static_cast<S>(v);
  else
    return static_cast<S>(RemapClamp(RemapRound(v), Px::minValue, Px::maxValue));
}

#if KF_LEVEL >= 1
// 8u C4 with the four channels side by side; the order of LerpStep.
inline __m128 Load8uC4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  const __m128i zero = _mm_setzero_si128();
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(
      _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero), zero));
}
inline __m128 LerpVector(__m128 lo, __m128 hi, __m128 f) {
#if KF_LEVEL >= 4
  return _mm_fmadd_ps(_mm_sub_ps(hi, lo), f, lo);
#else
  return _mm_add_ps(lo, _mm_mul_ps(_mm_sub_ps(hi, lo), f));
#endif
}
inline void Interpolate8uC4Vector(const uint8_t* p00, int32_t srcStep, float fx, float fy,
                                  uint8_t* out) {
  const __m128 vx = _mm_set1_ps(fx), vy = _mm_set1_ps(fy);
  const __m128 top = LerpVector(Load8uC4(p00), Load8uC4(p00 + 4), vx);
  const __m128 bottom = LerpVector(Load8uC4(p00 + srcStep), Load8uC4(p00 + srcStep + 4), vx);
  __m128i r = _mm_cvtps_epi32(LerpVector(top, bottom, vy));
  r = _mm_packs_epi32(r, r);
  r = _mm_packus_epi16(r, r);
  const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(r));
  std::memcpy(out, &v, 4);
}
#endif

// One inside point by rule B: block (ix, iy) with ix = trunc(x) lowered on
// (or past) the source's last column, fractions in the map's precision.
template <class Px, class Layout, bool Fused>
inline void InterpolateRuleB(const void* src, int32_t srcStep, typename Px::Sample* pixel,
                             typename Px::Map x, typename Px::Map y, int32_t srcXmax,
                             int32_t srcYmax) {
  using M = typename Px::Map;
  using S = typename Px::Sample;
  int32_t ix = RemapTrunc(x), iy = RemapTrunc(y);
  if (ix >= srcXmax) ix = srcXmax - 1;
  if (iy >= srcYmax) iy = srcYmax - 1;
  const M fx = x - static_cast<M>(ix), fy = y - static_cast<M>(iy);
  const S* p00 = RemapSourcePixel<Px, Layout>(src, srcStep, ix, iy);
#if KF_LEVEL >= 1
  if constexpr (Px::type == RemapType8u && Layout::layout == RemapLayoutC4) {
    Interpolate8uC4Vector(reinterpret_cast<const uint8_t*>(p00), srcStep, fx, fy,
                          reinterpret_cast<uint8_t*>(pixel));
    return;
  }
#endif
  const S* p01 = reinterpret_cast<const S*>(reinterpret_cast<const char*>(p00) + srcStep);
  using F = LinearFusion<Px, Layout>;
  for (int c = 0; c < Layout::written; ++c) {
    const M top = LerpStep(static_cast<M>(p00[c]), static_cast<M>(p00[Layout::stride + c]), fx,
                           Fused && F::Horizontal(c));
    const M bottom = LerpStep(static_cast<M>(p01[c]), static_cast<M>(p01[Layout::stride + c]),
                              fx, Fused && F::Horizontal(c));
    pixel[c] = StoreRounded<Px>(LerpStep(top, bottom, fy, Fused && F::Vertical(c)));
  }
}

// The row of levels 1 to 5 (normal or smooth edges).
template <class Px, class Layout, bool Smooth>
void RuleBRow(const typename Px::Sample* src, int32_t srcStep, typename Px::Sample* dst,
              const typename Px::Map* xr, const typename Px::Map* yr, int32_t width,
              int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax,
              int32_t srcXmax, int32_t srcYmax) {
  using M = typename Px::Map;
  if (width <= 0) return;
  const RemapBounds<M> b = MakeRemapBounds<M>(roiXmin, roiYmin, roiXmax, roiYmax);
  for (int32_t j = 0; j < width; ++j) {
    const M x = xr[j], y = yr[j];
    typename Px::Sample* pixel = dst + int64_t{j} * Layout::stride;
    if constexpr (Smooth) {
      const RemapPointClass c = ClassifyRemapPoint(x, y, b);
      if (c == RemapPointClass::Beyond) continue;
      if (c == RemapPointClass::Band) {
        RemapBandBlend<Px, Layout>(src, srcStep, pixel, x, y, b);
        continue;
      }
    } else {
      if (!RemapInsideRoi(x, y, b)) continue;
    }
    InterpolateRuleB<Px, Layout, (KF_LEVEL >= 4)>(src, srcStep, pixel, x, y, srcXmax, srcYmax);
  }
}

// ============================================================================
// Level-0 whole-ROI cells.
// ============================================================================

// trunc(x + 1e-7) in double; on (or past) the last column: W1 - 1 and 1.
template <class M>
inline void RuleAAxis(M v, int32_t last, int32_t& u, double& f) {
  u = RemapTrunc(static_cast<double>(v) + 1e-7);
  if (u >= last) {
    u = last - 1;
    f = 1.0;
  } else {
    f = static_cast<double>(v - static_cast<M>(u));  // single precision for float maps
  }
}

template <class Px, class Layout>
inline void InterpolateRuleA(const void* src, int32_t srcStep, typename Px::Sample* pixel,
                             typename Px::Map x, typename Px::Map y, int32_t srcXmax,
                             int32_t srcYmax) {
  using S = typename Px::Sample;
  int32_t u, v;
  double fx, fy;
  RuleAAxis(x, srcXmax, u, fx);
  RuleAAxis(y, srcYmax, v, fy);
  const S* p00 = RemapSourcePixel<Px, Layout>(src, srcStep, u, v);
  const S* p01 = reinterpret_cast<const S*>(reinterpret_cast<const char*>(p00) + srcStep);
  for (int c = 0; c < Layout::written; ++c) {
    const double t0 = static_cast<double>(p00[c]), t1 = static_cast<double>(p00[Layout::stride + c]);
    const double b0 = static_cast<double>(p01[c]), b1 = static_cast<double>(p01[Layout::stride + c]);
    const double top = t0 + (t1 - t0) * fx;
    const double bottom = b0 + (b1 - b0) * fx;
    pixel[c] = StoreRounded<Px>(top + (bottom - top) * fy);
  }
}

// 8u in 16.16 fixed point, samples x 64; arithmetic shifts.
inline void RuleCAxis(float v, int32_t last, int32_t& u, int32_t& f) {
  const int32_t x = RemapTrunc(v * 65536.f);
  if (int64_t{x} >= int64_t{last} * 65536) {
    u = last - 1;
    f = 65536;
  } else {
    u = x >> 16;
    f = x & 0xFFFF;
  }
}

template <class Layout>
inline void InterpolateRuleC(const void* src, int32_t srcStep, uint8_t* pixel, float x, float y,
                             int32_t srcXmax, int32_t srcYmax) {
  int32_t u, v, fx, fy;
  RuleCAxis(x, srcXmax, u, fx);
  RuleCAxis(y, srcYmax, v, fy);
  const uint8_t* p00 = RemapSourcePixel<Px8u, Layout>(src, srcStep, u, v);
  const uint8_t* p01 = p00 + srcStep;
  for (int c = 0; c < Layout::written; ++c) {
    const int32_t a = 64 * p00[c], b = 64 * p00[Layout::stride + c];
    const int32_t cc = 64 * p01[c], d = 64 * p01[Layout::stride + c];
    const int32_t top = a + (((b - a) * fx) >> 16);
    const int32_t bottom = cc + (((d - cc) * fx) >> 16);
    pixel[c] = static_cast<uint8_t>((top + (((bottom - top) * fy) >> 16) + 32) >> 6);
  }
}

enum class Level0Rule { A, B, C };

template <class Px, class Layout, bool Smooth>
void Level0Cell(const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,
                int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,
                int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,
                int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {
  using M = typename Px::Map;
  using S = typename Px::Sample;
  if (dstWidth <= 0 || dstHeight <= 0) return;
  Level0Rule rule = Level0Rule::A;
  if constexpr (Px::type == RemapType8u)
    // 16.16 coordinates stop at 32767; larger sources take trunc(x) in float.
    rule = (srcXmax < 32768 && srcYmax < 32768) ? Level0Rule::C : Level0Rule::B;
  const RemapBounds<M> b = MakeRemapBounds<M>(roiXmin, roiYmin, roiXmax, roiYmax);
  for (int32_t i = 0; i < dstHeight; ++i) {
    S* d = RemapRowAt(static_cast<S*>(dst), dstStep, i);
    const M* xr = RemapRowAt(static_cast<const M*>(xMap), xMapStep, i);
    const M* yr = RemapRowAt(static_cast<const M*>(yMap), yMapStep, i);
    for (int32_t j = 0; j < dstWidth; ++j) {
      const M x = xr[j], y = yr[j];
      S* pixel = d + int64_t{j} * Layout::stride;
      if constexpr (Smooth) {
        const RemapPointClass c = ClassifyRemapPoint(x, y, b);
        if (c == RemapPointClass::Beyond) continue;
        if (c == RemapPointClass::Band) {
          RemapBandBlend<Px, Layout>(src, srcStep, pixel, x, y, b);
          continue;
        }
      } else {
        if (!RemapInsideRoi(x, y, b)) continue;
      }
      if constexpr (Px::type == RemapType8u) {
        if (rule == Level0Rule::C)
          InterpolateRuleC<Layout>(src, srcStep, pixel, x, y, srcXmax, srcYmax);
        else
          InterpolateRuleB<Px, Layout, false>(src, srcStep, pixel, x, y, srcXmax, srcYmax);
      } else {
        InterpolateRuleA<Px, Layout>(src, srcStep, pixel, x, y, srcXmax, srcYmax);
      }
    }
  }
}

}  // namespace

// ============================================================================
// Named rows and cells.
// ============================================================================

// ---- Hand-written rows ----
#define KF_HAND_ROWS(type, S, layout, stride, channels)                                    \
  void RemapRowLinear_##type##_##layout(const S* src, int32_t srcStep, S* dstRow,           \
                                        const float* xMapRow, const float* yMapRow,         \
                                        int32_t width, int32_t roiXmin, int32_t roiYmin,    \
                                        int32_t roiXmax, int32_t roiYmax) {                 \
    HandRowInterleaved<S, stride, channels, true>(src, srcStep, dstRow, xMapRow, yMapRow,   \
                                                  width, roiXmin, roiYmin, roiXmax,        \
                                                  roiYmax);                                 \
  }                                                                                         \
  void RemapRowLinearUnchecked_##type##_##layout(const S* src, int32_t srcStep, S* dstRow,  \
                                                 const float* xMapRow,                      \
                                                 const float* yMapRow, int32_t width,       \
                                                 int32_t xmax, int32_t ymax) {              \
    HandRowInterleaved<S, stride, channels, false>(src, srcStep, dstRow, xMapRow, yMapRow,  \
                                                   width, 0, 0, xmax, ymax);                \
  }
#define KF_HAND_PLANAR(type, S, planes)                                                    \
  void RemapRowLinear_##type##_P##planes(const void* const* src, int32_t srcStep,           \
                                         void* const* dstRow, const float* xMapRow,         \
                                         const float* yMapRow, int32_t width,               \
                                         int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, \
                                         int32_t roiYmax) {                                 \
    HandRowPlanar<S, planes, true>(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin,  \
                                   roiYmin, roiXmax, roiYmax);                              \
  }                                                                                         \
  void RemapRowLinearUnchecked_##type##_P##planes(                                          \
      const void* const* src, int32_t srcStep, void* const* dstRow, const float* xMapRow,   \
      const float* yMapRow, int32_t width, int32_t xmax, int32_t ymax) {                    \
    HandRowPlanar<S, planes, false>(src, srcStep, dstRow, xMapRow, yMapRow, width, 0, 0,    \
                                    xmax, ymax);                                            \
  }
#define KF_HAND_TYPE(type, S)              \
  KF_HAND_ROWS(type, S, C1, 1, 1)          \
  KF_HAND_ROWS(type, S, C3, 3, 3)          \
  KF_HAND_ROWS(type, S, AC4, 4, 3)         \
  KF_HAND_PLANAR(type, S, 3)               \
  KF_HAND_PLANAR(type, S, 4)
KF_HAND_TYPE(8u, uint8_t)
KF_HAND_TYPE(16u, uint16_t)
KF_HAND_TYPE(32f, float)
KF_HAND_ROWS(16u, uint16_t, C4, 4, 4)
KF_HAND_ROWS(32f, float, C4, 4, 4)

void RemapRowLinear_8u_C4(const uint8_t* src, int32_t srcStep, uint8_t* dstRow,
                          const float* xMapRow, const float* yMapRow, int32_t width,
                          int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax) {
  Row8uC4(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin, roiYmin, roiXmax, roiYmax);
}
void RemapRowLinearUnchecked_8u_C4(const uint8_t* src, int32_t srcStep, uint8_t* dstRow,
                                   const float* xMapRow, const float* yMapRow, int32_t width,
                                   int32_t xmax, int32_t ymax) {
  HandRowInterleaved<uint8_t, 4, 4, false>(src, srcStep, dstRow, xMapRow, yMapRow, width, 0, 0,
                                           xmax, ymax);
}
#undef KF_HAND_TYPE
#undef KF_HAND_PLANAR
#undef KF_HAND_ROWS

#define KF_LINEAR_FORWARD                                                               \
  src, srcStep, dst, dstStep, xMap, xMapStep, yMap, yMapStep, dstWidth, dstHeight,      \
      roiXmin, roiYmin, roiXmax, roiYmax, srcXmax, srcYmax

// ---- Normal 8u, 16u, 32f: row loops over the hand-written rows ----
#define KF_HAND_CELL(type, layout)                                              \
  void RemapLinear_##type##_##layout(KF_REMAP_LINEAR_CELL_PARAMS) {             \
    RowLoopCell<&RemapRowLinear_##type##_##layout>(KF_LINEAR_FORWARD);          \
  }
KF_REMAP_LINEAR_LAYOUTS(KF_HAND_CELL, 8u)
KF_REMAP_LINEAR_LAYOUTS(KF_HAND_CELL, 16u)
KF_REMAP_LINEAR_LAYOUTS(KF_HAND_CELL, 32f)
#undef KF_HAND_CELL

#if KF_LEVEL == 0
// ---- Level 0: whole-ROI cells ----
#define KF_LEVEL0_CELLS(type, layout)                                               \
  void RemapLinearSmooth_##type##_##layout(KF_REMAP_LINEAR_CELL_PARAMS) {           \
    Level0Cell<Px##type, Layout##layout, true>(KF_LINEAR_FORWARD);                  \
  }
#define KF_LEVEL0_NORMAL(type, layout)                                              \
  void RemapLinear_##type##_##layout(KF_REMAP_LINEAR_CELL_PARAMS) {                 \
    Level0Cell<Px##type, Layout##layout, false>(KF_LINEAR_FORWARD);                 \
  }
KF_REMAP_LINEAR_TYPES(KF_LEVEL0_CELLS)
KF_REMAP_LINEAR_LAYOUTS(KF_LEVEL0_NORMAL, 16s)
KF_REMAP_LINEAR_LAYOUTS(KF_LEVEL0_NORMAL, 64f)
#undef KF_LEVEL0_NORMAL
#undef KF_LEVEL0_CELLS
#else
// ---- Levels 1 to 5: row loops over this level's rows ----
#define KF_RULE_B_ROWS(type, layout)                                                       \
  void RemapRowLinearSmooth_##type##_##layout(                                             \
      const Px##type::Sample* src, int32_t srcStep, Px##type::Sample* dstRow,              \
      const Px##type::Map* xMapRow, const Px##type::Map* yMapRow, int32_t width,           \
      int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, \
      int32_t srcYmax) {                                                                   \
    RuleBRow<Px##type, Layout##layout, true>(src, srcStep, dstRow, xMapRow, yMapRow, width, \
                                             roiXmin, roiYmin, roiXmax, roiYmax, srcXmax,  \
                                             srcYmax);                                     \
  }                                                                                        \
  void RemapLinearSmooth_##type##_##layout(KF_REMAP_LINEAR_CELL_PARAMS) {                  \
    RowLoopCell<&RemapRowLinearSmooth_##type##_##layout>(KF_LINEAR_FORWARD);               \
  }
#define KF_RULE_B_NORMAL(type, layout)                                                     \
  void RemapRowLinear_##type##_##layout(                                                   \
      const Px##type::Sample* src, int32_t srcStep, Px##type::Sample* dstRow,              \
      const Px##type::Map* xMapRow, const Px##type::Map* yMapRow, int32_t width,           \
      int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, \
      int32_t srcYmax) {                                                                   \
    RuleBRow<Px##type, Layout##layout, false>(src, srcStep, dstRow, xMapRow, yMapRow,      \
                                              width, roiXmin, roiYmin, roiXmax, roiYmax,   \
                                              srcXmax, srcYmax);                           \
  }                                                                                        \
  void RemapLinear_##type##_##layout(KF_REMAP_LINEAR_CELL_PARAMS) {                        \
    RowLoopCell<&RemapRowLinear_##type##_##layout>(KF_LINEAR_FORWARD);                     \
  }
KF_REMAP_LINEAR_TYPES(KF_RULE_B_ROWS)
KF_REMAP_LINEAR_LAYOUTS(KF_RULE_B_NORMAL, 16s)
KF_REMAP_LINEAR_LAYOUTS(KF_RULE_B_NORMAL, 64f)
#undef KF_RULE_B_NORMAL
#undef KF_RULE_B_ROWS
#endif
#undef KF_LINEAR_FORWARD

KF_LEVEL_END
