// Thin per-level wrappers around the floating-point control registers and
// bit patterns, for kernels that read or set their own rounding or masks (the
// vecmath kernels, the warp rows). Include from a level source only: the
// helpers live in that level's namespace.
#ifndef KF_ENGINE_VECMATH_FP_CONTROL_H
#define KF_ENGINE_VECMATH_FP_CONTROL_H

#include <xmmintrin.h>

#include <cstdint>
#include <cstring>

namespace kf {
namespace KF_LEVEL_NS {
namespace fp {

// MXCSR fields used here.
inline constexpr uint32_t kInvalidFlag = 0x1;
inline constexpr uint32_t kDenormalsAreZero = 0x40;
inline constexpr uint32_t kInvalidMask = 0x80;
inline constexpr uint32_t kRoundingField = 0x6000;
inline constexpr uint32_t kRoundTowardZero = 0x6000;

inline uint32_t ReadMxcsr() { return _mm_getcsr(); }
inline void LoadMxcsr(uint32_t word) { _mm_setcsr(word); }

inline uint16_t ReadX87Control() {
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}
inline void LoadX87Control(uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }
inline void ClearX87Exceptions() { __asm__ volatile("fnclex"); }

inline uint32_t FloatBits(float x) {
  uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline float BitsFloat(uint32_t b) {
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}
inline uint64_t DoubleBits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline double BitsDouble(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

}  // namespace fp
}  // namespace KF_LEVEL_NS
}  // namespace kf

#endif  // KF_ENGINE_VECMATH_FP_CONTROL_H
