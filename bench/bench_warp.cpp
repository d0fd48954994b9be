// The warp family at every processor level this machine runs, beside a
// plain scalar loop and, when built with it, OpenCV: FillRect4 of a 256 x 256
// and a 4096 x 4096 block (cv::Mat::setTo); the smooth-edge pass over one
// 64 x 64 tile crossed by two slanted edges; the per-call set-up of a
// perspective cubic warp and of a quadrangle cubic warp for a 1920 x 1080
// destination, and the coefficients from a quadrangle
// (cv::getPerspectiveTransform); the affine warps of a turned picture,
// nearest, bilinear and bicubic (cv::warpAffine); the perspective warp of a
// 1920 x 1080 picture in tiles, nearest, bilinear and cubic
// (cv::warpPerspective); the warp kernel table's rows (cv::warpAffine);
// the perspective row coordinates of runs of 64 and 1920 columns.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/warp/warp_kernel_table.h"
#include "engine/warp/warp_testing.h"

namespace {

// The 4-byte pixel every fill writes; its bytes differ, so a channel-order mistake would show.
const uint8_t kValue[4] = {12, 34, 56, 78};

// step is in bytes; each pixel is a 4-byte memcpy of kValue, and nothing is vectorized.
KF_PLAIN_SCALAR void ScalarFill(uint8_t* dst, int64_t step, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = dst + y * step;
    for (int32_t x = 0; x < w; ++x) std::memcpy(row + 4 * x, kValue, 4);
  }
}

void RegisterFill(int32_t side) {
  const std::string name = "FillRect4/" + std::to_string(side) + "x" + std::to_string(side);
  // A zeroed side x side BGRA buffer: 256 gives 256 KiB and 4096 gives 64 MiB.
  auto buffer = [side] { return std::vector<uint8_t>(4 * static_cast<size_t>(side) * side); };
  // The first body is the scalar loop; the second fetches the engine's helpers for whatever level
  // is current when it runs.
  kf::bench::RegisterCase(
      name,
      [side, buffer](benchmark::State& state) {
        std::vector<uint8_t> dst = buffer();
        kf::bench::Repeat(state, {side, side}, [&] { ScalarFill(dst.data(), 4 * side, side, side); });
      },
      [side, buffer](benchmark::State& state) {
        std::vector<uint8_t> dst = buffer();
        const kf::WarpHelpers* h = kf::WarpHelpersForTesting(kf::testing::CurrentCpuLevel());
        kf::bench::Repeat(state, {side, side}, [&] {
          // DoNotOptimize keeps fillRect4's result, so the call cannot be dropped as unused.
          benchmark::DoNotOptimize(h->fillRect4(kValue, dst.data(), 4 * side, {side, side}));
        });
      });
#ifdef KF_HAVE_OPENCV
  benchmark::RegisterBenchmark((name + "/opencv").c_str(), [side](benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat m(side, side, CV_8UC4);
    const cv::Scalar value(kValue[0], kValue[1], kValue[2], kValue[3]);
    m.setTo(cv::Scalar::all(0));  // the pages touched before timing, as the engine's are
    kf::bench::Repeat(state, {side, side}, [&] { m.setTo(value); });
  })->Unit(benchmark::kMillisecond);
#endif
}

// One 64 x 64 tile of a 256 x 256 destination crossed by a steep and a
// shallow edge of a rotated quadrangle, its region listed row by row.
void SmoothEdgesPerTile(benchmark::State& state, int level) {
  // `at` is false when the processor lacks the level; the benchmark then ends with an error
  // instead of running code the machine cannot execute.
  kf::testing::ScopedCpuLevel at(level);
  if (!at) {
    state.SkipWithError("processor lacks this level");
    return;
  }
  const kf::WarpHelpers* h = kf::WarpHelpersForTesting(level);
  // Four (x, y) corners of a tilted quadrangle in a 256 x 256 frame, listed in the order the
  // inside test below relies on.
  const double quad[8] = {40.3, 10.7, 230.9, 60.2, 190.4, 240.6, 5.1, 180.8};
  std::vector<kf::WarpSpan> spans(256);
  for (int y = 0; y < 256; ++y) {
    // Starting with first = 256 and last = -1 leaves rows the quadrangle misses as empty spans,
    // first > last.
    int32_t first = 256, last = -1;
    for (int x = 0; x < 256; ++x) {
      bool in = true;
      for (int e = 0; e < 4; ++e) {
        // Edge e runs from corner e to corner e + 1, and % 4 closes corner 3 back to corner 0.
        const double ex = quad[2 * ((e + 1) % 4)] - quad[2 * e];
        const double ey = quad[2 * ((e + 1) % 4) + 1] - quad[2 * e + 1];
        in = in && ex * (y - quad[2 * e + 1]) - ey * (x - quad[2 * e]) >= 0;
      }
      // A pixel counts as inside when it is on the non-negative side of all four edges; for edge 0
      // and the point (116, 122) the test gives 190.6 x 111.3 - 49.5 x 75.7, about 17466, so that
      // point passes.
      if (in) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
    spans[static_cast<size_t>(y)] = {first, last};
  }
  kf::WarpSpec spec;
  // Zeroing the whole spec leaves every field this bench does not set at 0.
  std::memset(&spec, 0, sizeof spec);
  spec.spans = spans.data();
  spec.firstRow = 0;
  spec.lastRow = 255;
  std::vector<uint8_t> image(256 * 256 * 4, 100);
  // Two inclusive ranges, 0..63 and 128..191, each 64 long, so the tile covers 64 x 64 pixels.
  const int64_t tile[4] = {0, 128, 63, 191};
  for (auto _ : state) {
    h->warpSmoothEdges(image.data(), 256 * 4, 4, quad, tile, 1, &spec);
    benchmark::ClobberMemory();
  }
  // Throughput counts the tile's 64 x 64 = 4096 pixels per call.
  state.SetItemsProcessed(state.iterations() * 64 * 64);
}

// Destination corners of the quad warps, shared by the set-up benches and FromQuadPerCall; main's
// OpenCV peer repeats the same numbers as floats.
const double kDstQuad[8] = {90.5, 40.25, 1830.75, 120.5, 1700.25, 1050.5, 150.75, 980.25};

// Query and build, as a caller does once per warp.
void SetupPerCall(benchmark::State& state, int level, bool quad) {
  kf::testing::ScopedCpuLevel at(level);
  if (!at) {
    state.SkipWithError("processor lacks this level");
    return;
  }
  // Source and destination are both 1920 x 1080, the size named in these benchmarks.
  const EngineSize src{1920, 1080}, dst{1920, 1080};
  const EngineRect noRoi{-1073741824, -1073741824, 0x7FFFFFFF, 0x7FFFFFFF};
  const double srcQuad[8] = {0, 0, 1919, 0, 1919, 1079, 0, 1079};
  double coeffs[9];
  // The coefficients are computed once, before timing, so only the query and init calls are
  // measured.
  WarpPerspectiveFromQuad(EngineRect{0, 0, 1920, 1080}, kDstQuad, coeffs);
  const double border[4] = {0, 0, 0, 255};
  // A 1 MiB block and a 64-byte aligned buffer, both reused by every iteration's init call.
  std::vector<uint8_t> block(1 << 20);
  alignas(64) uint8_t init[64];
  for (auto _ : state) {
    // The sizes are reset each iteration; the statuses are joined with |= and kept by
    // DoNotOptimize, so neither call can be removed.
    int32_t specSize = 0, initSize = 0;
    EngineStatus s;
    if (quad) {
      s = WarpQuadQuerySizes(src, srcQuad, dst, kDstQuad, 1, 1, 6, 7, &specSize, &initSize);
      s |= WarpQuadInitCubic(src, srcQuad, dst, kDstQuad, 1, 1, 4, 0.5, 0.3, 7, border, 0,
                             block.data(), init);
    } else {
      s = WarpPerspectiveQuerySizes(src, noRoi, dst, 1, coeffs, 6, 0, 6, &specSize, &initSize);
      s |= WarpPerspectiveInitCubic(src, noRoi, dst, 1, coeffs, 0, 4, 0.5, 0.3, 6, border, 0,
                                    block.data(), init);
    }
    benchmark::DoNotOptimize(s);
    benchmark::ClobberMemory();
  }
}

// Times only the quadrangle-to-coefficients step.
void FromQuadPerCall(benchmark::State& state) {
  double coeffs[9];
  for (auto _ : state) {
    benchmark::DoNotOptimize(WarpPerspectiveFromQuad(EngineRect{0, 0, 1920, 1080}, kDstQuad, coeffs));
    benchmark::ClobberMemory();
  }
}

// The affine warp of a 1920 x 1080 BGRA picture turned by 10 degrees and
// scaled by 0.9 about its centre, spans-only (transparent border), the whole
// picture as one tile: a plain scalar loop, every level, and cv::warpAffine
// with BORDER_TRANSPARENT on one thread.
struct AffineCase {
  // Row-major 2 x 3 inverse map: destination (x, y) maps to source X = c0 x + c1 y + c2 and Y = c3
  // x + c4 y + c5.
  double c[6];
  std::vector<kf::WarpSpan> spans;
  kf::WarpSpec spec;
  explicit AffineCase(int32_t interpolation) {
    const int32_t w = kf::bench::kSrcW, h = kf::bench::kSrcH;
    // a is 10 degrees in radians, about 0.1745; k = 1/0.9, about 1.111, so the map reaches 1.111
    // source pixels per destination pixel and the picture shrinks to 0.9.
    const double a = 10.0 * 3.14159265358979323846 / 180.0, k = 1.0 / 0.9;
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
    c[0] = k * std::cos(a);
    c[1] = k * std::sin(a);
    c[3] = -k * std::sin(a);
    c[4] = k * std::cos(a);
    // The translations make the centre a fixed point: with cx = 959.5 and cy = 539.5, c0 cx + c1
    // cy + c2 = cx.
    c[2] = cx - c[0] * cx - c[1] * cy;
    c[5] = cy - c[3] * cx - c[4] * cy;
    spans.resize(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) {
      // {1, 0} starts each row empty (first > last); the first inside pixel sets first and every
      // later one moves last.
      kf::WarpSpan sp{1, 0};
      for (int32_t x = 0; x < w; ++x) {
        const double X = c[0] * x + c[1] * y + c[2], Y = c[3] * x + c[4] * y + c[5];
        // A destination pixel is kept when its source point lies in [0, w-1] x [0, h-1], ends
        // included.
        if (X >= 0 && X <= w - 1 && Y >= 0 && Y <= h - 1) {
          if (sp.first > sp.last) sp.first = x;
          sp.last = x;
        }
      }
      spans[static_cast<size_t>(y)] = sp;
    }
    std::memset(&spec, 0, sizeof spec);
    spec.magic = kf::WarpMagicAffine;
    spec.srcWidth = spec.srcRoiWidth = spec.dstWidth = w;
    spec.srcHeight = spec.srcRoiHeight = spec.dstHeight = h;
    spec.dataType = kf::WarpDataType8u;
    spec.interpolation = interpolation;
    std::memcpy(spec.coeffs, c, sizeof c);
    // coeffs[6] and coeffs[7] stay 0 from the memset, so the affine map is stored as a 3 x 3
    // matrix with last row (0, 0, 1).
    spec.coeffs[8] = 1.0;
    // outerFirstRow > outerLastRow gives an empty outer row range, so only the inner spans take
    // part.
    spec.outerFirstRow = -1;
    spec.outerLastRow = -2;
    spec.firstRow = 0;
    spec.lastRow = h - 1;
    spec.spans = spans.data();
    spec.borderType = kf::WarpBorderTransparent;
    spec.channels = 4;
  }
};

// The reference loop: linear chooses bilinear, otherwise nearest, reading only pixels inside each
// row's span.
KF_PLAIN_SCALAR void ScalarAffine(const AffineCase& k, bool linear, const uint8_t* src,
                                  uint8_t* dst) {
  const int32_t w = kf::bench::kSrcW;
  for (int32_t y = 0; y < kf::bench::kSrcH; ++y) {
    const kf::WarpSpan sp = k.spans[static_cast<size_t>(y)];
    for (int32_t x = sp.first; x <= sp.last; ++x) {
      const double X = k.c[0] * x + k.c[1] * y + k.c[2], Y = k.c[3] * x + k.c[4] * y + k.c[5];
      uint8_t* d = dst + (static_cast<int64_t>(y) * w + x) * 4;
      if (!linear) {
        // X and Y are at least 0 inside a span, so truncating X + 0.5 rounds to nearest, and X <=
        // w-1 keeps i <= w-1.
        const int64_t i = static_cast<int64_t>(X + 0.5), j = static_cast<int64_t>(Y + 0.5);
        std::memcpy(d, src + (j * w + i) * 4, 4);
        continue;
      }
      int64_t i = static_cast<int64_t>(X), j = static_cast<int64_t>(Y);
      // Clamping to w-2 and h-2 keeps the right and lower neighbours inside the picture: X = 1919
      // gives i = 1918 and fx = 1, so the result is the pixel at column 1919.
      if (i > w - 2) i = w - 2;
      if (j > kf::bench::kSrcH - 2) j = kf::bench::kSrcH - 2;
      const float fx = static_cast<float>(X - i), fy = static_cast<float>(Y - j);
      const uint8_t* p = src + (j * w + i) * 4;
      for (int ch = 0; ch < 4; ++ch) {
        const float top = p[ch] + (p[4 + ch] - p[ch]) * fx;
        const float bot = p[4 * w + ch] + (p[4 * w + 4 + ch] - p[4 * w + ch]) * fx;
        // The + 0.5f rounds to nearest; a blend of four bytes stays in 0..255, so no clamp is
        // needed.
        d[ch] = static_cast<uint8_t>(top + (bot - top) * fy + 0.5f);
      }
    }
  }
}

void RegisterAffine(bool linear) {
  const std::string name = std::string("WarpAffine") + (linear ? "Linear" : "Nearest") +
                           "/1920x1080/rot10_scale0.9";
  const kf::bench::Size size{kf::bench::kSrcW, kf::bench::kSrcH};
  auto buffer = [] { return std::vector<uint8_t>(kf::bench::Source().size()); };
  kf::bench::RegisterCase(
      name,
      [linear, size, buffer](benchmark::State& state) {
        // Interpolation code 2 is used for bilinear and 1 for nearest, the same codes
        // PerspectiveCase uses.
        const AffineCase k(linear ? 2 : 1);
        std::vector<uint8_t> dst = buffer();
        kf::bench::Repeat(state, size,
                          [&] { ScalarAffine(k, linear, kf::bench::Source().data(), dst.data()); });
      },
      [linear, size, buffer](benchmark::State& state) {
        const AffineCase k(linear ? 2 : 1);
        std::vector<uint8_t> dst = buffer();
        std::vector<uint8_t> work(256);
        const kf::WarpHelpers* h = kf::WarpHelpersForTesting(kf::testing::CurrentCpuLevel());
        auto driver = linear ? h->affineLinearDriver : h->affineNearestDriver;
        const int64_t step = 4 * static_cast<int64_t>(size.w);
        kf::bench::Repeat(state, size, [&] {
          const int64_t at[2] = {0, 0};
          int64_t tile[2] = {size.w, size.h};
          benchmark::DoNotOptimize(driver(kf::bench::Source().data(), step, dst.data(), step, at,
                                          tile, &k.spec, work.data()));
        });
      });
#ifdef KF_HAVE_OPENCV
  benchmark::RegisterBenchmark((name + "/opencv").c_str(), [linear, size](benchmark::State& state) {
    cv::setNumThreads(1);
    const AffineCase k(linear ? 2 : 1);
    const cv::Mat src(size.h, size.w, CV_8UC4, const_cast<uint8_t*>(kf::bench::Source().data()));
    cv::Mat dst(size.h, size.w, CV_8UC4, cv::Scalar::all(0));
    const cv::Mat m = (cv::Mat_<double>(2, 3) << k.c[0], k.c[1], k.c[2], k.c[3], k.c[4], k.c[5]);
    // WARP_INVERSE_MAP makes OpenCV read m as the destination-to-source map, the same direction as
    // c.
    const int flags = (linear ? cv::INTER_LINEAR : cv::INTER_NEAREST) | cv::WARP_INVERSE_MAP;
    kf::bench::Repeat(state, size, [&] {
      cv::warpAffine(src, dst, m, dst.size(), flags, cv::BORDER_TRANSPARENT);
    });
  })->Unit(benchmark::kMillisecond);
#endif
}

// A 1920 x 1080 BGRA picture warped by a tilted perspective onto a
// 1920 x 1080 destination in 256 x 256 tiles, replicate border, by the
// perspective drivers at one level; and by cv::warpPerspective (one thread,
// the same matrix as an inverse map, replicate border) when built with it.
struct PerspectiveCase {
  // Interpolation code as passed by RegisterPerspective: 1 nearest, 2 bilinear, 6 cubic.
  int interp;  // 1, 2, 6
  std::vector<uint8_t> src, dst;
  std::vector<kf::WarpSpan> spans;
  kf::WarpSpec spec;
  explicit PerspectiveCase(int interpolation)
      : interp(interpolation),
        src(4 * size_t(kf::bench::kSrcW) * kf::bench::kSrcH),
        dst(src.size()),
        spans(kf::bench::kSrcH) {
    // A fixed byte pattern from the index, so every run warps the same source.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t((i * 7) ^ (i >> 9));
    std::memset(&spec, 0, sizeof spec);
    // Row-major 3 x 3 inverse map; the small terms c6 and c7 make the denominator vary across the
    // picture.
    const double c[9] = {0.92, 0.12, 40, -0.08, 0.95, 60, 0.00004, 0.00003, 1.0};
    std::memcpy(spec.coeffs, c, sizeof c);
    spec.srcWidth = spec.dstWidth = kf::bench::kSrcW;
    spec.srcHeight = spec.dstHeight = kf::bench::kSrcH;
    spec.transformKind = 1;
    spec.dataType = 1;
    spec.channels = 4;
    spec.interpolation = interp;
    spec.borderType = kf::WarpBorderReplicate;
    spec.cubicC = 0.75;
    // Inner spans: the columns whose taps all lie inside the source.
    const double margin = interp == 6 ? 2.0 : 1.0;
    for (int y = 0; y < kf::bench::kSrcH; ++y) {
      int32_t first = kf::bench::kSrcW, last = -1;
      for (int x = 0; x < kf::bench::kSrcW; ++x) {
        // w is the perspective denominator; at (0, 0) it is 1, giving the source point (40, 60).
        const double w = c[6] * x + c[7] * y + c[8];
        const double sx = (c[0] * x + c[1] * y + c[2]) / w, sy = (c[3] * x + c[4] * y + c[5]) / w;
        // With margin 2 the upper bound is 1920 - 1 - 2 - 1 = 1916 for x and 1076 for y.
        if (sx >= margin && sy >= margin && sx <= kf::bench::kSrcW - 1 - margin - 1 &&
            sy <= kf::bench::kSrcH - 1 - margin - 1) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
      }
      spans[size_t(y)] = {first, last};
    }
    spec.spans = spans.data();
    spec.firstRow = 0;
    spec.lastRow = kf::bench::kSrcH - 1;
  }
};

// The picture is cut into 256 x 256 tiles: 8 columns, the last 128 wide, and 5 rows, the last 56
// tall, so 40 driver calls per iteration.
void PerspectiveAtLevel(benchmark::State& state, int interp, int level) {
  kf::testing::ScopedCpuLevel at(level);
  if (!at) {
    state.SkipWithError("processor lacks this level");
    return;
  }
  const kf::WarpHelpers* h = kf::WarpHelpersForTesting(level);
  PerspectiveCase pc(interp);
  auto driver = interp == 1 ? h->perspectiveNearestDriver
                            : (interp == 2 ? h->perspectiveLinearDriver : h->perspectiveCubicDriver);
  std::vector<uint64_t> work(256 * 16 + 64);
  const int32_t step = 4 * kf::bench::kSrcW;
  const uint8_t border[4] = {0, 0, 0, 0};
  kf::bench::Repeat(state, {kf::bench::kSrcW, kf::bench::kSrcH}, [&] {
    for (int32_t y = 0; y < kf::bench::kSrcH; y += 256)
      for (int32_t x = 0; x < kf::bench::kSrcW; x += 256) {
        const int32_t w = std::min(256, kf::bench::kSrcW - x), hh = std::min(256, kf::bench::kSrcH - y);
        // dst already points at the tile's corner, while {x, y} still gives the tile's place in
        // the whole destination.
        driver(pc.src.data(), step, pc.dst.data() + size_t(y) * step + 4 * size_t(x), step, {x, y},
               {w, hh}, &pc.spec, border, work.data());
      }
  });
}

void RegisterPerspective(int interp, const char* name) {
  const std::string base = std::string("WarpPerspective/") + name + "/1920x1080";
  for (int level = 0; level < kf::testing::kLevelCount; ++level)
    if (kf::testing::MachineHasLevel(level))
      benchmark::RegisterBenchmark((base + "/level" + std::to_string(level)).c_str(),
                                   PerspectiveAtLevel, interp, level)
          ->Unit(benchmark::kMillisecond);
#ifdef KF_HAVE_OPENCV
  benchmark::RegisterBenchmark((base + "/opencv").c_str(), [interp](benchmark::State& state) {
    cv::setNumThreads(1);
    // Of the case, OpenCV uses only the source pixels and the coefficients; the spans are built
    // but never read here.
    PerspectiveCase pc(interp);
    cv::Mat src(kf::bench::kSrcH, kf::bench::kSrcW, CV_8UC4, pc.src.data());
    cv::Mat out(kf::bench::kSrcH, kf::bench::kSrcW, CV_8UC4);
    // Wraps the spec's nine doubles in place as the 3 x 3 matrix, so OpenCV warps with exactly the
    // coefficients the engine uses.
    cv::Mat m(3, 3, CV_64F, pc.spec.coeffs);
    const int flags = (interp == 1 ? cv::INTER_NEAREST
                                   : (interp == 2 ? cv::INTER_LINEAR : cv::INTER_CUBIC)) |
                      cv::WARP_INVERSE_MAP;
    kf::bench::Repeat(state, {kf::bench::kSrcW, kf::bench::kSrcH}, [&] {
      cv::warpPerspective(src, out, m, out.size(), flags, cv::BORDER_REPLICATE);
    });
  })->Unit(benchmark::kMillisecond);
#endif
}

// The bicubic affine warp (B = 0, C = 0.5) of the same turned and scaled
// picture, one tile: transparent border (outer and inner span tables) and
// the in-memory form (a source one pixel inside the picture on every side);
// a plain scalar loop, every level, and cv::warpAffine INTER_CUBIC.
struct AffineCubicCase {
  // Code 6 requests cubic; the spans AffineCase builds are replaced through the copied spec below.
  AffineCase base{6};
  std::vector<kf::WarpSpan> outer, inner;
  kf::WarpSpec spec;
  const uint8_t* src;
  // spec starts as a copy of base.spec and only the fields that differ are changed.
  explicit AffineCubicCase(bool inMem) : spec(base.spec) {
    // In-memory form: the source is 1918 x 1078 and starts one row and one pixel into the picture,
    // 4 x 1920 + 4 bytes in, so a one-pixel ring of real pixels lies around it on every side.
    const int32_t w = kf::bench::kSrcW - (inMem ? 2 : 0), h = kf::bench::kSrcH - (inMem ? 2 : 0);
    src = kf::bench::Source().data() + (inMem ? 4 * kf::bench::kSrcW + 4 : 0);
    const double* c = base.c;
    // Builds per-row spans of destination pixels whose source point lies at least lo inside the
    // source on every side.
    auto covered = [&](double lo) {
      std::vector<kf::WarpSpan> spans(static_cast<size_t>(kf::bench::kSrcH));
      for (int32_t y = 0; y < kf::bench::kSrcH; ++y) {
        kf::WarpSpan sp{1, 0};
        for (int32_t x = 0; x < kf::bench::kSrcW; ++x) {
          const double X = c[0] * x + c[1] * y + c[2], Y = c[3] * x + c[4] * y + c[5];
          if (X >= lo && X <= w - 1 - lo && Y >= lo && Y <= h - 1 - lo) {
            if (sp.first > sp.last) sp.first = x;
            sp.last = x;
          }
        }
        spans[static_cast<size_t>(y)] = sp;
      }
      return spans;
    };
    spec.srcWidth = spec.srcRoiWidth = w;
    spec.srcHeight = spec.srcRoiHeight = h;
    spec.cubicB = 0.0;
    spec.cubicC = 0.5;
    // The transparent form keeps inner spans 1 pixel from each edge; the in-memory form can read
    // the ring outside its source, so its inner spans run right to the edge.
    inner = covered(inMem ? 0.0 : 1.0);
    spec.spans = inner.data();
    if (inMem) {
      spec.borderType = kf::WarpBorderInMem;
      spec.outerFirstRow = spec.outerLastRow = 0;
    } else {
      // Outer spans, lo = 0, cover every pixel mapped inside the source at all.
      outer = covered(0.0);
      spec.outerFirstRow = 0;
      spec.outerLastRow = kf::bench::kSrcH - 1;
      spec.outerSpans = outer.data();
    }
  }
};

KF_PLAIN_SCALAR void ScalarAffineCubic(const AffineCubicCase& k, uint8_t* dst) {
  const int64_t step = 4 * int64_t{kf::bench::kSrcW};
  const double* c = k.base.c;
  // The transparent case uses the wider outer spans; the in-memory case has none and uses the
  // inner ones.
  const std::vector<kf::WarpSpan>& spans = k.outer.empty() ? k.inner : k.outer;
  const int64_t hiX = k.spec.srcWidth - 1, hiY = k.spec.srcHeight - 1;
  // Four cubic weights for fraction t in [0, 1): t = 0 gives (0, 1, 0, 0) and t = 0.5 gives
  // (-0.0625, 0.5625, 0.5625, -0.0625), which sum to 1.
  auto weights = [](float t, float* w) {
    const float a = -0.5f;  // B = 0, C = 0.5
    const float d0 = 1 + t, d1 = t, d2 = 1 - t, d3 = 2 - t;
    w[0] = ((a * d0 - 5 * a) * d0 + 8 * a) * d0 - 4 * a;
    w[1] = ((a + 2) * d1 - (a + 3)) * d1 * d1 + 1;
    w[2] = ((a + 2) * d2 - (a + 3)) * d2 * d2 + 1;
    w[3] = ((a * d3 - 5 * a) * d3 + 8 * a) * d3 - 4 * a;
  };
  for (int32_t y = 0; y < kf::bench::kSrcH; ++y) {
    const kf::WarpSpan sp = spans[static_cast<size_t>(y)];
    for (int32_t x = sp.first; x <= sp.last; ++x) {
      const double X = c[0] * x + c[1] * y + c[2], Y = c[3] * x + c[4] * y + c[5];
      // floor rather than truncation keeps i correct for negative X; the taps i-1..i+2 are then
      // clamped into the source.
      const int64_t i = static_cast<int64_t>(std::floor(X)), j = static_cast<int64_t>(std::floor(Y));
      float wx[4], wy[4];
      weights(static_cast<float>(X - i), wx);
      weights(static_cast<float>(Y - j), wy);
      for (int ch = 0; ch < 4; ++ch) {
        float s = 0;
        for (int r = 0; r < 4; ++r) {
          const int64_t v = std::clamp<int64_t>(j - 1 + r, 0, hiY);
          float row = 0;
          for (int q = 0; q < 4; ++q)
            row += k.src[v * step + 4 * std::clamp<int64_t>(i - 1 + q, 0, hiX) + ch] * wx[q];
          s += row * wy[r];
        }
        // The negative weights can push s below 0 or above 255, so it is clamped before the byte
        // store.
        dst[y * step + 4 * x + ch] = static_cast<uint8_t>(std::clamp(s + 0.5f, 0.0f, 255.0f));
      }
    }
  }
}

void RegisterAffineCubic(bool inMem) {
  const std::string name =
      std::string("WarpAffineCubic/1920x1080/rot10_scale0.9/") + (inMem ? "inmem" : "transparent");
  const kf::bench::Size size{kf::bench::kSrcW, kf::bench::kSrcH};
  auto buffer = [] { return std::vector<uint8_t>(kf::bench::Source().size()); };
  kf::bench::RegisterCase(
      name,
      [inMem, size, buffer](benchmark::State& state) {
        const AffineCubicCase k(inMem);
        std::vector<uint8_t> dst = buffer();
        kf::bench::Repeat(state, size, [&] { ScalarAffineCubic(k, dst.data()); });
      },
      [inMem, size, buffer](benchmark::State& state) {
        const AffineCubicCase k(inMem);
        std::vector<uint8_t> dst = buffer();
        std::vector<uint8_t> work(256);
        const kf::WarpHelpers* h = kf::WarpHelpersForTesting(kf::testing::CurrentCpuLevel());
        const int64_t step = 4 * static_cast<int64_t>(size.w);
        kf::bench::Repeat(state, size, [&] {
          const int64_t at[2] = {0, 0};
          int64_t tile[2] = {size.w, size.h};
          benchmark::DoNotOptimize(
              h->affineCubicDriver(k.src, step, dst.data(), step, at, tile, &k.spec, work.data()));
        });
      });
#ifdef KF_HAVE_OPENCV
  // Only the transparent form has an OpenCV counterpart.
  if (inMem) return;
  benchmark::RegisterBenchmark((name + "/opencv").c_str(), [size](benchmark::State& state) {
    cv::setNumThreads(1);
    // Built only for its base coefficients, which become OpenCV's inverse map.
    const AffineCubicCase k(false);
    const cv::Mat src(size.h, size.w, CV_8UC4, const_cast<uint8_t*>(kf::bench::Source().data()));
    cv::Mat dst(size.h, size.w, CV_8UC4, cv::Scalar::all(0));
    const double* c = k.base.c;
    const cv::Mat m = (cv::Mat_<double>(2, 3) << c[0], c[1], c[2], c[3], c[4], c[5]);
    kf::bench::Repeat(state, size, [&] {
      cv::warpAffine(src, dst, m, dst.size(), cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                     cv::BORDER_TRANSPARENT);
    });
  })->Unit(benchmark::kMillisecond);
#endif
}

// The warp kernel table's rows on a 1920 x 1080 rotate + scale (10 degrees,
// 1.1x), every level this machine runs, and cv::warpAffine with the same
// inverse map when built with OpenCV (speed only).
struct TableCase {
  const char* name;
  // row and column select a cell in the kernel table, 4 cells per row; bytesPerPixel sets the row
  // step; cvType and cvInterpolation are read only for the OpenCV run.
  int row, column, bytesPerPixel, cvType, cvInterpolation;
};

void TableWarp(benchmark::State& state, TableCase c, int level) {
  // Level -1 maps to 0 here, so the OpenCV run is skipped only if level 0 is missing.
  kf::testing::ScopedCpuLevel at(level < 0 ? 0 : level);  // -1: the OpenCV peer
  if (!at) {
    state.SkipWithError("processor lacks this level");
    return;
  }
  constexpr int w = 1920, h = 1080;
  const double a = 10 * 3.14159265358979 / 180, sc = 1.1;
  // A 1.1x rotation by 10 degrees with offsets 200 and -150, applied as the destination-to-source
  // map.
  const double coeffs[6] = {sc * std::cos(a), -sc * std::sin(a), 200.0,
                            sc * std::sin(a), sc * std::cos(a), -150.0};
  std::vector<kf::WarpSpan> spans(h);
  for (int y = 0; y < h; ++y) {
    int first = -1, last = -2;
    for (int x = 0; x < w; ++x) {
      const double sx = coeffs[0] * x + coeffs[1] * y + coeffs[2];
      const double sy = coeffs[3] * x + coeffs[4] * y + coeffs[5];
      // The 1e-3 margin keeps the source points strictly inside the picture.
      if (sx >= 1e-3 && sx <= w - 1 - 1e-3 && sy >= 1e-3 && sy <= h - 1 - 1e-3) {
        if (first < 0) first = x;
        last = x;
      }
    }
    // Rows that are never inside (first still -1) become the empty span {1, 0}.
    spans[static_cast<size_t>(y)] = first < 0 ? kf::WarpSpan{1, 0} : kf::WarpSpan{first, last};
  }
  const int32_t step = w * c.bytesPerPixel;
  std::vector<uint8_t> src(static_cast<size_t>(step) * h), dst(src.size());
  // Bits 24..31 of the 64-bit product give a fixed pseudo-random byte per index.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  // Rows 6 and 10 are the 32f cases in the table below; each 4-byte group becomes the float value
  // of its first byte, 0..255, so no raw bytes form NaN or infinity.
  if (c.row == 6 || c.row == 10)  // 32f: finite samples
    for (size_t i = 0; i < src.size() / 4; ++i) {
      const float v = static_cast<float>(src[4 * i]);
      std::memcpy(&src[4 * i], &v, 4);
    }
  // Two floats per destination column of scratch space for the row kernel.
  std::vector<float> map(2 * w);
  if (level < 0) {
#ifdef KF_HAVE_OPENCV
    cv::setNumThreads(1);
    const int type = c.cvType;
    const cv::Mat s(h, w, type, src.data()), m = (cv::Mat_<double>(2, 3) << coeffs[0], coeffs[1],
                                                  coeffs[2], coeffs[3], coeffs[4], coeffs[5]);
    cv::Mat d(h, w, type, dst.data());
    kf::bench::Repeat(state, {w, h}, [&] {
      cv::warpAffine(s, d, m, cv::Size(w, h), c.cvInterpolation | cv::WARP_INVERSE_MAP,
                     cv::BORDER_TRANSPARENT);
    });
#endif
    return;
  }
  // cells is indexed 4 x row + column: 8uC4 catmull_rom (row 4, column 3) gives cell 19.
  const kf::WarpRowKernel k = kf::WarpKernelTableFor(level)->cells[4 * c.row + c.column];
  kf::bench::Repeat(state, {w, h}, [&] {
    k(src.data(), dst.data(), step, step, 0, h - 1, spans.data(), coeffs, w - 1, h - 1,
      map.data());
  });
}

void RegisterTableWarps() {
#ifdef KF_HAVE_OPENCV
  const int nearest = cv::INTER_NEAREST, linear = cv::INTER_LINEAR, cubic = cv::INTER_CUBIC;
  const int c1 = CV_8UC1, c4 = CV_8UC4, f1 = CV_32FC1, f4 = CV_32FC4;
#else
  // Without OpenCV these fields are 0 and never read, since no -1 run is registered.
  const int nearest = 0, linear = 0, cubic = 0, c1 = 0, c4 = 0, f1 = 0, f4 = 0;
#endif
  const TableCase cases[] = {
      {"WarpTable/8uC1/bilinear", 0, 1, 1, c1, linear},
      {"WarpTable/8uC4/bilinear", 4, 1, 4, c4, linear},
      {"WarpTable/8uC4/nearest", 4, 0, 4, c4, nearest},
      {"WarpTable/8uC4/cubic", 4, 2, 4, c4, cubic},
      {"WarpTable/8uC4/catmull_rom", 4, 3, 4, c4, cubic},
      {"WarpTable/32fC1/bilinear", 6, 1, 4, f1, linear},
      {"WarpTable/32fC1/catmull_rom", 6, 3, 4, f1, cubic},
      {"WarpTable/32fC4/catmull_rom", 10, 3, 16, f4, cubic},
  };
  for (const TableCase& c : cases) {
    for (int level = 0; level < kf::testing::kLevelCount; ++level)
      if (kf::testing::MachineHasLevel(level))
        benchmark::RegisterBenchmark((std::string(c.name) + "/level" + std::to_string(level)).c_str(),
                                     TableWarp, c, level)
            ->Unit(benchmark::kMillisecond);
#ifdef KF_HAVE_OPENCV
    benchmark::RegisterBenchmark((std::string(c.name) + "/opencv").c_str(), TableWarp, c, -1)
        ->Unit(benchmark::kMillisecond);
#endif
  }
}

// The source points of 1080 runs of `count` columns (x then y arrays), the
// output's y array on every 8-byte offset in turn.
void RowCoordsAtLevel(benchmark::State& state, int32_t count, int level) {
  kf::testing::ScopedCpuLevel at(level);
  if (!at) {
    state.SkipWithError("processor lacks this level");
    return;
  }
  const kf::WarpHelpers* h = kf::WarpHelpersForTesting(level);
  // Room for 2 x count doubles plus the largest offset below, 3 doubles, with space to spare.
  std::vector<double> out(2 * static_cast<size_t>(count) + 8);
  const double c[9] = {0.93, 0.11, 12.5, -0.07, 1.02, 3.25, 0.00021, -0.00013, 1.0};
  kf::bench::Repeat(state, {count, 1080}, [&] {
    for (int32_t y = 0; y < 1080; ++y)
      h->perspectiveRowCoords(out.data() + (y & 3), count, 0, c[1] * y + c[2], c[4] * y + c[5],
                              c[7] * y + c[8], c[0], c[3], c[6]);
  });
}

}  // namespace

// Every benchmark is registered by hand before Initialize and RunSpecifiedBenchmarks, which only
// run what is registered by then.
int main(int argc, char** argv) {
  RegisterFill(256);
  RegisterFill(4096);
  RegisterAffine(false);
  RegisterAffine(true);
  RegisterPerspective(1, "nearest");
  RegisterPerspective(2, "bilinear");
  RegisterPerspective(6, "cubic");
  RegisterAffineCubic(false);
  RegisterAffineCubic(true);
  RegisterTableWarps();
  for (int level = 0; level < kf::testing::kLevelCount; ++level)
    if (kf::testing::MachineHasLevel(level))
      benchmark::RegisterBenchmark(("WarpSmoothEdges/tile64/level" + std::to_string(level)).c_str(),
                                   SmoothEdgesPerTile, level)
          ->Unit(benchmark::kMicrosecond);
  for (int32_t count : {64, 1920})
    for (int level = 0; level < kf::testing::kLevelCount; ++level)
      if (kf::testing::MachineHasLevel(level))
        benchmark::RegisterBenchmark(("WarpPerspectiveRowCoords/" + std::to_string(count) +
                                      "x1080/level" + std::to_string(level))
                                         .c_str(),
                                     RowCoordsAtLevel, count, level)
            ->Unit(benchmark::kMicrosecond);
  for (int level = 0; level < kf::testing::kLevelCount; ++level) {
    if (!kf::testing::MachineHasLevel(level)) continue;
    benchmark::RegisterBenchmark(("WarpSetup/perspectiveCubic/1920x1080/level" + std::to_string(level)).c_str(),
                                 SetupPerCall, level, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("WarpSetup/quadCubic7/1920x1080/level" + std::to_string(level)).c_str(),
                                 SetupPerCall, level, true)
        ->Unit(benchmark::kMicrosecond);
  }
  // The counterpart of FromQuadPerCall under this name.
  benchmark::RegisterBenchmark("WarpPerspectiveFromQuad/active", FromQuadPerCall)
      ->Unit(benchmark::kNanosecond);
#ifdef KF_HAVE_OPENCV
  benchmark::RegisterBenchmark("WarpPerspectiveFromQuad/opencv", [](benchmark::State& state) {
    // The same source rectangle and destination corners as kDstQuad, so both benches solve the
    // same quadrangle.
    const cv::Point2f from[4] = {{0, 0}, {1919, 0}, {1919, 1079}, {0, 1079}};
    const cv::Point2f to[4] = {{90.5f, 40.25f}, {1830.75f, 120.5f}, {1700.25f, 1050.5f},
                               {150.75f, 980.25f}};
    for (auto _ : state) {
      cv::Mat m = cv::getPerspectiveTransform(from, to);
      benchmark::DoNotOptimize(m.data);
    }
  })->Unit(benchmark::kNanosecond);
#endif
  benchmark::Initialize(&argc, argv);
  // Any command-line argument the library does not recognise ends the run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
