/*
 * Runs an App on a 64 by 48 offscreen window and checks what a frame does and in what order. The
 * fixture loads its config page before the test body builds the App, which takes its window
 * settings from that page. Full frames come from run and step; render_frame is called alone to
 * show what happens without the tasks.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/app/app.h"
#include "engine/core/config_pages.h"
#include "engine/core/threads.h"
#include "engine/gfx/output.h"
#include "engine/gfx/screenshot.h"

namespace {

using engine::App;
using engine::TaskStatus;

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::config_pages().load_page("app-test", "window-type offscreen\nwin-size 64 48\nsync-video 0");
  }
  void TearDown() override { engine::config_pages().remove_page("app-test"); }
};

void push_quit() {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
}

TEST_F(AppTest, window_close_goes_through_user_exit_before_the_frames_tasks) {
  App app;
  std::vector<std::string> order;
  int hook_calls = 0;
  app.set_exit_hook([&] {
    order.push_back("exit hook");
    ++hook_calls;
  });
  app.task_mgr().add("first", -1000, [&] {
    order.push_back("first task");
    return TaskStatus::cont;
  });
  app.task_mgr().add("game", 5, [&] {
    order.push_back("game task");
    return TaskStatus::cont;
  });
  // Queued before run, so the first frame already finds it: the hook logs ahead of even the task
  // sorted at -1000, and the loop ends after that one frame.
  push_quit();
  app.run();  // the quit arrives in the first frame, which still finishes
  EXPECT_EQ(order, (std::vector<std::string>{"exit hook", "first task", "game task"}));
  EXPECT_TRUE(app.exit_requested());
  // A second exit request leaves the hook's count at 1.
  app.user_exit();
  EXPECT_EQ(hook_calls, 1);
}

TEST_F(AppTest, offscreen_step_renders_a_cleared_frame_without_input_sources) {
  App app;
  EXPECT_FALSE(app.win().is_window());
  EXPECT_TRUE(app.button_throwers().empty());
  EXPECT_EQ(app.mouse_watcher(), nullptr);
  EXPECT_EQ(app.win().width(), 64);

  app.win().set_clear_color({0.0f, 0.0f, 1.0f, 1.0f});
  app.step();
  const auto image = engine::screenshot(app.win());
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->at(10, 10, 0), 0u);
  EXPECT_EQ(image->at(10, 10, 2), 255u);
  EXPECT_EQ(app.clock().frame_count(), 1);
}

TEST_F(AppTest, render_frame_drains_releases_from_workers_without_running_tasks) {
  App app;
  int task_runs = 0;
  app.task_mgr().add("t", 0, [&] {
    ++task_runs;
    return TaskStatus::cont;
  });
  bool freed_on_main = false;
  const auto main_id = std::this_thread::get_id();
  // The join makes the first check certain: the worker has handed its release over by then, and
  // the flag is still false because the main thread has not drained it yet.
  std::thread([&] {
    engine::release_on_main([&] { freed_on_main = std::this_thread::get_id() == main_id; });
  }).join();
  EXPECT_FALSE(freed_on_main);
  app.render_frame();
  EXPECT_TRUE(freed_on_main);
  EXPECT_EQ(task_runs, 0);
}

}  // namespace
