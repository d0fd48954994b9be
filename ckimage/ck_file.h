// Byte streams every decoder reads through: one abstract stream and two
// implementations, over a stdio FILE and over a memory block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Abstract byte stream. Positions and sizes are 32-bit signed: streams
// beyond 2 GiB are not supported. Origins of Seek: 0 start, 1 current
// position, 2 end.
class CkFile {
public:
    CkFile() = default;
    CkFile(const CkFile&) = default;
    CkFile& operator=(const CkFile&) = default;
    virtual ~CkFile();

    virtual bool Close() = 0;
    // Whole elements read / written.
    virtual size_t Read(void* buffer, size_t size, size_t count) = 0;
    virtual size_t Write(const void* buffer, size_t size, size_t count) = 0;
    virtual bool Seek(int offset, int origin) = 0;
    virtual int Tell() = 0;
    virtual int Size() = 0;
    virtual bool Flush() = 0;
    virtual bool Eof() = 0;
    virtual int Error() = 0;
    // Writes the byte with Write; true when one element was written.
    virtual bool PutC(unsigned char c);
    // The byte 0..255, or -1.
    virtual int GetC() = 0;
    virtual char* GetS(char* buffer, int length) = 0;
    // Formatted input with a single output pointer.
    virtual int Scanf(const char* format, void* output) = 0;
};

// Stream over a C run-time FILE. A FILE handed to the constructor is
// borrowed (Close leaves it open); one opened by Open is owned.
class CkIOFile : public CkFile {
public:
    explicit CkIOFile(FILE* stream = nullptr);
    CkIOFile(const CkIOFile&) = default;
    CkIOFile& operator=(const CkIOFile&) = default;
    ~CkIOFile() override;

    // Opens a file by its wide-character name (UTF-8 on this system);
    // false when a stream is already open or the open fails.
    bool Open(const wchar_t* name, const wchar_t* mode);

    bool Close() override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void* buffer, size_t size, size_t count) override;
    bool Seek(int offset, int origin) override;
    int Tell() override;
    int Size() override;
    bool Flush() override;
    bool Eof() override;
    int Error() override;
    bool PutC(unsigned char c) override;
    int GetC() override;
    char* GetS(char* buffer, int length) override;
    int Scanf(const char* format, void* output) override;

    FILE* Stream() const { return stream; }

protected:
    FILE* stream = nullptr;
    bool ownsStream = true;
};

// Stream over a memory block. A block handed to the constructor is a
// borrowed view; a block the stream allocated (growth) is owned and freed
// with the C heap.
class CkMemFile : public CkFile {
public:
    explicit CkMemFile(unsigned char* data = nullptr, int length = 0);
    CkMemFile(const CkMemFile&) = default;
    CkMemFile& operator=(const CkMemFile&) = default;
    ~CkMemFile() override;

    bool Close() override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void* buffer, size_t size, size_t count) override;
    bool Seek(int offset, int origin) override;
    int Tell() override;
    int Size() override;
    bool Flush() override;
    bool Eof() override;
    int Error() override;
    bool PutC(unsigned char c) override;
    int GetC() override;
    char* GetS(char* buffer, int length) override;
    int Scanf(const char* format, void* output) override;

    // Makes room for `needed` bytes; a failed growth keeps the old block.
    bool Grow(uint32_t needed);

    unsigned char* Buffer() const { return buffer; }
    int Capacity() const { return capacity; }

protected:
    unsigned char* buffer = nullptr;
    int32_t size = 0;
    bool ownsBuffer = true;
    int32_t position = 0;
    int32_t capacity = 0;
    bool atEnd = false;
};
