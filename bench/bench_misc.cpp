// Alpha composition, border copy and the float-array functions against a
// plain scalar loop and, when installed, pixman (composition), OpenCV
// (border copy, setTo, add, multiply) and the C library (memset,
// std::fill).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "engine/engine.h"

#ifdef KF_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace kf::bench {
namespace {

// Every picture buffer here holds 4 bytes per pixel, so one kW x kH picture is 4 * kW * kH bytes.
constexpr int32_t kW = kSrcW, kH = kSrcH;

// The integer levels' over, one byte at a time.
KF_PLAIN_SCALAR void ScalarOver(const uint8_t* x, const uint8_t* y, uint8_t* d, size_t n, uint32_t a,
                                uint32_t b) {
  // c is the destination weight (255 - a) times b, computed once because a and b are fixed for the
  // whole buffer. With a and b in 0..255, s below stays at most 255 * 255, so the result fits a
  // byte. Example: a = 200, b = 150 gives c = 8250. Then y = 100 gives t = 825000 and wide = 3235,
  // and x = 50 gives s = 13235, which is stored as 52 (13235 / 255 is about 51.9).
  const uint32_t c = (255 - a) * b;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t t = y[i] * c;
    // Rounded division of y * c by 255, which brings the destination term back to the same scale
    // as x * a.
    const uint32_t wide = (t + 127) / 255;
    const uint32_t s = x[i] * a + wide;
    // Adding (s + 128) >> 8 before the final shift makes this a rounded division by 255 without a
    // divide. Each y[i] is read before d[i] is written, so y and d may be the same buffer, as the
    // compose case uses.
    d[i] = static_cast<uint8_t>((s + 128 + ((s + 128) >> 8)) >> 8);
  }
}

KF_PLAIN_SCALAR void ScalarAddSaturate(const uint8_t* x, const uint8_t* y, uint8_t* d, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The sum is taken in 32 bits, so 255 + 255 = 510 does not wrap before the clamp to 255.
    const uint32_t s = x[i] + y[i];
    d[i] = static_cast<uint8_t>(s > 255 ? 255 : s);
  }
}

// Each destination pixel copies the source pixel at its own position less (top, left), clamped
// into the source. Example: with top = 16, destination rows 0 to 16 all read source row 0, row 17
// reads row 1, and rows past kH + 15 read the last source row.
KF_PLAIN_SCALAR void ScalarBorder(const uint32_t* s, int sw, int sh, uint32_t* d, int dw, int dh, int top,
                                  int left) {
  for (int r = 0; r < dh; ++r) {
    // The clamped source row is worked out once per destination row, not once per pixel.
    const int sr = std::min(std::max(r - top, 0), sh - 1);
    for (int c = 0; c < dw; ++c) d[r * dw + c] = s[sr * sw + std::min(std::max(c - left, 0), sw - 1)];
  }
}

// These are the scalar counterparts of the four array operations. Zero reuses ScalarSet with 0.
KF_PLAIN_SCALAR void ScalarSet(float v, float* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = v;
}
KF_PLAIN_SCALAR void ScalarAdd(float v, float* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] += v;
}
KF_PLAIN_SCALAR void ScalarMul(float v, float* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] *= v;
}

// Holds the source's bytes in reverse order, built on the first call and then shared. Reversing
// the bytes reverses the pixel order and also the channel order inside each pixel, so the blend
// gets two different inputs.
const std::vector<uint8_t>& Second() {
  static const std::vector<uint8_t> v = [] {
    std::vector<uint8_t> s(Source().rbegin(), Source().rend());
    return s;
  }();
  return v;
}

void RegisterCompose() {
  const Size size{kW, kH};
  const size_t bytes = 4 * static_cast<size_t>(kW) * kH;
  // Operation codes 0 and 11 are passed to AlphaCompose4x8 unchanged. Only their benchmark names
  // call them over and plus_premul.
  for (uint32_t op : {0u, 11u}) {
    const std::string name = op == 0 ? "AlphaCompose4x8_over_1920x1080" : "AlphaCompose4x8_plus_premul_1920x1080";
    RegisterCase(
        name,
        [=](benchmark::State& state) {
          // out starts as a copy of the second picture and serves as both the y input and the
          // output.
          std::vector<uint8_t> out(Second());
          Repeat(state, size, [&] {
            // The alphas 200 and 150 are the same values the engine case passes as its two alpha
            // arguments.
            if (op == 0) ScalarOver(Source().data(), out.data(), out.data(), bytes, 200, 150);
            else ScalarAddSaturate(Source().data(), out.data(), out.data(), bytes);
          });
        },
        [=](benchmark::State& state) {
          // In place on the second image, as pixman composes onto its destination.
          std::vector<uint8_t> out(Second());
          Repeat(state, size, [&] {
            AlphaCompose4x8(Source().data(), 4 * kW, 200, out.data(), 4 * kW, 150, out.data(), 4 * kW,
                            {kW, kH}, op);
          });
        });
#ifdef KF_HAVE_PIXMAN
    benchmark::RegisterBenchmark(
        (name + "/pixman").c_str(),
        [=](benchmark::State& state) {
          // src is a writable copy because pixman_image_create_bits takes non-const pixel memory.
          // The pixman images wrap these vectors' buffers, so the vectors must outlive them; the
          // unref calls at the end of the lambda keep that order.
          std::vector<uint8_t> src(Source()), dst(bytes);
          pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                                       reinterpret_cast<uint32_t*>(src.data()), 4 * kW);
          pixman_image_t* d = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH,
                                                       reinterpret_cast<uint32_t*>(dst.data()), 4 * kW);
          // Pixman colour channels are 16-bit. 200 * 257 spreads the 8-bit alpha 200 over the full
          // 16-bit range.
          const pixman_color_t alpha = {0, 0, 0, 200 * 257};
          // The solid mask gives pixman the constant source alpha for OVER.
          pixman_image_t* mask = pixman_image_create_solid_fill(&alpha);
          if (op == 11) {
            // Cross-check: pixman's ADD is the saturating sum of operation 11.
            std::vector<uint8_t> ours(bytes);
            // Operation 11 is run once into a separate buffer. Pixman ADD is then run on a fresh
            // copy of the second picture, and the two results are compared byte for byte.
            AlphaCompose4x8(Source().data(), 4 * kW, 0, Second().data(), 4 * kW, 0, ours.data(), 4 * kW,
                            {kW, kH}, 11);
            std::memcpy(dst.data(), Second().data(), bytes);
            pixman_image_composite32(PIXMAN_OP_ADD, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
            // After SkipWithError, the timed loop below runs no iterations.
            if (ours != dst) state.SkipWithError("pixman ADD differs from operation 11");
          }
          for (auto _ : state) {
            // The destination is restored outside the timed region, so each iteration composes
            // onto the unchanged second picture.
            state.PauseTiming();
            std::memcpy(dst.data(), Second().data(), bytes);
            state.ResumeTiming();
            if (op == 0)
              pixman_image_composite32(PIXMAN_OP_OVER, s, mask, d, 0, 0, 0, 0, 0, 0, kW, kH);
            else
              pixman_image_composite32(PIXMAN_OP_ADD, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
            benchmark::ClobberMemory();
          }
          // One item is one pixel, which matches the kW * kH pixels composed per iteration.
          state.SetItemsProcessed(state.iterations() * kW * kH);
          pixman_image_unref(mask);
          pixman_image_unref(d);
          pixman_image_unref(s);
        })
        ->Unit(benchmark::kMillisecond);
#endif
  }
}

void RegisterBorder() {
  // A 16-pixel border on every side, so the destination is 32 pixels wider and taller than the
  // source.
  constexpr int top = 16, left = 16, dw = kW + 32, dh = kH + 32;
  const Size size{dw, dh};
  const std::string name = "CopyReplicateBorder4_1920x1080_16";
  RegisterCase(
      name,
      [=](benchmark::State& state) {
        // The scalar loop works on whole 32-bit pixels, while the engine call below takes the same
        // memory as bytes with 4 * width steps.
        std::vector<uint32_t> out(static_cast<size_t>(dw) * dh);
        Repeat(state, size, [&] {
          ScalarBorder(reinterpret_cast<const uint32_t*>(Source().data()), kW, kH, out.data(), dw, dh, top, left);
        });
      },
      [=](benchmark::State& state) {
        std::vector<uint8_t> out(4 * static_cast<size_t>(dw) * dh);
        Repeat(state, size, [&] {
          CopyReplicateBorder4(Source().data(), 4 * kW, {kW, kH}, out.data(), 4 * dw, {dw, dh}, top, left);
        });
      });
#ifdef KF_HAVE_OPENCV
  benchmark::RegisterBenchmark((name + "/opencv").c_str(), [=](benchmark::State& state) {
    // With 0 threads, OpenCV runs its calls on the calling thread, which matches the
    // single-threaded cases.
    cv::setNumThreads(0);
    // The Mat wraps Source's buffer without copying. The const_cast is only for the constructor,
    // and the Mat is only read.
    const cv::Mat src(kH, kW, CV_8UC4, const_cast<uint8_t*>(Source().data()));
    cv::Mat out(dh, dw, CV_8UC4);
    // Cross-check: the same picture as ours.
    std::vector<uint8_t> ours(4 * static_cast<size_t>(dw) * dh);
    CopyReplicateBorder4(Source().data(), 4 * kW, {kW, kH}, ours.data(), 4 * dw, {dw, dh}, top, left);
    // The arguments run top, bottom, left, right. Bottom and right are the literal 16, the same as
    // top and left.
    cv::copyMakeBorder(src, out, top, 16, left, 16, cv::BORDER_REPLICATE);
    // out is freshly allocated and therefore continuous, so one memcmp over the whole buffer
    // covers every row.
    if (std::memcmp(out.data, ours.data(), ours.size()) != 0) state.SkipWithError("OpenCV border differs");
    Repeat(state, size, [&] { cv::copyMakeBorder(src, out, top, 16, left, 16, cv::BORDER_REPLICATE); });
  })->Unit(benchmark::kMillisecond);
#endif
}

// The enumerator order matches the kNames array below, which is indexed by the enumerator's value.
enum class ArrayOp { Set, Zero, Add, Mul };

void RegisterArrays() {
  // 65536 floats is 256 KiB and 16 * 1024 * 1024 floats is 64 MiB, giving one small and one large
  // working set.
  for (int32_t n : {65536, 16 * 1024 * 1024})
    for (ArrayOp op : {ArrayOp::Set, ArrayOp::Zero, ArrayOp::Add, ArrayOp::Mul}) {
      static const char* const kNames[] = {"VectorSet32f", "VectorZero32f", "VectorAddC32f", "VectorMulC32f"};
      const std::string name = std::string(kNames[static_cast<int>(op)]) + "_" + std::to_string(n);
      // The element count is passed as the width of a one-row size.
      const Size size{n, 1};
      RegisterCase(
          name,
          [=](benchmark::State& state) {
            std::vector<float> v(n, 1.0f);
            Repeat(state, size, [&] {
              switch (op) {
                case ArrayOp::Set: ScalarSet(2.5f, v.data(), v.size()); break;
                case ArrayOp::Zero: ScalarSet(0.0f, v.data(), v.size()); break;
                case ArrayOp::Add: ScalarAdd(0.5f, v.data(), v.size()); break;
                // The factor is just above one, so repeated passes change each value only slightly
                // instead of pushing it toward zero or infinity.
                case ArrayOp::Mul: ScalarMul(1.0000001f, v.data(), v.size()); break;
              }
            });
          },
          [=](benchmark::State& state) {
            // The engine's own allocation is used and is released with VectorFree after the timed
            // runs.
            float* v = VectorAlloc32f(n);
            VectorSet32f(1.0f, v, n);
            Repeat(state, size, [&] {
              switch (op) {
                case ArrayOp::Set: VectorSet32f(2.5f, v, n); break;
                case ArrayOp::Zero: VectorZero32f(v, n); break;
                case ArrayOp::Add: VectorAddC32f(0.5f, v, n); break;
                case ArrayOp::Mul: VectorMulC32f(1.0000001f, v, n); break;
              }
            });
            VectorFree(v);
          });
      // std::fill counterparts exist only for Set and Zero, because they only store a constant.
      if (op == ArrayOp::Set || op == ArrayOp::Zero) {
        benchmark::RegisterBenchmark((name + "/std_fill").c_str(), [=](benchmark::State& state) {
          std::vector<float> v(n, 1.0f);
          const float value = op == ArrayOp::Set ? 2.5f : 0.0f;
          Repeat(state, size, [&] { std::fill(v.begin(), v.end(), value); });
        })->Unit(benchmark::kMillisecond);
      }
      // memset is a counterpart only for Zero, because all-zero bytes are the float 0.0.
      if (op == ArrayOp::Zero) {
        benchmark::RegisterBenchmark((name + "/memset").c_str(), [=](benchmark::State& state) {
          std::vector<float> v(n, 1.0f);
          Repeat(state, size, [&] { std::memset(v.data(), 0, v.size() * sizeof(float)); });
        })->Unit(benchmark::kMillisecond);
      }
#ifdef KF_HAVE_OPENCV
      benchmark::RegisterBenchmark((name + "/opencv").c_str(), [=](benchmark::State& state) {
        cv::setNumThreads(0);
        cv::Mat m(1, n, CV_32F, cv::Scalar(1.0f));
        Repeat(state, size, [&] {
          switch (op) {
            case ArrayOp::Set: m.setTo(cv::Scalar(2.5f)); break;
            case ArrayOp::Zero: m.setTo(cv::Scalar(0.0f)); break;
            case ArrayOp::Add: cv::add(m, cv::Scalar(0.5f), m); break;
            case ArrayOp::Mul: cv::multiply(m, cv::Scalar(1.0000001f), m); break;
          }
        });
      })->Unit(benchmark::kMillisecond);
#endif
    }
}

}  // namespace
}  // namespace kf::bench

int main(int argc, char** argv) {
  kf::bench::RegisterCompose();
  kf::bench::RegisterBorder();
  kf::bench::RegisterArrays();
  // All cases are registered before any of them runs.
  return kf::bench::RunBenchmarks(argc, argv);
}
