// Antialiased spec builders (linear, two-parameter cubic, Lanczos) and the
// sine their Lanczos weights use.
//
// A shrinking axis widens its filter by the source-to-destination ratio, so
// every destination sample averages all the source pixels it covers; an
// enlarging axis keeps the filter's own taps. Each position gets 2 x radius
// taps starting radius - 1 pixels before its indexed pixel, with weights
// computed in double and normalised to sum to 1.
#include <immintrin.h>

#include "engine/core/level.h"
#include "engine/core/numeric.h"
#include "engine/core/status.h"
#include "engine/resize/antialias.h"
#include "engine/resize/resize_frame.h"
#include "engine/resize/resize_spec.h"

KF_LEVEL_BEGIN

namespace {

inline double MulAdd(double a, double b, double c) {
#if KF_LEVEL >= 4
  return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(a), _mm_set_sd(b), _mm_set_sd(c)));
#else
  return a * b + c;
#endif
}

inline double AbsD(double v) { return v < 0 ? -v : v; }
inline float ToFloat(double v) {
  return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(v)));
}

// pi/2 as a 33-bit head (so k x head is exact for k below 2^20) and the
// rest rounded to double.
constexpr double HalfPiHead = __builtin_bit_cast(double, 0x3FF921FB54400000ull);
constexpr double HalfPiTail = __builtin_bit_cast(double, 0x3DD0B4611A626331ull);
constexpr double TwoOverPi = 0.63661977236758134308;
constexpr double QuarterPi = 0.78539816339744830962;
constexpr double ReduceInDouble = 1048576.0;  // 2^20

// Taylor terms up to x^15 and x^16: beyond pi/4 the next terms stay below
// half a unit in the last place.
inline double SinPoly(double r) {
  const double z = r * r;
  double p = -1.0 / 1307674368000.0;
  p = MulAdd(p, z, 1.0 / 6227020800.0);
  p = MulAdd(p, z, -1.0 / 39916800.0);
  p = MulAdd(p, z, 1.0 / 362880.0);
  p = MulAdd(p, z, -1.0 / 5040.0);
  p = MulAdd(p, z, 1.0 / 120.0);
  p = MulAdd(p, z, -1.0 / 6.0);
  return MulAdd(r * z, p, r);
}

inline double CosPoly(double r) {
  const double z = r * r;
  double p = 1.0 / 20922789888000.0;
  p = MulAdd(p, z, -1.0 / 87178291200.0);
  p = MulAdd(p, z, 1.0 / 479001600.0);
  p = MulAdd(p, z, -1.0 / 3628800.0);
  p = MulAdd(p, z, 1.0 / 40320.0);
  p = MulAdd(p, z, -1.0 / 720.0);
  p = MulAdd(p, z, 1.0 / 24.0);
  p = MulAdd(p, z, -0.5);
  return MulAdd(z, p, 1.0);
}

// x modulo pi/2 on the x87 unit at 64-bit precision (its pi carries more
// bits than a double's); the low two bits of the quotient come back in
// *quadrant.
double ReduceOnX87(double x, int32_t* quadrant) {
  const uint16_t old = GetX87Control();
  SetX87ControlBits(0x300, 0x300);
  long double pi;
  __asm__("fldpi" : "=t"(pi));
  const long double halfPi = pi * 0.5L;
  long double r = x;
  uint16_t sw;
  do {
    __asm__("fprem1\n\tfnstsw %%ax" : "+t"(r), "=a"(sw) : "u"(halfPi));
  } while (sw & 0x400);  // C2: reduction incomplete
  // Quotient bits: C1 holds bit 0, C3 bit 1.
  *quadrant = ((sw >> 9) & 1) | (((sw >> 14) & 1) << 1);
  const double result = static_cast<double>(r);
  SetX87ControlBits(old, 0xF3F);
  return result;
}

}  // namespace

double SineDouble(double x) {
  const double ax = AbsD(x);
  if (!(ax <= 1.7976931348623157e308)) return x - x;  // infinity or NaN
  if (ax < 1.4901161193847656e-8) return x;           // sin x = x in double
  if (ax <= QuarterPi) return SinPoly(x);
  int32_t quadrant;
  double r;
  if (ax < ReduceInDouble) {
    const double k = FloorDouble(x * TwoOverPi + 0.5);
    r = (x - k * HalfPiHead) - k * HalfPiTail;
    quadrant = static_cast<int32_t>(_mm_cvttsd_si64(_mm_set_sd(k)) & 3);
  } else {
    r = ReduceOnX87(x, &quadrant);
  }
  switch (quadrant & 3) {
    case 0:
      return SinPoly(r);
    case 1:
      return CosPoly(r);
    case 2:
      return -SinPoly(r);
    default:
      return -CosPoly(r);
  }
}

namespace {

enum class Filter { Linear, Cubic, Lanczos };

struct FilterShape {
  Filter kind;
  double B, C;    // cubic
  int32_t lobes;  // Lanczos
  int32_t reach;  // half-width in source pixels when not widened
};

// Filter value at distance d >= 0 (in filter units).
double FilterValue(const FilterShape& f, double d) {
  switch (f.kind) {
    case Filter::Linear:
      return d < 1.0 ? 1.0 - d : 0.0;
    case Filter::Cubic: {
      const double B = f.B, C = f.C;
      if (d < 1.0)
        return (((12.0 - 9.0 * B - 6.0 * C) * d + (-18.0 + 12.0 * B + 6.0 * C)) * d * d +
                (6.0 - 2.0 * B)) /
               6.0;
      if (d < 2.0)
        return ((((-B - 6.0 * C) * d + (6.0 * B + 30.0 * C)) * d + (-12.0 * B - 48.0 * C)) * d +
                (8.0 * B + 24.0 * C)) /
               6.0;
      return 0.0;
    }
    default: {
      const double L = f.lobes;
      if (d == 0.0) return 1.0;
      if (d >= L) return 0.0;
      const double u = 3.141592653589793 * d;
      const double v = u / L;
      return (SineDouble(u) / u) * (SineDouble(v) / v);
    }
  }
}

// Radius of one axis: the filter's reach widened by the ratio when the
// axis shrinks.
int32_t AxisRadius(const ResizeAxis& axis, int32_t reach) {
  const double q = AxisRatio(axis);
  if (!(q > 1.0)) return reach;
  return TruncateToInt32(CeilDouble(static_cast<double>(reach) * q));
}

// Index table, weights (2 radius per position) and border counts of one
// axis; `centers` receives each position's source centre.
void BuildAxis(ResizeAxis& axis, const FilterShape& f, int32_t radius, double* centers,
               double gain) {
  const double q = AxisRatio(axis);
  const double scale = q > 1.0 ? q : 1.0;
  const int32_t taps = 2 * radius;
  int32_t low = 0, high = 0;
  for (int32_t p = 0; p < axis.dstLen; ++p) {
    const double c = (static_cast<double>(p) + 0.5) * q - 0.5;
    centers[p] = c;
    const int32_t x = TruncateToInt32(FloorDouble(c));
    axis.indexTable[p] = x;
    if (x < radius - 1) ++low;
    if (x >= axis.srcLen - radius) ++high;
    const int32_t first = x - (radius - 1);
    float* w = axis.floatWeights + static_cast<int64_t>(taps) * p;
    double sum = 0.0;
    for (int32_t t = 0; t < taps; ++t)
      sum += FilterValue(f, AbsD(static_cast<double>(first + t) - c) / scale);
    for (int32_t t = 0; t < taps; ++t) {
      const double v = FilterValue(f, AbsD(static_cast<double>(first + t) - c) / scale);
      w[t] = sum != 0.0 ? ToFloat(v / sum * gain) : (t == radius - 1 ? 1.0f : 0.0f);
    }
  }
  axis.lowBorderCount = low;
  axis.highBorderCount = high;
}

EngineStatus BuildAntialiasSpec(EngineSize srcSize, EngineSize dstSize, const FilterShape& f,
                                int32_t method, void* block, void* initBuffer) {
  ResizeSpec* spec = SpecRecord(block);
  ClearSpecHeader(spec);
  SetAxisLengths(spec->axisX, srcSize.width, dstSize.width);
  SetAxisLengths(spec->axisY, srcSize.height, dstSize.height);
  const int32_t rx = AxisRadius(spec->axisX, f.reach);
  const int32_t ry = AxisRadius(spec->axisY, f.reach);
  spec->magic = ResizeSpecMagic;
  spec->workType = DataType32f;
  spec->method = method;
  spec->radiusX = rx;
  spec->radiusY = ry;
  spec->antialias = 1;
  spec->borderLeft = spec->borderRight = rx;
  spec->borderTop = spec->borderBottom = ry;

  // Tables: both index tables, the x weights, the optional pair table, the
  // y weights; every piece a multiple of 32 bytes from a 32-byte start.
  const int64_t dW = dstSize.width, dH = dstSize.height;
  unsigned char* p = AlignUp<unsigned char>(spec + 1, 32);
  spec->axisX.indexTable = reinterpret_cast<int32_t*>(p);
  p += 4 * RoundUp32(dW);
  spec->axisY.indexTable = reinterpret_cast<int32_t*>(p);
  p += 4 * RoundUp32(dH);
  spec->axisX.floatWeights = reinterpret_cast<float*>(p);
  p += RoundUp32(4 * dW * 2 * rx);
  float* pairs = nullptr;
  if (KF_LEVEL >= 1 && rx == 1) {
    pairs = reinterpret_cast<float*>(p);
    p += RoundUp32(4 * dW);
  }
  spec->axisY.floatWeights = reinterpret_cast<float*>(p);

  double* centersX = AlignUp<double>(initBuffer, 64);
  double* centersY = centersX + RoundUp32(dW);
  const bool flush = f.kind == Filter::Linear;
  const uint32_t saved = flush ? BeginFlushToZero() : 0;
  // Level 0 blends its rows by truncation: its vertical weights sum to a
  // hair above 1 (2^-16), so that a value whose exact sum is an integer
  // does not drop by one through the float roundings below it.
  const double gain = KF_LEVEL == 0 ? 1.0 + 1.52587890625e-5 : 1.0;
  BuildAxis(spec->axisX, f, rx, centersX, 1.0);
  BuildAxis(spec->axisY, f, ry, centersY, gain);
  if (flush) EndFlushToZero(saved);
  if (pairs) {
    for (int64_t i = 0; i < dW; ++i) pairs[i] = spec->axisX.floatWeights[2 * i + 1];
    spec->axisX.auxTable = pairs;
  }
  return StatusOk;
}

EngineStatus CheckAntialiasBuilder(EngineSize srcSize, EngineSize dstSize, const void* spec,
                                   const void* initBuffer) {
  if (!spec || !initBuffer) return StatusNullPointer;
  return CheckBuilderSizes(srcSize, dstSize);
}

}  // namespace

EngineStatus ResampleInitLinearAA(EngineSize srcSize, EngineSize dstSize, void* spec,
                                  void* initBuffer) {
  EngineStatus status = CheckAntialiasBuilder(srcSize, dstSize, spec, initBuffer);
  if (status != StatusOk) return status;
  return BuildAntialiasSpec(srcSize, dstSize, {Filter::Linear, 0, 0, 0, 1}, MethodLinear, spec,
                            initBuffer);
}

EngineStatus ResampleInitCubicAA(EngineSize srcSize, EngineSize dstSize, float B, float C,
                                 void* spec, void* initBuffer) {
  EngineStatus status = CheckAntialiasBuilder(srcSize, dstSize, spec, initBuffer);
  if (status != StatusOk) return status;
  return BuildAntialiasSpec(srcSize, dstSize, {Filter::Cubic, B, C, 0, 2}, MethodCubic, spec,
                            initBuffer);
}

EngineStatus ResampleInitLanczosAA(EngineSize srcSize, EngineSize dstSize, int32_t lobes,
                                   void* spec, void* initBuffer) {
  EngineStatus status = CheckAntialiasBuilder(srcSize, dstSize, spec, initBuffer);
  if (status != StatusOk) return status;
  if (lobes != 2 && lobes != 3) return StatusUnsupportedMode;
  return BuildAntialiasSpec(srcSize, dstSize, {Filter::Lanczos, 0, 0, lobes, lobes}, MethodCubic,
                            spec, initBuffer);
}

KF_LEVEL_END
