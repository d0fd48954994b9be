// Entry points whose filters are not built yet answer StatusNotImplemented
// at every level. Each later kernel source replaces its line here.
#include "engine/core/level.h"
#include "engine/core/status.h"

KF_LEVEL_BEGIN

KF_LEVEL_END
