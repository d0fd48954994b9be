// The interior ring kernels called directly with hand-made row tables:
// window advances of every size, mirrored (descending) tables and empty
// regions, at every level the machine runs, against the interior model.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/engine/level_testing.h"
#include "tests/engine/resize_filter_model.h"

// Declares the two interior kernels of one level namespace by hand, so the test can call each
// level's code directly without the dispatcher. Per the calls below, Float4 takes four taps per
// axis and Float6 takes six.
#define KF_DECLARE_RING_KERNELS(ns)                                                           \
  namespace kf::ns {                                                                          \
  void Float4InteriorKernel(const uint8_t*, uint8_t*, int64_t, int64_t, int32_t, int32_t,     \
                            const int32_t*, const int32_t*, const float*, const float*,       \
                            float* const*);                                                   \
  void Float6InteriorKernel(const uint8_t*, uint8_t*, int64_t, int64_t, int32_t, int32_t,     \
                            const int32_t*, const int32_t*, const float*, const float*,       \
                            float* const*);                                                   \
  }
KF_DECLARE_RING_KERNELS(l0)
KF_DECLARE_RING_KERNELS(l1)
KF_DECLARE_RING_KERNELS(l2)
KF_DECLARE_RING_KERNELS(l3)
KF_DECLARE_RING_KERNELS(l4)
KF_DECLARE_RING_KERNELS(l5)

namespace kf::testing {
namespace {

using Kernel = decltype(&l0::Float4InteriorKernel);
// Indexed by level 0 to 5, matching the suite's parameter.
const Kernel kFour[6] = {l0::Float4InteriorKernel, l1::Float4InteriorKernel,
                         l2::Float4InteriorKernel, l3::Float4InteriorKernel,
                         l4::Float4InteriorKernel, l5::Float4InteriorKernel};
const Kernel kSix[6] = {l0::Float6InteriorKernel, l1::Float6InteriorKernel,
                        l2::Float6InteriorKernel, l3::Float6InteriorKernel,
                        l4::Float6InteriorKernel, l5::Float6InteriorKernel};

class RingAtLevel : public ::testing::TestWithParam<int> {
 protected:
  // The level is not forced: each kernel is called through its own namespace, so the test only
  // needs the machine to run that level's instructions.
  void SetUp() override {
    if (!MachineHasLevel(GetParam())) GTEST_SKIP() << "processor lacks level " << GetParam();
  }
};

// Rows advancing by 0, 1, 2, 5, 6 and 7, forwards and mirrored.
TEST_P(RingAtLevel, EveryAdvanceAndMirroredTablesMatchTheModel) {
  const int level = GetParam();
  std::mt19937 rng(17);
  PaddedImage src(24, 40);
  src.FillRandom(23);
  // Consecutive rows advance by 0, 1, 2, 5, 6 and 7. The reversed copy gives a descending table,
  // so the kernel's ring must handle steps in both directions.
  const std::vector<int32_t> forward = {3, 3, 4, 6, 11, 17, 24, 25};
  for (int taps : {4, 6}) {
    for (bool mirrored : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "taps " << taps << (mirrored ? " mirrored" : ""));
      std::vector<int32_t> rows = forward;
      if (mirrored) rows.assign(forward.rbegin(), forward.rend());
      const int32_t w = 7, h = static_cast<int32_t>(rows.size());
      std::vector<int32_t> columns(w);
      // Column entries are byte offsets of pixels 3, 5, ... 15, four bytes a pixel; the model
      // divides them by 4 to get back the pixel index.
      for (int32_t i = 0; i < w; ++i) columns[i] = 4 * (3 + 2 * i);
      std::vector<float> wy(taps * h), wx(taps * w);
      for (auto& v : wy) v = std::uniform_real_distribution<float>(-0.3f, 0.7f)(rng);
      for (auto& v : wx) v = std::uniform_real_distribution<float>(-0.3f, 0.7f)(rng);
      // The kernel's scratch: one float row of 4 * w values for each tap.
      std::vector<std::vector<float>> ring(taps, std::vector<float>(4 * w));
      std::vector<float*> ringPointers;
      for (auto& r : ring) ringPointers.push_back(r.data());
      // Four spare bytes past the 4 * w * h outputs keep 0xD1, so the check after the kernel
      // catches any write beyond the last pixel.
      std::vector<uint8_t> out(4 * w * h + 4, 0xD1);
      (taps == 4 ? kFour : kSix)[level](src.at(0, 0), out.data(), src.step(), 4 * w, w, h,
                                        rows.data(), columns.data(), wy.data(), wx.data(),
                                        ringPointers.data());
      // Taps start this many pixels before the centre: 1 for four taps, 2 for six. For example,
      // row 3 with six taps reads rows 1 to 6. Rows 1 to 28 and columns 1 to 18 all fit the
      // unpadded 24x40 picture.
      const int before = taps / 2 - 1;
      for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i)
          for (int c = 0; c < 4; ++c) {
            // One horizontal sum per tap row, which the vertical model then weights with that
            // output row's taps.
            float hs[6];
            for (int r = 0; r < taps; ++r) {
              float p[6];
              for (int k = 0; k < taps; ++k)
                p[k] = src.at(columns[i] / 4 - before + k, rows[j] - before + r)[c];
              hs[r] = ModelRowH(level, taps, p, wx.data() + taps * i, i, w);
            }
            // Horizontal pass, vertical pass, then the model's byte conversion; each output byte
            // must equal the result exactly, not within one.
            ASSERT_EQ(out[4 * (j * w + i) + c], ModelConvert(ModelRowV(level, taps, hs, wy.data() + taps * j)))
                << "row " << j << " column " << i;
          }
      EXPECT_EQ(out.back(), 0xD1);
    }
  }
}

// A zero width or a zero height with a null source and null ring rows: each kernel must return
// without reading the source or touching a ring row.
TEST_P(RingAtLevel, EmptyRegionsWriteAndReadNothing) {
  const int level = GetParam();
  std::vector<uint8_t> out(16, 0xD1);
  float* rows[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  const int32_t table[1] = {0};
  const float weights[6] = {0, 0, 1, 0, 0, 0};
  for (Kernel k : {kFour[level], kSix[level]}) {
    k(nullptr, out.data(), 0, 0, 0, 1, table, table, weights, weights, rows);
    k(nullptr, out.data(), 0, 0, 1, 0, table, table, weights, weights, rows);
  }
  // All 16 guard bytes still hold 0xD1, so neither empty call stored anything.
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xD1));
}

INSTANTIATE_TEST_SUITE_P(Levels, RingAtLevel, ::testing::Range(0, 6));

}  // namespace
}  // namespace kf::testing
