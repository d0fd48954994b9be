// Identifiers, object plumbing (aggregation, final construction), the class
// factory and the class table.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/alloc.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace {

using kf::ComPtr;

// StringFromGUID2 answers the number of characters written, including the terminator. The braced
// text is 38 characters, so it needs 39 slots, and a 38-slot buffer gets 0.
TEST(Guid, StringRoundTrip) {
  constexpr GUID guid = {0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  OLECHAR text[39];
  EXPECT_EQ(StringFromGUID2(guid, text, 38), 0);  // no room for the terminator
  ASSERT_EQ(StringFromGUID2(guid, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{0123ABCD-4567-89EF-FEDC-BA9876543210}");
  GUID back{};
  // Parsing accepts lowercase hex digits and gives back the same GUID.
  ASSERT_EQ(CLSIDFromString(u"{0123abcd-4567-89ef-fedc-ba9876543210}", &back), S_OK);
  EXPECT_EQ(back, guid);
  // Each bad string breaks one rule: empty, no closing brace, no opening brace, a non-hex digit,
  // trailing text, or a wrong separator.
  for (const char16_t* bad : {u"", u"{0123ABCD-4567-89EF-FEDC-BA9876543210", u"0123ABCD-4567-89EF-FEDC-BA9876543210}",
                              u"{0123ABCD-4567-89EF-FEDC-BA987654321G}", u"{0123ABCD-4567-89EF-FEDC-BA9876543210}x",
                              u"{0123ABCD+4567-89EF-FEDC-BA9876543210}"})
    EXPECT_EQ(CLSIDFromString(bad, &back), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromString(nullptr, &back), E_POINTER);
}

// --- a small class to exercise the plumbing --------------------------------
struct IProbe : IUnknown {
  // FindInterface and the tests' queries both use this IID.
  static constexpr IID iid = {0x5EC0A001, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  virtual int Value() = 0;

 protected:
  // The protected destructor keeps callers from deleting through an IProbe pointer, so objects go
  // through Release.
  ~IProbe() = default;
};

// Probe's hooks append to this list in the order they run, so tests can compare the whole
// lifecycle; SetUp clears it.
std::vector<std::string> g_events;
int g_moduleLocks = 0;

// The shown creation path calls the hooks that Probe supplies: FindInterface, FinalConstruct,
// FinalRelease, and the module lock and unlock pair.
class Probe : public kf::com::ObjectRoot, public IProbe {
 public:
  // construct is the result FinalConstruct returns, which lets a test make construction fail.
  explicit Probe(int value, HRESULT construct = S_OK) : value_(value), construct_(construct) {}
  ~Probe() { g_events.push_back("destructor"); }
  void* FindInterface(REFIID riid) {
    // Both IUnknown and IProbe answer with the same IProbe base pointer, so the object has one
    // identity; any other IID gives null, which surfaces as E_NOINTERFACE.
    if (riid == IID_IUnknown || riid == IProbe::iid) return static_cast<IProbe*>(this);
    return nullptr;
  }
  HRESULT FinalConstruct() {
    g_events.push_back("final construct");
    return construct_;
  }
  void FinalRelease() { g_events.push_back("final release"); }
  static void LockModule() { ++g_moduleLocks; }
  static void UnlockModule() {
    --g_moduleLocks;
    g_events.push_back("unlock");
  }
  int Value() override { return value_; }

 private:
  int value_;
  HRESULT construct_;
};

// Outer is a minimal controlling unknown. It answers IUnknown itself, forwards other queries to
// inner, and counts references and queries.
class Outer final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    ++queries;
    if (riid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, object) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Release never deletes, so Outer can live on the stack.
  ULONG Release() override { return --refs; }
  IUnknown* inner = nullptr;
  ULONG refs = 1;
  int queries = 0;
};

class Plumbing : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    g_moduleLocks = 0;
  }
  // The allocation hook is reset after every test, so a pending failure cannot reach the next one.
  void TearDown() override { kf::platform::FailAllocationAfter(0); }
};

// Creation locks the module once. Releasing the last reference runs FinalRelease, then the module
// unlock, then the destructor, in that order.
TEST_F(Plumbing, PlainObjectLifecycle) {
  ComPtr<IProbe> probe;
  ASSERT_EQ(kf::com::CreateComInstance<Probe>(nullptr, IProbe::iid, probe.OutVoid(), 7), S_OK);
  EXPECT_EQ(probe->Value(), 7);
  EXPECT_EQ(g_moduleLocks, 1);
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(unknown.QueryFrom(probe.Get()), S_OK);
  // none starts non-null, so the check below proves that a failed query clears the out pointer.
  void* none = probe.Get();
  EXPECT_EQ(probe->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  probe.Reset();
  // Only "final construct" has been recorded, because the IUnknown reference keeps the object
  // alive.
  EXPECT_TRUE(g_events.size() == 1);  // still alive through `unknown`
  unknown.Reset();
  EXPECT_EQ(g_events, (std::vector<std::string>{"final construct", "final release", "unlock", "destructor"}));
  EXPECT_EQ(g_moduleLocks, 0);
}

TEST_F(Plumbing, CreationFailures) {
  // out points at itself so it starts non-null; the later null check shows the failure path
  // cleared it.
  void* out = &out;
  EXPECT_EQ(kf::com::CreateComInstance<Probe>(nullptr, IProbe::iid, nullptr, 1), E_POINTER);
  // A failed final construction destroys the object and answers its result.
  EXPECT_EQ(kf::com::CreateComInstance<Probe>(nullptr, IProbe::iid, &out, 1, E_FAIL), E_FAIL);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_moduleLocks, 0);
  EXPECT_EQ(g_events.back(), "destructor");
  // So does a failed query.
  EXPECT_EQ(kf::com::CreateComInstance<Probe>(nullptr, IID_IClassFactory, &out, 1), E_NOINTERFACE);
  EXPECT_EQ(g_moduleLocks, 0);
  // The allocation of the object fails, so creation answers E_OUTOFMEMORY and clears out.
  kf::platform::FailNextAllocation();
  EXPECT_EQ(kf::com::CreateComInstance<Probe>(nullptr, IProbe::iid, &out, 1), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
}

TEST_F(Plumbing, AggregationDelegatesToTheOuterUnknown) {
  Outer outer;
  void* out = nullptr;
  // Under aggregation only IID_IUnknown may be requested at creation; asking for IProbe gives
  // CLASS_E_NOAGGREGATION.
  EXPECT_EQ(kf::com::CreateComInstance<Probe>(&outer, IProbe::iid, &out, 3), CLASS_E_NOAGGREGATION);
  IUnknown* inner = nullptr;
  // The inner unknown is the one the outer keeps, and releasing it ends the inner object's life.
  ASSERT_EQ(kf::com::CreateComInstance<Probe>(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner), 3), S_OK);
  outer.inner = inner;
  ULONG outerRefs = outer.refs;

  IProbe* probe = nullptr;
  ASSERT_EQ(inner->QueryInterface(IProbe::iid, reinterpret_cast<void**>(&probe)), S_OK);
  EXPECT_EQ(probe->Value(), 3);
  EXPECT_EQ(outer.refs, outerRefs + 1);  // the interface's reference is the outer's
  // The inner object's interfaces answer queries through the outer.
  IUnknown* viaProbe = nullptr;
  int queries = outer.queries;
  // The query on IProbe is delegated to Outer, which answers IUnknown with itself; the query
  // counter rising by one shows the call went through Outer.
  ASSERT_EQ(probe->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaProbe)), S_OK);
  EXPECT_EQ(viaProbe, &outer);
  EXPECT_EQ(outer.queries, queries + 1);
  viaProbe->Release();
  // Releasing the delegated interfaces brings the outer's count back. The inner object, with its
  // module lock, lives until the inner reference is released.
  probe->Release();
  EXPECT_EQ(outer.refs, outerRefs);
  EXPECT_EQ(g_moduleLocks, 1);
  inner->Release();
  EXPECT_EQ(g_moduleLocks, 0);
}

// The class factory is given this creation callback, so every probe it makes returns 11.
HRESULT CreateProbe(IUnknown* outer, REFIID riid, void** out) {
  return kf::com::CreateComInstance<Probe>(outer, riid, out, 11);
}
int g_factoryLocks = 0;
// The factory reports each lock change as +1 or -1, and this callback sums them.
void CountFactoryLock(int delta) { g_factoryLocks += delta; }

TEST_F(Plumbing, ClassFactoryLocksWhileClientsHoldIt) {
  g_factoryLocks = 0;
  IClassFactory* cached = nullptr;
  ASSERT_EQ(kf::com::CreateClassFactory(&CreateProbe, &CountFactoryLock, &cached), S_OK);
  EXPECT_EQ(g_factoryLocks, 0);  // the cache's own reference does not lock
  ComPtr<IClassFactory> client;
  ASSERT_EQ(client.QueryFrom(cached), S_OK);
  EXPECT_EQ(g_factoryLocks, 1);
  // A further client reference does not lock again, so the count stays 1.
  ComPtr<IClassFactory> second(client.Get());
  EXPECT_EQ(g_factoryLocks, 1);
  second.Reset();
  // LockServer(TRUE) adds its own lock and LockServer(FALSE) removes it; dropping the last client
  // reference then brings the count to 0.
  client->LockServer(TRUE);
  EXPECT_EQ(g_factoryLocks, 2);
  client->LockServer(FALSE);
  client.Reset();
  EXPECT_EQ(g_factoryLocks, 0);

  void* out = &out;
  EXPECT_EQ(cached->CreateInstance(nullptr, IProbe::iid, nullptr), E_POINTER);
  Outer outer;
  EXPECT_EQ(cached->CreateInstance(&outer, IProbe::iid, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  ComPtr<IProbe> probe;
  ASSERT_EQ(cached->CreateInstance(nullptr, IProbe::iid, probe.OutVoid()), S_OK);
  EXPECT_EQ(probe->Value(), 11);
  // This releases the reference that CreateClassFactory handed out.
  cached->Release();
}

constexpr CLSID kProbeClass = {0x5EC0A002, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

// The table keeps its own reference to the factory, so the test's reference is released right
// after registration and CoCreateInstance still finds the factory.
TEST_F(Plumbing, ClassTableServesCoCreateInstance) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(kf::com::CreateClassFactory(&CreateProbe, nullptr, &factory), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kProbeClass, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  factory->Release();

  ComPtr<IProbe> probe;
  ASSERT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, probe.Out()), S_OK);
  EXPECT_EQ(probe->Value(), 11);
  void* out = &out;
  // The class is known, but Probe does not answer IClassFactory, so the query fails and out is
  // cleared.
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Only an in-process registration exists, so asking for a local server finds nothing.
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_LOCAL_SERVER, IProbe::iid, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, IProbe::iid, nullptr), E_POINTER);

  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  // Once revoked, the cookie is no longer known.
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  // Not in the table and not in the (empty, temporary) registry.
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, IProbe::iid, &out), REGDB_E_CLASSNOTREG);
}

// With the hook set to 2 the first allocation succeeds, the second fails, and the third succeeds
// again. CoTaskMemFree accepts null.
TEST(TaskMemory, HonoursTheAllocationHook) {
  kf::platform::FailAllocationAfter(2);
  void* first = CoTaskMemAlloc(8);
  void* second = CoTaskMemAlloc(8);
  void* third = CoTaskMemAlloc(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  CoTaskMemFree(first);
  CoTaskMemFree(third);
  CoTaskMemFree(nullptr);
}

}  // namespace

namespace {

// A class the table does not know is looked up in the registry and its
// in-process server loaded; a missing file or a file without the entry
// point is reported as such.
TEST_F(Plumbing, RegistryNamedServersAreLoaded) {
  constexpr CLSID kRegistered = {0x5EC0A003, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  const kf::platform::InprocClassRegistration entry = {kRegistered, u"Probe", u"Apartment", GUID_NULL, u"1.0"};
  // The platform library: a real shared object without DllGetClassObject.
  const std::u16string platformPath = kf::platform::ModulePathOf(reinterpret_cast<const void*>(&CoRevokeClassObject));
  struct Case {
    std::u16string path;
    HRESULT expected;
  } cases[] = {{u"/nonexistent/kf-module.so", CO_E_DLLNOTFOUND}, {platformPath, CO_E_ERRORINDLL}};
  for (const Case& c : cases) {
    // Each case registers the same class again with a different server path.
    ASSERT_EQ(kf::platform::RegisterInprocClass(HKEY_CLASSES_ROOT, entry, c.path.c_str()), S_OK);
    void* out = &out;
    EXPECT_EQ(CoCreateInstance(kRegistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), c.expected);
    // A failed load still clears the out pointer.
    EXPECT_EQ(out, nullptr);
  }
  // Unregistering leaves the registry empty again for later tests.
  kf::platform::UnregisterInprocClass(HKEY_CLASSES_ROOT, kRegistered);
}

}  // namespace

namespace {

TEST(Module, PathOfLoadedCodeAndThreadLocale) {
  // An address inside the platform library maps to an absolute path that names it; a null address
  // gives an empty path.
  const std::u16string path = kf::platform::ModulePathOf(reinterpret_cast<const void*>(&CoRevokeClassObject));
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), u'/');
  EXPECT_NE(path.find(u"kfplatform"), std::u16string::npos);
  EXPECT_TRUE(kf::platform::ModulePathOf(nullptr).empty());

  const LCID before = GetThreadLocale();
  // SetThreadLocale changes only the calling thread, so a new thread still starts with
  // LOCALE_EN_US.
  EXPECT_EQ(SetThreadLocale(LOCALE_SYSTEM_DEFAULT), TRUE);
  EXPECT_EQ(GetThreadLocale(), LOCALE_SYSTEM_DEFAULT);
  std::thread([] { EXPECT_EQ(GetThreadLocale(), LOCALE_EN_US); }).join();
  // Restores this thread's locale for later tests.
  SetThreadLocale(before);
}

}  // namespace
