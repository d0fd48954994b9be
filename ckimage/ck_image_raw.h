// Camera RAW files (DNG), decoded by the camera RAW decoder in raw/.
#pragma once

#include "ckimage/ck_image.h"

class CkImageRAW : public CkImage {
public:
    CkImageRAW() : CkImage(CKIMAGE_FORMAT_RAW) {}
    bool Decode(CkFile* file);
};
