// The host's JSON description reader: how JSON values become tree entries,
// the profile and frame count it adds, file names, in-memory streams, and
// the refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/description_json.h"
#include "host/plugin_module.h"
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
      // Known keys with values of the wrong kind.
      {R"({"FrameRate": 25, "Width": 4, "Height": 3, "ImagesSettings": {"FramesCount": "6"}})",
       "ImagesSettings.FramesCount must be an integer"},
      {R"({"FrameRate": 25, "Width": 4, "Height": 3, "ImagesSettings": {
          "Frame0": {"Duration": "5"}}})",
       "ImagesSettings.Frame0.Duration must be an integer"},
      {R"({"FrameRate": 25, "Width": 4, "Height": 3, "ImagesSettings": {
          "Frame0": {"DrawSizeCX": 2.5}}})",
       "DrawSizeCX must be an integer"},
      {R"({"FrameRate": 25, "Width": 4, "Height": 3, "ImagesSettings": {
          "Frame0": {"BackgroundColor": "#GGGGGG"}}})",
       "BackgroundColor must be a colour"},
      {R"({"FrameRate": 25, "Width": 4, "Height": 3, "ImagesSettings": {
          "Frame0": {"Visible": "yes"}}})",
       "Visible must be true or false"},
      {R"({"FrameRate": 25, "Width": 4, "Height": 3, "ImagesSettings": {
          "Frame0": {"FileName": 7}}})",
       "FileName must be a string"},
      {R"({"FrameRate": 25, "Width": 4, "Height": 3, "ImagesSettings": {
          "Frame0": {"Duration": {}}}})",
       "Duration must not be an object"},
      // An output frame whose bytes the host's 32-bit buffer sizes cannot hold.
      {R"({"FrameRate": 25, "Width": 65535, "Height": 65535, "ImagesSettings": {}})",
       "more than the limit of 2147483647"},
      {R"({"FrameRate": 25, "Width": 23171, "Height": 23171, "ImagesSettings": {}})",
       "more than the limit of 2147483647"},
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

TEST(DescriptionJson, KnownKeysTakeTheirOwnTypes) {
  kf::ComPtr<IMediaParams> tree;
  std::string error;
  // Booleans as integers and integral doubles for integers are what they say.
  ASSERT_TRUE(Build(R"({"FrameRate": 25, "Width": 23170, "Height": 23170, "ImagesSettings": {
      "Frame0": {"Visible": 1, "Duration": 4.0, "SceneBackgroundColor": "#a0B0c0"}}})",
                    &tree, &error))
      << error;
  auto frame = Child(Child(tree.Get(), u"ImagesSettings").Get(), u"Frame0");
  EXPECT_EQ(GetLong(frame.Get(), u"Duration"), 4);
}

TEST(HostMessages, FailureCodesCarryTheirText) {
  // Without an error object the code's meaning is printed, never a bare number.
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(DescribeResult(static_cast<HRESULT>(0x8007000E)), "out of memory (0x8007000E)");
  EXPECT_EQ(DescribeResult(static_cast<HRESULT>(0x80070057)), "invalid argument (0x80070057)");
  EXPECT_EQ(DescribeResult(static_cast<HRESULT>(0x80001234)), "unknown failure (0x80001234)");
}

TEST(DescriptionJson, DeepNestingIsRefusedWithOneLine) {
  // Thousands of nested objects once overflowed the tree builder's stack.
  std::string deep = R"({"FrameRate": 25, "Width": 4, "Height": 3, "ImagesSettings": )";
  for (int i = 0; i < 8000; ++i) deep += R"({"a": )";
  deep += "1";
  for (int i = 0; i < 8000; ++i) deep += "}";
  deep += "}";
  kf::ComPtr<IMediaParams> tree;
  std::string error;
  EXPECT_FALSE(Build(deep, &tree, &error));
  EXPECT_NE(error.find("nests deeper than 64 levels"), std::string::npos) << error;
  EXPECT_FALSE(tree);

  // 64 levels are still read.
  std::string fine = R"({"FrameRate": 25, "Width": 4, "Height": 3, "ImagesSettings": )";
  for (int i = 0; i < 62; ++i) fine += R"({"a": )";
  fine += "{}";
  for (int i = 0; i < 62; ++i) fine += "}";
  fine += "}";
  EXPECT_TRUE(Build(fine, &tree, &error)) << error;
}

TEST(DescriptionJson, OnlyARegularFileIsRead) {
  kf::plugin::sourcetest::RegisterHost();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("kf-json-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "pipe.json").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* message;
  };
  // A directory once threw out of the reader, /dev/zero was read until
  // memory ran out, and a pipe blocks its reader until a writer comes.
  const Case cases[] = {{dir.string(), "is not a regular file"},
                        {"/dev/zero", "is not a regular file"},
                        {fifo, "is not a regular file"},
                        {(dir / "none.json").string(), "cannot read"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    kf::ComPtr<IMediaParams> tree;
    OutputFormat format;
    std::string error;
    EXPECT_FALSE(BuildOpenTree(c.path, tree.Out(), &format, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kf::host
