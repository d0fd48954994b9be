// Registry stand-in: a tree of keys holding string values, with a machine
// root and a current-user root, kept in one file shared by every process
// that uses the same file.
//
// The file is named by the environment variable KF_REGISTRY_FILE, read at
// first use; without it the file is $HOME/.config/kinefold/registry (or
// ./.kinefold-registry without HOME). kf::platform::SetRegistryFile switches
// files at run time (tests use a temporary file). The file is read again
// whenever another process has changed it, and rewritten (through a
// temporary file and a rename) after every change.
//
// Key names are compared without regard to ASCII letter case; paths use
// backslashes between names. The classes root is a view: opening reads the
// current user's classes (HKEY_CURRENT_USER\Software\Classes) first and then
// the machine's (HKEY_LOCAL_MACHINE\Software\Classes); creating writes the
// machine's, unless RegOverridePredefKey redirected it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com.h"

struct RegistryKeyHandle;
using HKEY = RegistryKeyHandle*;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))

// Every function answers ERROR_SUCCESS or an error number (ERROR_*), as the
// registry functions they stand in for; HRESULT_FROM_WIN32 converts.
// `subKey` may be NULL or empty for the key itself; a value name NULL or
// empty names the key's default value.

// Opens the key, creating it and its missing parents.
LONG RegCreateKey(HKEY parent, LPCOLESTR subKey, HKEY* out);
// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist.
LONG RegOpenKey(HKEY parent, LPCOLESTR subKey, HKEY* out);
LONG RegCloseKey(HKEY key);  // predefined roots are accepted and ignored
LONG RegSetStringValue(HKEY key, LPCOLESTR valueName, LPCOLESTR data);
// Copies the value's text with its terminator into `buffer`. `chars` holds
// the buffer size in characters and receives the size needed (terminator
// included); a NULL buffer only asks the size; a short buffer answers
// ERROR_MORE_DATA. ERROR_FILE_NOT_FOUND when there is no such value.
LONG RegQueryStringValue(HKEY key, LPCOLESTR valueName, OLECHAR* buffer, DWORD* chars);
LONG RegDeleteValue(HKEY key, LPCOLESTR valueName);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED otherwise).
LONG RegDeleteKey(HKEY parent, LPCOLESTR subKey);
// Deletes the key with all its subkeys and values; with `subKey` NULL,
// deletes the subkeys and values of `parent` and keeps the key.
LONG RegDeleteTree(HKEY parent, LPCOLESTR subKey);
// Name of the index-th subkey (in order of creation); ERROR_NO_MORE_ITEMS
// past the end; ERROR_MORE_DATA when `chars` is too small.
LONG RegEnumKey(HKEY key, DWORD index, OLECHAR* name, DWORD chars);
// Redirects a predefined root (only HKEY_CLASSES_ROOT is supported) to an
// open key for the calling process, as per-user registration needs; a NULL
// new key removes the redirection.
LONG RegOverridePredefKey(HKEY predefined, HKEY newKey);

namespace kf::platform {

// Test and tool hooks: switch the backing file (the next access reads it)
// and name the one in use.
void SetRegistryFile(const std::string& path);
std::string RegistryFile();

// Reads a string value as a whole; false when the key or value is absent.
bool RegReadString(HKEY root, LPCOLESTR subKey, LPCOLESTR valueName, std::u16string* out);

// Opens the classes root for registration: HKEY_CLASSES_ROOT for the
// machine, HKEY_CURRENT_USER\Software\Classes (created) per user.
LONG OpenClassesRoot(bool perUser, HKEY* out);

// Registration of an in-process class below a classes root:
//   CLSID\{clsid}                        default = description
//   CLSID\{clsid}\InprocServer32         default = module path,
//                                        ThreadingModel = threading model
//   CLSID\{clsid}\TypeLib                default = {type library id}
//   CLSID\{clsid}\Version                default = version
// The class key is deleted with its subkeys before it is written.
struct InprocClassRegistration {
  CLSID clsid;
  LPCOLESTR description;
  LPCOLESTR threadingModel;  // e.g. u"Apartment"
  GUID typeLibrary;
  LPCOLESTR version;         // e.g. u"1.0"
};
HRESULT RegisterInprocClass(HKEY classesRoot, const InprocClassRegistration& entry,
                            LPCOLESTR modulePath);
// Removes CLSID\{clsid} with its subkeys; the CLSID key itself stays.
HRESULT UnregisterInprocClass(HKEY classesRoot, REFCLSID clsid);

// Description of a type library, standing in for the library resource:
//   TypeLib\{libid}\<major>.<minor>            default = name
//   TypeLib\{libid}\<major>.<minor>\0\win64    default = module path
//   TypeLib\{libid}\<major>.<minor>\FLAGS      default = "0"
//   Interface\{iid}                            default = interface name
//   Interface\{iid}\TypeLib                    default = {libid}, Version = "<major>.<minor>"
struct TypeLibraryInterface {
  LPCOLESTR name;
  IID iid;
};
struct TypeLibraryDescription {
  GUID libid;
  LPCOLESTR name;
  WORD majorVersion;
  WORD minorVersion;
  LCID locale;
  const TypeLibraryInterface* interfaces;
  std::size_t interfaceCount;
};
HRESULT RegisterTypeLibrary(HKEY classesRoot, const TypeLibraryDescription& library,
                            LPCOLESTR modulePath);
// Removes the version key (and the library key when no version is left) and
// the interface keys.
HRESULT UnregisterTypeLibrary(HKEY classesRoot, const TypeLibraryDescription& library);

// The ProgID registered for a class (CLSID\{clsid}\ProgID default value);
// false when there is none.
bool ProgIdOfClass(REFCLSID clsid, std::u16string* out);

}  // namespace kf::platform

// The class's ProgID as task memory (free with CoTaskMemFree);
// REGDB_E_CLASSNOTREG when none is registered.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* out);
