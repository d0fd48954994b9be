// The JBIG codec on streams written by the JBIG-KIT encoder.
#include <gtest/gtest.h>

#include "tests/codec/codec_test_util.h"
#include "tests/codec/library_writers.h"

namespace {

using libwriters::Bytes;

// A 20 x 5 picture: a set bit (black) wherever (x + y) % 3 == 0.
Bytes Plane(uint32_t width, uint32_t height) {
    const uint32_t row = (width + 7) / 8;
    Bytes p(size_t{row} * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if ((x + y) % 3 == 0) p[y * row + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return p;
}

TEST(CkImageJBG, OnePlaneDecodesExactly) {
    Bytes file = libwriters::WriteJbig(20, 5, {Plane(20, 5)});
    for (bool trailing : {false, true}) {
        Bytes input = file;
        if (trailing) input.insert(input.end(), 16, 0);
        auto d = codectest::DecodeBytes(input);
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.bits, 1);
        ASSERT_EQ(d.width, 20u);
        ASSERT_EQ(d.height, 5u);
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 20; ++x)
                ASSERT_EQ(d.bgra[(y * 20 + x) * 4], (x + y) % 3 == 0 ? 0 : 255) << x << "," << y;
    }
}

TEST(CkImageJBG, SizeOnlyAndRefusals) {
    Bytes file = libwriters::WriteJbig(20, 5, {Plane(20, 5)});
    {
        CkImage img;
        img.StoreEscape(-1);
        ASSERT_TRUE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), 16));
        EXPECT_EQ(img.Width(), 20u);
        EXPECT_EQ(img.Height(), 5u);
        EXPECT_EQ(img.Format(), 16u);
        EXPECT_STREQ(img.LastError(), "output dimensions returned");
        EXPECT_EQ(img.DibHeader(), nullptr);
    }
    Bytes two = libwriters::WriteJbig(20, 5, {Plane(20, 5), Plane(20, 5)});
    auto d = codectest::DecodeBytes(two, 16);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.error, "cannot decode images with more than 1 plane");

    // Refused from the header, before any plane is decoded: the same
    // answer with the planes' data damaged, and for 255 planes (each a
    // full decode the old order paid for and then threw away).
    for (uint8_t planes : {uint8_t{2}, uint8_t{255}}) {
        Bytes many = two;
        many[2] = planes;
        for (size_t i = 20; i < many.size(); ++i) many[i] = static_cast<uint8_t>(i * 37);
        EXPECT_EQ(codectest::DecodeBytes(many, 16).error, "cannot decode images with more than 1 plane")
            << int{planes};
    }
    {
        // A picture the export limit refuses is refused before its decode:
        // its damaged data is never looked at.
        Bytes damaged = file;
        for (size_t i = 20; i < damaged.size(); ++i) damaged[i] = 0xFF;
        CkImage img;
        img.StoreExportLimit(20 * 5 * 4 - 1);
        EXPECT_FALSE(img.Decode(damaged.data(), static_cast<uint32_t>(damaged.size()), 16));
        EXPECT_STREQ(img.LastError(), "picture too large to export");
    }

    Bytes truncated(file.begin(), file.begin() + 24);
    EXPECT_EQ(codectest::DecodeBytes(truncated, 16).error, "Problem with input file");
    Bytes huge = file;
    huge[4] = huge[8] = 0x7F;  // 2^31 x 2^31 pixels
    EXPECT_EQ(codectest::DecodeBytes(huge, 16).error, "CKIMAGE_MAX_MEMORY exceeded");
}

}  // namespace
