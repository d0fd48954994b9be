// The host's media objects, created through CoCreateInstance as the plug-in
// creates them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/objects/host_objects.h"
#include "platform/alloc.h"
#include "platform/com_ptr.h"

namespace {

using kf::BStr;
using kf::ComPtr;

// Host classes are registered before each test so CoCreateInstance finds them. TearDown resets the
// allocation hook and the stride sign, both process-wide settings a test may change.
class HostObjects : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kf::host::RegisterHostClasses(), S_OK); }
  void TearDown() override {
    kf::platform::FailAllocationAfter(0);
    kf::host::SetSampleStrideNegative(false);
  }

  static ComPtr<IMediaParams> NewTree() {
    ComPtr<IMediaParams> tree;
    // EXPECT is used here because gtest's ASSERT macros only work in functions returning void.
    EXPECT_EQ(CoCreateInstance(CLSID_MediaParams, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaParams,
                               tree.OutVoid()),
              S_OK);
    return tree;
  }
  static ComPtr<IMediaVideoFormat> NewFormat(LONG width, LONG height) {
    ComPtr<IMediaVideoFormat> format;
    EXPECT_EQ(CoCreateInstance(CLSID_MediaVideoFormat, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMediaVideoFormat, format.OutVoid()),
              S_OK);
    format->SetWidth(width);
    format->SetHeight(height);
    return format;
  }
  static ComPtr<IMediaVideoSample> NewSample(LONG width, LONG height) {
    ComPtr<IMediaVideoSample> sample;
    EXPECT_EQ(CoCreateInstance(CLSID_MediaVideoSample, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMediaVideoSample, sample.OutVoid()),
              S_OK);
    EXPECT_EQ(sample->SetVideoFormat(NewFormat(width, height).Get()), S_OK);
    // With a format set, Allocate(-1, 0) allocates a buffer of the format's size.
    EXPECT_EQ(sample->Allocate(-1, 0), S_OK);
    return sample;
  }
};

// For a missing key each getter has its own rule. Typed getters answer S_FALSE and leave the
// output alone, Default getters store the given default, and Count answers S_OK with zero. String,
// child, stream and object getters set their output to null.
TEST_F(HostObjects, AbsentKeysFollowEachGetterRule) {
  ComPtr<IMediaParams> tree = NewTree();
  BStr name(u"Missing");

  // Presetting 77 shows that the getter left the output untouched.
  LONG longValue = 77;
  EXPECT_EQ(tree->GetLong(name.Get(), -1, &longValue), S_FALSE);
  EXPECT_EQ(longValue, 77);
  DWORD color = 0x123456;
  tree->GetColor(name.Get(), -1, &color);
  EXPECT_EQ(color, 0x123456u);
  LONGLONG wide = -5;
  tree->GetInt64(name.Get(), -1, &wide);
  EXPECT_EQ(wide, -5);

  tree->GetLongDefault(name.Get(), -1, 12, &longValue);
  EXPECT_EQ(longValue, 12);
  VARIANT_BOOL flag = VARIANT_FALSE;
  tree->GetBoolDefault(name.Get(), -1, VARIANT_TRUE, &flag);
  EXPECT_EQ(flag, VARIANT_TRUE);

  LONG count = 99;
  EXPECT_EQ(tree->Count(name.Get(), &count), S_OK);
  EXPECT_EQ(count, 0);

  // text, child, stream and object start non-null, pointing at unrelated memory, so the null
  // checks prove each getter wrote its output.
  BSTR text = reinterpret_cast<BSTR>(&count);
  tree->GetString(name.Get(), -1, &text);
  EXPECT_EQ(text, nullptr);
  IMediaParams* child = tree.Get();
  tree->GetChild(name.Get(), -1, 1, &child);
  EXPECT_EQ(child, nullptr);
  IStream* stream = reinterpret_cast<IStream*>(&count);
  tree->GetStream(name.Get(), -1, 1, &stream);
  EXPECT_EQ(stream, nullptr);
  IUnknown* object = tree.Get();
  tree->GetObject(name.Get(), -1, 1, &object);
  EXPECT_EQ(object, nullptr);
}

// Index -1 and index 0 both address a name's first entry, so writing through one is read through
// the other and Count stays 1.
TEST_F(HostObjects, IndexMinusOneAndZeroAddressTheSameEntry) {
  ComPtr<IMediaParams> tree = NewTree();
  BStr name(u"ForcedStreamIndex");
  ASSERT_EQ(tree->SetLong(name.Get(), 0, 5), S_OK);
  LONG value = 0;
  tree->GetLong(name.Get(), -1, &value);
  EXPECT_EQ(value, 5);
  ASSERT_EQ(tree->SetLong(name.Get(), -1, 6), S_OK);
  tree->GetLong(name.Get(), 0, &value);
  EXPECT_EQ(value, 6);
  LONG count = 0;
  tree->Count(name.Get(), &count);
  EXPECT_EQ(count, 1);
  // Appending needs the next index exactly; a gap is refused.
  EXPECT_EQ(tree->SetLong(name.Get(), 1, 7), S_OK);
  // With entries at 0 and 1, index 3 would leave index 2 empty, so it is refused and Count stays
  // 2.
  EXPECT_EQ(tree->SetLong(name.Get(), 3, 8), E_INVALIDARG);
  tree->Count(name.Get(), &count);
  EXPECT_EQ(count, 2);
}

TEST_F(HostObjects, TypedValuesRoundTrip) {
  ComPtr<IMediaParams> tree = NewTree();
  BStr b(u"Visible"), l(u"Duration"), c(u"BackgroundColor"), i(u"Operation"), s(u"FileName"),
      d(u"Rate");
  tree->SetBool(b.Get(), -1, VARIANT_TRUE);
  tree->SetLong(l.Get(), -1, -42);
  // SetColor stores the DWORD as given; the byte checks below show its layout in memory.
  tree->SetColor(c.Get(), -1, 0x00332211);
  tree->SetInt64(i.Get(), -1, 0x100000001LL);
  // A non-ASCII character shows that strings keep their full UTF-16 content through the tree.
  BStr text(u"pictures/a\u00e9.png");
  tree->SetString(s.Get(), -1, text.Get());
  tree->SetDouble(d.Get(), -1, 29.97);

  VARIANT_BOOL flag = 0;
  tree->GetBool(b.Get(), -1, &flag);
  EXPECT_EQ(flag, VARIANT_TRUE);
  LONG longValue = 0;
  tree->GetLong(l.Get(), -1, &longValue);
  EXPECT_EQ(longValue, -42);
  DWORD color = 0;
  tree->GetColor(c.Get(), -1, &color);
  BYTE bytes[4];
  // Copying the DWORD into bytes shows its layout: 0x00332211 must put 0x11 at byte 0 and 0x33 at
  // byte 2.
  std::memcpy(bytes, &color, 4);
  EXPECT_EQ(bytes[0], 0x11);  // red first in memory
  EXPECT_EQ(bytes[2], 0x33);
  LONGLONG wide = 0;
  tree->GetInt64(i.Get(), -1, &wide);
  EXPECT_EQ(wide, 0x100000001LL);
  BStr back;
  ASSERT_EQ(tree->GetString(s.Get(), -1, back.Out()), S_OK);
  EXPECT_EQ(std::u16string(back.Get()), std::u16string(text.Get()));
  double rate = 0;
  tree->GetDouble(d.Get(), -1, &rate);
  // The exact comparison expects the double back bit for bit, with no conversion on the way.
  EXPECT_EQ(rate, 29.97);
  // Numbers convert; a string read as a number counts as absent.
  tree->GetInt64(l.Get(), -1, &wide);
  EXPECT_EQ(wide, -42);
  longValue = 5;
  EXPECT_EQ(tree->GetLong(s.Get(), -1, &longValue), S_FALSE);
  EXPECT_EQ(longValue, 5);
}

TEST_F(HostObjects, ChildrenObjectsStreamsCloneAndClear) {
  ComPtr<IMediaParams> tree = NewTree();
  BStr info(u"VideoStreamInfo"), format(u"AVFormat"), streamName(u"Stream"), count(u"N");
  ComPtr<IMediaParams> first = NewTree(), second = NewTree();
  ASSERT_EQ(tree->AddChild(info.Get(), -1, 1, first.Get()), S_OK);
  ASSERT_EQ(tree->AddChild(info.Get(), -1, 1, second.Get()), S_OK);
  ComPtr<IMediaVideoFormat> videoFormat = NewFormat(64, 48);
  // The format is stored under index 0 of the second child, so it can be found again through the
  // tree's copy of that child.
  ASSERT_EQ(second->SetObject(format.Get(), 0, 1, videoFormat.Get()), S_OK);

  LONG n = 0;
  tree->Count(info.Get(), &n);
  EXPECT_EQ(n, 2);
  ComPtr<IMediaParams> child;
  ASSERT_EQ(tree->GetChild(info.Get(), 1, 1, child.Out()), S_OK);
  EXPECT_EQ(child.Get(), second.Get());  // flag 1: the stored tree itself
  ComPtr<IUnknown> object;
  ASSERT_EQ(child->GetObject(format.Get(), 0, 1, object.Out()), S_OK);
  ComPtr<IMediaVideoFormat> queried;
  ASSERT_EQ(queried.QueryFrom(object.Get()), S_OK);
  EXPECT_EQ(queried.Get(), videoFormat.Get());

  static const BYTE kBytes[] = {1, 2, 3, 4, 5};
  ComPtr<IStream> stream;
  // CreateMemoryStream wraps the five bytes in an IStream; SetObject stores it and GetStream hands
  // back the same pointer.
  ASSERT_EQ(CreateMemoryStream(kBytes, sizeof kBytes, stream.Out()), S_OK);
  ASSERT_EQ(tree->SetObject(streamName.Get(), -1, 1, stream.Get()), S_OK);
  ComPtr<IStream> gotStream;
  ASSERT_EQ(tree->GetStream(streamName.Get(), -1, 1, gotStream.Out()), S_OK);
  EXPECT_EQ(gotStream.Get(), stream.Get());

  // A clone is independent: changing it leaves the original alone.
  tree->SetLong(count.Get(), -1, 1);
  ComPtr<IMediaParams> copy;
  // Clone(2, …) gives a copy whose child trees are new objects. Writing N in the copy, or in its
  // copied child, leaves the original's 1 and first's missing N as they were.
  ASSERT_EQ(tree->Clone(2, copy.Out()), S_OK);
  copy->SetLong(count.Get(), -1, 2);
  ComPtr<IMediaParams> copiedChild;
  ASSERT_EQ(copy->GetChild(info.Get(), 0, 1, copiedChild.Out()), S_OK);
  EXPECT_NE(copiedChild.Get(), first.Get());
  copiedChild->SetLong(count.Get(), -1, 3);
  LONG value = 0;
  tree->GetLong(count.Get(), -1, &value);
  EXPECT_EQ(value, 1);
  // first never got N, so Count follows the missing-key rule: S_OK and zero.
  EXPECT_EQ(first->Count(count.Get(), &value), S_OK);
  EXPECT_EQ(value, 0);

  // Clear removes every name, so both Count and NameCount answer zero.
  ASSERT_EQ(tree->Clear(), S_OK);
  tree->Count(info.Get(), &n);
  EXPECT_EQ(n, 0);
  LONG names = -1;
  tree->NameCount(&names);
  EXPECT_EQ(names, 0);
}

TEST_F(HostObjects, NamesKeepTheirOrderThroughRemovalsAndCopies) {
  // Names are found through an index beside the ordered list: removing one
  // moves the later ones up, and every name must still be found at its place.
  ComPtr<IMediaParams> tree = NewTree();
  const char16_t* const names[] = {u"A", u"B", u"C", u"D"};
  for (LONG i = 0; i < 4; ++i) ASSERT_EQ(tree->SetLong(BStr(names[i]).Get(), -1, i), S_OK);
  // B gets a second entry, so B now holds 1 at index 0 and 11 at index 1.
  ASSERT_EQ(tree->SetLong(BStr(u"B").Get(), 1, 11), S_OK);
  // order joins the names in list order with commas; it uses Length so that an embedded zero would
  // be kept.
  auto order = [](IMediaParams* t) {
    std::u16string all;
    LONG count = 0;
    t->NameCount(&count);
    for (LONG i = 0; i < count; ++i) {
      BStr name;
      t->GetName(i, name.Out());
      all += std::u16string(name.Get(), name.Length()) + u",";
    }
    return all;
  };
  // value answers -1 whenever GetLong does not return S_OK.
  auto value = [](IMediaParams* t, const char16_t* name, LONG index = -1) {
    LONG v = -1;
    return t->GetLong(BStr(name).Get(), index, &v) == S_OK ? v : -1;
  };
  EXPECT_EQ(tree->Remove(BStr(u"B").Get(), 0), S_OK);  // one of two entries: B stays
  // Removing index 0 moved 11 down to index 0, which the default index now finds.
  EXPECT_EQ(value(tree.Get(), u"B"), 11);
  EXPECT_EQ(tree->Remove(BStr(u"A").Get(), -1), S_OK);
  EXPECT_EQ(order(tree.Get()), u"B,C,D,");
  // After A is removed, C and D each move up one place and must still be found with their values 2
  // and 3.
  EXPECT_EQ(value(tree.Get(), u"C"), 2);
  EXPECT_EQ(value(tree.Get(), u"D"), 3);
  EXPECT_EQ(tree->Remove(BStr(u"B").Get(), 0), S_OK);  // its last entry: B goes
  EXPECT_EQ(tree->Remove(BStr(u"B").Get(), -1), S_FALSE);
  ASSERT_EQ(tree->SetLong(BStr(u"A").Get(), -1, 20), S_OK);  // back, at the end
  EXPECT_EQ(order(tree.Get()), u"C,D,A,");
  EXPECT_EQ(value(tree.Get(), u"D"), 3);
  EXPECT_EQ(value(tree.Get(), u"A"), 20);
  // An index past the end neither stores nor leaves an empty name behind.
  EXPECT_EQ(tree->SetLong(BStr(u"E").Get(), 3, 1), E_INVALIDARG);
  EXPECT_EQ(order(tree.Get()), u"C,D,A,");
  ComPtr<IMediaParams> copy;
  ASSERT_EQ(tree->Clone(2, copy.Out()), S_OK);
  // The clone keeps both the name order and the values.
  EXPECT_EQ(order(copy.Get()), u"C,D,A,");
  EXPECT_EQ(value(copy.Get(), u"A"), 20);
  EXPECT_EQ(value(copy.Get(), u"C"), 2);
  // Names that differ only past an embedded NUL are different names.
  const char16_t withNul[] = {u'C', 0, u'x'};
  // longer holds three characters, C, zero and x, which plain C-string construction would cut
  // short.
  BStr longer;
  *longer.Out() = SysAllocStringLen(withNul, 3);
  EXPECT_EQ(value(tree.Get(), u"C"), 2);
  LONG v = 0;
  // Names are compared over their full counted length, so the three-character name is not C and
  // counts as absent.
  EXPECT_EQ(tree->GetLong(longer.Get(), -1, &v), S_FALSE);
}

// A tree may not hold itself or an ancestor. parent already holds child, so storing parent under
// child would form a cycle, and storing parent in itself is refused too.
TEST_F(HostObjects, TreeRefusesToHoldItself) {
  ComPtr<IMediaParams> parent = NewTree(), child = NewTree();
  BStr name(u"Child");
  ASSERT_EQ(parent->AddChild(name.Get(), -1, 1, child.Get()), S_OK);
  EXPECT_EQ(child->AddChild(name.Get(), -1, 1, parent.Get()), E_INVALIDARG);
  EXPECT_EQ(parent->SetObject(name.Get(), 1, 1, parent.Get()), E_INVALIDARG);
}

// On trees, samples and formats alike, a null output, null name or null object answers E_POINTER.
TEST_F(HostObjects, NullPointersAnswerEPointer) {
  ComPtr<IMediaParams> tree = NewTree();
  BStr name(u"X");
  EXPECT_EQ(tree->GetLong(name.Get(), -1, nullptr), E_POINTER);
  // The output points at valid memory, so only the null name can cause the error.
  EXPECT_EQ(tree->GetLong(nullptr, -1, reinterpret_cast<LONG*>(&name)), E_POINTER);
  EXPECT_EQ(tree->Count(name.Get(), nullptr), E_POINTER);
  EXPECT_EQ(tree->Clone(2, nullptr), E_POINTER);
  EXPECT_EQ(tree->AddChild(name.Get(), -1, 1, nullptr), E_POINTER);
  EXPECT_EQ(tree->SetObject(name.Get(), -1, 1, nullptr), E_POINTER);
  ComPtr<IMediaVideoSample> sample = NewSample(2, 2);
  EXPECT_EQ(sample->GetBuffer(0, nullptr), E_POINTER);
  EXPECT_EQ(sample->GetStride(0, nullptr), E_POINTER);
  EXPECT_EQ(sample->SetVideoFormat(nullptr), E_POINTER);
  EXPECT_EQ(NewFormat(1, 1)->Clone(nullptr), E_POINTER);
}

TEST_F(HostObjects, AllocationFailureAnswersOutOfMemory) {
  ComPtr<IMediaParams> tree = NewTree();
  BStr name(u"Key");
  kf::platform::FailNextAllocation();
  // An allocation inside SetLong fails, and the call answers E_OUTOFMEMORY without storing.
  EXPECT_EQ(tree->SetLong(name.Get(), -1, 1), E_OUTOFMEMORY);
  // The tree's lock was left: the next call works.
  EXPECT_EQ(tree->SetLong(name.Get(), -1, 2), S_OK);
  kf::platform::FailNextAllocation();
  ComPtr<IMediaParams> copy;
  // Cloning also reports the failed allocation as E_OUTOFMEMORY.
  EXPECT_EQ(tree->Clone(2, copy.Out()), E_OUTOFMEMORY);
  kf::platform::FailNextAllocation();
  ComPtr<IMediaParams> failed;
  // CoCreateInstance passes the creation failure through and leaves the pointer empty.
  EXPECT_EQ(CoCreateInstance(CLSID_MediaParams, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaParams,
                             failed.OutVoid()),
            E_OUTOFMEMORY);
  EXPECT_FALSE(failed);
}

// Clone copies every field set here, so later changes to the original leave the copy's values
// unchanged.
TEST_F(HostObjects, VideoFormatStoresAndClones) {
  ComPtr<IMediaVideoFormat> format = NewFormat(640, 480);
  format->SetFrameRate(25.0);
  format->SetCompression(0x20504D42);
  format->SetFormatType(14);
  format->SetBitRate(123456789012LL);
  format->SetFormatFlags(static_cast<LONG>(0x8000001C));
  format->SetFormatOption(0);
  format->SetAlpha(VARIANT_TRUE);
  ComPtr<IMediaVideoFormat> copy;
  ASSERT_EQ(format->Clone(copy.Out()), S_OK);
  ComPtr<IUnknown> unknown;
  // The copy also answers IUnknown.
  EXPECT_EQ(unknown.QueryFrom(copy.Get()), S_OK);
  format->SetWidth(1);
  format->SetFrameRate(30.0);
  LONG width = 0, height = 0, code = 0, flags = 0;
  double rate = 0;
  LONGLONG bitRate = 0;
  VARIANT_BOOL alpha = 0;
  copy->GetWidth(&width);
  copy->GetHeight(&height);
  copy->GetFrameRate(&rate);
  copy->GetCompression(&code);
  copy->GetBitRate(&bitRate);
  copy->GetFormatFlags(&flags);
  copy->GetAlpha(&alpha);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  EXPECT_EQ(rate, 25.0);
  EXPECT_EQ(code, 0x20504D42);
  EXPECT_EQ(bitRate, 123456789012LL);
  // 0x8000001C has its top bit set, so it is negative as a LONG; casting back to DWORD recovers
  // the stored bits for the comparison.
  EXPECT_EQ(static_cast<DWORD>(flags), 0x8000001Cu);
  EXPECT_EQ(alpha, VARIANT_TRUE);
}

// Writes the picture row index into each row, addressing rows from the top
// through GetBuffer/GetStride as a plug-in does, and checks that memory
// holds the bottom row first.
void CheckRowOrder(IMediaVideoSample* sample, LONG width, LONG height, bool expectNegative) {
  BYTE* address = nullptr;
  LONG stride = 0;
  ASSERT_EQ(sample->GetBuffer(0, &address), S_OK);
  ASSERT_EQ(sample->GetStride(0, &stride), S_OK);
  ASSERT_EQ(stride < 0, expectNegative);
  // The stride's size is four bytes per pixel times the width, so a 3-pixel row gives 12.
  ASSERT_EQ(stride < 0 ? -stride : stride, width * 4);
  for (LONG topRow = 0; topRow < height; ++topRow) {
    // Positive stride: address is the bottom row, +stride goes up.
    LONG fromAddress = stride > 0 ? height - 1 - topRow : topRow;
    // Widening to ptrdiff_t before multiplying keeps the offset signed and pointer-sized when the
    // stride is negative.
    BYTE* row = address + std::ptrdiff_t{fromAddress} * stride;
    // Every byte of the row is set to its top-down row number.
    std::memset(row, topRow, static_cast<std::size_t>(width) * 4);
  }
  LONG size = 0;
  sample->GetBufferSize(0, &size);
  ASSERT_EQ(size, width * height * 4);
  // With a negative stride the top row is at the highest address, so the lowest row lies
  // (height-1) strides from it; for 4 rows and stride -12 that is address - 36.
  const BYTE* lowest = stride > 0 ? address : address + std::ptrdiff_t{stride} * (height - 1);
  for (LONG memoryRow = 0; memoryRow < height; ++memoryRow)
    EXPECT_EQ(lowest[memoryRow * width * 4], height - 1 - memoryRow) << "memory row " << memoryRow;
}

TEST_F(HostObjects, SampleBufferLiesBottomRowFirstWithEitherStrideSign) {
  // Each stride sign gets a fresh 3×4 sample, created after the switch.
  for (bool negative : {false, true}) {
    kf::host::SetSampleStrideNegative(negative);
    ComPtr<IMediaVideoSample> sample = NewSample(3, 4);
    CheckRowOrder(sample.Get(), 3, 4, negative);
  }
}

// A clone shares the pixel buffer but keeps its own time, duration and discontinuity; it reports
// the same key-frame flag and attribute as the original.
TEST_F(HostObjects, SampleCloneSharesPixelsButNotTimes) {
  ComPtr<IMediaVideoSample> sample = NewSample(2, 2);
  sample->SetTime(40.0);
  sample->SetTimeStamp(40.0);
  sample->SetDuration(40.0);
  sample->SetKeyFrame(1);
  sample->SetAttribute(MEDIA_SAMPLE_ATTRIBUTE_FLAGS, MEDIA_SAMPLE_FLAG_TRANSPARENT);
  ComPtr<IMediaData> data;
  ASSERT_EQ(data.QueryFrom(sample.Get()), S_OK);
  ComPtr<IMediaData> clone;
  ASSERT_EQ(data->Clone(0, clone.Out()), S_OK);
  ASSERT_NE(clone.Get(), data.Get());
  clone->SetTime(80.0);
  clone->SetDuration(10.0);
  // Setting the clone's discontinuity to -1 leaves the original's at 0.
  clone->SetDiscontinuity(-1);

  double time = 0, duration = 0;
  LONG discontinuity = 5;
  data->GetTime(&time);
  data->GetDuration(&duration);
  data->GetDiscontinuity(&discontinuity);
  EXPECT_EQ(time, 40.0);
  EXPECT_EQ(duration, 40.0);
  EXPECT_EQ(discontinuity, 0);
  clone->GetTime(&time);
  EXPECT_EQ(time, 80.0);

  ComPtr<IMediaVideoSample> cloneSample;
  ASSERT_EQ(cloneSample.QueryFrom(clone.Get()), S_OK);
  BYTE* original = nullptr;
  BYTE* shared = nullptr;
  sample->GetBuffer(0, &original);
  cloneSample->GetBuffer(0, &shared);
  // Both samples report the same address, and a byte written through one is read through the
  // other.
  EXPECT_EQ(original, shared);
  original[0] = 0xAB;
  EXPECT_EQ(shared[0], 0xAB);
  LONG key = 0, attribute = 0;
  cloneSample->GetKeyFrame(&key);
  cloneSample->GetAttribute(MEDIA_SAMPLE_ATTRIBUTE_FLAGS, &attribute);
  EXPECT_EQ(key, 1);
  EXPECT_EQ(attribute, MEDIA_SAMPLE_FLAG_TRANSPARENT);
}

TEST_F(HostObjects, SampleAllocateChecksItsFormat) {
  ComPtr<IMediaVideoSample> sample;
  ASSERT_EQ(CoCreateInstance(CLSID_MediaVideoSample, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMediaVideoSample, sample.OutVoid()),
            S_OK);
  // Before a format is set, Allocate and GetBuffer answer E_UNEXPECTED, and GetBuffer clears its
  // output.
  EXPECT_EQ(sample->Allocate(-1, 0), E_UNEXPECTED);  // no format yet
  BYTE* address = reinterpret_cast<BYTE*>(&sample);
  EXPECT_EQ(sample->GetBuffer(0, &address), E_UNEXPECTED);
  EXPECT_EQ(address, nullptr);
  sample->SetVideoFormat(NewFormat(0, 10).Get());
  EXPECT_EQ(sample->Allocate(-1, 0), E_INVALIDARG);
  // 70000 × 70000 × 4 bytes is 19,600,000,000, above 2^32, so the size is refused as
  // E_OUTOFMEMORY.
  sample->SetVideoFormat(NewFormat(70000, 70000).Get());  // more than 32-bit sizes hold
  EXPECT_EQ(sample->Allocate(-1, 0), E_OUTOFMEMORY);
  sample->SetVideoFormat(NewFormat(4, 4).Get());
  kf::platform::FailNextAllocation();
  EXPECT_EQ(sample->Allocate(-1, 0), E_OUTOFMEMORY);
  // After a failed allocation, a retry with the same format succeeds.
  EXPECT_EQ(sample->Allocate(-1, 0), S_OK);
}

TEST_F(HostObjects, RegistrationIsIdempotentAndRevocable) {
  // Registering again while already registered answers S_OK. Revoking makes creation answer
  // REGDB_E_CLASSNOTREG until the classes are registered again.
  EXPECT_EQ(kf::host::RegisterHostClasses(), S_OK);
  kf::host::RevokeHostClasses();
  ComPtr<IMediaParams> tree;
  EXPECT_EQ(CoCreateInstance(CLSID_MediaParams, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaParams,
                             tree.OutVoid()),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(kf::host::RegisterHostClasses(), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_MediaParams, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaParams,
                             tree.OutVoid()),
            S_OK);
}

}  // namespace

namespace {

// Objects created, shared and released from several threads at once: the
// reference counts and the class table hold up.
TEST_F(HostObjects, ConcurrentCreationAndSharing) {
  // Four threads each add 200 children to one shared tree while also cloning it, so every one of
  // the 800 additions must be kept.
  ComPtr<IMediaParams> shared = NewTree();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared, t] {
      BStr name(u"Child");
      for (int i = 0; i < 200; ++i) {
        ComPtr<IMediaParams> tree;
        // A failed creation skips its iteration, which would show as a count below 800.
        if (CoCreateInstance(CLSID_MediaParams, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaParams,
                             tree.OutVoid()) != S_OK)
          continue;
        tree->SetLong(name.Get(), -1, t * 1000 + i);
        shared->AddChild(name.Get(), -1, 1, tree.Get());
        ComPtr<IMediaParams> copy;
        // Cloning while other threads add children exercises the tree's locking against concurrent
        // writers; each clone is discarded.
        shared->Clone(2, copy.Out());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  BStr name(u"Child");
  LONG count = 0;
  shared->Count(name.Get(), &count);
  // 4 threads × 200 additions give 800 entries under Child.
  EXPECT_EQ(count, 800);
}

}  // namespace
