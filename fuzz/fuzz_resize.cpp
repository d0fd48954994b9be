// libFuzzer target: the engine's resize calls as a tiling caller makes them.
//
// The bytes choose the processor level, the method, the source and
// destination sizes, one destination tile, the border bits and the pixels.
// Spec, init and work buffers have exactly the queried sizes; the source
// pointer is the tile's source region inside the whole picture; the
// destination holds exactly the (cut) tile. Memory outside what a call may
// touch is poisoned: the gaps between rows, and beyond the picture's edges
// unless the in-memory border bit of that side promises readable pixels
// (then the picture is padded there by the filter's reach). With the plain
// replicate border the tile must equal the same rectangle of a whole-picture
// resize exactly when it is the tile ResampleWholePictureTile chooses, and
// nearly (see below) when it is any other.
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "tests/engine/level_testing.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t U16() { return U8() | uint32_t{U8()} << 8; }
  uint32_t U32() { return U16() | U16() << 16; }
  float F32() {
    const uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  const uint8_t* Rest(size_t* n) const {
    *n = size_ - std::min(pos_, size_);
    return data_ + std::min(pos_, size_);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

enum class Method { Nearest, Linear, Cubic, Lanczos, Super, LinearAA, CubicAA, LanczosAA };
constexpr int kMethodCount = 8;

// A picture of `width` x `height` pixels with `pad*` readable pixels beyond
// each edge; everything else in its block, including the bytes between one
// padded row and the next, is poisoned.
class Picture {
 public:
  Picture(int32_t width, int32_t height, int32_t padLeft, int32_t padTop, int32_t padRight,
          int32_t padBottom)
      : rowPixels_(int64_t{padLeft} + width + padRight),
        rows_(int64_t{padTop} + height + padBottom),
        stride_(((rowPixels_ * 4 + 7) & ~int64_t{7}) + 16),
        padLeft_(padLeft),
        padTop_(padTop),
        block_(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(stride_ * rows_)))) {
    for (int64_t y = 0; y < rows_; ++y)
      ASAN_POISON_MEMORY_REGION(block_ + y * stride_ + rowPixels_ * 4,
                                static_cast<size_t>(stride_ - rowPixels_ * 4));
  }
  ~Picture() {
    ASAN_UNPOISON_MEMORY_REGION(block_, static_cast<size_t>(stride_ * rows_));
    std::free(block_);
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // Pixel (x, y) of the picture proper; padding lies at negative or
  // beyond-edge coordinates.
  uint8_t* At(int64_t x, int64_t y) const {
    return block_ + (y + padTop_) * stride_ + (x + padLeft_) * 4;
  }
  int32_t Stride() const { return static_cast<int32_t>(stride_); }
  void Fill(const uint8_t* seed, size_t n) {
    uint32_t state = 0x9E3779B9u;
    for (int64_t y = 0; y < rows_; ++y)
      for (int64_t i = 0; i < rowPixels_ * 4; ++i) {
        state = state * 1664525u + 1013904223u;
        const size_t k = static_cast<size_t>(y * rowPixels_ * 4 + i);
        block_[y * stride_ + i] = static_cast<uint8_t>((state >> 24) ^ (n ? seed[k % n] : 0));
      }
  }

 private:
  int64_t rowPixels_, rows_, stride_, padLeft_, padTop_;
  uint8_t* block_;
};

// Exactly `n` bytes on the heap (at least one, so a zero size still has an
// address), freed on scope exit.
struct Block {
  explicit Block(int32_t n) : p(std::malloc(static_cast<size_t>(std::max(n, 1)))) {}
  ~Block() { std::free(p); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  void* p;
};

struct Setup {
  Method method;
  EngineSize src, dst;
  float valueB, valueC;
  int32_t lobes;
};

EngineStatus Resize(const Setup& s, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                    int32_t dstStep, EnginePoint offset, EngineSize tile, int32_t border,
                    const void* spec, void* work) {
  static const uint8_t borderValue[4] = {1, 2, 3, 4};
  switch (s.method) {
    case Method::Nearest:
      return ResampleNearest4x8(src, srcStep, dst, dstStep, offset, tile, spec, work);
    case Method::Super:
      return ResampleSuper4x8(src, srcStep, dst, dstStep, offset, tile, spec, work);
    case Method::Linear:
      return ResampleLinear4x8(src, srcStep, dst, dstStep, offset, tile, border, borderValue,
                               spec, work);
    case Method::Cubic:
      return ResampleCubic4x8(src, srcStep, dst, dstStep, offset, tile, border, borderValue,
                              spec, work);
    case Method::Lanczos:
      return ResampleLanczos4x8(src, srcStep, dst, dstStep, offset, tile, border, borderValue,
                                spec, work);
    default:
      return ResampleAntialias4x8(src, srcStep, dst, dstStep, offset, tile, border, borderValue,
                                  spec, work);
  }
}

EngineStatus Init(const Setup& s, void* spec, void* init) {
  switch (s.method) {
    case Method::Nearest: return ResampleInitNearest(s.src, s.dst, spec);
    case Method::Linear: return ResampleInitLinear(s.src, s.dst, spec);
    case Method::Cubic: return ResampleInitCubic(s.src, s.dst, s.valueB, s.valueC, spec, init);
    case Method::Lanczos: return ResampleInitLanczos(s.src, s.dst, s.lobes, spec, init);
    case Method::Super: return ResampleInitSuper(s.src, s.dst, spec);
    case Method::LinearAA: return ResampleInitLinearAA(s.src, s.dst, spec, init);
    case Method::CubicAA:
      return ResampleInitCubicAA(s.src, s.dst, s.valueB, s.valueC, spec, init);
    case Method::LanczosAA: return ResampleInitLanczosAA(s.src, s.dst, s.lobes, spec, init);
  }
  return -1;
}

int32_t Interpolation(Method m) {
  switch (m) {
    case Method::Nearest: return 1;
    case Method::Linear: case Method::LinearAA: return 2;
    case Method::Cubic: case Method::CubicAA: return 6;
    case Method::Super: return 8;
    default: return 16;
  }
}

bool Antialiased(Method m) {
  return m == Method::LinearAA || m == Method::CubicAA || m == Method::LanczosAA;
}

// Source pixels a tap may lie beyond an edge, generously: the filter's taps,
// widened by the shrink factor for the antialiased filters.
int32_t Reach(Method m, int32_t srcLen, int32_t dstLen) {
  int32_t taps = 2;
  switch (m) {
    case Method::Nearest: case Method::Super: taps = 1; break;
    case Method::Linear: case Method::LinearAA: taps = 2; break;
    case Method::Cubic: case Method::CubicAA: taps = 4; break;
    default: taps = 6; break;
  }
  double q = Antialiased(m) ? std::max(1.0, double(srcLen) / dstLen) : 1.0;
  return static_cast<int32_t>(std::ceil(taps * q)) + 2;
}

// Taps either side of a destination column along x: the filter's own
// (linear 1, cubic 2, Lanczos its lobes), widened to ceil(taps x source /
// destination) when the antialiased forms shrink.
int32_t RadiusX(const Setup& s) {
  int32_t base = 2;
  switch (s.method) {
    case Method::Nearest: case Method::Super: return 0;
    case Method::Linear: case Method::LinearAA: base = 1; break;
    case Method::Cubic: case Method::CubicAA: base = 2; break;
    default: base = s.lobes; break;
  }
  if (!Antialiased(s.method) || s.src.width <= s.dst.width) return base;
  return static_cast<int32_t>((int64_t{base} * s.src.width + s.dst.width - 1) / s.dst.width);
}

// Whether `level` sums a column of the horizontal float pass of `radius` in
// an order that depends on the column's place in the run of columns one call
// filters: pairs with an odd last column (4 taps at level 4, 6 taps at levels
// 3 and 4, 2r taps at levels 3 and 4), groups of four then a pair then the
// odd column (4 and 2r taps at level 5). Two taps, 6 taps at level 5 and
// levels 0 to 2 sum every column alike.
bool ColumnOrderVaries(int level, int32_t radius) {
  switch (radius) {
    case 0: case 1: return false;
    case 2: return level >= 4;
    case 3: return level == 3 || level == 4;
    default: return level >= 3;
  }
}

int32_t Length(Bytes& in) {
  // Mostly small, sometimes up to a few hundred (large shrink ratios).
  const uint32_t v = in.U16();
  return (v & 0x8000) ? static_cast<int32_t>(v % 400) + 1 : static_cast<int32_t>(v % 40) + 1;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_resize: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const int level = in.U8() % kf::testing::kLevelCount;
  if (!kf::testing::ForceCpuLevel(level)) kf::testing::RestoreCpuLevel();

  Setup s{};
  s.method = static_cast<Method>(in.U8() % kMethodCount);
  s.src = {Length(in), Length(in)};
  s.dst = {Length(in), Length(in)};
  static const float kCubicPairs[][2] = {{0.0f, 0.5f}, {1.0f, 0.0f}, {0.5f, 0.3f}, {1.0f / 3, 1.0f / 3}};
  const uint8_t pick = in.U8();
  if (pick < 240) {
    s.valueB = kCubicPairs[pick % 4][0];
    s.valueC = kCubicPairs[pick % 4][1];
  } else {
    s.valueB = in.F32();
    s.valueC = in.F32();
  }
  const uint8_t lobes = in.U8();
  s.lobes = lobes < 250 ? 2 + lobes % 2 : static_cast<int8_t>(lobes);
  if (int64_t{s.src.width} * s.src.height > 160000 || int64_t{s.dst.width} * s.dst.height > 160000)
    return 0;

  const EnginePoint offset = {static_cast<int32_t>(in.U16() % s.dst.width),
                              static_cast<int32_t>(in.U16() % s.dst.height)};
  // Tiles may overhang the destination (they are cut).
  const EngineSize tile = {static_cast<int32_t>(in.U16() % (s.dst.width + 4)) + 1,
                           static_cast<int32_t>(in.U16() % (s.dst.height + 4)) + 1};
  const uint8_t borderByte = in.U8();
  const int32_t border = borderByte == 0xFF ? 0xF0 : 1 | (borderByte & 0xF0);

  int32_t specSize = 0, initSize = 0;
  if (ResampleQuerySizes(s.src, s.dst, Interpolation(s.method), Antialiased(s.method) ? 1 : 0,
                         &specSize, &initSize) < 0)
    return 0;
  Block spec(specSize), init(initSize);
  if (Init(s, spec.p, init.p) < 0) return 0;

  EnginePoint regionOffset{};
  EngineSize regionSize{};
  if (ResampleSourceRegion(spec.p, offset, tile, &regionOffset, &regionSize) < 0) return 0;
  // The region's origin lies inside the source and the region ends inside
  // it. (An enlarging tile of one column or row may report an empty region:
  // its length counts from the origin to the tile's last first tap.)
  if (regionOffset.x < 0 || regionOffset.y < 0 || regionOffset.x >= s.src.width ||
      regionOffset.y >= s.src.height || regionSize.width < 0 || regionSize.height < 0 ||
      int64_t{regionOffset.x} + regionSize.width > s.src.width ||
      int64_t{regionOffset.y} + regionSize.height > s.src.height)
    Fail("the source region lies outside the source");
  int32_t workSize = 0;
  if (ResampleQueryWorkSize(spec.p, tile, 4, &workSize) < 0) return 0;
  Block work(workSize);

  const bool inMemory = (border & 0xF0) == 0xF0;
  const bool hasBorder = s.method != Method::Nearest && s.method != Method::Super;
  auto pad = [&](uint32_t bit, int32_t reach) {
    return hasBorder && (inMemory || (border & bit)) ? reach : 0;
  };
  const int32_t reachX = Reach(s.method, s.src.width, s.dst.width);
  const int32_t reachY = Reach(s.method, s.src.height, s.dst.height);
  Picture source(s.src.width, s.src.height, pad(0x40, reachX), pad(0x10, reachY),
                 pad(0x80, reachX), pad(0x20, reachY));
  size_t seedSize = 0;
  const uint8_t* seed = in.Rest(&seedSize);
  source.Fill(seed, seedSize);

  const EngineSize cut = {std::min(tile.width, s.dst.width - offset.x),
                          std::min(tile.height, s.dst.height - offset.y)};
  Picture target(cut.width, cut.height, 0, 0, 0, 0);
  const EngineStatus st = Resize(s, source.At(regionOffset.x, regionOffset.y), source.Stride(),
                                 target.At(0, 0), target.Stride(), offset, tile, border, spec.p,
                                 work.p);
  if (st < 0 || border != 1) return 0;

  // The whole picture at once must agree with the tile.
  int32_t wholeWork = 0;
  if (ResampleQueryWorkSize(spec.p, s.dst, 4, &wholeWork) < 0) return 0;
  Block work2(wholeWork);
  Picture whole(s.dst.width, s.dst.height, 0, 0, 0, 0);
  if (Resize(s, source.At(0, 0), source.Stride(), whole.At(0, 0), whole.Stride(), {0, 0}, s.dst,
             border, spec.p, work2.p) < 0)
    Fail("the tile succeeded but the whole picture failed");
  auto report = [&](const char* what, EnginePoint at, const Picture& got, int32_t x, int32_t y,
                    EngineSize size) {
    std::fprintf(stderr,
                 "level %d method %d: %dx%d to %dx%d, %s at (%d, %d) of %dx%d: pixel "
                 "(%d, %d) of the tile is %08x, of the whole picture %08x\n",
                 level, static_cast<int>(s.method), s.src.width, s.src.height, s.dst.width,
                 s.dst.height, what, at.x, at.y, size.width, size.height, x, y,
                 *reinterpret_cast<const uint32_t*>(got.At(x, y)),
                 *reinterpret_cast<const uint32_t*>(whole.At(at.x + x, at.y + y)));
  };

  // The tile a caller such as the composer makes of this one: widened to the
  // whole picture's column groups, it must give the whole picture's bytes
  // exactly, at every level and for any weights.
  EngineRect chosen{};
  if (ResampleWholePictureTile(spec.p, EngineRect{offset.x, offset.y, tile.width, tile.height},
                               &chosen) != 0)
    Fail("no tile chosen for a tile the resize accepted");
  if (chosen.y != offset.y || chosen.height != cut.height || chosen.x > offset.x ||
      chosen.x < offset.x - 3 || chosen.x + chosen.width < offset.x + cut.width ||
      chosen.x + chosen.width > std::min(offset.x + cut.width + 3, s.dst.width))
    Fail("the chosen tile does not hold the wanted one within three columns a side");
  const EnginePoint chosenAt = {chosen.x, chosen.y};
  const EngineSize chosenSize = {chosen.width, chosen.height};
  if (ResampleSourceRegion(spec.p, chosenAt, chosenSize, &regionOffset, &regionSize) < 0)
    Fail("no source region for the chosen tile");
  int32_t chosenWork = 0;
  if (ResampleQueryWorkSize(spec.p, chosenSize, 4, &chosenWork) < 0) Fail("no work size");
  Block work3(chosenWork);
  Picture widened(chosen.width, chosen.height, 0, 0, 0, 0);
  if (Resize(s, source.At(regionOffset.x, regionOffset.y), source.Stride(), widened.At(0, 0),
             widened.Stride(), chosenAt, chosenSize, border, spec.p, work3.p) < 0)
    Fail("the chosen tile failed");
  for (int32_t y = 0; y < chosen.height; ++y)
    for (int32_t x = 0; x < chosen.width; ++x)
      if (std::memcmp(widened.At(x, y), whole.At(chosen.x + x, chosen.y + y), 4) != 0) {
        report("chosen tile", chosenAt, widened, x, y, chosenSize);
        Fail("the chosen tile differs from the whole-picture resize");
      }

  // Any other tile, which no caller makes, is exact wherever the level sums
  // every column alike. Where its horizontal pass sums a column by the
  // column's place in the call's run of columns, a tile and the whole
  // picture may sum the same column differently: the run starts at the
  // tile's first column, or at the first one past a left border strip, and a
  // tile ending before the picture's right strip makes its own last (odd)
  // column. The float rows then differ in their last bits, which moves a
  // rounded channel by one unit at most while the weights stay small; cubic
  // B and C far from the usual pairs scale the weights, and that error with
  // them, without bound. (The vertical blends sum every value alike here: a
  // row holds four values a pixel, so their scalar tail never runs. Edge
  // columns take their taps by source position in both calls.) Replayed
  // from the corpus: level3_linear_aa_tile_unit, level4_linear_aa_tile_unit
  // and level5_cubic_tile_unit. The level is the one that ran, which is not
  // the one asked for on a machine without it.
  const bool cubic = s.method == Method::Cubic || s.method == Method::CubicAA;
  const bool smallWeights = !cubic || !(std::fabs(s.valueB) > 2.0f || std::fabs(s.valueC) > 2.0f);
  int tolerance = 0;
  if (ColumnOrderVaries(kf::testing::CurrentCpuLevel(), RadiusX(s)))
    tolerance = smallWeights ? 1 : 255;  // 255: only the calls' success is checked
  auto near = [tolerance](const uint8_t* a, const uint8_t* b) {
    for (int c = 0; c < 4; ++c)
      if (std::abs(int{a[c]} - int{b[c]}) > tolerance) return false;
    return true;
  };
  for (int32_t y = 0; y < cut.height; ++y)
    for (int32_t x = 0; x < cut.width; ++x)
      if (!near(target.At(x, y), whole.At(offset.x + x, offset.y + y))) {
        report("tile", offset, target, x, y, cut);
        Fail("a tile differs from the whole-picture resize");
      }
  return 0;
}
