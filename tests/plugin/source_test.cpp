// The source object through its COM interfaces: stream set and selection,
// open and close commands with their failures, the forwarding methods,
// the property puts and the parameters.
#include <gtest/gtest.h>

#include <limits>

#include "host/objects/host_objects.h"
#include "platform/alloc.h"
#include "platform/connection_points.h"
#include "plugin/source_interfaces.h"
#include "tests/plugin/source_fixture.h"

// The lifetime test expects S_FALSE while a source exists and S_OK once it and its samples are
// released.
extern "C" HRESULT DllCanUnloadNow();

namespace kf::plugin {
namespace {

using sourcetest::Child;
using sourcetest::Describe;
using sourcetest::GetLong;
using sourcetest::OpenTree;
using sourcetest::TakeError;

// These are the failure codes of the source; the tests check them together with the description of
// the thread's error object.
constexpr HRESULT kMemoryError = static_cast<HRESULT>(0x80040302u);
constexpr HRESULT kFileFormatError = static_cast<HRESULT>(0x80040304u);
constexpr HRESULT kInvalidOperation = static_cast<HRESULT>(0x80040307u);
constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80040308u);

// Frame0 lasts 2 periods and Frame1 lasts 3 at 25 fps, that is 80 ms plus 120 ms.
const std::string kTwoFrames = sourcetest::BackgroundFrames(25.0, {2, 3});  // 200 ms

// Starts at -12345, so a getter that succeeds without writing shows up as a wrong value and not as
// a zero that might match.
int32_t Property(HRESULT (IMediaSource::*get)(int32_t*), IMediaSource* source) {
  int32_t value = -12345;
  EXPECT_EQ((source->*get)(&value), S_OK);
  return value;
}

int32_t TracksCount(IMediaSource* s) { return Property(&IMediaSource::get_videoTracksCount, s); }

// A property that only IMediaFileTemplate carries.
int32_t FileProperty(HRESULT (IMediaFileTemplate::*get)(int32_t*), IMediaSource* source) {
  // The query result is not checked, so the call below needs the source to answer
  // IMediaFileTemplate.
  kf::ComPtr<IMediaFileTemplate> file;
  file.QueryFrom(source);
  int32_t value = -12345;
  EXPECT_EQ((file.Get()->*get)(&value), S_OK);
  return value;
}

int32_t Status(IMediaSource* s) { return FileProperty(&IMediaFileTemplate::get_Status, s); }
int32_t ContainerType(IMediaSource* s) {
  return FileProperty(&IMediaFileTemplate::get_ContainerType, s);
}

void SetLongEntry(IMediaParams* tree, const char16_t* name, int32_t value) {
  kf::BStr key(name);
  // ASSERT in a void helper returns only from the helper; the calling test goes on but is marked
  // failed.
  ASSERT_EQ(tree->SetLong(key.Get(), -1, value), S_OK);
}

// A stream's identity, for comparing selections.
IUnknown* Identity(IMediaSource* source, int32_t selector) {
  // Stream index 0 plus a selector; any failure gives nullptr, so tests can compare selections by
  // pointer.
  kf::ComPtr<IUnknown> stream;
  if (source->get_videoStream(0, selector, stream.Out()) != S_OK) return nullptr;
  return stream.Get();  // the source keeps the stream alive
}

class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override { source_ = sourcetest::NewSource(); }
  // Builds a fresh tree for each call and sends it with the command, which defaults to 1 (open).
  HRESULT Open(const std::string& json, uint64_t command = 1) {
    auto tree = OpenTree(json);
    return source_->SendCommandEx(command, tree.Get(), nullptr);
  }
  kf::ComPtr<IMediaSource> source_;
};

TEST_F(SourceTest, NewSourceHasOneClosedStream) {
  // A new source starts with one stream, status 0 (closed), container type 151 and video track 0.
  EXPECT_EQ(TracksCount(source_.Get()), 1);
  EXPECT_EQ(Status(source_.Get()), 0);
  EXPECT_EQ(ContainerType(source_.Get()), 151);
  EXPECT_EQ(Property(&IMediaSource::get_videoTrack, source_.Get()), 0);
  // The source answers its interfaces and nothing else.
  kf::ComPtr<IKinefold5> k;
  kf::ComPtr<IConnectionPointContainer> c;
  kf::ComPtr<IMediaStream> s;
  EXPECT_EQ(k.QueryFrom(source_.Get()), S_OK);
  EXPECT_EQ(c.QueryFrom(source_.Get()), S_OK);
  // IMediaStream belongs to the stream objects, not to the source.
  EXPECT_EQ(s.QueryFrom(source_.Get()), E_NOINTERFACE);
}

TEST_F(SourceTest, StreamArgumentsSelect) {
  // Two streams make the selectors distinguishable: -1 gives the same stream as 0 while the track
  // is 0, 1 gives the other stream, and 2 or -3 give nothing.
  ASSERT_EQ(source_->put_videoTracksCount(2), S_OK);
  IUnknown* first = Identity(source_.Get(), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Identity(source_.Get(), -1), first);
  EXPECT_NE(Identity(source_.Get(), 1), first);
  EXPECT_EQ(Identity(source_.Get(), 2), nullptr);
  EXPECT_EQ(Identity(source_.Get(), -3), nullptr);
  kf::ComPtr<IUnknown> none;
  // With two streams, -2 selects both, and a single-stream answer cannot be made; with one stream,
  // -2 selects that one (see ReadWithTwoSelectedStreams).
  EXPECT_EQ(source_->get_videoStream(0, -2, none.Out()), kInvalidArgument);  // two selected
  const auto error = TakeError();
  EXPECT_EQ(error.description, u"Invalid argument.");
  // The error object names the source's interface as its origin.
  EXPECT_EQ(error.guid, IID_IKinefold5);
}

TEST_F(SourceTest, OpenAndCloseCommands) {
  auto tree = OpenTree(kTwoFrames);
  // Command 1 opens the source, and status 1 means open.
  ASSERT_EQ(source_->SendCommandEx(1, tree.Get(), nullptr), S_OK);
  EXPECT_EQ(Status(source_.Get()), 1);
  // The host sees the entries the source wrote into its tree.
  kf::BStr index(u"ForcedStreamIndex"), id(u"ForcedStreamID");
  LONG value = -1;
  // Index 0 of each entry is read; the open writes 0 into both for its single stream.
  tree->GetLong(index.Get(), 0, &value);
  EXPECT_EQ(value, 0);
  value = -1;
  tree->GetLong(id.Get(), 0, &value);
  EXPECT_EQ(value, 0);

  // Command 2 is refused both while open and, further down, while closed.
  EXPECT_EQ(source_->SendCommandEx(2, nullptr, nullptr), kInvalidOperation);
  EXPECT_EQ(TakeError().description, u"Invalid operation.");
  // Command 7 succeeds and leaves the status unchanged.
  EXPECT_EQ(source_->SendCommandEx(7, nullptr, nullptr), S_OK);
  EXPECT_EQ(Status(source_.Get()), 1);
  // Command 3 closes the source and leaves one fresh stream; closing again while closed still
  // succeeds.
  EXPECT_EQ(source_->SendCommandEx(3, nullptr, nullptr), S_OK);
  EXPECT_EQ(Status(source_.Get()), 0);
  EXPECT_EQ(TracksCount(source_.Get()), 1);
  EXPECT_EQ(source_->SendCommandEx(3, nullptr, nullptr), S_OK);  // while closed
  EXPECT_EQ(source_->SendCommandEx(2, nullptr, nullptr), kInvalidOperation);
}

TEST_F(SourceTest, CommandZeroTakesTheTreesOperation) {
  auto tree = OpenTree(kTwoFrames);
  // Without "Operation", or without a tree, command 0 does nothing.
  EXPECT_EQ(source_->SendCommandEx(0, tree.Get(), nullptr), S_OK);
  EXPECT_EQ(source_->SendCommandEx(0, nullptr, nullptr), S_OK);
  EXPECT_EQ(Status(source_.Get()), 0);

  kf::BStr operation(u"Operation");
  // With Operation set to 1, command 0 opens the source; set to 3, it closes it.
  ASSERT_EQ(tree->SetInt64(operation.Get(), -1, 1), S_OK);
  EXPECT_EQ(source_->SendCommandEx(0, tree.Get(), nullptr), S_OK);
  EXPECT_EQ(Status(source_.Get()), 1);
  ASSERT_EQ(tree->SetInt64(operation.Get(), -1, 3), S_OK);
  // 0x100000000 has zero in its low 32 bits, so it acts as command 0 and follows the tree's
  // Operation (3, close).
  EXPECT_EQ(source_->SendCommandEx(0x100000000ull, tree.Get(), nullptr), S_OK);
  EXPECT_EQ(Status(source_.Get()), 0);
  // 0x100000001 has 1 in its low word, so it opens.
  EXPECT_EQ(Open(kTwoFrames, 0x100000001ull), S_OK);  // only the low 32 bits count
  EXPECT_EQ(Status(source_.Get()), 1);
}

TEST_F(SourceTest, FailedOpens) {
  struct Case {
    const char* name;
    const char16_t* key;     // entry changed in the tree (NULL: remove the settings)
    int32_t value;
    HRESULT expected;
    const char16_t* message;
  };
  // Each case spoils one part of an otherwise good tree. ContainerType sits under
  // ImagesSettings/Profile, and the other changes are at the root.
  const Case cases[] = {
      {"operation mode 11", u"OperationMode", 11, kInvalidArgument, u"Invalid argument."},
      {"no ImagesSettings", nullptr, 0, kFileFormatError, u"File format error."},
      {"container type 150", u"ContainerType", 150, kInvalidArgument, u"Invalid argument."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each case, so the changes do not add up.
    auto tree = OpenTree(kTwoFrames);
    if (c.key == nullptr) {
      kf::BStr settings(u"ImagesSettings");
      tree->Remove(settings.Get(), -1);
    } else if (std::u16string(c.key) == u"ContainerType") {
      SetLongEntry(Child(Child(tree.Get(), u"ImagesSettings").Get(), u"Profile").Get(), c.key,
                   c.value);
    } else {
      SetLongEntry(tree.Get(), c.key, c.value);
    }
    EXPECT_EQ(source_->SendCommandEx(1, tree.Get(), nullptr), c.expected);
    EXPECT_EQ(TakeError().description, c.message);
    // Every failed open leaves the source closed.
    EXPECT_EQ(Status(source_.Get()), 0);
  }
  // The last case's 150 was taken into the source even though its open failed.
  EXPECT_EQ(ContainerType(source_.Get()), 150);  // the value read stays
  // A null tree with command 1 is an invalid argument.
  EXPECT_EQ(source_->SendCommandEx(1, nullptr, nullptr), kInvalidArgument);
}

TEST_F(SourceTest, TwoStreamInfosLeaveNoStream) {
  auto tree = OpenTree(kTwoFrames);
  auto profile = Child(Child(tree.Get(), u"ImagesSettings").Get(), u"Profile");
  // Adding the profile's own VideoStreamInfo again gives it two stream descriptions, which the
  // open refuses.
  auto extra = Child(profile.Get(), u"VideoStreamInfo");
  kf::BStr info(u"VideoStreamInfo");
  ASSERT_EQ(profile->AddChild(info.Get(), -1, 1, extra.Get()), S_OK);
  EXPECT_EQ(source_->SendCommandEx(1, tree.Get(), nullptr), kInvalidArgument);
  // This failed open leaves zero streams, not one fresh stream.
  EXPECT_EQ(TracksCount(source_.Get()), 0);
  // The source stays usable.
  EXPECT_EQ(Open(kTwoFrames), S_OK);
  EXPECT_EQ(TracksCount(source_.Get()), 1);
}

TEST_F(SourceTest, RefusedStreamFailsTheOpenWithFileFormatError) {
  // Without an output format the stream cannot time the frames.
  auto tree = OpenTree(kTwoFrames);
  auto info = Child(Child(Child(tree.Get(), u"ImagesSettings").Get(), u"Profile").Get(),
                    u"VideoStreamInfo");
  kf::BStr format(u"AVFormat");
  info->Remove(format.Get(), -1);
  EXPECT_EQ(source_->SendCommandEx(1, tree.Get(), nullptr), kFileFormatError);
  EXPECT_EQ(Status(source_.Get()), 0);
  // The refused stream is not kept, so the count drops to zero.
  EXPECT_EQ(TracksCount(source_.Get()), 0);
}

TEST_F(SourceTest, OpeningWhileOpenClosesFirstEvenWhenTheOpenFails) {
  ASSERT_EQ(Open(kTwoFrames), S_OK);
  auto tree = OpenTree(kTwoFrames);
  SetLongEntry(tree.Get(), u"OperationMode", 11);
  // The second open closes the first one before its tree is checked, so when it fails the source
  // ends up closed.
  EXPECT_EQ(source_->SendCommandEx(1, tree.Get(), nullptr), kInvalidArgument);
  EXPECT_EQ(Status(source_.Get()), 0);
  EXPECT_EQ(TracksCount(source_.Get()), 1);  // the fresh stream of the close
}

TEST_F(SourceTest, ForwardingNeedsAnOpenAnimation) {
  kf::ComPtr<IUnknown> sample;
  // Without an open animation, read, seek and skip fail, while the duration, time and seekability
  // getters succeed with fixed answers whatever the selector.
  EXPECT_EQ(source_->ReadVideo(-1, 0, sample.Out()), kInvalidOperation);
  EXPECT_EQ(source_->SeekVideo(-1, 0, 0.0), kInvalidOperation);
  EXPECT_EQ(source_->SkipVideo(-1, 0, 0.0), kInvalidOperation);
  double value = -1.0;
  EXPECT_EQ(source_->get_videoDuration(7, &value), S_OK);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(source_->get_videoTime(-1, &value), S_OK);
  EXPECT_EQ(value, 0.0);
  VARIANT_BOOL seekable = 0;
  EXPECT_EQ(source_->get_IsSeekable(9, 0, &seekable), S_OK);
  EXPECT_EQ(seekable, VARIANT_TRUE);
}

TEST_F(SourceTest, ReadsSeeksAndSkipsThroughTheSource) {
  ASSERT_EQ(Open(kTwoFrames), S_OK);
  double value = 0.0;
  EXPECT_EQ(source_->get_videoDuration(-1, &value), S_OK);
  // The 200 ms of the two frames.
  EXPECT_DOUBLE_EQ(value, 200.0);
  kf::ComPtr<IUnknown> sample;
  ASSERT_EQ(source_->ReadVideo(-1, 0, sample.Out()), S_OK);
  auto s = Describe(sample.Get());
  EXPECT_DOUBLE_EQ(s.time, 0.0);
  // The first sample is Frame0: 2 periods at 25 fps, 80 ms.
  EXPECT_DOUBLE_EQ(s.duration, 80.0);
  EXPECT_EQ(source_->SeekVideo(5, 0, 0.0), S_OK);  // selects nothing
  // Seeking to 100 and then skipping 50 puts the next read at 150; its duration of 50 runs to the
  // animation's end at 200.
  EXPECT_EQ(source_->SeekVideo(-1, 0, 100.0), S_OK);
  EXPECT_EQ(source_->get_videoTime(0, &value), S_OK);
  EXPECT_DOUBLE_EQ(value, 100.0);
  EXPECT_EQ(source_->SkipVideo(-1, 0, 50.0), S_OK);
  ASSERT_EQ(source_->ReadVideo(-1, 0, sample.Out()), S_OK);
  s = Describe(sample.Get());
  EXPECT_DOUBLE_EQ(s.time, 150.0);
  EXPECT_DOUBLE_EQ(s.duration, 50.0);
  // A stream's failure reaches the host.
  EXPECT_EQ(source_->SeekVideo(-1, 0, std::numeric_limits<double>::quiet_NaN()), kInvalidArgument);
  EXPECT_EQ(TakeError().guid, IID_IReelcaster5);
  // With one stream, -2 selects it, so the infinite distance reaches the stream too.
  EXPECT_EQ(source_->SkipVideo(-2, 0, std::numeric_limits<double>::infinity()), kInvalidArgument);
  // Buffer reset only with flag bit 0.
  EXPECT_EQ(source_->ResetBuffers(-1, 2), S_OK);
  EXPECT_EQ(source_->get_videoTime(0, &value), S_OK);
  EXPECT_DOUBLE_EQ(value, 200.0);
  // With bit 0 set, the stream time becomes -1.
  EXPECT_EQ(source_->ResetBuffers(-1, 1), S_OK);
  EXPECT_EQ(source_->get_videoTime(0, &value), S_OK);
  EXPECT_DOUBLE_EQ(value, -1.0);
}

TEST_F(SourceTest, ReadWithTwoSelectedStreamsIsAnInvalidArgument) {
  ASSERT_EQ(Open(kTwoFrames), S_OK);
  kf::ComPtr<IUnknown> sample;
  EXPECT_EQ(source_->ReadVideo(-2, 0, sample.Out()), S_OK);  // one stream: -2 selects it
  // Selector 1 is refused, and the output pointer is left empty.
  EXPECT_EQ(source_->ReadVideo(1, 0, sample.Out()), kInvalidArgument);
  EXPECT_FALSE(sample);
}

TEST_F(SourceTest, TrackPuts) {
  // A track beyond the stream count is accepted but leaves the track at 0.
  EXPECT_EQ(source_->put_videoTrack(5), S_OK);
  EXPECT_EQ(Property(&IMediaSource::get_videoTrack, source_.Get()), 0);
  // With three streams, track 2 is kept.
  EXPECT_EQ(source_->put_videoTracksCount(3), S_OK);
  EXPECT_EQ(TracksCount(source_.Get()), 3);
  EXPECT_EQ(source_->put_videoTrack(2), S_OK);
  EXPECT_EQ(Property(&IMediaSource::get_videoTrack, source_.Get()), 2);
  // With zero streams, every selector is an invalid argument, for both the stream getter and the
  // format getter.
  EXPECT_EQ(source_->put_videoTracksCount(0), S_OK);
  EXPECT_EQ(TracksCount(source_.Get()), 0);
  for (int32_t selector : {-2, -1, 0, 1}) {
    kf::ComPtr<IUnknown> out;
    EXPECT_EQ(source_->get_videoStream(0, selector, out.Out()), kInvalidArgument);
    EXPECT_EQ(source_->get_videoFormat(selector, out.Out()), kInvalidArgument);
  }
  // The audio track is stored as given, even when negative.
  EXPECT_EQ(source_->put_audioTrack(-4), S_OK);
  EXPECT_EQ(Property(&IMediaSource::get_audioTrack, source_.Get()), -4);

  ASSERT_EQ(Open(kTwoFrames), S_OK);
  // While the source is open, the stream count and the container type cannot be changed.
  EXPECT_EQ(source_->put_videoTracksCount(2), kInvalidOperation);
  kf::ComPtr<IMediaFileTemplate> file;
  file.QueryFrom(source_.Get());
  EXPECT_EQ(file->put_ContainerType(5), kInvalidOperation);
}

TEST_F(SourceTest, StreamsThatCannotBeCreatedAreAMemoryError) {
  ASSERT_EQ(source_->put_videoTracksCount(0), S_OK);
  kf::platform::FailAllocationAfter(1);  // the first stream of the put
  EXPECT_EQ(source_->put_videoTracksCount(3), kMemoryError);
  // Reset to 0 before TakeError, so that later calls allocate normally.
  kf::platform::FailAllocationAfter(0);
  EXPECT_EQ(TakeError().description, u"Memory error.");
  // The failed put leaves the count at 0, with no partial set of streams.
  EXPECT_EQ(TracksCount(source_.Get()), 0);

  auto tree = OpenTree(kTwoFrames);
  kf::platform::FailAllocationAfter(1);  // a name of the open
  // Here the failure comes back as E_OUTOFMEMORY rather than the module's memory error, and the
  // source stays closed.
  EXPECT_EQ(source_->SendCommandEx(1, tree.Get(), nullptr), E_OUTOFMEMORY);
  kf::platform::FailAllocationAfter(0);
  EXPECT_EQ(Status(source_.Get()), 0);
  EXPECT_EQ(Open(kTwoFrames), S_OK);  // usable again
}

TEST_F(SourceTest, CloseKeepsTheContainerTypeAndResetsTheParameters) {
  // DecodeColorSpace is set after the open, so the close is what resets it to 0.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 7;
  kf::BStr decode(u"DecodeColorSpace");
  ASSERT_EQ(Open(kTwoFrames), S_OK);
  ASSERT_EQ(source_->SetParam(decode.Get(), v), S_OK);
  ASSERT_EQ(source_->SendCommandEx(3, nullptr, nullptr), S_OK);
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(source_->GetParam(decode.Get(), &out), S_OK);
  EXPECT_EQ(out.vt, VT_I4);
  EXPECT_EQ(out.lVal, 0);
  EXPECT_EQ(ContainerType(source_.Get()), 151);
}

TEST_F(SourceTest, Parameters) {
  kf::BStr decode(u"DecodeColorSpace"), total(u"TotalDuration"), lower(u"usedurationlimit"),
      transparent(u"HasTransparent"), unknown(u"Nonsense"), text(u"12");
  VARIANT v, out;
  VariantInit(&v);
  VariantInit(&out);
  v.vt = VT_I4;
  v.lVal = 7;
  EXPECT_EQ(source_->SetParam(decode.Get(), v), S_OK);
  EXPECT_EQ(source_->SetParam(lower.Get(), v), S_OK);  // names are exact
  ASSERT_EQ(source_->GetParam(decode.Get(), &out), S_OK);
  EXPECT_EQ(out.lVal, 7);
  // Other variant types are coerced; what does not convert is ignored.
  v.vt = VT_R8;
  v.dblVal = 3.0;
  EXPECT_EQ(source_->SetParam(decode.Get(), v), S_OK);
  ASSERT_EQ(source_->GetParam(decode.Get(), &out), S_OK);
  // 3.0 is coerced to 3, and the string "12" below to 12.
  EXPECT_EQ(out.lVal, 3);
  v.vt = VT_BSTR;
  v.bstrVal = text.Get();
  EXPECT_EQ(source_->SetParam(decode.Get(), v), S_OK);
  ASSERT_EQ(source_->GetParam(decode.Get(), &out), S_OK);
  EXPECT_EQ(out.lVal, 12);
  // An empty variant does not convert, so the 12 from the string stays.
  v.vt = VT_EMPTY;
  EXPECT_EQ(source_->SetParam(decode.Get(), v), S_OK);
  ASSERT_EQ(source_->GetParam(decode.Get(), &out), S_OK);
  EXPECT_EQ(out.lVal, 12);

  // Preset to VT_I4 so the check sees the getter clear it: unknown names and a null name both
  // answer VT_EMPTY with S_OK.
  out.vt = VT_I4;
  ASSERT_EQ(source_->GetParam(unknown.Get(), &out), S_OK);
  EXPECT_EQ(out.vt, VT_EMPTY);
  ASSERT_EQ(source_->GetParam(nullptr, &out), S_OK);
  EXPECT_EQ(out.vt, VT_EMPTY);

  ASSERT_EQ(Open(kTwoFrames), S_OK);
  // TotalDuration is read while the source is open, as a double holding the 200 ms of the two
  // frames.
  ASSERT_EQ(source_->GetParam(total.Get(), &out), S_OK);
  EXPECT_EQ(out.vt, VT_R8);
  EXPECT_DOUBLE_EQ(out.dblVal, 200.0);
  // Invisible key frames count as transparent.
  ASSERT_EQ(source_->GetParam(transparent.Get(), &out), S_OK);
  EXPECT_EQ(out.vt, VT_BOOL);
  EXPECT_EQ(out.boolVal, VARIANT_TRUE);
}

TEST_F(SourceTest, HasTransparentComesFromTheStream) {
  // A visible key frame over the scene fill leaves nothing transparent.
  ASSERT_EQ(Open(R"({"FrameRate": 25, "Width": 8, "Height": 6, "ImagesSettings": {
      "Frame0": {"FileName": "missing.bmp", "DrawSizeCX": 2, "DrawSizeCY": 2}}})"),
            S_OK);
  // One visible key frame makes the open succeed, and HasTransparent is then false.
  kf::BStr transparent(u"HasTransparent");
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(source_->GetParam(transparent.Get(), &out), S_OK);
  EXPECT_EQ(out.vt, VT_BOOL);
  EXPECT_EQ(out.boolVal, VARIANT_FALSE);
  // Without a current stream the answer is false.
  ASSERT_EQ(source_->SendCommandEx(3, nullptr, nullptr), S_OK);
  // The close leaves one fresh stream, so the count is set to 0. The boolean is then preset to
  // true to show that the getter overwrites it.
  ASSERT_EQ(source_->put_videoTracksCount(0), S_OK);
  out.boolVal = VARIANT_TRUE;
  ASSERT_EQ(source_->GetParam(transparent.Get(), &out), S_OK);
  EXPECT_EQ(out.boolVal, VARIANT_FALSE);
}

TEST_F(SourceTest, ProfileRoundTrip) {
  // A profile whose first entry has no format makes one stream.
  auto tree = OpenTree(kTwoFrames);
  auto profile = Child(Child(tree.Get(), u"ImagesSettings").Get(), u"Profile");
  kf::ComPtr<IMediaParams> empty;
  ASSERT_EQ(kf::host::CreateMediaParams(empty.Out()), S_OK);
  auto withFormat = Child(profile.Get(), u"VideoStreamInfo");
  kf::ComPtr<IMediaParams> both;
  ASSERT_EQ(kf::host::CreateMediaParams(both.Out()), S_OK);
  kf::BStr info(u"VideoStreamInfo");
  // The empty child comes first, and only the child with a format yields a stream.
  both->AddChild(info.Get(), -1, 1, empty.Get());
  both->AddChild(info.Get(), -1, 1, withFormat.Get());
  kf::ComPtr<IMediaFileTemplate> file;
  file.QueryFrom(source_.Get());
  ASSERT_EQ(file->put_Profile(both.Get()), S_OK);
  // Two entries give one stream.
  EXPECT_EQ(TracksCount(source_.Get()), 1);

  kf::ComPtr<IUnknown> answer;
  ASSERT_EQ(source_->get_videoFormat(0, answer.Out()), S_OK);
  kf::ComPtr<IMediaVideoFormat> format;
  ASSERT_EQ(format.QueryFrom(answer.Get()), S_OK);
  LONG width = 0;
  format->GetWidth(&width);
  // The 8-pixel width of the JSON description reaches the stream's format.
  EXPECT_EQ(width, 8);

  ASSERT_EQ(file->get_Profile(answer.Out()), S_OK);
  kf::ComPtr<IMediaParams> back;
  ASSERT_EQ(back.QueryFrom(answer.Get()), S_OK);
  LONG count = 0;
  back->Count(info.Get(), &count);
  // get_Profile answers a single VideoStreamInfo, the entry that made the stream.
  EXPECT_EQ(count, 1);
  // A null profile is an invalid argument.
  EXPECT_EQ(file->put_Profile(nullptr), kInvalidArgument);
}

TEST_F(SourceTest, ContainerDescription) {
  kf::ComPtr<IMediaFileTemplate> file;
  file.QueryFrom(source_.Get());
  kf::ComPtr<IMediaParams> desc;
  ASSERT_EQ(kf::host::CreateMediaParams(desc.Out()), S_OK);
  SetLongEntry(desc.Get(), u"Marker", 5);
  ASSERT_EQ(file->put_ContainerDesc(desc.Get()), S_OK);
  SetLongEntry(desc.Get(), u"Marker", 6);  // the source keeps its own copy
  kf::ComPtr<IUnknown> answer;
  ASSERT_EQ(file->get_ContainerDesc(answer.Out()), S_OK);
  kf::ComPtr<IMediaParams> copy;
  ASSERT_EQ(copy.QueryFrom(answer.Get()), S_OK);
  EXPECT_EQ(GetLong(copy.Get(), u"Marker"), 5);
  EXPECT_EQ(file->put_ContainerDesc(nullptr), kInvalidArgument);
  ASSERT_EQ(Open(kTwoFrames), S_OK);  // the open empties it
  ASSERT_EQ(file->get_ContainerDesc(answer.Out()), S_OK);
  copy.QueryFrom(answer.Get());
  // -12345 is GetLong's default value, so Marker is gone.
  EXPECT_EQ(GetLong(copy.Get(), u"Marker"), -12345);
  // While the source is open, the container description cannot be set.
  EXPECT_EQ(file->put_ContainerDesc(desc.Get()), kInvalidOperation);
}

TEST_F(SourceTest, WritesAndEmptyTracksAnswerFixedValues) {
  kf::ComPtr<IMediaFileTemplate> file;
  file.QueryFrom(source_.Get());
  // Writing is refused. The audio side has no tracks and answers zero duration, an empty sample
  // and a count of 0, all with S_OK.
  EXPECT_EQ(file->WriteVideo(0, 0, nullptr), kInvalidOperation);
  double d = -1.0;
  EXPECT_EQ(source_->get_audioDuration(0, &d), S_OK);
  EXPECT_EQ(d, 0.0);
  kf::ComPtr<IUnknown> out;
  EXPECT_EQ(source_->ReadAudio(0, 0, 1.0, out.Out()), S_OK);
  EXPECT_FALSE(out);
  int32_t n = -1;
  EXPECT_EQ(source_->get_audioTracksCount(&n), S_OK);
  EXPECT_EQ(n, 0);
}

TEST(SourceLifetime, ReleasingAnOpenSourceClosesItsStreamsFirst) {
  auto source = sourcetest::NewSource();
  auto tree = OpenTree(kTwoFrames);
  ASSERT_EQ(source->SendCommandEx(1, tree.Get(), nullptr), S_OK);
  kf::ComPtr<IUnknown> unknown;
  ASSERT_EQ(source->get_videoStream(0, -1, unknown.Out()), S_OK);
  kf::ComPtr<IMediaStream> stream;
  ASSERT_EQ(stream.QueryFrom(unknown.Get()), S_OK);
  int32_t status = -1;
  stream->get_Status(&status);
  EXPECT_EQ(status, 1);
  // Dropping the last reference to the source sends the close command to its stream, which the
  // test still holds.
  source.Reset();
  stream->get_Status(&status);
  EXPECT_EQ(status, 0);  // the close command reached it
}

TEST(SourceLifetime, ReleasingAnOpenSourceUnlocksTheModule) {
  {
    auto source = sourcetest::NewSource();
    // While the source exists, the module cannot unload.
    ASSERT_EQ(DllCanUnloadNow(), S_FALSE);
    auto tree = OpenTree(kTwoFrames);
    ASSERT_EQ(source->SendCommandEx(1, tree.Get(), nullptr), S_OK);
    kf::ComPtr<IUnknown> sample;
    // The sample is declared after the source, so it is released first when the scope ends, before
    // the unload check.
    ASSERT_EQ(source->ReadVideo(-1, 0, sample.Out()), S_OK);
    ASSERT_TRUE(sample);
  }
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace kf::plugin
