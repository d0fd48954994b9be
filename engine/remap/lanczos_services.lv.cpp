// The Lanczos remap's one-pixel services of this level (see lanczos.h): the
// clamped tap indices and the 6 x 6 value in double precision, from a
// contiguous block or from clamped taps.
//
// Orders of the sums (only the last bits depend on them): level 0's clamped
// helper and both helpers of levels 1 to 3 add the products of a tap row in
// tap order and the weighted rows in row order; level 0's contiguous helper
// starts with row 5 and then adds rows 0 to 4; levels 4 and 5 keep the
// orders of levels 1 to 3 and fuse every multiply-add.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/core/level.h"
#include "engine/core/sine_double.h"
#include "engine/remap/lanczos.h"

KF_LEVEL_BEGIN

namespace {

constexpr double kPi = 3.141592653589793;

// One axis's six weights, normalised by their own sum. D is the precision
// of the distances: d + 1 per tap and d / 3 are formed in it; everything
// else in double.
template <class D>
inline void AxisWeights(D d, double* w) {
  double sum = 0.0;
  for (int k = 0; k < 6; ++k) {
    double v = 0.0;
    if (d > D(-3) && d < D(3)) {
      const double u = kPi * static_cast<double>(d);
      const double s1 = u == 0.0 ? 1.0 : SineDouble(u) / u;
      const D third = d / D(3);
      const double t = kPi * static_cast<double>(third);
      const double s2 = t == 0.0 ? 1.0 : SineDouble(t) / t;
      v = s1 * s2;
    }
    w[k] = v;
    sum = sum + v;
    d = d + D(1);
  }
  for (int k = 0; k < 6; ++k) w[k] = w[k] / sum;
}

// a * b + c: fused at levels 4 and 5, two roundings below.
inline double MulAdd(double a, double b, double c) {
#if KF_LEVEL >= 4
  return RemapFma(a, b, c);
#else
  return a * b + c;
#endif
}

template <class S>
inline double Widen(const S* p) {
  S v;
  std::memcpy(&v, p, sizeof(S));
  return static_cast<double>(v);
}

// One tap row: w0 p0 + w1 p1 + ... in tap order.
template <class S>
inline double TapRow(const char* row, const int64_t* tapBytes, const double* wx) {
  double r = wx[0] * Widen(reinterpret_cast<const S*>(row + tapBytes[0]));
  for (int k = 1; k < 6; ++k)
    r = MulAdd(wx[k], Widen(reinterpret_cast<const S*>(row + tapBytes[k])), r);
  return r;
}

// The stored element of a double value.
template <class S>
inline S StoreValue(double v) {
  if constexpr (sizeof(S) == 8) {
    return v;
  } else if constexpr (sizeof(S) == 4 && !std::is_integral_v<S>) {
    if (v < 1.1754943508222875e-38 && v > -1.1754943508222875e-38) return 0.0f;
    // To nearest, with the processor's conversion (an overflow is an infinity).
    return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(v)));
  } else {
    constexpr double hi = std::is_same_v<S, uint8_t>    ? 255.0
                          : std::is_same_v<S, uint16_t> ? 65535.0
                                                        : 32767.0;
    constexpr double lo = std::is_same_v<S, int16_t> ? -32768.0 : 0.0;
    if (v != v) return S(0);
    if (v > hi) return static_cast<S>(static_cast<int32_t>(hi));
    if (v < lo) return static_cast<S>(static_cast<int32_t>(lo));
    if constexpr (std::is_same_v<S, int16_t>)
      return static_cast<S>(RemapTrunc(v > 0 ? v + 0.5 : v - 0.5));
    else
      return static_cast<S>(RemapTrunc(v + 0.5));
  }
}

// Rows in order 0 .. 5, or (level 0's contiguous helper) row 5 first.
template <class S, class D, bool RowFiveFirst>
inline void BlockValue(const S* first, const int64_t* rowBytes, const int64_t* tapBytes,
                       S* dst, int32_t channels, D dx0, D dy0) {
  if (channels <= 0) return;
  double wx[6], wy[6];
  AxisWeights(dx0, wx);
  AxisWeights(dy0, wy);
  for (int32_t c = 0; c < channels; ++c) {
    const char* base = reinterpret_cast<const char*>(first + c);
    double r[6];
    for (int k = 0; k < 6; ++k) r[k] = TapRow<S>(base + rowBytes[k], tapBytes, wx);
    double v;
    if constexpr (RowFiveFirst) {
      v = wy[5] * r[5];
      for (int k = 0; k < 5; ++k) v = MulAdd(wy[k], r[k], v);
    } else {
      v = wy[0] * r[0];
      for (int k = 1; k < 6; ++k) v = MulAdd(wy[k], r[k], v);
    }
    dst[c] = StoreValue<S>(v);
  }
}

#if KF_LEVEL >= 4
// BlockValue (rows in order) for 8u pixels of four bytes: the channels side
// by side in one vector of doubles, each lane the scalar sums' operations.
template <class D>
inline void BlockValue8uX4(const uint8_t* first, const int64_t* rowBytes,
                           const int64_t* tapBytes, uint8_t* dst, int32_t channels, D dx0,
                           D dy0) {
  double wx[6], wy[6];
  AxisWeights(dx0, wx);
  AxisWeights(dy0, wy);
  const char* base = reinterpret_cast<const char*>(first);
  __m256d r[6];
  for (int k = 0; k < 6; ++k) {
    const char* row = base + rowBytes[k];
    const auto tap = [&](int t) {
      int32_t bytes;
      std::memcpy(&bytes, row + tapBytes[t], 4);
      return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
    };
    __m256d a = _mm256_mul_pd(_mm256_set1_pd(wx[0]), tap(0));
    for (int t = 1; t < 6; ++t) a = _mm256_fmadd_pd(_mm256_set1_pd(wx[t]), tap(t), a);
    r[k] = a;
  }
  __m256d v = _mm256_mul_pd(_mm256_set1_pd(wy[0]), r[0]);
  for (int k = 1; k < 6; ++k) v = _mm256_fmadd_pd(_mm256_set1_pd(wy[k]), r[k], v);
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, v);
  for (int32_t c = 0; c < channels && c < 4; ++c) dst[c] = StoreValue<uint8_t>(lanes[c]);
}
#endif

template <class S, class D>
void Clamped(const S* tap, int32_t srcStep, int32_t pixelStride, S* dst, int32_t channels,
             D dx0, D dy0, const int32_t* xOffsets, const int32_t* yOffsets) {
  int64_t rowBytes[6], tapBytes[6];
  rowBytes[0] = 0;
  tapBytes[0] = 0;
  for (int k = 1; k < 6; ++k) {
    rowBytes[k] = rowBytes[k - 1] + int64_t{yOffsets[k]} * srcStep;
    tapBytes[k] = int64_t{xOffsets[k]} * pixelStride * int64_t{sizeof(S)};
  }
#if KF_LEVEL >= 4
  if constexpr (std::is_same_v<S, uint8_t>) {
    if (pixelStride == 4 && channels > 0 && channels <= 4) {
      BlockValue8uX4(tap, rowBytes, tapBytes, dst, channels, dx0, dy0);
      return;
    }
  }
#endif
  BlockValue<S, D, false>(tap, rowBytes, tapBytes, dst, channels, dx0, dy0);
}

template <class S, class D>
[[maybe_unused]] void Block(const S* block, int32_t srcStep, int32_t pixelStride, S* dst,
                            int32_t channels, D dx0, D dy0) {
  int64_t rowBytes[6], tapBytes[6];
  for (int k = 0; k < 6; ++k) {
    rowBytes[k] = int64_t{k} * srcStep;
    tapBytes[k] = int64_t{k} * pixelStride * int64_t{sizeof(S)};
  }
  BlockValue<S, D, KF_LEVEL == 0>(block, rowBytes, tapBytes, dst, channels, dx0, dy0);
}

}  // namespace

void ClampTapIndices6(double coordinate, int32_t n, int32_t* out) {
  const int64_t i = RemapTrunc(coordinate + 1e-7);
  for (int k = 0; k < 6; ++k) {
    int64_t t = i - 2 + k;
    t = t < 0 ? 0 : t;
    t = t > n - 1 ? n - 1 : t;
    out[k] = static_cast<int32_t>(t);
  }
}

#define KF_LANCZOS_CLAMPED_DEFINE(T, S, D)                                                  \
  void LanczosClampedBlock_##T(const S* tap, int32_t srcStep, int32_t pixelStride, S* dst,  \
                               int32_t channels, D dx0, D dy0, const int32_t* xOffsets,     \
                               const int32_t* yOffsets) {                                   \
    Clamped<S, D>(tap, srcStep, pixelStride, dst, channels, dx0, dy0, xOffsets, yOffsets);  \
  }
KF_LANCZOS_CLAMPED_DEFINE(8u, uint8_t, float)
KF_LANCZOS_CLAMPED_DEFINE(16u, uint16_t, float)
KF_LANCZOS_CLAMPED_DEFINE(16s, int16_t, float)
KF_LANCZOS_CLAMPED_DEFINE(32f, float, float)
KF_LANCZOS_CLAMPED_DEFINE(64f, double, double)
#undef KF_LANCZOS_CLAMPED_DEFINE

#define KF_LANCZOS_BLOCK_DEFINE(T, S, D)                                                  \
  void LanczosBlock_##T(const S* block, int32_t srcStep, int32_t pixelStride, S* dst,     \
                        int32_t channels, D dx0, D dy0) {                                 \
    Block<S, D>(block, srcStep, pixelStride, dst, channels, dx0, dy0);                    \
  }
#if KF_LEVEL == 0
KF_LANCZOS_BLOCK_DEFINE(8u, uint8_t, float)
KF_LANCZOS_BLOCK_DEFINE(16u, uint16_t, float)
KF_LANCZOS_BLOCK_DEFINE(16s, int16_t, float)
KF_LANCZOS_BLOCK_DEFINE(32f, float, float)
#endif
KF_LANCZOS_BLOCK_DEFINE(64f, double, double)
#undef KF_LANCZOS_BLOCK_DEFINE

const LanczosServiceSet LanczosServices = {
    &ClampTapIndices6,
#if KF_LEVEL == 0
    &LanczosBlock_8u,         &LanczosBlock_16u,         &LanczosBlock_16s,
    &LanczosBlock_32f,
#else
    nullptr,                  nullptr,                   nullptr,
    nullptr,
#endif
    &LanczosBlock_64f,        &LanczosClampedBlock_8u,   &LanczosClampedBlock_16u,
    &LanczosClampedBlock_16s, &LanczosClampedBlock_32f,  &LanczosClampedBlock_64f,
};

KF_LEVEL_END
