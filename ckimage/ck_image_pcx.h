// ZSoft PCX: run-length encoded scan lines of up to four planes.
#pragma once

#include "ckimage/ck_image.h"

// The 128-byte file header, fields as they lie in the file.
struct CkPcxHeader {
    uint8_t manufacturer;
    uint8_t version;
    uint8_t encoding;
    uint8_t bitsPerPixel;
    uint16_t xMin, yMin, xMax, yMax;
    uint16_t hRes, vRes;
    uint8_t colorMap[48];  // 16 entries red, green, blue
    uint8_t reserved;
    uint8_t planes;
    uint16_t bytesPerLine;
    uint16_t paletteInfo;
};

class CkImagePCX : public CkImage {
public:
    CkImagePCX() : CkImage(CKIMAGE_FORMAT_PCX) {}
    bool Decode(CkFile* file);
    void HeaderToHost(CkPcxHeader& h) const;

private:
    bool DecodeBody(CkFile* file, const char*& message);
};

// Combines up to four 1-bit planes into one index a pixel (plane p is bit
// p); false for more than 4 planes or another bit count. Writes
// bytesPerLine x 8 pixels.
bool PCX_PlanesToPixels(uint8_t* pixels, const uint8_t* planeBytes, int bytesPerLine, int planes,
                        int bitsPerPixel);
// Unpacks one plane of 1, 2, 4 or 8 bits into one index a pixel (other bit
// counts write nothing); false for more than one plane.
bool PCX_UnpackPixels(uint8_t* pixels, const uint8_t* packedBytes, int bytesPerLine, int planes,
                      int bitsPerPixel);
