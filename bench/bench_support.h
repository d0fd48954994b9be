// What the resize benches share: the 1920 x 1080 picture of random BGRA
// bytes (fixed seed) every one of them scales.
#ifndef KF_BENCH_BENCH_SUPPORT_H
#define KF_BENCH_BENCH_SUPPORT_H

#include <cstdint>
#include <random>
#include <vector>

namespace kf::bench {

constexpr int32_t kSrcW = 1920, kSrcH = 1080;

inline const std::vector<uint8_t>& Source() {
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> v(4 * static_cast<size_t>(kSrcW) * kSrcH);
    std::mt19937 rng(7);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }();
  return pixels;
}

}  // namespace kf::bench

#endif  // KF_BENCH_BENCH_SUPPORT_H
