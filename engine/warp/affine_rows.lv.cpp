// Row functions of the affine nearest and bilinear warps (8-bit, four
// channels): three forms (plain, replicate, constant) in a per-pixel variant
// at every level and a vector variant at levels 2 to 5.
//
// One walker serves every form of both families. It splits each row into
// parts (runs read without a range test, and clamped or tested runs around
// them) and hands each part to the variant's position policy:
//  - per-pixel: the position starts once per row (plain: the run's first
//    column; replicate: the tile's first column; constant: the outer run's
//    first column) and is stepped by one pixel through all parts;
//  - vector: every part restarts at its own first column and steps its
//    pixels in the level's groups (nearest: pairs at level 2, fours at 3,
//    eights at 4-5 for unclamped runs, pairs for clamped runs; bilinear:
//    pairs at level 2, fours at 3-5 for span runs, single steps elsewhere).
// Levels 4 and 5 fuse every multiply-add of a start position.
//
// Memory safety beyond the row span tables' promise: nearest indices are
// clamped to the source in every run, bilinear span indices to 0..max-1, so
// an inexact table can never read outside the source.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/warp/affine_warp.h"

KF_LEVEL_BEGIN

namespace {

inline double MulAdd(double a, double b, double c) {
#if KF_LEVEL >= 4
  return std::fma(a, b, c);
#else
  return a * b + c;
#endif
}

inline float MulAddF(float a, float b, float c) {
#if KF_LEVEL >= 4
  return std::fmaf(a, b, c);
#else
  return a * b + c;
#endif
}

inline int32_t TruncD(double v) { return _mm_cvttsd_si32(_mm_set_sd(v)); }
inline int32_t TruncF(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }
inline int32_t RintD(double v) { return _mm_cvtsd_si32(_mm_set_sd(v)); }
inline int32_t RintF(float v) { return _mm_cvtss_si32(_mm_set_ss(v)); }

// floor by the rounding rule of the per-pixel rows: an integral value gives
// itself, any other the value minus 0.5 rounded to nearest.
inline int32_t FloorByRint(double v) {
  const int32_t r = RintD(v);
  if (static_cast<double>(r) == v) return r;
  return RintD(v - 0.5);
}

inline int32_t Clamp32(int64_t v, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v));
}

inline uint8_t ToByte(float v) {
  const int32_t r = RintF(v);
  return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

struct Image {
  const uint8_t* src;
  int64_t srcStep;
  const uint8_t* At(int64_t i, int64_t j) const {
    return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(src) +
                                            static_cast<uintptr_t>(j * srcStep + 4 * i));
  }
};

inline void CopyPixel(const uint8_t* from, uint8_t* to) { std::memcpy(to, from, 4); }

// ---- samplers ----------------------------------------------------------------

struct NearestSampler {
  Image img;
  int32_t hiX, hiY;
  // Per-pixel: the index from 0.5 + position.
  void PerPixel(uint8_t* d, double x, double y) const {
    CopyPixel(img.At(Clamp32(TruncD(0.5 + x), 0, hiX), Clamp32(TruncD(0.5 + y), 0, hiY)), d);
  }
  // Vector: the position already carries the 0.5.
  void Vector(uint8_t* d, double qx, double qy) const {
    CopyPixel(img.At(Clamp32(TruncD(qx), 0, hiX), Clamp32(TruncD(qy), 0, hiY)), d);
  }
};

// Horizontal first: top = a + (b - a) fx; v = top + (((d - c) fx - top) + c) fy.
inline void MixHorizontal(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                          float fx, float fy, uint8_t* out) {
  for (int k = 0; k < 4; ++k) {
    const float top = MulAddF(static_cast<float>(b[k] - a[k]), fx, static_cast<float>(a[k]));
    float inner;
#if KF_LEVEL >= 4
    inner = std::fmaf(static_cast<float>(d[k] - c[k]), fx, -top);
#else
    inner = static_cast<float>(d[k] - c[k]) * fx - top;
#endif
    out[k] = ToByte(MulAddF(inner + static_cast<float>(c[k]), fy, top));
  }
}

// Vertical first: left = a + (c - a) fy; right = b + (d - b) fy; v = left + (right - left) fx.
inline void MixVertical(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                        float fx, float fy, uint8_t* out) {
  for (int k = 0; k < 4; ++k) {
    const float left = MulAddF(static_cast<float>(c[k] - a[k]), fy, static_cast<float>(a[k]));
    const float right = MulAddF(static_cast<float>(d[k] - b[k]), fy, static_cast<float>(b[k]));
    out[k] = ToByte(MulAddF(right - left, fx, left));
  }
}

// Tested, per-pixel: top and bottom, then v = top + (bottom - top) fy.
inline void MixTested(const uint8_t* a, const uint8_t* b, const uint8_t* c, const uint8_t* d,
                      float fx, float fy, uint8_t* out) {
  for (int k = 0; k < 4; ++k) {
    const float top = MulAddF(static_cast<float>(b[k] - a[k]), fx, static_cast<float>(a[k]));
    const float bottom = MulAddF(static_cast<float>(d[k] - c[k]), fx, static_cast<float>(c[k]));
    out[k] = ToByte(MulAddF(bottom - top, fy, top));
  }
}

struct LinearSampler {
  Image img;
  int32_t hiX, hiY;
  const uint8_t* border;

  // Span sample, per-pixel: integer parts clamped to 0..max-1, fractions
  // from them (not clamped).
  void SpanPerPixel(uint8_t* d, double x, double y) const {
    const int32_t i = Clamp32(FloorByRint(x), 0, hiX - 1);
    const int32_t j = Clamp32(FloorByRint(y), 0, hiY - 1);
    const float fx = static_cast<float>(x - i), fy = static_cast<float>(y - j);
    const uint8_t* a = img.At(i, j);
    const uint8_t* c = img.At(i, j + 1);
    MixHorizontal(a, a + 4, c, c + 4, fx, fy, d);
  }
  // Span sample, vector: single-precision positions, truncated and limited.
  void SpanVector(uint8_t* d, double x, double y) const {
    const float xf = static_cast<float>(x), yf = static_cast<float>(y);
    const int32_t i = Clamp32(TruncF(xf), 0, hiX - 1);
    const int32_t j = Clamp32(TruncF(yf), 0, hiY - 1);
    const float fx = xf - static_cast<float>(i), fy = yf - static_cast<float>(j);
    const uint8_t* a = img.At(i, j);
    const uint8_t* c = img.At(i, j + 1);
    MixVertical(a, a + 4, c, c + 4, fx, fy, d);
  }
  // Clamped taps (replicate border).
  void ClampedPerPixel(uint8_t* d, double x, double y) const {
    const int32_t i = FloorByRint(x), j = FloorByRint(y);
    const float fx = static_cast<float>(x - i), fy = static_cast<float>(y - j);
    ClampedTaps(d, i, j, fx, fy, false);
  }
  void ClampedVector(uint8_t* d, double x, double y) const {
    const int32_t i = TruncD(x), j = TruncD(y);
    float fx = static_cast<float>(x - i), fy = static_cast<float>(y - j);
    if (fx < 0.0f) fx = 0.0f;
    if (fy < 0.0f) fy = 0.0f;
    ClampedTaps(d, i, j, fx, fy, true);
  }
  void ClampedTaps(uint8_t* d, int32_t i, int32_t j, float fx, float fy, bool vertical) const {
    const int32_t xa = Clamp32(i, 0, hiX), xb = Clamp32(int64_t{i} + 1, 0, hiX);
    const int32_t ya = Clamp32(j, 0, hiY), yb = Clamp32(int64_t{j} + 1, 0, hiY);
    const uint8_t *a = img.At(xa, ya), *b = img.At(xb, ya), *c = img.At(xa, yb),
                  *e = img.At(xb, yb);
    if (vertical)
      MixVertical(a, b, c, e, fx, fy, d);
    else
      MixHorizontal(a, b, c, e, fx, fy, d);
  }
  // Tested taps (constant border): a tap outside the source reads the border.
  const uint8_t* Tap(int64_t u, int64_t v) const {
    return (u >= 0 && u <= hiX && v >= 0 && v <= hiY) ? img.At(u, v) : border;
  }
  void TestedPerPixel(uint8_t* d, double x, double y) const {
    const int32_t i = FloorByRint(x), j = FloorByRint(y);
    const float fx = static_cast<float>(x - i), fy = static_cast<float>(y - j);
    MixTested(Tap(i, j), Tap(int64_t{i} + 1, j), Tap(i, int64_t{j} + 1),
              Tap(int64_t{i} + 1, int64_t{j} + 1), fx, fy, d);
  }
  void TestedVector(uint8_t* d, double x, double y) const {
    const int32_t i = TruncD(std::floor(x)), j = TruncD(std::floor(y));
    const float fx = static_cast<float>(x - i), fy = static_cast<float>(y - j);
    MixVertical(Tap(i, j), Tap(int64_t{i} + 1, j), Tap(i, int64_t{j} + 1),
                Tap(int64_t{i} + 1, int64_t{j} + 1), fx, fy, d);
  }
};

// ---- position generation of the vector variant ------------------------------

enum class Group { Single, Pairs, Fours, Eights };

struct Axis {
  double c, row;
};

// Start position of column s: c s + row (fused at levels 4-5 unless
// `unfused`), plus `half` when the family adds it at the part start.
inline double StartAt(Axis a, double s, bool half, bool unfused) {
  const double p = unfused ? a.c * s + a.row : MulAdd(a.c, s, a.row);
  return half ? p + 0.5 : p;
}

// Calls emit(column, X, Y) for columns s..s+n-1 with the group's positions.
template <class Emit>
inline void VectorPositions(Group g, int32_t s, int64_t n, Axis ax, Axis ay, bool half,
                            bool unfused, Emit&& emit) {
  if (n <= 0) return;
  const double sd = s;
  int64_t x = s;
  switch (g) {
    case Group::Single: {
      double px = StartAt(ax, sd, half, unfused), py = StartAt(ay, sd, half, unfused);
      for (int64_t k = 0; k < n; ++k, ++x) {
        emit(x, px, py);
        px += ax.c;
        py += ay.c;
      }
      return;
    }
    case Group::Pairs: {
      double px0 = StartAt(ax, sd, half, unfused), py0 = StartAt(ay, sd, half, unfused);
      double px1 = px0 + ax.c, py1 = py0 + ay.c;
      const double sx = 2 * ax.c, sy = 2 * ay.c;
      for (; n >= 2; n -= 2, x += 2) {
        emit(x, px0, py0);
        emit(x + 1, px1, py1);
        px0 += sx; py0 += sy; px1 += sx; py1 += sy;
      }
      if (n == 1) emit(x, px0, py0);
      return;
    }
    case Group::Fours: {
      double px[4], py[4];
      px[0] = StartAt(ax, sd, half, unfused);
      py[0] = StartAt(ay, sd, half, unfused);
      px[1] = StartAt(ax, sd + 1.0, half, unfused);
      py[1] = StartAt(ay, sd + 1.0, half, unfused);
      px[2] = px[0] + 2 * ax.c; py[2] = py[0] + 2 * ay.c;
      px[3] = px[1] + 2 * ax.c; py[3] = py[1] + 2 * ay.c;
      const double sx = 4 * ax.c, sy = 4 * ay.c;
      for (; n >= 4; n -= 4, x += 4) {
        for (int k = 0; k < 4; ++k) emit(x + k, px[k], py[k]);
        for (int k = 0; k < 4; ++k) { px[k] += sx; py[k] += sy; }
      }
      if (n >= 2) {
        emit(x, px[0], py[0]);
        emit(x + 1, px[1], py[1]);
        px[0] += 2 * ax.c;
        py[0] += 2 * ay.c;
        n -= 2;
        x += 2;
      }
      if (n == 1) emit(x, px[0], py[0]);
      return;
    }
    case Group::Eights: {
      double px[8], py[8];
      px[0] = StartAt(ax, sd, half, unfused);
      py[0] = StartAt(ay, sd, half, unfused);
      px[1] = StartAt(ax, sd + 1.0, half, unfused);
      py[1] = StartAt(ay, sd + 1.0, half, unfused);
      for (int k = 2; k < 4; ++k) { px[k] = px[k - 2] + 2 * ax.c; py[k] = py[k - 2] + 2 * ay.c; }
      for (int k = 4; k < 8; ++k) { px[k] = px[k - 4] + 4 * ax.c; py[k] = py[k - 4] + 4 * ay.c; }
      const double sx = 8 * ax.c, sy = 8 * ay.c;
      for (; n >= 8; n -= 8, x += 8) {
        for (int k = 0; k < 8; ++k) emit(x + k, px[k], py[k]);
        for (int k = 0; k < 8; ++k) { px[k] += sx; py[k] += sy; }
      }
      for (int k = 0; k < n; ++k) emit(x + k, px[k], py[k]);
      return;
    }
  }
}

// ---- the walker ------------------------------------------------------------

enum class Part { Span, Edge };

// The family decides how a part's pixels are computed; Form tells the
// bilinear family whether edges are clamped (replicate) or tested (constant).
enum class Form { Plain, Replicate, Constant };

struct NearestFamily {
  NearestSampler s;
  static constexpr bool kHalf = true;
  static Group SpanGroup() { return KF_LEVEL >= 4 ? Group::Eights : (KF_LEVEL == 3 ? Group::Fours : Group::Pairs); }
  static Group EdgeGroup() { return Group::Pairs; }
  void PerPixel(Part, Form, uint8_t* d, double x, double y) const { s.PerPixel(d, x, y); }
  void Vector(Part, Form, uint8_t* d, double x, double y) const { s.Vector(d, x, y); }
};

struct LinearFamily {
  LinearSampler s;
  static constexpr bool kHalf = false;
  static Group SpanGroup() { return KF_LEVEL >= 3 ? Group::Fours : Group::Pairs; }
  static Group EdgeGroup() { return Group::Single; }
  void PerPixel(Part p, Form f, uint8_t* d, double x, double y) const {
    if (p == Part::Span) return s.SpanPerPixel(d, x, y);
    if (f == Form::Constant) return s.TestedPerPixel(d, x, y);
    s.ClampedPerPixel(d, x, y);
  }
  void Vector(Part p, Form f, uint8_t* d, double x, double y) const {
    if (p == Part::Span) return s.SpanVector(d, x, y);
    if (f == Form::Constant) return s.TestedVector(d, x, y);
    s.ClampedVector(d, x, y);
  }
};

template <class Family, bool kVector>
struct Walker {
  Family fam;
  const double* c;
  Form form;
  int32_t xFirst;  // the tile's first column (the L4 unfused replicate start)

  // One row's parts in order: {first column, last column, kind}; the
  // per-pixel position starts at column `start`.
  struct Piece {
    int64_t a, b;
    Part kind;
  };

  void Row(uint8_t* row, double rowX, double rowY, int32_t start, const Piece* pieces,
           int count) const {
    const Axis ax{c[0], rowX}, ay{c[3], rowY};
    if constexpr (!kVector) {
      double px = MulAdd(c[0], static_cast<double>(start), rowX);
      double py = MulAdd(c[3], static_cast<double>(start), rowY);
      for (int p = 0; p < count; ++p)
        for (int64_t x = pieces[p].a; x <= pieces[p].b; ++x) {
          fam.PerPixel(pieces[p].kind, form, row + 4 * x, px, py);
          px += c[0];
          py += c[3];
        }
    } else {
      for (int p = 0; p < count; ++p) {
        const Piece& pc = pieces[p];
        if (pc.b < pc.a) continue;
        const bool span = pc.kind == Part::Span;
        const Group g = span ? Family::SpanGroup() : Family::EdgeGroup();
        // Level 4's nearest replicate runs that begin at the tile's left
        // edge add a separately rounded product.
        const bool unfused = KF_LEVEL == 4 && Family::kHalf && form == Form::Replicate && !span &&
                             pc.a == xFirst;
        VectorPositions(g, static_cast<int32_t>(pc.a), pc.b - pc.a + 1, ax, ay, Family::kHalf,
                        unfused, [&](int64_t x, double px, double py) {
                          fam.Vector(pc.kind, form, row + 4 * x, px, py);
                        });
      }
    }
  }
};

inline uint8_t* RowAt(uint8_t* dstRow, int64_t dstStep, int64_t k) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(dstRow) +
                                    static_cast<uintptr_t>(k * dstStep));
}

inline int64_t StepOf(int64_t step, bool vector) {
  return vector ? static_cast<int64_t>(static_cast<int32_t>(step)) : step;
}

template <class Family, bool kVector>
EngineStatus PlainRows(const Family& fam, uint8_t* dstRow, int64_t dstStep, int32_t xFirst,
                       int32_t xLast, int32_t rowFirst, int32_t rowLast, const WarpSpan* spans,
                       const double* c) {
  if (rowLast < rowFirst || spans == nullptr) return StatusNoOverlap;
  const Walker<Family, kVector> w{fam, c, Form::Plain, xFirst};
  const int64_t step = StepOf(dstStep, kVector);
  double rowX = MulAdd(c[1], rowFirst, c[2]), rowY = MulAdd(c[4], rowFirst, c[5]);
  int64_t written = 0;
  for (int64_t y = rowFirst, k = 0; y <= rowLast; ++y, ++k) {
    const WarpSpan sp = spans[k];
    const int64_t l = sp.first > xFirst ? sp.first : xFirst;
    const int64_t r = sp.last < xLast ? sp.last : xLast;
    if (l <= r) {
      const typename Walker<Family, kVector>::Piece piece{l, r, Part::Span};
      w.Row(RowAt(dstRow, step, k), rowX, rowY, static_cast<int32_t>(l), &piece, 1);
      written += r - l + 1;
    }
    rowX += c[1];
    rowY += c[4];
  }
  return written != 0 ? StatusOk : StatusNoOverlap;
}

// Cuts a span to the columns lo..hi: e = min(last, hi); s = hi + 1 when
// first > e, else max(first, lo).
inline void CutRun(const WarpSpan& sp, int64_t lo, int64_t hi, int64_t* s, int64_t* e) {
  *e = sp.last < hi ? sp.last : hi;
  *s = sp.first > *e ? hi + 1 : (sp.first > lo ? sp.first : lo);
}

template <class Family, bool kVector>
EngineStatus ReplicateRows(const Family& fam, uint8_t* dstRow, int64_t dstStep, int32_t xFirst,
                           int32_t xLast, int32_t rowFirst, int32_t rowLast, int32_t innerFirst,
                           int32_t innerLast, const WarpSpan* innerSpans, const double* c) {
  if (innerSpans == nullptr) innerLast = innerFirst - 1;
  const Walker<Family, kVector> w{fam, c, Form::Replicate, xFirst};
  using Piece = typename Walker<Family, kVector>::Piece;
  const int64_t step = StepOf(dstStep, kVector);
  double rowX = MulAdd(c[1], rowFirst, c[2]), rowY = MulAdd(c[4], rowFirst, c[5]);
  for (int64_t y = rowFirst, k = 0; y <= rowLast; ++y, ++k) {
    uint8_t* row = RowAt(dstRow, step, k);
    if (y >= innerFirst && y <= innerLast) {
      int64_t s, e;
      CutRun(innerSpans[y - innerFirst], xFirst, xLast, &s, &e);
      const Piece pieces[3] = {{xFirst, s - 1, Part::Edge},
                               {s, e, Part::Span},
                               {s > e + 1 ? s : e + 1, xLast, Part::Edge}};
      w.Row(row, rowX, rowY, xFirst, pieces, 3);
    } else {
      const Piece piece{xFirst, xLast, Part::Edge};
      w.Row(row, rowX, rowY, xFirst, &piece, 1);
    }
    rowX += c[1];
    rowY += c[4];
  }
  return StatusOk;
}

template <class Family, bool kVector>
EngineStatus ConstantRows(const Family& fam, uint8_t* dstRow, int64_t dstStep, int32_t xFirst,
                          int32_t xLast, int32_t rowFirst, int32_t rowLast,
                          const WarpSpan* outerSpans, int32_t innerFirst, int32_t innerLast,
                          const WarpSpan* innerSpans, const double* c) {
  if (outerSpans == nullptr) return StatusOk;
  if (innerSpans == nullptr) innerLast = innerFirst - 1;
  const Walker<Family, kVector> w{fam, c, Form::Constant, xFirst};
  using Piece = typename Walker<Family, kVector>::Piece;
  const int64_t step = StepOf(dstStep, kVector);
  double rowX = MulAdd(c[1], rowFirst, c[2]), rowY = MulAdd(c[4], rowFirst, c[5]);
  for (int64_t y = rowFirst, k = 0; y <= rowLast; ++y, ++k) {
    const WarpSpan& o = outerSpans[k];
    const int64_t l1 = o.first > xFirst ? o.first : xFirst;
    const int64_t r1 = o.last < xLast ? o.last : xLast;
    if (l1 <= r1) {
      uint8_t* row = RowAt(dstRow, step, k);
      if (y >= innerFirst && y <= innerLast) {
        // The inner run kept inside the outer run.
        int64_t s, e;
        CutRun(innerSpans[y - innerFirst], l1, r1, &s, &e);
        const Piece pieces[3] = {{l1, s - 1, Part::Edge},
                                 {s, e, Part::Span},
                                 {s > e + 1 ? s : e + 1, r1, Part::Edge}};
        w.Row(row, rowX, rowY, static_cast<int32_t>(l1), pieces, 3);
      } else {
        const Piece piece{l1, r1, Part::Edge};
        w.Row(row, rowX, rowY, static_cast<int32_t>(l1), &piece, 1);
      }
    }
    rowX += c[1];
    rowY += c[4];
  }
  return StatusOk;
}

// ---- the exported members ---------------------------------------------------

template <bool kVector>
EngineStatus NearestPlain(const uint8_t* src, int64_t srcStep, uint8_t* dstRow, int64_t dstStep,
                          int32_t xFirst, int32_t xLast, int32_t rowFirst, int32_t rowLast,
                          const WarpSpan* spans, const double* c, int32_t hiX, int32_t hiY) {
  const NearestFamily fam{{{src, StepOf(srcStep, kVector)}, hiX, hiY}};
  return PlainRows<NearestFamily, kVector>(fam, dstRow, dstStep, xFirst, xLast, rowFirst, rowLast,
                                           spans, c);
}
template <bool kVector>
EngineStatus NearestReplicate(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                              int64_t dstStep, int32_t xFirst, int32_t xLast, int32_t rowFirst,
                              int32_t rowLast, int32_t innerFirst, int32_t innerLast,
                              const WarpSpan* innerSpans, const double* c, int32_t hiX,
                              int32_t hiY) {
  const NearestFamily fam{{{src, StepOf(srcStep, kVector)}, hiX, hiY}};
  return ReplicateRows<NearestFamily, kVector>(fam, dstRow, dstStep, xFirst, xLast, rowFirst,
                                               rowLast, innerFirst, innerLast, innerSpans, c);
}
template <bool kVector>
EngineStatus NearestConstant(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                             int64_t dstStep, int32_t xFirst, int32_t xLast, int32_t rowFirst,
                             int32_t rowLast, const WarpSpan* outerSpans, int32_t innerFirst,
                             int32_t innerLast, const WarpSpan* innerSpans, const double* c,
                             int32_t hiX, int32_t hiY, const uint8_t*) {
  const NearestFamily fam{{{src, StepOf(srcStep, kVector)}, hiX, hiY}};
  return ConstantRows<NearestFamily, kVector>(fam, dstRow, dstStep, xFirst, xLast, rowFirst,
                                              rowLast, outerSpans, innerFirst, innerLast,
                                              innerSpans, c);
}

template <bool kVector>
EngineStatus LinearPlain(const uint8_t* src, int64_t srcStep, uint8_t* dstRow, int64_t dstStep,
                         int32_t xFirst, int32_t xLast, int32_t rowFirst, int32_t rowLast,
                         const WarpSpan* spans, const double* c, int32_t hiX, int32_t hiY) {
  const LinearFamily fam{{{src, StepOf(srcStep, kVector)}, hiX, hiY, nullptr}};
  return PlainRows<LinearFamily, kVector>(fam, dstRow, dstStep, xFirst, xLast, rowFirst, rowLast,
                                          spans, c);
}
template <bool kVector>
EngineStatus LinearReplicate(const uint8_t* src, int64_t srcStep, uint8_t* dstRow,
                             int64_t dstStep, int32_t xFirst, int32_t xLast, int32_t rowFirst,
                             int32_t rowLast, int32_t innerFirst, int32_t innerLast,
                             const WarpSpan* innerSpans, const double* c, int32_t hiX,
                             int32_t hiY) {
  const LinearFamily fam{{{src, StepOf(srcStep, kVector)}, hiX, hiY, nullptr}};
  return ReplicateRows<LinearFamily, kVector>(fam, dstRow, dstStep, xFirst, xLast, rowFirst,
                                              rowLast, innerFirst, innerLast, innerSpans, c);
}
template <bool kVector>
EngineStatus LinearConstant(const uint8_t* src, int64_t srcStep, uint8_t* dstRow, int64_t dstStep,
                            int32_t xFirst, int32_t xLast, int32_t rowFirst, int32_t rowLast,
                            const WarpSpan* outerSpans, int32_t innerFirst, int32_t innerLast,
                            const WarpSpan* innerSpans, const double* c, int32_t hiX, int32_t hiY,
                            const uint8_t* borderBytes) {
  const LinearFamily fam{{{src, StepOf(srcStep, kVector)}, hiX, hiY, borderBytes}};
  return ConstantRows<LinearFamily, kVector>(fam, dstRow, dstStep, xFirst, xLast, rowFirst,
                                             rowLast, outerSpans, innerFirst, innerLast,
                                             innerSpans, c);
}

}  // namespace

extern const AffineRowSet AffineNearestRowsPerPixel;
const AffineRowSet AffineNearestRowsPerPixel = {&NearestPlain<false>, &NearestReplicate<false>,
                                                &NearestConstant<false>};
extern const AffineRowSet AffineLinearRowsPerPixel;
const AffineRowSet AffineLinearRowsPerPixel = {&LinearPlain<false>, &LinearReplicate<false>,
                                               &LinearConstant<false>};
#if KF_LEVEL >= 2
extern const AffineRowSet AffineNearestRowsVector;
const AffineRowSet AffineNearestRowsVector = {&NearestPlain<true>, &NearestReplicate<true>,
                                              &NearestConstant<true>};
extern const AffineRowSet AffineLinearRowsVector;
const AffineRowSet AffineLinearRowsVector = {&LinearPlain<true>, &LinearReplicate<true>,
                                             &LinearConstant<true>};
#else
extern const AffineRowSet AffineNearestRowsVector;
const AffineRowSet AffineNearestRowsVector = {nullptr, nullptr, nullptr};
extern const AffineRowSet AffineLinearRowsVector;
const AffineRowSet AffineLinearRowsVector = {nullptr, nullptr, nullptr};
#endif

KF_LEVEL_END
