// A level source with a deliberate leak: an out-of-line inline function
// outside the level namespace. engine_level_symbols_catches_leak expects the
// symbol check to name it.
#include "engine/core/level.h"

__attribute__((noinline)) inline int LeakedTripled(int x) { return x * 3; }

KF_LEVEL_BEGIN
int UsesLeakedHelper(int x) { return LeakedTripled(x) + 1; }
KF_LEVEL_END
