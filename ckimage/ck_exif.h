// Walks the sections of a JPEG stream up to its scan and fills an EXIF
// information record from the frame header, the comment and the EXIF
// section's directories.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ckimage/ck_file.h"
#include "ckimage/exif_info.h"

struct CkJpegSection {
    uint8_t* data = nullptr;  // the two length bytes, then the content
    int32_t marker = 0;       // marker code, or kCkJpegImageData
    uint32_t size = 0;        // length as written, length bytes included
};

// Marker of the pseudo-section holding the compressed data after the scan.
inline constexpr int32_t kCkJpegImageData = 0x123;

class CkExifReader {
public:
    enum ReadMode { kReadExif = 1, kReadImage = 2 };
    static constexpr int kMaxSections = 20;

    explicit CkExifReader(tag_ExifInfo* record = nullptr);
    ~CkExifReader();
    CkExifReader(const CkExifReader&) = delete;
    CkExifReader& operator=(const CkExifReader&) = delete;

    bool ReadSections(CkFile* file, int mode);
    bool ReadExifHeader(uint8_t* content, uint32_t length);
    void ReadComment(const uint8_t* data, uint32_t length);
    void ReadFrameHeader(const uint8_t* data, uint32_t length, int marker);

    const char* LastError() const { return lastError; }
    int SectionCount() const { return sectionCount; }
    const CkJpegSection& Section(int index) const { return sections[index]; }
    tag_ExifInfo* Info() const { return info; }

private:
    // Offsets count from the TIFF header; every read is checked against
    // the data length.
    struct Data {
        uint8_t* base;
        uint32_t length;
    };
    bool ReadDirectory(const Data& data, uint32_t start, int nesting);
    bool ReadEntry(const Data& data, uint32_t entry, uint32_t& thumbOffset,
                   uint32_t& thumbLength, int nesting);
    double ConvertValue(const uint8_t* value, int format) const;
    bool ReadSubDirectory(const Data& data, uint32_t offset, int nesting);
    void Fail(const char* text);
    void DropLastSection();

    uint16_t Get16BE(const uint8_t* p) const;
    uint16_t Get16(const uint8_t* p) const;
    int32_t Get32(const uint8_t* p) const;
    uint32_t Get32Unsigned(const uint8_t* p) const;

    tag_ExifInfo* info;
    char lastError[256] = {};
    int32_t exifImageWidth = 0;
    int32_t bigEndian = 0;
    CkJpegSection sections[kMaxSections];
    int32_t sectionCount = 0;
    bool ownsInfo = false;
    // Directories already read: a chain that points back is not followed.
    static constexpr int kMaxVisited = 64;
    uint32_t visited[kMaxVisited] = {};
    int visitedCount = 0;
};
