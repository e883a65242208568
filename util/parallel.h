#pragma once
// A parallel loop for short batches of independent work (decoding or writing chunk files).
#include <cstddef>
#include <functional>

namespace util {

// Runs job(0) .. job(n - 1), each once, on the calling thread and up to max_threads - 1
// short-lived helpers (never more threads than jobs or cores), and returns when all are done.
// Jobs are handed out in index order as threads come free. When a helper cannot be started,
// the threads already running do its share. A job that throws does not stop the others; the
// first exception caught is rethrown once every job has run. The helpers are plain threads: a job
// that needs a registered thread is not for this loop.
void parallel_for(std::size_t n, std::size_t max_threads, const std::function<void(std::size_t)>& job);

}  // namespace util
