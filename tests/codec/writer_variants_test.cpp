// Variants that everyday writers produce: BMP headers of 52 to 124 bytes
// with bit-field and alpha masks, icons holding PNG data at any size, and
// TIFF colour pictures with associated or unassociated alpha.
#include <gtest/gtest.h>

#include <string>

#include "tests/codec/bmp_writer.h"
#include "tests/codec/codec_test_util.h"
#include "tests/codec/codec_writers.h"
#include "tests/codec/library_writers.h"

namespace {

using codectest::DecodeBytes;
using Bytes = std::vector<uint8_t>;

// ---- BMP -------------------------------------------------------------------

// A 2 x 2 32-bit picture (blue, green, red, alpha a pixel, top row first)
// stored with its four channels at the byte positions the masks name.
struct Bmp32 {
    // Defaults describe plain blue-green-red-alpha bytes under a 124-byte header.
    uint32_t headerSize = 124;
    int redByte = 2, greenByte = 1, blueByte = 0, alphaByte = 3;
    bool alphaMask = true;
    bool masksInHeader = true;  // else: after the header, as 40-byte files have them
    bool zeroAlpha = false;

    // Puts a full 8-bit mask on byte n, so byte 2 gives 0x00FF0000.
    static uint32_t Mask(int byte) { return 0xFFu << (8 * byte); }

    Bytes Build() const {
        bmptest::Bmp b;
        b.headerSize = headerSize;
        b.width = 2;
        b.height = 2;
        b.bits = 32;
        // Compression 3 is BI_BITFIELDS, which makes the decoder place channels by mask rather
        // than by fixed order.
        b.compression = 3;
        // Masks are in red, green, blue, alpha order, matching the header fields after the 40-byte
        // core.
        const uint32_t masks[4] = {Mask(redByte), Mask(greenByte), Mask(blueByte), alphaMask ? Mask(alphaByte) : 0};
        // For a 40-byte header, only the three colour masks follow the header.
        if (!masksInHeader)
            for (int i = 0; i < 3; ++i) bmptest::Put32(b.masks, masks[i]);
        // Bottom row first.
        for (int y = 1; y >= 0; --y)
            for (int x = 0; x < 2; ++x) {
                const uint8_t* p = Pixel(x, y);
                uint8_t stored[4] = {};
                // Each source channel goes to the byte that its mask names, so swapped masks still
                // describe the same colours.
                stored[blueByte] = p[0];
                stored[greenByte] = p[1];
                stored[redByte] = p[2];
                stored[alphaByte] = zeroAlpha ? 0 : p[3];
                b.pixels.insert(b.pixels.end(), stored, stored + 4);
            }
        Bytes out = b.Build();
        if (masksInHeader)
            for (uint32_t i = 0; i < 4 && 40 + 4 * i < headerSize; ++i) bmptest::Set32(out, 14 + 40 + 4 * i, masks[i]);
        return out;
    }
    static const uint8_t* Pixel(int x, int y) {
        // Top row first: (10,20,30,255), (40,50,60,128), then (70,80,90,0), (1,2,3,64).
        static const uint8_t pixels[4][4] = {{10, 20, 30, 255}, {40, 50, 60, 128}, {70, 80, 90, 0}, {1, 2, 3, 64}};
        return pixels[y * 2 + x];
    }
    // The expected decode is top row first in blue-green-red-alpha order. Without alpha, every
    // pixel is forced to 255.
    Bytes Expected(bool withAlpha) const {
        Bytes out;
        for (int i = 0; i < 4; ++i) {
            const uint8_t* p = Pixel(i % 2, i / 2);
            out.insert(out.end(), {p[0], p[1], p[2], withAlpha ? p[3] : uint8_t{255}});
        }
        return out;
    }
};

TEST(BmpWriterVariants, ThirtyTwoBitMasks) {
    struct Case {
        const char* what;
        Bmp32 file;
        bool alpha;
    };
    Bmp32 swapped;  // red and blue exchanged: only the header's masks tell
    swapped.redByte = 0;
    swapped.blueByte = 2;
    Bmp32 alphaFirst;  // alpha in the low byte, as some writers store ARGB
    alphaFirst.alphaByte = 0;
    alphaFirst.blueByte = 1;
    alphaFirst.greenByte = 2;
    alphaFirst.redByte = 3;
    Bmp32 noAlphaMask;
    noAlphaMask.alphaMask = false;
    Bmp32 allZeroAlpha;
    allZeroAlpha.zeroAlpha = true;
    Bmp32 v56 = swapped;
    v56.headerSize = 56;
    Bmp32 v108 = alphaFirst;
    v108.headerSize = 108;
    Bmp32 v52 = swapped;
    v52.headerSize = 52;  // no alpha mask field
    v52.alphaMask = false;
    Bmp32 v40 = swapped;
    v40.headerSize = 40;  // masks after the header, never alpha
    v40.masksInHeader = false;
    v40.alphaMask = false;
    const Case cases[] = {
        {"124 BGRA", Bmp32{}, true},
        {"124 swapped", swapped, true},
        {"124 alpha first", alphaFirst, true},
        {"124 no alpha mask", noAlphaMask, false},
        {"124 all alpha zero", allZeroAlpha, false},
        {"56", v56, true},
        {"108", v108, true},
        {"52", v52, false},
        {"40", v40, false},
    };
    for (const Case& c : cases) {
        auto d = DecodeBytes(c.file.Build());
        ASSERT_TRUE(d.ok) << c.what << ": " << d.error;
        // Each variant comes out as 24-bit colour, with alpha kept apart.
        EXPECT_EQ(d.bits, 24) << c.what;
        // An all-zero alpha channel still raises the alpha flag, but Expected(false) shows its
        // pixels come out opaque.
        EXPECT_EQ(d.alpha, c.alpha || c.file.zeroAlpha) << c.what;
        EXPECT_EQ(d.bgra, c.file.Expected(c.alpha)) << c.what;
    }
}

TEST(BmpWriterVariants, SixteenBitMasksInA124ByteHeader) {
    for (bool sixSix : {false, true}) {
        bmptest::Bmp b;
        b.headerSize = 124;
        b.width = 2;
        b.height = 1;
        b.bits = 16;
        b.compression = 3;
        // Two words: white, and pure green.
        const uint32_t green = sixSix ? 0x07E0 : 0x03E0;
        bmptest::Put16(b.pixels, sixSix ? 0xFFFF : 0x7FFF);
        bmptest::Put16(b.pixels, green);
        Bytes file = b.Build();
        // The three masks sit right after the 40-byte core, at file offsets 54, 58 and 62.
        bmptest::Set32(file, 14 + 40, sixSix ? 0xF800 : 0x7C00);
        bmptest::Set32(file, 14 + 44, green);
        bmptest::Set32(file, 14 + 48, 0x1F);
        auto d = DecodeBytes(file);
        ASSERT_TRUE(d.ok) << d.error;
        // Values are scaled by shifting, not by repeating high bits. Five bits of 31 give 248, and
        // six bits of 63 give 252.
        const uint8_t g = sixSix ? 252 : 248;
        EXPECT_EQ(d.bgra, (Bytes{248, g, 248, 255, 0, g, 0, 255})) << sixSix;
    }
}

TEST(BmpWriterVariants, WindowsHeaderSizesWithoutImageSize) {
    // 8-bit, 3 x 2, image size 0 and 4 colours used: valid for 52, 56, 108.
    for (uint32_t size : {52u, 56u, 108u, 124u, 100u}) {
        bmptest::Bmp b;
        b.headerSize = size;
        b.width = 3;
        b.height = 2;
        b.bits = 8;
        b.colorsUsed = 4;
        b.palette = bmptest::RampPalette(4);
        // Each row is three indices plus one pad byte. The file's first row {0,1,2} is the bottom.
        b.pixels = {0, 1, 2, 0, 3, 2, 1, 0};
        auto d = DecodeBytes(b.Build(), 1);
        // A 100-byte header is not one of the known sizes.
        if (size == 100) {  // unknown sizes keep their rule
            EXPECT_FALSE(d.ok);
            EXPECT_EQ(d.error, "Error reading BMP info");
            continue;
        }
        ASSERT_TRUE(d.ok) << size << ": " << d.error;
        // Entry i is (i, 255 - i, 3i); the file's top row is its second.
        const Bytes expected = {3, 252, 9, 255, 2, 253, 6, 255, 1, 254, 3, 255,
                                0, 255, 0, 255, 1, 254, 3, 255, 2, 253, 6, 255};
        EXPECT_EQ(d.bgra, expected) << size;
    }
    // More colours than the depth allows stays refused.
    bmptest::Bmp tooMany;
    tooMany.headerSize = 108;
    // A 1-bit picture has only two palette slots, so three used colours must fail.
    tooMany.bits = 1;
    tooMany.colorsUsed = 3;
    tooMany.pixels = {0, 0, 0, 0};
    EXPECT_FALSE(DecodeBytes(tooMany.Build(), 1).ok);
}

// ---- icons -------------------------------------------------------------------

TEST(IcoWriterVariants, PngEntriesAtAnySize) {
    codecwriters::Png png;
    png.width = 3;
    png.height = 2;
    png.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    png.rows = {{1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 0}, {10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 1}};
    const Bytes data = png.Build();
    for (uint8_t size : {0, 3, 16, 48}) {
        // The directory sizes 0, 3, 16 and 48 all disagree with the PNG, and its own 3 x 2 must
        // win.
        Bytes file = codecwriters::Icon({{size, size, data}});
        CkImage img;
        ASSERT_TRUE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 0)) << int(size);
        EXPECT_EQ(img.Format(), CKIMAGE_FORMAT_ICO);
        auto d = DecodeBytes(file);
        ASSERT_TRUE(d.ok) << int(size) << ": " << d.error;
        EXPECT_EQ(d.width, 3u) << int(size);
        EXPECT_EQ(d.height, 2u) << int(size);
        EXPECT_TRUE(d.alpha) << int(size);
        // The first pixel (1,2,3) comes back as blue 3 and red 1. Byte 7 is the second pixel's
        // straight alpha of 128.
        EXPECT_EQ(d.bgra[0], 3) << int(size);
        EXPECT_EQ(d.bgra[2], 1) << int(size);
        EXPECT_EQ(d.bgra[7], 128) << int(size);
        // Pixel 5 is the last of the second row, with alpha 1. Rows come out in PNG order.
        EXPECT_EQ(d.bgra[4 * 5 + 3], 1) << int(size);
    }
    // A second, bitmap entry next to a PNG entry still decodes as a bitmap.
    Bytes pixels(4 * 2, 0);
    pixels[0] = 0x80;
    const Bytes bitmap = codecwriters::IconBitmap(2, 2, 1, {0, 0, 0, 0, 255, 255, 255, 0}, pixels, Bytes(8, 0));
    Bytes pair = codecwriters::Icon({{16, 16, data}, {2, 2, bitmap}});
    CkImage second;
    second.Info().frameIndex = 1;
    // Frame 1 is the bitmap entry. A PNG entry before it must not change how it is read.
    ASSERT_TRUE(second.Decode(pair.data(), static_cast<uint32_t>(pair.size()), 0));
    EXPECT_EQ(second.Width(), 2u);
    EXPECT_EQ(second.BitsPerPixel(), 1);
}

// ---- TIFF ------------------------------------------------------------------

using libwriters::TiffPage;

// One 4 x 1 RGBA row of 8 or 16 bits per sample, contiguous or in planes.
Bytes RgbaTiff(uint16_t bits, uint16_t extra, bool planes, const std::vector<uint16_t>& samples) {
    // libtiff writes a real file. The bytes are read back and the scratch file removed before
    // returning.
    const auto path = libwriters::ScratchPath("rgba.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // Four samples per pixel, so the pixel count is samples / 4.
    const uint32_t width = static_cast<uint32_t>(samples.size() / 4);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
    // This declares a single extra sample whose kind, associated or unassociated alpha or
    // unspecified, the caller chooses.
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    auto pack = [&](const std::vector<uint16_t>& values) {
        Bytes row;
        for (uint16_t v : values) {
            if (bits == 8) {
                row.push_back(static_cast<uint8_t>(v));
            } else {
                // 16-bit samples are packed in host byte order, which libtiff expects for the file
                // it creates.
                const uint16_t host = v;
                const auto* p = reinterpret_cast<const uint8_t*>(&host);
                row.insert(row.end(), p, p + 2);
            }
        }
        return row;
    };
    if (planes) {
        // With separate planes, each of the four sample planes is written as its own scanline,
        // with the plane number as the last argument.
        for (uint16_t s = 0; s < 4; ++s) {
            std::vector<uint16_t> plane;
            for (uint32_t x = 0; x < width; ++x) plane.push_back(samples[4 * x + s]);
            Bytes row = pack(plane);
            TIFFWriteScanline(tif, row.data(), 0, s);
        }
    } else {
        Bytes row = pack(samples);
        TIFFWriteScanline(tif, row.data(), 0, 0);
    }
    TIFFClose(tif);
    Bytes out = libwriters::ReadWhole(path);
    std::filesystem::remove(path);
    return out;
}

TEST(TiffWriterVariants, AlphaComesOutStraight) {
    // Red, green, blue, alpha of four pixels, as 8-bit values.
    const std::vector<uint16_t> straight = {200, 100, 50, 255, 200, 100, 50, 128, 200, 100, 50, 0, 7, 255, 1, 3};
    // The same pixels stored premultiplied, and what dividing out gives.
    const std::vector<uint16_t> premultiplied = {200, 100, 50, 255, 100, 50, 25, 128, 0, 0, 0, 0, 0, 3, 0, 3};
    // Associated alpha is divided out with rounding: 100 * 255 / 128 = 199.2 gives 199, 50 * 255 /
    // 128 = 99.6 gives 100, and 3 * 255 / 3 gives 255. A zero alpha stays all zero.
    const Bytes premultipliedStraight = {50, 100, 200, 255, 50, 100, 199, 128, 0, 0, 0, 0, 0, 255, 0, 3};
    auto bgra = [](const std::vector<uint16_t>& rgba) {
        Bytes out;
        for (size_t i = 0; i < rgba.size(); i += 4)
            out.insert(out.end(), {uint8_t(rgba[i + 2]), uint8_t(rgba[i + 1]), uint8_t(rgba[i]), uint8_t(rgba[i + 3])});
        return out;
    };
    auto wide = [](std::vector<uint16_t> v) {
        // Multiplying by 257 maps 0..255 onto 0..65535 (255 becomes 65535), so both depths must
        // decode to the same 8-bit values.
        for (uint16_t& s : v) s = static_cast<uint16_t>(s * 257);
        return v;
    };
    for (bool planes : {false, true}) {
        for (uint16_t bits : {8, 16}) {
            const std::string what = std::to_string(bits) + (planes ? " planes" : " contiguous");
            auto samples = [&](const std::vector<uint16_t>& v) { return bits == 8 ? v : wide(v); };
            auto u = DecodeBytes(RgbaTiff(bits, EXTRASAMPLE_UNASSALPHA, planes, samples(straight)));
            ASSERT_TRUE(u.ok) << what << ": " << u.error;
            EXPECT_TRUE(u.alpha);
            EXPECT_EQ(u.bgra, bgra(straight)) << "unassociated " << what;
            auto a = DecodeBytes(RgbaTiff(bits, EXTRASAMPLE_ASSOCALPHA, planes, samples(premultiplied)));
            ASSERT_TRUE(a.ok) << what << ": " << a.error;
            EXPECT_EQ(a.bgra, premultipliedStraight) << "associated " << what;
        }
    }
    // Unspecified extra samples keep what the raster holds.
    auto unspecified = DecodeBytes(RgbaTiff(8, EXTRASAMPLE_UNSPECIFIED, false, premultiplied));
    ASSERT_TRUE(unspecified.ok) << unspecified.error;
    EXPECT_EQ(unspecified.bgra, bgra(premultiplied));
}

}  // namespace
