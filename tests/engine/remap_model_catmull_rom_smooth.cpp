// Scalar model of the Catmull-Rom column, smooth edges, from its
// description: a point inside the ROI gets what the normal-edge model of
// the same level writes (remap_model_catmull_rom.cpp); a point in the
// one-pixel band around it gets the shared band blend (ModelBandBlend, with
// the default fusion at levels 4 and 5: 8u, 16u, 16s C1 unfused, their
// multi-channel layouts fused, 32f fused in every layout, 64f fused except
// sample 2 of C3 and AC4); any other point, a NaN coordinate included,
// keeps its pixel.
#include <cstddef>

#include "tests/engine/remap_harness.h"

namespace kf::testing {
namespace {

const RemapFamilyModel& NormalFamily() {
  const RemapFamilyModel* f = FindRemapModel(RemapColumnCatmullRom, RemapGroupNormal);
  return *f;  // registered by remap_model_catmull_rom.cpp, linked beside this file
}

void CatmullRomSmoothModel(int level, int /*group*/, int row, const RemapCellArgs& a) {
  RemapRowShape shape;
  if (!RemapRowShapeOf(row, &shape)) return;
  NormalFamily().model(level, RemapGroupNormal, row, a);  // the inside points only
  bool fuse[4];
  DefaultBandFusion(row, fuse);
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    using S = decltype(s);
    using M = decltype(m);
    for (int i = 0; i < a.dstHeight; ++i)
      for (int j = 0; j < a.dstWidth; ++j) {
        const M x = ModelMapValue<M>(a, true, i, j), y = ModelMapValue<M>(a, false, i, j);
        if (ModelClassify(level, RemapGroupSmooth, a, x, y) == ModelPointClass::Band)
          ModelBandBlend<S, M>(level, a, shape.stride, shape.written, j, i, x, y, fuse);
      }
  });
}

void CatmullRomSmoothReference(int /*group*/, int row, const RemapCellArgs& a, double* out) {
  RemapRowShape shape;
  if (!RemapRowShapeOf(row, &shape)) return;
  NormalFamily().reference(RemapGroupNormal, row, a, out);
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    using S = decltype(s);
    using M = decltype(m);
    for (int i = 0; i < a.dstHeight; ++i)
      for (int j = 0; j < a.dstWidth; ++j) {
        const M x = ModelMapValue<M>(a, true, i, j), y = ModelMapValue<M>(a, false, i, j);
        if (ModelClassify(1, RemapGroupSmooth, a, x, y) == ModelPointClass::Band)
          ReferenceBandBlend<S, M>(a, shape.stride, shape.written, j, i, x, y,
                                   out + (static_cast<size_t>(i) * a.dstWidth + j) * shape.stride);
      }
  });
}

KF_REGISTER_REMAP_MODEL(kCatmullRomSmoothModel,
                        {"catmull-rom smooth", RemapColumnCatmullRom, RemapGroupSmooth,
                         CatmullRomSmoothModel, CatmullRomSmoothReference, 4e-6, 1e-13});

}  // namespace
}  // namespace kf::testing
