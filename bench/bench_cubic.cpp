// Cubic (B, C) = (0, 0.5) and 3-lobe Lanczos resize of a 1920 x 1080 BGRA
// picture to 1280 x 720 and to 3840 x 2160, at every processor level this
// machine runs, beside a plain scalar two-pass float resize with the same
// tables and, when built with it, OpenCV's INTER_CUBIC / INTER_LANCZOS4
// (one call, whole picture, border type 1, single thread).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/engine.h"
#include "engine/resize/resize_spec.h"

namespace {

using kf::bench::kSrcH;
using kf::bench::kSrcW;
using kf::bench::Source;

// Method codes passed to ResampleQuerySizes; they also choose the init call and the resize call
// below.
constexpr int32_t kCubic = 6, kLanczos = 16;

struct Built {
  std::vector<uint8_t> spec, init;
};

Built BuildSpec(int32_t method, int32_t dW, int32_t dH) {
  Built b;
  int32_t specSize = 0, initSize = 0;
  ResampleQuerySizes({kSrcW, kSrcH}, {dW, dH}, method, 0, &specSize, &initSize);
  b.spec.resize(static_cast<size_t>(specSize));
  b.init.resize(static_cast<size_t>(initSize));
  if (method == kCubic)
    ResampleInitCubic({kSrcW, kSrcH}, {dW, dH}, 0.0f, 0.5f, b.spec.data(), b.init.data());
  else
    ResampleInitLanczos({kSrcW, kSrcH}, {dW, dH}, 3, b.spec.data(), b.init.data());
  return b;
}

// The record is read at the spec address rounded up to a multiple of 64; an address already
// aligned is used as it is.
const kf::ResizeSpec& Record(const Built& b) {
  uintptr_t a = reinterpret_cast<uintptr_t>(b.spec.data());
  return *reinterpret_cast<const kf::ResizeSpec*>(a + ((0 - a) & 63));
}

// No level is forced here; RegisterCase wraps this in the forced level, so spec building and the
// resize both run at it.
void EngineResize(benchmark::State& state, int32_t method, int32_t dW, int32_t dH) {
  Built b = BuildSpec(method, dW, dH);
  int32_t workSize = 0;
  ResampleQueryWorkSize(b.spec.data(), {dW, dH}, 4, &workSize);
  std::vector<uint8_t> work(static_cast<size_t>(workSize));
  std::vector<uint8_t> dst(4 * static_cast<size_t>(dW) * dH);
  // Both resize functions take the same arguments, so one pointer serves the timed lambda.
  auto call = method == kCubic ? ResampleCubic4x8 : ResampleLanczos4x8;
  kf::bench::Repeat(state, {dW, dH}, [&] {
    EngineStatus st = call(Source().data(), 4 * kSrcW, dst.data(), 4 * dW, {0, 0}, {dW, dH}, 1,
                           nullptr, b.spec.data(), work.data());
    benchmark::DoNotOptimize(st);
  });
}

// ---- Plain scalar reference --------------------------------------------------

// Horizontal pass of every source row a destination row needs (clamped
// taps, cached while consecutive destination rows share them), then the
// vertical blend, one channel value at a time.
KF_PLAIN_SCALAR void ScalarFilter(const kf::ResizeSpec& s, const uint8_t* src, int64_t srcStep,
                                  uint8_t* dst, int64_t dstStep,
                                  std::vector<std::vector<float>>& rows,
                                  std::vector<int32_t>& held) {
  // before is radius - 1, the taps ahead of the table index: with 6 taps the window starts 2 rows
  // above it.
  const int taps = 2 * s.radiusX, before = taps / 2 - 1;
  const int32_t W = s.axisX.srcLen, H = s.axisY.srcLen, dW = s.axisX.dstLen, dH = s.axisY.dstLen;
  auto clampTo = [](int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  // No valid row is negative, so every slot misses on the first destination row and each call
  // filters from scratch.
  for (auto& h : held) h = -1000;
  for (int32_t j = 0; j < dH; ++j) {
    // Holds at most 6 row pointers, so taps must not exceed 6.
    const float* rowsOf[6];
    for (int r = 0; r < taps; ++r) {
      const int32_t sy = clampTo(s.axisY.indexTable[j] - before + r, H - 1);
      // Source row sy lives in slot sy % taps. With 4 taps, rows 5 to 8 fill slots 1, 2, 3 and 0;
      // a next window of 6 to 9 puts 9 in slot 1 over 5 and reuses the other three. Any taps
      // consecutive rows land in distinct slots, and clamped repeats of an edge row find it held.
      std::vector<float>& slot = rows[static_cast<size_t>(sy % taps)];
      if (held[static_cast<size_t>(sy % taps)] != sy) {
        held[static_cast<size_t>(sy % taps)] = sy;
        const uint8_t* p = src + sy * srcStep;
        for (int32_t i = 0; i < dW; ++i) {
          const float* w = s.axisX.floatWeights + taps * i;
          for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < taps; ++k)
              sum += p[4 * clampTo(s.axisX.indexTable[i] - before + k, W - 1) + c] * w[k];
            slot[static_cast<size_t>(4 * i + c)] = sum;
          }
        }
      }
      rowsOf[r] = slot.data();
    }
    // The vertical weights are read with the same tap count, taken from radiusX.
    const float* wy = s.axisY.floatWeights + taps * j;
    uint8_t* out = dst + j * dstStep;
    for (int32_t n = 0; n < 4 * dW; ++n) {
      float sum = 0;
      for (int r = 0; r < taps; ++r) sum += rowsOf[r][n] * wy[r];
      // Rounds to nearest and saturates to 0..255 so negative lobes cannot wrap.
      float v = std::nearbyint(sum);
      out[n] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

void ScalarResize(benchmark::State& state, int32_t method, int32_t dW, int32_t dH) {
  Built b = BuildSpec(method, dW, dH);
  const kf::ResizeSpec& s = Record(b);
  std::vector<uint8_t> dst(4 * static_cast<size_t>(dW) * dH);
  const int taps = 2 * s.radiusX;
  // Only taps filtered rows are kept, 4 * dW floats each, instead of the whole picture filtered
  // across.
  std::vector<std::vector<float>> rows(static_cast<size_t>(taps),
                                       std::vector<float>(4 * static_cast<size_t>(dW)));
  // Records which source row each slot holds; ScalarFilter resets it at the start of every call.
  std::vector<int32_t> held(static_cast<size_t>(taps));
  kf::bench::Repeat(state, {dW, dH}, [&] {
    ScalarFilter(s, Source().data(), 4 * kSrcW, dst.data(), 4 * dW, rows, held);
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Each method and size gets a scalar case, one case per machine level and an OpenCV case when
  // built with it.
  for (int32_t method : {kCubic, kLanczos}) {
    for (kf::bench::Size s : {kf::bench::Size{1280, 720}, kf::bench::Size{3840, 2160}}) {
      const std::string name =
          std::string(method == kCubic ? "Cubic" : "Lanczos3") + "/" + kf::bench::SizeName(s);
      kf::bench::RegisterCase(
          name, [=](benchmark::State& state) { ScalarResize(state, method, s.w, s.h); },
          [=](benchmark::State& state) { EngineResize(state, method, s.w, s.h); });
      kf::bench::RegisterOpenCv(
          name,
          method == kCubic ? kf::bench::OpenCvFilter::Cubic : kf::bench::OpenCvFilter::Lanczos4, s);
    }
  }
  return kf::bench::RunBenchmarks(argc, argv);
}
