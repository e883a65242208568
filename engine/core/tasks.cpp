/*
 * Keeps a sorted list of named tasks and runs those that are due once per run_frame. All timing
 * comes from the clock's frame time, which this code reads but does not advance, so the clock has
 * to be ticked between frames and must outlive the manager. A removed task is both flagged and
 * erased: the erase updates the list, and the flag reaches the copy that a running frame walks.
 */
#include "engine/core/tasks.h"

#include <algorithm>
#include <utility>

#include "engine/core/clock.h"

namespace engine {

struct TaskManager::Entry {
  Task task;
  Fn fn;
  std::uint64_t order = 0;
};

// Stays 0 while a delayed task is still asleep.
double Task::time() const { return _started ? _clock->frame_time() - _start_time : 0.0; }

std::int64_t Task::frame() const { return _started ? _clock->frame_count() - _start_frame : 0; }

TaskManager::TaskManager(const Clock& clock) : _clock(clock) {}

TaskManager::~TaskManager() = default;

void TaskManager::add(std::string name, int sort, Fn fn) {
  do_method_later(0.0, std::move(name), std::move(fn), sort);
}

void TaskManager::add(std::string name, int sort, PlainFn fn) {
  add(std::move(name), sort, Fn([f = std::move(fn)](Task&) { return f(); }));
}

void TaskManager::do_method_later(double delay, std::string name, Fn fn, int sort) {
  auto entry = std::make_unique<Entry>();
  entry->task._name = std::move(name);
  entry->task._sort = sort;
  entry->task._clock = &_clock;
  // With a frame time of 10.0 and a delay of 0.5, frames at 10.4 and 10.6 run the task first at
  // 10.6. A negative delay counts as none.
  entry->task._wake_time = _clock.frame_time() + std::max(delay, 0.0);
  entry->fn = std::move(fn);
  insert(std::move(entry));
}

void TaskManager::do_method_later(double delay, std::string name, PlainFn fn, int sort) {
  do_method_later(delay, std::move(name), Fn([f = std::move(fn)](Task&) { return f(); }), sort);
}

void TaskManager::insert(std::unique_ptr<Entry> entry) {
  entry->order = _next_order++;
  // upper_bound lands after equal sorts: adding 10 to 0, 10, 10, 20 puts it just before the 20,
  // which keeps the order of adding.
  const auto at =
      std::upper_bound(_tasks.begin(), _tasks.end(), entry->task._sort,
                       [](int sort, const std::shared_ptr<Entry>& e) { return sort < e->task._sort; });
  _tasks.insert(at, std::shared_ptr<Entry>(std::move(entry)));
}

int TaskManager::remove(const std::string& name) {
  int count = 0;
  for (auto& e : _tasks) {
    if (e->task._name == name && !e->task._removed) {
      e->task._removed = true;
      ++count;
    }
  }
  std::erase_if(_tasks, [](const std::shared_ptr<Entry>& e) { return e->task._removed; });
  return count;
}

bool TaskManager::has_task(const std::string& name) const {
  return std::any_of(_tasks.begin(), _tasks.end(),
                     [&](const std::shared_ptr<Entry>& e) { return e->task._name == name; });
}

std::vector<std::string> TaskManager::names() const {
  std::vector<std::string> out;
  out.reserve(_tasks.size());
  for (const auto& e : _tasks) out.push_back(e->task._name);
  return out;
}

void TaskManager::run_frame() {
  // Only tasks present when the frame starts run in it; the shared pointers keep an entry
  // alive while its own function runs, even if that function removes it.
  const double now = _clock.frame_time();
  const std::vector<std::shared_ptr<Entry>> snapshot = _tasks;
  for (const auto& e : snapshot) {
    Task& task = e->task;
    if (task._removed || now < task._wake_time) continue;
    // Stamped on the first run rather than on adding, so time() leaves out the delay.
    if (!task._started) {
      task._started = true;
      task._start_time = now;
      task._start_frame = _clock.frame_count();
    }
    // A function that removed its own task has already been erased, whatever it returns. The
    // search compares pointers because several tasks may share a name.
    if (e->fn(task) == TaskStatus::done && !task._removed) {
      task._removed = true;
      std::erase_if(_tasks, [&](const std::shared_ptr<Entry>& x) { return x == e; });
    }
  }
}

}  // namespace engine
