// TIFF codec over libtiff: one page into a 1-, 4-, 8- or 24-bit image.
#pragma once

#include <cstdint>

#include "ckimage/ck_image.h"

struct tiff;

// What libtiff's client procedures reach: the stream and the position the
// TIFF data starts at (offsets in the file count from there).
struct CkTiffClient {
    CkFile* file;
    int32_t base;
};

// Opens a libtiff handle over the client's stream with the codec's client
// procedures and silenced handlers; null when libtiff refuses.
tiff* CkTiffClientOpen(CkTiffClient* client, const char* name, const char* mode);
tiff* CkTiffOpen(CkTiffClient* client, const char* mode);

// Unpacks `count` samples of a packed big-endian bit stream, one byte each.
void CkTiffMoveBits(uint8_t* destination, const uint8_t* source, uint32_t count, uint32_t bits);
// Unpacks `count` palette indices into blue, green, red triples.
void CkTiffMoveBitsPalette(uint8_t* destination, const uint8_t* source, uint32_t count, uint32_t bits,
                           const uint8_t* palette, uint32_t entries);
void CkTiffTileToStrip(uint8_t* destination, const uint8_t* source, uint32_t rows, uint32_t bytes,
                       uint32_t destinationSkip, uint32_t sourceSkip);

class CkImageTIF : public CkImage {
public:
    CkImageTIF() : CkImage(CKIMAGE_FORMAT_TIF) {}
    ~CkImageTIF() override;
    CkImageTIF(const CkImageTIF&) = delete;
    CkImageTIF& operator=(const CkImageTIF&) = delete;

    // A file whose first directory marks it as a DNG is left to the camera
    // RAW codec (false, and LeftToRawCodec() answers true) unless
    // `dngAsTiff` asks for it as the TIFF it also is.
    bool Decode(CkFile* file, bool dngAsTiff = false);
    bool LeftToRawCodec() const { return leftToRawCodec; }

private:
    const char* DecodePage(tiff* handle);

    tiff* handle = nullptr;  // not used by the decode, which has its own
    bool ownsHandle = false;
    uint32_t handleUses = 0;
    bool leftToRawCodec = false;
};
