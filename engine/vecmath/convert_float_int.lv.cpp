// Float-to-integer conversion kernels: the scaled family (truncating or to
// nearest even) and the half-away family with the 64-bit shift, levels 0 to
// 3; the float-to-int32 loops of levels 4 and 5; the VectorConvert32fTo32s
// entry point of every level.
//
// Two designs share the scaled family: levels 0, 2 and 3 clamp before they
// convert (so a NaN meets the bound of the clamp); level 1 converts first
// and repairs afterwards from the source what the integer indefinite value
// (0x80000000) spoiled. Both learn from the sticky invalid-operation flag
// whether a NaN or an out-of-range value went through, so each kernel
// manages MXCSR around its loops and puts the caller's rounding field and
// invalid flag back before it returns.
//
// The 32-bit members are vector loops (the entry point's paths); the
// 8/16-bit and 64f members, which nothing in the engine calls, convert one
// element at a time with the same instructions and the same order.
#include <emmintrin.h>
#if KF_LEVEL >= 4
#include <immintrin.h>
#endif

#include <cstdint>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/vecmath/convert.h"
#include "engine/vecmath/fp_control.h"

KF_LEVEL_BEGIN

namespace {

using fp::BitsDouble;
using fp::BitsFloat;
using fp::DoubleBits;
using fp::FloatBits;

constexpr uint32_t kBelowTwoTo31Bits = 0x4EFFFFFF;  // 2147483520.0f

[[maybe_unused]] inline bool IsNanBits(uint32_t b) { return (b & 0x7FFFFFFFu) > 0x7F800000u; }
[[maybe_unused]] inline bool IsNanDouble(double x) {
  const uint64_t b = DoubleBits(x);
  const uint32_t hi = static_cast<uint32_t>(b >> 32) & 0x7FFFFFFFu;
  return hi > 0x7FF00000u || (hi == 0x7FF00000u && static_cast<uint32_t>(b) != 0);
}

// Exponent from a scale, computed in 64 bits and clamped (no overflow at
// INT_MIN or INT_MAX).
inline uint32_t ClampedExponent(int64_t e, int64_t hi) {
  return static_cast<uint32_t>(e < 0 ? 0 : (e > hi ? hi : e));
}

// Scalar instruction helpers: the processor's own semantics, not C++'s.
[[maybe_unused]] inline float MinSS(float v, float bound) {
  return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(v), _mm_set_ss(bound)));
}
[[maybe_unused]] inline float MaxSS(float v, float bound) {
  return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(v), _mm_set_ss(bound)));
}
[[maybe_unused]] inline double MinSD(double v, double bound) {
  return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(v), _mm_set_sd(bound)));
}
[[maybe_unused]] inline int32_t ToInt(float v, bool truncate) {
  return truncate ? _mm_cvttss_si32(_mm_set_ss(v)) : _mm_cvtss_si32(_mm_set_ss(v));
}
[[maybe_unused]] inline int32_t ToIntD(double v, bool truncate) {
  return truncate ? _mm_cvttsd_si32(_mm_set_sd(v)) : _mm_cvtsd_si32(_mm_set_sd(v));
}
inline int32_t Sat16(int32_t i) { return i < -32768 ? -32768 : (i > 32767 ? 32767 : i); }
[[maybe_unused]] inline int32_t Sat8s(int32_t i) {
  i = Sat16(i);
  return i < -128 ? -128 : (i > 127 ? 127 : i);
}
[[maybe_unused]] inline int32_t Sat8u(int32_t i) {
  i = Sat16(i);
  return i < 0 ? 0 : (i > 255 ? 255 : i);
}
// The unsigned 16-bit narrowing: bias into the signed range, saturate,
// flip the top bit back.
[[maybe_unused]] inline uint16_t Narrow16u(int32_t i) {
  const int32_t biased = static_cast<int32_t>(static_cast<uint32_t>(i) + 0xFFFF8000u);
  return static_cast<uint16_t>(static_cast<uint16_t>(Sat16(biased)) ^ 0x8000u);
}
// |v| + 0.5 with v's sign put back (the addition in the current rounding).
[[maybe_unused]] inline float AddHalfAway(float v) {
  const uint32_t s = FloatBits(v) & 0x80000000u;
  return BitsFloat(FloatBits(BitsFloat(FloatBits(v) & 0x7FFFFFFFu) + 0.5f) | s);
}
[[maybe_unused]] inline double AddHalfAwayD(double v) {
  const uint64_t s = DoubleBits(v) & 0x8000000000000000ull;
  return BitsDouble(DoubleBits(BitsDouble(DoubleBits(v) & ~0x8000000000000000ull) + 0.5) | s);
}

}  // namespace

#if KF_LEVEL <= 3

// 2^-scale by repeated halving or doubling in the caller's environment. The
// loop stops once the product no longer changes (0, infinity, the largest
// finite value or 2^-149 by the rounding mode): the same value and the same
// sticky flags as carrying on, without 2^31 multiplications at INT_MIN.
__attribute__((noinline)) __m128 ScaleFactorFloat(int32_t scale) {
  const __m128 step = _mm_set_ss(scale > 0 ? 0.5f : 2.0f);
  uint64_t count = scale < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(scale))
                             : static_cast<uint64_t>(scale);
  __m128 p = _mm_set_ss(1.0f);
  for (; count > 0; --count) {
    const __m128 next = _mm_mul_ss(p, step);
    if (_mm_cvtsi128_si32(_mm_castps_si128(next)) == _mm_cvtsi128_si32(_mm_castps_si128(p)))
      break;
    p = next;
  }
  return _mm_shuffle_ps(p, p, 0);
}

namespace {

constexpr bool kConvertThenRepair = KF_LEVEL == 1;

// Factor of the scaled family: ScaleFactorFloat at levels 0, 2 and 3; at
// level 1 the float built from the exponent 127 - scale (0.0 from 127 on,
// +infinity from -128 down).
inline float ScaledFactor(int32_t scale) {
  if constexpr (kConvertThenRepair)
    return BitsFloat(ClampedExponent(127 - static_cast<int64_t>(scale), 255) << 23);
  else
    return _mm_cvtss_f32(ScaleFactorFloat(scale));
}
[[maybe_unused]] inline double ScaledFactorDouble(int32_t scale) {
  if constexpr (kConvertThenRepair)
    return BitsDouble(static_cast<uint64_t>(ClampedExponent(1023 - static_cast<int64_t>(scale), 2047))
                      << 52);
  else
    return static_cast<double>(_mm_cvtss_f32(ScaleFactorFloat(scale)));
}

// MXCSR handling of the scaled family around `convert`; `repair` runs when
// the exit word carries the invalid flag. Returns nothing: the kernels are
// void.
template <typename Convert, typename Repair>
inline void ScaledFrame(int32_t mode, uint32_t saved, Convert&& convert, Repair&& repair) {
  using namespace fp;
  if constexpr (kConvertThenRepair) {
    if (mode != 0) {
      if ((saved & kRoundingField) || (saved & kInvalidFlag))
        LoadMxcsr(saved & ~(kRoundingField | kDenormalsAreZero | kInvalidFlag));
    } else if (saved & kInvalidFlag) {
      LoadMxcsr(saved & ~(kDenormalsAreZero | kInvalidFlag));
    }
  } else {
    if (mode != 0 && (saved & kRoundingField))
      LoadMxcsr(saved & ~(kRoundingField | kDenormalsAreZero));
  }
  convert();
  const uint32_t exitWord = ReadMxcsr();
  if constexpr (kConvertThenRepair) {
    const uint32_t guarded = mode != 0 ? (kRoundingField | kInvalidFlag) : kInvalidFlag;
    if ((exitWord ^ saved) & guarded)
      LoadMxcsr((exitWord & ~(guarded | kDenormalsAreZero)) | (saved & guarded));
  } else {
    if ((exitWord ^ saved) & (kRoundingField | kInvalidFlag))
      LoadMxcsr(saved & ~kDenormalsAreZero);
  }
  if (exitWord & kInvalidFlag) repair();
}

// One element of the 8s/8u/16s members, before the repair.
template <int Lo, int Hi>
inline int32_t ScaledNarrow(float v, bool truncate) {
  if constexpr (!kConvertThenRepair) v = MinSS(v, static_cast<float>(Hi));
  const int32_t i = ToInt(v, truncate);
  if constexpr (Lo == 0) return Sat8u(i);
  if constexpr (Hi == 127) return Sat8s(i);
  return Sat16(i);
}

template <int Lo, int Hi, typename Dst>
__attribute__((noinline)) void ScaledNarrowKernel(const float* src, Dst* dst, int32_t len,
                                                   int32_t mode, int32_t scale) {
  const uint32_t saved = fp::ReadMxcsr();
  const float f = scale != 0 ? ScaledFactor(scale) : 1.0f;
  const bool truncate = mode == 0;
  ScaledFrame(
      mode, saved,
      [&] {
        for (int32_t i = 0; i < len; ++i) {
          const float v = scale != 0 ? src[i] * f : src[i];
          dst[i] = static_cast<Dst>(ScaledNarrow<Lo, Hi>(v, truncate));
        }
      },
      [&] {
        // Level 1: a value at or above 2^(31 + scale) ended at the lower
        // bound through the indefinite value. NaN -> 0 wins over it.
        const int32_t t = static_cast<int32_t>(
            ClampedExponent(static_cast<int64_t>(scale) + 158, 254) << 23);
        for (int32_t i = 0; i < len; ++i) {
          const uint32_t b = FloatBits(src[i]);
          if constexpr (kConvertThenRepair) {
            if (static_cast<int32_t>(b) >= t && dst[i] == static_cast<Dst>(Lo))
              dst[i] = static_cast<Dst>(Hi);
          }
          if (IsNanBits(b)) dst[i] = 0;
        }
      });
}

inline uint16_t Scaled16u(float x, float f, bool scaled, bool truncate) {
  if constexpr (kConvertThenRepair) {
    if (FloatBits(x) & 0x80000000u) x = 0.0f;
  }
  float v = scaled ? x * f : x;
  if constexpr (!kConvertThenRepair) v = MaxSS(v, 0.0f);
  return Narrow16u(ToInt(v, truncate));
}

// The 32-bit loop: four at a time with the vector conversion, the last
// partial vector padded with copies of its first element (so it raises no
// flag a real element would not). NaN sources become 0 in the same pass, so
// an array converted in place is read before it is written.
template <bool Truncate, bool Scaled>
__attribute__((noinline)) void Scaled32sLoop(const float* src, int32_t* dst, int32_t len,
                                             float factor) {
  const __m128 f = _mm_set1_ps(factor);
  const __m128i absMask = _mm_set1_epi32(0x7FFFFFFF);
  const __m128i infBits = _mm_set1_epi32(0x7F800000);
  auto convert = [&](__m128 x) {
    const __m128 v = Scaled ? _mm_mul_ps(x, f) : x;
    __m128i r = Truncate ? _mm_cvttps_epi32(v) : _mm_cvtps_epi32(v);
    const __m128i xb = _mm_castps_si128(x);
    if constexpr (kConvertThenRepair) {
      // Indefinite value from a source that is not negative: the top.
      const __m128i over = _mm_and_si128(_mm_cmpeq_epi32(r, _mm_set1_epi32(INT32_MIN)),
                                         _mm_cmpgt_epi32(xb, _mm_set1_epi32(-1)));
      r = _mm_xor_si128(r, over);
    } else {
      r = _mm_xor_si128(
          r, _mm_cmpgt_epi32(_mm_castps_si128(v), _mm_set1_epi32(kBelowTwoTo31Bits)));
    }
    const __m128i nan = _mm_cmpgt_epi32(_mm_and_si128(xb, absMask), infBits);
    return _mm_andnot_si128(nan, r);
  };
  int64_t i = 0;  // 64-bit: i + step never overflows near INT32_MAX
  for (; i + 8 <= len; i += 8) {
    const __m128i r0 = convert(_mm_loadu_ps(src + i));
    const __m128i r1 = convert(_mm_loadu_ps(src + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), r1);
  }
  for (; i < len; i += 4) {
    const int32_t n = static_cast<int32_t>(len - i < 4 ? len - i : 4);
    alignas(16) float in[4];
    alignas(16) int32_t out[4];
    for (int k = 0; k < 4; ++k) in[k] = src[i + (k < n ? k : 0)];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), convert(_mm_load_ps(in)));
    for (int k = 0; k < n; ++k) dst[i + k] = out[k];
  }
}

}  // namespace

void ConvertFloatToIntScaled_32fTo8s(const float* src, int8_t* dst, int32_t len, int32_t mode,
                                     int32_t scale) {
  ScaledNarrowKernel<-128, 127>(src, dst, len, mode, scale);
}
void ConvertFloatToIntScaled_32fTo8u(const float* src, uint8_t* dst, int32_t len, int32_t mode,
                                     int32_t scale) {
  ScaledNarrowKernel<0, 255>(src, dst, len, mode, scale);
}
void ConvertFloatToIntScaled_32fTo16s(const float* src, int16_t* dst, int32_t len, int32_t mode,
                                      int32_t scale) {
  ScaledNarrowKernel<-32768, 32767>(src, dst, len, mode, scale);
}

__attribute__((noinline)) void ConvertFloatToIntScaled_32fTo16u(const float* src, uint16_t* dst,
                                                                int32_t len, int32_t mode,
                                                                int32_t scale) {
  const uint32_t saved = fp::ReadMxcsr();
  const float f = scale != 0 ? ScaledFactor(scale) : 1.0f;
  ScaledFrame(
      mode, saved,
      [&] {
        for (int32_t i = 0; i < len; ++i) dst[i] = Scaled16u(src[i], f, scale != 0, mode == 0);
      },
      [&] {
        // The clamp already gives a NaN 0 at levels 0, 2 and 3.
        if constexpr (kConvertThenRepair)
          for (int32_t i = 0; i < len; ++i)
            if (IsNanBits(FloatBits(src[i]))) dst[i] = 0;
      });
}

__attribute__((noinline)) void ConvertFloatToIntScaled_32fTo32s(const float* src, int32_t* dst,
                                                                int32_t len, int32_t mode,
                                                                int32_t scale) {
  const uint32_t saved = fp::ReadMxcsr();
  const float f = scale != 0 ? ScaledFactor(scale) : 1.0f;
  ScaledFrame(
      mode, saved,
      [&] {
        if (mode == 0)
          scale != 0 ? Scaled32sLoop<true, true>(src, dst, len, f)
                     : Scaled32sLoop<true, false>(src, dst, len, f);
        else
          scale != 0 ? Scaled32sLoop<false, true>(src, dst, len, f)
                     : Scaled32sLoop<false, false>(src, dst, len, f);
      },
      [] {});
}

#if KF_LEVEL <= 2
__attribute__((noinline)) void ConvertFloatToIntScaled_64fTo32s(const double* src, int32_t* dst,
                                                                int32_t len, int32_t mode,
                                                                int32_t scale) {
  const uint32_t saved = fp::ReadMxcsr();
  const double f = scale != 0 ? ScaledFactorDouble(scale) : 1.0;
  ScaledFrame(
      mode, saved,
      [&] {
        for (int32_t i = 0; i < len; ++i) {
          double v = scale != 0 ? src[i] * f : src[i];
          if constexpr (!kConvertThenRepair) v = MinSD(v, 2147483647.0);
          dst[i] = ToIntD(v, mode == 0);
        }
      },
      [&] {
        for (int32_t i = 0; i < len; ++i) {
          if constexpr (kConvertThenRepair) {
            if (dst[i] == INT32_MIN && !(DoubleBits(src[i]) >> 63)) dst[i] = INT32_MAX;
          }
          if (IsNanDouble(src[i])) dst[i] = 0;
        }
      });
}
#endif

// ---- Half-away family: one code for levels 0 to 3 -------------------------

namespace {

// Exit rule of the half-away family: reload the saved word (DAZ cleared)
// when the rounding field or the invalid flag moved.
inline void HalfAwayExit(uint32_t saved) {
  using namespace fp;
  const uint32_t exitWord = ReadMxcsr();
  if ((exitWord ^ saved) & (kRoundingField | kInvalidFlag)) LoadMxcsr(saved & ~kDenormalsAreZero);
}

template <int Hi, typename Dst, bool Signed>
__attribute__((noinline)) void HalfAwayNarrowKernel(const float* src, Dst* dst, int32_t len,
                                                     int32_t scale) {
  const uint32_t saved = fp::ReadMxcsr();
  const float f = scale != 0 ? _mm_cvtss_f32(ScaleFactorFloat(scale)) : 1.0f;
  for (int32_t i = 0; i < len; ++i) {
    const float v = scale != 0 ? src[i] * f : src[i];
    const float c = MinSS(v, static_cast<float>(Hi));
    const int32_t t = ToInt(Signed ? AddHalfAway(c) : c + 0.5f, true);
    dst[i] = static_cast<Dst>(Hi == 127 ? Sat8s(t) : (Hi == 255 ? Sat8u(t) : Sat16(t)));
  }
  HalfAwayExit(saved);
}

template <bool Scaled>
__attribute__((noinline)) void HalfAway32sLoop(const float* src, int32_t* dst, int32_t len,
                                               float factor) {
  const __m128 f = _mm_set1_ps(factor);
  const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN));
  const __m128 half = _mm_set1_ps(0.5f);
  auto convert = [&](__m128 x) {
    const __m128 v = Scaled ? _mm_mul_ps(x, f) : x;
    const __m128 s = _mm_and_ps(v, signMask);
    const __m128 t = _mm_or_ps(_mm_add_ps(_mm_andnot_ps(signMask, v), half), s);
    const __m128i m = _mm_cmpgt_epi32(_mm_castps_si128(t), _mm_set1_epi32(kBelowTwoTo31Bits));
    return _mm_xor_si128(_mm_cvttps_epi32(t), m);
  };
  int64_t i = 0;  // 64-bit: i + step never overflows near INT32_MAX
  for (; i + 8 <= len; i += 8) {
    const __m128i r0 = convert(_mm_loadu_ps(src + i));
    const __m128i r1 = convert(_mm_loadu_ps(src + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), r0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 4), r1);
  }
  for (; i < len; i += 4) {
    const int32_t n = static_cast<int32_t>(len - i < 4 ? len - i : 4);
    alignas(16) float in[4];
    alignas(16) int32_t out[4];
    for (int k = 0; k < 4; ++k) in[k] = src[i + (k < n ? k : 0)];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), convert(_mm_load_ps(in)));
    for (int k = 0; k < n; ++k) dst[i + k] = out[k];
  }
}

}  // namespace

void ConvertFloatToIntHalfAway_32fTo8s(const float* src, int8_t* dst, int32_t len, int32_t scale) {
  HalfAwayNarrowKernel<127, int8_t, true>(src, dst, len, scale);
}
void ConvertFloatToIntHalfAway_32fTo8u(const float* src, uint8_t* dst, int32_t len,
                                       int32_t scale) {
  HalfAwayNarrowKernel<255, uint8_t, false>(src, dst, len, scale);
}
void ConvertFloatToIntHalfAway_32fTo16s(const float* src, int16_t* dst, int32_t len,
                                        int32_t scale) {
  HalfAwayNarrowKernel<32767, int16_t, true>(src, dst, len, scale);
}

__attribute__((noinline)) void ConvertFloatToIntHalfAway_32fTo16u(const float* src, uint16_t* dst,
                                                                  int32_t len, int32_t scale) {
  const uint32_t saved = fp::ReadMxcsr();
  const float f = scale != 0 ? _mm_cvtss_f32(ScaleFactorFloat(scale)) : 1.0f;
  for (int32_t i = 0; i < len; ++i) {
    const float v = scale != 0 ? src[i] * f : src[i];
    dst[i] = Narrow16u(ToInt(MaxSS(v, 0.0f) + 0.5f, true));
  }
  HalfAwayExit(saved);
}

__attribute__((noinline)) void ConvertFloatToIntHalfAway_32fTo32s(const float* src, int32_t* dst,
                                                                  int32_t len, int32_t scale) {
  using namespace fp;
  const uint32_t saved = ReadMxcsr();
  const float f = scale != 0 ? _mm_cvtss_f32(ScaleFactorFloat(scale)) : 1.0f;
  // The addition of 0.5 rounds toward zero, so floor(|v| + 0.5) is exact.
  if ((saved & kRoundingField) != kRoundTowardZero)
    LoadMxcsr((saved | kRoundTowardZero) & ~kDenormalsAreZero);
  if (scale != 0)
    HalfAway32sLoop<true>(src, dst, len, f);
  else
    HalfAway32sLoop<false>(src, dst, len, f);
  HalfAwayExit(saved);
}

__attribute__((noinline)) void ConvertFloatToIntHalfAway_64fTo32s(const double* src, int32_t* dst,
                                                                  int32_t len, int32_t scale) {
  const uint32_t saved = fp::ReadMxcsr();
  const double f =
      scale != 0 ? static_cast<double>(_mm_cvtss_f32(ScaleFactorFloat(scale))) : 1.0;
  for (int32_t i = 0; i < len; ++i) {
    const double v = scale != 0 ? src[i] * f : src[i];
    dst[i] = ToIntD(AddHalfAwayD(MinSD(v, 2147483647.0)), true);
  }
  HalfAwayExit(saved);
}

// v / 2^scale rounded half away from zero, saturated to 32 bits; exact in
// 128-bit arithmetic (no overflow near +-2^63). Scales above 32 follow the
// same rule, from 64 on as 63; scales of 0 and below saturate v x 2^-scale.
void ShiftInt64To32Scaled(const int64_t* src, int32_t* dst, int32_t len, int32_t scale) {
  auto saturate = [](__int128 q) -> int32_t {
    return q > INT32_MAX ? INT32_MAX : (q < INT32_MIN ? INT32_MIN : static_cast<int32_t>(q));
  };
  for (int32_t i = 0; i < len; ++i) {
    const int64_t v = src[i];
    if (scale <= 0) {
      const int64_t up = -static_cast<int64_t>(scale);
      if (v == 0)
        dst[i] = 0;
      else if (up >= 63)
        dst[i] = v > 0 ? INT32_MAX : INT32_MIN;
      else
        dst[i] = saturate(static_cast<__int128>(v) * (static_cast<__int128>(1) << up));
      continue;
    }
    const int s = scale > 63 ? 63 : scale;
    const int64_t truncated = v >> s;
    if (truncated > INT32_MAX || truncated < INT32_MIN) {
      dst[i] = v >= 0 ? INT32_MAX : INT32_MIN;
      continue;
    }
    const __int128 q = (static_cast<__int128>(v) + ((static_cast<__int128>(1) << (s - 1)) - 1) +
                        (v >= 0 ? 1 : 0)) >> s;
    dst[i] = saturate(q);
  }
}

#endif  // KF_LEVEL <= 3

// ---- Levels 4 and 5: the float-to-int32 loops of their own ----------------

#if KF_LEVEL >= 4

namespace {

inline float WideFactor(int32_t scale) {
  return BitsFloat(ClampedExponent(127 - static_cast<int64_t>(scale), 255) << 23);
}

// Thirty-two per step, then eight, then the rest as one padded vector of
// eight (copies of its first element, which raise only flags a real
// element raises).
template <typename Convert8>
inline void WideLoop(const float* src, int32_t* dst, int32_t len, Convert8&& convert) {
  int64_t i = 0;  // 64-bit: i + step never overflows near INT32_MAX
  for (; i + 32 <= len; i += 32) {
    const __m256i r0 = convert(_mm256_loadu_ps(src + i));
    const __m256i r1 = convert(_mm256_loadu_ps(src + i + 8));
    const __m256i r2 = convert(_mm256_loadu_ps(src + i + 16));
    const __m256i r3 = convert(_mm256_loadu_ps(src + i + 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), r0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 8), r1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 16), r2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 24), r3);
  }
  for (; i + 8 <= len; i += 8)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), convert(_mm256_loadu_ps(src + i)));
  if (i < len) {
    const int32_t n = static_cast<int32_t>(len - i);
    alignas(32) float in[8];
    alignas(32) int32_t out[8];
    for (int k = 0; k < 8; ++k) in[k] = src[i + (k < n ? k : 0)];
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), convert(_mm256_load_ps(in)));
    for (int k = 0; k < n; ++k) dst[i + k] = out[k];
  }
}

template <bool Truncate, bool Scaled>
__attribute__((noinline)) void WideRoundLoop(const float* src, int32_t* dst, int32_t len,
                                             float factor) {
  const __m256 f = _mm256_set1_ps(factor);
  const __m256i top = _mm256_set1_epi32(kBelowTwoTo31Bits);
  WideLoop(src, dst, len, [&](__m256 x) {
    const __m256 p = Scaled ? _mm256_mul_ps(x, f) : x;
    const __m256i i = Truncate ? _mm256_cvttps_epi32(p) : _mm256_cvtps_epi32(p);
    return _mm256_xor_si256(i, _mm256_cmpgt_epi32(_mm256_castps_si256(p), top));
  });
}

template <bool Scaled>
__attribute__((noinline)) void WideHalfAwayLoop(const float* src, int32_t* dst, int32_t len,
                                                float factor) {
  const __m256 f = _mm256_set1_ps(factor);
  const __m256i top = _mm256_set1_epi32(kBelowTwoTo31Bits);
  const __m256 signMask = _mm256_castsi256_ps(_mm256_set1_epi32(INT32_MIN));
  const __m256 half = _mm256_set1_ps(0.5f);
  WideLoop(src, dst, len, [&](__m256 x) {
    __m256 t;
    if constexpr (Scaled) {
      const __m256 h = _mm256_or_ps(half, _mm256_and_ps(_mm256_mul_ps(x, f), signMask));
      t = _mm256_fmadd_ps(x, f, h);
    } else {
      t = _mm256_add_ps(x, _mm256_or_ps(half, _mm256_and_ps(x, signMask)));
    }
    return _mm256_xor_si256(_mm256_cvttps_epi32(t),
                            _mm256_cmpgt_epi32(_mm256_castps_si256(t), top));
  });
}

}  // namespace

__attribute__((noinline)) void Convert32fTo32sKernel(const float* src, int32_t* dst, int32_t len,
                                                     int32_t mode, int32_t scale) {
  using namespace fp;
  if (mode != 0 && mode != 1) return;
  const uint32_t saved = ReadMxcsr();
  if (mode == 1) {
    if ((saved & kRoundingField) || !(saved & kInvalidMask))
      LoadMxcsr((saved & ~kRoundingField) | kInvalidMask);
  } else if (!(saved & kInvalidMask)) {
    LoadMxcsr(saved | kInvalidMask);
  }
  const float f = scale != 0 ? WideFactor(scale) : 1.0f;
  if (mode == 0)
    scale != 0 ? WideRoundLoop<true, true>(src, dst, len, f)
               : WideRoundLoop<true, false>(src, dst, len, f);
  else
    scale != 0 ? WideRoundLoop<false, true>(src, dst, len, f)
               : WideRoundLoop<false, false>(src, dst, len, f);
  const uint32_t guarded = mode == 1 ? (kRoundingField | kInvalidMask | kInvalidFlag)
                                     : (kInvalidMask | kInvalidFlag);
  if ((ReadMxcsr() ^ saved) & guarded) LoadMxcsr(saved);
  _mm256_zeroupper();
}

__attribute__((noinline)) void Convert32fTo32sHalfAwayKernel(const float* src, int32_t* dst,
                                                             int32_t len, int32_t scale) {
  using namespace fp;
  const uint32_t saved = ReadMxcsr();
  if ((saved & kRoundingField) != kRoundTowardZero || !(saved & kInvalidMask))
    LoadMxcsr(saved | kRoundTowardZero | kInvalidMask);
  const float f = scale != 0 ? WideFactor(scale) : 1.0f;
  if (scale != 0)
    WideHalfAwayLoop<true>(src, dst, len, f);
  else
    WideHalfAwayLoop<false>(src, dst, len, f);
  if ((ReadMxcsr() ^ saved) & (kRoundingField | kInvalidMask | kInvalidFlag)) LoadMxcsr(saved);
  _mm256_zeroupper();
}

#endif  // KF_LEVEL >= 4

EngineStatus VectorConvert32fTo32s(const float* src, int32_t* dst, int32_t len, int32_t mode,
                                   int32_t scale) {
  if (src == nullptr || dst == nullptr) return StatusNullPointer;
  if (len <= 0) return StatusSizeError;
#if KF_LEVEL <= 3
  if (mode == 0 || mode == 1)
    ConvertFloatToIntScaled_32fTo32s(src, dst, len, mode, scale);
  else
    ConvertFloatToIntHalfAway_32fTo32s(src, dst, len, scale);
#else
  if (mode == 0 || mode == 1)
    Convert32fTo32sKernel(src, dst, len, mode, scale);
  else
    Convert32fTo32sHalfAwayKernel(src, dst, len, scale);
#endif
  return StatusOk;
}

KF_LEVEL_END
