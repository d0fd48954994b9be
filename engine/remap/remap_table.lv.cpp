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
//   2. Two lines here, both already reserved for it below: its #include and
//      its FillColumn<Method>(table, column). Uncomment them in place (blank
//      lines keep the slots apart, so families merge without touching each
//      other).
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

// Writes the family's cell into each slot it answers, both groups, every
// interleaved type and layout; leaves the other slots as they are.
// (Decided on the answer's type, not its value: the sanitizer build cannot
// compare a function's address with null in a constant expression.)
template <class Method, class Px, class Layout, int Group>
constexpr void FillSlotOfGroup(RemapLevelTable& table, int column) {
  using Answer = decltype(CellOf<Method>::template For<Px, Layout, Group>());
  if constexpr (!std::is_same_v<Answer, RemapNoCell> && !std::is_same_v<Answer, std::nullptr_t>)
    table.cell[Group][kRemapRowOf<Px, Layout>][column] =
        CellOf<Method>::template For<Px, Layout, Group>();
}

template <class Method, class Px, class Layout>
constexpr void FillSlot(RemapLevelTable& table, int column) {
  FillSlotOfGroup<Method, Px, Layout, RemapGroupSmooth>(table, column);
  FillSlotOfGroup<Method, Px, Layout, RemapGroupNormal>(table, column);
}

template <class Method, class Px>
constexpr void FillType(RemapLevelTable& table, int column) {
  FillSlot<Method, Px, LayoutC1>(table, column);
  FillSlot<Method, Px, LayoutC3>(table, column);
  FillSlot<Method, Px, LayoutC4>(table, column);
  FillSlot<Method, Px, LayoutAC4>(table, column);
}

template <class Method>
constexpr void FillColumn(RemapLevelTable& table, int column) {
  FillType<Method, Px8u>(table, column);
  FillType<Method, Px16u>(table, column);
  FillType<Method, Px16s>(table, column);
  FillType<Method, Px32f>(table, column);
  FillType<Method, Px64f>(table, column);
}

constexpr RemapLevelTable BuildRemapKernelTable() {
  RemapLevelTable table{};
  FillColumn<NearestMethod>(table, RemapColumnNearest);

  // bilinear
  FillColumn<LinearMethod>(table, RemapColumnLinear);

  // cubic
  FillColumn<CubicMethod>(table, RemapColumnCubic);

  // Catmull-Rom, normal edges
  FillColumn<CatmullRomMethod>(table, RemapColumnCatmullRom);

  // Catmull-Rom, smooth edges
  FillColumn<CatmullRomSmoothMethod>(table, RemapColumnCatmullRom);

  // Lanczos, normal edges
  FillColumn<LanczosMethod>(table, RemapColumnLanczos);

  // Lanczos, smooth edges
  FillColumn<LanczosSmoothMethod>(table, RemapColumnLanczos);

  return table;
}

}  // namespace

constexpr RemapLevelTable RemapKernelTable = BuildRemapKernelTable();

KF_LEVEL_END
