// libFuzzer target: RemapImage4x8 and the cells of the remap table.
//
// The bytes choose the processor level (forced, when the machine has it),
// then either an entry-point call with fuzzed sizes, ROI, steps, code and
// maps, or a direct call of any filled cell within the cells' preconditions.
// Every buffer has exactly the bytes a call may touch; the gaps between
// rows are poisoned, and a call the entry point refuses gets every buffer
// poisoned, so a touch is a finding. After the call: a refused call wrote
// nothing, pixels whose map point lies outside the ROI (normal edges) or
// beyond the band (smooth) are unchanged, and a cell whose family has a
// model matches it bit for bit.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/status.h"
#include "engine/engine.h"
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
    if (std::memcmp(dst.data() + at, expected.data() + at,
                    static_cast<size_t>(args.dstWidth) * pixelBytes) != 0) {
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
  const RemapKernelFn cell =
      runs ? RemapKernelTableForTesting(level).cell[s.group][s.row][s.column] : nullptr;
  const EngineStatus want = runs && cell == nullptr ? StatusNotImplemented : s.status;
  if (st != want) {
    std::fprintf(stderr, "status %d, selection says %d\n", st, want);
    std::abort();
  }
  if (cell == nullptr) {
    if (std::memcmp(before.data(), dst.data(), dst.size()) != 0) {
      std::fprintf(stderr, "a refused call wrote\n");
      std::abort();
    }
    return;
  }
  CheckCell<uint8_t, float>(level, s.group, s.row, s.column, s.args, before, dst, 4);
}

// Any filled cell, called directly within its preconditions.
void FuzzCell(int level, Bytes& in) {
  // Lanczos cells also get sources below 6 x 6 (every point then takes the
  // clamped path) and up to 40 wide (interior and edge columns in one row).
  static constexpr int kMinSide[RemapColumnCount] = {1, 2, 4, 4, 1};
  static constexpr int kMaxSide[RemapColumnCount] = {20, 20, 20, 20, 40};
  const RemapLevelTable& table = RemapKernelTableForTesting(level);
  const int group = in.U8() & 1;
  const int column = in.U8() % RemapColumnCount;
  int row = in.U8() % RemapRowCount;
  RemapRowShape shape;
  if (!RemapRowShapeOf(row, &shape)) {  // a null row: the entry point's row instead
    row = RemapRow8uC4;
    RemapRowShapeOf(row, &shape);
  }
  const RemapKernelFn cell = table.cell[group][row][column];
  if (cell == nullptr) return;
  const int w = in.Small(kMinSide[column], kMaxSide[column]);
  const int h = in.Small(kMinSide[column], kMaxSide[column]);
  const int x0 = in.Small(0, w - 1), y0 = in.Small(0, h - 1);
  const int x1 = in.Small(x0, w - 1), y1 = in.Small(y0, h - 1);
  const int dw = in.Small(0, 17), dh = in.Small(0, 9);  // 0: nothing may be touched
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  int level = in.U8() % kLevelCount;
  while (level > 0 && !MachineHasLevel(level)) --level;
  const bool entry = (in.U8() & 3) == 0;
  if (entry) {
    if (!ForceCpuLevel(level)) return 0;
    FuzzEntry(level, in);
  } else {
    FuzzCell(level, in);
  }
  return 0;
}
