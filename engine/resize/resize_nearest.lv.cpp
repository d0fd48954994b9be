// Nearest-neighbour resize of 8-bit four-channel pixels: the spec builder
// (one source index per destination row and column), the driver and the
// copy kernel.
#include <immintrin.h>

#include "engine/core/cpu.h"
#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/resize/resize_frame.h"
#include "engine/resize/resize_spec.h"

// Builds a nearest-neighbour spec holding one source index for every destination row and column,
// and copies destination tiles of four-channel 8-bit pixels with it. ResampleNearest4x8 validates
// the call; NearestResizeDriver then lays the tile's offset tables in the work buffer and runs
// NearestKernel over the whole tile. The kernel walks destination rows with a source-row pointer
// moved by the difference of consecutive row offsets, and fetches each pixel at its column offset.
// From level 4 on it may choose at run time between eight-pixel ordinary and streaming stores.
KF_LEVEL_BEGIN

namespace {

// (i + 0.5) * ratio - 1e-10: fused into one rounding from level 4 on.
inline double NearestCentre(double i, double ratio) {
#if KF_LEVEL >= 4
  return _mm_cvtsd_f64(_mm_fmsub_sd(_mm_set_sd(i + 0.5), _mm_set_sd(ratio), _mm_set_sd(1e-10)));
#else
  return (i + 0.5) * ratio - 1e-10;
#endif
}

void FillNearestIndexes(int32_t* table, int64_t srcLen, int64_t dstLen) {
  // The 1e-10 sends a centre that lands exactly on a whole number to the index below. Example: 4
  // to 2 gives ratio 2 and centres 1 - 1e-10 and 3 - 1e-10, so indexes 0 and 2. 2 to 4 gives
  // centres 0.25, 0.75, 1.25 and 1.75, so indexes 0, 0, 1, 1.
  const double ratio = static_cast<double>(srcLen) / static_cast<double>(dstLen);
  for (int64_t i = 0; i < dstLen; ++i)
    table[i] = TruncateToInt32(NearestCentre(static_cast<double>(i), ratio));
}

EngineStatus BuildNearestSpec(int64_t sW, int64_t sH, int64_t dW, int64_t dH, int32_t dataType,
                              int32_t magic, void* block) {
  // Only index tables are built: Y right after the spec record and X after its dH entries.
  // workType is 64f only for 64f data, so this 8-bit builder gets 32f.
  ResizeSpec* spec = SpecRecord(block);
  ClearSpecHeader(spec);
  spec->magic = magic;
  spec->workType = dataType == DataType64f ? DataType64f : DataType32f;
  spec->method = MethodNearest;
  spec->weightFormat = WeightFormatFloat;
  int32_t* tables = reinterpret_cast<int32_t*>(spec + 1);
  SetAxisLengths(spec->axisY, sH, dH);
  spec->axisY.indexTable = tables;
  SetAxisLengths(spec->axisX, sW, dW);
  spec->axisX.indexTable = tables + dH;
  FillNearestIndexes(spec->axisY.indexTable, sH, dH);
  FillNearestIndexes(spec->axisX.indexTable, sW, dW);
  return StatusOk;
}

// Byte copies let a pixel sit at any byte offset.
inline uint32_t LoadPixel(const unsigned char* p) {
  uint32_t v;
  __builtin_memcpy(&v, p, 4);
  return v;
}
inline void StorePixel(unsigned char* p, uint32_t v) { __builtin_memcpy(p, &v, 4); }

// One destination row of the copy.
inline void CopyNearestRow(const unsigned char* row, unsigned char* out, uint32_t width,
                           const int32_t* columnOffsets) {
  uint32_t i = 0;
#if KF_LEVEL >= 2
  // Four pixels gathered into one 16-byte store.
  for (; i + 4 <= width; i += 4) {
    __m128i v = _mm_setr_epi32(static_cast<int>(LoadPixel(row + columnOffsets[i])),
                               static_cast<int>(LoadPixel(row + columnOffsets[i + 1])),
                               static_cast<int>(LoadPixel(row + columnOffsets[i + 2])),
                               static_cast<int>(LoadPixel(row + columnOffsets[i + 3])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), v);
  }
#endif
  for (; i < width; ++i) StorePixel(out + 4 * i, LoadPixel(row + columnOffsets[i]));
}

#if KF_LEVEL >= 4
// Eight pixels per 32-byte store, ordinary or streaming. (Built from eight
// loads rather than a gather: no faster here, and some emulators get the
// byte-scaled gather wrong.)
template <bool kStream>
inline uint32_t WideNearestRun(const unsigned char* row, unsigned char* out, uint32_t width,
                               const int32_t* columnOffsets) {
  // Returns how many pixels it wrote, always a multiple of eight, and the caller copies the rest.
  // The streaming form needs out to be 32-byte aligned, which the streaming caller checks first.
  uint32_t i = 0;
  for (; i + 8 <= width; i += 8) {
    const int32_t* o = columnOffsets + i;
    __m256i v = _mm256_setr_epi32(
        static_cast<int>(LoadPixel(row + o[0])), static_cast<int>(LoadPixel(row + o[1])),
        static_cast<int>(LoadPixel(row + o[2])), static_cast<int>(LoadPixel(row + o[3])),
        static_cast<int>(LoadPixel(row + o[4])), static_cast<int>(LoadPixel(row + o[5])),
        static_cast<int>(LoadPixel(row + o[6])), static_cast<int>(LoadPixel(row + o[7])));
    if constexpr (kStream)
      _mm256_stream_si256(reinterpret_cast<__m256i*>(out + 4 * i), v);
    else
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), v);
  }
  return i;
}
#endif

void NearestKernel(const unsigned char* src, int64_t srcStep, unsigned char* dst, int64_t dstStep,
                   uint32_t width, uint32_t height, const int32_t* rowOffsets,
                   const int32_t* columnOffsets) {
  // row tracks the source row of the current destination row and moves by the difference of
  // consecutive row offsets, so offsets may step by any amount, including zero.
  const unsigned char* row = src + static_cast<int64_t>(rowOffsets[0]) * srcStep;
  const int64_t rowBytes = 4 * static_cast<int64_t>(width);
  // A destination row that reads the same source row as the one before is
  // the same bytes: copy it when the rows do not overlap.
  const bool rowsApart = dstStep >= rowBytes || -dstStep >= rowBytes;
#if KF_LEVEL >= 4
  int mode = 0;  // 0: groups of four; 1: eight at a time; 2: the same, streaming stores
  // The store width is chosen at run time. touched estimates the bytes read and written from the
  // destination pixel count and the spans of column and row offsets. Streaming is chosen only when
  // that estimate reaches the cache size, the cache query succeeds, dst is 4-byte aligned and the
  // line size is a nonzero multiple of 4.
  if (HasActiveFeatures(FeatureAVX2 | FeatureMPX)) {
    int32_t cacheSize = 0, lineSize = 0;
    int32_t cacheStatus = QueryCacheSize(&cacheSize);
    QueryCacheLineSize(&lineSize);
    uint32_t touched =
        4u *
        (width * height + static_cast<uint32_t>(columnOffsets[width - 1] - columnOffsets[0] + 1) *
                              static_cast<uint32_t>(rowOffsets[height - 1] - rowOffsets[0] + 1));
    if (cacheStatus != StatusOk || touched < static_cast<uint32_t>(cacheSize) ||
        (reinterpret_cast<uintptr_t>(dst) & 3) != 0 || (lineSize & 3) != 0 || lineSize == 0)
      mode = 1;
    else
      mode = 2;
    if (mode == 2) {
      for (uint32_t j = 0; j < height; ++j) {
        if (j > 0) row += static_cast<int64_t>(rowOffsets[j] - rowOffsets[j - 1]) * srcStep;
        unsigned char* out = dst + static_cast<int64_t>(j) * dstStep;
        uint32_t lead = 0;
        // Single pixels are written until out reaches a cache-line boundary. If that point is not
        // also 32-byte aligned, the rest of the row goes through CopyNearestRow.
        while (lead < width && (reinterpret_cast<uintptr_t>(out + 4 * lead) % lineSize) != 0) {
          StorePixel(out + 4 * lead, LoadPixel(row + columnOffsets[lead]));
          ++lead;
        }
        uint32_t done = lead;
        if ((reinterpret_cast<uintptr_t>(out + 4 * lead) & 31) == 0)
          done += WideNearestRun<true>(row, out + 4 * lead, width - lead, columnOffsets + lead);
        CopyNearestRow(row, out + 4 * done, width - done, columnOffsets + done);
      }
      // The fence orders the streaming stores before the function returns. This path never reuses
      // a previous destination row.
      _mm_sfence();
      return;
    }
  }
#endif
  for (uint32_t j = 0; j < height; ++j) {
    unsigned char* out = dst + static_cast<int64_t>(j) * dstStep;
    if (j > 0) {
      int32_t step = rowOffsets[j] - rowOffsets[j - 1];
      if (step == 0 && rowsApart) {
        __builtin_memcpy(out, out - dstStep, static_cast<size_t>(rowBytes));
        continue;
      }
      row += static_cast<int64_t>(step) * srcStep;
    }
#if KF_LEVEL >= 4
    if (mode == 1) {
      uint32_t done = WideNearestRun<false>(row, out, width, columnOffsets);
      CopyNearestRow(row, out + 4 * done, width - done, columnOffsets + done);
      continue;
    }
#endif
    CopyNearestRow(row, out, width, columnOffsets);
  }
}

EngineStatus NearestResizeDriver(const uint8_t* src, int64_t srcStep, uint8_t* dst, int64_t dstStep,
                                 int64_t x0, int64_t y0, int64_t width, int64_t height,
                                 const ResizeSpec& spec, void* workBuffer) {
  TileFrame f;
  // The tables start at the block's first 64-byte boundary (the work size
  // reserves 64 bytes for it), so their int32 entries are aligned.
  BeginTileFrame(spec, x0, y0, width, height, AlignUp<void>(workBuffer, 64), 1, f);
  // The kernel gets the frame's width and height and covers the whole tile; no border strips are
  // involved.
  NearestKernel(src, srcStep, dst, dstStep, static_cast<uint32_t>(f.width),
                static_cast<uint32_t>(f.height), f.rowOffsets, f.columnOffsets);
  return StatusOk;
}

}  // namespace

EngineStatus ResampleInitNearest(EngineSize srcSize, EngineSize dstSize, void* spec) {
  // Unlike the linear builder, no minimum source size is required beyond CheckBuilderSizes.
  if (!spec) return StatusNullPointer;
  EngineStatus status = CheckBuilderSizes(srcSize, dstSize);
  if (status != StatusOk) return status;
  return BuildNearestSpec(srcSize.width, srcSize.height, dstSize.width, dstSize.height, DataType8u,
                          ResizeSpecMagic, spec);
}

EngineStatus ResampleNearest4x8(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                EnginePoint dstOffset, EngineSize dstSize, const void* spec,
                                void* workBuffer) {
  const ResizeSpec* s = nullptr;
  // Border type 0 is passed because this call takes no border argument.
  EngineStatus status = CheckResizeCall({MethodNearest, false, false}, 0, src, dst, spec,
                                        workBuffer, dstOffset, dstSize, &s);
  if (status != StatusOk) return status;
  status = NearestResizeDriver(src, srcStep, dst, dstStep, dstOffset.x, dstOffset.y, dstSize.width,
                               dstSize.height, *s, workBuffer);
  return ResizeCallResult(status, *s, dstSize);
}

KF_LEVEL_END
