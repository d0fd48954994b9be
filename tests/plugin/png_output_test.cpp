// The host's PNG output read back with libpng: RGBA order, top row first,
// whichever way the sample buffer lies in memory.
#include <gtest/gtest.h>
#include <png.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "host/png_output.h"

namespace kf::host {
namespace {

// Decodes an 8-bit RGBA PNG; empty when the file is anything else.
std::vector<uint8_t> ReadRgba(const std::string& path, uint32_t* w, uint32_t* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  if (image.format != PNG_FORMAT_RGBA) {
    png_image_free(&image);
    return {};
  }
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
  *w = image.width;
  *h = image.height;
  return px;
}

TEST(PngOutput, WritesRgbaTopRowFirstForEitherRowOrder) {
  // 3 x 2 BGRA pixels, every byte distinct.
  std::vector<uint8_t> top(24);
  for (size_t i = 0; i < top.size(); ++i) top[i] = static_cast<uint8_t>(10 + 7 * i);
  std::vector<uint8_t> expected;
  for (size_t p = 0; p < 6; ++p)
    expected.insert(expected.end(), {top[4 * p + 2], top[4 * p + 1], top[4 * p], top[4 * p + 3]});
  // The same picture stored bottom row first.
  std::vector<uint8_t> bottomUp(top.begin() + 12, top.end());
  bottomUp.insert(bottomUp.end(), top.begin(), top.begin() + 12);

  const std::string path =
      (std::filesystem::temp_directory_path() / ("kf_png_output_" + std::to_string(getpid()) + ".png"))
          .string();
  const BgraPicture layouts[] = {{top.data(), 12, 3, 2}, {bottomUp.data() + 12, -12, 3, 2}};
  for (const BgraPicture& picture : layouts) {
    std::string error;
    ASSERT_TRUE(WritePng(path, picture, &error)) << error;
    uint32_t w = 0, h = 0;
    EXPECT_EQ(ReadRgba(path, &w, &h), expected) << "row step " << picture.rowStep;
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(PictureChecksum(picture), PictureChecksum(layouts[0]));
  }
  std::remove(path.c_str());
}

TEST(PngOutput, UnwritablePathFailsWithItsName) {
  const uint8_t px[4] = {};
  std::string error;
  EXPECT_FALSE(WritePng("/nonexistent-folder/x.png", {px, 4, 1, 1}, &error));
  EXPECT_EQ(error, "cannot create /nonexistent-folder/x.png");
}

TEST(PngOutput, AFailedWriteLeavesNoFileBehind) {
  // A full disk left an empty or cut-off frame file that looked like output.
  std::vector<uint8_t> px(64 * 64 * 4);
  uint32_t noise = 12345;  // incompressible, so the file outgrows the limit
  for (uint8_t& byte : px) {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    byte = static_cast<uint8_t>(noise);
  }
  const BgraPicture picture{px.data(), 64 * 4, 64, 64};
  const std::string path =
      (std::filesystem::temp_directory_path() / ("kf_png_full_" + std::to_string(getpid()) + ".png"))
          .string();
  // The file size limit stands in for a full disk (writes past it fail).
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*savedSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 2000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  const bool written = WritePng(path, picture, &error);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedSignal);
  EXPECT_FALSE(written);
  EXPECT_EQ(error, "cannot write " + path);
  EXPECT_FALSE(std::filesystem::exists(path));

  // A device named as output fails the same way and is left where it is.
  error.clear();
  EXPECT_FALSE(WritePng("/dev/full", picture, &error));
  EXPECT_EQ(error, "cannot write /dev/full");
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace kf::host
