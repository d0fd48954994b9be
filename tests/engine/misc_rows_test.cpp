// Pixel-row routines of levels 0 to 3: every member against a byte model for
// counts 0 to 200 at destination offsets 0 to 63, with every byte around the
// run checked, plus the routines' own edge cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/misc/row_routines.h"
#include "tests/engine/level_testing.h"

namespace kf::testing {
namespace {

constexpr int kRowLevels = 4;  // the routines exist at levels 0 to 3

using FillFn = void (*)(const void*, void*, uint32_t, uint32_t);
using MaskedFn = void (*)(const void*, void*, uint32_t, const uint8_t*);
using CopyRowFn = void (*)(const void*, void*, uint32_t, uint32_t);
using ChannelFn = void (*)(const uint8_t*, uint8_t*, uint32_t);
using Keep16Fn = void (*)(const uint16_t*, uint16_t*, uint32_t);

// Pairs an element size with its FillRowPattern instance at each level, indexed by level.
struct Fills {
  int size;
  FillFn fn[kRowLevels];
};
#define KF_FILLS(E)                                                                  \
  Fills {                                                                            \
    E, { &l0::FillRowPattern<E>, &l1::FillRowPattern<E>, &l2::FillRowPattern<E>,     \
         &l3::FillRowPattern<E> }                                                    \
  }
// kFills[3] is the 4-byte member; the warp test below picks it by that position.
const Fills kFills[] = {KF_FILLS(1), KF_FILLS(2), KF_FILLS(3),  KF_FILLS(4),
                        KF_FILLS(6), KF_FILLS(8), KF_FILLS(12), KF_FILLS(16)};
#undef KF_FILLS

struct Masked {
  int size;
  MaskedFn set[kRowLevels];
  MaskedFn copy[kRowLevels];
};
#define KF_MASKED(E)                                                                       \
  Masked {                                                                                 \
    E, {&l0::SetMaskedRow<E>, &l1::SetMaskedRow<E>, &l2::SetMaskedRow<E>,                  \
        &l3::SetMaskedRow<E>},                                                             \
        {&l0::CopyMaskedRow<E>, &l1::CopyMaskedRow<E>, &l2::CopyMaskedRow<E>,              \
         &l3::CopyMaskedRow<E>}                                                            \
  }
// Set and copy instances are kept side by side for each size, so one loop tests both.
const Masked kMasked[] = {KF_MASKED(1), KF_MASKED(2), KF_MASKED(3),
                          KF_MASKED(4), KF_MASKED(6), KF_MASKED(12)};
#undef KF_MASKED

const CopyRowFn kCopyRow[] = {&l0::CopyRow, &l1::CopyRow, &l2::CopyRow, &l3::CopyRow};
const ChannelFn kToChannel[] = {&l0::CopyToChannel4, &l1::CopyToChannel4, &l2::CopyToChannel4,
                                &l3::CopyToChannel4};
const ChannelFn kFromChannel[] = {&l0::CopyFromChannel4, &l1::CopyFromChannel4,
                                  &l2::CopyFromChannel4, &l3::CopyFromChannel4};
const ChannelFn kKeep8[] = {&l0::CopyRowKeepAlpha4x8, &l1::CopyRowKeepAlpha4x8,
                            &l2::CopyRowKeepAlpha4x8, &l3::CopyRowKeepAlpha4x8};
const Keep16Fn kKeep16[] = {&l0::CopyRowKeepAlpha4x16, &l1::CopyRowKeepAlpha4x16,
                            &l2::CopyRowKeepAlpha4x16, &l3::CopyRowKeepAlpha4x16};

// The fixed seed makes each buffer the same on every run.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A 64-byte aligned arena of random bytes; the call writes at base + 64 +
// offset, the model does the same on a copy, and the whole arena (the bytes
// around the run included) must come out equal.
void CheckArena(size_t runBytes, int offset, const std::function<void(uint8_t*)>& call,
                const std::function<void(uint8_t*)>& model, const std::string& what) {
  // The arena is static and reassigned on each call; the pool is built once, from seed 1.
  static std::vector<uint8_t> arena;
  static const std::vector<uint8_t> pool = RandomBytes(1 << 18, 1);
  // The slice start varies with run length and offset; the 80000-byte margin keeps runBytes + 256
  // bytes inside the pool for runs up to 70000.
  const size_t start = (runBytes * 64 + static_cast<size_t>(offset)) * 97 % (pool.size() - 80000);
  // init holds 64 bytes before the run, up to 63 bytes of offset, the run itself, and at least 129
  // bytes after it.
  const std::vector<uint8_t> init(pool.begin() + start, pool.begin() + start + runBytes + 256);
  arena.assign(init.size() + 64, 0);
  // Rounds up to the next 64-byte boundary within the 64 spare bytes, so offset 0 is aligned and
  // offsets 1 to 63 cover every misalignment.
  uint8_t* base = arena.data() + (64 - reinterpret_cast<uintptr_t>(arena.data()) % 64) % 64;
  std::copy(init.begin(), init.end(), base);
  std::vector<uint8_t> expected = init;
  model(expected.data() + 64 + offset);
  // The model fills the expected copy and the routine writes the arena; memcmp then checks the run
  // and every byte around it.
  call(base + 64 + offset);
  ASSERT_EQ(std::memcmp(base, expected.data(), expected.size()), 0) << what;
}

// Under emulation only every seventh offset is run; the loops start at count % 7 so that different
// counts cover different offsets.
int Stride() { return RunsEmulated() ? 7 : 1; }

// MachineHasLevel also counts a missing level as a skip, which is then printed.
bool SkipLevel(int level) {
  if (MachineHasLevel(level)) return false;
  std::printf("processor lacks level %d: skipped\n", level);
  return true;
}

TEST(RowRoutines, FillRowPatternEveryMemberCountAndOffset) {
  // Every pattern buffer holds only its element once, unaligned: the
  // routines read nothing beyond it (ASan).
  const std::vector<uint8_t> pattern = RandomBytes(16, 3);
  for (int level = 0; level < kRowLevels; ++level) {
    if (SkipLevel(level)) continue;
    for (const Fills& f : kFills) {
      std::vector<uint8_t> element(pattern.begin(), pattern.begin() + f.size);
      for (uint32_t count = 0; count <= 200; ++count)
        for (int off = static_cast<int>(count % Stride()); off < 64; off += Stride())
          for (uint32_t streaming : {0u, 1u}) {
            // The streaming flag is set only when count + off is a multiple of 3.
            if (streaming && (count + off) % 3) continue;
            CheckArena(
                count, off,
                [&](uint8_t* d) { f.fn[level](element.data(), d, count, streaming); },
                [&](uint8_t* d) {
                  // count is in bytes: the element repeats, and its last copy may be cut short.
                  for (uint32_t i = 0; i < count; ++i) d[i] = element[i % f.size];
                },
                "level " + std::to_string(level) + " element " + std::to_string(f.size) +
                    " count " + std::to_string(count) + " offset " + std::to_string(off));
          }
    }
  }
}

TEST(RowRoutines, FillRowPatternWarpCallerAndLongRuns) {
  // The warp's call: 4-byte member, eight copies in a 32-byte buffer, odd
  // destination, 100 bytes: 25 elements, nothing outside.
  const uint8_t px[4] = {0x11, 0x22, 0x33, 0x44};
  uint8_t buffer[32];
  for (int i = 0; i < 32; ++i) buffer[i] = px[i % 4];
  for (int level = 0; level < kRowLevels; ++level) {
    if (SkipLevel(level)) continue;
    // The 4-byte member reads its element from a 32-byte buffer of eight copies and writes 100
    // bytes at offset 1.
    CheckArena(100, 1, [&](uint8_t* d) { kFills[3].fn[level](buffer, d, 100, 0); },
               [&](uint8_t* d) { for (int i = 0; i < 100; ++i) d[i] = px[i % 4]; }, "warp call");
    // Long streamed runs of every member.
    for (const Fills& f : kFills)
      for (int off : {0, 5, 48}) {
        // The count is rounded down to whole elements; the element is the first f.size bytes of
        // buffer.
        const uint32_t count = 70000 - 70000 % f.size;
        CheckArena(count, off, [&](uint8_t* d) { f.fn[level](buffer, d, count, 1); },
                   [&](uint8_t* d) { for (uint32_t i = 0; i < count; ++i) d[i] = buffer[i % f.size]; },
                   "long element " + std::to_string(f.size));
      }
  }
}

TEST(RowRoutines, FillRowPatternCountNotAMultipleStaysInsideTheRun) {
  const uint8_t element[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int level = 0; level < kRowLevels; ++level) {
    if (SkipLevel(level)) continue;
    // Counts that are not multiples of the element size end mid-element, and nothing may be
    // written past count bytes.
    for (const Fills& f : kFills)
      for (uint32_t count : {1u, 2u, 5u, 7u, 11u, 17u, 70u, 101u})
        CheckArena(count, 3, [&](uint8_t* d) { f.fn[level](element, d, count, 0); },
                   [&](uint8_t* d) { for (uint32_t i = 0; i < count; ++i) d[i] = element[i % f.size]; },
                   "element " + std::to_string(f.size) + " count " + std::to_string(count));
  }
}

TEST(RowRoutines, CopyRowEveryCountAndOffset) {
  const std::vector<uint8_t> src = RandomBytes(70000 + 64, 9);
  for (int level = 0; level < kRowLevels; ++level) {
    if (SkipLevel(level)) continue;
    for (uint32_t count = 0; count <= 200; ++count)
      for (int off = static_cast<int>(count % Stride()); off < 64; off += Stride()) {
        // The source offset varies with offset and count, mixing source and destination
        // alignments.
        const uint8_t* s = src.data() + (off * 7 + count) % 64;
        // The streaming flag follows the low bit of the destination offset.
        CheckArena(count, off, [&](uint8_t* d) { kCopyRow[level](s, d, count, off & 1); },
                   [&](uint8_t* d) { std::memcpy(d, s, count); },
                   "level " + std::to_string(level) + " count " + std::to_string(count));
      }
    // Long streamed copies at offsets 0, 8 and 13.
    for (int off : {0, 8, 13})
      CheckArena(70000, off, [&](uint8_t* d) { kCopyRow[level](src.data() + off, d, 70000, 1); },
                 [&](uint8_t* d) { std::memcpy(d, src.data() + off, 70000); }, "long streamed copy");
  }
}

TEST(RowRoutines, MaskedSetAndCopyEveryMemberCountAndOffset) {
  const std::vector<uint8_t> src = RandomBytes(12 * 260, 5);
  const std::vector<uint8_t> value = RandomBytes(12, 6);
  // Masks: random, all zero, all set, and blocks of each (whole-block paths).
  std::vector<uint8_t> random = RandomBytes(260, 7), zeros(260, 0), ones(260, 0xFF), blocks(260);
  // blocks cycles through 16-byte stretches that are all clear, all 1, and random low bits.
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = ((i / 16) % 3 == 0) ? 0 : (i / 16) % 3 == 1 ? 1 : random[i] & 1;
  // random keeps odd bytes as they are and zeroes even ones, so mask values other than 1 and 0xFF
  // must also count as set.
  for (auto& b : random) b = b & 1 ? b : 0;
  const std::vector<uint8_t>* masks[] = {&random, &zeros, &ones, &blocks};
  for (int level = 0; level < kRowLevels; ++level) {
    if (SkipLevel(level)) continue;
    for (const Masked& m : kMasked)
      for (uint32_t count = 0; count <= 200; ++count)
        for (int off = static_cast<int>(count % Stride()); off < 64; off += Stride() * 3)
          for (const auto* mask : masks) {
            const std::string what = "level " + std::to_string(level) + " element " +
                                     std::to_string(m.size) + " count " + std::to_string(count);
            // Shifting the mask by off % 5 makes its reads unaligned.
            const uint8_t* mk = mask->data() + (off % 5);
            // The run is count elements of m.size bytes; only elements whose mask byte is nonzero
            // may change.
            CheckArena(static_cast<size_t>(count) * m.size, off,
                       [&](uint8_t* d) { m.set[level](value.data(), d, count, mk); },
                       [&](uint8_t* d) {
                         for (uint32_t i = 0; i < count; ++i)
                           if (mk[i]) std::memcpy(d + i * m.size, value.data(), m.size);
                       }, "set " + what);
            const uint8_t* s = src.data() + off % 7;
            CheckArena(static_cast<size_t>(count) * m.size, off,
                       [&](uint8_t* d) { m.copy[level](s, d, count, mk); },
                       [&](uint8_t* d) {
                         for (uint32_t i = 0; i < count; ++i)
                           if (mk[i]) std::memcpy(d + i * m.size, s + i * m.size, m.size);
                       }, "copy " + what);
          }
  }
}

TEST(RowRoutines, ChannelAndKeepAlphaCopies) {
  const std::vector<uint8_t> src = RandomBytes(4 * 260 + 64, 11);
  for (int level = 0; level < kRowLevels; ++level) {
    if (SkipLevel(level)) continue;
    for (uint32_t count = 0; count <= 200; ++count)
      for (int off = static_cast<int>(count % Stride()); off < 64; off += Stride()) {
        const std::string what = "level " + std::to_string(level) + " count " + std::to_string(count) +
                                  " offset " + std::to_string(off);
        const uint8_t* s = src.data() + (off * 3 + count) % 64;
        // Byte i goes to d[4 i], so the run spans 4 count - 3 bytes, and the three bytes between
        // written ones must keep their arena values.
        CheckArena(count == 0 ? 0 : 4 * count - 3, off,
                   [&](uint8_t* d) { kToChannel[level](s, d, count); },
                   [&](uint8_t* d) { for (uint32_t i = 0; i < count; ++i) d[4 * i] = s[i]; },
                   "to channel " + what);
        // Every fourth source byte goes to count packed destination bytes.
        CheckArena(count, off, [&](uint8_t* d) { kFromChannel[level](s, d, count); },
                   [&](uint8_t* d) { for (uint32_t i = 0; i < count; ++i) d[i] = s[4 * i]; },
                   "from channel " + what);
        CheckArena(count, off, [&](uint8_t* d) { kKeep8[level](s, d, count); },
                   [&](uint8_t* d) {
                     // count is in bytes: each of the count / 4 whole pixels gets its first three
                     // bytes copied, while its fourth byte and any partial pixel at the end stay
                     // as they were.
                     for (uint32_t p = 0; p < count / 4; ++p) std::memcpy(d + 4 * p, s + 4 * p, 3);
                   }, "keep alpha 8 " + what);
        // For 16-bit pixels count is in 16-bit units: the run is 2 count bytes, and each whole
        // 8-byte pixel gets its first six bytes.
        CheckArena(2 * static_cast<size_t>(count), off,
                   [&](uint8_t* d) {
                     kKeep16[level](reinterpret_cast<const uint16_t*>(s), reinterpret_cast<uint16_t*>(d), count);
                   },
                   [&](uint8_t* d) {
                     for (uint32_t p = 0; p < count / 4; ++p) std::memcpy(d + 8 * p, s + 8 * p, 6);
                   }, "keep alpha 16 " + what);
      }
  }
}

}  // namespace
}  // namespace kf::testing
