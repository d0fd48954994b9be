// Layered (PSD) pictures: the merged picture of the file as a 24-bit
// image, with the first extra channel as its alpha plane.
#pragma once

#include "ckimage/ck_image.h"

class CkImagePSD : public CkImage {
public:
    CkImagePSD() : CkImage(CKIMAGE_FORMAT_PSD) {}
    bool Decode(CkFile* file);
};
