// Helpers shared by the codec tests: decode bytes and export them.
#pragma once

#include <cstdint>
#include <vector>

#include "ckimage/ck_image.h"

namespace codectest {

struct Decoded {
    bool ok = false;
    std::string error;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0;
    bool alpha = false;
    std::vector<uint8_t> bgra;  // top row first, width x 4 bytes a row
};

inline Decoded DecodeBytes(std::vector<uint8_t> bytes, uint32_t format = 0) {
    Decoded d;
    CkImage img;
    d.ok = img.Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), format);
    d.error = img.LastError();
    if (!d.ok) return d;
    d.width = img.Width();
    d.height = img.Height();
    d.bits = img.BitsPerPixel();
    d.alpha = img.HasAlpha();
    if (img.DibHeader()) {
        d.bgra.assign(size_t{d.width} * d.height * 4, 0xCD);
        img.ExportBGRA(d.bgra.data(), static_cast<int32_t>(d.width * 4));
    }
    return d;
}

}  // namespace codectest
