// Little helpers the codecs share for reading file fields and moving in
// streams whose offsets come from the file.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "ckimage/ck_file.h"

inline uint16_t CkLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t CkLe32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Seeks to an absolute offset taken from a file; one beyond what a 32-bit
// stream can address is clamped and then simply reads nothing.
inline bool CkSeekAbsolute(CkFile* file, int64_t target) {
    if (target < 0) target = 0;
    if (target > INT32_MAX) target = INT32_MAX;
    return file->Seek(static_cast<int>(target), 0);
}

// Moves forward over `bytes` bytes from the current position.
inline bool CkSkipForward(CkFile* file, uint64_t bytes) {
    if (bytes > INT32_MAX) bytes = INT32_MAX;
    return CkSeekAbsolute(file, int64_t{file->Tell()} + static_cast<int64_t>(bytes));
}

// A palette entry or colour as the one 32-bit word transparent colours are
// stored and compared as.
template <class Quad>
inline uint32_t CkColorWord(const Quad& c) {
    static_assert(sizeof(Quad) == 4);
    uint32_t word;
    std::memcpy(&word, &c, 4);
    return word;
}
