// Stream, format table, detection and colour conversion of the JPEG 2000
// family layer.
#include "ckimage/ck_jas.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <new>
#include <thread>

#include "ckimage/ck_image.h"

namespace ckjas {

Stream::Stream(void* object, const StreamOps* ops, int64_t length) : object(object), ops(ops), length(length) {}

// Close runs at most once per object, because a Stream cannot be copied.
Stream::~Stream() {
    if (ops && ops->close) ops->close(object);
}

// Counts of 0 or less never reach the read operation. A failed or negative read is reported as 0,
// and the position advances only by the bytes actually read.
int64_t Stream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const int64_t got = ops->read(object, buffer, count);
    if (got > 0) position += got;
    return got > 0 ? got : 0;
}

int Stream::GetC() {
    uint8_t byte;
    return Read(&byte, 1) == 1 ? byte : -1;
}

// Moves back by exactly the bytes read. When nothing was read, SeekTo returns at once because the
// target equals the current position.
int64_t Stream::Peek(void* buffer, int64_t count) {
    const int64_t got = Read(buffer, count);
    SeekTo(position - got);
    return got;
}

// Turns the absolute target into a relative seek; for example, going from position 10 to target 4
// seeks -6 with origin 1. On failure the recorded position stays as it was.
bool Stream::SeekTo(int64_t target) {
    if (target < 0) return false;
    // The operations seek relative to the object's position, which moves
    // with this stream's.
    if (target == position) return true;
    if (!ops->seek(object, target - position, 1)) return false;
    position = target;
    return true;
}

namespace {

struct FormatEntry {
    int id;
    std::string name;
    std::string extension;
    std::string description;
    FormatOps ops;
};

// AddFormat refuses a seventeenth entry.
constexpr int kMaxFormats = 16;
// Written only by the once-only set-up (and the exit-time clear); read by
// decodes after the set-up has published its done flag.
std::vector<FormatEntry>& Table() {
    static std::vector<FormatEntry> table;
    return table;
}

// The signature bytes are zero-filled first, and validators receive the count actually read, which
// can be fewer than 16 near the end of a stream.
constexpr int64_t kSignatureBytes = 16;

// Scales a sample of `precision` bits (signed ones moved to unsigned
// first) to 8 bits.
int32_t To8Bits(int32_t value, int precision, bool isSigned) {
    if (precision <= 0 || precision > 31) return 0;
    int64_t v = value;
    if (isSigned) v += int64_t{1} << (precision - 1);
    const int64_t top = (int64_t{1} << precision) - 1;
    if (v < 0) v = 0;
    if (v > top) v = top;
    return precision == 8 ? static_cast<int32_t>(v) : static_cast<int32_t>((v * 255 + top / 2) / top);
}

uint8_t Clamp8(double v) {
    // The negated comparison also sends NaN to 0.
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v + 0.5);
}

}  // namespace

// A format's place in the table is its order of registration, and that place, not the id, is what
// DetectFormat returns and Decode takes.
bool AddFormat(int id, const char* name, const char* extension, const char* description, const FormatOps& ops) {
    auto& table = Table();
    if (static_cast<int>(table.size()) >= kMaxFormats) return false;
    table.push_back(FormatEntry{id, name, extension, description, ops});
    return true;
}

void ClearFormats() { Table().clear(); }

int FormatCount() { return static_cast<int>(Table().size()); }

// Returns the first format whose validator accepts the bytes, so registration order decides
// overlaps. Peek leaves the stream where it was.
int DetectFormat(Stream& stream) {
    uint8_t head[kSignatureBytes] = {};
    const int64_t got = stream.Peek(head, kSignatureBytes);
    const auto& table = Table();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].ops.validate(head, got)) return static_cast<int>(i);
    return -1;
}

const char* FormatName(int index) {
    const auto& table = Table();
    return index >= 0 && index < static_cast<int>(table.size()) ? table[index].name.c_str() : "";
}

// Only allocation failures are turned into null; any other exception thrown by a decoder reaches
// the caller.
std::unique_ptr<Image> Decode(Stream& stream, int index, bool headerOnly) {
    const auto& table = Table();
    if (index < 0 || index >= static_cast<int>(table.size())) return nullptr;
    try {
        return table[index].ops.decode(stream, headerOnly);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool FitsMemory(const std::vector<Component>& components) {
    double bytes = 0.0;
    // The sum is kept in a double so that large component sizes cannot overflow; each sample
    // counts as 4 bytes.
    for (const Component& c : components) bytes += static_cast<double>(c.width) * c.height * sizeof(int32_t);
    return bytes <= static_cast<double>(CKIMAGE_MAX_MEMORY);
}

std::unique_ptr<Image> ConvertToSrgb(const Image& image) {
    const auto& in = image.components;
    // Gray needs one component and every other space needs three. Each component used must match
    // the first one's size and hold width times height samples.
    if (in.size() < 3 && image.colorSpace != ColorSpace::Gray) return nullptr;
    if (in.empty()) return nullptr;
    const uint32_t w = in[0].width, h = in[0].height;
    const int channels = image.colorSpace == ColorSpace::Gray ? 1 : 3;
    for (int c = 0; c < channels; ++c)
        if (in[c].width != w || in[c].height != h || in[c].samples.size() != size_t{w} * h) return nullptr;
    if (image.colorSpace == ColorSpace::Cmyk || image.colorSpace == ColorSpace::Unknown) return nullptr;

    auto out = std::make_unique<Image>();
    out->colorSpace = ColorSpace::Srgb;
    out->components.resize(3);
    for (Component& c : out->components) {
        c.width = w;
        c.height = h;
        c.precision = 8;
        c.samples.resize(size_t{w} * h);
    }
    const size_t n = size_t{w} * h;
    auto at = [&](int c, size_t i) { return To8Bits(in[c].samples[i], in[c].precision, in[c].isSigned); };
    for (size_t i = 0; i < n; ++i) {
        int32_t r, g, b;
        switch (image.colorSpace) {
            case ColorSpace::Gray: r = g = b = at(0, i); break;
            case ColorSpace::Sycc: {
                // Example: Y 100, Cb 128, Cr 228 give R 240, G 29 and B 100.
                const double y = at(0, i), cb = at(1, i) - 128.0, cr = at(2, i) - 128.0;
                r = Clamp8(y + 1.402 * cr);
                g = Clamp8(y - 0.344136 * cb - 0.714136 * cr);
                b = Clamp8(y + 1.772 * cb);
                break;
            }
            default:
                r = at(0, i);
                g = at(1, i);
                b = at(2, i);
                break;
        }
        out->components[0].samples[i] = r;
        out->components[1].samples[i] = g;
        out->components[2].samples[i] = b;
    }
    return out;
}

}  // namespace ckjas

// Only the caller that sets busy from 0 runs the set-up. The others sleep in 20 ms steps until
// done is published, and the release order on done makes the set-up's writes visible to them.
int CkOnceGate::Run(void (*setup)()) {
    if (done.load(std::memory_order_acquire)) return 0;
    if (busy.exchange(1, std::memory_order_acq_rel) == 1) {
        while (!Done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 0;
    }
    setup();
    done.exchange(1, std::memory_order_acq_rel);
    return 0;
}
