// The argument checks, ROI cut and method lowering of RemapImage4x8, kept
// free of memory access so that the tests and the fuzzer can see what the
// entry point decides; and the test-only table accessor.
#include "engine/core/status.h"
#include "engine/remap/remap.h"

namespace kf {

// Runs its checks in a fixed order (null pointers, sizes, method, steps, ROI start) and returns at
// the first failure, so one call reports one status even when several arguments are bad.
RemapSelection RemapSelect(const uint8_t* src, EngineSize srcSize, int32_t srcStep,
                           EngineRect srcRoi, const float* xMap, int32_t xMapStep,
                           const float* yMap, int32_t yMapStep, uint8_t* dst, int32_t dstStep,
                           EngineSize dstRoiSize, int32_t interpolation) {
  // On failure group, row and column stay -1 and args stay zeroed, so a failed selection names no
  // table cell.
  RemapSelection s{};
  s.group = -1;
  s.row = -1;
  s.column = -1;
  if (src == nullptr || dst == nullptr || xMap == nullptr || yMap == nullptr) {
    s.status = StatusNullPointer;
    return s;
  }
  if (srcSize.width <= 0 || srcSize.height <= 0 || srcRoi.x < 0 || srcRoi.y < 0 ||
      srcRoi.width <= 0 || srcRoi.height <= 0 || dstRoiSize.width <= 0 ||
      dstRoiSize.height <= 0) {
    s.status = StatusSizeError;
    return s;
  }
  // The smooth-edge bit is stripped before the method is checked: RemapSmoothEdge | 6 gives smooth
  // true and method 6.
  const uint32_t code = static_cast<uint32_t>(interpolation);
  const bool smooth = (code & RemapSmoothEdge) != 0;
  int32_t method = static_cast<int32_t>(code & ~RemapSmoothEdge);
  if (method != 1 && method != 2 && method != 4 && method != 6 && method != 16) {
    s.status = StatusInterpolationError;
    return s;
  }
  if (srcStep <= 0 || dstStep <= 0 || xMapStep <= 0 || yMapStep <= 0) {
    s.status = StatusStepError;
    return s;
  }
  // A ROI that starts inside the source but runs past its edge is cut below rather than rejected.
  if (srcRoi.x >= srcSize.width || srcRoi.y >= srcSize.height) {
    s.status = StatusRoiOutside;
    return s;
  }
  // The cut works on our copy; the caller's rectangle is never written.
  const int32_t cutWidth =
      srcRoi.width < srcSize.width - srcRoi.x ? srcRoi.width : srcSize.width - srcRoi.x;
  // Cut example: source width 100, srcRoi.x 90, width 20 gives cutWidth 10, so roiXmax is 99, the
  // last source column.
  const int32_t cutHeight =
      srcRoi.height < srcSize.height - srcRoi.y ? srcRoi.height : srcSize.height - srcRoi.y;

  // Lowered by the whole source, never by the ROI.
  const int32_t w = srcSize.width, h = srcSize.height;
  // Each step can feed the next: 16 on a 3x8 source becomes 4, then 2; any side of 1 forces method
  // 1.
  if (method == 16 && (w < 6 || h < 6)) method = 4;
  if ((method == 4 || method == 6) && (w < 4 || h < 4)) method = 2;
  if (w == 1 || h == 1) method = 1;

  s.status = StatusOk;
  s.method = method;
  s.group = smooth ? RemapGroupSmooth : RemapGroupNormal;
  s.row = RemapRow8uC4;
  // Column is method / 2 except for 16: 1 maps to 0, 2 to 1, 4 to 2 and 6 to 3.
  s.column = method == 16 ? RemapColumnLanczos : method / 2;
  s.args = RemapCellArgs{src,
                         srcStep,
                         dst,
                         dstStep,
                         xMap,
                         xMapStep,
                         yMap,
                         yMapStep,
                         dstRoiSize.width,
                         dstRoiSize.height,
                         srcRoi.x,
                         srcRoi.y,
                         srcRoi.x + cutWidth - 1,
                         srcRoi.y + cutHeight - 1,
                         w - 1,
                         h - 1};
  return s;
}

// Any level other than 1 to 5 gets level 0's table.
const RemapLevelTable& RemapKernelTableForTesting(int level) {
  switch (level) {
    case 1: return l1::RemapKernelTable;
    case 2: return l2::RemapKernelTable;
    case 3: return l3::RemapKernelTable;
    case 4: return l4::RemapKernelTable;
    case 5: return l5::RemapKernelTable;
    default: return l0::RemapKernelTable;
  }
}

}  // namespace kf
