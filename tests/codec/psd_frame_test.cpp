// PSD reader frame: buffered reads and skips, primitive readers, the section
// loop and the release of a document.
#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>

#include "tests/codec/psd_fixture.h"

namespace {

using namespace psd_test;

// The i / 256 term shifts the byte pattern by one every 256 bytes, so slices taken at different
// offsets differ; for example, byte 300 is (2100 + 1) mod 256 = 53.
Bytes Counting(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

// The first read leaves 3 of the 4096 buffered bytes. The second read takes those 3, refills once
// and copies 7 from the new buffer, so buffer_pos ends at 7 and total at 4093 + 10.
TEST(PsdFrame, ReadSpanningTheBufferEndUsesOneRefill) {
  Reader r(Counting(9000));
  Bytes first(4093), second(10);
  ASSERT_EQ(psd_buffered_read(&r.doc, first.data(), 4093), 4093);
  ASSERT_EQ(psd_buffered_read(&r.doc, second.data(), 10), 10);
  EXPECT_EQ(r.stream.read_requests, (std::vector<int32_t>{4096, 4096}));
  EXPECT_EQ(r.doc.buffer_pos, 7);
  EXPECT_EQ(r.doc.total, 4103);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), r.stream.data.begin() + 4093));
}

// After the first read, 100 buffered bytes remain. The 5000-byte read copies those 100 and then
// asks the stream directly for the other 4900 instead of refilling, so the buffer is left empty
// (pos equals count).
TEST(PsdFrame, LargeReadBypassesTheBufferAfterEmptyingIt) {
  Reader r(Counting(12000));
  Bytes first(3996), second(5000);
  psd_buffered_read(&r.doc, first.data(), 3996);
  ASSERT_EQ(psd_buffered_read(&r.doc, second.data(), 5000), 5000);
  EXPECT_EQ(r.stream.read_requests, (std::vector<int32_t>{4096, 4900}));
  EXPECT_EQ(r.doc.buffer_pos, r.doc.buffer_count);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), r.stream.data.begin() + 3996));
  EXPECT_EQ(r.doc.total, 8996);
}

// A skip with an empty buffer seeks once. Zero and negative skips do nothing and return 0. The
// 100-byte skip is served by a refill read rather than a seek, and the 50-byte skip comes from
// what that refill left, so the next byte read is at 10000 + 100 + 50.
TEST(PsdFrame, SkipsServeFromTheBufferOrSeek) {
  Reader r(Counting(30000));
  EXPECT_EQ(psd_skip_bytes(&r.doc, 10000), 10000);
  EXPECT_EQ(r.stream.seek_calls, 1);
  EXPECT_EQ(r.doc.total, 10000);
  EXPECT_EQ(psd_skip_bytes(&r.doc, 0), 0);
  EXPECT_EQ(psd_skip_bytes(&r.doc, -5), 0);
  EXPECT_EQ(psd_skip_bytes(&r.doc, 100), 100);  // one refill
  EXPECT_EQ(psd_skip_bytes(&r.doc, 50), 50);    // from the buffer
  EXPECT_EQ(psd_read_u8(&r.doc), r.stream.data[10150]);
  EXPECT_EQ(r.stream.seek_calls, 1);
  EXPECT_EQ(r.doc.total, 10151);
}

// The first eight bytes are a big-endian double equal to 1.0. Only two bytes remain for the u32,
// which therefore yields 0, but total still counts those two bytes. With the stream exhausted, a
// further read returns 0 even with a null destination.
TEST(PsdFrame, ShortReadsGiveZeroAndCountWhatArrived) {
  Reader r({0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xAB, 0xCD});
  EXPECT_EQ(psd_read_double(&r.doc), 1.0);
  EXPECT_EQ(psd_read_u32(&r.doc), 0u);
  EXPECT_EQ(r.doc.total, 10);
  EXPECT_EQ(psd_buffered_read(&r.doc, nullptr, 4), 0);
}

// Each bool read takes one byte: 0x00 reads as false and 0x02 as true, so any nonzero byte counts
// as true.
TEST(PsdFrame, NumericReadersAreBigEndian) {
  Reader r({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x00, 0x02});
  EXPECT_EQ(psd_read_u32(&r.doc), 0x12345678u);
  EXPECT_EQ(psd_read_u16(&r.doc), 0x9ABC);
  EXPECT_FALSE(psd_read_bool(&r.doc));
  EXPECT_TRUE(psd_read_bool(&r.doc));
}

TEST(PsdFrame, BlendKeys) {
  // Packs the four characters big-endian into one 32-bit key, the same way the reader assembles a
  // key from the stream.
  auto key = [](const char* k) {
    return uint32_t(uint8_t(k[0])) << 24 | uint32_t(uint8_t(k[1])) << 16 | uint32_t(uint8_t(k[2])) << 8 |
           uint8_t(k[3]);
  };
  // An unrecognised key such as "abcd" maps to 0, the same kind as "norm".
  const std::pair<const char*, int> cases[] = {{"norm", 0}, {"abcd", 0}, {"diss", 1}, {"mul ", 3}, {"div ", 8},
                                               {"hMix", 16}, {"smud", 18}, {"lum ", 22}, {"pass", 23}};
  for (const auto& [k, kind] : cases) EXPECT_EQ(psd_blend_key_kind(key(k)), kind) << k;
  // psd_read_blend_key reads the four bytes from the stream and classifies them in a single call.
  Reader r({'s', 'c', 'r', 'n'});
  EXPECT_EQ(psd_read_blend_key(&r.doc), 7);
}

TEST(PsdFrame, LoopRefusesEmptyStreamsAndUnknownStates) {
  // An empty stream fails as a short read without a single read request reaching the stream.
  Reader empty(Bytes{});
  EXPECT_EQ(empty.Run(), psd_status_short_read);
  EXPECT_TRUE(empty.stream.read_requests.empty());

  Reader stray(Counting(100));
  // 7 is not one of the section states, so the loop refuses it instead of running a section.
  stray.doc.state = static_cast<psd_section_state>(7);
  EXPECT_EQ(stray.Run(), psd_status_bad_state);
}

TEST(PsdFrame, HeaderOnlyStopsAfterTheHeader) {
  PsdFile f;
  // Mode data and planes are present, yet none of them is loaded when only the header is asked
  // for.
  f.mode_data = Bytes(768, 1);
  f.planes = {{1}, {2}, {3}};
  Reader r(f.Encode(), psd_load_header_only);
  EXPECT_EQ(r.Run(), 0);
  EXPECT_EQ(r.doc.state, psd_state_done);
  EXPECT_EQ(r.doc.palette, nullptr);
  EXPECT_EQ(r.doc.merged, nullptr);
  EXPECT_EQ(r.doc.layers, nullptr);
}

TEST(PsdFrame, FreeDocument) {
  // Freeing a zeroed document twice succeeds both times; only a null pointer is refused.
  EXPECT_EQ(psd_free_document(nullptr), psd_status_null_document);
  psd_document doc{};
  EXPECT_EQ(psd_free_document(&doc), 0);
  EXPECT_EQ(psd_free_document(&doc), 0);
}

TEST(PsdFrame, RefusedSeekFailsTheDecode) {
  PsdFile f;
  f.planes = {{1}, {2}, {3}};
  Bytes bytes = f.Encode();
  // Layer section length far beyond the data: the skip over it cannot land.
  const size_t layer_length_at = 26 + 4 + 4;
  // Setting the top two bytes of the length to 00 10 makes it at least 0x00100000, far past the
  // end of the encoded file.
  bytes[layer_length_at] = 0x00;
  bytes[layer_length_at + 1] = 0x10;
  Reader r(bytes);
  EXPECT_EQ(r.Run(), psd_status_short_read);
  // The state stays at the layer section, where the failed skip stopped the loop.
  EXPECT_EQ(r.doc.state, psd_state_layers);
}

TEST(PsdFrame, StdioTableReportsSizeAndKeepsThePosition) {
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  Bytes bytes = Counting(6000);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fseek(file, 123, SEEK_SET);
  // psd_stdio_size measures the file and then restores the position the caller left.
  EXPECT_EQ(psd_stdio_size(file), 6000);
  EXPECT_EQ(std::ftell(file), 123);
  std::rewind(file);
  psd_document doc{};
  // A document can run over the stdio table alone; its handle is the FILE pointer and its length
  // is set by hand.
  doc.handle = file;
  doc.io = &psd_stdio_io;
  doc.length = 6000;
  EXPECT_EQ(psd_skip_bytes(&doc, 5000), 5000);
  EXPECT_EQ(psd_read_u8(&doc), bytes[5000]);
  // The test still closes the FILE itself after freeing the document.
  psd_free_document(&doc);
  std::fclose(file);
}

}  // namespace
