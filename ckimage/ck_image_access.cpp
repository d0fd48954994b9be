// Pixel, palette, alpha-plane and selection-mask access of CkImage.
#include <cstdlib>
#include <cstring>

#include "ckimage/ck_image.h"

namespace {

// Reads the four bytes of a quad as one word, so NearestPaletteIndex compares two colours, the
// reserved byte included, in a single comparison; memcpy avoids reading the struct through a
// different pointer type.
uint32_t ColorWord(const CkImage::RGBQUAD& c) {
    uint32_t word;
    std::memcpy(&word, &c, 4);
    return word;
}

}  // namespace

// ---- pixels ------------------------------------------------------------------

uint8_t CkImage::RawPixelIndex(int32_t x, int32_t y) const {
    // Rows are rowBytes apart, counted from the bottom stored row, so y = 0 is the first row in
    // the block.
    const uint8_t* row = info.pixelRows + static_cast<size_t>(y) * info.rowBytes;
    switch (header.biBitCount) {
        case 8: return row[x];
        case 4: {
            // 4-bit rows pack two pixels per byte with the high nibble first: x = 5 reads byte 2,
            // low nibble.
            uint8_t b = row[x >> 1];
            return (x & 1) ? (b & 0x0F) : (b >> 4);
        }
        // 1-bit rows hold the leftmost pixel in the top bit: x = 10 reads byte 1 shifted right by
        // 5.
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        // A 24-bit picture has no indices, so it answers 0.
        default: return 0;
    }
}

uint8_t CkImage::PixelIndex(int32_t x, int32_t y) const {
    // Without a block or a palette there is no index to return.
    if (!dibBlock || !header.biClrUsed) return 0;
    if (!Contains(x, y)) {
        // Off the picture the transparent index stands for the background; without one, the raw
        // first byte of the bottom stored row is returned.
        if (info.transparentIndex >= 0) return static_cast<uint8_t>(info.transparentIndex);
        return info.pixelRows[0];
    }
    return RawPixelIndex(x, y);
}

CkImage::RGBQUAD CkImage::RawPixelColor(int32_t x, int32_t y, bool withAlpha) const {
    RGBQUAD c{};
    // Palette pictures look up their index; PaletteColor gives an all-zero quad for an index past
    // biClrUsed.
    if (header.biClrUsed) {
        c = PaletteColor(RawPixelIndex(x, y));
    } else {
        // 24-bit pixels are stored blue, green, red in three bytes, so x = 4 starts at byte 12 of
        // its row.
        const uint8_t* p = info.pixelRows + static_cast<size_t>(y) * info.rowBytes +
                           static_cast<size_t>(x) * 3;
        c.rgbBlue = p[0];
        c.rgbGreen = p[1];
        c.rgbRed = p[2];
        c.rgbReserved = 0;
    }
    // The plane's value replaces the reserved byte only when it is asked for and a plane exists.
    if (withAlpha && alphaPlane) c.rgbReserved = RawAlpha(x, y);
    return c;
}

CkImage::RGBQUAD CkImage::PixelColor(int32_t x, int32_t y, bool withAlpha) const {
    // Points off the picture fall through to a background: the transparent entry or colour first,
    // then the bottom-left stored pixel with its alpha.
    if (dibBlock && Contains(x, y)) return RawPixelColor(x, y, withAlpha);
    if (info.transparentIndex >= 0) {
        if (header.biBitCount < 24)
            return PaletteColor(static_cast<uint8_t>(info.transparentIndex));
        return info.transparentColor;
    }
    if (dibBlock) return RawPixelColor(0, 0, true);
    return info.transparentColor;
}

uint8_t* CkImage::RawPixelPointer(int32_t x, int32_t y) const {
    // Only 24-bit rows hold a 3-byte pixel to point at, so palette pictures get null.
    if (header.biClrUsed) return nullptr;
    return info.pixelRows + static_cast<size_t>(y) * info.rowBytes + static_cast<size_t>(x) * 3;
}

void CkImage::RawSetPixelIndex(int32_t x, int32_t y, uint8_t index) {
    uint8_t* row = info.pixelRows + static_cast<size_t>(y) * info.rowBytes;
    switch (header.biBitCount) {
        case 8: row[x] = index; break;
        case 4: {
            uint8_t& b = row[x >> 1];
            // Each write keeps the other nibble of the shared byte and uses only the low 4 bits of
            // the index.
            if (x & 1) b = static_cast<uint8_t>((b & 0xF0) | (index & 0x0F));
            else b = static_cast<uint8_t>((b & 0x0F) | ((index & 0x0F) << 4));
            break;
        }
        case 1: {
            uint8_t& b = row[x >> 3];
            // The mask for x = 10 is 0x80 >> 2 = 0x20.
            uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
            b = (index & 1) ? (b | bit) : (b & ~bit);
            break;
        }
        default: break;
    }
}

void CkImage::StorePixelIndex(int32_t x, int32_t y, uint8_t index) {
    // Does nothing on 24-bit pictures and on points outside the picture, where the raw writer
    // would not check.
    if (!dibBlock || !header.biClrUsed || !Contains(x, y)) return;
    RawSetPixelIndex(x, y, index);
}

void CkImage::RawSetPixelColor(int32_t x, int32_t y, RGBQUAD color, bool withAlpha) {
    if (header.biClrUsed) {
        // Palette pictures store the nearest entry, so the colour is mapped through
        // NearestPaletteIndex and its one-colour memo.
        RawSetPixelIndex(x, y, NearestPaletteIndex(color));
    } else {
        uint8_t* p = RawPixelPointer(x, y);
        p[0] = color.rgbBlue;
        p[1] = color.rgbGreen;
        p[2] = color.rgbRed;
    }
    // StoreAlpha itself does nothing without a plane.
    if (withAlpha) StoreAlpha(x, y, color.rgbReserved);
}

void CkImage::StorePixelColor(int32_t x, int32_t y, RGBQUAD color, bool withAlpha) {
    // The bounds check lives here because RawSetPixelColor makes none.
    if (!dibBlock || !Contains(x, y)) return;
    RawSetPixelColor(x, y, color, withAlpha);
}

// The colour word keeps red in its low byte, then green, then blue; 0x00FF8000 gives red 0, green
// 0x80, blue 0xFF. The top byte is dropped.
CkImage::RGBQUAD CkImage::QuadFromColorRef(uint32_t colorRef) {
    RGBQUAD c;
    c.rgbRed = static_cast<uint8_t>(colorRef);
    c.rgbGreen = static_cast<uint8_t>(colorRef >> 8);
    c.rgbBlue = static_cast<uint8_t>(colorRef >> 16);
    c.rgbReserved = 0;
    return c;
}

void CkImage::StorePixelColorRef(int32_t x, int32_t y, uint32_t colorRef) {
    StorePixelColor(x, y, QuadFromColorRef(colorRef), false);
}

void CkImage::FillPixels(uint8_t value) {
    if (!dibBlock) return;
    // The index is repeated over every pixel a byte packs: any non-zero 1-bit value becomes 0xFF,
    // a 4-bit 5 becomes 5 x 17 = 0x55.
    if (header.biBitCount == 1 && value) value = 255;
    else if (header.biBitCount == 4) value = static_cast<uint8_t>((value & 15) * 17);
    // Covers biSizeImage bytes from the bottom row, row padding included.
    std::memset(info.pixelRows, value, header.biSizeImage);
}

// ---- palette -----------------------------------------------------------------

CkImage::RGBQUAD* CkImage::PaletteEntries() const {
    if (!dibBlock || !header.biClrUsed) return nullptr;
    // The palette sits right after the 40-byte header inside dibBlock.
    return reinterpret_cast<RGBQUAD*>(dibBlock + sizeof(BITMAPINFOHEADER));
}

CkImage::RGBQUAD CkImage::PaletteColor(uint8_t index) const {
    RGBQUAD* palette = PaletteEntries();
    if (!palette || index >= header.biClrUsed) return RGBQUAD{};
    return palette[index];
}

void CkImage::StorePaletteColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue,
                                uint8_t alpha) {
    RGBQUAD* palette = PaletteEntries();
    if (!palette || index >= header.biClrUsed) return;
    palette[index] = RGBQUAD{blue, green, red, alpha};
    // Every palette writer clears the nearest-colour memo, since the cached answer may no longer
    // hold.
    info.nearestValid = false;
}

void CkImage::LoadPalette(const RGBQUAD* entries, uint32_t count) {
    RGBQUAD* palette = PaletteEntries();
    if (!entries || !palette) return;
    // The byte count is 64-bit so count x 4 cannot wrap; it is capped at the palette, and a short
    // list leaves the later entries unchanged.
    uint64_t bytes = uint64_t{count} * 4;
    if (bytes > PaletteBytes()) bytes = PaletteBytes();
    std::memmove(palette, entries, bytes);
    info.nearestValid = false;
}

void CkImage::LoadPaletteTriples(const uint8_t* triples, uint32_t count) {
    RGBQUAD* palette = PaletteEntries();
    if (!triples || !palette) return;
    // Triples come in red, green, blue order, unlike the stored blue-first quads; the reserved
    // bytes are left alone.
    uint32_t n = count < header.biClrUsed ? count : header.biClrUsed;
    for (uint32_t i = 0; i < n; ++i) {
        palette[i].rgbRed = triples[3 * i];
        palette[i].rgbGreen = triples[3 * i + 1];
        palette[i].rgbBlue = triples[3 * i + 2];
    }
    info.nearestValid = false;
}

void CkImage::LoadPaletteChannels(uint32_t count, const uint8_t* red, const uint8_t* green,
                                  const uint8_t* blue) {
    RGBQUAD* palette = PaletteEntries();
    if (!red || !palette) return;
    // A missing channel repeats the one before it, so red alone yields grays.
    if (!green) green = red;
    if (!blue) blue = green;
    uint32_t n = count < header.biClrUsed ? count : header.biClrUsed;
    for (uint32_t i = 0; i < n; ++i) {
        palette[i].rgbRed = red[i];
        palette[i].rgbGreen = green[i];
        palette[i].rgbBlue = blue[i];
    }
    info.nearestValid = false;
}

void CkImage::FillGrayPalette() {
    RGBQUAD* palette = PaletteEntries();
    uint32_t n = header.biClrUsed;
    if (!palette || n == 0) return;
    // Integer steps: 16 entries step by 17 from 0 to 255, 3 entries give 0, 127 and 254, a single
    // entry is black.
    uint32_t step = n > 1 ? 255 / (n - 1) : 0;
    for (uint32_t i = 0; i < n; ++i) {
        auto v = static_cast<uint8_t>(i * step);
        palette[i].rgbBlue = palette[i].rgbGreen = palette[i].rgbRed = v;
    }
    info.nearestValid = false;
}

bool CkImage::HasGrayPalette() const {
    RGBQUAD* palette = PaletteEntries();
    if (!palette) return false;
    for (uint32_t i = 0; i < header.biClrUsed; ++i) {
        // Only the ramp with entry i equal to (i, i, i) counts as gray.
        if (palette[i].rgbBlue != i || palette[i].rgbGreen != i || palette[i].rgbRed != i)
            return false;
    }
    return true;
}

void CkImage::StoreImportantColors(uint32_t count) {
    if (header.biBitCount >= 24) return;
    // Zero or more than 256 stores 0, meaning every colour counts; otherwise the count is capped
    // at the depth's 2 or 16 colours.
    if (count == 0 || count > 256) count = 0;
    else if (header.biBitCount == 1 && count > 2) count = 2;
    else if (header.biBitCount == 4 && count > 16) count = 16;
    header.biClrImportant = count;
    // The copy of the header at the start of dibBlock is kept in step with the member.
    if (dibBlock) reinterpret_cast<BITMAPINFOHEADER*>(dibBlock)->biClrImportant = count;
    info.nearestValid = false;
}

uint8_t CkImage::NearestPaletteIndex(RGBQUAD color) {
    RGBQUAD* palette = PaletteEntries();
    if (!palette) return 0;
    // A repeated colour is answered from the memo without a search; the reserved byte must match
    // as well.
    if (info.nearestValid && ColorWord(color) == ColorWord(info.nearestColor))
        return info.nearestIndex;
    info.nearestColor = color;
    info.nearestValid = true;
    // When set, only the first biClrImportant entries are searched.
    uint32_t n = header.biClrImportant ? header.biClrImportant : header.biClrUsed;
    if (n > header.biClrUsed) n = header.biClrUsed;
    // The start value exceeds the largest squared distance, 3 x 255 x 255 = 195075, so the first
    // entry always becomes a candidate.
    int32_t best = 200000;
    uint8_t bestIndex = 0;
    for (uint32_t i = 0; i < n; ++i) {
        int32_t db = palette[i].rgbBlue - color.rgbBlue;
        int32_t dg = palette[i].rgbGreen - color.rgbGreen;
        int32_t dr = palette[i].rgbRed - color.rgbRed;
        int32_t distance = db * db + dg * dg + dr * dr;
        if (distance < best) {
            best = distance;
            bestIndex = static_cast<uint8_t>(i);
            // An exact match ends the search; on a tie the lower index stays.
            if (distance == 0) break;
        }
    }
    info.nearestIndex = bestIndex;
    return bestIndex;
}

void CkImage::SwapRedBlue(uint8_t* buffer, int32_t length) const {
    // Only 24-bit pictures hold triples to swap.
    if (!buffer || header.biClrUsed) return;
    int64_t n = length;
    // At most one row and the width's bytes are swapped: width 5 with length 100 swaps 15 bytes,
    // five pixels.
    if (n > static_cast<int64_t>(info.rowBytes)) n = info.rowBytes;
    if (n > int64_t{Width()} * 3) n = int64_t{Width()} * 3;
    // Whole groups only: a partial last group would reach past the length.
    for (int64_t i = 0; i + 2 < n; i += 3) {
        uint8_t t = buffer[i];
        buffer[i] = buffer[i + 2];
        buffer[i + 2] = t;
    }
}

// ---- alpha plane ---------------------------------------------------------------

bool CkImage::NewAlpha() {
    // An existing plane is kept with its values.
    if (alphaPlane) return true;
    size_t bytes = PlaneSize();
    if (!bytes) return false;
    alphaPlane = static_cast<uint8_t*>(std::malloc(bytes));
    if (!alphaPlane) return false;
    // A new plane starts fully opaque.
    std::memset(alphaPlane, 255, bytes);
    return true;
}

void CkImage::DropAlpha() {
    std::free(alphaPlane);
    alphaPlane = nullptr;
}

// One byte per pixel, Width() bytes per row with no padding, rows in the same order as the pixel
// rows.
uint8_t CkImage::RawAlpha(int32_t x, int32_t y) const {
    return alphaPlane[static_cast<size_t>(y) * Width() + static_cast<size_t>(x)];
}

void CkImage::StoreAlpha(int32_t x, int32_t y, uint8_t value) {
    if (!alphaPlane || !Contains(x, y)) return;
    alphaPlane[static_cast<size_t>(y) * Width() + static_cast<size_t>(x)] = value;
}

void CkImage::InvertAlpha() {
    if (!alphaPlane) return;
    size_t bytes = PlaneSize();
    // Each value becomes 255 minus itself, so 0 and 255 trade places.
    for (size_t i = 0; i < bytes; ++i) alphaPlane[i] = static_cast<uint8_t>(255 - alphaPlane[i]);
}

namespace {

bool FlipPlaneRows(uint8_t* plane, size_t width, size_t height) {
    if (!plane || !width) return false;
    // One row of scratch suffices: row k trades with row height - 1 - k, and the middle row of an
    // odd height stays.
    auto* temp = static_cast<uint8_t*>(std::malloc(width));
    if (!temp) return false;
    for (size_t k = 0; k < height / 2; ++k) {
        uint8_t* a = plane + k * width;
        uint8_t* b = plane + (height - 1 - k) * width;
        std::memcpy(temp, a, width);
        std::memcpy(a, b, width);
        std::memcpy(b, temp, width);
    }
    std::free(temp);
    return true;
}

uint8_t* MirrorPlaneColumns(const uint8_t* plane, size_t width, size_t height) {
    if (!plane || !width) return nullptr;
    // The mirror is a new block so the caller can keep the old plane when allocation fails.
    auto* mirrored = static_cast<uint8_t*>(std::malloc(width * height));
    if (!mirrored) return nullptr;
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            mirrored[y * width + x] = plane[y * width + width - 1 - x];
    return mirrored;
}

}  // namespace

// False without a plane or when the scratch row cannot be allocated.
bool CkImage::FlipAlphaRows() { return FlipPlaneRows(alphaPlane, Width(), Height()); }

bool CkImage::ReverseAlphaColumns() {
    uint8_t* mirrored = MirrorPlaneColumns(alphaPlane, Width(), Height());
    if (!mirrored) return false;
    // The old plane is freed only after its mirror exists.
    std::free(alphaPlane);
    alphaPlane = mirrored;
    return true;
}

bool CkImage::CopyAlphaFrom(const CkImage& source) {
    // Planes are width x height bytes with no scaling, so sizes must match exactly.
    if (!source.alphaPlane || source.Width() != Width() || source.Height() != Height())
        return false;
    // NewAlpha keeps an existing plane, which the copy then overwrites.
    if (!NewAlpha()) return false;
    std::memcpy(alphaPlane, source.alphaPlane, PlaneSize());
    info.alphaMax = source.info.alphaMax;
    return true;
}

bool CkImage::PaletteHasAlpha() const {
    RGBQUAD* palette = PaletteEntries();
    if (!palette) return false;
    for (uint32_t i = 0; i < header.biClrUsed; ++i)
        if (palette[i].rgbReserved) return true;
    return false;
}

// ---- selection mask --------------------------------------------------------------

bool CkImage::NewSelection() {
    // A new mask starts all zero, which RawSelected reads as nothing selected; dropping first also
    // resets the box.
    DropSelection();
    size_t bytes = PlaneSize();
    if (!bytes) return false;
    selectionMask = static_cast<uint8_t*>(std::calloc(1, bytes));
    return selectionMask != nullptr;
}

bool CkImage::DropSelection() {
    std::free(selectionMask);
    selectionMask = nullptr;
    // The box is reset with left at the width and right at 0, so it spans no column.
    info.selectionBox = RECT{header.biWidth, 0, 0, header.biHeight};
    return true;
}

uint8_t CkImage::RawSelectionValue(int32_t x, int32_t y) const {
    return selectionMask[static_cast<size_t>(y) * Width() + static_cast<size_t>(x)];
}

bool CkImage::RawSelected(int32_t x, int32_t y) const {
    // Without a mask every pixel counts as selected.
    return !selectionMask || RawSelectionValue(x, y) != 0;
}

void CkImage::StoreSelectionValue(int32_t x, int32_t y, uint8_t value) {
    if (!selectionMask || !Contains(x, y)) return;
    selectionMask[static_cast<size_t>(y) * Width() + static_cast<size_t>(x)] = value;
}

bool CkImage::FlipSelectionRows() {
    if (!FlipPlaneRows(selectionMask, Width(), Height())) return false;
    RECT& box = info.selectionBox;
    int32_t h = header.biHeight;
    int32_t oldTop = box.top;
    // The box is mirrored with the rows: height 100, top 10, bottom 30 becomes top 70, bottom 90.
    box.top = h - box.bottom;
    box.bottom = h - oldTop;
    return true;
}

bool CkImage::ReverseSelectionColumns() {
    uint8_t* mirrored = MirrorPlaneColumns(selectionMask, Width(), Height());
    if (!mirrored) return false;
    std::free(selectionMask);
    selectionMask = mirrored;
    RECT& box = info.selectionBox;
    int32_t w = header.biWidth;
    int32_t oldLeft = box.left;
    // Columns mirror the same way: width 100, left 10, right 30 becomes left 70, right 90.
    box.left = w - box.right;
    box.right = w - oldLeft;
    return true;
}

bool CkImage::CopySelectionFrom(const CkImage& source) {
    if (!source.selectionMask || source.Width() != Width() || source.Height() != Height())
        return false;
    if (!selectionMask) {
        // An existing mask is reused, because the size check makes both planes PlaneSize bytes.
        selectionMask = static_cast<uint8_t*>(std::malloc(PlaneSize()));
        if (!selectionMask) return false;
    }
    std::memcpy(selectionMask, source.selectionMask, PlaneSize());
    info.selectionBox = source.info.selectionBox;
    return true;
}
