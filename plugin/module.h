// The module: its lock count, its class objects and the helpers the
// plug-in's classes share.
#pragma once

#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/media_interfaces.h"

namespace kf::plugin {

// The module's lock count: every live object, every class factory held by a
// client beyond the module's own cache and every LockServer(TRUE) hold one.
void ModuleLockDelta(int delta);
long ModuleLockCount();

// The module's class object for one of its classes (DllGetClassObject
// without the export); CLASS_E_CLASSNOTAVAILABLE for other classes.
HRESULT GetModuleClassObject(REFCLSID clsid, REFIID riid, void** out);

// Per-user registration, as DllInstall("user") turns it on for the rest of
// the process; tests turn it off again.
void SetPerUserRegistration(bool perUser);

// The command word of SendCommandEx: with a parameter tree and 0 in the low
// 32 bits it becomes the tree's 64-bit "Operation" entry (left as it is
// when the tree has none). False when the name cannot be allocated.
bool ResolveCommand(IMediaParams* tree, uint64_t* command);

// The checks the source's and the stream's open both make of the open
// tree: "OperationMode" 12 (else 8), the child "ImagesSettings" and its child
// "Profile" (else 4), the profile's "ContainerType" (stored in
// *containerType, -1 when absent) 151 (else 8). Answers 0 with the two
// trees, the error code, or E_OUTOFMEMORY when a name cannot be allocated.
int32_t CheckOpenTree(IMediaParams* parameters, kf::ComPtr<IMediaParams>* settings,
                      kf::ComPtr<IMediaParams>* profile, int32_t* containerType);

// Base of the plug-in's classes: objects hold a module lock while they live.
struct ModuleObjectRoot {
  static void LockModule() { ModuleLockDelta(1); }
  static void UnlockModule() { ModuleLockDelta(-1); }
};

// A referenced query of `from` for I; empty when `from` is NULL or does not
// answer I.
template <class I, class U>
kf::ComPtr<I> QueryAs(U* from) {
  kf::ComPtr<I> result;
  if (from != nullptr) result.QueryFrom(from);
  return result;
}

}  // namespace kf::plugin
