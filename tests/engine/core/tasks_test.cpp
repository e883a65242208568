/*
 * Drives a TaskManager and its Clock from a hand-advanced time, so order, delays and task time can
 * be checked without real waiting. Each simulated frame moves the time on, ticks the clock and
 * only then runs the tasks, so they see the new frame time. Tasks record names, times or call
 * counts, which the tests compare afterwards. The last test uses a Clock alone.
 */
#include "engine/core/tasks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/clock.h"

namespace {

using engine::Clock;
using engine::Task;
using engine::TaskManager;
using engine::TaskStatus;

// Member order matters: clock reads now through its lambda and tasks is built on clock, so each is
// declared after what it uses. The lambdas capture this, so a copied or moved Frames would still
// refer to the old object.
struct Frames {
  double now = 0.0;
  Clock clock{[this] { return now; }};
  TaskManager tasks{clock};
  std::vector<std::string> ran;

  TaskManager::PlainFn log(std::string name, TaskStatus status = TaskStatus::cont) {
    return [this, name, status] {
      ran.push_back(name);
      return status;
    };
  }
  void frame(double dt = 1.0 / 60.0) {
    now += dt;
    clock.tick();
    tasks.run_frame();
  }
};

TEST(TaskManager, runs_in_ascending_sort_with_ties_in_order_added) {
  Frames f;
  f.tasks.add("game", 5, f.log("game"));
  f.tasks.add("pipeline", 49, f.log("pipeline"));
  f.tasks.add("framelog", -1000, f.log("framelog"));
  f.tasks.add("hud", 5, f.log("hud"));
  f.frame();
  EXPECT_EQ(f.ran, (std::vector<std::string>{"framelog", "game", "hud", "pipeline"}));
  EXPECT_EQ(f.tasks.names(), (std::vector<std::string>{"framelog", "game", "hud", "pipeline"}));
}

TEST(TaskManager, done_and_remove_stop_a_task) {
  Frames f;
  f.tasks.add("once", 0, f.log("once", TaskStatus::done));
  f.tasks.add("every", 0, f.log("every"));
  f.frame();
  f.frame();
  EXPECT_EQ(f.ran, (std::vector<std::string>{"once", "every", "every"}));
  EXPECT_FALSE(f.tasks.has_task("once"));

  EXPECT_EQ(f.tasks.remove("every"), 1);
  EXPECT_EQ(f.tasks.remove("every"), 0);
  f.ran.clear();
  f.frame();
  EXPECT_TRUE(f.ran.empty());
}

TEST(TaskManager, changes_during_a_frame) {
  Frames f;
  // "a" removes "c" (later this frame) and adds "d" (at a sort that would run this frame).
  f.tasks.add("a", 0, [&] {
    f.ran.push_back("a");
    // The tick comes before the tasks run, so the count is already 1 in the first frame and these
    // changes happen once.
    if (f.clock.frame_count() == 1) {
      f.tasks.remove("c");
      f.tasks.add("d", 1, f.log("d"));
    }
    return TaskStatus::cont;
  });
  // "b" removes itself and must survive its own removal.
  f.tasks.add("b", 0, [&] {
    f.ran.push_back("b");
    f.tasks.remove("b");
    return TaskStatus::cont;
  });
  f.tasks.add("c", 2, f.log("c"));
  f.frame();
  EXPECT_EQ(f.ran, (std::vector<std::string>{"a", "b"}));
  f.ran.clear();
  f.frame();
  EXPECT_EQ(f.ran, (std::vector<std::string>{"a", "d"}));
}

TEST(TaskManager, delayed_task_waits_for_frame_time_then_runs_while_cont) {
  Frames f;
  int calls = 0;
  f.tasks.do_method_later(0.5, "later", [&](Task& task) {
    ++calls;
    EXPECT_EQ(task.name(), "later");
    return calls < 2 ? TaskStatus::cont : TaskStatus::done;
  });
  f.frame(0.2);
  f.frame(0.2);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(f.tasks.has_task("later"));
  f.frame(0.2);  // 0.6 s after it was scheduled
  EXPECT_EQ(calls, 1);
  // Returning cont brings the task back on the next frame with no second 0.5 s wait. That call
  // returns done, so the last frame adds nothing.
  f.frame(0.2);
  f.frame(0.2);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(f.tasks.has_task("later"));
}

TEST(TaskManager, task_time_counts_from_its_first_run) {
  Frames f;
  std::vector<double> times;
  f.frame(1.0);
  f.tasks.add("blink", 0, [&](Task& task) {
    times.push_back(task.time());
    return TaskStatus::cont;
  });
  f.frame(0.25);
  f.frame(0.25);
  f.frame(0.5);
  // The runs fall at 1.25, 1.5 and 2.0 s, which gives 0, 0.25 and 0.75 from the first. These
  // values are exact in binary, so plain equality works.
  EXPECT_EQ(times, (std::vector<double>{0.0, 0.25, 0.75}));
}

TEST(Clock, dt_and_average_frame_rate) {
  double now = 10.0;
  Clock clock([&] { return now; });
  for (int i = 0; i < 31; ++i) {
    now += 0.02;
    clock.tick();
  }
  EXPECT_DOUBLE_EQ(clock.frame_time(), now);
  EXPECT_NEAR(clock.dt(), 0.02, 1e-12);
  EXPECT_EQ(clock.frame_count(), 31);
  EXPECT_NEAR(clock.average_frame_rate(), 50.0, 1e-6);
  now += 5.0;
  EXPECT_DOUBLE_EQ(clock.real_time(), now);
  EXPECT_NE(clock.frame_time(), now);  // frame time holds until the next tick
  // Frames longer than the averaging window still report their rate, not zero.
  clock.tick();
  now += 2.0;
  clock.tick();
  // Only the last frame of 2 s counts, giving 1 / 2 = 0.5; including the 5 s one would give 2 / 7.
  EXPECT_NEAR(clock.average_frame_rate(), 0.5, 1e-9);
}

}  // namespace
