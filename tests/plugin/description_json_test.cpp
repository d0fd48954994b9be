// The host's JSON description reader: how JSON values become tree entries,
// the profile and frame count it adds, file names, in-memory streams, and
// the refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/description_json.h"
#include "host/plugin_module.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "tests/plugin/source_fixture.h"

namespace kf::host {
namespace {

using kf::plugin::sourcetest::Child;
using kf::plugin::sourcetest::GetLong;

// Registers the host before every build, then reads the JSON with relative file names resolved
// against baseDir; the output format is thrown away, so callers see only the tree and the error
// text.
bool Build(const std::string& json, kf::ComPtr<IMediaParams>* tree, std::string* error,
           const std::string& baseDir = "/base") {
  kf::plugin::sourcetest::RegisterHost();
  OutputFormat format;
  return BuildOpenTreeFromText(json, baseDir, tree->Out(), &format, error);
}

TEST(DescriptionJson, ValuesBecomeTypedEntries) {
  kf::ComPtr<IMediaParams> tree;
  std::string error;
  // With FrameRate 12.5 the tree's OperationMode reads 12; Frame2 is empty but still raises the
  // count to three; Item is an array of objects, read as two entries that share the name Item.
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
  // b starts at a value that is neither true nor false, so the check shows GetBool really wrote
  // VARIANT_FALSE.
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
  // FileName is relative, so it is joined to the base directory given to Build.
  EXPECT_EQ(kf::platform::Utf16ToUtf8(file.Get()), "/base/pics/a.bmp");
  LONG count = 0;
  // Count reports how many entries share the name Item, and Child with index 1 reaches the second
  // array element.
  settings->Count(item.Get(), &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(GetLong(Child(settings.Get(), u"Item", 1).Get(), u"N"), 2);

  // The profile carries the output format.
  auto profile = Child(settings.Get(), u"Profile");
  // No ContainerType is given in the JSON: the reader adds the profile, and its video format
  // carries the top-level FrameRate and Width.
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
  // The file holds the seven bytes PICTURE, and Build gets this directory as its base, so the
  // relative name bytes.bin resolves to it.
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
  // The Stream value names a file; the tree holds that file's bytes, and GetStream returns a
  // stream that reads them from the start.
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
  // The frame-size cases sit at the 4-bytes-per-pixel boundary: 23171 squared times 4 is
  // 2147580964, past 2147483647, while 23170 squared times 4, used in KnownKeysTakeTheirOwnTypes,
  // is 2147395600 and is read.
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
    // Every case must fail with a single-line error that holds its message, and must leave no tree
    // behind.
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
  // With no error object set, DescribeResult names each known code in words and anything else as
  // unknown failure, each followed by the code in hexadecimal.
  EXPECT_EQ(DescribeResult(static_cast<HRESULT>(0x8007000E)), "out of memory (0x8007000E)");
  EXPECT_EQ(DescribeResult(static_cast<HRESULT>(0x80070057)), "invalid argument (0x80070057)");
  EXPECT_EQ(DescribeResult(static_cast<HRESULT>(0x80001234)), "unknown failure (0x80001234)");
}

TEST(DescriptionJson, DeepNestingIsRefusedWithOneLine) {
  // Thousands of nested objects once overflowed the tree builder's stack.
  std::string deep = R"({"FrameRate": 25, "Width": 4, "Height": 3, "ImagesSettings": )";
  // 8000 nested objects under ImagesSettings; the reader must refuse them with a single-line depth
  // message and build no tree.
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
  // The top-level object, the 62 objects opened by the loop (the first being the value of
  // ImagesSettings) and the innermost {} make 64 levels, the deepest that is still read.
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
  // The named pipe, the directory itself and /dev/zero all exist but are not regular files, and
  // each must be refused with the same message.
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
    // BuildOpenTree takes a path instead of text; a missing file fails with cannot read, and every
    // error stays on one line.
    EXPECT_FALSE(BuildOpenTree(c.path, tree.Out(), &format, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

// The error of a description that must be refused; empty when it was read.
std::string Refusal(const std::string& json, const std::string& baseDir = "/base") {
  kf::ComPtr<IMediaParams> tree;
  std::string error;
  // A description that was read gives the empty string; a refusal with an empty error becomes a
  // placeholder, so it can never be taken for success.
  if (Build(json, &tree, &error, baseDir)) return "";
  EXPECT_FALSE(tree);
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  return error.empty() ? "(refused without a reason)" : error;
}

// Wraps settings in a description of 4 x 3 pixels with the rate pasted in as text, so spellings
// like 1e9 reach the reader unchanged.
std::string Settings(const std::string& inner, const char* rate = "25") {
  return std::string(R"({"FrameRate": )") + rate + R"(, "Width": 4, "Height": 3, "ImagesSettings": {)" +
         inner + "}}";
}

TEST(DescriptionJson, FrameRatesThePlugInCannotKeepAreRefused) {
  // The plug-in keeps a rate as a ratio of thousandths with terms up to
  // 1000; a rate that ratio misses by more than 0.1% would run at another
  // speed (5000 at 1000, 1200 at 1000, 0.0015 at 0.001, 0.0001 not at all).
  struct Case {
    const char* rate;
    bool kept;
  };
  const Case cases[] = {{"5000", false},  {"1e9", false},    {"0.0015", false}, {"1200", false},
                        {"0.0001", false}, {"1001.5", false}, {"999.9", true},   {"29.97", true},
                        {"0.001", true},   {"1000", true},    {"1000.9", true},  {"0.5005", true},
                        {"23.976", true},  {"12.5", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string error = Refusal(Settings(R"("Frame0": {})", c.rate));
    if (c.kept) {
      EXPECT_EQ(error, "");
    } else {
      // The error quotes the rate as the reader prints it: 1e9 appears as 1000000000, every other
      // rate as written.
      EXPECT_NE(error.find(std::string("\"FrameRate\" ") + (c.rate == std::string("1e9")
                                                                 ? "1000000000"
                                                                 : c.rate)),
                std::string::npos)
          << error;
      EXPECT_NE(error.find("from 0.001 to 1000"), std::string::npos) << error;
    }
  }
  // Past 2^63 thousandths the plug-in's count overflows and its ratio comes
  // out negative: the refusal names no rate (it once said -1000); just below,
  // the ratio it runs at is still named.
  for (const char* rate : {"1e308", "1e16", "9.3e15"}) {
    SCOPED_TRACE(rate);
    const std::string error = Refusal(Settings(R"("Frame0": {})", rate));
    EXPECT_NE(error.find("beyond what the plug-in can represent"), std::string::npos) << error;
    EXPECT_EQ(error.find("would run at"), std::string::npos) << error;
  }
  // 9.2e15 is 9.2e18 thousandths, still under 2^63 (about 9.22e18), while 9.3e15 gives 9.3e18,
  // past it; only the rate below the line has its ratio named, here 1000 frames.
  EXPECT_NE(Refusal(Settings(R"("Frame0": {})", "9.2e15")).find("would run at 1000 frames"),
            std::string::npos);
}

TEST(DescriptionJson, NamesAndStringsHoldingNulAreRefused) {
  // The tree's strings end at a NUL: the tail was dropped without a word.
  struct Case {
    std::string inner;
    const char* message;
  };
  const Case cases[] = {
      {R"("Frame0": {"FileName": "../sky.bmp\u0000garbage"})",
       "ImagesSettings.Frame0.FileName must not hold a NUL character"},
      {R"("Frame0": {}, "Frame1\u0000": {})",
       "ImagesSettings.Frame1\\u0000: a name must not hold a NUL character"},
      {R"("Frame0": {"Label": "a\u0000"})", "ImagesSettings.Frame0.Label must not hold a NUL"},
      {R"("Frame0": {"Stream": "a\u0000b"})", "ImagesSettings.Frame0.Stream must not hold a NUL"},
      {R"("Frame0": {"Tag\u0000\n": 1})", "ImagesSettings.Frame0.Tag\\u0000\\u000A: a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    const std::string error = Refusal(Settings(c.inner));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(DescriptionJson, FramesAreCountedToTheHighestFrameTheReaderAccepts) {
  struct Case {
    const char* inner;
    int32_t count;  // -1: refused
  };
  // Only FrameN with N in plain decimal and no leading zeros counts, and the count is one past the
  // highest such N, so Frame2147483647 would need 2147483648 and is refused; a FramesCount in the
  // description is used as given, and the high frame is then not refused.
  const Case cases[] = {
      {R"("Frame1000000": {})", 1000001},  // more than six digits
      {R"("Frame0": {}, "Frame01": {}, "Frame7x": {}, "Frame": {})", 1},  // not frames
      {R"("Frame2147483646": {})", 2147483647},
      {R"("Frame2147483647": {})", -1},  // its count would not fit
      {R"("Frame99999999999": {})", -1},
      {R"("FramesCount": 2, "Frame99999999999": {})", 2},  // counted by the description
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    kf::ComPtr<IMediaParams> tree;
    std::string error;
    const bool read = Build(Settings(c.inner), &tree, &error);
    if (c.count < 0) {
      EXPECT_FALSE(read);
      EXPECT_NE(error.find("ImagesSettings.Frame"), std::string::npos) << error;
      EXPECT_NE(error.find("go up to 2147483646"), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(GetLong(Child(tree.Get(), u"ImagesSettings").Get(), u"FramesCount"), c.count);
  }

  // The plug-in finds the lone frame 1000000 and composes it.
  kf::ComPtr<IMediaSource> source = kf::plugin::sourcetest::NewSource();
  kf::ComPtr<IMediaParams> tree = kf::plugin::sourcetest::OpenTree(
      Settings(R"("Frame1000000": {"Visible": false, "Duration": 2})"));
  // The source opens the tree holding only Frame1000000; a Duration of 2 at rate 25 reports 80.0,
  // 40 per unit, which shows that this lone high frame is the one composed.
  ASSERT_EQ(source->SendCommandEx(1, tree.Get(), nullptr), S_OK);
  double duration = 0.0;
  source->get_videoDuration(-1, &duration);
  EXPECT_EQ(duration, 80.0);
}

TEST(DescriptionJson, FrameSummaryCountsTheFramesReadAndNamesLookAlikes) {
  // What the host needs to refuse a description that renders nothing: the
  // frames the plug-in reads (below the count handed over), why there is
  // none, and the keys that look like frames but are not read (a few, each
  // shortened on a character boundary, control characters escaped).
  struct Case {
    const char* inner;
    int64_t counted;
    const char* whyNone;
    const char* lookalikes;
  };
  // Counted frames are the FrameN keys below the count in use: with FramesCount 3, Frame1 is
  // counted and Frame3 becomes a look-alike. Look-alikes are listed in byte order, at most four
  // before "and N more", and a long name is cut and ended with "...".
  const Case cases[] = {
      {R"("Frame0": {}, "Frame2": {}, "FramesCount2": 1, "Label": 1)", 2, "", "FramesCount2"},
      {R"("Frame00": {}, "Frame+0": {}, "FRAME1": {}, "Frame": {})", 0,
       R"(no key "FrameN", N decimal without leading zeros)", "FRAME1, Frame, Frame+0, Frame00"},
      {R"("FramesCount": 0, "Frame0": {})", 0, R"("FramesCount" is 0)", "Frame0"},
      {R"("FramesCount": -7)", 0, R"("FramesCount" is -7)", ""},
      {R"("FramesCount": 1, "Frame1": {})", 0, R"(no key "Frame0")", "Frame1"},
      {R"("FramesCount": 3, "Frame1": {}, "Frame3": {})", 1, "", "Frame3"},
      {R"("Framea": {}, "Frameb": {}, "Framec": {}, "Framed": {}, "Framee": {}, "Framef": {})", 0,
       R"(no key "FrameN", N decimal without leading zeros)",
       "Framea, Frameb, Framec, Framed and 2 more"},
      {R"("Frame012345678901234567\u00e9x": {}, "Frame\u0001": {})", 0,
       R"(no key "FrameN", N decimal without leading zeros)",
       "Frame\\u0001, Frame012345678901234567..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    kf::plugin::sourcetest::RegisterHost();
    kf::ComPtr<IMediaParams> tree;
    OutputFormat format;
    FrameSummary frames;
    std::string error;
    ASSERT_TRUE(BuildOpenTreeFromText(Settings(c.inner), "/base", tree.Out(), &format, &error,
                                      &frames))
        << error;
    EXPECT_EQ(frames.counted, c.counted);
    EXPECT_EQ(frames.whyNone, c.whyNone);
    EXPECT_EQ(frames.lookalikes, c.lookalikes);
  }
  // NoFrameMessage adds the look-alikes after the reason only when there are any.
  FrameSummary frames;
  frames.lookalikes = "Frame00";
  EXPECT_EQ(NoFrameMessage(frames, "why"),
            "the description has no frame to render (why; not read as frames: Frame00)");
  frames.lookalikes.clear();
  EXPECT_EQ(NoFrameMessage(frames, "why"), "the description has no frame to render (why)");
}

TEST(DescriptionJson, FramesMustBeObjects) {
  // "Frame0": 5 was skipped by the plug-in: an animation without frames.
  for (const char* inner : {R"("Frame0": 5)", R"("Frame0": "pic.bmp")", R"("Frame0": [])",
                            R"("Frame0": {}, "Frame3": true)"}) {
    SCOPED_TRACE(inner);
    const std::string error = Refusal(Settings(inner));
    EXPECT_NE(error.find("must be an object"), std::string::npos) << error;
    EXPECT_NE(error.find("ImagesSettings.Frame"), std::string::npos) << error;
  }
  // Only the frames the plug-in reads, and only in the settings.
  for (const char* inner : {R"("Frame0": [{}, {}])", R"("Frame00": 5, "Frame0": {})",
                            R"("Frame0": {"Frame1": 5})"}) {
    SCOPED_TRACE(inner);
    EXPECT_EQ(Refusal(Settings(inner)), "");
  }
}

TEST(DescriptionJson, OnlyColourKeysTakeColours) {
  // A picture file may be named like a colour.
  kf::ComPtr<IMediaParams> tree;
  std::string error;
  // The same #RRGGBB text is a string under FileName and Label and a colour only under
  // BackgroundColor; FileName is still joined to the base directory, # included.
  ASSERT_TRUE(Build(Settings(R"("Frame0": {"FileName": "#ABCDEF", "Label": "#102030",
                                           "BackgroundColor": "#102030"})"),
                    &tree, &error))
      << error;
  auto frame = Child(Child(tree.Get(), u"ImagesSettings").Get(), u"Frame0");
  auto typeOf = [&](const char16_t* key) {
    LONG type = -1;
    frame->GetType(kf::BStr(key).Get(), -1, &type);
    return type;
  };
  EXPECT_EQ(typeOf(u"FileName"), MEDIA_PARAM_STRING);
  EXPECT_EQ(typeOf(u"Label"), MEDIA_PARAM_STRING);
  EXPECT_EQ(typeOf(u"BackgroundColor"), MEDIA_PARAM_COLOR);
  kf::BStr file;
  frame->GetString(kf::BStr(u"FileName").Get(), -1, file.Out());
  EXPECT_EQ(kf::platform::Utf16ToUtf8(file.Get()), "/base/#ABCDEF");
}

// Bytes of the heap in use, small blocks and mapped ones.
size_t HeapInUse() {
  // mallinfo2 is glibc's heap summary: uordblks counts bytes in allocated arena chunks and hblkhd
  // bytes in mmap'd blocks, so a 1 MB copy shows up in one or the other.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(DescriptionJson, StreamFilesAreReadOnceAndSharedReadOnly) {
  // 40 frames naming one 1 MB file (by three spellings) once held 40 copies.
  kf::plugin::sourcetest::RegisterHost();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kf-json-streams-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string bytes(1 << 20, '\0');
  // A varying pattern, so a stream that started at the wrong offset would not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  std::ofstream(dir / "pic.bin", std::ios::binary) << bytes;
  // link.bin is a symbolic link to pic.bin, the third spelling of the same file.
  std::filesystem::create_symlink(dir / "pic.bin", dir / "link.bin");
  std::string inner;
  const char* const spellings[] = {"pic.bin", "./pic.bin", "link.bin"};
  // Frame i uses spelling i % 3, so 40 frames name one file through three different paths.
  for (int i = 0; i < 40; ++i)
    inner += (i ? ", " : "") + std::string("\"Frame") + std::to_string(i) +
             R"(": {"ObjectInStream": true, "Stream": ")" + spellings[i % 3] + "\"}";

  const size_t before = HeapInUse();
  kf::ComPtr<IMediaParams> tree;
  std::string error;
  ASSERT_TRUE(Build(Settings(inner), &tree, &error, dir.string())) << error;
  const size_t grown = HeapInUse() - before;
  // 40 copies of 1 MB would add about 40 MB, so growth under 8 MB shows the frames do not each
  // hold a copy.
  EXPECT_LT(grown, size_t{8} << 20) << "the tree holds " << grown << " bytes";

  auto settings = Child(tree.Get(), u"ImagesSettings");
  kf::BStr streamName(u"Stream");
  std::vector<kf::ComPtr<IStream>> streams;
  for (const char16_t* frame : {u"Frame0", u"Frame1", u"Frame2", u"Frame39"}) {
    kf::ComPtr<IStream> stream;
    Child(settings.Get(), frame)->GetStream(streamName.Get(), -1, 1, stream.Out());
    ASSERT_TRUE(stream);
    streams.push_back(stream);
  }
  // Each reads the whole file from its start, whatever the others have read,
  // and none can change what the others read.
  for (auto& stream : streams) {
    // One byte more than the file, so a read that returns exactly the file's size shows the stream
    // ends there.
    std::string got(bytes.size() + 1, '\0');
    ULONG read = 0;
    ASSERT_EQ(stream->Read(got.data(), static_cast<ULONG>(got.size()), &read), S_OK);
    got.resize(read);
    EXPECT_TRUE(got == bytes);
    LARGE_INTEGER start{};
    // Back at the start, Write and SetSize are both refused with STG_E_ACCESSDENIED and written
    // comes back 0, so no frame can change the bytes the others share.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ULONG written = 1;
    EXPECT_EQ(stream->Write("x", 1, &written), STG_E_ACCESSDENIED);
    EXPECT_EQ(written, 0u);
    ULARGE_INTEGER size{};
    EXPECT_EQ(stream->SetSize(size), STG_E_ACCESSDENIED);
  }
  // The tree, the settings and the streams are released before the directory is removed.
  tree = nullptr;
  settings = nullptr;
  streams.clear();
  std::filesystem::remove_all(dir);
}

TEST(DescriptionJson, ManyFramesOpenInLinearTime) {
  // 120,000 frames took minutes: the parser's callback and the tree's name
  // lookups each passed over every frame read before.
  constexpr int kFrames = 120000;
  std::string inner;
  // About 32 bytes are reserved per frame, roughly the length of each Frame entry, so appending
  // does not keep reallocating.
  inner.reserve(kFrames * 32);
  for (int i = 0; i < kFrames; ++i)
    inner += (i ? ", \"Frame" : "\"Frame") + std::to_string(i) + R"(": {"Duration": 1})";
  const std::string json = Settings(inner);
  kf::ComPtr<IMediaSource> source = kf::plugin::sourcetest::NewSource();

  // The timing covers both the reader building the tree and the source opening it.
  const auto started = std::chrono::steady_clock::now();
  kf::ComPtr<IMediaParams> tree;
  std::string error;
  ASSERT_TRUE(Build(json, &tree, &error)) << error;
  ASSERT_EQ(source->SendCommandEx(1, tree.Get(), nullptr), S_OK);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  double duration = 0.0;
  source->get_videoDuration(-1, &duration);
  // Each frame has Duration 1, which the source reports as 40, so 120000 frames give 4800000.
  EXPECT_EQ(duration, kFrames * 40.0);
  // Well under a second on a quiet machine; the quadratic reader took minutes.
  EXPECT_LT(seconds, 20.0);
  std::printf("[ info ] %d frames read and opened in %.3f s\n", kFrames, seconds);
}

}  // namespace
}  // namespace kf::host
