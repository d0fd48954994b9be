/*
 * Reproduces in scalar float code the summation order that each processor level uses for the cubic
 * and Lanczos tile resize, and adds a double-precision reference with clamped taps.
 * ModelFilterTile clips the tile to the destination and uses CountStrips to mark border strips.
 * RunOf places each remaining column in a quad, pair or odd run. Each pixel then gets a horizontal
 * pass over every source row of its window and a vertical pass over those sums, then Convert.
 * RunFilterTile calls the engine kernel on a FilterSpec from BuildFilterSpec and returns the
 * clipped tile in the same byte layout, checking the canary bytes around it. The Model* wrappers
 * expose the single-pass orders and the N-tap block forms.
 */
#include "tests/engine/resize_filter_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kf::testing {
namespace {

// Fill byte for the work buffer and the output buffer. Every output byte outside the clipped tile
// must still hold it after the engine call.
constexpr uint8_t kFilterCanary = 0x5A;

// Fused multiply-add with a single rounding. A+b*c rounded once differs from rounding the product
// first, and the fused levels depend on exactly that.
float F(float a, float b, float c) { return std::fma(a, b, c); }

// NaN, infinities and magnitudes of 2^31 or more give 0. Other values are rounded by nearbyint
// (ties to even under the default rounding mode) and saturated, e.g. 2.5 -> 2, 3.5 -> 4, -7 -> 0,
// 300 -> 255.
uint8_t Convert(float v) {
  if (!std::isfinite(v) || std::fabs(v) >= 2147483648.0f) return 0;
  float r = std::nearbyint(v);
  return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

enum class Run { Quad, Pair, Odd };

// The odd case is tested first and wins over quad. For count 7 at level 5, columns 0-3 are Quad (7
// & ~3 = 4), 4-5 are Pair and 6 is Odd. For count 3 nothing is Quad, since 3 & ~3 = 0.
Run RunOf(int level, int32_t i, int32_t count) {
  if ((count & 1) && i == count - 1) return Run::Odd;
  if (level == 5 && i < (count & ~3)) return Run::Quad;
  return Run::Pair;
}

// Interior horizontal pass of one channel.
float InteriorH(int level, int taps, const float* p, const float* w, Run run) {
  // Rounded products of pixel and weight. Only the first `taps` entries are filled, and the fused
  // forms below recompute some products inside F instead of using m.
  float m[6];
  for (int k = 0; k < taps; ++k) m[k] = p[k] * w[k];
  // Four taps: level 0 sums left to right, levels 1-3 add the middle pair to the outer pair, and
  // levels 4-5 pick a fused pairing by run kind.
  if (taps == 4) {
    if (level == 0) return ((m[0] + m[1]) + m[2]) + m[3];
    if (level <= 3) return (m[1] + m[2]) + (m[0] + m[3]);
    if (run == Run::Quad) return F(p[2], w[2], m[0]) + F(p[3], w[3], m[1]);
    if (run == Run::Odd) return F(p[1], w[1], m[2]) + F(p[3], w[3], m[0]);
    return F(p[0], w[0], m[3]) + F(p[1], w[1], m[2]);
  }
  // Six taps: level 0 is strictly sequential, while `pairs` and `split` are both computed before
  // the level decides which one is returned.
  if (level == 0) return ((((m[0] + m[1]) + m[2]) + m[3]) + m[4]) + m[5];
  const float pairs = ((m[0] + m[1]) + (m[2] + m[3])) + (m[4] + m[5]);
  // Two fused chains: taps 2 and 0 folded onto m[4], taps 3 and 1 folded onto m[5], then added.
  const float split = F(p[0], w[0], F(p[2], w[2], m[4])) + F(p[1], w[1], F(p[3], w[3], m[5]));
  if (level <= 2) return pairs;
  // Level 3 uses the plain pairing for an odd last column and a regrouped outer-first order for
  // every other column.
  if (level == 3) return run == Run::Odd ? pairs : ((m[0] + m[5]) + (m[1] + m[2])) + (m[3] + m[4]);
  // Level 4, except for the odd column, is one fused chain through taps 0, 1, 2, 3, 5 started from
  // the rounded m[4]. The odd column at level 4, and every level 5 column, take `split`.
  if (level == 4 && run != Run::Odd)
    return F(p[5], w[5], F(p[3], w[3], F(p[2], w[2], F(p[1], w[1], F(p[0], w[0], m[4])))));
  return split;
}

// Level-5 edge columns.
float EdgeH(int taps, const float* p, const float* w) {
  // Edge columns sum two independent fused chains, one over taps 1 and 3 and one over taps 2 and 0
  // (or, for six taps, over 2, 1, 5 and 3, 4, 0), then add the two results.
  if (taps == 4) return F(p[3], w[3], p[1] * w[1]) + F(p[0], w[0], p[2] * w[2]);
  return F(p[5], w[5], F(p[1], w[1], p[2] * w[2])) + F(p[0], w[0], F(p[4], w[4], p[3] * w[3]));
}

float InteriorV(int level, int taps, const float* r, const float* y) {
  float q[6];
  // Products of each horizontal sum and its vertical weight. Levels 1-3 use pairwise adds, and
  // level 4 and up fold two taps per fused step.
  for (int k = 0; k < taps; ++k) q[k] = r[k] * y[k];
  if (taps == 4) {
    if (level == 0) return ((q[0] + q[1]) + q[2]) + q[3];
    if (level <= 3) return (q[0] + q[1]) + (q[2] + q[3]);
    return F(r[0], y[0], q[1]) + F(r[2], y[2], q[3]);
  }
  if (level == 0) return ((((q[0] + q[1]) + q[2]) + q[3]) + q[4]) + q[5];
  if (level <= 3) return ((q[0] + q[1]) + (q[2] + q[3])) + (q[4] + q[5]);
  return F(r[0], y[0], F(r[2], y[2], q[4])) + F(r[1], y[1], F(r[3], y[3], q[5]));
}

// Direct strip sums of levels 0 to 4 (the same shape both ways).
float StripSum(int level, int taps, const float* a, const float* b, bool vertical) {
  // Strip pixels at levels 0-1 sum sequentially and at 2-3 pairwise. At level 4 the order depends
  // on the direction, so the horizontal and vertical passes of one strip pixel can round
  // differently.
  float m[6];
  for (int k = 0; k < taps; ++k) m[k] = a[k] * b[k];
  if (taps == 4) {
    if (level <= 1) return ((m[0] + m[1]) + m[2]) + m[3];
    if (level <= 3) return (m[0] + m[1]) + (m[2] + m[3]);
    if (vertical) return F(a[3], b[3], F(a[2], b[2], F(a[0], b[0], m[1])));
    return F(a[1], b[1], m[2]) + F(a[0], b[0], m[3]);
  }
  if (level <= 1) return ((((m[0] + m[1]) + m[2]) + m[3]) + m[4]) + m[5];
  if (level <= 3) return (((m[0] + m[1]) + (m[2] + m[3])) + m[4]) + m[5];
  if (vertical) return F(a[5], b[5], F(a[3], b[3], m[0])) + F(a[4], b[4], F(a[2], b[2], m[1]));
  return F(a[1], b[1], F(a[2], b[2], m[4])) + F(a[0], b[0], F(a[3], b[3], m[5]));
}

}  // namespace

// Exposes InteriorH with the run kind derived from the column's place `index` in a run of `count`.
float ModelRowH(int level, int taps, const float* p, const float* w, int32_t index,
                int32_t count) {
  return InteriorH(level, taps, p, w, RunOf(level, index, count));
}
float ModelEdgeH(int taps, const float* p, const float* w) { return EdgeH(taps, p, w); }
float ModelRowV(int level, int taps, const float* r, const float* y) {
  return InteriorV(level, taps, r, y);
}
uint8_t ModelConvert(float v) { return Convert(v); }

// Generic N-tap horizontal pass: level 0 sums every product in order, and the other levels keep
// two running sums A and B over blocks of four taps. A final pair of taps is added only when n % 4
// == 2.
float ModelRowHN(int level, int n, const float* p, const float* w, uint32_t i, uint32_t count) {
  auto t = [&](int k) { return p[k] * w[k]; };
  const bool odd = (count & 1) && i + 1 == count;
  // Quad can only be true at level 5, so level 4 falls to the last branch unless the column is
  // odd.
  const bool quad = level == 5 && i < (count & ~3u);
  if (level == 0) {
    float s = 0;
    for (int k = 0; k < n; ++k) s = s + t(k);
    return s;
  }
  float A = 0, B = 0;
  for (int k = 0; k + 3 < n; k += 4) {
    if (level <= 2 || (level == 3 && odd)) {
      A = A + (t(k) + t(k + 1));
      B = B + (t(k + 2) + t(k + 3));
    } else if (level == 3) {
      A = (A + t(k + 1)) + t(k);
      B = (B + t(k + 2)) + t(k + 3);
    } else if (quad || odd) {
      A = A + F(p[k], w[k], t(k + 1));
      B = B + F(p[k + 2], w[k + 2], t(k + 3));
    } else {
      A = A + F(p[k + 1], w[k + 1], t(k));
      B = B + F(p[k + 3], w[k + 3], t(k + 2));
    }
  }
  // B is added before A. For n = 6 the tail order is then fixed by level: plain adds up to level
  // 3, and at level 5 quad columns fold tap n-1 first while other columns fold tap n-2 first.
  float s = B + A;
  if (n % 4 == 2) {
    if (level <= 3) s = (s + t(n - 2)) + t(n - 1);
    else if (quad) s = F(p[n - 2], w[n - 2], F(p[n - 1], w[n - 1], s));
    else s = F(p[n - 1], w[n - 1], F(p[n - 2], w[n - 2], s));
  }
  return s;
}

uint8_t ModelRowVN(int level, bool fused, int n, const float* r, const float* y) {
  auto t = [&](int k) { return r[k] * y[k]; };
  auto fu = [&](int k, float a) { return F(r[k], y[k], a); };
  if (level == 0) {
    // Level 0 keeps eight lane sums over full blocks of eight rows, adds the lanes 0..7, then adds
    // the leftover rows from the last one down. For n = 6 there is no block, so s = t5 + t4 + ...
    // + t0.
    const int m = n / 8;
    float s = 0;
    if (m >= 1) {
      float part[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      for (int b = 0; b < m; ++b)
        for (int k = 0; k < 8; ++k) part[k] = part[k] + t(8 * b + k);
      s = part[0];
      for (int k = 1; k < 8; ++k) s = s + part[k];
    }
    for (int k = n - 1; k >= 8 * m; --k) s = s + t(k);
    // Level 0 truncates toward zero rather than rounding, e.g. 254.9 -> 254. Non-finite values and
    // values of 2^31 or more still give 0.
    const float tr = std::trunc(s);
    return !std::isfinite(s) || std::fabs(s) >= 2147483648.0f ? 0
           : tr < 0                                             ? 0
           : tr > 255                                           ? 255
                                                                : static_cast<uint8_t>(tr);
  }
  // Levels 1 and up take blocks of four rows. The first block starts from zero, and each later
  // block folds the running sum in after its first pair. `fused` chooses FMA folding over plain
  // adds.
  float a = 0;
  for (int k = 0; k + 3 < n; k += 4) {
    if (k == 0)
      a = fused ? fu(0, t(1)) + fu(2, t(3)) : (t(0) + t(1)) + (t(2) + t(3));
    else
      a = fused ? fu(k, fu(k + 1, a)) + fu(k + 2, t(k + 3))
                : ((t(k) + t(k + 1)) + a) + (t(k + 2) + t(k + 3));
  }
  // A two-row tail folds row n-2 and then row n-1 into the sum, after which the result is rounded
  // by Convert.
  if (n % 4 == 2) a = fused ? fu(n - 1, fu(n - 2, a)) : (t(n - 2) + a) + t(n - 1);
  return Convert(a);
}

namespace {

struct Strips {
  int32_t top = 0, bottom = 0, left = 0, right = 0;
};

// Border bits 0x10 top, 0x20 bottom, 0x40 left and 0x80 right each remove the strip on that side,
// and all four together remove every strip. A strip counts the axis border pixels lying inside the
// tile.
Strips CountStrips(const ResizeSpec& s, uint32_t border, int32_t x0, int32_t y0, int32_t w,
                   int32_t h) {
  Strips st;
  if ((border & 0xF0) == 0xF0) return st;
  // Clamps a strip count into 0..n, so a tile that lies wholly in a border gets a strip of its
  // whole extent and a tile past the border gets 0.
  auto cut = [](int64_t v, int32_t n) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, n)); };
  // E.g. lowBorderCount 3 with y0 = 1 and h = 5 gives 2 top rows.
  if (!(border & 0x10)) st.top = cut(s.axisY.lowBorderCount - y0, h);
  if (!(border & 0x40)) st.left = cut(s.axisX.lowBorderCount - x0, w);
  // The distance from the tile's end to the destination's end is subtracted. With dstLen 10, y0 4
  // and h 4 that distance is 2, so highBorderCount 3 gives 1 bottom row.
  if (!(border & 0x20)) st.bottom = cut(s.axisY.highBorderCount - (s.axisY.dstLen - h - y0), h);
  if (!(border & 0x80)) st.right = cut(s.axisX.highBorderCount - (s.axisX.dstLen - w - x0), w);
  return st;
}

}  // namespace

const ResizeSpec* FilterSpec::record() const {
  // The record sits at the first 64-byte boundary inside the block. (0 - a) & 63 is the distance
  // up to it: 24 for an address ending in 40, and 0 for an address already aligned.
  uintptr_t a = reinterpret_cast<uintptr_t>(block.data());
  return reinterpret_cast<const ResizeSpec*>(a + ((0 - a) & 63));
}

std::unique_ptr<FilterSpec> BuildFilterSpec(int32_t method, EngineSize src, EngineSize dst,
                                            float B, float C, int32_t lobes) {
  auto spec = std::make_unique<FilterSpec>();
  int32_t specSize = 0, initSize = 0;
  // The size query uses the same method code that later picks cubic (6) or Lanczos.
  EXPECT_EQ(ResampleQuerySizes(src, dst, method, 0, &specSize, &initSize), 0);
  spec->block.assign(static_cast<size_t>(specSize), 0);
  spec->init.assign(static_cast<size_t>(initSize), 0);
  // The init status is stored rather than checked, leaving the caller to judge failing sizes or
  // parameters.
  spec->status = method == 6 ? ResampleInitCubic(src, dst, B, C, spec->block.data(), spec->init.data())
                             : ResampleInitLanczos(src, dst, lobes, spec->block.data(),
                                                   spec->init.data());
  return spec;
}

FilterTileResult RunFilterTile(const FilterSpec& spec, const PaddedImage& src, Tile tile,
                               uint32_t border) {
  FilterTileResult r;
  const ResizeSpec* s = spec.record();
  EnginePoint srcOffset{};
  EngineSize srcSize{};
  // The source pointer passed to the kernel must point at the first source pixel this tile reads,
  // which is offset from the image origin.
  EXPECT_GE(ResampleSourceRegion(spec.block.data(), {tile.x, tile.y}, {tile.width, tile.height},
                                 &srcOffset, &srcSize),
            0);
  int32_t workSize = 0;
  EXPECT_GE(ResampleQueryWorkSize(spec.block.data(), {tile.width, tile.height}, 4, &workSize), 0);
  // The work buffer is filled with the canary, so a kernel that reads it before writing gets fixed
  // bytes rather than leftovers.
  std::vector<uint8_t> work(static_cast<size_t>(workSize), kFilterCanary);
  const int32_t dW = s->axisX.dstLen, dH = s->axisY.dstLen;
  // A tile may extend past the destination. Only the cutW x cutH part is expected to be written,
  // e.g. an 8-wide tile at x 12 of a 16-wide destination keeps 4 columns.
  const int32_t cutW = std::min(tile.width, dW - tile.x), cutH = std::min(tile.height, dH - tile.y);
  // One extra column and row of canary bytes beyond the tile catch writes past its edge. The
  // stride is padded to match.
  const int32_t outW = tile.width + 1, outH = tile.height + 1, outStep = 4 * outW;
  std::vector<uint8_t> out(static_cast<size_t>(outStep) * outH, kFilterCanary);
  const uint8_t* p = src.at(srcOffset.x, srcOffset.y);
  auto call = s->method == 6 ? ResampleCubic4x8 : ResampleLanczos4x8;
  r.status = call(p, static_cast<int32_t>(src.step()), out.data(), outStep, {tile.x, tile.y},
                  {tile.width, tile.height}, static_cast<int32_t>(border), nullptr,
                  spec.block.data(), work.data());
  for (int32_t j = 0; j < outH; ++j)
    for (int32_t i = 0; i < outW; ++i) {
      const uint8_t* px = out.data() + j * outStep + 4 * i;
      // Written pixels are appended row by row, 4 bytes each, the same order ModelFilterTile uses.
      // Every other byte must still equal the canary.
      if (j < cutH && i < cutW)
        r.pixels.insert(r.pixels.end(), px, px + 4);
      else
        for (int k = 0; k < 4; ++k) r.canariesIntact &= px[k] == kFilterCanary;
    }
  return r;
}

std::vector<uint8_t> ModelFilterTile(const ResizeSpec& s, const PaddedImage& src, Tile tile,
                                     uint32_t border, int level) {
  // The window starts `before` pixels ahead of the indexed one: 1 for four taps and 2 for six.
  const int taps = 2 * s.radiusX, before = taps / 2 - 1;
  const int32_t W = s.axisX.srcLen, H = s.axisY.srcLen;
  const int32_t w = std::min(tile.width, s.axisX.dstLen - tile.x);
  const int32_t h = std::min(tile.height, s.axisY.dstLen - tile.y);
  const Strips st = CountStrips(s, border, tile.x, tile.y, w, h);
  // With all four sides in memory the whole tile is one interior run over its full width, and no
  // row or column is clamped.
  const bool allInMemory = (border & 0xF0) == 0xF0;
  std::vector<uint8_t> out(static_cast<size_t>(4 * w * h));
  for (int32_t i = 0; i < h; ++i) {
    const bool rowStrip = i < st.top || i >= h - st.bottom;
    const int32_t baseRow = s.axisY.indexTable[tile.y + i];
    const float* wy = s.axisY.floatWeights + taps * (tile.y + i);
    for (int32_t j = 0; j < w; ++j) {
      const bool columnStrip = j < st.left || j >= w - st.right;
      const int32_t baseColumn = s.axisX.indexTable[tile.x + j];
      const float* wx = s.axisX.floatWeights + taps * (tile.x + j);
      // How this pixel is computed at this level.
      bool direct = false, edge = false;
      int32_t runIndex = j, runCount = w;
      if (allInMemory) {
      } else if (level < 5) {
        direct = rowStrip || columnStrip;
        runIndex = j - st.left;
        runCount = w - st.left - st.right;
      } else if (columnStrip) {
        edge = true;
      } else {
        runIndex = j - st.left;
        runCount = w - st.left - st.right;
      }
      const bool clampRows = !allInMemory && rowStrip;
      int32_t columns[6];
      for (int k = 0; k < taps; ++k) {
        int32_t c = baseColumn - before + k;
        if (edge) c = std::clamp(c, 0, W - 1);
        // Direct pixels clamp columns only on the sides that actually have a strip. A side that is
        // in memory reads the image margin.
        if (direct && st.left != 0) c = std::max(c, 0);
        if (direct && st.right != 0) c = std::min(c, W - 1);
        columns[k] = c;
      }
      for (int ch = 0; ch < 4; ++ch) {
        float hs[6];
        for (int r = 0; r < taps; ++r) {
          int32_t row = baseRow - before + r;
          if (clampRows) row = std::clamp(row, 0, H - 1);
          float p[6];
          for (int k = 0; k < taps; ++k) p[k] = src.at(columns[k], row)[ch];
          // Each source row of the window gets a horizontal sum in the pixel's own form, and those
          // sums are then blended vertically.
          hs[r] = direct ? StripSum(level, taps, p, wx, false)
                  : edge ? EdgeH(taps, p, wx)
                         : InteriorH(level, taps, p, wx, RunOf(level, runIndex, runCount));
        }
        float v = direct ? StripSum(level, taps, hs, wy, true) : InteriorV(level, taps, hs, wy);
        out[static_cast<size_t>(4 * (i * w + j) + ch)] = Convert(v);
      }
    }
  }
  return out;
}

std::vector<uint8_t> ReferenceFilterTile(const ResizeSpec& s, const PaddedImage& src, Tile tile) {
  // Unlike the model, every row and column tap is clamped to the image, and all sums run in double
  // precision.
  const int taps = 2 * s.radiusX, before = taps / 2 - 1;
  const int32_t W = s.axisX.srcLen, H = s.axisY.srcLen;
  const int32_t w = std::min(tile.width, s.axisX.dstLen - tile.x);
  const int32_t h = std::min(tile.height, s.axisY.dstLen - tile.y);
  std::vector<uint8_t> out(static_cast<size_t>(4 * w * h));
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j < w; ++j)
      for (int ch = 0; ch < 4; ++ch) {
        double sum = 0;
        for (int r = 0; r < taps; ++r) {
          int32_t row = std::clamp(s.axisY.indexTable[tile.y + i] - before + r, 0, H - 1);
          double hsum = 0;
          for (int k = 0; k < taps; ++k) {
            int32_t c = std::clamp(s.axisX.indexTable[tile.x + j] - before + k, 0, W - 1);
            hsum += src.at(c, row)[ch] * static_cast<double>(s.axisX.floatWeights[taps * (tile.x + j) + k]);
          }
          sum += hsum * s.axisY.floatWeights[taps * (tile.y + i) + r];
        }
        // Rounded to nearest with ties to even under the default rounding mode, then saturated to
        // 0..255.
        double v = std::nearbyint(sum);
        out[static_cast<size_t>(4 * (i * w + j) + ch)] =
            static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return out;
}

}  // namespace kf::testing
