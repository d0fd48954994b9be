// PNG codec. The decode runs under libpng's jump buffer: no object with a
// destructor lives in the function that sets it.
#include "ckimage/ck_image_png.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ckimage/ck_codec_bytes.h"
#include "ckimage/ck_data_bound.h"

// Reads exactly length bytes from the CkFile given as libpng's io pointer; a null file or a short
// read raises png_error, which ends in the long jump back into Decode.
void CkPngReadProc(png_structp png, png_bytep destination, png_size_t length) {
    auto* file = static_cast<CkFile*>(png_get_io_ptr(png));
    if (!file || file->Read(destination, 1, length) != length) png_error(png, "Read Error");
}

// Copies the message into the error pointer (info.lastError here), at most 255 characters plus a
// terminator, so that buffer must hold 256 bytes; it then jumps and never returns to libpng.
void CkPngErrorProc(png_structp png, png_const_charp message) {
    auto* text = static_cast<char*>(png_get_error_ptr(png));
    if (text) {
        std::strncpy(text, message ? message : "", 255);
        text[255] = '\0';
    }
    png_longjmp(png, 1);
}

void CkPngWarningProc(png_structp, png_const_charp) {}

// Widens a packed 2-bit row into 4-bit pixels in place, last pixel first: pixel n reads byte n/4
// and writes byte n/2, so no source byte is overwritten before it is read. Example: width 4, byte
// 0xE4 (pixels 3, 2, 1, 0) becomes 0x32, 0x10.
void CkPngExpand2To4(uint8_t* row, uint32_t width) {
    for (uint32_t n = width; n-- > 0;) {
        const uint8_t value = (row[n * 2 / 8] >> (6 - 2 * (n % 4))) & 3;
        uint8_t& out = row[n / 2];
        out = (n & 1) ? static_cast<uint8_t>((out & 0xF0) | value)
                      : static_cast<uint8_t>((out & 0x0F) | (value << 4));
    }
}

namespace {

// Pixels per metre times 0.0254, rounded to nearest and capped at INT32_MAX; 3780 gives 96.012, so
// 96.
int32_t DpiFromPixelsPerMetre(png_uint_32 ppm) {
    const double dpi = std::floor(ppm * 254.0 / 10000.0 + 0.5);
    return dpi > 2147483647.0 ? INT32_MAX : static_cast<int32_t>(dpi);
}

}  // namespace

// Reads the header, answers a size-only request, checks size and data, creates the picture, then
// sets resolution, palette and transparency before reading rows pass by pass into the bottom-up
// stored rows and alpha plane.
bool CkImagePNG::Decode(CkFile* file) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, info.lastError, CkPngErrorProc, CkPngWarningProc);
    if (!png) return FailDecode("Failed to create PNG structure");
    png_infop pngInfo = png_create_info_struct(png);
    if (!pngInfo) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return FailDecode("Failed to initialize PNG info structure");
    }
    // Volatile because it is assigned after setjmp and read in the jump branch; a plain local
    // could hold a stale value there.
    uint8_t* volatile rowBuffer = nullptr;
    // Every png_error and every explicit png_longjmp lands here; both structs and the row buffer
    // are released, and only the size-only request that set the format returns true.
    if (setjmp(png_jmpbuf(png))) {
        std::free(rowBuffer);
        png_destroy_read_struct(&png, &pngInfo, nullptr);
        // The size-only request ends here too, with its answer.
        return info.escape == -1 && info.format == CKIMAGE_FORMAT_PNG;
    }
    png_set_read_fn(png, file, CkPngReadProc);
    png_set_error_fn(png, info.lastError, CkPngErrorProc, CkPngWarningProc);
    png_read_info(png, pngInfo);

    const png_uint_32 width = png_get_image_width(png, pngInfo);
    const png_uint_32 height = png_get_image_height(png, pngInfo);
    // Escape -1 asks for the size only: width, height and format are stored and the jump branch
    // returns true.
    if (info.escape == -1) {
        header.biWidth = static_cast<int32_t>(width);
        header.biHeight = static_cast<int32_t>(height);
        info.format = CKIMAGE_FORMAT_PNG;
        png_longjmp(png, 1);
    }

    const int colorType = png_get_color_type(png, pngInfo);
    const int bitDepth = png_get_bit_depth(png, pngInfo);
    int channels;
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE:
            channels = 1;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            channels = 2;
            break;
        case PNG_COLOR_TYPE_RGB:
            channels = 3;
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            channels = 4;
            break;
        default:
            StoreLastError("unknown PNG color type");
            png_longjmp(png, 1);
    }
    // A single channel keeps the file's depth, capped at 8, so 16-bit grey is stored as 8; grey
    // with alpha is stored as 8 and every colour type as 24, alpha going to a separate plane.
    const int pixelDepth = bitDepth * png_get_channels(png, pngInfo);
    const uint32_t bits = channels == 1 ? (pixelDepth > 8 ? 8 : pixelDepth) : channels == 2 ? 8 : 24;
    // Deflate gives at most 1032 bytes a byte: a file whose rest could not
    // fill a sixteenth of the filtered rows is refused before they are made.
    const uint64_t filteredRows = CkMulSat((uint64_t{width} * pixelDepth + 7) / 8 + 1, height);
    if (CkWithinMemoryCap(width, height, bits) &&
        !CkDataBacksPicture(uint64_t{width} * height, filteredRows, CkMulSat(CkBytesLeft(file), kCkDeflateExpansion))) {
        StoreLastError(kCkDataTooShort);
        png_longjmp(png, 1);
    }
    if (!Create(width, height, bits, CKIMAGE_FORMAT_PNG)) png_longjmp(png, 1);

    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    // Without a pHYs chunk the zeros stay, so the unknown-unit branch stores 0; that unit carries
    // only a ratio, and values over INT32_MAX become 96.
    png_get_pHYs(png, pngInfo, &resX, &resY, &unit);
    if (unit == PNG_RESOLUTION_UNKNOWN) {
        StoreDpiX(resX > INT32_MAX ? 96 : static_cast<int32_t>(resX));
        StoreDpiY(resY > INT32_MAX ? 96 : static_cast<int32_t>(resY));
    } else if (unit == PNG_RESOLUTION_METER) {
        StoreDpiX(DpiFromPixelsPerMetre(resX));
        StoreDpiY(DpiFromPixelsPerMetre(resY));
    }

    png_colorp plte = nullptr;
    int plteCount = 0;
    if (png_get_PLTE(png, pngInfo, &plte, &plteCount) && plteCount > 0) {
        LoadPaletteTriples(reinterpret_cast<const uint8_t*>(plte), static_cast<uint32_t>(plteCount));
        StoreImportantColors(static_cast<uint32_t>(plteCount));
    } else if (bitDepth == 2) {
        for (uint8_t i = 0; i < 4; ++i) {
            const uint8_t grey = static_cast<uint8_t>(i * 85);
            StorePaletteColor(i, grey, grey, grey, 0);
        }
    } else {
        FillGrayPalette();
    }

    // Transparency: palette entries carry their tRNS alpha (a one-entry
    // chunk too); grey key colours become the transparent index; an RGB key
    // colour is kept and marked in an alpha plane after the rows are read.
    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColor = nullptr;
    png_get_tRNS(png, pngInfo, &transAlpha, &transCount, &transColor);
    // 16-bit key samples keep their high byte to match the 8-bit stored samples.
    const int shift = bitDepth == 16 ? 8 : 0;
    bool rgbKey = false;
    RGBQUAD key{};
    if (transCount >= 1 && colorType == PNG_COLOR_TYPE_PALETTE && transAlpha) {
        RGBQUAD* palette = PaletteEntries();
        const uint32_t used = ColorCount();
        for (uint32_t i = 0; palette && i < used; ++i)
            palette[i].rgbReserved = i < static_cast<uint32_t>(transCount) ? transAlpha[i] : 255;
        info.paletteAlphaOn = true;
        info.nearestValid = false;
    } else if (transCount >= 1 && colorType == PNG_COLOR_TYPE_GRAY && transColor) {
        info.transparentIndex = transColor->gray >> shift;
    } else if (channels == 3 && transColor && png_get_valid(png, pngInfo, PNG_INFO_tRNS)) {
        // The key is kept blue-first, the order in which the stored pixels are compared later.
        key = RGBQUAD{static_cast<uint8_t>(transColor->blue >> shift),
                      static_cast<uint8_t>(transColor->green >> shift),
                      static_cast<uint8_t>(transColor->red >> shift), 0};
        StoreTransparentColor(CkColorWord(key));
        info.transparentIndex = 0;
        rgbKey = true;
    }

    const bool hasAlpha = channels == 2 || channels == 4;
    if (hasAlpha && !NewAlpha()) {
        StoreLastError("CkImage::Create can't allocate memory");
        png_longjmp(png, 1);
    }
    // Colour rows come from libpng blue-first, the stored order.
    if (colorType & PNG_COLOR_MASK_COLOR) png_set_bgr(png);

    if (info.escape != 0) png_longjmp(png, 1);
    const size_t libRowBytes = png_get_rowbytes(png, pngInfo);
    rowBuffer = static_cast<uint8_t*>(std::calloc(1, libRowBytes + 8));
    if (!rowBuffer) {
        StoreLastError("CkImage::Create can't allocate memory");
        png_longjmp(png, 1);
    }
    // Codec option bit 1 records whether the file is interlaced (more than one pass).
    const int passes = png_set_interlace_handling(png);
    const uint32_t option = CodecOption(CKIMAGE_FORMAT_PNG);
    StoreCodecOption(passes > 1 ? (option | 1u) : (option & ~1u), CKIMAGE_FORMAT_PNG);
    // Bytes per sample and per pixel; both are 0 below 8 bits, where only the plain copy path uses
    // the buffer.
    const size_t c = static_cast<size_t>(bitDepth / 8);
    const size_t p = static_cast<size_t>(pixelDepth / 8);
    const size_t copyBytes = libRowBytes < info.rowBytes ? libRowBytes : info.rowBytes;
    const size_t samples = size_t{width} * static_cast<size_t>(channels);
    uint8_t* buffer = rowBuffer;

    for (int pass = 0; pass < passes; ++pass) {
        // Later passes merge new pixels into the buffer passed to png_read_row, so it is first
        // rebuilt in libpng's layout from what is already stored.
        const bool refill = pass > 0;
        for (png_uint_32 y = 0; y < height; ++y) {
            if (info.escape != 0) png_longjmp(png, 1);
            uint8_t* row = RowBits(height - 1 - y);
            if (hasAlpha) {
                uint8_t* alpha = alphaPlane + size_t{height - 1 - y} * width;
                if (refill) {
                    for (size_t x = 0; x < width; ++x) {
                        uint8_t* b = buffer + x * p;
                        if (channels == 2) {
                            b[0] = row[x];
                            b[c] = alpha[x];
                        } else {
                            b[0] = row[3 * x];
                            b[c] = row[3 * x + 1];
                            b[2 * c] = row[3 * x + 2];
                            b[3 * c] = alpha[x];
                        }
                    }
                }
                png_read_row(png, buffer, nullptr);
                for (size_t x = 0; x < width; ++x) {
                    const uint8_t* b = buffer + x * p;
                    if (channels == 2) {
                        row[x] = b[0];
                        alpha[x] = b[c];
                    } else {
                        row[3 * x] = b[0];
                        row[3 * x + 1] = b[c];
                        row[3 * x + 2] = b[2 * c];
                        alpha[x] = b[3 * c];
                    }
                }
                continue;
            }
            if (refill) {
                std::memcpy(buffer, row, copyBytes);
                // Stored 8-bit samples are spread back to every second byte, walking backwards so
                // none is overwritten before it moves.
                if (bitDepth > 8)
                    for (size_t x = samples; x-- > 0;) buffer[x * c] = buffer[x];
            }
            png_read_row(png, buffer, nullptr);
            // Keeps each 16-bit sample's first byte (PNG is big-endian), walking forwards for the
            // same reason.
            if (bitDepth > 8)
                for (size_t x = 0; x < samples; ++x) buffer[x] = buffer[x * c];
            std::memcpy(row, buffer, copyBytes);
            // Only on the last pass: earlier passes are refilled from the row, which must stay in
            // 2-bit layout until then.
            if (bitDepth == 2 && pass == passes - 1) CkPngExpand2To4(row, width);
        }
    }

    std::free(rowBuffer);
    rowBuffer = nullptr;
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &pngInfo, nullptr);

    // With libpng released, pixels exactly matching the key colour get alpha 0; if NewAlpha fails
    // the picture is kept without alpha.
    if (rgbKey && NewAlpha()) {
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = RowBits(y);
            for (uint32_t x = 0; x < width; ++x)
                if (row[3 * x] == key.rgbBlue && row[3 * x + 1] == key.rgbGreen &&
                    row[3 * x + 2] == key.rgbRed)
                    alphaPlane[size_t{y} * width + x] = 0;
        }
    }
    return true;
}
