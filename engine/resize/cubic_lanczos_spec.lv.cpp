// Cubic and Lanczos spec builders: source positions per destination row
// and column, and the float filter weights of every position.
//
// Levels 0 to 4 give bit-identical positions and weights; level 5 forms the
// same values with fused multiply-adds (one rounding where the others take
// two), and its Lanczos normalisation starts from a finer reciprocal.
#include <immintrin.h>

#include "engine/core/level.h"
#include "engine/core/numeric.h"
#include "engine/core/status.h"
#include "engine/resize/cubic_lanczos.h"
#include "engine/resize/lanczos_tables.h"
#include "engine/resize/resize_frame.h"
#include "engine/resize/resize_spec.h"

KF_LEVEL_BEGIN

namespace {

#if KF_LEVEL >= 5
// Computes a*b+c with one rounding, through the scalar FMA instruction.
inline double FmaD(double a, double b, double c) {
  return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(a), _mm_set_sd(b), _mm_set_sd(c)));
}
// Single-precision counterpart of FmaD.
inline float FmaS(float a, float b, float c) {
  return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
}
#endif

// Converts double to float through the conversion instruction, so the result is rounded under the
// current MXCSR rounding mode.
inline float ToFloat(double v) { return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(v))); }
[[maybe_unused]] inline double Abs(double v) { return v < 0 ? -v : v; }
inline float AbsF(float v) { return v < 0 ? -v : v; }

constexpr double kThird = 0.3333333333333333;
constexpr double kMinusSixth = -0.16666666666666666;
constexpr double kFourThirds = 1.3333333333333333;

// Three (B, C) pairs have precomputed coefficients; General forms them from B and C on each call.
enum class Cubic { General, B0C05, B1C0, B05C03 };

// k(d) for 0 <= d < 2 in the builder's fixed operation order.
template <Cubic kind>
inline double CubicValue(double d, double B, double C) {
#if KF_LEVEL < 5
  // Inner piece of the Mitchell-Netravali cubic for d < 1, with coefficients divided by 6. For B =
  // 0, C = 0.5 it is 1.5d^3 - 2.5d^2 + 1, which gives 1 at d = 0.
  if (d < 1.0) {
    switch (kind) {
      case Cubic::B0C05: return ((1.5 * d - 2.5) * d) * d + 1.0;
      case Cubic::B1C0: return ((0.5 * d) * d - d) * d + 0.6666666666666666;
      case Cubic::B05C03: return ((0.95 * d - 1.7) * d) * d + 0.8333333333333334;
      default: {
        double a = (2.0 - 1.5 * B) - C;
        double b = ((-3.0 + B) + B) + C;
        double c0 = 1.0 - kThird * B;
        return ((a * d + b) * d) * d + c0;
      }
    }
  }
  // Outer piece for 1 <= d < 2; callers pass only d < 2. For B = 0, C = 0.5 at d = 1 it gives
  // ((-0.5 + 2.5) - 4) + 2 = 0.
  switch (kind) {
    case Cubic::B0C05: return ((-0.5 * d + 2.5) * d - 4.0) * d + 2.0;
    // (4/3 - d) - d folds the -2d term into the constant, giving -d^3/6 + d^2 - 2d + 4/3.
    case Cubic::B1C0: return ((kMinusSixth * d) * d + d) * d + ((kFourThirds - d) - d);
    case Cubic::B05C03:
      return ((-0.38333333333333336 * d + 2.0) * d - 3.4) * d + 1.8666666666666667;
    default: {
      double p3 = (kMinusSixth * B) - C;
      double p2 = 5.0 * C + B;
      double p1 = -((B + B) + 8.0 * C);
      double p0 = kFourThirds * B + 4.0 * C;
      return ((p3 * d + p2) * d + p1) * d + p0;
    }
  }
#else
  // The same polynomials as below level 5, folded into fused steps. d * d is rounded once before
  // use.
  if (d < 1.0) {
    switch (kind) {
      case Cubic::B0C05: return FmaD(FmaD(1.5, d, -2.5), d * d, 1.0);
      case Cubic::B1C0: return FmaD(FmaD(0.5, d, -1.0), d * d, 0.6666666666666666);
      case Cubic::B05C03: return FmaD(FmaD(0.95, d, -1.7), d * d, 0.8333333333333334);
      default: {
        double a = FmaD(-1.5, B, 2.0) - C;
        double b = FmaD(2.0, B, -3.0) + C;
        double c0 = FmaD(-kThird, B, 1.0);
        return FmaD(FmaD(a, d, b) * d, d, c0);
      }
    }
  }
  switch (kind) {
    case Cubic::B0C05: return FmaD(FmaD(FmaD(-0.5, d, 2.5), d, -4.0), d, 2.0);
    // -(d - 4/3) supplies 4/3 - d, and the FMA chain gives the other -d, so the sum is the same
    // polynomial as at the lower levels.
    case Cubic::B1C0: return FmaD(FmaD(FmaD(kMinusSixth, d, 1.0), d, -1.0), d, -(d - kFourThirds));
    case Cubic::B05C03:
      return FmaD(FmaD(FmaD(-0.38333333333333336, d, 2.0), d, -3.4), d, 1.8666666666666667);
    default: {
      double p3 = FmaD(kMinusSixth, B, -C);
      double p2 = FmaD(5.0, C, B);
      double p1 = -FmaD(8.0, C, B) - B;
      double p0 = FmaD(kFourThirds, B, 4.0 * C);
      return FmaD(FmaD(FmaD(p3, d, p2), d, p1), d, p0);
    }
  }
#endif
}

template <Cubic kind>
void BuildCubicWeightsOf(const float* fractions, float B, float C, uint32_t count,
                         float* weights) {
  for (uint32_t i = 0; i < count; ++i) {
    // The four taps sit at c, c+1, c+2 and c+3 with c = -1 - f. For f = 0.25 the distances are
    // 1.25, 0.25, 0.75 and 1.75.
    const float c = -1.0f - fractions[i];
    for (int j = 0; j < 4; ++j) {
      const float cj = j == 0 ? c : c + static_cast<float>(j);
      const double d = static_cast<double>(AbsF(cj));
      // A distance of 2 or more gets weight 0; for example, f = 0 puts the last tap at exactly 2.
      weights[4 * i + j] = d >= 2.0 ? 0.0f : ToFloat(CubicValue<kind>(d, B, C));
    }
  }
}

// A reciprocal estimate of fixed accuracy, the same on every processor: the
// correctly rounded reciprocal cut to `bits` fraction bits (relative error
// at most 2^-(bits+1)): 12 bits at levels 0 to 4, 14 at level 5, within the
// 1.5 x 2^-12 and 2^-14 of the processor's estimates.
inline float ReciprocalEstimate(float s) {
#if KF_LEVEL >= 5
  constexpr int kBits = 14;
#else
  constexpr int kBits = 12;
#endif
  // s = 0 gives infinity, which the exponent test leaves unchanged, as it does NaN.
  float r = 1.0f / s;
  uint32_t u;
  __builtin_memcpy(&u, &r, 4);
  if ((u & 0x7F800000u) != 0x7F800000u) {
    constexpr uint32_t drop = 23 - kBits;
    // Adds half of the dropped range, then clears it, which rounds half up on the magnitude. With
    // 12 bits, 11 low bits are dropped. A carry out of the fraction moves into the exponent,
    // giving the next power of two.
    u = (u + (1u << (drop - 1))) & ~((1u << drop) - 1);
  }
  __builtin_memcpy(&r, &u, 4);
  return r;
}

template <int Lobes>
void BuildLanczosWeightsOf(const float* fractions, uint32_t count, float* weights) {
  // N taps per position: 4 for two lobes, 6 for three.
  constexpr int N = 2 * Lobes;
  // The table holds samples at steps of 1/scale. The index is the truncated |x| * scale, and the
  // weight interpolates linearly between that entry and the next.
  const float scale = Lobes == 2 ? 200.0f : 100.0f;
  const float* table = Lobes == 2 ? Lanczos2Table() : Lanczos3Table();
  const float a = static_cast<float>(Lobes);
  for (uint32_t i = 0; i < count; ++i) {
    // Taps run from c to c + N - 1 with c = -(Lobes - 1) - f. Three lobes and f = 0.5 give -2.5 ..
    // 2.5.
    const float c = -static_cast<float>(Lobes - 1) - fractions[i];
    float w[N];
    for (int j = 0; j < N; ++j) {
      const float x = j == 0 ? c : c + static_cast<float>(j);
      // Written as a negated range test, so NaN also gets weight 0, and |x| = a is excluded.
      if (!(x > -a && x < a)) {
        w[j] = 0.0f;
        continue;
      }
      const float p = AbsF(x) * scale;
      const int32_t k = _mm_cvttss_si32(_mm_set_ss(p));
      const float t0 = table[k], t1 = table[k + 1];
#if KF_LEVEL >= 5
      // The fraction of the table step is formed with one rounding from |x| and scale, not from
      // the already rounded p.
      const float f = FmaS(AbsF(x), scale, -static_cast<float>(k));
      w[j] = FmaS(f, t1 - t0, t0);
#else
      const float f = p - static_cast<float>(k);
      w[j] = t0 + (t1 - t0) * f;
#endif
    }
    float s = w[0];
    for (int j = 1; j < N; ++j) s = s + w[j];
    // r has fixed accuracy; m = r(2 - s r) is one Newton step toward 1/s.
    const float r = ReciprocalEstimate(s);
#if KF_LEVEL >= 5
    const float m = FmaS(-(r * s), r, r + r);
#else
    const float m = (r + r) - (s * r) * r;
#endif
    // The first four taps are scaled by the refined reciprocal, and any taps after them (only with
    // three lobes) are divided by s. Either way, the weights of a position sum to about 1.
    for (int j = 0; j < N; ++j) weights[N * i + j] = j < 4 ? w[j] * m : w[j] / s;
  }
}

// Header, axes and index tables of a cubic or Lanczos spec; returns the
// spec and leaves the fractions of rows then columns in `fractions`.
ResizeSpec* BuildFilterSpecFrame(const int64_t* srcSize, const int64_t* dstSize, int32_t dataType,
                                 int32_t magic, int32_t method, int32_t radius, void* block,
                                 float* fractions) {
  // Layout in block: the spec record, then dH row indexes and dW column indexes, then
  // 32-byte-aligned row weights (2 x radius per destination row) and column weights.
  ResizeSpec* spec = SpecRecord(block);
  ClearSpecHeader(spec);
  spec->magic = magic;
  // Only a 64f data type gets a 64f work type; every other type works in 32f.
  spec->workType = dataType == DataType64f ? DataType64f : DataType32f;
  spec->method = method;
  spec->radiusX = spec->radiusY = radius;
  spec->weightFormat = WeightFormatFloat;
  spec->srcWidth = srcSize[0];
  spec->srcHeight = srcSize[1];
  spec->dstWidth = dstSize[0];
  spec->dstHeight = dstSize[1];
  spec->dataType = dataType;
  // The spec keeps a pointer to the caller's fractions buffer. The rows' fractions occupy the
  // first dH floats and the columns' fractions the next dW.
  spec->initBuffer = fractions;
  SetAxisLengths(spec->axisY, srcSize[1], dstSize[1]);
  SetAxisLengths(spec->axisX, srcSize[0], dstSize[0]);
  const int64_t dW = dstSize[0], dH = dstSize[1];
  int32_t* indexY = reinterpret_cast<int32_t*>(spec + 1);
  int32_t* indexX = indexY + dH;
  spec->axisY.indexTable = indexY;
  spec->axisX.indexTable = indexX;
  BuildFilterAxisPositions(&spec->axisY, fractions, radius);
  BuildFilterAxisPositions(&spec->axisX, fractions + dH, radius);
  // Each side's border width equals the radius: 2 for cubic, lobes for Lanczos.
  spec->borderLeft = spec->borderTop = spec->borderRight = spec->borderBottom = radius;
  const int64_t taps = 2 * radius;
  float* weightsY = AlignUp<float>(indexX + dW, 32);
  float* weightsX = AlignUp<float>(weightsY + taps * dH, 32);
  spec->axisY.floatWeights = weightsY;
  spec->axisX.floatWeights = weightsX;
  return spec;
}

}  // namespace

void BuildFilterAxisPositions(ResizeAxis* axis, float* fractions, int32_t radius) {
  // Each destination centre i + 0.5 maps to source x = (i + 0.5) x ratio - 0.5. With ratio 0.5, i
  // = 0 gives x = -0.25, index -1 and fraction 0.75.
  const double ratio = AxisRatio(*axis);
  int32_t low = 0, high = 0;
  for (int32_t i = 0; i < axis->dstLen; ++i) {
    const double centre = static_cast<double>(i) + 0.5;
#if KF_LEVEL >= 5
    const double x =
        _mm_cvtsd_f64(_mm_fmsub_sd(_mm_set_sd(centre), _mm_set_sd(ratio), _mm_set_sd(0.5)));
#else
    const double x = centre * ratio - 0.5;
#endif
    const int32_t index = TruncateToInt32(FloorDouble(x));
    axis->indexTable[i] = index;
    fractions[i] = ToFloat(x - static_cast<double>(index));
    // A window spans index - (radius - 1) .. index + radius. It leaves the source below when index
    // < radius - 1 and above when index >= srcLen - radius, and these counts become lowBorderCount
    // and highBorderCount.
    if (index < radius - 1) ++low;
    if (index >= axis->srcLen - radius) ++high;
  }
  axis->lowBorderCount = low;
  axis->highBorderCount = high;
}

void BuildCubicWeights(const float* fractions, float B, float C, uint32_t count, float* weights) {
  BuildCubicWeightsOf<Cubic::General>(fractions, B, C, count, weights);
}
void BuildCubicWeightsB0C05(const float* fractions, uint32_t count, float* weights) {
  BuildCubicWeightsOf<Cubic::B0C05>(fractions, 0.0f, 0.5f, count, weights);
}
void BuildCubicWeightsB1C0(const float* fractions, uint32_t count, float* weights) {
  BuildCubicWeightsOf<Cubic::B1C0>(fractions, 1.0f, 0.0f, count, weights);
}
void BuildCubicWeightsB05C03(const float* fractions, uint32_t count, float* weights) {
  BuildCubicWeightsOf<Cubic::B05C03>(fractions, 0.5f, 0.3f, count, weights);
}
void BuildLanczos2Weights(const float* fractions, uint32_t count, float* weights) {
  BuildLanczosWeightsOf<2>(fractions, count, weights);
}
void BuildLanczos3Weights(const float* fractions, uint32_t count, float* weights) {
  BuildLanczosWeightsOf<3>(fractions, count, weights);
}

EngineStatus BuildCubicSpec(const int64_t* srcSize, const int64_t* dstSize, int32_t dataType,
                            int32_t magic, float B, float C, void* block, void* initBuffer) {
  // Flush-to-zero stays on while the weights are built, and the saved mode is restored before the
  // only return.
  const uint32_t saved = BeginFlushToZero();
  float* fractions = static_cast<float*>(initBuffer);
  ResizeSpec* spec =
      BuildFilterSpecFrame(srcSize, dstSize, dataType, magic, MethodCubic, 2, block, fractions);
  spec->cubicB = B;
  spec->cubicC = C;
  const uint32_t dW = static_cast<uint32_t>(dstSize[0]), dH = static_cast<uint32_t>(dstSize[1]);
  const float* fractionsX = fractions + dH;
  float* weightsX = spec->axisX.floatWeights;
  float* weightsY = spec->axisY.floatWeights;
  // These are exact float comparisons. Only these three pairs use the precomputed coefficients;
  // every other pair, including near misses, takes the general form.
  if (B == 0.0f && C == 0.5f) {
    BuildCubicWeightsB0C05(fractionsX, dW, weightsX);
    BuildCubicWeightsB0C05(fractions, dH, weightsY);
  } else if (B == 1.0f && C == 0.0f) {
    BuildCubicWeightsB1C0(fractionsX, dW, weightsX);
    BuildCubicWeightsB1C0(fractions, dH, weightsY);
  } else if (B == 0.5f && C == 0.3f) {
    BuildCubicWeightsB05C03(fractionsX, dW, weightsX);
    BuildCubicWeightsB05C03(fractions, dH, weightsY);
  } else {
    BuildCubicWeights(fractionsX, B, C, dW, weightsX);
    BuildCubicWeights(fractions, B, C, dH, weightsY);
  }
  EndFlushToZero(saved);
  return StatusOk;
}

EngineStatus BuildLanczosSpec(const int64_t* srcSize, const int64_t* dstSize, int32_t dataType,
                              int32_t magic, int32_t lobes, void* block, void* initBuffer) {
  // Two lobes need at least 4 source pixels per axis and three need 6. The size checks run before
  // the lobes check, so any lobes other than 2 or 3 is refused as unsupported whatever the size.
  if (lobes == 2 && (srcSize[0] < 4 || srcSize[1] < 4)) return StatusSizeError;
  if (lobes == 3 && (srcSize[0] < 6 || srcSize[1] < 6)) return StatusSizeError;
  if (lobes != 2 && lobes != 3) return StatusUnsupportedMode;
  const uint32_t saved = BeginFlushToZero();
  float* fractions = static_cast<float*>(initBuffer);
  ResizeSpec* spec = BuildFilterSpecFrame(srcSize, dstSize, dataType, magic, MethodLanczos, lobes,
                                          block, fractions);
  spec->lobes = lobes;
  const uint32_t dW = static_cast<uint32_t>(dstSize[0]), dH = static_cast<uint32_t>(dstSize[1]);
  const float* fractionsX = fractions + dH;
  if (lobes == 2) {
    BuildLanczos2Weights(fractionsX, dW, spec->axisX.floatWeights);
    BuildLanczos2Weights(fractions, dH, spec->axisY.floatWeights);
  } else {
    BuildLanczos3Weights(fractionsX, dW, spec->axisX.floatWeights);
    BuildLanczos3Weights(fractions, dH, spec->axisY.floatWeights);
  }
  EndFlushToZero(saved);
  return StatusOk;
}

namespace {

EngineStatus CheckFilterBuilder(EngineSize srcSize, EngineSize dstSize, const void* spec,
                                const void* initBuffer) {
  // Null pointers are refused before the sizes are checked.
  if (!spec || !initBuffer) return StatusNullPointer;
  return CheckBuilderSizes(srcSize, dstSize);
}

}  // namespace

EngineStatus ResampleInitCubic(EngineSize srcSize, EngineSize dstSize, float valueB, float valueC,
                               void* spec, void* initBuffer) {
  EngineStatus status = CheckFilterBuilder(srcSize, dstSize, spec, initBuffer);
  if (status != StatusOk) return status;
  // Four taps need at least 4 source pixels on each axis; the Lanczos builder does its own size
  // check inside BuildLanczosSpec.
  if (srcSize.width < 4 || srcSize.height < 4) return StatusSizeError;
  const int64_t src[2] = {srcSize.width, srcSize.height};
  const int64_t dst[2] = {dstSize.width, dstSize.height};
  // Both entry builders always build for DataType8u with ResizeSpecMagic.
  return BuildCubicSpec(src, dst, DataType8u, ResizeSpecMagic, valueB, valueC, spec, initBuffer);
}

EngineStatus ResampleInitLanczos(EngineSize srcSize, EngineSize dstSize, int32_t lobes, void* spec,
                                 void* initBuffer) {
  EngineStatus status = CheckFilterBuilder(srcSize, dstSize, spec, initBuffer);
  if (status != StatusOk) return status;
  const int64_t src[2] = {srcSize.width, srcSize.height};
  const int64_t dst[2] = {dstSize.width, dstSize.height};
  return BuildLanczosSpec(src, dst, DataType8u, ResizeSpecMagic, lobes, spec, initBuffer);
}

KF_LEVEL_END
