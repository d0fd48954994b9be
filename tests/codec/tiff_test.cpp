// The TIFF codec on pictures written by libtiff.
#include <gtest/gtest.h>

#include <cstring>

#include "ckimage/ck_image_tif.h"
#include "tests/codec/codec_test_util.h"
#include "tests/codec/library_writers.h"

namespace {

using libwriters::Bytes;
using libwriters::TiffPage;
using libwriters::WriteTiff;

// Grey value of output pixel i (blue channel) of a decode.
uint8_t Grey(const codectest::Decoded& d, size_t i) { return d.bgra[i * 4]; }

TiffPage GreyPage(uint32_t w, uint32_t h, uint16_t bits, uint16_t photometric = PHOTOMETRIC_MINISBLACK) {
    TiffPage p;
    p.width = w;
    p.height = h;
    p.bits = bits;
    p.photometric = photometric;
    p.data.assign(libwriters::TiffLineBytes(p) * h, 0);
    return p;
}

void Put16(Bytes& data, size_t index, uint16_t v) {
    data[2 * index] = static_cast<uint8_t>(v);
    data[2 * index + 1] = static_cast<uint8_t>(v >> 8);
}

TEST(CkImageTIF, BilevelAndGreyPalettes) {
    TiffPage white = GreyPage(9, 2, 1, PHOTOMETRIC_MINISWHITE);
    white.data = {0x80, 0x00, 0x40, 0x00};  // (0,0) and (1,1) set
    auto d = codectest::DecodeBytes(WriteTiff({white}));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.bits, 1);
    EXPECT_EQ(Grey(d, 0), 0);      // a set bit is black when white is zero
    EXPECT_EQ(Grey(d, 1), 255);
    EXPECT_EQ(Grey(d, 9 + 1), 0);

    for (uint16_t photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE}) {
        TiffPage p = GreyPage(256, 1, 8, photometric);
        for (int i = 0; i < 256; ++i) p.data[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
        auto g = codectest::DecodeBytes(WriteTiff({p}));
        ASSERT_TRUE(g.ok) << g.error;
        EXPECT_EQ(g.bits, 8);
        for (size_t i = 0; i < 256; i += 51)
            EXPECT_EQ(Grey(g, i), photometric == PHOTOMETRIC_MINISBLACK ? i : 255 - i) << i;
    }

    TiffPage four = GreyPage(3, 1, 4);
    four.data = {0x1F, 0x80};
    auto f = codectest::DecodeBytes(WriteTiff({four}));
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.bits, 4);
    EXPECT_EQ(Grey(f, 0), 17);
    EXPECT_EQ(Grey(f, 1), 255);
    EXPECT_EQ(Grey(f, 2), 8 * 17);
}

TEST(CkImageTIF, PaletteMapsEightAndSixteenBitEntries) {
    for (bool wide : {false, true}) {
        TiffPage p = GreyPage(2, 1, 8, PHOTOMETRIC_PALETTE);
        p.data = {1, 2};
        p.colormap.assign(3 * 256, 0);
        // red, green, blue of entries 1 and 2
        p.colormap[1] = wide ? 65535 : 200;
        p.colormap[256 + 1] = wide ? 32768 : 100;
        p.colormap[512 + 2] = wide ? 257 * 7 : 50;
        auto d = codectest::DecodeBytes(WriteTiff({p}));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.bits, 8);
        EXPECT_EQ(d.bgra[2], wide ? 255 : 200);  // red of pixel 0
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
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Grey(d, i), values[i] >> 4) << i;

    TiffPage twelve = GreyPage(2, 1, 12);
    twelve.data = {0xABC >> 4, ((0xABC & 0xF) << 4) | (0x123 >> 8), 0x123 & 0xFF};
    auto t = codectest::DecodeBytes(WriteTiff({twelve}));
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(Grey(t, 0), 0xAB);
    EXPECT_EQ(Grey(t, 1), 0x12);
}

TEST(CkImageTIF, ColourAlphaAndOrientation) {
    TiffPage rgb;
    rgb.width = 3;
    rgb.height = 2;
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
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
    rgb.data = {10, 20, 30, 255, 40, 50, 60, 128, 70, 80, 90, 0, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 9};
    auto a = codectest::DecodeBytes(WriteTiff({rgb}));
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.alpha);
    EXPECT_EQ(a.bgra[3], 255);
    EXPECT_EQ(a.bgra[7], 128);
    EXPECT_EQ(a.bgra[2], 10);

    // Grey pictures are turned by the codec: orientation 3 is a half turn.
    TiffPage g = GreyPage(3, 2, 8);
    g.data = {1, 2, 3, 4, 5, 6};
    const uint8_t expected[8][6] = {
        {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}, {6, 5, 4, 3, 2, 1}, {4, 5, 6, 1, 2, 3},
        {1, 4, 2, 5, 3, 6}, {4, 1, 5, 2, 6, 3}, {6, 3, 5, 2, 4, 1}, {3, 6, 2, 5, 1, 4},
    };
    for (uint16_t o = 1; o <= 8; ++o) {
        g.orientation = o;
        auto d = codectest::DecodeBytes(WriteTiff({g}));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.width, o >= 5 ? 2u : 3u) << o;
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Grey(d, i), expected[o - 1][i]) << "orientation " << o << " pixel " << i;
    }
}

TEST(CkImageTIF, GreyWithAlphaAndLab) {
    TiffPage p = GreyPage(2, 1, 8);
    p.samples = 2;
    p.extraSample = EXTRASAMPLE_UNASSALPHA;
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
        EXPECT_NEAR(l.bgra[static_cast<size_t>(c)], 255, 1);
        EXPECT_EQ(l.bgra[static_cast<size_t>(4 + c)], 8);  // L 0 through the conversion
    }
}

TEST(CkImageTIF, TiledAndCompressedMatchStrips) {
    TiffPage p = GreyPage(40, 20, 8);
    for (size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<uint8_t>(i * 7);
    auto strips = codectest::DecodeBytes(WriteTiff({p}));
    ASSERT_TRUE(strips.ok) << strips.error;
    for (size_t i = 0; i < p.data.size(); ++i) ASSERT_EQ(Grey(strips, i), p.data[i]) << i;

    TiffPage tiled = p;
    tiled.tileWidth = 16;
    tiled.tileLength = 16;
    auto t = codectest::DecodeBytes(WriteTiff({tiled}));
    ASSERT_TRUE(t.ok) << t.error;
    EXPECT_EQ(t.bgra, strips.bgra);

    TiffPage lzw = p;
    lzw.compression = COMPRESSION_LZW;
    lzw.rowsPerStrip = 7;
    Bytes file = WriteTiff({lzw});
    CkImage img;
    ASSERT_TRUE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 0)) << img.LastError();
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
        img.Info().frameIndex = 1;
        ASSERT_TRUE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 0)) << img.LastError();
        EXPECT_EQ(img.Width(), 5u);
        EXPECT_EQ(img.Info().frameCount, 2);
    }
    {
        CkImage img;
        img.Info().frameIndex = 2;
        EXPECT_FALSE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 6));
        EXPECT_STREQ(img.LastError(), "Error: page not present in TIFF file");
        EXPECT_EQ(img.Info().frameCount, 2);
    }
    {
        CkImage img;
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
    EXPECT_EQ(img.DpiX(), 300);
    EXPECT_EQ(img.DpiY(), 102);
}

// Offset of the value of `tag` in the first directory of a little-endian
// classic TIFF file, 0 when the tag is absent.
size_t TagValueOffset(const Bytes& f, uint16_t tag) {
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(f[at] | (f[at + 1] << 8)); };
    auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    const size_t ifd = u32(4);
    for (uint32_t i = 0; i < u16(ifd); ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (u16(e) == tag) return u32(e + 4) > 1 ? u32(e + 8) : e + 8;
    }
    return 0;
}

TEST(CkImageTIF, MissingStripLeavesRowsClearedAndSucceeds) {
    TiffPage p = GreyPage(4, 3, 8);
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
    EXPECT_EQ(Grey(d, 8), 0);
}

TEST(CkImageTIF, MoveBitsUnpacksSampleWidths) {
    const uint8_t source[8] = {0xAB, 0xCD, 0xEF, 0x12, 0, 0, 0, 0};
    uint8_t out[4] = {};
    CkTiffMoveBits(out, source, 4, 2);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[3], 3);
    CkTiffMoveBits(out, source, 2, 12);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xDE);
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
    ASSERT_EQ(jp2.Format(), 11u) << jp2.LastError();
    EXPECT_EQ(jp2.Width(), spec.width);
}

}  // namespace

namespace {

TEST(CkImageTIF, SixteenBitPaletteBecomesTrueColour) {
    TiffPage p = GreyPage(2, 1, 16, PHOTOMETRIC_PALETTE);
    Put16(p.data, 0, 1);
    Put16(p.data, 1, 65535);
    p.colormap.assign(3 * 65536, 0);
    p.colormap[1] = 65535;                   // red of entry 1
    p.colormap[2 * 65536 + 65535] = 257 * 9;  // blue of entry 65535
    auto d = codectest::DecodeBytes(WriteTiff({p}));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.bits, 24);
    EXPECT_EQ(d.bgra[2], 255);
    EXPECT_EQ(d.bgra[4], 9);
    EXPECT_EQ(d.bgra[6], 0);
}

}  // namespace
