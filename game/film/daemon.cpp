#include "game/film/daemon.h"

#include <chrono>

#include "game/stream/bindthread.h"

namespace qorvale {

DaemonThread::DaemonThread(const std::string& name, std::function<void()> body)
    : _done(std::make_shared<Done>()) {
  _thread = std::thread([name, body = std::move(body), done = _done] {
    try {
      bind_current(name);
      body();
    } catch (...) {
      // A worker's failure is reported through its own result, never by ending the game.
    }
    {
      std::lock_guard lock(done->mutex);
      done->done = true;
    }
    done->cv.notify_all();
  });
}

DaemonThread& DaemonThread::operator=(DaemonThread&& other) noexcept {
  if (this != &other) {
    release();
    _thread = std::move(other._thread);
    _done = std::move(other._done);
  }
  return *this;
}

DaemonThread::~DaemonThread() { release(); }

void DaemonThread::release() {
  // A finished thread is joined by the wait.
  if (_thread.joinable() && !wait_for(0.0)) _thread.detach();
}

bool DaemonThread::wait_for(double seconds) {
  if (!_done) return true;
  std::unique_lock lock(_done->mutex);
  const bool done =
      _done->cv.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return _done->done; });
  lock.unlock();
  if (done && _thread.joinable()) {
    // The body's last reference may have taken this handle down with it, on its own thread.
    if (_thread.get_id() == std::this_thread::get_id())
      _thread.detach();
    else
      _thread.join();
  }
  return done;
}

bool DaemonThread::running() const {
  if (!_done) return false;
  std::lock_guard lock(_done->mutex);
  return !_done->done;
}

}  // namespace qorvale
