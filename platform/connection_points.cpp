// Connection points and their enumerators.
#include "platform/connection_points.h"

#include <new>

#include "platform/alloc.h"
#include "platform/com_object.h"

namespace kf::com {
namespace {

// A snapshot enumerator over referenced items: connection points (Item =
// IConnectionPoint*) or connections (Item = CONNECTDATA).
template <class Interface, class Item>
class SnapshotEnumerator : public ObjectRoot, public Interface {
 public:
  // Each item gets one added reference here, and the destructor drops it, so the snapshot keeps
  // every point or sink alive even if it is unadvised or released after the enumerator was built.
  explicit SnapshotEnumerator(std::vector<Item> items, ULONG position = 0)
      : items_(std::move(items)), position_(position) {
    for (Item& item : items_) Unknown(item)->AddRef();
  }
  ~SnapshotEnumerator() {
    for (Item& item : items_) Unknown(item)->Release();
  }

  void* FindInterface(REFIID riid) {
    if (riid == IID_IUnknown || riid == Interface::iid) return static_cast<Interface*>(this);
    return nullptr;
  }

  // Hands out items from the current position and adds a reference to each, so the caller owns
  // them; fewer than count gives S_FALSE. For example, with 3 items at position 2 and count 2, one
  // item is given, *fetched is 1 and the result is S_FALSE. fetched may be null only when count is
  // at most 1.
  HRESULT Next(ULONG count, Item* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (!out) return E_POINTER;
    if (count > 1 && !fetched) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    ULONG given = 0;
    while (given < count && position_ < items_.size()) {
      out[given] = items_[position_++];
      Unknown(out[given])->AddRef();
      ++given;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  // Skipping past the end clamps to the end and answers S_FALSE. For example, with 5 items at
  // position 3, Skip(4) leaves position 5.
  HRESULT Skip(ULONG count) override {
    std::lock_guard<std::mutex> guard(lock_);
    // position_ never exceeds items_.size(): Next stops at the end, Skip clamps, and Clone copies
    // a position valid for the same items, so this cannot wrap.
    std::size_t left = items_.size() - position_;
    if (count > left) {
      position_ = static_cast<ULONG>(items_.size());
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }
  HRESULT Reset() override {
    std::lock_guard<std::mutex> guard(lock_);
    position_ = 0;
    return S_OK;
  }
  // The copy is taken under the lock, but the new enumerator is built outside it; its constructor
  // adds its own references, so the two enumerators release independently.
  HRESULT Clone(Interface** out) override {
    if (!out) return E_POINTER;
    std::vector<Item> copy;
    ULONG position;
    try {
      std::lock_guard<std::mutex> guard(lock_);
      copy = items_;
      position = position_;
    } catch (const std::bad_alloc&) {
      *out = nullptr;
      return E_OUTOFMEMORY;
    }
    return CreateComInstance<SnapshotEnumerator>(nullptr, Interface::iid,
                                                 reinterpret_cast<void**>(out), std::move(copy),
                                                 position);
  }

 private:
  // These overloads let one template count references for both item kinds: a point is itself an
  // IUnknown, and a CONNECTDATA contributes its pUnk.
  static IUnknown* Unknown(IConnectionPoint* point) { return point; }
  static IUnknown* Unknown(const CONNECTDATA& data) { return data.pUnk; }

  std::mutex lock_;
  std::vector<Item> items_;
  ULONG position_;
};

using ConnectionsEnumerator = SnapshotEnumerator<IEnumConnections, CONNECTDATA>;
using PointsEnumerator = SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*>;

}  // namespace

ConnectionPoint::ConnectionPoint(IConnectionPointContainer* container, REFIID eventIid)
    : container_(container), eventIid_(eventIid) {}

// Drops the event-interface references that Advise took for sinks that were never unadvised.
ConnectionPoint::~ConnectionPoint() {
  for (CONNECTDATA& data : sinks_) data.pUnk->Release();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// Counts go to the container, so a client holding only this point keeps the whole container alive.
ULONG ConnectionPoint::AddRef() { return container_->AddRef(); }
ULONG ConnectionPoint::Release() { return container_->Release(); }

HRESULT ConnectionPoint::GetConnectionInterface(IID* out) {
  if (!out) return E_POINTER;
  *out = eventIid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  *out = container_;
  container_->AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  IUnknown* eventSink = nullptr;
  // The stored pointer is the sink's event interface, not the IUnknown passed in; a sink without
  // eventIid_ is refused.
  if (FAILED(sink->QueryInterface(eventIid_, reinterpret_cast<void**>(&eventSink))) || !eventSink)
    return CONNECT_E_CANNOTCONNECT;
  std::lock_guard<std::mutex> guard(lock_);
  // nextCookie_ becomes 0 only after the counter wraps past its largest value, since cookies start
  // at 1. Each failure path releases the queried interface so no reference leaks.
  if (nextCookie_ == 0 || kf::platform::AllocationShouldFail()) {
    eventSink->Release();
    return nextCookie_ == 0 ? CONNECT_E_ADVISELIMIT : E_OUTOFMEMORY;
  }
  try {
    sinks_.push_back({eventSink, nextCookie_});
  } catch (const std::bad_alloc&) {
    eventSink->Release();
    return E_OUTOFMEMORY;
  }
  *cookie = nextCookie_++;
  return S_OK;
}

// The entry is removed under the lock, but the sink is released after it, so a sink whose Release
// calls back into this point does not block on lock_.
HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  IUnknown* sink = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->dwCookie == cookie) {
        sink = it->pUnk;
        sinks_.erase(it);
        break;
      }
    }
  }
  // Unknown cookies, cookies already removed, and cookie 0 all land here.
  if (!sink) return CONNECT_E_NOCONNECTION;
  sink->Release();
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The enumerator works on a copy, so later advises and unadvises do not change what it yields.
  std::vector<CONNECTDATA> copy;
  try {
    std::lock_guard<std::mutex> guard(lock_);
    copy = sinks_;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return CreateComInstance<ConnectionsEnumerator>(nullptr, IID_IEnumConnections,
                                                  reinterpret_cast<void**>(out), std::move(copy));
}

// Each reference is taken while the lock is held, so a concurrent Unadvise cannot drop a sink
// before the caller uses it.
std::vector<IUnknown*> ConnectionPoint::SnapshotSinks() {
  std::vector<IUnknown*> result;
  std::lock_guard<std::mutex> guard(lock_);
  result.reserve(sinks_.size());
  for (CONNECTDATA& data : sinks_) {
    data.pUnk->AddRef();
    result.push_back(data.pUnk);
  }
  return result;
}

HRESULT CreateConnectionPointEnumerator(IConnectionPoint* const* points, std::size_t count,
                                        IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A null array is accepted only with count 0, which gives an empty enumerator; otherwise every
  // entry must be non-null, because the enumerator adds a reference to each.
  if (!points && count) return E_POINTER;
  std::vector<IConnectionPoint*> copy;
  try {
    copy.assign(points, points + count);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return CreateComInstance<PointsEnumerator>(nullptr, IID_IEnumConnectionPoints,
                                             reinterpret_cast<void**>(out), std::move(copy));
}

HRESULT FindConnectionPointIn(ConnectionPoint* const* points, std::size_t count, REFIID riid,
                              IConnectionPoint** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Returns the first point whose event interface equals riid, skipping null entries; with no
  // match, *out stays null.
  for (std::size_t i = 0; i < count; ++i) {
    if (points[i] && points[i]->EventIid() == riid) {
      *out = points[i];
      points[i]->AddRef();
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

}  // namespace kf::com
