// The track's clock through the stream's interface: reads with exact
// times, long samples handed out period by period, seeks from the history
// or by recomposing, skips, discontinuity marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/alloc.h"
#include "plugin/reelcaster5.h"
#include "tests/plugin/source_fixture.h"

namespace kf::plugin {
namespace {

using sourcetest::Describe;
using sourcetest::SampleInfo;

class TimelineTest : public ::testing::Test {
 protected:
  // An open stream over invisible frames of these durations.
  void Open(double rate, const std::vector<int>& durations) {
    stream_ = sourcetest::NewStream();
    auto tree = sourcetest::OpenTree(sourcetest::BackgroundFrames(rate, durations));
    ASSERT_EQ(stream_->SendCommandEx(kStreamCommandOpen, tree.Get(), nullptr), S_OK);
  }
  SampleInfo Read() {
    kf::ComPtr<IUnknown> sample;
    EXPECT_EQ(stream_->Read(0, 0.0, sample.Out()), S_OK);
    return Describe(sample.Get());
  }
  double Time() {
    double t = -99.0;
    stream_->get_Time(&t);
    return t;
  }
  CVideoTrack& Track() { return *static_cast<CReelcaster5*>(stream_.Get())->Track(); }

  kf::ComPtr<IMediaStream> stream_;
};

TEST_F(TimelineTest, LongFrameIsHandedOutOnePeriodAtATime) {
  Open(25.0, {50, 1});  // 2000 ms, then 40 ms
  for (int i = 0; i < 38; ++i) {
    const SampleInfo s = Read();
    ASSERT_TRUE(s.present);
    EXPECT_DOUBLE_EQ(s.time, 40.0 * i);
    EXPECT_DOUBLE_EQ(s.duration, 40.0);
    EXPECT_EQ(s.discontinuity, i == 0);
  }
  SampleInfo s = Read();
  EXPECT_DOUBLE_EQ(s.time, 1520.0);
  EXPECT_DOUBLE_EQ(s.duration, 480.0);
  s = Read();
  EXPECT_DOUBLE_EQ(s.time, 2000.0);
  EXPECT_DOUBLE_EQ(s.duration, 40.0);
  EXPECT_FALSE(Read().present);  // the end is no failure
}

// Below 2 frames per second one period exceeds the long-span limit: every
// sample must still last more than zero, the samples must follow each other
// without gap or overlap to the end, and a seek or skip to any time must
// continue exactly like a straight read. Frame 1 is a key frame of no
// duration, which a later sample replaces at once.
TEST_F(TimelineTest, LowFrameRatesGiveContiguousPositiveSamples) {
  const std::vector<int> durations = {1, 0, 2, 1, 3, 1};
  for (const double rate : {0.3, 1.0, 1.5}) {
    SCOPED_TRACE(rate);
    const double total = 8 * 1000.0 / rate;
    // Reads from the current time to the end; answers the samples' count.
    auto readToEnd = [&](double from) {
      int count = 0;
      double at = from;
      for (SampleInfo s = Read(); s.present; s = Read(), ++count) {
        EXPECT_NEAR(s.time, at, 1e-6);
        EXPECT_GT(s.duration, 0.001) << "sample at " << s.time;
        EXPECT_LE(s.duration, 1000.0 / rate + 1e-6);
        at = s.time + s.duration;
        if (count > 100) break;
      }
      EXPECT_NEAR(at, std::max(from, total), 1e-6);
      return count;
    };
    Open(rate, durations);
    EXPECT_EQ(readToEnd(0.0), 8);  // one sample per period
    for (double t = -50.0; t < total + 100.0; t += total / 23.0) {
      SCOPED_TRACE(t);
      Open(rate, durations);
      ASSERT_EQ(stream_->Seek(0, t), S_OK);
      readToEnd(std::clamp(t, 0.0, total));
      Open(rate, durations);
      if (t > 0.0) {
        ASSERT_EQ(stream_->Skip(0, t), S_OK);
        EXPECT_NEAR(Time(), std::min(t, total), 1e-6);
        readToEnd(std::min(t, total));
      }
    }
  }
}

TEST_F(TimelineTest, SampleOfAtMost500MsIsOneSample) {
  Open(25.0, {10, 1});
  const SampleInfo s = Read();
  EXPECT_DOUBLE_EQ(s.time, 0.0);
  EXPECT_DOUBLE_EQ(s.duration, 400.0);
}

TEST_F(TimelineTest, ShortSeekBackReusesTheHistory) {
  Open(25.0, {1, 1, 1, 1, 1, 1, 1, 1});
  for (int i = 0; i < 4; ++i) Read();
  EXPECT_DOUBLE_EQ(Time(), 160.0);
  const int32_t composedUpTo = Track().nextFrame;

  ASSERT_EQ(stream_->Seek(0, 50.0), S_OK);
  EXPECT_EQ(Track().nextFrame, composedUpTo);  // nothing recomposed
  EXPECT_DOUBLE_EQ(Time(), 50.0);
  SampleInfo s = Read();
  EXPECT_DOUBLE_EQ(s.time, 50.0);
  EXPECT_DOUBLE_EQ(s.duration, 30.0);
  EXPECT_TRUE(s.discontinuity);
  s = Read();
  EXPECT_DOUBLE_EQ(s.time, 80.0);
  EXPECT_DOUBLE_EQ(s.duration, 40.0);
  EXPECT_FALSE(s.discontinuity);
}

TEST_F(TimelineTest, FarSeekRecomposesFromTheKeyFrame) {
  Open(25.0, std::vector<int>(16, 1));
  for (int i = 0; i < 4; ++i) Read();
  // 410 is not less than 160 + 200: recompose from the frame at 400.
  ASSERT_EQ(stream_->Seek(0, 410.0), S_OK);
  // Composed from frame 10, then two ahead for the skip of 10 ms.
  EXPECT_EQ(Track().nextFrame, 12);
  const SampleInfo s = Read();
  EXPECT_DOUBLE_EQ(s.time, 410.0);
  EXPECT_DOUBLE_EQ(s.duration, 30.0);
  EXPECT_TRUE(s.discontinuity);
  EXPECT_DOUBLE_EQ(Read().time, 440.0);
}

TEST_F(TimelineTest, SeekIntoAHeldFrameStartsAtTheTarget) {
  // Frame 1 is not a key frame: the search falls back to frame 0 and skips.
  stream_ = sourcetest::NewStream();
  auto tree = sourcetest::OpenTree(
      R"({"FrameRate": 10, "Width": 4, "Height": 4, "ImagesSettings": {
          "Frame0": {"Visible": false, "Duration": 2},
          "Frame1": {"Visible": false, "Duration": 3, "FrameType": 3},
          "Frame2": {"Visible": false, "Duration": 1}}})");
  ASSERT_EQ(stream_->SendCommandEx(kStreamCommandOpen, tree.Get(), nullptr), S_OK);
  ASSERT_EQ(stream_->Seek(0, 250.0), S_OK);
  const SampleInfo s = Read();
  EXPECT_DOUBLE_EQ(s.time, 250.0);
  EXPECT_DOUBLE_EQ(s.duration, 250.0);
  EXPECT_DOUBLE_EQ(Read().time, 500.0);
}

TEST_F(TimelineTest, SkipThroughAFrameHeldForBillionsOfPeriodsEnds) {
  // Found by fuzzing: the reads of a skip hand a long sample out one period
  // at a time, 2e9 of them here.
  Open(1000.0, {2000000000, 1});
  ASSERT_EQ(stream_->Seek(0, 1999999000.5), S_OK);
  SampleInfo s = Read();
  EXPECT_TRUE(s.present);
  EXPECT_DOUBLE_EQ(s.time, 1999999000.5);
  EXPECT_TRUE(s.discontinuity);
  for (int i = 0; i < 3; ++i) Read();  // the history fills as after a long skip
  ASSERT_EQ(stream_->Skip(0, 995.5), S_OK);  // to the last frame
  s = Read();  // as a skip over a short hold leaves it: the held frame's last half period
  EXPECT_DOUBLE_EQ(s.time, 1999999999.5);
  EXPECT_DOUBLE_EQ(s.duration, 0.5);
  s = Read();
  EXPECT_DOUBLE_EQ(s.time, 2000000000.0);
  EXPECT_DOUBLE_EQ(s.duration, 1.0);
  EXPECT_FALSE(Read().present);
}

TEST_F(TimelineTest, SeekToTheCurrentTimeAnswersAtOnceOnceSought) {
  Open(25.0, {1, 1, 1, 1});
  Read();  // the first sample carries the flag from construction
  // The very first seek never takes the shortcut: it marks the next sample.
  ASSERT_EQ(stream_->Seek(0, 40.0), S_OK);
  EXPECT_TRUE(Read().discontinuity);
  ASSERT_EQ(stream_->Seek(0, 80.0), S_OK);  // equals the current time
  EXPECT_FALSE(Read().discontinuity);
}

TEST_F(TimelineTest, SeeksAndSkipsClampToTheAnimation) {
  Open(25.0, {1, 1, 1});
  ASSERT_EQ(stream_->Seek(0, 1e9), S_OK);
  EXPECT_DOUBLE_EQ(Time(), 120.0);
  EXPECT_FALSE(Read().present);

  ASSERT_EQ(stream_->Seek(0, -50.0), S_OK);
  EXPECT_DOUBLE_EQ(Read().time, 0.0);

  ASSERT_EQ(stream_->Skip(0, 1e9), S_OK);
  EXPECT_DOUBLE_EQ(Time(), 120.0);
  EXPECT_FALSE(Read().present);
}

TEST_F(TimelineTest, SkipTrimsTheStraddlingSample) {
  Open(25.0, {1, 1, 1});
  ASSERT_EQ(stream_->Skip(0, 20.0), S_OK);
  EXPECT_DOUBLE_EQ(Time(), 20.0);
  SampleInfo s = Read();
  EXPECT_DOUBLE_EQ(s.time, 20.0);
  EXPECT_DOUBLE_EQ(s.duration, 20.0);
  EXPECT_TRUE(s.discontinuity);
  // Skipping whole samples drops them.
  ASSERT_EQ(stream_->Skip(0, 40.0), S_OK);
  s = Read();
  EXPECT_DOUBLE_EQ(s.time, 80.0);
  EXPECT_DOUBLE_EQ(s.duration, 40.0);
  EXPECT_TRUE(s.discontinuity);
}

TEST_F(TimelineTest, NonFiniteTimesAreRefused) {
  Open(25.0, {1, 1});
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (double t : bad) {
    EXPECT_EQ(stream_->Seek(0, t), static_cast<HRESULT>(0x80040308u));
    EXPECT_EQ(stream_->Skip(0, t), static_cast<HRESULT>(0x80040308u));
  }
  EXPECT_DOUBLE_EQ(Read().time, 0.0);
}

TEST_F(TimelineTest, AFailedCompositionEndsTheReadWithItsResult) {
  Open(25.0, {1, 1, 1});
  kf::platform::FailAllocationAfter(1);  // the host sample of the composition
  kf::ComPtr<IUnknown> sample;
  const HRESULT hr = stream_->Read(0, 0.0, sample.Out());
  kf::platform::FailAllocationAfter(0);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(sample);
  // The stream stays usable: a seek recomposes from the start.
  ASSERT_EQ(stream_->Seek(0, 0.0), S_OK);
  const SampleInfo s = Read();
  EXPECT_TRUE(s.present);
  EXPECT_DOUBLE_EQ(s.time, 0.0);
}

TEST_F(TimelineTest, ResetMakesTheNextSampleStartAtMinusOne) {
  Open(25.0, {1, 1, 1});
  Read();
  ASSERT_EQ(stream_->Reset(0), S_OK);
  EXPECT_DOUBLE_EQ(Time(), -1.0);
  EXPECT_DOUBLE_EQ(Read().time, -1.0);
}

}  // namespace
}  // namespace kf::plugin
