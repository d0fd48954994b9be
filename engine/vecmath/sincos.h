// Array sine and cosine: three implementations of different accuracy and
// cost (Mid, High, Low), each in a form per processor-level group (levels 0
// to 2 share the SSE2 forms), behind one dispatched entry point,
// VectorSinCos32f, which always runs Low. The per-level records hold all
// three; only the entry point's level thunks read them.
#ifndef KF_ENGINE_VECMATH_SINCOS_H
#define KF_ENGINE_VECMATH_SINCOS_H

#include <cstdint>

#include "engine/engine.h"

namespace kf {

using SinCosFunction = EngineStatus (*)(const float* src, float* sinDst, float* cosDst,
                                        int32_t n);

struct SinCosRecord {
  SinCosFunction mid;
  SinCosFunction high;
  SinCosFunction low;
  float costMid;
  float costHigh;
  float costLow;
};

// Indexed by CpuLevel 0..5.
extern const SinCosRecord SinCosCpuRecord[6];

// Row e: floor(2^(e - 55) / pi) mod 2^96 as three words, most significant
// first: the bits of 1/(2 pi) that turn the significand of a float of biased
// exponent e into a fraction of a turn.
struct InvTwoPiWindowRows {
  uint32_t rows[256][3];
};
extern const InvTwoPiWindowRows InvTwoPiWindowTable;
// Row j, for T = 2 pi j / 256: Clo, Shi, Slo, Chi with Shi + Slo ~ sin T and
// Chi (a signed power of two, or 0) + Clo ~ cos T.
extern const float SinCosSplitTable[256][4];
// The hexadecimal fraction digits of 1/pi the window table is cut from
// (1/pi = 0.<digits> in base 16).
extern const char InvPiHexDigits[];

}  // namespace kf

#define KF_VECMATH_SINCOS_DECLS                                                        \
  EngineStatus VectorSinCos32fLow(const float* src, float* sinDst, float* cosDst,      \
                                  int32_t n);                                          \
  EngineStatus VectorSinCos32fMid(const float* src, float* sinDst, float* cosDst,      \
                                  int32_t n);                                          \
  EngineStatus VectorSinCos32fHigh(const float* src, float* sinDst, float* cosDst,     \
                                   int32_t n);                                         \
  int32_t SinCosSpecialValue(const float* x, float* sinOut, float* cosOut);            \
  void SinCosErrorHook(int32_t status, int32_t index, const float* src, const float* src2, \
                       float* sinDst, float* cosDst, int32_t* hookWord);

namespace kf {
namespace l0 {
KF_VECMATH_SINCOS_DECLS
}
namespace l3 {
KF_VECMATH_SINCOS_DECLS
}
namespace l4 {
KF_VECMATH_SINCOS_DECLS
}
namespace l5 {
KF_VECMATH_SINCOS_DECLS
int32_t SinCosMaskX87Exceptions(uint16_t* savedWord, uint16_t* newWord);
}
}  // namespace kf

#endif  // KF_ENGINE_VECMATH_SINCOS_H
