// Decode dispatch: one codec for a given format, or every codec in a fixed
// order until one accepts the data.
#include <new>

#include "ckimage/ck_image.h"
#include "ckimage/ck_image_bmp.h"
#include "ckimage/ck_image_gif.h"
#include "ckimage/ck_image_ico.h"
#include "ckimage/ck_image_jas.h"
#include "ckimage/ck_image_jbg.h"
#include "ckimage/ck_image_jpg.h"
#include "ckimage/ck_image_pcx.h"
#include "ckimage/ck_image_png.h"
#include "ckimage/ck_image_psd.h"
#include "ckimage/ck_image_raw.h"
#include "ckimage/ck_image_tga.h"
#include "ckimage/ck_image_tif.h"
#include "ckimage/ck_image_wbmp.h"
#include "ckimage/ck_image_wmf.h"

namespace {

// Runs one codec on the stream: the codec object starts with the caller's
// whole record, and answers the decode result. Null: the codec refused
// before it could be created.
using TrialFunction = bool (*)(CkImage& caller, CkFile* file, CkImage*& codec);

template <class Codec, class... Extra>
bool RunTrial(CkImage& caller, CkFile* file, CkImage*& codec, Extra... extra) {
    auto* object = new (std::nothrow) Codec();
    codec = object;
    if (!object) return false;
    object->InheritSettings(caller);
    object->UseBlockCache(caller.BlockCache());
    return object->Decode(file, extra...);
}

template <class Codec>
bool Trial(CkImage& caller, CkFile* file, CkImage*& codec) {
    return RunTrial<Codec>(caller, file, codec);
}

// The metafile codec renders at the picture's natural size (0, 0).
template <class Codec>
bool TrialNaturalSize(CkImage& caller, CkFile* file, CkImage*& codec) {
    return RunTrial<Codec>(caller, file, codec, 0, 0);
}

// The JPEG 2000 family codec detects its format itself (format 0).
template <class Codec>
bool TrialSelfDetecting(CkImage& caller, CkFile* file, CkImage*& codec) {
    return RunTrial<Codec>(caller, file, codec, uint32_t{0});
}

struct CodecSlot {
    uint32_t format;          // format id the codec is constructed with
    TrialFunction trial;      // null: no codec for this format yet (refuses)
    bool reportsFrameCount;   // a refusal still hands back frameCount
};

// Fixed trial order for detection. A codec not built yet has a null trial
// and refuses; adding a codec is filling in its trial here: Trial<CkImageXXX>,
// TrialNaturalSize<CkImageWMF>, TrialSelfDetecting<CkImageJAS>.
constexpr CodecSlot kTrialOrder[] = {
    {CKIMAGE_FORMAT_BMP, &Trial<CkImageBMP>, false},
    {CKIMAGE_FORMAT_JPG, &Trial<CkImageJPG>, false},
    {CKIMAGE_FORMAT_ICO, &Trial<CkImageICO>, true},
    {CKIMAGE_FORMAT_GIF, &Trial<CkImageGIF>, true},
    {CKIMAGE_FORMAT_PNG, &Trial<CkImagePNG>, false},
    {CKIMAGE_FORMAT_TIF, &Trial<CkImageTIF>, true},
    {CKIMAGE_FORMAT_TGA, &Trial<CkImageTGA>, false},
    {CKIMAGE_FORMAT_PCX, &Trial<CkImagePCX>, false},
    {CKIMAGE_FORMAT_WBMP, &Trial<CkImageWBMP>, false},
    {CKIMAGE_FORMAT_WMF, &TrialNaturalSize<CkImageWMF>, false},
    {CKIMAGE_FORMAT_JBG, &Trial<CkImageJBG>, false},
    {CKIMAGE_FORMAT_JP2, &TrialSelfDetecting<CkImageJAS>, false},  // all JasPer formats (11 to 15)
    {CKIMAGE_FORMAT_SKA, &Trial<CkImageSKA>, false},
    {CKIMAGE_FORMAT_RAW, &Trial<CkImageRAW>, false},
    {CKIMAGE_FORMAT_PSD, &Trial<CkImagePSD>, false},
};

constexpr int kTrialCount = static_cast<int>(sizeof kTrialOrder / sizeof kTrialOrder[0]);

// Index of the first codec to try for a format id, -1 when none decodes it.
int FirstSlot(uint32_t format) {
    if (format == CKIMAGE_FORMAT_UNKNOWN) return 0;
    if (format >= CKIMAGE_FORMAT_JP2 && format <= CKIMAGE_FORMAT_RAS) format = CKIMAGE_FORMAT_JP2;
    for (int i = 0; i < kTrialCount; ++i)
        if (kTrialOrder[i].format == format) return i;
    return -1;
}

// A DNG is a TIFF whose raw data the camera RAW codec decodes, so the TIFF
// codec leaves it to that codec. What that codec cannot read (an ordinary
// TIFF carrying the DNG tag, a BigTIFF DNG) is decoded as the TIFF it also
// is. `codec` is the TIFF codec that left the file; on return it is the
// codec whose result stands, and the answer says whether it decoded.
// A caller that asked for TIFF gets no camera RAW picture: the file stays
// refused when the camera RAW codec can read it.
bool DecodeDng(CkImage& caller, CkFile* file, int start, bool anyFormat, CkImage*& codec) {
    file->Seek(start, 0);
    CkImage* raw = nullptr;
    const bool rawDecoded = Trial<CkImageRAW>(caller, file, raw);
    if (!raw) return false;
    if (rawDecoded && anyFormat) {
        delete codec;
        codec = raw;
        return true;
    }
    delete raw;
    if (rawDecoded) return false;
    delete codec;
    codec = nullptr;
    file->Seek(start, 0);
    return RunTrial<CkImageTIF>(caller, file, codec, true);
}

constexpr const char* kUnknownFormat = "Decode: Unknown or wrong format";

}  // namespace

bool CkImage::Decode(CkFile* file, uint32_t format) {
    if (!file) {
        StoreLastError("null file handler");
        return false;
    }
    int first = FirstSlot(format);
    if (first < 0) {
        StoreLastError(kUnknownFormat);
        return false;
    }
    int start = file->Tell();
    bool rawTried = false;
    for (int i = first; i < kTrialCount; ++i) {
        const CodecSlot& slot = kTrialOrder[i];
        if (slot.format == CKIMAGE_FORMAT_RAW && rawTried) continue;
        if (slot.trial) {
            CkImage* codec = nullptr;
            bool accepted = slot.trial(*this, file, codec);
            if (!codec) return false;
            if (!accepted && slot.format == CKIMAGE_FORMAT_TIF && static_cast<CkImageTIF*>(codec)->LeftToRawCodec()) {
                rawTried = true;
                accepted = DecodeDng(*this, file, start, format == CKIMAGE_FORMAT_UNKNOWN, codec);
                if (!codec) return false;
            }
            if (accepted) {
                TakeOver(*codec, true);
                delete codec;
                return true;
            }
            if (slot.reportsFrameCount) info.frameCount = codec->info.frameCount;
            StoreLastError(codec->info.lastError);
            delete codec;
        } else {
            StoreLastError(kUnknownFormat);
        }
        file->Seek(start, 0);
        if (format != CKIMAGE_FORMAT_UNKNOWN) return false;
    }
    StoreLastError(kUnknownFormat);
    return false;
}

bool CkImage::Decode(uint8_t* buffer, uint32_t size, uint32_t format) {
    // Streams are limited to 32-bit signed sizes.
    if (size > static_cast<uint32_t>(INT32_MAX)) {
        StoreLastError(kUnknownFormat);
        return false;
    }
    CkMemFile file(buffer, static_cast<int>(size));
    return Decode(&file, format);
}
