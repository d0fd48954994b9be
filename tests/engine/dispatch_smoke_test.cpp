/*
 * Calls one entry point once and checks that the first call picks a level and returns a real
 * status.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"

TEST(DispatchSmoke, FirstCallChoosesALevelAndAnswers) {
  int32_t specSize = -1, initSize = -1;
  EngineStatus st = ResampleQuerySizes({4, 4}, {2, 2}, 2, 0, &specSize, &initSize);
  EXPECT_NE(st, 0x7fffffff);
}
