/*
 * Each path goes once into a mutex-guarded queue, which a single worker empties in order of
 * request. The first want() starts that worker, and the destructor stops and joins it.
 */
#include "game/living/model_ahead.h"

#include <utility>

#include "engine/model/model.h"
#include "game/stream/bindthread.h"

namespace qorvale {

ModelReadAhead::ModelReadAhead(std::string thread_name, std::filesystem::path root)
    : _name(std::move(thread_name)), _root(std::move(root)) {}

ModelReadAhead::~ModelReadAhead() {
  {
    std::lock_guard lock(_queue->mutex);
    _queue->stop = true;
  }
  _queue->wake.notify_all();
  if (_thread.joinable()) _thread.join();
}

void ModelReadAhead::want(const std::filesystem::path& file) {
  if (!_asked.insert(file).second) return;
  {
    std::lock_guard lock(_queue->mutex);
    _queue->files.push_back(file);
  }
  _queue->wake.notify_one();
  if (_thread.joinable()) return;
  // The lambda holds copies of the queue pointer, root and name, so it touches no member.
  _thread = std::thread([queue = _queue, root = _root, name = _name] {
    bind_current(name);
    std::unique_lock lock(queue->mutex);
    while (true) {
      queue->wake.wait(lock, [&] { return queue->stop || !queue->files.empty(); });
      // Stop wins over files still queued.
      if (queue->stop) return;
      const std::filesystem::path next = std::move(queue->files.front());
      queue->files.pop_front();
      // Unlocked for the read, so want() need not wait for a file.
      lock.unlock();
      engine::read_model_ahead(next, root);
      lock.lock();
    }
  });
}

}  // namespace qorvale
