// Channel data decoders: PackBits rows, ZIP, and ZIP with horizontal
// prediction. Each works in memory and never leaves its input or output.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "psd/psd.h"

// counts holds one big-endian 16-bit byte count per row, read as signed, so a count of 0x8000 or
// more is negative and the row takes nothing. Output is clipped to destination_length and input to
// data_length.
void psd_unpack_rows(const uint8_t* counts, int64_t rows, const uint8_t* data, int64_t data_length,
                     uint8_t* destination, int64_t destination_length) {
  int64_t in = 0, out = 0;
  for (int64_t row = 0; row < rows; ++row) {
    int64_t n = static_cast<int16_t>(counts[2 * row] << 8 | counts[2 * row + 1]);
    // Packets continue from where the previous row's last packet ended.
    for (int64_t consumed = 0; consumed < n && in < data_length;) {
      int64_t header = data[in++];
      ++consumed;
      // A header below 128 copies the next header + 1 bytes; one above 128 repeats the next byte
      // 257 - header times (0xFE gives 3 copies); 128 is a no-op.
      if (header < 128) {
        int64_t run = header + 1;
        int64_t copied = std::min({run, data_length - in, destination_length - out});
        if (copied > 0) std::memcpy(destination + out, data + in, static_cast<size_t>(copied));
        out += copied;
        in += std::min(run, data_length - in);
        // consumed counts the input bytes taken for the row: the header plus the literal bytes, or
        // the header plus the repeated byte.
        consumed += run;
      } else if (header > 128) {
        if (in >= data_length) break;
        int64_t run = std::min<int64_t>(257 - header, destination_length - out);
        if (run > 0) std::memset(destination + out, data[in], static_cast<size_t>(run));
        out += run;
        ++in;
        ++consumed;
      }
    }
  }
}

psd_result psd_inflate(const uint8_t* input, int64_t input_length, uint8_t* output, int64_t output_length) {
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  stream.next_in = const_cast<Bytef*>(input);
  // The stream's counters are 32-bit, so both lengths are clamped to 0..UINT32_MAX.
  stream.avail_in = static_cast<uInt>(std::clamp<int64_t>(input_length, 0, UINT32_MAX));
  stream.next_out = output;
  stream.avail_out = static_cast<uInt>(std::clamp<int64_t>(output_length, 0, UINT32_MAX));
  if (inflateInit_(&stream, "1.2.5", static_cast<int>(sizeof stream)) != Z_OK) return psd_status_inflate_failed;
  psd_result result = psd_status_success;
  for (;;) {
    int status = inflate(&stream, Z_PARTIAL_FLUSH);
    if (status == Z_STREAM_END) break;
    if (status != Z_OK) {
      result = psd_status_inflate_failed;
      break;
    }
    // Stops with success once the output is full, even if the stream holds more; a stream that
    // runs out of input before its end gets an error status on the next call and so reports
    // failure.
    if (stream.avail_out == 0) break;
  }
  inflateEnd(&stream);
  return result;
}

// Undoes horizontal delta coding after inflating: each sample after the first in a row becomes
// itself plus the decoded sample before it. row_width counts samples, and a last partial row is
// decoded as far as it goes.
psd_result psd_inflate_predicted(const uint8_t* input, int64_t input_length, uint8_t* output,
                                 int64_t output_length, int32_t row_width, int32_t depth) {
  if (psd_result r = psd_inflate(input, input_length, output, output_length); r != psd_status_success) return r;
  if (row_width <= 0) return psd_status_success;
  if (depth == 16) {
    const int64_t row_bytes = 2 * int64_t{row_width};
    const bool big_endian = psd_host_is_big_endian();
    for (int64_t row = 0; row < output_length; row += row_bytes) {
      uint8_t* p = output + row;
      const int64_t samples = std::min(row_bytes, output_length - row) / 2;
      for (int64_t k = 1; k < samples; ++k) {
        uint8_t* sample = p + 2 * k;
        const uint8_t* previous = sample - 2;
        // On a big-endian host the stored bytes are already in native order and add directly.
        if (big_endian) {
          uint16_t a, b;
          std::memcpy(&a, sample, 2);
          std::memcpy(&b, previous, 2);
          a = static_cast<uint16_t>(a + b);
          std::memcpy(sample, &a, 2);
        } else {
          // Samples are big-endian in the plane: the low bytes add first and their carry goes into
          // the high byte, so previous 0x01FF plus delta 0x0001 gives 0x0200.
          unsigned low = unsigned{sample[1]} + previous[1];
          sample[1] = static_cast<uint8_t>(low);
          sample[0] = static_cast<uint8_t>(sample[0] + previous[0] + (low >> 8));
        }
      }
    }
  } else {
    for (int64_t row = 0; row < output_length; row += row_width) {
      uint8_t* p = output + row;
      const int64_t bytes = std::min<int64_t>(row_width, output_length - row);
      for (int64_t k = 1; k < bytes; ++k) p[k] = static_cast<uint8_t>(p[k] + p[k - 1]);
    }
  }
  return psd_status_success;
}

psd_result psd_decode_channel(int32_t compression, const uint8_t* data, int64_t data_length, uint8_t* plane,
                              int64_t plane_length, int64_t rows, int32_t row_width, int32_t depth) {
  // 0 is raw, 1 PackBits rows, 2 ZIP and 3 ZIP with prediction; anything else is rejected before
  // the plane is touched.
  if (compression < 0 || compression > 3) return psd_status_bad_compression;
  if (plane_length <= 0) return psd_status_success;  // no room: nothing to produce
  switch (compression) {
    case 0: {
      // A short raw channel leaves the rest of its plane cleared.
      const int64_t copied = std::min(data_length, plane_length);
      std::memcpy(plane, data, static_cast<size_t>(copied));
      std::memset(plane + copied, 0, static_cast<size_t>(plane_length - copied));
      return psd_status_success;
    }
    case 1: {
      // The row table takes 2 bytes per row, clipped to the data, so short data yields fewer rows
      // rather than a read past it.
      const int64_t table = std::min(rows * 2, data_length);
      psd_unpack_rows(data, table / 2, data + table, data_length - table, plane, plane_length);
      return psd_status_success;
    }
    case 2:
      return psd_inflate(data, data_length, plane, plane_length);
    default:
      return psd_inflate_predicted(data, data_length, plane, plane_length, row_width, depth);
  }
}

// Keeps the buffer when it is large enough. Otherwise the old contents are released, not copied,
// and a zeroed buffer is made of the largest of need, twice the old capacity capped at
// psd_max_memory, and floor: capacity 1000, need 1500 and floor 4096 give 4096. On failure
// capacity becomes 0 and false is returned.
bool psd_grow_buffer(uint8_t** buffer, int64_t* capacity, int64_t need, int64_t floor) {
  if (need <= *capacity) return true;
  psd_release(*buffer);
  int64_t size = std::max({need, std::min(2 * *capacity, psd_max_memory), floor});
  *buffer = static_cast<uint8_t*>(psd_alloc_zeroed(size));
  *capacity = *buffer ? size : 0;
  return *buffer != nullptr;
}
