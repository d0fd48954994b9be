// TGA and PCX codecs: every depth and variant against the exact BGRA it
// must give, and the header and data checks with their messages.
#include <gtest/gtest.h>

#include <functional>

#include "ckimage/ck_image.h"
#include "tests/codec/codec_test_util.h"
#include "tests/codec/codec_writers.h"

namespace {

using codectest::DecodeBytes;
using codecwriters::Bytes;
using codecwriters::Pcx;
using codecwriters::PcxEncode;
using codecwriters::Tga;

// Every TGA case and most PCX cases are 3 x 2 pixels; with a width of 3 the last byte of each 1-,
// 2- and 4-bit PCX row is only partly used.
constexpr int kW = 3;
constexpr int kH = 2;

// The fields follow the decoder's output order, blue first, so Expected can copy them straight
// into BGRA bytes.
struct Rgba {
    uint8_t b, g, r, a;
};
using PixelFn = std::function<Rgba(int x, int y)>;  // y = 0 the top row

// Gives each pixel and channel its own value so that a misplaced pixel shows; at (2, 1) it yields
// blue 190, green 90, red 105 and alpha 190, and no channel leaves 0..255 for x below 3 and y
// below 2.
Rgba Colour(int x, int y) {
    return {uint8_t(10 + x * 40 + y * 100), uint8_t(200 - x * 30 - y * 50), uint8_t(7 * x + 90 * y + 1),
            uint8_t(50 + x * 60 + y * 20)};
}

// Rows come out top row first, left to right, the order the decoders must deliver; with withAlpha
// false every alpha byte is 255 whatever f returns, so a picture without alpha is expected fully
// opaque.
Bytes Expected(const PixelFn& f, bool withAlpha, int w = kW, int h = kH) {
    Bytes out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Rgba c = f(x, y);
            out.insert(out.end(), {c.b, c.g, c.r, withAlpha ? c.a : uint8_t(255)});
        }
    return out;
}

// File rows of a TGA: bottom row first unless topFirst, columns right to
// left when rightToLeft; `pixel` appends one pixel's bytes.
Bytes TgaRows(bool topFirst, bool rightToLeft, const std::function<void(Bytes&, int, int)>& pixel) {
    Bytes out;
    for (int i = 0; i < kH; ++i) {
        // Bottom-first files start here with y = 1: for i = 0 the row is kH - 1 - 0 = 1.
        int y = topFirst ? i : kH - 1 - i;
        // Right to left, k = 0 writes column 2 of the 3-wide row.
        for (int k = 0; k < kW; ++k) pixel(out, rightToLeft ? kW - 1 - k : k, y);
    }
    return out;
}

// TGA pixels are stored blue, green, red, with alpha after them for 32 bits (Bgra).
void Bgr(Bytes& out, int x, int y) {
    Rgba c = Colour(x, y);
    out.insert(out.end(), {c.b, c.g, c.r});
}

void Bgra(Bytes& out, int x, int y) {
    Rgba c = Colour(x, y);
    out.insert(out.end(), {c.b, c.g, c.r, c.a});
}

// bits is the depth the decoder reports, which is still 24 for 32-bit TGA files.
struct TgaCase {
    const char* name;
    Tga file;
    Bytes expected;
    uint16_t bits;
};

TEST(TgaCodec, DepthsOrdersAndPackingDecodeExactly) {
    std::vector<TgaCase> cases;
    // Every case made by add has an ID length of 3, so the decoder must skip that field to find
    // the pixels.
    auto add = [&](const char* name, uint8_t type, uint8_t depth, uint8_t descriptor, Bytes data,
                   Bytes expected, uint16_t bits) {
        Tga t;
        t.imageType = type;
        t.depth = depth;
        t.descriptor = descriptor;
        t.width = kW;
        t.height = kH;
        t.idLength = 3;
        t.data = std::move(data);
        cases.push_back({name, t, std::move(expected), bits});
    };
    const Bytes rgb = Expected(Colour, false);
    // Descriptor bit 0x20 marks top-first rows and 0x10 right-to-left columns; all three 24-bit
    // layouts must give the same picture.
    add("24 bottom first", 2, 24, 0, TgaRows(false, false, Bgr), rgb, 24);
    add("24 top first", 2, 24, 0x20, TgaRows(true, false, Bgr), rgb, 24);
    add("24 right to left", 2, 24, 0x10, TgaRows(false, true, Bgr), rgb, 24);
    // 32-bit files keep their alpha in the output yet report 24 bits.
    add("32 bottom first", 2, 32, 0, TgaRows(false, false, Bgra), Expected(Colour, true), 24);
    add("32 top first", 2, 32, 0x20, TgaRows(true, false, Bgra), Expected(Colour, true), 24);
    add("32 top first right to left", 2, 32, 0x30, TgaRows(true, true, Bgra), Expected(Colour, true), 24);
    // 16 bits: 5-bit channels, the top bit ignored.
    auto five = [](int x, int y) {
        // Every channel is a multiple of 8, so it survives the trip through 5 bits and comes back
        // exact only if the decoder shifts each field left by 3 with zero low bits; at (2, 1) blue
        // is 19 << 3 = 152.
        return Rgba{uint8_t((x * 9 + y) << 3), uint8_t((31 - x) << 3), uint8_t((y * 20 + 3) << 3), 255};
    };
    add("16", 2, 16, 0,
        TgaRows(false, false,
                [&](Bytes& o, int x, int y) {
                    Rgba c = five(x, y);
                    // Red goes in bits 10 to 14, green in 5 to 9 and blue in 0 to 4; 0x8000 sets
                    // the top bit, which must not become alpha, since the expected picture is
                    // opaque.
                    codecwriters::Put16(o, 0x8000u | ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3));
                }),
        Expected(five, false), 24);
    // Packed true colour: a run crossing the row end continues the next row.
    {
        const Rgba a{1, 2, 3, 0}, b{4, 5, 6, 0}, c{7, 8, 9, 0};
        // 0x81 is a run of two a's, 0x82 a run of three b's and 0x00 one raw c; bottom first, file
        // row y = 1 gets a, a, b, and the run's last two b's begin row y = 0, which ends with c.
        Bytes data = {0x81, a.b, a.g, a.r, 0x82, b.b, b.g, b.r, 0x00, c.b, c.g, c.r};
        // a, b and c have alpha 0, but the picture is expected opaque because a 24-bit file
        // carries no alpha.
        auto f = [&](int x, int y) { return y == 1 ? (x < 2 ? a : b) : (x < 2 ? b : c); };
        add("packed run across rows", 10, 24, 0, data, Expected(f, false), 24);
    }
    cases.push_back([] {
        // Packed colour map: a raw packet crossing the row end.
        Tga t;
        t.imageType = 9;
        t.depth = 8;
        t.width = kW;
        t.height = kH;
        t.colorMapType = 1;
        t.colorMapLength = 6;
        for (int i = 0; i < 6; ++i)
            t.colorMap.insert(t.colorMap.end(), {uint8_t(i * 40), uint8_t(i), uint8_t(255 - i)});
        // 0x04 is a raw packet of five indices 0 to 4 and 0x80 a run of one index 5: the raw
        // packet fills row y = 1 with 0, 1, 2 and goes on into row y = 0 with 3, 4.
        t.data = {0x04, 0, 1, 2, 3, 4, 0x80, 5};
        auto f = [](int x, int y) {
            int i = y == 1 ? x : 3 + x;
            return Rgba{uint8_t(i * 40), uint8_t(i), uint8_t(255 - i), 255};
        };
        // Colour-mapped pictures report a depth of 8.
        return TgaCase{"packed raw across rows", t, Expected(f, false), 8};
    }());
    {
        // Colour-mapped with all 256 entries.
        Tga t;
        t.imageType = 1;
        t.depth = 8;
        t.width = kW;
        t.height = kH;
        t.colorMapType = 1;
        t.colorMapLength = 256;
        for (int i = 0; i < 256; ++i)
            t.colorMap.insert(t.colorMap.end(), {uint8_t(i), uint8_t(i ^ 0x55), uint8_t(255 - i)});
        // Bottom row y = 1 holds indices 0, 1, 2 and the top row 253, 254, 255, so both ends of
        // the 256-entry map are used.
        t.data = {0, 1, 2, 253, 254, 255};
        auto f = [](int x, int y) {
            int i = y == 1 ? x : 253 + x;
            return Rgba{uint8_t(i), uint8_t(i ^ 0x55), uint8_t(255 - i), 255};
        };
        cases.push_back({"colour map 256", t, Expected(f, false), 8});
        t.imageType = 3;  // grey: the map is read and then replaced by the ramp
        // Each index i comes out as grey i in all three channels, not as its map colour.
        auto g = [](int x, int y) {
            uint8_t i = uint8_t(y == 1 ? x : 253 + x);
            return Rgba{i, i, i, 255};
        };
        cases.push_back({"grey", t, Expected(g, false), 8});
    }
    for (const auto& c : cases) {
        // No format is named here, unlike the error checks below.
        auto d = DecodeBytes(c.file.Build());
        ASSERT_TRUE(d.ok) << c.name << ": " << d.error;
        EXPECT_EQ(d.bits, c.bits) << c.name;
        EXPECT_EQ(d.bgra, c.expected) << c.name;
    }
}

TEST(TgaCodec, HeaderChecksAndDamagedData) {
    Tga t;
    t.width = kW;
    t.height = kH;
    t.data = TgaRows(false, false, Bgr);
    // Names the TGA format for each decode and keeps only the error text.
    auto error = [](const Tga& file) { return DecodeBytes(file.Build(), CKIMAGE_FORMAT_TGA).error; };
    Tga map = t;
    map.colorMapType = 1;
    // 257 entries are one more than an 8-bit index can reach.
    map.colorMapLength = 257;
    EXPECT_EQ(error(map), "bad TGA header");
    // The codec takes none of these depths; each one fails as a header error.
    for (uint8_t depth : {0, 12, 33, 64}) {
        Tga bad = t;
        bad.depth = depth;
        EXPECT_EQ(error(bad), "bad TGA header") << int(depth);
    }
    Tga zero = t;
    zero.width = 0;
    EXPECT_EQ(error(zero), "bad TGA header");
    // These four are none of the types decoded above (1, 2, 3, 9, 10) and get their own message.
    for (uint8_t type : {0, 4, 8, 12}) {
        Tga bad = t;
        bad.imageType = type;
        EXPECT_EQ(error(bad), "Unknown TGA image type") << int(type);
    }
    // Ten zero bytes named as TGA fail with a message different from the header checks.
    EXPECT_EQ(DecodeBytes(Bytes(10, 0), CKIMAGE_FORMAT_TGA).error, "Not a TGA");
    // Data that ends in the first row is found at the next row's test.
    Tga cut = t;
    // Four bytes hold one pixel and a third of the next, of the nine bytes the first row needs.
    cut.data.resize(4);
    EXPECT_EQ(error(cut), "corrupted TGA");
    // A packed file that ends inside a run still ends the decode.
    Tga packed = t;
    packed.imageType = 10;
    packed.height = 200;
    // 0xFF is a run packet of 128 pixels of one colour, against the 3 x 200 = 600 pixels the
    // header declares.
    packed.data = {0xFF, 1, 2, 3};
    EXPECT_EQ(error(packed), "corrupted TGA");
}

// ---- PCX -------------------------------------------------------------------

Pcx PcxOf(int bits, int planes, int w, int h, int bytesPerLine, const Bytes& raw) {
    Pcx p;
    p.bits = uint8_t(bits);
    p.planes = uint8_t(planes);
    p.xMin = 10;
    p.xMax = uint16_t(10 + w - 1);
    p.yMin = 4;
    p.yMax = uint16_t(4 + h - 1);
    p.bytesPerLine = uint16_t(bytesPerLine);
    p.encoded = PcxEncode(raw);
    for (int i = 0; i < 16; ++i) {
        p.headerMap[3 * i] = uint8_t(i * 16);       // red
        p.headerMap[3 * i + 1] = uint8_t(255 - i);  // green
        p.headerMap[3 * i + 2] = uint8_t(i * 5);    // blue
    }
    return p;
}

// The BGRA form of the header entry i that PcxOf writes; entry 3 is red 48, green 252, blue 15.
Rgba HeaderEntry(int i) { return {uint8_t(i * 5), uint8_t(255 - i), uint8_t(i * 16), 255}; }

// Plane rows of a true-colour PCX: for each row, red, green, blue (and
// alpha) planes, each bytesPerLine bytes.
Bytes PlaneRows(int planes, int bytesPerLine) {
    Bytes raw;
    for (int y = 0; y < kH; ++y)
        for (int p = 0; p < planes; ++p)
            for (int x = 0; x < bytesPerLine; ++x) {
                // Bytes past the picture's width carry 0xEE, which must not reach the output.
                Rgba c = x < kW ? Colour(x, y) : Rgba{0xEE, 0xEE, 0xEE, 0xEE};
                // Plane 3, present only with four planes, carries alpha.
                raw.push_back(p == 0 ? c.r : p == 1 ? c.g : p == 2 ? c.b : c.a);
            }
    return raw;
}

TEST(PcxCodec, DepthsAndPlanesDecodeExactly) {
    struct Case {
        const char* name;
        Pcx file;
        Bytes expected;
        uint16_t bits;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"24 bits, 3 planes", PcxOf(8, 3, kW, kH, 4, PlaneRows(3, 4)), Expected(Colour, false), 24});
    cases.push_back(
        {"32 bits, 4 planes", PcxOf(8, 4, kW, kH, 4, PlaneRows(4, 4)), Expected(Colour, true), 24});
    {
        // 8 bits: indices, then the signature and 256 entries.
        Pcx p = PcxOf(8, 1, kW, kH, 4, {0, 1, 2, 0, 200, 201, 255, 0});
        // The trailer's first byte 12 is the map signature; entry i is red i, green i / 2, blue
        // 255 - i.
        p.trailer = {12};
        for (int i = 0; i < 256; ++i)
            p.trailer.insert(p.trailer.end(), {uint8_t(i), uint8_t(i / 2), uint8_t(255 - i)});
        auto f = [](int x, int y) {
            int i = y == 0 ? x : (x == 2 ? 255 : 200 + x);
            return Rgba{uint8_t(255 - i), uint8_t(i / 2), uint8_t(i), 255};
        };
        cases.push_back({"8 bits", p, Expected(f, false), 8});
    }
    // Index pictures with the header's colours: index(x, y) below.
    auto index4 = [](int x, int y) { return (x * 5 + y * 7 + 1) & 15; };
    {
        // Four 1-bit planes: plane p is bit p of the index.
        Bytes raw;
        for (int y = 0; y < kH; ++y)
            for (int p = 0; p < 4; ++p) {
                uint8_t b = 0;
                // Pixel x goes to bit 7 - x, so the three pixels fill the top three bits of each
                // plane byte.
                for (int x = 0; x < kW; ++x) b |= uint8_t(((index4(x, y) >> p) & 1) << (7 - x));
                // Each row holds four plane bytes, which is why row y starts at raw[y * 4] below.
                raw.push_back(b);
            }
        auto f = [&](int x, int y) { return HeaderEntry(index4(x, y)); };
        // Planes of 1 bit report a 4-bit picture, whether there are two, three or four of them.
        cases.push_back({"4 planes of 1 bit", PcxOf(1, 4, kW, kH, 1, raw), Expected(f, false), 4});
        // Two planes keep both bits: a 4-bit picture with the header's colours.
        Bytes two;
        for (int y = 0; y < kH; ++y)
            for (int p = 0; p < 2; ++p) two.push_back(raw[size_t(y * 4 + p)]);
        auto g = [&](int x, int y) { return HeaderEntry(index4(x, y) & 3); };
        cases.push_back({"2 planes of 1 bit", PcxOf(1, 2, kW, kH, 1, two), Expected(g, false), 4});
        Bytes three;
        for (int y = 0; y < kH; ++y)
            for (int p = 0; p < 3; ++p) three.push_back(raw[size_t(y * 4 + p)]);
        auto h = [&](int x, int y) { return HeaderEntry(index4(x, y) & 7); };
        cases.push_back({"3 planes of 1 bit", PcxOf(1, 3, kW, kH, 1, three), Expected(h, false), 4});
    }
    {
        // One plane of 4 bits (high nibble first) and of 2 bits.
        Bytes nibbles, pairs;
        for (int y = 0; y < kH; ++y) {
            // Two nibbles per byte: 3 pixels take two bytes, the last low nibble unused, hence
            // bytesPerLine 2.
            nibbles.push_back(uint8_t(index4(0, y) << 4 | index4(1, y)));
            nibbles.push_back(uint8_t(index4(2, y) << 4));
            // Four 2-bit fields per byte, highest first; the lowest pair is unused.
            pairs.push_back(
                uint8_t((index4(0, y) & 3) << 6 | (index4(1, y) & 3) << 4 | (index4(2, y) & 3) << 2));
        }
        auto f = [&](int x, int y) { return HeaderEntry(index4(x, y)); };
        cases.push_back({"4 bits, 1 plane", PcxOf(4, 1, kW, kH, 2, nibbles), Expected(f, false), 4});
        auto g = [&](int x, int y) { return HeaderEntry(index4(x, y) & 3); };
        cases.push_back({"2 bits, 1 plane", PcxOf(2, 1, kW, kH, 1, pairs), Expected(g, false), 4});
    }
    {
        // One bit: black and white whatever the header's map says.
        auto on = [](int x, int y) { return (x + y) & 1; };
        Bytes raw;
        // e.g. row 0 gives 0, 1, 0 in bits 7, 6, 5, the byte 0x40.
        for (int y = 0; y < kH; ++y) raw.push_back(uint8_t(on(0, y) << 7 | on(1, y) << 6 | on(2, y) << 5));
        auto f = [&](int x, int y) {
            uint8_t v = on(x, y) ? 255 : 0;
            return Rgba{v, v, v, 255};
        };
        cases.push_back({"1 bit", PcxOf(1, 1, kW, kH, 1, raw), Expected(f, false), 1});
    }
    for (const auto& c : cases) {
        auto d = DecodeBytes(c.file.Build());
        ASSERT_TRUE(d.ok) << c.name << ": " << d.error;
        // The width of 3 comes from xMin 10 and xMax 12 set by PcxOf.
        EXPECT_EQ(d.width, uint32_t(kW)) << c.name;
        EXPECT_EQ(d.bits, c.bits) << c.name;
        EXPECT_EQ(d.bgra, c.expected) << c.name;
    }
}

TEST(PcxCodec, RunsResolutionAndNarrowPlaneRows) {
    // Only the right edge, the bytes per line, the encoded data and a grey-ramp trailer are set,
    // so index i decodes as grey i.
    auto palettePcx = [](int w, Bytes encoded) {
        Pcx p;
        p.xMax = uint16_t(w - 1);
        p.bytesPerLine = uint16_t(w);
        p.encoded = std::move(encoded);
        p.trailer = {12};
        for (int i = 0; i < 256; ++i) p.trailer.insert(p.trailer.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
        return p;
    };
    // 0xC5 0x07: five bytes of 7.
    CkImage img;
    Bytes five = palettePcx(5, {0xC5, 0x07}).Build();
    ASSERT_TRUE(img.Decode(five.data(), uint32_t(five.size()), 0)) << img.LastError();
    for (int x = 0; x < 5; ++x) EXPECT_EQ(img.PixelIndex(x, 0), 7);
    EXPECT_EQ(img.DpiX(), 72);
    // The same run with only 3 bytes left to decode.
    EXPECT_EQ(DecodeBytes(palettePcx(3, {0xC5, 0x07}).Build(), CKIMAGE_FORMAT_PCX).error,
              "repeat count spans end of image");
    // A run may continue into the next row; a count of 0 writes nothing.
    Pcx across = palettePcx(2, {0xC0, 0x01, 0xC3, 0x09, 0x04});
    across.yMax = 1;
    auto d = DecodeBytes(across.Build());
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.bgra, Bytes({9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9, 255, 4, 4, 4, 255}));
    // Resolution words are kept as they are, 0 included.
    Pcx zeroRes = palettePcx(1, {0x05});
    zeroRes.hRes = 0;
    zeroRes.vRes = 300;
    Bytes zr = zeroRes.Build();
    CkImage res;
    ASSERT_TRUE(res.Decode(zr.data(), uint32_t(zr.size()), 0));
    EXPECT_EQ(res.DpiX(), 0);
    EXPECT_EQ(res.DpiY(), 300);
    // A width beyond the plane rows: the missing bytes read as 0.
    auto narrow = DecodeBytes(PcxOf(8, 3, 4, kH, 2, PlaneRows(3, 2)).Build());
    ASSERT_TRUE(narrow.ok) << narrow.error;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < 4; ++x) {
            Rgba c = x < 2 ? Colour(x, y) : Rgba{0, 0, 0, 255};
            // Pixel (x, y) starts at byte (y * 4 + x) * 4 of a 4-wide picture.
            const uint8_t* px = &narrow.bgra[size_t(y * 4 + x) * 4];
            EXPECT_EQ(Bytes(px, px + 4), Bytes({c.b, c.g, c.r, 255})) << x << "," << y;
        }
}

TEST(PcxCodec, HeaderChecksAndDamagedData) {
    auto error = [](const Pcx& p) { return DecodeBytes(p.Build(), CKIMAGE_FORMAT_PCX).error; };
    // 8 bits, one plane, two rows of four bytes of index 1, and a trailer of the signature
    // followed by 768 zero map bytes.
    Pcx good = PcxOf(8, 1, kW, kH, 4, Bytes(8, 1));
    good.trailer = Bytes(769, 0);
    good.trailer[0] = 12;
    ASSERT_TRUE(DecodeBytes(good.Build()).ok);
    Pcx p = good;
    // Only the signature byte differs from the picture that decodes above.
    p.trailer[0] = 11;
    EXPECT_EQ(error(p), "bad color map signature");
    p = good;
    p.manufacturer = 11;
    EXPECT_EQ(error(p), "Error: Not a PCX file");
    p = good;
    p.encoding = 0;
    EXPECT_EQ(error(p), "PCX file has unknown encoding scheme");
    for (uint8_t planes : {5, 200}) {
        p = good;
        p.planes = planes;
        EXPECT_EQ(error(p), "Can't handle image with more than 4 planes") << int(planes);
    }
    p = good;
    // Two planes of 8 bits: the message shows that planes are combined only for 1-bit pixels and
    // at most four planes.
    p.planes = 2;
    EXPECT_EQ(error(p), "PCX_PlanesToPixels: more than 4 planes or more than 1 bit per pixel");
    p = good;
    // Three literal bytes of the eight the two rows need, with no trailer after them.
    p.encoded = {1, 2, 3};
    p.trailer.clear();
    EXPECT_EQ(error(p), "corrupted PCX");
    // A buffer of a hundred 10s, not built by Pcx, fails with its own message.
    EXPECT_EQ(DecodeBytes(Bytes(100, 10), CKIMAGE_FORMAT_PCX).error, "Can't read PCX image");
    p = good;
    p.xMax = 0;  // x maximum below x minimum: a width of -9
    EXPECT_EQ(error(p), "CKIMAGE_MAX_MEMORY exceeded");
    // Hostile plane rows: only one row is ever held, and the data runs out.
    p = good;
    // With a width of 1 and 65536 rows of 65535 bytes each, the declared data far exceeds the
    // file, and the decode must stop when the data runs out.
    p.bytesPerLine = 0xFFFF;
    p.yMax = 0xFFFF;
    p.yMin = 0;
    p.xMax = p.xMin;
    EXPECT_EQ(error(p), "corrupted PCX");
}

}  // namespace
