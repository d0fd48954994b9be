/*
 * Runs each kernel cell of the per-level remap tables on random data and checks it against a
 * family model and, when given, a reference. ForEachRemapCell visits each non-null cell of the
 * levels this machine has, under emulation keeping the 8u C4 row but one in five other cells, and
 * returns a note naming skipped levels. CheckRemapCell lays each buffer out as guarded rows,
 * poisons the guards under the address sanitizer only during the cell's call, then runs the model
 * on a copy of the old destination. The cell must match the model byte for byte, leave guards and
 * any AC4 fourth sample alone, and stay within a bound of the reference.
 */
#include "tests/engine/remap_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "tests/engine/level_testing.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KF_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KF_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Without the sanitizer the arguments are evaluated and dropped, so both builds compile the same
// calls.
#define KF_POISON(p, n) ((void)(p), (void)(n))
#define KF_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kf::testing {

namespace {

// Smallest source side drawn for each column; CheckRemapCell raises it to at least 2 and draws
// sides from it up to 9.
constexpr int kMinSourceSide[RemapColumnCount] = {1, 2, 4, 4, 6};
constexpr int kGuard = 16;  // bytes after every row (and before the first)

// A buffer of rows with guard bytes between and around them; under the
// address sanitizer the guards are poisoned, so any read of them is caught.
struct GuardedRows {
  std::vector<uint8_t> bytes;
  // Distance between row starts: the row's bytes plus an extra gap that is itself a guard.
  int32_t step = 0;
  int rows = 0;
  int rowBytes = 0;
  uint8_t* first() { return bytes.data() + kGuard; }
  void Make(int rowCount, int bytesPerRow, int extra, std::mt19937& rng) {
    rows = rowCount;
    rowBytes = bytesPerRow;
    step = bytesPerRow + extra;
    // Leading guard, rows step apart, trailing guard: 3 rows of 12 bytes with extra 8 give step 20
    // and 16 + 60 + 16 = 92 bytes.
    bytes.assign(kGuard + static_cast<size_t>(step) * rows + kGuard, 0);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  }
  void Poison() {
    KF_POISON(bytes.data(), kGuard);
    for (int r = 0; r < rows; ++r)
      KF_POISON(first() + static_cast<size_t>(r) * step + rowBytes, step - rowBytes);
    KF_POISON(first() + static_cast<size_t>(rows) * step, kGuard);
  }
  // Must run before the harness reads the buffer again, since the guard comparison reads every
  // byte.
  void Unpoison() { KF_UNPOISON(bytes.data(), bytes.size()); }
};

// Writes perRow samples into each row with memcpy, so rows need not be aligned for S; integers
// take random bits, floating values are uniform in [-100, 100).
template <class S>
void FillSamples(GuardedRows& g, int perRow, std::mt19937& rng) {
  for (int r = 0; r < g.rows; ++r) {
    for (int k = 0; k < perRow; ++k) {
      S v;
      if constexpr (std::is_integral_v<S>) {
        v = static_cast<S>(rng());
      } else {
        std::uniform_real_distribution<double> d(-100.0, 100.0);
        v = static_cast<S>(d(rng));
      }
      std::memcpy(g.first() + static_cast<size_t>(r) * g.step + k * sizeof(S), &v, sizeof(S));
    }
  }
}

// One coordinate from the menu: ROI interior, integers, halves, bounds and
// one ulp around them, band points, the last source index, -0.0, infinities,
// NaN, far outside.
// With `interior`, most points fall inside the ROI, so that whole vectors
// of points take a cell's inside path together.
template <class M>
M MenuCoordinate(std::mt19937& rng, int lo, int hi, int last, bool interior) {
  const M inf = std::numeric_limits<M>::infinity();
  const M mlo = static_cast<M>(lo), mhi = static_cast<M>(hi);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // With interior, 15 draws in 16 fall uniformly between lo and hi; otherwise picks 27 to 33 also
  // reach the default, so some menu draws land inside too.
  if (interior && rng() % 16 != 0) return static_cast<M>(lo + unit(rng) * (hi - lo));
  const int pick = static_cast<int>(rng() % 34);
  // A random integer from lo to hi inclusive, for the integer and half picks.
  const int k = lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1));
  switch (pick) {
    case 0: return static_cast<M>(k);
    case 1: return static_cast<M>(k) + M(0.5);
    case 2: return mlo;
    case 3: return mhi;
    // Cases 4 to 7 and 12 to 15 sit one ulp either side of the bounds and of one past them.
    case 4: return std::nextafter(mlo, -inf);
    case 5: return std::nextafter(mhi, inf);
    case 6: return std::nextafter(mlo, inf);
    case 7: return std::nextafter(mhi, -inf);
    case 8: return mlo - M(0.5);
    case 9: return mhi + M(0.5);
    case 10: return mlo - M(1);
    case 11: return mhi + M(1);
    case 12: return std::nextafter(mlo - M(1), -inf);
    case 13: return std::nextafter(mhi + M(1), inf);
    case 14: return std::nextafter(mlo - M(1), inf);
    case 15: return std::nextafter(mhi + M(1), -inf);
    case 16: return static_cast<M>(last);
    case 17: return M(-0.0);
    case 18: return inf;
    case 19: return -inf;
    case 20: return std::numeric_limits<M>::quiet_NaN();
    case 21: return (rng() & 1) ? M(1e6) : M(-1e6);
    case 22: return mlo - static_cast<M>(unit(rng));
    case 23: return mhi + static_cast<M>(unit(rng));
    // Just under k + 0.5 and just under k, where rounding to the nearest pixel turns.
    case 24: return static_cast<M>(k) + std::nextafter(M(0.5), M(0));
    case 25: return std::nextafter(static_cast<M>(k), -inf);
    case 26: return static_cast<M>(last) + M(1);
    default: return static_cast<M>(lo + unit(rng) * (hi - lo));
  }
}

template <class M>
void FillMap(GuardedRows& g, int width, std::mt19937& rng, int lo, int hi, int last,
             bool interior) {
  for (int r = 0; r < g.rows; ++r)
    for (int j = 0; j < width; ++j) {
      const M v = MenuCoordinate<M>(rng, lo, hi, last, interior);
      std::memcpy(g.first() + static_cast<size_t>(r) * g.step + j * sizeof(M), &v, sizeof(M));
    }
}

template <class S>
double SampleAt(const uint8_t* p) {
  S v;
  std::memcpy(&v, p, sizeof(S));
  return static_cast<double>(v);
}

}  // namespace

// Builds a name such as "level 1 RemapLinearSmooth_8u_C4 (row r)"; rows whose info type is
// negative get no type and layout suffix.
std::string Describe(const RemapCellId& id) {
  static const char* const kTypes[] = {"8u", "16u", "16s", "32f", "64f"};
  static const char* const kLayouts[] = {"C1", "C3", "C4", "AC4"};
  static const char* const kMethods[] = {"Nearest", "Linear", "Cubic", "CatmullRom", "Lanczos"};
  std::ostringstream s;
  const RemapRowInfo info = kRemapRowInfo[id.row];
  s << "level " << id.level << " Remap" << kMethods[id.column]
    << (id.group == RemapGroupSmooth ? "Smooth" : "");
  if (info.type >= 0) s << "_" << kTypes[info.type] << "_" << kLayouts[info.layout];
  s << " (row " << id.row << ")";
  return s.str();
}

std::string ForEachRemapCell(const std::function<void(const RemapCellId&)>& fn) {
  std::string skipped;
  const bool sample = RemapRunsEmulated();
  int counter = 0;
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) {
      skipped += " " + std::to_string(level);
      continue;
    }
    const RemapLevelTable& table = RemapKernelTableForTesting(level);
    for (int group = 0; group < RemapGroupCount; ++group)
      for (int row = 0; row < RemapRowCount; ++row)
        for (int column = 0; column < RemapColumnCount; ++column) {
          const RemapKernelFn cell = table.cell[group][row][column];
          if (cell == nullptr) continue;
          // The counter advances only under emulation and only for cells outside the 8u C4 row,
          // across all levels, so the 1st, 6th, 11th and so on of those run.
          if (sample && row != RemapRow8uC4 && (counter++ % 5) != 0) continue;
          fn(RemapCellId{level, group, row, column, cell});
        }
  }
  // Empty when every level ran, otherwise a note such as "processor lacks levels 2 3".
  return skipped.empty() ? skipped : "processor lacks levels" + skipped;
}

void CheckRemapCell(const RemapCellId& id, const RemapFamilyModel& family, std::mt19937& rng,
                    int cases) {
  RemapRowShape shape;
  ASSERT_TRUE(RemapRowShapeOf(id.row, &shape)) << Describe(id);
  const int pixelBytes = shape.stride * shape.sampleSize;
  const int mapBytes = shape.mapIsDouble ? 8 : 4;
  int failures = 0;
  // Stops drawing cases after three failures so one broken cell does not flood the log.
  for (int n = 0; n < cases && failures < 3; ++n) {
    const int minSide = std::max(2, kMinSourceSide[id.column]);
    // Sides run from minSide to 9: for column 4, 6 to 9.
    const int w = minSide + static_cast<int>(rng() % static_cast<unsigned>(10 - minSide));
    const int h = minSide + static_cast<int>(rng() % static_cast<unsigned>(10 - minSide));
    // ROIs one column or row wide and ROIs from column or row 0 turn up often.
    auto pickRoi = [&](int side, int& lo, int& hi) {
      // Kind 0 starts the range at 0, kind 1 makes it one wide; hi stays below side, so both
      // bounds are inclusive indices inside the source.
      const unsigned kind = rng() % 4;
      lo = kind == 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(side));
      hi = kind == 1 ? lo : lo + static_cast<int>(rng() % static_cast<unsigned>(side - lo));
    };
    int x0, x1, y0, y1;
    pickRoi(w, x0, x1);
    pickRoi(h, y0, y1);
    // Every other case: rows up to 40 pixels wide, mostly inside the ROI;
    // one in four up to 160, past the distance the widest rows fetch ahead.
    const bool interior = n % 2 == 1;
    const int dw = 1 + static_cast<int>(rng() % (interior ? (n % 4 == 3 ? 160 : 40) : 9));
    const int dh = 1 + static_cast<int>(rng() % 5);

    GuardedRows src, dst, xmap, ymap;
    // Source rows padded by 0, 8 or 16 bytes and by 0 to 3 samples: a step
    // that is not a whole number of pixels is legal for every cell.
    const int srcPad = static_cast<int>(rng() % 3) * 8 +
                       static_cast<int>(rng() % 4) * shape.sampleSize;
    src.Make(h, w * pixelBytes, srcPad, rng);
    // Destination rows always have an 8- or 16-byte gap, so a write past a row's end lands in a
    // guard.
    dst.Make(dh, dw * pixelBytes, 8 + static_cast<int>(rng() % 2) * 8, rng);
    xmap.Make(dh, dw * mapBytes, static_cast<int>(rng() % 2) * 8, rng);
    ymap.Make(dh, dw * mapBytes, static_cast<int>(rng() % 2) * 8, rng);
    VisitRemapRowTypes(id.row, [&](auto s, auto m) {
      using S = decltype(s);
      using M = decltype(m);
      FillSamples<S>(src, w * shape.stride, rng);
      FillSamples<S>(dst, dw * shape.stride, rng);
      FillMap<M>(xmap, dw, rng, x0, x1, w - 1, interior);
      FillMap<M>(ymap, dw, rng, y0, y1, h - 1, interior);
    });
    // Whole destination including guards before the call, for the guard, AC4 and reference checks.
    const std::vector<uint8_t> before = dst.bytes;

    // ROI bounds and source maxima are inclusive indices, hence w - 1 and h - 1.
    RemapCellArgs args{src.first(), src.step,  dst.first(), dst.step, xmap.first(), xmap.step,
                       ymap.first(), ymap.step, dw,         dh,       x0,           y0,
                       x1,          y1,        w - 1,       h - 1};
    // The model's copy of the old destination.
    GuardedRows expected = dst;
    RemapCellArgs modelArgs = args;
    modelArgs.dst = expected.first();

    // Guards are poisoned only around the cell's call; the model and the checks below read them
    // freely.
    src.Poison();
    dst.Poison();
    xmap.Poison();
    ymap.Poison();
    CallRemapCell(id.cell, args);
    src.Unpoison();
    dst.Unpoison();
    xmap.Unpoison();
    ymap.Unpoison();
    family.model(id.level, id.group, id.row, modelArgs);

    auto where = [&](int i, int j) {
      std::ostringstream s;
      s << Describe(id) << " case " << n << ": source " << w << "x" << h << " ROI (" << x0
        << ".." << x1 << ", " << y0 << ".." << y1 << "), pixel (" << j << ", " << i
        << ") map (";
      VisitRemapRowTypes(id.row, [&](auto, auto m) {
        using M = decltype(m);
        // Seventeen digits print any double so it reads back as the same value.
        s.precision(17);
        s << ModelMapValue<M>(args, true, i, j) << ", " << ModelMapValue<M>(args, false, i, j);
      });
      s << ")";
      return s.str();
    };

    // Guards (and everything between rows) untouched.
    bool guardsKept = true;
    // A byte is a pixel byte when its offset past the leading guard lies within dh rows and within
    // rowBytes of its row start; with step 24 and rowBytes 16, offset 20 is a gap.
    for (size_t k = 0; k < dst.bytes.size(); ++k) {
      const ptrdiff_t off = static_cast<ptrdiff_t>(k) - kGuard;
      const bool inRow = off >= 0 && off < static_cast<ptrdiff_t>(dst.step) * dh &&
                         off % dst.step < dst.rowBytes;
      if (!inRow && dst.bytes[k] != before[k]) guardsKept = false;
    }
    EXPECT_TRUE(guardsKept) << Describe(id) << " case " << n << ": wrote outside its rows";
    if (!guardsKept) ++failures;

    for (int i = 0; i < dh && failures < 3; ++i) {
      for (int j = 0; j < dw; ++j) {
        const size_t at = kGuard + static_cast<size_t>(i) * dst.step +
                          static_cast<size_t>(j) * pixelBytes;
        // The cell must equal the model byte for byte; the first mismatch in a row is reported and
        // the rest of that row skipped.
        if (std::memcmp(dst.bytes.data() + at, expected.bytes.data() + at, pixelBytes) != 0) {
          std::ostringstream got, want;
          for (int b = 0; b < pixelBytes; ++b) {
            got << std::hex << int(dst.bytes[at + b]) << ' ';
            want << std::hex << int(expected.bytes[at + b]) << ' ';
          }
          ADD_FAILURE() << where(i, j) << ": bytes " << got.str() << "model " << want.str();
          ++failures;
          break;
        }
        // Only AC4 rows write fewer samples than their stride; their fourth sample must still hold
        // the bytes from before the call, whatever the model did.
        if (shape.written < shape.stride &&
            std::memcmp(dst.bytes.data() + at + 3 * shape.sampleSize,
                        before.data() + at + 3 * shape.sampleSize, shape.sampleSize) != 0) {
          ADD_FAILURE() << where(i, j) << ": AC4 fourth sample written";
          ++failures;
          break;
        }
      }
    }

    // failures counts across all cases, so after any failure the remaining cases skip the
    // reference.
    if (family.reference == nullptr || failures) continue;
    const int per = shape.stride;
    // One double per sample, starting as the old destination, while refArgs points dst at the old
    // bytes.
    std::vector<double> ref(static_cast<size_t>(dw) * dh * per);
    // Largest magnitude over source and old destination, at least 1; floating bounds scale with
    // it, so float samples up to 100 allow tolerance32f times 100.
    double scale = 1;
    VisitRemapRowTypes(id.row, [&](auto s, auto) {
      using S = decltype(s);
      for (int i = 0; i < dh; ++i)
        for (int k = 0; k < dw * per; ++k)
          ref[(static_cast<size_t>(i) * dw * per) + k] =
              SampleAt<S>(before.data() + kGuard + static_cast<size_t>(i) * dst.step +
                          k * sizeof(S));
      for (int r = 0; r < h; ++r)
        for (int k = 0; k < w * per; ++k)
          scale = std::max(scale, std::fabs(SampleAt<S>(src.first() +
                                                        static_cast<size_t>(r) * src.step +
                                                        k * sizeof(S))));
      for (double v : ref) scale = std::max(scale, std::fabs(v));
    });
    RemapCellArgs refArgs = args;
    refArgs.dst = const_cast<uint8_t*>(before.data()) + kGuard;
    family.reference(id.group, id.row, refArgs, ref.data());
    VisitRemapRowTypes(id.row, [&](auto s, auto) {
      using S = decltype(s);
      // Integer samples may differ from the reference by 1.
      const double bound = std::is_integral_v<S> ? 1.0
                           : std::is_same_v<S, float> ? family.tolerance32f * scale
                                                       : family.tolerance64f * scale;
      for (int i = 0; i < dh && failures < 3; ++i)
        for (int k = 0; k < dw * per; ++k) {
          const double got = SampleAt<S>(dst.first() + static_cast<size_t>(i) * dst.step +
                                         k * sizeof(S));
          const double want = ref[static_cast<size_t>(i) * dw * per + k];
          if (std::isnan(want)) continue;  // the reference makes no claim
          // Written as a negated <= so a NaN result against a number counts as a failure.
          if (!(std::fabs(got - want) <= bound)) {
            ADD_FAILURE() << where(i, k / per) << " sample " << k % per << ": " << got
                          << ", reference " << want << " (bound " << bound << ")";
            ++failures;
            break;
          }
        }
    });
  }
}

}  // namespace kf::testing
