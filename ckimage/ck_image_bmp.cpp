// BMP codec: Windows and OS/2 bitmaps, bare DIBs, RLE8/RLE4, bit fields.
#include "ckimage/ck_image_bmp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ckimage/ck_codec_bytes.h"
#include "ckimage/ck_data_bound.h"

namespace {

constexpr uint16_t kBmpType = 0x4D42;  // "BM"

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Seeks to an absolute offset that may lie beyond what a 32-bit stream
// can address; such a position simply reads nothing.
void SeekTo(CkFile* file, int64_t target) {
    if (target < 0) target = 0;
    if (target > INT32_MAX) target = INT32_MAX;
    file->Seek(static_cast<int>(target), 0);
}

// Moves forward over `bytes` bytes from the current position.
void Skip(CkFile* file, uint64_t bytes) { SeekTo(file, int64_t{file->Tell()} + static_cast<int64_t>(bytes > INT32_MAX ? INT32_MAX : bytes)); }

int32_t DpiFromPixelsPerMetre(int32_t ppm) {
    return CkSaturateInt32(std::floor(ppm * 254.0 / 10000.0 + 0.5));
}

// ((bits x width + 31) / 32) x 4 x |height|, saturated at UINT64_MAX: the
// header's fields are only compared with it.
uint64_t HeaderImageSize(uint16_t bits, int32_t width, int32_t height) {
    const uint64_t w = static_cast<uint64_t>(width < 0 ? -int64_t{width} : int64_t{width});
    const uint64_t h = static_cast<uint64_t>(height < 0 ? -int64_t{height} : int64_t{height});
    const uint64_t rowBytes = ((uint64_t{bits} * w + 31) / 32) * 4;
    uint64_t size;
    if (__builtin_mul_overflow(rowBytes, h, &size)) return UINT64_MAX;
    return size;
}

// One colour field of a bit-field pixel, read at its own position. Fields
// narrower than 8 bits widen by a shift (5-5-5 and 5-6-5 give v << 3 and
// v << 2, a 4-bit field v << 4, as other BMP readers do), wider ones keep
// their top 8 bits. A mask with gaps reads its bits in order.
class BitField {
public:
    explicit BitField(uint32_t mask)
        : mask_(mask), shift_(mask ? __builtin_ctz(mask) : 0), width_(__builtin_popcount(mask)),
          contiguous_(mask == 0 || ((mask >> shift_) & ((mask >> shift_) + 1)) == 0) {}

    uint8_t operator()(uint32_t pixel) const {
        if (width_ == 0) return 0;
        uint32_t v = 0;
        if (contiguous_) {
            v = (pixel & mask_) >> shift_;
        } else {
            int at = 0;
            for (uint32_t m = mask_; m; m &= m - 1, ++at)
                if (pixel & m & (~m + 1)) v |= 1u << at;
        }
        if (width_ >= 8) return static_cast<uint8_t>(v >> (width_ - 8));
        return static_cast<uint8_t>(v << (8 - width_));
    }

private:
    uint32_t mask_;
    int shift_;
    int width_;
    bool contiguous_;
};

// Whether the `held` bytes after the information header can back the pixel
// data the header declares. Run-length data counts at its largest
// expansion (255 pixels from a 2-byte run); pixels that end-of-line, delta
// and end-of-bitmap codes leave unwritten are not backed by anything, so a
// large picture made mostly of them is refused too. Compressions the
// decode refuses anyway, which read no pixels, are left to that refusal.
bool PixelDataBacked(const ckbitmap::BITMAPINFOHEADER& bih, uint64_t width, uint64_t height, uint64_t held) {
    const uint16_t bits = bih.biBitCount;
    const uint32_t compression = bih.biCompression;
    const uint64_t pixels = CkMulSat(width, height);
    const uint64_t rows = CkMulSat((uint64_t{bits} * width + 31) / 32 * 4, height);  // width < 2^32
    switch (bits) {
        case 1:
        case 4:
        case 8:
            if (compression == 0) return CkDataBacksPicture(pixels, rows, held);
            if (compression == 1) return CkDataBacksPicture(pixels, rows, CkMulSat(held / 2, 255));
            if (compression == 2) return CkDataBacksPicture(pixels, rows, CkMulSat(held / 2, 128));
            return true;
        case 16:
            return CkDataBacksPicture(pixels, CkMulSat(CkMulSat((width + 1) / 2, 4), height), held);
        case 24:
            return compression != 0 || CkDataBacksPicture(pixels, rows, held);
        case 32:
            return (compression != 0 && compression != 3) ||
                   CkDataBacksPicture(pixels, CkMulSat(CkMulSat(width, 4), height), held);
        default:
            return CkDataBacksPicture(pixels, pixels, 0);  // no pixel data is read at all
    }
}

}  // namespace

bool CkImage::BitfieldsToRgb(const uint8_t* source, uint32_t redMask, uint32_t greenMask,
                             uint32_t blueMask, uint8_t bits) {
    if (!source || !dibBlock || header.biBitCount != 24 || (bits != 16 && bits != 32)) return false;
    if (bits == 16) {
        redMask &= 0xFFFF;
        greenMask &= 0xFFFF;
        blueMask &= 0xFFFF;
    }
    if ((redMask | greenMask | blueMask) == 0) return false;
    const BitField red(redMask), green(greenMask), blue(blueMask);
    const int64_t w = header.biWidth;
    const int64_t h = header.biHeight;
    // Last row and pixel first: 16-bit rows widen in place.
    const uint64_t sourceRow = bits == 16 ? static_cast<uint64_t>((w + 1) / 2) * 4 : static_cast<uint64_t>(w) * 4;
    for (int64_t y = h - 1; y >= 0; --y) {
        const uint8_t* src = source + static_cast<uint64_t>(y) * sourceRow;
        uint8_t* dst = info.pixelRows + static_cast<uint64_t>(y) * info.rowBytes;
        for (int64_t x = w - 1; x >= 0; --x) {
            const uint32_t pixel = bits == 16 ? uint32_t{Le16(src + 2 * x)} : CkLe32(src + 4 * x);
            uint8_t* p = dst + 3 * x;
            p[0] = blue(pixel);
            p[1] = green(pixel);
            p[2] = red(pixel);
        }
    }
    return true;
}

bool CkImageBMP::ReadInfoHeader(CkFile* file, BITMAPINFOHEADER& h, uint32_t* headerMasks) {
    uint8_t raw[40];
    if (headerMasks) std::fill(headerMasks, headerMasks + 4, 0u);
    if (!file || file->Read(raw, 1, 40) != 40) return false;
    std::memcpy(&h, raw, 40);
    HeaderToHost(h);
    switch (h.biSize) {
        case 12:
            // OS/2 core header: 16-bit sizes, 3-byte palette entries right
            // after its 12 bytes.
            h.biWidth = Le16(raw + 4);
            h.biHeight = Le16(raw + 6);
            h.biPlanes = Le16(raw + 8);
            h.biBitCount = Le16(raw + 10);
            h.biCompression = 0;
            h.biSizeImage = 0;
            h.biXPelsPerMeter = h.biYPelsPerMeter = 0;
            h.biClrUsed = h.biClrImportant = 0;
            file->Seek(-28, 1);
            break;
        case 40: break;
        case 64: Skip(file, 24); break;
        case 124: {
            // The header's own mask fields: the bytes after it are pixels.
            uint8_t rest[84] = {};
            file->Read(rest, 1, sizeof rest);
            if (headerMasks) {
                for (int i = 0; i < 4; ++i) {
                    std::memcpy(&headerMasks[i], rest + 4 * i, 4);
                    headerMasks[i] = HostOrder32(headerMasks[i]);
                }
            }
            break;
        }
        default: {
            // The Windows sizes between 40 and 124 may state image size 0
            // and a colour count, as 40 and 124 do.
            const bool windows = h.biSize == 52 || h.biSize == 56 || h.biSize == 108;
            // A top-down (negative) height makes the stated size a negative
            // product, which any image size passes.
            const bool sizeFits = h.biWidth <= 0 || h.biHeight <= 0 ||
                                  h.biSizeImage >= HeaderImageSize(h.biBitCount, h.biWidth, h.biHeight) ||
                                  (windows && h.biSizeImage == 0);
            const bool colorsFit =
                h.biClrUsed == 0 || (windows && (h.biBitCount >= 32 || h.biClrUsed <= (1u << h.biBitCount)));
            if (h.biSize > 40 && sizeFits && h.biPlanes == 1 && colorsFit) {
                if (h.biCompression == 0) Skip(file, h.biSize - 40);
            } else {
                return false;
            }
        }
    }
    if (h.biSizeImage == 0) {
        const uint64_t size = HeaderImageSize(h.biBitCount, h.biWidth, h.biHeight);
        h.biSizeImage = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
    }
    if (h.biClrUsed == 0 && h.biBitCount <= 8) h.biClrUsed = 1u << h.biBitCount;
    return true;
}

bool CkImageBMP::Decode(CkFile* file) {
    if (!file) return false;
    const char* message = "";
    if (DecodeBody(file, message)) return true;
    return FailDecode(message);
}

bool CkImageBMP::DecodeBody(CkFile* file, const char*& message) {
    const int64_t start = file->Tell();

    uint8_t fileHeader[14];
    if (file->Read(fileHeader, 1, 14) != 14) {
        message = "Not a BMP";
        return false;
    }
    uint32_t pixelOffset;
    std::memcpy(&pixelOffset, fileHeader + 10, 4);
    pixelOffset = HostOrder32(pixelOffset);
    uint16_t type;
    std::memcpy(&type, fileHeader, 2);
    if (HostOrder16(type) != kBmpType) {
        pixelOffset = 0;
        SeekTo(file, start);  // a bare bitmap starts with its information header
    }

    BITMAPINFOHEADER bih;
    uint32_t headerMasks[4];
    if (!ReadInfoHeader(file, bih, headerMasks)) {
        message = "Error reading BMP info";
        return false;
    }
    const bool isCore = bih.biSize == 12;
    const bool topDown = bih.biHeight < 0;
    const int64_t width = bih.biWidth;
    const int64_t height = topDown ? -int64_t{bih.biHeight} : int64_t{bih.biHeight};

    if (info.escape == -1) {
        header.biWidth = static_cast<int32_t>(width);
        header.biHeight = static_cast<int32_t>(height > INT32_MAX ? INT32_MAX : height);
        info.format = CKIMAGE_FORMAT_BMP;
        StoreLastError("output dimensions returned");
        return true;
    }

    // Negative widths and heights beyond 32 bits never pass Create's limit.
    const uint32_t createWidth = width < 0 ? UINT32_MAX : static_cast<uint32_t>(width);
    const uint32_t createHeight = height > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(height);
    if (createWidth > 0 && createHeight > 0 && CkWithinMemoryCap(createWidth, createHeight, bih.biBitCount) &&
        !PixelDataBacked(bih, createWidth, createHeight, CkBytesLeft(file))) {
        message = kCkDataTooShort;
        return false;
    }
    if (!Create(createWidth, createHeight, bih.biBitCount, CKIMAGE_FORMAT_BMP)) return false;
    StoreDpiX(DpiFromPixelsPerMetre(bih.biXPelsPerMeter));
    StoreDpiY(DpiFromPixelsPerMetre(bih.biYPelsPerMeter));
    if (info.escape != 0) {
        message = "Cancelled";
        return false;
    }

    if (HasPalette()) {
        // Only the picture's own entries are stored; the stream still
        // moves over every entry the file declares, so pixel data that
        // follows the palette stays where it is.
        const uint64_t fileEntries = bih.biClrUsed;
        const uint32_t entries = ColorCount();
        const uint32_t stored = fileEntries < entries ? static_cast<uint32_t>(fileEntries) : entries;
        RGBQUAD* palette = PaletteEntries();
        if (isCore) {
            uint8_t triples[256 * 3] = {};
            file->Read(triples, 3, stored);
            for (uint32_t i = entries; i-- > 0;)
                palette[i] = RGBQUAD{triples[3 * i], triples[3 * i + 1], triples[3 * i + 2], 0};
            Skip(file, (fileEntries - stored) * 3);
        } else {
            file->Read(palette, 4, stored);
            for (uint32_t i = 0; i < entries; ++i) palette[i].rgbReserved = 0;
            Skip(file, (fileEntries - stored) * 4);
        }
        info.nearestValid = false;
    }
    if (info.escape != 0) {
        message = "Cancelled";
        return false;
    }

    const uint16_t bits = bih.biBitCount;
    const uint32_t compression = bih.biCompression;
    // Red, green, blue and alpha. A 124-byte header holds them; other
    // headers are followed by them (a 52-, 56- or 108-byte header's stream
    // stands at its offset 40 here; 56 and 108 add the alpha mask).
    uint32_t masks[4] = {0, 0, 0, 0};
    if ((bits == 16 || bits == 32) && compression == 3) {
        if (bih.biSize == 124) {
            std::memcpy(masks, headerMasks, sizeof masks);
        } else {
            const size_t count = bih.biSize == 56 || bih.biSize == 108 ? 16 : 12;
            uint8_t raw[16] = {};
            file->Read(raw, 1, count);
            std::memcpy(masks, raw, sizeof masks);
            for (uint32_t& mask : masks) mask = HostOrder32(mask);
        }
    }
    if (pixelOffset != 0) SeekTo(file, start + pixelOffset);

    const uint64_t w = static_cast<uint64_t>(width);
    const uint64_t h = static_cast<uint64_t>(height);
    switch (bits) {
        case 1:
        case 4:
        case 8:
            if (compression == 0) file->Read(info.pixelRows, 1, header.biSizeImage);
            else if (compression == 1) DecodeRle8(file);
            else if (compression == 2) DecodeRle4(file);
            else {
                message = "compression type not supported";
                return false;
            }
            break;
        case 16: {
            if (compression != 3) {
                masks[0] = 0x7C00;
                masks[1] = 0x3E0;
                masks[2] = 0x1F;
            }
            // Masks that select nothing of the 16 bits leave nothing to read.
            if (((masks[0] | masks[1] | masks[2]) & 0xFFFF) == 0) {
                message = "Error reading BMP info";
                return false;
            }
            // 16-bit rows are never longer than the 24-bit rows they
            // become, so they are read into the pixel area and widened in
            // place.
            uint64_t bytes = ((w + 1) / 2) * 4 * h;
            if (bytes > header.biSizeImage) bytes = header.biSizeImage;
            file->Read(info.pixelRows, 1, bytes);
            BitfieldsToRgb(info.pixelRows, masks[0], masks[1], masks[2], 16);
            break;
        }
        case 24:
            if (compression != 0) {
                message = "unknown compression";
                return false;
            }
            file->Read(info.pixelRows, 1, header.biSizeImage);
            break;
        case 32: {
            if (compression == 0) {
                masks[0] = 0xFF0000;
                masks[1] = 0xFF00;
                masks[2] = 0xFF;
            } else if (compression != 3) {
                message = "unknown compression";
                return false;
            }
            const uint64_t bytes = w * 4 * h;
            std::unique_ptr<uint8_t, decltype(&std::free)> pixels(
                static_cast<uint8_t*>(std::calloc(1, bytes ? bytes : 1)), &std::free);
            if (!pixels) {
                message = "can't allocate memory";
                return false;
            }
            file->Read(pixels.get(), 1, bytes);
            // The fourth byte, or the field a bit-field header's alpha mask selects.
            const BitField alpha(compression == 0 ? 0xFF000000u : masks[3]);
            if ((compression == 0 || masks[3] != 0) && NewAlpha()) {
                bool anySet = false;
                const uint64_t count = w * h;
                for (uint64_t i = 0; i < count; ++i) {
                    alphaPlane[i] = alpha(CkLe32(pixels.get() + 4 * i));
                    anySet |= alphaPlane[i] != 0;
                }
                // An all-zero fourth byte means the file carries no alpha.
                if (!anySet) InvertAlpha();
            }
            BitfieldsToRgb(pixels.get(), masks[0], masks[1], masks[2], 32);
            break;
        }
        default:
            break;  // other depths: the cleared picture stays
    }

    if (topDown) FlipRows(false, true);
    return true;
}

// Run-length decoders. Positions are byte offsets into the pixel data,
// checked against its end before every write; a stream that ends early
// leaves the remaining pixels as they are.
namespace {

// The row and column a run writes at; the row moves only when a run
// starts, and only to rows 0 .. height.
struct RunCursor {
    uint8_t* pixels;
    uint64_t end;       // bytes of pixel data
    uint64_t rowBytes;
    uint64_t height;
    uint64_t rowStart = 0;
    uint64_t x = 0;
    uint64_t y = 0;

    void MoveRow() {
        if (y <= height) rowStart = y * rowBytes;
    }
};

// Reads (count, value) pairs and hands them to the depth's writer until
// the end-of-bitmap code or the end of the stream.
template <class Writer>
void ReadRuns(CkFile* file, Writer& writer) {
    for (;;) {
        int count = file->GetC();
        int value = file->GetC();
        if (count < 0 || value < 0) return;
        if (count > 0) {
            writer.cursor.MoveRow();
            writer.Run(count, value);
        } else if (value == 0) {
            writer.EndOfLine();
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            int dx = file->GetC();
            int dy = file->GetC();
            if (dx < 0 || dy < 0) return;
            writer.Delta(static_cast<uint64_t>(dx), static_cast<uint64_t>(dy));
        } else {
            writer.cursor.MoveRow();
            if (!writer.Absolute(file, value)) return;
        }
    }
}

struct Rle8Writer {
    RunCursor cursor;

    void Run(int count, int value) {
        for (int i = 0; i < count; ++i) {
            uint64_t at = cursor.rowStart + cursor.x;
            if (at >= cursor.end) break;
            cursor.pixels[at] = static_cast<uint8_t>(value);
            ++cursor.x;
        }
    }
    void EndOfLine() {
        cursor.x = 0;
        ++cursor.y;
    }
    void Delta(uint64_t dx, uint64_t dy) {
        cursor.x += dx;
        cursor.y += dy;
    }
    bool Absolute(CkFile* file, int count) {
        for (int i = 0; i < count; ++i) {
            int c = file->GetC();
            if (c < 0) return false;
            uint64_t at = cursor.rowStart + cursor.x + static_cast<uint64_t>(i);
            if (at < cursor.end) cursor.pixels[at] = static_cast<uint8_t>(c);
        }
        if (count & 1) file->GetC();  // runs are padded to 16 bits
        cursor.x += static_cast<uint64_t>(count);
        return true;
    }
};

struct Rle4Writer {
    RunCursor cursor;
    bool half = false;  // the low nibble of the byte at x is pending

    void Put(int nibble) {
        uint64_t at = cursor.rowStart + cursor.x;
        if (at < cursor.end) {
            if (!half) cursor.pixels[at] = static_cast<uint8_t>(nibble << 4);
            else cursor.pixels[at] = static_cast<uint8_t>(cursor.pixels[at] | nibble);
        }
        if (half) ++cursor.x;
        half = !half;
    }
    void Run(int count, int value) {
        for (int i = 0; i < count; ++i) Put((i & 1) ? (value & 0x0F) : (value >> 4));
    }
    void EndOfLine() {
        cursor.x = 0;
        ++cursor.y;
        half = false;
    }
    void Delta(uint64_t dx, uint64_t dy) {
        uint64_t nibbles = dx + (half ? 1 : 0);
        cursor.x += nibbles / 2;
        half = (nibbles & 1) != 0;
        cursor.y += dy;
    }
    bool Absolute(CkFile* file, int count) {
        int data = file->GetC();
        if (data < 0) return false;
        for (int i = 0; i < count; ++i) {
            Put((i & 1) ? (data & 0x0F) : (data >> 4));
            if ((i & 1) && i + 1 < count) {
                data = file->GetC();
                if (data < 0) return false;
            }
        }
        if (((count + 1) / 2) & 1) file->GetC();  // runs are padded to 16 bits
        return true;
    }
};

}  // namespace

void CkImageBMP::DecodeRle8(CkFile* file) {
    Rle8Writer writer{RunCursor{info.pixelRows, header.biSizeImage, info.rowBytes, Height()}};
    ReadRuns(file, writer);
}

void CkImageBMP::DecodeRle4(CkFile* file) {
    Rle4Writer writer{RunCursor{info.pixelRows, header.biSizeImage, info.rowBytes, Height()}};
    ReadRuns(file, writer);
}
