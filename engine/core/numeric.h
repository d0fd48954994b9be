// Numeric and processor routines shared by every filter and level.
//
// FloorDouble, CeilDouble and FloorFloat exist once per processor level
// (kf::l0 ... kf::l5) and give identical results at every level and under
// every MXCSR rounding mode; level code calls its own level's copy simply as
// FloorDouble(x). Everything else here is level-independent baseline code.
#ifndef KF_ENGINE_CORE_NUMERIC_H
#define KF_ENGINE_CORE_NUMERIC_H

#include <cstdint>

#define KF_NUMERIC_LEVEL_DECLS     \
  double FloorDouble(double x);    \
  double CeilDouble(double x);     \
  float FloorFloat(float x);

namespace kf {
namespace l0 { KF_NUMERIC_LEVEL_DECLS }
namespace l1 { KF_NUMERIC_LEVEL_DECLS }
namespace l2 { KF_NUMERIC_LEVEL_DECLS }
namespace l3 { KF_NUMERIC_LEVEL_DECLS }
namespace l4 { KF_NUMERIC_LEVEL_DECLS }
namespace l5 { KF_NUMERIC_LEVEL_DECLS }

// ---- Floating-point control --------------------------------------------
uint32_t GetMxcsr();
// Loads (previous & ~mask) | (value & mask); returns the previous MXCSR.
uint32_t SetMxcsrBits(uint32_t value, uint32_t mask);
uint16_t GetX87Control();
// Loads (previous & ~mask) | (value & mask); returns the previous word.
uint16_t SetX87ControlBits(uint16_t value, uint16_t mask);

// The weight builders' discipline: flush-to-zero on and underflow masked
// while weights are computed; EndFlushToZero gives the flush-to-zero bit,
// the underflow mask and the underflow flag back their earlier state and
// leaves every other flag raised meanwhile as it is.
uint32_t BeginFlushToZero();  // returns the MXCSR to hand to EndFlushToZero
void EndFlushToZero(uint32_t saved);

uint32_t ResetMxcsr();
uint32_t SetMxcsrRounding(uint32_t rounding);
void SetMxcsr(uint32_t value);
int32_t HasDenormalsAreZero();
uint16_t GetX87Status();
uint16_t GetAndClearX87Status();
uint16_t SetX87ControlBitsIfChanged(uint16_t value, uint16_t mask);
void SetX87Control(uint16_t value);
uint32_t SetX87ControlFlags(uint32_t value, uint32_t mask);
uint32_t GetX87StatusFlags();
uint32_t ClearX87StatusFlags();
// Translation between the x87 control word and the processor-neutral flags.
uint32_t X87ControlToFlags(uint16_t control);
uint16_t X87FlagsToControl(uint32_t flags);
uint32_t X87StatusToFlags(uint16_t status);

int32_t IsNanDouble(double x);
int32_t IsFiniteDouble(double x);

// ---- Processor identification --------------------------------------------
// Every identification query of the engine goes through these, and through
// the process's CpuProbe (engine/core/cpu.h), which tests can replace.
void RunCpuid(int32_t out[4], int32_t leaf, int32_t subleaf);
int32_t HasCpuid();
int32_t QueryMaxCpuidLeaf();
int32_t CheckCpuVendor();
int32_t IsAvxStateEnabled();
int32_t IsAvx512StateEnabled();

int32_t HasTsc();
int32_t HasMmx();
int32_t HasSse();
int32_t HasSse2();
int32_t HasSse3();
int32_t HasSsse3();
int32_t HasSse41();
int32_t HasSse42();
int32_t HasMovbe();
int32_t HasHyperThreading();
int32_t HasLongMode();
int32_t QueryCoresPerPackage();

struct CpuInfo {
  int32_t family;
  int32_t stepping;
  int32_t model;
  int32_t processorType;
  int32_t featureEdx;
  int32_t leaf2Eax;
  int32_t leaf2Edx;
  int32_t hasMmx;
  int32_t unused;  // left as the caller had it
  int32_t hasSse;
  int32_t hasSse2;
  int32_t hasHyperThreading;
  int32_t hasSse3;
  int32_t hasLongMode;
  int32_t hasSsse3;
  int32_t coresPerPackage;
  int32_t hasSse41;
  int32_t hasSse42;
  int32_t extendedFamily;
  int32_t extendedModel;
  int32_t hasMovbe;
  int32_t hasAvx;
  int32_t hasOsxsave;
};
void FillCpuInfo(CpuInfo* info);

uint64_t ReadTsc();
uint64_t ReadTscAfterCpuid();
uint64_t ReadTscBeforeCpuid();
uint64_t ReadTscpAfterCpuid();
uint64_t ReadTscpBeforeCpuid();

// ---- Cache size ----------------------------------------------------------
struct CacheDescriptor {
  uint32_t key;  // low byte: a leaf-2 descriptor; 0 ends the table
  int32_t size;  // bytes
};
extern const CacheDescriptor CacheDescriptorTable[];

// Size in bytes of the largest data or unified cache; status 0, 36 (no
// usable identification or not the vendor whose cache leaves we read) with
// -1, or 37 (nothing usable) with 0. The first call decides for the process.
int32_t QueryCacheSize(int32_t* size);
void QueryCacheLineSize(int32_t* lineSize);
int32_t CacheSizeFromDescriptors(const CacheDescriptor* table);

}  // namespace kf

#undef KF_NUMERIC_LEVEL_DECLS

#endif  // KF_ENGINE_CORE_NUMERIC_H
