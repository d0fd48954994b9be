// AVX2 form of the alpha blend: 8 pixels per step, the same bytes as the
// portable form. The only plug-in source built with AVX2 enabled; it defines
// no inline function another source could share.
#include <immintrin.h>

#include "plugin/pixel_kernels.h"

namespace kf::plugin {

void AlphaBlendRowsAvx2(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height,
                        int32_t dstStride, int32_t srcStride) {
  if (width <= 0) return;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i full = _mm256_set1_epi16(256);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  for (int32_t y = 0; y < height; ++y, dst += dstStride, src += srcStride) {
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + 4 * x));
      __m256i half[2];
      for (int h = 0; h < 2; ++h) {
        const __m256i s16 = h ? _mm256_unpackhi_epi8(s, zero) : _mm256_unpacklo_epi8(s, zero);
        const __m256i d16 = h ? _mm256_unpackhi_epi8(d, zero) : _mm256_unpacklo_epi8(d, zero);
        const __m256i sa = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s16, 0xFF), 0xFF);
        const __m256i a = _mm256_add_epi16(sa, _mm256_srli_epi16(sa, 7));
        const __m256i inverse = _mm256_sub_epi16(full, a);
        half[h] = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_mullo_epi16(s16, a), _mm256_mullo_epi16(d16, inverse)), 8);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x),
                          _mm256_or_si256(_mm256_packus_epi16(half[0], half[1]), opaque));
    }
    AlphaBlendPixelsC(dst + 4 * x, src + 4 * x, width - x);
  }
}

}  // namespace kf::plugin
