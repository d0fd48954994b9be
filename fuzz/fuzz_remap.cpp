// libFuzzer target: RemapImage4x8 and the cells of the remap table.
//
// The bytes choose the processor level (forced, when the machine has it),
// then either an entry-point call with fuzzed sizes, ROI, steps, code and
// maps, or a direct call of any filled cell within the cells' preconditions,
// or a hand-written bilinear row (planar and unchecked ones included) with
// any points.
// Every buffer has exactly the bytes a call may touch; the gaps between
// rows are poisoned, and a call the entry point refuses gets every buffer
// poisoned, so a touch is a finding. After the call: a refused call wrote
// nothing, pixels whose map point lies outside the ROI (normal edges) or
// beyond the band (smooth) are unchanged, and a cell whose family has a
// model matches it bit for bit.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <array>
#include <memory>
#include <type_traits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "engine/core/status.h"
#include "engine/engine.h"
#include "engine/remap/linear.h"
#include "engine/remap/remap.h"
#include "tests/engine/level_testing.h"
#include "tests/engine/remap_harness.h"

namespace {

using namespace kf;
using namespace kf::testing;

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t U16() { return U8() | uint32_t{U8()} << 8; }
  uint32_t U32() { return U16() | U16() << 16; }
  int32_t Small(int lo, int hi) { return lo + static_cast<int32_t>(U8() % (hi - lo + 1)); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// `rows` rows of `rowBytes` bytes, `step` apart, in a block of exactly
// (rows - 1) x step + rowBytes bytes; the gaps are poisoned.
class Rows {
 public:
  Rows(int32_t rows, int32_t rowBytes, int32_t step)
      : rows_(rows), rowBytes_(rowBytes), step_(step),
        size_(static_cast<size_t>(rows - 1) * step + rowBytes),
        block_(static_cast<uint8_t*>(std::malloc(std::max<size_t>(size_, 1)))) {}
  ~Rows() {
    ASAN_UNPOISON_MEMORY_REGION(block_, size_);
    std::free(block_);
  }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  uint8_t* data() const { return block_; }
  size_t size() const { return size_; }
  void PoisonGaps() {
    for (int32_t r = 0; r + 1 < rows_; ++r)
      ASAN_POISON_MEMORY_REGION(block_ + static_cast<size_t>(r) * step_ + rowBytes_,
                                static_cast<size_t>(step_ - rowBytes_));
  }
  void PoisonAll() { ASAN_POISON_MEMORY_REGION(block_, size_); }
  void Unpoison() { ASAN_UNPOISON_MEMORY_REGION(block_, size_); }
  void Fill(Bytes& in) {
    for (size_t k = 0; k < size_; ++k) block_[k] = static_cast<uint8_t>(in.U8() ^ (k * 37));
  }

 private:
  int32_t rows_, rowBytes_, step_;
  size_t size_;
  uint8_t* block_;
};

// A coordinate biased toward the places that matter: bounds, band, halves,
// ulps around them, the source's last index, NaN, infinities; or raw bits.
template <class M>
M Coordinate(Bytes& in, int lo, int hi, int last) {
  const M inf = std::numeric_limits<M>::infinity();
  const M mlo = static_cast<M>(lo), mhi = static_cast<M>(hi);
  const uint8_t pick = in.U8();
  const M frac = static_cast<M>(in.U8()) / M(256);
  switch (pick % 24) {
    case 0: return mlo;
    case 1: return mhi;
    case 2: return std::nextafter(mlo, -inf);
    case 3: return std::nextafter(mhi, inf);
    case 4: return mlo - frac;
    case 5: return mhi + frac;
    case 6: return mlo - M(1);
    case 7: return mhi + M(1);
    case 8: return std::nextafter(mlo - M(1), -inf);
    case 9: return std::nextafter(mhi + M(1), inf);
    case 10: return static_cast<M>(last);
    case 11: return M(-0.0);
    case 12: return inf;
    case 13: return -inf;
    case 14: return std::numeric_limits<M>::quiet_NaN();
    case 15: return static_cast<M>(lo + (pick >> 5)) + M(0.5);
    case 16: return static_cast<M>(lo + (pick >> 5)) + std::nextafter(M(0.5), M(0));
    case 18: return std::nextafter(static_cast<M>(lo + (pick >> 5)), -inf);  // k - ulp
    case 19: return std::nextafter(static_cast<M>(lo + (pick >> 5)), inf);
    case 17: {
      const uint32_t bits = in.U32();
      float f;
      std::memcpy(&f, &bits, 4);
      return static_cast<M>(f);
    }
    default: return mlo + (mhi - mlo + M(2)) * frac - M(1);
  }
}

// Float samples equal bit for bit, or both NaN: which NaN an arithmetic
// family passes on from a NaN sample is not part of its results.
template <class S>
bool SameSamples(const uint8_t* a, const uint8_t* b, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    if (std::memcmp(a + k * sizeof(S), b + k * sizeof(S), sizeof(S)) == 0) continue;
    if constexpr (!std::is_floating_point_v<S>) {
      return false;
    } else {
      S u, v;
      std::memcpy(&u, a + k * sizeof(S), sizeof(S));
      std::memcpy(&v, b + k * sizeof(S), sizeof(S));
      if (!(std::isnan(u) && std::isnan(v))) return false;
    }
  }
  return true;
}

// Pixels whose point the cell must leave alone keep their bytes; a model,
// when the family has one, gives the same bytes everywhere.
template <class S, class M>
void CheckCell(int level, int group, int row, int column, const RemapCellArgs& args,
               const std::vector<uint8_t>& before, const Rows& dst, int pixelBytes) {
  for (int32_t i = 0; i < args.dstHeight; ++i)
    for (int32_t j = 0; j < args.dstWidth; ++j) {
      const M x = ModelMapValue<M>(args, true, i, j), y = ModelMapValue<M>(args, false, i, j);
      if (ModelClassify(level, group, args, x, y) != ModelPointClass::Beyond) continue;
      const size_t at = static_cast<size_t>(i) * args.dstStep + static_cast<size_t>(j) * pixelBytes;
      if (std::memcmp(dst.data() + at, before.data() + at, pixelBytes) != 0) {
        std::fprintf(stderr, "level %d group %d row %d column %d: pixel (%d, %d) written\n", level,
                     group, row, column, j, i);
        std::abort();
      }
    }
  const RemapFamilyModel* family = FindRemapModel(column, group);
  if (family == nullptr) return;
  std::vector<uint8_t> expected = before;
  RemapCellArgs m = args;
  m.dst = expected.data();
  family->model(level, group, row, m);
  for (int32_t i = 0; i < args.dstHeight; ++i) {
    const size_t at = static_cast<size_t>(i) * args.dstStep;
    if (!SameSamples<S>(dst.data() + at, expected.data() + at,
                        static_cast<size_t>(args.dstWidth) * pixelBytes / sizeof(S))) {
      std::fprintf(stderr, "level %d group %d row %d column %d: row %d differs from the model\n",
                   level, group, row, column, i);
      std::abort();
    }
  }
}

template <class M>
void FillMap(Rows& map, int32_t width, int32_t rows, int32_t step, Bytes& in, int lo, int hi,
             int last) {
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < width; ++j) {
      const M v = Coordinate<M>(in, lo, hi, last);
      std::memcpy(map.data() + static_cast<size_t>(i) * step + static_cast<size_t>(j) * sizeof(M),
                  &v, sizeof(M));
    }
}

// The entry point with fuzzed arguments.
void FuzzEntry(int level, Bytes& in) {
  const EngineSize srcSize{in.Small(-1, 24), in.Small(-1, 24)};
  EngineRect roi{in.Small(-2, 26), in.Small(-2, 26), in.Small(-1, 30), in.Small(-1, 30)};
  const EngineSize dstSize{in.Small(-1, 20), in.Small(-1, 12)};
  static const int32_t kCodes[] = {1, 2, 4, 6, 16, 0, 3, 5, 8, 17};
  int32_t code = kCodes[in.U8() % 10];
  if (in.U8() & 1) code |= static_cast<int32_t>(RemapSmoothEdge);
  // Steps: mostly the row bytes plus a gap; now and then zero or negative.
  auto step = [&](int32_t rowBytes) {
    const uint8_t k = in.U8();
    if (k < 8) return k % 2 ? 0 : -4;
    return std::max(rowBytes, 1) + 4 * (k % 4);
  };
  const int32_t srcStep = step(4 * std::max(srcSize.width, 0));
  const int32_t dstStep = step(4 * std::max(dstSize.width, 0));
  const int32_t xStep = step(4 * std::max(dstSize.width, 0));
  const int32_t yStep = step(4 * std::max(dstSize.width, 0));
  const uint8_t nulls = in.U8();

  const int32_t sh = std::max(srcSize.height, 1), dh = std::max(dstSize.height, 1);
  Rows src(sh, 4 * std::max(srcSize.width, 1), std::max(srcStep, 4 * std::max(srcSize.width, 1)));
  Rows dst(dh, 4 * std::max(dstSize.width, 1), std::max(dstStep, 4 * std::max(dstSize.width, 1)));
  Rows xm(dh, 4 * std::max(dstSize.width, 1), std::max(xStep, 4 * std::max(dstSize.width, 1)));
  Rows ym(dh, 4 * std::max(dstSize.width, 1), std::max(yStep, 4 * std::max(dstSize.width, 1)));
  src.Fill(in);
  dst.Fill(in);
  const int lo = std::max(roi.x, 0), hi = std::max(lo, std::min(roi.x + roi.width, srcSize.width) - 1);
  const int loY = std::max(roi.y, 0),
            hiY = std::max(loY, std::min(roi.y + roi.height, srcSize.height) - 1);
  FillMap<float>(xm, std::max(dstSize.width, 1), dh, std::max(xStep, 4 * std::max(dstSize.width, 1)),
                 in, lo, hi, srcSize.width - 1);
  FillMap<float>(ym, std::max(dstSize.width, 1), dh, std::max(yStep, 4 * std::max(dstSize.width, 1)),
                 in, loY, hiY, srcSize.height - 1);

  const uint8_t* srcP = (nulls & 0x1F) == 1 ? nullptr : src.data();
  uint8_t* dstP = (nulls & 0x1F) == 2 ? nullptr : dst.data();
  const float* xP = (nulls & 0x1F) == 3 ? nullptr : reinterpret_cast<const float*>(xm.data());
  const float* yP = (nulls & 0x1F) == 4 ? nullptr : reinterpret_cast<const float*>(ym.data());
  const EngineRect callers = roi;
  const RemapSelection s = RemapSelect(srcP, srcSize, srcStep, roi, xP, xStep, yP, yStep, dstP,
                                       dstStep, dstSize, code);
  const std::vector<uint8_t> before(dst.data(), dst.data() + dst.size());
  const bool runs = s.status == StatusOk;
  if (runs) {
    src.PoisonGaps();
    dst.PoisonGaps();
    xm.PoisonGaps();
    ym.PoisonGaps();
  } else {
    src.PoisonAll();
    dst.PoisonAll();
    xm.PoisonAll();
    ym.PoisonAll();
  }
  const EngineStatus st =
      RemapImage4x8(srcP, srcSize, srcStep, roi, xP, xStep, yP, yStep, dstP, dstStep, dstSize, code);
  src.Unpoison();
  dst.Unpoison();
  xm.Unpoison();
  ym.Unpoison();
  if (std::memcmp(&callers, &roi, sizeof roi) != 0) std::abort();
  if (st != s.status) {
    std::fprintf(stderr, "status %d, selection says %d\n", st, s.status);
    std::abort();
  }
  if (!runs) {
    if (std::memcmp(before.data(), dst.data(), dst.size()) != 0) {
      std::fprintf(stderr, "a refused call wrote\n");
      std::abort();
    }
    return;
  }
  CheckCell<uint8_t, float>(level, s.group, s.row, s.column, s.args, before, dst, 4);
}

// Any filled cell, called directly within its preconditions. With `warp`:
// a normal cubic 8u, 16u or 32f cell of C1, C3 or C4 (row loops over the rows
// the affine warp calls) with the warp's region, one pixel beyond the image.
void FuzzCell(int level, Bytes& in, bool warp, bool wide) {
  // Lanczos cells also get sources below 6 x 6 (every point then takes the
  // clamped path) and up to 40 wide (interior and edge columns in one row).
  static constexpr int kMinSide[RemapColumnCount] = {1, 2, 4, 4, 1};
  static constexpr int kMaxSide[RemapColumnCount] = {20, 20, 20, 20, 40};
  static constexpr int kWarpRows[] = {RemapRow8uC1,  RemapRow8uC3,  RemapRow8uC4,
                                      RemapRow16uC1, RemapRow16uC3, RemapRow16uC4,
                                      RemapRow32fC1, RemapRow32fC3, RemapRow32fC4};
  const RemapLevelTable& table = RemapKernelTableForTesting(level);
  const int group = warp ? RemapGroupNormal : in.U8() & 1;
  const int column = warp ? RemapColumnCubic : in.U8() % RemapColumnCount;
  int row = warp ? kWarpRows[in.U8() % 9] : in.U8() % RemapRowCount;
  RemapRowShape shape;
  if (!RemapRowShapeOf(row, &shape)) {  // a null row: the entry point's row instead
    row = RemapRow8uC4;
    RemapRowShapeOf(row, &shape);
  }
  const RemapKernelFn cell = table.cell[group][row][column];
  if (cell == nullptr) {
    std::fprintf(stderr, "level %d group %d row %d column %d: a filled row holds no cell\n", level,
                 group, row, column);
    std::abort();
  }
  const int w = in.Small(kMinSide[column], kMaxSide[column]);
  const int h = in.Small(kMinSide[column], kMaxSide[column]);
  int x0 = in.Small(0, w - 1), y0 = in.Small(0, h - 1);
  int x1 = in.Small(x0, w - 1), y1 = in.Small(y0, h - 1);
  if (warp) {
    x0 = y0 = -1;
    x1 = w;
    y1 = h;
  }
  // 0: nothing may be touched. Wide rows run past the distance the widest
  // rows fetch ahead, onto the offsets their prefetch kept.
  const int dw = wide ? in.Small(0, 160) : in.Small(0, 17), dh = in.Small(0, 9);
  const int pixelBytes = shape.stride * shape.sampleSize;
  const int mapBytes = shape.mapIsDouble ? 8 : 4;
  const int32_t srcStep = w * pixelBytes + shape.sampleSize * (in.U8() % 3);
  const int32_t dstStep = std::max(dw, 1) * pixelBytes + shape.sampleSize * (in.U8() % 3);
  const int32_t xStep = std::max(dw, 1) * mapBytes + mapBytes * (in.U8() % 2);
  const int32_t yStep = std::max(dw, 1) * mapBytes + mapBytes * (in.U8() % 2);
  const int rows = std::max(dh, 1);
  Rows src(h, w * pixelBytes, srcStep), dst(rows, std::max(dw, 1) * pixelBytes, dstStep);
  Rows xm(rows, std::max(dw, 1) * mapBytes, xStep), ym(rows, std::max(dw, 1) * mapBytes, yStep);
  src.Fill(in);
  dst.Fill(in);
  if (shape.mapIsDouble) {
    FillMap<double>(xm, std::max(dw, 1), rows, xStep, in, x0, x1, w - 1);
    FillMap<double>(ym, std::max(dw, 1), rows, yStep, in, y0, y1, h - 1);
  } else {
    FillMap<float>(xm, std::max(dw, 1), rows, xStep, in, x0, x1, w - 1);
    FillMap<float>(ym, std::max(dw, 1), rows, yStep, in, y0, y1, h - 1);
  }
  const RemapCellArgs args{src.data(), srcStep, dst.data(), dstStep, xm.data(), xStep, ym.data(),
                           yStep,      dw,      dh,         x0,      y0,        x1,    y1,
                           w - 1,      h - 1};
  const std::vector<uint8_t> before(dst.data(), dst.data() + dst.size());
  src.PoisonGaps();
  xm.PoisonGaps();
  ym.PoisonGaps();
  if (dw == 0 || dh == 0) {
    dst.PoisonAll();
    xm.PoisonAll();
    ym.PoisonAll();
  } else {
    dst.PoisonGaps();
  }
  CallRemapCell(cell, args);
  src.Unpoison();
  dst.Unpoison();
  xm.Unpoison();
  ym.Unpoison();
  if (dw == 0 || dh == 0) return;
  VisitRemapRowTypes(row, [&](auto s, auto m) {
    CheckCell<decltype(s), decltype(m)>(level, group, row, column, args, before, dst, pixelBytes);
  });
}


// ---- Hand-written bilinear rows, called directly ------------------------------

template <class S>
struct LinearRows {
  using Row = void (*)(const S*, int32_t, S*, const float*, const float*, int32_t, int32_t,
                       int32_t, int32_t, int32_t);
  using Unchecked = void (*)(const S*, int32_t, S*, const float*, const float*, int32_t,
                             int32_t, int32_t);
  using PlanarRow = void (*)(const void* const*, int32_t, void* const*, const float*,
                             const float*, int32_t, int32_t, int32_t, int32_t, int32_t);
  using PlanarUnchecked = void (*)(const void* const*, int32_t, void* const*, const float*,
                                   const float*, int32_t, int32_t, int32_t);
  Row row[4];
  Unchecked unchecked[4];
  PlanarRow planar[2];
  PlanarUnchecked planarUnchecked[2];
};
#define KF_FUZZ_ROWS_OF(ns, T)                                                              \
  {{&ns::RemapRowLinear_##T##_C1, &ns::RemapRowLinear_##T##_C3, &ns::RemapRowLinear_##T##_C4, \
    &ns::RemapRowLinear_##T##_AC4},                                                         \
   {&ns::RemapRowLinearUnchecked_##T##_C1, &ns::RemapRowLinearUnchecked_##T##_C3,           \
    &ns::RemapRowLinearUnchecked_##T##_C4, &ns::RemapRowLinearUnchecked_##T##_AC4},         \
   {&ns::RemapRowLinear_##T##_P3, &ns::RemapRowLinear_##T##_P4},                            \
   {&ns::RemapRowLinearUnchecked_##T##_P3, &ns::RemapRowLinearUnchecked_##T##_P4}}
#define KF_FUZZ_ROWS(T)                                                                     \
  {KF_FUZZ_ROWS_OF(l0, T), KF_FUZZ_ROWS_OF(l1, T), KF_FUZZ_ROWS_OF(l2, T),                  \
   KF_FUZZ_ROWS_OF(l3, T), KF_FUZZ_ROWS_OF(l4, T), KF_FUZZ_ROWS_OF(l5, T)}

// One row of one layout (C1, C3, C4, AC4, P3, P4), checked or not; the
// samples of each plane (or the interleaved source) in exactly-sized blocks
// with poisoned gaps. Returns the destination samples, 4 per pixel.
template <class S>
std::vector<S> RunLinearRow(int level, int layout, bool checked, int w, int h,
                            const std::vector<uint8_t>& fill, const std::vector<float>& xs,
                            const std::vector<float>& ys, int x0, int y0, int x1, int y1,
                            int32_t gap) {
  static const LinearRows<uint8_t> k8u[6] = KF_FUZZ_ROWS(8u);
  static const LinearRows<uint16_t> k16u[6] = KF_FUZZ_ROWS(16u);
  static const LinearRows<float> k32f[6] = KF_FUZZ_ROWS(32f);
  const LinearRows<S>* kRows;
  if constexpr (std::is_same_v<S, uint8_t>) kRows = k8u;
  else if constexpr (std::is_same_v<S, uint16_t>) kRows = k16u;
  else kRows = k32f;
  static constexpr int kStride[6] = {1, 3, 4, 4, 1, 1}, kPlanes[6] = {1, 1, 1, 1, 3, 4};
  const int stride = kStride[layout], planes = kPlanes[layout];
  const int width = static_cast<int>(xs.size());
  const int32_t rowBytes = static_cast<int32_t>(w * stride * sizeof(S));
  const int32_t step = rowBytes + gap * static_cast<int32_t>(sizeof(S));
  std::vector<std::unique_ptr<Rows>> src, dst;
  std::vector<const void*> sp;
  std::vector<void*> dp;
  size_t k = 0;
  for (int p = 0; p < planes; ++p) {
    src.push_back(std::make_unique<Rows>(h, rowBytes, step));
    dst.push_back(std::make_unique<Rows>(1, static_cast<int32_t>(width * stride * sizeof(S)),
                                         static_cast<int32_t>(width * stride * sizeof(S))));
    // Sample bytes from the input, the same for every layout.
    for (int r = 0; r < h; ++r)
      for (int32_t b = 0; b < rowBytes; ++b)
        src[p]->data()[static_cast<size_t>(r) * step + b] = fill[(k++) % fill.size()];
    std::memset(dst[p]->data(), 0x5A, dst[p]->size());
    if constexpr (std::is_same_v<S, float>) {
      // Finite samples, so that a weight of 0 gives 0 (infinities are
      // another test's business).
      for (int r = 0; r < h; ++r)
        for (int c = 0; c < w * stride; ++c) {
          float* v = reinterpret_cast<float*>(src[p]->data() + static_cast<size_t>(r) * step) + c;
          if (!std::isfinite(*v)) *v = 1.0f;
        }
    }
    src[p]->PoisonGaps();
    sp.push_back(src[p]->data());
    dp.push_back(dst[p]->data());
  }
  const LinearRows<S>& rows = kRows[level];
  if (layout < 4) {
    const S* s = reinterpret_cast<const S*>(sp[0]);
    S* d = reinterpret_cast<S*>(dp[0]);
    if (checked)
      rows.row[layout](s, step, d, xs.data(), ys.data(), width, x0, y0, x1, y1);
    else
      rows.unchecked[layout](s, step, d, xs.data(), ys.data(), width, x1, y1);
  } else if (checked) {
    rows.planar[layout - 4](sp.data(), step, dp.data(), xs.data(), ys.data(), width, x0, y0, x1, y1);
  } else {
    rows.planarUnchecked[layout - 4](sp.data(), step, dp.data(), xs.data(), ys.data(), width, x1, y1);
  }
  std::vector<S> out(static_cast<size_t>(width) * 4);
  for (int j = 0; j < width; ++j)
    for (int c = 0; c < 4; ++c) {
      const int p = planes > 1 ? c : 0;
      if (c >= std::max(stride, planes)) {
        std::memset(&out[static_cast<size_t>(j) * 4 + c], 0x5A, sizeof(S));
        continue;
      }
      std::memcpy(&out[static_cast<size_t>(j) * 4 + c],
                  dst[p]->data() + (static_cast<size_t>(j) * stride + (planes > 1 ? 0 : c)) * sizeof(S),
                  sizeof(S));
    }
  for (auto& r : src) r->Unpoison();
  return out;
}

// A point the row must leave alone: outside the ROI (checked), or whose
// block would leave the source (unchecked).
bool LinearRowSkips(bool checked, float x, float y, int x0, int y0, int x1, int y1) {
  if (checked)
    return !(x >= static_cast<float>(x0) && x <= static_cast<float>(x1) &&
             y >= static_cast<float>(y0) && y <= static_cast<float>(y1));
  auto ok = [](float v, int last) {
    return last < 1 ? v == 0.f : (v > -1.f && v < static_cast<float>(last + 1));
  };
  return !ok(x, x1) || !ok(y, y1);
}

template <class S>
void FuzzLinearRowsOf(int level, Bytes& in) {
  const int layout = in.U8() % 6;
  const bool checked = in.U8() & 1;
  const int w = in.Small(1, 12), h = in.Small(1, 8);
  const int x0 = checked ? in.Small(0, w - 1) : 0, y0 = checked ? in.Small(0, h - 1) : 0;
  const int x1 = checked ? in.Small(x0, w - 1) : w - 1, y1 = checked ? in.Small(y0, h - 1) : h - 1;
  const int width = in.Small(0, 13);
  const int32_t gap = in.U8() % 3;
  std::vector<float> xs(width), ys(width);
  for (int j = 0; j < width; ++j) {
    xs[j] = Coordinate<float>(in, x0, x1, w - 1);
    ys[j] = Coordinate<float>(in, y0, y1, h - 1);
  }
  std::vector<uint8_t> fill(64);
  for (auto& b : fill) b = in.U8();
  const std::vector<S> out =
      RunLinearRow<S>(level, layout, checked, w, h, fill, xs, ys, x0, y0, x1, y1, gap);
  for (int j = 0; j < width; ++j) {
    const bool skip = LinearRowSkips(checked, xs[j], ys[j], x0, y0, x1, y1);
    for (int c = 0; c < 4; ++c) {
      uint8_t untouched[sizeof(S)];
      std::memset(untouched, 0x5A, sizeof(S));
      if ((skip || c >= (layout == 0 ? 1 : layout == 1 || layout == 4 || layout == 3 ? 3 : 4)) &&
          std::memcmp(&out[static_cast<size_t>(j) * 4 + c], untouched, sizeof(S)) != 0) {
        std::fprintf(stderr, "level %d linear row layout %d checked %d: pixel %d sample %d written\n",
                     level, layout, checked, j, c);
        std::abort();
      }
    }
  }
}

void FuzzLinearRows(int level, Bytes& in) {
  switch (in.U8() % 3) {
    case 0: FuzzLinearRowsOf<uint8_t>(level, in); break;
    case 1: FuzzLinearRowsOf<uint16_t>(level, in); break;
    default: FuzzLinearRowsOf<float>(level, in); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  int level = in.U8() % kLevelCount;
  while (level > 0 && !MachineHasLevel(level)) --level;
  const uint8_t mode = in.U8();
  if ((mode & 3) == 0) {
    if (!ForceCpuLevel(level)) return 0;
    FuzzEntry(level, in);
  } else if ((mode & 3) == 3) {
    FuzzLinearRows(level, in);
  } else {
    FuzzCell(level, in, (mode & 0x1C) == 0x1C, (mode & 0xE0) == 0xE0);
  }
  return 0;
}
