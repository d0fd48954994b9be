// The remap table walk: every filled cell of every level this machine runs,
// called on small random pictures and maps, compared bit for bit with the
// scalar model its family registered, and with the family's double
// reference within a bound.
//
// A family registers once, in tests/engine/remap_model_<family>.cpp:
//
//   void MyModel(int level, int group, int row, const kf::RemapCellArgs& a);
//   void MyReference(int group, int row, const kf::RemapCellArgs& a, double* out);
//   KF_REGISTER_REMAP_MODEL(kMyModel, {"linear", kf::RemapColumnLinear, -1,
//                                      MyModel, MyReference});
//
// The model gets the cell's own arguments (dst pointing at a copy of the old
// destination) and writes what the cell must write at that level, from the
// family's own description, with std::fma exactly where that level fuses.
// Models and references must not use GoogleTest: fuzz/fuzz_remap.cpp links
// every remap_model_*.cpp with remap_registry.cpp and checks cells against
// them too. The reference writes the ideal value of every sample it computes into
// out (dstHeight x dstWidth x samples per pixel doubles, filled beforehand
// with the old destination) in double precision; NaN there means no claim.
#ifndef KF_TESTS_ENGINE_REMAP_HARNESS_H
#define KF_TESTS_ENGINE_REMAP_HARNESS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <type_traits>

#include "engine/remap/remap.h"
#include "engine/remap/remap_types.h"

namespace kf::testing {

using RemapModelFn = void (*)(int level, int group, int row, const RemapCellArgs& args);
using RemapReferenceFn = void (*)(int group, int row, const RemapCellArgs& args, double* out);

struct RemapFamilyModel {
  const char* name;
  int column;                    // RemapColumn
  int group;                     // RemapGroup, or -1 for both groups
  RemapModelFn model;
  RemapReferenceFn reference;    // may be null
  double tolerance32f = 1e-5;    // float bound, relative to the largest |sample|
  double tolerance64f = 1e-12;
};

bool RegisterRemapModel(const RemapFamilyModel& family);
// The model registered for a column and group, or null.
const RemapFamilyModel* FindRemapModel(int column, int group);

#define KF_REGISTER_REMAP_MODEL(var, ...) \
  [[maybe_unused]] static const bool var = ::kf::testing::RegisterRemapModel(__VA_ARGS__)

// True under qemu (KF_EMULATED_CPU set): the walks take a sample.
bool RemapRunsEmulated();

struct RemapCellId {
  int level;
  int group;
  int row;
  int column;
  RemapKernelFn cell;
};
std::string Describe(const RemapCellId& id);

// Calls fn for every filled cell of every level the machine runs (levels it
// lacks are named in the returned text, for a skip message). Emulated: only
// the 8u C4 rows and every fifth other cell.
std::string ForEachRemapCell(const std::function<void(const RemapCellId&)>& fn);

// Runs `cases` random calls of one cell against its model and reference;
// reports failures through GoogleTest (at most a few per cell).
void CheckRemapCell(const RemapCellId& id, const RemapFamilyModel& family, std::mt19937& rng,
                    int cases);

// ---- Helpers for models --------------------------------------------------

// The type and layout of a table row; false for a null row.
struct RemapRowShape {
  int type;      // RemapType8u ...
  int stride;    // samples per pixel
  int written;   // samples written (AC4: 3)
  int sampleSize;
  bool mapIsDouble;
};
bool RemapRowShapeOf(int row, RemapRowShape* shape);

// Calls fn(Sample{}, Map{}) with the sample and map types of the row.
template <class Fn>
void VisitRemapRowTypes(int row, Fn&& fn) {
  switch (kRemapRowInfo[row].type) {
    case RemapType8u: fn(uint8_t{}, float{}); break;
    case RemapType16u: fn(uint16_t{}, float{}); break;
    case RemapType16s: fn(int16_t{}, float{}); break;
    case RemapType32f: fn(float{}, float{}); break;
    case RemapType64f: fn(double{}, double{}); break;
    default: break;
  }
}

template <class M>
inline M ModelMapValue(const RemapCellArgs& a, bool xMapWanted, int i, int j) {
  const void* base = xMapWanted ? a.xMap : a.yMap;
  const int32_t step = xMapWanted ? a.xMapStep : a.yMapStep;
  M v;
  std::memcpy(&v, static_cast<const char*>(base) + int64_t{i} * step + int64_t{j} * sizeof(M),
              sizeof(M));
  return v;
}
template <class S>
inline S ModelSourceSample(const RemapCellArgs& a, int stride, int x, int y, int c) {
  S v;
  std::memcpy(&v,
              static_cast<const char*>(a.src) + int64_t{y} * a.srcStep +
                  (int64_t{x} * stride + c) * int64_t{sizeof(S)},
              sizeof(S));
  return v;
}
template <class S>
inline char* ModelDestSampleAddress(const RemapCellArgs& a, int stride, int j, int i, int c) {
  return static_cast<char*>(a.dst) + int64_t{i} * a.dstStep +
         (int64_t{j} * stride + c) * int64_t{sizeof(S)};
}
template <class S>
inline S ModelDestSample(const RemapCellArgs& a, int stride, int j, int i, int c) {
  S v;
  std::memcpy(&v, ModelDestSampleAddress<S>(a, stride, j, i, c), sizeof(S));
  return v;
}
template <class S>
inline void ModelStoreSample(const RemapCellArgs& a, int stride, int j, int i, int c, S v) {
  std::memcpy(ModelDestSampleAddress<S>(a, stride, j, i, c), &v, sizeof(S));
}

// Where a point lies, as every remap family classes it: a NaN is beyond the
// band (smooth) and outside the ROI (normal). Level 0 forms the band bounds
// on the integers, levels 1 to 5 in the map's type.
enum class ModelPointClass { Beyond, Inside, Band };
template <class M>
ModelPointClass ModelClassify(int level, int group, const RemapCellArgs& a, M x, M y) {
  const M x0 = static_cast<M>(a.roiXmin), x1 = static_cast<M>(a.roiXmax);
  const M y0 = static_cast<M>(a.roiYmin), y1 = static_cast<M>(a.roiYmax);
  const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
  if (group == RemapGroupNormal) return inside ? ModelPointClass::Inside : ModelPointClass::Beyond;
  M bx0, bx1, by0, by1;
  if (level == 0) {
    bx0 = static_cast<M>(int64_t{a.roiXmin} - 1);
    bx1 = static_cast<M>(int64_t{a.roiXmax} + 1);
    by0 = static_cast<M>(int64_t{a.roiYmin} - 1);
    by1 = static_cast<M>(int64_t{a.roiYmax} + 1);
  } else {
    bx0 = x0 - M(1);
    bx1 = x1 + M(1);
    by0 = y0 - M(1);
    by1 = y1 + M(1);
  }
  if (!(x >= bx0 && x <= bx1 && y >= by0 && y <= by1)) return ModelPointClass::Beyond;
  return inside ? ModelPointClass::Inside : ModelPointClass::Band;
}

// Where a band point takes its edge pixel: per axis the ROI bound when the
// point is outside on that axis (distance d to it), else trunc of the
// coordinate kept in the ROI.
template <class M>
struct ModelBandPoint {
  int ex, ey;
  M dx = 1, dy = 1;
  bool outX = true, outY = true;
};

template <class M>
ModelBandPoint<M> ModelBandGeometry(const RemapCellArgs& a, M x, M y) {
  const M x0 = static_cast<M>(a.roiXmin), x1 = static_cast<M>(a.roiXmax);
  const M y0 = static_cast<M>(a.roiYmin), y1 = static_cast<M>(a.roiYmax);
  ModelBandPoint<M> p;
  auto inner = [](M v, int lo, int hi) {
    const double t = std::trunc(static_cast<double>(v));
    return t < lo ? lo : (t > hi ? hi : static_cast<int>(t));
  };
  if (x < x0) {
    p.ex = a.roiXmin;
    p.dx = x0 - x;
  } else if (x > x1) {
    p.ex = a.roiXmax;
    p.dx = x - x1;
  } else {
    p.outX = false;
    p.ex = inner(x, a.roiXmin, a.roiXmax);
  }
  if (y < y0) {
    p.ey = a.roiYmin;
    p.dy = y0 - y;
  } else if (y > y1) {
    p.ey = a.roiYmax;
    p.dy = y - y1;
  } else {
    p.outY = false;
    p.ey = inner(y, a.roiYmin, a.roiYmax);
  }
  return p;
}

// The smooth band for one point classed Band, written into destination
// pixel (j, i): edge pixel per axis (ROI bound outside, trunc(x) within the
// ROI inside), old-value weight a (one axis: the distance; a corner:
// 1 - (1 - dx)(1 - dy), one fma at levels 4 and 5), then level 0
// edge x w + old x a with halves up (8u, 16u) or away from zero (16s) from
// a double sum; levels 1 to 5 edge + (old - edge) x a, ties to even, with
// std::fma on the channels fuse[c] names at levels 4 and 5.
template <class S, class M>
void ModelBandBlend(int level, const RemapCellArgs& a, int stride, int written, int j, int i,
                    M x, M y, const bool fuse[4]) {
  const ModelBandPoint<M> g = ModelBandGeometry(a, x, y);
  const int ex = g.ex, ey = g.ey;
  const M dx = g.dx, dy = g.dy;
  const bool outX = g.outX, outY = g.outY;
  M wEdge, aOld;
  if (outX && outY) {
    const M fx = M(1) - dx, fy = M(1) - dy;
    wEdge = fx * fy;
    aOld = level >= 4 ? std::fma(-fx, fy, M(1)) : M(1) - wEdge;
  } else {
    aOld = outX ? dx : dy;
    wEdge = M(1) - aOld;
  }
  for (int c = 0; c < written; ++c) {
    const M e = static_cast<M>(ModelSourceSample<S>(a, stride, ex, ey, c));
    const M o = static_cast<M>(ModelDestSample<S>(a, stride, j, i, c));
    M v;
    if (level == 0)
      v = e * wEdge + o * aOld;
    else if (level >= 4 && fuse[c])
      v = std::fma(o - e, aOld, e);
    else
      v = (o - e) * aOld + e;
    S out;
    if constexpr (std::is_integral_v<S>) {
      double r;
      if (level == 0) {
        const double d = static_cast<double>(v);
        r = std::is_signed_v<S> ? std::trunc(d > 0 ? d + 0.5 : d - 0.5) : std::trunc(d + 0.5);
      } else {
        r = std::nearbyint(static_cast<double>(v));  // ties to even
      }
      r = std::fmax(r, static_cast<double>(std::numeric_limits<S>::min()));
      r = std::fmin(r, static_cast<double>(std::numeric_limits<S>::max()));
      out = static_cast<S>(r);
    } else {
      out = static_cast<S>(v);
    }
    ModelStoreSample<S>(a, stride, j, i, c, out);
  }
}

// The ideal band value in double precision, for references.
template <class S, class M>
void ReferenceBandBlend(const RemapCellArgs& a, int stride, int written, int j, int i, M xm,
                        M ym, double* outPixel) {
  const ModelBandPoint<double> g =
      ModelBandGeometry(a, static_cast<double>(xm), static_cast<double>(ym));
  const int ex = g.ex, ey = g.ey;
  const double dx = g.dx, dy = g.dy;
  const bool outX = g.outX, outY = g.outY;
  const double aOld = outX && outY ? 1 - (1 - dx) * (1 - dy) : (outX ? dx : dy);
  for (int c = 0; c < written; ++c) {
    const double e = static_cast<double>(ModelSourceSample<S>(a, stride, ex, ey, c));
    const double o = static_cast<double>(ModelDestSample<S>(a, stride, j, i, c));
    outPixel[c] = e * (1 - aOld) + o * aOld;
  }
}

// The default band fusion at levels 4 and 5: every channel of C3, C4, AC4
// and one-channel floats, except sample 2 of 64f C3 and AC4.
inline void DefaultBandFusion(int row, bool fuse[4]) {
  const RemapRowInfo info = kRemapRowInfo[row];
  for (int c = 0; c < 4; ++c) {
    if (info.layout == RemapLayoutC1)
      fuse[c] = info.type == RemapType32f || info.type == RemapType64f;
    else
      fuse[c] = !(info.type == RemapType64f && info.layout != RemapLayoutC4 && c == 2);
  }
}

}  // namespace kf::testing

#endif  // KF_TESTS_ENGINE_REMAP_HARNESS_H
