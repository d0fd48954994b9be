// Whether the bytes a file holds can back the picture its header declares.
// A few bytes may claim a picture of a gigabyte that fits the memory cap;
// allocating, clearing and exporting it costs seconds for a picture that is
// nothing but the cleared block. Decoders compare what their data could
// fill at most (its method's largest expansion) with what the header
// declares, and refuse before they allocate.
#pragma once

#include <cstdint>

#include "ckimage/ck_file.h"
#include "ckimage/ck_image.h"

// Text a decoder leaves when it refuses such a picture.
inline constexpr char kCkDataTooShort[] = "picture data too short for its size";

// Pictures up to this many pixels cost little whatever their data: they
// are never refused for it (small truncated files keep decoding).
inline constexpr uint64_t kCkUnboundedPixels = uint64_t{1} << 22;

// The data must be able to fill this part of the picture: a file cut
// short (a download stopped, the last rows missing) still decodes, while a
// header whose data could fill less than a sixteenth of it is refused.
inline constexpr uint64_t kCkBackedShare = 16;

// Most bytes one byte of deflate data can give (a 258-byte match from two
// bits).
inline constexpr uint64_t kCkDeflateExpansion = 1032;

// Bytes from the stream's position to its end; UINT64_MAX when the stream
// cannot tell (then no bound is applied).
inline uint64_t CkBytesLeft(CkFile* file) {
    const int size = file->Size();
    const int here = file->Tell();
    if (size < 0 || here < 0) return UINT64_MAX;
    return size > here ? static_cast<uint64_t>(size - here) : 0;
}

// a x b, saturated.
inline uint64_t CkMulSat(uint64_t a, uint64_t b) {
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// Whether CkImage::Create would accept this size under the memory cap (the
// same sums): a larger picture is left to Create, which refuses it with
// its own message.
inline bool CkWithinMemoryCap(uint32_t width, uint32_t height, uint32_t bits) {
    bits = bits <= 1 ? 1 : bits <= 4 ? 4 : bits <= 8 ? 8 : 24;
    const float estimate = static_cast<float>(width) * static_cast<float>(height) *
                           static_cast<float>(bits) * 0.125f;
    const uint64_t imageSize = ((uint64_t{width} * bits + 31) / 32) * 4 * height;
    return estimate <= CKIMAGE_MAX_MEMORY && imageSize <= static_cast<uint64_t>(CKIMAGE_MAX_MEMORY);
}

// Whether a picture of `pixels` pixels whose decode needs `declared` units
// (bytes of rows, pixels, ...) may be decoded from data that can fill at
// most `filled` of those units.
inline bool CkDataBacksPicture(uint64_t pixels, uint64_t declared, uint64_t filled) {
    if (pixels <= kCkUnboundedPixels) return true;
    return CkMulSat(filled, kCkBackedShare) >= declared;
}

// Most pixels an LZW stream of `bytes` bytes can give (GIF's variant: codes
// of at least 3 bits, a table of 4096 entries). Each code adds one entry,
// whose string is at most one longer than the longest before it, so the
// n-th code since a clear gives at most n pixels, and never more than 4096.
inline uint64_t CkLzwMostPixels(uint64_t bytes) {
    const uint64_t codes = CkMulSat(bytes, 8) / 3;
    constexpr uint64_t kTable = 4096;
    if (codes <= kTable) return codes * (codes + 1) / 2;
    constexpr uint64_t kRamp = kTable * (kTable + 1) / 2;
    const uint64_t rest = CkMulSat(codes - kTable, kTable);
    return rest > UINT64_MAX - kRamp ? UINT64_MAX : rest + kRamp;
}
