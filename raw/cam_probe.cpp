// Context set-up, error reporting, camera identification (DNG) and the raw
// data loaders.
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "raw/cam_raw.h"

namespace {

// ---- default stream table over stdio (the handle is a FILE*) --------------
int32_t StdRead(void* h, void* b, int32_t s, int32_t n) {
    // Returns the number of whole items read, not bytes. A zero or negative size or count returns
    // 0 without touching the stream. cam_read passes an item size of 1, so for it the result is a
    // byte count.
    if (s <= 0 || n <= 0) return 0;
    return static_cast<int32_t>(fread(b, size_t(s), size_t(n), static_cast<FILE*>(h)));
}
size_t StdWrite(void* h, const void* b, size_t s, size_t n) { return fwrite(b, s, n, static_cast<FILE*>(h)); }
// fseek returns 0 on success, so this returns 1 on success and 0 on failure. That is why cam_seek
// tests the result with != 0.
int32_t StdSeek(void* h, int32_t o, int32_t w) { return fseek(static_cast<FILE*>(h), o, w) == 0; }
int StdClose(void* h) { return fclose(static_cast<FILE*>(h)); }
char* StdGets(void* h, char* b, int n) { return fgets(b, n, static_cast<FILE*>(h)); }
int StdEof(void* h) { return feof(static_cast<FILE*>(h)) != 0; }
long StdTell(void* h) { return ftell(static_cast<FILE*>(h)); }
int StdGetc(void* h) { return fgetc(static_cast<FILE*>(h)); }
int StdScanf(void* h, const char* f, void* d) { return fscanf(static_cast<FILE*>(h), f, d); }

// cam_reset_context installs this table. A fresh context therefore reads through the FILE* held in
// its handle until a caller replaces io.
const cam_io_table kStdioTable = {StdRead, StdWrite, StdSeek, StdClose, StdGets,
                                  StdEof,  StdTell,  StdGetc, StdScanf};

// ---- reading the TIFF structure ---------------------------------------------

bool Seek(cam_raw_context* c, int64_t pos) { return cam_seek(c, pos); }
// Succeeds only when all n bytes arrive; a short read counts as failure.
bool ReadBytes(cam_raw_context* c, void* buf, size_t n) { return cam_read(c, buf, n); }
uint32_t Get2(const cam_raw_context* c, const uint8_t* p) { return cam_get2(c, p); }
uint32_t Get4(const cam_raw_context* c, const uint8_t* p) { return cam_get4(c, p); }

// Bytes of one value of a TIFF field type; 0 for unknown types.
uint32_t TypeSize(uint32_t type) {
    // Indexed by TIFF field type. Index 0 is unused, and types 13 and above give 0. For example,
    // type 5 gives 8: a 4-byte numerator followed by a 4-byte denominator.
    static const uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < sizeof kSizes ? kSizes[type] : 0;
}

// One 12-byte directory entry after decoding. The values themselves are not copied; only their
// position is kept, so they can be read later or handed on to a loader.
struct Entry {
    uint32_t tag, type, count;
    int64_t pos;  // where the values lie
};

// Value i of an entry as a double (integers and rationals); 0 on failure.
double ReadValue(cam_raw_context* c, const Entry& e, uint32_t i) {
    // Each call seeks to pos + i * size, so reading a value moves the stream. Callers walking a
    // directory must seek again before reading the next entry.
    uint32_t size = TypeSize(e.type);
    // An unknown type (size 0) or an index past count yields 0 rather than failing. ASCII (type 2)
    // and double (type 12) have sizes but also fall to the default and read as 0.
    if (!size || i >= e.count) return 0;
    uint8_t b[8];
    if (!Seek(c, e.pos + int64_t{i} * size) || !ReadBytes(c, b, size)) return 0;
    switch (e.type) {
        case 1: case 7: return b[0];
        case 6: return static_cast<int8_t>(b[0]);
        case 3: return Get2(c, b);
        case 8: return static_cast<int16_t>(Get2(c, b));
        case 4: return Get4(c, b);
        case 9: return static_cast<int32_t>(Get4(c, b));
        // Unsigned rational. A zero denominator gives 0 instead of an infinity.
        case 5: {
            uint32_t d = Get4(c, b + 4);
            return d ? double(Get4(c, b)) / d : 0;
        }
        case 10: {
            auto d = static_cast<int32_t>(Get4(c, b + 4));
            return d ? double(static_cast<int32_t>(Get4(c, b))) / d : 0;
        }
        // The four bytes are reinterpreted as a float after byte-order conversion. NaN and
        // infinities become 0, so later arithmetic stays finite.
        case 11: {
            uint32_t v = Get4(c, b);
            float f;
            std::memcpy(&f, &v, 4);
            return std::isfinite(f) ? f : 0;
        }
        default: return 0;
    }
}

// What one directory says about its picture.
struct Directory {
    // Defaults stand in for absent tags: compression 1 (none), one sample per pixel, and
    // UINT32_MAX rows per strip, meaning one strip for the whole picture.
    uint32_t subfile = 0, width = 0, height = 0, bits = 0, compression = 1;
    uint32_t photometric = 0, samples = 1, rows_per_strip = UINT32_MAX;
    uint32_t tile_width = 0, tile_length = 0;
    // The offset and count entries are kept as entries, so cam_probe_camera can pass their file
    // position to the loaders.
    Entry offsets{}, counts{};
    bool tiled = false, has_offsets = false;
    uint32_t cfa_rows = 0, cfa_cols = 0;
    uint8_t cfa[4] = {};
    bool has_cfa = false;
    double black = 0, white = 0;
    bool has_black = false, has_white = false;
    Entry linear{};
    bool has_linear = false;
    // Horizontal and vertical scale from tag 50718. Their ratio becomes the pixel aspect in
    // cam_probe_camera.
    double scale_h = 1, scale_v = 1;
};

// File-wide data collected from every directory.
struct Probe {
    // Set when tag 50706 appears in any directory visited, not only the one chosen as best.
    bool dng = false;
    uint32_t orientation = 1;
    double matrix[9] = {};
    bool has_matrix = false;
    double neutral[3] = {};
    bool has_neutral = false;
    // The raw directory with the most pixels seen so far. On equal pixel counts, the first one
    // found stays.
    Directory best{};
    bool has_raw = false;
    // Counts every directory visited across the main chain and all sub-directories.
    int directories = 0;
};

// Caps the total number of directories. This also ends a chain of next pointers that loops through
// several directories, which the self-pointer check cannot catch.
constexpr int kMaxDirectories = 32;

void ReadText(cam_raw_context* c, const Entry& e, char* out, size_t size) {
    // out is cleared first, so it is an empty, terminated string whenever the entry is not ASCII
    // or the seek fails.
    std::memset(out, 0, size);
    if (e.type != 2 || !Seek(c, e.pos)) return;
    // At most size - 1 bytes are read. For example, a 100-byte entry into a 64-byte buffer reads
    // 63.
    size_t n = e.count < size - 1 ? e.count : size - 1;
    // On a failed read, the first byte is cleared so the result reads as an empty string, whatever
    // partial bytes remain.
    if (!ReadBytes(c, out, n)) out[0] = 0;
    out[size - 1] = 0;
}

int64_t ParseTime(const char* text) {
    // Expects six numbers separated as in "YYYY:MM:DD HH:MM:SS". Anything else returns 0, which
    // the bad-pixel filter treats as no time at all.
    struct tm t{};
    if (sscanf(text, "%d:%d:%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
               &t.tm_sec) != 6)
        return 0;
    // struct tm counts years from 1900 and months from 0.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // timegm reads the fields as UTC, so no local time zone shifts the result.
    return static_cast<int64_t>(timegm(&t));
}

void ParseDirectory(cam_raw_context* c, Probe& p, int64_t offset, int depth);

// A picture the decoder can load: raw CFA or linear raw data.
bool IsRawDirectory(const Directory& d) {
    if (d.subfile & 1) return false;  // a reduced-resolution preview
    if (!d.has_offsets || !d.width || !d.height) return false;
    // 32803 is a colour filter array picture. It counts as raw only with one sample per pixel and
    // a usable four-entry pattern.
    if (d.photometric == 32803) return d.samples == 1 && d.has_cfa;
    // 34892 is linear raw, which must carry three samples per pixel.
    return d.photometric == 34892 && d.samples == 3;
}

void ParseDirectory(cam_raw_context* c, Probe& p, int64_t offset, int depth) {
    // Sub-directories may nest at most three levels below the main chain. The main chain itself
    // always stays at depth 0.
    if (depth > 3 || p.directories >= kMaxDirectories || !Seek(c, offset)) return;
    ++p.directories;
    uint8_t b[12];
    if (!ReadBytes(c, b, 2)) return;
    uint32_t count = Get2(c, b);
    // A count above 1000 is treated as a corrupt directory and skipped.
    if (count > 1000) return;
    Directory d;
    int64_t subifds[8];
    int subcount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Entry i starts after the 2-byte count, at offset + 2 + 12 * i.
        int64_t at = offset + 2 + int64_t{i} * 12;
        if (!Seek(c, at) || !ReadBytes(c, b, 12)) return;
        Entry e{Get2(c, b), Get2(c, b + 2), Get4(c, b + 4), 0};
        uint64_t bytes = uint64_t{TypeSize(e.type)} * e.count;
        // Values totalling 4 bytes or fewer sit in the entry's last 4 bytes; larger ones are at
        // the offset stored there. For example, SHORT with count 2 (4 bytes) is inline, while
        // count 3 (6 bytes) is not. Unknown types give 0 bytes and count as inline.
        e.pos = bytes <= 4 ? at + 8 : int64_t{Get4(c, b + 8)};
        auto v = [&](uint32_t k = 0) { return ReadValue(c, e, k); };
        // Negative or oversized values become 0 instead of wrapping, so a bad width or height
        // reads as absent.
        auto u = [&](uint32_t k = 0) {
            double x = v(k);
            return x >= 0 && x < 4294967295.0 ? static_cast<uint32_t>(x) : 0u;
        };
        switch (e.tag) {
            case 254: d.subfile = u(); break;
            case 256: d.width = u(); break;
            case 257: d.height = u(); break;
            case 258: d.bits = u(); break;
            case 259: d.compression = u(); break;
            case 262: d.photometric = u(); break;
            // Make and model go straight into the context. A later directory carrying these tags
            // overwrites the earlier text.
            case 271: ReadText(c, e, c->make, sizeof c->make); break;
            case 272: ReadText(c, e, c->model, sizeof c->model); break;
            // Strips and tiles share the same fields; the tiled flag records which tag supplied
            // the offsets.
            case 273: case 324: d.offsets = e; d.has_offsets = true; d.tiled = e.tag == 324; break;
            case 279: case 325: d.counts = e; break;
            // Orientation is taken only from main-chain directories, never from sub-directories. A
            // later main-chain directory overwrites it.
            case 274: if (depth == 0) p.orientation = u(); break;
            case 277: d.samples = u(); break;
            case 278: d.rows_per_strip = u(); break;
            case 306: {
                char text[32];
                ReadText(c, e, text, sizeof text);
                // The timestamp is written whenever tag 306 appears, so the last such tag visited
                // wins.
                c->timestamp = ParseTime(text);
                break;
            }
            case 322: d.tile_width = u(); break;
            case 323: d.tile_length = u(); break;
            case 330:
                // Up to 8 sub-directory offsets are kept; further ones are ignored. They are
                // parsed only after this directory has been judged.
                for (uint32_t k = 0; k < e.count && subcount < 8; ++k) subifds[subcount++] = u(k);
                break;
            // The CFA pattern's row and column counts, checked against 2 x 2 after all entries are
            // read.
            case 33421: d.cfa_rows = u(0); d.cfa_cols = u(1); break;
            case 33422:
                // Only four-value patterns are stored. cam_probe_camera later maps them onto a 2 x
                // 2 grid.
                if (e.count == 4) {
                    d.has_cfa = true;
                    for (int k = 0; k < 4; ++k) d.cfa[k] = static_cast<uint8_t>(u(k));
                }
                break;
            // The tag's value is ignored; its presence alone marks the file as DNG.
            case 50706: p.dng = true; break;
            case 50712: d.linear = e; d.has_linear = true; break;
            case 50714:
                if (e.count) {
                    double sum = 0;
                    // Averages at most the first 64 black levels. For example, 256, 256, 258, 258
                    // gives 257.
                    for (uint32_t k = 0; k < e.count && k < 64; ++k) sum += v(k);
                    d.black = sum / (e.count < 64 ? e.count : 64);
                    d.has_black = true;
                }
                break;
            // Only the first white level is used.
            case 50717: d.white = v(); d.has_white = true; break;
            case 50718: d.scale_h = v(0); d.scale_v = v(1); break;
            case 50721:
                if (e.count == 9) {
                    for (int k = 0; k < 9; ++k) p.matrix[k] = v(k);
                    p.has_matrix = true;
                }
                break;
            case 50728:
                if (e.count == 3) {
                    for (int k = 0; k < 3; ++k) p.neutral[k] = v(k);
                    p.has_neutral = true;
                }
                break;
            default: break;
        }
    }
    // A stated pattern size other than 2 x 2 discards the CFA, which makes a 32803 directory
    // non-raw. With no size tag, a four-value pattern is kept.
    if (d.cfa_rows && (d.cfa_rows != 2 || d.cfa_cols != 2)) d.has_cfa = false;
    // Pixel counts are compared in 64 bits. For example, 4000 x 3000 beats a 1000 x 750 preview;
    // an equal size does not replace the earlier choice.
    if (IsRawDirectory(d) &&
        (!p.has_raw || uint64_t{d.width} * d.height > uint64_t{p.best.width} * p.best.height)) {
        p.best = d;
        p.has_raw = true;
    }
    // Children are parsed after this directory was judged, so a parent and its sub-directory
    // compete by size alone, not by order.
    for (int k = 0; k < subcount; ++k) ParseDirectory(c, p, subifds[k], depth + 1);
    if (depth == 0) {
        // Next directory of the main chain.
        if (!Seek(c, offset + 2 + int64_t{count} * 12) || !ReadBytes(c, b, 4)) return;
        uint32_t next = Get4(c, b);
        // A zero next offset ends the chain. A directory pointing at itself is also stopped here;
        // longer loops end at kMaxDirectories.
        if (next && next != offset) ParseDirectory(c, p, next, 0);
    }
}

// Orientation tag value to the flip word (1 mirror columns, 2 mirror rows,
// 4 exchange axes).
int FlipFromOrientation(uint32_t orientation) {
    // Maps orientations 1 to 8; anything else gives 0 (no change). For example, orientation 3
    // gives 3, mirroring both columns and rows, and 6 gives 6, exchanging the axes and then
    // mirroring rows.
    static const int kFlip[9] = {0, 0, 1, 3, 2, 4, 6, 7, 5};
    return orientation < 9 ? kFlip[orientation] : 0;
}

// sRGB (D65) primaries to XYZ.
constexpr double kXyzRgb[3][3] = {{0.412453, 0.357580, 0.180423},
                                  {0.212671, 0.715160, 0.072169},
                                  {0.019334, 0.119193, 0.950227}};

// Camera-from-XYZ matrix to the camera-to-sRGB matrix and daylight
// multipliers; false when the matrix is unusable.
bool CameraMatrix(cam_raw_context* c, const double* cam_xyz) {
    double cam_rgb[3][3];
    // Computes the product of cam_xyz and kXyzRgb, giving camera values from sRGB primaries.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            cam_rgb[i][j] = 0;
            for (int k = 0; k < 3; ++k) cam_rgb[i][j] += cam_xyz[i * 3 + k] * kXyzRgb[k][j];
        }
    double mul[3];
    // Each row is scaled to sum to 1, so sRGB white (1, 1, 1) maps to camera (1, 1, 1). The
    // reciprocal of the original sum becomes that channel's daylight multiplier.
    for (int i = 0; i < 3; ++i) {
        double sum = cam_rgb[i][0] + cam_rgb[i][1] + cam_rgb[i][2];
        // Written as a negated comparison so a NaN sum is also rejected. Rejection happens before
        // any context field is written.
        if (!(std::fabs(sum) > 1e-6)) return false;
        for (int j = 0; j < 3; ++j) cam_rgb[i][j] /= sum;
        mul[i] = 1 / sum;
    }
    const double(*m)[3] = cam_rgb;
    // Determinant by expansion along the first row.
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                 m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // A near-singular or non-finite matrix is rejected. The caller's identity matrix and unit
    // multipliers are then left untouched.
    if (!(std::fabs(det) > 1e-9) || !std::isfinite(det)) return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Inverse by cofactors: element (i, j) from the cofactor of (j, i).
            int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            // The transposed cofactors divided by the determinant form the inverse, giving output
            // sRGB from camera values.
            c->camera_to_output[i][j] =
                static_cast<float>((m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det);
        }
    // A non-positive multiplier falls back to 1, so scale_colors never sees a zero or negative
    // factor from here.
    for (int i = 0; i < 3; ++i) c->pre_mul[i] = mul[i] > 0 ? static_cast<float>(mul[i]) : 1.0f;
    return true;
}

}  // namespace

bool cam_seek(cam_raw_context* c, int64_t pos) {
    // The stream table's seek takes a 32-bit offset, so only positions from 0 to INT32_MAX can be
    // reached. Whence 0 means from the start of the file.
    if (pos < 0 || pos > INT32_MAX) return false;
    return c->io->seek(c->handle, static_cast<int32_t>(pos), 0) != 0;
}

bool cam_read(cam_raw_context* c, void* buf, size_t n) {
    // A zero-length read succeeds without calling the stream.
    if (n == 0) return true;
    if (n > INT32_MAX) return false;
    // Item size 1 makes the result a byte count, so any short read returns false.
    return c->io->read(c->handle, buf, 1, static_cast<int32_t>(n)) == static_cast<int32_t>(n);
}

uint32_t cam_get2(const cam_raw_context* c, const uint8_t* p) {
    // Byte order comes from the II or MM header, which cam_probe_camera stores in big_endian.
    return c->big_endian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

uint32_t cam_get4(const cam_raw_context* c, const uint8_t* p) {
    // The top byte is widened to uint32_t before the 24-bit shift; a plain int shift into bit 31
    // would overflow.
    return c->big_endian ? (uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3])
                         : (uint32_t{p[3]} << 24 | p[2] << 16 | p[1] << 8 | p[0]);
}

void cam_reset_context(cam_raw_context* ctx) {
    // Every field is zeroed first, including pointers and overrides. Only the non-zero defaults
    // below are then set.
    std::memset(ctx, 0, sizeof *ctx);
    ctx->io = &kStdioTable;
    // -1 marks an option the user has not set.
    ctx->black_override = -1;
    ctx->quality_option = -1;
    ctx->saturation_override = -1;
    ctx->rotate_option = 1;
    ctx->aberration_red = ctx->aberration_blue = 1.0;
    ctx->output_bits = 8;
    // -1 is resolved by cam_parse_switches to the value of camera_wb.
    ctx->camera_matrix = -1;
    // The power and toe slope later used by cam_build_gamma_table.
    ctx->gamma_power = 0.45;
    ctx->gamma_slope = 4.5;
    ctx->brightness = 1.0;
    ctx->output_color = 1;
    ctx->pixel_aspect = 1.0;
    ctx->program_name = "";
}

int cam_parse_switches(cam_raw_context* ctx, int index, char** argv, int* argc) {
    // With no argv, only the camera_matrix default is resolved, so callers can set options
    // directly on the context.
    if (!argv) {
        if (ctx->camera_matrix < 0) ctx->camera_matrix = ctx->camera_wb;
        return 0;
    }
    // A null argc means there are no arguments to read.
    int count = argc ? *argc : 0;
    for (int i = index; i < count; ++i) {
        const char* a = argv[i];
        // Every argument from index onward must be a single-letter switch. Anything else,
        // including a lone "-", stops parsing with 1.
        if (!a || a[0] != '-' || !a[1] || a[2]) return 1;
        // Consumes the next argument as a number. It succeeds only when the whole text parses, so
        // "3x" fails.
        auto number = [&](double& out) {
            if (i + 1 >= count || !argv[i + 1]) return false;
            char* end;
            out = strtod(argv[++i], &end);
            return *end == 0;
        };
        double x = 0, y = 0;
        switch (a[1]) {
            case 'w': ctx->camera_wb = 1; break;
            case 'h': ctx->half_size = 1; break;
            case 'j': ctx->rotate_option = 0; break;
            case 'T': ctx->tiff_output = 1; break;
            case '4': ctx->output_bits = 16; break;
            case 'd': ctx->document_mode = 1; break;
            case 'D': ctx->document_mode = 2; break;
            // Only the low two bits are kept, so any number becomes a quality from 0 to 3.
            case 'q': if (!number(x)) return 1; ctx->quality_option = static_cast<int>(x) & 3; break;
            case 'H': if (!number(x)) return 1; ctx->highlight_mode = static_cast<int>(x); break;
            case 'k': if (!number(x)) return 1; ctx->black_override = static_cast<int>(x); break;
            case 'S': if (!number(x)) return 1; ctx->saturation_override = static_cast<int>(x); break;
            case 'n': if (!number(x)) return 1; ctx->noise_threshold = static_cast<float>(x); break;
            case 'm': if (!number(x)) return 1; ctx->med_passes = static_cast<int>(x); break;
            case 'C':
                if (!number(x) || !number(y)) return 1;
                // -C takes two numbers; each is stored as its reciprocal.
                ctx->aberration_red = 1 / x;
                ctx->aberration_blue = 1 / y;
                break;
            case 'K': if (i + 1 >= count) return 1; ctx->dark_frame_path = argv[++i]; break;
            case 'P': if (i + 1 >= count) return 1; ctx->bad_pixel_path = argv[++i]; break;
            default: return 1;
        }
    }
    // When -w was given, the camera matrix default follows it.
    if (ctx->camera_matrix < 0) ctx->camera_matrix = ctx->camera_wb;
    return 0;
}

void cam_fatal(cam_raw_context* ctx, const char* format, ...) {
    char text[256];
    // The message is prefixed with the program name and ": ".
    int n = snprintf(text, sizeof text, "%s: ", ctx->program_name ? ctx->program_name : "");
    if (n < 0) n = 0;
    va_list args;
    va_start(args, format);
    // The message is appended only when the prefix fit, and the whole text is cut to 255
    // characters.
    if (static_cast<size_t>(n) < sizeof text) vsnprintf(text + n, sizeof text - n, format, args);
    va_end(args);
    // error_text is written with a limit of 256 bytes, so a caller-supplied buffer must hold that
    // many.
    if (ctx->error_text)
        snprintf(ctx->error_text, 256, "%s", text);
    else
        fputs(text, stderr);
    // Always throws, so no call to cam_fatal returns.
    throw CamFatal{1};
}

void cam_out_of_memory(cam_raw_context* ctx, const void* pointer, const char* where) {
    // A null pointer raises a fatal error that throws, so callers may use the pointer directly
    // after this call.
    if (!pointer) cam_fatal(ctx, "Out of memory in %s\n", where);
}

void cam_probe_camera(cam_raw_context* ctx) {
    // Cleared first, so every early return below leaves the context marked as not a raw file.
    ctx->is_raw = 0;
    ctx->load_raw = nullptr;
    uint8_t head[8];
    if (!Seek(ctx, 0) || !ReadBytes(ctx, head, 8)) return;
    // "II" marks little-endian data and "MM" big-endian; any other start is not TIFF.
    if (head[0] == 'I' && head[1] == 'I')
        ctx->big_endian = false;
    else if (head[0] == 'M' && head[1] == 'M')
        ctx->big_endian = true;
    else
        return;
    // The TIFF magic number 42, read in the byte order just chosen.
    if (Get2(ctx, head + 2) != 42) return;
    Probe p;
    ParseDirectory(ctx, p, Get4(ctx, head + 4), 0);
    // Requires both the DNG tag and at least one directory that IsRawDirectory accepts.
    if (!p.dng || !p.has_raw) return;
    const Directory& d = p.best;
    // Sizes must fit the 16-bit width and height fields of the context.
    if (d.bits < 8 || d.bits > 16 || d.width > 65535 || d.height > 65535) return;
    // Only uncompressed (1) and JPEG-compressed (7) data have loaders here.
    if (d.compression != 1 && d.compression != 7) return;

    cam_raw_layout& l = ctx->layout;
    l.width = d.width;
    l.height = d.height;
    l.bits = d.bits;
    l.samples = d.samples;
    l.compression = d.compression;
    l.tiled = d.tiled;
    if (d.tiled) {
        if (!d.tile_width || !d.tile_length) return;
        l.tile_width = d.tile_width;
        l.tile_length = d.tile_length;
    } else {
        l.tile_width = d.width;
        // Strips are treated as full-width tiles. Rows per strip of 0, or at least the height,
        // gives a single strip; for example, height 3000 with 256 rows per strip gives strips 256
        // rows tall.
        l.tile_length = d.rows_per_strip && d.rows_per_strip < d.height ? d.rows_per_strip : d.height;
    }
    if (l.tile_width > 65535 || l.tile_length > 65535) return;
    // Rounded-up tile counts. For example, 4000 x 3000 in 256 x 256 tiles gives 16 * 12 = 192.
    uint64_t tiles = uint64_t{(d.width + l.tile_width - 1) / l.tile_width} *
                     ((d.height + l.tile_length - 1) / l.tile_length);
    // The offset list must hold exactly one SHORT or LONG value per tile or strip.
    if (d.offsets.count != tiles || (d.offsets.type != 3 && d.offsets.type != 4)) return;
    // Only the position is stored; each loader reads the offsets itself.
    l.offsets_pos = static_cast<uint32_t>(d.offsets.pos);
    l.offsets_type = d.offsets.type;
    l.offsets_count = d.offsets.count;

    ctx->width = static_cast<uint16_t>(d.width);
    ctx->height = static_cast<uint16_t>(d.height);
    ctx->colors = 3;
    // filters stays 0 for linear raw, meaning every pixel carries all colours.
    ctx->filters = 0;
    if (d.photometric == 32803) {
        // Colour indices above 2 are rejected, since only three colours are set up.
        for (int k = 0; k < 4; ++k)
            if (d.cfa[k] > 2) return;
        // The 2 x 2 pattern is repeated over 8 rows x 2 columns at 2 bits per site. For example,
        // {0, 1, 1, 2} gives 0x94 per pair of rows, so filters becomes 0x94949494.
        for (int r = 0; r < 8; ++r)
            for (int col = 0; col < 2; ++col)
                ctx->filters |= uint32_t{d.cfa[(r & 1) * 2 + col]} << ((r * 2 + col) * 2);
    }
    ctx->flip = FlipFromOrientation(p.orientation);
    // A usable white level wins; otherwise the largest value the bit depth allows is used. For
    // example, 12 bits gives 4095.
    ctx->maximum = d.has_white && d.white > 0 && d.white <= 65535 ? static_cast<int32_t>(d.white)
                                                                  : (1 << d.bits) - 1;
    // The averaged black level is rounded to the nearest integer; values outside (0, 65535) give
    // 0.
    ctx->black = d.has_black && d.black > 0 && d.black < 65535 ? static_cast<int32_t>(d.black + 0.5) : 0;
    // Only SHORT linearisation tables of 2 to 65536 entries are loaded. linear_count is set only
    // after the allocation succeeds.
    if (d.has_linear && d.linear.count >= 2 && d.linear.count <= 65536 && d.linear.type == 3) {
        ctx->linear_table = static_cast<uint16_t*>(calloc(d.linear.count, sizeof(uint16_t)));
        cam_out_of_memory(ctx, ctx->linear_table, "cam_probe_camera()");
        ctx->linear_count = d.linear.count;
        for (uint32_t k = 0; k < d.linear.count; ++k)
            ctx->linear_table[k] = static_cast<uint16_t>(ReadValue(ctx, d.linear, k));
        // With no white level, the last table entry becomes the maximum, because the table maps
        // raw values to linear ones.
        if (!d.has_white) ctx->maximum = ctx->linear_table[d.linear.count - 1];
    }
    // Keeps maximum - black positive, which scale_colors divides by.
    if (ctx->maximum <= ctx->black) ctx->maximum = ctx->black + 1;

    // Identity colours and unit multipliers are the fallback when CameraMatrix rejects the matrix.
    for (int i = 0; i < 3; ++i) {
        ctx->pre_mul[i] = 1;
        for (int j = 0; j < 4; ++j) ctx->camera_to_output[i][j] = i == j ? 1.0f : 0.0f;
    }
    // raw_color is set when there is no usable matrix, and convert_to_rgb then leaves pixel values
    // unconverted.
    ctx->raw_color = !(p.has_matrix && CameraMatrix(ctx, p.matrix));
    // Camera multipliers are the reciprocals of a positive neutral. For example, (0.5, 1, 0.8)
    // gives (2, 1, 1.25).
    if (p.has_neutral && p.neutral[0] > 0 && p.neutral[1] > 0 && p.neutral[2] > 0)
        for (int i = 0; i < 3; ++i) ctx->cam_mul[i] = static_cast<float>(1 / p.neutral[i]);
    // The aspect ratio is horizontal scale over vertical scale.
    if (d.scale_h > 0 && d.scale_v > 0 && std::isfinite(d.scale_h / d.scale_v))
        ctx->pixel_aspect = d.scale_h / d.scale_v;
    // Any aspect outside (0.25, 4), including one carried over from before, falls back to square
    // pixels.
    if (!(ctx->pixel_aspect > 0.25 && ctx->pixel_aspect < 4)) ctx->pixel_aspect = 1;

    ctx->data_offset = 0;  // each loader seeks to its strips and tiles
    ctx->load_raw = d.compression == 7 ? cam_load_dng_ljpeg : cam_load_dng_uncompressed;
    ctx->is_raw = 1;
    // Pictures shorter than 22 rows are refused even after set-up.
    if (ctx->height < 22) ctx->is_raw = 0;
}
