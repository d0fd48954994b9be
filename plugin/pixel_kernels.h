// Inner loops of the canvas on blocks of 32-bit BGRA pixels: fill, copy, and
// two blends. Each blend has a portable form and vector forms; every form
// gives the same bytes, so the choice only changes the speed.
#ifndef KF_PLUGIN_PIXEL_KERNELS_H
#define KF_PLUGIN_PIXEL_KERNELS_H

#include <stdint.h>

#include "plugin/cpu_flags.h"

namespace kf::plugin {

// Blocks: first-pixel pointer, width, height, signed stride in bytes. A
// height or width of 0 or less writes nothing.
void FillPixels32(void* dst, int32_t width, int32_t height, int32_t stride,
                  uint32_t value);
void CopyPixels32(void* dst, int32_t width, int32_t height, int32_t dstStride,
                  const void* src, int32_t srcStride, bool exchangeRedBlue);

// Source alpha-blended onto a destination treated as opaque; result opaque.
using AlphaBlendRowsFn = void (*)(uint8_t* dst, const uint8_t* src,
                                  int32_t width, int32_t height,
                                  int32_t dstStride, int32_t srcStride);
void AlphaBlendRowsC(uint8_t* dst, const uint8_t* src, int32_t width,
                     int32_t height, int32_t dstStride, int32_t srcStride);
void AlphaBlendRowsSse2(uint8_t* dst, const uint8_t* src, int32_t width,
                        int32_t height, int32_t dstStride, int32_t srcStride);
void AlphaBlendRowsAvx2(uint8_t* dst, const uint8_t* src, int32_t width,
                        int32_t height, int32_t dstStride, int32_t srcStride);
// One row of the portable form (the vector forms finish their rows with it).
void AlphaBlendPixelsC(uint8_t* dst, const uint8_t* src, int32_t count);

// Source blended over a destination that may itself be transparent. The
// division by the result alpha is exact (rounded to nearest, halves up), so
// an opaque source gives itself and a fully transparent one changes nothing.
// A null table makes the portable form divide directly.
using OverBlendRowsFn = void (*)(uint8_t* dst, const uint8_t* src,
                                 int32_t width, int32_t height,
                                 int32_t dstStride, int32_t srcStride,
                                 const ReciprocalPair* pairTable,
                                 const int32_t* reciprocalTable);
void OverBlendRowsC(uint8_t* dst, const uint8_t* src, int32_t width,
                    int32_t height, int32_t dstStride, int32_t srcStride,
                    const ReciprocalPair* pairTable,
                    const int32_t* reciprocalTable);
void OverBlendRowsSse2(uint8_t* dst, const uint8_t* src, int32_t width,
                       int32_t height, int32_t dstStride, int32_t srcStride,
                       const ReciprocalPair* pairTable,
                       const int32_t* reciprocalTable);

// Form choice from a canvas's copy of the processor flags.
AlphaBlendRowsFn ChooseAlphaBlendRows(uint32_t cpuFlags);
OverBlendRowsFn ChooseOverBlendRows(uint32_t cpuFlags);

}  // namespace kf::plugin

#endif  // KF_PLUGIN_PIXEL_KERNELS_H
