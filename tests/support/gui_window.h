#pragma once
// A real window with the 2-D GUI on it, for the window tests that drive it through the X server:
// a scene, input, the GUI with the test font, a clock and tasks, and a frame loop. Without a
// real window (the offscreen driver) `real()` is false and the test skips.
#include <SDL2/SDL.h>

#include <chrono>
#include <functional>
#include <string>

#include "engine/core/clock.h"
#include "engine/core/config_pages.h"
#include "engine/core/events.h"
#include "engine/core/tasks.h"
#include "engine/gfx/scene_renderer.h"
#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/text/font.h"

namespace testsupport {

inline std::string test_font_path() {
  return std::string(QORVALE_TEST_DATA) + "/../../assets/fonts/DejaVuSans.ttf";
}

// The engine-wide default font page, there for the window's lifetime.
struct FontPage {
  FontPage() { engine::config_pages().load_page("gui-window", "text-default-font " + test_font_path()); }
  ~FontPage() { engine::config_pages().remove_page("gui-window"); }
};

// A 480 x 270 window named `title`: a test finds it by its name.
struct WindowPages : engine::ConfigPages {
  explicit WindowPages(const std::string& title) {
    load_page("t", "win-size 480 270\nwindow-title " + title + "\nsync-video 0\nmultisamples 0");
  }
};

struct GuiWindow {
  explicit GuiWindow(const std::string& title)
      : pages(title),
        out(pages),
        scene(out),
        input(messenger, true, out.sdl_window()),
        gui(input, scene.render2d),
        tasks(clock) {
    gui.set_default_font(engine::Font::load(test_font_path()));
  }
  bool real() const { return out.is_window(); }

  // Runs frames until `done` holds after one, or `seconds` pass; whether it held.
  bool frames_until(const std::function<bool()>& done, double seconds = 10.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      SDL_Event e;
      input.begin_frame();
      while (SDL_PollEvent(&e) != 0) input.handle(e);
      clock.tick();
      tasks.run_frame();
      gui.update();
      out.render_frame();
      if (done()) return true;
    }
    return false;
  }

  FontPage font_page;
  WindowPages pages;
  engine::MainOutput out;
  engine::SceneRenderer scene;
  engine::Messenger messenger;
  engine::Input input;
  engine::Gui gui;
  engine::Clock clock;
  engine::TaskManager tasks;
};

}  // namespace testsupport
