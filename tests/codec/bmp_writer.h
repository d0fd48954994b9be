// A small BMP writer for the codec tests: every byte that matters to a
// case is set here, visibly, by the test.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace bmptest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void Put32(Bytes& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

inline void Set32(Bytes& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Bmp {
    bool fileHeader = true;
    uint32_t headerSize = 40;      // 12 (OS/2 core), 40, 64, 124 or other
    int32_t width = 1;
    int32_t height = 1;            // negative: top row first
    uint16_t planes = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    int32_t xPelsPerMeter = 0;
    int32_t yPelsPerMeter = 0;
    uint32_t colorsUsed = 0;
    Bytes palette;                 // as stored: 4 (or 3 for core) bytes an entry
    Bytes masks;                   // bit-field masks, written after the header
    Bytes pixels;                  // pixel data exactly as stored
    bool pixelOffsetZero = false;  // write 0 as the pixel offset
    uint32_t gap = 0;              // bytes between palette/masks and pixels

    Bytes Build() const {
        Bytes out;
        if (fileHeader) {
            out.push_back('B');
            out.push_back('M');
            Put32(out, 0);  // file size, patched below
            Put32(out, 0);
            Put32(out, 0);  // pixel offset, patched below
        }
        size_t headerStart = out.size();
        if (headerSize == 12) {
            Put32(out, 12);
            Put16(out, static_cast<uint32_t>(width));
            Put16(out, static_cast<uint32_t>(height));
            Put16(out, planes);
            Put16(out, bits);
        } else {
            Put32(out, headerSize);
            Put32(out, static_cast<uint32_t>(width));
            Put32(out, static_cast<uint32_t>(height));
            Put16(out, planes);
            Put16(out, bits);
            Put32(out, compression);
            Put32(out, imageSize);
            Put32(out, static_cast<uint32_t>(xPelsPerMeter));
            Put32(out, static_cast<uint32_t>(yPelsPerMeter));
            Put32(out, colorsUsed);
            Put32(out, 0);
            while (out.size() - headerStart < headerSize) out.push_back(0);
        }
        out.insert(out.end(), masks.begin(), masks.end());
        out.insert(out.end(), palette.begin(), palette.end());
        out.insert(out.end(), gap, 0xEE);
        size_t pixelStart = out.size();
        out.insert(out.end(), pixels.begin(), pixels.end());
        if (fileHeader) {
            Set32(out, 2, static_cast<uint32_t>(out.size()));
            Set32(out, 10, pixelOffsetZero ? 0 : static_cast<uint32_t>(pixelStart));
        }
        return out;
    }
};

// A palette of n entries (blue, green, red, fourth) where entry i is
// (i, 255 - i, i * 3, 0x55).
inline Bytes RampPalette(int n, int bytesPerEntry = 4) {
    Bytes out;
    for (int i = 0; i < n; ++i) {
        out.push_back(static_cast<uint8_t>(i));
        out.push_back(static_cast<uint8_t>(255 - i));
        out.push_back(static_cast<uint8_t>(i * 3));
        if (bytesPerEntry == 4) out.push_back(0x55);
    }
    return out;
}

}  // namespace bmptest
