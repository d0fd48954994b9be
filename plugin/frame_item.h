// One frame of an animation description, as the description reader leaves
// it for the composer and the timeline.
#pragma once

#include <cstdint>
#include <string>

#include "platform/stream.h"

namespace kf::plugin {

class CFrameItem {
 public:
  CFrameItem() = default;
  ~CFrameItem();
  CFrameItem(const CFrameItem&) = delete;
  CFrameItem& operator=(const CFrameItem&) = delete;

  std::wstring FileName;
  int32_t Visible = 1;
  int32_t HasAlfaChannel = 0;
  // 1 key frame; 2 starts from the key frame's picture; any other value
  // starts from the previous picture.
  int32_t FrameType = 1;
  int32_t Duration = 1;  // frame periods
  int32_t DrawPosX = 0;
  int32_t DrawPosY = 0;
  int32_t DrawSizeCX = 0;
  int32_t DrawSizeCY = 0;
  // Target rectangle of the picture after the aspect fit.
  int32_t fitPosX = 0;
  int32_t fitPosY = 0;
  int32_t fitSizeCX = 0;
  int32_t fitSizeCY = 0;
  int32_t ImageSizeCX = 0;
  int32_t ImageSizeCY = 0;
  int32_t ModeFrame = 2;
  int32_t Stretched = 0;
  int32_t FillBackground = 0;
  uint32_t BackgroundColor = 0;  // bytes red, green, blue, unused
  int32_t SceneFillBackground = 1;
  uint32_t SceneBackgroundColor = 0;
  int32_t ObjectInStream = 0;
  IStream* Stream = nullptr;  // referenced; the in-memory encoded picture
  double startTime = 0.0;     // milliseconds
  int32_t keyFrameIndex = 0;  // record index of the key frame this builds on
};

// Colour as the description stores it (bytes red, green, blue, unused) to
// the opaque BGRA pixel the composer draws.
inline uint32_t OpaquePixel(uint32_t color) {
  const uint32_t red = color & 0xFF;
  const uint32_t green = (color >> 8) & 0xFF;
  const uint32_t blue = (color >> 16) & 0xFF;
  return 0xFF000000u | red << 16 | green << 8 | blue;
}

// Sets the fitted rectangle: the draw rectangle, or unless Stretched the
// largest rectangle of the picture's aspect ratio centred in it.
void FitFrameRect(CFrameItem& item);

// Whether the frame alone may leave transparent pixels in an output of
// width x height (before its key frame is taken into account).
bool FrameLeavesTransparency(const CFrameItem& item, int32_t width, int32_t height);

}  // namespace kf::plugin
