/*
 * Implements the recording engine. Every entry point builds an EngineCall from its arguments, and
 * Answer looks up the status set for that name on FakeEngine::current (0 if none) and appends the
 * call before any output is written. Builders write the builder's name into the spec, size queries
 * answer the configured sizes, and resize calls write each pixel of the tile either from fillValue
 * or, with copySource, from the source rows. FakeCalls gathers these into a ResizeEngineCalls
 * table that the FakeEngine constructor installs and the destructor swaps back out, so the entry
 * points may run only while a FakeEngine exists.
 */
#include "tests/plugin/fake_engine.h"

namespace kf::test {
namespace {

// The status is read before the call is moved into calls. A negative status means failure, and the
// callers below then leave their outputs unset, except SourceRegion.
EngineStatus Answer(EngineCall call) {
  FakeEngine* e = FakeEngine::current;
  auto it = e->status.find(call.name);
  const EngineStatus st = it == e->status.end() ? 0 : it->second;
  e->calls.push_back(std::move(call));
  return st;
}

// A spec remembers which builder wrote it.
void WriteSpec(void* spec, const char* builder) {
  // Clears 32 bytes and copies at most 31 characters, so the name always ends with a zero; the
  // spec buffer must hold at least 32 bytes.
  std::memset(spec, 0, 32);
  std::strncpy(static_cast<char*>(spec), builder, 31);
}

EngineStatus QuerySizes(EngineSize s, EngineSize d, int32_t interpolation, int32_t aa,
                        int32_t* specSize, int32_t* initSize) {
  EngineCall c{"QuerySizes", s, d, interpolation, aa};
  const EngineStatus st = Answer(c);
  // The sizes are written only when the configured status is not negative.
  if (st >= 0) {
    *specSize = FakeEngine::current->specSize;
    *initSize = FakeEngine::current->initSize;
  }
  return st;
}
EngineStatus QueryWorkSize(const void* spec, EngineSize d, int32_t channels, int32_t* work) {
  EngineCall c{"QueryWorkSize"};
  c.dstSize = d;
  c.spec = spec;
  c.channels = channels;
  const EngineStatus st = Answer(c);
  if (st >= 0) *work = FakeEngine::current->workSize;
  return st;
}
EngineStatus SourceRegion(const void* spec, EnginePoint offset, EngineSize tile,
                          EnginePoint* srcOffset, EngineSize* srcSize) {
  EngineCall c{"SourceRegion"};
  c.spec = spec;
  c.dstOffset = offset;
  c.dstSize = tile;
  // The region is written even when the status is a failure. For offset (3, 5) it is offset (1, 4)
  // with the tile's size, while y 0 stays 0.
  const EngineStatus st = Answer(c);
  // A made-up region: the tile's own rows one above, so the test sees the
  // pointer arithmetic.
  *srcOffset = EnginePoint{1, offset.y > 0 ? offset.y - 1 : 0};
  *srcSize = tile;
  return st;
}

// Shared by all builders. Unused b, c and lobes are passed as -1, -1 and 0, the same as
// EngineCall's defaults, so a test can tell which builder set them. Builders without an init
// buffer pass null.
EngineStatus Build(const char* name, EngineSize s, EngineSize d, float b, float cc, int32_t lobes,
                   void* spec, void* init) {
  EngineCall c{name, s, d};
  c.valueB = b;
  c.valueC = cc;
  c.lobes = lobes;
  c.spec = spec;
  c.initBuffer = init;
  const EngineStatus st = Answer(c);
  // The spec is named only on success.
  if (st >= 0) WriteSpec(spec, name);
  return st;
}
EngineStatus InitNearest(EngineSize s, EngineSize d, void* spec) { return Build("InitNearest", s, d, -1, -1, 0, spec, nullptr); }
EngineStatus InitLinear(EngineSize s, EngineSize d, void* spec) { return Build("InitLinear", s, d, -1, -1, 0, spec, nullptr); }
EngineStatus InitSuper(EngineSize s, EngineSize d, void* spec) { return Build("InitSuper", s, d, -1, -1, 0, spec, nullptr); }
EngineStatus InitCubic(EngineSize s, EngineSize d, float b, float c, void* spec, void* init) { return Build("InitCubic", s, d, b, c, 0, spec, init); }
EngineStatus InitCubicAA(EngineSize s, EngineSize d, float b, float c, void* spec, void* init) { return Build("InitCubicAA", s, d, b, c, 0, spec, init); }
EngineStatus InitLanczos(EngineSize s, EngineSize d, int32_t lobes, void* spec, void* init) { return Build("InitLanczos", s, d, -1, -1, lobes, spec, init); }
EngineStatus InitLanczosAA(EngineSize s, EngineSize d, int32_t lobes, void* spec, void* init) { return Build("InitLanczosAA", s, d, -1, -1, lobes, spec, init); }
EngineStatus InitLinearAA(EngineSize s, EngineSize d, void* spec, void* init) { return Build("InitLinearAA", s, d, -1, -1, 0, spec, init); }

// Shared by all resize entry points. Nearest and Super pass border -1 and a null border value, and
// a border value is recorded as its first 4 bytes.
EngineStatus Resize(const char* name, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                    int32_t dstStep, EnginePoint offset, EngineSize size, int32_t border,
                    const uint8_t* borderValue, const void* spec, void* work) {
  EngineCall c{name};
  c.src = src;
  c.srcStep = srcStep;
  c.dst = dst;
  c.dstStep = dstStep;
  c.dstOffset = offset;
  c.dstSize = size;
  c.border = border;
  c.borderValueNull = borderValue == nullptr;
  if (borderValue) std::memcpy(&c.borderValue, borderValue, 4);
  c.spec = spec;
  c.workBuffer = work;
  const EngineStatus st = Answer(c);
  // On success each of the size.width x size.height pixels gets 4 bytes at y * dstStep + 4 * x,
  // with rows computed in intptr_t so that y times the step is not done in 32 bits. With
  // copySource the source is read at the same offsets using srcStep, which reproduces the picture
  // only when the sizes match.
  if (st >= 0)
    for (int32_t y = 0; y < size.height; ++y)
      for (int32_t x = 0; x < size.width; ++x)
        std::memcpy(dst + static_cast<intptr_t>(y) * dstStep + 4 * x,
                    FakeEngine::current->copySource ? src + static_cast<intptr_t>(y) * srcStep + 4 * x
                                                    : reinterpret_cast<const uint8_t*>(&FakeEngine::current->fillValue),
                    4);
  return st;
}
EngineStatus Nearest(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, EnginePoint o, EngineSize z, const void* spec, void* w) { return Resize("Nearest", s, ss, d, ds, o, z, -1, nullptr, spec, w); }
EngineStatus Super(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, EnginePoint o, EngineSize z, const void* spec, void* w) { return Resize("Super", s, ss, d, ds, o, z, -1, nullptr, spec, w); }
EngineStatus Linear(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, EnginePoint o, EngineSize z, int32_t b, const uint8_t* bv, const void* spec, void* w) { return Resize("Linear", s, ss, d, ds, o, z, b, bv, spec, w); }
EngineStatus Cubic(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, EnginePoint o, EngineSize z, int32_t b, const uint8_t* bv, const void* spec, void* w) { return Resize("Cubic", s, ss, d, ds, o, z, b, bv, spec, w); }
EngineStatus Lanczos(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, EnginePoint o, EngineSize z, int32_t b, const uint8_t* bv, const void* spec, void* w) { return Resize("Lanczos", s, ss, d, ds, o, z, b, bv, spec, w); }
EngineStatus Antialias(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, EnginePoint o, EngineSize z, int32_t b, const uint8_t* bv, const void* spec, void* w) { return Resize("Antialias", s, ss, d, ds, o, z, b, bv, spec, w); }

// The wanted tile itself.
EngineStatus WholePictureTile(const void* spec, EngineRect wanted, EngineRect* tile) {
  EngineCall c{"WholePictureTile"};
  c.spec = spec;
  c.dstOffset = {wanted.x, wanted.y};
  c.dstSize = {wanted.width, wanted.height};
  const EngineStatus st = Answer(c);
  // On success the tile is exactly the wanted rectangle.
  if (st >= 0) *tile = wanted;
  return st;
}

// This initialisation is positional, so the order must match the member order of ResizeEngineCalls
// or an entry point lands in the wrong slot.
const kf::plugin::ResizeEngineCalls FakeCalls = {
    QuerySizes, QueryWorkSize, SourceRegion, InitNearest, InitLinear,  InitCubic,
    InitLanczos, InitSuper,    Nearest,      Linear,      Cubic,       Lanczos,
    Super,       InitLinearAA, InitCubicAA,  InitLanczosAA, Antialias, WholePictureTile,
};

}  // namespace

// Null whenever no FakeEngine is alive, and Answer dereferences it.
FakeEngine* FakeEngine::current = nullptr;

// Sets current before installing the table, so any call made through the table finds this engine;
// the previous table is kept for the destructor.
FakeEngine::FakeEngine() {
  current = this;
  previous_ = kf::plugin::SetResizeEngineCalls(&FakeCalls);
}

// Puts the earlier table back before clearing current, so no call through this table can reach a
// null current.
FakeEngine::~FakeEngine() {
  kf::plugin::SetResizeEngineCalls(previous_);
  current = nullptr;
}

// Returns the names in call order, for comparing a whole call sequence.
std::vector<std::string> FakeEngine::Names() const {
  std::vector<std::string> names;
  for (const EngineCall& c : calls) names.push_back(c.name);
  return names;
}

// Returns the first call with that name, or nullptr. The pointer points into calls and becomes
// invalid once calls grows.
const EngineCall* FakeEngine::Find(const std::string& name) const {
  for (const EngineCall& c : calls)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace kf::test
