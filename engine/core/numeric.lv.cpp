// Floor and ceiling, one copy per level. Levels 0 and 1 have no
// round-to-integral instruction: they classify by exponent and round with the
// 1.5 x 2^52 trick, correcting by a constant picked from a small table rather
// than by branches on the value. Levels 2 to 5 round with roundsd/roundss and
// the direction given in the instruction. Every copy is exact whatever
// rounding mode MXCSR holds.
#include <emmintrin.h>
#if KF_LEVEL >= 2
#include <smmintrin.h>
#endif

#include "engine/core/level.h"
#include "engine/core/numeric.h"

KF_LEVEL_BEGIN

#if KF_LEVEL < 2
namespace {

constexpr double kRoundingConstant = 6755399441055744.0;  // 1.5 x 2^52
// Step |x| in [2^51, 2^52): the doubles there are half-integers or integers.
constexpr double kHalfStep[2] = {0.0, 0.5};
// |x| in [1, 2^51): correction after rounding to the nearest integer.
constexpr double kFloorCorrection[2] = {0.0, 1.0};
constexpr float kCeilCorrection[2] = {0.0f, 1.0f};
// |x| < 1: +0 / positive, -0, negative.
constexpr double kFloorBelowOne[3] = {0.0, -0.0, -1.0};
// |x| < 1: -0 / negative, +0, positive.
constexpr float kCeilBelowOne[3] = {-0.0f, 0.0f, 1.0f};
constexpr float kFloatBelowOne[3] = {0.0f, -0.0f, -1.0f};

inline uint64_t Bits(double x) {
  uint64_t b;
  __builtin_memcpy(&b, &x, sizeof b);
  return b;
}

}  // namespace

double FloorDouble(double x) {
  const uint64_t b = Bits(x);
  const uint32_t e = static_cast<uint32_t>(b >> 52) & 0x7FF;
  if (e >= 1075) return e == 2047 ? x + 0.0 : x;
  if (e == 1074) return x - kHalfStep[b & 1];
  if (e >= 1023) {
    const double r = (x + kRoundingConstant) - kRoundingConstant;
    return r - kFloorCorrection[x < r];
  }
  const unsigned negative = static_cast<unsigned>(b >> 63);
  const unsigned nonzero = (b << 1) != 0;
  return kFloorBelowOne[negative + (negative & nonzero)];
}

double CeilDouble(double x) {
  const uint64_t b = Bits(x);
  const uint32_t e = static_cast<uint32_t>(b >> 52) & 0x7FF;
  if (e >= 1075) return e == 2047 ? x + 0.0 : x;
  if (e == 1074) return x + kHalfStep[b & 1];
  if (e >= 1023) {
    const double r = (x + kRoundingConstant) - kRoundingConstant;
    return r + static_cast<double>(kCeilCorrection[x > r]);
  }
  const unsigned negative = static_cast<unsigned>(b >> 63);
  const unsigned nonzero = (b << 1) != 0;
  return static_cast<double>(kCeilBelowOne[(1 - negative) * (1 + nonzero)]);
}

float FloorFloat(float x) {
  uint32_t b;
  __builtin_memcpy(&b, &x, sizeof b);
  const uint32_t e = (b >> 23) & 0xFF;
  if (e >= 150) return x + 0.0f;
  if (e < 127) {
    const unsigned negative = b >> 31;
    const unsigned nonzero = (b << 1) != 0;
    return kFloatBelowOne[negative + (negative & nonzero)];
  }
  const uint32_t unit = 1u << (150 - e);
  const uint32_t fraction = unit - 1;
  const bool carry = (b >> 31) && (b & fraction);
  b &= ~fraction;
  if (carry) b += unit;
  float r;
  __builtin_memcpy(&r, &b, sizeof r);
  return r;
}

#else  // KF_LEVEL >= 2

double FloorDouble(double x) {
  const __m128d v = _mm_set_sd(x);
  return _mm_cvtsd_f64(_mm_round_sd(v, v, _MM_FROUND_TO_NEG_INF));
}

double CeilDouble(double x) {
  const __m128d v = _mm_set_sd(x);
  return _mm_cvtsd_f64(_mm_round_sd(v, v, _MM_FROUND_TO_POS_INF));
}

float FloorFloat(float x) {
  const __m128 v = _mm_set_ss(x);
  return _mm_cvtss_f32(_mm_round_ss(v, v, _MM_FROUND_TO_NEG_INF));
}

#endif

KF_LEVEL_END
