// At the end of every test_engine run: one line naming the levels the tests
// ran at and the levels they skipped (counted by the helpers of
// level_testing.h), and, when KF_REQUIRE_LEVELS names levels ("0-5",
// "0-2,4"), a failure for each of them that was skipped or never ran. A fault
// in processor detection turns level tests into skips; this makes it red.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/engine/level_testing.h"

namespace kf::testing {
namespace {

// Levels named by a list like "0-3,5"; false on anything else.
bool ParseLevelList(const char* text, bool out[kLevelCount]) {
  for (int i = 0; i < kLevelCount; ++i) out[i] = false;
  const std::string s(text);
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t end = s.find(',', pos) == std::string::npos ? s.size() : s.find(',', pos);
    const std::string item = s.substr(pos, end - pos);
    int lo = -1, hi = -1;
    if (item.size() == 1 && item[0] >= '0' && item[0] <= '9') {
      lo = hi = item[0] - '0';
    } else if (item.size() == 3 && item[1] == '-' && item[0] >= '0' && item[0] <= '9' &&
               item[2] >= '0' && item[2] <= '9') {
      lo = item[0] - '0';
      hi = item[2] - '0';
    }
    if (lo < 0 || hi >= kLevelCount || lo > hi) return false;
    for (int l = lo; l <= hi; ++l) out[l] = true;
    pos = end + 1;
  }
  return true;
}

class LevelReport : public ::testing::Environment {
 public:
  void TearDown() override {
    const LevelUse& use = LevelUseCounts();
    std::string ran, skipped;
    for (int l = 0; l < kLevelCount; ++l) {
      const long r = use.ran[l].load(), s = use.skipped[l].load();
      if (r > 0) ran += " " + std::to_string(l) + " (" + std::to_string(r) + ")";
      if (s > 0) skipped += " " + std::to_string(l) + " (" + std::to_string(s) + ")";
    }
    const char* required = std::getenv("KF_REQUIRE_LEVELS");
    const char* emulated = std::getenv("KF_EMULATED_CPU");
    std::printf("engine levels exercised%s%s%s:%s; level skips:%s; required: %s\n",
                emulated ? " (emulated " : "", emulated ? emulated : "", emulated ? ")" : "",
                ran.empty() ? " none" : ran.c_str(), skipped.empty() ? " none" : skipped.c_str(),
                required && *required ? required : "(not set)");
    std::fflush(stdout);
    if (!required || !*required) return;
    bool want[kLevelCount];
    if (!ParseLevelList(required, want)) {
      ADD_FAILURE() << "KF_REQUIRE_LEVELS=\"" << required << "\" is not a list like 0-5 or 0-2,4";
      return;
    }
    for (int l = 0; l < kLevelCount; ++l) {
      if (!want[l]) continue;
      EXPECT_EQ(use.skipped[l].load(), 0) << "required level " << l << " was skipped";
      EXPECT_GT(use.ran[l].load(), 0) << "required level " << l << " never ran";
    }
  }
};

::testing::Environment* const kLevelReport =
    ::testing::AddGlobalTestEnvironment(new LevelReport);

}  // namespace
}  // namespace kf::testing
