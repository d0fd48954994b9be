// BSTR, VARIANT, error objects and text conversion.
#include <gtest/gtest.h>

#include <thread>

#include "platform/alloc.h"
#include "platform/com_ptr.h"
#include "platform/oleauto.h"
#include "platform/text.h"

namespace {

using kf::BStr;
using kf::ComPtr;

// Null is accepted throughout: allocating from null gives null, both length queries answer zero,
// and freeing null does nothing.
TEST(Bstr, LengthsNullAndEmbeddedZeros) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);

  BStr text(u"Frame12");
  ASSERT_TRUE(text);
  EXPECT_EQ(text.Length(), 7u);
  // The byte length is twice the character count because each OLECHAR takes two bytes, so 7
  // characters give 14.
  EXPECT_EQ(SysStringByteLen(text.Get()), 14u);
  // A zero follows the counted characters, so the BSTR can also be read as a plain terminated
  // string.
  EXPECT_EQ(text.Get()[7], 0);

  const OLECHAR withZero[] = {u'a', 0, u'b'};
  // The counted form keeps the embedded zero: the length stays 3 instead of stopping at the first
  // zero, and the character after it survives.
  BSTR counted = SysAllocStringLen(withZero, 3);
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(SysStringLen(counted), 3u);
  EXPECT_EQ(counted[2], u'b');
  SysFreeString(counted);

  // With a null source, the counted form still allocates the four requested characters, and they
  // read as zero.
  BSTR zeroed = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(zeroed[0], 0);
  EXPECT_EQ(SysStringLen(zeroed), 4u);
  SysFreeString(zeroed);

  EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFFu), nullptr);  // too long: refused, no overflow
  // The hook makes the next platform allocation fail, so even a one-character string comes back
  // null.
  kf::platform::FailNextAllocation();
  EXPECT_EQ(SysAllocString(u"x"), nullptr);
}

TEST(Variant, CopyAndClearOwnTheirContents) {
  VARIANT source;
  VariantInit(&source);
  EXPECT_EQ(source.vt, VT_EMPTY);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocString(u"DecodeColorSpace");

  VARIANT copy;
  VariantInit(&copy);
  // The destination starts with a value of another type, so the test shows that VariantCopy
  // replaces it.
  copy.vt = VT_I4;
  copy.lVal = 7;
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  // A different pointer holding the same text shows the string was duplicated, so clearing the
  // copy leaves the source's string untouched.
  EXPECT_NE(copy.bstrVal, source.bstrVal);
  EXPECT_EQ(std::u16string(copy.bstrVal), u"DecodeColorSpace");
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(copy.vt, VT_EMPTY);

  // When duplicating the string fails, the destination is left empty rather than keeping its old
  // VT_BOOL value.
  kf::platform::FailNextAllocation();
  copy.vt = VT_BOOL;
  copy.boolVal = VARIANT_TRUE;
  EXPECT_EQ(VariantCopy(&copy, &source), E_OUTOFMEMORY);
  EXPECT_EQ(copy.vt, VT_EMPTY);

  VARIANT flag;
  VariantInit(&flag);
  flag.vt = VT_BOOL;
  flag.boolVal = VARIANT_TRUE;
  ASSERT_EQ(VariantCopy(&copy, &flag), S_OK);
  EXPECT_EQ(copy.boolVal, VARIANT_TRUE);

  VARIANT odd;
  VariantInit(&odd);
  // A type the copy routine does not handle is refused with DISP_E_BADVARTYPE, and a null
  // destination is refused with E_POINTER.
  odd.vt = 0x4000;
  EXPECT_EQ(VariantCopy(&copy, &odd), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(nullptr, &odd), E_POINTER);
  // Only the source still owns a string; the copy holds a bool by this point.
  VariantClear(&source);
}

// SetErrorInfo puts the object in the calling thread's slot, and GetErrorInfo hands it back and
// empties that slot, so a second call answers S_FALSE.
TEST(ErrorInfo, ThreadErrorObjectIsHandedOverOnce) {
  constexpr GUID kInterface = {0xE0000001, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1}};
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(CreateErrorInfo(create.Out()), S_OK);
  create->SetGUID(kInterface);
  create->SetDescription(const_cast<LPOLESTR>(u"Invalid argument."));
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(info.QueryFrom(create.Get()), S_OK);
  ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);

  // Another thread has its own (empty) error object.
  std::thread([] {
    IErrorInfo* other = nullptr;
    // An empty slot is reported as S_FALSE with a null out pointer.
    EXPECT_EQ(GetErrorInfo(0, &other), S_FALSE);
    EXPECT_EQ(other, nullptr);
  }).join();

  ComPtr<IErrorInfo> got;
  ASSERT_EQ(GetErrorInfo(0, got.Out()), S_OK);
  // The same object comes back, not a copy of it.
  EXPECT_EQ(got.Get(), info.Get());
  GUID guid{};
  got->GetGUID(&guid);
  EXPECT_EQ(guid, kInterface);
  BStr description, source;
  got->GetDescription(description.Out());
  got->GetSource(source.Out());
  EXPECT_EQ(std::u16string(description.Get()), u"Invalid argument.");
  // No source was ever set, so GetSource yields a null BSTR and the wrapper tests false.
  EXPECT_FALSE(source);
  // Taken: the thread's slot is empty now.
  EXPECT_EQ(GetErrorInfo(0, got.Out()), S_FALSE);
  // The reserved first argument must be zero; any other value gives E_INVALIDARG.
  EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(GetErrorInfo(0, nullptr), E_POINTER);
}

// The two literals hold the same text in each encoding; the last character lies above U+FFFF, so
// it takes a surrogate pair in UTF-16.
TEST(Text, Utf8AndUtf16Conversions) {
  const std::u16string wide = u"a\u00e9\u4e2d\U0001F600";
  const std::string narrow = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
  EXPECT_EQ(kf::platform::Utf16ToUtf8(wide), narrow);
  EXPECT_EQ(kf::platform::Utf8ToUtf16(narrow), wide);
  // A null pointer converts to an empty string.
  EXPECT_EQ(kf::platform::Utf16ToUtf8(static_cast<LPCOLESTR>(nullptr)), "");
  // Broken input becomes U+FFFD, never a crash or a dropped tail.
  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  // The lone high surrogate becomes one replacement character, and the 'y' after it is still
  // converted.
  EXPECT_EQ(kf::platform::Utf16ToUtf8(lone), "x\xEF\xBF\xBDy");
  // A lead byte with its continuation missing at the end of the input yields one replacement
  // character.
  EXPECT_EQ(kf::platform::Utf8ToUtf16("\xC3"), u"\uFFFD");
  // Each byte of the overlong pair is replaced on its own, which gives two U+FFFD, and the 'z'
  // after them survives.
  EXPECT_EQ(kf::platform::Utf8ToUtf16("\xC0\x80z"), u"\uFFFD\uFFFDz");  // overlong
  // An encoded surrogate gives one replacement per byte, three in all.
  EXPECT_EQ(kf::platform::Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // surrogate
}

}  // namespace
