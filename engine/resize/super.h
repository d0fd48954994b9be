// Super-sampling (area-averaging) shrink, shared by its level sources: the
// tile description every kernel receives, the kernels of one level, and the
// small helpers they share (conversion to bytes, the y-period row loop).
//
// Include from level sources only, after the engine headers; everything sits
// in kf::KF_LEVEL_NS.
#ifndef KF_ENGINE_RESIZE_SUPER_H
#define KF_ENGINE_RESIZE_SUPER_H

#include <immintrin.h>

#include <cstdint>

#include "engine/core/level.h"
#include "engine/resize/float_simd.h"
#include "engine/resize/resize_spec.h"

KF_LEVEL_BEGIN

// Float rows a tile holds at once. A y period can have as many destination
// rows as the picture (coprime heights); holding at most this many and
// accumulating the rest of the period in further rounds gives the same bytes,
// since each destination row sums its own source rows from a cleared row.
inline constexpr uint32_t SuperMaxRowsHeld = 32;

struct EngineSize64 {
  int64_t width, height;
};

// Taps per destination position of one reduced ratio.
inline uint32_t SuperTaps(uint32_t srcPeriod, uint32_t dstPeriod) {
  uint32_t r = srcPeriod % dstPeriod;
  return srcPeriod / dstPeriod + (r == 0 ? 0u : r == 1 ? 1u : 2u);
}

// One tile as the driver hands it to a kernel. `src` is the absolute form
// (pixel (X, Y) of the picture at src + Y * srcStep + 4 * X); the others are
// derived from it where a kernel needs them.
struct SuperTile {
  const uint8_t* src;
  int64_t srcStep;
  uint32_t srcX0, srcCols;  // the source window's columns
  uint8_t* dst;             // the tile's first pixel
  int64_t dstStep;
  uint32_t x, y, w, h;  // the tile, cut to the destination
  uint32_t dstLenX;     // the destination width
  uint32_t dstPY, srcPY, tapsY;
  uint32_t dstPX, srcPX, tapsX;
  float factor;
  const int32_t* yIdx;
  const int32_t* xIdx;
  const float* yW;
  const float* xW;
  float* floatRows;
  float** rowPointers;
  int64_t floatCount;  // floats of all float rows held
  uint32_t rowsHeld;   // float rows (at most SuperMaxRowsHeld)
};

// ---- Kernels (one set per level) -------------------------------------------

void SuperAccumulateRows(const uint8_t* rowBase, int64_t srcStep, uint32_t count, uint32_t tapsY,
                         uint32_t first, uint32_t end, const int32_t* yIdx, const float* yW,
                         float* const* rowPointers);
void SuperKernelAnyRatio(const SuperTile& t);
void SuperKernelVertical(const SuperTile& t);
void SuperKernelHorizontal(const SuperTile& t);
// Per-ratio kernels (levels 1 to 5); false when this level has none for the
// tile's x ratio, and the driver then uses SuperKernelAnyRatio.
bool SuperKernelByRatio(const SuperTile& t);

// ---- Conversion to bytes -----------------------------------------------------

// Single values and single pixels convert with SaturateRounded and
// StorePixel of engine/resize/float_simd.h.

// Sixteen scaled values to sixteen bytes.
inline void SuperStore16(uint8_t* out, __m128 a, __m128 b, __m128 c, __m128 d) {
  __m128i lo = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
  __m128i hi = _mm_packs_epi32(_mm_cvtps_epi32(c), _mm_cvtps_epi32(d));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
}

// ---- Multiply-add of the level ------------------------------------------------

// a * b + c: one rounding at levels 4 and 5, the product rounded first below.
inline __m128 SuperMulAdd(__m128 a, __m128 b, __m128 c) {
#if KF_LEVEL >= 4
  return _mm_fmadd_ps(a, b, c);
#else
  return _mm_add_ps(_mm_mul_ps(a, b), c);
#endif
}
inline float SuperMulAdd(float a, float b, float c) {
  return _mm_cvtss_f32(SuperMulAdd(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
}

// ---- The y-period row loop ------------------------------------------------------

inline void SuperClearFloats(float* p, int64_t n) {
  int64_t i = 0;
#if KF_LEVEL >= 3
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(p + i, _mm256_setzero_ps());
#endif
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(p + i, _mm_setzero_ps());
  for (; i < n; ++i) p[i] = 0.0f;
}

// Walks the tile's rows period by period (at most rowsHeld rows per round):
// clears the float rows, accumulates the vertical sums of the round's
// destination rows from the source window and hands each float row with its
// destination row to rowPass(const float* row, uint8_t* out).
template <typename RowPass>
inline void SuperRowLoop(const SuperTile& t, RowPass rowPass) {
  if (t.h == 0) return;
  const uint32_t yEnd = t.y + t.h;
  uint32_t v = t.y;
  const uint8_t* base = t.src + t.srcStep * static_cast<int64_t>(t.srcPY) * (v / t.dstPY) +
                        4 * static_cast<int64_t>(t.srcX0);
  uint8_t* out = t.dst;
  while (v < yEnd) {
    const uint32_t j0 = v % t.dstPY;
    const uint32_t j1 = yEnd < v - j0 + t.dstPY ? yEnd % t.dstPY : t.dstPY;
    for (uint32_t c0 = j0; c0 < j1; c0 += t.rowsHeld) {
      const uint32_t c1 = j1 - c0 > t.rowsHeld ? c0 + t.rowsHeld : j1;
      SuperClearFloats(t.floatRows, t.floatCount);
      SuperAccumulateRows(base, t.srcStep, 4 * t.srcCols, t.tapsY, t.tapsY * c0, t.tapsY * c1,
                          t.yIdx, t.yW, t.rowPointers);
      for (uint32_t k = 0; k < c1 - c0; ++k) {
        rowPass(t.rowPointers[k], out);
        out += t.dstStep;
      }
    }
    v += t.dstPY - j0;
    base += t.srcStep * static_cast<int64_t>(t.srcPY);
  }
}

KF_LEVEL_END

#endif  // KF_ENGINE_RESIZE_SUPER_H
