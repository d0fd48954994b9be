// Camera RAW codec: DNG fixtures written by dng_writer.h, decoded through
// CkImage::Decode and compared with a double-precision model of the
// default pipeline (camera white balance, bilinear demosaic, sRGB matrix,
// white point at the top 1%, BT.709 curve, orientation).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ckimage/ck_image.h"
#include "raw/cam_raw.h"
#include "tests/codec/bmp_writer.h"
#include "tests/codec/codec_test_util.h"
#include "tests/codec/dng_writer.h"
#include "tests/codec/library_writers.h"

#ifndef KF_CODEC_CORPUS_DIR
// This path is relative to the working directory unless the build defines another.
#define KF_CODEC_CORPUS_DIR "tests/codec/corpus"
#endif

namespace {

using codectest::Decoded;
using codectest::DecodeBytes;
using dngtest::Dng;

// A scene with smooth colour areas and a few edges, as raw samples.
std::vector<uint16_t> Scene(const Dng& d, uint32_t seed = 1) {
    // Full scale is the white level, or the largest value the bit depth holds when no white level
    // is set.
    const double top = (d.white ? d.white : (1 << d.bits) - 1);
    std::vector<uint16_t> raw(size_t{d.width} * d.height);
    for (uint32_t r = 0; r < d.height; ++r)
        for (uint32_t c = 0; c < d.width; ++c) {
            // The filter colour repeats every two rows and columns: row parity picks the pair and
            // column parity picks the entry.
            int color = d.cfa[(r & 1) * 2 + (c & 1)];
            // Colour 0 gets the full horizontal ramp and colour 2 the full vertical one, so the
            // channels differ and both white balance and the matrix have work to do.
            double base = 0.15 + 0.5 * (double(c) / d.width) * (color == 0 ? 1 : 0.6) +
                          0.25 * (double(r) / d.height) * (color == 2 ? 1 : 0.4);
            // Blocks 9 columns wide and 8 rows high, one in three darkened, give sharp edges; the
            // seed shifts the blocks sideways.
            if (((c + seed) / 9 + r / 8) % 3 == 0) base *= 0.55;  // blocks with edges
            if (color == 1) base *= 0.9;
            // Capping at 0.95 of the range keeps every sample below the white level, so nothing
            // clips before scaling.
            raw[size_t(r) * d.width + c] = uint16_t(d.black + (top - d.black) * std::min(base, 0.95));
        }
    return raw;
}

// ---- the model ---------------------------------------------------------------

struct Rgb {
    int width = 0, height = 0;
    std::vector<double> px;  // 3 a pixel, top row first
};

// Model mirrors each pipeline stage in doubles, so every decoded byte can be compared within a
// small tolerance.
Rgb Model(const Dng& d) {
    const int w = int(d.width), h = int(d.height);
    const double white = d.white ? d.white : (1 << d.bits) - 1;
    auto fc = [&](int r, int c) { return d.cfa[(r & 1) * 2 + (c & 1)]; };
    // Colour matrix: camera from sRGB, rows normalised, inverted.
    const double xyz_rgb[3][3] = {{0.412453, 0.357580, 0.180423},
                                  {0.212671, 0.715160, 0.072169},
                                  {0.019334, 0.119193, 0.950227}};
    double cam_rgb[3][3], pre[3];
    for (int i = 0; i < 3; ++i) {
        double sum = 0;
        for (int j = 0; j < 3; ++j) {
            cam_rgb[i][j] = 0;
            // cam_rgb is the camera matrix times the sRGB-to-XYZ matrix, giving the camera's
            // response to each sRGB primary.
            for (int k = 0; k < 3; ++k) cam_rgb[i][j] += d.matrix[i * 3 + k] * xyz_rgb[k][j];
            sum += cam_rgb[i][j];
        }
        // Each row is scaled to sum to 1, so sRGB white maps to equal camera values; 1 / sum is
        // kept as the fallback white balance.
        for (int j = 0; j < 3; ++j) cam_rgb[i][j] /= sum;
        pre[i] = 1 / sum;
    }
    double inv[3][3];
    {
        auto& m = cam_rgb;
        double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // inv is the adjugate divided by the determinant. Each cofactor uses the two rows
                // other than j and the two columns other than i, in cyclic order, which gives the
                // transpose the inverse needs.
                int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
                inv[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
            }
    }
    double mul[3];
    // An as-shot neutral gives multipliers of 1 / neutral; without one, the matrix's own balance
    // is used.
    for (int k = 0; k < 3; ++k) mul[k] = d.hasNeutral ? 1 / d.neutral[k] : pre[k];
    // Dividing by the smallest multiplier brings every multiplier to at least 1, so the weakest
    // channel is never scaled down.
    double lowest = std::min({mul[0], mul[1], mul[2]});
    // Scaled raw plane.
    const int spp = d.linear ? 3 : 1;
    std::vector<double> plane(size_t(w) * h * spp);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            for (int k = 0; k < spp; ++k) {
                size_t at = (size_t(r) * w + c) * spp + k;
                // Black is removed, the multiplier applied, and the range stretched to 16 bits; a
                // sample at white under the smallest multiplier becomes exactly 65535.
                double v = (d.raw[at] - d.black) * mul[d.linear ? k : fc(r, c)] / lowest * 65535 / (white - d.black);
                plane[at] = std::clamp(v, 0.0, 65535.0);
            }
    // Bilinear: each missing colour is the mean of its 3 x 3 neighbours.
    std::vector<double> rgb(size_t(w) * h * 3);
    // 0x2000 bins of 8 levels each cover 0 to 65535.
    std::vector<std::vector<int>> hist(3, std::vector<int>(0x2000));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            double sum[3] = {}, n[3] = {};
            // Linear files already hold three colours per pixel, so the neighbour loop is skipped.
            for (int dr = -1; dr <= 1 && !d.linear; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    int rr = r + dr, cc = c + dc;
                    // Neighbours outside the image are left out, so edge pixels average fewer
                    // samples.
                    if (rr < 0 || cc < 0 || rr >= h || cc >= w) continue;
                    sum[fc(rr, cc)] += plane[size_t(rr) * w + cc];
                    ++n[fc(rr, cc)];
                }
            double cam[3];
            // A pixel keeps its own colour's sample and takes the 3 x 3 mean for each other
            // colour.
            for (int k = 0; k < 3; ++k)
                cam[k] = d.linear ? plane[(size_t(r) * w + c) * 3 + k]
                                  : k == fc(r, c) ? plane[size_t(r) * w + c] : sum[k] / n[k];
            for (int i = 0; i < 3; ++i) {
                double v = 0;
                // Camera colour becomes sRGB through the inverted matrix, clamped to 16 bits
                // before it is counted.
                for (int k = 0; k < 3; ++k) v += inv[i][k] * cam[k];
                v = std::clamp(v, 0.0, 65535.0);
                rgb[(size_t(r) * w + c) * 3 + i] = v;
                ++hist[i][int(v) >> 3];
            }
        }
    // White point: the level only 1% of any colour's samples exceed.
    int wp = 0;
    for (int k = 0; k < 3; ++k) {
        double total = 0;
        int v = 0x1FFF;
        // The scan runs down from the top bin to the first bin where the running count passes 1%
        // of the pixels; it stops at 32, so v is never below 32.
        for (; v > 32; --v)
            if ((total += hist[k][v]) > 0.01 * w * h) break;
        // The white point is the highest of the three channels' levels.
        wp = std::max(wp, v);
    }
    // Bin v starts at level 8 v.
    const double top = wp << 3;
    auto curve = [&](double x) {
        x = std::min(x / top, 1.0);
        // The BT.709 curve has a linear slope of 4.5 below 0.018 and a 0.45 power above it; levels
        // over the white point saturate at 1.
        return x < 0.018 ? 4.5 * x : 1.099 * std::pow(x, 0.45) - 0.099;
    };
    // Orientation as the tag defines it: where each displayed pixel lies.
    const bool swap = d.orientation >= 5 && d.orientation <= 8;
    Rgb out;
    out.width = swap ? h : w;
    out.height = swap ? w : h;
    out.px.resize(rgb.size());
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int r = y, c = x;
            // Each case picks the raw pixel shown at (x, y). For 6, displayed column x reads raw
            // row h - 1 - x, so the bottom raw row appears at the left.
            switch (d.orientation) {
                case 2: c = w - 1 - x; break;
                case 3: r = h - 1 - y; c = w - 1 - x; break;
                case 4: r = h - 1 - y; break;
                case 5: r = x; c = y; break;
                case 6: r = h - 1 - x; c = y; break;
                case 7: r = h - 1 - x; c = w - 1 - y; break;
                case 8: r = x; c = w - 1 - y; break;
                default: break;
            }
            for (int k = 0; k < 3; ++k)
                out.px[(size_t(y) * out.width + x) * 3 + k] = 255 * curve(rgb[(size_t(r) * w + c) * 3 + k]);
        }
    return out;
}

// Largest difference of a decoded picture (BGRA) from the model (RGB).
double MaxDifference(const Decoded& got, const Rgb& want) {
    double worst = 0;
    for (size_t i = 0; i < size_t(want.width) * want.height; ++i)
        for (int k = 0; k < 3; ++k)
            worst = std::max(worst, std::fabs(got.bgra[i * 4 + 2 - k] - want.px[i * 3 + k]));
    return worst;
}

Dng Fixture(uint32_t bits, uint32_t compression, std::array<uint8_t, 4> cfa, uint32_t orientation) {
    Dng d;
    d.bits = bits;
    d.compression = compression;
    std::copy(cfa.begin(), cfa.end(), d.cfa);
    d.orientation = orientation;
    // Black and white levels by depth: 16-bit gets 2048 and 60000, 12-bit gets 128 and 4000, any
    // other depth gets 8 and 250.
    d.black = bits == 16 ? 2048 : bits == 12 ? 128 : 8;
    d.white = bits == 16 ? 60000 : bits == 12 ? 4000 : 250;
    // The scene is drawn last because it reads the bits, filter pattern, black and white just set.
    d.raw = Scene(d);
    return d;
}

struct Case {
    const char* name;
    uint32_t bits, compression;
    std::array<uint8_t, 4> cfa;
    uint32_t orientation;
    bool bigEndian = false;
    uint32_t tileWidth = 0, tileLength = 0;
    // Defaults passed to the writer as the lossless-JPEG component count and predictor.
    uint32_t components = 2, predictor = 1;
    bool linear = false;
};

class RawPipeline : public ::testing::TestWithParam<Case> {};

TEST_P(RawPipeline, MatchesTheModel) {
    const Case& c = GetParam();
    Dng d = Fixture(c.bits, c.compression, c.cfa, c.orientation);
    d.bigEndian = c.bigEndian;
    d.tileWidth = c.tileWidth;
    d.tileLength = c.tileLength;
    d.ljpegComponents = c.components;
    d.ljpegPredictor = c.predictor;
    if (c.linear) {
        // Three samples a pixel: the scene's three filter phases side by side.
        d.linear = true;
        std::vector<uint16_t> planes[3];
        for (int k = 0; k < 3; ++k) {
            Dng p = d;
            p.cfa[0] = p.cfa[1] = p.cfa[2] = p.cfa[3] = uint8_t(k);
            // Each plane is the scene drawn as if every pixel had filter colour k, with its own
            // seed so the three planes' blocks differ.
            planes[k] = Scene(p, k + 1);
        }
        // The three samples of each pixel lie side by side.
        d.raw.resize(d.raw.size() * 3);
        for (size_t i = 0; i < planes[0].size(); ++i)
            for (int k = 0; k < 3; ++k) d.raw[i * 3 + k] = planes[k][i];
    }
    Decoded got = DecodeBytes(dngtest::WriteDng(d), CKIMAGE_FORMAT_RAW);
    ASSERT_TRUE(got.ok) << got.error;
    Rgb want = Model(d);
    ASSERT_EQ(got.width, uint32_t(want.width));
    ASSERT_EQ(got.height, uint32_t(want.height));
    EXPECT_EQ(got.bits, 24);
    // Every channel of every pixel must be within 2 of 255 levels of the model.
    EXPECT_LE(MaxDifference(got, want), 2.0);
}

// Each 2 x 2 filter tile, read row by row, as colour indices 0 to 2.
const std::array<uint8_t, 4> kRGGB{0, 1, 1, 2}, kBGGR{2, 1, 1, 0}, kGRBG{1, 0, 2, 1}, kGBRG{1, 2, 0, 1};

// After the name, each case gives bits, compression, filter tile and orientation, then optionally
// byte order, tile size, JPEG component count, predictor and linear. Compression 1 is the "plain"
// data of the names and 7 the "ljpeg" data.
INSTANTIATE_TEST_SUITE_P(
    Dng, RawPipeline,
    ::testing::Values(Case{"plain16_rggb", 16, 1, kRGGB, 1}, Case{"plain12_bggr", 12, 1, kBGGR, 3},
                      Case{"plain8_grbg_mm", 8, 1, kGRBG, 6, true},
                      Case{"plain12_gbrg_tiles", 12, 1, kGBRG, 8, false, 16, 16},
                      Case{"plain16_mm_tiles", 16, 1, kRGGB, 2, true, 32, 16},
                      Case{"ljpeg16_rggb", 16, 7, kRGGB, 1}, Case{"ljpeg12_gbrg", 12, 7, kGBRG, 5},
                      Case{"ljpeg12_tiles_mm", 12, 7, kBGGR, 7, true, 16, 16, 2, 6},
                      Case{"ljpeg16_one_component_pred4", 16, 7, kGRBG, 4, false, 0, 0, 1, 4},
                      Case{"ljpeg14_pred7", 14, 7, kRGGB, 1, false, 0, 0, 4, 7},
                      Case{"linear16", 16, 1, kRGGB, 6, false, 0, 0, 2, 1, true},
                      Case{"linear12_ljpeg_tiles", 12, 7, kRGGB, 1, true, 16, 16, 3, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RawCodec, SizeOnlyAnswersTheRawSize) {
    Dng d = Fixture(12, 7, kRGGB, 6);
    auto bytes = dngtest::WriteDng(d);
    CkImage img;
    // With StoreEscape(-1), Decode returns only the size: it succeeds, reports the text below, and
    // builds no DIB.
    img.StoreEscape(-1);
    ASSERT_TRUE(img.Decode(bytes.data(), uint32_t(bytes.size()), CKIMAGE_FORMAT_RAW));
    // The raw size, before the orientation exchanges the axes.
    EXPECT_EQ(img.Width(), d.width);
    EXPECT_EQ(img.Height(), d.height);
    EXPECT_EQ(img.Format(), uint32_t{CKIMAGE_FORMAT_RAW});
    EXPECT_STREQ(img.LastError(), "output dimensions returned");
    EXPECT_EQ(img.DibHeader(), nullptr);
}

TEST(RawCodec, RefusesWhatIsNotRaw) {
    bmptest::Bmp bmp;
    bmp.width = 30;
    bmp.height = 30;
    bmp.bits = 24;
    bmp.pixels.assign(size_t{30} * 92, 7);
    Dng noVersion = Fixture(16, 1, kRGGB, 1);
    noVersion.dngVersion = false;
    Dng tooShort = Fixture(16, 1, kRGGB, 1);
    tooShort.height = 20;
    tooShort.raw.resize(size_t{tooShort.width} * 20);
    // The inputs are a BMP, a DNG without its version tag, a DNG cut to 20 rows, and a bare TIFF
    // header whose directory claims 0xFFFF entries the file does not hold.
    const std::vector<std::vector<uint8_t>> inputs = {bmp.Build(), dngtest::WriteDng(noVersion),
                                                      dngtest::WriteDng(tooShort),
                                                      {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF}};
    for (size_t i = 0; i < inputs.size(); ++i) {
        Decoded got = DecodeBytes(inputs[i], CKIMAGE_FORMAT_RAW);
        EXPECT_FALSE(got.ok) << i;
        EXPECT_EQ(got.error, "CkImageRAW: not a raw image") << i;
        // Size-only requests refuse as well.
        CkImage img;
        img.StoreEscape(-1);
        auto bytes = inputs[i];
        // The size-only path must refuse the same inputs rather than report a size.
        EXPECT_FALSE(img.Decode(bytes.data(), uint32_t(bytes.size()), CKIMAGE_FORMAT_RAW)) << i;
    }
}

TEST(RawCodec, RefusesAPictureAboveTheMemoryLimit) {
    // 65535 x 65535: the picture's size is refused before anything is
    // allocated or read.
    dngtest::TiffBuilder t(false);
    dngtest::TiffBuilder::Ifd ifd;
    // Width and height of 65535 make about 4.3 billion 8-bit samples, while the one strip holds a
    // single byte, so only the size check can refuse this file.
    t.Long(ifd, 256, {65535});
    t.Long(ifd, 257, {65535});
    t.Short(ifd, 258, {8});
    t.Short(ifd, 259, {1});
    t.Short(ifd, 262, {32803});
    t.Long(ifd, 273, {8});
    t.Long(ifd, 278, {65535});
    t.Long(ifd, 279, {1});
    t.Short(ifd, 33421, {2, 2});
    t.Byte(ifd, 33422, {0, 1, 1, 2});
    t.Byte(ifd, 50706, {1, 4, 0, 0});
    auto huge = t.Finish(t.WriteIfd(ifd));
    Decoded got = DecodeBytes(huge, CKIMAGE_FORMAT_RAW);
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error, "CkImageRAW: picture too large");
}

TEST(RawCodec, CorruptCompressedDataNeverCrashes) {
    Dng d = Fixture(12, 7, kRGGB, 1);
    const auto whole = dngtest::WriteDng(d);
    // The strips lie between the header and the directory.
    for (size_t at = 8; at + 4 < whole.size() / 2; at += 13) {
        auto bytes = whole;
        for (size_t k = 0; k < 4; ++k) bytes[at + k] = uint8_t(bytes[at + k] * 31 + 17 + k);
        // A changed file may still decode; a crash ends the run, and any failure must carry the
        // codec's prefix.
        Decoded got = DecodeBytes(bytes, CKIMAGE_FORMAT_RAW);
        if (!got.ok) {
            EXPECT_EQ(got.error.rfind("CkImageRAW: ", 0), 0u) << at << " " << got.error;
        }
    }
}

TEST(RawCodec, TruncatedRawDataReportsTheEndOfTheFile) {
    for (uint32_t compression : {1u, 7u}) {
        Dng d = Fixture(16, compression, kRGGB, 1);
        auto bytes = dngtest::WriteDng(d);
        // The directory lies at the end of the file: point the first strip
        // at the file's last bytes, so that its data ends early.
        uint32_t first = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
        // A directory is a 16-bit entry count followed by 12-byte entries; the tag comes first and
        // the value sits in the last four bytes.
        uint32_t count = bytes[first] | bytes[first + 1] << 8;
        bool patched = false;
        for (uint32_t i = 0; i < count; ++i) {
            size_t e = first + 2 + size_t(i) * 12;
            uint32_t tag = bytes[e] | bytes[e + 1] << 8;
            // Tag 273 lists the strip offsets; because the fixture has several strips, its value
            // field is read as the offset of that list.
            if (tag != 273) continue;
            uint32_t list = bytes[e + 8] | bytes[e + 9] << 8 | bytes[e + 10] << 16 | uint32_t(bytes[e + 11]) << 24;
            // The first strip now starts ten bytes before the end of the file, far too few bytes
            // for its data.
            uint32_t start = uint32_t(bytes.size()) - 10;
            for (int k = 0; k < 4; ++k) bytes[list + k] = uint8_t(start >> (8 * k));
            patched = true;
        }
        ASSERT_TRUE(patched);
        Decoded got = DecodeBytes(bytes, CKIMAGE_FORMAT_RAW);
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.error.rfind("CkImageRAW: ", 0), 0u) << got.error;
    }
}

// BGRA of a format-19 decode with the given demosaic quality; empty when
// the decode fails.
std::vector<uint8_t> DecodeWithQuality(std::vector<uint8_t> bytes, uint32_t quality) {
    CkImage img;
    // The quality number selects the RAW demosaic method; quality 0 serves as the bilinear
    // baseline below.
    img.StoreCodecOption(quality, CKIMAGE_FORMAT_RAW);
    if (!img.Decode(bytes.data(), uint32_t(bytes.size()), CKIMAGE_FORMAT_RAW)) return {};
    std::vector<uint8_t> bgra(size_t{img.Width()} * img.Height() * 4);
    // Rows are packed with no padding: the stride is width * 4.
    img.ExportBGRA(bgra.data(), int32_t(img.Width() * 4));
    return bgra;
}

TEST(RawCodec, OtherQualitiesStayCloseToBilinear) {
    Dng d = Fixture(16, 1, kGRBG, 1);
    auto bytes = dngtest::WriteDng(d);
    Rgb want = Model(d);
    for (uint32_t quality : {1u, 2u, 3u}) {
        std::vector<uint8_t> bgra = DecodeWithQuality(bytes, quality);
        ASSERT_FALSE(bgra.empty()) << quality;
        // Away from the edges of the blocks the methods agree; overall the
        // mean difference stays small.
        double total = 0;
        for (size_t i = 0; i < size_t(want.width) * want.height; ++i)
            for (int k = 0; k < 3; ++k) total += std::fabs(bgra[i * 4 + 2 - k] - want.px[i * 3 + k]);
        // The mean absolute difference per channel sample must stay under 6 of 255 levels.
        EXPECT_LT(total / (want.px.size()), 6.0) << quality;
    }
}

// A grey scene (equal channels after white balance) with sharp diagonal
// and straight edges: every demosaicer keeps flat areas exactly grey, and
// the edge-aware ones give less false colour at the edges than bilinear.
TEST(RawCodec, DemosaicersLimitFalseColour) {
    Dng d;
    d.width = 64;
    d.height = 48;
    d.bits = 16;
    d.black = 1024;
    d.white = 65000;
    d.raw.resize(size_t{d.width} * d.height);
    for (uint32_t r = 0; r < d.height; ++r)
        for (uint32_t c = 0; c < d.width; ++c) {
            // Blocks 5 columns wide and 7 rows high alternate between levels 0.6 and 0.12.
            double level = (c / 5 + r / 7) % 2 ? 0.6 : 0.12;
            // Right of column 40, diagonal stripes with a period of 11 replace the blocks.
            if (c > 40) level = (c + r) % 11 < 5 ? 0.5 : 0.1;
            int color = d.cfa[(r & 1) * 2 + (c & 1)];
            // Each sample is the level times its colour's neutral, so after the 1 / neutral white
            // balance every channel equals the level and the true picture is grey.
            d.raw[size_t(r) * d.width + c] = uint16_t(d.black + (d.white - d.black) * level * d.neutral[color]);
        }
    auto bytes = dngtest::WriteDng(d);
    double fringe[4];
    for (uint32_t quality = 0; quality < 4; ++quality) {
        std::vector<uint8_t> bgra = DecodeWithQuality(bytes, quality);
        ASSERT_FALSE(bgra.empty()) << quality;
        double total = 0;
        // Fringe is the mean over pixels of |R - G| + |B - G|, which is zero for a perfectly grey
        // picture.
        for (size_t i = 0; i < bgra.size(); i += 4)
            total += std::abs(bgra[i + 2] - bgra[i + 1]) + std::abs(bgra[i] - bgra[i + 1]);
        fringe[quality] = total / (bgra.size() / 4);
        // A pixel deep inside a flat block is grey.
        const size_t flat = (size_t{3} * d.width + 2) * 4;
        EXPECT_NEAR(bgra[flat], bgra[flat + 1], 1) << quality;
        EXPECT_NEAR(bgra[flat + 2], bgra[flat + 1], 1) << quality;
    }
    ::testing::Test::RecordProperty("fringe", std::to_string(fringe[0]) + " " + std::to_string(fringe[1]) +
                                                  " " + std::to_string(fringe[2]) + " " + std::to_string(fringe[3]));
    // The four fringe values are recorded as a test property; each quality from 1 to 3 must give
    // less false colour than quality 0.
    EXPECT_LT(fringe[1], fringe[0]);
    EXPECT_LT(fringe[2], fringe[0]);
    EXPECT_LT(fringe[3], fringe[0]);
}

// Non-square pixels are stretched along the short axis.
TEST(RawCodec, NonSquarePixelsAreStretched) {
    for (int wide : {1, 0}) {
        Dng d = Fixture(12, 1, kRGGB, 6);
        // A defaultScale of (2, 1) doubles the raw width and (1, 2) doubles the height. For wide
        // pixels, w x h becomes 2w x h, which orientation 6 turns into h x 2w.
        d.defaultScale[0] = wide ? 2 : 1;
        d.defaultScale[1] = wide ? 1 : 2;
        Decoded got = DecodeBytes(dngtest::WriteDng(d), CKIMAGE_FORMAT_RAW);
        ASSERT_TRUE(got.ok) << got.error;
        // Orientation 6 exchanges the axes after the stretch.
        EXPECT_EQ(got.width, wide ? d.height : d.height * 2);
        EXPECT_EQ(got.height, wide ? d.width * 2 : d.width);
    }
}

TEST(RawDecoder, SwitchesSettleTheOptions) {
    static cam_raw_context ctx;
    cam_reset_context(&ctx);
    // Zero switches and null lists are accepted.
    EXPECT_EQ(cam_parse_switches(&ctx, 0, nullptr, nullptr), 0);
    EXPECT_EQ(ctx.camera_matrix, 0);  // from the camera white-balance flag
    cam_reset_context(&ctx);
    // "-w" turns on camera white balance, "-q" takes the quality from the next argument, "-h"
    // selects half size, and "-Z" is unknown.
    char w[] = "-w", q[] = "-q", three[] = "3", h[] = "-h", bad[] = "-Z";
    char* good[] = {w, q, three, h};
    int count = 4;
    EXPECT_EQ(cam_parse_switches(&ctx, 0, good, &count), 0);
    EXPECT_EQ(ctx.camera_wb, 1);
    EXPECT_EQ(ctx.camera_matrix, 1);
    EXPECT_EQ(ctx.quality_option, 3);
    EXPECT_EQ(ctx.half_size, 1);
    char* wrong[] = {bad};
    count = 1;
    // An unknown switch returns 1.
    EXPECT_EQ(cam_parse_switches(&ctx, 0, wrong, &count), 1);
}

TEST(RawCodec, DeadPixelListRepairsListedPixels) {
    Dng d = Fixture(16, 1, kRGGB, 1);
    // A hot red pixel at column 10, row 12.
    d.raw[size_t(12) * d.width + 10] = 59000;
    auto bytes = dngtest::WriteDng(d);
    Dng repaired = d;
    // Its repair: the mean of the red samples of its 5 x 5 neighbourhood.
    double sum = 0;
    int n = 0;
    // Red samples lie on even rows and columns here, so steps of 2 over rows 10 to 14 and columns
    // 8 to 12 give the eight red neighbours of row 12, column 10.
    for (int r = 10; r <= 14; r += 2)
        for (int c = 8; c <= 12; c += 2)
            if (r != 12 || c != 10) sum += d.raw[size_t(r) * d.width + c], ++n;
    // The decoder averages the scaled samples; the raw mean maps onto the
    // same value up to rounding.
    repaired.raw[size_t(12) * d.width + 10] = uint16_t(sum / n);

    // The process id keeps concurrent runs of the suite apart.
    auto dir = std::filesystem::temp_directory_path() / ("kf_badpixels_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "sub");
    // The entry is column 10, row 12, time 0; the line starting with # is not an entry.
    std::ofstream(dir / ".badpixels") << "# column row time\n10 12 0\n";
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir / "sub");  // found in a parent directory
    Decoded got = DecodeBytes(bytes, CKIMAGE_FORMAT_RAW);
    // The working directory is restored before any assertion can return early.
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_LE(MaxDifference(got, Model(repaired)), 2.0);
    // The result is more than 10 levels from the unrepaired model, so the listed pixel really was
    // replaced.
    EXPECT_GT(MaxDifference(got, Model(d)), 10.0);
}

// A FIFO named .badpixels in a parent directory is no list: the decode
// neither waits for a writer nor changes the picture.
TEST(RawCodec, DeadPixelListThatIsNoRegularFileIsIgnored) {
    auto bytes = dngtest::WriteDng(Fixture(16, 1, kRGGB, 1));
    const Decoded plain = DecodeBytes(bytes, CKIMAGE_FORMAT_RAW);
    ASSERT_TRUE(plain.ok) << plain.error;

    auto dir = std::filesystem::temp_directory_path() / ("kf_badpixels_fifo_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "sub");
    const std::string fifo = (dir / ".badpixels").string();
    // A named pipe blocks anyone opening it for reading until a writer appears.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir / "sub");
    // The decode runs on another thread so that a decode blocked on the pipe cannot stall this
    // one.
    auto pending = std::async(std::launch::async, [&] { return DecodeBytes(bytes, CKIMAGE_FORMAT_RAW); });
    const bool finished = pending.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A non-blocking open for writing succeeds only while a reader is waiting in its open; closing
    // it at once lets that reader see end of file.
    if (!finished) {
        // Lets a decode blocked on the FIFO go on, so the test ends.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
    }
    // get waits for the decode to finish before the working directory changes back, because the
    // decode searches for the list from there.
    const Decoded got = pending.get();
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(finished) << "the decode waited on the FIFO";
    ASSERT_TRUE(got.ok) << got.error;
    // The pipe must leave the pixels exactly as they are without it.
    EXPECT_EQ(got.bgra, plain.bgra);
}

TEST(RawCodec, ConcurrentDecodesMatchSequentialOnes) {
    std::vector<std::vector<uint8_t>> files;
    files.push_back(dngtest::WriteDng(Fixture(16, 7, kRGGB, 6)));
    files.push_back(dngtest::WriteDng(Fixture(12, 1, kBGGR, 1)));
    std::vector<Decoded> alone;
    for (auto& f : files) alone.push_back(DecodeBytes(f, CKIMAGE_FORMAT_RAW));
    std::vector<std::thread> threads;
    // Each thread counts into its own element, so no two threads write the same int.
    std::vector<int> mismatches(files.size());
    for (size_t t = 0; t < files.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                Decoded got = DecodeBytes(files[t], CKIMAGE_FORMAT_RAW);
                // A failure, or any byte that differs from the sequential decode, counts as a
                // mismatch.
                if (!got.ok || got.bgra != alone[t].bgra) ++mismatches[t];
            }
        });
    for (auto& th : threads) th.join();
    for (size_t t = 0; t < files.size(); ++t) {
        EXPECT_TRUE(alone[t].ok);
        EXPECT_EQ(mismatches[t], 0) << t;
    }
}

// ---- seeds for the corpus (replayed by corpus_test, used by the fuzzers) ----

std::map<std::string, std::vector<uint8_t>> RawCorpusCases() {
    std::map<std::string, std::vector<uint8_t>> cases;
    // The seeds are kept small: 24 x 22 pixels in strips of 5 rows, black at 16 and white at full
    // scale.
    auto small = [](uint32_t bits, uint32_t compression, std::array<uint8_t, 4> cfa, uint32_t orientation) {
        Dng d;
        d.width = 24;
        d.height = 22;
        d.rowsPerStrip = 5;
        d.bits = bits;
        d.compression = compression;
        std::copy(cfa.begin(), cfa.end(), d.cfa);
        d.orientation = orientation;
        d.black = 16;
        d.white = (1 << bits) - 1;
        d.raw = Scene(d);
        return d;
    };
    cases["dng_plain12_strips.dng"] = dngtest::WriteDng(small(12, 1, kRGGB, 1));
    Dng tiles = small(16, 1, kGBRG, 6);
    tiles.bigEndian = true;
    tiles.tileWidth = tiles.tileLength = 16;
    cases["dng_plain16_tiles_mm.dng"] = dngtest::WriteDng(tiles);
    cases["dng_ljpeg16_strips.dng"] = dngtest::WriteDng(small(16, 7, kBGGR, 3));
    Dng ltiles = small(12, 7, kGRBG, 8);
    ltiles.tileWidth = ltiles.tileLength = 16;
    ltiles.ljpegPredictor = 6;
    cases["dng_ljpeg12_tiles.dng"] = dngtest::WriteDng(ltiles);
    Dng preview = small(8, 1, kRGGB, 1);
    preview.previewFirst = true;
    cases["dng_preview_first.dng"] = dngtest::WriteDng(preview);
    Dng linear = small(12, 7, kRGGB, 1);
    linear.linear = true;
    linear.ljpegComponents = 3;
    linear.raw.resize(linear.raw.size() * 3);
    // Samples run from 16 to 4015 in steps of 37 that wrap, within the 12-bit range.
    for (size_t i = 0; i < linear.raw.size(); ++i) linear.raw[i] = uint16_t(16 + (i * 37) % 4000);
    cases["dng_linear_ljpeg.dng"] = dngtest::WriteDng(linear);
    return cases;
}

// Format 0 (as the composer decodes): a DNG is a TIFF file, but the TIFF
// codec, tried first, leaves every file whose first directory carries the
// DNG version to the camera RAW codec, which draws the picture it draws
// when asked directly. Uncompressed colour-filter data of every depth, in
// strips and tiles and both byte orders, a preview first, and the corpus.
TEST(RawCodec, TrialDecodingLeavesDngToTheRawCodec) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    for (uint32_t bits : {8u, 10u, 12u, 16u})
        for (bool tiled : {false, true})
            for (bool big : {false, true}) {
                Dng d = Fixture(bits, 1, kRGGB, 1);
                // Fixture's fallback levels of 8 and 250 would apply at 10 bits; 32 and 1000 are
                // set instead and the scene redrawn, since Scene read the old levels.
                if (bits == 10) {
                    d.black = 32;
                    d.white = 1000;
                    d.raw = Scene(d);
                }
                d.bigEndian = big;
                if (tiled) d.tileWidth = d.tileLength = 16;
                files.emplace_back("plain" + std::to_string(bits) + (tiled ? "_tiles" : "_strips") +
                                       (big ? "_mm" : "_ii"),
                                   dngtest::WriteDng(d));
            }
    Dng preview = Fixture(12, 1, kRGGB, 1);
    preview.previewFirst = true;
    files.emplace_back("preview_first", dngtest::WriteDng(preview));
    size_t corpus = 0;
    // Every .dng file in the corpus directory is tried as well.
    for (const auto& entry : std::filesystem::directory_iterator(KF_CODEC_CORPUS_DIR)) {
        if (entry.path().extension() != ".dng") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(entry.path().filename().string(),
                           std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        ++corpus;
    }
    // RawCorpusCases writes six .dng seeds, so at least six must be found.
    EXPECT_GE(corpus, 6u);
    for (auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const Decoded direct = DecodeBytes(bytes, CKIMAGE_FORMAT_RAW);
        ASSERT_TRUE(direct.ok) << direct.error;
        CkImage img;
        // Format 0 tries the codecs in turn.
        ASSERT_TRUE(img.Decode(bytes.data(), uint32_t(bytes.size()), 0)) << img.LastError();
        EXPECT_EQ(img.Format(), uint32_t{CKIMAGE_FORMAT_RAW});
        ASSERT_EQ(img.Width(), direct.width);
        ASSERT_EQ(img.Height(), direct.height);
        std::vector<uint8_t> bgra(size_t{img.Width()} * img.Height() * 4);
        img.ExportBGRA(bgra.data(), int32_t(img.Width() * 4));
        // Trial decoding must give the same bytes as asking for RAW directly.
        EXPECT_EQ(bgra, direct.bgra);
        // Asked for directly, the TIFF codec refuses each of these files.
        EXPECT_FALSE(DecodeBytes(bytes, CKIMAGE_FORMAT_TIF).ok);
    }
    // Without the DNG version the file is a plain TIFF again.
    Dng noVersion = Fixture(16, 1, kRGGB, 1);
    noVersion.dngVersion = false;
    CkImage plain;
    auto bytes = dngtest::WriteDng(noVersion);
    ASSERT_TRUE(plain.Decode(bytes.data(), uint32_t(bytes.size()), 0)) << plain.LastError();
    EXPECT_EQ(plain.Format(), uint32_t{CKIMAGE_FORMAT_TIF});
}

// A file carrying the DNG tag that the camera RAW codec cannot read (an
// ordinary TIFF, a BigTIFF DNG, which that codec does not read) is
// decoded as the TIFF it also is: the picture of its first directory, as
// without the tag, whether asked for as TIFF or found by trial.
TEST(RawCodec, DngTheRawCodecCannotReadIsDecodedAsTiff) {
    libwriters::TiffPage rgb;
    rgb.width = 23;
    rgb.height = 17;
    rgb.samples = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rgb.rowsPerStrip = 5;
    rgb.data.resize(size_t{23} * 17 * 3);
    // Bytes vary along each row and shift by one every 69 bytes, which is one RGB row of 23
    // pixels.
    for (size_t i = 0; i < rgb.data.size(); ++i) rgb.data[i] = static_cast<uint8_t>(i * 7 + i / 69);
    libwriters::TiffPage grey = rgb;
    grey.samples = 1;
    grey.photometric = PHOTOMETRIC_MINISBLACK;
    // The grey page keeps the first 23 x 17 bytes of the RGB data.
    grey.data.resize(size_t{23} * 17);
    libwriters::TiffPage raw16 = grey;
    raw16.bits = 16;
    // The 16-bit page holds two bytes per sample.
    raw16.data.resize(size_t{23} * 17 * 2);
    struct Case {
        const char* what;
        std::vector<libwriters::TiffPage> pages;
        bool big;
    };
    // The last case is a BigTIFF with an RGB page followed by a 16-bit grey page.
    const Case cases[] = {
        {"RGB", {rgb}, false},
        {"RGB, BigTIFF", {rgb}, true},
        {"grey", {grey}, false},
        {"grey, BigTIFF", {grey}, true},
        {"BigTIFF DNG, preview first", {rgb, raw16}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto plain = libwriters::WriteTiff(c.pages, c.big);
        auto tagged = c.pages;
        // Only the first page gets the DNG version tag.
        tagged[0].dngVersion = true;
        const auto dng = libwriters::WriteTiff(tagged, c.big);
        // The tag must change the file's bytes; otherwise the case would show nothing.
        ASSERT_NE(plain, dng);
        const Decoded want = DecodeBytes(plain, CKIMAGE_FORMAT_TIF);
        ASSERT_TRUE(want.ok) << want.error;
        // The RAW codec refuses each tagged file.
        EXPECT_FALSE(DecodeBytes(dng, CKIMAGE_FORMAT_RAW).ok);
        for (const uint32_t format : {uint32_t{CKIMAGE_FORMAT_TIF}, uint32_t{0}}) {
            SCOPED_TRACE(format);
            CkImage img;
            ASSERT_TRUE(img.Decode(const_cast<uint8_t*>(dng.data()), uint32_t(dng.size()), format)) << img.LastError();
            EXPECT_EQ(img.Format(), uint32_t{CKIMAGE_FORMAT_TIF});
            // Every page counts as a frame, just as in the untagged TIFF.
            EXPECT_EQ(img.Info().frameCount, int32_t(c.pages.size()));
            ASSERT_EQ(img.Width(), want.width);
            ASSERT_EQ(img.Height(), want.height);
            std::vector<uint8_t> bgra(size_t{img.Width()} * img.Height() * 4);
            img.ExportBGRA(bgra.data(), int32_t(img.Width() * 4));
            EXPECT_EQ(bgra, want.bgra);
        }
    }
}

TEST(RawCorpus, CommittedSeedsMatchTheWriter) {
    for (const auto& [name, bytes] : RawCorpusCases()) {
        std::ifstream in(std::filesystem::path(KF_CODEC_CORPUS_DIR) / name, std::ios::binary);
        std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Any change to the writer or the fixtures fails here until the corpus is regenerated.
        EXPECT_EQ(stored, bytes) << name << " is stale: regenerate the corpus";
        EXPECT_TRUE(DecodeBytes(bytes, CKIMAGE_FORMAT_RAW).ok) << name;
    }
}

// Regenerate: test_codec --gtest_also_run_disabled_tests --gtest_filter='*WriteRawCorpus*'
TEST(RawCorpus, DISABLED_WriteRawCorpus) {
    for (const auto& [name, bytes] : RawCorpusCases()) {
        // This overwrites the committed seeds in place.
        std::ofstream out(std::filesystem::path(KF_CODEC_CORPUS_DIR) / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
}

}  // namespace
