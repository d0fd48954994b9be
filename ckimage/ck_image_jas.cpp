// JPEG 2000 family codec and the once-only set-up of its format table.
#include "ckimage/ck_image_jas.h"

#include <algorithm>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "ckimage/ck_jas.h"
#include "ckimage/ck_stream_procs.h"

namespace {

// JasInitOnce runs RegisterFormats through this gate; DecodeStream treats any non-zero result as a
// failed set-up.
CkOnceGate gJasGate;

void RegisterFormats() {
    // MIF pictures name other files to read, and BMP pictures are the BMP
    // codec's: neither is registered here.
    ckjas::AddFormat(1, "pnm", "pnm", "Portable Graymap/Pixmap (PNM)", ckjas::kPnmOps);
    ckjas::AddFormat(1, "pnm", "pgm", "Portable Graymap/Pixmap (PNM)", ckjas::kPnmOps);
    ckjas::AddFormat(1, "pnm", "ppm", "Portable Graymap/Pixmap (PNM)", ckjas::kPnmOps);
    ckjas::AddFormat(3, "ras", "ras", "Sun Rasterfile (RAS)", ckjas::kRasOps);
    ckjas::AddFormat(4, "jp2", "jp2", "JPEG-2000 JP2 File Format Syntax (ISO/IEC 15444-1)", ckjas::kJp2Ops);
    ckjas::AddFormat(5, "jpc", "jpc", "JPEG-2000 Code Stream Syntax (ISO/IEC 15444-1)", ckjas::kJpcOps);
    ckjas::AddFormat(6, "pgx", "pgx", "JPEG-2000 VM Format (PGX)", ckjas::kPgxOps);
    // The format table is emptied by ClearFormats when the process exits.
    std::atexit(ckjas::ClearFormats);
}

int CloseNothing(void*) { return 1; }

int64_t WriteAdapter(void* object, const void* buffer, int64_t count) {
    return CkFileWriteProc(object, buffer, count);
}

// 1 for success, 0 for failure; moves beyond a 32-bit stream fail.
int SeekAdapter(void* object, int64_t offset, int origin) {
    if (offset < INT32_MIN || offset > INT32_MAX) return 0;
    return CkFileSeekProc(object, static_cast<int32_t>(offset), origin);
}

// The caller owns the CkFile: closing the stream leaves it open.
const ckjas::StreamOps kFileOps{CkFileReadProc, WriteAdapter, SeekAdapter, CloseNothing};

// Maps the library's format name to this module's format id by its first three characters; a name
// that matches none gives -1.
int32_t IdOfName(const char* name) {
    static const struct {
        const char* name;
        int32_t id;
    } kIds[] = {{"jp2", CKIMAGE_FORMAT_JP2}, {"jpc", CKIMAGE_FORMAT_JPC}, {"ras", CKIMAGE_FORMAT_RAS},
                {"pnm", CKIMAGE_FORMAT_PNM}, {"pgx", CKIMAGE_FORMAT_PGX}};
    for (const auto& entry : kIds)
        if (std::strncmp(name, entry.name, 3) == 0) return entry.id;
    return -1;
}

}  // namespace

int JasInitOnce() { return gJasGate.Run(RegisterFormats); }

// An empty message stores no error of its own; a size-only request still succeeds once the format
// was recognised, because its "output dimensions returned" message is not a failure.
bool CkImageJAS::Decode(CkFile* file, uint32_t format) {
    if (!file) return false;
    int32_t detected = -1;
    const char* message = DecodeStream(file, format, detected);
    if (!message) return true;
    if (*message) StoreLastError(message);
    return info.escape == -1 && detected > 0;
}

const char* CkImageJAS::DecodeStream(CkFile* file, uint32_t format, int32_t& detected) {
    if (JasInitOnce() != 0) return "cannot initialize jasper";
    const int start = file->Tell();
    const int size = file->Size();
    // The stream length is the number of bytes from the current position to the end; a negative
    // position, or one past the size, gives -1.
    ckjas::Stream stream(file, &kFileOps, size >= start && start >= 0 ? int64_t{size} - start : -1);

    const int index = ckjas::DetectFormat(stream);
    if (index < 0) return "error: unknowm format";
    const bool headerOnly = info.escape == -1;
    if (!headerOnly) {
        // The header first: the planes the decode holds beside the picture
        // (the library's, their copies, the sRGB conversion) are counted
        // with it and refused before any sample is decoded.
        const int64_t at = stream.Tell();
        const std::unique_ptr<ckjas::Image> head = ckjas::Decode(stream, index, true);
        if (!head || head->components.empty()) return "error: cannot load image data";
        const auto& hc = head->components;
        // For example, three 100 × 100 components of precision 8 give planes = 120000, converted =
        // 120000 and picture = 300 × 100 = 30000, so peak = 240000 and 210000 bytes beside the
        // picture go to CheckDecodeSize.
        double planes = 0.0;
        for (const ckjas::Component& c : hc) planes += static_cast<double>(c.width) * c.height * 4.0;
        const uint64_t w = hc[0].width, h = hc[0].height;
        const bool colour = hc.size() >= 3;
        const double converted = colour && hc[0].precision <= 8 ? static_cast<double>(w) * h * 12.0 : 0.0;
        const double picture = static_cast<double>(((w * (colour ? 24 : 8) + 31) / 32) * 4) * h;
        const double peak = std::max({2.0 * planes, planes + converted, converted + picture, planes + picture});
        const double side = std::max(0.0, peak - picture);
        // The double is clamped before the cast, so a huge estimate becomes UINT64_MAX instead of
        // an out-of-range conversion.
        if (!CheckDecodeSize(w, h, colour ? 24 : 8, side > 1e18 ? UINT64_MAX : static_cast<uint64_t>(side)))
            return "";
        // The header pass moved the stream, so it is rewound to where detection left it before the
        // full decode.
        if (!stream.SeekTo(at)) return "error: cannot load image data";
    }
    std::unique_ptr<ckjas::Image> image = ckjas::Decode(stream, index, headerOnly);
    if (!image || image->components.empty()) return "error: cannot load image data";
    // detected stays -1 when the format name matches no entry in IdOfName.
    detected = IdOfName(ckjas::FormatName(index));

    auto& components = image->components;
    const uint32_t w = components[0].width, h = components[0].height;
    const int precision = components[0].precision;
    if (headerOnly) {
        header.biWidth = static_cast<int32_t>(w);
        header.biHeight = static_cast<int32_t>(h);
        // An unmatched format name stores format 0.
        info.format = detected < 0 ? 0u : static_cast<uint32_t>(detected);
        return "output dimensions returned";
    }
    if (components.size() > 64) return "error: too many components";
    // Conversion to sRGB is tried only for three or more components of at most 8 bits; deeper
    // samples keep their values and are scaled by shift below.
    if (components.size() >= 3 && precision <= 8) {
        std::unique_ptr<ckjas::Image> converted;
        try {
            converted = ckjas::ConvertToSrgb(*image);
        } catch (const std::bad_alloc&) {
            return "error: cannot allocate memory";
        }
        if (!converted) return "cannot convert to sRGB";
        image = std::move(converted);
    }
    // shift comes from component 0: a precision of 12 gives shift 4, so a sample of 4095 becomes
    // 255.
    const int shift = precision > 8 ? precision - 8 : 0;
    const auto& c = image->components;

    // The 24-bit path needs exactly three components with matching sizes and precisions; any other
    // set, including four components, goes to the grey path.
    if (c.size() == 3 && c[1].width == c[0].width && c[2].width == c[0].width && c[1].height == c[0].height &&
        c[2].height == c[0].height && c[1].precision == c[0].precision && c[2].precision == c[0].precision) {
        const uint32_t width = c[0].width, height = c[0].height;
        if (!Create(width, height, 24, static_cast<uint32_t>(detected))) return "";
        for (uint32_t y = 0; y < height; ++y) {
            const size_t row = size_t{y} * width;
            for (uint32_t x = 0; x < width; ++x) {
                // RGBQUAD holds blue, green and red, so component 2 comes first, and rows are
                // stored from the bottom as y maps to height - 1 - y.
                const RGBQUAD color{static_cast<uint8_t>(c[2].samples[row + x] >> shift),
                                    static_cast<uint8_t>(c[1].samples[row + x] >> shift),
                                    static_cast<uint8_t>(c[0].samples[row + x] >> shift), 0};
                StorePixelColor(static_cast<int32_t>(x), static_cast<int32_t>(height - 1 - y), color, false);
            }
        }
        return nullptr;
    }

    // Each component counts as one frame here, so frameIndex picks the component shown.
    info.frameCount = static_cast<int32_t>(c.size());
    if (info.frameIndex < 0 || info.frameIndex >= info.frameCount) return "wrong frame!";
    // Create and the grey palette run for each component up to the chosen one; the last pass gives
    // component frameIndex's size and a depth capped at 8 bits.
    for (int32_t j = 0; j <= info.frameIndex; ++j) {
        const ckjas::Component& component = c[static_cast<size_t>(j)];
        const uint32_t bits = component.precision > 8 ? 8u : static_cast<uint32_t>(component.precision);
        if (!Create(component.width, component.height, bits, format)) return "";
        FillGrayPalette();
    }
    const ckjas::Component& chosen = c[static_cast<size_t>(info.frameIndex)];
    // Samples are shifted by component 0's shift and written bottom-up, as in the colour path.
    for (uint32_t y = 0; y < chosen.height; ++y) {
        const size_t row = size_t{y} * chosen.width;
        for (uint32_t x = 0; x < chosen.width; ++x)
            StorePixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(chosen.height - 1 - y),
                            static_cast<uint8_t>(chosen.samples[row + x] >> shift));
    }
    return nullptr;
}
