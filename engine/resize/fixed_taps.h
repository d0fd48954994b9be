// The 16-bit fixed-point four- and six-tap kernels of the cubic and Lanczos
// resize (specs with `weightFormat` 1; the engine's own builders write float
// weights). Weights are Q14, row intermediates Q6 16-bit values. One copy
// per processor level, declared inside kf::KF_LEVEL_NS.
#ifndef KF_ENGINE_RESIZE_FIXED_TAPS_H
#define KF_ENGINE_RESIZE_FIXED_TAPS_H

#include <cstdint>

#include "engine/core/level.h"
#include "engine/resize/resize_frame.h"

KF_LEVEL_BEGIN

// Horizontal passes: Q14 sums of the T taps around each column's indexed
// pixel, rounded to Q6 ((s + 128) >> 8); levels 0-1 keep the low 16 bits,
// levels 2-5 saturate.
void FixedRowH4(const uint8_t* row, uint32_t count, const int32_t* columnOffsets,
                const int16_t* weights, int16_t* out);
void FixedRowH6(const uint8_t* row, uint32_t count, const int32_t* columnOffsets,
                const int16_t* weights, int16_t* out);
// Vertical passes: (sum + 0x80000) >> 20 clamped to 0..255, rows in tap order.
void FixedRowV4(uint8_t* out, uint32_t count, const int16_t* weights, const int16_t* r0,
                const int16_t* r1, const int16_t* r2, const int16_t* r3);
void FixedRowV6(uint8_t* out, uint32_t count, const int16_t* weights, const int16_t* const* rows);

// Interior of a block whose taps all lie in memory; rows[0 .. T-1] hold
// 4 x width values each.
void Fixed4InteriorKernel(const uint8_t* src, uint8_t* dst, int64_t srcStep, int64_t dstStep,
                          int32_t width, int32_t height, const int32_t* rowOffsets,
                          const int32_t* columnOffsets, const int16_t* weightsY,
                          const int16_t* weightsX, int16_t* const* rows);
void Fixed6InteriorKernel(const uint8_t* src, uint8_t* dst, int64_t srcStep, int64_t dstStep,
                          int32_t width, int32_t height, const int32_t* rowOffsets,
                          const int32_t* columnOffsets, const int16_t* weightsY,
                          const int16_t* weightsX, int16_t* const* rows);

// The border bands and strips of a tile, each pixel from its clamped taps.
using FixedBorderArgs = TileStripArgs<int16_t>;
void Fixed4BorderKernel(const FixedBorderArgs& a);
void Fixed6BorderKernel(const FixedBorderArgs& a);

KF_LEVEL_END

#endif  // KF_ENGINE_RESIZE_FIXED_TAPS_H
