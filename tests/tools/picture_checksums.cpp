// Reads back what kinefold-render wrote, apart from the program's own code:
//   kf-picture-checksums FILE.png...       one line per file
//   kf-picture-checksums --raw W H FILE    one line per W x H picture in FILE
// Each line is the FNV-1a (64-bit) of the picture's BGRA bytes, top row
// first: the checksum kinefold-render --checksums prints for the frame. A
// PNG must be 8-bit RGBA, not interlaced; its pixels are decoded by libpng.
#include <png.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) {
    hash ^= p[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

[[noreturn]] void Fail(const char* what, const char* file) {
  std::fprintf(stderr, "kf-picture-checksums: %s: %s\n", file, what);
  std::exit(1);
}

void PngChecksum(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) Fail("cannot open", path);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) Fail("out of memory", path);
  if (setjmp(png_jmpbuf(png))) Fail("not a readable PNG file", path);
  png_init_io(png, f);
  png_read_info(png, info);
  if (png_get_bit_depth(png, info) != 8 || png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB_ALPHA ||
      png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
    Fail("not an 8-bit RGBA PNG without interlacing", path);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 4), bgra;
  bgra.reserve(static_cast<size_t>(w) * h * 4);
  for (png_uint_32 y = 0; y < h; ++y) {  // rows come top first
    png_read_row(png, row.data(), nullptr);
    for (png_uint_32 x = 0; x < w; ++x) {
      const uint8_t* rgba = &row[4 * x];
      bgra.insert(bgra.end(), {rgba[2], rgba[1], rgba[0], rgba[3]});
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  std::printf("%016" PRIx64 "\n", Fnv1a(bgra.data(), bgra.size()));
}

void RawChecksums(long w, long h, const char* path) {
  if (w <= 0 || h <= 0 || w > 1 << 15 || h > 1 << 15) Fail("bad picture size", path);
  FILE* f = std::fopen(path, "rb");
  if (!f) Fail("cannot open", path);
  std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 4);
  size_t got;
  while ((got = std::fread(picture.data(), 1, picture.size(), f)) == picture.size())
    std::printf("%016" PRIx64 "\n", Fnv1a(picture.data(), picture.size()));
  std::fclose(f);
  if (got != 0) Fail("ends inside a picture", path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--raw") == 0) {
    RawChecksums(std::strtol(argv[2], nullptr, 10), std::strtol(argv[3], nullptr, 10), argv[4]);
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: kf-picture-checksums FILE.png... | --raw W H FILE\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) PngChecksum(argv[i]);
  return 0;
}
