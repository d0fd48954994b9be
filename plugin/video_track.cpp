/*
 * Manages the lifetime of a track's resources. CBaseTrack owns the frame records and key-frame
 * list; CVideoTrack adds referenced host samples, the output format, composer canvases and a key
 * sample. Close releases these only while opened is 1 and ends with the base Close, which resets
 * opened, so a repeated Close does nothing. The destructors release everything regardless of
 * opened. SetFormat replaces the output format made in the constructor.
 */
#include "plugin/video_track.h"

#include "plugin/rational.h"

namespace kf::plugin {

CBaseTrack::~CBaseTrack() { ClearRecords(); }

void CBaseTrack::ClearRecords() {
  frames.clear();
  keyFrames.clear();
  keyFrames.shrink_to_fit();
}

void CBaseTrack::Close() {
  if (opened != 1) return;
  ClearRecords();
  opened = 0;
}

CVideoTrack::CVideoTrack() {
  outputFormatResult = CoCreateInstance(CLSID_MediaVideoFormat, nullptr, CLSCTX_INPROC_SERVER,
                                        &outputFormat);
  // The failure stays readable in outputFormatResult; SetFormat still works on a null format
  // because it only releases a non-null one.
  if (FAILED(outputFormatResult)) outputFormat = nullptr;
}

CVideoTrack::~CVideoTrack() {
  ReleaseSamples();
  if (outputFormat != nullptr) outputFormat->Release();
  outputFormat = nullptr;
  outputTransparent = false;
  FreeComposerState();
}

void CVideoTrack::ReleaseSamples() {
  for (IMediaData* sample : history) sample->Release();
  history.clear();
  for (IMediaData* sample : readyQueue) sample->Release();
  readyQueue.clear();
}

void CVideoTrack::FreeComposerState() {
  keyCanvas.Free();
  previousCanvas.Free();
  outputCanvas.Free();
  pictureCanvas.Free();
  layerCanvas.Free();
  scaledCanvas.Free();
  pictureBlocks.Clear();
  if (keySample != nullptr) keySample->Release();
  keySample = nullptr;
}

void CVideoTrack::Close() {
  if (opened != 1) return;
  ReleaseSamples();
  outputTransparent = false;
  FreeComposerState();
  // Runs last: opened is still 1 here, so the base clears the records and only then sets opened to
  // 0.
  CBaseTrack::Close();
}

MediaErrorCode CVideoTrack::SetFormat(IUnknown* format) {
  if (format == nullptr) return MediaInvalidArgument;
  IMediaVideoFormat* given = nullptr;
  if (FAILED(format->QueryInterface(&given)) || given == nullptr) return MediaInvalidArgument;
  IMediaVideoFormat* copy = nullptr;
  HRESULT hr = given->Clone(&copy);
  given->Release();
  if (FAILED(hr) || copy == nullptr) return MediaMemoryError;
  IMediaVideoFormat* queried = nullptr;
  hr = copy->QueryInterface(&queried);
  // The clone's own reference goes; queried holds the one reference the track keeps.
  copy->Release();
  // The previous format stays until the copy is known good.
  if (FAILED(hr) || queried == nullptr) return MediaMemoryError;
  if (outputFormat != nullptr) outputFormat->Release();
  outputFormat = queried;

  double rate = 0.0;
  LONG w = 0, h = 0;
  outputFormat->GetFrameRate(&rate);
  outputFormat->GetWidth(&w);
  outputFormat->GetHeight(&h);
  width = w;
  height = h;
  int32_t num = 0, den = 1;
  RationalFrameRate(rate, &num, &den);
  // frameRate becomes the ratio's quotient and is written back, so the format and the track's
  // timing agree on one value.
  frameRate = static_cast<double>(num) / static_cast<double>(den);
  outputFormat->SetFrameRate(frameRate);
  return MediaSuccess;
}

}  // namespace kf::plugin
