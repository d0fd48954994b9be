// Internal pixel-row routines of levels 0 to 3: copy a run, fill a run with
// a repeating element, masked set and copy, channel moves, keep-alpha copies.
// No entry point, no status and no argument check: callers inside the engine
// keep to each routine's contract. Declared in every level namespace; only
// levels 0 to 3 define them (levels 4 and 5 use other routines).
//
// Every routine writes exactly its run and nothing around it; the bytes
// written never depend on alignment, block sizes or the streaming flag.
#ifndef KF_ENGINE_MISC_ROW_ROUTINES_H
#define KF_ENGINE_MISC_ROW_ROUTINES_H

#include <cstdint>

#define KF_ROW_ROUTINES_DECLARE(ns)                                              \
  namespace kf::ns {                                                             \
  /* Copies byteCount bytes (ranges must not overlap); streaming != 0 asks    */ \
  /* for non-temporal stores and a closing fence when a whole block remains.  */ \
  void CopyRow(const void* src, void* dst, uint32_t byteCount, uint32_t streaming); \
  /* Fills byteCount bytes at dst with the element that starts the pattern    */ \
  /* buffer: byte i of the run is pattern[i mod ElementSize]. Only the first  */ \
  /* element of the buffer is read, at any alignment. streaming != 0 asks for */ \
  /* non-temporal stores and a closing fence. Members 1, 2, 3, 4, 6, 8, 12,   */ \
  /* 16.                                                                      */ \
  template <int ElementSize>                                                     \
  void FillRowPattern(const void* pattern, void* dst, uint32_t byteCount,        \
                      uint32_t streaming);                                       \
  /* Writes the element at value into every element whose mask byte is      */ \
  /* nonzero; others stay. Members 1, 2, 3, 4, 6, 12. Count 0 writes nothing. */ \
  template <int ElementSize>                                                     \
  void SetMaskedRow(const void* value, void* dst, uint32_t count, const uint8_t* mask); \
  /* Copies every element whose mask byte is nonzero from src to dst.         */ \
  template <int ElementSize>                                                     \
  void CopyMaskedRow(const void* src, void* dst, uint32_t count, const uint8_t* mask); \
  /* dstChannel[4 i] = src[i] for i < count; the other pixel bytes stay.      */ \
  void CopyToChannel4(const uint8_t* src, uint8_t* dstChannel, uint32_t count);  \
  /* dst[i] = srcChannel[4 i] for i < count.                                  */ \
  void CopyFromChannel4(const uint8_t* srcChannel, uint8_t* dst, uint32_t count); \
  /* Bytes 0-2 of each whole 4-byte pixel (count channel values, count / 4    */ \
  /* pixels) copied; byte 3 of the destination keeps its value.               */ \
  void CopyRowKeepAlpha4x8(const uint8_t* src, uint8_t* dst, uint32_t count);    \
  /* Bytes 0-5 of each whole 8-byte pixel (count 16-bit values) copied;       */ \
  /* bytes 6 and 7 of the destination keep their value.                       */ \
  void CopyRowKeepAlpha4x16(const uint16_t* src, uint16_t* dst, uint32_t count); \
  }

KF_ROW_ROUTINES_DECLARE(l0)
KF_ROW_ROUTINES_DECLARE(l1)
KF_ROW_ROUTINES_DECLARE(l2)
KF_ROW_ROUTINES_DECLARE(l3)
#undef KF_ROW_ROUTINES_DECLARE

#endif  // KF_ENGINE_MISC_ROW_ROUTINES_H
