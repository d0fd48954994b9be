// The 3-lobe Lanczos column of the remap table, normal edges.
//
// Every point is interpolated from the 6 x 6 source pixels around it. A point
// whose six taps lie inside the source along both axes is interior; every
// other point goes through ClampTapIndices6 and LanczosClampedBlock_<t>,
// which repeat the border pixels and weigh the taps with the sine.
//
// Cells RemapLanczos_<t>_<layout>: level 0 (every type) and 64f (every
// level) are whole-region kernels over LanczosBlock_<t> and the clamped
// helpers (lanczos.lv.cpp); 8u, 16u, 16s and 32f at levels 1 to 5 are row
// loops over RemapRowLanczos_<t>_<layout> (lanczos_row.h), which weigh
// interior taps with the table kLanczos3Entries.
//
// The services (lanczos_services.lv.cpp) compute one pixel in double
// precision; the smooth-edge Lanczos column calls them the same way.
//
// A point with a NaN coordinate is outside the ROI: its pixel stays as it
// was and nothing is read for it, at every level.
//
// The first part of this header is level-independent (the test record of
// each level's services); the rest is for level sources.
#ifndef KF_ENGINE_REMAP_LANCZOS_H
#define KF_ENGINE_REMAP_LANCZOS_H

#include <cstdint>

namespace kf {

// Each level's services, for tests and the fuzzer. The contiguous helpers
// of 8u, 16u, 16s and 32f exist at level 0 only (null elsewhere).
struct LanczosServiceSet {
  void (*clampTapIndices6)(double coordinate, int32_t n, int32_t* out);
  void (*block8u)(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, float, float);
  void (*block16u)(const uint16_t*, int32_t, int32_t, uint16_t*, int32_t, float, float);
  void (*block16s)(const int16_t*, int32_t, int32_t, int16_t*, int32_t, float, float);
  void (*block32f)(const float*, int32_t, int32_t, float*, int32_t, float, float);
  void (*block64f)(const double*, int32_t, int32_t, double*, int32_t, double, double);
  void (*clamped8u)(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, float, float,
                    const int32_t*, const int32_t*);
  void (*clamped16u)(const uint16_t*, int32_t, int32_t, uint16_t*, int32_t, float, float,
                     const int32_t*, const int32_t*);
  void (*clamped16s)(const int16_t*, int32_t, int32_t, int16_t*, int32_t, float, float,
                     const int32_t*, const int32_t*);
  void (*clamped32f)(const float*, int32_t, int32_t, float*, int32_t, float, float,
                     const int32_t*, const int32_t*);
  void (*clamped64f)(const double*, int32_t, int32_t, double*, int32_t, double, double,
                     const int32_t*, const int32_t*);
};

// Level 0..5's record; calling a level the processor lacks is the caller's
// fault.
const LanczosServiceSet& LanczosServicesForTesting(int level);

}  // namespace kf

#ifdef KF_LEVEL
#include "engine/remap/remap_cell.h"

KF_LEVEL_BEGIN

extern const LanczosServiceSet LanczosServices;

// ---- Services ------------------------------------------------------------

// out[k] = clamp(trunc(coordinate + 1e-7) - 2 + k, 0, n - 1), k = 0 .. 5,
// the index formed in 64 bits (so a NaN's INT32_MIN cannot overflow): never
// decreasing, always inside [0, n - 1] for n >= 1.
void ClampTapIndices6(double coordinate, int32_t n, int32_t* out);

// TapOffsets: x = (X0, X1 - X0, ..., X5 - X0) in pixels; y = (Y5 - Y0,
// Y1 - Y0, Y2 - Y1, ..., Y5 - Y4) in rows.
inline void LanczosTapOffsets(int32_t* x, int32_t* y) {
  for (int k = 5; k >= 1; --k) x[k] -= x[0];
  const int32_t span = y[5] - y[0];
  for (int k = 5; k >= 1; --k) y[k] -= y[k - 1];
  y[0] = span;
}

#define KF_LANCZOS_CLAMPED_DECLARE(T, S, D)                                                 \
  void LanczosClampedBlock_##T(const S* tap, int32_t srcStep, int32_t pixelStride, S* dst,  \
                               int32_t channels, D dx0, D dy0, const int32_t* xOffsets,     \
                               const int32_t* yOffsets);
KF_LANCZOS_CLAMPED_DECLARE(8u, uint8_t, float)
KF_LANCZOS_CLAMPED_DECLARE(16u, uint16_t, float)
KF_LANCZOS_CLAMPED_DECLARE(16s, int16_t, float)
KF_LANCZOS_CLAMPED_DECLARE(32f, float, float)
KF_LANCZOS_CLAMPED_DECLARE(64f, double, double)
#undef KF_LANCZOS_CLAMPED_DECLARE

#define KF_LANCZOS_BLOCK_DECLARE(T, S, D)                                                   \
  void LanczosBlock_##T(const S* block, int32_t srcStep, int32_t pixelStride, S* dst,       \
                        int32_t channels, D dx0, D dy0);
#if KF_LEVEL == 0
KF_LANCZOS_BLOCK_DECLARE(8u, uint8_t, float)
KF_LANCZOS_BLOCK_DECLARE(16u, uint16_t, float)
KF_LANCZOS_BLOCK_DECLARE(16s, int16_t, float)
KF_LANCZOS_BLOCK_DECLARE(32f, float, float)
#endif
KF_LANCZOS_BLOCK_DECLARE(64f, double, double)
#undef KF_LANCZOS_BLOCK_DECLARE

// The clamped helper of a pixel type, for templates.
template <class Px>
constexpr auto LanczosClampedOf() {
  if constexpr (Px::type == RemapType8u) return &LanczosClampedBlock_8u;
  else if constexpr (Px::type == RemapType16u) return &LanczosClampedBlock_16u;
  else if constexpr (Px::type == RemapType16s) return &LanczosClampedBlock_16s;
  else if constexpr (Px::type == RemapType32f) return &LanczosClampedBlock_32f;
  else return &LanczosClampedBlock_64f;
}

// ---- Cells ----------------------------------------------------------------

#define KF_REMAP_LANCZOS_CELLS(X)                                                       \
  X(8u, C1) X(8u, C3) X(8u, C4) X(8u, AC4) X(16u, C1) X(16u, C3) X(16u, C4) X(16u, AC4) \
  X(16s, C1) X(16s, C3) X(16s, C4) X(16s, AC4) X(32f, C1) X(32f, C3) X(32f, C4)        \
  X(32f, AC4) X(64f, C1) X(64f, C3) X(64f, C4) X(64f, AC4)

#define KF_REMAP_LANCZOS_DECLARE_CELL(T, L)                                              \
  void RemapLanczos_##T##_##L(                                                           \
      const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,    \
      int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,            \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,              \
      int32_t roiYmax, int32_t srcXmax, int32_t srcYmax);
KF_REMAP_LANCZOS_CELLS(KF_REMAP_LANCZOS_DECLARE_CELL)
#undef KF_REMAP_LANCZOS_DECLARE_CELL

struct LanczosMethod {};

template <>
struct CellOf<LanczosMethod> {
  template <class Px, class Layout, int Group>
  static constexpr auto For() {
    if constexpr (Group != RemapGroupNormal) {
      return RemapNoCell{};
    } else {
#define KF_REMAP_LANCZOS_PICK(T, L)                                                 \
  if constexpr (Px::type == RemapType##T && Layout::layout == RemapLayout##L)       \
    return static_cast<RemapKernelFn>(&RemapLanczos_##T##_##L);                      \
  else
      KF_REMAP_LANCZOS_CELLS(KF_REMAP_LANCZOS_PICK)
#undef KF_REMAP_LANCZOS_PICK
      return RemapNoCell{};
    }
  }
};

KF_LEVEL_END

#endif  // KF_LEVEL
#endif  // KF_ENGINE_REMAP_LANCZOS_H
