/*
 * Implements the byte streams over a stdio FILE and over a memory block. CkIOFile forwards each
 * call to the matching stdio function and, when no stream is open, answers with a neutral value
 * (0, -1, nullptr, or true for Eof). Its Open converts the wide-character name and mode to UTF-8
 * and accepts only regular files for read modes. CkMemFile keeps a position, a logical size and a
 * capacity over one block: reads stop at size and set the end flag, and writes grow the block
 * through Grow, which takes ownership of a fresh copy when the block was borrowed. Positions and
 * sizes are 32-bit signed, so writes or growth past INT32_MAX are refused.
 */
#include "ckimage/ck_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/utf8.h"

CkFile::~CkFile() = default;

// The base version writes one one-byte element; both concrete streams replace it.
bool CkFile::PutC(unsigned char c) { return Write(&c, 1, 1) == 1; }

// ---- CkIOFile ------------------------------------------------------------

namespace {

// File names arrive as wide characters; this system's file names are UTF-8.
std::string WideToUtf8(const wchar_t* text) {
    // Each wchar_t is taken as one code point and appended as its UTF-8 bytes, up to the
    // terminating zero.
    std::string out;
    for (; *text; ++text) kf::text::AppendUtf8(out, static_cast<uint32_t>(*text));
    return out;
}

}  // namespace

// A null stream means Open will supply one, so ownership starts true; a non-null stream is
// borrowed and the destructor leaves it open.
CkIOFile::CkIOFile(FILE* stream_) : stream(stream_), ownsStream(stream_ == nullptr) {}

CkIOFile::~CkIOFile() {
    if (stream && ownsStream) std::fclose(stream);
}

bool CkIOFile::Open(const wchar_t* name, const wchar_t* mode) {
    // An open stream is never replaced, so a second Open cannot drop an owned FILE.
    if (stream) return false;
    if (!name || !mode) return false;
    const std::string path = WideToUtf8(name);
    const std::string how = WideToUtf8(mode);
    FILE* opened = nullptr;
    // Only modes starting with 'r' get the regular-file check; write and append modes go straight
    // to fopen.
    if (!how.empty() && how[0] == 'r') {
        // A file to read must be a regular file: a pipe would block the open
        // (and every read) until a writer came, a device could be endless.
        // Opened without blocking, checked, then switched back to blocking.
        const bool update = how.find('+') != std::string::npos;
        const int fd = ::open(path.c_str(), (update ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            ::close(fd);
            return false;
        }
        // fdopen gets the original mode string, so "rb" or "r+" keep their meaning; if it fails,
        // the descriptor is closed here because no FILE owns it yet.
        opened = ::fdopen(fd, how.c_str());
        if (!opened) ::close(fd);
    } else {
        opened = std::fopen(path.c_str(), how.c_str());
    }
    if (!opened) return false;
    stream = opened;
    // A stream from Open is owned, so Close and the destructor close it.
    ownsStream = true;
    return true;
}

bool CkIOFile::Close() {
    if (!stream) return true;
    // A borrowed FILE is left open and its pointer kept; the call still reports success.
    if (!ownsStream) return true;
    int rc = std::fclose(stream);
    stream = nullptr;
    return rc == 0;
}

size_t CkIOFile::Read(void* buffer, size_t size, size_t count) {
    return stream ? std::fread(buffer, size, count, stream) : 0;
}

size_t CkIOFile::Write(const void* buffer, size_t size, size_t count) {
    return stream ? std::fwrite(buffer, size, count, stream) : 0;
}

bool CkIOFile::Seek(int offset, int origin) {
    return stream && std::fseek(stream, offset, origin) == 0;
}

int CkIOFile::Tell() { return stream ? static_cast<int>(std::ftell(stream)) : 0; }

// Measures by seeking to the end, then back to the saved position, so the caller's position is
// unchanged when both seeks succeed.
int CkIOFile::Size() {
    if (!stream) return -1;
    long here = std::ftell(stream);
    std::fseek(stream, 0, SEEK_END);
    long size = std::ftell(stream);
    std::fseek(stream, here, SEEK_SET);
    return static_cast<int>(size);
}

bool CkIOFile::Flush() { return stream && std::fflush(stream) == 0; }

// With no stream the stream counts as ended, so read loops stop.
bool CkIOFile::Eof() { return stream ? std::feof(stream) != 0 : true; }

int CkIOFile::Error() { return stream ? std::ferror(stream) : -1; }

// fputc returns the written byte as an unsigned char value, so equality with c means success; EOF
// never equals a byte.
bool CkIOFile::PutC(unsigned char c) { return stream && std::fputc(c, stream) == c; }

int CkIOFile::GetC() { return stream ? std::getc(stream) : -1; }

char* CkIOFile::GetS(char* buffer, int length) {
    return stream ? std::fgets(buffer, length, stream) : nullptr;
}

int CkIOFile::Scanf(const char* format, void* output) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // The caller's format goes straight to fscanf, with room for exactly one output pointer.
    return stream ? std::fscanf(stream, format, output) : -1;
#pragma GCC diagnostic pop
}

// ---- CkMemFile -----------------------------------------------------------

CkMemFile::CkMemFile(unsigned char* data, int length)
    : buffer(data), size(length < 0 ? 0 : length), ownsBuffer(data == nullptr), position(0),
      capacity(length < 0 ? 0 : length), atEnd(false) {}

// The qualified call runs this class's Close even during destruction, freeing only an owned block.
CkMemFile::~CkMemFile() { CkMemFile::Close(); }

bool CkMemFile::Close() {
    // Only an owned block is freed; a borrowed view keeps its pointer and size, so it stays
    // readable after Close.
    if (buffer && ownsBuffer) {
        std::free(buffer);
        buffer = nullptr;
        size = 0;
    }
    return true;
}

size_t CkMemFile::Read(void* destination, size_t elementSize, size_t count) {
    if (!destination || !buffer) return 0;
    // Reading at or past the end sets the end flag, as feof does after a short fread.
    if (position >= size) {
        atEnd = true;
        return 0;
    }
    if (elementSize == 0 || count == 0) return 0;
    // Sizes in 64 bits: an element count that overflows simply asks for
    // more than is left.
    uint64_t bytes = (count > UINT64_MAX / elementSize) ? UINT64_MAX : uint64_t{elementSize} * count;
    uint64_t left = static_cast<uint64_t>(size - position);
    // Example: 10 bytes left, elementSize 4, count 3: 12 bytes are cut to 10, the end flag is set,
    // 10 bytes are copied and the position moves by 10, but only 10 / 4 = 2 whole elements are
    // reported.
    if (bytes > left) {
        bytes = left;
        atEnd = true;
    }
    std::memcpy(destination, buffer + position, bytes);
    position += static_cast<int32_t>(bytes);
    return bytes / elementSize;
}

size_t CkMemFile::Write(const void* source, size_t elementSize, size_t count) {
    // Any write or seek clears the end flag.
    atEnd = false;
    if (!buffer || !source || elementSize == 0 || count == 0) return 0;
    // Refusing counts whose product passes INT32_MAX keeps the multiply below exact and the end
    // within a 32-bit position.
    if (count > uint64_t{INT32_MAX} / elementSize) return 0;
    uint64_t bytes = uint64_t{elementSize} * count;
    uint64_t end = static_cast<uint64_t>(position) + bytes;
    if (end > INT32_MAX) return 0;
    // Growth happens only past capacity; a write after a Seek beyond size leaves a gap that reads
    // as zeros, since Grow clears all new space.
    if (end > static_cast<uint64_t>(capacity) && !Grow(static_cast<uint32_t>(end))) return 0;
    std::memcpy(buffer + position, source, bytes);
    position = static_cast<int32_t>(end);
    // size tracks the furthest byte ever written; overwriting inside the data leaves it unchanged.
    if (position > size) size = position;
    return count;
}

bool CkMemFile::Seek(int offset, int origin) {
    atEnd = false;
    if (!buffer) return false;
    int64_t target;
    switch (origin) {
        // Origins 0, 1 and 2 mean start, current position and end; the target is computed in 64
        // bits so position plus offset cannot overflow.
        case 0: target = offset; break;
        case 1: target = int64_t{position} + offset; break;
        case 2: target = int64_t{size} + offset; break;
        default: return false;
    }
    // Out-of-range targets are clamped and still return true: offset -5 from the start lands at 0.
    // A target past size is allowed, and reads there return nothing.
    if (target < 0) target = 0;
    if (target > INT32_MAX) target = INT32_MAX;
    position = static_cast<int32_t>(target);
    return true;
}

int CkMemFile::Tell() { return buffer ? position : -1; }

int CkMemFile::Size() { return buffer ? size : -1; }

bool CkMemFile::Flush() { return buffer != nullptr; }

bool CkMemFile::Eof() { return buffer ? atEnd : true; }

int CkMemFile::Error() {
    if (!buffer) return -1;
    // Returns 1 only when a seek has left the position beyond the data.
    return position > size ? 1 : 0;
}

bool CkMemFile::PutC(unsigned char c) {
    atEnd = false;
    if (!buffer) return false;
    if (position == INT32_MAX) return false;
    if (position >= capacity && !Grow(static_cast<uint32_t>(position) + 1)) return false;
    buffer[position++] = c;
    if (position > size) size = position;
    return true;
}

int CkMemFile::GetC() {
    if (buffer && position < size) return buffer[position++];
    atEnd = true;
    return -1;
}

char* CkMemFile::GetS(char* destination, int length) {
    if (!destination || length <= 0) return nullptr;
    int stored = 0;
    // Copies bytes up to and including a newline, at most length - 1 of them, then adds the
    // terminator; returns nullptr if the data runs out first.
    while (stored < length - 1) {
        int c = GetC();
        if (c == -1) return nullptr;
        destination[stored++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    destination[stored] = '\0';
    return destination;
}

// Memory streams offer no formatted input, so zero fields are always reported.
int CkMemFile::Scanf(const char*, void*) { return 0; }

bool CkMemFile::Grow(uint32_t needed) {
    // Already large enough: success only if a block exists.
    if (needed <= static_cast<uint32_t>(capacity)) return buffer != nullptr;
    // Rounds up to the next 64 KiB step above the request's 64 KiB base. For example, needed 70000
    // gives 65536 + 65536 = 131072, and needed 65536 also gives 131072.
    uint64_t newCapacity = (uint64_t{needed} & ~uint64_t{0xFFFF}) + 0x10000;
    if (newCapacity > INT32_MAX) return false;
    unsigned char* grown;
    // An owned block, or none at all, is resized by realloc, which acts as malloc on nullptr.
    if (ownsBuffer || !buffer) {
        grown = static_cast<unsigned char*>(std::realloc(buffer, newCapacity));
    } else {
        // A borrowed block is never handed to the C heap: copy it instead.
        grown = static_cast<unsigned char*>(std::malloc(newCapacity));
        if (grown) std::memcpy(grown, buffer, static_cast<size_t>(capacity));
    }
    if (!grown) return false;  // the old block stays valid and in use
    // Bytes between the old capacity and a later write past the data end
    // must never show stale heap contents.
    std::memset(grown + capacity, 0, newCapacity - static_cast<uint64_t>(capacity));
    buffer = grown;
    // From here the stream owns the block and Close frees it.
    ownsBuffer = true;
    capacity = static_cast<int32_t>(newCapacity);
    return true;
}
