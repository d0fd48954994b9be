// JPEG 2000 family codec: JP2, JPC, PNM, Sun raster and PGX through the
// layer in ck_jas.h; colour pictures become 24-bit sRGB images, others
// one grey component per frame.
#pragma once

#include "ckimage/ck_image.h"

class CkImageJAS : public CkImage {
public:
    CkImageJAS() : CkImage(CKIMAGE_FORMAT_UNKNOWN) {}
    // `format` is the id a grey or multi-component result is created with.
    bool Decode(CkFile* file, uint32_t format);

private:
    const char* DecodeStream(CkFile* file, uint32_t format, int32_t& detected);
};
