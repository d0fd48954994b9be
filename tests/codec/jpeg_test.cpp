// The JPEG codec on pictures written by libjpeg's own encoder.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ckimage/ck_image_jpg.h"
#include "tests/codec/codec_test_util.h"
#include "tests/codec/exif_builder.h"
#include "tests/codec/library_writers.h"

namespace {

using libwriters::Bytes;
using libwriters::JpegSpec;

// Holds everything the tests read back from a decode. The Exif data is copied by value, so it
// stays valid after the CkImage is destroyed.
struct Result {
    bool ok = false;
    std::string error;
    int32_t dpiX = 0, dpiY = 0;
    uint32_t width = 0, height = 0, colors = 0;
    uint16_t bits = 0;
    uint32_t format = 0;
    bool hasPixels = false;
    tag_ExifInfo exif{};
    Bytes bgra;  // top row first
};

// The escape value is stored before decoding. The tests pass -1 for a decode that returns only the
// size, and 1 for a decode expected to fail.
Result DecodeJpeg(Bytes bytes, uint32_t format = 0, int32_t escape = 0) {
    Result r;
    CkImage img;
    img.StoreEscape(escape);
    r.ok = img.Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), format);
    r.error = img.LastError();
    r.dpiX = img.DpiX();
    r.dpiY = img.DpiY();
    r.width = img.Width();
    r.height = img.Height();
    r.bits = img.BitsPerPixel();
    r.colors = img.ColorCount();
    r.format = img.Format();
    r.hasPixels = img.DibHeader() != nullptr;
    r.exif = *img.GetExifInfo();
    // Pixels are exported only when the decode succeeded and left a DIB, four bytes per pixel, top
    // row first.
    if (r.ok && r.hasPixels) {
        r.bgra.resize(size_t{r.width} * r.height * 4);
        img.ExportBGRA(r.bgra.data(), static_cast<int32_t>(r.width * 4));
    }
    return r;
}

TEST(CkImageJPG, GreyRgbAndCmykMatchLibjpeg) {
    for (int components : {1, 3, 4}) {
        for (bool subsample : {false, true}) {
            // Subsampling is tried only with three components, giving four runs in all.
            if (subsample && components != 3) continue;
            SCOPED_TRACE(testing::Message() << components << " components, subsampled " << subsample);
            JpegSpec spec;
            spec.width = 13;
            spec.height = 7;
            spec.components = components;
            spec.subsample = subsample;
            const Bytes file = libwriters::WriteJpeg(spec);
            int refComponents = 0;
            // The reference is the library's own decode, packed with components bytes per pixel;
            // the decoder's output must match it exactly.
            const Bytes ref = libwriters::ReferenceJpeg(file, refComponents);
            ASSERT_EQ(refComponents, components);
            Result r = DecodeJpeg(file);
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.format, 3u);
            EXPECT_EQ(r.width, 13u);
            EXPECT_EQ(r.height, 7u);
            EXPECT_EQ(r.bits, components == 1 ? 8 : 24);
            // Grey is expected as 8 bits per pixel with 256 palette entries; colour output is
            // expected as 24 bits with no palette.
            EXPECT_EQ(r.colors, components == 1 ? 256u : 0u);
            for (size_t p = 0; p < size_t{13} * 7; ++p) {
                const uint8_t* s = ref.data() + p * static_cast<size_t>(components);
                const uint8_t* o = r.bgra.data() + p * 4;
                uint8_t blue, green, red;
                if (components == 1) {
                    blue = green = red = s[0];
                } else if (components == 3) {
                    red = s[0], green = s[1], blue = s[2];
                } else {
                    // Each CMYK sample is expected scaled by the fourth component. For example, a
                    // first component of 200 and a fourth of 128 give 200 * 128 / 255 = 100,
                    // truncated, as red.
                    blue = static_cast<uint8_t>(s[2] * s[3] / 255);
                    green = static_cast<uint8_t>(s[1] * s[3] / 255);
                    red = static_cast<uint8_t>(s[0] * s[3] / 255);
                }
                ASSERT_EQ(o[0], blue) << p;
                ASSERT_EQ(o[1], green) << p;
                ASSERT_EQ(o[2], red) << p;
                ASSERT_EQ(o[3], 255) << p;
            }
            // The source picture survives the round trip closely (quality 100).
            if (!subsample && components == 3) {
                // Only the unsubsampled colour case is checked against the source, within 3 at the
                // first pixel.
                EXPECT_NEAR(r.bgra[2], spec.sample(0, 0, 0), 3);
                EXPECT_NEAR(r.bgra[0], spec.sample(0, 0, 2), 3);
            }
        }
    }
}

TEST(CkImageJPG, Density) {
    struct Case {
        uint8_t unit;
        uint16_t x, y;
        int32_t dpiX, dpiY;
    } cases[] = {
        {2, 118, 118, 300, 300},  // dots per centimetre
        {0, 1, 2, 96, 192},       // aspect ratio only
        {1, 150, 75, 150, 75},    // dots per inch
    };
    for (const Case& c : cases) {
        JpegSpec spec;
        spec.densityUnit = c.unit;
        spec.xDensity = c.x;
        spec.yDensity = c.y;
        Result r = DecodeJpeg(libwriters::WriteJpeg(spec));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.dpiX, c.dpiX) << int{c.unit};
        EXPECT_EQ(r.dpiY, c.dpiY) << int{c.unit};
    }
}

TEST(CkImageJPG, ExifResolutionWinsOverDensity) {
    exiftest::Tiff t(true);
    // Resolution tags 0x011A and 0x011B give 300 each, and resolution unit tag 0x0128 gives 2
    // (inches). They must override the JFIF density of 10 per centimetre.
    t.AddDirectory({{0x011A, 5, 1, t.Rational(300, 1)}, {0x011B, 5, 1, t.Rational(300, 1)}, {0x0128, 3, 1, t.U16(2)}});
    JpegSpec spec;
    spec.densityUnit = 2;
    spec.xDensity = spec.yDensity = 10;
    spec.markers.push_back({JPEG_APP0 + 1, t.Content()});
    // A comment marker holding "hi" must show up as the Exif comment.
    spec.markers.push_back({JPEG_COM, {'h', 'i'}});
    Result r = DecodeJpeg(libwriters::WriteJpeg(spec));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.exif.isExif);
    EXPECT_EQ(r.dpiX, 300);
    EXPECT_EQ(r.dpiY, 300);
    EXPECT_STREQ(r.exif.comment, "hi");
    EXPECT_EQ(r.exif.width, 8);
}

TEST(CkImageJPG, SizeOnlyReadsTheHeader) {
    JpegSpec spec;
    spec.width = 40;
    spec.height = 24;
    Result r = DecodeJpeg(libwriters::WriteJpeg(spec), 0, -1);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.width, 40u);
    EXPECT_EQ(r.height, 24u);
    EXPECT_EQ(r.format, 3u);
    EXPECT_FALSE(r.hasPixels);
}

TEST(CkImageJPG, ScaleAndGreyOption) {
    JpegSpec spec;
    spec.width = 32;
    spec.height = 16;
    Bytes file = libwriters::WriteJpeg(spec);
    CkImage img;
    // A scale of 4 is expected to reduce 32 x 16 to 8 x 4. Option 0x80 on the JPEG format's slot
    // is expected to give 8-bit output with a grey palette.
    img.Info().jpegScale = 4;
    img.Info().codecOptions[CkImage::FormatIndex(3)] = 0x80;
    ASSERT_TRUE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 3)) << img.LastError();
    EXPECT_EQ(img.Width(), 8u);
    EXPECT_EQ(img.Height(), 4u);
    EXPECT_EQ(img.BitsPerPixel(), 8);
    EXPECT_TRUE(img.HasGrayPalette());
}

TEST(CkImageJPG, QuantisedOutputGetsLibjpegPalette) {
    JpegSpec spec;
    spec.width = 16;
    spec.height = 16;
    Bytes file = libwriters::WriteJpeg(spec);
    CkImage img;
    // These option bits, with jpegQuality set to 32, are expected to give an 8-bit picture with
    // between 2 and 32 colours.
    img.Info().codecOptions[CkImage::FormatIndex(3)] = 0x100 | 0x400;
    img.Info().jpegQuality = 32.0f;
    ASSERT_TRUE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 3)) << img.LastError();
    EXPECT_EQ(img.BitsPerPixel(), 8);
    EXPECT_GT(img.ColorCount(), 1u);
    EXPECT_LE(img.ColorCount(), 32u);
}

TEST(CkImageJPG, FailuresCarryLibjpegMessages) {
    Result empty = DecodeJpeg({}, 3);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.error, "Empty input file");
    Result text = DecodeJpeg({'h', 'e', 'l', 'l', 'o'}, 3);
    EXPECT_FALSE(text.ok);
    // Only part of the message is checked, because the full text carries more than the phrase.
    EXPECT_NE(text.error.find("Not a JPEG file"), std::string::npos) << text.error;
    {
        Bytes file = libwriters::WriteJpeg(JpegSpec{});
        CkImage img;
        // An escape of 1 makes the decode of an otherwise valid file fail.
        img.StoreEscape(1);
        EXPECT_FALSE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 3));
    }
}

TEST(CkImageJPG, TruncatedEntropyDataStillDecodes) {
    JpegSpec spec;
    spec.width = 64;
    spec.height = 64;
    Bytes file = libwriters::WriteJpeg(spec);
    // Only the first two thirds of the file are kept. The decode is still expected to succeed and
    // report the header's width.
    file.resize(file.size() * 2 / 3);
    Result r = DecodeJpeg(file, 3);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.width, 64u);
}

TEST(CkImageJPG, HeaderBeyondMemoryLimitIsRefused) {
    JpegSpec spec;
    Bytes file = libwriters::WriteJpeg(spec);
    // Patch the frame header to 65000 x 65000.
    for (size_t i = 0; i + 8 < file.size(); ++i) {
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            // After the marker come two length bytes and one precision byte. Height and width
            // follow as big-endian pairs, and 0xFDE8 is 65000 for each.
            file[i + 5] = file[i + 7] = 0xFD;
            file[i + 6] = file[i + 8] = 0xE8;
            break;
        }
    }
    Result r = DecodeJpeg(file, 3);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "CKIMAGE_MAX_MEMORY exceeded");
}

}  // namespace
