// The host's media objects as the plug-in sees them: the parameter tree
// IMediaParams, the video format IMediaVideoFormat, the video sample
// IMediaVideoSample and the media data IMediaData (the same sample object).
// The host implements them (host/objects); the plug-in creates them with
// CoCreateInstance from the host's classes below.
//
// Every operation sits at its fixed position in the interface's table
// (0 to 2 are IUnknown's). Positions the plug-in never calls hold either an
// operation the host itself uses or a reserved slot answering E_NOTIMPL.
//
// Common argument conventions: names are BSTRs owned by the caller; the
// index is -1 for the single entry of a name (the same entry as index 0) or
// the 0-based number of a repeated entry; "flag" arguments of the tree are
// 1 for "the stored object itself" (0: a copy where a copy makes sense).
#pragma once

#include "platform/com.h"
#include "platform/oleauto.h"
#include "platform/stream.h"

#define KF_MEDIA_RESERVED_SLOT(prefix, position) \
  virtual HRESULT prefix##Reserved##position() { return E_NOTIMPL; }

// Classes of the host, created in process.
inline constexpr CLSID CLSID_MediaParams = {0xA57162E2, 0x8A02, 0x4F06, {0xAA, 0x61, 0x95, 0x10, 0xBD, 0x59, 0xC7, 0x7A}};
inline constexpr CLSID CLSID_MediaVideoFormat = {0xEA67B4E9, 0x3A74, 0x4A5C, {0x82, 0xAF, 0x72, 0xC7, 0x22, 0x2E, 0x35, 0x85}};
inline constexpr CLSID CLSID_MediaVideoSample = {0xA0898468, 0x4FBF, 0x43D1, {0x86, 0x04, 0x20, 0xF1, 0xFB, 0x6D, 0xE2, 0x08}};

// Type of an entry of a parameter tree, as IMediaParams::GetType answers it.
enum MediaParamType : LONG {
  MEDIA_PARAM_ABSENT = 0,
  MEDIA_PARAM_BOOL = 1,
  MEDIA_PARAM_LONG = 2,
  MEDIA_PARAM_DOUBLE = 3,
  MEDIA_PARAM_COLOR = 4,
  MEDIA_PARAM_INT64 = 5,
  MEDIA_PARAM_STRING = 6,
  MEDIA_PARAM_CHILD = 7,
  MEDIA_PARAM_OBJECT = 8,
};

// A tree of named, typed entries and named child trees. A name holds an
// ordered list of entries; Set* with index -1 or 0 writes the first entry,
// with index = count appends, with a larger index answers E_INVALIDARG.
// Getters of an absent entry answer S_FALSE: GetLong, GetColor, GetInt64,
// GetBool and GetDouble leave the output unchanged, the *Default getters
// write the default, GetString, GetChild, GetStream and GetObject write
// NULL. Numbers convert among bool, long, colour, 64-bit and double; a
// string, child or object read as another kind counts as absent.
struct IMediaParams : IUnknown {
  static constexpr IID iid = {0x9A57BF8A, 0x0447, 0x4171, {0x80, 0xC6, 0x8F, 0x46, 0x22, 0x75, 0xD1, 0xE1}};
  /* 3 */ virtual HRESULT NameCount(LONG* count) = 0;                    // distinct names
  /* 4 */ virtual HRESULT GetName(LONG position, BSTR* name) = 0;        // in order of first use
  /* 5 */ virtual HRESULT GetType(BSTR name, LONG index, LONG* type) = 0;  // MediaParamType
  /* 6 */ virtual HRESULT Remove(BSTR name, LONG index) = 0;  // index -1: every entry of the name
  KF_MEDIA_RESERVED_SLOT(Params, 7)
  KF_MEDIA_RESERVED_SLOT(Params, 8)
  KF_MEDIA_RESERVED_SLOT(Params, 9)
  KF_MEDIA_RESERVED_SLOT(Params, 10)
  KF_MEDIA_RESERVED_SLOT(Params, 11)
  KF_MEDIA_RESERVED_SLOT(Params, 12)
  KF_MEDIA_RESERVED_SLOT(Params, 13)
  /* 14 */ virtual HRESULT Clone(LONG mode, IMediaParams** out) = 0;  // deep copy; objects shared
  KF_MEDIA_RESERVED_SLOT(Params, 15)
  KF_MEDIA_RESERVED_SLOT(Params, 16)
  KF_MEDIA_RESERVED_SLOT(Params, 17)
  KF_MEDIA_RESERVED_SLOT(Params, 18)
  /* 19 */ virtual HRESULT Count(BSTR name, LONG* count) = 0;
  /* 20 */ virtual HRESULT Clear() = 0;
  KF_MEDIA_RESERVED_SLOT(Params, 21)
  KF_MEDIA_RESERVED_SLOT(Params, 22)
  KF_MEDIA_RESERVED_SLOT(Params, 23)
  KF_MEDIA_RESERVED_SLOT(Params, 24)
  KF_MEDIA_RESERVED_SLOT(Params, 25)
  KF_MEDIA_RESERVED_SLOT(Params, 26)
  KF_MEDIA_RESERVED_SLOT(Params, 27)
  KF_MEDIA_RESERVED_SLOT(Params, 28)
  KF_MEDIA_RESERVED_SLOT(Params, 29)
  KF_MEDIA_RESERVED_SLOT(Params, 30)
  KF_MEDIA_RESERVED_SLOT(Params, 31)
  KF_MEDIA_RESERVED_SLOT(Params, 32)
  /* 33 */ virtual HRESULT GetBoolDefault(BSTR name, LONG index, VARIANT_BOOL defaultValue, VARIANT_BOOL* value) = 0;
  /* 34 */ virtual HRESULT GetBool(BSTR name, LONG index, VARIANT_BOOL* value) = 0;
  /* 35 */ virtual HRESULT SetBool(BSTR name, LONG index, VARIANT_BOOL value) = 0;
  /* 36 */ virtual HRESULT GetDoubleDefault(BSTR name, LONG index, double defaultValue, double* value) = 0;
  /* 37 */ virtual HRESULT GetDouble(BSTR name, LONG index, double* value) = 0;
  /* 38 */ virtual HRESULT SetDouble(BSTR name, LONG index, double value) = 0;
  KF_MEDIA_RESERVED_SLOT(Params, 39)
  KF_MEDIA_RESERVED_SLOT(Params, 40)
  KF_MEDIA_RESERVED_SLOT(Params, 41)
  KF_MEDIA_RESERVED_SLOT(Params, 42)
  KF_MEDIA_RESERVED_SLOT(Params, 43)
  KF_MEDIA_RESERVED_SLOT(Params, 44)
  KF_MEDIA_RESERVED_SLOT(Params, 45)
  KF_MEDIA_RESERVED_SLOT(Params, 46)
  KF_MEDIA_RESERVED_SLOT(Params, 47)
  /* 48 */ virtual HRESULT GetLongDefault(BSTR name, LONG index, LONG defaultValue, LONG* value) = 0;
  /* 49 */ virtual HRESULT GetLong(BSTR name, LONG index, LONG* value) = 0;
  /* 50 */ virtual HRESULT SetLong(BSTR name, LONG index, LONG value) = 0;
  // Colours: bytes in memory order red, green, blue, unused.
  /* 51 */ virtual HRESULT GetColorDefault(BSTR name, LONG index, DWORD defaultValue, DWORD* value) = 0;
  /* 52 */ virtual HRESULT GetColor(BSTR name, LONG index, DWORD* value) = 0;
  /* 53 */ virtual HRESULT SetColor(BSTR name, LONG index, DWORD value) = 0;
  KF_MEDIA_RESERVED_SLOT(Params, 54)
  KF_MEDIA_RESERVED_SLOT(Params, 55)
  KF_MEDIA_RESERVED_SLOT(Params, 56)
  /* 57 */ virtual HRESULT GetInt64Default(BSTR name, LONG index, LONGLONG defaultValue, LONGLONG* value) = 0;
  /* 58 */ virtual HRESULT GetInt64(BSTR name, LONG index, LONGLONG* value) = 0;
  /* 59 */ virtual HRESULT SetInt64(BSTR name, LONG index, LONGLONG value) = 0;
  KF_MEDIA_RESERVED_SLOT(Params, 60)
  KF_MEDIA_RESERVED_SLOT(Params, 61)
  KF_MEDIA_RESERVED_SLOT(Params, 62)
  KF_MEDIA_RESERVED_SLOT(Params, 63)
  /* 64 */ virtual HRESULT GetString(BSTR name, LONG index, BSTR* value) = 0;  // caller frees
  /* 65 */ virtual HRESULT SetString(BSTR name, LONG index, BSTR value) = 0;    // copied
  KF_MEDIA_RESERVED_SLOT(Params, 66)
  KF_MEDIA_RESERVED_SLOT(Params, 67)
  KF_MEDIA_RESERVED_SLOT(Params, 68)
  KF_MEDIA_RESERVED_SLOT(Params, 69)
  KF_MEDIA_RESERVED_SLOT(Params, 70)
  KF_MEDIA_RESERVED_SLOT(Params, 71)
  /* 72 */ virtual HRESULT SetChild(BSTR name, LONG index, LONG flag, IMediaParams* tree) = 0;
  /* 73 */ virtual HRESULT GetChild(BSTR name, LONG index, LONG flag, IMediaParams** tree) = 0;
  /* 74 */ virtual HRESULT AddChild(BSTR name, LONG index, LONG flag, IMediaParams* tree) = 0;
  KF_MEDIA_RESERVED_SLOT(Params, 75)
  /* 76 */ virtual HRESULT GetStream(BSTR name, LONG index, LONG flag, IStream** stream) = 0;
  /* 77 */ virtual HRESULT SetStream(BSTR name, LONG index, LONG flag, IStream* stream) = 0;
  KF_MEDIA_RESERVED_SLOT(Params, 78)
  KF_MEDIA_RESERVED_SLOT(Params, 79)
  KF_MEDIA_RESERVED_SLOT(Params, 80)
  /* 81 */ virtual HRESULT GetObject(BSTR name, LONG index, LONG flag, IUnknown** object) = 0;
  KF_MEDIA_RESERVED_SLOT(Params, 82)
  /* 83 */ virtual HRESULT SetObject(BSTR name, LONG index, LONG flag, IUnknown* object) = 0;

 protected:
  ~IMediaParams() = default;
};

// The description of a video stream.
struct IMediaVideoFormat : IUnknown {
  static constexpr IID iid = {0x701A9540, 0x3521, 0x4D62, {0xA2, 0xC3, 0x9B, 0xE4, 0xEB, 0x41, 0xA6, 0xBB}};
  KF_MEDIA_RESERVED_SLOT(Format, 3)
  KF_MEDIA_RESERVED_SLOT(Format, 4)
  KF_MEDIA_RESERVED_SLOT(Format, 5)
  KF_MEDIA_RESERVED_SLOT(Format, 6)
  /* 7 */ virtual HRESULT Clone(IMediaVideoFormat** out) = 0;  // independent copy
  KF_MEDIA_RESERVED_SLOT(Format, 8)
  KF_MEDIA_RESERVED_SLOT(Format, 9)
  KF_MEDIA_RESERVED_SLOT(Format, 10)
  KF_MEDIA_RESERVED_SLOT(Format, 11)
  KF_MEDIA_RESERVED_SLOT(Format, 12)
  KF_MEDIA_RESERVED_SLOT(Format, 13)
  KF_MEDIA_RESERVED_SLOT(Format, 14)
  KF_MEDIA_RESERVED_SLOT(Format, 15)
  /* 16 */ virtual HRESULT GetCompression(LONG* code) = 0;
  /* 17 */ virtual HRESULT SetCompression(LONG code) = 0;
  /* 18 */ virtual HRESULT GetFormatType(LONG* code) = 0;
  /* 19 */ virtual HRESULT SetFormatType(LONG code) = 0;
  KF_MEDIA_RESERVED_SLOT(Format, 20)
  KF_MEDIA_RESERVED_SLOT(Format, 21)
  /* 22 */ virtual HRESULT GetBitRate(LONGLONG* bitRate) = 0;
  /* 23 */ virtual HRESULT SetBitRate(LONGLONG bitRate) = 0;
  KF_MEDIA_RESERVED_SLOT(Format, 24)
  KF_MEDIA_RESERVED_SLOT(Format, 25)
  KF_MEDIA_RESERVED_SLOT(Format, 26)
  KF_MEDIA_RESERVED_SLOT(Format, 27)
  /* 28 */ virtual HRESULT GetWidth(LONG* width) = 0;
  KF_MEDIA_RESERVED_SLOT(Format, 29)
  /* 30 */ virtual HRESULT GetHeight(LONG* height) = 0;
  KF_MEDIA_RESERVED_SLOT(Format, 31)
  /* 32 */ virtual HRESULT GetFrameRate(double* framesPerSecond) = 0;
  /* 33 */ virtual HRESULT SetFrameRate(double framesPerSecond) = 0;
  KF_MEDIA_RESERVED_SLOT(Format, 34)
  /* 35 */ virtual HRESULT SetWidth(LONG width) = 0;
  KF_MEDIA_RESERVED_SLOT(Format, 36)
  /* 37 */ virtual HRESULT SetHeight(LONG height) = 0;
  /* 38 */ virtual HRESULT GetFormatFlags(LONG* code) = 0;
  /* 39 */ virtual HRESULT SetFormatFlags(LONG code) = 0;
  /* 40 */ virtual HRESULT GetFormatOption(LONG* code) = 0;
  /* 41 */ virtual HRESULT SetFormatOption(LONG code) = 0;
  /* 42 */ virtual HRESULT GetAlpha(VARIANT_BOOL* alpha) = 0;
  /* 43 */ virtual HRESULT SetAlpha(VARIANT_BOOL alpha) = 0;

 protected:
  ~IMediaVideoFormat() = default;
};

struct IMediaData;

// The video frame object. Buffer 0 holds width x height 32-bit pixels of
// the format given before Allocate, lying in memory bottom row first.
// GetBuffer/GetStride: with a positive stride the address is the lowest row
// in memory (the picture's bottom row) and address + stride is one row
// higher in the picture; with a negative stride the address is the
// picture's top row and address + stride is one row lower. The host chooses
// the sign (host/objects/host_objects.h).
struct IMediaVideoSample : IUnknown {
  static constexpr IID iid = {0x49B39665, 0xFFB7, 0x4BDD, {0x93, 0xC9, 0x56, 0x0C, 0xA7, 0x66, 0x67, 0x56}};
  KF_MEDIA_RESERVED_SLOT(Sample, 3)
  KF_MEDIA_RESERVED_SLOT(Sample, 4)
  /* 5 */ virtual HRESULT Clone(LONG flags, IMediaData** out) = 0;  // shares the pixels
  // size -1: width x height x 4 bytes from the format; flags must be 0.
  /* 6 */ virtual HRESULT Allocate(LONG size, LONG flags) = 0;
  KF_MEDIA_RESERVED_SLOT(Sample, 7)
  KF_MEDIA_RESERVED_SLOT(Sample, 8)
  KF_MEDIA_RESERVED_SLOT(Sample, 9)
  KF_MEDIA_RESERVED_SLOT(Sample, 10)
  KF_MEDIA_RESERVED_SLOT(Sample, 11)
  KF_MEDIA_RESERVED_SLOT(Sample, 12)
  KF_MEDIA_RESERVED_SLOT(Sample, 13)
  KF_MEDIA_RESERVED_SLOT(Sample, 14)
  KF_MEDIA_RESERVED_SLOT(Sample, 15)
  KF_MEDIA_RESERVED_SLOT(Sample, 16)
  KF_MEDIA_RESERVED_SLOT(Sample, 17)
  KF_MEDIA_RESERVED_SLOT(Sample, 18)
  KF_MEDIA_RESERVED_SLOT(Sample, 19)
  KF_MEDIA_RESERVED_SLOT(Sample, 20)
  KF_MEDIA_RESERVED_SLOT(Sample, 21)
  KF_MEDIA_RESERVED_SLOT(Sample, 22)
  KF_MEDIA_RESERVED_SLOT(Sample, 23)
  /* 24 */ virtual HRESULT SetVideoFormat(IMediaVideoFormat* format) = 0;  // keeps a copy
  /* 25 */ virtual HRESULT GetVideoFormat(IMediaVideoFormat** format) = 0;
  /* 26 */ virtual HRESULT SetDiscontinuity(LONG discontinuity) = 0;
  /* 27 */ virtual HRESULT GetDiscontinuity(LONG* discontinuity) = 0;
  KF_MEDIA_RESERVED_SLOT(Sample, 28)
  KF_MEDIA_RESERVED_SLOT(Sample, 29)
  KF_MEDIA_RESERVED_SLOT(Sample, 30)
  /* 31 */ virtual HRESULT GetTime(double* milliseconds) = 0;
  /* 32 */ virtual HRESULT SetTime(double milliseconds) = 0;
  /* 33 */ virtual HRESULT GetTimeStamp(double* milliseconds) = 0;
  /* 34 */ virtual HRESULT SetTimeStamp(double milliseconds) = 0;
  KF_MEDIA_RESERVED_SLOT(Sample, 35)
  KF_MEDIA_RESERVED_SLOT(Sample, 36)
  /* 37 */ virtual HRESULT GetDuration(double* milliseconds) = 0;
  /* 38 */ virtual HRESULT SetDuration(double milliseconds) = 0;
  /* 39 */ virtual HRESULT GetKeyFrame(LONG* keyFrame) = 0;
  /* 40 */ virtual HRESULT SetKeyFrame(LONG keyFrame) = 0;
  // Attribute MEDIA_SAMPLE_ATTRIBUTE_FLAGS holds MEDIA_SAMPLE_FLAG_* bits.
  /* 41 */ virtual HRESULT GetAttribute(LONG attribute, LONG* value) = 0;
  /* 42 */ virtual HRESULT SetAttribute(LONG attribute, LONG value) = 0;
  /* 43 */ virtual HRESULT GetBufferSize(LONG buffer, LONG* bytes) = 0;
  /* 44 */ virtual HRESULT GetBuffer(LONG buffer, BYTE** address) = 0;
  KF_MEDIA_RESERVED_SLOT(Sample, 45)
  /* 46 */ virtual HRESULT GetStride(LONG buffer, LONG* stride) = 0;

 protected:
  ~IMediaVideoSample() = default;
};

constexpr LONG MEDIA_SAMPLE_ATTRIBUTE_FLAGS = 0;
constexpr LONG MEDIA_SAMPLE_FLAG_TRANSPARENT = 2;

// The generic face of a sample: times, duration, discontinuity, clones.
struct IMediaData : IUnknown {
  static constexpr IID iid = {0x7D893E27, 0xF50F, 0x400C, {0xB6, 0xA2, 0xDF, 0x15, 0x69, 0x00, 0x4E, 0xC4}};
  KF_MEDIA_RESERVED_SLOT(Data, 3)
  KF_MEDIA_RESERVED_SLOT(Data, 4)
  // A new sample object sharing the picture, with its own times, duration
  // and flags (copied from this one at the time of the clone).
  /* 5 */ virtual HRESULT Clone(LONG flags, IMediaData** out) = 0;
  KF_MEDIA_RESERVED_SLOT(Data, 6)
  KF_MEDIA_RESERVED_SLOT(Data, 7)
  KF_MEDIA_RESERVED_SLOT(Data, 8)
  KF_MEDIA_RESERVED_SLOT(Data, 9)
  KF_MEDIA_RESERVED_SLOT(Data, 10)
  KF_MEDIA_RESERVED_SLOT(Data, 11)
  KF_MEDIA_RESERVED_SLOT(Data, 12)
  KF_MEDIA_RESERVED_SLOT(Data, 13)
  KF_MEDIA_RESERVED_SLOT(Data, 14)
  KF_MEDIA_RESERVED_SLOT(Data, 15)
  KF_MEDIA_RESERVED_SLOT(Data, 16)
  KF_MEDIA_RESERVED_SLOT(Data, 17)
  KF_MEDIA_RESERVED_SLOT(Data, 18)
  KF_MEDIA_RESERVED_SLOT(Data, 19)
  KF_MEDIA_RESERVED_SLOT(Data, 20)
  KF_MEDIA_RESERVED_SLOT(Data, 21)
  KF_MEDIA_RESERVED_SLOT(Data, 22)
  KF_MEDIA_RESERVED_SLOT(Data, 23)
  KF_MEDIA_RESERVED_SLOT(Data, 24)
  KF_MEDIA_RESERVED_SLOT(Data, 25)
  /* 26 */ virtual HRESULT SetDiscontinuity(LONG discontinuity) = 0;  // -1 true, 0 false
  /* 27 */ virtual HRESULT GetDiscontinuity(LONG* discontinuity) = 0;
  KF_MEDIA_RESERVED_SLOT(Data, 28)
  KF_MEDIA_RESERVED_SLOT(Data, 29)
  KF_MEDIA_RESERVED_SLOT(Data, 30)
  /* 31 */ virtual HRESULT GetTime(double* milliseconds) = 0;
  /* 32 */ virtual HRESULT SetTime(double milliseconds) = 0;
  /* 33 */ virtual HRESULT GetTimeStamp(double* milliseconds) = 0;
  /* 34 */ virtual HRESULT SetTimeStamp(double milliseconds) = 0;
  KF_MEDIA_RESERVED_SLOT(Data, 35)
  KF_MEDIA_RESERVED_SLOT(Data, 36)
  /* 37 */ virtual HRESULT GetDuration(double* milliseconds) = 0;
  /* 38 */ virtual HRESULT SetDuration(double milliseconds) = 0;

 protected:
  ~IMediaData() = default;
};

inline constexpr IID IID_IMediaParams = IMediaParams::iid;
inline constexpr IID IID_IMediaVideoFormat = IMediaVideoFormat::iid;
inline constexpr IID IID_IMediaVideoSample = IMediaVideoSample::iid;
inline constexpr IID IID_IMediaData = IMediaData::iid;
