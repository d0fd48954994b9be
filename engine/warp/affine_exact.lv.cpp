// Whole-pixel copies for a spec that carries an exact transform record: the
// translation (rows through Copy1D), the half turn and the quarter turn (in
// strips of 16 destination columns). Every level gives the same bytes; the
// affine bicubic kernels call the same routines.
#include <cstring>

#include "engine/copy/copy.h"
#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/warp/affine_warp.h"

// Copies whole pixels for the exact road in three ways: rows in pieces through a supplied 1-D copy
// routine, a half turn that walks the source backwards, and a quarter turn that turns source
// columns into destination rows in strips of 16 destination columns. Callers pass the source pixel
// that lands on the block's first destination pixel, together with signed steps. Each routine
// derives every other address from those with wrapping pointer arithmetic, so negative steps move
// towards lower addresses.
KF_LEVEL_BEGIN

namespace {

// Adds a signed byte count through uintptr_t, so a negative count wraps and lands below p; the
// half and quarter turns rely on this for their negative offsets and steps.
inline const uint8_t* Advance(const uint8_t* p, int64_t bytes) {
  return reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) +
                                          static_cast<uintptr_t>(bytes));
}
inline uint8_t* Advance(uint8_t* p, int64_t bytes) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(bytes));
}

inline bool Aligned4(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

// Moves one four-byte pixel as a single 32-bit word when both addresses are 4-aligned, else byte
// by byte; both ways give the same bytes.
inline void MovePixel(const uint8_t* from, uint8_t* to, bool words) {
  if (words) {
    uint32_t v;
    std::memcpy(&v, __builtin_assume_aligned(from, 4), 4);
    std::memcpy(__builtin_assume_aligned(to, 4), &v, 4);
  } else {
    for (int b = 0; b < 4; ++b) to[b] = from[b];
  }
}

}  // namespace

// Copies size[1] rows of size[0] bytes, cutting each row into pieces of at most
// AffineCopyPieceBytes so each length fits the int32 count of copy; a row of two and a half pieces
// goes as two full pieces and one half piece.
EngineStatus AffineCopyRowsWith(const uint8_t* src, int64_t srcStep, uint8_t* dst, int64_t dstStep,
                                const int64_t* size,
                                EngineStatus (*copy)(const void*, void*, int32_t)) {
  if (src == nullptr || dst == nullptr) return StatusNullPointer;
  const int64_t rowBytes = size[0], rows = size[1];
  // A zero or negative extent is a size error, reported before any byte is written.
  if (rowBytes <= 0 || rows <= 0) return StatusSizeError;
  EngineStatus status = StatusOk;
  for (int64_t r = 0; r < rows; ++r) {
    status = StatusOk;
    for (int64_t done = 0; done < rowBytes; done += AffineCopyPieceBytes) {
      const int64_t piece =
          rowBytes - done < AffineCopyPieceBytes ? rowBytes - done : AffineCopyPieceBytes;
      const EngineStatus s =
          copy(Advance(src, done), Advance(dst, done), static_cast<int32_t>(piece));
      if (s != StatusOk) status = s;
    }
    src = Advance(src, srcStep);
    dst = Advance(dst, dstStep);
  }
  return status;
}

EngineStatus AffineCopyRows(const uint8_t* src, int64_t srcStep, uint8_t* dst, int64_t dstStep,
                            const int64_t* size) {
  return AffineCopyRowsWith(src, srcStep, dst, dstStep, size, &Copy1D);
}

// Destination row i reads source row -i from src, and its pixel j sits 4j bytes left of that, so
// src must be the source pixel of the block's first destination pixel, the bottom-right corner of
// the source block; word alignment is decided once per row.
void AffineRotate180(const uint8_t* src, uint8_t* dst, int64_t rows, int64_t cols, int64_t srcStep,
                     int64_t dstStep) {
  for (int64_t i = 0; i < rows; ++i) {
    const uint8_t* s = Advance(src, -i * srcStep);
    uint8_t* d = Advance(dst, i * dstStep);
    const bool words = Aligned4(s) && Aligned4(d);
    for (int64_t j = 0; j < cols; ++j) MovePixel(Advance(s, -4 * j), d + 4 * j, words);
  }
}

// Destination row r takes the source column sign*r pixels from src, and its pixel k lies k*srcStep
// further on in that column; e.g. sign -1, r 2, k 3 reads 8 bytes left and three steps on.
void CopyColumnsToRows4(const uint8_t* src, uint8_t* dst, int64_t rows, int64_t cols,
                        int64_t srcStep, int64_t dstStep, int32_t sign) {
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* s = Advance(src, 4 * static_cast<int64_t>(sign) * r);
    uint8_t* d = Advance(dst, r * dstStep);
    const bool words = Aligned4(s) && Aligned4(d);
    for (int64_t k = 0; k < cols; ++k) MovePixel(Advance(s, k * srcStep), d + 4 * k, words);
  }
}

// Works through the block as strips of 16 destination columns, each starting k*srcStep into the
// source, then one narrower strip for the rest; e.g. 40 columns go as 16, 16, 8.
void AffineRotate90(const uint8_t* src, uint8_t* dst, int64_t rows, int64_t cols, int64_t srcStep,
                    int64_t dstStep, int32_t sign) {
  int64_t k = 0;
  for (; k <= cols - 16; k += 16)
    CopyColumnsToRows4(Advance(src, k * srcStep), dst + 4 * k, rows, 16, srcStep, dstStep, sign);
  if (k < cols)
    CopyColumnsToRows4(Advance(src, k * srcStep), dst + 4 * k, rows, cols - k, srcStep, dstStep,
                       sign);
}

KF_LEVEL_END
