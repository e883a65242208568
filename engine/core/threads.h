#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace engine {

// The engine's record of one operating-system thread it knows.
class EngineThread {
 public:
  EngineThread(std::string name, std::string sync_group, std::thread::id id, int os_id);
  const std::string& name() const { return _name; }
  const std::string& sync_group() const { return _sync_group; }
  std::thread::id id() const { return _id; }
  // The system's id of the thread while it runs, 0 once it has ended (the system reuses ids).
  int os_id() const { return _os_id.load(std::memory_order_acquire); }
  void mark_ended() { _os_id.store(0, std::memory_order_release); }

 private:
  std::string _name;
  std::string _sync_group;
  std::thread::id _id;
  std::atomic<int> _os_id;
};

// Registers the calling thread under `name` (the OS thread is named after it as far as
// the platform allows). A thread registered twice gets its first record back.
std::shared_ptr<EngineThread> bind_thread(const std::string& name, const std::string& sync_group);
// The calling thread's own OS name, for registration without a name of its own.
std::string current_thread_name();
bool is_registered_thread();  // the main thread counts as known
std::vector<std::string> registered_thread_names();
// The name a running thread registered under ("main" for the main thread), by its system id;
// absent for a thread that never registered. It never waits for the registry: while another
// thread holds it (a crash report may ask from anywhere) the answer is absent too.
std::optional<std::string> registered_thread_name(int os_id);
// The calling thread's system id.
int current_os_thread_id();

// The main thread is the one that owns the GL context; the application marks it.
void set_main_thread();
bool is_main_thread();

// Runs `release` at once on the main thread, else queues it for the main thread's next
// drain. GL objects dropped on worker threads free their names this way.
void release_on_main(std::function<void()> release);
// Runs every queued release; main thread only. Returns how many ran.
int drain_releases();

}  // namespace engine
