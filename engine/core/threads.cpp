/*
 * Records which operating-system threads the engine knows and passes cleanup work to the main
 * thread. Each registered thread holds its record in thread-local storage and shares it with a
 * mutex-guarded registry, so the record outlives the thread and merely loses its system id. The
 * main thread is kept apart in two atomics, which lets it be recognised without the lock. Until
 * set_main_thread runs, no thread counts as main and every release is queued.
 */
#include "engine/core/threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace engine {

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<EngineThread>> threads;
  std::vector<std::function<void()>> releases;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::atomic<std::thread::id> g_main_thread{};
std::atomic<int> g_main_os_id{0};

// Per thread rather than by id: the OS reuses the ids of finished threads. The record says
// when its thread has ended, so a reused id is never reported under the old name.
struct CurrentThread {
  std::shared_ptr<EngineThread> record;
  ~CurrentThread() {
    if (record) record->mark_ended();
  }
};
thread_local CurrentThread t_current;

}  // namespace

EngineThread::EngineThread(std::string name, std::string sync_group, std::thread::id id, int os_id)
    : _name(std::move(name)), _sync_group(std::move(sync_group)), _id(id), _os_id(os_id) {}

// This is the kernel's number for the thread, not the value of std::thread::id.
int current_os_thread_id() { return static_cast<int>(::syscall(SYS_gettid)); }

std::shared_ptr<EngineThread> bind_thread(const std::string& name, const std::string& sync_group) {
  // A second call changes nothing, so its name and group are ignored.
  if (t_current.record) return t_current.record;
  // Linux keeps at most 15 characters of a thread name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  // The record keeps the full name even where the system's copy is cut: "asset-loader-thread"
  // shows there as "asset-loader-th".
  t_current.record =
      std::make_shared<EngineThread>(name, sync_group, std::this_thread::get_id(), current_os_thread_id());
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.threads.push_back(t_current.record);
  return t_current.record;
}

std::string current_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

bool is_registered_thread() { return t_current.record != nullptr || is_main_thread(); }

// Includes threads that have ended, since records are not taken out of the registry.
std::vector<std::string> registered_thread_names() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> out;
  for (const auto& t : r.threads) out.push_back(t->name());
  return out;
}

std::optional<std::string> registered_thread_name(int os_id) {
  // Ended threads have id 0 in their records, so a search for 0 would match one of them.
  if (os_id == 0) return std::nullopt;
  if (os_id == g_main_os_id.load()) return "main";
  Registry& r = registry();
  std::unique_lock lock(r.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  for (const auto& t : r.threads)
    if (t->os_id() == os_id) return t->name();
  return std::nullopt;
}

void set_main_thread() {
  g_main_thread = std::this_thread::get_id();
  g_main_os_id = current_os_thread_id();
}

bool is_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void release_on_main(std::function<void()> release) {
  if (is_main_thread()) {
    release();
    return;
  }
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.releases.push_back(std::move(release));
}

int drain_releases() {
  std::vector<std::function<void()>> pending;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Taken out under the lock but run after it is freed, so a release may itself use the
    // registry. Work queued meanwhile waits for the next drain.
    pending.swap(r.releases);
  }
  for (auto& release : pending) release();
  return static_cast<int>(pending.size());
}

}  // namespace engine
