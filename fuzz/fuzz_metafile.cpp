// libFuzzer target: the metafile codec alone on arbitrary bytes, at the
// natural size when it is small and at a small size of its own otherwise,
// so that the record interpreters of the graphics stand-in see every input.
// Seeds: tests/codec/metafile_seeds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ckimage/ck_image_wmf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1u << 20) return 0;
    // The output size, when the natural one is too large, follows from the
    // input's length, so plain metafiles serve as seeds. A private copy of
    // exactly the input's size, so over-reads are seen.
    const int side = 1 + static_cast<int>(size % 64);
    std::vector<uint8_t> bytes(data, data + size);
    CkMemFile file(bytes.data(), static_cast<int>(bytes.size()));

    CkImageWMF sized;
    sized.StoreEscape(-1);
    const bool known = sized.Decode(&file, 0, 0);
    file.Seek(0, 0);

    CkImageWMF codec;
    if (known && uint64_t{sized.Width()} * sized.Height() <= 256 * 256)
        codec.Decode(&file, 0, 0);
    else
        codec.Decode(&file, side, side);
    return 0;
}
