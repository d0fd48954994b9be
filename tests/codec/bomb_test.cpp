// Decompression bombs: tiny files (tests/codec/bombs, written by
// make_bombs.py) whose headers claim pictures, or buffers beside them, that
// the memory cap or the caller's export limit refuses. They must be refused
// from the header, at once and without the memory they claim.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ckimage/ck_image.h"
#include "tests/codec/address_space_cap.h"

namespace {

std::vector<uint8_t> ReadBomb(const std::string& name) {
    std::ifstream in(std::string(KF_CODEC_CORPUS_DIR) + "/../bombs/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

constexpr uint64_t kExportLimit = uint64_t{1} << 31;  // the composer's canvas cap

TEST(DecompressionBombs, RefusedFromTheHeaderFastAndSmall) {
    struct Case {
        const char* file;
        uint32_t format;
        bool exportLimit;  // decoded as the composer does, with its export limit
        const char* error;
    };
    const Case cases[] = {
        // Screen, its copy and a full-screen frame: 1.6 GB at one bit.
        {"gif_screen_65535.gif", CKIMAGE_FORMAT_GIF, false, "CKIMAGE_MAX_MEMORY exceeded"},
        {"gif_screen_40000.gif", CKIMAGE_FORMAT_GIF, true, "picture too large to export"},
        // A 0 x 0 screen takes its first frame's 35536 x 50010 (found by fuzzing).
        {"gif_empty_screen_frame_35536.gif", CKIMAGE_FORMAT_GIF, false, "CKIMAGE_MAX_MEMORY exceeded"},
        {"jpeg_30000_rgb.jpg", CKIMAGE_FORMAT_JPG, false, "CKIMAGE_MAX_MEMORY exceeded"},
        {"jpeg_24000_gray.jpg", CKIMAGE_FORMAT_JPG, true, "picture too large to export"},
        {"tiff_20000_deflate.tif", CKIMAGE_FORMAT_TIF, false, "CKIMAGE_MAX_MEMORY exceeded"},
        {"j2k_10000_rgb.j2k", CKIMAGE_FORMAT_JPC, false, "CKIMAGE_MAX_MEMORY exceeded"},
        {"psd_15000_rgb.psd", CKIMAGE_FORMAT_PSD, true, "CkImagePSD: psd_main_loop failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> bytes = ReadBomb(c.file);
        ASSERT_FALSE(bytes.empty());
        EXPECT_LT(bytes.size(), 400u);
        // Its own codec, then trial decoding of every codec.
        for (const uint32_t format : {c.format, uint32_t{0}}) {
            SCOPED_TRACE(format);
            CkImage image;
            if (c.exportLimit) image.StoreExportLimit(kExportLimit);
            bool ok = true;
            double ms = 0.0;
            {
                const codectest::AddressSpaceCap cap(uint64_t{256} << 20);
                const auto started = std::chrono::steady_clock::now();
                ok = image.Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), format);
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                         .count();
            }
            EXPECT_FALSE(ok);
            EXPECT_LT(ms, 500.0);
            if (format != 0) {
                EXPECT_STREQ(image.LastError(), c.error);
            }
        }
    }
}

// The checks count, they do not guess: a picture just within both caps is
// let through to the decode (which then finds no pixel data here), and
// without an export limit only the memory cap applies.
TEST(DecompressionBombs, CheckDecodeSizeCountsThePictureAndItsSideBuffers) {
    CkImage image;
    EXPECT_TRUE(image.CheckDecodeSize(20000, 20000, 24));              // 1.2 GB
    EXPECT_FALSE(image.CheckDecodeSize(20000, 20000, 24, 400000000));  // + 400 MB beside it
    EXPECT_STREQ(image.LastError(), "CKIMAGE_MAX_MEMORY exceeded");
    EXPECT_TRUE(image.CheckDecodeSize(40000, 40000, 1));               // 200 MB, export 6.4 GB
    image.StoreExportLimit(kExportLimit);
    EXPECT_FALSE(image.CheckDecodeSize(40000, 40000, 1));
    EXPECT_STREQ(image.LastError(), "picture too large to export");
    EXPECT_TRUE(image.CheckDecodeSize(23170, 23170, 1));               // 2147395600 bytes exported
    EXPECT_FALSE(image.CheckDecodeSize(uint64_t{1} << 33, 1, 1));
}

}  // namespace
