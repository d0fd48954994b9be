// PNG codec: every colour type and depth, plain and interlaced, against
// the exact BGRA; transparency, resolution, size-only and damaged data.
#include <gtest/gtest.h>

#include <memory>

#include "ckimage/ck_image.h"
#include "ckimage/ck_image_png.h"
#include "tests/codec/codec_test_util.h"
#include "tests/codec/codec_writers.h"

namespace {

using codectest::DecodeBytes;
using codecwriters::Bytes;
using codecwriters::Png;

constexpr uint32_t kW = 11;  // odd, and more than one byte of packed pixels
constexpr uint32_t kH = 9;   // every interlace pass has rows

// Sample s of pixel (x, y) at a depth: a pattern using the whole range.
uint32_t Sample(uint32_t x, uint32_t y, int s, int depth) {
    // The value mixes x, y and the channel, then is reduced to the depth's range. At depth 2,
    // Sample(1, 0, 0, 2) is 7919 % 4 = 3.
    uint32_t v = x * 7919u + y * 104729u + uint32_t(s) * 1299709u;
    return v % (1u << depth);
}

// Packs samples into a PNG row (big-endian, most significant bits first).
Bytes PackRow(const std::vector<uint32_t>& samples, int depth) {
    Bytes row;
    // From 8 bits up each sample takes whole bytes, high byte first at 16 bits.
    if (depth >= 8) {
        for (uint32_t v : samples) {
            if (depth == 16) row.push_back(uint8_t(v >> 8));
            row.push_back(uint8_t(v));
        }
        return row;
    }
    // Below 8 bits the row is rounded up to whole bytes, and sample i sits i * depth bits from the
    // top of the row. At depth 2, sample 1 goes into byte 0 shifted left by 4, and 11 one-bit
    // samples fill 2 bytes.
    row.assign((samples.size() * size_t(depth) + 7) / 8, 0);
    for (size_t i = 0; i < samples.size(); ++i)
        row[i * size_t(depth) / 8] |= uint8_t(samples[i] << (8 - depth - int(i * size_t(depth) % 8)));
    return row;
}

struct Layout {
    int colorType;
    int depth;
    int channels;
};

Png Picture(const Layout& l, bool interlaced) {
    Png p;
    p.width = kW;
    p.height = kH;
    p.colorType = l.colorType;
    p.bitDepth = l.depth;
    p.interlaced = interlaced;
    // Channel s of pixel x is placed at index x * channels + s, from the same Sample pattern that
    // ExpectedBgra reads.
    for (uint32_t y = 0; y < kH; ++y) {
        std::vector<uint32_t> samples;
        for (uint32_t x = 0; x < kW; ++x)
            for (int s = 0; s < l.channels; ++s) samples.push_back(Sample(x, y, s, l.depth));
        p.rows.push_back(PackRow(samples, l.depth));
    }
    // Palette files get 2^depth RGB entries (i * 3, 255 - i, i ^ 0xA5), each cut to a byte, so
    // every index a sample can take has an entry.
    if (l.colorType == PNG_COLOR_TYPE_PALETTE)
        for (int i = 0; i < (1 << l.depth); ++i)
            p.palette.insert(p.palette.end(), {uint8_t(i * 3), uint8_t(255 - i), uint8_t(i ^ 0xA5)});
    return p;
}

// The BGRA the codec must deliver: 16-bit samples keep their high byte,
// grey below 8 bits is spread over 0..255 (2 bits as 0, 85, 170, 255).
Bytes ExpectedBgra(const Layout& l) {
    Bytes out;
    auto top = [&](uint32_t v) { return uint8_t(l.depth == 16 ? v >> 8 : v); };
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            uint32_t s0 = Sample(x, y, 0, l.depth);
            switch (l.colorType) {
                case PNG_COLOR_TYPE_GRAY: {
                    // Below 8 bits the step is 255 / (2^depth - 1): 255 at depth 1, 85 at depth 2
                    // and 17 at depth 4.
                    uint8_t g = l.depth >= 8 ? top(s0) : uint8_t(s0 * (255 / ((1 << l.depth) - 1)));
                    out.insert(out.end(), {g, g, g, 255});
                    break;
                }
                case PNG_COLOR_TYPE_PALETTE:
                    // Output runs blue, green, red, alpha, so the palette entry's third byte comes
                    // first.
                    out.insert(out.end(), {uint8_t(s0 ^ 0xA5), uint8_t(255 - s0), uint8_t(s0 * 3), 255});
                    break;
                case PNG_COLOR_TYPE_GRAY_ALPHA:
                    out.insert(out.end(), {top(s0), top(s0), top(s0), top(Sample(x, y, 1, l.depth))});
                    break;
                default: {
                    // Red is sample 0 and blue is sample 2, swapped for BGRA; only four-channel
                    // layouts take alpha, from sample 3.
                    uint8_t a = l.channels == 4 ? top(Sample(x, y, 3, l.depth)) : 255;
                    out.insert(out.end(),
                               {top(Sample(x, y, 2, l.depth)), top(Sample(x, y, 1, l.depth)), top(s0), a});
                }
            }
        }
    return out;
}

TEST(PngCodec, EveryColourTypeAndDepthPlainAndInterlaced) {
    const Layout layouts[] = {
        {PNG_COLOR_TYPE_GRAY, 1, 1},        {PNG_COLOR_TYPE_GRAY, 2, 1},
        {PNG_COLOR_TYPE_GRAY, 4, 1},        {PNG_COLOR_TYPE_GRAY, 8, 1},
        {PNG_COLOR_TYPE_GRAY, 16, 1},       {PNG_COLOR_TYPE_PALETTE, 1, 1},
        {PNG_COLOR_TYPE_PALETTE, 2, 1},     {PNG_COLOR_TYPE_PALETTE, 4, 1},
        {PNG_COLOR_TYPE_PALETTE, 8, 1},     {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2}, {PNG_COLOR_TYPE_RGB, 8, 3},
        {PNG_COLOR_TYPE_RGB, 16, 3},        {PNG_COLOR_TYPE_RGB_ALPHA, 8, 4},
        {PNG_COLOR_TYPE_RGB_ALPHA, 16, 4},
    };
    for (const Layout& l : layouts)
        for (bool interlaced : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << l.colorType << " depth " << l.depth
                                            << (interlaced ? " interlaced" : ""));
            Bytes file = Picture(l, interlaced).Build();
            ASSERT_FALSE(file.empty());
            CkImage img;
            ASSERT_TRUE(img.Decode(file.data(), uint32_t(file.size()), 0)) << img.LastError();
            EXPECT_EQ(img.Format(), uint32_t(CKIMAGE_FORMAT_PNG));
            // Bit 0 of the PNG codec option shows whether the file was interlaced.
            EXPECT_EQ(img.CodecOption(CKIMAGE_FORMAT_PNG) & 1u, interlaced ? 1u : 0u);
            EXPECT_EQ(img.HasAlpha(), l.channels == 2 || l.channels == 4);
            // Colour layouts decode to 24 bits. Grey with alpha and 8- or 16-bit grey decode to 8.
            // 1-bit grey or palette decodes to 1, and 2- or 4-bit to 4.
            const int expectedBits = l.channels >= 3   ? 24
                                     : l.channels == 2 ? 8
                                     : l.depth >= 8    ? 8
                                     : l.depth == 1    ? 1
                                                       : 4;
            EXPECT_EQ(img.BitsPerPixel(), expectedBits);
            Bytes bgra(kW * kH * 4);
            // A stride of kW * 4 leaves no padding, so the buffer can be compared byte for byte
            // with ExpectedBgra.
            img.ExportBGRA(bgra.data(), int32_t(kW * 4));
            EXPECT_EQ(bgra, ExpectedBgra(l));
        }
}

TEST(PngCodec, TwoBitGreyPaletteAndValues) {
    Bytes file = Picture({PNG_COLOR_TYPE_GRAY, 2, 1}, false).Build();
    CkImage img;
    ASSERT_TRUE(img.Decode(file.data(), uint32_t(file.size()), CKIMAGE_FORMAT_PNG));
    // 2-bit grey is held as a 4-bit palette image whose first four entries are the spread greys;
    // entry 4 stays black.
    EXPECT_EQ(img.BitsPerPixel(), 4);
    const uint8_t greys[] = {0, 85, 170, 255};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(img.PaletteColor(uint8_t(i)).rgbRed, greys[i]);
        EXPECT_EQ(img.PaletteColor(uint8_t(i)).rgbBlue, greys[i]);
    }
    EXPECT_EQ(img.PaletteColor(4).rgbRed, 0);
    // Stored rows run from the bottom, so stored row kH - 1 holds the file's first row.
    for (uint32_t x = 0; x < kW; ++x) EXPECT_EQ(img.PixelIndex(int(x), int(kH - 1)), Sample(x, 0, 0, 2));
}

TEST(PngCodec, Transparency) {
    // Palette tRNS, one entry: entry 0 takes its alpha; the rest opaque.
    Png pal = Picture({PNG_COLOR_TYPE_PALETTE, 8, 1}, false);
    // Every pixel is index 0 except those in row 0 (index 1) and row 1 (index 2).
    pal.rows.assign(kH, Bytes(kW, 0));
    pal.rows[0] = Bytes(kW, 1);
    pal.rows[1] = Bytes(kW, 2);
    pal.transAlpha = {0};
    auto one = DecodeBytes(pal.Build());
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_EQ(one.bgra[3], 255);         // index 1
    // kW * 8 bytes is two 44-byte BGRA rows, so this is the first pixel of row 2, which is index
    // 0.
    EXPECT_EQ(one.bgra[kW * 8 + 3], 0);  // index 0
    pal.transAlpha = {128};
    EXPECT_EQ(DecodeBytes(pal.Build()).bgra[kW * 8 + 3], 128);
    // Three entries: palette alpha for 0 to 2, 255 for the rest.
    pal.transAlpha = {10, 20, 30};
    Bytes file = pal.Build();
    CkImage img;
    ASSERT_TRUE(img.Decode(file.data(), uint32_t(file.size()), 0));
    EXPECT_TRUE(img.Info().paletteAlphaOn);
    EXPECT_EQ(img.PaletteColor(2).rgbReserved, 30);
    EXPECT_EQ(img.PaletteColor(3).rgbReserved, 255);
    Bytes bgra(kW * kH * 4);
    img.ExportBGRA(bgra.data(), int32_t(kW * 4));
    EXPECT_EQ(bgra[3], 20);  // top row: index 1
    // Row 1 holds index 2, which takes the third alpha.
    EXPECT_EQ(bgra[kW * 4 + 3], 30);

    // Grey key colour: that grey becomes the transparent index.
    Png grey = Picture({PNG_COLOR_TYPE_GRAY, 8, 1}, false);
    grey.hasTransColor = true;
    // The key is the grey of pixel (0, 0), so that pixel turns transparent; pixel 1 does so only
    // if its sample is the same.
    grey.transColor.gray = uint16_t(Sample(0, 0, 0, 8));
    auto g = DecodeBytes(grey.Build());
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.bgra[3], 0);
    EXPECT_EQ(g.bgra[7], Sample(1, 0, 0, 8) == Sample(0, 0, 0, 8) ? 0 : 255);

    // RGB key colour: kept as the transparent colour and honoured in the alpha.
    Png rgb = Picture({PNG_COLOR_TYPE_RGB, 8, 3}, false);
    // The first pixel of row 0 is set to the key colour.
    rgb.rows[0][0] = 10;
    rgb.rows[0][1] = 20;
    rgb.rows[0][2] = 30;
    rgb.hasTransColor = true;
    rgb.transColor.red = 10;
    rgb.transColor.green = 20;
    rgb.transColor.blue = 30;
    Bytes rf = rgb.Build();
    CkImage key;
    ASSERT_TRUE(key.Decode(rf.data(), uint32_t(rf.size()), 0));
    EXPECT_EQ(key.Info().transparentColor.rgbBlue, 30);
    EXPECT_EQ(key.Info().transparentColor.rgbGreen, 20);
    EXPECT_EQ(key.Info().transparentColor.rgbRed, 10);
    EXPECT_EQ(key.TransparentIndex(), 0);
    ASSERT_TRUE(key.HasAlpha());
    // RawAlpha uses stored rows, so row kH - 1 is the file's first row: its first pixel is keyed
    // out and the next is opaque.
    EXPECT_EQ(key.RawAlpha(0, int(kH - 1)), 0);
    EXPECT_EQ(key.RawAlpha(1, int(kH - 1)), 255);
}

TEST(PngCodec, ResolutionAndSizeOnly) {
    Png p = Picture({PNG_COLOR_TYPE_GRAY, 8, 1}, false);
    auto dpi = [](const Png& png) {
        Bytes f = png.Build();
        CkImage img;
        EXPECT_TRUE(img.Decode(f.data(), uint32_t(f.size()), 0));
        return std::make_pair(img.DpiX(), img.DpiY());
    };
    // Without pHYs both axes are 96.
    EXPECT_EQ(dpi(p), std::make_pair(96, 96));
    p.phys = true;
    // These are pixels per metre: 3780 gives 96 and 11811 gives 300 dots per inch.
    p.physX = 3780;
    p.physY = 11811;
    EXPECT_EQ(dpi(p), std::make_pair(96, 300));
    // With an unknown unit, x is reported as stored and the zero y gives 96.
    p.physUnit = PNG_RESOLUTION_UNKNOWN;
    p.physX = 2;
    p.physY = 0;
    EXPECT_EQ(dpi(p), std::make_pair(2, 96));

    Bytes f = p.Build();
    CkImage sized;
    // With an escape of -1 the decode succeeds after reading the size: width, height and format
    // are set, but no DIB header exists.
    sized.StoreEscape(-1);
    ASSERT_TRUE(sized.Decode(f.data(), uint32_t(f.size()), 0));
    EXPECT_EQ(sized.Width(), kW);
    EXPECT_EQ(sized.Height(), kH);
    EXPECT_EQ(sized.Format(), uint32_t(CKIMAGE_FORMAT_PNG));
    EXPECT_FALSE(sized.DibHeader());
}

TEST(PngCodec, DamagedStreams) {
    Bytes file = Picture({PNG_COLOR_TYPE_RGB, 8, 3}, false).Build();
    // Cut inside the image data: the read callback reports it.
    Bytes cut(file.begin(), file.begin() + long(file.size() / 2));
    EXPECT_EQ(DecodeBytes(cut, CKIMAGE_FORMAT_PNG).error, "Read Error");
    // A damaged signature: libpng's own message.
    Bytes sig = file;
    // Only the second signature byte changes.
    sig[1] = 'X';
    auto d = DecodeBytes(sig, CKIMAGE_FORMAT_PNG);
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.error, "");
    EXPECT_NE(d.error, "Read Error");
    // A damaged CRC of the header chunk.
    Bytes crc = file;
    // The 8-byte signature, 4-byte length, 4-byte type and 13 IHDR data bytes put the header's CRC
    // at offset 29.
    crc[29] ^= 0xFF;
    EXPECT_FALSE(DecodeBytes(crc, CKIMAGE_FORMAT_PNG).ok);
    // A cancelled decode fails.
    CkImage cancelled;
    cancelled.StoreEscape(1);
    EXPECT_FALSE(cancelled.Decode(file.data(), uint32_t(file.size()), CKIMAGE_FORMAT_PNG));
}

TEST(PngCodec, ExpandTwoBitRows) {
    // 2-bit pixels 0 1 2 3 3 2 1 in place to nibbles.
    Bytes row = {0b00011011, 0b11100100, 0, 0};
    // The buffer must hold the wider result: 7 pixels take 2 bytes at 2 bits but 4 bytes at 4
    // bits, with the last nibble zero.
    CkPngExpand2To4(row.data(), 7);
    EXPECT_EQ(row, Bytes({0x01, 0x23, 0x32, 0x10}));
}

}  // namespace
