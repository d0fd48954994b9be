// Lagrange-cubic warp rows: each row's source points go into the caller's
// map buffer (x then y) and the remap cubic row of this level interpolates
// them over the region (-1, -1, xMax + 1, yMax + 1), so the warp shares the
// remap's weights and rounding.
#include <cmath>
#include <cstdint>

#include "engine/core/level.h"
#include "engine/remap/cubic.h"
#include "engine/warp/warp_rows.h"

KF_LEVEL_BEGIN

namespace {

// Narrows the double through an SSE scalar conversion, which rounds under the current MXCSR mode
// (nearest by default).
inline float ToFloatNearest(double v) {
  return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(v)));
}

template <class T, class Row>
void CubicRows(const void* src, void* dst, int32_t srcStep, int32_t dstStep, int32_t yFirst,
               int32_t yLast, const WarpSpan* spans, const double* c, int32_t xMax,
               int32_t yMax, float* map, int64_t bpp, Row row) {
  // Returns when yLast < yFirst. The difference is computed in 64 bits so that it cannot overflow.
  if (static_cast<int64_t>(yLast) - yFirst < 0) return;
  const int64_t rows = static_cast<int64_t>(yLast) - yFirst;
  double rx, ry;
  // This is the source point of column 0 in row yFirst, fused at levels 4 and up. It moves by (c1,
  // c4) per row.
  if constexpr (KF_LEVEL >= 4) {
    rx = std::fma(c[1], static_cast<double>(yFirst), c[2]);
    ry = std::fma(c[4], static_cast<double>(yFirst), c[5]);
  } else {
    rx = c[1] * yFirst + c[2];
    ry = c[4] * yFirst + c[5];
  }
  for (int64_t i = 0; i <= rows; ++i) {
    const WarpSpan span = spans[i];
    // Widened so that a span over the whole 32-bit range cannot wrap.
    const int64_t w64 = static_cast<int64_t>(span.last) - span.first + 1;
    // Clamps the width to 0..INT32_MAX. The map buffer needs room for 2·w floats: x at [0, w) and
    // y at [w, 2w).
    const int32_t w = w64 > 0 ? static_cast<int32_t>(w64 > INT32_MAX ? INT32_MAX : w64) : 0;
    if (w > 0) {
      double X, Y;
      if constexpr (KF_LEVEL >= 4) {
        X = std::fma(c[0], static_cast<double>(span.first), rx);
        Y = std::fma(c[3], static_cast<double>(span.first), ry);
      } else {
        X = c[0] * span.first + rx;
        Y = c[3] * span.first + ry;
      }
      // Steps by (c0, c3) per pixel from the span's first point and rounds each point to float
      // separately.
      for (int32_t k = 0; k < w; ++k) {
        map[k] = ToFloatNearest(X);
        map[static_cast<int64_t>(w) + k] = ToFloatNearest(Y);
        X += c[0];
        Y += c[3];
      }
    }
    // Points at pixel span.first of output row i. bpp is the pixel size in bytes, for example 12
    // for 32f C3.
    T* out = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(dst) +
                                  static_cast<uintptr_t>(i * dstStep + span.first * bpp));
    // The remap row is called for every row, with w = 0 when the span is empty. The region runs
    // from (-1, -1) to (xMax + 1, yMax + 1).
    row(static_cast<const T*>(src), srcStep, out, map, map + w, w, -1, -1, xMax + 1, yMax + 1,
        xMax, yMax);
    rx += c[1];
    ry += c[4];
  }
}

}  // namespace

#define KF_CUBIC_ROW(type, T, lay, bpp, callee)                                           \
  void WarpRowCubic_##type##_##lay(KF_WARP_ROW_PARAMS) {                                  \
    CubicRows<T>(src, dst, srcStep, dstStep, yFirst, yLast, spans, coeffs, xMax, yMax,    \
                 mapBuffer, bpp, callee);                                                 \
  }

// Wraps a generic strided remap function into the twelve-argument row shape by appending n as its
// last two arguments.
#define KF_CUBIC_STRIDED(fn, T, n)                                                         \
  [](const T* s, int32_t ss, T* d, const float* mx, const float* my, int32_t w, int32_t a, \
     int32_t b, int32_t e, int32_t f, int32_t g, int32_t h) {                              \
    fn(s, ss, d, mx, my, w, a, b, e, f, g, h, n, n);                                       \
  }

// The fourth argument is channels times sample bytes: 1, 3 and 4 for 8u, 4, 12 and 16 for 32f, and
// 2, 6 and 8 for 16u.
KF_CUBIC_ROW(8u, uint8_t, C1, 1, RemapRowCubic_8u_C1)
KF_CUBIC_ROW(8u, uint8_t, C3, 3, RemapRowCubic_8u_C3)
KF_CUBIC_ROW(8u, uint8_t, C4, 4, RemapRowCubic_8u_C4)
KF_CUBIC_ROW(32f, float, C1, 4, KF_CUBIC_STRIDED(RemapRowCubic_32f, float, 1))
KF_CUBIC_ROW(32f, float, C3, 12, KF_CUBIC_STRIDED(RemapRowCubic_32f, float, 3))
KF_CUBIC_ROW(32f, float, C4, 16, KF_CUBIC_STRIDED(RemapRowCubic_32f, float, 4))
#if KF_LEVEL == 0
KF_CUBIC_ROW(16u, uint16_t, C1, 2, KF_CUBIC_STRIDED(RemapRowCubic_16u, uint16_t, 1))
KF_CUBIC_ROW(16u, uint16_t, C3, 6, KF_CUBIC_STRIDED(RemapRowCubic_16u, uint16_t, 3))
KF_CUBIC_ROW(16u, uint16_t, C4, 8, KF_CUBIC_STRIDED(RemapRowCubic_16u, uint16_t, 4))
#else
KF_CUBIC_ROW(16u, uint16_t, C1, 2, RemapRowCubic_16u_C1)
KF_CUBIC_ROW(16u, uint16_t, C3, 6, RemapRowCubic_16u_C3)
KF_CUBIC_ROW(16u, uint16_t, C4, 8, RemapRowCubic_16u_C4)
#endif

KF_LEVEL_END
