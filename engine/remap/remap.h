// The remap facility's level-independent surface: the cell and row
// signatures, the coordinates of a cell in a level's kernel table, the pure
// argument check of RemapImage4x8 and the test-only table accessor.
//
// A cell fills a whole destination region from two coordinate maps; a row
// function fills one destination row and is called by a row-loop cell (see
// remap_cell.h). Pointers are untyped here so that one table holds cells of
// every pixel type; each cell knows its own sample and map element types
// (remap_types.h).
#ifndef KF_ENGINE_REMAP_REMAP_H
#define KF_ENGINE_REMAP_REMAP_H

#include <cstdint>

#include "engine/engine.h"

namespace kf {

// Bit 31 of the interpolation code: the smooth-edge group.
constexpr uint32_t RemapSmoothEdge = 0x80000000u;

// src, srcStep, dst, dstStep, xMap, xMapStep, yMap, yMapStep, dstWidth,
// dstHeight, roiXmin, roiYmin, roiXmax, roiYmax (inclusive), source width - 1,
// source height - 1. Steps are byte counts. Returns nothing, checks nothing.
using RemapKernelFn = void (*)(const void* src, int32_t srcStep, void* dst, int32_t dstStep,
                               const void* xMap, int32_t xMapStep, const void* yMap,
                               int32_t yMapStep, int32_t dstWidth, int32_t dstHeight,
                               int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,
                               int32_t roiYmax, int32_t srcXmax, int32_t srcYmax);

// One destination row: src, srcStep, dstRow, xMapRow, yMapRow, width, roiXmin,
// roiYmin, roiXmax, roiYmax, srcXmax, srcYmax. Row functions may take typed
// pointers; the row loops of remap_cell.h cast to whatever they take.
using RemapRowFn = void (*)(const void* src, int32_t srcStep, void* dstRow, const void* xMapRow,
                            const void* yMapRow, int32_t width, int32_t roiXmin,
                            int32_t roiYmin, int32_t roiXmax, int32_t roiYmax, int32_t srcXmax,
                            int32_t srcYmax);
// The stride form adds the samples per pixel and the samples to compute
// (C1: 1, 1; C3: 3, 3; C4: 4, 4; AC4: 4, 3), so one row serves every layout.
using RemapRowStrideFn = void (*)(const void* src, int32_t srcStep, void* dstRow,
                                  const void* xMapRow, const void* yMapRow, int32_t width,
                                  int32_t roiXmin, int32_t roiYmin, int32_t roiXmax,
                                  int32_t roiYmax, int32_t srcXmax, int32_t srcYmax,
                                  int32_t pixelStride, int32_t channels);

// Table columns: the method, in code order 1, 2, 4, 6, 16.
enum RemapColumn : int {
  RemapColumnNearest = 0,
  RemapColumnLinear = 1,
  RemapColumnCubic = 2,
  RemapColumnCatmullRom = 3,
  RemapColumnLanczos = 4,
  RemapColumnCount = 5,
};

// Edge groups, in table order.
enum RemapGroup : int {
  RemapGroupSmooth = 0,
  RemapGroupNormal = 1,
  RemapGroupCount = 2,
};

// The 30 rows of a group: ten runs of pixel type and layout, each closed by
// a null row.
enum RemapRow : int {
  RemapRow8uC1 = 0, RemapRow8uC3, RemapRow8uAC4, RemapRowNull3,
  RemapRow32fC1, RemapRow32fC3, RemapRow32fAC4, RemapRowNull7,
  RemapRow8uC4, RemapRowNull9,
  RemapRow32fC4, RemapRowNull11,
  RemapRow16uC1, RemapRow16uC3, RemapRow16uAC4, RemapRowNull15,
  RemapRow16uC4, RemapRowNull17,
  RemapRow64fC1, RemapRow64fC3, RemapRow64fAC4, RemapRowNull21,
  RemapRow64fC4, RemapRowNull23,
  RemapRow16sC1, RemapRow16sC3, RemapRow16sAC4, RemapRowNull27,
  RemapRow16sC4, RemapRowNull29,
  RemapRowCount = 30,
};

struct RemapLevelTable {
  RemapKernelFn cell[RemapGroupCount][RemapRowCount][RemapColumnCount];
};

// Every level's table (engine/remap/remap_table.lv.cpp).
namespace l0 { extern const RemapLevelTable RemapKernelTable; }
namespace l1 { extern const RemapLevelTable RemapKernelTable; }
namespace l2 { extern const RemapLevelTable RemapKernelTable; }
namespace l3 { extern const RemapLevelTable RemapKernelTable; }
namespace l4 { extern const RemapLevelTable RemapKernelTable; }
namespace l5 { extern const RemapLevelTable RemapKernelTable; }

// For tests, benches and the fuzzer only: level 0..5's table (not part of
// engine.h). Calling a cell of a level the processor lacks is the caller's
// fault.
const RemapLevelTable& RemapKernelTableForTesting(int level);

// The sixteen arguments of one cell call.
struct RemapCellArgs {
  const void* src;
  int32_t srcStep;
  void* dst;
  int32_t dstStep;
  const void* xMap;
  int32_t xMapStep;
  const void* yMap;
  int32_t yMapStep;
  int32_t dstWidth;
  int32_t dstHeight;
  int32_t roiXmin;
  int32_t roiYmin;
  int32_t roiXmax;
  int32_t roiYmax;
  int32_t srcXmax;
  int32_t srcYmax;
};

inline void CallRemapCell(RemapKernelFn cell, const RemapCellArgs& a) {
  cell(a.src, a.srcStep, a.dst, a.dstStep, a.xMap, a.xMapStep, a.yMap, a.yMapStep, a.dstWidth,
       a.dstHeight, a.roiXmin, a.roiYmin, a.roiXmax, a.roiYmax, a.srcXmax, a.srcYmax);
}

// What RemapImage4x8 decides before it touches memory: the status of its
// checks and, when that is StatusOk, the cell (group, row 8u C4, column) and
// its arguments after the ROI cut and the lowering. StatusRoiOutside and
// errors leave group, column and args unset. The same at every level.
struct RemapSelection {
  EngineStatus status;
  int group;
  int row;
  int column;
  int32_t method;  // the code after lowering, bit 31 cleared
  RemapCellArgs args;
};

RemapSelection RemapSelect(const uint8_t* src, EngineSize srcSize, int32_t srcStep,
                           EngineRect srcRoi, const float* xMap, int32_t xMapStep,
                           const float* yMap, int32_t yMapStep, uint8_t* dst, int32_t dstStep,
                           EngineSize dstRoiSize, int32_t interpolation);

}  // namespace kf

#endif  // KF_ENGINE_REMAP_REMAP_H
