// The TIFF codec on pictures written by libtiff.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include "ckimage/ck_image_tif.h"
#include "tests/codec/codec_test_util.h"
#include "tests/codec/library_writers.h"

namespace {

using libwriters::Bytes;
using libwriters::TiffPage;
using libwriters::WriteTiff;

// Grey value of output pixel i (blue channel) of a decode.
uint8_t Grey(const codectest::Decoded& d, size_t i) { return d.bgra[i * 4]; }

// The sample buffer is zero-filled and sized by libwriters::TiffLineBytes, so packed depths such
// as 1 or 4 bits get whole bytes per row.
TiffPage GreyPage(uint32_t w, uint32_t h, uint16_t bits, uint16_t photometric = PHOTOMETRIC_MINISBLACK) {
    TiffPage p;
    p.width = w;
    p.height = h;
    p.bits = bits;
    p.photometric = photometric;
    p.data.assign(libwriters::TiffLineBytes(p) * h, 0);
    return p;
}

// Writes 16-bit sample number index as two bytes, low byte first.
void Put16(Bytes& data, size_t index, uint16_t v) {
    data[2 * index] = static_cast<uint8_t>(v);
    data[2 * index + 1] = static_cast<uint8_t>(v >> 8);
}

TEST(CkImageTIF, BilevelAndGreyPalettes) {
    TiffPage white = GreyPage(9, 2, 1, PHOTOMETRIC_MINISWHITE);
    // 9 pixels of 1 bit take two bytes per row, so row 1 begins at byte 2.
    white.data = {0x80, 0x00, 0x40, 0x00};  // (0,0) and (1,1) set
    auto d = codectest::DecodeBytes(WriteTiff({white}));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.bits, 1);
    EXPECT_EQ(Grey(d, 0), 0);      // a set bit is black when white is zero
    EXPECT_EQ(Grey(d, 1), 255);
    // 9 + 1 is pixel 1 of row 1 in the 9-wide output.
    EXPECT_EQ(Grey(d, 9 + 1), 0);

    for (uint16_t photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE}) {
        // A 256-wide ramp holding every value once.
        TiffPage p = GreyPage(256, 1, 8, photometric);
        for (int i = 0; i < 256; ++i) p.data[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        auto g = codectest::DecodeBytes(WriteTiff({p}));
        ASSERT_TRUE(g.ok) << g.error;
        EXPECT_EQ(g.bits, 8);
        // Checks samples 0, 51, ..., 255; min-is-white turns each i into 255 - i.
        for (size_t i = 0; i < 256; i += 51)
            EXPECT_EQ(Grey(g, i), photometric == PHOTOMETRIC_MINISBLACK ? i : 255 - i) << i;
    }

    TiffPage four = GreyPage(3, 1, 4);
    // 0x1F holds the samples 1 and 15, 0x80 holds 8 with an unused low nibble.
    four.data = {0x1F, 0x80};
    auto f = codectest::DecodeBytes(WriteTiff({four}));
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.bits, 4);
    // 4-bit values are spread to 8 bits by times 17: 1 gives 17, 15 gives 255.
    EXPECT_EQ(Grey(f, 0), 17);
    EXPECT_EQ(Grey(f, 1), 255);
    EXPECT_EQ(Grey(f, 2), 8 * 17);
}

TEST(CkImageTIF, PaletteMapsEightAndSixteenBitEntries) {
    for (bool wide : {false, true}) {
        TiffPage p = GreyPage(2, 1, 8, PHOTOMETRIC_PALETTE);
        p.data = {1, 2};
        // The map holds all reds, then all greens, then all blues, 256 of each.
        p.colormap.assign(3 * 256, 0);
        // red, green, blue of entries 1 and 2
        p.colormap[1] = wide ? 65535 : 200;
        p.colormap[256 + 1] = wide ? 32768 : 100;
        p.colormap[512 + 2] = wide ? 257 * 7 : 50;
        auto d = codectest::DecodeBytes(WriteTiff({p}));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.bits, 8);
        EXPECT_EQ(d.bgra[2], wide ? 255 : 200);  // red of pixel 0
        // 32768 gives 127, not 32768 >> 8 = 128, so wide entries are divided by 257 rather than
        // shifted.
        EXPECT_EQ(d.bgra[1], wide ? 127 : 100);
        EXPECT_EQ(d.bgra[4], wide ? 7 : 50);  // blue of pixel 1
    }
}

TEST(CkImageTIF, SixteenAndTwelveBitGrey) {
    // Row 0 peaks at 0x0FFF, row 1 at 0x00F0: both end up shifted by 4.
    TiffPage p = GreyPage(3, 2, 16);
    const uint16_t values[6] = {0x0FFF, 0x0123, 0x0800, 0x00F0, 0x0010, 0x0000};
    for (size_t i = 0; i < 6; ++i) Put16(p.data, i, values[i]);
    auto d = codectest::DecodeBytes(WriteTiff({p}));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.bits, 8);
    // e.g. 0x0FFF becomes 0xFF and 0x00F0 becomes 0x0F; 16-bit grey is reported as 8 bits.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Grey(d, i), values[i] >> 4) << i;

    TiffPage twelve = GreyPage(2, 1, 12);
    // Two 12-bit samples 0xABC and 0x123 packed high bits first into three bytes: 0xAB, 0xC1,
    // 0x23.
    twelve.data = {0xABC >> 4, ((0xABC & 0xF) << 4) | (0x123 >> 8), 0x123 & 0xFF};
    auto t = codectest::DecodeBytes(WriteTiff({twelve}));
    ASSERT_TRUE(t.ok) << t.error;
    // The top 8 of each 12 bits are kept.
    EXPECT_EQ(Grey(t, 0), 0xAB);
    EXPECT_EQ(Grey(t, 1), 0x12);
}

TEST(CkImageTIF, ColourAlphaAndOrientation) {
    TiffPage rgb;
    rgb.width = 3;
    rgb.height = 2;
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    // Stored pixels 0 to 2 are 10..30, 40..60, 70..90 and pixels 3 to 5 are 1..3, 4..6, 7..9, so
    // pixel 5 starts with 7.
    rgb.data = {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (uint16_t orientation : {ORIENTATION_TOPLEFT, ORIENTATION_BOTRIGHT}) {
        rgb.orientation = orientation;
        auto d = codectest::DecodeBytes(WriteTiff({rgb}));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.bits, 24);
        // libtiff's RGBA reader delivers the picture upright.
        EXPECT_EQ(d.bgra[2], orientation == ORIENTATION_TOPLEFT ? 10 : 7);
        EXPECT_EQ(d.bgra[4 * 5 + 2], orientation == ORIENTATION_TOPLEFT ? 7 : 10);
    }
    rgb.orientation = ORIENTATION_TOPLEFT;
    rgb.samples = 4;
    rgb.extraSample = EXTRASAMPLE_UNASSALPHA;
    // Row 0 has alpha 255, 128 and 0.
    rgb.data = {10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 9};
    auto a = codectest::DecodeBytes(WriteTiff({rgb}));
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.alpha);
    // Unassociated alpha reaches the output as stored, and red 10 under alpha 255 stays 10.
    EXPECT_EQ(a.bgra[3], 255);
    EXPECT_EQ(a.bgra[7], 128);
    EXPECT_EQ(a.bgra[2], 10);

    // Grey pictures are turned by the codec: orientation 3 is a half turn.
    TiffPage g = GreyPage(3, 2, 8);
    g.data = {1, 2, 3, 4, 5, 6};
    // Row o - 1 lists the output, top row first, for orientation o of the stored rows 1, 2, 3 / 4,
    // 5, 6; e.g. orientation 5 transposes them into rows 1, 4 / 2, 5 / 3, 6.
    const uint8_t expected[8][6] = {
        {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}, {6, 5, 4, 3, 2, 1}, {4, 5, 6, 1, 2, 3},
        {1, 4, 2, 5, 3, 6}, {4, 1, 5, 2, 6, 3}, {6, 3, 5, 2, 4, 1}, {3, 6, 2, 5, 1, 4},
    };
    for (uint16_t o = 1; o <= 8; ++o) {
        g.orientation = o;
        auto d = codectest::DecodeBytes(WriteTiff({g}));
        ASSERT_TRUE(d.ok) << d.error;
        // Orientations 5 to 8 swap width and height.
        EXPECT_EQ(d.width, o >= 5 ? 2u : 3u) << o;
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Grey(d, i), expected[o - 1][i]) << "orientation " << o << " pixel " << i;
    }
}

// The stored pixel shown at (x, y) of a w x h picture of that orientation.
std::pair<uint32_t, uint32_t> StoredPixel(uint16_t orientation, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    switch (orientation) {
        case ORIENTATION_TOPRIGHT: return {w - 1 - x, y};
        case ORIENTATION_BOTRIGHT: return {w - 1 - x, h - 1 - y};
        case ORIENTATION_BOTLEFT: return {x, h - 1 - y};
        case ORIENTATION_LEFTTOP: return {y, x};
        case ORIENTATION_RIGHTTOP: return {y, h - 1 - x};
        case ORIENTATION_RIGHTBOT: return {w - 1 - y, h - 1 - x};
        case ORIENTATION_LEFTBOT: return {w - 1 - y, x};
        default: return {x, y};
    }
}

// Colour pictures (through libtiff's RGBA reader, with the codec's own fetch
// for uncompressed tiles) and grey ones (read by the codec row by row) show
// every orientation alike, the alpha channel turned with the picture.
TEST(CkImageTIF, ColourAndGreyWithAlphaTurnAlike) {
    constexpr uint32_t w = 18, h = 17;  // 2 x 2 tiles of 16, the last ones partial
    // Red depends only on x, green only on y and alpha on both, so a misplaced pixel is caught; 10
    // * 17 = 170 and 40 + 85 + 48 = 173 stay below 256.
    auto red = [](uint32_t x) { return static_cast<uint8_t>(10 * x); };
    auto green = [](uint32_t y) { return static_cast<uint8_t>(10 * y); };
    auto alpha = [](uint32_t x, uint32_t y) { return static_cast<uint8_t>(40 + 5 * x + 3 * y); };
    TiffPage colour;
    colour.width = w;
    colour.height = h;
    colour.samples = 4;
    colour.photometric = PHOTOMETRIC_RGB;
    TiffPage grey = GreyPage(w, h, 8);
    // Two samples per pixel: grey, then alpha.
    grey.samples = 2;
    for (TiffPage* p : {&colour, &grey}) {
        p->extraSample = EXTRASAMPLE_UNASSALPHA;
        // 17 rows in strips of 5 leave a last strip of 2 rows.
        p->rowsPerStrip = 5;
        p->data.clear();
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                p->data.push_back(red(x));
                // Colour pixels are red, green, 200 for blue, then alpha; grey ones are the grey
                // value red(x), then alpha.
                if (p == &colour) p->data.insert(p->data.end(), {green(y), 200});
                p->data.push_back(alpha(x, y));
            }
    }
    // One case; a failed assertion ends only this case.
    auto check = [&](TiffPage& p, uint16_t o) {
        p.orientation = o;
        auto d = codectest::DecodeBytes(WriteTiff({p}));
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_TRUE(d.alpha);
        // Orientations 5 to 8 give an output h wide and w high.
        ASSERT_EQ(d.width, o >= 5 ? h : w);
        ASSERT_EQ(d.height, o >= 5 ? w : h);
        // Counting the wrong pixels and keeping only the first limits a broken case to one message
        // instead of one per pixel.
        int wrong = 0;
        std::string first;
        for (uint32_t y = 0; y < d.height; ++y)
            for (uint32_t x = 0; x < d.width; ++x) {
                const auto [sx, sy] = StoredPixel(o, w, h, x, y);
                const uint8_t* px = &d.bgra[(size_t{y} * d.width + x) * 4];
                // A grey page carries its value in every channel, so its green is compared with
                // red(sx).
                const uint8_t g = &p == &colour ? green(sy) : red(sx);
                if (px[2] == red(sx) && px[1] == g && px[3] == alpha(sx, sy)) continue;
                if (wrong++ == 0) first = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        EXPECT_EQ(wrong, 0) << "first wrong pixel " << first;
    };
    struct Layout {
        const char* name;
        uint32_t tile;
        uint16_t compression;
    };
    // A tile size of 0 leaves the strips of 5 rows; 16 splits 18 x 17 into four tiles, three of
    // them partial.
    for (const Layout& layout : {Layout{"strips", 0, COMPRESSION_NONE}, Layout{"tiles", 16, COMPRESSION_NONE},
                                 Layout{"deflate tiles", 16, COMPRESSION_ADOBE_DEFLATE}})
        for (TiffPage* p : {&colour, &grey})
            for (uint16_t o = 1; o <= 8; ++o) {
                SCOPED_TRACE(std::string(layout.name) + (p == &colour ? " colour" : " grey") + " orientation " +
                             std::to_string(o));
                // The pages are reused, so both tile fields and the compression are set on every
                // pass.
                p->tileWidth = p->tileLength = layout.tile;
                p->compression = layout.compression;
                check(*p, o);
            }
}

TEST(CkImageTIF, GreyWithAlphaAndLab) {
    TiffPage p = GreyPage(2, 1, 8);
    p.samples = 2;
    p.extraSample = EXTRASAMPLE_UNASSALPHA;
    // Grey 100 with alpha 7, then grey 200 with alpha 250.
    p.data = {100, 7, 200, 250};
    auto d = codectest::DecodeBytes(WriteTiff({p}));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_TRUE(d.alpha);
    EXPECT_EQ(d.bgra[0], 100);
    EXPECT_EQ(d.bgra[3], 7);
    EXPECT_EQ(d.bgra[4], 200);
    EXPECT_EQ(d.bgra[7], 250);

    TiffPage lab = GreyPage(2, 1, 8, PHOTOMETRIC_CIELAB);
    lab.samples = 3;
    lab.data = {255, 0, 0, 0, 0, 0};  // white, black
    auto l = codectest::DecodeBytes(WriteTiff({lab}));
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(l.bits, 24);
    for (int c = 0; c < 3; ++c) {
        // L 255 with a and b at 0 comes out white within 1.
        EXPECT_NEAR(l.bgra[static_cast<size_t>(c)], 255, 1);
        EXPECT_EQ(l.bgra[static_cast<size_t>(4 + c)], 8);  // L 0 through the conversion
    }
}

TEST(CkImageTIF, TiledAndCompressedMatchStrips) {
    // 40 x 20 samples of i * 7, wrapping at 256.
    TiffPage p = GreyPage(40, 20, 8);
    for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<uint8_t>(i * 7);
    auto strips = codectest::DecodeBytes(WriteTiff({p}));
    ASSERT_TRUE(strips.ok) << strips.error;
    // The strip decode must match the samples exactly before the other layouts are compared with
    // it.
    for (size_t i = 0; i < p.data.size(); ++i) ASSERT_EQ(Grey(strips, i), p.data[i]) << i;

    TiffPage tiled = p;
    // 16 x 16 tiles over 40 x 20 give three columns and two rows of tiles, the right and bottom
    // ones partial.
    tiled.tileWidth = 16;
    tiled.tileLength = 16;
    auto t = codectest::DecodeBytes(WriteTiff({tiled}));
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.bgra, strips.bgra);

    TiffPage lzw = p;
    lzw.compression = COMPRESSION_LZW;
    // 20 rows in strips of 7: two strips of 7 and one of 6.
    lzw.rowsPerStrip = 7;
    Bytes file = WriteTiff({lzw});
    CkImage img;
    ASSERT_TRUE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 0)) << img.LastError();
    // The page's compression is reported through CodecOption.
    EXPECT_EQ(img.CodecOption(CKIMAGE_FORMAT_TIF), uint32_t{COMPRESSION_LZW});
    auto l = codectest::DecodeBytes(file);
    EXPECT_EQ(l.bgra, strips.bgra);
}

TEST(CkImageTIF, PagesAndSizeOnly) {
    TiffPage a = GreyPage(4, 3, 8), b = GreyPage(5, 2, 8);
    b.data.assign(10, 77);
    Bytes file = WriteTiff({a, b});
    {
        CkImage img;
        // frameIndex counts from 0, so 1 selects page b, 5 x 2.
        img.Info().frameIndex = 1;
        ASSERT_TRUE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 0)) << img.LastError();
        EXPECT_EQ(img.Width(), 5u);
        EXPECT_EQ(img.Info().frameCount, 2);
    }
    {
        CkImage img;
        // Only pages 0 and 1 exist; the decode fails, yet the page count is still filled in.
        img.Info().frameIndex = 2;
        // 6 is the value Format() reports for TIFF files further down.
        EXPECT_FALSE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 6));
        EXPECT_STREQ(img.LastError(), "Error: page not present in TIFF file");
        EXPECT_EQ(img.Info().frameCount, 2);
    }
    {
        CkImage img;
        // With StoreEscape(-1) the decode returns only the size of the first page and builds no
        // DIB.
        img.StoreEscape(-1);
        ASSERT_TRUE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 0));
        EXPECT_EQ(img.Width(), 4u);
        EXPECT_EQ(img.Height(), 3u);
        EXPECT_EQ(img.Format(), 6u);
        EXPECT_STREQ(img.LastError(), "output dimensions returned");
        EXPECT_EQ(img.DibHeader(), nullptr);
    }
}

TEST(CkImageTIF, ResolutionInCentimetres) {
    TiffPage p = GreyPage(1, 1, 8);
    p.xResolution = 118.11f;
    p.yResolution = 40.0f;
    p.resolutionUnit = RESUNIT_CENTIMETER;
    Bytes file = WriteTiff({p});
    CkImage img;
    ASSERT_TRUE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 0));
    // 118.11 pixels per centimetre times 2.54 is 299.9994, rounded to 300; 40 times 2.54 is 101.6,
    // rounded to 102.
    EXPECT_EQ(img.DpiX(), 300);
    EXPECT_EQ(img.DpiY(), 102);
}

// Offset of the value of `tag` in the first directory of a little-endian
// classic TIFF file, 0 when the tag is absent.
size_t TagValueOffset(const Bytes& f, uint16_t tag) {
    // Little-endian reads; u32 joins two u16 reads.
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(f[at] | (f[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    // Bytes 4 to 7 of the header hold the offset of the first directory.
    const size_t ifd = u32(4);
    for (uint32_t i = 0; i < u16(ifd); ++i) {
        // Entries are 12 bytes each after the 2-byte entry count: tag, type, count at +4, value or
        // offset at +8.
        const size_t e = ifd + 2 + 12 * i;
        // A count above 1 returns the offset the entry points to; a count of 1 returns the
        // position of the entry's own value field.
        if (u16(e) == tag) return u32(e + 4) > 1 ? u32(e + 8) : e + 8;
    }
    return 0;
}

TEST(CkImageTIF, MissingStripLeavesRowsClearedAndSucceeds) {
    TiffPage p = GreyPage(4, 3, 8);
    // Three rows of four samples, all 200.
    p.data.assign(12, 200);
    Bytes file = WriteTiff({p});
    const size_t offsets = TagValueOffset(file, TIFFTAG_STRIPOFFSETS);
    ASSERT_NE(offsets, 0u);
    // The third strip lies far beyond the end of the file.
    file[offsets + 8] = file[offsets + 9] = file[offsets + 10] = 0xF0;
    auto d = codectest::DecodeBytes(file);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(Grey(d, 0), 200);
    EXPECT_EQ(Grey(d, 4), 200);
    // Pixel 8 starts the third row, which keeps the cleared value 0 while the decode still reports
    // success.
    EXPECT_EQ(Grey(d, 8), 0);
}

TEST(CkImageTIF, MoveBitsUnpacksSampleWidths) {
    const uint8_t source[8] = {0xAB, 0xCD, 0xEF, 0x12, 0, 0, 0, 0};
    uint8_t out[4] = {};
    // Four 2-bit fields of 0xAB = 10 10 10 11 give 2, 2, 2, 3.
    CkTiffMoveBits(out, source, 4, 2);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[3], 3);
    // Two 12-bit fields, 0xABC and 0xDEF, keep their top 8 bits.
    CkTiffMoveBits(out, source, 2, 12);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xDE);
    // A 32-bit field keeps its fourth byte, 0x12.
    CkTiffMoveBits(out, source, 1, 32);
    EXPECT_EQ(out[0], 0x12);
}

TEST(CkImageTIF, NotATiff) {
    Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'};
    CkImage img;
    EXPECT_FALSE(img.Decode(text.data(), static_cast<uint32_t>(text.size()), 6));
    EXPECT_STREQ(img.LastError(), "Error encountered while opening TIFF file");
}

}  // namespace

namespace {

// The picture behind 100 other bytes of a stream positioned there.
CkImage DecodeAtOffset(const Bytes& picture) {
    // The 100 leading bytes of 0xEE are no picture, so the decode works only if the codec starts
    // where the stream is positioned.
    Bytes stream(100 + picture.size(), 0xEE);
    std::memcpy(stream.data() + 100, picture.data(), picture.size());
    CkMemFile file(stream.data(), static_cast<int>(stream.size()));
    file.Seek(100, 0);
    CkImage img;
    img.Decode(&file, 0);
    return img;
}

// Offsets inside a TIFF file count from where the picture starts in the
// stream, as do the JPEG 2000 family's.
TEST(CkImageTIF, PictureInsideALargerStream) {
    TiffPage p = GreyPage(3, 2, 8);
    p.data = {1, 2, 3, 4, 5, 6};
    CkImage tiff = DecodeAtOffset(WriteTiff({p}));
    ASSERT_EQ(tiff.Format(), 6u) << tiff.LastError();
    EXPECT_EQ(tiff.Width(), 3u);
    EXPECT_EQ(tiff.PixelIndex(0, 1), 1);  // top-left pixel, stored in the last row

    libwriters::J2kSpec spec;
    CkImage jp2 = DecodeAtOffset(libwriters::WriteJ2k(spec));
    // 11 is what Format() reports for the JPEG 2000 picture.
    ASSERT_EQ(jp2.Format(), 11u) << jp2.LastError();
    EXPECT_EQ(jp2.Width(), spec.width);
}

}  // namespace

namespace {

TEST(CkImageTIF, SixteenBitPaletteBecomesTrueColour) {
    // 16-bit indices need a 65536-entry map: reds, greens and blues of 65536 entries each.
    TiffPage p = GreyPage(2, 1, 16, PHOTOMETRIC_PALETTE);
    Put16(p.data, 0, 1);
    Put16(p.data, 1, 65535);
    p.colormap.assign(3 * 65536, 0);
    p.colormap[1] = 65535;                   // red of entry 1
    p.colormap[2 * 65536 + 65535] = 257 * 9;  // blue of entry 65535
    auto d = codectest::DecodeBytes(WriteTiff({p}));
    ASSERT_TRUE(d.ok) << d.error;
    // Too many colours for a palette picture, so the output is 24-bit.
    EXPECT_EQ(d.bits, 24);
    EXPECT_EQ(d.bgra[2], 255);
    // bgra[2] is the red of pixel 0 (index 1); bgra[4] and bgra[6] are the blue and red of pixel 1
    // (index 65535), where 257 * 9 becomes 9.
    EXPECT_EQ(d.bgra[4], 9);
    EXPECT_EQ(d.bgra[6], 0);
}

}  // namespace

namespace {

uint32_t Get32(const Bytes& f, size_t at) {
    // Reads a little-endian 32-bit word at byte at; Set32 writes one the same way.
    return static_cast<uint32_t>(f[at] | (f[at + 1] << 8) | (f[at + 2] << 16)) | (static_cast<uint32_t>(f[at + 3]) << 24);
}

void Set32(Bytes& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A page of one strip whose strip cannot be read: it lies beyond the end of
// the file, or its compressed bytes are overwritten. Grey and bilevel pages
// fail as colour pages do, never as a cleared picture.
TEST(CkImageTIF, PageWithoutReadableStripFails) {
    struct Case {
        const char* what;
        uint16_t samples, bits, photometric, compression;
        bool overwrite;
    };
    const Case cases[] = {
        {"grey beyond", 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false},
        {"grey 16-bit beyond", 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false},
        {"bilevel beyond", 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, false},
        {"grey overwritten", 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, true},
        {"bilevel overwritten", 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, true},
        {"colour beyond", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_NONE, false},
        {"colour overwritten", 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiffPage p = GreyPage(40, 12, c.bits, c.photometric);
        p.samples = c.samples;
        p.compression = c.compression;
        // One strip per page, so the offset and byte-count entries each have a count of 1 and
        // TagValueOffset returns the entry's own field, where the value itself sits.
        p.rowsPerStrip = p.height;
        p.data.assign(libwriters::TiffLineBytes(p) * p.height, 0x5A);
        Bytes file = WriteTiff({p});
        // The unchanged file must decode, so the failure below comes only from the damaged strip.
        ASSERT_TRUE(codectest::DecodeBytes(file, CKIMAGE_FORMAT_TIF).ok);
        const size_t offset = TagValueOffset(file, TIFFTAG_STRIPOFFSETS);
        const size_t count = TagValueOffset(file, TIFFTAG_STRIPBYTECOUNTS);
        ASSERT_NE(offset, 0u);
        ASSERT_NE(count, 0u);
        if (c.overwrite) {
            const uint32_t at = Get32(file, offset), bytes = Get32(file, count);
            ASSERT_LE(uint64_t{at} + bytes, file.size());
            // 0xFF covers every byte of the stored strip.
            std::memset(file.data() + at, 0xFF, bytes);
        } else {
            // Moves the one strip far past the end of the file.
            Set32(file, offset, 0xF0F0F0F0u);
        }
        auto d = codectest::DecodeBytes(file, CKIMAGE_FORMAT_TIF);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, "Corrupted TIFF file!");
        // The decode fails in the same way when no format is named.
        EXPECT_FALSE(codectest::DecodeBytes(file).ok);
    }
}

// Floating-point samples have no byte form: refused for grey pages as for
// colour ones.
TEST(CkImageTIF, FloatingPointSamplesAreRefused) {
    for (uint16_t samples : {1, 3}) {
        TiffPage p = GreyPage(5, 3, 32, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        p.samples = samples;
        // 32-bit IEEE samples, filled with values i % 7 / 7.
        p.sampleFormat = SAMPLEFORMAT_IEEEFP;
        p.data.assign(libwriters::TiffLineBytes(p) * p.height, 0);
        for (size_t i = 0; i + 4 <= p.data.size(); i += 4) {
            const float v = static_cast<float>(i % 7) / 7.0f;
            std::memcpy(p.data.data() + i, &v, 4);
        }
        auto d = codectest::DecodeBytes(WriteTiff({p}), CKIMAGE_FORMAT_TIF);
        EXPECT_FALSE(d.ok) << samples;
        EXPECT_EQ(d.error, "Corrupted TIFF file!") << samples;
    }
}

// A little-endian grey TIFF of `width` x `height` with one uncompressed
// strip of 64 bytes: 186 bytes in all.
Bytes HeaderWithoutData(uint32_t width, uint32_t height) {
    Bytes f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) { f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto put32 = [&](uint32_t v) { f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
    // Data starts after the 8-byte header, the 2-byte count, nine 12-byte entries and the 4-byte
    // next-directory offset: 8 + 2 + 108 + 4 = 122, and 122 + 64 = 186 bytes.
    const uint32_t entries = 9, data = 8 + 2 + entries * 12 + 4;
    put16(entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        put16(tag);
        put16(type);
        put32(1);
        // Type 3 is a 16-bit SHORT, stored in the first two bytes of the value field and padded;
        // type 4 is a 32-bit LONG.
        if (type == 3) {
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    };
    // Entries go in ascending tag order.
    entry(TIFFTAG_IMAGEWIDTH, 4, width);
    entry(TIFFTAG_IMAGELENGTH, 4, height);
    entry(TIFFTAG_BITSPERSAMPLE, 3, 8);
    entry(TIFFTAG_COMPRESSION, 3, COMPRESSION_NONE);
    entry(TIFFTAG_PHOTOMETRIC, 3, PHOTOMETRIC_MINISBLACK);
    entry(TIFFTAG_STRIPOFFSETS, 4, data);
    entry(TIFFTAG_SAMPLESPERPIXEL, 3, 1);
    // One strip covers every row, and the byte count declares its 64 bytes.
    entry(TIFFTAG_ROWSPERSTRIP, 4, height);
    entry(TIFFTAG_STRIPBYTECOUNTS, 4, 64);
    // A next-directory offset of 0 ends the list of pages.
    put32(0);
    // The strip's 64 bytes are all 0x80.
    f.resize(data + 64, 0x80);
    return f;
}

long ResidentKilobytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    // The second number in statm is the resident size in pages, converted here to kilobytes.
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A header declaring 40000 x 37000 pixels over 64 bytes of data is refused
// before the picture is allocated: in a child process, timed and measured.
TEST(CkImageTIF, PictureTheDataCannotBackIsRefusedAtOnce) {
    // 40000 x 37000 is 1.48 billion 8-bit samples against 64 bytes of data.
    const Bytes file = HeaderWithoutData(40000, 37000);
    ASSERT_EQ(file.size(), 186u);
    const long before = ResidentKilobytes();
    const auto start = std::chrono::steady_clock::now();
    // The decode runs in a child, so an allocation or a long loop cannot bring down the test
    // process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto d = codectest::DecodeBytes(file);
        // The child exits 0 only if the decode failed with an error message.
        _exit(!d.ok && d.error != "" ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 also returns the child's peak resident size in ru_maxrss.
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the picture was decoded";
    // Refusing before the allocation keeps the child under a second and under 256 MB above the
    // parent's starting resident size.
    EXPECT_LT(seconds, 1.0);
    EXPECT_LT(usage.ru_maxrss - before, 256 * 1024) << "kilobytes";
    auto d = codectest::DecodeBytes(file, CKIMAGE_FORMAT_TIF);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, "Corrupted TIFF file!");
    // The same header over a picture its strip can hold decodes.
    Bytes small = HeaderWithoutData(16, 4);
    auto s = codectest::DecodeBytes(small, CKIMAGE_FORMAT_TIF);
    ASSERT_TRUE(s.ok) << s.error;
    // Pixel 63 is the last of the picture.
    EXPECT_EQ(Grey(s, 63), 0x80);
}

// Above the size decoded unchecked, a picture decodes when its bytes can
// hold a fair part of it: compressed data by its method's expansion, and a
// file of a real writer missing its last strips keeps its rows.
TEST(CkImageTIF, LargePicturesNeedDataToBackThem) {
    // 4160 x 4160 = 17,305,600 samples; the markers every 4093 bytes hold 1 to 255, never 0, so a
    // cleared row shows.
    TiffPage p = GreyPage(4160, 4160, 8);  // 17.3 MB of samples, past the unchecked size
    // 4160 rows in strips of 64 make 65 strips.
    p.rowsPerStrip = 64;
    for (size_t i = 0; i < p.data.size(); i += 4093) p.data[i] = static_cast<uint8_t>(1 + (i >> 12) % 255);
    struct Case {
        const char* what;
        uint16_t compression;
        uint32_t keptStrips;  // strips left inside the file, of 65
        bool decodes;
    };
    // Twenty of 65 uncompressed strips are enough to decode, with the missing rows cleared; a
    // single strip, raw or PackBits, is not.
    const Case cases[] = {
        {"deflate, whole", COMPRESSION_ADOBE_DEFLATE, 65, true},
        {"none, last rows missing", COMPRESSION_NONE, 20, true},
        {"none, a strip left", COMPRESSION_NONE, 1, false},
        {"packbits, a strip left", COMPRESSION_PACKBITS, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TiffPage page = p;
        page.compression = c.compression;
        Bytes file = WriteTiff({page});
        const size_t offsets = TagValueOffset(file, TIFFTAG_STRIPOFFSETS);
        ASSERT_NE(offsets, 0u);
        // Each strip offset is one 32-bit entry; 0xF0000000 puts every strip from keptStrips on
        // beyond the file.
        for (uint32_t strip = c.keptStrips; strip < 65; ++strip) Set32(file, offsets + 4 * strip, 0xF0000000u);
        CkImage img;
        const bool ok = img.Decode(file.data(), static_cast<uint32_t>(file.size()), CKIMAGE_FORMAT_TIF);
        ASSERT_EQ(ok, c.decodes) << img.LastError();
        if (!ok) {
            EXPECT_STREQ(img.LastError(), "Corrupted TIFF file!");
            continue;
        }
        // Samples inside the kept strips; 20 strips are 1280 rows of 4160.
        const size_t kept = size_t{c.keptStrips} * 64 * p.width;
        // Every 53209th sample is checked.
        for (size_t i = 0; i < p.data.size(); i += 4093 * 13) {
            // PixelIndex counts y from the bottom row, so stored row i / width is row height - 1 -
            // i / width there.
            const auto x = static_cast<int32_t>(i % p.width), y = static_cast<int32_t>(p.height - 1 - i / p.width);
            ASSERT_EQ(img.PixelIndex(x, y), i < kept ? p.data[i] : 0) << i;
        }
    }
}

}  // namespace
