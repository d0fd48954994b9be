// TIFF codec: client procedures over a CkFile, silenced handlers, pages,
// strips and tiles, the RGBA path for colour pictures and the conversions
// of palettes, 16-bit grey, packed bit depths and CIE L*a*b* samples.
#include "ckimage/ck_image_tif.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <tiffio.h>

#include "ckimage/ck_data_bound.h"
#include "ckimage/ck_stream_procs.h"

namespace {

// Bytes after every buffer the row conversions read words from.
constexpr uint64_t kPadding = 8;
// Largest buffer one decode allocates, and largest single block libtiff
// may allocate for it.
constexpr uint64_t kBufferLimit = 1500ull * 1000 * 1000;

CkTiffClient* ClientOf(thandle_t handle) { return static_cast<CkTiffClient*>(handle); }

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t count) {
    return CkFileReadProc(ClientOf(handle)->file, buffer, count);
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t count) {
    return CkFileWriteProc(ClientOf(handle)->file, buffer, count);
}

// Offsets the stream cannot reach are refused, not wrapped.
toff_t CkTiffSeekProc(thandle_t handle, toff_t offset, int origin) {
    constexpr toff_t kFailed = static_cast<toff_t>(-1);
    CkTiffClient* client = ClientOf(handle);
    if (offset == 0xFFFFFFFFu) return kFailed;
    if (origin == 0) {
        if (offset > static_cast<toff_t>(INT32_MAX - client->base)) return kFailed;
        if (!client->file->Seek(client->base + static_cast<int32_t>(offset), 0)) return kFailed;
        return offset;
    }
    const auto relative = static_cast<int64_t>(offset);
    if (relative < INT32_MIN || relative > INT32_MAX) return kFailed;
    if (!client->file->Seek(static_cast<int>(relative), origin)) return kFailed;
    const int64_t position = int64_t{client->file->Tell()} - client->base;
    return position < 0 ? kFailed : static_cast<toff_t>(position);
}

toff_t SizeProc(thandle_t handle) {
    CkTiffClient* client = ClientOf(handle);
    const int64_t size = CkFileSizeProc(client->file) - client->base;
    return size > 0 ? static_cast<toff_t>(size) : 0;
}

// The caller owns the stream.
int CloseProc(thandle_t) { return 0; }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int SilentHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint8_t* ZeroedBuffer(uint64_t size) {
    if (size > kBufferLimit) return nullptr;
    return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size + kPadding), 1));
}

struct Buffers {
    uint8_t* strip = nullptr;
    uint8_t* wide = nullptr;  // 16-bit strip data
    uint8_t* tile = nullptr;
    uint8_t* palette = nullptr;
    int* shifts = nullptr;
    uint32_t* raster = nullptr;
    ~Buffers() {
        std::free(strip);
        std::free(wide);
        std::free(tile);
        std::free(palette);
        std::free(shifts);
        CkMemFree(raster);
    }
};

int LeadingZeros8(uint8_t value) {
    int n = 0;
    for (int bit = 7; bit >= 0 && !(value & (1 << bit)); --bit) ++n;
    return n;
}

uint8_t LabChannel(double c) {
    c = c > 0.00304 ? 1.055 * std::pow(c, 0.41667) - 0.055 : 12.92 * c;
    const double v = c * 255.0;
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v);
}

CkImage::RGBQUAD LabToColor(uint8_t lightness, uint8_t aByte, uint8_t bByte) {
    const int a = aByte > 127 ? aByte - 256 : aByte;
    const int b = bByte > 127 ? bByte - 256 : bByte;
    const double p = (lightness / 2.55 + 16.0) / 116.0;
    const double Y = p * p * p;
    const double px = p + a * 0.002, pz = p - b * 0.005;
    const double X = px * px * px * 0.95047;
    const double Z = pz * pz * pz * 1.0883;
    const double R = 3.240479 * X - 1.53715 * Y - 0.498535 * Z;
    const double G = -0.969256 * X + 1.875992 * Y + 0.041556 * Z;
    const double B = 0.055648 * X - 0.204043 * Y + 1.057311 * Z;
    return CkImage::RGBQUAD{LabChannel(B), LabChannel(G), LabChannel(R), 0};
}

// Put routines for RGB with unassociated alpha: libtiff's own multiply the
// colours by alpha, while the image keeps straight colours. These store
// the colours as libtiff would at alpha 255 (8-bit samples as they are).
uint8_t Straight16(const TIFFRGBAImage* img, uint16_t v) {
    return img->Bitdepth16To8 ? img->Bitdepth16To8[v] : static_cast<uint8_t>((uint32_t{v} + 128) / 257);
}

// The raster's packing (TIFFGetR reads the low byte).
uint32_t Pack4(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | (g << 8) | (b << 16) | (a << 24); }

template <class Sample>
uint8_t StraightSample(const TIFFRGBAImage* img, Sample v) {
    if constexpr (sizeof(Sample) == 1) {
        (void)img;
        return v;
    } else {
        return Straight16(img, v);
    }
}

template <class Sample>
void PutStraightContig(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h,
                       int32_t fromskew, int32_t toskew, unsigned char* pp) {
    const int32_t samples = img->samplesperpixel;
    auto* p = reinterpret_cast<const Sample*>(pp);
    for (; h > 0; --h) {
        for (uint32_t x = w; x > 0; --x) {
            *cp++ = Pack4(StraightSample(img, p[0]), StraightSample(img, p[1]), StraightSample(img, p[2]),
                          StraightSample(img, p[3]));
            p += samples;
        }
        cp += toskew;
        p += fromskew * samples;
    }
}

template <class Sample>
void PutStraightSeparate(TIFFRGBAImage* img, uint32_t* cp, uint32_t, uint32_t, uint32_t w, uint32_t h,
                         int32_t fromskew, int32_t toskew, unsigned char* r, unsigned char* g, unsigned char* b,
                         unsigned char* a) {
    auto* pr = reinterpret_cast<const Sample*>(r);
    auto* pg = reinterpret_cast<const Sample*>(g);
    auto* pb = reinterpret_cast<const Sample*>(b);
    auto* pa = reinterpret_cast<const Sample*>(a);
    for (; h > 0; --h) {
        for (uint32_t x = w; x > 0; --x) {
            *cp++ = Pack4(StraightSample(img, *pr++), StraightSample(img, *pg++), StraightSample(img, *pb++),
                          pa ? StraightSample(img, *pa++) : 255u);
        }
        cp += toskew;
        pr += fromskew;
        pg += fromskew;
        pb += fromskew;
        if (pa) pa += fromskew;
    }
}

// The ExtraSamples type of the first extra sample, or -1 without the tag.
int FirstExtraSample(TIFF* tif) {
    uint16_t count = 0;
    uint16_t* types = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &types) || count == 0 || !types) return -1;
    return types[0];
}

// Orientation flips between the file's row order and the requested one.
constexpr int kFlipVertically = 1, kFlipHorizontally = 2;

// The flips that bring top-left to the corner an orientation starts its
// first row in; -1 for a value outside the eight.
int CornerFlips(uint16_t orientation) {
    switch (orientation) {
        case ORIENTATION_TOPLEFT:
        case ORIENTATION_LEFTTOP: return 0;
        case ORIENTATION_TOPRIGHT:
        case ORIENTATION_RIGHTTOP: return kFlipHorizontally;
        case ORIENTATION_BOTRIGHT:
        case ORIENTATION_RIGHTBOT: return kFlipHorizontally | kFlipVertically;
        case ORIENTATION_BOTLEFT:
        case ORIENTATION_LEFTBOT: return kFlipVertically;
        default: return -1;
    }
}

int Flips(uint16_t file, uint16_t wanted) {
    const int from = CornerFlips(file), to = CornerFlips(wanted);
    return from < 0 || to < 0 ? 0 : from ^ to;
}

bool Turned(uint16_t orientation) {
    return orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
}

// The orientation the RGBA reader is asked for. It has no quarter turns and
// would take 5-8 for 1-4, mirroring a turned picture; those are asked for
// in their stored order instead (one vertical flip from the file's corner:
// bottom row first, like the strip path) and turned afterwards.
uint16_t RasterRequest(uint16_t orientation) {
    if (!Turned(orientation)) return ORIENTATION_BOTLEFT;
    switch (CornerFlips(orientation) ^ kFlipVertically) {
        case 0: return ORIENTATION_TOPLEFT;
        case kFlipHorizontally: return ORIENTATION_TOPRIGHT;
        case kFlipHorizontally | kFlipVertically: return ORIENTATION_BOTRIGHT;
        default: return ORIENTATION_BOTLEFT;
    }
}

// Brings a picture decoded in its stored order upright; the alpha channel
// turns with it.
void Orient(CkImage& image, uint16_t orientation) {
    switch (orientation) {
        case ORIENTATION_TOPRIGHT: image.ReverseColumns(false, true); break;
        case ORIENTATION_BOTRIGHT:
            image.FlipRows(false, true);
            image.ReverseColumns(false, true);
            break;
        case ORIENTATION_BOTLEFT: image.FlipRows(false, true); break;
        case ORIENTATION_LEFTTOP:
            image.TurnRight();
            image.ReverseColumns(false, true);
            break;
        // Row 0 on the right: a quarter turn clockwise puts it on top.
        case ORIENTATION_RIGHTTOP: image.TurnRight(); break;
        case ORIENTATION_RIGHTBOT:
            image.TurnLeft();
            image.ReverseColumns(false, true);
            break;
        case ORIENTATION_LEFTBOT: image.TurnLeft(); break;
        default: break;
    }
}

// The RGBA reader's tile fetch for uncompressed tiles. libtiff's own reads
// each such tile through a read buffer rounded up to 1 KiB and, on a stream
// it cannot map (ours never is), refuses every tile whose size is not a
// multiple of that: 16 x 16 or 48 x 48 RGB tiles, as common tools write
// them. TIFFReadTile reads a tile straight into a buffer of its own size;
// the reader's conversion routines then do the rest as before.
int GetUncompressedTiles(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h) {
    TIFF* tif = img->tif;
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const tmsize_t tileSize = TIFFTileSize(tif);
    if (tw == 0 || th == 0 || tileSize <= 0 || w > INT32_MAX / 2 || tw > INT32_MAX / 2) return 0;
    // Separate planes: one grey or three colour planes, then the alpha (or
    // the fourth ink) plane when the reader uses one.
    int planes = 1;
    if (!img->isContig) {
        const bool grey = img->photometric == PHOTOMETRIC_MINISWHITE || img->photometric == PHOTOMETRIC_MINISBLACK ||
                          img->photometric == PHOTOMETRIC_PALETTE;
        planes = (grey ? 1 : 3) + (img->alpha ? 1 : 0);
    }
    uint8_t* buffer = ZeroedBuffer(static_cast<uint64_t>(tileSize) * static_cast<uint64_t>(planes));
    if (!buffer) return 0;
    uint8_t* plane[4] = {buffer, buffer, buffer, nullptr};
    if (!img->isContig) {
        const int colours = planes - (img->alpha ? 1 : 0);
        for (int p = 0; p < planes; ++p) plane[p] = buffer + static_cast<uint64_t>(tileSize) * p;
        if (colours == 1) plane[1] = plane[2] = plane[0];
        plane[3] = img->alpha ? plane[colours] : nullptr;
    }
    const int flip = Flips(img->orientation, img->req_orientation);
    int ok = 1;
    for (uint32_t row = 0; ok && row < h; row += th) {
        const uint32_t nrow = th < h - row ? th : h - row;
        const uint32_t y = (flip & kFlipVertically) ? h - 1 - row : row;
        for (uint32_t col = 0; col < w; col += tw) {
            const uint32_t visible = tw < w - col ? tw : w - col;
            if (img->isContig) {
                if (TIFFReadTile(tif, buffer, col, row, 0, 0) < 0) {
                    ok = 0;
                    break;
                }
            } else {
                const int colours = planes - (img->alpha ? 1 : 0);
                for (int p = 0; ok && p < planes; ++p)
                    if (TIFFReadTile(tif, buffer + static_cast<uint64_t>(tileSize) * p, col, row, 0,
                                     static_cast<uint16_t>(p < colours ? p : colours)) < 0)
                        ok = 0;
                if (!ok) break;
            }
            const auto fromSkew = static_cast<int32_t>(tw - visible);
            const int32_t toSkew = (flip & kFlipVertically) ? -static_cast<int32_t>(w + visible)
                                                             : static_cast<int32_t>(w - visible);
            uint32_t* target = raster + uint64_t{y} * w + col;
            if (img->isContig)
                img->put.contig(img, target, col, y, visible, nrow, fromSkew, toSkew, buffer);
            else
                img->put.separate(img, target, col, y, visible, nrow, fromSkew, toSkew, plane[0], plane[1],
                                  plane[2], plane[3]);
        }
    }
    std::free(buffer);
    if (ok && (flip & kFlipHorizontally))
        for (uint32_t line = 0; line < h; ++line) {
            uint32_t* left = raster + uint64_t{line} * w;
            uint32_t* right = left + w - 1;
            for (; left < right; ++left, --right) std::swap(*left, *right);
        }
    return ok;
}

// TIFFReadRGBAImage (bottom row first), with straight colours for
// unassociated alpha.
bool ReadRgbaRaster(TIFF* tif, uint32_t width, uint32_t length, uint32_t* raster, bool unassociated) {
    char message[1024];
    if (!TIFFRGBAImageOK(tif, message)) return false;
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif, 1, message)) return false;
    img.req_orientation = RasterRequest(img.orientation);
    if (unassociated && img.photometric == PHOTOMETRIC_RGB && img.samplesperpixel == 4 && img.Map == nullptr &&
        (img.bitspersample == 8 || img.bitspersample == 16)) {
        if (img.isContig) {
            img.put.contig = img.bitspersample == 8 ? PutStraightContig<uint8_t> : PutStraightContig<uint16_t>;
        } else {
            img.put.separate = img.bitspersample == 8 ? PutStraightSeparate<uint8_t> : PutStraightSeparate<uint16_t>;
        }
    }
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    if (TIFFIsTiled(tif) && compression == COMPRESSION_NONE) img.get = GetUncompressedTiles;
    const int ok = TIFFRGBAImageGet(&img, raster, width, length);
    TIFFRGBAImageEnd(&img);
    return ok != 0;
}

// Whether the first directory of the TIFF data carries the DNGVersion tag.
// Such a file is a DNG: its raw data is the camera RAW codec's to decode.
bool FirstDirectoryIsDng(const CkTiffClient& client) {
    CkFile* file = client.file;
    uint8_t header[16];
    if (!file->Seek(client.base, 0) || file->Read(header, 1, 8) != 8) return false;
    const bool big = header[0] == 'M';
    if (header[0] != header[1] || (header[0] != 'I' && header[0] != 'M')) return false;
    auto get = [big](const uint8_t* p, int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t{p[big ? n - 1 - i : i]} << (8 * i);
        return v;
    };
    const uint64_t version = get(header + 2, 2);
    const bool bigTiff = version == 43;
    if (version != 42 && !bigTiff) return false;
    uint64_t offset = get(header + 4, 4);
    if (bigTiff) {
        if (file->Read(header + 8, 1, 8) != 8) return false;
        offset = get(header + 8, 8);
    }
    const int countBytes = bigTiff ? 8 : 2, entryBytes = bigTiff ? 20 : 12;
    if (offset > static_cast<uint64_t>(INT32_MAX - client.base)) return false;
    if (!file->Seek(client.base + static_cast<int32_t>(offset), 0) ||
        file->Read(header, 1, static_cast<size_t>(countBytes)) != static_cast<size_t>(countBytes))
        return false;
    const uint64_t count = get(header, countBytes);
    uint8_t entry[20];
    for (uint64_t i = 0; i < count && i < 65536; ++i) {
        if (file->Read(entry, 1, static_cast<size_t>(entryBytes)) != static_cast<size_t>(entryBytes)) return false;
        if (get(entry, 2) == TIFFTAG_DNGVERSION) return true;
    }
    return false;
}

// Pictures at most this large (bytes of decoded strip or tile data) are
// decoded whatever their data holds, as before: a truncated file still
// gives the rows it has.
constexpr double kUncheckedPictureBytes = 16.0 * 1024 * 1024;
// Above it, the data must be able to encode at least the part of the
// picture every codec asks (kCkBackedShare): a short header must not cost
// the allocation and clearing of a picture no byte of the file describes.

// Whether the strip or tile bytes the file holds can encode a fair part of
// the picture its header declares. Each method's largest expansion bounds
// what its bytes can give: PackBits 128 bytes from 2, LZW at most 4096
// bytes from a code of at least 9 bits, deflate 258 bytes from 2 bits, the
// fax methods a row from one bit. Other methods are not bounded here.
bool DataCanBackPicture(TIFF* tif, uint32_t length, uint16_t samples, uint16_t compression, uint64_t fileSize) {
    double expansion;
    switch (compression) {
        case COMPRESSION_NONE: expansion = 1; break;
        case COMPRESSION_PACKBITS: expansion = 64; break;
        case COMPRESSION_LZW: expansion = 4096.0 * 8 / 9; break;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: expansion = static_cast<double>(kCkDeflateExpansion); break;
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
        case COMPRESSION_CCITTRLEW: expansion = 8.0 * static_cast<double>(TIFFScanlineSize64(tif)); break;
        default: return true;
    }
    const uint32_t chunks = TIFFNumberOfStrips(tif);
    double declared;
    if (TIFFIsTiled(tif)) {
        declared = static_cast<double>(TIFFTileSize64(tif)) * chunks;
    } else {
        uint16_t planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        declared = static_cast<double>(TIFFScanlineSize64(tif)) * length *
                   (planar == PLANARCONFIG_SEPARATE ? samples : 1);
    }
    if (declared <= kUncheckedPictureBytes) return true;
    // Bytes of the file that strips or tiles reach; strips sharing bytes
    // do not make the file larger.
    uint64_t held = 0;
    for (uint32_t i = 0; i < chunks && held < fileSize; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tif, i);
        const uint64_t count = TIFFGetStrileByteCount(tif, i);
        if (offset >= fileSize) continue;
        held += count < fileSize - offset ? count : fileSize - offset;
    }
    if (held > fileSize) held = fileSize;
    return static_cast<double>(held) * expansion * static_cast<double>(kCkBackedShare) >= declared;
}

}  // namespace

tiff* CkTiffClientOpen(CkTiffClient* client, const char* name, const char* mode) {
    static std::once_flag silenced;
    std::call_once(silenced, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, SilentHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, SilentHandler, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kBufferLimit));
    TIFF* handle = TIFFClientOpenExt(name, mode, client, ReadProc, WriteProc, CkTiffSeekProc, CloseProc,
                                     SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return handle;
}

tiff* CkTiffOpen(CkTiffClient* client, const char* mode) { return CkTiffClientOpen(client, "TIFF IMAGE", mode); }

void CkTiffMoveBits(uint8_t* destination, const uint8_t* source, uint32_t count, uint32_t bits) {
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (bits >= 32) {
            destination[i] = source[3];
            source += 4;
            continue;
        }
        if (bits <= 8) {
            const uint32_t word = (uint32_t{source[0]} << 8) | source[1];
            destination[i] = static_cast<uint8_t>((word >> (16 - offset - bits)) & ((1u << bits) - 1));
        } else if (bits < 16) {
            destination[i] = static_cast<uint8_t>(Be32(source) >> (24 - offset));
        } else {
            destination[i] = static_cast<uint8_t>(Be32(source) >> (offset + bits - 8));
        }
        offset += bits;
        source += offset / 8;
        offset %= 8;
    }
}

void CkTiffMoveBitsPalette(uint8_t* destination, const uint8_t* source, uint32_t count, uint32_t bits,
                           const uint8_t* palette, uint32_t entries) {
    uint32_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        auto index = static_cast<uint16_t>(Be32(source) >> (32 - offset - bits));
        if (bits < 16) {
            index = static_cast<uint16_t>(index << (16 - bits));
            index = static_cast<uint16_t>((index >> 8) | (index << 8));
            index = static_cast<uint16_t>(index >> (16 - bits));
        } else {
            index = static_cast<uint16_t>((index >> 8) | (index << 8));
        }
        const uint8_t* entry = index < entries ? palette + 4u * index : nullptr;
        destination[3 * i] = entry ? entry[0] : 0;
        destination[3 * i + 1] = entry ? entry[1] : 0;
        destination[3 * i + 2] = entry ? entry[2] : 0;
        offset += bits;
        source += offset / 8;
        offset %= 8;
    }
}

void CkTiffTileToStrip(uint8_t* destination, const uint8_t* source, uint32_t rows, uint32_t bytes,
                       uint32_t destinationSkip, uint32_t sourceSkip) {
    for (uint32_t r = 0; r < rows; ++r) {
        std::memcpy(destination, source, bytes);
        destination += bytes + destinationSkip;
        source += bytes + sourceSkip;
    }
}

CkImageTIF::~CkImageTIF() {
    if (handle) TIFFClose(handle);
}

bool CkImageTIF::Decode(CkFile* file, bool dngAsTiff) {
    if (!file) return false;
    CkTiffClient client{file, file->Tell() < 0 ? 0 : file->Tell()};
    TIFF* tif = CkTiffOpen(&client, "rb");
    leftToRawCodec = tif && !dngAsTiff && FirstDirectoryIsDng(client);
    const char* message = !tif             ? "Error encountered while opening TIFF file"
                          : leftToRawCodec ? "CkImageTIF: a DNG file is left to the camera RAW codec"
                                           : DecodePage(tif);
    if (tif) TIFFClose(tif);
    if (!message) return true;
    if (*message) StoreLastError(message);
    return info.escape == -1 && info.format == CKIMAGE_FORMAT_TIF;
}

const char* CkImageTIF::DecodePage(TIFF* tif) {
    info.frameCount = static_cast<uint16_t>(TIFFNumberOfDirectories(tif));
    if (!TIFFSetDirectory(tif, static_cast<uint16_t>(info.frameIndex))) return "Error: page not present in TIFF file";

    uint32_t width = 0, length = 0, rowsPerStrip = 0xFFFFFFFFu;
    uint16_t samples = 1, bits = 1, photometric = 0, orientation = 1, compression = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    if (info.escape == -1) {
        header.biWidth = static_cast<int32_t>(width);
        header.biHeight = static_cast<int32_t>(length);
        info.format = CKIMAGE_FORMAT_TIF;
        return "output dimensions returned";
    }

    // Floating-point grey samples have no byte form here (colour ones are
    // refused by the RGBA reader): refused alike, not drawn as noise.
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    const bool colour = photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_SEPARATED ||
                            photometric == PHOTOMETRIC_YCBCR || photometric == PHOTOMETRIC_LOGL ||
                            photometric == PHOTOMETRIC_LOGLUV;
    if (!colour && (sampleFormat == SAMPLEFORMAT_IEEEFP || sampleFormat == SAMPLEFORMAT_COMPLEXIEEEFP))
        return "Corrupted TIFF file!";

    uint16_t unit = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    float value = 0.0f;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &value)) {
        if (unit == RESUNIT_CENTIMETER) value = value * 2.54f + 0.5f;
        StoreDpiX(CkSaturateInt32(value));
    }
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &value)) {
        if (unit == RESUNIT_CENTIMETER) value = value * 2.54f + 0.5f;
        StoreDpiY(CkSaturateInt32(value));
    }
    if (TIFFGetField(tif, TIFFTAG_XPOSITION, &value)) info.offsetX = CkSaturateInt32(value);
    if (TIFFGetField(tif, TIFFTAG_YPOSITION, &value)) info.offsetY = CkSaturateInt32(value);
    header.biClrUsed = 0;
    info.transparentIndex = -1;

    if (rowsPerStrip > length) {
        rowsPerStrip = length;
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    }
    // No rows per strip would never move the strip loop on.
    if (rowsPerStrip == 0) rowsPerStrip = length;

    const bool bilevelKind = photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
                             photometric == PHOTOMETRIC_PALETTE;
    bool largePalette = false;
    uint32_t depth;
    if (colour) {
        depth = 24;
    } else if (bilevelKind && bits == 1) {
        depth = 1;
    } else if (bits == 4) {
        depth = 4;
    } else if (photometric == PHOTOMETRIC_PALETTE && bits > 8) {
        depth = 24;
        largePalette = true;
    } else {
        depth = 8;
    }

    if (info.escape != 0) return "Cancelled";
    // Refused from the header what the buffers would refuse later: the RGBA
    // raster of a colour page and the alpha plane count with the picture.
    uint64_t sideBytes = 0;
    if (colour) sideBytes += uint64_t{width} * length * 4;
    if (samples == 4 || (samples == 2 && bits == 8)) sideBytes += uint64_t{width} * length;
    if (!CheckDecodeSize(width, length, depth, sideBytes)) return "";
    if (!DataCanBackPicture(tif, length, samples, compression, static_cast<uint64_t>(SizeProc(TIFFClientdata(tif)))))
        return "Corrupted TIFF file!";
    if (!Create(width, length, depth, CKIMAGE_FORMAT_TIF)) return "CkImageTIF can't create image";
    // Rows no strip delivers stay cleared.
    std::memset(RowBits(0), 0, header.biSizeImage);
    if (samples == 4 || (samples == 2 && bits == 8)) NewAlpha();
    StoreCodecOption(compression, CKIMAGE_FORMAT_TIF);

    Buffers buffers;
    if (colour) {
        const uint64_t bytes = uint64_t{width} * length * 4;
        if (bytes > INT32_MAX) return "No space for raster buffer";
        buffers.raster = static_cast<uint32_t*>(CkMemAlloc(static_cast<int32_t>(bytes)));
        if (!buffers.raster) return "No space for raster buffer";
        // The image's alpha is straight: unassociated alpha is read without
        // libtiff's multiplication, associated alpha is divided out.
        const int extra = samples == 4 ? FirstExtraSample(tif) : -1;
        if (!ReadRgbaRaster(tif, width, length, buffers.raster, extra == EXTRASAMPLE_UNASSALPHA))
            return "Corrupted TIFF file!";
        const bool associated = extra == EXTRASAMPLE_ASSOCALPHA;
        auto straight = [](uint32_t c, uint32_t a) -> uint8_t {
            if (a == 0) return 0;
            const uint32_t v = (c * 255 + a / 2) / a;
            return static_cast<uint8_t>(v > 255 ? 255 : v);
        };
        // The raster's first row is the picture's bottom row.
        for (uint32_t y = 0; y < length; ++y) {
            if (info.escape != 0) return "Cancelled";
            uint8_t* row = RowBits(y);
            const uint32_t* source = buffers.raster + uint64_t{y} * width;
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t v = source[x];
                const uint32_t a = TIFFGetA(v);
                uint32_t blue = TIFFGetB(v), green = TIFFGetG(v), red = TIFFGetR(v);
                if (associated && a != 255) {
                    blue = straight(blue, a);
                    green = straight(green, a);
                    red = straight(red, a);
                }
                row[3 * x] = static_cast<uint8_t>(blue);
                row[3 * x + 1] = static_cast<uint8_t>(green);
                row[3 * x + 2] = static_cast<uint8_t>(red);
                if (samples == 4) StoreAlpha(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<uint8_t>(a));
            }
        }
        // 1-4 came upright from the reader; 5-8 came in their stored order.
        // The raster goes first: the turn builds a second picture.
        if (Turned(orientation)) {
            CkMemFree(buffers.raster);
            buffers.raster = nullptr;
            Orient(*this, orientation);
        }
        return nullptr;
    }

    // Palette.
    if (largePalette && bits > 24) return "Too big palette to handle";
    const uint32_t b = bits > 8 ? 8 : bits;
    const uint32_t entries = largePalette ? (1u << bits) : 256u;
    buffers.palette = static_cast<uint8_t*>(std::calloc(entries, 4));
    if (!buffers.palette) return "Unable to allocate TIFF palette";
    auto* palette = reinterpret_cast<RGBQUAD*>(buffers.palette);
    if (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) {
        const bool blackIsZero = photometric == PHOTOMETRIC_MINISBLACK;
        if (bits == 1) {
            palette[blackIsZero ? 1 : 0] = RGBQUAD{255, 255, 255, 0};
        } else {
            const uint32_t n = 1u << b;
            const uint32_t step = n > 1 ? 255 / (n - 1) : 0;
            for (uint32_t i = 0; i < n; ++i) {
                const auto v = static_cast<uint8_t>(blackIsZero ? i * step : 255 - i * step);
                palette[i] = RGBQUAD{v, v, v, 0};
            }
        }
    } else if (photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue) {
            const uint32_t filled = largePalette ? (1u << bits) : (1u << b);
            bool wide = largePalette;
            for (uint32_t i = 0; i < filled && !wide; ++i)
                wide = red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
            auto scale = [wide](uint16_t v) {
                return static_cast<uint8_t>(wide ? uint32_t{v} * 255 / 65535 : v);
            };
            for (uint32_t i = 0; i < filled; ++i) palette[i] = RGBQUAD{scale(blue[i]), scale(green[i]), scale(red[i]), 0};
        }
    }
    if (!largePalette) {
        LoadPalette(palette, 1u << b);
        std::free(buffers.palette);
        buffers.palette = nullptr;
    }

    // Buffers: every size follows the tags, and every read below is given
    // its byte count, so no tag makes a read or copy leave its buffer.
    const uint64_t line = (uint64_t{samples} * bits * width + 7) / 8;
    const bool tiled = TIFFIsTiled(tif) != 0;
    uint32_t tileWidth = 0, tileLength = 0;
    uint64_t scanline = line, tileRow = 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
        const tmsize_t tileSize = TIFFTileSize(tif);
        scanline = static_cast<uint64_t>(TIFFScanlineSize(tif));
        tileRow = static_cast<uint64_t>(TIFFTileRowSize(tif));
        if (tileWidth == 0 || tileLength == 0 || tileSize <= 0 || tileRow == 0 ||
            tileRow * tileLength > static_cast<uint64_t>(tileSize))
            return "Corrupted tiled TIFF file!";
        rowsPerStrip = tileLength;
        buffers.tile = ZeroedBuffer(static_cast<uint64_t>(tileSize));
        if (!buffers.tile) return "CkImageTIF can't allocate memory";
    }
    const uint64_t fileLine = tiled ? scanline : line;
    const bool sixteen = bits == 16 && !largePalette;
    // Bytes of one row after 16-bit samples became bytes.
    const uint64_t work = sixteen ? uint64_t{samples} * width : fileLine;
    const uint64_t stripRows = rowsPerStrip < length ? rowsPerStrip : length;
    if (sixteen && !tiled) {
        buffers.wide = ZeroedBuffer(stripRows * fileLine);
        buffers.strip = ZeroedBuffer(stripRows * work);
        buffers.shifts = static_cast<int*>(std::malloc(sizeof(int) * length));
        if (buffers.shifts)
            for (uint32_t i = 0; i < length; ++i) buffers.shifts[i] = 8;
        if (!buffers.wide || !buffers.shifts) return "CkImageTIF can't allocate memory";
    } else {
        buffers.strip = ZeroedBuffer(stripRows * fileLine);
    }
    if (!buffers.strip) return "CkImageTIF can't allocate memory";

    const uint64_t rowStride = sixteen && !tiled ? work : fileLine;
    uint64_t rowsDelivered = 0;
    for (uint64_t ys = 0; ys < length; ys += rowsPerStrip) {
        if (info.escape != 0) return "Cancelled";
        const auto nrow = static_cast<uint32_t>(ys + rowsPerStrip <= length ? rowsPerStrip : length - ys);
        uint32_t rowsRead = nrow;
        bool last = false;
        if (tiled) {
            uint64_t column = 0;
            for (uint64_t x = 0; x < width; x += tileWidth, column += tileRow) {
                if (TIFFReadTile(tif, buffers.tile, static_cast<uint32_t>(x), static_cast<uint32_t>(ys), 0, 0) < 0)
                    return "Corrupted tiled TIFF file!";
                if (column >= scanline) continue;
                const uint64_t bytes = column + tileRow > scanline ? scanline - column : tileRow;
                CkTiffTileToStrip(buffers.strip + column, buffers.tile, nrow, static_cast<uint32_t>(bytes),
                                  static_cast<uint32_t>(scanline - bytes), static_cast<uint32_t>(tileRow - bytes));
            }
        } else {
            uint8_t* target = sixteen ? buffers.wide : buffers.strip;
            const auto wanted = static_cast<tmsize_t>(uint64_t{nrow} * fileLine);
            const tmsize_t got =
                TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, static_cast<uint32_t>(ys), 0), target, wanted);
            // A missing or short strip ends the picture here.
            if (got < 0) break;
            if (got < wanted) {
                rowsRead = fileLine ? static_cast<uint32_t>(static_cast<uint64_t>(got) / fileLine) : 0;
                last = true;
            }
        }
        rowsDelivered += rowsRead;
        for (uint32_t r = 0; r < rowsRead; ++r) {
            const auto stored = static_cast<uint32_t>(length - 1 - (ys + r));
            uint8_t* row = buffers.strip + r * rowStride;
            if (sixteen) {
                const uint64_t n = work;
                if (!tiled) {
                    const uint8_t* wide = buffers.wide + r * fileLine;
                    uint8_t high = 0;
                    for (uint64_t i = 0; i < n; ++i)
                        if (wide[2 * i + 1] > high) high = wide[2 * i + 1];
                    const int shift = high == 0 ? 8 : LeadingZeros8(high);
                    buffers.shifts[stored] = shift;
                    for (uint64_t i = 0; i < n; ++i)
                        row[i] = static_cast<uint8_t>(((uint32_t{wide[2 * i + 1]} << 8) | wide[2 * i]) >> (8 - shift));
                } else {
                    for (uint64_t i = 0; i < n && 2 * i + 1 < fileLine; ++i) row[i] = row[2 * i + 1];
                }
            }
            const uint64_t available = sixteen ? work : fileLine;
            if (samples == 1) {
                if (largePalette) {
                    CkTiffMoveBitsPalette(RowBits(stored), row, width, bits, buffers.palette, entries);
                } else if (bits == depth || bits == 16) {
                    std::memcpy(RowBits(stored), row, available < info.rowBytes ? available : info.rowBytes);
                } else {
                    CkTiffMoveBits(RowBits(stored), row, width, bits);
                }
            } else if (samples == 2) {
                if (!HasAlpha() && !NewAlpha()) return "CkImageTIF can't allocate memory";
                for (uint32_t x = 0; x < width && 2ull * x + 1 < available; ++x) {
                    StorePixelIndex(static_cast<int32_t>(x), static_cast<int32_t>(stored), row[2 * x]);
                    StoreAlpha(static_cast<int32_t>(x), static_cast<int32_t>(stored), row[2 * x + 1]);
                }
            } else {
                if (BitsPerPixel() != 24) {
                    if (!Create(width, length, 24, CKIMAGE_FORMAT_TIF)) return "CkImageTIF can't create image";
                    std::memset(RowBits(0), 0, header.biSizeImage);
                    if (samples == 4 && !NewAlpha()) return "CkImageTIF can't allocate memory";
                }
                const uint32_t need = samples >= 4 ? 4 : 3;
                for (uint32_t x = 0; x < width && uint64_t{x} * samples + need <= available; ++x) {
                    const uint8_t* s = row + uint64_t{x} * samples;
                    StorePixelColor(static_cast<int32_t>(x), static_cast<int32_t>(stored), LabToColor(s[0], s[1], s[2]), false);
                    if (samples >= 4) StoreAlpha(static_cast<int32_t>(x), static_cast<int32_t>(stored), s[3]);
                }
            }
        }
        if (last) break;
    }
    // A picture of which no row could be read is a failure, as it is for
    // colour pictures, not a cleared picture; a later strip that cannot be
    // read still leaves the rows before it.
    if (rowsDelivered == 0) return "Corrupted TIFF file!";

    if (sixteen && !tiled && samples == 1) {
        int least = 8;
        for (uint32_t y = 0; y < length; ++y)
            if (buffers.shifts[y] < least) least = buffers.shifts[y];
        for (uint32_t y = 0; y < length; ++y) {
            const int extra = buffers.shifts[y] - least;
            if (extra <= 0) continue;
            uint8_t* row = RowBits(y);
            for (uint32_t x = 0; x < width && x < info.rowBytes; ++x) row[x] = static_cast<uint8_t>(row[x] >> extra);
        }
    }

    Orient(*this, orientation);
    return nullptr;
}
