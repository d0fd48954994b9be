// The module's entry points: class objects, aggregation, the lock count,
// registration in both roots, the type library and the connection point.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/connection_points.h"
#include "platform/registry.h"
#include "plugin/module.h"
#include "plugin/source_interfaces.h"
#include "plugin/type_library.h"
#include "tests/plugin/source_fixture.h"

extern "C" {
// Declared with C linkage so the calls bind to the module's unmangled exported entry points;
// DllInstall takes a UTF-16 command line that the tests sometimes pass as null.
HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out);
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
HRESULT DllInstall(BOOL install, const char16_t* commandLine);
}

namespace kf::plugin {
namespace {

// Builds the braced text of a GUID as it appears in registry key names; 40 characters hold the
// 38-character braced form plus its terminator, and the result of StringFromGUID2 is not checked.
std::u16string Braced(REFGUID guid) {
  OLECHAR text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

// A controlling object for aggregation tests: counts its references.
struct Outer final : IUnknown {
  // Answers no interface at all, so this object serves only to count the references an aggregated
  // inner object forwards to it.
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // AddRef and Release only count and never delete, because the object lives on the test's stack;
  // refs starts at 1 for that stack owner, so any rise above 1 comes from the inner object.
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  std::atomic<ULONG> refs{1};
};

// A null out pointer gives E_POINTER; an id that names no class (an interface id here) gives
// CLASS_E_CLASSNOTAVAILABLE and must still clear the out pointer.
TEST(ModuleTest, ClassObjects) {
  EXPECT_EQ(DllGetClassObject(CLSID_Kinefold5, IID_IClassFactory, nullptr), E_POINTER);
  // Preset to a non-null value so the check below proves the failed call wrote nullptr.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(IID_IMediaSource, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);

  // One factory per class, shared by every client.
  kf::ComPtr<IClassFactory> a, b, c;
  // Two requests for the same class must return the same factory pointer, while the stream class
  // has a factory of its own.
  ASSERT_EQ(DllGetClassObject(CLSID_Kinefold5, IID_IClassFactory, a.OutVoid()), S_OK);
  ASSERT_EQ(DllGetClassObject(CLSID_Kinefold5, IID_IClassFactory, b.OutVoid()), S_OK);
  ASSERT_EQ(DllGetClassObject(CLSID_Reelcaster5, IID_IClassFactory, c.OutVoid()), S_OK);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_NE(a.Get(), c.Get());
}

TEST(ModuleTest, CanUnloadNowFollowsTheLockCount) {
  // The fixture's host registration runs first, and the count must still read zero afterwards, so
  // registering holds nothing that blocks unloading.
  sourcetest::RegisterHost();
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  {
    kf::ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_Kinefold5, IID_IClassFactory, factory.OutVoid()), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // a client holds the factory
    // The lock is taken while the factory is still held, so when the factory is released at the
    // end of the block only the lock remains to keep the module loaded.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  }
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // LockServer keeps it
  {
    kf::ComPtr<IClassFactory> factory;
    // Unlocking needs a factory, so one is fetched again; after both the unlock and the release of
    // this factory the count is back to zero.
    ASSERT_EQ(DllGetClassObject(CLSID_Kinefold5, IID_IClassFactory, factory.OutVoid()), S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  }
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  {
    auto source = sourcetest::NewSource();
    kf::ComPtr<IUnknown> stream;
    // The source is released before the stream, to show that a created stream keeps the module
    // loaded by itself and not only through the source that made it.
    ASSERT_EQ(source->get_videoStream(0, 0, stream.Out()), S_OK);
    source.Reset();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the stream it created lives on
  }
  // The stream's release at the end of the block was the last outstanding object.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// With a controlling object, CreateInstance accepts only IID_IUnknown, as COM aggregation
// requires; any other interface id gives CLASS_E_NOAGGREGATION and a cleared out pointer.
TEST(ModuleTest, Aggregation) {
  sourcetest::RegisterHost();
  kf::ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_Kinefold5, IID_IClassFactory, factory.OutVoid()), S_OK);
  Outer outer;
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IMediaSource, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);

  IUnknown* inner = nullptr;
  // The inner object's own IUnknown is returned, and its references stay off outer.refs.
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  ASSERT_NE(inner, nullptr);
  IMediaSource* source = nullptr;
  // Every other interface of the aggregated object adds its reference to the controlling object:
  // outer.refs goes from 1 to 2 here and back to 1 after source->Release().
  ASSERT_EQ(inner->QueryInterface(IID_IMediaSource, reinterpret_cast<void**>(&source)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // the interface's reference went to the outer object
  int32_t count = 0;
  // The aggregated source still works through the interface obtained from the inner object and
  // reports a single video track.
  EXPECT_EQ(source->get_videoTracksCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  source->Release();
  EXPECT_EQ(outer.refs, 1u);
  inner->Release();
  // The factory fetched at the start of the test is still held at this point, so the module cannot
  // unload yet.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the factory is still held here
}

// Points the platform registry at a file named after the process id and the test name, so each
// test starts with no keys and never sees another test's keys.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("kf-registry-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
    // Deletes any file left by an earlier run with the same process id and test name.
    std::filesystem::remove(path_);
    kf::platform::SetRegistryFile(path_);
    // Per-user mode is also reset in TearDown, so a test that ends with per-user mode on cannot
    // carry it into the next test.
    SetPerUserRegistration(false);
  }
  void TearDown() override {
    SetPerUserRegistration(false);
    std::filesystem::remove(path_);
  }
  // Reads a string value from root\key; the tests pass nullptr as the value name to read the key's
  // default value.
  static bool Read(HKEY root, const std::u16string& key, const char16_t* value,
                   std::u16string* out) {
    return kf::platform::RegReadString(root, key.c_str(), value, out);
  }
  std::string path_;
};

TEST_F(RegistrationTest, RegisterWritesTheClassKeysAndUnregisterRemovesThem) {
  // The thread locale is changed before registering and read back afterwards, because registration
  // must leave the caller's locale as it found it.
  SetThreadLocale(0x0407);
  ASSERT_EQ(DllRegisterServer(), S_OK);
  EXPECT_EQ(GetThreadLocale(), 0x0407u);  // put back after the system default
  SetThreadLocale(LOCALE_EN_US);
  const std::u16string source = u"CLSID\\" + Braced(CLSID_Kinefold5);
  const std::u16string stream = u"CLSID\\" + Braced(CLSID_Reelcaster5);
  std::u16string text;
  ASSERT_TRUE(Read(HKEY_CLASSES_ROOT, source, nullptr, &text));
  EXPECT_EQ(text, u"Kinefold5 Class");
  ASSERT_TRUE(Read(HKEY_CLASSES_ROOT, stream, nullptr, &text));
  EXPECT_EQ(text, u"Reelcaster5 Class");
  // The in-process server key holds the Apartment threading model, and its default value is an
  // absolute path to the module.
  ASSERT_TRUE(Read(HKEY_CLASSES_ROOT, source + u"\\InprocServer32", u"ThreadingModel", &text));
  EXPECT_EQ(text, u"Apartment");
  ASSERT_TRUE(Read(HKEY_CLASSES_ROOT, source + u"\\InprocServer32", nullptr, &text));
  EXPECT_TRUE(std::filesystem::path(std::u16string_view(text)).is_absolute());
  ASSERT_TRUE(Read(HKEY_CLASSES_ROOT, source + u"\\TypeLib", nullptr, &text));
  EXPECT_EQ(text, Braced(LIBID_vrnkinefold5Lib));
  ASSERT_TRUE(Read(HKEY_CLASSES_ROOT, stream + u"\\Version", nullptr, &text));
  EXPECT_EQ(text, u"1.0");
  // Registration writes no ProgID for the class.
  EXPECT_FALSE(Read(HKEY_CLASSES_ROOT, source + u"\\ProgID", nullptr, &text));
  // The type library appears under TypeLib\{libid}\1.0, with the library's name as the key's
  // default value.
  ASSERT_TRUE(
      Read(HKEY_CLASSES_ROOT, u"TypeLib\\" + Braced(LIBID_vrnkinefold5Lib) + u"\\1.0", nullptr, &text));
  EXPECT_EQ(text, u"vrnkinefold5Lib");
  // Nothing per user.
  EXPECT_FALSE(Read(HKEY_CURRENT_USER, u"Software\\Classes\\" + source, nullptr, &text));

  // Unregistering removes each class key together with its subkeys, but the shared CLSID key
  // stays.
  ASSERT_EQ(DllUnregisterServer(), S_OK);
  EXPECT_FALSE(Read(HKEY_CLASSES_ROOT, source, nullptr, &text));
  EXPECT_FALSE(Read(HKEY_CLASSES_ROOT, stream + u"\\Version", nullptr, &text));
  HKEY clsid = nullptr;
  EXPECT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, u"CLSID", &clsid), ERROR_SUCCESS);  // stays
  if (clsid) RegCloseKey(clsid);
}

// Per-user registration is chosen only when the command line equals "user" in any letter case; a
// longer or shorter word, an empty string or a null pointer all register machine-wide, and
// uninstalling with the same command line clears the class again.
TEST_F(RegistrationTest, InstallWithUserInAnyLetterCaseRegistersPerUser) {
  struct Case {
    const char16_t* command;
    bool perUser;
  };
  const Case cases[] = {{u"USER", true},   {u"User", true}, {u"user", true}, {u"users", false},
                        {u"use", false},   {u"", false},    {nullptr, false}};
  const std::u16string key = u"Software\\Classes\\CLSID\\" + Braced(CLSID_Kinefold5);
  for (const Case& c : cases) {
    // Narrows each UTF-16 unit to one char, which is enough for the ASCII commands in the table.
    SCOPED_TRACE(c.command ? std::string(c.command, c.command + std::char_traits<char16_t>::length(c.command)) : "NULL");
    // Reset before each case so that one case's mode cannot decide the next case's result.
    SetPerUserRegistration(false);
    ASSERT_EQ(DllInstall(TRUE, c.command), S_OK);
    std::u16string text;
    // The class key must appear under exactly one root: HKEY_CURRENT_USER for per-user installs
    // and HKEY_LOCAL_MACHINE otherwise.
    EXPECT_EQ(Read(HKEY_CURRENT_USER, key, nullptr, &text), c.perUser);
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, key, nullptr, &text), !c.perUser);
    ASSERT_EQ(DllInstall(FALSE, c.command), S_OK);
    EXPECT_FALSE(Read(HKEY_CLASSES_ROOT, u"CLSID\\" + Braced(CLSID_Kinefold5), nullptr, &text));
  }
}

// The table holds eight entries in a fixed order, and each entry carries its own method list and
// help strings.
TEST(TypeLibraryTest, EntriesAndHelpStrings) {
  std::size_t count = 0;
  const TypeLibraryEntry* entries = TypeLibraryEntries(&count);
  ASSERT_EQ(count, 8u);
  const char16_t* order[] = {u"_IKinefold5Events", u"Kinefold5",    u"IMediaFileTemplate",
                             u"IMediaSource",      u"IKinefold5",   u"Reelcaster5",
                             u"IMediaStream",      u"IReelcaster5"};
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(std::u16string(entries[i].name), order[i]);

  struct Help {
    const char16_t* entry;
    // Slot s is read from methods[s - 3], so slot 3 is the first method and slot 65 is
    // methods[62], the last of IMediaFileTemplate's 63.
    std::size_t slot;  // counted from 3
    const char16_t* help;
  };
  const Help helps[] = {
      {u"IMediaFileTemplate", 3, u"method SendCommandEx"},
      {u"IMediaFileTemplate", 4, u"property availableVideoCodecsCount"},
      {u"IMediaFileTemplate", 13, u"method Status"},
      {u"IMediaFileTemplate", 16, u"method ContainerDesc"},
      {u"IMediaFileTemplate", 19, u"property videoTracksCount"},
      {u"IMediaFileTemplate", 30, u"method videoStream"},
      {u"IMediaFileTemplate", 47, u"method videoDuration"},
      {u"IMediaFileTemplate", 54, u"property Profile"},
      {u"IMediaFileTemplate", 63, u"property dataTransform"},
      {u"IMediaFileTemplate", 65, u"method GetParam"},
      {u"IMediaSource", 46, u"method GetParam"},
      {u"IMediaStream", 4, u"property Status"},
      {u"IMediaStream", 9, u"method Seek"},
      {u"_IKinefold5Events", 3, u"method OnParsing"},
  };
  for (const Help& h : helps) {
    const TypeLibraryEntry* entry = FindTypeLibraryEntry(h.entry);
    ASSERT_NE(entry, nullptr);
    // Checked before indexing; a slot below 3 wraps the unsigned difference to a huge value and
    // fails this check.
    ASSERT_LT(h.slot - 3, entry->methodCount);
    EXPECT_EQ(std::u16string(entry->methods[h.slot - 3].helpString), h.help);
  }
  EXPECT_EQ(FindTypeLibraryEntry(u"IMediaFileTemplate")->methodCount, 63u);
  EXPECT_EQ(FindTypeLibraryEntry(u"IMediaSource")->methodCount, 44u);
  EXPECT_EQ(FindTypeLibraryEntry(u"IMediaStream")->methodCount, 13u);
  EXPECT_EQ(std::u16string(FindTypeLibraryEntry(u"IMediaStream")->helpString),
            u"IMediaStream Interface");
}

struct EventSink final : _IKinefold5Events {
  HRESULT QueryInterface(REFIID riid, void** object) override {
    // Answers IUnknown and the event interface, each with an added reference, so the connection
    // point can take either; the reference count works as in Outer.
    if (riid == IID_IUnknown || riid == DIID__IKinefold5Events) {
      *object = static_cast<_IKinefold5Events*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT OnParsing(int32_t, int16_t*) override { return S_OK; }
  std::atomic<ULONG> refs{1};
};

// The source has exactly one connection point, for _IKinefold5Events, and any other interface id
// gives CONNECT_E_NOCONNECTION.
TEST(ConnectionPointTest, OneEventPoint) {
  auto source = sourcetest::NewSource();
  kf::ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(container.QueryFrom(source.Get()), S_OK);
  kf::ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(IID_IMediaSource, point.Out()), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(DIID__IKinefold5Events, point.Out()), S_OK);

  EventSink a, b;
  DWORD cookieA = 0, cookieB = 0;
  // Each Advise must hand out its own cookie, because Unadvise tells the sinks apart only by that
  // cookie.
  ASSERT_EQ(point->Advise(&a, &cookieA), S_OK);
  ASSERT_EQ(point->Advise(&b, &cookieB), S_OK);
  EXPECT_NE(cookieA, cookieB);
  kf::ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.Out()), S_OK);
  CONNECTDATA data[3];
  ULONG fetched = 0;
  // Three connections are requested so the fetched count shows that exactly two exist; every
  // returned CONNECTDATA carries a reference that the caller releases.
  connections->Next(3, data, &fetched);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
  // The enumerator is dropped before Unadvise, so afterwards sink a is back to its single stack
  // reference, showing that every reference taken by the point and the enumerator was returned.
  connections.Reset();
  EXPECT_EQ(point->Unadvise(cookieA), S_OK);
  EXPECT_EQ(point->Unadvise(cookieB), S_OK);
  EXPECT_EQ(a.refs, 1u);

  kf::ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.Out()), S_OK);
  IConnectionPoint* found[2] = {};
  fetched = 0;
  // Two points are requested so the fetched count shows that only one exists.
  points->Next(2, found, &fetched);
  EXPECT_EQ(fetched, 1u);
  for (ULONG i = 0; i < fetched; ++i) found[i]->Release();
}

}  // namespace
}  // namespace kf::plugin
