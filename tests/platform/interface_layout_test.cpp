// Every host operation the plug-in calls sits at its fixed position in its
// interface's table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/media_interfaces.h"

namespace {

// Position of a virtual function in its table, read from the member
// function pointer (x86-64 ABI: 1 + byte offset into the table).
template <class Method>
long SlotOf(Method method) {
  // Under the x86-64 C++ ABI a member function pointer is two words, a function word and a
  // this-adjustment, so anything else means the slot arithmetic below does not apply.
  static_assert(sizeof(Method) == 2 * sizeof(std::uintptr_t));
  std::uintptr_t words[2];
  std::memcpy(words, &method, sizeof words);
  // For a virtual method the first word holds 1 plus the byte offset into the table, so
  // subtracting 1 and dividing by the pointer size gives the slot. For example, slot 2 sits at
  // byte 16, is stored as 17, and (17 - 1) / 8 gives 2.
  return static_cast<long>((words[0] - 1) / sizeof(void*));
}

TEST(InterfaceLayout, MediaParams) {
  // The cast spells out the exact signature, so the name resolves to one function even if
  // QueryInterface is overloaded.
  EXPECT_EQ(SlotOf(static_cast<HRESULT (IUnknown::*)(REFIID, void**)>(&IUnknown::QueryInterface)), 0);
  EXPECT_EQ(SlotOf(&IUnknown::Release), 2);
  // Only the methods the plug-in calls are checked; the slots between them are not tested, but a
  // method added or removed before a listed one still shifts its number and fails the test.
  EXPECT_EQ(SlotOf(&IMediaParams::Clone), 14);
  EXPECT_EQ(SlotOf(&IMediaParams::Count), 19);
  EXPECT_EQ(SlotOf(&IMediaParams::Clear), 20);
  EXPECT_EQ(SlotOf(&IMediaParams::GetBoolDefault), 33);
  EXPECT_EQ(SlotOf(&IMediaParams::GetBool), 34);
  EXPECT_EQ(SlotOf(&IMediaParams::SetBool), 35);
  EXPECT_EQ(SlotOf(&IMediaParams::GetLongDefault), 48);
  EXPECT_EQ(SlotOf(&IMediaParams::GetLong), 49);
  EXPECT_EQ(SlotOf(&IMediaParams::SetLong), 50);
  EXPECT_EQ(SlotOf(&IMediaParams::GetColor), 52);
  EXPECT_EQ(SlotOf(&IMediaParams::GetInt64), 58);
  EXPECT_EQ(SlotOf(&IMediaParams::GetString), 64);
  EXPECT_EQ(SlotOf(&IMediaParams::GetChild), 73);
  EXPECT_EQ(SlotOf(&IMediaParams::AddChild), 74);
  EXPECT_EQ(SlotOf(&IMediaParams::GetStream), 76);
  EXPECT_EQ(SlotOf(&IMediaParams::GetObject), 81);
  EXPECT_EQ(SlotOf(&IMediaParams::SetObject), 83);
}

TEST(InterfaceLayout, MediaVideoFormat) {
  EXPECT_EQ(SlotOf(&IMediaVideoFormat::Clone), 7);
  EXPECT_EQ(SlotOf(&IMediaVideoFormat::SetCompression), 17);
  EXPECT_EQ(SlotOf(&IMediaVideoFormat::SetFormatType), 19);
  EXPECT_EQ(SlotOf(&IMediaVideoFormat::SetBitRate), 23);
  EXPECT_EQ(SlotOf(&IMediaVideoFormat::GetWidth), 28);
  EXPECT_EQ(SlotOf(&IMediaVideoFormat::GetHeight), 30);
  EXPECT_EQ(SlotOf(&IMediaVideoFormat::GetFrameRate), 32);
  EXPECT_EQ(SlotOf(&IMediaVideoFormat::SetFrameRate), 33);
  EXPECT_EQ(SlotOf(&IMediaVideoFormat::SetWidth), 35);
  EXPECT_EQ(SlotOf(&IMediaVideoFormat::SetHeight), 37);
  EXPECT_EQ(SlotOf(&IMediaVideoFormat::SetFormatFlags), 39);
  EXPECT_EQ(SlotOf(&IMediaVideoFormat::SetFormatOption), 41);
  EXPECT_EQ(SlotOf(&IMediaVideoFormat::SetAlpha), 43);
}

// The plug-in drives both interfaces through the same table positions for SetTime (32),
// SetTimeStamp (34) and SetDuration (38), so a change to one layout must match the other.
TEST(InterfaceLayout, MediaVideoSampleAndMediaData) {
  EXPECT_EQ(SlotOf(&IMediaVideoSample::Allocate), 6);
  EXPECT_EQ(SlotOf(&IMediaVideoSample::SetVideoFormat), 24);
  EXPECT_EQ(SlotOf(&IMediaVideoSample::SetTime), 32);
  EXPECT_EQ(SlotOf(&IMediaVideoSample::SetTimeStamp), 34);
  EXPECT_EQ(SlotOf(&IMediaVideoSample::SetDuration), 38);
  EXPECT_EQ(SlotOf(&IMediaVideoSample::SetKeyFrame), 40);
  EXPECT_EQ(SlotOf(&IMediaVideoSample::SetAttribute), 42);
  EXPECT_EQ(SlotOf(&IMediaVideoSample::GetBuffer), 44);
  EXPECT_EQ(SlotOf(&IMediaVideoSample::GetStride), 46);

  EXPECT_EQ(SlotOf(&IMediaData::Clone), 5);
  EXPECT_EQ(SlotOf(&IMediaData::SetDiscontinuity), 26);
  EXPECT_EQ(SlotOf(&IMediaData::GetTime), 31);
  EXPECT_EQ(SlotOf(&IMediaData::SetTime), 32);
  EXPECT_EQ(SlotOf(&IMediaData::SetTimeStamp), 34);
  EXPECT_EQ(SlotOf(&IMediaData::GetDuration), 37);
  EXPECT_EQ(SlotOf(&IMediaData::SetDuration), 38);
}

}  // namespace
