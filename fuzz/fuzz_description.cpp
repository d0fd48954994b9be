// libFuzzer target: the animation description reader and the frame
// composer. The bytes build an "ImagesSettings" parameter tree (any key of
// a frame with a value of any type, in-memory pictures taken from the input)
// and a short list of reads, seeks and skips run through a video track.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/objects/host_objects.h"
#include "platform/com_ptr.h"
#include "platform/stream.h"
#include "plugin/video_track.h"

namespace {

// Bytes reads the input front to back and never fails. Once the input is used up, every read
// returns zero, so a short input still builds a whole tree and reaches the track.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return pos_ >= size_; }
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t U16() { return U8() | uint32_t{U8()} << 8; }
  uint32_t U32() { return U16() | U16() << 16; }
  // The 64 input bits are copied straight into the double, so NaN, infinities and subnormal values
  // all reach the setters and the track.
  double F64() {
    const uint64_t bits = U32() | uint64_t{U32()} << 32;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // Up to `n` bytes of the input.
  std::vector<uint8_t> Take(size_t n) {
    // n is cut to the bytes still left. A position already past the end counts as zero bytes left,
    // so the copy never reaches beyond data_.
    n = std::min(n, size_ - std::min(pos_, size_));
    std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// These are the frame keys a fuzz byte chooses between by taking the byte modulo kFrameKeyCount.
const char16_t* const kFrameKeys[] = {
    u"Visible",     u"FileName",        u"HasAlfaChannel", u"FrameType",
    u"Duration",    u"DrawPosX",        u"DrawPosY",       u"DrawSizeCX",
    u"DrawSizeCY",  u"ImageSizeCX",     u"ImageSizeCY",    u"ModeFrame",
    u"Stretched",   u"FillBackground",  u"BackgroundColor", u"SceneFillBackground",
    u"SceneBackgroundColor", u"ObjectInStream", u"Stream",
};
constexpr int kFrameKeyCount = sizeof kFrameKeys / sizeof kFrameKeys[0];

// A 24-bit bottom-up BMP of 5 x 3 pixels, written here so the in-memory and
// on-disk pictures decode for real.
std::vector<uint8_t> SmallBmp() {
  // Each BMP row is padded to a multiple of 4 bytes. With w = 5, that is 15 bytes rounded up to
  // 16, so the file is 54 + 16 * 3 = 102 bytes long.
  const int w = 5, h = 3, row = (w * 3 + 3) & ~3;
  std::vector<uint8_t> b(54 + row * h, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  // The header holds the file size at offset 2 and the pixel offset 54 at offset 10. It then has
  // the 40-byte info header size, the width and the height at 14, 18 and 22, one plane at 26, and
  // 24 bits per pixel at 28. A positive height means the rows are stored bottom-up.
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  b[26] = 1;
  b[28] = 24;
  // Each byte is 40x + 70c + y truncated to 8 bits. For example, x = 4, c = 2, y = 2 gives 302,
  // which is stored as 46.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) b[54 + y * row + x * 3 + c] = static_cast<uint8_t>(40 * x + 70 * c + y);
  return b;
}

// LLVMFuzzerInitialize sets this path once, and the string case of SetValue reads it.
std::string g_picturePath;

kf::BStr Key(const char16_t* name) { return kf::BStr(name); }

// Sizes and positions: mostly near the output, sometimes extreme.
int32_t Coordinate(Bytes& in) {
  static const int32_t kExtremes[] = {INT32_MIN, INT32_MIN + 1, -1, 0, INT32_MAX, INT32_MAX - 1, 4096};
  const uint8_t kind = in.U8();
  if (kind < 16) return kExtremes[kind % 7];
  return static_cast<int32_t>(in.U8()) - 64;
}

// The type of the value comes from one byte taken modulo 9, and every setter is called with index
// -1. depth limits how far case 7 nests child trees.
void SetValue(Bytes& in, IMediaParams* tree, const char16_t* name, int depth) {
  kf::BStr key = Key(name);
  switch (in.U8() % 9) {
    case 0: tree->SetLong(key.Get(), -1, Coordinate(in)); break;
    case 1: tree->SetLong(key.Get(), -1, static_cast<int32_t>(in.U32())); break;
    case 2: tree->SetBool(key.Get(), -1, (in.U8() & 1) ? VARIANT_TRUE : VARIANT_FALSE); break;
    case 3: tree->SetDouble(key.Get(), -1, in.F64()); break;
    case 4: tree->SetColor(key.Get(), -1, in.U32()); break;
    case 5: {
      static const char16_t* const kNames[] = {u"", u"missing.bmp", u"/", u"/dev/null"};
      const uint8_t pick = in.U8();
      std::u16string text;
      // Half of the pick values name the real BMP on disk. A quarter use one of the fixed names.
      // The rest use up to 15 raw input bytes, each widened to one char16_t.
      if (pick < 128) {
        text = std::u16string(g_picturePath.begin(), g_picturePath.end());
      } else if (pick < 192) {
        text = kNames[pick % 4];
      } else {
        for (uint8_t c : in.Take(in.U8() % 16)) text.push_back(c);
      }
      kf::BStr value(text.c_str());
      tree->SetString(key.Get(), -1, value.Get());
      break;
    }
    case 6: {
      // A picture: the small BMP, or bytes of the input as they come.
      std::vector<uint8_t> bytes = (in.U8() & 1) ? SmallBmp() : in.Take(in.U16() % 2048);
      // In a quarter of cases one byte of the picture is flipped by XOR, so a nearly valid BMP
      // reaches the decoder.
      if (!bytes.empty() && (in.U8() & 3) == 0) bytes[in.U16() % bytes.size()] ^= in.U8();
      kf::ComPtr<IStream> stream;
      // The stream is only stored when the memory stream was created. On failure the key is simply
      // left unset.
      if (CreateMemoryStream(bytes.data(), bytes.size(), stream.Out()) == S_OK)
        tree->SetStream(key.Get(), -1, 1, stream.Get());
      break;
    }
    case 7: {
      // Frames call SetValue with depth 0, so their children are built at depth 1 and
      // grandchildren at depth 2, which takes no further children. FramesCount starts at depth 1,
      // so it can hold one level of children.
      if (depth > 1) break;
      kf::ComPtr<IMediaParams> child;
      if (kf::host::CreateMediaParams(child.Out()) != S_OK) break;
      const int n = in.U8() % 4;
      for (int i = 0; i < n; ++i) SetValue(in, child.Get(), kFrameKeys[in.U8() % kFrameKeyCount], depth + 1);
      tree->SetChild(key.Get(), -1, 1, child.Get());
      break;
    }
    // The default case covers selector 8. A 32-bit value shifted left by up to 39 bits reaches
    // 64-bit values beyond the 32-bit range.
    default: tree->SetInt64(key.Get(), -1, static_cast<int64_t>(in.U32()) << (in.U8() % 40)); break;
  }
}

}  // namespace

// This runs once before any input. If host class registration or writing the BMP into a fresh
// temporary directory fails, the process aborts, because the file-name case needs that file.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (FAILED(kf::host::RegisterHostClasses())) std::abort();
  char dir[] = "/tmp/kf-fuzz-description-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  g_picturePath = std::string(dir) + "/picture.bmp";
  const std::vector<uint8_t> bmp = SmallBmp();
  FILE* f = std::fopen(g_picturePath.c_str(), "wb");
  if (!f || std::fwrite(bmp.data(), 1, bmp.size(), f) != bmp.size()) std::abort();
  std::fclose(f);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  // Zero and negative rates are included so that the track sees frame rates it cannot use.
  static const double kRates[] = {25.0, 10.0, 30000.0 / 1001.0, 1.0, 0.5, 1000.0, 0.0, -5.0};
  const uint8_t rateByte = in.U8();
  const double rate = rateByte < 240 ? kRates[rateByte % 8] : in.F64();
  // The width is normally 1 to 48. When rateByte is 239, it shifts to -8 through 39, so zero and
  // negative widths also occur.
  const int32_t width = static_cast<int32_t>(in.U8() % 48) + (rateByte == 239 ? -8 : 1);
  const int32_t height = static_cast<int32_t>(in.U8() % 48) + 1;

  kf::ComPtr<IMediaParams> settings;
  if (kf::host::CreateMediaParams(settings.Out()) != S_OK) return 0;
  const uint8_t countByte = in.U8();
  // Bytes below 200 give FramesCount a value from -1 to 10. Bytes 200 to 219 give it a value of
  // any type. Bytes from 220 up leave FramesCount unset.
  if (countByte < 200) {
    kf::BStr key = Key(u"FramesCount");
    settings->SetLong(key.Get(), -1, static_cast<int32_t>(countByte % 12) - 1);
  } else if (countByte < 220) {
    SetValue(in, settings.Get(), u"FramesCount", 1);
  }
  const int frames = in.U8() % 10;
  for (int f = 0; f < frames && !in.Empty(); ++f) {
    kf::ComPtr<IMediaParams> frame;
    if (kf::host::CreateMediaParams(frame.Out()) != S_OK) return 0;
    const int entries = in.U8() % 24;
    for (int e = 0; e < entries; ++e) SetValue(in, frame.Get(), kFrameKeys[in.U8() % kFrameKeyCount], 0);
    // The key is "Frame" plus the digit of f, which runs from 0 to 8. A selector byte of 11 modulo
    // 12 renames the frame to Frame9, so a key can repeat or skip a number.
    const std::u16string name = u"Frame" + std::u16string(1, u'0' + (in.U8() % 12 == 11 ? 9 : f));
    kf::BStr key = Key(name.c_str());
    settings->SetChild(key.Get(), -1, 1, frame.Get());
  }

  kf::plugin::CVideoTrack track;
  kf::ComPtr<IMediaVideoFormat> format;
  if (kf::host::CreateMediaVideoFormat(format.Out()) != S_OK) return 0;
  format->SetFrameRate(rate);
  format->SetWidth(width);
  format->SetHeight(height);
  track.SetFormat(format.Get());
  // A description the track refuses ends the input here, with no reads.
  if (track.LoadDescription(settings.Get()) != 0) return 0;

  // Reads, seeks and skips; a bounded number of samples per input.
  for (int op = 0; op < 48; ++op) {
    // Once the input is used up, kind stays 0, so only reads follow.
    const uint8_t kind = in.Empty() ? 0 : in.U8();
    if (kind < 170) {
      kf::ComPtr<IMediaData> sample;
      // A failed or empty read ends the loop only once the input is used up. While bytes remain,
      // the later seeks and skips still run.
      if (track.Read(sample.Out()) != 0 || !sample) {
        if (in.Empty()) break;
      }
    } else if (kind < 215) {
      // A signed 16-bit value times 8 gives seek times from -262144 to 262136. The skip below uses
      // a factor of 4 over the same input range.
      track.Seek(static_cast<double>(static_cast<int16_t>(in.U16())) * 8.0);
    } else if (kind < 250) {
      track.Skip(static_cast<double>(static_cast<int16_t>(in.U16())) * 4.0);
    } else {
      track.Seek(in.F64());
    }
  }
  return 0;
}
