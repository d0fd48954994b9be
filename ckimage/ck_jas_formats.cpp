// PNM, Sun raster and PGX readers of the JPEG 2000 family layer.
#include <cctype>
#include <cstring>

#include "ckimage/ck_jas.h"

namespace ckjas {
namespace {

// Bits needed for values up to `maximum`.
int PrecisionOf(uint32_t maximum) {
    // Starts at one bit and adds bits while any higher bit of `maximum` is set: 0 and 1 give 1,
    // 255 gives 8, 256 gives 9, 65535 gives 16.
    int bits = 1;
    while (bits < 32 && (maximum >> bits) != 0) ++bits;
    return bits;
}

// Sizes the components of a picture and, unless only its header is
// wanted, allocates their samples; false when it would not fit.
bool Allocate(Image& image, int count, uint32_t width, uint32_t height, int precision, bool isSigned,
              bool headerOnly) {
    // Every component gets the same size, precision and sign; with headerOnly the samples stay
    // empty and the call always succeeds.
    image.components.resize(static_cast<size_t>(count));
    for (Component& c : image.components) {
        c.width = width;
        c.height = height;
        c.precision = precision;
        c.isSigned = isSigned;
    }
    if (headerOnly) return true;
    // The memory check runs before any sample vector grows, so a picture too large fails without a
    // partial allocation.
    if (!FitsMemory(image.components)) return false;
    for (Component& c : image.components) c.samples.resize(size_t{width} * height);
    return true;
}

// Whether the stream still holds `needed` bytes (true when its length is
// not known): a truncated picture fails before its samples are allocated.
bool Holds(const Stream& stream, uint64_t needed) {
    // A negative Length means the size is unknown and any amount passes; otherwise for example
    // length 100, position 40: needed 60 passes, 61 fails.
    return stream.Length() < 0 || needed <= static_cast<uint64_t>(stream.Length() - stream.Tell());
}

uint32_t Be32(const uint8_t* p) {
    // Most significant byte first.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// ---- PNM ----------------------------------------------------------------

bool ValidatePnm(const uint8_t* head, int64_t count) {
    // Only the two-byte magic is checked: 'P' followed by a digit from 1 to 6.
    return count >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6';
}

// Skips white space and comments, then reads a decimal number; false at
// the end of the stream, on anything else, or beyond 32 bits.
bool ReadNumber(Stream& stream, uint32_t& value) {
    // The first byte is read before the loop; a comment runs to the end of its line or of the
    // stream, and the line-end byte then counts as white space on the next pass.
    int c = stream.GetC();
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != '\r' && c >= 0) c = stream.GetC();
        } else if (c >= 0 && std::isspace(c)) {
            c = stream.GetC();
        } else {
            break;
        }
    }
    // The end of the stream (negative) or any non-digit fails here.
    if (c < '0' || c > '9') return false;
    uint64_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Checked after every digit, so v stays below 10 * UINT32_MAX + 10 and cannot overflow 64
        // bits; "4294967296" fails.
        if (v > UINT32_MAX) return false;
        c = stream.GetC();
    }
    value = static_cast<uint32_t>(v);
    // The one white-space byte after a header number is consumed with it.
    return true;
}

// Reads one plain-text bit of a P1 picture (white space between them is
// optional).
bool ReadTextBit(Stream& stream, uint32_t& value) {
    // Reads exactly one character per bit, so "10" gives two bits; comments are skipped as in
    // ReadNumber.
    int c;
    do {
        c = stream.GetC();
        if (c == '#')
            while (c != '\n' && c != '\r' && c >= 0) c = stream.GetC();
    } while (c >= 0 && (std::isspace(c) || c == '\n'));
    // End of stream or any character other than 0 or 1 fails.
    if (c != '0' && c != '1') return false;
    value = static_cast<uint32_t>(c - '0');
    return true;
}

std::unique_ptr<Image> DecodePnm(Stream& stream, bool headerOnly) {
    uint8_t magic[2];
    if (stream.Read(magic, 2) != 2) return nullptr;
    // The digit after 'P' picks the kind: 1 to 3 are text, 4 to 6 binary; 1 and 4 are bitmaps, 3
    // and 6 colour.
    const int kind = magic[1] - '0';
    // maximum stays 1 for bitmaps, which have no maximum field, so their precision is 1.
    uint32_t width = 0, height = 0, maximum = 1;
    if (!ReadNumber(stream, width) || !ReadNumber(stream, height)) return nullptr;
    const bool bitmap = kind == 1 || kind == 4;
    if (!bitmap && !ReadNumber(stream, maximum)) return nullptr;
    // Maxima above 65535 are refused, so one or two bytes always hold a binary sample.
    if (width == 0 || height == 0 || maximum == 0 || maximum > 65535) return nullptr;
    const int count = (kind == 3 || kind == 6) ? 3 : 1;
    auto image = std::make_unique<Image>();
    image->colorSpace = count == 3 ? ColorSpace::Srgb : ColorSpace::Gray;
    // This first call only records sizes and cannot fail; the samples come from the second call
    // after the length check.
    if (!Allocate(*image, count, width, height, PrecisionOf(maximum), false, true)) return nullptr;
    if (headerOnly) return image;
    // Plain-text samples take at least one byte each.
    const uint64_t needed = kind == 4 ? uint64_t{(width + 7) / 8} * height
                                      : uint64_t{width} * height * static_cast<uint64_t>(count) *
                                            (kind >= 5 && maximum > 255 ? 2 : 1);
    // Allocate is called again without headerOnly, which now resizes the samples.
    if (!Holds(stream, needed) || !Allocate(*image, count, width, height, PrecisionOf(maximum), false, false))
        return nullptr;

    const bool text = kind <= 3;
    const size_t pixels = size_t{width} * height;
    if (kind == 4) {
        // Rows of packed bits, a set bit is black: black becomes 0.
        std::vector<uint8_t> row((width + 7) / 8);
        for (uint32_t y = 0; y < height; ++y) {
            if (stream.Read(row.data(), static_cast<int64_t>(row.size())) != static_cast<int64_t>(row.size()))
                return nullptr;
            for (uint32_t x = 0; x < width; ++x)
                image->components[0].samples[size_t{y} * width + x] = ((row[x / 8] >> (7 - x % 8)) & 1) ? 0 : 1;
        }
        return image;
    }
    if (text) {
        for (size_t i = 0; i < pixels; ++i) {
            for (int c = 0; c < count; ++c) {
                uint32_t v;
                // P1 reads single bits, P2 and P3 read decimal numbers component by component for
                // each pixel.
                if (kind == 1 ? !ReadTextBit(stream, v) : !ReadNumber(stream, v)) return nullptr;
                if (kind == 1) v = v ? 0 : 1;
                // Text values above 65535 are clamped, but values between maximum and 65535 are
                // kept as read.
                image->components[static_cast<size_t>(c)].samples[i] = static_cast<int32_t>(v > 65535 ? 65535 : v);
            }
        }
        return image;
    }
    const size_t sampleBytes = maximum > 255 ? 2 : 1;
    std::vector<uint8_t> row(size_t{width} * static_cast<size_t>(count) * sampleBytes);
    for (uint32_t y = 0; y < height; ++y) {
        if (stream.Read(row.data(), static_cast<int64_t>(row.size())) != static_cast<int64_t>(row.size())) return nullptr;
        for (uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < count; ++c) {
                // Components are interleaved: for 16-bit RGB, x = 2 and c = 1 start at (2 * 3 + 1)
                // * 2 = 14.
                const uint8_t* p = row.data() + (size_t{x} * static_cast<size_t>(count) + static_cast<size_t>(c)) * sampleBytes;
                // Two-byte samples are big-endian.
                const int32_t v = sampleBytes == 2 ? (p[0] << 8) | p[1] : p[0];
                image->components[static_cast<size_t>(c)].samples[size_t{y} * width + x] = v;
            }
        }
    }
    return image;
}

// ---- Sun raster ---------------------------------------------------------

constexpr uint32_t kRasMagic = 0x59A66A95;

bool ValidateRas(const uint8_t* head, int64_t count) { return count >= 4 && Be32(head) == kRasMagic; }

std::unique_ptr<Image> DecodeRas(Stream& stream, bool headerOnly) {
    uint8_t h[32];
    // The header is eight big-endian words: width, height and depth at 4, 8 and 12, type at 20,
    // map type and map length at 24 and 28; the word at 16 is not read.
    if (stream.Read(h, 32) != 32 || Be32(h) != kRasMagic) return nullptr;
    const uint32_t width = Be32(h + 4), height = Be32(h + 8), depth = Be32(h + 12);
    const uint32_t type = Be32(h + 20), mapType = Be32(h + 24), mapLength = Be32(h + 28);
    // Old, standard and RGB-ordered pictures; run-length encoded ones are
    // not read.
    if (width == 0 || height == 0 || (type != 0 && type != 1 && type != 3)) return nullptr;
    if (depth != 1 && depth != 8 && depth != 24 && depth != 32) return nullptr;
    // Map type 0 has no map and 1 holds up to 256 three-byte entries; anything else fails.
    if (mapType > 1 || (mapType == 1 && (mapLength % 3 != 0 || mapLength > 3 * 256))) return nullptr;
    // A map of type 0 with a length is skipped unread.
    if (mapType == 0 && mapLength > 0 && !stream.Skip(mapLength)) return nullptr;
    uint8_t map[3][256] = {};
    const uint32_t mapEntries = mapType == 1 ? mapLength / 3 : 0;
    // The map is stored as three planes, all red values, then green, then blue, each mapEntries
    // bytes long.
    for (auto& channel : map)
        if (mapEntries && stream.Read(channel, mapEntries) != mapEntries) return nullptr;

    // A map only takes effect at depths 1 and 8; for 24 and 32 bits it is read and then ignored.
    const bool mapped = depth <= 8 && mapEntries > 0;
    const int count = depth > 8 || mapped ? 3 : 1;
    auto image = std::make_unique<Image>();
    image->colorSpace = count == 3 ? ColorSpace::Srgb : ColorSpace::Gray;
    if (headerOnly) {
        // Unmapped 1-bit pictures get precision 1, all others 8; with headerOnly Allocate always
        // succeeds.
        Allocate(*image, count, width, height, depth == 1 && !mapped ? 1 : 8, false, true);
        return image;
    }
    // Rows are padded to 16 bits.
    const uint64_t rowBytes = (uint64_t{width} * depth + 15) / 16 * 2;
    if (!Holds(stream, rowBytes * height) ||
        !Allocate(*image, count, width, height, depth == 1 && !mapped ? 1 : 8, false, false))
        return nullptr;
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t y = 0; y < height; ++y) {
        if (stream.Read(row.data(), static_cast<int64_t>(rowBytes)) != static_cast<int64_t>(rowBytes)) return nullptr;
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = size_t{y} * width + x;
            if (depth <= 8) {
                const uint32_t v = depth == 1 ? (row[x / 8] >> (7 - x % 8)) & 1u : row[x];
                if (mapped) {
                    // Indices past the map's last entry become black.
                    const bool known = v < mapEntries;
                    image->components[0].samples[i] = known ? map[0][v] : 0;
                    image->components[1].samples[i] = known ? map[1][v] : 0;
                    image->components[2].samples[i] = known ? map[2][v] : 0;
                } else {
                    // A set bit is black.
                    image->components[0].samples[i] = depth == 1 ? static_cast<int32_t>(1 - v) : static_cast<int32_t>(v);
                }
                continue;
            }
            // Depth 24 uses three bytes per pixel; depth 32 uses four and skips the first, so x =
            // 2 starts at 2 * 4 + 1 = 9.
            const uint8_t* p = row.data() + size_t{x} * (depth / 8) + (depth == 32 ? 1 : 0);
            // Type 3 stores red, green, blue; the other types store blue, green, red.
            const bool rgb = type == 3;
            image->components[0].samples[i] = rgb ? p[0] : p[2];
            image->components[1].samples[i] = p[1];
            image->components[2].samples[i] = rgb ? p[2] : p[0];
        }
    }
    return image;
}

// ---- PGX ----------------------------------------------------------------

bool ValidatePgx(const uint8_t* head, int64_t count) {
    // The header is "PG", at least one space or tab, then "ML" or "LM".
    if (count < 5 || head[0] != 'P' || head[1] != 'G') return false;
    int64_t i = 2;
    while (i < count && (head[i] == ' ' || head[i] == '\t')) ++i;
    // i > 2 demands the separator; i + 1 < count keeps both order letters inside the head.
    return i > 2 && i + 1 < count &&
           ((head[i] == 'M' && head[i + 1] == 'L') || (head[i] == 'L' && head[i + 1] == 'M'));
}

std::unique_ptr<Image> DecodePgx(Stream& stream, bool headerOnly) {
    if (stream.GetC() != 'P' || stream.GetC() != 'G') return nullptr;
    int c = stream.GetC();
    while (c == ' ' || c == '\t') c = stream.GetC();
    // The second letter must directly follow the first.
    const int second = stream.GetC();
    if (!((c == 'M' && second == 'L') || (c == 'L' && second == 'M'))) return nullptr;
    // "ML" means big-endian samples, "LM" little-endian.
    const bool bigEndian = c == 'M';
    c = stream.GetC();
    while (c == ' ' || c == '\t') c = stream.GetC();
    bool isSigned = false;
    // An optional sign: '-' makes samples signed, '+' unsigned.
    if (c == '+' || c == '-') {
        isSigned = c == '-';
    } else if (c >= '0' && c <= '9') {
        // A digit was already consumed, so the stream steps back one byte for ReadNumber to see
        // it.
        stream.SeekTo(stream.Tell() - 1);
    } else {
        return nullptr;
    }
    uint32_t precision = 0, width = 0, height = 0;
    if (!ReadNumber(stream, precision) || !ReadNumber(stream, width) || !ReadNumber(stream, height))
        return nullptr;
    if (precision < 1 || precision > 31 || width == 0 || height == 0) return nullptr;
    auto image = std::make_unique<Image>();
    image->colorSpace = ColorSpace::Gray;
    // Storage width follows precision: 1 to 8 bits take 1 byte, 9 to 16 take 2, 17 to 31 take 4;
    // precision 12 takes 2.
    const size_t sampleBytes = precision <= 8 ? 1 : precision <= 16 ? 2 : 4;
    if (headerOnly) {
        Allocate(*image, 1, width, height, static_cast<int>(precision), isSigned, true);
        return image;
    }
    if (!Holds(stream, uint64_t{width} * height * sampleBytes) ||
        !Allocate(*image, 1, width, height, static_cast<int>(precision), isSigned, false))
        return nullptr;
    std::vector<uint8_t> row(size_t{width} * sampleBytes);
    auto& samples = image->components[0].samples;
    for (uint32_t y = 0; y < height; ++y) {
        if (stream.Read(row.data(), static_cast<int64_t>(row.size())) != static_cast<int64_t>(row.size())) return nullptr;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = row.data() + size_t{x} * sampleBytes;
            uint32_t v = 0;
            for (size_t k = 0; k < sampleBytes; ++k)
                v |= uint32_t{p[bigEndian ? k : sampleBytes - 1 - k]} << (8 * (sampleBytes - 1 - k));
            int32_t value;
            if (isSigned) {
                // Two's complement in the sample's stored width.
                const uint32_t bits = static_cast<uint32_t>(sampleBytes * 8);
                // Sign extension is from the stored width, not the precision: two bytes FF FF give
                // -1, while 0x0800 at precision 12 stays 2048.
                value = bits == 32 ? static_cast<int32_t>(v)
                                   : static_cast<int32_t>(v << (32 - bits)) >> (32 - bits);
            } else {
                // The top bit is cleared so the value fits int32_t; only four-byte samples can
                // have it set.
                value = static_cast<int32_t>(v & 0x7FFFFFFFu);
            }
            samples[size_t{y} * width + x] = value;
        }
    }
    return image;
}

}  // namespace

// Each table pairs the format's head check with its decoder.
const FormatOps kPnmOps{ValidatePnm, DecodePnm};
const FormatOps kRasOps{ValidateRas, DecodeRas};
const FormatOps kPgxOps{ValidatePgx, DecodePgx};

}  // namespace ckjas
