// Conversion kernels of the vector functions, one copy per processor level
// that carries them (see each group below). They check nothing: non-null
// pointers and len >= 1 are the caller's duty. Only VectorConvert32fTo32s
// calls any of them; the rest are offered for completeness and reached by
// the tests through kf::lN.
#ifndef KF_ENGINE_VECMATH_CONVERT_H
#define KF_ENGINE_VECMATH_CONVERT_H

#include <emmintrin.h>

#include <cstdint>

// Float to integer, times 2^-scale: truncating (mode 0) or to nearest even.
// Levels 0 to 3 (the 64f member 0 to 2).
#define KF_VECMATH_SCALED_DECLS                                                            \
  void ConvertFloatToIntScaled_32fTo8s(const float*, int8_t*, int32_t, int32_t, int32_t);   \
  void ConvertFloatToIntScaled_32fTo8u(const float*, uint8_t*, int32_t, int32_t, int32_t);  \
  void ConvertFloatToIntScaled_32fTo16s(const float*, int16_t*, int32_t, int32_t, int32_t); \
  void ConvertFloatToIntScaled_32fTo16u(const float*, uint16_t*, int32_t, int32_t,         \
                                        int32_t);                                          \
  void ConvertFloatToIntScaled_32fTo32s(const float*, int32_t*, int32_t, int32_t, int32_t); \
  void ConvertFloatToIntScaled_64fTo32s(const double*, int32_t*, int32_t, int32_t, int32_t);

// Float to integer, times 2^-scale, halves away from zero; 64-bit integers
// divided by 2^scale the same way. Levels 0 to 3.
#define KF_VECMATH_HALF_AWAY_DECLS                                                    \
  __m128 ScaleFactorFloat(int32_t scale);                                             \
  void ConvertFloatToIntHalfAway_32fTo8s(const float*, int8_t*, int32_t, int32_t);    \
  void ConvertFloatToIntHalfAway_32fTo8u(const float*, uint8_t*, int32_t, int32_t);   \
  void ConvertFloatToIntHalfAway_32fTo16s(const float*, int16_t*, int32_t, int32_t);  \
  void ConvertFloatToIntHalfAway_32fTo16u(const float*, uint16_t*, int32_t, int32_t); \
  void ConvertFloatToIntHalfAway_32fTo32s(const float*, int32_t*, int32_t, int32_t);  \
  void ConvertFloatToIntHalfAway_64fTo32s(const double*, int32_t*, int32_t, int32_t); \
  void ShiftInt64To32Scaled(const int64_t*, int32_t*, int32_t, int32_t);

// The float-to-int32 loops of levels 4 and 5.
#define KF_VECMATH_WIDE_DECLS                                                      \
  void Convert32fTo32sKernel(const float*, int32_t*, int32_t, int32_t, int32_t);   \
  void Convert32fTo32sHalfAwayKernel(const float*, int32_t*, int32_t, int32_t);

// Integer to float, levels 0 to 2.
#define KF_VECMATH_INT_TO_FLOAT_DECLS                                  \
  void ConvertIntToFloat_8sTo32f(const int8_t*, float*, int32_t);      \
  void ConvertIntToFloat_8uTo32f(const uint8_t*, float*, int32_t);     \
  void ConvertIntToFloat_16sTo32f(const int16_t*, float*, int32_t);    \
  void ConvertIntToFloat_16uTo32f(const uint16_t*, float*, int32_t);   \
  void ConvertIntToFloat_32sTo64f(const int32_t*, double*, int32_t);   \
  void ConvertIntToFloat_32sTo32f(const int32_t*, float*, int32_t);

// Half precision (16-bit words) to and from integers and floats; levels 0,
// 2 and 3.
#define KF_VECMATH_HALF_DECLS                                                           \
  void ConvertHalfFloat_16sTo16f(const int16_t*, uint16_t*, int32_t, int32_t);          \
  void ConvertHalfFloat_16fTo16s(const uint16_t*, int16_t*, int32_t, int32_t, int32_t); \
  void ConvertHalfFloat_16fTo32f(const uint16_t*, float*, int32_t);                     \
  void ConvertHalfFloat_32fTo16f(const float*, uint16_t*, int32_t, int32_t);

namespace kf {
namespace l0 {
KF_VECMATH_SCALED_DECLS
KF_VECMATH_HALF_AWAY_DECLS
KF_VECMATH_INT_TO_FLOAT_DECLS
KF_VECMATH_HALF_DECLS
}  // namespace l0
namespace l1 {
KF_VECMATH_SCALED_DECLS
KF_VECMATH_HALF_AWAY_DECLS
KF_VECMATH_INT_TO_FLOAT_DECLS
}  // namespace l1
namespace l2 {
KF_VECMATH_SCALED_DECLS
KF_VECMATH_HALF_AWAY_DECLS
KF_VECMATH_INT_TO_FLOAT_DECLS
KF_VECMATH_HALF_DECLS
}  // namespace l2
namespace l3 {
KF_VECMATH_SCALED_DECLS
KF_VECMATH_HALF_AWAY_DECLS
KF_VECMATH_HALF_DECLS
}  // namespace l3
namespace l4 {
KF_VECMATH_WIDE_DECLS
}  // namespace l4
namespace l5 {
KF_VECMATH_WIDE_DECLS
}  // namespace l5
}  // namespace kf

#endif  // KF_ENGINE_VECMATH_CONVERT_H
