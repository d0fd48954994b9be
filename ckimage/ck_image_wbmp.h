// Wireless bitmaps (type 0) and SKA palette pictures.
#pragma once

#include "ckimage/ck_image.h"

class CkImageWBMP : public CkImage {
public:
    CkImageWBMP() : CkImage(CKIMAGE_FORMAT_WBMP) {}
    bool Decode(CkFile* file);
    // Reads one multi-byte integer (7 bits a byte, most significant group
    // first); false when the stream ends before its last byte.
    bool ReadMultiByteInt(CkFile* file, uint32_t& value);
};

class CkImageSKA : public CkImage {
public:
    CkImageSKA() : CkImage(CKIMAGE_FORMAT_SKA) {}
    bool Decode(CkFile* file);
};
