// JP2 files and JPC code streams of the JPEG 2000 family layer, decoded by
// OpenJPEG over the layer's stream.
#include <cstring>

#include <openjpeg.h>

#include "ckimage/ck_jas.h"

namespace ckjas {
namespace {

constexpr uint8_t kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t kJpcSignature[4] = {0xFF, 0x4F, 0xFF, 0x51};  // SOC, then SIZ

bool ValidateJp2(const uint8_t* head, int64_t count) {
    // Only the full 12-byte signature box at the start is accepted.
    return count >= 12 && std::memcmp(head, kJp2Signature, 12) == 0;
}

bool ValidateJpc(const uint8_t* head, int64_t count) {
    return count >= 4 && std::memcmp(head, kJpcSignature, 4) == 0;
}

// start is the stream position when decoding begins; the library's seek offsets are relative to
// it.
struct Source {
    Stream* stream;
    int64_t start;
};

OPJ_SIZE_T ReadSource(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* source = static_cast<Source*>(user);
    const int64_t got = source->stream->Read(buffer, static_cast<int64_t>(count));
    // Zero bytes read, at the end or on error, is reported as (OPJ_SIZE_T)-1, the library's
    // end-of-stream value.
    return got > 0 ? static_cast<OPJ_SIZE_T>(got) : static_cast<OPJ_SIZE_T>(-1);
}

OPJ_OFF_T SkipSource(OPJ_OFF_T count, void* user) {
    auto* source = static_cast<Source*>(user);
    // Either the whole skip succeeds and count is returned, or -1.
    return source->stream->Skip(count) ? count : -1;
}

OPJ_BOOL SeekSource(OPJ_OFF_T position, void* user) {
    auto* source = static_cast<Source*>(user);
    return source->stream->SeekTo(source->start + position) ? OPJ_TRUE : OPJ_FALSE;
}

// Discards every message the library would print.
void Silent(const char*, void*) {}

// The destructor frees image, codec and stream on every return path, including after read_header
// has set the image.
struct Session {
    opj_stream_t* stream = nullptr;
    opj_codec_t* codec = nullptr;
    opj_image_t* image = nullptr;
    ~Session() {
        if (image) opj_image_destroy(image);
        if (codec) opj_destroy_codec(codec);
        if (stream) opj_stream_destroy(stream);
    }
};

ColorSpace SpaceOf(OPJ_COLOR_SPACE space, size_t components) {
    switch (space) {
        case OPJ_CLRSPC_SRGB: return ColorSpace::Srgb;
        case OPJ_CLRSPC_GRAY: return ColorSpace::Gray;
        case OPJ_CLRSPC_SYCC: return ColorSpace::Sycc;
        case OPJ_CLRSPC_CMYK: return ColorSpace::Cmyk;
        case OPJ_CLRSPC_UNSPECIFIED:
            // A code stream names no colour space: three components or
            // more are taken as sRGB, fewer as grey.
            return components >= 3 ? ColorSpace::Srgb : ColorSpace::Gray;
        default: return ColorSpace::Unknown;
    }
}

// Rounds up, so x0 = 1, x1 = 10 and dx = 2 give 5 - 1 = 4 columns.
uint32_t CeilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

std::unique_ptr<Image> DecodeOpenJpeg(Stream& stream, bool headerOnly, OPJ_CODEC_FORMAT format) {
    Source source{&stream, stream.Tell()};
    Session session;
    // OPJ_TRUE makes this an input stream read in chunks of the library's default size.
    session.stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    session.codec = opj_create_decompress(format);
    if (!session.stream || !session.codec) return nullptr;
    opj_stream_set_user_data(session.stream, &source, nullptr);
    // The length is passed only when the stream knows it.
    if (stream.Length() >= 0) opj_stream_set_user_data_length(session.stream, static_cast<OPJ_UINT64>(stream.Length()));
    opj_stream_set_read_function(session.stream, ReadSource);
    opj_stream_set_skip_function(session.stream, SkipSource);
    opj_stream_set_seek_function(session.stream, SeekSource);
    opj_set_info_handler(session.codec, Silent, nullptr);
    opj_set_warning_handler(session.codec, Silent, nullptr);
    opj_set_error_handler(session.codec, Silent, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(session.codec, &parameters)) return nullptr;
    if (!opj_read_header(session.stream, session.codec, &session.image) || !session.image) return nullptr;

    opj_image_t* header = session.image;
    // Images without components or with an empty area are refused.
    if (header->numcomps == 0 || !header->comps || header->x1 <= header->x0 || header->y1 <= header->y0)
        return nullptr;
    auto image = std::make_unique<Image>();
    image->components.resize(header->numcomps);
    for (OPJ_UINT32 i = 0; i < header->numcomps; ++i) {
        const opj_image_comp_t& c = header->comps[i];
        if (c.dx == 0 || c.dy == 0) return nullptr;
        Component& out = image->components[i];
        // Component size follows the reference grid and its subsampling, as in CeilDiv's example.
        out.width = CeilDiv(header->x1, c.dx) - CeilDiv(header->x0, c.dx);
        out.height = CeilDiv(header->y1, c.dy) - CeilDiv(header->y0, c.dy);
        out.precision = static_cast<int>(c.prec);
        out.isSigned = c.sgnd != 0;
    }
    image->colorSpace = SpaceOf(header->color_space, header->numcomps);
    if (headerOnly) return image;
    // The picture's samples must fit before the library allocates them.
    if (!FitsMemory(image->components)) return nullptr;

    // Decoding needs the session's stream and header image from opj_read_header; end_decompress
    // must also succeed.
    if (!opj_decode(session.codec, session.stream, session.image) ||
        !opj_end_decompress(session.codec, session.stream))
        return nullptr;
    opj_image_t* decoded = session.image;
    // Sizes and colour space are taken again from the decoded image and replace the header values.
    image->components.resize(decoded->numcomps);
    image->colorSpace = SpaceOf(decoded->color_space, decoded->numcomps);
    for (OPJ_UINT32 i = 0; i < decoded->numcomps; ++i) {
        const opj_image_comp_t& c = decoded->comps[i];
        if (!c.data) return nullptr;
        Component& out = image->components[i];
        out.width = c.w;
        out.height = c.h;
        out.precision = static_cast<int>(c.prec);
        out.isSigned = c.sgnd != 0;
        // Copies c.w * c.h samples out of the library's buffer before the session frees it.
        out.samples.assign(c.data, c.data + size_t{c.w} * c.h);
    }
    return image;
}

std::unique_ptr<Image> DecodeJp2(Stream& stream, bool headerOnly) {
    return DecodeOpenJpeg(stream, headerOnly, OPJ_CODEC_JP2);
}

std::unique_ptr<Image> DecodeJpc(Stream& stream, bool headerOnly) {
    return DecodeOpenJpeg(stream, headerOnly, OPJ_CODEC_J2K);
}

}  // namespace

const FormatOps kJp2Ops{ValidateJp2, DecodeJp2};
const FormatOps kJpcOps{ValidateJpc, DecodeJpc};

}  // namespace ckjas
