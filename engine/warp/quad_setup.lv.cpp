// Set-up of quadrangle-to-quadrangle warps (affine or perspective): the size
// query and the nearest, linear and cubic spec builders. Each runs its own
// argument checks, then one shared analysis of the two quadrangles, the
// query without tables, so a builder writes exactly the rows its query
// counted. Levels 4 and 5 fuse the image of source vertex 3 and the
// orientation cross products; the helpers fuse as their own sources say.
#include <cmath>
#include <cstdint>

#include "engine/core/level.h"
#include "engine/core/numeric.h"
#include "engine/core/status.h"
#include "engine/warp/warp_geometry.h"
#include "engine/warp/warp_setup.h"
#include "engine/warp/warp_spec.h"

// Sets up warps that map one quadrangle onto another, either affine or perspective. There are two
// paths. The size query runs WarpQuadQuerySizes, then ComputeQuadWarpSizes, then Analyse without a
// table, and turns the row counts into byte sizes. Each init entry runs through its BuildQuad*Spec
// wrapper into Build, which calls Analyse with the span table placed just after the WarpSpec
// header and then copies the Analysis results into the spec. Analysis is the only state passed
// between Analyse and its two callers. A block passed to a builder must be at least the size the
// query reported for the same arguments.
KF_LEVEL_BEGIN

namespace {

// Switches to std::fma at levels 4 and 5, so orientation and vertex-3 results can differ in the
// last bit from lower levels.
constexpr bool kFused = KF_LEVEL >= 4;
// Any side above this limit gets StatusSizeOverflow in both the query and the builders.
constexpr int64_t kLargestSide = 0x1FFFFFF;

// Selects the caller of Analyse and Build. Query skips the stored coefficients, Nearest rejects
// border kind 1, and Cubic requires initBuffer and keeps the B and C values.
enum class Member { Query, Nearest, Linear, Cubic };

// 1 when (x3 - x2)(y0 - y3) - (x0 - x3)(y3 - y2) > 0, formed as this
// level's convexity test forms that cross product.
int32_t QuadOrientation(const double* q) {
  // Example with the unit square (0,0),(1,0),(1,1),(0,1): a = -1, b = -1, c = 0, d = 0, so k = 1
  // and the result is 1.
  const double a = q[6] - q[4], b = q[1] - q[7], c = q[0] - q[6], d = q[7] - q[5];
  double k;
  if constexpr (kFused) {
    k = std::fma(a, b, -(c * d));
  } else {
    k = a * b - c * d;
  }
  // A collinear result (k == 0) counts as 0, the same as a negative one.
  return k > 0.0 ? 1 : 0;
}

// A quadrangle the analysis takes: finite, and convex by this level's test.
bool QuadTaken(const double* q) {
  // A NaN or infinite coordinate rejects the quadrangle before the convexity helper sees it.
  for (int i = 0; i < 8; ++i)
    if (!std::isfinite(q[i])) return false;
  // Any negative status from CheckQuadConvex rejects the quadrangle.
  return CheckQuadConvex(q) >= 0;
}

// Wholly outside the closed rectangle (0, 0, right, bottom).
bool Outside(const double* q, double right, double bottom) {
  double minX = q[0], maxX = q[0], minY = q[1], maxY = q[1];
  for (int i = 1; i < 4; ++i) {
    minX = q[2 * i] < minX ? q[2 * i] : minX;
    maxX = q[2 * i] > maxX ? q[2 * i] : maxX;
    minY = q[2 * i + 1] < minY ? q[2 * i + 1] : minY;
    maxY = q[2 * i + 1] > maxY ? q[2 * i + 1] : maxY;
  }
  // The comparisons are strict, so a quadrangle that only touches the rectangle's edge (for
  // example maxX == 0) is not outside.
  return minX > right || minY > bottom || maxX < 0.0 || maxY < 0.0;
}

// Equal as the affine vertex-3 test counts it: a is the image, b the
// caller's value.
bool SameValue(double a, double b) {
  // The test is relative (1e-10) unless either magnitude is at or below 1e-200. In that case the
  // larger one must be at most 1e-10. Example: a = 0, b = 5e-11 gives same. The division by a is
  // reached only when both magnitudes exceed 1e-200, so a is never zero there.
  const double fa = std::fabs(a), fb = std::fabs(b);
  const double lo = fa < fb ? fa : fb, hi = fa < fb ? fb : fa;
  if (lo <= 1e-200) return hi <= 1e-10;
  return std::fabs((a - b) / a) <= 1e-10;
}

// Filled by Analyse and read by Build or ComputeQuadWarpSizes. first1/last1 describe region 1 and
// first2/last2 region 2.
struct Analysis {
  EngineStatus warning;
  // Maps source points to destination points; ClipPath and the vertex-3 test both apply it in that
  // direction.
  double forward[9];
  // Copied into spec->coeffs and built with the quadrangles in the opposite order to forward. The
  // query leaves it zero.
  double stored[9];
  double work[8];  // working destination quadrangle
  // Taken from work, so it reflects any vertex-3 adjustment.
  int32_t orientation;
  // True when all four source vertices lie in the source box.
  bool containment;
  int32_t first1, last1;  // -1/-2 when empty
  bool region2;           // computed (cubic, border exactly 7)
  int32_t first2, last2;  // -1/-2 when empty
  WarpSpan* spans1;       // region 2's table (the outer table)
  WarpSpan* spans2;       // region 1's table
};

// Cut the source quadrangle to `box`, map it into the destination, cut it
// to `dst`: 1 with rows (and spans when a table is given), else 0.
int32_t ClipPath(const double* srcQuad, const double* box, const double* forward,
                 bool perspective, const double* dst, int32_t orientation, WarpSpan* table,
                 int32_t* first, int32_t* last) {
  // PolygonClipToRect leaves its result in its first array and uses the second as scratch. The
  // capacity leaves room for the vertices that cutting adds beyond the first four.
  double a[2 * WarpSetupPolygonCapacity], b[2 * WarpSetupPolygonCapacity];
  for (int i = 0; i < 8; ++i) a[i] = srcQuad[i];
  int32_t n = 4;
  PolygonClipToRect(a, b, &n, box[0], box[1], box[2], box[3]);
  // An empty cut returns 0 with first and last untouched.
  if (n <= 0) return 0;
  for (int32_t i = 0; i < n; ++i) {
    if (perspective)
      PerspectivePoint(forward, a[2 * i], a[2 * i + 1], &b[2 * i], &b[2 * i + 1]);
    else
      AffinePoint(forward, a[2 * i], a[2 * i + 1], &b[2 * i], &b[2 * i + 1]);
  }
  PolygonClipToRect(b, a, &n, dst[0], dst[1], dst[2], dst[3]);
  // PolygonRows gives -1 for non-finite or off-rectangle vertices and 0 for no rows or columns.
  // Both give 0 here, though the 0 case may already have written first and last.
  if (PolygonRows(b, n, dst, first, last) != 1) return 0;
  // A null table, as in the query, still counts the rows.
  if (table != nullptr) PolygonRowSpans(b, n, orientation, table);
  return 1;
}

// The analysis shared by the query and the builders. `table` is the start
// of the table area (null for the query).
EngineStatus Analyse(Member member, const int64_t* srcSize, const double* srcQuad,
                     const int64_t* dstSize, const double* dstQuad, int32_t transformType,
                     int32_t interpolation, int32_t borderType, WarpSpan* table, Analysis& a) {
  // A rejected quadrangle returns a negative status before any field of the Analysis is written.
  if (!QuadTaken(srcQuad) || !QuadTaken(dstQuad)) return StatusQuadError;
  a.warning = StatusOk;
  // Coordinates are inclusive pixel centres: a width of 100 gives 0..99.
  const double srcRect[4] = {0.0, 0.0, static_cast<double>(srcSize[0] - 1),
                             static_cast<double>(srcSize[1] - 1)};
  const double dstRect[4] = {0.0, 0.0, static_cast<double>(dstSize[0] - 1),
                             static_cast<double>(dstSize[1] - 1)};
  const int64_t dstCorners[4] = {0, 0, dstSize[0] - 1, dstSize[1] - 1};
  // No overlap is only a warning; the analysis continues, and a later step can replace this
  // warning.
  if (Outside(srcQuad, srcRect[2], srcRect[3]) || Outside(dstQuad, dstRect[2], dstRect[3]))
    a.warning = StatusNoOverlap;

  // Callers pass only 0 or 1, so 1 selects the perspective path.
  const bool perspective = transformType != 0;
  // Receives a helper output that nothing here reads.
  int32_t unused = 0;
  for (int i = 0; i < 8; ++i) a.work[i] = dstQuad[i];
  // Zeroing stored keeps it zero for the query and leaves entries 6..8 zero for affine specs.
  for (int i = 0; i < 9; ++i) a.stored[i] = 0.0;
  if (!perspective) {
    // The affine map fits only vertices 0..2. Its last row is set to 0 0 1 so the nine values form
    // a homogeneous matrix.
    AffineFrom3Points(dstQuad, srcQuad, a.forward, &unused);
    a.forward[6] = a.forward[7] = 0.0;
    a.forward[8] = 1.0;
    const double* c = a.forward;
    // Vertex 3's image is derived from the map. Example: the unit square onto
    // (0,0),(2,0),(2,2),(0,3) gives x' = 2x and y' = 2y, so (0,1) maps to (0,2). That differs from
    // (0,3), so work[7] becomes 2 and the warning is StatusQuadAdjusted.
    const double x3 = srcQuad[6], y3 = srcQuad[7];
    double x, y;
    if constexpr (kFused) {
      x = std::fma(c[1], y3, std::fma(c[0], x3, c[2]));
      y = std::fma(c[4], y3, std::fma(c[3], x3, c[5]));
    } else {
      x = (c[0] * x3 + c[2]) + c[1] * y3;
      y = (c[3] * x3 + c[5]) + c[4] * y3;
    }
    if (!(SameValue(x, dstQuad[6]) && SameValue(y, dstQuad[7]))) {
      a.work[6] = x;
      a.work[7] = y;
      a.warning = StatusQuadAdjusted;
    }
    // Built from the adjusted work quadrangle, so the stored map agrees with the rows computed
    // from work.
    if (member != Member::Query) AffineFrom3Points(srcQuad, a.work, a.stored, &unused);
  } else {
    // The perspective map fits all four vertex pairs, so no vertex is adjusted.
    if (member != Member::Query) PerspectiveQuadToQuad(srcQuad, dstQuad, a.stored, &unused);
    PerspectiveQuadToQuad(dstQuad, srcQuad, a.forward, &unused);
  }
  a.orientation = QuadOrientation(a.work);

  // Region 1, from the source box.
  const bool plainTransparent =
      interpolation == WarpInterpolationCubic && borderType == WarpBorderTransparent;
  // Cubic with a transparent border reads one neighbour on every side, so the box shrinks by a
  // pixel. A width of 100 gives x in 1..98 instead of 0..99.
  const double box[4] = {plainTransparent ? 1.0 : 0.0, plainTransparent ? 1.0 : 0.0,
                         static_cast<double>(srcSize[0] - (plainTransparent ? 2 : 1)),
                         static_cast<double>(srcSize[1] - (plainTransparent ? 2 : 1))};
  // When every source vertex is in the box, the working destination quadrangle is clipped to the
  // destination directly. Otherwise the source quadrangle is cut to the box and mapped over.
  a.containment = true;
  for (int i = 0; i < 4; ++i) {
    const double x = srcQuad[2 * i], y = srcQuad[2 * i + 1];
    if (!(box[0] <= x && x <= box[2] && box[1] <= y && y <= box[3])) a.containment = false;
  }
  int32_t first = -1, last = -2;
  const int32_t got =
      a.containment
          ? ClipQuadRowSpans(a.work, dstCorners, a.orientation, table, &first, &last)
          : ClipPath(srcQuad, box, a.forward, perspective, dstRect, a.orientation, table, &first,
                     &last);
  // The helpers may already have written rows, so an empty result is forced back to -1/-2.
  if (got == 0) {
    first = -1;
    last = -2;
    a.warning = StatusNoOverlap;
  }
  a.first1 = first;
  a.last1 = last;
  a.spans2 = table;
  a.spans1 = nullptr;
  // These are read only when region2 is set.
  a.first2 = a.last2 = 0;

  // Region 2, over the whole source, with its table behind region 1's rows.
  a.region2 = plainTransparent;
  if (a.region2) {
    // Region 2's spans follow region 1's rows. Example: region 1 rows 10..29 give 20 spans, so
    // table1 = table + 20.
    WarpSpan* table1 = table != nullptr ? table + (got != 0 ? int64_t{last} - first + 1 : 0)
                                        : nullptr;
    a.spans1 = table1;
    int32_t f2 = -1, l2 = -2;
    // Region 2 uses the whole source rectangle rather than the shrunk box.
    if (ClipPath(srcQuad, srcRect, a.forward, perspective, dstRect, a.orientation, table1, &f2,
                 &l2) == 0) {
      a.first2 = -1;
      a.last2 = -2;
      a.warning = StatusNoOverlap;
    } else {
      a.first2 = f2;
      a.last2 = l2;
      // The builders narrow region 1 to the rows it shares with region 2 and move its table start
      // to match. Example: region 1 rows 5..40 and region 2 rows 8..30 give spans2 = table + 3 and
      // rows 8..30. The query keeps the full count it sized.
      if (member != Member::Query) {
        if (got == 0) {
          a.warning = StatusOk;  // region 2 has pixels to draw
        } else {
          if (f2 > first) a.spans2 = table + (int64_t{f2} - first);
          a.first1 = first > f2 ? first : f2;
          a.last1 = last < l2 ? last : l2;
        }
      }
    }
  }
  return a.warning;
}

// 64-bit float data is accepted only with transform type 0.
bool DataTypeTaken(int32_t dataType, int32_t transformType) {
  if (dataType == WarpDataType8u || dataType == WarpDataType16u ||
      dataType == WarpDataType16s || dataType == WarpDataType32f)
    return true;
  return dataType == WarpDataType64f && transformType != 1;
}

// Accepts the transparent border, or any value whose bits 0xF0 are all set.
bool AllInMemory(int32_t borderType) {
  return borderType == WarpBorderTransparent ||
         (static_cast<uint32_t>(borderType) & 0xF0u) == 0xF0u;
}

EngineStatus Build(Member member, const int64_t* srcSize, const double* srcQuad,
                   const int64_t* dstSize, const double* dstQuad, int32_t transformType,
                   int32_t dataType, int32_t channels, double valueB, double valueC,
                   int32_t borderType, int32_t smoothEdge, int32_t magic, void* specBlock,
                   const void* initBuffer) {
  // The first failing check decides the status. For example, a 1-pixel side with a bad channel
  // count reports StatusChannelCountError, because the size check comes last.
  const uint32_t border = static_cast<uint32_t>(borderType);
  if (border > 255) return StatusBorderError;
  const uint32_t kind = border & 15;
  // Exactly 0xF0 passes. Otherwise the low nibble must be 6 or 7, or 1 except for nearest.
  // Example: 0x17 has kind 7 and passes.
  if (border != 0xF0u && !(kind == 6 || kind == 7 || (member != Member::Nearest && kind == 1)))
    return StatusBorderError;
  if (srcQuad == nullptr || dstQuad == nullptr || specBlock == nullptr) return StatusNullPointer;
  if (srcSize[0] <= 0 || srcSize[1] <= 0 || dstSize[0] <= 0 || dstSize[1] <= 0)
    return StatusSizeError;
  if (srcSize[0] > kLargestSide || srcSize[1] > kLargestSide || dstSize[0] > kLargestSide ||
      dstSize[1] > kLargestSide)
    return StatusSizeOverflow;
  if (!DataTypeTaken(dataType, transformType)) return StatusDataTypeError;
  if (!AllInMemory(borderType)) return StatusBorderError;
  if (channels != 1 && channels != 3 && channels != 4) return StatusChannelCountError;
  // Smooth edges are refused with border kinds 1 and 6.
  if (smoothEdge != 0 && (kind == 1 || kind == 6)) return StatusUnsupportedMode;
  if (transformType != 0 && transformType != 1) return StatusFlagError;
  if (member == Member::Cubic && initBuffer == nullptr) return StatusNullPointer;
  if (srcSize[0] == 1 || srcSize[1] == 1) return StatusSizeError;

  auto* spec = static_cast<WarpSpec*>(specBlock);
  // Zeroing makes fields not set below, such as the outer table and the cubic values, read as zero
  // or null.
  __builtin_memset(static_cast<void*>(spec), 0, sizeof(WarpSpec));
  const int32_t interpolation = member == Member::Nearest  ? WarpInterpolationNearest
                                : member == Member::Linear ? WarpInterpolationLinear
                                                           : WarpInterpolationCubic;
  Analysis a;
  // The span table begins right after the header in the caller's block.
  WarpSpan* table =
      reinterpret_cast<WarpSpan*>(static_cast<uint8_t*>(specBlock) + sizeof(WarpSpec));
  const EngineStatus s = Analyse(member, srcSize, srcQuad, dstSize, dstQuad, transformType,
                                 interpolation, borderType, table, a);
  // Only negative statuses stop here; warnings still produce a full spec.
  if (s < 0) return s;

  spec->magic = magic;
  spec->srcWidth = static_cast<int32_t>(srcSize[0]);
  spec->srcHeight = static_cast<int32_t>(srcSize[1]);
  spec->srcRoiWidth = spec->srcWidth;
  spec->srcRoiHeight = spec->srcHeight;
  spec->dstWidth = static_cast<int32_t>(dstSize[0]);
  spec->dstHeight = static_cast<int32_t>(dstSize[1]);
  spec->transformKind = transformType;
  spec->dataType = dataType;
  spec->interpolation = interpolation;
  // Affine specs store 6 coefficients and perspective specs store 9.
  for (int i = 0; i < (transformType == 0 ? 6 : 9); ++i) spec->coeffs[i] = a.stored[i];
  if (a.region2) {
    spec->outerFirstRow = a.first2;
    spec->outerLastRow = a.last2;
    spec->outerSpans = a.spans1;
  }
  spec->firstRow = a.first1;
  spec->lastRow = a.last1;
  // Smooth edges are kept only when the source quadrangle lies in the box; otherwise they are
  // switched off.
  const int32_t smooth = a.containment ? smoothEdge : 0;
  spec->smoothEdge = smooth;
  if (member == Member::Cubic) {
    spec->cubicB = valueB;
    spec->cubicC = valueC;
  }
  spec->borderType = borderType;
  spec->channels = channels;
  spec->spans = a.spans2;
  spec->exactTransform = nullptr;
  // The image of the source rectangle's corners through forward, and its orientation, are stored
  // only when smoothing stays on.
  if (smooth != 0) {
    const int64_t corners[4] = {0, 0, srcSize[0] - 1, srcSize[1] - 1};
    if (transformType == 0)
      AffineRectToQuad(a.forward, corners, spec->dstQuad);
    else
      PerspectiveIntRectToQuad(a.forward, corners, spec->dstQuad);
    spec->orientation = QuadOrientation(spec->dstQuad);
  }
  // Only StatusNoOverlap is kept in the spec; StatusQuadAdjusted is returned but not stored.
  spec->storedWarning = a.warning == StatusNoOverlap ? StatusNoOverlap : StatusOk;
  return a.warning;
}

}  // namespace

EngineStatus ComputeQuadWarpSizes(const int64_t* srcSize, const double* srcQuad,
                                  const int64_t* dstSize, const double* dstQuad,
                                  int32_t transformType, int32_t dataType, int32_t interpolation,
                                  int32_t borderType, int64_t* specSize, int64_t* initSize) {
  const uint32_t border = static_cast<uint32_t>(borderType);
  if (border > 255) return StatusBorderError;
  // Unlike the builders, the query accepts only kinds 6 and 7 (or 0xF0), never kind 1.
  if (border != 0xF0u && (border & 15) != 6 && (border & 15) != 7) return StatusBorderError;
  if (specSize == nullptr || initSize == nullptr || srcQuad == nullptr || dstQuad == nullptr)
    return StatusNullPointer;
  if (srcSize[0] <= 0 || srcSize[1] <= 0 || dstSize[0] <= 0 || dstSize[1] <= 0)
    return StatusSizeError;
  if (srcSize[0] > kLargestSide || srcSize[1] > kLargestSide || dstSize[0] > kLargestSide ||
      dstSize[1] > kLargestSide)
    return StatusSizeOverflow;
  // 64-bit float data with transform type 1 reports a data-type error, while other bad transform
  // types report StatusFlagError.
  if (dataType == WarpDataType8u || dataType == WarpDataType16u ||
      dataType == WarpDataType16s || dataType == WarpDataType32f) {
    if (transformType != 0 && transformType != 1) return StatusFlagError;
  } else if (dataType == WarpDataType64f) {
    if (transformType == 1) return StatusDataTypeError;
    if (transformType != 0) return StatusFlagError;
  } else {
    return StatusDataTypeError;
  }
  // Only the query checks interpolation; the builders derive it from their member.
  if (interpolation != WarpInterpolationNearest && interpolation != WarpInterpolationLinear &&
      interpolation != WarpInterpolationCubic)
    return StatusInterpolationError;
  if (!AllInMemory(borderType)) return StatusBorderError;
  if (srcSize[0] == 1 || srcSize[1] == 1) return StatusSizeError;

  Analysis a;
  const EngineStatus s = Analyse(Member::Query, srcSize, srcQuad, dstSize, dstQuad,
                                 transformType, interpolation, borderType, nullptr, a);
  if (s < 0) return s;
  // 336 header bytes, then per region 8 bytes a row (an empty region
  // counting one) and 16 more.
  auto rows = [](int32_t first, int32_t last) {
    return last >= first ? int64_t{last} - first + 1 : int64_t{1};
  };
  // Example: region 1 rows 10..29 gives 352 + 160 = 512. A region 2 of rows 0..49 adds 16 + 400
  // for 928. An empty region still counts one row, so the size is never below 352.
  int64_t size = 352 + 8 * rows(a.first1, a.last1);
  if (a.region2) size += 16 + 8 * rows(a.first2, a.last2);
  *specSize = size;
  *initSize = 64;
  return s;
}

EngineStatus BuildQuadNearestSpec(const int64_t* srcSize, const double* srcQuad,
                                  const int64_t* dstSize, const double* dstQuad,
                                  int32_t transformType, int32_t dataType, int32_t channels,
                                  int32_t borderType, const double* /*borderValue*/,
                                  int32_t smoothEdge, int32_t magic, void* spec) {
  // The border value is not read. Nearest and linear pass zero cubic values and no init buffer.
  return Build(Member::Nearest, srcSize, srcQuad, dstSize, dstQuad, transformType, dataType,
               channels, 0.0, 0.0, borderType, smoothEdge, magic, spec, nullptr);
}

EngineStatus BuildQuadLinearSpec(const int64_t* srcSize, const double* srcQuad,
                                 const int64_t* dstSize, const double* dstQuad,
                                 int32_t transformType, int32_t dataType, int32_t channels,
                                 int32_t borderType, const double* /*borderValue*/,
                                 int32_t smoothEdge, int32_t magic, void* spec) {
  return Build(Member::Linear, srcSize, srcQuad, dstSize, dstQuad, transformType, dataType,
               channels, 0.0, 0.0, borderType, smoothEdge, magic, spec, nullptr);
}

EngineStatus BuildQuadCubicSpec(const int64_t* srcSize, const double* srcQuad,
                                const int64_t* dstSize, const double* dstQuad,
                                int32_t transformType, int32_t dataType, int32_t channels,
                                double valueB, double valueC, int32_t borderType,
                                const double* /*borderValue*/, int32_t smoothEdge, int32_t magic,
                                void* spec, void* initBuffer) {
  return Build(Member::Cubic, srcSize, srcQuad, dstSize, dstQuad, transformType, dataType,
               channels, valueB, valueC, borderType, smoothEdge, magic, spec, initBuffer);
}

// ---- Entry points ----------------------------------------------------------

namespace {
int32_t MagicOf(int32_t transformType) {
  // Tags the spec as affine or perspective.
  return transformType == 0 ? WarpMagicAffine : WarpMagicPerspective;
}
}  // namespace

EngineStatus WarpQuadQuerySizes(EngineSize srcSize, const double* srcQuad, EngineSize dstSize,
                                const double* dstQuad, int32_t transformType, int32_t dataType,
                                int32_t interpolation, int32_t borderType, int32_t* specSize,
                                int32_t* initSize) {
  // Checked here because the inner check covers only the 64-bit outputs.
  if (specSize == nullptr || initSize == nullptr) return StatusNullPointer;
  const int64_t src[2] = {srcSize.width, srcSize.height};
  const int64_t dst[2] = {dstSize.width, dstSize.height};
  int64_t spec = 0, init = 0;
  const EngineStatus s = ComputeQuadWarpSizes(src, srcQuad, dst, dstQuad, transformType, dataType,
                                              interpolation, borderType, &spec, &init);
  if (s < 0) return s;
  // A size that does not fit in int32 reports StatusSizeOverflow instead of being truncated.
  if (spec >= 0x7FFFFFFF || init >= 0x7FFFFFFF) return StatusSizeOverflow;
  *specSize = static_cast<int32_t>(spec);
  *initSize = static_cast<int32_t>(init);
  return s;
}

EngineStatus WarpQuadInitNearest(EngineSize srcSize, const double* srcQuad, EngineSize dstSize,
                                 const double* dstQuad, int32_t transformType, int32_t dataType,
                                 int32_t channels, int32_t borderType, const double* borderValue,
                                 int32_t smoothEdge, void* spec) {
  const int64_t src[2] = {srcSize.width, srcSize.height};
  const int64_t dst[2] = {dstSize.width, dstSize.height};
  return BuildQuadNearestSpec(src, srcQuad, dst, dstQuad, transformType, dataType, channels,
                              borderType, borderValue, smoothEdge, MagicOf(transformType), spec);
}

EngineStatus WarpQuadInitLinear(EngineSize srcSize, const double* srcQuad, EngineSize dstSize,
                                const double* dstQuad, int32_t transformType, int32_t dataType,
                                int32_t channels, int32_t borderType, const double* borderValue,
                                int32_t smoothEdge, void* spec) {
  const int64_t src[2] = {srcSize.width, srcSize.height};
  const int64_t dst[2] = {dstSize.width, dstSize.height};
  return BuildQuadLinearSpec(src, srcQuad, dst, dstQuad, transformType, dataType, channels,
                             borderType, borderValue, smoothEdge, MagicOf(transformType), spec);
}

EngineStatus WarpQuadInitCubic(EngineSize srcSize, const double* srcQuad, EngineSize dstSize,
                               const double* dstQuad, int32_t transformType, int32_t dataType,
                               int32_t channels, double valueB, double valueC,
                               int32_t borderType, const double* borderValue, int32_t smoothEdge,
                               void* spec, void* initBuffer) {
  const int64_t src[2] = {srcSize.width, srcSize.height};
  const int64_t dst[2] = {dstSize.width, dstSize.height};
  return BuildQuadCubicSpec(src, srcQuad, dst, dstQuad, transformType, dataType, channels, valueB,
                            valueC, borderType, borderValue, smoothEdge, MagicOf(transformType),
                            spec, initBuffer);
}

KF_LEVEL_END
