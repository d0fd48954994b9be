// The warp spec: the caller-allocated record that a warp set-up fills once
// and every tile warp, the work-size query and the smooth-edge pass read.
// The block holds this 336-byte header, then the row span table, then (specs
// from 3x3 coefficients only) the outer row span table; the table pointers
// point into the block itself, so a built spec is valid only where it was
// built.
//
// Types and constants are level-independent. The small helpers that level
// code shares (border code, border pixel, origins) are defined inside the
// including level's namespace, as engine/core/numeric.h does.
#ifndef KF_ENGINE_WARP_WARP_SPEC_H
#define KF_ENGINE_WARP_WARP_SPEC_H

#include <cstddef>
#include <cstdint>

namespace kf {

// `magic`: 0 in specs from 3x3 coefficients (the header is cleared and the
// field never written); the quadrangle set-up writes the affine or the
// perspective value; the other two are written by nobody and refused by the
// work-size query.
inline constexpr int32_t WarpMagicAffine = 0x4B617394;
inline constexpr int32_t WarpMagicRefusedAffine = 0x4B617395;
inline constexpr int32_t WarpMagicPerspective = 0x4B617396;
inline constexpr int32_t WarpMagicRefusedPerspective = 0x4B617397;

// `interpolation`.
inline constexpr int32_t WarpInterpolationNearest = 1;
inline constexpr int32_t WarpInterpolationLinear = 2;
inline constexpr int32_t WarpInterpolationCubic = 6;

// `transformKind`.
inline constexpr int32_t WarpTransformAffine = 0;
inline constexpr int32_t WarpTransformPerspective = 1;

// `dataType`; the tile warps take only 8-bit.
inline constexpr int32_t WarpDataType8u = 1;
inline constexpr int32_t WarpDataType16u = 5;
inline constexpr int32_t WarpDataType16s = 7;
inline constexpr int32_t WarpDataType32f = 13;
inline constexpr int32_t WarpDataType64f = 19;

// `borderType`: a kind in the low four bits, in-memory side flags in the
// high four; exactly 0xF0 (every side in memory) is the kind 0.
inline constexpr int32_t WarpBorderReplicate = 1;
inline constexpr int32_t WarpBorderConstant = 6;
inline constexpr int32_t WarpBorderTransparent = 7;
inline constexpr int32_t WarpBorderInMemTop = 0x10;
inline constexpr int32_t WarpBorderInMemBottom = 0x20;
inline constexpr int32_t WarpBorderInMemLeft = 0x40;
inline constexpr int32_t WarpBorderInMemRight = 0x80;
inline constexpr int32_t WarpBorderInMem = 0xF0;

// One row of a row span table: the first and last destination column
// (inclusive) that the warped region covers in that row.
struct WarpSpan {
  int32_t first;
  int32_t last;
};

struct WarpSpec {
  int32_t magic;
  int32_t srcWidth;
  int32_t srcHeight;
  int32_t srcRoiX;
  int32_t srcRoiY;
  int32_t srcRoiWidth;
  int32_t srcRoiHeight;
  int32_t dstWidth;
  int32_t dstHeight;
  int32_t direction;
  int32_t transformKind;
  int32_t dataType;
  int32_t interpolation;
  double coeffs[9];  // destination to source, row-major
  int32_t outerFirstRow;  // outer table: -1/-2 when empty, 0/0 when absent
  int32_t outerLastRow;
  int32_t firstRow;  // row span table: -1/-2 when empty
  int32_t lastRow;
  int32_t smoothEdge;
  double cubicB;
  double cubicC;
  int32_t borderType;
  double borderValue[4];
  int32_t channels;
  const WarpSpan* outerSpans;  // entry of outerFirstRow, or null
  const WarpSpan* spans;       // entry of firstRow
  int32_t storedWarning;       // 0 or StatusNoOverlap
  const void* scaleResizeSpec;  // never set by a builder
  int32_t roiGiven;
  const void* exactTransform;  // never set by a builder
  double dstQuad[8];           // written only with smoothEdge
  int32_t orientation;         // written only with smoothEdge
  int32_t rangeTestRows;       // never set by a builder
};

inline constexpr int32_t WarpSpecHeaderSize = 336;
static_assert(sizeof(WarpSpec) == WarpSpecHeaderSize, "the size queries count 336 header bytes");
static_assert(offsetof(WarpSpec, coeffs) == 56 && offsetof(WarpSpec, cubicB) == 152 &&
                  offsetof(WarpSpec, borderValue) == 176 && offsetof(WarpSpec, dstQuad) == 264,
              "field order and widths as every warp issue expects");

}  // namespace kf

#ifdef KF_LEVEL
#include <emmintrin.h>

namespace kf {
namespace KF_LEVEL_NS {

// Border code of a tile warp: 0 for exactly 0xF0, else the low four bits,
// which must be replicate, constant or transparent; -1 for a refused value
// (above 255 taken unsigned, or another kind).
inline int32_t WarpBorderCode(int32_t borderType) {
  const uint32_t b = static_cast<uint32_t>(borderType);
  if (b > 255) return -1;
  if (b == static_cast<uint32_t>(WarpBorderInMem)) return 0;
  const int32_t kind = static_cast<int32_t>(b & 15);
  if (kind == WarpBorderReplicate || kind == WarpBorderConstant || kind == WarpBorderTransparent)
    return kind;
  return -1;
}

// The four border bytes: each double rounded to int32 with the current
// rounding mode (cvtsd2si: NaN and out-of-range give INT32_MIN), saturated
// to int16, then to 0..255.
inline void WarpBorderBytes(const double value[4], uint8_t out[4]) {
  const __m128i lo = _mm_unpacklo_epi32(_mm_cvtsi32_si128(_mm_cvtsd_si32(_mm_set_sd(value[0]))),
                                        _mm_cvtsi32_si128(_mm_cvtsd_si32(_mm_set_sd(value[1]))));
  const __m128i hi = _mm_unpacklo_epi32(_mm_cvtsi32_si128(_mm_cvtsd_si32(_mm_set_sd(value[2]))),
                                        _mm_cvtsi32_si128(_mm_cvtsd_si32(_mm_set_sd(value[3]))));
  const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi64(lo, hi), _mm_setzero_si128());
  const uint32_t packed = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  __builtin_memcpy(out, &packed, 4);
}

// Address of pixel (0, 0) of an image given the address of pixel (x, y):
// formed as integers, since a hostile offset can step outside any object
// (only in-image addresses are ever dereferenced).
inline uintptr_t WarpOriginAddress(const void* at, int64_t step, int64_t x, int64_t y,
                                   int64_t bytesPerPixel) {
  return reinterpret_cast<uintptr_t>(at) - static_cast<uintptr_t>(y) * static_cast<uintptr_t>(step) -
         static_cast<uintptr_t>(x) * static_cast<uintptr_t>(bytesPerPixel);
}

// Source pixel (0, 0) from the source argument of a tile warp, which
// addresses the first pixel of the spec's source region.
inline uintptr_t WarpSourceOrigin(const uint8_t* src, int64_t srcStep, const WarpSpec& spec) {
  return WarpOriginAddress(src, srcStep, spec.srcRoiX, spec.srcRoiY, spec.channels);
}

// Destination pixel (0, 0) from the tile's first pixel.
inline uintptr_t WarpDestinationOrigin(const uint8_t* dst, int64_t dstStep, int64_t tileX,
                                       int64_t tileY, int64_t channels) {
  return WarpOriginAddress(dst, dstStep, tileX, tileY, channels);
}

}  // namespace KF_LEVEL_NS
}  // namespace kf
#endif  // KF_LEVEL

#endif  // KF_ENGINE_WARP_WARP_SPEC_H
