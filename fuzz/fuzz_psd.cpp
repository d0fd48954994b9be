// libFuzzer target: the PSD reader over a memory stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "psd/psd.h"

namespace {

// Cursor over the fuzz input; pos stays within 0..size, because Seek refuses any target outside
// that range and Read advances it by at most the bytes left.
struct Memory {
  const uint8_t* data;
  int64_t size;
  int64_t pos;
};

int32_t Size(void* h) { return static_cast<int32_t>(static_cast<Memory*>(h)->size); }

// Origin 0 seeks from the start, 1 from pos, and any other value from the end. It returns 0 and
// leaves pos unchanged if the target is out of range.
int32_t Seek(void* h, int32_t offset, int32_t origin) {
  auto* m = static_cast<Memory*>(h);
  int64_t base = origin == 0 ? 0 : origin == 1 ? m->pos : m->size;
  int64_t target = base + offset;
  if (target < 0 || target > m->size) return 0;
  m->pos = target;
  return 1;
}

// Copies whole items only. For example, with 10 bytes left, item_size 4 and count 5, it copies 2
// items (8 bytes) and returns 2.
int32_t Read(void* h, void* destination, int32_t item_size, int32_t count) {
  auto* m = static_cast<Memory*>(h);
  if (item_size <= 0 || count <= 0) return 0;
  int64_t items = std::min<int64_t>(count, (m->size - m->pos) / item_size);
  if (items <= 0) return 0;
  std::memcpy(destination, m->data + m->pos, static_cast<size_t>(items * item_size));
  m->pos += items * item_size;
  return static_cast<int32_t>(items);
}

const psd_io_table kTable = {Size, Seek, Read};

uint32_t BigEndian(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Pictures of many megabytes decode correctly but slowly; keep each run small.
  if (size >= 26) {
    uint64_t pixels = uint64_t{BigEndian(data + 14, 4)} * BigEndian(data + 18, 4);
    uint64_t channels = std::max<uint64_t>(BigEndian(data + 12, 2), 1);
    // A header of 2048 x 2048 with 2 channels passes the pixel limit but fails the channel one:
    // 8388608 > 4194304.
    if (pixels > (uint64_t{1} << 22) || pixels * channels > (uint64_t{1} << 22)) return 0;
  }
  // The cap keeps Size's int32_t cast from overflowing on huge inputs.
  Memory memory{data, static_cast<int64_t>(std::min<size_t>(size, INT32_MAX)), 0};
  psd_document document{};
  document.handle = &memory;
  document.io = &kTable;
  document.length = memory.size;
  psd_main_loop(&document);
  psd_free_document(&document);
  return 0;
}
