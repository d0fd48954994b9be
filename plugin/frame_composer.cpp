// Composes the output samples of a video track: one host sample per key
// frame or timed frame, with the zero-length frames after it drawn into it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "ckimage/ck_file.h"
#include "ckimage/ck_image.h"
#include "platform/com_ptr.h"
#include "plugin/resize_front.h"
#include "plugin/video_track.h"

namespace kf::plugin {

namespace {

// Largest in-memory picture read from a frame's stream (the codec library's
// own memory limit).
constexpr uint64_t kMaxStreamPictureBytes = static_cast<uint64_t>(CKIMAGE_MAX_MEMORY);
// Largest picture export: the canvas allocates no block beyond 2^31 bytes.
constexpr uint64_t kMaxExportBytes = uint64_t{1} << 31;

void ReleaseSample(void* object) { static_cast<IMediaVideoSample*>(object)->Release(); }

// Views a host sample's buffer with the picture's top row first.
void AttachToSample(CCanvas& canvas, BYTE* buffer, int32_t width, int32_t height, LONG stride) {
  canvas.Attach(buffer, width, height, stride, 32);
  if (stride > 0) canvas.FlipRows();
}

// Scales the whole of one canvas into the whole of another; true only when
// the engine wrote the destination. The engine gets each block's
// lowest-addressed row and a positive stride.
bool ScaleWholeCanvas(const CCanvas& src, CCanvas& dst, uint32_t mode) {
  if (!src.HasPixels() || !dst.HasPixels()) return false;
  const uint8_t* s = src.firstRow;
  int32_t sStep = src.stride;
  if (sStep < 0) {
    s += static_cast<intptr_t>(sStep) * (src.height - 1);
    sStep = -sStep;
  }
  uint8_t* d = dst.firstRow;
  int32_t dStep = dst.stride;
  if (dStep < 0) {
    d += static_cast<intptr_t>(dStep) * (dst.height - 1);
    dStep = -dStep;
  }
  const EngineSize srcSize{src.width, src.height}, dstSize{dst.width, dst.height};
  // With workers in the pool, the scale runs in strips of destination rows
  // on them (same bytes: each strip is a tile of the one resize).
  CWorkPool* pool = CWorkPool::Instance();
  if (pool->defaultWorkers > 0) {
    ResizeSpecCache record;
    if (PrepareResizeSpec(&record, srcSize, dstSize, mode)) {
      SplitSettings split;
      split.workers = -1;
      return pool->RunStrips(s, src.width, src.height, sStep, d, dst.width, dst.height, dStep,
                             ResizeStripTask{&record, mode}, split) == 0;
    }
  }
  return ResizeByMode(nullptr, s, sStep, srcSize, d, dStep, dstSize, mode);
}

// Scales the tile (tx, ty, tw, th) of the whole-picture resize of `src` to
// whole.width x whole.height (top-based coordinates) into `dst` at
// (dstX, dstY): the same pixels the whole resize has there, without making
// it. Both canvases must run their rows the same way; the engine sees each
// block from its lowest-addressed row, so for bottom-up canvases the tile's
// rows are counted from the bottom.
bool ScaleCanvasTile(const CCanvas& src, CCanvas& dst, int32_t dstX, int32_t dstY,
                     EngineSize whole, int32_t tx, int32_t ty, int32_t tw, int32_t th,
                     uint32_t mode) {
  if (!src.HasPixels() || !dst.HasPixels() || (src.stride < 0) != (dst.stride < 0)) return false;
  const bool bottomUp = dst.stride < 0;
  const uint8_t* s = src.firstRow;
  int32_t sStep = src.stride;
  if (bottomUp) {
    s += static_cast<intptr_t>(sStep) * (src.height - 1);
    sStep = -sStep;
  }
  uint8_t* d = dst.Row(bottomUp ? dstY + th - 1 : dstY) + static_cast<intptr_t>(dstX) * 4;
  const int32_t dStep = bottomUp ? -dst.stride : dst.stride;
  const EnginePoint offset = {tx, bottomUp ? whole.height - ty - th : ty};
  ResizeSpecCache record;
  const EngineSize srcSize = {src.width, src.height};
  return PrepareResizeSpec(&record, srcSize, whole, mode) &&
         ResizeTile(&record, s, sStep, srcSize, d, dStep, whole, mode, offset,
                    EngineSize{tw, th});
}

bool DecodeFromStream(IStream* stream, CkImage& image) {
  if (stream == nullptr) return false;
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return false;
  if (stat.pwcsName != nullptr) CoTaskMemFree(stat.pwcsName);
  const uint64_t size = stat.cbSize.QuadPart;
  if (size == 0 || size > kMaxStreamPictureBytes) return false;
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size + 2));
  if (buffer == nullptr) return false;
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  stream->Read(buffer, static_cast<ULONG>(size), &read);
  // Decode only what arrived; a stream that claims more is not trusted.
  const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(read, size));
  const bool ok = length != 0 && image.Decode(buffer, length, 0);
  std::free(buffer);
  return ok;
}

bool DecodeFromFile(const std::wstring& fileName, CkImage& image) {
  if (fileName.empty()) return false;
  CkIOFile file;
  if (!file.Open(fileName.c_str(), L"rb")) return false;
  const bool ok = image.Decode(&file, 0);
  file.Close();
  return ok;
}

// The frame's picture as a canvas: the decoded picture, or when it cannot be
// had the failure picture, ImageSizeCX x ImageSizeCY of the background
// colour, at most failureCapX x failureCapY (it is one colour, and any size
// the filters accept scales to that colour). The canvas has no pixels when
// the canvas meant for either cannot be allocated: that picture is not
// drawn. The canvas and the decoder's pixel block are reused from the frame
// before when large enough.
void LoadPicture(const CFrameItem& item, CCanvas& picture, CkBlockCache& blocks,
                 int64_t failureCapX, int64_t failureCapY) {
  {
    CkImage image(0);
    image.UseBlockCache(&blocks);
    // A picture whose export canvas could not be made is refused from its
    // header, before the decode spends time and memory on it.
    image.StoreExportLimit(kMaxExportBytes);
    const bool decoded = item.ObjectInStream != 0 ? DecodeFromStream(item.Stream, image)
                                                  : DecodeFromFile(item.FileName, image);
    if (decoded) {
      // (A reused canvas holds the last picture: it is drawn only when the
      // export writes it whole.)
      if (image.DibHeader() != nullptr && image.Width() <= INT32_MAX &&
          image.Height() <= INT32_MAX &&
          picture.Recreate(static_cast<int32_t>(image.Width()), static_cast<int32_t>(image.Height())))
        image.ExportBGRA(picture.firstRow, picture.stride);
      else
        picture.Free();
      return;
    }
  }
  const int32_t w = static_cast<int32_t>(std::min<int64_t>(item.ImageSizeCX, failureCapX));
  const int32_t h = static_cast<int32_t>(std::min<int64_t>(item.ImageSizeCY, failureCapY));
  if (picture.Recreate(w, h)) picture.Fill(OpaquePixel(item.BackgroundColor));
}

struct Rect64 {
  int64_t x, y, w, h;
};

Rect64 Intersect(const Rect64& a, const Rect64& b) {
  const int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int64_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  return Rect64{x0, y0, std::max<int64_t>(x1 - x0, 0), std::max<int64_t>(y1 - y0, 0)};
}

// Longest side of a scale's whole destination when only a tile of it is
// seen: the engine's spec grows with the whole destination, not the tile.
// Four times the largest output side; a picture magnified further is not
// scaled (the layer keeps its fill, or is not drawn).
constexpr int64_t kMaxTiledScaleSide = int64_t{1} << 18;

// Side of the failure picture beyond which a larger one only costs memory:
// a plain colour of at least this size scales to the same plain colour and
// is accepted by every filter.
constexpr int64_t kFailurePictureSide = 64;

}  // namespace

void CVideoTrack::DrawLayer(const CFrameItem& item, bool& transparent) {
  const bool fill = item.FillBackground != 0;
  const bool layerAlpha = !fill && item.HasAlfaChannel != 0;
  const Rect64 fit{item.fitPosX, item.fitPosY, item.fitSizeCX, item.fitSizeCY};
  const Rect64 layerRect = fill ? Rect64{item.DrawPosX, item.DrawPosY, item.DrawSizeCX, item.DrawSizeCY}
                                : fit;
  const int64_t x = layerRect.x, y = layerRect.y, w = layerRect.w, h = layerRect.h;
  // A layer wholly outside the output changes nothing; skipping it also keeps
  // hostile rectangles away from every allocation.
  if (w <= 0 || h <= 0 || x >= width || y >= height || x + w <= 0 || y + h <= 0) return;
  // Only the part of the layer inside the output is made: the layer canvas
  // holds that part, and the picture is scaled only where it meets it.
  const Rect64 visible = Intersect(layerRect, Rect64{0, 0, width, height});
  const bool clipped = visible.w != w || visible.h != h;

  CCanvas& layer = layerCanvas;
  if (!layer.Recreate(static_cast<int32_t>(visible.w), static_cast<int32_t>(visible.h))) return;
  // Whether every pixel of the layer has been written: a layer that neither
  // the fill nor the scale wrote must not reach the output.
  bool written = false;
  if (fill && (item.Stretched == 0 || item.HasAlfaChannel != 0)) {
    layer.Fill(OpaquePixel(item.BackgroundColor));
    written = true;
  }

  CCanvas& picture = pictureCanvas;
  LoadPicture(item, picture, pictureBlocks, std::max(kFailurePictureSide, visible.w),
              std::max(kFailurePictureSide, visible.h));
  const uint32_t mode = static_cast<uint32_t>(item.ModeFrame);
  // The part of the fitted rectangle that is seen, relative to the fitted
  // rectangle (tx, ty) and to the layer canvas (lx, ly).
  const Rect64 seen = Intersect(fit, visible);
  const int64_t tx = seen.x - fit.x, ty = seen.y - fit.y;
  const int64_t lx = seen.x - visible.x, ly = seen.y - visible.y;
  const int64_t maxSide = clipped ? kMaxTiledScaleSide : INT32_MAX;
  const bool fitValid = fit.w > 0 && fit.h > 0 && fit.w <= maxSide && fit.h <= maxSide;
  if (picture.HasPixels() && fitValid && seen.w > 0 && seen.h > 0) {
    const EngineSize whole = {static_cast<int32_t>(fit.w), static_cast<int32_t>(fit.h)};
    const int64_t dx = fit.x - x, dy = fit.y - y;
    if (!clipped) {
      // The whole layer is seen: the whole picture is scaled, as it always was.
      if (fill && item.HasAlfaChannel != 0) {
        // The picture's alpha is blended onto the (already written) fill.
        CCanvas& scaled = scaledCanvas;
        if (scaled.Recreate(whole.width, whole.height) && ScaleWholeCanvas(picture, scaled, mode))
          scaled.DrawAlphaBlend(layer, static_cast<double>(dx), static_cast<double>(dy));
      } else if (dx == 0 && dy == 0 && fit.w == w && fit.h == h) {
        written = ScaleWholeCanvas(picture, layer, mode) || written;
      } else {
        // Letterboxed into a filled layer: a refused scale leaves the fill.
        picture.ScaleRectTo(layer, static_cast<int32_t>(dx), static_cast<int32_t>(dy), whole.width,
                            whole.height, 0, 0, picture.width, picture.height, mode);
      }
    } else {
      const int32_t stx = static_cast<int32_t>(tx), sty = static_cast<int32_t>(ty);
      const int32_t sw = static_cast<int32_t>(seen.w), sh = static_cast<int32_t>(seen.h);
      if (fill && item.HasAlfaChannel != 0) {
        CCanvas& scaled = scaledCanvas;
        if (scaled.Recreate(sw, sh) &&
            ScaleCanvasTile(picture, scaled, 0, 0, whole, stx, sty, sw, sh, mode))
          scaled.DrawAlphaBlend(layer, static_cast<double>(lx), static_cast<double>(ly));
      } else {
        const bool scaled = ScaleCanvasTile(picture, layer, static_cast<int32_t>(lx),
                                            static_cast<int32_t>(ly), whole, stx, sty, sw, sh, mode);
        // A picture that covers the whole layer canvas wrote all of it.
        if (seen.w == visible.w && seen.h == visible.h) written = scaled || written;
      }
    }
  }
  if (!written) return;

  const double px = static_cast<double>(visible.x), py = static_cast<double>(visible.y);
  if (transparent && !layerAlpha && x <= 0 && y <= 0 && w + std::min<int64_t>(x, 0) >= width &&
      h + std::min<int64_t>(y, 0) >= height) {
    layer.DrawCopy(outputCanvas, px, py);
    transparent = false;
  } else if (transparent) {
    layer.DrawOverTransparent(outputCanvas, px, py);
  } else if (layerAlpha) {
    layer.DrawAlphaBlend(outputCanvas, px, py);
  } else {
    layer.DrawCopy(outputCanvas, px, py);
  }
}

HRESULT CVideoTrack::ComposeNextSample() {
  if (outputFormat == nullptr)
    throw ComposeFailure{FAILED(outputFormatResult) ? outputFormatResult : E_POINTER};
  double rate = 0.0;
  outputFormat->GetFrameRate(&rate);
  const int32_t count = static_cast<int32_t>(frames.size());
  if (nextFrame >= count) {
    endOfFrames = true;
    return S_OK;
  }
  if (nextFrame < 0) throw ComposeFailure{E_INVALIDARG};
  const CFrameItem& first = *frames[nextFrame];
  if (first.keyFrameIndex < 0 || first.keyFrameIndex >= count) throw ComposeFailure{E_INVALIDARG};

  ComPtr<IMediaVideoSample> sample;
  HRESULT hr = CoCreateInstance(CLSID_MediaVideoSample, nullptr, CLSCTX_INPROC_SERVER, sample.Out());
  if (FAILED(hr)) throw ComposeFailure{hr};
  if (!sample) throw ComposeFailure{E_POINTER};
  sample->SetVideoFormat(outputFormat);
  sample->SetTime(first.startTime);
  sample->SetTimeStamp(first.startTime);
  sample->SetKeyFrame(1);
  sample->Allocate(-1, 0);
  BYTE* buffer = nullptr;
  LONG stride = 0;
  sample->GetBuffer(0, &buffer);
  sample->GetStride(0, &stride);
  // No buffer, or rows too short for the output: nothing can be drawn.
  if (buffer == nullptr || width <= 0 || height <= 0 ||
      std::llabs(static_cast<long long>(stride)) < int64_t{width} * 4)
    throw ComposeFailure{E_OUTOFMEMORY};

  AttachToSample(outputCanvas, buffer, width, height, stride);
  // The canvas that views the sample keeps it alive; the reference passes on
  // to previousCanvas at the end.
  sample->AddRef();
  outputCanvas.HoldReference(HeldReference{sample.Get(), ReleaseSample});

  const int32_t firstType = first.FrameType;
  bool cleared = false;
  if (firstType == 1) {
    keyCanvas.Free();
    if (keySample != nullptr) keySample->Release();
    keySample = nullptr;
    sample->QueryInterface(&keySample);
    AttachToSample(keyCanvas, buffer, width, height, stride);
    outputTransparent = true;
    if (first.SceneFillBackground != 0) {
      outputTransparent = false;
      outputCanvas.Fill(OpaquePixel(first.SceneBackgroundColor));
    } else {
      outputCanvas.Fill(0);
    }
  } else {
    const CCanvas& start = firstType == 2 ? keyCanvas : previousCanvas;
    // A starting picture that is missing or smaller than the output (no key
    // frame yet, a size change) leaves transparent black, never old memory.
    if (!start.HasPixels() || start.width < width || start.height < height) {
      outputCanvas.Fill(0);
      cleared = true;
    }
    start.CopyTo(outputCanvas);
  }

  bool transparent = outputTransparent || cleared;
  int64_t total = 0;
  do {
    const CFrameItem& item = *frames[nextFrame];
    if (item.Visible != 0) DrawLayer(item, transparent);
    total += std::max(item.Duration, 0);
    ++nextFrame;
  } while (nextFrame < count && frames[nextFrame]->FrameType != 1 &&
           frames[nextFrame]->Duration <= 0);

  previousCanvas.MoveFrom(outputCanvas);
  if (firstType == 1) outputTransparent = transparent;
  const double duration =
      std::isfinite(rate) && rate > 0.0 ? static_cast<double>(total * 1000) / rate : 0.0;
  sample->SetDuration(duration);
  if (transparent) sample->SetAttribute(MEDIA_SAMPLE_ATTRIBUTE_FLAGS, MEDIA_SAMPLE_FLAG_TRANSPARENT);

  ComPtr<IMediaData> data;
  hr = sample->QueryInterface(data.Out());
  if (FAILED(hr) || !data) throw ComposeFailure{FAILED(hr) ? hr : E_NOINTERFACE};
  try {
    readyQueue.push_back(data.Get());
  } catch (const std::bad_alloc&) {
    throw ComposeFailure{E_OUTOFMEMORY};
  }
  data.Detach();
  return S_OK;
}

}  // namespace kf::plugin
