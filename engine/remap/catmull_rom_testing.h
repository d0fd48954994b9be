// For tests only: each level's Catmull-Rom tap clamping and block helpers as
// function pointers (they are inline in the level sources that use them).
#ifndef KF_ENGINE_REMAP_CATMULL_ROM_TESTING_H
#define KF_ENGINE_REMAP_CATMULL_ROM_TESTING_H

#include <cstdint>

namespace kf {

// Each level namespace below defines one constant instance of this table. Tests reach that level's
// inline helpers only through these pointers, so a test must check a block pointer for null before
// calling it.
struct CatmullRomHelpers {
  // Fills the caller's four-element taps array with the tap indices for coordinate x along an axis
  // bounded by n.
  void (*clampTapIndices4)(double x, int32_t n, int32_t taps[4]);
  // Contiguous blocks: level 0 only, null elsewhere.
  void (*block8u)(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, float, float);
  void (*block16u)(const uint16_t*, int32_t, int32_t, uint16_t*, int32_t, float, float);
  void (*block16s)(const int16_t*, int32_t, int32_t, int16_t*, int32_t, float, float);
  void (*block32f)(const float*, int32_t, int32_t, float*, int32_t, float, float);
  // Only the 64f helpers take their two fractions as double; the other four types take float.
  void (*block64f)(const double*, int32_t, int32_t, double*, int32_t, double, double);
  // Each clamped form takes the block arguments plus two const int32 arrays passed after the
  // fractions.
  void (*clamped8u)(const uint8_t*, int32_t, int32_t, uint8_t*, int32_t, float, float,
                    const int32_t*, const int32_t*);
  void (*clamped16u)(const uint16_t*, int32_t, int32_t, uint16_t*, int32_t, float, float,
                     const int32_t*, const int32_t*);
  void (*clamped16s)(const int16_t*, int32_t, int32_t, int16_t*, int32_t, float, float,
                     const int32_t*, const int32_t*);
  void (*clamped32f)(const float*, int32_t, int32_t, float*, int32_t, float, float,
                     const int32_t*, const int32_t*);
  void (*clamped64f)(const double*, int32_t, int32_t, double*, int32_t, double, double,
                     const int32_t*, const int32_t*);
};

namespace l0 { extern const CatmullRomHelpers CatmullRomHelpersForTesting; }
namespace l1 { extern const CatmullRomHelpers CatmullRomHelpersForTesting; }
namespace l2 { extern const CatmullRomHelpers CatmullRomHelpersForTesting; }
namespace l3 { extern const CatmullRomHelpers CatmullRomHelpersForTesting; }
namespace l4 { extern const CatmullRomHelpers CatmullRomHelpersForTesting; }
namespace l5 { extern const CatmullRomHelpers CatmullRomHelpersForTesting; }

// Levels 0 to 4 select their own namespace's table. Any other value, negative or above 5 included,
// falls through to level 5, so an out-of-range level quietly tests level 5. The returned reference
// is to a namespace-scope constant and stays valid for the whole program.
inline const CatmullRomHelpers& CatmullRomHelpersOfLevel(int level) {
  switch (level) {
    case 0: return l0::CatmullRomHelpersForTesting;
    case 1: return l1::CatmullRomHelpersForTesting;
    case 2: return l2::CatmullRomHelpersForTesting;
    case 3: return l3::CatmullRomHelpersForTesting;
    case 4: return l4::CatmullRomHelpersForTesting;
    default: return l5::CatmullRomHelpersForTesting;
  }
}

}  // namespace kf

#endif  // KF_ENGINE_REMAP_CATMULL_ROM_TESTING_H
