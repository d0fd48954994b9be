// libFuzzer target: trial decoding of arbitrary bytes from memory, as the
// frame composer does it, then the export of an accepted picture.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ckimage/ck_image.h"

namespace {

// Pictures above this many pixels are only sized: decoding one near the
// memory limit would measure the allocator, not the decoders.
constexpr uint64_t kMaxPixels = uint64_t{1} << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 24) return 0;
    // A private copy of exactly the input's size, so reads past its end
    // are seen by the address sanitizer.
    std::vector<uint8_t> bytes(data, data + size);
    const auto length = static_cast<uint32_t>(bytes.size());

    CkImage sized;
    sized.StoreEscape(-1);
    if (sized.Decode(bytes.data(), length, 0) &&
        uint64_t{sized.Width()} * sized.Height() > kMaxPixels)
        return 0;

    CkImage img;
    if (!img.Decode(bytes.data(), length, 0) || !img.DibHeader()) return 0;
    const uint64_t pixels = uint64_t{img.Width()} * img.Height();
    if (pixels > kMaxPixels) return 0;
    std::vector<uint8_t> out(pixels * 4);
    img.ExportBGRA(out.data(), static_cast<int32_t>(img.Width() * 4));
    return 0;
}
