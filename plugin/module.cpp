// The loadable module: its object map with one cached class factory per
// class, the exported entry points, registration of both classes and of the
// type library, and the process-exit teardown of the shared singletons.
#include "plugin/module.h"

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/com_object.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "plugin/cpu_context.h"
#include "plugin/kinefold5.h"
#include "plugin/reelcaster5.h"
#include "plugin/source_interfaces.h"
#include "plugin/type_library.h"
#include "plugin/work_pool.h"

#define KF_EXPORT extern "C" __attribute__((visibility("default")))

namespace kf::plugin {
namespace {

struct ObjectMapEntry {
  const CLSID* clsid;
  const char16_t* description;
  kf::com::InstanceCreator creator;
  IClassFactory* factory;  // created on first request, then cached
};

// The module object: lock count, object map and its lock, and whether the
// module could be set up at all.
struct Cvrnkinefold5Module {
  ~Cvrnkinefold5Module() {
    for (ObjectMapEntry& entry : objectMap) {
      if (entry.factory != nullptr) entry.factory->Release();
      entry.factory = nullptr;
    }
  }

  std::atomic<long> lockCount{0};
  std::mutex objectMapLock;
  bool initialisationFailed = false;
  // Per-user registration, once DllInstall was asked for it.
  std::atomic<bool> perUser{false};
  ObjectMapEntry objectMap[2] = {
      {&CLSID_Kinefold5, u"Kinefold5 Class", &kf::com::CreateComInstance<CKinefold5>, nullptr},
      {&CLSID_Reelcaster5, u"Reelcaster5 Class", &kf::com::CreateComInstance<CReelcaster5>,
       nullptr},
  };
};

Cvrnkinefold5Module& Module() {
  static Cvrnkinefold5Module module;
  return module;
}

// Built when the module is loaded, as the run-time initialisers would; then
// the two exit-time actions. Exit runs them in reverse: the work pool, the
// processor context it may use, and last the module object.
[[maybe_unused]] Cvrnkinefold5Module& loadedModule = Module();
[[maybe_unused]] const bool exitActionsRegistered = [] {
  std::atexit(&CCpuContext::DestroyInstance);
  std::atexit(&CWorkPool::DestroyInstance);
  return true;
}();

// Registration runs with the thread locale set to the system default.
class SystemLocaleScope {
 public:
  SystemLocaleScope() : previous_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocaleScope() { SetThreadLocale(previous_); }
  SystemLocaleScope(const SystemLocaleScope&) = delete;
  SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

 private:
  LCID previous_;
};

// The machine's classes are addressed directly: through the merged classes
// view, a per-user CLSID key left by an earlier per-user registration would
// hide the machine's keys from unregistration.
class ClassesRoot {
 public:
  explicit ClassesRoot(bool perUser) {
    result_ = perUser ? kf::platform::OpenClassesRoot(true, &key_)
                      : RegCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Classes", &key_);
  }
  ~ClassesRoot() {
    if (result_ == ERROR_SUCCESS) RegCloseKey(key_);
  }
  ClassesRoot(const ClassesRoot&) = delete;
  ClassesRoot& operator=(const ClassesRoot&) = delete;
  HRESULT Result() const { return HRESULT_FROM_WIN32(result_); }
  HKEY Key() const { return key_; }

 private:
  LONG result_ = ERROR_SUCCESS;
  HKEY key_ = nullptr;
};

HRESULT UnregisterModule(bool perUser);

HRESULT RegisterModule(bool perUser) {
  SystemLocaleScope locale;
  ClassesRoot root(perUser);
  if (FAILED(root.Result())) return root.Result();
  const std::u16string path = kf::platform::ModulePathOf(reinterpret_cast<const void*>(&ModuleLockCount));
  // The module's own script writes nothing; the class scripts follow.
  for (const ObjectMapEntry& entry : Module().objectMap) {
    const kf::platform::InprocClassRegistration registration = {
        *entry.clsid, entry.description, u"Apartment", LIBID_vrnkinefold5Lib, u"1.0"};
    const HRESULT hr = kf::platform::RegisterInprocClass(root.Key(), registration, path.c_str());
    if (FAILED(hr)) return hr;
  }
  return kf::platform::RegisterTypeLibrary(root.Key(), TypeLibrary(), path.c_str());
}

HRESULT UnregisterModule(bool perUser) {
  SystemLocaleScope locale;
  ClassesRoot root(perUser);
  if (FAILED(root.Result())) return root.Result();
  for (const ObjectMapEntry& entry : Module().objectMap) {
    const HRESULT hr = kf::platform::UnregisterInprocClass(root.Key(), *entry.clsid);
    if (FAILED(hr)) return hr;
  }
  return kf::platform::UnregisterTypeLibrary(root.Key(), TypeLibrary());
}

// "user" in any letter case, compared over five characters with the
// terminator.
bool IsUserCommand(const char16_t* commandLine) {
  if (commandLine == nullptr) return false;
  const char16_t user[] = u"user";
  for (int i = 0; i < 5; ++i) {
    char16_t c = commandLine[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != user[i]) return false;
    if (c == 0) break;
  }
  return true;
}

}  // namespace

void ModuleLockDelta(int delta) { Module().lockCount += delta; }
long ModuleLockCount() { return Module().lockCount.load(); }
void SetPerUserRegistration(bool perUser) { Module().perUser = perUser; }

int32_t CheckOpenTree(IMediaParams* parameters, kf::ComPtr<IMediaParams>* settings,
                      kf::ComPtr<IMediaParams>* profile, int32_t* containerType) {
  kf::BStr operationMode(u"OperationMode"), imagesSettings(u"ImagesSettings"),
      profileName(u"Profile"), containerTypeName(u"ContainerType");
  if (!operationMode || !imagesSettings || !profileName || !containerTypeName) return E_OUTOFMEMORY;
  LONG mode = -1;
  parameters->GetLongDefault(operationMode.Get(), -1, -1, &mode);
  if (mode != kOperationModeImages) return 8;
  parameters->GetChild(imagesSettings.Get(), -1, 1, settings->Out());
  if (!*settings) return 4;
  (*settings)->GetChild(profileName.Get(), -1, 1, profile->Out());
  if (!*profile) return 4;
  LONG container = -1;
  (*profile)->GetLongDefault(containerTypeName.Get(), -1, -1, &container);
  *containerType = container;
  return container == kContainerTypeImages ? 0 : 8;
}

bool ResolveCommand(IMediaParams* tree, uint64_t* command) {
  if (tree == nullptr || static_cast<uint32_t>(*command) != 0) return true;
  kf::BStr operation(u"Operation");
  if (!operation) return false;
  auto value = static_cast<LONGLONG>(*command);
  tree->GetInt64(operation.Get(), -1, &value);
  *command = static_cast<uint64_t>(value);
  return true;
}

HRESULT GetModuleClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  Cvrnkinefold5Module& module = Module();
  if (module.initialisationFailed) return E_UNEXPECTED;
  for (ObjectMapEntry& entry : module.objectMap) {
    if (!IsEqualCLSID(*entry.clsid, clsid)) continue;
    {
      std::lock_guard lock(module.objectMapLock);
      if (entry.factory == nullptr) {
        const HRESULT hr =
            kf::com::CreateClassFactory(entry.creator, &ModuleLockDelta, &entry.factory);
        if (FAILED(hr)) return hr;
      }
    }
    return entry.factory->QueryInterface(riid, out);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace kf::plugin

using kf::plugin::Module;

constexpr unsigned long kProcessAttach = 1;

KF_EXPORT BOOL DllMain(void*, unsigned long reason, void*) {
  if (reason == kProcessAttach) return Module().initialisationFailed ? FALSE : TRUE;
  return TRUE;
}

KF_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  return kf::plugin::GetModuleClassObject(clsid, riid, out);
}

KF_EXPORT HRESULT DllCanUnloadNow() {
  return kf::plugin::ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

KF_EXPORT HRESULT DllRegisterServer() {
  return kf::plugin::RegisterModule(Module().perUser.load());
}

KF_EXPORT HRESULT DllUnregisterServer() {
  return kf::plugin::UnregisterModule(Module().perUser.load());
}

KF_EXPORT HRESULT DllInstall(BOOL install, const char16_t* commandLine) {
  if (kf::plugin::IsUserCommand(commandLine)) Module().perUser = true;
  if (!install) return DllUnregisterServer();
  const HRESULT hr = DllRegisterServer();
  if (FAILED(hr)) DllUnregisterServer();
  return hr;
}
