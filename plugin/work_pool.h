// Split-execution work pool: cuts a row operation of the canvas (a fill or a
// scale) into strips of destination rows, offers strips to workers and runs
// every strip that no worker takes on the calling thread. The pool gets
// workers only when the environment variable KF_WORK_POOL_THREADS asks for
// them; by default every strip runs on the caller.
#ifndef KF_PLUGIN_WORK_POOL_H
#define KF_PLUGIN_WORK_POOL_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kf::plugin {

// Optional settings of a canvas operation; absent everywhere in the system.
struct SplitSettings {
  int32_t workers = 0;  // negative: the pool's defaultWorkers
  int64_t userValue = 0;
  int32_t minRows = 0;   // minimum rows of a strip
  int32_t rowAlign = 1;  // strip heights are multiples of it (a power of two)
};

// A work item: (src, srcWidth, srcHeight, srcStride, dst, dstWidth,
// dstHeight, dstStride, userValue, firstRow, rows) -> 0 for success.
using StripWork =
    std::function<int32_t(const uint8_t*, int32_t, int32_t, int32_t, uint8_t*,
                          int32_t, int32_t, int32_t, int64_t, int32_t, int32_t)>;

struct StripArgs {
  int32_t firstRow = 0;
  int32_t rows = 0;
  int64_t userValue = 0;
  const uint8_t* src = nullptr;
  int32_t srcWidth = 0, srcHeight = 0, srcStride = 0;
  uint8_t* dst = nullptr;
  int32_t dstWidth = 0, dstHeight = 0, dstStride = 0;
};

// How RunStrips cuts R rows: strips in the order they are offered, each with
// the worker it is offered to (-1: the first strip, run last by the caller).
struct PlannedStrip {
  int32_t firstRow;
  int32_t rows;
  int32_t worker;
  bool operator==(const PlannedStrip&) const = default;
};
std::vector<PlannedStrip> PlanStrips(int32_t rows, int32_t width,
                                     int32_t workers, int32_t minRows,
                                     int32_t rowAlign);

class CWorkPool {
 public:
  struct Job {
    std::promise<int32_t> result;
    bool futureTaken = false;
    int32_t kind = 0;  // 1 stop the worker, 2 run one strip
    StripArgs args;
    StripWork work;

    explicit Job(int32_t jobKind) : kind(jobKind) {}
    Job(Job&&) = default;
    Job& operator=(Job&&) = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
  };

  struct Worker {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    bool stop = false;
    bool exited = false;  // the worker's loop has ended
    std::deque<Job> jobs;
  };

  CWorkPool() = default;
  ~CWorkPool();
  CWorkPool(const CWorkPool&) = delete;
  CWorkPool& operator=(const CWorkPool&) = delete;

  // The process-wide pool, made on first use under a once-only guard.
  static CWorkPool* Instance();
  // Exit-time destruction: shuts the pool down once and frees it.
  static void DestroyInstance();

  int32_t RunStrips(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                    int32_t srcStride, uint8_t* dst, int32_t dstWidth,
                    int32_t dstHeight, int32_t dstStride, const StripWork& work,
                    const SplitSettings& settings);
  int32_t ParallelFill(uint8_t* block, int32_t width, int32_t height,
                       int32_t stride, const StripWork& work,
                       const SplitSettings& settings);

  // An empty future when the index names no worker.
  std::future<int32_t> EnqueueToWorker(int32_t index, const StripArgs& args,
                                       const StripWork& work);
  std::future<int32_t> Enqueue(Worker* worker, const StripArgs& args,
                               const StripWork& work);
  std::future<int32_t> Enqueue(Worker* worker, int32_t kind);

  // Nothing in the plug-in adds workers; tests do, to watch the offers.
  // Answers the new worker's index.
  int32_t AddWorker();
  size_t WorkerCount() const { return workers.size(); }

  void Shutdown();
  static void DeleteWorker(Worker* worker);

  std::once_flag shutdownOnce;
  std::vector<Worker*> workers;
  int32_t defaultWorkers = 0;

 private:
  static void WorkerLoop(Worker* worker);
};

}  // namespace kf::plugin

#endif  // KF_PLUGIN_WORK_POOL_H
