// Array sine and cosine and float-to-int32 conversion: a plain scalar loop,
// every processor level this machine runs, and the peers found at build
// time (glibc's libmvec, SLEEF, OpenCV's convertTo) at the same widths.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/vecmath/sincos.h"
#include "tests/engine/level_testing.h"

#ifdef KF_HAVE_SLEEF
#include <sleef.h>
#endif
#ifdef KF_HAVE_OPENCV
#include <opencv2/core.hpp>
#endif

// Marks a function as a separate call (noinline) that GCC must not auto-vectorize
// (no-tree-vectorize), so each baseline loop handles one element per step however the file is
// built.
#define KF_PLAIN_SCALAR __attribute__((noinline, optimize("no-tree-vectorize")))

namespace {

// 2^20 = 1,048,576 elements, a multiple of 16, so the peer loops below that step by 4, 8 or 16
// with no tail end exactly at n; any new count must keep that property.
constexpr int kCount = 1 << 20;

// [-10000, 10000]; with `largePercent`, that share of elements above 1e5.
const std::vector<float>& Inputs(int largePercent) {
  // Two lazily filled input sets: slot 0 for largePercent 0, slot 1 for any nonzero value, so
  // whichever nonzero percent is asked first decides slot 1's contents for the whole run.
  static std::vector<float> cache[2];
  std::vector<float>& v = cache[largePercent ? 1 : 0];
  if (v.empty()) {
    // A fixed seed gives every benchmark and every run the same inputs; both distributions draw
    // from this one engine, so the order of draws is part of the sequence.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> small(-10000.0f, 10000.0f), large(1e5f, 1e30f);
    v.resize(kCount);
    // rng() % 100 is 0..99, so with largePercent 1 only a draw of 0 takes the large branch, about
    // one element in a hundred.
    for (float& x : v) x = (int(rng() % 100) < largePercent) ? large(rng) : small(rng);
  }
  return v;
}

// Output buffers of kCount floats each, allocated once per benchmark before the timed loop so
// allocation is never timed.
struct Arrays {
  std::vector<float> s = std::vector<float>(kCount), c = std::vector<float>(kCount);
};

// Reports throughput in elements: iterations times kCount, so 10 iterations count as 10,485,760
// items.
void Finish(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kCount); }

// The libm baseline: one sinf and one cosf per element, kept scalar by KF_PLAIN_SCALAR.
KF_PLAIN_SCALAR void ScalarSinCos(const float* x, float* s, float* c, int n) {
  for (int i = 0; i < n; ++i) {
    s[i] = sinf(x[i]);
    c[i] = cosf(x[i]);
  }
}

// form is "Low", "Mid" or "High" and selects which of the level record's three functions runs; one
// benchmark is registered per level this machine runs, plus the scalar baseline.
void RegisterSinCos(const char* form, int largePercent) {
  const std::string suffix = largePercent ? "/1pc_large" : "";
  benchmark::RegisterBenchmark(("SinCos/scalar_libm" + suffix).c_str(),
                               [largePercent](benchmark::State& state) {
                                 const auto& in = Inputs(largePercent);
                                 Arrays a;
                                 for (auto _ : state) ScalarSinCos(in.data(), a.s.data(), a.c.data(), kCount);
                                 Finish(state);
                               });
  for (int level = 0; level < kf::testing::kLevelCount; ++level) {
    // Levels the processor lacks get no benchmark at all rather than a skipped one.
    if (!kf::testing::MachineHasLevel(level)) continue;
    const std::string name = std::string("SinCos") + form + "/level" + std::to_string(level) + suffix;
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
      // The record is looked up inside the lambda, when the benchmark runs, not at registration.
      const kf::SinCosRecord& r = kf::SinCosCpuRecord[level];
      // Only the first letter is tested: 'L' gives low, 'M' gives mid, and anything else, "High"
      // included, gives high.
      const kf::SinCosFunction fn = form[0] == 'L' ? r.low : (form[0] == 'M' ? r.mid : r.high);
      const auto& in = Inputs(largePercent);
      Arrays a;
      for (auto _ : state) fn(in.data(), a.s.data(), a.c.data(), kCount);
      Finish(state);
    });
  }
}

// ---- Peers -------------------------------------------------------------------------

extern "C" {
// glibc libmvec entry points named by the x86 vector function ABI: b is the SSE form with 4 lanes,
// d the AVX2 form with 8 and e the AVX-512 form with 16; N marks unmasked and v one vector
// argument.
__m128 _ZGVbN4v_sinf(__m128);
__m128 _ZGVbN4v_cosf(__m128);
__m256 _ZGVdN8v_sinf(__m256);
__m256 _ZGVdN8v_cosf(__m256);
__m512 _ZGVeN16v_sinf(__m512);
__m512 _ZGVeN16v_cosf(__m512);
}

// SSE is part of the x86-64 baseline, so this loop needs no target attribute; n must be a multiple
// of 4.
void LibmvecSse(const float* x, float* s, float* c, int n) {
  for (int i = 0; i < n; i += 4) {
    const __m128 v = _mm_loadu_ps(x + i);
    _mm_storeu_ps(s + i, _ZGVbN4v_sinf(v));
    _mm_storeu_ps(c + i, _ZGVbN4v_cosf(v));
  }
}
// The target attribute allows AVX2 and FMA code in this one function whatever the file's build
// flags; it is only registered at level 4, and n must be a multiple of 8.
__attribute__((target("avx2,fma"))) void LibmvecAvx2(const float* x, float* s, float* c, int n) {
  for (int i = 0; i < n; i += 8) {
    const __m256 v = _mm256_loadu_ps(x + i);
    _mm256_storeu_ps(s + i, _ZGVdN8v_sinf(v));
    _mm256_storeu_ps(c + i, _ZGVdN8v_cosf(v));
  }
}
// AVX-512F code for this function alone, registered at level 5; n must be a multiple of 16.
__attribute__((target("avx512f"))) void LibmvecAvx512(const float* x, float* s, float* c, int n) {
  for (int i = 0; i < n; i += 16) {
    const __m512 v = _mm512_loadu_ps(x + i);
    _mm512_storeu_ps(s + i, _ZGVeN16v_sinf(v));
    _mm512_storeu_ps(c + i, _ZGVeN16v_cosf(v));
  }
}

#ifdef KF_HAVE_SLEEF
// sleef.h declares its 256- and 512-bit forms only where the including file
// is itself built for AVX; the same declarations by hand.
struct SleefPair8 {
  // x carries the sine lanes and y the cosine lanes, as the loops below store them; the layout has
  // to match the pair the library returns.
  __m256 x, y;
};
struct SleefPair16 {
  __m512 x, y;
};
extern "C" {
// In SLEEF names u35 and u10 are the accuracy bounds of 3.5 and 1.0 ULP.
SleefPair8 Sleef_sincosf8_u35avx2(__m256);
SleefPair8 Sleef_sincosf8_u10avx2(__m256);
SleefPair16 Sleef_sincosf16_u35avx512f(__m512);
SleefPair16 Sleef_sincosf16_u10avx512f(__m512);
}

// The 128-bit SSE2 forms and their Sleef___m128_2 result come from sleef.h itself, so they need no
// hand declaration.
void SleefSse2U35(const float* x, float* s, float* c, int n) {
  for (int i = 0; i < n; i += 4) {
    const Sleef___m128_2 r = Sleef_sincosf4_u35sse2(_mm_loadu_ps(x + i));
    _mm_storeu_ps(s + i, r.x);
    _mm_storeu_ps(c + i, r.y);
  }
}
void SleefSse2U10(const float* x, float* s, float* c, int n) {
  for (int i = 0; i < n; i += 4) {
    const Sleef___m128_2 r = Sleef_sincosf4_u10sse2(_mm_loadu_ps(x + i));
    _mm_storeu_ps(s + i, r.x);
    _mm_storeu_ps(c + i, r.y);
  }
}
__attribute__((target("avx2,fma"))) void SleefAvx2U35(const float* x, float* s, float* c, int n) {
  for (int i = 0; i < n; i += 8) {
    const SleefPair8 r = Sleef_sincosf8_u35avx2(_mm256_loadu_ps(x + i));
    _mm256_storeu_ps(s + i, r.x);
    _mm256_storeu_ps(c + i, r.y);
  }
}
__attribute__((target("avx2,fma"))) void SleefAvx2U10(const float* x, float* s, float* c, int n) {
  for (int i = 0; i < n; i += 8) {
    const SleefPair8 r = Sleef_sincosf8_u10avx2(_mm256_loadu_ps(x + i));
    _mm256_storeu_ps(s + i, r.x);
    _mm256_storeu_ps(c + i, r.y);
  }
}
__attribute__((target("avx512f"))) void SleefAvx512U35(const float* x, float* s, float* c, int n) {
  for (int i = 0; i < n; i += 16) {
    const SleefPair16 r = Sleef_sincosf16_u35avx512f(_mm512_loadu_ps(x + i));
    _mm512_storeu_ps(s + i, r.x);
    _mm512_storeu_ps(c + i, r.y);
  }
}
__attribute__((target("avx512f"))) void SleefAvx512U10(const float* x, float* s, float* c, int n) {
  for (int i = 0; i < n; i += 16) {
    const SleefPair16 r = Sleef_sincosf16_u10avx512f(_mm512_loadu_ps(x + i));
    _mm512_storeu_ps(s + i, r.x);
    _mm512_storeu_ps(c + i, r.y);
  }
}
#endif

// The whole peer is skipped when the machine lacks needLevel; otherwise both input sets, without
// and with 1 % large values, get a benchmark.
void RegisterPeer(const std::string& name, int needLevel,
                  void (*fn)(const float*, float*, float*, int)) {
  // The levels passed in kRegistered pair each function with its target attribute: 0 for the SSE
  // forms, 4 for AVX2, 5 for AVX-512.
  if (!kf::testing::MachineHasLevel(needLevel)) return;
  for (int largePercent : {0, 1}) {
    const std::string full = name + (largePercent ? "/1pc_large" : "");
    benchmark::RegisterBenchmark(full.c_str(), [=](benchmark::State& state) {
      const auto& in = Inputs(largePercent);
      Arrays a;
      for (auto _ : state) fn(in.data(), a.s.data(), a.c.data(), kCount);
      Finish(state);
    });
  }
}

// ---- Float to int32 ------------------------------------------------------------------

KF_PLAIN_SCALAR void ScalarConvert(const float* x, int32_t* y, int n, float f) {
  // _mm_cvtss_si32 rounds by the current MXCSR mode, round-to-nearest-even by default, so the
  // baseline rounds the same way as a vector conversion would.
  for (int i = 0; i < n; ++i) y[i] = _mm_cvtss_si32(_mm_set_ss(x[i] * f));
}

// scale is the power of two the inputs are divided by before conversion.
void RegisterConvert(int32_t scale) {
  const std::string tag = "Convert32fTo32s/scale" + std::to_string(scale);
  // factor = 2^-scale: scale 0 gives 1.0 and scale 3 gives 0.125, so an input of 100.0 becomes
  // 12.5 and rounds to 12 under nearest-even.
  const float factor = std::ldexp(1.0f, -scale);
  benchmark::RegisterBenchmark((tag + "/scalar").c_str(), [=](benchmark::State& state) {
    // Only the in-range set is used; its values of at most 10000 stay well inside int32 after
    // scaling.
    const auto& in = Inputs(0);
    std::vector<int32_t> out(kCount);
    for (auto _ : state) ScalarConvert(in.data(), out.data(), kCount, factor);
    Finish(state);
  });
  for (int level = 0; level < kf::testing::kLevelCount; ++level) {
    if (!kf::testing::MachineHasLevel(level)) continue;
    benchmark::RegisterBenchmark((tag + "/level" + std::to_string(level)).c_str(),
                                 [=](benchmark::State& state) {
                                   // `at` lives for the whole benchmark body, so every timed call
                                   // below runs while this level is set.
                                   kf::testing::ScopedCpuLevel at(level);
                                   const auto& in = Inputs(0);
                                   std::vector<int32_t> out(kCount);
                                   for (auto _ : state)
                                     VectorConvert32fTo32s(in.data(), out.data(), kCount, 1, scale);
                                   Finish(state);
                                 });
  }
#ifdef KF_HAVE_OPENCV
  benchmark::RegisterBenchmark((tag + "/opencv").c_str(), [=](benchmark::State& state) {
    // One OpenCV thread keeps the comparison single-threaded like the engine's loops.
    cv::setNumThreads(1);
    const auto& in = Inputs(0);
    // Wraps the cached input without copying; the const_cast is there because cv::Mat takes a
    // non-const pointer, and src is only read.
    const cv::Mat src(1, kCount, CV_32F, const_cast<float*>(in.data()));
    cv::Mat dst(1, kCount, CV_32S);
    // convertTo multiplies by factor, then rounds and saturates to int32.
    for (auto _ : state) src.convertTo(dst, CV_32S, factor);
    Finish(state);
  });
#endif
}

// A namespace-scope initializer does all the registration during static initialization, so every
// benchmark exists before BENCHMARK_MAIN's main runs.
const bool kRegistered = [] {
  for (int largePercent : {0, 1}) {
    RegisterSinCos("Low", largePercent);
    RegisterSinCos("Mid", largePercent);
    RegisterSinCos("High", largePercent);
  }
  RegisterPeer("SinCosPeer/libmvec_sse", 0, LibmvecSse);
  RegisterPeer("SinCosPeer/libmvec_avx2", 4, LibmvecAvx2);
  RegisterPeer("SinCosPeer/libmvec_avx512", 5, LibmvecAvx512);
#ifdef KF_HAVE_SLEEF
  RegisterPeer("SinCosPeer/sleef_u35_sse2", 0, SleefSse2U35);
  RegisterPeer("SinCosPeer/sleef_u35_avx2", 4, SleefAvx2U35);
  RegisterPeer("SinCosPeer/sleef_u35_avx512", 5, SleefAvx512U35);
  RegisterPeer("SinCosPeer/sleef_u10_sse2", 0, SleefSse2U10);
  RegisterPeer("SinCosPeer/sleef_u10_avx2", 4, SleefAvx2U10);
  RegisterPeer("SinCosPeer/sleef_u10_avx512", 5, SleefAvx512U10);
#endif
  // The same two scales, 0 and 3, for the scalar loop, every level and OpenCV.
  RegisterConvert(0);
  RegisterConvert(3);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
