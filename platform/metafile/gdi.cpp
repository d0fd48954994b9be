// The device contexts, bitmaps and metafile handles of the graphics
// stand-in. A Windows metafile is kept as it is together with its picture
// description and played by its own interpreter; that is its conversion
// into an enhanced-metafile handle.
#include "platform/metafile/gdi.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/metafile/metafile_player.h"
#include "platform/metafile/metafile_records.h"

// Fontconfig keeps the patterns of the fonts cairo looked up for the life
// of the process; leak checkers would report that cache at exit in every
// program that plays metafile text.
#if defined(__SANITIZE_ADDRESS__)
#define KF_METAFILE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KF_METAFILE_LSAN 1
#endif
#endif
#ifdef KF_METAFILE_LSAN
// The sanitizer runtime reads this text at start-up as its built-in suppression list. Any leak
// report whose stack passes through libfontconfig is silenced; other leaks are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
#endif

namespace kfgdi {

// A context is either the screen, made by GetDC and freed only by ReleaseDC, or a memory context,
// made by CreateCompatibleDC and freed only by DeleteDC. Only a memory context can hold a selected
// bitmap, and drawing calls fail without one.
struct DeviceContext {
    bool screen = false;
    Bitmap* selected = nullptr;
    // 0x00BBGGRR colour used by the opaque fill in ExtTextOutW. It starts white and SetBkColor
    // changes it.
    COLORREF background = 0xFFFFFF;
};

// Owns an RGB24 cairo surface. selectedInto mirrors the context's selected pointer, so a bitmap
// sits in at most one context. While it is selected it cannot be deleted or read back.
struct Bitmap {
    cairo_surface_t* surface = nullptr;
    int width = 0;
    int height = 0;
    DeviceContext* selectedInto = nullptr;
};

// One handle for both kinds of metafile. When enhanced is set, bytes are an enhanced metafile and
// header is copied from them. Otherwise bytes are a Windows metafile, with header built from
// picture. objectSlots sizes the player's object table.
struct Metafile {
    bool enhanced = false;
    std::vector<uint8_t> bytes;
    ENHMETAHEADER header{};
    METAFILEPICT picture{};
    uint16_t objectSlots = 0;
};

namespace {

// The reference device. Lengths in hundredths of a millimetre become pixels at this density: 2540
// units, one inch, become 96 pixels.
constexpr int kScreenDpi = 96;
constexpr int kScreenBits = 24;
constexpr int kMaxBitmapSide = 32767;  // cairo's own limit
constexpr double kHimetricPerInch = 2540.0;

// Little-endian read. The caller must have checked that two bytes exist at p.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Reference-device pixels of a length in hundredths of a millimetre.
double HimetricToPixels(double himetric) { return himetric * kScreenDpi / kHimetricPerInch; }

// A handle owning a copy of the bytes; null without memory.
Metafile* NewMetafile(const uint8_t* bytes, uint32_t size) {
    // The nothrow new and the bad_alloc catch together turn either allocation failure into a null
    // handle instead of an exception.
    auto* mf = new (std::nothrow) Metafile();
    if (!mf) return nullptr;
    try {
        mf->bytes.assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        delete mf;
        return nullptr;
    }
    return mf;
}

}  // namespace

// The window argument is ignored. Each call makes a fresh screen context, and the caller must hand
// it back through ReleaseDC, because DeleteDC refuses screen contexts.
HDC GetDC(void*) {
    auto* dc = new (std::nothrow) DeviceContext();
    if (dc) dc->screen = true;
    return dc;
}

// Memory contexts are refused here and answer 0, so they are only freed through DeleteDC, which
// also unlinks their bitmap.
int ReleaseDC(void*, HDC dc) {
    if (!dc || !dc->screen) return 0;
    delete dc;
    return 1;
}

// Any non-null context gets the same answers, and unknown indices give 0.
int GetDeviceCaps(HDC dc, int index) {
    if (!dc) return 0;
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return kScreenDpi;
    case BITSPIXEL: return kScreenBits;
    default: return 0;
    }
}

// Accepts only a Windows metafile whose 18-byte header holds type 1 or 2 and a header size of 9
// words. The reference context is not used.
HENHMETAFILE SetWinMetaFileBits(uint32_t size, const uint8_t* bytes, HDC, const METAFILEPICT* picture) {
    if (!bytes || size < 18) return nullptr;
    const uint16_t type = Le16(bytes);
    const uint16_t headerWords = Le16(bytes + 2);
    if ((type != 1 && type != 2) || headerWords != 9) return nullptr;
    Metafile* mf = NewMetafile(bytes, size);
    if (!mf) return nullptr;
    mf->enhanced = false;
    // The header's object count at byte offset 10 becomes the number of slots the player allocates
    // for the records' objects.
    mf->objectSlots = Le16(bytes + 10);
    // Without a picture description the picture is anisotropic, 10000 by 10000 hundredths of a
    // millimetre, which is 100 mm square. Non-positive extents fall back to the same size.
    mf->picture = picture ? *picture : METAFILEPICT{MM_ANISOTROPIC, 10000, 10000};
    if (mf->picture.xExt <= 0 || mf->picture.yExt <= 0) {
        mf->picture.xExt = 10000;
        mf->picture.yExt = 10000;
    }
    // The header an enhanced metafile of this picture would carry.
    ENHMETAHEADER& h = mf->header;
    h.iType = 1;
    h.nSize = sizeof(ENHMETAHEADER);
    h.rclFrame = RECT{0, 0, mf->picture.xExt, mf->picture.yExt};
    // Bounds in reference pixels, truncated: an extent of 10000 gives 10000 * 96 / 2540 ≈ 377.95,
    // stored as 377.
    h.rclBounds = RECT{0, 0, static_cast<int32_t>(HimetricToPixels(mf->picture.xExt)),
                       static_cast<int32_t>(HimetricToPixels(mf->picture.yExt))};
    h.dSignature = kEmfSignature;
    h.nVersion = 0x10000;
    h.nBytes = size;
    h.nHandles = mf->objectSlots;
    // Device sizes are fixed values here. PlayEnhMetaFile does not read them for a Windows
    // metafile, which it scales from the picture extents instead.
    h.szlDevice = SIZEL{1920, 1080};
    h.szlMillimeters = SIZEL{508, 286};
    return mf;
}

HENHMETAFILE SetEnhMetaFileBits(uint32_t size, const uint8_t* bytes) {
    // The buffer must hold the whole 108-byte struct even when nSize declares a shorter header,
    // because all of it is copied below.
    if (!bytes || size < sizeof(ENHMETAHEADER)) return nullptr;
    ENHMETAHEADER h;
    // The bytes are copied into a local struct instead of read through a cast, so the buffer needs
    // no particular alignment.
    std::memcpy(&h, bytes, sizeof h);
    // Only the header record is checked: type 1, the EMF signature, and a declared header size
    // from 88 bytes up to the buffer size.
    if (h.iType != 1 || h.dSignature != kEmfSignature || h.nSize < 88 || h.nSize > size)
        return nullptr;
    Metafile* mf = NewMetafile(bytes, size);
    if (!mf) return nullptr;
    mf->enhanced = true;
    mf->header = h;
    mf->objectSlots = h.nHandles;
    return mf;
}

uint32_t GetEnhMetaFileHeader(HENHMETAFILE metafile, uint32_t size, ENHMETAHEADER* header) {
    if (!metafile) return 0;
    // With no destination the call answers how many bytes a full header takes. For a Windows
    // metafile the header returned is the synthesised one.
    if (!header) return sizeof(ENHMETAHEADER);
    const uint32_t n = size < sizeof(ENHMETAHEADER) ? size : sizeof(ENHMETAHEADER);
    std::memcpy(header, &metafile->header, n);
    return n;
}

int DeleteEnhMetaFile(HENHMETAFILE metafile) {
    if (!metafile) return 0;
    // The owned bytes go with the handle. Nothing counts references, so the handle must not be
    // used after this.
    delete metafile;
    return 1;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    // Each side is limited to 1..32767. The surface is RGB24, so each pixel is a 32-bit word whose
    // top byte is unused, and GetDIBits relies on that.
    if (!dc || width <= 0 || height <= 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    // On failure cairo returns an error surface rather than null, and it still has to be
    // destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    auto* bitmap = new (std::nothrow) Bitmap();
    if (!bitmap) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    bitmap->surface = surface;
    bitmap->width = width;
    bitmap->height = height;
    return bitmap;
}

// The argument is ignored. The new context has no bitmap, so drawing calls on it answer 0 until
// SelectObject gives it one.
HDC CreateCompatibleDC(HDC) { return new (std::nothrow) DeviceContext(); }

HBITMAP SelectObject(HDC dc, HBITMAP bitmap) {
    // Screen contexts never take a bitmap. A bitmap selected into another context is refused with
    // null and nothing changes. Reselecting into the same context is allowed. Selecting null
    // detaches the current bitmap and returns it, so it can then be read or deleted.
    if (!dc || dc->screen) return nullptr;
    if (bitmap && bitmap->selectedInto && bitmap->selectedInto != dc) return nullptr;
    Bitmap* previous = dc->selected;
    // The old bitmap is unlinked before the new one is linked. When the same bitmap is reselected,
    // it therefore ends up linked again.
    if (previous) previous->selectedInto = nullptr;
    dc->selected = bitmap;
    if (bitmap) bitmap->selectedInto = dc;
    return previous;
}

int DeleteObject(HBITMAP bitmap) {
    // A bitmap still selected is refused, so no context is ever left pointing at a freed bitmap.
    if (!bitmap || bitmap->selectedInto) return 0;
    cairo_surface_destroy(bitmap->surface);
    delete bitmap;
    return 1;
}

int DeleteDC(HDC dc) {
    if (!dc || dc->screen) return 0;
    // Unlinks the bitmap so it can be deleted or read once its context is gone.
    if (dc->selected) dc->selected->selectedInto = nullptr;
    delete dc;
    return 1;
}

// Only COLOR_WINDOW answers white; every other index answers black.
COLORREF GetSysColor(int index) { return index == COLOR_WINDOW ? 0xFFFFFF : 0; }

COLORREF SetBkColor(HDC dc, COLORREF color) {
    // The high byte of a stored colour is always cleared. The all-ones answer for a null context
    // therefore cannot be mistaken for a previous colour.
    if (!dc) return 0xFFFFFFFF;
    COLORREF previous = dc->background;
    dc->background = color & 0xFFFFFF;
    return previous;
}

int ExtTextOutW(HDC dc, int, int, uint32_t options, const RECT* rect, const wchar_t*, uint32_t,
                const int*) {
    if (!dc || !dc->selected) return 0;
    if ((options & ETO_OPAQUE) && rect) {
        cairo_t* cr = cairo_create(dc->selected->surface);
        const COLORREF c = dc->background;
        // COLORREF keeps red in its low byte, so 0x0000FF fills pure red.
        cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                             ((c >> 16) & 0xFF) / 255.0);
        cairo_rectangle(cr, rect->left, rect->top, static_cast<double>(rect->right) - rect->left,
                        static_cast<double>(rect->bottom) - rect->top);
        cairo_fill(cr);
        cairo_destroy(cr);
    }
    return 1;
}

int PlayEnhMetaFile(HDC dc, HENHMETAFILE metafile, const RECT* rect) {
    // Needs a memory context with a bitmap, a metafile and a rect. A rect of zero width or height
    // answers 0. A reversed rect is allowed: the clip below uses its normalised box, while the
    // negative outW or outH mirrors the picture.
    if (!dc || !dc->selected || !metafile || !rect) return 0;
    const double outW = static_cast<double>(rect->right) - rect->left, outH = static_cast<double>(rect->bottom) - rect->top;
    if (outW == 0 || outH == 0) return 0;
    cairo_t* cr = cairo_create(dc->selected->surface);
    // A context made on a failed surface is already in an error state, and drawing into it would
    // do nothing.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        return 0;
    }
    cairo_rectangle(cr, std::min(rect->left, rect->right), std::min(rect->top, rect->bottom),
                    std::abs(outW), std::abs(outH));
    cairo_clip(cr);

    // The picture frame in reference-device pixels is stretched onto rect.
    double fx0, fy0, fw, fh;
    const ENHMETAHEADER& h = metafile->header;
    if (metafile->enhanced) {
        // By default this is the reference density. A header with positive device and millimetre
        // sizes gives its own ratio, device pixels / (millimetres * 100): 1000 pixels over 250 mm
        // gives 0.04 pixels per unit.
        double pxPerHimetricX = kScreenDpi / kHimetricPerInch, pxPerHimetricY = pxPerHimetricX;
        if (h.szlDevice.cx > 0 && h.szlDevice.cy > 0 && h.szlMillimeters.cx > 0 &&
            h.szlMillimeters.cy > 0) {
            pxPerHimetricX = static_cast<double>(h.szlDevice.cx) / (h.szlMillimeters.cx * 100.0);
            pxPerHimetricY = static_cast<double>(h.szlDevice.cy) / (h.szlMillimeters.cy * 100.0);
        }
        fx0 = h.rclFrame.left * pxPerHimetricX;
        fy0 = h.rclFrame.top * pxPerHimetricY;
        fw = (static_cast<double>(h.rclFrame.right) - h.rclFrame.left) * pxPerHimetricX;
        fh = (static_cast<double>(h.rclFrame.bottom) - h.rclFrame.top) * pxPerHimetricY;
        // A frame with no positive size falls back to the bounds, which are already in device
        // pixels. The negated test also catches NaN.
        if (!(fw > 0) || !(fh > 0)) {
            fx0 = h.rclBounds.left;
            fy0 = h.rclBounds.top;
            fw = static_cast<double>(h.rclBounds.right) - h.rclBounds.left;
            fh = static_cast<double>(h.rclBounds.bottom) - h.rclBounds.top;
        }
    } else {
        fx0 = fy0 = 0;
        fw = HimetricToPixels(metafile->picture.xExt);
        fh = HimetricToPixels(metafile->picture.yExt);
    }
    // Keeps the divisions in the matrix below finite.
    if (!(fw > 0)) fw = 1;
    if (!(fh > 0)) fh = 1;
    cairo_matrix_t toOutput;
    // x' = rect.left + (x - fx0) * outW / fw, and the same for y. A Windows metafile of 10000
    // units (fw ≈ 377.95) played into a 100-pixel-wide rect scales by about 0.265.
    cairo_matrix_init(&toOutput, outW / fw, 0, 0, outH / fh, rect->left - fx0 * outW / fw,
                      rect->top - fy0 * outH / fh);

    {
        // The block ends the player's life before cairo_destroy, because the player keeps this
        // context's pointer.
        detail::Player player(cr, toOutput, metafile->objectSlots);
        if (metafile->enhanced) {
            detail::PlayEnhancedMetafile(player, metafile->bytes.data(), metafile->bytes.size());
        } else {
            // The metafile's window is mapped onto the picture frame; until
            // it sets one, a logical unit is a reference-device pixel.
            detail::DcState& s = player.State();
            // For any other mapping mode the player's state is left as the player made it.
            if (metafile->picture.mm == MM_ANISOTROPIC) {
                s.mapMode = MM_ANISOTROPIC;
                s.windowExtX = s.viewportExtX = fw;
                s.windowExtY = s.viewportExtY = fh;
            }
            detail::PlayWindowsMetafile(player, metafile->bytes.data(), metafile->bytes.size());
        }
    }
    cairo_destroy(cr);
    // Flushes so that later direct reads of the surface data, such as in GetDIBits, see cairo's
    // drawing.
    cairo_surface_flush(dc->selected->surface);
    return 1;
}

int GetDIBits(HDC dc, HBITMAP bitmap, uint32_t start, uint32_t lines, void* bits,
              const BITMAPINFOHEADER* info, uint32_t usage) {
    // The bitmap must be deselected first. The header must match its size exactly, be
    // uncompressed, and use 24 or 32 bits. A negative height asks for a top-down layout.
    if (!dc || !bitmap || !bits || !info || usage != DIB_RGB_COLORS || bitmap->selectedInto)
        return 0;
    const int32_t height = info->biHeight < 0 ? -info->biHeight : info->biHeight;
    if (info->biWidth != bitmap->width || height != bitmap->height || info->biCompression != 0 ||
        (info->biBitCount != 24 && info->biBitCount != 32))
        return 0;
    const bool bottomUp = info->biHeight > 0;
    // Each DIB row is padded to a multiple of 4 bytes: width 5 at 24 bits gives (120 + 31) / 32 *
    // 4 = 16 bytes.
    const uint64_t rowBytes = ((uint64_t{static_cast<uint32_t>(bitmap->width)} * info->biBitCount + 31) / 32) * 4;
    const int stride = cairo_image_surface_get_stride(bitmap->surface);
    cairo_surface_flush(bitmap->surface);
    const uint8_t* data = cairo_image_surface_get_data(bitmap->surface);
    if (!data) return 0;
    int copied = 0;
    // Rows past the bitmap height are skipped, so the answer can be lower than lines. The 64-bit
    // sum keeps start + lines from wrapping.
    for (uint64_t line = start; line < uint64_t{start} + lines && line < uint64_t(height); ++line) {
        // `line` counts rows of the DIB; the surface's row 0 is the top.
        const uint64_t surfaceRow = bottomUp ? height - 1 - line : line;
        const auto* src = reinterpret_cast<const uint32_t*>(data + surfaceRow * stride);
        uint8_t* dst = static_cast<uint8_t*>(bits) + (line - start) * rowBytes;
        for (int x = 0; x < bitmap->width; ++x) {
            // An RGB24 pixel is 0x00RRGGBB in a native 32-bit word. Writing the low byte first
            // gives the blue, green, red byte order a DIB stores.
            const uint32_t c = src[x];
            if (info->biBitCount == 24) {
                dst[3 * x] = static_cast<uint8_t>(c);
                dst[3 * x + 1] = static_cast<uint8_t>(c >> 8);
                dst[3 * x + 2] = static_cast<uint8_t>(c >> 16);
            } else {
                dst[4 * x] = static_cast<uint8_t>(c);
                dst[4 * x + 1] = static_cast<uint8_t>(c >> 8);
                dst[4 * x + 2] = static_cast<uint8_t>(c >> 16);
                dst[4 * x + 3] = 0;
            }
        }
        ++copied;
    }
    return copied;
}

}  // namespace kfgdi
