// The plug-in's COM interfaces as the type library vrnkinefold5Lib describes
// them: the host's source and stream interfaces the plug-in implements, the
// two default interfaces of its classes and the event interface. The host
// program includes this header too: both sides must agree on every slot.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "platform/oleauto.h"

// Class identifiers of the two classes the module serves, the type library
// and the module's application identifier.
inline constexpr CLSID CLSID_Kinefold5 = {0xEF3ED5A5, 0xD0EA, 0x4591, {0xA5, 0x9C, 0xAB, 0x1F, 0x95, 0x2F, 0xC4, 0x77}};
// The second class identifier; type_library.cpp registers it under the coclass name Reelcaster5.
inline constexpr CLSID CLSID_Reelcaster5 = {0xEDE0ABF0, 0xA675, 0x4D45, {0xB6, 0xCA, 0x93, 0x95, 0xD0, 0x07, 0xB2, 0xCE}};
// Identifies the type library; type_library.cpp puts it at the head of the library description
// that TypeLibrary() answers.
inline constexpr GUID LIBID_vrnkinefold5Lib = {0x8C3008A3, 0x9A44, 0x42E9, {0x9D, 0x98, 0x71, 0x26, 0x59, 0xA0, 0x4B, 0x5D}};
// Like the constants above, a GUID that host and plug-in must both compile from this same header.
inline constexpr GUID APPID_vrnkinefold5 = {0x2938A4EB, 0x6439, 0x4A5D, {0x9E, 0xF4, 0xAF, 0x2A, 0xB8, 0x6F, 0xBF, 0x1A}};

// The source's full interface: 63 methods after IUnknown, slots 3 to 65.
struct IMediaFileTemplate : public IUnknown {
  // Each interface keeps its identifier as a static member so code can name it as T::iid; the IID_
  // constants at the end of the header are copies of these.
  static constexpr IID iid = {0xF4E28C98, 0xE965, 0x45A4, {0xBB, 0xC9, 0xF6, 0x7B, 0x45, 0x95, 0xFA, 0xE0}};
  // Declaration order fixes each virtual's vtable slot: this first method is slot 3, after
  // IUnknown's QueryInterface, AddRef and Release, and each line below is one slot further on, so
  // inserting, removing or reordering a method shifts every later slot the host calls.
  virtual HRESULT SendCommandEx(uint64_t lCommand, IUnknown* pCmdParams, IUnknown** pOutInfo) = 0;
  // The three codec counts take no argument; the format counts and formats below are indexed by a
  // codec number.
  virtual HRESULT get_availableVideoCodecsCount(int32_t* pVal) = 0;
  virtual HRESULT get_availableAudioCodecsCount(int32_t* pVal) = 0;
  virtual HRESULT get_availableDataCodecsCount(int32_t* pVal) = 0;
  virtual HRESULT get_availableVideoFormatsCount(int32_t Codec, int32_t* pVal) = 0;
  virtual HRESULT get_availableAudioFormatsCount(int32_t Codec, int32_t* pVal) = 0;
  virtual HRESULT get_availableDataFormatsCount(int32_t Codec, int32_t* pVal) = 0;
  virtual HRESULT get_availableVideoFormat(int32_t Codec, int32_t Index, IUnknown** pVal) = 0;
  virtual HRESULT get_availableAudioFormat(int32_t Codec, int32_t Index, IUnknown** pVal) = 0;
  virtual HRESULT get_availableDataFormat(int32_t Codec, int32_t Index, IUnknown** pVal) = 0;
  virtual HRESULT get_Status(int32_t* pVal) = 0;
  virtual HRESULT get_ContainerType(int32_t* pVal) = 0;
  // Each put_ follows its get_ in the next slot; type_library.cpp gives both of a pair the same
  // name, so its table has two rows for every read-write property.
  virtual HRESULT put_ContainerType(int32_t newVal) = 0;
  virtual HRESULT get_ContainerDesc(IUnknown** pVal) = 0;
  virtual HRESULT put_ContainerDesc(IUnknown* newVal) = 0;
  virtual HRESULT get_videoTracksCount(int32_t* pVal) = 0;
  virtual HRESULT put_videoTracksCount(int32_t newVal) = 0;
  virtual HRESULT get_audioTracksCount(int32_t* pVal) = 0;
  virtual HRESULT put_audioTracksCount(int32_t newVal) = 0;
  virtual HRESULT get_dataTracksCount(int32_t* pVal) = 0;
  virtual HRESULT put_dataTracksCount(int32_t newVal) = 0;
  // videoTrack, audioTrack and dataTrack take no Stream argument, unlike the per-stream getters
  // further down.
  virtual HRESULT get_videoTrack(int32_t* pVal) = 0;
  virtual HRESULT put_videoTrack(int32_t newVal) = 0;
  virtual HRESULT get_audioTrack(int32_t* pVal) = 0;
  virtual HRESULT put_audioTrack(int32_t newVal) = 0;
  virtual HRESULT get_dataTrack(int32_t* pVal) = 0;
  virtual HRESULT put_dataTrack(int32_t newVal) = 0;
  // The stream getters take a Mode as well as a Stream number and answer an IUnknown, not an
  // IMediaStream pointer.
  virtual HRESULT get_videoStream(int32_t Mode, int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT get_audioStream(int32_t Mode, int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT get_dataStream(int32_t Mode, int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT ResetBuffers(int32_t Stream, int32_t Flags) = 0;
  // Answers through VARIANT_BOOL, the automation boolean, rather than a C++ bool.
  virtual HRESULT get_IsSeekable(int32_t Stream, int32_t Flags, VARIANT_BOOL* pVal) = 0;
  virtual HRESULT SeekVideo(int32_t Stream, int32_t Flags, double Time) = 0;
  virtual HRESULT SeekAudio(int32_t Stream, int32_t Flags, double Time) = 0;
  virtual HRESULT SeekData(int32_t Stream, int32_t Flags, double Time) = 0;
  virtual HRESULT SkipVideo(int32_t Stream, int32_t Flags, double Duration) = 0;
  virtual HRESULT SkipAudio(int32_t Stream, int32_t Flags, double Duration) = 0;
  virtual HRESULT SkipData(int32_t Stream, int32_t Flags, double Duration) = 0;
  virtual HRESULT ReadVideo(int32_t Stream, int32_t Flags, IUnknown** pVideoData) = 0;
  // Of the three reads only ReadAudio takes a Duration; video and data reads take just the stream
  // and flags.
  virtual HRESULT ReadAudio(int32_t Stream, int32_t Flags, double Duration, IUnknown** pAudioData) = 0;
  virtual HRESULT ReadData(int32_t Stream, int32_t Flags, IUnknown** pData) = 0;
  // Slots 44 to 46; IMediaSource has no write methods, so its later methods sit in lower slots
  // than here.
  virtual HRESULT WriteVideo(int32_t Stream, int32_t Flags, IUnknown* pVideoData) = 0;
  virtual HRESULT WriteAudio(int32_t Stream, int32_t Flags, IUnknown* pAudioData) = 0;
  virtual HRESULT WriteData(int32_t Stream, int32_t Flags, IUnknown* pData) = 0;
  virtual HRESULT get_videoDuration(int32_t Stream, double* pVal) = 0;
  virtual HRESULT get_audioDuration(int32_t Stream, double* pVal) = 0;
  virtual HRESULT get_dataDuration(int32_t Stream, double* pVal) = 0;
  virtual HRESULT get_videoTime(int32_t Stream, double* pVal) = 0;
  virtual HRESULT get_audioTime(int32_t Stream, double* pVal) = 0;
  virtual HRESULT get_dataTime(int32_t Stream, double* pVal) = 0;
  // Profile's pair is one of the members IMediaSource leaves out, together with the writes and the
  // available and container members.
  virtual HRESULT get_Profile(IUnknown** pVal) = 0;
  virtual HRESULT put_Profile(IUnknown* newVal) = 0;
  virtual HRESULT get_videoFormat(int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT put_videoFormat(int32_t Stream, IUnknown* newVal) = 0;
  virtual HRESULT get_audioFormat(int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT put_audioFormat(int32_t Stream, IUnknown* newVal) = 0;
  virtual HRESULT get_dataFormat(int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT put_dataFormat(int32_t Stream, IUnknown* newVal) = 0;
  virtual HRESULT get_videoTransform(int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT get_audioTransform(int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT get_dataTransform(int32_t Stream, IUnknown** pVal) = 0;
  // SetParam takes the VARIANT by value while GetParam fills one through a pointer; both name the
  // parameter with a BSTR.
  virtual HRESULT SetParam(BSTR ParamName, VARIANT ParamValue) = 0;
  // Slot 65, the last of this interface.
  virtual HRESULT GetParam(BSTR ParamName, VARIANT* ParamValue) = 0;

 protected:
  // A protected, non-virtual destructor keeps code from deleting an object through this interface
  // pointer, leaving lifetime to IUnknown's Release, and adds no vtable slot.
  ~IMediaFileTemplate() = default;
};

// The reading subset of IMediaFileTemplate in its own slot order (3 to 46);
// the source serves both with one implementation per method name.
struct IMediaSource : public IUnknown {
  // QueryInterface with this identifier must answer a pointer laid out as below, not the
  // IMediaFileTemplate vtable, because the two slot orders differ.
  static constexpr IID iid = {0x9E03BC47, 0x6054, 0x4A5D, {0x9D, 0xDA, 0x07, 0xF4, 0xB1, 0x45, 0x82, 0xF0}};
  // Slot 3 again; from here the order matches IMediaFileTemplate's with the available, Status and
  // container members left out, so get_videoTracksCount is slot 4 here and slot 18 there.
  virtual HRESULT SendCommandEx(uint64_t lCommand, IUnknown* pCmdParams, IUnknown** pOutInfo) = 0;
  virtual HRESULT get_videoTracksCount(int32_t* pVal) = 0;
  virtual HRESULT put_videoTracksCount(int32_t newVal) = 0;
  virtual HRESULT get_audioTracksCount(int32_t* pVal) = 0;
  virtual HRESULT put_audioTracksCount(int32_t newVal) = 0;
  virtual HRESULT get_dataTracksCount(int32_t* pVal) = 0;
  virtual HRESULT put_dataTracksCount(int32_t newVal) = 0;
  virtual HRESULT get_videoTrack(int32_t* pVal) = 0;
  virtual HRESULT put_videoTrack(int32_t newVal) = 0;
  virtual HRESULT get_audioTrack(int32_t* pVal) = 0;
  virtual HRESULT put_audioTrack(int32_t newVal) = 0;
  virtual HRESULT get_dataTrack(int32_t* pVal) = 0;
  virtual HRESULT put_dataTrack(int32_t newVal) = 0;
  virtual HRESULT get_videoStream(int32_t Mode, int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT get_audioStream(int32_t Mode, int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT get_dataStream(int32_t Mode, int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT ResetBuffers(int32_t Stream, int32_t Flags) = 0;
  virtual HRESULT get_IsSeekable(int32_t Stream, int32_t Flags, VARIANT_BOOL* pVal) = 0;
  virtual HRESULT SeekVideo(int32_t Stream, int32_t Flags, double Time) = 0;
  virtual HRESULT SeekAudio(int32_t Stream, int32_t Flags, double Time) = 0;
  virtual HRESULT SeekData(int32_t Stream, int32_t Flags, double Time) = 0;
  virtual HRESULT SkipVideo(int32_t Stream, int32_t Flags, double Duration) = 0;
  virtual HRESULT SkipAudio(int32_t Stream, int32_t Flags, double Duration) = 0;
  virtual HRESULT SkipData(int32_t Stream, int32_t Flags, double Duration) = 0;
  // ReadVideo is slot 27 here and slot 41 in IMediaFileTemplate: calling through the wrong
  // interface pointer reaches a different method.
  virtual HRESULT ReadVideo(int32_t Stream, int32_t Flags, IUnknown** pVideoData) = 0;
  virtual HRESULT ReadAudio(int32_t Stream, int32_t Flags, double Duration, IUnknown** pAudioData) = 0;
  virtual HRESULT ReadData(int32_t Stream, int32_t Flags, IUnknown** pData) = 0;
  // No write methods come between the reads and the durations, so get_videoDuration is slot 30
  // here.
  virtual HRESULT get_videoDuration(int32_t Stream, double* pVal) = 0;
  virtual HRESULT get_audioDuration(int32_t Stream, double* pVal) = 0;
  virtual HRESULT get_dataDuration(int32_t Stream, double* pVal) = 0;
  virtual HRESULT get_videoTime(int32_t Stream, double* pVal) = 0;
  virtual HRESULT get_audioTime(int32_t Stream, double* pVal) = 0;
  virtual HRESULT get_dataTime(int32_t Stream, double* pVal) = 0;
  // Profile's pair is skipped, so the format pairs follow the times directly.
  virtual HRESULT get_videoFormat(int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT put_videoFormat(int32_t Stream, IUnknown* newVal) = 0;
  virtual HRESULT get_audioFormat(int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT put_audioFormat(int32_t Stream, IUnknown* newVal) = 0;
  virtual HRESULT get_dataFormat(int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT put_dataFormat(int32_t Stream, IUnknown* newVal) = 0;
  virtual HRESULT get_videoTransform(int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT get_audioTransform(int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT get_dataTransform(int32_t Stream, IUnknown** pVal) = 0;
  virtual HRESULT SetParam(BSTR ParamName, VARIANT ParamValue) = 0;
  // Slot 46, the last of this interface.
  virtual HRESULT GetParam(BSTR ParamName, VARIANT* ParamValue) = 0;

 protected:
  ~IMediaSource() = default;
};

// One video stream of an open animation: 13 methods, slots 3 to 15.
struct IMediaStream : public IUnknown {
  static constexpr IID iid = {0x5C8591ED, 0xD2F7, 0x4089, {0x95, 0x3D, 0x52, 0x41, 0x19, 0xF3, 0x58, 0xD5}};
  // The per-stream methods drop the Stream argument of the source's equivalents, because the
  // object is itself one stream.
  virtual HRESULT SendCommandEx(uint64_t lCommand, IUnknown* pCmdParams, IUnknown** pOutInfo) = 0;
  virtual HRESULT get_Status(int32_t* pVal) = 0;
  virtual HRESULT get_StreamType(int32_t* pVal) = 0;
  // Capabilities answers a 64-bit word chosen by Flags, unlike the other getters of this
  // interface, which take no argument.
  virtual HRESULT get_Capabilities(int32_t Flags, uint64_t* pVal) = 0;
  virtual HRESULT get_Duration(double* pVal) = 0;
  virtual HRESULT get_Time(double* pVal) = 0;
  virtual HRESULT Seek(int32_t Flags, double Time) = 0;
  virtual HRESULT Skip(int32_t Flags, double Duration) = 0;
  // Read takes a Duration, like the source's ReadAudio rather than its ReadVideo.
  virtual HRESULT Read(int32_t Flags, double Duration, IUnknown** pData) = 0;
  virtual HRESULT Write(int32_t Flags, IUnknown* pData) = 0;
  virtual HRESULT Reset(int32_t Flags) = 0;
  virtual HRESULT SetParam(BSTR ParamName, VARIANT ParamValue) = 0;
  // Slot 15, the last of this interface.
  virtual HRESULT GetParam(BSTR ParamName, VARIANT* ParamValue) = 0;

 protected:
  ~IMediaStream() = default;
};

// The classes' default interfaces carry no methods of their own.
struct IKinefold5 : public IUnknown {
  // With no methods of its own the vtable holds only IUnknown's three slots; the identifier is
  // what QueryInterface is asked for.
  static constexpr IID iid = {0x92502D6F, 0x66FB, 0x4BA4, {0x9D, 0x85, 0x63, 0xC4, 0x31, 0xE6, 0x25, 0xF4}};

 protected:
  ~IKinefold5() = default;
};
struct IReelcaster5 : public IUnknown {
  // Same shape as IKinefold5: IUnknown's slots plus an identifier.
  static constexpr IID iid = {0xF7C6C4E7, 0xFE7A, 0x4741, {0x88, 0xE0, 0xAC, 0x22, 0xED, 0x67, 0xDD, 0xA5}};

 protected:
  ~IReelcaster5() = default;
};

// Source events; connectable, never raised.
struct _IKinefold5Events : public IUnknown {
  // type_library.cpp registers this identifier as a dispinterface whose single member is
  // OnParsing.
  static constexpr IID iid = {0x484D1C19, 0x1E3F, 0x43E7, {0x90, 0xFA, 0xFD, 0x36, 0xC1, 0xF5, 0x15, 0xF8}};
  virtual HRESULT OnParsing(int32_t Percent, int16_t* Cancel) = 0;

 protected:
  ~_IKinefold5Events() = default;
};

// Commands of SendCommandEx (the low 32 bits of the command word).
enum : uint32_t {
  kCommandFromParams = 0,  // take the command from the tree's "Operation"
  // The commands without the stream prefix run from 0 to 3; the stream commands start at 16.
  kCommandOpen = 1,
  kCommandReserved = 2,
  kCommandClose = 3,
  kStreamCommandSetFormat = 16,
  kStreamCommandGetFormat = 17,
  kStreamCommandInfo = 101,
  // Stream open and close are 1001 and 1004; no codes between them are named here.
  kStreamCommandOpen = 1001,
  kStreamCommandClose = 1004,
};

// Fixed values of the open protocol.
inline constexpr int32_t kOperationModeImages = 12;
inline constexpr int32_t kContainerTypeImages = 151;

// The conventional IID_ names copy each struct's iid, so each identifier is written once and the
// two spellings cannot diverge.
inline constexpr IID IID_IMediaFileTemplate = IMediaFileTemplate::iid;
inline constexpr IID IID_IMediaSource = IMediaSource::iid;
inline constexpr IID IID_IMediaStream = IMediaStream::iid;
inline constexpr IID IID_IKinefold5 = IKinefold5::iid;
inline constexpr IID IID_IReelcaster5 = IReelcaster5::iid;
// The events interface takes the DIID_ prefix; type_library.cpp registers it as a dispinterface
// rather than an interface.
inline constexpr IID DIID__IKinefold5Events = _IKinefold5Events::iid;
