// Public surface of the image resampling engine.
//
// Every entry point below is reached through a per-entry-point dispatch table
// that picks the implementation of the processor level chosen once per
// process. The engine owns no memory: callers size the spec, init and work
// buffers with the query entry points and pass them in.
#ifndef KF_ENGINE_ENGINE_H
#define KF_ENGINE_ENGINE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EngineSize {
  int32_t width;
  int32_t height;
} EngineSize;

typedef struct EnginePoint {
  int32_t x;
  int32_t y;
} EnginePoint;

typedef struct EngineRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
} EngineRect;

typedef int32_t EngineStatus;

// ---- Processor features and level -----------------------------------------
typedef uint64_t CpuFeatureMask;

// Chooses the processor level for the whole process (idempotent). The first
// call of any entry point runs it by itself.
EngineStatus EngineInit(void);
int32_t DetectCpuFeatures(CpuFeatureMask* out);
EngineStatus QueryCpuFeatures(CpuFeatureMask* mask, int32_t* info);
EngineStatus SelectCpuLevel(uint64_t request, int32_t* level);
EngineStatus SetActiveFeatures(CpuFeatureMask m);
int32_t HasActiveFeatures(CpuFeatureMask m);
void AdoptActiveFeatures(void);

// ---- Dispatched entry points ------------------------------------------------
// The resize family is what the plug-in calls; remap, warp, alpha composition,
// row routines and vector math are reached only through this header.
// The list with signatures lives in engine/core/entry_points.def; the
// declarations are generated from it so the dispatch and the header agree.
#define KF_ENTRY_T(ret, name, params, args) ret name params;
#define KF_ENTRY(name, params, args) KF_ENTRY_T(EngineStatus, name, params, args)
#include "engine/core/entry_points.def"
#undef KF_ENTRY
#undef KF_ENTRY_T

// ---- Tiles of a whole-picture resize ----------------------------------------
// Not dispatched: the same answer at every level. The tile (cut to the
// spec's destination) a caller resizes with the replicate border to get the
// pixels of `wanted` exactly as the resize of the whole destination has
// them, at every processor level: `wanted` widened by at most three columns
// on each side, to where the whole picture groups its columns. The caller
// keeps the `wanted` part. Statuses as ResampleSourceRegion: -8 null
// pointer, -6 a size not positive, -13 not a spec, -11 offset outside the
// destination.
EngineStatus ResampleWholePictureTile(const void* spec, EngineRect wanted, EngineRect* tile);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // KF_ENGINE_ENGINE_H
