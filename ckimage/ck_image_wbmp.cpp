// WBMP and SKA codecs: two small uncompressed formats.
#include "ckimage/ck_image_wbmp.h"

#include <cstring>

#include "ckimage/ck_codec_bytes.h"
#include "ckimage/ck_data_bound.h"

bool CkImageWBMP::ReadMultiByteInt(CkFile* file, uint32_t& value) {
    value = 0;
    while (!file->Eof()) {
        int c = file->GetC();
        if (c < 0) return false;
        value = (value << 7) | static_cast<uint32_t>(c & 0x7F);
        if (!(c & 0x80)) return true;
    }
    return false;
}

bool CkImageWBMP::Decode(CkFile* file) {
    if (!file) return false;
    uint32_t type = 0, fixedHeader = 0, width = 0, height = 0;
    // WBMP has no signature: the header integers are read as they come,
    // and only the end of the stream and their values decide.
    ReadMultiByteInt(file, type);
    ReadMultiByteInt(file, fixedHeader);
    ReadMultiByteInt(file, width);
    ReadMultiByteInt(file, height);
    if (file->Eof()) return FailDecode("Not a WBMP");
    if (type != 0) return FailDecode("Unsupported WBMP type");
    header.biWidth = static_cast<int32_t>(width);
    header.biHeight = static_cast<int32_t>(height);
    if (header.biWidth < 1 || header.biHeight < 1) return FailDecode("Corrupted WBMP");
    if (info.escape == -1) {
        info.format = CKIMAGE_FORMAT_WBMP;
        return true;
    }
    // A WBMP row has the bit layout of a 1-bit picture row. Rows the file
    // cannot hold are not made: without a signature, any data that starts
    // with two zero bytes reaches this point with sizes read from it.
    const size_t rowLength = (size_t{width} + 7) / 8;
    if (CkWithinMemoryCap(width, height, 1) &&
        !CkDataBacksPicture(uint64_t{width} * height, uint64_t{rowLength} * height, CkBytesLeft(file)))
        return FailDecode(kCkDataTooShort);
    if (!Create(width, height, 1, CKIMAGE_FORMAT_WBMP)) return FailDecode("WBMP Create failed");
    FillGrayPalette();
    for (uint32_t i = 0; i < height; ++i) file->Read(RowBits(height - 1 - i), 1, rowLength);
    return true;
}

bool CkImageSKA::Decode(CkFile* file) {
    if (!file) return false;
    uint8_t head[9];
    if (file->Read(head, 1, sizeof head) != sizeof head) return false;
    const uint32_t width = CkLe16(head);
    const uint32_t height = CkLe16(head + 2);
    if (CkLe32(head + 5) != 0x1000000u || width > 0x7FFF || height > 0x7FFF || head[4] != 3) return false;
    if (info.escape == -1) {
        header.biWidth = static_cast<int32_t>(width);
        header.biHeight = static_cast<int32_t>(height);
        info.format = CKIMAGE_FORMAT_SKA;
        return true;
    }
    // A file that cannot hold its rows is refused as its other faults are,
    // without a message of its own.
    const uint64_t pixels = uint64_t{width} * height;
    if (!CkDataBacksPicture(pixels, 768 + pixels, CkBytesLeft(file))) return false;
    if (!Create(width, height, 8, CKIMAGE_FORMAT_SKA)) return false;
    uint8_t palette[768] = {};
    file->Read(palette, 1, sizeof palette);
    LoadPaletteTriples(palette, 256);
    // The file's rows are not padded: read them in one piece, then move
    // each to its padded place, last row first so nothing is overwritten.
    file->Read(info.pixelRows, 1, size_t{width} * height);
    if (info.rowBytes != width) {
        for (uint32_t y = height; y-- > 1;)
            std::memmove(info.pixelRows + size_t{y} * info.rowBytes, info.pixelRows + size_t{y} * width,
                         width);
    }
    FlipRows(false, true);
    return true;
}
