// RemapImage4x8 of this level: the shared checks (RemapSelect), then one
// call of the 8u C4 cell of this level's own table.
#include "engine/core/level.h"
#include "engine/core/levels.h"
#include "engine/core/status.h"
#include "engine/remap/remap.h"

KF_LEVEL_BEGIN

EngineStatus RemapImage4x8(const uint8_t* src, EngineSize srcSize, int32_t srcStep,
                           EngineRect srcRoi, const float* xMap, int32_t xMapStep,
                           const float* yMap, int32_t yMapStep, uint8_t* dst, int32_t dstStep,
                           EngineSize dstRoiSize, int32_t interpolation) {
  const RemapSelection s = RemapSelect(src, srcSize, srcStep, srcRoi, xMap, xMapStep, yMap,
                                       yMapStep, dst, dstStep, dstRoiSize, interpolation);
  if (s.status != StatusOk) return s.status;
  // Never null: the table's own source asserts every 8u C4 cell at compile
  // time. The call is written out here and not left to the shared inline
  // CallRemapCell: an out-of-line copy of it built with this level's flags
  // could be the one the linker keeps for every level.
  const RemapCellArgs& a = s.args;
  RemapKernelTable.cell[s.group][s.row][s.column](
      a.src, a.srcStep, a.dst, a.dstStep, a.xMap, a.xMapStep, a.yMap, a.yMapStep, a.dstWidth,
      a.dstHeight, a.roiXmin, a.roiYmin, a.roiXmax, a.roiYmax, a.srcXmax, a.srcYmax);
  return StatusOk;
}

KF_LEVEL_END
