#include "host/description_json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/objects/host_objects.h"
#include "platform/com_ptr.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "plugin/rational.h"

namespace kf::host {
namespace {

using nlohmann::json;

// A picture handed over in memory may not exceed this.
constexpr std::uintmax_t kMaxStreamBytes = 256u << 20;
// Largest description file read; real ones are a few kilobytes.
constexpr std::uintmax_t kMaxDescriptionBytes = 64u << 20;
// Deepest nesting of JSON values; the tree builder recurses once per level.
constexpr int kMaxDepth = 64;
// Largest BGRA output frame: the host's sample buffers are sized in 32 bits.
constexpr uint64_t kMaxFrameBytes = 2147483647u;

// What the plug-in expects of the keys it knows; other keys take any type.
enum class KeyType { Any, Integer, Boolean, Colour, Text };

KeyType TypeOfKey(const std::string& key) {
  static const char* const kIntegers[] = {"FramesCount", "FrameType",  "Duration",    "DrawPosX",
                                          "DrawPosY",    "DrawSizeCX", "DrawSizeCY",  "ImageSizeCX",
                                          "ImageSizeCY", "ModeFrame"};
  static const char* const kBooleans[] = {"Visible",        "HasAlfaChannel",      "Stretched",
                                          "FillBackground", "SceneFillBackground", "ObjectInStream"};
  for (const char* k : kIntegers)
    if (key == k) return KeyType::Integer;
  for (const char* k : kBooleans)
    if (key == k) return KeyType::Boolean;
  if (key == "BackgroundColor" || key == "SceneBackgroundColor") return KeyType::Colour;
  if (key == "FileName" || key == "Stream") return KeyType::Text;
  return KeyType::Any;
}

constexpr char kSettings[] = "ImagesSettings";

// A key as messages show it: control characters escaped, so that a
// message stays one line.
std::string Shown(const std::string& key) {
  std::string out;
  for (const char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// The number of a key the plug-in reads as a frame ("Frame%i": decimal
// digits without leading zeros), or -1. Numbers past the 32-bit range
// answer INT64_MAX.
int64_t FrameNumber(const std::string& key) {
  if (key.size() <= 5 || key.compare(0, 5, "Frame") != 0) return -1;
  const std::string_view digits = std::string_view(key).substr(5);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return -1;
  if (digits.size() > 1 && digits[0] == '0') return -1;
  if (digits.size() > 10) return std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return value;
}

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Check(HRESULT hr, const std::string& what) {
  if (FAILED(hr)) {
    std::ostringstream text;
    text << what << " failed (0x" << std::hex << static_cast<uint32_t>(hr) << ")";
    throw Failure(text.str());
  }
}

kf::BStr Name(const std::string& name) {
  kf::BStr text(kf::platform::Utf8ToUtf16(name).c_str());
  if (!text) throw Failure("out of memory");
  return text;
}

kf::ComPtr<IMediaParams> NewTree() {
  kf::ComPtr<IMediaParams> tree;
  Check(CreateMediaParams(tree.Out()), "creating a parameter tree");
  return tree;
}

bool IsColour(const std::string& s) {
  if (s.size() != 7 || s[0] != '#') return false;
  for (size_t i = 1; i < 7; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// "#RRGGBB" as the tree stores colours: bytes red, green, blue, unused.
DWORD ColourValue(const std::string& s) {
  const auto rgb = static_cast<DWORD>(std::stoul(s.substr(1), nullptr, 16));
  const DWORD red = (rgb >> 16) & 0xFF, green = (rgb >> 8) & 0xFF, blue = rgb & 0xFF;
  return red | green << 8 | blue << 16;
}

std::string Resolve(const std::string& baseDir, const std::string& name) {
  std::filesystem::path path(name);
  if (path.is_relative() && !baseDir.empty()) path = std::filesystem::path(baseDir) / path;
  return path.lexically_normal().string();
}

// What the tree builder carries from entry to entry.
struct Reader {
  std::string baseDir;  // relative file names are taken from here
  // Stream files read so far, by device and inode: frames naming the same
  // file share one read-only copy of its bytes, each through its own clone.
  std::map<std::pair<dev_t, ino_t>, kf::ComPtr<IStream>> streams;
};

// The fd is closed on every path out.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

kf::ComPtr<IStream> StreamOfFile(Reader& reader, const std::string& path) {
  // Not blocking: a pipe or a device is refused below, never waited on.
  FileDescriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat status {};
  if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode))
    throw Failure("cannot read stream file " + path);
  const std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};
  auto known = reader.streams.find(identity);
  if (known == reader.streams.end()) {
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    if (size > kMaxStreamBytes) throw Failure("stream file too large: " + path);
    std::vector<char> bytes(static_cast<size_t>(size));
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t got = ::read(file.fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw Failure("cannot read stream file " + path);
      done += static_cast<size_t>(got);
    }
    kf::ComPtr<IStream> stream;
    Check(CreateReadOnlyMemoryStream(bytes.data(), bytes.size(), stream.Out()),
          "creating a memory stream");
    known = reader.streams.emplace(identity, std::move(stream)).first;
  }
  // The kept stream is never read, so every clone starts at the beginning.
  kf::ComPtr<IStream> clone;
  Check(known->second->Clone(clone.Out()), "creating a memory stream");
  return clone;
}

void FillTree(IMediaParams* tree, const json& object, Reader& reader, const std::string& where);

bool IsColour(const std::string& s);

// A known key with a value of the wrong kind would be ignored or misread by
// the plug-in without a word: refused here instead.
void CheckType(const std::string& key, const json& value, const std::string& path) {
  const char* wanted = nullptr;
  switch (TypeOfKey(key)) {
    case KeyType::Any: return;
    case KeyType::Integer:
      if (value.is_number_integer() || value.is_number_unsigned()) return;
      if (value.is_number_float() && std::isfinite(value.get<double>()) &&
          value.get<double>() == std::floor(value.get<double>()))
        return;
      wanted = "an integer";
      break;
    case KeyType::Boolean:
      if (value.is_boolean() || value.is_number_integer() || value.is_number_unsigned()) return;
      wanted = "true or false";
      break;
    case KeyType::Colour:
      if (value.is_string() && IsColour(value.get_ref<const std::string&>())) return;
      wanted = "a colour \"#RRGGBB\"";
      break;
    case KeyType::Text:
      if (value.is_string()) return;
      wanted = "a string";
      break;
  }
  throw Failure(path + " must be " + wanted);
}

void SetEntry(IMediaParams* tree, const std::string& key, const json& value, Reader& reader,
              const std::string& where) {
  const std::string path = where + "." + Shown(key);
  // The tree's names and strings end at a NUL: "Frame1\u0000" would stand
  // for "Frame1" and a file name would lose its tail without a word.
  if (key.find('\0') != std::string::npos)
    throw Failure(path + ": a name must not hold a NUL character");
  if (value.is_string() && value.get_ref<const std::string&>().find('\0') != std::string::npos)
    throw Failure(path + " must not hold a NUL character");
  // A frame the plug-in reads is a child tree; any other value would be
  // skipped and the frame silently lost.
  if (where == kSettings && FrameNumber(key) >= 0 &&
      !value.is_object() && !(value.is_array() && !value.empty()))
    throw Failure(path + " must be an object");
  const kf::BStr name = Name(key);
  if (!value.is_object() && !value.is_array()) CheckType(key, value, path);
  switch (value.type()) {
    case json::value_t::boolean:
      Check(tree->SetBool(name.Get(), -1, value.get<bool>() ? VARIANT_TRUE : VARIANT_FALSE), path);
      return;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      if (value.is_number_unsigned() &&
          value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        throw Failure(path + ": integer out of the 32-bit range");
      const auto n = value.get<int64_t>();
      if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
        throw Failure(path + ": integer out of the 32-bit range");
      Check(tree->SetLong(name.Get(), -1, static_cast<LONG>(n)), path);
      return;
    }
    case json::value_t::number_float:
      if (TypeOfKey(key) == KeyType::Integer) {
        const double v = value.get<double>();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
          throw Failure(path + ": integer out of the 32-bit range");
        Check(tree->SetLong(name.Get(), -1, static_cast<LONG>(v)), path);
        return;
      }
      Check(tree->SetDouble(name.Get(), -1, value.get<double>()), path);
      return;
    case json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (key == "Stream") {
        kf::ComPtr<IStream> stream = StreamOfFile(reader, Resolve(reader.baseDir, text));
        Check(tree->SetStream(name.Get(), -1, 1, stream.Get()), path);
      } else if (TypeOfKey(key) == KeyType::Colour) {
        // Only the colour keys: a file may well be named "#ABCDEF".
        Check(tree->SetColor(name.Get(), -1, ColourValue(text)), path);
      } else {
        const std::string stored = key == "FileName" ? Resolve(reader.baseDir, text) : text;
        const kf::BStr s = Name(stored);
        Check(tree->SetString(name.Get(), -1, s.Get()), path);
      }
      return;
    }
    case json::value_t::object: {
      if (TypeOfKey(key) != KeyType::Any) throw Failure(path + " must not be an object");
      kf::ComPtr<IMediaParams> child = NewTree();
      FillTree(child.Get(), value, reader, path);
      Check(tree->AddChild(name.Get(), -1, 1, child.Get()), path);
      return;
    }
    case json::value_t::array:
      for (const json& element : value) {
        if (!element.is_object()) throw Failure(path + ": arrays may hold only objects");
        SetEntry(tree, key, element, reader, where);
      }
      return;
    default:
      throw Failure(path + ": value of unsupported type");
  }
}

void FillTree(IMediaParams* tree, const json& object, Reader& reader, const std::string& where) {
  for (const auto& [key, value] : object.items()) SetEntry(tree, key, value, reader, where);
}

// One more than the highest frame number, for a description without
// "FramesCount". A number whose count would not fit the 32-bit count is
// refused rather than dropped.
LONG CountFrames(const json& settings) {
  int64_t count = 0;
  for (const auto& item : settings.items()) {
    const int64_t number = FrameNumber(item.key());
    if (number < 0) continue;
    if (number >= std::numeric_limits<LONG>::max())
      throw Failure(std::string(kSettings) + "." + Shown(item.key()) +
                    ": without \"FramesCount\" frame numbers go up to " +
                    std::to_string(std::numeric_limits<LONG>::max() - 1));
    count = std::max(count, number + 1);
  }
  return static_cast<LONG>(count);
}

// At most this many look-alike frame keys are named, each shortened to
// this many bytes, so that the message stays one short line.
constexpr size_t kLookalikesShown = 4;
constexpr size_t kLookalikeBytes = 24;

// A key starting with "Frame" in any case, other than "FramesCount".
bool LooksLikeFrame(const std::string& key) {
  static constexpr char kFrame[] = "frame";
  if (key.size() < 5 || key == "FramesCount") return false;
  for (size_t i = 0; i < 5; ++i)
    if (std::tolower(static_cast<unsigned char>(key[i])) != kFrame[i]) return false;
  return true;
}

// What the plug-in will read as frames: "FrameN" children with N below
// `count`, the count handed over; `given` tells whether the description set
// "FramesCount" itself.
FrameSummary SummarizeFrames(const json& settings, int64_t count, bool given) {
  FrameSummary summary;
  std::string shown;
  size_t listed = 0, more = 0;
  for (const auto& item : settings.items()) {
    const std::string& key = item.key();
    const int64_t number = FrameNumber(key);
    if (number >= 0 && number < count) {
      ++summary.counted;
      continue;
    }
    if (!LooksLikeFrame(key)) continue;
    if (listed == kLookalikesShown) {
      ++more;
      continue;
    }
    std::string part = key;
    if (part.size() > kLookalikeBytes) {
      size_t cut = kLookalikeBytes;
      // Never inside a UTF-8 sequence.
      while (cut > 0 && (static_cast<unsigned char>(part[cut]) & 0xC0) == 0x80) --cut;
      part = part.substr(0, cut) + "...";
    }
    shown += (listed > 0 ? ", " : "") + Shown(part);
    ++listed;
  }
  if (more > 0) shown += " and " + std::to_string(more) + " more";
  summary.lookalikes = shown;
  if (summary.counted == 0) {
    if (given && count <= 0)
      summary.whyNone = "\"FramesCount\" is " + std::to_string(count);
    else if (given)
      summary.whyNone = count == 1 ? "no key \"Frame0\""
                                   : "no key \"Frame0\" to \"Frame" + std::to_string(count - 1) +
                                         "\"";
    else
      summary.whyNone = "no key \"FrameN\", N decimal without leading zeros";
  }
  return summary;
}

// Nesting is capped before the text is parsed, so that nothing recurses
// over a deep one. A scan of its brackets outside strings: a parser callback
// would cost a pass over the enclosing object at every object's end, which
// makes a description of many frames quadratic to read.
void CheckNesting(const std::string& text) {
  int open = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // The outermost value is level 0.
      if (++open > kMaxDepth + 1)
        throw Failure("the description nests deeper than " + std::to_string(kMaxDepth) +
                      " levels");
    } else if ((c == '}' || c == ']') && open > 0) {
      --open;
    }
  }
}

double NumberField(const json& root, const char* key) {
  if (!root.contains(key)) throw Failure(std::string("missing \"") + key + "\"");
  if (!root[key].is_number()) throw Failure(std::string("\"") + key + "\" must be a number");
  return root[key].get<double>();
}

// The plug-in runs at its own ratio of the rate (thousandths, terms up to
// 1000); a rate that ratio misses would make every time and every count of
// pictures wrong, so it is refused before anything is opened.
void CheckFrameRate(double rate) {
  int32_t num = 0, den = 1;
  kf::plugin::RationalFrameRate(rate, &num, &den);
  const double kept = den > 0 ? static_cast<double>(num) / den : 0.0;
  if (kept > 0.0 && std::fabs(kept - rate) <= rate * 1e-3) return;
  char text[256];
  // Past 2^63 thousandths the plug-in's count of thousandths overflows and
  // its ratio comes out negative: no rate it would run at is worth naming.
  if (kept < 0.0)
    std::snprintf(text, sizeof text,
                  "\"FrameRate\" %.10g cannot be kept: it is beyond what the plug-in can "
                  "represent (its count of thousandths overflows); it keeps rates from 0.001 to "
                  "1000 to within 0.1%% (it counts whole thousandths)",
                  rate);
  else
    std::snprintf(text, sizeof text,
                  "\"FrameRate\" %.10g cannot be kept: the plug-in would run at %.10g frames "
                  "per second; it keeps rates from 0.001 to 1000 to within 0.1%% (it counts "
                  "whole thousandths)",
                  rate, kept);
  throw Failure(text);
}

int32_t SizeField(const json& root, const char* key) {
  const double v = NumberField(root, key);
  if (!(v >= 1.0 && v <= 65535.0) || v != std::floor(v))
    throw Failure(std::string("\"") + key + "\" must be an integer from 1 to 65535");
  return static_cast<int32_t>(v);
}

}  // namespace

std::string NoFrameMessage(const FrameSummary& frames, const std::string& why) {
  std::string text = "the description has no frame to render (" + why;
  if (!frames.lookalikes.empty()) text += "; not read as frames: " + frames.lookalikes;
  return text + ")";
}

bool BuildOpenTreeFromText(const std::string& jsonText, const std::string& baseDir,
                           IMediaParams** tree, OutputFormat* format, std::string* error,
                           FrameSummary* frames) {
  *tree = nullptr;
  try {
    CheckNesting(jsonText);
    const json root = json::parse(jsonText);
    if (!root.is_object()) throw Failure("the description must be one JSON object");
    OutputFormat out;
    out.frameRate = NumberField(root, "FrameRate");
    if (!std::isfinite(out.frameRate) || out.frameRate <= 0.0)
      throw Failure("\"FrameRate\" must be positive");
    CheckFrameRate(out.frameRate);
    out.width = SizeField(root, "Width");
    out.height = SizeField(root, "Height");
    const uint64_t frameBytes = uint64_t{4} * static_cast<uint64_t>(out.width) *
                                static_cast<uint64_t>(out.height);
    if (frameBytes > kMaxFrameBytes)
      throw Failure("an output frame of " + std::to_string(out.width) + " x " +
                    std::to_string(out.height) + " pixels takes " + std::to_string(frameBytes) +
                    " bytes, more than the limit of " + std::to_string(kMaxFrameBytes));
    if (!root.contains("ImagesSettings") || !root["ImagesSettings"].is_object())
      throw Failure("missing object \"ImagesSettings\"");
    const json& settingsJson = root["ImagesSettings"];

    kf::ComPtr<IMediaVideoFormat> videoFormat;
    Check(CreateMediaVideoFormat(videoFormat.Out()), "creating the video format");
    videoFormat->SetFrameRate(out.frameRate);
    videoFormat->SetWidth(out.width);
    videoFormat->SetHeight(out.height);

    kf::ComPtr<IMediaParams> settings = NewTree();
    Reader reader{baseDir, {}};
    FillTree(settings.Get(), settingsJson, reader, kSettings);
    const bool countGiven = settingsJson.contains("FramesCount");
    int64_t count = 0;
    if (!countGiven) {
      count = CountFrames(settingsJson);
      Check(settings->SetLong(Name("FramesCount").Get(), -1, static_cast<LONG>(count)),
            "FramesCount");
    } else if (settingsJson["FramesCount"].is_number()) {
      // Known to be a whole number in the 32-bit range by now.
      count = static_cast<int64_t>(settingsJson["FramesCount"].get<double>());
    }
    if (!settingsJson.contains("Profile")) {
      kf::ComPtr<IMediaParams> info = NewTree();
      Check(info->SetObject(Name("AVFormat").Get(), 0, 1, videoFormat.Get()), "AVFormat");
      kf::ComPtr<IMediaParams> profile = NewTree();
      Check(profile->SetLong(Name("ContainerType").Get(), -1, 151), "ContainerType");
      Check(profile->AddChild(Name("VideoStreamInfo").Get(), -1, 1, info.Get()), "VideoStreamInfo");
      Check(settings->AddChild(Name("Profile").Get(), -1, 1, profile.Get()), "Profile");
    }

    kf::ComPtr<IMediaParams> top = NewTree();
    Check(top->SetLong(Name("OperationMode").Get(), -1, 12), "OperationMode");
    Check(top->AddChild(Name("ImagesSettings").Get(), -1, 1, settings.Get()), "ImagesSettings");
    if (frames != nullptr) *frames = SummarizeFrames(settingsJson, count, countGiven);
    *tree = top.Detach();
    *format = out;
    return true;
  } catch (const json::exception& e) {
    *error = std::string("invalid JSON: ") + e.what();
  } catch (const std::exception& e) {
    *error = e.what();
  }
  return false;
}

bool BuildOpenTree(const std::string& jsonPath, IMediaParams** tree, OutputFormat* format,
                   std::string* error, FrameSummary* frames) {
  *tree = nullptr;
  // Only a regular file of sane size: a directory, a device or a pipe is
  // refused before it is opened or read.
  std::error_code ec;
  const auto status = std::filesystem::status(jsonPath, ec);
  if (ec || !std::filesystem::exists(status)) {
    *error = "cannot read " + jsonPath;
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *error = jsonPath + " is not a regular file";
    return false;
  }
  const std::uintmax_t size = std::filesystem::file_size(jsonPath, ec);
  if (ec || size > kMaxDescriptionBytes) {
    *error = ec ? "cannot read " + jsonPath
                : jsonPath + " is larger than " + std::to_string(kMaxDescriptionBytes) + " bytes";
    return false;
  }
  std::string text;
  try {
    std::ifstream in(jsonPath, std::ios::binary);
    if (!in) {
      *error = "cannot read " + jsonPath;
      return false;
    }
    text.resize(static_cast<size_t>(size));
    in.read(text.data(), static_cast<std::streamsize>(size));
    // The file may have shrunk since its size was taken; what arrived is all.
    text.resize(static_cast<size_t>(in.gcount()));
    if (in.bad()) {
      *error = "cannot read " + jsonPath;
      return false;
    }
  } catch (const std::exception&) {
    *error = "cannot read " + jsonPath;
    return false;
  }
  const std::string baseDir = std::filesystem::path(jsonPath).parent_path().string();
  return BuildOpenTreeFromText(text, baseDir, tree, format, error, frames);
}

}  // namespace kf::host
