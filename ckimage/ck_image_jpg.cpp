// JPEG codec: source manager over a CkFile, long-jump error manager, grey,
// RGB and CMYK output, density and EXIF resolution.
#include "ckimage/ck_image_jpg.h"

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "ckimage/ck_data_bound.h"

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace {

constexpr size_t kInputBufferSize = 4096;

// Both a destination and a source manager; only the source part is used
// (nothing here compresses). libjpeg is handed the source part's address.
struct CkJpgStream {
    jpeg_destination_mgr destination;
    jpeg_source_mgr source;
    CkFile* file;
    JOCTET* buffer;
    bool startOfFile;
};

CkJpgStream* StreamOf(j_decompress_ptr cinfo) {
    return reinterpret_cast<CkJpgStream*>(reinterpret_cast<char*>(cinfo->src) -
                                          offsetof(CkJpgStream, source));
}

void StartInput(j_decompress_ptr cinfo) { StreamOf(cinfo)->startOfFile = true; }

boolean FillInput(j_decompress_ptr cinfo) {
    CkJpgStream* stream = StreamOf(cinfo);
    size_t bytes = stream->file->Read(stream->buffer, 1, kInputBufferSize);
    if (bytes == 0) {
        if (stream->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // An end-of-image marker lets libjpeg finish what it has.
        stream->buffer[0] = 0xFF;
        stream->buffer[1] = JPEG_EOI;
        bytes = 2;
    }
    stream->source.next_input_byte = stream->buffer;
    stream->source.bytes_in_buffer = bytes;
    stream->startOfFile = false;
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* source = cinfo->src;
    while (count > static_cast<long>(source->bytes_in_buffer)) {
        count -= static_cast<long>(source->bytes_in_buffer);
        FillInput(cinfo);
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<size_t>(count);
}

void TermInput(j_decompress_ptr) {}

void InitDestination(j_compress_ptr) {}
boolean EmptyOutput(j_compress_ptr) { return TRUE; }
void TermDestination(j_compress_ptr) {}

struct CkJpgError {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char* message;  // the image's lastError
};

[[noreturn]] void CkJpgErrorExit(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<CkJpgError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

// Warnings are only counted; nothing is written anywhere.
void SilentOutput(j_common_ptr) {}

// Whether the bytes after the header (`fileLeft` still in the file, and
// what the source buffer holds) can back the picture. Huffman coding spends
// at least one bit on every 8 x 8 block of every component (a DC code at
// the least), so a header of 20000 x 20000 over a few hundred bytes would
// only cost seconds and gigabytes before a grey picture. Arithmetic coding
// has no such floor: those files are not bounded.
bool HuffmanDataCanBackPicture(const jpeg_decompress_struct* cinfo, uint64_t fileLeft) {
    if (cinfo->arith_code || fileLeft == UINT64_MAX) return true;
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i) {
        const jpeg_component_info& component = cinfo->comp_info[i];
        blocks += uint64_t{component.width_in_blocks} * component.height_in_blocks;
    }
    const uint64_t bits = CkMulSat(fileLeft + cinfo->src->bytes_in_buffer, 8);
    return CkDataBacksPicture(uint64_t{cinfo->image_width} * cinfo->image_height, blocks, bits);
}

// Largest amount of working memory libjpeg may take for one picture.
constexpr long kLibraryMemoryLimit = 1500L * 1000 * 1000;

}  // namespace

CkImageJPG::~CkImageJPG() { delete exifReader; }

bool CkImageJPG::ReadExif(CkFile* file) {
    delete exifReader;
    exifReader = new (std::nothrow) CkExifReader(&info.exifInfo);
    if (!exifReader) return false;
    const int position = file->Tell();
    exifReader->ReadSections(file, CkExifReader::kReadExif);
    file->Seek(position, 0);
    return info.exifInfo.isExif;
}

bool CkImageJPG::Decode(CkFile* file) {
    if (!file) return false;
    const bool hasExif = ReadExif(file);

    // Everything the long jump may come back to lives in plain storage.
    static_assert(std::is_trivially_destructible_v<jpeg_decompress_struct>);
    jpeg_decompress_struct cinfo;
    CkJpgError error;
    CkJpgStream stream;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&stream, 0, sizeof stream);
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = CkJpgErrorExit;
    error.manager.output_message = SilentOutput;
    error.message = info.lastError;
    stream.file = file;
    stream.destination.init_destination = InitDestination;
    stream.destination.empty_output_buffer = EmptyOutput;
    stream.destination.term_destination = TermDestination;
    stream.source.init_source = StartInput;
    stream.source.fill_input_buffer = FillInput;
    stream.source.skip_input_data = SkipInput;
    stream.source.resync_to_restart = jpeg_resync_to_restart;
    stream.source.term_source = TermInput;
    stream.buffer = static_cast<JOCTET*>(std::malloc(kInputBufferSize));
    if (!stream.buffer) {
        StoreLastError("CkImage::Create can't allocate memory");
        return false;
    }

    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(stream.buffer);
        return false;
    }

    jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    cinfo.mem->max_memory_to_use = kLibraryMemoryLimit;
    cinfo.src = &stream.source;
    jpeg_read_header(&cinfo, TRUE);

    const uint32_t options = CodecOption(CKIMAGE_FORMAT_JPG);
    if (options & 0x80) cinfo.out_color_space = JCS_GRAYSCALE;
    if (options & 0x100) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = JpegQualityRounded() & 0xFF;
    }
    if (options & 0x200) cinfo.dither_mode = static_cast<J_DITHER_MODE>(ditherMode);
    if (options & 0x400) cinfo.two_pass_quantize = FALSE;
    if (options & 0x800) cinfo.do_fancy_upsampling = FALSE;
    cinfo.scale_num = 1;
    cinfo.scale_denom = JpegScale();

#ifdef JCS_EXTENSIONS
    // The library writes the stored blue-green-red order itself: no red-blue
    // swap pass over the picture afterwards. (A colour map stays red-first.)
    const bool libraryWritesBgr = cinfo.out_color_space == JCS_RGB && !cinfo.quantize_colors;
    if (libraryWritesBgr) cinfo.out_color_space = JCS_EXT_BGR;
#else
    constexpr bool libraryWritesBgr = false;
#endif
    jpeg_calc_output_dimensions(&cinfo);
    if (info.escape == -1) {
        header.biWidth = static_cast<int32_t>(cinfo.output_width);
        header.biHeight = static_cast<int32_t>(cinfo.output_height);
        info.format = CKIMAGE_FORMAT_JPG;
        jpeg_destroy_decompress(&cinfo);
        std::free(stream.buffer);
        return true;
    }
    // Refuse a picture beyond the memory limit before libjpeg sets up its
    // buffers for it.
    if (static_cast<float>(cinfo.output_width) * static_cast<float>(cinfo.output_height) *
            static_cast<float>(8 * cinfo.output_components) * 0.125f >
        CKIMAGE_MAX_MEMORY) {
        StoreLastError("CKIMAGE_MAX_MEMORY exceeded");
        longjmp(error.jump, 1);
    }
    if (!CheckDecodeSize(cinfo.output_width, cinfo.output_height,
                         8u * static_cast<uint32_t>(cinfo.output_components)))
        longjmp(error.jump, 1);
    if (!HuffmanDataCanBackPicture(&cinfo, CkBytesLeft(file))) {
        StoreLastError(kCkDataTooShort);
        longjmp(error.jump, 1);
    }

    jpeg_start_decompress(&cinfo);
    const int components = cinfo.output_components;
    // True-colour scanlines are written straight into every stored row
    // (padding included, below), so the rows need no clearing first; a
    // failed decode never hands its picture on.
    const bool writesEveryRow = components == 3 && !cinfo.quantize_colors;
    const uint32_t bits = 8u * static_cast<uint32_t>(components);
    if (!(writesEveryRow ? CreateUncleared(cinfo.output_width, cinfo.output_height, bits, CKIMAGE_FORMAT_JPG)
                         : Create(cinfo.output_width, cinfo.output_height, bits, CKIMAGE_FORMAT_JPG)))
        longjmp(error.jump, 1);

    if (hasExif) {
        const tag_ExifInfo& exif = info.exifInfo;
        if (exif.xResolution != 0.0f && exif.resolutionUnit != 0.0f)
            StoreDpiX(CkSaturateInt32(static_cast<double>(exif.xResolution / exif.resolutionUnit)));
        if (exif.yResolution != 0.0f && exif.resolutionUnit != 0.0f)
            StoreDpiY(CkSaturateInt32(static_cast<double>(exif.yResolution / exif.resolutionUnit)));
    } else if (cinfo.density_unit == 0) {
        if (cinfo.X_density > 0 && cinfo.Y_density > 0)
            StoreDpiY(CkSaturateInt32(static_cast<float>(DpiX()) *
                                      (static_cast<float>(cinfo.Y_density) / static_cast<float>(cinfo.X_density))));
    } else if (cinfo.density_unit == 2) {
        StoreDpiX(CkSaturateInt32(std::floor(cinfo.X_density * 2.54 + 0.5)));
        StoreDpiY(CkSaturateInt32(std::floor(cinfo.Y_density * 2.54 + 0.5)));
    } else {
        StoreDpiX(cinfo.X_density);
        StoreDpiY(cinfo.Y_density);
    }

    if (cinfo.out_color_space == JCS_GRAYSCALE) {
        FillGrayPalette();
        header.biClrUsed = 256;
    } else if (cinfo.quantize_colors) {
        const int count = cinfo.actual_number_of_colors;
        JSAMPARRAY map = cinfo.colormap;
        LoadPaletteChannels(static_cast<uint32_t>(count), map[0], components > 1 ? map[1] : nullptr,
                            components > 2 ? map[2] : nullptr);
        header.biClrUsed = static_cast<uint32_t>(count);
    } else {
        header.biClrUsed = 0;
    }

    const uint32_t rowLength = cinfo.output_width * static_cast<uint32_t>(components);
    const bool cmyk = components == 4 && !cinfo.quantize_colors;
    if (!cmyk && rowLength <= info.rowBytes) {
        // Scanlines go straight into the stored rows (bottom row first), a
        // few at a time as the library's upsampling gives them.
        constexpr int kBatch = 16;
        JSAMPROW rows[kBatch];
        while (cinfo.output_scanline < cinfo.output_height) {
            if (info.escape != 0) longjmp(error.jump, 1);
            const uint32_t first = cinfo.output_scanline;
            const uint32_t left = cinfo.output_height - first;
            const int count = left < kBatch ? static_cast<int>(left) : kBatch;
            for (int i = 0; i < count; ++i) {
                rows[i] = RowBits(Height() - 1 - (first + i));
                std::memset(rows[i] + rowLength, 0, info.rowBytes - rowLength);
            }
            jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(count));
        }
    } else {
        JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                    rowLength, 1);
        uint32_t stored = Height() - 1;
        while (cinfo.output_scanline < cinfo.output_height) {
            if (info.escape != 0) longjmp(error.jump, 1);
            jpeg_read_scanlines(&cinfo, row, 1);
            uint8_t* target = RowBits(stored);
            const uint8_t* s = row[0];
            if (cmyk) {
                for (uint32_t x3 = 0, x4 = 0; x3 + 2 < info.rowBytes && x4 < rowLength; x3 += 3, x4 += 4) {
                    const unsigned k = s[x4 + 3];
                    target[x3] = static_cast<uint8_t>(s[x4 + 2] * k / 255);
                    target[x3 + 1] = static_cast<uint8_t>(s[x4 + 1] * k / 255);
                    target[x3 + 2] = static_cast<uint8_t>(s[x4] * k / 255);
                }
            } else {
                std::memcpy(target, s, rowLength < info.rowBytes ? rowLength : info.rowBytes);
            }
            if (stored > 0) --stored;
        }
    }
    jpeg_finish_decompress(&cinfo);

    if (components == 3 && !cinfo.quantize_colors && cinfo.out_color_space != JCS_GRAYSCALE &&
        !libraryWritesBgr) {
        for (uint32_t y = 0; y < Height(); ++y) {
            if (info.escape != 0) longjmp(error.jump, 1);
            SwapRedBlue(RowBits(y), static_cast<int32_t>(3 * Width()));
        }
    }
    jpeg_destroy_decompress(&cinfo);
    std::free(stream.buffer);
    return true;
}
