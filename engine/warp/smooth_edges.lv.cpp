// The smooth-edge pass of the tile warps and its per-pixel blend. Where a
// slanted edge of the destination quadrangle crosses a row (steep edge) or a
// column (shallow edge) between two pixels, the pixel outside the warped
// region takes a share of its inside neighbour by where the edge crosses.
// Levels 4 and 5 fuse the crossing coordinate and the blend's sums.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "engine/core/level.h"
#include "engine/core/numeric.h"
#include "engine/warp/warp_geometry.h"
#include "engine/warp/warp_spec.h"

// Softens the stair-stepped borders of a warped tile. WarpSmoothEdges clips the destination
// quadrangle to the tile and walks each slanted edge one row or column at a time. For each
// crossing it finds the pixel pair on either side of the edge and calls BlendEdgePixel, which
// chooses an element type and layout and mixes the outside pixel with its inside neighbour. The
// end pixels of each edge are remembered so that a corner shared with the previous edge is blended
// only once.
KF_LEVEL_BEGIN

namespace {

constexpr bool kFused = KF_LEVEL >= 4;

// Truncates toward zero.
inline int32_t Truncate(double x) { return _mm_cvttsd_si32(_mm_set_sd(x)); }

template <typename T>
inline T Load(const uint8_t* p) {
  T v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
inline void Store(uint8_t* p, T v) {
  __builtin_memcpy(p, &v, sizeof v);
}

// Unsigned integers: the weighted sum plus 0.5, truncated.
inline int32_t BlendUnsigned(double p, double q, double w, double ow) {
  // Example: p = 100, q = 200, w = 0.25, ow = 0.75 gives 25 + 150 + 0.5 = 175.5, which truncates
  // to 175.
  double s;
  if constexpr (kFused) {
    s = std::fma(q, ow, std::fma(p, w, 0.5));
  } else {
    s = ((p * w) + (q * ow)) + 0.5;
  }
  return Truncate(s);
}

inline double BlendPlain(double p, double q, double w, double ow) {
  if constexpr (kFused) {
    return std::fma(p, w, q * ow);
  } else {
    return (p * w) + (q * ow);
  }
}

enum class Element { U8, F32, U16, F64, S16 };

template <Element E>
void BlendChannel(uint8_t* p, const uint8_t* q, double w, double ow) {
  if constexpr (E == Element::U8) {
    Store<uint8_t>(p, static_cast<uint8_t>(BlendUnsigned(*p, *q, w, ow)));
  } else if constexpr (E == Element::U16) {
    Store<uint16_t>(p, static_cast<uint16_t>(BlendUnsigned(Load<uint16_t>(p), Load<uint16_t>(q), w, ow)));
  } else if constexpr (E == Element::S16) {
    const double v = BlendPlain(Load<int16_t>(p), Load<int16_t>(q), w, ow);
    // Rounds half away from zero: -2.5 gives -3 and 2.4 gives 2.
    Store<int16_t>(p, static_cast<int16_t>(v > 0.0 ? Truncate(v + 0.5) : Truncate(v - 0.5)));
  } else if constexpr (E == Element::F32) {
    // Blended in double, then narrowed to float.
    Store<float>(p, static_cast<float>(BlendPlain(Load<float>(p), Load<float>(q), w, ow)));
  } else {
    Store<double>(p, BlendPlain(Load<double>(p), Load<double>(q), w, ow));
  }
}

template <Element E, int Bytes>
void BlendPixel(void* dst, int64_t step, int32_t layout, int32_t x, int32_t y, int32_t ox,
                int32_t oy, double w, double ow) {
  // Layout 0 has one channel, 1 and 3 have three, and the others have four. Layouts 3 and 5 are
  // planar, with dst an array of plane pointers sharing one step.
  const bool planar = layout == 3 || layout == 5;
  const int channels = layout == 0 ? 1 : (layout == 1 || layout == 3) ? 3 : 4;
  if (planar) {
    uint8_t* const* planes = static_cast<uint8_t* const*>(dst);
    const int64_t at = int64_t{y} * step + int64_t{x} * Bytes;
    const int64_t from = int64_t{oy} * step + int64_t{ox} * Bytes;
    for (int c = 0; c < channels; ++c) BlendChannel<E>(planes[c] + at, planes[c] + from, w, ow);
    return;
  }
  uint8_t* base = static_cast<uint8_t*>(dst);
  uint8_t* p = base + (int64_t{y} * step + int64_t{x} * channels * Bytes);
  const uint8_t* q = base + (int64_t{oy} * step + int64_t{ox} * channels * Bytes);
  for (int c = 0; c < channels; ++c) BlendChannel<E>(p + c * Bytes, q + c * Bytes, w, ow);
}

struct Pixel {
  int32_t x;
  int32_t y;
  bool operator==(const Pixel& o) const { return x == o.x && y == o.y; }
};

// The warped region: the outer table when there is one, else the main one.
struct Region {
  const WarpSpan* spans;
  int64_t first;
  int64_t last;
  // Rows outside the table, or a missing table, contain nothing.
  bool Contains(int64_t x, int64_t y) const {
    if (spans == nullptr || y < first || y > last) return false;
    const WarpSpan& s = spans[y - first];
    return x >= s.first && x <= s.last;
  }
};

}  // namespace

void BlendEdgePixel(void* dst, int64_t dstStep, int32_t pixelFormat, int32_t x, int32_t y,
                    int32_t otherX, int32_t otherY, double weight, double otherWeight) {
  // The low three bits give the layout and the rest the element type.
  const int32_t layout = pixelFormat & 7;
  switch (pixelFormat & ~7) {
    case 0:
      return BlendPixel<Element::U8, 1>(dst, dstStep, layout, x, y, otherX, otherY, weight, otherWeight);
    case 8:
      return BlendPixel<Element::F32, 4>(dst, dstStep, layout, x, y, otherX, otherY, weight, otherWeight);
    case 24:
      return BlendPixel<Element::F64, 8>(dst, dstStep, layout, x, y, otherX, otherY, weight, otherWeight);
    case 32:
      return BlendPixel<Element::S16, 2>(dst, dstStep, layout, x, y, otherX, otherY, weight, otherWeight);
    default:  // 16, and any element value not listed
      return BlendPixel<Element::U16, 2>(dst, dstStep, layout, x, y, otherX, otherY, weight, otherWeight);
  }
}

void WarpSmoothEdges(void* dst, int32_t dstStep, int32_t pixelFormat, const double* quad,
                     const int64_t* tileRect, int32_t orientation, const WarpSpec* spec) {
  const Pixel none{-1000, -1000};
  Pixel currentFirst = none, currentLast = none, previousFirst = none, previousLast = none;
  double polygon[2 * WarpPolygonCapacity];
  double scratch[2 * WarpPolygonCapacity];
  for (int i = 0; i < 8; ++i) polygon[i] = quad[i];
  int32_t count = 4;
  const int64_t xMin = tileRect[0], yMin = tileRect[1], xMax = tileRect[2], yMax = tileRect[3];
  PolygonClipToRect(polygon, scratch, &count, static_cast<double>(xMin), static_cast<double>(yMin),
                    static_cast<double>(xMax), static_cast<double>(yMax));
  // Fewer than three vertices enclose no area.
  if (count < 3) return;
  // The outer table, when present, is the wider region, so inside and outside are judged against
  // it.
  const Region region = spec->outerSpans != nullptr
                            ? Region{spec->outerSpans, spec->outerFirstRow, spec->outerLastRow}
                            : Region{spec->spans, spec->firstRow, spec->lastRow};
  const int64_t step = dstStep;
  for (int32_t i = 0; i < count; ++i) {
    const double xa = polygon[2 * i], ya = polygon[2 * i + 1];
    const int32_t j = i + 1 == count ? 0 : i + 1;
    const double xb = polygon[2 * j], yb = polygon[2 * j + 1];
    const double dx = xb - xa, dy = yb - ya;
    // Only edges slanted in both axes are walked; near-horizontal and near-vertical edges are
    // skipped.
    if (!(std::fabs(dy) > 1e-10 && std::fabs(dx) > 1e-10)) continue;
    // The previous edge's end pixels are kept so a shared corner pixel is not blended twice.
    previousFirst = currentFirst;
    previousLast = currentLast;
    const bool steep = std::fabs(dy) > std::fabs(dx);
    // Along the edge's own axis: rows (steep) or columns (shallow).
    const double a0 = steep ? ya : xa, b0 = steep ? yb : xb;
    // Example: an edge from (0.5, 0) to (2.5, 10) is steep, so the walk goes over rows and s =
    // 0.2.
    const double across0 = steep ? xa : ya;
    const int64_t start = Truncate(CeilDouble(a0 < b0 ? a0 : b0));
    const int64_t end = Truncate(FloorDouble(a0 < b0 ? b0 : a0));
    const int64_t alongMin = steep ? yMin : xMin, alongMax = steep ? yMax : xMax;
    // Clipping keeps the edge in the tile; coordinates whose crossings
    // overflowed there must not walk the whole 32-bit range.
    const int64_t walkFirst = start > alongMin ? start : alongMin;
    const int64_t walkLast = end < alongMax ? end : alongMax;
    const double s = steep ? dx / dy : dy / dx;
    // Which neighbour is inside: the ceiling one or the floor one.
    bool insideCeil;
    // The inside neighbour depends on the edge's direction and the quadrangle's orientation.
    if (steep) {
      insideCeil = (dy > 0) == (orientation == 0);
    } else {
      insideCeil = (dx > 0) != (orientation == 0);
    }
    const int64_t acrossMin = steep ? xMin : yMin, acrossMax = steep ? xMax : yMax;
    for (int64_t k = walkFirst; k <= walkLast; ++k) {
      // Example with the edge above at k = 3: c = 0.5 + 0.6 = 1.1. If the ceiling side is inside,
      // inside x = 2 and outside x = 1, and the outside pixel keeps weight 0.1 of itself and takes
      // 0.9 of its neighbour.
      const double t = static_cast<double>(k) - a0;
      double c;
      if constexpr (kFused) {
        c = std::fma(t, s, across0);
      } else {
        c = (t * s) + across0;
      }
      const double up = CeilDouble(c), down = FloorDouble(c);
      const double inC = insideCeil ? up : down;
      const double outC = insideCeil ? down : up;
      // An integer crossing has no pixel between the two sides.
      if (c == inC) continue;
      const int64_t in = Truncate(inC), out = Truncate(outC);
      // Both pixels must lie in the tile across the walk.
      if (in < acrossMin || in > acrossMax || out < acrossMin || out > acrossMax) continue;
      const Pixel inside = steep ? Pixel{static_cast<int32_t>(in), static_cast<int32_t>(k)}
                                 : Pixel{static_cast<int32_t>(k), static_cast<int32_t>(in)};
      const Pixel outside = steep ? Pixel{static_cast<int32_t>(out), static_cast<int32_t>(k)}
                                  : Pixel{static_cast<int32_t>(k), static_cast<int32_t>(out)};
      // Only an outside pixel next to an inside one is blended.
      if (!region.Contains(inside.x, inside.y)) continue;
      if (region.Contains(outside.x, outside.y)) continue;
      // The end pixels are recorded before the skip test so the next edge can see them.
      if (k == start) currentFirst = outside;
      if (k == end) currentLast = outside;
      if ((k == start || k == end) && (outside == previousFirst || outside == previousLast))
        continue;
      // The outside pixel's own weight is its distance from the crossing, and the inside pixel
      // gets the rest.
      BlendEdgePixel(dst, step, pixelFormat, outside.x, outside.y, inside.x, inside.y,
                     std::fabs(c - outC), std::fabs(c - inC));
    }
  }
}

KF_LEVEL_END
