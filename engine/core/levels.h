// Declarations of every level's implementation of every dispatched entry
// point: kf::l0::ResampleLinear4x8 ... kf::l5::ResampleLinear4x8.
// Included by level-independent code (the dispatch tables) and by level
// sources, which define the functions of their own namespace.
#ifndef KF_ENGINE_CORE_LEVELS_H
#define KF_ENGINE_CORE_LEVELS_H

#include "engine/engine.h"

#define KF_ENTRY_T(ret, name, params, args) ret name params;
#define KF_ENTRY(name, params, args) KF_ENTRY_T(EngineStatus, name, params, args)
namespace kf {
namespace l0 {
#include "engine/core/entry_points.def"
}
namespace l1 {
#include "engine/core/entry_points.def"
}
namespace l2 {
#include "engine/core/entry_points.def"
}
namespace l3 {
#include "engine/core/entry_points.def"
}
namespace l4 {
#include "engine/core/entry_points.def"
}
namespace l5 {
#include "engine/core/entry_points.def"
}
}  // namespace kf
#undef KF_ENTRY
#undef KF_ENTRY_T

#endif  // KF_ENGINE_CORE_LEVELS_H
