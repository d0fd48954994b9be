/*
 * Presents one video-only animation to the host as a media source backed by a list of IMediaStream
 * objects, each created through this module's class factory. Open checks the host's parameter
 * tree, then opens each stream and drops any that refuse. Reads, seeks and clock queries are then
 * forwarded to the streams chosen by a selector: -2 means all, -1 means the current video track,
 * and any other value is an index. status_ equals 1 only while an animation is open, and most
 * setters are refused while it is. sourceLock_ guards the stream list and the fields. The audio
 * and data members return fixed answers.
 */
#include "plugin/kinefold5.h"

#include <cmath>
#include <new>

#include "engine/engine.h"
#include "plugin/variant_coerce.h"

namespace kf::plugin {
namespace {

// Creates a new, empty host parameter tree.
kf::ComPtr<IMediaParams> NewParameterTree() {
  kf::ComPtr<IMediaParams> tree;
  // If creation fails, the returned pointer stays empty; get_Profile checks for that before using
  // it.
  CoCreateInstance(CLSID_MediaParams, nullptr, CLSCTX_INPROC_SERVER, tree.Out());
  return tree;
}

bool NameIs(BSTR name, const char16_t* expected) {
  // A NULL name compares as the empty string and matches none.
  if (name == nullptr) return false;
  const char16_t* a = name;
  // Walks both strings while they agree. They match only if they end at the same place, so
  // "UseDuration" does not match "UseDurationLimit".
  while (*a != 0 && *a == *expected) {
    ++a;
    ++expected;
  }
  return *a == *expected;
}

}  // namespace

CKinefold5::CKinefold5()
    : CVRNErrorSupport(CLSID_Kinefold5, IID_IKinefold5), events_(this, DIID__IKinefold5Events) {}

CKinefold5::~CKinefold5() {
  ReleaseStreams();
  if (containerDesc_ != nullptr) containerDesc_->Release();
}

void* CKinefold5::FindInterface(REFIID riid) {
  // IUnknown is answered with the IMediaFileTemplate base, so the same identity pointer is
  // returned for every IUnknown query. Unlisted interfaces yield nullptr.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaFileTemplate))
    return static_cast<IMediaFileTemplate*>(this);
  if (IsEqualIID(riid, IID_IMediaSource)) return static_cast<IMediaSource*>(this);
  if (IsEqualIID(riid, IID_IKinefold5)) return static_cast<IKinefold5*>(this);
  if (IsEqualIID(riid, IID_IConnectionPointContainer))
    return static_cast<IConnectionPointContainer*>(this);
  return nullptr;
}

HRESULT CKinefold5::FinalConstruct() {
  // The engine chooses its processor level once per process; its answer
  // does not concern the source.
  (void)EngineInit();
  std::lock_guard lock(sourceLock_);
  // A new source starts with an empty description tree and one unopened stream.
  ResetStreams();
  return S_OK;
}

void CKinefold5::FinalRelease() {
  // Closing first sends each stream its close command before ReleaseStreams drops the references.
  CloseAnimation();
  std::lock_guard lock(sourceLock_);
  ReleaseStreams();
  if (containerDesc_ != nullptr) {
    containerDesc_->Release();
    containerDesc_ = nullptr;
  }
}

HRESULT CreateStreamObject(IMediaStream** out) {
  *out = nullptr;
  // Through the module's own class object: the stream class is found
  // whether or not the module has been registered.
  kf::ComPtr<IClassFactory> factory;
  const HRESULT hr = GetModuleClassObject(CLSID_Reelcaster5, IID_IClassFactory, factory.OutVoid());
  if (FAILED(hr)) return hr;
  // On success the caller owns the reference written to *out.
  return factory->CreateInstance(nullptr, IID_IMediaStream, reinterpret_cast<void**>(out));
}

void CKinefold5::ReleaseStreams() {
  for (IMediaStream* stream : streams_) stream->Release();
  streams_.clear();
}

bool CKinefold5::AppendNewStream() {
  IMediaStream* stream = nullptr;
  // A failed HRESULT and a null stream both count as failure, and nothing is stored.
  if (FAILED(CreateStreamObject(&stream)) || stream == nullptr) return false;
  try {
    streams_.push_back(stream);
  } catch (const std::bad_alloc&) {
    // push_back threw, so the new reference is released here to avoid a leak before the exception
    // is passed on.
    stream->Release();
    throw;
  }
  return true;
}

void CKinefold5::ResetStreams() {
  if (containerDesc_ != nullptr) containerDesc_->Release();
  // Detach moves the new tree's reference into the raw member; the old one was released just
  // above.
  containerDesc_ = NewParameterTree().Detach();
  audioTrack_ = 0;
  decodeColorSpace_ = 0;
  readCompressed_ = false;
  useDurationLimit_ = true;
  videoTrack_ = 0;
  ReleaseStreams();
  try {
    // Leaves exactly one fresh stream. If allocation throws, or the stream cannot be created, the
    // list stays empty, and the false result is ignored.
    AppendNewStream();
  } catch (const std::bad_alloc&) {
    // The stream set stays empty; the reset reports nothing.
  }
}

bool CKinefold5::SelectStreams(int32_t selector, StreamList* out) {
  std::lock_guard lock(sourceLock_);
  out->clear();
  const auto count = static_cast<int32_t>(streams_.size());
  // Each entry in out holds its own reference, so the caller can use the selected streams after
  // the lock is released.
  auto add = [&](IMediaStream* stream) { out->emplace_back(stream); };  // adds a reference
  // With 3 streams: -2 selects all three, -1 selects streams_[videoTrack_], 0 to 2 select that
  // index, and 3 or -5 select nothing, so the result is false.
  if (selector == -2) {
    for (IMediaStream* stream : streams_) add(stream);
  } else if (selector == -1) {
    if (videoTrack_ >= 0 && videoTrack_ < count) add(streams_[static_cast<size_t>(videoTrack_)]);
  } else if (selector >= 0 && selector < count) {
    add(streams_[static_cast<size_t>(selector)]);
  }
  return !out->empty();
}

HRESULT CKinefold5::SelectOne(int32_t selector, kf::ComPtr<IMediaStream>* out) {
  StreamList selected;
  SelectStreams(selector, &selected);
  // Only a selector naming exactly one stream is accepted. Selecting nothing, or -2 with two or
  // more streams, reports error 8.
  if (selected.size() != 1) return ReportError(8);
  *out = std::move(selected.front());
  return S_OK;
}

bool CKinefold5::IsOpen() {
  std::lock_guard lock(sourceLock_);
  return status_ == 1;
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

HRESULT CKinefold5::SendCommandEx(uint64_t lCommand, IUnknown* pCmdParams, IUnknown** pOutInfo) {
  try {
    std::lock_guard lock(sourceLock_);
    if (pOutInfo != nullptr) *pOutInfo = nullptr;
    // If pCmdParams is null or lacks IMediaParams, tree is empty and a null tree is passed on.
    auto tree = QueryAs<IMediaParams>(pCmdParams);
    uint64_t command = lCommand;
    // ResolveCommand may rewrite the command from the tree; if it fails, the result is reported as
    // out of memory.
    if (!ResolveCommand(tree.Get(), &command)) return E_OUTOFMEMORY;
    // Only the low 32 bits pick the case. Unknown commands succeed and do nothing.
    switch (static_cast<uint32_t>(command)) {
      case kCommandOpen:
        return Open(tree.Get());
      case kCommandReserved:
        return ReportError(7);
      case kCommandClose:
        return CloseAnimation();
      default:
        return S_OK;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CKinefold5::CloseAnimation() {
  std::lock_guard lock(sourceLock_);
  // Does nothing unless open. Each stream is told to close, then ResetStreams swaps in a single
  // fresh stream and an empty description.
  if (status_ != 0) {
    for (IMediaStream* stream : streams_) stream->SendCommandEx(kStreamCommandClose, nullptr, nullptr);
    ResetStreams();
    status_ = 0;
  }
  return S_OK;
}

HRESULT CKinefold5::Open(IMediaParams* parameters) {
  std::lock_guard lock(sourceLock_);
  // Opening again first closes the animation that is currently open.
  if (status_ != 0) CloseAnimation();
  if (parameters == nullptr) return ReportError(8);

  kf::BStr videoStreamInfo(u"VideoStreamInfo"), forcedStreamIndex(u"ForcedStreamIndex"),
      forcedStreamId(u"ForcedStreamID");
  if (!videoStreamInfo || !forcedStreamIndex || !forcedStreamId) return E_OUTOFMEMORY;
  kf::ComPtr<IMediaParams> settings, profile;
  // A nonzero code from CheckOpenTree rejects the tree. The check also fills settings, profile and
  // containerType_.
  if (const int32_t code = CheckOpenTree(parameters, &settings, &profile, &containerType_); code != 0)
    return ReportError(code);

  // Streams set up beforehand, through put_videoTracksCount or put_Profile, are discarded here,
  // and the stored description is emptied.
  ReleaseStreams();
  totalDuration_ = 0.0;
  if (containerDesc_ != nullptr) containerDesc_->Clear();

  LONG infoCount = 0;
  profile->Count(videoStreamInfo.Get(), &infoCount);
  // The profile must describe exactly one video stream, so exactly one stream is created for it.
  if (infoCount != 1) return ReportError(8);
  if (!AppendNewStream()) return ReportError(2);

  // j is not advanced after an erase, because the next stream has shifted into position j.
  for (size_t j = 0; j < streams_.size();) {
    const auto position = static_cast<LONG>(j);
    // The stream's position is written into the caller's own tree as both its forced index and its
    // forced ID before that stream opens.
    parameters->SetLong(forcedStreamIndex.Get(), 0, position);
    parameters->SetLong(forcedStreamId.Get(), 0, position);
    if (streams_[j]->SendCommandEx(kStreamCommandOpen, parameters, nullptr) != S_OK) {
      // A stream that refuses the animation is dropped; its own failure
      // does not reach the host.
      streams_[j]->Release();
      streams_.erase(streams_.begin() + static_cast<std::ptrdiff_t>(j));
      continue;
    }
    ++j;
  }
  // No stream accepted the animation, so error 4 is reported and the source stays closed.
  if (streams_.empty()) {
    CloseAnimation();
    return ReportError(4);
  }
  status_ = 1;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Connection points: one, for the source's events (never raised)
// ---------------------------------------------------------------------------

HRESULT CKinefold5::EnumConnectionPoints(IEnumConnectionPoints** out) {
  // The enumerator and the lookup both see only the single events_ point.
  IConnectionPoint* points[] = {&events_};
  return kf::com::CreateConnectionPointEnumerator(points, 1, out);
}

HRESULT CKinefold5::FindConnectionPoint(REFIID riid, IConnectionPoint** out) {
  kf::com::ConnectionPoint* points[] = {&events_};
  return kf::com::FindConnectionPointIn(points, 1, riid, out);
}

// ---------------------------------------------------------------------------
// Fixed answers for the tracks this video-only source does not have
// ---------------------------------------------------------------------------

namespace {
template <class T>
HRESULT Answer(T* out, T value) {
  // Shared by the fixed answers: null gives E_POINTER, otherwise the value is written and S_OK
  // returned.
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}
}  // namespace

HRESULT CKinefold5::get_availableVideoCodecsCount(int32_t* pVal) { return Answer(pVal, 0); }
HRESULT CKinefold5::get_availableAudioCodecsCount(int32_t* pVal) { return Answer(pVal, 0); }
HRESULT CKinefold5::get_availableDataCodecsCount(int32_t* pVal) { return Answer(pVal, 0); }
HRESULT CKinefold5::get_availableVideoFormatsCount(int32_t, int32_t* pVal) { return Answer(pVal, 0); }
HRESULT CKinefold5::get_availableAudioFormatsCount(int32_t, int32_t* pVal) { return Answer(pVal, 0); }
HRESULT CKinefold5::get_availableDataFormatsCount(int32_t, int32_t* pVal) { return Answer(pVal, 0); }
HRESULT CKinefold5::get_availableVideoFormat(int32_t, int32_t, IUnknown** pVal) {
  return Answer<IUnknown*>(pVal, nullptr);
}
HRESULT CKinefold5::get_availableAudioFormat(int32_t, int32_t, IUnknown** pVal) {
  return Answer<IUnknown*>(pVal, nullptr);
}
HRESULT CKinefold5::get_availableDataFormat(int32_t, int32_t, IUnknown** pVal) {
  return Answer<IUnknown*>(pVal, nullptr);
}
HRESULT CKinefold5::get_audioTracksCount(int32_t* pVal) { return Answer(pVal, 0); }
// Setters for tracks this source does not have accept any value and keep nothing.
HRESULT CKinefold5::put_audioTracksCount(int32_t) { return S_OK; }
HRESULT CKinefold5::get_dataTracksCount(int32_t* pVal) { return Answer(pVal, 0); }
HRESULT CKinefold5::put_dataTracksCount(int32_t) { return S_OK; }
HRESULT CKinefold5::get_dataTrack(int32_t*) { return S_OK; }
HRESULT CKinefold5::put_dataTrack(int32_t) { return S_OK; }
HRESULT CKinefold5::get_audioStream(int32_t, int32_t, IUnknown**) { return S_OK; }
HRESULT CKinefold5::get_dataStream(int32_t, int32_t, IUnknown**) { return S_OK; }
// Seekable is reported for any stream arguments.
HRESULT CKinefold5::get_IsSeekable(int32_t, int32_t, VARIANT_BOOL* pVal) {
  return Answer(pVal, VARIANT_TRUE);
}
HRESULT CKinefold5::SeekAudio(int32_t, int32_t, double) { return S_OK; }
HRESULT CKinefold5::SeekData(int32_t, int32_t, double) { return S_OK; }
HRESULT CKinefold5::SkipAudio(int32_t, int32_t, double) { return S_OK; }
HRESULT CKinefold5::SkipData(int32_t, int32_t, double) { return S_OK; }
HRESULT CKinefold5::ReadAudio(int32_t, int32_t, double, IUnknown** pAudioData) {
  return Answer<IUnknown*>(pAudioData, nullptr);
}
HRESULT CKinefold5::ReadData(int32_t, int32_t, IUnknown** pData) {
  return Answer<IUnknown*>(pData, nullptr);
}
// Writing is refused with the same error 7 that other refused operations in this class report.
HRESULT CKinefold5::WriteVideo(int32_t, int32_t, IUnknown*) { return ReportError(7); }
HRESULT CKinefold5::WriteAudio(int32_t, int32_t, IUnknown*) { return ReportError(7); }
HRESULT CKinefold5::WriteData(int32_t, int32_t, IUnknown*) { return ReportError(7); }
HRESULT CKinefold5::get_audioDuration(int32_t, double* pVal) { return Answer(pVal, 0.0); }
HRESULT CKinefold5::get_dataDuration(int32_t, double* pVal) { return Answer(pVal, 0.0); }
HRESULT CKinefold5::get_audioTime(int32_t, double* pVal) { return Answer(pVal, 0.0); }
HRESULT CKinefold5::get_dataTime(int32_t, double* pVal) { return Answer(pVal, 0.0); }
HRESULT CKinefold5::get_audioFormat(int32_t, IUnknown** pVal) {
  return Answer<IUnknown*>(pVal, nullptr);
}
HRESULT CKinefold5::put_audioFormat(int32_t, IUnknown*) { return S_OK; }
HRESULT CKinefold5::get_dataFormat(int32_t, IUnknown** pVal) {
  return Answer<IUnknown*>(pVal, nullptr);
}
HRESULT CKinefold5::put_dataFormat(int32_t, IUnknown*) { return S_OK; }
HRESULT CKinefold5::get_videoTransform(int32_t, IUnknown** pVal) {
  return Answer<IUnknown*>(pVal, nullptr);
}
HRESULT CKinefold5::get_audioTransform(int32_t, IUnknown** pVal) {
  return Answer<IUnknown*>(pVal, nullptr);
}
HRESULT CKinefold5::get_dataTransform(int32_t, IUnknown** pVal) {
  return Answer<IUnknown*>(pVal, nullptr);
}

// ---------------------------------------------------------------------------
// The source's own fields
// ---------------------------------------------------------------------------

HRESULT CKinefold5::get_Status(int32_t* pVal) {
  std::lock_guard lock(sourceLock_);
  return Answer(pVal, status_);
}

HRESULT CKinefold5::get_ContainerType(int32_t* pVal) {
  std::lock_guard lock(sourceLock_);
  return Answer(pVal, containerType_);
}

HRESULT CKinefold5::put_ContainerType(int32_t newVal) {
  std::lock_guard lock(sourceLock_);
  // The container type can change only while no animation is open.
  if (status_ == 1) return ReportError(7);
  containerType_ = newVal;
  return S_OK;
}

HRESULT CKinefold5::get_ContainerDesc(IUnknown** pVal) {
  if (pVal == nullptr) return E_POINTER;
  std::lock_guard lock(sourceLock_);
  *pVal = nullptr;
  if (containerDesc_ != nullptr) {
    kf::ComPtr<IMediaParams> copy;
    // The host receives the tree that Clone produces, not containerDesc_ itself. A failed clone
    // leaves *pVal null and still returns S_OK.
    containerDesc_->Clone(2, copy.Out());
    *pVal = QueryAs<IUnknown>(copy.Get()).Detach();
  }
  return S_OK;
}

HRESULT CKinefold5::put_ContainerDesc(IUnknown* newVal) {
  std::lock_guard lock(sourceLock_);
  if (status_ == 1) return ReportError(7);
  auto tree = QueryAs<IMediaParams>(newVal);
  if (!tree) return ReportError(8);
  if (containerDesc_ != nullptr) containerDesc_->Release();
  containerDesc_ = nullptr;
  // Clone writes straight into the member, so containerDesc_ stays null if cloning fails.
  tree->Clone(2, &containerDesc_);
  return S_OK;
}

HRESULT CKinefold5::get_videoTracksCount(int32_t* pVal) {
  std::lock_guard lock(sourceLock_);
  return Answer(pVal, static_cast<int32_t>(streams_.size()));
}

HRESULT CKinefold5::put_videoTracksCount(int32_t newVal) {
  try {
    std::lock_guard lock(sourceLock_);
    if (status_ == 1) return ReportError(7);
    // Replaces the stream list with newVal new streams; zero or a negative value leaves none. A
    // creation failure partway keeps the streams already made.
    ReleaseStreams();
    for (int32_t i = 0; i < newVal; ++i)
      if (!AppendNewStream()) return ReportError(2);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CKinefold5::get_videoTrack(int32_t* pVal) {
  std::lock_guard lock(sourceLock_);
  return Answer(pVal, videoTrack_);
}

HRESULT CKinefold5::put_videoTrack(int32_t newVal) {
  std::lock_guard lock(sourceLock_);
  // Out-of-range values are ignored but still return S_OK. With 2 streams, 2 leaves videoTrack_
  // unchanged.
  if (newVal >= 0 && newVal < static_cast<int32_t>(streams_.size())) videoTrack_ = newVal;
  return S_OK;
}

HRESULT CKinefold5::get_audioTrack(int32_t* pVal) {
  std::lock_guard lock(sourceLock_);
  return Answer(pVal, audioTrack_);
}

HRESULT CKinefold5::put_audioTrack(int32_t newVal) {
  std::lock_guard lock(sourceLock_);
  // Stored without checking, since there are no audio streams to check against.
  audioTrack_ = newVal;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Methods forwarded to the selected streams
// ---------------------------------------------------------------------------

HRESULT CKinefold5::get_videoStream(int32_t, int32_t Stream, IUnknown** pVal) {
  if (pVal == nullptr) return E_POINTER;
  try {
    kf::ComPtr<IMediaStream> stream;
    // The first parameter is ignored; Stream is the selector and must name exactly one stream.
    if (const HRESULT hr = SelectOne(Stream, &stream); hr != S_OK) return hr;
    return stream->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pVal));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CKinefold5::ResetBuffers(int32_t Stream, int32_t Flags) {
  // Nothing happens unless bit 0 is set. When it is, every selected stream gets the whole Flags
  // value.
  if ((Flags & 1) == 0) return S_OK;
  try {
    StreamList selected;
    SelectStreams(Stream, &selected);
    for (auto& stream : selected) stream->Reset(Flags);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CKinefold5::SeekOrSkip(int32_t selector, HRESULT (IMediaStream::*call)(int32_t, double),
                               int32_t flags, double value) {
  // Seeking and skipping require an open animation. SeekVideo and SkipVideo choose the stream
  // method through call.
  if (!IsOpen()) return ReportError(7);
  try {
    StreamList selected;
    SelectStreams(selector, &selected);
    // Every selected stream is called; the first failure is passed on.
    HRESULT result = S_OK;
    for (auto& stream : selected) {
      const HRESULT hr = (stream.Get()->*call)(flags, value);
      // A success code other than S_OK is not a failure and is not returned. If the results are
      // S_OK, E_FAIL and E_INVALIDARG, E_FAIL is returned.
      if (FAILED(hr) && result == S_OK) result = hr;
    }
    return result;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CKinefold5::SeekVideo(int32_t Stream, int32_t Flags, double Time) {
  return SeekOrSkip(Stream, &IMediaStream::Seek, Flags, Time);
}

HRESULT CKinefold5::SkipVideo(int32_t Stream, int32_t Flags, double Duration) {
  return SeekOrSkip(Stream, &IMediaStream::Skip, Flags, Duration);
}

HRESULT CKinefold5::ReadVideo(int32_t Stream, int32_t Flags, IUnknown** pVideoData) {
  if (pVideoData == nullptr) return E_POINTER;
  *pVideoData = nullptr;
  if (!IsOpen()) return ReportError(7);
  try {
    kf::ComPtr<IMediaStream> stream;
    if (const HRESULT hr = SelectOne(Stream, &stream); hr != S_OK) return hr;
    // The stream reads with a time of 0.0, and its result is returned directly.
    return stream->Read(Flags, 0.0, pVideoData);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CKinefold5::StreamClock(int32_t selector, HRESULT (IMediaStream::*get)(double*),
                                double* out) {
  if (out == nullptr) return E_POINTER;
  *out = 0.0;
  // While closed, the clock reads 0.0 with S_OK rather than an error.
  if (!IsOpen()) return S_OK;
  try {
    kf::ComPtr<IMediaStream> stream;
    if (const HRESULT hr = SelectOne(selector, &stream); hr != S_OK) return hr;
    return (stream.Get()->*get)(out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CKinefold5::get_videoDuration(int32_t Stream, double* pVal) {
  return StreamClock(Stream, &IMediaStream::get_Duration, pVal);
}

HRESULT CKinefold5::get_videoTime(int32_t Stream, double* pVal) {
  return StreamClock(Stream, &IMediaStream::get_Time, pVal);
}

HRESULT CKinefold5::get_videoFormat(int32_t Stream, IUnknown** pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = nullptr;
  try {
    kf::ComPtr<IMediaStream> stream;
    if (const HRESULT hr = SelectOne(Stream, &stream); hr != S_OK) return hr;
    // The stream writes its format straight into pVal.
    return stream->SendCommandEx(kStreamCommandGetFormat, nullptr, pVal);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CKinefold5::put_videoFormat(int32_t Stream, IUnknown* newVal) {
  try {
    std::lock_guard lock(sourceLock_);
    if (status_ == 1) return ReportError(7);
    kf::ComPtr<IMediaStream> stream;
    if (const HRESULT hr = SelectOne(Stream, &stream); hr != S_OK) return hr;
    return ReportError(stream->SendCommandEx(kStreamCommandSetFormat, newVal, nullptr));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CKinefold5::get_Profile(IUnknown** pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = nullptr;
  try {
    kf::BStr avFormat(u"AVFormat"), videoStreamInfo(u"VideoStreamInfo");
    if (!avFormat || !videoStreamInfo) return E_OUTOFMEMORY;
    kf::ComPtr<IMediaParams> profile = NewParameterTree();
    if (!profile) return ReportError(2);
    StreamList selected;
    // Streams are selected under the lock with their own references, then the profile is built
    // without holding it.
    SelectStreams(-2, &selected);
    for (auto& stream : selected) {
      kf::ComPtr<IUnknown> info;
      stream->SendCommandEx(kStreamCommandGetFormat, nullptr, info.Out());
      auto format = QueryAs<IMediaVideoFormat>(info.Get());
      // A stream whose format answer lacks IMediaVideoFormat is left out of the profile rather
      // than failing it.
      if (!format) continue;
      kf::ComPtr<IMediaParams> entry = NewParameterTree();
      if (!entry) return ReportError(2);
      entry->SetObject(avFormat.Get(), 0, 1, format.Get());
      // Each usable stream becomes one VideoStreamInfo child whose AVFormat object is the stream's
      // format, which is the shape put_Profile reads back.
      profile->AddChild(videoStreamInfo.Get(), -1, 1, entry.Get());
    }
    *pVal = QueryAs<IUnknown>(profile.Get()).Detach();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CKinefold5::put_Profile(IUnknown* newVal) {
  try {
    std::lock_guard lock(sourceLock_);
    if (status_ == 1) return ReportError(7);
    auto tree = QueryAs<IMediaParams>(newVal);
    if (!tree) return ReportError(8);
    kf::BStr avFormat(u"AVFormat"), videoStreamInfo(u"VideoStreamInfo");
    if (!avFormat || !videoStreamInfo) return E_OUTOFMEMORY;
    // The new list has one stream per child whose AVFormat object supports IMediaVideoFormat.
    // Other children are skipped, and on an error the streams made so far are kept.
    ReleaseStreams();
    LONG count = 0;
    tree->Count(videoStreamInfo.Get(), &count);
    for (LONG i = 0; i < count; ++i) {
      kf::ComPtr<IMediaParams> entry;
      tree->GetChild(videoStreamInfo.Get(), i, 1, entry.Out());
      if (!entry) continue;
      kf::ComPtr<IUnknown> object;
      entry->GetObject(avFormat.Get(), 0, 1, object.Out());
      auto format = QueryAs<IMediaVideoFormat>(object.Get());
      if (!format) continue;
      if (!AppendNewStream()) return ReportError(2);
      // back() is the stream appended just above, so it receives this entry's format.
      const HRESULT hr = streams_.back()->SendCommandEx(kStreamCommandSetFormat, format.Get(), nullptr);
      if (hr != S_OK) return ReportError(hr);
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

HRESULT CKinefold5::SetParam(BSTR ParamName, VARIANT ParamValue) {
  std::lock_guard lock(sourceLock_);
  VARIANT value;
  VariantInit(&value);
  // Works on a copy that is cleared at the end. Unknown names and values that cannot be converted
  // are ignored, and S_OK is still returned.
  if (const HRESULT hr = VariantCopy(&value, &ParamValue); FAILED(hr)) return hr;
  // A value of another type is taken when it converts; otherwise ignored.
  if (NameIs(ParamName, u"UseDurationLimit")) {
    bool b = false;
    if (CoerceToBool(value, &b)) useDurationLimit_ = b;
  } else if (NameIs(ParamName, u"ReadCompressed")) {
    bool b = false;
    if (CoerceToBool(value, &b)) readCompressed_ = b;
  } else if (NameIs(ParamName, u"DecodeColorSpace")) {
    int32_t n = 0;
    if (CoerceToInt32(value, &n)) decodeColorSpace_ = n;
  }
  VariantClear(&value);
  return S_OK;
}

HRESULT CKinefold5::GetParam(BSTR ParamName, VARIANT* ParamValue) {
  if (ParamValue == nullptr) return E_POINTER;
  std::lock_guard lock(sourceLock_);
  VariantInit(ParamValue);
  if (NameIs(ParamName, u"TotalDuration")) {
    // The duration of the open animation, from its current video stream.
    double duration = totalDuration_;
    if (videoTrack_ >= 0 && videoTrack_ < static_cast<int32_t>(streams_.size()))
      streams_[static_cast<size_t>(videoTrack_)]->get_Duration(&duration);
    ParamValue->vt = VT_R8;
    ParamValue->dblVal = duration;
  } else if (NameIs(ParamName, u"DecodeColorSpace")) {
    ParamValue->vt = VT_I4;
    ParamValue->lVal = decodeColorSpace_;
  } else if (NameIs(ParamName, u"HasTransparent")) {
    ParamValue->vt = VT_BOOL;
    ParamValue->boolVal = VARIANT_FALSE;
    // Defaults to false when there is no current stream, or when the stream's info is not a
    // parameter tree.
    if (videoTrack_ >= 0 && videoTrack_ < static_cast<int32_t>(streams_.size())) {
      kf::ComPtr<IUnknown> info;
      streams_[static_cast<size_t>(videoTrack_)]->SendCommandEx(kStreamCommandInfo, nullptr,
                                                                 info.Out());
      auto tree = QueryAs<IMediaParams>(info.Get());
      kf::BStr hasTransparent(u"HasTransparent");
      // Returning here leaves ParamValue holding a false VT_BOOL.
      if (!hasTransparent) return E_OUTOFMEMORY;
      if (tree) tree->GetBoolDefault(hasTransparent.Get(), -1, VARIANT_FALSE, &ParamValue->boolVal);
    }
  }
  // An unknown name leaves ParamValue empty, as VariantInit set it, and still returns S_OK.
  return S_OK;
}

}  // namespace kf::plugin
