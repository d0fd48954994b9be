// kinefold-render: stands in for the host media application. It reads an
// animation description from a JSON file, loads the plug-in module, opens
// the description on a source object and reads every sample, writing the
// frames as PNG files (or raw BGRA to standard output).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/cpu_info.h"
#include "host/description_json.h"
#include "host/objects/host_objects.h"
#include "host/plugin_module.h"
#include "host/png_output.h"
#include "platform/com_ptr.h"
#include "plugin/source_interfaces.h"

#ifndef KF_DEFAULT_MODULE
#define KF_DEFAULT_MODULE "vrnkinefold5.so"
#endif

namespace {

constexpr char kUsage[] =
    "usage: kinefold-render DESCRIPTION.json [-o OUTDIR] [--raw] [--checksums]\n"
    "                       [--seek MS] [--skip MS] [--module PATH]\n"
    "                       [--negative-stride] [--constant-rate] [--quiet]\n"
    "       kinefold-render --cpu-info\n"
    "  -o OUTDIR          write OUTDIR/frame-000000.png, frame-000001.png, ...\n"
    "  --raw              write each sample's BGRA bytes, top row first, to stdout\n"
    "  --checksums        print one line per sample: index, time, duration, checksum\n"
    "  --seek MS          seek to MS milliseconds before the first read\n"
    "  --skip MS          skip MS milliseconds before the first read (after --seek)\n"
    "  --module PATH      load this plug-in module instead of the built one\n"
    "  --negative-stride  let samples report their rows top first\n"
    "  --constant-rate    with -o or --raw: write each sample once per frame period\n"
    "                     it covers, so every picture written lasts one period\n"
    "  --quiet            no progress line and no summary\n";

struct Options {
  std::string description;
  std::string outDir;
  std::string module = KF_DEFAULT_MODULE;
  bool raw = false;
  bool checksums = false;
  bool negativeStride = false;
  bool quiet = false;
  bool constantRate = false;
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
      // An empty folder name would quietly write nothing.
      if (o.outDir.empty()) Fail("-o needs a folder name, not an empty one");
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
    } else if (arg == "--constant-rate") {
      o.constantRate = true;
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
  if (o.constantRate && !o.raw && o.outDir.empty()) Fail("--constant-rate needs -o or --raw");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit then fails like one to a full disk (one
  // line, the partial picture removed) instead of killing the program.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc == 2 && std::strcmp(argv[1], "--cpu-info") == 0) return kf::host::PrintCpuInfo();
  const Options options = ParseOptions(argc, argv);

  if (FAILED(kf::host::RegisterHostClasses())) Fail("cannot register the host classes");
  kf::host::SetSampleStrideNegative(options.negativeStride);

  kf::ComPtr<IMediaParams> tree;
  kf::host::OutputFormat format;
  std::string error;
  kf::host::FrameSummary frameSummary;
  if (!kf::host::BuildOpenTree(options.description, tree.Out(), &format, &error, &frameSummary))
    Fail(error);
  // A run that renders nothing is a failure, not a silent success.
  if (frameSummary.counted == 0)
    Fail(kf::host::NoFrameMessage(frameSummary, frameSummary.whyNone));

  kf::host::PluginModule module(options.module);
  if (!module.Loaded()) Fail(module.Error());
  {
    kf::ComPtr<IMediaSource> source;
    HRESULT hr = module.CreateSource(source.Out(), &error);
    if (FAILED(hr)) Fail(error);
    hr = source->SendCommandEx(1, tree.Get(), nullptr);
    if (FAILED(hr)) Fail("cannot open the description: " + kf::host::DescribeResult(hr));
    if (options.haveSeek && FAILED(hr = source->SeekVideo(-1, 0, options.seek)))
      Fail("seek failed: " + kf::host::DescribeResult(hr));
    if (options.haveSkip && FAILED(hr = source->SkipVideo(-1, 0, options.skip)))
      Fail("skip failed: " + kf::host::DescribeResult(hr));

    double total = 0.0;
    if (SUCCEEDED(source->get_videoDuration(-1, &total)) && !(total > 0.0))
      Fail(kf::host::NoFrameMessage(frameSummary, "every frame's \"Duration\" is 0 or less"));
    // Periods of the rate the plug-in runs at (its ratio of the description's
    // rate, within 0.1%): the samples' times are in its periods.
    double rate = format.frameRate;
    {
      kf::ComPtr<IUnknown> object;
      kf::ComPtr<IMediaVideoFormat> videoFormat;
      double kept = 0.0;
      if (SUCCEEDED(source->get_videoFormat(-1, object.Out())) && object &&
          videoFormat.QueryFrom(object.Get()) == S_OK &&
          SUCCEEDED(videoFormat->GetFrameRate(&kept)) && std::isfinite(kept) && kept > 0.0)
        rate = kept;
    }
    const bool progress = !options.quiet && isatty(STDERR_FILENO);
    const auto started = std::chrono::steady_clock::now();
    double composing = 0.0;  // seconds spent in reads
    double played = 0.0;     // milliseconds of the samples read
    long frames = 0;
    long written = 0;  // pictures written (differs from frames with --constant-rate)
    const double period = 1000.0 / rate;
    for (;;) {
      kf::ComPtr<IUnknown> data;
      const auto before = std::chrono::steady_clock::now();
      hr = source->ReadVideo(-1, 0, data.Out());
      composing += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
      if (FAILED(hr)) Fail("read failed: " + kf::host::DescribeResult(hr));
      if (!data) break;

      kf::host::BgraPicture picture{};
      double time = 0.0, duration = 0.0;
      if (!kf::host::SampleContent(data.Get(), &picture, &time, &duration))
        Fail("the module returned a sample without a picture");
      played += duration;

      // Raw video carries no timestamps: with --constant-rate a sample is
      // written once for every frame period it covers (its start and end
      // rounded to whole periods), so the pictures last the animation's length.
      long copies = 1;
      if (options.constantRate) {
        const double first = std::round(time / period);
        const double last = std::round((time + duration) / period);
        copies = last > first ? static_cast<long>(std::min(last - first, 1e9)) : 0;
      }
      for (long copy = 0; copy < copies; ++copy, ++written) {
        if (!options.outDir.empty()) {
          // Made with the first picture: a run that renders nothing leaves
          // nothing behind.
          if (written == 0) {
            std::error_code ec;
            std::filesystem::create_directories(options.outDir, ec);
            if (ec) Fail("cannot create " + options.outDir);
          }
          char name[32];
          std::snprintf(name, sizeof name, "frame-%06ld.png", written);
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
      }
      if (options.checksums &&
          std::printf("%06ld %.3f %.3f %016" PRIx64 "\n", frames, time, duration,
                      kf::host::PictureChecksum(picture)) < 0)
        Fail("cannot write to standard output");
      ++frames;
      if (progress)
        std::fprintf(stderr, "\rframe %ld  %.0f / %.0f ms", frames, time + duration, total);
    }
    if (progress) std::fputc('\n', stderr);
    if (frames == 0) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "nothing to render after --seek/--skip: the animation lasts %.3f ms", total);
      Fail(options.haveSeek || options.haveSkip
               ? std::string(text)
               : kf::host::NoFrameMessage(frameSummary, "the plug-in gave no sample"));
    }
    // --constant-rate writes a sample once per whole period it covers: what
    // is left after a seek into the last half period covers none.
    if (written == 0 && (options.raw || !options.outDir.empty())) {
      char text[200];
      std::snprintf(text, sizeof text,
                    "nothing to write: with --constant-rate the %.3f ms read round to no whole "
                    "frame period of %.3f ms",
                    played, period);
      Fail(text);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) Fail("cannot write to standard output");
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
