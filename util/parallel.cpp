/*
 * Shares an index range among the calling thread and helper threads through one atomic counter,
 * then joins the helpers before rethrowing the first exception kept.
 */
#include "util/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace util {

void parallel_for(std::size_t n, std::size_t max_threads, const std::function<void(std::size_t)>& job) {
  if (n == 0) return;
  // hardware_concurrency may return 0 when the count is unknown, so at least one core is assumed.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min({std::max<std::size_t>(max_threads, 1), n, cores});

  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto run = [&] {
    for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      try {
        job(i);
      } catch (...) {
        std::lock_guard guard(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };

  std::vector<std::jthread> helpers;
  helpers.reserve(threads - 1);
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the ones running and this one do the work
    }
  }
  run();
  // The helpers use this function's locals by reference, and `failure` is read without the lock,
  // so both need this join first.
  helpers.clear();  // joins
  if (failure) std::rethrow_exception(failure);
}

}  // namespace util
