/*
 * Maps the plug-in's positive error codes to a table of interface HRESULTs and messages, and
 * reports them through the thread's error object. RowOf is the single lookup: codes 1 to 24 index
 * the table, and any other code gets the unexpected-error row. ReportError deals with zero and
 * negative codes first. For positive codes it builds an error object carrying the class's default
 * interface, its ProgID and the message.
 */
#include "plugin/error_support.h"

#include <string>

#include "platform/com_ptr.h"
#include "platform/oleauto.h"
#include "platform/registry.h"

namespace {

struct MediaErrorRow {
  HRESULT result;
  const char16_t* message;
};

// Severity 1 with FACILITY_ITF; for example, Itf(0x0302) is 0x80040302.
constexpr HRESULT Itf(unsigned code) { return MakeHresult(1, FACILITY_ITF, code); }

// Row i holds code i + 1.
constexpr MediaErrorRow kMediaErrors[] = {
    {Itf(0x0301), u"Busy error."},
    {Itf(0x0302), u"Memory error."},
    {Itf(0x0303), u"File access error."},
    {Itf(0x0304), u"File format error."},
    {Itf(0x0305), u"Video format unsupported."},
    {Itf(0x0306), u"Audio format unsupported."},
    {Itf(0x0307), u"Invalid operation."},
    {Itf(0x0308), u"Invalid argument."},
    {Itf(0x0309), u"Control not installed."},
    {Itf(0x030A), u"Index out of range."},
    {Itf(0x0401), u"QuickTime container not correct."},
    {Itf(0x0402), u"QuickTime video description not correct."},
    {Itf(0x0403), u"QuickTime audio description not correct."},
    {Itf(0x0404), u"QuickTime audio codec not installed."},
    {Itf(0x0405), u"QuickTime video codec is not installed."},
    {Itf(0x0501), u"AVI container not correct."},
    {Itf(0x0502), u"ACM audio codec is not installed."},
    {Itf(0x0503), u"ACM video codec is not installed."},
    {Itf(0x0601), u"DVD content protected data."},
    {Itf(0x0701), u"Output Driver error."},
    {Itf(0x0702), u"Input Driver error."},
    {Itf(0x0703), u"Mixer Driver error."},
    {Itf(0x0704), u"Aspi Driver error."},
    {Itf(0x0705), u"The stream is closed or unavailable."},
};
// The row count, 24, is also the highest valid code.
constexpr MediaErrorCode kLastCode = sizeof kMediaErrors / sizeof kMediaErrors[0];
constexpr MediaErrorRow kUnexpected = {Itf(0x0300), u"Unexpected error."};

const MediaErrorRow& RowOf(MediaErrorCode code) {
  // For example, code 2 selects row 1 (memory error), while 0 or 25 gives the unexpected row.
  return code >= 1 && code <= kLastCode ? kMediaErrors[code - 1] : kUnexpected;
}

}  // namespace

HRESULT MediaErrorResult(MediaErrorCode code) { return RowOf(code).result; }
const char16_t* MediaErrorMessage(MediaErrorCode code) { return RowOf(code).message; }

HRESULT CVRNErrorSupport::ReportError(MediaErrorCode code) const {
  if (code == 0) return S_OK;
  if (code < 0) return static_cast<HRESULT>(code);
  const MediaErrorRow& row = RowOf(code);

  kf::ComPtr<ICreateErrorInfo> create;
  // Without an error object the HRESULT is still returned; only the text is lost.
  if (FAILED(CreateErrorInfo(create.Out())) || !create) return row.result;
  create->SetGUID(defaultInterface_);
  std::u16string progId;
  // A source is set only when the class has a registered ProgID.
  if (kf::platform::ProgIdOfClass(classId_, &progId)) create->SetSource(progId.data());
  // The cast is needed because the call takes a non-const string pointer.
  create->SetDescription(const_cast<LPOLESTR>(row.message));
  kf::ComPtr<IErrorInfo> info;
  // The error object is set only if it yields the IErrorInfo interface.
  if (SUCCEEDED(info.QueryFrom(create.Get()))) SetErrorInfo(0, info.Get());
  return row.result;
}
