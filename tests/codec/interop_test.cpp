// The interop corpus: pictures written by independent tools (an image
// editor's converter, a Python imaging library, a video tool's image
// encoders, libtiff, netpbm, OpenJPEG, JBIG-KIT), each compared with the
// reference decode of the same file made by the writing tool or another
// independent decoder (tests/codec/interop/regenerate.py makes both).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ckimage/ck_image.h"

#ifndef KF_CODEC_CORPUS_DIR
// Path used when the build does not define its own corpus location.
#define KF_CODEC_CORPUS_DIR "tests/codec/corpus"
#endif

namespace {

// The interop folder sits beside the corpus folder, reached through "..", with files/ and
// reference/ under it.
const std::string kInteropDir = KF_CODEC_CORPUS_DIR "/../interop";

using Bytes = std::vector<uint8_t>;

// One file: its name, the format id the trial decode leaves, its size, the
// largest difference allowed per colour channel and for alpha (kOpaque: the
// decode has no alpha, every pixel must come out opaque), and why a
// difference is expected where one is.
struct Interop {
    // Name under files/; the reference decode has the same name plus .rgba under reference/.
    const char* file;
    // Compared with Format() after a decode started with CKIMAGE_FORMAT_UNKNOWN; it is 0 for the
    // rows marked with the grey JPEG 2000 family reason.
    uint32_t format;
    // Size as decoded, after any orientation stored in the file is applied; the TIFF orientations
    // 5 to 8 swap the axes, which is why 23 x 17 pictures appear as 17 x 23.
    uint32_t width, height;
    // Largest absolute difference allowed in any single channel of any pixel; alpha may instead be
    // kOpaque.
    int colour, alpha;
    // Shown in the failure trace; an empty string adds nothing.
    const char* why;
};

// CheckFile compares alpha against 255 for this value, and max(alpha, 0) turns it into a tolerance
// of 0.
constexpr int kOpaque = -1;
constexpr int kLossy = 6;    // another decoder's IDCT, upsampling or colour conversion
constexpr int kHighByte = 1;  // 16-bit samples keep their high byte, the reference rounds
// 5- and 6-bit fields widen by a shift (v << 3, v << 2); the reference
// repeats the high bits in the low ones.
constexpr int kShifted = 7;
// For the kShifted rows: a 5-bit 31 widens to 31 << 3 = 248 where the reference gives 255, a gap
// of 7; a 6-bit 63 gives 252, a gap of 3.
constexpr const char* kWidening = "16-bit fields widened by a shift, the reference repeats the high bits";
// Given with kOpaque on the rows where a 16-bit bit-field file has an alpha field.
constexpr const char* kNoBitFieldAlpha =
    "16-bit bit-field files get no alpha plane; the reference widens the opaque alpha field by a shift";
// Rows with this reason expect format id 0.
constexpr const char* kJasGrey = "grey JPEG 2000 family pictures keep the caller's format id, 0 in a trial decode";

// One row per file in interop/files; TableCoversTheFolder fails when a file is added or removed
// without its row.
const Interop kCorpus[] = {
    {"bmp_16bit_1555_magick.bmp", CKIMAGE_FORMAT_BMP, 23, 17, kShifted, kOpaque,
     "16-bit fields widened by a shift, the reference repeats the high bits; 16-bit bit-field files get no "
     "alpha plane"},
    {"bmp_16bit_444_ffmpeg.bmp", CKIMAGE_FORMAT_BMP, 23, 17, 0, 0, ""},
    {"bmp_16bit_4444_magick.bmp", CKIMAGE_FORMAT_BMP, 23, 17, 0, kOpaque, kNoBitFieldAlpha},
    {"bmp_16bit_555_ffmpeg.bmp", CKIMAGE_FORMAT_BMP, 23, 17, kShifted, 0, kWidening},
    {"bmp_16bit_565_ffmpeg.bmp", CKIMAGE_FORMAT_BMP, 23, 17, kShifted, 0, kWidening},
    {"bmp_16bit_565_v5_magick.bmp", CKIMAGE_FORMAT_BMP, 23, 17, kShifted, 0, kWidening},
    {"bmp_1bit_ffmpeg.bmp", CKIMAGE_FORMAT_BMP, 23, 17, 0, 0, ""},
    {"bmp_1bit_magick.bmp", CKIMAGE_FORMAT_BMP, 23, 17, 0, 0, ""},
    {"bmp_24bit_pillow.bmp", CKIMAGE_FORMAT_BMP, 23, 17, 0, 0, ""},
    {"bmp_24bit_v5_magick.bmp", CKIMAGE_FORMAT_BMP, 23, 17, 0, 0, ""},
    {"bmp_32bit_ffmpeg.bmp", CKIMAGE_FORMAT_BMP, 23, 17, 0, 0, ""},
    {"bmp_32bit_pillow.bmp", CKIMAGE_FORMAT_BMP, 23, 17, 0, 0, ""},
    {"bmp_32bit_v5_magick.bmp", CKIMAGE_FORMAT_BMP, 23, 17, 0, 0, ""},
    {"bmp_4bit_magick.bmp", CKIMAGE_FORMAT_BMP, 23, 17, 0, 0, ""},
    {"bmp_8bit_ffmpeg.bmp", CKIMAGE_FORMAT_BMP, 23, 17, 0, 0, ""},
    {"bmp_8bit_pillow.bmp", CKIMAGE_FORMAT_BMP, 23, 17, 0, 0, ""},
    {"bmp_8bit_rle_magick.bmp", CKIMAGE_FORMAT_BMP, 23, 17, 0, 0, ""},
    {"gif_ffmpeg.gif", CKIMAGE_FORMAT_GIF, 23, 17, 0, 0, ""},
    {"gif_interlaced_magick.gif", CKIMAGE_FORMAT_GIF, 23, 17, 0, 0, ""},
    {"gif_transparent_magick.gif", CKIMAGE_FORMAT_GIF, 23, 17, 0, 0, ""},
    {"gif_transparent_pillow.gif", CKIMAGE_FORMAT_GIF, 23, 17, 0, 0, ""},
    {"ico_8bit_magick.ico", CKIMAGE_FORMAT_ICO, 16, 16, 0, 0, ""},
    {"ico_bmp_entries_magick.ico", CKIMAGE_FORMAT_ICO, 32, 32, 0, 0, ""},
    {"ico_png_entries_pillow.ico", CKIMAGE_FORMAT_ICO, 16, 16, 0, 0, ""},
    {"ico_png_entry_pillow.ico", CKIMAGE_FORMAT_ICO, 32, 32, 0, 0, ""},
    {"j2k_grey_openjpeg.j2k", 0, 23, 17, 0, 0, kJasGrey},
    {"j2k_rgb_lossy_openjpeg.j2k", CKIMAGE_FORMAT_JPC, 23, 17, kLossy, 0, "lossy"},
    {"jbig_bilevel_jbigkit.jbg", CKIMAGE_FORMAT_JBG, 23, 17, 0, 0, ""},
    {"jp2_rgb_openjpeg.jp2", CKIMAGE_FORMAT_JP2, 23, 17, 0, 0, ""},
    {"jp2_rgba_magick.jp2", CKIMAGE_FORMAT_JP2, 23, 17, 0, kOpaque,
     "colour JPEG 2000 gives 24 bits: the conversion to sRGB keeps three components"},
    {"jpeg_baseline_pillow.jpg", CKIMAGE_FORMAT_JPG, 23, 17, kLossy, 0, "lossy"},
    {"jpeg_cmyk_magick.jpg", CKIMAGE_FORMAT_JPG, 23, 17, kLossy, 0, "lossy, CMYK to RGB by another formula"},
    {"jpeg_ffmpeg.jpg", CKIMAGE_FORMAT_JPG, 23, 17, kLossy, 0, "lossy"},
    {"jpeg_grey_pillow.jpg", CKIMAGE_FORMAT_JPG, 23, 17, kLossy, 0, "lossy"},
    {"jpeg_progressive_magick.jpg", CKIMAGE_FORMAT_JPG, 23, 17, kLossy, 0, "lossy"},
    {"jpeg_progressive_pillow.jpg", CKIMAGE_FORMAT_JPG, 23, 17, kLossy, 0, "lossy"},
    {"pcx_24bit_ffmpeg.pcx", CKIMAGE_FORMAT_PCX, 23, 17, 0, 0, ""},
    {"pcx_24bit_magick.pcx", CKIMAGE_FORMAT_PCX, 23, 17, 0, 0, ""},
    {"pcx_24bit_pillow.pcx", CKIMAGE_FORMAT_PCX, 23, 17, 0, 0, ""},
    {"pcx_8bit_magick.pcx", CKIMAGE_FORMAT_PCX, 23, 17, 0, 0, ""},
    {"pcx_8bit_pillow.pcx", CKIMAGE_FORMAT_PCX, 23, 17, 0, 0, ""},
    {"png_bilevel_pillow.png", CKIMAGE_FORMAT_PNG, 23, 17, 0, 0, ""},
    {"png_grey_pillow.png", CKIMAGE_FORMAT_PNG, 23, 17, 0, 0, ""},
    {"png_interlaced_magick.png", CKIMAGE_FORMAT_PNG, 23, 17, 0, 0, ""},
    {"png_palette_trns_pillow.png", CKIMAGE_FORMAT_PNG, 23, 17, 0, 0, ""},
    {"png_rgb48_magick.png", CKIMAGE_FORMAT_PNG, 23, 17, kHighByte, 0, "16-bit samples"},
    {"png_rgb_ffmpeg.png", CKIMAGE_FORMAT_PNG, 23, 17, 0, 0, ""},
    {"png_rgba64_magick.png", CKIMAGE_FORMAT_PNG, 23, 17, kHighByte, kHighByte, "16-bit samples"},
    {"png_rgba_pillow.png", CKIMAGE_FORMAT_PNG, 23, 17, 0, 0, ""},
    {"pnm_p1_plain_netpbm.pbm", 0, 23, 17, 0, 0, kJasGrey},
    {"pnm_p2_plain_netpbm.pgm", 0, 23, 17, 0, 0, kJasGrey},
    {"pnm_p3_plain_netpbm.ppm", CKIMAGE_FORMAT_PNM, 23, 17, 0, 0, ""},
    {"pnm_p4_netpbm.pbm", 0, 23, 17, 0, 0, kJasGrey},
    {"pnm_p5_netpbm.pgm", 0, 23, 17, 0, 0, kJasGrey},
    {"pnm_p6_netpbm.ppm", CKIMAGE_FORMAT_PNM, 23, 17, 0, 0, ""},
    {"psd_cmyk_alpha_rle_magick.psd", CKIMAGE_FORMAT_PSD, 23, 17, kLossy, 0, "CMYK to RGB by another formula"},
    {"psd_cmyk_raw_magick.psd", CKIMAGE_FORMAT_PSD, 23, 17, kLossy, 0, "CMYK to RGB by another formula"},
    {"psd_grey_alpha_rle_magick.psd", CKIMAGE_FORMAT_PSD, 23, 17, 0, 0,
     "the reference is the writer's decode of the file's one layer, which holds the merged pixels"},
    {"psd_grey_rle_magick.psd", CKIMAGE_FORMAT_PSD, 23, 17, 0, 0, ""},
    {"psd_rgb_raw_magick.psd", CKIMAGE_FORMAT_PSD, 23, 17, 0, 0, ""},
    {"psd_rgb_rle_magick.psd", CKIMAGE_FORMAT_PSD, 23, 17, 0, 0, ""},
    {"psd_rgba_raw_magick.psd", CKIMAGE_FORMAT_PSD, 23, 17, 0, 0, ""},
    {"psd_rgba_rle_magick.psd", CKIMAGE_FORMAT_PSD, 23, 17, 0, 0, ""},
    {"ras_24bit_ffmpeg.ras", CKIMAGE_FORMAT_RAS, 23, 17, 0, 0, ""},
    {"ras_24bit_netpbm.ras", CKIMAGE_FORMAT_RAS, 23, 17, 0, 0, ""},
    {"ras_8bit_netpbm.ras", CKIMAGE_FORMAT_RAS, 23, 17, 0, 0, ""},
    {"ras_8bit_palette_ffmpeg.ras", CKIMAGE_FORMAT_RAS, 23, 17, 0, 0, ""},
    {"tga_24bit_bottomup_magick.tga", CKIMAGE_FORMAT_TGA, 23, 17, 0, 0, ""},
    {"tga_24bit_topdown_pillow.tga", CKIMAGE_FORMAT_TGA, 23, 17, 0, 0, ""},
    {"tga_32bit_rle_ffmpeg.tga", CKIMAGE_FORMAT_TGA, 23, 17, 0, 0, ""},
    {"tga_32bit_rle_magick.tga", CKIMAGE_FORMAT_TGA, 23, 17, 0, 0, ""},
    {"tga_32bit_topdown_rle_pillow.tga", CKIMAGE_FORMAT_TGA, 23, 17, 0, 0, ""},
    {"tga_8bit_grey_magick.tga", CKIMAGE_FORMAT_TGA, 23, 17, 0, 0, ""},
    {"tga_8bit_palette_pillow.tga", CKIMAGE_FORMAT_TGA, 23, 17, 0, 0, ""},
    {"tiff_16bit_grey_magick.tif", CKIMAGE_FORMAT_TIF, 23, 17, kHighByte, 0,
     "16-bit samples; every row reaches the top bit, so no row is stretched"},
    {"tiff_16bit_rgb_magick.tif", CKIMAGE_FORMAT_TIF, 23, 17, kHighByte, 0, "16-bit samples"},
    {"tiff_deflate_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_g3_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_g4_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_jpeg_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, kLossy, 0, "lossy"},
    {"tiff_lzw_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_none_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_orient5_grey_magick.tif", CKIMAGE_FORMAT_TIF, 17, 23, 0, 0, ""},
    {"tiff_orient5_rgba_magick.tif", CKIMAGE_FORMAT_TIF, 17, 23, 0, 0, ""},
    {"tiff_orient5_tiled48_grey_lzw_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient5_tiled48_none_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient5_tiled48_rgba_zip_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient5_tiled80x16_grey_lzw_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient5_tiled80x16_none_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient5_tiled80x16_rgba_zip_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient6_grey_magick.tif", CKIMAGE_FORMAT_TIF, 17, 23, 0, 0, ""},
    {"tiff_orient6_rgba_magick.tif", CKIMAGE_FORMAT_TIF, 17, 23, 0, 0, ""},
    {"tiff_orient6_tiled48_grey_lzw_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient6_tiled48_none_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient6_tiled48_rgba_zip_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient6_tiled80x16_grey_lzw_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient6_tiled80x16_none_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient6_tiled80x16_rgba_zip_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient7_grey_magick.tif", CKIMAGE_FORMAT_TIF, 17, 23, 0, 0, ""},
    {"tiff_orient7_rgba_magick.tif", CKIMAGE_FORMAT_TIF, 17, 23, 0, 0, ""},
    {"tiff_orient7_tiled48_grey_lzw_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient7_tiled48_none_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient7_tiled48_rgba_zip_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient7_tiled80x16_grey_lzw_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient7_tiled80x16_none_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient7_tiled80x16_rgba_zip_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient8_grey_magick.tif", CKIMAGE_FORMAT_TIF, 17, 23, 0, 0, ""},
    {"tiff_orient8_rgba_magick.tif", CKIMAGE_FORMAT_TIF, 17, 23, 0, 0, ""},
    {"tiff_orient8_tiled48_grey_lzw_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient8_tiled48_none_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient8_tiled48_rgba_zip_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient8_tiled80x16_grey_lzw_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient8_tiled80x16_none_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_orient8_tiled80x16_rgba_zip_tiffcp.tif", CKIMAGE_FORMAT_TIF, 19, 85, 0, 0, ""},
    {"tiff_packbits_grey_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_palette_magick.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_planar_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_rgb_ffmpeg.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_rgba_associated_magick.tif", CKIMAGE_FORMAT_TIF, 23, 17, 1, 0,
     "straight colours from premultiplied samples, rounded apart"},
    {"tiff_rgba_pillow.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_rgba_planar_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_rgba_tiled_planar_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_rgba_tiled_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_rgba_unassociated_magick.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_tiled16_none_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_tiled16_planar_none_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_tiled48_none_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_tiled_grey_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"tiff_tiled_tiffcp.tif", CKIMAGE_FORMAT_TIF, 23, 17, 0, 0, ""},
    {"wbmp_netpbm.wbmp", CKIMAGE_FORMAT_WBMP, 23, 17, 0, 0, ""},
};

// A missing or unreadable file leaves the stream failed, which yields an empty vector; CheckFile's
// assertions on size then stop the check.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes one file, checks its format id and size, exports it as BGRA and compares it pixel by
// pixel with the reference RGBA, tracking the largest colour and alpha differences against the
// row's limits.
void CheckFile(const Interop& c) {
    // The reference name appends .rgba to the whole file name, extension included.
    Bytes file = ReadFile(kInteropDir + "/files/" + c.file);
    const Bytes reference = ReadFile(kInteropDir + "/reference/" + c.file + std::string(".rgba"));
    ASSERT_FALSE(file.empty());
    // The reference holds four bytes per pixel with rows back to back: 23 x 17 gives 1564 bytes.
    ASSERT_EQ(reference.size(), size_t{c.width} * c.height * 4);
    CkImage img;
    // The unknown id leaves the format to the decode, which is why the row's format id is checked
    // afterwards.
    ASSERT_TRUE(img.Decode(file.data(), static_cast<uint32_t>(file.size()), CKIMAGE_FORMAT_UNKNOWN))
        << img.LastError();
    // A wrong id is only reported, but a wrong size stops the check, since the loop indexes both
    // buffers by the row's size.
    EXPECT_EQ(img.Format(), c.format);
    ASSERT_EQ(img.Width(), c.width);
    ASSERT_EQ(img.Height(), c.height);
    // The 0xCD fill makes any byte the export leaves unwritten show up as a large difference.
    Bytes bgra(reference.size(), 0xCD);
    // A stride of width * 4 matches the reference's unpadded layout, so pixel i sits at byte 4 * i
    // in both buffers.
    ASSERT_TRUE(img.ExportBGRA(bgra.data(), static_cast<int32_t>(c.width * 4)));

    // The colour of a pixel that is fully transparent in the reference is
    // not compared: writers and decoders keep what they like there.
    int colour = 0, alpha = 0;
    // Index of the pixel with the largest colour difference, reported on failure.
    size_t worst = 0;
    for (size_t i = 0; i < size_t{c.width} * c.height; ++i) {
        const uint8_t* r = &reference[4 * i];
        const uint8_t* o = &bgra[4 * i];
        // Alpha is checked before the skip for transparent pixels, so they count for alpha; with
        // kOpaque the target is 255 whatever the reference holds.
        alpha = std::max(alpha, std::abs(int{o[3]} - (c.alpha == kOpaque ? 255 : int{r[3]})));
        if (r[3] == 0) continue;
        // The export is blue, green, red, alpha and the reference is red, green, blue, alpha, so
        // o[2] pairs with r[0] and o[0] with r[2].
        const int d = std::max({std::abs(int{o[2]} - int{r[0]}), std::abs(int{o[1]} - int{r[1]}),
                                std::abs(int{o[0]} - int{r[2]})});
        // The strict comparison keeps the first pixel found at the worst difference.
        if (d > colour) {
            colour = d;
            worst = i;
        }
    }
    // Pixel i lies at column i % width and row i / width: in a 23-wide picture, i = 50 is (4, 2).
    EXPECT_LE(colour, c.colour) << "worst pixel (" << worst % c.width << ", " << worst / c.width << ")";
    // kOpaque clamps to 0, so every pixel must export alpha 255.
    EXPECT_LE(alpha, std::max(c.alpha, 0));
}

// One test walks the whole table; the trace names the file and its reason, so a failure points at
// its row.
TEST(Interop, EveryFileMatchesItsReferenceDecode) {
    for (const Interop& c : kCorpus) {
        // An empty reason leaves only the file name in the trace.
        SCOPED_TRACE(std::string(c.file) + (*c.why ? std::string(": ") + c.why : std::string()));
        CheckFile(c);
    }
}

// The table and the folder list the same files.
TEST(Interop, TableCoversTheFolder) {
    // Comparing sets reports both a file with no row and a row with no file; a name listed twice
    // collapses to one entry in the set.
    std::set<std::string> listed, present;
    for (const Interop& c : kCorpus) listed.insert(c.file);
    // Only names are compared, and any entry in files/ counts, whatever its kind.
    for (const auto& entry : std::filesystem::directory_iterator(kInteropDir + "/files"))
        present.insert(entry.path().filename().string());
    EXPECT_EQ(listed, present);
}

}  // namespace
