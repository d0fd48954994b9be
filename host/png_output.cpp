#include "host/png_output.h"

#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kf::host {
namespace {

// Errors end the write through its jump buffer; the failure is reported
// once, by the caller, in its own words.
[[noreturn]] void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// The file being written: unless `Keep` is called, it is closed and, being
// incomplete, removed (only when it is a regular file: "/dev/full" or a
// pipe named as output is not ours to remove).
struct PngFile {
  std::string path;
  FILE* file = nullptr;
  bool regular = false;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngFile() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (file != nullptr) {
      std::fclose(file);
      if (regular) std::remove(path.c_str());
    }
  }
  // Closes the finished file; false when the last bytes could not be written.
  bool Keep() {
    FILE* done = file;
    file = nullptr;
    if (std::fclose(done) == 0) return true;
    if (regular) std::remove(path.c_str());
    return false;
  }
};

}  // namespace

bool WritePng(const std::string& path, const BgraPicture& picture, std::string* error) {
  PngFile out;
  out.path = path;
  out.file = std::fopen(path.c_str(), "wb");
  if (out.file == nullptr) {
    *error = "cannot create " + path;
    return false;
  }
  struct stat status {};
  out.regular = ::fstat(::fileno(out.file), &status) == 0 && S_ISREG(status.st_mode);
  out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (out.png != nullptr) out.info = png_create_info_struct(out.png);
  if (out.png == nullptr || out.info == nullptr) {
    *error = "out of memory writing " + path;
    return false;
  }
  std::vector<png_byte> row(static_cast<size_t>(picture.width) * 4);
  if (setjmp(png_jmpbuf(out.png))) {
    *error = "cannot write " + path;
    return false;
  }
  png_init_io(out.png, out.file);
  png_set_IHDR(out.png, out.info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(out.png, out.info);
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint8_t* src = picture.top + y * picture.rowStep;
    for (int32_t x = 0; x < picture.width; ++x) {
      row[4 * x + 0] = src[4 * x + 2];
      row[4 * x + 1] = src[4 * x + 1];
      row[4 * x + 2] = src[4 * x + 0];
      row[4 * x + 3] = src[4 * x + 3];
    }
    png_write_row(out.png, row.data());
  }
  png_write_end(out.png, nullptr);
  if (std::fflush(out.file) != 0 || std::ferror(out.file) != 0 || !out.Keep()) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

uint64_t PictureChecksum(const BgraPicture& picture) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint8_t* src = picture.top + y * picture.rowStep;
    for (int32_t i = 0; i < picture.width * 4; ++i) {
      hash ^= src[i];
      hash *= 0x100000001b3ull;
    }
  }
  return hash;
}

}  // namespace kf::host
