// Layered image (PSD) reader: plain functions over one psd_document.
//
// The reader never touches a file itself: every byte arrives through the
// three procedures of a psd_io_table and the caller's opaque handle. One
// decode zero-fills a document, sets handle, io and length, runs
// psd_main_loop and releases the document with psd_free_document.
#pragma once

#include <cstdint>
#include <cstdio>

using psd_result = int32_t;

// Statuses. Every failure is negative.
enum : psd_result {
  psd_status_success = 0,
  psd_status_null_document = -1,
  psd_status_bad_state = -3,
  psd_status_malloc_failed = -4,
  psd_status_short_read = -5,
  psd_status_header_failed = -10,
  psd_status_mode_data_failed = -11,
  psd_status_resources_failed = -12,
  psd_status_layers_failed = -13,
  psd_status_image_data_failed = -14,
  psd_status_bad_color_space = -15,
  // A width or height of 0 or below: there is no picture to build.
  psd_status_bad_dimensions = -16,
  // Fewer channels than the colour mode's conversion reads.
  psd_status_bad_channel_count = -17,
  psd_status_bad_depth = -18,
  psd_status_bad_color_mode = -19,
  psd_status_bad_compression = -20,
  psd_status_inflate_failed = -101,
  psd_status_bad_signature = -200,
  psd_status_bad_version = -201,
  // The "bad record" family: one code per place a signature or count fails.
  psd_status_bad_record_ranges = -56,
  psd_status_bad_record_resource = -400,
  psd_status_bad_record_layer = -500,
  psd_status_bad_record_info = -528,
  psd_status_bad_record_divider = -529,
  psd_status_bad_record_pattern = -531,
};

// Stream procedures; handle is always the first argument.
struct psd_io_table {
  int32_t (*size)(void* handle);
  int32_t (*seek)(void* handle, int32_t offset, int32_t origin);
  int32_t (*read)(void* handle, void* destination, int32_t item_size, int32_t item_count);
};

// Section read next by psd_main_loop.
enum psd_section_state : int32_t {
  psd_state_header = 0,
  psd_state_mode_data = 1,
  psd_state_resources = 2,
  psd_state_layers = 3,
  psd_state_image_data = 4,
  psd_state_done = 5,
};

// What the document is read for; a zero-filled document reads everything.
enum psd_load_tag : int32_t {
  psd_load_everything = 0,
  psd_load_header_only = 1,
  psd_load_for_layers = 2,
  psd_load_merged_and_extra = 3,
  psd_load_thumbnails = 4,
  psd_load_resources_1058 = 5,
};

enum psd_color_mode_value : int32_t {
  psd_mode_bitmap = 0,
  psd_mode_grayscale = 1,
  psd_mode_indexed = 2,
  psd_mode_rgb = 3,
  psd_mode_cmyk = 4,
  psd_mode_multichannel = 7,
  psd_mode_duotone = 8,
  psd_mode_lab = 9,
};

// Blend mode number from a four-character key.
using psd_blend_kind = int32_t;

// Kind of an entry of a layer record's information list.
using psd_info_kind = int32_t;
constexpr int psd_max_info_blocks = 20;

enum psd_layer_type : int32_t {
  psd_layer_normal = 0,
  psd_layer_section_end = 1,
  psd_layer_folder = 2,
};

// Extra (alpha) channel named by the image resources.
struct psd_extra_channel {
  char name[256];
  int32_t unicode_name_length;
  uint16_t* unicode_name;  // units as stored, most significant byte first
  uint32_t channel_id;
  uint8_t* pixels;  // width x height bytes, rows from the top
};

struct psd_channel_info {
  int16_t id;  // -1 transparency, -2 user mask, 0 and up colour channels
  int32_t length;
  bool excluded;
};

struct psd_layer_record {
  psd_layer_type type;
  int32_t top, left, bottom, right;
  int32_t width, height;
  int32_t channel_count;
  psd_channel_info* channels;
  psd_blend_kind blend;
  uint8_t opacity;
  bool clip_to_below;
  bool transparency_protected;
  bool visible;
  bool obsolete;
  bool pixel_data_irrelevant;
  int32_t mask_top, mask_left, mask_bottom, mask_right;
  int32_t mask_width, mask_height;
  uint8_t mask_default_color;
  bool mask_relative, mask_disabled, mask_invert;
  uint8_t* mask_pixels;
  uint16_t gray_range[4];
  int32_t range_count;
  uint16_t* source_black;
  uint16_t* source_white;
  uint16_t* dest_black;
  uint16_t* dest_white;
  char name[256];
  uint32_t* pixels;  // width x height ARGB words
  int32_t info_count;
  psd_info_kind info_kind[psd_max_info_blocks];
  void* info_block[psd_max_info_blocks];
  bool is_adjustment;
  uint8_t fill_opacity;
  int32_t unicode_name_length;
  uint16_t* unicode_name;
  uint32_t name_source;
  uint32_t layer_id;
  uint32_t layer_version;
  bool blend_clip_elements;
  bool blend_interior;
  bool knockout;
  bool protect_transparency, protect_composite, protect_position;
  uint32_t sheet_color;
  int32_t reference_x, reference_y;
  bool transparency_shapes;
  bool layer_mask_hides_effects;
  bool vector_mask_hides_effects;
  uint32_t section_type;
  psd_blend_kind section_blend;
  psd_layer_record* group;
};

struct psd_pattern {
  int32_t color_mode;
  int16_t height, width;
  int32_t name_length;
  uint16_t* name;
  char identifier[256];
  uint32_t vma_version;
  int16_t rect_top, rect_left, rect_bottom, rect_right;
  int32_t channel_count;
  uint32_t* pixels;
};

struct psd_document {
  // Stream and read buffer.
  void* handle;
  const psd_io_table* io;
  uint8_t* buffer;  // 4096 bytes, made at the first read or skip
  int32_t buffer_count;
  int32_t buffer_pos;
  int64_t length;  // stream size, set by the caller
  int64_t total;   // bytes delivered or passed over so far
  bool seek_failed;
  psd_section_state state;
  psd_load_tag load_tag;

  // File header.
  int32_t width;
  int32_t height;
  int32_t channels;
  int32_t depth;
  int32_t color_mode;

  // Colour mode data.
  int32_t palette_count;
  uint32_t* palette;

  // Image resources.
  float h_resolution;
  uint16_t h_resolution_unit;
  uint16_t width_unit;
  float v_resolution;
  uint16_t v_resolution_unit;
  uint16_t height_unit;
  bool resolution_present;
  bool extra_present;
  int32_t extra_count;
  int32_t first_extra;  // channel index where the extra channels begin
  psd_extra_channel* extra;
  uint32_t display_color;
  uint16_t display_opacity;
  uint8_t display_kind;
  bool display_present;
  char caption[256];
  uint16_t target_layer;
  int32_t group_count;
  uint16_t* group_ids;
  bool groups_present;
  uint32_t thumbnail_format;
  uint32_t thumbnail_width;
  uint32_t thumbnail_height;
  uint32_t thumbnail_width_bytes;
  uint32_t thumbnail_size;
  uint32_t thumbnail_compressed_size;
  uint16_t thumbnail_bits;
  uint16_t thumbnail_planes;
  uint8_t* thumbnail_data;
  int32_t thumbnail_data_length;
  bool thumbnail_present;
  uint8_t resource_1034;
  uint32_t global_angle;
  uint8_t resource_1042;
  uint16_t index_count;
  bool index_count_present;
  uint16_t transparent_index;
  bool transparent_index_present;
  uint32_t global_altitude;
  uint32_t version;
  bool has_real_merged;
  int32_t writer_length;
  uint16_t* writer_name;
  int32_t reader_length;
  uint16_t* reader_name;
  uint32_t file_version;
  bool version_present;

  // Layer and mask information.
  int32_t layer_count;
  psd_layer_record* layers;
  uint32_t mask_color;
  uint16_t mask_opacity;
  uint8_t mask_kind;

  // Patterns.
  int32_t pattern_capacity;
  int32_t pattern_count;
  psd_pattern* patterns;

  // Merged picture: width x height ARGB words, rows from the top.
  uint32_t* merged;

  // Working buffers of the channel decoders.
  uint8_t* planes;
  int64_t planes_capacity;
  uint8_t* scratch;
  int64_t scratch_capacity;
  int64_t plane_length;
  int64_t plane_stride;
};

// Largest block the reader allocates (the codec library's picture limit).
constexpr int64_t psd_max_memory = 1500000000;

// Frame: loop, release, buffered reading and the primitive readers.
psd_result psd_main_loop(psd_document* document);
psd_result psd_free_document(psd_document* document);
int64_t psd_buffered_read(psd_document* document, void* destination, int64_t n);
int64_t psd_skip_bytes(psd_document* document, int64_t n);
int64_t psd_stream_remaining(const psd_document* document);
uint8_t psd_read_u8(psd_document* document);
bool psd_read_bool(psd_document* document);
uint16_t psd_read_u16(psd_document* document);
uint32_t psd_read_u32(psd_document* document);
double psd_read_double(psd_document* document);
psd_blend_kind psd_blend_key_kind(uint32_t key);
psd_blend_kind psd_read_blend_key(psd_document* document);
bool psd_host_is_big_endian();
// Skips from the current position to start + length (nothing when past it).
void psd_skip_to(psd_document* document, int64_t start, int64_t length);

// Blocks of the reader: 64-bit sizes, refused beyond psd_max_memory.
void* psd_alloc(int64_t size);
void* psd_alloc_zeroed(int64_t size);
void psd_free(void* block);
// Releases a block and clears the pointer that held it.
template <class T>
inline void psd_release(T*& block) {
  psd_free(block);
  block = nullptr;
}

// Run-time library standard I/O table, with the FILE* as handle.
int32_t psd_stdio_size(void* handle);
extern const psd_io_table psd_stdio_io;

// Sections.
psd_result psd_read_header(psd_document* document);
psd_result psd_read_mode_data(psd_document* document);
void psd_free_mode_data(psd_document* document);
psd_result psd_read_resources(psd_document* document);
void psd_free_resources(psd_document* document);
psd_result psd_read_layers_and_masks(psd_document* document);
void psd_free_layer_record(psd_layer_record* record);
void psd_free_layers(psd_document* document);
psd_result psd_read_merged_image(psd_document* document);
void psd_free_merged_image(psd_document* document);

// Channel decompression. Every decoder stays inside its input and output.
void psd_unpack_rows(const uint8_t* counts, int64_t rows, const uint8_t* data,
                     int64_t data_length, uint8_t* destination, int64_t destination_length);
psd_result psd_inflate(const uint8_t* input, int64_t input_length, uint8_t* output,
                       int64_t output_length);
psd_result psd_inflate_predicted(const uint8_t* input, int64_t input_length, uint8_t* output,
                                 int64_t output_length, int32_t row_width, int32_t depth);

// Conversion of decoded planes to ARGB words, shared by the merged picture,
// the layer channels and the patterns.
struct psd_plane_set {
  const uint8_t* color[4];  // colour components in the mode's order; null: absent
  const uint8_t* alpha;     // transparency plane or null (opaque)
  const uint32_t* palette;  // indexed: the colours
  int64_t palette_limit;    // indexed: indices at or above it are transparent white
  int32_t transparent_index;  // indexed: -1 for none
};
// True when the colour mode has a conversion at this depth.
bool psd_conversion_exists(int32_t color_mode, int32_t depth);
// Colour channels the mode's conversion reads at least.
int32_t psd_mode_channel_count(int32_t color_mode);
void psd_planes_to_argb(int32_t color_mode, int32_t depth, const psd_plane_set& planes,
                        int32_t width, int32_t height, uint32_t* out);

// Colours.
uint32_t psd_make_argb(int32_t r, int32_t g, int32_t b);
uint32_t psd_read_color(psd_document* document);
psd_result psd_convert_color(uint32_t* out, int32_t space, const int16_t components[4]);
uint32_t psd_hsb_to_argb(int32_t alpha, int32_t hue, double saturation, double lightness);
int32_t psd_hue_channel(int32_t hue, double m1, double m2);
uint32_t psd_lab_to_argb(int32_t alpha, int32_t L, int32_t a, int32_t b);
uint32_t psd_xyz_to_argb(int32_t alpha, double X, double Y, double Z);
uint32_t psd_cmyk_to_argb(double c, double m, double y, double k);
uint32_t psd_cmyk_pixel(int32_t c, int32_t m, int32_t y, int32_t k);
uint32_t psd_cmyka_pixel(int32_t alpha, int32_t c, int32_t m, int32_t y, int32_t k);
