// Entry-point dispatch: the first call chooses the level and reaches that
// level's implementation with exactly its arguments; later calls go straight
// through; any level the machine supports can be forced for tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/core/cpu.h"
#include "engine/core/dispatch.h"
#include "engine/core/levels.h"
#include "engine/engine.h"
#include "tests/engine/level_testing.h"

namespace kf::testing {
namespace {

// Lets the engine pick its level from the real processor and returns it, so tests can reset
// ActiveCpuLevel to -1 and compare against this value.
int NaturalLevel() {
  RestoreCpuLevel();
  return ActiveCpuLevel.load();
}

// A table of the cubic builder's shape whose implementations record what
// they receive, driven by the same stub body and trampoline as the engine's.
struct CubicArgs {
  // Holds the level of the implementation that ran; it stays -1 until one runs.
  int slot = -1;
  EngineSize src{}, dst{};
  float b = 0, c = 0;
  void* spec = nullptr;
  void* init = nullptr;
};
// Thread-local, so concurrent calls each record their own arguments without sharing one record.
thread_local CubicArgs gSeen;
// Counts runs of the table's first entry across all threads.
std::atomic<int> gHandlerRuns{0};

template <int Level>
EngineStatus Record(EngineSize src, EngineSize dst, float b, float c, void* spec, void* init) {
  gSeen = {Level, src, dst, b, c, spec, init};
  return 100 + Level;
}
EngineStatus RecordingStub(EngineSize, EngineSize, float, float, void*, void*);
// Counts the run and calls the trampoline to choose the level. It then calls the stub again, so
// the same arguments reach the chosen level's entry.
EngineStatus RecordingInitAndRetry(EngineSize src, EngineSize dst, float b, float c, void* spec,
                                   void* init) {
  ++gHandlerRuns;
  DispatchTrampoline();
  return RecordingStub(src, dst, b, c, spec, init);
}
// Entry 0 is reached while ActiveCpuLevel is -1, as the first-call test shows. Entries 1 to 6
// record levels 0 to 5.
constexpr EngineStatus (*const kRecordingTable[8])(EngineSize, EngineSize, float, float, void*,
                                                   void*) = {
    RecordingInitAndRetry, Record<0>, Record<1>, Record<2>, Record<3>, Record<4>, Record<5>,
    nullptr};
__attribute__((noinline)) EngineStatus RecordingStub(EngineSize src, EngineSize dst, float b,
                                                      float c, void* spec, void* init) {
  // Passes all six arguments through DispatchCall to the entry for the active level.
  return DispatchCall(kRecordingTable, src, dst, b, c, spec, init);
}

TEST(Dispatch, FirstCallChoosesTheLevelAndKeepsEveryArgument) {
  const int natural = NaturalLevel();
  // Resetting to -1 makes the next call go through the recording handler, as on first use.
  ActiveCpuLevel.store(-1);
  const float third = 1.0f / 3.0f;
  int spec = 0, init = 0;
  gHandlerRuns = 0;
  EXPECT_EQ(RecordingStub({7, 9}, {3, 5}, third, third, &spec, &init), 100 + natural);
  EXPECT_EQ(gHandlerRuns, 1);
  EXPECT_EQ(gSeen.slot, natural);
  EXPECT_EQ(ActiveCpuLevel.load(), natural);
  // The floats are compared by bit pattern, so any change on the way fails even when the values
  // would compare equal.
  uint32_t bitsB, bitsC, bitsThird;
  std::memcpy(&bitsB, &gSeen.b, 4);
  std::memcpy(&bitsC, &gSeen.c, 4);
  std::memcpy(&bitsThird, &third, 4);
  EXPECT_EQ(bitsB, bitsThird);
  EXPECT_EQ(bitsC, bitsThird);
  EXPECT_EQ(gSeen.src.width, 7);
  EXPECT_EQ(gSeen.src.height, 9);
  EXPECT_EQ(gSeen.dst.width, 3);
  EXPECT_EQ(gSeen.dst.height, 5);
  EXPECT_EQ(gSeen.spec, &spec);
  EXPECT_EQ(gSeen.init, &init);

  // Later calls go straight to the implementation.
  EXPECT_EQ(RecordingStub({1, 2}, {3, 4}, 0.5f, 0.25f, nullptr, &init), 100 + natural);
  // The count stays 1 because the second call went straight to Record without the handler.
  EXPECT_EQ(gHandlerRuns, 1);
  EXPECT_EQ(gSeen.b, 0.5f);
  EXPECT_EQ(gSeen.c, 0.25f);
}

TEST(Dispatch, RealCubicBuilderFirstCallMatchesLaterCallsAndItsLevel) {
  const int natural = NaturalLevel();
  constexpr size_t kBytes = 1 << 16;
  // One spec and init block for every call (a spec may hold pointers into
  // its own block), refilled before each.
  std::vector<unsigned char> spec(kBytes), init(kBytes);
  const float third = 1.0f / 3.0f;
  using Fn = EngineStatus (*)(EngineSize, EngineSize, float, float, void*, void*);
  // Refills spec with 0xA5 and init with 0x5A before each build, so bytes a builder leaves
  // untouched match across builds and nothing carries over from an earlier build. Returns a copy
  // of spec.
  auto build = [&](Fn fn, EngineStatus* status) {
    std::fill(spec.begin(), spec.end(), 0xA5);
    std::fill(init.begin(), init.end(), 0x5A);
    *status = fn({8, 6}, {5, 4}, third, third, spec.data(), init.data());
    return spec;
  };
  EngineStatus first, later, own;
  ActiveCpuLevel.store(-1);
  const std::vector<unsigned char> specFirst = build(ResampleInitCubic, &first);
  EXPECT_EQ(ActiveCpuLevel.load(), natural);
  const std::vector<unsigned char> specLater = build(ResampleInitCubic, &later);
  // The array is indexed by level 0 to 5 and gives each level's builder without dispatch.
  const Fn direct[] = {l0::ResampleInitCubic, l1::ResampleInitCubic, l2::ResampleInitCubic,
                       l3::ResampleInitCubic, l4::ResampleInitCubic, l5::ResampleInitCubic};
  const std::vector<unsigned char> specOwn = build(direct[natural], &own);
  EXPECT_EQ(first, own);
  EXPECT_EQ(later, own);
  EXPECT_TRUE(specFirst == specOwn);
  EXPECT_TRUE(specLater == specOwn);
}

// Whichever entry point comes first, it chooses the level for all. Null
// pointers and empty sizes: every entry point refuses them before touching
// memory.
TEST(Dispatch, AnyEntryPointChoosesTheLevelOnItsFirstCall) {
  const int natural = NaturalLevel();
  const std::vector<std::pair<const char*, EngineStatus (*)()>> calls = {
      {"QuerySizes", [] { return ResampleQuerySizes({0, 0}, {0, 0}, 2, 0, nullptr, nullptr); }},
      {"QueryWorkSize", [] { return ResampleQueryWorkSize(nullptr, {0, 0}, 4, nullptr); }},
      {"SourceRegion", [] { return ResampleSourceRegion(nullptr, {0, 0}, {0, 0}, nullptr, nullptr); }},
      {"InitNearest", [] { return ResampleInitNearest({0, 0}, {0, 0}, nullptr); }},
      {"InitLinear", [] { return ResampleInitLinear({0, 0}, {0, 0}, nullptr); }},
      {"InitCubic", [] { return ResampleInitCubic({0, 0}, {0, 0}, 0, 0, nullptr, nullptr); }},
      {"InitLanczos", [] { return ResampleInitLanczos({0, 0}, {0, 0}, 3, nullptr, nullptr); }},
      {"InitSuper", [] { return ResampleInitSuper({0, 0}, {0, 0}, nullptr); }},
      {"Nearest", [] { return ResampleNearest4x8(nullptr, 0, nullptr, 0, {0, 0}, {0, 0}, nullptr, nullptr); }},
      {"Linear", [] { return ResampleLinear4x8(nullptr, 0, nullptr, 0, {0, 0}, {0, 0}, 1, nullptr, nullptr, nullptr); }},
      {"Cubic", [] { return ResampleCubic4x8(nullptr, 0, nullptr, 0, {0, 0}, {0, 0}, 1, nullptr, nullptr, nullptr); }},
      {"Lanczos", [] { return ResampleLanczos4x8(nullptr, 0, nullptr, 0, {0, 0}, {0, 0}, 1, nullptr, nullptr, nullptr); }},
      {"Super", [] { return ResampleSuper4x8(nullptr, 0, nullptr, 0, {0, 0}, {0, 0}, nullptr, nullptr); }},
      {"InitLinearAA", [] { return ResampleInitLinearAA({0, 0}, {0, 0}, nullptr, nullptr); }},
      {"InitCubicAA", [] { return ResampleInitCubicAA({0, 0}, {0, 0}, 0, 0, nullptr, nullptr); }},
      {"InitLanczosAA", [] { return ResampleInitLanczosAA({0, 0}, {0, 0}, 3, nullptr, nullptr); }},
      {"Antialias", [] { return ResampleAntialias4x8(nullptr, 0, nullptr, 0, {0, 0}, {0, 0}, 1, nullptr, nullptr, nullptr); }},
  };
  // Each call runs once to settle the level, then runs again after a reset to -1. Its status must
  // not change, and the level must return to natural.
  for (const auto& [name, call] : calls) {
    const EngineStatus settled = call();
    ActiveCpuLevel.store(-1);
    EXPECT_EQ(call(), settled) << name;  // EngineInit's status never reaches the caller
    EXPECT_EQ(ActiveCpuLevel.load(), natural) << name;
  }
}

// Threads making their first calls together all store the same level and
// reach the same implementation.
TEST(Dispatch, ConcurrentFirstCallsAgree) {
  const int natural = NaturalLevel();
  // Four threads start with no level chosen; each must reach the natural level's Record, and the
  // stored level must equal it.
  ActiveCpuLevel.store(-1);
  std::vector<int> slots(4, -2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&slots, t] {
      // Subtracting 100 from Record's status gives back the level that ran.
      slots[t] = RecordingStub({1, 1}, {1, 1}, 0.0f, 0.0f, nullptr, nullptr) - 100;
    });
  }
  for (std::thread& th : threads) th.join();
  for (int slot : slots) EXPECT_EQ(slot, natural);
  EXPECT_EQ(ActiveCpuLevel.load(), natural);
}

class ForcedLevel : public ::testing::TestWithParam<int> {};

TEST_P(ForcedLevel, EntryPointsRunAtTheForcedLevel) {
  const int level = GetParam();
  // Skips the test when this machine cannot run the level.
  KF_FORCE_LEVEL_OR_SKIP(level);
  EXPECT_EQ(CurrentCpuLevel(), level);
  // The level's required set is active and the next level's set is not, so forcing trims the
  // active mask to that level.
  EXPECT_TRUE(HasActiveFeatures(LevelRequiredSet(level)));
  if (level < 5) {
    EXPECT_FALSE(HasActiveFeatures(LevelRequiredSet(level + 1)));
  }
  // A later EngineInit (the plug-in runs one per source) keeps the level.
  EngineInit();
  EXPECT_EQ(CurrentCpuLevel(), level);
}

INSTANTIATE_TEST_SUITE_P(Levels, ForcedLevel, ::testing::Range(0, kLevelCount));

TEST(ForcedLevelRestore, RestoreGivesTheNaturalLevelBack) {
  const int natural = NaturalLevel();
  {
    // Level 0 is forced only within this scope; on leaving it, the natural level and natural
    // feature mask must return.
    ScopedCpuLevel at(0);
    ASSERT_TRUE(at);
    EXPECT_EQ(CurrentCpuLevel(), 0);
  }
  EXPECT_EQ(CurrentCpuLevel(), natural);
  CpuFeatureMask m = 0;
  QueryCpuFeatures(&m, nullptr);
  EXPECT_EQ(m, NaturalCpuFeatures());
  // Levels outside 0 to 5 are refused.
  EXPECT_FALSE(ForceCpuLevel(6));
  EXPECT_FALSE(ForceCpuLevel(-1));
}

}  // namespace
}  // namespace kf::testing
