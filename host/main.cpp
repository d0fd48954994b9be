// kinefold-render: for now prints the processor level the engine chooses.
#include <cstdio>

#include "engine/engine.h"

int main() {
  EngineStatus st = EngineInit();
  std::printf("engine init status %d\n", st);
  return 0;
}
