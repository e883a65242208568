#pragma once

// The chunk workers: a fixed pool of threads running queued jobs first in, first out, the
// urgent queue before the other. Each worker registers itself with the engine before it
// takes its first job.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qorvale {

class ChunkPool {
 public:
  // Threads named `prefix` + "-" + their index.
  ChunkPool(int workers, const std::string& prefix);
  ~ChunkPool();
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  // Ignored after shutdown.
  void submit(std::function<void()> job, bool urgent = false);
  // Drops the queued jobs and waits for the running ones.
  void shutdown();

 private:
  void run(const std::string& name);

  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::function<void()>> _urgent, _queue;
  bool _stopping = false;
  std::vector<std::thread> _threads;
};

}  // namespace qorvale
