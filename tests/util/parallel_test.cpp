/*
 * Runs small jobs through util::parallel_for and observes them from inside: how often each index
 * ran, on which threads, and in what order. The checks after a call rely on it returning, or
 * rethrowing, only once its jobs have finished, since the jobs write to locals of the test by
 * reference.
 */
#include "util/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(ParallelFor, every_job_runs_exactly_once_within_the_thread_limit) {
  struct Case {
    std::size_t n, max_threads;
  };
  // The edges are no jobs at all, fewer jobs than threads, and a limit of 0, which has to behave
  // like a limit of 1.
  const Case cases[] = {{0, 4}, {1, 4}, {3, 8}, {1000, 1}, {1000, 4}, {1000, 0}, {57, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n=" << c.n << " max_threads=" << c.max_threads);
    std::vector<std::atomic<int>> runs(c.n);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    util::parallel_for(c.n, c.max_threads, [&](std::size_t i) {
      ++runs[i];
      // The counters are atomic, but std::set is not, so insertions from several threads need the
      // lock.
      std::lock_guard guard(mutex);
      threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(runs[i], 1) << "job " << i;
    EXPECT_LE(threads.size(), std::max<std::size_t>(c.max_threads, 1));
    // With n = 57 and a limit of 64, at most 57 threads may take part; with n = 0, no job may run
    // at all.
    EXPECT_LE(threads.size(), c.n);
  }
}

TEST(ParallelFor, one_thread_runs_the_jobs_in_order_on_the_caller) {
  // Needs no lock because a limit of 1 keeps the jobs on the calling thread.
  std::vector<std::size_t> order;
  const auto caller = std::this_thread::get_id();
  bool elsewhere = false;
  util::parallel_for(20, 1, [&](std::size_t i) {
    order.push_back(i);
    elsewhere |= std::this_thread::get_id() != caller;
  });
  EXPECT_FALSE(elsewhere);
  std::vector<std::size_t> want(20);
  for (std::size_t i = 0; i < want.size(); ++i) want[i] = i;
  EXPECT_EQ(order, want);
}

TEST(ParallelFor, jobs_run_side_by_side_when_threads_are_allowed) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core";
  // Each job waits for the other to start: run one after the other, both would time out.
  std::atomic<int> started{0};
  std::atomic<int> met{0};
  util::parallel_for(2, 2, [&](std::size_t) {
    ++started;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    // Run in sequence, the first job would give up at started == 1 and only the second would
    // count, leaving met at 1.
    if (started == 2) ++met;
  });
  EXPECT_EQ(met, 2);
}

TEST(ParallelFor, a_throwing_job_leaves_the_others_running_and_is_rethrown_at_the_end) {
  for (std::size_t max_threads : {1, 4}) {
    SCOPED_TRACE(max_threads);
    std::vector<std::atomic<int>> runs(100);
    auto loop = [&] {
      util::parallel_for(runs.size(), max_threads, [&](std::size_t i) {
        // Counted before the throw, so jobs 10 and 60 also show up as run.
        ++runs[i];
        if (i == 10 || i == 60) throw std::runtime_error("job " + std::to_string(i));
      });
    };
    EXPECT_THROW(loop(), std::runtime_error);
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], 1) << "job " << i;
  }
  // On one thread the jobs run in order, so the first to throw is job 10.
  try {
    util::parallel_for(100, 1, [](std::size_t i) {
      if (i == 10 || i == 60) throw std::runtime_error("job " + std::to_string(i));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 10");
  }
}

}  // namespace
