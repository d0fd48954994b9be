// The source object the host creates to play an animation: its properties,
// its container description and its set of stream objects, the open and
// close commands and the IMediaFileTemplate / IMediaSource surface.
#pragma once

#include <mutex>
#include <vector>

#include "platform/connection_points.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/media_interfaces.h"
#include "plugin/error_support.h"
#include "plugin/module.h"
#include "plugin/source_interfaces.h"

namespace kf::plugin {

// Creates one stream object of the module (class Reelcaster5).
HRESULT CreateStreamObject(IMediaStream** out);

// Instances are made by kf::com::CreateComInstance<CKinefold5>, the creator in the module's object
// map. Through ModuleObjectRoot they can move the module lock count, and DllCanUnloadNow lets the
// module unload only when that count is zero.
class CKinefold5 : public kf::com::ObjectRoot,
                   public ModuleObjectRoot,
                   public CVRNErrorSupport,
                   public IConnectionPointContainer,
                         public IMediaFileTemplate,
                         public IMediaSource,
                         public IKinefold5 {
 public:
  CKinefold5();
  virtual ~CKinefold5();

  // It returns an HRESULT, so setup that can fail belongs here rather than in the constructor,
  // which cannot report failure.
  HRESULT FinalConstruct();
  void FinalRelease();
  void* FindInterface(REFIID riid);
  using ModuleObjectRoot::LockModule;
  using ModuleObjectRoot::UnlockModule;

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) override;

  // IMediaFileTemplate and IMediaSource
  HRESULT SendCommandEx(uint64_t lCommand, IUnknown* pCmdParams, IUnknown** pOutInfo) override;
  HRESULT get_availableVideoCodecsCount(int32_t* pVal) override;
  HRESULT get_availableAudioCodecsCount(int32_t* pVal) override;
  HRESULT get_availableDataCodecsCount(int32_t* pVal) override;
  HRESULT get_availableVideoFormatsCount(int32_t Codec, int32_t* pVal) override;
  HRESULT get_availableAudioFormatsCount(int32_t Codec, int32_t* pVal) override;
  HRESULT get_availableDataFormatsCount(int32_t Codec, int32_t* pVal) override;
  HRESULT get_availableVideoFormat(int32_t Codec, int32_t Index, IUnknown** pVal) override;
  HRESULT get_availableAudioFormat(int32_t Codec, int32_t Index, IUnknown** pVal) override;
  HRESULT get_availableDataFormat(int32_t Codec, int32_t Index, IUnknown** pVal) override;
  HRESULT get_Status(int32_t* pVal) override;
  HRESULT get_ContainerType(int32_t* pVal) override;
  HRESULT put_ContainerType(int32_t newVal) override;
  HRESULT get_ContainerDesc(IUnknown** pVal) override;
  HRESULT put_ContainerDesc(IUnknown* newVal) override;
  HRESULT get_videoTracksCount(int32_t* pVal) override;
  HRESULT put_videoTracksCount(int32_t newVal) override;
  HRESULT get_audioTracksCount(int32_t* pVal) override;
  HRESULT put_audioTracksCount(int32_t newVal) override;
  HRESULT get_dataTracksCount(int32_t* pVal) override;
  HRESULT put_dataTracksCount(int32_t newVal) override;
  HRESULT get_videoTrack(int32_t* pVal) override;
  HRESULT put_videoTrack(int32_t newVal) override;
  HRESULT get_audioTrack(int32_t* pVal) override;
  HRESULT put_audioTrack(int32_t newVal) override;
  HRESULT get_dataTrack(int32_t* pVal) override;
  HRESULT put_dataTrack(int32_t newVal) override;
  HRESULT get_videoStream(int32_t Mode, int32_t Stream, IUnknown** pVal) override;
  HRESULT get_audioStream(int32_t Mode, int32_t Stream, IUnknown** pVal) override;
  HRESULT get_dataStream(int32_t Mode, int32_t Stream, IUnknown** pVal) override;
  HRESULT ResetBuffers(int32_t Stream, int32_t Flags) override;
  HRESULT get_IsSeekable(int32_t Stream, int32_t Flags, VARIANT_BOOL* pVal) override;
  // The Seek calls take an absolute Time and the Skip calls take a Duration. Both match the
  // (int32_t flags, double value) shape of the stream method that SeekOrSkip receives as a member
  // pointer.
  HRESULT SeekVideo(int32_t Stream, int32_t Flags, double Time) override;
  HRESULT SeekAudio(int32_t Stream, int32_t Flags, double Time) override;
  HRESULT SeekData(int32_t Stream, int32_t Flags, double Time) override;
  HRESULT SkipVideo(int32_t Stream, int32_t Flags, double Duration) override;
  HRESULT SkipAudio(int32_t Stream, int32_t Flags, double Duration) override;
  HRESULT SkipData(int32_t Stream, int32_t Flags, double Duration) override;
  HRESULT ReadVideo(int32_t Stream, int32_t Flags, IUnknown** pVideoData) override;
  HRESULT ReadAudio(int32_t Stream, int32_t Flags, double Duration, IUnknown** pAudioData) override;
  HRESULT ReadData(int32_t Stream, int32_t Flags, IUnknown** pData) override;
  HRESULT WriteVideo(int32_t Stream, int32_t Flags, IUnknown* pVideoData) override;
  HRESULT WriteAudio(int32_t Stream, int32_t Flags, IUnknown* pAudioData) override;
  HRESULT WriteData(int32_t Stream, int32_t Flags, IUnknown* pData) override;
  // These getters fit StreamClock's signature: a Stream selector and an IMediaStream getter that
  // writes one double.
  HRESULT get_videoDuration(int32_t Stream, double* pVal) override;
  HRESULT get_audioDuration(int32_t Stream, double* pVal) override;
  HRESULT get_dataDuration(int32_t Stream, double* pVal) override;
  HRESULT get_videoTime(int32_t Stream, double* pVal) override;
  HRESULT get_audioTime(int32_t Stream, double* pVal) override;
  HRESULT get_dataTime(int32_t Stream, double* pVal) override;
  HRESULT get_Profile(IUnknown** pVal) override;
  HRESULT put_Profile(IUnknown* newVal) override;
  HRESULT get_videoFormat(int32_t Stream, IUnknown** pVal) override;
  HRESULT put_videoFormat(int32_t Stream, IUnknown* newVal) override;
  HRESULT get_audioFormat(int32_t Stream, IUnknown** pVal) override;
  HRESULT put_audioFormat(int32_t Stream, IUnknown* newVal) override;
  HRESULT get_dataFormat(int32_t Stream, IUnknown** pVal) override;
  HRESULT put_dataFormat(int32_t Stream, IUnknown* newVal) override;
  HRESULT get_videoTransform(int32_t Stream, IUnknown** pVal) override;
  HRESULT get_audioTransform(int32_t Stream, IUnknown** pVal) override;
  HRESULT get_dataTransform(int32_t Stream, IUnknown** pVal) override;
  HRESULT SetParam(BSTR ParamName, VARIANT ParamValue) override;
  HRESULT GetParam(BSTR ParamName, VARIANT* ParamValue) override;

  // Closes an open animation: every stream gets the close command, then the
  // source gets a fresh stream set. S_OK.
  HRESULT CloseAnimation();

 private:
  using StreamList = std::vector<kf::ComPtr<IMediaStream>>;

  // The tree is an IMediaParams, the type CheckOpenTree inspects. CheckOpenTree answers 0 only for
  // OperationMode kOperationModeImages, an ImagesSettings child holding a Profile child, and a
  // profile ContainerType of kContainerTypeImages.
  HRESULT Open(IMediaParams* parameters);
  // Both helpers work on streams_, where each entry carries one reference. Every entry dropped
  // from the list must have that reference released exactly once.
  void ResetStreams();
  void ReleaseStreams();
  // Creates a stream and appends it; false when it cannot be created.
  bool AppendNewStream();
  // Referenced snapshot of the streams a Stream argument selects
  // (-2 all, -1 the current video stream, else that index).
  bool SelectStreams(int32_t selector, StreamList* out);
  // The one stream a Stream argument selects, or "Invalid argument.".
  HRESULT SelectOne(int32_t selector, kf::ComPtr<IMediaStream>* out);
  bool IsOpen();
  // The selected stream's duration or time while open, else 0.0.
  HRESULT StreamClock(int32_t selector, HRESULT (IMediaStream::*get)(double*), double* out);
  // The stream method arrives as a member pointer, so one helper can serve seeking and skipping
  // for every stream kind. The value is the time or the duration as the caller passed it.
  HRESULT SeekOrSkip(int32_t selector, HRESULT (IMediaStream::*call)(int32_t, double),
                     int32_t flags, double value);

  // A recursive mutex lets a thread that already holds the lock take it again. A locked public
  // method can therefore call another method that also locks it without deadlocking.
  std::recursive_mutex sourceLock_;
  int32_t status_ = 0;
  // The starting value is kContainerTypeImages, which is the only ContainerType value for which
  // CheckOpenTree answers 0.
  int32_t containerType_ = kContainerTypeImages;
  int32_t videoTrack_ = 0;
  int32_t audioTrack_ = 0;
  int32_t decodeColorSpace_ = 0;
  bool readCompressed_ = false;
  bool useDurationLimit_ = true;
  double totalDuration_ = 0.0;
  // While non-null, containerDesc_ holds a reference of its own. Replacing it, or destroying the
  // source, has to release that reference, or the description leaks.
  IMediaParams* containerDesc_ = nullptr;  // referenced
  // SelectStreams copies the chosen pointers into ComPtr values. A caller's snapshot then keeps
  // its streams alive even if this list is reset while the caller is using them.
  std::vector<IMediaStream*> streams_;     // each referenced, never NULL
  // This is the only connection point among the source's members.
  kf::com::ConnectionPoint events_;
};

}  // namespace kf::plugin
