// The tile drivers behind the six tile warp entry points, declared in every
// level namespace; each level source defines its own level's members.
//
// Perspective drivers: called by the perspective tile entry points with every
// argument checked, the tile cut to the destination, the border pixel made
// and a constant border prefilled; they step back to the images' origins,
// cut the span tables to the tile, run the row kernel form the border asks
// for and the smooth-edge pass, and answer the kernel's status.
//
// Affine drivers: called by the affine tile entry points (and through them
// by the perspective ones for affine specs) with the steps, offset and size
// widened to 64 bits; they run every check after the magic themselves, cut
// the size pair in place, prefill a constant border and run their kernel.
#ifndef KF_ENGINE_WARP_WARP_DRIVERS_H
#define KF_ENGINE_WARP_WARP_DRIVERS_H

#include <cstdint>

#include "engine/engine.h"
#include "engine/warp/warp_spec.h"

#define KF_WARP_DRIVER_DECLARATIONS                                                          \
  EngineStatus PerspectiveNearestDriver(const uint8_t* src, int32_t srcStep, uint8_t* dst,   \
                                        int32_t dstStep, EnginePoint dstOffset,              \
                                        EngineSize tileSize, const WarpSpec* spec,           \
                                        const uint8_t* borderBytes, void* work);             \
  EngineStatus PerspectiveLinearDriver(const uint8_t* src, int32_t srcStep, uint8_t* dst,    \
                                       int32_t dstStep, EnginePoint dstOffset,               \
                                       EngineSize tileSize, const WarpSpec* spec,            \
                                       const uint8_t* borderBytes, void* work);              \
  EngineStatus PerspectiveCubicDriver(const uint8_t* src, int32_t srcStep, uint8_t* dst,     \
                                      int32_t dstStep, EnginePoint dstOffset,                \
                                      EngineSize tileSize, const WarpSpec* spec,             \
                                      const uint8_t* borderBytes, void* work);               \
  EngineStatus AffineNearestDriver(const uint8_t* src, int64_t srcStep, uint8_t* dst,        \
                                   int64_t dstStep, const int64_t* dstOffset,                \
                                   int64_t* tileSize, const WarpSpec* spec, void* work);     \
  EngineStatus AffineLinearDriver(const uint8_t* src, int64_t srcStep, uint8_t* dst,         \
                                  int64_t dstStep, const int64_t* dstOffset,                 \
                                  int64_t* tileSize, const WarpSpec* spec, void* work);      \
  EngineStatus AffineCubicWarpDriver(const uint8_t* src, int64_t srcStep, uint8_t* dst,      \
                                     int64_t dstStep, const int64_t* dstOffset,              \
                                     int64_t* tileSize, const WarpSpec* spec, void* work);

namespace kf {
namespace l0 { KF_WARP_DRIVER_DECLARATIONS }
namespace l1 { KF_WARP_DRIVER_DECLARATIONS }
namespace l2 { KF_WARP_DRIVER_DECLARATIONS }
namespace l3 { KF_WARP_DRIVER_DECLARATIONS }
namespace l4 { KF_WARP_DRIVER_DECLARATIONS }
namespace l5 { KF_WARP_DRIVER_DECLARATIONS }
}  // namespace kf
#undef KF_WARP_DRIVER_DECLARATIONS

#endif  // KF_ENGINE_WARP_WARP_DRIVERS_H
