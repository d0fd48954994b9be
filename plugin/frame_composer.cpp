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
// colour. The canvas has no pixels when the canvas meant for either cannot
// be allocated: that picture is not drawn. The canvas and the decoder's
// pixel block are reused from the frame before when large enough.
void LoadPicture(const CFrameItem& item, CCanvas& picture, CkBlockCache& blocks) {
  {
    CkImage image(0);
    image.UseBlockCache(&blocks);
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
  if (picture.Recreate(item.ImageSizeCX, item.ImageSizeCY))
    picture.Fill(OpaquePixel(item.BackgroundColor));
}

struct Rect64 {
  int64_t x, y, w, h;
};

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

  CCanvas& layer = layerCanvas;
  if (!layer.Recreate(static_cast<int32_t>(w), static_cast<int32_t>(h))) return;
  // Whether every pixel of the layer has been written: a layer that neither
  // the fill nor the scale wrote must not reach the output.
  bool written = false;
  if (fill && (item.Stretched == 0 || item.HasAlfaChannel != 0)) {
    layer.Fill(OpaquePixel(item.BackgroundColor));
    written = true;
  }

  CCanvas& picture = pictureCanvas;
  LoadPicture(item, picture, pictureBlocks);
  const uint32_t mode = static_cast<uint32_t>(item.ModeFrame);
  const int64_t dx = fit.x - x, dy = fit.y - y;
  const bool fitMeetsLayer = dx < w && dy < h && dx + fit.w > 0 && dy + fit.h > 0;
  if (picture.HasPixels() && fit.w > 0 && fit.h > 0 && fitMeetsLayer) {
    if (fill && item.HasAlfaChannel != 0) {
      // The picture's alpha is blended onto the (already written) fill.
      CCanvas& scaled = scaledCanvas;
      if (scaled.Recreate(static_cast<int32_t>(fit.w), static_cast<int32_t>(fit.h)) &&
          ScaleWholeCanvas(picture, scaled, mode))
        scaled.DrawAlphaBlend(layer, static_cast<double>(dx), static_cast<double>(dy));
    } else if (dx == 0 && dy == 0 && fit.w == w && fit.h == h) {
      written = ScaleWholeCanvas(picture, layer, mode) || written;
    } else {
      // Letterboxed into a filled layer: a refused scale leaves the fill.
      picture.ScaleRectTo(layer, static_cast<int32_t>(dx), static_cast<int32_t>(dy),
                          static_cast<int32_t>(fit.w), static_cast<int32_t>(fit.h), 0, 0,
                          picture.width, picture.height, mode);
    }
  }
  if (!written) return;

  const double px = static_cast<double>(x), py = static_cast<double>(y);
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
