// PSD test fixtures: an in-memory stream behind a psd_io_table that records
// how it is used, and a small writer of PSD files.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "psd/psd.h"

namespace psd_test {

using Bytes = std::vector<uint8_t>;

// Stream over a byte vector. Seeks beyond the end are refused.
struct MemoryStream {
  // The whole file. Reads and seeks work on this vector in place.
  Bytes data;
  // The next byte to read. Seek keeps it within 0 to data.size(), both included.
  int64_t pos = 0;
  // Counts every Seek call, refused ones included.
  int seek_calls = 0;
  // The item count of each Read call, in call order, whatever the call returned.
  std::vector<int32_t> read_requests;

  // The size is narrowed to 32 bits.
  static int32_t Size(void* h) { return static_cast<int32_t>(static_cast<MemoryStream*>(h)->data.size()); }
  // Origin 0 counts from the start, 1 from the current position and any other value from the end.
  // A target before 0 or past the end returns 0 and leaves pos unchanged. For example, with 10
  // bytes at pos 4, Seek(-5, 1) is refused, while Seek(0, 2) succeeds and moves to 10.
  static int32_t Seek(void* h, int32_t offset, int32_t origin) {
    auto* s = static_cast<MemoryStream*>(h);
    ++s->seek_calls;
    int64_t base = origin == 0 ? 0 : origin == 1 ? s->pos : static_cast<int64_t>(s->data.size());
    int64_t target = base + offset;
    if (target < 0 || target > static_cast<int64_t>(s->data.size())) return 0;
    s->pos = target;
    return 1;
  }
  // Copies whole items only and returns how many. For example, with 10 bytes left, size 4 and
  // count 3, it copies 8 bytes, returns 2 and leaves the last 2 bytes unread.
  static int32_t Read(void* h, void* destination, int32_t size, int32_t count) {
    auto* s = static_cast<MemoryStream*>(h);
    s->read_requests.push_back(count);
    int64_t items = std::min<int64_t>(count, (static_cast<int64_t>(s->data.size()) - s->pos) / size);
    // At the end, or when less than one item remains, nothing is copied and pos stays put.
    if (items <= 0) return 0;
    std::memcpy(destination, s->data.data() + s->pos, static_cast<size_t>(items * size));
    s->pos += items * size;
    return static_cast<int32_t>(items);
  }
  // Entries in the order Size, Seek, Read. One static table serves every stream, and the handle
  // selects the stream.
  static constexpr psd_io_table kTable = {Size, Seek, Read};
};

// A document reading from a stream, released at the end of the test.
struct Reader {
  // The document's handle points here, so a Reader must stay at one address while its document is
  // used.
  MemoryStream stream;
  psd_document doc{};

  // The document length comes from the byte count. The tag defaults to loading everything.
  explicit Reader(Bytes bytes, psd_load_tag tag = psd_load_everything) {
    stream.data = std::move(bytes);
    doc.handle = &stream;
    doc.io = &MemoryStream::kTable;
    doc.length = static_cast<int64_t>(stream.data.size());
    doc.load_tag = tag;
  }
  // Releases whatever the document allocated, whether or not Run was called.
  ~Reader() { psd_free_document(&doc); }
  psd_result Run() { return psd_main_loop(&doc); }
};

// Big-endian, low 16 bits only: 0x1234 becomes 0x12, 0x34.
inline void Put16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
// High half first, so 0x01020304 becomes 01 02 03 04.
inline void Put32(Bytes& out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}
inline void PutBytes(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
// Copies exactly four characters, so a shorter key must still point at four readable bytes.
inline void PutKey(Bytes& out, const char* key) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(key[i]));
}

// One image resource block with an empty name.
inline Bytes Resource(uint16_t id, const Bytes& data) {
  // Signature, id, an empty Pascal name padded to two bytes, the data length, and the data itself.
  Bytes out;
  PutKey(out, "8BIM");
  Put16(out, id);
  Put16(out, 0);  // empty name and its pad byte
  Put32(out, static_cast<uint32_t>(data.size()));
  PutBytes(out, data);
  // The data is padded to an even length. The stored length stays the unpadded size: 5 data bytes
  // are stored with length 5 and take 6 bytes.
  if (data.size() & 1) out.push_back(0);
  return out;
}

// PackBits rows: runs of equal bytes as repeat packets, the rest as literals.
inline Bytes PackRow(const uint8_t* row, size_t n) {
  Bytes out;
  size_t i = 0;
  // A run of two or more equal bytes becomes a repeat packet. Otherwise a literal packet runs
  // until the next such run starts. Row {1, 2, 2} becomes {0, 1, 255, 2}.
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 2) {
      // 257 - run read as a signed byte is 1 - run. For example, a run of 3 is written as 254,
      // which is -2.
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    size_t start = i;
    while (i < n && i - start < 128 && !(i + 1 < n && row[i + 1] == row[i])) ++i;
    // A literal header is its length minus one, from 0 to 127.
    out.push_back(static_cast<uint8_t>(i - start - 1));
    out.insert(out.end(), row + start, row + i);
  }
  return out;
}

inline Bytes Deflate(const Bytes& in) {
  // compressBound gives room for the worst case. The buffer is then cut to the size compress
  // reports.
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  Bytes out(size);
  compress(out.data(), &size, in.data(), static_cast<uLong>(in.size()));
  out.resize(size);
  return out;
}

// The writer's file description; planes hold the stored samples of every channel.
struct PsdFile {
  // Defaults describe a 1×1, 8-bit RGB, version 1 file with raw data.
  int32_t width = 1, height = 1, depth = 8, mode = psd_mode_rgb;
  int32_t version = 1;
  // 0 is raw, 1 is PackBits rows with a table of row sizes, 2 is zlib, and 3 is zlib over per-row
  // differences.
  int16_t compression = 0;
  Bytes mode_data;
  Bytes resources;      // concatenated resource blocks
  Bytes layer_section;  // the section's bytes after its length
  // One plane per channel, each RowBytes() × height bytes. Their number becomes the header's
  // channel count.
  std::vector<Bytes> planes;

  // At depth 1, eight pixels share a byte, rounded up: width 5 gives 1 byte. Otherwise width ×
  // depth/8: width 5 at depth 16 gives 10.
  int64_t RowBytes() const { return depth == 1 ? (width + 7) / 8 : int64_t{width} * (depth / 8); }

  Bytes ImageData() const {
    Bytes out;
    Put16(out, static_cast<uint16_t>(compression));
    Bytes all;
    for (const Bytes& p : planes) PutBytes(all, p);
    if (compression == 0) {
      PutBytes(out, all);
    } else if (compression == 1) {
      // Rows of every plane, plane by plane. All their 16-bit sizes are written before any row
      // data.
      std::vector<Bytes> rows;
      for (const Bytes& p : planes) {
        for (int64_t y = 0; y < height; ++y) rows.push_back(PackRow(p.data() + y * RowBytes(), RowBytes()));
      }
      for (const Bytes& r : rows) Put16(out, static_cast<uint32_t>(r.size()));
      for (const Bytes& r : rows) PutBytes(out, r);
    } else if (compression == 2) {
      // Every plane is concatenated and deflated as one stream.
      PutBytes(out, Deflate(all));
    } else if (compression == 3) {
      // Horizontal differences per row, samples of the file's depth.
      Bytes diff = all;
      const int64_t row_bytes = depth == 16 ? 2 * int64_t{width} : width;
      for (size_t row = 0; row < diff.size(); row += row_bytes) {
        // Limits the last row when the data does not fill it.
        const int64_t bytes = std::min<int64_t>(row_bytes, static_cast<int64_t>(diff.size() - row));
        if (depth == 16) {
          for (int64_t k = width - 1; k >= 1; --k) {
            uint8_t* s = &diff[row + 2 * k];
            const uint8_t* p = &all[row + 2 * (k - 1)];
            // The 16-bit difference wraps modulo 65536: 0x0001 after 0x0002 stores 0xFFFF.
            uint16_t v = static_cast<uint16_t>((s[0] << 8 | s[1]) - (p[0] << 8 | p[1]));
            s[0] = static_cast<uint8_t>(v >> 8);
            s[1] = static_cast<uint8_t>(v);
          }
        } else {
          // 8-bit differences wrap the same way: 1 after 3 stores 0xFE.
          for (int64_t k = bytes - 1; k >= 1; --k) diff[row + k] = static_cast<uint8_t>(all[row + k] - all[row + k - 1]);
        }
      }
      PutBytes(out, Deflate(diff));
    }
    return out;
  }

  // Signature, version, six zero bytes, then channel count, height before width, depth and mode.
  // Three length-prefixed sections follow, and the image data comes last with no length.
  Bytes Encode() const {
    Bytes out;
    PutKey(out, "8BPS");
    Put16(out, static_cast<uint32_t>(version));
    out.insert(out.end(), 6, 0);
    Put16(out, static_cast<uint32_t>(planes.size()));
    Put32(out, static_cast<uint32_t>(height));
    Put32(out, static_cast<uint32_t>(width));
    Put16(out, static_cast<uint32_t>(depth));
    Put16(out, static_cast<uint32_t>(mode));
    Put32(out, static_cast<uint32_t>(mode_data.size()));
    PutBytes(out, mode_data);
    Put32(out, static_cast<uint32_t>(resources.size()));
    PutBytes(out, resources);
    Put32(out, static_cast<uint32_t>(layer_section.size()));
    PutBytes(out, layer_section);
    PutBytes(out, ImageData());
    return out;
  }
};

// The header's 26 bytes.
inline Bytes Header(uint16_t version, uint16_t channels, uint32_t height, uint32_t width, uint16_t depth,
                    uint16_t mode) {
  // 4 + 2 + 6 + 2 + 4 + 4 + 2 + 2 = 26 bytes.
  Bytes out;
  PutKey(out, "8BPS");
  Put16(out, version);
  out.insert(out.end(), 6, 0);
  Put16(out, channels);
  Put32(out, height);
  Put32(out, width);
  Put16(out, depth);
  Put16(out, mode);
  return out;
}

}  // namespace psd_test

namespace psd_test {

// One file of the decode matrix with the words and alpha it must give.
struct MatrixCase {
  std::string name;
  PsdFile file;
  // One ARGB word per pixel, in row order.
  std::vector<uint32_t> merged;
  Bytes alpha;  // the first extra channel; empty when the file has none
};

inline uint8_t Sample(const PsdFile& f, size_t plane, int64_t j) {
  // At depth 16, takes the first byte of each big-endian pair, which is the high byte.
  return f.planes[plane][f.depth == 16 ? 2 * j : j];
}

// The pixel word a file's planes stand for (alpha channel of the colour planes included).
inline uint32_t ExpectedWord(const PsdFile& f, size_t colour_channels, int64_t x, int64_t y,
                             const std::vector<uint32_t>& palette) {
  // The pixel's index within each plane, in samples.
  const int64_t j = y * f.width + x;
  auto s = [&](size_t p) { return static_cast<uint32_t>(Sample(f, p, j)); };
  // The colour plane count includes a transparency plane only when it equals `with`, and then the
  // last such plane gives the alpha. RGB with 4 uses s(3); otherwise alpha is 255.
  auto opaque_unless = [&](size_t with) { return colour_channels == with ? s(with - 1) : 255u; };
  auto cmyk = [](uint32_t alpha, uint32_t c, uint32_t m, uint32_t y, uint32_t k) {
    // For example, k = 0 and ink = 0 give 65535 >> 8 = 255, and k = 255 gives 0 whatever the ink.
    auto ch = [k](uint32_t ink) { return (65535 - 256 * k - (255 - k) * ink) >> 8; };
    return alpha << 24 | ch(c) << 16 | ch(m) << 8 | ch(y);
  };
  switch (f.mode) {
    case psd_mode_bitmap: {
      // A set bit means black. Pixel x is bit 0x80 >> (x % 8) of byte x / 8 in a row of (width +
      // 7) / 8 bytes.
      bool black = f.planes[0][y * ((f.width + 7) / 8) + x / 8] & (0x80 >> (x % 8));
      return black ? 0xFF000000u : 0xFFFFFFFFu;
    }
    case psd_mode_grayscale:
    case psd_mode_duotone:
      // Multiplying by 0x010101 copies the grey to all three colour bytes: 0x5A gives 0x5A5A5A.
      return opaque_unless(2) << 24 | s(0) * 0x010101u;
    case psd_mode_indexed:
      // The palette word already carries opaque alpha.
      return palette[s(0)];
    case psd_mode_rgb:
      return opaque_unless(4) << 24 | s(0) << 16 | s(1) << 8 | s(2);
    case psd_mode_cmyk:
      // Stored samples are inverted into ink amounts, so a stored 255 in every plane gives ink 0
      // and white.
      return cmyk(opaque_unless(5), 255 - s(0), 255 - s(1), 255 - s(2), 255 - s(3));
    case psd_mode_multichannel:
      // Three planes use k = 0, and a fourth plane supplies k. Alpha is always 255.
      return cmyk(255, 255 - s(0), 255 - s(1), 255 - s(2), colour_channels == 4 ? 255 - s(3) : 0);
    case psd_mode_lab:
      // L is scaled to 0 to 99 (255 × 100 >> 8 = 99), and a and b are centred by subtracting 128.
      return psd_lab_to_argb(static_cast<int32_t>(opaque_unless(4)), static_cast<int32_t>(s(0) * 100 >> 8),
                             static_cast<int32_t>(s(1)) - 128, static_cast<int32_t>(s(2)) - 128);
    default:
      return 0;
  }
}

// Every colour mode and depth with a conversion, compressions 0 to 3, with a
// transparency plane where the mode has one, and with a named extra channel.
inline std::vector<MatrixCase> DecodeMatrix() {
  struct ModeDepth {
    int32_t mode, depth;
    // `colour` counts the colour planes. `with_transparency` counts them plus the transparency
    // plane.
    size_t colour, with_transparency;  // 0: the mode has no transparency plane
  };
  const ModeDepth kinds[] = {
      {psd_mode_bitmap, 1, 1, 0},       {psd_mode_grayscale, 8, 1, 2},  {psd_mode_grayscale, 16, 1, 2},
      {psd_mode_duotone, 8, 1, 2},      {psd_mode_indexed, 8, 1, 0},    {psd_mode_rgb, 8, 3, 4},
      {psd_mode_rgb, 16, 3, 4},         {psd_mode_cmyk, 8, 4, 5},       {psd_mode_cmyk, 16, 4, 5},
      {psd_mode_multichannel, 8, 3, 4}, {psd_mode_lab, 8, 3, 4},        {psd_mode_lab, 16, 3, 4},
  };
  std::vector<MatrixCase> cases;
  // A fixed seed gives the same planes on every run. Each value is bits 16 to 23 of a linear
  // congruential state.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
  };
  for (const ModeDepth& kind : kinds) {
    for (int16_t compression = 0; compression <= 3; ++compression) {
      // Variant 0 has colour planes only, variant 1 adds the transparency plane, and variant 2
      // adds a named extra channel. That gives 3 variants for the 10 kinds with transparency and 2
      // for the other 2: 34 cases per compression, 136 in all.
      for (int variant = 0; variant < 3; ++variant) {
        if (variant == 1 && kind.with_transparency == 0) continue;
        MatrixCase c;
        PsdFile& f = c.file;
        f.width = 5;
        f.height = 3;
        f.mode = kind.mode;
        f.depth = kind.depth;
        f.compression = compression;
        const size_t colour = variant == 1 ? kind.with_transparency : kind.colour;
        // Variant 2's extra plane comes after the colour planes, so it is planes.back().
        const size_t channels = colour + (variant == 2 ? 1 : 0);
        // For example, RGB at depth 16 gives 10 × 3 = 30 bytes per plane, and bitmap gives 1 × 3 =
        // 3.
        const int64_t plane_bytes = f.RowBytes() * f.height;
        for (size_t p = 0; p < channels; ++p) {
          Bytes plane(static_cast<size_t>(plane_bytes));
          // Runs as well as noise, so PackBits uses both packet kinds.
          for (int64_t i = 0; i < plane_bytes; ++i) plane[i] = (i % 7 < 3) ? 0x5A : next();
          f.planes.push_back(plane);
        }
        std::vector<uint32_t> palette(256);
        if (kind.mode == psd_mode_indexed) {
          // 768 bytes of mode data: 256 red values, then 256 green, then 256 blue, combined into
          // opaque words.
          f.mode_data.resize(768);
          for (size_t i = 0; i < 768; ++i) f.mode_data[i] = next();
          for (size_t i = 0; i < 256; ++i) {
            palette[i] = 0xFF000000u | uint32_t{f.mode_data[i]} << 16 | uint32_t{f.mode_data[256 + i]} << 8 |
                         f.mode_data[512 + i];
          }
        }
        // The extra channel's name as a length byte, 5, followed by "Alpha".
        if (variant == 2) f.resources = Resource(1006, {5, 'A', 'l', 'p', 'h', 'a'});
        for (int64_t y = 0; y < f.height; ++y) {
          // Passing `colour` rather than `channels` keeps the extra channel out of the merged
          // word.
          for (int64_t x = 0; x < f.width; ++x) c.merged.push_back(ExpectedWord(f, colour, x, y, palette));
        }
        if (variant == 2) {
          const Bytes& plane = f.planes.back();
          for (int64_t y = 0; y < f.height; ++y) {
            for (int64_t x = 0; x < f.width; ++x) {
              if (f.depth == 1) {
                // A set bit in a 1-bit extra channel gives alpha 0, and a clear bit gives 255.
                c.alpha.push_back((plane[y * f.RowBytes() + x / 8] & (0x80 >> (x % 8))) ? 0 : 255);
              } else {
                // At depth 16, the high byte of the sample.
                c.alpha.push_back(Sample(f, f.planes.size() - 1, y * f.width + x));
              }
            }
          }
        }
        // Identifies the failing case in test output.
        c.name = "mode " + std::to_string(kind.mode) + " depth " + std::to_string(kind.depth) + " compression " +
                 std::to_string(compression) + " variant " + std::to_string(variant);
        cases.push_back(std::move(c));
      }
    }
  }
  return cases;
}

}  // namespace psd_test
