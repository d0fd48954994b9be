// Truevision TGA: colour-mapped, true-colour and grey, plain or packed.
#pragma once

#include "ckimage/ck_image.h"

// The 18-byte file header, fields as they lie in the file.
struct CkTgaHeader {
    uint8_t idLength;
    uint8_t colorMapType;
    uint8_t imageType;
    uint16_t colorMapFirst;
    uint16_t colorMapLength;
    uint8_t colorMapEntrySize;
    uint16_t xOrigin;
    uint16_t yOrigin;
    uint16_t width;
    uint16_t height;
    uint8_t pixelDepth;
    uint8_t descriptor;
};

class CkImageTGA : public CkImage {
public:
    CkImageTGA() : CkImage(CKIMAGE_FORMAT_TGA) {}
    bool Decode(CkFile* file);
    // Reads count pixels of the file's depth into the row (three bytes a
    // pixel above 8 bits); 32-bit alpha goes to (x0 + i, y).
    void ExpandPlainRow(uint8_t* row, const CkTgaHeader& h, CkFile* file, int count, int y, int x0);
    // Decodes one row of packets; answers the packet byte left over for
    // the next row (255 when none).
    uint8_t ExpandPackedRow(uint8_t* row, const CkTgaHeader& h, CkFile* file, int width, int y,
                            uint8_t leftover);
    void HeaderToHost(CkTgaHeader& h) const;

private:
    // One pixel of the file's depth: blue, green, red, alpha (or an index
    // in the first byte at 8 bits). False on a short read.
    bool ReadPixel(const CkTgaHeader& h, CkFile* file, uint8_t pixel[4]);
};
