// The resize spec record shared by every resize filter of the engine.
//
// A spec builder writes the record at the first 64-byte boundary of the
// caller's block, followed by the tables of both axes; the header holds
// absolute pointers into those tables, so a built spec is never moved.
// Only types and constants live here: the helpers that level code uses are
// in engine/resize/resize_frame.h, inside each level's namespace.
#ifndef KF_ENGINE_RESIZE_RESIZE_SPEC_H
#define KF_ENGINE_RESIZE_RESIZE_SPEC_H

#include <cstddef>
#include <cstdint>

namespace kf {

inline constexpr int32_t ResizeSpecMagic = 0x4B617389;

// Interpolation codes of the queries and the spec's `method`.
enum : int32_t {
  MethodNearest = 1,
  MethodLinear = 2,
  MethodCubic = 6,
  MethodSuper = 8,
  MethodLanczos = 16,
};

// Engine data-type codes (`workType`, `dataType`).
enum : int32_t {
  DataType8u = 1,
  DataType16s = 7,
  DataType32f = 13,
  DataType64f = 19,
};

// `weightFormat` of a spec.
enum : int32_t {
  WeightFormatFixed16 = 1,
  WeightFormatFloat = 2,
};

// Border type bits of the resize calls.
enum : uint32_t {
  BorderReplicate = 0x1,
  BorderInMemTop = 0x10,
  BorderInMemBottom = 0x20,
  BorderInMemLeft = 0x40,
  BorderInMemRight = 0x80,
  BorderInMem = 0xF0,
};

struct ResizeAxis {
  int32_t srcLen;
  int32_t dstLen;
  int32_t srcPeriod;
  int32_t dstPeriod;
  int32_t* indexTable;
  float* floatWeights;
  float* floatWeightsAlt;
  int16_t* fixedWeights;
  void* auxTable;
  int32_t lowBorderCount;
  int32_t highBorderCount;
};

struct ResizeSpec {
  int32_t magic;
  int32_t workType;
  int32_t method;
  int32_t radiusX;
  int32_t radiusY;
  int32_t antialias;
  int32_t borderLeft;
  int32_t borderTop;
  int32_t borderRight;
  int32_t borderBottom;
  ResizeAxis axisY;
  ResizeAxis axisX;
  int32_t weightFormat;
  int64_t srcWidth;
  int64_t srcHeight;
  int64_t dstWidth;
  int64_t dstHeight;
  int32_t dataType;
  float cubicB;
  float cubicC;
  void* initBuffer;
  int32_t lobes;
};

// The spec sizes the queries report reserve 368 bytes for the alignment
// slack (at most 63 bytes) and the header; the tables come after.
inline constexpr int64_t ResizeSpecAlignment = 64;
inline constexpr int64_t ResizeSpecReserve = 368;
static_assert(sizeof(ResizeSpec) + ResizeSpecAlignment - 1 <= ResizeSpecReserve,
              "the header must fit the reserve of the size query");
static_assert(sizeof(ResizeSpec) % 8 == 0, "tables follow the header 8-aligned");

}  // namespace kf

#endif  // KF_ENGINE_RESIZE_RESIZE_SPEC_H
