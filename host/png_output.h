// Output of composed frames: 8-bit RGBA PNG files, and a checksum of the
// picture for tests and tools.
#pragma once

#include <cstdint>
#include <string>

namespace kf::host {

// A picture as the sample buffer holds it: `top` is the picture's top row
// and each following row lies `rowStep` bytes further (negative when the
// buffer lies bottom row first); pixels are 32-bit BGRA.
struct BgraPicture {
  const uint8_t* top;
  std::ptrdiff_t rowStep;
  int32_t width;
  int32_t height;
};

// Writes the picture as an 8-bit RGBA PNG, top row first. False with a
// reason on failure.
bool WritePng(const std::string& path, const BgraPicture& picture, std::string* error);

// FNV-1a (64-bit) over the picture's BGRA bytes, top row first.
uint64_t PictureChecksum(const BgraPicture& picture);

}  // namespace kf::host
