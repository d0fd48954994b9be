// Engine core: floor per level and the cost of a dispatched call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/core/cpu.h"
#include "engine/core/numeric.h"
#include "engine/engine.h"

namespace {

using FloorFn = double (*)(double);
// Indexed by level 0 to 5, matching the DenseRange(0, 5) the floor case is registered with.
const kf::LevelNumerics* const kNumerics[] = {&kf::l0::Numerics, &kf::l1::Numerics,
                                              &kf::l2::Numerics, &kf::l3::Numerics,
                                              &kf::l4::Numerics, &kf::l5::Numerics};

// A level runs only if the probed features include its required set; levels 3 and up also need
// FeatureAvxState and level 5 FeatureAvx512State.
bool MachineRuns(int level) {
  const CpuFeatureMask have = kf::FeaturesFromProbe(kf::HardwareCpuProbe());
  const CpuFeatureMask need = kf::LevelRequiredSet(level);
  if ((have & need) != need) return false;
  if (level >= 3 && !(have & kf::FeatureAvxState)) return false;
  return level < 5 || (have & kf::FeatureAvx512State);
}

std::vector<double> Inputs() {
  std::vector<double> v(1024);
  // Spans -189.44 to 189.07 in steps of 0.37, so most inputs are negative or not whole numbers.
  for (size_t i = 0; i < v.size(); ++i) v[i] = (static_cast<double>(i) - 512.0) * 0.37;
  return v;
}

void BM_FloorDouble(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  if (!MachineRuns(level)) {
    state.SkipWithError("processor lacks this level");
    return;
  }
  const std::vector<double> in = Inputs();
  // The level's floor is called through a pointer, so the call is timed along with the floor.
  const FloorFn fn = kNumerics[level]->floorDouble;
  for (auto _ : state) {
    double sum = 0;
    for (double x : in) sum += fn(x);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_FloorDouble)->DenseRange(0, 5);

void BM_StdFloor(benchmark::State& state) {
  const std::vector<double> in = Inputs();
  for (auto _ : state) {
    double sum = 0;
    // Baseline over the same inputs, through the standard library.
    for (double x : in) sum += std::floor(x);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_StdFloor);

// A dispatched call that returns at once (argument check).
void BM_DispatchedCall(benchmark::State& state) {
  // Initialised once outside the loop, so only the dispatched call is timed.
  EngineInit();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ResampleInitNearest({0, 0}, {0, 0}, nullptr));
  }
}
BENCHMARK(BM_DispatchedCall);

}  // namespace

BENCHMARK_MAIN();
