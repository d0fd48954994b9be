// The super-sampling spec: the record and, per axis, coverage tables over
// one period of the reduced size ratio (source index within the period and
// the covered fraction of that pixel, `taps` entries per destination
// position). All table arithmetic is scalar double precision at every level.
#include <emmintrin.h>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/resize/resize_frame.h"
#include "engine/resize/resize_spec.h"
#include "engine/resize/super.h"

KF_LEVEL_BEGIN

namespace {

inline float CoverageWeight(double v) { return v > 1e-7 ? static_cast<float>(v) : 0.0f; }

inline uint32_t TruncateToUint32(double v) {
  // v = i * q lies below srcPeriod < 2^31.
  return static_cast<uint32_t>(_mm_cvttsd_si32(_mm_set_sd(v)));
}

}  // namespace

// Positions are filled one after another; a position's first pixel comes
// from i * q while the weights come from a running subtraction, exactly so.
void BuildSuperAxisTables(uint32_t srcPeriod, uint32_t dstPeriod, uint32_t taps,
                          int32_t* indexTable, float* weightTable) {
  const double q = static_cast<double>(srcPeriod) / static_cast<double>(dstPeriod);
  double carry = 1.0;
  uint32_t n = 0;
  auto append = [&](uint32_t index, double weight) {
    indexTable[n] = static_cast<int32_t>(index);
    weightTable[n] = CoverageWeight(weight);
    ++n;
  };
  for (uint32_t i = 0; i < dstPeriod; ++i) {
    const uint32_t first = TruncateToUint32(static_cast<double>(i) * q);
    append(first, carry);
    double rest = q - carry;
    uint32_t k = 1;
    bool shortPosition = false;
    while (k < taps - 1) {
      if (rest < 1.0) {
        shortPosition = true;
        break;
      }
      append(first + k, 1.0);
      rest -= 1.0;
      ++k;
    }
    if (i == dstPeriod - 1 && first + k >= srcPeriod) {
      append(srcPeriod - 1, 0.0);
      break;
    }
    append(first + k, rest);
    if (shortPosition) append(first + k, 0.0);
    carry = 1.0 - rest;
  }
}

EngineStatus BuildSuperSpec(EngineSize64 src, EngineSize64 dst, int32_t dataType, int32_t magic,
                            void* specBuffer) {
  ResizeSpec* spec = SpecRecord(specBuffer);
  ClearSpecHeader(spec);
  spec->magic = magic;
  spec->dataType = dataType;
  spec->srcWidth = src.width;
  spec->srcHeight = src.height;
  spec->dstWidth = dst.width;
  spec->dstHeight = dst.height;
  spec->workType = dataType == DataType64f ? DataType64f : DataType32f;
  spec->method = MethodSuper;
  spec->weightFormat = WeightFormatFloat;

  SetAxisLengths(spec->axisY, src.height, dst.height);
  SetAxisLengths(spec->axisX, src.width, dst.width);
  const uint32_t sPY = static_cast<uint32_t>(spec->axisY.srcPeriod);
  const uint32_t dPY = static_cast<uint32_t>(spec->axisY.dstPeriod);
  const uint32_t sPX = static_cast<uint32_t>(spec->axisX.srcPeriod);
  const uint32_t dPX = static_cast<uint32_t>(spec->axisX.dstPeriod);
  const uint32_t tapsY = SuperTaps(sPY, dPY), tapsX = SuperTaps(sPX, dPX);
  const int64_t nY = static_cast<int64_t>(dPY) * tapsY, nX = static_cast<int64_t>(dPX) * tapsX;

  int32_t* yIndex = reinterpret_cast<int32_t*>(spec + 1);
  int32_t* xIndex = yIndex + nY;
  float* yWeights = AlignUp<float>(xIndex + nX, 32);
  float* xWeights = AlignUp<float>(yWeights + nY, 32);
  spec->axisY.indexTable = yIndex;
  spec->axisY.floatWeights = yWeights;
  spec->axisX.indexTable = xIndex;
  spec->axisX.floatWeights = xWeights;

  if (src.height == dst.height) {
    yIndex[0] = 0;
    yWeights[0] = 1.0f;
  } else {
    BuildSuperAxisTables(sPY, dPY, tapsY, yIndex, yWeights);
  }
  if (src.width == dst.width) {
    xIndex[0] = 0;
    xWeights[0] = 1.0f;
  } else {
    BuildSuperAxisTables(sPX, dPX, tapsX, xIndex, xWeights);
  }
  return StatusOk;
}

EngineStatus ResampleInitSuper(EngineSize srcSize, EngineSize dstSize, void* spec) {
  if (!spec) return StatusNullPointer;
  EngineStatus st = CheckBuilderSizes(srcSize, dstSize);
  if (st != StatusOk) return st;
  if (dstSize.width > srcSize.width || dstSize.height > srcSize.height) return StatusSizeError;
  return BuildSuperSpec({srcSize.width, srcSize.height}, {dstSize.width, dstSize.height},
                        DataType8u, ResizeSpecMagic, spec);
}

KF_LEVEL_END
