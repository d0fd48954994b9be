#include "plugin/reelcaster5.h"

#include <cmath>
#include <new>

#include "plugin/bstr_name.h"

namespace kf::plugin {
namespace {

constexpr uint64_t kStreamCapabilities = 0x1000D;
constexpr int32_t kStreamTypeVideo = 1;

}  // namespace

void* CReelcaster5::InterfaceFor(REFIID riid) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaStream))
    return static_cast<IMediaStream*>(this);
  if (IsEqualIID(riid, IID_IReelcaster5)) return static_cast<IReelcaster5*>(this);
  return nullptr;
}

HRESULT CReelcaster5::FinalConstruct() {
  // Without a track the stream still exists and answers "Memory error."
  // wherever it needs one.
  try {
    track_ = std::make_unique<CVideoTrack>();
  } catch (const std::bad_alloc&) {
    track_.reset();
  }
  return S_OK;
}

void CReelcaster5::FinalRelease() {
  std::lock_guard lock(streamLock_);
  if (status_ != 0) {
    if (track_) track_->Close();
    status_ = 0;
  }
  track_.reset();
}

HRESULT CReelcaster5::Report(MediaErrorCode code) { return ReportError(code, IID_IReelcaster5); }

template <class Operation>
HRESULT CReelcaster5::RunTrack(Operation&& operation) {
  try {
    return Report(operation());
  } catch (const ComposeFailure& failure) {
    return failure.hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CReelcaster5::SendCommandEx(uint64_t lCommand, IUnknown* pCmdParams,
                                    IUnknown** pOutInfo) {
  std::lock_guard lock(streamLock_);
  if (pOutInfo != nullptr) *pOutInfo = nullptr;

  auto tree = ComRef<IMediaParams>::Query(pCmdParams);
  uint64_t command = lCommand;
  if (tree && static_cast<uint32_t>(command) == 0) {
    BstrName operation(u"Operation");
    if (!operation) return E_OUTOFMEMORY;
    LONGLONG value = static_cast<LONGLONG>(command);
    tree->GetInt64(operation, -1, &value);
    command = static_cast<uint64_t>(value);
  }

  switch (static_cast<uint32_t>(command)) {
    case kStreamCommandSetFormat:
      if (!track_) return S_OK;
      return RunTrack([&] { return track_->SetFormat(pCmdParams); });
    case kStreamCommandGetFormat: {
      if (!track_) return S_OK;
      ComRef<IMediaVideoFormat> copy;
      if (track_->outputFormat != nullptr) track_->outputFormat->Clone(copy.put());
      auto unknown = ComRef<IUnknown>::Query(copy.get());
      if (!unknown) return Report(2);
      if (pOutInfo != nullptr) *pOutInfo = unknown.detach();
      return S_OK;
    }
    case kStreamCommandInfo:
      return Information(pOutInfo);
    case kStreamCommandOpen:
      return Open(tree.get());
    case kStreamCommandClose:
      if (status_ != 0) {
        if (track_) track_->Close();
        status_ = 0;
      }
      return S_OK;
    default:
      return S_OK;
  }
}

HRESULT CReelcaster5::Open(IMediaParams* parameters) {
  if (status_ != 0) {
    if (track_) track_->Close();
    status_ = 0;
  }
  if (!track_) return Report(2);
  if (parameters == nullptr) return Report(8);

  BstrName operationMode(u"OperationMode"), imagesSettings(u"ImagesSettings"),
      profileName(u"Profile"), containerType(u"ContainerType"),
      videoStreamInfo(u"VideoStreamInfo"), forcedStreamIndex(u"ForcedStreamIndex"),
      forcedStreamId(u"ForcedStreamID"), avFormat(u"AVFormat");
  if (!operationMode || !imagesSettings || !profileName || !containerType || !videoStreamInfo ||
      !forcedStreamIndex || !forcedStreamId || !avFormat)
    return E_OUTOFMEMORY;

  LONG mode = -1;
  parameters->GetLongDefault(operationMode, -1, -1, &mode);
  if (mode != kOperationModeImages) return Report(8);

  ComRef<IMediaParams> settings;
  parameters->GetChild(imagesSettings, -1, 1, settings.put());
  if (!settings) return Report(4);
  ComRef<IMediaParams> profile;
  settings->GetChild(profileName, -1, 1, profile.put());
  if (!profile) return Report(4);

  LONG container = -1;
  profile->GetLongDefault(containerType, -1, -1, &container);
  if (container != kContainerTypeImages) return Report(8);
  LONG infoCount = 0;
  profile->Count(videoStreamInfo, &infoCount);
  if (infoCount != 1) return Report(8);

  // An index the source did not write counts as the first entry.
  LONG entry = 0;
  parameters->GetLong(forcedStreamIndex, 0, &entry);
  LONG streamId = 0;
  parameters->GetLong(forcedStreamId, 0, &streamId);

  ComRef<IMediaParams> info;
  profile->GetChild(videoStreamInfo, entry, 1, info.put());
  ComRef<IMediaVideoFormat> format;
  if (info) {
    ComRef<IUnknown> object;
    info->GetObject(avFormat, 0, 1, object.put());
    format = ComRef<IMediaVideoFormat>::Query(object.get());
  }

  if (format) {
    const HRESULT hr = RunTrack([&] { return track_->SetFormat(format.get()); });
    if (hr != S_OK) return hr;
  }
  const HRESULT hr = RunTrack([&] { return track_->LoadDescription(settings.get()); });
  if (hr != S_OK) return hr;
  status_ = 1;
  return S_OK;
}

HRESULT CReelcaster5::Information(IUnknown** out) {
  if (!track_) return Report(2);
  ComRef<IMediaParams> info;
  if (FAILED(CoCreateInstance(CLSID_MediaParams, nullptr, CLSCTX_INPROC_SERVER, info.put())) ||
      !info)
    return Report(2);

  BstrName status(u"Status"), streamType(u"StreamType"), containerType(u"ContainerType"),
      isSeekable(u"IsSeekable"), hasTransparent(u"HasTransparent"),
      readCompressed(u"ReadCompressed"), readColorSpace(u"ReadColorSpace"),
      writeEmulate(u"WriteEmulate");
  if (!status || !streamType || !containerType || !isSeekable || !hasTransparent ||
      !readCompressed || !readColorSpace || !writeEmulate)
    return E_OUTOFMEMORY;

  info->SetLong(status, 0, status_);
  info->SetLong(streamType, 0, kStreamTypeVideo);
  info->SetLong(containerType, 0, kContainerTypeImages);
  info->SetBool(isSeekable, 0, VARIANT_TRUE);
  info->SetBool(hasTransparent, 0, track_->hasTransparent ? VARIANT_TRUE : VARIANT_FALSE);
  info->SetBool(readCompressed, 0, VARIANT_FALSE);
  info->SetLong(readColorSpace, 0, readColorSpace_);
  info->SetBool(writeEmulate, 0, VARIANT_FALSE);
  if (out != nullptr) *out = ComRef<IUnknown>::Query(info.get()).detach();
  return S_OK;
}

HRESULT CReelcaster5::get_Status(int32_t* pVal) {
  if (pVal == nullptr) return E_POINTER;
  std::lock_guard lock(streamLock_);
  *pVal = status_;
  return S_OK;
}

HRESULT CReelcaster5::get_StreamType(int32_t* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = kStreamTypeVideo;
  return S_OK;
}

HRESULT CReelcaster5::get_Capabilities(int32_t, uint64_t* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = kStreamCapabilities;
  return S_OK;
}

HRESULT CReelcaster5::get_Duration(double* pVal) {
  if (pVal == nullptr) return E_POINTER;
  std::lock_guard lock(streamLock_);
  *pVal = (status_ == 1 && track_) ? track_->totalDuration : 0.0;
  return S_OK;
}

HRESULT CReelcaster5::get_Time(double* pVal) {
  if (pVal == nullptr) return E_POINTER;
  std::lock_guard lock(streamLock_);
  *pVal = (status_ == 1 && track_) ? track_->currentTime : 0.0;
  return S_OK;
}

HRESULT CReelcaster5::Seek(int32_t, double Time) {
  std::lock_guard lock(streamLock_);
  if (status_ != 1) return Report(7);
  if (!track_) return Report(2);
  if (!std::isfinite(Time)) return Report(8);
  return RunTrack([&] { return track_->Seek(Time); });
}

HRESULT CReelcaster5::Skip(int32_t, double Duration) {
  std::lock_guard lock(streamLock_);
  if (status_ != 1) return Report(7);
  if (!track_) return Report(2);
  if (!std::isfinite(Duration)) return Report(8);
  return RunTrack([&] { return track_->Skip(Duration); });
}

HRESULT CReelcaster5::Read(int32_t, double, IUnknown** pData) {
  if (pData == nullptr) return E_POINTER;
  std::lock_guard lock(streamLock_);
  if (status_ != 1) return Report(7);
  if (!track_) return Report(2);
  IMediaData* sample = nullptr;
  const HRESULT hr = RunTrack([&] { return track_->Read(&sample); });
  // IMediaData derives from IUnknown: the sample's reference passes over.
  *pData = sample;
  return hr;
}

HRESULT CReelcaster5::Write(int32_t, IUnknown*) {
  std::lock_guard lock(streamLock_);
  // Writing is accepted only in a state no operation enters.
  return Report(7);
}

HRESULT CReelcaster5::Reset(int32_t) {
  std::lock_guard lock(streamLock_);
  if (!track_) return Report(2);
  track_->ReleaseSamples();
  track_->currentTime = -1.0;
  return S_OK;
}

HRESULT CReelcaster5::SetParam(BSTR, VARIANT) {
  std::lock_guard lock(streamLock_);
  return S_OK;
}

HRESULT CReelcaster5::GetParam(BSTR, VARIANT*) { return S_OK; }

}  // namespace kf::plugin
