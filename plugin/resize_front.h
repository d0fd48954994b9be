// Scaling front-end: turns a frame's mode word into calls of the resampling
// engine on 8-bit four-channel (BGRA) blocks with positive strides.
#ifndef KF_PLUGIN_RESIZE_FRONT_H
#define KF_PLUGIN_RESIZE_FRONT_H

#include <cstdint>

#include "engine/engine.h"

namespace kf::plugin {

// Mode word: low 16 bits the method, bit 29 the antialiased form.
enum : uint32_t {
  ModeNearest = 1,
  ModeLinear = 2,
  ModeCubic = 4,
  ModeCubicBSpline = 5,
  ModeCubicCatmull = 6,
  ModeCubicMitchell = 7,
  ModeSuper = 8,
  ModeLanczos = 16,
  ModeAntialiasBit = 0x20000000,
};

// Border types of the strip-wise path.
enum : int32_t {
  BorderReplicate = 1,
  BorderInMemTop = 0x10,
  BorderInMemBottom = 0x20,
};

// The engine buffers of one scale and the key they were built for.
struct ResizeSpecCache {
  EngineSize srcSize = {0, 0};
  EngineSize dstSize = {0, 0};
  int32_t channels = 0;
  int32_t mode = 0;
  int32_t interpolation = 0;
  int32_t antialias = 0;
  uint8_t valid = 0;
  void* spec = nullptr;
  void* initBuffer = nullptr;
  void* workBuffer = nullptr;
  // Usable bytes of each buffer (their allocation sizes).
  int64_t specCapacity = 0;
  int64_t initCapacity = 0;
  int64_t workCapacity = 0;

  ResizeSpecCache() = default;
  ResizeSpecCache(const ResizeSpecCache&) = delete;
  ResizeSpecCache& operator=(const ResizeSpecCache&) = delete;
  ~ResizeSpecCache() { FreeBuffers(); }
  void FreeBuffers();
};

// Bytes allocated for a request of n bytes: n rounded up to 128, plus 128;
// -1 for a negative or absurd n.
int64_t ResizeBufferBytes(int64_t n);
// Makes *buffer hold at least n bytes, 128-byte aligned (contents are not
// kept). False when n is negative or the memory cannot be had; the old
// block is then freed, never reused at a smaller size.
bool ResizeBuffer(void** buffer, int64_t* capacity, int64_t n);

// The engine entry points the front-end calls. Tests replace the table with
// a recording one; by default it holds the engine's own functions.
struct ResizeEngineCalls {
  decltype(&::ResampleQuerySizes) querySizes;
  decltype(&::ResampleQueryWorkSize) queryWorkSize;
  decltype(&::ResampleSourceRegion) sourceRegion;
  decltype(&::ResampleInitNearest) initNearest;
  decltype(&::ResampleInitLinear) initLinear;
  decltype(&::ResampleInitCubic) initCubic;
  decltype(&::ResampleInitLanczos) initLanczos;
  decltype(&::ResampleInitSuper) initSuper;
  decltype(&::ResampleNearest4x8) nearest;
  decltype(&::ResampleLinear4x8) linear;
  decltype(&::ResampleCubic4x8) cubic;
  decltype(&::ResampleLanczos4x8) lanczos;
  decltype(&::ResampleSuper4x8) super;
  decltype(&::ResampleInitLinearAA) initLinearAA;
  decltype(&::ResampleInitCubicAA) initCubicAA;
  decltype(&::ResampleInitLanczosAA) initLanczosAA;
  decltype(&::ResampleAntialias4x8) antialias;
  decltype(&::ResampleWholePictureTile) wholePictureTile;
};
const ResizeEngineCalls& EngineResizeCalls();
// Installs a table (nullptr: the engine's own); answers the previous one.
const ResizeEngineCalls* SetResizeEngineCalls(const ResizeEngineCalls* calls);

// Mode 8 becomes mode 4 unless the picture shrinks in both directions.
uint32_t ApplySuperSamplingCondition(uint32_t mode, EngineSize srcSize,
                                     EngineSize dstSize);

// Resizes the whole source block into the whole destination block; true
// when the engine's resize succeeded. A failed scale writes nothing.
bool ResizeByMode(ResizeSpecCache* cache, const uint8_t* src, int32_t srcStep,
                  EngineSize srcSize, uint8_t* dst, int32_t dstStep,
                  EngineSize dstSize, uint32_t mode);

// Per-method functions (the mode word replaced by the antialiasing flag).
bool ResizeNearestBGRA(ResizeSpecCache* cache, const uint8_t* src,
                       int32_t srcStep, EngineSize srcSize, uint8_t* dst,
                       int32_t dstStep, EngineSize dstSize, int32_t antialias);
bool ResizeLinearBGRA(ResizeSpecCache* cache, const uint8_t* src,
                      int32_t srcStep, EngineSize srcSize, uint8_t* dst,
                      int32_t dstStep, EngineSize dstSize, int32_t antialias);
// cubicMode is 4, 5, 6 or 7 and selects B and C.
bool ResizeCubicBGRA(ResizeSpecCache* cache, const uint8_t* src,
                     int32_t srcStep, EngineSize srcSize, uint8_t* dst,
                     int32_t dstStep, EngineSize dstSize, int32_t antialias,
                     int32_t cubicMode);
bool ResizeSuperBGRA(ResizeSpecCache* cache, const uint8_t* src,
                     int32_t srcStep, EngineSize srcSize, uint8_t* dst,
                     int32_t dstStep, EngineSize dstSize, int32_t antialias);
bool ResizeLanczosBGRA(ResizeSpecCache* cache, const uint8_t* src,
                       int32_t srcStep, EngineSize srcSize, uint8_t* dst,
                       int32_t dstStep, EngineSize dstSize, int32_t antialias);

// Strip-wise path: the spec and init buffer built once into the record ...
bool PrepareResizeSpec(ResizeSpecCache* record, EngineSize srcSize,
                       EngineSize dstSize, uint32_t mode);
// ... then one strip of destination rows at a time, each with its own work
// buffer.
bool ResizeStrip(const ResizeSpecCache* record, const uint8_t* src,
                 int32_t srcStep, EngineSize srcSize, uint8_t* dst,
                 int32_t dstStep, EngineSize dstSize, uint32_t mode,
                 int32_t border, EnginePoint dstOffset, EngineSize tileSize);

// One tile of a whole-picture resize (the spec built for the whole
// destination size by PrepareResizeSpec): the tileSize pixels at dstOffset
// of the whole result, written at `tile`, byte for byte the same pixels as
// the whole resize has at every processor level: every engine call starts
// and ends where the whole picture groups its columns, the few columns
// beyond the tile on each side made in small scratch blocks.
bool ResizeTile(const ResizeSpecCache* record, const uint8_t* src, int32_t srcStep,
                EngineSize srcSize, uint8_t* tile, int32_t tileStep, EngineSize dstSize,
                uint32_t mode, EnginePoint dstOffset, EngineSize tileSize);

// Border type of a strip: source rows beyond it are read from memory where a
// neighbouring strip lies, replicated only at the picture's real edges.
int32_t StripBorderType(int32_t base, int32_t totalRows, int32_t firstRow,
                        int32_t rows);
inline uint8_t* StripRowAddress(uint8_t* base, int32_t stride, int32_t row) {
  return base + static_cast<intptr_t>(stride) * row;
}

// Work items of the work pool (see work_pool.h for the call shape).
struct ResizeStripTask {
  const ResizeSpecCache* record;
  uint32_t mode;
  int32_t operator()(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                     int32_t srcStride, uint8_t* dst, int32_t dstWidth,
                     int32_t dstHeight, int32_t dstStride, int64_t userValue,
                     int32_t firstRow, int32_t rows) const;
};
struct FillStripTask {
  uint32_t value;
  int32_t operator()(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                     int32_t srcStride, uint8_t* dst, int32_t dstWidth,
                     int32_t dstHeight, int32_t dstStride, int64_t userValue,
                     int32_t firstRow, int32_t rows) const;
};

}  // namespace kf::plugin

#endif  // KF_PLUGIN_RESIZE_FRONT_H
