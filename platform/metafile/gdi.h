// Graphics stand-in for the metafile codec: the few device-context
// operations it needs to turn a Windows or enhanced metafile into pixels.
// The "screen" is a 24-bit device of 96 dots per inch on both axes; bitmaps
// are rasterised with cairo. Types live in their own namespace so they never
// meet the codec library's bitmap structures of the same names.
#pragma once

#include <cstdint>

namespace kfgdi {

struct DeviceContext;
struct Bitmap;
struct Metafile;
using HDC = DeviceContext*;
using HBITMAP = Bitmap*;
using HENHMETAFILE = Metafile*;
using COLORREF = uint32_t;  // 0x00BBGGRR

struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct SIZEL {
    int32_t cx;
    int32_t cy;
};

// Picture description of a Windows metafile: mapping mode and extents in
// hundredths of a millimetre.
struct METAFILEPICT {
    int32_t mm;
    int32_t xExt;
    int32_t yExt;
};

// The first 108 bytes of an enhanced metafile, as stored.
struct ENHMETAHEADER {
    uint32_t iType;
    uint32_t nSize;
    RECT rclBounds;  // device units, inclusive
    RECT rclFrame;   // hundredths of a millimetre, inclusive
    uint32_t dSignature;
    uint32_t nVersion;
    uint32_t nBytes;
    uint32_t nRecords;
    uint16_t nHandles;
    uint16_t sReserved;
    uint32_t nDescription;
    uint32_t offDescription;
    uint32_t nPalEntries;
    SIZEL szlDevice;
    SIZEL szlMillimeters;
    uint32_t cbPixelFormat;
    uint32_t offPixelFormat;
    uint32_t bOpenGL;
    SIZEL szlMicrometers;
};
static_assert(sizeof(ENHMETAHEADER) == 108);

struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

inline constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"

// GetDeviceCaps indices.
inline constexpr int BITSPIXEL = 12;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
// Mapping modes.
inline constexpr int MM_TEXT = 1;
inline constexpr int MM_ANISOTROPIC = 8;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr uint32_t ETO_OPAQUE = 2;
inline constexpr uint32_t DIB_RGB_COLORS = 0;

// The screen's context (the window argument is ignored: there is only the
// screen). Null when the stand-in cannot make one.
HDC GetDC(void* window);
int ReleaseDC(void* window, HDC dc);
int GetDeviceCaps(HDC dc, int index);

// Metafile handles. The bytes are copied; the handle owns them.
HENHMETAFILE SetWinMetaFileBits(uint32_t size, const uint8_t* bytes, HDC reference,
                                const METAFILEPICT* picture);
HENHMETAFILE SetEnhMetaFileBits(uint32_t size, const uint8_t* bytes);
// Copies min(size, 108) bytes of the header; answers the bytes copied (the
// header size when `header` is null), 0 on failure.
uint32_t GetEnhMetaFileHeader(HENHMETAFILE metafile, uint32_t size, ENHMETAHEADER* header);
int DeleteEnhMetaFile(HENHMETAFILE metafile);

// Off-screen drawing.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HDC CreateCompatibleDC(HDC dc);
HBITMAP SelectObject(HDC dc, HBITMAP bitmap);  // the previously selected bitmap
int DeleteObject(HBITMAP bitmap);
int DeleteDC(HDC dc);
COLORREF GetSysColor(int index);
COLORREF SetBkColor(HDC dc, COLORREF color);
// Only the opaque fill of `rect` with the background colour is supported;
// text given here is not drawn.
int ExtTextOutW(HDC dc, int x, int y, uint32_t options, const RECT* rect, const wchar_t* text,
                uint32_t count, const int* dx);
// Draws the metafile stretched into `rect` on the bitmap selected into dc.
int PlayEnhMetaFile(HDC dc, HENHMETAFILE metafile, const RECT* rect);
// Copies `lines` rows from `start` (0 = bottom row) of the bitmap into
// `bits`, in the format `info` describes (24 or 32 bits, uncompressed,
// bottom-up for a positive height). Answers the rows copied. The bitmap
// must not be selected into a context.
int GetDIBits(HDC dc, HBITMAP bitmap, uint32_t start, uint32_t lines, void* bits,
              const BITMAPINFOHEADER* info, uint32_t usage);

}  // namespace kfgdi
