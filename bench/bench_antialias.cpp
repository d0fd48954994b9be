// Antialiased linear, cubic (0, 0.5) and 3-lobe Lanczos resize of a
// 1920 x 1080 BGRA picture to 640 x 360 and to 1280 x 720, at every
// processor level this machine runs, beside a plain scalar two-pass float
// resize with the same tables (one call, whole picture, border type 1).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/engine.h"
#include "engine/resize/resize_spec.h"
#include "tests/engine/level_testing.h"

namespace {

using kf::bench::kSrcH;
using kf::bench::kSrcW;
// Kind indexes both kNames and kInterpolation, so the three lists must stay in the same order.
enum Kind { kLinear, kCubic, kLanczos };
const char* const kNames[] = {"LinearAA", "CubicAA", "Lanczos3AA"};
constexpr int32_t kInterpolation[] = {2, 6, 16};

using kf::bench::Source;

// Holds the spec and init buffers of one resize; spec.data() is handed to every later call, so a
// Built must outlive them.
struct Built {
  std::vector<uint8_t> spec, init;
  const kf::ResizeSpec& record() const {
    uintptr_t a = reinterpret_cast<uintptr_t>(spec.data());
    // Rounds the buffer address up to the next multiple of 64 and reads the record there: for a =
    // 0x1010, (0 - a) & 63 is 48, giving 0x1040; an address already aligned adds 0.
    return *reinterpret_cast<const kf::ResizeSpec*>(a + ((0 - a) & 63));
  }
};

Built BuildSpec(Kind kind, int32_t dW, int32_t dH) {
  Built b;
  int32_t specSize = 0, initSize = 0;
  // The query fills both sizes before either buffer is allocated; the init call then writes its
  // tables into them.
  ResampleQuerySizes({kSrcW, kSrcH}, {dW, dH}, kInterpolation[kind], 1, &specSize, &initSize);
  b.spec.resize(static_cast<size_t>(specSize));
  b.init.resize(static_cast<size_t>(initSize));
  // Linear takes no parameters, cubic gets (B, C) = (0, 0.5) and Lanczos 3 lobes.
  if (kind == kLinear)
    ResampleInitLinearAA({kSrcW, kSrcH}, {dW, dH}, b.spec.data(), b.init.data());
  else if (kind == kCubic)
    ResampleInitCubicAA({kSrcW, kSrcH}, {dW, dH}, 0.0f, 0.5f, b.spec.data(), b.init.data());
  else
    ResampleInitLanczosAA({kSrcW, kSrcH}, {dW, dH}, 3, b.spec.data(), b.init.data());
  return b;
}

void EngineResize(benchmark::State& state, int level, Kind kind, int32_t dW, int32_t dH) {
  // The level is forced before BuildSpec, so the spec tables are built at that level too; a false
  // guard means the machine lacks it and the case is skipped.
  kf::testing::ScopedCpuLevel at(level);
  if (!at) {
    state.SkipWithError("processor lacks this level");
    return;
  }
  Built b = BuildSpec(kind, dW, dH);
  int32_t workSize = 0;
  // The work size depends on the spec, the destination size and 4 channels, so it is queried after
  // BuildSpec.
  ResampleQueryWorkSize(b.spec.data(), {dW, dH}, 4, &workSize);
  std::vector<uint8_t> work(static_cast<size_t>(workSize));
  std::vector<uint8_t> dst(4 * static_cast<size_t>(dW) * dH);
  for (auto _ : state) {
    EngineStatus st = ResampleAntialias4x8(Source().data(), 4 * kSrcW, dst.data(), 4 * dW, {0, 0},
                                           {dW, dH}, 1, nullptr, b.spec.data(), work.data());
    benchmark::DoNotOptimize(st);
    benchmark::ClobberMemory();
  }
  // Counts destination pixels, for example 640 x 360 = 230400 per iteration.
  state.SetItemsProcessed(state.iterations() * dW * dH);
}

// ---- Plain scalar reference --------------------------------------------------

#define KF_PLAIN_SCALAR __attribute__((noinline, optimize("no-tree-vectorize")))

// Every source row filtered across once (clamped taps), then each
// destination row blended from its window, one channel value at a time.
KF_PLAIN_SCALAR void ScalarFilter(const kf::ResizeSpec& s, const uint8_t* src, int64_t srcStep,
                                  uint8_t* dst, int64_t dstStep, std::vector<float>& rows) {
  // Each destination value takes twice the radius in taps along each axis, for example 6 for
  // radius 3.
  const int tx = 2 * s.radiusX, ty = 2 * s.radiusY;
  const int32_t W = s.axisX.srcLen, H = s.axisY.srcLen, dW = s.axisX.dstLen, dH = s.axisY.dstLen;
  auto clampTo = [](int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* p = src + y * srcStep;
    // Row y of the float buffer holds source row y filtered to dW pixels of 4 floats.
    float* out = rows.data() + static_cast<size_t>(y) * 4 * dW;
    for (int32_t i = 0; i < dW; ++i) {
      const float* w = s.axisX.floatWeights + static_cast<size_t>(tx) * i;
      for (int c = 0; c < 4; ++c) {
        float sum = 0;
        for (int k = 0; k < tx; ++k)
          sum += p[4 * clampTo(s.axisX.indexTable[i] - (s.radiusX - 1) + k, W - 1) + c] * w[k];
        out[4 * i + c] = sum;
      }
    }
  }
  for (int32_t j = 0; j < dH; ++j) {
    const float* wy = s.axisY.floatWeights + static_cast<size_t>(ty) * j;
    uint8_t* out = dst + j * dstStep;
    for (int32_t n = 0; n < 4 * dW; ++n) {
      float sum = 0;
      for (int r = 0; r < ty; ++r) {
        // The same clamped window over the rows already filtered across, so vertical taps never
        // leave the H filtered rows.
        const int32_t sy = clampTo(s.axisY.indexTable[j] - (s.radiusY - 1) + r, H - 1);
        sum += rows[static_cast<size_t>(sy) * 4 * dW + n] * wy[r];
      }
      // Rounds to nearest, then saturates to 0..255, so overshoot from negative lobes cannot wrap.
      float v = std::nearbyint(sum);
      out[n] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

void ScalarResize(benchmark::State& state, Kind kind, int32_t dW, int32_t dH) {
  Built b = BuildSpec(kind, dW, dH);
  std::vector<uint8_t> dst(4 * static_cast<size_t>(dW) * dH);
  // Holds every source row filtered across: 4 * dW * 1080 floats, 5529600 for a width of 1280.
  std::vector<float> rows(4 * static_cast<size_t>(dW) * kSrcH);
  for (auto _ : state) {
    // record() finds the aligned spec inside the buffer, so this path reads the same tables as the
    // engine.
    ScalarFilter(b.record(), Source().data(), 4 * kSrcW, dst.data(), 4 * dW, rows);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * dW * dH);
}

}  // namespace

int main(int argc, char** argv) {
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{640, 360}, {1280, 720}};
  for (Kind kind : {kLinear, kCubic, kLanczos}) {
    for (Size s : sizes) {
      const std::string name =
          std::string(kNames[kind]) + "/" + std::to_string(s.w) + "x" + std::to_string(s.h);
      benchmark::RegisterBenchmark((name + "/scalar").c_str(), ScalarResize, kind, s.w, s.h)
          ->Unit(benchmark::kMillisecond);
      // The scalar case is registered once per kind and size, engine cases only for levels the
      // machine reports; EngineResize checks again when it forces the level.
      for (int level = 0; level < kf::testing::kLevelCount; ++level) {
        if (!kf::testing::MachineHasLevel(level)) continue;
        benchmark::RegisterBenchmark((name + "/level" + std::to_string(level)).c_str(),
                                     EngineResize, level, kind, s.w, s.h)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
