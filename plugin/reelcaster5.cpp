/*
 * Exposes one video track as a COM media stream, with status_ 0 meaning closed and 1 meaning open.
 * SendCommandEx dispatches set-format, get-format, information, open and close. Open must succeed
 * before Seek, Skip, Read, Duration and Time do anything, and both Close and a new Open close the
 * track first. Entry points that touch status_ or the track take the recursive streamLock_. Track
 * calls go through RunTrack, which turns the track's error codes and composer exceptions into
 * HRESULTs.
 */
#include "plugin/reelcaster5.h"

#include <cmath>
#include <new>

namespace kf::plugin {
namespace {

constexpr uint64_t kStreamCapabilities = 0x1000D;
constexpr int32_t kStreamTypeVideo = 1;

}  // namespace

CReelcaster5::CReelcaster5() : CVRNErrorSupport(CLSID_Reelcaster5, IID_IReelcaster5) {}

// IUnknown answers with the IMediaStream base, so both requests yield the same pointer; any other
// interface gives null.
void* CReelcaster5::FindInterface(REFIID riid) {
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

// Under the lock, closes the track only if the stream is open, then destroys the track.
void CReelcaster5::FinalRelease() {
  std::lock_guard lock(streamLock_);
  if (status_ != 0) {
    if (track_) track_->Close();
    status_ = 0;
  }
  track_.reset();
}

template <class Operation>
HRESULT CReelcaster5::RunTrack(Operation&& operation) {
  try {
    // A ComposeFailure's HRESULT is returned as it is, without going through ReportError.
    // Exceptions of any other type pass on to the caller.
    return ReportError(operation());
  } catch (const ComposeFailure& failure) {
    return failure.hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CReelcaster5::SendCommandEx(uint64_t lCommand, IUnknown* pCmdParams,
                                    IUnknown** pOutInfo) {
  std::lock_guard lock(streamLock_);
  // Cleared first, so every return leaves either null or a new reference.
  if (pOutInfo != nullptr) *pOutInfo = nullptr;

  auto tree = QueryAs<IMediaParams>(pCmdParams);
  uint64_t command = lCommand;
  // ResolveCommand may replace the command number from the parameter tree; a false answer is
  // reported as out of memory.
  if (!ResolveCommand(tree.Get(), &command)) return E_OUTOFMEMORY;

  // Only the low 32 bits choose the command, and any other command succeeds without effect.
  switch (static_cast<uint32_t>(command)) {
    case kStreamCommandSetFormat:
      // Without a track, setting or getting the format reports success, while Open and the
      // information command report error 2.
      if (!track_) return S_OK;
      return RunTrack([&] { return track_->SetFormat(pCmdParams); });
    case kStreamCommandGetFormat: {
      if (!track_) return S_OK;
      kf::ComPtr<IMediaVideoFormat> copy;
      // The caller gets a clone of the output format. With no format, or a failed clone, the query
      // yields null and error 2 is reported.
      if (track_->outputFormat != nullptr) track_->outputFormat->Clone(copy.Out());
      auto unknown = QueryAs<IUnknown>(copy.Get());
      if (!unknown) return ReportError(2);
      if (pOutInfo != nullptr) *pOutInfo = unknown.Detach();
      return S_OK;
    }
    case kStreamCommandInfo:
      return Information(pOutInfo);
    case kStreamCommandOpen:
      return Open(tree.Get());
    // Closing a closed stream does nothing and still succeeds.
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
  // Any previous open is closed first, so a failed Open leaves the stream closed.
  if (status_ != 0) {
    if (track_) track_->Close();
    status_ = 0;
  }
  if (!track_) return ReportError(2);
  if (parameters == nullptr) return ReportError(8);

  kf::BStr videoStreamInfo(u"VideoStreamInfo"), forcedStreamIndex(u"ForcedStreamIndex"),
      forcedStreamId(u"ForcedStreamID"), avFormat(u"AVFormat");
  if (!videoStreamInfo || !forcedStreamIndex || !forcedStreamId || !avFormat) return E_OUTOFMEMORY;
  kf::ComPtr<IMediaParams> settings, profile;
  int32_t container = -1;
  if (const int32_t code = CheckOpenTree(parameters, &settings, &profile, &container); code != 0)
    return ReportError(code);
  LONG infoCount = 0;
  profile->Count(videoStreamInfo.Get(), &infoCount);
  // Exactly one VideoStreamInfo entry is accepted; a failed Count leaves 0 and is refused the same
  // way.
  if (infoCount != 1) return ReportError(8);

  // An index the source did not write counts as the first entry.
  LONG entry = 0;
  parameters->GetLong(forcedStreamIndex.Get(), 0, &entry);
  LONG streamId = 0;
  parameters->GetLong(forcedStreamId.Get(), 0, &streamId);

  kf::ComPtr<IMediaParams> info;
  profile->GetChild(videoStreamInfo.Get(), entry, 1, info.Out());
  kf::ComPtr<IMediaVideoFormat> format;
  if (info) {
    kf::ComPtr<IUnknown> object;
    info->GetObject(avFormat.Get(), 0, 1, object.Out());
    format = QueryAs<IMediaVideoFormat>(object.Get());
  }

  // A profile without a format object leaves the track's current format in place. The format is
  // set before the description is loaded. Any result other than S_OK, S_FALSE included, stops the
  // open with status_ still 0.
  if (format) {
    const HRESULT hr = RunTrack([&] { return track_->SetFormat(format.Get()); });
    if (hr != S_OK) return hr;
  }
  const HRESULT hr = RunTrack([&] { return track_->LoadDescription(settings.Get()); });
  if (hr != S_OK) return hr;
  status_ = 1;
  return S_OK;
}

// Takes no lock itself; its only caller, SendCommandEx, already holds streamLock_.
HRESULT CReelcaster5::Information(IUnknown** out) {
  if (!track_) return ReportError(2);
  kf::ComPtr<IMediaParams> info;
  if (FAILED(CoCreateInstance(CLSID_MediaParams, nullptr, CLSCTX_INPROC_SERVER, info.Out())) ||
      !info)
    return ReportError(2);

  kf::BStr status(u"Status"), streamType(u"StreamType"), containerType(u"ContainerType"),
      isSeekable(u"IsSeekable"), hasTransparent(u"HasTransparent"),
      readCompressed(u"ReadCompressed"), readColorSpace(u"ReadColorSpace"),
      writeEmulate(u"WriteEmulate");
  if (!status || !streamType || !containerType || !isSeekable || !hasTransparent ||
      !readCompressed || !readColorSpace || !writeEmulate)
    return E_OUTOFMEMORY;

  info->SetLong(status.Get(), 0, status_);
  info->SetLong(streamType.Get(), 0, kStreamTypeVideo);
  info->SetLong(containerType.Get(), 0, kContainerTypeImages);
  info->SetBool(isSeekable.Get(), 0, VARIANT_TRUE);
  info->SetBool(hasTransparent.Get(), 0, track_->hasTransparent ? VARIANT_TRUE : VARIANT_FALSE);
  info->SetBool(readCompressed.Get(), 0, VARIANT_FALSE);
  info->SetLong(readColorSpace.Get(), 0, readColorSpace_);
  info->SetBool(writeEmulate.Get(), 0, VARIANT_FALSE);
  // The caller receives the reference detached from the query; nothing is written when out is
  // null.
  if (out != nullptr) *out = QueryAs<IUnknown>(info.Get()).Detach();
  return S_OK;
}

HRESULT CReelcaster5::get_Status(int32_t* pVal) {
  if (pVal == nullptr) return E_POINTER;
  std::lock_guard lock(streamLock_);
  *pVal = status_;
  return S_OK;
}

// Takes no lock, since the answer is constant; get_Capabilities likewise ignores its flags.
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

HRESULT CReelcaster5::Clock(double CBaseTrack::*field, double* out) {
  if (out == nullptr) return E_POINTER;
  std::lock_guard lock(streamLock_);
  *out = (status_ == 1 && track_) ? track_.get()->*field : 0.0;
  return S_OK;
}

HRESULT CReelcaster5::get_Duration(double* pVal) { return Clock(&CBaseTrack::totalDuration, pVal); }

HRESULT CReelcaster5::get_Time(double* pVal) { return Clock(&CBaseTrack::currentTime, pVal); }

HRESULT CReelcaster5::MoveTrack(MediaErrorCode (CVideoTrack::*move)(double), double value) {
  std::lock_guard lock(streamLock_);
  // The checks run in this order: a stream that is not open gives error 7, a missing track gives
  // error 2, and a NaN or infinite value gives error 8.
  if (status_ != 1) return ReportError(7);
  if (!track_) return ReportError(2);
  if (!std::isfinite(value)) return ReportError(8);
  return RunTrack([&] { return (track_.get()->*move)(value); });
}

HRESULT CReelcaster5::Seek(int32_t, double Time) { return MoveTrack(&CVideoTrack::Seek, Time); }

HRESULT CReelcaster5::Skip(int32_t, double Duration) {
  return MoveTrack(&CVideoTrack::Skip, Duration);
}

HRESULT CReelcaster5::Read(int32_t, double, IUnknown** pData) {
  if (pData == nullptr) return E_POINTER;
  std::lock_guard lock(streamLock_);
  if (status_ != 1) return ReportError(7);
  if (!track_) return ReportError(2);
  // *pData is written only after the checks pass. It then receives whatever the track stored in
  // sample, or null if the track stored nothing.
  IMediaData* sample = nullptr;
  const HRESULT hr = RunTrack([&] { return track_->Read(&sample); });
  // IMediaData derives from IUnknown: the sample's reference passes over.
  *pData = sample;
  return hr;
}

HRESULT CReelcaster5::Write(int32_t, IUnknown*) {
  std::lock_guard lock(streamLock_);
  // Writing is accepted only in a state no operation enters.
  return ReportError(7);
}

// Works whether or not the stream is open, and leaves status_ unchanged.
HRESULT CReelcaster5::Reset(int32_t) {
  std::lock_guard lock(streamLock_);
  if (!track_) return ReportError(2);
  track_->ReleaseSamples();
  track_->currentTime = -1.0;
  return S_OK;
}

HRESULT CReelcaster5::SetParam(BSTR, VARIANT) {
  std::lock_guard lock(streamLock_);
  return S_OK;
}

// Returns S_OK without writing ParamValue; SetParam likewise ignores its arguments.
HRESULT CReelcaster5::GetParam(BSTR, VARIANT*) { return S_OK; }

}  // namespace kf::plugin
