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
  // Information blocks: a failed version or signature check.
  psd_status_bad_levels_version = -503,
  psd_status_bad_levels_signature = -505,
  psd_status_bad_levels_length = -506,
  psd_status_bad_levels_extra_version = -507,
  psd_status_bad_curves_version = -508,
  psd_status_bad_curves_signature = -509,
  psd_status_bad_curves_extra_version = -510,
  psd_status_bad_hue_saturation_version = -511,
  psd_status_bad_selective_color_version = -512,
  psd_status_bad_channel_mixer_version = -513,
  psd_status_bad_photo_filter_version = -514,
  psd_status_bad_gradient_map_version = -515,
  psd_status_bad_effects_version = -516,
  psd_status_bad_effect_signature = -517,
  psd_status_bad_effect_key = -518,
  psd_status_bad_common_state_version = -519,
  psd_status_bad_shadow_version = -520,
  psd_status_bad_outer_glow_version = -521,
  psd_status_bad_inner_glow_version = -522,
  psd_status_bad_bevel_version = -523,
  psd_status_bad_color_overlay_version = -524,
  psd_status_bad_solid_fill_version = -525,
  psd_status_bad_gradient_fill_version = -526,
  psd_status_bad_pattern_fill_version = -530,
};

// A four-character key as the 32-bit value whose high byte is its first character.
constexpr uint32_t psd_key(const char (&k)[5]) {
  return uint32_t(uint8_t(k[0])) << 24 | uint32_t(uint8_t(k[1])) << 16 | uint32_t(uint8_t(k[2])) << 8 |
         uint8_t(k[3]);
}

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
enum : psd_info_kind {
  psd_info_levels = 1,
  psd_info_curves = 2,
  psd_info_brightness_contrast = 3,
  psd_info_color_balance = 4,
  psd_info_hue_saturation = 5,
  psd_info_selective_color = 6,
  psd_info_threshold = 7,
  psd_info_invert = 8,
  psd_info_posterize = 9,
  psd_info_channel_mixer = 10,
  psd_info_gradient_map = 11,
  psd_info_photo_filter = 12,
  psd_info_type_tool = 13,
  psd_info_effects = 15,
  psd_info_effects_descriptor = 16,
  psd_info_solid_fill = 17,
  psd_info_gradient_fill = 18,
  psd_info_pattern_fill = 19,
};

enum psd_layer_type : int32_t {
  psd_layer_normal = 0,
  psd_layer_section_end = 1,
  psd_layer_folder = 2,
  psd_layer_solid_fill = 3,
  psd_layer_gradient_fill = 4,
  psd_layer_levels = 6,
  psd_layer_curves = 7,
  psd_layer_brightness_contrast = 8,
  psd_layer_color_balance = 9,
  psd_layer_hue_saturation = 10,
  psd_layer_selective_color = 11,
  psd_layer_threshold = 12,
  psd_layer_invert = 13,
  psd_layer_posterize = 14,
  psd_layer_channel_mixer = 15,
  psd_layer_gradient_map = 16,
  psd_layer_photo_filter = 17,
  psd_layer_pattern_fill = 19,
};

// Descriptor records (gradients and pattern references own their buffers).
struct psd_color_stop {
  int32_t location, midpoint;
  uint32_t color;
  int32_t kind;  // 0 foreground, 1 background, 2 user colour
};
struct psd_opacity_stop {
  int32_t location, midpoint;
  int16_t opacity;
};
struct psd_gradient {
  int32_t smoothness;
  int32_t name_length;
  uint16_t* name;  // units as stored
  int16_t color_stop_count;
  psd_color_stop* color_stops;
  int16_t opacity_stop_count;
  psd_opacity_stop* opacity_stops;
};
struct psd_pattern_ref {
  int32_t name_length;
  uint16_t* name;
  char identifier[256];
};

// Adjustment blocks.
struct psd_level_record {
  int16_t input_floor, input_ceiling, output_floor, output_ceiling;
  float gamma;
};
struct psd_levels {
  psd_level_record records[29];
  uint16_t extra_count;
  psd_level_record* extra;
};
constexpr int psd_max_curve_points = 19;
struct psd_curve {
  int16_t channel_index;
  uint16_t point_count;
  int16_t first[psd_max_curve_points];
  int16_t second[psd_max_curve_points];
};
struct psd_curves {
  uint16_t curve_count;
  psd_curve* curves;
};
struct psd_brightness_contrast {
  int16_t brightness, contrast, mean;
  uint8_t lab_only;
};
struct psd_color_balance {
  int16_t values[3][3];  // [value][tonal range]
  uint8_t preserve_luminosity;
};
struct psd_hue_saturation {
  uint8_t colorize;
  int16_t colorization[3];
  int16_t master[3];
  int16_t ranges[6][4];
  int16_t settings[6][3];
};
struct psd_selective_color {
  int16_t method;
  int16_t values[4][10];  // [value][colour record]
};
struct psd_threshold {
  int16_t level;
};
struct psd_posterize {
  int16_t levels;
};
struct psd_channel_mixer {
  uint8_t monochrome;
  int16_t values[5][4];  // [value][output record]
};
struct psd_photo_filter {
  int32_t color[3];
  uint32_t density;
  uint8_t preserve_luminosity;
};
struct psd_gradient_map {
  uint8_t reverse, dither;
  int32_t name_length;
  uint16_t* name;
  int16_t color_stop_count;
  psd_color_stop* color_stops;
  int16_t opacity_stop_count;
  psd_opacity_stop* opacity_stops;
  int16_t expansion_count, interpolation, expansion_length, mode;
  uint32_t random_seed;
  int16_t show_transparency, use_vector_color;
  uint32_t roughness;
  uint32_t min_color, max_color;
};

// Fill layer blocks.
struct psd_solid_fill {
  uint32_t class_id;
  uint32_t color;
};
struct psd_gradient_fill {
  uint32_t class_id;
  double angle;
  int32_t gradient_type;
  int32_t scale;
  uint8_t reverse, dither, align;
  psd_gradient gradient;
};
struct psd_pattern_fill {
  uint32_t class_id;
  psd_pattern_ref pattern;
  int32_t scale;
};

// Type tool block.
struct psd_type_face {
  int16_t tag;
  int32_t font_type;
  char font_name[256], family_name[256], style_name[256];
  int16_t script;
  int32_t axis_count;
  int32_t* axis_values;
};
struct psd_type_style {
  int16_t tag, face_tag;
  int32_t size, tracking, kerning, leading, baseline_shift;
  uint8_t auto_kern, rotate;
};
struct psd_type_line {
  int32_t char_count;
  int16_t orientation, alignment, character, style;
};
struct psd_type_tool {
  double transform[6];
  int16_t face_count;
  psd_type_face* faces;
  int16_t style_count;
  psd_type_style* styles;
  int16_t text_type;
  int32_t scaling_factor, char_count, horizontal_placement, vertical_placement, selection_start, selection_end;
  int16_t line_count;
  psd_type_line* lines;
  uint32_t color;
  uint8_t anti_alias;
};

// Layer effects (both forms fill the same record).
struct psd_shadow_effect {
  uint8_t enabled;
  psd_blend_kind blend_mode;
  uint32_t color, native_color;
  uint8_t opacity;
  int32_t angle;
  uint8_t use_global_angle;
  int32_t distance, spread, size;
  uint8_t contour[256];
  uint8_t anti_aliased;
  int32_t noise;
  uint8_t layer_conceals;  // drop shadow only
};
struct psd_glow_effect {
  uint8_t enabled;
  psd_blend_kind blend_mode;
  uint8_t opacity;
  int32_t noise;
  int32_t fill_kind;  // 0 colour, 1 gradient
  uint32_t color, native_color;
  psd_gradient gradient;
  int32_t technique;
  int32_t source;  // inner glow only: 0 centre, 1 edge
  int32_t spread, size;
  uint8_t contour[256];
  uint8_t anti_aliased;
  int32_t range, jitter;
};
struct psd_bevel_effect {
  uint8_t enabled;
  int32_t style, technique, depth, direction, size, soften, angle;
  uint8_t use_global_angle;
  int32_t altitude;
  uint8_t gloss_contour[256];
  uint8_t anti_aliased_gloss;
  psd_blend_kind highlight_blend_mode;
  uint32_t highlight_color, highlight_native_color;
  uint8_t highlight_opacity;
  psd_blend_kind shadow_blend_mode;
  uint32_t shadow_color, shadow_native_color;
  uint8_t shadow_opacity;
  uint8_t use_shape;
  uint8_t shape_contour[256];
  uint8_t anti_aliased;
  int32_t range;
  uint8_t use_texture;
  psd_pattern_ref pattern;
  int32_t scale, texture_depth;
  uint8_t invert_texture, align;
  int32_t phase_x, phase_y;
};
struct psd_satin_effect {
  uint8_t enabled;
  psd_blend_kind blend_mode;
  uint32_t color;
  uint8_t opacity;
  int32_t angle, distance, size;
  uint8_t contour[256];
  uint8_t anti_aliased, invert;
};
struct psd_color_overlay_effect {
  uint8_t enabled;
  psd_blend_kind blend_mode;
  uint32_t color;
  uint8_t opacity;
  uint32_t native_color;
};
struct psd_gradient_overlay_effect {
  uint8_t enabled;
  psd_blend_kind blend_mode;
  uint8_t opacity;
  psd_gradient gradient;
  uint8_t reverse;
  int32_t gradient_type;
  uint8_t align;
  int32_t angle, scale, offset_x, offset_y;
};
struct psd_pattern_overlay_effect {
  uint8_t enabled;
  psd_blend_kind blend_mode;
  uint8_t opacity;
  int32_t scale;
  uint8_t align;
  psd_pattern_ref pattern;
  int32_t phase_x, phase_y;
};
struct psd_stroke_effect {
  uint8_t enabled;
  int32_t size;
  int32_t position;  // 0 outside, 1 inside, 2 centre
  psd_blend_kind blend_mode;
  uint8_t opacity;
  int32_t fill_kind;  // 0 colour, 1 gradient, 2 pattern
  uint32_t color;
  psd_gradient gradient;
  uint8_t reverse;
  int32_t gradient_type;
  uint8_t align;
  int32_t angle, gradient_scale, offset_x, offset_y;
  psd_pattern_ref pattern;
  int32_t pattern_scale;
  uint8_t link_with_layer;
  int32_t phase_x, phase_y;
};
// Slots of the effects' flag arrays.
enum psd_effect_slot : int32_t {
  psd_effect_drop_shadow = 0,
  psd_effect_inner_shadow = 1,
  psd_effect_outer_glow = 2,
  psd_effect_inner_glow = 3,
  psd_effect_satin = 4,
  psd_effect_color_overlay = 5,
  psd_effect_gradient_overlay = 6,
  psd_effect_pattern_overlay = 7,
  psd_effect_stroke = 8,
  psd_effect_bevel = 9,
};
struct psd_effects {
  int16_t effect_count;
  uint8_t visible;
  psd_shadow_effect drop_shadow, inner_shadow;
  psd_glow_effect outer_glow, inner_glow;
  psd_bevel_effect bevel;
  psd_satin_effect satin;
  psd_color_overlay_effect color_overlay;
  psd_gradient_overlay_effect gradient_overlay;
  psd_pattern_overlay_effect pattern_overlay;
  psd_stroke_effect stroke;
  uint8_t present[10];
  uint8_t read[10];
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
  int64_t max_pixels;  // set by the caller: pictures of more pixels are refused (0: no limit)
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
  // The layer count was stored negative: the channel after the colour
  // channels holds the merged picture's transparency.
  bool layer_count_negative;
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
  // Its transparency, width x height bytes, when the layer count was stored
  // negative and the file has the channel (null otherwise).
  uint8_t* merged_alpha;

  // Working buffers of the channel decoders.
  uint8_t* planes;
  int64_t planes_capacity;
  uint8_t* scratch;
  int64_t scratch_capacity;
  int64_t plane_length;
  int64_t plane_stride;

  // End of the information block being read (0: none); loops over counts
  // stop there.
  int64_t block_end;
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
// Bytes left before the end of the current information block or the stream.
int64_t psd_bytes_left(const psd_document* document);
// Skips from the current position to start + length (nothing when past it).
void psd_skip_to(psd_document* document, int64_t start, int64_t length);

// True when `bytes` of decoded samples could come from `data` bytes of
// channel data: no compression expands more than deflate (1032:1); sizes up
// to `floor` always pass. Larger claims are hostile.
constexpr bool psd_size_plausible(int64_t bytes, int64_t data, int64_t floor = int64_t{1} << 24) {
  return bytes <= floor || bytes / 1032 <= data;
}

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
psd_result psd_read_layer_records(psd_document* document);
psd_result psd_read_global_mask(psd_document* document);
void psd_free_layer_record(psd_layer_record* record);
void psd_free_layers(psd_document* document);
psd_result psd_read_layer_channels(psd_document* document, psd_layer_record* record);
psd_result psd_read_pattern(psd_document* document);
void psd_free_patterns(psd_document* document);

// Adjustment layers.
psd_result psd_read_levels(psd_document* document, psd_layer_record* record, int64_t padded_length);
psd_result psd_read_curves(psd_document* document, psd_layer_record* record, int64_t padded_length);
psd_result psd_read_brightness_contrast(psd_document* document, psd_layer_record* record);
psd_result psd_read_color_balance(psd_document* document, psd_layer_record* record);
psd_result psd_read_hue_saturation(psd_document* document, psd_layer_record* record);
psd_result psd_read_selective_color(psd_document* document, psd_layer_record* record);
psd_result psd_read_threshold(psd_document* document, psd_layer_record* record);
psd_result psd_read_invert(psd_document* document, psd_layer_record* record);
psd_result psd_read_posterize(psd_document* document, psd_layer_record* record);
psd_result psd_read_channel_mixer(psd_document* document, psd_layer_record* record);
psd_result psd_read_photo_filter(psd_document* document, psd_layer_record* record);
psd_result psd_read_gradient_map(psd_document* document, psd_layer_record* record);
void psd_free_levels(psd_levels* block);
void psd_free_curves(psd_curves* block);
void psd_free_gradient_map(psd_gradient_map* block);

// Fill layers and type tool.
psd_result psd_read_solid_fill(psd_document* document, psd_layer_record* record);
psd_result psd_read_gradient_fill(psd_document* document, psd_layer_record* record);
psd_result psd_read_pattern_fill(psd_document* document, psd_layer_record* record);
psd_result psd_read_type_tool(psd_document* document, psd_layer_record* record);
void psd_free_type_tool(psd_type_tool* block);

// Layer effects.
psd_result psd_read_effects_layer(psd_document* document, psd_layer_record* record);
psd_result psd_read_effects_descriptor(psd_document* document, psd_layer_record* record);
void psd_free_effects(psd_effects* effects);
void psd_init_drop_shadow(psd_shadow_effect* e);
void psd_init_inner_shadow(psd_shadow_effect* e);
void psd_init_outer_glow(psd_glow_effect* e);
void psd_init_inner_glow(psd_glow_effect* e);
void psd_init_bevel(psd_bevel_effect* e);
void psd_init_satin(psd_satin_effect* e);
void psd_init_color_overlay(psd_color_overlay_effect* e);
void psd_init_gradient_overlay(psd_gradient_overlay_effect* e);
void psd_init_pattern_overlay(psd_pattern_overlay_effect* e);
void psd_init_stroke(psd_stroke_effect* e);

// Descriptors. An item's key by the common rule: a name (at most 255
// bytes kept) or a four-character ID, then its type.
struct psd_item_key {
  bool named;
  uint32_t id;
  char name[256];
  uint32_t type;
};
void psd_read_item_key(psd_document* document, psd_item_key* key);
bool psd_key_is(const psd_item_key& key, const char* name);
void psd_skip_item(psd_document* document, uint32_t type);
void psd_skip_key(psd_document* document);
void psd_skip_unicode_string(psd_document* document);
// Reads a name of `length` bytes into a 256-byte buffer (the excess is passed over).
void psd_read_name(psd_document* document, uint32_t length, char name[256]);
uint32_t psd_read_rgb_color(psd_document* document);
psd_blend_kind psd_read_blend_mode(psd_document* document);
int32_t psd_read_gradient_type(psd_document* document);
int32_t psd_read_technique(psd_document* document);
void psd_read_gradient(psd_document* document, psd_gradient* gradient);
void psd_read_pattern_ref(psd_document* document, psd_pattern_ref* pattern);
void psd_read_point(psd_document* document, int32_t* horizontal, int32_t* vertical);
void psd_read_contour(psd_document* document, uint8_t table[256]);
void psd_free_gradient(psd_gradient* gradient);
void psd_free_pattern_ref(psd_pattern_ref* pattern);
// Appends a zeroed block to a record's information list. Gives null with
// *status -4 when the block cannot be made, or null with *status 0 when the
// list is full (the block is then dropped unread).
// The layer type, when one is given, is set once the list has room.
template <class T>
T* psd_append_info(psd_layer_record* record, psd_info_kind kind, psd_result* status, int32_t layer_type = -1) {
  *status = psd_status_success;
  if (record->info_count >= psd_max_info_blocks) return nullptr;
  if (layer_type >= 0) record->type = static_cast<psd_layer_type>(layer_type);
  record->info_kind[record->info_count] = kind;
  T* block = static_cast<T*>(psd_alloc_zeroed(sizeof(T)));
  if (!block) {
    *status = psd_status_malloc_failed;
    return nullptr;
  }
  record->info_block[record->info_count++] = block;
  return block;
}
// Array of `count` records of `size` bytes, zeroed; null for a negative count.
void* psd_alloc_array(int64_t count, int64_t size);

// Contours.
void psd_build_contour_table(uint8_t table[256], int32_t n, const uint8_t* x, const uint8_t* y,
                             const uint8_t* corner);
void psd_contour_segment(uint8_t table[256], const uint8_t* x, const uint8_t* y, const uint8_t* corner, int32_t p0,
                         int32_t p1, int32_t p2, int32_t p3);
void psd_matrix4_multiply(const double a[4][4], const double b[4][4], double out[4][4]);
psd_result psd_read_merged_image(psd_document* document);
void psd_free_merged_image(psd_document* document);

// Channel decompression. Every decoder stays inside its input and output.
void psd_unpack_rows(const uint8_t* counts, int64_t rows, const uint8_t* data,
                     int64_t data_length, uint8_t* destination, int64_t destination_length);
psd_result psd_inflate(const uint8_t* input, int64_t input_length, uint8_t* output,
                       int64_t output_length);
psd_result psd_inflate_predicted(const uint8_t* input, int64_t input_length, uint8_t* output,
                                 int64_t output_length, int32_t row_width, int32_t depth);
// One channel of layer or pattern data decoded into its plane (codes 0 to 3;
// others give psd_status_bad_compression). A ZIP channel inflates no more
// than its plane.
psd_result psd_decode_channel(int32_t compression, const uint8_t* data, int64_t data_length, uint8_t* plane,
                              int64_t plane_length, int64_t rows, int32_t row_width, int32_t depth);
// Grows a working buffer to hold `need` bytes: the old block is released and
// the new one holds the larger of twice the old capacity, the need and `floor`.
bool psd_grow_buffer(uint8_t** buffer, int64_t* capacity, int64_t need, int64_t floor);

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
// Planes taken by position (merged picture, patterns): the mode's colour
// planes, then with `count` one above them the transparency (multichannel:
// the black ink).
psd_plane_set psd_planes_by_position(int32_t color_mode, int32_t count, const uint8_t* planes, int64_t plane_length);
// Bytes of one decoded plane of width x height samples (0 for an empty size;
// callers keep width x height within the memory limit).
int64_t psd_plane_bytes(int32_t depth, int64_t width, int64_t height);
// The indexed colour rules of the document (palette, count and transparency).
void psd_set_indexed_palette(const psd_document* document, psd_plane_set* set);
void psd_planes_to_argb(int32_t color_mode, int32_t depth, const psd_plane_set& planes,
                        int32_t width, int32_t height, uint32_t* out);

// Truncation toward zero that saturates instead of overflowing (NaN gives 0).
int32_t psd_truncate(double v);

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
