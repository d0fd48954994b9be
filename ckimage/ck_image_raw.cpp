// Camera RAW adapter: gives the decoder its options and a stream table over
// the CkFile, runs its steps in a fixed order and copies its 8-bit output
// rows into the picture.
#include "ckimage/ck_image_raw.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ckimage/stream_layer.h"
#include "raw/cam_raw.h"

namespace {

CkFile* AsFile(void* handle) { return static_cast<CkFile*>(handle); }

// The stream procedures of the table besides the shared read and seek;
// the CkFile stays open on close (the caller owns it).
size_t CkFileWriteBlocks(void* h, const void* buffer, size_t size, size_t count) {
    return AsFile(h)->Write(buffer, size, count);
}
int CkFileKeepOpen(void*) { return 1; }
char* CkFileGetSProc(void* h, char* buffer, int length) { return AsFile(h)->GetS(buffer, length); }
int CkFileEofProc(void* h) { return AsFile(h)->Eof() ? 1 : 0; }
long CkFileTellProc(void* h) { return AsFile(h)->Tell(); }
int CkFileGetCProc(void* h) { return AsFile(h)->GetC(); }
int CkFileScanfProc(void* h, const char* format, void* destination) {
    return AsFile(h)->Scanf(format, destination);
}

// The table is filled by position, so the procedures must stay in the order of cam_io_table's
// members, or the decoder calls the wrong one.
const cam_io_table kCkFileTable = {CkFileReadBlocks, CkFileWriteBlocks, CkFileSeekProc,
                                   CkFileKeepOpen,   CkFileGetSProc,    CkFileEofProc,
                                   CkFileTellProc,   CkFileGetCProc,    CkFileScanfProc};

// Frees the context and every buffer it holds on each way out.
struct ContextOwner {
    // This comes from calloc and may be null. The destructor frees row first, releases buffers
    // only for a real context, then frees the context itself.
    cam_raw_context* ctx;
    // RunDecoder fills this through its reference, so the row is freed here even when a CamFatal
    // ends the decode midway.
    uint8_t* row = nullptr;
    ~ContextOwner() {
        free(row);
        if (ctx) cam_release_buffers(ctx);
        free(ctx);
    }
};

}  // namespace

bool CkImageRAW::Decode(CkFile* file) {
    if (!file) return false;
    ContextOwner owner{static_cast<cam_raw_context*>(calloc(1, sizeof(cam_raw_context)))};
    cam_raw_context* ctx = owner.ctx;
    if (!ctx) return FailDecode("CkImageRAW: out of memory");
    // Eleven bytes hold the ten letters and the terminator. The context keeps only a pointer to
    // this local, which is valid while Decode runs.
    char program[11] = "CkImageRAW";
    cam_reset_context(ctx);
    // Only the two low bits of the codec option pass: an option of 6 gives quality 2.
    ctx->quality_option = static_cast<int32_t>(CodecOption(CKIMAGE_FORMAT_RAW) & 3);
    ctx->program_name = program;
    // The decoder writes its messages straight into lastError, which is why an empty text below
    // keeps them.
    ctx->error_text = info.lastError;
    if (cam_parse_switches(ctx, 0, nullptr, nullptr)) return FailDecode("CkImageRAW: unknown option");

    // Every failure ends with a text; an empty one keeps the message the
    // decoder (or Create) left in lastError.
    const char* text = nullptr;
    bool sized = false;
    try {
        text = RunDecoder(ctx, file, sized, owner.row);
    } catch (const CamFatal&) {
        text = "";
    }
    if (!text) return true;
    if (*text) StoreLastError(text);
    // Only the size-only answer counts as success: a format id left from an
    // earlier decode must not make a refusal look like one.
    return sized;
}

const char* CkImageRAW::RunDecoder(cam_raw_context* ctx, CkFile* file, bool& sized, uint8_t*& row) {
    ctx->handle = file;
    ctx->io = &kCkFileTable;
    cam_probe_camera(ctx);
    if (!ctx->is_raw) return "CkImageRAW: not a raw image";
    if (!ctx->load_raw) return "CkImageRAW: missing raw decoder";
    // On a size-only request the dimensions and format are recorded and sized is set. The returned
    // text goes to lastError, yet Decode answers true through sized.
    if (info.escape == -1) {
        header.biWidth = ctx->width;
        header.biHeight = ctx->height;
        info.format = CKIMAGE_FORMAT_RAW;
        sized = true;
        return "output dimensions returned";
    }
    // Halving is 0 or 1. It is 1 only for a mosaic (nonzero filters) asking for half size, noise
    // reduction or an aberration scale other than 1.
    ctx->halving = ctx->filters && (ctx->half_size || ctx->noise_threshold != 0 ||
                                    ctx->aberration_red != 1.0 || ctx->aberration_blue != 1.0);
    // Adding halving before the shift rounds up: a height of 3001 gives 1501 when halving, 3001
    // otherwise.
    ctx->out_height = static_cast<uint16_t>((ctx->height + ctx->halving) >> ctx->halving);
    ctx->out_width = static_cast<uint16_t>((ctx->width + ctx->halving) >> ctx->halving);
    // A camera matrix whose first entry is above 0.25 becomes the output conversion and clears
    // raw_color; otherwise the camera's white balance is asked for.
    if (ctx->camera_matrix && ctx->camera_matrix_values[0][0] > 0.25f) {
        std::memcpy(ctx->camera_to_output, ctx->camera_matrix_values, sizeof ctx->camera_to_output);
        ctx->raw_color = 0;
    } else {
        ctx->camera_wb = 1;
    }
    // The decoder's buffer (8 bytes a pixel) is held to the picture limit
    // before it exists; Create checks the picture itself.
    const uint64_t pixels = uint64_t{ctx->out_height} * ctx->out_width;
    // Both output sizes are 16-bit, so the product times 8 fits in 64 bits: 6000 x 4000 gives
    // 192,000,000 bytes to compare.
    if (static_cast<double>(pixels * 8) > CKIMAGE_MAX_MEMORY)
        return "CkImageRAW: picture too large";
    ctx->image = static_cast<uint16_t(*)[4]>(calloc(pixels, sizeof *ctx->image));
    cam_out_of_memory(ctx, ctx->image, "CkImageRAW::Decode()");
    if (ctx->meta_length) {
        ctx->meta_data = static_cast<uint8_t*>(malloc(ctx->meta_length));
        cam_out_of_memory(ctx, ctx->meta_data, "CkImageRAW::Decode()");
    }
    file->Seek(static_cast<int>(ctx->data_offset), 0);
    ctx->load_raw(ctx);
    if (ctx->zero_is_bad) cam_fill_zero_pixels(ctx);
    cam_fix_dead_pixels(ctx, ctx->bad_pixel_path);
    if (ctx->dark_frame_path) subtract(ctx, ctx->dark_frame_path);

    // The default quality is 3 when rotated_width is zero and 2 otherwise; a non-negative
    // quality_option replaces it.
    ctx->quality = 2 + (ctx->rotated_width == 0 ? 1 : 0);
    if (ctx->quality_option >= 0) ctx->quality = ctx->quality_option;
    if (ctx->black_override >= 0) ctx->black = ctx->black_override;
    if (ctx->saturation_override >= 0) ctx->maximum = ctx->saturation_override;
    if (!ctx->no_scaling && ctx->document_mode < 2) scale_colors(ctx);
    pre_interpolate(ctx);
    // Demosaicing runs only for a mosaic in document mode 0. The tests go in order, so quality 2
    // with four colours takes VNG, not PPG, and quality 3 with three colours takes AHD.
    if (ctx->filters && ctx->document_mode == 0) {
        if (ctx->quality == 0)
            cam_bilinear_demosaic(ctx);
        else if (ctx->quality == 1 || ctx->colors > 3)
            vng_interpolate(ctx);
        else if (ctx->quality == 2)
            cam_ppg_demosaic(ctx);
        else
            ahd_interpolate(ctx);
    }
    // The fourth channel is folded into green by averaging: 1000 and 1002 give 1001, after which
    // three colours remain.
    if (ctx->mix_green) {
        ctx->colors = 3;
        const size_t count = size_t{ctx->height} * ctx->width;
        for (size_t i = 0; i < count; ++i)
            ctx->image[i][1] = static_cast<uint16_t>((ctx->image[i][1] + ctx->image[i][3]) >> 1);
    }
    // Smoothing and highlight handling run only when scaling is on, and median smoothing only with
    // exactly three colours.
    if (!ctx->no_scaling) {
        if (ctx->colors == 3) cam_median_smooth(ctx);
        if (ctx->highlight_mode == 2) cam_highlight_blend(ctx);
        if (ctx->highlight_mode > 2) recover_highlights(ctx);
    }
    if (ctx->rotate_option) fuji_rotate(ctx);
    convert_to_rgb(ctx);
    if (ctx->rotate_option) stretch(ctx);

    uint32_t width = ctx->width, height = ctx->height;
    // Bit 4 of flip transposes the picture, so width and height trade places.
    if (ctx->flip & 4) std::swap(width, height);
    // An empty text keeps the message Create stored.
    if (!Create(width, height, 24, CKIMAGE_FORMAT_RAW)) return "";

    const int colors = ctx->colors;
    // One output row of 4000 pixels in three colours is 12000 bytes at 8 bits and 24000 at 16. At
    // least one byte is allocated, so a zero length still gets a buffer.
    const size_t row_length = size_t{width} * colors * ctx->output_bits / 8;
    row = static_cast<uint8_t*>(calloc(row_length ? row_length : 1, 1));
    cam_out_of_memory(ctx, row, "CkImageRAW::Decode()");
    uint8_t* table = nullptr;
    // The table has one byte for each 16-bit sample value and is built only for 8-bit output; a
    // null table selects the 16-bit store below.
    uint8_t local_gamma[0x10000];
    if (ctx->output_bits == 8) {
        table = local_gamma;
        cam_build_gamma_table(ctx, table);
    }
    const int w = static_cast<int>(width);
    // The decoder's buffer is walked in output order by fixed steps: column_step between
    // neighbours, row_step from one past a row's end to the next row's start. For an index of row
    // * width + col these are 1 and 0.
    int64_t position = cam_oriented_index(ctx, 0, 0);
    const int64_t column_step = cam_oriented_index(ctx, 0, 1) - position;
    const int64_t row_step = int64_t{cam_oriented_index(ctx, 1, 0)} - cam_oriented_index(ctx, 0, w);
    // htons changes 0x55AA only on a little-endian host, so 16-bit rows are byte-swapped there
    // unless TIFF output is chosen.
    const bool swap_bytes = ctx->output_bits == 16 && !ctx->tiff_output && htons(0x55AA) != 0x55AA;
    for (uint32_t r = 0; r < height; ++r, position += row_step) {
        uint8_t* out = row;
        auto* out16 = reinterpret_cast<uint16_t*>(row);
        for (int col = 0; col < w; ++col, position += column_step)
            for (int k = 0; k < colors; ++k) {
                uint16_t sample = ctx->image[position][k];
                if (table)
                    *out++ = table[sample];
                else
                    out16[size_t(col) * colors + k] = sample;
            }
        if (swap_bytes)
            for (size_t i = 0; i + 1 < row_length; i += 2) std::swap(row[i], row[i + 1]);
        SwapRedBlue(row, static_cast<int32_t>(row_length));
        // Output row r lands in picture row height - r - 1, putting the first row at the bottom,
        // and the copy stops at rowBytes.
        std::memcpy(RowBits(height - r - 1), row, std::min<size_t>(row_length, info.rowBytes));
    }
    return nullptr;
}
