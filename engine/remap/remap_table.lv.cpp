// Each level's remap kernel table: 2 edge groups x 30 rows x 5 methods.
//
// How a family plugs in:
//   1. Its header (engine/remap/<family>.h, a level-source header that opens
//      the level namespace itself and includes remap_cell.h) declares a method
//      tag and specialises CellOf for it:
//        struct LinearMethod {};
//        template <> struct CellOf<LinearMethod> {
//          template <class Px, class Layout, int Group>
//          static constexpr auto For() { ... return &RemapLinear_8u_C4; ... }
//        };
//      answering RemapNoCell{} (or nullptr, from an auto For) for any slot
//      it leaves to another family (a smooth family and a normal one may
//      share a column).
//   2. Two lines here: its #include and its FillColumn<Method>(fill, column).
//      The 8u C4 cell of every column, in both groups, is asserted below at
//      compile time: RemapImage4x8 calls it without a test.
//   3. Its scalar model tests/engine/remap_model_<family>.cpp registers with
//      the harness (tests/engine/remap_harness.h); the table walk then runs
//      every cell it filled at every level the machine has, and fails for a
//      filled cell without a model.
// Row-loop cells are RowLoopCell<&Row> or RowLoopStrideCell<&Row, stride,
// channels>; the smooth band is RemapBandBlend (remap_cell.h).
#include <cstddef>
#include <type_traits>

#include "engine/core/level.h"
#include "engine/remap/remap_cell.h"

#include "engine/remap/nearest.h"

#include "engine/remap/linear.h"

#include "engine/remap/cubic.h"

#include "engine/remap/catmull_rom.h"

#include "engine/remap/catmull_rom_smooth.h"

#include "engine/remap/lanczos.h"

#include "engine/remap/lanczos_smooth.h"

KF_LEVEL_BEGIN

namespace {

// The table under construction, with a mark for every slot a family filled:
// the completeness check below reads the marks, since the sanitizer build
// cannot compare a function's address with null in a constant expression.
struct RemapTableFill {
  RemapLevelTable table{};
  bool filled[RemapGroupCount][RemapRowCount][RemapColumnCount]{};
};

// Writes the family's cell into each slot it answers, both groups, every
// interleaved type and layout; leaves the other slots as they are.
// (Decided on the answer's type, not its value, for the same reason.)
template <class Method, class Px, class Layout, int Group>
constexpr void FillSlotOfGroup(RemapTableFill& fill, int column) {
  using Answer = decltype(CellOf<Method>::template For<Px, Layout, Group>());
  if constexpr (!std::is_same_v<Answer, RemapNoCell> && !std::is_same_v<Answer, std::nullptr_t>) {
    fill.table.cell[Group][kRemapRowOf<Px, Layout>][column] =
        CellOf<Method>::template For<Px, Layout, Group>();
    fill.filled[Group][kRemapRowOf<Px, Layout>][column] = true;
  }
}

template <class Method, class Px, class Layout>
constexpr void FillSlot(RemapTableFill& fill, int column) {
  FillSlotOfGroup<Method, Px, Layout, RemapGroupSmooth>(fill, column);
  FillSlotOfGroup<Method, Px, Layout, RemapGroupNormal>(fill, column);
}

template <class Method, class Px>
constexpr void FillType(RemapTableFill& fill, int column) {
  FillSlot<Method, Px, LayoutC1>(fill, column);
  FillSlot<Method, Px, LayoutC3>(fill, column);
  FillSlot<Method, Px, LayoutC4>(fill, column);
  FillSlot<Method, Px, LayoutAC4>(fill, column);
}

template <class Method>
constexpr void FillColumn(RemapTableFill& fill, int column) {
  FillType<Method, Px8u>(fill, column);
  FillType<Method, Px16u>(fill, column);
  FillType<Method, Px16s>(fill, column);
  FillType<Method, Px32f>(fill, column);
  FillType<Method, Px64f>(fill, column);
}

constexpr RemapTableFill BuildRemapKernelTable() {
  RemapTableFill fill{};
  FillColumn<NearestMethod>(fill, RemapColumnNearest);

  // bilinear
  FillColumn<LinearMethod>(fill, RemapColumnLinear);

  // cubic
  FillColumn<CubicMethod>(fill, RemapColumnCubic);

  // Catmull-Rom, normal edges
  FillColumn<CatmullRomMethod>(fill, RemapColumnCatmullRom);

  // Catmull-Rom, smooth edges
  FillColumn<CatmullRomSmoothMethod>(fill, RemapColumnCatmullRom);

  // Lanczos, normal edges
  FillColumn<LanczosMethod>(fill, RemapColumnLanczos);

  // Lanczos, smooth edges
  FillColumn<LanczosSmoothMethod>(fill, RemapColumnLanczos);

  return fill;
}

constexpr RemapTableFill kRemapTableFill = BuildRemapKernelTable();

// Every method has its 8u C4 cell in both groups.
constexpr bool EntryRowComplete(const RemapTableFill& fill) {
  for (int g = 0; g < RemapGroupCount; ++g)
    for (int column = 0; column < RemapColumnCount; ++column)
      if (!fill.filled[g][RemapRow8uC4][column]) return false;
  return true;
}
static_assert(EntryRowComplete(kRemapTableFill),
              "a method lacks its 8u C4 cell, which RemapImage4x8 calls unchecked");

}  // namespace

constexpr RemapLevelTable RemapKernelTable = kRemapTableFill.table;

KF_LEVEL_END
