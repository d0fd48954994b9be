// Engine status codes: 0 success, positive warning, negative error.
#ifndef KF_ENGINE_CORE_STATUS_H
#define KF_ENGINE_CORE_STATUS_H

#include <cstdint>

namespace kf {

// An unnamed enumeration with int32_t as its underlying type, so each constant converts implicitly
// to EngineStatus and equals the literal codes that other headers list, such as 36 and 37 from
// QueryCacheSize or -8, -6, -13 and -11 from ResampleWholePictureTile. Values are sparse and not
// in order, and the warp group mixes warnings with errors. AlphaCompose4x8 returns
// StatusNullPointer, StatusSizeError, StatusAlphaTypeError or StatusOk.
enum : int32_t {
  StatusOk = 0,
  StatusNothingToDo = 1,
  StatusInfiniteArgument = 19,
  StatusCpuVendorMismatch = 20,
  StatusRoiOutside = 29,
  StatusCpuNotSupported = 36,
  StatusUnknownCache = 37,
  StatusAntialiasIgnored = 46,
  StatusTileTruncated = 48,
  StatusFeatureNotSupported = 49,
  StatusUnknownFeatureBits = 50,
  StatusFeatureSetIncomplete = 51,
  StatusSizeError = -6,
  StatusNullPointer = -8,
  StatusOffsetError = -11,
  StatusStepError = -16,
  StatusContextMismatch = -13,
  StatusUnsupportedMode = -14,
  StatusInterpolationError = -23,
  StatusAlphaTypeError = -50,
  StatusChannelCountError = -53,
  StatusBorderError = -225,
  StatusSizeOverflow = -232,
  // Warp geometry and set-up.
  StatusQuadAdjusted = 28,
  StatusNoOverlap = 30,
  StatusQuadNotConvex = -4,
  StatusQuadDegenerate = -5,
  StatusCoefficientError = -56,
  StatusRectError = -57,
  StatusQuadError = -58,
  StatusDataTypeError = -59,
  StatusDirectionError = -231,
  StatusFlagError = -233,
};

}  // namespace kf

#endif  // KF_ENGINE_CORE_STATUS_H
