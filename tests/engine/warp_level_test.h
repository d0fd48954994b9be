// Fixture of the warp tests run once per processor level: the level's
// helper table in `h`, the test skipped (with a message) where the machine
// lacks the level.
#ifndef KF_TESTS_ENGINE_WARP_LEVEL_TEST_H
#define KF_TESTS_ENGINE_WARP_LEVEL_TEST_H

#include <gtest/gtest.h>

#include "engine/warp/warp_testing.h"
#include "tests/engine/level_testing.h"

namespace kf::testing {

class WarpLevelTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!MachineHasLevel(GetParam())) GTEST_SKIP() << "processor lacks level " << GetParam();
    h = WarpHelpersForTesting(GetParam());
  }
  const WarpHelpers* h = nullptr;
};

}  // namespace kf::testing

#endif  // KF_TESTS_ENGINE_WARP_LEVEL_TEST_H
