// Super-sampling shrink of a 1920 x 1080 BGRA picture to 1280 x 720 (3:2),
// 1440 x 810 (4:3), 960 x 540 (2:1), 640 x 360 (3:1) and 480 x 270 (4:1),
// at every processor level this
// machine runs, beside a plain scalar area average (one call, whole picture,
// single thread) and, when built with it, OpenCV's INTER_AREA.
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

void EngineSuper(benchmark::State& state, int32_t dW, int32_t dH) {
  int32_t specSize = 0, initSize = 0, workSize = 0;
  // Method code 8 is the one used with ResampleInitSuper below.
  ResampleQuerySizes({kSrcW, kSrcH}, {dW, dH}, 8, 0, &specSize, &initSize);
  std::vector<uint8_t> spec(static_cast<size_t>(specSize));
  ResampleInitSuper({kSrcW, kSrcH}, {dW, dH}, spec.data());
  ResampleQueryWorkSize(spec.data(), {dW, dH}, 4, &workSize);
  std::vector<uint8_t> work(static_cast<size_t>(workSize));
  std::vector<uint8_t> dst(4 * static_cast<size_t>(dW) * dH);
  kf::bench::Repeat(state, {dW, dH}, [&] {
    EngineStatus st = ResampleSuper4x8(Source().data(), 4 * kSrcW, dst.data(), 4 * dW, {0, 0},
                                       {dW, dH}, spec.data(), work.data());
    benchmark::DoNotOptimize(st);
  });
}

// ---- Plain scalar reference: separable area average, one value at a time ----

// Per destination position: the first source pixel and the covered fraction
// of each source pixel from there on.
struct Coverage {
  std::vector<int32_t> first;
  std::vector<std::vector<float>> weights;
};

// Destination i covers source span [i * q, (i + 1) * q), and each covered pixel's weight is its
// overlap with that span. Example with q = 1.5: i = 0 takes pixel 0 at 1.0 and pixel 1 at 0.5, and
// i = 1 takes pixel 1 at 0.5 and pixel 2 at 1.0.
Coverage AxisCoverage(int32_t s, int32_t d) {
  Coverage c;
  const double q = static_cast<double>(s) / d;
  for (int32_t i = 0; i < d; ++i) {
    const double a = i * q, b = (i + 1) * q;
    const int32_t f = static_cast<int32_t>(std::floor(a));
    std::vector<float> w;
    for (int32_t p = f; p < s && p < b; ++p)
      w.push_back(static_cast<float>(std::fmin(b, p + 1.0) - std::fmax(a, static_cast<double>(p))));
    c.first.push_back(f);
    c.weights.push_back(w);
  }
  return c;
}

// Each destination row first sums its covered source rows, weighted, into acc across all source
// columns. Then each output value sums acc over its covered columns. The factor scales the total
// covered area back to an average.
KF_PLAIN_SCALAR void ScalarSuper(const uint8_t* src, int64_t srcStep, uint8_t* dst, int64_t dstStep,
                                 int32_t dW, int32_t dH, const Coverage& cx, const Coverage& cy,
                                 float factor, std::vector<float>& acc) {
  for (int32_t j = 0; j < dH; ++j) {
    // acc is cleared for each destination row, because the sum above adds into it.
    for (float& a : acc) a = 0.0f;
    for (size_t k = 0; k < cy.weights[j].size(); ++k) {
      const uint8_t* row = src + (cy.first[j] + static_cast<int64_t>(k)) * srcStep;
      const float w = cy.weights[j][k];
      for (size_t n = 0; n < acc.size(); ++n) acc[n] += w * row[n];
    }
    uint8_t* out = dst + j * dstStep;
    for (int32_t i = 0; i < dW; ++i)
      for (int ch = 0; ch < 4; ++ch) {
        float s = 0.0f;
        for (size_t k = 0; k < cx.weights[i].size(); ++k)
          s += cx.weights[i][k] * acc[4 * (cx.first[i] + k) + ch];
        // lrint rounds to nearest in the default rounding mode, and the clamp keeps the value in
        // 0..255.
        long v = std::lrint(s * factor);
        out[4 * i + ch] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  }
}

void ScalarReference(benchmark::State& state, int32_t dW, int32_t dH) {
  std::vector<uint8_t> dst(4 * static_cast<size_t>(dW) * dH);
  const Coverage cx = AxisCoverage(kSrcW, dW), cy = AxisCoverage(kSrcH, dH);
  // The factor is the destination area over the source area, 1 / 2.25 for 1280 x 720.
  const float factor = static_cast<float>(static_cast<double>(dW) * dH / (double(kSrcW) * kSrcH));
  // acc holds one full source row of 4 channels.
  std::vector<float> acc(4 * static_cast<size_t>(kSrcW));
  kf::bench::Repeat(state, {dW, dH}, [&] {
    ScalarSuper(Source().data(), 4 * kSrcW, dst.data(), 4 * dW, dW, dH, cx, cy, factor, acc);
  });
}

}  // namespace

int main(int argc, char** argv) {
  for (kf::bench::Size s :
       {kf::bench::Size{1280, 720}, kf::bench::Size{1440, 810}, kf::bench::Size{960, 540},
        kf::bench::Size{640, 360}, kf::bench::Size{480, 270}}) {
    const std::string name = "Super/" + kf::bench::SizeName(s);
    kf::bench::RegisterCase(
        name, [=](benchmark::State& state) { ScalarReference(state, s.w, s.h); },
        [=](benchmark::State& state) { EngineSuper(state, s.w, s.h); });
    // Adds OpenCV's area filter at the same size.
    kf::bench::RegisterOpenCv(name, kf::bench::OpenCvFilter::Area, s);
  }
  return kf::bench::RunBenchmarks(argc, argv);
}
