// The JPEG 2000 family layer under CkImageJAS: a stream over caller
// operations, a format table filled once per process, format detection,
// decoding into components and conversion of colour pictures to sRGB.
// JP2 files and JPC code streams are decoded by OpenJPEG; PNM, Sun raster
// and PGX by small readers of this layer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ckjas {

// Stream operations in the order read, write, seek, close. Seek answers 1
// for success and 0 for failure; close answers 1.
struct StreamOps {
    int64_t (*read)(void* object, void* buffer, int64_t count);
    int64_t (*write)(void* object, const void* buffer, int64_t count);
    int (*seek)(void* object, int64_t offset, int origin);
    int (*close)(void* object);
};

// A read stream over an object and its operations. Positions count from
// where the stream was opened; `length` is the number of bytes from there
// to the end (-1 when not known).
class Stream {
public:
    Stream(void* object, const StreamOps* ops, int64_t length);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    int64_t Read(void* buffer, int64_t count);
    int GetC();
    // Reads up to `count` bytes and moves back to where it was.
    int64_t Peek(void* buffer, int64_t count);
    bool SeekTo(int64_t position);
    bool Skip(int64_t count) { return SeekTo(position + count); }
    int64_t Tell() const { return position; }
    int64_t Length() const { return length; }

private:
    void* object;
    const StreamOps* ops;
    int64_t length;
    int64_t position = 0;
};

enum class ColorSpace { Unknown, Srgb, Sycc, Gray, Cmyk };

struct Component {
    uint32_t width = 0;
    uint32_t height = 0;
    int precision = 8;
    bool isSigned = false;
    std::vector<int32_t> samples;  // width x height, top row first; empty for a header
};

struct Image {
    std::vector<Component> components;
    ColorSpace colorSpace = ColorSpace::Unknown;
};

// A format's operations: whether the first bytes of a stream are its
// signature, and the decoder. A header-only decode gives the components'
// sizes and precisions without samples. Null on failure.
struct FormatOps {
    bool (*validate)(const uint8_t* head, int64_t count);
    std::unique_ptr<Image> (*decode)(Stream& stream, bool headerOnly);
};

// Format table: an id, the short name, an extension, a description.
bool AddFormat(int id, const char* name, const char* extension, const char* description,
               const FormatOps& ops);
void ClearFormats();
int FormatCount();
// Table index of the stream's format, -1 when none matches.
int DetectFormat(Stream& stream);
const char* FormatName(int index);
std::unique_ptr<Image> Decode(Stream& stream, int index, bool headerOnly);

// An 8-bit, three-component sRGB copy of a colour picture (the perceptual
// intent is the only one); null when its colour space cannot be converted.
std::unique_ptr<Image> ConvertToSrgb(const Image& image);

// Operations of the formats this layer reads.
extern const FormatOps kPnmOps;
extern const FormatOps kRasOps;
extern const FormatOps kJp2Ops;
extern const FormatOps kJpcOps;
extern const FormatOps kPgxOps;

// Whether components of these sizes fit the codec library's memory limit.
bool FitsMemory(const std::vector<Component>& components);

}  // namespace ckjas

// A once-only set-up shared by threads: the first caller takes the busy
// flag and runs the set-up, later callers poll the done flag every 20 ms.
// A caller still waiting after 99 polls keeps waiting until the set-up is
// done, so nobody uses what it sets up early.
class CkOnceGate {
public:
    int Run(void (*setup)());
    bool Done() const { return done.load(std::memory_order_acquire) != 0; }

private:
    std::atomic<int32_t> done{0};
    std::atomic<int32_t> busy{0};
};

// Registers the layer's formats once per process; always 0.
int JasInitOnce();
