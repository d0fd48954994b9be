// Byte-range and two-dimensional block copies. The strategy of a copy
// (regular stores, a string move, back to front, or non-temporal stores) is
// chosen by a pure function of the processor level, the run's geometry and
// the cache facts, so every choice can be tested for any processor; the
// level sources then run the chosen kernels.
#ifndef KF_ENGINE_COPY_COPY_H
#define KF_ENGINE_COPY_COPY_H

#include <cstdint>

#include "engine/engine.h"

namespace kf {

class CpuProbe;

// Where the copies learn about the caches. Both are asked only when a run's
// size makes the answer matter.
struct CopyCacheFacts {
  // Largest cache named by the leaf-2 descriptors, in bytes (divided by the
  // core count when perCore), or -1 when the processor gives none.
  int32_t (*probeLargeCache)(bool perCore);
  // QueryCacheSize.
  int32_t (*queryCacheSize)(int32_t* size);
};
// The processor's own facts (through the active CpuProbe).
const CopyCacheFacts& ProcessorCopyFacts();

// The leaf-2 descriptor probe on any processor: the size of the largest
// listed cache that a "GenuineIntel" processor reports, or -1.
int32_t ProbeLargeCacheSize(const CpuProbe& probe, bool perCore);

enum class CopyPath : int32_t {
  Regular,   // regular stores, front to back
  Stream,    // non-temporal stores, then a store fence
  RepMovs,   // string move
  Backward,  // regular stores, back to front
};

// Strategy of Copy1D at `level` for a run of n bytes (n >= 1).
CopyPath ChooseCopy1DPath(int level, int64_t n, uintptr_t src, uintptr_t dst,
                          const CopyCacheFacts& facts);

// Strategy of the block copy (SuperCopy) at `level`. A contiguous block
// (steps equal to the row length) is one run. Regular and Stream copy row by
// row (Stream: non-temporal); Backward copies the last row first, each from
// its end; RepMovs does not occur. *asOneRun tells whether the block went to
// the one-dimensional copy as a single run (its own choice is then
// ChooseCopy1DPath for the total, which this function returns).
CopyPath ChooseCopy2DPath(int level, int64_t rowLength, int64_t rows, int64_t srcStep,
                          int64_t dstStep, uintptr_t src, uintptr_t dst,
                          const CopyCacheFacts& facts, bool* asOneRun);

}  // namespace kf

// Each level's copies (kf::l0::Copy1D ... kf::l5::Copy1D): Copy1D copies
// length bytes (-8 for a null pointer, -6 for a length below 1); SuperCopy
// copies size.height rows of size.width bytes (-8, -6 alike);
// CopyBytesKernel is the plain kernel (length >= 1) other engine code uses;
// RunCopyPath runs the kernel of one strategy on a run (with its fence).
#define KF_COPY_DECLARATIONS                                                              \
  EngineStatus Copy1D(const void* src, void* dst, int32_t length);                       \
  EngineStatus SuperCopy(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, \
                         EngineSize size);                                                \
  void* CopyBytesKernel(const void* src, void* dst, int32_t length);                      \
  void RunCopyPath(CopyPath path, const uint8_t* src, uint8_t* dst, int64_t length);
namespace kf {
namespace l0 { KF_COPY_DECLARATIONS }
namespace l1 { KF_COPY_DECLARATIONS }
namespace l2 { KF_COPY_DECLARATIONS }
namespace l3 { KF_COPY_DECLARATIONS }
namespace l4 { KF_COPY_DECLARATIONS }
namespace l5 { KF_COPY_DECLARATIONS }
}  // namespace kf
#undef KF_COPY_DECLARATIONS

#endif  // KF_ENGINE_COPY_COPY_H
