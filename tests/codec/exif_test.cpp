// The EXIF reader on section streams built byte by byte.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "ckimage/ck_exif.h"
#include "tests/codec/exif_builder.h"

namespace {

using exiftest::Bytes;
using exiftest::Entry;
using exiftest::Section;
using exiftest::SectionStream;
using exiftest::Tiff;

// Everything one ReadSections pass leaves: the record, the return value, the reader's last error
// and what went to standard output.
struct Walk {
    tag_ExifInfo info{};
    bool result = false;
    std::string error;
    std::string output;  // what the reader printed (nothing, ever)
};

// Takes the stream by value so the bytes CkMemFile points into outlive the read; only ReadSections
// runs under captured output.
Walk Read(Bytes stream, int mode = CkExifReader::kReadExif) {
    Walk w;
    CkMemFile file(stream.data(), static_cast<int>(stream.size()));
    CkExifReader reader(&w.info);
    testing::internal::CaptureStdout();
    w.result = reader.ReadSections(&file, mode);
    w.output = testing::internal::GetCapturedStdout();
    w.error = reader.LastError();
    return w;
}

// `first` goes straight into the TIFF header as the first directory offset.
Walk ReadExif(const Tiff& tiff, uint32_t first = 8) { return Read(SectionStream({Section(0xE1, tiff.Content(first))})); }

// Without an APP1, width 16, height 8, isColor 1 and marker 0xC0 all come from the builder's frame
// header of three components.
TEST(CkExifReader, FrameHeaderWithoutExifLeavesRecord) {
    Walk w = Read(SectionStream({Section(0xE0, {'J', 'F', 'I', 'F', 0})}));
    EXPECT_TRUE(w.result);
    EXPECT_FALSE(w.info.isExif);
    EXPECT_EQ(w.info.width, 16);
    EXPECT_EQ(w.info.height, 8);
    EXPECT_EQ(w.info.isColor, 1);
    EXPECT_EQ(w.info.sofMarker, 0xC0);
}

TEST(CkExifReader, ResolutionInBothByteOrders) {
    for (bool big : {false, true}) {
        for (uint32_t unit : {2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "big " << big << " unit " << unit);
            Tiff t(big);
            // 144/2 must divide to the same 72 as 72/1.
            t.AddDirectory({{0x011A, 5, 1, t.Rational(72, 1)},
                            {0x011B, 5, 1, t.Rational(144, 2)},
                            {0x0128, 3, 1, t.U16(unit)}});
            Walk w = ReadExif(t);
            EXPECT_TRUE(w.info.isExif);
            EXPECT_FLOAT_EQ(w.info.xResolution, 72.0f);
            EXPECT_FLOAT_EQ(w.info.yResolution, 72.0f);
            // Compared bit for bit, not within a float tolerance.
            EXPECT_EQ(std::bit_cast<uint32_t>(w.info.resolutionUnit), unit == 2 ? 0x3F800000u : 0x3EC99326u);
        }
    }
}

TEST(CkExifReader, TagsOfTheCameraDirectory) {
    Tiff t(false);
    const Bytes make = {'C', 'a', 'm', 0};
    // The camera directory follows the first one at a fixed offset.
    const uint32_t first = t.AddDirectory({{0x010F, 2, 4, make}, {0x8769, 4, 1, t.U32(8 + 2 + 24 + 4)}});
    // First directory at 8, then 2 count bytes, two 12-byte entries and a 4-byte link give 38;
    // neither value overflows its entry, so nothing follows the directory.
    ASSERT_EQ(first, 8u);
    // An 8-byte prefix then padded text; the expected "Hello" shows the prefix and trailing spaces
    // dropped.
    Bytes comment = {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'H', 'e', 'l', 'l', 'o', ' ', ' ', ' '};
    // Expected: isoSpeed 200 from a stored 1, flashFired 1 from 0x19, and orientation still 0
    // though 0x0112 holds 9 here.
    t.AddDirectory({{0x8827, 3, 1, t.U16(1)},
                    {0x9209, 3, 1, t.U16(0x19)},
                    {0x9286, 7, static_cast<uint32_t>(comment.size()), comment},
                    {0x9202, 5, 1, t.Rational(4, 1)},
                    {0x0112, 3, 1, t.U16(9)}});
    Walk w = ReadExif(t);
    EXPECT_TRUE(w.info.isExif);
    EXPECT_STREQ(w.info.make, "Cam");
    EXPECT_EQ(w.info.isoSpeed, 200);
    EXPECT_EQ(w.info.flashFired, 1);
    EXPECT_STREQ(w.info.comment, "Hello");
    EXPECT_FLOAT_EQ(w.info.fNumber, 4.0f);
    EXPECT_EQ(w.info.orientation, 0);

    // A stored 100 comes out unchanged, unlike the stored 1 above.
    Tiff hundred(false);
    hundred.AddDirectory({{0x8827, 3, 1, hundred.U16(100)}});
    EXPECT_EQ(ReadExif(hundred).info.isoSpeed, 100);
}

// Expected text: CR LF becomes LF, 0x01 becomes '?', and the second comment is not appended.
TEST(CkExifReader, CommentSection) {
    Walk w = Read(SectionStream({Section(0xFE, {'a', '\r', '\n', 'b', 0x01}), Section(0xFE, {'z'})}));
    EXPECT_TRUE(w.result);
    EXPECT_STREQ(w.info.comment, "a\nb?");
}

TEST(CkExifReader, PaddingBeforeMarker) {
    for (int padding : {6, 7}) {
        Bytes stream = SectionStream({});
        // The frame marker now follows `padding` 0xFF bytes, its own included; six pass, seven
        // fail.
        stream.insert(stream.begin() + 2, static_cast<size_t>(padding - 1), 0xFF);
        Walk w = Read(stream);
        EXPECT_EQ(w.result, padding == 6) << padding;
        // Silent: standard output may be the host's stream of pictures.
        EXPECT_EQ(w.output, "") << padding;
    }
}

// An EOI where SOI belongs and an EOI before any scan both fail without error text; length 1 is
// below the length field's own 2 bytes.
TEST(CkExifReader, MalformedSectionsStopTheWalk) {
    struct Case {
        const char* name;
        Bytes stream;
        const char* error;
        const char* output;
    } cases[] = {
        {"not a jpeg", {0xFF, 0xD9}, "", ""},
        {"length below 2", {0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x01}, "invalid marker", ""},
        {"truncated", {0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x10, 1, 2}, "Premature end of file?", ""},
        {"end before scan", {0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0x02}, "", ""},
    };
    for (const Case& c : cases) {
        Walk w = Read(c.stream);
        EXPECT_FALSE(w.result) << c.name;
        EXPECT_EQ(w.error, c.error) << c.name;
        EXPECT_EQ(w.output, c.output) << c.name;
    }
    // Twenty kept APP2 sections exceed the reader's section table.
    std::vector<Bytes> many(20, Section(0xE2, {1}));
    Walk w = Read(SectionStream(many));
    EXPECT_FALSE(w.result);
    EXPECT_EQ(w.error, "Too many sections in jpg file");
    // Discarded sections give their slot back.
    std::vector<Bytes> discarded(30, Section(0xE0, {1}));
    EXPECT_TRUE(Read(SectionStream(discarded)).result);
}

// Each case runs through ReadExifHeader, checking the exact error, then through a full walk, where
// only isExif shows the failure.
TEST(CkExifReader, MalformedDirectories) {
    struct Case {
        const char* name;
        Bytes content;
        const char* error;
    };
    std::vector<Case> cases;
    {
        Tiff t(false);
        t.AddDirectory({{0x010F, 0, 1, {}}});
        cases.push_back({"format 0", t.Content(), "Illegal format code in EXIF dir"});
        Tiff u(false);
        u.AddDirectory({{0x010F, 13, 1, {}}});
        cases.push_back({"format 13", u.Content(), "Illegal format code in EXIF dir"});
    }
    {
        Tiff t(true);
        // Claims 100 ASCII bytes though only 8 follow the directory.
        t.AddDirectory({{0x010F, 2, 100, Bytes(8, 'x')}});
        Bytes content = t.Content();
        content.resize(content.size() - 4);  // the value now runs past the end
        cases.push_back({"value beyond data", content, "Illegal pointer offset value in EXIF."});
    }
    {
        Tiff t(false);
        // Far beyond the 26 bytes of TIFF data.
        t.AddDirectory({{0x8769, 4, 1, t.U32(5000)}});
        cases.push_back({"sub-directory beyond data", t.Content(), "Illegal subdirectory link"});
    }
    {
        Tiff t(false);
        t.AddDirectory({{0x010F, 2, 1, {'a'}}});
        Bytes content = t.Content();
        // Byte 14 follows the 6-byte prefix and 8-byte header: the low byte of the Intel-order
        // entry count, now 255 entries of 12 bytes.
        content[14] = 0xFF;  // entry count far beyond the data
        cases.push_back({"entry count", content, "Illegally sized directory"});
        // Same error when the first offset lies far past the data.
        Bytes header = t.Content(0x7FFFFFF0);
        cases.push_back({"first offset beyond data", header, "Illegally sized directory"});
    }
    {
        // The byte-order bytes disagree, 'I' then 'M'.
        Bytes content = {'E', 'x', 'i', 'f', 0, 0, 'I', 'M', 0x2A, 0, 8, 0, 0, 0, 0, 0, 0, 0};
        cases.push_back({"alignment", content, "Invalid Exif alignment marker."});
        // Agreeing bytes with 0x2B in place of 0x2A reach the start check.
        content[7] = 'I';
        content[8] = 0x2B;
        cases.push_back({"start", content, "Invalid Exif start (1)"});
    }
    for (const Case& c : cases) {
        tag_ExifInfo info{};
        info.isExif = true;
        CkExifReader reader(&info);
        // A copy, leaving c.content as built for the walk below.
        Bytes content = c.content;
        EXPECT_FALSE(reader.ReadExifHeader(content.data(), static_cast<uint32_t>(content.size()))) << c.name;
        EXPECT_STREQ(reader.LastError(), c.error) << c.name;
        // Through the section walk the result lands in isExif.
        Walk w = Read(SectionStream({Section(0xE1, c.content)}));
        EXPECT_FALSE(w.info.isExif) << c.name;
    }
}

TEST(CkExifReader, DirectoryLinks) {
    // A second directory at offset 0x20000... is not reachable by the
    // 16-bit link; one below 65536 is followed in Intel order only.
    for (bool big : {false, true}) {
        Tiff t(big);
        // One entry and no overflow data: the first directory spans 8 to 26, where the second
        // begins.
        const uint32_t second = 8 + 2 + 12 + 4;
        t.AddDirectory({{0x8827, 3, 1, t.U16(10)}}, second);
        t.AddDirectory({{0x8822, 3, 1, t.U16(3)}});
        Walk w = ReadExif(t);
        EXPECT_TRUE(w.info.isExif);
        EXPECT_EQ(w.info.exposureProgram, big ? 0 : 3) << big;
    }
    // A directory pointing at itself through its sub-directory tags and
    // its link is read once.
    Tiff loop(false);
    loop.AddDirectory({{0x8827, 3, 1, loop.U16(10)}}, 26);
    // This directory again starts at 26, so both sub-directory entries and its link point at
    // itself; the walk still ends with its value read.
    loop.AddDirectory({{0x8769, 4, 1, loop.U32(26)}, {0xA005, 4, 1, loop.U32(26)}, {0x8822, 3, 1, loop.U16(2)}}, 26);
    Walk w = ReadExif(loop);
    EXPECT_TRUE(w.info.isExif);
    EXPECT_EQ(w.info.exposureProgram, 2);
}

TEST(CkExifReader, ThumbnailAndSensorWidth) {
    Tiff t(false);
    // Offset 8 and length 4 make the thumbnail the directory's own first bytes; 3000 with 1000/1
    // under unit 2 is expected to give 3.0.
    t.AddDirectory({{0x0201, 4, 1, t.U32(8)},
                    {0x0202, 4, 1, t.U32(4)},
                    {0xA002, 4, 1, t.U32(3000)},
                    {0xA20E, 5, 1, t.Rational(1000, 1)},
                    {0xA210, 3, 1, t.U16(2)}});
    Bytes stream = SectionStream({Section(0xE1, t.Content())});
    // Read's stream dies when it returns, but info.thumbnail is a pointer used below, so stream,
    // file and reader live here.
    tag_ExifInfo info{};
    CkMemFile file(stream.data(), static_cast<int>(stream.size()));
    CkExifReader reader(&info);
    ASSERT_TRUE(reader.ReadSections(&file, CkExifReader::kReadExif));
    EXPECT_EQ(info.thumbnailSize, 4u);
    ASSERT_NE(info.thumbnail, nullptr);
    EXPECT_EQ(info.thumbnail[0], 5);  // entry count of the directory at offset 8
    EXPECT_FLOAT_EQ(info.sensorWidth, 3.0f);
}

TEST(CkExifReader, ImageDataPseudoSection) {
    Bytes stream = SectionStream({});
    // With kReadImage these five bytes after the scan header, EOI included, become the last
    // pseudo-section.
    stream.insert(stream.end(), {1, 2, 3, 0xFF, 0xD9});
    tag_ExifInfo info{};
    CkMemFile file(stream.data(), static_cast<int>(stream.size()));
    CkExifReader reader(&info);
    ASSERT_TRUE(reader.ReadSections(&file, CkExifReader::kReadExif | CkExifReader::kReadImage));
    const CkJpegSection& last = reader.Section(reader.SectionCount() - 1);
    EXPECT_EQ(last.marker, kCkJpegImageData);
    ASSERT_EQ(last.size, 5u);
    EXPECT_EQ(last.data[0], 1);
}

}  // namespace
