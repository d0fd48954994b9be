// The remap kernel table: its shape, the shared slots, and the walk of every
// filled cell against its family's model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "tests/engine/level_testing.h"
#include "tests/engine/remap_harness.h"

namespace kf::testing {
namespace {

// Null rows are null in every column; every column holds a cell in all
// twenty type and layout rows of each group, at every level.
TEST(RemapTable, NullRowsAreNullAndColumnsAreWhole) {
  for (int level = 0; level < kLevelCount; ++level) {
    const RemapLevelTable& t = RemapKernelTableForTesting(level);
    for (int g = 0; g < RemapGroupCount; ++g)
      for (int column = 0; column < RemapColumnCount; ++column) {
        int filled = 0;
        for (int row = 0; row < RemapRowCount; ++row) {
          const bool null = t.cell[g][row][column] == nullptr;
          if (kRemapRowInfo[row].type < 0)
            EXPECT_TRUE(null) << "level " << level << " group " << g << " row " << row;
          else
            filled += null ? 0 : 1;
        }
        EXPECT_EQ(filled, 20) << "level " << level << " group " << g << " column " << column;
      }
  }
}

// 1,200 filled cells hold 1,175 distinct kernels: the 16s nearest slots of
// every normal group share the 16u kernels (24), and level 4's normal 64f C1
// bilinear slot is level 3's cell (1). Any other sharing means a slot holds
// another slot's kernel.
TEST(RemapTable, FilledCellsAreDistinctKernelsButTheSharedOnes) {
  std::set<RemapKernelFn> kernels;
  int cells = 0;
  for (int level = 0; level < kLevelCount; ++level) {
    const RemapLevelTable& t = RemapKernelTableForTesting(level);
    for (int g = 0; g < RemapGroupCount; ++g)
      for (int row = 0; row < RemapRowCount; ++row)
        for (int column = 0; column < RemapColumnCount; ++column)
          if (t.cell[g][row][column] != nullptr) {
            ++cells;
            kernels.insert(t.cell[g][row][column]);
          }
  }
  EXPECT_EQ(cells, 1200);
  EXPECT_EQ(kernels.size(), 1175u);
}

TEST(RemapTable, NearestColumnIsFilledAndSharesThe16uKernelsFor16s) {
  const std::pair<int, int> pairs[] = {{RemapRow16sC1, RemapRow16uC1},
                                       {RemapRow16sC3, RemapRow16uC3},
                                       {RemapRow16sAC4, RemapRow16uAC4},
                                       {RemapRow16sC4, RemapRow16uC4}};
  for (int level = 0; level < kLevelCount; ++level) {
    const RemapLevelTable& t = RemapKernelTableForTesting(level);
    for (int row = 0; row < RemapRowCount; ++row) {
      if (kRemapRowInfo[row].type < 0) continue;
      for (int g = 0; g < RemapGroupCount; ++g)
        EXPECT_NE(t.cell[g][row][RemapColumnNearest], nullptr) << level << " " << row;
    }
    for (auto [s, u] : pairs) {
      EXPECT_EQ(t.cell[RemapGroupNormal][s][RemapColumnNearest],
                t.cell[RemapGroupNormal][u][RemapColumnNearest]);
      EXPECT_NE(t.cell[RemapGroupSmooth][s][RemapColumnNearest],
                t.cell[RemapGroupSmooth][u][RemapColumnNearest]);
    }
  }
}

// The normal 16s nearest slot copies signed samples bit for bit.
TEST(RemapTable, Normal16sNearestCopiesSignedSamples) {
  const int16_t src[4] = {-1, -32768, 32767, 5};  // 4 x 1, C1
  const float xs[3] = {0.f, 1.f, 2.4f}, ys[3] = {0.f, 0.f, 0.f};
  for (int level = 0; level < kLevelCount; ++level) {
    if (!MachineHasLevel(level)) continue;
    int16_t dst[3] = {7, 7, 7};
    CallRemapCell(RemapKernelTableForTesting(level).cell[RemapGroupNormal][RemapRow16sC1][0],
                  RemapCellArgs{src, 8, dst, 6, xs, 12, ys, 12, 3, 1, 0, 0, 3, 0, 3, 0});
    EXPECT_EQ(dst[0], -1);
    EXPECT_EQ(dst[1], -32768);
    EXPECT_EQ(dst[2], 32767);
  }
}

TEST(RemapTable, EveryFilledCellMatchesItsModel) {
  std::mt19937 rng(2512);
  int cells = 0;
  const std::string skipped = ForEachRemapCell([&](const RemapCellId& id) {
    const RemapFamilyModel* family = FindRemapModel(id.column, id.group);
    if (family == nullptr) {
      ADD_FAILURE() << Describe(id) << ": filled, but no model is registered";
      return;
    }
    ++cells;
    CheckRemapCell(id, *family, rng, RemapRunsEmulated() ? 8 : 40);
  });
  if (!skipped.empty()) std::printf("[ note ] %s\n", skipped.c_str());
  EXPECT_GT(cells, 0);
}

}  // namespace
}  // namespace kf::testing
