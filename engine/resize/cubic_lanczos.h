// Internal routines of the cubic and Lanczos resize, one copy per processor
// level (declared inside kf::KF_LEVEL_NS): the spec builders' position and
// weight steps, and the four- and six-tap kernels the resize paths call.
#ifndef KF_ENGINE_RESIZE_CUBIC_LANCZOS_H
#define KF_ENGINE_RESIZE_CUBIC_LANCZOS_H

#include <cstdint>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/resize/resize_frame.h"
#include "engine/resize/resize_spec.h"

KF_LEVEL_BEGIN

void BuildFilterAxisPositions(ResizeAxis* axis, float* fractions, int32_t radius);
void BuildCubicWeights(const float* fractions, float B, float C, uint32_t count, float* weights);
void BuildCubicWeightsB0C05(const float* fractions, uint32_t count, float* weights);
void BuildCubicWeightsB1C0(const float* fractions, uint32_t count, float* weights);
void BuildCubicWeightsB05C03(const float* fractions, uint32_t count, float* weights);
void BuildLanczos2Weights(const float* fractions, uint32_t count, float* weights);
void BuildLanczos3Weights(const float* fractions, uint32_t count, float* weights);
EngineStatus BuildCubicSpec(const int64_t* srcSize, const int64_t* dstSize, int32_t dataType,
                            int32_t magic, float B, float C, void* block, void* initBuffer);
EngineStatus BuildLanczosSpec(const int64_t* srcSize, const int64_t* dstSize, int32_t dataType,
                              int32_t magic, int32_t lobes, void* block, void* initBuffer);

// What the border kernels of one tile need (the arguments the resize paths
// hand them; at level 5 the whole tile, below it the four strips only).
struct FloatBorderArgs : TileStripArgs<float> {
  float* const* floatRows;  // level 5: T rows of 4 x width floats
};

// Interior: every tap in readable memory; rows[0 .. T-1] are float rows of
// 4 x width floats.
void Float4InteriorKernel(const uint8_t* src, uint8_t* dst, int64_t srcStep, int64_t dstStep,
                          int32_t width, int32_t height, const int32_t* rowOffsets,
                          const int32_t* columnOffsets, const float* weightsY,
                          const float* weightsX, float* const* rows);
void Float6InteriorKernel(const uint8_t* src, uint8_t* dst, int64_t srcStep, int64_t dstStep,
                          int32_t width, int32_t height, const int32_t* rowOffsets,
                          const int32_t* columnOffsets, const float* weightsY,
                          const float* weightsX, float* const* rows);
void Float4BorderKernel(const FloatBorderArgs& a);
void Float6BorderKernel(const FloatBorderArgs& a);

KF_LEVEL_END

#endif  // KF_ENGINE_RESIZE_CUBIC_LANCZOS_H
