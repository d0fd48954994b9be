// The plug-in's error table and ReportError.
#include "plugin/error_support.h"

#include <gtest/gtest.h>

#include "platform/alloc.h"
#include "platform/com_ptr.h"
#include "platform/oleauto.h"

namespace {

using kf::BStr;
using kf::ComPtr;

// Class and interface ids for two reporting classes; only the interface id is checked in the error
// object.
constexpr CLSID kSourceClass = {0xC1A55001, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kSourceInterface = {0x1F000001, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr CLSID kStreamClass = {0xC1A55002, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kStreamInterface = {0x1F000002, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

// One row of the table: a plug-in code, the HRESULT that both ReportError and MediaErrorResult
// return for it, and the error object's message.
struct Expected {
  MediaErrorCode code;
  std::uint32_t result;
  const char16_t* message;
};

// Takes the thread's error object and checks it.
void ExpectErrorObject(REFIID interfaceId, const char16_t* message) {
  // GetErrorInfo hands over the thread's error object and clears it, so each call checks the
  // object left by the latest report.
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.Out()), S_OK);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_EQ(guid, interfaceId);
  BStr description, source, helpFile;
  info->GetDescription(description.Out());
  info->GetSource(source.Out());
  info->GetHelpFile(helpFile.Out());
  ASSERT_TRUE(description);
  EXPECT_EQ(std::u16string(description.Get()), message);
  EXPECT_FALSE(source);  // no ProgID is registered
  EXPECT_FALSE(helpFile);
}

// The tested codes 1 to 10 map to 0x80040300 plus the code, and 11 and 15 map to 0x80040401 and
// 0x80040405. Codes 16, 19, 20 and 24 open further blocks. Codes 25, 40, 41 and 1000 all fall back
// to 0x80040300 with "Unexpected error.".
TEST(ErrorSupport, CodesMapToResultsAndMessages) {
  const CVRNErrorSupport source(kSourceClass, kSourceInterface);
  const Expected table[] = {
      {1, 0x80040301, u"Busy error."},
      {2, 0x80040302, u"Memory error."},
      {4, 0x80040304, u"File format error."},
      {7, 0x80040307, u"Invalid operation."},
      {8, 0x80040308, u"Invalid argument."},
      {10, 0x8004030A, u"Index out of range."},
      {11, 0x80040401, u"QuickTime container not correct."},
      {15, 0x80040405, u"QuickTime video codec is not installed."},
      {16, 0x80040501, u"AVI container not correct."},
      {19, 0x80040601, u"DVD content protected data."},
      {20, 0x80040701, u"Output Driver error."},
      {24, 0x80040705, u"The stream is closed or unavailable."},
      {25, 0x80040300, u"Unexpected error."},
      {40, 0x80040300, u"Unexpected error."},
      {41, 0x80040300, u"Unexpected error."},
      {1000, 0x80040300, u"Unexpected error."},
  };
  for (const Expected& row : table) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(static_cast<std::uint32_t>(source.ReportError(row.code)), row.result);
    ExpectErrorObject(kSourceInterface, row.message);
    // MediaErrorResult must agree with ReportError for every row.
    EXPECT_EQ(static_cast<std::uint32_t>(MediaErrorResult(row.code)), row.result);
  }
}

// Code 0 returns S_OK and negative codes come back unchanged as HRESULTs, and none of these calls
// replaces the marker object set below.
TEST(ErrorSupport, SuccessAndHresultsLeaveTheErrorObjectAlone) {
  const CVRNErrorSupport stream(kStreamClass, kStreamInterface);
  // Leave a marker error object; codes 0 and negative must not touch it.
  ComPtr<ICreateErrorInfo> marker;
  ASSERT_EQ(CreateErrorInfo(marker.Out()), S_OK);
  marker->SetDescription(const_cast<LPOLESTR>(u"marker"));
  ComPtr<IErrorInfo> markerInfo;
  ASSERT_EQ(markerInfo.QueryFrom(marker.Get()), S_OK);
  SetErrorInfo(0, markerInfo.Get());

  EXPECT_EQ(stream.ReportError(0), S_OK);
  EXPECT_EQ(stream.ReportError(E_OUTOFMEMORY), E_OUTOFMEMORY);
  EXPECT_EQ(stream.ReportError(static_cast<MediaErrorCode>(0x80040154u)), static_cast<HRESULT>(0x80040154u));
  ComPtr<IErrorInfo> still;
  ASSERT_EQ(GetErrorInfo(0, still.Out()), S_OK);
  EXPECT_EQ(still.Get(), markerInfo.Get());

  // Each class reports with its own default interface.
  EXPECT_EQ(static_cast<std::uint32_t>(stream.ReportError(8)), 0x80040308u);
  ExpectErrorObject(kStreamInterface, u"Invalid argument.");
}

TEST(ErrorSupport, NoErrorObjectStillAnswersTheResult) {
  const CVRNErrorSupport source(kSourceClass, kSourceInterface);
  // Clearing first makes the S_FALSE check below see only what this report leaves behind.
  SetErrorInfo(0, nullptr);
  // With the next allocation failing, no error object is made, yet ReportError still returns the
  // mapped result.
  kf::platform::FailNextAllocation();
  EXPECT_EQ(static_cast<std::uint32_t>(source.ReportError(4)), 0x80040304u);
  IErrorInfo* info = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
  EXPECT_EQ(info, nullptr);
}

}  // namespace
