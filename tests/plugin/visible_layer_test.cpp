// Layers are made only where the output shows them: a layer straddling the
// output's edges must give the same pixels as the same layer drawn whole on
// a larger output, and a huge layer of which little is seen must cost no
// more than that little.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/level_testing.h"
#include "tests/engine/resize_tile_findings.h"
#include "tests/plugin/track_test_support.h"

namespace kf::plugin {
namespace {

using namespace kf::plugin::testing;

struct Layer {
  int32_t x, y, w, h;  // draw rectangle
  uint32_t mode;
  bool fill, alpha, stretched, picture;
};

// Composes one key frame over a scene colour and answers its pixels.
std::vector<uint32_t> ComposeLayer(const Layer& l, int32_t width, int32_t height,
                                   const std::string& picturePath, int32_t imageW = 9,
                                   int32_t imageH = 7) {
  ComPtr<IMediaParams> settings = NewTree();
  ComPtr<IMediaParams> frame = NewTree();
  SetLong(frame.Get(), u"Duration", 1);
  SetLong(frame.Get(), u"ModeFrame", static_cast<int32_t>(l.mode));
  SetLong(frame.Get(), u"DrawPosX", l.x);
  SetLong(frame.Get(), u"DrawPosY", l.y);
  SetLong(frame.Get(), u"DrawSizeCX", l.w);
  SetLong(frame.Get(), u"DrawSizeCY", l.h);
  SetLong(frame.Get(), u"ImageSizeCX", imageW);
  SetLong(frame.Get(), u"ImageSizeCY", imageH);
  SetBool(frame.Get(), u"FillBackground", l.fill);
  SetBool(frame.Get(), u"HasAlfaChannel", l.alpha);
  SetBool(frame.Get(), u"Stretched", l.stretched);
  SetColor(frame.Get(), u"BackgroundColor", 0x00405060);
  SetColor(frame.Get(), u"SceneBackgroundColor", 0x00102030);
  SetString(frame.Get(), u"FileName", ToU16(l.picture ? picturePath : "/nonexistent/p.bmp"));
  AddFrame(settings.Get(), 0, frame.Get());
  SetLong(settings.Get(), u"FramesCount", 1);
  CVideoTrack track;
  ApplyFormat(track, 25.0, width, height);
  EXPECT_EQ(track.LoadDescription(settings.Get()), 0);
  track.ComposeNextSample();
  std::vector<uint32_t> pixels;
  if (!track.readyQueue.empty()) pixels = SamplePixels(track.readyQueue[0], width, height);
  track.Close();
  return pixels;
}

TEST(VisibleLayer, StraddlingLayersMatchTheWholeLayer) {
  EnsureHostClasses();
  // A 9 x 7 picture with varying alpha and colours.
  std::vector<uint32_t> px(9 * 7);
  for (int i = 0; i < 9 * 7; ++i)
    px[i] = static_cast<uint32_t>(60 + 3 * i) << 24 | static_cast<uint32_t>(17 * i) << 16 |
            static_cast<uint32_t>(255 - 4 * i) << 8 | static_cast<uint32_t>(90 + 2 * i);
  const std::string path = WriteTempFile("visible_layer.bmp", MakeBmp32(9, 7, px));

  constexpr int32_t kW = 16, kH = 12;         // the output seen
  constexpr int32_t kBig = 130, kShift = 50;  // a larger output showing the layer whole
  const uint32_t modes[] = {1, 2, 4, 5, 6, 7, 8, 16, 0x20000002, 0x20000004, 0x20000010};
  std::mt19937 random(22);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  int compared = 0;
  for (int n = 0; n < 160; ++n) {
    Layer l{};
    l.w = pick(1, 70);
    l.h = pick(1, 70);
    l.x = pick(-l.w + 1, kW - 1);
    l.y = pick(-l.h + 1, kH - 1);
    l.mode = modes[n % std::size(modes)];
    l.fill = pick(0, 1) != 0;
    l.alpha = pick(0, 1) != 0;
    l.stretched = pick(0, 2) != 0;
    l.picture = pick(0, 3) != 0;
    SCOPED_TRACE(::testing::Message() << "layer " << l.x << "," << l.y << " " << l.w << "x" << l.h
                                      << " mode " << std::hex << l.mode << std::dec << " fill "
                                      << l.fill << " alpha " << l.alpha << " stretched "
                                      << l.stretched << " picture " << l.picture);
    const std::vector<uint32_t> seen = ComposeLayer(l, kW, kH, path);
    Layer whole = l;
    whole.x += kShift;
    whole.y += kShift;
    const std::vector<uint32_t> model = ComposeLayer(whole, kBig, kBig, path);
    ASSERT_EQ(seen.size(), size_t{kW} * kH);
    ASSERT_EQ(model.size(), size_t{kBig} * kBig);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        ASSERT_EQ(seen[y * kW + x], model[(y + kShift) * kBig + x + kShift])
            << "pixel " << x << "," << y;
    ++compared;
  }
  EXPECT_EQ(compared, 160);
}

// Composes `l` on a width x height output and again whole, unclipped, on an
// output large enough to hold it; every pixel seen must be the same. Answers
// the first differing pixel's description, or nothing.
std::string CompareWithWholeLayer(const Layer& l, int32_t width, int32_t height,
                                  const std::string& path, int32_t imageW, int32_t imageH) {
  const std::vector<uint32_t> seen = ComposeLayer(l, width, height, path, imageW, imageH);
  Layer whole = l;
  const int32_t sx = std::max(0, -l.x) + 1, sy = std::max(0, -l.y) + 1;
  whole.x += sx;
  whole.y += sy;
  const int32_t bigW = std::max(whole.x + l.w, width + sx) + 1;
  const int32_t bigH = std::max(whole.y + l.h, height + sy) + 1;
  const std::vector<uint32_t> model = ComposeLayer(whole, bigW, bigH, path, imageW, imageH);
  if (seen.size() != size_t{1} * width * height || model.size() != size_t{1} * bigW * bigH)
    return "no sample";
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t a = seen[size_t{1} * y * width + x];
      const uint32_t b = model[size_t{1} * (y + sy) * bigW + x + sx];
      if (a != b) {
        char text[96];
        std::snprintf(text, sizeof text, "pixel %d,%d is %08x, of the whole layer %08x", x, y, a, b);
        return text;
      }
    }
  return "";
}

// A picture of noise (alpha included) of w x h, written once per size.
std::string NoisePicture(int32_t w, int32_t h) {
  std::mt19937 random(static_cast<uint32_t>(w * 1000 + h));
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (uint32_t& p : px) p = static_cast<uint32_t>(random());
  return WriteTempFile("visible_noise_" + std::to_string(w) + "x" + std::to_string(h) + ".bmp",
                       MakeBmp32(w, h, px));
}

const uint32_t kEveryMode[] = {1,          2,          4,          5,          6,
                               7,          8,          16,         0x20000002, 0x20000004,
                               0x20000005, 0x20000006, 0x20000007, 0x20000008, 0x20000010};

// From processor level 3 some filters sum a column by its place in the run
// of columns one engine call filters; the visible part of a layer is one
// call's tile, so it must be chosen where the whole picture's runs group
// their columns, or a layer moved partly off screen changes colour by one
// in places. Layers straddle every edge of the output (and both sides at
// once), with every mode, at every level the machine has.
class VisibleLayerAtLevel : public ::testing::TestWithParam<int> {};

TEST_P(VisibleLayerAtLevel, StraddlingLayersEqualTheWholeLayerExactly) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  EnsureHostClasses();
  constexpr int32_t kPictureW = 37, kPictureH = 23;
  const std::string path = NoisePicture(kPictureW, kPictureH);
  constexpr int32_t kW = 24, kH = 20;
  std::mt19937 random(46 + GetParam());
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int n = 0; n < 150; ++n) {
    Layer l{};
    // Shrinks (far, for the antialiased filters' wide windows) and growths.
    l.w = pick(2, 90);
    l.h = pick(2, 60);
    // Which edges the layer crosses: left, right, top, bottom, a corner,
    // or both sides of one axis.
    switch (n % 6) {
      case 0: l.x = pick(-l.w + 1, -1); l.y = pick(0, std::max(0, kH - l.h)); break;
      case 1: l.x = pick(std::max(1, kW - l.w + 1), kW - 1); l.y = pick(-2, kH - 2); break;
      case 2: l.x = pick(-2, kW - 2); l.y = pick(-l.h + 1, -1); break;
      case 3: l.x = pick(-2, kW - 2); l.y = pick(std::max(1, kH - l.h + 1), kH - 1); break;
      case 4: l.x = pick(-l.w + 1, -1); l.y = pick(-l.h + 1, -1); break;
      default:
        l.w = pick(kW + 2, 120);
        l.x = pick(kW - l.w + 1, -1);
        l.y = pick(-l.h + 1, kH - 1);
        break;
    }
    l.mode = kEveryMode[n % std::size(kEveryMode)];
    l.fill = pick(0, 2) == 0;
    l.alpha = pick(0, 1) != 0;
    l.stretched = pick(0, 3) != 0;
    l.picture = true;
    SCOPED_TRACE(::testing::Message() << "layer " << l.x << "," << l.y << " " << l.w << "x" << l.h
                                      << " mode " << std::hex << l.mode << std::dec << " fill "
                                      << l.fill << " alpha " << l.alpha << " stretched "
                                      << l.stretched);
    ASSERT_EQ(CompareWithWholeLayer(l, kW, kH, path, kPictureW, kPictureH), "");
  }
}

// The scales in which the engine's fuzz target found a tile one unit off
// the whole picture, with its pictures, seen from the tile's corner to the
// layer's far edges, with every mode.
TEST_P(VisibleLayerAtLevel, FuzzFindingsEqualTheWholeLayerExactly) {
  KF_FORCE_LEVEL_OR_SKIP(GetParam());
  EnsureHostClasses();
  int index = 0;
  for (const kf::testing::TileFinding& f : kf::testing::TileFindings()) {
    const std::vector<uint8_t> bytes = kf::testing::TileFindingPicture(f);
    std::vector<uint32_t> px(bytes.size() / 4);
    std::memcpy(px.data(), bytes.data(), bytes.size());
    const std::string path = WriteTempFile("visible_finding_" + std::to_string(index++) + ".bmp",
                                           MakeBmp32(f.src.width, f.src.height, px));
    for (uint32_t mode : kEveryMode)
      for (int alpha = 0; alpha < 2; ++alpha) {
        Layer l{-f.at.x, -f.at.y, f.dst.width, f.dst.height, mode, false, alpha != 0, true, true};
        SCOPED_TRACE(::testing::Message() << f.src.width << "x" << f.src.height << " to "
                                          << f.dst.width << "x" << f.dst.height << " from "
                                          << f.at.x << "," << f.at.y << " mode " << std::hex
                                          << mode << std::dec << " alpha " << alpha);
        ASSERT_EQ(CompareWithWholeLayer(l, f.dst.width - f.at.x, f.dst.height - f.at.y, path,
                                        f.src.width, f.src.height),
                  "");
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, VisibleLayerAtLevel, ::testing::Range(0, kf::testing::kLevelCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Level" + std::to_string(info.param);
                         });

// The failure picture is made no larger than what is seen (one colour
// scales to that colour): it must draw as the full-size plain picture did.
TEST(VisibleLayer, CappedFailurePictureDrawsAsTheWholeOne) {
  EnsureHostClasses();
  constexpr int32_t kIw = 300, kIh = 200;
  const std::string solid =
      WriteTempFile("visible_solid.bmp", MakeBmp32(kIw, kIh, std::vector<uint32_t>(kIw * kIh, 0xFF605040u)));
  const uint32_t modes[] = {1, 2, 4, 5, 6, 7, 8, 16, 0x20000002, 0x20000004, 0x20000010};
  std::mt19937 random(7);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int n = 0; n < 44; ++n) {
    Layer l{};
    l.w = pick(1, 90);
    l.h = pick(1, 90);
    l.x = pick(-l.w + 1, 15);
    l.y = pick(-l.h + 1, 11);
    l.mode = modes[n % std::size(modes)];
    l.fill = pick(0, 1) != 0;
    l.stretched = pick(0, 1) != 0;
    SCOPED_TRACE(::testing::Message() << "layer " << l.x << "," << l.y << " " << l.w << "x" << l.h
                                      << " mode " << std::hex << l.mode);
    l.picture = false;
    const std::vector<uint32_t> failure = ComposeLayer(l, 16, 12, solid, kIw, kIh);
    l.picture = true;
    EXPECT_EQ(failure, ComposeLayer(l, 16, 12, solid, kIw, kIh));
  }
}

// A description naming no picture, with a failure rectangle and a draw
// rectangle of 23000 x 23000 drawn with Lanczos on a 160 x 120 output, once
// cost 4 GB and seconds per frame.
TEST(VisibleLayer, HugeFailureRectangleCostsOnlyWhatIsSeen) {
  EnsureHostClasses();
  ComPtr<IMediaParams> settings = NewTree();
  ComPtr<IMediaParams> frame = NewTree();
  SetLong(frame.Get(), u"Duration", 1);
  SetLong(frame.Get(), u"ModeFrame", 16);
  SetLong(frame.Get(), u"DrawPosX", -100);
  SetLong(frame.Get(), u"DrawPosY", -50);
  SetLong(frame.Get(), u"DrawSizeCX", 23000);
  SetLong(frame.Get(), u"DrawSizeCY", 23000);
  SetLong(frame.Get(), u"ImageSizeCX", 23000);
  SetLong(frame.Get(), u"ImageSizeCY", 23000);
  SetBool(frame.Get(), u"Stretched", true);
  SetColor(frame.Get(), u"BackgroundColor", 0x00405060);
  SetString(frame.Get(), u"FileName", u"/nonexistent/p.bmp");
  AddFrame(settings.Get(), 0, frame.Get());
  SetLong(settings.Get(), u"FramesCount", 1);
  CVideoTrack track;
  ApplyFormat(track, 25.0, 160, 120);
  ASSERT_EQ(track.LoadDescription(settings.Get()), 0);

#if defined(__SANITIZE_ADDRESS__)
  const bool limited = false;  // the sanitizer's shadow memory needs the address space
#else
  // At most 512 MB more address space while composing.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  ASSERT_GT(pages, 0);
  rlimit capped = old;
  capped.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (rlim_t{512} << 20);
  if (old.rlim_cur != RLIM_INFINITY && old.rlim_cur < capped.rlim_cur) capped.rlim_cur = old.rlim_cur;
  const bool limited = setrlimit(RLIMIT_AS, &capped) == 0;
#endif
  const auto started = std::chrono::steady_clock::now();
  track.ComposeNextSample();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
#if !defined(__SANITIZE_ADDRESS__)
  if (limited) setrlimit(RLIMIT_AS, &old);
#endif
  std::printf("[ info ] 23000 x 23000 failure rectangle: %.1f ms per frame%s\n", ms,
              limited ? " (address space capped)" : "");
  EXPECT_LT(ms, 1000.0);  // seconds before; about 20 ms in a release build
  ASSERT_EQ(track.readyQueue.size(), 1u);
  const std::vector<uint32_t> pixels = SamplePixels(track.readyQueue[0], 160, 120);
  for (uint32_t p : pixels) ASSERT_EQ(p, 0xFF605040u);
  track.Close();
}

}  // namespace
}  // namespace kf::plugin
