#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ckimage/ck_image.h"
#include "ckimage/ck_image_bmp.h"
#include "tests/codec/bmp_writer.h"
#include "tests/codec/codec_test_util.h"

namespace {

using bmptest::Bmp;
using bmptest::Bytes;
using codectest::DecodeBytes;

constexpr int kW = 5;
constexpr int kH = 3;

// Palette index of pixel (x, y), y = 0 the top row, for a depth.
int IndexAt(int x, int y, int bits) { return (x * 3 + y * 5 + 1) % (1 << bits); }

// Stored rows of an index picture, bottom row first (or top row first).
Bytes PackIndexRows(int bits, bool topDown) {
    Bytes out;
    const int rowBytes = ((kW * bits + 31) / 32) * 4;
    for (int r = 0; r < kH; ++r) {
        const int y = topDown ? r : kH - 1 - r;
        Bytes row(rowBytes, 0);
        for (int x = 0; x < kW; ++x) {
            int v = IndexAt(x, y, bits);
            int bitPos = x * bits;
            row[bitPos / 8] |= static_cast<uint8_t>(v << (8 - bits - bitPos % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

Bytes ExpectedIndexBgra(int bits) {
    Bytes out;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            int i = IndexAt(x, y, bits);
            out.insert(out.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 255});
        }
    return out;
}

// True-colour pixel (x, y), y = 0 the top row, as blue, green, red.
uint8_t Channel(int x, int y, int c) { return static_cast<uint8_t>(x * 50 + y * 70 + c * 20 + 3); }

Bytes ExpectedRgbBgra(const std::function<uint8_t(int, int, int)>& channel,
                      const std::function<uint8_t(int, int)>& alpha) {
    Bytes out;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            out.insert(out.end(), {channel(x, y, 0), channel(x, y, 1), channel(x, y, 2), alpha(x, y)});
    return out;
}

uint8_t Opaque(int, int) { return 255; }

// Stored rows of a true-colour picture: `pixel` appends one pixel.
Bytes PackRows(int bytesPerPixel, bool topDown, const std::function<void(Bytes&, int, int)>& pixel) {
    Bytes out;
    const int rowBytes = ((kW * bytesPerPixel * 8 + 31) / 32) * 4;
    for (int r = 0; r < kH; ++r) {
        const int y = topDown ? r : kH - 1 - r;
        size_t start = out.size();
        for (int x = 0; x < kW; ++x) pixel(out, x, y);
        out.resize(start + rowBytes, 0);
    }
    return out;
}

void ExpectPicture(const Bytes& file, const Bytes& expected, uint16_t depth, const char* what) {
    auto d = DecodeBytes(file);
    ASSERT_TRUE(d.ok) << what << ": " << d.error;
    EXPECT_EQ(d.width, uint32_t(kW)) << what;
    EXPECT_EQ(d.height, uint32_t(kH)) << what;
    EXPECT_EQ(d.bits, depth) << what;
    EXPECT_EQ(d.bgra, expected) << what;
}

TEST(BmpDecode, IndexedDepthsBothRowOrders) {
    for (int bits : {1, 4, 8}) {
        for (bool topDown : {false, true}) {
            Bmp b;
            b.width = kW;
            b.height = topDown ? -kH : kH;
            b.bits = static_cast<uint16_t>(bits);
            b.palette = bmptest::RampPalette(1 << bits);
            b.pixels = PackIndexRows(bits, topDown);
            std::string what = std::to_string(bits) + (topDown ? " top-down" : " bottom-up");
            ExpectPicture(b.Build(), ExpectedIndexBgra(bits), static_cast<uint16_t>(bits), what.c_str());
        }
    }
}

TEST(BmpDecode, TrueColourDepthsBothRowOrders) {
    for (bool topDown : {false, true}) {
        const int32_t height = topDown ? -kH : kH;
        Bmp b24;
        b24.width = kW;
        b24.height = height;
        b24.pixels = PackRows(3, topDown, [](Bytes& o, int x, int y) {
            for (int c = 0; c < 3; ++c) o.push_back(Channel(x, y, c));
        });
        ExpectPicture(b24.Build(), ExpectedRgbBgra(Channel, Opaque), 24, "24");

        // 16 bits without masks: 5-5-5, each channel's top five bits.
        auto five = [](int x, int y, int c) { return static_cast<uint8_t>(Channel(x, y, c) & 0xF8); };
        Bmp b16;
        b16.width = kW;
        b16.height = height;
        b16.bits = 16;
        b16.pixels = PackRows(2, topDown, [&](Bytes& o, int x, int y) {
            uint32_t w = (five(x, y, 2) >> 3) << 10 | (five(x, y, 1) >> 3) << 5 | five(x, y, 0) >> 3;
            bmptest::Put16(o, w);
        });
        ExpectPicture(b16.Build(), ExpectedRgbBgra(five, Opaque), 24, "16 5-5-5");

        // 16 bits 5-6-5 through bit fields.
        auto six = [](int x, int y, int c) {
            return static_cast<uint8_t>(Channel(x, y, c) & (c == 1 ? 0xFC : 0xF8));
        };
        Bmp b565 = b16;
        b565.compression = 3;
        bmptest::Put32(b565.masks, 0xF800);
        bmptest::Put32(b565.masks, 0x7E0);
        bmptest::Put32(b565.masks, 0x1F);
        b565.pixels = PackRows(2, topDown, [&](Bytes& o, int x, int y) {
            uint32_t w = (six(x, y, 2) >> 3) << 11 | (six(x, y, 1) >> 2) << 5 | six(x, y, 0) >> 3;
            bmptest::Put16(o, w);
        });
        ExpectPicture(b565.Build(), ExpectedRgbBgra(six, Opaque), 24, "16 5-6-5");

        // 32 bits with an alpha channel; the plane follows the row order.
        auto alpha = [](int x, int y) { return static_cast<uint8_t>(x * 40 + y * 9); };
        Bmp b32;
        b32.width = kW;
        b32.height = height;
        b32.bits = 32;
        b32.pixels = PackRows(4, topDown, [&](Bytes& o, int x, int y) {
            for (int c = 0; c < 3; ++c) o.push_back(Channel(x, y, c));
            o.push_back(alpha(x, y));
        });
        auto d = DecodeBytes(b32.Build());
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_TRUE(d.alpha);
        EXPECT_EQ(d.bgra, ExpectedRgbBgra(Channel, alpha)) << "32 alpha";

        // 32 bits with all fourth bytes 0: fully opaque.
        Bmp b32z = b32;
        b32z.pixels = PackRows(4, topDown, [&](Bytes& o, int x, int y) {
            for (int c = 0; c < 3; ++c) o.push_back(Channel(x, y, c));
            o.push_back(0);
        });
        ExpectPicture(b32z.Build(), ExpectedRgbBgra(Channel, Opaque), 24, "32 zero alpha");

        // 32-bit bit fields pick whole bytes and give no alpha plane.
        Bmp b32f = b32;
        b32f.compression = 3;
        bmptest::Put32(b32f.masks, 0xFF00);      // red in byte 1
        bmptest::Put32(b32f.masks, 0xFF000000);  // green in byte 3
        bmptest::Put32(b32f.masks, 0xFF0000);    // blue in byte 2
        b32f.pixels = PackRows(4, topDown, [&](Bytes& o, int x, int y) {
            o.insert(o.end(), {0x11, Channel(x, y, 2), Channel(x, y, 0), Channel(x, y, 1)});
        });
        auto f = DecodeBytes(b32f.Build());
        ASSERT_TRUE(f.ok) << f.error;
        EXPECT_FALSE(f.alpha);
        EXPECT_EQ(f.bgra, ExpectedRgbBgra(Channel, Opaque)) << "32 bit fields";
    }
}

TEST(BmpDecode, SixteenBitWordVectors) {
    struct Case {
        uint32_t compression, red, green, blue, word;
        uint8_t b, g, r;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0x7FFF, 248, 248, 248},
        {3, 0xF800, 0x7E0, 0x1F, 0xFFFF, 248, 252, 248},
        {3, 0xF800, 0x7E0, 0x1F, 0x001F, 248, 0, 0},
        {0, 0, 0, 0, 0x7C00, 0, 0, 248},
    };
    for (const Case& c : cases) {
        Bmp b;
        b.bits = 16;
        b.compression = c.compression;
        if (c.compression == 3) {
            bmptest::Put32(b.masks, c.red);
            bmptest::Put32(b.masks, c.green);
            bmptest::Put32(b.masks, c.blue);
        }
        b.pixels = {uint8_t(c.word), uint8_t(c.word >> 8), 0, 0};
        auto d = DecodeBytes(b.Build());
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.bgra, (Bytes{c.b, c.g, c.r, 255})) << std::hex << c.word;
    }
}

// Bit fields of any width at any position: wider than 8 bits keep their
// top 8 bits, narrower ones widen by a shift.
TEST(BmpDecode, BitFieldLayouts) {
    struct Case {
        const char* what;
        uint16_t bits;
        uint32_t red, green, blue, alpha;  // alpha: written with a 56-byte header when not 0
        uint32_t pixel;
        uint8_t b, g, r, a;
    };
    const Case cases[] = {
        {"16 4-4-4", 16, 0x0F00, 0x00F0, 0x000F, 0, 0x0F5A, 0xA0, 0x50, 0xF0, 255},
        {"16 red 10 bits, green 2, blue 4", 16, 0x03FF, 0x0C00, 0xF000, 0, 0x7ABC, 0x70, 0x80, 0xAF, 255},
        {"16 red low, blue high", 16, 0x000F, 0x00F0, 0xFF00, 0, 0xAB5C, 0xAB, 0x50, 0xC0, 255},
        {"16 masks beyond 16 bits ignored", 16, 0x7C00, 0x3E0, 0x1F001F, 0, 0x001F, 248, 0, 0, 255},
        {"32 10-10-10", 32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0, 0x3FF554F0, 0x3C, 0x55, 0xFF, 255},
        {"32 fields across bytes", 32, 0x0FF00000, 0x000FF000, 0x00000FF0, 0, 0x0AB12340, 0x34, 0x12, 0xAB, 255},
        {"32 red with a gap", 32, 0x00000F0F, 0x00FF0000, 0xFF000000, 0, 0x22330A05, 0x22, 0x33, 0xA5, 255},
        {"32 2-10-10-10 alpha", 32, 0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000, 0xBFF554F0, 0x3C, 0x55,
         0xFF, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bmp b;
        b.bits = c.bits;
        b.compression = 3;
        bmptest::Put32(b.masks, c.red);
        bmptest::Put32(b.masks, c.green);
        bmptest::Put32(b.masks, c.blue);
        if (c.alpha) bmptest::Put32(b.masks, c.alpha);
        b.pixels = {uint8_t(c.pixel), uint8_t(c.pixel >> 8), uint8_t(c.pixel >> 16), uint8_t(c.pixel >> 24)};
        if (c.bits == 16) b.pixels[2] = b.pixels[3] = 0;
        Bytes file = b.Build();
        if (c.alpha) bmptest::Set32(file, 14, 56);  // the alpha mask follows the three others
        auto d = DecodeBytes(file);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.bgra, (Bytes{c.b, c.g, c.r, c.a}));
    }
}

TEST(BmpDecode, Rle8) {
    Bmp b;
    b.width = 4;
    b.height = 2;
    b.bits = 8;
    b.compression = 1;
    b.palette = bmptest::RampPalette(256);
    b.pixels = {0x03, 0x05, 0x00, 0x00, 0x02, 0x07, 0x00, 0x01};
    CkImage img;
    Bytes file = b.Build();
    ASSERT_TRUE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 0)) << img.LastError();
    EXPECT_EQ(img.PixelIndex(0, 0), 5);
    EXPECT_EQ(img.PixelIndex(2, 0), 5);
    EXPECT_EQ(img.PixelIndex(3, 0), 0);
    EXPECT_EQ(img.PixelIndex(0, 1), 7);
    EXPECT_EQ(img.PixelIndex(1, 1), 7);
    EXPECT_EQ(img.PixelIndex(2, 1), 0);

    // Delta and absolute runs (odd length with its pad byte).
    b.pixels = {0x00, 0x02, 0x01, 0x01, 0x00, 0x03, 9, 8, 7, 0x00, 0x00, 0x01};
    file = b.Build();
    CkImage abs;
    ASSERT_TRUE(abs.Decode(file.data(), static_cast<uint32_t>(file.size()), 0));
    EXPECT_EQ(abs.PixelIndex(0, 1), 0);
    EXPECT_EQ(abs.PixelIndex(1, 1), 9);
    EXPECT_EQ(abs.PixelIndex(2, 1), 8);
    EXPECT_EQ(abs.PixelIndex(3, 1), 7);
    EXPECT_EQ(abs.PixelIndex(0, 0), 0);
}

TEST(BmpDecode, Rle4) {
    Bmp b;
    b.width = 6;
    b.height = 2;
    b.bits = 4;
    b.compression = 2;
    b.palette = bmptest::RampPalette(16);
    // Row 0: run of 5 pixels alternating 1,2; end of line.
    // Row 1: delta 1 pixel, absolute run of 3 (3,4,5) + pad, then run of 1 (6).
    b.pixels = {0x05, 0x12, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00,
                0x00, 0x03, 0x34, 0x50, 0x01, 0x60, 0x00, 0x01};
    Bytes file = b.Build();
    CkImage img;
    ASSERT_TRUE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 0)) << img.LastError();
    const int row0[6] = {1, 2, 1, 2, 1, 0};
    const int row1[6] = {0, 3, 4, 5, 6, 0};
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(img.PixelIndex(x, 0), row0[x]) << x;
        EXPECT_EQ(img.PixelIndex(x, 1), row1[x]) << x;
    }
}

TEST(BmpDecode, RunsNeverLeaveThePixelData) {
    // Deltas far beyond the picture, runs past the last row, streams that
    // end inside a run. Worked through: a run of 255 fills the whole pixel
    // data and stops at its end; the delta moves past the last row, where the
    // row stays the last one a run started in (row 0), so the run of 0x22
    // starts beyond the data and writes nothing; after three ends of line the
    // run of 0x33 again fills everything from row 0; the absolute run then
    // ends with the stream. Every pixel holds 0x33 (RLE8) or 3 (RLE4).
    for (uint32_t compression : {1u, 2u}) {
        Bmp b;
        b.width = 3;
        b.height = 2;
        b.bits = compression == 1 ? 8 : 4;
        b.compression = compression;
        b.pixels = {0xFF, 0x11, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x22, 0x00, 0x00,
                    0x00, 0x00, 0x00, 0x00, 0xFF, 0x33, 0x00, 0xFF, 0x01, 0x02};
        Bytes file = b.Build();
        CkImage img;
        ASSERT_TRUE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 0)) << img.LastError();
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(img.PixelIndex(x, y), compression == 1 ? 0x33 : 3)
                    << "compression " << compression << " at " << x << "," << y;
    }
}

TEST(BmpDecode, Os2CoreHeaderWithPixelsBehindPalette) {
    Bmp b;
    b.headerSize = 12;
    b.width = kW;
    b.height = kH;
    b.bits = 8;
    b.palette = bmptest::RampPalette(256, 3);  // 768 bytes
    b.pixels = PackIndexRows(8, false);
    b.pixelOffsetZero = true;
    ExpectPicture(b.Build(), ExpectedIndexBgra(8), 8, "OS/2 8 bits");
    // The information header is read as 40 bytes before the core header
    // is recognised, so tiny OS/2 files need data behind the palette.
    b.bits = 1;
    b.palette = bmptest::RampPalette(2, 3);
    b.pixels = PackIndexRows(1, false);
    b.pixelOffsetZero = false;
    b.gap = 32;
    ExpectPicture(b.Build(), ExpectedIndexBgra(1), 1, "OS/2 1 bit");
}

TEST(BmpDecode, BareDibAndLongHeaders) {
    Bmp bare;
    bare.fileHeader = false;
    bare.width = kW;
    bare.height = kH;
    bare.bits = 4;
    bare.palette = bmptest::RampPalette(16);
    bare.pixels = PackIndexRows(4, false);
    ExpectPicture(bare.Build(), ExpectedIndexBgra(4), 4, "bare");

    for (uint32_t size : {64u, 124u, 108u}) {
        Bmp b = bare;
        b.fileHeader = true;
        b.headerSize = size;
        // Sizes other than 12, 40, 64 and 124 need a stated image size.
        b.imageSize = 8u * kH;
        ExpectPicture(b.Build(), ExpectedIndexBgra(4), 4, std::to_string(size).c_str());
    }
    Bmp refused = bare;
    refused.headerSize = 100;  // unknown sizes still need a stated image size
    auto d = DecodeBytes(refused.Build(), 1);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, "Error reading BMP info");
}

TEST(BmpDecode, ColorsUsedBeyondThePalette) {
    // 1000 declared entries on an 8-bit picture, pixels right behind them.
    Bmp b;
    b.width = kW;
    b.height = kH;
    b.bits = 8;
    b.colorsUsed = 1000;
    b.palette = bmptest::RampPalette(1000);
    b.pixels = PackIndexRows(8, false);
    b.pixelOffsetZero = true;
    ExpectPicture(b.Build(), ExpectedIndexBgra(8), 8, "1000 colours");
    b.headerSize = 12;  // core headers count no colours: the default applies
    b.palette = bmptest::RampPalette(256, 3);
    ExpectPicture(b.Build(), ExpectedIndexBgra(8), 8, "core");
}

TEST(BmpDecode, ResolutionBecomesDpi) {
    struct Case {
        int32_t ppm, dpi;
    };
    for (Case c : {Case{0, 96}, Case{3780, 96}, Case{11811, 300}, Case{-5, 96}}) {
        Bmp b;
        b.xPelsPerMeter = c.ppm;
        b.yPelsPerMeter = c.ppm;
        b.pixels = {0, 0, 0, 0};
        Bytes file = b.Build();
        CkImage img;
        ASSERT_TRUE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 1));
        EXPECT_EQ(img.DpiX(), c.dpi);
        EXPECT_EQ(img.DpiY(), c.dpi);
    }
}

TEST(BmpDecode, Failures) {
    struct Case {
        uint16_t bits;
        uint32_t compression;
        const char* error;
    };
    const Case cases[] = {
        {8, 4, "compression type not supported"},
        {1, 3, "compression type not supported"},
        {24, 1, "unknown compression"},
        {32, 1, "unknown compression"},
    };
    for (const Case& c : cases) {
        Bmp b;
        b.bits = c.bits;
        b.compression = c.compression;
        b.pixels = {0, 0, 0, 0};
        auto d = DecodeBytes(b.Build(), 1);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, c.error) << c.bits << " " << c.compression;
    }
    // Masks whose shifts would be negative are refused.
    Bmp zeroMasks;
    zeroMasks.bits = 16;
    zeroMasks.compression = 3;
    zeroMasks.masks = Bytes(12, 0);
    zeroMasks.pixels = {0xFF, 0xFF, 0, 0};
    EXPECT_EQ(DecodeBytes(zeroMasks.Build(), 1).error, "Error reading BMP info");

    // Sizes the image object refuses.
    struct Size {
        int32_t w, h;
    };
    for (Size s : {Size{40000, 40000}, Size{-4, 2}, Size{2, INT32_MIN}, Size{1, 2000000000}}) {
        Bmp big;
        big.width = s.w;
        big.height = s.h;
        big.bits = 8;
        big.imageSize = 16;
        auto d = DecodeBytes(big.Build(), 1);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, "CKIMAGE_MAX_MEMORY exceeded") << s.w << "x" << s.h;
    }
    Bmp zero;
    zero.width = 0;
    EXPECT_EQ(DecodeBytes(zero.Build(), 1).error,
              "CkImage::Create : width and height must be greater than zero");
}

TEST(BmpDecode, TruncatedPixelsStayCleared) {
    Bmp b;
    b.width = 4;
    b.height = 4;
    b.pixels = {9, 9, 9};
    auto d = DecodeBytes(b.Build());
    ASSERT_TRUE(d.ok) << d.error;
    // The file's bottom row comes last in the export; its first pixel was read.
    const size_t bottom = 3 * 4 * 4;
    EXPECT_EQ(d.bgra[bottom], 9);
    for (size_t i = 0; i < bottom; i += 4) ASSERT_EQ(d.bgra[i], 0) << i;
}

TEST(BmpDecode, HeaderOnlyRequest) {
    Bmp b;
    b.width = 7;
    b.height = -9;
    b.bits = 8;
    CkImageBMP codec;
    codec.StoreEscape(-1);
    Bytes file = b.Build();
    CkMemFile stream(file.data(), static_cast<int>(file.size()));
    ASSERT_TRUE(codec.Decode(&stream));
    EXPECT_EQ(codec.Width(), 7u);
    EXPECT_EQ(codec.Height(), 9u);
    EXPECT_EQ(codec.Format(), CKIMAGE_FORMAT_BMP);
    EXPECT_EQ(codec.DibHeader(), nullptr);
    EXPECT_FALSE(codec.Decode(nullptr));
}

}  // namespace
