// kinefold-soak: a long random workout of the plug-in through its module.
//
// It reads the description once straight through to learn every sample's
// time, duration and picture checksum, then runs a fixed number of random
// operations (reads, seeks, skips, closing and reopening the description,
// releasing the source and creating a new one) and checks that
//   - every read succeeds and its picture matches the straight read's
//     sample that covers the read sample's start time;
//   - every seek and skip succeeds;
//   - the heap in use, measured with no source alive at each checkpoint,
//     comes back to its level after the first straight read.
// Exit status 0 when every check held.
#include <malloc.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/description_json.h"
#include "host/objects/host_objects.h"
#include "host/plugin_module.h"
#include "platform/com_ptr.h"

#ifndef KF_DEFAULT_MODULE
// The module loaded when no --module is given; the build can replace it by defining this name.
#define KF_DEFAULT_MODULE "vrnkinefold5.so"
#endif

namespace {

constexpr char kUsage[] =
    "usage: kinefold-soak DESCRIPTION.json [--ops N] [--seed S] [--checkpoint K]\n"
    "                     [--tolerance BYTES] [--frame-rate FPS] [--module PATH]\n"
    "                     [--verbose]\n"
    "  --ops N            random operations (default 100000)\n"
    "  --seed S           seed of the operation sequence (default 1)\n"
    "  --checkpoint K     measure the heap every K operations (default 5000)\n"
    "  --tolerance BYTES  allowed growth of the heap in use (default 65536)\n"
    "  --frame-rate FPS   read the animation at this rate instead of the file's\n"
    "  --verbose          print the heap at every checkpoint\n";

// Every failed step ends the process here with exit status 1; Run's FAIL verdict uses the same
// status.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "kinefold-soak: %s\n", message.c_str());
  std::exit(1);
}

struct Options {
  std::string description;
  std::string module = KF_DEFAULT_MODULE;
  long ops = 100000;
  uint64_t seed = 1;
  long checkpoint = 5000;
  long tolerance = 65536;
  double frameRate = 0.0;  // 0: the description's own
  bool verbose = false;
};

// Accepts only decimal text with nothing after it and a value of 0 or more: "12x" and "-1" both
// fail.
long ParseCount(const char* option, const char* text) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != 0 || v < 0) Fail(std::string(option) + " needs a count");
  return static_cast<long>(v);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the next argument by advancing `i`, so an option's value is never treated as an
    // option or as the description.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--ops") o.ops = ParseCount("--ops", value());
    else if (arg == "--seed") o.seed = static_cast<uint64_t>(ParseCount("--seed", value()));
    else if (arg == "--checkpoint") o.checkpoint = std::max(1L, ParseCount("--checkpoint", value()));
    else if (arg == "--tolerance") o.tolerance = ParseCount("--tolerance", value());
    else if (arg == "--module") o.module = value();
    else if (arg == "--frame-rate") {
      char* end = nullptr;
      const char* text = value();
      o.frameRate = std::strtod(text, &end);
      if (end == text || *end != 0 || !(o.frameRate > 0.0) || !std::isfinite(o.frameRate))
        Fail("--frame-rate needs a positive number");
    }
    else if (arg == "--verbose") o.verbose = true;
    else if (arg == "-h" || arg == "--help") { std::fputs(kUsage, stdout); std::exit(0); }
    else if (!arg.empty() && arg[0] == '-') Fail("unknown option " + arg);
    else if (o.description.empty()) o.description = arg;
    else Fail("more than one description given");
  }
  // With no description, the usage goes to stderr and the exit status is 2.
  if (o.description.empty()) {
    std::fputs(kUsage, stderr);
    std::exit(2);
  }
  return o;
}

// Bytes the C heap hands out at the moment (small blocks and mapped ones).
long HeapInUse() {
  // Uses glibc's mallinfo2: uordblks counts bytes in allocated heap blocks and hblkhd counts bytes
  // in mmap-allocated blocks.
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long>(m.uordblks + m.hblkhd);
}

struct Sample {
  double time = 0.0, duration = 0.0;
  uint64_t checksum = 0;
};

// ReadReference must run before Run, because Check needs reference_ and the seek and skip ranges
// come from total_. source_ is alive only between Create and Release.
class Soak {
 public:
  Soak(const Options& options, kf::host::PluginModule& module, IMediaParams* tree)
      : options_(options), module_(module), tree_(tree), random_(options.seed) {}

  // The straight read of the whole animation with a fresh source.
  void ReadReference() {
    Create();
    for (;;) {
      Sample s;
      if (!Read(&s)) break;
      reference_.push_back(s);
    }
    if (reference_.empty()) Fail("the description gives no sample");
    // For example, a last sample at 960 ms lasting 40 ms gives 1000 ms, so seeks target -100 to
    // 1100 ms and skips 0 to about 333 ms.
    total_ = reference_.back().time + reference_.back().duration;
    // Released so that Run's baseline is measured with no source alive, like every checkpoint
    // after it.
    Release();
  }

  int Run() {
    // Taken after the straight read, so memory that the module keeps from its first use counts as
    // baseline and not as drift.
    baseline_ = HeapInUse();
    const auto started = std::chrono::steady_clock::now();
    Create();
    for (long op = 1; op <= options_.ops; ++op) {
      // Out of 100 picks: 0-59 read (60%), 60-74 seek (15%), 75-86 skip (12%), 87-94 close and
      // reopen (8%), 95-99 new source (5%).
      const int pick = static_cast<int>(random_() % 100);
      if (pick < 60) {
        Sample s;
        // A read with no data means the end of the animation; it is counted in ends_, not treated
        // as an error.
        if (Read(&s)) Check(s); else ++ends_;
        ++reads_;
      } else if (pick < 75) {
        // The range reaches 100 ms before the start and 100 ms past the end, and those seeks must
        // succeed too.
        const double target = Uniform(-100.0, total_ + 100.0);
        Expect(source_->SeekVideo(-1, 0, target), "seek");
        ++seeks_;
      } else if (pick < 87) {
        Expect(source_->SkipVideo(-1, 0, Uniform(0.0, total_ / 3.0)), "skip");
        ++skips_;
      } else if (pick < 95) {
        // The same codes as Release and Create, but applied to the live source, so the source
        // object itself survives.
        Expect(source_->SendCommandEx(3, nullptr, nullptr), "close");
        Expect(source_->SendCommandEx(1, tree_, nullptr), "reopen");
        ++reopens_;
      } else {
        Release();
        Create();
        ++recreations_;
      }
      // Runs every `checkpoint` operations and at the last one. For example, 100000 operations
      // with checkpoint 5000 give 20 checkpoints. The source is released before each measurement
      // and recreated only if operations remain, so none is alive after the loop.
      if (op % options_.checkpoint == 0 || op == options_.ops) {
        Release();
        const long drift = HeapInUse() - baseline_;
        if (checkpoints_++ == 0) firstDrift_ = drift;
        maxDrift_ = std::max(maxDrift_, drift);
        lastDrift_ = drift;
        if (options_.verbose) std::fprintf(stderr, "checkpoint %ld: heap %+ld\n", op, drift);
        if (op < options_.ops) Create();
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("operations %ld in %.1f s (%.0f per second), seed %" PRIu64 "\n", options_.ops,
                seconds, options_.ops / seconds, options_.seed);
    std::printf("reads %ld (samples %ld, at the end %ld), seeks %ld, skips %ld, reopens %ld, "
                "new sources %ld\n",
                reads_, reads_ - ends_, ends_, seeks_, skips_, reopens_, recreations_);
    std::printf("reference: %zu samples, %.3f ms; checksum mismatches %ld\n", reference_.size(),
                total_, mismatches_);
    std::printf("heap in use: baseline %ld bytes; drift at %ld checkpoints: first %+ld, at most "
                "%+ld, at the end %+ld (tolerance %ld)\n",
                baseline_, checkpoints_, firstDrift_, maxDrift_, lastDrift_, options_.tolerance);
    // Only mismatches and the largest drift decide the verdict; the first and last drift are just
    // reported. Failed calls never get here, because Expect exits first.
    const bool ok = mismatches_ == 0 && maxDrift_ <= options_.tolerance;
    std::printf("%s\n", ok ? "soak: PASS" : "soak: FAIL");
    return ok ? 0 : 1;
  }

 private:
  // A fresh distribution each time over [low, high), drawn from the shared seeded engine.
  double Uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random_);
  }

  // Any failing code ends the run at once, naming the step and giving DescribeResult's text.
  void Expect(HRESULT hr, const char* what) {
    if (FAILED(hr)) Fail(std::string(what) + " failed: " + kf::host::DescribeResult(hr));
  }

  // Every new source is opened on the same tree, so reads follow the same animation as the
  // straight read.
  void Create() {
    std::string error;
    if (FAILED(module_.CreateSource(source_.Out(), &error))) Fail(error);
    Expect(source_->SendCommandEx(1, tree_, nullptr), "open");
  }

  // The source is closed before the last reference to it is dropped.
  void Release() {
    Expect(source_->SendCommandEx(3, nullptr, nullptr), "close");
    source_ = kf::ComPtr<IMediaSource>();
  }

  // False at the end of the animation.
  bool Read(Sample* s) {
    kf::ComPtr<IUnknown> data;
    // A successful read with null data marks the end of the animation.
    Expect(source_->ReadVideo(-1, 0, data.Out()), "read");
    if (!data) return false;
    kf::host::BgraPicture picture{};
    // The time and duration go straight into the Sample; only the checksum is computed here.
    if (!kf::host::SampleContent(data.Get(), &picture, &s->time, &s->duration))
      Fail("the module returned a sample without a picture");
    s->checksum = kf::host::PictureChecksum(picture);
    return true;
  }

  // The read sample shows the picture of the straight read's sample under
  // its start time, and ends no later than that sample.
  void Check(const Sample& s) {
    // `covering` ends as the last reference sample that starts at or before s.time + kEpsilon. For
    // example, with reference samples at 0, 40 and 80 ms, each 40 ms long, a read at 50 ms lasting
    // 30 ms is covered by the one at 40 ms and passes, because 80 <= 80. A read before the first
    // reference sample finds no cover and counts as a mismatch.
    constexpr double kEpsilon = 1e-6;
    const Sample* covering = nullptr;
    for (const Sample& r : reference_)
      if (r.time <= s.time + kEpsilon) covering = &r;
    if (covering != nullptr && covering->checksum == s.checksum &&
        s.time + s.duration <= covering->time + covering->duration + kEpsilon)
      return;
    // Every mismatch is counted, but only the first 10 are printed.
    if (++mismatches_ <= 10)
      std::fprintf(stderr, "mismatch: sample at %.3f ms (%.3f ms) checksum %016" PRIx64 "\n",
                   s.time, s.duration, s.checksum);
  }

  // References to the caller's options and module, which main keeps alive for the whole run.
  const Options& options_;
  kf::host::PluginModule& module_;
  // Not owned: main's ComPtr keeps the tree alive while the Soak uses it.
  IMediaParams* tree_;
  // Seeded from --seed, so a given seed repeats the same sequence of operations and targets.
  std::mt19937_64 random_;
  kf::ComPtr<IMediaSource> source_;
  std::vector<Sample> reference_;
  double total_ = 0.0;
  long baseline_ = 0, firstDrift_ = 0, maxDrift_ = 0, lastDrift_ = 0, checkpoints_ = 0;
  long reads_ = 0, ends_ = 0, seeks_ = 0, skips_ = 0, reopens_ = 0, recreations_ = 0;
  long mismatches_ = 0;
};

}  // namespace

// The host classes are registered before the tree is built and the module loaded; failure to
// register ends the program.
int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  if (FAILED(kf::host::RegisterHostClasses())) Fail("cannot register the host classes");
  kf::ComPtr<IMediaParams> tree;
  kf::host::OutputFormat format;
  std::string error;
  if (options.frameRate > 0.0) {
    // The same description at another rate: its "FrameRate" replaced.
    std::ifstream in(options.description, std::ios::binary);
    if (!in) Fail("cannot read " + options.description);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Parsing without exceptions returns a discarded value on bad text, which the is_object check
    // then rejects.
    nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (!root.is_object()) Fail("cannot parse " + options.description);
    // Replaces the rate, or adds it when the description has none.
    root["FrameRate"] = options.frameRate;
    // The text no longer carries its file's location, so the description's directory is passed
    // along as the base directory.
    const std::string baseDir = std::filesystem::path(options.description).parent_path().string();
    if (!kf::host::BuildOpenTreeFromText(root.dump(), baseDir, tree.Out(), &format, &error))
      Fail(error);
  } else if (!kf::host::BuildOpenTree(options.description, tree.Out(), &format, &error)) {
    Fail(error);
  }
  kf::host::PluginModule module(options.module);
  if (!module.Loaded()) Fail(module.Error());
  Soak soak(options, module, tree.Get());
  soak.ReadReference();
  return soak.Run();
}
