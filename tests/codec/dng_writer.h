// A small DNG writer for the camera RAW tests: raw CFA (or linear) data in
// strips or tiles, uncompressed or lossless JPEG, in either byte order,
// optionally behind an RGB preview in the first directory.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace dngtest {

using Bytes = std::vector<uint8_t>;

// raw holds samples at (y * width + x) * spp + k, spp 3 when linear and 1 otherwise; bits 16 and 8
// are written whole and other widths packed. With compression 7 each tile row must be a multiple
// of ljpegComponents, since only columns / comps whole positions are encoded; black and white are
// written only when non-zero.
struct Dng {
    bool bigEndian = false;
    uint32_t width = 40, height = 30;
    uint32_t bits = 16;
    uint32_t compression = 1;             // 1 none, 7 lossless JPEG
    uint8_t cfa[4] = {0, 1, 1, 2};        // 2 x 2 pattern, 0 red 1 green 2 blue
    std::vector<uint16_t> raw;            // width x height samples (x 3 when linear), row by row
    bool linear = false;                  // linear raw: three samples a pixel, no CFA
    uint32_t tileWidth = 0, tileLength = 0;  // 0: strips
    uint32_t rowsPerStrip = 7;
    uint32_t ljpegComponents = 2;         // columns of a JPEG row per tile row
    uint32_t ljpegPredictor = 1;
    double black = 0, white = 0;          // white 0: not written
    bool hasNeutral = true;
    double neutral[3] = {0.5, 1.0, 0.8};
    bool hasMatrix = true;
    double matrix[9] = {0.9, -0.3, -0.05, -0.4, 1.3, 0.1, -0.05, 0.15, 0.7};
    uint32_t orientation = 1;
    bool previewFirst = false;            // IFD0: 8-bit RGB preview, raw in a SubIFD
    bool dngVersion = true;
    double defaultScale[2] = {1, 1};      // horizontal, vertical pixel scale
};

// Keeps the whole file in out, starting with an 8-byte header whose first-directory offset is
// zero. Each append returns its offset, so anything a directory points at, sub-directories
// included, must be appended before it; Finish then patches in the first directory's offset.
class TiffBuilder {
public:
    explicit TiffBuilder(bool big) : big(big) {
        out = big ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 0} : Bytes{'I', 'I', 42, 0, 0, 0, 0, 0};
    }

    void Put16(Bytes& b, uint32_t v) const {
        if (big) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    }
    void Put32(Bytes& b, uint32_t v) const {
        if (big) b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }

    // Pads to an even offset first, as TIFF offsets fall on word boundaries, and returns where the
    // data starts: from a size of 9 it goes at 10.
    uint32_t Append(const Bytes& data) {
        if (out.size() & 1) out.push_back(0);
        auto at = static_cast<uint32_t>(out.size());
        out.insert(out.end(), data.begin(), data.end());
        return at;
    }

    // type is the TIFF field type code and count the number of values; data is already in file
    // byte order.
    struct Field {
        uint32_t type, count;
        Bytes data;  // values in file order
    };
    using Ifd = std::map<uint16_t, Field>;

    void Short(Ifd& ifd, uint16_t tag, std::vector<uint32_t> v) {
        Bytes b;
        for (auto x : v) Put16(b, x);
        ifd[tag] = {3, uint32_t(v.size()), b};
    }
    void Long(Ifd& ifd, uint16_t tag, std::vector<uint32_t> v) {
        Bytes b;
        for (auto x : v) Put32(b, x);
        ifd[tag] = {4, uint32_t(v.size()), b};
    }
    void Byte(Ifd& ifd, uint16_t tag, std::vector<uint8_t> v) { ifd[tag] = {1, uint32_t(v.size()), v}; }
    void Ascii(Ifd& ifd, uint16_t tag, const char* text) {
        Bytes b(text, text + std::strlen(text) + 1);
        ifd[tag] = {2, uint32_t(b.size()), b};
    }
    void SRational(Ifd& ifd, uint16_t tag, std::vector<double> v) {
        Bytes b;
        for (double x : v) {
            // Numerator over a fixed 10000, rounded half away from zero before the cast truncates:
            // -0.3 gives about -3000.5, truncated to -3000, and 0.15 gives 1500.5, truncated to
            // 1500.
            Put32(b, static_cast<uint32_t>(static_cast<int32_t>(x * 10000 + (x < 0 ? -0.5 : 0.5))));
            Put32(b, 10000);
        }
        ifd[tag] = {10, uint32_t(v.size()), b};
    }
    void Rational(Ifd& ifd, uint16_t tag, std::vector<double> v) {
        Bytes b;
        for (double x : v) {
            Put32(b, static_cast<uint32_t>(x * 10000 + 0.5));
            Put32(b, 10000);
        }
        ifd[tag] = {5, uint32_t(v.size()), b};
    }

    // Writes the directory (values first) and answers its offset.
    uint32_t WriteIfd(const Ifd& ifd, uint32_t next = 0) {
        std::map<uint16_t, uint32_t> where;
        for (auto& [tag, f] : ifd)
            if (f.data.size() > 4) where[tag] = Append(f.data);
        Bytes d;
        Put16(d, static_cast<uint32_t>(ifd.size()));
        for (auto& [tag, f] : ifd) {
            Put16(d, tag);
            Put16(d, f.type);
            Put32(d, f.count);
            if (f.data.size() > 4) {
                Put32(d, where[tag]);
            } else {
                Bytes v = f.data;
                v.resize(4, 0);
                d.insert(d.end(), v.begin(), v.end());
            }
        }
        Put32(d, next);
        return Append(d);
    }

    Bytes Finish(uint32_t first) {
        Bytes head;
        Put32(head, first);
        // Bytes 4 to 7 of the header in file byte order; out is returned by copy, so the builder
        // keeps its buffer.
        std::memcpy(out.data() + 4, head.data(), 4);
        return out;
    }

    bool big;
    Bytes out;
};

// Samples of one tile row packed as the file stores them.
inline Bytes PackRow(const TiffBuilder& t, const std::vector<uint16_t>& s, uint32_t bits) {
    Bytes b;
    if (bits == 16) {
        for (auto v : s) t.Put16(b, v);
    } else if (bits == 8) {
        for (auto v : s) b.push_back(uint8_t(v));
    } else {
        // Other widths are packed most significant bit first across bytes: 12-bit 0xABC and 0x123
        // become AB C1 23, and a leftover partial byte is filled from the top, so each row ends on
        // a byte boundary.
        uint64_t acc = 0;
        int n = 0;
        for (auto v : s) {
            acc = acc << bits | (v & ((1u << bits) - 1));
            n += int(bits);
            while (n >= 8) b.push_back(uint8_t(acc >> (n -= 8)));
        }
        if (n) b.push_back(uint8_t(acc << (8 - n)));
    }
    return b;
}

// Lossless JPEG (process 14, one Huffman table with every category coded
// in five bits) of `rows` x `columns` samples interleaved over `comps`.
inline Bytes EncodeLjpeg(const std::vector<uint16_t>& s, uint32_t rows, uint32_t columns, uint32_t comps,
                         uint32_t bits, uint32_t predictor) {
    Bytes b = {0xFF, 0xD8};
    // DHT: 17 codes of length 5 for categories 0..16.
    b.insert(b.end(), {0xFF, 0xC4, 0, uint8_t(2 + 1 + 16 + 17), 0x00});
    // Counts for lengths 1 to 16 are zero except 17 codes of length 5; canonical assignment then
    // gives category i the code i, which is why put writes ssss as its own 5-bit code.
    for (int l = 1; l <= 16; ++l) b.push_back(l == 5 ? 17 : 0);
    for (int i = 0; i <= 16; ++i) b.push_back(uint8_t(i));
    // Each JPEG row holds columns samples as columns / comps positions of comps interleaved
    // components: a 16-sample tile row with two components is 8 wide.
    uint32_t jw = columns / comps;
    b.insert(b.end(), {0xFF, 0xC3, 0, uint8_t(8 + 3 * comps), uint8_t(bits), uint8_t(rows >> 8), uint8_t(rows),
                       uint8_t(jw >> 8), uint8_t(jw), uint8_t(comps)});
    for (uint32_t k = 0; k < comps; ++k) b.insert(b.end(), {uint8_t(k + 1), 0x11, 0});
    b.insert(b.end(), {0xFF, 0xDA, 0, uint8_t(6 + 2 * comps), uint8_t(comps)});
    for (uint32_t k = 0; k < comps; ++k) b.insert(b.end(), {uint8_t(k + 1), 0x00});
    b.insert(b.end(), {uint8_t(predictor), 0, 0});
    uint64_t acc = 0;
    int n = 0;
    // Emits bits most significant first; a full 0xFF byte is followed by a stuffed 0 so a reader
    // does not take it for a marker.
    auto put = [&](uint32_t v, int len) {
        for (int i = len - 1; i >= 0; --i) {
            acc = acc << 1 | (v >> i & 1);
            if (++n == 8) {
                b.push_back(uint8_t(acc));
                if (uint8_t(acc) == 0xFF) b.push_back(0);
                acc = 0;
                n = 0;
            }
        }
    };
    auto at = [&](uint32_t r, uint32_t c, uint32_t k) { return int32_t(s[(size_t(r) * jw + c) * comps + k]); };
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < jw; ++c)
            for (uint32_t k = 0; k < comps; ++k) {
                int32_t pred;
                // The first sample is predicted as half the range, 32768 for 16 bits; the first
                // row uses the left neighbour, the first column the one above, and predictor 7 or
                // any unknown value takes the average.
                if (!r && !c) pred = 1 << (bits - 1);
                else if (!r) pred = at(r, c - 1, k);
                else if (!c) pred = at(r - 1, c, k);
                else {
                    int32_t a = at(r, c - 1, k), bb = at(r - 1, c, k), cc = at(r - 1, c - 1, k);
                    switch (predictor) {
                        case 1: pred = a; break;
                        case 2: pred = bb; break;
                        case 3: pred = cc; break;
                        case 4: pred = a + bb - cc; break;
                        case 5: pred = a + ((bb - cc) >> 1); break;
                        case 6: pred = bb + ((a - cc) >> 1); break;
                        default: pred = (a + bb) >> 1; break;
                    }
                }
                // Wraps the difference into -32768..32767; -32768, as for a 16-bit sample 0
                // predicted as 32768, is sent as category 16 with no extra bits.
                int32_t diff = ((at(r, c, k) - pred + 32768) & 0xFFFF) - 32768;
                if (diff == -32768) {
                    put(16, 5);
                    continue;
                }
                int32_t mag = diff < 0 ? -diff : diff;
                int ssss = 0;
                while (mag >> ssss) ++ssss;
                put(uint32_t(ssss), 5);
                if (ssss) put(uint32_t(diff < 0 ? diff + (1 << ssss) - 1 : diff), ssss);
            }
    if (n) put((1u << (8 - n)) - 1, 8 - n);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// Appends all strip or tile data first, then the raw directory, then with a preview its pixels and
// the main directory, so every offset a directory stores is known when it is written.
inline Bytes WriteDng(const Dng& d) {
    TiffBuilder t(d.bigEndian);
    const bool tiled = d.tileWidth != 0;
    const uint32_t tw = tiled ? d.tileWidth : d.width;
    // Strips are rowsPerStrip tall but no taller than the picture: 30 rows at 7 give strips at 0,
    // 7, 14, 21 and 28, the last 2 rows high.
    const uint32_t tl = tiled ? d.tileLength : std::min(d.rowsPerStrip, d.height);
    const uint32_t spp = d.linear ? 3 : 1;
    std::vector<uint32_t> offsets, counts;
    for (uint32_t y = 0; y < d.height; y += tl)
        for (uint32_t x = 0; x < d.width; x += tw) {
            // Strips stop at the picture's last row; tiles are padded.
            uint32_t rows = tiled ? tl : std::min(tl, d.height - y);
            std::vector<uint16_t> samples;
            Bytes data;
            for (uint32_t r = 0; r < rows; ++r) {
                std::vector<uint16_t> row;
                for (uint32_t c = 0; c < tw; ++c)
                    for (uint32_t k = 0; k < spp; ++k) {
                        // Tile positions past the right or bottom edge get zeros: 40 columns in
                        // 16-wide tiles leave 8 zero columns in the third tile.
                        bool in = y + r < d.height && x + c < d.width;
                        row.push_back(in ? d.raw[(size_t(y + r) * d.width + x + c) * spp + k] : 0);
                    }
                if (d.compression == 1) {
                    Bytes packed = PackRow(t, row, d.bits);
                    data.insert(data.end(), packed.begin(), packed.end());
                }
                samples.insert(samples.end(), row.begin(), row.end());
            }
            if (d.compression == 7)
                data = EncodeLjpeg(samples, rows, tw * spp, d.ljpegComponents, d.bits, d.ljpegPredictor);
            offsets.push_back(t.Append(data));
            counts.push_back(uint32_t(data.size()));
        }
    TiffBuilder::Ifd raw;
    t.Long(raw, 254, {0});
    t.Long(raw, 256, {d.width});
    t.Long(raw, 257, {d.height});
    t.Short(raw, 258, std::vector<uint32_t>(spp, d.bits));
    t.Short(raw, 259, {d.compression});
    t.Short(raw, 262, {d.linear ? 34892u : 32803u});
    t.Short(raw, 277, {spp});
    if (tiled) {
        t.Long(raw, 322, {tw});
        t.Long(raw, 323, {tl});
        t.Long(raw, 324, offsets);
        t.Long(raw, 325, counts);
    } else {
        t.Long(raw, 273, offsets);
        t.Long(raw, 278, {tl});
        t.Long(raw, 279, counts);
    }
    if (!d.linear) {
        t.Short(raw, 33421, {2, 2});
        t.Byte(raw, 33422, {d.cfa[0], d.cfa[1], d.cfa[2], d.cfa[3]});
    }
    if (d.black) t.Rational(raw, 50714, {d.black});
    if (d.white) t.Long(raw, 50717, {uint32_t(d.white)});
    if (d.defaultScale[0] != 1 || d.defaultScale[1] != 1)
        t.Rational(raw, 50718, {d.defaultScale[0], d.defaultScale[1]});

    TiffBuilder::Ifd main;
    t.Ascii(main, 271, "Test");
    t.Ascii(main, 272, "Writer");
    t.Short(main, 274, {d.orientation});
    if (d.dngVersion) t.Byte(main, 50706, {1, 4, 0, 0});
    if (d.hasMatrix)
        t.SRational(main, 50721, std::vector<double>(d.matrix, d.matrix + 9));
    if (d.hasNeutral) t.Rational(main, 50728, {d.neutral[0], d.neutral[1], d.neutral[2]});
    uint32_t first;
    // The raw directory goes first so its offset sub can be stored in the main directory, which
    // holds a 16 x 12 8-bit RGB preview of one colour with tag 254 set to 1 against the raw's 0.
    if (d.previewFirst) {
        uint32_t sub = t.WriteIfd(raw);
        const uint32_t pw = 16, ph = 12;
        Bytes preview;
        for (uint32_t i = 0; i < pw * ph; ++i) preview.insert(preview.end(), {200, 120, 40});
        t.Long(main, 254, {1});
        t.Long(main, 256, {pw});
        t.Long(main, 257, {ph});
        t.Short(main, 258, {8, 8, 8});
        t.Short(main, 259, {1});
        t.Short(main, 262, {2});
        t.Long(main, 273, {t.Append(preview)});
        t.Short(main, 277, {3});
        t.Long(main, 278, {ph});
        t.Long(main, 279, {uint32_t(preview.size())});
        t.Long(main, 330, {sub});
        first = t.WriteIfd(main);
    } else {
        for (auto& [tag, f] : raw) main[tag] = f;
        first = t.WriteIfd(main);
    }
    return t.Finish(first);
}

}  // namespace dngtest
