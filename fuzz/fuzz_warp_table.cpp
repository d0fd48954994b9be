// The warp kernel tables: a forced level, a fuzzed cell (or off-table
// kernel), coefficients and sizes. Nearest, bilinear and cubic kernels get
// spans that keep their points inside the source (their callers' contract);
// the Catmull-Rom column gets any spans and any coefficients, NaN and far-out
// points included. Every buffer has exactly its size, so AddressSanitizer
// sees any read or write past it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/warp/warp_kernel_table.h"
#include "tests/engine/level_testing.h"

namespace {

// Reads the fuzzer bytes front to back. Once they run out, every read yields 0, so even a short
// input builds a complete, repeatable case.
struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t U8() { return n ? (--n, *p++) : 0; }
  // The result lies in 0..mod-1 and mod must be at least 1. Because U8 stops at 255, a mod above
  // 256 never reaches its top values.
  int32_t Small(int32_t mod) { return static_cast<int32_t>(U8() % mod); }
  double Double() {
    uint64_t bits = 0;
    // The first byte lands in the lowest bits. The raw bits become the double, so NaN, infinities
    // and denormals can all come out.
    for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(U8()) << (8 * i);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
};

// One exactly sized array per plane.
struct Arrays {
  std::vector<std::unique_ptr<uint8_t[]>> planes;
  std::vector<void*> origins;
  Arrays(int count, size_t bytes, int32_t step, int rows, Input& in) {
    for (int p = 0; p < count; ++p) {
      planes.emplace_back(new uint8_t[bytes ? bytes : 1]);
      for (size_t i = 0; i < bytes; ++i) planes.back()[i] = in.U8();
      uint8_t* first = planes.back().get();
      // With a negative step, the origin is the start of the last row in memory, and rows walk
      // downward from it. For example, a step of -30 over 4 rows puts the origin at first + 90.
      origins.push_back(step < 0 ? first + static_cast<size_t>(-step) * (rows - 1) : first);
    }
  }
  // A single plane is passed as its own pointer; several planes are passed as the array of their
  // pointers.
  void* Arg() { return origins.size() == 1 ? origins[0] : static_cast<void*>(origins.data()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const int level = in.Small(6);
  // A level this machine lacks ends the run before any table is touched.
  if (!kf::testing::MachineHasLevelUncounted(level)) return 0;
  const kf::WarpKernelTable* t = kf::WarpKernelTableFor(level);
  // Cells 0..35 of the formats, then the 18 off-table kernels.
  const int rowsOf[9] = {0, 1, 4, 6, 7, 10, 12, 13, 16};
  const int pick = in.Small(36 + 18);
  kf::WarpRowKernel k;
  int group, channels, planes = 1, column;
  if (pick < 36) {
    // pick / 4 chooses one of the nine rows and pick % 4 chooses the column. For pick 21 this
    // gives row 10, column 1, cell 41, group 1 and 4 channels.
    const int row = rowsOf[pick / 4];
    column = pick % 4;
    k = t->cells[4 * row + column];
    group = row / 6;
    channels = row % 6 == 0 ? 1 : row % 6 == 1 ? 3 : 4;
  } else {
    const int off = pick - 36;
    // off runs from 0 to 17. For off 13 this gives column 1 (linear), group 1 and lay 1: one
    // channel in 3 planes.
    column = off / 9;
    group = (off % 9) / 3;
    const int lay = off % 3;
    k = column == 0 ? t->offTable->nearest[group][lay] : t->offTable->linear[group][lay];
    channels = lay == 0 ? 4 : 1;
    planes = lay == 0 ? 1 : lay == 1 ? 3 : 4;
  }
  const int sampleBytes = group == 0 ? 1 : group == 1 ? 4 : 2;
  // The cubic column gets sides of at least 4 and the bilinear column sides of at least 2.
  const int minSide = column == 2 ? 4 : column == 1 ? 2 : 1;
  const int sw = minSide + in.Small(24), sh = minSide + in.Small(20);
  // rows runs from -1 to 10. When rows is 0 or less, yLast falls below yFirst (for -1, yLast =
  // yFirst - 2), while one span row is still built.
  const int dw = 1 + in.Small(40), rows = in.Small(12) - 1;
  const int yFirst = in.Small(16) - 8, yLast = yFirst + rows - 1;
  const int bpp = sampleBytes * channels;
  // The source pitch adds 0 to 2 samples of padding past the pixels of a row.
  const int32_t srcAbs = sw * bpp + sampleBytes * in.Small(3);
  const int32_t dstAbs = dw * bpp;
  const int32_t srcStep = in.U8() & 1 ? -srcAbs : srcAbs;
  const int32_t dstStep = in.U8() & 1 ? -dstAbs : dstAbs;
  double c[6];
  // Only the Catmull-Rom column can receive raw doubles. All the others get steps of 1/16 from
  // -7.9375 (Small gives 0) to 7.875.
  if (column == 3 && (in.U8() & 1)) {
    for (double& v : c) v = in.Double();
  } else {
    for (double& v : c) v = (in.Small(255) - 127) / 16.0;
  }
  const int spanRows = rows > 0 ? rows : 1;
  std::vector<kf::WarpSpan> spans(static_cast<size_t>(spanRows));
  // The margin keeps the chosen points strictly inside the edges, and the cubic kernel gets a
  // wider margin.
  const double m = column == 2 ? 1e-3 : 1e-6;
  for (int i = 0; i < spanRows; ++i) {
    if (column == 3) {
      // a falls in 0..dw-1 and b in -1..dw-1, so a span can be empty or inverted.
      const int a = in.Small(dw), b = in.Small(dw + 1) - 1;
      spans[i] = {a, b};
      continue;
    }
    const int y = yFirst + i;
    int first = -1, last = -2;
    // The span is the first run of consecutive inside columns; the first outside column after that
    // run ends the scan. A row with no inside column gets {1, 0}.
    for (int x = 0; x < dw; ++x) {
      const double sx = c[0] * x + c[1] * y + c[2], sy = c[3] * x + c[4] * y + c[5];
      const bool inside = sx >= m && sx <= sw - 1 - m && sy >= m && sy <= sh - 1 - m;
      if (inside && first < 0) first = x;
      if (inside) last = x;
      if (!inside && first >= 0) break;
    }
    spans[i] = first < 0 ? kf::WarpSpan{1, 0} : kf::WarpSpan{first, last};
  }
  // Only the last row omits the pitch padding, so the buffer ends exactly at the last pixel that
  // is read.
  Arrays src(planes, static_cast<size_t>(srcAbs) * (sh - 1) + static_cast<size_t>(sw) * bpp,
             srcStep, sh, in);
  Arrays dst(planes, static_cast<size_t>(dstAbs) * spanRows, dstStep, spanRows, in);
  // The scratch buffer holds two floats per destination column.
  std::unique_ptr<float[]> map(new float[2 * static_cast<size_t>(dw)]);
  k(src.Arg(), dst.Arg(), srcStep, dstStep, yFirst, yLast, spans.data(), c, sw - 1, sh - 1,
    map.get());
  return 0;
}
