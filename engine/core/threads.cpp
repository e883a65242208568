#include "engine/core/threads.h"

#include <pthread.h>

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
// Per thread rather than by id: the OS reuses the ids of finished threads.
thread_local std::shared_ptr<EngineThread> t_current;

}  // namespace

EngineThread::EngineThread(std::string name, std::string sync_group, std::thread::id id)
    : _name(std::move(name)), _sync_group(std::move(sync_group)), _id(id) {}

std::shared_ptr<EngineThread> bind_thread(const std::string& name, const std::string& sync_group) {
  if (t_current) return t_current;
  // Linux keeps at most 15 characters of a thread name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  t_current = std::make_shared<EngineThread>(name, sync_group, std::this_thread::get_id());
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.threads.push_back(t_current);
  return t_current;
}

std::string current_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

bool is_registered_thread() { return t_current != nullptr || is_main_thread(); }

std::vector<std::string> registered_thread_names() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> out;
  for (const auto& t : r.threads) out.push_back(t->name());
  return out;
}

void set_main_thread() { g_main_thread = std::this_thread::get_id(); }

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
    pending.swap(r.releases);
  }
  for (auto& release : pending) release();
  return static_cast<int>(pending.size());
}

}  // namespace engine
