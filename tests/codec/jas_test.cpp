// The JPEG 2000 family codec: JP2 and JPC written by OpenJPEG, PNM, Sun
// raster and PGX written here, and the once-only set-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ckimage/ck_image_jas.h"
#include "ckimage/ck_jas.h"
#include "tests/codec/bmp_writer.h"
#include "tests/codec/codec_test_util.h"
#include "tests/codec/library_writers.h"

namespace {

using libwriters::Bytes;
using libwriters::J2kSpec;

// Pairs the shared decode result with the format the decoder reported and the frame count it
// found, so tests can check both even when the decode fails.
struct Full {
    codectest::Decoded d;
    uint32_t format = 0;
    int32_t frameCount = 0;
};

// The frame index is set in Info() before Decode, so it picks which frame is decoded. Error,
// format and frame count are read whatever the outcome. Pixels are exported only when the decode
// succeeded and left a DIB, so a size-only decode leaves width, height and bgra empty. Rows are
// exported four bytes per pixel with no padding, in blue, green, red, alpha order.
Full DecodeFull(Bytes bytes, uint32_t format = 0, int32_t frameIndex = 0) {
    Full f;
    CkImage img;
    img.Info().frameIndex = frameIndex;
    f.d.ok = img.Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), format);
    f.d.error = img.LastError();
    f.format = img.Format();
    f.frameCount = img.Info().frameCount;
    if (f.d.ok && img.DibHeader()) {
        f.d.width = img.Width();
        f.d.height = img.Height();
        f.d.bits = img.BitsPerPixel();
        f.d.bgra.resize(size_t{f.d.width} * f.d.height * 4);
        img.ExportBGRA(f.d.bgra.data(), static_cast<int32_t>(f.d.width * 4));
    }
    return f;
}

// Copies only the characters of the string, with no terminating zero, so the bytes are exactly the
// file body.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Both containers are decoded with no format named; the reported format must be 11 for the boxed
// file and 12 for the bare codestream.
TEST(CkImageJAS, LosslessJp2AndJpcAreExact) {
    for (bool jp2 : {true, false}) {
        J2kSpec spec;
        spec.jp2 = jp2;
        Full f = DecodeFull(libwriters::WriteJ2k(spec));
        ASSERT_TRUE(f.d.ok) << f.d.error;
        EXPECT_EQ(f.format, jp2 ? 11u : 12u);
        EXPECT_EQ(f.d.bits, 24);
        ASSERT_EQ(f.d.width, spec.width);
        for (uint32_t y = 0; y < spec.height; ++y)
            for (uint32_t x = 0; x < spec.width; ++x) {
                // Component 0 lands in byte 2 and component 2 in byte 0, so the checks below pin
                // the red and blue order as well as the values.
                const uint8_t* p = f.d.bgra.data() + (y * spec.width + x) * 4;
                ASSERT_EQ(p[2], spec.sample(x, y, 0));
                ASSERT_EQ(p[1], spec.sample(x, y, 1));
                ASSERT_EQ(p[0], spec.sample(x, y, 2));
            }
    }
}

// A lossy file is not compared with the source; it is compared with the library's own decode,
// allowing a difference of one per sample.
TEST(CkImageJAS, LossyJp2WithinOneOfTheLibrary) {
    J2kSpec spec;
    spec.lossless = false;
    spec.width = 32;
    spec.height = 24;
    const Bytes file = libwriters::WriteJ2k(spec);
    const auto ref = libwriters::ReferenceJ2k(file, true);
    ASSERT_EQ(ref.size(), 3u);
    Full f = DecodeFull(file);
    ASSERT_TRUE(f.d.ok) << f.d.error;
    for (size_t i = 0; i < size_t{32} * 24; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(f.d.bgra[i * 4 + 2 - static_cast<size_t>(c)], ref[static_cast<size_t>(c)][i], 1) << i;
}

// Twelve-bit grey is reduced to eight bits by dropping the low four bits; for example, the sample
// at (2, 1) is 602 + 977 = 1579, and 1579 >> 4 = 98.
TEST(CkImageJAS, TwelveBitGreyIsShiftedByFour) {
    J2kSpec spec;
    spec.jp2 = false;
    spec.components = 1;
    spec.precision = 12;
    // The modulus keeps every sample inside the 12-bit range 0..4095.
    spec.sample = [](uint32_t x, uint32_t y, int) { return static_cast<int32_t>((x * 301 + y * 977) % 4096); };
    Full f = DecodeFull(libwriters::WriteJ2k(spec));
    ASSERT_TRUE(f.d.ok) << f.d.error;
    EXPECT_EQ(f.d.bits, 8);
    EXPECT_EQ(f.frameCount, 1);
    EXPECT_EQ(f.format, 0u);
    for (uint32_t y = 0; y < spec.height; ++y)
        for (uint32_t x = 0; x < spec.width; ++x)
            ASSERT_EQ(f.d.bgra[(y * spec.width + x) * 4], spec.sample(x, y, 0) >> 4);
}

// The second component is sampled at every other column and row, so it does not fit the first
// component's grid and is offered as a separate frame.
TEST(CkImageJAS, ComponentsOfDifferentSizeAreFrames) {
    J2kSpec spec;
    spec.jp2 = false;
    spec.components = 2;
    spec.dx1 = spec.dy1 = 2;
    const Bytes file = libwriters::WriteJ2k(spec);
    Full second = DecodeFull(file, 0, 1);
    ASSERT_TRUE(second.d.ok) << second.d.error;
    EXPECT_EQ(second.frameCount, 2);
    EXPECT_EQ(second.d.width, 4u);
    EXPECT_EQ(second.d.height, 3u);
    // Byte 4 is the blue byte of pixel (1, 0). A grey frame fills blue too, so it must equal the
    // second component's sample at (1, 0).
    EXPECT_EQ(second.d.bgra[4], spec.sample(1, 0, 1));
    // Index 2 is past the last of the two frames. With no format named, only failure is checked;
    // with format 12 named, the message is checked as well.
    Full wrong = DecodeFull(file, 0, 2);
    EXPECT_FALSE(wrong.d.ok);
    Full named = DecodeFull(file, 12, 2);
    EXPECT_EQ(named.d.error, "wrong frame!");
}

TEST(CkImageJAS, NetpbmFormats) {
    struct Case {
        const char* name;
        Bytes file;
        uint16_t bits;
        std::vector<uint8_t> red;  // red of the pixels, top row first
    } cases[] = {
        {"P6", Text("P6\n# c\n2 1\n255\n"), 24, {10, 40}},
        {"P3", Text("P3 2 1 255 10 20 30 40 50 60"), 24, {10, 40}},
        {"P5 16-bit", Text("P5 2 1 65535\n"), 8, {0x12, 0xAB}},
        {"P2", Text("P2 3 1 15 0 15 5"), 4, {0, 255, 85}},
        {"P1", Text("P1 3 1 1 0 1"), 1, {0, 255, 0}},
        {"P4", Text("P4 3 1\n"), 1, {0, 255, 0}},
    };
    // The binary sample bytes are appended after the headers, so each header string holds only
    // text.
    cases[0].file.insert(cases[0].file.end(), {10, 20, 30, 40, 50, 60});
    // A 16-bit sample keeps its first (high) byte: 0x1234 gives 0x12 and 0xABCD gives 0xAB.
    cases[2].file.insert(cases[2].file.end(), {0x12, 0x34, 0xAB, 0xCD});
    // 0xA0 is 1010 0000, so the three pixels are set, clear, set. A set bit decodes to black (0),
    // matching the P1 case.
    cases[5].file.push_back(0xA0);
    for (const Case& c : cases) {
        Full f = DecodeFull(c.file);
        ASSERT_TRUE(f.d.ok) << c.name << ": " << f.d.error;
        // The reported format is expected to be 14 only for the two 24-bit cases; the grey and
        // bilevel cases are expected to report 0.
        EXPECT_EQ(f.format, c.bits == 24 ? 14u : 0u) << c.name;
        EXPECT_EQ(f.d.bits, c.bits) << c.name;
        // In the P2 case, samples with a maximum of 15 are scaled to 0..255, so 15 gives 255 and 5
        // gives 85.
        for (size_t i = 0; i < c.red.size(); ++i) EXPECT_EQ(f.d.bgra[i * 4 + 2], c.red[i]) << c.name << " " << i;
    }
    // Truncated sample data is a failed load.
    EXPECT_EQ(DecodeFull(Text("P5 4 4 255\n\x01"), 14).d.error, "error: cannot load image data");
}

// Writes eight 32-bit words, each most significant byte first: a fixed signature value, width,
// height, depth, a zero word, type, map type and map length.
Bytes RasHeader(uint32_t w, uint32_t h, uint32_t depth, uint32_t type, uint32_t mapType, uint32_t mapLength) {
    Bytes out;
    for (uint32_t v : {0x59A66A95u, w, h, depth, 0u, type, mapType, mapLength})
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
    return out;
}

TEST(CkImageJAS, SunRasterFormats) {
    // One 3-byte pixel per row is padded to 4 bytes, so the second row starts at byte 4 of the
    // body.
    Bytes bgr = RasHeader(1, 2, 24, 1, 0, 0);
    bgr.insert(bgr.end(), {1, 2, 3, 0, 4, 5, 6, 0});  // rows padded to 16 bits
    Bytes rgb = RasHeader(1, 1, 24, 3, 0, 0);
    rgb.insert(rgb.end(), {1, 2, 3, 0});
    // Map type 1 with a map length of 6 holds three planes of two entries: red 10, 20, then green
    // 30, 40, then blue 50, 60. The pixel indices that follow are 1 and 0.
    Bytes mapped = RasHeader(2, 1, 8, 1, 1, 6);
    mapped.insert(mapped.end(), {10, 20, 30, 40, 50, 60, 1, 0});  // map: red, green, blue of 2 entries
    Bytes mono = RasHeader(3, 1, 1, 1, 0, 0);
    mono.insert(mono.end(), {0xA0, 0});
    Bytes rle = RasHeader(1, 1, 8, 2, 0, 0);
    rle.insert(rle.end(), {0, 0});

    Full f = DecodeFull(bgr);
    ASSERT_TRUE(f.d.ok) << f.d.error;
    EXPECT_EQ(f.format, 15u);
    EXPECT_EQ(f.d.bgra[0], 1);  // blue first in the file
    EXPECT_EQ(f.d.bgra[2], 3);
    // Byte 6 is the red byte of the second row, whose file bytes are 4, 5, 6 in blue-first order.
    EXPECT_EQ(f.d.bgra[6], 6);
    Full r = DecodeFull(rgb);
    ASSERT_TRUE(r.d.ok) << r.d.error;
    EXPECT_EQ(r.d.bgra[2], 1);
    Full m = DecodeFull(mapped);
    ASSERT_TRUE(m.d.ok) << m.d.error;
    EXPECT_EQ(m.d.bgra[2], 20);  // red of entry 1
    EXPECT_EQ(m.d.bgra[1], 40);
    EXPECT_EQ(m.d.bgra[0], 60);
    // The second pixel uses entry 0, whose red is 10.
    EXPECT_EQ(m.d.bgra[6], 10);
    Full b = DecodeFull(mono);
    ASSERT_TRUE(b.d.ok) << b.d.error;
    EXPECT_EQ(b.d.bgra[0], 0);  // a set bit is black
    EXPECT_EQ(b.d.bgra[4], 255);
    // Type 2 is refused when format 15 is named.
    EXPECT_FALSE(DecodeFull(rle, 15).d.ok);
}

TEST(CkImageJAS, PgxFormats) {
    // The first file is big-endian and unsigned with 8-bit depth; the second is little-endian and
    // signed with 12-bit depth. Both are 2 x 1.
    Bytes big = Text("PG ML + 8 2 1\n");
    big.insert(big.end(), {7, 200});
    Bytes little = Text("PG LM -12 2 1\n");
    little.insert(little.end(), {0x10, 0x00, 0xF0, 0xFF});  // 16, -16
    Full f = DecodeFull(big);
    ASSERT_TRUE(f.d.ok) << f.d.error;
    EXPECT_EQ(f.d.bgra[0], 7);
    EXPECT_EQ(f.d.bgra[4], 200);
    Full s = DecodeFull(little);
    ASSERT_TRUE(s.d.ok) << s.d.error;
    EXPECT_EQ(s.d.bgra[0], 1);                               // 16 >> 4
    // 0xFFF0 read little-endian is -16; shifting right by 4 gives -1, whose low byte is 255.
    EXPECT_EQ(s.d.bgra[4], static_cast<uint8_t>(-16 >> 4));  // arithmetic shift, low byte
}

TEST(CkImageJAS, SizeOnlyRequests) {
    J2kSpec spec;
    const Bytes jp2 = libwriters::WriteJ2k(spec);
    struct Case {
        Bytes file;
        uint32_t format;
    } cases[] = {{jp2, 11}, {Text("P6 5 4 255\n"), 14}, {RasHeader(6, 3, 8, 1, 0, 0), 15}, {Text("PG ML +8 7 2\n"), 13}};
    for (const Case& c : cases) {
        CkImage img;
        // An escape of -1 asks only for the dimensions. The decode succeeds, says so in LastError
        // and leaves no DIB. Format 11 is passed for every file, and each must still report its
        // own format.
        img.StoreEscape(-1);
        ASSERT_TRUE(img.Decode(const_cast<uint8_t*>(c.file.data()), static_cast<uint32_t>(c.file.size()), 11)) << c.format;
        EXPECT_EQ(img.Format(), c.format);
        EXPECT_STREQ(img.LastError(), "output dimensions returned");
        EXPECT_EQ(img.DibHeader(), nullptr);
        EXPECT_GT(img.Width(), 0u);
    }
}

TEST(CkImageJAS, RefusedInputs) {
    bmptest::Bmp bmp;
    bmp.pixels = {1, 2, 3, 0};
    // A BMP and a file starting with "MIF" are both refused with the same message when format 11
    // is named.
    EXPECT_EQ(DecodeFull(bmp.Build(), 11).d.error, "error: unknowm format");
    EXPECT_EQ(DecodeFull(Text("MIF\nncmpts 1\n"), 11).d.error, "error: unknowm format");
    // A header far beyond the memory limit is refused from the header,
    // before any sample is allocated.
    EXPECT_EQ(DecodeFull(Text("P6 60000 60000 255\n"), 14).d.error, "CKIMAGE_MAX_MEMORY exceeded");
    J2kSpec spec;
    spec.jp2 = false;
    Bytes truncated = libwriters::WriteJ2k(spec);
    truncated.resize(truncated.size() / 2);
    EXPECT_FALSE(DecodeFull(truncated, 12).d.ok);
}

// Whatever the threads' timing, a second caller returns only after the
// set-up finished: the set-up holds until the second caller has returned
// (a faulty gate) or a while has passed, and the second caller checks on
// return. A faulty gate fails; a sound one passes however slow the threads.
TEST(CkOnceGate, LaterCallersWaitForTheSetUp) {
    // These are static because the callables passed to Run capture nothing, and statics are the
    // only state both threads can reach from them.
    static std::atomic<int> runs{0};
    static std::atomic<bool> finished{false};
    static std::atomic<bool> secondCalling{false}, secondReturned{false};
    CkOnceGate gate;
    std::thread first([&] {
        gate.Run([] {
            ++runs;
            while (!secondCalling.load()) std::this_thread::yield();
            // The 100 ms limit lets the set-up end when the second caller is blocked, as it is
            // with a gate that works. Without the limit, the two threads would wait for each other
            // forever.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            while (!secondReturned.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            finished = true;
        });
    });
    // The second caller starts once the first holds the busy flag.
    while (runs.load() == 0) std::this_thread::yield();
    bool finishedOnReturn = false;
    std::thread second([&] {
        secondCalling = true;
        // The second caller gets 0 and its callable never runs; it only waits.
        EXPECT_EQ(gate.Run([] { ++runs; }), 0);
        finishedOnReturn = finished.load();
        secondReturned = true;
    });
    second.join();
    // The second thread is joined first. It can return only after the first thread's set-up ends,
    // or when the gate lets it through early.
    first.join();
    EXPECT_TRUE(finishedOnReturn);  // returned only after the set-up
    EXPECT_EQ(runs.load(), 1);
    // Once done, the gate runs nothing more.
    EXPECT_TRUE(gate.Done());
    EXPECT_EQ(gate.Run([] { ++runs; }), 0);
    EXPECT_EQ(runs.load(), 1);
    // Repeated calls keep returning 0.
    EXPECT_EQ(JasInitOnce(), 0);
    EXPECT_EQ(JasInitOnce(), 0);
    EXPECT_EQ(ckjas::FormatCount(), 7);
}

}  // namespace
