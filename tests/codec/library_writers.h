// Test pictures written through the libraries' own encoders (libjpeg,
// libtiff, JBIG-KIT, OpenJPEG), so every fixture is made by the test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include <jbig.h>
#include <jpeglib.h>
}
#include <openjpeg.h>
#include <tiffio.h>

namespace libwriters {

using Bytes = std::vector<uint8_t>;

// ---- JPEG -------------------------------------------------------------------

struct JpegSpec {
    int width = 8, height = 8;
    int components = 3;  // 1 grey, 3 RGB, 4 CMYK (Adobe marker)
    int quality = 100;
    bool subsample = false;  // 2x2 chroma subsampling for colour
    bool progressive = false;
    bool optimize = false;    // Huffman tables made for the picture
    bool arithmetic = false;  // arithmetic coding instead of Huffman
    uint8_t densityUnit = 0;
    uint16_t xDensity = 1, yDensity = 1;
    std::vector<std::pair<int, Bytes>> markers;  // written after the headers
    // Sample c of pixel (x, y), top row first.
    std::function<uint8_t(int x, int y, int c)> sample = [](int x, int y, int c) {
        // The sample wraps to a byte through the cast: pixel (7, 7), channel 2 gives 203 + 91 +
        // 142 = 436, stored as 180.
        return static_cast<uint8_t>(x * 29 + y * 13 + c * 71);
    };
};

// Encodes into a memory buffer that libjpeg allocates. Errors go to the standard manager from
// jpeg_std_error, and this function does no recovery of its own.
inline Bytes WriteJpeg(const JpegSpec& spec) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates `buffer` and sets `size` only once compression finishes. The buffer is
    // freed with std::free after the copy at the end.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(spec.width);
    cinfo.image_height = static_cast<JDIMENSION>(spec.height);
    cinfo.input_components = spec.components;
    // Any count other than 1 or 3 is taken as CMYK. The colour space must be set before
    // jpeg_set_defaults, because the defaults for the stored colour space and its components are
    // derived from it.
    cinfo.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : spec.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantisation tables to baseline 8-bit values.
    jpeg_set_quality(&cinfo, spec.quality, TRUE);
    // jpeg_set_defaults gives the first colour component 2x2 sampling, so it is overwritten in
    // both cases. With f = 1 every component is sampled 1x1 (no subsampling); with f = 2 the
    // chroma is a quarter of the luma. Grey and CMYK keep the defaults.
    if (spec.components == 3) {
        const int f = spec.subsample ? 2 : 1;
        cinfo.comp_info[0].h_samp_factor = f;
        cinfo.comp_info[0].v_samp_factor = f;
        for (int c = 1; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    // Builds a scan script for the component count already set, so it must follow
    // jpeg_set_defaults.
    if (spec.progressive) jpeg_simple_progression(&cinfo);
    cinfo.optimize_coding = spec.optimize ? TRUE : FALSE;
    cinfo.arith_code = spec.arithmetic ? TRUE : FALSE;
    cinfo.density_unit = spec.densityUnit;
    cinfo.X_density = spec.xDensity;
    cinfo.Y_density = spec.yDensity;
    jpeg_start_compress(&cinfo, TRUE);
    // Extra markers must be written after jpeg_start_compress and before the first scanline. That
    // places them after the headers libjpeg emits itself.
    for (const auto& [marker, data] : spec.markers)
        jpeg_write_marker(&cinfo, marker, data.data(), static_cast<unsigned>(data.size()));
    // One interleaved row, e.g. 8 pixels x 3 components = 24 bytes, reused for every scanline.
    std::vector<uint8_t> row(static_cast<size_t>(spec.width * spec.components));
    // next_scanline advances by one per call because rows are passed singly, so it doubles as y.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < spec.width; ++x)
            for (int c = 0; c < spec.components; ++c)
                row[static_cast<size_t>(x * spec.components + c)] = spec.sample(x, y, c);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The copy must come before jpeg_destroy_compress and free, which release the buffer.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

// libjpeg's own decode of a JPEG: samples top row first, as libjpeg
// outputs them (RGB, grey or CMYK).
inline Bytes ReferenceJpeg(const Bytes& file, int& components) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    // output_components follows libjpeg's default output colour space: a YCbCr file reports 3
    // (RGB) and a grey file 1.
    components = cinfo.output_components;
    // Bytes per output row. The default 8 x 8 RGB spec gives 24 per row and 192 in all.
    const size_t row = size_t{cinfo.output_width} * static_cast<size_t>(components);
    Bytes out(row * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each row is decoded straight into its place in `out`.
        JSAMPROW rows[1] = {out.data() + row * cinfo.output_scanline};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// ---- files --------------------------------------------------------------------

inline Bytes ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A path of its own for one test's scratch file.
inline std::filesystem::path ScratchPath(const std::string& name) {
    // The process id keeps parallel test processes apart. Two calls with the same name in one
    // process share the file, so their uses must not overlap.
    return std::filesystem::temp_directory_path() / ("kf_codec_" + std::to_string(::getpid()) + "_" + name);
}

// ---- TIFF ---------------------------------------------------------------------

struct TiffPage {
    uint32_t width = 4, height = 3;
    uint16_t samples = 1, bits = 8;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 1;
    uint32_t tileWidth = 0, tileLength = 0;  // non-zero: tiled
    std::vector<uint16_t> colormap;          // red, green, blue arrays one after another
    // Zero leaves all three resolution tags out of the file.
    float xResolution = 0.0f, yResolution = 0.0f;
    uint16_t resolutionUnit = RESUNIT_INCH;
    uint16_t extraSample = 0;  // EXTRASAMPLE_* for a last extra sample, 0: none
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    bool dngVersion = false;   // carries the DNGVersion tag (1.4)
    // Must hold height x TiffLineBytes bytes, rows packed without padding beyond the byte
    // boundary.
    Bytes data;                // rows of the file, top row first, packed as stored
};

// Bits per row rounded up to whole bytes. One 1-bit sample at width 4 gives (4 + 7) / 8 = 1 byte;
// the default 8-bit grey at width 4 gives 4.
inline uint64_t TiffLineBytes(const TiffPage& p) { return (uint64_t{p.samples} * p.bits * p.width + 7) / 8; }

// libtiff writes to a path here, so the pages go to a scratch file that is read back and removed.
// Each page becomes one directory, in order; "w8" selects BigTIFF.
inline Bytes WriteTiff(const std::vector<TiffPage>& pages, bool bigTiff = false) {
    const auto path = ScratchPath("write.tif");
    TIFF* tif = TIFFOpen(path.c_str(), bigTiff ? "w8" : "w");
    for (const TiffPage& p : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        // Samples are always interleaved per pixel, which is the layout `data` is read in.
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Unsigned integer is the TIFF default, so pages using it carry no SampleFormat tag.
        if (p.sampleFormat != SAMPLEFORMAT_UINT) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
        if (p.dngVersion) {
            static const uint8_t version[4] = {1, 4, 0, 0};
            TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
        }
        if (p.extraSample) {
            uint16_t extra = p.extraSample;
            // One extra sample, counted within `samples`; libtiff takes a count and a pointer to
            // the values.
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        // The Y resolution and unit are written whenever X is positive, even if Y is zero.
        if (p.xResolution > 0) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, p.xResolution);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.yResolution);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, p.resolutionUnit);
        }
        if (!p.colormap.empty()) {
            // Splits the vector into three equal arrays. libtiff reads 2^bits entries from each,
            // so 8 bits needs 768 values.
            const size_t n = p.colormap.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n, p.colormap.data() + 2 * n);
        }
        const uint64_t line = TiffLineBytes(p);
        // A non-zero tile width selects tiles; tileLength must then be non-zero too. TIFF requires
        // both to be multiples of 16.
        if (p.tileWidth) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileWidth);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tileLength);
            const uint64_t tileRow = (uint64_t{p.samples} * p.bits * p.tileWidth + 7) / 8;
            Bytes tile(tileRow * p.tileLength);
            for (uint32_t ty = 0; ty < p.height; ty += p.tileLength) {
                for (uint32_t tx = 0; tx < p.width; tx += p.tileWidth) {
                    // Zero-filling pads the parts of edge tiles that lie past the picture.
                    std::fill(tile.begin(), tile.end(), 0);
                    // Copying is by whole bytes per pixel, e.g. 3 samples of 8 bits give 3.
                    const uint64_t bytesPerPixel = uint64_t{p.samples} * p.bits / 8;
                    // The bounds stop at the picture edge: width 20 with 16-wide tiles copies only
                    // columns 0 to 3 of the second tile.
                    for (uint32_t r = 0; r < p.tileLength && ty + r < p.height; ++r)
                        for (uint32_t c = 0; c < p.tileWidth && tx + c < p.width; ++c)
                            for (uint64_t k = 0; k < bytesPerPixel; ++k)
                                tile[r * tileRow + c * bytesPerPixel + k] =
                                    p.data[(ty + r) * line + (tx + c) * bytesPerPixel + k];
                    // Tiles are addressed by the pixel coordinates of their top-left corner.
                    TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
                }
            }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
            for (uint32_t y = 0; y < p.height; ++y)
                TIFFWriteScanline(tif, const_cast<uint8_t*>(p.data.data() + y * line), y, 0);
        }
        // Closes this page's directory, so the next page's fields start a fresh one.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    Bytes out = ReadWhole(path);
    std::filesystem::remove(path);
    return out;
}

// ---- JBIG ---------------------------------------------------------------------

// Encodes planes of packed rows ((width + 7) / 8 bytes each, a set bit is
// black) as one JBIG stream; `stripeRows` 0 keeps the encoder's stripes.
inline Bytes WriteJbig(uint32_t width, uint32_t height, std::vector<Bytes> planes, unsigned long stripeRows = 0) {
    Bytes out;
    std::vector<unsigned char*> pointers;
    // The planes are taken by value; these pointers into the copies stay valid until jbg_enc_out
    // has run.
    for (Bytes& p : planes) pointers.push_back(p.data());
    jbg_enc_state state;
    // The capture-less lambda converts to the C callback; `out` is passed as its opaque argument
    // and receives every chunk of the stream.
    jbg_enc_init(&state, width, height, static_cast<int>(planes.size()), pointers.data(),
                 [](unsigned char* data, size_t length, void* file) {
                     auto* sink = static_cast<Bytes*>(file);
                     sink->insert(sink->end(), data, data + length);
                 },
                 &out);
    // The fifth argument sets the rows per stripe; -1 leaves order, options and the other limits
    // as they are.
    if (stripeRows) jbg_enc_options(&state, -1, -1, stripeRows, -1, -1);
    jbg_enc_out(&state);
    jbg_enc_free(&state);
    return out;
}

// ---- JPEG 2000 ----------------------------------------------------------------

struct J2kSpec {
    bool jp2 = true;  // JP2 file, else JPC code stream
    uint32_t width = 8, height = 6;
    int components = 3;
    int precision = 8;
    bool isSigned = false;
    bool lossless = true;
    float rate = 20.0f;  // compression ratio of a lossy file
    uint32_t dx1 = 1, dy1 = 1;  // subsampling of the second component
    // Values always fall in 0 to 255: pixel (7, 5), component 2 gives (259 + 55 + 166) % 256 =
    // 224.
    std::function<int32_t(uint32_t x, uint32_t y, int c)> sample = [](uint32_t x, uint32_t y, int c) {
        return static_cast<int32_t>((x * 37 + y * 11 + static_cast<uint32_t>(c) * 83) % 256);
    };
};

inline Bytes WriteJ2k(const J2kSpec& spec) {
    std::vector<opj_image_cmptparm_t> parms(static_cast<size_t>(spec.components));
    for (int c = 0; c < spec.components; ++c) {
        opj_image_cmptparm_t& p = parms[static_cast<size_t>(c)];
        p = opj_image_cmptparm_t{};
        // Only component 1 can be subsampled; the others cover the full grid.
        p.dx = c == 1 ? spec.dx1 : 1;
        p.dy = c == 1 ? spec.dy1 : 1;
        // Rounds up: width 7 with dx 2 gives 4 samples.
        p.w = (spec.width + p.dx - 1) / p.dx;
        p.h = (spec.height + p.dy - 1) / p.dy;
        p.prec = static_cast<OPJ_UINT32>(spec.precision);
        p.sgnd = spec.isSigned ? 1 : 0;
    }
    // Two components are encoded as grey, like one.
    const OPJ_COLOR_SPACE space = spec.components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(spec.components), parms.data(), space);
    image->x0 = image->y0 = 0;
    image->x1 = spec.width;
    image->y1 = spec.height;
    for (int c = 0; c < spec.components; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        // Each component is filled on its own grid, so `sample` gets component coordinates, not
        // picture ones.
        for (uint32_t y = 0; y < comp.h; ++y)
            for (uint32_t x = 0; x < comp.w; ++x) comp.data[y * comp.w + x] = spec.sample(x, y, c);
    }
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    parameters.tcp_numlayers = 1;
    // A rate of 0 with distortion allocation makes the single layer lossless.
    parameters.tcp_rates[0] = spec.lossless ? 0.0f : spec.rate;
    parameters.cp_disto_alloc = 1;
    // 0 selects the reversible 5/3 wavelet, needed for exact lossless output; 1 selects the 9/7.
    parameters.irreversible = spec.lossless ? 0 : 1;
    // Two resolution levels allow pictures as small as 8 x 6, too small for the default of six.
    parameters.numresolution = 2;
    // The colour transform needs the first three components of equal size, so it is off when
    // component 1 is subsampled.
    parameters.tcp_mct = spec.components >= 3 && parms[1].dx == 1 && parms[1].dy == 1 ? 1 : 0;
    opj_codec_t* codec = opj_create_compress(spec.jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &parameters, image);
    const auto path = ScratchPath(spec.jp2 ? "write.jp2" : "write.j2k");
    // OPJ_FALSE opens the stream for writing.
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    opj_start_compress(codec, image, stream);
    opj_encode(codec, stream);
    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    // Read only after the stream is destroyed, so the whole file is on disk.
    Bytes out = ReadWhole(path);
    std::filesystem::remove(path);
    return out;
}

// OpenJPEG's own decode: component samples, top row first.
inline std::vector<std::vector<int32_t>> ReferenceJ2k(const Bytes& file, bool jp2) {
    // OpenJPEG's default stream reads from a path, so the bytes go to a scratch file first.
    const auto path = ScratchPath(jp2 ? "ref.jp2" : "ref.j2k");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    opj_codec_t* codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_image_t* image = nullptr;
    std::vector<std::vector<int32_t>> out;
    // A failed header or decode leaves the result empty.
    if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image)) {
        for (OPJ_UINT32 c = 0; c < image->numcomps; ++c)
            out.emplace_back(image->comps[c].data, image->comps[c].data + image->comps[c].w * image->comps[c].h);
    }
    // The image is null when the header could not be read.
    if (image) opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    std::filesystem::remove(path);
    return out;
}

}  // namespace libwriters
