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

void ChunkPool::submit(std::function<void()> job, bool urgent) {
  {
    std::lock_guard lock(_mutex);
    if (_stopping) return;
    (urgent ? _urgent : _queue).push_back(std::move(job));
  }
  _wake.notify_one();
}

void ChunkPool::shutdown() {
  std::deque<std::function<void()>> dropped, dropped_urgent;
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
    dropped.swap(_queue);
    dropped_urgent.swap(_urgent);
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
      _wake.wait(lock, [this] { return _stopping || !_urgent.empty() || !_queue.empty(); });
      if (_stopping) return;
      auto& from = _urgent.empty() ? _queue : _urgent;
      job = std::move(from.front());
      from.pop_front();
    }
    job();
  }
}

}  // namespace qorvale
