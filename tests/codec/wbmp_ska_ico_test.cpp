// WBMP, SKA and icon codecs.
#include <gtest/gtest.h>

#include <memory>

#include "ckimage/ck_image.h"
#include "tests/codec/codec_test_util.h"
#include "tests/codec/codec_writers.h"

namespace {

using codectest::DecodeBytes;
using codecwriters::Bytes;
using codecwriters::IconBitmap;
using codecwriters::IconEntry;

// Returns null when decoding fails, so callers check the pointer itself. A format of 0 lets the
// codec be recognised from the bytes: the icon tests below get CKIMAGE_FORMAT_ICO back without
// naming it.
std::unique_ptr<CkImage> Decode(Bytes bytes, uint32_t format = 0, int frameIndex = 0) {
    auto img = std::make_unique<CkImage>();
    // The frame index has to be set before Decode because it picks which directory entry is read.
    // Frame 1 of a two-entry icon comes out with the second entry's width.
    img->Info().frameIndex = frameIndex;
    // The object is released on failure, so the only way to read the error text is DecodeBytes.
    if (!img->Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), format)) img.reset();
    return img;
}

// The WBMP header holds multi-byte integers that use the high bit as a continuation flag.
TEST(WbmpCodec, SizesPixelsAndMessages) {
    // 00 00 81 00 0A: width 128, height 10; rows of 16 bytes.
    Bytes rows;
    // Each row is 128 one-bit pixels, which is 16 bytes with no padding. Only the leftmost bit of
    // the first row is set.
    for (int y = 0; y < 10; ++y)
        for (int i = 0; i < 16; ++i) rows.push_back(uint8_t(y == 0 && i == 0 ? 0x80 : 0));
    // The type and fixed-header bytes are 0. The width 0x81 0x00 decodes as (1 << 7) | 0 = 128,
    // and the height 0x0A is 10.
    Bytes file = {0x00, 0x00, 0x81, 0x00, 0x0A};
    file.insert(file.end(), rows.begin(), rows.end());
    auto d = DecodeBytes(file);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.width, 128u);
    EXPECT_EQ(d.height, 10u);
    EXPECT_EQ(d.bits, 1);
    // 1 is white: only the top-left pixel.
    EXPECT_EQ(Bytes(d.bgra.begin(), d.bgra.begin() + 8), Bytes({255, 255, 255, 255, 0, 0, 0, 255}));
    // The last pixel of the last row is black.
    EXPECT_EQ(Bytes(d.bgra.end() - 4, d.bgra.end()), Bytes({0, 0, 0, 255}));

    // The format is forced to WBMP, so these bytes are judged only by the WBMP reader. The
    // messages are compared word for word.
    auto error = [](const Bytes& b) { return DecodeBytes(b, CKIMAGE_FORMAT_WBMP).error; };
    EXPECT_EQ(error(codecwriters::Wbmp(8, 1, {0xFF}, 1)), "Unsupported WBMP type");
    // The second writer argument is the height (200 x 3 in the size-only cases). A height of 0
    // counts as corruption, not as a bad signature.
    EXPECT_EQ(error(codecwriters::Wbmp(8, 0, {0xFF})), "Corrupted WBMP");
    // The fourth integer runs into the end of the data.
    EXPECT_EQ(error({0x00, 0x00, 0x08, 0x81}), "Not a WBMP");
    // A header that ends exactly: the end is not reported yet.
    EXPECT_TRUE(DecodeBytes({0x00, 0x00, 0x08, 0x01}, CKIMAGE_FORMAT_WBMP).ok);
}

// The SKA reader keeps 8-bit indices with rows padded to 4 bytes, and it stores the file's first
// row as the top.
TEST(SkaCodec, RowsArePaddedAndFlippedAndBadHeadersRefused) {
    Bytes palette;
    // Entry i is (i, 2i, 255 - i); 2i wraps past 127. Entry 5 is (5, 10, 250), checked below.
    for (int i = 0; i < 256; ++i)
        palette.insert(palette.end(), {uint8_t(i), uint8_t(i * 2), uint8_t(255 - i)});
    auto img = Decode(codecwriters::Ska(3, 2, palette, {0, 1, 2, 3, 4, 5}));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->Format(), uint32_t(CKIMAGE_FORMAT_SKA));
    // Three index bytes are padded up to a multiple of four, so 3 becomes 4.
    EXPECT_EQ(img->RowBytes(), 4u);
    // CkImage counts y from the bottom, so the file's first row {0,1,2} is read at y = 1 and the
    // second row {3,4,5} at y = 0.
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(img->PixelIndex(x, 1), x);      // top stored row
        EXPECT_EQ(img->PixelIndex(x, 0), 3 + x);  // bottom
    }
    CkImage::RGBQUAD c = img->PaletteColor(5);
    EXPECT_EQ(c.rgbRed, 5);
    EXPECT_EQ(c.rgbGreen, 10);
    EXPECT_EQ(c.rgbBlue, 250);

    // A 0x8000-pixel row is refused even though every pixel byte is there.
    EXPECT_FALSE(Decode(codecwriters::Ska(0x8000, 1, palette, Bytes(0x8000, 0)), CKIMAGE_FORMAT_SKA));
    EXPECT_FALSE(Decode(codecwriters::Ska(1, 1, palette, {0}, 4), CKIMAGE_FORMAT_SKA));
    Bytes badSignature = codecwriters::Ska(1, 1, palette, {0});
    // Changing byte 8 of a valid file is enough for it to be refused as a SKA.
    badSignature[8] = 2;
    EXPECT_FALSE(Decode(badSignature, CKIMAGE_FORMAT_SKA));
}

// ---- icons -----------------------------------------------------------------

constexpr int kIcon = 8;

// Sixteen 4-byte entries in blue, green, red, reserved order. Entry i is (16i, 3i, 255 - i), so
// entry 9 is blue 144 and red 246.
Bytes Palette16() {
    Bytes p;
    for (int i = 0; i < 16; ++i) p.insert(p.end(), {uint8_t(i * 16), uint8_t(i * 3), uint8_t(255 - i), 0});
    return p;
}

// 4-bit pixels, bottom row first, from an index function.
Bytes Pixels4(int (*index)(int x, int y)) {
    // Two pixels share a byte, with the left one in the high nibble. Eight pixels make 4 bytes,
    // already a multiple of four, so rows need no padding.
    Bytes out;
    for (int y = 0; y < kIcon; ++y)
        for (int x = 0; x < kIcon; x += 2) out.push_back(uint8_t(index(x, y) << 4 | index(x + 1, y)));
    return out;
}

bool Border(int x, int y) { return x == 0 || y == 0 || x == kIcon - 1 || y == kIcon - 1; }

// The AND mask has one bit per pixel, with the leftmost pixel in bit 0x80. Each row is padded to 4
// bytes: edge rows give 0xFF and inner rows give 0x81.
Bytes BorderMask() {
    Bytes out;
    for (int y = 0; y < kIcon; ++y) {
        uint8_t b = 0;
        for (int x = 0; x < kIcon; ++x)
            if (Border(x, y)) b |= uint8_t(0x80 >> x);
        out.insert(out.end(), {b, 0, 0, 0});
    }
    return out;
}

// (x + y) % 15 only reaches 0..14. The decoder must find 15 unused and paint every masked pixel
// with it, so there is no alpha channel.
TEST(IcoCodec, MaskBecomesAFreePaletteIndex) {
    // Pixels never use index 15: the masked border takes it.
    auto index = [](int x, int y) { return (x + y) % 15; };
    Bytes file = codecwriters::Icon(
        {{kIcon, kIcon, IconBitmap(kIcon, kIcon, 4, Palette16(), Pixels4(index), BorderMask())}});
    auto img = Decode(file);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->Format(), uint32_t(CKIMAGE_FORMAT_ICO));
    EXPECT_EQ(img->TransparentIndex(), 15);
    EXPECT_FALSE(img->HasAlpha());
    for (int y = 0; y < kIcon; ++y)
        for (int x = 0; x < kIcon; ++x) EXPECT_EQ(img->PixelIndex(x, y), Border(x, y) ? 15 : index(x, y));
    // The stride is one packed row of 8 pixels times 4 bytes.
    Bytes bgra(kIcon * kIcon * 4);
    img->ExportBGRA(bgra.data(), kIcon * 4);
    // Byte 3 is the alpha of the first exported pixel, a border corner that takes the transparent
    // index.
    EXPECT_EQ(bgra[3], 0);                      // corner: transparent
    // (kIcon + 1) * 4 + 3 is the alpha of the pixel one step in from the corner diagonally, which
    // is interior.
    EXPECT_EQ(bgra[(kIcon + 1) * 4 + 3], 255);  // inside: opaque
}

// For x, y in 1..6, 6(x-1) + (y-1) runs over 0..35, so the interior uses all 16 indices. The only
// way out is that every masked pixel shares index 9.
TEST(IcoCodec, MaskedPixelsOfOneColourWhenEveryIndexIsUsed) {
    // All 16 indices in use; every border pixel has index 9.
    auto index = [](int x, int y) { return Border(x, y) ? 9 : ((x - 1) * 6 + (y - 1)) % 16; };
    Bytes file = codecwriters::Icon(
        {{kIcon, kIcon, IconBitmap(kIcon, kIcon, 4, Palette16(), Pixels4(index), BorderMask())}});
    auto img = Decode(file);
    ASSERT_TRUE(img);
    // Index 9 becomes the transparent index, and its palette colour is recorded as well.
    EXPECT_EQ(img->TransparentIndex(), 9);
    EXPECT_FALSE(img->HasAlpha());
    CkImage::RGBQUAD c = img->Info().transparentColor;
    // Palette entry 9 is blue 144 and red 246.
    EXPECT_EQ(c.rgbBlue, 9 * 16);
    EXPECT_EQ(c.rgbRed, 255 - 9);
}

// A 32-bit entry comes out as 24-bit colour plus a separate alpha plane.
TEST(IcoCodec, TrueColourEntriesAlphaAndInvertedFullMask) {
    // 32 bits: the alpha bytes stay, 0 where the mask is set.
    Bytes pixels;
    for (int y = 0; y < kIcon; ++y)
        for (int x = 0; x < kIcon; ++x)
            pixels.insert(pixels.end(), {uint8_t(x), uint8_t(y), 7, uint8_t(100 + x + y)});
    auto img =
        Decode(codecwriters::Icon({{kIcon, kIcon, IconBitmap(kIcon, kIcon, 32, {}, pixels, BorderMask())}}));
    ASSERT_TRUE(img);
    ASSERT_TRUE(img->HasAlpha());
    EXPECT_EQ(img->BitsPerPixel(), 24);
    for (int y = 0; y < kIcon; ++y)
        for (int x = 0; x < kIcon; ++x) {
            // The file's alpha byte survives for inner pixels, and border pixels are forced to 0
            // by the mask.
            EXPECT_EQ(img->RawAlpha(x, y), Border(x, y) ? 0 : 100 + x + y);
            EXPECT_EQ(img->PixelColor(x, y, false).rgbGreen, y);
        }
    // 24 bits with a mask set everywhere: colours inverted, index 0.
    Bytes rgb;
    for (int y = 0; y < kIcon; ++y)
        for (int x = 0; x < kIcon; ++x) rgb.insert(rgb.end(), {uint8_t(x), uint8_t(y), 7});
    // Each 4-byte mask row is all ones, so every pixel is masked: colour x, y, 7 reads back as 255
    // - x, 255 - y, 255 - 7.
    auto inv = Decode(
        codecwriters::Icon({{kIcon, kIcon, IconBitmap(kIcon, kIcon, 24, {}, rgb, Bytes(kIcon * 4, 0xFF))}}));
    ASSERT_TRUE(inv);
    EXPECT_EQ(inv->TransparentIndex(), 0);
    CkImage::RGBQUAD p = inv->PixelColor(3, 5, false);
    EXPECT_EQ(p.rgbBlue, 255 - 3);
    EXPECT_EQ(p.rgbGreen, 255 - 5);
    EXPECT_EQ(p.rgbRed, 255 - 7);
    // No mask bit set and a 1-bit entry: nothing becomes transparent.
    Bytes mono = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00};
    auto plain = Decode(codecwriters::Icon(
        {{kIcon, kIcon, IconBitmap(kIcon, kIcon, 1, mono, Bytes(kIcon * 4, 0xF0), Bytes(kIcon * 4, 0))}}));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->HasAlpha());
    EXPECT_EQ(plain->TransparentIndex(), -1);
    EXPECT_EQ(plain->PixelIndex(0, 0), 1);
    EXPECT_EQ(plain->PixelIndex(4, 0), 0);
    // A missing mask leaves the picture opaque.
    auto noMask = Decode(codecwriters::Icon({{kIcon, kIcon, IconBitmap(kIcon, kIcon, 24, {}, rgb, {})}}));
    ASSERT_TRUE(noMask);
    EXPECT_FALSE(noMask->HasAlpha());
}

TEST(IcoCodec, DirectoryChecksAndFrames) {
    const Bytes entry = IconBitmap(kIcon, kIcon, 24, {}, Bytes(kIcon * kIcon * 3, 0x40), Bytes(kIcon * 4, 0));
    const Bytes two = codecwriters::Icon(
        {{kIcon, kIcon, entry}, {4, 4, IconBitmap(4, 4, 24, {}, Bytes(48, 0x80), Bytes(16, 0))}});
    // Frame 1 is the 4 x 4 entry, and the frame count reports both entries.
    auto second = Decode(two, CKIMAGE_FORMAT_ICO, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Width(), 4u);
    EXPECT_EQ(second->Info().frameCount, 2);

    // Asking for frame 2 of a two-entry icon fails, but the frame count has already been filled
    // in.
    CkImage past;
    past.Info().frameIndex = 2;
    // Decode is given a writable copy of the const bytes.
    Bytes copy = two;
    EXPECT_FALSE(past.Decode(copy.data(), uint32_t(copy.size()), CKIMAGE_FORMAT_ICO));
    EXPECT_EQ(past.Info().frameCount, 2);

    EXPECT_FALSE(Decode(codecwriters::Icon({{kIcon, kIcon, entry}}, 1, 1), CKIMAGE_FORMAT_ICO));
    EXPECT_FALSE(Decode(codecwriters::Icon({{kIcon, kIcon, entry}}, 3), CKIMAGE_FORMAT_ICO));
    Bytes cut = two;
    // This keeps the 6-byte header, the first 16-byte directory entry and only 4 bytes of the
    // second entry, so the directory is cut short.
    cut.resize(6 + 20);
    EXPECT_FALSE(Decode(cut, CKIMAGE_FORMAT_ICO));
    // A zero-width directory entry gets through parsing and fails at image creation, with that
    // function's own message.
    EXPECT_EQ(DecodeBytes(codecwriters::Icon({{0, 16, entry}}), CKIMAGE_FORMAT_ICO).error,
              "CkImage::Create : width and height must be greater than zero");
}

// A PNG entry's directory size of 0 x 0 is overridden by the PNG's own 3 x 2.
TEST(IcoCodec, PngEntries) {
    codecwriters::Png png;
    png.width = 3;
    png.height = 2;
    png.rows = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}};
    const Bytes file = codecwriters::Icon({{0, 0, png.Build()}});
    auto img = Decode(file);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->Format(), uint32_t(CKIMAGE_FORMAT_ICO));
    EXPECT_EQ(img->Info().frameCount, 1);
    EXPECT_EQ(img->Width(), 3u);
    // PNG rows come first in the file but land at the top, y = 1. The pixel is (1, 2, 3) as red,
    // green, blue.
    CkImage::RGBQUAD top = img->PixelColor(0, 1, false);
    EXPECT_EQ(top.rgbRed, 1);
    EXPECT_EQ(top.rgbBlue, 3);

    CkImage sized;
    // StoreEscape(-1) makes a size-only request: width and format are answered but no DIB is
    // built.
    sized.StoreEscape(-1);
    Bytes copy = file;
    ASSERT_TRUE(sized.Decode(copy.data(), uint32_t(copy.size()), 0));
    EXPECT_EQ(sized.Width(), 3u);
    EXPECT_EQ(sized.Format(), uint32_t(CKIMAGE_FORMAT_ICO));
    EXPECT_FALSE(sized.DibHeader());

    // Damaged PNG data is a failed decode, not an empty picture.
    Bytes damaged = png.Build();
    // Dropping the last 20 bytes damages the PNG.
    damaged.resize(damaged.size() - 20);
    auto bad = DecodeBytes(codecwriters::Icon({{0, 0, damaged}}), CKIMAGE_FORMAT_ICO);
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.error.empty());
}

}  // namespace

namespace {

// A size-only request reads the header and answers the size and format
// without a picture, for every codec of this family.
TEST(NewCodecs, SizeOnlyRequests) {
    // Each writer produces a minimal header. Only the fields set here shape the expected size.
    codecwriters::Tga tga;
    tga.width = 300;
    tga.height = 7;
    codecwriters::Pcx pcx;
    // PCX bounds are inclusive, so 41 - 2 + 1 = 40 wide.
    pcx.xMin = 2;
    pcx.xMax = 41;
    pcx.yMax = 9;
    codecwriters::GifFrame frame;
    const struct {
        Bytes file;
        uint32_t width, height, format;
    } cases[] = {
        {tga.Build(), 300, 7, CKIMAGE_FORMAT_TGA},
        {pcx.Build(), 40, 10, CKIMAGE_FORMAT_PCX},
        {codecwriters::Wbmp(200, 3, {}), 200, 3, CKIMAGE_FORMAT_WBMP},
        {codecwriters::Ska(5, 6, {}, {}), 5, 6, CKIMAGE_FORMAT_SKA},
        {codecwriters::Gif(70, 80, Bytes(12, 0), {frame}), 70, 80, CKIMAGE_FORMAT_GIF},
        {codecwriters::Icon({{17, 33, {}}}), 17, 33, CKIMAGE_FORMAT_ICO},
    };
    for (const auto& c : cases) {
        CkImage img;
        img.StoreEscape(-1);
        Bytes copy = c.file;
        // The format is 0 here, so each file must also be recognised from its bytes.
        ASSERT_TRUE(img.Decode(copy.data(), uint32_t(copy.size()), 0)) << c.format << ": " << img.LastError();
        EXPECT_EQ(img.Width(), c.width) << c.format;
        EXPECT_EQ(img.Height(), c.height) << c.format;
        EXPECT_EQ(img.Format(), c.format);
        EXPECT_FALSE(img.DibHeader()) << c.format;
    }
}

}  // namespace
