// Metafile codec: the metafile becomes an enhanced-metafile handle of the
// graphics stand-in, is played into an off-screen bitmap filled with the
// window colour, and the bitmap's rows are copied into the picture.
#include "ckimage/ck_image_wmf.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr int kPlaceableSize = 22;
constexpr int kWindowsHeaderSize = 18;
constexpr int kEnhancedHeaderSize = 108;
constexpr int kMaxSide = 4000;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads exactly `bytes` bytes at the stream's position; false when fewer
// are there or no memory.
bool ReadBytes(CkFile* file, int64_t bytes, std::vector<uint8_t>& out) {
    // Counts of 0 or less, or above INT32_MAX, are refused before any memory is taken, and a
    // failed allocation becomes false instead of an exception.
    if (bytes <= 0 || bytes > INT32_MAX) return false;
    try {
        out.resize(static_cast<size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return file->Read(out.data(), 1, out.size()) == out.size();
}

// Releases every graphics object of one decode, whatever path it leaves by.
struct GdiObjects {
    kfgdi::HDC screen = nullptr;
    kfgdi::HENHMETAFILE metafile = nullptr;
    kfgdi::HBITMAP bitmap = nullptr;
    kfgdi::HDC memory = nullptr;
    // The memory device is deleted before the bitmap, and the screen device is released last.
    ~GdiObjects() {
        if (memory) kfgdi::DeleteDC(memory);
        if (bitmap) kfgdi::DeleteObject(bitmap);
        if (metafile) kfgdi::DeleteEnhMetaFile(metafile);
        if (screen) kfgdi::ReleaseDC(nullptr, screen);
    }
};

}  // namespace

// Builds the header from the 22 little-endian bytes at fixed offsets before any check, so the
// caller's header holds the parsed values even when the check fails. The checksum is the XOR of
// the first ten 16-bit words (bytes 0 to 19), compared with the word at byte 20. Keeping units per
// inch at 1 or more also keeps the divisions in Decode from dividing by zero.
bool CkImageWMF::CheckPlaceableHeader(const uint8_t* b, CkPlaceableHeader& h) {
    h.key = Le32(b);
    h.handle = Le16(b + 4);
    h.left = static_cast<int16_t>(Le16(b + 6));
    h.top = static_cast<int16_t>(Le16(b + 8));
    h.right = static_cast<int16_t>(Le16(b + 10));
    h.bottom = static_cast<int16_t>(Le16(b + 12));
    h.unitsPerInch = Le16(b + 14);
    h.reserved = Le32(b + 16);
    h.checksum = Le16(b + 20);
    if (h.key != kPlaceableKey) return false;
    uint16_t sum = 0;
    for (int i = 0; i < 10; ++i) sum ^= Le16(b + 2 * i);
    if (sum != h.checksum) return false;
    return h.unitsPerInch >= 1 && h.unitsPerInch <= 2540;
}

// Reads and checks the placeable header, then the Windows metafile header after it, and turns the
// whole Windows metafile into an enhanced-metafile handle. It returns null on any short read or
// failed check, with the stream left wherever reading stopped.
kfgdi::HENHMETAFILE CkImageWMF::ReadPlaceableMetafile(CkFile* file, CkPlaceableHeader& header,
                                                      kfgdi::HDC screen) {
    const int64_t start = file->Tell();
    const int64_t size = file->Size();
    uint8_t head[kPlaceableSize];
    if (file->Read(head, 1, kPlaceableSize) != kPlaceableSize) return nullptr;
    if (!CheckPlaceableHeader(head, header)) return nullptr;
    uint8_t wmf[kWindowsHeaderSize];
    if (file->Read(wmf, 1, kWindowsHeaderSize) != kWindowsHeaderSize) return nullptr;
    const uint16_t type = Le16(wmf);
    if (type != 1 && type != 2) return nullptr;
    // The metafile, its own header included, follows the placeable header.
    const int64_t bytes = int64_t{Le32(wmf + 6)} * 2;
    if (bytes < kWindowsHeaderSize || bytes > size - start - kPlaceableSize) return nullptr;
    // Goes back over the 18 header bytes just read, so the buffer starts with the metafile's own
    // header.
    if (!file->Seek(static_cast<int>(start + kPlaceableSize), 0)) return nullptr;
    std::vector<uint8_t> data;
    if (!ReadBytes(file, bytes, data)) return nullptr;
    kfgdi::METAFILEPICT picture{kfgdi::MM_ANISOTROPIC, 10000, 10000};
    auto handle = kfgdi::SetWinMetaFileBits(static_cast<uint32_t>(data.size()), data.data(), screen,
                                            &picture);
    // When conversion with the anisotropic mapping and 10000 by 10000 extents fails, it is tried
    // once more with MM_TEXT.
    if (!handle) {
        picture.mm = kfgdi::MM_TEXT;
        handle = kfgdi::SetWinMetaFileBits(static_cast<uint32_t>(data.size()), data.data(), screen,
                                           &picture);
    }
    return handle;
}

kfgdi::HENHMETAFILE CkImageWMF::ReadEnhancedMetafile(CkFile* file, kfgdi::ENHMETAHEADER& header) {
    const int64_t start = file->Tell();
    const int64_t size = file->Size();
    uint8_t head[kEnhancedHeaderSize];
    if (file->Read(head, 1, kEnhancedHeaderSize) != kEnhancedHeaderSize) return nullptr;
    // Requires record type 1 at the start and the enhanced signature at byte 40 of the 108-byte
    // header.
    if (Le32(head) != 1 || Le32(head + 40) != kfgdi::kEmfSignature) return nullptr;
    // The metafile is the rest of the stream from where the picture starts.
    if (!file->Seek(static_cast<int>(start), 0)) return nullptr;
    std::vector<uint8_t> data;
    if (!ReadBytes(file, size - start, data)) return nullptr;
    auto handle = kfgdi::SetEnhMetaFileBits(static_cast<uint32_t>(data.size()), data.data());
    if (!handle) return nullptr;
    // A handle whose header cannot be read in full is deleted here, because the caller only ever
    // sees null.
    if (kfgdi::GetEnhMetaFileHeader(handle, sizeof header, &header) != sizeof header) {
        kfgdi::DeleteEnhMetaFile(handle);
        return nullptr;
    }
    return handle;
}

// Scales the longer side down to 4000 and keeps the aspect ratio. For example, 8000 by 3000
// becomes 4000 by 1500, and 1000 by 9000 becomes 444 by 4000. A very thin size can reach 0 (1 by
// 8001 gives 0 by 4000), which is why Decode checks the sizes again afterwards.
void CkImageWMF::CapSize(int& width, int& height) {
    if (width > kMaxSide) {
        height = static_cast<int>(int64_t{height} * kMaxSide / width);
        width = kMaxSide;
    }
    if (height > kMaxSide) {
        width = static_cast<int>(int64_t{width} * kMaxSide / height);
        height = kMaxSide;
    }
}

bool CkImageWMF::Decode(CkFile* file, int width, int height) {
    if (!file) return false;
    const int start = file->Tell();
    // From here on, every return releases whatever handles have been stored in gdi.
    GdiObjects gdi;
    gdi.screen = kfgdi::GetDC(nullptr);
    if (!gdi.screen) return false;

    int64_t naturalWidth = 0, naturalHeight = 0;
    CkPlaceableHeader placeable{};
    gdi.metafile = ReadPlaceableMetafile(file, placeable, gdi.screen);
    if (gdi.metafile) {
        const int64_t dx = kfgdi::GetDeviceCaps(gdi.screen, kfgdi::LOGPIXELSX);
        const int64_t dy = kfgdi::GetDeviceCaps(gdi.screen, kfgdi::LOGPIXELSY);
        const int64_t inch = placeable.unitsPerInch;
        // Converts the placeable extent to screen pixels, rounded to the nearest pixel. For
        // example, an extent of 1440 at 1440 units per inch on a 96 dpi screen gives (138240 +
        // 720) / 1440 = 96.
        naturalWidth = ((int64_t{placeable.right} - placeable.left) * dx + inch / 2) / inch;
        naturalHeight = ((int64_t{placeable.bottom} - placeable.top) * dy + inch / 2) / inch;
    } else {
        // The placeable attempt has moved the stream, so it goes back to where the picture starts
        // before trying the enhanced form.
        file->Seek(start, 0);
        kfgdi::ENHMETAHEADER header{};
        gdi.metafile = ReadEnhancedMetafile(file, header);
        if (gdi.metafile) {
            naturalWidth = int64_t{header.rclBounds.right} - header.rclBounds.left;
            naturalHeight = int64_t{header.rclBounds.bottom} - header.rclBounds.top;
        }
    }
    if (!gdi.metafile) return FailDecode("corrupted WMF");
    // Sizes of 0 or less (and any beyond 32 bits) describe no picture.
    if (naturalWidth <= 0 || naturalHeight <= 0 || naturalWidth > INT32_MAX ||
        naturalHeight > INT32_MAX)
        return FailDecode("empty WMF");

    // A header-only query reports the natural size, whatever width and height were asked for.
    if (info.escape == -1) {
        header.biWidth = static_cast<int32_t>(naturalWidth);
        header.biHeight = static_cast<int32_t>(naturalHeight);
        info.format = CKIMAGE_FORMAT_WMF;
        StoreLastError("output dimensions returned");
        return true;
    }

    // A requested side of 0 takes the natural side, while a negative request fails below.
    int outWidth = width ? width : static_cast<int>(naturalWidth);
    int outHeight = height ? height : static_cast<int>(naturalHeight);
    if (outWidth <= 0 || outHeight <= 0) return FailDecode("empty WMF");
    CapSize(outWidth, outHeight);
    if (outWidth <= 0 || outHeight <= 0) return FailDecode("empty WMF");

    gdi.bitmap = kfgdi::CreateCompatibleBitmap(gdi.screen, outWidth, outHeight);
    gdi.memory = kfgdi::CreateCompatibleDC(gdi.screen);
    if (!gdi.bitmap || !gdi.memory) return false;
    // Fills the bitmap with the window colour by drawing an opaque, empty text run over the whole
    // rectangle. The metafile is then played stretched to that rectangle, and the previous bitmap
    // is selected back in.
    kfgdi::HBITMAP previous = kfgdi::SelectObject(gdi.memory, gdi.bitmap);
    const kfgdi::RECT rect{0, 0, outWidth, outHeight};
    kfgdi::SetBkColor(gdi.memory, kfgdi::GetSysColor(kfgdi::COLOR_WINDOW));
    kfgdi::ExtTextOutW(gdi.memory, 0, 0, kfgdi::ETO_OPAQUE, &rect, nullptr, 0, nullptr);
    kfgdi::PlayEnhMetaFile(gdi.memory, gdi.metafile, &rect);
    kfgdi::SelectObject(gdi.memory, previous);
    // The metafile is deleted as soon as it has been played and then set to null, so the
    // destructor of gdi does not delete it a second time.
    kfgdi::DeleteEnhMetaFile(gdi.metafile);
    gdi.metafile = nullptr;

    // A nonzero escape after rendering is treated as a cancel, before any picture memory is made.
    if (info.escape != 0) return FailDecode("Cancelled");
    // The picture takes the bit depth of the memory device.
    const int bits = kfgdi::GetDeviceCaps(gdi.memory, kfgdi::BITSPIXEL);
    if (!Create(static_cast<uint32_t>(outWidth), static_cast<uint32_t>(outHeight),
                static_cast<uint32_t>(bits), CKIMAGE_FORMAT_WMF))
        return FailDecode("");
    // The picture's own header (at the start of its DIB block) describes
    // the rows GetDIBits writes.
    kfgdi::BITMAPINFOHEADER target;
    std::memcpy(&target, dibBlock, sizeof target);
    const int copied = kfgdi::GetDIBits(gdi.memory, gdi.bitmap, 0, static_cast<uint32_t>(outHeight),
                                        info.pixelRows, &target, kfgdi::DIB_RGB_COLORS);
    // Succeeds when GetDIBits reports at least one copied row.
    return copied > 0;
}
