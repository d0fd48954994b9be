// The warp family's own routines: FillRect4 of a 256 x 256 and a
// 4096 x 4096 block of 4-byte pixels at every processor level this machine
// runs, beside a plain scalar loop and, when built with it, OpenCV's
// cv::Mat::setTo on an 8UC4 matrix; and the smooth-edge pass over one
// 64 x 64 tile crossed by two slanted edges.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/warp/warp_kernel_table.h"
#include "engine/warp/warp_testing.h"

namespace {

const uint8_t kValue[4] = {12, 34, 56, 78};

KF_PLAIN_SCALAR void ScalarFill(uint8_t* dst, int64_t step, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = dst + y * step;
    for (int32_t x = 0; x < w; ++x) std::memcpy(row + 4 * x, kValue, 4);
  }
}

void RegisterFill(int32_t side) {
  const std::string name = "FillRect4/" + std::to_string(side) + "x" + std::to_string(side);
  auto buffer = [side] { return std::vector<uint8_t>(4 * static_cast<size_t>(side) * side); };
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
  kf::testing::ScopedCpuLevel at(level);
  if (!at) {
    state.SkipWithError("processor lacks this level");
    return;
  }
  const kf::WarpHelpers* h = kf::WarpHelpersForTesting(level);
  const double quad[8] = {40.3, 10.7, 230.9, 60.2, 190.4, 240.6, 5.1, 180.8};
  std::vector<kf::WarpSpan> spans(256);
  for (int y = 0; y < 256; ++y) {
    int32_t first = 256, last = -1;
    for (int x = 0; x < 256; ++x) {
      bool in = true;
      for (int e = 0; e < 4; ++e) {
        const double ex = quad[2 * ((e + 1) % 4)] - quad[2 * e];
        const double ey = quad[2 * ((e + 1) % 4) + 1] - quad[2 * e + 1];
        in = in && ex * (y - quad[2 * e + 1]) - ey * (x - quad[2 * e]) >= 0;
      }
      if (in) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
    spans[static_cast<size_t>(y)] = {first, last};
  }
  kf::WarpSpec spec;
  std::memset(&spec, 0, sizeof spec);
  spec.spans = spans.data();
  spec.firstRow = 0;
  spec.lastRow = 255;
  std::vector<uint8_t> image(256 * 256 * 4, 100);
  const int64_t tile[4] = {0, 128, 63, 191};
  for (auto _ : state) {
    h->warpSmoothEdges(image.data(), 256 * 4, 4, quad, tile, 1, &spec);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64 * 64);
}

// The warp kernel table's rows on a 1920 x 1080 rotate + scale (10 degrees,
// 1.1x), every level this machine runs, and cv::warpAffine with the same
// inverse map when built with OpenCV (speed only).
struct TableCase {
  const char* name;
  int row, column, bytesPerPixel, cvType, cvInterpolation;
};

void TableWarp(benchmark::State& state, TableCase c, int level) {
  kf::testing::ScopedCpuLevel at(level < 0 ? 0 : level);  // -1: the OpenCV peer
  if (!at) {
    state.SkipWithError("processor lacks this level");
    return;
  }
  constexpr int w = 1920, h = 1080;
  const double a = 10 * 3.14159265358979 / 180, sc = 1.1;
  const double coeffs[6] = {sc * std::cos(a), -sc * std::sin(a), 200.0,
                            sc * std::sin(a), sc * std::cos(a), -150.0};
  std::vector<kf::WarpSpan> spans(h);
  for (int y = 0; y < h; ++y) {
    int first = -1, last = -2;
    for (int x = 0; x < w; ++x) {
      const double sx = coeffs[0] * x + coeffs[1] * y + coeffs[2];
      const double sy = coeffs[3] * x + coeffs[4] * y + coeffs[5];
      if (sx >= 1e-3 && sx <= w - 1 - 1e-3 && sy >= 1e-3 && sy <= h - 1 - 1e-3) {
        if (first < 0) first = x;
        last = x;
      }
    }
    spans[static_cast<size_t>(y)] = first < 0 ? kf::WarpSpan{1, 0} : kf::WarpSpan{first, last};
  }
  const int32_t step = w * c.bytesPerPixel;
  std::vector<uint8_t> src(static_cast<size_t>(step) * h), dst(src.size());
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
  if (c.bytesPerPixel == 4 && c.row == 6)
    for (size_t i = 0; i < src.size() / 4; ++i) {
      const float v = static_cast<float>(src[4 * i]);
      std::memcpy(&src[4 * i], &v, 4);
    }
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
  const kf::WarpRowKernel k = kf::WarpKernelTableFor(level)->cells[4 * c.row + c.column];
  kf::bench::Repeat(state, {w, h}, [&] {
    k(src.data(), dst.data(), step, step, 0, h - 1, spans.data(), coeffs, w - 1, h - 1,
      map.data());
  });
}

void RegisterTableWarps() {
#ifdef KF_HAVE_OPENCV
  const int nearest = cv::INTER_NEAREST, linear = cv::INTER_LINEAR, cubic = cv::INTER_CUBIC;
  const int c1 = CV_8UC1, c4 = CV_8UC4, f1 = CV_32FC1;
#else
  const int nearest = 0, linear = 0, cubic = 0, c1 = 0, c4 = 0, f1 = 0;
#endif
  const TableCase cases[] = {
      {"WarpTable/8uC1/bilinear", 0, 1, 1, c1, linear},
      {"WarpTable/8uC4/bilinear", 4, 1, 4, c4, linear},
      {"WarpTable/8uC4/nearest", 4, 0, 4, c4, nearest},
      {"WarpTable/8uC4/cubic", 4, 2, 4, c4, cubic},
      {"WarpTable/8uC4/catmull_rom", 4, 3, 4, c4, cubic},
      {"WarpTable/32fC1/bilinear", 6, 1, 4, f1, linear},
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

}  // namespace

int main(int argc, char** argv) {
  RegisterFill(256);
  RegisterFill(4096);
  RegisterTableWarps();
  for (int level = 0; level < kf::testing::kLevelCount; ++level)
    if (kf::testing::MachineHasLevel(level))
      benchmark::RegisterBenchmark(("WarpSmoothEdges/tile64/level" + std::to_string(level)).c_str(),
                                   SmoothEdgesPerTile, level)
          ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
