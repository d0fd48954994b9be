// Whole-picture transforms decoders apply after reading, and the export
// to 32-bit BGRA rows.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "ckimage/ck_image.h"

namespace {

// One 24-bit row to 32 bits with a constant alpha byte.
void ExpandRowPlain(const uint8_t* source, uint8_t* out, int32_t width, uint8_t alpha) {
    for (int32_t x = 0; x < width; ++x, source += 3, out += 4) {
        out[0] = source[0];
        out[1] = source[1];
        out[2] = source[2];
        out[3] = alpha;
    }
}

// The same, four pixels per shuffle. A 16-byte load covers 5 1/3 pixels,
// so the last pixels of the row go through the plain loop and nothing past
// the row's pixels is read.
__attribute__((target("ssse3"))) void ExpandRowShuffled(const uint8_t* source, uint8_t* out,
                                                        int32_t width, uint8_t alpha) {
    // Each group of four output bytes takes three source bytes in order, and the -1 entries write
    // zero into the fourth byte, which the OR with alphaBytes then fills; output pixel 1 (bytes
    // 4..7) takes source bytes 3, 4, 5 and then a zero.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    // The alpha byte sits in the top byte of every 32-bit lane, which on little-endian x86 is byte
    // 3 of each output pixel.
    const __m128i alphaBytes = _mm_set1_epi32(static_cast<int32_t>(uint32_t{alpha} << 24));
    int32_t x = 0;
    // A load at 3*x reads bytes 3x..3x+15, reaching into pixel x+5, so x+6 <= width keeps it
    // inside the row; for width 10 the vector pass runs at x = 0 and x = 4, and the plain loop
    // does pixels 8 and 9.
    for (; x + 6 <= width; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                         _mm_or_si128(_mm_shuffle_epi8(p, spread), alphaBytes));
    }
    // At most five pixels remain here, and for widths under six the whole row goes through the
    // plain loop.
    ExpandRowPlain(source + 3 * x, out + 4 * x, width - x, alpha);
}

}  // namespace

// Swaps rows k and h-1-k through one row-sized buffer, so the pixel rows end up in reverse order.
bool CkImage::FlipRows(bool withSelection, bool withAlpha) {
    if (!dibBlock) return false;
    // Asks for at least one byte so that a zero row size is not mistaken for an allocation
    // failure.
    auto* temp = static_cast<uint8_t*>(std::malloc(info.rowBytes ? info.rowBytes : 1));
    if (!temp) return false;
    uint32_t h = Height();
    // An odd height leaves the middle row in place; for h = 5 rows 0 and 4, then 1 and 3, are
    // swapped and row 2 stays.
    for (uint32_t k = 0; k < h / 2; ++k) {
        uint8_t* a = info.pixelRows + static_cast<size_t>(k) * info.rowBytes;
        uint8_t* b = info.pixelRows + static_cast<size_t>(h - 1 - k) * info.rowBytes;
        std::memcpy(temp, a, info.rowBytes);
        std::memcpy(a, b, info.rowBytes);
        std::memcpy(b, temp, info.rowBytes);
    }
    std::free(temp);
    // The selection and alpha planes are flipped only when the caller asks, so passing false
    // leaves them out of step with the pixels.
    if (withSelection) FlipSelectionRows();
    if (withAlpha) FlipAlphaRows();
    return true;
}

// Writes the mirrored pixels into a copy, then hands the copy to TakeOver; the unique_ptr deletes
// the copy object on every return path.
bool CkImage::ReverseColumns(bool withSelection, bool withAlpha) {
    if (!dibBlock) return false;
    std::unique_ptr<CkImage> mirror(new (std::nothrow) CkImage(CKIMAGE_FORMAT_UNKNOWN));
    if (!mirror) return false;
    mirror->CopyFrom(*this, false, true, true);
    // The copy may have failed to get pixel memory, and without it there is nothing to write into.
    if (!mirror->dibBlock) return false;
    int32_t w = header.biWidth;
    int32_t h = header.biHeight;
    uint16_t bits = header.biBitCount;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = info.pixelRows + static_cast<size_t>(y) * info.rowBytes;
        // Addresses the copy's rows with this image's rowBytes, which relies on the copy having
        // the same layout.
        uint8_t* dst = mirror->info.pixelRows + static_cast<size_t>(y) * info.rowBytes;
        // For w = 4, destination pixel 0 takes source pixel 3 and destination pixel 3 takes source
        // pixel 0.
        if (bits == 24) {
            for (int32_t x = 0; x < w; ++x)
                std::memcpy(dst + 3 * static_cast<size_t>(x),
                            src + 3 * static_cast<size_t>(w - 1 - x), 3);
        } else if (bits == 8) {
            for (int32_t x = 0; x < w; ++x) dst[x] = src[w - 1 - x];
        } else {
            // Depths where pixels share a byte go through the per-pixel index accessors instead of
            // byte copies.
            for (int32_t x = 0; x < w; ++x) mirror->StorePixelIndex(x, y, PixelIndex(w - 1 - x, y));
        }
    }
    if (withSelection) mirror->ReverseSelectionColumns();
    if (withAlpha) mirror->ReverseAlphaColumns();
    return TakeOver(*mirror, true);
}

bool CkImage::InvertColors() {
    if (!dibBlock) return false;
    int32_t w = header.biWidth;
    int32_t h = header.biHeight;
    const RECT& box = info.selectionBox;
    // Rows bottom .. top - 1 and columns left .. right - 1 of the box, cut
    // to the picture.
    int32_t x0 = box.left < 0 ? 0 : box.left;
    int32_t x1 = box.right > w ? w : box.right;
    int32_t y0 = box.bottom < 0 ? 0 : box.bottom;
    int32_t y1 = box.top > h ? h : box.top;
    // True colour inverts the channels themselves, within the selection only when there is a mask.
    if (header.biBitCount == 24) {
        if (selectionMask) {
            for (int32_t y = y0; y < y1; ++y)
                for (int32_t x = x0; x < x1; ++x)
                    if (RawSelected(x, y)) {
                        uint8_t* p = RawPixelPointer(x, y);
                        p[0] = static_cast<uint8_t>(255 - p[0]);
                        p[1] = static_cast<uint8_t>(255 - p[1]);
                        p[2] = static_cast<uint8_t>(255 - p[2]);
                    }
        } else {
            // Without a mask every byte of biSizeImage is complemented, row padding included.
            for (uint32_t i = 0; i < header.biSizeImage; ++i)
                info.pixelRows[i] = static_cast<uint8_t>(~info.pixelRows[i]);
        }
        // The transparent colour is inverted as well, so the same pixels keep matching it.
        RGBQUAD& t = info.transparentColor;
        t.rgbBlue = static_cast<uint8_t>(255 - t.rgbBlue);
        t.rgbGreen = static_cast<uint8_t>(255 - t.rgbGreen);
        t.rgbRed = static_cast<uint8_t>(255 - t.rgbRed);
        return true;
    }
    // A colour palette is inverted in place and the pixel indices stay untouched, so the mask and
    // box do not limit this case.
    if (!HasGrayPalette()) {
        RGBQUAD* palette = PaletteEntries();
        for (uint32_t i = 0; palette && i < header.biClrUsed; ++i) {
            palette[i].rgbBlue = static_cast<uint8_t>(255 - palette[i].rgbBlue);
            palette[i].rgbGreen = static_cast<uint8_t>(255 - palette[i].rgbGreen);
            palette[i].rgbRed = static_cast<uint8_t>(255 - palette[i].rgbRed);
        }
        // Cleared because the palette colours have just changed.
        info.nearestValid = false;
        return true;
    }
    if (selectionMask) {
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
                if (RawSelected(x, y))
                    RawSetPixelIndex(x, y, static_cast<uint8_t>(~RawPixelIndex(x, y)));
    } else {
        // Complementing whole bytes flips every packed index at any depth; in a 1-bit picture each
        // bit flips.
        for (uint32_t i = 0; i < header.biSizeImage; ++i)
            info.pixelRows[i] = static_cast<uint8_t>(~info.pixelRows[i]);
    }
    return true;
}

// Accepts only 4, 8 or 24 as the target; the same depth succeeds without work, and a lower one is
// refused.
bool CkImage::RaiseDepth(uint32_t bits) {
    if (!dibBlock) return false;
    uint16_t depth = header.biBitCount;
    if (bits != 4 && bits != 8 && bits != 24) return false;
    if (depth == bits) return true;
    if (depth > bits) return false;

    std::unique_ptr<CkImage> raised(new (std::nothrow) CkImage(CKIMAGE_FORMAT_UNKNOWN));
    if (!raised) return false;
    raised->InheritSettings(*this);
    raised->Create(Width(), Height(), bits, info.format);
    if (!raised->dibBlock) {
        StoreLastError(raised->info.lastError);
        return false;
    }
    if (bits != 24) raised->LoadPalette(PaletteEntries(), ColorCount());
    raised->CopySelectionFrom(*this);
    raised->CopyAlphaFrom(*this);
    if (bits == 24) {
        // A transparent palette index becomes a transparent colour, since a 24-bit picture has no
        // indices.
        if (info.transparentIndex >= 0)
            raised->info.transparentColor =
                PaletteColor(static_cast<uint8_t>(info.transparentIndex));
        // Palette alpha is carried over into a new alpha plane when the picture has none yet.
        if (PaletteHasAlpha() && !alphaPlane && !raised->NewAlpha()) return false;
    }
    int32_t w = header.biWidth;
    int32_t h = header.biHeight;
    // The row loop ends early once info.escape becomes nonzero.
    for (int32_t y = 0; y < h && info.escape == 0; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (bits == 24)
                raised->RawSetPixelColor(x, y, RawPixelColor(x, y, true), true);
            else
                raised->RawSetPixelIndex(x, y, RawPixelIndex(x, y));
        }
    }
    return TakeOver(*raised, true);
}

bool CkImage::TurnLeft(CkImage* target) { return Turn(target, true); }

bool CkImage::TurnRight(CkImage* target) { return Turn(target, false); }

bool CkImage::Turn(CkImage* target, bool left) {
    if (!dibBlock) return false;
    std::unique_ptr<CkImage> turned(new (std::nothrow) CkImage(CKIMAGE_FORMAT_UNKNOWN));
    if (!turned) return false;
    turned->InheritSettings(*this);
    const int32_t W = header.biWidth;
    const int32_t H = header.biHeight;
    // Width and height trade places: a W by H picture becomes H by W.
    if (!turned->Create(static_cast<uint32_t>(H), static_cast<uint32_t>(W), header.biBitCount,
                        info.format)) {
        StoreLastError(turned->info.lastError);
        return false;
    }
    // Loads 256 palette entries whatever the depth or colour count.
    turned->LoadPalette(PaletteEntries(), 256);
    if (alphaPlane && !turned->NewAlpha()) return false;
    if (selectionMask && !turned->NewSelection()) return false;

    // New pixel (x, y) of the W' = H by H' = W picture comes from the old
    // pixel at Source(x, y).
    auto sourceX = [&](int32_t y) { return left ? y : W - 1 - y; };
    auto sourceY = [&](int32_t x) { return left ? H - 1 - x : x; };

    const int32_t newW = H;
    const int32_t newH = W;
    // The target is cleared first, so only set source bits need writing.
    if (header.biBitCount == 1) {
        turned->FillPixels(0);
        for (int32_t y = 0; y < newH; ++y)
            for (int32_t x = 0; x < newW; ++x)
                if (RawPixelIndex(sourceX(y), sourceY(x))) turned->RawSetPixelIndex(x, y, 1);
    } else {
        // Works in 64 by 64 blocks so that the source reads, which walk across rows, stay within a
        // small area at a time.
        constexpr int32_t kBlock = 64;
        for (int32_t bx = 0; bx < newW; bx += kBlock) {
            // Progress counts block columns done; with newW = 640 and bx = 320 it reads 50.
            info.progress = static_cast<int32_t>(int64_t{bx} * 100 / newW);
            for (int32_t by = 0; by < newH; by += kBlock) {
                int32_t xEnd = bx + kBlock < newW ? bx + kBlock : newW;
                int32_t yEnd = by + kBlock < newH ? by + kBlock : newH;
                for (int32_t y = by; y < yEnd; ++y) {
                    for (int32_t x = bx; x < xEnd; ++x) {
                        int32_t sx = sourceX(y);
                        int32_t sy = sourceY(x);
                        if (header.biBitCount == 24)
                            std::memcpy(turned->RawPixelPointer(x, y), RawPixelPointer(sx, sy), 3);
                        else
                            turned->StorePixelIndex(x, y, RawPixelIndex(sx, sy));
                    }
                }
            }
        }
        info.progress = 100;
    }
    // Alpha and selection values follow the same mapping as the pixels, one value per pixel.
    if (alphaPlane || selectionMask) {
        for (int32_t y = 0; y < newH; ++y) {
            for (int32_t x = 0; x < newW; ++x) {
                int32_t sx = sourceX(y);
                int32_t sy = sourceY(x);
                if (alphaPlane) turned->StoreAlpha(x, y, RawAlpha(sx, sy));
                if (selectionMask) turned->StoreSelectionValue(x, y, RawSelectionValue(sx, sy));
            }
        }
    }
    const RECT old = info.selectionBox;
    RECT& box = turned->info.selectionBox;
    // With H = 100, an old box of left 10, top 40, right 30, bottom 20 turned left becomes left
    // 60, top 30, right 80, bottom 10.
    if (left) box = RECT{H - old.top, old.right, H - old.bottom, old.left};
    else box = RECT{old.bottom, W - old.left, old.top, W - old.right};

    // With no target the turned picture replaces this image's own.
    CkImage* destination = target ? target : this;
    return destination->TakeOver(*turned, true);
}

bool CkImage::ExportBGRA(uint8_t* destination, int32_t stride) {
    // A null destination or an empty picture counts as success with nothing written.
    if (!destination || !dibBlock) return true;
    const int32_t w = header.biWidth;
    const int32_t h = header.biHeight;
    // Any nonzero colour count makes this an indexed picture that is read through the palette.
    const bool palette = header.biClrUsed != 0;
    // Alpha is scaled as (alphaMax + 1) * a >> 8, so alphaMax 255 keeps a, and alphaMax 127 turns
    // 255 into 127.
    const uint32_t alphaScale = uint32_t{info.alphaMax} + 1;
    // The row offset in 64 bits: a 32-bit running sum could wrap for a
    // large picture with a large stride.
    int64_t offset = 0;
    if (!palette && !alphaPlane) {
        // True colour without an alpha plane: every pixel gets the same alpha.
        const auto alpha = static_cast<uint8_t>((alphaScale * 255) >> 8);
        // The CPU check runs once, on the first call.
        static const bool shuffle = __builtin_cpu_supports("ssse3");
        for (int32_t r = 0; r < h; ++r, offset += stride) {
            // Output row r takes stored row h-1-r, so the rows come out in the reverse of their
            // stored order.
            const uint8_t* row = info.pixelRows + static_cast<size_t>(h - 1 - r) * info.rowBytes;
            if (shuffle) ExpandRowShuffled(row, destination + offset, w, alpha);
            else ExpandRowPlain(row, destination + offset, w, alpha);
        }
        return true;
    }
    for (int32_t r = 0; r < h; ++r, offset += stride) {
        uint8_t* out = destination + offset;
        const int32_t y = h - 1 - r;
        const uint8_t* row = info.pixelRows + static_cast<size_t>(y) * info.rowBytes;
        // Alpha-plane rows are w bytes long with no padding, unlike the pixel rows.
        const uint8_t* alphaRow = alphaPlane ? alphaPlane + static_cast<size_t>(y) * w : nullptr;
        for (int32_t x = 0; x < w; ++x, out += 4) {
            uint32_t a = alphaRow ? alphaRow[x] : 255;
            uint32_t A = (alphaScale * a) >> 8;
            if (palette) {
                uint8_t i = RawPixelIndex(x, y);
                RGBQUAD q = PaletteColor(i);
                // The transparent index forces alpha to zero before any palette alpha is applied.
                if (info.transparentIndex >= 0 && i == info.transparentIndex) A = 0;
                // Palette alpha scales the result the same way: reserved byte 127 with A = 255
                // gives 128 * 255 >> 8 = 127.
                if (info.paletteAlphaOn) A = ((uint32_t{q.rgbReserved} + 1) * A) >> 8;
                out[0] = q.rgbBlue;
                out[1] = q.rgbGreen;
                out[2] = q.rgbRed;
            } else {
                const uint8_t* p = row + static_cast<size_t>(x) * 3;
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
            }
            out[3] = static_cast<uint8_t>(A);
        }
    }
    return true;
}
