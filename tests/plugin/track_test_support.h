// Shared helpers of the track tests: host trees and formats, a fake
// nearest-neighbour engine for the scaling front-end, and picture writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/objects/host_objects.h"
#include "platform/com_ptr.h"
#include "plugin/video_track.h"

namespace kf::plugin::testing {

// Host classes registered once for the whole test program.
void EnsureHostClasses();

ComPtr<IMediaParams> NewTree();
void SetLong(IMediaParams* tree, const char16_t* name, int32_t value);
void SetBool(IMediaParams* tree, const char16_t* name, bool value);
void SetColor(IMediaParams* tree, const char16_t* name, uint32_t rgb);  // bytes R, G, B
void SetString(IMediaParams* tree, const char16_t* name, const std::u16string& value);
void SetStream(IMediaParams* tree, const char16_t* name, IStream* stream);
void AddFrame(IMediaParams* settings, int index, IMediaParams* frame);

ComPtr<IMediaVideoFormat> NewFormat(double rate, int32_t width, int32_t height);

// A track with the given format applied (through SetFormat).
void ApplyFormat(CVideoTrack& track, double rate, int32_t width, int32_t height);

// Samples of the ready queue.
double SampleTime(IMediaData* data);
double SampleDuration(IMediaData* data);
bool SampleTransparent(IMediaData* data);
// The picture of a sample, top row first, as BGRA pixels.
std::vector<uint32_t> SamplePixels(IMediaData* data, int32_t width, int32_t height);

// A 32-bit uncompressed BMP of top-first BGRA pixels (alpha kept).
std::vector<uint8_t> MakeBmp32(int32_t width, int32_t height, const std::vector<uint32_t>& pixels);
// Writes bytes to a file in the test's temporary folder; answers its path.
std::string WriteTempFile(const std::string& name, const std::vector<uint8_t>& bytes);
std::u16string ToU16(const std::string& text);

// While alive, the scaling front-end calls a scalar nearest-neighbour
// engine (any mode): destination pixel (x, y) in memory order takes source
// pixel (x * sw / dw, y * sh / dh). Linear, cubic and Lanczos modes refuse
// sources smaller than 2, 4 and 6 pixels as the engine does.
class NearestFakeEngine {
 public:
  NearestFakeEngine();
  ~NearestFakeEngine();
  NearestFakeEngine(const NearestFakeEngine&) = delete;
  NearestFakeEngine& operator=(const NearestFakeEngine&) = delete;
  int scales() const;

 private:
  const void* previous_;
};

}  // namespace kf::plugin::testing
