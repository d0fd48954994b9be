// kinefold-render: stands in for the host media application. It reads an
// animation description from a JSON file, loads the plug-in module, opens
// the description on a source object and reads every sample, writing the
// frames as PNG files (or raw BGRA to standard output).
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/cpu_info.h"
#include "host/description_json.h"
#include "host/objects/host_objects.h"
#include "host/png_output.h"
#include "platform/com_ptr.h"
#include "platform/text.h"
#include "plugin/source_interfaces.h"

#ifndef KF_DEFAULT_MODULE
#define KF_DEFAULT_MODULE "vrnkinefold5.so"
#endif

namespace {

constexpr char kUsage[] =
    "usage: kinefold-render DESCRIPTION.json [-o OUTDIR] [--raw] [--checksums]\n"
    "                       [--seek MS] [--skip MS] [--module PATH]\n"
    "                       [--negative-stride] [--quiet]\n"
    "       kinefold-render --cpu-info\n"
    "  -o OUTDIR          write OUTDIR/frame-000000.png, frame-000001.png, ...\n"
    "  --raw              write each sample's BGRA bytes, top row first, to stdout\n"
    "  --checksums        print one line per sample: index, time, duration, checksum\n"
    "  --seek MS          seek to MS milliseconds before the first read\n"
    "  --skip MS          skip MS milliseconds before the first read (after --seek)\n"
    "  --module PATH      load this plug-in module instead of the built one\n"
    "  --negative-stride  let samples report their rows top first\n"
    "  --quiet            no progress line and no summary\n";

struct Options {
  std::string description;
  std::string outDir;
  std::string module = KF_DEFAULT_MODULE;
  bool raw = false;
  bool checksums = false;
  bool negativeStride = false;
  bool quiet = false;
  bool haveSeek = false;
  bool haveSkip = false;
  double seek = 0.0;
  double skip = 0.0;
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "kinefold-render: %s\n", message.c_str());
  std::exit(1);
}

double ParseMilliseconds(const char* option, const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != 0 || !std::isfinite(value))
    Fail(std::string(option) + " needs a number of milliseconds");
  return value;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) Fail(std::string(name) + " needs a value");
      return argv[++i];
    };
    if (arg == "-o") {
      o.outDir = value("-o");
    } else if (arg == "--raw") {
      o.raw = true;
    } else if (arg == "--checksums") {
      o.checksums = true;
    } else if (arg == "--seek") {
      o.seek = ParseMilliseconds("--seek", value("--seek"));
      o.haveSeek = true;
    } else if (arg == "--skip") {
      o.skip = ParseMilliseconds("--skip", value("--skip"));
      o.haveSkip = true;
    } else if (arg == "--module") {
      o.module = value("--module");
    } else if (arg == "--negative-stride") {
      o.negativeStride = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (!arg.empty() && arg[0] == '-') {
      Fail("unknown option " + arg + " (see --help)");
    } else if (o.description.empty()) {
      o.description = arg;
    } else {
      Fail("more than one description given");
    }
  }
  if (o.description.empty()) {
    std::fputs(kUsage, stderr);
    std::exit(2);
  }
  if (o.raw && o.checksums) Fail("--raw and --checksums both write to standard output");
  return o;
}

// The message the plug-in left in the thread's error object, or the code.
std::string Describe(HRESULT hr) {
  char code[32];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  kf::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Out()) == S_OK && info) {
    kf::BStr description;
    info->GetDescription(description.Out());
    if (description && description.Length() > 0)
      return kf::platform::Utf16ToUtf8(description.Get()) + " (" + code + ")";
  }
  return code;
}

// The loaded module and its class object for the source.
class PluginModule {
 public:
  explicit PluginModule(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) Fail(std::string("cannot load the module: ") + dlerror());
    using DllMainFunction = BOOL (*)(void*, unsigned long, void*);
    constexpr unsigned long kProcessAttach = 1;
    if (auto dllMain = reinterpret_cast<DllMainFunction>(dlsym(handle_, "DllMain")))
      if (!dllMain(handle_, kProcessAttach, nullptr)) Fail("the module refused to load");
    getClassObject_ = reinterpret_cast<DllGetClassObjectFunction>(dlsym(handle_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<HRESULT (*)()>(dlsym(handle_, "DllCanUnloadNow"));
    if (getClassObject_ == nullptr) Fail("the module exports no DllGetClassObject");
  }
  ~PluginModule() {
    if (canUnloadNow_ == nullptr || canUnloadNow_() == S_OK) dlclose(handle_);
  }

  kf::ComPtr<IMediaSource> CreateSource() {
    kf::ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject_(CLSID_Kinefold5, IID_IClassFactory, factory.OutVoid());
    if (FAILED(hr)) Fail("no class object for the source: " + Describe(hr));
    kf::ComPtr<IMediaSource> source;
    hr = factory->CreateInstance(nullptr, IID_IMediaSource, source.OutVoid());
    if (FAILED(hr)) Fail("cannot create the source: " + Describe(hr));
    return source;
  }

 private:
  void* handle_ = nullptr;
  DllGetClassObjectFunction getClassObject_ = nullptr;
  HRESULT (*canUnloadNow_)() = nullptr;
};

// The sample's picture: its top row and the step to the next row down.
bool SamplePicture(IMediaVideoSample* sample, kf::host::BgraPicture* picture) {
  kf::ComPtr<IMediaVideoFormat> format;
  sample->GetVideoFormat(format.Out());
  LONG width = 0, height = 0, stride = 0;
  BYTE* address = nullptr;
  if (format) {
    format->GetWidth(&width);
    format->GetHeight(&height);
  }
  sample->GetBuffer(0, &address);
  sample->GetStride(0, &stride);
  if (address == nullptr || width <= 0 || height <= 0 || std::abs(stride) < width * 4) return false;
  // The buffer lies bottom row first: with a positive stride the address is
  // the bottom row.
  picture->top = stride > 0 ? address + static_cast<std::ptrdiff_t>(height - 1) * stride : address;
  picture->rowStep = stride > 0 ? -static_cast<std::ptrdiff_t>(stride) : stride;
  picture->width = width;
  picture->height = height;
  return true;
}


}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--cpu-info") == 0) return kf::host::PrintCpuInfo();
  const Options options = ParseOptions(argc, argv);

  if (FAILED(kf::host::RegisterHostClasses())) Fail("cannot register the host classes");
  kf::host::SetSampleStrideNegative(options.negativeStride);

  kf::ComPtr<IMediaParams> tree;
  kf::host::OutputFormat format;
  std::string error;
  if (!kf::host::BuildOpenTree(options.description, tree.Out(), &format, &error)) Fail(error);

  if (!options.outDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.outDir, ec);
    if (ec) Fail("cannot create " + options.outDir);
  }

  PluginModule module(options.module);
  {
    kf::ComPtr<IMediaSource> source = module.CreateSource();
    HRESULT hr = source->SendCommandEx(1, tree.Get(), nullptr);
    if (FAILED(hr)) Fail("cannot open the description: " + Describe(hr));
    if (options.haveSeek && FAILED(hr = source->SeekVideo(-1, 0, options.seek)))
      Fail("seek failed: " + Describe(hr));
    if (options.haveSkip && FAILED(hr = source->SkipVideo(-1, 0, options.skip)))
      Fail("skip failed: " + Describe(hr));

    double total = 0.0;
    source->get_videoDuration(-1, &total);
    const bool progress = !options.quiet && isatty(STDERR_FILENO);
    const auto started = std::chrono::steady_clock::now();
    double composing = 0.0;  // seconds spent in reads
    double played = 0.0;     // milliseconds of the samples read
    long frames = 0;
    for (;;) {
      kf::ComPtr<IUnknown> data;
      const auto before = std::chrono::steady_clock::now();
      hr = source->ReadVideo(-1, 0, data.Out());
      composing += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
      if (FAILED(hr)) Fail("read failed: " + Describe(hr));
      if (!data) break;

      kf::ComPtr<IMediaVideoSample> sample;
      kf::ComPtr<IMediaData> media;
      sample.QueryFrom(data.Get());
      media.QueryFrom(data.Get());
      kf::host::BgraPicture picture{};
      if (!sample || !media || !SamplePicture(sample.Get(), &picture))
        Fail("the module returned a sample without a picture");
      double time = 0.0, duration = 0.0;
      media->GetTime(&time);
      media->GetDuration(&duration);
      played += duration;

      if (!options.outDir.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06ld.png", frames);
        const std::string path = (std::filesystem::path(options.outDir) / name).string();
        if (!kf::host::WritePng(path, picture, &error)) Fail(error);
      }
      if (options.raw) {
        for (int32_t y = 0; y < picture.height; ++y) {
          const uint8_t* row = picture.top + y * picture.rowStep;
          if (std::fwrite(row, 4, static_cast<size_t>(picture.width), stdout) !=
              static_cast<size_t>(picture.width))
            Fail("cannot write to standard output");
        }
      }
      if (options.checksums)
        std::printf("%06ld %.3f %.3f %016" PRIx64 "\n", frames, time, duration,
                    kf::host::PictureChecksum(picture));
      ++frames;
      if (progress)
        std::fprintf(stderr, "\rframe %ld  %.0f / %.0f ms", frames, time + duration, total);
    }
    if (progress) std::fputc('\n', stderr);
    std::fflush(stdout);
    source->SendCommandEx(3, nullptr, nullptr);

    if (!options.quiet) {
      const double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::fprintf(stderr,
                   "kinefold-render: %ld frames, %.3f ms of animation, %.3f ms per composed "
                   "frame (%.3f s in all)\n",
                   frames, played, frames > 0 ? composing * 1000.0 / frames : 0.0, wall);
    }
  }
  return 0;
}
