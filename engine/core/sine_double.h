// The engine's double-precision sine, one variant per processor level
// (defined in engine/resize/antialias_spec.lv.cpp): the antialiased Lanczos
// resize weights and the Lanczos remap's edge helpers share it. Include from
// level sources only.
#ifndef KF_ENGINE_CORE_SINE_DOUBLE_H
#define KF_ENGINE_CORE_SINE_DOUBLE_H

#include "engine/core/level.h"

KF_LEVEL_BEGIN

// sin(x) to double precision; infinities and NaN give NaN, tiny arguments
// come back unchanged. Levels 4 and 5 evaluate with fused multiply-adds.
double SineDouble(double x);

KF_LEVEL_END

#endif  // KF_ENGINE_CORE_SINE_DOUBLE_H
