// PCX codec.
#include "ckimage/ck_image_pcx.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "ckimage/ck_codec_bytes.h"
#include "ckimage/ck_data_bound.h"

namespace {

// Run-length decoding of the scan lines, one row at a time: a run may
// cross into the next row, so its rest is kept pending. Only a row's
// bytes are ever held, whatever sizes the header claims.
class PcxRunReader {
public:
    PcxRunReader(CkFile* file, uint64_t total) : file_(file), remaining_(total) {}

    // Fills n decoded bytes; null, or the message of the failure.
    const char* Fill(uint8_t* out, size_t n) {
        size_t i = 0;
        while (i < n) {
            if (pendingCount_ > 0) {
                size_t take = pendingCount_ < n - i ? pendingCount_ : n - i;
                std::memset(out + i, pendingValue_, take);
                i += take;
                pendingCount_ -= static_cast<uint32_t>(take);
                continue;
            }
            if (file_->Eof()) return "corrupted PCX";
            int c = file_->GetC();
            if (c < 0) return "corrupted PCX";
            if (c >= 192) {
                uint32_t count = static_cast<uint32_t>(c & 63);
                int value = file_->GetC();
                if (count > remaining_) return "repeat count spans end of image";
                remaining_ -= count;
                pendingCount_ = count;
                pendingValue_ = static_cast<uint8_t>(value < 0 ? 0 : value);
            } else {
                out[i++] = static_cast<uint8_t>(c);
                --remaining_;
            }
        }
        return nullptr;
    }

private:
    CkFile* file_;
    uint64_t remaining_;
    uint32_t pendingCount_ = 0;
    uint8_t pendingValue_ = 0;
};

void ParseHeader(const uint8_t* raw, CkPcxHeader& h) {
    h.manufacturer = raw[0];
    h.version = raw[1];
    h.encoding = raw[2];
    h.bitsPerPixel = raw[3];
    h.xMin = CkLe16(raw + 4);
    h.yMin = CkLe16(raw + 6);
    h.xMax = CkLe16(raw + 8);
    h.yMax = CkLe16(raw + 10);
    h.hRes = CkLe16(raw + 12);
    h.vRes = CkLe16(raw + 14);
    std::memcpy(h.colorMap, raw + 16, 48);
    h.reserved = raw[64];
    h.planes = raw[65];
    h.bytesPerLine = CkLe16(raw + 66);
    h.paletteInfo = CkLe16(raw + 68);
}

}  // namespace

bool PCX_PlanesToPixels(uint8_t* pixels, const uint8_t* planeBytes, int bytesPerLine, int planes,
                        int bitsPerPixel) {
    if (planes > 4 || bitsPerPixel != 1) return false;
    if (bytesPerLine <= 0) return true;
    std::memset(pixels, 0, static_cast<size_t>(bytesPerLine) * 8);
    for (int p = 0; p < planes; ++p) {
        const uint8_t* plane = planeBytes + static_cast<size_t>(p) * bytesPerLine;
        for (int i = 0; i < bytesPerLine; ++i) {
            const uint8_t bits = plane[i];
            uint8_t* out = pixels + static_cast<size_t>(i) * 8;
            for (int b = 0; b < 8; ++b)
                if (bits & (0x80 >> b)) out[b] = static_cast<uint8_t>(out[b] + (1 << p));
        }
    }
    return true;
}

bool PCX_UnpackPixels(uint8_t* pixels, const uint8_t* packedBytes, int bytesPerLine, int planes,
                      int bitsPerPixel) {
    if (planes != 1) return false;
    for (int i = 0; i < bytesPerLine; ++i) {
        const uint8_t b = packedBytes[i];
        switch (bitsPerPixel) {
            case 8:
                *pixels++ = b;
                break;
            case 4:
                *pixels++ = b >> 4;
                *pixels++ = b & 0x0F;
                break;
            case 2:
                for (int k = 6; k >= 0; k -= 2) *pixels++ = (b >> k) & 3;
                break;
            case 1:
                for (int k = 7; k >= 0; --k) *pixels++ = (b >> k) & 1;
                break;
            default:
                return true;
        }
    }
    return true;
}

void CkImagePCX::HeaderToHost(CkPcxHeader& h) const {
    // Fields are assembled little-endian; a record set for the other byte
    // order sees them swapped as the raw header would be.
    for (uint16_t* f :
         {&h.xMin, &h.yMin, &h.xMax, &h.yMax, &h.hRes, &h.vRes, &h.bytesPerLine, &h.paletteInfo})
        if (!info.littleEndianHost) *f = HostOrder16(*f);
}

bool CkImagePCX::Decode(CkFile* file) {
    if (!file) return false;
    const char* message = "";
    if (DecodeBody(file, message)) return true;
    return FailDecode(message);
}

bool CkImagePCX::DecodeBody(CkFile* file, const char*& message) {
    uint8_t raw[128];
    if (file->Read(raw, 1, sizeof raw) != sizeof raw) {
        message = "Can't read PCX image";
        return false;
    }
    CkPcxHeader h;
    ParseHeader(raw, h);
    HeaderToHost(h);
    if (h.manufacturer != 10) {
        message = "Error: Not a PCX file";
        return false;
    }
    if (h.encoding != 1) {
        message = "PCX file has unknown encoding scheme";
        return false;
    }
    const int32_t width = int32_t{h.xMax} - int32_t{h.xMin} + 1;
    const int32_t height = int32_t{h.yMax} - int32_t{h.yMin} + 1;
    info.dpiX = h.hRes;
    info.dpiY = h.vRes;
    if (info.escape == -1) {
        header.biWidth = width;
        header.biHeight = height;
        info.format = CKIMAGE_FORMAT_PCX;
        return true;
    }
    const int planes = h.planes;
    const int bits = h.bitsPerPixel;
    if (planes > 4) {
        message = "Can't handle image with more than 4 planes";
        return false;
    }

    const bool trueColor = bits == 8 && (planes == 3 || planes == 4);
    // Several 1-bit planes combine into a 4-bit index with the header's
    // 16 colours (also for 2 or 3 planes, which would lose colours at 1 bit).
    const bool multiPlane1Bit = bits == 1 && planes >= 2;
    const uint32_t depth = trueColor ? 24 : multiPlane1Bit ? 4 : static_cast<uint32_t>(bits);
    // Rows the data cannot fill are refused before the picture is made: a
    // 2-byte run gives at most 63 bytes, and plane rows shorter than the
    // width (down to none at all) leave the rest of every row unbacked.
    if (width > 0 && height > 0 &&
        CkWithinMemoryCap(static_cast<uint32_t>(width), static_cast<uint32_t>(height), depth)) {
        const uint64_t planeRow = trueColor ? uint64_t(width) : (uint64_t(width) * uint64_t(bits) + 7) / 8;
        const uint64_t neededRow = planeRow * uint64_t(planes > 0 ? planes : 1);
        const uint64_t rowData = uint64_t(planes) * h.bytesPerLine;
        const uint64_t decoded = CkMulSat(CkBytesLeft(file) / 2, 63);
        const uint64_t rows = rowData == 0 ? uint64_t(height) : std::min<uint64_t>(decoded / rowData, uint64_t(height));
        if (!CkDataBacksPicture(uint64_t(width) * uint64_t(height), CkMulSat(neededRow, uint64_t(height)),
                                CkMulSat(rows, std::min(rowData, neededRow)))) {
            message = kCkDataTooShort;
            return false;
        }
    }
    // Non-positive sizes reach Create as huge unsigned values and fail there.
    if (!Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), depth, CKIMAGE_FORMAT_PCX))
        return false;
    if (trueColor && planes == 4 && !NewAlpha()) {
        message = "can't allocate memory";
        return false;
    }
    if (info.escape != 0) {
        message = "Cancelled";
        return false;
    }

    const size_t bytesPerLine = h.bytesPerLine;
    const size_t rowData = static_cast<size_t>(planes) * bytesPerLine;
    const uint64_t total = uint64_t(height) * rowData;
    std::vector<uint8_t> row(rowData ? rowData : 1);
    std::vector<uint8_t> indices(static_cast<size_t>(width) + bytesPerLine * 8);
    PcxRunReader reader(file, total);

    for (int32_t i = 0; i < height; ++i) {
        if (const char* failure = reader.Fill(row.data(), rowData)) {
            message = failure;
            return false;
        }
        if (info.escape != 0) {
            message = "Cancelled";
            return false;
        }
        const int32_t y = height - 1 - i;
        if (trueColor) {
            // A width beyond the bytes of a plane row reads the missing
            // bytes as 0.
            auto planeByte = [&](int p, int32_t x) -> uint32_t {
                return size_t(x) < bytesPerLine ? row[size_t(p) * bytesPerLine + size_t(x)] : 0;
            };
            for (int32_t x = 0; x < width; ++x) {
                StorePixelColorRef(x, y, planeByte(0, x) | (planeByte(1, x) << 8) | (planeByte(2, x) << 16));
                if (planes == 4) StoreAlpha(x, y, static_cast<uint8_t>(planeByte(3, x)));
            }
            continue;
        }
        // Only the first width entries are ever read.
        std::fill(indices.begin(), indices.begin() + width, 0);
        if (planes == 0 && bits == 1) {
            // No planes combine to index 0 everywhere: skip clearing bytes
            // per line x 8 entries a row for nothing.
        } else if (planes == 1) {
            if (!PCX_UnpackPixels(indices.data(), row.data(), static_cast<int>(bytesPerLine), planes, bits)) {
                message = "PCX_UnpackPixels: Can't handle packed pixels with more than 1 plane";
                return false;
            }
        } else if (!PCX_PlanesToPixels(indices.data(), row.data(), static_cast<int>(bytesPerLine), planes,
                                       bits)) {
            message = "PCX_PlanesToPixels: more than 4 planes or more than 1 bit per pixel";
            return false;
        }
        for (int32_t x = 0; x < width; ++x) StorePixelIndex(x, y, indices[size_t(x)]);
    }

    // Palette table: the header's 16 entries, replaced by the 256 entries
    // after the pixel data for 8-bit one-plane files.
    uint8_t table[256 * 3] = {};
    std::memcpy(table, h.colorMap, sizeof h.colorMap);
    if (bits == 8 && planes == 1) {
        if (file->GetC() != 12) {
            message = "bad color map signature";
            return false;
        }
        std::memset(table, 0, sizeof table);
        file->Read(table, 1, sizeof table);
    } else if (bits == 1 && planes == 1) {
        std::memset(table, 0, 6);
        std::memset(table + 3, 255, 3);
    }
    for (uint32_t e = 0; e < ColorCount() && e < 256; ++e)
        StorePaletteColor(static_cast<uint8_t>(e), table[3 * e], table[3 * e + 1], table[3 * e + 2], 0);
    return true;
}
