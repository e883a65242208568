/*
 * Runs jobs on a fixed set of threads that share three queues, a stop flag and one mutex. submit
 * appends a job and wakes one worker; run sleeps until there is a job or a stop, takes one job and
 * calls it with the mutex released, so jobs run side by side.
 */
#include "game/stream/chunkman_pool.h"

#include "game/stream/bindthread.h"

namespace qorvale {

ChunkPool::ChunkPool(int workers, const std::string& prefix) {
  for (int i = 0; i < workers; ++i) {
    std::string name = prefix + "-" + std::to_string(i);
    _threads.emplace_back([this, name] { run(name); });
  }
}

ChunkPool::~ChunkPool() { shutdown(); }

void ChunkPool::submit(std::function<void()> job, Priority priority) {
  {
    std::lock_guard lock(_mutex);
    if (_stopping) return;
    _queues[std::size_t(priority)].push_back(std::move(job));
  }
  _wake.notify_one();
}

void ChunkPool::shutdown() {
  std::array<std::deque<std::function<void()>>, 3> dropped;
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
    dropped.swap(_queues);
  }
  _wake.notify_all();
  for (std::thread& t : _threads)
    if (t.joinable()) t.join();
  _threads.clear();
  // The dropped jobs are destroyed here, outside the lock: their futures report them broken.
}

void ChunkPool::run(const std::string& name) {
  bind_current(name);
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(_mutex);
      // Call with the lock held. The queues lie in ascending priority, so the reverse walk meets
      // edit, then mesh, then generate.
      const auto highest = [this] {
        for (auto q = _queues.rbegin(); q != _queues.rend(); ++q)
          if (!q->empty()) return &*q;
        return static_cast<std::deque<std::function<void()>>*>(nullptr);
      };
      _wake.wait(lock, [&] { return _stopping || highest(); });
      if (_stopping) return;
      auto& from = *highest();
      job = std::move(from.front());
      from.pop_front();
    }
    job();
  }
}

}  // namespace qorvale
