// Frame rates as exact ratios of small integers.
#pragma once

#include <cstdint>

namespace kf::plugin {

// Euclid's algorithm; Gcd(a, 0) is a.
int64_t Gcd(int64_t a, int64_t b);

// Best ratio num/den with numerator and denominator at most `bound`, found
// by continued fractions (the last convergent within bound, or the
// semiconvergent when it lies closer). Answers whether the ratio is exact.
bool ApproximateRational(int64_t num, int64_t den, int64_t bound, int32_t* outNum,
                         int32_t* outDen);

// A frame rate in frames per second made exact: thousandths approximated
// within 1000/1000, and the NTSC-style rates (24, 30, 60, 96, 120 x
// 1000/1001) snapped to their x/1001 ratio.
void RationalFrameRate(double frameRate, int32_t* outNum, int32_t* outDen);

}  // namespace kf::plugin
