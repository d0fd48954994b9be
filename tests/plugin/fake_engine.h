// A recording stand-in for the engine entry points the scaling front-end
// calls. Its builders write a small spec naming the builder; its resize calls
// fill the whole tile with one pixel value so tests can see what was written.
#ifndef KF_TESTS_PLUGIN_FAKE_ENGINE_H
#define KF_TESTS_PLUGIN_FAKE_ENGINE_H

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plugin/resize_front.h"

namespace kf::test {

struct EngineCall {
  std::string name;
  EngineSize srcSize{0, 0};
  EngineSize dstSize{0, 0};
  int32_t interpolation = 0;
  int32_t antialias = 0;
  float valueB = -1, valueC = -1;
  int32_t lobes = 0;
  int32_t border = -1;
  bool borderValueNull = true;
  uint32_t borderValue = 0xFFFFFFFF;
  const void* spec = nullptr;
  const void* initBuffer = nullptr;
  const void* workBuffer = nullptr;
  const uint8_t* src = nullptr;
  int32_t srcStep = 0;
  uint8_t* dst = nullptr;
  int32_t dstStep = 0;
  EnginePoint dstOffset{0, 0};
  int32_t channels = 0;
};

class FakeEngine {
 public:
  FakeEngine();
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  std::vector<EngineCall> calls;
  // Status answered by a named entry point (default 0).
  std::map<std::string, EngineStatus> status;
  int32_t specSize = 1000, initSize = 300, workSize = 5000;
  uint32_t fillValue = 0xFF336699;
  // Resize calls copy the source rows in memory order instead of filling
  // (for scales that keep the size).
  bool copySource = false;
  std::vector<std::string> Names() const;
  const EngineCall* Find(const std::string& name) const;

  static FakeEngine* current;
 private:
  const kf::plugin::ResizeEngineCalls* previous_;
};

}  // namespace kf::test

#endif  // KF_TESTS_PLUGIN_FAKE_ENGINE_H
