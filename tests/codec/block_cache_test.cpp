// Pixel blocks handed from picture to picture through a CkBlockCache, and
// the 24-to-32-bit export: the same bytes as fresh blocks and plain copies.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ckimage/ck_image.h"
#include "tests/codec/library_writers.h"

namespace {

using libwriters::Bytes;
using libwriters::JpegSpec;

// The whole DIB (header, palette, rows with their padding) of a decode.
Bytes DecodeDib(const Bytes& file, CkBlockCache* cache, const uint8_t** block = nullptr) {
    CkImage img;
    img.UseBlockCache(cache);
    // Decode takes a writable pointer, so it gets its own copy of the const file bytes.
    Bytes copy = file;
    if (!img.Decode(copy.data(), static_cast<uint32_t>(copy.size()), 0)) return {};
    // Records where the decoded DIB lives so the caller can check which block the decode wrote
    // into.
    if (block) *block = img.DibHeader();
    // Copies the DIB out while img is still alive; DirtySpareBlock then expects the block back in
    // the cache once img is gone.
    return Bytes(img.DibHeader(), img.DibHeader() + img.DibSize());
}

// A block left in the cache by a larger picture, then dirtied.
const uint8_t* DirtySpareBlock(CkBlockCache& cache) {
    JpegSpec big;
    big.width = 64;
    // 64x48 is larger than every picture in the cases, so the spare block is big enough for each
    // of them.
    big.height = 48;
    const Bytes dib = DecodeDib(libwriters::WriteJpeg(big), &cache);
    EXPECT_FALSE(dib.empty());
    size_t capacity = 0;
    // Any block of at least one byte is taken; capacity reports its full size, not the requested
    // one.
    uint8_t* block = cache.Take(1, &capacity);
    EXPECT_NE(block, nullptr);
    if (!block) return nullptr;
    EXPECT_GE(capacity, dib.size());
    // The 0xA5 fill makes any byte the next decode fails to write, such as row padding, differ
    // from the fresh decode.
    std::memset(block, 0xA5, capacity);
    // Handing the block back makes it the one the next cached decode should take.
    cache.Give(block, capacity);
    return block;
}

TEST(CkBlockCache, ReusedBlockGivesTheBytesOfAFreshOne) {
    // Odd widths such as 13, 5 and 1 give padded rows, and 1 and 4 components give other layouts,
    // so each case checks padding bytes in a reused block.
    struct Case {
        int width, height, components;
        bool subsample;
    } cases[] = {
        {13, 7, 3, false}, {13, 7, 3, true}, {5, 3, 3, false}, {1, 1, 3, false},
        {16, 9, 3, true},  {13, 7, 1, false}, {13, 7, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.components
                                        << " components, subsampled " << c.subsample);
        JpegSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.components = c.components;
        spec.subsample = c.subsample;
        const Bytes file = libwriters::WriteJpeg(spec);
        const Bytes fresh = DecodeDib(file, nullptr);
        ASSERT_FALSE(fresh.empty());

        CkBlockCache cache;
        const uint8_t* spare = DirtySpareBlock(cache);
        const uint8_t* used = nullptr;
        EXPECT_EQ(DecodeDib(file, &cache, &used), fresh);
        // Pointer equality shows the cache really supplied the dirtied block rather than a new
        // one.
        EXPECT_EQ(used, spare);  // the dirty block was the one written
    }
}

TEST(CkBlockCache, KeepsTheLargerBlock) {
    CkBlockCache cache;
    auto* small = static_cast<uint8_t*>(std::malloc(16));
    auto* large = static_cast<uint8_t*>(std::malloc(64));
    cache.Give(small, 16);
    // The larger block replaces the smaller one.
    cache.Give(large, 64);
    size_t capacity = 0;
    // A request larger than the stored block yields null.
    EXPECT_EQ(cache.Take(65, &capacity), nullptr);
    EXPECT_EQ(cache.Take(20, &capacity), large);
    EXPECT_EQ(capacity, 64u);
    EXPECT_EQ(cache.Take(1, &capacity), nullptr);  // taken: the cache is empty
    cache.Give(large, 64);
}

// Every width around the shuffled export's 4-pixel steps and its plain
// tail, with the constant alpha of a full and a halved alphaMax.
TEST(CkImageExport, TrueColourRowsMatchAPlainCopy) {
    std::mt19937 rng(5);
    // Widths 1 to 21 cover several 4-pixel steps, each with a tail of 0 to 3 pixels.
    for (int32_t width = 1; width <= 21; ++width) {
        for (uint8_t alphaMax : {uint8_t{255}, uint8_t{127}}) {
            SCOPED_TRACE(testing::Message() << "width " << width << " alphaMax " << int{alphaMax});
            constexpr int32_t kHeight = 3;
            CkImage img(static_cast<uint32_t>(width), kHeight, 24, 0);
            ASSERT_NE(img.DibHeader(), nullptr);
            img.Info().alphaMax = alphaMax;
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t i = 0; i < img.RowBytes(); ++i) img.RowBits(y)[i] = static_cast<uint8_t>(rng());
            // Eight spare bytes per row stay 0xEE, so a write past the row is caught.
            const int32_t stride = width * 4 + 8;
            Bytes out(static_cast<size_t>(stride) * kHeight, 0xEE);
            ASSERT_TRUE(img.ExportBGRA(out.data(), stride));
            // For alphaMax 255: (256*255)>>8 = 255; for 127: (128*255)>>8 = 127.
            const auto alpha = static_cast<uint8_t>(((alphaMax + 1u) * 255u) >> 8);
            for (int32_t r = 0; r < kHeight; ++r) {
                // Export row 0 is the DIB's last stored row, so with three rows r = 0 reads row 2.
                const uint8_t* row = img.RowBits(static_cast<uint32_t>(kHeight - 1 - r));
                const uint8_t* o = out.data() + static_cast<size_t>(r) * stride;
                for (int32_t x = 0; x < width; ++x) {
                    ASSERT_EQ(o[4 * x], row[3 * x]) << r << "," << x;
                    ASSERT_EQ(o[4 * x + 1], row[3 * x + 1]) << r << "," << x;
                    ASSERT_EQ(o[4 * x + 2], row[3 * x + 2]) << r << "," << x;
                    ASSERT_EQ(o[4 * x + 3], alpha) << r << "," << x;
                }
                for (int32_t b = width * 4; b < stride; ++b) ASSERT_EQ(o[b], 0xEE) << "past the row";
            }
        }
    }
}

}  // namespace
