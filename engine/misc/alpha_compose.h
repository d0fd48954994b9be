// Alpha composition of 8-bit four-channel images (AlphaCompose4x8): the
// operation codes and the integer row kernels of levels 2 to 5, declared for
// the entry point and the tests. Levels 0 and 1 compute in single precision
// inside the entry point itself and have no row kernels.
#ifndef KF_ENGINE_MISC_ALPHA_COMPOSE_H
#define KF_ENGINE_MISC_ALPHA_COMPOSE_H

#include <cstdint>

namespace kf {

enum AlphaOp : uint32_t {
  AlphaOver = 0,
  AlphaIn = 1,
  AlphaOut = 2,
  AlphaAtop = 3,
  AlphaXor = 4,
  AlphaPlus = 5,
  AlphaOverPremul = 6,
  AlphaInPremul = 7,
  AlphaOutPremul = 8,
  AlphaAtopPremul = 9,
  AlphaXorPremul = 10,
  AlphaPlusPremul = 11,
};

// Single-precision reciprocals of the level 0-1 forms (nearest to 1/255 and
// 1/65025).
constexpr uint32_t kRecip255Bits = 0x3B808081u;
constexpr uint32_t kRecip65025Bits = 0x37810182u;

}  // namespace kf

// One row of byteCount bytes (any count; the entry point passes width x 4
// in 64 bits); premultiplied 0 picks the plain form, anything else the
// premultiplied one. A destination equal to a source row is allowed.
#define KF_ALPHA_ROW_DECLARE(ns)                                                              \
  namespace kf::ns {                                                                          \
  using AlphaRowFn = void (*)(const uint8_t*, uint8_t, const uint8_t*, uint8_t, uint8_t*,     \
                              int64_t, uint32_t);                                             \
  void AlphaRowOver(const uint8_t* src1, uint8_t a, const uint8_t* src2, uint8_t b,            \
                    uint8_t* dst, int64_t byteCount, uint32_t premultiplied);                  \
  void AlphaRowIn(const uint8_t* src1, uint8_t a, const uint8_t* src2, uint8_t b,              \
                  uint8_t* dst, int64_t byteCount, uint32_t premultiplied);                    \
  void AlphaRowOut(const uint8_t* src1, uint8_t a, const uint8_t* src2, uint8_t b,             \
                   uint8_t* dst, int64_t byteCount, uint32_t premultiplied);                   \
  void AlphaRowAtop(const uint8_t* src1, uint8_t a, const uint8_t* src2, uint8_t b,            \
                    uint8_t* dst, int64_t byteCount, uint32_t premultiplied);                  \
  void AlphaRowXor(const uint8_t* src1, uint8_t a, const uint8_t* src2, uint8_t b,             \
                   uint8_t* dst, int64_t byteCount, uint32_t premultiplied);                   \
  void AlphaRowPlus(const uint8_t* src1, uint8_t a, const uint8_t* src2, uint8_t b,            \
                    uint8_t* dst, int64_t byteCount, uint32_t premultiplied);                  \
  /* min(255, x + y) per byte, any count. */                                                  \
  void AddSaturate8(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int64_t byteCount); \
  }
KF_ALPHA_ROW_DECLARE(l2)
KF_ALPHA_ROW_DECLARE(l3)
KF_ALPHA_ROW_DECLARE(l4)
KF_ALPHA_ROW_DECLARE(l5)
#undef KF_ALPHA_ROW_DECLARE

#endif  // KF_ENGINE_MISC_ALPHA_COMPOSE_H
