// Writers of small TGA, PCX, WBMP, SKA, icon, GIF and PNG files for the
// codec tests: every byte that matters to a case is set here by the test.
#pragma once

#include <png.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "tests/codec/bmp_writer.h"

namespace codecwriters {

using bmptest::Bytes;
using bmptest::Put16;
using bmptest::Put32;

inline void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// ---- TGA -------------------------------------------------------------------
struct Tga {
    // Count of 'i' bytes Build writes as the ID field after the 18-byte header.
    uint8_t idLength = 0;
    uint8_t colorMapType = 0;
    uint8_t imageType = 2;
    uint16_t colorMapLength = 0;
    uint16_t width = 1, height = 1;
    uint8_t depth = 24;
    uint8_t descriptor = 0;
    // Build always declares 24-bit map entries, so three bytes an entry are needed.
    Bytes colorMap;  // 3 bytes an entry: blue, green, red
    Bytes data;      // pixel data exactly as stored

    // The 18-byte header: ID length, map type, image type, first map index 0, map length, entry
    // size 24, origin 0, 0, width, height, depth and descriptor, 16-bit fields little-endian.
    Bytes Build() const {
        Bytes out = {idLength, colorMapType, imageType};
        Put16(out, 0);
        Put16(out, colorMapLength);
        out.push_back(24);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, width);
        Put16(out, height);
        out.push_back(depth);
        out.push_back(descriptor);
        out.insert(out.end(), idLength, 'i');
        Append(out, colorMap);
        Append(out, data);
        return out;
    }
};

// ---- PCX -------------------------------------------------------------------
struct Pcx {
    uint8_t manufacturer = 10, encoding = 1, bits = 8, planes = 1;
    // Inclusive bounds: the picture is xMax - xMin + 1 wide, so xMax 7 means 8 pixels.
    uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    uint16_t hRes = 72, vRes = 72;
    uint16_t bytesPerLine = 1;
    Bytes headerMap = Bytes(48, 0);  // 16 entries red, green, blue
    Bytes encoded;                   // run-length data exactly as stored
    Bytes trailer;                   // after the data (signature and palette)

    Bytes Build() const {
        // The second byte is always written as 5, whatever the fields hold.
        Bytes out = {manufacturer, 5, encoding, bits};
        for (uint16_t v : {xMin, yMin, xMax, yMax, hRes, vRes}) Put16(out, v);
        Append(out, headerMap);
        out.push_back(0);
        out.push_back(planes);
        Put16(out, bytesPerLine);
        Put16(out, 1);
        // The fields end at byte 70 (4 + 12 + 48 + 6); padding fills the 128-byte header with
        // zeros.
        out.resize(128, 0);
        Append(out, encoded);
        Append(out, trailer);
        return out;
    }
};

// Run-length encodes scan-line bytes: runs of equal bytes, and single bytes
// of 192 and above, as run pairs; other bytes as themselves.
inline Bytes PcxEncode(const Bytes& raw) {
    // Runs stop at 63 since the count is 192 + n and must fit a byte; 12 bytes of 0x40 become 0xCC
    // 0x40, a lone 0xC5 becomes 0xC1 0xC5 so it is not read as a count, and runs ignore scan-line
    // bounds.
    Bytes out;
    for (size_t i = 0; i < raw.size();) {
        size_t n = 1;
        while (i + n < raw.size() && raw[i + n] == raw[i] && n < 63) ++n;
        if (n > 1 || raw[i] >= 192) {
            out.push_back(static_cast<uint8_t>(192 + n));
            out.push_back(raw[i]);
        } else {
            out.push_back(raw[i]);
        }
        i += n;
    }
    return out;
}

// ---- WBMP and SKA ----------------------------------------------------------
inline void PutMultiByte(Bytes& out, uint32_t v) {
    // Seven bits a group, most significant first, high bit set on all groups but the last: 300
    // becomes 0x82 0x2C, and the do-while writes 0 as a single 0x00.
    Bytes groups;
    do {
        groups.insert(groups.begin(), static_cast<uint8_t>(v & 0x7F));
        v >>= 7;
    } while (v);
    for (size_t i = 0; i + 1 < groups.size(); ++i) groups[i] |= 0x80;
    Append(out, groups);
}

inline Bytes Wbmp(uint32_t width, uint32_t height, const Bytes& rows, uint32_t type = 0) {
    // Type, a zero fixed header, width and height as multi-byte integers; rows are appended as
    // given, so the caller packs and pads them.
    Bytes out;
    PutMultiByte(out, type);
    PutMultiByte(out, 0);
    PutMultiByte(out, width);
    PutMultiByte(out, height);
    Append(out, rows);
    return out;
}

inline Bytes Ska(uint16_t width, uint16_t height, const Bytes& palette, const Bytes& pixels,
                 uint8_t depthCode = 3) {
    // Width, height, depth code and 0, 0, 0, 1 make 9 bytes; the resize pads or cuts the palette
    // to 768 bytes, so pixels always start at byte 777.
    Bytes out;
    Put16(out, width);
    Put16(out, height);
    out.push_back(depthCode);
    Append(out, {0, 0, 0, 1});
    Append(out, palette);
    out.resize(9 + 768, 0);
    Append(out, pixels);
    return out;
}

// ---- icons -----------------------------------------------------------------
struct IconEntry {
    // Written as one byte each in the directory; the tests use 0 for PNG entries.
    uint8_t width = 0, height = 0;
    Bytes data;  // bitmap header, palette, pixels, mask; or PNG bytes
};

inline Bytes Icon(const std::vector<IconEntry>& entries, uint16_t type = 1, uint16_t reserved = 0) {
    // A 6-byte header, then one 16-byte directory entry per image with 1 plane and 32 bits
    // whatever the data; offsets start at 6 + 16 n and add each size, so two entries of 100 and 60
    // bytes sit at 38 and 138.
    Bytes out;
    Put16(out, reserved);
    Put16(out, type);
    Put16(out, static_cast<uint32_t>(entries.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(entries.size());
    for (const auto& e : entries) {
        Append(out, {e.width, e.height, 0, 0});
        Put16(out, 1);
        Put16(out, 32);
        Put32(out, static_cast<uint32_t>(e.data.size()));
        Put32(out, offset);
        offset += static_cast<uint32_t>(e.data.size());
    }
    for (const auto& e : entries) Append(out, e.data);
    return out;
}

// A bitmap entry: 40-byte header (height counts the mask rows too).
inline Bytes IconBitmap(int width, int height, int bits, const Bytes& palette, const Bytes& pixels,
                        const Bytes& mask, uint32_t colorsUsed = 0) {
    // The stored height is twice the given one, and nothing is padded: pixel and mask rows must
    // come padded to four bytes.
    Bytes out;
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, static_cast<uint32_t>(height * 2));
    Put16(out, 1);
    Put16(out, static_cast<uint32_t>(bits));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, colorsUsed);
    Put32(out, 0);
    Append(out, palette);
    Append(out, pixels);
    Append(out, mask);
    return out;
}

// ---- GIF -------------------------------------------------------------------
// LZW compression as GIF decoders expect it: variable code width from
// minimum size + 1 up to 12 bits, a clear code when the table is full.
inline Bytes LzwEncode(const Bytes& pixels, int minimumCodeSize) {
    // clear is 1 << minimumCodeSize and end follows it; next is the code the table assigns next,
    // and codes are packed into acc least significant bit first.
    Bytes out;
    uint32_t acc = 0;
    int accBits = 0;
    int codeSize = minimumCodeSize + 1;
    const int clear = 1 << minimumCodeSize;
    const int end = clear + 1;
    int next = end + 1;
    // Maps a prefix code and the pixel after it to the code for that string.
    std::map<std::pair<int, int>, int> table;
    auto emit = [&](int code) {
        acc |= static_cast<uint32_t>(code) << accBits;
        accBits += codeSize;
        while (accBits >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            accBits -= 8;
        }
    };
    auto grow = [&] {
        // Widens once the code about to be assigned no longer fits: with minimum size 2, codes
        // start 3 bits wide and become 4 when next reaches 8, stopping at 12.
        if (next >= (1 << codeSize) && codeSize < 12) ++codeSize;
    };
    emit(clear);
    // -1 marks no prefix yet; with no pixels only clear and end are written.
    int current = -1;
    for (uint8_t p : pixels) {
        if (current < 0) {
            current = p;
            continue;
        }
        auto found = table.find({current, p});
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        emit(current);
        grow();
        // At 4095 a clear code goes out in place of a new entry, and table, width and next code
        // restart.
        if (next >= 4095) {
            emit(clear);
            table.clear();
            codeSize = minimumCodeSize + 1;
            next = end + 1;
        } else {
            table[{current, p}] = next++;
        }
        current = p;
    }
    if (current >= 0) {
        emit(current);
        grow();
    }
    emit(end);
    // Flushes the last partial byte, zero above its bits.
    if (accBits > 0) out.push_back(static_cast<uint8_t>(acc));
    return out;
}

// Splits data into sub-blocks of at most 255 bytes with a terminator.
inline Bytes SubBlocks(const Bytes& data) {
    // 600 bytes become blocks of 255, 255 and 90 plus the zero terminator; empty data gives the
    // terminator alone.
    Bytes out;
    for (size_t i = 0; i < data.size(); i += 255) {
        size_t n = data.size() - i < 255 ? data.size() - i : 255;
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
    return out;
}

struct GifFrame {
    uint16_t left = 0, top = 0, width = 1, height = 1;
    bool interlaced = false;
    Bytes localTable;  // 3 bytes an entry; empty: none
    Bytes pixels;      // width x height indices in display order (top row first)
    int minimumCodeSize = 2;
    bool control = false;  // write a graphic-control extension first
    // Shifted into bits 2 to 4 of the control block's packed byte.
    uint8_t disposal = 0;
    // -1 for none; otherwise the index is written and the packed byte's bit 0 set.
    int transparent = -1;
    uint16_t delay = 0;
};

inline int TableBits(size_t entries) {
    // Smallest n with 2 << n at least entries, the size field of a 2^(n+1) table: 4 gives 1, 16
    // gives 3, 256 gives 7, and 3 rounds up to 1 while only the given bytes are written.
    int n = 0;
    while ((2u << n) < entries) ++n;
    return n;
}

// Interlaced frames store their rows in the four-pass order.
inline Bytes InterlaceRows(const Bytes& pixels, int width, int height) {
    Bytes out;
    // For height 9 the order is rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7.
    const int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p)
        for (int y = starts[p]; y < height; y += steps[p])
            out.insert(out.end(), pixels.begin() + y * width, pixels.begin() + (y + 1) * width);
    return out;
}

inline Bytes Gif(uint16_t screenWidth, uint16_t screenHeight, const Bytes& globalTable,
                 const std::vector<GifFrame>& frames, uint8_t background = 0) {
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    Put16(out, screenWidth);
    Put16(out, screenHeight);
    const size_t globalEntries = globalTable.size() / 3;
    // The global-table flag and size appear only when a table is given; the aspect byte is 0.
    out.push_back(globalEntries ? static_cast<uint8_t>(0x80 | TableBits(globalEntries)) : 0);
    out.push_back(background);
    out.push_back(0);
    Append(out, globalTable);
    for (const auto& f : frames) {
        if (f.control) {
            Append(out, {0x21, 0xF9, 4});
            // Disposal in bits 2 to 4, bit 0 set when a transparent index is given.
            out.push_back(static_cast<uint8_t>((f.disposal << 2) | (f.transparent >= 0 ? 1 : 0)));
            Put16(out, f.delay);
            out.push_back(static_cast<uint8_t>(f.transparent >= 0 ? f.transparent : 0));
            out.push_back(0);
        }
        out.push_back(',');
        Put16(out, f.left);
        Put16(out, f.top);
        Put16(out, f.width);
        Put16(out, f.height);
        const size_t localEntries = f.localTable.size() / 3;
        out.push_back(static_cast<uint8_t>((localEntries ? 0x80 | TableBits(localEntries) : 0) |
                                           (f.interlaced ? 0x40 : 0)));
        Append(out, f.localTable);
        out.push_back(static_cast<uint8_t>(f.minimumCodeSize));
        // Rows are reordered before compression so the stored order follows the interlace passes.
        const Bytes order = f.interlaced ? InterlaceRows(f.pixels, f.width, f.height) : f.pixels;
        Append(out, SubBlocks(LzwEncode(order, f.minimumCodeSize)));
    }
    out.push_back(';');
    return out;
}

// ---- PNG through libpng's writer --------------------------------------------
struct Png {
    uint32_t width = 1, height = 1;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    // Must hold height rows of the packed row length; libpng reads each one whole.
    std::vector<Bytes> rows;    // packed rows as PNG stores them (big-endian samples)
    Bytes palette;              // 3 bytes an entry
    Bytes transAlpha;           // palette tRNS
    png_color_16 transColor{};  // key colour of grey and RGB pictures
    bool hasTransColor = false;
    bool phys = false;
    uint32_t physX = 0, physY = 0;
    int physUnit = PNG_RESOLUTION_METER;

    Bytes Build() const {
        Bytes out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // Any libpng error jumps back here, and Build then returns empty bytes.
        if (setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, &info);
            return {};
        }
        // The callback appends each chunk libpng writes to out; no flush callback is set.
        png_set_write_fn(
            png, &out,
            [](png_structp p, png_bytep data, png_size_t n) {
                auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
                o->insert(o->end(), data, data + n);
            },
            nullptr);
        png_set_IHDR(png, info, width, height, bitDepth, colorType,
                     interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        std::vector<png_color> plte;
        // Groups palette bytes into entries; a trailing partial entry is dropped.
        for (size_t i = 0; i + 2 < palette.size(); i += 3)
            plte.push_back({palette[i], palette[i + 1], palette[i + 2]});
        if (!plte.empty()) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
        // Palette alphas and the key colour go into one tRNS call, either one possibly absent.
        if (!transAlpha.empty() || hasTransColor) {
            png_color_16 key = transColor;
            png_set_tRNS(png, info, transAlpha.empty() ? nullptr : transAlpha.data(),
                         static_cast<int>(transAlpha.size()), hasTransColor ? &key : nullptr);
        }
        if (phys) png_set_pHYs(png, info, physX, physY, physUnit);
        png_write_info(png, info);
        // One pass without interlacing and seven for Adam7; each pass is fed all rows and libpng
        // takes the pixels that pass needs.
        const int passes = png_set_interlace_handling(png);
        for (int p = 0; p < passes; ++p)
            for (const auto& row : rows) png_write_row(png, row.data());
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        return out;
    }
};

}  // namespace codecwriters
