// Plain scalar models of the vector math kernels, one element at a time, in
// each level group's order of operations (levels 0-3 round every step,
// levels 4-5 fuse where the kernels do). The models run under whatever
// MXCSR the caller set up, like the kernels' inner loops.
#ifndef KF_TESTS_ENGINE_VECMATH_MODEL_H
#define KF_TESTS_ENGINE_VECMATH_MODEL_H

#include <cstdint>
#include <vector>

namespace kf::model {

uint32_t Bits(float x);
float FromBits(uint32_t b);

enum class SinCosForm { Low, Mid, High };

// Sine and cosine of one element; returns the special-value status (19 for
// an infinity, else 0).
int32_t SinCos(SinCosForm form, bool fused, float x, float* sine, float* cosine);
// The large-argument path alone.
void SinCosLarge(bool fused, float x, float* sine, float* cosine);

// Whole-array models of the float-to-integer conversions, with each group's
// MXCSR handling (they change and restore MXCSR exactly as the kernels
// should). Group: 0 for levels 0, 2, 3; 1 for level 1; 4 for levels 4, 5.
void ConvertScaled32s(int group, const float* src, int32_t* dst, int32_t len, int32_t mode,
                      int32_t scale);
void ConvertHalfAway32s(int group, const float* src, int32_t* dst, int32_t len, int32_t scale);
// The narrow and 64f members at levels 0-3 (group 0 or 1); `bits` is 8 or
// 16, `isSigned` the destination's signedness; results widened to int32.
void ConvertScaledNarrow(int group, int bits, bool isSigned, const float* src, int32_t* dst,
                         int32_t len, int32_t mode, int32_t scale);
void ConvertHalfAwayNarrow(int bits, bool isSigned, const float* src, int32_t* dst, int32_t len,
                           int32_t scale);
void ConvertScaled64f(int group, const double* src, int32_t* dst, int32_t len, int32_t mode,
                      int32_t scale);
void ConvertHalfAway64f(const double* src, int32_t* dst, int32_t len, int32_t scale);

}  // namespace kf::model

#endif  // KF_TESTS_ENGINE_VECMATH_MODEL_H
