/*
 * Splits a row operation into strips of destination rows. PlanStrips decides the cuts; RunStrips
 * offers each worker strip to that worker's queue, runs any strip with no existing worker on the
 * caller, runs the caller's own strip last and then collects the workers' results. Each worker
 * thread serves jobs from its own mutex-guarded deque and answers through a promise. Shutdown
 * queues a stop job behind pending work and waits for each thread to exit.
 */
#include "plugin/work_pool.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

namespace kf::plugin {
namespace {

std::atomic<CWorkPool*> g_pool{nullptr};
std::mutex g_poolMutex;

int32_t RunDirect(const StripWork& work, const StripArgs& a) {
  return work(a.src, a.srcWidth, a.srcHeight, a.srcStride, a.dst, a.dstWidth,
              a.dstHeight, a.dstStride, a.userValue, a.firstRow, a.rows);
}

}  // namespace

std::vector<PlannedStrip> PlanStrips(int32_t rows, int32_t width, int32_t workers,
                                     int32_t minRows, int32_t rowAlign) {
  const int64_t total = rows;
  const int64_t align = rowAlign > 0 ? rowAlign : 1;
  // A base share of rows per participant, with the caller counted as one: 1000 rows and 3 workers
  // give 250.
  int64_t strip = workers >= 0 ? total / (int64_t{workers} + 1) : total;
  if (minRows > strip) strip = minRows;
  // Strips cover at least 15360 pixels; at width 100 a strip has at least 153 rows.
  if (width > 0 && 15360 / width > strip) strip = 15360 / width;
  strip = (strip + align - 1) / align * align;
  if (strip > total) strip = total;
  if (strip < 1) strip = 1;  // a zero-row strip would never advance
  // Below about 1.94 strips the work is not split; for a 250-row strip this limit is 484 rows.
  const int64_t unsplit = strip * 31 / 16;
  if (workers <= 0 || total <= unsplit) return {{0, rows, -1}};

  std::vector<PlannedStrip> plan;
  // With minRows set, the final rows go as one tail strip to the next worker index. When the rest
  // fits one unsplit span, or there is a single worker, stop becomes 0 and the tail is every row
  // after the first strip, given to worker 0.
  const bool tail = minRows > 0 && total - strip >= strip;
  int64_t stop = total;
  if (tail) stop = (total - strip <= unsplit || workers == 1) ? 0 : total - strip;
  int64_t start = strip;
  int32_t worker = 0;
  while (start < stop) {
    const int64_t remaining = stop - start;
    // The last worker, or a remainder too small to split again, takes all rows left. For 1000 rows
    // and 3 workers: rows 250-499 go to worker 0, 500-749 to worker 1, 750-999 to worker 2, then
    // rows 0-249 to the caller, whose strip always comes last for plan.back().
    const bool last = remaining <= unsplit || worker + 1 == workers;
    const int64_t take = last ? remaining : strip;
    plan.push_back({static_cast<int32_t>(start), static_cast<int32_t>(take), worker++});
    start += take;
  }
  if (tail) plan.push_back({static_cast<int32_t>(start), static_cast<int32_t>(total - start), worker});
  plan.push_back({0, static_cast<int32_t>(strip), -1});
  return plan;
}

CWorkPool::~CWorkPool() {
  std::call_once(shutdownOnce, [this] { Shutdown(); });
}

CWorkPool* CWorkPool::Instance() {
  CWorkPool* pool = g_pool.load(std::memory_order_acquire);
  if (pool) return pool;
  std::lock_guard<std::mutex> lock(g_poolMutex);
  pool = g_pool.load(std::memory_order_relaxed);
  if (!pool) {
    pool = new CWorkPool();
    // Worker threads only on request (KF_WORK_POOL_THREADS, at most 64):
    // by default the pool has none and every strip runs on the caller.
    if (const char* text = std::getenv("KF_WORK_POOL_THREADS")) {
      // A negative or non-numeric value gives no workers; counts above 64 are capped.
      const long count = std::strtol(text, nullptr, 10);
      for (long i = 0; i < count && i < 64; ++i) pool->AddWorker();
      pool->defaultWorkers = static_cast<int32_t>(pool->WorkerCount());
    }
    g_pool.store(pool, std::memory_order_release);
  }
  return pool;
}

void CWorkPool::DestroyInstance() {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  delete g_pool.exchange(nullptr, std::memory_order_acq_rel);
}

int32_t CWorkPool::RunStrips(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                             int32_t srcStride, uint8_t* dst, int32_t dstWidth,
                             int32_t dstHeight, int32_t dstStride, const StripWork& work,
                             const SplitSettings& settings) {
  const int32_t workerCount = settings.workers < 0 ? defaultWorkers : settings.workers;
  const std::vector<PlannedStrip> plan =
      PlanStrips(dstHeight, dstWidth, workerCount, settings.minRows, settings.rowAlign);
  StripArgs args;
  args.userValue = settings.userValue;
  args.src = src;
  args.srcWidth = srcWidth;
  args.srcHeight = srcHeight;
  args.srcStride = srcStride;
  args.dst = dst;
  args.dstWidth = dstWidth;
  args.dstHeight = dstHeight;
  args.dstStride = dstStride;

  int32_t directResult = 0;
  std::vector<std::future<int32_t>> pending;
  for (const PlannedStrip& strip : plan) {
    if (strip.worker < 0) continue;
    args.firstRow = strip.firstRow;
    args.rows = strip.rows;
    // An index past the pool's workers yields no future, and the strip runs here instead.
    std::future<int32_t> offered = EnqueueToWorker(strip.worker, args, work);
    if (offered.valid()) {
      pending.push_back(std::move(offered));
    } else {
      const int32_t r = RunDirect(work, args);
      if (r != 0) directResult = r;
    }
  }
  args.firstRow = plan.back().firstRow;
  args.rows = plan.back().rows;
  const int32_t first = RunDirect(work, args);
  // A nonzero result from the caller's strip outranks those of direct strips, and any nonzero
  // worker result outranks both; get rethrows an exception that a worker stored.
  int32_t result = first != 0 ? first : directResult;
  for (std::future<int32_t>& f : pending) {
    const int32_t r = f.get();
    if (r != 0) result = r;
  }
  return result;
}

int32_t CWorkPool::ParallelFill(uint8_t* block, int32_t width, int32_t height, int32_t stride,
                                const StripWork& work, const SplitSettings& settings) {
  return RunStrips(block, width, height, stride, block, width, height, stride, work, settings);
}

std::future<int32_t> CWorkPool::EnqueueToWorker(int32_t index, const StripArgs& args,
                                                const StripWork& work) {
  if (index < 0 || static_cast<size_t>(index) >= workers.size()) return {};
  return Enqueue(workers[index], args, work);
}

std::future<int32_t> CWorkPool::Enqueue(Worker* worker, const StripArgs& args,
                                        const StripWork& work) {
  Job job(2);
  job.args = args;
  job.work = work;
  std::lock_guard<std::mutex> lock(worker->mutex);
  worker->jobs.push_back(std::move(job));
  Job& queued = worker->jobs.back();
  queued.futureTaken = true;
  std::future<int32_t> future = queued.result.get_future();
  worker->wake.notify_one();
  return future;
}

std::future<int32_t> CWorkPool::Enqueue(Worker* worker, int32_t kind) {
  std::lock_guard<std::mutex> lock(worker->mutex);
  // A worker whose loop has ended gets no job, so Shutdown falls back to the stop flag.
  if (worker->exited) return {};
  worker->jobs.emplace_back(kind);
  Job& queued = worker->jobs.back();
  queued.futureTaken = true;
  std::future<int32_t> future = queued.result.get_future();
  worker->wake.notify_one();
  return future;
}

void CWorkPool::WorkerLoop(Worker* worker) {
  for (;;) {
    std::unique_lock<std::mutex> lock(worker->mutex);
    worker->wake.wait(lock, [worker] { return worker->stop || !worker->jobs.empty(); });
    // Queued jobs are drained before the stop flag is honoured, so strips already queued still
    // run.
    if (worker->jobs.empty()) break;  // stop flag with nothing queued
    Job job = std::move(worker->jobs.front());
    worker->jobs.pop_front();
    lock.unlock();
    if (job.kind == 1) {
      // The stop job answers before exited is set, so a ready stop future does not yet mean the
      // thread has left its loop.
      job.result.set_value(0);
      break;
    }
    try {
      job.result.set_value(RunDirect(job.work, job.args));
    } catch (...) {
      job.result.set_exception(std::current_exception());
    }
  }
  std::lock_guard<std::mutex> lock(worker->mutex);
  worker->exited = true;
  worker->wake.notify_all();
}

int32_t CWorkPool::AddWorker() {
  Worker* worker = new Worker();
  worker->thread = std::thread(WorkerLoop, worker);
  workers.push_back(worker);
  return static_cast<int32_t>(workers.size()) - 1;
}

void CWorkPool::Shutdown() {
  std::vector<std::future<int32_t>> stops;
  for (Worker* worker : workers) {
    // The stop job waits behind any strips already queued, since each deque is served in order.
    std::future<int32_t> f = Enqueue(worker, 1);
    if (f.valid()) {
      stops.push_back(std::move(f));
    } else {
      std::lock_guard<std::mutex> lock(worker->mutex);
      worker->stop = true;
      worker->wake.notify_all();
    }
  }
  for (std::future<int32_t>& f : stops) f.wait();
  for (Worker* worker : workers) {
    std::unique_lock<std::mutex> lock(worker->mutex);
    // This wait covers the gap between the stop job's answer and exited being set.
    const bool ended = worker->wake.wait_for(lock, std::chrono::milliseconds(20000),
                                             [worker] { return worker->exited; });
    lock.unlock();
    if (ended) {
      if (worker->thread.joinable()) worker->thread.join();
      DeleteWorker(worker);
    } else {
      // Still running after the wait: detached, and its record left to it
      // rather than freed under its feet.
      worker->thread.detach();
    }
  }
  workers.clear();
}

void CWorkPool::DeleteWorker(Worker* worker) {
  // Clearing jobs destroys their promises unfulfilled, so any future still held for them reports a
  // broken promise.
  if (worker->thread.joinable()) worker->thread.detach();
  worker->jobs.clear();
  delete worker;
}

}  // namespace kf::plugin
