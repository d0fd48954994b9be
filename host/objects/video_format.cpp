// The host's video format: a plain record of the stream's description.
#include "host/objects/host_objects.h"
#include "host/objects/locked_record.h"
#include "host/objects/object_creators.h"
#include "platform/com_object.h"

namespace kf::host {
namespace {

// Every field starts at zero or VARIANT_FALSE, so a new format reads all zeros until its setters
// are called.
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

// Each getter and setter passes a member pointer to GetField or SetField of the LockedRecord base,
// so every field is read and written through the same record helpers. Snapshot gives Clone a copy
// of the whole record.
class MediaVideoFormat : public kf::com::ObjectRoot,
                         public IMediaVideoFormat,
                         private LockedRecord<FormatFields> {
 public:
  MediaVideoFormat() = default;
  // Used by Clone, so that the new object starts from the copied record instead of from defaults.
  explicit MediaVideoFormat(const FormatFields& fields) : LockedRecord(fields) {}

  // Answers only IUnknown and IMediaVideoFormat, both through the same base pointer; any other id
  // gets null.
  void* FindInterface(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IMediaVideoFormat) return static_cast<IMediaVideoFormat*>(this);
    return nullptr;
  }

  // The record is copied by value before the new object is built. Later setter calls on either the
  // original or the clone never reach the other one. For example, a clone made at width 640 keeps
  // 640 after the original is set to 320.
  HRESULT Clone(IMediaVideoFormat** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    FormatFields copy = Snapshot();
    return kf::com::CreateComInstance<MediaVideoFormat>(nullptr, IID_IMediaVideoFormat,
                                                        reinterpret_cast<void**>(out), copy);
  }

  // The setters here store values as given. Checks come later: MediaVideoSample::Allocate refuses
  // a width or height of zero or less.
  HRESULT GetCompression(LONG* code) override { return GetField(&FormatFields::compression, code); }
  HRESULT SetCompression(LONG code) override { return SetField(&FormatFields::compression, code); }
  HRESULT GetFormatType(LONG* code) override { return GetField(&FormatFields::formatType, code); }
  HRESULT SetFormatType(LONG code) override { return SetField(&FormatFields::formatType, code); }
  HRESULT GetBitRate(LONGLONG* bitRate) override { return GetField(&FormatFields::bitRate, bitRate); }
  HRESULT SetBitRate(LONGLONG bitRate) override { return SetField(&FormatFields::bitRate, bitRate); }
  HRESULT GetWidth(LONG* width) override { return GetField(&FormatFields::width, width); }
  HRESULT SetWidth(LONG width) override { return SetField(&FormatFields::width, width); }
  HRESULT GetHeight(LONG* height) override { return GetField(&FormatFields::height, height); }
  HRESULT SetHeight(LONG height) override { return SetField(&FormatFields::height, height); }
  HRESULT GetFrameRate(double* rate) override { return GetField(&FormatFields::frameRate, rate); }
  HRESULT SetFrameRate(double rate) override { return SetField(&FormatFields::frameRate, rate); }
  HRESULT GetFormatFlags(LONG* code) override { return GetField(&FormatFields::formatFlags, code); }
  HRESULT SetFormatFlags(LONG code) override { return SetField(&FormatFields::formatFlags, code); }
  HRESULT GetFormatOption(LONG* code) override { return GetField(&FormatFields::formatOption, code); }
  HRESULT SetFormatOption(LONG code) override { return SetField(&FormatFields::formatOption, code); }
  HRESULT GetAlpha(VARIANT_BOOL* alpha) override { return GetField(&FormatFields::alpha, alpha); }
  HRESULT SetAlpha(VARIANT_BOOL alpha) override { return SetField(&FormatFields::alpha, alpha); }
};

}  // namespace

// The creator that kHostClasses registers. It passes `outer` and `riid` straight to
// CreateComInstance.
HRESULT CreateMediaVideoFormatInstance(IUnknown* outer, REFIID riid, void** out) {
  return kf::com::CreateComInstance<MediaVideoFormat>(outer, riid, out);
}

// Entry point for host code: no outer object, and the interface asked for is IMediaVideoFormat.
HRESULT CreateMediaVideoFormat(IMediaVideoFormat** out) {
  return CreateMediaVideoFormatInstance(nullptr, IID_IMediaVideoFormat, reinterpret_cast<void**>(out));
}

}  // namespace kf::host
