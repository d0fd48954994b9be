// Scalar model of the four-point cubic column, from its description.
//
// Every form places the window at clamp(u - 1, 0, max - 3) and leaves the
// pixel of a NaN coordinate (or one outside the ROI or band) unchanged. They
// differ in u, the weights and the order of the sums:
//   8u normal, every level: 14-bit table weights at k = round(512 (x - sx)),
//     rows >> 8, columns + 2^19 >> 20;
//   32f normal (every level) and 16u normal (level 0): single precision,
//     w = (t^3 a3 + t^2 a2) + (t a1 + a0), t = (x - sx) - 1;
//   level 0, 16s and 64f normal and every smooth cell: double precision
//     block routines, u = trunc(x + 1e-7), t = (x - 1) - sx;
//   levels 1 to 5, the other cells: factored weights and the row and column
//     sums of each type and layout, fused at levels 4 and 5.
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "engine/remap/cubic_weight_table.h"
#include "tests/engine/remap_harness.h"

namespace kf::testing {
namespace {

// Clamps the window's first column or row so that, when last is at least 3, all four taps stay in
// [0, last]. With last = 9, a truncated 3 gives 2 (taps 2 to 5), 7 and 8 both give 6 (taps 6 to
// 9), and 0 or any negative value gives 0. A NaN fails both comparisons and also gives 0.
int WindowStart(double truncated, int last) {
  if (truncated >= last - 1) return last - 3;
  return truncated > 0 ? static_cast<int>(truncated) - 1 : 0;
}

// Clamps in double before the cast, so an out-of-range value becomes the type's min or max instead
// of an unrepresentable conversion. fmax returns its other argument for a NaN, so a NaN becomes
// min. Only integer types reach this here, where min is the most negative value.
template <class S>
S Saturate(double r) {
  r = std::fmax(r, static_cast<double>(std::numeric_limits<S>::min()));
  r = std::fmin(r, static_cast<double>(std::numeric_limits<S>::max()));
  return static_cast<S>(r);
}

// ---- 8u hand-written rows -------------------------------------------------------

void TableWeights(float d, int w[4]) {
  // Forms k = d * 512 in single precision, rounds it to the nearest integer and clamps it to [0,
  // 1536], the window's three-unit span. Taps 0 and 1 read entry k; taps 2 and 3 read the mirrored
  // entry 1536 - k with w1 and w0 swapped. For example, d = 1.7 gives k = 870 and the mirror 666.
  double k = std::nearbyint(static_cast<double>(d * 512.0f));
  k = std::fmin(std::fmax(k, 0.0), 1536.0);
  const int i = static_cast<int>(k);
  w[0] = CubicWeightTable[i].w0;
  w[1] = CubicWeightTable[i].w1;
  w[2] = CubicWeightTable[1536 - i].w1;
  w[3] = CubicWeightTable[1536 - i].w0;
}

// Weights come from the table for x and y separately. Each row sum is shifted right by 8 before
// the column weights apply, and the final shift by 20 removes the rest of the two 14-bit scales (8
// + 20 = 28). The same weights serve every written channel.
void Fixed8u(const RemapCellArgs& a, int stride, int written, int i, int j, float x, float y) {
  const int sx = WindowStart(std::trunc(x), a.srcXmax), sy = WindowStart(std::trunc(y), a.srcYmax);
  int wx[4], wy[4];
  // This is the offset from the window start. For example, x = 3.7 with sx = 2 gives 1.7, which
  // lands between taps 1 and 2.
  TableWeights(x - static_cast<float>(sx), wx);
  TableWeights(y - static_cast<float>(sy), wy);
  for (int c = 0; c < written; ++c) {
    int32_t v = 0;
    for (int m = 0; m < 4; ++m) {
      int32_t h = 0;
      for (int k = 0; k < 4; ++k) h += ModelSourceSample<uint8_t>(a, stride, sx + k, sy + m, c) * wx[k];
      v += (h >> 8) * wy[m];
    }
    // Adding 524288 (2^19, half of 2^20) rounds the shifted value to nearest, with halves going
    // upward, before it is saturated to 0..255.
    ModelStoreSample<uint8_t>(a, stride, j, i, c, Saturate<uint8_t>((v + 524288) >> 20));
  }
}

// ---- 32f and 16u hand-written rows ------------------------------------------------

void PolyWeights(float t, float w[4]) {
  // Row j of k holds tap j's coefficients of t^3, t^2, t and 1. t = 0 gives weights (0, 1, 0, 0)
  // and t = 1 gives (0, 0, 1, 0), so at the window's integer points the result lands exactly on
  // tap 1 or tap 2.
  const float c6 = 1.0f / 6.0f, c3 = 1.0f / 3.0f;
  const float k[4][4] = {{-c6, 0.5f, -c3, 0.0f},
                         {0.5f, -1.0f, -0.5f, 1.0f},
                         {-0.5f, 0.5f, 1.0f, 0.0f},
                         {c6, 0.0f, -c6, 0.0f}};
  const float t2 = t * t, t3 = t * t2;
  for (int j = 0; j < 4; ++j) {
    const float u = t3 * k[j][0], v = t2 * k[j][1], s = t * k[j][2];
    w[j] = (u + v) + (s + k[j][3]);
  }
}

// Weights for x and y are built once in float and reused for every channel. Each of the four rows
// pairs its products as (0 + 1) + (2 + 3), and the column sum pairs rows as (1 + 3) + (0 + 2).
// Float output is stored unrounded; integer output is rounded by nearbyint (ties to even in the
// default mode) and saturated.
template <class S>
void Poly(const RemapCellArgs& a, int stride, int written, int i, int j, float x, float y) {
  const int sx = WindowStart(std::trunc(x), a.srcXmax), sy = WindowStart(std::trunc(y), a.srcYmax);
  float wx[4], wy[4];
  // t = (x - sx) - 1 is computed as two float subtractions, so its rounding follows that order.
  // For example, x = 3.7 and sx = 2 give t of about 0.7.
  PolyWeights((x - static_cast<float>(sx)) - 1.0f, wx);
  PolyWeights((y - static_cast<float>(sy)) - 1.0f, wy);
  for (int c = 0; c < written; ++c) {
    float h[4];
    for (int m = 0; m < 4; ++m) {
      float p[4];
      for (int k = 0; k < 4; ++k)
        p[k] = static_cast<float>(ModelSourceSample<S>(a, stride, sx + k, sy + m, c));
      const float a0 = p[0] * wx[0], a1 = p[1] * wx[1], a2 = p[2] * wx[2], a3 = p[3] * wx[3];
      h[m] = (a0 + a1) + (a2 + a3);
    }
    const float b1 = h[1] * wy[1], b3 = h[3] * wy[3], b0 = h[0] * wy[0], b2 = h[2] * wy[2];
    const float v = (b1 + b3) + (b0 + b2);
    if constexpr (std::is_same_v<S, float>)
      ModelStoreSample<S>(a, stride, j, i, c, v);
    else
      ModelStoreSample<S>(a, stride, j, i, c, Saturate<S>(std::nearbyint(static_cast<double>(v))));
  }
}

// ---- Level 0 block routines -------------------------------------------------------

template <class M>
void BlockWeights(M tm, double w[4]) {
  // Evaluates the Lagrange cubic weights in nested double forms. For a float t, w[1] squares t in
  // float (q), so 1 - q carries that single-precision rounding; a double t keeps every step in
  // double.
  const double t = static_cast<double>(tm);
  const double c6 = 1.0 / 6.0, c3 = 1.0 / 3.0;
  w[0] = ((-c6 * t + 0.5) * t - c3) * t;
  if constexpr (sizeof(M) == 8) {
    w[1] = (((0.5 * t) * t - t) - 0.5) * t + 1.0;
  } else {
    const float q = tm * tm;
    w[1] = 0.5 * ((t * t) * t - t) + (1.0 - static_cast<double>(q));
  }
  w[2] = ((-0.5 * t + 0.5) * t) * t + t;
  w[3] = ((t * t) * t - t) * c6;
}

template <class S, class M>
void Block(const RemapCellArgs& a, int stride, int written, int i, int j, M x, M y) {
  // Adding 1e-7 before truncating moves a coordinate that sits just below an integer into the next
  // window. For example, x = 4.99999995 truncates to 5, not 4.
  const int sx = WindowStart(std::trunc(static_cast<double>(x) + 1e-7), a.srcXmax);
  const int sy = WindowStart(std::trunc(static_cast<double>(y) + 1e-7), a.srcYmax);
  // The offsets are formed in the map's precision as (x - 1) - sx, the reverse of the hand-written
  // rows' (x - sx) - 1.
  const M tx = (x - M(1)) - static_cast<M>(sx), ty = (y - M(1)) - static_cast<M>(sy);
  double wx[4], wy[4];
  BlockWeights(tx, wx);
  BlockWeights(ty, wy);
  for (int c = 0; c < written; ++c) {
    double h[4];
    for (int m = 0; m < 4; ++m) {
      double s = 0;
      // Each row starts from tap 0's product and adds taps 1 to 3 in order. The column sum then
      // starts with rows 3 and 0 before adding rows 1 and 2.
      for (int k = 0; k < 4; ++k)
        s = k == 0 ? static_cast<double>(ModelSourceSample<S>(a, stride, sx, sy + m, c)) * wx[0]
                   : s + static_cast<double>(ModelSourceSample<S>(a, stride, sx + k, sy + m, c)) *
                             wx[k];
      h[m] = s;
    }
    const double v = ((h[3] * wy[3] + h[0] * wy[0]) + h[1] * wy[1]) + h[2] * wy[2];
    S out;
    // Integers saturate first. Signed types then round half away from zero (v = -2.5 gives -3);
    // unsigned types add 0.5 and truncate. Floating types are cast without rounding.
    if constexpr (std::is_integral_v<S>) {
      const double hi = std::numeric_limits<S>::max(), lo = std::numeric_limits<S>::min();
      if (v > hi)
        out = static_cast<S>(hi);
      else if (v < lo)
        out = static_cast<S>(lo);
      else if (std::is_signed_v<S>)
        out = static_cast<S>(std::trunc(v > 0 ? v + 0.5 : v - 0.5));
      else
        out = static_cast<S>(std::trunc(v + 0.5));
    } else {
      out = static_cast<S>(v);
    }
    ModelStoreSample<S>(a, stride, j, i, c, out);
  }
}

// ---- Levels 1 to 5 ----------------------------------------------------------------

enum class Form { PairAdj, PairAdjFma, PairSkip, PairSkipFma, Chain, ChainFrom3, Seq, SeqFma };

// Each form fixes which products are added, in which order, and which go through fma, whose
// multiply-add is rounded once. All eight forms give the same exact value but round differently.
// The trailing return is only reached for a value outside the enumerators.
template <class M>
M Sum(Form f, const M p[4], const M w[4]) {
  auto m = [&](int k) { return p[k] * w[k]; };
  switch (f) {
    case Form::PairAdj: return (m(0) + m(1)) + (m(2) + m(3));
    case Form::PairAdjFma: return std::fma(p[0], w[0], m(1)) + std::fma(p[2], w[2], m(3));
    case Form::PairSkip: return (m(0) + m(2)) + (m(1) + m(3));
    case Form::PairSkipFma: return std::fma(p[0], w[0], m(2)) + std::fma(p[1], w[1], m(3));
    case Form::Chain:
      return std::fma(p[0], w[0], std::fma(p[1], w[1], std::fma(p[2], w[2], m(3))));
    case Form::ChainFrom3:
      return std::fma(p[1], w[1], std::fma(p[0], w[0], std::fma(p[2], w[2], m(3))));
    case Form::Seq: return ((m(0) + m(1)) + m(2)) + m(3);
    case Form::SeqFma:
      return std::fma(p[3], w[3], std::fma(p[2], w[2], std::fma(p[0], w[0], m(1))));
  }
  return 0;
}

// CubicModel sets these flags per table row: fused at level 4 and above, the channel layout, the
// 64f type and the smooth 32f three-channel case. Row picks a row-sum form for each window row r
// and channel c, and Column picks a column-sum form per channel. For example, fused 32f C3 outside
// the smooth group uses PairAdjFma for rows 0 and 2 and Chain for rows 1 and 3, while fused 64f C3
// sums channel 2 with Seq and the other channels with SeqFma.
struct LevelRecipe {
  bool fused, c1, c3, c4, is64f, smooth32fC3;
  Form Row(int r, int c) const {
    if (is64f) {
      if (c1) return fused ? Form::PairSkipFma : Form::PairSkip;
      if (!fused) return Form::Seq;
      return (c3 && c == 2) ? Form::Seq : Form::SeqFma;
    }
    if (c1 || !fused) return Form::PairAdj;
    if (smooth32fC3) return r == 2 ? Form::PairAdjFma : Form::Chain;
    return (r == 0 || r == 2) ? Form::PairAdjFma : Form::Chain;
  }
  Form Column(int c) const {
    if (c1) return fused ? Form::PairSkipFma : Form::PairSkip;
    if (is64f) return (!fused || (c == 2 && !c4)) ? Form::Seq : Form::SeqFma;
    if (!fused) return Form::PairAdj;
    return smooth32fC3 ? Form::ChainFrom3 : Form::PairAdjFma;
  }
  // This is the same cubic in factored form: w1 = (t^2 - 1)(t/2 - 1), w2 = t + (t/2)(t - t^2) and
  // w3 = (t^2 - 1) t/6. When fused, t^2 - 1 is a single fma and w0 uses nested fma; the smooth 32f
  // C3 case groups w0 as t^2 (0.5 - t/6) - t/3.
  template <class M>
  void Weights(M t, M w[4]) const {
    const M c6 = M(1) / M(6), c3w = M(1) / M(3);
    if (fused) {
      const M q = std::fma(t, t, M(-1));
      w[0] = smooth32fC3 ? std::fma(t * t, std::fma(-c6, t, M(0.5)), -(c3w * t))
                         : std::fma(std::fma(-c6, t, M(0.5)), t, -c3w) * t;
      w[1] = q * std::fma(M(0.5), t, M(-1));
      w[2] = std::fma(M(0.5) * t, std::fma(-t, t, t), t);
      w[3] = q * (c6 * t);
    } else {
      const M tt = t * t;
      const M a = M(0.5) - c6 * t, b = c3w * t;
      w[0] = a * tt - b;
      w[1] = (M(0.5) * t - M(1)) * (tt - M(1));
      const M h = M(0.5) * t, d = t - tt;
      w[2] = t + h * d;
      const M e = tt - M(1), f = c6 * t;
      w[3] = e * f;
    }
  }
};

// Unlike Block, the window start truncates without the 1e-7 offset. t = (x - sx) - 1 is formed in
// the map's type, and every product and sum stays in that type. Integer outputs are rounded by
// nearbyint and saturated.
template <class S, class M>
void Level(const RemapCellArgs& a, const LevelRecipe& rec, int stride, int written, int i, int j,
           M x, M y) {
  const int sx = WindowStart(std::trunc(static_cast<double>(x)), a.srcXmax);
  const int sy = WindowStart(std::trunc(static_cast<double>(y)), a.srcYmax);
  M wx[4], wy[4];
  rec.Weights((x - static_cast<M>(sx)) - M(1), wx);
  rec.Weights((y - static_cast<M>(sy)) - M(1), wy);
  for (int c = 0; c < written; ++c) {
    M h[4];
    for (int m = 0; m < 4; ++m) {
      M p[4];
      for (int k = 0; k < 4; ++k)
        p[k] = static_cast<M>(ModelSourceSample<S>(a, stride, sx + k, sy + m, c));
      h[m] = Sum(rec.Row(m, c), p, wx);
    }
    const M v = Sum(rec.Column(c), h, wy);
    if constexpr (std::is_integral_v<S>)
      ModelStoreSample<S>(a, stride, j, i, c, Saturate<S>(std::nearbyint(static_cast<double>(v))));
    else
      ModelStoreSample<S>(a, stride, j, i, c, static_cast<S>(v));
  }
}

// A row with no shape writes nothing. The recipe is built once per row, and each destination pixel
// is classified: Beyond leaves the pixel unchanged, Band goes to the band blend with the row's
// fusion flags, and the remaining points pick a routine by type, group and level.
void CubicModel(int level, int group, int row, const RemapCellArgs& a) {
  RemapRowShape shape;
  if (!RemapRowShapeOf(row, &shape)) return;
  bool fuse[4];
  DefaultBandFusion(row, fuse);
  const RemapRowInfo info = kRemapRowInfo[row];
  const bool smooth = group == RemapGroupSmooth;
  const LevelRecipe rec{level >= 4,
                        info.layout == RemapLayoutC1,
                        info.layout == RemapLayoutC3,
                        info.layout == RemapLayoutC4,
                        info.type == RemapType64f,
                        smooth && info.type == RemapType32f && info.layout == RemapLayoutC3};
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    using S = decltype(s);
    using M = decltype(m);
    for (int i = 0; i < a.dstHeight; ++i)
      for (int j = 0; j < a.dstWidth; ++j) {
        const M x = ModelMapValue<M>(a, true, i, j), y = ModelMapValue<M>(a, false, i, j);
        const ModelPointClass c = ModelClassify(level, group, a, x, y);
        if (c == ModelPointClass::Beyond) continue;
        if (c == ModelPointClass::Band) {
          ModelBandBlend<S, M>(level, a, shape.stride, shape.written, j, i, x, y, fuse);
          continue;
        }
        const int t = info.type;
        // Fixed8u and Poly take float coordinates, so they are only reachable for float maps;
        // double maps always fall through to Block or Level. Outside the smooth group, 8u goes to
        // the table routine at every level, and 32f and level-0 16u go to the single-precision
        // polynomial.
        if constexpr (std::is_same_v<M, float>) {
          if (!smooth && t == RemapType8u) {
            Fixed8u(a, shape.stride, shape.written, i, j, x, y);
            continue;
          }
          if (!smooth && (t == RemapType32f || (t == RemapType16u && level == 0))) {
            Poly<S>(a, shape.stride, shape.written, i, j, x, y);
            continue;
          }
        }
        if (level == 0)
          Block<S, M>(a, shape.stride, shape.written, i, j, x, y);
        else
          Level<S, M>(a, rec, shape.stride, shape.written, i, j, x, y);
      }
  });
}

// The ideal: the Lagrange cubic through the window, in double precision,
// saturated for integer types; the band blend in double.
void CubicReference(int group, int row, const RemapCellArgs& a, double* out) {
  // Classification uses level 1 whatever the level. Band points take the reference blend,
  // non-Inside points keep what out already holds, and Inside points get the Lagrange cubic over
  // the same clamped window the model uses.
  RemapRowShape shape;
  if (!RemapRowShapeOf(row, &shape)) return;
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    using S = decltype(s);
    using M = decltype(m);
    for (int i = 0; i < a.dstHeight; ++i)
      for (int j = 0; j < a.dstWidth; ++j) {
        const M xm = ModelMapValue<M>(a, true, i, j), ym = ModelMapValue<M>(a, false, i, j);
        double* pixel = out + (static_cast<size_t>(i) * a.dstWidth + j) * shape.stride;
        const ModelPointClass c = ModelClassify(1, group, a, xm, ym);
        if (c == ModelPointClass::Band) {
          ReferenceBandBlend<S, M>(a, shape.stride, shape.written, j, i, xm, ym, pixel);
          continue;
        }
        if (c != ModelPointClass::Inside) continue;
        const double x = static_cast<double>(xm), y = static_cast<double>(ym);
        const int sx = WindowStart(std::trunc(x), a.srcXmax), sy = WindowStart(std::trunc(y), a.srcYmax);
        // These are the Lagrange basis weights through the window's nodes -1, 0, 1 and 2 at offset
        // t. For example, t = 0.7 gives about (-0.0455, 0.3315, 0.7735, -0.0595), which sums to 1.
        auto lagrange = [](double t, double w[4]) {
          w[0] = -t * (t - 1) * (t - 2) / 6;
          w[1] = (t + 1) * (t - 1) * (t - 2) / 2;
          w[2] = -(t + 1) * t * (t - 2) / 2;
          w[3] = (t + 1) * t * (t - 1) / 6;
        };
        // The normal 8-bit cells take their weights from the table at the
        // fraction rounded to 1/512: their ideal is the cubic at that
        // fraction, or a steep window would put the table's step (up to 1.3)
        // on top of the rounding the check bounds.
        const bool tabled = std::is_same_v<S, uint8_t> && group == RemapGroupNormal;
        // For the tabled cells, t = 0.7 becomes 358/512 = 0.69921875.
        auto fraction = [&](double t) { return tabled ? std::nearbyint(t * 512.0) / 512.0 : t; };
        double wx[4], wy[4];
        lagrange(fraction(x - sx - 1), wx);
        lagrange(fraction(y - sy - 1), wy);
        for (int ch = 0; ch < shape.written; ++ch) {
          double v = 0;
          for (int r = 0; r < 4; ++r) {
            double h = 0;
            for (int k = 0; k < 4; ++k)
              h += static_cast<double>(ModelSourceSample<S>(a, shape.stride, sx + k, sy + r, ch)) * wx[k];
            v += h * wy[r];
          }
          // Integer results are clamped to the type's range but not rounded, so the model's
          // rounded output is compared against the unrounded ideal.
          if constexpr (std::is_integral_v<S>) {
            v = std::fmax(v, static_cast<double>(std::numeric_limits<S>::min()));
            v = std::fmin(v, static_cast<double>(std::numeric_limits<S>::max()));
          }
          pixel[ch] = v;
        }
      }
  });
}

KF_REGISTER_REMAP_MODEL(kCubicModel, {"cubic", RemapColumnCubic, -1, CubicModel, CubicReference,
                                      2e-5, 1e-12});

}  // namespace
}  // namespace kf::testing
