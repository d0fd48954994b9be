// A plain record behind a lock, with typed field access for the simple
// getters and setters of the host objects.
#pragma once

#include <mutex>
#include <utility>

#include "platform/com.h"

namespace kf::host {

template <class Record>
class LockedRecord {
 protected:
  LockedRecord() = default;
  explicit LockedRecord(Record record) : record_(std::move(record)) {}

  template <class T>
  HRESULT GetField(T Record::*field, T* out) {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    *out = record_.*field;
    return S_OK;
  }
  template <class T>
  HRESULT SetField(T Record::*field, T value) {
    std::lock_guard<std::mutex> guard(lock_);
    record_.*field = value;
    return S_OK;
  }
  // A copy taken under the lock (may throw std::bad_alloc for records that
  // own memory).
  Record Snapshot() {
    std::lock_guard<std::mutex> guard(lock_);
    return record_;
  }

  std::mutex lock_;
  Record record_;
};

}  // namespace kf::host
