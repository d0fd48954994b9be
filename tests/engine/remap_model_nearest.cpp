// Scalar model of the nearest-neighbour column, from its description:
// normal edges copy the source pixel (trunc(x + 0.5), trunc(y + 0.5)) of a
// point inside the ROI, the sum in the map's precision (single for the
// hand-written 8u, 16u and 32f kernels, whose 16u form also serves 16s;
// double for 64f); smooth edges do the same inside, except that level 0
// widens a 32-bit map value to double before adding 0.5, and blend the band.
// Indices are clamped to the ROI.
#include <cmath>

#include "tests/engine/remap_harness.h"

namespace kf::testing {
namespace {

template <class M>
int NearestIndex(M v, bool widen, int lo, int hi) {
  const double t = widen ? std::trunc(static_cast<double>(v) + 0.5)
                         : std::trunc(static_cast<double>(static_cast<M>(v + M(0.5))));
  return t < lo ? lo : (t > hi ? hi : static_cast<int>(t));
}

void NearestModel(int level, int group, int row, const RemapCellArgs& a) {
  RemapRowShape shape;
  if (!RemapRowShapeOf(row, &shape)) return;
  bool fuse[4];
  DefaultBandFusion(row, fuse);
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    using S = decltype(s);
    using M = decltype(m);
    const bool widen = group == RemapGroupSmooth && level == 0 && sizeof(M) == 4;
    for (int i = 0; i < a.dstHeight; ++i)
      for (int j = 0; j < a.dstWidth; ++j) {
        const M x = ModelMapValue<M>(a, true, i, j), y = ModelMapValue<M>(a, false, i, j);
        const ModelPointClass c = ModelClassify(level, group, a, x, y);
        if (c == ModelPointClass::Beyond) continue;
        if (c == ModelPointClass::Band) {
          ModelBandBlend<S, M>(level, a, shape.stride, shape.written, j, i, x, y, fuse);
          continue;
        }
        const int ix = NearestIndex(x, widen, a.roiXmin, a.roiXmax);
        const int iy = NearestIndex(y, widen, a.roiYmin, a.roiYmax);
        for (int k = 0; k < shape.written; ++k)
          ModelStoreSample<S>(a, shape.stride, j, i, k,
                              ModelSourceSample<S>(a, shape.stride, ix, iy, k));
      }
  });
}

// Inside: the very pixel (the index rule is the definition, not an
// approximation); in the band: the blend in double.
void NearestReference(int group, int row, const RemapCellArgs& a, double* out) {
  RemapRowShape shape;
  if (!RemapRowShapeOf(row, &shape)) return;
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    using S = decltype(s);
    using M = decltype(m);
    for (int i = 0; i < a.dstHeight; ++i)
      for (int j = 0; j < a.dstWidth; ++j) {
        const M x = ModelMapValue<M>(a, true, i, j), y = ModelMapValue<M>(a, false, i, j);
        double* pixel = out + (static_cast<size_t>(i) * a.dstWidth + j) * shape.stride;
        // Level 1's classing: the reference does not depend on the level.
        const ModelPointClass c = ModelClassify(1, group, a, x, y);
        if (c == ModelPointClass::Band) {
          ReferenceBandBlend<S, M>(a, shape.stride, shape.written, j, i, x, y, pixel);
        } else if (c == ModelPointClass::Inside) {
          // Where single and double precision pick different pixels (just below
          // a half), no claim.
          const int ix = NearestIndex(x, false, a.roiXmin, a.roiXmax);
          const int iy = NearestIndex(y, false, a.roiYmin, a.roiYmax);
          const int wx = NearestIndex(x, true, a.roiXmin, a.roiXmax);
          const int wy = NearestIndex(y, true, a.roiYmin, a.roiYmax);
          for (int k = 0; k < shape.written; ++k) {
            const double v1 = static_cast<double>(ModelSourceSample<S>(a, shape.stride, ix, iy, k));
            const double v2 = static_cast<double>(ModelSourceSample<S>(a, shape.stride, wx, wy, k));
            pixel[k] = v1 == v2 ? v1 : std::nan("");
          }
        }
      }
  });
}

KF_REGISTER_REMAP_MODEL(kNearestModel, {"nearest", RemapColumnNearest, -1, NearestModel,
                                        NearestReference});

}  // namespace
}  // namespace kf::testing
