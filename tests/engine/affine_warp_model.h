// Plain scalar model of the affine nearest and bilinear row functions, per
// level group and variant: per-pixel (levels 0-3 unfused, 4-5 fused) and
// vector (level 2 pairs, level 3 fours, levels 4-5 fused; nearest eights at
// 4-5, with level 4's unfused replicate starts at the tile's left edge).
#ifndef KF_TESTS_ENGINE_AFFINE_WARP_MODEL_H
#define KF_TESTS_ENGINE_AFFINE_WARP_MODEL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/warp/warp_spec.h"

namespace kf::testing::affine_model {

enum Family { Nearest, Linear };
enum Form { Plain, Replicate, Constant };

// Everything one row-function call sees: the source bounded by hiX and hiY, the columns
// xFirst..xLast, the rows rowFirst..rowLast and the per-row span tables. The model copies this and
// owns none of the buffers it points to.
struct Setup {
  Family family;
  Form form;
  int level;
  bool vector;
  const uint8_t* src;
  int64_t srcStep;
  int32_t hiX, hiY;
  // Six coefficients, read as X = c[0]*x + c[1]*y + c[2] and Y = c[3]*x + c[4]*y + c[5], as Run's
  // row and column steps use them.
  const double* c;
  const uint8_t* border;
  int32_t xFirst, xLast;
  // The rows walked and their tables, as the row functions take them.
  int32_t rowFirst, rowLast;
  const WarpSpan* outer;  // constant form: entry of rowFirst
  int32_t innerFirst, innerLast;
  const WarpSpan* inner;  // plain form: entry of rowFirst
};

// With fused set, the product and sum round once; otherwise they round twice, so levels 4 and 5
// can differ from lower levels in the last bit.
inline double MA(bool fused, double a, double b, double c) {
  return fused ? std::fma(a, b, c) : a * b + c;
}
inline float MAF(bool fused, float a, float b, float c) {
  return fused ? std::fmaf(a, b, c) : a * b + c;
}
// Truncation with the processor's out-of-range value.
inline int32_t Trunc(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}
inline int32_t Nearbyint(double v) {
  const double r = std::nearbyint(v);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
  return static_cast<int32_t>(r);
}
inline int32_t FloorRule(double v) {
  const int32_t r = Nearbyint(v);
  return static_cast<double>(r) == v ? r : Nearbyint(v - 0.5);
}
inline int32_t Clamp(int64_t v, int64_t lo, int64_t hi) {
  return static_cast<int32_t>(std::min(std::max(v, lo), hi));
}
// Rounds half to even, gives 0 for NaN or anything beyond int32, and saturates the rest to 0..255.
inline uint8_t Byte(float v) {
  const double r = std::nearbyint(static_cast<double>(v));
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return 0;
  return static_cast<uint8_t>(std::min(std::max(r, 0.0), 255.0));
}

class Model {
 public:
  // Levels 4 and up use single-rounding multiply-adds throughout the model.
  explicit Model(const Setup& s) : s_(s), fused_(s.level >= 4) {}

  // Writes the expected pixels through dstRow (column 0 of rowFirst);
  // returns the expected status.
  int32_t Run(uint8_t* dstRow, int64_t dstStep) const {
    const Setup& s = s_;
    // Plain form with no rows or no table reports status 30 and writes nothing; constant form
    // without its outer table writes nothing and reports 0.
    if (s.form == Plain && (s.rowLast < s.rowFirst || s.inner == nullptr)) return 30;
    if (s.form == Constant && s.outer == nullptr) return 0;
    const bool haveInner = s.inner != nullptr;
    // Row origins are computed once, then advanced by c[1] and c[4] per row rather than
    // recomputed, so rounding accumulates across rows.
    double rowX = MA(fused_, s.c[1], s.rowFirst, s.c[2]);
    double rowY = MA(fused_, s.c[4], s.rowFirst, s.c[5]);
    int64_t count = 0;
    for (int64_t y = s.rowFirst; y <= s.rowLast; ++y) {
      uint8_t* row = dstRow + (y - s.rowFirst) * dstStep;
      struct P {
        int64_t a, b;
        bool span;
      };
      std::vector<P> parts;
      int64_t start = 0;
      if (s.form == Plain) {
        const WarpSpan sp = s.inner[y - s.rowFirst];
        const int64_t l = std::max<int64_t>(sp.first, s.xFirst), r = std::min<int64_t>(sp.last, s.xLast);
        if (l <= r) parts.push_back({l, r, true}), count += r - l + 1;
        // start stays at the clipped left edge even when the row is empty, and the per-pixel
        // accumulation begins there.
        start = l;
      } else {
        int64_t lo = s.xFirst, hi = s.xLast;
        if (s.form == Constant) {
          const WarpSpan o = s.outer[y - s.rowFirst];
          lo = std::max<int64_t>(o.first, s.xFirst);
          hi = std::min<int64_t>(o.last, s.xLast);
        }
        start = lo;
        if (lo <= hi) {
          // Rows inside the inner table split the range into a left border part, the span and a
          // right border part. For lo=0, hi=9 and span 3..5 the parts are 0..2, 3..5 and 6..9. A
          // span clipped to empty sets st to hi+1, leaving the whole range in the left part.
          if (haveInner && y >= s.innerFirst && y <= s.innerLast) {
            const WarpSpan sp = s.inner[y - s.innerFirst];
            const int64_t e = std::min<int64_t>(sp.last, hi);
            const int64_t st = sp.first > e ? hi + 1 : std::max<int64_t>(sp.first, lo);
            parts.push_back({lo, st - 1, false});
            parts.push_back({st, e, true});
            parts.push_back({std::max(st, e + 1), hi, false});
          } else {
            parts.push_back({lo, hi, false});
          }
        }
      }
      if (!s.vector) {
        // Per-pixel positions start once per row at start and accumulate across all parts, which
        // are contiguous from there.
        double X = MA(fused_, s.c[0], static_cast<double>(start), rowX);
        double Y = MA(fused_, s.c[3], static_cast<double>(start), rowY);
        for (const P& p : parts)
          for (int64_t x = p.a; x <= p.b; ++x) {
            PixelPerPixel(p.span, X, Y, row + 4 * x);
            X += s.c[0];
            Y += s.c[3];
          }
      } else {
        for (const P& p : parts) {
          if (p.b < p.a) continue;
          std::vector<double> xs, ys;
          // Vector positions restart at each part's own left edge rather than carrying over from
          // the previous part.
          Positions(p.span, p.a, p.b - p.a + 1, rowX, rowY, &xs, &ys);
          for (int64_t k = 0; k <= p.b - p.a; ++k)
            PixelVector(p.span, xs[k], ys[k], row + 4 * (p.a + k));
        }
      }
      rowX += s.c[1];
      rowY += s.c[4];
    }
    if (s.form == Plain) return count != 0 ? 0 : 30;
    return 0;
  }

 private:
  const uint8_t* At(int64_t i, int64_t j) const { return s_.src + j * s_.srcStep + 4 * i; }

  void Positions(bool span, int64_t a, int64_t n, double rowX, double rowY,
                 std::vector<double>* xs, std::vector<double>* ys) const {
    const Setup& s = s_;
    // Nearest positions carry the +0.5 here, so PixelVector only truncates.
    const bool half = s.family == Nearest;
    // Level 4 nearest replicate computes the border part starting at xFirst with two roundings,
    // although fused_ is set.
    const bool unfused = s.level == 4 && s.family == Nearest && s.form == Replicate && !span &&
                         a == s.xFirst;
    auto start = [&](double c, double row, double col) {
      const double p = unfused ? c * col + row : MA(fused_, c, col, row);
      return half ? p + 0.5 : p;
    };
    // Non-span parts use pairs for nearest and one sequential lane for bilinear; spans use 2, 4 or
    // 8 lanes by family and level.
    int group;
    if (!span) group = s.family == Nearest ? 2 : 1;
    else if (s.family == Nearest) group = s.level >= 4 ? 8 : (s.level == 3 ? 4 : 2);
    else group = s.level >= 3 ? 4 : 2;
    for (int axis = 0; axis < 2; ++axis) {
      const double c = axis == 0 ? s.c[0] : s.c[3];
      const double row = axis == 0 ? rowX : rowY;
      std::vector<double>& out = axis == 0 ? *xs : *ys;
      double lane[8];
      if (group == 1) {
        double p = start(c, row, a);
        for (int64_t k = 0; k < n; ++k, p += c) out.push_back(p);
        continue;
      }
      lane[0] = start(c, row, a);
      // Pairs derive the second lane by adding c; wider groups compute it from column a+1
      // directly, and the remaining lanes add 2c or 4c to earlier ones.
      lane[1] = group == 2 ? lane[0] + c : start(c, row, a + 1.0);
      if (group >= 4) lane[2] = lane[0] + 2 * c, lane[3] = lane[1] + 2 * c;
      if (group == 8)
        for (int k = 4; k < 8; ++k) lane[k] = lane[k - 4] + 4 * c;
      int64_t left = n;
      // Each lane advances by group*c on its own, so lanes drift in rounding relative to a single
      // accumulator.
      while (left >= group) {
        for (int k = 0; k < group; ++k) out.push_back(lane[k]);
        for (int k = 0; k < group; ++k) lane[k] += group * c;
        left -= group;
      }
      // Eight-lane groups emit their leftover lanes in order. Four-lane groups emit a pair, then
      // lane0 moved by 2c, so n=7 gives four, then lanes 0 and 1, then lane0+2c.
      if (group == 8) {
        for (int k = 0; k < left; ++k) out.push_back(lane[k]);
      } else if (group == 4) {
        if (left >= 2) out.push_back(lane[0]), out.push_back(lane[1]), lane[0] += 2 * c, left -= 2;
        if (left == 1) out.push_back(lane[0]);
      } else if (left == 1) {
        out.push_back(lane[0]);
      }
    }
  }

  // Corners a, b, c, d are top-left, top-right, bottom-left and bottom-right. The result is top +
  // fy*(bottom - top), with bottom folded into (d-c)*fx - top, an order of operations different
  // from Vertical's.
  void Horizontal(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, float fx,
                  float fy, uint8_t* out) const {
    for (int k = 0; k < 4; ++k) {
      const float top = MAF(fused_, float(b[k] - a[k]), fx, a[k]);
      const float in = fused_ ? std::fmaf(float(d[k] - c[k]), fx, -top) : float(d[k] - c[k]) * fx - top;
      out[k] = Byte(MAF(fused_, in + float(c[k]), fy, top));
    }
  }
  // Interpolates down the left and right columns by fy first, then across by fx.
  void Vertical(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d, float fx,
                float fy, uint8_t* out) const {
    for (int k = 0; k < 4; ++k) {
      const float l = MAF(fused_, float(c[k] - a[k]), fy, a[k]);
      const float r = MAF(fused_, float(d[k] - b[k]), fy, b[k]);
      out[k] = Byte(MAF(fused_, r - l, fx, l));
    }
  }
  // 64-bit coordinates let callers pass i+1 without int32 overflow; any tap outside the image
  // reads the single border pixel.
  const uint8_t* Tap(int64_t u, int64_t v) const {
    return (u >= 0 && u <= s_.hiX && v >= 0 && v <= s_.hiY) ? At(u, v) : s_.border;
  }

  void PixelPerPixel(bool span, double X, double Y, uint8_t* out) const {
    const Setup& s = s_;
    if (s.family == Nearest) {
      // Truncation goes toward zero, so X=-0.7 gives Trunc(-0.2)=0; clamping then keeps the index
      // in the image.
      std::memcpy(out, At(Clamp(Trunc(0.5 + X), 0, s.hiX), Clamp(Trunc(0.5 + Y), 0, s.hiY)), 4);
      return;
    }
    if (span) {
      // Clamping to hiX-1 keeps i+1 inside the image. At X = hiX, i = hiX-1 and fx = 1 select the
      // last column exactly; fractions outside 0..1 are left as computed.
      const int32_t i = Clamp(FloorRule(X), 0, s.hiX - 1), j = Clamp(FloorRule(Y), 0, s.hiY - 1);
      Horizontal(At(i, j), At(i + 1, j), At(i, j + 1), At(i + 1, j + 1), float(X - i), float(Y - j), out);
      return;
    }
    const int32_t i = FloorRule(X), j = FloorRule(Y);
    const float fx = float(X - i), fy = float(Y - j);
    // Constant form reads each out-of-image corner from the border pixel and blends the top and
    // bottom rows directly.
    if (s.form == Constant) {
      const uint8_t *a = Tap(i, j), *b = Tap(i + int64_t{1}, j), *c = Tap(i, j + int64_t{1}),
                    *d = Tap(i + int64_t{1}, j + int64_t{1});
      for (int k = 0; k < 4; ++k) {
        const float top = MAF(fused_, float(b[k] - a[k]), fx, a[k]);
        const float bottom = MAF(fused_, float(d[k] - c[k]), fx, c[k]);
        out[k] = Byte(MAF(fused_, bottom - top, fy, top));
      }
      return;
    }
    // Replicate form clamps each corner separately while keeping the unclamped fractions.
    const int32_t xa = Clamp(i, 0, s.hiX), xb = Clamp(i + int64_t{1}, 0, s.hiX);
    const int32_t ya = Clamp(j, 0, s.hiY), yb = Clamp(j + int64_t{1}, 0, s.hiY);
    Horizontal(At(xa, ya), At(xb, ya), At(xa, yb), At(xb, yb), fx, fy, out);
  }

  void PixelVector(bool span, double X, double Y, uint8_t* out) const {
    const Setup& s = s_;
    if (s.family == Nearest) {
      // The 0.5 was added in Positions, so truncation alone gives the nearest index.
      std::memcpy(out, At(Clamp(Trunc(X), 0, s.hiX), Clamp(Trunc(Y), 0, s.hiY)), 4);
      return;
    }
    if (span) {
      // Positions are narrowed to float before truncation, and the fractions are taken in float.
      const float xf = float(X), yf = float(Y);
      const int32_t i = Clamp(Trunc(xf), 0, s.hiX - 1), j = Clamp(Trunc(yf), 0, s.hiY - 1);
      Vertical(At(i, j), At(i + 1, j), At(i, j + 1), At(i + 1, j + 1), xf - float(i), yf - float(j), out);
      return;
    }
    if (s.form == Constant) {
      // Flooring before truncation keeps negative positions on the correct cell, so their taps
      // fall on the border.
      const int32_t i = Trunc(std::floor(X)), j = Trunc(std::floor(Y));
      Vertical(Tap(i, j), Tap(i + int64_t{1}, j), Tap(i, j + int64_t{1}),
               Tap(i + int64_t{1}, j + int64_t{1}), float(X - i), float(Y - j), out);
      return;
    }
    const int32_t i = Trunc(X), j = Trunc(Y);
    // Negative fractions are zeroed: X=-0.4 gives i=0 and fx=0 rather than -0.4, so the left
    // corner is taken unblended along x.
    const float fx = std::max(float(X - i), 0.0f), fy = std::max(float(Y - j), 0.0f);
    const int32_t xa = Clamp(i, 0, s.hiX), xb = Clamp(i + int64_t{1}, 0, s.hiX);
    const int32_t ya = Clamp(j, 0, s.hiY), yb = Clamp(j + int64_t{1}, 0, s.hiY);
    Vertical(At(xa, ya), At(xb, ya), At(xa, yb), At(xb, yb), fx, fy, out);
  }

  Setup s_;
  bool fused_;
};

}  // namespace kf::testing::affine_model

#endif  // KF_TESTS_ENGINE_AFFINE_WARP_MODEL_H
