// Reader frame: buffered reading and skipping through the document's I/O
// table, the primitive big-endian readers, the section loop and the release
// of a whole document.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "ckimage/stream_layer.h"
#include "psd/psd.h"

namespace {

// Reads and skips up to this many bytes go through the buffer; anything larger goes straight to
// the read or seek procedure.
constexpr int32_t kBufferSize = 4096;
// Largest single request handed to the I/O procedures (their counts are 32-bit).
constexpr int64_t kLargestTransfer = int64_t{1} << 30;

// The buffer is allocated on the first read or skip, with both counts set to zero so it starts
// empty. The answer is false when psd_alloc refuses the 4096 bytes, for instance when
// psd_max_memory is below that.
bool EnsureBuffer(psd_document* document) {
  if (document->buffer) return true;
  document->buffer = static_cast<uint8_t*>(psd_alloc(kBufferSize));
  document->buffer_count = 0;
  document->buffer_pos = 0;
  return document->buffer != nullptr;
}

// One read procedure call, its answer kept within 0..count.
int64_t ReadFromStream(psd_document* document, void* destination, int64_t count) {
  // An item size of 1 makes the answer a byte count. A negative answer becomes 0 and an answer
  // above count is cut to count. Callers pass at most kLargestTransfer or kBufferSize, so the
  // 32-bit cast keeps the value.
  int32_t got = document->io->read(document->handle, destination, 1, static_cast<int32_t>(count));
  return std::clamp<int64_t>(got, 0, count);
}

// Reads past the buffer straight into the destination, in pieces the 32-bit
// procedures can take; stops at the first short piece.
int64_t ReadDirect(psd_document* document, uint8_t* destination, int64_t n) {
  int64_t got = 0;
  while (n > 0) {
    int64_t piece = std::min(n, kLargestTransfer);
    int64_t arrived = ReadFromStream(document, destination + got, piece);
    got += arrived;
    n -= arrived;
    // For example, a 3 GiB request makes pieces of 1 GiB each, and a piece that comes back short
    // ends the loop with the bytes so far.
    if (arrived < piece) break;
  }
  return got;
}

// Seeks forward from the current position; a refused seek is remembered and
// counts nothing, so the position count never runs ahead of the stream.
int64_t SeekForward(psd_document* document, int64_t n) {
  int64_t passed = 0;
  while (n > 0) {
    int64_t piece = std::min(n, kLargestTransfer);
    if (!document->io->seek(document->handle, static_cast<int32_t>(piece), 1)) {
      // psd_main_loop checks this flag after each section and ends the load once it is set.
      document->seek_failed = true;
      break;
    }
    passed += piece;
    n -= piece;
  }
  return passed;
}

int32_t Refill(psd_document* document) {
  // At end of stream the count becomes 0, so callers take the minimum of this and what they still
  // need.
  document->buffer_count = static_cast<int32_t>(ReadFromStream(document, document->buffer, kBufferSize));
  document->buffer_pos = 0;
  return document->buffer_count;
}

// Reads exactly `size` bytes or reports false (the bytes that came still count).
bool ReadExact(psd_document* document, uint8_t* bytes, int64_t size) {
  return psd_buffered_read(document, bytes, size) == size;
}

}  // namespace

void* psd_alloc(int64_t size) {
  // Negative sizes and sizes above psd_max_memory give null without calling the allocator.
  if (size < 0 || size > psd_max_memory) return nullptr;
  return CkMemAlloc(static_cast<int32_t>(size));
}

void* psd_alloc_zeroed(int64_t size) {
  void* block = psd_alloc(size);
  // For a zero size the memset is skipped.
  if (block && size > 0) std::memset(block, 0, static_cast<size_t>(size));
  return block;
}

void psd_free(void* block) {
  if (block) CkMemFree(block);
}

int64_t psd_stream_remaining(const psd_document* document) {
  // The answer is clamped at 0 once more bytes have been consumed than the stream length holds.
  return std::max<int64_t>(0, document->length - document->total);
}

// There are three cases. With 100 bytes buffered and n = 10, the middle branch copies 10. With n =
// 300, the 100 buffered bytes are copied first and a refill gives the other 200. With n = 5000,
// the 100 are copied and the 4900 left are read directly.
int64_t psd_buffered_read(psd_document* document, void* destination, int64_t n) {
  // A null destination or a buffer that cannot be allocated gives 0 and leaves total unchanged.
  if (!destination || !EnsureBuffer(document)) return 0;
  auto* out = static_cast<uint8_t*>(destination);
  int64_t got = 0;
  int64_t rest = document->buffer_count - document->buffer_pos;
  // The buffer is drained up front only when the request covers all of it; a smaller request is
  // served by the middle branch.
  if (rest > 0 && rest <= n) {
    std::memcpy(out, document->buffer + document->buffer_pos, static_cast<size_t>(rest));
    out += rest;
    n -= rest;
    // Marking the buffer empty makes the next call refill from the stream's new position, so bytes
    // are never delivered out of order after a direct read.
    document->buffer_pos = document->buffer_count;
    got = rest;
  }
  if (n > kBufferSize) {
    got += ReadDirect(document, out, n);
  } else if (document->buffer_pos != document->buffer_count) {
    int64_t m = std::min<int64_t>(document->buffer_count - document->buffer_pos, n);
    if (m > 0) {
      std::memcpy(out, document->buffer + document->buffer_pos, static_cast<size_t>(m));
      document->buffer_pos += static_cast<int32_t>(m);
      got += m;
    }
  } else if (n > 0) {
    int64_t m = std::min<int64_t>(Refill(document), n);
    std::memcpy(out, document->buffer, static_cast<size_t>(m));
    document->buffer_pos = static_cast<int32_t>(m);
    got += m;
  }
  // Only delivered bytes are added, so total stays equal to the stream position even after a short
  // read.
  document->total += got;
  return got;
}

// Skipping mirrors psd_buffered_read: it uses the same three cases, with a seek in place of the
// direct read and a refill whose bytes are discarded for small skips.
int64_t psd_skip_bytes(psd_document* document, int64_t n) {
  if (n <= 0 || !EnsureBuffer(document)) return 0;
  int64_t got = 0;
  int64_t rest = document->buffer_count - document->buffer_pos;
  if (rest > 0 && rest <= n) {
    document->buffer_pos = document->buffer_count;
    n -= rest;
    got = rest;
  }
  if (n > kBufferSize) {
    // SeekForward counts only the pieces that were accepted; a refused piece sets seek_failed.
    got += SeekForward(document, n);
  } else if (document->buffer_pos != document->buffer_count) {
    int64_t m = std::min<int64_t>(document->buffer_count - document->buffer_pos, n);
    document->buffer_pos += static_cast<int32_t>(m);
    got += m;
  } else if (n > 0) {
    // At end of stream Refill gives 0, so nothing is counted as skipped.
    int64_t m = std::min<int64_t>(Refill(document), n);
    document->buffer_pos = static_cast<int32_t>(m);
    got += m;
  }
  document->total += got;
  return got;
}

int64_t psd_bytes_left(const psd_document* document) {
  int64_t limit = document->length;
  // A block_end of 0 or less means no block limit applies. For example, with length 1000,
  // block_end 600 and total 550, the answer is 50.
  if (document->block_end > 0) limit = std::min(limit, document->block_end);
  return std::max<int64_t>(0, limit - document->total);
}

void* psd_alloc_array(int64_t count, int64_t size) {
  // Testing by division keeps count * size from overflowing; for example, with size 16 any count
  // above psd_max_memory / 16 is refused.
  if (count < 0 || size <= 0 || count > psd_max_memory / size) return nullptr;
  return psd_alloc_zeroed(count * size);
}

void psd_skip_to(psd_document* document, int64_t start, int64_t length) {
  // Moves forward only. When total is already at or past start + length, the difference is zero or
  // negative and psd_skip_bytes does nothing.
  psd_skip_bytes(document, start + length - document->total);
}

uint8_t psd_read_u8(psd_document* document) {
  uint8_t byte = 0;
  // A failed read gives 0, which looks the same as a stored 0; any bytes that did arrive have
  // still moved total.
  return ReadExact(document, &byte, 1) ? byte : 0;
}

bool psd_read_bool(psd_document* document) { return psd_read_u8(document) != 0; }

uint16_t psd_read_u16(psd_document* document) {
  uint8_t b[2];
  if (!ReadExact(document, b, 2)) return 0;
  // The first byte is the high one: 0x12 0x34 gives 0x1234.
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t psd_read_u32(psd_document* document) {
  uint8_t b[4];
  if (!ReadExact(document, b, 4)) return 0;
  // The uint32_t casts keep the 24-bit shift of b[0] out of signed int. For example, 00 00 01 00
  // gives 256.
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

double psd_read_double(psd_document* document) {
  uint8_t b[8];
  if (!ReadExact(document, b, 8)) return 0.0;
  // The eight bytes are stored high byte first, so on little-endian hosts they are reversed before
  // being copied into the double.
  if (!psd_host_is_big_endian()) std::reverse(b, b + 8);
  double value;
  std::memcpy(&value, b, sizeof value);
  return value;
}

bool psd_host_is_big_endian() {
  // 2: not yet known. Every thread stores the same answer.
  static std::atomic<uint8_t> cache{2};
  // Relaxed ordering is enough here because every thread computes and stores the same value, so a
  // race only repeats the probe.
  uint8_t known = cache.load(std::memory_order_relaxed);
  if (known == 2) {
    const uint16_t probe = 1;
    uint8_t first;
    std::memcpy(&first, &probe, 1);
    // A zero first byte means the host keeps the high byte first, which is big-endian.
    known = first == 0 ? 1 : 0;
    cache.store(known, std::memory_order_relaxed);
  }
  return known == 1;
}

psd_blend_kind psd_blend_key_kind(uint32_t key) {
  static constexpr struct {
    char key[5];
    psd_blend_kind kind;
  } kKeys[] = {
      {"diss", 1},  {"dark", 2},  {"mul ", 3},  {"idiv", 4},  {"lbrn", 5},  {"lite", 6},
      {"scrn", 7},  {"div ", 8},  {"lddg", 9},  {"over", 10}, {"sLit", 11}, {"hLit", 12},
      {"vLit", 13}, {"lLit", 14}, {"pLit", 15}, {"hMix", 16}, {"diff", 17}, {"smud", 18},
      {"hue ", 19}, {"sat ", 20}, {"colr", 21}, {"lum ", 22}, {"pass", 23},
  };
  for (const auto& entry : kKeys) {
    // Each four-character key is packed with its first character in the top byte, giving the same
    // value psd_read_u32 produces from those bytes in the file.
    uint32_t value = uint32_t(uint8_t(entry.key[0])) << 24 | uint32_t(uint8_t(entry.key[1])) << 16 |
                     uint32_t(uint8_t(entry.key[2])) << 8 | uint8_t(entry.key[3]);
    if (value == key) return entry.kind;
  }
  return 0;  // "norm" and every unknown key
}

psd_blend_kind psd_read_blend_key(psd_document* document) {
  return psd_blend_key_kind(psd_read_u32(document));
}

psd_result psd_main_loop(psd_document* document) {
  for (;;) {
    // This is checked on every pass, so a document with no positive length fails before any
    // section is read.
    if (document->length <= 0) return psd_status_short_read;
    psd_result result;
    psd_result renamed;
    switch (document->state) {
      case psd_state_header:
        result = psd_read_header(document);
        renamed = psd_status_header_failed;
        break;
      case psd_state_mode_data:
        result = psd_read_mode_data(document);
        renamed = psd_status_mode_data_failed;
        break;
      case psd_state_resources:
        result = psd_read_resources(document);
        renamed = psd_status_resources_failed;
        break;
      case psd_state_layers:
        result = psd_read_layers_and_masks(document);
        renamed = psd_status_layers_failed;
        break;
      case psd_state_image_data:
        result = psd_read_merged_image(document);
        renamed = psd_status_image_data_failed;
        break;
      case psd_state_done:
        return psd_status_success;
      default:
        return psd_status_bad_state;
    }
    // A plain bad_state from a section is reported as that section's own failure code; every other
    // error is passed through unchanged.
    if (result == psd_status_bad_state) return renamed;
    if (result != psd_status_success) return result;
    // A refused seek leaves the position unknown: nothing after it can be trusted.
    if (document->seek_failed) return psd_status_short_read;
    if (document->state == psd_state_header) {
      // Header-only loads stop after the header. Every other state moves on by state + 1, so the
      // section order is the enum order.
      document->state = document->load_tag == psd_load_header_only ? psd_state_done : psd_state_mode_data;
    } else {
      document->state = static_cast<psd_section_state>(document->state + 1);
    }
  }
}

// The document struct itself is not freed. The buffer counts are reset so that a later read
// allocates a fresh buffer.
psd_result psd_free_document(psd_document* document) {
  if (!document) return psd_status_null_document;
  psd_free_mode_data(document);
  psd_free_resources(document);
  psd_free_layers(document);
  psd_free_merged_image(document);
  psd_free(document->buffer);
  document->buffer = nullptr;
  document->buffer_count = 0;
  document->buffer_pos = 0;
  return psd_status_success;
}

// Standard I/O table over a FILE*.
int32_t psd_stdio_size(void* handle) {
  FILE* file = static_cast<FILE*>(handle);
  // The current position is saved, the end is measured and the position is restored. The seek to
  // the start followed by a relative seek of `position` lands at the same place as an absolute
  // seek.
  long position = std::ftell(file);
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  std::fseek(file, position, SEEK_CUR);
  // An ftell error of -1 stays -1, and sizes above INT32_MAX are capped.
  return static_cast<int32_t>(std::clamp<long>(size, -1, INT32_MAX));
}

namespace {
// fseek answers 0 for success; the table's seek answers nonzero for success.
int32_t StdioSeek(void* handle, int32_t offset, int32_t origin) {
  return std::fseek(static_cast<FILE*>(handle), offset, origin) == 0 ? 1 : 0;
}
int32_t StdioRead(void* handle, void* destination, int32_t item_size, int32_t item_count) {
  // Non-positive sizes return 0 without calling fread.
  if (item_size <= 0 || item_count <= 0) return 0;
  return static_cast<int32_t>(std::fread(destination, static_cast<size_t>(item_size),
                                         static_cast<size_t>(item_count), static_cast<FILE*>(handle)));
}
}  // namespace

// The entries are in table order: size, seek, read.
const psd_io_table psd_stdio_io = {psd_stdio_size, StdioSeek, StdioRead};
