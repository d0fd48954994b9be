// Fill, copy and both blends on a 1920 x 1080 canvas, for each kernel form.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "plugin/cpu_context.h"
#include "plugin/pixel_kernels.h"

namespace {

using namespace kf::plugin;

// Rows are packed: Stride is 1920 * 4 = 7680 bytes, exactly one row of 32-bit pixels.
constexpr int32_t Width = 1920, Height = 1080, Stride = Width * 4;

struct Pictures {
  std::vector<uint32_t> src, dst;
  // The fixed seed fills both pictures with the same random pixels on every run, alpha bytes
  // included.
  Pictures() : src(size_t(Width) * Height), dst(size_t(Width) * Height) {
    std::mt19937 rng(5);
    for (uint32_t& p : src) p = rng();
    for (uint32_t& p : dst) p = rng();
  }
  uint8_t* Dst() { return reinterpret_cast<uint8_t*>(dst.data()); }
  const uint8_t* Src() { return reinterpret_cast<const uint8_t*>(src.data()); }
};

// Items are the pixels of one whole picture per iteration, 2073600.
void Frames(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * int64_t{Width} * Height);
}

void BM_Fill(benchmark::State& state) {
  Pictures p;
  for (auto _ : state) {
    FillPixels32(p.Dst(), Width, Height, Stride, 0xFF102030);
    benchmark::ClobberMemory();
  }
  Frames(state);
}
BENCHMARK(BM_Fill);

void BM_Copy(benchmark::State& state) {
  Pictures p;
  for (auto _ : state) {
    CopyPixels32(p.Dst(), Width, Height, Stride, p.Src(), Stride, false);
    benchmark::ClobberMemory();
  }
  Frames(state);
}
BENCHMARK(BM_Copy);

// runs is false when the processor lacks the instruction set; the case then reports an error
// instead of calling a kernel it cannot execute.
void AlphaBlend(benchmark::State& state, AlphaBlendRowsFn fn, bool runs) {
  if (!runs) {
    state.SkipWithError("not supported by this processor");
    return;
  }
  Pictures p;
  for (auto _ : state) {
    fn(p.Dst(), p.Src(), Width, Height, Stride, Stride);
    benchmark::ClobberMemory();
  }
  Frames(state);
}
BENCHMARK_CAPTURE(AlphaBlend, C, AlphaBlendRowsC, true);
BENCHMARK_CAPTURE(AlphaBlend, SSE2, AlphaBlendRowsSse2, true);
// The AVX2 check is made when the case is registered, before main runs any case.
BENCHMARK_CAPTURE(AlphaBlend, AVX2, AlphaBlendRowsAvx2, __builtin_cpu_supports("avx2") != 0);

void OverBlend(benchmark::State& state, OverBlendRowsFn fn) {
  // The shared context is fetched once, outside the timed loop; its pairs and reciprocal members
  // go to each kernel call.
  const CCpuContext* ctx = CCpuContext::Instance();
  Pictures p;
  for (auto _ : state) {
    fn(p.Dst(), p.Src(), Width, Height, Stride, Stride, ctx->pairs, ctx->reciprocal);
    benchmark::ClobberMemory();
  }
  Frames(state);
}
BENCHMARK_CAPTURE(OverBlend, C, OverBlendRowsC);
BENCHMARK_CAPTURE(OverBlend, SSE2, OverBlendRowsSse2);

}  // namespace

BENCHMARK_MAIN();
