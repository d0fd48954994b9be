// Perspective warp, nearest and bilinear: the source-point generators, the
// row walker shared by every form, the samplers and the two drivers.
//
// Levels fall in three groups whose arithmetic differs in its last bits:
// 0-1 (positions as x and y arrays, exact half-up rounding, horizontal
// interpolation first), 2-3 ((y, x) point pairs from PerspectiveRowPoints,
// trunc(v + 0.5), vertical first) and 4-5 (as 2-3 with fused row terms,
// start values and interpolation steps). Every read of the source stays
// inside it: the runs that the span tables promise to be inside are still
// clamped, which changes nothing for consistent tables.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/level.h"
#include "engine/core/numeric.h"
#include "engine/core/status.h"
#include "engine/vecmath/vector_arrays.h"
#include "engine/warp/cubic_taps.h"
#include "engine/warp/perspective_rows.h"
#include "engine/warp/warp_drivers.h"
#include "engine/warp/warp_geometry.h"
#include "engine/warp/warp_spec.h"

KF_LEVEL_BEGIN

namespace {

constexpr bool kFused = KF_LEVEL >= 4;
constexpr bool kPairs = KF_LEVEL >= 2;

// Conversions with the processor's semantics: out of range and NaN give
// INT32_MIN, never undefined behaviour.
inline int32_t TruncD(double v) { return _mm_cvttsd_si32(_mm_set_sd(v)); }
inline int32_t RoundD(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }
[[maybe_unused]] inline int32_t TruncF(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }
inline int32_t RoundF(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }

inline int32_t FloorD(double v) {
  const int32_t i = TruncD(v);
  return (i != INT32_MIN && static_cast<double>(i) > v) ? i - 1 : i;
}

inline int32_t Clamp(int64_t v, int32_t hi) {
  return v < 0 ? 0 : (v > hi ? hi : static_cast<int32_t>(v));
}

inline uint8_t Saturate(int32_t v) {
  return static_cast<uint8_t>(v <= 0 ? 0 : (v > 255 ? 255 : v));
}

#if KF_LEVEL >= 2
// Four channels of a pixel as floats, and back with rounding to nearest
// even and saturation (NaN and out of range give 0).
inline __m128 WidenPixel(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}
inline void StorePixel(__m128 v, uint8_t* dst) {
  const __m128i i = _mm_cvtps_epi32(v);
  const __m128i w = _mm_packs_epi32(i, i);
  const int32_t b = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
  std::memcpy(dst, &b, 4);
}
// Byte-shuffle masks that widen pixel i of a 16-byte lane to four 32-bit
// channels, in both lanes.
struct WidenMasks {
  alignas(32) int8_t m[4][32];
};
constexpr WidenMasks MakeWidenMasks() {
  WidenMasks w{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 32; ++j)
      w.m[i][j] = (j % 4 == 0) ? static_cast<int8_t>(4 * i + (j % 16) / 4) : int8_t{-128};
  return w;
}
inline constexpr WidenMasks kWiden = MakeWidenMasks();

inline __m128 MulAdd4(__m128 a, __m128 b, __m128 c) {
#if KF_LEVEL >= 4
  return _mm_fmadd_ps(a, b, c);
#else
  return _mm_add_ps(_mm_mul_ps(a, b), c);
#endif
}
#endif
#if KF_LEVEL >= 3
// Two pixels widened into the two halves of one 256-bit register.
inline __m256 WidenTwo(const uint8_t* a, const uint8_t* b) {
#if KF_LEVEL >= 4
  int32_t va, vb;
  std::memcpy(&va, a, 4);
  std::memcpy(&vb, b, 4);
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_unpacklo_epi32(_mm_cvtsi32_si128(va), _mm_cvtsi32_si128(vb))));
#else
  return _mm256_insertf128_ps(_mm256_castps128_ps256(WidenPixel(a)), WidenPixel(b), 1);
#endif
}
inline __m256 MulAdd8(__m256 a, __m256 b, __m256 c) {
#if KF_LEVEL >= 4
  return _mm256_fmadd_ps(a, b, c);
#else
  return _mm256_add_ps(_mm256_mul_ps(a, b), c);
#endif
}


// Four adjacent source pixels (one 16-byte load) of each of two points, the
// first point's in lanes 0-3 of a tap, the second's in lanes 4-7.
struct TapRow {
#if KF_LEVEL >= 4
  __m256i v;
  void Load(const uint8_t* a, const uint8_t* b) {
    v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
  }
  __m256 Tap(int i) const {
    return _mm256_cvtepi32_ps(
        _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(kWiden.m[i]))));
  }
#else
  __m128i va, vb;
  void Load(const uint8_t* a, const uint8_t* b) {
    va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  }
  __m256 Tap(int i) const {
    const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(kWiden.m[i]));
    return _mm256_cvtepi32_ps(_mm256_insertf128_si256(
        _mm256_castsi128_si256(_mm_shuffle_epi8(va, m)), _mm_shuffle_epi8(vb, m), 1));
  }
#endif
};

// Two adjacent source pixels (8 bytes) of each of two points: the first
// pixel of each in `left`, the second in `right`, point a in lanes 0-3.
inline void WidenAdjacent(const uint8_t* a, const uint8_t* b, __m256& left, __m256& right) {
  const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a));
  const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b));
#if KF_LEVEL >= 4
  const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(va), vb, 1);
  left = _mm256_cvtepi32_ps(
      _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(kWiden.m[0]))));
  right = _mm256_cvtepi32_ps(
      _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(kWiden.m[1]))));
#else
  left = _mm256_cvtepi32_ps(_mm256_insertf128_si256(
      _mm256_castsi128_si256(_mm_cvtepu8_epi32(va)), _mm_cvtepu8_epi32(vb), 1));
  right = _mm256_cvtepi32_ps(
      _mm256_insertf128_si256(_mm256_castsi128_si256(_mm_cvtepu8_epi32(_mm_srli_epi64(va, 32))),
                              _mm_cvtepu8_epi32(_mm_srli_epi64(vb, 32)), 1));
#endif
}

// Two pixels, lanes 0-3 and 4-7, stored as 8 bytes: rounding to nearest
// even and saturation as StorePixel.
inline void StorePair(__m256 v, uint8_t* d) {
  const __m256i i = _mm256_cvtps_epi32(v);
  const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extractf128_si256(i, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(w, w));
}
#endif

inline double MulAdd(double a, double b, double c) {
  if constexpr (kFused) return std::fma(a, b, c);
  return a * b + c;
}
[[maybe_unused]] inline float MulAddF(float a, float b, float c) {
  if constexpr (kFused) return std::fma(a, b, c);
  return a * b + c;
}

inline const uint8_t* SourcePixel(const uint8_t* src, int32_t srcStep, int32_t col, int32_t row) {
  return src + static_cast<int64_t>(row) * srcStep + 4 * static_cast<int64_t>(col);
}

// Nearest integer of a position: exact half-up at levels 0-1, the
// truncation of v + 0.5 at the vector levels.
inline int32_t NearestIndex(double v) {
  if constexpr (kPairs) {
    return TruncD(v + 0.5);
  } else {
    int32_t r = RoundD(v);
    if (v - static_cast<double>(r) == 0.5) r = RoundD(v + 0.5);
    return r;
  }
}

// Exact half-up rounding of the range-test copy, at every level.
inline int32_t HalfUpIndex(double v) {
  int32_t r = RoundD(v);
  if (v - static_cast<double>(r) == 0.5) r = RoundD(v + 0.5);
  return r;
}

inline void CopyNearestClamped(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t ix,
                               int32_t iy, int32_t hiX, int32_t hiY) {
  std::memcpy(dst, SourcePixel(src, srcStep, Clamp(ix, hiX), Clamp(iy, hiY)), 4);
}

// ---- bilinear taps and values ---------------------------------------------------------

struct Taps {
  const uint8_t* tl;
  const uint8_t* tr;
  const uint8_t* bl;
  const uint8_t* br;
};

// Horizontal first, each step rounded (levels 0-1).
[[maybe_unused]] inline void BlendHorizontalFirst(const Taps& t, float fx, float fy, uint8_t* dst) {
  for (int c = 0; c < 4; ++c) {
    const float top = static_cast<float>(t.tr[c] - t.tl[c]) * fx + static_cast<float>(t.tl[c]);
    const float bottom =
        static_cast<float>(t.br[c] - t.bl[c]) * fx + static_cast<float>(t.bl[c]);
    const float v = (bottom - top) * fy + top;
    dst[c] = Saturate(RoundF(v));
  }
}

// Vertical first, four channels per register; fused at levels 4-5.
#if KF_LEVEL >= 2
inline void BlendVerticalFirst(const Taps& t, float fx, float fy, uint8_t* dst) {
  const __m128 tl = WidenPixel(t.tl), tr = WidenPixel(t.tr), bl = WidenPixel(t.bl),
               br = WidenPixel(t.br);
  const __m128 vy = _mm_set1_ps(fy);
  const __m128 left = MulAdd4(_mm_sub_ps(bl, tl), vy, tl);
  const __m128 right = MulAdd4(_mm_sub_ps(br, tr), vy, tr);
  StorePixel(MulAdd4(_mm_sub_ps(right, left), _mm_set1_ps(fx), left), dst);
}
#else
[[maybe_unused]] inline void BlendVerticalFirst(const Taps&, float, float, uint8_t*) {}
#endif

inline void Blend(const Taps& t, float fx, float fy, uint8_t* dst) {
  if constexpr (kPairs)
    BlendVerticalFirst(t, fx, fy, dst);
  else
    BlendHorizontalFirst(t, fx, fy, dst);
}

inline Taps CellTaps(const uint8_t* src, int32_t srcStep, int32_t ix, int32_t iy) {
  const uint8_t* p = SourcePixel(src, srcStep, ix, iy);
  return {p, p + 4, p + srcStep, p + srcStep + 4};
}

inline Taps ClampedTaps(const uint8_t* src, int32_t srcStep, int32_t ix, int32_t iy, int32_t hiX,
                        int32_t hiY) {
  const int32_t x0 = Clamp(ix, hiX), x1 = Clamp(static_cast<int64_t>(ix) + 1, hiX);
  const int32_t y0 = Clamp(iy, hiY), y1 = Clamp(static_cast<int64_t>(iy) + 1, hiY);
  return {SourcePixel(src, srcStep, x0, y0), SourcePixel(src, srcStep, x1, y0),
          SourcePixel(src, srcStep, x0, y1), SourcePixel(src, srcStep, x1, y1)};
}

inline Taps BorderedTaps(const uint8_t* src, int32_t srcStep, int32_t ix, int32_t iy,
                         int32_t hiX, int32_t hiY, const uint8_t* border) {
  const int64_t x1 = static_cast<int64_t>(ix) + 1, y1 = static_cast<int64_t>(iy) + 1;
  const bool inX0 = ix >= 0 && ix <= hiX, inX1 = x1 >= 0 && x1 <= hiX;
  const bool inY0 = iy >= 0 && iy <= hiY, inY1 = y1 >= 0 && y1 <= hiY;
  auto at = [&](bool inside, int64_t x, int64_t y) {
    return inside ? SourcePixel(src, srcStep, static_cast<int32_t>(x), static_cast<int32_t>(y))
                  : border;
  };
  return {at(inX0 && inY0, ix, iy), at(inX1 && inY0, x1, iy), at(inX0 && inY1, ix, y1),
          at(inX1 && inY1, x1, y1)};
}

// Inside sampler. Levels 0-1: floor of the double position, raised to 0,
// the last column or row taken as fraction 1 of the cell before it. Levels
// 2-5: the position rounded to float first, truncated. Both limit the cell
// to 0..hi-1 so no read leaves the source.
inline void SampleInside(const uint8_t* src, int32_t srcStep, double sx, double sy, int32_t hiX,
                         int32_t hiY, uint8_t* dst) {
  if constexpr (kPairs) {
    const float px = static_cast<float>(sx), py = static_cast<float>(sy);
    const int32_t iy = Clamp(TruncF(py), hiY - 1), ix = Clamp(TruncF(px), hiX - 1);
    const float fy = py - static_cast<float>(iy), fx = px - static_cast<float>(ix);
    Blend(CellTaps(src, srcStep, ix, iy), fx, fy, dst);
  } else {
    const int32_t ix = Clamp(FloorD(sx), hiX - 1), iy = Clamp(FloorD(sy), hiY - 1);
    const float fx = static_cast<float>(sx - ix), fy = static_cast<float>(sy - iy);
    Blend(CellTaps(src, srcStep, ix, iy), fx, fy, dst);
  }
}

// Replicate sampler: taps clamped to the source. Levels 2-5 truncate and
// keep the fraction non-negative, which gives the first column or row alone
// left of or above the source.
inline void SampleReplicate(const uint8_t* src, int32_t srcStep, double sx, double sy,
                            int32_t hiX, int32_t hiY, uint8_t* dst) {
  int32_t ix, iy;
  float fx, fy;
  if constexpr (kPairs) {
    iy = TruncD(sy);
    ix = TruncD(sx);
    fy = static_cast<float>(sy - iy);
    fx = static_cast<float>(sx - ix);
    fy = fy > 0.0f ? fy : 0.0f;  // NaN too gives 0
    fx = fx > 0.0f ? fx : 0.0f;
  } else {
    ix = FloorD(sx);
    iy = FloorD(sy);
    fx = static_cast<float>(sx - ix);
    fy = static_cast<float>(sy - iy);
  }
  Blend(ClampedTaps(src, srcStep, ix, iy, hiX, hiY), fx, fy, dst);
}

// Constant sampler: taps outside the source take the border pixel.
inline void SampleConstant(const uint8_t* src, int32_t srcStep, double sx, double sy,
                           int32_t hiX, int32_t hiY, const uint8_t* border, uint8_t* dst) {
  const int32_t ix = FloorD(sx), iy = FloorD(sy);
  const float fx = static_cast<float>(sx - ix), fy = static_cast<float>(sy - iy);
  Blend(BorderedTaps(src, srcStep, ix, iy, hiX, hiY, border), fx, fy, dst);
}

// ---- the row walker ---------------------------------------------------------------

// Row terms X, Y, W of the current destination row, stepped from row to row.
struct RowTerms {
  const double* c;
  double x, y, w;
  void Start(int32_t row) {
    const double v = row;
    x = MulAdd(c[1], v, c[2]);
    y = MulAdd(c[4], v, c[5]);
    w = MulAdd(c[7], v, c[8]);
  }
  void Next() {
    x = x + c[1];
    y = y + c[4];
    w = w + c[7];
  }
};

// The source points of one run, L..R, in the level's layout.
struct Points {
  double* buffer;
  int32_t first = 0;
  int32_t count = 0;
  void Compute(const RowTerms& t, int32_t from, int32_t to) {
    first = from;
    count = to - from + 1;
    if constexpr (kPairs) {
      const double num[2] = {t.y, t.x}, numStep[2] = {t.c[3], t.c[0]};
      const double den[2] = {t.w, t.w + t.c[6]}, denStep[2] = {t.c[6], t.c[6]};
      PerspectiveRowPoints(from, to, num, numStep, den, denStep, buffer);
    } else {
      PerspectiveRowCoords(buffer, count, from, t.x, t.y, t.w, t.c[0], t.c[3], t.c[6]);
    }
  }
  double X(int32_t col) const {
    const int32_t i = col - first;
    return kPairs ? buffer[2 * i + 1] : buffer[i];
  }
  double Y(int32_t col) const {
    const int32_t i = col - first;
    return kPairs ? buffer[2 * i] : buffer[count + i];
  }
};

struct Walk {
  const uint8_t* src;
  int32_t srcStep;
  uintptr_t dstOrigin;
  int32_t dstStep;
  int32_t xFirst, xLast;
  const double* coeffs;
  int32_t hiX, hiY;
  const uint8_t* border;
  void* work;

  uint8_t* Row(int32_t y) const {
    return reinterpret_cast<uint8_t*>(dstOrigin + static_cast<uintptr_t>(static_cast<int64_t>(y) *
                                                                         dstStep));
  }

  // Levels 2-5 keep their pairs from the next multiple of 32 bytes and clear
  // the widest row plus the vector read-ahead first.
  // `extra`: the doubles of read-ahead past the widest row.
  double* PointBuffer(int64_t extra) const {
    if constexpr (kPairs) {
      const uintptr_t a = (reinterpret_cast<uintptr_t>(work) + 31) & ~static_cast<uintptr_t>(31);
      double* p = reinterpret_cast<double*>(a);
      FillValue64(0.0, p, 2 * (static_cast<int64_t>(xLast) - xFirst) + extra);
      return p;
    } else {
      (void)extra;
      return static_cast<double*>(work);
    }
  }
};

// Read-ahead of the nearest and bilinear row kernels.
constexpr int64_t kLinearExtra = KF_LEVEL == 2 ? 10 : 18;

enum class Part { Inside, Outside };

// Spans-only form: the runs of the inner table only.
template <class K>
EngineStatus SpansOnlyForm(const Walk& w, const K& k, int64_t extra, int32_t innerFirst,
                           int32_t innerLast, const WarpSpan* inner) {
  Points p{w.PointBuffer(extra)};
  if (innerLast < innerFirst) return StatusNoOverlap;
  RowTerms t{w.coeffs, 0, 0, 0};
  t.Start(innerFirst);
  int64_t written = 0;
  for (int32_t y = innerFirst;; ++y, ++inner) {
    const int32_t l = inner->first > w.xFirst ? inner->first : w.xFirst;
    const int32_t r = inner->last < w.xLast ? inner->last : w.xLast;
    if (l <= r) {
      p.Compute(t, l, r);
      k(Part::Inside, w.Row(y), l, r, p);
      written += r - l + 1;
    }
    if (y == innerLast) break;
    t.Next();
  }
  return written != 0 ? StatusOk : StatusNoOverlap;
}

// Replicate form: every tile pixel, the inner runs inside, the rest clamped.
template <class K>
EngineStatus ReplicateForm(const Walk& w, const K& k, int64_t extra, int32_t rowFirst,
                           int32_t rowLast, int32_t innerFirst, int32_t innerLast,
                           const WarpSpan* inner) {
  Points p{w.PointBuffer(extra)};
  if (rowLast < rowFirst) return StatusOk;
  if (innerFirst < rowFirst && innerFirst <= innerLast) {
    inner += rowFirst - innerFirst;
    innerFirst = rowFirst;
  }
  if (innerLast > rowLast) innerLast = rowLast;
  RowTerms t{w.coeffs, 0, 0, 0};
  t.Start(rowFirst);
  for (int32_t y = rowFirst;; ++y) {
    uint8_t* row = w.Row(y);
    p.Compute(t, w.xFirst, w.xLast);
    int32_t l = w.xLast + 1, r = w.xLast;
    if (y >= innerFirst && y <= innerLast) {
      const WarpSpan& s = inner[y - innerFirst];
      l = s.first > w.xFirst ? s.first : w.xFirst;
      r = s.last < w.xLast ? s.last : w.xLast;
    }
    if (l <= r) {
      if (l > w.xFirst) k(Part::Outside, row, w.xFirst, l - 1, p);
      k(Part::Inside, row, l, r, p);
      if (r < w.xLast) k(Part::Outside, row, r + 1, w.xLast, p);
    } else {
      k(Part::Outside, row, w.xFirst, w.xLast, p);
    }
    if (y == rowLast) break;
    t.Next();
  }
  return StatusOk;
}

// Constant form (and the bicubic transparent form): the runs of the outer
// table, inside where the inner table covers them and with the border
// sampler elsewhere. Answers the number of pixels written.
template <class K>
int64_t OuterForm(const Walk& w, const K& k, int64_t extra, int32_t rowFirst, int32_t rowLast,
                  const WarpSpan* outer, int32_t innerFirst, int32_t innerLast,
                  const WarpSpan* inner) {
  Points p{w.PointBuffer(extra)};
  if (rowLast < rowFirst) return 0;
  int64_t written = 0;
  if (innerFirst < rowFirst && innerFirst <= innerLast) {
    inner += rowFirst - innerFirst;
    innerFirst = rowFirst;
  }
  if (innerLast > rowLast) innerLast = rowLast;
  RowTerms t{w.coeffs, 0, 0, 0};
  t.Start(rowFirst);
  for (int32_t y = rowFirst;; ++y, ++outer) {
    const int32_t l1 = outer->first > w.xFirst ? outer->first : w.xFirst;
    const int32_t r1 = outer->last < w.xLast ? outer->last : w.xLast;
    if (l1 <= r1) {
      uint8_t* row = w.Row(y);
      p.Compute(t, l1, r1);
      int32_t l2 = r1 + 1, r2 = r1;
      if (y >= innerFirst && y <= innerLast) {
        const WarpSpan& s = inner[y - innerFirst];
        l2 = s.first > l1 ? s.first : l1;
        r2 = s.last < r1 ? s.last : r1;
      }
      if (l2 <= r2) {
        if (l2 > l1) k(Part::Outside, row, l1, l2 - 1, p);
        k(Part::Inside, row, l2, r2, p);
        if (r2 < r1) k(Part::Outside, row, r2 + 1, r1, p);
      } else {
        k(Part::Outside, row, l1, r1, p);
      }
      written += r1 - l1 + 1;
    }
    if (y == rowLast) break;
    t.Next();
  }
  return written;
}

// Range-test form (nearest only; no spec builder selects it): x and y arrays
// at every level, each pixel its source pixel or the border pixel.
EngineStatus RangeTestForm(const Walk& w, int32_t rowFirst, int32_t rowLast,
                           const WarpSpan* outer) {
  if (rowLast < rowFirst) return StatusOk;
  double* xs = static_cast<double*>(w.work);
  RowTerms t{w.coeffs, 0, 0, 0};
  t.Start(rowFirst);
  for (int32_t y = rowFirst;; ++y, ++outer) {
    const int32_t l = outer->first > w.xFirst ? outer->first : w.xFirst;
    const int32_t r = outer->last < w.xLast ? outer->last : w.xLast;
    if (l <= r) {
      const int32_t n = r - l + 1;
      PerspectiveRowCoords(xs, n, l, t.x, t.y, t.w, w.coeffs[0], w.coeffs[3], w.coeffs[6]);
      GatherNearestConst4(w.src, w.srcStep, w.Row(y) + 4 * static_cast<int64_t>(l), n, xs, xs + n,
                          w.hiX, w.hiY, w.border);
    }
    if (y == rowLast) break;
    t.Next();
  }
  return StatusOk;
}

// Per-part samplers of the two interpolations.
struct NearestKernel {
  const Walk* w;
  void operator()(Part, uint8_t* row, int32_t from, int32_t to, const Points& p) const {
#if KF_LEVEL >= 2
    // (y, x) pairs: add 0.5, truncate both, clamp both, one address each.
    const __m128d half = _mm_set1_pd(0.5);
    const __m128i hi = _mm_setr_epi32(w->hiY, w->hiX, 0, 0), zero = _mm_setzero_si128();
    const double* q = p.buffer + 2 * static_cast<int64_t>(from - p.first);
    uint8_t* d = row + 4 * static_cast<int64_t>(from);
    int32_t x = from;
#if KF_LEVEL >= 4
    // Four points per step: indices and 64-bit byte offsets in vectors.
    const __m256d half4 = _mm256_set1_pd(0.5);
    const __m256i hi8 = _mm256_setr_epi32(w->hiY, w->hiX, w->hiY, w->hiX, w->hiY, w->hiX,
                                          w->hiY, w->hiX);
    const __m256i step4 = _mm256_set1_epi64x(w->srcStep);
    for (; to - x >= 3; x += 4, q += 8, d += 16) {
      const __m128i i01 = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_loadu_pd(q), half4));
      const __m128i i23 = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_loadu_pd(q + 4), half4));
      const __m256i i = _mm256_min_epi32(
          _mm256_max_epi32(_mm256_inserti128_si256(_mm256_castsi128_si256(i01), i23, 1),
                           _mm256_setzero_si256()),
          hi8);
      const __m256i off = _mm256_add_epi64(_mm256_mul_epi32(i, step4),
                                           _mm256_slli_epi64(_mm256_srli_epi64(i, 32), 2));
      const __m128i o01 = _mm256_castsi256_si128(off), o23 = _mm256_extracti128_si256(off, 1);
      std::memcpy(d, w->src + _mm_cvtsi128_si64(o01), 4);
      std::memcpy(d + 4, w->src + _mm_extract_epi64(o01, 1), 4);
      std::memcpy(d + 8, w->src + _mm_cvtsi128_si64(o23), 4);
      std::memcpy(d + 12, w->src + _mm_extract_epi64(o23, 1), 4);
    }
#endif
    for (; x <= to; ++x, q += 2, d += 4) {
      const __m128i yx = _mm_min_epi32(
          _mm_max_epi32(_mm_cvttpd_epi32(_mm_add_pd(_mm_loadu_pd(q), half)), zero), hi);
      const int64_t iy = _mm_cvtsi128_si32(yx), ix = _mm_extract_epi32(yx, 1);
      std::memcpy(d, w->src + iy * w->srcStep + 4 * ix, 4);
    }
    return;
#endif
    // Inner runs are clamped as well: same pixels for consistent tables.
    for (int32_t x = from; x <= to; ++x)
      CopyNearestClamped(w->src, w->srcStep, row + 4 * static_cast<int64_t>(x),
                         NearestIndex(p.X(x)), NearestIndex(p.Y(x)), w->hiX, w->hiY);
  }
};

template <bool kConstant>
struct LinearKernel {
  const Walk* w;
  void operator()(Part part, uint8_t* row, int32_t from, int32_t to, const Points& p) const {
    int32_t x = from;
#if KF_LEVEL >= 3
    if (part == Part::Inside) x = InsidePairs(row, from, to, p);
#endif
    for (; x <= to; ++x) {
      uint8_t* d = row + 4 * static_cast<int64_t>(x);
      if (part == Part::Inside)
        SampleInside(w->src, w->srcStep, p.X(x), p.Y(x), w->hiX, w->hiY, d);
      else if (kConstant)
        SampleConstant(w->src, w->srcStep, p.X(x), p.Y(x), w->hiX, w->hiY, w->border, d);
      else
        SampleReplicate(w->src, w->srcStep, p.X(x), p.Y(x), w->hiX, w->hiY, d);
    }
  }

#if KF_LEVEL >= 3
  // Inside runs two pixels per 256-bit register: both points rounded to
  // float, truncated and limited in one register; the same operations per
  // channel as the one-pixel sampler. Answers the first column not done.
  int32_t InsidePairs(uint8_t* row, int32_t from, int32_t to, const Points& p) const {
    const __m128i limit = _mm_setr_epi32(w->hiY - 1, w->hiX - 1, w->hiY - 1, w->hiX - 1);
    const __m128i zero = _mm_setzero_si128();
    const double* q = p.buffer + 2 * static_cast<int64_t>(from - p.first);
    const int64_t step = w->srcStep;
    int32_t x = from;
    {
      // Locals: the stores through `row` could alias the walk's fields.
      const uint8_t* const src = w->src;
#if KF_LEVEL >= 4
      const __m256i limit8 = _mm256_setr_epi32(w->hiY - 1, w->hiX - 1, w->hiY - 1, w->hiX - 1,
                                               w->hiY - 1, w->hiX - 1, w->hiY - 1, w->hiX - 1);
#else
      const __m128i limit8 = limit;
#endif
      // Software pipelined: the addresses and fractions of the next quad are
      // made before the current one is blended, so that the long chain from
      // a point to its taps overlaps the previous quad's arithmetic.
      if (to - x >= 3) {
        Quad a = PrepareQuad(q, src, step, limit8);
        bool haveB = to - x >= 7;
        Quad b;
        if (haveB) b = PrepareQuad(q + 8, src, step, limit8);
        for (;;) {
          const bool haveC = to - x >= 11;
          Quad c;
          if (haveC) c = PrepareQuad(q + 16, src, step, limit8);
          BlendQuad(row + 4 * static_cast<int64_t>(x), a, step);
          x += 4;
          q += 8;
          if (!haveB) break;
          a = b;
          b = c;
          haveB = haveC;
        }
      }
    }
    for (; x < to; x += 2, q += 4) {
      const __m128 f = _mm256_cvtpd_ps(_mm256_loadu_pd(q));  // y0 x0 y1 x1
      const __m128i i = _mm_max_epi32(_mm_min_epi32(_mm_cvttps_epi32(f), limit), zero);
      const __m128 fr = _mm_sub_ps(f, _mm_cvtepi32_ps(i));
      const uint8_t* a = w->src + _mm_cvtsi128_si32(i) * step + 4 * int64_t{_mm_extract_epi32(i, 1)};
      const uint8_t* b =
          w->src + _mm_extract_epi32(i, 2) * step + 4 * int64_t{_mm_extract_epi32(i, 3)};
      const __m256 tl = WidenTwo(a, b), tr = WidenTwo(a + 4, b + 4);
      const __m256 bl = WidenTwo(a + step, b + step), br = WidenTwo(a + step + 4, b + step + 4);
      const __m256 fy = _mm256_insertf128_ps(
          _mm256_castps128_ps256(_mm_shuffle_ps(fr, fr, 0x00)), _mm_shuffle_ps(fr, fr, 0xAA), 1);
      const __m256 fx = _mm256_insertf128_ps(
          _mm256_castps128_ps256(_mm_shuffle_ps(fr, fr, 0x55)), _mm_shuffle_ps(fr, fr, 0xFF), 1);
      const __m256 left = MulAdd8(_mm256_sub_ps(bl, tl), fy, tl);
      const __m256 right = MulAdd8(_mm256_sub_ps(br, tr), fy, tr);
      const __m256 v = MulAdd8(_mm256_sub_ps(right, left), fx, left);
      uint8_t* d = row + 4 * static_cast<int64_t>(x);
      StorePixel(_mm256_castps256_ps128(v), d);
      StorePixel(_mm256_extractf128_ps(v, 1), d + 4);
    }
    return x;
  }

  // Four pixels: pixels 0 and 2 share one register, 1 and 3 the other, so
  // that one pack puts the four in order. Points rounded to float, truncated
  // and limited, fractions and addresses in vectors; the same operations per
  // channel as the one-pixel sampler.
#if KF_LEVEL >= 4
  using Limit = __m256i;
#else
  using Limit = __m128i;
#endif
  // The four points' top-left tap addresses and fractions
  // (y0 x0 y1 x1 | y2 x2 y3 x3).
  struct Quad {
    const uint8_t* p[4];
    __m256 fr;
  };
  __attribute__((always_inline)) static Quad PrepareQuad(const double* q, const uint8_t* src,
                                                         int64_t step, Limit limit) {
    Quad out;
    const uint8_t** p = out.p;
    const __m256 f = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_loadu_pd(q))),
                                          _mm256_cvtpd_ps(_mm256_loadu_pd(q + 4)), 1);
#if KF_LEVEL >= 4
    const __m256i i = _mm256_max_epi32(_mm256_min_epi32(_mm256_cvttps_epi32(f), limit),
                                       _mm256_setzero_si256());
    const __m256 fr = _mm256_sub_ps(f, _mm256_cvtepi32_ps(i));
    // Row * step + 4 * column per point, in 64 bits (columns are not negative).
    const __m256i off = _mm256_add_epi64(_mm256_mul_epi32(i, _mm256_set1_epi64x(step)),
                                         _mm256_slli_epi64(_mm256_srli_epi64(i, 32), 2));
    const __m128i o01 = _mm256_castsi256_si128(off), o23 = _mm256_extracti128_si256(off, 1);
    p[0] = src + _mm_cvtsi128_si64(o01);
    p[1] = src + _mm_extract_epi64(o01, 1);
    p[2] = src + _mm_cvtsi128_si64(o23);
    p[3] = src + _mm_extract_epi64(o23, 1);
#else
    const __m256i t = _mm256_cvttps_epi32(f);
    const __m128i i01 = _mm_max_epi32(_mm_min_epi32(_mm256_castsi256_si128(t), limit),
                                      _mm_setzero_si128());
    const __m128i i23 = _mm_max_epi32(_mm_min_epi32(_mm256_extractf128_si256(t, 1), limit),
                                      _mm_setzero_si128());
    const __m256 fr = _mm256_sub_ps(
        f, _mm256_cvtepi32_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(i01), i23, 1)));
    p[0] = src + _mm_cvtsi128_si32(i01) * step + 4 * int64_t{_mm_extract_epi32(i01, 1)};
    p[1] = src + _mm_extract_epi32(i01, 2) * step + 4 * int64_t{_mm_extract_epi32(i01, 3)};
    p[2] = src + _mm_cvtsi128_si32(i23) * step + 4 * int64_t{_mm_extract_epi32(i23, 1)};
    p[3] = src + _mm_extract_epi32(i23, 2) * step + 4 * int64_t{_mm_extract_epi32(i23, 3)};
#endif
    out.fr = fr;
    return out;
  }

  __attribute__((always_inline)) static void BlendQuad(uint8_t* d, const Quad& quad,
                                                       int64_t step) {
    const __m256 fr = quad.fr;
    const uint8_t* const* p = quad.p;
    // Each fraction of pixels 0 and 2, or 1 and 3, spread over its half.
    const __m256 fy02 = _mm256_permute_ps(fr, 0x00), fx02 = _mm256_permute_ps(fr, 0x55);
    const __m256 fy13 = _mm256_permute_ps(fr, 0xAA), fx13 = _mm256_permute_ps(fr, 0xFF);
    __m256 v[2];
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
      __m256 tl, tr, bl, br;
      WidenAdjacent(p[k], p[k + 2], tl, tr);
      WidenAdjacent(p[k] + step, p[k + 2] + step, bl, br);
      const __m256 fy = k == 0 ? fy02 : fy13, fx = k == 0 ? fx02 : fx13;
      const __m256 left = MulAdd8(_mm256_sub_ps(bl, tl), fy, tl);
      const __m256 right = MulAdd8(_mm256_sub_ps(br, tr), fy, tr);
      v[k] = MulAdd8(_mm256_sub_ps(right, left), fx, left);
    }
#if KF_LEVEL >= 4
    const __m256i w16 = _mm256_packs_epi32(_mm256_cvtps_epi32(v[0]), _mm256_cvtps_epi32(v[1]));
    const __m256i b8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(w16, w16), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(b8));
#else
    const __m256i i02 = _mm256_cvtps_epi32(v[0]), i13 = _mm256_cvtps_epi32(v[1]);
    const __m128i w01 = _mm_packs_epi32(_mm256_castsi256_si128(i02), _mm256_castsi256_si128(i13));
    const __m128i w23 =
        _mm_packs_epi32(_mm256_extractf128_si256(i02, 1), _mm256_extractf128_si256(i13, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(w01, w23));
#endif
  }
#endif
};

enum class Form { SpansOnly, Replicate, Constant, RangeTest, Refused };

struct DriverView {
  Walk walk;
  int32_t y0, y1;
  int32_t innerFirst, innerLast;
  const WarpSpan* innerSpans;
  int32_t outerFirst, outerLast;
  const WarpSpan* outerSpans;
};

DriverView MakeView(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                    EnginePoint offset, EngineSize size, const WarpSpec* spec,
                    const uint8_t* border, void* work) {
  DriverView v{};
  v.walk.src = reinterpret_cast<const uint8_t*>(WarpSourceOrigin(src, srcStep, *spec));
  v.walk.srcStep = srcStep;
  v.walk.dstOrigin = WarpDestinationOrigin(dst, dstStep, offset.x, offset.y, 4);
  v.walk.dstStep = dstStep;
  v.walk.xFirst = offset.x;
  v.walk.xLast = offset.x + size.width - 1;
  v.walk.coeffs = spec->coeffs;
  v.walk.hiX = spec->srcWidth - 1;
  v.walk.hiY = spec->srcHeight - 1;
  v.walk.border = border;
  v.walk.work = work;
  v.y0 = offset.y;
  v.y1 = offset.y + size.height - 1;
  // A null table is an empty range whatever rows the header gives.
  v.innerFirst = spec->firstRow > v.y0 ? spec->firstRow : v.y0;
  v.innerLast = spec->lastRow < v.y1 ? spec->lastRow : v.y1;
  if (spec->spans == nullptr || v.innerFirst > v.innerLast) {
    v.innerFirst = v.y0;
    v.innerLast = v.y0 - 1;
    v.innerSpans = nullptr;
  } else {
    v.innerSpans = spec->spans + (static_cast<int64_t>(v.innerFirst) - spec->firstRow);
  }
  v.outerFirst = spec->outerFirstRow > v.y0 ? spec->outerFirstRow : v.y0;
  v.outerLast = spec->outerLastRow < v.y1 ? spec->outerLastRow : v.y1;
  if (spec->outerSpans == nullptr || v.outerFirst > v.outerLast) {
    v.outerFirst = v.y1;
    v.outerLast = v.y0 - 1;
    v.outerSpans = nullptr;
  } else {
    v.outerSpans = spec->outerSpans + (static_cast<int64_t>(v.outerFirst) - spec->outerFirstRow);
  }
  return v;
}

Form FormOf(int32_t borderType) {
  const int32_t b = borderType & 0xFF;
  if ((b & 0xF0) == 0xF0) return Form::SpansOnly;
  switch (b & 15) {
    case WarpBorderConstant: return Form::Constant;
    case WarpBorderTransparent: return Form::SpansOnly;
    case WarpBorderReplicate: return Form::Replicate;
    default: return Form::Refused;
  }
}

void SmoothTile(const DriverView& v, const WarpSpec* spec) {
  const int64_t rect[4] = {v.walk.xFirst, v.y0, v.walk.xLast, v.y1};
  WarpSmoothEdges(reinterpret_cast<void*>(v.walk.dstOrigin), v.walk.dstStep, 4, spec->dstQuad,
                  rect, spec->orientation, spec);
}

}  // namespace

// ---- source points ----------------------------------------------------------------

namespace {

#if KF_LEVEL <= 4
// The x and y arrays of a run may lie on any 4-byte boundary (the caller's
// work buffer): single coordinates are stored bytewise.
inline void PutCoord(double* p, double v) { std::memcpy(p, &v, sizeof v); }

// Running numerators and denominator of one column.
struct CoordSums {
  double x, y, w;
};

// Columns i..end-1 of a run of n, one reciprocal each, the sums carried on.
inline void ScalarCoords(double* out, int64_t n, int64_t i, int64_t end, CoordSums& a, double c0,
                         double c3, double c6) {
  for (; i < end; ++i) {
    const double r = 1.0 / a.w;
    PutCoord(out + i, a.x * r);
    PutCoord(out + n + i, r * a.y);
    a.x = a.x + c0;
    a.w = a.w + c6;
    a.y = a.y + c3;
  }
}
#endif

#if KF_LEVEL >= 4
// Four columns from column offset o: b = (s + o) + 1, base = c0 b - (c0 - X)
// and element k = base + c0 k, each by one rounding.
struct FusedStart {
  __m256d x, y, w;
  FusedStart(double s, int64_t o, double rowX, double rowY, double rowW, double c0, double c3,
             double c6) {
    const __m256d b = _mm256_set1_pd((s + static_cast<double>(o)) + 1.0);
    const __m256d k = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    const __m256d vc0 = _mm256_set1_pd(c0), vc3 = _mm256_set1_pd(c3), vc6 = _mm256_set1_pd(c6);
    x = _mm256_fmadd_pd(vc0, k, _mm256_fmsub_pd(vc0, b, _mm256_set1_pd(c0 - rowX)));
    y = _mm256_fmadd_pd(vc3, k, _mm256_fmsub_pd(vc3, b, _mm256_set1_pd(c3 - rowY)));
    w = _mm256_fmadd_pd(vc6, k, _mm256_fmsub_pd(vc6, b, _mm256_set1_pd(c6 - rowW)));
  }
};
#endif

}  // namespace

// Accumulating sums, one reciprocal per pixel. Levels 2-5 (only the nearest
// range-test form calls them) work several columns per step from start
// values formed afresh at the first vector column, after a head of single
// columns that puts the y array's vector stores on their natural boundary.
void PerspectiveRowCoords(double* out, int32_t count, int32_t xStart, double rowX, double rowY,
                          double rowW, double c0, double c3, double c6) {
  if (count <= 0) return;
  const int64_t n = count;
  const double s = xStart;
  const uintptr_t yArray = reinterpret_cast<uintptr_t>(out) + 8u * static_cast<uintptr_t>(n);
#if KF_LEVEL <= 3
  CoordSums a{c0 * s + rowX, c3 * s + rowY, s * c6 + rowW};
#elif KF_LEVEL == 4
  CoordSums a{std::fma(s, c0, rowX), std::fma(s, c3, rowY), std::fma(s, c6, rowW)};
#endif
#if KF_LEVEL <= 1
  (void)yArray;
  ScalarCoords(out, n, 0, n, a, c0, c3, c6);
#elif KF_LEVEL <= 4
  // Level 2: two columns per step, y array on 16 bytes; levels 3 and 4:
  // four, on 32 bytes (level 4 only for runs long enough to repay it).
  constexpr int64_t kStep = KF_LEVEL == 2 ? 2 : 4;
  constexpr bool kAlwaysHead = KF_LEVEL <= 3;
  const bool head = kAlwaysHead || n >= 423;
  const int64_t h = head ? static_cast<int64_t>((0u - yArray) & (8u * kStep - 1)) / 8 : 0;
  if ((head && (yArray & 7) != 0) || n < h + kStep) {
    ScalarCoords(out, n, 0, n, a, c0, c3, c6);
    return;
  }
  ScalarCoords(out, n, 0, h, a, c0, c3, c6);
  const double sx = c0 * static_cast<double>(kStep), sy = c3 * static_cast<double>(kStep),
               sw = c6 * static_cast<double>(kStep);
  int64_t i = h;
#if KF_LEVEL == 2
  const double t = s + static_cast<double>(h);
  const double x0 = c0 * t + rowX, y0 = c3 * t + rowY, w0 = c6 * t + rowW;
  __m128d vx = _mm_setr_pd(x0, x0 + c0), vy = _mm_setr_pd(y0, y0 + c3),
          vw = _mm_setr_pd(w0, w0 + c6);
  const __m128d one = _mm_set1_pd(1.0), stepX = _mm_set1_pd(sx), stepY = _mm_set1_pd(sy),
                stepW = _mm_set1_pd(sw);
  for (; n - i >= 2; i += 2) {
    const __m128d r = _mm_div_pd(one, vw);
    _mm_storeu_pd(out + i, _mm_mul_pd(vx, r));
    _mm_store_pd(out + n + i, _mm_mul_pd(r, vy));
    vx = _mm_add_pd(vx, stepX);
    vy = _mm_add_pd(vy, stepY);
    vw = _mm_add_pd(vw, stepW);
    a.x = a.x + sx;
    a.y = a.y + sy;
    a.w = a.w + sw;
  }
#else
#if KF_LEVEL == 3
  const double t = s + static_cast<double>(h);
  const double x0 = c0 * t + rowX, y0 = c3 * t + rowY, w0 = c6 * t + rowW;
  const double x1 = x0 + c0, y1 = y0 + c3, w1 = w0 + c6;
  const double x2 = x1 + c0, y2 = y1 + c3, w2 = w1 + c6;
  __m256d vx = _mm256_setr_pd(x0, x1, x2, x2 + c0), vy = _mm256_setr_pd(y0, y1, y2, y2 + c3),
          vw = _mm256_setr_pd(w0, w1, w2, w2 + c6);
#else
  const FusedStart f(s, h, rowX, rowY, rowW, c0, c3, c6);
  __m256d vx = f.x, vy = f.y, vw = f.w;
#endif
  const __m256d one = _mm256_set1_pd(1.0), stepX = _mm256_set1_pd(sx),
                stepY = _mm256_set1_pd(sy), stepW = _mm256_set1_pd(sw);
  for (; n - i >= 4; i += 4) {
    const __m256d r = _mm256_div_pd(one, vw);
    _mm256_storeu_pd(out + i, _mm256_mul_pd(vx, r));
    _mm256_storeu_pd(out + n + i, _mm256_mul_pd(r, vy));
    vx = _mm256_add_pd(vx, stepX);
    vy = _mm256_add_pd(vy, stepY);
    vw = _mm256_add_pd(vw, stepW);
    a.x = a.x + sx;
    a.y = a.y + sy;
    a.w = a.w + sw;
  }
#endif
  ScalarCoords(out, n, i, n, a, c0, c3, c6);
#else
  // Level 5: masked segments only: a head up to the y array's 32-byte
  // boundary (long runs whose y array is 8-byte aligned), the body and a
  // tail, each with start values formed afresh at its first column.
  const __m256d one = _mm256_set1_pd(1.0);
  const auto segment = [&](int64_t o, int64_t len) {
    const FusedStart f(s, o, rowX, rowY, rowW, c0, c3, c6);
    const __mmask8 m = static_cast<__mmask8>((1u << len) - 1u);
    const __m256d r = _mm256_div_pd(one, f.w);
    _mm256_mask_storeu_pd(out + o, m, _mm256_mul_pd(f.x, r));
    _mm256_mask_storeu_pd(out + n + o, m, _mm256_mul_pd(r, f.y));
  };
  const int64_t h =
      (n >= 231 && (yArray & 7) == 0) ? static_cast<int64_t>((0u - yArray) & 31u) / 8 : 0;
  if (h > 0) segment(0, h);
  int64_t i = h;
  if (n - i >= 4) {
    const FusedStart f(s, i, rowX, rowY, rowW, c0, c3, c6);
    __m256d vx = f.x, vy = f.y, vw = f.w;
    const __m256d stepX = _mm256_set1_pd(c0 * 4.0), stepY = _mm256_set1_pd(c3 * 4.0),
                  stepW = _mm256_set1_pd(c6 * 4.0);
    for (; n - i >= 4; i += 4) {
      const __m256d r = _mm256_div_pd(one, vw);
      _mm256_storeu_pd(out + i, _mm256_mul_pd(vx, r));
      _mm256_storeu_pd(out + n + i, _mm256_mul_pd(r, vy));
      vx = _mm256_add_pd(vx, stepX);
      vy = _mm256_add_pd(vy, stepY);
      vw = _mm256_add_pd(vw, stepW);
    }
  }
  if (i < n) segment(i, n - i);
#endif
}

#if KF_LEVEL >= 2
// Pairs of numerators over two interleaved denominators; the middle blocks
// of long runs share one division between two columns per element.
void PerspectiveRowPoints(int32_t first, int32_t last, const double* num, const double* numStep,
                          const double* den, const double* denStep, double* out) {
  if (first > last) return;
  const int64_t n = static_cast<int64_t>(last) - first + 1;
  const __m128d s = _mm_set1_pd(static_cast<double>(first));
  const __m128d ns = _mm_loadu_pd(numStep), ds = _mm_loadu_pd(denStep);
#if KF_LEVEL >= 4
  __m128d p0 = _mm_fmadd_pd(s, ns, _mm_loadu_pd(num));
  __m128d d01 = _mm_fmadd_pd(s, ds, _mm_loadu_pd(den));
#else
  __m128d p0 = _mm_add_pd(_mm_mul_pd(s, ns), _mm_loadu_pd(num));
  __m128d d01 = _mm_add_pd(_mm_mul_pd(s, ds), _mm_loadu_pd(den));
#endif
  const __m128d s2 = _mm_add_pd(ns, ns), s4 = _mm_add_pd(s2, s2);
  const __m128d t2 = _mm_add_pd(ds, ds), t4 = _mm_add_pd(t2, t2);
  __m128d p1 = _mm_add_pd(p0, ns), p2 = _mm_add_pd(p0, s2), p3 = _mm_add_pd(p1, s2);
  __m128d d23 = _mm_add_pd(d01, t2);
  const __m128d one = _mm_set1_pd(1.0);
  auto lo = [](__m128d r) { return _mm_unpacklo_pd(r, r); };
  auto hi = [](__m128d r) { return _mm_unpackhi_pd(r, r); };
  double* o = out;
  int64_t j = 0;
  if (n >= 5) {
    const __m128d r01 = _mm_div_pd(one, d01), r23 = _mm_div_pd(one, d23);
    _mm_storeu_pd(o, _mm_mul_pd(p0, lo(r01)));
    _mm_storeu_pd(o + 2, _mm_mul_pd(p1, hi(r01)));
    _mm_storeu_pd(o + 4, _mm_mul_pd(p2, lo(r23)));
    _mm_storeu_pd(o + 6, _mm_mul_pd(p3, hi(r23)));
    p0 = _mm_add_pd(p0, s4);
    p1 = _mm_add_pd(p1, s4);
    p2 = _mm_add_pd(p2, s4);
    p3 = _mm_add_pd(p3, s4);
    d01 = _mm_add_pd(d01, t4);
    d23 = _mm_add_pd(d23, t4);
    j = 4;
    o += 8;
  }
  const int64_t blocksEnd = (n - 1) & ~int64_t{3};
#if KF_LEVEL >= 3
  // The same middle blocks with two columns per 256-bit register: the
  // products D23 * q and q * D01 are one product of the swapped denominators
  // and q, element by element as above.
  if (j < blocksEnd) {
    __m256d a = _mm256_set_m128d(p1, p0), b = _mm256_set_m128d(p3, p2);
    __m256d d = _mm256_set_m128d(d23, d01);
    const __m256d s4w = _mm256_set_m128d(s4, s4), t4w = _mm256_set_m128d(t4, t4);
#if KF_LEVEL >= 4
    // Two blocks per step, one 256-bit division: the state still advances
    // block by block, and each element sees the same operations as above.
    for (; blocksEnd - j >= 8; j += 8, o += 16) {
      const __m256d dB = _mm256_add_pd(d, t4w);
      const __m256d aB = _mm256_add_pd(a, s4w), bB = _mm256_add_pd(b, s4w);
      const __m256d d01 = _mm256_permute2f128_pd(d, dB, 0x20);
      const __m256d d23 = _mm256_permute2f128_pd(d, dB, 0x31);
      const __m256d q = _mm256_div_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(d01, d23));
      const __m256d r01 = _mm256_mul_pd(d23, q), r23 = _mm256_mul_pd(d01, q);
      _mm256_storeu_pd(o, _mm256_mul_pd(a, _mm256_permute4x64_pd(r01, 0x50)));
      _mm256_storeu_pd(o + 4, _mm256_mul_pd(b, _mm256_permute4x64_pd(r23, 0x50)));
      _mm256_storeu_pd(o + 8, _mm256_mul_pd(aB, _mm256_permute4x64_pd(r01, 0xFA)));
      _mm256_storeu_pd(o + 12, _mm256_mul_pd(bB, _mm256_permute4x64_pd(r23, 0xFA)));
      a = _mm256_add_pd(aB, s4w);
      b = _mm256_add_pd(bB, s4w);
      d = _mm256_add_pd(dB, t4w);
    }
#endif
    for (; j < blocksEnd; j += 4, o += 8) {
      const __m128d q =
          _mm_div_pd(one, _mm_mul_pd(_mm256_castpd256_pd128(d), _mm256_extractf128_pd(d, 1)));
      const __m256d r = _mm256_mul_pd(_mm256_permute2f128_pd(d, d, 0x01), _mm256_set_m128d(q, q));
      // (r01[0], r01[0], r01[1], r01[1]) and the same of r23.
      const __m256d r01 = _mm256_permute_pd(_mm256_permute2f128_pd(r, r, 0x00), 0xC);
      const __m256d r23 = _mm256_permute_pd(_mm256_permute2f128_pd(r, r, 0x11), 0xC);
      _mm256_storeu_pd(o, _mm256_mul_pd(a, r01));
      _mm256_storeu_pd(o + 4, _mm256_mul_pd(b, r23));
      a = _mm256_add_pd(a, s4w);
      b = _mm256_add_pd(b, s4w);
      d = _mm256_add_pd(d, t4w);
    }
    p0 = _mm256_castpd256_pd128(a);
    p1 = _mm256_extractf128_pd(a, 1);
    d01 = _mm256_castpd256_pd128(d);
  }
#endif
  for (; j < blocksEnd; j += 4, o += 8) {
    const __m128d q = _mm_div_pd(one, _mm_mul_pd(d01, d23));
    const __m128d r01 = _mm_mul_pd(d23, q), r23 = _mm_mul_pd(q, d01);
    _mm_storeu_pd(o, _mm_mul_pd(p0, lo(r01)));
    _mm_storeu_pd(o + 2, _mm_mul_pd(p1, hi(r01)));
    _mm_storeu_pd(o + 4, _mm_mul_pd(p2, lo(r23)));
    _mm_storeu_pd(o + 6, _mm_mul_pd(p3, hi(r23)));
    p0 = _mm_add_pd(p0, s4);
    p1 = _mm_add_pd(p1, s4);
    p2 = _mm_add_pd(p2, s4);
    p3 = _mm_add_pd(p3, s4);
    d01 = _mm_add_pd(d01, t4);
    d23 = _mm_add_pd(d23, t4);
  }
  for (; j < (n & ~int64_t{1}); j += 2, o += 4) {
    const __m128d r01 = _mm_div_pd(one, d01);
    _mm_storeu_pd(o, _mm_mul_pd(p0, lo(r01)));
    _mm_storeu_pd(o + 2, _mm_mul_pd(p1, hi(r01)));
    d01 = _mm_add_pd(d01, t2);
    p0 = _mm_add_pd(p0, s2);
    p1 = _mm_add_pd(p1, s2);
  }
  if (j <= n - 1) {
    const __m128d r = _mm_div_pd(one, d01);
    _mm_storeu_pd(o, _mm_mul_pd(p0, lo(r)));
  }
}
#endif

// ---- samplers of the scalar levels ------------------------------------------------

#if KF_LEVEL <= 1
void GatherNearest4(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count,
                    const double* xs, const double* ys, int32_t hiX, int32_t hiY) {
  // The runs promised inside are limited to the source all the same.
  for (int32_t i = 0; i < count; ++i)
    CopyNearestClamped(src, srcStep, dst + 4 * static_cast<int64_t>(i), NearestIndex(xs[i]),
                       NearestIndex(ys[i]), hiX, hiY);
}

void GatherNearestClamp4(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count,
                         const double* xs, const double* ys, int32_t hiX, int32_t hiY) {
  for (int32_t i = 0; i < count; ++i)
    CopyNearestClamped(src, srcStep, dst + 4 * static_cast<int64_t>(i), NearestIndex(xs[i]),
                       NearestIndex(ys[i]), hiX, hiY);
}

void GatherLinear4Inside(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count,
                         const double* xs, const double* ys, int32_t hiX, int32_t hiY) {
  for (int32_t i = 0; i < count; ++i)
    SampleInside(src, srcStep, xs[i], ys[i], hiX, hiY, dst + 4 * static_cast<int64_t>(i));
}

void GatherLinear4Replicate(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count,
                            const double* xs, const double* ys, int32_t hiX, int32_t hiY) {
  for (int32_t i = 0; i < count; ++i)
    SampleReplicate(src, srcStep, xs[i], ys[i], hiX, hiY, dst + 4 * static_cast<int64_t>(i));
}

void GatherLinear4Constant(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count,
                           const double* xs, const double* ys, int32_t hiX, int32_t hiY,
                           const uint8_t* borderBytes) {
  for (int32_t i = 0; i < count; ++i)
    SampleConstant(src, srcStep, xs[i], ys[i], hiX, hiY, borderBytes,
                   dst + 4 * static_cast<int64_t>(i));
}
#endif

void GatherNearestConst4(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t count,
                         const double* xs, const double* ys, int32_t hiX, int32_t hiY,
                         const uint8_t* borderBytes) {
  for (int32_t i = 0; i < count; ++i) {
    const int32_t ix = HalfUpIndex(xs[i]), iy = HalfUpIndex(ys[i]);
    const bool inside = ix >= 0 && ix <= hiX && iy >= 0 && iy <= hiY;
    std::memcpy(dst + 4 * static_cast<int64_t>(i),
                inside ? SourcePixel(src, srcStep, ix, iy) : borderBytes, 4);
  }
}

// ---- 64-bit fill --------------------------------------------------------------------

#if KF_LEVEL >= 4
// Streaming (non-temporal) stores only for fills above 2 MiB that also
// exceed the largest cache.
bool Fill64Streams(uintptr_t address, int64_t count, int32_t cacheStatus, int32_t cacheSize) {
  return count > 0x40000 && (address & 7) == 0 && cacheStatus == 0 &&
         count > (static_cast<int64_t>(cacheSize) >> 3);
}

// 32-byte stores with an aligning head; `stream` as Fill64Streams chose.
void Fill64Wide(uint64_t bits, uint8_t* p, int64_t count, bool stream) {
  auto single = [bits](uint8_t* q) { std::memcpy(q, &bits, 8); };
  const __m256i v = _mm256_set1_epi64x(static_cast<int64_t>(bits));
  if (stream) {
    while ((reinterpret_cast<uintptr_t>(p) & 63) != 0 && count > 0) {
      single(p);
      p += 8;
      --count;
    }
    int64_t blocks = count >> 3;
    for (; blocks >= 2; blocks -= 2, p += 128) {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(p + 32), v);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(p + 64), v);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(p + 96), v);
    }
    if (blocks != 0) {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(p + 32), v);
      p += 64;
    }
    _mm_sfence();
    for (int64_t i = 0; i < (count & 7); ++i) single(p + 8 * i);
    return;
  }
  auto singles = [&](int64_t n) {
    for (int64_t i = 0; i < n; ++i, p += 8) single(p);
  };
  if (count < 8) return singles(count);
  if (count <= 14) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), v);
    p += 64;
    return singles(count - 8);
  }
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  if ((a & 7) != 0) return singles(count);
  const int64_t head = static_cast<int64_t>(((32 - (a & 31)) & 31) >> 3);
  if (count < head + 8) return singles(count);
  singles(head);
  const int64_t body = (count - head) & ~int64_t{7};
  for (int64_t i = 0; i < body; i += 8, p += 64) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p + 32), v);
  }
  singles(count - head - body);
}
#endif

#if KF_LEVEL >= 2
// Levels 2-3 take the arrays' 16-byte Fill64Kernel (its count is 32-bit, so
// a longer fill goes in pieces); levels 4-5 take the 32-byte kernel.
EngineStatus FillValue64(double value, void* dst, int64_t count) {
  if (dst == nullptr) return StatusNullPointer;
  if (count <= 0) return StatusSizeError;
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  auto* p = static_cast<uint8_t*>(dst);
#if KF_LEVEL >= 4
  int32_t cacheSize = 0;
  const int32_t cacheStatus = count > 0x40000 ? QueryCacheSize(&cacheSize) : -1;
  Fill64Wide(bits, p, count,
             Fill64Streams(reinterpret_cast<uintptr_t>(p), count, cacheStatus, cacheSize));
#else
  constexpr int64_t kPiece = int64_t{1} << 30;
  for (int64_t done = 0; done < count; done += kPiece)
    Fill64Kernel(&bits, p + 8 * done, static_cast<uint32_t>(std::min(kPiece, count - done)));
#endif
  return StatusOk;
}
#endif

// ---- drivers ------------------------------------------------------------------------

EngineStatus PerspectiveNearestDriver(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, EnginePoint dstOffset,
                                      EngineSize tileSize, const WarpSpec* spec,
                                      const uint8_t* borderBytes, void* work) {
  // A source below two pixels (no set-up writes one) has no cell to read.
  if (spec->srcWidth < 2 || spec->srcHeight < 2) return StatusSizeError;
  const DriverView v =
      MakeView(src, srcStep, dst, dstStep, dstOffset, tileSize, spec, borderBytes, work);
  const NearestKernel k{&v.walk};
  EngineStatus status;
  const Form form = spec->rangeTestRows != 0 ? Form::RangeTest : FormOf(spec->borderType);
  switch (form) {
    case Form::RangeTest:
      status = RangeTestForm(v.walk, v.outerFirst, v.outerLast, v.outerSpans);
      break;
    case Form::SpansOnly:
      status = SpansOnlyForm(v.walk, k, kLinearExtra, v.innerFirst, v.innerLast, v.innerSpans);
      break;
    case Form::Constant:
      OuterForm(v.walk, k, kLinearExtra, v.outerFirst, v.outerLast, v.outerSpans, v.innerFirst,
                v.innerLast, v.innerSpans);
      status = StatusOk;
      break;
    case Form::Replicate:
      status = ReplicateForm(v.walk, k, kLinearExtra, v.y0, v.y1, v.innerFirst, v.innerLast,
                             v.innerSpans);
      break;
    default:
      return StatusBorderError;
  }
  if (spec->smoothEdge != 0) SmoothTile(v, spec);
  return status;
}

EngineStatus PerspectiveLinearDriver(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, EnginePoint dstOffset, EngineSize tileSize,
                                     const WarpSpec* spec, const uint8_t* borderBytes,
                                     void* work) {
  // A source below two pixels (no set-up writes one) has no cell to read.
  if (spec->srcWidth < 2 || spec->srcHeight < 2) return StatusSizeError;
  const DriverView v =
      MakeView(src, srcStep, dst, dstStep, dstOffset, tileSize, spec, borderBytes, work);
  EngineStatus status;
  switch (FormOf(spec->borderType)) {
    case Form::SpansOnly:
      status = SpansOnlyForm(v.walk, LinearKernel<false>{&v.walk}, kLinearExtra, v.innerFirst,
                             v.innerLast, v.innerSpans);
      break;
    case Form::Constant:
      OuterForm(v.walk, LinearKernel<true>{&v.walk}, kLinearExtra, v.outerFirst, v.outerLast,
                v.outerSpans, v.innerFirst, v.innerLast, v.innerSpans);
      status = StatusOk;
      break;
    case Form::Replicate:
      status = ReplicateForm(v.walk, LinearKernel<false>{&v.walk}, kLinearExtra, v.y0, v.y1,
                             v.innerFirst, v.innerLast, v.innerSpans);
      break;
    default:
      return StatusBorderError;
  }
  if (spec->smoothEdge != 0) SmoothTile(v, spec);
  return status;
}

// ---- bicubic ----------------------------------------------------------------------

namespace {

// Read-ahead of the bicubic row kernels.
constexpr int64_t kCubicExtra = KF_LEVEL == 2 ? 6 : 10;

// The 16 tap pixels of a point, tap row r and tap column i.
struct CubicTaps {
  const uint8_t* p[4][4];
  float At(int r, int i, int c) const { return static_cast<float>(p[r][i][c]); }
};

inline void StoreValue(float v, uint8_t* dst, int c) { dst[c] = Saturate(RoundF(v)); }

// Levels 0-1: nine-term table, flushed powers, rows summed one after another.
struct NineTerm {
  float k[9];
  NineTerm(double b, double c) {
    k[0] = static_cast<float>((-1.0 / 6.0) * b - c);
    k[1] = static_cast<float>(c + (0.5 * b + c));
    k[2] = static_cast<float>(0.5 * b + c);
    k[3] = static_cast<float>((1.0 / 6.0) * b);
    k[4] = static_cast<float>(((-1.5) * b + 2.0) - c);
    k[5] = static_cast<float>(((b - 3.0) + b) + c);
    k[6] = static_cast<float>((-1.0 / 3.0) * b + 1.0);
    k[7] = static_cast<float>(((2.5 * b - 3.0) + c) + c);
    k[8] = static_cast<float>(c);
  }
  void Weights(float t, float* w) const {
    if (!(std::fabs(t) > 1e-16f)) t = 0.0f;  // NaN too
    const float a = std::fabs(t);
    const float t2 = a > 1e-8f ? t * t : 0.0f;
    const float t3 = a > 4.6416e-6f ? (t * t) * t : 0.0f;
    w[0] = ((k[3] - t * k[2]) + t2 * k[1]) + t3 * k[0];
    w[1] = (t2 * k[5] + k[6]) + t3 * k[4];
    w[2] = ((t * k[2] + k[3]) - t2 * k[7]) - t3 * k[4];
    w[3] = -(t3 * k[0]) - t2 * k[8];
  }
};

[[maybe_unused]] inline void ScalarCubicPixel(const CubicTaps& taps, const float* wx, const float* wy,
                             uint8_t* dst) {
  for (int c = 0; c < 4; ++c) {
    float r[4];
    for (int row = 0; row < 4; ++row)
      r[row] = ((taps.At(row, 0, c) * wx[0] + taps.At(row, 1, c) * wx[1]) +
                taps.At(row, 2, c) * wx[2]) +
               taps.At(row, 3, c) * wx[3];
    StoreValue(((r[0] * wy[0] + r[1] * wy[1]) + r[2] * wy[2]) + r[3] * wy[3], dst, c);
  }
}

// Levels 2-5: the 16-float table (rows t^3, t^2, t, 1).
[[maybe_unused]] inline void PowerWeights(const float* table, float t, float* w) {
  const float t2 = t * t, t3 = t * t2;
  for (int k = 0; k < 4; ++k) {
    if constexpr (kFused)
      w[k] = std::fma(t3, table[k], std::fma(t2, table[4 + k], std::fma(t, table[8 + k], table[12 + k])));
    else
      w[k] = t3 * table[k] + ((t * table[8 + k] + table[12 + k]) + t2 * table[4 + k]);
  }
}

[[maybe_unused]] inline void HornerWeights(const float* table, float t, float* w) {
  for (int k = 0; k < 4; ++k)
    w[k] = std::fma(std::fma(std::fma(table[k], t, table[4 + k]), t, table[8 + k]), t,
                    table[12 + k]);
}

#if KF_LEVEL >= 2
inline __m128 TapRowDot(const CubicTaps& taps, int r, const float* wx, bool fusedOdd) {
  const __m128 p0 = WidenPixel(taps.p[r][0]), p1 = WidenPixel(taps.p[r][1]),
               p2 = WidenPixel(taps.p[r][2]), p3 = WidenPixel(taps.p[r][3]);
  const __m128 w0 = _mm_set1_ps(wx[0]), w1 = _mm_set1_ps(wx[1]), w2 = _mm_set1_ps(wx[2]),
               w3 = _mm_set1_ps(wx[3]);
  if (fusedOdd)
    return MulAdd4(p3, w3, MulAdd4(p2, w2, MulAdd4(p0, w0, _mm_mul_ps(p1, w1))));
  return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(p0, w0), _mm_mul_ps(p1, w1)),
                               _mm_mul_ps(p2, w2)),
                    _mm_mul_ps(p3, w3));
}

// The weights of taps 0 to 3 at fraction t in one register, lane by lane
// as PowerWeights.
inline __m128 PowerWeights4(const float* table, float t) {
  const float t2 = t * t, t3 = t * t2;
  const __m128 vt = _mm_set1_ps(t), v2 = _mm_set1_ps(t2), v3 = _mm_set1_ps(t3);
  const __m128 r0 = _mm_load_ps(table), r1 = _mm_load_ps(table + 4), r2 = _mm_load_ps(table + 8),
               r3 = _mm_load_ps(table + 12);
  if constexpr (kFused)
    return MulAdd4(v3, r0, MulAdd4(v2, r1, MulAdd4(vt, r2, r3)));
  return _mm_add_ps(_mm_mul_ps(v3, r0),
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(vt, r2), r3), _mm_mul_ps(v2, r1)));
}

inline __m128 Lane(__m128 v, int k) {
  switch (k) {
    case 0: return _mm_shuffle_ps(v, v, 0x00);
    case 1: return _mm_shuffle_ps(v, v, 0x55);
    case 2: return _mm_shuffle_ps(v, v, 0xAA);
    default: return _mm_shuffle_ps(v, v, 0xFF);
  }
}

// Column sums first, columns added in pairs. Fused: `firstRowOpens` picks
// the constant sampler's order (row 0 product opens) over the replicate
// sampler's (row 1 product opens, row 0 fused onto it). P[r][i]: tap row r,
// tap column i; wx and wy: the weights of taps 0 to 3.
inline void ColumnSumValues(const __m128 (&P)[4][4], __m128 wx, __m128 wy, bool firstRowOpens,
                            uint8_t* dst) {
  const __m128 y0 = Lane(wy, 0), y1 = Lane(wy, 1), y2 = Lane(wy, 2), y3 = Lane(wy, 3);
  __m128 col[4];
  for (int i = 0; i < 4; ++i) {
    const __m128 p0 = P[0][i], p1 = P[1][i], p2 = P[2][i], p3 = P[3][i];
    if constexpr (kFused) {
      const __m128 open = firstRowOpens ? MulAdd4(p1, y1, _mm_mul_ps(p0, y0))
                                        : MulAdd4(p0, y0, _mm_mul_ps(p1, y1));
      col[i] = MulAdd4(p3, y3, MulAdd4(p2, y2, open));
    } else {
      (void)firstRowOpens;
      col[i] = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(p0, y0), _mm_mul_ps(p1, y1)),
                                     _mm_mul_ps(p2, y2)),
                          _mm_mul_ps(p3, y3));
    }
  }
  const __m128 x0 = Lane(wx, 0), x1 = Lane(wx, 1), x2 = Lane(wx, 2), x3 = Lane(wx, 3);
  __m128 v;
  if constexpr (kFused)
    v = _mm_add_ps(MulAdd4(col[0], x0, _mm_mul_ps(col[1], x1)),
                   MulAdd4(col[2], x2, _mm_mul_ps(col[3], x3)));
  else
    v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(col[0], x0), _mm_mul_ps(col[1], x1)),
                   _mm_add_ps(_mm_mul_ps(col[2], x2), _mm_mul_ps(col[3], x3)));
  StorePixel(v, dst);
}

[[maybe_unused]] inline void ColumnSumPixel(const CubicTaps& taps, const float* wx, const float* wy,
                                            bool firstRowOpens, uint8_t* dst) {
  __m128 P[4][4];
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 4; ++i) P[r][i] = WidenPixel(taps.p[r][i]);
  ColumnSumValues(P, _mm_loadu_ps(wx), _mm_loadu_ps(wy), firstRowOpens, dst);
}

// Row sums first, rows added in pairs (levels 2-3 inside sampler), or the
// fused order of the odd last pixel (levels 4-5).
inline void RowSumPixel(const CubicTaps& taps, const float* wx, const float* wy, uint8_t* dst) {
  __m128 r[4];
  for (int row = 0; row < 4; ++row) r[row] = TapRowDot(taps, row, wx, kFused);
  const __m128 y0 = _mm_set1_ps(wy[0]), y1 = _mm_set1_ps(wy[1]), y2 = _mm_set1_ps(wy[2]),
               y3 = _mm_set1_ps(wy[3]);
  __m128 v;
  if constexpr (kFused)
    v = MulAdd4(r[1], y1, MulAdd4(r[0], y0, MulAdd4(r[2], y2, _mm_mul_ps(r[3], y3))));
  else
    v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(r[0], y0), _mm_mul_ps(r[1], y1)),
                   _mm_add_ps(_mm_mul_ps(r[2], y2), _mm_mul_ps(r[3], y3)));
  StorePixel(v, dst);
}
#else
[[maybe_unused]] inline void ColumnSumPixel(const CubicTaps&, const float*, const float*, bool, uint8_t*) {}
[[maybe_unused]] inline void RowSumPixel(const CubicTaps&, const float*, const float*, uint8_t*) {}
#endif

struct CubicBounds {
  int32_t loX, hiX, loY, hiY;
};

inline CubicTaps CellTaps4(const uint8_t* src, int32_t srcStep, const int32_t* cols,
                           const int32_t* rows, const uint8_t* border) {
  CubicTaps t;
  for (int r = 0; r < 4; ++r)
    for (int i = 0; i < 4; ++i)
      t.p[r][i] = (border != nullptr && (rows[r] | cols[i]) == CubicBorderTap)
                      ? border
                      : SourcePixel(src, srcStep, cols[i], rows[r]);
  return t;
}

inline int32_t InsideBase(double v, int32_t lo, int32_t hi) {
  int32_t b = kPairs ? TruncD(v) : CubicFloor(v);
  if (b < lo + 1) b = lo + 1;
  if (b > hi - 2) b = hi - 2;
  return b;
}

struct CubicKernel {
  enum Kind { Replicate, Constant };
  const Walk* w;
  CubicBounds bounds;
  Kind outside;
  bool inMemory;
  bool insideUsable;  // both axes span at least four taps
  const NineTerm* nine;
  const float* table;

  void Outside(uint8_t* d, double sx, double sy) const {
    int32_t cols[4], rows[4];
    float wx[4], wy[4];
    if constexpr (!kPairs) {
      float tx, ty;
      if (outside == Constant) {
        tx = CubicTapIndicesConst(sx, 0, bounds.hiX, cols);
        ty = CubicTapIndicesConst(sy, 0, bounds.hiY, rows);
      } else {
        tx = CubicTapIndices(sx, bounds.loX, bounds.hiX, cols);
        ty = CubicTapIndices(sy, bounds.loY, bounds.hiY, rows);
      }
      nine->Weights(tx, wx);
      nine->Weights(ty, wy);
      ScalarCubicPixel(CellTaps4(w->src, w->srcStep, cols, rows,
                                 outside == Constant ? w->border : nullptr),
                       wx, wy, d);
    } else {
      int32_t bx, by;
      if (outside == Constant) {
        bx = FloorD(sx);
        by = FloorD(sy);
      } else {
        bx = RoundD(sx - 0.5);
        by = RoundD(sy - 0.5);
      }
      for (int i = 0; i < 4; ++i) {
        const int64_t cx = static_cast<int64_t>(bx) - 1 + i, cy = static_cast<int64_t>(by) - 1 + i;
        if (outside == Constant) {
          cols[i] = (cx < 0 || cx > bounds.hiX) ? CubicBorderTap : static_cast<int32_t>(cx);
          rows[i] = (cy < 0 || cy > bounds.hiY) ? CubicBorderTap : static_cast<int32_t>(cy);
        } else {
          cols[i] = static_cast<int32_t>(cx < bounds.loX ? bounds.loX : (cx > bounds.hiX ? bounds.hiX : cx));
          rows[i] = static_cast<int32_t>(cy < bounds.loY ? bounds.loY : (cy > bounds.hiY ? bounds.hiY : cy));
        }
      }
#if KF_LEVEL >= 2
      const __m128 wxv = PowerWeights4(table, static_cast<float>(sx - bx));
      const __m128 wyv = PowerWeights4(table, static_cast<float>(sy - by));
      // Four columns in the source and none repeated: each tap row is one
      // 16-byte load (the usual case: beyond the source on one axis only).
      const int64_t first = static_cast<int64_t>(bx) - 1;
      const bool run = first >= (outside == Constant ? 0 : bounds.loX) && first + 3 <= bounds.hiX;
      __m128 P[4][4];
      for (int r = 0; r < 4; ++r) {
        if (outside == Constant && rows[r] == CubicBorderTap) {
          const __m128 b = WidenPixel(w->border);
          for (int i = 0; i < 4; ++i) P[r][i] = b;
        } else if (run) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(
              SourcePixel(w->src, w->srcStep, cols[0], rows[r])));
          for (int i = 0; i < 4; ++i)
            P[r][i] = _mm_cvtepi32_ps(_mm_shuffle_epi8(
                v, _mm_load_si128(reinterpret_cast<const __m128i*>(kWiden.m[i]))));
        } else {
          for (int i = 0; i < 4; ++i)
            P[r][i] = WidenPixel((outside == Constant && cols[i] == CubicBorderTap)
                                     ? w->border
                                     : SourcePixel(w->src, w->srcStep, cols[i], rows[r]));
        }
      }
      ColumnSumValues(P, wxv, wyv, outside == Constant, d);
#endif
    }
  }

  // `paired`: a pixel of a pair (levels 4-5 order their sums and weights
  // differently for the odd last pixel of a part).
  void Inside(uint8_t* d, double sx, double sy, bool paired) const {
    const int32_t bx = InsideBase(sx, bounds.loX, bounds.hiX);
    const int32_t by = InsideBase(sy, bounds.loY, bounds.hiY);
    const float tx = static_cast<float>(sx - bx), ty = static_cast<float>(sy - by);
    int32_t cols[4], rows[4];
    for (int i = 0; i < 4; ++i) {
      cols[i] = bx - 1 + i;
      rows[i] = by - 1 + i;
    }
    const CubicTaps taps = CellTaps4(w->src, w->srcStep, cols, rows, nullptr);
    float wx[4], wy[4];
    if constexpr (!kPairs) {
      nine->Weights(tx, wx);
      nine->Weights(ty, wy);
      ScalarCubicPixel(taps, wx, wy, d);
    } else if constexpr (kFused) {
      if (paired || inMemory) {
        HornerWeights(table, tx, wx);
        HornerWeights(table, ty, wy);
      } else {
        PowerWeights(table, tx, wx);
        PowerWeights(table, ty, wy);
      }
      if (paired)
        ColumnSumPixel(taps, wx, wy, true, d);
      else
        RowSumPixel(taps, wx, wy, d);
    } else {
      (void)paired;
      PowerWeights(table, tx, wx);
      PowerWeights(table, ty, wy);
      RowSumPixel(taps, wx, wy, d);
    }
  }

#if KF_LEVEL >= 3
  // Two pixels of an inside part in one 256-bit register, each half with its
  // own weights and the order of operations of a pair. Bases, fractions and
  // weights of both pixels go through vectors; a tap row is one 16-byte load
  // per pixel, its four pixels widened by byte shuffles.
  // What every pair of a run shares, held in locals: the stores of the
  // pairs could alias the kernel's fields.
  struct PairConsts {
    const uint8_t* src;
    int64_t step;
    __m128i lo, hi;
    __m256 r0, r1, r2, r3;  // the weight table's rows in both halves
  };
  PairConsts MakePairConsts() const {
    PairConsts c;
    c.src = w->src;
    c.step = w->srcStep;
    c.lo = _mm_setr_epi32(bounds.loY + 1, bounds.loX + 1, bounds.loY + 1, bounds.loX + 1);
    c.hi = _mm_setr_epi32(bounds.hiY - 2, bounds.hiX - 2, bounds.hiY - 2, bounds.hiX - 2);
    c.r0 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(table));
    c.r1 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(table + 4));
    c.r2 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(table + 8));
    c.r3 = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(table + 12));
    return c;
  }

  // A pair's first tap addresses and weights (lanes 0-3 the first pixel).
  struct Pair {
    const uint8_t* a;
    const uint8_t* b;
    __m256 wx, wy;
  };

  // Bases, fractions and weights of both pixels go through vectors.
  __attribute__((always_inline)) static Pair PreparePair(const double* q, const PairConsts& c) {
    const __m256d pts = _mm256_loadu_pd(q);  // y0 x0 y1 x1
    const __m128i base = _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(pts), c.lo), c.hi);
    const __m128 t = _mm256_cvtpd_ps(_mm256_sub_pd(pts, _mm256_cvtepi32_pd(base)));
#if KF_LEVEL >= 4
    const __m256 t8 = _mm256_castps128_ps256(t);
    const __m256 tx = _mm256_permutevar8x32_ps(t8, _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3));
    const __m256 ty = _mm256_permutevar8x32_ps(t8, _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2));
#else
    const __m256 tx = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_permute_ps(t, 0x55)),
                                           _mm_permute_ps(t, 0xFF), 1);
    const __m256 ty = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_permute_ps(t, 0x00)),
                                           _mm_permute_ps(t, 0xAA), 1);
#endif
    Pair out;
    out.wx = PairWeights(tx, c);
    out.wy = PairWeights(ty, c);
    const int64_t ba = _mm_cvtsi128_si64(base), bb = _mm_extract_epi64(base, 1);
    out.a = c.src + (static_cast<int32_t>(ba) - 1) * c.step + 4 * (static_cast<int64_t>(ba >> 32) - 1);
    out.b = c.src + (static_cast<int32_t>(bb) - 1) * c.step + 4 * (static_cast<int64_t>(bb >> 32) - 1);
    return out;
  }

  // Two pixels of an inside part in one 256-bit register, each half with its
  // own weights and the order of operations of a pair; a tap row is one
  // 16-byte load per pixel, its four pixels widened by byte shuffles.
  __attribute__((always_inline)) static void BlendPair(uint8_t* d, const Pair& pr, int64_t step) {
    const __m256 wx = pr.wx, wy = pr.wy;
    const uint8_t* const a = pr.a;
    const uint8_t* const b = pr.b;
    const __m256 y0 = _mm256_permute_ps(wy, 0x00), y1 = _mm256_permute_ps(wy, 0x55),
                 y2 = _mm256_permute_ps(wy, 0xAA), y3 = _mm256_permute_ps(wy, 0xFF);
    const __m256 x0 = _mm256_permute_ps(wx, 0x00), x1 = _mm256_permute_ps(wx, 0x55),
                 x2 = _mm256_permute_ps(wx, 0xAA), x3 = _mm256_permute_ps(wx, 0xFF);
    TapRow r0, r1, r2, r3;
    r0.Load(a, b);
    r1.Load(a + step, b + step);
    r2.Load(a + 2 * step, b + 2 * step);
    r3.Load(a + 3 * step, b + 3 * step);
    __m256 v;
    if constexpr (kFused) {
      // Down the tap rows first, opening with row 0.
      auto column = [&](int i) {
        return MulAdd8(r3.Tap(i), y3,
                       MulAdd8(r2.Tap(i), y2, MulAdd8(r1.Tap(i), y1, _mm256_mul_ps(r0.Tap(i), y0))));
      };
      const __m256 c0 = column(0), c1 = column(1), c2 = column(2), c3 = column(3);
      v = _mm256_add_ps(MulAdd8(c0, x0, _mm256_mul_ps(c1, x1)),
                        MulAdd8(c2, x2, _mm256_mul_ps(c3, x3)));
    } else {
      auto across = [&](const TapRow& t) {
        return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(t.Tap(0), x0),
                                                         _mm256_mul_ps(t.Tap(1), x1)),
                                           _mm256_mul_ps(t.Tap(2), x2)),
                             _mm256_mul_ps(t.Tap(3), x3));
      };
      const __m256 s0 = across(r0), s1 = across(r1), s2 = across(r2), s3 = across(r3);
      v = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(s0, y0), _mm256_mul_ps(s1, y1)),
                        _mm256_add_ps(_mm256_mul_ps(s2, y2), _mm256_mul_ps(s3, y3)));
    }
    StorePair(v, d);
  }

  // Weights of both pixels (lanes 0-3 and 4-7, tap order) from their
  // fractions: Horner's rule on the table at levels 4-5, the powers form at
  // level 3, lane by lane as the one-pixel routines.
  __attribute__((always_inline)) static __m256 PairWeights(__m256 t, const PairConsts& c) {
    if constexpr (kFused) {
      return _mm256_fmadd_ps(_mm256_fmadd_ps(_mm256_fmadd_ps(c.r0, t, c.r1), t, c.r2), t, c.r3);
    } else {
      const __m256 t2 = _mm256_mul_ps(t, t), t3 = _mm256_mul_ps(t, t2);
      return _mm256_add_ps(
          _mm256_mul_ps(t3, c.r0),
          _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(t, c.r2), c.r3), _mm256_mul_ps(t2, c.r1)));
    }
  }
#endif

  void operator()(Part part, uint8_t* row, int32_t from, int32_t to, const Points& p) const {
    if (part == Part::Inside && insideUsable) {
      const int64_t n = static_cast<int64_t>(to) - from + 1;
      int64_t i = 0;
#if KF_LEVEL >= 3
      const double* q = p.buffer + 2 * (static_cast<int64_t>(from) - p.first);
      // Software pipelined: the next pair's addresses and weights are made
      // before the current pair is blended, so the chain from a point to its
      // taps overlaps the previous pair's arithmetic.
      if (n >= 2) {
        const PairConsts c = MakePairConsts();
        Pair a = PreparePair(q, c);
        bool haveB = n >= 4;
        Pair b;
        if (haveB) b = PreparePair(q + 4, c);
        for (;;) {
          const bool haveC = n - i >= 6;
          Pair cc;
          if (haveC) cc = PreparePair(q + 8, c);
          BlendPair(row + 4 * (static_cast<int64_t>(from) + i), a, c.step);
          i += 2;
          q += 4;
          if (!haveB) break;
          a = b;
          b = cc;
          haveB = haveC;
        }
      }
#endif
      for (; i < n; ++i) {
        const int32_t x = from + static_cast<int32_t>(i);
        const bool paired = (n - i) >= 2 || (i & 1) != 0;
        Inside(row + 4 * static_cast<int64_t>(x), p.X(x), p.Y(x), paired);
      }
    } else {
      for (int32_t x = from; x <= to; ++x)
        Outside(row + 4 * static_cast<int64_t>(x), p.X(x), p.Y(x));
    }
  }
};

EngineStatus CubicBody(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                       EnginePoint dstOffset, EngineSize tileSize, const WarpSpec* spec,
                       const uint8_t* borderBytes, void* work) {
  if (spec->srcWidth < 2 || spec->srcHeight < 2) return StatusSizeError;
  const int32_t b = spec->borderType & 0xFF;
  const bool inMemory = (b & 0xF0) == 0xF0;
  const int32_t kind = b & 15;
  if (!inMemory && kind != WarpBorderReplicate && kind != WarpBorderConstant &&
      kind != WarpBorderTransparent)
    return StatusBorderError;
  const DriverView v =
      MakeView(src, srcStep, dst, dstStep, dstOffset, tileSize, spec, borderBytes, work);
  CubicBounds bounds{(b & WarpBorderInMemLeft) ? -1 : 0,
                     spec->srcWidth - 1 + ((b & WarpBorderInMemRight) ? 1 : 0),
                     (b & WarpBorderInMemTop) ? -1 : 0,
                     spec->srcHeight - 1 + ((b & WarpBorderInMemBottom) ? 1 : 0)};
  if (kind != WarpBorderTransparent || inMemory) {
    bounds.loX = inMemory ? -1 : 0;
    bounds.loY = inMemory ? -1 : 0;
  }
  const NineTerm nine(spec->cubicB, spec->cubicC);
  alignas(32) float table[16] = {};
  if constexpr (kPairs) CubicCoeffsBC(spec->cubicB, spec->cubicC, table);
  CubicKernel k{&v.walk,
                bounds,
                kind == WarpBorderConstant && !inMemory ? CubicKernel::Constant
                                                        : CubicKernel::Replicate,
                inMemory,
                bounds.hiX - bounds.loX >= 3 && bounds.hiY - bounds.loY >= 3,
                &nine,
                table};
  EngineStatus status;
  if (inMemory) {
    status = SpansOnlyForm(v.walk, k, kCubicExtra, v.innerFirst, v.innerLast, v.innerSpans);
  } else if (kind == WarpBorderReplicate) {
    status = ReplicateForm(v.walk, k, kCubicExtra, v.y0, v.y1, v.innerFirst, v.innerLast,
                           v.innerSpans);
  } else {
    const int64_t written = OuterForm(v.walk, k, kCubicExtra, v.outerFirst, v.outerLast,
                                      v.outerSpans, v.innerFirst, v.innerLast, v.innerSpans);
    // The transparent form of the vector levels reports a tile it missed.
    status = (kind == WarpBorderTransparent && kPairs && written == 0) ? StatusNoOverlap
                                                                       : StatusOk;
  }
  if (spec->smoothEdge != 0) SmoothTile(v, spec);
  return status;
}

}  // namespace

EngineStatus PerspectiveCubicDriver(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, EnginePoint dstOffset, EngineSize tileSize,
                                    const WarpSpec* spec, const uint8_t* borderBytes, void* work) {
  // Flush-to-zero with underflow masked for the call; the three bits come
  // back as they were on every return.
  const uint32_t saved = GetMxcsr();
  SetMxcsrBits(0x8800, 0x8800);
  const EngineStatus status =
      CubicBody(src, srcStep, dst, dstStep, dstOffset, tileSize, spec, borderBytes, work);
  SetMxcsrBits(saved & 0x8810, 0x8810);
  return status;
}

KF_LEVEL_END
