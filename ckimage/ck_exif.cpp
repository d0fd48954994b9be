// EXIF reader: JPEG section walk, frame header, comment and EXIF directories.
#include "ckimage/ck_exif.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Bytes per component for EXIF format codes 1 to 12, with index 0 unused. ReadDirectory rejects
// any other code before this table is indexed. Callers multiply it by the component count in 64
// bits, so a count near 2^32 times 8 cannot wrap.
constexpr int kBytesPerComponent[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// Inches per unit of the resolution-unit tags; other values leave the
// field as it was.
bool UnitFactor(int value, float& factor) {
    switch (value) {
        case 1:
        case 2: factor = 1.0f; return true;
        case 3: factor = std::bit_cast<float>(0x3EC99326u); return true;
        case 4: factor = std::bit_cast<float>(0x3D214285u); return true;
        case 5: factor = std::bit_cast<float>(0x3825214Du); return true;
        default: return false;
    }
}

// Truncates toward zero with NaN mapped to 0 and out-of-range values clamped to the int32 limits,
// so the final cast never sees an unrepresentable value; 3.9 gives 3 and -1e12 gives INT32_MIN.
int32_t Truncated(double value) {
    // Only NaN compares unequal to itself.
    if (!(value == value)) return 0;
    if (value <= -2147483648.0) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(value);
}

// Bounded text copy: up to a zero byte, `limit` characters or the end of
// the data; the rest of the field (limit + 1 bytes) is zero-filled.
void CopyText(char* field, size_t limit, const uint8_t* source, size_t available) {
    // The field must hold limit + 1 bytes. With limit 31 and a source "Canon" of 5 bytes with no
    // zero, it copies 5 bytes and zero-fills 27, so the text is always terminated.
    size_t n = 0;
    while (n < limit && n < available && source[n] != 0) {
        field[n] = static_cast<char>(source[n]);
        ++n;
    }
    std::memset(field + n, 0, limit + 1 - n);
}

}  // namespace

// With a null record it allocates a zero-filled one and owns it. If calloc fails, info stays null
// and ReadSections refuses to run.
CkExifReader::CkExifReader(tag_ExifInfo* record) : info(record) {
    if (!info) {
        info = static_cast<tag_ExifInfo*>(std::calloc(1, sizeof(tag_ExifInfo)));
        ownsInfo = info != nullptr;
    }
}

CkExifReader::~CkExifReader() {
    // Thumbnail pointers in the record point into these buffers, so they are valid only while the
    // reader lives.
    for (auto& section : sections) std::free(section.data);
    if (ownsInfo) std::free(info);
}

// Copies a truncated message that is always terminated.
void CkExifReader::Fail(const char* text) {
    std::strncpy(lastError, text, sizeof lastError - 1);
    lastError[sizeof lastError - 1] = '\0';
}

// Undoes the most recent push: it frees the buffer and resets the slot, so the next section reuses
// that index and the destructor never frees the buffer twice.
void CkExifReader::DropLastSection() {
    --sectionCount;
    std::free(sections[sectionCount].data);
    sections[sectionCount] = CkJpegSection{};
}

// JPEG marker fields are big-endian whatever byte order the EXIF data declares.
uint16_t CkExifReader::Get16BE(const uint8_t* p) const { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Follows the byte order that ReadExifHeader sets from the TIFF header.
uint16_t CkExifReader::Get16(const uint8_t* p) const {
    return bigEndian ? Get16BE(p) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t CkExifReader::Get32Unsigned(const uint8_t* p) const {
    if (bigEndian) return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

int32_t CkExifReader::Get32(const uint8_t* p) const { return static_cast<int32_t>(Get32Unsigned(p)); }

// Returns true only on reaching a scan marker, either stopping there or after reading the rest of
// the file. An end-of-image marker, a malformed segment or a full section table gives false.
bool CkExifReader::ReadSections(CkFile* file, int mode) {
    if (!file || !info) return false;
    // The second byte is read only when the first matched.
    if (file->GetC() != 0xFF || file->GetC() != 0xD8) return false;
    bool commentRead = false;
    while (sectionCount < kMaxSections) {
        int marker;
        int padding = 0;
        // Fill bytes of 0xFF before a marker are skipped, at most six extra.
        for (;;) {
            marker = file->GetC();
            if (marker != 0xFF) break;
            // Ends the walk without a message: the codec's output may be the
            // host's standard output, and libjpeg reads such a file anyway.
            if (++padding > 6) return false;
        }
        const int high = file->GetC();
        const int low = file->GetC();
        // The length counts its own two bytes, so less than 2 is invalid, and a negative GetC
        // means the data ended. A length of 0x0010 gives a 16-byte buffer and 14 more bytes read.
        if (high < 0 || low < 0 || ((high << 8) | low) < 2) {
            Fail("invalid marker");
            return false;
        }
        const uint32_t length = static_cast<uint32_t>((high << 8) | low);
        auto* data = static_cast<uint8_t*>(std::malloc(length));
        if (!data) {
            Fail("Could not allocate memory");
            return false;
        }
        CkJpegSection& section = sections[sectionCount];
        section.data = data;
        section.marker = marker;
        section.size = length;
        // Counted before the read, so a failed read still leaves the buffer owned by the table and
        // freed by the destructor.
        ++sectionCount;
        // Keeping the length bytes makes buffer offsets match the segment layout that
        // ReadFrameHeader indexes.
        data[0] = static_cast<uint8_t>(high);
        data[1] = static_cast<uint8_t>(low);
        if (file->Read(data + 2, 1, length - 2) != length - 2) {
            Fail("Premature end of file?");
            return false;
        }
        switch (marker) {
            case 0xC0: case 0xC1: case 0xC2: case 0xC3:
            case 0xC5: case 0xC6: case 0xC7:
            case 0xC9: case 0xCA: case 0xCB:
            case 0xCD: case 0xCE: case 0xCF:
                ReadFrameHeader(data, length, marker);
                break;
            case 0xD9:  // the end of the image before any scan; libjpeg reports it
                return false;
            case 0xDA: {
                // Without kReadImage the walk stops at the first scan, since the metadata segments
                // come before it.
                if (!(mode & kReadImage)) return true;
                // One free slot is needed for the image data.
                if (sectionCount >= kMaxSections) {
                    Fail("could not allocate data for entire image");
                    return false;
                }
                // Finds the size by seeking to the end and back; at position 1000 of a 5000-byte
                // stream, rest is 4000.
                const int here = file->Tell();
                file->Seek(0, 2);
                const int end = file->Tell();
                file->Seek(here, 0);
                const uint32_t rest = end > here ? static_cast<uint32_t>(end - here) : 0;
                // Allocates 1 byte when nothing remains, so a null result always means allocation
                // failed.
                auto* image = static_cast<uint8_t*>(std::malloc(rest ? rest : 1));
                if (!image) {
                    Fail("could not allocate data for entire image");
                    return false;
                }
                CkJpegSection& imageSection = sections[sectionCount++];
                imageSection.data = image;
                imageSection.marker = kCkJpegImageData;
                imageSection.size = rest;
                if (file->Read(image, 1, rest) != rest) {
                    Fail("could not read the rest of the image");
                    return false;
                }
                return true;
            }
            // This segment is not kept.
            case 0xE0:
                DropLastSection();
                break;
            case 0xE1:
                // EXIF header and TIFF header together take 14 bytes: a
                // shorter section is not read as EXIF data.
                if ((mode & kReadExif) && length - 2 >= 14 && std::memcmp(data + 2, "Exif", 4) == 0)
                    info->isExif = ReadExifHeader(data + 2, length - 2);
                else
                    DropLastSection();
                break;
            case 0xFE:
                // Only the first comment segment is read; later ones are dropped.
                if ((mode & kReadExif) && !commentRead) {
                    commentRead = true;
                    ReadComment(data, length);
                } else {
                    DropLastSection();
                }
                break;
            default:
                break;
        }
    }
    // Reached once kMaxSections slots are filled without a scan marker.
    Fail("Too many sections in jpg file");
    return false;
}

// After the 2-byte length and the precision byte, the segment holds height at 3, width at 5 and
// component count at 7. A length of at least 8 keeps data[7] in bounds. Three components mark the
// picture as colour.
void CkExifReader::ReadFrameHeader(const uint8_t* data, uint32_t length, int marker) {
    // A frame header too short for its size fields records only its marker.
    if (length >= 8) {
        info->height = Get16BE(data + 3);
        info->width = Get16BE(data + 5);
        info->isColor = data[7] == 3 ? 1 : 0;
    }
    info->sofMarker = marker;
}

// Reads segment bytes 2 to 254 at most, so a 300-byte segment gives 253 characters. A CR before LF
// is dropped and other non-printable bytes become '?'. The comment field must hold 254 bytes.
void CkExifReader::ReadComment(const uint8_t* data, uint32_t length) {
    const uint32_t capped = length > 255 ? 255 : length;
    uint32_t n = 0;
    for (uint32_t i = 2; i < capped; ++i) {
        const uint8_t c = data[i];
        if (c == '\r' && i + 1 < capped && data[i + 1] == '\n') continue;
        info->comment[n++] = (std::isprint(c) || c == '\t' || c == '\n') ? static_cast<char>(c) : '?';
    }
    info->comment[n] = '\0';
}

// Content begins with the six-byte EXIF id, followed by the TIFF header: byte order at 6, the
// value 0x2A at 8 and the first directory offset at 10. Directory offsets count from that header,
// hence data starts at content + 6.
bool CkExifReader::ReadExifHeader(uint8_t* content, uint32_t length) {
    info->flashFired = 0;
    info->comment[0] = '\0';
    exifImageWidth = 0;
    visitedCount = 0;
    if (length < 14 || std::memcmp(content, "Exif\0\0", 6) != 0) {
        Fail("Incorrect Exif header");
        return false;
    }
    if (content[6] == 'I' && content[7] == 'I') {
        bigEndian = 0;
    } else if (content[6] == 'M' && content[7] == 'M') {
        bigEndian = 1;
    } else {
        Fail("Invalid Exif alignment marker.");
        return false;
    }
    if (Get16(content + 8) != 0x2A) {
        Fail("Invalid Exif start (1)");
        return false;
    }
    const Data data{content + 6, length - 6};
    const uint32_t first = Get32Unsigned(content + 10);
    // The directory at offset 8 is always read first. A header offset of 8 would be skipped anyway
    // through the visited list.
    if (!ReadDirectory(data, 8, 0)) return false;
    if (first > 8 && !ReadDirectory(data, first, 0)) return false;
    // Uses the largest pixel dimension times the unit factor over the focal-plane resolution; 4000
    // pixels, factor 1 and resolution 1000 give 4. The division is skipped at zero resolution.
    if (info->focalXResolution != 0.0f)
        info->sensorWidth = static_cast<float>(exifImageWidth) * info->focalResolutionUnit / info->focalXResolution;
    return true;
}

// Integer and rational formats follow the file's byte order, while formats 11 and 12 are copied in
// host byte order. A zero denominator gives 0, and formats 2 and 7 give 0.
double CkExifReader::ConvertValue(const uint8_t* p, int format) const {
    switch (format) {
        case 1: return p[0];
        case 3: return Get16(p);
        case 4: return Get32Unsigned(p);
        case 5:
        case 10: {
            const int32_t num = Get32(p), den = Get32(p + 4);
            return den == 0 ? 0.0 : static_cast<double>(num) / den;
        }
        case 6: return static_cast<int8_t>(p[0]);
        case 8: return static_cast<int16_t>(Get16(p));
        case 9: return Get32(p);
        case 11: {
            float f;
            std::memcpy(&f, p, sizeof f);
            return f;
        }
        case 12: {
            double d;
            std::memcpy(&d, p, sizeof d);
            return d;
        }
        default: return 0.0;
    }
}

// Only the offset is checked here. The directory's own result is discarded and true is returned.
bool CkExifReader::ReadSubDirectory(const Data& data, uint32_t offset, int nesting) {
    if (offset >= data.length) {
        Fail("Illegal subdirectory link");
        return false;
    }
    ReadDirectory(data, offset, nesting);
    return true;
}

// Depth is limited to 4. A start already visited returns true without rereading, which breaks
// loops. Once kMaxVisited entries are recorded, new starts are not remembered and only depth
// bounds repetition.
bool CkExifReader::ReadDirectory(const Data& data, uint32_t start, int nesting) {
    if (nesting > 4) {
        Fail("Maximum directory nesting exceeded (corrupt exif header)");
        return false;
    }
    for (int i = 0; i < visitedCount; ++i)
        if (visited[i] == start) return true;
    if (visitedCount < kMaxVisited) visited[visitedCount++] = start;

    // Checks that the count fits, then that the count, the 12-byte entries and the trailing link
    // fit. Start 8 with 10 entries needs 132 bytes.
    if (uint64_t{start} + 2 > data.length) {
        Fail("Illegally sized directory");
        return false;
    }
    const uint32_t count = Get16(data.base + start);
    if (uint64_t{start} + 4 + 12ull * count > data.length) {
        Fail("Illegally sized directory");
        return false;
    }
    uint32_t thumbOffset = 0, thumbLength = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = start + 2 + 12 * i;
        const int format = Get16(data.base + entry + 2);
        if (format < 1 || format > 12) {
            Fail("Illegal format code in EXIF dir");
            return false;
        }
        // Values over 4 bytes live at the offset in the entry's last field, so that whole range is
        // checked before ReadEntry reads it.
        const uint64_t bytes = uint64_t{Get32Unsigned(data.base + entry + 4)} * kBytesPerComponent[format];
        if (bytes > 4 && uint64_t{Get32Unsigned(data.base + entry + 8)} + bytes > data.length) {
            Fail("Illegal pointer offset value in EXIF.");
            return false;
        }
        if (!ReadEntry(data, entry, thumbOffset, thumbLength, nesting)) return false;
    }
    const uint32_t link = Get16(data.base + start + 2 + 12 * count);
    if (link != 0) {
        if (link >= data.length) {
            Fail("Illegal subdirectory link");
            return false;
        }
        // The following directory is read one level deeper, and its result is ignored.
        ReadDirectory(data, link, nesting + 1);
    }
    // A thumbnail is recorded only when both tags were seen and the range lies inside the data.
    if (thumbOffset && thumbLength && uint64_t{thumbOffset} + thumbLength <= data.length) {
        info->thumbnailSize = thumbLength;
        info->thumbnail = data.base + thumbOffset;
    }
    return true;
}

bool CkExifReader::ReadEntry(const Data& data, uint32_t entry, uint32_t& thumbOffset,
                             uint32_t& thumbLength, int nesting) {
    const uint8_t* e = data.base + entry;
    const int tag = Get16(e);
    const int format = Get16(e + 2);
    const uint32_t components = Get32Unsigned(e + 4);
    const uint64_t bytes = uint64_t{components} * kBytesPerComponent[format];
    // Values of 4 bytes or fewer sit in the entry itself; ReadDirectory's checks keep valueOffset
    // within the data either way, so available cannot underflow.
    const uint32_t valueOffset = bytes > 4 ? Get32Unsigned(e + 8) : entry + 8;
    const uint8_t* value = data.base + valueOffset;
    const size_t available = data.length - valueOffset;
    // A number whose format is wider than what is left of the data reads 0.
    const double number = static_cast<size_t>(kBytesPerComponent[format]) <= available
                              ? ConvertValue(value, format)
                              : 0.0;
    const auto asFloat = static_cast<float>(number);
    const int32_t asInt = Truncated(number);
    float factor;

    switch (tag) {
        case 0x010F: CopyText(info->make, 31, value, available); break;
        case 0x0110: CopyText(info->model, 39, value, available); break;
        case 0x0112:
            // A value outside 1 to 8 leaves a message and orientation 0, but the walk continues.
            if (asInt >= 1 && asInt <= 8) {
                info->orientation = asInt;
            } else {
                Fail("Undefined rotation value");
                info->orientation = 0;
            }
            break;
        case 0x011A: info->xResolution = asFloat; break;
        case 0x011B: info->yResolution = asFloat; break;
        case 0x0128:
            if (UnitFactor(asInt, factor)) info->resolutionUnit = factor;
            break;
        // Offset and length are only collected here; ReadDirectory records the thumbnail after its
        // entries.
        case 0x0201: thumbOffset = static_cast<uint32_t>(asInt); break;
        case 0x0202: thumbLength = static_cast<uint32_t>(asInt); break;
        case 0x829A: info->exposureTime = asFloat; break;
        case 0x829D: info->fNumber = asFloat; break;
        case 0x8769:
        case 0xA005: {
            // The sub-directory's own result is ignored: a failure there
            // stops only that directory.
            const uint32_t offset = Get32Unsigned(value);
            if (offset > 8 && !ReadSubDirectory(data, offset, nesting + 1)) return false;
            break;
        }
        case 0x8822: info->exposureProgram = asInt; break;
        // Values below 50 are scaled by 200, so 2 gives 400.
        case 0x8827: info->isoSpeed = asInt < 50 ? Truncated(asInt * 200.0) : asInt; break;
        case 0x9000: CopyText(info->exifVersion, 4, value, available); break;
        case 0x9003: CopyText(info->dateTimeOriginal, 19, value, available); break;
        case 0x9102: info->compressedBitsPerPixel = asInt; break;
        case 0x9201:
            // Fills exposureTime only while it is still zero, as 2 to the power of minus the
            // value; 7 gives 1/128.
            if (info->exposureTime == 0.0f) info->exposureTime = static_cast<float>(1.0 / std::exp(number * std::log(2.0)));
            break;
        case 0x9202:
        case 0x9205:
            // Fills fNumber only while it is still zero, as 2 to the power of half the value; 4
            // gives 4.
            if (info->fNumber == 0.0f) info->fNumber = static_cast<float>(std::exp(number * std::log(2.0) * 0.5));
            break;
        case 0x9203: info->brightness = asFloat; break;
        case 0x9204: info->exposureBias = asFloat; break;
        case 0x9206: info->subjectDistance = asFloat; break;
        case 0x9207: info->meteringMode = asInt; break;
        case 0x9208: info->lightSource = asInt; break;
        // Set when any of the low three bits is set.
        case 0x9209: info->flashFired = (asInt & 7) != 0 ? 1 : 0; break;
        case 0x920A: info->focalLength = asFloat; break;
        case 0x9286: {
            uint8_t* text = data.base + valueOffset;
            const size_t length = bytes < available ? static_cast<size_t>(bytes) : available;
            // Trailing spaces are zeroed in place in the section buffer, changing the stored
            // segment.
            for (size_t i = length; i > 0 && text[i - 1] == ' '; --i) text[i - 1] = 0;
            // After a leading "ASCII", copying starts at the first byte of 5 to 9 that is neither
            // zero nor space. If all of them are blank, nothing is copied and the comment keeps
            // its value.
            if (length >= 5 && std::memcmp(text, "ASCII", 5) == 0) {
                for (size_t i = 5; i < 10 && i < length; ++i) {
                    if (text[i] != 0 && text[i] != ' ') {
                        CopyText(info->comment, 199, text + i, available - i);
                        break;
                    }
                }
            } else {
                CopyText(info->comment, 199, text, available);
            }
            break;
        }
        case 0xA002:
        case 0xA003:
            // Keeps the larger of the two dimension values for the sensor-width sum.
            if (asInt > exifImageWidth) exifImageWidth = asInt;
            break;
        case 0xA20E: info->focalXResolution = asFloat; break;
        case 0xA20F: info->focalYResolution = asFloat; break;
        case 0xA210:
            if (UnitFactor(asInt, factor)) info->focalResolutionUnit = factor;
            break;
        default: break;
    }
    return true;
}
