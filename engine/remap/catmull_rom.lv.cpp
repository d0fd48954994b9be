// Catmull-Rom remap cells of this level, normal edges (see catmull_rom.h).
#include <cstdint>

#include "engine/core/level.h"
#include "engine/remap/catmull_rom.h"
#include "engine/remap/catmull_rom_blocks.h"
#include "engine/remap/catmull_rom_point.h"
#include "engine/remap/catmull_rom_testing.h"

KF_LEVEL_BEGIN

namespace {

// One destination row: points outside the ROI (a NaN fails every test) keep
// their pixel; the rest are computed by CatmullRomPoint.
template <class Px, class Layout>
inline void CatmullRomRow(const typename Px::Sample* src, int32_t srcStep,
                          typename Px::Sample* dstRow, const typename Px::Map* xRow,
                          const typename Px::Map* yRow, int32_t width,
                          const RemapBounds<typename Px::Map>& b, int32_t srcXmax,
                          int32_t srcYmax) {
  for (int32_t j = 0; j < width; ++j) {
    const typename Px::Map x = xRow[j], y = yRow[j];
    if (!RemapInsideRoi(x, y, b)) continue;
    CatmullRomPoint<Px, Layout>(src, srcStep, dstRow + int64_t{j} * Layout::stride, x, y,
                                srcXmax, srcYmax);
  }
}

#if KF_LEVEL >= 4
// 8u four-sample rows at levels 4 and 5: interior points are computed two
// at a time (one per half of a 256-bit vector, each with its own lanes'
// operations), border points one by one as they come.
template <class Layout>
inline void CatmullRomRowPairs8u(const uint8_t* src, int32_t srcStep, uint8_t* dstRow,
                                 const float* xRow, const float* yRow, int32_t width,
                                 const RemapBounds<float>& b, int32_t srcXmax, int32_t srcYmax) {
  using Spot = CatmullRomSpot<Px8u, Layout>;
  Spot pending{};
  uint8_t* pendingPixel = nullptr;
  for (int32_t j = 0; j < width; ++j) {
    const float x = xRow[j], y = yRow[j];
    if (!RemapInsideRoi(x, y, b)) continue;
    uint8_t* pixel = dstRow + int64_t{j} * 4;
    const Spot p = LocateCatmullRomPoint<Px8u, Layout>(src, srcStep, x, y, srcXmax, srcYmax);
    if (!p.interior) {
      CatmullRomBorderValue(p, src, srcStep, pixel, x, y, srcXmax, srcYmax);
    } else if (pendingPixel == nullptr) {
      pending = p;
      pendingPixel = pixel;
    } else {
      catmull_rom_point_detail::InteriorPair8u<Layout>(pending.block, p.block, srcStep,
                                                       pendingPixel, pixel, pending.fx,
                                                       pending.fy, p.fx, p.fy);
      pendingPixel = nullptr;
    }
  }
  if (pendingPixel != nullptr) CatmullRomInteriorValue(pending, srcStep, pendingPixel);
}
#endif

// The row of this level: pairs of interior points for 8u four-sample
// pixels at levels 4 and 5, one point at a time otherwise.
template <class Px, class Layout>
inline void CatmullRomRowOfLevel(const typename Px::Sample* src, int32_t srcStep,
                                 typename Px::Sample* dstRow, const typename Px::Map* xRow,
                                 const typename Px::Map* yRow, int32_t width,
                                 const RemapBounds<typename Px::Map>& b, int32_t srcXmax,
                                 int32_t srcYmax) {
#if KF_LEVEL >= 4
  if constexpr (Px::type == RemapType8u && Layout::stride == 4) {
    CatmullRomRowPairs8u<Layout>(src, srcStep, dstRow, xRow, yRow, width, b, srcXmax, srcYmax);
    return;
  }
#endif
  CatmullRomRow<Px, Layout>(src, srcStep, dstRow, xRow, yRow, width, b, srcXmax, srcYmax);
}

#if KF_LEVEL == 0
// Level 0 walks the whole rectangle itself.
template <class Px, class Layout>
void CatmullRomWholeCell(const void* src, int32_t srcStep, void* dst, int32_t dstStep,
                         const void* xMap, int32_t xMapStep, const void* yMap, int32_t yMapStep,
                         int32_t dstWidth, int32_t dstHeight, int32_t roiXmin, int32_t roiYmin,
                         int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {
  using S = typename Px::Sample;
  using M = typename Px::Map;
  if (dstWidth <= 0 || dstHeight <= 0) return;
  const RemapBounds<M> b = MakeRemapBounds<M>(roiXmin, roiYmin, roiXmax, roiYmax);
  for (int32_t i = 0; i < dstHeight; ++i)
    CatmullRomRow<Px, Layout>(static_cast<const S*>(src), srcStep,
                              RemapRowAt(static_cast<S*>(dst), dstStep, i),
                              RemapRowAt(static_cast<const M*>(xMap), xMapStep, i),
                              RemapRowAt(static_cast<const M*>(yMap), yMapStep, i), dstWidth, b,
                              srcXmax, srcYmax);
}
#endif

}  // namespace

#if KF_LEVEL >= 1
// The row kernels of levels 1 to 5.
#define KF_REMAP_CATMULL_ROM_ROW(T, L)                                                       \
  void RemapRowCatmullRom_##T##_##L(const Px##T::Sample* src, int32_t srcStep,               \
                                    Px##T::Sample* dstRow, const Px##T::Map* xRow,           \
                                    const Px##T::Map* yRow, int32_t width, int32_t roiXmin,  \
                                    int32_t roiYmin, int32_t roiXmax, int32_t roiYmax,       \
                                    int32_t srcXmax, int32_t srcYmax) {                      \
    if (width <= 0) return;                                                                  \
    CatmullRomRowOfLevel<Px##T, Layout##L>(                                                  \
        src, srcStep, dstRow, xRow, yRow, width,                                             \
        MakeRemapBounds<Px##T::Map>(roiXmin, roiYmin, roiXmax, roiYmax), srcXmax, srcYmax);  \
  }                                                                                          \
  void RemapCatmullRom_##T##_##L(                                                            \
      const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,        \
      int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,                \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax, \
      int32_t srcXmax, int32_t srcYmax) {                                                    \
    RowLoopCell<&RemapRowCatmullRom_##T##_##L>(src, srcStep, dst, dstStep, xMap, xMapStep,   \
                                               yMap, yMapStep, dstWidth, dstHeight, roiXmin, \
                                               roiYmin, roiXmax, roiYmax, srcXmax, srcYmax); \
  }
KF_REMAP_CATMULL_ROM_NAMES(KF_REMAP_CATMULL_ROM_ROW)
#undef KF_REMAP_CATMULL_ROM_ROW
#else
#define KF_REMAP_CATMULL_ROM_WHOLE(T, L)                                                       \
  void RemapCatmullRom_##T##_##L(                                                              \
      const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,          \
      int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,                  \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax,   \
      int32_t srcXmax, int32_t srcYmax) {                                                      \
    CatmullRomWholeCell<Px##T, Layout##L>(src, srcStep, dst, dstStep, xMap, xMapStep, yMap,    \
                                          yMapStep, dstWidth, dstHeight, roiXmin, roiYmin,     \
                                          roiXmax, roiYmax, srcXmax, srcYmax);                 \
  }
KF_REMAP_CATMULL_ROM_NAMES(KF_REMAP_CATMULL_ROM_WHOLE)
#undef KF_REMAP_CATMULL_ROM_WHOLE
#endif

namespace {
#if KF_LEVEL == 0
template <class S, class F>
void BlockForTesting(const S* block, int32_t srcStep, int32_t stride, S* dst, int32_t channels,
                     F fx, F fy) {
  catmull_rom_detail::Block<S, F>(block, srcStep, stride, dst, channels, fx, fy);
}
#define KF_BLOCK_FOR_TESTING(S, F) &BlockForTesting<S, F>
#else
#define KF_BLOCK_FOR_TESTING(S, F) nullptr
#endif
template <class S, class F>
void ClampedForTesting(const S* block, int32_t srcStep, int32_t stride, S* dst, int32_t channels,
                       F fx, F fy, const int32_t* xo, const int32_t* yo) {
  catmull_rom_detail::ClampedBlock<S, F>(block, srcStep, stride, dst, channels, fx, fy, xo, yo);
}
void ClampForTesting(double x, int32_t n, int32_t taps[4]) { ClampTapIndices4(x, n, taps); }
}  // namespace

extern const CatmullRomHelpers CatmullRomHelpersForTesting;
const CatmullRomHelpers CatmullRomHelpersForTesting = {
    &ClampForTesting,
    KF_BLOCK_FOR_TESTING(uint8_t, float),
    KF_BLOCK_FOR_TESTING(uint16_t, float),
    KF_BLOCK_FOR_TESTING(int16_t, float),
    KF_BLOCK_FOR_TESTING(float, float),
    KF_BLOCK_FOR_TESTING(double, double),
    &ClampedForTesting<uint8_t, float>,
    &ClampedForTesting<uint16_t, float>,
    &ClampedForTesting<int16_t, float>,
    &ClampedForTesting<float, float>,
    &ClampedForTesting<double, double>,
};
#undef KF_BLOCK_FOR_TESTING

KF_LEVEL_END
