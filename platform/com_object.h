// Plumbing for implementing component objects: reference counting,
// aggregation, creation with final construction, and a class factory.
//
// An implementation class T derives from ObjectRoot and from its
// interfaces, and leaves the three IUnknown methods to the wrappers below.
// It provides
//   void* FindInterface(REFIID riid);  // the interface pointer, or NULL;
//                                       // IUnknown answers the primary one
// and may hide these ObjectRoot members:
//   HRESULT FinalConstruct();  // after construction, with one reference held
//   void FinalRelease();       // when the last reference goes, before ~T
//   static void LockModule(); static void UnlockModule();
//                              // module lock count, once per live object
//
// ComObject<T> is the plain object; AggregatedComObject<T> is the object
// inside an outer unknown: its own IUnknown is the non-delegating one the
// outer holds, and T's interfaces delegate to the outer.
#pragma once

#include <atomic>
#include <utility>

#include "platform/alloc.h"
#include "platform/com.h"

namespace kf::com {

class ObjectRoot {
 public:
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  static void LockModule() {}
  static void UnlockModule() {}
};

template <class T>
class ComObject final : public T {
 public:
  template <class... Args>
  explicit ComObject(Args&&... args) : T(std::forward<Args>(args)...) {
    T::LockModule();
  }
  ~ComObject() {
    T::FinalRelease();
    T::UnlockModule();
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    void* found = T::FindInterface(riid);
    *object = found;
    if (!found) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{0};
};

template <class T>
class AggregatedComObject final : public IUnknown {
 public:
  template <class... Args>
  explicit AggregatedComObject(IUnknown* outer, Args&&... args)
      : contained_(outer, std::forward<Args>(args)...) {
    T::LockModule();
  }
  ~AggregatedComObject() {
    contained_.FinalRelease();
    T::UnlockModule();
  }

  // The non-delegating unknown.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    void* found = riid == IID_IUnknown ? static_cast<IUnknown*>(this) : contained_.FindInterface(riid);
    *object = found;
    if (!found) return E_NOINTERFACE;
    static_cast<IUnknown*>(found)->AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  T& Inner() { return contained_; }
  HRESULT FinalConstruct() { return contained_.FinalConstruct(); }

 private:
  class Contained final : public T {
   public:
    template <class... Args>
    explicit Contained(IUnknown* outer, Args&&... args)
        : T(std::forward<Args>(args)...), outer_(outer) {}
    HRESULT QueryInterface(REFIID riid, void** object) override {
      return outer_->QueryInterface(riid, object);
    }
    ULONG AddRef() override { return outer_->AddRef(); }
    ULONG Release() override { return outer_->Release(); }

   private:
    IUnknown* outer_;  // not referenced: the outer owns us
  };

  std::atomic<ULONG> refs_{0};
  Contained contained_;
};

// Creates a T (plain, or aggregated when `outer` is given) and answers the
// requested interface:
//   out NULL: E_POINTER; else *out = NULL first;
//   outer with any interface but IUnknown: CLASS_E_NOAGGREGATION;
//   allocation failure: E_OUTOFMEMORY;
//   FinalConstruct failure or a failed query: that result, object destroyed.
template <class T, class... Args>
HRESULT CreateComInstance(IUnknown* outer, REFIID riid, void** out, Args&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  IUnknown* unknown = nullptr;
  HRESULT hr = S_OK;
  if (outer) {
    auto* object = kf::platform::TryNew<AggregatedComObject<T>>(outer, std::forward<Args>(args)...);
    if (!object) return E_OUTOFMEMORY;
    unknown = object;
    unknown->AddRef();
    hr = object->FinalConstruct();
  } else {
    auto* object = kf::platform::TryNew<ComObject<T>>(std::forward<Args>(args)...);
    if (!object) return E_OUTOFMEMORY;
    object->AddRef();
    unknown = static_cast<IUnknown*>(object->FindInterface(IID_IUnknown));
    hr = object->FinalConstruct();
  }
  if (SUCCEEDED(hr)) hr = unknown->QueryInterface(riid, out);
  unknown->Release();  // the creation reference; destroys the object on failure
  return hr;
}

// The creator a class factory calls.
using InstanceCreator = HRESULT (*)(IUnknown* outer, REFIID riid, void** out);
// Module lock hook of a class factory: +1 or -1.
using ModuleLockHook = void (*)(int delta);

// A standard class factory, shared by every client of its class. Created
// with one reference for the cache that holds it; while any client holds a
// further reference the module stays locked once (the cache's own reference
// does not lock), and LockServer(TRUE/FALSE) locks and unlocks it.
// CreateInstance checks the out pointer (E_POINTER), clears it, refuses an
// outer unknown with any interface but IUnknown (CLASS_E_NOAGGREGATION) and
// runs the creator.
HRESULT CreateClassFactory(InstanceCreator creator, ModuleLockHook lockHook, IClassFactory** out);

}  // namespace kf::com
