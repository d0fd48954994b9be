/*
 * Builds two sampled Lanczos kernel tables, each once on first call through a function-local
 * static, and returns their float data. Entry k holds the kernel at x = k / Steps, computed in
 * double and rounded to float.
 */
#include "engine/resize/lanczos_tables.h"

#include <array>
#include <cmath>

namespace kf {
namespace {

template <int Lobes, int Steps, int Entries>
std::array<float, Entries> MakeTable() {
  std::array<float, Entries> t{};
  const double pi = 3.14159265358979323846;
  // Set directly because the formula divides by zero at x = 0, where the kernel's limit is 1.
  t[0] = 1.0f;
  for (int k = 1; k < Entries; ++k) {
    double x = static_cast<double>(k) / Steps;
    double px = pi * x;
    double v = Lobes * std::sin(px) * std::sin(px / Lobes) / (px * px);
    // The kernel's zeros (whole x) come out within 1e-16 of zero.
    t[k] = static_cast<float>(v);
  }
  return t;
}

}  // namespace

const float* Lanczos2Table() {
  // 401 entries at 200 steps cover x from 0 to 2; for example, entry 300 is x = 1.5.
  static const std::array<float, 401> table = MakeTable<2, 200, 401>();
  return table.data();
}

const float* Lanczos3Table() {
  static const std::array<float, 301> table = MakeTable<3, 100, 301>();
  return table.data();
}

}  // namespace kf
