// Catmull-Rom remap cells of this level, normal edges (see catmull_rom.h).
#include <cstdint>

#include "engine/core/level.h"
#include "engine/remap/catmull_rom.h"
#include "engine/remap/catmull_rom_blocks.h"
#include "engine/remap/catmull_rom_point.h"
#include "engine/remap/catmull_rom_testing.h"

// Everything from here to KF_LEVEL_END sits in the level namespace, so each level object compiles
// its own row helpers, cells and testing table under the same names.
KF_LEVEL_BEGIN

namespace {

// One destination row: points outside the ROI (a NaN fails every test) keep
// their pixel; the rest are computed by CatmullRomPoint.
template <class Px, class Layout>
inline void CatmullRomRow(const typename Px::Sample* src, int32_t srcStep,
                          typename Px::Sample* dstRow, const typename Px::Map* xRow,
                          const typename Px::Map* yRow, int32_t width,
                          const RemapBounds<typename Px::Map>& b, int32_t srcXmax,
                          int32_t srcYmax) {
  for (int32_t j = 0; j < width; ++j) {
    const typename Px::Map x = xRow[j], y = yRow[j];
    if (!RemapInsideRoi(x, y, b)) continue;
    // The destination pixel is addressed as j × stride in 64 bits; CatmullRomPoint then chooses
    // the interior sum or the clamped helper for the point.
    CatmullRomPoint<Px, Layout>(src, srcStep, dstRow + int64_t{j} * Layout::stride, x, y,
                                srcXmax, srcYmax);
  }
}

#if KF_LEVEL >= 4
// The hot rows at levels 4 and 5 (8u and 32f four-sample, 32f C1): eight points are
// located together (ROI test, tap start, fractions, interior test, each the
// scalar operation lane by lane); when all eight are interior they are
// computed together in 256-bit vectors (EightChannels, EightC1). Any other
// block and the ragged end go point by point.
#if KF_LEVEL >= 5
KF_AVX512_WARNINGS_OFF
#endif
inline __m256i TapStarts(__m256 v) {
#if KF_LEVEL >= 5
  // The same conversions and sum, eight doubles in one vector.
  return _mm512_cvttpd_epi32(_mm512_add_pd(_mm512_cvtps_pd(v), _mm512_set1_pd(1e-7)));
#else
  // 1e-7 is added in double, as LocateCatmullRomPoint and ClampTapIndices4 do, so the vector tap
  // start equals the scalar one: x = 2.75 gives 2.7500001, truncated to 2, fraction 0.75.
  const __m256d tiny = _mm256_set1_pd(1e-7);
  // Four floats fill a 256-bit vector only as doubles, so the eight lanes are widened and
  // truncated in two halves of four.
  const __m128i lo = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), tiny));
  const __m128i hi = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), tiny));
  // Lanes 0 to 3 come from the low half, so lane k still belongs to point k.
  return _mm256_setr_m128i(lo, hi);
#endif
}
#if KF_LEVEL >= 5
KF_AVX512_WARNINGS_ON
#endif

#if KF_LEVEL >= 5
// Addresses src + row x srcStep + column x pixel bytes of eight points,
// formed in 64 bits and left in memory: read back one by one, they are then
// one load each, where the compiler would otherwise extract every lane from
// the register (two shuffle-unit operations a lane, on the busy units).
// (Level 4 measured faster with the compiler's own extraction.)
template <class Px, class Layout>
inline void EightAddresses(const typename Px::Sample* src, int32_t srcStep, __m256i col,
                           __m256i row, const typename Px::Sample* out[8]) {
  // A pixel is 4 bytes (8u four-sample, 32f C1) or 16 bytes (32f C4/AC4), so the column offset is
  // a shift by 2 or 4; the assert rejects any other pixel size.
  constexpr int kShift = Layout::stride * sizeof(typename Px::Sample) == 16 ? 4 : 2;
  static_assert(Layout::stride * sizeof(typename Px::Sample) == (1u << kShift));
  const __m256i step = _mm256_set1_epi64x(srcStep);
  const __m256i base = _mm256_set1_epi64x(static_cast<int64_t>(reinterpret_cast<uintptr_t>(src)));
  auto half = [&](__m128i x, __m128i y) {
    // _mm256_mul_epi32 multiplies the sign-extended low 32 bits of each lane into a full 64-bit
    // product, so a negative or INT_MIN row yields a negative offset rather than a wrapped 32-bit
    // one.
    const __m256i rows = _mm256_mul_epi32(_mm256_cvtepi32_epi64(y), step);
    const __m256i cols = _mm256_slli_epi64(_mm256_cvtepi32_epi64(x), kShift);
    return _mm256_add_epi64(base, _mm256_add_epi64(rows, cols));
  };
  // Each half yields four 64-bit addresses, stored as out[0..3] and then out[4..7].
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      half(_mm256_castsi256_si128(col), _mm256_castsi256_si128(row)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4),
                      half(_mm256_extracti128_si256(col, 1), _mm256_extracti128_si256(row, 1)));
  // The empty asm with a memory clobber makes the compiler treat out as written and read through
  // memory, so the later per-point reads stay plain loads instead of lane extractions from the
  // register.
  asm volatile("" : : "r"(out) : "memory");
}
#endif

// A rotated map walks the source diagonally, where the hardware's stride
// prefetch does not follow: the tap rows of the points 32 ahead are
// requested early. Only the lowest tap row is new to the cache (the rows
// above were read for the previous destination row); an estimate of the
// address serves, and a prefetch never faults. (A point that later fails
// the region test may give INT_MIN here: the sums are 64-bit, and such an
// address is only hinted, never read.)
template <class Px, class Layout>
inline void PrefetchBottomRows(const typename Px::Sample* src, int32_t srcStep, const float* xs,
                               const float* ys) {
#if KF_LEVEL >= 5
  // The hinted tap is the bottom-left one: column trunc(x) - 1 and row trunc(y) + 2, truncated in
  // float without the 1e-7, which is close enough for a prefetch.
  const __m256i cx = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_loadu_ps(xs)), _mm256_set1_epi32(1));
  const __m256i cy = _mm256_add_epi32(_mm256_cvttps_epi32(_mm256_loadu_ps(ys)), _mm256_set1_epi32(2));
  alignas(32) const typename Px::Sample* at[8];
  EightAddresses<Px, Layout>(src, srcStep, cx, cy, at);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) _mm_prefetch(reinterpret_cast<const char*>(at[k]), _MM_HINT_T0);
#else
  // Level 4 forms the same bottom-left address point by point with 64-bit products, since it does
  // not use EightAddresses.
  const __m256i cx = _mm256_cvttps_epi32(_mm256_loadu_ps(xs));
  const __m256i cy = _mm256_cvttps_epi32(_mm256_loadu_ps(ys));
  alignas(32) int32_t ix[8], iy[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(ix), cx);
  _mm256_store_si256(reinterpret_cast<__m256i*>(iy), cy);
  const uintptr_t base = reinterpret_cast<uintptr_t>(src);
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    const uintptr_t at = base + static_cast<uintptr_t>((int64_t{iy[k]} + 2) * srcStep) +
                         static_cast<uintptr_t>((int64_t{ix[k]} - 1) * Layout::stride *
                                                int64_t{sizeof(typename Px::Sample)});
    _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
  }
#endif
}

// xRow and yRow are float here, so only types whose map is float can be routed to this row.
template <class Px, class Layout>
inline void CatmullRomRowEights(const typename Px::Sample* src, int32_t srcStep,
                                typename Px::Sample* dstRow, const float* xRow,
                                const float* yRow, int32_t width, const RemapBounds<float>& b,
                                int32_t srcXmax, int32_t srcYmax) {
  using S = typename Px::Sample;
  const __m256 x0 = _mm256_set1_ps(b.x0), x1 = _mm256_set1_ps(b.x1), y0 = _mm256_set1_ps(b.y0),
               y1 = _mm256_set1_ps(b.y1);
  const __m256i zero = _mm256_setzero_si256();
  // 1 <= i <= max - 2, as i > 0 and i < max - 1 (max - 1 never wraps: max >= 3).
  const __m256i xEnd = _mm256_set1_epi32(srcXmax - 1), yEnd = _mm256_set1_epi32(srcYmax - 1);
#if KF_LEVEL < 5
  alignas(32) int32_t ix[8], iy[8];
#endif
  // j lives outside the loop so the tail loop resumes where the blocks of eight stop: width 21
  // runs blocks at 0 and 8, then points 16 to 20 one by one.
  int32_t j = 0;
  for (; j + 8 <= width; j += 8) {
    const __m256 x = _mm256_loadu_ps(xRow + j), y = _mm256_loadu_ps(yRow + j);
    // The ordered comparisons are false for NaN, so a NaN coordinate leaves its lane outside,
    // exactly as RemapInsideRoi does.
    const __m256 inside = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(x, x0, _CMP_GE_OQ), _mm256_cmp_ps(x, x1, _CMP_LE_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(y, y0, _CMP_GE_OQ), _mm256_cmp_ps(y, y1, _CMP_LE_OQ)));
    if (_mm256_movemask_ps(inside) == 0xFF) {
      // The prefetch reads xRow and yRow at j + 32 to j + 39, so it runs only while those eight
      // entries exist.
      if (j + 40 <= width) PrefetchBottomRows<Px, Layout>(src, srcStep, xRow + j + 32, yRow + j + 32);
      const __m256i cx = TapStarts(x), cy = TapStarts(y);
      // cx > 0 and cx < srcXmax - 1 give 1 <= cx <= srcXmax - 2, the scalar interior test: with
      // srcXmax = 9 the taps cx - 1 to cx + 2 span columns 0 to 9.
      const __m256i interior = _mm256_and_si256(
          _mm256_and_si256(_mm256_cmpgt_epi32(cx, zero), _mm256_cmpgt_epi32(xEnd, cx)),
          _mm256_and_si256(_mm256_cmpgt_epi32(cy, zero), _mm256_cmpgt_epi32(yEnd, cy)));
      // The byte mask is -1 only when all 32 bytes, that is all eight lanes, passed; one border
      // point sends the whole block to the point-by-point path.
      if (_mm256_movemask_epi8(interior) == -1) {
        // Fractions are x - float(cx) in single precision, as LocateCatmullRomPoint computes them
        // for float maps.
        const __m256 fx = _mm256_sub_ps(x, _mm256_cvtepi32_ps(cx));
        const __m256 fy = _mm256_sub_ps(y, _mm256_cvtepi32_ps(cy));
#if KF_LEVEL >= 5
        alignas(32) const S* blocks[8];
        const __m256i one = _mm256_set1_epi32(1);
        // The block pointer of each point is tap (cx - 1, cy - 1), the top-left of its 4x4
        // neighbourhood.
        EightAddresses<Px, Layout>(src, srcStep, _mm256_sub_epi32(cx, one),
                                   _mm256_sub_epi32(cy, one), blocks);
#else
        _mm256_store_si256(reinterpret_cast<__m256i*>(ix), cx);
        _mm256_store_si256(reinterpret_cast<__m256i*>(iy), cy);
        const S* blocks[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
          blocks[k] = catmull_rom_detail::StepBytes(src, int64_t{iy[k] - 1} * srcStep) +
                      int64_t{ix[k] - 1} * Layout::stride;
#endif
        // Only 32f C1 reaches this branch, since 8u is routed here only with a four-sample stride.
        if constexpr (Layout::layout == RemapLayoutC1) {
          catmull_rom_point_detail::EightC1(blocks, srcStep, dstRow + j, fx, fy);
#if KF_LEVEL >= 5
        } else if constexpr (Px::type == RemapType8u && Layout::written == 4) {
          // written == 4 means every byte of the eight pixels is stored, so EightBytesC4 writes
          // all 32 bytes in one store from dstRow + 4j.
          catmull_rom_point_detail::EightBytesC4(blocks, srcStep, dstRow + int64_t{j} * 4, fx,
                                                 fy);
#endif
        } else {
          // Other layouts get one destination pointer per point, because AC4 and 32f pixels are
          // written pixel by pixel.
          S* pixels[8];
#pragma GCC unroll 8
          for (int k = 0; k < 8; ++k) pixels[k] = dstRow + int64_t{j + k} * Layout::stride;
          catmull_rom_point_detail::EightChannels<Px, Layout>(blocks, srcStep, pixels, fx, fy);
        }
        // The vector path has written all eight pixels, so the scalar fallback below must be
        // skipped.
        continue;
      }
    } else if (_mm256_movemask_ps(inside) == 0) {
      // With no lane inside the ROI nothing is read or written, and all eight pixels keep their
      // value.
      continue;
    }
    // A mixed block, or one with a point whose taps leave the image, is redone point by point;
    // CatmullRomPoint locates each point again and picks interior or clamped.
    for (int k = 0; k < 8; ++k) {
      const float xs = xRow[j + k], ys = yRow[j + k];
      if (RemapInsideRoi(xs, ys, b))
        CatmullRomPoint<Px, Layout>(src, srcStep, dstRow + int64_t{j + k} * Layout::stride, xs,
                                    ys, srcXmax, srcYmax);
    }
  }
  // The last width mod 8 points, or the whole row when width < 8.
  for (; j < width; ++j) {
    const float xs = xRow[j], ys = yRow[j];
    if (RemapInsideRoi(xs, ys, b))
      CatmullRomPoint<Px, Layout>(src, srcStep, dstRow + int64_t{j} * Layout::stride, xs, ys,
                                  srcXmax, srcYmax);
  }
}
#endif

// The row of this level.
template <class Px, class Layout>
inline void CatmullRomRowOfLevel(const typename Px::Sample* src, int32_t srcStep,
                                 typename Px::Sample* dstRow, const typename Px::Map* xRow,
                                 const typename Px::Map* yRow, int32_t width,
                                 const RemapBounds<typename Px::Map>& b, int32_t srcXmax,
                                 int32_t srcYmax) {
#if KF_LEVEL >= 4
  // The eight-point row serves 8u C4/AC4 and 32f C1, C4 and AC4; 32f C3 and every 16u, 16s and 64f
  // layout use the plain row.
  if constexpr ((Px::type == RemapType8u && Layout::stride == 4) ||
                (Px::type == RemapType32f && Layout::layout != RemapLayoutC3)) {
    CatmullRomRowEights<Px, Layout>(src, srcStep, dstRow, xRow, yRow, width, b, srcXmax,
                                    srcYmax);
    return;
  }
#endif
  CatmullRomRow<Px, Layout>(src, srcStep, dstRow, xRow, yRow, width, b, srcXmax, srcYmax);
}

#if KF_LEVEL == 0
// Level 0 walks the whole rectangle itself.
template <class Px, class Layout>
void CatmullRomWholeCell(const void* src, int32_t srcStep, void* dst, int32_t dstStep,
                         const void* xMap, int32_t xMapStep, const void* yMap, int32_t yMapStep,
                         int32_t dstWidth, int32_t dstHeight, int32_t roiXmin, int32_t roiYmin,
                         int32_t roiXmax, int32_t roiYmax, int32_t srcXmax, int32_t srcYmax) {
  using S = typename Px::Sample;
  using M = typename Px::Map;
  // An empty rectangle returns before any bounds are built or any row is addressed.
  if (dstWidth <= 0 || dstHeight <= 0) return;
  // The ROI bounds are built once and shared by every row.
  const RemapBounds<M> b = MakeRemapBounds<M>(roiXmin, roiYmin, roiXmax, roiYmax);
  for (int32_t i = 0; i < dstHeight; ++i)
    CatmullRomRow<Px, Layout>(static_cast<const S*>(src), srcStep,
                              RemapRowAt(static_cast<S*>(dst), dstStep, i),
                              RemapRowAt(static_cast<const M*>(xMap), xMapStep, i),
                              RemapRowAt(static_cast<const M*>(yMap), yMapStep, i), dstWidth, b,
                              srcXmax, srcYmax);
}
#endif

}  // namespace

#if KF_LEVEL >= 1
// The row kernels of levels 1 to 5.
#define KF_REMAP_CATMULL_ROM_ROW(T, L)                                                       \
  void RemapRowCatmullRom_##T##_##L(const Px##T::Sample* src, int32_t srcStep,               \
                                    Px##T::Sample* dstRow, const Px##T::Map* xRow,           \
                                    const Px##T::Map* yRow, int32_t width, int32_t roiXmin,  \
                                    int32_t roiYmin, int32_t roiXmax, int32_t roiYmax,       \
                                    int32_t srcXmax, int32_t srcYmax) {                      \
    if (width <= 0) return;                                                                  \
    CatmullRomRowOfLevel<Px##T, Layout##L>(                                                  \
        src, srcStep, dstRow, xRow, yRow, width,                                             \
        MakeRemapBounds<Px##T::Map>(roiXmin, roiYmin, roiXmax, roiYmax), srcXmax, srcYmax);  \
  }                                                                                          \
  void RemapCatmullRom_##T##_##L(                                                            \
      const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,        \
      int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,                \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax, \
      int32_t srcXmax, int32_t srcYmax) {                                                    \
    RowLoopCell<&RemapRowCatmullRom_##T##_##L>(src, srcStep, dst, dstStep, xMap, xMapStep,   \
                                               yMap, yMapStep, dstWidth, dstHeight, roiXmin, \
                                               roiYmin, roiXmax, roiYmax, srcXmax, srcYmax); \
  }
// Defines a row kernel and a cell for each of the 20 type and layout pairs; each cell passes its
// row kernel to RowLoopCell, which walks the rectangle.
KF_REMAP_CATMULL_ROM_NAMES(KF_REMAP_CATMULL_ROM_ROW)
#undef KF_REMAP_CATMULL_ROM_ROW
#else
#define KF_REMAP_CATMULL_ROM_WHOLE(T, L)                                                       \
  void RemapCatmullRom_##T##_##L(                                                              \
      const void* src, int32_t srcStep, void* dst, int32_t dstStep, const void* xMap,          \
      int32_t xMapStep, const void* yMap, int32_t yMapStep, int32_t dstWidth,                  \
      int32_t dstHeight, int32_t roiXmin, int32_t roiYmin, int32_t roiXmax, int32_t roiYmax,   \
      int32_t srcXmax, int32_t srcYmax) {                                                      \
    CatmullRomWholeCell<Px##T, Layout##L>(src, srcStep, dst, dstStep, xMap, xMapStep, yMap,    \
                                          yMapStep, dstWidth, dstHeight, roiXmin, roiYmin,     \
                                          roiXmax, roiYmax, srcXmax, srcYmax);                 \
  }
KF_REMAP_CATMULL_ROM_NAMES(KF_REMAP_CATMULL_ROM_WHOLE)
#undef KF_REMAP_CATMULL_ROM_WHOLE
#endif

namespace {
#if KF_LEVEL == 0
// Block exists only at level 0, so only level 0 wraps it for the testing table.
template <class S, class F>
void BlockForTesting(const S* block, int32_t srcStep, int32_t stride, S* dst, int32_t channels,
                     F fx, F fy) {
  catmull_rom_detail::Block<S, F>(block, srcStep, stride, dst, channels, fx, fy);
}
#define KF_BLOCK_FOR_TESTING(S, F) &BlockForTesting<S, F>
#else
// At levels 1 to 5 the table's five block entries are null, and a caller must check before calling
// one.
#define KF_BLOCK_FOR_TESTING(S, F) nullptr
#endif
// ClampedBlock exists at every level, so these entries are always filled and reproduce this
// level's order of operations.
template <class S, class F>
void ClampedForTesting(const S* block, int32_t srcStep, int32_t stride, S* dst, int32_t channels,
                       F fx, F fy, const int32_t* xo, const int32_t* yo) {
  catmull_rom_detail::ClampedBlock<S, F>(block, srcStep, stride, dst, channels, fx, fy, xo, yo);
}
// Exposes this level's tap clamping through a function pointer.
void ClampForTesting(double x, int32_t n, int32_t taps[4]) { ClampTapIndices4(x, n, taps); }
}  // namespace

// A namespace-scope const object has internal linkage in C++; the extern declaration gives the
// table external linkage so other objects can reach it.
extern const CatmullRomHelpers CatmullRomHelpersForTesting;
// Aggregate initialisation follows declaration order: the clamp, then block and clamped entries,
// each in the order 8u, 16u, 16s, 32f, 64f.
const CatmullRomHelpers CatmullRomHelpersForTesting = {
    &ClampForTesting,
    KF_BLOCK_FOR_TESTING(uint8_t, float),
    KF_BLOCK_FOR_TESTING(uint16_t, float),
    KF_BLOCK_FOR_TESTING(int16_t, float),
    KF_BLOCK_FOR_TESTING(float, float),
    KF_BLOCK_FOR_TESTING(double, double),
    &ClampedForTesting<uint8_t, float>,
    &ClampedForTesting<uint16_t, float>,
    &ClampedForTesting<int16_t, float>,
    &ClampedForTesting<float, float>,
    &ClampedForTesting<double, double>,
};
#undef KF_BLOCK_FOR_TESTING

// Closes the level namespace opened at KF_LEVEL_BEGIN.
KF_LEVEL_END
