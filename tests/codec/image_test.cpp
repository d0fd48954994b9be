/*
 * Checks CkImage's in-memory bitmap. Create sizes one block holding a 40-byte header, a palette at
 * four bytes per entry and rows padded to four bytes, and the tests read that block back through
 * DibHeader, RowBits and Header. Later groups cover the settings record reached through Info(),
 * moving and sharing the block between images (TakeOver, ShareFrom, the copy constructor, owned
 * frames), pixel and palette access at 1, 4, 8 and 24 bits, and whole-picture transforms. Most
 * tests build a small picture, write a few known values and compare what reads back, so each
 * expected number can be traced by hand.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ckimage/ck_image.h"

namespace {

using RGBQUAD = CkImage::RGBQUAD;

// Compares all four bytes, so the fourth (reserved, used as alpha below) byte must match too;
// brace order throughout is blue, green, red, reserved, as the palette loaders below show.
bool SameColor(RGBQUAD a, RGBQUAD b) { return std::memcmp(&a, &b, 4) == 0; }

// Each case gives the requested bits and the expected result. Depth rounds to 1, 4, 8 or 24 (3
// becomes 4, 0 becomes 1, 6 becomes 8, 16 and 32 become 24), rows pad to a multiple of four bytes,
// and only depths up to 8 get a palette of 2^depth entries. For example, 100 pixels at 4 bits is
// 400 bits, which is 50 bytes, padded to 52; 33 pixels at 1 bit is 5 bytes, padded to 8.
TEST(CkImageCreate, DepthRowBytesAndPalette) {
    struct Case {
        uint32_t w, h, bits;
        uint16_t depth;
        uint32_t rowBytes, colors;
    };
    const Case cases[] = {
        {100, 100, 3, 4, 52, 16}, {1, 1, 24, 24, 4, 0}, {1, 1, 0, 1, 4, 2},
        {9, 2, 1, 1, 4, 2},       {33, 1, 1, 1, 8, 2},  {3, 1, 8, 8, 4, 256},
        {5, 1, 6, 8, 8, 256},     {2, 2, 16, 24, 8, 0}, {3, 3, 32, 24, 12, 0},
    };
    for (const Case& c : cases) {
        CkImage img;
        ASSERT_NE(img.Create(c.w, c.h, c.bits, CKIMAGE_FORMAT_BMP), nullptr);
        EXPECT_EQ(img.BitsPerPixel(), c.depth) << c.w << "x" << c.h << "x" << c.bits;
        EXPECT_EQ(img.RowBytes(), c.rowBytes);
        EXPECT_EQ(img.ColorCount(), c.colors);
        EXPECT_EQ(img.Header().biSizeImage, c.rowBytes * c.h);
        // The block is the 40-byte header, then the palette, then the rows: 100x100 at 4 bits
        // gives 40 + 16 * 4 + 52 * 100 = 5304.
        EXPECT_EQ(img.DibSize(), 40 + c.colors * 4 + c.rowBytes * c.h);
        EXPECT_EQ(img.Format(), CKIMAGE_FORMAT_BMP);
        // Pixels and palette arrive cleared.
        for (uint32_t i = 0; i < img.DibSize() - 40; ++i) ASSERT_EQ(img.DibHeader()[40 + i], 0);
        // Row 0 starts right after the palette.
        EXPECT_EQ(img.RowBits(0), img.DibHeader() + 40 + c.colors * 4);
        // Row index h is one past the last row, so RowBits answers null.
        EXPECT_EQ(img.RowBits(c.h), nullptr);
    }
}

// A refused Create leaves no block and stores a message that LastError returns.
TEST(CkImageCreate, RefusesEmptyAndTooLarge) {
    CkImage img;
    EXPECT_EQ(img.Create(0, 5, 8, 1), nullptr);
    EXPECT_STREQ(img.LastError(), "CkImage::Create : width and height must be greater than zero");
    EXPECT_EQ(img.DibHeader(), nullptr);
    // 40000 x 40000 at 8 bits is 1.6e9 bytes, above the limit, while 38000 x 38000 in the next
    // test passes, so the limit lies between the two.
    EXPECT_EQ(img.Create(40000, 40000, 8, 1), nullptr);
    EXPECT_STREQ(img.LastError(), "CKIMAGE_MAX_MEMORY exceeded");
    // Negative sizes passed through unsigned arguments.
    EXPECT_EQ(img.Create(static_cast<uint32_t>(-3), 2, 8, 1), nullptr);
    // -3 as uint32_t is 4294967293 columns, so the width alone is past the limit and the same size
    // message comes back.
    EXPECT_STREQ(img.LastError(), "CKIMAGE_MAX_MEMORY exceeded");
    // A narrow tall picture whose padded rows would pass the limit (and
    // whose 32-bit image size would wrap).
    EXPECT_EQ(img.Create(1, 0xFFFFFFFFu, 1, 1), nullptr);
    // Each 1-bit row pads to 4 bytes, so 0xFFFFFFFF rows need about 17.2e9 bytes; taken in 32
    // bits, that product wraps to 0xFFFFFFFC.
    EXPECT_STREQ(img.LastError(), "CKIMAGE_MAX_MEMORY exceeded");
    EXPECT_EQ(img.DibHeader(), nullptr);
}

TEST(CkImageCreate, LimitPassesJustBelow) {
    // 38000 x 38000 at 8 bits (1.444e9 bytes) is under the limit; allocate
    // lazily so the test does not touch the memory.
    CkImage img;
    // Either outcome passes: the allocator may refuse, giving the allocation message rather than
    // the limit one, or succeed with biSizeImage 1,444,000,000, which fits in 32 bits because
    // 38000-byte rows need no padding.
    if (img.Create(38000, 38000, 8, 1) == nullptr)
        EXPECT_STREQ(img.LastError(), "CkImage::Create can't allocate memory");
    else
        EXPECT_EQ(img.Header().biSizeImage, 38000u * 38000u);
}

TEST(CkImageState, ResetDefaultsAndDpi) {
    CkImage img;
    // A fresh image answers 96 dpi, which the header holds as 3780 pixels per metre (96 / 0.0254 =
    // 3779.5, rounded).
    EXPECT_EQ(img.DpiX(), 96);
    EXPECT_EQ(img.Header().biXPelsPerMeter, 3780);
    EXPECT_EQ(img.Info().alphaMax, 255);
    EXPECT_EQ(img.TransparentIndex(), -1);
    EXPECT_EQ(img.JpegQualityRounded(), 90);
    EXPECT_EQ(img.JpegScale(), 1);
    img.StoreDpiX(300);
    // 300 / 0.0254 = 11811.02, rounded to 11811.
    EXPECT_EQ(img.Header().biXPelsPerMeter, 11811);
    // A zero dpi is not stored as zero: the 96 dpi default comes back, in the header as well.
    img.StoreDpiX(0);
    EXPECT_EQ(img.DpiX(), 96);
    EXPECT_EQ(img.Header().biXPelsPerMeter, 3780);
    ASSERT_TRUE(img.Create(2, 2, 8, 1));
    // Set after Create, so this checks that the value reaches the block's own header: 72 / 0.0254
    // = 2834.6 gives 2835.
    img.StoreDpiY(72);
    CkImage::BITMAPINFOHEADER copy;
    // Copied out of the byte block so the header is read without casting the byte pointer.
    std::memcpy(&copy, img.DibHeader(), 40);
    EXPECT_EQ(copy.biYPelsPerMeter, 2835);
}

TEST(CkImageState, TransparentIndexFormatAndOptions) {
    CkImage img;
    ASSERT_TRUE(img.Create(2, 2, 4, 1));
    // On a 16-colour image 5 is kept, 20 lies past the palette and reads back as 0, and -1 means
    // no transparent index.
    img.StoreTransparentIndex(5);
    EXPECT_EQ(img.TransparentIndex(), 5);
    img.StoreTransparentIndex(20);
    EXPECT_EQ(img.TransparentIndex(), 0);
    img.StoreTransparentIndex(-1);
    EXPECT_EQ(img.TransparentIndex(), -1);

    // Id 17 is refused and Format() then reads 0; FormatIndex maps 17 to 0 and moves each id above
    // it down by one (18 to 17, 20 to 19).
    EXPECT_FALSE(img.StoreFormat(17));
    EXPECT_EQ(img.Format(), 0u);
    EXPECT_TRUE(img.StoreFormat(20));
    EXPECT_EQ(CkImage::FormatIndex(16), 16u);
    EXPECT_EQ(CkImage::FormatIndex(18), 17u);
    EXPECT_EQ(CkImage::FormatIndex(20), 19u);
    EXPECT_EQ(CkImage::FormatIndex(17), 0u);
    // The value comes first and the format id second; the option lands in id 20's slot, which is
    // also the image's format after StoreFormat(20).
    EXPECT_TRUE(img.StoreCodecOption(0xABCD, 20));
    EXPECT_EQ(img.CodecOption(17), 0xABCDu);  // id 17 reads the image's own format
    EXPECT_EQ(img.CodecOption(20), 0xABCDu);

    // The packed value carries blue in its lowest byte (0x33), and its top byte 0xFF is not kept
    // as the reserved byte.
    img.StoreTransparentColor(0xFF112233);
    EXPECT_EQ(img.Info().transparentColor.rgbReserved, 0);
    EXPECT_EQ(img.Info().transparentColor.rgbBlue, 0x33);
}

// TakeOver moves the pixel block, the alpha plane and the size, leaving the source empty. A ghost
// made by ShareFrom points at another image's block and records that image as ghostOwner; the
// ghost refuses each call here that would replace or free the block, and a refused TakeOver leaves
// both images as they were.
TEST(CkImageOwnership, TakeOverMovesAndGhostsRefuse) {
    CkImage owner;
    ASSERT_TRUE(owner.Create(3, 2, 24, 1));
    // A marker byte in row 0 shows that the taker ends up with the same pixels.
    owner.RowBits(0)[0] = 42;
    ASSERT_TRUE(owner.NewAlpha());

    CkImage taker;
    // The second argument also moves frames; FramesAreOwnedAndFreed covers it.
    ASSERT_TRUE(taker.TakeOver(owner, true));
    EXPECT_EQ(owner.DibHeader(), nullptr);
    EXPECT_EQ(owner.AlphaPlane(), nullptr);
    EXPECT_EQ(owner.Width(), 0u);
    EXPECT_EQ(taker.Width(), 3u);
    EXPECT_EQ(taker.RowBits(0)[0], 42);
    EXPECT_TRUE(taker.HasAlpha());

    CkImage ghost;
    ghost.ShareFrom(&taker);
    EXPECT_EQ(ghost.DibHeader(), taker.DibHeader());
    EXPECT_EQ(ghost.Info().ghostOwner, &taker);
    CkImage other;
    ASSERT_TRUE(other.Create(1, 1, 8, 1));
    uint8_t* otherBlock = other.DibHeader();
    EXPECT_FALSE(ghost.TakeOver(other, true));
    // The refused TakeOver did not empty the source.
    EXPECT_EQ(other.DibHeader(), otherBlock);
    EXPECT_EQ(ghost.DibHeader(), taker.DibHeader());
    EXPECT_EQ(ghost.Create(4, 4, 8, 1), nullptr);
    EXPECT_FALSE(ghost.FreeData());
    EXPECT_FALSE(ghost.FreeFrames());

    // A copy of a ghost is a ghost of the same owner.
    CkImage copyOfGhost(ghost);
    EXPECT_EQ(copyOfGhost.Info().ghostOwner, &taker);
}

// The default copy gets its own block (a new address) with palette, pixels, alpha plane and
// selection; with all three flags false, the palette still comes across but the pixels stay
// cleared and neither plane is made.
TEST(CkImageOwnership, CopyConstructorCopiesPixelsSelectionAlpha) {
    CkImage src;
    ASSERT_TRUE(src.Create(4, 3, 8, 1));
    src.StorePaletteColor(9, 1, 2, 3);
    src.StorePixelIndex(2, 1, 9);
    ASSERT_TRUE(src.NewAlpha());
    src.StoreAlpha(1, 1, 17);
    ASSERT_TRUE(src.NewSelection());
    src.StoreSelectionValue(3, 2, 1);
    CkImage copy(src);
    EXPECT_NE(copy.DibHeader(), src.DibHeader());
    EXPECT_EQ(copy.PixelIndex(2, 1), 9);
    EXPECT_EQ(copy.PaletteColor(9).rgbRed, 1);
    EXPECT_EQ(copy.RawAlpha(1, 1), 17);
    EXPECT_EQ(copy.RawSelectionValue(3, 2), 1);
    CkImage noPixels(src, false, false, false);
    EXPECT_EQ(noPixels.PixelIndex(2, 1), 0);
    EXPECT_EQ(noPixels.PaletteColor(9).rgbRed, 1);  // the palette is still copied
    EXPECT_FALSE(noPixels.HasAlpha());
    EXPECT_FALSE(noPixels.HasSelection());
}

TEST(CkImageOwnership, FramesAreOwnedAndFreed) {
    CkImage img;
    // The image takes heap frames made with new; nothing here deletes them, so the test relies on
    // the image to free them.
    ASSERT_TRUE(img.AppendFrame(new CkImage(2, 2, 8, 2)));
    ASSERT_TRUE(img.AppendFrame(new CkImage(2, 2, 8, 2)));
    // The count is written apart from the list: StoredFrames follows the list, as keeper below
    // reports one frame without setting frameCount, and Frame(2) is one past the last.
    img.Info().frameCount = 2;
    EXPECT_EQ(img.StoredFrames(), 2);
    EXPECT_EQ(img.Frame(1)->Width(), 2u);
    EXPECT_EQ(img.Frame(2), nullptr);
    CkImage taker;
    taker.Info().frameCount = 7;  // a count with no frame list is harmless
    ASSERT_TRUE(taker.TakeOver(img, true));
    EXPECT_EQ(taker.StoredFrames(), 2);
    EXPECT_EQ(img.StoredFrames(), 0);
    // Without takeFrames the source keeps its frames and we keep ours.
    CkImage keeper;
    ASSERT_TRUE(keeper.AppendFrame(new CkImage(1, 1, 1, 2)));
    // With takeFrames false the pixels still move, but each side keeps its own frame list.
    ASSERT_TRUE(taker.TakeOver(keeper, false));
    EXPECT_EQ(taker.StoredFrames(), 2);
    EXPECT_EQ(keeper.StoredFrames(), 1);
    EXPECT_TRUE(taker.FreeFrames());
    // FreeFrames also resets the count to 0.
    EXPECT_EQ(taker.Info().frameCount, 0);
}

// InheritSettings copies the caller's settings (escape, frame index, codec options, format) into
// an image without pixels, and skips an image that already has pixels, whose escape stays 0.
TEST(CkImageSettings, InheritCopiesRecordOnlyIntoEmptyImage) {
    CkImage caller;
    ASSERT_TRUE(caller.Create(2, 2, 24, 1));
    // -1 differs from the default 0, so the copy is visible.
    caller.StoreEscape(-1);
    caller.Info().frameIndex = 3;
    caller.StoreCodecOption(77, 4);
    CkImage codec(CKIMAGE_FORMAT_PNG);
    codec.InheritSettings(caller);
    EXPECT_EQ(codec.Escape(), -1);
    EXPECT_EQ(codec.Info().frameIndex, 3);
    EXPECT_EQ(codec.CodecOption(4), 77u);
    // The format comes from the caller too, replacing the PNG id given to the constructor.
    EXPECT_EQ(codec.Format(), CKIMAGE_FORMAT_BMP);
    // The caller's buffer description does not travel.
    EXPECT_EQ(codec.Info().pixelRows, nullptr);
    EXPECT_EQ(codec.RowBits(0), nullptr);
    // The constructor form of Create; this image already has pixels, so nothing is inherited.
    CkImage full(1, 1, 8, 3);
    full.InheritSettings(caller);
    EXPECT_EQ(full.Escape(), 0);
}

// ---- pixel and palette access --------------------------------------------------

TEST(CkImagePixels, IndexesAtEveryDepth) {
    // Eleven columns leave a partly used last byte at 1 and 4 bits (11 and 44 bits), so packing
    // has to stop at the right bit. Each index x*7+y is masked to the depth on readback: at 1 bit,
    // x=1, y=0 stores 7 and reads 1.
    for (uint32_t bits : {1u, 4u, 8u}) {
        CkImage img;
        ASSERT_TRUE(img.Create(11, 3, bits, 1));
        const uint8_t mask = static_cast<uint8_t>((1u << bits) - 1);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 11; ++x) img.StorePixelIndex(x, y, static_cast<uint8_t>(x * 7 + y));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 11; ++x)
                ASSERT_EQ(img.PixelIndex(x, y), (x * 7 + y) & mask) << bits << " " << x << "," << y;
        // Layout: high nibble / most significant bit is the leftmost pixel.
        if (bits == 4) {
            // Row 0 holds pixel 0 = 0 and pixel 1 = 7, packed as 0x07.
            EXPECT_EQ(img.RowBits(0)[0], (0 << 4) | 7);
        }
        if (bits == 1) {
            // Pixel 0 is 0 and pixel 1 is 7 & 1 = 1, so the top two bits read 01.
            EXPECT_EQ(img.RowBits(0)[0] & 0xC0, 0x40);
        }
        img.StorePixelIndex(11, 0, 1);  // outside: ignored
        img.StorePixelIndex(-1, 0, 1);
    }
}

// A read outside the picture answers the transparent index when one is set, and otherwise the
// index at (0, 0). An image with no block answers 0, and its colour reader answers the transparent
// colour.
TEST(CkImagePixels, OutsideAnswersTransparentIndexOrFirstByte) {
    CkImage img;
    ASSERT_TRUE(img.Create(4, 4, 8, 1));
    img.StorePixelIndex(0, 0, 33);
    img.Info().transparentIndex = 7;
    EXPECT_EQ(img.PixelIndex(-1, 0), 7);
    img.Info().transparentIndex = -1;
    EXPECT_EQ(img.PixelIndex(-1, 0), 33);
    // y = 4 equals the height, so it is outside too.
    EXPECT_EQ(img.PixelIndex(0, 4), 33);
    CkImage empty;
    EXPECT_EQ(empty.PixelIndex(0, 0), 0);
    empty.Info().transparentColor = RGBQUAD{1, 2, 3, 0};
    EXPECT_TRUE(SameColor(empty.PixelColor(0, 0, false), RGBQUAD{1, 2, 3, 0}));
}

TEST(CkImagePixels, ColorsAndAlpha) {
    CkImage img;
    ASSERT_TRUE(img.Create(3, 2, 24, 1));
    img.StorePixelColor(2, 1, RGBQUAD{10, 20, 30, 99}, true);  // no plane: alpha dropped
    EXPECT_TRUE(SameColor(img.PixelColor(2, 1, true), RGBQUAD{10, 20, 30, 0}));
    ASSERT_TRUE(img.NewAlpha());
    // A new alpha plane starts fully opaque.
    EXPECT_EQ(img.RawAlpha(0, 0), 255);
    img.StorePixelColor(1, 0, RGBQUAD{1, 2, 3, 44}, true);
    EXPECT_TRUE(SameColor(img.PixelColor(1, 0, true), RGBQUAD{1, 2, 3, 44}));
    img.StorePixelColorRef(0, 1, 0x00CCBBAA);  // red in the lowest byte
    EXPECT_TRUE(SameColor(img.PixelColor(0, 1, false), RGBQUAD{0xCC, 0xBB, 0xAA, 0}));
    // Outside without a transparent index: pixel (0, 0) with alpha.
    img.StorePixelColor(0, 0, RGBQUAD{5, 6, 7, 8}, true);
    EXPECT_TRUE(SameColor(img.PixelColor(9, 9, false), RGBQUAD{5, 6, 7, 8}));
    img.StoreAlpha(3, 0, 1);  // outside: ignored
    // InvertAlpha maps each value to 255 minus it, so pixel (0, 0), whose alpha was 8, now holds
    // 247.
    img.InvertAlpha();
    EXPECT_EQ(img.RawAlpha(0, 0), 247);
    // (1, 1) lies inside the 3x2 picture, so a pointer is expected.
    EXPECT_NE(img.RawPixelPointer(1, 1), nullptr);
}

// The last byte of row 1 is padding in every case (5 pixels use 1, 3, 5 and 15 bytes of rows that
// are 4, 4, 8 and 16 long), so FillPixels writes the padding as well. At 1 bit any nonzero value
// sets every bit; at 4 bits the low nibble fills both halves (0x1A gives 0xAA).
TEST(CkImagePixels, FillPixelsByDepth) {
    struct Case {
        uint32_t bits;
        uint8_t value, expected;
    };
    for (Case c : {Case{1, 3, 255}, Case{1, 0, 0}, Case{4, 0x1A, 0xAA}, Case{8, 9, 9}, Case{24, 200, 200}}) {
        CkImage img;
        ASSERT_TRUE(img.Create(5, 2, c.bits, 1));
        img.FillPixels(c.value);
        EXPECT_EQ(img.RowBits(1)[img.RowBytes() - 1], c.expected) << c.bits;
    }
}

// Every entry starts as grey 200, so only the entries set here are near the queries. Entries 3 and
// 9 are equal and the lower index wins. The query with red 12 picks entry 12 (red 11, off by 1)
// over entry 3 (red 10, off by 2), until StoreImportantColors(4) limits the search to entries 0 to
// 3.
TEST(CkImagePalette, NearestIndexFirstOfEqualAndImportantColors) {
    CkImage img;
    ASSERT_TRUE(img.Create(2, 2, 4, 1));
    for (uint8_t i = 0; i < 16; ++i) img.StorePaletteColor(i, 200, 200, 200);
    img.StorePaletteColor(3, 10, 20, 30);
    img.StorePaletteColor(9, 10, 20, 30);
    img.StorePaletteColor(12, 11, 20, 30);
    EXPECT_EQ(img.NearestPaletteIndex(RGBQUAD{30, 20, 10, 0}), 3);
    EXPECT_EQ(img.NearestPaletteIndex(RGBQUAD{30, 20, 12, 0}), 12);
    img.StoreImportantColors(4);  // entries 0..3 only
    EXPECT_EQ(img.NearestPaletteIndex(RGBQUAD{30, 20, 12, 0}), 3);
    // A palette change invalidates the one-entry cache.
    img.StorePaletteColor(0, 12, 20, 30);
    // Entry 0 now matches exactly; a stale cached answer would still say 3.
    EXPECT_EQ(img.NearestPaletteIndex(RGBQUAD{30, 20, 12, 0}), 0);
    // 300 stores 0, while 40 below is cut to the palette size of 16.
    img.StoreImportantColors(300);
    EXPECT_EQ(img.Header().biClrImportant, 0u);
    img.StoreImportantColors(40);
    EXPECT_EQ(img.Header().biClrImportant, 16u);
    // Setting a colour on a palette picture picks the nearest entry.
    img.StorePixelColor(1, 1, RGBQUAD{29, 21, 11, 0}, false);
    EXPECT_EQ(img.PixelIndex(1, 1), 12);
}

TEST(CkImagePalette, GrayPaletteAndLoaders) {
    CkImage img;
    ASSERT_TRUE(img.Create(1, 1, 4, 1));
    img.StorePaletteColor(15, 1, 1, 1, 0x77);
    // Sixteen greys in steps of 255 / 15 = 17; each entry keeps its fourth byte, as 0x77 on entry
    // 15 shows.
    img.FillGrayPalette();
    EXPECT_TRUE(SameColor(img.PaletteColor(15), RGBQUAD{255, 255, 255, 0x77}));
    EXPECT_EQ(img.PaletteColor(1).rgbGreen, 17);
    EXPECT_FALSE(img.HasGrayPalette());  // gray means entry i == i
    img.StorePaletteColor(16, 9, 9, 9);  // beyond 16 entries: nothing
    // A read past the palette answers all zeros.
    EXPECT_TRUE(SameColor(img.PaletteColor(16), RGBQUAD{0, 0, 0, 0}));

    CkImage gray;
    ASSERT_TRUE(gray.Create(1, 1, 8, 1));
    gray.FillGrayPalette();
    EXPECT_TRUE(gray.HasGrayPalette());
    const uint8_t triples[] = {1, 2, 3, 4, 5, 6};
    // Triples arrive as red, green, blue, so entry 1 built from 4, 5, 6 reads back with blue 6
    // first.
    gray.LoadPaletteTriples(triples, 2);
    EXPECT_TRUE(SameColor(gray.PaletteColor(1), RGBQUAD{6, 5, 4, 0}));
    const uint8_t red[] = {100, 101};
    // The null green and blue arrays take the red values, which gives grey entries.
    gray.LoadPaletteChannels(2, red, nullptr, nullptr);
    EXPECT_TRUE(SameColor(gray.PaletteColor(1), RGBQUAD{101, 101, 101, 0}));
    RGBQUAD big[300] = {};
    big[1] = RGBQUAD{7, 7, 7, 7};
    img.LoadPalette(big, 300);  // cut to the 16 entries
    EXPECT_TRUE(SameColor(img.PaletteColor(1), RGBQUAD{7, 7, 7, 7}));
    // Entry 1's fourth byte is 7, so the palette reports alpha.
    EXPECT_TRUE(img.PaletteHasAlpha());
}

// On 24 bits the first and third byte of each three-byte pixel swap over at most width * 3 = 6
// bytes, leaving bytes 7 and 8 alone; on the palette image nothing changes, so the row still
// matches.
TEST(CkImagePalette, SwapRedBlueOnlyTrueColour) {
    CkImage img;
    ASSERT_TRUE(img.Create(2, 1, 24, 1));
    uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    img.SwapRedBlue(row, 8);  // cut to width x 3
    const uint8_t expected[8] = {3, 2, 1, 6, 5, 4, 7, 8};
    EXPECT_EQ(std::memcmp(row, expected, 8), 0);
    CkImage pal;
    ASSERT_TRUE(pal.Create(2, 1, 8, 1));
    pal.SwapRedBlue(row, 8);
    EXPECT_EQ(std::memcmp(row, expected, 8), 0);
}

// ---- transforms ------------------------------------------------------------------

TEST(CkImageTransform, FlipRowsOddHeightAndPlanes) {
    // Three rows, so the middle row stays put while rows 0 and 2 trade places; with both flags
    // true the alpha and selection planes move with them.
    CkImage img;
    ASSERT_TRUE(img.Create(2, 3, 8, 1));
    for (int y = 0; y < 3; ++y) img.StorePixelIndex(0, y, static_cast<uint8_t>(10 + y));
    ASSERT_TRUE(img.NewAlpha());
    img.StoreAlpha(1, 0, 5);
    ASSERT_TRUE(img.NewSelection());
    img.StoreSelectionValue(1, 0, 1);
    // With top 1 and bottom 0 in a height of 3, the flip gives top 3 - 0 = 3 and bottom 3 - 1 = 2.
    img.Info().selectionBox = CkImage::RECT{0, 1, 2, 0};
    ASSERT_TRUE(img.FlipRows(true, true));
    EXPECT_EQ(img.PixelIndex(0, 0), 12);
    EXPECT_EQ(img.PixelIndex(0, 1), 11);
    EXPECT_EQ(img.PixelIndex(0, 2), 10);
    EXPECT_EQ(img.RawAlpha(1, 2), 5);
    EXPECT_EQ(img.RawSelectionValue(1, 2), 1);
    EXPECT_EQ(img.Info().selectionBox.top, 3);
    EXPECT_EQ(img.Info().selectionBox.bottom, 2);
    CkImage empty;
    // There is no block, so the flip fails.
    EXPECT_FALSE(empty.FlipRows(false, false));
}

TEST(CkImageTransform, ReverseColumnsAllDepths) {
    // The greys 0, 60, 120, 180, 240 go through the grey palette and snap to what each depth can
    // hold; comparing with a copy taken before the call keeps the check free of that rounding.
    for (uint32_t bits : {1u, 4u, 8u, 24u}) {
        CkImage img;
        ASSERT_TRUE(img.Create(5, 2, bits, 1));
        img.FillGrayPalette();
        for (int x = 0; x < 5; ++x)
            img.StorePixelColor(x, 1, RGBQUAD{uint8_t(x * 60), uint8_t(x * 60), uint8_t(x * 60), 0}, false);
        ASSERT_TRUE(img.NewAlpha());
        img.StoreAlpha(0, 1, 3);
        CkImage before(img);
        // With the second flag set, the alpha at column 0 follows its pixel to column 4.
        ASSERT_TRUE(img.ReverseColumns(false, true));
        for (int x = 0; x < 5; ++x)
            EXPECT_TRUE(SameColor(img.PixelColor(x, 1, false), before.PixelColor(4 - x, 1, false)))
                << bits << " " << x;
        EXPECT_EQ(img.RawAlpha(4, 1), 3);
    }
}

// An image with a colour palette inverts only its palette: 255 minus red 10, green 20 and blue 30
// gives 245, 235 and 225.
TEST(CkImageTransform, InvertColors) {
    CkImage colour;
    ASSERT_TRUE(colour.Create(2, 1, 4, 1));
    colour.StorePaletteColor(1, 10, 20, 30);
    colour.StorePixelIndex(0, 0, 1);
    ASSERT_TRUE(colour.InvertColors());
    EXPECT_EQ(colour.PixelIndex(0, 0), 1);  // only the palette changes
    EXPECT_TRUE(SameColor(colour.PaletteColor(1), RGBQUAD{225, 235, 245, 0}));

    // An image with a grey palette has its indexes inverted instead: 255 - 5 = 250.
    CkImage gray;
    ASSERT_TRUE(gray.Create(2, 1, 8, 1));
    gray.FillGrayPalette();
    gray.StorePixelIndex(0, 0, 5);
    ASSERT_TRUE(gray.InvertColors());
    EXPECT_EQ(gray.PixelIndex(0, 0), 250);

    CkImage rgb;
    ASSERT_TRUE(rgb.Create(2, 2, 24, 1));
    // With a selection only selected pixels invert, so (1, 1) turns white while (0, 1) stays
    // black; the transparent colour is inverted too, red 0 to 255.
    ASSERT_TRUE(rgb.NewSelection());
    rgb.StoreSelectionValue(1, 1, 1);
    rgb.Info().selectionBox = CkImage::RECT{0, 2, 2, 0};
    ASSERT_TRUE(rgb.InvertColors());
    EXPECT_TRUE(SameColor(rgb.PixelColor(1, 1, false), RGBQUAD{255, 255, 255, 0}));
    EXPECT_TRUE(SameColor(rgb.PixelColor(0, 1, false), RGBQUAD{0, 0, 0, 0}));
    EXPECT_EQ(rgb.Info().transparentColor.rgbRed, 255);
}

TEST(CkImageTransform, RaiseDepth) {
    CkImage rgb;
    ASSERT_TRUE(rgb.Create(2, 2, 24, 1));
    // A 24-bit image refuses 8 and 16 and accepts its own depth.
    EXPECT_FALSE(rgb.RaiseDepth(8));
    EXPECT_TRUE(rgb.RaiseDepth(24));
    EXPECT_FALSE(rgb.RaiseDepth(16));

    CkImage mono;
    ASSERT_TRUE(mono.Create(3, 2, 1, 1));
    mono.StorePaletteColor(0, 1, 2, 3);
    mono.StorePaletteColor(1, 4, 5, 6);
    mono.StorePixelIndex(2, 1, 1);
    // Going from 1 to 8 bits keeps each index and each palette entry.
    ASSERT_TRUE(mono.RaiseDepth(8));
    EXPECT_EQ(mono.BitsPerPixel(), 8);
    EXPECT_EQ(mono.PixelIndex(2, 1), 1);
    EXPECT_EQ(mono.PixelIndex(1, 1), 0);
    EXPECT_TRUE(SameColor(mono.PaletteColor(1), RGBQUAD{6, 5, 4, 0}));

    // To 24 bits: palette alpha becomes an alpha plane, the transparent
    // index becomes the transparent colour.
    CkImage pal;
    ASSERT_TRUE(pal.Create(2, 1, 4, 1));
    pal.StorePaletteColor(2, 9, 8, 7, 128);
    pal.StorePixelIndex(1, 0, 2);
    pal.StoreTransparentIndex(2);
    ASSERT_TRUE(pal.RaiseDepth(24));
    EXPECT_EQ(pal.BitsPerPixel(), 24);
    EXPECT_TRUE(SameColor(pal.PixelColor(1, 0, true), RGBQUAD{7, 8, 9, 128}));
    // Pixel (0, 0) uses entry 0, whose fourth byte is 0, so its alpha is 0.
    EXPECT_EQ(pal.RawAlpha(0, 0), 0);
    EXPECT_TRUE(SameColor(pal.Info().transparentColor, RGBQUAD{7, 8, 9, 128}));
}

TEST(CkImageTransform, QuarterTurns) {
    // Each depth is turned left and right from copies of one source. Values are 40 * (x + 3y) +
    // 10, six distinct greys from 10 to 210, and at 1 bit only one pixel is white. A left turn
    // maps new (x, y) to old (y, 1 - x), so new (0, 0) reads old (0, 1); a right turn maps new (x,
    // y) to old (2 - y, x).
    for (uint32_t bits : {1u, 8u, 24u}) {
        // 3 x 2 picture with a distinct value per pixel (1 bit: only (0,1) set).
        CkImage img;
        ASSERT_TRUE(img.Create(3, 2, bits, 1));
        img.FillGrayPalette();
        auto value = [&](int x, int y) -> uint8_t {
            if (bits == 1) return (x == 0 && y == 1) ? 255 : 0;
            return static_cast<uint8_t>(40 * (x + 3 * y) + 10);
        };
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                uint8_t v = value(x, y);
                img.StorePixelColor(x, y, RGBQUAD{v, v, v, 0}, false);
            }
        ASSERT_TRUE(img.NewAlpha());
        img.StoreAlpha(0, 1, 9);
        CkImage left(img);
        CkImage right(img);
        ASSERT_TRUE(left.TurnLeft());
        ASSERT_TRUE(right.TurnRight());
        ASSERT_EQ(left.Width(), 2u);
        ASSERT_EQ(left.Height(), 3u);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 2; ++x) {
                EXPECT_EQ(left.PixelColor(x, y, false).rgbBlue, value(y, 1 - x)) << bits;
                EXPECT_EQ(right.PixelColor(x, y, false).rgbBlue, value(2 - y, x)) << bits;
            }
        // The old top-left pixel ends bottom left after a left turn.
        EXPECT_EQ(left.RawAlpha(0, 0), 9);
        EXPECT_EQ(right.RawAlpha(1, 2), 9);
        CkImage target;
        // Given a target, the turned picture goes there and the source keeps its 3 x 2 size.
        ASSERT_TRUE(img.TurnLeft(&target));
        EXPECT_EQ(target.Width(), 2u);
        EXPECT_EQ(img.Width(), 3u);
    }
}

}  // namespace
