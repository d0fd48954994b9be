// End-to-end bench of the composer through the module, as the host loads it:
// a 1920 x 1080 animation whose key frames stretch a 4000 x 3000 JPEG photo
// to the output (linear) and whose other frames blend a 256 x 256 PNG over
// the key picture. The pictures and descriptions are written by the bench
// into a temporary folder. When ffmpeg is on the PATH, the same work (decode
// the JPEG, scale it bilinear to 1920 x 1080, overlay the PNG, every frame)
// is timed there on one thread, and the ratios per composed frame are
// printed at the end. BM_KeyFramePool lets the plug-in's work pool scale the
// key picture in strips on 3 more threads (KF_WORK_POOL_THREADS).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <png.h>
extern "C" {
#include <jpeglib.h>
}
#include <unistd.h>

#include "host/description_json.h"
#include "host/objects/host_objects.h"
#include "host/plugin_module.h"
#include "platform/com_ptr.h"
#include "plugin/source_interfaces.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kPhotoW = 4000, kPhotoH = 3000;
constexpr int32_t kSunSize = 256;
constexpr int32_t kOutW = 1920, kOutH = 1080;
constexpr int kFrames = 60;
constexpr int kFfmpegFrames = 30;

// KF_BENCH_KEYFRAME_DIR names a folder to write into and keep (to run
// kinefold-render or a profiler on the same descriptions afterwards).
const char* KeptFolder() { return std::getenv("KF_BENCH_KEYFRAME_DIR"); }

fs::path Folder() {
  static const fs::path folder = [] {
    fs::path p = KeptFolder() != nullptr ? fs::path(KeptFolder()) : fs::temp_directory_path() / ("kf-bench-keyframe-" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
  }();
  return folder;
}

// A photo-like picture: smooth colour fields, soft edges and a little grain,
// so the JPEG has the size and decode cost of a camera picture.
void WritePhoto(const fs::path& path) {
  std::vector<uint8_t> rgb(static_cast<size_t>(kPhotoW) * kPhotoH * 3);
  std::mt19937 rng(11);
  for (int32_t y = 0; y < kPhotoH; ++y) {
    for (int32_t x = 0; x < kPhotoW; ++x) {
      const double fx = x / 400.0, fy = y / 300.0;
      const int grain = static_cast<int>(rng() % 17) - 8;
      const int r = static_cast<int>(128 + 90 * std::sin(fx * 1.3 + fy * 0.4)) + grain;
      const int g = static_cast<int>(120 + 80 * std::cos(fy * 1.1 - fx * 0.3)) + grain;
      const int b = static_cast<int>(110 + 70 * std::sin((fx + fy) * 0.9 + 1.0) +
                                     30 * ((x / 97 + y / 71) % 2)) + grain;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kPhotoW + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = kPhotoW;
  cinfo.image_height = kPhotoH;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = &rgb[static_cast<size_t>(cinfo.next_scanline) * kPhotoW * 3];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

// A round sun with a soft alpha edge.
void WriteSun(const fs::path& path) {
  std::vector<uint8_t> rgba(static_cast<size_t>(kSunSize) * kSunSize * 4);
  for (int32_t y = 0; y < kSunSize; ++y) {
    for (int32_t x = 0; x < kSunSize; ++x) {
      const double d = std::hypot(x - 127.5, y - 127.5);
      uint8_t* p = &rgba[(static_cast<size_t>(y) * kSunSize + x) * 4];
      p[0] = 250;
      p[1] = static_cast<uint8_t>(200 - std::min(d, 127.0));
      p[2] = 40;
      p[3] = static_cast<uint8_t>(std::clamp(255.0 - (d - 100.0) * 9.0, 0.0, 255.0));
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kSunSize;
  image.height = kSunSize;
  image.format = PNG_FORMAT_RGBA;
  png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr);
}

std::string KeyFrameEntry() {
  return R"("FileName": "photo.jpg", "FrameType": 1, "Duration": 1,
      "DrawPosX": 0, "DrawPosY": 0, "DrawSizeCX": 1920, "DrawSizeCY": 1080,
      "ImageSizeCX": 4000, "ImageSizeCY": 3000, "Stretched": true, "ModeFrame": 2,
      "SceneFillBackground": true, "SceneBackgroundColor": "#000000")";
}

std::string BlendEntry(int i) {
  return R"("FileName": "sun.png", "FrameType": 2, "Duration": 1, "HasAlfaChannel": true,
      "DrawPosX": )" + std::to_string(100 + 20 * i) + R"(, "DrawPosY": 400,
      "DrawSizeCX": 256, "DrawSizeCY": 256, "ImageSizeCX": 256, "ImageSizeCY": 256,
      "Stretched": true, "ModeFrame": 2)";
}

// keyOnly: every frame a key frame; otherwise one key frame, then blends.
void WriteDescription(const fs::path& path, bool keyOnly) {
  std::string text = "{\"FrameRate\": 30, \"Width\": 1920, \"Height\": 1080, \"ImagesSettings\": {";
  for (int i = 0; i < kFrames; ++i) {
    if (i) text += ",";
    text += "\"Frame" + std::to_string(i) + "\": {" +
            (keyOnly || i == 0 ? KeyFrameEntry() : BlendEntry(i)) + "}";
  }
  text += "}}";
  std::ofstream(path) << text;
}

void Prepare() {
  static const bool done = [] {
    WritePhoto(Folder() / "photo.jpg");
    WriteSun(Folder() / "sun.png");
    WriteDescription(Folder() / "keys.json", true);
    WriteDescription(Folder() / "blends.json", false);
    return true;
  }();
  (void)done;
}

// The module as the host loads it; `poolThreads` > 0 gives a second copy of
// it (its own process-wide work pool) whose pool starts that many workers.
// KF_BENCH_MODULE names another module file to time (an older build, say).
const char* ModulePath() {
  const char* path = std::getenv("KF_BENCH_MODULE");
  return path != nullptr ? path : KF_DEFAULT_MODULE;
}

kf::host::PluginModule& Module(int poolThreads) {
  static kf::host::PluginModule alone(ModulePath());
  if (poolThreads <= 0) return alone;
  static kf::host::PluginModule* pooled = [poolThreads] {
    // A module file loaded once more under another name has its own
    // statics; its pool reads the variable when it is first used.
    const fs::path copy = Folder() / "vrnkinefold5-pool.so";
    std::error_code ec;
    fs::copy_file(ModulePath(), copy, fs::copy_options::overwrite_existing, ec);
    setenv("KF_WORK_POOL_THREADS", std::to_string(poolThreads).c_str(), 1);
    return new kf::host::PluginModule(copy.string());
  }();
  return *pooled;
}

// One opened source over a description, read sample by sample.
class Reader {
 public:
  Reader(const std::string& description, int poolThreads)
      : description_(description), poolThreads_(poolThreads) {}
  ~Reader() { Close(); }

  bool Open(std::string* error) {
    Close();
    kf::host::OutputFormat format;
    if (!kf::host::BuildOpenTree(description_, tree_.Out(), &format, error)) return false;
    kf::host::PluginModule& module = Module(poolThreads_);
    if (!module.Loaded()) {
      *error = module.Error();
      return false;
    }
    if (FAILED(module.CreateSource(source_.Out(), error))) return false;
    if (FAILED(source_->SendCommandEx(1, tree_.Get(), nullptr))) {
      *error = "cannot open the description";
      return false;
    }
    return true;
  }
  // False at the end of the samples.
  bool Next() {
    kf::ComPtr<IUnknown> data;
    if (FAILED(source_->ReadVideo(-1, 0, data.Out())) || !data) return false;
    kf::host::BgraPicture picture{};
    double time = 0.0, duration = 0.0;
    return kf::host::SampleContent(data.Get(), &picture, &time, &duration);
  }
  void Close() {
    if (source_) source_->SendCommandEx(3, nullptr, nullptr);
    source_ = nullptr;
    tree_ = nullptr;
  }

 private:
  std::string description_;
  int poolThreads_;
  kf::ComPtr<IMediaParams> tree_;
  kf::ComPtr<IMediaSource> source_;
};

constexpr int kPoolThreads = 3;
double g_keyMs = 0.0, g_keyPoolMs = 0.0, g_blendMs = 0.0, g_ffmpegMs = 0.0, g_ffmpegDecodeMs = 0.0;

// Times one sample read per iteration. The first sample of a freshly
// opened source is read outside the timing: it also faults in the
// composer's work blocks, which later frames reuse.
void ReadSamples(benchmark::State& state, const char* description, int poolThreads) {
  Prepare();
  Reader reader((Folder() / description).string(), poolThreads);
  std::string error;
  if (!reader.Open(&error) || !reader.Next()) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    if (reader.Next()) continue;
    // At the end: reopened, first sample again outside the timing.
    state.PauseTiming();
    const bool reopened = reader.Open(&error) && reader.Next();
    state.ResumeTiming();
    if (!reopened || !reader.Next()) {
      state.SkipWithError("cannot reopen the source");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  reader.Close();
}

void BM_KeyFrame(benchmark::State& state) { ReadSamples(state, "keys.json", 0); }
void BM_KeyFramePool(benchmark::State& state) { ReadSamples(state, "keys.json", kPoolThreads); }
void BM_BlendedFrame(benchmark::State& state) { ReadSamples(state, "blends.json", 0); }

bool HaveFfmpeg() {
  return std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0;
}

// Runs ffmpeg with `-benchmark` and answers the real time of its processing
// loop in seconds (negative on failure).
double RunFfmpeg(const std::string& arguments) {
  const fs::path log = Folder() / "ffmpeg.log";
  const std::string command = "cd '" + Folder().string() +
                              "' && ffmpeg -hide_banner -nostdin -benchmark " + arguments +
                              " -f null - > '" + log.string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) return -1.0;
  std::ifstream in(log);
  std::string line;
  double rtime = -1.0;
  while (std::getline(in, line)) {
    const size_t at = line.find("rtime=");
    if (line.rfind("bench:", 0) == 0 && at != std::string::npos)
      rtime = std::strtod(line.c_str() + at + 6, nullptr);
  }
  return rtime;
}

void TimeFfmpeg(benchmark::State& state, const std::string& arguments) {
  Prepare();
  for (auto _ : state) {
    const double seconds = RunFfmpeg(arguments);
    if (seconds < 0.0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(seconds / kFfmpegFrames);
  }
  state.SetItemsProcessed(state.iterations());
}

const std::string kInputs =
    "-threads 1 -loop 1 -framerate 30 -i photo.jpg -threads 1 -loop 1 -framerate 30 -i sun.png "
    "-filter_threads 1 -filter_complex_threads 1 ";

void BM_FfmpegFrame(benchmark::State& state) {
  TimeFfmpeg(state, kInputs +
                        "-filter_complex \"[0:v]scale=1920:1080:flags=bilinear[bg];"
                        "[bg][1:v]overlay=x=400:y=400,format=bgra\" -frames:v " +
                        std::to_string(kFfmpegFrames));
}

void BM_FfmpegDecodeOnly(benchmark::State& state) {
  TimeFfmpeg(state, "-threads 1 -loop 1 -framerate 30 -i photo.jpg -frames:v " +
                        std::to_string(kFfmpegFrames));
}

// Collects each case's real time per iteration for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const double ms = run.GetAdjustedRealTime() *
                        (run.time_unit == benchmark::kMillisecond ? 1.0 : 1e-6);
      const std::string name = run.benchmark_name();
      if (name.rfind("BM_KeyFrame/", 0) == 0) g_keyMs = ms;
      if (name.rfind("BM_KeyFramePool", 0) == 0) g_keyPoolMs = ms;
      if (name.rfind("BM_BlendedFrame", 0) == 0) g_blendMs = ms;
      if (name.rfind("BM_FfmpegFrame", 0) == 0) g_ffmpegMs = ms;
      if (name.rfind("BM_FfmpegDecodeOnly", 0) == 0) g_ffmpegDecodeMs = ms;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (FAILED(kf::host::RegisterHostClasses())) return 1;
  if (!Module(0).Loaded()) {
    std::fprintf(stderr, "%s\n", Module(0).Error().c_str());
    return 1;
  }
  benchmark::RegisterBenchmark("BM_KeyFrame", BM_KeyFrame)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_KeyFramePool", BM_KeyFramePool)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_BlendedFrame", BM_BlendedFrame)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  if (HaveFfmpeg()) {
    benchmark::RegisterBenchmark("BM_FfmpegFrame", BM_FfmpegFrame)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("BM_FfmpegDecodeOnly", BM_FfmpegDecodeOnly)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
  } else {
    std::fprintf(stderr, "ffmpeg not found: only the plug-in is timed\n");
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_ffmpegMs > 0.0) {
    if (g_keyMs > 0.0)
      std::printf("key frame / ffmpeg frame (1 thread): %.2f\n", g_keyMs / g_ffmpegMs);
    if (g_keyPoolMs > 0.0)
      std::printf("key frame, scale on %d more threads / ffmpeg frame (1 thread): %.2f\n",
                  kPoolThreads, g_keyPoolMs / g_ffmpegMs);
    if (g_blendMs > 0.0)
      std::printf("blended frame / ffmpeg frame (1 thread): %.2f\n", g_blendMs / g_ffmpegMs);
    if (g_ffmpegDecodeMs > 0.0)
      std::printf("ffmpeg JPEG decode alone: %.2f ms per frame\n", g_ffmpegDecodeMs);
  }
  std::error_code ec;
  if (KeptFolder() == nullptr) fs::remove_all(Folder(), ec);
  return 0;
}
