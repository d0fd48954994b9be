// COM plumbing of the plug-in's classes: reference counting with optional
// aggregation, the module's lock count, instance creation and a small
// owning pointer for interface references.
#pragma once

#include <atomic>
#include <utility>

#include "platform/alloc.h"
#include "platform/com.h"

namespace kf::plugin {

// The module's lock count: every live object, every class factory held by a
// client and every LockServer(TRUE) holds one.
void ModuleLock();
void ModuleUnlock();
long ModuleLockCount();

// Owns one reference of an interface pointer.
template <class I>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(I* p) : p_(p) {}  // adopts the reference
  ComRef(const ComRef& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComRef(ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComRef& operator=(ComRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComRef() { reset(); }

  void reset() {
    if (I* p = std::exchange(p_, nullptr)) p->Release();
  }
  I* get() const { return p_; }
  I* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Out argument for calls that hand over a reference.
  I** put() {
    reset();
    return &p_;
  }
  I* detach() { return std::exchange(p_, nullptr); }

  // A referenced query of `from` for I; empty when unsupported.
  template <class From>
  static ComRef Query(From* from) {
    ComRef r;
    if (from != nullptr) from->QueryInterface(I::iid, reinterpret_cast<void**>(r.put()));
    return r;
  }

 private:
  I* p_ = nullptr;
};

// Reference count, identity and aggregation of one object. The derived
// class lists its interfaces in InterfaceFor and routes its IUnknown
// methods through KF_DELEGATING_IUNKNOWN, which goes to the outer object
// when aggregated.
class ComObjectRoot {
 public:
  ComObjectRoot() : inner_(this) {}
  ComObjectRoot(const ComObjectRoot&) = delete;
  ComObjectRoot& operator=(const ComObjectRoot&) = delete;

  // The object's own (non-delegating) unknown.
  HRESULT InternalQueryInterface(REFIID riid, void** object);
  ULONG InternalAddRef() { return ++refs_; }
  ULONG InternalRelease();

  void SetOuter(IUnknown* outer) { outer_ = outer; }
  IUnknown* Outer() const { return outer_; }

  // Runs once the object exists and holds a module lock.
  virtual HRESULT FinalConstruct() { return S_OK; }
  // Runs when the last reference goes, before the destructor.
  virtual void FinalRelease() {}

  // Final release, module unlock, destructor.
  void Destroy();

 protected:
  virtual ~ComObjectRoot() = default;
  // The interface pointer for riid (IUnknown: the primary interface), or
  // NULL when the object does not answer it.
  virtual void* InterfaceFor(REFIID riid) = 0;

  HRESULT DelegatingQueryInterface(REFIID riid, void** object) {
    return outer_ ? outer_->QueryInterface(riid, object) : InternalQueryInterface(riid, object);
  }
  ULONG DelegatingAddRef() { return outer_ ? outer_->AddRef() : InternalAddRef(); }
  ULONG DelegatingRelease() { return outer_ ? outer_->Release() : InternalRelease(); }

 private:
  // The unknown an aggregating object holds: never delegates.
  struct Inner final : IUnknown {
    explicit Inner(ComObjectRoot* self) : self(self) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
      return self->InternalQueryInterface(riid, object);
    }
    ULONG AddRef() override { return self->InternalAddRef(); }
    ULONG Release() override { return self->InternalRelease(); }
    ComObjectRoot* self;
  };

  std::atomic<ULONG> refs_{0};
  IUnknown* outer_ = nullptr;
  Inner inner_;
};

#define KF_DELEGATING_IUNKNOWN                                         \
  HRESULT QueryInterface(REFIID riid, void** object) override {       \
    return DelegatingQueryInterface(riid, object);                    \
  }                                                                    \
  ULONG AddRef() override { return DelegatingAddRef(); }              \
  ULONG Release() override { return DelegatingRelease(); }

// Creates an object of class T, plain or aggregated by `outer`, and queries
// it for riid. An outer object may only ask for IUnknown.
template <class T>
HRESULT CreateComInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  T* created = kf::platform::TryNew<T>();
  if (created == nullptr) return E_OUTOFMEMORY;
  ModuleLock();
  created->SetOuter(outer);
  created->InternalAddRef();  // keeps the object alive through construction
  HRESULT hr = created->FinalConstruct();
  if (SUCCEEDED(hr)) hr = created->InternalQueryInterface(riid, object);
  created->InternalRelease();
  return hr;
}

}  // namespace kf::plugin
