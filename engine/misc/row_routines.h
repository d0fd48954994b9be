// Internal pixel-row routines of levels 0 to 3: copy a run, fill a run with
// a repeating element, masked set and copy, channel moves, keep-alpha copies.
// No entry point, no status and no argument check: callers inside the engine
// keep to each routine's contract. Declared in every level namespace; only
// levels 0 to 3 define them (levels 4 and 5 use other routines).
#ifndef KF_ENGINE_MISC_ROW_ROUTINES_H
#define KF_ENGINE_MISC_ROW_ROUTINES_H

#include <cstdint>

#define KF_ROW_ROUTINES_DECLARE(ns)                                              \
  namespace kf::ns {                                                             \
  /* Fills byteCount bytes (a multiple of ElementSize) at dst with the element */ \
  /* that starts the pattern buffer; streaming != 0 asks for non-temporal      */ \
  /* stores and a closing fence.                                               */ \
  template <int ElementSize>                                                     \
  void FillRowPattern(const void* pattern, void* dst, uint32_t byteCount,        \
                      uint32_t streaming);                                       \
  }

KF_ROW_ROUTINES_DECLARE(l0)
KF_ROW_ROUTINES_DECLARE(l1)
KF_ROW_ROUTINES_DECLARE(l2)
KF_ROW_ROUTINES_DECLARE(l3)
#undef KF_ROW_ROUTINES_DECLARE

#endif  // KF_ENGINE_MISC_ROW_ROUTINES_H
