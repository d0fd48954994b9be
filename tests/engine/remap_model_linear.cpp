// Scalar model of the bilinear column, from its description.
//
// Normal 8u, 16u, 32f (hand-written rows, every level alike): x0 = trunc(x),
// lowered to roiXmax - 1 on the ROI's upper bound (a tap at -1 reads column
// 0); 8u with 14-bit weights rounded ties to even, sums >> 8, (s + 33) >> 20;
// 16u and 32f in single precision, C1 weighted sums, the rest differences,
// 16u stored ties to even.
// Normal 16s, 64f and every smooth cell: level 0 by trunc(x + 1e-7) in double
// (8u smooth: 16.16 fixed point below 32768 columns and rows), levels 1 to 5
// by trunc(x) lowered on the source's last column, in the map's precision,
// with std::fma where levels 4 and 5 fuse. The band is the shared model.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "tests/engine/remap_harness.h"

namespace kf::testing {
namespace {

template <class S>
float HandSample(const RemapCellArgs& a, int stride, int col, int row, int c) {
  return static_cast<float>(ModelSourceSample<S>(a, stride, col, row, c));
}

// One point of a hand-written checked row, written into pixel (j, i).
template <class S>
void HandPoint(const RemapCellArgs& a, const RemapRowShape& sh, int j, int i, float x, float y) {
  auto axis = [](float v, int upper, int& lo, int& hi, float& f) {
    const double t = std::trunc(static_cast<double>(v));
    int i0 = static_cast<int>(t);
    if (i0 >= upper) i0 = upper - 1;
    lo = i0 < 0 ? 0 : i0;
    hi = i0 + 1;
    f = v - static_cast<float>(i0);
  };
  int xl, xh, yl, yh;
  float fx, fy;
  axis(x, a.roiXmax, xl, xh, fx);
  axis(y, a.roiYmax, yl, yh, fy);
  for (int c = 0; c < sh.written; ++c) {
    if constexpr (std::is_same_v<S, uint8_t>) {
      const int wx = static_cast<int>(std::nearbyint(fx * 16384.f));
      const int wy = static_cast<int>(std::nearbyint(fy * 16384.f));
      auto s = [&](int col, int row) {
        return static_cast<int>(ModelSourceSample<uint8_t>(a, sh.stride, col, row, c));
      };
      const int top = (s(xl, yl) * (16384 - wx) + s(xh, yl) * wx) >> 8;
      const int bottom = (s(xl, yh) * (16384 - wx) + s(xh, yh) * wx) >> 8;
      const int r = (top * (16384 - wy) + bottom * wy + 33) >> 20;
      ModelStoreSample<uint8_t>(a, sh.stride, j, i, c, static_cast<uint8_t>(r));
    } else {
      const float t0 = HandSample<S>(a, sh.stride, xl, yl, c);
      const float t1 = HandSample<S>(a, sh.stride, xh, yl, c);
      const float b0 = HandSample<S>(a, sh.stride, xl, yh, c);
      const float b1 = HandSample<S>(a, sh.stride, xh, yh, c);
      float v;
      if (sh.stride == 1) {
        const float gx = 1.0f - fx, gy = 1.0f - fy;
        const float top = t0 * gx + t1 * fx;
        const float bottom = b0 * gx + b1 * fx;
        v = top * gy + bottom * fy;
      } else {
        const float top = t0 + (t1 - t0) * fx;
        const float bottom = b0 + (b1 - b0) * fx;
        v = top + (bottom - top) * fy;
      }
      if constexpr (std::is_same_v<S, float>)
        ModelStoreSample<float>(a, sh.stride, j, i, c, v);
      else
        ModelStoreSample<uint16_t>(
            a, sh.stride, j, i, c,
            static_cast<uint16_t>(static_cast<int64_t>(std::nearbyint(v)) & 0xFFFF));
    }
  }
}

template <class S, class M>
S StoreRounded(M v) {
  if constexpr (std::is_integral_v<S>) {
    double r = std::nearbyint(static_cast<double>(v));
    r = std::fmax(r, static_cast<double>(std::numeric_limits<S>::min()));
    r = std::fmin(r, static_cast<double>(std::numeric_limits<S>::max()));
    return static_cast<S>(r);
  } else {
    return static_cast<S>(v);
  }
}

// Levels 1 to 5 (and level-0 8u smooth beyond 16.16 coordinates): trunc(x)
// lowered on the source's last column; levels 4 and 5 fuse C1's horizontal
// step (not 64f C1), both steps of the other layouts but sample 2 of 64f C3
// and AC4.
template <class S, class M>
void RuleBPoint(int level, int row, const RemapCellArgs& a, const RemapRowShape& sh, int j,
                int i, M x, M y) {
  int ix = static_cast<int>(std::trunc(static_cast<double>(x)));
  int iy = static_cast<int>(std::trunc(static_cast<double>(y)));
  if (ix >= a.srcXmax) ix = a.srcXmax - 1;
  if (iy >= a.srcYmax) iy = a.srcYmax - 1;
  const M fx = x - static_cast<M>(ix), fy = y - static_cast<M>(iy);
  const RemapRowInfo info = kRemapRowInfo[row];
  for (int c = 0; c < sh.written; ++c) {
    bool h, v;
    if (sh.stride == 1) {
      h = info.type != RemapType64f;
      v = false;
    } else {
      h = v = !(info.type == RemapType64f && info.layout != RemapLayoutC4 && c == 2);
    }
    const bool fused = level >= 4;
    auto lerp = [&](M lo, M hi, M f, bool fuse) {
      return fused && fuse ? std::fma(hi - lo, f, lo) : lo + (hi - lo) * f;
    };
    auto s = [&](int col, int r) {
      return static_cast<M>(ModelSourceSample<S>(a, sh.stride, col, r, c));
    };
    const M top = lerp(s(ix, iy), s(ix + 1, iy), fx, h);
    const M bottom = lerp(s(ix, iy + 1), s(ix + 1, iy + 1), fx, h);
    ModelStoreSample<S>(a, sh.stride, j, i, c, StoreRounded<S>(lerp(top, bottom, fy, v)));
  }
}

// Level 0: trunc(x + 1e-7) in double, the fraction in the map's precision.
template <class S, class M>
void RuleAPoint(const RemapCellArgs& a, const RemapRowShape& sh, int j, int i, M x, M y) {
  auto axis = [](M v, int last, int& u, double& f) {
    u = static_cast<int>(std::trunc(static_cast<double>(v) + 1e-7));
    if (u >= last) {
      u = last - 1;
      f = 1.0;
    } else {
      f = static_cast<double>(static_cast<M>(v - static_cast<M>(u)));
    }
  };
  int u, v;
  double fx, fy;
  axis(x, a.srcXmax, u, fx);
  axis(y, a.srcYmax, v, fy);
  for (int c = 0; c < sh.written; ++c) {
    auto s = [&](int col, int r) {
      return static_cast<double>(ModelSourceSample<S>(a, sh.stride, col, r, c));
    };
    const double top = s(u, v) + (s(u + 1, v) - s(u, v)) * fx;
    const double bottom = s(u, v + 1) + (s(u + 1, v + 1) - s(u, v + 1)) * fx;
    ModelStoreSample<S>(a, sh.stride, j, i, c, StoreRounded<S>(top + (bottom - top) * fy));
  }
}

// Level-0 8u smooth: 16.16 coordinates, samples x 64, floor shifts.
void RuleCPoint(const RemapCellArgs& a, const RemapRowShape& sh, int j, int i, float x, float y) {
  auto axis = [](float v, int last, int& u, int& f) {
    const int X = static_cast<int>(std::trunc(static_cast<double>(v * 65536.f)));
    if (int64_t{X} >= int64_t{last} * 65536) {
      u = last - 1;
      f = 65536;
    } else {
      u = X / 65536;
      f = X % 65536;
    }
  };
  int u, v, fx, fy;
  axis(x, a.srcXmax, u, fx);
  axis(y, a.srcYmax, v, fy);
  auto shr16 = [](int64_t p) { return static_cast<int>(std::floor(static_cast<double>(p) / 65536.0)); };
  for (int c = 0; c < sh.written; ++c) {
    auto s = [&](int col, int r) {
      return 64 * static_cast<int>(ModelSourceSample<uint8_t>(a, sh.stride, col, r, c));
    };
    const int top = s(u, v) + shr16(int64_t{s(u + 1, v) - s(u, v)} * fx);
    const int bottom = s(u, v + 1) + shr16(int64_t{s(u + 1, v + 1) - s(u, v + 1)} * fx);
    const int out = (top + shr16(int64_t{bottom - top} * fy) + 32) / 64;
    ModelStoreSample<uint8_t>(a, sh.stride, j, i, c, static_cast<uint8_t>(out));
  }
}

void LinearModel(int level, int group, int row, const RemapCellArgs& a) {
  RemapRowShape sh;
  if (!RemapRowShapeOf(row, &sh)) return;
  bool fuse[4];
  DefaultBandFusion(row, fuse);
  const bool hand = group == RemapGroupNormal &&
                    (sh.type == RemapType8u || sh.type == RemapType16u || sh.type == RemapType32f);
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    using S = decltype(s);
    using M = decltype(m);
    for (int i = 0; i < a.dstHeight; ++i)
      for (int j = 0; j < a.dstWidth; ++j) {
        const M x = ModelMapValue<M>(a, true, i, j), y = ModelMapValue<M>(a, false, i, j);
        const ModelPointClass c = ModelClassify(level, group, a, x, y);
        if (c == ModelPointClass::Beyond) continue;
        if (c == ModelPointClass::Band) {
          ModelBandBlend<S, M>(level, a, sh.stride, sh.written, j, i, x, y, fuse);
          continue;
        }
        if (hand) {
          if constexpr (std::is_same_v<M, float> && !std::is_same_v<S, int16_t>)
            HandPoint<S>(a, sh, j, i, x, y);
        } else if (level > 0) {
          RuleBPoint<S, M>(level, row, a, sh, j, i, x, y);
        } else if constexpr (std::is_same_v<S, uint8_t>) {
          if (a.srcXmax < 32768 && a.srcYmax < 32768)
            RuleCPoint(a, sh, j, i, x, y);
          else
            RuleBPoint<S, M>(0, row, a, sh, j, i, x, y);
        } else {
          RuleAPoint<S, M>(a, sh, j, i, x, y);
        }
      }
  });
}

// Inside: the bilinear value in double from the block at floor(x), held in
// the source; in the band: the blend in double. The normal 8u rows round
// down (bias 33 of 2^20, and two truncating shifts): their ideal is the
// value less one half.
void LinearReference(int group, int row, const RemapCellArgs& a, double* out) {
  RemapRowShape sh;
  if (!RemapRowShapeOf(row, &sh)) return;
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    using S = decltype(s);
    using M = decltype(m);
    for (int i = 0; i < a.dstHeight; ++i)
      for (int j = 0; j < a.dstWidth; ++j) {
        const M xm = ModelMapValue<M>(a, true, i, j), ym = ModelMapValue<M>(a, false, i, j);
        double* pixel = out + (static_cast<size_t>(i) * a.dstWidth + j) * sh.stride;
        const ModelPointClass c = ModelClassify(1, group, a, xm, ym);
        if (c == ModelPointClass::Band) {
          ReferenceBandBlend<S, M>(a, sh.stride, sh.written, j, i, xm, ym, pixel);
          continue;
        }
        if (c != ModelPointClass::Inside) continue;
        const double x = static_cast<double>(xm), y = static_cast<double>(ym);
        const int u = std::min(static_cast<int>(std::floor(x)), a.srcXmax - 1);
        const int v = std::min(static_cast<int>(std::floor(y)), a.srcYmax - 1);
        const double fx = x - u, fy = y - v;
        const double bias = group == RemapGroupNormal && sh.type == RemapType8u ? 0.5 : 0.0;
        for (int k = 0; k < sh.written; ++k) {
          auto p = [&](int col, int r) {
            return static_cast<double>(ModelSourceSample<S>(a, sh.stride, col, r, k));
          };
          pixel[k] = (p(u, v) * (1 - fx) + p(u + 1, v) * fx) * (1 - fy) +
                     (p(u, v + 1) * (1 - fx) + p(u + 1, v + 1) * fx) * fy - bias;
        }
      }
  });
}

KF_REGISTER_REMAP_MODEL(kLinearModel, {"linear", RemapColumnLinear, -1, LinearModel,
                                       LinearReference});

}  // namespace
}  // namespace kf::testing
