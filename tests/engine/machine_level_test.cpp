// The level the engine chooses on this processor, checked against a probe
// that shares no code with the engine's detection (the compiler's own
// feature test, which also asks the operating system for the register
// state), and under an emulated processor (KF_EMULATED_CPU) against the
// model's known level. A detection fault would otherwise only turn level
// tests into skips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/engine/level_testing.h"

namespace kf::testing {
namespace {

// Highest level whose instructions the processor and the operating system
// both support, by the compiler runtime's detection.
int IndependentlyProbedLevel() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("sse2")) return -1;
  if (!(__builtin_cpu_supports("sse3") && __builtin_cpu_supports("ssse3"))) return 0;
  if (!(__builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2"))) return 1;
  if (!__builtin_cpu_supports("avx")) return 2;
  if (!(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
        __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")))
    return 3;
  if (!(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl")))
    return 4;
  return 5;
}

TEST(MachineLevel, EngineChoosesTheIndependentlyProbedLevel) {
  RestoreCpuLevel();
  const int chosen = CurrentCpuLevel();
  const int probed = IndependentlyProbedLevel();
  EXPECT_EQ(chosen, probed) << "the engine's detection and the compiler's disagree";
  for (int level = 0; level < kLevelCount; ++level)
    EXPECT_EQ(MachineHasLevelUncounted(level), level <= probed) << "level " << level;
  std::printf("engine level on this processor: %d (independent probe: %d)\n", chosen, probed);
}

TEST(MachineLevel, EmulatedModelGivesItsLevel) {
  const char* model = std::getenv("KF_EMULATED_CPU");
  if (!model) return;  // a native run: the test above holds
  struct Model {
    const char* name;
    int level;
  };
  static constexpr Model kModels[] = {
      {"qemu64", 0}, {"core2duo", 1}, {"Nehalem", 2}, {"SandyBridge", 3}, {"Haswell", 4}};
  int expected = -1;
  for (const Model& m : kModels)
    if (std::strcmp(m.name, model) == 0) expected = m.level;
  ASSERT_GE(expected, 0) << "no known level for the emulated processor " << model;
  RestoreCpuLevel();
  EXPECT_EQ(CurrentCpuLevel(), expected) << "emulated " << model;
  EXPECT_TRUE(MachineHasLevelUncounted(expected));
  EXPECT_FALSE(MachineHasLevelUncounted(expected + 1));
}

}  // namespace
}  // namespace kf::testing
