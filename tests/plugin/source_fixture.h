// Helpers of the source, stream and module tests: objects created through
// the module's class objects, open trees written as JSON descriptions, and
// a look at samples and at the thread's error object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/media_interfaces.h"
#include "plugin/source_interfaces.h"

namespace kf::plugin::sourcetest {

// Host classes registered once for the test program.
void RegisterHost();

// A new object of the module's class, through DllGetClassObject.
kf::ComPtr<IMediaSource> NewSource();
kf::ComPtr<IMediaStream> NewStream();

// The open tree of a JSON description (the format kinefold-render reads).
kf::ComPtr<IMediaParams> OpenTree(const std::string& json);
// A description of invisible frames (scene background only) with these
// durations in frame periods, at `rate` frames per second, 8 x 6 pixels.
std::string BackgroundFrames(double rate, const std::vector<int>& durations);

struct SampleInfo {
  bool present = false;
  double time = 0.0;
  double duration = 0.0;
  bool discontinuity = false;
};
SampleInfo Describe(IUnknown* sample);

// The message and GUID of the thread's error object (taken from it).
struct ErrorText {
  std::u16string description;
  GUID guid{};
};
ErrorText TakeError();

// Tree helpers.
int32_t GetLong(IMediaParams* tree, const char16_t* name, int32_t absent = -12345);
kf::ComPtr<IMediaParams> Child(IMediaParams* tree, const char16_t* name, int32_t index = -1);

}  // namespace kf::plugin::sourcetest
