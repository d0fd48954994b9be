// libFuzzer target: one codec at a time. The first byte picks the format,
// the rest is the picture, so each decoder sees data no earlier codec of
// the trial order has refused.
#include <iterator>

#include "fuzz/decode_support.h"

namespace {

constexpr uint32_t kFormats[] = {
    CKIMAGE_FORMAT_BMP, CKIMAGE_FORMAT_GIF, CKIMAGE_FORMAT_JPG,  CKIMAGE_FORMAT_PNG,
    CKIMAGE_FORMAT_ICO, CKIMAGE_FORMAT_TIF, CKIMAGE_FORMAT_TGA,  CKIMAGE_FORMAT_PCX,
    CKIMAGE_FORMAT_WBMP, CKIMAGE_FORMAT_WMF, CKIMAGE_FORMAT_JP2, CKIMAGE_FORMAT_JPC,
    CKIMAGE_FORMAT_PGX, CKIMAGE_FORMAT_PNM, CKIMAGE_FORMAT_RAS,  CKIMAGE_FORMAT_JBG,
    CKIMAGE_FORMAT_SKA, CKIMAGE_FORMAT_RAW, CKIMAGE_FORMAT_PSD,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t format = kFormats[data[0] % std::size(kFormats)];
  kf::fuzz::DecodeAndExport(data + 1, size - 1, format);
  return 0;
}
