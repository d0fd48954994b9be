// libFuzzer target: trial decoding of arbitrary bytes from memory, as the
// frame composer does it, then the export of an accepted picture.
#include "fuzz/decode_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kf::fuzz::DecodeAndExport(data, size, CKIMAGE_FORMAT_UNKNOWN);
  return 0;
}
