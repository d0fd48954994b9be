/*
 * Exercises how a CVideoTrack reads a frame list from a params tree and what it derives from it:
 * the fitted draw rectangle from FitFrameRect, each frame's start time, the track's total
 * duration, the key-frame list, transparency and the output format it writes. The DescriptionTest
 * fixture builds a settings tree of AddFrame children. Its Load sets "FramesCount", applies a rate
 * with a 64 x 48 size and calls LoadDescription, and every check then reads the track's public
 * fields. One duration unit is 1000 / rate, so it is 40 at the default 25 frames per second and
 * 1000 at rate 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/plugin/track_test_support.h"

namespace kf::plugin {
namespace {

using namespace kf::plugin::testing;

// Each row gives the draw rectangle, the image size and Stretched, then the expected fitted
// rectangle. In the first row a 400 x 300 box holds an 800 x 400 image and keeps the full width,
// so the height is 400 * 400 / 800 = 200, centred at y = 20 + (300 - 200) / 2 = 70. Stretched
// images and images with a zero side keep the draw rectangle unchanged.
TEST(FitFrameRect, AspectFits) {
  struct Case {
    int32_t dx, dy, dw, dh, iw, ih, stretched;
    int32_t fx, fy, fw, fh;
  };
  // In the last row the image is one pixel wide and INT32_MAX tall, so the fitted height is the
  // box's 1 and the width truncates to 0. That leaves x at INT32_MAX / 2 = 1073741823.
  const Case cases[] = {
      {10, 20, 400, 300, 800, 400, 0, 10, 70, 400, 200},
      {0, 0, 300, 400, 800, 400, 0, 0, 125, 300, 150},
      {0, 0, 400, 300, 400, 800, 0, 125, 0, 150, 300},
      {5, 6, 400, 300, 400, 800, 1, 5, 6, 400, 300},   // stretched
      {5, 6, 400, 300, 0, 800, 0, 5, 6, 400, 300},     // a zero side
      {5, 6, 400, 300, 400, 0, 0, 5, 6, 400, 300},
      // 32-bit products would wrap here; 64-bit gives 65536 x 32768 fitted.
      {0, 0, 65536, 65536, 65536, 32768, 0, 0, 16384, 65536, 32768},
      // Hostile: a result beyond 32 bits saturates instead of wrapping.
      {0, 0, INT32_MAX, 1, 1, INT32_MAX, 0, 1073741823, 0, 0, 1},
  };
  for (const Case& c : cases) {
    // Each case starts from a default CFrameItem, so only the seven inputs differ between rows.
    CFrameItem item;
    item.DrawPosX = c.dx;
    item.DrawPosY = c.dy;
    item.DrawSizeCX = c.dw;
    item.DrawSizeCY = c.dh;
    item.ImageSizeCX = c.iw;
    item.ImageSizeCY = c.ih;
    item.Stretched = c.stretched;
    FitFrameRect(item);
    EXPECT_EQ(item.fitPosX, c.fx) << c.dw << "x" << c.dh << " " << c.iw << "x" << c.ih;
    EXPECT_EQ(item.fitPosY, c.fy) << c.dw << "x" << c.dh << " " << c.iw << "x" << c.ih;
    EXPECT_EQ(item.fitSizeCX, c.fw) << c.dw << "x" << c.dh << " " << c.iw << "x" << c.ih;
    EXPECT_EQ(item.fitSizeCY, c.fh) << c.dw << "x" << c.dh << " " << c.iw << "x" << c.ih;
  }
}

// Each test starts with a fresh settings tree and a default track. Tests that call SetUp() again
// get a new tree but keep track_, so the next Load reruns LoadDescription on the track left by the
// previous one.
class DescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureHostClasses();
    settings_ = NewTree();
  }

  // A frame with the given duration and type, covering a 64 x 48 output.
  ComPtr<IMediaParams> Frame(int32_t duration, int32_t frameType = 1) {
    ComPtr<IMediaParams> frame = NewTree();
    SetLong(frame.Get(), u"Duration", duration);
    SetLong(frame.Get(), u"FrameType", frameType);
    SetLong(frame.Get(), u"DrawSizeCX", 64);
    SetLong(frame.Get(), u"DrawSizeCY", 48);
    return frame;
  }

  // Sets "FramesCount" to count, which need not match the number of children added, then applies
  // the rate and the 64 x 48 size. Returns LoadDescription's code, which is 0 on success in every
  // test here.
  MediaErrorCode Load(int32_t count, double rate = 25.0) {
    SetLong(settings_.Get(), u"FramesCount", count);
    ApplyFormat(track_, rate, 64, 48);
    return track_.LoadDescription(settings_.Get());
  }

  ComPtr<IMediaParams> settings_;
  CVideoTrack track_;
};

// With durations 2, 0 and 3 at 40 per unit, the start times are 0, 80 and 80, because a zero
// duration leaves the next frame on the same start, and the total is 5 * 40 = 200. Only frame 0
// has FrameType 1, so it is the single key frame and every keyFrameIndex is 0.
TEST_F(DescriptionTest, StartTimesAndTotalDuration) {
  AddFrame(settings_.Get(), 0, Frame(2).Get());
  AddFrame(settings_.Get(), 1, Frame(0, 2).Get());
  AddFrame(settings_.Get(), 2, Frame(3, 3).Get());
  ASSERT_EQ(Load(3), 0);
  ASSERT_EQ(track_.frames.size(), 3u);
  EXPECT_DOUBLE_EQ(track_.frames[0]->startTime, 0.0);
  EXPECT_DOUBLE_EQ(track_.frames[1]->startTime, 80.0);
  EXPECT_DOUBLE_EQ(track_.frames[2]->startTime, 80.0);
  EXPECT_DOUBLE_EQ(track_.totalDuration, 200.0);
  EXPECT_EQ(track_.opened, 1);
  EXPECT_EQ(track_.nextFrame, 0);
  EXPECT_EQ(track_.keyFrames, std::vector<int32_t>{0});
  for (const auto& item : track_.frames) EXPECT_EQ(item->keyFrameIndex, 0);
}

// Child 1 is absent, so the three frames read take vector positions 0, 1 and 2 from children 0, 2
// and 3. Child 2 has type 1 and becomes the second key frame, at position 1. The last frame starts
// after two one-unit frames, at 2 * 40 = 80.
TEST_F(DescriptionTest, MissingChildSkippedAndFrameZeroForcedKey) {
  AddFrame(settings_.Get(), 0, Frame(1, 2).Get());  // read as a key frame anyway
  AddFrame(settings_.Get(), 2, Frame(1, 1).Get());
  AddFrame(settings_.Get(), 3, Frame(1, 3).Get());
  ASSERT_EQ(Load(4), 0);
  ASSERT_EQ(track_.frames.size(), 3u);
  EXPECT_EQ(track_.frames[0]->FrameType, 1);
  EXPECT_EQ(track_.keyFrames, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(track_.frames[2]->keyFrameIndex, 1);
  EXPECT_DOUBLE_EQ(track_.frames[2]->startTime, 80.0);
}

// The forcing applies only to the child at index 0, not to whichever child is read first: a lone
// child 1 keeps type 3 and the track has no key frames.
TEST_F(DescriptionTest, AbsentFrameZeroForcesNothing) {
  AddFrame(settings_.Get(), 1, Frame(1, 3).Get());
  ASSERT_EQ(Load(2), 0);
  ASSERT_EQ(track_.frames.size(), 1u);
  EXPECT_EQ(track_.frames[0]->FrameType, 3);
  EXPECT_TRUE(track_.keyFrames.empty());
}

// Frame 0 is an empty tree and shows the defaults; frame 1 sets every key.
TEST_F(DescriptionTest, DefaultsAndAllKeys) {
  AddFrame(settings_.Get(), 0, NewTree().Get());
  ComPtr<IMediaParams> full = NewTree();
  SetBool(full.Get(), u"Visible", false);
  SetString(full.Get(), u"FileName", u"pic\u00e9\U0001F600.bmp");
  SetBool(full.Get(), u"HasAlfaChannel", true);
  SetLong(full.Get(), u"FrameType", 2);
  SetLong(full.Get(), u"Duration", 7);
  SetLong(full.Get(), u"DrawPosX", -3);
  SetLong(full.Get(), u"DrawPosY", 4);
  SetLong(full.Get(), u"DrawSizeCX", 30);
  SetLong(full.Get(), u"DrawSizeCY", 20);
  SetLong(full.Get(), u"ImageSizeCX", 15);
  SetLong(full.Get(), u"ImageSizeCY", 10);
  SetLong(full.Get(), u"ModeFrame", 16);
  SetBool(full.Get(), u"Stretched", true);
  SetBool(full.Get(), u"FillBackground", true);
  SetColor(full.Get(), u"BackgroundColor", 0x00332211);
  SetBool(full.Get(), u"SceneFillBackground", false);
  SetColor(full.Get(), u"SceneBackgroundColor", 0x00665544);
  SetBool(full.Get(), u"ObjectInStream", true);
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateMemoryStream("ab", 2, stream.Out()), S_OK);
  SetStream(full.Get(), u"Stream", stream.Get());
  AddFrame(settings_.Get(), 1, full.Get());
  ASSERT_EQ(Load(2), 0);
  ASSERT_EQ(track_.frames.size(), 2u);

  const CFrameItem& d = *track_.frames[0];
  // The defaults are Visible, FrameType and Duration 1, ModeFrame 2 and SceneFillBackground 1,
  // with the other flags and sizes 0 and no stream.
  EXPECT_TRUE(d.FileName.empty());
  EXPECT_EQ(d.Visible, 1);
  EXPECT_EQ(d.HasAlfaChannel, 0);
  EXPECT_EQ(d.FrameType, 1);
  EXPECT_EQ(d.Duration, 1);
  EXPECT_EQ(d.DrawSizeCX, 0);
  EXPECT_EQ(d.ImageSizeCX, 0);
  EXPECT_EQ(d.ModeFrame, 2);
  EXPECT_EQ(d.Stretched, 0);
  EXPECT_EQ(d.FillBackground, 0);
  EXPECT_EQ(d.SceneFillBackground, 1);
  EXPECT_EQ(d.ObjectInStream, 0);
  EXPECT_EQ(d.Stream, nullptr);

  const CFrameItem& f = *track_.frames[1];
  // The name, which holds a character outside the basic plane, must arrive intact in the wide
  // string.
  EXPECT_EQ(f.FileName, std::wstring(L"pic\u00e9\U0001F600.bmp"));
  EXPECT_EQ(f.Visible, 0);
  EXPECT_EQ(f.HasAlfaChannel, 1);
  EXPECT_EQ(f.FrameType, 2);
  EXPECT_EQ(f.Duration, 7);
  EXPECT_EQ(f.DrawPosX, -3);
  EXPECT_EQ(f.DrawPosY, 4);
  EXPECT_EQ(f.DrawSizeCX, 30);
  EXPECT_EQ(f.DrawSizeCY, 20);
  EXPECT_EQ(f.ImageSizeCX, 15);
  EXPECT_EQ(f.ImageSizeCY, 10);
  EXPECT_EQ(f.ModeFrame, 16);
  EXPECT_EQ(f.Stretched, 1);
  EXPECT_EQ(f.FillBackground, 1);
  EXPECT_EQ(f.BackgroundColor, 0x00332211u);
  EXPECT_EQ(f.SceneFillBackground, 0);
  EXPECT_EQ(f.SceneBackgroundColor, 0x00665544u);
  EXPECT_EQ(f.ObjectInStream, 1);
  // The track holds the same stream object that was stored in the tree.
  EXPECT_EQ(f.Stream, stream.Get());
  // OpaquePixel turns 0x00332211 into 0xFF112233: the lowest and third bytes swap places and the
  // top byte becomes 0xFF.
  EXPECT_EQ(OpaquePixel(f.BackgroundColor), 0xFF112233u);
}

// Transparency of one key frame (64 x 48 output) and what it passes on to
// the frames that build on it.
TEST_F(DescriptionTest, TransparencyRule) {
  // Each case shifts a 64 x 48 key frame by x, so it covers the whole output only at x 0; expected
  // says whether the track counts as transparent. An uncovered column is hidden by scene fill and
  // an alpha picture by a background fill, but an invisible key frame is transparent even with
  // scene fill on.
  struct Case {
    const char* what;
    int32_t x, sceneFill, fill, alpha, visible;
    bool expected;
  };
  const Case cases[] = {
      {"opaque cover at (0,0)", 0, 0, 0, 0, 1, false},
      {"opaque cover at (1,0)", 1, 0, 0, 0, 1, true},
      {"cover at (-1,0) leaves the right column", -1, 0, 0, 0, 1, true},
      {"scene fill hides a gap", 1, 1, 0, 0, 1, false},
      {"picture alpha", 0, 0, 0, 1, 1, true},
      {"alpha under a background fill", 0, 0, 1, 1, 1, false},
      {"invisible key frame", 0, 1, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    // SetUp gives each case a new settings tree while track_ is reused.
    SetUp();
    ComPtr<IMediaParams> frame = Frame(1);
    SetLong(frame.Get(), u"DrawPosX", c.x);
    SetBool(frame.Get(), u"SceneFillBackground", c.sceneFill != 0);
    SetBool(frame.Get(), u"FillBackground", c.fill != 0);
    SetBool(frame.Get(), u"HasAlfaChannel", c.alpha != 0);
    SetBool(frame.Get(), u"Visible", c.visible != 0);
    AddFrame(settings_.Get(), 0, frame.Get());
    ASSERT_EQ(Load(1), 0);
    EXPECT_EQ(track_.hasTransparent, c.expected) << c.what;
    // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so a GetAlpha that writes nothing fails either
    // expectation.
    VARIANT_BOOL alpha = 7;
    track_.outputFormat->GetAlpha(&alpha);
    EXPECT_EQ(alpha, c.expected ? VARIANT_TRUE : VARIANT_FALSE) << c.what;
  }
}

TEST_F(DescriptionTest, InvisibleFrameCountsOnlyWithTransparentKey) {
  // Opaque key frame, then an invisible follower: not transparent.
  AddFrame(settings_.Get(), 0, Frame(1).Get());
  ComPtr<IMediaParams> hidden = Frame(1, 3);
  SetBool(hidden.Get(), u"Visible", false);
  AddFrame(settings_.Get(), 1, hidden.Get());
  ASSERT_EQ(Load(2), 0);
  EXPECT_FALSE(track_.hasTransparent);
  // The same follower behind a transparent key frame counts.
  SetUp();
  // With scene fill off, DrawPosY 1 leaves the top row uncovered, which by the rule in
  // TransparencyRule already makes this key frame transparent.
  ComPtr<IMediaParams> key = Frame(1);
  SetBool(key.Get(), u"SceneFillBackground", false);
  SetLong(key.Get(), u"DrawPosY", 1);
  AddFrame(settings_.Get(), 0, key.Get());
  AddFrame(settings_.Get(), 1, hidden.Get());
  ASSERT_EQ(Load(2), 0);
  EXPECT_TRUE(track_.hasTransparent);
}

// The expected bit rate is 64 * 48 * 3 * 32 / 200 = 1474 in integer arithmetic. Here 3 is the
// "FramesCount" value and 200 is the total of 2 + 3 units at 40 each.
TEST_F(DescriptionTest, OutputFormatWrites) {
  AddFrame(settings_.Get(), 0, Frame(2).Get());
  AddFrame(settings_.Get(), 1, Frame(3).Get());
  ASSERT_EQ(Load(3), 0);  // "FramesCount" 3 with two children: n is still 3
  IMediaVideoFormat* f = track_.outputFormat;
  LONG v = 0;
  f->GetCompression(&v);
  EXPECT_EQ(v, 0x20504D42);
  f->GetFormatType(&v);
  EXPECT_EQ(v, 14);
  f->GetFormatFlags(&v);
  EXPECT_EQ(static_cast<uint32_t>(v), 0x8000001Cu);
  f->GetFormatOption(&v);
  EXPECT_EQ(v, 0);
  f->GetWidth(&v);
  EXPECT_EQ(v, 64);
  f->GetHeight(&v);
  EXPECT_EQ(v, 48);
  LONGLONG bitRate = 0;
  f->GetBitRate(&bitRate);
  EXPECT_EQ(bitRate, 64LL * 48 * 3 * 32 / 200);
}

// With no frames the total is 0, and the bit rate reads 0 with that zero total.
TEST_F(DescriptionTest, EmptyAndNegativeDurations) {
  ASSERT_EQ(Load(0), 0);
  EXPECT_TRUE(track_.frames.empty());
  EXPECT_EQ(track_.totalDuration, 0.0);
  LONGLONG bitRate = -1;
  track_.outputFormat->GetBitRate(&bitRate);
  EXPECT_EQ(bitRate, 0);

  SetUp();
  // A negative duration counts as 0, so the second frame starts at 0 and the total is 2 * 40 = 80.
  AddFrame(settings_.Get(), 0, Frame(-5).Get());
  AddFrame(settings_.Get(), 1, Frame(2).Get());
  ASSERT_EQ(Load(2), 0);
  EXPECT_EQ(track_.frames[1]->startTime, 0.0);
  EXPECT_DOUBLE_EQ(track_.totalDuration, 80.0);

  // Sums beyond 2^31 / 1000 periods stay exact in 64 bits.
  SetUp();
  // At rate 1 one unit is 1000, so each INT32_MAX duration adds 2147483647000 to the running sum.
  AddFrame(settings_.Get(), 0, Frame(INT32_MAX).Get());
  AddFrame(settings_.Get(), 1, Frame(INT32_MAX).Get());
  ASSERT_EQ(Load(2, 1.0), 0);
  EXPECT_DOUBLE_EQ(track_.frames[1]->startTime, 2147483647000.0);
  EXPECT_DOUBLE_EQ(track_.totalDuration, 4294967294000.0);
}

// Code 8 is the one the error table reports as "Invalid argument.". A refused load leaves opened 0
// and frames empty. Rate 0, zero width, a negative rate and an infinite rate are each refused, and
// the same settings load once a usable rate and size are applied.
TEST_F(DescriptionTest, UnusableRateOrSizeRefused) {
  AddFrame(settings_.Get(), 0, Frame(1).Get());
  // A new track has frame rate 0.
  EXPECT_EQ(track_.LoadDescription(settings_.Get()), 8);
  EXPECT_EQ(track_.opened, 0);
  EXPECT_TRUE(track_.frames.empty());
  ApplyFormat(track_, 25.0, 0, 48);
  EXPECT_EQ(track_.LoadDescription(settings_.Get()), 8);
  ApplyFormat(track_, -25.0, 64, 48);
  EXPECT_EQ(track_.LoadDescription(settings_.Get()), 8);
  ApplyFormat(track_, std::numeric_limits<double>::infinity(), 64, 48);
  EXPECT_EQ(track_.LoadDescription(settings_.Get()), 8);
  ApplyFormat(track_, 25.0, 64, 48);
  EXPECT_EQ(track_.LoadDescription(settings_.Get()), 0);
  EXPECT_EQ(track_.opened, 1);
}

// A hostile frame count reads the children that exist, in index order, as
// the plain scan would, without asking for two billion absent ones.
TEST_F(DescriptionTest, HugeFrameCountReadsPresentChildren) {
  // The children sit at indices 0, 5 and 2000000000 and are read in that order, giving durations
  // 4, 2 and 1. The last frame starts at (4 + 2) * 40 = 240 and the total is (4 + 2 + 1) * 40 =
  // 280.
  AddFrame(settings_.Get(), 2000000000, Frame(1, 3).Get());
  AddFrame(settings_.Get(), 5, Frame(2, 1).Get());
  AddFrame(settings_.Get(), 0, Frame(4, 2).Get());
  SetLong(settings_.Get(), u"Frame007", 1);  // not a child name of the pattern
  ASSERT_EQ(Load(INT32_MAX), 0);
  ASSERT_EQ(track_.frames.size(), 3u);
  EXPECT_EQ(track_.frames[0]->Duration, 4);
  EXPECT_EQ(track_.frames[0]->FrameType, 1);  // index 0 is forced
  EXPECT_EQ(track_.frames[1]->Duration, 2);
  EXPECT_EQ(track_.frames[2]->Duration, 1);
  EXPECT_EQ(track_.keyFrames, (std::vector<int32_t>{0, 1}));
  EXPECT_DOUBLE_EQ(track_.frames[2]->startTime, 240.0);
  EXPECT_DOUBLE_EQ(track_.totalDuration, 280.0);
}

// SetFormat stores its own copy, in which the rate 29.97 becomes 30000 / 1001, while width and
// height follow the given format. The caller's object still reports 29.97.
TEST(VideoTrackFormat, SetFormatWorksOnARationalisedCopy) {
  EnsureHostClasses();
  CVideoTrack track;
  ComPtr<IMediaVideoFormat> given = NewFormat(29.97, 320, 240);
  ASSERT_EQ(track.SetFormat(given.Get()), 0);
  EXPECT_NE(track.outputFormat, given.Get());
  EXPECT_EQ(track.frameRate, 30000.0 / 1001.0);
  EXPECT_EQ(track.width, 320);
  EXPECT_EQ(track.height, 240);
  double rate = 0.0;
  track.outputFormat->GetFrameRate(&rate);
  EXPECT_EQ(rate, 30000.0 / 1001.0);
  given->GetFrameRate(&rate);
  EXPECT_EQ(rate, 29.97);

  // Not a format, or none: refused, the previous format kept.
  IMediaVideoFormat* before = track.outputFormat;
  // A null pointer and a params tree that is not a video format both return 8 and leave
  // outputFormat and frameRate as they were.
  EXPECT_EQ(track.SetFormat(nullptr), 8);
  ComPtr<IMediaParams> notAFormat = NewTree();
  EXPECT_EQ(track.SetFormat(notAFormat.Get()), 8);
  EXPECT_EQ(track.outputFormat, before);
  EXPECT_EQ(track.frameRate, 30000.0 / 1001.0);
}

}  // namespace
}  // namespace kf::plugin
