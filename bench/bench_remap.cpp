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
#include "engine/remap/cubic_weight_table.h"
#include "engine/remap/remap.h"

namespace {

using kf::bench::kSrcH;
using kf::bench::kSrcW;
using kf::bench::Source;

// For each destination pixel, in row-major order, these hold the source x and y coordinates to
// sample. Each array has kSrcW * kSrcH floats.
struct Maps {
  std::vector<float> x, y;
};

// Built once on the first call and then shared by every case. Each destination pixel's offset from
// the centre is rotated by 15 degrees to find its source position. The centre (959.5, 539.5) maps
// to itself. The top-left corner maps to about (172.3, -230.0), which lies outside the source.
const Maps& RotationMaps() {
  static const Maps maps = [] {
    Maps m;
    m.x.resize(static_cast<size_t>(kSrcW) * kSrcH);
    m.y.resize(m.x.size());
    // Converts 15 degrees to radians.
    const double angle = 15.0 * 3.14159265358979323846 / 180.0;
    const double c = std::cos(angle), s = std::sin(angle);
    // These are the centres of the pixel grid, so pixel 0 and pixel kSrcW - 1 lie at equal
    // distances from cx.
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
  // dst is zeroed once before timing.
  std::vector<uint8_t> dst(4 * static_cast<size_t>(kSrcW) * kSrcH, 0);
  kf::bench::Repeat(state, {kSrcW, kSrcH}, [&] {
    // The whole source is the region of interest. Each step is in bytes: one row of 4-byte pixels
    // or of floats is 4 * kSrcW bytes.
    const EngineStatus st =
        RemapImage4x8(Source().data(), {kSrcW, kSrcH}, 4 * kSrcW, {0, 0, kSrcW, kSrcH},
                      m.x.data(), 4 * kSrcW, m.y.data(), 4 * kSrcW, dst.data(), 4 * kSrcW,
                      {kSrcW, kSrcH}, code);
    // A non-zero status marks the run as failed instead of reporting a time.
    if (st != 0) state.SkipWithError("the remap answered an error");
    benchmark::DoNotOptimize(dst.data());
  });
}

// ---- Plain scalar loops: the same results, one value at a time --------------

KF_PLAIN_SCALAR void ScalarNearest(const uint8_t* src, uint8_t* dst, const Maps& m) {
  // x1 and y1 are the last valid coordinates. The negated test also skips NaN, because every
  // comparison with NaN is false.
  const float x1 = static_cast<float>(kSrcW - 1), y1 = static_cast<float>(kSrcH - 1);
  for (int32_t i = 0; i < kSrcH; ++i)
    for (int32_t j = 0; j < kSrcW; ++j) {
      const size_t k = static_cast<size_t>(i) * kSrcW + j;
      const float x = m.x[k], y = m.y[k];
      if (!(x >= 0.f && x <= x1 && y >= 0.f && y <= y1)) continue;
      // Coordinates here are never negative, so adding 0.5 and truncating rounds to the nearest
      // pixel. x = 1919.0 gives 1919, which is still inside.
      const int32_t ix = static_cast<int32_t>(x + 0.5f), iy = static_cast<int32_t>(y + 0.5f);
      std::memcpy(dst + 4 * k, src + 4 * (static_cast<size_t>(iy) * kSrcW + ix), 4);
    }
}

// Bilinear, 14-bit weights, (s + 33) >> 20, the block lowered on the last
// column and row.
KF_PLAIN_SCALAR void ScalarLinear(const uint8_t* src, uint8_t* dst, const Maps& m) {
  const float x1 = static_cast<float>(kSrcW - 1), y1 = static_cast<float>(kSrcH - 1);
  for (int32_t i = 0; i < kSrcH; ++i)
    for (int32_t j = 0; j < kSrcW; ++j) {
      const size_t k = static_cast<size_t>(i) * kSrcW + j;
      const float x = m.x[k], y = m.y[k];
      if (!(x >= 0.f && x <= x1 && y >= 0.f && y <= y1)) continue;
      // Truncation equals floor here, because x and y are never negative.
      int32_t ix = static_cast<int32_t>(x), iy = static_cast<int32_t>(y);
      // On the last column, ix + 1 would fall outside. Lowering ix to 1918 makes the weight (1919
      // - 1918) * 16384 = 16384, which puts the whole weight on the right pixel.
      if (ix >= kSrcW - 1) ix = kSrcW - 2;
      if (iy >= kSrcH - 1) iy = kSrcH - 2;
      const int32_t wx = static_cast<int32_t>(std::nearbyint((x - ix) * 16384.f));
      const int32_t wy = static_cast<int32_t>(std::nearbyint((y - iy) * 16384.f));
      const uint8_t* p = src + 4 * (static_cast<size_t>(iy) * kSrcW + ix);
      const uint8_t* q = p + 4 * kSrcW;
      for (int c = 0; c < 4; ++c) {
        // After the horizontal pass, shifted by 8, each value carries 6 extra bits. The vertical
        // pass then adds 14 more, which the final shift of 20 removes. Example: all four pixels at
        // 100 give top = 6400, then (6400 * 16384 + 33) >> 20 = 100.
        const int32_t top = (p[c] * (16384 - wx) + p[4 + c] * wx) >> 8;
        const int32_t bottom = (q[c] * (16384 - wx) + q[4 + c] * wx) >> 8;
        dst[4 * k + c] = static_cast<uint8_t>((top * (16384 - wy) + bottom * wy + 33) >> 20);
      }
    }
}

// Cubic, 8u C4: the table weights, one channel at a time.
KF_PLAIN_SCALAR void ScalarCubic(const uint8_t* src, uint8_t* dst, const Maps& m) {
  const float x1 = static_cast<float>(kSrcW - 1), y1 = static_cast<float>(kSrcH - 1);
  // Returns the first of four taps. Normally that is u - 1, it is 0 at the left edge, and it is
  // last - 3 near the right edge, so the taps never pass last. Example with last = 1919: u = 1918
  // gives taps 1916 to 1919, and u = 0 gives taps 0 to 3.
  auto start = [](int32_t u, int32_t last) { return u >= last - 1 ? last - 3 : (u > 0 ? u - 1 : 0); };
  // d is the distance from the first tap, in steps of 1/512, clamped to 0..1536 (three tap
  // spacings). The two far taps read the table mirrored at 1536 - k. Example: d = 1.25 gives k =
  // 640, so w0 and w1 come from entry 640 and w2 and w3 from entry 896.
  auto weights = [](float d, int32_t w[4]) {
    int32_t k = static_cast<int32_t>(std::nearbyint(d * 512.0f));
    k = k < 0 ? 0 : (k > 1536 ? 1536 : k);
    w[0] = kf::CubicWeightTable[k].w0;
    w[1] = kf::CubicWeightTable[k].w1;
    w[2] = kf::CubicWeightTable[1536 - k].w1;
    w[3] = kf::CubicWeightTable[1536 - k].w0;
  };
  for (int32_t i = 0; i < kSrcH; ++i)
    for (int32_t j = 0; j < kSrcW; ++j) {
      const size_t k = static_cast<size_t>(i) * kSrcW + j;
      const float x = m.x[k], y = m.y[k];
      if (!(x >= 0.f && x <= x1 && y >= 0.f && y <= y1)) continue;
      const int32_t sx = start(static_cast<int32_t>(x), kSrcW - 1);
      const int32_t sy = start(static_cast<int32_t>(y), kSrcH - 1);
      int32_t wx[4], wy[4];
      weights(x - static_cast<float>(sx), wx);
      weights(y - static_cast<float>(sy), wy);
      for (int c = 0; c < 4; ++c) {
        int32_t v = 0;
        for (int r = 0; r < 4; ++r) {
          const uint8_t* p = src + 4 * ((static_cast<size_t>(sy) + r) * kSrcW + sx) + c;
          // Each row's horizontal sum is shifted down by 8 before the vertical weight is applied.
          // The final shift of 20 adds 524288, half of 2^20, to round, and the result is clamped
          // to a byte.
          v += ((p[0] * wx[0] + p[4] * wx[1] + p[8] * wx[2] + p[12] * wx[3]) >> 8) * wy[r];
        }
        v = (v + 524288) >> 20;
        dst[4 * k + c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
    }
}

// One remap benchmark row: the engine method code, an optional scalar reference, and an optional
// OpenCV flag.
struct Case {
  const char* name;
  int32_t code;  // with or without the smooth-edge bit
  void (*scalar)(const uint8_t*, uint8_t*, const Maps&);  // may be null
  int openCv;    // cv::InterpolationFlags value, or -1
};

// This bit is OR-ed into a method code to select smooth edges.
constexpr int32_t kSmooth = static_cast<int32_t>(kf::RemapSmoothEdge);
#ifdef KF_HAVE_OPENCV
constexpr int kCvNearest = cv::INTER_NEAREST;
constexpr int kCvLinear = cv::INTER_LINEAR;
constexpr int kCvCubic = cv::INTER_CUBIC;
#else
constexpr int kCvNearest = -1;
constexpr int kCvLinear = -1;
constexpr int kCvCubic = -1;
#endif
#ifdef KF_HAVE_OPENCV
constexpr int kCvCatmullRom = cv::INTER_CUBIC;
#else
constexpr int kCvCatmullRom = -1;
#endif
#ifdef KF_HAVE_OPENCV
constexpr int kCvLanczos = cv::INTER_LANCZOS4;  // 8 x 8 taps
#else
constexpr int kCvLanczos = -1;
#endif

// Rows that have a scalar loop are registered as a scalar/engine pair. Rows without one get one
// engine benchmark per processor level. An openCv value of -1 registers no OpenCV counterpart.
const Case kCases[] = {
    {"nearest", 1, ScalarNearest, kCvNearest},
    {"nearest_smooth", 1 | kSmooth, nullptr, -1},
    {"linear", 2, ScalarLinear, kCvLinear},
    {"linear_smooth", 2 | kSmooth, nullptr, kCvLinear},
    // cv::remap's cubic is another cubic (a = -0.75): compare times only.
    {"cubic", 4, ScalarCubic, kCvCubic},
    {"cubic_smooth", 4 | kSmooth, nullptr, -1},
    {"catmull_rom", 6, nullptr, kCvCatmullRom},
    {"lanczos", 16, nullptr, kCvLanczos},
    {"lanczos_smooth", 16 | kSmooth, nullptr, -1},
    {"catmull_rom_smooth", 6 | kSmooth, nullptr, -1},
};

// Cubic 32f C1 (a table cell; RemapImage4x8 is 8u C4 only) on the red
// channel as floats, against cv::remap CV_32FC1 INTER_CUBIC.
const std::vector<float>& FloatSource() {
  // Takes byte 0 of each pixel and scales it into 0..1, built once before timing.
  static const std::vector<float> f = [] {
    std::vector<float> v(static_cast<size_t>(kSrcW) * kSrcH);
    for (size_t k = 0; k < v.size(); ++k) v[k] = Source()[4 * k] / 255.0f;
    return v;
  }();
  return f;
}

// One benchmark per level the machine has. Each calls that level's cubic 32f C1 cell straight from
// the kernel table rather than going through RemapImage4x8.
void RegisterCubic32f() {
  const std::string name = "remap_cubic_32f_c1/1920x1080_rotation";
  for (int level = 0; level < kf::testing::kLevelCount; ++level) {
    if (!kf::testing::MachineHasLevel(level)) continue;
    benchmark::RegisterBenchmark(
        (name + "/level" + std::to_string(level)).c_str(),
        [level](benchmark::State& state) {
          const Maps& m = RotationMaps();
          std::vector<float> dst(static_cast<size_t>(kSrcW) * kSrcH, 0.0f);
          // The table is indexed by group, then row format, then column method.
          const kf::RemapKernelFn cell = kf::RemapKernelTableForTesting(level)
                                             .cell[kf::RemapGroupNormal][kf::RemapRow32fC1]
                                                  [kf::RemapColumnCubic];
          kf::bench::Repeat(state, {kSrcW, kSrcH}, [&] {
            // The steps are in bytes: one row of floats is 4 * kSrcW bytes, for the image and the
            // maps alike.
            kf::CallRemapCell(cell, kf::RemapCellArgs{FloatSource().data(), 4 * kSrcW,
                                                      dst.data(), 4 * kSrcW, m.x.data(),
                                                      4 * kSrcW, m.y.data(), 4 * kSrcW, kSrcW,
                                                      kSrcH, 0, 0, kSrcW - 1, kSrcH - 1,
                                                      kSrcW - 1, kSrcH - 1});
            benchmark::DoNotOptimize(dst.data());
          });
        })
        ->Unit(benchmark::kMillisecond);
  }
#ifdef KF_HAVE_OPENCV
  benchmark::RegisterBenchmark(
      (name + "/opencv").c_str(),
      [](benchmark::State& state) {
        cv::setNumThreads(0);
        const Maps& m = RotationMaps();
        const cv::Mat src(kSrcH, kSrcW, CV_32FC1, const_cast<float*>(FloatSource().data()));
        const cv::Mat mx(kSrcH, kSrcW, CV_32FC1, const_cast<float*>(m.x.data()));
        const cv::Mat my(kSrcH, kSrcW, CV_32FC1, const_cast<float*>(m.y.data()));
        cv::Mat out(kSrcH, kSrcW, CV_32FC1, cv::Scalar::all(0));
        kf::bench::Repeat(state, {kSrcW, kSrcH}, [&] {
          cv::remap(src, out, mx, my, cv::INTER_CUBIC, cv::BORDER_TRANSPARENT);
        });
      })
      ->Unit(benchmark::kMillisecond);
#endif
}

// The parameters are marked maybe-unused because the body is compiled only when OpenCV is present.
void RegisterOpenCvRemap([[maybe_unused]] const std::string& name,
                         [[maybe_unused]] int interpolation) {
#ifdef KF_HAVE_OPENCV
  benchmark::RegisterBenchmark(
      (name + "/opencv").c_str(),
      [interpolation](benchmark::State& state) {
        cv::setNumThreads(0);
        const Maps& m = RotationMaps();
        // These Mats wrap the shared buffers without copying and only read them. out starts at
        // zero and is written in place on every pass.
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
    // The row format of the kernel table must match the channel count of the picture.
    const int row = channels == 1 ? kf::RemapRow32fC1 : kf::RemapRow32fC4;
    auto source = [channels] {
      std::vector<float> f(static_cast<size_t>(kSrcW) * kSrcH * channels);
      // Each float takes one byte value from the source, unscaled (0..255). For C4 this uses every
      // byte of the source. For C1 it uses the first kSrcW * kSrcH bytes.
      for (size_t k = 0; k < f.size(); ++k) f[k] = Source()[k % Source().size()];
      return f;
    };
    for (int level = 0; level < kf::testing::kLevelCount; ++level) {
      if (!kf::testing::MachineHasLevel(level)) continue;
      benchmark::RegisterBenchmark(
          (name + "/level" + std::to_string(level)).c_str(),
          [channels, row, level, source](benchmark::State& state) {
            // The picture is built inside each run but outside the timed Repeat.
            const std::vector<float> src = source();
            std::vector<float> dst(src.size(), 0.f);
            const Maps& m = RotationMaps();
            const kf::RemapKernelFn cell = kf::RemapKernelTableForTesting(level)
                                               .cell[kf::RemapGroupNormal][row]
                                                    [kf::RemapColumnCatmullRom];
            // The row step in bytes: 4 bytes per float, times the channels, times the width.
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
  // Builds the shared maps and source now, so no benchmark's timing includes their construction.
  RotationMaps();  // built before any timing
  Source();
  for (const Case& c : kCases) {
    const std::string name = std::string("remap_") + c.name + "/1920x1080_rotation";
    const int32_t code = c.code;
    auto scalar = c.scalar;
    // Cases with a scalar reference are registered as a pair. The others are registered per level,
    // and each of those forces its level for the whole run.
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
  // Builds the float source before timing, like the maps above.
  FloatSource();
  RegisterCubic32f();
  RegisterCatmullRomFloat();
  return kf::bench::RunBenchmarks(argc, argv);
}
