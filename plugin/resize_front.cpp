/*
 * Turns a mode word into a resize method and drives a table of engine calls through their steps:
 * size query, spec and init buffers, spec build, work-size query, then the resize itself. The low
 * 16 bits of the mode pick a MethodInfo row, and ModeAntialiasBit picks the antialiased calls.
 * Whole-picture resizes keep the spec and work buffer in a ResizeSpecCache keyed by sizes and
 * method, and rebuild only after a change or a failure. For strips and tiles, PrepareResizeSpec
 * builds the spec once, and each ResizeStrip or ResizeTile call resizes one region with a work
 * buffer of its own.
 */
#include "plugin/resize_front.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "plugin/pixel_kernels.h"

namespace kf::plugin {
namespace {

// Chooses which pair of engine init and resize calls a method uses.
enum class Filter { Nearest, Linear, Cubic, Super, Lanczos };

// One row of the mode-word table.
struct MethodInfo {
  // Low 16 bits of the mode word this row answers to; the value goes into the cache key.
  int32_t mode;
  // Interpolation value given to the engine's size query and kept in the cache key; all four cubic
  // rows share 6.
  int32_t interpolation;
  Filter filter;
  // B and C of the cubic filter, passed only to the cubic init calls.
  float valueB;
  float valueC;
  int32_t lobes;
};

constexpr MethodInfo NearestMethod = {1, 1, Filter::Nearest, 0.0f, 0.0f, 0};
constexpr MethodInfo LinearMethod = {2, 2, Filter::Linear, 0.0f, 0.0f, 0};
// Rows for modes 4 to 7 in order. Modes 4 and 6 carry the same B and C but differ in mode, so
// their specs are cached separately.
constexpr MethodInfo CubicMethods[4] = {
    {4, 6, Filter::Cubic, 0.0f, 0.5f, 0},
    {5, 6, Filter::Cubic, 1.0f, 0.0f, 0},
    {6, 6, Filter::Cubic, 0.0f, 0.5f, 0},
    {7, 6, Filter::Cubic, 0.5f, 0.3f, 0},
};
constexpr MethodInfo SuperMethod = {8, 8, Filter::Super, 0.0f, 0.0f, 0};
constexpr MethodInfo LanczosMethod = {16, 16, Filter::Lanczos, 0.0f, 0.0f, 3};

// Any low-16 value without a row, such as 0, 3 or 9, selects nearest; higher bits play no part
// here.
const MethodInfo& MethodOf(uint32_t mode) {
  switch (mode & 0xFFFF) {
    case 2: return LinearMethod;
    case 4: case 5: case 6: case 7: return CubicMethods[(mode & 0xFFFF) - 4];
    case 8: return SuperMethod;
    case 16: return LanczosMethod;
    default: return NearestMethod;
  }
}

// Aggregate initialization is positional, so these entries must follow the member order of
// ResizeEngineCalls.
const ResizeEngineCalls EngineCallsTable = {
    ResampleQuerySizes,    ResampleQueryWorkSize, ResampleSourceRegion,
    ResampleInitNearest,   ResampleInitLinear,    ResampleInitCubic,
    ResampleInitLanczos,   ResampleInitSuper,     ResampleNearest4x8,
    ResampleLinear4x8,     ResampleCubic4x8,      ResampleLanczos4x8,
    ResampleSuper4x8,      ResampleInitLinearAA,  ResampleInitCubicAA,
    ResampleInitLanczosAA, ResampleAntialias4x8,  ResampleWholePictureTile,
};
// Calls() loads with acquire and SetResizeEngineCalls exchanges with acquire-release, so a table
// installed on one thread is seen whole by a later load on another.
std::atomic<const ResizeEngineCalls*> g_calls{&EngineCallsTable};

const ResizeEngineCalls& Calls() { return *g_calls.load(std::memory_order_acquire); }

// Steps 3 to 5 of a scale: size query, spec and init buffers, spec build.
EngineStatus BuildSpec(const MethodInfo& m, int32_t antialias, ResizeSpecCache* rec,
                       EngineSize srcSize, EngineSize dstSize) {
  const ResizeEngineCalls& e = Calls();
  int32_t specSize = 0, initSize = 0;
  // A negative status is failure; zero or positive continues.
  EngineStatus st = e.querySizes(srcSize, dstSize, m.interpolation, antialias, &specSize, &initSize);
  if (st < 0) return st;
  // The buffers only grow: ResizeBuffer keeps a buffer that is already large enough.
  if (!ResizeBuffer(&rec->spec, &rec->specCapacity, specSize) ||
      !ResizeBuffer(&rec->initBuffer, &rec->initCapacity, initSize))
    return -8;
  // Only an antialias value of exactly 1 selects the antialiased init; nearest and super ignore it
  // here.
  const bool aa = antialias == 1;
  switch (m.filter) {
    case Filter::Nearest: return e.initNearest(srcSize, dstSize, rec->spec);
    case Filter::Super: return e.initSuper(srcSize, dstSize, rec->spec);
    case Filter::Linear:
      return aa ? e.initLinearAA(srcSize, dstSize, rec->spec, rec->initBuffer)
                : e.initLinear(srcSize, dstSize, rec->spec);
    case Filter::Cubic:
      return aa ? e.initCubicAA(srcSize, dstSize, m.valueB, m.valueC, rec->spec, rec->initBuffer)
                : e.initCubic(srcSize, dstSize, m.valueB, m.valueC, rec->spec, rec->initBuffer);
    case Filter::Lanczos:
      return aa ? e.initLanczosAA(srcSize, dstSize, m.lobes, rec->spec, rec->initBuffer)
                : e.initLanczos(srcSize, dstSize, m.lobes, rec->spec, rec->initBuffer);
  }
  return -8;
}

// One antialiased engine call serves linear, cubic and Lanczos alike, while nearest and super take
// no border arguments.
EngineStatus CallResize(const MethodInfo& m, int32_t antialias, const uint8_t* src,
                        int32_t srcStep, uint8_t* dst, int32_t dstStep, EnginePoint dstOffset,
                        EngineSize dstSize, int32_t border, const uint8_t* borderValue,
                        const void* spec, void* work) {
  const ResizeEngineCalls& e = Calls();
  const bool aa = antialias == 1;
  switch (m.filter) {
    case Filter::Nearest:
      return e.nearest(src, srcStep, dst, dstStep, dstOffset, dstSize, spec, work);
    case Filter::Super:
      return e.super(src, srcStep, dst, dstStep, dstOffset, dstSize, spec, work);
    case Filter::Linear:
    case Filter::Cubic:
    case Filter::Lanczos:
      if (aa)
        return e.antialias(src, srcStep, dst, dstStep, dstOffset, dstSize, border, borderValue, spec, work);
      if (m.filter == Filter::Linear)
        return e.linear(src, srcStep, dst, dstStep, dstOffset, dstSize, border, borderValue, spec, work);
      if (m.filter == Filter::Cubic)
        return e.cubic(src, srcStep, dst, dstStep, dstOffset, dstSize, border, borderValue, spec, work);
      return e.lanczos(src, srcStep, dst, dstStep, dstOffset, dstSize, border, borderValue, spec, work);
  }
  return -8;
}

// Compares every key field, valid included. A key always has valid set to 1, so a record marked
// invalid after a failure never matches and is rebuilt.
bool SameKey(const ResizeSpecCache& a, const ResizeSpecCache& key) {
  return a.srcSize.width == key.srcSize.width && a.srcSize.height == key.srcSize.height &&
         a.dstSize.width == key.dstSize.width && a.dstSize.height == key.dstSize.height &&
         a.channels == key.channels && a.mode == key.mode &&
         a.interpolation == key.interpolation && a.antialias == key.antialias &&
         a.valid == key.valid;
}

bool ResizeWithMethod(const MethodInfo& m, ResizeSpecCache* cache, const uint8_t* src,
                      int32_t srcStep, EngineSize srcSize, uint8_t* dst, int32_t dstStep,
                      EngineSize dstSize, int32_t antialias) {
  ResizeSpecCache local;
  // A null cache builds everything into a record that lives only for this call.
  ResizeSpecCache* rec = cache ? cache : &local;
  ResizeSpecCache key;
  key.srcSize = srcSize;
  key.dstSize = dstSize;
  key.channels = 4;
  key.mode = m.mode;
  key.interpolation = m.interpolation;
  key.antialias = antialias;
  key.valid = 1;
  const bool reuse = cache && SameKey(*cache, key);
  // The key fields are written before the build, and valid is cleared again if any step fails.
  if (!reuse) {
    rec->srcSize = key.srcSize;
    rec->dstSize = key.dstSize;
    rec->channels = key.channels;
    rec->mode = key.mode;
    rec->interpolation = key.interpolation;
    rec->antialias = key.antialias;
    rec->valid = 1;
    int32_t workSize = 0;
    if (BuildSpec(m, antialias, rec, srcSize, dstSize) < 0 ||
        Calls().queryWorkSize(rec->spec, dstSize, 4, &workSize) < 0 ||
        !ResizeBuffer(&rec->workBuffer, &rec->workCapacity, workSize)) {
      rec->valid = 0;
      return false;
    }
  }
  static const uint32_t zeroBorder = 0;
  const EngineStatus st =
      CallResize(m, antialias, src, srcStep, dst, dstStep, EnginePoint{0, 0}, dstSize,
                 BorderReplicate, reinterpret_cast<const uint8_t*>(&zeroBorder), rec->spec,
                 rec->workBuffer);
  // A failed resize also clears valid, so the next call rebuilds the spec even when the key is
  // unchanged.
  if (st < 0) {
    rec->valid = 0;
    return false;
  }
  return true;
}

}  // namespace

// Pointers and capacities are zeroed, so a second call or a later ResizeBuffer starts from
// nothing.
void ResizeSpecCache::FreeBuffers() {
  std::free(spec);
  std::free(initBuffer);
  std::free(workBuffer);
  spec = initBuffer = workBuffer = nullptr;
  specCapacity = initCapacity = workCapacity = 0;
}

// Rounds up to a multiple of 128 and adds 128 more; sizes below 0 or above 2^40 give -1. Example:
// 200 rounds to 256 and gives 384, and 0 gives 128.
int64_t ResizeBufferBytes(int64_t n) {
  if (n < 0 || n > (int64_t{1} << 40)) return -1;
  return ((n + 127) & ~int64_t{127}) + 128;
}

// Keeps the buffer when its capacity covers the padded size. Otherwise the old buffer is freed
// first, so its contents are lost and a failure leaves null with capacity 0. The padded size is
// always a multiple of 128, as aligned_alloc requires.
bool ResizeBuffer(void** buffer, int64_t* capacity, int64_t n) {
  const int64_t bytes = ResizeBufferBytes(n);
  if (bytes > 0 && *buffer && *capacity >= bytes) return true;
  std::free(*buffer);
  *buffer = nullptr;
  *capacity = 0;
  if (bytes < 0) return false;
  *buffer = std::aligned_alloc(128, static_cast<size_t>(bytes));
  if (!*buffer) return false;
  *capacity = bytes;
  return true;
}

// Always the built-in table, whatever SetResizeEngineCalls has installed.
const ResizeEngineCalls& EngineResizeCalls() { return EngineCallsTable; }

// Null restores the built-in table; the previous table is returned so a caller can put it back.
const ResizeEngineCalls* SetResizeEngineCalls(const ResizeEngineCalls* calls) {
  return g_calls.exchange(calls ? calls : &EngineCallsTable, std::memory_order_acq_rel);
}

// Super sampling stays only when both dimensions shrink. If either factor is at least 1, the bit
// of value 8 is cleared and the bit of value 4 set, while higher bits such as the antialias bit
// stay. For mode 8 from 100x100 to 200x50, fx is 2.0 and the result is mode 4, the first cubic
// row.
uint32_t ApplySuperSamplingCondition(uint32_t mode, EngineSize srcSize, EngineSize dstSize) {
  if ((mode & 0xFFFF) != ModeSuper) return mode;
  const double fx = static_cast<double>(dstSize.width) / static_cast<double>(srcSize.width);
  const double fy = static_cast<double>(dstSize.height) / static_cast<double>(srcSize.height);
  if (fx >= 1.0 || fy >= 1.0) return (mode & ~uint32_t{8}) | 4;
  return mode;
}

bool ResizeByMode(ResizeSpecCache* cache, const uint8_t* src, int32_t srcStep,
                  EngineSize srcSize, uint8_t* dst, int32_t dstStep, EngineSize dstSize,
                  uint32_t mode) {
  mode = ApplySuperSamplingCondition(mode, srcSize, dstSize);
  const int32_t antialias = (mode & ModeAntialiasBit) ? 1 : 0;
  return ResizeWithMethod(MethodOf(mode), cache, src, srcStep, srcSize, dst, dstStep, dstSize,
                          antialias);
}

bool ResizeNearestBGRA(ResizeSpecCache* cache, const uint8_t* src, int32_t srcStep,
                       EngineSize srcSize, uint8_t* dst, int32_t dstStep, EngineSize dstSize,
                       int32_t antialias) {
  return ResizeWithMethod(NearestMethod, cache, src, srcStep, srcSize, dst, dstStep, dstSize, antialias);
}

bool ResizeLinearBGRA(ResizeSpecCache* cache, const uint8_t* src, int32_t srcStep,
                      EngineSize srcSize, uint8_t* dst, int32_t dstStep, EngineSize dstSize,
                      int32_t antialias) {
  return ResizeWithMethod(LinearMethod, cache, src, srcStep, srcSize, dst, dstStep, dstSize, antialias);
}

bool ResizeCubicBGRA(ResizeSpecCache* cache, const uint8_t* src, int32_t srcStep,
                     EngineSize srcSize, uint8_t* dst, int32_t dstStep, EngineSize dstSize,
                     int32_t antialias, int32_t cubicMode) {
  // A cubicMode outside 4 to 7 falls back to the mode 4 row.
  const int32_t index = cubicMode >= 4 && cubicMode <= 7 ? cubicMode - 4 : 0;
  return ResizeWithMethod(CubicMethods[index], cache, src, srcStep, srcSize, dst, dstStep,
                          dstSize, antialias);
}

bool ResizeSuperBGRA(ResizeSpecCache* cache, const uint8_t* src, int32_t srcStep,
                     EngineSize srcSize, uint8_t* dst, int32_t dstStep, EngineSize dstSize,
                     int32_t antialias) {
  return ResizeWithMethod(SuperMethod, cache, src, srcStep, srcSize, dst, dstStep, dstSize, antialias);
}

bool ResizeLanczosBGRA(ResizeSpecCache* cache, const uint8_t* src, int32_t srcStep,
                       EngineSize srcSize, uint8_t* dst, int32_t dstStep, EngineSize dstSize,
                       int32_t antialias) {
  return ResizeWithMethod(LanczosMethod, cache, src, srcStep, srcSize, dst, dstStep, dstSize, antialias);
}

// Builds only the spec and init buffers, without a work buffer or the key fields. ResizeStrip and
// ResizeTile reapply the same super-sampling condition, so giving them this call's mode and sizes
// selects the filter this spec was built for.
bool PrepareResizeSpec(ResizeSpecCache* record, EngineSize srcSize, EngineSize dstSize,
                       uint32_t mode) {
  mode = ApplySuperSamplingCondition(mode, srcSize, dstSize);
  const int32_t antialias = (mode & ModeAntialiasBit) ? 1 : 0;
  return BuildSpec(MethodOf(mode), antialias, record, srcSize, dstSize) >= 0;
}

namespace {

// Rows and columns [offset, offset + size) of the whole resize, written
// from `out` on, with a work buffer of their own.
bool ResizeRegion(const ResizeSpecCache* record, uint32_t mode, const uint8_t* src,
                  int32_t srcStep, uint8_t* out, int32_t outStep, EnginePoint offset,
                  EngineSize size, int32_t border, const uint8_t* borderValue) {
  const int32_t antialias = (mode & ModeAntialiasBit) ? 1 : 0;
  const ResizeEngineCalls& e = Calls();
  EnginePoint regionOffset = {0, 0};
  EngineSize regionSize = {0, 0};
  // The engine names the source rectangle that this output region reads. The source pointer moves
  // to that rectangle's corner, while offset stays in whole-picture coordinates.
  if (e.sourceRegion(record->spec, offset, size, &regionOffset, &regionSize) < 0) return false;
  const uint8_t* s = src + static_cast<intptr_t>(regionOffset.y) * srcStep +
                     static_cast<intptr_t>(regionOffset.x) * 4;
  int32_t workSize = 0;
  // The work buffer is sized for the region, allocated per call and freed after it, so calls on
  // different regions share no buffer and only read the record.
  if (e.queryWorkSize(record->spec, size, 4, &workSize) < 0) return false;
  void* work = nullptr;
  int64_t capacity = 0;
  if (!ResizeBuffer(&work, &capacity, workSize)) return false;
  const EngineStatus st = CallResize(MethodOf(mode), antialias, s, srcStep, out, outStep, offset,
                                     size, border, borderValue, record->spec, work);
  std::free(work);
  return st >= 0;
}

}  // namespace

bool ResizeStrip(const ResizeSpecCache* record, const uint8_t* src, int32_t srcStep,
                 EngineSize srcSize, uint8_t* dst, int32_t dstStep, EngineSize dstSize,
                 uint32_t mode, int32_t border, EnginePoint dstOffset, EngineSize tileSize) {
  mode = ApplySuperSamplingCondition(mode, srcSize, dstSize);
  // The region is written at its own place in dst, found from dstOffset.
  uint8_t* d = dst + static_cast<intptr_t>(dstOffset.y) * dstStep +
               static_cast<intptr_t>(dstOffset.x) * 4;
  return ResizeRegion(record, mode, src, srcStep, d, dstStep, dstOffset, tileSize, border, nullptr);
}

bool ResizeTile(const ResizeSpecCache* record, const uint8_t* src, int32_t srcStep,
                EngineSize srcSize, uint8_t* tile, int32_t tileStep, EngineSize dstSize,
                uint32_t mode, EnginePoint dstOffset, EngineSize tileSize) {
  mode = ApplySuperSamplingCondition(mode, srcSize, dstSize);
  const ResizeEngineCalls& e = Calls();
  // From processor level 3 some filters sum a column by its place in the
  // call's run of columns, so every call must start and end where the whole
  // picture's runs group their columns (the engine says where) to give its
  // bytes.
  auto chosen = [&](int64_t first, int64_t end, EngineRect* out) {
    // Asks the engine for the rectangle of whole-picture column groups that covers columns [first,
    // end) at the tile's rows.
    return e.wholePictureTile(record->spec,
                              EngineRect{static_cast<int32_t>(first), dstOffset.y,
                                         static_cast<int32_t>(end - first), tileSize.height},
                              out) >= 0;
  };
  const int64_t first = dstOffset.x;
  EngineRect wide = {0, 0, 0, 0};
  if (!chosen(first, first + tileSize.width, &wide) || wide.height <= 0) return false;
  const int64_t wideEnd = int64_t{wide.x} + wide.width;
  const int64_t end = std::min<int64_t>(first + tileSize.width, wideEnd);
  // The groups must start at or before the tile's first column and reach past it; end is clipped
  // to the tile's own right edge.
  if (wide.x > first || end <= first) return false;

  // Columns [from, to) of the whole resize, written from `out` on.
  auto resize = [&](int64_t from, int64_t to, uint8_t* out, int32_t outStep) {
    static const uint32_t zeroBorder = 0;
    return ResizeRegion(record, mode, src, srcStep, out, outStep,
                        EnginePoint{static_cast<int32_t>(from), wide.y},
                        EngineSize{static_cast<int32_t>(to - from), wide.height}, BorderReplicate,
                        reinterpret_cast<const uint8_t*>(&zeroBorder));
  };
  // Columns [from, to) made in a scratch block, of which [keepFrom, keepTo)
  // are copied to the tile.
  auto resizeCropped = [&](int64_t from, int64_t to, int64_t keepFrom, int64_t keepTo) {
    // An empty kept range needs no resize and succeeds.
    if (keepFrom >= keepTo) return true;
    // Scratch rows are packed at 4 bytes per column, with no gap.
    const int32_t step = static_cast<int32_t>(4 * (to - from));
    void* scratch = nullptr;
    int64_t capacity = 0;
    if (!ResizeBuffer(&scratch, &capacity, int64_t{step} * wide.height)) return false;
    const bool ok = resize(from, to, static_cast<uint8_t*>(scratch), step);
    // Copies only after a successful resize; the scratch block is freed either way.
    if (ok)
      for (int32_t y = 0; y < wide.height; ++y)
        std::memcpy(tile + static_cast<intptr_t>(y) * tileStep + 4 * (keepFrom - first),
                    static_cast<uint8_t*>(scratch) + static_cast<intptr_t>(y) * step +
                        4 * (keepFrom - from),
                    static_cast<size_t>(4 * (keepTo - keepFrom)));
    std::free(scratch);
    return ok;
  };

  // A tile already aligned to group edges on both sides is resized by one direct call into the
  // tile.
  if (wide.x == first && wideEnd == end) return resize(first, end, tile, tileStep);
  // The tile itself between the groups its first and last columns lie in,
  // those groups in scratch blocks of a few columns each.
  int64_t middleFrom = first, middleTo = end;
  EngineRect group = {0, 0, 0, 0};
  // The middle starts after the group holding the first column and ends at the start of the group
  // holding the last column.
  if (wide.x < first) {
    if (!chosen(first, first + 1, &group)) return false;
    middleFrom = int64_t{group.x} + group.width;
  }
  if (wideEnd > end) {
    if (!chosen(end - 1, end, &group)) return false;
    middleTo = group.x;
  }
  // When those two groups meet or overlap, the whole span is made in scratch and only the tile's
  // columns are copied.
  if (middleFrom >= middleTo) return resizeCropped(wide.x, wideEnd, first, end);
  // Example: tile columns 10 to 29 with groups of 8 give wide [8, 32) and middle [16, 24). Then
  // [8, 16) goes to scratch, keeping 10 to 15; [16, 24) goes straight into the tile at byte 24 of
  // each row; and [24, 32) goes to scratch, keeping 24 to 29.
  return resizeCropped(wide.x, middleFrom, first, middleFrom) &&
         resize(middleFrom, middleTo, tile + 4 * (middleFrom - first), tileStep) &&
         resizeCropped(middleTo, wideEnd, middleTo, end);
}

// Adds BorderInMemTop for a strip starting after row 0 and BorderInMemBottom for one ending before
// totalRows, so only the picture's own edges keep base alone. Example: 100 rows split at 50 give
// base|BorderInMemBottom, then base|BorderInMemTop.
int32_t StripBorderType(int32_t base, int32_t totalRows, int32_t firstRow, int32_t rows) {
  const bool last = int64_t{firstRow} + rows == totalRows;
  int32_t border = base;
  if (firstRow > 0) border |= BorderInMemTop;
  if (!last) border |= BorderInMemBottom;
  return border;
}

// Returns 0 on success and 1 on failure; its int64 argument is ignored.
int32_t ResizeStripTask::operator()(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                    int32_t srcStride, uint8_t* dst, int32_t dstWidth,
                                    int32_t dstHeight, int32_t dstStride, int64_t,
                                    int32_t firstRow, int32_t rows) const {
  const int32_t border = StripBorderType(BorderReplicate, dstHeight, firstRow, rows);
  const bool ok = ResizeStrip(record, src, srcStride, EngineSize{srcWidth, srcHeight}, dst,
                              dstStride, EngineSize{dstWidth, dstHeight}, mode, border,
                              EnginePoint{0, firstRow}, EngineSize{dstWidth, rows});
  return ok ? 0 : 1;
}

// Fills rows [firstRow, firstRow + rows) across the whole width with value, and always returns 0.
int32_t FillStripTask::operator()(const uint8_t*, int32_t, int32_t, int32_t, uint8_t* dst,
                                  int32_t dstWidth, int32_t, int32_t dstStride, int64_t,
                                  int32_t firstRow, int32_t rows) const {
  FillPixels32(StripRowAddress(dst, dstStride, firstRow), dstWidth, rows, dstStride, value);
  return 0;
}

}  // namespace kf::plugin
