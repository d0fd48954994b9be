// The registry of remap family models and the row helpers the models use;
// free of GoogleTest, so that the fuzzer links the models too.
#include <vector>

#include "tests/engine/level_testing.h"
#include "tests/engine/remap_harness.h"

namespace kf::testing {

namespace {
std::vector<RemapFamilyModel>& Registry() {
  static std::vector<RemapFamilyModel> families;
  return families;
}
}  // namespace

bool RegisterRemapModel(const RemapFamilyModel& family) {
  Registry().push_back(family);
  return true;
}

const RemapFamilyModel* FindRemapModel(int column, int group) {
  for (const auto& f : Registry())
    if (f.column == column && (f.group == -1 || f.group == group)) return &f;
  return nullptr;
}

bool RemapRunsEmulated() { return RunsEmulated(); }

bool RemapRowShapeOf(int row, RemapRowShape* shape) {
  if (row < 0 || row >= RemapRowCount) return false;
  const RemapRowInfo info = kRemapRowInfo[row];
  if (info.type < 0) return false;
  static constexpr int kSizes[RemapTypeCount] = {1, 2, 2, 4, 8};
  shape->type = info.type;
  shape->stride = info.layout == RemapLayoutC1 ? 1 : (info.layout == RemapLayoutC3 ? 3 : 4);
  shape->written = info.layout == RemapLayoutC1 ? 1 : (info.layout == RemapLayoutC4 ? 4 : 3);
  shape->sampleSize = kSizes[info.type];
  shape->mapIsDouble = info.type == RemapType64f;
  return true;
}

}  // namespace kf::testing
