// The tile a caller resizes to get a part of a whole-picture resize byte for
// byte, whatever the processor level.
//
// Rows never depend on the tile: each source row is filtered across by its
// own position, and the vertical blends treat every value alike. Columns in
// the left and right border strips take their clamped taps by position too.
// The other columns of one call form a run, from the tile's first column or
// the end of the left strip to its last column or the start of the right
// strip, and from level 3 the float-weight horizontal passes (cubic,
// Lanczos, every antialiased filter) sum a column by its place in that run:
// level 5 in whole groups of four from the run's start, then a pair, then an
// odd last column; levels 3 and 4 an odd last column apart from the rest
// (engine/resize/float_rows.lv.cpp). A tile whose run starts a multiple of
// four columns past the whole picture's run start, and ends where that run
// ends or again a multiple of four past its start, gives each column of its
// run the place class it has in the whole picture's run: the same groups of
// four, and an odd last column only where the whole run has it.
#include <cstdint>

#include "engine/core/status.h"
#include "engine/engine.h"
#include "engine/resize/resize_spec.h"

namespace {

// The widest column group any level's horizontal pass forms.
constexpr int64_t kColumnGroup = 4;

const kf::ResizeSpec* SpecAt(const void* block) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(block);
  return reinterpret_cast<const kf::ResizeSpec*>(a + ((0 - a) & (kf::ResizeSpecAlignment - 1)));
}

// Whether a spec's calls sum columns by their place in a run (the plain
// nearest, linear and super-sampling kernels treat every column alike).
bool GroupsColumns(const kf::ResizeSpec& s) {
  return s.antialias != 0 || s.method == kf::MethodCubic || s.method == kf::MethodLanczos;
}

int64_t FloorToGroup(int64_t v, int64_t origin) {
  return origin + (v - origin) / kColumnGroup * kColumnGroup;
}

}  // namespace

extern "C" EngineStatus ResampleWholePictureTile(const void* spec, EngineRect wanted,
                                                 EngineRect* tile) {
  if (!spec || !tile) return kf::StatusNullPointer;
  if (wanted.width <= 0 || wanted.height <= 0) return kf::StatusSizeError;
  const kf::ResizeSpec* s = SpecAt(spec);
  if (s->magic != kf::ResizeSpecMagic) return kf::StatusContextMismatch;
  const int64_t dstWidth = s->axisX.dstLen, dstHeight = s->axisY.dstLen;
  if (wanted.x < 0 || wanted.y < 0 || wanted.x >= dstWidth || wanted.y >= dstHeight)
    return kf::StatusOffsetError;
  int64_t first = wanted.x;
  int64_t end = first + wanted.width < dstWidth ? first + wanted.width : dstWidth;
  const int64_t rowEnd = int64_t{wanted.y} + wanted.height;
  const int64_t height = (rowEnd < dstHeight ? rowEnd : dstHeight) - wanted.y;
  // The whole picture's run: between its left and right strips.
  const int64_t runStart = s->axisX.lowBorderCount;
  const int64_t runEnd = dstWidth - s->axisX.highBorderCount;
  if (GroupsColumns(*s) && runStart < runEnd) {
    if (first > runStart && first < runEnd) first = FloorToGroup(first, runStart);
    if (end > runStart && end < runEnd) {
      end = FloorToGroup(end + kColumnGroup - 1, runStart);
      if (end > runEnd) end = runEnd;
    }
  }
  *tile = EngineRect{static_cast<int32_t>(first), wanted.y, static_cast<int32_t>(end - first),
                     static_cast<int32_t>(height)};
  return kf::StatusOk;
}
