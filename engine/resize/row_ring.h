// The ring of filtered rows the separable resize kernels keep: T rows (of
// float or 16-bit values) holding the window of source rows a destination
// row blends. Level sources only (everything sits in kf::KF_LEVEL_NS).
#ifndef KF_ENGINE_RESIZE_ROW_RING_H
#define KF_ENGINE_RESIZE_ROW_RING_H

#include <cstdint>

#include "engine/core/level.h"

KF_LEVEL_BEGIN

// Slot k holds the horizontal pass of source row base - (T/2 - 1) + k
// (rows counted from the tile's source origin).
template <int T, typename Row>
struct Ring {
  Row* slot[T];
  int32_t base;
};

// Prepares the window of `first` - 1 with its first slot free, so the first
// destination row filters exactly its newest row.
template <int T, typename Row, typename Filter>
void RingStart(Ring<T, Row>& ring, Row* const* rows, int32_t first, Filter& filter) {
  for (int k = 0; k < T; ++k) ring.slot[k] = rows[k];
  ring.base = first - 1;
  for (int k = 1; k < T; ++k) filter(ring.base - (T / 2 - 1) + k, ring.slot[k]);
}

// Moves the window down to `base`: the rows that leave free their slots and
// only the rows that enter are filtered, newest first. A base at or above
// the window's leaves it as it is.
template <int T, typename Row, typename Filter>
void RingAdvance(Ring<T, Row>& ring, int32_t base, Filter& filter) {
  if (base <= ring.base) return;
  const int64_t moved = static_cast<int64_t>(base) - ring.base;
  const int shift = moved >= T ? T : static_cast<int>(moved);
  Row* rotated[T];
  for (int k = 0; k < T; ++k) rotated[k] = ring.slot[(k + shift) % T];
  for (int k = 0; k < T; ++k) ring.slot[k] = rotated[k];
  ring.base = base;
  for (int k = T - 1; k >= T - shift; --k) filter(base - (T / 2 - 1) + k, ring.slot[k]);
}

// Walks a block's destination rows with the ring: a descending row table
// from its last row, so the window only moves down. `blend(j, ring)` writes
// destination row j.
template <int T, typename Row, typename Filter, typename Blend>
void RingWalk(Row* const* rows, const int32_t* rowOffsets, int32_t height, Filter& filter,
              Blend& blend) {
  const bool reverse = rowOffsets[height - 1] < rowOffsets[0];
  const int32_t first = reverse ? height - 1 : 0;
  const int32_t step = reverse ? -1 : 1;
  Ring<T, Row> ring;
  RingStart<T>(ring, rows, rowOffsets[first], filter);
  for (int32_t n = 0, j = first; n < height; ++n, j += step) {
    RingAdvance<T>(ring, rowOffsets[j], filter);
    blend(j, ring);
  }
}

KF_LEVEL_END

#endif  // KF_ENGINE_RESIZE_ROW_RING_H
