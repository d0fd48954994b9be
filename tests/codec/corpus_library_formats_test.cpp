// Tricky JPEG, TIFF, JBIG and JPEG 2000 family files for the committed
// corpus (replayed by CorpusReplay, seeds for the fuzzer). They are made
// through the libraries' encoders, so they are written once and committed
// rather than compared byte for byte with a later library's output.
//
// Regenerate after changing a case:
//   test_codec --gtest_also_run_disabled_tests --gtest_filter='*WriteLibraryCorpus*'
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/codec/exif_builder.h"
#include "tests/codec/library_writers.h"

#ifndef KF_CODEC_CORPUS_DIR
// Fallback when the build defines no directory; the BMP corpus test uses the same macro and
// default, so both sets of cases share one directory.
#define KF_CODEC_CORPUS_DIR "tests/codec/corpus"
#endif

namespace {

using libwriters::Bytes;

// Keeps the first keep bytes of its own copy, or all of them when keep is larger, so cutting a
// 10-byte case at 300 returns all 10 and leaves the source case in the map untouched.
Bytes Cut(Bytes b, size_t keep) {
    b.resize(keep < b.size() ? keep : b.size());
    return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The spec is changed step by step and never reset, so each case inherits earlier fields:
// jpeg_exif_loop.jpg is still 17 x 9 with density unit 0, x density 0 and y density 65535.
void AddJpeg(std::map<std::string, Bytes>& cases) {
    libwriters::JpegSpec spec;
    spec.width = 17;
    spec.height = 9;
    cases["jpeg_rgb.jpg"] = libwriters::WriteJpeg(spec);
    // Cut from the RGB case already stored, so the file is exactly the first half of those bytes.
    cases["jpeg_truncated.jpg"] = Cut(cases["jpeg_rgb.jpg"], cases["jpeg_rgb.jpg"].size() / 2);
    spec.components = 4;
    cases["jpeg_cmyk.jpg"] = libwriters::WriteJpeg(spec);
    spec.components = 1;
    spec.densityUnit = 0;
    spec.xDensity = 0;
    spec.yDensity = 65535;
    cases["jpeg_grey_density.jpg"] = libwriters::WriteJpeg(spec);
    spec.components = 3;
    spec.subsample = true;
    // Each directory's 0x8769 entry holds the number passed as the other directory's last
    // argument, 26 and 8, so a reader that treats them as positions cycles between the two.
    exiftest::Tiff loop(true);
    loop.AddDirectory({{0x8769, 4, 1, loop.U32(26)}, {0x011A, 5, 1, loop.U32(0xFFFFFF00)}}, 8);
    loop.AddDirectory({{0x8769, 4, 1, loop.U32(8)}, {0x9286, 7, 3, {' ', ' ', ' '}}, {0x0128, 3, 1, loop.U16(5)}}, 26);
    spec.markers = {{0xE1, loop.Content()}, {0xFE, {'\r', '\n', 0, 0x7F}}};
    cases["jpeg_exif_loop.jpg"] = libwriters::WriteJpeg(spec);
    // Counts and values sit at or just under the 32-bit limit, so summing an offset and a length
    // taken from them wraps.
    exiftest::Tiff wild(false);
    wild.AddDirectory({{0x010F, 2, 0xFFFFFFFF, wild.U32(0xFFFFFFF0)},
                       {0x829A, 10, 1, wild.U32(0x7FFFFFF0)},
                       {0x9286, 7, 2, {'A', 'S'}},
                       {0xA005, 4, 1, wild.U32(0xFFFFFFFF)}},
                      0xFFFF);
    spec.markers = {{0xE1, wild.Content(0xFFFFFFFF)}};
    cases["jpeg_exif_wild_offsets.jpg"] = libwriters::WriteJpeg(spec);
    // The marker carries the four characters and nothing after them.
    spec.markers = {{0xE1, Text("Exif")}};
    cases["jpeg_exif_short.jpg"] = libwriters::WriteJpeg(spec);
    // Uses a default spec, not the mutated one. After 0xFF 0xC0 come two length bytes and one
    // precision byte, so i + 5 and i + 7 are the high bytes of height and width; the bound keeps i
    // + 8 in range, and only the first frame header is changed.
    Bytes big = libwriters::WriteJpeg(libwriters::JpegSpec{});
    for (size_t i = 0; i + 8 < big.size(); ++i)
        if (big[i] == 0xFF && big[i + 1] == 0xC0) {
            big[i + 5] = big[i + 7] = 0xFF;
            break;
        }
    cases["jpeg_huge_frame.jpg"] = big;
    // Nine 0xFF fill bytes, then a 0xE0 segment whose length 2 counts only its own length field;
    // the file ends there with no frame.
    Bytes padded = {0xFF, 0xD8};
    padded.insert(padded.end(), 9, 0xFF);
    padded.insert(padded.end(), {0xE0, 0x00, 0x02});
    cases["jpeg_padding.jpg"] = padded;
}

// Every TIFF case starts from a fresh page whose TiffLineBytes(p) * h bytes are 0x5A; a case that
// then changes samples must refill data, as the alpha and RGB cases do.
libwriters::TiffPage Grey(uint32_t w, uint32_t h, uint16_t bits) {
    libwriters::TiffPage p;
    p.width = w;
    p.height = h;
    p.bits = bits;
    p.data.assign(libwriters::TiffLineBytes(p) * h, 0x5A);
    return p;
}

void AddTiff(std::map<std::string, Bytes>& cases) {
    auto g = Grey(7, 5, 16);
    cases["tiff_grey16.tif"] = libwriters::WriteTiff({g});
    g = Grey(7, 5, 12);
    g.orientation = ORIENTATION_LEFTBOT;
    cases["tiff_grey12_turned.tif"] = libwriters::WriteTiff({g});
    g = Grey(33, 17, 8);
    // 33 x 17 in 16 x 16 tiles gives a 3 x 2 grid whose right and bottom tiles overhang the
    // picture.
    g.tileWidth = g.tileLength = 16;
    cases["tiff_tiled.tif"] = libwriters::WriteTiff({g});
    g = Grey(33, 17, 16);
    g.tileWidth = g.tileLength = 16;
    cases["tiff_tiled16.tif"] = libwriters::WriteTiff({g});
    cases["tiff_tiled_truncated.tif"] = Cut(cases["tiff_tiled.tif"], 300);
    g = Grey(5, 3, 16);
    g.photometric = PHOTOMETRIC_PALETTE;
    g.colormap.assign(3 * 65536, 0x8000);
    cases["tiff_palette16.tif"] = libwriters::WriteTiff({g});
    g = Grey(4, 2, 8);
    g.samples = 4;
    g.photometric = PHOTOMETRIC_CIELAB;
    g.extraSample = EXTRASAMPLE_ASSOCALPHA;
    g.data.assign(libwriters::TiffLineBytes(g) * 2, 0x90);
    cases["tiff_lab_alpha.tif"] = libwriters::WriteTiff({g});
    g = Grey(4, 2, 16);
    g.samples = 2;
    g.extraSample = EXTRASAMPLE_UNASSALPHA;
    g.data.assign(libwriters::TiffLineBytes(g) * 2, 0x33);
    cases["tiff_grey_alpha16.tif"] = libwriters::WriteTiff({g});
    g = Grey(6, 4, 8);
    g.samples = 3;
    g.photometric = PHOTOMETRIC_RGB;
    g.compression = COMPRESSION_LZW;
    g.data.assign(libwriters::TiffLineBytes(g) * 4, 0x21);
    cases["tiff_rgb_lzw_two_pages.tif"] = libwriters::WriteTiff({g, Grey(3, 3, 1)});
    cases["tiff_rgb_truncated.tif"] = Cut(cases["tiff_rgb_lzw_two_pages.tif"], 40);
    Bytes huge = libwriters::WriteTiff({Grey(2, 2, 8)});
    // Width and length tags far beyond the data (first two entries).
    const size_t ifd = huge[4] | (huge[5] << 8);
    // ifd is the low two bytes of the little-endian first-directory offset; entries are 12 bytes
    // after a 2-byte count with the value 8 bytes in, so with the directory at 8 the bytes changed
    // are 18, 19, 30 and 31.
    for (size_t e : {ifd + 2 + 8, ifd + 14 + 8}) huge[e] = huge[e + 1] = 0xFF;
    cases["tiff_huge_dimensions.tif"] = huge;
}

void AddJbig(std::map<std::string, Bytes>& cases) {
    Bytes plane(3 * 11, 0x6C);
    cases["jbig_plain.jbg"] = libwriters::WriteJbig(20, 11, {plane});
    cases["jbig_two_planes.jbg"] = libwriters::WriteJbig(20, 11, {plane, plane});
    cases["jbig_truncated.jbg"] = Cut(cases["jbig_plain.jbg"], 24);
    Bytes huge = cases["jbig_plain.jbg"];
    huge[5] = huge[9] = 0xFF;
    cases["jbig_huge_header.jbg"] = huge;
}

// The spec is again changed cumulatively, so j2k_signed_four.jpc also keeps jp2 false, lossless
// true and precision 8; the text and byte cases after it use no library.
void AddJpeg2000(std::map<std::string, Bytes>& cases) {
    libwriters::J2kSpec spec;
    cases["j2k_rgb.jp2"] = libwriters::WriteJ2k(spec);
    cases["j2k_truncated.jp2"] = Cut(cases["j2k_rgb.jp2"], cases["j2k_rgb.jp2"].size() * 3 / 4);
    spec.jp2 = false;
    spec.lossless = false;
    cases["j2k_lossy.jpc"] = libwriters::WriteJ2k(spec);
    spec.components = 1;
    spec.precision = 12;
    spec.lossless = true;
    cases["j2k_grey12.jpc"] = libwriters::WriteJ2k(spec);
    spec.components = 3;
    spec.precision = 8;
    spec.dx1 = spec.dy1 = 2;
    cases["j2k_subsampled.jpc"] = libwriters::WriteJ2k(spec);
    spec.isSigned = true;
    spec.dx1 = spec.dy1 = 1;
    spec.components = 4;
    cases["j2k_signed_four.jpc"] = libwriters::WriteJ2k(spec);
    cases["pnm_huge.ppm"] = Text("P6 65535 65535 255\n");
    cases["pnm_text_overflow.pgm"] = Text("P2 2 1 65535 99999999999 7");
    // 33 one-bit pixels pad to 5 bytes a row, so two rows need 10 bytes, and only one follows.
    cases["pnm_bitmap_short.pbm"] = Text("P4 33 2\n\x01");
    Bytes ras = {0x59, 0xA6, 0x6A, 0x95, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3,
                 9, 9, 9, 0, 1, 2, 0};
    cases["ras_map_short.ras"] = ras;
    cases["pgx_signed32.pgx"] = Text("PG LM -31 2 1\n\xFF\xFF\xFF\xFF\x00\x00\x00\x80");
    cases["pgx_bad_sizes.pgx"] = Text("PG ML +0 4294967295 1\n");
}

// Keyed by file name, so a later case reusing a name replaces the earlier one; the writer and the
// presence check both build their lists here.
std::map<std::string, Bytes> LibraryCorpusCases() {
    std::map<std::string, Bytes> cases;
    AddJpeg(cases);
    AddTiff(cases);
    AddJbig(cases);
    AddJpeg2000(cases);
    return cases;
}

TEST(CorpusReplay, DISABLED_WriteLibraryCorpus) {
    const std::filesystem::path dir = KF_CODEC_CORPUS_DIR;
    std::filesystem::create_directories(dir);
    for (const auto& [name, bytes] : LibraryCorpusCases()) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// Checks only that each name is a regular file in the directory; the bytes are not compared.
TEST(CorpusReplay, LibraryCorpusIsCommitted) {
    const std::filesystem::path dir = KF_CODEC_CORPUS_DIR;
    for (const auto& [name, bytes] : LibraryCorpusCases())
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / name)) << name << " is missing: regenerate the corpus";
}

}  // namespace
