// RemapImage4x8 on a 1920 x 1080 BGRA picture through a rotation map (15
// degrees about the centre, so the corners fall outside and take the
// outside and band paths), normal and smooth edges, at every processor level
// this machine runs, beside a plain scalar loop of the same rule and, when
// built with it, OpenCV's cv::remap with the same float maps on one thread
// (BORDER_TRANSPARENT: points outside leave the destination as it was).
//
// A method is one line in kCases.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/engine.h"
#include "engine/remap/remap.h"

namespace {

using kf::bench::kSrcH;
using kf::bench::kSrcW;
using kf::bench::Source;

struct Maps {
  std::vector<float> x, y;
};

const Maps& RotationMaps() {
  static const Maps maps = [] {
    Maps m;
    m.x.resize(static_cast<size_t>(kSrcW) * kSrcH);
    m.y.resize(m.x.size());
    const double angle = 15.0 * 3.14159265358979323846 / 180.0;
    const double c = std::cos(angle), s = std::sin(angle);
    const double cx = (kSrcW - 1) / 2.0, cy = (kSrcH - 1) / 2.0;
    for (int32_t i = 0; i < kSrcH; ++i)
      for (int32_t j = 0; j < kSrcW; ++j) {
        const double dx = j - cx, dy = i - cy;
        m.x[static_cast<size_t>(i) * kSrcW + j] = static_cast<float>(cx + c * dx - s * dy);
        m.y[static_cast<size_t>(i) * kSrcW + j] = static_cast<float>(cy + s * dx + c * dy);
      }
    return m;
  }();
  return maps;
}

void EngineRemap(benchmark::State& state, int32_t code) {
  const Maps& m = RotationMaps();
  std::vector<uint8_t> dst(4 * static_cast<size_t>(kSrcW) * kSrcH, 0);
  kf::bench::Repeat(state, {kSrcW, kSrcH}, [&] {
    const EngineStatus st =
        RemapImage4x8(Source().data(), {kSrcW, kSrcH}, 4 * kSrcW, {0, 0, kSrcW, kSrcH},
                      m.x.data(), 4 * kSrcW, m.y.data(), 4 * kSrcW, dst.data(), 4 * kSrcW,
                      {kSrcW, kSrcH}, code);
    if (st != 0) state.SkipWithError("the remap answered an error (method not built?)");
    benchmark::DoNotOptimize(dst.data());
  });
}

// ---- Plain scalar loops: the same results, one value at a time --------------

KF_PLAIN_SCALAR void ScalarNearest(const uint8_t* src, uint8_t* dst, const Maps& m) {
  const float x1 = static_cast<float>(kSrcW - 1), y1 = static_cast<float>(kSrcH - 1);
  for (int32_t i = 0; i < kSrcH; ++i)
    for (int32_t j = 0; j < kSrcW; ++j) {
      const size_t k = static_cast<size_t>(i) * kSrcW + j;
      const float x = m.x[k], y = m.y[k];
      if (!(x >= 0.f && x <= x1 && y >= 0.f && y <= y1)) continue;
      const int32_t ix = static_cast<int32_t>(x + 0.5f), iy = static_cast<int32_t>(y + 0.5f);
      std::memcpy(dst + 4 * k, src + 4 * (static_cast<size_t>(iy) * kSrcW + ix), 4);
    }
}

struct Case {
  const char* name;
  int32_t code;  // with or without the smooth-edge bit
  void (*scalar)(const uint8_t*, uint8_t*, const Maps&);  // may be null
  int openCv;    // cv::InterpolationFlags value, or -1
};

constexpr int32_t kSmooth = static_cast<int32_t>(kf::RemapSmoothEdge);
#ifdef KF_HAVE_OPENCV
constexpr int kCvNearest = cv::INTER_NEAREST;
#else
constexpr int kCvNearest = -1;
#endif
#ifdef KF_HAVE_OPENCV
constexpr int kCvCatmullRom = cv::INTER_CUBIC;
#else
constexpr int kCvCatmullRom = -1;
#endif

const Case kCases[] = {
    {"nearest", 1, ScalarNearest, kCvNearest},
    {"nearest_smooth", 1 | kSmooth, nullptr, -1},
    {"catmull_rom", 6, nullptr, kCvCatmullRom},
    {"catmull_rom_smooth", 6 | kSmooth, nullptr, -1},
};

void RegisterOpenCvRemap([[maybe_unused]] const std::string& name,
                         [[maybe_unused]] int interpolation) {
#ifdef KF_HAVE_OPENCV
  benchmark::RegisterBenchmark(
      (name + "/opencv").c_str(),
      [interpolation](benchmark::State& state) {
        cv::setNumThreads(0);
        const Maps& m = RotationMaps();
        const cv::Mat src(kSrcH, kSrcW, CV_8UC4, const_cast<uint8_t*>(Source().data()));
        const cv::Mat mx(kSrcH, kSrcW, CV_32FC1, const_cast<float*>(m.x.data()));
        const cv::Mat my(kSrcH, kSrcW, CV_32FC1, const_cast<float*>(m.y.data()));
        cv::Mat out(kSrcH, kSrcW, CV_8UC4, cv::Scalar::all(0));
        kf::bench::Repeat(state, {kSrcW, kSrcH}, [&] {
          cv::remap(src, out, mx, my, interpolation, cv::BORDER_TRANSPARENT);
        });
      })
      ->Unit(benchmark::kMillisecond);
#endif
}

// Catmull-Rom on 32f pictures (C1 and C4, the source's bytes as floats)
// through the cells of every level, beside cv::remap INTER_CUBIC.
void RegisterCatmullRomFloat() {
  for (int channels : {1, 4}) {
    const std::string name =
        "remap_catmull_rom_32fC" + std::to_string(channels) + "/1920x1080_rotation";
    const int row = channels == 1 ? kf::RemapRow32fC1 : kf::RemapRow32fC4;
    auto source = [channels] {
      std::vector<float> f(static_cast<size_t>(kSrcW) * kSrcH * channels);
      for (size_t k = 0; k < f.size(); ++k) f[k] = Source()[k % Source().size()];
      return f;
    };
    for (int level = 0; level < kf::testing::kLevelCount; ++level) {
      if (!kf::testing::MachineHasLevel(level)) continue;
      benchmark::RegisterBenchmark(
          (name + "/level" + std::to_string(level)).c_str(),
          [channels, row, level, source](benchmark::State& state) {
            const std::vector<float> src = source();
            std::vector<float> dst(src.size(), 0.f);
            const Maps& m = RotationMaps();
            const kf::RemapKernelFn cell = kf::RemapKernelTableForTesting(level)
                                               .cell[kf::RemapGroupNormal][row]
                                                    [kf::RemapColumnCatmullRom];
            const int32_t step = 4 * channels * kSrcW;
            kf::bench::Repeat(state, {kSrcW, kSrcH}, [&] {
              kf::CallRemapCell(cell, kf::RemapCellArgs{src.data(), step, dst.data(), step,
                                                        m.x.data(), 4 * kSrcW, m.y.data(),
                                                        4 * kSrcW, kSrcW, kSrcH, 0, 0, kSrcW - 1,
                                                        kSrcH - 1, kSrcW - 1, kSrcH - 1});
              benchmark::DoNotOptimize(dst.data());
            });
          })
          ->Unit(benchmark::kMillisecond);
    }
#ifdef KF_HAVE_OPENCV
    benchmark::RegisterBenchmark(
        (name + "/opencv").c_str(),
        [channels, source](benchmark::State& state) {
          cv::setNumThreads(0);
          std::vector<float> f = source();
          const Maps& m = RotationMaps();
          const cv::Mat src(kSrcH, kSrcW, CV_32FC(channels), f.data());
          const cv::Mat mx(kSrcH, kSrcW, CV_32FC1, const_cast<float*>(m.x.data()));
          const cv::Mat my(kSrcH, kSrcW, CV_32FC1, const_cast<float*>(m.y.data()));
          cv::Mat out(kSrcH, kSrcW, CV_32FC(channels), cv::Scalar::all(0));
          kf::bench::Repeat(state, {kSrcW, kSrcH}, [&] {
            cv::remap(src, out, mx, my, cv::INTER_CUBIC, cv::BORDER_TRANSPARENT);
          });
        })
        ->Unit(benchmark::kMillisecond);
#endif
  }
}

}  // namespace

int main(int argc, char** argv) {
  RotationMaps();  // built before any timing
  Source();
  for (const Case& c : kCases) {
    const std::string name = std::string("remap_") + c.name + "/1920x1080_rotation";
    const int32_t code = c.code;
    auto scalar = c.scalar;
    if (scalar != nullptr) {
      kf::bench::RegisterCase(
          name,
          [scalar](benchmark::State& state) {
            std::vector<uint8_t> dst(4 * static_cast<size_t>(kSrcW) * kSrcH, 0);
            kf::bench::Repeat(state, {kSrcW, kSrcH},
                              [&] { scalar(Source().data(), dst.data(), RotationMaps()); });
          },
          [code](benchmark::State& state) { EngineRemap(state, code); });
    } else {
      for (int level = 0; level < kf::testing::kLevelCount; ++level) {
        if (!kf::testing::MachineHasLevel(level)) continue;
        benchmark::RegisterBenchmark((name + "/level" + std::to_string(level)).c_str(),
                                     [code, level](benchmark::State& state) {
                                       kf::testing::ScopedCpuLevel at(level);
                                       EngineRemap(state, code);
                                     })
            ->Unit(benchmark::kMillisecond);
      }
    }
    if (c.openCv >= 0) RegisterOpenCvRemap(name, c.openCv);
  }
  RegisterCatmullRomFloat();
  return kf::bench::RunBenchmarks(argc, argv);
}
