// The memory stream and connection points.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/alloc.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/connection_points.h"
#include "platform/stream.h"

namespace {

using kf::ComPtr;

// Aggregate initialization sets the first member of LARGE_INTEGER, which holds the whole signed
// 64-bit offset.
LARGE_INTEGER Offset(LONGLONG value) { return LARGE_INTEGER{value}; }

TEST(MemoryStream, StatSeekReadAsTheComposerDoes) {
  static const BYTE kData[] = {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8};
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateMemoryStream(kData, sizeof kData, stream.Out()), S_OK);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, sizeof kData);
  // STATFLAG_NONAME leaves the name null; STATFLAG_DEFAULT returns an allocated name that the
  // caller frees with CoTaskMemFree.
  EXPECT_EQ(stat.pwcsName, nullptr);
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  ASSERT_NE(stat.pwcsName, nullptr);
  CoTaskMemFree(stat.pwcsName);

  BYTE buffer[16] = {};
  ULONG read = 0;
  // The first read moves the position, so the seek back to 0 below is what rewinds it.
  stream->Read(buffer, 4, &read);
  ULARGE_INTEGER position{};
  ASSERT_EQ(stream->Seek(Offset(0), STREAM_SEEK_SET, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 0u);
  // Asking for 16 bytes when only 10 remain still returns S_OK, with the short count in read.
  ASSERT_EQ(stream->Read(buffer, sizeof buffer, &read), S_OK);  // asks for more than there is
  EXPECT_EQ(read, sizeof kData);
  EXPECT_EQ(std::memcmp(buffer, kData, sizeof kData), 0);
  // At the end of the stream a read returns S_OK with 0 bytes rather than an error.
  EXPECT_EQ(stream->Read(buffer, 1, &read), S_OK);
  EXPECT_EQ(read, 0u);

  EXPECT_EQ(stream->Seek(Offset(-1), STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION);
  // Origin 7 is not a valid seek origin.
  EXPECT_EQ(stream->Seek(Offset(1), 7, &position), STG_E_INVALIDFUNCTION);
  ASSERT_EQ(stream->Seek(Offset(-2), STREAM_SEEK_END, &position), S_OK);
  // Seeking -2 from the end of a 10-byte stream lands at position 8.
  EXPECT_EQ(position.QuadPart, sizeof kData - 2);
  EXPECT_EQ(stream->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream->Read(nullptr, 1, &read), STG_E_INVALIDPOINTER);
}

TEST(MemoryStream, WriteGrowsAndClonesShareBytes) {
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateMemoryStream(nullptr, 0, stream.Out()), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Seek(Offset(3), STREAM_SEEK_SET, nullptr), S_OK);
  // The seek to 3 goes past the end of an empty stream; the write then extends it to 6 bytes, with
  // bytes 0 to 2 set to zero.
  ASSERT_EQ(stream->Write("xyz", 3, &written), S_OK);  // the gap before is zero-filled
  EXPECT_EQ(written, 3u);
  ComPtr<IStream> clone;
  ASSERT_EQ(stream->Clone(clone.Out()), S_OK);
  ULARGE_INTEGER position{};
  clone->Seek(Offset(0), STREAM_SEEK_CUR, &position);
  EXPECT_EQ(position.QuadPart, 6u);  // starts where the original stood
  clone->Seek(Offset(0), STREAM_SEEK_SET, nullptr);
  BYTE bytes[6];
  ULONG read = 0;
  clone->Read(bytes, 6, &read);
  EXPECT_EQ(read, 6u);
  EXPECT_EQ(std::memcmp(bytes, "\0\0\0xyz", 6), 0);
  stream->Write("!", 1, nullptr);
  STATSTG stat;
  clone->Stat(&stat, STATFLAG_NONAME);
  // The clone sees the byte written through the original, so both share one buffer and one size
  // while keeping separate positions.
  EXPECT_EQ(stat.cbSize.QuadPart, 7u);

  kf::platform::FailNextAllocation();
  // A failed allocation while growing reports STG_E_MEDIUMFULL and writes nothing.
  EXPECT_EQ(stream->Write("more", 4, &written), STG_E_MEDIUMFULL);
  EXPECT_EQ(written, 0u);
  kf::platform::FailAllocationAfter(0);
  ASSERT_EQ(stream->Seek(Offset(0x7FFFFFFFFFFFFFFFLL), STREAM_SEEK_SET, nullptr), S_OK);
  // Writing a byte at the largest signed position would push the size past the 64-bit range, so
  // the write is refused.
  EXPECT_EQ(stream->Write("x", 1, &written), STG_E_MEDIUMFULL);
  // Moving 1 byte further would overflow the position, so the seek is refused.
  EXPECT_EQ(stream->Seek(Offset(1), STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
  // A null source with a non-zero size is refused.
  EXPECT_EQ(CreateMemoryStream(nullptr, 4, stream.Out()), E_POINTER);
}

// --- connection points -----------------------------------------------------
struct IEvents : IUnknown {
  // The iid is the only link between this event interface and its connection point.
  static constexpr IID iid = {0xEE000001, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
  virtual HRESULT OnParsing(LONG percent) = 0;

 protected:
  // The protected destructor stops code from deleting a sink through an IEvents pointer.
  ~IEvents() = default;
};

class Sink : public kf::com::ObjectRoot, public IEvents {
 public:
  // Only IUnknown and IEvents are answered, which is why a sink passes Advise and a stream does
  // not.
  void* FindInterface(REFIID riid) {
    if (riid == IID_IUnknown || riid == IEvents::iid) return static_cast<IEvents*>(this);
    return nullptr;
  }
  HRESULT OnParsing(LONG) override { return S_OK; }
};

class Source : public kf::com::ObjectRoot, public IConnectionPointContainer {
 public:
  // The point is built with this container, so GetConnectionPointContainer leads back to this
  // object.
  Source() : point_(this, IEvents::iid) {}
  void* FindInterface(REFIID riid) {
    if (riid == IID_IUnknown || riid == IID_IConnectionPointContainer)
      return static_cast<IConnectionPointContainer*>(this);
    return nullptr;
  }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
    // The one-element arrays are rebuilt on each call from the single member point.
    IConnectionPoint* points[] = {&point_};
    return kf::com::CreateConnectionPointEnumerator(points, 1, out);
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
    kf::com::ConnectionPoint* points[] = {&point_};
    return kf::com::FindConnectionPointIn(points, 1, riid, out);
  }

 private:
  kf::com::ConnectionPoint point_;
};

TEST(ConnectionPoints, AdviseUnadviseAndEnumerate) {
  ComPtr<IConnectionPointContainer> source;
  ASSERT_EQ(kf::com::CreateComInstance<Source>(nullptr, IID_IConnectionPointContainer, source.OutVoid()), S_OK);
  ComPtr<IConnectionPoint> point;
  // No point exists for a stream's iid, so the lookup reports CONNECT_E_NOCONNECTION.
  EXPECT_EQ(source->FindConnectionPoint(IID_IStream, point.Out()), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(source->FindConnectionPoint(IEvents::iid, point.Out()), S_OK);
  IID iid{};
  point->GetConnectionInterface(&iid);
  EXPECT_EQ(iid, IEvents::iid);
  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(point->GetConnectionPointContainer(back.Out()), S_OK);
  EXPECT_EQ(back.Get(), source.Get());

  ComPtr<IEvents> first, second;
  ASSERT_EQ(kf::com::CreateComInstance<Sink>(nullptr, IEvents::iid, first.OutVoid()), S_OK);
  ASSERT_EQ(kf::com::CreateComInstance<Sink>(nullptr, IEvents::iid, second.OutVoid()), S_OK);
  DWORD cookie1 = 0, cookie2 = 0;
  ASSERT_EQ(point->Advise(first.Get(), &cookie1), S_OK);
  ASSERT_EQ(point->Advise(second.Get(), &cookie2), S_OK);
  EXPECT_NE(cookie1, cookie2);
  ComPtr<IStream> notASink;
  ASSERT_EQ(CreateMemoryStream(nullptr, 0, notASink.Out()), S_OK);
  DWORD cookie3 = 5;
  // The stream does not answer IEvents, so Advise refuses it and sets the cookie to 0.
  EXPECT_EQ(point->Advise(notASink.Get(), &cookie3), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie3, 0u);

  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.Out()), S_OK);
  CONNECTDATA data[3];
  ULONG fetched = 0;
  // Asking for 3 connections when only 2 exist returns S_FALSE with fetched set to 2, in the order
  // they were advised.
  EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(data[0].dwCookie, cookie1);
  EXPECT_EQ(data[1].pUnk, static_cast<IUnknown*>(second.Get()));
  // Each connection returned holds a reference that the caller must release.
  for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();

  ASSERT_EQ(point->Unadvise(cookie1), S_OK);
  // A cookie that was already removed is not found a second time.
  EXPECT_EQ(point->Unadvise(cookie1), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->EnumConnections(connections.Out()), S_OK);
  EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  data[0].pUnk->Release();

  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(source->EnumConnectionPoints(points.Out()), S_OK);
  IConnectionPoint* found = nullptr;
  ASSERT_EQ(points->Next(1, &found, nullptr), S_OK);
  EXPECT_EQ(found, point.Get());
  found->Release();
  // The container has a single point, so a second Next reaches the end.
  EXPECT_EQ(points->Next(1, &found, nullptr), S_FALSE);
  ComPtr<IEnumConnectionPoints> copy;
  ASSERT_EQ(points->Clone(copy.Out()), S_OK);
  points->Reset();
  // Skipping 2 from the start passes the only point, so Skip returns S_FALSE.
  EXPECT_EQ(points->Skip(2), S_FALSE);
  EXPECT_EQ(point->Advise(nullptr, &cookie3), E_POINTER);
}

}  // namespace
