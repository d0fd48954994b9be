// Each level's floor and ceiling, out of line for level-independent callers.
#include "engine/core/numeric.h"

#include "engine/core/level.h"

KF_LEVEL_BEGIN
const LevelNumerics Numerics = {FloorDouble, CeilDouble, FloorFloat};
KF_LEVEL_END
