// Device-independent bitmaps inside metafile records, decoded into opaque
// cairo surfaces (top row first) for the blits and pattern brushes.
#include <cstring>

#include "platform/metafile/metafile_player.h"

namespace kfgdi::detail {

namespace {

// Little-endian reads. Callers check first that the bytes lie inside their buffer.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Largest bitmap a record may carry, in pixels: a metafile holds pictures
// for the screen, and each pixel costs four bytes here.
constexpr uint64_t kMaxDibPixels = uint64_t{1} << 26;
constexpr int kMaxDibSide = 32767;  // cairo's own limit

// Shift and width of a colour mask, for 16- and 32-bit bit fields.
void MaskShape(uint32_t mask, int& shift, int& bits) {
    // Finds the lowest set bit and counts the run of ones that follows it: mask 0x03E0 gives shift
    // 5 and bits 5. A zero mask gives 0 and 0, and Channel then yields 0.
    shift = 0;
    bits = 0;
    if (!mask) return;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++bits;
    }
}

// Brings a masked field to 8 bits. A wider field keeps its top 8 bits; a narrower one is scaled to
// 0..255. For 5 bits, 31 gives 255 and 16 gives 16 * 255 / 31 = 131.
uint32_t Channel(uint32_t value, uint32_t mask, int shift, int bits) {
    if (!bits) return 0;
    uint32_t v = (value & mask) >> shift;
    if (bits >= 8) return v >> (bits - 8);
    return (v * 255u) / ((1u << bits) - 1u);
}

}  // namespace

// info holds the header. When bits is null it also holds the colour table and the pixels, in that
// order. The answer is null for any header, size or format it cannot take; otherwise it is a fully
// written surface.
std::shared_ptr<Dib> DecodeDib(const uint8_t* info, size_t infoSize, const uint8_t* bits,
                               size_t bitsSize) {
    if (!info || infoSize < 12) return nullptr;
    const uint32_t headerSize = Le32(info);
    int64_t width, height;
    uint32_t bitCount, compression = 0, colorsUsed = 0;
    size_t tableEntry = 4;
    // A 12-byte header has 16-bit width and height and 3-byte table entries. Any header of 40
    // bytes or more is read through its first 40 bytes and must fit inside infoSize.
    if (headerSize == 12) {
        width = Le16(info + 4);
        height = static_cast<int16_t>(Le16(info + 6));
        bitCount = Le16(info + 10);
        tableEntry = 3;
    } else if (headerSize >= 40 && headerSize <= infoSize) {
        width = static_cast<int32_t>(Le32(info + 4));
        height = static_cast<int32_t>(Le32(info + 8));
        bitCount = Le16(info + 14);
        compression = Le32(info + 16);
        colorsUsed = Le32(info + 32);
    } else {
        return nullptr;
    }
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || width > kMaxDibSide || height > kMaxDibSide) return nullptr;
    // At most 2^26 pixels, which is 256 MiB at four bytes a pixel.
    if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxDibPixels) return nullptr;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 &&
        bitCount != 32)
        return nullptr;
    // Bit-field masks apply only to 16 and 32 bits with compression 3. Any other non-zero
    // compression is refused.
    const bool bitfields = compression == 3 && (bitCount == 16 || bitCount == 32);
    if (compression != 0 && !bitfields) return nullptr;

    uint64_t offset = headerSize;
    // Default masks without bit fields: 5-5-5 for 16 bits and 8-8-8 for 32 bits.
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (bitCount == 32) {
        masks[0] = 0xFF0000;
        masks[1] = 0xFF00;
        masks[2] = 0xFF;
    }
    if (bitfields) {
        // Headers shorter than 52 bytes are followed by the three masks, which push the colour
        // table back 12 bytes. Longer headers hold the masks themselves, at offset 40.
        const uint64_t at = headerSize >= 52 ? 40 : headerSize;
        if (at + 12 > infoSize) return nullptr;
        for (int i = 0; i < 3; ++i) masks[i] = Le32(info + at + 4 * i);
        if (headerSize < 52) offset += 12;
    }
    uint64_t tableCount = 0;
    // An indexed image without a count gets a full table, for example 2 entries at 1 bit and 256
    // at 8. A deeper image has a table only if it declares one.
    if (bitCount <= 8) tableCount = colorsUsed ? colorsUsed : (1u << bitCount);
    else tableCount = colorsUsed;
    const uint64_t tableBytes = tableCount * tableEntry;
    // A short table is fatal only for indexed images. For deeper ones it is ignored, with
    // usableEntries at 0, though offset still moves past it.
    if (offset + tableBytes > infoSize) {
        if (bitCount <= 8) return nullptr;
    }
    const uint8_t* table = info + offset;
    const uint64_t usableEntries =
        offset + tableBytes <= infoSize ? tableCount : 0;
    offset += tableBytes;

    // At 1 bit, width 3 gives (3 + 31) / 32 * 4 = 4 bytes per row.
    const uint64_t rowBytes = ((static_cast<uint64_t>(width) * bitCount + 31) / 32) * 4;
    const uint64_t needed = rowBytes * static_cast<uint64_t>(height);
    if (!bits) {
        if (offset > infoSize) return nullptr;
        bits = info + offset;
        bitsSize = infoSize - static_cast<size_t>(offset);
    }
    if (needed > bitsSize) return nullptr;

    auto dib = std::make_shared<Dib>();
    dib->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                              static_cast<int>(height));
    // When the returned null drops dib, its destructor destroys the error surface.
    if (cairo_surface_status(dib->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
    dib->width = static_cast<int>(width);
    dib->height = static_cast<int>(height);
    // Flush before writing the surface data directly; mark_dirty at the end tells cairo the pixels
    // changed.
    cairo_surface_flush(dib->surface);
    uint8_t* data = cairo_image_surface_get_data(dib->surface);
    const int stride = cairo_image_surface_get_stride(dib->surface);
    int shifts[3], widths[3];
    for (int i = 0; i < 3; ++i) MaskShape(masks[i], shifts[i], widths[i]);

    auto paletteColor = [&](uint32_t index) -> uint32_t {
        // An index past the usable table, or past 256, draws black.
        if (index >= usableEntries || index >= 256) return 0;
        const uint8_t* e = table + index * tableEntry;
        return (uint32_t{e[2]} << 16) | (uint32_t{e[1]} << 8) | e[0];
    };
    for (int64_t y = 0; y < height; ++y) {
        // Surface row y reads DIB row y when the DIB is top-down, otherwise row height - 1 - y,
        // since bottom-up data stores the last row first.
        const uint8_t* src = bits + rowBytes * static_cast<uint64_t>(topDown ? y : height - 1 - y);
        auto* dst = reinterpret_cast<uint32_t*>(data + y * stride);
        for (int64_t x = 0; x < width; ++x) {
            uint32_t c;
            switch (bitCount) {
            // At 1 bit the most significant bit is the leftmost pixel; at 4 bits the high nibble
            // comes first.
            case 1: c = paletteColor((src[x >> 3] >> (7 - (x & 7))) & 1); break;
            case 4: c = paletteColor((src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF); break;
            case 8: c = paletteColor(src[x]); break;
            case 16:
            case 32: {
                const uint32_t v = bitCount == 16 ? Le16(src + 2 * x) : Le32(src + 4 * x);
                c = (Channel(v, masks[0], shifts[0], widths[0]) << 16) |
                    (Channel(v, masks[1], shifts[1], widths[1]) << 8) |
                    Channel(v, masks[2], shifts[2], widths[2]);
                break;
            }
            default:  // 24
                c = (uint32_t{src[3 * x + 2]} << 16) | (uint32_t{src[3 * x + 1]} << 8) |
                    src[3 * x];
                break;
            }
            dst[x] = c;
        }
    }
    cairo_surface_mark_dirty(dib->surface);
    // The surface itself is always top row first; this only records how the source was stored.
    dib->bottomUp = !topDown;
    return dib;
}

}  // namespace kfgdi::detail
