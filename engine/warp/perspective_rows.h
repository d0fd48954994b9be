// Perspective warp row machinery shared by the three perspective drivers,
// declared in every level namespace: the source-point generators, the
// per-pixel samplers of the lower levels and the 64-bit fill that clears
// the point buffer of levels 2 to 5.
#ifndef KF_ENGINE_WARP_PERSPECTIVE_ROWS_H
#define KF_ENGINE_WARP_PERSPECTIVE_ROWS_H

#include <cstdint>

#include "engine/engine.h"

// Expanded once inside each of kf::l0 to kf::l5 and undefined right after, so every level
// namespace declares these members with the same signatures. Changing a parameter here changes all
// six levels at once, and each level's definitions must match it. Of the samplers, only the
// constant-border ones take `borderBytes`. Each gather takes its source points as two separate
// arrays, `xs` and `ys`, of `count` entries each, and a 32-bit source step.
#define KF_PERSPECTIVE_ROW_DECLARATIONS                                                       \
  void PerspectiveRowCoords(double* out, int32_t count, int32_t xStart, double rowX,          \
                            double rowY, double rowW, double c0, double c3, double c6);       \
  void PerspectiveRowPoints(int32_t first, int32_t last, const double* num,                   \
                            const double* numStep, const double* den, const double* denStep,  \
                            double* out);                                                     \
  void GatherNearest4(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count,       \
                      const double* xs, const double* ys, int32_t hiX, int32_t hiY);          \
  void GatherNearestClamp4(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count,  \
                           const double* xs, const double* ys, int32_t hiX, int32_t hiY);     \
  void GatherNearestConst4(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count,  \
                           const double* xs, const double* ys, int32_t hiX, int32_t hiY,      \
                           const uint8_t* borderBytes);                                       \
  void GatherLinear4Inside(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count,  \
                           const double* xs, const double* ys, int32_t hiX, int32_t hiY);     \
  void GatherLinear4Replicate(const uint8_t* src, int32_t srcStep, uint8_t* dst,              \
                              int32_t count, const double* xs, const double* ys, int32_t hiX, \
                              int32_t hiY);                                                   \
  void GatherLinear4Constant(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count, \
                             const double* xs, const double* ys, int32_t hiX, int32_t hiY,    \
                             const uint8_t* borderBytes);                                     \
  EngineStatus FillValue64(double value, void* dst, int64_t count);                         \
  bool Fill64Streams(uintptr_t address, int64_t count, int32_t cacheStatus,                 \
                     int32_t cacheSize);                                                    \
  void Fill64Wide(uint64_t bits, uint8_t* p, int64_t count, bool stream);

namespace kf {
namespace l0 { KF_PERSPECTIVE_ROW_DECLARATIONS }
namespace l1 { KF_PERSPECTIVE_ROW_DECLARATIONS }
namespace l2 { KF_PERSPECTIVE_ROW_DECLARATIONS }
namespace l3 { KF_PERSPECTIVE_ROW_DECLARATIONS }
namespace l4 { KF_PERSPECTIVE_ROW_DECLARATIONS }
namespace l5 { KF_PERSPECTIVE_ROW_DECLARATIONS }
}  // namespace kf
#undef KF_PERSPECTIVE_ROW_DECLARATIONS

#endif  // KF_ENGINE_WARP_PERSPECTIVE_ROWS_H
