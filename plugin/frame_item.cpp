/*
 * Fits a frame's picture into its draw rectangle and decides whether the frame alone can leave
 * transparent pixels in the output. FitFrameRect must run before FrameLeavesTransparency, because
 * an unfilled frame is judged by the fitted fields that FitFrameRect writes.
 */
#include "plugin/frame_item.h"

#include <algorithm>

namespace kf::plugin {

namespace {

// Description values are hostile: 64-bit intermediates, stored saturated.
int32_t Saturate32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

CFrameItem::~CFrameItem() {
  if (Stream != nullptr) Stream->Release();
}

void FitFrameRect(CFrameItem& item) {
  item.fitPosX = item.DrawPosX;
  item.fitPosY = item.DrawPosY;
  item.fitSizeCX = item.DrawSizeCX;
  item.fitSizeCY = item.DrawSizeCY;
  if (item.Stretched != 0 || item.ImageSizeCX == 0 || item.ImageSizeCY == 0) return;
  // Works out the height the picture would have at the full draw width, in 64 bits so the product
  // cannot wrap. For a 200x100 picture in a 400x400 rectangle, h = 100*400/200 = 200, which fits,
  // so the height becomes 200 and the top edge moves down (400-200)/2 = 100.
  const int64_t h = int64_t{item.ImageSizeCY} * item.DrawSizeCX / item.ImageSizeCX;
  // When the picture is too tall for the full width, the full height is used instead and the
  // picture is centred horizontally.
  if (h > item.DrawSizeCY) {
    const int64_t w = int64_t{item.ImageSizeCX} * item.DrawSizeCY / item.ImageSizeCY;
    item.fitSizeCX = Saturate32(w);
    item.fitPosX = Saturate32(item.DrawPosX + (item.DrawSizeCX - w) / 2);
  } else {
    item.fitSizeCY = Saturate32(h);
    item.fitPosY = Saturate32(item.DrawPosY + (item.DrawSizeCY - h) / 2);
  }
}

bool FrameLeavesTransparency(const CFrameItem& item, int32_t width, int32_t height) {
  if (item.Visible == 0) return true;
  if (item.SceneFillBackground != 0) return false;
  const bool fill = item.FillBackground != 0;
  const int64_t x = fill ? item.DrawPosX : item.fitPosX;
  const int64_t y = fill ? item.DrawPosY : item.fitPosY;
  const int64_t w = fill ? item.DrawSizeCX : item.fitSizeCX;
  const int64_t h = fill ? item.DrawSizeCY : item.fitSizeCY;
  // With an alpha channel, an unfilled frame always counts as leaving transparency. Otherwise the
  // rectangle must cover the output from 0,0 to width,height. A negative x covers only up to x+w,
  // so x = -10, w = 100 and width = 90 gives 90 < 90, which is false, and the output is covered.
  return (!fill && item.HasAlfaChannel != 0) || x > 0 || y > 0 ||
         (x < 0 ? x + w : w) < width || (y < 0 ? y + h : h) < height;
}

}  // namespace kf::plugin
