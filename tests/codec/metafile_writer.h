// Small writers of Windows (placeable) and enhanced metafiles for the
// codec tests: every record is spelled out by the test that needs it.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/codec/bmp_writer.h"

namespace mftest {

using bmptest::Bytes;
using bmptest::Put16;
using bmptest::Put32;

// Packs red into the low byte, then green, then blue in bits 16 to 23, so Rgb(1, 2, 3) is
// 0x030201; Dib24 and the Pen, Brush and EMF colour fields read that layout.
inline uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return r | (g << 8) | (b << 16); }

// A packed 24-bit DIB (info header and bottom-up rows) from top-first
// RGB triples.
inline Bytes Dib24(int width, int height, const std::vector<uint32_t>& topFirstRgb) {
    Bytes out;
    // Info header fields in order: its size 40, width, a positive height (rows stored bottom-up),
    // one plane and 24 bits. The six zero dwords leave compression, image size, resolutions and
    // colour counts at zero, so no colour table follows.
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(width));
    Put32(out, static_cast<uint32_t>(height));
    Put16(out, 1);
    Put16(out, 24);
    for (int i = 0; i < 6; ++i) Put32(out, 0);
    // Each row is padded to a multiple of four bytes: width 5 gives 15 bytes of pixels and a row
    // of 16.
    const int rowBytes = (width * 3 + 3) & ~3;
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            // The vector must hold width * height colours, top row first; the outer loop starts
            // from the last row, so the bottom row is written first.
            const uint32_t c = topFirstRgb[static_cast<size_t>(y * width + x)];
            out.push_back(static_cast<uint8_t>(c >> 16));  // blue
            // After blue, the shifts give green and then red, the byte order of a 24-bit DIB
            // pixel.
            out.push_back(static_cast<uint8_t>(c >> 8));
            out.push_back(static_cast<uint8_t>(c));
        }
        // Zero bytes fill each row up to rowBytes.
        for (int p = width * 3; p < rowBytes; ++p) out.push_back(0);
    }
    return out;
}

// Windows metafile records: 16-bit parameters as the record stores them.
struct Wmf {
    // Records added so far, each with its own header, but without the 18-byte header and the end
    // record that Metafile adds.
    Bytes records;
    // Raised by each Pen, Brush and Font, and written as the header's object count.
    uint16_t objects = 0;
    // Largest record size in 16-bit words. It starts at 3 because the end record that Metafile
    // appends is 3 words.
    uint32_t largest = 3;

    // Each int becomes one 16-bit parameter through Put16, in the order given.
    Wmf& Record(uint16_t function, std::initializer_list<int> words) {
        Bytes params;
        for (int w : words) Put16(params, static_cast<uint32_t>(w));
        return Raw(function, params);
    }
    Wmf& Raw(uint16_t function, const Bytes& params) {
        Bytes p = params;
        // Parameters are padded to whole words. The size counts the 32-bit size field and the
        // 16-bit function as 3 words, so 5 parameter bytes padded to 6 make a 6-word record.
        if (p.size() % 2) p.push_back(0);
        const uint32_t words = 3 + static_cast<uint32_t>(p.size() / 2);
        Put32(records, words);
        Put16(records, function);
        records.insert(records.end(), p.begin(), p.end());
        if (words > largest) largest = words;
        return *this;
    }
    // Common records.
    Wmf& Window(int x, int y, int w, int h) {
        // Both records list their parameters in reverse: the origin takes y before x and the
        // extent takes h before w.
        Record(0x020B, {y, x});
        return Record(0x020C, {h, w});
    }
    Wmf& Pen(int style, int width, uint32_t color) {
        ++objects;
        // Parameters are style, width and a zero, then the colour split into its low and high 16
        // bits.
        return Record(0x02FA, {style, width, 0, static_cast<int>(color & 0xFFFF),
                               static_cast<int>(color >> 16)});
    }
    Wmf& Brush(int style, uint32_t color, int hatch = 0) {
        ++objects;
        // The colour is split into two 16-bit words as in Pen, and the hatch comes last.
        return Record(0x02FC, {style, static_cast<int>(color & 0xFFFF),
                               static_cast<int>(color >> 16), hatch});
    }
    Wmf& Font(int height, const std::string& face) {
        Bytes p;
        Put16(p, static_cast<uint32_t>(height));
        // After the height come three zero words and weight 400, then eight zero bytes and a
        // 32-byte face name. The name is cut to 31 bytes so that at least one zero byte ends it.
        // The parameters total 50 bytes, which makes a 28-word record.
        for (int i = 0; i < 3; ++i) Put16(p, 0);
        Put16(p, 400);
        for (int i = 0; i < 8; ++i) p.push_back(0);
        Bytes name(32, 0);
        std::memcpy(name.data(), face.data(), face.size() < 31 ? face.size() : 31);
        p.insert(p.end(), name.begin(), name.end());
        ++objects;
        return Raw(0x02FB, p);
    }
    Wmf& Select(int index) { return Record(0x012D, {index}); }
    Wmf& Delete(int index) { return Record(0x01F0, {index}); }
    // Corners are written in the reverse of the call's order, bottom first; Ellipse does the same.
    Wmf& Rectangle(int l, int t, int r, int b) { return Record(0x041B, {b, r, t, l}); }
    Wmf& Ellipse(int l, int t, int r, int b) { return Record(0x0418, {b, r, t, l}); }
    Wmf& Poly(uint16_t function, std::initializer_list<int> xy) {
        Bytes p;
        // The point count is half the values given, so an odd last value is written but not
        // counted.
        Put16(p, static_cast<uint32_t>(xy.size() / 2));
        for (int v : xy) Put16(p, static_cast<uint32_t>(v));
        return Raw(function, p);
    }
    Wmf& TextOut(int x, int y, const std::string& text) {
        Bytes p;
        Put16(p, static_cast<uint32_t>(text.size()));
        p.insert(p.end(), text.begin(), text.end());
        // The string is padded to an even length before y and x: "abc" takes 2 + 3 + 1 bytes, and
        // the coordinates follow at byte 6.
        if (p.size() % 2) p.push_back(0);
        Put16(p, static_cast<uint32_t>(y));
        Put16(p, static_cast<uint32_t>(x));
        return Raw(0x0521, p);
    }
    Wmf& StretchDib(int x, int y, int w, int h, int srcW, int srcH, const Bytes& dib) {
        Bytes p;
        // The 32-bit raster operation comes first. The words after it run in reverse: usage 0,
        // source height and width, source origin 0, 0, then destination height, width, y and x.
        // The packed DIB follows them.
        Put32(p, 0x00CC0020);
        for (int v : {0, srcH, srcW, 0, 0, h, w, y, x}) Put16(p, static_cast<uint32_t>(v));
        p.insert(p.end(), dib.begin(), dib.end());
        return Raw(0x0F43, p);
    }

    // The metafile with its 18-byte header and the end record.
    Bytes Metafile() const {
        Bytes out;
        // The 9-word header, the records and the 3-word end record give the file size in words.
        // The record bytes are always even, because Raw pads them.
        const uint32_t words = 9 + static_cast<uint32_t>(records.size() / 2) + 3;
        // Header fields are type 1, header size 9 words, version 0x0300, file size, object count,
        // largest record, and a zero parameter count.
        Put16(out, 1);
        Put16(out, 9);
        Put16(out, 0x0300);
        Put32(out, words);
        Put16(out, objects);
        Put32(out, largest);
        Put16(out, 0);
        out.insert(out.end(), records.begin(), records.end());
        // End record: a size of 3 words and function 0.
        Put32(out, 3);
        Put16(out, 0);
        return out;
    }
};

struct Placeable {
    int left = 0, top = 0, right = 0, bottom = 0;
    // Written into the placeable header; the bounds are given in these units.
    uint32_t unitsPerInch = 96;
    // Written as the header's first dword.
    uint32_t key = 0x9AC6CDD7;
    uint32_t checksumFlip = 0;  // xor-ed into the correct checksum
};

inline Bytes PlaceableHeader(const Placeable& h) {
    Bytes out;
    // The 20 bytes before the checksum are the key, a zero handle, four 16-bit bounds, the units
    // per inch and a zero reserved dword.
    Put32(out, h.key);
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>(h.left));
    Put16(out, static_cast<uint32_t>(h.top));
    Put16(out, static_cast<uint32_t>(h.right));
    Put16(out, static_cast<uint32_t>(h.bottom));
    Put16(out, h.unitsPerInch);
    Put32(out, 0);
    uint16_t sum = 0;
    // The checksum is the XOR of those ten 16-bit words, read low byte first. A non-zero
    // checksumFlip makes the stored value wrong in exactly its set bits.
    for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(out[i] | (out[i + 1] << 8));
    Put16(out, sum ^ h.checksumFlip);
    return out;
}

inline Bytes PlaceableFile(const Placeable& h, const Wmf& wmf) {
    // The 22-byte placeable header goes straight before the metafile's own 18-byte header.
    Bytes out = PlaceableHeader(h);
    Bytes body = wmf.Metafile();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Enhanced metafile records: 32-bit fields after the type and size.
struct Emf {
    Bytes records;
    // Counts records added through Raw; Build writes count + 2, so the header and end records are
    // included.
    uint32_t count = 0;
    // Size of the handle table. It starts at 1 so that slot 0 is never used by Pen or Brush, and a
    // Pen or Brush with index n raises it to n + 1.
    uint16_t handles = 1;

    Emf& Record(uint32_t type, std::initializer_list<int64_t> fields) {
        Bytes p;
        // Each field is stored as 32 bits; int64_t lets both unsigned colours and negative values
        // pass.
        for (int64_t v : fields) Put32(p, static_cast<uint32_t>(v));
        return Raw(type, p);
    }
    Emf& Raw(uint32_t type, const Bytes& payload) {
        Bytes p = payload;
        while (p.size() % 4) p.push_back(0);
        Put32(records, type);
        Put32(records, 8 + static_cast<uint32_t>(p.size()));
        records.insert(records.end(), p.begin(), p.end());
        ++count;
        return *this;
    }
    Emf& Pen(uint32_t index, int style, int width, uint32_t color) {
        if (index >= handles) handles = static_cast<uint16_t>(index + 1);
        // Fields are the handle index, style, width, a zero, and the colour in Rgb layout.
        return Record(38, {index, style, width, 0, color});
    }
    Emf& Brush(uint32_t index, int style, uint32_t color, int hatch = 0) {
        if (index >= handles) handles = static_cast<uint16_t>(index + 1);
        return Record(39, {index, style, color, hatch});
    }
    Emf& Select(uint32_t index) { return Record(37, {index}); }
    Emf& Poly(uint32_t type, std::initializer_list<int> xy) {
        Bytes p;
        for (int i = 0; i < 4; ++i) Put32(p, 0);  // bounds
        Put32(p, static_cast<uint32_t>(xy.size() / 2));
        // Types from 85 up are written with 16-bit coordinates; lower types get 32-bit ones.
        const bool shortPoints = type >= 85;
        for (int v : xy) {
            if (shortPoints)
                Put16(p, static_cast<uint32_t>(v));
            else
                Put32(p, static_cast<uint32_t>(v));
        }
        return Raw(type, p);
    }
    Emf& Xform(uint32_t type, float m11, float m12, float m21, float m22, float dx, float dy,
               int mode = -1) {
        Bytes p;
        for (float f : {m11, m12, m21, m22, dx, dy}) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            Put32(p, bits);
        }
        // The mode is appended only when it is not negative, so one helper serves transform
        // records with and without a mode field.
        if (mode >= 0) Put32(p, static_cast<uint32_t>(mode));
        return Raw(type, p);
    }
    Emf& TextW(int x, int y, const std::u16string& text, uint32_t options = 0) {
        Bytes p;
        for (int i = 0; i < 4; ++i) Put32(p, 0);  // bounds
        Put32(p, 1);                              // graphics mode
        // These two zeros are the scale fields; the reference point follows.
        Put32(p, 0);
        Put32(p, 0);
        Put32(p, static_cast<uint32_t>(x));
        Put32(p, static_cast<uint32_t>(y));
        Put32(p, static_cast<uint32_t>(text.size()));
        Put32(p, 76);  // string right after the fixed part
        Put32(p, options);
        for (int i = 0; i < 4; ++i) Put32(p, 0);  // rectangle
        Put32(p, 0);                              // no advances
        // Characters are written as 16-bit units. The offset 76 is the 8-byte record header plus
        // the 68 payload bytes written before them, and Raw pads an odd count to four bytes.
        for (char16_t c : text) Put16(p, c);
        return Raw(84, p);
    }

    // StretchDIBits with SRCCOPY from a packed DIB (40-byte header, no
    // colour table); the source rectangle counts rows from the bottom.
    Emf& StretchDib(int x, int y, int w, int h, int srcX, int srcY, int srcW, int srcH,
                    const Bytes& dib) {
        Bytes p;
        for (int i = 0; i < 4; ++i) Put32(p, 0);  // bounds
        for (int v : {x, y, srcX, srcY, srcW, srcH}) Put32(p, static_cast<uint32_t>(v));
        Put32(p, 80);  // header right after the fixed part
        // The 80 offset is the 8-byte record header plus the 72 payload bytes before the DIB. The
        // info header is 40 bytes, so the bits start at 80 + 40 = 120 and take the rest of the
        // DIB.
        Put32(p, 40);
        Put32(p, 120);
        Put32(p, static_cast<uint32_t>(dib.size() - 40));
        // Usage 0, then the raster operation and the destination size.
        Put32(p, 0);
        Put32(p, 0x00CC0020);
        Put32(p, static_cast<uint32_t>(w));
        Put32(p, static_cast<uint32_t>(h));
        p.insert(p.end(), dib.begin(), dib.end());
        return Raw(81, p);
    }

    // The metafile: header record with bounds (device pixels, inclusive
    // right and bottom as stored) and a frame in hundredths of a
    // millimetre matching them on a 96-dpi reference device.
    Bytes Build(int left, int top, int right, int bottom) const {
        Bytes out;
        Put32(out, 1);
        // The header record is 108 bytes. The frame converts pixels to hundredths of a millimetre
        // by 2540 / 96 with integer division, so 96 gives 2540 and 10 gives 264.
        Put32(out, 108);
        for (int v : {left, top, right, bottom}) Put32(out, static_cast<uint32_t>(v));
        for (int v : {left, top, right, bottom}) Put32(out, static_cast<uint32_t>(v * 2540 / 96));
        // Signature and version. The byte-count field at offset 48 stays zero until the total is
        // known.
        Put32(out, 0x464D4520);
        Put32(out, 0x10000);
        Put32(out, 0);  // bytes, patched below
        // The record count adds the header and end records to count.
        Put32(out, count + 2);
        Put16(out, handles);
        Put16(out, 0);
        Put32(out, 0);
        Put32(out, 0);
        Put32(out, 0);
        Put32(out, 960);  // device 960 x 960 pixels ...
        Put32(out, 960);
        Put32(out, 254);  // ... over 254 mm: 96 dpi
        Put32(out, 254);
        // Zero pixel-format size, pixel-format offset and OpenGL flag, then the device size in
        // micrometres: 254000 for 254 mm.
        Put32(out, 0);
        Put32(out, 0);
        Put32(out, 0);
        Put32(out, 254000);
        Put32(out, 254000);
        out.insert(out.end(), records.begin(), records.end());
        // End record: type 14, 20 bytes, no palette entries, palette offset 16, and the record
        // size repeated last.
        Put32(out, 14);
        Put32(out, 20);
        Put32(out, 0);
        Put32(out, 16);
        Put32(out, 20);
        const uint32_t total = static_cast<uint32_t>(out.size());
        // The total size is stored low byte first at offset 48, in the field left zero above.
        for (int i = 0; i < 4; ++i) out[48 + i] = static_cast<uint8_t>(total >> (8 * i));
        return out;
    }
};

}  // namespace mftest
