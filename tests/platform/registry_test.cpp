// The registry stand-in: keys and values in both roots, the classes view,
// registration helpers, and persistence across processes.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/alloc.h"
#include "platform/registry.h"
#include "tests/platform/temporary_registry.h"

// The child process gets a copy of this environment, filtered in RunChild.
extern char** environ;

namespace {

// A null value name reads the key's default value. A failed read returns the text "<absent>", so a
// missing value shows up as a readable mismatch in the expectations.
std::u16string Read(HKEY root, const char16_t* subKey, const char16_t* value = nullptr) {
  std::u16string text;
  if (!kf::platform::RegReadString(root, subKey, value, &text)) return u"<absent>";
  return text;
}

// A key counts as present only if it can be opened; the handle is closed at once so no handle
// stays open between tests.
bool Exists(HKEY root, const char16_t* subKey) {
  HKEY key = nullptr;
  if (RegOpenKey(root, subKey, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST(Registry, WriteReadDeleteInBothRoots) {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(root, u"Software\\KfTest\\Deep\\Key", &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetStringValue(key, nullptr, u"default text"), ERROR_SUCCESS);
    // The tab, line break and trailing backslash must survive the trip through the registry file,
    // which escapes these characters.
    ASSERT_EQ(RegSetStringValue(key, u"Named", u"named \t text\nwith breaks\\"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Read(root, u"Software\\KfTest\\Deep\\Key"), u"default text");
    // Names are compared without regard to letter case.
    EXPECT_EQ(Read(root, u"software\\KFTEST\\deep\\key", u"named"), u"named \t text\nwith breaks\\");

    // A plain delete refuses a key that still has subkeys; only RegDeleteTree removes the whole
    // branch, and it leaves the parent "Software" in place.
    EXPECT_EQ(RegDeleteKey(root, u"Software\\KfTest\\Deep"), ERROR_ACCESS_DENIED);  // has subkeys
    ASSERT_EQ(RegDeleteTree(root, u"Software\\KfTest"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(root, u"Software\\KfTest"));
    EXPECT_TRUE(Exists(root, u"Software"));
  }
}

TEST(Registry, RootsAreSeparate) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, u"Software\\KfSeparate", &key), ERROR_SUCCESS);
  RegSetStringValue(key, nullptr, u"user");
  RegCloseKey(key);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\KfSeparate"));
  // Every test shares one registry file for the whole run, so each test deletes what it created.
  RegDeleteTree(HKEY_CURRENT_USER, u"Software\\KfSeparate");
}

TEST(Registry, QueryAndEnumerationReportSizes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"Software\\KfSizes\\Alpha", &key), ERROR_SUCCESS);
  RegSetStringValue(key, u"V", u"abcd");
  DWORD chars = 0;
  EXPECT_EQ(RegQueryStringValue(key, u"V", nullptr, &chars), ERROR_SUCCESS);
  // The size counts the terminator: "abcd" is 4 characters plus 1, giving 5, and a null buffer
  // asks only for that size.
  EXPECT_EQ(chars, 5u);
  OLECHAR small[3];
  chars = 3;
  // A 3-character buffer is smaller than the 5 needed, so the call reports ERROR_MORE_DATA instead
  // of truncating.
  EXPECT_EQ(RegQueryStringValue(key, u"V", small, &chars), ERROR_MORE_DATA);
  EXPECT_EQ(RegQueryStringValue(key, u"Missing", nullptr, &chars), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValue(key, u"V"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(key, u"V"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, u"Software\\KfSizes", &parent), ERROR_SUCCESS);
  OLECHAR name[16];
  EXPECT_EQ(RegEnumKey(parent, 0, name, 16), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Alpha");
  // Index 1 is past the single subkey, which ends the enumeration.
  EXPECT_EQ(RegEnumKey(parent, 1, name, 16), ERROR_NO_MORE_ITEMS);
  // "Alpha" needs 6 characters with its terminator, so a buffer of 3 is too small.
  EXPECT_EQ(RegEnumKey(parent, 0, name, 3), ERROR_MORE_DATA);
  RegCloseKey(parent);
  RegDeleteTree(HKEY_LOCAL_MACHINE, u"Software\\KfSizes");
}

TEST(Registry, BadHandlesAndPathsAreRefused) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, u"Software\\Nowhere", &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  // The doubled backslash makes an empty path component, which is refused instead of being treated
  // as a key.
  EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"Software\\\\Double", &key), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"Software", nullptr), ERROR_INVALID_PARAMETER);
  int notAKey = 0;
  // A pointer that is not a handle the registry gave out is refused rather than used.
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(&notAKey)), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegSetStringValue(reinterpret_cast<HKEY>(&notAKey), nullptr, u"x"), ERROR_INVALID_HANDLE);
  kf::platform::FailNextAllocation();
  // A failed allocation during creation reports ERROR_OUTOFMEMORY and, as the next line checks,
  // leaves no partly created key behind.
  EXPECT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"Software\\KfFail", &key), ERROR_OUTOFMEMORY);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\KfFail"));
}

TEST(Registry, ClassesRootReadsUserThenMachineAndWritesMachine) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, u"KfView", &key), ERROR_SUCCESS);
  RegSetStringValue(key, nullptr, u"machine");
  RegCloseKey(key);
  // A write through HKEY_CLASSES_ROOT lands under the machine's Software\Classes.
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"Software\\Classes\\KfView"), u"machine");
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, u"KfView"), u"machine");

  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, u"Software\\Classes\\KfView", &key), ERROR_SUCCESS);
  RegSetStringValue(key, nullptr, u"user");
  RegCloseKey(key);
  // Once the same key also exists in the user's classes, the merged view reads the user's value
  // first.
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, u"KfView"), u"user");

  // Redirected, the classes root is the user's classes for writing too.
  HKEY userClasses = nullptr;
  ASSERT_EQ(kf::platform::OpenClassesRoot(true, &userClasses), ERROR_SUCCESS);
  // The override makes every later use of HKEY_CLASSES_ROOT mean the user's classes key, until it
  // is reset.
  ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, userClasses), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, u"KfRedirected", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // The override is reset before userClasses is closed, so later tests see the normal merged
  // classes view again.
  ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);
  RegCloseKey(userClasses);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Software\\Classes\\KfRedirected"));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\KfRedirected"));

  RegDeleteTree(HKEY_CURRENT_USER, u"Software\\Classes\\KfView");
  RegDeleteTree(HKEY_CURRENT_USER, u"Software\\Classes\\KfRedirected");
  RegDeleteTree(HKEY_LOCAL_MACHINE, u"Software\\Classes\\KfView");
}

constexpr CLSID kClass = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
constexpr GUID kLibrary = {0xA1B2C3D4, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kInterface = {0xA1B2C3D4, 0x0003, 0x0004, {1, 2, 3, 4, 5, 6, 7, 9}};

TEST(Registry, ClassAndTypeLibraryRegistrationInBothRoots) {
  const kf::platform::InprocClassRegistration entry = {kClass, u"Kinefold5 Class", u"Apartment",
                                                       kLibrary, u"1.0"};
  const kf::platform::TypeLibraryInterface interfaces[] = {{u"IKinefold5", kInterface}};
  // The fields are version 1.0 and locale 1033, which is 0x409 in hex; that gives the "1.0" and
  // "409" subkeys checked below. The last field counts the single entry in interfaces.
  const kf::platform::TypeLibraryDescription library = {kLibrary, u"vrnkinefold5Lib", 1, 0, 1033,
                                                        interfaces, 1};
  // GUID text is Data1, Data2 and Data3 in hex, then two bytes and six bytes of Data4. For
  // kLibrary this gives {A1B2C3D4-0001-0002-0102-030405060708}.
  const char16_t* classKey = u"CLSID\\{11223344-5566-7788-99AA-BBCCDDEEFF01}";
  for (bool perUser : {false, true}) {
    SCOPED_TRACE(perUser ? "per user" : "machine");
    HKEY root = nullptr;
    ASSERT_EQ(kf::platform::OpenClassesRoot(perUser, &root), ERROR_SUCCESS);
    // OpenClassesRoot maps a per-user registration to HKEY_CURRENT_USER and a machine one to
    // HKEY_LOCAL_MACHINE, both under Software\Classes, which is where the results are checked.
    HKEY physical = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const std::u16string base = u"Software\\Classes\\";

    // A stale subkey from an older registration is removed by the rewrite.
    HKEY stale = nullptr;
    // The Stale subkey is created first so the check below can show that registration rewrites the
    // class key instead of adding to it.
    ASSERT_EQ(RegCreateKey(root, (std::u16string(classKey) + u"\\Stale").c_str(), &stale), ERROR_SUCCESS);
    RegCloseKey(stale);
    ASSERT_EQ(kf::platform::RegisterInprocClass(root, entry, u"/opt/kf/vrnkinefold5.so"), S_OK);
    ASSERT_EQ(kf::platform::RegisterTypeLibrary(root, library, u"/opt/kf/vrnkinefold5.so"), S_OK);

    const std::u16string full = base + classKey;
    EXPECT_EQ(Read(physical, full.c_str()), u"Kinefold5 Class");
    EXPECT_EQ(Read(physical, (full + u"\\InprocServer32").c_str()), u"/opt/kf/vrnkinefold5.so");
    EXPECT_EQ(Read(physical, (full + u"\\InprocServer32").c_str(), u"ThreadingModel"), u"Apartment");
    EXPECT_EQ(Read(physical, (full + u"\\TypeLib").c_str()), u"{A1B2C3D4-0001-0002-0102-030405060708}");
    EXPECT_EQ(Read(physical, (full + u"\\Version").c_str()), u"1.0");
    EXPECT_FALSE(Exists(physical, (full + u"\\Stale").c_str()));
    EXPECT_EQ(Read(physical, (base + u"TypeLib\\{A1B2C3D4-0001-0002-0102-030405060708}\\1.0").c_str()),
              u"vrnkinefold5Lib");
    // The win64 entry under the locale subkey holds the library's path.
    EXPECT_EQ(Read(physical, (base + u"TypeLib\\{A1B2C3D4-0001-0002-0102-030405060708}\\1.0\\409\\win64").c_str()),
              u"/opt/kf/vrnkinefold5.so");
    EXPECT_EQ(Read(physical, (base + u"Interface\\{A1B2C3D4-0003-0004-0102-030405060709}").c_str()),
              u"IKinefold5");

    ASSERT_EQ(kf::platform::UnregisterInprocClass(root, kClass), S_OK);
    ASSERT_EQ(kf::platform::UnregisterTypeLibrary(root, library), S_OK);
    EXPECT_FALSE(Exists(physical, full.c_str()));
    // Unregistering removes only this class's key and leaves the shared CLSID parent.
    EXPECT_TRUE(Exists(physical, (base + u"CLSID").c_str()));  // the CLSID key stays
    EXPECT_FALSE(Exists(physical, (base + u"TypeLib\\{A1B2C3D4-0001-0002-0102-030405060708}").c_str()));
    EXPECT_FALSE(Exists(physical, (base + u"Interface\\{A1B2C3D4-0003-0004-0102-030405060709}").c_str()));
    // Unregistering what is not there is not a failure.
    EXPECT_EQ(kf::platform::UnregisterInprocClass(root, kClass), S_OK);
    RegCloseKey(root);
  }
}

TEST(Registry, ProgIdComesFromTheClassKey) {
  // The out pointer starts non-null so the test can show that a failed lookup sets it to null.
  LPOLESTR progId = reinterpret_cast<LPOLESTR>(1);
  EXPECT_EQ(ProgIDFromCLSID(kClass, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progId, nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, u"CLSID\\{11223344-5566-7788-99AA-BBCCDDEEFF01}\\ProgID", &key),
            ERROR_SUCCESS);
  RegSetStringValue(key, nullptr, u"Kf.Test.1");
  RegCloseKey(key);
  // The ProgID is read from the ProgID subkey of the class key; the returned string is freed with
  // CoTaskMemFree.
  ASSERT_EQ(ProgIDFromCLSID(kClass, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"Kf.Test.1");
  CoTaskMemFree(progId);
  // Removing the class key also removes the ProgID subkey written above.
  kf::platform::UnregisterInprocClass(HKEY_CLASSES_ROOT, kClass);
}

// Runs this test program again as a separate process on the same registry
// file, with only the named test.
int RunChild(const char* filter) {
  // The child reaches the parent's file only through these variables; MakePath honors
  // KF_REGISTRY_FILE only when KF_REGISTRY_CHILD is also set.
  std::string file = "KF_REGISTRY_FILE=" + kf::testing::TemporaryRegistryFile();
  std::string filterArgument = std::string("--gtest_filter=") + filter;
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry)
    if (std::string(*entry).rfind("KF_REGISTRY_", 0) != 0) environment.push_back(*entry);
  environment.push_back(file.data());
  environment.push_back(const_cast<char*>("KF_REGISTRY_CHILD=1"));
  environment.push_back(nullptr);
  // On Linux this path names the running executable, so the child is this same test binary.
  char self[] = "/proc/self/exe";
  // Without this flag gtest skips the DISABLED_ test the filter selects.
  char alsoDisabled[] = "--gtest_also_run_disabled_tests";
  char brief[] = "--gtest_brief=1";
  char* argv[] = {self, filterArgument.data(), alsoDisabled, brief, nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, self, nullptr, nullptr, argv, environment.data()) != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  // Returns -1 when the spawn or wait fails or when the child dies from a signal; otherwise the
  // child's exit code, where 0 means its test passed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RegistryPersistence, SurvivesAProcessRestart) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"Software\\KfPersist", &key), ERROR_SUCCESS);
  // The non-ASCII characters and the tab check that the file keeps the text exactly between
  // processes.
  ASSERT_EQ(RegSetStringValue(key, u"Text", u"caf\u00e9 \u4e2d\t1"), ERROR_SUCCESS);
  RegCloseKey(key);
  // The child only opens this key and does not create it, so it must already exist.
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, u"Software\\KfPersist", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RunChild("RegistryPersistence.DISABLED_ChildReadsAndWrites"), 0);
  // What the other process wrote is seen here without any reload call.
  EXPECT_EQ(Read(HKEY_CURRENT_USER, u"Software\\KfPersist", u"FromChild"), u"yes");
  RegDeleteTree(HKEY_LOCAL_MACHINE, u"Software\\KfPersist");
  RegDeleteTree(HKEY_CURRENT_USER, u"Software\\KfPersist");
}

// Run only as the child of SurvivesAProcessRestart.
TEST(RegistryPersistence, DISABLED_ChildReadsAndWrites) {
  // Outside a child run this test fails at once instead of touching a registry the parent did not
  // set up.
  ASSERT_NE(std::getenv("KF_REGISTRY_CHILD"), nullptr);
  EXPECT_EQ(kf::platform::RegistryFile(), std::string(std::getenv("KF_REGISTRY_FILE")));
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"Software\\KfPersist", u"Text"), u"caf\u00e9 \u4e2d\t1");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_CURRENT_USER, u"Software\\KfPersist", &key), ERROR_SUCCESS);
  EXPECT_EQ(RegSetStringValue(key, u"FromChild", u"yes"), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace

namespace {

// A damaged file loses its bad lines, never the process.
TEST(RegistryFile, DamagedLinesAreSkipped) {
  // The damaged file sits beside the run's file, so the run's file is not overwritten.
  const std::string path = kf::testing::TemporaryRegistryFile() + ".damaged";
  {
    std::ofstream out(path, std::ios::binary);
    out << "KFREG1\n"
        << "V\t0\t18446744073709551615\tx\n"           // count that would wrap
        << "V\t0\t3\tSoftware\n"                        // too few fields
        << "K\t7\tSoftware\n"                           // no such root
        << "K\t0\tSoftware\tGood\n"
        << "V\t0\t2\tSoftware\tGood\tName\tva\\tlue\\\n"  // escapes, trailing backslash
        << "garbage without tabs\n"
        << "V\t1\t0\t\tdefault of the user root\n";
  }
  kf::platform::SetRegistryFile(path);
  // Only the well-formed lines survive: the Software\Good key and its escaped value.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Good"));
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, u"Software\\Good", u"Name"), u"va\tlue\\");
  // The last line's path count of 0 makes its value the default value of the user root itself,
  // read here with a null subkey.
  EXPECT_EQ(Read(HKEY_CURRENT_USER, nullptr), u"default of the user root");
  // Switch back to the run's own file so the tests that follow use it, then remove the damaged
  // copy.
  kf::platform::SetRegistryFile(kf::testing::TemporaryRegistryFile());
  std::remove(path.c_str());
}

}  // namespace
