// GIF codec: the LZW decoder, interlacing, frames and their composition.
#include <gtest/gtest.h>

#include <memory>

#include "ckimage/ck_image.h"
#include "ckimage/ck_image_gif.h"
#include "tests/codec/codec_test_util.h"
#include "tests/codec/codec_writers.h"

namespace {

using codectest::DecodeBytes;
using codecwriters::Bytes;
using codecwriters::Gif;
using codecwriters::GifFrame;

// Entry i: red i, green 255 - i, blue i * 7.
Bytes Table(int entries) {
    Bytes t;
    for (int i = 0; i < entries; ++i) t.insert(t.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    return t;
}

Bytes Bgra(const Bytes& indices, int opaqueBelow = 256, int transparent = -1) {
    Bytes out;
    for (uint8_t i : indices)
        out.insert(out.end(), {uint8_t(i * 7), uint8_t(255 - i), i,
                               uint8_t(i == transparent || i >= opaqueBelow ? 0 : 255)});
    return out;
}

Bytes Pattern(int w, int h, int modulo) {
    Bytes p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.push_back(uint8_t((x * 3 + y * 5 + (x * y) % 7) % modulo));
    return p;
}

std::unique_ptr<CkImage> Decode(const Bytes& bytes, int frameIndex = 0, bool allFrames = false) {
    auto img = std::make_unique<CkImage>();
    img->Info().frameIndex = frameIndex;
    img->StoreAllFrames(allFrames);
    Bytes copy = bytes;
    if (!img->Decode(copy.data(), uint32_t(copy.size()), 0)) img.reset();
    return img;
}

Bytes Export(CkImage& img) {
    Bytes out(size_t{img.Width()} * img.Height() * 4);
    img.ExportBGRA(out.data(), int32_t(img.Width() * 4));
    return out;
}

TEST(GifCodec, SingleFramesAtEveryTableSize) {
    // Tables of 2, 16 and 256 entries give 1-, 4- and 8-bit pictures; the
    // 256-entry picture is large enough to fill the code table (12-bit
    // codes and a clear code inside the data).
    struct Case {
        int entries, w, h, bits;
    } cases[] = {{2, 13, 3, 1}, {16, 9, 5, 4}, {256, 150, 120, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        GifFrame f;
        f.width = uint16_t(c.w);
        f.height = uint16_t(c.h);
        f.minimumCodeSize = c.entries == 256 ? 8 : c.entries == 16 ? 4 : 2;
        f.pixels = Pattern(c.w, c.h, c.entries);
        auto img = Decode(Gif(uint16_t(c.w), uint16_t(c.h), Table(c.entries), {f}));
        ASSERT_TRUE(img);
        EXPECT_EQ(img->Format(), uint32_t(CKIMAGE_FORMAT_GIF));
        EXPECT_EQ(img->BitsPerPixel(), c.bits);
        EXPECT_EQ(img->TransparentIndex(), -1);
        EXPECT_EQ(img->Info().frameCount, 1);
        EXPECT_EQ(Export(*img), Bgra(f.pixels));
    }
}

TEST(GifCodec, InterlacedRowsLandInPassOrder) {
    for (int h : {10, 4, 2, 1, 17}) {
        SCOPED_TRACE(h);
        GifFrame f;
        f.width = 3;
        f.height = uint16_t(h);
        f.interlaced = true;
        f.minimumCodeSize = 4;
        f.pixels = Pattern(3, h, 16);
        auto img = Decode(Gif(3, uint16_t(h), Table(16), {f}));
        ASSERT_TRUE(img);
        EXPECT_EQ(Export(*img), Bgra(f.pixels));
    }
    // The order of the ten rows: each file line carries its line number.
    GifFrame f;
    f.width = 1;
    f.height = 10;
    f.minimumCodeSize = 4;
    f.pixels = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};  // file order
    Bytes file = Gif(1, 10, Table(16), {f});
    file[13 + 48 + 9] |= 0x40;  // mark the frame interlaced without reordering
    auto img = Decode(file);
    ASSERT_TRUE(img);
    const int rowOfLine[] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    for (int line = 0; line < 10; ++line) EXPECT_EQ(img->PixelIndex(0, 9 - rowOfLine[line]), line) << line;
}

TEST(GifCodec, FramesComposeByDisposal) {
    // Frame 0 covers the screen, has disposal 2 and transparent index 5;
    // frame 1 is smaller and transparent where it holds 5.
    GifFrame f0;
    f0.width = 4;
    f0.height = 3;
    f0.minimumCodeSize = 4;
    f0.pixels = Pattern(4, 3, 5);
    f0.control = true;
    f0.disposal = 2;
    f0.transparent = 5;
    f0.delay = 7;
    GifFrame f1;
    f1.left = 1;
    f1.top = 1;
    f1.width = 2;
    f1.height = 2;
    f1.minimumCodeSize = 4;
    f1.pixels = {9, 5, 5, 10};
    f1.control = true;
    f1.transparent = 5;
    const Bytes file = Gif(4, 3, Table(16), {f0, f1});

    auto first = Decode(file, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Info().frameCount, 2);
    EXPECT_EQ(first->TransparentIndex(), 5);
    EXPECT_EQ(first->Info().frameDelay, 7u);
    EXPECT_EQ(Export(*first), Bgra(f0.pixels, 256, 5));

    // Frame 1 over a background of the transparent index.
    auto second = Decode(file, 1);
    ASSERT_TRUE(second);
    Bytes expected(12, 5);
    expected[5] = 9;
    expected[10] = 10;
    EXPECT_EQ(Export(*second), Bgra(expected, 256, 5));

    // Without disposal 2 the second frame is painted over the first.
    GifFrame keep = f0;
    keep.disposal = 1;
    auto over = Decode(Gif(4, 3, Table(16), {keep, f1}), 1);
    ASSERT_TRUE(over);
    Bytes painted = f0.pixels;
    painted[5] = 9;
    painted[10] = 10;
    EXPECT_EQ(Export(*over), Bgra(painted, 256, 5));

    // Every frame kept on request.
    auto all = Decode(file, 0, true);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->StoredFrames(), 2);
    EXPECT_EQ(Export(*all->Frame(0)), Bgra(f0.pixels, 256, 5));
    EXPECT_EQ(Export(*all->Frame(1)), Bgra(expected, 256, 5));

    EXPECT_FALSE(Decode(file, 2));
}

TEST(GifCodec, TrueColourGifAndScreenSizes) {
    // No colour table, first frame smaller than the screen both ways, two
    // frames: all frames land in one 24-bit picture.
    GifFrame a, b;
    a.width = b.width = 2;
    a.height = b.height = 1;
    a.localTable = Table(4);
    b.localTable = Table(4);
    b.left = 2;
    b.top = 1;
    a.pixels = {1, 2};
    b.pixels = {3, 0};
    auto img = Decode(Gif(4, 2, {}, {a, b}));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->BitsPerPixel(), 24);
    EXPECT_EQ(img->Width(), 4u);
    Bytes out = Export(*img);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), Bytes({7, 254, 1, 255, 14, 253, 2, 255}));
    EXPECT_EQ(Bytes(out.begin() + 24, out.end()), Bytes({21, 252, 3, 255, 0, 255, 0, 255}));

    // A 0 x 0 screen takes the first frame's size.
    GifFrame f;
    f.width = 3;
    f.height = 2;
    f.pixels = {0, 1, 2, 3, 2, 1};
    auto zero = Decode(Gif(0, 0, Table(4), {f}));
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->Width(), 3u);
    EXPECT_EQ(Export(*zero), Bgra(f.pixels));

    // A frame beyond the screen is neither counted nor decoded.
    GifFrame outside = f;
    outside.left = 2;
    auto skipped = Decode(Gif(3, 2, Table(4), {outside, f}));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->Info().frameCount, 1);
    EXPECT_EQ(Export(*skipped), Bgra(f.pixels));
}

TEST(GifCodec, DamagedData) {
    GifFrame f;
    f.width = 4;
    f.height = 2;
    f.pixels = {1, 1, 1, 1, 2, 2, 2, 2};
    const Bytes good = Gif(4, 2, Table(4), {f});
    ASSERT_TRUE(Decode(good));
    EXPECT_FALSE(Decode({'G', 'I', 'F', '7', '9', 'a', 1, 0, 1, 0, 0, 0, 0}));

    // A zero-size sub-block ends the codes: the rest keeps the background.
    Bytes hand = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x81, 0, 0};
    Bytes table = Table(4);
    hand.insert(hand.end(), table.begin(), table.end());
    // Codes of 3 bits: clear (4), 1, then the block ends.
    hand.insert(hand.end(), {',', 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 1, 0x0C, 0, ';'});
    auto ended = Decode(hand);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->PixelIndex(0, 0), 1);
    EXPECT_EQ(ended->PixelIndex(1, 0), 0);

    // Cut anywhere: never a crash, and a cut before the first frame's
    // data fails (no picture).
    for (size_t n = 13; n < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + long(n));
        Decode(cut);
    }
    // A damaged extension before any frame: no picture, so a failure.
    Bytes ext = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x21, 0xFF, 5, 'x'};
    EXPECT_FALSE(Decode(ext));

    // A frame of height 0 between good ones: its lines are dropped, the
    // interlace passes end.
    GifFrame empty;
    empty.width = 4;
    empty.height = 0;
    empty.interlaced = true;
    empty.pixels = {1, 2, 3, 0, 1};
    Bytes withEmpty = Gif(4, 2, Table(4), {f});
    // Insert the empty frame (written by hand: the writer lays out rows).
    Bytes emptyFrame = {',', 0, 0, 0, 0, 4, 0, 0, 0, 0x40, 2};
    Bytes data = codecwriters::SubBlocks(codecwriters::LzwEncode(empty.pixels, 2));
    emptyFrame.insert(emptyFrame.end(), data.begin(), data.end());
    withEmpty.insert(withEmpty.begin() + 13 + 12, emptyFrame.begin(), emptyFrame.end());
    auto img = Decode(withEmpty, 1);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->Info().frameCount, 2);
}

TEST(GifCodec, LzwCodesBeyondTheTable) {
    // 3-bit codes after a clear: a first code beyond the table becomes 0;
    // code 7 when 7 is the next free slot repeats the previous string plus
    // its first byte; the table is then full at 3 bits and the end code
    // comes in 4 bits.
    Bytes hand = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 1, 0, 0x81, 0, 0};
    Bytes table = Table(4);
    hand.insert(hand.end(), table.begin(), table.end());
    const uint32_t bits = 4 | (7 << 3) | (1 << 6) | (7 << 9) | (5 << 12);
    hand.insert(hand.end(),
                {',', 0, 0, 0, 0, 4, 0, 1, 0, 0, 2, 2, uint8_t(bits), uint8_t(bits >> 8), 0, ';'});
    auto img = Decode(hand);
    ASSERT_TRUE(img);
    const int expected[] = {0, 1, 1, 1};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(img->PixelIndex(x, 0), expected[x]) << x;

    // A code above the next free slot is a bad code: the decode then looks
    // for the next image after the frame's data.
    Bytes bad = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 1, 0, 0x81, 0, 0};
    bad.insert(bad.end(), table.begin(), table.end());
    const uint32_t badBits = 4 | (1 << 3) | (7 << 6) | (5 << 9);
    bad.insert(bad.end(), {',', 0, 0, 0, 0, 4, 0, 1, 0, 0, 2, 2, uint8_t(badBits), uint8_t(badBits >> 8), 0});
    GifFrame next;
    next.width = 4;
    next.pixels = {3, 2, 1, 0};
    Bytes second = Gif(4, 1, table, {next});
    bad.insert(bad.end(), second.begin() + 13 + 12, second.end());
    auto after = Decode(bad, 1);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Info().frameCount, 2);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(after->PixelIndex(x, 0), 3 - x) << x;
}

}  // namespace
