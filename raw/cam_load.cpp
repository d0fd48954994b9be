// Raw data loaders of DNG files: uncompressed samples of 8 to 16 bits and
// lossless JPEG, each in strips or tiles.
#include <cstdlib>
#include <cstring>

#include "raw/cam_raw.h"

namespace {

// File offset of strip or tile `index`.
int64_t TileOffset(cam_raw_context* c, uint32_t index) {
    const cam_raw_layout& l = c->layout;
    // Offset entries of type 3 are 2 bytes each; all other types are 4 bytes.
    uint32_t size = l.offsets_type == 3 ? 2 : 4;
    uint8_t b[4];
    // The entry sits at offsets_pos + index * size; for example, index 5 with 4-byte entries is 20
    // bytes in.
    if (!cam_seek(c, int64_t{l.offsets_pos} + int64_t{index} * size) || !cam_read(c, b, size))
        cam_fatal(c, "Unexpected end of file\n");
    return size == 2 ? cam_get2(c, b) : cam_get4(c, b);
}

// Puts one raw sample into the image: through the linearisation curve, at
// its filter colour (halved images: into the 2 x 2 block's entry).
void StoreSample(cam_raw_context* c, uint32_t row, uint32_t col, uint32_t sample, uint32_t value) {
    // Samples beyond the image, such as tile padding, are dropped.
    if (row >= c->height || col >= c->width) return;
    // Values past the end of the curve use its last entry: with 4096 entries, a value of 5000
    // reads entry 4095.
    if (c->linear_table) value = c->linear_table[value < c->linear_count ? value : c->linear_count - 1];
    int h = c->halving;
    // With halving 1, row 5 and column 7 go to entry 2 * out_width + 3.
    size_t index = size_t{row >> h} * c->out_width + (col >> h);
    // With a filter pattern the colour comes from the position and the sample index is ignored;
    // without one the sample index picks the channel, and indexes from 4 up are dropped.
    int color = c->filters ? cam_fc(c, static_cast<int>(row), static_cast<int>(col)) : static_cast<int>(sample);
    if (color < 4) c->image[index][color] = static_cast<uint16_t>(value);
}

// Calls fn(tile index, first row, first column) for every strip or tile.
template <class Fn>
void ForEachTile(cam_raw_context* c, Fn fn) {
    const cam_raw_layout& l = c->layout;
    // The counts round up: a width of 1000 in tiles of 256 gives 4 across.
    uint32_t across = (l.width + l.tile_width - 1) / l.tile_width;
    uint32_t down = (l.height + l.tile_length - 1) / l.tile_length;
    for (uint32_t ty = 0; ty < down; ++ty)
        for (uint32_t tx = 0; tx < across; ++tx) {
            // Tiles are visited in row-major order, matching the order of the offset table.
            uint32_t index = ty * across + tx;
            if (!cam_seek(c, TileOffset(c, index))) cam_fatal(c, "Corrupt data near tile %u\n", index);
            fn(ty * l.tile_length, tx * l.tile_width);
        }
}

// ---- lossless JPEG -------------------------------------------------------------

struct HuffTable {
    // Per code length l, mincode is the first code, maxcode the last code or -1 when there are
    // none, and valptr the index in values of the first symbol of that length. maxcode[17] stops
    // the search.
    bool defined = false;
    int32_t maxcode[18];
    int32_t valptr[17];
    int32_t mincode[17];
    uint8_t values[256];
};

int NextByte(cam_raw_context* c) {
    int b = c->io->getc(c->handle);
    if (b < 0) cam_fatal(c, "Unexpected end of file\n");
    return b;
}

void ResetBits(cam_raw_context* c) {
    c->bit_buffer = 0;
    c->bit_count = 0;
    c->bit_zero_after_marker = 0;
}

// Next bit of the entropy-coded data; a marker ends the data (zeros follow).
uint32_t GetBit(cam_raw_context* c) {
    // Bits are taken a byte at a time. A 0xFF followed by 0x00 is a data byte of 0xFF. Any other
    // byte after 0xFF is a marker: from then on zero bytes are supplied without reading further.
    if (c->bit_count == 0) {
        int b = 0;
        if (!c->bit_zero_after_marker) {
            b = NextByte(c);
            if (b == 0xFF) {
                int next = NextByte(c);
                if (next != 0) {
                    c->bit_zero_after_marker = 1;
                    b = 0;
                }
            }
        }
        c->bit_buffer = static_cast<uint32_t>(b);
        c->bit_count = 8;
    }
    --c->bit_count;
    // Bits are returned most significant first.
    return c->bit_buffer >> c->bit_count & 1;
}

uint32_t GetBits(cam_raw_context* c, int n) {
    uint32_t v = 0;
    while (n-- > 0) v = v << 1 | GetBit(c);
    return v;
}

int DecodeDiff(cam_raw_context* c, const HuffTable& t) {
    int32_t code = static_cast<int32_t>(GetBit(c));
    int length = 1;
    // The code grows a bit at a time until it is no larger than the last code of its length.
    while (length <= 16 && code > t.maxcode[length]) {
        code = code << 1 | static_cast<int32_t>(GetBit(c));
        ++length;
    }
    if (length > 16) cam_fatal(c, "Corrupt data in the lossless JPEG stream\n");
    int index = t.valptr[length] + code - t.mincode[length];
    if (index < 0 || index > 255) cam_fatal(c, "Corrupt data in the lossless JPEG stream\n");
    int ssss = t.values[index];
    if (ssss == 0) return 0;
    if (ssss == 16) return 32768;
    if (ssss > 16) cam_fatal(c, "Corrupt data in the lossless JPEG stream\n");
    int bits = static_cast<int>(GetBits(c, ssss));
    // Values below half the range are negative. With ssss 3, bits 2 gives 2 - 7 = -5, so 0 to 3
    // map to -7 to -4.
    if (bits < (1 << (ssss - 1))) bits -= (1 << ssss) - 1;
    return bits;
}

void ReadHuffTables(cam_raw_context* c, int length, HuffTable* tables) {
    while (length > 0) {
        int id = NextByte(c);
        // The low nibble picks one of four tables; the high nibble is ignored.
        if ((id & 15) > 3) cam_fatal(c, "Corrupt Huffman table\n");
        HuffTable& t = tables[id & 15];
        uint8_t counts[17];
        int total = 0;
        for (int i = 1; i <= 16; ++i) total += counts[i] = static_cast<uint8_t>(NextByte(c));
        if (total > 256) cam_fatal(c, "Corrupt Huffman table\n");
        for (int i = 0; i < total; ++i) t.values[i] = static_cast<uint8_t>(NextByte(c));
        int32_t code = 0, k = 0;
        // Codes are assigned canonically. With no 1-bit codes and three 2-bit codes, the 2-bit
        // codes are 0 to 2 and the 3-bit codes start at 6.
        for (int l = 1; l <= 16; ++l) {
            t.valptr[l] = k;
            t.mincode[l] = code;
            code += counts[l];
            k += counts[l];
            t.maxcode[l] = counts[l] ? code - 1 : -1;
            code <<= 1;
        }
        t.maxcode[17] = INT32_MAX;
        t.defined = true;
        // Each table takes its id byte, the 16 counts and its symbols out of the segment length.
        length -= 17 + total;
    }
}

// Decodes the lossless JPEG stream at the current position into the tile
// whose top-left pixel is (row0, col0).
void DecodeLjpegTile(cam_raw_context* c, uint32_t row0, uint32_t col0) {
    const cam_raw_layout& l = c->layout;
    // The tables are local, so each tile's stream must carry its own table segment.
    HuffTable tables[4];
    if (NextByte(c) != 0xFF || NextByte(c) != 0xD8) cam_fatal(c, "Not a lossless JPEG stream\n");
    int precision = 0, jwidth = 0, jheight = 0, comps = 0, predictor = 1, transform = 0;
    int table_of[4] = {};
    bool frame = false;
    for (;;) {
        int mark = NextByte(c);
        if (mark != 0xFF) cam_fatal(c, "Corrupt data in the lossless JPEG stream\n");
        int code = NextByte(c);
        // Repeated 0xFF fill bytes are passed over.
        if (code == 0xFF) continue;
        if (code == 0xD9) cam_fatal(c, "Lossless JPEG stream without a scan\n");
        int length = NextByte(c) << 8;
        length |= NextByte(c);
        // The stored length includes its own two bytes.
        length -= 2;
        if (length < 0) cam_fatal(c, "Corrupt data in the lossless JPEG stream\n");
        if (code == 0xC4) {
            ReadHuffTables(c, length, tables);
        } else if (code == 0xC3) {
            precision = NextByte(c);
            jheight = NextByte(c) << 8;
            jheight |= NextByte(c);
            jwidth = NextByte(c) << 8;
            jwidth |= NextByte(c);
            comps = NextByte(c);
            if (comps < 1 || comps > 4 || precision < 2 || precision > 16 || length != 6 + comps * 3)
                cam_fatal(c, "Unsupported lossless JPEG frame\n");
            // Component identifiers and sampling factors are read and ignored.
            for (int i = 0; i < comps * 3; ++i) NextByte(c);
            frame = true;
        } else if (code == 0xDA) {
            int n = NextByte(c);
            if (!frame || n != comps || length != 4 + n * 2) cam_fatal(c, "Unsupported lossless JPEG scan\n");
            for (int i = 0; i < n; ++i) {
                NextByte(c);
                // The high nibble of each component's table byte, masked to 0 to 3, selects its
                // table.
                table_of[i] = NextByte(c) >> 4 & 3;
                if (!tables[table_of[i]].defined) cam_fatal(c, "Lossless JPEG scan without its table\n");
            }
            // The first byte sets the predictor, the next is ignored, and the low nibble of the
            // third is the point transform.
            predictor = NextByte(c);
            NextByte(c);
            transform = NextByte(c) & 15;
            if (predictor < 1 || predictor > 7 || transform >= precision)
                cam_fatal(c, "Unsupported lossless JPEG scan\n");
            break;
        } else if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
            cam_fatal(c, "Unsupported JPEG process\n");
        } else if (code == 0xDD) {
            cam_fatal(c, "Unsupported lossless JPEG restart interval\n");
        } else {
            // Unrecognised segments are skipped by their length.
            for (int i = 0; i < length; ++i) NextByte(c);
        }
    }
    // Rows of the previous and current JPEG row, comps samples a column.
    size_t line = size_t(jwidth) * comps;
    // The buffer is zero-filled, so the first row's "above" values read as 0 before any row is
    // decoded.
    cam_block<int32_t[]> block(static_cast<int32_t*>(calloc(line * 2 + 1, sizeof(int32_t))));
    int32_t* rows = block.get();
    cam_out_of_memory(c, rows, "cam_load_dng_ljpeg()");
    int32_t* prev = rows;
    int32_t* cur = rows + line;
    ResetBits(c);
    // The first sample is predicted as half the range: precision 16 with no transform gives 32768.
    const int32_t initial = 1 << (precision - transform - 1);
    const uint64_t tile_samples = uint64_t{l.tile_width} * l.tile_length * l.samples;
    uint64_t sample = 0;
    for (int jr = 0; jr < jheight; ++jr) {
        for (int jc = 0; jc < jwidth; ++jc)
            for (int k = 0; k < comps; ++k) {
                size_t at = size_t(jc) * comps + k;
                // For the same component, a is the sample to the left, b the one above and cc the
                // one above-left.
                int32_t a = jc ? cur[at - comps] : 0, b = prev[at], cc = jc ? prev[at - comps] : 0;
                int32_t pred;
                // The first row always predicts from the left and the first column from above,
                // whatever predictor the scan names.
                if (jr == 0 && jc == 0)
                    pred = initial;
                else if (jr == 0)
                    pred = a;
                else if (jc == 0)
                    pred = b;
                else
                    switch (predictor) {
                        case 1: pred = a; break;
                        case 2: pred = b; break;
                        case 3: pred = cc; break;
                        case 4: pred = a + b - cc; break;
                        case 5: pred = a + ((b - cc) >> 1); break;
                        case 6: pred = b + ((a - cc) >> 1); break;
                        default: pred = (a + b) >> 1; break;
                    }
                // The sum wraps to 16 bits, so the 32768 difference works for any prediction.
                int32_t value = (pred + DecodeDiff(c, tables[table_of[k]])) & 0xFFFF;
                cur[at] = value;
                // Samples past the tile's capacity are decoded to keep the bit stream in step, but
                // are not stored.
                if (sample < tile_samples) {
                    // A sample index maps to a pixel and then to a row and column in the tile.
                    // With tile width 256 and 2 samples per pixel, sample 600 is pixel 300, which
                    // is row 1, column 44, sample 0.
                    uint64_t pixel = sample / l.samples;
                    StoreSample(c, row0 + static_cast<uint32_t>(pixel / l.tile_width),
                                col0 + static_cast<uint32_t>(pixel % l.tile_width),
                                static_cast<uint32_t>(sample % l.samples),
                                static_cast<uint32_t>(value) << transform & 0xFFFF);
                }
                ++sample;
            }
        // The rows are swapped so that the row just decoded becomes "above" for the next.
        int32_t* t = prev;
        prev = cur;
        cur = t;
    }
}

}  // namespace

void cam_load_dng_uncompressed(cam_raw_context* c) {
    const cam_raw_layout& l = c->layout;
    const uint64_t row_samples = uint64_t{l.tile_width} * l.samples;
    // Rows are padded to whole bytes. A tile width of 256 with 3 samples of 12 bits gives 9216
    // bits, which is 1152 bytes.
    const size_t row_bytes = static_cast<size_t>((row_samples * l.bits + 7) / 8);
    // A zero row size still allocates one byte so the buffer is not null.
    cam_block<uint8_t[]> block(static_cast<uint8_t*>(malloc(row_bytes ? row_bytes : 1)));
    uint8_t* buffer = block.get();
    cam_out_of_memory(c, buffer, "cam_load_dng_uncompressed()");
    ForEachTile(c, [&](uint32_t row0, uint32_t col0) {
        // Rows below the image bottom are not read, so a tile that crosses the bottom edge
        // contributes only its rows inside the image.
        for (uint32_t r = 0; r < l.tile_length && row0 + r < l.height; ++r) {
            if (!cam_read(c, buffer, row_bytes)) cam_fatal(c, "Unexpected end of file\n");
            // 16-bit samples follow the file's byte order; other depths
            // are packed most significant bit first.
            uint64_t bitpos = 0;
            for (uint64_t s = 0; s < row_samples; ++s) {
                uint32_t v;
                if (l.bits == 16) {
                    v = cam_get2(c, buffer + s * 2);
                } else if (l.bits == 8) {
                    v = buffer[s];
                } else {
                    v = 0;
                    // Bits are gathered most significant first across byte edges; for example, two
                    // 12-bit samples share three bytes.
                    for (uint32_t b = 0; b < l.bits; ++b, ++bitpos)
                        v = v << 1 | (buffer[bitpos >> 3] >> (7 - (bitpos & 7)) & 1);
                }
                StoreSample(c, row0 + r, col0 + static_cast<uint32_t>(s / l.samples),
                            static_cast<uint32_t>(s % l.samples), v);
            }
        }
    });
}

void cam_load_dng_ljpeg(cam_raw_context* c) {
    // Each strip or tile is a complete lossless JPEG stream starting at its own offset.
    ForEachTile(c, [&](uint32_t row0, uint32_t col0) { DecodeLjpegTile(c, row0, col0); });
}
