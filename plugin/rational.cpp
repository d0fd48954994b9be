/*
 * Reduces a signed ratio to the closest ratio of integers within a bound, using continued
 * fractions, and turns a floating-point frame rate into such a ratio. ApproximateRational works on
 * unsigned magnitudes with 128-bit intermediate terms and puts the sign back at the end.
 * RationalFrameRate passes it thousandths, then replaces the answer for the x/1001 rates.
 */
#include "plugin/rational.h"

#include <emmintrin.h>

namespace kf::plugin {

namespace {

struct Fraction {
  uint64_t num;
  uint64_t den;
};

uint64_t Magnitude(int64_t v) {
  return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

uint64_t GcdUnsigned(uint64_t a, uint64_t b) {
  while (b != 0) {
    uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

}  // namespace

int64_t Gcd(int64_t a, int64_t b) {
  while (b != 0) {
    // a % -1 traps for INT64_MIN; its remainder is 0 anyway.
    int64_t r = (b == -1) ? 0 : a % b;
    a = b;
    b = r;
  }
  return a;
}

bool ApproximateRational(int64_t num, int64_t den, int64_t bound, int32_t* outNum,
                         int32_t* outDen) {
  const bool negative = (num < 0) != (den < 0);
  // Magnitudes in unsigned arithmetic, so that INT64_MIN needs no special case.
  uint64_t n = Magnitude(num);
  uint64_t d = Magnitude(den);
  // A negative bound acts as 0.
  const uint64_t limit = bound < 0 ? 0 : static_cast<uint64_t>(bound);
  // When den is 0, g is n itself, so a nonzero numerator reduces to 1/0. When both are 0, g is 0
  // and nothing is divided.
  uint64_t g = d != 0 ? GcdUnsigned(d, n % d) : n;
  if (g != 0) {
    n /= g;
    d /= g;
  }
  Fraction a0{0, 1};
  Fraction a1{1, 0};
  if (n <= limit && d <= limit) {
    a1 = {n, d};
    d = 0;
  }
  // Example: 30000/1001 with bound 1000 passes the convergents 29/1, 30/1 and 989/33. The next
  // one, 2008/67, exceeds the bound, the largest allowed q is 0, the test keeps 989/33, and the
  // answer is false.
  while (d != 0) {
    uint64_t q = n / d;
    uint64_t r = n - q * d;
    // 128-bit terms: q can be near 2^64 on the first step.
    unsigned __int128 nextNum = static_cast<unsigned __int128>(q) * a1.num + a0.num;
    unsigned __int128 nextDen = static_cast<unsigned __int128>(q) * a1.den + a0.den;
    if (nextNum > limit || nextDen > limit) {
      if (a1.num != 0) q = (limit > a0.num ? limit - a0.num : 0) / a1.num;
      if (a1.den != 0) {
        uint64_t qd = (limit > a0.den ? limit - a0.den : 0) / a1.den;
        if (qd < q) q = qd;
      }
      unsigned __int128 lhs = static_cast<unsigned __int128>(n) * a1.den;
      unsigned __int128 rhs =
          static_cast<unsigned __int128>(d) * (static_cast<unsigned __int128>(2) * q * a1.den + a0.den);
      if (lhs < rhs) a1 = {q * a1.num + a0.num, q * a1.den + a0.den};
      break;
    }
    a0 = a1;
    a1 = {static_cast<uint64_t>(nextNum), static_cast<uint64_t>(nextDen)};
    n = d;
    d = r;
  }
  const int32_t outN = static_cast<int32_t>(a1.num);
  *outNum = negative ? -outN : outN;
  *outDen = static_cast<int32_t>(a1.den);
  // True only when the expansion ran out, that is, when the returned ratio equals the input.
  return d == 0;
}

void RationalFrameRate(double frameRate, int32_t* outNum, int32_t* outDen) {
  // Processor truncation: an out-of-range or NaN rate gives the integer
  // indefinite value instead of undefined behaviour.
  const int64_t thousandths = _mm_cvttsd_si64(_mm_set_sd(frameRate * 1000.0));
  ApproximateRational(thousandths, 1000, 1000, outNum, outDen);
  // Example: 23.976 gives 23999.976 + 0.5, truncated to 24000, so the result becomes 24000/1001.
  const int32_t k = _mm_cvttsd_si32(_mm_set_sd(frameRate * 1001.0 + 0.5));
  if (k == 24000 || k == 30000 || k == 60000 || k == 96000 || k == 120000) {
    *outNum = k;
    *outDen = 1001;
  }
}

}  // namespace kf::plugin
