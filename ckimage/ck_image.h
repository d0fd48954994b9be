// The decoded picture of the codec library: a device-independent bitmap of
// 1, 4, 8 or 24 bits per pixel, rows stored bottom row first, with an
// optional palette, alpha plane, selection mask and frames. Every codec
// class derives from CkImage and fills itself through these operations.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>

#include "ckimage/ck_file.h"
#include "ckimage/exif_info.h"

// Bitmap structures in the layout picture files store them. They live in
// their own namespace so they never meet the platform layer's types of the
// same names; CkImage re-exports them as member types.
namespace ckbitmap {

struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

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
static_assert(sizeof(RGBQUAD) == 4);

}  // namespace ckbitmap

// Format ids of pictures (the `format` field and the format argument of
// CkImage::Decode). Id 17 is not used.
enum CkImageFormat : uint32_t {
    CKIMAGE_FORMAT_UNKNOWN = 0,  // detect by trial
    CKIMAGE_FORMAT_BMP = 1,
    CKIMAGE_FORMAT_GIF = 2,
    CKIMAGE_FORMAT_JPG = 3,
    CKIMAGE_FORMAT_PNG = 4,
    CKIMAGE_FORMAT_ICO = 5,
    CKIMAGE_FORMAT_TIF = 6,
    CKIMAGE_FORMAT_TGA = 7,
    CKIMAGE_FORMAT_PCX = 8,
    CKIMAGE_FORMAT_WBMP = 9,
    CKIMAGE_FORMAT_WMF = 10,
    CKIMAGE_FORMAT_JP2 = 11,
    CKIMAGE_FORMAT_JPC = 12,
    CKIMAGE_FORMAT_PGX = 13,
    CKIMAGE_FORMAT_PNM = 14,
    CKIMAGE_FORMAT_RAS = 15,
    CKIMAGE_FORMAT_JBG = 16,
    CKIMAGE_FORMAT_SKA = 18,
    CKIMAGE_FORMAT_RAW = 19,
    CKIMAGE_FORMAT_PSD = 20,
};

// A double converted to int32, saturated at the type's range (NaN gives 0):
// resolutions and similar values from files may be anything.
inline int32_t CkSaturateInt32(double value) {
    if (!(value == value)) return 0;
    if (value <= -2147483648.0) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(value);
}

// Largest picture CkImage::Create accepts, in bytes of pixel data.
inline constexpr float CKIMAGE_MAX_MEMORY = 1.5e9f;

class CkImage;

// A spare pixel block handed from one picture to the next, for a caller that
// decodes picture after picture (a frame composer): a picture that uses the
// cache takes the spare block for its pixels when it is large enough, and
// leaves its own block there when it frees it, so large pictures do not
// fault fresh pages in every time. Not shared between threads.
class CkBlockCache {
public:
    CkBlockCache() = default;
    CkBlockCache(const CkBlockCache&) = delete;
    CkBlockCache& operator=(const CkBlockCache&) = delete;
    ~CkBlockCache() { Clear(); }

    // The spare block when it holds at least `bytes` (its size in
    // *capacity), null otherwise; the cache is then empty.
    uint8_t* Take(size_t bytes, size_t* capacity);
    // Keeps the larger of the spare block and this one; frees the other.
    void Give(uint8_t* block, size_t capacity);
    void Clear();

private:
    uint8_t* spare = nullptr;
    size_t spareBytes = 0;
};

// Settings travelling between the caller and the decoders, the picture's
// format and the text of the last failure. Copied as one block.
struct CkInfoRecord {
    uint32_t rowBytes;
    uint8_t* pixelRows;          // first stored (bottom) row inside dibBlock
    CkImage* ghostOwner;         // non-null: buffers shared with that image
    CkImage* parentImage;
    uint32_t format;
    char lastError[256];
    int32_t progress;
    int32_t escape;              // -1: header only; other non-zero: cancel
    int32_t transparentIndex;    // -1: none
    ckbitmap::RGBQUAD transparentColor;
    float jpegQuality;
    uint8_t jpegScale;
    int32_t frameIndex;
    int32_t frameCount;
    uint32_t frameDelay;
    int32_t dpiX;
    int32_t dpiY;
    ckbitmap::RECT selectionBox;
    uint8_t alphaMax;
    bool paletteAlphaOn;
    bool drawEnabled;
    int32_t offsetX;
    int32_t offsetY;
    uint32_t codecOptions[20];
    ckbitmap::RGBQUAD nearestColor;
    uint8_t nearestIndex;
    bool nearestValid;
    int32_t layerCount;
    uint32_t layerFlags;
    uint8_t disposal;
    bool allFrames;
    bool littleEndianHost;
    tag_ExifInfo exifInfo;
    uint64_t exportLimit;        // 0: none; see CkImage::StoreExportLimit
};

class CkImage {
public:
    using RGBQUAD = ckbitmap::RGBQUAD;
    using RECT = ckbitmap::RECT;
    using BITMAPINFOHEADER = ckbitmap::BITMAPINFOHEADER;

    explicit CkImage(uint32_t format = CKIMAGE_FORMAT_UNKNOWN);
    CkImage(uint32_t width, uint32_t height, uint32_t bits, uint32_t format);
    CkImage(const CkImage& source, bool copyPixels = true, bool copySelection = true,
            bool copyAlpha = true);
    CkImage& operator=(const CkImage&) = delete;
    virtual ~CkImage();

    // ---- life cycle -------------------------------------------------------
    void ResetState(uint32_t format);
    // Allocates a cleared picture; null (with lastError) on failure.
    uint8_t* Create(uint32_t width, uint32_t height, uint32_t bits, uint32_t format);
    // Whether a picture of this size may be decoded, asked from a decoder's
    // header before any pixel work: the picture block Create would make
    // plus `sideBytes` of buffers the decode needs beside it stay within
    // CKIMAGE_MAX_MEMORY, and its 32-bit export within the export limit.
    // False with lastError set otherwise.
    bool CheckDecodeSize(uint64_t width, uint64_t height, uint32_t bits, uint64_t sideBytes = 0);
    bool FreeData();
    bool FreeFrames();
    void InheritSettings(const CkImage& source);
    bool TakeOver(CkImage& source, bool takeFrames);
    void CopyFrom(const CkImage& source, bool copyPixels, bool copySelection, bool copyAlpha);
    void ShareFrom(CkImage* source);
    // Appends an owned frame to frameList (multi-frame decoders); false
    // without memory (the frame is then not taken).
    bool AppendFrame(CkImage* frame);
    CkImage* Frame(int32_t index) const;
    int32_t StoredFrames() const { return frameListSize; }

    // Pixel blocks come from and go back to `cache` (null: the heap only);
    // the cache must outlive the picture and every codec object it makes.
    void UseBlockCache(CkBlockCache* cache) { blockCache = cache; }
    CkBlockCache* BlockCache() const { return blockCache; }

    // ---- decode and export -----------------------------------------------
    bool Decode(CkFile* file, uint32_t format);
    bool Decode(uint8_t* buffer, uint32_t size, uint32_t format);
    bool ExportBGRA(uint8_t* destination, int32_t stride);

    // ---- accessors ----------------------------------------------------------
    uint32_t Width() const { return static_cast<uint32_t>(header.biWidth); }
    uint32_t Height() const { return static_cast<uint32_t>(header.biHeight); }
    uint16_t BitsPerPixel() const { return header.biBitCount; }
    uint32_t RowBytes() const { return info.rowBytes; }
    uint32_t ColorCount() const { return header.biClrUsed; }
    bool HasPalette() const { return header.biClrUsed != 0; }
    uint8_t* DibHeader() const { return dibBlock; }
    uint32_t DibSize() const;
    uint8_t* RowBits(uint32_t y) const;
    bool Contains(int64_t x, int64_t y) const;
    uint32_t Format() const { return info.format; }
    bool StoreFormat(uint32_t format);
    const char* LastError() const { return info.lastError; }
    // Copies at most 255 characters into lastError.
    void StoreLastError(const char* text);
    int32_t TransparentIndex() const { return info.transparentIndex; }
    void StoreTransparentIndex(int32_t index);
    RGBQUAD TransparentColor() const;
    void StoreTransparentColor(uint32_t colorWord);
    int32_t JpegQualityRounded() const;
    uint8_t JpegScale() const { return info.jpegScale; }
    int32_t DpiX() const { return info.dpiX; }
    int32_t DpiY() const { return info.dpiY; }
    void StoreDpiX(int32_t dpi);
    void StoreDpiY(int32_t dpi);
    int32_t Escape() const { return info.escape; }
    void StoreEscape(int32_t value) { info.escape = value; }
    void StoreDisposal(uint8_t value) { info.disposal = value; }
    void StoreAllFrames(bool value) { info.allFrames = value; }
    // Largest 32-bit export (width x height x 4 bytes) the caller will make;
    // larger pictures are refused from their headers. 0: no limit.
    void StoreExportLimit(uint64_t bytes) { info.exportLimit = bytes; }
    uint32_t CodecOption(uint32_t format) const;
    bool StoreCodecOption(uint32_t option, uint32_t format);
    tag_ExifInfo* GetExifInfo() { return &info.exifInfo; }
    static uint32_t FormatIndex(uint32_t format);
    uint32_t HostOrder32(uint32_t value) const;
    uint16_t HostOrder16(uint16_t value) const;
    void HeaderToHost(BITMAPINFOHEADER& h) const;
    const BITMAPINFOHEADER& Header() const { return header; }
    // The information record, for callers that set decode options
    // (alphaMax, paletteAlphaOn, escape, frameIndex...) or read results.
    CkInfoRecord& Info() { return info; }
    const CkInfoRecord& Info() const { return info; }
    uint8_t* AlphaPlane() const { return alphaPlane; }
    uint8_t* SelectionMask() const { return selectionMask; }

    // ---- pixel access -------------------------------------------------------
    // Raw operations assume a DIB block and 0 <= x < width, 0 <= y < height.
    uint8_t RawPixelIndex(int32_t x, int32_t y) const;
    uint8_t PixelIndex(int32_t x, int32_t y) const;
    RGBQUAD RawPixelColor(int32_t x, int32_t y, bool withAlpha) const;
    RGBQUAD PixelColor(int32_t x, int32_t y, bool withAlpha) const;
    uint8_t* RawPixelPointer(int32_t x, int32_t y) const;
    void RawSetPixelIndex(int32_t x, int32_t y, uint8_t index);
    void StorePixelIndex(int32_t x, int32_t y, uint8_t index);
    void RawSetPixelColor(int32_t x, int32_t y, RGBQUAD color, bool withAlpha);
    void StorePixelColor(int32_t x, int32_t y, RGBQUAD color, bool withAlpha);
    void StorePixelColorRef(int32_t x, int32_t y, uint32_t colorRef);
    static RGBQUAD QuadFromColorRef(uint32_t colorRef);
    void FillPixels(uint8_t value);

    // ---- palette -------------------------------------------------------------
    RGBQUAD* PaletteEntries() const;
    uint32_t PaletteBytes() const { return header.biClrUsed * 4u; }
    RGBQUAD PaletteColor(uint8_t index) const;
    void StorePaletteColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue,
                           uint8_t alpha = 0);
    void LoadPalette(const RGBQUAD* entries, uint32_t count = 256);
    void LoadPaletteTriples(const uint8_t* triples, uint32_t count);
    void LoadPaletteChannels(uint32_t count, const uint8_t* red, const uint8_t* green,
                             const uint8_t* blue);
    void FillGrayPalette();
    bool HasGrayPalette() const;
    void StoreImportantColors(uint32_t count);
    uint8_t NearestPaletteIndex(RGBQUAD color);
    void SwapRedBlue(uint8_t* buffer, int32_t length) const;

    // ---- alpha plane ---------------------------------------------------------
    bool HasAlpha() const { return alphaPlane != nullptr; }
    bool NewAlpha();
    void DropAlpha();
    uint8_t RawAlpha(int32_t x, int32_t y) const;
    void StoreAlpha(int32_t x, int32_t y, uint8_t value);
    void InvertAlpha();
    bool FlipAlphaRows();
    bool ReverseAlphaColumns();
    bool CopyAlphaFrom(const CkImage& source);
    bool PaletteHasAlpha() const;

    // ---- selection mask ------------------------------------------------------
    bool HasSelection() const { return selectionMask != nullptr; }
    bool NewSelection();
    bool DropSelection();
    uint8_t RawSelectionValue(int32_t x, int32_t y) const;
    bool RawSelected(int32_t x, int32_t y) const;
    void StoreSelectionValue(int32_t x, int32_t y, uint8_t value);
    bool FlipSelectionRows();
    bool ReverseSelectionColumns();
    bool CopySelectionFrom(const CkImage& source);

    // ---- whole-picture transforms ---------------------------------------------
    bool FlipRows(bool withSelection, bool withAlpha);
    bool ReverseColumns(bool withSelection, bool withAlpha);
    bool InvertColors();
    bool RaiseDepth(uint32_t bits);
    bool TurnLeft(CkImage* target = nullptr);
    bool TurnRight(CkImage* target = nullptr);
    // Converts 16- or 32-bit source pixels into this picture's 24-bit rows
    // (in place for 16 bits); each mask's field is read where it lies and
    // widened or narrowed to 8 bits. False, with nothing written, for other
    // bit counts, a picture that is not 24-bit, or masks that select none
    // of the pixel's bits.
    bool BitfieldsToRgb(const uint8_t* source, uint32_t redMask, uint32_t greenMask,
                        uint32_t blueMask, uint8_t bits);

protected:
    // Ends a codec's decode on a failure: a non-empty message goes into
    // lastError (an empty one keeps the text already there, e.g. that of
    // a failed Create). Always false, also for a header-only request.
    bool FailDecode(const char* message);
    // Plane size in bytes (width x height), 0 without a picture.
    size_t PlaneSize() const;
    // Create without clearing the pixel rows, for a codec that writes every
    // byte of every row (padding included) before it answers success.
    uint8_t* CreateUncleared(uint32_t width, uint32_t height, uint32_t bits, uint32_t format);

    uint8_t* dibBlock = nullptr;
    BITMAPINFOHEADER header{};
    CkInfoRecord info{};
    uint8_t* selectionMask = nullptr;
    uint8_t* alphaPlane = nullptr;
    CkImage** layerList = nullptr;
    CkImage** frameList = nullptr;

private:
    bool Turn(CkImage* target, bool left);
    void ClearBufferPointers();
    uint8_t* CreateBlock(uint32_t width, uint32_t height, uint32_t bits, uint32_t format,
                         bool cleared);
    void ReleaseDibBlock();

    CkBlockCache* blockCache = nullptr;
    size_t dibBytes = 0;  // size of the owned dibBlock allocation

    // Entries allocated in layerList and frameList; kept apart from the
    // record's counts, which a record copy may change.
    int32_t layerListSize = 0;
    int32_t frameListSize = 0;
};
