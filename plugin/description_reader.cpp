// Reads the animation description ("ImagesSettings") into frame records.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com_ptr.h"
#include "plugin/video_track.h"

namespace kf::plugin {

namespace {

// The keys of a frame's child tree, read in this order.
enum FrameKey {
  KeyVisible,
  KeyFileName,
  KeyHasAlfaChannel,
  KeyFrameType,
  KeyDuration,
  KeyDrawPosX,
  KeyDrawPosY,
  KeyDrawSizeCX,
  KeyDrawSizeCY,
  KeyImageSizeCX,
  KeyImageSizeCY,
  KeyModeFrame,
  KeyStretched,
  KeyFillBackground,
  KeyBackgroundColor,
  KeySceneFillBackground,
  KeySceneBackgroundColor,
  KeyObjectInStream,
  KeyStream,
  KeyCount
};

// Indexed by FrameKey, so the order must match the enum.
constexpr const char16_t* kFrameKeyNames[KeyCount] = {
    u"Visible",        u"FileName",           u"HasAlfaChannel",      u"FrameType",
    u"Duration",       u"DrawPosX",           u"DrawPosY",            u"DrawSizeCX",
    u"DrawSizeCY",     u"ImageSizeCX",        u"ImageSizeCY",         u"ModeFrame",
    u"Stretched",      u"FillBackground",     u"BackgroundColor",     u"SceneFillBackground",
    u"SceneBackgroundColor", u"ObjectInStream", u"Stream",
};

struct KeyNames {
  BStr names[KeyCount];
  // Stops with false at the first name that cannot be made.
  bool Make() {
    for (int k = 0; k < KeyCount; ++k) {
      names[k] = BStr(kFrameKeyNames[k]);
      if (!names[k]) return false;
    }
    return true;
  }
  BSTR operator[](FrameKey k) const { return names[k].Get(); }
};

// UTF-16 (with surrogate pairs) to the wide characters file names use here.
std::wstring WideFromUtf16(const char16_t* text, unsigned length) {
  std::wstring out;
  out.reserve(length);
  for (unsigned i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner becomes U+FFFD.
      c = 0xFFFD;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  return out;
}

void ReadBool(IMediaParams* tree, BSTR name, int32_t& field) {
  // The field's value is passed in and the call's result is ignored, so the field keeps its value
  // unless the call writes one.
  VARIANT_BOOL value = field != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  tree->GetBool(name, -1, &value);
  // Any nonzero result, including VARIANT_TRUE (-1), is stored as 1.
  field = value != 0 ? 1 : 0;
}

void ReadLong(IMediaParams* tree, BSTR name, int32_t& field) {
  LONG value = field;
  tree->GetLong(name, -1, &value);
  field = value;
}

void ReadColor(IMediaParams* tree, BSTR name, uint32_t& field) {
  DWORD value = field;
  tree->GetColor(name, -1, &value);
  field = value;
}

void ReadFrame(IMediaParams* tree, const KeyNames& keys, CFrameItem& item) {
  ReadBool(tree, keys[KeyVisible], item.Visible);
  BSTR name = nullptr;
  tree->GetString(keys[KeyFileName], -1, &name);
  // An empty name leaves FileName as it was; the string is freed after conversion.
  if (name != nullptr) {
    const unsigned length = SysStringLen(name);
    if (length != 0) item.FileName = WideFromUtf16(name, length);
    SysFreeString(name);
  }
  ReadBool(tree, keys[KeyHasAlfaChannel], item.HasAlfaChannel);
  ReadLong(tree, keys[KeyFrameType], item.FrameType);
  ReadLong(tree, keys[KeyDuration], item.Duration);
  ReadLong(tree, keys[KeyDrawPosX], item.DrawPosX);
  ReadLong(tree, keys[KeyDrawPosY], item.DrawPosY);
  ReadLong(tree, keys[KeyDrawSizeCX], item.DrawSizeCX);
  ReadLong(tree, keys[KeyDrawSizeCY], item.DrawSizeCY);
  ReadLong(tree, keys[KeyImageSizeCX], item.ImageSizeCX);
  ReadLong(tree, keys[KeyImageSizeCY], item.ImageSizeCY);
  ReadLong(tree, keys[KeyModeFrame], item.ModeFrame);
  ReadBool(tree, keys[KeyStretched], item.Stretched);
  ReadBool(tree, keys[KeyFillBackground], item.FillBackground);
  ReadColor(tree, keys[KeyBackgroundColor], item.BackgroundColor);
  ReadBool(tree, keys[KeySceneFillBackground], item.SceneFillBackground);
  ReadColor(tree, keys[KeySceneBackgroundColor], item.SceneBackgroundColor);
  ReadBool(tree, keys[KeyObjectInStream], item.ObjectInStream);
  // The stream is asked for only when the frame says its object is in a stream.
  if (item.ObjectInStream != 0) {
    IStream* stream = nullptr;
    tree->GetStream(keys[KeyStream], -1, 1, &stream);
    item.Stream = stream;
  }
}

// Indices i with a child "Frame%i" (decimal, no leading zeros) below count,
// in increasing order, found from the tree's names. False when the tree
// cannot list its names.
bool PresentFrameIndices(IMediaParams* settings, LONG count, std::vector<LONG>& out) {
  LONG names = 0;
  if (FAILED(settings->NameCount(&names))) return false;
  for (LONG position = 0; position < names; ++position) {
    BStr name;
    if (FAILED(settings->GetName(position, name.Out())) || !name) continue;
    const std::u16string_view text(name.Get(), name.Length());
    // "Frame" followed by 1 to 10 characters; ten digits stay far inside int64_t.
    if (text.size() < 6 || text.size() > 15 || text.substr(0, 5) != u"Frame") continue;
    const std::u16string_view digits = text.substr(5);
    // Leading zeros are refused because "Frame%i" never produces them.
    if (digits.size() > 1 && digits[0] == u'0') continue;
    int64_t value = 0;
    bool ok = true;
    for (char16_t c : digits) {
      if (c < u'0' || c > u'9') {
        ok = false;
        break;
      }
      value = value * 10 + (c - u'0');
    }
    // Values are kept only below count, so the LONG cast cannot overflow.
    if (ok && value < count) out.push_back(static_cast<LONG>(value));
  }
  std::sort(out.begin(), out.end());
  // Sorting and deduplicating visits each index once in ascending order, as the direct scan does.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return true;
}

// Above this frame count the reader visits only the children the tree holds
// instead of asking for every index: a hostile count of 2^31 - 1 would
// otherwise take minutes.
constexpr LONG kDirectScanLimit = 1 << 16;

// Milliseconds of a number of frame periods; negative durations never reach
// here, and the sum is 64-bit so no count wraps.
double PeriodsToMilliseconds(int64_t periods, double frameRate) {
  // For example, 3 periods at 25 frames per second give 3000 / 25 = 120 ms.
  return static_cast<double>(periods * 1000) / frameRate;
}

}  // namespace

MediaErrorCode CVideoTrack::LoadDescription(IMediaParams* settings) {
  if (outputFormat == nullptr)
    return FAILED(outputFormatResult) ? outputFormatResult : MediaMemoryError;
  // Without a usable rate and size no frame time or picture can be formed.
  if (!std::isfinite(frameRate) || frameRate <= 0.0 || width <= 0 || height <= 0) {
    Close();
    return MediaInvalidArgument;
  }
  KeyNames keys;
  BStr framesCountName(u"FramesCount");
  if (!keys.Make() || !framesCountName) return E_OUTOFMEMORY;

  // The track is marked open and earlier records are dropped before anything is read.
  opened = 1;
  ClearRecords();
  LONG count = 0;
  // With no settings the count stays 0 and no child is requested.
  if (settings != nullptr) settings->GetLong(framesCountName.Get(), -1, &count);

  hasTransparent = false;
  framePeriodSum = 0;
  bool keyTransparent = false;
  int32_t keyIndex = 0;
  try {
    std::vector<LONG> present;
    // The name scan is used only above the limit; if listing fails, every index is asked for
    // directly.
    const bool sparse =
        count > kDirectScanLimit && settings != nullptr && PresentFrameIndices(settings, count, present);
    const LONG steps = sparse ? static_cast<LONG>(present.size()) : count;
    for (LONG step = 0; step < steps; ++step) {
      const LONG i = sparse ? present[step] : step;
      char16_t childName[24];
      char narrow[24];
      // For i = 12 this gives "Frame12" (length 7); the copy includes the terminating zero.
      const int length = std::snprintf(narrow, sizeof narrow, "Frame%i", static_cast<int>(i));
      for (int c = 0; c <= length; ++c) childName[c] = static_cast<char16_t>(narrow[c]);
      BStr name(childName);
      if (!name) throw std::bad_alloc();
      ComPtr<IMediaParams> child;
      settings->GetChild(name.Get(), -1, 1, child.Out());
      // A missing child leaves no record, so record index r can differ from i.
      if (!child) continue;

      frames.push_back(std::make_unique<CFrameItem>());
      const int32_t r = static_cast<int32_t>(frames.size() - 1);
      CFrameItem& item = *frames.back();
      ReadFrame(child.Get(), keys, item);
      // A record read for index 0 is always a key frame.
      if (i == 0) item.FrameType = 1;

      FitFrameRect(item);
      bool transparent = FrameLeavesTransparency(item, width, height);
      if (item.FrameType == 1) {
        keyTransparent = transparent;
        keyFrames.push_back(r);
        keyIndex = r;
      } else {
        // A non-key frame counts as transparent only if its key frame was.
        transparent = transparent && keyTransparent;
      }
      // keyIndex is the record index of the latest key frame, or 0 before any key frame.
      item.keyFrameIndex = keyIndex;
      hasTransparent = hasTransparent || transparent;
      // Negative durations add nothing. For example, durations 2, -1 and 3 at 25 frames per second
      // start at 0, 80 and 80 ms.
      item.startTime = PeriodsToMilliseconds(framePeriodSum, frameRate);
      framePeriodSum += std::max(item.Duration, 0);
    }
  } catch (const std::bad_alloc&) {
    Close();
    return E_OUTOFMEMORY;
  }
  totalDuration = PeriodsToMilliseconds(framePeriodSum, frameRate);
  nextFrame = 0;
  currentTime = 0.0;

  // Bits per millisecond over the whole animation; 0 for an empty one.
  int64_t bitRate = 0;
  if (totalDuration > 0.0) {
    // Uses the described count, not the records read. For example, 640 x 480 x 10 x 32 =
    // 98,304,000 bits over 400 ms gives 245,760.
    const double bits = static_cast<double>(int64_t{width} * height) * count * 32.0;
    const double rate = std::trunc(bits / totalDuration);
    // The value is clamped before conversion because an out-of-range double cannot be converted to
    // int64_t.
    bitRate = rate >= 9.2e18 ? INT64_MAX : rate <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(rate);
  }
  outputFormat->SetCompression(0x20504D42);  // "BMP "
  outputFormat->SetFormatType(14);
  outputFormat->SetBitRate(bitRate);
  outputFormat->SetWidth(width);
  outputFormat->SetHeight(height);
  outputFormat->SetFormatFlags(static_cast<LONG>(0x8000001Cu));
  outputFormat->SetAlpha(hasTransparent ? VARIANT_TRUE : VARIANT_FALSE);
  outputFormat->SetFormatOption(0);
  return MediaSuccess;
}

}  // namespace kf::plugin
