/*
 * Exercises CkMemFile, a file over a byte block, and CkIOFile, a file over a C stdio stream,
 * through the same calls. CkMemFile borrows the caller's block until a write or Grow needs more
 * room, then moves to an owned copy sized in 64K blocks, never writing or freeing the borrowed
 * one. A short read sets its end flag and Seek clears it. CkIOFile leaves a stream given to its
 * constructor open.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ckimage/ck_file.h"

namespace {

TEST(CkMemFile, ReadCutAtEndSetsEofUntilSeek) {
    unsigned char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    CkMemFile f(data, 10);
    unsigned char out[12] = {};
    EXPECT_EQ(f.Read(out, 4, 3), 2u);  // 10 bytes copied, 2 whole elements
    EXPECT_EQ(std::memcmp(out, data, 10), 0);
    EXPECT_TRUE(f.Eof());
    EXPECT_TRUE(f.Seek(0, 0));
    EXPECT_FALSE(f.Eof());
    EXPECT_EQ(f.Tell(), 0);
}

TEST(CkMemFile, SeekClampsBelowNotAbove) {
    unsigned char data[10] = {};
    CkMemFile f(data, 10);
    // Negative offsets clamp to 0, but offsets past the end are kept; Error reports 1 there and
    // reads give nothing.
    EXPECT_TRUE(f.Seek(-5, 0));
    EXPECT_EQ(f.Tell(), 0);
    EXPECT_TRUE(f.Seek(100, 0));
    EXPECT_EQ(f.Tell(), 100);
    EXPECT_EQ(f.Error(), 1);
    unsigned char out[4];
    EXPECT_EQ(f.Read(out, 1, 4), 0u);
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.GetC(), -1);
    // Origin 2 counts from the end (10 - 3 = 7), origin 1 from the current position (7 + 2 = 9),
    // and origin 3 is refused.
    EXPECT_TRUE(f.Seek(-3, 2));
    EXPECT_EQ(f.Tell(), 7);
    EXPECT_TRUE(f.Seek(2, 1));
    EXPECT_EQ(f.Tell(), 9);
    EXPECT_FALSE(f.Seek(0, 3));
    // Offsets that would pass the 32-bit range stay representable.
    EXPECT_TRUE(f.Seek(0x7FFFFFFF, 0));
    // The sum of the two would pass the signed 32-bit range.
    EXPECT_TRUE(f.Seek(0x7FFFFFFF, 1));
    EXPECT_EQ(f.Tell(), 0x7FFFFFFF);
}

TEST(CkMemFile, ZeroElementSizeLeavesEofAlone) {
    unsigned char data[2] = {1, 2};
    CkMemFile f(data, 2);
    unsigned char out[2];
    // A zero element size or count reads nothing and, unlike a short read, does not set Eof.
    EXPECT_EQ(f.Read(out, 0, 5), 0u);
    EXPECT_FALSE(f.Eof());
    EXPECT_EQ(f.Read(out, 1, 0), 0u);
    EXPECT_FALSE(f.Eof());
    // A count that overflows the byte count just asks for more than is left.
    EXPECT_EQ(f.Read(out, 2, SIZE_MAX), 1u);
    EXPECT_TRUE(f.Eof());
}

TEST(CkMemFile, GetSStopsAfterNewlineAndAnswersNullAtEnd) {
    unsigned char data[] = {'a', 'b', '\n', 'c', 'd'};
    CkMemFile f(data, 5);
    char line[10];
    ASSERT_EQ(f.GetS(line, 10), line);
    EXPECT_STREQ(line, "ab\n");
    // Only "cd" is left, with no newline before the end, and null is expected.
    EXPECT_EQ(f.GetS(line, 10), nullptr);
    char shortLine[3];
    f.Seek(0, 0);
    ASSERT_EQ(f.GetS(shortLine, 3), shortLine);
    EXPECT_STREQ(shortLine, "ab");
}

TEST(CkMemFile, WithoutBufferEverythingRefuses) {
    // With no buffer, position, size and error report -1, and Eof is true.
    CkMemFile f;
    EXPECT_EQ(f.Tell(), -1);
    EXPECT_EQ(f.Size(), -1);
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.Error(), -1);
    EXPECT_FALSE(f.Flush());
    EXPECT_FALSE(f.Seek(0, 0));
    EXPECT_FALSE(f.PutC('x'));
    unsigned char b = 1;
    EXPECT_EQ(f.Write(&b, 1, 1), 0u);
    EXPECT_EQ(f.Scanf("%d", nullptr), 0);
    // A negative length is no length at all.
    unsigned char data[4] = {};
    CkMemFile negative(data, -5);
    EXPECT_EQ(negative.Size(), 0);
    EXPECT_EQ(negative.Write(&b, 1, 1), 1u);  // grows into an owned copy
    EXPECT_EQ(negative.Size(), 1);
}

// Grow below the capacity changes nothing; 70000 rounds up to two 64K blocks, 131072, in a new
// buffer holding the old bytes and zeros after them.
TEST(CkMemFile, GrowRoundsToBlocksOf64K) {
    auto* block = static_cast<unsigned char*>(std::malloc(100));
    std::memset(block, 7, 100);
    {
        CkMemFile f(block, 100);  // borrowed: never reallocated, never freed
        EXPECT_TRUE(f.Grow(50));
        EXPECT_EQ(f.Capacity(), 100);
        EXPECT_TRUE(f.Grow(70000));
        EXPECT_EQ(f.Capacity(), 131072);
        EXPECT_NE(f.Buffer(), block);
        EXPECT_EQ(f.Buffer()[99], 7);
        EXPECT_EQ(f.Buffer()[100], 0);
    }
    // The borrowed block keeps its bytes and is freed here by its owner.
    EXPECT_EQ(block[0], 7);
    std::free(block);
    // A growth the heap cannot serve keeps the old block.
    unsigned char data[4] = {1, 2, 3, 4};
    CkMemFile f(data, 4);
    EXPECT_FALSE(f.Grow(0xFFFFFFFFu));
    EXPECT_EQ(f.Buffer(), data);
    EXPECT_EQ(f.Capacity(), 4);
}

TEST(CkMemFile, WriteAndPutCGrowAndRaiseSize) {
    unsigned char data[4] = {1, 2, 3, 4};
    CkMemFile f(data, 4);
    f.Seek(3, 0);
    const unsigned char more[3] = {9, 8, 7};
    // Writing 3 bytes at 3 needs 6, beyond the borrowed 4, so the file moves to one 64K block.
    EXPECT_EQ(f.Write(more, 1, 3), 3u);
    EXPECT_EQ(f.Size(), 6);
    EXPECT_EQ(f.Capacity(), 65536);
    EXPECT_TRUE(f.PutC(5));
    EXPECT_EQ(f.Size(), 7);
    f.Seek(0, 0);
    unsigned char out[7];
    EXPECT_EQ(f.Read(out, 1, 7), 7u);
    const unsigned char expected[7] = {1, 2, 3, 9, 8, 7, 5};
    EXPECT_EQ(std::memcmp(out, expected, 7), 0);
    EXPECT_EQ(data[3], 4);  // the caller's block is never written through growth
}

// Unlike CkMemFile without a buffer, Tell reports 0 and Scanf -1, while Close succeeds.
TEST(CkIOFile, WithoutStream) {
    CkIOFile f;
    EXPECT_EQ(f.Tell(), 0);
    EXPECT_EQ(f.Size(), -1);
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.GetC(), -1);
    EXPECT_EQ(f.Error(), -1);
    EXPECT_FALSE(f.Seek(0, 0));
    EXPECT_FALSE(f.PutC('a'));
    EXPECT_TRUE(f.Close());
    char line[4];
    EXPECT_EQ(f.GetS(line, 4), nullptr);
    EXPECT_EQ(f.Scanf("%d", nullptr), -1);
}

TEST(CkIOFile, OpenOwnsAndBorrowedStaysOpen) {
    std::string path = ::testing::TempDir() + "ckiofile_test.bin";
    {
        FILE* raw = std::fopen(path.c_str(), "wb");
        ASSERT_NE(raw, nullptr);
        std::fputs("12 xyz\nrest", raw);
        std::fclose(raw);
    }
    std::wstring wide(path.begin(), path.end());
    CkIOFile f;
    ASSERT_TRUE(f.Open(wide.c_str(), L"rb"));
    EXPECT_FALSE(f.Open(wide.c_str(), L"rb"));  // already open: stream left alone
    EXPECT_NE(f.Stream(), nullptr);
    EXPECT_EQ(f.Size(), 11);
    EXPECT_EQ(f.Tell(), 0);
    int number = 0;
    // Scanf reads 12 and stops at the space, position 2.
    EXPECT_EQ(f.Scanf("%d", &number), 1);
    EXPECT_EQ(number, 12);
    EXPECT_EQ(f.Size(), 11);
    EXPECT_EQ(f.Tell(), 2);  // Size puts the position back
    char line[16];
    EXPECT_STREQ(f.GetS(line, 16), " xyz\n");
    EXPECT_EQ(f.GetC(), 'r');
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(f.Stream(), nullptr);

    FILE* borrowed = std::fopen(path.c_str(), "rb");
    ASSERT_NE(borrowed, nullptr);
    {
        CkIOFile view(borrowed);
        EXPECT_EQ(view.GetC(), '1');
        // Close on a borrowed stream succeeds but leaves it open; reads through view and through
        // the FILE share one position.
        EXPECT_TRUE(view.Close());
    }
    EXPECT_EQ(std::fgetc(borrowed), '2');  // still open after Close and destruction
    std::fclose(borrowed);
    CkIOFile missing;
    EXPECT_FALSE(missing.Open(L"/nonexistent/dir/file.bmp", L"rb"));
    std::remove(path.c_str());
}

}  // namespace
