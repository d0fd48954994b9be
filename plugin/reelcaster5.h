// The stream object: one video stream of an open animation. It adds the
// open and close protocol, the information object and COM error reporting
// to its video track, which does all timing and composing.
#pragma once

#include <memory>
#include <mutex>

#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/media_interfaces.h"
#include "plugin/error_support.h"
#include "plugin/module.h"
#include "plugin/source_interfaces.h"
#include "plugin/video_track.h"

namespace kf::plugin {

class CReelcaster5 : public kf::com::ObjectRoot,
                     public ModuleObjectRoot,
                     public CVRNErrorSupport,
                     public IMediaStream,
                     public IReelcaster5 {
 public:
  CReelcaster5();
  virtual ~CReelcaster5() = default;

  HRESULT FinalConstruct();
  void FinalRelease();
  void* FindInterface(REFIID riid);
  using ModuleObjectRoot::LockModule;
  using ModuleObjectRoot::UnlockModule;

  // IMediaStream
  HRESULT SendCommandEx(uint64_t lCommand, IUnknown* pCmdParams, IUnknown** pOutInfo) override;
  HRESULT get_Status(int32_t* pVal) override;
  HRESULT get_StreamType(int32_t* pVal) override;
  HRESULT get_Capabilities(int32_t Flags, uint64_t* pVal) override;
  HRESULT get_Duration(double* pVal) override;
  HRESULT get_Time(double* pVal) override;
  HRESULT Seek(int32_t Flags, double Time) override;
  HRESULT Skip(int32_t Flags, double Duration) override;
  HRESULT Read(int32_t Flags, double Duration, IUnknown** pData) override;
  HRESULT Write(int32_t Flags, IUnknown* pData) override;
  HRESULT Reset(int32_t Flags) override;
  HRESULT SetParam(BSTR ParamName, VARIANT ParamValue) override;
  HRESULT GetParam(BSTR ParamName, VARIANT* ParamValue) override;

  // The track, for tests that look behind the interface.
  CVideoTrack* Track() { return track_.get(); }

 private:
  HRESULT Open(IMediaParams* parameters);
  HRESULT Information(IUnknown** out);
  // Runs a track operation that may compose, turning a failure raised in
  // the composer into its HRESULT.
  template <class Operation>
  HRESULT RunTrack(Operation&& operation);
  // The track's total duration or current time while open, else 0.0.
  HRESULT Clock(double CBaseTrack::*field, double* out);
  // Seek or skip; a time that is not finite is refused.
  HRESULT MoveTrack(MediaErrorCode (CVideoTrack::*move)(double), double value);

  std::recursive_mutex streamLock_;
  int32_t status_ = 0;
  std::unique_ptr<CVideoTrack> track_;
  int32_t readColorSpace_ = 0;
};

}  // namespace kf::plugin
