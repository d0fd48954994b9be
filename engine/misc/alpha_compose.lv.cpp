// AlphaCompose4x8: twelve Porter-Duff operations on two 8-bit four-channel
// images with one constant alpha each. Every byte (the fourth included) is
// composed by the same formula from the bytes at its position.
//
// The two level groups keep their own arithmetic, and their results differ
// by at most one for over, in, out, atop and xor:
// - levels 0 and 1 compute in single precision with reciprocal constants
//   and the processor's round-to-nearest conversion;
// - levels 2 to 5 compute in 16-bit integer lanes with rounding divisions
//   by 255 and 65025 made of multiplications, additions and shifts (16-byte
//   vectors at levels 2 and 3, 32-byte vectors at levels 4 and 5).
// Each block is loaded whole before it is stored, so a destination that is
// the very same image as a source gives the bytes of a separate one.
#include <immintrin.h>

#include <cstdint>

#include "engine/core/level.h"
#include "engine/core/status.h"
#include "engine/misc/alpha_compose.h"

KF_LEVEL_BEGIN

namespace {

// Row pointer r of an image; offsets in 64 bits so that no product of row
// and step wraps.
inline const uint8_t* RowAt(const uint8_t* base, int32_t step, int64_t r) {
  return base + r * static_cast<int64_t>(step);
}

#if KF_LEVEL >= 2

#if KF_LEVEL >= 4
using V = __m256i;
constexpr int64_t kW = 32;
inline V Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
inline void Store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
inline V Zero() { return _mm256_setzero_si256(); }
inline V Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
inline V Lo8(V v) { return _mm256_unpacklo_epi8(v, Zero()); }
inline V Hi8(V v) { return _mm256_unpackhi_epi8(v, Zero()); }
inline V Pack(V lo, V hi) { return _mm256_packus_epi16(lo, hi); }
inline V Add(V a, V b) { return _mm256_add_epi16(a, b); }
inline V Sub(V a, V b) { return _mm256_sub_epi16(a, b); }
inline V AddS(V a, V b) { return _mm256_adds_epu16(a, b); }
inline V SubS(V a, V b) { return _mm256_subs_epu16(a, b); }
inline V MulLo(V a, V b) { return _mm256_mullo_epi16(a, b); }
inline V MulHi(V a, V b) { return _mm256_mulhi_epu16(a, b); }
inline V Shr(V a, int n) { return _mm256_srli_epi16(a, n); }
inline V Shl(V a, int n) { return _mm256_slli_epi16(a, n); }
inline V GtS(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
inline V And(V a, V b) { return _mm256_and_si256(a, b); }
inline V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
inline V AddSat8(V a, V b) { return _mm256_adds_epu8(a, b); }
#else
using V = __m128i;
constexpr int64_t kW = 16;
inline V Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void Store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
inline V Zero() { return _mm_setzero_si128(); }
inline V Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline V Lo8(V v) { return _mm_unpacklo_epi8(v, Zero()); }
inline V Hi8(V v) { return _mm_unpackhi_epi8(v, Zero()); }
inline V Pack(V lo, V hi) { return _mm_packus_epi16(lo, hi); }
inline V Add(V a, V b) { return _mm_add_epi16(a, b); }
inline V Sub(V a, V b) { return _mm_sub_epi16(a, b); }
inline V AddS(V a, V b) { return _mm_adds_epu16(a, b); }
inline V SubS(V a, V b) { return _mm_subs_epu16(a, b); }
inline V MulLo(V a, V b) { return _mm_mullo_epi16(a, b); }
inline V MulHi(V a, V b) { return _mm_mulhi_epu16(a, b); }
inline V Shr(V a, int n) { return _mm_srli_epi16(a, n); }
inline V Shl(V a, int n) { return _mm_slli_epi16(a, n); }
inline V GtS(V a, V b) { return _mm_cmpgt_epi16(a, b); }
inline V And(V a, V b) { return _mm_and_si128(a, b); }
inline V Xor(V a, V b) { return _mm_xor_si128(a, b); }
inline V AddSat8(V a, V b) { return _mm_adds_epu8(a, b); }
#endif

// A value up to 255 x 65025 as high and low 16-bit halves.
struct Wide {
  V hi, lo;
};
inline Wide Product(V x, V c) { return {MulHi(x, c), MulLo(x, c)}; }
// Half-by-half sum; the carry out of the low halves goes into the high half.
inline Wide Sum(Wide p, Wide q) {
  const V lo = Add(p.lo, q.lo);
  const V sign = Set16(-32768);
  const V carry = GtS(Xor(p.lo, sign), Xor(lo, sign));  // -1 where lo < p.lo unsigned
  return {Sub(Add(p.hi, q.hi), carry), lo};
}

// round(t / 255) for 0 <= t <= 65025.
inline V Div255Round(V t) {
  const V u = Add(t, Set16(128));
  return Shr(Add(u, Shr(u, 8)), 8);
}
// min(255, round((p + q) / 255)) for p, q <= 65025, in saturating steps.
inline V Div255RoundSat(V p, V q) {
  V u = AddS(p, q);
  u = AddS(u, Set16(128));
  u = AddS(u, Shr(u, 8));
  return Shr(u, 8);
}
// round(y c / 255) for a widened byte y and a 16-bit constant c, from the
// halves of 257 y c.
inline V Div255Wide(V y, V c) {
  const V f = Add(Shl(y, 8), y);
  const V lo = MulLo(f, c);
  V q = Add(MulHi(f, c), Shr(lo, 15));
  q = Sub(q, GtS(lo, Add(q, lo)));
  return q;
}
// The 16-bit approximation of round(S / 65025): at most one away, not
// monotonic; kept as it is, the integer levels' defined result.
inline V Div65025Approx(Wide s) {
  V q = Add(s.hi, Shr(s.lo, 15));
  q = Sub(q, GtS(q, Set16(127)));
  V u = Add(Shl(And(q, Set16(127)), 9), Shr(s.lo, 7));
  u = SubS(u, q);
  const V v = Add(u, s.lo);
  return Sub(q, GtS(s.lo, v));
}

// Walks a row in vectors; the last partial vector goes through a zeroed
// buffer so that no byte outside the row is read or written.
template <class Body>
inline void RowWalk(const uint8_t* x, const uint8_t* y, uint8_t* d, int64_t n, Body body) {
  int64_t i = 0;
  for (; i + 2 * kW <= n; i += 2 * kW) {
    const V r0 = body(Load(x + i), Load(y + i));
    const V r1 = body(Load(x + i + kW), Load(y + i + kW));
    Store(d + i, r0);
    Store(d + i + kW, r1);
  }
  for (; i + kW <= n; i += kW) Store(d + i, body(Load(x + i), Load(y + i)));
  if (i < n) {
    alignas(32) uint8_t bx[kW] = {}, by[kW] = {}, bd[kW];
    const int64_t r = n - i;
    __builtin_memcpy(bx, x + i, static_cast<size_t>(r));
    __builtin_memcpy(by, y + i, static_cast<size_t>(r));
    Store(bd, body(Load(bx), Load(by)));
    __builtin_memcpy(d + i, bd, static_cast<size_t>(r));
  }
}

// Applies a 16-bit lane formula f(x16, y16) to both halves of a byte vector.
template <class F>
inline V Lanes(V x, V y, F f) {
  return Pack(f(Lo8(x), Lo8(y)), f(Hi8(x), Hi8(y)));
}

#endif  // KF_LEVEL >= 2

}  // namespace

#if KF_LEVEL >= 2

void AddSaturate8(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int64_t byteCount) {
  RowWalk(src1, src2, dst, byteCount, [](V x, V y) { return AddSat8(x, y); });
}

void AlphaRowOver(const uint8_t* src1, uint8_t a, const uint8_t* src2, uint8_t b, uint8_t* dst,
                  int64_t byteCount, uint32_t premultiplied) {
  if (premultiplied) {
    const V na = Set16(255 - a);
    RowWalk(src1, src2, dst, byteCount, [&](V x, V y) {
      return AddSat8(x, Pack(Div255Round(MulLo(Lo8(y), na)), Div255Round(MulLo(Hi8(y), na))));
    });
    return;
  }
  const V va = Set16(a), c = Set16((255 - a) * b);
  RowWalk(src1, src2, dst, byteCount, [&](V x, V y) {
    return Lanes(x, y, [&](V x16, V y16) { return Div255Round(Add(MulLo(x16, va), Div255Wide(y16, c))); });
  });
}

void AlphaRowIn(const uint8_t* src1, uint8_t a, const uint8_t*, uint8_t b, uint8_t* dst,
                int64_t byteCount, uint32_t premultiplied) {
  // The second row is never read: the first stands in for it.
  if (premultiplied) {
    const V vb = Set16(b);
    RowWalk(src1, src1, dst, byteCount, [&](V x, V) {
      return Lanes(x, x, [&](V x16, V) { return Div255Round(MulLo(x16, vb)); });
    });
    return;
  }
  const V ab = Set16(a * b);
  RowWalk(src1, src1, dst, byteCount, [&](V x, V) {
    return Lanes(x, x, [&](V x16, V) { return Div65025Approx(Product(x16, ab)); });
  });
}

void AlphaRowOut(const uint8_t* src1, uint8_t a, const uint8_t* src2, uint8_t b, uint8_t* dst,
                 int64_t byteCount, uint32_t premultiplied) {
  AlphaRowIn(src1, a, src2, static_cast<uint8_t>(255 - b), dst, byteCount, premultiplied);
}

void AlphaRowAtop(const uint8_t* src1, uint8_t a, const uint8_t* src2, uint8_t b, uint8_t* dst,
                  int64_t byteCount, uint32_t premultiplied) {
  if (premultiplied) {
    const V vb = Set16(b), na = Set16(255 - a);
    RowWalk(src1, src2, dst, byteCount, [&](V x, V y) {
      return Lanes(x, y, [&](V x16, V y16) { return Div255RoundSat(MulLo(x16, vb), MulLo(y16, na)); });
    });
    return;
  }
  const V c1 = Set16(a * b), c2 = Set16((255 - a) * b);
  RowWalk(src1, src2, dst, byteCount, [&](V x, V y) {
    return Lanes(x, y, [&](V x16, V y16) { return Div65025Approx(Sum(Product(x16, c1), Product(y16, c2))); });
  });
}

void AlphaRowXor(const uint8_t* src1, uint8_t a, const uint8_t* src2, uint8_t b, uint8_t* dst,
                 int64_t byteCount, uint32_t premultiplied) {
  if (premultiplied) {
    const V nb = Set16(255 - b), na = Set16(255 - a);
    RowWalk(src1, src2, dst, byteCount, [&](V x, V y) {
      return Lanes(x, y, [&](V x16, V y16) { return Div255RoundSat(MulLo(x16, nb), MulLo(y16, na)); });
    });
    return;
  }
  const V c1 = Set16(a * (255 - b)), c2 = Set16((255 - a) * b);
  RowWalk(src1, src2, dst, byteCount, [&](V x, V y) {
    return Lanes(x, y, [&](V x16, V y16) { return Div65025Approx(Sum(Product(x16, c1), Product(y16, c2))); });
  });
}

void AlphaRowPlus(const uint8_t* src1, uint8_t a, const uint8_t* src2, uint8_t b, uint8_t* dst,
                  int64_t byteCount, uint32_t premultiplied) {
  if (premultiplied) return AddSaturate8(src1, src2, dst, byteCount);
  const V va = Set16(a), vb = Set16(b);
  RowWalk(src1, src2, dst, byteCount, [&](V x, V y) {
    return Lanes(x, y, [&](V x16, V y16) { return Div255RoundSat(MulLo(x16, va), MulLo(y16, vb)); });
  });
}

#else  // levels 0 and 1: single-precision forms

namespace {

using F4 = __m128;

// Bytes 4k to 4k + 3 of a 16-byte vector as four floats.
inline void Widen(__m128i v, F4 out[4]) {
  const __m128i z = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
  out[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z));
  out[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z));
  out[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z));
  out[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z));
}
// Converts with the processor's rounding (nearest, ties to even) and narrows
// with unsigned saturation, which is the min(255, .) of plus, premultiplied
// atop and xor and changes no other result.
inline __m128i Narrow(const F4 v[4]) {
  const __m128i lo = _mm_packs_epi32(_mm_cvtps_epi32(v[0]), _mm_cvtps_epi32(v[1]));
  const __m128i hi = _mm_packs_epi32(_mm_cvtps_epi32(v[2]), _mm_cvtps_epi32(v[3]));
  return _mm_packus_epi16(lo, hi);
}

inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <class Body>
inline void RowWalk(const uint8_t* x, const uint8_t* y, uint8_t* d, int64_t n, Body body) {
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) Store16(d + i, body(Load16(x + i), Load16(y + i)));
  if (i < n) {
    alignas(16) uint8_t bx[16] = {}, by[16] = {}, bd[16];
    const int64_t r = n - i;
    __builtin_memcpy(bx, x + i, static_cast<size_t>(r));
    __builtin_memcpy(by, y + i, static_cast<size_t>(r));
    Store16(bd, body(Load16(bx), Load16(by)));
    __builtin_memcpy(d + i, bd, static_cast<size_t>(r));
  }
}

// Per-float formula over the 16 bytes of a block.
template <class F>
inline __m128i FloatLanes(__m128i x, __m128i y, F f) {
  F4 xf[4], yf[4], r[4];
  Widen(x, xf);
  Widen(y, yf);
  for (int k = 0; k < 4; ++k) r[k] = f(xf[k], yf[k]);
  return Narrow(r);
}

// round(t / 255) for 0 <= t <= 65025 in 16-bit lanes.
inline __m128i Div255Round16(__m128i t) {
  const __m128i u = _mm_add_epi16(t, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(u, _mm_srli_epi16(u, 8)), 8);
}
// Div255Round(y c) for every byte of y and a constant c <= 255.
inline __m128i MulDiv255(__m128i y, int c) {
  const __m128i z = _mm_setzero_si128(), vc = _mm_set1_epi16(static_cast<short>(c));
  return _mm_packus_epi16(Div255Round16(_mm_mullo_epi16(_mm_unpacklo_epi8(y, z), vc)),
                          Div255Round16(_mm_mullo_epi16(_mm_unpackhi_epi8(y, z), vc)));
}

// The alpha-dependent factors of one call, formed once before the rows.
struct FloatFactors {
  F4 recip;   // Recip255f or Recip65025f, by operation
  F4 k;       // over: fl(fl((255 - a) Recip255f) b); in, out: fl(fl(a Recip65025f) c)
  F4 c1, c2;  // the exact integer weights of x and y
  int ci;     // premultiplied over, in, out: the integer weight
};

FloatFactors MakeFactors(uint32_t op, uint32_t a, uint32_t b) {
  const float r255 = __builtin_bit_cast(float, kRecip255Bits);
  const float r65025 = __builtin_bit_cast(float, kRecip65025Bits);
  FloatFactors f{};
  auto fl = [](uint32_t v) { return _mm_set1_ps(static_cast<float>(v)); };
  switch (op) {
    case AlphaOver:
      f.recip = _mm_set1_ps(r255);
      f.k = _mm_set1_ps(static_cast<float>(255 - a) * r255 * static_cast<float>(b));
      f.c1 = fl(a);
      break;
    case AlphaIn:
    case AlphaOut:
      f.k = _mm_set1_ps(static_cast<float>(a) * r65025 * static_cast<float>(op == AlphaIn ? b : 255 - b));
      break;
    case AlphaAtop:
    case AlphaXor:
      // S is exact in single precision (products and sum below 2^24).
      f.recip = _mm_set1_ps(r65025);
      f.c1 = fl(op == AlphaAtop ? a * b : a * (255 - b));
      f.c2 = fl((255 - a) * b);
      break;
    case AlphaPlus:
    case AlphaAtopPremul:
    case AlphaXorPremul:
      f.recip = _mm_set1_ps(r255);
      f.c1 = fl(op == AlphaPlus ? a : op == AlphaAtopPremul ? b : 255 - b);
      f.c2 = fl(op == AlphaPlus ? b : 255 - a);
      break;
    default:
      f.ci = static_cast<int>(op == AlphaOverPremul ? 255 - a : op == AlphaInPremul ? b : 255 - b);
      break;
  }
  return f;
}

void ComposeRow(const uint8_t* x, const uint8_t* y, uint8_t* d, int64_t n, uint32_t op,
                const FloatFactors& f) {
  switch (op) {
    case AlphaOver:
      RowWalk(x, y, d, n, [&](__m128i vx, __m128i vy) {
        return FloatLanes(vx, vy, [&](F4 xf, F4 yf) {
          return _mm_mul_ps(_mm_add_ps(_mm_mul_ps(xf, f.c1), _mm_mul_ps(yf, f.k)), f.recip);
        });
      });
      return;
    case AlphaIn:
    case AlphaOut:
      RowWalk(x, x, d, n, [&](__m128i vx, __m128i) {
        return FloatLanes(vx, vx, [&](F4 xf, F4) { return _mm_mul_ps(xf, f.k); });
      });
      return;
    case AlphaAtop:
    case AlphaXor:
    case AlphaPlus:
    case AlphaAtopPremul:
    case AlphaXorPremul:
      RowWalk(x, y, d, n, [&](__m128i vx, __m128i vy) {
        return FloatLanes(vx, vy, [&](F4 xf, F4 yf) {
          return _mm_mul_ps(_mm_add_ps(_mm_mul_ps(xf, f.c1), _mm_mul_ps(yf, f.c2)), f.recip);
        });
      });
      return;
    case AlphaOverPremul:
      RowWalk(x, y, d, n, [&](__m128i vx, __m128i vy) { return _mm_adds_epu8(vx, MulDiv255(vy, f.ci)); });
      return;
    case AlphaInPremul:
    case AlphaOutPremul:
      RowWalk(x, x, d, n, [&](__m128i vx, __m128i) { return MulDiv255(vx, f.ci); });
      return;
    default:  // AlphaPlusPremul
      RowWalk(x, y, d, n, [](__m128i vx, __m128i vy) { return _mm_adds_epu8(vx, vy); });
      return;
  }
}

}  // namespace

#endif

EngineStatus AlphaCompose4x8(const uint8_t* source1, int32_t source1Step, uint8_t alpha1,
                             const uint8_t* source2, int32_t source2Step, uint8_t alpha2,
                             uint8_t* destination, int32_t destinationStep, EngineSize roiSize,
                             uint32_t operation) {
  if (!source1 || !source2 || !destination) return StatusNullPointer;
  if (roiSize.width <= 0 || roiSize.height <= 0) return StatusSizeError;
  if (operation > AlphaPlusPremul) return StatusAlphaTypeError;
  const int64_t rowBytes = 4 * static_cast<int64_t>(roiSize.width);
#if KF_LEVEL >= 2
  static constexpr AlphaRowFn kRows[6] = {&AlphaRowOver, &AlphaRowIn,  &AlphaRowOut,
                                          &AlphaRowAtop, &AlphaRowXor, &AlphaRowPlus};
  const AlphaRowFn row = kRows[operation % 6];
  const uint32_t premultiplied = operation >= 6 ? 1 : 0;
  for (int64_t r = 0; r < roiSize.height; ++r)
    row(RowAt(source1, source1Step, r), alpha1, RowAt(source2, source2Step, r), alpha2,
        const_cast<uint8_t*>(RowAt(destination, destinationStep, r)), rowBytes, premultiplied);
#else
  const FloatFactors factors = MakeFactors(operation, alpha1, alpha2);
  for (int64_t r = 0; r < roiSize.height; ++r)
    ComposeRow(RowAt(source1, source1Step, r), RowAt(source2, source2Step, r),
               const_cast<uint8_t*>(RowAt(destination, destinationStep, r)), rowBytes, operation,
               factors);
#endif
  return StatusOk;
}

KF_LEVEL_END
