// The in-place form of CopyReplicateBorder4 (no entry point of its own: the
// entry point runs it when source and destination are the same pointer).
#ifndef KF_ENGINE_MISC_BORDER_COPY_H
#define KF_ENGINE_MISC_BORDER_COPY_H

#include "engine/engine.h"

#define KF_BORDER_DECLARE(ns)                                                               \
  namespace kf::ns {                                                                        \
  EngineStatus CopyReplicateBorderInPlace4(uint8_t* image, int32_t step, EngineSize imageSize, \
                                           EngineSize destinationSize,                      \
                                           int32_t topBorderHeight, int32_t leftBorderWidth); \
  }
KF_BORDER_DECLARE(l0)
KF_BORDER_DECLARE(l1)
KF_BORDER_DECLARE(l2)
KF_BORDER_DECLARE(l3)
KF_BORDER_DECLARE(l4)
KF_BORDER_DECLARE(l5)
#undef KF_BORDER_DECLARE

#endif  // KF_ENGINE_MISC_BORDER_COPY_H
