// Constant tables and per-level records of the array sine and cosine.
#include "engine/vecmath/sincos.h"

namespace kf {

// 1/pi to 320 bits (80 hexadecimal fraction digits); rows up to 255 need the
// first 200.
constexpr char InvPiHexDigits[] =
    "517cc1b727220a94fe13abe8fa9a6ee06db14acc9e21c820ff28b1d5ef5de2b0db92371d2126e970";

namespace {

// Value of one lower-case hexadecimal digit, the form InvPiHexDigits uses. It is constexpr so the
// window table can be built at compile time.
constexpr int HexDigitValue(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Fraction bit k (k >= 1, weight 2^-k) of 1/pi.
constexpr uint32_t InvPiBit(int k) {
  // Digit (k - 1) / 4 holds bit k, most significant first within the digit. k = 1 is the top bit
  // of the first digit (shift 3), k = 4 its lowest (shift 0), and k = 5 the top bit of the second
  // digit.
  return static_cast<uint32_t>(HexDigitValue(InvPiHexDigits[(k - 1) / 4]) >> (3 - (k - 1) % 4)) &
         1u;
}

// floor(2^E / pi) mod 2^96 is made of the fraction bits k = E - 95 .. E of
// 1/pi, the one of weight 2^-E lowest; k < 1 are integer bits (zero).
constexpr InvTwoPiWindowRows MakeWindowRows() {
  // Zero-initialised so every word is defined during constant evaluation. Rows 0 to 55 stay zero,
  // since all their k are below 1.
  InvTwoPiWindowRows t{};
  for (int e = 0; e < 256; ++e) {
    // top is the E of the row's floor(2^E / pi). For e = 255 it is 200, the deepest fraction bit
    // any row reads, which is 50 hexadecimal digits.
    const int top = e - 55;
    for (int w = 0; w < 3; ++w) {
      uint32_t word = 0;
      for (int b = 0; b < 32; ++b) {
        // Word w, bit b (counted from the most significant) takes k = top - 95 + 32 w + b. Word
        // 0's top bit thus has weight 2^95, and word 2's lowest bit, k = top, has weight 1.
        const int k = top - 95 + w * 32 + b;
        // Bits are shifted in most significant first. Any k < 1 would be an integer bit of 1/pi,
        // which is zero.
        word = (word << 1) | (k >= 1 ? InvPiBit(k) : 0u);
      }
      t.rows[e][w] = word;
    }
  }
  return t;
}

}  // namespace

// Built by the constexpr generator, so the table is a compile-time constant with no start-up cost.
constexpr InvTwoPiWindowRows InvTwoPiWindowTable = MakeWindowRows();
// Row 150 has top = 95: its first bit is k = 0, a zero integer bit, and the rest are fraction bits
// 1 to 95. A float with biased exponent 150 equals its 24-bit significand as an integer, and the
// assert fixes the generator's bit order against this row.
static_assert(InvTwoPiWindowTable.rows[150][0] == 0x28BE60DBu &&
              InvTwoPiWindowTable.rows[150][1] == 0x9391054Au &&
              InvTwoPiWindowTable.rows[150][2] == 0x7F09D5F4u);

// Generated once in long double (sinl/cosl of 2 pi r / 256 for r < 64,
// mapped to the other quadrants by symmetry so that exact zeros stay +0).
const float SinCosSplitTable[256][4] = {
    {0.0f, 0.0f, 0.0f, 0x1p+0f},  // 0
    {-0x1.3bcfbep-12f, 0x1.92156p-6f, -0x1.0b933p-31f, 0x1p+0f},  // 1
    {-0x1.3bc39p-10f, 0x1.91f66p-5f, -0x1.de44fep-30f, 0x1p+0f},  // 2
    {-0x1.63253p-9f, 0x1.2d520ap-4f, -0x1.a63cc2p-29f, 0x1p+0f},  // 3
    {-0x1.3b92e2p-8f, 0x1.917a6cp-4f, -0x1.eb25eap-31f, 0x1p+0f},  // 4
    {-0x1.ecdc78p-8f, 0x1.f564e6p-4f, -0x1.2ad19ep-29f, 0x1p+0f},  // 5
    {-0x1.62aa04p-7f, 0x1.2c8106p-3f, 0x1.d1cc28p-28f, 0x1p+0f},  // 6
    {-0x1.e26c16p-7f, 0x1.5e2144p-3f, 0x1.22cff2p-29f, 0x1p+0f},  // 7
    {-0x1.3ad06p-6f, 0x1.8f8b84p-3f, -0x1.cb2cfap-30f, 0x1p+0f},  // 8
    {-0x1.8e18a8p-6f, 0x1.c0b826p-3f, 0x1.4fc9ecp-28f, 0x1p+0f},  // 9
    {-0x1.eb0208p-6f, 0x1.f19f98p-3f, -0x1.37a83ap-29f, 0x1p+0f},  // 10
    {-0x1.28bf18p-5f, 0x1.111d26p-2f, 0x1.58fb3cp-29f, 0x1p+0f},  // 11
    {-0x1.60beaap-5f, 0x1.294062p-2f, 0x1.dab3ep-27f, 0x1p+0f},  // 12
    {-0x1.9d7714p-5f, 0x1.4135cap-2f, -0x1.7d134p-27f, 0x1p+0f},  // 13
    {-0x1.dedefcp-5f, 0x1.58f9a8p-2f, -0x1.4a9c04p-27f, 0x1p+0f},  // 14
    {-0x1.127624p-4f, 0x1.708854p-2f, -0x1.e0b74cp-27f, 0x1p+0f},  // 15
    {-0x1.37ca18p-4f, 0x1.87de2ap-2f, 0x1.abaa58p-28f, 0x1p+0f},  // 16
    {-0x1.5f6598p-4f, 0x1.9ef794p-2f, 0x1.d476c6p-29f, 0x1p+0f},  // 17
    {-0x1.894286p-4f, 0x1.b5d1p-2f, 0x1.3c2b98p-27f, 0x1p+0f},  // 18
    {-0x1.b55a7p-4f, 0x1.cc66eap-2f, -0x1.b38ee8p-28f, 0x1p+0f},  // 19
    {-0x1.e3a688p-4f, 0x1.e2b5d4p-2f, -0x1.fe4272p-28f, 0x1p+0f},  // 20
    {-0x1.0a0fd4p-3f, 0x1.f8ba4ep-2f, -0x1.01d952p-28f, 0x1p+0f},  // 21
    {-0x1.235f2ep-3f, 0x1.07387ap-1f, -0x1.b74004p-27f, 0x1p+0f},  // 22
    {-0x1.3dbd6ap-3f, 0x1.11eb36p-1f, -0x1.7c969cp-26f, 0x1p+0f},  // 23
    {-0x1.592676p-3f, 0x1.1c73b4p-1f, -0x1.9465cep-27f, 0x1p+0f},  // 24
    {-0x1.759618p-3f, 0x1.26d054p-1f, 0x1.9ba25cp-26f, 0x1p+0f},  // 25
    {-0x1.9307eep-3f, 0x1.30ff8p-1f, -0x1.8f47e6p-28f, 0x1p+0f},  // 26
    {-0x1.b1776ep-3f, 0x1.3affa2p-1f, 0x1.240a18p-26f, 0x1p+0f},  // 27
    {-0x1.d0dfe6p-3f, 0x1.44cf32p-1f, 0x1.424776p-27f, 0x1p+0f},  // 28
    {-0x1.f13c7ep-3f, 0x1.4e6cacp-1f, -0x1.070686p-27f, 0x1p+0f},  // 29
    {-0x1.09441cp-2f, 0x1.57d694p-1f, -0x1.6e626cp-26f, 0x1p+0f},  // 30
    {-0x1.1a5efap-2f, 0x1.610b76p-1f, -0x1.5c5a64p-26f, 0x1p+0f},  // 31
    {-0x1.2bec34p-2f, 0x1.6a09e6p-1f, 0x1.9fcef4p-27f, 0x1p+0f},  // 32
    {0x1.842dd6p-3f, 0x1.72d084p-1f, -0x1.02000ep-26f, 0x1p-1f},  // 33
    {0x1.5f5a4ep-3f, 0x1.7b5df2p-1f, 0x1.3557d8p-28f, 0x1p-1f},  // 34
    {0x1.39b2aep-3f, 0x1.83b0ep-1f, 0x1.7ff2eep-26f, 0x1p-1f},  // 35
    {0x1.133ccap-3f, 0x1.8bc806p-1f, 0x1.62a2e8p-26f, 0x1p-1f},  // 36
    {0x1.d7fd14p-4f, 0x1.93a224p-1f, 0x1.324c8p-26f, 0x1p-1f},  // 37
    {0x1.87fbfep-4f, 0x1.9b3e04p-1f, 0x1.fce1dp-27f, 0x1p-1f},  // 38
    {0x1.3682a6p-4f, 0x1.a29a7ap-1f, 0x1.189e08p-31f, 0x1p-1f},  // 39
    {0x1.c73b3ap-5f, 0x1.a9b662p-1f, 0x1.21d434p-26f, 0x1p-1f},  // 40
    {0x1.1eb354p-5f, 0x1.b090a6p-1f, -0x1.fabf8p-27f, 0x1p-1f},  // 41
    {0x1.ce1e64p-7f, 0x1.b72834p-1f, 0x1.465b9p-27f, 0x1p-1f},  // 42
    {-0x1.d16c9p-8f, 0x1.bd7c0ap-1f, 0x1.8df2a6p-26f, 0x1p-1f},  // 43
    {-0x1.d4a2c8p-6f, 0x1.c38b3p-1f, -0x1.cfe84ap-26f, 0x1p-1f},  // 44
    {-0x1.9cc8b4p-5f, 0x1.c954b2p-1f, 0x1.3411f4p-29f, 0x1p-1f},  // 45
    {-0x1.28bbfep-4f, 0x1.ced7bp-1f, -0x1.786712p-26f, 0x1p-1f},  // 46
    {-0x1.8421bp-4f, 0x1.d4134ep-1f, -0x1.d646d8p-26f, 0x1p-1f},  // 47
    {-0x1.e08756p-4f, 0x1.d906bcp-1f, 0x1.e651a8p-26f, 0x1p-1f},  // 48
    {-0x1.1eef5ap-3f, 0x1.ddb13cp-1f, -0x1.2667b8p-26f, 0x1p-1f},  // 49
    {0x1.63e69ep-4f, 0x1.e2121p-1f, 0x1.3da1bap-27f, 0x1p-2f},  // 50
    {0x1.04d726p-4f, 0x1.e6288ep-1f, 0x1.891c22p-26f, 0x1p-2f},  // 51
    {0x1.4a0318p-5f, 0x1.e9f416p-1f, -0x1.273a44p-26f, 0x1p-2f},  // 52
    {0x1.11d262p-6f, 0x1.ed740ep-1f, 0x1.da1258p-27f, 0x1p-2f},  // 53
    {-0x1.cc0d0ap-8f, 0x1.f0a7fp-1f, -0x1.1b73cap-27f, 0x1p-2f},  // 54
    {-0x1.fa3ecap-6f, 0x1.f38f3ap-1f, 0x1.8c9cb2p-26f, 0x1p-2f},  // 55
    {-0x1.c1d1fp-5f, 0x1.f6297cp-1f, 0x1.feeb96p-26f, 0x1p-2f},  // 56
    {0x1.788512p-5f, 0x1.f8765p-1f, -0x1.63ad16p-27f, 0x1p-3f},  // 57
    {0x1.640838p-6f, 0x1.fa7558p-1f, -0x1.eeb5d2p-30f, 0x1p-3f},  // 58
    {-0x1.536352p-9f, 0x1.fc2648p-1f, -0x1.e3cc06p-26f, 0x1p-3f},  // 59
    {-0x1.ba165p-6f, 0x1.fd88dap-1f, 0x1.e89292p-28f, 0x1p-3f},  // 60
    {0x1.6a904ap-7f, 0x1.fe9cdap-1f, 0x1.a03108p-26f, 0x1p-4f},  // 61
    {-0x1.b82684p-7f, 0x1.ff621ep-1f, 0x1.bcb6bep-28f, 0x1p-4f},  // 62
    {-0x1.b7aa82p-8f, 0x1.ffd886p-1f, 0x1.099a1ap-30f, 0x1p-5f},  // 63
    {0.0f, 0x1p+0f, 0.0f, 0.0f},  // 64
    {0x1.b7aa82p-8f, 0x1.ffd886p-1f, 0x1.099a1ap-30f, -0x1p-5f},  // 65
    {0x1.b82684p-7f, 0x1.ff621ep-1f, 0x1.bcb6bep-28f, -0x1p-4f},  // 66
    {-0x1.6a904ap-7f, 0x1.fe9cdap-1f, 0x1.a03108p-26f, -0x1p-4f},  // 67
    {0x1.ba165p-6f, 0x1.fd88dap-1f, 0x1.e89292p-28f, -0x1p-3f},  // 68
    {0x1.536352p-9f, 0x1.fc2648p-1f, -0x1.e3cc06p-26f, -0x1p-3f},  // 69
    {-0x1.640838p-6f, 0x1.fa7558p-1f, -0x1.eeb5d2p-30f, -0x1p-3f},  // 70
    {-0x1.788512p-5f, 0x1.f8765p-1f, -0x1.63ad16p-27f, -0x1p-3f},  // 71
    {0x1.c1d1fp-5f, 0x1.f6297cp-1f, 0x1.feeb96p-26f, -0x1p-2f},  // 72
    {0x1.fa3ecap-6f, 0x1.f38f3ap-1f, 0x1.8c9cb2p-26f, -0x1p-2f},  // 73
    {0x1.cc0d0ap-8f, 0x1.f0a7fp-1f, -0x1.1b73cap-27f, -0x1p-2f},  // 74
    {-0x1.11d262p-6f, 0x1.ed740ep-1f, 0x1.da1258p-27f, -0x1p-2f},  // 75
    {-0x1.4a0318p-5f, 0x1.e9f416p-1f, -0x1.273a44p-26f, -0x1p-2f},  // 76
    {-0x1.04d726p-4f, 0x1.e6288ep-1f, 0x1.891c22p-26f, -0x1p-2f},  // 77
    {-0x1.63e69ep-4f, 0x1.e2121p-1f, 0x1.3da1bap-27f, -0x1p-2f},  // 78
    {0x1.1eef5ap-3f, 0x1.ddb13cp-1f, -0x1.2667b8p-26f, -0x1p-1f},  // 79
    {0x1.e08756p-4f, 0x1.d906bcp-1f, 0x1.e651a8p-26f, -0x1p-1f},  // 80
    {0x1.8421bp-4f, 0x1.d4134ep-1f, -0x1.d646d8p-26f, -0x1p-1f},  // 81
    {0x1.28bbfep-4f, 0x1.ced7bp-1f, -0x1.786712p-26f, -0x1p-1f},  // 82
    {0x1.9cc8b4p-5f, 0x1.c954b2p-1f, 0x1.3411f4p-29f, -0x1p-1f},  // 83
    {0x1.d4a2c8p-6f, 0x1.c38b3p-1f, -0x1.cfe84ap-26f, -0x1p-1f},  // 84
    {0x1.d16c9p-8f, 0x1.bd7c0ap-1f, 0x1.8df2a6p-26f, -0x1p-1f},  // 85
    {-0x1.ce1e64p-7f, 0x1.b72834p-1f, 0x1.465b9p-27f, -0x1p-1f},  // 86
    {-0x1.1eb354p-5f, 0x1.b090a6p-1f, -0x1.fabf8p-27f, -0x1p-1f},  // 87
    {-0x1.c73b3ap-5f, 0x1.a9b662p-1f, 0x1.21d434p-26f, -0x1p-1f},  // 88
    {-0x1.3682a6p-4f, 0x1.a29a7ap-1f, 0x1.189e08p-31f, -0x1p-1f},  // 89
    {-0x1.87fbfep-4f, 0x1.9b3e04p-1f, 0x1.fce1dp-27f, -0x1p-1f},  // 90
    {-0x1.d7fd14p-4f, 0x1.93a224p-1f, 0x1.324c8p-26f, -0x1p-1f},  // 91
    {-0x1.133ccap-3f, 0x1.8bc806p-1f, 0x1.62a2e8p-26f, -0x1p-1f},  // 92
    {-0x1.39b2aep-3f, 0x1.83b0ep-1f, 0x1.7ff2eep-26f, -0x1p-1f},  // 93
    {-0x1.5f5a4ep-3f, 0x1.7b5df2p-1f, 0x1.3557d8p-28f, -0x1p-1f},  // 94
    {-0x1.842dd6p-3f, 0x1.72d084p-1f, -0x1.02000ep-26f, -0x1p-1f},  // 95
    {0x1.2bec34p-2f, 0x1.6a09e6p-1f, 0x1.9fcef4p-27f, -0x1p+0f},  // 96
    {0x1.1a5efap-2f, 0x1.610b76p-1f, -0x1.5c5a64p-26f, -0x1p+0f},  // 97
    {0x1.09441cp-2f, 0x1.57d694p-1f, -0x1.6e626cp-26f, -0x1p+0f},  // 98
    {0x1.f13c7ep-3f, 0x1.4e6cacp-1f, -0x1.070686p-27f, -0x1p+0f},  // 99
    {0x1.d0dfe6p-3f, 0x1.44cf32p-1f, 0x1.424776p-27f, -0x1p+0f},  // 100
    {0x1.b1776ep-3f, 0x1.3affa2p-1f, 0x1.240a18p-26f, -0x1p+0f},  // 101
    {0x1.9307eep-3f, 0x1.30ff8p-1f, -0x1.8f47e6p-28f, -0x1p+0f},  // 102
    {0x1.759618p-3f, 0x1.26d054p-1f, 0x1.9ba25cp-26f, -0x1p+0f},  // 103
    {0x1.592676p-3f, 0x1.1c73b4p-1f, -0x1.9465cep-27f, -0x1p+0f},  // 104
    {0x1.3dbd6ap-3f, 0x1.11eb36p-1f, -0x1.7c969cp-26f, -0x1p+0f},  // 105
    {0x1.235f2ep-3f, 0x1.07387ap-1f, -0x1.b74004p-27f, -0x1p+0f},  // 106
    {0x1.0a0fd4p-3f, 0x1.f8ba4ep-2f, -0x1.01d952p-28f, -0x1p+0f},  // 107
    {0x1.e3a688p-4f, 0x1.e2b5d4p-2f, -0x1.fe4272p-28f, -0x1p+0f},  // 108
    {0x1.b55a7p-4f, 0x1.cc66eap-2f, -0x1.b38ee8p-28f, -0x1p+0f},  // 109
    {0x1.894286p-4f, 0x1.b5d1p-2f, 0x1.3c2b98p-27f, -0x1p+0f},  // 110
    {0x1.5f6598p-4f, 0x1.9ef794p-2f, 0x1.d476c6p-29f, -0x1p+0f},  // 111
    {0x1.37ca18p-4f, 0x1.87de2ap-2f, 0x1.abaa58p-28f, -0x1p+0f},  // 112
    {0x1.127624p-4f, 0x1.708854p-2f, -0x1.e0b74cp-27f, -0x1p+0f},  // 113
    {0x1.dedefcp-5f, 0x1.58f9a8p-2f, -0x1.4a9c04p-27f, -0x1p+0f},  // 114
    {0x1.9d7714p-5f, 0x1.4135cap-2f, -0x1.7d134p-27f, -0x1p+0f},  // 115
    {0x1.60beaap-5f, 0x1.294062p-2f, 0x1.dab3ep-27f, -0x1p+0f},  // 116
    {0x1.28bf18p-5f, 0x1.111d26p-2f, 0x1.58fb3cp-29f, -0x1p+0f},  // 117
    {0x1.eb0208p-6f, 0x1.f19f98p-3f, -0x1.37a83ap-29f, -0x1p+0f},  // 118
    {0x1.8e18a8p-6f, 0x1.c0b826p-3f, 0x1.4fc9ecp-28f, -0x1p+0f},  // 119
    {0x1.3ad06p-6f, 0x1.8f8b84p-3f, -0x1.cb2cfap-30f, -0x1p+0f},  // 120
    {0x1.e26c16p-7f, 0x1.5e2144p-3f, 0x1.22cff2p-29f, -0x1p+0f},  // 121
    {0x1.62aa04p-7f, 0x1.2c8106p-3f, 0x1.d1cc28p-28f, -0x1p+0f},  // 122
    {0x1.ecdc78p-8f, 0x1.f564e6p-4f, -0x1.2ad19ep-29f, -0x1p+0f},  // 123
    {0x1.3b92e2p-8f, 0x1.917a6cp-4f, -0x1.eb25eap-31f, -0x1p+0f},  // 124
    {0x1.63253p-9f, 0x1.2d520ap-4f, -0x1.a63cc2p-29f, -0x1p+0f},  // 125
    {0x1.3bc39p-10f, 0x1.91f66p-5f, -0x1.de44fep-30f, -0x1p+0f},  // 126
    {0x1.3bcfbep-12f, 0x1.92156p-6f, -0x1.0b933p-31f, -0x1p+0f},  // 127
    {0.0f, 0.0f, 0.0f, -0x1p+0f},  // 128
    {0x1.3bcfbep-12f, -0x1.92156p-6f, 0x1.0b933p-31f, -0x1p+0f},  // 129
    {0x1.3bc39p-10f, -0x1.91f66p-5f, 0x1.de44fep-30f, -0x1p+0f},  // 130
    {0x1.63253p-9f, -0x1.2d520ap-4f, 0x1.a63cc2p-29f, -0x1p+0f},  // 131
    {0x1.3b92e2p-8f, -0x1.917a6cp-4f, 0x1.eb25eap-31f, -0x1p+0f},  // 132
    {0x1.ecdc78p-8f, -0x1.f564e6p-4f, 0x1.2ad19ep-29f, -0x1p+0f},  // 133
    {0x1.62aa04p-7f, -0x1.2c8106p-3f, -0x1.d1cc28p-28f, -0x1p+0f},  // 134
    {0x1.e26c16p-7f, -0x1.5e2144p-3f, -0x1.22cff2p-29f, -0x1p+0f},  // 135
    {0x1.3ad06p-6f, -0x1.8f8b84p-3f, 0x1.cb2cfap-30f, -0x1p+0f},  // 136
    {0x1.8e18a8p-6f, -0x1.c0b826p-3f, -0x1.4fc9ecp-28f, -0x1p+0f},  // 137
    {0x1.eb0208p-6f, -0x1.f19f98p-3f, 0x1.37a83ap-29f, -0x1p+0f},  // 138
    {0x1.28bf18p-5f, -0x1.111d26p-2f, -0x1.58fb3cp-29f, -0x1p+0f},  // 139
    {0x1.60beaap-5f, -0x1.294062p-2f, -0x1.dab3ep-27f, -0x1p+0f},  // 140
    {0x1.9d7714p-5f, -0x1.4135cap-2f, 0x1.7d134p-27f, -0x1p+0f},  // 141
    {0x1.dedefcp-5f, -0x1.58f9a8p-2f, 0x1.4a9c04p-27f, -0x1p+0f},  // 142
    {0x1.127624p-4f, -0x1.708854p-2f, 0x1.e0b74cp-27f, -0x1p+0f},  // 143
    {0x1.37ca18p-4f, -0x1.87de2ap-2f, -0x1.abaa58p-28f, -0x1p+0f},  // 144
    {0x1.5f6598p-4f, -0x1.9ef794p-2f, -0x1.d476c6p-29f, -0x1p+0f},  // 145
    {0x1.894286p-4f, -0x1.b5d1p-2f, -0x1.3c2b98p-27f, -0x1p+0f},  // 146
    {0x1.b55a7p-4f, -0x1.cc66eap-2f, 0x1.b38ee8p-28f, -0x1p+0f},  // 147
    {0x1.e3a688p-4f, -0x1.e2b5d4p-2f, 0x1.fe4272p-28f, -0x1p+0f},  // 148
    {0x1.0a0fd4p-3f, -0x1.f8ba4ep-2f, 0x1.01d952p-28f, -0x1p+0f},  // 149
    {0x1.235f2ep-3f, -0x1.07387ap-1f, 0x1.b74004p-27f, -0x1p+0f},  // 150
    {0x1.3dbd6ap-3f, -0x1.11eb36p-1f, 0x1.7c969cp-26f, -0x1p+0f},  // 151
    {0x1.592676p-3f, -0x1.1c73b4p-1f, 0x1.9465cep-27f, -0x1p+0f},  // 152
    {0x1.759618p-3f, -0x1.26d054p-1f, -0x1.9ba25cp-26f, -0x1p+0f},  // 153
    {0x1.9307eep-3f, -0x1.30ff8p-1f, 0x1.8f47e6p-28f, -0x1p+0f},  // 154
    {0x1.b1776ep-3f, -0x1.3affa2p-1f, -0x1.240a18p-26f, -0x1p+0f},  // 155
    {0x1.d0dfe6p-3f, -0x1.44cf32p-1f, -0x1.424776p-27f, -0x1p+0f},  // 156
    {0x1.f13c7ep-3f, -0x1.4e6cacp-1f, 0x1.070686p-27f, -0x1p+0f},  // 157
    {0x1.09441cp-2f, -0x1.57d694p-1f, 0x1.6e626cp-26f, -0x1p+0f},  // 158
    {0x1.1a5efap-2f, -0x1.610b76p-1f, 0x1.5c5a64p-26f, -0x1p+0f},  // 159
    {0x1.2bec34p-2f, -0x1.6a09e6p-1f, -0x1.9fcef4p-27f, -0x1p+0f},  // 160
    {-0x1.842dd6p-3f, -0x1.72d084p-1f, 0x1.02000ep-26f, -0x1p-1f},  // 161
    {-0x1.5f5a4ep-3f, -0x1.7b5df2p-1f, -0x1.3557d8p-28f, -0x1p-1f},  // 162
    {-0x1.39b2aep-3f, -0x1.83b0ep-1f, -0x1.7ff2eep-26f, -0x1p-1f},  // 163
    {-0x1.133ccap-3f, -0x1.8bc806p-1f, -0x1.62a2e8p-26f, -0x1p-1f},  // 164
    {-0x1.d7fd14p-4f, -0x1.93a224p-1f, -0x1.324c8p-26f, -0x1p-1f},  // 165
    {-0x1.87fbfep-4f, -0x1.9b3e04p-1f, -0x1.fce1dp-27f, -0x1p-1f},  // 166
    {-0x1.3682a6p-4f, -0x1.a29a7ap-1f, -0x1.189e08p-31f, -0x1p-1f},  // 167
    {-0x1.c73b3ap-5f, -0x1.a9b662p-1f, -0x1.21d434p-26f, -0x1p-1f},  // 168
    {-0x1.1eb354p-5f, -0x1.b090a6p-1f, 0x1.fabf8p-27f, -0x1p-1f},  // 169
    {-0x1.ce1e64p-7f, -0x1.b72834p-1f, -0x1.465b9p-27f, -0x1p-1f},  // 170
    {0x1.d16c9p-8f, -0x1.bd7c0ap-1f, -0x1.8df2a6p-26f, -0x1p-1f},  // 171
    {0x1.d4a2c8p-6f, -0x1.c38b3p-1f, 0x1.cfe84ap-26f, -0x1p-1f},  // 172
    {0x1.9cc8b4p-5f, -0x1.c954b2p-1f, -0x1.3411f4p-29f, -0x1p-1f},  // 173
    {0x1.28bbfep-4f, -0x1.ced7bp-1f, 0x1.786712p-26f, -0x1p-1f},  // 174
    {0x1.8421bp-4f, -0x1.d4134ep-1f, 0x1.d646d8p-26f, -0x1p-1f},  // 175
    {0x1.e08756p-4f, -0x1.d906bcp-1f, -0x1.e651a8p-26f, -0x1p-1f},  // 176
    {0x1.1eef5ap-3f, -0x1.ddb13cp-1f, 0x1.2667b8p-26f, -0x1p-1f},  // 177
    {-0x1.63e69ep-4f, -0x1.e2121p-1f, -0x1.3da1bap-27f, -0x1p-2f},  // 178
    {-0x1.04d726p-4f, -0x1.e6288ep-1f, -0x1.891c22p-26f, -0x1p-2f},  // 179
    {-0x1.4a0318p-5f, -0x1.e9f416p-1f, 0x1.273a44p-26f, -0x1p-2f},  // 180
    {-0x1.11d262p-6f, -0x1.ed740ep-1f, -0x1.da1258p-27f, -0x1p-2f},  // 181
    {0x1.cc0d0ap-8f, -0x1.f0a7fp-1f, 0x1.1b73cap-27f, -0x1p-2f},  // 182
    {0x1.fa3ecap-6f, -0x1.f38f3ap-1f, -0x1.8c9cb2p-26f, -0x1p-2f},  // 183
    {0x1.c1d1fp-5f, -0x1.f6297cp-1f, -0x1.feeb96p-26f, -0x1p-2f},  // 184
    {-0x1.788512p-5f, -0x1.f8765p-1f, 0x1.63ad16p-27f, -0x1p-3f},  // 185
    {-0x1.640838p-6f, -0x1.fa7558p-1f, 0x1.eeb5d2p-30f, -0x1p-3f},  // 186
    {0x1.536352p-9f, -0x1.fc2648p-1f, 0x1.e3cc06p-26f, -0x1p-3f},  // 187
    {0x1.ba165p-6f, -0x1.fd88dap-1f, -0x1.e89292p-28f, -0x1p-3f},  // 188
    {-0x1.6a904ap-7f, -0x1.fe9cdap-1f, -0x1.a03108p-26f, -0x1p-4f},  // 189
    {0x1.b82684p-7f, -0x1.ff621ep-1f, -0x1.bcb6bep-28f, -0x1p-4f},  // 190
    {0x1.b7aa82p-8f, -0x1.ffd886p-1f, -0x1.099a1ap-30f, -0x1p-5f},  // 191
    {0.0f, -0x1p+0f, 0.0f, 0.0f},  // 192
    {-0x1.b7aa82p-8f, -0x1.ffd886p-1f, -0x1.099a1ap-30f, 0x1p-5f},  // 193
    {-0x1.b82684p-7f, -0x1.ff621ep-1f, -0x1.bcb6bep-28f, 0x1p-4f},  // 194
    {0x1.6a904ap-7f, -0x1.fe9cdap-1f, -0x1.a03108p-26f, 0x1p-4f},  // 195
    {-0x1.ba165p-6f, -0x1.fd88dap-1f, -0x1.e89292p-28f, 0x1p-3f},  // 196
    {-0x1.536352p-9f, -0x1.fc2648p-1f, 0x1.e3cc06p-26f, 0x1p-3f},  // 197
    {0x1.640838p-6f, -0x1.fa7558p-1f, 0x1.eeb5d2p-30f, 0x1p-3f},  // 198
    {0x1.788512p-5f, -0x1.f8765p-1f, 0x1.63ad16p-27f, 0x1p-3f},  // 199
    {-0x1.c1d1fp-5f, -0x1.f6297cp-1f, -0x1.feeb96p-26f, 0x1p-2f},  // 200
    {-0x1.fa3ecap-6f, -0x1.f38f3ap-1f, -0x1.8c9cb2p-26f, 0x1p-2f},  // 201
    {-0x1.cc0d0ap-8f, -0x1.f0a7fp-1f, 0x1.1b73cap-27f, 0x1p-2f},  // 202
    {0x1.11d262p-6f, -0x1.ed740ep-1f, -0x1.da1258p-27f, 0x1p-2f},  // 203
    {0x1.4a0318p-5f, -0x1.e9f416p-1f, 0x1.273a44p-26f, 0x1p-2f},  // 204
    {0x1.04d726p-4f, -0x1.e6288ep-1f, -0x1.891c22p-26f, 0x1p-2f},  // 205
    {0x1.63e69ep-4f, -0x1.e2121p-1f, -0x1.3da1bap-27f, 0x1p-2f},  // 206
    {-0x1.1eef5ap-3f, -0x1.ddb13cp-1f, 0x1.2667b8p-26f, 0x1p-1f},  // 207
    {-0x1.e08756p-4f, -0x1.d906bcp-1f, -0x1.e651a8p-26f, 0x1p-1f},  // 208
    {-0x1.8421bp-4f, -0x1.d4134ep-1f, 0x1.d646d8p-26f, 0x1p-1f},  // 209
    {-0x1.28bbfep-4f, -0x1.ced7bp-1f, 0x1.786712p-26f, 0x1p-1f},  // 210
    {-0x1.9cc8b4p-5f, -0x1.c954b2p-1f, -0x1.3411f4p-29f, 0x1p-1f},  // 211
    {-0x1.d4a2c8p-6f, -0x1.c38b3p-1f, 0x1.cfe84ap-26f, 0x1p-1f},  // 212
    {-0x1.d16c9p-8f, -0x1.bd7c0ap-1f, -0x1.8df2a6p-26f, 0x1p-1f},  // 213
    {0x1.ce1e64p-7f, -0x1.b72834p-1f, -0x1.465b9p-27f, 0x1p-1f},  // 214
    {0x1.1eb354p-5f, -0x1.b090a6p-1f, 0x1.fabf8p-27f, 0x1p-1f},  // 215
    {0x1.c73b3ap-5f, -0x1.a9b662p-1f, -0x1.21d434p-26f, 0x1p-1f},  // 216
    {0x1.3682a6p-4f, -0x1.a29a7ap-1f, -0x1.189e08p-31f, 0x1p-1f},  // 217
    {0x1.87fbfep-4f, -0x1.9b3e04p-1f, -0x1.fce1dp-27f, 0x1p-1f},  // 218
    {0x1.d7fd14p-4f, -0x1.93a224p-1f, -0x1.324c8p-26f, 0x1p-1f},  // 219
    {0x1.133ccap-3f, -0x1.8bc806p-1f, -0x1.62a2e8p-26f, 0x1p-1f},  // 220
    {0x1.39b2aep-3f, -0x1.83b0ep-1f, -0x1.7ff2eep-26f, 0x1p-1f},  // 221
    {0x1.5f5a4ep-3f, -0x1.7b5df2p-1f, -0x1.3557d8p-28f, 0x1p-1f},  // 222
    {0x1.842dd6p-3f, -0x1.72d084p-1f, 0x1.02000ep-26f, 0x1p-1f},  // 223
    {-0x1.2bec34p-2f, -0x1.6a09e6p-1f, -0x1.9fcef4p-27f, 0x1p+0f},  // 224
    {-0x1.1a5efap-2f, -0x1.610b76p-1f, 0x1.5c5a64p-26f, 0x1p+0f},  // 225
    {-0x1.09441cp-2f, -0x1.57d694p-1f, 0x1.6e626cp-26f, 0x1p+0f},  // 226
    {-0x1.f13c7ep-3f, -0x1.4e6cacp-1f, 0x1.070686p-27f, 0x1p+0f},  // 227
    {-0x1.d0dfe6p-3f, -0x1.44cf32p-1f, -0x1.424776p-27f, 0x1p+0f},  // 228
    {-0x1.b1776ep-3f, -0x1.3affa2p-1f, -0x1.240a18p-26f, 0x1p+0f},  // 229
    {-0x1.9307eep-3f, -0x1.30ff8p-1f, 0x1.8f47e6p-28f, 0x1p+0f},  // 230
    {-0x1.759618p-3f, -0x1.26d054p-1f, -0x1.9ba25cp-26f, 0x1p+0f},  // 231
    {-0x1.592676p-3f, -0x1.1c73b4p-1f, 0x1.9465cep-27f, 0x1p+0f},  // 232
    {-0x1.3dbd6ap-3f, -0x1.11eb36p-1f, 0x1.7c969cp-26f, 0x1p+0f},  // 233
    {-0x1.235f2ep-3f, -0x1.07387ap-1f, 0x1.b74004p-27f, 0x1p+0f},  // 234
    {-0x1.0a0fd4p-3f, -0x1.f8ba4ep-2f, 0x1.01d952p-28f, 0x1p+0f},  // 235
    {-0x1.e3a688p-4f, -0x1.e2b5d4p-2f, 0x1.fe4272p-28f, 0x1p+0f},  // 236
    {-0x1.b55a7p-4f, -0x1.cc66eap-2f, 0x1.b38ee8p-28f, 0x1p+0f},  // 237
    {-0x1.894286p-4f, -0x1.b5d1p-2f, -0x1.3c2b98p-27f, 0x1p+0f},  // 238
    {-0x1.5f6598p-4f, -0x1.9ef794p-2f, -0x1.d476c6p-29f, 0x1p+0f},  // 239
    {-0x1.37ca18p-4f, -0x1.87de2ap-2f, -0x1.abaa58p-28f, 0x1p+0f},  // 240
    {-0x1.127624p-4f, -0x1.708854p-2f, 0x1.e0b74cp-27f, 0x1p+0f},  // 241
    {-0x1.dedefcp-5f, -0x1.58f9a8p-2f, 0x1.4a9c04p-27f, 0x1p+0f},  // 242
    {-0x1.9d7714p-5f, -0x1.4135cap-2f, 0x1.7d134p-27f, 0x1p+0f},  // 243
    {-0x1.60beaap-5f, -0x1.294062p-2f, -0x1.dab3ep-27f, 0x1p+0f},  // 244
    {-0x1.28bf18p-5f, -0x1.111d26p-2f, -0x1.58fb3cp-29f, 0x1p+0f},  // 245
    {-0x1.eb0208p-6f, -0x1.f19f98p-3f, 0x1.37a83ap-29f, 0x1p+0f},  // 246
    {-0x1.8e18a8p-6f, -0x1.c0b826p-3f, -0x1.4fc9ecp-28f, 0x1p+0f},  // 247
    {-0x1.3ad06p-6f, -0x1.8f8b84p-3f, 0x1.cb2cfap-30f, 0x1p+0f},  // 248
    {-0x1.e26c16p-7f, -0x1.5e2144p-3f, -0x1.22cff2p-29f, 0x1p+0f},  // 249
    {-0x1.62aa04p-7f, -0x1.2c8106p-3f, -0x1.d1cc28p-28f, 0x1p+0f},  // 250
    {-0x1.ecdc78p-8f, -0x1.f564e6p-4f, 0x1.2ad19ep-29f, 0x1p+0f},  // 251
    {-0x1.3b92e2p-8f, -0x1.917a6cp-4f, 0x1.eb25eap-31f, 0x1p+0f},  // 252
    {-0x1.63253p-9f, -0x1.2d520ap-4f, 0x1.a63cc2p-29f, 0x1p+0f},  // 253
    {-0x1.3bc39p-10f, -0x1.91f66p-5f, 0x1.de44fep-30f, 0x1p+0f},  // 254
    {-0x1.3bcfbep-12f, -0x1.92156p-6f, 0x1.0b933p-31f, 0x1p+0f},  // 255
};

// One row per CpuLevel; rows 1 and 2 point at the level-0 forms. Fields follow the struct: mid,
// high, low, then their costs in that order. In every row Low's cost is the smallest and High's
// the largest, and each cost falls as the level rises. The level thunks read only the low pointer.
const SinCosRecord SinCosCpuRecord[6] = {
    {l0::VectorSinCos32fMid, l0::VectorSinCos32fHigh, l0::VectorSinCos32fLow, 18.84f, 28.23f,
     17.48f},
    {l0::VectorSinCos32fMid, l0::VectorSinCos32fHigh, l0::VectorSinCos32fLow, 10.65f, 17.79f,
     8.91f},
    {l0::VectorSinCos32fMid, l0::VectorSinCos32fHigh, l0::VectorSinCos32fLow, 10.34f, 17.43f,
     8.79f},
    {l3::VectorSinCos32fMid, l3::VectorSinCos32fHigh, l3::VectorSinCos32fLow, 5.077f, 7.448f,
     4.688f},
    {l4::VectorSinCos32fMid, l4::VectorSinCos32fHigh, l4::VectorSinCos32fLow, 2.913f, 5.067f,
     2.737f},
    {l5::VectorSinCos32fMid, l5::VectorSinCos32fHigh, l5::VectorSinCos32fLow, 1.486f, 2.543f,
     1.291f},
};

}  // namespace kf
