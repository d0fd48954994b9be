// Automation basics: BSTR strings, VARIANT values and the per-thread error
// object through which a component hands a message to its caller.
#pragma once

#include "platform/com.h"

// ---------------------------------------------------------------------------
// BSTR: UTF-16 text with its byte length stored just before the characters
// and a terminator after them. NULL is a valid, empty BSTR.
// ---------------------------------------------------------------------------
using BSTR = OLECHAR*;

BSTR SysAllocString(LPCOLESTR text);                 // NULL text: NULL
BSTR SysAllocStringLen(LPCOLESTR text, unsigned length);  // text may be NULL (zeroed)
void SysFreeString(BSTR text);
unsigned SysStringLen(BSTR text);      // characters, 0 for NULL
unsigned SysStringByteLen(BSTR text);  // bytes, 0 for NULL

// ---------------------------------------------------------------------------
// VARIANT
// ---------------------------------------------------------------------------
using VARIANT_BOOL = std::int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

using VARTYPE = std::uint16_t;
enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_I8 = 20,
  VT_UI4 = 19,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    ULONG ulVal;
    SHORT iVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IUnknown* punkVal;
  };
};
using VARIANTARG = VARIANT;

void VariantInit(VARIANT* value);  // VT_EMPTY
// Frees what the variant owns (string, reference) and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* value);
// Clears dest, then copies source deeply (new BSTR, added reference).
// E_OUTOFMEMORY when the string copy fails (dest is then VT_EMPTY).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);

// ---------------------------------------------------------------------------
// Error objects
// ---------------------------------------------------------------------------
struct IErrorInfo : IUnknown {
  static constexpr IID iid = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
  virtual HRESULT GetGUID(GUID* guid) = 0;
  virtual HRESULT GetSource(BSTR* source) = 0;
  virtual HRESULT GetDescription(BSTR* description) = 0;
  virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT GetHelpContext(DWORD* helpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
  static constexpr IID iid = {0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
  virtual HRESULT SetGUID(REFGUID guid) = 0;
  virtual HRESULT SetSource(LPOLESTR source) = 0;
  virtual HRESULT SetDescription(LPOLESTR description) = 0;
  virtual HRESULT SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT SetHelpContext(DWORD helpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};
inline constexpr IID IID_IErrorInfo = IErrorInfo::iid;
inline constexpr IID IID_ICreateErrorInfo = ICreateErrorInfo::iid;

// A new, empty error object (answers both interfaces above).
HRESULT CreateErrorInfo(ICreateErrorInfo** out);
// Replaces the calling thread's error object (NULL clears it); the thread
// holds a reference. `reserved` must be 0.
HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info);
// Hands the calling thread's error object to the caller and clears it:
// S_OK with the object, S_FALSE and NULL when there is none.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** out);
