// Shared body of the picture fuzz targets: size the picture first, then
// decode it in full and export it as BGRA, as the frame composer does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ckimage/ck_image.h"

namespace kf::fuzz {

// Pictures above this many pixels are only sized: decoding one near the
// memory limit would measure the allocator, not the decoders.
constexpr uint64_t kMaxDecodedPixels = uint64_t{1} << 22;

// A PSD file is always decoded in full (no size-only answer) and fills the
// rows its data lacks, so its header alone can ask for a slow decode of
// hundreds of megabytes: such headers are skipped.
inline bool PsdHeaderTooLarge(const uint8_t* data, size_t size) {
  if (size < 26 || data[0] != '8' || data[1] != 'B' || data[2] != 'P' || data[3] != 'S')
    return false;
  auto big = [data](size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | data[at + i];
    return v;
  };
  const uint64_t pixels = big(14, 4) * big(18, 4);
  const uint64_t channels = big(12, 2) > 0 ? big(12, 2) : 1;
  return pixels > kMaxDecodedPixels || pixels * channels > kMaxDecodedPixels;
}

// `format` 0 lets the library detect the format by trial.
inline void DecodeAndExport(const uint8_t* data, size_t size, uint32_t format) {
  if (size > 1u << 24 || PsdHeaderTooLarge(data, size)) return;
  // A private copy of exactly the input's size, so reads past its end are
  // seen by the address sanitizer.
  std::vector<uint8_t> bytes(data, data + size);
  const auto length = static_cast<uint32_t>(bytes.size());

  CkImage sized;
  sized.StoreEscape(-1);
  if (sized.Decode(bytes.data(), length, format) &&
      uint64_t{sized.Width()} * sized.Height() > kMaxDecodedPixels)
    return;

  // The sizing pass cannot see every size a decode settles on (a GIF with a
  // 0 x 0 screen takes its first frame's), so the decode itself is capped
  // too, by the export limit the composer sets as well.
  CkImage img;
  img.StoreExportLimit(kMaxDecodedPixels * 4);
  if (!img.Decode(bytes.data(), length, format) || !img.DibHeader()) return;
  const uint64_t pixels = uint64_t{img.Width()} * img.Height();
  if (pixels > kMaxDecodedPixels) return;
  std::vector<uint8_t> out(pixels * 4);
  img.ExportBGRA(out.data(), static_cast<int32_t>(img.Width() * 4));
}

}  // namespace kf::fuzz
