#include "engine/remap/cubic_weight_table.h"

namespace kf {
namespace {

// n / d rounded to the nearest integer (d > 0; no entry falls on a half).
constexpr int64_t RoundedQuotient(int64_t n, int64_t d) {
  return n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d));
}

// With d = k / 512, 16384 x L0(d) = -(k - 512)(k - 1024)(k - 1536) / 49152
// and 16384 x L1(d) = k (k - 1024)(k - 1536) / 16384, both exact in integers.
constexpr std::array<CubicWeightEntry, kCubicWeightLast + 1> BuildCubicWeightTable() {
  std::array<CubicWeightEntry, kCubicWeightLast + 1> t{};
  for (int64_t k = 0; k <= kCubicWeightLast; ++k) {
    t[k].w0 = static_cast<int16_t>(RoundedQuotient(-(k - 512) * (k - 1024) * (k - 1536), 49152));
    t[k].w1 = static_cast<int16_t>(RoundedQuotient(k * (k - 1024) * (k - 1536), 16384));
  }
  return t;
}

}  // namespace

alignas(64) constexpr std::array<CubicWeightEntry, kCubicWeightLast + 1> CubicWeightTable =
    BuildCubicWeightTable();

}  // namespace kf
