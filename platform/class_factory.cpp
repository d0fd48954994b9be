// The standard class factory.
#include <atomic>

#include "platform/com_object.h"

namespace kf::com {
namespace {

// Reference counting is tied to the module lock. refs_ starts at 1 for the cache. A client
// reference that lifts the count from 1 to 2 locks the module once, and the release that drops it
// back to 1 unlocks it. For example, with the cache plus two clients, the count goes 1→2 (Lock
// +1), then 3, 2, 1 (Lock −1), and the cache's release brings it to 0 and deletes the factory.
class ClassFactory final : public IClassFactory {
 public:
  ClassFactory(InstanceCreator creator, ModuleLockHook lockHook)
      : creator_(creator), lockHook_(lockHook) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The first reference belongs to the cache; clients' references keep the
  // module locked once while any is held.
  ULONG AddRef() override {
    ULONG count = refs_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (count == 2) Lock(+1);
    return count;
  }
  ULONG Release() override {
    ULONG count = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 1) Lock(-1);
    if (count == 0) delete this;
    return count;
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An outer unknown is accepted only when the non-delegating IUnknown is requested; the creator
    // never sees other aggregated requests.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    if (!creator_) return E_UNEXPECTED;
    return creator_(outer, riid, object);
  }
  HRESULT LockServer(BOOL lock) override {
    // Each call goes straight to the hook as +1 or −1, so callers must pair TRUE with FALSE.
    Lock(lock ? +1 : -1);
    return S_OK;
  }

 private:
  void Lock(int delta) {
    if (lockHook_) lockHook_(delta);
  }

  InstanceCreator creator_;
  ModuleLockHook lockHook_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT CreateClassFactory(InstanceCreator creator, ModuleLockHook lockHook, IClassFactory** out) {
  if (!out) return E_POINTER;
  *out = kf::platform::TryNew<ClassFactory>(creator, lockHook);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace kf::com
