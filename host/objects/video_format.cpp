// The host's video format: a plain record of the stream's description.
#include <mutex>

#include "host/objects/host_objects.h"
#include "host/objects/object_creators.h"
#include "platform/com_object.h"

namespace kf::host {
namespace {

struct FormatFields {
  LONG compression = 0;
  LONG formatType = 0;
  LONGLONG bitRate = 0;
  LONG width = 0;
  LONG height = 0;
  double frameRate = 0.0;
  LONG formatFlags = 0;
  LONG formatOption = 0;
  VARIANT_BOOL alpha = VARIANT_FALSE;
};

class MediaVideoFormat : public kf::com::ObjectRoot, public IMediaVideoFormat {
 public:
  MediaVideoFormat() = default;
  explicit MediaVideoFormat(const FormatFields& fields) : fields_(fields) {}

  void* FindInterface(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IMediaVideoFormat) return static_cast<IMediaVideoFormat*>(this);
    return nullptr;
  }

  HRESULT Clone(IMediaVideoFormat** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    FormatFields copy = Snapshot();
    return kf::com::CreateComInstance<MediaVideoFormat>(nullptr, IID_IMediaVideoFormat,
                                                        reinterpret_cast<void**>(out), copy);
  }

  HRESULT GetCompression(LONG* code) override { return Get(&FormatFields::compression, code); }
  HRESULT SetCompression(LONG code) override { return Set(&FormatFields::compression, code); }
  HRESULT GetFormatType(LONG* code) override { return Get(&FormatFields::formatType, code); }
  HRESULT SetFormatType(LONG code) override { return Set(&FormatFields::formatType, code); }
  HRESULT GetBitRate(LONGLONG* bitRate) override { return Get(&FormatFields::bitRate, bitRate); }
  HRESULT SetBitRate(LONGLONG bitRate) override { return Set(&FormatFields::bitRate, bitRate); }
  HRESULT GetWidth(LONG* width) override { return Get(&FormatFields::width, width); }
  HRESULT SetWidth(LONG width) override { return Set(&FormatFields::width, width); }
  HRESULT GetHeight(LONG* height) override { return Get(&FormatFields::height, height); }
  HRESULT SetHeight(LONG height) override { return Set(&FormatFields::height, height); }
  HRESULT GetFrameRate(double* rate) override { return Get(&FormatFields::frameRate, rate); }
  HRESULT SetFrameRate(double rate) override { return Set(&FormatFields::frameRate, rate); }
  HRESULT GetFormatFlags(LONG* code) override { return Get(&FormatFields::formatFlags, code); }
  HRESULT SetFormatFlags(LONG code) override { return Set(&FormatFields::formatFlags, code); }
  HRESULT GetFormatOption(LONG* code) override { return Get(&FormatFields::formatOption, code); }
  HRESULT SetFormatOption(LONG code) override { return Set(&FormatFields::formatOption, code); }
  HRESULT GetAlpha(VARIANT_BOOL* alpha) override { return Get(&FormatFields::alpha, alpha); }
  HRESULT SetAlpha(VARIANT_BOOL alpha) override { return Set(&FormatFields::alpha, alpha); }

 private:
  FormatFields Snapshot() {
    std::lock_guard<std::mutex> guard(lock_);
    return fields_;
  }
  template <class T>
  HRESULT Get(T FormatFields::*field, T* out) {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *out = fields_.*field;
    return S_OK;
  }
  template <class T>
  HRESULT Set(T FormatFields::*field, T value) {
    std::lock_guard<std::mutex> guard(lock_);
    fields_.*field = value;
    return S_OK;
  }

  std::mutex lock_;
  FormatFields fields_;
};

}  // namespace

HRESULT CreateMediaVideoFormatInstance(IUnknown* outer, REFIID riid, void** out) {
  return kf::com::CreateComInstance<MediaVideoFormat>(outer, riid, out);
}

HRESULT CreateMediaVideoFormat(IMediaVideoFormat** out) {
  return CreateMediaVideoFormatInstance(nullptr, IID_IMediaVideoFormat, reinterpret_cast<void**>(out));
}

}  // namespace kf::host
