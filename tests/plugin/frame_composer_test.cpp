#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <string>

#include "plugin/resize_front.h"

#include "tests/plugin/track_test_support.h"

namespace kf::plugin {
namespace {

using namespace kf::plugin::testing;

constexpr int32_t kW = 8;
constexpr int32_t kH = 6;

// ---- Scalar reference composition -----------------------------------------

struct Picture {
  int32_t w = 0, h = 0;
  std::vector<uint32_t> px;  // top row first
  uint32_t at(int32_t x, int32_t y) const { return px[static_cast<size_t>(y) * w + x]; }
};

Picture Solid(int32_t w, int32_t h, uint32_t value) { return Picture{w, h, std::vector<uint32_t>(w * h, value)}; }

// Nearest neighbour for the integer factors the tests use.
Picture Scale(const Picture& p, int32_t w, int32_t h) {
  Picture out = Solid(w, h, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) out.px[y * w + x] = p.at(x * p.w / w, y * p.h / h);
  return out;
}

uint32_t Channel(uint32_t p, int shift) { return (p >> shift) & 0xFF; }

uint32_t AlphaBlendPixel(uint32_t s, uint32_t d) {
  const uint32_t a = (Channel(s, 24) * 257 + 128) >> 8;
  uint32_t out = 0xFF000000u;
  for (int shift : {0, 8, 16})
    out |= ((Channel(s, shift) * a + Channel(d, shift) * (256 - a)) >> 8) << shift;
  return out;
}

// Over a possibly transparent destination; colour sums divided by the
// result alpha rounded to nearest (the canvas's form), and two transparent
// pixels leave the destination as it was.
uint32_t OverPixel(uint32_t s, uint32_t d) {
  const uint32_t sa = Channel(s, 24), da = Channel(d, 24);
  const uint32_t x = da * sa;
  const uint32_t g = da - ((x + ((x + 128) >> 8) + 128) >> 8);
  const uint32_t a = sa + g;
  if (a == 0) return d;
  uint32_t out = a << 24;
  for (int shift : {0, 8, 16}) {
    const uint32_t sum = Channel(s, shift) * sa + Channel(d, shift) * g;
    out |= ((2 * sum + a) / (2 * a)) << shift;
  }
  return out;
}

enum class Draw { Copy, AlphaBlend, Over };

void DrawOnto(Picture& dst, const Picture& layer, int32_t x, int32_t y, Draw how) {
  for (int32_t ly = 0; ly < layer.h; ++ly)
    for (int32_t lx = 0; lx < layer.w; ++lx) {
      const int32_t dx = x + lx, dy = y + ly;
      if (dx < 0 || dy < 0 || dx >= dst.w || dy >= dst.h) continue;
      uint32_t& d = dst.px[dy * dst.w + dx];
      const uint32_t s = layer.at(lx, ly);
      d = how == Draw::Copy ? s : how == Draw::AlphaBlend ? AlphaBlendPixel(s, d) : OverPixel(s, d);
    }
}

// ---- Fixture ----------------------------------------------------------------

// Test pictures: blue never below the backgrounds' blue, so the vector
// forms of the alpha blend give the same bytes as the scalar model.
Picture Pattern(int32_t w, int32_t h, bool withAlpha) {
  Picture p = Solid(w, h, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t alpha = withAlpha ? static_cast<uint32_t>(40 + 50 * ((x + y) % 5)) : 255;
      p.px[y * w + x] = alpha << 24 | static_cast<uint32_t>(20 + 30 * x) << 16 |
                        static_cast<uint32_t>(10 + 40 * y) << 8 | static_cast<uint32_t>(200 + x + y);
    }
  return p;
}

struct ComposerParam {
  bool negativeStride;
  bool realEngine;  // the engine's own nearest-neighbour resize, not the fake
};

// Whether the real engine's nearest-neighbour resize copies one pixel right.
bool EngineHasNearest() {
  const uint32_t src = 0xFF123456;
  uint32_t dst = 0;
  return ResizeByMode(nullptr, reinterpret_cast<const uint8_t*>(&src), 4, EngineSize{1, 1},
                      reinterpret_cast<uint8_t*>(&dst), 4, EngineSize{1, 1}, 1) &&
         dst == src;
}

class ComposerTest : public ::testing::TestWithParam<ComposerParam> {
 protected:
  void SetUp() override {
    EnsureHostClasses();
    if (GetParam().realEngine) {
      // A wrong pixel here is a fault of the engine or the front-end: fail.
      ASSERT_TRUE(EngineHasNearest()) << "the real engine's nearest resize gives a wrong pixel";
    } else {
      engine_.emplace();
    }
    kf::host::SetSampleStrideNegative(GetParam().negativeStride);
    settings_ = NewTree();
  }
  void TearDown() override {
    track_.Close();
    kf::host::SetSampleStrideNegative(false);
  }

  ComPtr<IMediaParams> Frame(int32_t frameType, int32_t duration) {
    ComPtr<IMediaParams> frame = NewTree();
    SetLong(frame.Get(), u"FrameType", frameType);
    SetLong(frame.Get(), u"Duration", duration);
    SetLong(frame.Get(), u"ModeFrame", 1);
    return frame;
  }
  static void Rect(IMediaParams* frame, int32_t x, int32_t y, int32_t w, int32_t h) {
    SetLong(frame, u"DrawPosX", x);
    SetLong(frame, u"DrawPosY", y);
    SetLong(frame, u"DrawSizeCX", w);
    SetLong(frame, u"DrawSizeCY", h);
  }
  void Picture(IMediaParams* frame, const std::string& name, const struct Picture& p) {
    const std::string path = WriteTempFile(name + (GetParam().negativeStride ? "_n.bmp" : "_p.bmp"), MakeBmp32(p.w, p.h, p.px));
    SetString(frame, u"FileName", ToU16(path));
    SetLong(frame, u"ImageSizeCX", p.w);
    SetLong(frame, u"ImageSizeCY", p.h);
  }
  void Add(const ComPtr<IMediaParams>& frame) { AddFrame(settings_.Get(), count_++, frame.Get()); }

  // Loads the description and composes every sample.
  void ComposeAll() {
    SetLong(settings_.Get(), u"FramesCount", count_);
    ApplyFormat(track_, 25.0, kW, kH);
    ASSERT_EQ(track_.LoadDescription(settings_.Get()), 0);
    for (int guard = 0; guard < 100 && !track_.endOfFrames; ++guard) track_.ComposeNextSample();
    ASSERT_TRUE(track_.endOfFrames);
  }

  std::vector<uint32_t> Pixels(size_t sample) {
    return SamplePixels(track_.readyQueue.at(sample), kW, kH);
  }

  std::optional<NearestFakeEngine> engine_;
  ComPtr<IMediaParams> settings_;
  CVideoTrack track_;
  int count_ = 0;
};

constexpr uint32_t kScene = 0x00102030;  // description colour: R 0x30, G 0x20, B 0x10
constexpr uint32_t kScenePixel = 0xFF302010;

TEST_P(ComposerTest, SceneBackgroundAndDurations) {
  ComPtr<IMediaParams> key = Frame(1, 2);
  SetColor(key.Get(), u"SceneBackgroundColor", kScene);
  SetBool(key.Get(), u"Visible", false);
  Add(key);
  Add(Frame(2, 0));  // joins the key frame's sample
  ComPtr<IMediaParams> blank = Frame(1, 0);
  SetBool(blank.Get(), u"Visible", false);
  SetBool(blank.Get(), u"SceneFillBackground", false);
  Add(blank);
  ComposeAll();
  ASSERT_EQ(track_.readyQueue.size(), 2u);
  EXPECT_EQ(Pixels(0), Solid(kW, kH, kScenePixel).px);
  EXPECT_DOUBLE_EQ(SampleTime(track_.readyQueue[0]), 0.0);
  EXPECT_DOUBLE_EQ(SampleDuration(track_.readyQueue[0]), 80.0);
  EXPECT_FALSE(SampleTransparent(track_.readyQueue[0]));
  EXPECT_EQ(Pixels(1), Solid(kW, kH, 0).px);  // a zero-length key frame of its own
  EXPECT_DOUBLE_EQ(SampleTime(track_.readyQueue[1]), 80.0);
  EXPECT_DOUBLE_EQ(SampleDuration(track_.readyQueue[1]), 0.0);
  EXPECT_TRUE(SampleTransparent(track_.readyQueue[1]));

  // Past the end: nothing more is queued.
  EXPECT_EQ(track_.ComposeNextSample(), S_OK);
  EXPECT_EQ(track_.readyQueue.size(), 2u);
}

TEST_P(ComposerTest, FailurePictureScaledIntoFittedRectangle) {
  ComPtr<IMediaParams> key = Frame(1, 1);
  SetColor(key.Get(), u"SceneBackgroundColor", kScene);
  SetString(key.Get(), u"FileName", u"/nonexistent/picture.bmp");
  SetLong(key.Get(), u"ImageSizeCX", 2);
  SetLong(key.Get(), u"ImageSizeCY", 2);
  SetColor(key.Get(), u"BackgroundColor", 0x00CCBBAA);
  Rect(key.Get(), 1, 1, 4, 2);  // fitted to (2, 1, 2, 2)
  Add(key);
  // The same from an empty in-memory picture.
  ComPtr<IMediaParams> fromStream = Frame(1, 1);
  SetColor(fromStream.Get(), u"SceneBackgroundColor", kScene);
  SetBool(fromStream.Get(), u"ObjectInStream", true);
  ComPtr<IStream> empty;
  ASSERT_EQ(CreateMemoryStream(nullptr, 0, empty.Out()), S_OK);
  SetStream(fromStream.Get(), u"Stream", empty.Get());
  SetLong(fromStream.Get(), u"ImageSizeCX", 2);
  SetLong(fromStream.Get(), u"ImageSizeCY", 2);
  SetColor(fromStream.Get(), u"BackgroundColor", 0x00CCBBAA);
  Rect(fromStream.Get(), 1, 1, 4, 2);
  Add(fromStream);
  ComposeAll();

  struct Picture expected = Solid(kW, kH, kScenePixel);
  DrawOnto(expected, Solid(2, 2, 0xFFAABBCC), 2, 1, Draw::Copy);
  ASSERT_EQ(track_.readyQueue.size(), 2u);
  EXPECT_EQ(Pixels(0), expected.px);
  EXPECT_EQ(Pixels(1), expected.px);
}

TEST_P(ComposerTest, CopiedAndBlendedBmpLayers) {
  const struct Picture opaque = Pattern(4, 3, false);
  const struct Picture alpha = Pattern(4, 3, true);
  // Key frame: opaque picture 1:1 at (3, 2), partly outside the output.
  ComPtr<IMediaParams> key = Frame(1, 1);
  SetColor(key.Get(), u"SceneBackgroundColor", kScene);
  Picture(key.Get(), "opaque", opaque);
  Rect(key.Get(), 5, 4, 4, 3);
  Add(key);
  // Joined frame: alpha picture scaled x2 over the whole output.
  ComPtr<IMediaParams> joined = Frame(2, 0);
  Picture(joined.Get(), "alpha", alpha);
  SetBool(joined.Get(), u"HasAlfaChannel", true);
  Rect(joined.Get(), 0, 0, 8, 6);
  Add(joined);
  // From the previous picture: a background fill with the alpha picture
  // blended into it. Draw (-1, 0, 8, 10), picture 4 x 3: h = 3 x 8 / 4 = 6
  // <= 10, so the picture lands in (-1, 2, 8, 6), at (0, 2) of the layer.
  ComPtr<IMediaParams> filled = Frame(3, 1);
  Picture(filled.Get(), "alpha2", alpha);
  SetBool(filled.Get(), u"HasAlfaChannel", true);
  SetBool(filled.Get(), u"FillBackground", true);
  SetColor(filled.Get(), u"BackgroundColor", 0x00000080);  // R 0x80
  Rect(filled.Get(), -1, 0, 8, 10);
  Add(filled);
  ComposeAll();
  ASSERT_EQ(track_.readyQueue.size(), 2u);

  struct Picture first = Solid(kW, kH, kScenePixel);
  DrawOnto(first, opaque, 5, 4, Draw::Copy);
  DrawOnto(first, Scale(alpha, 8, 6), 0, 0, Draw::AlphaBlend);
  EXPECT_EQ(Pixels(0), first.px);
  EXPECT_FALSE(SampleTransparent(track_.readyQueue[0]));

  struct Picture layer = Solid(8, 10, 0xFF800000);
  DrawOnto(layer, Scale(alpha, 8, 6), 0, 2, Draw::AlphaBlend);
  struct Picture second = first;
  DrawOnto(second, layer, -1, 0, Draw::Copy);
  EXPECT_EQ(Pixels(1), second.px);
  EXPECT_FALSE(SampleTransparent(track_.readyQueue[1]));
}

// Fill, alpha and Stretched: the picture covers the whole draw rectangle
// and is still blended onto the fill, not copied over it.
TEST_P(ComposerTest, StretchedAlphaPictureBlendedOntoFill) {
  const struct Picture alpha = Pattern(4, 3, true);
  ComPtr<IMediaParams> key = Frame(1, 1);
  SetColor(key.Get(), u"SceneBackgroundColor", kScene);
  Picture(key.Get(), "stretched", alpha);
  SetBool(key.Get(), u"HasAlfaChannel", true);
  SetBool(key.Get(), u"FillBackground", true);
  SetBool(key.Get(), u"Stretched", true);
  SetColor(key.Get(), u"BackgroundColor", 0x00000080);
  Rect(key.Get(), 0, 0, 8, 6);
  Add(key);
  ComposeAll();
  ASSERT_EQ(track_.readyQueue.size(), 1u);
  struct Picture expected = Solid(kW, kH, 0xFF800000);
  DrawOnto(expected, Scale(alpha, 8, 6), 0, 0, Draw::AlphaBlend);
  EXPECT_EQ(Pixels(0), expected.px);
}

// The composer keeps its work blocks (picture, layer, scaled picture) from
// frame to frame: every sample must still be what its frame gives alone,
// whatever size or path the frame before took.
TEST_P(ComposerTest, ReusedWorkBlocksGiveEachFrameItsOwnPicture) {
  const struct Picture big = Pattern(kW, kH, false), small = Pattern(3, 2, true);
  auto keyFrame = [&](int which) {
    ComPtr<IMediaParams> f = Frame(1, 1);
    SetColor(f.Get(), u"SceneBackgroundColor", kScene);
    if (which == 0) {  // a picture stretched over the whole output
      Picture(f.Get(), "reuse_big", big);
      SetBool(f.Get(), u"Stretched", true);
      Rect(f.Get(), 0, 0, kW, kH);
    } else if (which == 1) {  // a small alpha picture scaled onto a fill
      Picture(f.Get(), "reuse_small", small);
      SetBool(f.Get(), u"HasAlfaChannel", true);
      SetBool(f.Get(), u"FillBackground", true);
      SetBool(f.Get(), u"Stretched", true);
      SetColor(f.Get(), u"BackgroundColor", 0x00000080);
      Rect(f.Get(), 2, 1, 6, 4);
    } else {  // the failure picture of a missing file
      SetString(f.Get(), u"FileName", u"/nonexistent/picture.bmp");
      SetLong(f.Get(), u"ImageSizeCX", 2);
      SetLong(f.Get(), u"ImageSizeCY", 2);
      SetColor(f.Get(), u"BackgroundColor", 0x00CCBBAA);
      Rect(f.Get(), 1, 1, 4, 2);
    }
    return f;
  };
  const int order[] = {0, 1, 2, 0, 2, 1, 0};
  for (int which : order) Add(keyFrame(which));
  ComposeAll();
  ASSERT_EQ(track_.readyQueue.size(), std::size(order));
  for (size_t i = 0; i < std::size(order); ++i) {
    CVideoTrack alone;
    ComPtr<IMediaParams> settings = NewTree();
    AddFrame(settings.Get(), 0, keyFrame(order[i]).Get());
    SetLong(settings.Get(), u"FramesCount", 1);
    ApplyFormat(alone, 25.0, kW, kH);
    ASSERT_EQ(alone.LoadDescription(settings.Get()), 0);
    alone.ComposeNextSample();
    ASSERT_EQ(alone.readyQueue.size(), 1u);
    EXPECT_EQ(Pixels(i), SamplePixels(alone.readyQueue[0], kW, kH)) << "sample " << i;
    alone.Close();
  }
}

// A key frame without scene fill: an opaque layer covering the output from
// (0, 0) is copied and clears the transparency; moved to (1, 0) it is blended
// over transparent black and the sample keeps the attribute.
TEST_P(ComposerTest, TransparentKeyFrames) {
  const struct Picture opaque = Pattern(4, 3, false);
  for (int32_t x : {0, 1}) {
    ComPtr<IMediaParams> key = Frame(1, 1);
    SetBool(key.Get(), u"SceneFillBackground", false);
    Picture(key.Get(), "cover", opaque);
    Rect(key.Get(), x, 0, 8, 6);
    Add(key);
  }
  // A follower blended onto the transparent picture of its key frame.
  const struct Picture alpha = Pattern(4, 3, true);
  ComPtr<IMediaParams> follower = Frame(3, 1);
  Picture(follower.Get(), "over", alpha);
  SetBool(follower.Get(), u"HasAlfaChannel", true);
  Rect(follower.Get(), 2, 2, 4, 3);
  Add(follower);
  ComposeAll();
  ASSERT_EQ(track_.readyQueue.size(), 3u);

  EXPECT_EQ(Pixels(0), Scale(opaque, 8, 6).px);
  EXPECT_FALSE(SampleTransparent(track_.readyQueue[0]));

  struct Picture moved = Solid(kW, kH, 0);
  DrawOnto(moved, Scale(opaque, 8, 6), 1, 0, Draw::Over);
  EXPECT_EQ(Pixels(1), moved.px);
  EXPECT_TRUE(SampleTransparent(track_.readyQueue[1]));

  struct Picture third = moved;
  DrawOnto(third, alpha, 2, 2, Draw::Over);
  EXPECT_EQ(Pixels(2), third.px);
  EXPECT_TRUE(SampleTransparent(track_.readyQueue[2]));
}

// Key frame with a joined frame, then frames starting from the previous
// picture (type 3) and from the key frame's picture (type 2).
TEST_P(ComposerTest, KeyAndPreviousStarts) {
  const struct Picture a = Solid(2, 2, 0xFF0000FF);
  const struct Picture b = Solid(2, 2, 0xFF00FF00);
  const struct Picture c = Solid(2, 2, 0xFFFF0000);
  const struct Picture d = Solid(2, 2, 0xFFFFFFFF);
  auto layer = [&](int32_t type, int32_t duration, const char* name, const struct Picture& p, int32_t x) {
    ComPtr<IMediaParams> f = Frame(type, duration);
    SetColor(f.Get(), u"SceneBackgroundColor", kScene);
    Picture(f.Get(), name, p);
    Rect(f.Get(), x, 1, 2, 2);
    Add(f);
  };
  layer(1, 1, "a", a, 0);
  layer(2, 0, "b", b, 2);  // joined to the key frame, so part of its picture
  layer(3, 1, "c", c, 4);
  layer(2, 1, "d", d, 6);
  ComposeAll();
  ASSERT_EQ(track_.readyQueue.size(), 3u);

  struct Picture key = Solid(kW, kH, kScenePixel);
  DrawOnto(key, a, 0, 1, Draw::Copy);
  DrawOnto(key, b, 2, 1, Draw::Copy);
  struct Picture previous = key;
  DrawOnto(previous, c, 4, 1, Draw::Copy);
  struct Picture fromKey = key;
  DrawOnto(fromKey, d, 6, 1, Draw::Copy);
  EXPECT_EQ(Pixels(0), key.px);
  EXPECT_EQ(Pixels(1), previous.px);
  EXPECT_EQ(Pixels(2), fromKey.px);
  EXPECT_DOUBLE_EQ(SampleTime(track_.readyQueue[1]), 40.0);
  EXPECT_DOUBLE_EQ(SampleTime(track_.readyQueue[2]), 80.0);
}

TEST_P(ComposerTest, PictureFromStream) {
  const struct Picture p = Pattern(4, 3, false);
  const std::vector<uint8_t> bmp = MakeBmp32(p.w, p.h, p.px);
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateMemoryStream(bmp.data(), bmp.size(), stream.Out()), S_OK);
  // Leave the stream somewhere in the middle: the composer seeks back.
  LARGE_INTEGER move{};
  move.QuadPart = 17;
  stream->Seek(move, STREAM_SEEK_SET, nullptr);
  ComPtr<IMediaParams> key = Frame(1, 1);
  SetColor(key.Get(), u"SceneBackgroundColor", kScene);
  SetBool(key.Get(), u"ObjectInStream", true);
  SetStream(key.Get(), u"Stream", stream.Get());
  Rect(key.Get(), 0, 0, 8, 6);
  Add(key);
  ComposeAll();
  ASSERT_EQ(track_.readyQueue.size(), 1u);
  EXPECT_EQ(Pixels(0), Scale(p, 8, 6).px);
}

// A layer that neither a fill nor a scale wrote is left out: a 1 x 1
// failure picture is too small for the linear filter.
TEST_P(ComposerTest, UnwrittenLayerNotDrawn) {
  ComPtr<IMediaParams> key = Frame(1, 1);
  SetColor(key.Get(), u"SceneBackgroundColor", kScene);
  SetLong(key.Get(), u"ModeFrame", 2);
  SetLong(key.Get(), u"ImageSizeCX", 1);
  SetLong(key.Get(), u"ImageSizeCY", 1);
  SetColor(key.Get(), u"BackgroundColor", 0x00FFFFFF);
  Rect(key.Get(), 0, 0, 8, 6);
  Add(key);
  ComposeAll();
  ASSERT_EQ(track_.readyQueue.size(), 1u);
  EXPECT_EQ(Pixels(0), Solid(kW, kH, kScenePixel).px);
}

// A following frame with no key picture to start from (the first child is
// absent, so nothing is forced to a key frame) starts from transparent black.
TEST_P(ComposerTest, MissingStartPictureIsCleared) {
  ComPtr<IMediaParams> f = Frame(2, 1);
  SetBool(f.Get(), u"Visible", false);
  count_ = 1;
  Add(f);
  ComposeAll();
  ASSERT_EQ(track_.readyQueue.size(), 1u);
  EXPECT_EQ(Pixels(0), Solid(kW, kH, 0).px);
  EXPECT_TRUE(SampleTransparent(track_.readyQueue[0]));
}

// Hostile rectangles and picture sizes compose without touching memory
// outside any buffer (run under the sanitizers), drawing only what fits.
// A pipe named as the picture once blocked the composition for ever in its
// open: it is no regular file, so it draws the failure picture at once.
TEST_P(ComposerTest, PipeAsPictureFailsWithoutBlocking) {
  const std::string fifo = ::testing::TempDir() + "kf_track_pipe_" +
                           (GetParam().negativeStride ? "n" : "p") + (GetParam().realEngine ? "e" : "f");
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ComPtr<IMediaParams> key = Frame(1, 1);
  SetColor(key.Get(), u"SceneBackgroundColor", kScene);
  SetString(key.Get(), u"FileName", ToU16(fifo));
  SetLong(key.Get(), u"ImageSizeCX", 2);
  SetLong(key.Get(), u"ImageSizeCY", 2);
  SetColor(key.Get(), u"BackgroundColor", 0x00CCBBAA);
  Rect(key.Get(), 2, 1, 2, 2);
  Add(key);
  auto done = std::async(std::launch::async, [this] { ComposeAll(); });
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Let the blocked open return (a writer appears and leaves) before failing.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    done.wait();
    std::remove(fifo.c_str());
    FAIL() << "the composition blocked on the pipe";
  }
  done.get();
  std::remove(fifo.c_str());
  struct Picture expected = Solid(kW, kH, kScenePixel);
  DrawOnto(expected, Solid(2, 2, 0xFFAABBCC), 2, 1, Draw::Copy);
  ASSERT_EQ(track_.readyQueue.size(), 1u);
  EXPECT_EQ(Pixels(0), expected.px);
}

TEST_P(ComposerTest, HostileSizes) {
  struct Case {
    int32_t x, y, w, h, iw, ih, fill, stretched;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 2, 2, 1, 0},
      {0, 0, -5, 6, 2, 2, 1, 0},
      {0, 0, 8, -6, 2, 2, 0, 0},
      {0, 0, INT32_MAX, INT32_MAX, 2, 2, 1, 0},
      {0, 0, INT32_MAX, 6, 2, 2, 0, 1},
      {0, 0, 8, 6, INT32_MAX, INT32_MAX, 0, 0},
      {0, 0, 8, 6, -3, 4, 1, 0},
      {0, 0, 8, 6, INT32_MAX, 1, 1, 0},
      {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 2, 2, 1, 0},
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 2, 2, 1, 0},
      {-100000, 0, 100007, 6, 2, 2, 0, 1},
      {3, 2, 2, 2, 0, 0, 0, 0},
      {3, 2, 2, 2, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    ComPtr<IMediaParams> key = Frame(1, 1);
    SetColor(key.Get(), u"SceneBackgroundColor", kScene);
    SetColor(key.Get(), u"BackgroundColor", 0x00FFFFFF);
    Rect(key.Get(), c.x, c.y, c.w, c.h);
    SetLong(key.Get(), u"ImageSizeCX", c.iw);
    SetLong(key.Get(), u"ImageSizeCY", c.ih);
    SetBool(key.Get(), u"FillBackground", c.fill != 0);
    SetBool(key.Get(), u"Stretched", c.stretched != 0);
    Add(key);
  }
  ComposeAll();
  ASSERT_EQ(track_.readyQueue.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (uint32_t px : Pixels(i)) EXPECT_TRUE(px == kScenePixel || px == 0xFFFFFFFFu) << "case " << i;
  }
  // The layer that covers the output by a huge stretched rectangle from far
  // left shows its right end: columns 0 to 6 of the output.
  const std::vector<uint32_t> wide = Pixels(10);
  EXPECT_EQ(wide[0], 0xFFFFFFFFu);
  EXPECT_EQ(wide[6], 0xFFFFFFFFu);
  EXPECT_EQ(wide[7], kScenePixel);
}

// The previous picture stays readable after the host dropped every other
// reference to its sample (checked for use after free under the sanitizers).
TEST_P(ComposerTest, PreviousPictureOutlivesItsQueueEntry) {
  const struct Picture a = Solid(2, 2, 0xFF0000FF);
  ComPtr<IMediaParams> key = Frame(1, 1);
  SetColor(key.Get(), u"SceneBackgroundColor", kScene);
  Add(key);
  ComPtr<IMediaParams> drawn = Frame(3, 1);
  Picture(drawn.Get(), "prev", a);
  Rect(drawn.Get(), 0, 0, 2, 2);
  Add(drawn);
  Add(Frame(3, 1));
  SetLong(settings_.Get(), u"FramesCount", count_);
  ApplyFormat(track_, 25.0, kW, kH);
  ASSERT_EQ(track_.LoadDescription(settings_.Get()), 0);
  track_.ComposeNextSample();
  track_.ComposeNextSample();
  track_.ReleaseSamples();
  track_.ComposeNextSample();
  ASSERT_EQ(track_.readyQueue.size(), 1u);
  struct Picture expected = Solid(kW, kH, kScenePixel);
  DrawOnto(expected, a, 0, 0, Draw::Copy);
  EXPECT_EQ(Pixels(0), expected.px);
}

TEST_P(ComposerTest, CloseReleasesSamplesAndKeepsFormat) {
  Add(Frame(1, 1));
  Add(Frame(3, 1));
  ComposeAll();
  ASSERT_EQ(track_.readyQueue.size(), 2u);
  IMediaData* held = track_.readyQueue[0];
  held->AddRef();
  ASSERT_NE(track_.keySample, nullptr);
  track_.Close();
  EXPECT_TRUE(track_.readyQueue.empty());
  EXPECT_EQ(track_.keySample, nullptr);
  EXPECT_FALSE(track_.keyCanvas.HasPixels());
  EXPECT_FALSE(track_.previousCanvas.HasPixels());
  EXPECT_TRUE(track_.frames.empty());
  EXPECT_EQ(track_.opened, 0);
  EXPECT_EQ(track_.frameRate, 25.0);
  EXPECT_EQ(track_.width, kW);
  EXPECT_DOUBLE_EQ(track_.totalDuration, 80.0);
  EXPECT_EQ(held->Release(), 0u);  // the track held no further reference
  track_.Close();                  // closed: nothing happens
  EXPECT_EQ(track_.opened, 0);
}

// Failures raised out of a composition carry their HRESULT; nothing is
// queued and the frame is not passed over.
// With workers in the pool the key frame's scale runs in strips on them:
// the sample keeps the bytes of the scale on the reading thread alone.
TEST(ComposerWorkPool, StripScaleKeepsTheBytes) {
  EnsureHostClasses();
  constexpr int32_t kOutW = 256, kOutH = 240, kPicW = 301, kPicH = 203;
  std::vector<uint32_t> pixels(size_t{kPicW} * kPicH);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = 0xFF000000u | static_cast<uint32_t>((i * 2654435761u) >> 8 & 0xFFFFFF);
  const std::string path = WriteTempFile("pool_strips.bmp", MakeBmp32(kPicW, kPicH, pixels));
  auto compose = [&]() {
    ComPtr<IMediaParams> frame = NewTree();
    SetString(frame.Get(), u"FileName", ToU16(path));
    SetLong(frame.Get(), u"ImageSizeCX", kPicW);
    SetLong(frame.Get(), u"ImageSizeCY", kPicH);
    SetLong(frame.Get(), u"DrawSizeCX", kOutW);
    SetLong(frame.Get(), u"DrawSizeCY", kOutH);
    SetBool(frame.Get(), u"Stretched", true);
    SetLong(frame.Get(), u"ModeFrame", 2);
    ComPtr<IMediaParams> settings = NewTree();
    AddFrame(settings.Get(), 0, frame.Get());
    SetLong(settings.Get(), u"FramesCount", 1);
    CVideoTrack track;
    ApplyFormat(track, 25.0, kOutW, kOutH);
    EXPECT_EQ(track.LoadDescription(settings.Get()), 0);
    track.ComposeNextSample();
    std::vector<uint32_t> out;
    if (track.readyQueue.size() == 1) out = SamplePixels(track.readyQueue[0], kOutW, kOutH);
    track.Close();
    return out;
  };
  CWorkPool* pool = CWorkPool::Instance();
  const int32_t defaultWorkers = pool->defaultWorkers;
  pool->defaultWorkers = 0;
  const std::vector<uint32_t> alone = compose();
  ASSERT_EQ(alone.size(), size_t{kOutW} * kOutH);
  const size_t workersBefore = pool->WorkerCount();
  while (pool->WorkerCount() < 3) pool->AddWorker();
  pool->defaultWorkers = 3;
  const std::vector<uint32_t> strips = compose();
  // The process-wide pool goes back to how it was: workers stopped again.
  if (workersBefore == 0) pool->Shutdown();
  pool->defaultWorkers = defaultWorkers;
  EXPECT_EQ(strips, alone);
}

TEST(ComposerFailures, RaisedWithTheirResult) {
  EnsureHostClasses();
  ComPtr<IMediaParams> settings = NewTree();
  AddFrame(settings.Get(), 0, NewTree().Get());
  SetLong(settings.Get(), u"FramesCount", 1);
  CVideoTrack track;
  // A picture the host cannot allocate (over 2 GiB): no buffer to draw into.
  ApplyFormat(track, 25.0, 100000, 100000);
  ASSERT_EQ(track.LoadDescription(settings.Get()), 0);
  try {
    track.ComposeNextSample();
    ADD_FAILURE() << "no failure raised";
  } catch (const ComposeFailure& failure) {
    EXPECT_EQ(failure.hr, E_OUTOFMEMORY);
  }
  EXPECT_TRUE(track.readyQueue.empty());
  EXPECT_EQ(track.nextFrame, 0);

  ApplyFormat(track, 25.0, 8, 6);
  ASSERT_EQ(track.LoadDescription(settings.Get()), 0);
  track.nextFrame = -1;
  try {
    track.ComposeNextSample();
    ADD_FAILURE() << "no failure raised";
  } catch (const ComposeFailure& failure) {
    EXPECT_EQ(failure.hr, E_INVALIDARG);
  }
  track.nextFrame = 0;
  track.frames[0]->keyFrameIndex = 5;
  EXPECT_THROW(track.ComposeNextSample(), ComposeFailure);
  track.frames[0]->keyFrameIndex = 0;
  EXPECT_EQ(track.ComposeNextSample(), S_OK);
  EXPECT_EQ(track.readyQueue.size(), 1u);
}

// ---- Every resize mode through the plug-in, against the engine itself -------

// A picture whose every neighbour differs in every channel, opaque.
struct Picture Uneven(int32_t w, int32_t h) {
  struct Picture p = Solid(w, h, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      p.px[y * w + x] = 0xFF000000u | static_cast<uint32_t>((37 * x + 11 * y * y) & 0xFF) << 16 |
                        static_cast<uint32_t>((200 - 23 * y + 5 * x * x) & 0xFF) << 8 |
                        static_cast<uint32_t>((90 + 61 * (x ^ y)) & 0xFF);
  return p;
}

// The picture scaled to w x h by direct engine calls (size query, spec,
// work buffer, one resize of the whole block with replicated borders), the
// rows handed over in the order given.
std::vector<uint32_t> EngineScaled(const struct Picture& p, int32_t w, int32_t h, uint32_t mode,
                                   bool bottomRowFirst) {
  const int32_t method = static_cast<int32_t>(mode & 0xFFFF);
  const int32_t aa = (mode & ModeAntialiasBit) ? 1 : 0;
  const int32_t interpolation = method >= 4 && method <= 7 ? 6 : method;
  const float b = method == 5 ? 1.0f : method == 7 ? 0.5f : 0.0f;
  const float c = method == 5 ? 0.0f : method == 7 ? 0.3f : 0.5f;
  const EngineSize srcSize{p.w, p.h}, dstSize{w, h};
  int32_t specBytes = 0, initBytes = 0, workBytes = 0;
  EXPECT_EQ(ResampleQuerySizes(srcSize, dstSize, interpolation, aa, &specBytes, &initBytes), 0);
  std::vector<uint8_t> spec(specBytes + 64), init(initBytes + 64);
  EngineStatus st = -1;
  switch (method) {
    case 2: st = aa ? ResampleInitLinearAA(srcSize, dstSize, spec.data(), init.data())
                    : ResampleInitLinear(srcSize, dstSize, spec.data());
      break;
    case 4: case 5: case 6: case 7:
      st = aa ? ResampleInitCubicAA(srcSize, dstSize, b, c, spec.data(), init.data())
              : ResampleInitCubic(srcSize, dstSize, b, c, spec.data(), init.data());
      break;
    case 8: st = ResampleInitSuper(srcSize, dstSize, spec.data()); break;
    case 16: st = aa ? ResampleInitLanczosAA(srcSize, dstSize, 3, spec.data(), init.data())
                     : ResampleInitLanczos(srcSize, dstSize, 3, spec.data(), init.data());
      break;
  }
  EXPECT_GE(st, 0) << "mode " << std::hex << mode;
  EXPECT_EQ(ResampleQueryWorkSize(spec.data(), dstSize, 4, &workBytes), 0);
  std::vector<uint8_t> work(workBytes + 64);
  std::vector<uint32_t> src(p.px), dst(static_cast<size_t>(w) * h, 0);
  auto flip = [](std::vector<uint32_t>& v, int32_t rowLength, int32_t rows) {
    for (int32_t y = 0; y < rows / 2; ++y)
      std::swap_ranges(v.begin() + y * rowLength, v.begin() + (y + 1) * rowLength,
                       v.begin() + (rows - 1 - y) * rowLength);
  };
  if (bottomRowFirst) flip(src, p.w, p.h);
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src.data());
  uint8_t* d = reinterpret_cast<uint8_t*>(dst.data());
  const uint32_t zero = 0;
  const uint8_t* border = reinterpret_cast<const uint8_t*>(&zero);
  if (method == 8) {
    st = ResampleSuper4x8(s, p.w * 4, d, w * 4, {0, 0}, dstSize, spec.data(), work.data());
  } else if (aa) {
    st = ResampleAntialias4x8(s, p.w * 4, d, w * 4, {0, 0}, dstSize, BorderReplicate, border,
                              spec.data(), work.data());
  } else {
    auto* resize = method == 2 ? &ResampleLinear4x8 : method == 16 ? &ResampleLanczos4x8 : &ResampleCubic4x8;
    st = resize(s, p.w * 4, d, w * 4, {0, 0}, dstSize, BorderReplicate, border, spec.data(),
                work.data());
  }
  EXPECT_GE(st, 0) << "mode " << std::hex << mode;
  if (bottomRowFirst) flip(dst, w, h);
  return dst;
}

class ComposerModes : public ComposerTest {};

// Each mode the description accepts, stretched over the whole output: an
// enlargement (not for super-sampling, which only shrinks) and a reduction.
TEST_P(ComposerModes, EveryResizeModeGivesTheEnginesPixels) {
  const uint32_t methods[] = {ModeLinear, ModeCubic, ModeCubicBSpline, ModeCubicCatmull,
                              ModeCubicMitchell, ModeSuper, ModeLanczos};
  const struct Picture sources[] = {Uneven(6, 6), Uneven(13, 9)};
  std::vector<std::pair<uint32_t, int>> cases;
  for (uint32_t method : methods)
    for (uint32_t aa : {0u, uint32_t{ModeAntialiasBit}}) {
      if (method == ModeSuper && aa) continue;  // super-sampling has no antialiased form
      for (int source = method == ModeSuper ? 1 : 0; source < 2; ++source)
        cases.emplace_back(method | aa, source);
    }
  for (const auto& [mode, source] : cases) {
    ComPtr<IMediaParams> key = Frame(1, 1);
    SetLong(key.Get(), u"ModeFrame", static_cast<int32_t>(mode));
    SetBool(key.Get(), u"Stretched", true);
    Picture(key.Get(), "modes" + std::to_string(count_), sources[source]);
    Rect(key.Get(), 0, 0, kW, kH);
    Add(key);
  }
  ComposeAll();
  ASSERT_EQ(track_.readyQueue.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [mode, source] = cases[i];
    // The plug-in's canvases lie bottom row first in memory.
    EXPECT_EQ(Pixels(i), EngineScaled(sources[source], kW, kH, mode, true))
        << "mode 0x" << std::hex << mode << " from " << std::dec << sources[source].w << " x "
        << sources[source].h;
  }
}

INSTANTIATE_TEST_SUITE_P(StrideSigns, ComposerModes,
                         ::testing::Values(ComposerParam{false, true}, ComposerParam{true, true}),
                         [](const auto& info) {
                           return std::string(info.param.negativeStride ? "NegativeStride" : "PositiveStride");
                         });

// The scales of these tests keep the size or double it, where the fake's
// nearest neighbour and the engine's agree.
INSTANTIATE_TEST_SUITE_P(StrideSigns, ComposerTest,
                         ::testing::Values(ComposerParam{false, false}, ComposerParam{true, false},
                                           ComposerParam{false, true}, ComposerParam{true, true}),
                         [](const auto& info) {
                           return std::string(info.param.negativeStride ? "NegativeStride" : "PositiveStride") +
                                  (info.param.realEngine ? "Engine" : "Fake");
                         });

}  // namespace
}  // namespace kf::plugin
