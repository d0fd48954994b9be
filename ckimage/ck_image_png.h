// PNG through libpng: colour types and depths mapped onto the image's
// 1-, 4-, 8- and 24-bit layouts with a separate alpha plane.
#pragma once

#include <png.h>

#include "ckimage/ck_image.h"

class CkImagePNG : public CkImage {
public:
    CkImagePNG() : CkImage(CKIMAGE_FORMAT_PNG) {}
    bool Decode(CkFile* file);
};

// libpng callbacks: reads from the CkFile held as libpng's I/O pointer
// ("Read Error" on a short read); copies an error message into the text
// held as libpng's error pointer and jumps back into the decode; drops
// warnings (they would otherwise go to the host's standard error).
void CkPngReadProc(png_structp png, png_bytep destination, png_size_t length);
void CkPngErrorProc(png_structp png, png_const_charp message);
void CkPngWarningProc(png_structp png, png_const_charp message);
// Widens a row of 2-bit pixels in place to 4-bit pixels.
void CkPngExpand2To4(uint8_t* row, uint32_t width);
