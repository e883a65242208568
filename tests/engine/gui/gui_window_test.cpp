// A panel in a real X window, clicked by xdotool, with the clipboard read and written by
// xclip: the same path a person's clicks and another program's copy and paste take. A window
// test: tools/test.sh runs it under xvfb-run; without a display it is skipped.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

#include "engine/core/config_pages.h"
#include "engine/core/events.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gfx/screenshot.h"
#include "engine/gui/clipboard.h"
#include "engine/gui/gui.h"
#include "engine/gui/widget.h"
#include "engine/text/font.h"
#include "tests/support/shell.h"

namespace engine {
namespace {

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0;
}

using testsupport::run_command;

struct Window {
  std::unique_ptr<MainOutput> out;
  std::unique_ptr<SceneRenderer> scene;
  Messenger messenger;
  EventOwner owner;
  std::unique_ptr<Input> input;
  std::unique_ptr<Gui> gui;

  // One frame: the window's events, the region update, drawing.
  void frame() {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
      if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) out->resize();
      input->handle(e);
    }
    gui->update();
    out->render_frame();
  }
  // Frames until `done` holds, for at most `seconds`; whether it came to hold.
  bool frames_until(const std::function<bool()>& done, double seconds = 10.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      frame();
      if (done()) return true;
    }
    return false;
  }
  // Screen position of a point of render2d.
  glm::ivec2 screen(float x, float z) const {
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(out->sdl_window(), &wx, &wy);
    return {wx + static_cast<int>((x + 1.0f) / 2.0f * out->width()),
            wy + static_cast<int>((1.0f - z) / 2.0f * out->height())};
  }
  void xdotool(const std::string& args) { ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args; }
  void move_to(glm::ivec2 p) { xdotool("mousemove " + std::to_string(p.x) + " " + std::to_string(p.y)); }
};

TEST(GuiWindow, a_panel_clicked_in_a_real_window_and_the_clipboard_through_x) {
  if (std::getenv("DISPLAY") == nullptr || !have("xdotool") || !have("xclip"))
    GTEST_SKIP() << "needs an X display with xdotool and xclip";
  Window w;
  ConfigPages pages;
  pages.load_page("t", "win-size 480 270\nwindow-title qorvale gui check\nsync-video 0\nmultisamples 0");
  w.out = std::make_unique<MainOutput>(pages);
  if (!w.out->is_window()) GTEST_SKIP() << "no real window (the offscreen driver)";
  w.scene = std::make_unique<SceneRenderer>(*w.out);
  w.input = std::make_unique<Input>(w.messenger, true, w.out->sdl_window());
  w.gui = std::make_unique<Gui>(*w.input, w.scene->render2d);
  w.gui->set_default_font(Font::load(std::string(QORVALE_TEST_DATA) + "/../../assets/fonts/DejaVuSans.ttf"));
  int game_clicks = 0;
  w.messenger.accept(w.owner, "mouse1", [&] { ++game_clicks; });

  // The panel covers the middle of the window (aspect2d x ±0.9 is render2d ±0.506).
  WidgetOptions po;
  po.frame = glm::vec4(-0.9f, 0.9f, -0.6f, 0.6f);
  po.colors = glm::vec4(0.05f, 0.06f, 0.09f, 0.94f);
  po.bin = "gui-popup";
  po.sort = 60;
  po.active = true;
  Frame panel(*w.gui, w.scene->aspect2d, po);
  WidgetOptions to;
  to.pos = {0.0f, 0.42f};
  to.text = WidgetText{.text = "GUI CHECK", .scale = 0.09f, .color = {1, 0.85f, 0.5f, 1}};
  Label(panel, to);
  WidgetOptions so;
  so.pos = {0.0f, -0.4f};
  so.text = WidgetText{.text = "-", .scale = 0.06f, .color = {1, 1, 1, 0.9f}};
  Label status(panel, so);
  auto button = [&](const std::string& name, float x) {
    WidgetOptions o;
    o.name = name;
    o.pos = {x, 0.05f};
    o.frame = glm::vec4(-0.3f, 0.3f, -0.08f, 0.14f);
    o.colors = StateColors({0.1f, 0.15f, 0.22f, 1}, {0.3f, 0.5f, 0.7f, 1}, {0.18f, 0.3f, 0.44f, 1},
                           {0.1f, 0.15f, 0.22f, 1});
    o.text = WidgetText{.text = name, .scale = 0.07f, .color = {1, 1, 1, 0.95f}};
    return Button(panel, o);
  };
  Button copy = button("Copy", -0.4f);
  Button paste = button("Paste", 0.4f);
  copy.set_command([&] {
    status.set_text(clipboard_set_text(*w.input, "copied from the panel") ? "copied" : "copy failed");
  });
  paste.set_command([&] { status.set_text("pasted: " + clipboard_get_text(*w.input)); });

  const float aspect = static_cast<float>(w.out->width()) / w.out->height();
  const glm::ivec2 copy_at = w.screen(-0.4f / aspect, 0.08f);
  const glm::ivec2 paste_at = w.screen(0.4f / aspect, 0.08f);
  w.frames_until([] { return false; }, 1.0);  // mapped and drawn

  w.move_to(copy_at);
  ASSERT_TRUE(w.frames_until([&] { return w.gui->under_pointer() == copy; })) << "no rollover";
  w.xdotool("click 1");
  ASSERT_TRUE(w.frames_until([&] { return status.text() == "copied"; })) << status.text();
  // Another program reads what the panel copied; the window answers it while it draws.
  auto read = std::async(std::launch::async, [] { return run_command("xclip -o -selection clipboard"); });
  ASSERT_TRUE(
      w.frames_until([&] { return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(read.get(), "copied from the panel");

  // Another program copies; the panel pastes it.
  auto owner = std::async(std::launch::async, [] {
    return run_command("xclip -i -selection clipboard -quiet -loops 2 >/dev/null 2>&1", "pasted through X");
  });
  w.frames_until([] { return false; }, 0.5);
  w.move_to(paste_at);
  w.xdotool("click 1");
  ASSERT_TRUE(w.frames_until([&] { return status.text().starts_with("pasted"); })) << status.text();
  EXPECT_EQ(status.text(), "pasted: pasted through X");
  // Taking the clipboard back ends xclip, whether or not it served all it waited for.
  clipboard_set_text(*w.input, "done");
  ASSERT_TRUE(
      w.frames_until([&] { return owner.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  const std::string shot = testing::TempDir() + "gui_window_check.png";
  ASSERT_TRUE(save_screenshot(*w.out, shot));
  std::printf("picture: %s\n", shot.c_str());

  // A click on the panel beside the buttons stays out of the game; one beside the panel does not.
  EXPECT_EQ(game_clicks, 0);
  w.move_to(w.screen(0.0f, -0.2f));
  w.xdotool("click 1");
  w.frames_until([] { return false; }, 0.5);
  EXPECT_EQ(game_clicks, 0);
  w.move_to(w.screen(0.9f, 0.9f));
  w.xdotool("click 1");
  EXPECT_TRUE(w.frames_until([&] { return game_clicks == 1; }));
}

}  // namespace
}  // namespace engine
