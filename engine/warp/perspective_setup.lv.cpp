// Set-up of perspective warps given by 3x3 coefficients: the size query and
// the nearest, linear and cubic spec builders. After their own checks (whose
// orders differ) all four run one routine, the query without tables, so the
// rows a builder writes are the rows its query counted.
#include <cmath>
#include <cstdint>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/warp/warp_geometry.h"
#include "engine/warp/warp_setup.h"
#include "engine/warp/warp_spec.h"

// Each entry point checks its arguments, packs them into a Job and passes it to RunSetup, which
// fills an Outcome. The Outcome holds the clipped source region, the forward and inverse matrices,
// the final border type, and the row ranges of the main span table and, when the source box is
// cut, of an outer table. The query passes no table area and turns the row counts into a byte
// size. The builders zero the WarpSpec, hand RunSetup the bytes directly after it as the table
// area, and then copy the Outcome into the spec. A negative status aborts; other statuses are
// returned with the spec filled.
KF_LEVEL_BEGIN

namespace {

// From level 4 up, the orientation test uses a fused multiply-add, so a cross product near zero
// can round differently than at lower levels.
constexpr bool kFused = KF_LEVEL >= 4;

enum class Caller { Query, Nearest, Linear, Cubic };

// 1 when (x3 - x2)(y0 - y3) - (x0 - x3)(y3 - y2) > 0, formed as this
// level's convexity test forms that cross product.
int32_t QuadOrientation(const double* q) {
  // q holds x0,y0 through x3,y3, so a = x3 - x2, b = y0 - y3, c = x0 - x3 and d = y3 - y2.
  const double a = q[6] - q[4], b = q[1] - q[7], c = q[0] - q[6], d = q[7] - q[5];
  double k;
  if constexpr (kFused) {
    k = std::fma(a, b, -(c * d));
  } else {
    k = a * b - c * d;
  }
  // A zero or non-number product gives 0.
  return k > 0.0 ? 1 : 0;
}

// Border kind of a type the set-up takes (0 for 0xF0), or -1.
int32_t KindOf(int32_t borderType) {
  // Through the unsigned cast, a negative type exceeds 255 and is refused. Otherwise only the low
  // four bits choose the kind.
  const uint32_t b = static_cast<uint32_t>(borderType);
  if (b > 255) return -1;
  if (b == static_cast<uint32_t>(WarpBorderInMem)) return 0;
  const int32_t kind = static_cast<int32_t>(b & 15);
  return kind == WarpBorderReplicate || kind == WarpBorderConstant ||
                 kind == WarpBorderTransparent
             ? kind
             : -1;
}

// The ROI counts as absent only when all four fields equal what WarpDefaultSrcRoi writes. Any
// other value goes through CheckRoi.
bool IsDefaultRoi(EngineRect roi) {
  EngineRect none;
  WarpDefaultSrcRoi(&none);
  return roi.x == none.x && roi.width == none.width && roi.y == none.y &&
         roi.height == none.height;
}

// Width and height may run past the source edge. RunSetup clamps them, and the builders then
// report truncation.
EngineStatus CheckRoi(EngineSize src, EngineRect roi) {
  if (roi.x < 0 || roi.y < 0) return StatusRectError;
  if (roi.x >= src.width || roi.y >= src.height) return StatusRectError;
  if (roi.width < 1 || roi.height < 1) return StatusRectError;
  return StatusOk;
}

bool DataTypeTaken(int32_t t) {
  return t == WarpDataType8u || t == WarpDataType16u || t == WarpDataType16s ||
         t == WarpDataType32f;
}

// The coefficients as passed: an upper-left minor and determinant that both
// vanish, or a vanishing c8. Comparisons with a non-number are false.
bool CoefficientsDegenerate(const double* c) {
  // When p is not tiny, the minor c0c4 - c1c3 is judged relative to p: for p = 2 and m = 2 the
  // ratio is 0. When p is tiny, m itself must be tiny.
  const double p = c[0] * c[4], m = c[1] * c[3];
  const bool minorVanishes = (std::fabs(p) > 1e-200 && std::fabs((p - m) / p) <= 1e-10) ||
                             (std::fabs(p) <= 1e-200 && std::fabs(m) <= 1e-10);
  // This is the determinant's expansion along the bottom row without the c8 term, which is
  // negligible once the minor vanishes.
  if (minorVanishes &&
      std::fabs((c[1] * c[5] - c[4] * c[2]) * c[6] - (c[0] * c[5] - c[2] * c[3]) * c[7]) < 1e-10)
    return true;
  // Otherwise, a c8 of magnitude at most 1e-200 alone makes the coefficients degenerate.
  return std::fabs(c[8]) <= 1e-200;
}

// Holds the validated arguments for RunSetup. With direction 0, coeffs are the forward map; with
// 1, they are its inverse.
struct Job {
  Caller caller;
  int32_t interpolation;  // 1, 2 or 6
  EngineSize src, dst;
  EngineRect roi;
  bool noRoi;
  int32_t borderType;  // as given; the routine applies the region's change
  const double* coeffs;
  int32_t direction;
};

// region holds the inclusive source corners x0, y0, x1, y1. A row range of -1..-2 marks an empty
// table.
struct Outcome {
  int64_t region[4];
  double forward[9], inverse[9];
  int32_t borderType, kind;
  int32_t firstRow, lastRow, outerFirstRow, outerLastRow;
  int64_t rows, outerRows;  // rows as first found (before narrowing), 0 when empty
  bool outer;
  WarpSpan *spans, *outerSpans;
  EngineStatus status;
};

// Rows (and, with a table area, spans) of one box's image.
// Returns 1 covered, 0 nothing covered, -1 degenerate image, -2 failure.
int32_t BoxRows(const double* box, const int64_t* dstRect, const double* f, const double* inv,
                WarpSpan* table, int32_t* first, int32_t* last, double* quad) {
  // A flat box is degenerate at every level, before mapping: the fused
  // corner sums would map it to a sliver.
  if (box[0] >= box[2] || box[1] >= box[3]) return -1;
  // A convex image is clipped directly. A non-convex one falls back to per-row spans computed
  // through the inverse, and a zero result there counts as failure.
  PerspectiveRectToQuad(f, box, quad);
  const int32_t r = CheckQuadConvex(quad);
  if (r == StatusQuadDegenerate) return -1;
  if (r == StatusQuadNotConvex)
    return PerspectiveRowSpans(box, dstRect, f, inv, table, first, last) != 0 ? 1 : -2;
  // A result of 0 here means the clipped quad covers no destination row.
  return ClipQuadRowSpans(quad, dstRect, QuadOrientation(quad), table, first, last) != 0 ? 1 : 0;
}

EngineStatus RunSetup(const Job& job, uint8_t* tableArea, Outcome& out) {
  out.status = StatusOk;
  out.borderType = job.borderType;
  out.kind = KindOf(job.borderType);
  // With an ROI given, nearest and linear always become transparent, and cubic becomes transparent
  // only from replicate. The memory flag of the given type is kept.
  if (!job.noRoi && (job.interpolation != WarpInterpolationCubic || out.kind == WarpBorderReplicate)) {
    out.kind = WarpBorderTransparent;
    out.borderType = (job.borderType & WarpBorderInMem) + WarpBorderTransparent;
  }
  const int32_t kind = out.kind;
  const int64_t srcW = job.src.width, srcH = job.src.height;
  if (job.noRoi) {
    out.region[0] = 0;
    out.region[1] = 0;
    out.region[2] = srcW - 1;
    out.region[3] = srcH - 1;
  } else {
    const int64_t x = job.roi.x, y = job.roi.y;
    // The ROI is clamped to the source. Example: width 100, roi.x 90 and roi.width 20 give w = 10
    // and region columns 90..99.
    const int64_t w = srcW - x < job.roi.width ? srcW - x : job.roi.width;
    const int64_t h = srcH - y < job.roi.height ? srcH - y : job.roi.height;
    out.region[0] = x;
    out.region[1] = y;
    out.region[2] = x + w - 1;
    out.region[3] = y + h - 1;
    // The query never reports truncation, so its status stays Ok here.
    if (job.caller != Caller::Query && (x + job.roi.width > srcW || y + job.roi.height > srcH))
      out.status = StatusTileTruncated;
  }
  if (job.direction == 0) {
    for (int i = 0; i < 9; ++i) out.forward[i] = job.coeffs[i];
    // The adjugate equals the inverse up to a scale factor, which leaves a projective map
    // unchanged.
    Adjugate3x3(out.forward, out.inverse);
  } else {
    for (int i = 0; i < 9; ++i) out.inverse[i] = job.coeffs[i];
    Adjugate3x3(out.inverse, out.forward);
  }
  // Inclusive corners of the whole destination image.
  const int64_t dstRect[4] = {0, 0, int64_t{job.dst.width} - 1, int64_t{job.dst.height} - 1};
  // Replicate needs CheckPerspectiveRect to pass for the inverse over the whole destination; any
  // nonzero result refuses the coefficients.
  if (kind == WarpBorderReplicate && CheckPerspectiveRect(dstRect, out.inverse) != 0)
    return StatusCoefficientError;
  double inner[4], outerBox[4];
  int32_t cut = 0;
  // The kind is passed with the memory flag of the possibly rewritten border type. A nonzero cut
  // asks for a second, outer table built from outerBox.
  WarpSourceBox(job.src, out.region, (out.borderType & WarpBorderInMem) | kind, job.noRoi ? 1 : 0,
                job.interpolation, inner, outerBox, &cut);
  out.outer = cut != 0;
  // Constant and replicate kinds are exempt from the failures and warnings below.
  const bool sixOrOne = kind == WarpBorderConstant || kind == WarpBorderReplicate;

  // The main table, from the inner box.
  WarpSpan* table = reinterpret_cast<WarpSpan*>(tableArea);
  double quad[8];
  // Starting at -1 and -2 makes last - first + 1 equal 0 for an empty table.
  int32_t first = -1, last = -2;
  // With a null table area (the query), only rows are found.
  int32_t got = BoxRows(inner, dstRect, out.forward, out.inverse, table, &first, &last, quad);
  if (got == -2) return StatusCoefficientError;
  if (got == -1) {
    bool fails;
    // The three rules differ. The cubic builder never fails here. The query fails as nearest and
    // linear do, except that with cubic it needs the memory flag to fail.
    switch (job.caller) {
      case Caller::Query:
        fails = !sixOrOne && !job.noRoi &&
                (job.interpolation != WarpInterpolationCubic ||
                 (out.borderType & WarpBorderInMem) == WarpBorderInMem);
        break;
      case Caller::Cubic: fails = false; break;
      default: fails = !sixOrOne && !job.noRoi; break;
    }
    if (fails) return StatusCoefficientError;
  }
  // A degenerate image that did not fail is treated as covering nothing.
  if (got != 1) {
    first = -1;
    last = -2;
    // Nearest warns only when an ROI is given. The others warn whenever the kind is neither
    // constant nor replicate.
    const bool warns = job.caller == Caller::Nearest ? !sixOrOne && !job.noRoi : !sixOrOne;
    if (warns) out.status = StatusNoOverlap;
  }
  // Example: first 3 and last 7 give 5 rows.
  out.rows = got == 1 ? int64_t{last} - first + 1 : 0;
  out.spans = table;
  out.outerSpans = nullptr;
  out.outerFirstRow = out.outerLastRow = 0;
  out.outerRows = 0;

  // The outer table, behind the main table's rows as first found.
  if (out.outer) {
    // The outer table starts after the rows as first found. The query sizes with that same count,
    // so the offsets agree.
    WarpSpan* outerTable = table != nullptr ? table + out.rows : nullptr;
    int32_t oFirst = -1, oLast = -2;
    int32_t oGot = BoxRows(outerBox, dstRect, out.forward, out.inverse, outerTable, &oFirst,
                           &oLast, quad);
    if (oGot == -2) return StatusCoefficientError;
    bool degenerateOther = false;
    if (oGot == -1) {
      // A degenerate outer image is kept only for constant or replicate without an ROI. It is then
      // clipped as convex, unless the box is flat.
      if (!(sixOrOne && job.noRoi)) return StatusCoefficientError;
      // Taken as convex.
      oGot = outerBox[0] < outerBox[2] && outerBox[1] < outerBox[3] &&
                     ClipQuadRowSpans(quad, dstRect, QuadOrientation(quad), outerTable, &oFirst,
                                      &oLast) != 0
                 ? 1
                 : 0;
      // For replicate, the outer table is then treated as empty.
      degenerateOther = kind != WarpBorderConstant;
    }
    out.outerSpans = outerTable;
    if (degenerateOther || oGot != 1) {
      out.outerFirstRow = -1;
      out.outerLastRow = -2;
      // This overwrites any earlier status, including truncation. Only a non-constant kind that is
      // not degenerate warns.
      out.status = degenerateOther || kind == WarpBorderConstant ? StatusOk : StatusNoOverlap;
      // An empty outer table empties the main one: its rows must lie within
      // the outer table's, which the kernels rely on.
      first = -1;
      last = -2;
    } else {
      out.outerFirstRow = oFirst;
      out.outerLastRow = oLast;
      out.outerRows = int64_t{oLast} - oFirst + 1;
      out.status = StatusOk;
      if (last >= first) {
        // Example: main rows 2..9 and outer rows 4..8 advance spans by 2 and narrow the range to
        // 4..8.
        if (oFirst > first) out.spans = table != nullptr ? table + (oFirst - first) : nullptr;
        first = first > oFirst ? first : oFirst;
        last = last < oLast ? last : oLast;
      }
    }
  }
  out.firstRow = first;
  out.lastRow = last;
  return out.status;
}

EngineStatus Build(Caller caller, EngineSize srcSize, EngineRect srcRoi, EngineSize dstSize,
                   int32_t dataType, const double* coeffs, int32_t direction, int32_t channels,
                   double valueB, double valueC, int32_t borderType, const double* borderValue,
                   int32_t smoothEdge, void* specBlock, const void* initBuffer) {
  // The check order sets which error wins when several arguments are bad. The border comes first,
  // and the single-pixel size check comes late.
  const int32_t kind = KindOf(borderType);
  if (kind < 0) return StatusBorderError;
  if (specBlock == nullptr || coeffs == nullptr) return StatusNullPointer;
  if (srcSize.width < 1 || srcSize.height < 1 || dstSize.width < 1 || dstSize.height < 1)
    return StatusSizeError;
  const bool noRoi = IsDefaultRoi(srcRoi);
  if (!noRoi) {
    const EngineStatus s = CheckRoi(srcSize, srcRoi);
    if (s != StatusOk) return s;
  }
  if (!DataTypeTaken(dataType)) return StatusDataTypeError;
  if (direction != 0 && direction != 1) return StatusDirectionError;
  if (kind == WarpBorderConstant && borderValue == nullptr) return StatusNullPointer;
  if (channels != 1 && channels != 3 && channels != 4) return StatusChannelCountError;
  if (smoothEdge != 0 && (kind == WarpBorderReplicate || kind == WarpBorderConstant))
    return StatusUnsupportedMode;
  if (caller == Caller::Cubic && initBuffer == nullptr) return StatusNullPointer;
  // A width or height of 1 passes the first size check but is refused here, after the other
  // checks.
  if (srcSize.width == 1 || srcSize.height == 1) return StatusSizeError;
  if (CoefficientsDegenerate(coeffs)) return StatusCoefficientError;

  const int32_t interpolation = caller == Caller::Nearest  ? WarpInterpolationNearest
                                : caller == Caller::Linear ? WarpInterpolationLinear
                                                           : WarpInterpolationCubic;
  auto* spec = static_cast<WarpSpec*>(specBlock);
  // The tables follow the WarpSpec, so the block must be as large as the query reported.
  __builtin_memset(static_cast<void*>(spec), 0, sizeof(WarpSpec));
  const Job job{caller, interpolation, srcSize, dstSize, srcRoi, noRoi, borderType, coeffs,
                direction};
  Outcome o;
  const EngineStatus s = RunSetup(job, static_cast<uint8_t*>(specBlock) + sizeof(WarpSpec), o);
  // Only negative statuses abort. Warnings still fill the spec.
  if (s < 0) return s;

  spec->srcWidth = srcSize.width;
  spec->srcHeight = srcSize.height;
  spec->srcRoiX = static_cast<int32_t>(o.region[0]);
  spec->srcRoiY = static_cast<int32_t>(o.region[1]);
  // The stored ROI is the clamped region, not the one given.
  spec->srcRoiWidth = static_cast<int32_t>(o.region[2] - o.region[0] + 1);
  spec->srcRoiHeight = static_cast<int32_t>(o.region[3] - o.region[1] + 1);
  spec->dstWidth = dstSize.width;
  spec->dstHeight = dstSize.height;
  spec->direction = direction;
  spec->transformKind = WarpTransformPerspective;
  spec->dataType = dataType;
  spec->interpolation = interpolation;
  // The spec stores the inverse whatever the direction was.
  for (int i = 0; i < 9; ++i) spec->coeffs[i] = o.inverse[i];
  spec->outerFirstRow = o.outerFirstRow;
  spec->outerLastRow = o.outerLastRow;
  spec->firstRow = o.firstRow;
  spec->lastRow = o.lastRow;
  spec->smoothEdge = smoothEdge;
  if (caller == Caller::Cubic) {
    spec->cubicB = valueB;
    spec->cubicC = valueC;
  }
  spec->borderType = o.borderType;
  spec->channels = channels;
  spec->outerSpans = o.outerSpans;
  spec->spans = o.spans;
  // Of the warnings, only NoOverlap is kept. A truncation is returned but not stored.
  spec->storedWarning = o.status == StatusNoOverlap ? StatusNoOverlap : StatusOk;
  spec->roiGiven = noRoi ? 0 : 1;
  if (caller == Caller::Nearest) spec->rangeTestRows = 0;
  // This uses the kind after the rewrite, so a constant border turned transparent copies no
  // values.
  if (o.kind == WarpBorderConstant)
    for (int32_t i = 0; i < channels; ++i) spec->borderValue[i] = borderValue[i];
  if (smoothEdge != 0) {
    // With smooth edges, the spec keeps the region's destination quad and its orientation.
    PerspectiveIntRectToQuad(o.forward, o.region, spec->dstQuad);
    spec->orientation = QuadOrientation(spec->dstQuad);
  }
  return o.status;
}

}  // namespace

EngineStatus WarpPerspectiveQuerySizes(EngineSize srcSize, EngineRect srcRoi, EngineSize dstSize,
                                       int32_t dataType, const double* coeffs,
                                       int32_t interpolation, int32_t direction,
                                       int32_t borderType, int32_t* specSize, int32_t* initSize) {
  if (KindOf(borderType) < 0) return StatusBorderError;
  if (specSize == nullptr || initSize == nullptr || coeffs == nullptr) return StatusNullPointer;
  if (srcSize.width < 1 || srcSize.height < 1 || dstSize.width < 1 || dstSize.height < 1)
    return StatusSizeError;
  const bool noRoi = IsDefaultRoi(srcRoi);
  if (!noRoi) {
    const EngineStatus s = CheckRoi(srcSize, srcRoi);
    if (s != StatusOk) return s;
  }
  if (!DataTypeTaken(dataType)) return StatusDataTypeError;
  if (interpolation != WarpInterpolationNearest && interpolation != WarpInterpolationLinear &&
      interpolation != WarpInterpolationCubic)
    return StatusInterpolationError;
  if (direction != 0 && direction != 1) return StatusDirectionError;
  if (srcSize.width == 1 || srcSize.height == 1) return StatusSizeError;
  if (CoefficientsDegenerate(coeffs)) return StatusCoefficientError;

  const Job job{Caller::Query, interpolation, srcSize, dstSize, srcRoi, noRoi, borderType, coeffs,
                direction};
  Outcome o;
  const EngineStatus s = RunSetup(job, nullptr, o);
  if (s < 0) return s;
  // 336 header bytes, then per table 8 bytes a row (an empty table counting
  // one) and 16 more.
  int64_t size = 352 + 8 * (o.rows > 0 ? o.rows : 1);
  if (o.outer) size += 16 + 8 * (o.outerRows > 0 ? o.outerRows : 1);
  // Sizes that do not fit a positive int32 are refused.
  if (size >= 0x7FFFFFFF) return StatusSizeError;
  *specSize = static_cast<int32_t>(size);
  *initSize = 64;
  // A non-negative warning from RunSetup is returned together with the filled sizes.
  return s;
}

EngineStatus WarpPerspectiveInitNearest(EngineSize srcSize, EngineRect srcRoi, EngineSize dstSize,
                                        int32_t dataType, const double* coeffs,
                                        int32_t direction, int32_t channels, int32_t borderType,
                                        const double* borderValue, int32_t smoothEdge,
                                        void* spec) {
  // Nearest and linear pass zero cubic parameters, which Build ignores for them.
  return Build(Caller::Nearest, srcSize, srcRoi, dstSize, dataType, coeffs, direction, channels,
               0.0, 0.0, borderType, borderValue, smoothEdge, spec, nullptr);
}

EngineStatus WarpPerspectiveInitLinear(EngineSize srcSize, EngineRect srcRoi, EngineSize dstSize,
                                       int32_t dataType, const double* coeffs, int32_t direction,
                                       int32_t channels, int32_t borderType,
                                       const double* borderValue, int32_t smoothEdge,
                                       void* spec) {
  return Build(Caller::Linear, srcSize, srcRoi, dstSize, dataType, coeffs, direction, channels,
               0.0, 0.0, borderType, borderValue, smoothEdge, spec, nullptr);
}

EngineStatus WarpPerspectiveInitCubic(EngineSize srcSize, EngineRect srcRoi, EngineSize dstSize,
                                      int32_t dataType, const double* coeffs, int32_t direction,
                                      int32_t channels, double valueB, double valueC,
                                      int32_t borderType, const double* borderValue,
                                      int32_t smoothEdge, void* spec, void* initBuffer) {
  // Only the cubic builder needs initBuffer, and Build refuses a null one for it.
  return Build(Caller::Cubic, srcSize, srcRoi, dstSize, dataType, coeffs, direction, channels,
               valueB, valueC, borderType, borderValue, smoothEdge, spec, initBuffer);
}

KF_LEVEL_END
