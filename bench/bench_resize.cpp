// Nearest and linear resize of a 1920 x 1080 BGRA picture to 1280 x 720 and
// to 3840 x 2160, at every processor level this machine runs, beside a
// plain scalar reference of the same arithmetic and, when built with it,
// OpenCV's INTER_NEAREST / INTER_LINEAR (one call, whole picture, border
// type 1, single thread).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/engine.h"

namespace {

using kf::bench::kSrcH;
using kf::bench::kSrcW;
using kf::bench::Source;

// Queries the spec size, initialises the spec, and only then queries the work size, which reads
// the initialised spec. Method 1 selects nearest and any other value selects linear.
void EngineResize(benchmark::State& state, int32_t method, int32_t dW, int32_t dH) {
  int32_t specSize = 0, initSize = 0, workSize = 0;
  ResampleQuerySizes({kSrcW, kSrcH}, {dW, dH}, method, 0, &specSize, &initSize);
  std::vector<uint8_t> spec(static_cast<size_t>(specSize));
  if (method == 1)
    ResampleInitNearest({kSrcW, kSrcH}, {dW, dH}, spec.data());
  else
    ResampleInitLinear({kSrcW, kSrcH}, {dW, dH}, spec.data());
  // 4 is the channel count of the BGRA picture.
  ResampleQueryWorkSize(spec.data(), {dW, dH}, 4, &workSize);
  std::vector<uint8_t> work(static_cast<size_t>(workSize));
  std::vector<uint8_t> dst(4 * static_cast<size_t>(dW) * dH);
  // The border value passed with border type 1 to the linear call.
  const uint8_t zero[4] = {0, 0, 0, 0};
  kf::bench::Repeat(state, {dW, dH}, [&] {
    EngineStatus st = method == 1
                          ? ResampleNearest4x8(Source().data(), 4 * kSrcW, dst.data(), 4 * dW,
                                               {0, 0}, {dW, dH}, spec.data(), work.data())
                          : ResampleLinear4x8(Source().data(), 4 * kSrcW, dst.data(), 4 * dW,
                                              {0, 0}, {dW, dH}, 1, zero, spec.data(), work.data());
    benchmark::DoNotOptimize(st);
  });
}

// ---- Plain scalar reference: the same results, one value at a time ----------

KF_PLAIN_SCALAR void ScalarNearest(const uint8_t* src, int64_t srcStep, uint8_t* dst,
                                   int64_t dstStep, int32_t dW, int32_t dH,
                                   const std::vector<int32_t>& ix, const std::vector<int32_t>& iy) {
  // Copies four bytes per destination pixel from the precomputed source column and row.
  for (int32_t j = 0; j < dH; ++j) {
    const uint8_t* row = src + iy[j] * srcStep;
    uint8_t* out = dst + j * dstStep;
    for (int32_t i = 0; i < dW; ++i)
      for (int k = 0; k < 4; ++k) out[4 * i + k] = row[4 * ix[i] + k];
  }
}

struct ScalarAxis {
  std::vector<int32_t> index, weight;
};

// Centre-aligned mapping: destination i maps to (i + 0.5) * s / d - 0.5, split into its floor and
// a 14-bit fraction. Example 1920 to 1280: i = 0 gives index 0 and weight 4096, and i = 1 gives
// index 1 and weight 12288. When enlarging, i = 0 gives index -1, which the filter clamps.
ScalarAxis LinearAxis(int32_t s, int32_t d) {
  ScalarAxis a;
  const double ratio = static_cast<double>(s) / d;
  for (int32_t i = 0; i < d; ++i) {
    double e = (i + 0.5) * ratio - 0.5;
    double p = std::floor(e);
    a.index.push_back(static_cast<int32_t>(p));
    a.weight.push_back(static_cast<int32_t>((e - p) * 16384.0 + 1e-7));
  }
  return a;
}

// Two passes with clamped taps (the border strips' edge handling); a pair
// of filtered source rows is reused while destination rows share it.
KF_PLAIN_SCALAR void ScalarLinear(const uint8_t* src, int64_t srcStep, int32_t sW, int32_t sH,
                                  uint8_t* dst, int64_t dstStep, int32_t dW, int32_t dH,
                                  const ScalarAxis& ax, const ScalarAxis& ay,
                                  std::vector<uint16_t>& upper, std::vector<uint16_t>& lower) {
  auto clampTo = [](int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  // Runs the horizontal pass for one source row. The row and both taps are clamped, and the
  // results are kept as uint16 values scaled by 64.
  auto filter = [&](int32_t row, std::vector<uint16_t>& out) {
    const uint8_t* s = src + clampTo(row, sH - 1) * srcStep;
    for (int32_t i = 0; i < dW; ++i) {
      int32_t a = clampTo(ax.index[i], sW - 1), b = clampTo(ax.index[i] + 1, sW - 1);
      uint32_t w1 = static_cast<uint32_t>(ax.weight[i]), w0 = 16384 - w1;
      for (int k = 0; k < 4; ++k)
        out[4 * i + k] = static_cast<uint16_t>((w0 * s[4 * a + k] + w1 * s[4 * b + k] + 128) >> 8);
    }
  };
  // No index is ever -2 (the lowest is -1 when enlarging), so the first destination row always
  // filters.
  int32_t filtered = -2;
  for (int32_t j = 0; j < dH; ++j) {
    // Consecutive destination rows with the same source index reuse the two filtered rows instead
    // of filtering again.
    if (ay.index[j] != filtered) {
      filtered = ay.index[j];
      filter(filtered, upper);
      filter(filtered + 1, lower);
    }
    int32_t w = ay.weight[j];
    uint8_t* out = dst + j * dstStep;
    for (int32_t n = 0; n < 4 * dW; ++n) {
      // 14-bit weights times values scaled by 64 leave 20 extra bits. Adding 0x80000 rounds before
      // the shift.
      int32_t v = (w * lower[n] + (16384 - w) * upper[n] + 0x80000) >> 20;
      out[n] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

void ScalarResize(benchmark::State& state, int32_t method, int32_t dW, int32_t dH) {
  std::vector<uint8_t> dst(4 * static_cast<size_t>(dW) * dH);
  std::vector<int32_t> ix(dW), iy(dH);
  // Takes each destination pixel's centre in source coordinates and truncates it. Subtracting
  // 1e-10 pulls exact integers down by one. Example 1920 to 1280: i = 0 gives 0.75, so 0, and i =
  // 1 gives 2.25, so 2.
  for (int32_t i = 0; i < dW; ++i)
    ix[i] = static_cast<int32_t>((i + 0.5) * (static_cast<double>(kSrcW) / dW) - 1e-10);
  for (int32_t j = 0; j < dH; ++j)
    iy[j] = static_cast<int32_t>((j + 0.5) * (static_cast<double>(kSrcH) / dH) - 1e-10);
  ScalarAxis ax = LinearAxis(kSrcW, dW), ay = LinearAxis(kSrcH, dH);
  std::vector<uint16_t> upper(4 * static_cast<size_t>(dW)), lower(4 * static_cast<size_t>(dW));
  kf::bench::Repeat(state, {dW, dH}, [&] {
    if (method == 1)
      ScalarNearest(Source().data(), 4 * kSrcW, dst.data(), 4 * dW, dW, dH, ix, iy);
    else
      ScalarLinear(Source().data(), 4 * kSrcW, kSrcW, kSrcH, dst.data(), 4 * dW, dW, dH, ax, ay,
                   upper, lower);
  });
}

}  // namespace

int main(int argc, char** argv) {
  for (int32_t method : {1, 2}) {
    for (kf::bench::Size s : {kf::bench::Size{1280, 720}, kf::bench::Size{3840, 2160}}) {
      const std::string name =
          std::string(method == 1 ? "Nearest" : "Linear") + "/" + kf::bench::SizeName(s);
      kf::bench::RegisterCase(
          name, [=](benchmark::State& state) { ScalarResize(state, method, s.w, s.h); },
          [=](benchmark::State& state) { EngineResize(state, method, s.w, s.h); });
      // Registers the OpenCV counterpart of the same method and size.
      kf::bench::RegisterOpenCv(
          name, method == 1 ? kf::bench::OpenCvFilter::Nearest : kf::bench::OpenCvFilter::Linear,
          s);
    }
  }
  return kf::bench::RunBenchmarks(argc, argv);
}
