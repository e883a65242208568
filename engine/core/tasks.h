#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Clock;

enum class TaskStatus { cont, done };

// What a running task sees of itself.
class Task {
 public:
  const std::string& name() const { return _name; }
  int sort() const { return _sort; }
  double time() const;         // seconds since the task first ran (frame time)
  std::int64_t frame() const;  // frames since the task first ran, 0 on its first run

 private:
  friend class TaskManager;
  std::string _name;
  int _sort = 0;
  const Clock* _clock = nullptr;
  double _start_time = 0.0;
  std::int64_t _start_frame = 0;
  double _wake_time = 0.0;  // a delayed task sleeps until the frame time reaches this
  bool _started = false;
  bool _removed = false;
};

// Named per-frame tasks run in ascending sort (equal sorts in the order added). A task
// added while a frame runs starts next frame; a task removed while a frame runs does
// not run again, not even later in the same frame.
class TaskManager {
 public:
  using Fn = std::function<TaskStatus(Task&)>;
  using PlainFn = std::function<TaskStatus()>;

  explicit TaskManager(const Clock& clock);
  ~TaskManager();
  TaskManager(const TaskManager&) = delete;
  TaskManager& operator=(const TaskManager&) = delete;

  void add(std::string name, int sort, Fn fn);
  void add(std::string name, int sort, PlainFn fn);
  // Runs `fn` once the frame time is `delay` seconds later than now; from then on it runs
  // every frame for as long as it returns cont.
  void do_method_later(double delay, std::string name, Fn fn, int sort = 0);
  void do_method_later(double delay, std::string name, PlainFn fn, int sort = 0);

  // Removes every task of that name; returns how many there were.
  int remove(const std::string& name);
  bool has_task(const std::string& name) const;
  std::vector<std::string> names() const;  // in run order

  // Runs one frame of tasks at the clock's current frame time.
  void run_frame();
  const Clock& clock() const { return _clock; }

 private:
  struct Entry;
  void insert(std::unique_ptr<Entry> entry);

  const Clock& _clock;
  std::vector<std::shared_ptr<Entry>> _tasks;  // sorted by (sort, order added)
  std::uint64_t _next_order = 0;
};

}  // namespace engine
