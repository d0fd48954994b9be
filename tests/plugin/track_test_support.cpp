/*
 * Builds host parameter trees and video formats through the host's factory calls, reads back a
 * sample's time, duration, transparency flag and pixels, and writes 32-bit BMP files to the test's
 * temporary folder. It also holds a fake scaling engine. NearestFakeEngine installs the fake table
 * of calls on construction, keeps the table it replaced and puts that back on destruction. Inside
 * the fake, FakeQuerySizes reports room for a FakeSpec, FakeInit fills that room with the two
 * sizes, and FakeResize reads them back, counting its calls in g_scales.
 */
#include "tests/plugin/track_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "plugin/resize_front.h"

namespace kf::plugin::testing {

void EnsureHostClasses() { ASSERT_EQ(kf::host::RegisterHostClasses(), S_OK); }

ComPtr<IMediaParams> NewTree() {
  ComPtr<IMediaParams> tree;
  EXPECT_EQ(kf::host::CreateMediaParams(tree.Out()), S_OK);
  return tree;
}

// An ASSERT failing in these void helpers returns only from the helper, so the calling test goes
// on and must not rely on the value having been set.
void SetLong(IMediaParams* tree, const char16_t* name, int32_t value) {
  BStr key(name);
  ASSERT_EQ(tree->SetLong(key.Get(), -1, value), S_OK);
}

void SetBool(IMediaParams* tree, const char16_t* name, bool value) {
  BStr key(name);
  ASSERT_EQ(tree->SetBool(key.Get(), -1, value ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
}

void SetColor(IMediaParams* tree, const char16_t* name, uint32_t rgb) {
  BStr key(name);
  ASSERT_EQ(tree->SetColor(key.Get(), -1, rgb), S_OK);
}

void SetString(IMediaParams* tree, const char16_t* name, const std::u16string& value) {
  BStr key(name);
  BStr text(value.c_str());
  ASSERT_EQ(tree->SetString(key.Get(), -1, text.Get()), S_OK);
}

void SetStream(IMediaParams* tree, const char16_t* name, IStream* stream) {
  BStr key(name);
  ASSERT_EQ(tree->SetStream(key.Get(), -1, 1, stream), S_OK);
}

void AddFrame(IMediaParams* settings, int index, IMediaParams* frame) {
  // Index 0 gives the child name "Frame0"; ToU16 widens byte by byte, so the name must stay ASCII.
  const std::u16string name = ToU16("Frame" + std::to_string(index));
  BStr key(name.c_str());
  ASSERT_EQ(settings->SetChild(key.Get(), -1, 1, frame), S_OK);
}

ComPtr<IMediaVideoFormat> NewFormat(double rate, int32_t width, int32_t height) {
  ComPtr<IMediaVideoFormat> format;
  EXPECT_EQ(kf::host::CreateMediaVideoFormat(format.Out()), S_OK);
  format->SetFrameRate(rate);
  format->SetWidth(width);
  format->SetHeight(height);
  return format;
}

void ApplyFormat(CVideoTrack& track, double rate, int32_t width, int32_t height) {
  ComPtr<IMediaVideoFormat> format = NewFormat(rate, width, height);
  ASSERT_EQ(track.SetFormat(format.Get()), 0);
}

double SampleTime(IMediaData* data) {
  // Starts at -1 so that a GetTime leaving the value untouched shows as -1 rather than as garbage.
  double t = -1.0;
  data->GetTime(&t);
  return t;
}

double SampleDuration(IMediaData* data) {
  double d = -1.0;
  data->GetDuration(&d);
  return d;
}

bool SampleTransparent(IMediaData* data) {
  ComPtr<IMediaVideoSample> sample;
  EXPECT_EQ(sample.QueryFrom(data), S_OK);
  LONG flags = 0;
  sample->GetAttribute(MEDIA_SAMPLE_ATTRIBUTE_FLAGS, &flags);
  return (flags & MEDIA_SAMPLE_FLAG_TRANSPARENT) != 0;
}

std::vector<uint32_t> SamplePixels(IMediaData* data, int32_t width, int32_t height) {
  ComPtr<IMediaVideoSample> sample;
  EXPECT_EQ(sample.QueryFrom(data), S_OK);
  BYTE* buffer = nullptr;
  LONG stride = 0;
  sample->GetBuffer(0, &buffer);
  sample->GetStride(0, &stride);
  std::vector<uint32_t> out;
  // A sample without a buffer gives an empty vector; the composing tests turn that into a size
  // mismatch or "no sample".
  if (buffer == nullptr) return out;
  // Positive stride: the address is the bottom row; negative: the top row.
  const BYTE* top = stride > 0 ? buffer + static_cast<intptr_t>(stride) * (height - 1) : buffer;
  // Example with height 3 and stride 16: top is buffer + 32 and down is -16, so rows 0, 1 and 2
  // are read from buffer + 32, + 16 and + 0.
  const intptr_t down = stride > 0 ? -static_cast<intptr_t>(stride) : stride;
  out.resize(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(&out[static_cast<size_t>(y) * width], top + down * y, static_cast<size_t>(width) * 4);
  return out;
}

std::vector<uint8_t> MakeBmp32(int32_t width, int32_t height, const std::vector<uint32_t>& pixels) {
  // Computed in int before the cast: 9 x 7 gives 252 bytes.
  const uint32_t dataBytes = static_cast<uint32_t>(width * height * 4);
  // 54 is the 14-byte file header plus the 40-byte info header; the pixels follow at once.
  std::vector<uint8_t> out(54 + dataBytes, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  // Written as two little-endian halves, low half first, as BMP fields are stored.
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  out[0] = 'B';
  out[1] = 'M';
  // The file size goes at offset 2 and the pixel data's offset at 10; the 40 at 14 is the info
  // header's size.
  put32(2, 54 + dataBytes);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));  // bottom row first
  put16(26, 1);
  // 32 bits per pixel with one plane; compression at offset 30 stays 0 from the zero fill, so the
  // file is uncompressed.
  put16(28, 32);
  put32(34, dataBytes);
  for (int32_t y = 0; y < height; ++y) {
    // Flips rows: with height 7, the first row in the file is source row 6, matching the positive
    // height.
    const int32_t srcRow = height - 1 - y;
    for (int32_t x = 0; x < width; ++x)
      put32(54 + (static_cast<size_t>(y) * width + x) * 4, pixels[static_cast<size_t>(srcRow) * width + x]);
  }
  return out;
}

std::string WriteTempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  // The "kf_track_" prefix and the caller's name form the path, so writing the same name again
  // overwrites the earlier file.
  const std::string path = ::testing::TempDir() + "kf_track_" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  // Non-fatal: on a failed open the path is still returned, and short writes go unchecked.
  EXPECT_NE(f, nullptr);
  if (f != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

std::u16string ToU16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

namespace {

// Lives in the spec buffer sized by FakeQuerySizes and filled by FakeInit.
struct FakeSpec {
  EngineSize src;
  EngineSize dst;
};

// Counts FakeResize calls; NearestFakeEngine's constructor resets it to zero.
std::atomic<int> g_scales{0};

// The spec size must be sizeof(FakeSpec) because FakeInit writes one there. The init and work
// sizes of 16 only need to be positive, since no fake call touches those buffers.
EngineStatus FakeQuerySizes(EngineSize, EngineSize, int32_t, int32_t, int32_t* specSize, int32_t* initSize) {
  *specSize = sizeof(FakeSpec);
  *initSize = 16;
  return 0;
}

EngineStatus FakeQueryWorkSize(const void*, EngineSize, int32_t, int32_t* workSize) {
  *workSize = 16;
  return 0;
}

// Every tile reads from the whole source.
EngineStatus FakeSourceRegion(const void* spec, EnginePoint, EngineSize, EnginePoint* offset,
                              EngineSize* size) {
  *offset = EnginePoint{0, 0};
  *size = static_cast<const FakeSpec*>(spec)->src;
  return 0;
}

// Fails with -6 when either size is empty and -7 when the source is below the mode's minimum. For
// linear, minimum 2, a 1-pixel-wide source gets -7.
EngineStatus FakeInit(EngineSize src, EngineSize dst, void* spec, int32_t minimum) {
  if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0) return -6;
  if (src.width < minimum || src.height < minimum) return -7;
  *static_cast<FakeSpec*>(spec) = FakeSpec{src, dst};
  return 0;
}

EngineStatus FakeInitNearest(EngineSize s, EngineSize d, void* spec) { return FakeInit(s, d, spec, 1); }
EngineStatus FakeInitLinear(EngineSize s, EngineSize d, void* spec) { return FakeInit(s, d, spec, 2); }
EngineStatus FakeInitCubic(EngineSize s, EngineSize d, float, float, void* spec, void*) {
  return FakeInit(s, d, spec, 4);
}
EngineStatus FakeInitLanczos(EngineSize s, EngineSize d, int32_t, void* spec, void*) {
  return FakeInit(s, d, spec, 6);
}
EngineStatus FakeInitAA(EngineSize s, EngineSize d, void* spec, void*) { return FakeInit(s, d, spec, 1); }
EngineStatus FakeInitCubicAA(EngineSize s, EngineSize d, float, float, void* spec, void*) {
  return FakeInit(s, d, spec, 1);
}
EngineStatus FakeInitLanczosAA(EngineSize s, EngineSize d, int32_t, void* spec, void*) {
  return FakeInit(s, d, spec, 1);
}

// The tile at `offset` of the whole result, written from `dst` on.
EngineStatus FakeResize(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                        EnginePoint offset, EngineSize tile, const void* spec) {
  const FakeSpec& s = *static_cast<const FakeSpec*>(spec);
  // Clips the tile to the destination's remaining rows: destination height 12, offset.y 10 and
  // tile height 8 give 2 rows.
  const int32_t rows = std::min(tile.height, s.dst.height - offset.y);
  const int32_t columns = std::min(tile.width, s.dst.width - offset.x);
  for (int32_t y = 0; y < rows; ++y) {
    // The 64-bit product keeps large sizes from overflowing. Destination row 5 of 12 taken from 7
    // source rows gives 35 / 12 = source row 2.
    const int32_t sy = static_cast<int32_t>(int64_t{offset.y + y} * s.src.height / s.dst.height);
    for (int32_t x = 0; x < columns; ++x) {
      const int32_t sx = static_cast<int32_t>(int64_t{offset.x + x} * s.src.width / s.dst.width);
      std::memcpy(dst + static_cast<intptr_t>(y) * dstStep + x * 4,
                  src + static_cast<intptr_t>(sy) * srcStep + sx * 4, 4);
    }
  }
  ++g_scales;
  return 0;
}

// Each adapter drops the arguments a nearest copy needs no use for, such as the border values and
// the work buffer.
EngineStatus FakePlain(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                       EnginePoint offset, EngineSize tile, const void* spec, void*) {
  return FakeResize(src, srcStep, dst, dstStep, offset, tile, spec);
}
EngineStatus FakeBordered(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                          EnginePoint offset, EngineSize tile, int32_t, const uint8_t*,
                          const void* spec, void*) {
  return FakeResize(src, srcStep, dst, dstStep, offset, tile, spec);
}

// Every column of the fake alike: the wanted tile itself.
EngineStatus FakeWholePictureTile(const void*, EngineRect wanted, EngineRect* tile) {
  *tile = wanted;
  return 0;
}

// Aggregate initialisation is positional, so this order must follow the declared order of
// ResizeEngineCalls' fields.
const ResizeEngineCalls kFakeCalls = {
    FakeQuerySizes, FakeQueryWorkSize, FakeSourceRegion, FakeInitNearest, FakeInitLinear,
    FakeInitCubic,  FakeInitLanczos,   FakeInitNearest,  FakePlain,       FakeBordered,
    FakeBordered,   FakeBordered,      FakePlain,        FakeInitAA,      FakeInitCubicAA,
    FakeInitLanczosAA, FakeBordered,   FakeWholePictureTile,
};

}  // namespace

// Holds whatever table was installed before, so that nested engines restore one another in reverse
// order of construction.
NearestFakeEngine::NearestFakeEngine() : previous_(SetResizeEngineCalls(&kFakeCalls)) { g_scales = 0; }
// Copying is deleted, so the previous table is put back exactly once.
NearestFakeEngine::~NearestFakeEngine() { SetResizeEngineCalls(static_cast<const ResizeEngineCalls*>(previous_)); }
int NearestFakeEngine::scales() const { return g_scales; }

}  // namespace kf::plugin::testing
