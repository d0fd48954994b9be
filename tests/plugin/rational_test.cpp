/*
 * Checks the frame-rate to fraction conversion, the bounded rational approximation and Gcd, on
 * known values and on input out of range.
 */
#include "plugin/rational.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kf::plugin {
namespace {

TEST(RationalFrameRate, KnownRates) {
  struct Case {
    double rate;
    int32_t num, den;
  };
  // Rates near n * 1000 / 1001 take the 1001 denominator, but 47.952 gives 959/20; 1000.5 gives
  // 1000/1, and a negative rate keeps its sign.
  const Case cases[] = {
      {25.0, 25, 1},       {12.5, 25, 2},        {29.97, 30000, 1001}, {23.976, 24000, 1001},
      {47.952, 959, 20},   {33.333, 100, 3},     {1000.5, 1000, 1},    {0.0, 0, 1},
      {59.94, 60000, 1001}, {95.904, 96000, 1001}, {119.88, 120000, 1001}, {-25.0, -25, 1},
  };
  for (const Case& c : cases) {
    // Preset to -7 so that each case shows both outputs were written.
    int32_t num = -7, den = -7;
    RationalFrameRate(c.rate, &num, &den);
    EXPECT_EQ(num, c.num) << c.rate;
    EXPECT_EQ(den, c.den) << c.rate;
  }
}

// NaN, the infinities and huge magnitudes must still give a numerator within ±1000 and a
// denominator of at most 1000.
TEST(RationalFrameRate, HostileRatesStayDefined) {
  for (double rate : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
    int32_t num = 0, den = 0;
    RationalFrameRate(rate, &num, &den);
    EXPECT_LE(std::abs(static_cast<int64_t>(num)), 1000) << rate;
    EXPECT_LE(den, 1000) << rate;
  }
}

TEST(ApproximateRational, ExactAndApproximated) {
  int32_t num = 0, den = 0;
  // Returns true when the exact fraction fits the bound: 47952/1000 reduces by 8 to 5994/125.
  EXPECT_TRUE(ApproximateRational(47952, 1000, 100000, &num, &den));
  EXPECT_EQ(num, 5994);
  EXPECT_EQ(den, 125);
  // With a bound of 1000, 5994/125 does not fit, so the call returns false with the nearest
  // fraction 959/20.
  EXPECT_FALSE(ApproximateRational(47952, 1000, 1000, &num, &den));
  EXPECT_EQ(num, 959);
  EXPECT_EQ(den, 20);
  // pi to 6 digits within 1000: 355/113.
  EXPECT_FALSE(ApproximateRational(3141593, 1000000, 1000, &num, &den));
  EXPECT_EQ(num, 355);
  EXPECT_EQ(den, 113);
  EXPECT_TRUE(ApproximateRational(-6, 4, 1000, &num, &den));
  EXPECT_EQ(num, -3);
  EXPECT_EQ(den, 2);
  // 0/0 stays 0/0 and counts as exact.
  EXPECT_TRUE(ApproximateRational(0, 0, 1000, &num, &den));
  EXPECT_EQ(num, 0);
  EXPECT_EQ(den, 0);
  // INT64_MIN over 1 is clamped to -1000/1.
  EXPECT_FALSE(ApproximateRational(std::numeric_limits<int64_t>::min(), 1, 1000, &num, &den));
  EXPECT_EQ(num, -1000);
  EXPECT_EQ(den, 1);
}

TEST(Gcd, Euclid) {
  EXPECT_EQ(Gcd(1000, 952), 8);
  EXPECT_EQ(Gcd(7, 0), 7);
  EXPECT_EQ(Gcd(0, 5), 5);
  // The result can be negative; for INT64_MIN and -1 it is -1.
  EXPECT_EQ(Gcd(std::numeric_limits<int64_t>::min(), -1), -1);
}

}  // namespace
}  // namespace kf::plugin
