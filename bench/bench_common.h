// Shared set-up of the resize bench programs: the random 1920 x 1080 BGRA
// source, the registration of one case at a plain scalar reference and at
// every processor level this machine runs and, when the build found OpenCV
// (KF_HAVE_OPENCV), the same resize by cv::resize on one thread.
#ifndef KF_BENCH_BENCH_COMMON_H
#define KF_BENCH_BENCH_COMMON_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/level_testing.h"

#ifdef KF_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

// The references stay one value at a time: the compiler must not vectorise
// them into something else than the baseline they stand for.
#define KF_PLAIN_SCALAR __attribute__((noinline, optimize("no-tree-vectorize")))

namespace kf::bench {

constexpr int32_t kSrcW = 1920, kSrcH = 1080;

struct Size {
  int32_t w, h;
};

inline const std::vector<uint8_t>& Source() {
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> v(4 * static_cast<size_t>(kSrcW) * kSrcH);
    std::mt19937 rng(7);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }();
  return pixels;
}

inline std::string SizeName(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// Times `body` and counts the destination pixels it makes.
template <class Body>
void Repeat(benchmark::State& state, Size dst, Body&& body) {
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * dst.w * dst.h);
}

// Registers `name`/scalar, then `name`/levelN for every level this machine
// runs; `engine(state)` is called with that level forced (its spec set-up
// included, since the builders dispatch too).
template <class Scalar, class Engine>
void RegisterCase(const std::string& name, Scalar scalar, Engine engine) {
  benchmark::RegisterBenchmark((name + "/scalar").c_str(), std::move(scalar))
      ->Unit(benchmark::kMillisecond);
  for (int level = 0; level < kf::testing::kLevelCount; ++level) {
    if (!kf::testing::MachineHasLevel(level)) continue;
    benchmark::RegisterBenchmark((name + "/level" + std::to_string(level)).c_str(),
                                 [engine, level](benchmark::State& state) {
                                   kf::testing::ScopedCpuLevel at(level);
                                   if (!at) {
                                     state.SkipWithError("processor lacks this level");
                                     return;
                                   }
                                   engine(state);
                                 })
        ->Unit(benchmark::kMillisecond);
  }
}

enum class OpenCvFilter { Nearest, Linear, Cubic, Lanczos4, Area };

// Registers `name`/opencv: cv::resize of the same source to `dst`, OpenCV's
// threading off. Nothing without OpenCV.
inline void RegisterOpenCv([[maybe_unused]] const std::string& name,
                           [[maybe_unused]] OpenCvFilter filter, [[maybe_unused]] Size dst) {
#ifdef KF_HAVE_OPENCV
  static constexpr int kInterpolation[] = {cv::INTER_NEAREST, cv::INTER_LINEAR, cv::INTER_CUBIC,
                                           cv::INTER_LANCZOS4, cv::INTER_AREA};
  const int interpolation = kInterpolation[static_cast<int>(filter)];
  benchmark::RegisterBenchmark(
      (name + "/opencv").c_str(),
      [interpolation, dst](benchmark::State& state) {
        cv::setNumThreads(0);
        const cv::Mat src(kSrcH, kSrcW, CV_8UC4, const_cast<uint8_t*>(Source().data()));
        cv::Mat out(dst.h, dst.w, CV_8UC4);
        Repeat(state, dst,
               [&] { cv::resize(src, out, cv::Size(dst.w, dst.h), 0, 0, interpolation); });
      })
      ->Unit(benchmark::kMillisecond);
#endif
}

inline int RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace kf::bench

#endif  // KF_BENCH_BENCH_COMMON_H
