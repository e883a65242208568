#pragma once

// A worker thread that can be waited for with a time limit. One that is still running when
// its owner gives up on it is left to finish on its own, which is safe because its body holds
// shared references to everything it uses.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qorvale {

class DaemonThread {
 public:
  DaemonThread() = default;
  // Starts `body` on a new thread registered with the engine under `name` first. An
  // exception out of the body ends the thread quietly.
  DaemonThread(const std::string& name, std::function<void()> body);
  DaemonThread(DaemonThread&& other) noexcept = default;
  DaemonThread& operator=(DaemonThread&& other) noexcept;
  DaemonThread(const DaemonThread&) = delete;
  DaemonThread& operator=(const DaemonThread&) = delete;
  // Joins a finished thread; leaves a running one behind.
  ~DaemonThread();

  bool started() const { return _thread.joinable(); }
  // True once the thread has ended (or never started), waiting at most `seconds`.
  bool wait_for(double seconds);
  bool running() const;

 private:
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  void release();
  std::thread _thread;
  std::shared_ptr<Done> _done;
};

}  // namespace qorvale
