// The two passes of every float-weight resize: horizontal passes that filter
// one source row of 8-bit four-channel pixels into a float row (four floats
// per destination column, unrounded), and vertical blends that combine float
// rows into one rounded, saturated 8-bit row.
//
// Each level has its own copy (declared here inside kf::KF_LEVEL_NS) and a
// kernel calls the copy of its own level. The levels differ only in the order
// of additions and the use of fused multiply-adds, which each function
// follows exactly; see float_rows.lv.cpp.
#ifndef KF_ENGINE_RESIZE_FLOAT_ROWS_H
#define KF_ENGINE_RESIZE_FLOAT_ROWS_H

#include <cstdint>

#include "engine/core/level.h"

KF_LEVEL_BEGIN

// Horizontal passes. `columnOffsets` holds the byte offset (from `row`) of
// each column's indexed pixel x; the taps are x .. x+1 (H2, one weight: the
// right tap's), x-1 .. x+2 (H4), x-2 .. x+3 (H6), x-(r-1) .. x+r (HN).
void FloatRowH2(const uint8_t* row, uint32_t count, const int32_t* columnOffsets,
                const float* weights, float* out);
void FloatRowH4(const uint8_t* row, uint32_t count, const int32_t* columnOffsets,
                const float* weights, float* out);
void FloatRowH6(const uint8_t* row, uint32_t count, const int32_t* columnOffsets,
                const float* weights, float* out);
void FloatRowHN(const uint8_t* row, uint32_t count, int32_t radius, const int32_t* columnOffsets,
                const float* weights, float* out);

// Edge passes: columns 0 .. leftCount-1 and count-rightCount .. count-1 of a
// tile row, taps clamped to the source columns 0 .. srcWidth-1. `originBytes`
// is 4 x the source column that `row` points at. Levels 0 to 4 have them too
// (the same arithmetic), for tests and for callers of any level.
void FloatRowH4Edge(const uint8_t* row, float* out, int32_t originBytes, int32_t srcWidth,
                    int32_t count, const int32_t* columnOffsets, const float* weights,
                    int32_t leftCount, int32_t rightCount);
void FloatRowH6Edge(const uint8_t* row, float* out, int32_t originBytes, int32_t srcWidth,
                    int32_t count, const int32_t* columnOffsets, const float* weights,
                    int32_t leftCount, int32_t rightCount);

// Edge columns of a 2r-tap row: tap k of left column i is read at
// row + leftTaps[i * taps + k], of right column j (tile column
// count - rightCount + j) at row + rightTaps[j * taps + k]; offsets are
// already clamped into the source row. Fused steps in tap order from 0.
void FloatRowHNEdge(const uint8_t* row, int32_t count, int32_t taps, const float* weights,
                    const int64_t* leftTaps, const int64_t* rightTaps, int64_t leftCount,
                    int64_t rightCount, float* out);

// Vertical blends of `count` values (4 x pixels): weights in tap order,
// rows in tap order; the sum is converted in the current rounding mode and
// saturated to 0..255 (a NaN or out-of-range sum gives 0).
void FloatRowV2(uint8_t* out, uint32_t count, float fraction, const float* upper,
                const float* lower);
void FloatRowV4(uint8_t* out, uint32_t count, const float* weights, const float* r0,
                const float* r1, const float* r2, const float* r3);
void FloatRowV6(uint8_t* out, uint32_t count, const float* weights, const float* const* rows);
// rows[0 .. 2r-1] in tap order, rows[2r] scratch for the running sums
// (levels 1 to 5). Level 0 truncates instead of rounding.
void FloatRowVN(uint8_t* out, uint32_t count, int32_t radius, const float* weights,
                float* const* rows);

KF_LEVEL_END

#endif  // KF_ENGINE_RESIZE_FLOAT_ROWS_H
