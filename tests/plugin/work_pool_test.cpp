/*
 * Tests that PlanStrips cuts a picture's rows into strips, one per worker plus one kept by the
 * caller from row 0 and listed last, and that CWorkPool runs such a plan. Recorder supplies a
 * strip function that logs each strip's first row, row count and thread under a mutex, so the
 * tests can see which thread ran which strip. Strips with no matching pool worker run on the
 * calling thread, and a non-zero strip result is what RunStrips returns. The shared Instance pool
 * is checked to start with no workers.
 */
#include "plugin/work_pool.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace kf::plugin {

// GoogleTest uses this overload to print PlannedStrip values in failure messages, for example
// {25,25,w0}; a worker of -1 marks the caller's strip.
void PrintTo(const PlannedStrip& s, std::ostream* os) {
  *os << "{" << s.firstRow << "," << s.rows << ",w" << s.worker << "}";
}

namespace {

using Plan = std::vector<PlannedStrip>;

TEST(PlanStrips, CutsRowsAsSpecifiedForTheKnownCases) {
  // Each want lists the worker strips in worker order, then the caller's strip from row 0; with 0
  // or negative workers the plan is one caller strip over all rows.
  struct Case {
    int32_t rows, width, workers, minRows, rowAlign;
    Plan want;
  } cases[] = {
      {100, 1000, 3, 0, 1, {{25, 25, 0}, {50, 25, 1}, {75, 25, 2}, {0, 25, -1}}},
      {100, 1000, 2, 0, 1, {{33, 33, 0}, {66, 34, 1}, {0, 33, -1}}},
      {100, 1000, 0, 0, 1, {{0, 100, -1}}},
      {100, 1000, -1, 0, 1, {{0, 100, -1}}},
      // 8 pixels wide: strips of at least 1920 rows, 3720 rows in one piece.
      {3720, 8, 3, 0, 1, {{0, 3720, -1}}},
      {3721, 8, 3, 0, 1, {{1920, 1801, 0}, {0, 1920, -1}}},
      // Row alignment rounds the strip height up.
      {100, 1000, 3, 0, 8, {{32, 32, 0}, {64, 36, 1}, {0, 32, -1}}},
      // A minimum strip height gives a separate tail strip.
      {100, 1000, 3, 20, 1, {{25, 25, 0}, {50, 25, 1}, {75, 25, 2}, {0, 25, -1}}},
      {200, 1000, 3, 20, 1, {{50, 50, 0}, {100, 50, 1}, {150, 50, 2}, {0, 50, -1}}},
      {100, 1000, 1, 10, 1, {{50, 50, 0}, {0, 50, -1}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlanStrips(c.rows, c.width, c.workers, c.minRows, c.rowAlign), c.want)
        << c.rows << " rows, " << c.width << " wide, " << c.workers << " workers, min "
        << c.minRows << ", align " << c.rowAlign;
}

struct Recorder {
  std::mutex mutex;
  // Guarded by mutex, since strips on different worker threads append at the same time.
  std::vector<std::pair<int32_t, int32_t>> strips;
  std::vector<std::thread::id> threads;
  StripWork Work(int32_t answer = 0) {
    return [this, answer](const uint8_t*, int32_t, int32_t, int32_t, uint8_t*, int32_t, int32_t,
                          int32_t, int64_t, int32_t first, int32_t rows) {
      std::lock_guard<std::mutex> lock(mutex);
      strips.push_back({first, rows});
      threads.push_back(std::this_thread::get_id());
      // Only the strip starting at row 50 returns answer, so a result from a worker thread (worker
      // 1 in a 3-worker plan of 100 rows) can be seen reaching the caller.
      return first == 50 ? answer : 0;
    };
  }
};

TEST(WorkPool, WithoutWorkersEveryStripRunsHereFirstStripLast) {
  // No AddWorker calls, so every planned strip has to run on the calling thread, in plan order.
  CWorkPool pool;
  Recorder rec;
  SplitSettings split;
  split.workers = 3;
  std::vector<uint8_t> block(4);
  EXPECT_EQ(pool.RunStrips(block.data(), 1000, 100, 4000, block.data(), 1000, 100, 4000,
                           rec.Work(), split),
            0);
  const std::vector<std::pair<int32_t, int32_t>> want = {{25, 25}, {50, 25}, {75, 25}, {0, 25}};
  EXPECT_EQ(rec.strips, want);
  for (std::thread::id id : rec.threads) EXPECT_EQ(id, std::this_thread::get_id());
  // Workers 0, or negative with the pool's default 0: one call over all rows.
  rec.strips.clear();
  split.workers = -1;
  pool.ParallelFill(block.data(), 1000, 100, 4000, rec.Work(), split);
  EXPECT_EQ(rec.strips, (std::vector<std::pair<int32_t, int32_t>>{{0, 100}}));
}

TEST(WorkPool, StripsGoToTheirWorkersAndResultsCombine) {
  CWorkPool pool;
  // AddWorker returns the new worker's index, counting from 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pool.AddWorker(), i);
  Recorder rec;
  SplitSettings split;
  split.workers = 3;
  std::vector<uint8_t> block(4);
  EXPECT_EQ(pool.RunStrips(block.data(), 1000, 100, 4000, block.data(), 1000, 100, 4000,
                           rec.Work(7), split),
            7);  // the worker's non-zero answer reaches the caller
  ASSERT_EQ(rec.strips.size(), 4u);
  // Only the caller's strip, the one starting at row 0, runs on the test thread; the others run on
  // worker threads.
  for (size_t i = 0; i < rec.strips.size(); ++i)
    EXPECT_EQ(rec.threads[i] == std::this_thread::get_id(), rec.strips[i].first == 0)
        << rec.strips[i].first;
  // With two workers for a plan of three strips the third runs here.
  CWorkPool two;
  two.AddWorker();
  Recorder rec2;
  split.workers = 3;
  two.RunStrips(block.data(), 1000, 100, 4000, block.data(), 1000, 100, 4000, rec2.Work(), split);
  int here = 0;
  // Only one worker was added, so only worker 0's strip leaves this thread and the other three of
  // the four strips run here.
  for (std::thread::id id : rec2.threads) here += id == std::this_thread::get_id();
  EXPECT_EQ(here, 3);
  pool.Shutdown();
  EXPECT_EQ(pool.WorkerCount(), 0u);
}

TEST(WorkPool, InstanceIsMadeOnceAndNeverGivenAWorker) {
  CWorkPool* a = CWorkPool::Instance();
  EXPECT_EQ(a, CWorkPool::Instance());
  EXPECT_EQ(a->WorkerCount(), 0u);
  EXPECT_EQ(a->defaultWorkers, 0);
  // With no workers, enqueueing to index 0 gives back an empty future instead of running the work.
  EXPECT_FALSE(a->EnqueueToWorker(0, StripArgs{}, StripWork{}).valid());
}

}  // namespace
}  // namespace kf::plugin
