// Catmull-Rom tap clamping and the 4x4 block helpers, shared by the
// Catmull-Rom remap cells (both edge groups) and the warp's edge-handling
// cubic rows. A level-source header: it opens the level namespace itself, so
// each level object gets its own copy, with its own order of operations.
//
//   ClampTapIndices4(x, n, taps)        every level
//   CatmullRomBlock_<t>(...)            level 0 only (contiguous 4x4 block)
//   CatmullRomClampedBlock_<t>(...)     every level (taps from TapOffsets)
//
// The helpers work in double precision. Their totals differ in the last bits
// between the level groups {0, 3} (rows summed in order), {1, 2} (rotated)
// and {4, 5} (fused multiply-adds).
//
// Taps are addressed with 64-bit offsets (row count x step, column x
// stride), so images past 2^31 bytes are read where they lie.
#ifndef KF_ENGINE_REMAP_CATMULL_ROM_BLOCKS_H
#define KF_ENGINE_REMAP_CATMULL_ROM_BLOCKS_H

#include <immintrin.h>

#include <cstdint>
#include <limits>
#include <type_traits>

#include "engine/core/level.h"

KF_LEVEL_BEGIN

// The tap indices i - 1 .. i + 2 of one axis, i = trunc(x + 1e-7) in double
// (a NaN or out-of-range sum gives INT32_MIN, as the instruction does), each
// formed in wrapping 32-bit arithmetic, raised to 0, then lowered to n - 1.
// A NaN gives n - 1, 0, 0, 0.
inline void ClampTapIndices4(double x, int32_t n, int32_t taps[4]) {
  const int32_t i = _mm_cvttsd_si32(_mm_set_sd(x + 1e-7));
  for (int k = 0; k < 4; ++k) {
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(i) + static_cast<uint32_t>(k) - 1u);
    if (v < 0) v = 0;
    if (v > n - 1) v = n - 1;
    taps[k] = v;
  }
}

namespace catmull_rom_detail {

// How this level adds up a block: level 0 and 3 in order, 1 and 2 rotated,
// 4 and 5 with fused multiply-adds.
enum class BlockOrder { Sequential, Rotated, Fused };
constexpr BlockOrder kClampedOrder = (KF_LEVEL == 1 || KF_LEVEL == 2) ? BlockOrder::Rotated
                                     : KF_LEVEL >= 4                  ? BlockOrder::Fused
                                                                      : BlockOrder::Sequential;

#if KF_LEVEL >= 4
inline double Fma(double a, double b, double c) {
  return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(a), _mm_set_sd(b), _mm_set_sd(c)));
}
#endif

// The four weights of one axis. F is the fraction's type (float for every
// type but 64f); the float square s enters w0 only for float fractions.
// `yAxis` picks the fused form of w3 that the y axis uses.
template <bool FusedForm, class F>
inline void BlockWeights(F f, bool yAxis, double w[4]) {
  const double t = static_cast<double>(f);
  constexpr bool single = sizeof(F) == 4;
#if KF_LEVEL >= 4
  if constexpr (FusedForm) {
    const double tt = t * t;
    if constexpr (single) {
      const double s = static_cast<double>(f * f);
      w[0] = Fma(t, Fma(t, -0.5 * t, -0.5), s);
    } else {
      w[0] = Fma(t, Fma(-0.5, tt, -0.5), tt);
    }
    w[1] = Fma(tt, Fma(1.5, t, -2.5), 1.0);
    w[2] = Fma(t, Fma(-1.5, tt, 0.5), tt + tt);
    w[3] = yAxis ? Fma(0.5, t, -0.5) * tt : Fma(t, t, -t) * (0.5 * t);
    return;
  }
#endif
  (void)yAxis;
  if constexpr (single) {
    const double s = static_cast<double>(f * f);
    w[0] = ((-0.5 * t) * t - 0.5) * t + s;
  } else {
    w[0] = (((-0.5 * t) * t + t) - 0.5) * t;
  }
  w[1] = ((1.5 * t - 2.5) * t) * t + 1.0;
  w[2] = (((-1.5 * t) * t + (t + t)) + 0.5) * t;
  w[3] = ((t * t - t) * t) * 0.5;
}

// One tap row with the x weights: in order, or fused.
template <BlockOrder Order>
inline double BlockRow(double t0, double t1, double t2, double t3, const double* wx) {
#if KF_LEVEL >= 4
  if constexpr (Order == BlockOrder::Fused)
    return Fma(t1, wx[1], wx[2] * t2) + Fma(t0, wx[0], wx[3] * t3);
#endif
  return ((t0 * wx[0] + t1 * wx[1]) + t2 * wx[2]) + t3 * wx[3];
}

template <BlockOrder Order>
inline double BlockTotal(const double* h, const double* wy) {
  if constexpr (Order == BlockOrder::Sequential)
    return ((h[0] * wy[0] + h[1] * wy[1]) + h[2] * wy[2]) + h[3] * wy[3];
  if constexpr (Order == BlockOrder::Rotated)
    return ((h[3] * wy[3] + h[0] * wy[0]) + h[1] * wy[1]) + h[2] * wy[2];
#if KF_LEVEL >= 4
  if constexpr (Order == BlockOrder::Fused)
    return Fma(h[3], wy[3], Fma(h[2], wy[2], Fma(h[0], wy[0], wy[1] * h[1])));
#endif
  return 0.0;
}

// The stored sample of a double total: integers saturated, then rounded
// halves up (8u, 16u) or away from zero (16s); 32f flushed to +0.0 below the
// smallest normal float; 64f as it is. A NaN total stores 0 (integers) or
// NaN (floats); it is tested for, not left to a conversion.
template <class S>
inline S BlockStore(double v) {
  if constexpr (std::is_same_v<S, double>) {
    return v;
  } else if constexpr (std::is_same_v<S, float>) {
    if (v != v) return static_cast<float>(v);
    if ((v < 0 ? -v : v) < 1.1754943508222875e-38) return 0.0f;
    return static_cast<float>(v);  // the current rounding mode
  } else {
    constexpr double hi = std::numeric_limits<S>::max();
    constexpr double lo = std::numeric_limits<S>::min();
    if (v != v) return 0;
    if (v > hi) return std::numeric_limits<S>::max();
    if (v < lo) return std::numeric_limits<S>::min();
    const double r = (std::is_signed_v<S> && !(v > 0)) ? v - 0.5 : v + 0.5;
    return static_cast<S>(_mm_cvttsd_si32(_mm_set_sd(r)));
  }
}

template <class S>
inline const S* StepBytes(const S* p, int64_t bytes) {
  return reinterpret_cast<const S*>(reinterpret_cast<const char*>(p) + bytes);
}

// The contiguous block, level 0's plain weights and the rotated order.
template <class S, class F>
inline void Block(const S* block, int32_t srcStep, int32_t pixelStride, S* dst, int32_t channels,
                  F fx, F fy) {
  double wx[4], wy[4];
  BlockWeights<false>(fx, false, wx);
  BlockWeights<false>(fy, true, wy);
  for (int32_t c = 0; c < channels; ++c) {
    double h[4];
    for (int j = 0; j < 4; ++j) {
      const S* r = StepBytes(block, int64_t{j} * srcStep) + c;
      h[j] = BlockRow<BlockOrder::Sequential>(
          static_cast<double>(r[0]), static_cast<double>(r[int64_t{pixelStride}]),
          static_cast<double>(r[2 * int64_t{pixelStride}]),
          static_cast<double>(r[3 * int64_t{pixelStride}]), wx);
    }
    dst[c] = BlockStore<S>(BlockTotal<BlockOrder::Rotated>(h, wy));
  }
}

// Clamped taps: rows reached by xOffsets/yOffsets as TapOffsets describe.
template <class S, class F>
inline void ClampedBlock(const S* block, int32_t srcStep, int32_t pixelStride, S* dst,
                         int32_t channels, F fx, F fy, const int32_t* xo, const int32_t* yo) {
  constexpr BlockOrder order = kClampedOrder;
  double wx[4], wy[4];
  BlockWeights<order == BlockOrder::Fused>(fx, false, wx);
  BlockWeights<order == BlockOrder::Fused>(fy, true, wy);
  const int64_t c1 = int64_t{xo[1]} * pixelStride, c2 = int64_t{xo[2]} * pixelStride,
                c3 = int64_t{xo[3]} * pixelStride;
  const S* r = block;
  for (int32_t c = 0; c < channels; ++c) {
    double h[4];
    for (int j = 0; j < 4; ++j) {
      if (j > 0) r = StepBytes(r, int64_t{yo[j]} * srcStep);
      h[j] = BlockRow<order>(static_cast<double>(r[0]), static_cast<double>(r[c1]),
                             static_cast<double>(r[c2]), static_cast<double>(r[c3]), wx);
    }
    dst[c] = BlockStore<S>(BlockTotal<order>(h, wy));
    r = StepBytes(r, -int64_t{yo[0]} * srcStep) + 1;
  }
}

}  // namespace catmull_rom_detail

#if KF_LEVEL == 0
#define KF_CATMULL_ROM_BLOCK(type, S, F)                                                      \
  inline void CatmullRomBlock_##type(const S* block, int32_t srcStep, int32_t pixelStride,   \
                                     S* dst, int32_t channels, F fx, F fy) {                  \
    catmull_rom_detail::Block<S, F>(block, srcStep, pixelStride, dst, channels, fx, fy);      \
  }
KF_CATMULL_ROM_BLOCK(8u, uint8_t, float)
KF_CATMULL_ROM_BLOCK(16u, uint16_t, float)
KF_CATMULL_ROM_BLOCK(16s, int16_t, float)
KF_CATMULL_ROM_BLOCK(32f, float, float)
KF_CATMULL_ROM_BLOCK(64f, double, double)
#undef KF_CATMULL_ROM_BLOCK
#endif

#define KF_CATMULL_ROM_CLAMPED_BLOCK(type, S, F)                                              \
  inline void CatmullRomClampedBlock_##type(const S* block, int32_t srcStep,                 \
                                            int32_t pixelStride, S* dst, int32_t channels,    \
                                            F fx, F fy, const int32_t xOffsets[4],            \
                                            const int32_t yOffsets[4]) {                      \
    catmull_rom_detail::ClampedBlock<S, F>(block, srcStep, pixelStride, dst, channels, fx, fy, \
                                           xOffsets, yOffsets);                               \
  }
KF_CATMULL_ROM_CLAMPED_BLOCK(8u, uint8_t, float)
KF_CATMULL_ROM_CLAMPED_BLOCK(16u, uint16_t, float)
KF_CATMULL_ROM_CLAMPED_BLOCK(16s, int16_t, float)
KF_CATMULL_ROM_CLAMPED_BLOCK(32f, float, float)
KF_CATMULL_ROM_CLAMPED_BLOCK(64f, double, double)
#undef KF_CATMULL_ROM_CLAMPED_BLOCK

// The clamped helper of a point (x, y) inside the image's reach: taps from
// ClampTapIndices4 on each axis, TapOffsets built from them, fractions as the
// caller took them. W and H are the source width and height.
template <class S, class F, class M>
inline void CatmullRomClampedPoint(const S* src, int32_t srcStep, int32_t pixelStride, S* dst,
                                   int32_t channels, M x, M y, F fx, F fy, int32_t W,
                                   int32_t H) {
  int32_t tx[4], ty[4];
  ClampTapIndices4(static_cast<double>(x), W, tx);
  ClampTapIndices4(static_cast<double>(y), H, ty);
  const int32_t xo[4] = {tx[0], tx[1] - tx[0], tx[2] - tx[0], tx[3] - tx[0]};
  const int32_t yo[4] = {(ty[1] - ty[0]) + (ty[2] - ty[1]) + (ty[3] - ty[2]), ty[1] - ty[0],
                         ty[2] - ty[1], ty[3] - ty[2]};
  const S* block = catmull_rom_detail::StepBytes(src, int64_t{ty[0]} * srcStep) +
                   int64_t{tx[0]} * pixelStride;
  catmull_rom_detail::ClampedBlock<S, F>(block, srcStep, pixelStride, dst, channels, fx, fy, xo,
                                         yo);
}

KF_LEVEL_END

#endif  // KF_ENGINE_REMAP_CATMULL_ROM_BLOCKS_H
