// The video track: frame records and timeline state of one stream, its
// output format, and the composer that turns the records into host samples.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ckimage/ck_image.h"
#include "plugin/canvas.h"
#include "platform/media_interfaces.h"
#include "plugin/error_support.h"
#include "plugin/frame_item.h"

namespace kf::plugin {

// Base of the tracks: the clock, the frame records and the key-frame list.
class CBaseTrack {
 public:
  CBaseTrack() = default;
  virtual ~CBaseTrack();
  CBaseTrack(const CBaseTrack&) = delete;
  CBaseTrack& operator=(const CBaseTrack&) = delete;

  // Drops the frame records of an open track; the clock keeps its values.
  virtual void Close();

  double currentTime = 0.0;    // milliseconds
  double totalDuration = 0.0;  // milliseconds
  int32_t opened = 0;
  bool endOfFrames = false;
  bool discontinuityPending = true;
  bool hasTransparent = false;
  std::vector<std::unique_ptr<CFrameItem>> frames;
  std::vector<int32_t> keyFrames;

 protected:
  void ClearRecords();
};

// An HRESULT raised from inside a composition (index outside the records,
// no room left in a list); the timeline ends its operation with it.
struct ComposeFailure {
  HRESULT hr;
};

class CVideoTrack : public CBaseTrack {
 public:
  CVideoTrack();
  ~CVideoTrack() override;

  // Releases the samples, canvases and key sample of an open track, then the
  // records. Format, rate, size and clock keep their values.
  void Close() override;

  // Takes a copy of a host video format (IMediaVideoFormat) and makes its
  // frame rate an exact small ratio. 8 when the argument is no format, 2
  // when it cannot be copied; the previous format is kept in both cases.
  MediaErrorCode SetFormat(IUnknown* format);

  // Reads the animation description ("ImagesSettings") into frame records,
  // start times and the key-frame list, and writes the output format.
  // 8 ("Invalid argument.") without a finite positive frame rate and a
  // positive output size: no frame time could be formed; the track then
  // stays closed. E_OUTOFMEMORY when a record cannot be made.
  MediaErrorCode LoadDescription(IMediaParams* settings);

  // Composes the record at nextFrame with the records joined to it into one
  // host sample and appends it to readyQueue; sets endOfFrames when no record
  // is left. Throws ComposeFailure (E_INVALIDARG, E_OUTOFMEMORY, or the
  // HRESULT of a host sample that cannot be made).
  HRESULT ComposeNextSample();

  // Releases every sample of readyQueue and history.
  void ReleaseSamples();

  // Timeline (defined with the stream's timeline code): hand out the next
  // sample, jump to a time, skip a duration. Compositions they run may throw
  // ComposeFailure, which ends the operation with its HRESULT.
  MediaErrorCode Read(IMediaData** out);
  MediaErrorCode Seek(double target);
  MediaErrorCode Skip(double duration);

  IMediaVideoFormat* outputFormat = nullptr;  // referenced; null only if creation failed
  HRESULT outputFormatResult = 0;             // the creation's result
  std::vector<IMediaData*> readyQueue;        // referenced, oldest first
  std::vector<IMediaData*> history;           // referenced, oldest first, at most 4
  bool neverSought = true;
  int64_t framePeriodSum = 0;
  int32_t nextFrame = 0;
  double frameRate = 0.0;
  int32_t width = 0;
  int32_t height = 0;
  bool outputTransparent = false;
  CCanvas keyCanvas;
  CCanvas previousCanvas;
  CCanvas outputCanvas;
  IMediaVideoSample* keySample = nullptr;  // referenced
  // Work blocks of the composer kept from frame to frame (decoded picture,
  // its BGRA canvas, the layer, the scaled picture), so a key frame does
  // not allocate and fault in tens of megabytes again each time.
  CkBlockCache pictureBlocks;
  CCanvas pictureCanvas;
  CCanvas layerCanvas;
  CCanvas scaledCanvas;

 private:
  void FreeComposerState();
  void SkipWholePeriods(double& d);
  void DrawLayer(const CFrameItem& item, bool& transparent);
};

}  // namespace kf::plugin
