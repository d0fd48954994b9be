// Registration of the host classes in the process's class table.
#include <mutex>

#include "host/objects/host_objects.h"
#include "host/objects/object_creators.h"
#include "platform/com_object.h"

namespace kf::host {
namespace {

// Pairs a class id with the creator that its class factory calls; RegisterHostClasses registers
// the entries in table order.
struct HostClass {
  const CLSID* clsid;
  kf::com::InstanceCreator creator;
};
constexpr HostClass kHostClasses[] = {
    {&CLSID_MediaParams, &CreateMediaParamsInstance},
    {&CLSID_MediaVideoFormat, &CreateMediaVideoFormatInstance},
    {&CLSID_MediaVideoSample, &CreateMediaVideoSampleInstance},
};
// Derived from the table so that the cookie array and the registration loop always stay the same
// length as the table.
constexpr int kClassCount = sizeof kHostClasses / sizeof kHostClasses[0];

std::mutex g_lock;
// One cookie per table entry, at the same index; zero marks an entry that was never registered,
// and RevokeLocked skips those.
DWORD g_cookies[kClassCount] = {};
bool g_registered = false;

// The caller must hold g_lock. It revokes every nonzero cookie and zeroes all of them, so it also
// undoes a partly finished registration.
void RevokeLocked() {
  for (DWORD& cookie : g_cookies) {
    if (cookie) CoRevokeClassObject(cookie);
    cookie = 0;
  }
  g_registered = false;
}

}  // namespace

HRESULT RegisterHostClasses() {
  std::lock_guard<std::mutex> guard(g_lock);
  // Repeated calls are no-ops that return S_OK until RevokeHostClasses clears the flag.
  if (g_registered) return S_OK;
  for (int i = 0; i < kClassCount; ++i) {
    IClassFactory* factory = nullptr;
    HRESULT hr = kf::com::CreateClassFactory(kHostClasses[i].creator, nullptr, &factory);
    if (SUCCEEDED(hr)) {
      // The table takes its own reference; ours goes.
      hr = CoRegisterClassObject(*kHostClasses[i].clsid, factory, CLSCTX_INPROC_SERVER,
                                 REGCLS_MULTIPLEUSE, &g_cookies[i]);
      factory->Release();
    }
    // A failure revokes every class registered so far, so the classes end up either all registered
    // or none.
    if (FAILED(hr)) {
      RevokeLocked();
      return hr;
    }
  }
  g_registered = true;
  return S_OK;
}

void RevokeHostClasses() {
  std::lock_guard<std::mutex> guard(g_lock);
  RevokeLocked();
}

}  // namespace kf::host
