// The stream object through IMediaStream: fixed answers, its commands, the
// information object and the open protocol.
#include <gtest/gtest.h>

#include "host/objects/host_objects.h"
#include "plugin/source_interfaces.h"
#include "tests/plugin/source_fixture.h"

namespace kf::plugin {
namespace {

using sourcetest::Child;
using sourcetest::GetLong;
using sourcetest::TakeError;

constexpr HRESULT kInvalidOperation = static_cast<HRESULT>(0x80040307u);
constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80040308u);

// One invisible frame of 3 periods at 25 fps, 120 ms, the duration that OpenWithoutAVFormat
// expects.
const std::string kOneFrame = sourcetest::BackgroundFrames(25.0, {3});

bool BoolEntry(IMediaParams* tree, const char16_t* name) {
  kf::BStr key(name);
  // Preset to 7, so a missing entry reads as true; the checks that expect false need the entry to
  // be present and false.
  VARIANT_BOOL value = 7;
  tree->GetBool(key.Get(), -1, &value);
  return value != 0;
}

kf::ComPtr<IMediaParams> Information(IMediaStream* stream) {
  kf::ComPtr<IUnknown> answer;
  // The info command answers an object through its third argument. A failed query leaves info
  // empty, which callers check.
  EXPECT_EQ(stream->SendCommandEx(kStreamCommandInfo, nullptr, answer.Out()), S_OK);
  kf::ComPtr<IMediaParams> info;
  info.QueryFrom(answer.Get());
  return info;
}

TEST(StreamTest, FixedAnswersInEveryState) {
  auto stream = sourcetest::NewStream();
  // Pass 0 runs on a fresh, closed stream and pass 1 after pass 0's open, with the capability
  // argument at 0 and then 77, and the answers stay the same. The second open shows that opening
  // an open stream succeeds.
  for (int state = 0; state < 2; ++state) {
    int32_t type = 0;
    uint64_t caps = 0;
    EXPECT_EQ(stream->get_StreamType(&type), S_OK);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(stream->get_Capabilities(state * 77, &caps), S_OK);
    EXPECT_EQ(caps, 0x1000Du);
    EXPECT_EQ(stream->Write(0, nullptr), kInvalidOperation);
    auto tree = sourcetest::OpenTree(kOneFrame);
    ASSERT_EQ(stream->SendCommandEx(kStreamCommandOpen, tree.Get(), nullptr), S_OK);
  }
  kf::BStr name(u"Anything");
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 9;
  // Parameters are accepted and ignored, and GetParam leaves the variant as it was.
  EXPECT_EQ(stream->SetParam(name.Get(), v), S_OK);
  EXPECT_EQ(stream->GetParam(name.Get(), &v), S_OK);
  EXPECT_EQ(v.vt, VT_I4);  // untouched
  EXPECT_EQ(v.lVal, 9);
}

TEST(StreamTest, ClosedStream) {
  auto stream = sourcetest::NewStream();
  kf::ComPtr<IUnknown> sample;
  EXPECT_EQ(stream->Read(0, 0.0, sample.Out()), kInvalidOperation);
  const auto error = TakeError();
  EXPECT_EQ(error.description, u"Invalid operation.");
  // The stream's errors name its own interface.
  EXPECT_EQ(error.guid, IID_IReelcaster5);
  EXPECT_EQ(stream->Seek(0, 0.0), kInvalidOperation);
  EXPECT_EQ(stream->Skip(0, 0.0), kInvalidOperation);
  double d = -1.0;
  EXPECT_EQ(stream->get_Duration(&d), S_OK);
  EXPECT_EQ(d, 0.0);
  // Closing a stream that was never opened succeeds.
  EXPECT_EQ(stream->SendCommandEx(kStreamCommandClose, nullptr, nullptr), S_OK);
  int32_t status = -1;
  EXPECT_EQ(stream->get_Status(&status), S_OK);
  EXPECT_EQ(status, 0);

  // Command 17 answers a copy of the track's format even before any open.
  kf::ComPtr<IUnknown> answer;
  ASSERT_EQ(stream->SendCommandEx(kStreamCommandGetFormat, nullptr, answer.Out()), S_OK);
  kf::ComPtr<IMediaVideoFormat> format;
  EXPECT_EQ(format.QueryFrom(answer.Get()), S_OK);
  // Command 16 wants a format.
  EXPECT_EQ(stream->SendCommandEx(kStreamCommandSetFormat, nullptr, nullptr), kInvalidArgument);
}

TEST(StreamTest, InformationObject) {
  auto stream = sourcetest::NewStream();
  auto info = Information(stream.Get());
  ASSERT_TRUE(info);
  // The info of a closed stream reports status 0 and fixed values such as container type 151.
  EXPECT_EQ(GetLong(info.Get(), u"Status"), 0);
  EXPECT_EQ(GetLong(info.Get(), u"StreamType"), 1);
  EXPECT_EQ(GetLong(info.Get(), u"ContainerType"), 151);
  EXPECT_EQ(GetLong(info.Get(), u"ReadColorSpace"), 0);
  EXPECT_TRUE(BoolEntry(info.Get(), u"IsSeekable"));
  EXPECT_FALSE(BoolEntry(info.Get(), u"HasTransparent"));
  EXPECT_FALSE(BoolEntry(info.Get(), u"ReadCompressed"));
  EXPECT_FALSE(BoolEntry(info.Get(), u"WriteEmulate"));

  // An animation whose key frame leaves transparent pixels.
  auto tree = sourcetest::OpenTree(R"({"FrameRate": 25, "Width": 8, "Height": 6,
      "ImagesSettings": {"Frame0": {"Visible": false, "SceneFillBackground": false}}})");
  ASSERT_EQ(stream->SendCommandEx(kStreamCommandOpen, tree.Get(), nullptr), S_OK);
  info = Information(stream.Get());
  EXPECT_EQ(GetLong(info.Get(), u"Status"), 1);
  EXPECT_TRUE(BoolEntry(info.Get(), u"HasTransparent"));
}

TEST(StreamTest, OpenWithoutAVFormatUsesTheTracksFormat) {
  auto stream = sourcetest::NewStream();
  auto tree = sourcetest::OpenTree(kOneFrame);
  auto info = Child(Child(Child(tree.Get(), u"ImagesSettings").Get(), u"Profile").Get(),
                    u"VideoStreamInfo");
  kf::BStr avFormat(u"AVFormat");
  kf::ComPtr<IUnknown> format;
  // The format is kept before its entry is removed, so that it can be set on the stream later.
  info->GetObject(avFormat.Get(), 0, 1, format.Out());
  ASSERT_TRUE(format);
  info->Remove(avFormat.Get(), -1);

  // A fresh track has no frame rate: the open is refused.
  EXPECT_EQ(stream->SendCommandEx(kStreamCommandOpen, tree.Get(), nullptr), kInvalidArgument);
  // Once a format was set, the open takes it.
  ASSERT_EQ(stream->SendCommandEx(kStreamCommandSetFormat, format.Get(), nullptr), S_OK);
  ASSERT_EQ(stream->SendCommandEx(kStreamCommandOpen, tree.Get(), nullptr), S_OK);
  double d = 0.0;
  EXPECT_EQ(stream->get_Duration(&d), S_OK);
  // 3 periods at 25 fps make 120 ms.
  EXPECT_DOUBLE_EQ(d, 120.0);
}

TEST(StreamTest, OpenChecksTheTree) {
  auto stream = sourcetest::NewStream();
  // A null tree and operation mode 11 are invalid arguments. With mode 12 and no ImagesSettings,
  // the open fails with the file format code instead.
  EXPECT_EQ(stream->SendCommandEx(kStreamCommandOpen, nullptr, nullptr), kInvalidArgument);
  auto tree = sourcetest::OpenTree(kOneFrame);
  kf::BStr mode(u"OperationMode");
  tree->SetLong(mode.Get(), -1, 11);
  EXPECT_EQ(stream->SendCommandEx(kStreamCommandOpen, tree.Get(), nullptr), kInvalidArgument);
  tree->SetLong(mode.Get(), -1, 12);
  kf::BStr settings(u"ImagesSettings");
  tree->Remove(settings.Get(), -1);
  EXPECT_EQ(stream->SendCommandEx(kStreamCommandOpen, tree.Get(), nullptr),
            static_cast<HRESULT>(0x80040304u));
  int32_t status = -1;
  stream->get_Status(&status);
  // None of the failed opens leaves the stream open.
  EXPECT_EQ(status, 0);
}

TEST(StreamTest, CloseCommand) {
  auto stream = sourcetest::NewStream();
  auto tree = sourcetest::OpenTree(kOneFrame);
  ASSERT_EQ(stream->SendCommandEx(kStreamCommandOpen, tree.Get(), nullptr), S_OK);
  kf::ComPtr<IUnknown> sample;
  ASSERT_EQ(stream->Read(0, 0.0, sample.Out()), S_OK);
  ASSERT_TRUE(sample);
  ASSERT_EQ(stream->SendCommandEx(kStreamCommandClose, nullptr, nullptr), S_OK);
  int32_t status = -1;
  stream->get_Status(&status);
  EXPECT_EQ(status, 0);
  // After the close, reads fail again, as on a fresh stream.
  EXPECT_EQ(stream->Read(0, 0.0, sample.Out()), kInvalidOperation);
}

}  // namespace
}  // namespace kf::plugin
