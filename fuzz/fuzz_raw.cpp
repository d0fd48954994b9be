// libFuzzer target: the camera RAW codec alone (format 19) on arbitrary
// bytes, sized and fully decoded with a demosaic quality picked from the
// input's length, then exported.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ckimage/ck_image.h"

namespace {

// Larger pictures are only sized: their decode would measure the
// allocator and the demosaicers' speed, not find faults.
constexpr uint64_t kMaxPixels = uint64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 22) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    const auto length = static_cast<uint32_t>(bytes.size());

    CkImage sized;
    sized.StoreEscape(-1);
    if (sized.Decode(bytes.data(), length, CKIMAGE_FORMAT_RAW) &&
        uint64_t{sized.Width()} * sized.Height() > kMaxPixels)
        return 0;

    CkImage img;
    img.StoreCodecOption(static_cast<uint32_t>(size & 3), CKIMAGE_FORMAT_RAW);
    if (!img.Decode(bytes.data(), length, CKIMAGE_FORMAT_RAW) || !img.DibHeader()) return 0;
    const uint64_t pixels = uint64_t{img.Width()} * img.Height();
    std::vector<uint8_t> out(pixels * 4);
    img.ExportBGRA(out.data(), static_cast<int32_t>(img.Width() * 4));
    return 0;
}
