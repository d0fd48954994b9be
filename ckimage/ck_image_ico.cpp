// Icon codec.
#include "ckimage/ck_image_ico.h"

#include <cstring>
#include <vector>

#include "ckimage/ck_codec_bytes.h"

bool CkImageICO::DecodePngEntry(CkFile* file, uint16_t count) {
    CkImage png;
    // A size-only request (escape -1) is passed on to the PNG decode, so the PNG codec reads no
    // more than its header.
    if (info.escape == -1) png.StoreEscape(-1);
    if (!png.Decode(file, CKIMAGE_FORMAT_PNG)) {
        // An entry that cannot be shown is a failed decode, not an empty
        // picture.
        StoreLastError(png.LastError());
        return false;
    }
    // The decoded PNG picture replaces this one, and the entry count and ICO format are then
    // stored again over whatever the PNG decode left.
    TakeOver(png, true);
    info.frameCount = count;
    StoreFormat(CKIMAGE_FORMAT_ICO);
    return true;
}

bool CkImageICO::Decode(CkFile* file) {
    if (!file) return false;
    // Entry offsets in the directory count from the start of the icon data, not of the file, so
    // every seek below adds this position.
    const int64_t start = file->Tell();
    uint8_t dir[6];
    if (file->Read(dir, 1, sizeof dir) != sizeof dir) return false;
    const uint16_t reserved = HostOrder16(CkLe16(dir));
    const uint16_t type = HostOrder16(CkLe16(dir + 2));
    const uint16_t count = HostOrder16(CkLe16(dir + 4));
    // Type 1 (icon) and type 2 (cursor) are the two directory kinds; a non-zero reserved word or
    // any other type is refused.
    if (reserved != 0 || (type != 1 && type != 2)) return false;

    info.frameCount = count;
    uint8_t entry[16] = {};
    // Every 16-byte entry is read, even after the chosen one, and only the entry at frameIndex is
    // kept; an index outside 0..count-1 fails after the loop.
    for (int i = 0; i < count; ++i) {
        uint8_t e[16];
        if (file->Read(e, 1, sizeof e) != sizeof e) return false;
        if (i == info.frameIndex) std::memcpy(entry, e, sizeof e);
    }
    if (info.frameIndex < 0 || info.frameIndex >= count) return false;

    const uint32_t width = entry[0];
    const uint32_t height = entry[1];
    const uint32_t offset = HostOrder32(CkLe32(entry + 12));
    // Width and height are single bytes, and an entry with both zero is decoded as PNG data.
    const bool pngEntry = width == 0 && height == 0;

    // For a size-only request the directory bytes give the size, except for a zero-sized entry,
    // whose PNG header is read instead.
    if (info.escape == -1) {
        header.biWidth = static_cast<int32_t>(width);
        header.biHeight = static_cast<int32_t>(height);
        if (pngEntry) {
            CkSeekAbsolute(file, start + offset);
            if (!DecodePngEntry(file, count)) return false;
        }
        info.format = CKIMAGE_FORMAT_ICO;
        return true;
    }

    CkSeekAbsolute(file, start + offset);
    if (pngEntry) return DecodePngEntry(file, count);

    uint8_t raw[40];
    // A short header leaves zeros: the entry is then read as 1 bit.
    std::memset(raw, 0, sizeof raw);
    const size_t got = file->Read(raw, 1, sizeof raw);
    // Icon writers store PNG data at any directory size, not only 256 x 256.
    static const uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // The signature is compared only when at least 8 bytes arrived, so a shorter entry goes on to
    // the bitmap path.
    if (got >= sizeof kPngSignature && std::memcmp(raw, kPngSignature, sizeof kPngSignature) == 0) {
        CkSeekAbsolute(file, start + offset);
        return DecodePngEntry(file, count);
    }
    BITMAPINFOHEADER bih;
    std::memcpy(&bih, raw, sizeof bih);
    HeaderToHost(bih);
    const uint16_t bits = bih.biBitCount;
    // The picture takes the directory's width and height with the header's bit count; the header's
    // own height is not used.
    if (!Create(width, height, bits, CKIMAGE_FORMAT_ICO)) return false;

    // Palette: at most the picture's own entries are kept; the stream moves
    // over every entry the header declares, since the pixels follow them.
    const uint64_t declared = bih.biClrUsed ? bih.biClrUsed : ColorCount();
    const uint64_t stored = declared < 256 ? declared : 256;
    if (stored > 0) {
        RGBQUAD palette[256] = {};
        file->Read(palette, 4, static_cast<size_t>(stored));
        LoadPalette(palette, ColorCount());
    }
    CkSkipForward(file, (declared - stored) * 4);

    const size_t w = width, h = height;
    // Up to 24 bits, the rows are read straight into the picture; 32-bit pixels are split into
    // three colour bytes and a value in the alpha plane.
    if (bits <= 24) {
        file->Read(info.pixelRows, 1, size_t{info.rowBytes} * h);
    } else {
        std::vector<uint8_t> pixels(w * 4 * h);
        file->Read(pixels.data(), 1, pixels.size());
        NewAlpha();
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                const uint8_t* s = &pixels[(y * w + x) * 4];
                uint8_t* d = RowBits(static_cast<uint32_t>(y)) + x * 3;
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                StoreAlpha(static_cast<int32_t>(x), static_cast<int32_t>(y), s[3]);
            }
    }

    // Mask rows are padded to 4 bytes: a width of 20 gives ((20 + 31) / 32) × 4 = 4 bytes per row.
    const uint32_t maskRowBytes = ((width + 31) / 32) * 4;
    std::vector<uint8_t> mask(size_t{maskRowBytes} * h);
    // A short mask read leaves the picture without any mask-based transparency.
    if (file->Read(mask.data(), 1, mask.size()) != mask.size()) return true;  // no mask: opaque
    bool allSet = true;
    for (uint8_t b : mask) allSet &= b == 0xFF;
    // When every mask bit is set, index 0 becomes the transparent index and the colours are
    // inverted, and no per-pixel masking follows.
    if (allSet) {
        StoreTransparentIndex(0);
        InvertColors();
        return true;
    }
    ApplyMask(mask.data(), maskRowBytes, bits);
    return true;
}

// Uses the same mask three times: masked pixels get alpha 0, a single colour under the mask
// becomes the transparent colour, and for palette pictures an unused index is written into the
// masked pixels.
void CkImageICO::ApplyMask(const uint8_t* mask, uint32_t maskRowBytes, uint16_t bits) {
    const int32_t w = static_cast<int32_t>(Width());
    const int32_t h = static_cast<int32_t>(Height());
    auto masked = [&](int32_t x, int32_t y) {
        // Bit 7 of each mask byte is the leftmost pixel; for example, x = 10 reads byte 1 with bit
        // 0x80 >> 2 = 0x20.
        return (mask[size_t(y) * maskRowBytes + size_t(x >> 3)] & (0x80 >> (x & 7))) != 0;
    };

    // Alpha: a 32-bit entry keeps its plane; others keep one only when
    // some pixel is masked.
    bool keepPlane = HasAlpha();
    if (!HasAlpha()) NewAlpha();
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (masked(x, y)) {
                StoreAlpha(x, y, 0);
                keepPlane = true;
            }
    // keepPlane starts true for a picture that already had alpha, so a 32-bit plane survives even
    // when no pixel is masked.
    if (!keepPlane) DropAlpha();

    // All masked pixels of one colour: that colour is the transparent one.
    int colors = 0;
    uint32_t firstColor = 0;
    uint8_t firstIndex = 0;
    // Counts how many masked pixels differ from the first masked colour; below, only whether the
    // count is exactly 1 matters.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (!masked(x, y)) continue;
            const uint32_t c = CkColorWord(PixelColor(x, y, false));
            if (colors == 0) {
                firstColor = c;
                firstIndex = PixelIndex(x, y);
                colors = 1;
            } else if (c != firstColor) {
                ++colors;
            }
        }
    // A palette picture with one masked colour swaps its alpha plane for a transparent colour and
    // index.
    if (colors == 1 && bits <= 8) {
        StoreTransparentColor(firstColor);
        StoreTransparentIndex(firstIndex);
        DropAlpha();
    }

    // A palette index no pixel uses becomes the transparent one.
    if (bits > 8) return;
    bool used[256] = {};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) used[RawPixelIndex(x, y)] = true;
    // The search runs from the highest palette index down; the first unused index is written into
    // every masked pixel and made transparent, and the search stops there.
    for (int32_t free = static_cast<int32_t>(ColorCount()) - 1; free >= 0; --free) {
        if (used[free]) continue;
        bool any = false;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (masked(x, y)) {
                    StorePixelIndex(x, y, static_cast<uint8_t>(free));
                    any = true;
                }
        if (any) StoreTransparentIndex(free);
        // The alpha plane is dropped once an unused index is found, even when no pixel was masked;
        // with every index in use, the plane stays as the steps above left it.
        DropAlpha();
        return;
    }
}
