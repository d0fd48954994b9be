// CkImage life cycle, record handling and trivial accessors.
#include "ckimage/ck_image.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Starts empty, with no pixels, default settings and the given format.
CkImage::CkImage(uint32_t format) { ResetState(format); }

CkImage::CkImage(uint32_t width, uint32_t height, uint32_t bits, uint32_t format) {
    // Settings are reset with an unknown format, and Create stores the real one; a zero side
    // leaves the image empty with an error text.
    ResetState(CKIMAGE_FORMAT_UNKNOWN);
    Create(width, height, bits, format);
}

// Resetting first gives CopyFrom's FreeData only null pointers, so nothing of the source is freed.
CkImage::CkImage(const CkImage& source, bool copyPixels, bool copySelection, bool copyAlpha) {
    ResetState(source.info.format);
    CopyFrom(source, copyPixels, copySelection, copyAlpha);
}

CkImage::~CkImage() {
    // Both calls refuse on a shared view (ghostOwner set), so buffers shared with another image
    // are left to their owner.
    FreeFrames();
    FreeData();
}

// Forgets every buffer pointer without freeing; used on fresh objects and on a TakeOver source
// whose buffers now belong elsewhere.
void CkImage::ClearBufferPointers() {
    dibBlock = nullptr;
    dibBytes = 0;
    selectionMask = nullptr;
    alphaPlane = nullptr;
    layerList = nullptr;
    frameList = nullptr;
    layerListSize = 0;
    frameListSize = 0;
}

void CkImage::ResetState(uint32_t format) {
    ClearBufferPointers();
    std::memset(&header, 0, sizeof header);
    std::memset(&info, 0, sizeof info);
    info.format = format;
    // Defaults: JPEG quality 90, alpha maximum 255, no transparent index (-1), JPEG scale 1 and 96
    // dpi on both axes.
    info.jpegQuality = 90.0f;
    info.alphaMax = 255;
    info.transparentIndex = -1;
    info.drawEnabled = true;
    info.jpegScale = 1;
    // These also fill the header's pixels-per-metre fields; dibBlock is null here, so only the
    // header changes.
    StoreDpiX(96);
    StoreDpiY(96);
    info.littleEndianHost = true;
}

void CkImage::StoreLastError(const char* text) {
    if (!text) text = "";
    // Longer texts are cut to the buffer size less one, and the explicit terminator covers the
    // case where strncpy wrote none.
    std::strncpy(info.lastError, text, sizeof info.lastError - 1);
    info.lastError[sizeof info.lastError - 1] = '\0';
}

uint8_t* CkBlockCache::Take(size_t bytes, size_t* capacity) {
    // The single spare block is handed out only if it holds at least `bytes`. The caller takes
    // ownership and learns the real capacity, so a later Give returns the block whole.
    if (!spare || spareBytes < bytes) return nullptr;
    uint8_t* block = spare;
    *capacity = spareBytes;
    spare = nullptr;
    spareBytes = 0;
    return block;
}

void CkBlockCache::Give(uint8_t* block, size_t capacity) {
    if (!block) return;
    // Keeps the larger block: a block no bigger than the current spare is freed; otherwise the old
    // spare is freed and replaced.
    if (spare && spareBytes >= capacity) {
        std::free(block);
        return;
    }
    std::free(spare);
    spare = block;
    spareBytes = capacity;
}

void CkBlockCache::Clear() {
    std::free(spare);
    spare = nullptr;
    spareBytes = 0;
}

void CkImage::ReleaseDibBlock() {
    // With a cache, the block is recycled at its full capacity, which may exceed the current
    // image's size.
    if (blockCache && dibBlock) blockCache->Give(dibBlock, dibBytes);
    else std::free(dibBlock);
    dibBlock = nullptr;
    dibBytes = 0;
}

uint8_t* CkImage::Create(uint32_t width, uint32_t height, uint32_t bits, uint32_t format) {
    return CreateBlock(width, height, bits, format, true);
}

uint8_t* CkImage::CreateUncleared(uint32_t width, uint32_t height, uint32_t bits,
                                  uint32_t format) {
    return CreateBlock(width, height, bits, format, false);
}

uint8_t* CkImage::CreateBlock(uint32_t width, uint32_t height, uint32_t bits, uint32_t format,
                              bool cleared) {
    // FreeData refuses on a shared view, so Create never replaces buffers another image owns.
    if (!FreeData()) return nullptr;
    if (width == 0 || height == 0) {
        StoreLastError("CkImage::Create : width and height must be greater than zero");
        return nullptr;
    }
    // Depth is rounded up to 1, 4, 8 or 24: 2 becomes 4, and 16 or 32 become 24.
    if (bits <= 1) bits = 1;
    else if (bits <= 4) bits = 4;
    else if (bits <= 8) bits = 8;
    else bits = 24;

    // The limit as stated in bytes of pixels, and the real block size in
    // 64 bits: rows are padded to 4 bytes, so a very tall narrow picture
    // can need far more than width x height x bits / 8.
    float estimate = static_cast<float>(width) * static_cast<float>(height) *
                     static_cast<float>(bits) * 0.125f;
    // Rows are padded to 32 bits: width 10 at 24 bits gives (240 + 31) / 32 * 4 = 32 bytes per
    // row, not 30.
    uint64_t rowBytes = ((uint64_t{width} * bits + 31) / 32) * 4;
    uint64_t imageSize = rowBytes * height;
    if (estimate > CKIMAGE_MAX_MEMORY || imageSize > static_cast<uint64_t>(CKIMAGE_MAX_MEMORY)) {
        StoreLastError("CKIMAGE_MAX_MEMORY exceeded");
        return nullptr;
    }

    // Indexed depths get 2, 16 or 256 palette entries; 24-bit images get none.
    uint32_t colors = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    header.biSize = 40;
    header.biWidth = static_cast<int32_t>(width);
    header.biHeight = static_cast<int32_t>(height);
    header.biPlanes = 1;
    header.biBitCount = static_cast<uint16_t>(bits);
    header.biCompression = 0;
    header.biSizeImage = static_cast<uint32_t>(imageSize);
    header.biClrUsed = colors;
    header.biClrImportant = 0;
    info.format = format;
    info.rowBytes = static_cast<uint32_t>(rowBytes);

    // Cleared: a short or damaged file must never show heap contents. A
    // block from the cache is cleared here (the header and palette always);
    // a fresh one comes cleared from the heap.
    const size_t size = DibSize();
    size_t capacity = size;
    auto* block = blockCache ? blockCache->Take(size, &capacity) : nullptr;
    if (block) {
        std::memset(block, 0, cleared ? size : size - header.biSizeImage);
    } else {
        block = static_cast<uint8_t*>(std::calloc(1, size));
        capacity = size;
    }
    if (!block) {
        StoreLastError("CkImage::Create can't allocate memory");
        return nullptr;
    }
    dibBlock = block;
    // dibBytes records the capacity, possibly larger than DibSize for a cached block, so the cache
    // gets the whole block back.
    dibBytes = capacity;
    DropSelection();
    DropAlpha();
    // The block begins with a copy of the header, then the palette, then the rows; pixelRows
    // points past both.
    std::memcpy(dibBlock, &header, sizeof header);
    info.pixelRows = dibBlock + sizeof header + PaletteBytes();
    info.nearestValid = false;
    return dibBlock;
}

// Vets a decoder's sizes before it allocates. It uses the same depth rounding and row padding as
// CreateBlock, adds sideBytes for extra data, and works in double. Example: a 1000 x 1000 picture
// at 24 bits has 3000-byte rows, so 3,000,000 bytes plus sideBytes are compared with
// CKIMAGE_MAX_MEMORY.
bool CkImage::CheckDecodeSize(uint64_t width, uint64_t height, uint32_t bits, uint64_t sideBytes) {
    if (bits <= 1) bits = 1;
    else if (bits <= 4) bits = 4;
    else if (bits <= 8) bits = 8;
    else bits = 24;
    // Sides beyond 32 bits are refused before any product can overflow.
    if (width > UINT32_MAX || height > UINT32_MAX) {
        StoreLastError("CKIMAGE_MAX_MEMORY exceeded");
        return false;
    }
    const double limit = static_cast<double>(CKIMAGE_MAX_MEMORY);
    // width * bits stays within 64 bits, since width fits in 32 bits and bits is at most 24.
    const double rowBytes = static_cast<double>(((width * bits + 31) / 32) * 4);
    if (rowBytes * static_cast<double>(height) + static_cast<double>(sideBytes) > limit) {
        StoreLastError("CKIMAGE_MAX_MEMORY exceeded");
        return false;
    }
    // A nonzero exportLimit also caps width x height x 4 bytes; zero means no cap.
    if (info.exportLimit != 0 &&
        static_cast<double>(width) * static_cast<double>(height) * 4.0 >
            static_cast<double>(info.exportLimit)) {
        StoreLastError("picture too large to export");
        return false;
    }
    return true;
}

bool CkImage::FreeData() {
    // A shared view owns nothing, so freeing is refused, and false tells callers to stop.
    if (info.ghostOwner) return false;
    if (layerList) {
        // Each layer is a separate object; the list itself comes from the C heap.
        for (int32_t i = 0; i < layerListSize; ++i) delete layerList[i];
        std::free(layerList);
    }
    layerList = nullptr;
    layerListSize = 0;
    info.layerCount = 0;
    std::free(selectionMask);
    std::free(alphaPlane);
    ReleaseDibBlock();
    selectionMask = nullptr;
    alphaPlane = nullptr;
    info.pixelRows = nullptr;
    return true;
}

bool CkImage::FreeFrames() {
    if (info.ghostOwner) return false;
    if (frameList) {
        for (int32_t i = 0; i < frameListSize; ++i) delete frameList[i];
        std::free(frameList);
    }
    frameList = nullptr;
    frameListSize = 0;
    info.frameCount = 0;
    return true;
}

bool CkImage::AppendFrame(CkImage* frame) {
    if (!frame || info.ghostOwner) return false;
    // Grows the list by one slot. If that fails, the old list and count stay intact and the caller
    // keeps the frame; on success the image owns it and FreeFrames deletes it.
    auto* grown = static_cast<CkImage**>(
        std::realloc(frameList, (static_cast<size_t>(frameListSize) + 1) * sizeof(CkImage*)));
    if (!grown) return false;
    frameList = grown;
    frameList[frameListSize++] = frame;
    return true;
}

CkImage* CkImage::Frame(int32_t index) const {
    if (!frameList || index < 0 || index >= frameListSize) return nullptr;
    return frameList[index];
}

void CkImage::InheritSettings(const CkImage& source) {
    // Copies settings only onto an image without pixels; otherwise it does nothing.
    if (dibBlock) return;
    info = source.info;
    // The buffer fields describe the source's memory, not ours.
    info.rowBytes = 0;
    info.pixelRows = nullptr;
    info.ghostOwner = nullptr;
    info.parentImage = nullptr;
    info.layerCount = 0;
}

bool CkImage::TakeOver(CkImage& source, bool takeFrames) {
    if (&source == this) return true;
    // Moves buffers from source without copying and leaves source zeroed and empty. With
    // takeFrames false, each side keeps its own frame list: ours is saved before the overwrite,
    // and source's is restored after the clear.
    if (!FreeData()) return false;
    if (takeFrames) FreeFrames();
    CkImage** ownFrames = frameList;
    int32_t ownFrameCount = frameListSize;

    header = source.header;
    info = source.info;
    dibBlock = source.dibBlock;
    dibBytes = source.dibBytes;
    selectionMask = source.selectionMask;
    alphaPlane = source.alphaPlane;
    layerList = source.layerList;
    layerListSize = source.layerListSize;
    if (takeFrames) {
        frameList = source.frameList;
        frameListSize = source.frameListSize;
    } else {
        frameList = ownFrames;
        frameListSize = ownFrameCount;
    }

    CkImage** sourceFrames = source.frameList;
    int32_t sourceFrameCount = source.frameListSize;
    // Zeroing source's info also clears its ghostOwner; its buffers are not freed because they now
    // belong here.
    std::memset(&source.header, 0, sizeof source.header);
    std::memset(&source.info, 0, sizeof source.info);
    source.ClearBufferPointers();
    if (!takeFrames) {
        source.frameList = sourceFrames;
        source.frameListSize = sourceFrameCount;
    }
    return true;
}

void CkImage::CopyFrom(const CkImage& source, bool copyPixels, bool copySelection,
                       bool copyAlpha) {
    if (&source == this) return;
    // Copying a shared view makes another view of the same owner instead of copying pixels.
    if (source.info.ghostOwner) {
        ShareFrom(source.info.ghostOwner);
        return;
    }
    if (!FreeData()) return;
    header = source.header;
    info = source.info;
    info.ghostOwner = nullptr;
    info.layerCount = 0;
    info.rowBytes = 0;
    info.pixelRows = nullptr;
    if (!source.dibBlock) return;
    if (!Create(source.Width(), source.Height(), source.BitsPerPixel(), source.info.format))
        return;
    // Pixels are copied only when the whole blocks match in size; otherwise only 256 palette
    // entries are loaded into the new, cleared block.
    if (copyPixels && source.DibSize() == DibSize()) {
        std::memcpy(dibBlock, source.dibBlock, DibSize());
    } else {
        LoadPalette(source.PaletteEntries(), 256);
    }
    // Selection and alpha planes hold one byte per pixel, width x height.
    size_t plane = PlaneSize();
    if (copySelection && source.selectionMask) {
        auto* mask = static_cast<uint8_t*>(std::malloc(plane));
        if (mask) {
            std::memcpy(mask, source.selectionMask, plane);
            std::free(selectionMask);
            selectionMask = mask;
            info.selectionBox = source.info.selectionBox;
        }
    }
    if (copyAlpha && source.alphaPlane) {
        auto* alpha = static_cast<uint8_t*>(std::malloc(plane));
        if (alpha) {
            std::memcpy(alpha, source.alphaPlane, plane);
            std::free(alphaPlane);
            alphaPlane = alpha;
        }
    }
}

// Makes this image a view of source's buffers without copying pixels. The ghostOwner mark makes
// FreeData, FreeFrames and AppendFrame refuse to touch the shared memory.
void CkImage::ShareFrom(CkImage* source) {
    if (!source || source == this) return;
    // Our own buffers would be lost behind the shared pointers.
    FreeFrames();
    FreeData();
    header = source->header;
    info = source->info;
    dibBlock = source->dibBlock;
    selectionMask = source->selectionMask;
    alphaPlane = source->alphaPlane;
    layerList = source->layerList;
    layerListSize = source->layerListSize;
    frameList = source->frameList;
    frameListSize = source->frameListSize;
    // Replaces the owner copied along with source's info, so the view always names source itself.
    info.ghostOwner = source;
}

// ---- accessors -------------------------------------------------------------

uint32_t CkImage::DibSize() const { return 40 + PaletteBytes() + header.biSizeImage; }

size_t CkImage::PlaneSize() const {
    if (!dibBlock) return 0;
    return static_cast<size_t>(Width()) * Height();
}

uint8_t* CkImage::RowBits(uint32_t y) const {
    if (!dibBlock) return nullptr;
    // Row 0 is the first row stored, and each later row lies rowBytes further on; rows at or past
    // Height give nullptr.
    if (y == 0) return info.pixelRows;
    if (y >= Height()) return nullptr;
    return info.pixelRows + static_cast<size_t>(y) * info.rowBytes;
}

// Signed 64-bit arguments take negatives and values beyond 32 bits without wrapping.
bool CkImage::Contains(int64_t x, int64_t y) const {
    return x >= 0 && y >= 0 && x < static_cast<int64_t>(Width()) &&
           y < static_cast<int64_t>(Height());
}

bool CkImage::StoreFormat(uint32_t format) {
    // Formats 1–16 and 18–20 are accepted; 17 or anything else stores 0 and returns false.
    if ((format >= 1 && format <= 16) || (format >= 18 && format <= 20)) {
        info.format = format;
        return true;
    }
    info.format = 0;
    return false;
}

void CkImage::StoreTransparentIndex(int32_t index) {
    // An index at or past the palette count becomes 0: with 16 colours, index 20 is stored as 0,
    // while -1 (none) passes through.
    info.transparentIndex = index < static_cast<int32_t>(header.biClrUsed) ? index : 0;
}

CkImage::RGBQUAD CkImage::TransparentColor() const {
    // Indexed images take the colour from the palette entry; 24-bit images, or those with no
    // index, use the stored colour.
    if (header.biBitCount < 24 && info.transparentIndex >= 0)
        return PaletteColor(static_cast<uint8_t>(info.transparentIndex));
    return info.transparentColor;
}

void CkImage::StoreTransparentColor(uint32_t colorWord) {
    // The word's four bytes go into the colour in memory order, then the reserved byte is cleared.
    std::memcpy(&info.transparentColor, &colorWord, 4);
    info.transparentColor.rgbReserved = 0;
}

int32_t CkImage::JpegQualityRounded() const {
    // Rounds half up: quality 89.5 becomes 90.
    return CkSaturateInt32(std::trunc(double{info.jpegQuality} + 0.5));
}

namespace {
int32_t PixelsPerMetre(int32_t dpi) {
    // Converts inches to metres: 96 dpi gives 960000 / 254 = 3779.53, which rounds to 3780.
    return CkSaturateInt32(std::floor(dpi * 10000.0 / 254.0 + 0.5));
}
}  // namespace

void CkImage::StoreDpiX(int32_t dpi) {
    // Values below 1 fall back to 96 dpi.
    if (dpi < 1) dpi = 96;
    info.dpiX = dpi;
    header.biXPelsPerMeter = PixelsPerMetre(dpi);
    // The header copy at the start of the block is kept in step.
    if (dibBlock) reinterpret_cast<BITMAPINFOHEADER*>(dibBlock)->biXPelsPerMeter = header.biXPelsPerMeter;
}

void CkImage::StoreDpiY(int32_t dpi) {
    if (dpi < 1) dpi = 96;
    info.dpiY = dpi;
    header.biYPelsPerMeter = PixelsPerMetre(dpi);
    if (dibBlock) reinterpret_cast<BITMAPINFOHEADER*>(dibBlock)->biYPelsPerMeter = header.biYPelsPerMeter;
}

uint32_t CkImage::FormatIndex(uint32_t format) {
    // Closes the gap at 17: 1–16 map to themselves and 18–20 to 17–19, so the option table has no
    // empty slot; anything else gives 0.
    if (format >= 1 && format <= 16) return format;
    if (format >= 18 && format <= 20) return format - 1;
    return 0;
}

uint32_t CkImage::CodecOption(uint32_t format) const {
    uint32_t index = FormatIndex(format);
    // Format 0, or an unknown one, falls back to the image's own format; slot 0 takes anything
    // still unknown.
    if (index == 0) index = FormatIndex(info.format);
    return info.codecOptions[index];
}

bool CkImage::StoreCodecOption(uint32_t option, uint32_t format) {
    uint32_t index = FormatIndex(format);
    if (index == 0) index = FormatIndex(info.format);
    info.codecOptions[index] = option;
    return true;
}

uint32_t CkImage::HostOrder32(uint32_t value) const {
    // Values are byte-swapped unless the host is marked little-endian, which ResetState sets to
    // true.
    return info.littleEndianHost ? value : __builtin_bswap32(value);
}

uint16_t CkImage::HostOrder16(uint16_t value) const {
    return info.littleEndianHost ? value : __builtin_bswap16(value);
}

void CkImage::HeaderToHost(BITMAPINFOHEADER& h) const {
    h.biSize = HostOrder32(h.biSize);
    h.biWidth = static_cast<int32_t>(HostOrder32(static_cast<uint32_t>(h.biWidth)));
    h.biHeight = static_cast<int32_t>(HostOrder32(static_cast<uint32_t>(h.biHeight)));
    h.biPlanes = HostOrder16(h.biPlanes);
    h.biBitCount = HostOrder16(h.biBitCount);
    h.biCompression = HostOrder32(h.biCompression);
    h.biSizeImage = HostOrder32(h.biSizeImage);
    h.biXPelsPerMeter = static_cast<int32_t>(HostOrder32(static_cast<uint32_t>(h.biXPelsPerMeter)));
    h.biYPelsPerMeter = static_cast<int32_t>(HostOrder32(static_cast<uint32_t>(h.biYPelsPerMeter)));
    h.biClrUsed = HostOrder32(h.biClrUsed);
    h.biClrImportant = HostOrder32(h.biClrImportant);
}

bool CkImage::FailDecode(const char* message) {
    // A null or empty message keeps the previous error text; false is always returned, so decoders
    // can return the call directly.
    if (message && *message) StoreLastError(message);
    return false;
}
