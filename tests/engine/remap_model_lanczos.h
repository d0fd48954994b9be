// Pieces of the Lanczos remap model that tests call directly (no GoogleTest
// here: the fuzzer links the models).
#ifndef KF_TESTS_ENGINE_REMAP_MODEL_LANCZOS_H
#define KF_TESTS_ENGINE_REMAP_MODEL_LANCZOS_H

#include <cstdint>
#include <functional>

#include "engine/remap/remap.h"

namespace kf::testing {

// trunc(coordinate + 1e-7) - 2 + k clamped to [0, n - 1].
void ModelClampTapIndices6(double coordinate, int32_t n, int32_t* out);

// What the level's contiguous (`contiguous`) or clamped helper stores; the
// offsets are read only for the clamped one.
template <class S, class D>
void ModelLanczosHelper(int level, bool contiguous, const S* first, int32_t srcStep,
                        int32_t pixelStride, S* dst, int32_t channels, D dx0, D dy0,
                        const int32_t* xOffsets, const int32_t* yOffsets);

// The row kernels' raw table weight of a distance at a level.
float ModelTableWeight(int level, float d);

// The ideal Lanczos value of a point inside the ROI (taps clamped into the
// source, weights normalised per axis, std::sin), integers kept in [lo, hi];
// `interior` tells whether the rows take their table path for it.
void LanczosReferencePoint(const RemapCellArgs& a, int stride, int written, double x, double y,
                           bool isInteger, double lo, double hi, double* out, bool* interior,
                           const std::function<double(int, int, int)>& sample);

// The model's value of destination pixel (j, i) of a table row when its
// map point lies inside the ROI (nothing otherwise).
void LanczosModelPoint(int level, int row, const RemapCellArgs& a, int i, int j);

}  // namespace kf::testing

#endif  // KF_TESTS_ENGINE_REMAP_MODEL_LANCZOS_H
