#pragma once

// The chunk workers: a fixed pool of threads running queued jobs first in, first out within
// a priority, higher priorities first. Each worker registers itself with the engine before it
// takes its first job.

#include <array>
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

  // Generation, then streaming meshes, then the re-meshes of edited chunks, which a player
  // is looking at and waits for.
  enum class Priority { generate, mesh, edit };

  // Ignored after shutdown.
  void submit(std::function<void()> job, Priority priority = Priority::generate);
  // Drops the queued jobs and waits for the running ones.
  void shutdown();

 private:
  void run(const std::string& name);

  std::mutex _mutex;
  std::condition_variable _wake;
  std::array<std::deque<std::function<void()>>, 3> _queues;  // by priority
  bool _stopping = false;
  std::vector<std::thread> _threads;
};

}  // namespace qorvale
