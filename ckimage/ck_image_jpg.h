// JPEG codec over libjpeg, with the EXIF reader run before the library.
#pragma once

#include "ckimage/ck_exif.h"
#include "ckimage/ck_image.h"

class CkImageJPG : public CkImage {
public:
    CkImageJPG() : CkImage(CKIMAGE_FORMAT_JPG) {}
    ~CkImageJPG() override;
    CkImageJPG(const CkImageJPG&) = delete;
    CkImageJPG& operator=(const CkImageJPG&) = delete;

    bool Decode(CkFile* file);
    // Reads the EXIF data of the stream at its position and puts it back;
    // answers whether the stream carries an EXIF section.
    bool ReadExif(CkFile* file);

    // Dither mode used under option bit 0x200 (a libjpeg J_DITHER_MODE).
    int ditherMode = 2;  // Floyd-Steinberg

private:
    CkExifReader* exifReader = nullptr;
};
