// Windows and OS/2 bitmaps, with or without the file header.
#pragma once

#include "ckimage/ck_image.h"

// The shape every codec class has: it derives from CkImage, is constructed
// with its own format id and adds one decode operation that builds the
// picture in the codec object itself (true) or leaves a message in its
// lastError (false). CkImage::Decode moves an accepted picture out.
class CkImageBMP : public CkImage {
public:
    CkImageBMP() : CkImage(CKIMAGE_FORMAT_BMP) {}
    bool Decode(CkFile* file);
    // headerMasks, when given, receives the red, green, blue and alpha masks
    // of a 124-byte header (offsets 40 to 55), zero for other sizes.
    bool ReadInfoHeader(CkFile* file, BITMAPINFOHEADER& header, uint32_t* headerMasks = nullptr);

private:
    bool DecodeBody(CkFile* file, const char*& message);
    void DecodeRle8(CkFile* file);
    void DecodeRle4(CkFile* file);
};
