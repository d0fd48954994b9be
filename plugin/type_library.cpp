/*
 * Describes the plug-in's type library as constant tables. Per-interface arrays give each vtable
 * slot's member name and help string in slot order. The entry array binds each interface, coclass
 * and dispinterface name to its identifier and method table, and the library description lists the
 * interfaces under the library identifier. TypeLibraryEntries hands out the whole entry array with
 * its count, FindTypeLibraryEntry finds one entry by exact name, and TypeLibrary answers the
 * description. All tables are static constants, so the functions need no setup and the pointers
 * they return stay valid for the program's lifetime.
 */
#include "plugin/type_library.h"

#include <iterator>

#include "plugin/source_interfaces.h"

namespace kf::plugin {
namespace {

// Property gets and puts share their property's name; the help string's
// word says whether the type library marks the member as a property.
constexpr TypeLibraryMethod kMediaFileTemplateMethods[] = {
    {u"SendCommandEx", u"method SendCommandEx"},
    {u"availableVideoCodecsCount", u"property availableVideoCodecsCount"},
    {u"availableAudioCodecsCount", u"property availableAudioCodecsCount"},
    {u"availableDataCodecsCount", u"property availableDataCodecsCount"},
    {u"availableVideoFormatsCount", u"property availableVideoFormatsCount"},
    {u"availableAudioFormatsCount", u"property availableAudioFormatsCount"},
    {u"availableDataFormatsCount", u"property availableDataFormatsCount"},
    {u"availableVideoFormat", u"property availableVideoFormat"},
    {u"availableAudioFormat", u"property availableAudioFormat"},
    {u"availableDataFormat", u"property availableDataFormat"},
    {u"Status", u"method Status"},
    {u"ContainerType", u"method ContainerType"},
    {u"ContainerType", u"method ContainerType"},
    {u"ContainerDesc", u"method ContainerDesc"},
    {u"ContainerDesc", u"method ContainerDesc"},
    {u"videoTracksCount", u"property videoTracksCount"},
    {u"videoTracksCount", u"property videoTracksCount"},
    {u"audioTracksCount", u"property audioTracksCount"},
    {u"audioTracksCount", u"property audioTracksCount"},
    {u"dataTracksCount", u"property dataTracksCount"},
    {u"dataTracksCount", u"property dataTracksCount"},
    {u"videoTrack", u"property videoTrack"},
    {u"videoTrack", u"property videoTrack"},
    {u"audioTrack", u"property audioTrack"},
    {u"audioTrack", u"property audioTrack"},
    {u"dataTrack", u"property dataTrack"},
    {u"dataTrack", u"property dataTrack"},
    {u"videoStream", u"method videoStream"},
    {u"audioStream", u"method audioStream"},
    {u"dataStream", u"method dataStream"},
    {u"ResetBuffers", u"method ResetBuffers"},
    {u"IsSeekable", u"method IsSeekable"},
    {u"SeekVideo", u"method SeekVideo"},
    {u"SeekAudio", u"method SeekAudio"},
    {u"SeekData", u"method SeekData"},
    {u"SkipVideo", u"method SkipVideo"},
    {u"SkipAudio", u"method SkipAudio"},
    {u"SkipData", u"method SkipData"},
    {u"ReadVideo", u"method ReadVideo"},
    {u"ReadAudio", u"method ReadAudio"},
    {u"ReadData", u"method ReadData"},
    {u"WriteVideo", u"method WriteVideo"},
    {u"WriteAudio", u"method WriteAudio"},
    {u"WriteData", u"method WriteData"},
    {u"videoDuration", u"method videoDuration"},
    {u"audioDuration", u"method audioDuration"},
    {u"dataDuration", u"method dataDuration"},
    {u"videoTime", u"method videoTime"},
    {u"audioTime", u"method audioTime"},
    {u"dataTime", u"method dataTime"},
    {u"Profile", u"property Profile"},
    {u"Profile", u"property Profile"},
    {u"videoFormat", u"property videoFormat"},
    {u"videoFormat", u"property videoFormat"},
    {u"audioFormat", u"property audioFormat"},
    {u"audioFormat", u"property audioFormat"},
    {u"dataFormat", u"property dataFormat"},
    {u"dataFormat", u"property dataFormat"},
    {u"videoTransform", u"property videoTransform"},
    {u"audioTransform", u"property audioTransform"},
    {u"dataTransform", u"property dataTransform"},
    {u"SetParam", u"method SetParam"},
    {u"GetParam", u"method GetParam"},
};
// One row per slot of IMediaSource in its own order, 44 rows for slots 3 to 46, so row i is slot i
// + 3; a change to the interface's method order needs the same change here.
constexpr TypeLibraryMethod kMediaSourceMethods[] = {
    {u"SendCommandEx", u"method SendCommandEx"},
    {u"videoTracksCount", u"property videoTracksCount"},
    {u"videoTracksCount", u"property videoTracksCount"},
    {u"audioTracksCount", u"property audioTracksCount"},
    {u"audioTracksCount", u"property audioTracksCount"},
    {u"dataTracksCount", u"property dataTracksCount"},
    {u"dataTracksCount", u"property dataTracksCount"},
    {u"videoTrack", u"property videoTrack"},
    {u"videoTrack", u"property videoTrack"},
    {u"audioTrack", u"property audioTrack"},
    {u"audioTrack", u"property audioTrack"},
    {u"dataTrack", u"property dataTrack"},
    {u"dataTrack", u"property dataTrack"},
    {u"videoStream", u"method videoStream"},
    {u"audioStream", u"method audioStream"},
    {u"dataStream", u"method dataStream"},
    {u"ResetBuffers", u"method ResetBuffers"},
    {u"IsSeekable", u"method IsSeekable"},
    {u"SeekVideo", u"method SeekVideo"},
    {u"SeekAudio", u"method SeekAudio"},
    {u"SeekData", u"method SeekData"},
    {u"SkipVideo", u"method SkipVideo"},
    {u"SkipAudio", u"method SkipAudio"},
    {u"SkipData", u"method SkipData"},
    {u"ReadVideo", u"method ReadVideo"},
    {u"ReadAudio", u"method ReadAudio"},
    {u"ReadData", u"method ReadData"},
    {u"videoDuration", u"method videoDuration"},
    {u"audioDuration", u"method audioDuration"},
    {u"dataDuration", u"method dataDuration"},
    {u"videoTime", u"method videoTime"},
    {u"audioTime", u"method audioTime"},
    {u"dataTime", u"method dataTime"},
    {u"videoFormat", u"property videoFormat"},
    {u"videoFormat", u"property videoFormat"},
    {u"audioFormat", u"property audioFormat"},
    {u"audioFormat", u"property audioFormat"},
    {u"dataFormat", u"property dataFormat"},
    {u"dataFormat", u"property dataFormat"},
    {u"videoTransform", u"property videoTransform"},
    {u"audioTransform", u"property audioTransform"},
    {u"dataTransform", u"property dataTransform"},
    {u"SetParam", u"method SetParam"},
    {u"GetParam", u"method GetParam"},
};
// Thirteen rows for slots 3 to 15; here Status is marked a property, while the template table
// marks its Status a method.
constexpr TypeLibraryMethod kMediaStreamMethods[] = {
    {u"SendCommandEx", u"method SendCommandEx"},
    {u"Status", u"property Status"},
    {u"StreamType", u"property StreamType"},
    {u"Capabilities", u"property Capabilities"},
    {u"Duration", u"property Duration"},
    {u"Time", u"property Time"},
    {u"Seek", u"method Seek"},
    {u"Skip", u"method Skip"},
    {u"Read", u"method Read"},
    {u"Write", u"method Write"},
    {u"Reset", u"method Reset"},
    {u"SetParam", u"method SetParam"},
    {u"GetParam", u"method GetParam"},
};

// The events interface's only member.
constexpr TypeLibraryMethod kEventMethods[] = {{u"OnParsing", u"method OnParsing"}};

// Coclasses and method-less interfaces carry a null help string, a null method table and a count
// of 0, so callers must check the count before reading methods; std::size keeps every other count
// in step with its table.
const TypeLibraryEntry kEntries[] = {
    {TypeLibraryEntryKind::DispInterface, u"_IKinefold5Events", DIID__IKinefold5Events, nullptr,
     kEventMethods, std::size(kEventMethods)},
    {TypeLibraryEntryKind::CoClass, u"Kinefold5", CLSID_Kinefold5, nullptr, nullptr, 0},
    {TypeLibraryEntryKind::Interface, u"IMediaFileTemplate", IID_IMediaFileTemplate,
     u"IMediaFileTemplate Interface", kMediaFileTemplateMethods,
     std::size(kMediaFileTemplateMethods)},
    {TypeLibraryEntryKind::Interface, u"IMediaSource", IID_IMediaSource, u"IMediaSource Interface",
     kMediaSourceMethods, std::size(kMediaSourceMethods)},
    {TypeLibraryEntryKind::Interface, u"IKinefold5", IID_IKinefold5, nullptr, nullptr, 0},
    {TypeLibraryEntryKind::CoClass, u"Reelcaster5", CLSID_Reelcaster5, nullptr, nullptr, 0},
    {TypeLibraryEntryKind::Interface, u"IMediaStream", IID_IMediaStream, u"IMediaStream Interface",
     kMediaStreamMethods, std::size(kMediaStreamMethods)},
    {TypeLibraryEntryKind::Interface, u"IReelcaster5", IID_IReelcaster5, nullptr, nullptr, 0},
};

// Only the six interfaces appear here with their identifiers; the two coclasses are listed in
// kEntries alone.
const kf::platform::TypeLibraryInterface kInterfaces[] = {
    {u"_IKinefold5Events", DIID__IKinefold5Events},
    {u"IMediaFileTemplate", IID_IMediaFileTemplate},
    {u"IMediaSource", IID_IMediaSource},
    {u"IKinefold5", IID_IKinefold5},
    {u"IMediaStream", IID_IMediaStream},
    {u"IReelcaster5", IID_IReelcaster5},
};

// Locale identifier of the library's names and help strings.
constexpr LCID kEnglishUnitedStates = 1033;

// The interface count comes from std::size, so it follows the array above when rows are added or
// removed.
const kf::platform::TypeLibraryDescription kLibrary = {
    LIBID_vrnkinefold5Lib, u"vrnkinefold5Lib", 1, 0, kEnglishUnitedStates,
    kInterfaces,           std::size(kInterfaces)};

// Exact, case-sensitive comparison of two NUL-terminated UTF-16 strings; neither pointer may be
// null, since both are read before any check.
bool SameName(const char16_t* a, const char16_t* b) {
  // Testing only a for its end is enough: while the characters are equal and a's is not 0, b's is
  // not 0 either.
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  // The loop stops at a's end or at the first difference, so equal characters here mean both
  // strings ended together; comparing "IMediaSource" with "IMediaSourceX" stops at a's end against
  // 'X' and answers false.
  return *a == *b;
}

}  // namespace

// count must point to writable storage; the array start and its count of 8 entries describe the
// whole library.
const TypeLibraryEntry* TypeLibraryEntries(std::size_t* count) {
  *count = std::size(kEntries);
  return kEntries;
}

// Scans the entries in array order and answers the first whose name matches exactly, or nullptr;
// "Kinefold5" finds the coclass and "IKinefold5" the interface, and help strings are never
// compared.
const TypeLibraryEntry* FindTypeLibraryEntry(const char16_t* name) {
  for (const TypeLibraryEntry& entry : kEntries)
    if (SameName(entry.name, name)) return &entry;
  return nullptr;
}

// A reference to the static description, valid for the program's lifetime.
const kf::platform::TypeLibraryDescription& TypeLibrary() { return kLibrary; }

}  // namespace kf::plugin
