// Drives the layered image reader over a CkFile and copies its merged
// picture and its transparency (or first extra channel) into the image.
#include "ckimage/ck_image_psd.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "ckimage/stream_layer.h"
#include "psd/psd.h"

static_assert(psd_max_memory == static_cast<int64_t>(CKIMAGE_MAX_MEMORY),
              "the reader allocates within the picture limit");

namespace {

const psd_io_table kCkFileTable = {CkFileSizeProc, CkFileSeekProc, CkFileReadBlocks};

// The document and what it holds, released on every way out.
struct DocumentOwner {
    psd_document* document = nullptr;
    ~DocumentOwner() {
        if (!document) return;
        psd_free_document(document);
        std::free(document);
    }
};

}  // namespace

bool CkImagePSD::Decode(CkFile* file) {
    if (!file) return false;
    DocumentOwner owner;
    owner.document = static_cast<psd_document*>(std::calloc(1, sizeof(psd_document)));
    if (!owner.document) {
        StoreLastError("CkImagePSD: psd_status_malloc_failed");
        return false;
    }
    psd_document& doc = *owner.document;
    doc.handle = file;
    doc.io = &kCkFileTable;
    doc.length = file->Size();
    // Refused from the header when the caller could not export it.
    doc.max_pixels = static_cast<int64_t>(std::min<uint64_t>(info.exportLimit / 4, INT64_MAX));
    if (psd_main_loop(&doc) != psd_status_success) {
        StoreLastError("CkImagePSD: psd_main_loop failed");
        return false;
    }
    // Create leaves its own message when the picture cannot be made.
    if (!Create(static_cast<uint32_t>(doc.width), static_cast<uint32_t>(doc.height), 24, CKIMAGE_FORMAT_PSD)) {
        return false;
    }
    // A layer count stored negative names the merged picture's transparency
    // itself; otherwise the first extra channel, when there is one, is the alpha.
    const uint8_t* alpha = doc.merged_alpha                       ? doc.merged_alpha
                           : doc.extra && doc.extra_count > 0 ? doc.extra[0].pixels
                                                              : nullptr;
    if (alpha) NewAlpha();
    if (doc.merged) {
        const int32_t width = doc.width, height = doc.height;
        for (int32_t r = 0; r < height; ++r) {
            const int32_t stored = height - 1 - r;
            const uint32_t* row = doc.merged + int64_t{r} * width;
            for (int32_t x = 0; x < width; ++x) {
                RGBQUAD color{static_cast<uint8_t>(row[x]), static_cast<uint8_t>(row[x] >> 8),
                              static_cast<uint8_t>(row[x] >> 16), 0};
                StorePixelColor(x, stored, color, false);
                if (alpha) StoreAlpha(x, stored, alpha[int64_t{r} * width + x]);
            }
        }
    }
    return true;
}
