// JBIG codec: the header is checked first, then JBIG-KIT decodes the
// stream block by block and plane 0 is copied into a 1-bit picture.
#include "ckimage/ck_image_jbg.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <jbig.h>
}

namespace {

constexpr size_t kBlockSize = 8192;
constexpr size_t kHeaderSize = 20;

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct JbigHeader {
    uint32_t planes = 0, width = 0, height = 0;
};

// The bi-level image header as the standard lays it out: a picture that
// starts at resolution layer 0, at least one plane, non-zero sizes and
// stripe height, and the reserved bits clear.
bool ParseHeader(const uint8_t* h, JbigHeader& out) {
    const uint8_t dl = h[0], d = h[1], p = h[2];
    out.planes = p;
    out.width = Be32(h + 4);
    out.height = Be32(h + 8);
    const uint32_t l0 = Be32(h + 12);
    return dl == 0 && d >= dl && d < 32 && p >= 1 && h[3] == 0 && out.width > 0 && out.height > 0 &&
           l0 > 0 && h[16] <= 127 && h[17] == 0 && (h[18] & 0xF0) == 0 && (h[19] & 0x80) == 0;
}

struct Decoder {
    jbg_dec_state state;
    bool initialised = false;
    uint8_t* block = nullptr;
    ~Decoder() {
        if (initialised) jbg_dec_free(&state);
        std::free(block);
    }
};

}  // namespace

bool CkImageJBG::Decode(CkFile* file) {
    if (!file) return false;
    const char* message = nullptr;
    {
        Decoder decoder;
        decoder.block = static_cast<uint8_t*>(std::malloc(kBlockSize));
        if (!decoder.block) {
            message = "Sorry, not enough memory available!";
        } else {
            size_t got = file->Read(decoder.block, 1, kBlockSize);
            JbigHeader bih;
            const bool headerOk = got >= kHeaderSize && ParseHeader(decoder.block, bih);
            if (file->Error()) {
                message = "Problem while reading input file";
            } else if (!headerOk) {
                message = "Problem with input file";
            } else if (info.escape == -1) {
                // A size-only request reads the header and nothing more.
                header.biWidth = static_cast<int32_t>(bih.width);
                header.biHeight = static_cast<int32_t>(bih.height);
                info.format = CKIMAGE_FORMAT_JBG;
                message = "output dimensions returned";
            } else if (bih.planes != 1) {
                // Refused before decoding: every plane costs a full decode,
                // and up to 255 of them would all be thrown away.
                message = "cannot decode images with more than 1 plane";
            } else if (!CheckDecodeSize(bih.width, bih.height, 1, 0)) {
                // The picture Create would refuse (memory or export limit)
                // is refused before its decode, not after it.
                message = "";
            } else {
                // No bound ties the picture to the stream's length: typical
                // prediction codes a blank line in a fraction of a bit, so a
                // legitimate page of 10000 x 10000 takes 38 bytes. The size
                // checks above are the only bound; a stream that ends early
                // stops the library where its data ends.
                jbg_dec_init(&decoder.state);
                decoder.initialised = true;
                // Stripes may shorten the picture but never grow it past the
                // size already checked.
                jbg_dec_maxsize(&decoder.state, bih.width, bih.height);
                // The decoder answers "done" once the picture is complete;
                // bytes after it (padding, another stream) are not fed to it,
                // since it would take them for the start of more data.
                int answer = JBG_EAGAIN;
                while (got > 0 && answer == JBG_EAGAIN) {
                    size_t used = 0;
                    while (used < got && answer == JBG_EAGAIN) {
                        size_t consumed = 0;
                        answer = jbg_dec_in(&decoder.state, decoder.block + used, got - used, &consumed);
                        used += consumed;
                        if (consumed == 0) break;
                    }
                    if (answer != JBG_EAGAIN) break;
                    got = file->Read(decoder.block, 1, kBlockSize);
                }
                if (file->Error()) {
                    message = "Problem while reading input file";
                } else if (answer != JBG_EOK && answer != JBG_EOK_INTR) {
                    message = "Problem with input file";
                } else if (jbg_dec_getplanes(&decoder.state) != 1) {
                    message = "cannot decode images with more than 1 plane";
                } else {
                    const unsigned long width = jbg_dec_getwidth(&decoder.state);
                    const unsigned long height = jbg_dec_getheight(&decoder.state);
                    const uint8_t* plane = jbg_dec_getimage(&decoder.state, 0);
                    if (!plane || !Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1,
                                          CKIMAGE_FORMAT_JBG)) {
                        message = "";
                    } else {
                        StorePaletteColor(0, 255, 255, 255);
                        StorePaletteColor(1, 0, 0, 0);
                        const size_t rowLength = (width + 7) / 8;
                        const size_t copy = rowLength < info.rowBytes ? rowLength : info.rowBytes;
                        for (unsigned long y = 0; y < height; ++y)
                            std::memcpy(RowBits(static_cast<uint32_t>(height - 1 - y)), plane + y * rowLength, copy);
                    }
                }
            }
        }
    }
    if (!message) return true;
    if (*message) StoreLastError(message);
    return info.escape == -1 && info.format == CKIMAGE_FORMAT_JBG;
}
