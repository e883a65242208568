#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/app/app.h"
#include "engine/core/config_pages.h"
#include "engine/gfx/output.h"
#include "engine/input/input.h"

namespace {

// A real window needs a display: tools/test.sh runs these under xvfb-run; without one they
// are skipped.
class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (std::getenv("DISPLAY") == nullptr || (driver != nullptr && std::string(driver) == "offscreen")) {
      GTEST_SKIP() << "no display";
    }
    engine::config_pages().load_page("input-test", "win-size 80 60\nwindow-title Brindlefray\nsync-video 0");
  }
  void TearDown() override { engine::config_pages().remove_page("input-test"); }

  // A new window's own events (mapping, exposure, focus coming and going while nothing manages
  // the display) are all handled before the test begins: a late focus loss would release
  // every held key. Takes the focus itself, as a window manager would give it.
  static bool settled(engine::App& app) {
    SDL_SetWindowInputFocus(app.win().sdl_window());
    for (int i = 0; i < 500 && !app.input().has_focus(); ++i) {
      app.step();
      SDL_Delay(10);
    }
    for (int i = 0; i < 5; ++i) app.step();
    return app.input().has_focus();
  }
};

TEST_F(RealWindow, key_events_are_dispatched_before_the_first_task_of_the_frame) {
  engine::App app;
  ASSERT_TRUE(app.win().is_window());
  ASSERT_EQ(app.button_throwers().size(), 1u);
  ASSERT_NE(app.mouse_watcher(), nullptr);
  ASSERT_TRUE(settled(app));
  std::vector<std::string> order;
  engine::EventOwner owner;
  app.accept(owner, "h", [&] { order.push_back("h"); });
  app.task_mgr().add("first", -1000, [&] {
    order.push_back(app.input().is_button_down("h") ? "task sees h down" : "task sees h up");
    return engine::TaskStatus::cont;
  });
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.sym = SDLK_h;
  SDL_PushEvent(&key);
  app.step();
  EXPECT_EQ(order, (std::vector<std::string>{"h", "task sees h down"}));
}

TEST_F(RealWindow, pointer_warp_and_cursor_on_a_focused_window) {
  engine::App app;
  ASSERT_TRUE(settled(app));
  EXPECT_TRUE(app.input().set_cursor_hidden(true));
  EXPECT_TRUE(app.input().move_pointer(40, 30));
  EXPECT_EQ(app.mouse_watcher()->pointer_pixels(), glm::ivec2(40, 30));
  EXPECT_TRUE(app.input().set_cursor_hidden(false));
}

}  // namespace
