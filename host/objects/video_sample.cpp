// The host's video sample: one pixel buffer of 32-bit pixels lying bottom
// row first in memory, plus times and flags. Clones share the pixels and
// keep their own times and flags.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "host/objects/host_objects.h"
#include "host/objects/locked_record.h"
#include "host/objects/object_creators.h"
#include "platform/alloc.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"

namespace kf::host {
namespace {

// Read once by each Allocate call and copied into the new buffer. Changing it affects only later
// allocations, not buffers that already exist or clones that share them.
std::atomic<bool> g_strideNegative{false};

// Owns one allocation, freed through Deallocate when the last shared_ptr to it goes. Because
// clones hold the same shared_ptr, the bytes live until the last clone is released.
struct PixelBuffer {
  BYTE* bytes = nullptr;
  LONG size = 0;      // bytes
  LONG rowBytes = 0;  // width x 4
  LONG height = 0;
  // When true, GetBuffer returns the last row in memory and GetStride reports the row size
  // negated.
  bool strideNegative = false;
  ~PixelBuffer() { kf::platform::Deallocate(bytes); }
};

// The state of one sample. Clone copies all of it; the copy shares the pixel buffer and the format
// object through their pointers, while the times, flags and attribute map are copies of their own.
struct SampleState {
  std::shared_ptr<PixelBuffer> pixels;
  // Holds the clone that SetVideoFormat made, never the caller's object itself.
  kf::ComPtr<IMediaVideoFormat> format;
  double time = 0.0;
  double timeStamp = 0.0;
  double duration = 0.0;
  LONG discontinuity = 0;
  LONG keyFrame = 0;
  // Attributes that were never set read as 0 through GetAttribute.
  std::map<LONG, LONG> attributes;
};

// One object with two interfaces over a single locked SampleState.
class MediaVideoSample : public kf::com::ObjectRoot,
                         public IMediaVideoSample,
                         public IMediaData,
                         private LockedRecord<SampleState> {
 public:
  MediaVideoSample() = default;
  explicit MediaVideoSample(SampleState state) : LockedRecord(std::move(state)) {}

  void* FindInterface(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IMediaVideoSample) return static_cast<IMediaVideoSample*>(this);
    if (riid == IID_IMediaData) return static_cast<IMediaData*>(this);
    return nullptr;
  }

  // The first argument is ignored. Copying the attribute map can throw, so bad_alloc is turned
  // into E_OUTOFMEMORY before any new object exists; on every failure `*out` stays null.
  HRESULT Clone(LONG, IMediaData** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    SampleState copy;
    try {
      copy = Snapshot();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return kf::com::CreateComInstance<MediaVideoSample>(nullptr, IID_IMediaData,
                                                        reinterpret_cast<void**>(out), std::move(copy));
  }

  // `flags` must be 0. A `size` of -1 means exactly width x height x 4; any other size must be at
  // least that much, and the extra bytes are kept. For example, 640 x 480 gives rowBytes 2560 and
  // needed 1228800: size -1 allocates 1228800 bytes, and size 1000000 returns E_INVALIDARG.
  HRESULT Allocate(LONG size, LONG flags) override {
    if (flags != 0) return E_INVALIDARG;
    // The format pointer is copied out under the lock and queried after the lock is released, so
    // the format's own calls never run while lock_ is held.
    kf::ComPtr<IMediaVideoFormat> format;
    {
      std::lock_guard<std::mutex> guard(lock_);
      format = record_.format;
    }
    if (!format) return E_UNEXPECTED;
    LONG width = 0, height = 0;
    // The results are not checked: a failed call leaves 0, which the next check turns into
    // E_INVALIDARG.
    format->GetWidth(&width);
    format->GetHeight(&height);
    if (width <= 0 || height <= 0) return E_INVALIDARG;
    // Sizes and strides are 32-bit in the interface: refuse what does not fit.
    const std::int64_t rowBytes = std::int64_t{width} * 4;
    const std::int64_t needed = rowBytes * height;
    // For example, 40000 x 20000 needs 3200000000 bytes, which is above the largest LONG, so the
    // call fails before any allocation.
    if (needed > 0x7FFFFFFF) return E_OUTOFMEMORY;
    // Negative sizes other than -1 are always below `needed`, which is at least 4 here, so they
    // are refused.
    if (size != -1 && (size < needed)) return E_INVALIDARG;
    const std::int64_t bytes = size == -1 ? needed : size;
    auto* memory = static_cast<BYTE*>(kf::platform::TryAllocate(static_cast<std::size_t>(bytes)));
    if (!memory) return E_OUTOFMEMORY;
    // If creating the shared buffer fails, the raw memory is freed by hand, because no PixelBuffer
    // owns it yet.
    std::shared_ptr<PixelBuffer> buffer;
    try {
      buffer = std::make_shared<PixelBuffer>();
    } catch (const std::bad_alloc&) {
      kf::platform::Deallocate(memory);
      return E_OUTOFMEMORY;
    }
    // Zeroes the whole allocation, including any bytes beyond `needed`.
    std::memset(memory, 0, static_cast<std::size_t>(bytes));
    buffer->bytes = memory;
    buffer->size = static_cast<LONG>(bytes);
    buffer->rowBytes = static_cast<LONG>(rowBytes);
    buffer->height = height;
    buffer->strideNegative = g_strideNegative.load();
    // Replaces any earlier buffer. The old one is freed once no clone still shares it, and clones
    // made before this call keep the old pixels.
    std::lock_guard<std::mutex> guard(lock_);
    record_.pixels = std::move(buffer);
    return S_OK;
  }

  // Stores a clone, so later changes to the caller's format do not reach this sample. A failed
  // Clone is passed on unchanged, and a success that returns null becomes E_UNEXPECTED.
  HRESULT SetVideoFormat(IMediaVideoFormat* format) override {
    if (!format) return E_POINTER;
    kf::ComPtr<IMediaVideoFormat> copy;
    HRESULT hr = format->Clone(copy.Out());
    if (FAILED(hr)) return hr;
    if (!copy) return E_UNEXPECTED;
    std::lock_guard<std::mutex> guard(lock_);
    record_.format = std::move(copy);
    return S_OK;
  }
  // Hands out the stored format object itself through CopyTo, not a new copy.
  HRESULT GetVideoFormat(IMediaVideoFormat** format) override {
    if (!format) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    return record_.format.CopyTo(format);
  }

  HRESULT SetDiscontinuity(LONG value) override { return SetField(&SampleState::discontinuity, value); }
  HRESULT GetDiscontinuity(LONG* value) override { return GetField(&SampleState::discontinuity, value); }
  HRESULT GetTime(double* value) override { return GetField(&SampleState::time, value); }
  HRESULT SetTime(double value) override { return SetField(&SampleState::time, value); }
  HRESULT GetTimeStamp(double* value) override { return GetField(&SampleState::timeStamp, value); }
  HRESULT SetTimeStamp(double value) override { return SetField(&SampleState::timeStamp, value); }
  HRESULT GetDuration(double* value) override { return GetField(&SampleState::duration, value); }
  HRESULT SetDuration(double value) override { return SetField(&SampleState::duration, value); }
  HRESULT GetKeyFrame(LONG* value) override { return GetField(&SampleState::keyFrame, value); }
  HRESULT SetKeyFrame(LONG value) override { return SetField(&SampleState::keyFrame, value); }

  // A missing attribute gives 0 together with S_FALSE, so callers can tell an unset attribute from
  // one set to 0.
  HRESULT GetAttribute(LONG attribute, LONG* value) override {
    if (!value) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    auto found = record_.attributes.find(attribute);
    *value = found == record_.attributes.end() ? 0 : found->second;
    return found == record_.attributes.end() ? S_FALSE : S_OK;
  }
  HRESULT SetAttribute(LONG attribute, LONG value) override {
    // When AllocationShouldFail reports a failure, the call returns E_OUTOFMEMORY before the map
    // is touched.
    if (kf::platform::AllocationShouldFail()) return E_OUTOFMEMORY;
    try {
      std::lock_guard<std::mutex> guard(lock_);
      // Inserting a new key can throw bad_alloc. The guard sits inside the try, so the lock is
      // released before the catch returns.
      record_.attributes[attribute] = value;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  // Only buffer 0 exists. Before Allocate this gives E_UNEXPECTED; after it, the full allocated
  // size, including any extra bytes asked for.
  HRESULT GetBufferSize(LONG buffer, LONG* bytes) override {
    if (!bytes) return E_POINTER;
    *bytes = 0;
    if (buffer != 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    if (!record_.pixels) return E_UNEXPECTED;
    *bytes = record_.pixels->size;
    return S_OK;
  }
  // For example, with rowBytes 2560, height 480 and a negative stride, the address is bytes + 2560
  // x 479 = bytes + 1226240. Allocate guarantees a height of at least 1, so height - 1 is never
  // negative.
  HRESULT GetBuffer(LONG buffer, BYTE** address) override {
    if (!address) return E_POINTER;
    *address = nullptr;
    if (buffer != 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    const PixelBuffer* pixels = record_.pixels.get();
    if (!pixels) return E_UNEXPECTED;
    // Negative stride: hand out the picture's top row, the last in memory.
    *address = pixels->strideNegative
                   ? pixels->bytes + std::size_t(pixels->rowBytes) * std::size_t(pixels->height - 1)
                   : pixels->bytes;
    return S_OK;
  }
  // Callers step by this value from GetBuffer's address: forward through memory for a positive
  // stride, backward for a negative one.
  HRESULT GetStride(LONG buffer, LONG* stride) override {
    if (!stride) return E_POINTER;
    *stride = 0;
    if (buffer != 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(lock_);
    const PixelBuffer* pixels = record_.pixels.get();
    if (!pixels) return E_UNEXPECTED;
    *stride = pixels->strideNegative ? -pixels->rowBytes : pixels->rowBytes;
    return S_OK;
  }
};

}  // namespace

// Takes effect at the next Allocate on any sample; existing buffers keep their direction.
void SetSampleStrideNegative(bool negative) { g_strideNegative.store(negative); }
bool SampleStrideNegative() { return g_strideNegative.load(); }

// The creator registered in kHostClasses for the sample class.
HRESULT CreateMediaVideoSampleInstance(IUnknown* outer, REFIID riid, void** out) {
  return kf::com::CreateComInstance<MediaVideoSample>(outer, riid, out);
}

HRESULT CreateMediaVideoSample(IMediaVideoSample** out) {
  return CreateMediaVideoSampleInstance(nullptr, IID_IMediaVideoSample, reinterpret_cast<void**>(out));
}

}  // namespace kf::host
