// Camera RAW decoder: plain functions over one context record that holds
// every piece of state of a decode (bit reader and decoding tables too), so
// separate contexts can decode at the same time. Recognises DNG files.
//
// Fatal errors (out of memory, corrupt or truncated data) write their text
// into error_text (or standard error) and throw CamFatal, which the caller
// catches where a C decoder would long-jump: destructors still run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

// Owner of a C heap block of the decoder.
struct CamFree {
    void operator()(void* p) const { free(p); }
};
template <class T>
using cam_block = std::unique_ptr<T, CamFree>;

struct CamFatal {
    int value = 1;
};

// Stream operations the decoder reads the file through; every procedure
// takes the stream handle first.
struct cam_io_table {
    int32_t (*read)(void* handle, void* buffer, int32_t size, int32_t count);
    size_t (*write)(void* handle, const void* buffer, size_t size, size_t count);
    int32_t (*seek)(void* handle, int32_t offset, int32_t origin);
    int (*close)(void* handle);
    char* (*gets)(void* handle, char* buffer, int length);
    int (*eof)(void* handle);
    long (*tell)(void* handle);
    int (*getc)(void* handle);
    int (*scanf)(void* handle, const char* format, void* destination);
};

struct cam_raw_context;
using cam_load_routine = void (*)(cam_raw_context* ctx);

// Where the raw samples lie: one directory of the TIFF structure.
struct cam_raw_layout {
    uint32_t width, height;
    uint32_t bits;               // bits per sample, 8..16
    uint32_t samples;            // samples per pixel (1 for a CFA)
    uint32_t compression;        // 1 none, 7 lossless JPEG
    uint32_t tile_width, tile_length;  // the whole strip width for strips
    uint32_t rows_per_strip;
    uint32_t offsets_pos, offsets_type, offsets_count;  // where the offset list lies
    uint32_t counts_pos, counts_type, counts_count;
    bool tiled;
};

struct cam_raw_context {
    // ---- stream ------------------------------------------------------------
    const cam_io_table* io;
    void* handle;

    // ---- options -----------------------------------------------------------
    const char* dark_frame_path;
    const char* bad_pixel_path;
    int32_t black_override;
    int32_t quality_option;
    int32_t saturation_override;
    int32_t rotate_option;
    float noise_threshold;
    double aberration_red, aberration_blue;
    int32_t highlight_mode;
    int32_t output_bits;
    int32_t tiff_output;
    int32_t half_size;
    int32_t document_mode;
    int32_t camera_wb;
    int32_t camera_matrix;
    int32_t med_passes;
    double gamma_power, gamma_slope;  // 0.45 and 4.5: BT.709 curve
    double brightness;
    int32_t output_color;             // 1: sRGB
    const char* program_name;
    char* error_text;                 // 256 bytes, or null: standard error

    // ---- camera data -------------------------------------------------------
    uint8_t* meta_data;
    uint32_t meta_length;
    uint32_t filters;                 // 2 bits a cell, 8 rows x 2 columns
    int64_t data_offset;
    int32_t black, maximum;
    int32_t mix_green, raw_color, zero_is_bad, is_raw, no_scaling;
    uint16_t height, width;
    uint16_t halving;
    uint16_t out_height, out_width;
    uint16_t rotated_width;
    double pixel_aspect;
    int32_t flip;
    int32_t colors;
    int32_t quality;
    uint16_t (*image)[4];
    float camera_matrix_values[3][4];
    float camera_to_output[3][4];
    float pre_mul[4];                 // daylight multipliers from the colour matrix
    float cam_mul[4];                 // as-shot multipliers (0: none)
    cam_load_routine load_raw;
    int64_t timestamp;
    char make[64], model[64];

    // ---- processing state ------------------------------------------------------
    int32_t histogram[4][0x2000];
    cam_raw_layout layout;
    bool big_endian;                  // byte order of the TIFF structure
    uint16_t* linear_table;           // linearisation curve (null: none)
    uint32_t linear_count;
    void* work;                       // second work block (demosaic scratch)
    // bit reader of the lossless JPEG loader
    uint32_t bit_buffer;
    int32_t bit_count;
    int32_t bit_zero_after_marker;
};

void cam_reset_context(cam_raw_context* ctx);
int cam_parse_switches(cam_raw_context* ctx, int index, char** argv, int* argc);
void cam_probe_camera(cam_raw_context* ctx);
// Only the pointer's value is looked at, never the memory behind it.
#if defined(__GNUC__) && !defined(__clang__)
#define CAM_POINTER_ONLY __attribute__((access(none, 2)))
#else
#define CAM_POINTER_ONLY
#endif
void cam_out_of_memory(cam_raw_context* ctx, const void* pointer, const char* where) CAM_POINTER_ONLY;
// Fatal error: formats the message after the program name and throws.
[[noreturn]] void cam_fatal(cam_raw_context* ctx, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Stream helpers: absolute seek and exact read (false on failure), and
// 16- and 32-bit values in the file's byte order.
bool cam_seek(cam_raw_context* ctx, int64_t pos);
bool cam_read(cam_raw_context* ctx, void* buffer, size_t size);
uint32_t cam_get2(const cam_raw_context* ctx, const uint8_t* p);
uint32_t cam_get4(const cam_raw_context* ctx, const uint8_t* p);

void cam_load_dng_uncompressed(cam_raw_context* ctx);
void cam_load_dng_ljpeg(cam_raw_context* ctx);

void cam_fill_zero_pixels(cam_raw_context* ctx);
void cam_fix_dead_pixels(cam_raw_context* ctx, const char* path);
void subtract(cam_raw_context* ctx, const char* path);
void scale_colors(cam_raw_context* ctx);
void pre_interpolate(cam_raw_context* ctx);
void cam_bilinear_demosaic(cam_raw_context* ctx);
void vng_interpolate(cam_raw_context* ctx);
void cam_ppg_demosaic(cam_raw_context* ctx);
void ahd_interpolate(cam_raw_context* ctx);
void cam_median_smooth(cam_raw_context* ctx);
void cam_highlight_blend(cam_raw_context* ctx);
void recover_highlights(cam_raw_context* ctx);
void fuji_rotate(cam_raw_context* ctx);
void stretch(cam_raw_context* ctx);
void convert_to_rgb(cam_raw_context* ctx);
void cam_build_gamma_table(cam_raw_context* ctx, uint8_t* table);
int cam_oriented_index(cam_raw_context* ctx, int row, int col);
void cam_release_buffers(cam_raw_context* ctx);

// Colour of the filter cell at (row, col).
inline int cam_fc(const cam_raw_context* ctx, int row, int col) {
    return static_cast<int>(ctx->filters >> ((((row << 1) & 14) | (col & 1)) << 1) & 3);
}

// A sample value rounded and saturated to 0..65535 (NaN gives 0).
inline uint16_t cam_clip16(double v) {
    if (!(v > 0)) return 0;
    return v >= 65534.5 ? 65535 : static_cast<uint16_t>(v + 0.5);
}
