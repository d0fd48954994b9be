// The type library vrnkinefold5Lib: the description of the module's classes
// and interfaces that registration publishes, with every method's help
// string.
#pragma once

#include <cstddef>

#include "platform/registry.h"

namespace kf::plugin {

struct TypeLibraryMethod {
  const char16_t* name;
  const char16_t* helpString;  // "property Name" or "method Name"
};

enum class TypeLibraryEntryKind { Interface, DispInterface, CoClass };

struct TypeLibraryEntry {
  TypeLibraryEntryKind kind;
  const char16_t* name;
  GUID guid;
  const char16_t* helpString;      // NULL when the entry carries none
  const TypeLibraryMethod* methods;  // in slot order (DISPID order for events)
  std::size_t methodCount;
};

// The library's entries in their order: _IKinefold5Events, Kinefold5,
// IMediaFileTemplate, IMediaSource, IKinefold5, Reelcaster5, IMediaStream,
// IReelcaster5.
const TypeLibraryEntry* TypeLibraryEntries(std::size_t* count);
const TypeLibraryEntry* FindTypeLibraryEntry(const char16_t* name);

// What registration publishes: library id, name, version 1.0, locale 1033
// and the interfaces.
const kf::platform::TypeLibraryDescription& TypeLibrary();

}  // namespace kf::plugin
