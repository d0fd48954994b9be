// Writes PSD seeds for fuzz_psd and fuzz_codec with the codec tests' PSD
// writer: every fourth file of their decode matrix (all modes, depths and
// compressions between them). Built by hand, see fuzz/make_seeds.py:
//   g++ -std=c++20 -I. fuzz/write_psd_seeds.cpp build/ckimage/libkfcodec.a -lz \
//       -o /tmp/write_psd_seeds
//   /tmp/write_psd_seeds fuzz/corpus
#include <cstdio>
#include <string>

#include "tests/codec/psd_fixture.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string root = argv[1];
  const auto cases = psd_test::DecodeMatrix();
  for (size_t i = 0; i < cases.size(); i += 4) {
    const psd_test::Bytes bytes = cases[i].file.Encode();
    for (const char* target : {"fuzz_psd", "fuzz_codec"}) {
      std::string name = cases[i].name;
      for (char& c : name) c = c == ' ' ? '_' : c;
      const std::string path = root + "/" + target + "/" + name;
      FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) return 1;
      // fuzz_codec reads the format from the first byte: 18 picks PSD.
      if (std::string(target) == "fuzz_codec") std::fputc(18, f);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  return 0;
}
