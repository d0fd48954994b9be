// Identifiers, task memory and the class table behind CoCreateInstance.
#include <dlfcn.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/alloc.h"
#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/registry.h"
#include "platform/text.h"

// ---------------------------------------------------------------------------
// Identifiers
// ---------------------------------------------------------------------------
int StringFromGUID2(REFGUID guid, LPOLESTR out, int cch) {
  // 39 is the 38 characters of the braced form plus the terminator, and a successful call always
  // returns 39.
  if (!out || cch < 39) return 0;
  static constexpr char kHex[] = "0123456789ABCDEF";
  int pos = 0;
  auto put = [&](char16_t c) { out[pos++] = c; };
  // Digits are emitted most significant first. For example, Data2 = 0x1A with 4 digits uses shifts
  // 12, 8, 4, 0 and writes "001A".
  auto hex = [&](std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) put(kHex[(value >> shift) & 0xF]);
  };
  put(u'{');
  hex(guid.Data1, 8);
  put(u'-');
  hex(guid.Data2, 4);
  put(u'-');
  hex(guid.Data3, 4);
  put(u'-');
  // Data4[0] and Data4[1] make the fourth group; the remaining six bytes make the final 12 digits.
  hex(guid.Data4[0], 2);
  hex(guid.Data4[1], 2);
  put(u'-');
  for (int i = 2; i < 8; ++i) hex(guid.Data4[i], 2);
  put(u'}');
  put(0);
  return pos;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out) {
  if (!text || !out) return E_POINTER;
  // Layout: {8-4-4-4-12}; positions of the dashes and braces are fixed.
  static constexpr int kLength = 38;
  // Checking for an early terminator first means the fixed-position reads below never run past the
  // end of a short string.
  for (int i = 0; i < kLength; ++i)
    if (text[i] == 0) return E_INVALIDARG;
  // The text must be exactly 38 characters long, with braces at 0 and 37 and dashes at 9, 14, 19
  // and 24.
  if (text[kLength] != 0 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' ||
      text[14] != u'-' || text[19] != u'-' || text[24] != u'-')
    return E_INVALIDARG;
  auto digit = [](char16_t c) -> int {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  };
  bool ok = true;
  auto read = [&](int start, int digits) {
    std::uint64_t value = 0;
    for (int i = 0; i < digits; ++i) {
      int d = digit(text[start + i]);
      // A bad digit only clears ok and counts as 0, so every group is still read; *out stays
      // untouched when the parse fails.
      if (d < 0) ok = false;
      value = value * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
    }
    return value;
  };
  CLSID result{};
  result.Data1 = static_cast<std::uint32_t>(read(1, 8));
  result.Data2 = static_cast<std::uint16_t>(read(10, 4));
  result.Data3 = static_cast<std::uint16_t>(read(15, 4));
  result.Data4[0] = static_cast<std::uint8_t>(read(20, 2));
  result.Data4[1] = static_cast<std::uint8_t>(read(22, 2));
  // The last group starts at 25 with two characters per byte, so the reads start at 25, 27, …, 35.
  for (int i = 0; i < 6; ++i) result.Data4[2 + i] = static_cast<std::uint8_t>(read(25 + 2 * i, 2));
  if (!ok) return E_INVALIDARG;
  *out = result;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, IID* out) { return CLSIDFromString(text, out); }

// ---------------------------------------------------------------------------
// Runtime set-up and task memory
// ---------------------------------------------------------------------------
HRESULT CoInitializeEx(void*, DWORD) { return S_OK; }
void CoUninitialize() {}

void* CoTaskMemAlloc(std::size_t size) { return kf::platform::TryAllocate(size); }

// The hook is consumed before realloc. On failure the original block is left as it was, and a size
// of 0 is raised to 1 so the block is never freed here.
void* CoTaskMemRealloc(void* block, std::size_t size) {
  if (kf::platform::AllocationShouldFail()) return nullptr;
  return std::realloc(block, size ? size : 1);
}

void CoTaskMemFree(void* block) { kf::platform::Deallocate(block); }

// ---------------------------------------------------------------------------
// Thread locale
// ---------------------------------------------------------------------------
namespace {
// Per thread: every new thread starts at LOCALE_EN_US, whatever other threads have set.
thread_local LCID t_threadLocale = LOCALE_EN_US;
}  // namespace

LCID GetThreadLocale() { return t_threadLocale; }

BOOL SetThreadLocale(LCID locale) {
  t_threadLocale = locale;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Class table
// ---------------------------------------------------------------------------
namespace {

struct ClassEntry {
  DWORD cookie;
  CLSID clsid;
  IUnknown* classObject;  // referenced
};

struct ClassTable {
  std::mutex lock;
  std::vector<ClassEntry> entries;
  DWORD nextCookie = 1;
  // Each path is opened once and its handle kept for later lookups; nothing here closes it.
  std::map<std::string, void*> modules;  // loaded in-process servers, by path
};

ClassTable& Table() {
  static ClassTable* table = new ClassTable;  // lives until exit, never destroyed
  return *table;
}

// The class object of an in-process server named by the registry.
HRESULT ClassObjectFromRegistry(REFCLSID clsid, REFIID riid, void** object) {
  // "CLSID\" takes 6 characters and the GUID another 39 with its terminator, which fits in 64. cch
  // is 40, enough to pass the 39-character check.
  OLECHAR name[64] = u"CLSID\\";
  StringFromGUID2(clsid, name + 6, 40);
  std::u16string subKey = std::u16string(name) + u"\\InprocServer32";
  std::u16string path16;
  // A missing value and an empty path both read as an unregistered class.
  if (!kf::platform::RegReadString(HKEY_CLASSES_ROOT, subKey.c_str(), nullptr, &path16) ||
      path16.empty())
    return REGDB_E_CLASSNOTREG;
  std::string path = kf::platform::Utf16ToUtf8(path16);

  ClassTable& table = Table();
  void* module = nullptr;
  {
    // The lock is held across dlopen so that two threads asking for the same path record only one
    // handle.
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.modules.find(path);
    if (found != table.modules.end()) {
      module = found->second;
    } else {
      module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) return CO_E_DLLNOTFOUND;
      table.modules.emplace(path, module);
    }
  }
  auto entry = reinterpret_cast<DllGetClassObjectFunction>(dlsym(module, "DllGetClassObject"));
  if (!entry) return CO_E_ERRORINDLL;
  return entry(clsid, riid, object);
}

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD clsctx, DWORD,
                              DWORD* cookie) {
  if (!classObject || !cookie) return E_POINTER;
  *cookie = 0;
  if (!(clsctx & CLSCTX_INPROC)) return E_INVALIDARG;
  ClassTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  // The hook and the insert happen before the reference is taken, so a failure leaves the table
  // and the object's count unchanged.
  if (kf::platform::AllocationShouldFail()) return E_OUTOFMEMORY;
  try {
    table.entries.push_back({table.nextCookie, clsid, classObject});
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // This reference belongs to the table and is dropped by CoRevokeClassObject.
  classObject->AddRef();
  *cookie = table.nextCookie++;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* classObject = nullptr;
  {
    ClassTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
      if (it->cookie == cookie) {
        classObject = it->classObject;
        table.entries.erase(it);
        break;
      }
    }
  }
  // An unknown or already revoked cookie gives E_INVALIDARG.
  if (!classObject) return E_INVALIDARG;
  classObject->Release();  // outside the lock: the object may run code of its own
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void*, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(clsctx & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
  kf::ComPtr<IUnknown> classObject;
  {
    ClassTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // The most recent registration of a class wins.
    for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it) {
      if (it->clsid == clsid) {
        // The reference is taken while the lock is held, so a concurrent revoke cannot destroy the
        // object before QueryInterface runs.
        classObject = kf::ComPtr<IUnknown>(it->classObject);
        break;
      }
    }
  }
  // A registered class object takes precedence; the registry is consulted only when none matches.
  if (classObject) return classObject->QueryInterface(riid, object);
  return ClassObjectFromRegistry(clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid,
                         void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The aggregation rule is checked before any class object is fetched or any module loaded.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  kf::ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory, factory.OutVoid());
  if (FAILED(hr)) return hr;
  // The factory reference is released by ComPtr when this returns, whether or not creation
  // succeeds.
  return factory->CreateInstance(outer, riid, object);
}
