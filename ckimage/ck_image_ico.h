// Windows icons and cursors: one entry of the directory, a bitmap with an
// AND mask or embedded PNG data.
#pragma once

#include "ckimage/ck_image.h"

class CkImageICO : public CkImage {
public:
    CkImageICO() : CkImage(CKIMAGE_FORMAT_ICO) {}
    bool Decode(CkFile* file);

private:
    // Decodes the PNG data of a 256 x 256 entry through the PNG codec and
    // takes it over; false when it cannot be decoded.
    bool DecodePngEntry(CkFile* file, uint16_t count);
    // Turns the AND mask into transparency.
    void ApplyMask(const uint8_t* mask, uint32_t maskRowBytes, uint16_t bits);
};
