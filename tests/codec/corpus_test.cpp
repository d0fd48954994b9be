// The committed corpus of tricky pictures: written by this file's own
// writer, replayed by CTest and used as the fuzzer's seed corpus.
//
// Regenerate after changing a case:
//   test_codec --gtest_also_run_disabled_tests --gtest_filter='*WriteCorpus*'
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ckimage/ck_image.h"
#include "tests/codec/bmp_writer.h"

#ifndef KF_CODEC_CORPUS_DIR
// Same default as the library corpus file, so both write to one directory.
#define KF_CODEC_CORPUS_DIR "tests/codec/corpus"
#endif

namespace {

using bmptest::Bmp;
using bmptest::Bytes;

// Gives a ramp palette of 1 << bits entries, 2, 16 or 256 for 1, 4 and 8 bits; compression 1 and 2
// below are RLE8 and RLE4.
Bmp Indexed(int bits, int w, int h, uint32_t compression, Bytes pixels) {
    Bmp b;
    b.width = w;
    b.height = h;
    b.bits = static_cast<uint16_t>(bits);
    b.compression = compression;
    b.palette = bmptest::RampPalette(1 << bits);
    b.pixels = std::move(pixels);
    return b;
}

// Each Build() takes the fields as they stand at that moment, so in the shared blocks a later
// change reaches only the cases built after it.
std::map<std::string, Bytes> CorpusCases() {
    std::map<std::string, Bytes> cases;
    // Plain pictures: seeds that reach every pixel path.
    cases["plain_1bit.bmp"] = Indexed(1, 9, 2, 0, Bytes(8, 0xA5)).Build();
    cases["plain_4bit_topdown.bmp"] = Indexed(4, 3, -2, 0, {0x12, 0x30, 0, 0, 0x45, 0x60, 0, 0}).Build();
    cases["plain_8bit.bmp"] = Indexed(8, 2, 2, 0, {1, 2, 0, 0, 3, 4, 0, 0}).Build();
    {
        Bmp b;
        b.width = 2;
        b.height = 1;
        b.pixels = {1, 2, 3, 4, 5, 6, 0, 0};
        cases["plain_24bit.bmp"] = b.Build();
        b.bits = 32;
        b.pixels = {1, 2, 3, 0x80, 4, 5, 6, 0};
        cases["alpha_32bit.bmp"] = b.Build();
        // Three 16-bit pixels are 6 bytes, padded to 8; the earlier pixels are overwritten.
        b.bits = 16;
        b.width = 3;
        b.pixels = {0xFF, 0x7F, 0x1F, 0x00, 0x00, 0x7C, 0, 0};
        cases["odd_width_16bit.bmp"] = b.Build();
        b.compression = 3;
        b.masks = Bytes(12, 0);
        cases["bitfields_zero_masks.bmp"] = b.Build();
        b.masks.clear();
        bmptest::Put32(b.masks, 0xFFFF);
        bmptest::Put32(b.masks, 0xFFFF);
        bmptest::Put32(b.masks, 0xFFFF);
        cases["bitfields_wide_masks.bmp"] = b.Build();
        // A 4 x 3 32-bit picture needs 48 bytes and only 3 are given; compression 3 and the wide
        // masks carry over.
        b.bits = 32;
        b.width = 4;
        b.height = 3;
        b.pixels = {1, 2, 3};
        cases["truncated_32bit_bitfields.bmp"] = b.Build();
    }
    // Run-length streams that push outside the picture.
    cases["rle8_delta_past_end.bmp"] =
        Indexed(8, 3, 2, 1, {0x00, 0x02, 0xFF, 0xFF, 0x05, 0x07, 0x00, 0x02, 0xFF, 0xFF, 0x00, 0x09, 1, 2, 3}).Build();
    // Three 00 00 end-of-line escapes move past both rows of a two-row picture, then FF 01 asks
    // for 255 pixels on a row two wide, and FF 02 repeats that after another end of line.
    cases["rle8_rows_beyond_height.bmp"] =
        Indexed(8, 2, 2, 1, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x00, 0x00, 0xFF, 0x02}).Build();
    // 03 12 is a three-pixel run; 00 09 starts an absolute run of nine 4-bit pixels needing 5
    // bytes, yet only 0x34 follows.
    cases["rle4_truncated_absolute.bmp"] = Indexed(4, 5, 2, 2, {0x03, 0x12, 0x00, 0x09, 0x34}).Build();
    // A one-pixel run leaves x at 1, inside a byte; the delta 03 00 moves to x = 4, the end of the
    // row, where a three-pixel run follows before 00 01.
    cases["rle4_delta_half_byte.bmp"] =
        Indexed(4, 4, 2, 2, {0x01, 0x10, 0x00, 0x02, 0x03, 0x00, 0x03, 0x45, 0x00, 0x01}).Build();
    // Headers with hostile counts and offsets.
    {
        Bmp b = Indexed(8, 2, 2, 0, {1, 2, 0, 0, 3, 4, 0, 0});
        b.colorsUsed = 0xFFFFFFFF;
        cases["colors_used_huge.bmp"] = b.Build();
        b.colorsUsed = 300;
        b.pixelOffsetZero = true;
        cases["colors_used_300.bmp"] = b.Build();
    }
    {
        Bytes b = Indexed(8, 2, 2, 0, {1, 2, 0, 0}).Build();
        bmptest::Set32(b, 10, 0x7FFFFFF0);  // pixel offset far beyond the data
        cases["pixel_offset_beyond.bmp"] = b;
    }
    {
        Bmp b;
        b.imageSize = 0xFFFFFFFF;
        b.width = 1;
        b.height = 1;
        b.pixels = {1, 2, 3, 0, 4, 5, 6, 0};
        Bytes bytes = b.Build();
        bmptest::Set32(bytes, 14, 0xFFFFFFF0);  // header size
        cases["header_size_huge.bmp"] = bytes;
    }
    {
        // A header size of its own whose stated size overflows 64 bits.
        Bmp b;
        // Width times height times bits is about 2^31 x 2^31 x 2^16 = 2^78, past 64 bits.
        b.headerSize = 80;
        b.bits = 0xFFFF;
        b.width = 0x7FFFFFFF;
        b.height = 0x7FFFFFFF;
        b.imageSize = 0xFFFFFFFF;
        b.pixels = {1, 2, 3, 4};
        cases["other_header_size_overflow.bmp"] = b.Build();
    }
    {
        Bmp b;
        b.headerSize = 12;
        b.bits = 8;
        b.width = 1;
        b.height = 1;
        cases["core_header_short.bmp"] = b.Build();
    }
    {
        Bmp b;
        // No file header, so the data starts at the information header; 17 one-bit pixels pad to 4
        // bytes a row, 8 for two rows.
        b.fileHeader = false;
        b.bits = 1;
        b.width = 17;
        b.height = -2;
        b.palette = bmptest::RampPalette(2);
        b.pixels = Bytes(8, 0x5A);
        cases["bare_dib_topdown_1bit.bmp"] = b.Build();
    }
    {
        Bmp b;
        b.xPelsPerMeter = INT32_MAX;
        b.yPelsPerMeter = INT32_MIN;
        b.pixels = {1, 2, 3, 0};
        cases["resolution_extreme.bmp"] = b.Build();
    }
    // Sizes at and past the memory limit.
    {
        Bmp b;
        b.bits = 1;
        b.width = 1;
        // Each one-pixel row pads to 4 bytes, so the rows take 5.2e9 bytes though the pixels are
        // 1.3e9 bits, about 162 MB.
        b.height = 1300000000;  // small by the pixel estimate, huge in padded rows
        cases["tall_1bit_padded_rows.bmp"] = b.Build();
        b.width = 0x7FFFFFFF;
        // A negative height means top-down rows, and its size 2^31 does not fit a positive int32.
        b.height = INT32_MIN;
        cases["extreme_dimensions.bmp"] = b.Build();
        b.width = 2;
        b.height = 2;
        b.bits = 0;
        b.pixels = {1, 2, 3, 4};
        cases["bit_count_zero.bmp"] = b.Build();
        b.bits = 7;
        cases["bit_count_seven.bmp"] = b.Build();
    }
    return cases;
}

std::filesystem::path CorpusDir() { return KF_CODEC_CORPUS_DIR; }

// An unopenable path yields an empty buffer, so a missing committed file shows up in
// CommittedFilesMatchTheWriter as a mismatch.
Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes every way the library offers and exports an accepted picture
// into a buffer of exactly the needed size.
void Exercise(Bytes data) {
    // Format 0 tries every codec and 1 forces BMP; escape -1 asks for dimensions only and leaves
    // no DIB header, so export runs only with escape 0.
    for (uint32_t format : {0u, 1u}) {
        for (int32_t escape : {0, -1}) {
            CkImage img;
            img.StoreEscape(escape);
            if (!img.Decode(data.data(), static_cast<uint32_t>(data.size()), format)) continue;
            if (!img.DibHeader()) continue;
            // size_t first so the product is taken in 64 bits; 70000 x 70000 x 4 would overflow
            // 32.
            std::vector<uint8_t> out(size_t{img.Width()} * img.Height() * 4);
            img.ExportBGRA(out.data(), static_cast<int32_t>(img.Width() * 4));
        }
    }
}

// The files of the corpus the trial decode (any format, no escape picture)
// refuses; every other file decodes (so a new file that is refused must be
// listed here).
const std::set<std::string> kRefused = {
    "bitfields_zero_masks.bmp",   "core_header_short.bmp",
    "extreme_dimensions.bmp",     "ico_png_entry_damaged.ico",  "j2k_subsampled.jpc",
    "j2k_truncated.jp2",          "jbig_huge_header.jbg",       "jbig_truncated.jbg",
    "jbig_two_planes.jbg",        "jpeg_huge_frame.jpg",        "jpeg_padding.jpg",
    "other_header_size_overflow.bmp", "pcx_huge_plane_rows.pcx", "pgx_bad_sizes.pgx",
    "pgx_signed32.pgx",           "png_rgb_truncated.png",      "pnm_bitmap_short.pbm",
    "pnm_huge.ppm",               "pnm_text_overflow.pgm",      "tall_1bit_padded_rows.bmp",
    "tga_packed_run_truncated.tga", "tga_wide_truncated.tga",   "tiff_huge_dimensions.tif",
    "tiff_rgb_truncated.tif",     "tiff_tiled_truncated.tif",   "wbmp_endless_integer.wbmp",
    "wbmp_huge_integers.wbmp",
};

// Replays every regular file present, from both writers and any others; refused counts listed
// files actually found, so a listed file absent from the directory fails the last check.
TEST(CorpusReplay, EveryFileDecodesSafely) {
    ASSERT_TRUE(std::filesystem::is_directory(CorpusDir())) << CorpusDir();
    int files = 0, refused = 0;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusDir())) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        Bytes data = ReadFile(entry.path());
        CkImage img;
        const bool decodes = img.Decode(data.data(), static_cast<uint32_t>(data.size()), 0);
        const bool expectRefused = kRefused.count(name) != 0;
        EXPECT_EQ(decodes, !expectRefused) << (decodes ? "decodes" : "refused: ") << img.LastError();
        if (!decodes) {
            // A refusal must leave a non-empty error.
            EXPECT_STRNE(img.LastError(), "");
        }
        refused += expectRefused;
        Exercise(std::move(data));
        ++files;
    }
    EXPECT_GE(files, static_cast<int>(CorpusCases().size()));
    EXPECT_EQ(refused, static_cast<int>(kRefused.size())) << "a refused file is missing";
}

// Compares each case byte for byte with its committed file.
TEST(CorpusReplay, CommittedFilesMatchTheWriter) {
    for (const auto& [name, bytes] : CorpusCases())
        EXPECT_EQ(ReadFile(CorpusDir() / name), bytes) << name << " is stale: regenerate the corpus";
}

TEST(CorpusReplay, DISABLED_WriteCorpus) {
    std::filesystem::create_directories(CorpusDir());
    for (const auto& [name, bytes] : CorpusCases()) {
        std::ofstream out(CorpusDir() / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

}  // namespace
