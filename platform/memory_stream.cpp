// A growable in-memory IStream. Clones share the bytes (and the lock that
// guards them) and keep their own position.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/alloc.h"
#include "platform/com_object.h"
#include "platform/stream.h"

namespace {

// One SharedBytes is shared by a stream and all its clones. lock guards bytes and every clone's
// position_, while readOnly is fixed at creation and read without the lock.
struct SharedBytes {
  std::mutex lock;
  std::vector<BYTE> bytes;
  bool readOnly = false;  // set before the first stream sees the bytes
};

class MemoryStream : public kf::com::ObjectRoot, public IStream {
 public:
  explicit MemoryStream(std::shared_ptr<SharedBytes> data, ULONGLONG position = 0)
      : data_(std::move(data)), position_(position) {}

  void* FindInterface(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream)
      return static_cast<IStream*>(this);
    return nullptr;
  }

  // Copies the smaller of the bytes left and size; at or past the end it gives 0 bytes and still
  // S_OK. For example, with 10 bytes at position 8, Read(size 5) copies 2 and leaves position 10.
  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && size) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> guard(data_->lock);
    const std::size_t length = data_->bytes.size();
    ULONG count = 0;
    if (position_ < length) {
      ULONGLONG available = length - position_;
      count = static_cast<ULONG>(available < size ? available : size);
      if (count) std::memcpy(buffer, data_->bytes.data() + position_, count);
    }
    // The position moves only by the bytes copied, so a read after seeking past the end leaves the
    // position where it was.
    position_ += count;
    if (read) *read = count;
    return S_OK;
  }

  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && size) return STG_E_INVALIDPOINTER;
    if (data_->readOnly) return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> guard(data_->lock);
    const ULONGLONG end = position_ + size;
    // Growing first zero-fills any gap left by seeking past the end. For example, with 4 bytes at
    // position 10, writing 2 makes the size 12, and bytes 4 to 9 read as zero.
    if (end > data_->bytes.size()) {
      HRESULT hr = Resize(end);
      if (FAILED(hr)) return hr;
    }
    if (size) std::memcpy(data_->bytes.data() + position_, buffer, size);
    position_ = end;
    if (written) *written = size;
    return S_OK;
  }

  // Positions beyond the end are allowed; a negative or overflowing target is rejected and leaves
  // the position unchanged.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    std::lock_guard<std::mutex> guard(data_->lock);
    LONGLONG base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(data_->bytes.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target;
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0)
      return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  // Shrinking can leave this stream's or a clone's position past the new end; Read there then
  // yields 0 bytes.
  HRESULT SetSize(ULARGE_INTEGER newSize) override {
    if (data_->readOnly) return STG_E_ACCESSDENIED;
    std::lock_guard<std::mutex> guard(data_->lock);
    return Resize(newSize.QuadPart);
  }

  // Reads through Read in chunks of up to 4096 bytes, taking the lock once per chunk, so other
  // clones may interleave. read counts bytes taken from this stream, and written counts what the
  // target reported accepting. Copying stops early at the end of the data.
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                 ULARGE_INTEGER* written) override {
    if (read) read->QuadPart = 0;
    if (written) written->QuadPart = 0;
    if (!target) return STG_E_INVALIDPOINTER;
    ULONGLONG totalRead = 0, totalWritten = 0;
    BYTE chunk[4096];
    while (totalRead < size.QuadPart) {
      ULONGLONG want = size.QuadPart - totalRead;
      ULONG got = 0;
      // The cast cannot truncate, because want is capped at sizeof chunk.
      HRESULT hr = Read(chunk, static_cast<ULONG>(want < sizeof chunk ? want : sizeof chunk), &got);
      if (FAILED(hr)) return hr;
      if (got == 0) break;
      totalRead += got;
      ULONG put = 0;
      hr = target->Write(chunk, got, &put);
      totalWritten += put;
      if (FAILED(hr)) {
        if (read) read->QuadPart = totalRead;
        if (written) written->QuadPart = totalWritten;
        return hr;
      }
    }
    if (read) read->QuadPart = totalRead;
    if (written) written->QuadPart = totalWritten;
    return S_OK;
  }

  // Memory has no backing store, so Commit and Revert succeed without effect; region locking is
  // not supported.
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    // The struct is cleared before flags are checked, so even invalid flags leave it zeroed. With
    // STATFLAG_DEFAULT, the caller frees pwcsName with CoTaskMemFree.
    std::memset(stat, 0, sizeof *stat);
    if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME) return STG_E_INVALIDPARAMETER;
    if (flags == STATFLAG_DEFAULT) {
      // Memory streams have no name of their own: an empty one.
      stat->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(OLECHAR)));
      if (!stat->pwcsName) return E_OUTOFMEMORY;
      stat->pwcsName[0] = 0;
    }
    stat->type = STGTY_STREAM;
    std::lock_guard<std::mutex> guard(data_->lock);
    stat->cbSize.QuadPart = data_->bytes.size();
    return S_OK;
  }

  // The clone shares data_ and starts at this stream's current position; after that, each moves on
  // its own.
  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    ULONGLONG position;
    {
      std::lock_guard<std::mutex> guard(data_->lock);
      position = position_;
    }
    return kf::com::CreateComInstance<MemoryStream>(nullptr, IID_IStream,
                                                    reinterpret_cast<void**>(out), data_, position);
  }

 private:
  // Caller holds the lock.
  HRESULT Resize(ULONGLONG size) {
    // A forced failure from AllocationShouldFail, a size over max_size, bad_alloc and length_error
    // all report STG_E_MEDIUMFULL.
    if (size > data_->bytes.max_size() || kf::platform::AllocationShouldFail()) return STG_E_MEDIUMFULL;
    try {
      data_->bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    } catch (const std::length_error&) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }

  std::shared_ptr<SharedBytes> data_;
  ULONGLONG position_;  // guarded by data_->lock
};

}  // namespace

namespace {

// Copies the caller's bytes, so the caller's buffer may be freed afterwards; null data with size 0
// gives an empty stream.
HRESULT NewMemoryStream(const void* data, std::size_t size, bool readOnly, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!data && size) return E_POINTER;
  if (kf::platform::AllocationShouldFail()) return E_OUTOFMEMORY;
  std::shared_ptr<SharedBytes> bytes;
  try {
    bytes = std::make_shared<SharedBytes>();
    if (size) bytes->bytes.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // readOnly is set before any stream exists, which is why Write and SetSize can test it without
  // the lock.
  bytes->readOnly = readOnly;
  return kf::com::CreateComInstance<MemoryStream>(nullptr, IID_IStream, reinterpret_cast<void**>(out),
                                                  std::move(bytes));
}

}  // namespace

HRESULT CreateMemoryStream(const void* data, std::size_t size, IStream** out) {
  return NewMemoryStream(data, size, false, out);
}

// Write and SetSize on this stream and its clones answer STG_E_ACCESSDENIED.
HRESULT CreateReadOnlyMemoryStream(const void* data, std::size_t size, IStream** out) {
  return NewMemoryStream(data, size, true, out);
}
