// The warp kernel tables: layout, the families' vectors, and a walk of every
// cell and off-table kernel of each level the machine runs against scalar
// models written from the kernels' rules.
#include <emmintrin.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/remap/catmull_rom_testing.h"
#include "engine/warp/warp_kernel_table.h"
#include "tests/engine/level_testing.h"

namespace kf {
namespace {

using testing::MachineHasLevel;

// Truncates toward zero through the SSE2 conversion, so the models index with the same instruction
// the kernels use; for NaN or a value beyond the int32 range the conversion returns INT32_MIN.
int32_t TruncD(double v) { return _mm_cvttsd_si32(_mm_set_sd(v)); }
// Rounds by the MXCSR rounding mode, to nearest with ties to even by default; the rounding-down
// case of the C4 test changes the mode, and this helper follows it.
int32_t RoundD(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }
int32_t TruncF(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }
int32_t RoundF(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }
// Narrows a double to float through the SSE conversion, which also rounds by the MXCSR mode, so
// the float positions and fractions of the models follow a changed mode too.
float F(double v) { return _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(v))); }

// Formats: sample bytes, samples per pixel, samples written, arrays.
struct Format {
  const char* name;
  // The group also selects the block of six table rows for the type, starting at row 6 * group.
  int group;  // 0 8u, 1 32f, 2 16u
  // sampleBytes times channels is the pixel size; written is how many leading samples of each
  // pixel are stored, 3 of 4 for AC4; planes above 1 means separate arrays of one sample each.
  int sampleBytes, channels, written, planes;
  int row;       // table row, or -1
  int offIndex;  // 0 AC4, 1 P3, 2 P4 for off-table kernels
};

// Lists eighteen formats, six layouts for each of the three types. C1, C3 and C4 take table rows
// 6g, 6g + 1 and 6g + 4. AC4 reads four samples and writes three, P3 and P4 are three or four
// one-sample arrays, and these three layouts exist only off-table at offIndex 0, 1 and 2.
std::vector<Format> AllFormats() {
  std::vector<Format> out;
  const char* types[3] = {"8u", "32f", "16u"};
  const int bytes[3] = {1, 4, 2};
  for (int g = 0; g < 3; ++g) {
    const std::string t = types[g];
    auto add = [&](const char* lay, int ch, int wr, int pl, int row, int off) {
      static std::vector<std::string> names;
      names.push_back(t + " " + lay);
      out.push_back({nullptr, g, bytes[g], ch, wr, pl, row, off});
      (void)names;
    };
    add("C1", 1, 1, 1, 6 * g + 0, -1);
    add("C3", 3, 3, 1, 6 * g + 1, -1);
    add("C4", 4, 4, 1, 6 * g + 4, -1);
    add("AC4", 4, 3, 1, -1, 0);
    add("P3", 1, 1, 3, -1, 1);
    add("P4", 1, 1, 4, -1, 2);
  }
  return out;
}

// Builds the trace label from the layout fields: the plane count decides P3 and P4, then the
// channel count, and a four-channel pixel that writes three samples is AC4.
std::string FormatName(const Format& f) {
  const char* types[3] = {"8u", "32f", "16u"};
  const char* lay = f.planes == 3 ? "P3" : f.planes == 4 ? "P4" :
                    f.channels == 1 ? "C1" : f.channels == 3 ? "C3" :
                    f.written == 3 ? "AC4" : "C4";
  return std::string(types[f.group]) + " " + lay;
}

// A picture of `planes` arrays sharing one step; a negative step stores
// rows bottom-up. Guard bytes around every array catch stray writes.
struct Picture {
  int width = 0, height = 0, bpp = 0, planes = 1;
  int32_t step = 0;
  // One byte buffer per array, holding kGuard bytes, the rows, then kGuard more.
  std::vector<std::vector<uint8_t>> data;
  // Address of pixel (0, 0) of each array; for a bottom-up picture it points at the start of the
  // last stored row.
  std::vector<uint8_t*> origins;
  static constexpr int kGuard = 64;

  // pad extra bytes per row make the step larger than the pixel bytes. Every byte, padding and
  // guards included, starts random, so a kernel that writes outside its span changes the
  // comparison of the whole buffers.
  Picture(int w, int h, int bytesPerPixel, int pl, bool bottomUp, std::mt19937& rng, int pad)
      : width(w), height(h), bpp(bytesPerPixel), planes(pl) {
    const int32_t abs = w * bytesPerPixel + pad;
    data.resize(pl);
    for (int p = 0; p < pl; ++p) {
      data[p].resize(static_cast<size_t>(abs) * h + 2 * kGuard);
      for (auto& b : data[p]) b = static_cast<uint8_t>(rng());
      uint8_t* first = data[p].data() + kGuard;
      origins.push_back(bottomUp ? first + static_cast<size_t>(abs) * (h - 1) : first);
    }
    // With a negative step, row y sits at origin + y * step, counting back from the last stored
    // row toward the buffer's start.
    step = bottomUp ? -abs : abs;
  }
  // A single array is passed as its origin; several arrays are passed as the address of the
  // origins vector, an array of plane pointers.
  const void* Arg() const { return planes == 1 ? static_cast<const void*>(origins[0]) : origins.data(); }
  void* ArgMut() { return planes == 1 ? static_cast<void*>(origins[0]) : origins.data(); }
  // The offsets are widened to 64 bits before multiplying, so negative steps and large pictures
  // index correctly; sampleOffset is in bytes, not samples.
  uint8_t* At(int p, int x, int y, int sampleOffset = 0) {
    return origins[p] + static_cast<int64_t>(y) * step + static_cast<int64_t>(x) * bpp + sampleOffset;
  }
};

// Rows whose every point lies in [m, xMax - m] x [m, yMax - m] (exact
// positions; m covers the kernels' accumulation).
std::vector<WarpSpan> InContractSpans(const double* c, int yFirst, int rows, int dstWidth,
                                      int xMax, int yMax, double m) {
  std::vector<WarpSpan> spans(rows);
  for (int i = 0; i < rows; ++i) {
    const int y = yFirst + i;
    // first = -1 and last = -2 mean no inside point found yet. The scan stops at the first outside
    // point after an inside run, so each row keeps one contiguous run.
    int first = -1, last = -2;
    for (int x = 0; x < dstWidth; ++x) {
      const double sx = c[0] * x + c[1] * y + c[2], sy = c[3] * x + c[4] * y + c[5];
      // xMax and yMax are the last column and row; with m = 0 points may land exactly on them, as
      // the wide-rows test needs.
      const bool in = sx >= m && sx <= xMax - m && sy >= m && sy <= yMax - m;
      if (in && first < 0) first = x;
      if (in) last = x;
      if (!in && first >= 0) break;
    }
    // A row with no inside point gets {5, 2}, an empty span (first > last) that every kernel must
    // skip.
    spans[i] = first < 0 ? WarpSpan{5, 2} : WarpSpan{first, last};
  }
  return spans;
}

// ---- models ----

void NearestModel(const Format& f, Picture& s, Picture& d, int yFirst, int yLast,
                  const WarpSpan* spans, const double* c) {
  // The row count is taken in 64 bits so extreme yFirst and yLast cannot overflow; a negative
  // difference means no rows.
  if (static_cast<int64_t>(yLast) - yFirst < 0) return;
  // bx and by are the source position of column 0 of the current row. They advance by c1 and c4
  // per row rather than being recomputed, so row positions accumulate by addition.
  double bx = yFirst * c[1] + c[2], by = yFirst * c[4] + c[5];
  for (int i = 0; i <= yLast - yFirst; ++i) {
    if (spans[i].last >= spans[i].first) {
      // Adding 0.5 and then truncating picks the nearest source pixel for nonnegative positions:
      // 2.3 becomes 2.8 and then 2, while 2.6 becomes 3.1 and then 3.
      double px = (spans[i].first * c[0] + bx) + 0.5, py = (spans[i].first * c[3] + by) + 0.5;
      for (int x = spans[i].first; x <= spans[i].last; ++x) {
        const int sx = TruncD(px), sy = TruncD(py);
        for (int p = 0; p < f.planes; ++p)
          std::memcpy(d.At(p, x, i), s.At(p, sx, sy), f.written * f.sampleBytes);
        // Positions along the row step by repeated addition of c0 and c3, and the kernels are held
        // to the bytes this chain of additions produces.
        px += c[0];
        py += c[3];
      }
    }
    bx += c[1];
    by += c[4];
  }
}

// Reads one sample as a float: 8u and 16u by value, 32f by a bit copy, so NaN and subnormal bits
// reach the float unchanged.
float Load(const Format& f, const uint8_t* p) {
  if (f.group == 0) return *p;
  if (f.group == 2) { uint16_t v; std::memcpy(&v, p, 2); return v; }
  float v; std::memcpy(&v, p, 4); return v;
}

// shortcut: x advances by its row's first increment, (x + c0) - x, instead of
// by the chain of additions of c0 (a fault the eight-pixel steps must avoid).
void LinearModel(const Format& f, Picture& s, Picture& d, int yFirst, int yLast,
                 const WarpSpan* spans, const double* c, int xMax, int yMax,
                 bool shortcut = false) {
  if (static_cast<int64_t>(yLast) - yFirst < 0) return;
  double bx = yFirst * c[1] + c[2], by = yFirst * c[4] + c[5];
  for (int i = 0; i <= yLast - yFirst; ++i) {
    if (spans[i].last >= spans[i].first) {
      double sx = spans[i].first * c[0] + bx, sy = spans[i].first * c[3] + by;
      // With shortcut set, the row advances by the first increment as rounded at the start
      // position. In the tie cases this differs from c0 by half a grid step, and the two chains
      // part ways.
      const double stepX = shortcut ? (sx + c[0]) - sx : c[0];
      for (int x = spans[i].first; x <= spans[i].last; ++x) {
        int ix = TruncD(sx), iy = TruncD(sy);
        // A point exactly on the last column or row moves its tap one left or up, and the fraction
        // becomes 1, so the right or lower tap stays in the picture: sx = xMax = 2 gives ix = 1
        // and fx = 1.
        if (ix == xMax) ix = xMax - 1;
        if (iy == yMax) iy = yMax - 1;
        const double fx = sx - ix, fy = sy - iy;
        for (int p = 0; p < f.planes; ++p) {
          for (int ch = 0; ch < f.written; ++ch) {
            const int o = ch * f.sampleBytes;
            const uint8_t *a = s.At(p, ix, iy, o), *b = s.At(p, ix + 1, iy, o);
            const uint8_t *e = s.At(p, ix, iy + 1, o), *g = s.At(p, ix + 1, iy + 1, o);
            uint8_t* out = d.At(p, x, i, o);
            if (f.group == 0) {
              // 8u weights are 14-bit fixed point, fx * 16384 rounded by the current mode. The
              // first stage keeps 6 fraction bits after the shift by 8, the second scales by 2^20
              // in all, and adding 2^19 rounds half up. For a = 0, b = 255, fx = 0.5: wx = 8192, t
              // = 2088960 >> 8 = 8160, wy = 0, and (8160 * 16384 + 524288) >> 20 = 128.
              const int wx = RoundD(fx * 16384), wy = RoundD(fy * 16384);
              const int t = (*a * (16384 - wx) + *b * wx) >> 8;
              const int u = (*e * (16384 - wx) + *g * wx) >> 8;
              *out = static_cast<uint8_t>((t * (16384 - wy) + u * wy + 524288) >> 20);
              continue;
            }
            const float A = Load(f, a), B = Load(f, b), E = Load(f, e), G = Load(f, g);
            const float wx = F(fx), wy = F(fy);
            float v;
            // 16u single-array C1 blends vertically first and then horizontally; float sums depend
            // on their order, so each layout is modelled in the order the kernels are held to.
            if (f.group == 2 && f.channels == 1 && f.planes == 1) {
              const float l = A * (1.0f - wy) + E * wy, r = B * (1.0f - wy) + G * wy;
              v = l * (1.0f - wx) + r * wx;
            } else if (f.group == 1 && f.channels == 1 && f.planes == 1) {
              // 32f single-array C1 blends horizontally first, in the (1 - w) form.
              const float t = A * (1.0f - wx) + B * wx, u = E * (1.0f - wx) + G * wx;
              v = t * (1.0f - wy) + u * wy;
            } else {
              // Every other float layout uses the difference form a + (b - a) * w, horizontally
              // and then vertically.
              const float t = A + (B - A) * wx, u = E + (G - E) * wx;
              v = t + (u - t) * wy;
            }
            // 16u results round by the MXCSR mode and 32f stores the float as is: 2 and 3 at fx =
            // 0.5 give 2.5, which rounds to the even 2.
            if (f.group == 2) {
              const uint16_t r = static_cast<uint16_t>(RoundF(v));
              std::memcpy(out, &r, 2);
            } else {
              std::memcpy(out, &v, 4);
            }
          }
        }
        // x may step by the shortcut increment, while y always steps by c3.
        sx += stepX;
        sy += c[3];
      }
    }
    bx += c[1];
    by += c[4];
  }
}

// The 8u C1 bilinear row by level group.
void Linear8uC1Model(int level, Picture& s, Picture& d, int yFirst, int yLast,
                     const WarpSpan* spans, const double* c, int xMax, int yMax) {
  if (yLast < yFirst) return;
  // n is how many pixels the level advances at once: one at level 0, two at levels 1-2, four at
  // levels 3-5. It decides how each pixel's position is built, which changes its last bits.
  const int n = level == 0 ? 1 : level <= 2 ? 2 : 4;
  const bool fused = level >= 4;
  // Row origins use fma at levels 4-5 and a separate multiply and add below; afterwards they
  // advance by c1 and c4 per row.
  double rx = fused ? std::fma(c[1], yFirst, c[2]) : c[1] * yFirst + c[2];
  double ry = fused ? std::fma(c[4], yFirst, c[5]) : c[4] * yFirst + c[5];
  for (int i = 0; i <= yLast - yFirst; ++i) {
    const WarpSpan sp = spans[i];
    for (int x = sp.first; x <= sp.last; ++x) {
      // k is the pixel's lane within its group of n, and step is how many whole groups come before
      // it.
      const int k = (x - sp.first) % n, step = (x - sp.first) / n;
      double X, Y;
      // One lane: the span start plus c0 added once per pixel, a plain chain of additions.
      if (n == 1) {
        X = c[0] * sp.first + rx;
        Y = c[3] * sp.first + ry;
        for (int j = 0; j < x - sp.first; ++j) { X += c[0]; Y += c[3]; }
      } else if (n == 2) {
        // Two lanes: lane 1 starts one c0 further on, then each lane adds 2 * c0 per group, so x =
        // first + 5 is lane 1 after two groups, the start plus c0 + 2c0 + 2c0.
        X = c[0] * sp.first + rx;
        Y = c[3] * sp.first + ry;
        if (k == 1) { X += c[0]; Y += c[3]; }
        for (int j = 0; j < step; ++j) { X += 2 * c[0]; Y += 2 * c[3]; }
      } else {
        // Four lanes: each lane's start is its own x times c0 plus the row origin, fused at levels
        // 4-5, then 4 * c0 is added per group.
        const double xk = static_cast<double>(sp.first) + k;
        X = fused ? std::fma(xk, c[0], rx) : c[0] * xk + rx;
        Y = fused ? std::fma(xk, c[3], ry) : c[3] * xk + ry;
        for (int j = 0; j < step; ++j) { X += 4 * c[0]; Y += 4 * c[3]; }
      }
      int ix, iy, v;
      float fx, fy;
      if (level == 0) {
        // Level 0 takes the tap from the double position plus a small epsilon and the fraction
        // from the float position, and a tap that reaches xMax is clamped with fraction 1. A point
        // just below an integer thus gets the upper tap and a fraction of 0 once its float rounds
        // up to that integer.
        ix = TruncD(X + 1.0000000116860974e-7);
        iy = TruncD(Y + 1.0000000116860974e-7);
        if (ix >= xMax) { ix = xMax - 1; fx = 1; } else { fx = F(X) - static_cast<float>(ix); }
        if (iy >= yMax) { iy = yMax - 1; fy = 1; } else { fy = F(Y) - static_cast<float>(iy); }
      } else {
        // Levels 1-5 truncate the float position, so tap and fraction come from the same value; a
        // tap equal to xMax or yMax moves back one and its fraction rises to 1.
        ix = TruncF(F(X));
        iy = TruncF(F(Y));
        if (ix == xMax) ix = xMax - 1;
        if (iy == yMax) iy = yMax - 1;
        fx = F(X) - static_cast<float>(ix);
        fy = F(Y) - static_cast<float>(iy);
      }
      const float a = *s.At(0, ix, iy), b = *s.At(0, ix + 1, iy);
      const float e = *s.At(0, ix, iy + 1), g = *s.At(0, ix + 1, iy + 1);
      // The three level groups differ in where 0.5 is added and whether the blends are fused. Each
      // truncates a nonnegative total, which rounds half up.
      if (level == 0) {
        const float t = a + (b - a) * fx, u = e + fx * (g - e);
        v = TruncF((t + 0.5f) + (u - t) * fy) & 0xFF;
      } else if (fused) {
        const float t = std::fma(b - a, fx, a), u = std::fma(g - e, fx, e);
        v = TruncF(std::fma(u - t, fy, t) + 0.5f);
      } else {
        // Levels 1-3 use plain multiply-adds with the fraction on the left.
        const float t = a + fx * (b - a), u = e + fx * (g - e);
        v = TruncF((t + fy * (u - t)) + 0.5f);
      }
      *d.At(0, x, i) = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    // Row origins advance by addition at every level; they are never recomputed from the row
    // index.
    rx += c[1];
    ry += c[4];
  }
}

// Column 0 is nearest and column 1 bilinear. Formats with a table row read cells[4 * row +
// column], and the others read the off-table arrays by group and offIndex.
WarpRowKernel KernelOf(const WarpKernelTable* t, const Format& f, int column) {
  if (f.row >= 0) return t->cells[4 * f.row + column];
  return column == 0 ? t->offTable->nearest[f.group][f.offIndex]
                     : t->offTable->linear[f.group][f.offIndex];
}

// Each kernel takes the source and destination arguments with their steps, the inclusive row
// range, one span per row, the six coefficients, the last source column and row, and a float
// buffer that the cubic column writes to.
void Call(WarpRowKernel k, Picture& s, Picture& d, int yFirst, int yLast,
          const WarpSpan* spans, const double* c, int xMax, int yMax, float* map = nullptr) {
  k(s.Arg(), d.ArgMut(), s.step, d.step, yFirst, yLast, spans, c, xMax, yMax, map);
}

TEST(WarpKernelTable, LayoutOfEveryLevel) {
  for (int level = 0; level < 6; ++level) {
    const WarpKernelTable* t = WarpKernelTableFor(level);
    ASSERT_NE(t, nullptr);
    for (int r = 0; r < WarpKernelRows; ++r) {
      // Rows come in blocks of six per type, and only offsets 0, 1 and 4 (C1, C3, C4) hold
      // kernels, in all four columns; every other row is null throughout.
      const int o = r % 6;
      const bool held = o == 0 || o == 1 || o == 4;
      for (int m = 0; m < 4; ++m)
        EXPECT_EQ(t->cells[4 * r + m] != nullptr, held) << level << " " << r << " " << m;
    }
    // Levels never share a kernel.
    for (int other = 0; other < level; ++other)
      EXPECT_NE(t->cells[0], WarpKernelTableFor(other)->cells[0]);
    // 8u C4 and 32f C1 nearest are two kernels.
    EXPECT_NE(t->cells[4 * 4], t->cells[4 * 6]);
  }
  // Levels run from 0 to 5; any other level gets no table.
  EXPECT_EQ(WarpKernelTableFor(6), nullptr);
  EXPECT_EQ(WarpKernelTableFor(-1), nullptr);
}

// Random rotate+scale pictures, spans inside the source, every table cell of
// columns 0 and 1 and every off-table kernel against its model.
TEST(WarpKernelTable, WalkMatchesModels) {
  const std::vector<Format> formats = AllFormats();
  std::mt19937 rng(39);
  const int rounds = testing::RunsEmulated() ? 2 : 12;
  for (int level = 0; level < 6; ++level) {
    if (!MachineHasLevel(level)) {
      GTEST_LOG_(INFO) << "level " << level << " not on this machine: skipped";
      continue;
    }
    const WarpKernelTable* t = WarpKernelTableFor(level);
    for (const Format& f : formats) {
      for (int column = 0; column < 2; ++column) {
        for (int round = 0; round < rounds; ++round) {
          SCOPED_TRACE(FormatName(f) + " column " + std::to_string(column) + " level " +
                       std::to_string(level) + " round " + std::to_string(round));
          // Sources are 2-41 by 2-31 pixels, a third of them bottom-up, with up to eight samples
          // of padding per row.
          const int sw = 2 + static_cast<int>(rng() % 40), sh = 2 + static_cast<int>(rng() % 30);
          const int bpp = f.sampleBytes * f.channels;
          Picture src(sw, sh, bpp, f.planes, rng() % 3 == 0, rng,
                      static_cast<int>(rng() % 9) * f.sampleBytes);
          // rows ranges from -2 to 17. Values of 0 or less give an empty row range (yLast <
          // yFirst), for which the destination still allocates one row and the kernel must write
          // nothing.
          const int dw = 1 + static_cast<int>(rng() % 48), rows = static_cast<int>(rng() % 20) - 2;
          Picture dst(dw, rows > 0 ? rows : 1, bpp, f.planes, rng() % 3 == 0, rng, 3 * f.sampleBytes);
          // The replacement values are k / 7 for k in -10000..10000, roughly within ±1428.6, so no
          // NaN or infinity reaches the blend.
          if (f.group == 1 && column == 1) {  // finite samples: NaN payloads follow operand order
            for (int p = 0; p < f.planes; ++p)
              for (int y = 0; y < sh; ++y)
                for (int x = 0; x < sw * f.channels; ++x) {
                  const float v = static_cast<float>(static_cast<int>(rng() % 20001) - 10000) / 7.0f;
                  std::memcpy(src.At(p, 0, y, x * 4), &v, 4);
                }
          }
          std::uniform_real_distribution<double> u(-1, 1);
          // The map rotates by up to about 3.2 radians either way and scales by 0.3 to 2.3 around
          // a point near the source centre, so many destination pixels fall outside and spans are
          // partial.
          const double angle = u(rng) * 3.2, scale = 0.3 + std::fabs(u(rng)) * 2;
          double c[6] = {scale * std::cos(angle), -scale * std::sin(angle), sw * 0.5 + u(rng) * 4,
                         scale * std::sin(angle), scale * std::cos(angle), sh * 0.5 + u(rng) * 4};
          if (round == 0) {  // identity and exact positions
            c[0] = 1; c[1] = 0; c[2] = 0; c[3] = 0; c[4] = 1; c[5] = 0;
          }
          // yFirst runs from -3 to 3, and destination row i stands for source row yFirst + i; rows
          // above the source get empty spans under the identity.
          const int yFirst = static_cast<int>(rng() % 7) - 3;
          const int yLast = yFirst + rows - 1;
          // The 1e-6 margin keeps every tap pair inside the source despite the rounding of
          // accumulated positions.
          std::vector<WarpSpan> spans =
              InContractSpans(c, yFirst, rows > 0 ? rows : 1, dw, sw - 1, sh - 1, 1e-6);
          // The copy owns its bytes, but its copied origins still point into dst. They are
          // re-pointed at the same offsets in want's buffers, or the model would write into dst.
          Picture want = dst;
          for (int p = 0; p < f.planes; ++p)  // re-point the copy's origins
            want.origins[p] = want.data[p].data() + (dst.origins[p] - dst.data[p].data());
          // 8u C1 bilinear gets the level-specific model because its positions and rounding depend
          // on the level; the nearest column and every other format use the level-free models.
          if (column == 0) {
            NearestModel(f, src, want, yFirst, yLast, spans.data(), c);
          } else if (f.group == 0 && f.row == 0) {
            Linear8uC1Model(level, src, want, yFirst, yLast, spans.data(), c, sw - 1, sh - 1);
          } else {
            LinearModel(f, src, want, yFirst, yLast, spans.data(), c, sw - 1, sh - 1);
          }
          Call(KernelOf(t, f, column), src, dst, yFirst, yLast, spans.data(), c, sw - 1, sh - 1);
          // Whole buffers are compared, guards and padding included, so a stray write anywhere
          // shows up as a mismatch.
          for (int p = 0; p < f.planes; ++p) ASSERT_EQ(dst.data[p], want.data[p]) << "array " << p;
        }
      }
    }
  }
}

// One-row helpers for the vectors.
struct Small {
  Picture src, dst;
  // A source of sw by sh and a one-row destination of the same width, both top-down and unpadded.
  Small(int sw, int sh, int bpp, std::mt19937& rng) : src(sw, sh, bpp, 1, false, rng, 0), dst(sw, 1, bpp, 1, false, rng, 0) {}
};

TEST(WarpKernelTable, NearestVectors) {
  std::mt19937 rng(1);
  for (int level = 0; level < 6; ++level) {
    if (!MachineHasLevel(level)) continue;
    // cells[0] is 8u C1 nearest.
    WarpRowKernel k = WarpKernelTableFor(level)->cells[0];
    Small s(8, 12, 1, rng);
    const WarpSpan span{0, 6};
    const double half[6] = {1, 0, 0.5, 0, 1, 0}, back[6] = {1, 0, -0.5, 0, 1, 0};
    // With c2 = 0.5 each point lies halfway between pixels and moves up: x + 0.5 + 0.5 truncates
    // to x + 1. With -0.5 it truncates back to x.
    Call(k, s.src, s.dst, 10, 10, &span, half, 7, 11);
    for (int x = 0; x <= 6; ++x) EXPECT_EQ(*s.dst.At(0, x, 0), *s.src.At(0, x + 1, 10));
    Call(k, s.src, s.dst, 10, 10, &span, back, 7, 11);
    for (int x = 0; x <= 6; ++x) EXPECT_EQ(*s.dst.At(0, x, 0), *s.src.At(0, x, 10));
    // A constant point at (-1.2, -1.2): -1.2 + 0.5 = -0.7 truncates toward zero, giving 0, so the
    // point reads pixel (0, 0).
    const double left[6] = {0, 0, -1.2, 0, 0, -1.2};
    const WarpSpan one{3, 3};
    Call(k, s.src, s.dst, 0, 0, &one, left, 7, 11);
    EXPECT_EQ(*s.dst.At(0, 3, 0), *s.src.At(0, 0, 0));
    // 32f bits arrive unchanged.
    WarpRowKernel kf = WarpKernelTableFor(level)->cells[4 * 6];
    Small g(4, 2, 4, rng);
    const uint32_t bits[4] = {0x7FC12345u, 0x80000000u, 0x00000001u, 0xFF812345u};
    for (int x = 0; x < 4; ++x) std::memcpy(g.src.At(0, x, 0), &bits[x], 4);
    const double id[6] = {1, 0, 0, 0, 1, 0};
    const WarpSpan all{0, 3};
    Call(kf, g.src, g.dst, 0, 0, &all, id, 3, 1);
    for (int x = 0; x < 4; ++x) {
      uint32_t got;
      std::memcpy(&got, g.dst.At(0, x, 0), 4);
      EXPECT_EQ(got, bits[x]);
    }
  }
}

TEST(WarpKernelTable, BilinearVectors) {
  std::mt19937 rng(2);
  struct Case { int group; int a, b, e, g; double fx, fy; int want; };
  // Each case puts a, b, e and g at taps (0, 0), (1, 0), (0, 1) and (1, 1), takes fx and fy from
  // c2 and c5 with zero slopes, and expects want. For 10, 20, 30, 40 at (0.25, 0.75) the first
  // stage gives 800 and 2080, then (800 * 4096 + 2080 * 12288 + 524288) >> 20 = 28. At 1/32768,
  // 16384 * fx is exactly 0.5, which rounds to the even 0.
  const Case cases[] = {
      {0, 2, 3, 0, 0, 0.5, 0, 3},     {0, 0, 255, 0, 0, 0.5, 0, 128},
      {0, 10, 20, 30, 40, 0.25, 0.75, 28},
      {0, 0, 255, 0, 0, 1.0 / 32768, 0, 0},  // weight 0: tie to even
      {0, 0, 16384, 0, 0, 0, 0, 0},
      {2, 2, 3, 0, 0, 0.5, 0, 2},     {2, 1, 2, 0, 0, 0.5, 0, 2},
  };
  for (int level = 0; level < 6; ++level) {
    if (!MachineHasLevel(level)) continue;
    const WarpKernelTable* t = WarpKernelTableFor(level);
    for (const Case& cs : cases) {
      if (cs.e == 0 && cs.b == 16384) continue;
      const int bytes = cs.group == 0 ? 1 : 2;
      // 8u C4 / 16u C3 cells, channel 0 checked.
      const int ch = cs.group == 0 ? 4 : 3;
      // 8u cases run the 8u C4 cell (row 4) and 16u cases the 16u C3 cell (row 13), both in column
      // 1; only channel 0 is set and checked.
      WarpRowKernel k = t->cells[4 * (6 * cs.group + (cs.group == 0 ? 4 : 1)) + 1];
      Small s(3, 3, bytes * ch, rng);
      auto put = [&](int x, int y, int v) {
        if (bytes == 1) *s.src.At(0, x, y) = static_cast<uint8_t>(v);
        else { const uint16_t w = static_cast<uint16_t>(v); std::memcpy(s.src.At(0, x, y), &w, 2); }
      };
      put(0, 0, cs.a); put(1, 0, cs.b); put(0, 1, cs.e); put(1, 1, cs.g);
      // Only c2 and c5 are nonzero, so the single pixel samples the constant point (fx, fy) in the
      // top-left 2 x 2 corner.
      const double c[6] = {0, 0, cs.fx, 0, 0, cs.fy};
      const WarpSpan one{0, 0};
      Call(k, s.src, s.dst, 0, 0, &one, c, 2, 2);
      int got = bytes == 1 ? *s.dst.At(0, 0, 0) : 0;
      if (bytes == 2) { uint16_t w; std::memcpy(&w, s.dst.At(0, 0, 0), 2); got = w; }
      EXPECT_EQ(got, cs.want) << level << " " << cs.a << "," << cs.b << " at " << cs.fx;
    }
    // Weight 3/32768 rounds to 2 of 16384: (0, 255) gives (255*2 >> 8 ...) = 0;
    // the fraction's weight shows with a full-scale step in the second stage.
    WarpRowKernel k8 = t->cells[4 * 4 + 1];
    Small s(3, 3, 4, rng);
    for (int x = 0; x < 3; ++x) for (int y = 0; y < 3; ++y) *s.src.At(0, x, y) = y == 0 ? 0 : 255;
    const double c[6] = {0, 0, 0.25, 0, 0, 3.0 / 32768};
    const WarpSpan one{0, 0};
    Call(k8, s.src, s.dst, 0, 0, &one, c, 2, 2);
    // 16384 * 3/32768 = 1.5 rounds to the even 2. The top row is 0, so t = 0, and u = 255 * 16384
    // >> 8 = 16320, giving (16320 * 2 + 524288) >> 20 = 0.
    EXPECT_EQ(*s.dst.At(0, 0, 0), (16320 * 2 + 524288) >> 20);
    // sx = xMax gives column xMax.
    for (int x = 0; x < 3; ++x) *s.src.At(0, x, 0) = static_cast<uint8_t>(50 + x * 60);
    const double edge[6] = {0, 0, 2, 0, 0, 0};
    Call(k8, s.src, s.dst, 0, 0, &one, edge, 2, 2);
    // sx = 2 = xMax moves the tap to column 1 with fraction 1, so the output is column 2's sample,
    // 50 + 2 * 60 = 170.
    EXPECT_EQ(*s.dst.At(0, 0, 0), 170);
  }
}

// 8u C1 bilinear: spans of 1..7 pixels write exactly their pixels, identity
// is exact, and the level-0 epsilon moves a point just below an integer.
TEST(WarpKernelTable, Linear8uC1Spans) {
  std::mt19937 rng(3);
  for (int level = 0; level < 6; ++level) {
    if (!MachineHasLevel(level)) continue;
    // cells[1] is 8u C1 bilinear.
    WarpRowKernel k = WarpKernelTableFor(level)->cells[1];
    for (int w : {1, 2, 3, 4, 5, 7}) {
      Picture src(9, 4, 1, 1, false, rng, 0), dst(12, 4, 1, 1, false, rng, 0);
      const std::vector<uint8_t> before = dst.data[0];
      const double id[6] = {1, 0, 0, 0, 1, 0};
      // Every row covers the last w of nine columns, 9 - w through 8, so spans end on xMax and
      // start at varied offsets from the two- and four-pixel groups.
      std::vector<WarpSpan> spans(4, WarpSpan{9 - w, 8});
      Call(k, src, dst, 0, 3, spans.data(), id, 8, 3);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) {
          // Inside the span the identity copies the source. Elsewhere each byte must keep its
          // earlier value, found at kGuard + y * 12 + x because the destination is 12 wide with no
          // padding.
          const uint8_t want = x >= 9 - w && x <= 8 ? *src.At(0, x, y) : before[Picture::kGuard + y * 12 + x];
          ASSERT_EQ(*dst.At(0, x, y), want) << level << " w " << w << " " << x << "," << y;
        }
    }
    if (level == 0) {
      Picture src(4, 2, 1, 1, false, rng, 0), dst(1, 1, 1, 1, false, rng, 0);
      *src.At(0, 1, 0) = 0; *src.At(0, 2, 0) = 200; *src.At(0, 1, 1) = 0; *src.At(0, 2, 1) = 200;
      // 2 - 5e-8 truncates to 1 as a double, but the epsilon lifts the tap to 2, and as a float it
      // rounds to 2.0, so the fraction is 0 and the output is column 2's 200.
      const double c[6] = {0, 0, 2 - 5e-8, 0, 0, 0};
      const WarpSpan one{0, 0};
      Call(k, src, dst, 0, 0, &one, c, 3, 1);
      EXPECT_EQ(*dst.At(0, 0, 0), 200);  // truncated to 2, fraction (float)x - 2 = 0
    }
  }
}

// 8u bilinear, C1 and C4, on rows wide enough for the widest vector steps,
// with points reaching the last column and row (plain, mirrored, stretched,
// and a steep slope), top-down and bottom-up sources, narrow and wide.
TEST(WarpKernelTable, Linear8uWideRowsReachTheEdges) {
  std::mt19937 rng(41);
  // Fields in order: name, group, sampleBytes, channels, written, planes, row, offIndex; row 0 is
  // 8u C1 and row 4 is 8u C4.
  const Format c1{nullptr, 0, 1, 1, 1, 1, 0, -1}, c4{nullptr, 0, 1, 4, 4, 1, 4, -1};
  for (int level = 0; level < 6; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (const Format& f : {c1, c4}) {
      for (int sw : {5, 6, 7, 17, 33, 100}) {
        for (int map = 0; map < 4; ++map) {
          for (bool bottomUp : {false, true}) {
            SCOPED_TRACE(std::string(f.channels == 1 ? "C1" : "C4") + " level " +
                         std::to_string(level) + " width " + std::to_string(sw) + " map " +
                         std::to_string(map) + (bottomUp ? " bottom-up" : ""));
            // Destination rows of 48 pixels are long enough for the widest vector steps, and
            // source widths from 5 to 100 put the right edge at many alignments.
            const int sh = 5, dw = 48, rows = 6;
            Picture src(sw, sh, f.channels, 1, bottomUp, rng, static_cast<int>(rng() % 3));
            Picture dst(dw, rows, f.channels, 1, false, rng, 0);
            const double xm = sw - 1, ym = sh - 1;
            // Map 0 is the identity. Map 1 mirrors x so column 0 reads xMax, map 2 scales so the
            // last column and row land exactly on xMax and yMax, and map 3 adds shear and a
            // vertical slope.
            double c[6] = {1, 0, 0, 0, 1, 0};
            if (map == 1) { c[0] = -1; c[2] = xm; }                      // mirrored
            if (map == 2) { c[0] = xm / (dw - 1); c[4] = ym / (rows - 1); }  // stretched onto the edges
            if (map == 3) { c[0] = xm / (dw - 1); c[1] = 0.01; c[3] = 0.1; c[4] = 0.5; }
            // A margin of 0 admits points exactly on the last column and row, which must take the
            // clamp to fraction 1.
            const std::vector<WarpSpan> spans = InContractSpans(c, 0, rows, dw, sw - 1, sh - 1, 0);
            Picture want = dst;
            want.origins[0] = want.data[0].data() + (dst.origins[0] - dst.data[0].data());
            if (f.channels == 1)
              Linear8uC1Model(level, src, want, 0, rows - 1, spans.data(), c, sw - 1, sh - 1);
            else
              LinearModel(f, src, want, 0, rows - 1, spans.data(), c, sw - 1, sh - 1);
            Call(KernelOf(WarpKernelTableFor(level), f, 1), src, dst, 0, rows - 1, spans.data(), c,
                 sw - 1, sh - 1);
            ASSERT_EQ(dst.data[0], want.data[0]);
          }
        }
      }
    }
  }
}

// 8u C1 bilinear over sources narrower and wider than a 64-column window,
// with slopes that cross one to many source rows per sixteen pixels (a
// window read row by row, or per-pixel fetches), mirrored and near the
// window's width, reaching every edge; top-down and bottom-up.
TEST(WarpKernelTable, Linear8uC1SlopesAndWidths) {
  std::mt19937 rng(43);
  struct Slope { double c0, c1, c3, c4; };
  const Slope slopes[] = {
      {1.083, -0.191, 0.191, 1.083},  // rotate + scale: five window rows
      {1, 0, 0, 1},                   // two rows
      {0.9, 0.05, 0.1, 0.95},         // three rows
      {-1.083, 0.2, -0.191, 1.0},     // mirrored, rising
      {3.9, 0, 0.045, 1.0},           // sixteen pixels span nearly 64 columns
      {4.22, 0, 0.03, 1.0},           // 64 or 65 columns: window or per-pixel
      {0.4, 0, 0.45, 1.0},            // up to eight rows
      {0.2, 0.1, 1.5, 0.3},           // steep
  };
  for (int level = 0; level < 6; ++level) {
    if (!MachineHasLevel(level)) continue;
    WarpRowKernel k = WarpKernelTableFor(level)->cells[1];
    for (int sw : {40, 65, 66, 150}) {
      for (const Slope& sl : slopes) {
        for (bool bottomUp : {false, true}) {
          SCOPED_TRACE("level " + std::to_string(level) + " width " + std::to_string(sw) +
                       " c0 " + std::to_string(sl.c0) + (bottomUp ? " bottom-up" : ""));
          const int sh = 60, dw = 170, rows = 64;
          Picture src(sw, sh, 1, 1, bottomUp, rng, static_cast<int>(rng() % 5));
          Picture dst(dw, rows, 1, 1, false, rng, 0);
          const double xm = sw - 1, ym = sh - 1;
          double c[6] = {sl.c0, sl.c1, 0, sl.c3, sl.c4, 0};
          // c2 and c5 centre the destination on the source, plus 0.37 and 0.29 so positions sit
          // off the integer grid; the spans then trim whatever falls outside.
          c[2] = xm / 2 - (c[0] * dw / 2 + c[1] * rows / 2) + 0.37;
          c[5] = ym / 2 - (c[3] * dw / 2 + c[4] * rows / 2) + 0.29;
          const std::vector<WarpSpan> spans = InContractSpans(c, 0, rows, dw, sw - 1, sh - 1, 1e-6);
          Picture want = dst;
          want.origins[0] = want.data[0].data() + (dst.origins[0] - dst.data[0].data());
          Linear8uC1Model(level, src, want, 0, rows - 1, spans.data(), c, sw - 1, sh - 1);
          Call(k, src, dst, 0, rows - 1, spans.data(), c, sw - 1, sh - 1);
          ASSERT_EQ(dst.data[0], want.data[0]);
        }
      }
    }
  }
}

// 8u C4 bilinear rows long enough for eight-pixel steps, against the model:
// positions that cross binades up and down, start on a power of two, stand
// still, or step by a tie at half the grid (the steps' shortcut for the chain
// of additions must reproduce it exactly); windows of one to seven source
// rows and wider (gathered), the right edge, a source too wide for one
// rounding of 16384 x, and a rounding mode other than to-nearest.
TEST(WarpKernelTable, Linear8uC4PositionChainsAndWindows) {
  std::mt19937 rng(47);
  // 8u C4, table row 4, four samples all written.
  const Format c4{nullptr, 0, 1, 4, 4, 1, 4, -1};
  // In [1024, 2048) the grid is u = 2^-42. A step of 1 + u/2 (or 1 + 3u/2)
  // is a tie: from a position of odd grid index the chain adds 1 + u and 1
  // alternately (1 + u and 1 + 2u for the other), where the row's first
  // increment repeated drifts by u/2 a pixel. The starts put 16384 x near a
  // half, so that the drift turns some weights within the rows.
  const double u = 1.0 / (1ull << 42), tie = u / 2, w = 1.0 / 32768;  // w: half a weight step
  struct Case {
    const char* name;
    double c[6];
    int sw, sh, dw, rows;
    bool roundDown;
    bool tellsTheShortcut;  // the model with the shortcut differs
  };
  const Case cases[] = {
      {"identity from 0", {1, 0, 0, 0, 1, 0}, 300, 6, 300, 5, false, false},
      {"mirrored through 256, 128, ...", {-1.0000001, 0, 299.5, 0.001, 1, 0.2}, 300, 6, 300, 4, false, false},
      {"down from exactly 256", {-0.75, 0, 256, 0.1, 1, 0}, 300, 40, 320, 3, false, false},
      {"tiny step down from 256", {-1.0 / (1ull << 45), 0.5, 256, 0.02, 1, 1}, 300, 8, 200, 4, false, false},
      {"standing still on 256", {0, 0.001, 256, 1, 0, 0}, 300, 300, 290, 3, false, false},
      {"tie, up", {1 + tie, 0.25, 1024 + w - 75 * u, 0, 1, 0}, 1300, 6, 260, 4, false, true},
      {"tie times three", {1 + 3 * tie, 0.125, 1024 + w - 151 * u, 0.01, 1, 1}, 1300, 6, 260, 4,
       false, true},
      {"tie, down", {-(1 + tie), 0.25, 1290 + w + 75 * u, 0.002, 1, 0}, 1300, 6, 260, 4, false,
       true},
      {"one source row per window", {1.1, 0, 3.3, 0, 1, 2.4}, 300, 6, 260, 3, false, false},
      {"three rows", {1.05, 0.1, 2.2, 0.25, 1, 0.3}, 300, 80, 270, 4, false, false},
      {"five to seven rows", {0.9, 0.05, 1.1, 0.8, 0.9, 0.7}, 300, 260, 300, 4, false, false},
      {"gathered", {0.7, 0.2, 1.5, 1.9, 0.3, 0.2}, 300, 600, 300, 3, false, false},
      {"stretched onto the right edge", {299.0 / 319, 0, 0, 0.004, 1, 0}, 300, 6, 320, 4, false, false},
      {"rounding down", {1.083, -0.191, 20.3, 0.191, 1.083, 4.1}, 300, 120, 260, 40, true, false},
      // 16384 x no longer fits 32 bits: the tap and the weight come apart.
      {"source too wide for one rounding", {1.1, 0.3, 131020.7, 0.01, 1, 0.2}, 131200, 4, 150, 3,
       false, false},
  };
  for (int level = 0; level < 6; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + " level " + std::to_string(level));
      // Half the sources are bottom-up, with 0 to 2 pixels of padding per row.
      Picture src(k.sw, k.sh, 4, 1, rng() % 2 == 0, rng, static_cast<int>(rng() % 3) * 4);
      Picture dst(k.dw, k.rows, 4, 1, false, rng, 0);
      const std::vector<WarpSpan> spans =
          InContractSpans(k.c, 0, k.rows, k.dw, k.sw - 1, k.sh - 1, 1e-6);
      int longest = 0;
      for (const WarpSpan& sp : spans) longest = std::max(longest, sp.last - sp.first + 1);
      // The row needs at least 24 pixels for the eight-pixel steps to run more than once.
      ASSERT_GE(longest, 24) << "the case must reach eight-pixel steps";
      Picture want = dst;
      want.origins[0] = want.data[0].data() + (dst.origins[0] - dst.data[0].data());
      // The rounding field of MXCSR is bits 13-14. Clearing them and setting 0x2000 selects
      // rounding toward negative infinity for both model and kernel, and the saved value is
      // restored before the assertion, which can return early.
      const unsigned csr = _mm_getcsr();
      if (k.roundDown) _mm_setcsr((csr & ~0x6000u) | 0x2000u);
      LinearModel(c4, src, want, 0, k.rows - 1, spans.data(), k.c, k.sw - 1, k.sh - 1);
      // The shortcut model must give different bytes, which proves the case tells the two chains
      // apart.
      if (k.tellsTheShortcut) {
        Picture shortcut = dst;
        shortcut.origins[0] = shortcut.data[0].data() + (dst.origins[0] - dst.data[0].data());
        LinearModel(c4, src, shortcut, 0, k.rows - 1, spans.data(), k.c, k.sw - 1, k.sh - 1, true);
        ASSERT_NE(shortcut.data[0], want.data[0]) << "the case must tell the shortcut";
      }
      Call(KernelOf(WarpKernelTableFor(level), c4, 1), src, dst, 0, k.rows - 1, spans.data(), k.c,
           k.sw - 1, k.sh - 1);
      _mm_setcsr(csr);
      ASSERT_EQ(dst.data[0], want.data[0]);
    }
  }
}

TEST(WarpKernelTable, EmptyRangesWriteNothing) {
  std::mt19937 rng(4);
  for (int level = 0; level < 6; ++level) {
    if (!MachineHasLevel(level)) continue;
    const WarpKernelTable* t = WarpKernelTableFor(level);
    // The nine held rows: C1, C3 and C4 of each type, at 6g + 0, 1 and 4.
    for (int r : {0, 1, 4, 6, 7, 10, 12, 13, 16}) {
      for (int m = 0; m < 4; ++m) {
        // 16-byte pixels cover the widest format, 32f C4, so no cell reads beyond a row.
        Picture src(8, 8, 16, 1, false, rng, 0), dst(8, 3, 16, 1, false, rng, 0);
        const std::vector<uint8_t> before = dst.data[0];
        const double id[6] = {1, 0, 0, 0, 1, 0};
        // The first call has yFirst 5 > yLast 4, an empty row range; the second covers three rows
        // whose spans all have first > last. Neither call may change a byte, guards included.
        const WarpSpan spans[3] = {{4, 3}, {7, 0}, {2, 1}};
        std::vector<float> map(32);
        t->cells[4 * r + m](src.Arg(), dst.ArgMut(), src.step, dst.step, 5, 4, spans, id, 7, 7, map.data());
        t->cells[4 * r + m](src.Arg(), dst.ArgMut(), src.step, dst.step, 0, 2, spans, id, 7, 7, map.data());
        EXPECT_EQ(dst.data[0], before) << level << " " << r << " " << m;
      }
    }
  }
}

// Cubic column: exactly 2w floats of the map buffer, identity exact for the
// integer types, x = xMax gives column xMax, spans away from column 0.
TEST(WarpKernelTable, CubicColumn) {
  std::mt19937 rng(5);
  for (int level = 0; level < 6; ++level) {
    if (!MachineHasLevel(level)) continue;
    const WarpKernelTable* t = WarpKernelTableFor(level);
    for (int g = 0; g < 3; ++g) {
      for (int o : {0, 1, 4}) {
        const int ch = o == 0 ? 1 : o == 1 ? 3 : 4;
        const int bytes = g == 0 ? 1 : g == 1 ? 4 : 2;
        // 16u sources are bottom-up, and each source row carries five samples of padding.
        Picture src(10, 6, bytes * ch, 1, g == 2, rng, 5 * bytes), dst(10, 6, bytes * ch, 1, false, rng, 0);
        if (g == 1)  // finite floats
          for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 10 * ch; ++x) {
              const float v = static_cast<float>(rng() % 1000);
              std::memcpy(src.At(0, 0, y, x * 4), &v, 4);
            }
        const std::vector<uint8_t> before = dst.data[0];
        const double id[6] = {1, 0, 0, 0, 1, 0};
        // Spans per row: partial, full, one pixel, empty, column 0 alone, and the last column
        // alone, which lands on xMax.
        std::vector<WarpSpan> spans = {{2, 9}, {0, 9}, {3, 3}, {5, 1}, {0, 0}, {9, 9}};
        // Twenty floats serve the ten-wide destination, followed by eight sentinels. The kernel
        // may use the first 2 * 10, and the sentinels must survive.
        std::vector<float> map(2 * 10 + 8, -77.0f);
        WarpRowKernel k = t->cells[4 * (6 * g + o) + 2];
        Call(k, src, dst, 0, 5, spans.data(), id, 9, 5, map.data());
        for (int i = 20; i < 28; ++i) EXPECT_EQ(map[i], -77.0f);
        for (int y = 0; y < 6; ++y)
          for (int x = 0; x < 10; ++x) {
            const bool in = x >= spans[y].first && x <= spans[y].last;
            // Pixels outside a span are compared with the bytes from before the call, kGuard + (y
            // * 10 + x) times the pixel size in, since the destination has no padding.
            const uint8_t* want = in ? src.At(0, x, y) : before.data() + Picture::kGuard + (y * 10 + x) * bytes * ch;
            if (g == 1 && in) {  // weights exact only up to single-precision rounding
              for (int k = 0; k < ch; ++k) {
                float a, b;
                std::memcpy(&a, dst.At(0, x, y, 4 * k), 4);
                std::memcpy(&b, want + 4 * k, 4);
                ASSERT_NEAR(a, b, 1e-3f) << level << " " << x << "," << y;
              }
              continue;
            }
            ASSERT_EQ(std::memcmp(dst.At(0, x, y), want, bytes * ch), 0)
                << level << " g " << g << " o " << o << " " << x << "," << y;
          }
      }
    }
    // A span of one pixel: map[0] = x, map[1] = y.
    Picture src(6, 6, 1, 1, false, rng, 0), dst(6, 1, 1, 1, false, rng, 0);
    std::vector<float> map(4, -1.0f);
    // At x = 1 the position is 0.5 * 1 + 1.25 = 1.75 and y is 2.5; the map holds that point as x
    // and then y, and map[2] stays untouched.
    const double c[6] = {0.5, 0, 1.25, 0, 0, 2.5};
    const WarpSpan one{1, 1};
    Call(t->cells[2], src, dst, 0, 0, &one, c, 5, 5, map.data());
    EXPECT_EQ(map[0], 1.75f);
    EXPECT_EQ(map[1], 2.5f);
    EXPECT_EQ(map[2], -1.0f);
  }
}

// Catmull-Rom column: the double reference with edge samples repeated, on
// random pictures and points reaching far outside the source.
double CatmullRomW(int k, double t) {
  // Catmull-Rom weights for taps ix - 1 .. ix + 2 at fraction t. They sum to 1 and are 0, 1, 0, 0
  // at t = 0, so integer points reproduce the source; at t = 0.5 they are -0.0625, 0.5625, 0.5625,
  // -0.0625.
  switch (k) {
    case 0: return -0.5 * t * t * t + t * t - 0.5 * t;
    case 1: return 1.5 * t * t * t - 2.5 * t * t + 1;
    case 2: return -1.5 * t * t * t + 2 * t * t + 0.5 * t;
    default: return 0.5 * t * t * t - 0.5 * t * t;
  }
}

TEST(WarpKernelTable, CatmullRomMatchesDoubleReference) {
  std::mt19937 rng(6);
  const int rounds = testing::RunsEmulated() ? 1 : 6;
  for (int level = 0; level < 6; ++level) {
    if (!MachineHasLevel(level)) continue;
    const WarpKernelTable* t = WarpKernelTableFor(level);
    for (int g = 0; g < 3; ++g) {
      for (int o : {0, 1, 4}) {
        const int ch = o == 0 ? 1 : o == 1 ? 3 : 4;
        const int bytes = g == 0 ? 1 : g == 1 ? 4 : 2;
        WarpRowKernel k = t->cells[4 * (6 * g + o) + 3];
        for (int round = 0; round < rounds; ++round) {
          // Sources may be as small as 1 x 1, so the tap clamping must handle pictures narrower
          // than the four-tap window.
          const int sw = 1 + static_cast<int>(rng() % 12), sh = 1 + static_cast<int>(rng() % 10);
          Picture src(sw, sh, bytes * ch, 1, round % 2 == 1, rng, 3 * bytes);
          if (g != 0)
            for (int y = 0; y < sh; ++y)
              for (int x = 0; x < sw * ch; ++x) {
                if (g == 1) {
                  // 32f samples are multiples of 0.5 in [-300, 699.5]; 16u samples keep their
                  // random bytes.
                  const float v = static_cast<float>(rng() % 2000) * 0.5f - 300.0f;
                  std::memcpy(src.At(0, 0, y, 4 * x), &v, 4);
                }
              }
          Picture dst(16, 8, bytes * ch, 1, false, rng, 0);
          // Angles from 0 to 6.3 radians and scales from 0.4 to 2.38, about a point within two
          // pixels of the centre.
          const double a = std::uniform_real_distribution<double>(0, 6.3)(rng);
          const double sc = 0.4 + (rng() % 100) * 0.02;
          const double c[6] = {sc * std::cos(a), -sc * std::sin(a), sw * 0.5 + (rng() % 5) - 2.0,
                               sc * std::sin(a), sc * std::cos(a), sh * 0.5 + (rng() % 5) - 2.0};
          std::vector<WarpSpan> spans(8);
          for (auto& sp : spans) {
            sp.first = static_cast<int>(rng() % 8);
            // Spans start at 0-7 and end from one before the start to seven after it, so some are
            // empty.
            sp.last = sp.first + static_cast<int>(rng() % 9) - 1;
          }
          const int yFirst = -3;
          const std::vector<uint8_t> before = dst.data[0];
          Call(k, src, dst, yFirst, yFirst + 7, spans.data(), c, sw - 1, sh - 1);
          for (int i = 0; i < 8; ++i)
            for (int x = 0; x < 16; ++x) {
              const bool in = x >= spans[i].first && x <= spans[i].last;
              if (!in) {
                ASSERT_EQ(std::memcmp(dst.At(0, x, i), before.data() + Picture::kGuard + (i * 16 + x) * bytes * ch, bytes * ch), 0);
                continue;
              }
              const int y = yFirst + i;
              const double sx = c[0] * x + c[1] * y + c[2], sy = c[3] * x + c[4] * y + c[5];
              // The reference finds taps with the same 1e-7 lift the model uses, then reads a 4 x
              // 4 block with coordinates clamped into the picture, which repeats edge samples.
              const int ix = TruncD(sx + 1e-7), iy = TruncD(sy + 1e-7);
              const double tx = sx - ix, ty = sy - iy;
              for (int q = 0; q < ch; ++q) {
                double v = 0, mag = 0;
                for (int jj = 0; jj < 4; ++jj)
                  for (int ii = 0; ii < 4; ++ii) {
                    const int px = std::min(std::max(ix - 1 + ii, 0), sw - 1);
                    const int py = std::min(std::max(iy - 1 + jj, 0), sh - 1);
                    Format f{nullptr, g, bytes, ch, ch, 1, 0, -1};
                    const double w = CatmullRomW(ii, tx) * CatmullRomW(jj, ty);
                    const double p = Load(f, src.At(0, px, py, q * bytes));
                    v += w * p;
                    mag += std::fabs(w * p);
                  }
                Format f{nullptr, g, bytes, ch, ch, 1, 0, -1};
                const double got = Load(f, dst.At(0, x, i, q * bytes));
                if (g == 1) {
                  // 32f may differ by 1e-4 of the sum of absolute terms, and integer types by one
                  // unit from the clamped exact value.
                  ASSERT_NEAR(got, v, 1e-4 * mag + 1e-30) << level << " " << x << "," << i;
                } else {
                  const double hi = g == 0 ? 255 : 65535;
                  const double want = std::min(std::max(v, 0.0), hi);
                  ASSERT_NEAR(got, want, 1.0) << level << " g " << g << " " << x << "," << i;
                }
              }
            }
        }
      }
    }
  }
}

// ---- the Catmull-Rom column by level ----
//
// Edge points through the level's own tap clamping and clamped block helper,
// level 0 interior points through its block helper; the single-precision
// interior of levels 1-5 (fused at 4-5, 32f in pairs at 3-5) written out here.

struct CrWeights {
  float w[4];
};

// Fused weights at levels 4-5 and plain ones below, both in factored forms: w0 = -(t - 1)^2 * t/2
// and w3 = t * (t - 1) * t/2. The rounding of each form is what separates the level groups in the
// last bit.
CrWeights CrWeightsOf(int level, float t) {
  const float h = 0.5f * t, u = t - 1.0f, q = t * t;
  CrWeights r;
  r.w[0] = -(u * (u * h));
  r.w[3] = t * (u * h);
  if (level >= 4) {
    const float d = std::fmaf(-5.0f, t, 3.0f * q);
    r.w[1] = std::fmaf(d, h, 1.0f);
    const float g = std::fmaf(3.0f, t, -4.0f);
    r.w[2] = h * std::fmaf(-g, t, 1.0f);
  } else {
    r.w[1] = (3.0f * q - 5.0f * t) * h + 1.0f;
    r.w[2] = h * ((4.0f * t - 3.0f * q) + 1.0f);
  }
  return r;
}

// Orders of a four-term weighted sum. Pairs adds (0 + 1) and (2 + 3), Across adds (0 + 2) and (1 +
// 3), and the fused kinds fold one product of each pair into an fma. Chain nests from term 3 up to
// term 0, and ChainC3 swaps terms 0 and 1 at the outer levels.
enum class CrSum { Pairs, Across, FusedPairs, FusedAcross, Chain, ChainC3 };

float CrSumOf(CrSum k, const float* a, const float* w) {
  switch (k) {
    case CrSum::Pairs: return (w[0] * a[0] + w[1] * a[1]) + (w[2] * a[2] + w[3] * a[3]);
    case CrSum::Across: return (w[0] * a[0] + w[2] * a[2]) + (w[1] * a[1] + w[3] * a[3]);
    case CrSum::FusedPairs:
      return std::fmaf(w[0], a[0], w[1] * a[1]) + std::fmaf(w[2], a[2], w[3] * a[3]);
    case CrSum::FusedAcross:
      return std::fmaf(w[0], a[0], w[2] * a[2]) + std::fmaf(w[1], a[1], w[3] * a[3]);
    case CrSum::Chain:
      return std::fmaf(w[0], a[0], std::fmaf(w[1], a[1], std::fmaf(w[2], a[2], w[3] * a[3])));
    case CrSum::ChainC3:
      return std::fmaf(w[1], a[1], std::fmaf(w[0], a[0], std::fmaf(w[2], a[2], w[3] * a[3])));
  }
  return 0;
}

// One interior pixel of levels 1-5; `pair`: one of a 32f pair (levels 3-5).
void CrInterior(int level, int group, int ch, bool pair, Picture& s, int ix, int iy, float tx,
                float ty, uint8_t* out) {
  const int bytes = group == 0 ? 1 : group == 1 ? 4 : 2;
  const Format f{nullptr, group, bytes, ch, ch, 1, 0, -1};
  const CrWeights wx = CrWeightsOf(level, tx), wy = CrWeightsOf(level, ty);
  const bool fused = level >= 4, c1 = ch == 1;
  // At fused levels, a 32f C3 pixel that is not part of a pair takes its own order for rows and
  // total.
  const bool lone32fC3 = fused && group == 1 && ch == 3 && !pair;
  for (int k = 0; k < ch; ++k) {
    float r[4];
    for (int j = 0; j < 4; ++j) {
      float a[4];
      for (int i = 0; i < 4; ++i) a[i] = Load(f, s.At(0, ix - 1 + i, iy - 1 + j, k * bytes));
      // Row sums use plain pairs at levels 1-3 and for every C1. At fused levels multi-channel
      // rows alternate fused pairs and chains, with rows 0 and 2 paired, except the lone 32f C3
      // pixel, which pairs only row 2.
      CrSum row = CrSum::Pairs;
      if (fused && !c1) {
        if (lone32fC3) row = j == 2 ? CrSum::FusedPairs : CrSum::Chain;
        else row = (j == 0 || j == 2) ? CrSum::FusedPairs : CrSum::Chain;
      }
      r[j] = CrSumOf(row, a, wx.w);
    }
    CrSum total;
    // The total over the four row sums: C1 sums across, fused unless the pixel belongs to a 32f
    // pair. Multi-channel pixels sum pairs below level 4, and at 4-5 fused pairs, or ChainC3 for
    // the lone 32f C3 pixel.
    if (c1) total = (fused && !pair) ? CrSum::FusedAcross : CrSum::Across;
    else if (!fused) total = CrSum::Pairs;
    else total = lone32fC3 ? CrSum::ChainC3 : CrSum::FusedPairs;
    const float v = CrSumOf(total, r, wy.w);
    uint8_t* o = out + k * bytes;
    if (group == 1) {
      std::memcpy(o, &v, 4);
    } else {
      const int hi = group == 0 ? 255 : 65535;
      // Integer results round by the MXCSR mode, ties to even by default, and then saturate; 32f
      // stores the float unrounded.
      const int n = std::min(std::max(RoundF(v), 0), hi);
      if (group == 0) *o = static_cast<uint8_t>(n);
      else { const uint16_t n16 = static_cast<uint16_t>(n); std::memcpy(o, &n16, 2); }
    }
  }
}

// Edge points go through the level's own helpers, so this model itself covers only the choice of
// path and how positions and fractions are built.
void CatmullRomModel(int level, int group, int ch, Picture& s, Picture& d, int yFirst, int yLast,
                     const WarpSpan* spans, const double* c, int xMax, int yMax) {
  if (static_cast<int64_t>(yLast) - yFirst < 0) return;
  const CatmullRomHelpers& h = CatmullRomHelpersOfLevel(level);
  const bool fused = level >= 4;
  const int bytes = group == 0 ? 1 : group == 1 ? 4 : 2;
  // Row origins and span starts use fma at levels 4-5, then advance by additions along the row and
  // down the rows.
  double bx = fused ? std::fma(c[1], yFirst, c[2]) : c[1] * yFirst + c[2];
  double by = fused ? std::fma(c[4], yFirst, c[5]) : c[4] * yFirst + c[5];
  struct Pt { int ix, iy; float tx, ty; bool interior; double sx, sy; };
  auto locate = [&](double sx, double sy) {
    Pt p;
    p.sx = sx;
    p.sy = sy;
    // The 1e-7 lift moves a point just below an integer onto it. For NaN or positions beyond int32
    // the truncation gives INT32_MIN, which fails the interior test and sends the point to the
    // edge path.
    p.ix = TruncD(sx + 1e-7);
    p.iy = TruncD(sy + 1e-7);
    if (level == 0) {
      p.tx = F(sx - p.ix);
      p.ty = F(sy - p.iy);
    } else {
      // Level 0 takes the fraction from the double difference, and levels 1-5 from the float of
      // the lifted position minus the tap; the two can differ in the last bits.
      p.tx = F(sx + 1e-7) - static_cast<float>(p.ix);
      p.ty = F(sy + 1e-7) - static_cast<float>(p.iy);
    }
    // Interior means all four taps, ix - 1 .. ix + 2 and iy - 1 .. iy + 2, lie in the source; the
    // bounds are compared in 64 bits so xMax - 2 cannot overflow.
    p.interior = p.ix >= 1 && int64_t{p.ix} <= int64_t{xMax} - 2 && p.iy >= 1 &&
                 int64_t{p.iy} <= int64_t{yMax} - 2;
    return p;
  };
  auto edge = [&](const Pt& p, uint8_t* out) {
    int32_t X[4], Y[4];
    // The helper gives four clamped tap indices per axis from the raw position; the block is then
    // addressed at the first taps, with offsets in the layout the clamped helpers take.
    h.clampTapIndices4(p.sx, xMax + 1, X);
    h.clampTapIndices4(p.sy, yMax + 1, Y);
    const int32_t xo[4] = {X[0], X[1] - X[0], X[2] - X[0], X[3] - X[0]};
    const int32_t yo[4] = {Y[3] - Y[0], Y[1] - Y[0], Y[2] - Y[1], Y[3] - Y[2]};
    const uint8_t* at = s.At(0, X[0], Y[0]);
    if (group == 0)
      h.clamped8u(at, s.step, ch, out, ch, p.tx, p.ty, xo, yo);
    else if (group == 1)
      h.clamped32f(reinterpret_cast<const float*>(at), s.step, ch, reinterpret_cast<float*>(out),
                   ch, p.tx, p.ty, xo, yo);
    else
      h.clamped16u(reinterpret_cast<const uint16_t*>(at), s.step, ch,
                   reinterpret_cast<uint16_t*>(out), ch, p.tx, p.ty, xo, yo);
  };
  auto interior = [&](const Pt& p, uint8_t* out, bool pair) {
    if (level > 0) return CrInterior(level, group, ch, pair, s, p.ix, p.iy, p.tx, p.ty, out);
    const uint8_t* at = s.At(0, p.ix - 1, p.iy - 1);
    if (group == 0)
      h.block8u(at, s.step, ch, out, ch, p.tx, p.ty);
    else if (group == 1)
      h.block32f(reinterpret_cast<const float*>(at), s.step, ch, reinterpret_cast<float*>(out), ch,
                 p.tx, p.ty);
    else
      h.block16u(reinterpret_cast<const uint16_t*>(at), s.step, ch,
                 reinterpret_cast<uint16_t*>(out), ch, p.tx, p.ty);
  };
  // 32f at levels 3-5 goes in pairs. A pair takes the interior path only if both of its points are
  // interior and otherwise both take the edge path, while a leftover last pixel goes alone.
  const bool pairs = group == 1 && level >= 3;
  for (int i = 0; i <= yLast - yFirst; ++i) {
    const WarpSpan sp = spans[i];
    if (sp.last >= sp.first) {
      double sx = fused ? std::fma(c[0], sp.first, bx) : c[0] * sp.first + bx;
      double sy = fused ? std::fma(c[3], sp.first, by) : c[3] * sp.first + by;
      int64_t x = sp.first;
      if (pairs) {
        // Both points of a pair are located before either is written, each followed by one step of
        // c0 and c3.
        for (; x + 1 <= sp.last; x += 2) {
          const Pt a = locate(sx, sy);
          sx += c[0];
          sy += c[3];
          const Pt b = locate(sx, sy);
          sx += c[0];
          sy += c[3];
          if (a.interior && b.interior) {
            interior(a, d.At(0, static_cast<int>(x), i), true);
            interior(b, d.At(0, static_cast<int>(x + 1), i), true);
          } else {
            edge(a, d.At(0, static_cast<int>(x), i));
            edge(b, d.At(0, static_cast<int>(x + 1), i));
          }
        }
      }
      // Single pixels, and the odd last pixel after the pairs, choose their path alone.
      for (; x <= sp.last; ++x) {
        const Pt p = locate(sx, sy);
        uint8_t* out = d.At(0, static_cast<int>(x), i);
        if (p.interior) interior(p, out, false);
        else edge(p, out);
        sx += c[0];
        sy += c[3];
      }
    }
    bx += c[1];
    by += c[4];
  }
  (void)bytes;
}

// Every Catmull-Rom cell of each level the machine runs against its model,
// bit for bit: random pictures (negative steps, padding), odd and empty
// spans, points inside, across the edges and far outside, NaN points.
TEST(WarpKernelTable, CatmullRomWalkMatchesModels) {
  std::mt19937 rng(3939);
  const int rounds = testing::RunsEmulated() ? 3 : 16;
  for (int level = 0; level < 6; ++level) {
    if (!MachineHasLevel(level)) {
      GTEST_LOG_(INFO) << "level " << level << " not on this machine: skipped";
      continue;
    }
    const WarpKernelTable* t = WarpKernelTableFor(level);
    for (int g = 0; g < 3; ++g) {
      for (int o : {0, 1, 4}) {
        const int ch = o == 0 ? 1 : o == 1 ? 3 : 4;
        const int bytes = g == 0 ? 1 : g == 1 ? 4 : 2;
        for (int round = 0; round < rounds; ++round) {
          SCOPED_TRACE("level " + std::to_string(level) + " group " + std::to_string(g) + " C" +
                       std::to_string(ch) + " round " + std::to_string(round));
          // Sources range from 1 x 1 to 40 x 24, a third of them bottom-up, with up to four
          // samples of padding per row.
          const int sw = 1 + static_cast<int>(rng() % 40), sh = 1 + static_cast<int>(rng() % 24);
          Picture src(sw, sh, bytes * ch, 1, rng() % 3 == 0, rng,
                      static_cast<int>(rng() % 5) * bytes);
          if (g == 1)  // finite samples, some subnormal
            for (int y = 0; y < sh; ++y)
              for (int x = 0; x < sw * ch; ++x) {
                float v = static_cast<float>(static_cast<int>(rng() % 20001) - 10000) / 7.0f;
                // About one sample in sixteen is a subnormal, so a path that flushes subnormals
                // changes the bytes.
                if (rng() % 16 == 0) v = 1e-39f;
                std::memcpy(src.At(0, 0, y, 4 * x), &v, 4);
              }
          // rows runs from -1 to 12; a value of 0 or less makes an empty range.
          const int dw = 1 + static_cast<int>(rng() % 40), rows = static_cast<int>(rng() % 14) - 1;
          Picture dst(dw, rows > 0 ? rows : 1, bytes * ch, 1, rng() % 3 == 0, rng, 2 * bytes);
          std::uniform_real_distribution<double> u(-1, 1);
          const double angle = u(rng) * 3.2, scale = 0.2 + std::fabs(u(rng)) * 1.5;
          double c[6] = {scale * std::cos(angle), -scale * std::sin(angle), sw * 0.5 + u(rng) * sw,
                         scale * std::sin(angle), scale * std::cos(angle), sh * 0.5 + u(rng) * sh};
          // Round 0 steps over integer positions starting two columns left of the source. Round 1
          // moves points hundreds of thousands of pixels out, round 2 makes every x a NaN, and
          // later rounds rotate around points up to a picture's size from the centre.
          if (round == 0) {  // exact positions
            c[0] = 1; c[1] = 0; c[2] = -2; c[3] = 0; c[4] = 1; c[5] = 1;
          } else if (round == 1) {  // far out
            c[2] = -5e5;
            c[5] = 3e5;
          } else if (round == 2) {
            c[2] = std::nan("");
          } else if (round == 3) {  // a whole span in the interior
            c[0] = 0.37; c[1] = 0.05; c[2] = 1.2; c[3] = 0.02; c[4] = 0.41; c[5] = 1.1;
          }
          const int yFirst = static_cast<int>(rng() % 9) - 4;
          const int yLast = yFirst + rows - 1;
          std::vector<WarpSpan> spans(rows > 0 ? rows : 1);
          for (auto& sp : spans) {
            sp.first = static_cast<int>(rng() % static_cast<unsigned>(dw));
            // One span in five is empty by one to three pixels; the others start anywhere and end
            // at or before the last destination column.
            sp.last = rng() % 5 == 0 ? sp.first - 1 - static_cast<int>(rng() % 3)
                                     : sp.first + static_cast<int>(rng() % static_cast<unsigned>(dw - sp.first));
          }
          Picture want = dst;
          want.origins[0] = want.data[0].data() + (dst.origins[0] - dst.data[0].data());
          CatmullRomModel(level, g, ch, src, want, yFirst, yLast, spans.data(), c, sw - 1, sh - 1);
          Call(t->cells[4 * (6 * g + o) + 3], src, dst, yFirst, yLast, spans.data(), c, sw - 1,
               sh - 1);
          ASSERT_EQ(dst.data[0], want.data[0]);
        }
      }
    }
  }
}

// An 8u point whose exact total at the float weights lies within about an
// ulp of k + 0.5 rounds by the order of its additions. Zoomed out by 4, each
// pixel reads its own 4x4 block, tuned through three of its taps; whole rows
// of such pixels take the kernels' two- and four-pixel paths. Half the
// pictures are tuned for the plain weights, half for the fused ones.
TEST(WarpKernelTable, CatmullRom8uNearHalfTotals) {
  std::mt19937 rng(2829);
  // Destination pixel x reads taps around source column 4x + 1, and the three extra columns and
  // rows leave room for the taps at ix + 2.
  const int dw = 16, rows = 4, sw = 4 * dw + 3, sh = 4 * rows + 3;
  // Offsets of 40 fraction bits: the positions stay exact as they step by 4,
  // and the float fractions have full mantissas (a short dyadic fraction
  // would make every order exact).
  const double ox = std::ldexp(std::round(std::ldexp(1.3, 40)), -40);
  const double oy = std::ldexp(std::round(std::ldexp(1.6, 40)), -40);
  const double c[6] = {4, 0, ox, 0, 4, oy};
  const std::vector<WarpSpan> spans(rows, WarpSpan{0, dw - 1});
  for (int o : {0, 1, 4}) {
    const int ch = o == 0 ? 1 : o == 1 ? 3 : 4;
    for (int tunedFor : {1, 4}) {
      Picture src(sw, sh, ch, 1, false, rng, 0);
      for (int i = 0; i < rows; ++i)
        for (int x = 0; x < dw; ++x) {
          const int ix = 4 * x + 1, iy = 4 * i + 1;
          // The weights come from the tuned level's forms at the fraction those levels compute:
          // the float of the lifted position minus the tap.
          const CrWeights wx = CrWeightsOf(tunedFor, F(4.0 * x + ox + 1e-7) - ix);
          const CrWeights wy = CrWeightsOf(tunedFor, F(4.0 * i + oy + 1e-7) - iy);
          for (int k = 0; k < ch; ++k) {
            // Taps (1, 1), (2, 1) and (2, 2) are tuned: a over 256 values,
            // c over 16, b looked up among the 256 sorted fractions of its
            // term.
            double base = 0;
            for (int j = 0; j < 4; ++j)
              for (int ii = 0; ii < 4; ++ii)
                if (!(j == 1 && (ii == 1 || ii == 2)) && !(j == 2 && ii == 2))
                  base += double(wy.w[j]) * double(wx.w[ii]) *
                          *src.At(0, ix - 1 + ii, iy - 1 + j, k);
            // wa, wb and wc are the products of row and column weights at taps (1, 1), (2, 1) and
            // (2, 2) of the 4 x 4 block.
            const double wa = double(wy.w[1]) * wx.w[1], wb = double(wy.w[1]) * wx.w[2],
                         wc = double(wy.w[2]) * wx.w[2];
            std::vector<std::pair<double, int>> bs(256);
            // Sorting the fractional parts of wb * b lets a binary search find, for each a and c,
            // the b whose term brings the total nearest to k + 0.5.
            for (int b = 0; b < 256; ++b) bs[b] = {wb * b - std::floor(wb * b), b};
            std::sort(bs.begin(), bs.end());
            const int c0 = static_cast<int>(rng() % 16);
            int bestA = 0, bestB = 0, bestC = 0;
            // A gap of 1 is larger than any gap to a half, so the first candidate in range always
            // replaces it.
            double bestGap = 1;
            for (int a = 0; a < 256; ++a)
              for (int c = c0; c < 256; c += 16) {
                const double v0 = base + wa * a + wc * c;
                // want is the fraction that wb * b must supply for the total to end at .5, reduced
                // into [0, 1).
                double want = 0.5 - v0;
                want -= std::floor(want);
                const size_t at = static_cast<size_t>(
                    std::lower_bound(bs.begin(), bs.end(), std::make_pair(want, -1)) - bs.begin());
                // The entry at the lower bound and the one before it are the nearest candidates,
                // with the index wrapping at 0 and 256.
                for (size_t n : {at % 256, (at + 255) % 256}) {
                  const double v = v0 + wb * bs[n].second;
                  const double gap = std::fabs(v - (std::floor(v) + 0.5));
                  // Totals stay inside 1..254 so saturation cannot hide the rounding; each pixel
                  // keeps the a, b and c with the smallest gap to a half.
                  if (v > 1 && v < 254 && gap < bestGap)
                    bestGap = gap, bestA = a, bestB = bs[n].second, bestC = c;
                }
              }
            *src.At(0, ix, iy, k) = static_cast<uint8_t>(bestA);
            *src.At(0, ix + 1, iy, k) = static_cast<uint8_t>(bestB);
            *src.At(0, ix + 1, iy + 1, k) = static_cast<uint8_t>(bestC);
          }
        }
      // The same tuned source runs through every level, so pictures tuned for one weight form also
      // test the levels that use the other.
      for (int level = 0; level < 6; ++level) {
        if (!MachineHasLevel(level)) continue;
        Picture dst(dw, rows, ch, 1, false, rng, 0);
        Picture want = dst;
        want.origins[0] = want.data[0].data() + (dst.origins[0] - dst.data[0].data());
        CatmullRomModel(level, 0, ch, src, want, 0, rows - 1, spans.data(), c, sw - 1, sh - 1);
        Call(WarpKernelTableFor(level)->cells[4 * o + 3], src, dst, 0, rows - 1, spans.data(), c,
             sw - 1, sh - 1);
        // Differing bytes are counted, so each level and layout reports a single number instead of
        // stopping at the first byte.
        int differ = 0;
        for (size_t n = 0; n < dst.data[0].size(); ++n) differ += dst.data[0][n] != want.data[0][n];
        EXPECT_EQ(differ, 0) << "level " << level << " C" << ch << " tuned for level " << tunedFor;
      }
    }
  }
}

TEST(WarpKernelTable, CatmullRomVectors) {
  std::mt19937 rng(7);
  for (int level = 0; level < 6; ++level) {
    if (!MachineHasLevel(level)) continue;
    const WarpKernelTable* t = WarpKernelTableFor(level);
    WarpRowKernel k8 = t->cells[3];
    Picture src(6, 7, 1, 1, false, rng, 0), dst(1, 1, 1, 1, false, rng, 0);
    const WarpSpan one{0, 0};
    // Far left of row 5 takes source pixel (0, 5).
    const double left[6] = {0, 0, -3.4, 0, 0, 5};
    Call(k8, src, dst, 0, 0, &one, left, 5, 6);
    EXPECT_EQ(*dst.At(0, 0, 0), *src.At(0, 0, 5)) << level;
    // A tie: halves up at level 0, ties to even at the interior of 1-5.
    const int tie[4] = {2, 2, 3, 3};
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 4; ++x) *src.At(0, x + 1, y) = static_cast<uint8_t>(tie[x]);
    // At x = 2.5 the taps 1..4 hold 2, 2, 3, 3 with weights -0.0625, 0.5625, 0.5625, -0.0625, a
    // total of exactly 2.5; y = 2 is an integer, so only row 2 counts.
    const double mid[6] = {0, 0, 2.5, 0, 0, 2};
    Call(k8, src, dst, 0, 0, &one, mid, 5, 6);
    EXPECT_EQ(*dst.At(0, 0, 0), level == 0 ? 3 : 2) << level;
    // Saturation.
    const int over[4] = {0, 255, 255, 0}, under[4] = {255, 0, 0, 255};
    for (const int* row : {over, under}) {
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 4; ++x) *src.At(0, x + 1, y) = static_cast<uint8_t>(row[x]);
      Call(k8, src, dst, 0, 0, &one, mid, 5, 6);
      // 0, 255, 255, 0 gives 255 * 1.125 = 286.875, which saturates to 255; 255, 0, 0, 255 gives
      // -31.875, which saturates to 0.
      EXPECT_EQ(*dst.At(0, 0, 0), row == over ? 255 : 0) << level;
    }
    Picture s16(6, 7, 2, 1, false, rng, 0), d16(1, 1, 2, 1, false, rng, 0);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 4; ++x) {
        const uint16_t v = static_cast<uint16_t>(over[x] ? 65535 : 0);
        std::memcpy(s16.At(0, x + 1, y), &v, 2);
      }
    // cells[4 * 12 + 3] is 16u C1 Catmull-Rom; the over pattern scaled to 65535 must clamp to
    // 65535.
    Call(t->cells[4 * 12 + 3], s16, d16, 0, 0, &one, mid, 5, 6);
    uint16_t got;
    std::memcpy(&got, d16.At(0, 0, 0), 2);
    EXPECT_EQ(got, 65535) << level;
    // Integer points at least 2 reproduce the source exactly, every type.
    for (int g = 0; g < 3; ++g) {
      const int bytes = g == 0 ? 1 : g == 1 ? 4 : 2;
      Picture s(8, 8, bytes * 4, 1, false, rng, 0), d(8, 1, bytes * 4, 1, false, rng, 0);
      if (g == 1)
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 32; ++x) {
            const float v = static_cast<float>(rng() % 512) - 100.0f;
            std::memcpy(s.At(0, 0, y, 4 * x), &v, 4);
          }
      const double id[6] = {1, 0, 0, 0, 1, 0};
      const WarpSpan span{2, 7};
      // Row 6g + 4 is C4 of each type, and source row 3 with columns from 2 puts the taps at
      // integer points with weights 0, 1, 0, 0.
      Call(t->cells[4 * (6 * g + 4) + 3], s, d, 3, 3, &span, id, 7, 7);
      for (int x = 2; x <= 7; ++x)
        EXPECT_EQ(std::memcmp(d.At(0, x, 0), s.At(0, x, 3), bytes * 4), 0) << level << " " << g << " " << x;
    }
  }
}

// 32f subnormals show which path a pixel took: the interior of levels 1-5
// keeps them, level 0 and the edge path flush them to 0. At levels 3-5 the
// 32f pixels go in pairs, and a pair with an edge pixel takes the edge path.
TEST(WarpKernelTable, CatmullRom32fPairs) {
  std::mt19937 rng(8);
  const float tiny = 1e-39f;
  for (int level = 0; level < 6; ++level) {
    if (!MachineHasLevel(level)) continue;
    for (int o : {0, 1, 4}) {
      const int ch = o == 0 ? 1 : o == 1 ? 3 : 4;
      Picture src(7, 7, 4 * ch, 1, false, rng, 0), dst(8, 1, 4 * ch, 1, false, rng, 0);
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 7 * ch; ++x) std::memcpy(src.At(0, 0, y, 4 * x), &tiny, 4);
      const double id[6] = {1, 0, 0, 0, 1, 0};
      // With xMax 6 the interior holds ix 1..4, so x = 2, 3 and 4 are interior and 5 and 6 are
      // edge; the pair (4, 5) mixes the two and at levels 3-5 goes to the edge path.
      const WarpSpan span{2, 6};  // pairs (2, 3) and (4, 5), then 6 alone
      Call(WarpKernelTableFor(level)->cells[4 * (6 + o) + 3], src, dst, 2, 2, &span, id, 6, 6);
      for (int x = 2; x <= 6; ++x) {
        const bool interior = x <= 4;  // ix 1..xMax-2
        const bool paired = level >= 3;
        const bool kept = level > 0 && interior && !(paired && x == 4);
        for (int k = 0; k < ch; ++k) {
          float v;
          std::memcpy(&v, dst.At(0, x, 0, 4 * k), 4);
          EXPECT_EQ(v, kept ? tiny : 0.0f) << level << " C" << ch << " x " << x;
        }
      }
    }
  }
}

// Catmull-Rom levels 1, 2 (and 3 but for 32f) agree bit for bit, and so do
// levels 4 and 5, on random pictures and points far outside the source.
TEST(WarpKernelTable, CatmullRomLevelGroupsAgree) {
  std::mt19937 rng(9);
  // Levels 1-3 form one group and levels 4-5 the other, with -1 padding the second row of the
  // array; it is skipped.
  const int groups[][3] = {{1, 2, 3}, {4, 5, -1}};
  for (const auto& group : groups) {
    for (int g = 0; g < 3; ++g) {
      for (int o : {0, 1, 4}) {
        const int ch = o == 0 ? 1 : o == 1 ? 3 : 4, bytes = g == 0 ? 1 : g == 1 ? 4 : 2;
        Picture src(13, 11, bytes * ch, 1, false, rng, 0);
        if (g == 1)
          for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 13 * ch; ++x) {
              const float v = static_cast<float>(rng() % 4000) * 0.25f - 200.0f;
              std::memcpy(src.At(0, 0, y, 4 * x), &v, 4);
            }
        const double c[6] = {0.83, -0.41, 2.3, 0.47, 0.91, -3.1};
        std::vector<WarpSpan> spans(12, WarpSpan{0, 20});
        std::vector<uint8_t> first;
        for (int level : group) {
          // At level 3, 32f goes in pairs and may differ from levels 1-2, so it is left out of the
          // first group.
          if (level < 0 || (level == 3 && g == 1) || !MachineHasLevel(level)) continue;
          Picture dst(21, 12, bytes * ch, 1, false, rng, 0);
          // The zero fill makes guards and padding equal across levels, since the whole buffer is
          // compared.
          std::fill(dst.data[0].begin(), dst.data[0].end(), uint8_t{0});
          Call(WarpKernelTableFor(level)->cells[4 * (6 * g + o) + 3], src, dst, -2, 9,
               spans.data(), c, 12, 10);
          if (first.empty()) first = dst.data[0];
          else EXPECT_EQ(dst.data[0], first) << "level " << level << " g " << g << " o " << o;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kf
