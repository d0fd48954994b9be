// The float-weight branch of the linear resize driver (specs whose
// `weightFormat` is not 1; the engine's linear builder writes Q14 tables).
#ifndef KF_ENGINE_RESIZE_LINEAR_FLOAT_H
#define KF_ENGINE_RESIZE_LINEAR_FLOAT_H

#include <cstdint>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/resize/resize_frame.h"
#include "engine/resize/resize_spec.h"

KF_LEVEL_BEGIN

// One tile with one float weight (the second tap's) per position and axis.
EngineStatus LinearFloatPath(const uint8_t* src, int64_t srcStep, uint8_t* dst, int64_t dstStep,
                             int64_t x0, int64_t y0, int64_t width, int64_t height, uint32_t border,
                             const ResizeSpec& spec, void* workBuffer);

using Float2BorderArgs = TileStripArgs<float>;
void Float2BorderKernel(const Float2BorderArgs& a);
void Float2InteriorKernel(const uint8_t* src, uint8_t* dst, int64_t srcStep, int64_t dstStep,
                          int32_t width, int32_t height, const int32_t* rowOffsets,
                          const int32_t* columnOffsets, const float* weightsY,
                          const float* weightsX, float* rowA, float* rowB);

KF_LEVEL_END

#endif  // KF_ENGINE_RESIZE_LINEAR_FLOAT_H
