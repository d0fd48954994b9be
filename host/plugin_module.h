// The plug-in module as a host loads it: dlopen, DllMain, the class object
// of the source; and the picture of a returned sample. Shared by
// kinefold-render and kinefold-soak.
#pragma once

#include <string>

#include "host/png_output.h"
#include "platform/com.h"
#include "platform/media_interfaces.h"
#include "plugin/source_interfaces.h"

namespace kf::host {

// The message the plug-in left in the thread's error object, with the
// code; the code alone when there is none.
std::string DescribeResult(HRESULT hr);

class PluginModule {
 public:
  // Loads the module; when that fails, Loaded() is false and Error() says why.
  explicit PluginModule(const std::string& path);
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  bool Loaded() const { return getClassObject_ != nullptr; }
  const std::string& Error() const { return error_; }
  // A new source object; on failure `error` says which step failed.
  HRESULT CreateSource(IMediaSource** out, std::string* error);

 private:
  void* handle_ = nullptr;
  DllGetClassObjectFunction getClassObject_ = nullptr;
  HRESULT (*canUnloadNow_)() = nullptr;
  std::string error_;
};

// What a read returned: the sample's picture (its top row and the step to
// the next row down), start time and duration. False when it is no video
// sample with a picture. The picture stays valid while `data` lives.
bool SampleContent(IUnknown* data, BgraPicture* picture, double* time, double* duration);

}  // namespace kf::host
