// The four demosaicers: bilinear (quality 0), variable number of gradients
// (1), patterned pixel grouping (2) and adaptive homogeneity-directed (3).
// Each fills the two colours a filter cell lacks; the cell's own sample is
// kept.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "raw/cam_raw.h"

namespace {

using Pixel = uint16_t[4];

bool Inside(const cam_raw_context* c, int row, int col) {
    return row >= 0 && col >= 0 && row < c->height && col < c->width;
}

// Raw sample of the cell (its own colour).
int Raw(const cam_raw_context* c, int row, int col) {
    // The image is stored row-major with stride width; the channel read is the cell's filter
    // colour from cam_fc.
    return c->image[size_t(row) * c->width + col][cam_fc(c, row, col)];
}

// Bilinear estimate of every missing colour of one pixel: the mean of that
// colour among the 3 x 3 neighbours that carry it.
void BilinearPixel(cam_raw_context* c, int row, int col) {
    // Cells outside the image are left out, so edge pixels average fewer neighbours. With
    // rounding, four greens summing to 4002 give (4002 + 2) / 4 = 1001.
    uint32_t sum[4] = {}, n[4] = {};
    for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
            int r = row + dr, cc = col + dc;
            if (!Inside(c, r, cc)) continue;
            int color = cam_fc(c, r, cc);
            sum[color] += c->image[size_t(r) * c->width + cc][color];
            ++n[color];
        }
    int own = cam_fc(c, row, col);
    uint16_t* p = c->image[size_t(row) * c->width + col];
    // Only channels 0 to 2 are written. A colour with no carrier among the neighbours keeps its
    // old value.
    for (int k = 0; k < 3; ++k)
        if (k != own && n[k]) p[k] = static_cast<uint16_t>((sum[k] + n[k] / 2) / n[k]);
}

// Copy of the image for algorithms that must read the undisturbed input.
Pixel* CopyImage(cam_raw_context* c) {
    size_t count = size_t(c->height) * c->width;
    // Any earlier work block is freed first; the copy lives in c->work so that ReleaseWork can
    // free it.
    free(c->work);
    c->work = malloc(count * sizeof(Pixel));
    cam_out_of_memory(c, c->work, "demosaic");
    std::memcpy(c->work, c->image, count * sizeof(Pixel));
    return static_cast<Pixel*>(c->work);
}

void ReleaseWork(cam_raw_context* c) {
    free(c->work);
    c->work = nullptr;
}

}  // namespace

void cam_bilinear_demosaic(cam_raw_context* c) {
    // Images with no filter pattern are left untouched.
    if (!c->filters) return;
    // Estimates read only own-colour samples, which never change: in place.
    for (int row = 0; row < c->height; ++row)
        for (int col = 0; col < c->width; ++col) BilinearPixel(c, row, col);
}

void vng_interpolate(cam_raw_context* c) {
    if (!c->filters) return;
    // The bilinear pass runs first, so the 2-pixel border and images too small for the loop below
    // keep bilinear values.
    cam_bilinear_demosaic(c);
    if (c->height < 5 || c->width < 5) return;
    // Estimates are read from the copy so that pixels already refined in this pass do not feed
    // their neighbours.
    Pixel* in = CopyImage(c);
    auto raw = [&](int r, int cc) { return double(in[size_t(r) * c->width + cc][cam_fc(c, r, cc)]); };
    static const int kDir[8][2] = {{-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}};
    for (int row = 2; row < c->height - 2; ++row)
        for (int col = 2; col < c->width - 2; ++col) {
            double grad[8];
            double est[8][3];
            for (int d = 0; d < 8; ++d) {
                int dy = kDir[d][0], dx = kDir[d][1];
                // The perpendicular is the direction turned a quarter: (-1, 0) gives (0, 1).
                int py = dx, px = -dy;  // perpendicular
                // The gradient is the change two steps along this direction plus the change across
                // the centre. The half-weighted terms compare the two neighbouring cells that run
                // alongside the direction, or for diagonals the two cells beside it.
                double g = std::fabs(raw(row + 2 * dy, col + 2 * dx) - raw(row, col)) +
                           std::fabs(raw(row + dy, col + dx) - raw(row - dy, col - dx));
                if (dy && dx) {
                    g += 0.5 * (std::fabs(raw(row + dy, col) - raw(row, col - dx)) +
                                std::fabs(raw(row, col + dx) - raw(row - dy, col)));
                } else {
                    g += 0.5 * (std::fabs(raw(row + dy + py, col + dx + px) - raw(row - dy + py, col - dx + px)) +
                                std::fabs(raw(row + dy - py, col + dx - px) - raw(row - dy - py, col - dx - px)));
                }
                grad[d] = g;
                // Colour values lying in this direction.
                double sum[3] = {}, n[3] = {};
                auto take = [&](int r, int cc) {
                    int k = cam_fc(c, r, cc);
                    sum[k] += raw(r, cc);
                    ++n[k];
                };
                // A diagonal samples the corner and its two orthogonal neighbours; an orthogonal
                // direction samples the neighbour and the two cells beside it.
                take(row + dy, col + dx);
                if (dy && dx) {
                    take(row + dy, col);
                    take(row, col + dx);
                } else {
                    take(row + dy + py, col + dx + px);
                    take(row + dy - py, col + dx - px);
                }
                int own = cam_fc(c, row, col);
                // The cell's own colour in this direction is the mean of the centre and the
                // same-colour cell two steps away; this replaces anything take() gathered for that
                // colour.
                sum[own] = (raw(row, col) + raw(row + 2 * dy, col + 2 * dx)) / 2;
                n[own] = 1;
                // Colours that do not occur in this direction are marked -1 so that later steps
                // skip them.
                for (int k = 0; k < 3; ++k) est[d][k] = n[k] ? sum[k] / n[k] : -1;
            }
            double lo = *std::min_element(grad, grad + 8), hi = *std::max_element(grad, grad + 8);
            // For example, with lo 10 and hi 50 the threshold is 15 + 20 = 35. Since gradients are
            // non-negative, the smallest one always passes.
            double threshold = 1.5 * lo + 0.5 * (hi - lo);
            double total[3] = {};
            int chosen[3] = {};
            int own = cam_fc(c, row, col);
            for (int d = 0; d < 8; ++d) {
                if (grad[d] > threshold) continue;
                for (int k = 0; k < 3; ++k)
                    if (est[d][k] >= 0 && est[d][own] >= 0) total[k] += est[d][k] - est[d][own], ++chosen[k];
            }
            uint16_t* p = c->image[size_t(row) * c->width + col];
            for (int k = 0; k < 3; ++k)
                if (k != own && chosen[k]) p[k] = cam_clip16(raw(row, col) + total[k] / chosen[k]);
        }
    ReleaseWork(c);
}

void cam_ppg_demosaic(cam_raw_context* c) {
    if (!c->filters) return;
    // Bilinear values cover the 3-pixel border and images smaller than 7 on a side. The three
    // passes below run in place and in order, each reading what the one before wrote.
    cam_bilinear_demosaic(c);
    if (c->height < 7 || c->width < 7) return;
    const int w = c->width;
    auto at = [&](int r, int cc) -> uint16_t* { return c->image[size_t(r) * w + cc]; };
    // Green at red and blue cells: along the direction of least change.
    for (int row = 3; row < c->height - 3; ++row)
        for (int col = 3; col < w - 3; ++col) {
            int own = cam_fc(c, row, col);
            if (own == 1) continue;
            int centre = at(row, col)[own];
            static const int kDir[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
            double best_grad = 1e300, best_value = 0;
            for (int d = 0; d < 4; ++d) {
                int dy = kDir[d][0], dx = kDir[d][1];
                // This weighs the own-colour change two steps out twice as heavily as the green
                // change across the centre.
                double g = 2.0 * std::abs(centre - at(row + 2 * dy, col + 2 * dx)[own]) +
                           std::abs(at(row + dy, col + dx)[1] - at(row - dy, col - dx)[1]);
                // Green is taken mainly from the near neighbour plus a correction from the
                // own-colour change, then clamped between the two adjacent greens.
                double value = (at(row + dy, col + dx)[1] * 3.0 + at(row - dy, col - dx)[1] + centre -
                                at(row + 2 * dy, col + 2 * dx)[own]) / 4;
                double lo = std::min(at(row + dy, col + dx)[1], at(row - dy, col - dx)[1]);
                double hi = std::max(at(row + dy, col + dx)[1], at(row - dy, col - dx)[1]);
                value = std::clamp(value, lo, hi);
                // On equal gradients the earlier direction wins, in the order up, left, right,
                // down.
                if (g < best_grad) best_grad = g, best_value = value;
            }
            at(row, col)[1] = cam_clip16(best_value);
        }
    // Red and blue at green cells: hue transit from the two neighbours of
    // that colour.
    for (int row = 3; row < c->height - 3; ++row)
        for (int col = 3; col < w - 3; ++col) {
            if (cam_fc(c, row, col) != 1) continue;
            uint16_t* p = at(row, col);
            for (int k : {0, 2}) {
                // This tests whether colour k lies to the left and right of the cell; otherwise it
                // takes the cells above and below, whose greens came from the first pass.
                bool across = cam_fc(c, row, col - 1) == k;
                const uint16_t* a = across ? at(row, col - 1) : at(row - 1, col);
                const uint16_t* b = across ? at(row, col + 1) : at(row + 1, col);
                // This adds the mean colour-minus-green difference to the cell's green. For
                // example, green 1000 with neighbour differences -100 and -300 gives 800.
                p[k] = cam_clip16(p[1] + ((a[k] - a[1]) + (b[k] - b[1])) / 2.0);
            }
        }
    // Blue at red cells and red at blue cells: along the calmer diagonal.
    for (int row = 3; row < c->height - 3; ++row)
        for (int col = 3; col < w - 3; ++col) {
            int own = cam_fc(c, row, col);
            if (own == 1) continue;
            // Own colour 0 asks for channel 2, and own colour 2 asks for channel 0.
            int k = 2 - own;
            uint16_t* p = at(row, col);
            const uint16_t *ne = at(row - 1, col + 1), *sw = at(row + 1, col - 1);
            const uint16_t *nw = at(row - 1, col - 1), *se = at(row + 1, col + 1);
            double g1 = std::abs(ne[k] - sw[k]) + std::abs(ne[1] - p[1]) + std::abs(sw[1] - p[1]);
            double g2 = std::abs(nw[k] - se[k]) + std::abs(nw[1] - p[1]) + std::abs(se[1] - p[1]);
            // On equal gradients the north-east and south-west pair is used.
            const uint16_t* a = g1 <= g2 ? ne : nw;
            const uint16_t* b = g1 <= g2 ? sw : se;
            p[k] = cam_clip16(p[1] + ((a[k] - a[1]) + (b[k] - b[1])) / 2.0);
        }
}

namespace {

// CIE L*a*b* of a camera-space pixel, for comparing neighbours only.
void ToLab(const cam_raw_context* c, const uint16_t* p, float* lab) {
    double rgb[3];
    for (int r = 0; r < 3; ++r) {
        rgb[r] = 0;
        // The pixel is first mapped through camera_to_output, with samples scaled to 0..1.
        for (int k = 0; k < 3; ++k) rgb[r] += double(c->camera_to_output[r][k]) * p[k] / 65535.0;
    }
    static const double kToXyz[3][3] = {{0.412453 / 0.950456, 0.357580 / 0.950456, 0.180423 / 0.950456},
                                        {0.212671, 0.715160, 0.072169},
                                        {0.019334 / 1.088754, 0.119193 / 1.088754, 0.950227 / 1.088754}};
    double f[3];
    for (int i = 0; i < 3; ++i) {
        double v = kToXyz[i][0] * rgb[0] + kToXyz[i][1] * rgb[1] + kToXyz[i][2] * rgb[2];
        // Values at or below the threshold use the linear segment in place of the cube root.
        f[i] = v > 0.008856 ? std::cbrt(v) : 7.787 * v + 16.0 / 116;
    }
    lab[0] = static_cast<float>(116 * f[1] - 16);
    lab[1] = static_cast<float>(500 * (f[0] - f[1]));
    lab[2] = static_cast<float>(200 * (f[1] - f[2]));
}

}  // namespace

void ahd_interpolate(cam_raw_context* c) {
    if (!c->filters) return;
    cam_bilinear_demosaic(c);
    // The steps are: green along rows and columns into two pictures, red and blue in each, L*a*b*
    // and homogeneity per picture, then per pixel the picture that is more homogeneous nearby.
    const int h = c->height, w = c->width;
    // A side of 9 is needed because step 4 uses a 3-pixel margin and reads homogeneity counts,
    // which exist only from the 2-pixel margin inward.
    if (h < 9 || w < 9) return;
    const size_t count = size_t(h) * w;
    // Work block: two directional pictures, then their L*a*b* values and
    // homogeneity counts.
    const size_t bytes = count * (2 * sizeof(Pixel) + 2 * 3 * sizeof(float) + 2);
    free(c->work);
    c->work = calloc(1, bytes);
    cam_out_of_memory(c, c->work, "ahd_interpolate()");
    auto* dir = static_cast<Pixel*>(c->work);  // [2][count]
    // The Lab area starts after 2 * count Pixels of 8 bytes each, which keeps the floats aligned.
    auto* lab = reinterpret_cast<float*>(dir + 2 * count);  // [2][count][3]
    auto* homo = reinterpret_cast<uint8_t*>(lab + 2 * count * 3);  // [2][count]
    std::memcpy(dir, c->image, count * sizeof(Pixel));
    std::memcpy(dir + count, c->image, count * sizeof(Pixel));
    // 1. Green along rows (0) and along columns (1).
    for (int d = 0; d < 2; ++d)
        for (int row = 2; row < h - 2; ++row)
            for (int col = 2; col < w - 2; ++col) {
                int own = cam_fc(c, row, col);
                if (own == 1) continue;
                int dy = d, dx = 1 - d;
                // Raw reads c->image's own-colour samples, which the bilinear pass never changes.
                double g1 = Raw(c, row - dy, col - dx), g2 = Raw(c, row + dy, col + dx);
                // Green is the mean of the two neighbours plus a quarter of the own colour's
                // second difference, clamped between those greens. With greens 1000 and 1200, own
                // 800 and sides 700 and 900, the result is 1100.
                double v = (g1 + g2) / 2 + (2.0 * Raw(c, row, col) - Raw(c, row - 2 * dy, col - 2 * dx) -
                                            Raw(c, row + 2 * dy, col + 2 * dx)) / 4;
                dir[d * count + size_t(row) * w + col][1] = cam_clip16(std::clamp(v, std::min(g1, g2), std::max(g1, g2)));
            }
    // 2. Red and blue from colour differences against each green.
    for (int d = 0; d < 2; ++d) {
        Pixel* img = dir + d * count;
        for (int row = 1; row < h - 1; ++row)
            for (int col = 1; col < w - 1; ++col) {
                int own = cam_fc(c, row, col);
                uint16_t* p = img[size_t(row) * w + col];
                for (int k : {0, 2}) {
                    if (k == own) continue;
                    double sum = 0;
                    int n = 0;
                    for (int dr = -1; dr <= 1; ++dr)
                        for (int dc = -1; dc <= 1; ++dc) {
                            // Only neighbours carrying colour k count; each adds its own sample
                            // minus this picture's green at that cell.
                            if (cam_fc(c, row + dr, col + dc) != k) continue;
                            const uint16_t* q = img[size_t(row + dr) * w + col + dc];
                            sum += double(q[k]) - q[1];
                            ++n;
                        }
                    if (n) p[k] = cam_clip16(p[1] + sum / n);
                }
                // The Lab value of a pixel depends only on that pixel, so it can be computed as
                // soon as its red and blue are set.
                ToLab(c, p, lab + (d * count + size_t(row) * w + col) * 3);
            }
    }
    // 3. Homogeneity: neighbours within the smaller of the two directions'
    // own variations in lightness and in colour.
    for (int row = 2; row < h - 2; ++row)
        for (int col = 2; col < w - 2; ++col) {
            static const int kNb[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
            float dl[2][4], dc[2][4];
            for (int d = 0; d < 2; ++d) {
                const float* centre = lab + (d * count + size_t(row) * w + col) * 3;
                for (int n = 0; n < 4; ++n) {
                    const float* q = lab + (d * count + size_t(row + kNb[n][0]) * w + col + kNb[n][1]) * 3;
                    dl[d][n] = std::fabs(centre[0] - q[0]);
                    dc[d][n] = (centre[1] - q[1]) * (centre[1] - q[1]) + (centre[2] - q[2]) * (centre[2] - q[2]);
                }
            }
            // The limits are the larger left/right variation of the row picture and the larger
            // up/down variation of the column picture, whichever is smaller.
            float eps_l = std::min(std::max(dl[0][0], dl[0][1]), std::max(dl[1][2], dl[1][3]));
            float eps_c = std::min(std::max(dc[0][0], dc[0][1]), std::max(dc[1][2], dc[1][3]));
            for (int d = 0; d < 2; ++d) {
                int n = 0;
                // Each picture counts, from 0 to 4, the neighbours within both limits.
                for (int k = 0; k < 4; ++k) n += dl[d][k] <= eps_l && dc[d][k] <= eps_c;
                homo[d * count + size_t(row) * w + col] = static_cast<uint8_t>(n);
            }
        }
    // 4. Per pixel the direction more homogeneous over its 3 x 3 block.
    for (int row = 3; row < h - 3; ++row)
        for (int col = 3; col < w - 3; ++col) {
            int score[2] = {};
            for (int d = 0; d < 2; ++d)
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dcol = -1; dcol <= 1; ++dcol) score[d] += homo[d * count + size_t(row + dr) * w + col + dcol];
            size_t at = size_t(row) * w + col;
            uint16_t* p = c->image[at];
            for (int k = 0; k < 3; ++k) {
                // All channels are copied, but each picture's own-colour channel still holds the
                // original sample, so the raw sample is kept. On a tie the two pictures are
                // averaged with rounding up: 1001 and 1004 give 1003.
                if (score[0] > score[1])
                    p[k] = dir[at][k];
                else if (score[1] > score[0])
                    p[k] = dir[count + at][k];
                else
                    p[k] = static_cast<uint16_t>((dir[at][k] + dir[count + at][k] + 1) >> 1);
            }
        }
    ReleaseWork(c);
}
