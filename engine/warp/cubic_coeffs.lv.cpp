// Polynomial coefficients of the two-parameter (B, C) cubic for the bicubic
// warp kernels: tap j's weight at fraction t is
// row0[j] t^3 + row1[j] t^2 + row2[j] t + row3[j]. Levels 0 and 1 have no
// member (their row functions weigh taps themselves); levels 4 and 5 fuse
// the products noted below.
#include <cmath>
#include <cstdint>

#include "engine/core/level.h"
#include "engine/warp/warp_geometry.h"

#if KF_LEVEL >= 2
KF_LEVEL_BEGIN

void CubicCoeffsBC(double valueB, double valueC, float* table) {
  constexpr double kSixth = 0.16666666666666666;
  constexpr double kThird = 0.3333333333333333;
  const double b = valueB, c = valueC;
  double p, q, e, e6, e13;
  if constexpr (KF_LEVEL >= 4) {
    p = std::fma(b, -kSixth, -c);
    q = std::fma(b, -1.5, 2.0) - c;
    e = std::fma(b, 0.5, c);
    e6 = -std::fma(b, 2.5, c) - (c - 3.0);
    e13 = std::fma(-kThird, b, 1.0);
  } else {
    p = (-kSixth * b) - c;
    q = ((-1.5 * b) + 2.0) - c;
    e = (0.5 * b) + c;
    e6 = 3.0 - ((2.5 * b + c) + c);
    e13 = (-kThird * b) + 1.0;
  }
  table[0] = static_cast<float>(p);
  table[1] = static_cast<float>(q);
  table[2] = static_cast<float>(-q);
  table[3] = static_cast<float>(-p);
  table[4] = static_cast<float>(c + e);
  table[5] = static_cast<float>(((b - 3.0) + b) + c);
  table[6] = static_cast<float>(e6);
  table[7] = static_cast<float>(-c);
  table[8] = static_cast<float>(-e);
  table[9] = 0.0f;
  table[10] = static_cast<float>(e);
  table[11] = 0.0f;
  table[12] = static_cast<float>(kSixth * b);
  table[13] = static_cast<float>(e13);
  table[14] = static_cast<float>(kSixth * b);
  table[15] = 0.0f;
}

#if KF_LEVEL >= 3
// Each row twice, for the 256-bit kernels that weigh two pixels at once.
void SpreadCubicCoeffs(const float* table, float* spread) {
  for (int r = 0; r < 4; ++r) {
    for (int j = 0; j < 4; ++j) {
      uint32_t bits;
      __builtin_memcpy(&bits, table + 4 * r + j, 4);
      __builtin_memcpy(spread + 8 * r + j, &bits, 4);
      __builtin_memcpy(spread + 8 * r + 4 + j, &bits, 4);
    }
  }
}
#endif

KF_LEVEL_END
#endif
