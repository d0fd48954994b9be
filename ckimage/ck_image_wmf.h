// Windows (placeable) and enhanced metafiles, rendered through the
// graphics stand-in into a 24-bit picture.
#pragma once

#include <cstdint>

#include "ckimage/ck_image.h"
#include "platform/metafile/gdi.h"

// The 22-byte header in front of a placeable Windows metafile.
struct CkPlaceableHeader {
    uint32_t key;
    uint16_t handle;
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
    uint16_t unitsPerInch;
    uint32_t reserved;
    uint16_t checksum;
};

class CkImageWMF : public CkImage {
public:
    CkImageWMF() : CkImage(CKIMAGE_FORMAT_WMF) {}
    // Width and height 0 select the metafile's natural size.
    bool Decode(CkFile* file, int width, int height);

    // Parses and checks the 22 stored bytes (key, checksum, units per inch).
    static bool CheckPlaceableHeader(const uint8_t* bytes, CkPlaceableHeader& header);
    kfgdi::HENHMETAFILE ReadPlaceableMetafile(CkFile* file, CkPlaceableHeader& header,
                                              kfgdi::HDC screen);
    kfgdi::HENHMETAFILE ReadEnhancedMetafile(CkFile* file, kfgdi::ENHMETAHEADER& header);
    static void CapSize(int& width, int& height);
};
