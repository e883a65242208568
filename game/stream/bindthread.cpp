/*
 * Registers the calling thread with the engine and keeps a shared handle to it in one
 * mutex-guarded list, which only grows.
 */
#include "game/stream/bindthread.h"

#include <mutex>
#include <vector>

#include "engine/core/threads.h"

namespace qorvale {

namespace {

constexpr const char* SYNC_GROUP = "qorvale-workers";

std::mutex g_lock;
std::vector<std::shared_ptr<engine::EngineThread>>& bound() {
  static std::vector<std::shared_ptr<engine::EngineThread>> list;
  return list;
}

}  // namespace

std::shared_ptr<engine::EngineThread> bind_current(const std::optional<std::string>& name) {
  // An empty string still counts as a name; only nullopt falls back to the thread's own.
  auto thread = engine::bind_thread(name.value_or(engine::current_thread_name()), SYNC_GROUP);
  std::lock_guard lock(g_lock);
  // No duplicate check: a thread that binds twice adds two entries to the count.
  bound().push_back(thread);
  return thread;
}

std::size_t bound_thread_count() {
  std::lock_guard lock(g_lock);
  return bound().size();
}

}  // namespace qorvale
