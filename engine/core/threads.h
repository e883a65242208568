#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace engine {

// The engine's record of one operating-system thread it knows.
class EngineThread {
 public:
  EngineThread(std::string name, std::string sync_group, std::thread::id id);
  const std::string& name() const { return _name; }
  const std::string& sync_group() const { return _sync_group; }
  std::thread::id id() const { return _id; }

 private:
  std::string _name;
  std::string _sync_group;
  std::thread::id _id;
};

// Registers the calling thread under `name` (the OS thread is named after it as far as
// the platform allows). A thread registered twice gets its first record back.
std::shared_ptr<EngineThread> bind_thread(const std::string& name, const std::string& sync_group);
// The calling thread's own OS name, for registration without a name of its own.
std::string current_thread_name();
bool is_registered_thread();  // the main thread counts as known
std::vector<std::string> registered_thread_names();

// The main thread is the one that owns the GL context; the application marks it.
void set_main_thread();
bool is_main_thread();

// Runs `release` at once on the main thread, else queues it for the main thread's next
// drain. GL objects dropped on worker threads free their names this way.
void release_on_main(std::function<void()> release);
// Runs every queued release; main thread only. Returns how many ran.
int drain_releases();

}  // namespace engine
