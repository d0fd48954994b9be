// JBIG1 codec over JBIG-KIT: single-plane pictures as 1-bit images.
#pragma once

#include "ckimage/ck_image.h"

class CkImageJBG : public CkImage {
public:
    CkImageJBG() : CkImage(CKIMAGE_FORMAT_JBG) {}
    bool Decode(CkFile* file);
};
