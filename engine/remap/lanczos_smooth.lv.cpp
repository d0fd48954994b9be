// The Lanczos remap cells of this level, smooth edges (see lanczos_smooth.h).
#include <cstdint>

#include "engine/core/level.h"
#include "engine/remap/lanczos.h"
#include "engine/remap/lanczos_row.h"
#include "engine/remap/lanczos_smooth.h"

// Everything up to KF_LEVEL_END is built for the level KF_LEVEL names, so each #if KF_LEVEL test
// below picks that level's arithmetic and the kind of cell it builds.
KF_LEVEL_BEGIN

namespace {

// The 64f band at every level: e and a formed step by step (a corner's
// a = 1 - e, never fused), then E e + D a, where levels 4 and 5 round D a
// first and fuse the rest.
template <class Layout>
void LanczosSmoothBlend64f(const void* src, int32_t srcStep, double* pixel, double x, double y,
                           const RemapBounds<double>& b) {
  // p carries the edge pixel to read (ex, ey), that pixel's weight in p.w and, off the corners,
  // the old pixel's weight in p.a.
  const RemapBandPoint<double> p = RemapBandWeights(x, y, b);
  // A corner point lies outside the ROI on both axes at once, for example x below b.x0 while y is
  // above b.y1.
  const bool corner = (x < b.x0 || x > b.x1) && (y < b.y0 || y > b.y1);
  const double e = p.w;  // (1 - ax)(1 - ay) at a corner, 1 - a on one axis
  // With ax = ay = 0.5 at a corner, e = 0.25 and a = 0.75, so the pixel becomes 0.25 times the
  // edge pixel plus 0.75 times its old value.
  const double a = corner ? 1.0 - e : p.a;
  const double* edge = RemapSourcePixel<Px64f, Layout>(src, srcStep, p.ex, p.ey);
  // Only the first Layout::written samples are blended; any later sample of the pixel keeps its
  // value.
  for (int c = 0; c < Layout::written; ++c) {
    // The old value is read before the store, so each channel blends with what the destination
    // held before this call.
    const double da = pixel[c] * a;
#if KF_LEVEL >= 4
    pixel[c] = RemapFma(edge[c], e, da);
#else
    pixel[c] = edge[c] * e + da;
#endif
  }
}

// A whole-region cell (level 0, every type; 64f, every level).
template <class Px, class Layout>
void WholeRegionSmoothCell(const void* src, int32_t srcStep, void* dst, int32_t dstStep,
                           const void* xMap, int32_t xMapStep, const void* yMap,
                           int32_t yMapStep, int32_t dstWidth, int32_t dstHeight,
                           int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax,
                           int32_t srcXmax, int32_t srcYmax) {
  using M = typename Px::Map;
  using S = typename Px::Sample;
  // With no rows there is no work; a width of zero or less only empties the inner loop.
  if (dstHeight < 1) return;
  // The bounds use the map's precision, so a 64f cell compares double coordinates and the other
  // cells compare float ones.
  const RemapBounds<M> b = MakeRemapBounds<M>(roiXmin, roiYmin, roiXmax, roiYmax);
  // The typed source serves only the inside path; both band blends take src untyped.
  const S* s = static_cast<const S*>(src);
  for (int32_t r = 0; r < dstHeight; ++r) {
    // The destination and the two maps each advance by their own step, so their row pitches may
    // differ.
    S* d = RemapRowAt(static_cast<S*>(dst), dstStep, r);
    const M* xr = RemapRowAt(static_cast<const M*>(xMap), xMapStep, r);
    const M* yr = RemapRowAt(static_cast<const M*>(yMap), yMapStep, r);
    for (int32_t c = 0; c < dstWidth; ++c) {
      const M x = xr[c], y = yr[c];
      // The column is widened to 64 bits before the multiply, so c times the layout stride cannot
      // overflow int32 on very wide rows.
      S* pixel = d + int64_t{c} * Layout::stride;
      // Each point takes exactly one of three paths, and only the Inside path reads the Lanczos
      // neighbourhood.
      switch (ClassifyRemapPoint(x, y, b)) {
        case RemapPointClass::Beyond:  // NaN too
          break;
        case RemapPointClass::Band:
          // 64f takes the step-by-step blend above; the other types share RemapBandBlend, the same
          // blend the rows' band functor calls.
          if constexpr (Px::type == RemapType64f)
            LanczosSmoothBlend64f<Layout>(src, srcStep, pixel, x, y, b);
          else
            RemapBandBlend<Px, Layout>(src, srcStep, pixel, x, y, b);
          break;
        case RemapPointClass::Inside:
          // Inside the ROI the point takes the normal-edge value, with its taps bounded by srcXmax
          // and srcYmax.
          LanczosWholeRegionPoint<Px, Layout>(s, srcStep, pixel, x, y, srcXmax, srcYmax);
          break;
      }
    }
  }
}

#if KF_LEVEL >= 1
// The rows' band: bounds float(bound) -/+ 1, strict comparisons (a NaN is
// beyond), then the shared blend.
template <class Px, class Layout>
struct LanczosSmoothBand {
  // The source and its step are kept for the blend, which reads the ROI's nearest edge pixel.
  const void* src;
  int32_t srcStep;
  // The row kernel builds these float bounds once per row, not once per point.
  RemapBounds<float> b;
  // LanczosRow calls this with float map values; a point outside the band leaves the pixel as it
  // was.
  void operator()(typename Px::Sample* pixel, float x, float y) const {
    if (RemapInsideBand(x, y, b)) RemapBandBlend<Px, Layout>(src, srcStep, pixel, x, y, b);
  }
};
#endif

}  // namespace

#if KF_LEVEL >= 1
// The row kernels of this level: the normal row with the band.
#define KF_LANCZOS_SMOOTH_ROW(T, L)                                                         \
  void RemapRowLanczosSmooth_##T##_##L(                                                     \
      const Px##T::Sample* src, int32_t srcStep, Px##T::Sample* dstRow, const float* xMapRow, \
      const float* yMapRow, int32_t width, int32_t roiXmin, int32_t roiYmin,                \
      int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {                 \
    const LanczosSmoothBand<Px##T, Layout##L> band{                                         \
        src, srcStep, MakeRemapBounds<float>(roiXmin, roiYmin, roiXmax, roiYmax)};          \
    LanczosRow<Px##T, Layout##L>(src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin,    \
                                 roiYmin, roiXmax, roiYmax, srcXmax, srcYmax, band);        \
  }
// Builds the four interleaved layouts of one type, each as a row kernel from the macro above.
#define KF_LANCZOS_SMOOTH_ROWS_OF(T)                                        \
  KF_LANCZOS_SMOOTH_ROW(T, C1) KF_LANCZOS_SMOOTH_ROW(T, C3)                 \
  KF_LANCZOS_SMOOTH_ROW(T, C4) KF_LANCZOS_SMOOTH_ROW(T, AC4)
// Row kernels exist for 8u, 16u, 16s and 32f only; 64f keeps the whole-region cell at every level,
// defined below.
KF_LANCZOS_SMOOTH_ROWS_OF(8u)
KF_LANCZOS_SMOOTH_ROWS_OF(16u)
KF_LANCZOS_SMOOTH_ROWS_OF(16s)
KF_LANCZOS_SMOOTH_ROWS_OF(32f)
#undef KF_LANCZOS_SMOOTH_ROWS_OF
#undef KF_LANCZOS_SMOOTH_ROW
#endif

#define KF_REMAP_LANCZOS_SMOOTH_FORWARD                                                  \
  src, srcStep, dst, dstStep, xMap, xMapStep, yMap, yMapStep, dstWidth, dstHeight,        \
      roiXmin, roiYmin, roiXmax, roiYmax, srcXmax, srcYmax
#define KF_REMAP_LANCZOS_SMOOTH_DEFINE_AS(T, L, CELL)                                    \
  void RemapLanczosSmooth_##T##_##L(                                                     \
      const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,    \
      int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,            \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,              \
      int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {                               \
    CELL(KF_REMAP_LANCZOS_SMOOTH_FORWARD);                                               \
  }
// Level 0: whole-region kernels; levels 1 to 5: row loops. 64f has no row
// kernel: whole-region kernels at every level.
#if KF_LEVEL >= 1
#define KF_REMAP_LANCZOS_SMOOTH_DEFINE(T, L) \
  KF_REMAP_LANCZOS_SMOOTH_DEFINE_AS(T, L, RowLoopCell<&RemapRowLanczosSmooth_##T##_##L>)
#else
#define KF_REMAP_LANCZOS_SMOOTH_DEFINE(T, L) \
  KF_REMAP_LANCZOS_SMOOTH_DEFINE_AS(T, L, (WholeRegionSmoothCell<Px##T, Layout##L>))
#endif
#define KF_REMAP_LANCZOS_SMOOTH_TYPE(T)                                         \
  KF_REMAP_LANCZOS_SMOOTH_DEFINE(T, C1) KF_REMAP_LANCZOS_SMOOTH_DEFINE(T, C3)   \
  KF_REMAP_LANCZOS_SMOOTH_DEFINE(T, C4) KF_REMAP_LANCZOS_SMOOTH_DEFINE(T, AC4)
KF_REMAP_LANCZOS_SMOOTH_TYPE(8u)
KF_REMAP_LANCZOS_SMOOTH_TYPE(16u)
KF_REMAP_LANCZOS_SMOOTH_TYPE(16s)
KF_REMAP_LANCZOS_SMOOTH_TYPE(32f)
#define KF_REMAP_LANCZOS_SMOOTH_DEFINE_64F(L) \
  KF_REMAP_LANCZOS_SMOOTH_DEFINE_AS(64f, L, (WholeRegionSmoothCell<Px64f, Layout##L>))
KF_REMAP_LANCZOS_SMOOTH_DEFINE_64F(C1)
KF_REMAP_LANCZOS_SMOOTH_DEFINE_64F(C3)
KF_REMAP_LANCZOS_SMOOTH_DEFINE_64F(C4)
KF_REMAP_LANCZOS_SMOOTH_DEFINE_64F(AC4)

KF_LEVEL_END
