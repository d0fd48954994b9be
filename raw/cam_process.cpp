// Processing steps between the loaded raw samples and the output rows:
// pixel repair, dark frame, white balance, highlights, geometry, colour
// conversion, gamma and orientation.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ckimage/ck_image.h"
#include "raw/cam_raw.h"

namespace {

// Average of the non-zero samples of `color` in the 5 x 5 neighbourhood of
// (row, col) on the raw grid; 0 when there is none.
uint32_t SameColorAverage(cam_raw_context* c, int row, int col, int color, bool skip_centre) {
    // Up to 24 samples of at most 65535 are summed, which fits in 32 bits.
    uint32_t sum = 0, n = 0;
    for (int r = row - 2; r <= row + 2; ++r)
        for (int cc = col - 2; cc <= col + 2; ++cc) {
            // Neighbours outside the picture are skipped, so corners average fewer samples.
            if (r < 0 || cc < 0 || r >= c->height || cc >= c->width) continue;
            if (skip_centre && r == row && cc == col) continue;
            if (cam_fc(c, r, cc) != color) continue;
            uint16_t v = c->image[size_t(r) * c->width + cc][color];
            // Zero samples are left out, so missing neighbours do not pull the average down.
            if (v) sum += v, ++n;
        }
    return n ? sum / n : 0;
}

// Opens a regular file for reading; anything else (a FIFO would block the
// open and every read until a writer came, a device could be endless) is
// treated as absent. Opened without blocking, checked, then made blocking.
FILE* OpenRegularFile(const char* path, const char* mode) {
    // O_NONBLOCK keeps the open itself from waiting on a FIFO.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    // Only after the regular-file check is blocking mode restored, so later reads behave normally.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    // On success the FILE owns the descriptor and fclose releases it; on failure the descriptor is
    // closed here.
    FILE* f = ::fdopen(fd, mode);
    if (!f) ::close(fd);
    return f;
}

}  // namespace

void cam_fill_zero_pixels(cam_raw_context* c) {
    // Only colour filter data is filled, and never while halving, since a halved pixel mixes
    // several raw sites.
    if (!c->filters || c->halving) return;
    for (int row = 0; row < c->height; ++row)
        for (int col = 0; col < c->width; ++col) {
            int color = cam_fc(c, row, col);
            uint16_t& v = c->image[size_t(row) * c->width + col][color];
            // Rows are filled in order, so a pixel filled earlier counts towards its later
            // neighbours' averages.
            if (v == 0) v = static_cast<uint16_t>(SameColorAverage(c, row, col, color, true));
        }
}

void cam_fix_dead_pixels(cam_raw_context* c, const char* path) {
    if (!c->filters) return;
    FILE* f = nullptr;
    if (path) {
        f = OpenRegularFile(path, "r");
    } else {
        // The default list is searched from the current directory upwards.
        char cwd[4096];
        // A working directory longer than the buffer means no default list is searched.
        if (!getcwd(cwd, sizeof cwd)) return;
        std::string dir = cwd;
        for (;;) {
            // At the root, "/" is not doubled, giving "/.badpixels".
            std::string name = dir + (dir.size() > 1 ? "/" : "") + ".badpixels";
            if ((f = OpenRegularFile(name.c_str(), "r"))) break;
            if (dir.size() <= 1) break;
            size_t slash = dir.find_last_of('/');
            // Climbs one level at a time. For example, "/a/b" becomes "/a" and then "/", and the
            // loop stops after trying the root.
            dir = slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
        }
    }
    if (!f) return;
    char line[128];
    while (fgets(line, sizeof line, f)) {
        // Text after '#' is ignored as a comment.
        if (char* hash = strchr(line, '#')) *hash = 0;
        long col, row, time = 0;
        // Each line gives the column, then the row, then an optional time; lines with fewer than
        // two numbers are skipped.
        if (sscanf(line, "%ld %ld %ld", &col, &row, &time) < 2) continue;
        if (col < 0 || row < 0 || col >= c->width || row >= c->height) continue;
        // An entry dated after the picture was taken did not yet apply.
        if (time > 0 && c->timestamp > 0 && time > c->timestamp) continue;
        // While halving, entries are still read and checked but never applied.
        if (c->halving) continue;  // a halved block keeps its other samples
        int r = static_cast<int>(row), cc = static_cast<int>(col), color = cam_fc(c, r, cc);
        // The dead sample is replaced by the average of same-colour neighbours, excluding itself.
        c->image[size_t(r) * c->width + cc][color] = static_cast<uint16_t>(SameColorAverage(c, r, cc, color, true));
    }
    fclose(f);
}

void subtract(cam_raw_context* c, const char* path) {
    // cam_fatal throws, so the guard below is never built with a null file.
    FILE* f = OpenRegularFile(path, "rb");
    if (!f) {
        cam_fatal(c, "Cannot open dark frame %s\n", path);
    }
    // Closes the file on return, and when a later cam_fatal throw unwinds this frame.
    struct Close {
        FILE* f;
        ~Close() { fclose(f); }
    } guard{f};
    int width = 0, height = 0, maxval = 0;
    // The dark frame must be a binary PGM with exactly the raw size and a maximum of 65535. fgetc
    // consumes the single whitespace after the header.
    if (fscanf(f, "P5 %d %d %d", &width, &height, &maxval) != 3 || fgetc(f) < 0 ||
        width != c->width || height != c->height || maxval != 65535)
        cam_fatal(c, "%s is not a valid 16-bit PGM of the raw size\n", path);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            // Samples are stored high byte first. A negative lo means the file ended early.
            int hi = fgetc(f), lo = fgetc(f);
            if (lo < 0) cam_fatal(c, "%s is truncated\n", path);
            int dark = hi << 8 | lo;
            // While halving, each raw site maps to the pixel of its 2 x 2 block (row >> 1, col >>
            // 1).
            size_t at = size_t(row >> c->halving) * c->out_width + (col >> c->halving);
            for (int k = 0; k < 4; ++k) {
                // CFA data has one colour per site, so the loop subtracts once and breaks.
                // Otherwise it covers colours 0 to colors - 1.
                int color = c->filters ? cam_fc(c, row, col) : k;
                if (!c->filters && k >= c->colors) break;
                uint16_t& v = c->image[at][color];
                v = static_cast<uint16_t>(v > dark ? v - dark : 0);
                if (c->filters) break;
            }
        }
    // The frame already holds the sensor's black offset, so black is cleared to stop scale_colors
    // subtracting it again.
    c->black = 0;
}

void scale_colors(cam_raw_context* c) {
    double mul[4];
    // Camera multipliers are used only with -w and when all three are positive; otherwise the
    // daylight ones from the matrix are used.
    bool use_camera = c->camera_wb && c->cam_mul[0] > 0 && c->cam_mul[1] > 0 && c->cam_mul[2] > 0;
    for (int k = 0; k < 3; ++k) mul[k] = use_camera ? c->cam_mul[k] : c->pre_mul[k];
    // The fourth channel shares the green multiplier.
    mul[3] = mul[1];
    // Dividing by the smallest multiplier maps that channel's maximum - black onto exactly 65535.
    // A non-positive or NaN minimum falls back to no balancing.
    double lowest = std::min({mul[0], mul[1], mul[2]});
    if (!(lowest > 0)) mul[0] = mul[1] = mul[2] = mul[3] = lowest = 1;
    double range = double(c->maximum) - c->black;
    if (!(range > 0)) range = 1;
    double scale[4];
    // For example, maximum 4095, black 0 and multipliers (2, 1, 1.5) give scales of about 32.0,
    // 16.0 and 24.0.
    for (int k = 0; k < 4; ++k) scale[k] = mul[k] / lowest * 65535.0 / range;
    size_t count = size_t(c->out_height) * c->out_width;
    for (size_t i = 0; i < count; ++i)
        for (int k = 0; k < 4; ++k) {
            int v = c->image[i][k];
            // Zero means no sample at this site, so it stays zero.
            if (!v) continue;
            c->image[i][k] = cam_clip16((v - c->black) * scale[k]);
        }
}

void pre_interpolate(cam_raw_context* c) {
    // After halving, the picture already has its reduced size and full colour at each pixel.
    if (c->halving) {
        c->height = c->out_height;
        c->width = c->out_width;
        // Every halved pixel holds all its colours: nothing to demosaic.
        c->filters = 0;
    }
}

void cam_median_smooth(cam_raw_context* c) {
    size_t count = size_t(c->height) * c->width;
    // Needs a 3 x 3 window, so pictures narrower or shorter than 3 are left as they are.
    if (c->med_passes <= 0 || c->height < 3 || c->width < 3) return;
    auto* diff = static_cast<int32_t*>(malloc(count * sizeof(int32_t)));
    cam_out_of_memory(c, diff, "cam_median_smooth()");
    for (int pass = 0; pass < c->med_passes; ++pass)
        for (int color : {0, 2}) {
            // Differences come from the whole picture before this pass writes anything, so each
            // median uses unmodified neighbours.
            for (size_t i = 0; i < count; ++i) diff[i] = c->image[i][color] - c->image[i][1];
            // Border rows and columns are never changed.
            for (int row = 1; row < c->height - 1; ++row)
                for (int col = 1; col < c->width - 1; ++col) {
                    int32_t v[9];
                    int n = 0;
                    for (int dr = -1; dr <= 1; ++dr)
                        for (int dc = -1; dc <= 1; ++dc) v[n++] = diff[size_t(row + dr) * c->width + col + dc];
                    // Partial sorting leaves the median of the nine differences at index 4.
                    std::nth_element(v, v + 4, v + 9);
                    size_t at = size_t(row) * c->width + col;
                    // Green is added back to the median red- or blue-minus-green difference.
                    c->image[at][color] = cam_clip16(double(v[4]) + c->image[at][1]);
                }
        }
    free(diff);
}

void cam_highlight_blend(cam_raw_context* c) {
    // Clipped pixels become a blend towards their brightness, so that a
    // channel saturating first does not tint the highlight.
    size_t count = size_t(c->height) * c->width;
    for (size_t i = 0; i < count; ++i) {
        uint16_t* p = c->image[i];
        // Only pixels with at least one channel at 65535 are changed.
        int top = std::max({p[0], p[1], p[2]});
        if (top < 65535) continue;
        double mean = (double(p[0]) + p[1] + p[2]) / 3;
        // Each channel moves two thirds of the way to the mean. For example, (65535, 40000, 20000)
        // has a mean of 41845 and becomes about (49742, 41230, 34563).
        for (int k = 0; k < 3; ++k) p[k] = cam_clip16((p[k] + 2 * mean) / 3);
    }
}

void recover_highlights(cam_raw_context* c) {
    // A clipped channel is rebuilt from the ratio of that channel to the
    // unclipped ones in the nearest unclipped neighbours.
    for (int k = 0; k < 3; ++k)
        for (int row = 0; row < c->height; ++row)
            for (int col = 0; col < c->width; ++col) {
                uint16_t* p = c->image[size_t(row) * c->width + col];
                // Only channel values at 65535 are rebuilt.
                if (p[k] < 65535) continue;
                double ratio = 0;
                int n = 0;
                for (int dr = -2; dr <= 2; ++dr)
                    for (int dc = -2; dc <= 2; ++dc) {
                        int r = row + dr, cc = col + dc;
                        if (r < 0 || cc < 0 || r >= c->height || cc >= c->width) continue;
                        uint16_t* q = c->image[size_t(r) * c->width + cc];
                        // Red and blue are judged against green; green is judged against red.
                        int other = k == 1 ? 0 : 1;
                        // Averages the channel-to-reference ratio over neighbours where the
                        // channel is unclipped. Pixels rebuilt earlier in the scan count as
                        // unclipped if they came out below 65535.
                        if (q[k] < 65535 && q[other] > 0) ratio += double(q[k]) / q[other], ++n;
                    }
                if (n) {
                    int other = k == 1 ? 0 : 1;
                    // The ratio times this pixel's own reference value, capped at 65535. With no
                    // usable neighbour, the pixel stays clipped.
                    p[k] = cam_clip16(std::min(65535.0, ratio / n * p[other]));
                }
            }
}

void fuji_rotate(cam_raw_context* c) {
    // Zero means nothing to rotate. It is reset at the end, so a second call does nothing.
    if (!c->rotated_width) return;
    // The sensor lies at 45 degrees: resample onto an upright grid.
    const double step = std::sqrt(0.5);
    // For example, rotated_width 100 gives an output width of 141.
    int wide = static_cast<int>(c->rotated_width / step);
    int high = static_cast<int>((c->height - c->rotated_width) / step);
    if (wide <= 0 || high <= 0 || wide > 65535 || high > 65535) return;
    auto* out = static_cast<uint16_t(*)[4]>(calloc(size_t(wide) * high, sizeof(uint16_t[4])));
    cam_out_of_memory(c, out, "fuji_rotate()");
    for (int row = 0; row < high; ++row)
        for (int col = 0; col < wide; ++col) {
            // Each output pixel maps back into the tilted source grid. Moving along an output row
            // changes both source coordinates by sqrt(0.5).
            double r = c->rotated_width + (row - col) * step;
            double cc = (row + col) * step;
            int ur = static_cast<int>(r), uc = static_cast<int>(cc);
            // Bilinear sampling reads the pixel below and to the right, so the source point must
            // leave room for both.
            if (ur < 0 || uc < 0 || ur > c->height - 2 || uc > c->width - 2) continue;
            double fr = r - ur, fc = cc - uc;
            const uint16_t* p = c->image[size_t(ur) * c->width + uc];
            // p[k + 4] is the same channel of the next pixel, since each pixel holds 4 values.
            // p[width * 4 + k] is the pixel one row down.
            for (int k = 0; k < c->colors; ++k)
                out[size_t(row) * wide + col][k] =
                    cam_clip16((p[k] * (1 - fc) + p[k + 4] * fc) * (1 - fr) +
                           (p[c->width * 4 + k] * (1 - fc) + p[c->width * 4 + k + 4] * fc) * fr);
        }
    free(c->image);
    c->image = out;
    c->width = static_cast<uint16_t>(wide);
    c->height = static_cast<uint16_t>(high);
    // The width and height above now describe the upright picture.
    c->rotated_width = 0;
}

void stretch(cam_raw_context* c) {
    // Square pixels need no work.
    if (c->pixel_aspect == 1) return;
    // Non-square pixels: widen the short axis by linear interpolation.
    bool taller = c->pixel_aspect < 1;
    // For example, an aspect of 0.5 makes the picture taller with factor 2, so 1000 rows become
    // 2000.
    double factor = taller ? 1 / c->pixel_aspect : c->pixel_aspect;
    int old_size = taller ? c->height : c->width;
    // Adding 0.5 rounds the new size to the nearest whole pixel.
    double grown = old_size * factor + 0.5;
    if (grown > 65535) return;
    int size = static_cast<int>(grown);
    int rows = taller ? size : c->height, cols = taller ? c->width : size;
    // Refuses a result beyond the library's memory limit before allocating it.
    if (double(rows) * cols * sizeof(uint16_t[4]) > CKIMAGE_MAX_MEMORY)
        cam_fatal(c, "Picture too large to stretch\n");
    auto* out = static_cast<uint16_t(*)[4]>(calloc(size_t(rows) * cols, sizeof(uint16_t[4])));
    cam_out_of_memory(c, out, "stretch()");
    for (int i = 0; i < size; ++i) {
        double pos = i / factor;
        // Both source lines are clamped to the last one, so the final output lines repeat the
        // edge.
        int a = std::min(static_cast<int>(pos), old_size - 1), b = std::min(a + 1, old_size - 1);
        double f = pos - a;
        int other = taller ? c->width : c->height;
        for (int j = 0; j < other; ++j) {
            const uint16_t* pa = taller ? c->image[size_t(a) * c->width + j] : c->image[size_t(j) * c->width + a];
            const uint16_t* pb = taller ? c->image[size_t(b) * c->width + j] : c->image[size_t(j) * c->width + b];
            uint16_t* q = taller ? out[size_t(i) * cols + j] : out[size_t(j) * cols + i];
            for (int k = 0; k < c->colors; ++k) q[k] = cam_clip16(pa[k] * (1 - f) + pb[k] * f);
        }
    }
    free(c->image);
    c->image = out;
    c->height = static_cast<uint16_t>(rows);
    c->width = static_cast<uint16_t>(cols);
    // Reset so a second call leaves the picture alone.
    c->pixel_aspect = 1;
}

void convert_to_rgb(cam_raw_context* c) {
    // Rebuilt on every call. There are 0x2000 bins per colour, one for each 8 sample values.
    std::memset(c->histogram, 0, sizeof c->histogram);
    size_t count = size_t(c->height) * c->width;
    for (size_t i = 0; i < count; ++i) {
        uint16_t* p = c->image[i];
        // With raw_color set, values pass unchanged and are only counted.
        if (!c->raw_color) {
            double out[3];
            for (int r = 0; r < 3; ++r) {
                out[r] = 0;
                for (int k = 0; k < 3; ++k) out[r] += double(c->camera_to_output[r][k]) * p[k];
            }
            for (int r = 0; r < 3; ++r) p[r] = cam_clip16(out[r]);
        }
        // Every pixel adds one count to each of the three colour histograms.
        for (int r = 0; r < 3; ++r) ++c->histogram[r][p[r] >> 3];
    }
    c->colors = 3;
}

void cam_build_gamma_table(cam_raw_context* c, uint8_t* table) {
    // White point: the level that only 1% of the samples of any colour exceed.
    // The histogram's own count: stretch may have resized the picture
    // since convert_to_rgb counted it.
    int white = 0;
    double counted = 0;
    // Any one colour's total equals the pixel count when convert_to_rgb ran.
    for (int v = 0; v < 0x2000; ++v) counted += c->histogram[0][v];
    // For example, 1,000,000 counted pixels give a limit of 10000.
    double limit = 0.01 * counted;
    for (int k = 0; k < c->colors && k < 4; ++k) {
        double total = 0;
        // Scans down from the top bin until more than the limit lies above. The scan never goes
        // below bin 32.
        int v = 0x1FFF;
        for (; v > 32; --v)
            if ((total += c->histogram[k][v]) > limit) break;
        white = std::max(white, v);
    }
    // The bin is scaled back to a 16-bit level and divided by brightness. For example, bin 4000 at
    // brightness 2 gives 16000.
    double top = (white << 3) / c->brightness;
    if (!(top >= 1)) top = 1;
    // Power curve with a linear toe of the given slope, joined smoothly:
    // y = (1 + a) x^p - a above the joint x0, y = s x below it.
    const double p = c->gamma_power, s = c->gamma_slope;
    double x0 = 0, a = 0;
    // Without a positive slope and a power strictly between 0 and 1, x0 and a stay 0, giving a
    // pure power curve.
    if (s > 0 && p > 0 && p < 1) {
        double lo = 1e-9, hi = 1;
        // Bisection halves the interval 100 times, which is far below double precision.
        for (int it = 0; it < 100; ++it) {
            double x = (lo + hi) / 2;
            // Slope matching gives 1 + a = s x^(1-p) / p; value matching then
            // needs s x = (1 + a) x^p - a: f falls through 0 at the joint.
            double one_a = s * std::pow(x, 1 - p) / p;
            double f = one_a * std::pow(x, p) - (one_a - 1) - s * x;
            if (f > 0) lo = x; else hi = x;
        }
        x0 = (lo + hi) / 2;
        // With the defaults (power 0.45, slope 4.5), the joint lands near x0 = 0.018 with a near
        // 0.099.
        a = s * std::pow(x0, 1 - p) / p - 1;
    }
    for (int v = 0; v < 0x10000; ++v) {
        double x = v / top;
        double y;
        // Levels at or above top map to full white.
        if (x >= 1)
            y = 1;
        else if (x < x0)
            y = s * x;
        else
            y = (1 + a) * std::pow(x, p) - a;
        // Rounded to the nearest of 256 output levels and clamped into range.
        table[v] = static_cast<uint8_t>(std::clamp(y * 255 + 0.5, 0.0, 255.0));
    }
}

int cam_oriented_index(cam_raw_context* c, int row, int col) {
    // The axes are exchanged before mirroring, so the mirror bits act on the exchanged
    // coordinates.
    if (c->flip & 4) std::swap(row, col);
    if (c->flip & 2) row = c->height - 1 - row;
    if (c->flip & 1) col = c->width - 1 - col;
    return row * c->width + col;
}

void cam_release_buffers(cam_raw_context* c) {
    // Each pointer is nulled after freeing, so a second call is harmless.
    free(c->meta_data);
    c->meta_data = nullptr;
    free(c->work);
    c->work = nullptr;
    free(c->image);
    c->image = nullptr;
    free(c->linear_table);
    c->linear_table = nullptr;
}
