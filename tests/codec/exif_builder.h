// Builds EXIF sections and minimal JPEG section streams byte by byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace exiftest {

using Bytes = std::vector<uint8_t>;

struct Entry {
    uint16_t tag;
    uint16_t format;
    uint32_t count;
    Bytes value;  // in the data's byte order; more than 4 bytes go after the directory
};

class Tiff {
public:
    explicit Tiff(bool bigEndian) : big(bigEndian) {}

    void Put16(Bytes& out, uint32_t v) const {
        if (big) {
            out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v));
        } else {
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    void Put32(Bytes& out, uint32_t v) const {
        if (big) {
            Put16(out, v >> 16);
            Put16(out, v & 0xFFFF);
        } else {
            Put16(out, v & 0xFFFF);
            Put16(out, v >> 16);
        }
    }
    Bytes U16(uint32_t v) const {
        Bytes b;
        Put16(b, v);
        return b;
    }
    Bytes U32(uint32_t v) const {
        Bytes b;
        Put32(b, v);
        return b;
    }
    Bytes Rational(uint32_t num, uint32_t den) const {
        Bytes b;
        Put32(b, num);
        Put32(b, den);
        return b;
    }

    // Appends a directory at the current end of the TIFF data (its offset
    // is returned); `link` is written as 4 bytes after the entries.
    uint32_t AddDirectory(const std::vector<Entry>& entries, uint32_t link = 0) {
        const auto start = static_cast<uint32_t>(data.size());
        uint32_t extra = start + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
        Put16(data, static_cast<uint32_t>(entries.size()));
        Bytes after;
        for (const Entry& e : entries) {
            Put16(data, e.tag);
            Put16(data, e.format);
            Put32(data, e.count);
            if (e.value.size() <= 4) {
                Bytes v = e.value;
                v.resize(4, 0);
                data.insert(data.end(), v.begin(), v.end());
            } else {
                Put32(data, extra + static_cast<uint32_t>(after.size()));
                after.insert(after.end(), e.value.begin(), e.value.end());
            }
        }
        Put32(data, link);
        data.insert(data.end(), after.begin(), after.end());
        return start;
    }

    // The APP1 content: "Exif\0\0", the TIFF header (first directory
    // offset `first`), then the data from offset 8 on.
    Bytes Content(uint32_t first = 8) const {
        Bytes out = {'E', 'x', 'i', 'f', 0, 0};
        out.push_back(big ? 'M' : 'I');
        out.push_back(big ? 'M' : 'I');
        Put16(out, 0x2A);
        Put32(out, first);
        out.insert(out.end(), data.begin() + 8, data.end());
        return out;
    }

    bool big;
    Bytes data = Bytes(8, 0);  // offsets count from the TIFF header
};

// One JPEG section: marker, length, content.
inline Bytes Section(uint8_t marker, const Bytes& content) {
    Bytes out = {0xFF, marker};
    const size_t length = content.size() + 2;
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// SOI, the given sections, a frame header of 16 x 8 with three
// components, and a start of scan.
inline Bytes SectionStream(const std::vector<Bytes>& sections) {
    Bytes out = {0xFF, 0xD8};
    for (const Bytes& s : sections) out.insert(out.end(), s.begin(), s.end());
    const Bytes sof = Section(0xC0, {8, 0, 8, 0, 16, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1});
    out.insert(out.end(), sof.begin(), sof.end());
    const Bytes sos = Section(0xDA, {1, 1, 0, 0, 63, 0});
    out.insert(out.end(), sos.begin(), sos.end());
    return out;
}

}  // namespace exiftest
