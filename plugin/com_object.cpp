#include "plugin/com_object.h"

namespace kf::plugin {
namespace {
std::atomic<long> moduleLocks{0};
}  // namespace

void ModuleLock() { ++moduleLocks; }
void ModuleUnlock() { --moduleLocks; }
long ModuleLockCount() { return moduleLocks.load(); }

HRESULT ComObjectRoot::InternalQueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Aggregated, the object's identity is its outer object; the outer holds
  // this non-delegating unknown.
  IUnknown* found = (outer_ != nullptr && IsEqualIID(riid, IID_IUnknown))
                        ? static_cast<IUnknown*>(&inner_)
                        : static_cast<IUnknown*>(InterfaceFor(riid));
  if (found == nullptr) return E_NOINTERFACE;
  found->AddRef();
  *object = found;
  return S_OK;
}

ULONG ComObjectRoot::InternalRelease() {
  const ULONG left = --refs_;
  if (left == 0) {
    // Guards against a release from inside the final release destroying twice.
    refs_ = 1;
    Destroy();
  }
  return left;
}

void ComObjectRoot::Destroy() {
  FinalRelease();
  ModuleUnlock();
  delete this;
}

}  // namespace kf::plugin
