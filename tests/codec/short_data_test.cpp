// Pictures whose data cannot back their header: tiny files that claim
// pictures within the memory cap. Each must be refused before the picture
// is made (at once and without the memory it claims), while pictures their
// data can fill, whole or cut short, decode as before.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ckimage/ck_data_bound.h"
#include "ckimage/ck_image.h"
#include "tests/codec/address_space_cap.h"
#include "tests/codec/bmp_writer.h"
#include "tests/codec/codec_test_util.h"
#include "tests/codec/codec_writers.h"
#include "tests/codec/library_writers.h"

namespace {

using bmptest::Bmp;
using bmptest::Bytes;

Bytes Pattern(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 37 + 11);
    return out;
}

Bytes Bmp24(int32_t width, int32_t height, size_t pixelBytes) {
    Bmp b;
    b.width = width;
    b.height = height;
    b.bits = 24;
    b.pixels = Pattern(pixelBytes);
    return b.Build();
}

Bytes Bmp8(int32_t width, int32_t height, uint32_t compression, uint32_t headerSize, const Bytes& pixels) {
    Bmp b;
    b.headerSize = headerSize;
    b.width = width;
    b.height = height;
    b.bits = 8;
    b.compression = compression;
    b.palette = bmptest::RampPalette(256, headerSize == 12 ? 3 : 4);
    b.pixels = pixels;
    return b.Build();
}

// A 37 x 29 24-bit file of 3302 bytes with one byte of its width changed:
// 8388645 x 29.
Bytes BmpWidthByteChanged() {
    Bytes file = Bmp24(37, 29, 112 * 29);
    file[20] = 0x80;
    return file;
}

// A JP2 file whose signature box length reads 0000FFFF: to the WBMP trial,
// type 0, fixed header 0 and a 2097130 x 80 picture.
Bytes Jp2BoxLengthFFFF() {
    std::ifstream in(std::string(KF_CODEC_CORPUS_DIR) + "/../interop/files/jp2_rgb_openjpeg.jp2",
                     std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() > 4) file[2] = file[3] = 0xFF;
    return file;
}

// A small JBIG stream whose header is made to declare 67108901 columns
// (the 17 rows then hold 1.1 billion pixels).
Bytes JbigWide() {
    Bytes plane(3 * 17);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i % 3 == 2 ? (i * 5) & 0xFE : i * 7);
    Bytes file = libwriters::WriteJbig(23, 17, {plane});
    file[4] = 0x04;
    file[5] = 0x00;
    file[6] = 0x00;
    file[7] = 0x25;
    return file;
}

// PCX header: 8 bits, one plane, `bytesPerLine` bytes a plane row.
Bytes Pcx(uint16_t width, uint16_t height, uint16_t bytesPerLine, const Bytes& data) {
    Bytes out(128, 0);
    out[0] = 10;
    out[1] = 5;
    out[2] = 1;
    out[3] = 8;
    bmptest::Set32(out, 8, uint32_t(width - 1) | (uint32_t(height - 1) << 16));
    out[65] = 1;
    out[66] = static_cast<uint8_t>(bytesPerLine);
    out[67] = static_cast<uint8_t>(bytesPerLine >> 8);
    codecwriters::Append(out, data);
    return out;
}

// TGA header: 8-bit grey, plain (type 3) or run-length (type 11).
Bytes Tga(uint16_t width, uint16_t height, uint8_t type, const Bytes& data) {
    Bytes out(18, 0);
    out[2] = type;
    bmptest::Set32(out, 12, uint32_t(width) | (uint32_t(height) << 16));
    out[16] = 8;
    codecwriters::Append(out, data);
    return out;
}

// A 20000-column grey PNG of two rows whose header is made to declare
// 25000 rows (its checksum mended).
Bytes PngTall() {
    codecwriters::Png p;
    p.width = 20000;
    p.height = 2;
    p.colorType = PNG_COLOR_TYPE_GRAY;
    p.rows = {Pattern(20000), Pattern(20000)};
    Bytes file = p.Build();
    file[20] = 0;
    file[21] = 0;
    file[22] = 0x61;
    file[23] = 0xA8;
    const uLong crc = crc32(0, file.data() + 12, 17);
    for (int i = 0; i < 4; ++i) file[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return file;
}

// A 16 x 16 red JPEG (4:2:0, Huffman or arithmetic coding) whose frame
// header is made to declare `width` x `height`.
Bytes JpegHeaderSized(uint16_t width, uint16_t height, bool arithmetic = false) {
    libwriters::JpegSpec spec;
    spec.width = spec.height = 16;
    spec.quality = 75;
    spec.subsample = true;
    spec.arithmetic = arithmetic;
    spec.sample = [](int, int, int c) { return static_cast<uint8_t>(c == 0 ? 255 : 0); };
    Bytes file = libwriters::WriteJpeg(spec);
    for (size_t i = 2; i + 8 < file.size(); ++i) {
        if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC9)) {
            file[i + 5] = static_cast<uint8_t>(height >> 8);
            file[i + 6] = static_cast<uint8_t>(height);
            file[i + 7] = static_cast<uint8_t>(width >> 8);
            file[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    }
    return file;
}

// Just over the pictures that are never refused.
constexpr int kW = 2048, kH = 2080;

TEST(ShortData, HugeHeadersOverTinyDataAreRefusedFastAndSmall) {
    struct Case {
        const char* what;
        Bytes file;
        uint32_t format;
        const char* error;  // its own codec's message; null: none of its own
    };
    const Bytes runs = {255, 7, 255, 7, 0, 0, 255, 9, 0, 1};
    const Case cases[] = {
        {"24-bit BMP 20000 x 25000", Bmp24(20000, 25000, 100), CKIMAGE_FORMAT_BMP, kCkDataTooShort},
        {"8-bit BMP 36000 x 36000", Bmp8(36000, 36000, 0, 40, Pattern(64)), CKIMAGE_FORMAT_BMP, kCkDataTooShort},
        {"RLE8 BMP 36000 x 36000", Bmp8(36000, 36000, 1, 40, runs), CKIMAGE_FORMAT_BMP, kCkDataTooShort},
        {"RLE4 BMP 36000 x 36000", [&] {
             Bmp b;
             b.width = b.height = 36000;
             b.bits = 4;
             b.compression = 2;
             b.palette = bmptest::RampPalette(16);
             b.pixels = runs;
             return b.Build();
         }(), CKIMAGE_FORMAT_BMP, kCkDataTooShort},
        {"OS/2 8-bit BMP 36000 x 36000", Bmp8(36000, 36000, 0, 12, Pattern(64)), CKIMAGE_FORMAT_BMP,
         kCkDataTooShort},
        {"32-bit BMP 19000 x 19000", [] {
             Bmp b;
             b.width = b.height = 19000;
             b.bits = 32;
             b.pixels = Pattern(400);
             return b.Build();
         }(), CKIMAGE_FORMAT_BMP, kCkDataTooShort},
        {"BMP width byte changed", BmpWidthByteChanged(), CKIMAGE_FORMAT_BMP, kCkDataTooShort},
        {"WBMP 23000 x 23000", codecwriters::Wbmp(23000, 23000, Pattern(50)), CKIMAGE_FORMAT_WBMP,
         kCkDataTooShort},
        {"GIF 23000 x 23000 frame", [] {
             Bytes out = {'G', 'I', 'F', '8', '9', 'a', 0xD8, 0x59, 0xD8, 0x59, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
             codecwriters::Append(out, {',', 0, 0, 0, 0, 0xD8, 0x59, 0xD8, 0x59, 0, 2, 2, 0x44, 0x01, 0, ';'});
             return out;
         }(), CKIMAGE_FORMAT_GIF, kCkDataTooShort},
        {"SKA 32767 x 32767", codecwriters::Ska(32767, 32767, Pattern(768), Pattern(50)), CKIMAGE_FORMAT_SKA,
         nullptr},
        {"PCX 40000 x 37000, empty plane rows", Pcx(40000, 37000, 0, Pattern(60)), CKIMAGE_FORMAT_PCX,
         kCkDataTooShort},
        {"PCX 40000 x 37000, runs", Pcx(40000, 37000, 40000, Bytes(60, 0xFF)), CKIMAGE_FORMAT_PCX,
         kCkDataTooShort},
        {"TGA 38000 x 38000", Tga(38000, 38000, 3, Pattern(60)), CKIMAGE_FORMAT_TGA, kCkDataTooShort},
        {"TGA 38000 x 38000, runs", Tga(38000, 38000, 11, Bytes(60, 0xFF)), CKIMAGE_FORMAT_TGA,
         kCkDataTooShort},
        {"PNG 20000 x 25000", PngTall(), CKIMAGE_FORMAT_PNG, kCkDataTooShort},
        {"JPEG 20000 x 20000 over 16 x 16", JpegHeaderSized(20000, 20000), CKIMAGE_FORMAT_JPG,
         kCkDataTooShort},
        {"JPEG 30000 x 15000 over 16 x 16", JpegHeaderSized(30000, 15000), CKIMAGE_FORMAT_JPG,
         kCkDataTooShort},
        {"JP2 read as WBMP", Jp2BoxLengthFFFF(), CKIMAGE_FORMAT_WBMP, kCkDataTooShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.file.size(), 30u);
        EXPECT_LT(c.file.size(), 4000u);
        // Its own codec, then trial decoding of every codec.
        for (const uint32_t format : {c.format, uint32_t{0}}) {
            SCOPED_TRACE(format);
            Bytes bytes = c.file;
            CkImage image;
            image.StoreLastError("");
            bool ok = true;
            double ms = 0.0;
            {
                const codectest::AddressSpaceCap cap(uint64_t{256} << 20);
                const auto started = std::chrono::steady_clock::now();
                ok = image.Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), format);
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            }
            // A JP2 whose signature was damaged is then no JP2 either; all
            // the others are refused by every codec.
            if (format != 0 || std::string(c.what) != "JP2 read as WBMP") {
                EXPECT_FALSE(ok);
            }
            EXPECT_LT(ms, 500.0);
            if (format != 0) {
                EXPECT_STREQ(image.LastError(), c.error ? c.error : "");
            }
        }
    }
}

// The share a file must hold, and the pictures too small to be refused.
TEST(ShortData, BoundsLeaveRoomForFilesCutShort) {
    // 2048 x 2080 24-bit (just over 2^22 pixels, 12779520 bytes of rows):
    // a sixteenth is enough.
    struct Cut {
        size_t pixelBytes;
        bool ok;
    };
    for (const Cut& c : {Cut{12779520, true}, Cut{12779520 / 2, true}, Cut{12779520 / 15, true},
                         Cut{12779520 / 17, false}}) {
        SCOPED_TRACE(c.pixelBytes);
        auto d = codectest::DecodeBytes(Bmp24(kW, kH, c.pixelBytes), CKIMAGE_FORMAT_BMP);
        EXPECT_EQ(d.ok, c.ok) << d.error;
        if (c.ok) {
            // The rows the file holds come first (the bottom row first),
            // the missing ones stay black.
            ASSERT_EQ(d.bgra.size(), size_t{kW} * kH * 4);
            const uint8_t* bottom = d.bgra.data() + size_t{kH - 1} * kW * 4;
            const Bytes p = Pattern(3);
            EXPECT_EQ(bottom[0], p[0]);
            EXPECT_EQ(bottom[2], p[2]);
            if (c.pixelBytes < 12779520) {
                EXPECT_EQ(d.bgra[0] | d.bgra[1] | d.bgra[2], 0);
            }
        }
    }
    // At most 2^22 pixels, a file with no pixel data at all still decodes.
    EXPECT_TRUE(codectest::DecodeBytes(Bmp24(2048, 2048, 0), CKIMAGE_FORMAT_BMP).ok);
    EXPECT_EQ(codectest::DecodeBytes(Bmp24(2049, 2048, 0), CKIMAGE_FORMAT_BMP).error, kCkDataTooShort);
    EXPECT_TRUE(codectest::DecodeBytes(codecwriters::Wbmp(2048, 2048, {}), CKIMAGE_FORMAT_WBMP).ok);
    // Sizes beyond the memory cap keep the cap's message.
    EXPECT_EQ(codectest::DecodeBytes(Bmp24(40000, 40000, 100), CKIMAGE_FORMAT_BMP).error,
              "CKIMAGE_MAX_MEMORY exceeded");
}

// Data at its method's best case fills pictures far larger than the bound
// lets through; such files decode.
TEST(ShortData, DenseCompressedPicturesDecode) {
    // RLE8: 2048 x 2080 of 255-pixel runs (2 bytes each) and line ends.
    Bytes rle;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; x += 255) {
            rle.push_back(static_cast<uint8_t>(std::min(255, kW - x)));
            rle.push_back(static_cast<uint8_t>(y));
        }
        codecwriters::Append(rle, {0, 0});
    }
    codecwriters::Append(rle, {0, 1});
    auto d = codectest::DecodeBytes(Bmp8(kW, kH, 1, 40, rle), CKIMAGE_FORMAT_BMP);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, uint32_t{kW});

    // GIF: one colour over 2048 x 2080 (LZW's best case).
    codecwriters::GifFrame frame;
    frame.width = kW;
    frame.height = kH;
    frame.pixels.assign(size_t{kW} * kH, 1);
    d = codectest::DecodeBytes(codecwriters::Gif(kW, kH, {0, 0, 0, 255, 255, 255}, {frame}),
                               CKIMAGE_FORMAT_GIF);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.bgra[0], 255);
    EXPECT_EQ(d.bgra[d.bgra.size() - 4], 255);

    // PCX: 63-byte runs (2 bytes each), then the 256-colour table.
    Bytes pcx;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; x += 63) codecwriters::Append(pcx, {uint8_t(0xC0 | std::min(63, kW - x)), 9});
    pcx.push_back(12);
    codecwriters::Append(pcx, Pattern(768));
    d = codectest::DecodeBytes(Pcx(kW, kH, kW, pcx), CKIMAGE_FORMAT_PCX);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.height, uint32_t{kH});

    // TGA: 128-pixel packets (2 bytes each).
    Bytes tga;
    for (int i = 0; i < kW * kH / 128; ++i) codecwriters::Append(tga, {0xFF, 0x80});
    d = codectest::DecodeBytes(Tga(kW, kH, 11, tga), CKIMAGE_FORMAT_TGA);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.bgra[0], 0x80);

    // PNG: a grey 2048 x 2080 of one value, deflated by libpng.
    codecwriters::Png png;
    png.width = kW;
    png.height = kH;
    png.colorType = PNG_COLOR_TYPE_GRAY;
    png.rows.assign(kH, Bytes(kW, 0x21));
    Bytes pngFile = png.Build();
    d = codectest::DecodeBytes(pngFile, CKIMAGE_FORMAT_PNG);
    ASSERT_TRUE(d.ok) << d.error << " (" << pngFile.size() << " bytes)";
    EXPECT_EQ(d.bgra[0], 0x21);

    // JBIG: a blank 2048 x 2080 page from the library's encoder.
    Bytes blank((kW / 8) * kH, 0);
    Bytes jbig = libwriters::WriteJbig(kW, kH, {blank});
    d = codectest::DecodeBytes(jbig, CKIMAGE_FORMAT_JBG);
    ASSERT_TRUE(d.ok) << d.error << " (" << jbig.size() << " bytes)";
    EXPECT_EQ(d.height, uint32_t{kH});
}

// Formats that code a plain area in a few bytes are bounded by the memory
// caps alone: a small frame on a large GIF page (the rest of the page is
// background) and blank JBIG pages in one stripe.
TEST(ShortData, PlainAreasNeedNoData) {
    codecwriters::GifFrame frame;
    frame.width = frame.height = 10;
    frame.left = 20;
    frame.pixels.assign(100, 1);
    const Bytes gif = codecwriters::Gif(5000, 5000, {0, 0, 0, 255, 0, 0}, {frame});
    ASSERT_LT(gif.size(), 80u);
    auto d = codectest::DecodeBytes(gif, CKIMAGE_FORMAT_GIF);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.width, 5000u);
    ASSERT_EQ(d.height, 5000u);
    EXPECT_EQ(d.bgra[4 * 25 + 2], 255);           // the frame, red
    EXPECT_EQ(d.bgra[4 * 19 + 2], 0);             // beside it, background
    EXPECT_EQ(d.bgra[d.bgra.size() - 2], 0);      // the page's far corner
    EXPECT_TRUE(codectest::DecodeBytes(gif, 0).ok);

    struct Page {
        uint32_t width, height;
    };
    for (const Page p : {Page{10000, 10000}, Page{4000, 30000}}) {
        SCOPED_TRACE(p.width);
        const Bytes jbig = libwriters::WriteJbig(p.width, p.height, {Bytes(size_t{p.width / 8} * p.height, 0)},
                                                 100000);
        ASSERT_LT(jbig.size(), 100u);
        for (const uint32_t format : {uint32_t{CKIMAGE_FORMAT_JBG}, uint32_t{0}}) {
            CkImage image;
            ASSERT_TRUE(image.Decode(const_cast<uint8_t*>(jbig.data()), static_cast<uint32_t>(jbig.size()), format))
                << image.LastError();
            EXPECT_EQ(image.Width(), p.width);
            EXPECT_EQ(image.Height(), p.height);
            EXPECT_EQ(image.PixelIndex(static_cast<int32_t>(p.width / 2), static_cast<int32_t>(p.height / 2)), 0);
        }
    }
}

// A JBIG stream that ends early ends its decode as soon as its data ends,
// whatever size its header declares.
TEST(ShortData, TruncatedJbigEndsAtOnce) {
    Bytes noisy(size_t{256} * 2080);
    for (size_t i = 0; i < noisy.size(); ++i) noisy[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    Bytes half = libwriters::WriteJbig(2048, 2080, {noisy});
    half.resize(half.size() / 2);
    Bytes blank = libwriters::WriteJbig(10000, 10000, {Bytes(size_t{1250} * 10000, 0)}, 100000);
    blank.resize(blank.size() - 4);
    const std::pair<const char*, Bytes> cases[] = {
        {"2048 x 2080 cut in half", half},
        {"blank 10000 x 10000 without its last bytes", blank},
    };
    for (const auto& [what, file] : cases) {
        SCOPED_TRACE(what);
        const auto started = std::chrono::steady_clock::now();
        const auto d = codectest::DecodeBytes(file, CKIMAGE_FORMAT_JBG);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, "Problem with input file");
        EXPECT_LT(ms, 500.0);
    }
    // A whole stream fills its page however wide its header makes it (the
    // stripe's end codes the rest): only the size checks bound it, from the
    // header, before the library decodes 1.1 billion pixels.
    const Bytes wide = JbigWide();
    CkImage image;
    image.StoreExportLimit(uint64_t{1} << 31);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(image.Decode(const_cast<uint8_t*>(wide.data()), static_cast<uint32_t>(wide.size()),
                              CKIMAGE_FORMAT_JBG));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(ms, 500.0);
    EXPECT_STREQ(image.LastError(), "picture too large to export");
}

// Huffman-coded JPEG data spends a bit on every block at the least; real
// pictures, even of one colour, hold far more, and so do files cut short.
// Arithmetic-coded data has no such floor and is not bounded.
TEST(ShortData, JpegBlocksNeedTheirBits) {
    struct Variant {
        const char* what;
        int components;
        bool subsample, progressive, optimize;
    };
    const Variant variants[] = {
        {"4:2:0", 3, true, false, false},   {"4:4:4", 3, false, false, false},
        {"grey", 1, false, false, false},   {"progressive", 3, true, true, false},
        {"optimised", 3, true, false, true}, {"progressive grey, optimised", 1, false, true, true},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        libwriters::JpegSpec spec;
        spec.width = 2600;
        spec.height = 2600;
        spec.components = v.components;
        spec.subsample = v.subsample;
        spec.progressive = v.progressive;
        spec.optimize = v.optimize;
        spec.quality = 50;
        spec.sample = [](int, int, int c) { return static_cast<uint8_t>(40 + 60 * c); };
        const Bytes file = libwriters::WriteJpeg(spec);
        const auto d = codectest::DecodeBytes(file, CKIMAGE_FORMAT_JPG);
        ASSERT_TRUE(d.ok) << d.error << " (" << file.size() << " bytes)";
        EXPECT_EQ(d.width, 2600u);
    }
    // A picture with detail, cut in half: the missing half is left grey.
    libwriters::JpegSpec detail;
    detail.width = detail.height = 2200;
    detail.subsample = true;
    Bytes cut = libwriters::WriteJpeg(detail);
    cut.resize(cut.size() / 2);
    const auto d = codectest::DecodeBytes(cut, CKIMAGE_FORMAT_JPG);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.height, 2200u);

    // 2100 x 2100 over the data of 16 x 16: refused when Huffman-coded,
    // decoded when arithmetic-coded.
    EXPECT_EQ(codectest::DecodeBytes(JpegHeaderSized(2100, 2100), CKIMAGE_FORMAT_JPG).error, kCkDataTooShort);
    const auto arithmetic = codectest::DecodeBytes(JpegHeaderSized(2100, 2100, true), CKIMAGE_FORMAT_JPG);
    EXPECT_TRUE(arithmetic.ok) << arithmetic.error;
    // At most 2^22 pixels nothing is refused.
    EXPECT_TRUE(codectest::DecodeBytes(JpegHeaderSized(2048, 2048), CKIMAGE_FORMAT_JPG).ok);
}

// The LZW bound is an upper bound of what the decoder gives.
TEST(ShortData, LzwBoundCoversTheLongestStrings) {
    EXPECT_EQ(CkLzwMostPixels(0), 0u);
    EXPECT_EQ(CkLzwMostPixels(3), 36u);  // 8 codes: 1 + 2 + ... + 8
    EXPECT_EQ(CkLzwMostPixels(1536), uint64_t{4096} * 4097 / 2);
    EXPECT_EQ(CkLzwMostPixels(UINT64_MAX), UINT64_MAX);
    // Our encoder's stream of one colour: its frame is within the bound.
    for (size_t pixels : {size_t{100}, size_t{100000}, size_t{6000000}}) {
        const Bytes codes = codecwriters::LzwEncode(Bytes(pixels, 0), 2);
        EXPECT_GE(CkLzwMostPixels(codes.size() + 1), pixels);
    }
}

}  // namespace
