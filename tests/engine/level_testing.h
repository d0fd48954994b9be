// Test helpers to run the engine at any processor level this machine (or
// the emulated processor) supports.
//
//   for (int level = 0; level < 6; ++level) {
//     kf::testing::ScopedCpuLevel at(level);
//     if (!at) { ...skip this level... }
//     ... calls through the public entry points now reach kf::l<level> ...
//   }
//
// or, for a whole test, KF_FORCE_LEVEL_OR_SKIP(level) (restored at the end of
// the test by ScopedCpuLevel). Level functions can also be called directly
// (kf::l3::FloorDouble) once MachineHasLevel(3) said yes.
#ifndef KF_TESTS_ENGINE_LEVEL_TESTING_H
#define KF_TESTS_ENGINE_LEVEL_TESTING_H

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "engine/core/cpu.h"
#include "engine/core/dispatch.h"
#include "engine/engine.h"

namespace kf::testing {

constexpr int kLevelCount = 6;

// What the processor itself reports, whatever was forced since.
inline CpuFeatureMask NaturalCpuFeatures() {
  static const CpuFeatureMask natural = FeaturesFromProbe(HardwareCpuProbe());
  return natural;
}

// How often the helpers below let a test run at each level, and how often they
// turned it away because the machine lacks the level. test_engine prints both
// at the end of its run and, with KF_REQUIRE_LEVELS set, fails when a required
// level was turned away or never ran (tests/engine/level_report.cpp).
struct LevelUse {
  std::atomic<long> ran[kLevelCount];
  std::atomic<long> skipped[kLevelCount];
};
inline LevelUse& LevelUseCounts() {
  static LevelUse counts{};
  return counts;
}
inline void CountLevelUse(int level, bool ran) {
  if (level < 0 || level >= kLevelCount) return;
  (ran ? LevelUseCounts().ran : LevelUseCounts().skipped)[level].fetch_add(1);
}

inline bool MachineHasLevelUncounted(int level) {
  if (level < 0 || level >= kLevelCount) return false;
  const CpuFeatureMask have = NaturalCpuFeatures();
  const CpuFeatureMask need = LevelRequiredSet(level);
  if ((have & need) != need) return false;
  if (level >= CpuLevelAVX && !(have & FeatureAvxState)) return false;
  if (level >= CpuLevelAVX512 && !(have & FeatureAvx512State)) return false;
  return true;
}

// Whether this machine (or the emulated processor) runs `level`; counted as a
// use of the level, or as a skip when it does not.
inline bool MachineHasLevel(int level) {
  const bool has = MachineHasLevelUncounted(level);
  CountLevelUse(level, has);
  return has;
}

// Makes every later entry-point call run at `level`, by the engine's own
// route: the level's feature set (with the register-state bits the machine
// has) becomes the active mask, a bit-63 selection adopts it as the detected
// one, and EngineInit chooses from it. False (nothing changed) when the
// machine lacks the level.
inline bool ForceCpuLevel(int level) {
  const bool has = MachineHasLevelUncounted(level);
  CountLevelUse(level, has);
  if (!has) return false;
  const CpuFeatureMask m = LevelRequiredSet(level) |
                           (NaturalCpuFeatures() & (FeatureAvxState | FeatureAvx512State));
  SetActiveFeatures(m);
  int32_t chosen = -1;
  SelectCpuLevel(m | SelectAdoptRequest, &chosen);
  EngineInit();
  return ActiveCpuLevel.load() == level;
}

// Back to the level the processor itself gives.
inline void RestoreCpuLevel() {
  SetCpuProbeForTesting(nullptr);
  EngineInit();
}

inline int CurrentCpuLevel() { return ActiveCpuLevel.load(); }

// True under an emulated processor (qemu runs set KF_EMULATED_CPU): tests
// then take a sample of their cases, emulation being far slower.
inline bool RunsEmulated() { return std::getenv("KF_EMULATED_CPU") != nullptr; }

class ScopedCpuLevel {
 public:
  explicit ScopedCpuLevel(int level) : ok_(ForceCpuLevel(level)) {}
  ~ScopedCpuLevel() { RestoreCpuLevel(); }
  ScopedCpuLevel(const ScopedCpuLevel&) = delete;
  ScopedCpuLevel& operator=(const ScopedCpuLevel&) = delete;
  explicit operator bool() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace kf::testing

// Runs the rest of the test at `level`, or skips it with a message.
#define KF_FORCE_LEVEL_OR_SKIP(level)                        \
  ::kf::testing::ScopedCpuLevel kf_forced_level_(level);     \
  if (!kf_forced_level_)                                     \
  GTEST_SKIP() << "processor lacks level " << (level)

#endif  // KF_TESTS_ENGINE_LEVEL_TESTING_H
