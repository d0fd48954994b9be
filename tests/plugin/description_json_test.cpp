// The host's JSON description reader: how JSON values become tree entries,
// the profile and frame count it adds, file names, in-memory streams, and
// the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/description_json.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "tests/plugin/source_fixture.h"

namespace kf::host {
namespace {

using kf::plugin::sourcetest::Child;
using kf::plugin::sourcetest::GetLong;

bool Build(const std::string& json, kf::ComPtr<IMediaParams>* tree, std::string* error,
           const std::string& baseDir = "/base") {
  kf::plugin::sourcetest::RegisterHost();
  OutputFormat format;
  return BuildOpenTreeFromText(json, baseDir, tree->Out(), &format, error);
}

TEST(DescriptionJson, ValuesBecomeTypedEntries) {
  kf::ComPtr<IMediaParams> tree;
  std::string error;
  ASSERT_TRUE(Build(R"({"FrameRate": 12.5, "Width": 4, "Height": 3, "ImagesSettings": {
      "Frame0": {"Visible": false, "Duration": 7, "Ratio": 0.25, "Name": "x",
                 "BackgroundColor": "#102030", "FileName": "pics/a.bmp"},
      "Frame2": {}, "Item": [{"N": 1}, {"N": 2}]}})",
                    &tree, &error))
      << error;
  EXPECT_EQ(GetLong(tree.Get(), u"OperationMode"), 12);
  auto settings = Child(tree.Get(), u"ImagesSettings");
  EXPECT_EQ(GetLong(settings.Get(), u"FramesCount"), 3);  // up to the highest frame
  auto frame = Child(settings.Get(), u"Frame0");
  ASSERT_TRUE(frame);
  kf::BStr visible(u"Visible"), ratio(u"Ratio"), colour(u"BackgroundColor"), name(u"FileName"),
      item(u"Item");
  VARIANT_BOOL b = 5;
  frame->GetBool(visible.Get(), -1, &b);
  EXPECT_EQ(b, VARIANT_FALSE);
  EXPECT_EQ(GetLong(frame.Get(), u"Duration"), 7);
  double d = 0.0;
  frame->GetDouble(ratio.Get(), -1, &d);
  EXPECT_EQ(d, 0.25);
  DWORD c = 0;
  frame->GetColor(colour.Get(), -1, &c);
  EXPECT_EQ(c, 0x302010u);  // bytes red, green, blue
  kf::BStr file;
  frame->GetString(name.Get(), -1, file.Out());
  EXPECT_EQ(kf::platform::Utf16ToUtf8(file.Get()), "/base/pics/a.bmp");
  LONG count = 0;
  settings->Count(item.Get(), &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(GetLong(Child(settings.Get(), u"Item", 1).Get(), u"N"), 2);

  // The profile carries the output format.
  auto profile = Child(settings.Get(), u"Profile");
  EXPECT_EQ(GetLong(profile.Get(), u"ContainerType"), 151);
  auto info = Child(profile.Get(), u"VideoStreamInfo");
  kf::BStr avFormat(u"AVFormat");
  kf::ComPtr<IUnknown> object;
  info->GetObject(avFormat.Get(), 0, 1, object.Out());
  kf::ComPtr<IMediaVideoFormat> format;
  ASSERT_EQ(format.QueryFrom(object.Get()), S_OK);
  double rate = 0.0;
  LONG width = 0;
  format->GetFrameRate(&rate);
  format->GetWidth(&width);
  EXPECT_EQ(rate, 12.5);
  EXPECT_EQ(width, 4);
}

TEST(DescriptionJson, StreamEntriesHandOverTheFilesBytes) {
  const auto dir = std::filesystem::temp_directory_path() / "kf-description-json";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "bytes.bin", std::ios::binary) << "PICTURE";
  kf::ComPtr<IMediaParams> tree;
  std::string error;
  ASSERT_TRUE(Build(R"({"FrameRate": 25, "Width": 4, "Height": 3, "ImagesSettings": {
      "Frame0": {"ObjectInStream": true, "Stream": "bytes.bin"}}})",
                    &tree, &error, dir.string()))
      << error;
  auto frame = Child(Child(tree.Get(), u"ImagesSettings").Get(), u"Frame0");
  kf::BStr streamName(u"Stream");
  kf::ComPtr<IStream> stream;
  frame->GetStream(streamName.Get(), -1, 1, stream.Out());
  ASSERT_TRUE(stream);
  char bytes[16] = {};
  ULONG read = 0;
  stream->Read(bytes, sizeof bytes, &read);
  EXPECT_EQ(std::string(bytes, read), "PICTURE");
  std::filesystem::remove_all(dir);
}

TEST(DescriptionJson, Refusals) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {"[1]", "one JSON object"},
      {"{", "invalid JSON"},
      {R"({"Width": 4, "Height": 3, "ImagesSettings": {}})", "missing \"FrameRate\""},
      {R"({"FrameRate": 0, "Width": 4, "Height": 3, "ImagesSettings": {}})", "positive"},
      {R"({"FrameRate": 25, "Width": 0, "Height": 3, "ImagesSettings": {}})", "\"Width\""},
      {R"({"FrameRate": 25, "Width": 4, "Height": 3})", "ImagesSettings"},
      {R"({"FrameRate": 25, "Width": 4, "Height": 3, "ImagesSettings": {"A": 3000000000}})",
       "32-bit"},
      {R"({"FrameRate": 25, "Width": 4, "Height": 3, "ImagesSettings": {"A": [1]}})",
       "only objects"},
      {R"({"FrameRate": 25, "Width": 4, "Height": 3, "ImagesSettings": {"A": null}})",
       "unsupported"},
      {R"({"FrameRate": 25, "Width": 4, "Height": 3, "ImagesSettings": {"Stream": "nope"}})",
       "cannot read stream file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    kf::ComPtr<IMediaParams> tree;
    std::string error;
    EXPECT_FALSE(Build(c.json, &tree, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_FALSE(tree);
  }
}

}  // namespace
}  // namespace kf::host
