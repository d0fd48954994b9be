// Query and builder agree at every level the machine runs: random and
// hostile arguments are queried, then built into a block of exactly the
// queried size with a poisoned tail. A builder succeeds when its query does
// (the documented exceptions aside), and every spec keeps its rows, spans
// and table addresses within the destination and the block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/status.h"
#include "engine/engine.h"
#include "engine/warp/warp_spec.h"
#include "tests/engine/level_testing.h"

namespace kf::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The perspective test passes this rectangle unchanged in rounds that draw no region, and later
// tells the two cases apart by comparing roi.x with kNoRoi.x.
const EngineRect kNoRoi{-1073741824, -1073741824, 0x7FFFFFFF, 0x7FFFFFFF};

// Each instance runs at the level index given as its parameter; the ScopedCpuLevel member holds
// that level for the fixture's lifetime.
class SetupAgreementAtLevel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // A level the processor lacks makes level_ convert to false, so every test at that index is
    // skipped rather than failed.
    if (!level_.operator bool()) GTEST_SKIP() << "processor lacks level " << GetParam();
  }
  // Initialised with the fixture, before SetUp runs, so the level is already in force when SetUp
  // checks it and throughout the test body.
  ScopedCpuLevel level_{GetParam()};
};

// The round count is 300 when RunsEmulated() reports true, else 3000; both tests also require more
// than an eighth of this many rounds to build.
int Rounds() { return RunsEmulated() ? 300 : 3000; }

// Checks a built spec; `blockEnd` is the end of the queried size.
void CheckSpec(const WarpSpec& w, const uint8_t* block, int32_t size, const char* what,
               int round) {
  // Failures inside the table checks are labelled with the builder's name and the round.
  SCOPED_TRACE(::testing::Message() << what << " round " << round);
  // A table covers rows first to last, eight bytes per row. An empty range such as -1 to -2 (last
  // < first) is accepted without any further check.
  auto checkTable = [&](const WarpSpan* t, int32_t first, int32_t last) {
    if (last < first) return;
    ASSERT_GE(first, 0);
    ASSERT_LE(last, w.dstHeight - 1);
    const uint8_t* from = reinterpret_cast<const uint8_t*>(t);
    // No table may start inside the first 336 bytes, the same span that HeaderCleared inspects.
    ASSERT_GE(from, block + 336);
    // The count is widened to 64 bits before scaling. For example, rows 0 to 9 need 80 bytes
    // ending at or before block + size.
    ASSERT_LE(from + 8 * (int64_t{last} - first + 1), block + size);
    // A row whose first exceeds its last is empty and is skipped; any other row must lie within 0
    // to dstWidth - 1.
    for (int32_t r = 0; r <= last - first; ++r)
      if (t[r].first <= t[r].last) {
        ASSERT_GE(t[r].first, 0) << "row " << first + r;
        ASSERT_LE(t[r].last, w.dstWidth - 1) << "row " << first + r;
      }
  };
  checkTable(w.spans, w.firstRow, w.lastRow);
  // The outer table is optional. When both tables are present and the inner one is not empty, the
  // inner rows must lie within the outer rows.
  if (w.outerSpans != nullptr) {
    checkTable(w.outerSpans, w.outerFirstRow, w.outerLastRow);
    if (w.firstRow <= w.lastRow) {
      EXPECT_GE(w.firstRow, w.outerFirstRow);
      EXPECT_LE(w.lastRow, w.outerLastRow);
    }
  }
}

// Returns true only when every one of the first 336 bytes is zero; the tests use it after a
// refused build.
bool HeaderCleared(const uint8_t* block) {
  for (int i = 0; i < 336; ++i)
    if (block[i] != 0) return false;
  return true;
}

// The switch picks one of 40 cases. NaN, +inf, -inf, a 1e300 scale and zero each occur once in 40
// draws; the other 35 draws return v unchanged.
double Hostile(std::mt19937_64& rng, double v) {
  switch (rng() % 40) {
    case 0: return kNaN;
    case 1: return kInf;
    case 2: return -kInf;
    case 3: return v * 1e300;
    case 4: return 0.0;
    default: return v;
  }
}

TEST_P(SetupAgreementAtLevel, PerspectiveQueryAndBuilders) {
  // Each level gets its own seed, so each level sees a different but repeatable sequence of
  // arguments.
  std::mt19937_64 rng(0xC0EF + static_cast<unsigned>(GetParam()));
  std::uniform_real_distribution<double> u(-1, 1);
  const int32_t borders[] = {1, 6, 7, 0xF0, 0x16, 0x27, 0xF6, 0xF7, 0x46, 0x81};
  int built = 0;
  for (int round = 0; round < Rounds(); ++round) {
    // The source is 2 to 31 pixels on each side and the destination 1 to 40, so a destination can
    // be a single pixel.
    const EngineSize src{2 + int32_t(rng() % 30), 2 + int32_t(rng() % 30)};
    const EngineSize dst{1 + int32_t(rng() % 40), 1 + int32_t(rng() % 40)};
    EngineRect roi = kNoRoi;
    // One round in three draws a region. Its origin always lies inside the source, but its width
    // and height may run up to three pixels past the source edge.
    if (rng() % 3 == 0) {
      roi.x = int32_t(rng() % uint32_t(src.width));
      roi.y = int32_t(rng() % uint32_t(src.height));
      roi.width = 1 + int32_t(rng() % uint32_t(src.width + 3));
      roi.height = 1 + int32_t(rng() % uint32_t(src.height + 3));
    }
    const int32_t border = borders[rng() % 10];
    // The codes 1, 2 and 6 select the Nearest, Linear and Cubic builders in the switch below.
    const int32_t interpolation = (int32_t[]){1, 2, 6}[rng() % 3];
    const int32_t direction = int32_t(rng() % 2);
    // Near the identity, scaled and turned; a perspective row that may put
    // the vanishing line across the source or the destination.
    const double s = 0.3 + 2 * std::fabs(u(rng)), a = u(rng) * 3.2;
    // A rotation by a, scaled by s (0.3 to 2.3), with translations up to ±20.
    double c[9] = {s * std::cos(a), -s * std::sin(a), 20 * u(rng), s * std::sin(a),
                   s * std::cos(a), 20 * u(rng), 0, 0, 1};
    // Half the rounds add perspective terms. In a quarter of those rounds the terms are as large
    // as ±0.5; otherwise they stay within ±0.02.
    if (rng() % 2) {
      c[6] = u(rng) * (rng() % 4 == 0 ? 0.5 : 0.02);
      c[7] = u(rng) * (rng() % 4 == 0 ? 0.5 : 0.02);
    }
    // Any of the nine coefficients, including the final 1, may be replaced by a hostile value.
    for (double& v : c) v = Hostile(rng, v);
    int32_t specSize = 0, initSize = 0;
    const EngineStatus q = WarpPerspectiveQuerySizes(src, roi, dst, 1, c, interpolation,
                                                     direction, border, &specSize, &initSize);
    // A border of 0xF0 gives kind 0; any other border gives its low four bits, so 0x27 gives 7 and
    // 0xF6 gives 6. Only kinds 7 and 0 draw a random smooth flag.
    const int32_t kind = border == 0xF0 ? 0 : border & 15;
    const int32_t smooth = (kind == 7 || kind == 0) ? int32_t(rng() % 2) : 0;
    const double value[4] = {1, 2, 3, 4};
    // The block gets the queried size plus 64 bytes. A refused query gets 4096 bytes so a builder
    // that succeeds anyway has room. Every byte starts at 0xA5 so that stray writes show.
    std::vector<uint8_t> block(static_cast<size_t>(q >= 0 ? specSize : 4096) + 64, 0xA5);
    uint8_t init[64];
    EngineStatus b;
    switch (interpolation) {
      case 1:
        b = WarpPerspectiveInitNearest(src, roi, dst, 1, c, direction, 4, border, value, smooth,
                                       block.data());
        break;
      case 2:
        b = WarpPerspectiveInitLinear(src, roi, dst, 1, c, direction, 4, border, value, smooth,
                                      block.data());
        break;
      default:
        b = WarpPerspectiveInitCubic(src, roi, dst, 1, c, direction, 4, 0.5, 0.3, border, value,
                                     smooth, block.data(), init);
        break;
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << " query " << q << " build " << b);
    // When the query succeeds, the builder must also succeed, report a 64-byte init size, leave
    // every byte past specSize untouched, and produce tables that pass CheckSpec.
    if (q >= 0) {
      ASSERT_GE(b, 0);
      EXPECT_EQ(initSize, 64);
      const int32_t size = specSize;
      for (size_t i = static_cast<size_t>(size); i < block.size(); ++i)
        ASSERT_EQ(block[i], 0xA5) << "wrote past the queried size";
      CheckSpec(*reinterpret_cast<const WarpSpec*>(block.data()), block.data(), size,
                "perspective", round);
      ++built;
    } else if (b >= 0) {
      // Only the documented case: cubic, every side in memory, a region.
      EXPECT_EQ(q, StatusCoefficientError);
      EXPECT_EQ(interpolation, 6);
      EXPECT_EQ(border & 0xF0, 0xF0);
      EXPECT_NE(roi.x, kNoRoi.x);
    } else if (b == StatusCoefficientError) {
      // A builder refused on its coefficients must leave the header either all zero or with its
      // first byte still at the poison value.
      EXPECT_TRUE(HeaderCleared(block.data()) || block[0] == 0xA5);
    }
  }
  // This keeps a run in which nearly every round is refused from passing with the checks above
  // left idle.
  EXPECT_GT(built, Rounds() / 8);
}

TEST_P(SetupAgreementAtLevel, QuadQueryAndBuilders) {
  std::mt19937_64 rng(0x9A0D + static_cast<unsigned>(GetParam()));
  std::uniform_real_distribution<double> u(-1, 1);
  const int32_t borders[] = {7, 0xF0, 0xF6, 0xF7, 0xF1};
  int built = 0;
  for (int round = 0; round < Rounds(); ++round) {
    const EngineSize src{2 + int32_t(rng() % 30), 2 + int32_t(rng() % 30)};
    const EngineSize dst{1 + int32_t(rng() % 40), 1 + int32_t(rng() % 40)};
    // A jittered rectangle inside or around each image.
    auto quad = [&](EngineSize size, double* q) {
      const double w = size.width, h = size.height;
      // x0 lies within ±w/2 and x1 lies 0.2w to 1.2w to its right. For w = 10, x0 falls in -5..5
      // and x1 falls 2 to 12 pixels further right.
      const double x0 = w * (0.5 * u(rng)), y0 = h * (0.5 * u(rng));
      const double x1 = x0 + w * (0.2 + std::fabs(u(rng))), y1 = y0 + h * (0.2 + std::fabs(u(rng)));
      // One quad in three is left unjittered; otherwise each coordinate moves by up to 0.05w.
      const double j = rng() % 3 == 0 ? 0.0 : 0.05 * w;
      const double v[8] = {x0 + j * u(rng), y0 + j * u(rng), x1 + j * u(rng), y0 + j * u(rng),
                           x1 + j * u(rng), y1 + j * u(rng), x0 + j * u(rng), y1 + j * u(rng)};
      for (int i = 0; i < 8; ++i) q[i] = Hostile(rng, v[i]);
      if (rng() % 8 == 0) {  // the source's corners, or mirrored
        const double corners[8] = {0, 0, w - 1, 0, w - 1, h - 1, 0, h - 1};
        std::memcpy(q, corners, sizeof corners);
      }
      // Swapping each vertex's x and y mirrors the quad across the diagonal, which reverses its
      // winding.
      if (rng() % 10 == 0)
        for (int i = 0; i < 4; ++i) std::swap(q[2 * i], q[2 * i + 1]);
    };
    double sq[8], dq[8];
    quad(src, sq);
    quad(dst, dq);
    // Type 0 asks for the affine fit and type 1 for the perspective fit; the magic check below
    // relies on this mapping.
    const int32_t type = int32_t(rng() % 2);
    const int32_t interpolation = (int32_t[]){1, 2, 6}[rng() % 3];
    int32_t border = borders[rng() % 5];
    // Nearest never receives 0xF1; those rounds fall back to 0xF0.
    if (border == 0xF1 && interpolation == 1) border = 0xF0;
    // The query refuses 0xF1: size such a spec with 0xF0, whose rows match.
    const int32_t queried = border == 0xF1 ? 0xF0 : border;
    int32_t specSize = 0, initSize = 0;
    const EngineStatus q = WarpQuadQuerySizes(src, sq, dst, dq, type, 1, interpolation, queried,
                                              &specSize, &initSize);
    // A smooth flag is drawn only for borders whose low four bits are 7, or for 0xF0.
    const int32_t smooth = (border & 15) == 7 || border == 0xF0 ? int32_t(rng() % 2) : 0;
    std::vector<uint8_t> block(static_cast<size_t>(q >= 0 ? specSize : 4096) + 64, 0xA5);
    uint8_t init[64];
    EngineStatus b;
    switch (interpolation) {
      case 1:
        b = WarpQuadInitNearest(src, sq, dst, dq, type, 1, 4, border, nullptr, smooth,
                                block.data());
        break;
      case 2:
        b = WarpQuadInitLinear(src, sq, dst, dq, type, 1, 4, border, nullptr, smooth,
                               block.data());
        break;
      default:
        b = WarpQuadInitCubic(src, sq, dst, dq, type, 1, 4, 0.5, 0.3, border, nullptr, smooth,
                              block.data(), init);
        break;
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << " query " << q << " build " << b);
    // A refused query must be matched by the same status from the builder. A quad error must also
    // leave the header zeroed. The remaining checks are skipped for these rounds.
    if (q < 0) {
      EXPECT_EQ(b, q);
      if (b == StatusQuadError) {
        EXPECT_TRUE(HeaderCleared(block.data()));
      }
      continue;
    }
    if (interpolation == 6 && border == 7 && q == StatusNoOverlap && b == StatusOk) {
      // Region 1 empty, region 2 not: the builder draws.
      EXPECT_EQ(reinterpret_cast<const WarpSpec*>(block.data())->lastRow, -2);
    } else {
      // Apart from the one case above, the builder's status must equal the query's, including
      // non-negative warnings.
      EXPECT_EQ(b, q);
    }
    const WarpSpec& w = *reinterpret_cast<const WarpSpec*>(block.data());
    // The magic records which fit was built: affine for type 0, perspective for type 1.
    EXPECT_EQ(w.magic, type == 0 ? WarpMagicAffine : WarpMagicPerspective);
    for (size_t i = static_cast<size_t>(specSize); i < block.size(); ++i)
      ASSERT_EQ(block[i], 0xA5) << "wrote past the queried size";
    CheckSpec(w, block.data(), specSize, "quad", round);
    ++built;
  }
  EXPECT_GT(built, Rounds() / 8);
}

// The suite is instantiated once for each level from 0 to kLevelCount - 1.
INSTANTIATE_TEST_SUITE_P(Levels, SetupAgreementAtLevel, ::testing::Range(0, kLevelCount));

}  // namespace
}  // namespace kf::testing
