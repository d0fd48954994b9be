// Camera RAW files (DNG), decoded by the camera RAW decoder in raw/.
#pragma once

#include "ckimage/ck_image.h"

struct cam_raw_context;

class CkImageRAW : public CkImage {
public:
    CkImageRAW() : CkImage(CKIMAGE_FORMAT_RAW) {}
    bool Decode(CkFile* file);

private:
    // Identification, loading, processing and the copy into the picture:
    // null on success, else the failure's text (empty: keep lastError).
    // The decoder's fatal errors leave it as CamFatal. `row` receives the
    // output row buffer, which the caller frees.
    const char* RunDecoder(cam_raw_context* ctx, CkFile* file, bool& sized, uint8_t*& row);
};
