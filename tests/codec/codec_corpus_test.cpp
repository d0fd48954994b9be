// Tricky icon, TGA, PCX, WBMP, SKA, GIF and PNG files for the committed
// corpus (replayed by CorpusReplay.EveryFileDecodesSafely and used as the
// fuzzer's seeds), written by the writers of the codec tests.
//
// Regenerate after changing a case:
//   test_codec --gtest_also_run_disabled_tests --gtest_filter='*WriteCodecCorpus*'
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "tests/codec/codec_writers.h"

#ifndef KF_CODEC_CORPUS_DIR
// Fallback corpus directory, relative to the working directory, for builds that define none;
// CorpusDir and both tests go through it.
#define KF_CODEC_CORPUS_DIR "tests/codec/corpus"
#endif

namespace {

using namespace codecwriters;

// Byte k of entry i is i * (k + 3) cut to 8 bits, so entry 100 of three bytes is 44, 144, 244; it
// serves as palettes and as pixel rows alike.
Bytes Ramp(int entries, int bytesPerEntry) {
    Bytes t;
    for (int i = 0; i < entries; ++i)
        for (int k = 0; k < bytesPerEntry; ++k) t.push_back(uint8_t(i * (k + 3)));
    return t;
}

// Keeps at most the first keep bytes; a keep past the end returns the bytes unchanged.
Bytes Cut(Bytes b, size_t keep) {
    b.resize(keep < b.size() ? keep : b.size());
    return b;
}

void AddTga(std::map<std::string, Bytes>& cases) {
    Tga t;
    // Type 10 with 32-bit pixels: the 0xFF packet is a run of 128 copies of one pixel, far more
    // than a 3 x 3 picture holds, and a raw packet of three pixels follows it.
    t.imageType = 10;
    t.depth = 32;
    t.width = 3;
    t.height = 3;
    t.descriptor = 0x30;
    t.data = {0xFF, 1, 2, 3, 4, 0x02, 9, 9, 9, 9, 8, 8, 8, 8, 7, 7, 7, 7};
    cases["tga_packed32_run_across_rows.tga"] = t.Build();
    // The same single run against 3 x 500 = 1500 pixels, with nothing after it.
    t.data = {0xFF, 1, 2, 3, 4};
    t.height = 500;
    cases["tga_packed_run_truncated.tga"] = t.Build();
    Tga map;
    map.imageType = 9;
    map.depth = 8;
    map.width = 4;
    map.height = 2;
    map.colorMapType = 1;
    map.colorMapLength = 256;
    map.colorMap = Ramp(256, 3);
    // 0x86 runs index 200 over 7 of the 8 pixels, then 0x7F opens a raw packet of 128 indices with
    // only two bytes behind it.
    map.data = {0x86, 200, 0x7F, 1, 2};
    cases["tga_packed_map_raw_overrun.tga"] = map.Build();
    Tga wide;
    // 65535 x 2 pixels of 16 bits need 262140 bytes; the file gives a 255-byte ID and then three.
    wide.width = 0xFFFF;
    wide.height = 2;
    wide.depth = 16;
    wide.idLength = 255;
    wide.data = {1, 2, 3};
    cases["tga_wide_truncated.tga"] = wide.Build();
}

void AddPcx(std::map<std::string, Bytes>& cases) {
    Pcx p;
    p.bits = 8;
    p.planes = 3;
    p.xMax = 7;
    p.yMax = 1;
    p.bytesPerLine = 2;
    // Width 8 (xMax 7) exceeds the 2 bytes a plane row holds; the 12 bytes fill 2 rows x 3 planes
    // x 2 bytes and encode as 0xCC 0x40.
    p.encoded = PcxEncode(Bytes(12, 0x40));
    cases["pcx_width_beyond_plane_rows.pcx"] = p.Build();
    p.planes = 4;
    p.bytesPerLine = 0;
    p.encoded = {};
    cases["pcx_zero_bytes_per_line.pcx"] = p.Build();
    // Claims 65536 rows of four 65535-byte plane rows against two runs of 63 bytes.
    p.bytesPerLine = 0xFFFF;
    p.yMax = 0xFFFF;
    p.encoded = {0xFF, 0x11, 0xFF, 0x22};
    cases["pcx_huge_plane_rows.pcx"] = p.Build();
    Pcx mono;
    mono.bits = 1;
    mono.planes = 2;
    mono.xMax = 20;
    mono.yMax = 2;
    mono.bytesPerLine = 2;
    // 0xCC 0x5A spans all 12 bytes of 3 rows x 2 planes x 2 bytes, so one run covers every row; a
    // stray 0x01 follows.
    mono.encoded = {0xCC, 0x5A, 0x01};
    cases["pcx_two_planes_run_across_rows.pcx"] = mono.Build();
    Pcx pal;
    pal.xMax = 3;
    pal.bytesPerLine = 4;
    pal.encoded = {0xC4, 0x09};
    // After the one row's run of four 9s, the signature byte is followed by only three palette
    // bytes.
    pal.trailer = {12, 1, 2, 3};
    cases["pcx_palette_truncated.pcx"] = pal.Build();
    pal.bits = 5;
    cases["pcx_five_bits.pcx"] = pal.Build();
}

void AddSmall(std::map<std::string, Bytes>& cases) {
    // 128 one-bit pixels make 16 bytes a row, so 160 bytes fill 10 rows.
    cases["wbmp_128x10.wbmp"] = Wbmp(128, 10, Bytes(160, 0x5A));
    // Type and fixed header 0, then two five-byte integers whose 4 + 4 x 7 value bits are all set,
    // giving 0xFFFFFFFF for width and height, then one data byte.
    cases["wbmp_huge_integers.wbmp"] = {0x00, 0x00, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F,
                                        0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 1};
    // Every byte carries the continuation bit, so the first integer never ends.
    cases["wbmp_endless_integer.wbmp"] = Bytes(64, 0x80);
    cases["ska_3x2.ska"] = Ska(3, 2, Ramp(256, 3), {0, 1, 2, 3, 4, 5});
    // 777 bytes of header and palette plus 3 pixel bytes make 780, within the 800 kept, so the
    // file holds 3 of the 98301 pixels its header claims.
    cases["ska_truncated_pixels.ska"] = Cut(Ska(0x7FFF, 3, Ramp(256, 3), {1, 2, 3}), 800);
}

void AddIcons(std::map<std::string, Bytes>& cases) {
    Bytes mask(4 * 4, 0);
    mask[0] = 0xF0;
    // A 4-bit 4 x 4 entry with 16 palette entries and a 32-bit 2 x 2 entry without one, each
    // followed by a mask of 4-byte rows.
    cases["ico_4bit_masked.ico"] = Icon({{4, 4, IconBitmap(4, 4, 4, Ramp(16, 4), Bytes(16, 0x12), mask)},
                                         {2, 2, IconBitmap(2, 2, 32, {}, Bytes(16, 7), Bytes(8, 0xFF))}});
    cases["ico_colors_used_huge.ico"] =
        Icon({{4, 4, IconBitmap(4, 4, 8, Ramp(4, 4), Bytes(16, 3), mask, 0xFFFFFFFF)}});
    Bytes offsetFar = Icon({{4, 4, IconBitmap(4, 4, 24, {}, Bytes(48, 1), mask)}}, 2);
    // The first directory entry's offset field lies after the 6 header bytes and 12 bytes into the
    // entry.
    bmptest::Set32(offsetFar, 6 + 12, 0xFFFFFFF0);
    cases["cur_offset_beyond.ico"] = offsetFar;
    Png png;
    png.width = 2;
    png.height = 2;
    png.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    png.rows = {Bytes(8, 0x80), Bytes(8, 0x40)};
    cases["ico_png_entry.ico"] = Icon({{0, 0, png.Build()}});
    // 40 bytes keep the 8-byte signature, the 25-byte IHDR chunk and 7 bytes of the next chunk.
    cases["ico_png_entry_damaged.ico"] = Icon({{0, 0, Cut(png.Build(), 40)}});
}

void AddGif(std::map<std::string, Bytes>& cases) {
    GifFrame a;
    a.width = 5;
    a.height = 9;
    a.interlaced = true;
    a.minimumCodeSize = 4;
    for (int i = 0; i < 45; ++i) a.pixels.push_back(uint8_t(i % 16));
    a.control = true;
    a.disposal = 3;
    a.transparent = 2;
    GifFrame b = a;
    b.left = 1;
    b.top = 2;
    b.width = 3;
    b.height = 3;
    b.interlaced = false;
    b.disposal = 2;
    b.pixels = Bytes(9, 4);
    b.localTable = Ramp(4, 3);
    b.minimumCodeSize = 2;
    GifFrame c = b;
    c.pixels = Bytes(9, 1);
    // Frame a fills the 5 x 9 screen interlaced with disposal 3; b and c cover the 3 x 3 area at
    // (1, 2) with disposal 2, all keyed on index 2.
    cases["gif_frames_disposal_2_3.gif"] = Gif(5, 9, Ramp(16, 3), {a, b, c});
    GifFrame small;
    small.width = 2;
    small.height = 2;
    small.localTable = Ramp(4, 3);
    small.pixels = {0, 1, 2, 3};
    GifFrame far = small;
    far.left = 3;
    far.top = 3;
    // No global table; each frame brings four colours, and far's 2 x 2 at (3, 3) ends exactly at
    // the 5 x 5 screen edge.
    cases["gif_true_colour.gif"] = Gif(5, 5, {}, {small, far, small});
    cases["gif_screen_zero.gif"] = Gif(0, 0, Ramp(4, 3), {small});
    // A 4 x 1 screen whose flags 0x81 declare a four-entry global table.
    Bytes bad = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 1, 0, 0x81, 0, 0};
    Bytes table = Ramp(4, 3);
    bad.insert(bad.end(), table.begin(), table.end());
    // A comment extension and a NETSCAPE2.0 application extension, each closed by a zero block.
    bad.insert(bad.end(), {0x21, 0xFE, 3,   'a', 'b', 'c', 0,   0x21, 0xFF, 11, 'N', 'E', 'T',
                           'S',  'C',  'A', 'P', 'E', '2', '.', '0',  3,    1,  0,   0,   0});
    // A 4 x 1 frame with three bytes of codes, then a 4 x 0 interlaced frame with one.
    bad.insert(bad.end(), {',', 0,   0, 0, 0, 4, 0, 1, 0, 0, 2,    3, 0xCC, 0xFF, 0xFF,
                           0,   ',', 0, 0, 0, 0, 4, 0, 0, 0, 0x40, 2, 1,    0x44, 0});
    // A 0 x 1 frame with minimum code size 12, whose clear code would be 4096, then the trailer.
    bad.insert(bad.end(), {',', 0, 0, 0, 0, 0, 0, 1, 0, 0, 12, 1, 0xFF, 0, ';'});
    cases["gif_bad_codes_empty_frames.gif"] = bad;
    GifFrame big;
    big.width = 64;
    big.height = 64;
    big.minimumCodeSize = 8;
    for (int i = 0; i < 64 * 64; ++i) big.pixels.push_back(uint8_t((i * 37) ^ (i >> 5)));
    // 13 header bytes and a 768-byte table leave 119 of the 900 bytes for the descriptor, code
    // size and the start of the data.
    cases["gif_truncated_big.gif"] = Cut(Gif(64, 64, Ramp(256, 3), {big}), 900);
}

void AddPng(std::map<std::string, Bytes>& cases) {
    Png grey;
    grey.width = 5;
    grey.height = 5;
    grey.colorType = PNG_COLOR_TYPE_GRAY;
    grey.bitDepth = 2;
    grey.interlaced = true;
    // Five 2-bit pixels take 2 bytes a row: 0x1B 0xC0 holds 0, 1, 2, 3, 3, and grey 2 is the
    // transparent key.
    grey.rows = std::vector<Bytes>(5, Bytes{0x1B, 0xC0});
    grey.hasTransColor = true;
    grey.transColor.gray = 2;
    cases["png_grey2_interlaced_key.png"] = grey.Build();
    Png rgba;
    rgba.width = 3;
    rgba.height = 2;
    rgba.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    rgba.bitDepth = 16;
    rgba.interlaced = true;
    // 3 pixels x 4 samples x 2 bytes give 24-byte rows; pHYs declares an aspect of 0x7FFFFFFF to
    // 1.
    rgba.rows = std::vector<Bytes>(2, Ramp(24, 1));
    rgba.phys = true;
    rgba.physX = 0x7FFFFFFF;
    rgba.physY = 1;
    cases["png_rgba16_interlaced_phys.png"] = rgba.Build();
    Png pal;
    pal.width = 4;
    pal.height = 1;
    pal.colorType = PNG_COLOR_TYPE_PALETTE;
    pal.bitDepth = 4;
    pal.palette = Ramp(3, 3);
    pal.transAlpha = {0, 128};
    // Indices 0, 1, 2 and 15 against three palette entries and two tRNS alphas.
    pal.rows = {{0x01, 0x2F}};
    cases["png_palette_short_trns.png"] = pal.Build();
    Png rgb;
    rgb.width = 40;
    rgb.height = 40;
    rgb.rows = std::vector<Bytes>(40, Ramp(120, 1));
    // 80 bytes keep the 33 bytes of signature and IHDR and 47 more of the 40 rows of 120 bytes.
    cases["png_rgb_truncated.png"] = Cut(rgb.Build(), 80);
}

// Keyed by name, so files come out sorted and a repeated name keeps the last bytes assigned.
std::map<std::string, Bytes> CodecCorpusCases() {
    std::map<std::string, Bytes> cases;
    AddTga(cases);
    AddPcx(cases);
    AddSmall(cases);
    AddIcons(cases);
    AddGif(cases);
    AddPng(cases);
    return cases;
}

std::filesystem::path CorpusDir() { return KF_CODEC_CORPUS_DIR; }

TEST(CorpusReplay, CodecFilesMatchTheirWriter) {
    for (const auto& [name, bytes] : CodecCorpusCases()) {
        // Files written through libpng depend on its compressor's version:
        // only their presence is checked.
        if (name.find("png") != std::string::npos) {
            EXPECT_TRUE(std::filesystem::exists(CorpusDir() / name)) << name;
            continue;
        }
        // A missing file reads as empty and so fails the comparison as stale.
        std::ifstream in(CorpusDir() / name, std::ios::binary);
        Bytes stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(stored, bytes) << name << " is stale: regenerate the corpus";
    }
}

TEST(CorpusReplay, DISABLED_WriteCodecCorpus) {
    std::filesystem::create_directories(CorpusDir());
    for (const auto& [name, bytes] : CodecCorpusCases()) {
        // Existing files are overwritten; files no case produces any more stay in the directory.
        std::ofstream out(CorpusDir() / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

}  // namespace
