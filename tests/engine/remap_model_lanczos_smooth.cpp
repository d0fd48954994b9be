// Scalar model of the 3-lobe Lanczos column with smooth edges, and its
// double-precision reference.
//
// A point inside the ROI takes the normal-edge Lanczos model's value at the
// same level. A point in the band (level 0: integer bounds -/+ 1; levels 1
// to 5: the map type's bound -/+ 1) takes the shared band blend with the
// default fusion (8u, 16u and 16s C1 never fused), except 64f: E e + D a at
// every level, e and a formed step by step (a corner's a = 1 - e), levels 4
// and 5 fma(E, e, D a) with D a rounded first. Beyond the band, and for a
// NaN coordinate: unchanged.
#include <cmath>
#include <limits>
#include <type_traits>

#include "tests/engine/remap_harness.h"
#include "tests/engine/remap_model_lanczos.h"

namespace kf::testing {

namespace {

void ModelBand64f(int level, const RemapCellArgs& a, int stride, int written, int j, int i,
                  double x, double y) {
  const ModelBandPoint<double> g = ModelBandGeometry(a, x, y);
  const int ex = g.ex, ey = g.ey;
  const double dx = g.dx, dy = g.dy;
  const bool outX = g.outX, outY = g.outY;
  double e, aOld;
  if (outX && outY) {
    e = (1.0 - dx) * (1.0 - dy);
    aOld = 1.0 - e;
  } else {
    aOld = outX ? dx : dy;
    e = 1.0 - aOld;
  }
  for (int c = 0; c < written; ++c) {
    const double E = ModelSourceSample<double>(a, stride, ex, ey, c);
    const double D = ModelDestSample<double>(a, stride, j, i, c);
    const double da = D * aOld;
    ModelStoreSample<double>(a, stride, j, i, c, level >= 4 ? std::fma(E, e, da) : E * e + da);
  }
}

void LanczosSmoothModel(int level, int group, int row, const RemapCellArgs& a) {
  if (group != RemapGroupSmooth) return;
  RemapRowShape shape;
  if (!RemapRowShapeOf(row, &shape)) return;
  bool fuse[4];
  DefaultBandFusion(row, fuse);
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    using S = decltype(s);
    using M = decltype(m);
    for (int i = 0; i < a.dstHeight; ++i)
      for (int j = 0; j < a.dstWidth; ++j) {
        const M x = ModelMapValue<M>(a, true, i, j), y = ModelMapValue<M>(a, false, i, j);
        switch (ModelClassify(level, RemapGroupSmooth, a, x, y)) {
          case ModelPointClass::Beyond:
            break;
          case ModelPointClass::Inside:
            LanczosModelPoint(level, row, a, i, j);
            break;
          case ModelPointClass::Band:
            if constexpr (std::is_same_v<S, double>)
              ModelBand64f(level, a, shape.stride, shape.written, j, i, x, y);
            else
              ModelBandBlend<S, M>(level, a, shape.stride, shape.written, j, i, x, y, fuse);
            break;
        }
      }
  });
}

// The ideal value: the band blend in double, the Lanczos value with
// std::sin inside (16-bit interior points: no claim, as for the normal
// edges).
void LanczosSmoothReference(int group, int row, const RemapCellArgs& a, double* out) {
  if (group != RemapGroupSmooth) return;
  RemapRowShape shape;
  if (!RemapRowShapeOf(row, &shape)) return;
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    using S = decltype(s);
    using M = decltype(m);
    for (int i = 0; i < a.dstHeight; ++i)
      for (int j = 0; j < a.dstWidth; ++j) {
        const M x = ModelMapValue<M>(a, true, i, j), y = ModelMapValue<M>(a, false, i, j);
        double* pixel = out + (static_cast<size_t>(i) * a.dstWidth + j) * shape.stride;
        const ModelPointClass k = ModelClassify(1, RemapGroupSmooth, a, x, y);
        if (k == ModelPointClass::Band) {
          ReferenceBandBlend<S, M>(a, shape.stride, shape.written, j, i, x, y, pixel);
        } else if (k == ModelPointClass::Inside) {
          bool interior;
          LanczosReferencePoint(
              a, shape.stride, shape.written, static_cast<double>(x), static_cast<double>(y),
              std::is_integral_v<S>, static_cast<double>(std::numeric_limits<S>::lowest()),
              static_cast<double>(std::numeric_limits<S>::max()), pixel, &interior,
              [&](int px, int py, int c) {
                return static_cast<double>(ModelSourceSample<S>(a, shape.stride, px, py, c));
              });
          if (interior && sizeof(S) == 2)
            for (int c = 0; c < shape.written; ++c) pixel[c] = std::nan("");
        }
      }
  });
}

}  // namespace

KF_REGISTER_REMAP_MODEL(kLanczosSmoothModel,
                        {"lanczos_smooth", RemapColumnLanczos, RemapGroupSmooth,
                         LanczosSmoothModel, LanczosSmoothReference, 1e-3, 1e-12});

}  // namespace kf::testing
