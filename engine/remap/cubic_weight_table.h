// The fixed-point weights of the four-point cubic 8u rows: entry k holds
// round(16384 x L0(k/512)) and round(16384 x L1(k/512)), the Lagrange
// weights of taps 0 and 1 at distance k/512 from the window's first tap.
// Taps 2 and 3 at k read the mirrored entry 1536 - k (tap 2 its second
// value, tap 3 its first). One read-only copy serves every level: it is
// data, built at compile time, with nothing level-specific in it.
#ifndef KF_ENGINE_REMAP_CUBIC_WEIGHT_TABLE_H
#define KF_ENGINE_REMAP_CUBIC_WEIGHT_TABLE_H

#include <array>
#include <cstdint>

namespace kf {

constexpr int kCubicWeightLast = 1536;  // index of d = 3

struct CubicWeightEntry {
  int16_t w0;  // tap 0 (tap 3 of the mirrored position)
  int16_t w1;  // tap 1 (tap 2 of the mirrored position)
};

extern const std::array<CubicWeightEntry, kCubicWeightLast + 1> CubicWeightTable;

}  // namespace kf

#endif  // KF_ENGINE_REMAP_CUBIC_WEIGHT_TABLE_H
