// Preamble of every level source (*.lv.cpp). Such a source is compiled six
// times, with -DKF_LEVEL=n -DKF_LEVEL_NS=ln and the level's target flags;
// everything it defines must sit between KF_LEVEL_BEGIN and KF_LEVEL_END so
// that no function built for a higher level is ever shared with a lower one.
// Inline helpers included by level sources must live in the level namespace
// too (include them after KF_LEVEL_BEGIN or open kf::KF_LEVEL_NS themselves).
#ifndef KF_ENGINE_CORE_LEVEL_H
#define KF_ENGINE_CORE_LEVEL_H

#if !defined(KF_LEVEL) || !defined(KF_LEVEL_NS)
#error "level sources are compiled by engine/CMakeLists.txt with KF_LEVEL set"
#endif

#include "engine/core/levels.h"

#define KF_LEVEL_BEGIN \
  namespace kf {       \
  namespace KF_LEVEL_NS {
#define KF_LEVEL_END \
  }                  \
  }

// GCC 12's 512-bit intrinsics pass an undefined vector as the unused merge
// source, which -Wuninitialized reports at every use: code using them sits
// between KF_AVX512_WARNINGS_OFF and KF_AVX512_WARNINGS_ON.
#if defined(__clang__)
#define KF_AVX512_WARNINGS_OFF \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#else
#define KF_AVX512_WARNINGS_OFF                                                       \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"") \
      _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#endif
#define KF_AVX512_WARNINGS_ON _Pragma("GCC diagnostic pop")

#endif  // KF_ENGINE_CORE_LEVEL_H
