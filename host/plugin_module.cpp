/*
 * Loads a plug-in shared library, calls its DllMain for process attach when it exports one, and
 * looks up its DllGetClassObject and DllCanUnloadNow entry points. CreateSource then asks the
 * class object for a factory and the factory for an IMediaSource. CreateSource calls the entry
 * point directly, so callers must check Loaded() first. DescribeResult turns failure codes into
 * readable text for every error message here. SampleContent turns a returned sample into a
 * BgraPicture whose top row and row step do not depend on the buffer's stride direction.
 */
#include "host/plugin_module.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "platform/com_ptr.h"
#include "platform/text.h"

namespace kf::host {

// The hex code is formatted first so that both branches end with it. For example, E_OUTOFMEMORY
// with no error object gives "out of memory (0x8007000E)".
std::string DescribeResult(HRESULT hr) {
  char code[32];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  kf::ComPtr<IErrorInfo> info;
  // Only S_OK uses the error object; any other result, a null object or an empty description falls
  // through to the table below.
  if (GetErrorInfo(0, info.Out()) == S_OK && info) {
    kf::BStr description;
    info->GetDescription(description.Out());
    if (description && description.Length() > 0)
      return kf::platform::Utf16ToUtf8(description.Get()) + " (" + code + ")";
  }
  // No error object: the code's own meaning, so the line never ends in a bare number.
  const char* text = "unknown failure";
  switch (static_cast<uint32_t>(hr)) {
    case 0x8007000Eu: text = "out of memory"; break;
    case 0x80070057u: text = "invalid argument"; break;
    case 0x80004001u: text = "not implemented"; break;
    case 0x80004002u: text = "interface not supported"; break;
    case 0x80004003u: text = "invalid pointer"; break;
    case 0x80004004u: text = "operation aborted"; break;
    case 0x80004005u: text = "unspecified failure"; break;
    case 0x8000FFFFu: text = "unexpected failure"; break;
    case 0x80070005u: text = "access denied"; break;
    case 0x80040111u: text = "class not available"; break;
    case 0x80040154u: text = "class not registered"; break;
    default: break;
  }
  return std::string(text) + " (" + code + ")";
}

PluginModule::PluginModule(const std::string& path) {
  // RTLD_NOW resolves every symbol at load time, so unresolved imports fail here with dlerror's
  // text instead of at a later call. RTLD_LOCAL keeps the module's symbols away from libraries
  // loaded later.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error_ = std::string("cannot load the module: ") + dlerror();
    return;
  }
  using DllMainFunction = BOOL (*)(void*, unsigned long, void*);
  constexpr unsigned long kProcessAttach = 1;
  // DllMain is optional. When it returns FALSE, getClassObject_ stays null, so Loaded() is false;
  // the handle stays open until the destructor.
  if (auto dllMain = reinterpret_cast<DllMainFunction>(dlsym(handle_, "DllMain"))) {
    if (!dllMain(handle_, kProcessAttach, nullptr)) {
      error_ = "the module refused to load";
      return;
    }
  }
  // Optional; when it is missing, the destructor always closes the library.
  canUnloadNow_ = reinterpret_cast<HRESULT (*)()>(dlsym(handle_, "DllCanUnloadNow"));
  getClassObject_ = reinterpret_cast<DllGetClassObjectFunction>(dlsym(handle_, "DllGetClassObject"));
  // Loaded() depends on this pointer alone, so a module without this export counts as not loaded
  // even though dlopen succeeded.
  if (getClassObject_ == nullptr) error_ = "the module exports no DllGetClassObject";
}

PluginModule::~PluginModule() {
  // The library is closed only when it exports no DllCanUnloadNow or that function answers S_OK.
  // Otherwise the handle stays open, so code and objects of the module that are still in use
  // remain valid.
  if (handle_ != nullptr && (canUnloadNow_ == nullptr || canUnloadNow_() == S_OK)) dlclose(handle_);
}

// Each of the two steps that can fail writes its own prefix plus DescribeResult into `error` and
// returns that step's code.
HRESULT PluginModule::CreateSource(IMediaSource** out, std::string* error) {
  kf::ComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject_(CLSID_Kinefold5, IID_IClassFactory, factory.OutVoid());
  if (FAILED(hr)) {
    *error = "no class object for the source: " + DescribeResult(hr);
    return hr;
  }
  hr = factory->CreateInstance(nullptr, IID_IMediaSource, reinterpret_cast<void**>(out));
  if (FAILED(hr)) *error = "cannot create the source: " + DescribeResult(hr);
  return hr;
}

// `data` must offer both IMediaVideoSample and IMediaData. The time and duration are written even
// when the picture check then fails. The stride must cover a whole row: a width of 640 needs an
// absolute stride of at least 2560.
bool SampleContent(IUnknown* data, BgraPicture* picture, double* time, double* duration) {
  kf::ComPtr<IMediaVideoSample> sample;
  kf::ComPtr<IMediaData> media;
  sample.QueryFrom(data);
  media.QueryFrom(data);
  if (!sample || !media) return false;
  media->GetTime(time);
  media->GetDuration(duration);
  kf::ComPtr<IMediaVideoFormat> format;
  sample->GetVideoFormat(format.Out());
  LONG width = 0, height = 0, stride = 0;
  BYTE* address = nullptr;
  if (format) {
    format->GetWidth(&width);
    format->GetHeight(&height);
  }
  sample->GetBuffer(0, &address);
  sample->GetStride(0, &stride);
  if (address == nullptr || width <= 0 || height <= 0 || std::abs(stride) < width * 4) return false;
  // The buffer lies bottom row first: with a positive stride the address is
  // the bottom row.
  picture->top = stride > 0 ? address + static_cast<std::ptrdiff_t>(height - 1) * stride : address;
  // For example, with height 480 and stride 2560, top is address + 479 x 2560 and rowStep is
  // -2560. A negative stride already starts at the top row, so both values pass through unchanged.
  picture->rowStep = stride > 0 ? -static_cast<std::ptrdiff_t>(stride) : stride;
  picture->width = width;
  picture->height = height;
  return true;
}

}  // namespace kf::host
