// Row functions of the affine nearest and bilinear warps (8-bit, four
// channels): three forms (plain, replicate, constant) in a per-pixel variant
// at every level and a vector variant at levels 2 to 5.
//
// One walker serves every form of both families. It splits each row into
// parts (runs read without a range test, and clamped or tested runs around
// them) and hands each part to the variant's position policy:
//  - per-pixel: the position starts once per row (plain: the run's first
//    column; replicate: the tile's first column; constant: the outer run's
//    first column) and is stepped by one pixel through all parts;
//  - vector: every part restarts at its own first column and steps its
//    pixels in the level's groups (nearest: pairs at level 2, fours at 3,
//    eights at 4-5 for unclamped runs, pairs for clamped runs; bilinear:
//    pairs at level 2, fours at 3-5 for span runs, single steps elsewhere).
// Levels 4 and 5 fuse every multiply-add of a start position.
//
// Memory safety beyond the row span tables' promise: nearest indices are
// clamped to the source in every run, bilinear span indices to 0..max-1, so
// an inexact table can never read outside the source.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/warp/affine_warp.h"

KF_LEVEL_BEGIN

namespace {

inline double MulAdd(double a, double b, double c) {
#if KF_LEVEL >= 4
  return std::fma(a, b, c);
#else
  return a * b + c;
#endif
}

inline float MulAddF(float a, float b, float c) {
#if KF_LEVEL >= 4
  return std::fmaf(a, b, c);
#else
  return a * b + c;
#endif
}

inline int32_t TruncD(double v) { return _mm_cvttsd_si32(_mm_set_sd(v)); }
inline int32_t TruncF(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }
inline int32_t RintD(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }
inline int32_t RintF(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }

// floor by the rounding rule of the per-pixel rows: an integral value gives
// itself, any other the value minus 0.5 rounded to nearest.
inline int32_t FloorByRint(double v) {
  const int32_t r = RintD(v);
  if (static_cast<double>(r) == v) return r;
  return RintD(v - 0.5);
}

inline int32_t Clamp32(int64_t v, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

inline uint8_t ToByte(float v) {
  const int32_t r = RintF(v);
  return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

struct Image {
  const uint8_t* src;
  int64_t srcStep;
  const uint8_t* At(int64_t i, int64_t j) const {
    return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(src) +
                                            static_cast<uintptr_t>(j * srcStep + 4 * i));
  }
};

inline void CopyPixel(const uint8_t* from, uint8_t* to) { std::memcpy(to, from, 4); }

// ---- samplers ----------------------------------------------------------------

struct NearestSampler {
  Image img;
  int32_t hiX, hiY;
  // Per-pixel: the index from 0.5 + position.
  void PerPixel(uint8_t* d, double x, double y) const {
    CopyPixel(img.At(Clamp32(TruncD(0.5 + x), 0, hiX), Clamp32(TruncD(0.5 + y), 0, hiY)), d);
  }
  // Vector: the position already carries the 0.5.
  void Vector(uint8_t* d, double qx, double qy) const {
    CopyPixel(img.At(Clamp32(TruncD(qx), 0, hiX), Clamp32(TruncD(qy), 0, hiY)), d);
  }
};

// Horizontal first: top = a + (b - a) fx; v = top + (((d - c) fx - top) + c) fy.
inline void MixHorizontal(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                          float fx, float fy, uint8_t* out) {
  for (int k = 0; k < 4; ++k) {
    const float top = MulAddF(static_cast<float>(b[k] - a[k]), fx, static_cast<float>(a[k]));
    float inner;
#if KF_LEVEL >= 4
    inner = std::fmaf(static_cast<float>(d[k] - c[k]), fx, -top);
#else
    inner = static_cast<float>(d[k] - c[k]) * fx - top;
#endif
    out[k] = ToByte(MulAddF(inner + static_cast<float>(c[k]), fy, top));
  }
}

// Vertical first: left = a + (c - a) fy; right = b + (d - b) fy; v = left + (right - left) fx.
inline void MixVertical(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                        float fx, float fy, uint8_t* out) {
  for (int k = 0; k < 4; ++k) {
    const float left = MulAddF(static_cast<float>(c[k] - a[k]), fy, static_cast<float>(a[k]));
    const float right = MulAddF(static_cast<float>(d[k] - b[k]), fy, static_cast<float>(b[k]));
    out[k] = ToByte(MulAddF(right - left, fx, left));
  }
}

// Tested, per-pixel: top and bottom, then v = top + (bottom - top) fy.
inline void MixTested(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                      float fx, float fy, uint8_t* out) {
  for (int k = 0; k < 4; ++k) {
    const float top = MulAddF(static_cast<float>(b[k] - a[k]), fx, static_cast<float>(a[k]));
    const float bottom = MulAddF(static_cast<float>(d[k] - c[k]), fx, static_cast<float>(c[k]));
    out[k] = ToByte(MulAddF(bottom - top, fy, top));
  }
}

struct LinearSampler {
  Image img;
  int32_t hiX, hiY;
  const uint8_t* border;

  // Span sample, per-pixel: integer parts clamped to 0..max-1, fractions
  // from them (not clamped).
  void SpanPerPixel(uint8_t* d, double x, double y) const {
    const int32_t i = Clamp32(FloorByRint(x), 0, hiX - 1);
    const int32_t j = Clamp32(FloorByRint(y), 0, hiY - 1);
    const float fx = static_cast<float>(x - i), fy = static_cast<float>(y - j);
    const uint8_t* a = img.At(i, j);
    const uint8_t* c = img.At(i, j + 1);
    MixHorizontal(a, a + 4, c, c + 4, fx, fy, d);
  }
  // Span sample, vector: single-precision positions, truncated and limited.
  void SpanVector(uint8_t* d, double x, double y) const {
    const float xf = static_cast<float>(x), yf = static_cast<float>(y);
    const int32_t i = Clamp32(TruncF(xf), 0, hiX - 1);
    const int32_t j = Clamp32(TruncF(yf), 0, hiY - 1);
    const float fx = xf - static_cast<float>(i), fy = yf - static_cast<float>(j);
    const uint8_t* a = img.At(i, j);
    const uint8_t* c = img.At(i, j + 1);
    MixVertical(a, a + 4, c, c + 4, fx, fy, d);
  }
  // Clamped taps (replicate border).
  void ClampedPerPixel(uint8_t* d, double x, double y) const {
    const int32_t i = FloorByRint(x), j = FloorByRint(y);
    const float fx = static_cast<float>(x - i), fy = static_cast<float>(y - j);
    ClampedTaps(d, i, j, fx, fy, false);
  }
  void ClampedVector(uint8_t* d, double x, double y) const {
    const int32_t i = TruncD(x), j = TruncD(y);
    float fx = static_cast<float>(x - i), fy = static_cast<float>(y - j);
    if (fx < 0.0f) fx = 0.0f;
    if (fy < 0.0f) fy = 0.0f;
    ClampedTaps(d, i, j, fx, fy, true);
  }
  void ClampedTaps(uint8_t* d, int32_t i, int32_t j, float fx, float fy, bool vertical) const {
    const int32_t xa = Clamp32(i, 0, hiX), xb = Clamp32(int64_t{i} + 1, 0, hiX);
    const int32_t ya = Clamp32(j, 0, hiY), yb = Clamp32(int64_t{j} + 1, 0, hiY);
    const uint8_t *a = img.At(xa, ya), *b = img.At(xb, ya), *c = img.At(xa, yb),
                  *e = img.At(xb, yb);
    if (vertical)
      MixVertical(a, b, c, e, fx, fy, d);
    else
      MixHorizontal(a, b, c, e, fx, fy, d);
  }
  // Tested taps (constant border): a tap outside the source reads the border.
  const uint8_t* Tap(int64_t u, int64_t v) const {
    return (u >= 0 && u <= hiX && v >= 0 && v <= hiY) ? img.At(u, v) : border;
  }
  void TestedPerPixel(uint8_t* d, double x, double y) const {
    const int32_t i = FloorByRint(x), j = FloorByRint(y);
    const float fx = static_cast<float>(x - i), fy = static_cast<float>(y - j);
    MixTested(Tap(i, j), Tap(int64_t{i} + 1, j), Tap(i, int64_t{j} + 1),
              Tap(int64_t{i} + 1, int64_t{j} + 1), fx, fy, d);
  }
  void TestedVector(uint8_t* d, double x, double y) const {
    const int32_t i = TruncD(std::floor(x)), j = TruncD(std::floor(y));
    const float fx = static_cast<float>(x - i), fy = static_cast<float>(y - j);
    MixVertical(Tap(i, j), Tap(int64_t{i} + 1, j), Tap(i, int64_t{j} + 1),
                Tap(int64_t{i} + 1, int64_t{j} + 1), fx, fy, d);
  }
};

// ---- position generation of the vector variant ------------------------------

enum class Group { Single, Pairs, Fours, Eights };

struct Axis {
  double c, row;
};

// Start position of column s: c s + row (fused at levels 4-5 unless
// `unfused`), plus `half` when the family adds it at the part start.
[[maybe_unused]] inline double StartAt(Axis a, double s, bool half, bool unfused) {
  const double p = unfused ? a.c * s + a.row : MulAdd(a.c, s, a.row);
  return half ? p + 0.5 : p;
}

// Calls emit(column, X, Y) for columns s..s+n-1 with the group's positions.
template <class Emit>
inline void VectorPositions(Group g, int32_t s, int64_t n, Axis ax, Axis ay, bool half,
                            bool unfused, Emit&& emit) {
  if (n <= 0) return;
  const double sd = s;
  int64_t x = s;
  switch (g) {
    case Group::Single: {
      double px = StartAt(ax, sd, half, unfused), py = StartAt(ay, sd, half, unfused);
      for (int64_t k = 0; k < n; ++k, ++x) {
        emit(x, px, py);
        px += ax.c;
        py += ay.c;
      }
      return;
    }
    case Group::Pairs: {
      double px0 = StartAt(ax, sd, half, unfused), py0 = StartAt(ay, sd, half, unfused);
      double px1 = px0 + ax.c, py1 = py0 + ay.c;
      const double sx = 2 * ax.c, sy = 2 * ay.c;
      for (; n >= 2; n -= 2, x += 2) {
        emit(x, px0, py0);
        emit(x + 1, px1, py1);
        px0 += sx; py0 += sy; px1 += sx; py1 += sy;
      }
      if (n == 1) emit(x, px0, py0);
      return;
    }
    case Group::Fours: {
      double px[4], py[4];
      px[0] = StartAt(ax, sd, half, unfused);
      py[0] = StartAt(ay, sd, half, unfused);
      px[1] = StartAt(ax, sd + 1.0, half, unfused);
      py[1] = StartAt(ay, sd + 1.0, half, unfused);
      px[2] = px[0] + 2 * ax.c; py[2] = py[0] + 2 * ay.c;
      px[3] = px[1] + 2 * ax.c; py[3] = py[1] + 2 * ay.c;
      const double sx = 4 * ax.c, sy = 4 * ay.c;
      for (; n >= 4; n -= 4, x += 4) {
        for (int k = 0; k < 4; ++k) emit(x + k, px[k], py[k]);
        for (int k = 0; k < 4; ++k) { px[k] += sx; py[k] += sy; }
      }
      if (n >= 2) {
        emit(x, px[0], py[0]);
        emit(x + 1, px[1], py[1]);
        px[0] += 2 * ax.c;
        py[0] += 2 * ay.c;
        n -= 2;
        x += 2;
      }
      if (n == 1) emit(x, px[0], py[0]);
      return;
    }
    case Group::Eights: {
      double px[8], py[8];
      px[0] = StartAt(ax, sd, half, unfused);
      py[0] = StartAt(ay, sd, half, unfused);
      px[1] = StartAt(ax, sd + 1.0, half, unfused);
      py[1] = StartAt(ay, sd + 1.0, half, unfused);
      for (int k = 2; k < 4; ++k) { px[k] = px[k - 2] + 2 * ax.c; py[k] = py[k - 2] + 2 * ay.c; }
      for (int k = 4; k < 8; ++k) { px[k] = px[k - 4] + 4 * ax.c; py[k] = py[k - 4] + 4 * ay.c; }
      const double sx = 8 * ax.c, sy = 8 * ay.c;
      for (; n >= 8; n -= 8, x += 8) {
        for (int k = 0; k < 8; ++k) emit(x + k, px[k], py[k]);
        for (int k = 0; k < 8; ++k) { px[k] += sx; py[k] += sy; }
      }
      for (int k = 0; k < n; ++k) emit(x + k, px[k], py[k]);
      return;
    }
  }
}

// ---- vector span runs (levels 2 to 5) ------------------------------------------
//
// The hot runs: positions stepped in vector registers in the level's groups,
// converted and clamped together, then the pixels fetched one by one (the
// nearest runs of level 5 by one gather) and, for the bilinear family,
// interpolated four channels per 128-bit lane and packed together. Tails
// take the positions the next group would have had, through the scalar
// routines of the same arithmetic.
#if KF_LEVEL >= 2

inline int64_t Offset(int32_t i, int32_t j, int64_t step) {
  return static_cast<int64_t>(j) * step + 4 * static_cast<int64_t>(i);
}

inline __m128i ClampIdx(__m128i v, __m128i hi) {
  return _mm_max_epi32(_mm_min_epi32(v, hi), _mm_setzero_si128());
}

// One bilinear span pixel: taps a, b at p, c, d one row on; vertical first.
inline __m128i BilinearPixel(const uint8_t* p, int64_t step, __m128 fx, __m128 fy) {
  const __m128i ab = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  const __m128i cd = _mm_cvtepu8_epi16(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + step)));
  const __m128i z = _mm_setzero_si128();
  const __m128 a = _mm_cvtepi32_ps(_mm_unpacklo_epi16(ab, z));
  const __m128 b = _mm_cvtepi32_ps(_mm_unpackhi_epi16(ab, z));
  const __m128 c = _mm_cvtepi32_ps(_mm_unpacklo_epi16(cd, z));
  const __m128 d = _mm_cvtepi32_ps(_mm_unpackhi_epi16(cd, z));
#if KF_LEVEL >= 4
  const __m128 left = _mm_fmadd_ps(_mm_sub_ps(c, a), fy, a);
  const __m128 right = _mm_fmadd_ps(_mm_sub_ps(d, b), fy, b);
  return _mm_cvtps_epi32(_mm_fmadd_ps(_mm_sub_ps(right, left), fx, left));
#else
  const __m128 left = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(c, a), fy));
  const __m128 right = _mm_add_ps(b, _mm_mul_ps(_mm_sub_ps(d, b), fy));
  return _mm_cvtps_epi32(_mm_add_ps(left, _mm_mul_ps(_mm_sub_ps(right, left), fx)));
#endif
}

template <int k>
inline __m128 Lane(__m128 v) {
  return _mm_shuffle_ps(v, v, k * 0x55);
}

// Bilinear: the four (or two) single-precision positions of a group.
struct LinearGroup {
  const uint8_t* src;
  int64_t step;
  // xf, yf: positions rounded to single precision, lanes 0..3.
  // Four pixels as two pairs: the pairs' loads and arithmetic overlap.
  void Four(__m128 xf, __m128 yf, __m128i hiX, __m128i hiY, uint8_t* out) const {
    Two(xf, yf, hiX, hiY, out);
    Two(_mm_movehl_ps(xf, xf), _mm_movehl_ps(yf, yf), hiX, hiY, out + 8);
  }
  void Two(__m128 xf, __m128 yf, __m128i hiX, __m128i hiY, uint8_t* out) const {
    const __m128i i = ClampIdx(_mm_cvttps_epi32(xf), hiX);
    const __m128i j = ClampIdx(_mm_cvttps_epi32(yf), hiY);
    const __m128 fx = _mm_sub_ps(xf, _mm_cvtepi32_ps(i));
    const __m128 fy = _mm_sub_ps(yf, _mm_cvtepi32_ps(j));
    const int32_t i0 = _mm_cvtsi128_si32(i), i1 = _mm_extract_epi32(i, 1);
    const int32_t j0 = _mm_cvtsi128_si32(j), j1 = _mm_extract_epi32(j, 1);
    const __m128i v0 = BilinearPixel(src + Offset(i0, j0, step), step, Lane<0>(fx), Lane<0>(fy));
    const __m128i v1 = BilinearPixel(src + Offset(i1, j1, step), step, Lane<1>(fx), Lane<1>(fy));
    const __m128i p = _mm_packs_epi32(v0, v1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(p, p));
  }
};

[[maybe_unused]] inline const uint8_t* AddrAt(const uint8_t* base, int64_t offset) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(base) +
                                          static_cast<uintptr_t>(offset));
}

#if KF_LEVEL >= 3
// The byte offsets j * step + 4 i of four pixels, 64-bit (indices already
// clamped, so non-negative; step is the sign-extended low 32 bits).
inline void Offsets4(__m128i i, __m128i j, int64_t step, int64_t* o) {
#if KF_LEVEL >= 4
  const __m256i off = _mm256_add_epi64(
      _mm256_mul_epi32(_mm256_cvtepi32_epi64(j), _mm256_set1_epi64x(step)),
      _mm256_slli_epi64(_mm256_cvtepu32_epi64(i), 2));
  _mm256_store_si256(reinterpret_cast<__m256i*>(o), off);
#else
  const __m128i s = _mm_set1_epi64x(step);
  const __m128i lo = _mm_add_epi64(_mm_mul_epi32(_mm_cvtepi32_epi64(j), s),
                                   _mm_slli_epi64(_mm_cvtepu32_epi64(i), 2));
  const __m128i hi = _mm_add_epi64(_mm_mul_epi32(_mm_cvtepi32_epi64(_mm_srli_si128(j, 8)), s),
                                   _mm_slli_epi64(_mm_cvtepu32_epi64(_mm_srli_si128(i, 8)), 2));
  _mm_store_si128(reinterpret_cast<__m128i*>(o), lo);
  _mm_store_si128(reinterpret_cast<__m128i*>(o + 2), hi);
#endif
}

// A bilinear group of four: single-precision positions truncated and
// limited, fractions, and the offsets of the blocks' top-left taps.
struct LinearFour {
  alignas(32) int64_t o[4];
  alignas(16) float fx[4];
  alignas(16) float fy[4];
  void Prepare(__m256d x, __m256d y, __m128i hiX, __m128i hiY, int64_t step) {
    const __m128 xf = _mm256_cvtpd_ps(x), yf = _mm256_cvtpd_ps(y);
    const __m128i i = ClampIdx(_mm_cvttps_epi32(xf), hiX);
    const __m128i j = ClampIdx(_mm_cvttps_epi32(yf), hiY);
    _mm_store_ps(fx, _mm_sub_ps(xf, _mm_cvtepi32_ps(i)));
    _mm_store_ps(fy, _mm_sub_ps(yf, _mm_cvtepi32_ps(j)));
    Offsets4(i, j, step, o);
  }
  int64_t Off(int k) const { return o[k]; }
};
#endif

#if KF_LEVEL >= 4
// Two bilinear groups at once: eight positions rounded, truncated and
// limited in one register per axis. When every tap offset of the source
// fits in 32 bits (kNarrow) the offsets are formed in 32-bit lanes.
template <bool kNarrow>
struct LinearEight {
  alignas(32) float fx[8];
  alignas(32) float fy[8];
  alignas(32) int32_t o32[8];
  alignas(32) int64_t o64[8];
  void Prepare(__m256d xa, __m256d ya, __m256d xb, __m256d yb, __m256i hiX, __m256i hiY,
               int64_t step) {
    const __m256 xf = _mm256_set_m128(_mm256_cvtpd_ps(xb), _mm256_cvtpd_ps(xa));
    const __m256 yf = _mm256_set_m128(_mm256_cvtpd_ps(yb), _mm256_cvtpd_ps(ya));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i i = _mm256_max_epi32(_mm256_min_epi32(_mm256_cvttps_epi32(xf), hiX), zero);
    const __m256i j = _mm256_max_epi32(_mm256_min_epi32(_mm256_cvttps_epi32(yf), hiY), zero);
    _mm256_store_ps(fx, _mm256_sub_ps(xf, _mm256_cvtepi32_ps(i)));
    _mm256_store_ps(fy, _mm256_sub_ps(yf, _mm256_cvtepi32_ps(j)));
    if constexpr (kNarrow) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(o32),
                         _mm256_add_epi32(_mm256_mullo_epi32(j, _mm256_set1_epi32(static_cast<int32_t>(step))),
                                          _mm256_slli_epi32(i, 2)));
    } else {
      Offsets4(_mm256_castsi256_si128(i), _mm256_castsi256_si128(j), step, o64);
      Offsets4(_mm256_extracti128_si256(i, 1), _mm256_extracti128_si256(j, 1), step, o64 + 4);
    }
  }
  int64_t Off(int k) const { return kNarrow ? o32[k] : o64[k]; }
};
#endif

#if KF_LEVEL >= 4
// One block's rows as [a b] and [c d], eight floats each, blended
// vertically into [left right].
inline __m256 LeftRight(const uint8_t* p, int64_t step, const float* fy) {
  const __m256 ab = _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  const __m256 cd = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(AddrAt(p, step)))));
  return _mm256_fmadd_ps(_mm256_sub_ps(cd, ab), _mm256_broadcast_ss(fy), ab);
}

// Pixels k and k + 1 of a group: their left halves and right halves
// regrouped, blended horizontally and rounded, one pixel per 128-bit lane.
template <class G>
inline __m256i LinearPairValues(const uint8_t* src, int64_t step, const G& g, int k) {
  const __m256 lr0 = LeftRight(AddrAt(src, g.Off(k)), step, g.fy + k);
  const __m256 lr1 = LeftRight(AddrAt(src, g.Off(k + 1)), step, g.fy + k + 1);
  const __m256 l = _mm256_permute2f128_ps(lr0, lr1, 0x20);
  const __m256 r = _mm256_permute2f128_ps(lr0, lr1, 0x31);
  const __m256 f = _mm256_set_m128(_mm_broadcast_ss(g.fx + k + 1), _mm_broadcast_ss(g.fx + k));
  return _mm256_cvtps_epi32(_mm256_fmadd_ps(_mm256_sub_ps(r, l), f, l));
}

// Packs a group's four values; the bytes come out as pixels 0 2 (low lane)
// and 1 3 (high lane) per group.
template <class G>
inline __m256i LinearFourPacked(const uint8_t* src, int64_t step, const G& g, int k = 0) {
  return _mm256_packs_epi32(LinearPairValues(src, step, g, k),
                            LinearPairValues(src, step, g, k + 2));
}

// Whole groups of eight (two groups of four, the second four steps on from
// the first); returns with X, Y at the next group and n, out advanced.
template <bool kNarrow>
inline void LinearEights(const uint8_t* src, int64_t step, int32_t hiX, int32_t hiY, __m256d* X,
                         __m256d* Y, __m256d sx, __m256d sy, int64_t lookahead, int64_t* n,
                         uint8_t** out) {
  const __m256i hx = _mm256_set1_epi32(hiX - 1), hy = _mm256_set1_epi32(hiY - 1);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  // The next group's positions and offsets are made while the current
  // group's pixels are loaded and blended.
  LinearEight<kNarrow> g[2];
  __m256d x = *X, y = *Y;
  auto prepare = [&](LinearEight<kNarrow>& e) {
    const __m256d x2 = _mm256_add_pd(x, sx), y2 = _mm256_add_pd(y, sy);
    e.Prepare(x, y, x2, y2, hx, hy, step);
    x = _mm256_add_pd(x2, sx);
    y = _mm256_add_pd(y2, sy);
  };
  if (*n >= 8) prepare(g[0]);
  for (int cur = 0; *n >= 8; *n -= 8, *out += 32, cur ^= 1) {
    if (*n >= 16) prepare(g[cur ^ 1]);
    const LinearEight<kNarrow>& e = g[cur];
    const uint8_t* ahead = AddrAt(src, e.Off(0) + lookahead);
    _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(AddrAt(ahead, step)), _MM_HINT_T0);
    const __m256i w =
        _mm256_packus_epi16(LinearFourPacked(src, step, e, 0), LinearFourPacked(src, step, e, 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(*out), _mm256_permutevar8x32_epi32(w, order));
  }
  *X = x;
  *Y = y;
}
#elif KF_LEVEL == 3
inline void LinearFourStore(const uint8_t* src, int64_t step, const LinearFour& g, uint8_t* out) {
  __m128i v[4];
  for (int k = 0; k < 4; ++k)
    v[k] = BilinearPixel(AddrAt(src, g.o[k]), step, _mm_broadcast_ss(g.fx + k),
                         _mm_broadcast_ss(g.fy + k));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3])));
}
#endif

// A run of span pixels of the bilinear vector variant; tails go through
// `single` (the scalar span sample of the same arithmetic).
template <class Single>
void LinearSpanRun(const uint8_t* src, int64_t step, int32_t hiX, int32_t hiY, uint8_t* row,
                   int64_t s, int64_t n, double c0, double rowX, double c3, double rowY,
                   Single&& single) {
  const LinearGroup g{src, step};
  const __m128i hx = _mm_set1_epi32(hiX - 1), hy = _mm_set1_epi32(hiY - 1);
  const double sd = static_cast<double>(s);
  uint8_t* out = row + 4 * s;
#if KF_LEVEL >= 3
  // The group's four positions in one register per axis: columns s and
  // s + 1 formed directly, s + 2 and s + 3 two steps on; each group is the
  // one before plus four steps.
  const double x0 = MulAdd(c0, sd, rowX), x1 = MulAdd(c0, sd + 1.0, rowX);
  const double y0 = MulAdd(c3, sd, rowY), y1 = MulAdd(c3, sd + 1.0, rowY);
  __m256d X = _mm256_set_pd(x1 + 2 * c0, x0 + 2 * c0, x1, x0);
  __m256d Y = _mm256_set_pd(y1 + 2 * c3, y0 + 2 * c3, y1, y0);
  const __m256d sx = _mm256_set1_pd(4 * c0), sy = _mm256_set1_pd(4 * c3);
  // The byte distance of the block kLookahead pixels on (a prefetch hint:
  // a turned row walks the source diagonally, which the hardware
  // prefetchers do not follow).
  constexpr double kLookahead = 128.0;
  const __m128i d = _mm_cvttpd_epi32(_mm_set_pd(kLookahead * c3, kLookahead * c0));
  const int64_t ahead = int64_t{_mm_extract_epi32(d, 1)} * step + 4 * int64_t{_mm_cvtsi128_si32(d)};
#if KF_LEVEL >= 4
  // 32-bit tap offsets when the farthest top-left tap's offset fits.
  const int64_t far = (step < 0 ? -step : step) * int64_t{hiY} + 4 * int64_t{hiX};
  if (far <= INT32_MAX)
    LinearEights<true>(src, step, hiX, hiY, &X, &Y, sx, sy, ahead, &n, &out);
  else
    LinearEights<false>(src, step, hiX, hiY, &X, &Y, sx, sy, ahead, &n, &out);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  if (n >= 4) {
    LinearFour a;
    a.Prepare(X, Y, hx, hy, step);
    X = _mm256_add_pd(X, sx);
    Y = _mm256_add_pd(Y, sy);
    const __m256i p = LinearFourPacked(src, step, a);
    const __m256i w = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p, p), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(w));
    n -= 4;
    out += 16;
  }
#else
  // The next group is made while the current one blends.
  LinearFour groups[2];
  auto prepare = [&](LinearFour& e) {
    e.Prepare(X, Y, hx, hy, step);
    X = _mm256_add_pd(X, sx);
    Y = _mm256_add_pd(Y, sy);
  };
  if (n >= 4) prepare(groups[0]);
  for (int cur = 0; n >= 4; n -= 4, out += 16, cur ^= 1) {
    if (n >= 8) prepare(groups[cur ^ 1]);
    const uint8_t* next = AddrAt(src, groups[cur].Off(0) + ahead);
    _mm_prefetch(reinterpret_cast<const char*>(next), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(AddrAt(next, step)), _MM_HINT_T0);
    LinearFourStore(src, step, groups[cur], out);
  }
#endif
  const __m128d xl = _mm256_castpd256_pd128(X), yl = _mm256_castpd256_pd128(Y);
  double px = _mm_cvtsd_f64(xl), py = _mm_cvtsd_f64(yl);
  if (n >= 2) {
    g.Two(_mm_cvtpd_ps(xl), _mm_cvtpd_ps(yl), hx, hy, out);
    px += 2 * c0;
    py += 2 * c3;
    n -= 2;
    out += 8;
  }
  if (n == 1) single(out, px, py);
#else
  const double px = MulAdd(c0, sd, rowX), py = MulAdd(c3, sd, rowY);
  __m128d X = _mm_set_pd(px + c0, px);
  __m128d Y = _mm_set_pd(py + c3, py);
  const __m128d sx = _mm_set1_pd(2 * c0), sy = _mm_set1_pd(2 * c3);
  for (; n >= 2; n -= 2, out += 8) {
    g.Two(_mm_cvtpd_ps(X), _mm_cvtpd_ps(Y), hx, hy, out);
    X = _mm_add_pd(X, sx);
    Y = _mm_add_pd(Y, sy);
  }
  if (n == 1) single(out, _mm_cvtsd_f64(X), _mm_cvtsd_f64(Y));
#endif
}

#if KF_LEVEL >= 3
// Copies four source pixels at the offsets o to out.
[[maybe_unused]] inline void CopyFour(const uint8_t* src, const int64_t* o, uint8_t* out) {
  for (int k = 0; k < 4; ++k) std::memcpy(out + 4 * k, AddrAt(src, o[k]), 4);
}
#endif

#if KF_LEVEL >= 5
KF_AVX512_WARNINGS_OFF
// Eight source pixels at clamped indices, by one gather of 64-bit offsets.
inline __m256i GatherEight(const uint8_t* src, int64_t step, __m256i i, __m256i j) {
  const __m512i off =
      _mm512_add_epi64(_mm512_mul_epi32(_mm512_cvtepi32_epi64(j), _mm512_set1_epi64(step)),
                       _mm512_slli_epi64(_mm512_cvtepu32_epi64(i), 2));
  return _mm512_i64gather_epi32(off, src, 1);
}
KF_AVX512_WARNINGS_ON
#endif

// A run of unclamped pixels of the nearest vector variant (positions carry
// the 0.5); indices clamped to the source all the same.
template <class Single>
void NearestSpanRun(const uint8_t* src, int64_t step, int32_t hiX, int32_t hiY, uint8_t* row,
                    int64_t s, int64_t n, double c0, double rowX, double c3, double rowY,
                    Single&& single) {
  [[maybe_unused]] const __m128i hx = _mm_set1_epi32(hiX), hy = _mm_set1_epi32(hiY);
  const double sd = static_cast<double>(s);
  uint8_t* out = row + 4 * s;
#if KF_LEVEL >= 3
  // Columns s and s + 1 formed directly, s + 2 and s + 3 two steps on; at
  // levels 4-5 s + 4 .. s + 7 four steps on from the first four.
  const double qx0 = MulAdd(c0, sd, rowX) + 0.5, qx1 = MulAdd(c0, sd + 1.0, rowX) + 0.5;
  const double qy0 = MulAdd(c3, sd, rowY) + 0.5, qy1 = MulAdd(c3, sd + 1.0, rowY) + 0.5;
  __m256d X = _mm256_set_pd(qx1 + 2 * c0, qx0 + 2 * c0, qx1, qx0);
  __m256d Y = _mm256_set_pd(qy1 + 2 * c3, qy0 + 2 * c3, qy1, qy0);
#if KF_LEVEL >= 4
  __m256d X2 = _mm256_add_pd(X, _mm256_set1_pd(4 * c0));
  __m256d Y2 = _mm256_add_pd(Y, _mm256_set1_pd(4 * c3));
  const __m256d sx = _mm256_set1_pd(8 * c0), sy = _mm256_set1_pd(8 * c3);
  const __m256i hx8 = _mm256_set1_epi32(hiX), hy8 = _mm256_set1_epi32(hiY);
  const __m256i zero = _mm256_setzero_si256();
  for (; n >= 8; n -= 8, out += 32) {
    const __m256i i = _mm256_max_epi32(
        _mm256_min_epi32(_mm256_set_m128i(_mm256_cvttpd_epi32(X2), _mm256_cvttpd_epi32(X)), hx8),
        zero);
    const __m256i j = _mm256_max_epi32(
        _mm256_min_epi32(_mm256_set_m128i(_mm256_cvttpd_epi32(Y2), _mm256_cvttpd_epi32(Y)), hy8),
        zero);
    X = _mm256_add_pd(X, sx);
    Y = _mm256_add_pd(Y, sy);
    X2 = _mm256_add_pd(X2, sx);
    Y2 = _mm256_add_pd(Y2, sy);
#if KF_LEVEL >= 5
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), GatherEight(src, step, i, j));
#else
    alignas(32) int64_t o[8];
    Offsets4(_mm256_castsi256_si128(i), _mm256_castsi256_si128(j), step, o);
    Offsets4(_mm256_extracti128_si256(i, 1), _mm256_extracti128_si256(j, 1), step, o + 4);
    CopyFour(src, o, out);
    CopyFour(src, o + 4, out + 16);
#endif
  }
  // What is left takes the next group's first positions.
  alignas(32) double lx[8], ly[8];
  _mm256_store_pd(lx, X);
  _mm256_store_pd(lx + 4, X2);
  _mm256_store_pd(ly, Y);
  _mm256_store_pd(ly + 4, Y2);
  for (int k = 0; k < n; ++k) single(out + 4 * k, lx[k], ly[k]);
#else
  const __m256d sx = _mm256_set1_pd(4 * c0), sy = _mm256_set1_pd(4 * c3);
  for (; n >= 4; n -= 4, out += 16) {
    alignas(32) int64_t o[4];
    Offsets4(ClampIdx(_mm256_cvttpd_epi32(X), hx), ClampIdx(_mm256_cvttpd_epi32(Y), hy), step, o);
    X = _mm256_add_pd(X, sx);
    Y = _mm256_add_pd(Y, sy);
    CopyFour(src, o, out);
  }
  double px = _mm_cvtsd_f64(_mm256_castpd256_pd128(X)), py = _mm_cvtsd_f64(_mm256_castpd256_pd128(Y));
  if (n >= 2) {
    single(out, px, py);
    single(out + 4, _mm_cvtsd_f64(_mm_unpackhi_pd(_mm256_castpd256_pd128(X), _mm256_castpd256_pd128(X))),
           _mm_cvtsd_f64(_mm_unpackhi_pd(_mm256_castpd256_pd128(Y), _mm256_castpd256_pd128(Y))));
    px += 2 * c0;
    py += 2 * c3;
    n -= 2;
    out += 8;
  }
  if (n == 1) single(out, px, py);
#endif
#else
  const double qx = MulAdd(c0, sd, rowX) + 0.5, qy = MulAdd(c3, sd, rowY) + 0.5;
  __m128d X = _mm_set_pd(qx + c0, qx);
  __m128d Y = _mm_set_pd(qy + c3, qy);
  const __m128d sx = _mm_set1_pd(2 * c0), sy = _mm_set1_pd(2 * c3);
  for (; n >= 2; n -= 2, out += 8) {
    const __m128i i = ClampIdx(_mm_cvttpd_epi32(X), hx), j = ClampIdx(_mm_cvttpd_epi32(Y), hy);
    uint32_t px[2];
    std::memcpy(&px[0], src + Offset(_mm_cvtsi128_si32(i), _mm_cvtsi128_si32(j), step), 4);
    std::memcpy(&px[1], src + Offset(_mm_extract_epi32(i, 1), _mm_extract_epi32(j, 1), step), 4);
    std::memcpy(out, px, 8);
    X = _mm_add_pd(X, sx);
    Y = _mm_add_pd(Y, sy);
  }
  if (n == 1) single(out, _mm_cvtsd_f64(X), _mm_cvtsd_f64(Y));
#endif
}
#endif  // KF_LEVEL >= 2

// ---- the walker ------------------------------------------------------------

enum class Part { Span, Edge };

// The family decides how a part's pixels are computed; Form tells the
// bilinear family whether edges are clamped (replicate) or tested (constant).
enum class Form { Plain, Replicate, Constant };

struct NearestFamily {
  NearestSampler s;
  [[maybe_unused]] static constexpr bool kHalf = true;
  static Group SpanGroup() { return KF_LEVEL >= 4 ? Group::Eights : (KF_LEVEL == 3 ? Group::Fours : Group::Pairs); }
  static Group EdgeGroup() { return Group::Pairs; }
  void PerPixel(Part, Form, uint8_t* d, double x, double y) const { s.PerPixel(d, x, y); }
  void Vector(Part, Form, uint8_t* d, double x, double y) const { s.Vector(d, x, y); }
#if KF_LEVEL >= 2
  void SpanRun(uint8_t* row, int64_t a, int64_t n, Axis ax, Axis ay) const {
    NearestSpanRun(s.img.src, s.img.srcStep, s.hiX, s.hiY, row, a, n, ax.c, ax.row, ay.c, ay.row,
                   [&](uint8_t* d, double x, double y) { s.Vector(d, x, y); });
  }
#endif
};

struct LinearFamily {
  LinearSampler s;
  [[maybe_unused]] static constexpr bool kHalf = false;
  static Group SpanGroup() { return KF_LEVEL >= 3 ? Group::Fours : Group::Pairs; }
  static Group EdgeGroup() { return Group::Single; }
  void PerPixel(Part p, Form f, uint8_t* d, double x, double y) const {
    if (p == Part::Span) return s.SpanPerPixel(d, x, y);
    if (f == Form::Constant) return s.TestedPerPixel(d, x, y);
    s.ClampedPerPixel(d, x, y);
  }
  void Vector(Part p, Form f, uint8_t* d, double x, double y) const {
    if (p == Part::Span) return s.SpanVector(d, x, y);
    if (f == Form::Constant) return s.TestedVector(d, x, y);
    s.ClampedVector(d, x, y);
  }
#if KF_LEVEL >= 2
  void SpanRun(uint8_t* row, int64_t a, int64_t n, Axis ax, Axis ay) const {
    LinearSpanRun(s.img.src, s.img.srcStep, s.hiX, s.hiY, row, a, n, ax.c, ax.row, ay.c, ay.row,
                  [&](uint8_t* d, double x, double y) { s.SpanVector(d, x, y); });
  }
#endif
};

template <class Family, bool kVector>
struct Walker {
  Family fam;
  const double* c;
  Form form;
  int32_t xFirst;  // the tile's first column (the L4 unfused replicate start)

  // One row's parts in order: {first column, last column, kind}; the
  // per-pixel position starts at column `start`.
  struct Piece {
    int64_t a, b;
    Part kind;
  };

  void Row(uint8_t* row, double rowX, double rowY, int32_t start, const Piece* pieces,
           int count) const {
    const Axis ax{c[0], rowX}, ay{c[3], rowY};
    if constexpr (!kVector) {
      double px = MulAdd(c[0], static_cast<double>(start), rowX);
      double py = MulAdd(c[3], static_cast<double>(start), rowY);
      for (int p = 0; p < count; ++p)
        for (int64_t x = pieces[p].a; x <= pieces[p].b; ++x) {
          fam.PerPixel(pieces[p].kind, form, row + 4 * x, px, py);
          px += c[0];
          py += c[3];
        }
    } else {
      for (int p = 0; p < count; ++p) {
        const Piece& pc = pieces[p];
        if (pc.b < pc.a) continue;
        const bool span = pc.kind == Part::Span;
#if KF_LEVEL >= 2
        if (span) {
          fam.SpanRun(row, pc.a, pc.b - pc.a + 1, ax, ay);
          continue;
        }
#endif
        const Group g = span ? Family::SpanGroup() : Family::EdgeGroup();
        // Level 4's nearest replicate runs that begin at the tile's left
        // edge add a separately rounded product.
        const bool unfused = KF_LEVEL == 4 && Family::kHalf && form == Form::Replicate && !span &&
                             pc.a == xFirst;
        VectorPositions(g, static_cast<int32_t>(pc.a), pc.b - pc.a + 1, ax, ay, Family::kHalf,
                        unfused, [&](int64_t x, double px, double py) {
                          fam.Vector(pc.kind, form, row + 4 * x, px, py);
                        });
      }
    }
  }
};

inline uint8_t* RowAt(uint8_t* dstRow, int64_t dstStep, int64_t k) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(dstRow) +
                                    static_cast<uintptr_t>(k * dstStep));
}

inline int64_t StepOf(int64_t step, bool vector) {
  return vector ? static_cast<int64_t>(static_cast<int32_t>(step)) : step;
}

template <class Family, bool kVector>
EngineStatus PlainRows(const Family& fam, uint8_t* dstRow, int64_t dstStep, int32_t xFirst,
                       int32_t xLast, int32_t rowFirst, int32_t rowLast, const WarpSpan* spans,
                       const double* c) {
  if (rowLast < rowFirst || spans == nullptr) return StatusNoOverlap;
  const Walker<Family, kVector> w{fam, c, Form::Plain, xFirst};
  const int64_t step = StepOf(dstStep, kVector);
  double rowX = MulAdd(c[1], rowFirst, c[2]), rowY = MulAdd(c[4], rowFirst, c[5]);
  int64_t written = 0;
  for (int64_t y = rowFirst, k = 0; y <= rowLast; ++y, ++k) {
    const WarpSpan sp = spans[k];
    const int64_t l = sp.first > xFirst ? sp.first : xFirst;
    const int64_t r = sp.last < xLast ? sp.last : xLast;
    if (l <= r) {
      const typename Walker<Family, kVector>::Piece piece{l, r, Part::Span};
      w.Row(RowAt(dstRow, step, k), rowX, rowY, static_cast<int32_t>(l), &piece, 1);
      written += r - l + 1;
    }
    rowX += c[1];
    rowY += c[4];
  }
  return written != 0 ? StatusOk : StatusNoOverlap;
}

// Cuts a span to the columns lo..hi: e = min(last, hi); s = hi + 1 when
// first > e, else max(first, lo).
inline void CutRun(const WarpSpan& sp, int64_t lo, int64_t hi, int64_t* s, int64_t* e) {
  *e = sp.last < hi ? sp.last : hi;
  *s = sp.first > *e ? hi + 1 : (sp.first > lo ? sp.first : lo);
}

template <class Family, bool kVector>
EngineStatus ReplicateRows(const Family& fam, uint8_t* dstRow, int64_t dstStep, int32_t xFirst,
                           int32_t xLast, int32_t rowFirst, int32_t rowLast, int32_t innerFirst,
                           int32_t innerLast, const WarpSpan* innerSpans, const double* c) {
  if (innerSpans == nullptr) innerLast = innerFirst - 1;
  const Walker<Family, kVector> w{fam, c, Form::Replicate, xFirst};
  using Piece = typename Walker<Family, kVector>::Piece;
  const int64_t step = StepOf(dstStep, kVector);
  double rowX = MulAdd(c[1], rowFirst, c[2]), rowY = MulAdd(c[4], rowFirst, c[5]);
  for (int64_t y = rowFirst, k = 0; y <= rowLast; ++y, ++k) {
    uint8_t* row = RowAt(dstRow, step, k);
    if (y >= innerFirst && y <= innerLast) {
      int64_t s, e;
      CutRun(innerSpans[y - innerFirst], xFirst, xLast, &s, &e);
      const Piece pieces[3] = {{xFirst, s - 1, Part::Edge},
                               {s, e, Part::Span},
                               {s > e + 1 ? s : e + 1, xLast, Part::Edge}};
      w.Row(row, rowX, rowY, xFirst, pieces, 3);
    } else {
      const Piece piece{xFirst, xLast, Part::Edge};
      w.Row(row, rowX, rowY, xFirst, &piece, 1);
    }
    rowX += c[1];
    rowY += c[4];
  }
  return StatusOk;
}

template <class Family, bool kVector>
EngineStatus ConstantRows(const Family& fam, uint8_t* dstRow, int64_t dstStep, int32_t xFirst,
                          int32_t xLast, int32_t rowFirst, int32_t rowLast,
                          const WarpSpan* outerSpans, int32_t innerFirst, int32_t innerLast,
                          const WarpSpan* innerSpans, const double* c) {
  if (outerSpans == nullptr) return StatusOk;
  if (innerSpans == nullptr) innerLast = innerFirst - 1;
  const Walker<Family, kVector> w{fam, c, Form::Constant, xFirst};
  using Piece = typename Walker<Family, kVector>::Piece;
  const int64_t step = StepOf(dstStep, kVector);
  double rowX = MulAdd(c[1], rowFirst, c[2]), rowY = MulAdd(c[4], rowFirst, c[5]);
  for (int64_t y = rowFirst, k = 0; y <= rowLast; ++y, ++k) {
    const WarpSpan& o = outerSpans[k];
    const int64_t l1 = o.first > xFirst ? o.first : xFirst;
    const int64_t r1 = o.last < xLast ? o.last : xLast;
    if (l1 <= r1) {
      uint8_t* row = RowAt(dstRow, step, k);
      if (y >= innerFirst && y <= innerLast) {
        // The inner run kept inside the outer run.
        int64_t s, e;
        CutRun(innerSpans[y - innerFirst], l1, r1, &s, &e);
        const Piece pieces[3] = {{l1, s - 1, Part::Edge},
                                 {s, e, Part::Span},
                                 {s > e + 1 ? s : e + 1, r1, Part::Edge}};
        w.Row(row, rowX, rowY, static_cast<int32_t>(l1), pieces, 3);
      } else {
        const Piece piece{l1, r1, Part::Edge};
        w.Row(row, rowX, rowY, static_cast<int32_t>(l1), &piece, 1);
      }
    }
    rowX += c[1];
    rowY += c[4];
  }
  return StatusOk;
}

// ---- the exported members ---------------------------------------------------

template <bool kVector>
EngineStatus NearestPlain(const uint8_t* src, int64_t srcStep, uint8_t* dstRow, int64_t dstStep,
                          int32_t xFirst, int32_t xLast, int32_t rowFirst, int32_t rowLast,
                          const WarpSpan* spans, const double* c, int32_t hiX, int32_t hiY) {
  const NearestFamily fam{{{src, StepOf(srcStep, kVector)}, hiX, hiY}};
  return PlainRows<NearestFamily, kVector>(fam, dstRow, dstStep, xFirst, xLast, rowFirst, rowLast,
                                           spans, c);
}
template <bool kVector>
EngineStatus NearestReplicate(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                              int64_t dstStep, int32_t xFirst, int32_t xLast, int32_t rowFirst,
                              int32_t rowLast, int32_t innerFirst, int32_t innerLast,
                              const WarpSpan* innerSpans, const double* c, int32_t hiX,
                              int32_t hiY) {
  const NearestFamily fam{{{src, StepOf(srcStep, kVector)}, hiX, hiY}};
  return ReplicateRows<NearestFamily, kVector>(fam, dstRow, dstStep, xFirst, xLast, rowFirst,
                                               rowLast, innerFirst, innerLast, innerSpans, c);
}
template <bool kVector>
EngineStatus NearestConstant(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                             int64_t dstStep, int32_t xFirst, int32_t xLast, int32_t rowFirst,
                             int32_t rowLast, const WarpSpan* outerSpans, int32_t innerFirst,
                             int32_t innerLast, const WarpSpan* innerSpans, const double* c,
                             int32_t hiX, int32_t hiY, const uint8_t*) {
  const NearestFamily fam{{{src, StepOf(srcStep, kVector)}, hiX, hiY}};
  return ConstantRows<NearestFamily, kVector>(fam, dstRow, dstStep, xFirst, xLast, rowFirst,
                                              rowLast, outerSpans, innerFirst, innerLast,
                                              innerSpans, c);
}

template <bool kVector>
EngineStatus LinearPlain(const uint8_t* src, int64_t srcStep, uint8_t* dstRow, int64_t dstStep,
                         int32_t xFirst, int32_t xLast, int32_t rowFirst, int32_t rowLast,
                         const WarpSpan* spans, const double* c, int32_t hiX, int32_t hiY) {
  const LinearFamily fam{{{src, StepOf(srcStep, kVector)}, hiX, hiY, nullptr}};
  return PlainRows<LinearFamily, kVector>(fam, dstRow, dstStep, xFirst, xLast, rowFirst, rowLast,
                                          spans, c);
}
template <bool kVector>
EngineStatus LinearReplicate(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                             int64_t dstStep, int32_t xFirst, int32_t xLast, int32_t rowFirst,
                             int32_t rowLast, int32_t innerFirst, int32_t innerLast,
                             const WarpSpan* innerSpans, const double* c, int32_t hiX,
                             int32_t hiY) {
  const LinearFamily fam{{{src, StepOf(srcStep, kVector)}, hiX, hiY, nullptr}};
  return ReplicateRows<LinearFamily, kVector>(fam, dstRow, dstStep, xFirst, xLast, rowFirst,
                                              rowLast, innerFirst, innerLast, innerSpans, c);
}
template <bool kVector>
EngineStatus LinearConstant(const uint8_t* src, int64_t srcStep, uint8_t* dstRow, int64_t dstStep,
                            int32_t xFirst, int32_t xLast, int32_t rowFirst, int32_t rowLast,
                            const WarpSpan* outerSpans, int32_t innerFirst, int32_t innerLast,
                            const WarpSpan* innerSpans, const double* c, int32_t hiX, int32_t hiY,
                            const uint8_t* borderBytes) {
  const LinearFamily fam{{{src, StepOf(srcStep, kVector)}, hiX, hiY, borderBytes}};
  return ConstantRows<LinearFamily, kVector>(fam, dstRow, dstStep, xFirst, xLast, rowFirst,
                                             rowLast, outerSpans, innerFirst, innerLast,
                                             innerSpans, c);
}

}  // namespace

extern const AffineRowSet AffineNearestRowsPerPixel;
const AffineRowSet AffineNearestRowsPerPixel = {&NearestPlain<false>, &NearestReplicate<false>,
                                                &NearestConstant<false>};
extern const AffineRowSet AffineLinearRowsPerPixel;
const AffineRowSet AffineLinearRowsPerPixel = {&LinearPlain<false>, &LinearReplicate<false>,
                                               &LinearConstant<false>};
#if KF_LEVEL >= 2
extern const AffineRowSet AffineNearestRowsVector;
const AffineRowSet AffineNearestRowsVector = {&NearestPlain<true>, &NearestReplicate<true>,
                                              &NearestConstant<true>};
extern const AffineRowSet AffineLinearRowsVector;
const AffineRowSet AffineLinearRowsVector = {&LinearPlain<true>, &LinearReplicate<true>,
                                             &LinearConstant<true>};
#else
extern const AffineRowSet AffineNearestRowsVector;
const AffineRowSet AffineNearestRowsVector = {nullptr, nullptr, nullptr};
extern const AffineRowSet AffineLinearRowsVector;
const AffineRowSet AffineLinearRowsVector = {nullptr, nullptr, nullptr};
#endif

KF_LEVEL_END
