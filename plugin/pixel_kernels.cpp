// Portable and SSE2 forms of the pixel row kernels. The AVX2 form lives in
// pixel_kernels_avx2.cpp, the only source built with AVX2 enabled.
#include "plugin/pixel_kernels.h"

#include <emmintrin.h>

#include <cstring>

namespace kf::plugin {
namespace {

// memcpy reads four bytes in host order with no alignment or aliasing demand. On a little-endian
// host, byte 3 (the alpha byte) becomes bits 24 to 31, which is why s >> 24 and src[3] name the
// same alpha.
inline uint32_t LoadPixel(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StorePixel(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Round-to-nearest (halves up) of sum / A for 0 <= sum <= 255 * A, A >= 1:
// a floor reciprocal gives the quotient or one less, and the remainder puts
// both right.
inline uint32_t DivideRounded(uint32_t sum, uint32_t alpha, const int32_t* reciprocal) {
  // Without a table the division is exact: (2*sum + A) / (2*A) is floor(sum/A + 1/2). For sum =
  // 300 and A = 200 this gives 800 / 400 = 2, so 1.5 rounds up.
  if (!reciprocal) return (2 * sum + alpha) / (2 * alpha);
  const uint32_t q0 = (sum * static_cast<uint32_t>(reciprocal[alpha])) >> 16;
  // r = sum - q0*A lies in [0, 2A). With a correct q0, one is added when 2r >= A. With q0 one
  // short, 2r >= 2A adds the missing one, and 2r >= 3A adds the rounding. For sum = 300 and A =
  // 200, q0 = 1 gives 2r = 200 and a result of 2; q0 = 0 gives 2r = 600, which passes both tests,
  // also giving 2.
  const uint32_t twiceRest = 2 * (sum - q0 * alpha);
  return q0 + (twiceRest >= alpha) + (twiceRest >= 3 * alpha);
}

// x / 255 rounded to nearest for 0 <= x <= 65025.
inline uint32_t DivideBy255(uint32_t x) { return (x + ((x + 128) >> 8) + 128) >> 8; }

// This is the over operator on straight alpha: g = da*(255 - sa)/255 rounded, the new alpha is sa
// + g, and each channel is (src*sa + dst*g)/alpha. For sa = 128, da = 255, src = 200 and dst =
// 100: g = 255 - 128 = 127, alpha = 255, and 38300/255 rounds to 150.
void OverBlendPixelsC(uint8_t* dst, const uint8_t* src, int32_t count,
                      const int32_t* reciprocal) {
  for (int32_t i = 0; i < count; ++i, src += 4, dst += 4) {
    const uint32_t sa = src[3], da = dst[3];
    // Exact identities of the blend, and the common case of picture layers.
    if (sa == 0) continue;
    if (sa == 255) {
      std::memcpy(dst, src, 4);
      continue;
    }
    const uint32_t g = da - DivideBy255(da * sa);
    const uint32_t alpha = sa + g;
    if (alpha == 0) continue;  // both transparent: nothing to add
    for (int c = 0; c < 3; ++c)
      dst[c] = static_cast<uint8_t>(DivideRounded(src[c] * sa + dst[c] * g, alpha, reciprocal));
    // sa + da - round(da*sa/255) never exceeds 255, so the byte store cannot wrap.
    dst[3] = static_cast<uint8_t>(alpha);
  }
}

// Shuffle control 0xFF picks 16-bit lane 3 of each 64-bit half. Each pixel's alpha (lanes 3 and 7)
// therefore fills all four of that pixel's lanes.
inline __m128i BroadcastAlpha16(__m128i v) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF);
}

// Two pixels (as 16-bit lanes) of the alpha blend.
inline __m128i AlphaBlend16(__m128i s, __m128i d) {
  const __m128i sa = BroadcastAlpha16(s);
  // a = sa + (sa >> 7) maps 0..255 onto 0..256: 255 gives 256, which returns the source exactly,
  // and 0 gives 0, which keeps the destination. The largest product, 255*256 = 65280, still fits
  // an unsigned 16-bit lane. This is the same formula as AlphaBlendPixelsC, so the vector path and
  // the scalar tail agree.
  const __m128i a = _mm_add_epi16(sa, _mm_srli_epi16(sa, 7));
  const __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(256), a);
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, inverse)), 8);
}

// Two pixels of the over blend; recip holds each pixel's 16-bit reciprocal
// in all four lanes.
inline __m128i OverBlend16(__m128i s, __m128i d, __m128i alpha, __m128i g, __m128i recip) {
  const __m128i sa = BroadcastAlpha16(s);
  const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(s, sa), _mm_mullo_epi16(d, g));
  // mulhi_epu16 yields (sum * recip) >> 16, the same q0 as the scalar DivideRounded. sum is at
  // most 255*A, at most 65025.
  const __m128i q0 = _mm_mulhi_epu16(sum, recip);
  const __m128i rest = _mm_sub_epi16(sum, _mm_mullo_epi16(q0, alpha));
  const __m128i twiceRest = _mm_add_epi16(rest, rest);
  const __m128i alpha3 = _mm_add_epi16(alpha, _mm_add_epi16(alpha, alpha));
  // cmpgt answers -1 where true: q = q0 + [2r >= A] + [2r >= 3A].
  __m128i q = _mm_add_epi16(q0, _mm_set1_epi16(2));
  q = _mm_add_epi16(q, _mm_cmpgt_epi16(alpha, twiceRest));
  q = _mm_add_epi16(q, _mm_cmpgt_epi16(alpha3, twiceRest));
  // _mm_set_epi16 lists lanes from 7 down to 0, so this mask selects lanes 7 and 3, the alpha
  // lanes, which receive the result alpha instead of a quotient.
  const __m128i alphaLane = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
  q = _mm_or_si128(_mm_andnot_si128(alphaLane, q), _mm_and_si128(alphaLane, alpha));
  // A quad that is not wholly clear can still contain a pixel with sa = 0 and da = 0, whose alpha
  // is 0. Its quotient came from a division by zero, so the destination pixel is kept instead.
  const __m128i keep = _mm_cmpeq_epi16(alpha, _mm_setzero_si128());
  return _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, q));
}

// Remaining weight of the destination and result alpha of two pixels.
inline void OverBlendWeights(__m128i s, __m128i d, __m128i* g, __m128i* alpha) {
  const __m128i sa = BroadcastAlpha16(s);
  const __m128i da = BroadcastAlpha16(d);
  const __m128i x = _mm_mullo_epi16(da, sa);
  // This is DivideBy255 in 16-bit lanes. x = da*sa is at most 65025, and x + ((x+128) >> 8) + 128
  // is at most 65407, so nothing overflows.
  const __m128i rounded = _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(x, _mm_srli_epi16(_mm_add_epi16(x, _mm_set1_epi16(128)), 8)),
                    _mm_set1_epi16(128)),
      8);
  *g = _mm_sub_epi16(da, rounded);
  *alpha = _mm_add_epi16(sa, *g);
}

}  // namespace

// Stride is in bytes and added per row, so a negative stride walks upward. A height of zero or
// less fills nothing.
void FillPixels32(void* dst, int32_t width, int32_t height, int32_t stride, uint32_t value) {
  if (width <= 0) return;
  uint8_t* row = static_cast<uint8_t*>(dst);
  for (int32_t y = 0; y < height; ++y, row += stride) {
    uint32_t* p = reinterpret_cast<uint32_t*>(row);
    int32_t x = 0;
    for (; x + 16 <= width; x += 16)
      for (int k = 0; k < 16; ++k) p[x + k] = value;
    for (; x < width; ++x) p[x] = value;
  }
}

void CopyPixels32(void* dst, int32_t width, int32_t height, int32_t dstStride,
                  const void* src, int32_t srcStride, bool exchangeRedBlue) {
  if (width <= 0) return;
  uint8_t* d = static_cast<uint8_t*>(dst);
  const uint8_t* s = static_cast<const uint8_t*>(src);
  const size_t bytes = static_cast<size_t>(width) * 4;
  for (int32_t y = 0; y < height; ++y, d += dstStride, s += srcStride) {
    if (!exchangeRedBlue) {
      // memmove keeps a row correct when the source and destination bytes overlap.
      std::memmove(d, s, bytes);
      continue;
    }
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t v = LoadPixel(s + 4 * x);
      // This swaps bytes 0 and 2 of each pixel and keeps bytes 1 and 3: 0x80112233 becomes
      // 0x80332211.
      StorePixel(d + 4 * x, (v & 0xFF00FF00u) | ((v >> 16) & 0xFF) | ((v & 0xFF) << 16));
    }
  }
}

void AlphaBlendPixelsC(uint8_t* dst, const uint8_t* src, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t s = LoadPixel(src + 4 * i), d = LoadPixel(dst + 4 * i);
    const uint32_t sa = s >> 24;
    const uint32_t a = sa + (sa >> 7);  // (sa * 257 + 128) >> 8
    // Red and blue share one word: each field stays below 65536.
    const uint32_t rb = (((s & 0xFF00FF) * a + (d & 0xFF00FF) * (256 - a)) >> 8) & 0xFF00FF;
    const uint32_t g = (((s >> 8) & 0xFF) * a + ((d >> 8) & 0xFF) * (256 - a)) >> 8;
    // The result is always opaque; the source alpha only weights the mix.
    StorePixel(dst + 4 * i, 0xFF000000u | rb | (g << 8));
  }
}

void AlphaBlendRowsC(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height,
                     int32_t dstStride, int32_t srcStride) {
  if (width <= 0) return;
  for (int32_t y = 0; y < height; ++y, dst += dstStride, src += srcStride)
    AlphaBlendPixelsC(dst, src, width);
}

void AlphaBlendRowsSse2(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height,
                        int32_t dstStride, int32_t srcStride) {
  if (width <= 0) return;
  const __m128i zero = _mm_setzero_si128();
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (int32_t y = 0; y < height; ++y, dst += dstStride, src += srcStride) {
    int32_t x = 0;
    // Four pixels are handled per step. The remaining zero to three pixels go to the scalar loop,
    // which uses the same formula, so results do not depend on position.
    for (; x + 4 <= width; x += 4) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * x));
      const __m128i lo = AlphaBlend16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
      const __m128i hi = AlphaBlend16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
      // The blend also ran on the alpha lanes, and OR-ing 0xFF000000 overwrites that result with
      // opaque.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x),
                       _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
    }
    AlphaBlendPixelsC(dst + 4 * x, src + 4 * x, width - x);
  }
}

void OverBlendRowsC(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height,
                    int32_t dstStride, int32_t srcStride, const ReciprocalPair*,
                    const int32_t* reciprocalTable) {
  if (width <= 0) return;
  for (int32_t y = 0; y < height; ++y, dst += dstStride, src += srcStride)
    OverBlendPixelsC(dst, src, width, reciprocalTable);
}

void OverBlendRowsSse2(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height,
                       int32_t dstStride, int32_t srcStride, const ReciprocalPair* pairTable,
                       const int32_t* reciprocalTable) {
  if (width <= 0) return;
  // Without a pair table the vector path has no reciprocals, so the whole job falls back to the
  // scalar rows.
  if (!pairTable) {
    OverBlendRowsC(dst, src, width, height, dstStride, srcStride, nullptr, reciprocalTable);
    return;
  }
  const __m128i zero = _mm_setzero_si128();
  for (int32_t y = 0; y < height; ++y, dst += dstStride, src += srcStride) {
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
      // Four opaque source pixels give themselves, four transparent ones
      // leave the destination as it is.
      const int opaque = _mm_movemask_epi8(_mm_cmpeq_epi8(s, _mm_set1_epi8(-1))) & 0x8888;
      const int clear = _mm_movemask_epi8(_mm_cmpeq_epi8(s, zero)) & 0x8888;
      if (opaque == 0x8888) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), s);
        continue;
      }
      if (clear == 0x8888) continue;
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + 4 * x));
      const __m128i sLo = _mm_unpacklo_epi8(s, zero), sHi = _mm_unpackhi_epi8(s, zero);
      const __m128i dLo = _mm_unpacklo_epi8(d, zero), dHi = _mm_unpackhi_epi8(d, zero);
      __m128i gLo, gHi, aLo, aHi;
      OverBlendWeights(sLo, dLo, &gLo, &aLo);
      OverBlendWeights(sHi, dHi, &gHi, &aHi);
      // Pixels 0 and 2, then 1 and 3, fetch their reciprocals with one load
      // each; one interleave gives every pixel its value in a 32-bit word.
      const int a0 = _mm_extract_epi16(aLo, 3), a1 = _mm_extract_epi16(aLo, 7);
      const int a2 = _mm_extract_epi16(aHi, 3), a3 = _mm_extract_epi16(aHi, 7);
      // Alphas are 0..255, so an index a + 256*b lies in 0..65535. The aligned load needs each
      // entry on a 16-byte boundary. The unpacks take word 0 of an entry for its first alpha and
      // word 1 for its second, then copy each pixel's word twice to fill four lanes.
      const __m128i e02 = _mm_load_si128(reinterpret_cast<const __m128i*>(&pairTable[a0 + 256 * a2]));
      const __m128i e13 = _mm_load_si128(reinterpret_cast<const __m128i*>(&pairTable[a1 + 256 * a3]));
      const __m128i words = _mm_unpacklo_epi32(e02, e13);
      const __m128i rLo = _mm_unpacklo_epi32(words, words);
      const __m128i rHi = _mm_unpackhi_epi32(words, words);
      const __m128i lo = OverBlend16(sLo, dLo, aLo, gLo, rLo);
      const __m128i hi = OverBlend16(sHi, dHi, aHi, gHi, rHi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), _mm_packus_epi16(lo, hi));
    }
    // The zero to three leftover pixels use the scalar blend with reciprocalTable, which may be
    // null for exact division.
    OverBlendPixelsC(dst + 4 * x, src + 4 * x, width - x, reciprocalTable);
  }
}

// The widest form the flags allow wins: AVX2, then SSE2, then the portable one.
AlphaBlendRowsFn ChooseAlphaBlendRows(uint32_t cpuFlags) {
  if (cpuFlags & CpuFlagAVX2) return AlphaBlendRowsAvx2;
  if (cpuFlags & CpuFlagSSE2) return AlphaBlendRowsSse2;
  return AlphaBlendRowsC;
}

// The over blend has no AVX2 form, so SSE2 is its best choice.
OverBlendRowsFn ChooseOverBlendRows(uint32_t cpuFlags) {
  if (cpuFlags & CpuFlagSSE2) return OverBlendRowsSse2;
  return OverBlendRowsC;
}

}  // namespace kf::plugin
