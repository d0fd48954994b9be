/*
 * Exercises CkImage's decode entry points and its BGRA export against small BMPs built in memory.
 * The decode tests check the error text each refusal leaves, that a stream is read from its
 * current position and put back there on every refusal, that a failed decode keeps the previous
 * picture, and how the escape value changes the outcome. The export tests build pictures directly
 * and check how transparent indexes, palette alpha, alpha planes and a negative stride shape the
 * output bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ckimage/ck_image.h"
#include "tests/codec/bmp_writer.h"
#include "tests/codec/codec_test_util.h"

namespace {

using bmptest::Bmp;
using bmptest::Bytes;
using RGBQUAD = CkImage::RGBQUAD;

// A 2 x 2 24-bit BMP: bottom row (1,2,3) (4,5,6), top row (7,8,9) (10,11,12).
Bytes SmallBmp() {
    Bmp b;
    b.width = 2;
    b.height = 2;
    // Rows are stored bottom first, each 6 bytes plus 2 of padding.
    b.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    return b.Build();
}

TEST(CkImageDecode, NullStreamAndUnknownFormats) {
    CkImage img;
    EXPECT_FALSE(img.Decode(static_cast<CkFile*>(nullptr), 0));
    EXPECT_STREQ(img.LastError(), "null file handler");

    unsigned char data[20] = {'B', 'M'};
    CkMemFile file(data, 20);
    // Position 5 must survive each unknown format, so these refusals leave the stream where it
    // was.
    file.Seek(5, 0);
    for (uint32_t format : {17u, 21u, 1000u}) {
        EXPECT_FALSE(img.Decode(&file, format));
        EXPECT_STREQ(img.LastError(), "Decode: Unknown or wrong format");
        EXPECT_EQ(file.Tell(), 5);
    }
}

TEST(CkImageDecode, TextFileRefusedByEveryCodec) {
    std::string text = "This is a plain text file, not a picture at all.\n";
    Bytes bytes(text.begin(), text.end());
    auto any = codectest::DecodeBytes(bytes, 0);
    EXPECT_FALSE(any.ok);
    EXPECT_EQ(any.error, "Decode: Unknown or wrong format");
    // Without "BM" the data is read as a bare information header.
    auto asBmp = codectest::DecodeBytes(bytes, 1);
    EXPECT_FALSE(asBmp.ok);
    EXPECT_EQ(asBmp.error, "Error reading BMP info");
    // Five bytes are refused earlier, with a different message than the longer text.
    auto tiny = codectest::DecodeBytes(Bytes{'h', 'e', 'l', 'l', 'o'}, 1);
    EXPECT_EQ(tiny.error, "Not a BMP");
    auto empty = codectest::DecodeBytes(Bytes{}, 0);
    EXPECT_FALSE(empty.ok);
}

TEST(CkImageDecode, PictureAtOffsetAndSeekBackAfterRefusal) {
    Bytes bmp = SmallBmp();
    // 100 bytes of spaces precede the BMP, so a decoder that went back to the stream's start would
    // find no picture.
    Bytes file(100 + bmp.size(), 0x20);
    std::memcpy(file.data() + 100, bmp.data(), bmp.size());
    CkMemFile stream(file.data(), static_cast<int>(file.size()));
    stream.Seek(100, 0);
    CkImage img;
    ASSERT_TRUE(img.Decode(&stream, 0)) << img.LastError();
    EXPECT_EQ(img.Format(), CKIMAGE_FORMAT_BMP);
    EXPECT_EQ(img.Width(), 2u);
    uint8_t out[16];
    img.ExportBGRA(out, 8);
    // Export writes the top row first though the file stores it last; bytes pass through in file
    // order and the 24-bit picture gets alpha 255.
    const uint8_t expected[16] = {7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255};
    EXPECT_EQ(std::memcmp(out, expected, 16), 0);

    // Damaged picture at the same offset: every refusal goes back to 100.
    file[100] = 'X';
    // Byte 14 of the BMP, after its 14-byte file header, is the low byte of the information header
    // size.
    file[114] = 3;  // header size 3: not a header
    CkMemFile broken(file.data(), static_cast<int>(file.size()));
    broken.Seek(100, 0);
    CkImage failed;
    EXPECT_FALSE(failed.Decode(&broken, 0));
    EXPECT_EQ(broken.Tell(), 100);
    EXPECT_FALSE(failed.Decode(&broken, 1));
    EXPECT_EQ(broken.Tell(), 100);
    EXPECT_STREQ(failed.LastError(), "Error reading BMP info");
    // Codecs that do not exist yet refuse without reading.
    EXPECT_FALSE(failed.Decode(&broken, CKIMAGE_FORMAT_PSD));
    EXPECT_EQ(broken.Tell(), 100);
}

TEST(CkImageDecode, FailedDecodeLeavesPreviousPicture) {
    CkImage img;
    Bytes good = SmallBmp();
    ASSERT_TRUE(img.Decode(good.data(), static_cast<uint32_t>(good.size()), 0));
    // Kept to show that the failed decode below neither frees nor replaces the picture's block.
    uint8_t* block = img.DibHeader();
    Bytes bad = {'n', 'o', 'p', 'e'};
    EXPECT_FALSE(img.Decode(bad.data(), static_cast<uint32_t>(bad.size()), 0));
    EXPECT_EQ(img.DibHeader(), block);
    EXPECT_EQ(img.Width(), 2u);
    // A second successful decode replaces the picture.
    Bmp one;
    one.pixels = {1, 2, 3, 0};
    Bytes small = one.Build();
    ASSERT_TRUE(img.Decode(small.data(), static_cast<uint32_t>(small.size()), 0));
    EXPECT_EQ(img.Width(), 1u);
}

TEST(CkImageDecode, SettingsReachTheCodec) {
    Bytes bmp = SmallBmp();
    CkImage img;
    // -1 asks for the size only: Decode succeeds and sets width and height but builds no DIB.
    img.StoreEscape(-1);
    ASSERT_TRUE(img.Decode(bmp.data(), static_cast<uint32_t>(bmp.size()), 0));
    EXPECT_EQ(img.Width(), 2u);
    EXPECT_EQ(img.Height(), 2u);
    EXPECT_EQ(img.DibHeader(), nullptr);
    EXPECT_STREQ(img.LastError(), "output dimensions returned");
    // A failing size-only request answers false.
    CkImage sized(CKIMAGE_FORMAT_BMP);
    sized.StoreEscape(-1);
    Bytes junk = {'B', 'M', 1, 2, 3};
    EXPECT_FALSE(sized.Decode(junk.data(), static_cast<uint32_t>(junk.size()), 1));
    // Any other escape value cancels.
    CkImage cancelled;
    cancelled.StoreEscape(1);
    EXPECT_FALSE(cancelled.Decode(bmp.data(), static_cast<uint32_t>(bmp.size()), 1));
    EXPECT_STREQ(cancelled.LastError(), "Cancelled");
}

// ---- export ------------------------------------------------------------------

TEST(CkImageExport, TransparentIndexAndPaletteAlpha) {
    CkImage img;
    ASSERT_TRUE(img.Create(2, 1, 8, 1));
    // Index 3 comes out as 10, 20, 30 in BGR order, with alpha 0 once it is the transparent index;
    // entry 4 stays opaque until palette alpha is on.
    img.StorePaletteColor(3, 30, 20, 10, 0);
    img.StorePaletteColor(4, 1, 2, 3, 127);
    img.StorePixelIndex(0, 0, 3);
    img.StorePixelIndex(1, 0, 4);
    img.StoreTransparentIndex(3);
    uint8_t out[8];
    img.ExportBGRA(out, 8);
    const uint8_t expected[8] = {10, 20, 30, 0, 3, 2, 1, 255};
    EXPECT_EQ(std::memcmp(out, expected, 8), 0);
    img.Info().paletteAlphaOn = true;
    img.ExportBGRA(out, 8);
    // With palette alpha on, entry 4's stored 127 must give (128 * 255) >> 8, which is 127.
    EXPECT_EQ(out[7], (128 * 255) >> 8);
}

TEST(CkImageExport, AlphaPlaneScaledByAlphaMax) {
    CkImage img;
    ASSERT_TRUE(img.Create(1, 1, 24, 1));
    ASSERT_TRUE(img.NewAlpha());
    img.StoreAlpha(0, 0, 128);
    uint8_t out[4];
    img.ExportBGRA(out, 4);
    EXPECT_EQ(out[3], 128);
    img.Info().alphaMax = 127;
    img.ExportBGRA(out, 4);
    // Alpha 128 with alphaMax 127 comes out as 64; after DropAlpha the output is alphaMax itself,
    // 127.
    EXPECT_EQ(out[3], 64);
    img.DropAlpha();
    img.ExportBGRA(out, 4);
    EXPECT_EQ(out[3], 127);
    // A 24-bit picture's transparent colour plays no part.
    img.Info().alphaMax = 255;
    img.StoreTransparentColor(0);
    img.ExportBGRA(out, 4);
    EXPECT_EQ(out[3], 255);
}

TEST(CkImageExport, NegativeStrideWritesTopRowLast) {
    Bytes bmp = SmallBmp();
    CkImage img;
    ASSERT_TRUE(img.Decode(bmp.data(), static_cast<uint32_t>(bmp.size()), 0));
    uint8_t buffer[16] = {};
    // With stride -8 from buffer + 8, the first row exported, the top one, fills bytes 8 to 15 and
    // the next bytes 0 to 7, so memory ends up bottom row first.
    ASSERT_TRUE(img.ExportBGRA(buffer + 8, -8));
    const uint8_t expected[16] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
    EXPECT_EQ(std::memcmp(buffer, expected, 16), 0);
    CkImage empty;
    // A picture with nothing decoded still reports success.
    EXPECT_TRUE(empty.ExportBGRA(buffer, 8));
}

}  // namespace
