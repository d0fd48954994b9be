// TGA codec.
#include "ckimage/ck_image_tga.h"

#include <initializer_list>

#include "ckimage/ck_codec_bytes.h"
#include "ckimage/ck_data_bound.h"

namespace {

// The header's 16-bit fields are little-endian at offsets 3, 5, 8, 10, 12 and 14: width bytes 0x80
// 0x02 give 640.
void ParseHeader(const uint8_t raw[18], CkTgaHeader& h) {
    h.idLength = raw[0];
    h.colorMapType = raw[1];
    h.imageType = raw[2];
    h.colorMapFirst = CkLe16(raw + 3);
    h.colorMapLength = CkLe16(raw + 5);
    h.colorMapEntrySize = raw[7];
    h.xOrigin = CkLe16(raw + 8);
    h.yOrigin = CkLe16(raw + 10);
    h.width = CkLe16(raw + 12);
    h.height = CkLe16(raw + 14);
    h.pixelDepth = raw[16];
    h.descriptor = raw[17];
}

}  // namespace

void CkImageTGA::HeaderToHost(CkTgaHeader& h) const {
    // The fields are assembled little-endian already; the host-order pass
    // is kept for the record's byte-order setting.
    if (info.littleEndianHost) return;
    for (uint16_t* f : {&h.colorMapFirst, &h.colorMapLength, &h.xOrigin, &h.yOrigin, &h.width, &h.height})
        *f = HostOrder16(*f);
}

bool CkImageTGA::ReadPixel(const CkTgaHeader& h, CkFile* file, uint8_t pixel[4]) {
    uint8_t raw[4] = {};
    switch (h.pixelDepth) {
        case 8:
            if (file->Read(raw, 1, 1) != 1) return false;
            pixel[0] = raw[0];
            return true;
        case 15:
        case 16: {
            if (file->Read(raw, 1, 2) != 2) return false;
            const uint32_t w = CkLe16(raw);
            // Each channel has five bits, blue lowest, and each is moved to the top of its byte:
            // 0x001F gives blue 0xF8, green and red 0. The top bit is dropped.
            pixel[0] = static_cast<uint8_t>((w << 3) & 0xF8);
            pixel[1] = static_cast<uint8_t>((w >> 2) & 0xF8);
            pixel[2] = static_cast<uint8_t>((w >> 7) & 0xF8);
            return true;
        }
        case 24:
            if (file->Read(pixel, 1, 3) != 3) return false;
            return true;
        // This branch handles depth 32, the only other depth Decode lets through.
        default:
            if (file->Read(pixel, 1, 4) != 4) return false;
            return true;
    }
}

void CkImageTGA::ExpandPlainRow(uint8_t* row, const CkTgaHeader& h, CkFile* file, int count, int y, int x0) {
    // 8-bit rows are read whole and unchecked. Deeper rows stop at the first short read, leaving
    // the rest of the row as it was.
    if (h.pixelDepth == 8) {
        file->Read(row, 1, static_cast<size_t>(count));
        return;
    }
    for (int i = 0; i < count; ++i) {
        uint8_t pixel[4] = {};
        if (!ReadPixel(h, file, pixel)) return;
        row[3 * i] = pixel[0];
        row[3 * i + 1] = pixel[1];
        row[3 * i + 2] = pixel[2];
        if (h.pixelDepth == 32) StoreAlpha(x0 + i, y, pixel[3]);
    }
}

uint8_t CkImageTGA::ExpandPackedRow(uint8_t* row, const CkTgaHeader& h, CkFile* file, int width, int y,
                                    uint8_t leftover) {
    const int step = h.pixelDepth == 8 ? 1 : 3;
    int x = 0;
    while (x < width) {
        int r;
        if (leftover != 255) {
            r = leftover;
            leftover = 255;
        } else {
            r = file->GetC();
            // The end of the data ends the row; the next row's end-of-file
            // test then fails the decode.
            if (r < 0) return 255;
        }
        int count;
        // Header bytes 128-255 start a run of r - 127 copies of one pixel (1 to 128); lower bytes
        // start a raw packet of r + 1 pixels.
        if (r >= 128) {
            count = r - 127;
            int rewind = -1;
            // A run crossing the row end leaves its remainder as a new run header. With width 100,
            // x 90 and header 200 (73 pixels), the leftover is 190, a run of 63 on the next row. A
            // leftover is at most 254, so 255 can mark none.
            if (x + count > width) {
                leftover = static_cast<uint8_t>(128 + (count - (width - x) - 1));
                // This is where the run's pixel value starts, and the file is sent back there
                // after the read.
                rewind = file->Tell();
                count = width - x;
            }
            uint8_t pixel[4] = {};
            ReadPixel(h, file, pixel);
            for (int k = 0; k < count; ++k) {
                uint8_t* p = row + k * step;
                p[0] = pixel[0];
                if (step == 3) {
                    p[1] = pixel[1];
                    p[2] = pixel[2];
                }
                if (h.pixelDepth == 32) StoreAlpha(x + k, y, pixel[3]);
            }
            // The rest of the run continues the next row with the same
            // value: read it again there.
            if (rewind >= 0) file->Seek(rewind, 0);
        } else {
            count = r + 1;
            // A raw packet's remaining pixels follow in the file, so only their count carries
            // over: 10 pixels at x 95 of 100 leave 4, read as 5 on the next row.
            if (x + count > width) {
                leftover = static_cast<uint8_t>(count - (width - x) - 1);
                count = width - x;
            }
            ExpandPlainRow(row, h, file, count, y, x);
        }
        row += count * step;
        x += count;
    }
    return leftover;
}

bool CkImageTGA::Decode(CkFile* file) {
    if (!file) return false;
    uint8_t raw[18];
    // Fewer than 18 bytes cannot hold the header.
    if (file->Read(raw, 1, sizeof raw) != sizeof raw) return FailDecode("Not a TGA");
    CkTgaHeader h;
    ParseHeader(raw, h);
    HeaderToHost(h);

    bool packed;
    if (h.imageType >= 1 && h.imageType <= 3)
        packed = false;
    else if (h.imageType >= 9 && h.imageType <= 11)
        packed = true;
    else
        return FailDecode("Unknown TGA image type");

    const uint8_t depth = h.pixelDepth;
    // The map limit keeps the 256-entry buffer below large enough; depths outside these five have
    // no pixel reader.
    if (h.width == 0 || h.height == 0 || h.colorMapLength > 256 ||
        (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32))
        return FailDecode("bad TGA header");

    // On a size-only request the dimensions and format are recorded without making the picture.
    if (info.escape == -1) {
        header.biWidth = h.width;
        header.biHeight = h.height;
        info.format = CKIMAGE_FORMAT_TGA;
        return true;
    }

    // A file that cannot hold a sixteenth of its pixels (a packet of 128
    // at best) is refused before the picture is made.
    const uint64_t pixels = uint64_t{h.width} * h.height;
    // A pixel's byte count rounds up, so 15 bits take 2. With 1000 bytes left at 24 bits, plain
    // data backs 333 pixels and packed data 250 packets of 128, which is 32000.
    const uint64_t pixelBytes = (depth + 7u) / 8u;
    const uint64_t held = CkBytesLeft(file);
    if (!CkDataBacksPicture(pixels, pixels, packed ? CkMulSat(held / (1 + pixelBytes), 128) : held / pixelBytes))
        return FailDecode(kCkDataTooShort);
    // The image ID field lies between the header and the colour map.
    CkSkipForward(file, h.idLength);
    // Create's result is judged by dibBlock after the alpha plane is asked for.
    Create(h.width, h.height, depth, CKIMAGE_FORMAT_TGA);
    if (depth == 32) NewAlpha();
    if (!dibBlock) return FailDecode("TGA Create failed");
    if (info.escape != 0) return FailDecode("Cancelled");

    // Entries are read as three bytes each, whatever colorMapEntrySize says, and passed with their
    // bytes in reverse order; a short read leaves zeros.
    if (h.colorMapType != 0) {
        uint8_t map[256 * 3] = {};
        file->Read(map, 3, h.colorMapLength);
        for (int i = 0; i < h.colorMapLength; ++i)
            StorePaletteColor(static_cast<uint8_t>(i), map[3 * i + 2], map[3 * i + 1], map[3 * i]);
    }
    // Grey types get the grey palette over any map read above.
    if (h.imageType == 3 || h.imageType == 11) FillGrayPalette();

    // Descriptor bit 0x20 means the file's first row is the top one, so file row i goes to picture
    // row height - 1 - i.
    const bool topFirst = (h.descriptor & 0x20) != 0;
    uint8_t leftover = 255;
    for (int i = 0; i < h.height; ++i) {
        if (info.escape != 0) return FailDecode("Cancelled");
        if (file->Eof()) return FailDecode("corrupted TGA");
        const int target = topFirst ? h.height - 1 - i : i;
        uint8_t* row = RowBits(static_cast<uint32_t>(target));
        // Alpha is stored at file row i, not at the target row; FlipAlphaRows below moves it for
        // top-first files.
        if (packed)
            leftover = ExpandPackedRow(row, h, file, h.width, i, leftover);
        else
            ExpandPlainRow(row, h, file, h.width, i, 0);
    }

    // Bit 0x10 marks rows stored right to left.
    if (h.descriptor & 0x10) ReverseColumns(false, true);
    if (topFirst && depth == 32) FlipAlphaRows();
    return true;
}
